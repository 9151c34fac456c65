// Routing-only runs: the former run's total-runoff table gives every step its
// date and the runoff of each subbasin, from the start date's row until the
// end date or the table's last row.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "abfluss_fixture.h"

namespace {

// Line 21 after "[unsatzon_model]" names the table.
std::string UnsatSection(const std::string& tableName) {
  std::string text = "\n[unsatzon_model]\n0 switch\n60 step\n";
  for (int line = 3; line <= 20; ++line) text += std::to_string(line) + " not read\n";
  return text + tableName + " 2001 name of the Qgstatfiles\n";
}

// The default name is the file that most tests here write into the working directory. Callers may
// still replace the descriptions before they build a model from the section.
RoutingSection RoutingOnlySection(const std::string& tableName = "qgstat.txt") {
  RoutingSection section;
  section.observed = "observed_none.txt";
  section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\n";
  // Appended, not assigned, so that whatever the section already holds there stays in the control
  // file.
  section.after += UnsatSection(tableName);
  return section;
}

// Value column c (1..) of row r of a former run's table, as written there:
// subbasin 1 gets 1 + r / 10, the others a value of their own.
std::string TableValue(std::size_t r, int c) {
  const double row = static_cast<double>(r);
  // Row 3 gives 1.3 for column 1 and 0.5 + 0.15 + 0.02 = 0.67 for column 2. The remainder by 7
  // lets the other columns rise and fall instead of growing steadily. No value needs more than two
  // decimals, so the six that std::to_string writes lose nothing.
  const double value = c == 1 ? 1.0 + row / 10.0 : 0.5 + 0.05 * static_cast<double>(r % 7) + 0.01 * c;
  return std::to_string(value);
}

// Dated rows with nine values (eight subbasins and the total).
std::string FormerRunTable(const std::vector<std::string>& dates, bool minuteColumn = false, int columns = 9) {
  std::string text = minuteColumn ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
  // The headings count from "0", and tot_average takes the place of the last one: nine columns are
  // "0" to "7" and the total. The two lines added after them make three header lines before the
  // first dated row.
  for (int c = 1; c < columns; ++c) text += "\t\"" + std::to_string(c - 1) + "\"";
  text += "\ttot_average\nQg_submodel:unsatzon_model\n--\t--\t--\t--\n";
  for (std::size_t r = 0; r < dates.size(); ++r) {
    text += dates[r];
    // The total's column is filled by the same formula as a subbasin, so it is not the mean of its
    // row.
    for (int c = 1; c <= columns; ++c) text += "\t" + TableValue(r, c);
    text += "\n";
  }
  return text;
}

// Year first, while a ModelDate starts with the minute and ends with the year. The case table
// below uses both orders side by side.
struct Step {
  std::int64_t year, month, day, hour, minute;
  double firstSubbasin;
};

// The application's routing-only loop: the step's date, then the end flag,
// then the next row. Stops after 20 steps at most.
std::vector<Step> RunSteps(RoutingModelProbe& model) {
  std::vector<Step> steps;
  // No case expects more than three steps. The cap turns a run that never reports its end into a
  // failed size check instead of an endless loop.
  for (int k = 0; k < 20; ++k) {
    Step s{};
    model.GetReaderDate(s.minute, s.hour, s.day, s.month, s.year);
    // Taken before ReadFormerRunRow, which replaces the row. On the first pass this is the start
    // row that SetRoutingInput has already loaded.
    s.firstSubbasin = model.routingInput_[0][1];
    steps.push_back(s);
    // Asked while the reader still stands on the row of this step. After the next read the answer
    // would belong to a different row, and the run would end a step too early or too late.
    const bool finished = model.IsReaderAtModelDate();
    // Also called on the last step, so the reader has to cope with a read when the table has no
    // further row.
    model.ReadFormerRunRow();
    if (finished) break;
  }
  return steps;
}

}  // namespace

