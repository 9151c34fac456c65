// Abstractions: the modus of an "AL" entry, the amount of a step, the input
// series, the output table, the rule tables and their evaluation.
#include <filesystem>

#include "element_fixture.h"
#include "framework/model_object_probe.h"
#include "routing/abfluss_describe.h"
#include "routing/ablauf.h"

namespace {

const ModelDate kStart{0, 1, 1, 1, 1999};


}  // namespace

// Reads single AL entries without an element or a model around them. A test first reads all its
// abstractions and asks for log entries last, because Logged closes the log they write to.
class AblaufTest : public ::testing::Test {
 public:
  AblaufTest() : log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    tracers_[1].name = "na_";
    tracers_[2].name = "cl_";
  }
  // An abstraction of an element of 40 km2 (share factor 1, 60-minute steps)
  // reading the rest of an "AL" entry.
  std::unique_ptr<AL_class> Read(const std::string& entry, double dt = 60.0, std::int32_t tracerCount = 0,
                                 double minToIntEndHours = 0.0, std::int32_t number = 1) {
    auto abstraction = std::make_unique<AL_class>();
    // Has to come before the modus is read: the area and the step length set here are what turns
    // m3/s into mm.
    abstraction->InitAblauf(*log_, tracers_, tracerCount, 7, 40.0, 1.0, dt, minToIntEndHours, "", "");
    DescriptionStream description(entry);
    abstraction->ReadAblaufModus(number, description, 4, kStart);
    return abstraction;
  }
  // Closes the log; whether an entry holds the text (newlines as ';').
  bool Logged(const std::string& text) { return LogHolds(*log_, text); }
  // The rule section of abstraction number written to a control file, read.
  std::unique_ptr<AL_class> WithRules(const std::string& modus, const std::string& section, std::int32_t number = 1,
                                      double minToIntEndHours = 0.0) {
    // Other sections stand before and after, so the reader has to find its header by number and
    // stop at the end of its own section.
    testsupport::WriteFile("rules.ctl", "[other]\n1\n[abstraction_rule_abstraction_" + std::to_string(number) +
                                            "]\n" + section + "\n[next]\n");
    auto abstraction = Read("= " + modus + " out.txt", 60.0, 0, minToIntEndHours, number);
    CFile file(std::fopen("rules.ctl", "r"));
    abstraction->ReadAblaufRules(file.get());
    return abstraction;
  }

  diaglogtest::ConsoleCapture console_;
  std::unique_ptr<DiagnosticsLog> log_;
  TracerDescriptor tracers_[3];
};

// With Qmin 2, fraction 0.5 and Qmax 3, the results follow the smallest of three limits, held at 0
// or above: the fraction of Q above Qmin, Qmax itself, and what Q less the amount P already taken
// leaves above Qmin. Q = 10 gives 4 and is cut to 3; with P = 7 just 10 - 7 - 2 = 1 is left, with
// P = 9 nothing; Q = 4 gives 0.5 * 2 = 1.
TEST_F(AblaufTest, FixedRuleTakesTheFractionAboveTheMinimumFlowUpToTheMaximum) {
  auto abstraction = Read("= intern 2 0.5 3 mm)");
  EXPECT_EQ(abstraction->modus, AL_class::kIntern);
  const struct {
    double Q, P, amount;
  } cases[] = {{10, 0, 3}, {10, 7, 1}, {1.5, 0, 0}, {10, 9, 0}, {4, 0, 1}};
  for (const auto& c : cases) {
    double total = c.P, available = c.Q;
    const double amount = abstraction->ComputeAblauf(nullptr, total, available, kStart);
    EXPECT_DOUBLE_EQ(amount, c.amount) << c.Q << " " << c.P;
    EXPECT_DOUBLE_EQ(total, c.P + c.amount);
  }
}

