// The per-cell kernels of the silting-up step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "surface/siltup_cell.h"

namespace {

using namespace siltup;

// Worked case: sand 0.4, silt 0.4, clay 0.2, no stones, the default
// coefficients, one day after tillage, 60-minute steps, bare soil, no energy
// before. Expected numbers from an independent Python transcription:
//   K = 10**(0.5*(2.1003620619491743*.4 - 1.0969100130080562*.2 + 5.100385157531412*.4))
//   I_inf = 12.2*K**0.52*40**-0.64; C_v = 0.013*40**-1.03*K**0.7
//   V = ((65 - I_inf)*exp(-C_v*KE) + I_inf)*60/60
TEST(SiltingUpCell, BuiltInLawGivesTheWorkedNumbers) {
  const GrainFractions loam{0.4, 0.4, 0.2};
  const double grain = GeometricMeanGrainDiameter(loam);
  EXPECT_NEAR(grain, 21.402201204641212, 1e-12);
  const CapacityLaw law = BuiltInCapacityLaw(65.0, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19, grain, 0.4, 1.0);
  EXPECT_NEAR(law.finalCapacity, 5.6608262664126325, 1e-12);
  EXPECT_NEAR(law.disposition, 0.0024839478350339433, 1e-15);
  EXPECT_EQ(law.initialCapacity, 65.0);

  const struct {
    double rain;  // mm in the 60-minute step
    double energyPerMm, energy, capacity, directRunoff;
  } cases[] = {
      {80.0, 28.33, 2266.4, 5.873850428467455, 74.12614957153255},  // above the 76.2 mm/h cap
      {10.0, 20.62, 206.2, 41.21578550520132, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rain);
    const double e = RainEnergyPerMm(c.rain);
    EXPECT_NEAR(e, c.energyPerMm, 1e-12);
    const double energy = KineticEnergy(1.0, c.rain, e, 0.0, 60.0, 0.0, 0.5, 0.0);
    EXPECT_NEAR(energy, c.energy, 1e-9);
    const double capacity = StepCapacity(law, energy, 60.0);
    EXPECT_NEAR(capacity, c.capacity, 1e-11);
    const WaterSplit split = SplitWater(c.rain, 0.0, capacity, true);
    EXPECT_NEAR(split.directRunoff, c.directRunoff, 1e-11);
    EXPECT_DOUBLE_EQ(split.input + split.directRunoff, c.rain);
  }
}

// The soil's terms are taken once per soil type and step; the law of a
// cell from them is to the bit the law written out in one expression, for
// soils with and without stones or sand and any time since tillage.
TEST(SiltingUpCell, LawFromTheSoilsTermsIsTheLawOfTheCell) {
  const double a = 65.0, b = 12.2, c = 0.52, d = -0.64, e = 0.013, f = -1.03, g = 0.7, h = -0.19;
  const GrainFractions soils[] = {
      {0.4, 0.4, 0.2}, {0.9, 0.05, 0.05}, {0.1, 0.3, 0.3, 0.1, 0.1, 0.05, 0.05}, {0.0, 0.8, 0.2}, {0.33, 0.33, 0.34}};
  for (const GrainFractions& soil : soils) {
    const double grain = GeometricMeanGrainDiameter(soil);
    const SoilLawTerms terms = BuiltInSoilTerms(b, c, d, e, f, g, grain, soil.sand);
    EXPECT_EQ(terms.grainDiameter, grain);
    for (const double days : {0.0, 0.3, 1.0, 17.0, 365.0, -2.0}) {
      SCOPED_TRACE(std::to_string(soil.sand) + " " + std::to_string(days));
      const CapacityLaw law = BuiltInCapacityLaw(a, h, terms, days);
      const double finalCapacity = b * std::pow(grain, c) * std::pow(100.0 * soil.sand, d);
      const double disposition = days > 0.0 ? e * std::pow(100.0 * soil.sand, f) * std::pow(grain, g) *
                                                  std::pow(days, h)
                                            : 0.0;
      // Bit for bit, infinities included (no sand).
      EXPECT_EQ(std::memcmp(&law.finalCapacity, &finalCapacity, sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&law.disposition, &disposition, sizeof(double)), 0);
      EXPECT_EQ(law.initialCapacity, a);
      const CapacityLaw whole = BuiltInCapacityLaw(a, b, c, d, e, f, g, h, grain, soil.sand, days);
      EXPECT_EQ(std::memcmp(&whole, &law, sizeof law), 0);
    }
  }
}

// The USLE relation (Wischmeier & Smith 1978): 0.119 + 0.0873 log10(i)
// MJ/ha/mm, 0.283 above 76 mm/h; in J/m2/mm ten times that.
TEST(SiltingUpCell, RainEnergyFollowsTheUsleRelation) {
  const struct {
    double intensity, expected, tolerance;
  } cases[] = {
      {10.0, 20.62, 1e-12},  {1.0, 11.89, 1e-12}, {76.2, 28.33, 0.0}, {500.0, 28.33, 0.0},
      {76.19, 28.32, 0.01},  // continuous at the cap
      {0.05, 0.0, 0.0},      // exactly 0.05 mm/h is dry
      {0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(RainEnergyPerMm(c.intensity), c.expected, c.tolerance) << c.intensity;
}

TEST(SiltingUpCell, TimeSinceTillage) {
  const std::vector<int> days = {100 - 366, 60, 100};  // tilled on days 60 and 100
  const std::vector<int> none = {-9999};
  const struct {
    int dayOfYear;
    const std::vector<int>* days;
    int count;
    double expected;
  } cases[] = {
      {60, &days, 2, 0.3},  {61, &days, 2, 1.0},  {99, &days, 2, 39.0}, {100, &days, 2, 0.3},
      {101, &days, 2, 1.0}, {365, &days, 2, 265.0},
      {10, &days, 2, 276.0},  // before the first day: since the last one of the year before
      {150, &none, 0, 0.0},   // no tillage
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TimeSinceTillage(c.dayOfYear, c.count, *c.days), c.expected) << c.dayOfYear;
}

TEST(SiltingUpCell, KineticEnergyKeepsItsSumOnlyDuringShortPauses) {
  const struct {
    const char* what;
    double daysSinceTillage, minimumPause, rainPause, expected;
  } cases[] = {
      {"short pause adds to the sum", 1.0, 0.5, 0.25, 100.0 + 10.0 * 20.0},
      {"pause as long as the minimum restarts", 1.0, 0.5, 0.5, 10.0 * 20.0},
      {"minimum of 0 never keeps the sum", 1.0, 0.0, 0.0, 10.0 * 20.0},
      {"untilled soil has none", 0.0, 0.5, 0.0, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(KineticEnergy(c.daysSinceTillage, 10.0, 20.0, 0.0, 60.0, 100.0, c.minimumPause, c.rainPause),
                     c.expected)
        << c.what;
  // Half the soil covered halves the energy of the step.
  EXPECT_DOUBLE_EQ(KineticEnergy(1.0, 10.0, 20.0, 0.5, 30.0, 0.0, 0.0, 0.0), 10.0 * 20.0 * 0.5 * 0.5);
}

TEST(SiltingUpCell, WaterSplit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    double input, storage, capacity;
    bool tilled;
    double directRunoff;
  } cases[] = {
      {"capacity below the water", 8.0, 2.0, 3.0, true, 7.0},
      {"capacity above the water", 8.0, 2.0, 30.0, true, 0.0},
      {"untilled soil takes all", 8.0, 2.0, 3.0, false, 0.0},
      {"zero capacity sends all off", 8.0, 2.0, 0.0, true, 10.0},
      {"a capacity that is not a number takes nothing off", 8.0, 2.0, nan, true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WaterSplit split = SplitWater(c.input, c.storage, c.capacity, c.tilled);
    EXPECT_EQ(split.water, c.input + c.storage);
    EXPECT_EQ(split.directRunoff, c.directRunoff);
    EXPECT_EQ(split.input + split.directRunoff, c.input + c.storage);
  }
}

// A soil without sand makes the built-in law infinite; the resulting NaN
// capacity must leave the water with the soil rather than corrupt it.
TEST(SiltingUpCell, SoilWithoutSandLeavesTheWaterWithTheSoil) {
  const GrainFractions silt{0.0, 0.8, 0.2};
  const double grain = GeometricMeanGrainDiameter(silt);
  for (const double tillage : {0.0, 1.0}) {
    const CapacityLaw law = BuiltInCapacityLaw(65.0, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19, grain, 0.0, tillage);
    EXPECT_TRUE(std::isinf(law.finalCapacity));
    for (const double energy : {0.0, 500.0}) {
      const double capacity = StepCapacity(law, energy, 60.0);
      EXPECT_FALSE(std::isfinite(capacity));
      const WaterSplit split = SplitWater(5.0, 1.0, capacity, true);
      EXPECT_EQ(split.directRunoff, 0.0);
      EXPECT_EQ(split.input, 6.0);
    }
  }
}

}  // namespace
