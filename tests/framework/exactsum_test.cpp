// Exact sums: the total is the exact sum of the addends rounded once, so any
// order and any grouping of the additions gives the same bytes.

#include "framework/exactsum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

bool SameBytes(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double SumOf(const std::vector<double>& values) {
  ExactSum sum;
  for (const double v : values) sum += v;
  return sum.Value();
}

// Addends k * 2^e with |k| < 2^40 and e in [-60, 10]: their exact sum is an
// integer times 2^-60 that fits 128 bits, and its conversion to double rounds
// once, to nearest, ties to even: the outside oracle.
TEST(ExactSum, IsTheExactSumRoundedOnceInAnyOrderAndGrouping) {
  std::mt19937_64 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> values;
    __int128 exact = 0;
    const int count = 1 + static_cast<int>(random() % 300);
    for (int i = 0; i < count; ++i) {
      const auto k = static_cast<std::int64_t>(random() % (std::uint64_t{1} << 40)) * (random() % 2 ? 1 : -1);
      const int e = static_cast<int>(random() % 71) - 60;
      values.push_back(std::ldexp(static_cast<double>(k), e));
      exact += static_cast<__int128>(k) << (e + 60);
    }
    const double expected = std::ldexp(static_cast<double>(exact), -60);
    ASSERT_TRUE(SameBytes(SumOf(values), expected)) << "trial " << trial;
    // Shuffled and cut into groups summed apart, as threads and processes do.
    std::shuffle(values.begin(), values.end(), random);
    ExactSum total;
    for (std::size_t first = 0; first < values.size();) {
      const std::size_t last = std::min(values.size(), first + 1 + random() % 17);
      ExactSum group;
      for (std::size_t i = first; i < last; ++i) group += values[i];
      total += group;
      first = last;
    }
    ASSERT_TRUE(SameBytes(total.Value(), expected)) << "trial " << trial;
  }
}

TEST(ExactSum, RoundsCancelsAndKeepsWhatLiesOutsideItsRange) {
  const double big = std::ldexp(1.0, 53);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> values;
    double expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0.0},
      {"cancelled large values leave the small ones", {1e16, 1.0, -1e16, 1.0}, 2.0},
      {"a tie rounds to even", {big, 1.0}, big},
      {"a bit far below breaks the tie", {big, 1.0, std::ldexp(1.0, -150)}, big + 2.0},
      {"negative totals round alike", {-big, -1.0, -std::ldexp(1.0, -150)}, -big - 2.0},
      {"the least and greatest bits held", {std::ldexp(1.0, -192), std::ldexp(1.0, 159)},
       std::ldexp(1.0, 159)},
      {"the least bit alone", {std::ldexp(3.0, -192), -std::ldexp(1.0, -192)}, std::ldexp(1.0, -191)},
      {"bits below the range are dropped", {1e-60, 1e-60}, 0.0},
      {"large values beside the digits", {1e60, 1.0, -1e60}, 1.0},
      {"infinity", {1.0, inf}, inf},
      {"opposite infinities", {inf, 2.0, -inf}, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double sum = SumOf(c.values);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(sum));
    else
      EXPECT_TRUE(SameBytes(sum, c.expected)) << sum << " instead of " << c.expected;
  }
}

// Long runs of additions carry their digits over before a word overflows.
TEST(ExactSum, ManyLargeAdditionsStayExact) {
  const double near = std::ldexp(1.0, 159) - std::ldexp(1.0, 106);  // 53 bits set
  ExactSum sum, part;
  for (int i = 0; i < 1000; ++i) part += near;
  for (int i = 0; i < 4096; ++i) sum += part;
  sum -= 1.0;
  EXPECT_TRUE(SameBytes(sum.Value(), near * 4096.0 * 1000.0));
  for (int i = 0; i < 4096 * 1000; ++i) sum.Add(-near);
  EXPECT_TRUE(SameBytes(sum.Value(), -1.0));
}

}  // namespace