// The spellings m3s, m^3/s and m3/s lead to a conversion, with or without the closing bracket: 3
// m3/s becomes 1.5 * 0.18 = 0.27 mm. Another word such as l/s is no error and leaves the numbers
// as they are.
TEST_F(AblaufTest, UnitWordDecidesWhetherQminAndQmaxAreDischarges) {
  // 2 m3/s over 40 km2 for 60 minutes: 0.18 mm.
  const struct {
    const char* entry;
    std::int32_t modus;
    double Qmin, Qmax;
  } cases[] = {{"= intern 2 0.5 3 m3s)", 3, 0.18, 0.27},
               {"= intern 2 0.5 3 m^3/s", 3, 0.18, 0.27},
               {"= extern) out.txt 2 0.5 3 m3/s", 4, 0.18, 0.27},
               {"= intern 2 0.5 3 mm", 3, 2, 3},
               {"= intern 2 0.5 3 l/s", 3, 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto abstraction = Read(c.entry);
    EXPECT_EQ(abstraction->modus, c.modus);
    EXPECT_NEAR(abstraction->Qmin, c.Qmin, 1e-12);
    EXPECT_NEAR(abstraction->Qmax, c.Qmax, 1e-12);
  }
}

// The modus word has to match in full and in case, otherwise the code is 44. Missing numbers give
// 17, and an input file that cannot be opened gives 37.
TEST_F(AblaufTest, ModusErrors) {
  const struct {
    const char* entry;
    std::int32_t code;
    const char* message;
  } cases[] = {{"= Intern 2 0.5 3 mm", 44, "the modus \"Intern\" is not supported for abstraction 1"},
               {"= extern_rule out.txt", 44, "the modus \"extern_rule\" is not supported for abstraction 1"},
               {"= intern 2 0.5", 17, "no Qmin, fraction and Qmax"},
               {"= from_file input_file = none.txt column = 1 output = o.txt", 37,
                "error opening none.txt for abstraction 1"}};
  // Two loops are needed, as the first call of Logged closes the log that the reads still write
  // to.
  for (const auto& c : cases) EXPECT_EQ(ThrownCode([&] { Read(c.entry); }), c.code) << c.entry;
  for (const auto& c : cases) EXPECT_TRUE(Logged(c.message)) << c.message;
}

TEST_F(AblaufTest, SeriesFromFileStartsAtTheStartDate) {
  // Written by hand: two-digit years, the start date 1999-01-01 01:00 on the
  // third row, a gap on the fourth.
  testsupport::WriteFile("series.txt",
                         "YY MM DD HH Q1 Q2\n98 12 31 23 9 9\n99 1 1 0 9 9\n99 1 1 1 1 2\n99 1 1 2 9 -9999\n");
  // Columns count from 1 after the four date columns, so column 2 is Q2. The year 99 matches 1999,
  // and the two rows before the start date are passed over, which is why their 9 does not show.
  auto abstraction = Read("= from_file input_file = series.txt column = 2 output = taken.txt");
  EXPECT_EQ(abstraction->modus, AL_class::kFromFile);
  double total = 0.0, available = 10.0;
  // 2 m3/s over 40 km2: 0.18 mm; the smaller of that and the flow.
  EXPECT_NEAR(abstraction->ComputeAblauf(nullptr, total, available, kStart), 0.18, 1e-12);
  total = 0.0;
  EXPECT_EQ(abstraction->ComputeAblauf(nullptr, total, available, {0, 2, 1, 1, 1999}), 0.0);  // gap
  EXPECT_TRUE(std::filesystem::exists("taken.txt"));

  const struct {
    const char* entry;
    const char* message;
  } errors[] = {
      {"= from_file input_file = late.txt column = 1 output = o.txt",
       "starting date 1.1.1999, 1. h in late.txt not found."},
      {"= from_file input_file = series.txt column = 3 output = o.txt",
       "there is not the required number of columns in series.txt for reading AL[1] from column 3"},
  };
  // The only row is a day after the start, so no row fits the start date. Both errors share code
  // 38 and are told apart by their messages.
  testsupport::WriteFile("late.txt", "YY MM DD HH Q\n1999 1 2 0 1\n");
  for (const auto& e : errors) EXPECT_EQ(ThrownCode([&] { Read(e.entry); }), 38) << e.entry;
  for (const auto& e : errors) EXPECT_TRUE(Logged(e.message)) << e.message;
}

// A row goes to a buffer first and reaches the file with the flush. The head is two equal lines
// with the name of the abstraction between them, three lines in all.
TEST_F(AblaufTest, OutputTableHeadRowsAndFlushes) {
  const ModelDate date{30, 0, 1, 1, 2024};
  // Ten significant digits: the lake tables' rows are written alike, and a
  // run's balance sums them.
  const double values[] = {1.5, 2.0, 20123.456789012};
  // Below 60 minutes with a minute column, else without.
  auto short_ = Read("= extern short.txt 0 0.5 100 mm", 30.0, 2);
  // A row holds five date values, the discharge and two tracers. That is 64 bytes, and 2097152 /
  // 64 = 32768.
  EXPECT_EQ(short_->RowCapacity(), 32768);  // 2097152 bytes of rows of 8 doubles
  short_->BufferAblaufRow(date, 0.0, values);
  const std::string head = "YY\tMM\tDD\tHH\tmm\tm^3/s\tna_\tcl_\n";
  EXPECT_EQ(testsupport::ReadFile("short.txt"), head + "abstraction_1\n" + head);  // nothing written yet
  short_->FlushAblaufBuffer();
  EXPECT_EQ(testsupport::ReadFile("short.txt"),
            head + "abstraction_1\n" + head + "2024\t 1\t 1\t 0\t30\t1.5\t2\t20123.45679\n");
  EXPECT_EQ(short_->BufferedRows(), 0);

  auto hourly = Read("= extern hourly.txt 0 0.5 100 mm", 60.0, 0);
  hourly->BufferAblaufRow(date, 0.0, values);
  hourly->FlushAblaufBuffer();
  EXPECT_EQ(testsupport::ReadFile("hourly.txt"),
            "YY\tMM\tDD\tHH\tm^3/s\nabstraction_1\nYY\tMM\tDD\tHH\tm^3/s\n2024\t 1\t 1\t 0\t1.5\n");

  // An intern abstraction keeps no table.
  auto intern = Read("= intern 0 0.5 100 mm");
  intern->BufferAblaufRow(date, 0.0, values);
  EXPECT_EQ(intern->BufferedRows(), 0);

  // A directory in the place of the file makes the open fail on the next flush, which ends with
  // code 65.
  std::filesystem::remove("hourly.txt");
  std::filesystem::create_directory("hourly.txt");
  hourly->BufferAblaufRow(date, 0.0, values);
  EXPECT_EQ(ThrownCode([&] { hourly->FlushAblaufBuffer(); }), 65);
  EXPECT_TRUE(Logged("flushing to disk: short.txt (2097152 buffersize)"));
  EXPECT_TRUE(Logged("error opening reservoir file hourly.txt"));
}

TEST_F(AblaufTest, BufferWrittenWhenFull) {
  auto abstraction = Read("= extern full.txt 0 0.5 100 mm", 60.0, 0);
  const double values[] = {1.0};
  // Adds one row more than fits: it forces the full buffer out and then stays as the single
  // buffered row. The file then has the three head lines and RowCapacity rows.
  for (std::int64_t r = 0; r <= abstraction->RowCapacity(); ++r) abstraction->BufferAblaufRow(kStart, 0.0, values);
  EXPECT_EQ(abstraction->BufferedRows(), 1);
  EXPECT_EQ(diaglogtest::Lines(testsupport::ReadFile("full.txt")).size(), 3u + abstraction->RowCapacity());
}

// The first number is the count of points. A single start day has no effect: "4 120" still gives
// one table that starts on day 1. The tables are numbered from 1, so the first start day is
// startDay[1].
TEST_F(AblaufTest, FirstLineGivesPointsAndSeasonalTables) {
  const struct {
    const char* first;
    std::int32_t tables;
    std::vector<std::int32_t> days;
  } cases[] = {{"4", 1, {1, 1}}, {"4 120", 1, {1, 1}}, {"4 1 182", 2, {1, 1, 182}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string rows = c.tables == 1 ? "0 0\n10 4\n20 6\n30 7\n" : "0 0 0\n10 4 8\n20 6 12\n30 7 14\n";
    auto abstraction = WithRules("extern_with_rule", std::string(c.first) + "\n" + rows);
    const AblaufRuleTable& rules = abstraction->Rules();
    EXPECT_EQ(rules.points, 4);
    EXPECT_EQ(rules.tables, c.tables);
    EXPECT_EQ(rules.startDay, c.days);
  }
}

// The two tables start on days 1 and 182. The weight of the later one grows linearly from the
// start of the earlier: on day 91 it is (91 - 1) / (182 - 1) = 90/181, and table 1 gets the rest.
TEST_F(AblaufTest, SeasonalTablesAreBlendedByDayOfYear) {
  auto abstraction = WithRules("extern_with_rule", "4 1 182\n0 0 0\n10 4 8\n20 6 12\n30 7 14");
  const AblaufRuleTable& rules = abstraction->Rules();
  EXPECT_EQ(AblaufDayOfYear(1, 4), 91);
  const SeasonalWeight april = SeasonalTableWeight(rules, 91);
  EXPECT_EQ(april.table, 2);
  EXPECT_DOUBLE_EQ(april.weight, 90.0 / 181.0);
  // Past the last start day the same line goes on, so the weight exceeds 1 and table 1 counts with
  // 1 - 299/181 = -118/181.
  const SeasonalWeight late = SeasonalTableWeight(rules, 300);  // extrapolated
  EXPECT_EQ(late.table, 2);
  EXPECT_DOUBLE_EQ(late.weight, 299.0 / 181.0);
  const SeasonalWeight first = SeasonalTableWeight(rules, 1);
  EXPECT_FALSE(first.blended);
  // x = 15: 5 in table 1, 10 in table 2.
  EXPECT_DOUBLE_EQ(LookUpAblaufRule(rules, april, 15.0), 90.0 / 181.0 * 10.0 + 91.0 / 181.0 * 5.0);
  EXPECT_DOUBLE_EQ(LookUpAblaufRule(rules, late, 15.0), 299.0 / 181.0 * 10.0 - 118.0 / 181.0 * 5.0);
  EXPECT_EQ(LookUpAblaufRule(rules, april, 0.0), 0.0);    // x = X[1]
  // Above the last x the y of that row is held and nothing is blended: 14 from table 2 here, and 7
  // from table 1 on day 1.
  EXPECT_EQ(LookUpAblaufRule(rules, april, 40.0), 14.0);  // above X[N]: table 2 alone
  EXPECT_EQ(LookUpAblaufRule(rules, first, 40.0), 7.0);
  // The rule value in mm: 10 m3/s over 40 km2 for an hour is 0.9 mm.
  EXPECT_NEAR(abstraction->EvaluateAblaufRule(nullptr, {0, 0, 1, 1, 1999}, 25.0), 6.5 * 0.09, 1e-12);
}

// TableIndex = Flow turns the table round: the argument is looked up in the y column and the x
// comes back. 9 lies above the last y of 7, and the last segment, 10 in x for 1 in y, is carried
// on: 20 + 3 * 10 = 50. The lookup by x holds its last value instead.
TEST_F(AblaufTest, FlowIndexedTableIsSearchedByItsValues) {
  auto abstraction = WithRules("intern_with_rule", "4\n0 0\n10 4\n20 6\n30 7\nTableIndex = Flow");
  const AblaufRuleTable& rules = abstraction->Rules();
  EXPECT_TRUE(rules.flowIndexed);
  const SeasonalWeight one = SeasonalTableWeight(rules, 50);
  EXPECT_DOUBLE_EQ(LookUpAblaufRule(rules, one, 5.0), 15.0);  // half way from Y 4 to 6
  EXPECT_DOUBLE_EQ(LookUpAblaufRule(rules, one, 9.0), 50.0);  // the last segment extended
  EXPECT_EQ(LookUpAblaufRule(rules, one, 0.0), 0.0);
}

// The cap is on the sum of rule value and target flow. With 2 m3/s in the target and a cap of 5, 3
// are left: the rule's 4 and 8 are both cut to 3, while 2 passes. The factor 0.09 turns m3/s into
// mm over the 40 km2.
TEST_F(AblaufTest, TargetCapLimitsTheRuleTogetherWithTheTargetFlow) {
  // Target flow: 0.72 mm over 10 km2 in an hour, 2 m3/s.
  std::vector<double> flow(6, 0.0);
  flow[5] = 0.72;
  double* routed[] = {flow.data()};
  const ModelDate date{0, 0, 1, 1, 1999};
  auto capped = WithRules("intern_with_rule", "2\n0 0\n10 10\nTargetCap = 5");
  capped->SetAblaufTarget(2, 5, 10.0);
  EXPECT_NEAR(capped->EvaluateAblaufRule(routed, date, 4.0), 3.0 * 0.09, 1e-9);  // 4 + 2 > 5
  EXPECT_NEAR(capped->EvaluateAblaufRule(routed, date, 2.0), 2.0 * 0.09, 1e-9);
  EXPECT_NEAR(capped->EvaluateAblaufRule(routed, date, 8.0), 3.0 * 0.09, 1e-9);
  // Without a "TargetCap" line a linked rule abstracts nothing.
  auto uncapped = WithRules("intern_with_rule", "2\n0 0\n10 10", 2);
  EXPECT_NEAR(uncapped->EvaluateAblaufRule(routed, date, 4.0), 4.0 * 0.09, 1e-9);  // not linked yet
  uncapped->SetAblaufTarget(2, 5, 10.0);
  EXPECT_EQ(uncapped->EvaluateAblaufRule(routed, date, 4.0), 0.0);
  // An empty line ends the key lines.
  auto ended = WithRules("intern_with_rule", "2\n0 0\n10 10\n\nTargetCap = 5", 3);
  EXPECT_FALSE(ended->Rules().targetCapGiven);
  EXPECT_TRUE(Logged("[abstraction_rule_abstraction_2] has no \"TargetCap\" line"));
  EXPECT_FALSE(Logged("[abstraction_rule_abstraction_1] has no \"TargetCap\" line"));
}

// The table returns its argument, so r is 5 when the rule applies and 0 when not. The result stays
// in m3/s, unlike that of EvaluateAblaufRule. The window 22 to 5 runs over midnight and includes
// hour 5. From 1 to 7 January 2024 the day of the month equals the weekday number.
TEST_F(AblaufTest, ReservoirRuleAppliesOnItsWeekdaysAndHours) {
  // Weekdays by GNU date +%u: 2024-01-01 1 (Monday), 2024-01-05 5, 2024-01-06
  // 6, 2024-01-07 7, 2023-12-31 7.
  EXPECT_EQ(WeekdayOf(2024, 1, 1, 12, 0), 1);
  EXPECT_EQ(WeekdayOf(2024, 1, 5, 12, 0), 5);
  EXPECT_EQ(WeekdayOf(2024, 1, 6, 12, 0), 6);
  EXPECT_EQ(WeekdayOf(2024, 1, 7, 12, 0), 7);
  EXPECT_EQ(WeekdayOf(2024, 1, 1, 0, 1), 7);  // shifted back into 2023-12-31
  EXPECT_EQ(WeekdayOf(1999, 1, 1, 0, 0), 5);
  const std::string table = "2\n0 0\n10 10\n";
  const struct {
    const char* keys;
    std::int64_t day, hour;
    double shift;
    double r;
  } cases[] = {
      {"WeekDays = 12345\nstart_hour = 22\nstop_hour = 5", 1, 23, 0, 5},
      {"WeekDays = 12345\nstart_hour = 22\nstop_hour = 5", 1, 0, 0, 5},
      {"WeekDays = 12345\nstart_hour = 22\nstop_hour = 5", 1, 5, 0, 5},
      {"WeekDays = 12345\nstart_hour = 22\nstop_hour = 5", 1, 12, 0, 0},
      {"WeekDays = 12345\nstart_hour = 22\nstop_hour = 5", 6, 23, 0, 0},
      {"WeekDays = 12345\nstart_hour = 22\nstop_hour = 5", 1, 0, 1, 0},  // Sunday after the shift
      {"WeekDays = 67\nstart_hour = 0\nstop_hour = 23", 6, 12, 0, 5},
      {"WeekDays = 67\nstart_hour = 0\nstop_hour = 23", 7, 12, 0, 5},
      {"WeekDays = 67\nstart_hour = 0\nstop_hour = 23", 5, 12, 0, 0},
      {"start_hour = 0\nstop_hour = 23", 1, 12, 0, 5},  // W = -1 holds the digit 1
      {"start_hour = 0\nstop_hour = 23", 2, 12, 0, 0},
      {"", 1, 12, 0, 0},  // the window -1..-1 holds no hour
  };
  // Each case gets a section number of its own, so that a log entry can be traced to its case: the
  // entries checked below belong to the tenth and the twelfth.
  int number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " day " + std::to_string(c.day) + " hour " + std::to_string(c.hour));
    auto abstraction = WithRules("intern_with_rule_from_reservoir", table + c.keys, number++, c.shift);
    EXPECT_EQ(abstraction->EvaluateReservoirAblaufRule(nullptr, {0, c.hour, c.day, 1, 2024}, 5.0), c.r);
    // Month 0 gives 0 even on a day and at an hour when the rule would apply.
    EXPECT_EQ(abstraction->EvaluateReservoirAblaufRule(nullptr, {0, c.hour, c.day, 0, 2024}, 5.0), 0.0);
  }
  EXPECT_TRUE(Logged("[abstraction_rule_abstraction_10] has no \"WeekDays\" line: the rule applies on Mondays only"));
  EXPECT_TRUE(Logged("[abstraction_rule_abstraction_12] has no \"WeekDays\" line: without \"start_hour\" and "
                     "\"stop_hour\" lines as well the rule never applies"));
  EXPECT_FALSE(Logged("[abstraction_rule_abstraction_1] has no \"WeekDays\""));
}

