#pragma once

#include <cstdint>

// Casting a double outside the int range (nan and infinities included) to
// int is undefined; inputs that may hold such values go through these.

// Whether x truncated towards zero fits a 32-bit int; false for nan.
constexpr bool TruncatesToInt32(double x) { return x > -2147483649.0 && x < 2147483648.0; }

// x truncated towards zero and held to the int range; nan gives 0.
constexpr std::int32_t ClampedToInt32(double x) {
  if (TruncatesToInt32(x)) return static_cast<std::int32_t>(x);
  if (x > 0.0) return INT32_MAX;
  if (x < 0.0) return INT32_MIN;
  return 0;
}
