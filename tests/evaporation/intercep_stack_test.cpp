// The sliding window of grids behind the long-term temperature. Ownership
// (every dropped and every held grid freed once) is left to the leak
// checker of the sanitizer build.

#include <gtest/gtest.h>

#include <cmath>

#include "evaporation/intercep_stack.h"
#include "framework/diaglog.h"

namespace {


// The stacks are rows 3..5 of a 9-row domain, 4 columns.
void PushConstant(GridStack& stack, double value) {
  double** grid = stack.NewGrid();
  for (int r = 3; r <= 5; ++r)
    for (int c = 1; c <= 4; ++c) grid[r][c] = value + 0.001 * r * c;
  stack.Push(grid);
}

TEST(GridStack, KeepsTheNewestPushesAndDropsTheOldest) {
  DiagnosticsLog log("", 4);
  GridStack stack(log, 24, 3, 5, 9, 4);
  for (int push = 1; push <= 30; ++push) PushConstant(stack, push);
  EXPECT_EQ(stack.Count(), 24);
  // Pushes 7..30: their mean is 18.5.
  EXPECT_NEAR(stack.CellMean(4, 2), 18.5 + 0.008, 1e-12);
  EXPECT_NEAR(stack.CellMean(5, 4), 18.5 + 0.020, 1e-12);
}

TEST(GridStack, SizeOneGivesTheNewestGrid) {
  DiagnosticsLog log("", 4);
  GridStack stack(log, 1, 3, 5, 9, 4);
  PushConstant(stack, 7.0);
  PushConstant(stack, -2.5);
  EXPECT_EQ(stack.Count(), 1);
  EXPECT_NEAR(stack.CellMean(3, 1), -2.5 + 0.003, 1e-12);
}

TEST(GridStack, EmptyStackHasNoMean) {
  DiagnosticsLog log("", 4);
  GridStack stack(log, 4, 3, 5, 9, 4);
  EXPECT_TRUE(std::isnan(stack.CellMean(3, 1)));
}

TEST(GridStack, DaySizeIsTheStepsPerDayAndAtLeastOne) {
  struct Case {
    double step;
    int size;
  };
  // A step longer than a day must still keep the newest grid, so that the
  // mean exists.
  for (const Case& c : {Case{60, 24}, Case{30, 48}, Case{90, 16}, Case{100, 14}, Case{1440, 1}, Case{2880, 1},
                        Case{10080, 1}})
    EXPECT_EQ(GridStack::DaySize(c.step), c.size) << c.step;
}

}  // namespace
