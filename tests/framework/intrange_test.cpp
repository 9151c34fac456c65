#include "framework/intrange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The edges of the range: a value whose integer part is INT32_MAX or
// INT32_MIN still fits; one more does not; nan and infinities never fit.
TEST(IntRange, TruncationFitsAndClampsAtTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    bool fits;
    std::int32_t clamped;
  } cases[] = {
      {3.7, true, 3},
      {-3.7, true, -3},
      {-0.5, true, 0},
      {2147483647.9, true, INT32_MAX},
      {2147483648.0, false, INT32_MAX},
      {-2147483648.9, true, INT32_MIN},
      {-2147483649.0, false, INT32_MIN},
      {1e300, false, INT32_MAX},
      {-inf, false, INT32_MIN},
      {inf, false, INT32_MAX},
      {std::nan(""), false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncatesToInt32(c.x), c.fits) << c.x;
    EXPECT_EQ(ClampedToInt32(c.x), c.clamped) << c.x;
  }
}

}  // namespace
