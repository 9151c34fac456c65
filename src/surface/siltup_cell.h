#pragma once
// Per-cell kernels of the silting-up step: numbers in, numbers out.

#include <cmath>
#include <span>

namespace siltup {

struct GrainFractions {
  double sand = 0.0, silt = 0.0, clay = 0.0;
  double stones1 = 0.0, stones2 = 0.0, stones3 = 0.0, stones4 = 0.0;
};

// Geometric mean grain diameter (mm-based class means). The silt and sand
// constants do not follow the pattern of the others; they are kept as
// calibrated.
inline double GeometricMeanGrainDiameter(const GrainFractions& f) {
  return std::pow(10.0, 0.5 * (2.1003620619491743 * f.silt - 1.0969100130080562 * f.clay +
                               5.100385157531412 * f.sand + 7.100370545117563 * f.stones1 +
                               8.100370545117563 * f.stones2 + 9.100370545117563 * f.stones3 +
                               10.100370545117563 * f.stones4));
}

// Days since the last tillage; days[0..count] with days[0] = days[count] - 366.
// 0 without tillage; a tillage day itself counts as 0.3 days.
inline double TimeSinceTillage(int dayOfYear, int count, std::span<const int> days) {
  if (count < 1 || days.empty() || days[0] < -9997) return 0.0;
  const int last = days[static_cast<std::size_t>(count)];
  if (dayOfYear >= last) {
    const int t = dayOfYear - last;
    return t == 0 ? 0.3 : t;
  }
  for (int j = 1; j <= count; ++j)
    if (dayOfYear < days[static_cast<std::size_t>(j)]) {
      const int t = dayOfYear - days[static_cast<std::size_t>(j) - 1];
      return t <= 0 ? 0.3 : t;
    }
  return 0.0;
}

// Rain at or below this intensity (mm/h) is no rain.
constexpr double kDryIntensity = 0.05;

// Kinetic energy of the rain per mm (J m-2 mm-1) at intensity mm/h; the
// USLE relation, constant above 76.2 mm/h.
inline double RainEnergyPerMm(double intensity) {
  if (intensity >= 76.2) return 28.33;
  if (intensity > kDryIntensity) return 11.89 + 8.73 * std::log10(intensity);
  return 0.0;
}

// The built-in law: final capacity I_inf (mm/h), initial capacity I_0 (mm/h)
// and disposition C_v (per unit of energy).
struct CapacityLaw {
  double finalCapacity = 0.0;
  double initialCapacity = 0.0;
  double disposition = 0.0;
};
// What the built-in law takes of the soil alone, the same for every cell
// of a soil type: the grain diameter, I_inf and the soil's factor of C_v.
struct SoilLawTerms {
  double grainDiameter = 0.0;
  double finalCapacity = 0.0;
  double soilDisposition = 0.0;
};
inline SoilLawTerms BuiltInSoilTerms(double b, double c, double d, double e, double f, double g,
                                     double grainDiameter, double sand) {
  SoilLawTerms terms;
  terms.grainDiameter = grainDiameter;
  terms.finalCapacity = b * std::pow(grainDiameter, c) * std::pow(100.0 * sand, d);
  terms.soilDisposition = e * std::pow(100.0 * sand, f) * std::pow(grainDiameter, g);
  return terms;
}
inline CapacityLaw BuiltInCapacityLaw(double a, double h, const SoilLawTerms& soil, double daysSinceTillage) {
  CapacityLaw law;
  law.finalCapacity = soil.finalCapacity;
  law.initialCapacity = a;
  law.disposition = daysSinceTillage > 0.0 ? soil.soilDisposition * std::pow(daysSinceTillage, h) : 0.0;
  return law;
}
inline CapacityLaw BuiltInCapacityLaw(double a, double b, double c, double d, double e, double f, double g,
                                      double h, double grainDiameter, double sand, double daysSinceTillage) {
  return BuiltInCapacityLaw(a, h, BuiltInSoilTerms(b, c, d, e, f, g, grainDiameter, sand), daysSinceTillage);
}

// Energy on the bare soil since sealing began; the previous sum is kept
// while the dry spell is shorter than the subbasin's minimum pause.
inline double KineticEnergy(double daysSinceTillage, double intensity, double energyPerMm, double cover,
                            double stepMinutes, double previous, double minimumPause, double rainPause) {
  if (!(daysSinceTillage > 0.0)) return 0.0;
  const double step = intensity * energyPerMm * (1.0 - cover) * stepMinutes / 60.0;
  return minimumPause > rainPause ? step + previous : step;
}

// Infiltration capacity of the step, mm.
inline double StepCapacity(const CapacityLaw& law, double energy, double stepMinutes) {
  return ((law.initialCapacity - law.finalCapacity) * std::exp(-law.disposition * energy) + law.finalCapacity) *
         stepMinutes / 60.0;
}

struct WaterSplit {
  double water = 0.0;        // W_t, mm
  double directRunoff = 0.0;  // QDSU, mm
  double input = 0.0;        // what the soil receives, mm
};
// A capacity that is not a number takes nothing off: the comparison is
// written so that NaN selects the water.
inline WaterSplit SplitWater(double input, double surfaceStorage, double capacity, bool tilled) {
  WaterSplit split;
  split.water = input + surfaceStorage;
  const double infiltrating = capacity < split.water ? capacity : split.water;
  split.directRunoff = tilled ? split.water - infiltrating : 0.0;
  split.input = split.water - split.directRunoff;
  return split;
}

}  // namespace siltup
