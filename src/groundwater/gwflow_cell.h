#pragma once
// Per-cell pieces of the groundwater head solver: plain numbers in, plain
// numbers out. Heads, thicknesses and limits in m, conductivities in m/s,
// transmissivities in m2/s, leakage coefficients in 1/s, time in s.

#include <algorithm>
#include <cmath>
#include <vector>

namespace gwcell {

// The table stands this far above the layer top before the layer counts as
// confined (m).
constexpr double kConfinedMargin = 0.01;
// Leakage is driven by at most this head difference (m).
constexpr double kLeakageHeadLimit = 1.0;

// Exchange with the layer below per unit area (m/s, positive upwards), from
// the heads of the layer (upper) and of the one below it (lower) and the
// lower layer's top. A lower table beneath that top draws only what the upper
// layer holds above it.
inline double LeakageRate(double upper, double lower, double lowerTop, double kolmation) {
  double d = lower - upper;
  if (lower <= upper && lower < lowerTop) d = std::min(0.0, lowerTop - upper);
  return std::clamp(d, -kLeakageHeadLimit, kLeakageHeadLimit) * kolmation;
}

// Transmissivity of a cell towards one face: the full thickness when the
// head stands above the top (confined), else the saturated part of the
// (possibly frozen-reduced) thickness. `strict` chooses > over >= for the
// confined test (the x face of the own cell).
inline double CellTransmissivity(double head, double top, double fullThickness, double reducedThickness,
                                 double conductivity, bool strict) {
  const bool confined = strict ? head > top + kConfinedMargin : head >= top + kConfinedMargin;
  return (confined ? fullThickness : head - top + reducedThickness) * conductivity;
}

// Harmonic mean of two face transmissivities; 0 when both are 0.
inline double HarmonicMean(double a, double b) { return a + b > 0.0 ? 2.0 * a * b / (a + b) : 0.0; }

// Solves the tridiagonal system lower/diagonal/upper x = rhs of n unknowns
// (lower[0] and upper[n-1] are not used) by forward elimination and back
// substitution. Returns false, leaving x untouched, at a zero pivot.
inline bool SolveTridiagonal(int n, const double* lower, const double* diagonal, const double* upper,
                             const double* rhs, double* scratchUpper, double* scratchRhs, double* x) {
  if (n < 1) return true;
  double pivot = diagonal[0];
  if (pivot == 0.0) return false;
  scratchUpper[0] = upper[0] / pivot;
  scratchRhs[0] = rhs[0] / pivot;
  for (int k = 1; k < n; ++k) {
    pivot = diagonal[k] - lower[k] * scratchUpper[k - 1];
    if (pivot == 0.0 || !std::isfinite(pivot)) return false;
    scratchUpper[k] = k + 1 < n ? upper[k] / pivot : 0.0;
    scratchRhs[k] = (rhs[k] - lower[k] * scratchRhs[k - 1]) / pivot;
  }
  x[n - 1] = scratchRhs[n - 1];
  for (int k = n - 2; k >= 0; --k) x[k] = scratchRhs[k] - scratchUpper[k] * x[k + 1];
  return true;
}

}  // namespace gwcell
