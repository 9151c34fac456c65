// The observed-discharge file of the routing model: missing, malformed, and
// positioned at the start date with its window of rows around it.
#include "abfluss_fixture.h"
#include "framework/diaglog_test_util.h"

namespace {

// Written by hand: two observed columns from 1998-10-31 22:00 across three
// month ends (one "." each) to the start date 1999-01-01 01:00, then hourly
// for ten rows more.
std::string ObservedFile(bool minuteColumn) {
  std::string text = minuteColumn ? "YY MM DD HH mm Q1 Q2\n" : "YY MM DD HH Q1 Q2\n";
  auto row = [&](int y, int m, int d, int h, double q) {
    text += std::to_string(y) + " " + std::to_string(m) + " " + std::to_string(d) + " " + std::to_string(h) +
            (minuteColumn ? " 30 " : " ") + std::to_string(q) + " " + std::to_string(10 * q) + "\n";
  };
  row(1998, 10, 31, 22, 0.5);
  row(1998, 11, 1, 0, 0.6);
  row(1998, 11, 30, 0, 0.6);
  row(98, 12, 1, 0, 0.7);
  row(98, 12, 31, 0, 0.7);
  row(99, 1, 1, 0, 0.8);
  for (int h = 1; h <= 11; ++h) row(1999, 1, 1, h, h);
  return text;
}

RoutingSection ObservedSection(const std::string& columns) {
  RoutingSection section;
  section.switchValue = "2";
  section.columns = columns;
  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
  return section;
}

}  // namespace

TEST_F(RoutingModelTest, MissingObservedFileLeavesTheComparisonOff) {
  std::int32_t error = 0;
  auto model = Build(ObservedSection("0"), error);
  ASSERT_EQ(error, 0) << console_;
  EXPECT_EQ(model->comparisonFlag_, 0);
  EXPECT_EQ(model->observedEndCounter_, 10);
  EXPECT_TRUE(model->observedWindow_.empty());
  Release(model);
  EXPECT_TRUE(ConsoleHas("error opening observed.txt\nRouting will be done without comparison to observed discharge data!"))
      << console_;
}

TEST_F(RoutingModelTest, MalformedObservedFileEndsWith203) {
  const char* const files[] = {"YY MM DD HH Q\n1999 1 1 x 2\n", "YY MM DD HH Q\n1999 1 1 0 2\n1999 1 1 1 two\n",
                               "no header at all\n"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    testsupport::WriteFile("observed.txt", file);
    std::int32_t error = 0;
    auto model = Build(ObservedSection("0"), error);
    EXPECT_EQ(error, 203);
    EXPECT_TRUE(ConsoleHas("error analysing or reading observed.txt at row ")) << console_;
    Release(model);
  }
}

TEST_F(RoutingModelTest, ObservedFileIsPositionedAtTheStartHour) {
  for (bool minutes : {false, true}) {
    SCOPED_TRACE(minutes);
    testsupport::WriteFile("observed.txt", ObservedFile(minutes));
    std::int32_t error = 0;
    auto model = Build(ObservedSection("2\n1 2\n2 3"), error);
    ASSERT_EQ(error, 0) << console_;
    EXPECT_EQ(model->comparisonFlag_, 1);
    EXPECT_EQ(model->observedColumns_[2], 2);
    EXPECT_EQ(model->observedColumns_[3], 0);  // beyond the file's two columns
    ASSERT_EQ(model->observedWindow_.size(), 21u);
    // Rows 0 to 10 hold the start row; then one row per hour.
    for (int r = 0; r <= 10; ++r) EXPECT_EQ(model->observedWindow_[r][1], 1.0) << r;
    for (int r = 11; r <= 20; ++r) EXPECT_EQ(model->observedWindow_[r][2], 10.0 * (r - 9)) << r;
    EXPECT_EQ(model->observedEndCounter_, 1);  // the last row of the file filled row 20
    Release(model);
    EXPECT_TRUE(ConsoleHas("looking for starting date in observed.txt...\n")) << console_;
  }
}

TEST_F(RoutingModelTest, ObservedFileWithoutTheStartDateKeepsItsLastRows) {
  testsupport::WriteFile("observed.txt", "YY MM DD HH Q\n1998 12 31 22 4\n1998 12 31 23 5\n");
  std::int32_t error = 0;
  auto model = Build(ObservedSection("1\n0 1"), error);
  ASSERT_EQ(error, 0) << console_;
  EXPECT_GE(model->observedEndCounter_, 1);
  for (const auto& row : model->observedWindow_) EXPECT_EQ(row[1], 5.0);
  EXPECT_EQ(model->observedDate_.hour, 23);
  Release(model);
}
