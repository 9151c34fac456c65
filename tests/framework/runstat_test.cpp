/*
 * Checks the running statistics of a model object against hand-computed results. Accumulate builds
 * a fresh object per case, resets it with a threshold, adds the values under one common weight and
 * reads six results back. The table test runs through that helper, while the reset test drives a
 * single object through two rounds, so leftovers of the first would show in the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model_object_probe.h"

namespace {

struct Statistics {
  double count, minimum, maximum, sum, mean, deviation;
};

// With the default threshold of -9999 a value counts only above -9998, so -9998 itself is left out
// and -9997.5 is taken.
Statistics Accumulate(const std::vector<double>& values, double weight, double threshold = -9999.0) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, ModelObjectSettings{});
  object.ResetStatistics(threshold);
  for (double v : values) object.AddToStatistics(v, weight);
  Statistics s{};
  object.GetStatistics(s.count, s.minimum, s.maximum, s.sum, s.mean, s.deviation);
  return s;
}

TEST(RunningStatistics, CountsValuesAboveTheThresholdPlusOne) {
  // Sample standard deviation (n - 1) of 1, 2, 3 is 1.
  const struct {
    std::vector<double> values;
    double weight;
    // The weighted deviation divides by the summed weights minus 1: 5, 4, 6 at 0.9 give 0.9 * (0 +
    // 1 + 1) = 1.8 over 2.7 - 1 = 1.7. A count of 2 or less yields -9999.
    Statistics expected;
  } cases[] = {
      {{1, 2, 3, -9999}, 1.0, {3, 1, 3, 6, 2, 1}},
      {{3, 1, 2}, 1.0, {3, 1, 3, 6, 2, 1}},
      {{1, 2}, 1.0, {2, 1, 2, 3, 1.5, -9999}},  // too few for a deviation
      {{}, 1.0, {0, 0, 0, 0, -9999, -9999}},
      {{-9998, -9999, -10000}, 1.0, {0, 0, 0, 0, -9999, -9999}},  // at most threshold + 1
      {{-9997.5}, 1.0, {1, -9997.5, -9997.5, -9997.5, -9997.5, -9999}},
      // Weights other than 1: extremes still come from every valid value.
      {{1, 2, 3, -9999}, 0.5, {1.5, 1, 3, 3, 2, -9999}},
      {{5, 4, 6}, 0.9, {2.7, 4, 6, 13.5, 5, std::sqrt(1.8 / 1.7)}},
      {{2, 7}, 0.0, {0, 0, 0, 0, -9999, -9999}},  // weightless values set no extremes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values) + " weight " + std::to_string(c.weight));
    const Statistics s = Accumulate(c.values, c.weight);
    EXPECT_DOUBLE_EQ(s.count, c.expected.count);
    EXPECT_DOUBLE_EQ(s.minimum, c.expected.minimum);
    EXPECT_DOUBLE_EQ(s.maximum, c.expected.maximum);
    EXPECT_DOUBLE_EQ(s.sum, c.expected.sum);
    EXPECT_DOUBLE_EQ(s.mean, c.expected.mean);
    EXPECT_NEAR(s.deviation, c.expected.deviation, 1e-12);
  }
}

TEST(RunningStatistics, ResetForgetsTheExtremesOfTheLastGrid) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, ModelObjectSettings{});
  object.ResetStatistics(-9999.0);
  // -50 and 80 enclose the later 5, so an extreme surviving the reset would replace it in the
  // result.
  object.AddToStatistics(-50.0, 1.0);
  object.AddToStatistics(80.0, 1.0);
  object.ResetStatistics(0.0);
  object.AddToStatistics(5.0, 1.0);
  object.AddToStatistics(1.0, 1.0);  // at the threshold + 1: not counted
  Statistics s{};
  object.GetStatistics(s.count, s.minimum, s.maximum, s.sum, s.mean, s.deviation);
  EXPECT_EQ(s.count, 1.0);
  EXPECT_EQ(s.minimum, 5.0);
  EXPECT_EQ(s.maximum, 5.0);
}

}  // namespace
