// Construction of the snow model from "[snow_model]": the section head, the
// positional rows with their checks and messages, and where reading stops.

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "snow_fixture.h"
#include "support/tools.h"

namespace {

using snowtest::DefaultRows;
using snowtest::WriteSection;

// The control file holds two other sections, so the search has text to pass over before it reaches
// the end without a match. The missing head gives code 17 in run.error and one level 0 entry in
// the log, which is compared as a whole string.
TEST(SnowSection, MissingSectionIsCode17WithTheFrameworkEntry) {
  testsupport::WriteFile(snowtest::kControlFile, "[output_interval]\n1\n\n[interception_model]\n0\n60\n");
  snowtest::SnowRun run;
  run.Build();
  EXPECT_EQ(run.error, 17);
  bool found = false;
  for (const auto& entry : run.log.Entries())
    found = found || (entry.level == 0 && entry.description == "error in control file, [snow_model]; (EOF)not found!");
  EXPECT_TRUE(found);
}

// There are two ways to an inactive module: the switch line holds 0, or the caller asks for
// routing with the switch at 1. Both must leave the model object in place, with no method and no
// new slots.
TEST(SnowSection, SwitchedOffOrRoutingOnlyReadsOnlyTheHeadAndRegistersNothing) {
  const struct {
    const char* name;
    const char* switchLine;
    bool routingOnly;
  } cases[] = {{"switch 0", "0", false}, {"routing only", "1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Garbage where the method belongs: it must never be read.
    WriteSection({"", "not a method"}, "", c.switchLine);
    snowtest::SnowRun run;
    // The slot names are taken before Build, so the comparison afterwards shows any grid that
    // construction registered.
    const std::vector<std::string> before = run.domain.SlotNames();
    run.Build(c.routingOnly);
    EXPECT_EQ(run.error, 0);
    ASSERT_NE(run.model, nullptr);
    EXPECT_EQ(run.model->IsModuleActive(), 0);
    EXPECT_EQ(run.model->GetSnowMethod(), 0);
    // The time step belongs to the head of the section, so it is known even though the module is
    // off.
    EXPECT_EQ(run.model->GetTimeStepMinutes(), 60);
    EXPECT_EQ(run.domain.SlotNames(), before);
    EXPECT_FALSE(run.log.ConsoleHas("compiled at"));
  }
}

// A program may go on calling the module at each step without asking whether it is active. The
// section here ends after its head, so the calls run on a model that has no rows, grids or method
// to work with.
TEST(SnowSection, SwitchedOffModelLeavesEveryLaterCallWithoutEffect) {
  WriteSection({""}, "", "0");
  snowtest::SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0);
  run.model->SnowTimestep(0, 1, 1, 1, 2000);
  run.model->SnowEndOfStep(0, 1, 1, 1, 2000);
  run.model->FlushStatistics();
  EXPECT_FALSE(run.log.ConsoleHas("FATAL"));
}

// Method 8 is used because methods above 4 read on past row 41, which rows 42, 57 and 63 need.
// Each changed value is meant to show that its row lands in its own member and not in a
// neighbour's.
TEST(SnowSection, ValuesOfTheRowsReachTheirSettings) {
  std::vector<std::string> rows = DefaultRows(8);
  rows[2] = "1.25";
  rows[4] = "-0.5";
  rows[14] = "0.85";
  // A grid takes two rows, the name in row 15 and the code in row 16, whereas the rain table has
  // its name and code together in row 17.
  rows[15] = "/out/rain_grid.asc";
  rows[16] = "1101";
  rows[17] = "rain.sta 2001";
  rows[41] = "7";
  // Leading blanks are skipped and the name ends at the next blank, so the trailing words must not
  // become part of it.
  rows[42] = "  temperature.asc  trailing words";
  rows[57] = "45";
  rows[63] = "0.75";
  WriteSection(rows);
  snowtest::SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  EXPECT_EQ(run.model->GetSnowMethod(), 8);
  EXPECT_EQ(run.model->GetTranszone(), 1.25);
  EXPECT_EQ(run.model->t0_, -0.5);
  EXPECT_EQ(run.model->albSnowMax_, 0.85);
  EXPECT_EQ(run.model->gridOutputs_[schneemodellklasse::kRainFraction].fileName, "/out/rain_grid.asc");
  EXPECT_EQ(run.model->gridOutputs_[schneemodellklasse::kRainFraction].code, 1101);
  EXPECT_EQ(run.model->tableOutputs_[schneemodellklasse::kRainTable].fileName, "rain.sta");
  EXPECT_EQ(run.model->tableOutputs_[schneemodellklasse::kRainTable].code, 2001);
  EXPECT_EQ(run.model->readgrid_, 7);
  EXPECT_EQ(run.model->gridOutputs_[schneemodellklasse::kSnowTemperature].fileName, "temperature.asc");
  EXPECT_EQ(run.model->maxDepositionSlope_, 45.0);
  EXPECT_EQ(run.model->enBalScaling_, 0.75);
  // RMF = 1.5 + 0.5 sin(2 pi / 365 (day - 80)) from RMFMIN 1 and RMFMAX 2.
  EXPECT_EQ(run.model->rmfSeason_.mean, 1.5);
  // The mean is (1 + 2) / 2 = 1.5 and the amplitude (2 - 1) / 2 = 0.5, so the curve runs between
  // RMFMIN and RMFMAX.
  EXPECT_EQ(run.model->rmfSeason_.amplitude, 0.5);
  EXPECT_NEAR(run.model->rmfSeason_.frequency, 2.0 * M_PI / 365.0, 1e-9);
  // The phase is added to the day, so the sine crosses zero on day 80 and peaks a quarter of a
  // year later, near day 171.
  EXPECT_EQ(run.model->rmfSeason_.phase, -80.0);
}

// The array has 14 places so that interpolation between neighbouring months works across the turn
// of the year: place 0 repeats December and place 13 repeats January. A line with fewer than
// twelve readable numbers counts as a single value, so "1 2 3" gives 1 for all months and not an
// error.
TEST(SnowSection, MonthlyRowsTakeOneValueForAllOrTwelveWithTheTurnOfTheYear) {
  std::array<double, 14> twelve{};
  for (int m = 1; m <= 12; ++m) twelve[m] = m;
  // Place 0 stands before January and holds December's 12; place 13 stands after December and
  // holds January's 1.
  twelve[0] = 12;
  twelve[13] = 1;
  std::array<double, 14> allOne{}, allTwoAndHalf{};
  allOne.fill(1.0);
  allTwoAndHalf.fill(2.5);
  const struct {
    const char* line;
    std::array<double, 14> expected;
  } cases[] = {
      {"2.5", allTwoAndHalf},
      {"1 2 3 4 5 6 7 8 9 10 11 12", twelve},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14", twelve},  // beyond twelve: not taken
      {"1 2 3", allOne},
      {"1 2 x 4 5 6 7 8 9 10 11 12", allOne},  // stops at the first word that is no number
  };
  // Rows 7, 8 and 9 follow the same reading rule, so each line is tried in all three.
  for (int row : {7, 8, 9}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(row) + ": " + c.line);
      std::vector<std::string> rows = DefaultRows(3);
      rows[row] = c.line;
      WriteSection(rows);
      snowtest::SnowRun run;
      run.Build();
      ASSERT_EQ(run.error, 0) << run.log.Console();
      // The row number picks the member it fills: 7 goes to ddf_, 8 to ddfw0_ and 9 to ddfw1_.
      const std::array<double, 14>& months = row == 7 ? run.model->ddf_ : row == 8 ? run.model->ddfw0_ : run.model->ddfw1_;
      EXPECT_EQ(months, c.expected);
    }
  }
}