// A header without a line end counts as not found and gives 34, like a missing one. Faults inside
// the section give 17, and for text among the numbers the message quotes the line.
TEST_F(AblaufTest, RuleSectionErrors) {
  const struct {
    const char* what;
    std::string file;
    std::int32_t code;
    const char* message;
  } cases[] = {
      {"missing section", "[other]\n1\n", 34, "section [abstraction_rule_abstraction_1] not found in control file"},
      {"header on a last line without line end", "[other]\n[abstraction_rule_abstraction_1]", 34,
       "section [abstraction_rule_abstraction_1] not found in control file"},
      {"text on the first line", "[abstraction_rule_abstraction_1]\n4 days\n", 17,
       "[abstraction_rule_abstraction_1]: the first line must hold numbers only: \"4 days\""},
      {"text in a table line", "[abstraction_rule_abstraction_1]\n2\n0 0\n10 many\n", 17,
       "a table line must hold x and 1 value(s), numbers only: \"10 many\""},
      {"table shorter than its points", "[abstraction_rule_abstraction_1]\n3\n0 0\n10 10\n", 17,
       "the table ends before its 3 lines"},
      {"no points", "[abstraction_rule_abstraction_1]\n0\n", 17, "the number of points must lie between"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile("rules.ctl", c.file);
    auto abstraction = Read("= extern_with_rule out.txt");
    CFile file(std::fopen("rules.ctl", "r"));
    EXPECT_EQ(ThrownCode([&] { abstraction->ReadAblaufRules(file.get()); }), c.code);
  }
  for (const auto& c : cases) EXPECT_TRUE(Logged(c.message)) << c.message;
}

// An intern abstraction of one element feeds the intern inflow of another:
// m3/s at the inflow's pseudo index, turned into mm over the inflow channel.
TEST_F(ElementTest, InternAbstractionFeedsTheInflowOfTheNextElement) {
  const ModelDate start{0, 0, 1, 1, 2000};
  // The fifth count asks for one abstraction; in the build of the target below, the fourth asks
  // for one inflow. Both elements use two sub-steps per step.
  auto source = Build(4, 10.0, 1.0, {0, 0, 0, 0, 1, 0}, {}, 60.0, 2);
  DescriptionStream entry("AL 1 (modus = intern 0 0.5 100 mm)");
  source->SetAblaufModus(nullptr, 1, entry, 2, start);
  source->CheckSubbasinArea();
  ChannelSpec inflow;
  inflow.code = 1;
  inflow.area = 5.0;
  auto target = Build(7, 40.0, 1.0, {0, 0, 0, 1, 0, 0}, {inflow}, 60.0, 2);
  target->SetZuflussModus(1, 1, 3, "", 0, 0.0, 0, start);
  RoutingArrays arrays(0, 2, kZones + 3);
  // Both elements work on the same arrays; the cells at kZones + 1 carry the water from one to the
  // other.
  for (auto* element : {source.get(), target.get()}) {
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    element->InitSubChannelStates();
  }
  arrays.Fill(0, 1, 2.0);  // 2 mm per step in subbasin 4 (zone 1)
  // The source has to run first. It leaves m3/s in the input cells, and the target turns the same
  // cells into mm, so in the other order the target would convert cells the discharge has not
  // reached yet.
  source->RouteChannels(2000, 1, 1, 0, 0);
  // Half of the 2 mm over 10 km2 in an hour leaves as 10/3.6 m3/s.
  const double discharge = 1.0 * 10.0 * 16.6666667 / 60.0;
  EXPECT_NEAR(arrays.Routed(0, 1), 1.0, 1e-12);
  EXPECT_NEAR(arrays.Routed(0, kZones + 1), discharge, 1e-9);
  for (int s = 1; s <= 2; ++s) EXPECT_NEAR(arrays.In(0, s, kZones + 1), discharge, 1e-9);
  target->RouteChannels(2000, 1, 1, 0, 0);
  // The same volume over the channel's 5 km2: 2 mm.
  for (int s = 1; s <= 2; ++s) EXPECT_NEAR(arrays.In(0, s, kZones + 1) * 5.0, 1.0 * 10.0, 1e-6);
}
