/*
 * Turns the van Genuchten-Mualem parameters of a soil type into lookup tables and computes
 * freezing state and heat capacity per layer. AllocateTables sizes the rows and fills the suction
 * ladder, so the per-layer parameters must be set before it runs. BuildRetentionTables fills the
 * freezing rows one layer at a time and needs them sized; until then they hold zeros.
 * FreezingState reads those rows through FreezingPointShift, while LayerHeatCapacities works from
 * the parameters and a liquid share handed in by the caller.
 */
#include "tables/soilrecord.h"

#include <cmath>

namespace {

// Suctions (m of water) of the ladder entries 1..30; 3.45 is the soil model's
// field capacity, 150 the dry end.
constexpr std::array<double, kSoilLadderSize + 1> kLadderSuctions = {
    0,    0,    0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
    0.07, 0.1,  0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
    3.45, 6.9,  20,     35,    50,    75,    100,   125,  150};

// Van Genuchten relative saturation at suction psi.
double RelativeSaturation(double psi, double alpha, double n, double m) {
  // Falls from 1 at zero suction towards 0: with alpha 1, n 2 and m 0.5, a suction of 1 m gives (1
  // / 2)^0.5 = 0.707.
  return std::pow(1.0 / (1.0 + std::pow(alpha * psi, n)), m);
}

}  // namespace

void SoilRecord::AllocateTables() {
  ladderSizeA = kSoilLadderSize;
  ladderSizeB = kSoilLadderSize;
  const std::size_t rows = static_cast<std::size_t>(layers) + 1;
  thetaTableA.assign(rows, SoilLadderRow{});
  krTable.assign(rows, SoilLadderRow{});
  thetaTableB.assign(rows, SoilLadderRow{});
  suctionLadder.assign(rows, SoilLadderRow{});
  monotoneLadder.assign(rows, 0);
  const std::vector<double> freezeRow(static_cast<std::size_t>(freezeTableSize) + 1, 0.0);
  liquidTable.assign(rows, freezeRow);
  liquidSlopeTable.assign(rows, freezeRow);
  freezeShiftTable.assign(rows, freezeRow);
  for (int layer = 0; layer <= layers; ++layer) BuildLadderTables(layer);
}

void SoilRecord::BuildLadderTables(int layer) {
  const double thetaS = theta_sat[layer];
  const double thetaR = theta_res[layer];
  const double n = Par_n[layer];
  const double m = Par_m[layer];
  const double a = alpha[layer];
  const double tau = Par_tau[layer];
  SoilLadderRow& thetaA = thetaTableA[layer];
  SoilLadderRow& thetaB = thetaTableB[layer];
  SoilLadderRow& kr = krTable[layer];
  // Entry 0 repeats saturation so that WaterContentAtSuction can answer suctions of 0 or below
  // from it. The last entry is theta_res itself, not the curve's value at the driest suction, so
  // the ladder ends exactly at the residual content.
  thetaB[0] = thetaS;
  thetaA[0] = thetaS;
  thetaA[1] = thetaS;
  thetaA[kSoilLadderSize] = thetaR;
  thetaB[kSoilLadderSize] = thetaR;
  suctionLadder[layer] = kLadderSuctions;
  for (int k = 1; k < kSoilLadderSize; ++k) {
    const double s = RelativeSaturation(kLadderSuctions[k], a, n, m);
    const double theta = thetaR + (thetaS - thetaR) * s;
    thetaA[k] = theta;
    thetaB[k] = theta;
    // Mualem (1976) with the van Genuchten (1980) closed form.
    const double inner = 1.0 - std::pow(1.0 - std::pow(s, 1.0 / m), m);
    kr[k] = inner * inner * std::pow(s, tau);
  }
  kr[kSoilLadderSize] = 0;
  // Walking from a kept bracket finds the binary search's bracket only on
  // monotone rows (rows of odd parameters or NaN are not).
  bool monotone = true;
  // A comparison with NaN is false, so a single NaN content clears the flag and Locate falls back
  // to the full search. Entry 0 is left out because brackets start at 1.
  for (int k = 1; k < kSoilLadderSize; ++k) {
    monotone = monotone && thetaA[k] >= thetaA[k + 1] && thetaB[k] >= thetaB[k + 1] &&
               suctionLadder[layer][k] <= suctionLadder[layer][k + 1];
  }
  monotoneLadder[layer] = monotone ? 1 : 0;
}

