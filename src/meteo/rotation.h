#pragma once
// The rotation that aligns anisotropy and station meshes with the axes: a
// point turned by -alpha about the grid origin (xll, yll).

#include <cmath>

// Kept at this precision: rotated coordinates of earlier runs depend on it.
inline constexpr double kRotationHalfPi = 1.570796326795;

inline void RotateAboutGridOrigin(double& x, double& y, double xll, double yll, double alpha) {
  const double dx = x - xll, dy = y - yll;
  const double d = std::sqrt(dx * dx + dy * dy);
  const double theta = dx == 0.0 ? (dy > 0.0 ? kRotationHalfPi : -kRotationHalfPi) : std::atan2(dy, dx);
  x = xll + d * std::cos(theta - alpha);
  y = yll + d * std::sin(theta - alpha);
}