// A row that cannot be read ends construction with 17 and the framework's
// entry naming the row and the module; reading stops there.
TEST(SnowSection, UnreadableRowIsCode17NamingTheRow) {
  // A word of 2401 characters is more than a name may hold. It must be refused as unreadable and
  // not cut to fit.
  const std::string tooLong(2401, 'n');
  const struct {
    int row;
    std::string line;  // empty: the file ends before the row
    std::string prompt;
  } cases[] = {
      {1, "x", "method for "},
      {3, "warm", "T0R for "},
      {7, "many", "DDF for "},
      {8, "", "DDFW0 for "},
      {9, "   ", "DDFW1 for "},
      {15, tooLong, "Name of the rain-grid for "},
      {17, "rain.sta", "Name of the rain statistics for "},
      {17, tooLong + " 0", "Name of the rain statistics for "},
      {41, "yes", "readgrid forr storage grids for "},
      {57, "steep", "maximum slope for deposition for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt + " " + c.line.substr(0, 10));
    std::vector<std::string> rows = DefaultRows(6);
    // Row 57 gets a value outside its range of 0 to 90. If reading went on after the bad row, the
    // range message for maxDepositionSlope would show up, and the last check of the loop would
    // fail.
    if (c.row < 41) rows[57] = "95";  // never reached
    rows[c.row] = c.line;
    // Shrinking the list to c.row entries keeps indices 0 to c.row - 1. For row 8 the file
    // therefore ends after row 7, which differs from a row that is present but blank, as in the
    // case for row 9.
    if (c.line.empty()) rows.resize(static_cast<std::size_t>(c.row));
    WriteSection(rows);
    snowtest::SnowRun run;
    run.Build();
    EXPECT_EQ(run.error, 17);
    // The expected text is put together from the prompt of the row and the name of the module, for
    // example "T0R for " followed by "; snow_modelnot found!".
    EXPECT_TRUE(run.log.ConsoleHas("error in control file, " + c.prompt + "; snow_modelnot found!")) << run.log.Console();
    EXPECT_FALSE(run.log.ConsoleHas("maxDepositionSlope not within"));
  }
}

// The cases sit on and just beyond the limits, since that is where an included bound differs from
// an excluded one: 90 passes and 90.5 fails, 3 passes and 3.0001 fails. The nan case matters
// because comparisons with nan are false, so a check that asks whether the value is too small or
// too large would let it through.
TEST(SnowSection, ValuesOfTheMethodBlockAreCheckedAsTheyAreRead) {
  const struct {
    int row;
    const char* value;
    int code;  // 0: accepted
    const char* message;
  } cases[] = {
      {57, "0", 0, ""},
      {57, "90", 0, ""},
      {57, "90.5", 405, "maxDepositionSlope not within parameter bounds of [0...90] Here: 90.5"},
      {57, "-1", 405, "maxDepositionSlope not within parameter bounds of [0...90] Here: -1"},
      {57, "nan", 405, "maxDepositionSlope not within parameter bounds of [0...90] Here: "},
      {58, "0", 406, "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
      {58, "1e300", 0, ""},
      {59, "90", 0, ""},
      {59, "0", 407, "minSlideSlope not within parameter bounds of [0...90]. Here: 0"},
      {60, "1", 0, ""},
      {60, "0", 408, "slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
      {61, "3", 0, ""},
      {61, "3.0001", 408,
       "incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. Here: "
       "3.0001"},
      {62, "0", 408,
       "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. Here: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " = " + c.value);
    std::vector<std::string> rows = DefaultRows(7);
    rows[c.row] = c.value;
    // A later bad row is never reached.
    if (c.row < 62) rows[62] = "7";
    WriteSection(rows);
    snowtest::SnowRun run;
    run.Build();
    // An accepted value in a row before 62 lets reading go on until it meets the planted 7 in row
    // 62, which ends with 408. That later refusal is the sign that the value was accepted and that
    // the rows after it were read.
    const int expected = c.code != 0 ? c.code : (c.row < 62 ? 408 : 0);
    EXPECT_EQ(run.error, expected);
    if (c.code != 0) {
      EXPECT_TRUE(run.log.ConsoleHas(c.message)) << run.log.Console();
      // Rows 60, 61 and 62 share code 408, so the code alone cannot tell which row stopped the
      // reading. The absence of the LWOUTcorr message shows that it was not row 62.
      if (c.row < 62) { EXPECT_FALSE(run.log.ConsoleHas("LWOUTcorr not within")) << run.log.Console(); }
    }
  }
}

// Row 42 is the first row of the block for methods above 4, and a failure there has its own code,
// 404 instead of 17. A name of one character is refused just like a blank line or an overlong
// word.
TEST(SnowSection, RowFortyTwoWithoutANameIsCode404NamingTheControlFile) {
  const std::string tooLong(2401, 't');
  for (const std::string& line : {std::string("a"), std::string(""), std::string("   "), tooLong}) {
    SCOPED_TRACE(line.size());
    std::vector<std::string> rows = DefaultRows(5);
    // An empty entry stays in the list here, so the row is present without a name and the rows
    // after it still follow.
    rows[42] = line;
    WriteSection(rows);
    snowtest::SnowRun run;
    run.Build();
    EXPECT_EQ(run.error, 404);
    EXPECT_TRUE(run.log.ConsoleHas(std::string("cannot read additional parameters for snow model methods 5 to 11 from ") +
                               snowtest::kControlFile))
        << run.log.Console();
  }
}

// T0R must not lie below T0. A lower value does not stop construction: it is replaced by T0 and
// reported at level 1. Equal values are allowed, so with T0 at 0 the input -1 is raised and
// logged, while 0 passes without an entry.
TEST(SnowSection, T0RBelowT0IsRaisedToT0WithAnError) {
  for (const char* t0r : {"-1", "0"}) {
    SCOPED_TRACE(t0r);
    std::vector<std::string> rows = DefaultRows(1);
    rows[3] = t0r;
    rows[4] = "0";
    WriteSection(rows);
    snowtest::SnowRun run;
    run.Build();
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(run.model->GetT0R(), 0.0);
    bool logged = false;
    for (const auto& entry : run.log.Entries())
      logged = logged || (entry.level == 1 && entry.description.find("T0R was set to T0!") != std::string::npos);
    EXPECT_EQ(logged, std::string(t0r) == "-1");
  }
}

// The byte 0xF6 of the warning reaches the console unchanged; the file,
// which declares UTF-8, holds it as C3 B6 and stays well-formed.
TEST(SnowSection, MissingEnBalScalingWarnsAndKeepsOne) {
  std::vector<std::string> rows = DefaultRows(6);
  // The last row is row 63, which holds the scaling factor. Without it the reader comes straight
  // to the head of the next section.
  rows.pop_back();
  WriteSection(rows, "[ice_firn]\n1\n");
  snowtest::SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  // The 1 below the next section head would give the same value if it were taken by mistake, so
  // this check alone does not prove the default. The warning looked for further down does.
  EXPECT_EQ(run.model->enBalScaling_, 1.0);
  const std::string console = run.log.Console();
  // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
  // of the next letters is one.
  EXPECT_NE(console.find("energy ba\xF6" "ance that will be used"), std::string::npos) << console;
  const auto entries = run.log.Entries();
  const std::string file = testsupport::ReadFile("diag.xml");
  // The byte F6 becomes two bytes in UTF-8: its upper two bits, 3, go into C0 + 3 = C3, and its
  // lower six bits, 36 in hex, into 80 + 36 = B6.
  EXPECT_NE(file.find("energy ba\xC3\xB6" "ance that will be used"), std::string::npos);
  bool warned = false;
  for (const auto& entry : entries)
    warned = warned || (entry.level == 2 && entry.description.find("EnBalScaling") != std::string::npos);
  EXPECT_TRUE(warned);
  diaglogtest::ExpectWellFormed("diag.xml");
  if (testsupport::CheckWith({"iconv"}, "libc-bin")) {
    testsupport::WriteFile("console.txt", console);
    EXPECT_EQ(testsupport::RunCommand("iconv -f UTF-8 -t UTF-8 diag.xml >/dev/null 2>&1"), 0);
    // The console text holds a lone F6, which is not valid UTF-8, so iconv must fail on it. This
    // also shows that the success for diag.xml means something.
    EXPECT_NE(testsupport::RunCommand("iconv -f UTF-8 -t UTF-8 console.txt >/dev/null 2>&1"), 0);
  }
}

TEST(SnowSection, EnBalScalingIsTheNextNumberWhereverItStands) {
  // The number may follow at once, or after blank lines, with blanks before it and a word behind
  // it. Line breaks do not count here, in contrast to row 42, where a blank line is an error.
  for (const char* tail : {"0.8\n", "\n\n   0.8   scaling\n"}) {
    std::vector<std::string> rows = DefaultRows(6);
    rows.pop_back();
    WriteSection(rows, tail);
    snowtest::SnowRun run;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.log.Console();
    EXPECT_EQ(run.model->enBalScaling_, 0.8);
    EXPECT_FALSE(run.log.ConsoleHas("EnBalScaling"));
  }
}

// Methods 0 and 15 select nothing and are refused with the first rows.
TEST(SnowSection, ReadingEndsAfterRow41ForMethodsUpToFourAndAfterRow63Above) {
  const struct {
    int method;
    bool readsBlock;
  } cases[] = {{1, false}, {3, false}, {4, false}, {5, true}, {8, true}, {14, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<std::string> rows = DefaultRows(c.method);
    // The value 0.6 differs from the default 1.0, so the scaling factor tells whether the block
    // was read.
    if (c.readsBlock) rows[63] = "0.6";
    // The next section may follow at once.
    WriteSection(rows, "[ice_firn]\n1\n");
    snowtest::SnowRun run;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.log.Console();
    EXPECT_EQ(run.model->enBalScaling_, c.readsBlock ? 0.6 : 1.0);
    EXPECT_EQ(run.model->gridOutputs_[schneemodellklasse::kDeposition].fileName, c.readsBlock ? "deposition.asc" : "");
    // For methods up to 4 the factor keeps its default without a warning, since the row is not
    // expected there.
    EXPECT_FALSE(run.log.ConsoleHas("EnBalScaling"));
  }
}

// Some methods need the whole grid and not just the rows this process owns. Methods 6 to 9, 12 and
// 14 widen the range to rows 1 to kRows, while 5 and 11 keep the process's own rows.
TEST(SnowSection, RedistributionMethodsComputeEveryRowOnProcessZero) {
  const struct {
    int method;
    bool widened;
  } cases[] = {{5, false}, {6, true}, {7, true}, {8, true}, {9, true}, {11, false}, {12, true}, {14, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    WriteSection(DefaultRows(c.method));
    snowtest::SnowRun run;
    // The own rows are narrower than the grid, so the two outcomes differ: 2 to 4 against 1 to
    // kRows. They are set before Build because the module's range is fixed during construction.
    run.domain.SetOwnRows(2, 4);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.log.Console();
    EXPECT_EQ(run.model->moduleFirstRow_, c.widened ? 1 : 2);
    EXPECT_EQ(run.model->moduleLastRow_, c.widened ? snowtest::kRows : 4);
    EXPECT_EQ(run.model->wholeDomain_, c.widened);
  }
}

TEST(SnowSection, BannerNamesTheSourceAndBuildTime) {
  WriteSection(DefaultRows(1));
  snowtest::SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0);
  // The build time changes with each build, so the comparison stops in front of it.
  EXPECT_TRUE(run.log.ConsoleHas("file snowmod, compiled at ")) << run.log.Console();
}

TEST(SnowSection, SoilModelZonesAreRankedAndTheirGridRequired) {
  WriteSection(DefaultRows(1));
  {
    // The inner block destroys this run before the next one is made, so the two do not exist side
    // by side.
    snowtest::SnowRun run;
    run.Build();
    ASSERT_EQ(run.error, 0);
    EXPECT_EQ(run.model->soilZoneCount_, 2);
  }
  snowtest::SnowRun run;
  // The slot stays in place but answers to another name, so the lookup by name during construction
  // fails with code 33.
  run.domain.Entry(run.domain.Slot("zonegrid_soilmodel")).shortName = "other_zones";
  run.Build();
  EXPECT_EQ(run.error, 33);
  EXPECT_TRUE(run.log.ConsoleHas("zonegrid_soilmodel not found in memory")) << run.log.Console();
}

// The two faults are C++ exceptions and not integer codes: one from memory allocation, one with a
// text of its own. Both must end as the same code, 103.
void ThrowBadAlloc() { throw std::bad_alloc(); }
void ThrowText() { throw std::runtime_error("unexpected"); }

TEST(SnowSection, AnyFailureThatIsNoCodeIs103) {
  WriteSection(DefaultRows(1));
  for (void (*fault)() : {&ThrowBadAlloc, &ThrowText}) {
    snowtest::SnowRun run;
    snowtest::SnowProbe::constructionFault_ = fault;
    run.Build();
    // The hook is a static member and outlives the run. If it stayed set, the next model built in
    // this program would fail as well.
    snowtest::SnowProbe::constructionFault_ = nullptr;
    EXPECT_EQ(run.error, 103);
    // The caller still gets a model, so the failure has to be read from run.error and not from a
    // null pointer.
    ASSERT_NE(run.model, nullptr);
  }
}

}  // namespace

namespace {

// Rows 2 to 14 outside what they can be end with 17, naming the control
// file's section, the row's name (and month), and the value.
TEST(SnowSection, RefusesImpossibleValuesOfTheFirstRowsWithCode17) {
  // The values are readable numbers, yet outside their range, so the messages differ from those
  // for unreadable rows. A monthly row also names the month: a single nan is reported for month 1,
  // the first to receive it, and a -2 in twelfth place for month 12. The last case passes the
  // range 0 to 1 on its own and fails because the default minimum of 0.4 lies above 0.35.
  const struct {
    int row;
    const char* value;
    const char* message;
  } cases[] = {
      // No method: it would read on and end as a missing parameter or input.
      {1, "0", "[snow_model], method: 0 is outside 1 to 14"},
      {1, "15", "[snow_model], method: 15 is outside 1 to 14"},
      {2, "-1", "[snow_model], transzone: -1 is outside 0 to inf"},
      {3, "inf", "[snow_model], T0R: inf is not a finite number"},
      {5, "1.5", "[snow_model], CWH: 1.5 is outside 0 to 1"},
      {6, "-0.05", "[snow_model], CRFR: -0.05 is outside 0 to inf"},
      {7, "nan", "[snow_model], month 1, DDF: nan is outside 0 to inf"},
      {7, "2 2 2 2 2 2 2 2 2 2 2 -2", "[snow_model], month 12, DDF: -2 is outside 0 to inf"},
      {8, "inf", "[snow_model], month 1, DDFW0: inf is outside"},
      {10, "0", "[snow_model], z0: 0 is outside 0 (excluded) to inf"},
      {12, "-1e300", "[snow_model], RMFMAX: -1e+300 is outside 0 to inf"},
      {14, "1.2", "[snow_model], ALBsnow_max: 1.2 is outside 0 to 1"},
      // The pair as one rule: the minimum above the maximum.
      {14, "0.35", "[snow_model], ALBsnow_min: 0.4 is above ALBsnow_max 0.35"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " = " + c.value);
    std::vector<std::string> rows = DefaultRows(1);
    rows[static_cast<std::size_t>(c.row)] = c.value;
    WriteSection(rows);
    snowtest::SnowRun run;
    run.Build();
    EXPECT_EQ(run.error, 17);
    EXPECT_TRUE(run.log.ConsoleHas(c.message)) << run.log.Console();
  }
  // The block's own checks keep their codes for values that are no numbers.
  std::vector<std::string> rows = DefaultRows(7);
  // Infinity is outside the open range (0...inf). It is reported with the row's own code, 406,
  // whereas an infinite T0R in the first rows ends with 17.
  rows[58] = "inf";
  WriteSection(rows);
  snowtest::SnowRun run;
  run.Build();
  EXPECT_EQ(run.error, 406);
  EXPECT_TRUE(run.log.ConsoleHas("maxDepositionFactor not within parameter bounds of (0...inf). Here: inf"));
}

}  // namespace