TEST_F(RoutingModelTest, FormerRunRowsPaceTheRunUntilTheEndDateOrTheLastRow) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool minuteColumn;
    ModelDate start, end;
    std::vector<Step> expected;
  };
  // The expected runoff tells which row was used, since row r gives 1 + r / 10. In the first case
  // the start 01:00 is row 1, hence 1.1, the end 02:00 is row 2, hence 1.2, and row 3 must not
  // appear. In the third case row 1 at 03:00 is the last step, because row 2 at 05:00 lies beyond
  // the end at 04:00.
  const std::vector<Case> cases = {
      {"a row at the end date ends the run after it",
       {"1999\t1\t1\t0", "1999\t1\t1\t1", "1999\t1\t1\t2", "1999\t1\t1\t3"},
       false, {0, 1, 1, 1, 1999}, {0, 2, 1, 1, 1999},
       {{1999, 1, 1, 1, 0, 1.1}, {1999, 1, 1, 2, 0, 1.2}}},
      {"a table shorter than the run ends with its last row",
       {"1999\t1\t1\t1", "1999\t1\t1\t2", "1999\t1\t1\t3"},
       false, {0, 1, 1, 1, 1999}, {0, 0, 1, 1, 2001},
       {{1999, 1, 1, 1, 0, 1.0}, {1999, 1, 1, 2, 0, 1.1}, {1999, 1, 1, 3, 0, 1.2}}},
      {"rows that miss the end date stop before passing it",
       {"1999\t1\t1\t1", "1999\t1\t1\t3", "1999\t1\t1\t5", "1999\t1\t1\t7"},
       false, {0, 1, 1, 1, 1999}, {0, 4, 1, 1, 1999},
       {{1999, 1, 1, 1, 0, 1.0}, {1999, 1, 1, 3, 0, 1.1}}},
      {"two-digit years are years of the 1900s",
       {"98\t12\t31\t24", "99\t1\t1\t1", "99\t1\t1\t2", "99\t1\t1\t3"},
       false, {0, 1, 1, 1, 1999}, {0, 2, 1, 1, 1999},
       {{1999, 1, 1, 1, 0, 1.1}, {1999, 1, 1, 2, 0, 1.2}}},
      {"the start is searched to the minute",
       {"1999\t1\t1\t1\t0", "1999\t1\t1\t1\t30", "1999\t1\t1\t2\t0"},
       true, {30, 1, 1, 1, 1999}, {0, 0, 1, 1, 2001},
       {{1999, 1, 1, 1, 30, 1.1}, {1999, 1, 1, 2, 0, 1.2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.routingOnly = true;
    settings_.startDate = c.start;
    settings_.endDate = c.end;
    testsupport::WriteFile("qgstat.txt", FormerRunTable(c.rows, c.minuteColumn));
    std::int32_t error = 0;
    auto model = Build(RoutingOnlySection(), error);
    ASSERT_EQ(error, 0) << console_;
    ::testing::internal::CaptureStdout();
    // Null, because no soil model hands over runoff in this mode. The call opens the table instead
    // and moves to the start date's row.
    model->SetRoutingInput(nullptr);
    const std::vector<Step> steps = RunSteps(*model);
    console_ += ::testing::internal::GetCapturedStdout();
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(steps.size(), c.expected.size()) << console_;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      EXPECT_EQ(steps[k].year, c.expected[k].year) << k;
      EXPECT_EQ(steps[k].month, c.expected[k].month) << k;
      EXPECT_EQ(steps[k].day, c.expected[k].day) << k;
      EXPECT_EQ(steps[k].hour, c.expected[k].hour) << k;
      EXPECT_EQ(steps[k].minute, c.expected[k].minute) << k;
      EXPECT_DOUBLE_EQ(steps[k].firstSubbasin, c.expected[k].firstSubbasin) << k;
    }
    // The exhausted reader stays at its last row.
    EXPECT_TRUE(model->IsReaderAtModelDate());
    Release(model);
  }
}

// Each model is built without error, and the fault has to show in SetRoutingInput, which throws
// its code as an int after printing the message.
TEST_F(RoutingModelTest, BadFormerRunTablesEndWithTheirCodes) {
  struct Case {
    const char* name;
    const char* table;  // null: no file
    std::string content;
    int code;
    const char* message;
    bool controlFileGone = false;
  };
  // The unreadable row follows the start row and still ends the set-up, so a fault further down
  // the table is not left for a later step to find. In the last case the rows jump from 00:00 to
  // 02:00. The search ends at the first row past the start, and the message names that row.
  const std::vector<Case> cases = {
      {"the control file gone before the table's name is read", "qgstat.txt", FormerRunTable({"1999\t1\t1\t1"}), 28,
       "error opening run.ctl.intern (in initialize routingmode)", true},
      {"no table", nullptr, "", 1400,
       "separate routing with -mode:routing can only be done with valid input data as "
       "result of a former model run (total runoff for each subbasin)!"},
      {"a row that cannot be read", "qgstat.txt",
       FormerRunTable({"1999\t1\t1\t1", "1999\t1\t1\t2"}) + "1999\t1\t1\t3\tx\n", 1400, "error opening qgstat.txt"},
      {"one column too few", "qgstat.txt", FormerRunTable({"1999\t1\t1\t1"}, false, 8), 1410,
       "error: number of expected columns in qgstat.txt doesn't match the number of subbasins defined in the "
       "control file!"},
      {"start hour missing", "qgstat.txt", FormerRunTable({"1998\t12\t31\t23", "99\t1\t1\t0", "1999\t1\t1\t2"}), 1420,
       "error looking for start date 1999-01-01 01:00 (run into error at actual position: 1999-01-01 02:00) in "
       "qgstat.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.routingOnly = true;
    // An earlier case leaves its table behind, and the case without a table would find it.
    std::remove("qgstat.txt");
    if (c.table != nullptr) testsupport::WriteFile(c.table, c.content);
    std::int32_t error = 0;
    auto model = Build(RoutingOnlySection(), error);
    ASSERT_EQ(error, 0);
    // Removed only now, since Build needs the control file too. The name of the table is looked up
    // later, in SetRoutingInput.
    if (c.controlFileGone) std::remove("run.ctl.intern");
    ::testing::internal::CaptureStdout();
    // No case expects 0, so a call that does not throw fails the comparison below.
    int code = 0;
    try {
      model->SetRoutingInput(nullptr);
    } catch (int thrown) {
      code = thrown;
    }
    console_ += ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(ConsoleHas(c.message)) << console_;
    // A model whose set-up threw has to be released as well.
    Release(model);
  }
}

// The former run wrote its table into the output directory, not the
// directory of this run's inputs.
TEST_F(RoutingModelTest, FormerRunTableNameIsLineTwentyOneInTheOutputDirectory) {
  settings_.routingOnly = true;
  settings_.objectSettings.outputDirectory = "former/";
  std::filesystem::create_directories("former");
  testsupport::WriteFile("former/qg_run1.txt", FormerRunTable({"1999\t1\t1\t1"}));
  // A decoy of the same name in the working directory. Its only row is an hour after the start, so
  // reading it could not find the start date. Its value is also 1.0, which is why the path on the
  // console is checked too.
  testsupport::WriteFile("qg_run1.txt", FormerRunTable({"1999\t1\t1\t2"}));
  std::int32_t error = 0;
  auto model = Build(RoutingOnlySection("qg_run1.txt"), error);
  ASSERT_EQ(error, 0) << console_;
  ::testing::internal::CaptureStdout();
  model->SetRoutingInput(nullptr);
  console_ += ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ConsoleHas("looking for starting date in former/qg_run1.txt")) << console_;
  EXPECT_DOUBLE_EQ(model->routingInput_[0][1], 1.0);
  Release(model);
}

// Routing the former run's table gives, step by step, the routed discharge
// that the same runoff handed over as the soil model's arrays gives, when
// both start from the start row's runoff.
TEST_F(RoutingModelTest, RoutingOnlyRoutesTheTableAsTheHandedRunoff) {
  std::vector<std::string> dates;
  // Row r belongs to hour r + 1, and the handed run below relies on this when it counts its hours.
  for (int h = 1; h <= 12; ++h) dates.push_back("1999\t1\t1\t" + std::to_string(h));
  testsupport::WriteFile("qgstat.txt", FormerRunTable(dates));
  RoutingSection section = RoutingOnlySection();
  section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\nTG 3 (AE=50, AT=1)\nOL 1 (" +
                         kChannelValues + ")\n";
  // The end is the date of the last row, so both runs make twelve steps.
  settings_.endDate = {0, 12, 1, 1, 1999};

  std::vector<std::vector<double>> routingOnly, handed;
  {
    settings_.routingOnly = true;
    std::int32_t error = 0;
    auto model = Build(section, error);
    ASSERT_EQ(error, 0) << console_;
    ::testing::internal::CaptureStdout();
    model->SetRoutingInput(nullptr);
    model->InitRoutingNetwork();
    for (bool finished = false; !finished && routingOnly.size() < 20;) {
      std::int64_t minute = 0, hour = 0, day = 0, month = 0, year = 0;
      model->GetReaderDate(minute, hour, day, month, year);
      // Routed before the next row is read, because that read replaces the runoff of this step.
      model->RouteTimestep(minute, hour, day, month, year);
      routingOnly.push_back(model->dischargeTable_->LastLineValues());
      finished = model->IsReaderAtModelDate();
      model->ReadFormerRunRow();
    }
    console_ += ::testing::internal::GetCapturedStdout();
    Release(model);
  }
  {
    settings_.routingOnly = false;
    std::int32_t error = 0;
    auto model = Build(section, error);
    ASSERT_EQ(error, 0) << console_;
    std::vector<double> water(kZones + 1, 0.0);
    // The array is handed over once and refilled in place before each step.
    double* rows[] = {water.data()};
    auto takeRow = [&](std::size_t r) {
      // Parsed from the text that the table holds, so both runs start from identical numbers.
      // Index 0 stays unused, as subbasins count from 1.
      for (int z = 1; z <= kZones; ++z) water[static_cast<std::size_t>(z)] = std::stod(TableValue(r, z));
    };
    ::testing::internal::CaptureStdout();
    // The start row must be in place before the network is initialised, as it is in the other run.
    // The loop then takes row 0 again, because the first step routes that same row.
    takeRow(0);
    model->SetRoutingInput(rows);
    model->InitRoutingNetwork();
    for (std::size_t r = 0; r < dates.size(); ++r) {
      takeRow(r);
      model->RouteTimestep(0, static_cast<std::int64_t>(r) + 1, 1, 1, 1999);
      handed.push_back(model->dischargeTable_->LastLineValues());
    }
    console_ += ::testing::internal::GetCapturedStdout();
    Release(model);
  }
  ASSERT_EQ(routingOnly.size(), handed.size());
  // Compared without a tolerance: both ways have to do the same arithmetic on the same input.
  for (std::size_t k = 0; k < handed.size(); ++k) EXPECT_EQ(routingOnly[k], handed[k]) << "step " << k;
  // The routing changed the runoff on its way: the comparison is not trivial.
  EXPECT_NE(handed[3][2], std::stod(TableValue(3, 2)));
}