void SoilRecord::BuildRetentionTables(int layer, double x) {
  const int size = freezeTableSize;
  // With -10 degC over 1000 entries the step is -0.01 degC, and entry 150 stands for -1.5 degC.
  const double step = freezeTmin / size;  // degC per entry, negative
  const double n = Par_n[layer];
  const double m = Par_m[layer];
  const double a = alpha[layer];
  std::vector<double>& liquid = liquidTable[layer];
  std::vector<double>& slope = liquidSlopeTable[layer];
  std::vector<double>& shift = freezeShiftTable[layer];
  liquid[0] = 1;
  slope[0] = 0;
  double slopeMax = 0;
  double tempAtMax = step;
  for (int i = 1; i <= size; ++i) {
    const double u = a * std::fabs(i * step * x);
    const double un = std::pow(u, n);
    liquid[i] = std::pow(1.0 / (1.0 + un), m);
    // Derivative of the liquid share over temperature; u grows as the temperature falls, so the
    // slope is positive for a positive x.
    slope[i] = n * m * a * x * std::pow(u, n - 1) * std::pow(1.0 + un, -m - 1);
    if (i == 1 || slope[i] > slopeMax) {
      slopeMax = slope[i];
      tempAtMax = i * step;
    }
  }
  for (int i = 0; i <= size; ++i) {
    const double threshold = (static_cast<double>(i) / size) * slopeMax;
    double f;
    // The end entry itself reaching the threshold counts as the end: there is
    // no entry beyond it to interpolate with.
    if (slope[size] >= threshold) {
      f = size * step;
    } else {
      // Searching from the cold end finds the coldest crossing of the threshold, between entries j
      // and j + 1. With slopes 0.4 and 0.2 at entries 100 and 101 and a threshold of 0.3, w is 0.5
      // and f is -1.005 degC.
      int j = size - 1;
      while (j >= 1 && slope[j] < threshold) --j;
      if (j < 1) j = 0;
      const double w = (threshold - slope[j + 1]) / (slope[j] - slope[j + 1]);
      f = w * j * step + (1 - w) * (j + 1) * step;
    }
    // Constants kept exactly as the model has always used them.
    if (f >= tempAtMax) {
      shift[i] = 0;
    } else if (f < 1.2999999999999998 * tempAtMax) {
      shift[i] = f - 1.15 * tempAtMax;
    } else {
      // This works out as half the distance from tempAtMax and joins both neighbours: for
      // tempAtMax = -1, f = -1.2 gives -0.1, and at f = -1.3 this branch and the one above both
      // give -0.15.
      shift[i] = f - tempAtMax * ((f - tempAtMax) * 0.1499999999999999 /
                                      (tempAtMax * 0.2999999999999998) + 1);
    }
  }
}

double SoilRecord::FreezingPointShift(int layer, double relativeWaterContent) const {
  const std::vector<double>& shift = freezeShiftTable[layer];
  const int size = freezeTableSize;
  const double v = size * relativeWaterContent;
  // Converting NaN or an out-of-range double to int is undefined, so these cases return before the
  // cast.
  if (std::isnan(v)) return v;
  // Truncation toward zero: k < 0 exactly when v <= -1.
  if (v <= -1) return std::fabs(shift[0]);
  if (v >= size) return std::fabs(shift[size]);
  const int k = static_cast<int>(v);
  // For v = 250.5 the result is the mean of entries 250 and 251. Between -1 and 0, k is 0 and g
  // negative, which extrapolates from the first pair.
  const double g = v - k;
  return std::fabs((1 - g) * shift[k] + g * shift[k + 1]);
}

void SoilRecord::FreezingState(int offset, double* liquidOut, double* slopeOut,
                               const double* temperatures, const double* waterContents,
                               double /*x*/, const double* low, const double* high) const {
  if (temperatures == nullptr) return;
  const int size = freezeTableSize;
  for (int i = 1; i <= layers; ++i) {
    const int j = i + offset;
    const double t = temperatures[j];
    if (t > 0) {
      liquidOut[j] = 1;
      slopeOut[j] = 0;
      continue;
    }
    if (t <= freezeTmin) {
      liquidOut[j] = 0;
      slopeOut[j] = 0;
      continue;
    }
    // low and high belong to the layer and take i, whereas the caller's state arrays take j.
    const double r = (waterContents[j] - low[i]) / (high[i] - low[i]);
    const double shifted = t + FreezingPointShift(i, r);
    if (shifted >= 0) {
      liquidOut[j] = 1;
      slopeOut[j] = 0;
      continue;
    }
    // Both factors are negative, so v counts upwards from 0 degC: t = -2 with a shift of 0.5 looks
    // up -1.5 degC, and 1000 * -1.5 / -10 = 150.
    const double v = size * shifted / freezeTmin;
    if (std::isnan(v)) {
      liquidOut[j] = v;
      slopeOut[j] = v;
      continue;
    }
    // 0 < v < size whenever freezeTmin < 0; the end pairs keep odd inputs in range.
    const double whole = std::trunc(v);
    const double g = v - whole;
    int first;
    if (whole < 0) {
      first = 0;
    } else if (whole >= size) {
      first = size - 1;
    } else {
      first = static_cast<int>(whole);
    }
    const std::vector<double>& liquid = liquidTable[i];
    const std::vector<double>& slope = liquidSlopeTable[i];
    liquidOut[j] = (1 - g) * liquid[first] + g * liquid[first + 1];
    slopeOut[j] = (1 - g) * slope[first] + g * slope[first + 1];
  }
}

void SoilRecord::LayerHeatCapacities(int offset, const double* temperatures,
                                     double* capacitiesOut, const double* liquidFactors,
                                     const double* extraTerms, double factor, double cWater,
                                     double cIce0, double cIce20,
                                     const double* waterContents) const {
  for (int i = 1; i <= layers; ++i) {
    const int j = i + offset;
    const double t = temperatures[j];
    double ice;
    if (t < -20) {
      ice = cIce20;
    } else if (t < 0) {
      // T/20 first, so that -20 degC gives cIce20 exactly.
      const double share = t / 20;
      // share is negative here: -5 degC gives -0.25, hence 0.75 * cIce0 + 0.25 * cIce20.
      ice = cIce0 * (1 + share) - cIce20 * share;
    } else {
      ice = cIce0;
    }
    const double liquid = liquidFactors[j];
    capacitiesOut[j] = DryDensity[i] * DryHeatCapacity[i] +
                       factor * waterContents[j] * (liquid * cWater + (1 - liquid) * ice) +
                       extraTerms[j];
  }
}
