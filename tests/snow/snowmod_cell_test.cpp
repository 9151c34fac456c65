// The snow model's per-cell physics on plain numbers, against values from
// outside the code: published fits, the standard atmosphere, and numbers
// worked by hand or by an independent computation (named per case).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "snow/snowmod_cell.h"

namespace {

using namespace snowcell;

// Root of f on [a, b] (f(a) < 0 < f(b)) by plain bisection.
double Bisect(const std::function<double(double)>& f, double a, double b) {
  for (int i = 0; i < 200; ++i) {
    const double m = (a + b) / 2.0;
    (f(m) > 0.0 ? b : a) = m;
  }
  return (a + b) / 2.0;
}

TEST(SnowCell, SnowShareFollowsTheTransitionZone) {
  const struct {
    double t, t0r, halfRange;
    bool lake;
    double share;
  } cases[] = {
      // T0R 1, transzone 1: (1 + 1 - T) / 2, by hand.
      {0.0, 1.0, 1.0, false, 1.0},
      {1.5, 1.0, 1.0, false, 0.25},
      {2.0, 1.0, 1.0, false, 0.0},
      {-30.0, 1.0, 1.0, false, 1.0},
      // No transition zone: a step at T0R, no division by zero.
      {1.0, 1.0, 0.0, false, 1.0},
      {1.0 + 1e-9, 1.0, 0.0, false, 0.0},
      // On a lake everything falls as rain.
      {-10.0, 1.0, 1.0, true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const double share = SnowShare(c.t, c.t0r, c.halfRange, c.lake);
    EXPECT_TRUE(std::isfinite(share));
    EXPECT_DOUBLE_EQ(share, c.share);
  }
}

TEST(SnowCell, TemperatureIndexMeltOfEveryMethod) {
  // T 5, T0 0, DDF 3, DDFW0 2, DDFW1 0.5, u 4, RMF 2, one step a day unless
  // given. Hand-worked: DDF * 5 = 15; (2 + 0.5 * 4) * 5 = 20; RMF * 5 = 10.
  // Rain on snow: 0.6 T + c T + (e_a - 6.11) c / 0.662 + 0.006 P T with c = 4,
  // P 10 and e_a = 6.1078 exp(21.874 * 5 / 270.5) = 9.15126 hPa (Murray 1967,
  // python3 -c "import math; print(6.1078*math.exp(21.874*5/270.5))"):
  // 3 + 20 + 18.3762 + 0.3 = 41.6762.
  const double rainOnSnow = 41.6762;
  TemperatureIndexInput base;
  base.airTemperature = 5.0;
  base.meltThreshold = 0.0;
  base.stepsPerDay = 1.0;
  base.ddf = 3.0;
  base.ddfw0 = 2.0;
  base.ddfw1 = 0.5;
  base.wind = 4.0;
  base.rmf = 2.0;
  base.precipitation = 0.0;
  base.vapourPressure = TetensVapourPressureIce(5.0);
  const struct {
    const char* name;
    std::function<void(TemperatureIndexInput&)> change;
    double melt;
  } cases[] = {
      {"method 1, one step a day", [](TemperatureIndexInput& in) { in.method = 1; }, 15.0},
      {"method 1, hourly", [](TemperatureIndexInput& in) { in.method = 1; in.stepsPerDay = 24.0; }, 0.625},
      {"method 8", [](TemperatureIndexInput& in) { in.method = 8; }, 15.0},
      {"method 9", [](TemperatureIndexInput& in) { in.method = 9; }, 15.0},
      {"method 10", [](TemperatureIndexInput& in) { in.method = 10; }, 15.0},
      {"method 2", [](TemperatureIndexInput& in) { in.method = 2; }, 20.0},
      {"method 12", [](TemperatureIndexInput& in) { in.method = 12; }, 20.0},
      {"method 13", [](TemperatureIndexInput& in) { in.method = 13; }, 20.0},
      {"method 14", [](TemperatureIndexInput& in) { in.method = 14; }, 20.0},
      {"method 3, rain on snow", [](TemperatureIndexInput& in) { in.method = 3; in.precipitation = 10.0; }, rainOnSnow},
      // The rain formula takes T, not T - T0.
      {"method 3, rain on snow, T0 1",
       [](TemperatureIndexInput& in) { in.method = 3; in.precipitation = 10.0; in.meltThreshold = 1.0; }, rainOnSnow},
      // P = 2.4 / n_d exactly is still dry: RMF (T - T0) / n_d.
      {"method 3, P at the limit", [](TemperatureIndexInput& in) { in.method = 3; in.precipitation = 2.4; }, 10.0},
      {"method 3, hourly at the limit",
       [](TemperatureIndexInput& in) { in.method = 3; in.stepsPerDay = 24.0; in.precipitation = 2.4 / in.stepsPerDay; }, 10.0 / 24.0},
      // Exposure correction 0.5: (0.5 + 1) / 2 * 10.
      {"method 3, exposure",
       [](TemperatureIndexInput& in) {
         in.method = 3;
         in.hasRadiationCorrection = true;
         in.radiationCorrection = 0.5;
       },
       7.5},
      // Method 4 takes the vapour pressure it is given: (8 - 6.11) * 4 / 0.662 = 11.4199.
      {"method 4, rain on snow",
       [](TemperatureIndexInput& in) { in.method = 4; in.precipitation = 10.0; in.vapourPressure = 8.0; },
       3.0 + 20.0 + 11.41994 + 0.3},
      {"method 0", [](TemperatureIndexInput& in) { in.method = 0; }, 0.0},
      {"method 15", [](TemperatureIndexInput& in) { in.method = 15; }, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemperatureIndexInput in = base;
    c.change(in);
    EXPECT_NEAR(TemperatureIndexMelt(in), c.melt, 1e-4);
  }
}

TEST(SnowCell, RefreezingTakesAtMostTheLiquidWater) {
  const struct {
    double amount, solid, liquid, solidAfter, liquidAfter;
  } cases[] = {{2.0, 10.0, 1.0, 11.0, 0.0}, {2.0, 10.0, 5.0, 12.0, 3.0}, {2.0, 10.0, 2.0, 12.0, 0.0}};
  for (const auto& c : cases) {
    double solid = c.solid, liquid = c.liquid;
    EXPECT_EQ(RefreezeLiquid(c.amount, solid, liquid), c.amount);
    EXPECT_DOUBLE_EQ(solid, c.solidAfter);
    EXPECT_DOUBLE_EQ(liquid, c.liquidAfter);
  }
}

TEST(SnowCell, HelperValuesMatchPublishedFormulas) {
  // ICAO standard atmosphere: 1013.25 (1 - 0.0065 * 2000 / 288.15)^5.255.
  EXPECT_NEAR(AirPressure(2000.0), 794.98, 0.01);
  EXPECT_NEAR(AirPressure(0.0), 1013.25, 1e-9);
  // Magnus over water at 0 deg C.
  EXPECT_NEAR(SaturationVapourPressureWater(0.0), 6.1078, 1e-12);
  // Over ice at -10 deg C: Alduchov and Eskridge (1996),
  // 6.1121 exp(22.587 t / (t + 273.86)) = 2.5967 hPa.
  EXPECT_NEAR(SaturationVapourPressureIce(-10.0), 2.5967, 0.005);
  // Murray (1967), Tetens over ice: 6.1078 exp(21.874 t / (t + 265.5)).
  EXPECT_NEAR(TetensVapourPressureIce(-10.0), 2.5946, 0.0005);
  EXPECT_NEAR(TetensVapourPressureIce(5.0), 9.1513, 0.0005);
  // Day 83 and day 1 of mean 2, amplitude 1: 2 + sin(3 * 2 pi / 365) and
  // 2 + sin(-79 * 2 pi / 365), by hand.
  EXPECT_EQ(ApproximateDayOfYear(21, 3, 31), 83);
  EXPECT_EQ(ApproximateDayOfYear(1, 1, 31), 1);
  EXPECT_NEAR(SeasonalSineValue(2.0, 1.0, 0.017214206, -80.0, 83), 2.05162, 1e-5);
  EXPECT_NEAR(SeasonalSineValue(2.0, 1.0, 0.017214206, -80.0, 1), 1.02215, 1e-5);
}

TEST(SnowCell, SurfaceEnergyTermsMatchAHandComputation) {
  // Outgoing long wave alone: sigma * 273.16^4 = 315.683 W/m2 (Stefan-Boltzmann).
  EnergyBalanceInput dark;
  dark.lwinCorr = 0.0;
  dark.timeStep = 60.0;
  const EnergyTerms black = SurfaceEnergyBalance(dark, 6.1071, kMeltingPoint, 6.1071);
  EXPECT_NEAR(black.netRadiation, -315.683, 1e-3);
  EXPECT_NEAR(black.residual, -314.683, 1e-3);

  // T -5, h 0.8, P 2 (all snow), c 0.5, R 100 Wh/m2 per hour, albedo 0.7,
  // u 3, Ts 265 K: Brunt emissivity with the Bolz cloud factor (k 0.24 while
  // it snows), worked in python3 from the published formulas: Rn -32.1905,
  // H 28.2343, LE 2.44717, Q_P -5.83333, Q -6.34239.
  EnergyBalanceInput in;
  in.airTemperature = -5.0;
  in.timeStep = 60.0;
  in.precipitation = 2.0;
  in.snowfall = 2.0;
  in.humidity = 0.8;
  in.wind = 3.0;
  in.radiation = 100.0;
  in.cloudiness = 0.5;
  in.albedo = 0.7;
  const double e = AirVapourPressure(in.airTemperature, in.humidity);
  const EnergyTerms terms = SurfaceEnergyBalance(in, e, 265.0, SaturationVapourPressureIce(265.0 - kMeltingPoint));
  EXPECT_NEAR(terms.netRadiation, -32.1905, 1e-3);
  EXPECT_NEAR(terms.sensible, 28.2343, 1e-3);
  EXPECT_NEAR(terms.latent, 2.44717, 1e-4);
  EXPECT_NEAR(terms.precipitationHeat, -5.83333, 1e-4);
  EXPECT_NEAR(terms.residual, -6.34239, 1e-3);
}

TEST(SnowCell, WetBulbLandsNearThePsychrometerRoot) {
  // T 5 deg C, h 0.9, 500 m: the psychrometer equation
  // 6.1115 exp(22.46 Tw / (Tw + 272.62)) - 0.00066 p (T - Tw)(1 + 0.00115 Tw) = e
  // solved by bisection here gives 4.025 deg C; the halving steps stop at 4.013.
  const double t = 5.0, p = AirPressure(500.0);
  const double e = 0.9 * SaturationVapourPressureWater(t);
  const double root = Bisect(
      [&](double tw) {
        return 6.1115 * std::exp(22.46 * tw / (tw + 272.62)) - 0.00066 * p * (t - tw) * (1.0 + 0.00115 * tw) - e;
      },
      -60.0, t);
  EXPECT_NEAR(root, 4.025, 0.001);
  const WetBulb wetBulb = WetBulbTemperature(t, e, p);
  EXPECT_NEAR(wetBulb.temperature, root, 0.05);
  EXPECT_NEAR(wetBulb.temperature, 4.013, 0.001);
  EXPECT_EQ(wetBulb.passes, 11);
}

TEST(SnowCell, DryAirGivesAFiniteColdWetBulbAndNoMelt) {
  // h 0, or a negative interpolated h: no logarithm or root of a number at or
  // below 0; the wet bulb stays far below 0 deg C.
  for (double t : {1.0, 5.0, 20.0}) {
    for (double humidity : {0.0, -0.05}) {
      SCOPED_TRACE(testing::Message() << "T " << t << ", h " << humidity);
      const WetBulb wetBulb = WetBulbTemperature(t, humidity * SaturationVapourPressureWater(t), AirPressure(500.0));
      ASSERT_TRUE(std::isfinite(wetBulb.temperature));
      EXPECT_LE(wetBulb.temperature, -18.0);
      EXPECT_GE(wetBulb.temperature, -23.0);
      EnergyBalanceInput in;
      in.airTemperature = t;
      in.timeStep = 60.0;
      in.humidity = humidity;
      in.radiation = 500.0;
      in.elevation = 500.0;
      SnowPackState pack{50.0, 0.0, 50.0, 273.16, 273.16, 0.0, 0.0};
      const EnergyBalanceResult warm = WarmSnowPack(in, pack, -9999.0);
      EXPECT_EQ(warm.melt, 0.0);
      EXPECT_EQ(pack.energyBalance, 0.0);
      EXPECT_TRUE(std::isfinite(pack.solid));
      EXPECT_TRUE(std::isfinite(pack.snowEvaporation));
      in.airTemperature = -t;
      SnowPackState cold{50.0, 0.0, 50.0, 268.0, 268.0, 0.0, 0.0};
      EXPECT_LT(ColdSnowPack(in, cold, -9999.0).surfaceEvaluations, 151);  // the balance closes
      EXPECT_TRUE(std::isfinite(cold.solid));
      EXPECT_TRUE(std::isfinite(cold.surfaceTemperature));
      EXPECT_TRUE(std::isfinite(cold.packTemperature));
    }
  }
}

// A cold, dry pack under a clear sky at 1000 m, hourly.
EnergyBalanceInput ColdNight() {
  EnergyBalanceInput in;
  in.airTemperature = -8.0;
  in.timeStep = 60.0;
  in.humidity = 0.7;
  in.wind = 2.0;
  in.cloudiness = 0.1;
  in.albedo = 0.8;
  in.elevation = 1000.0;
  return in;
}

TEST(SnowCell, SurfaceIterationClosesTheBalanceWithinItsLimit) {
  // Closed: the surface temperature is within 0.05 K of the root found by
  // bisection of the residual (about 12 W/m2 per K, tolerance 0.25 W/m2).
  const EnergyBalanceInput in = ColdNight();
  const double e = AirVapourPressure(in.airTemperature, in.humidity);
  const auto residual = [&](double ts) {
    return SurfaceEnergyBalance(in, e, ts, SaturationVapourPressureIce(ts - kMeltingPoint)).residual;
  };
  const double root = Bisect([&](double ts) { return -residual(ts); }, 200.0, kMeltingPoint);
  SnowPackState pack{40.0, 0.0, 40.0, 268.0, 268.0, 0.0, 0.0};
  const EnergyBalanceResult closed = ColdSnowPack(in, pack, -9999.0);
  EXPECT_LT(closed.surfaceEvaluations, 151);
  EXPECT_NEAR(pack.surfaceTemperature, root, 0.05);
  EXPECT_EQ(pack.energyBalance, 0.0);

  // Never closing (no number in the humidity): stops at 151 evaluations.
  EnergyBalanceInput broken = ColdNight();
  broken.humidity = std::numeric_limits<double>::quiet_NaN();
  SnowPackState other{40.0, 0.0, 40.0, 268.0, 268.0, 0.0, 0.0};
  EXPECT_EQ(ColdSnowPack(broken, other, -9999.0).surfaceEvaluations, 151);

  // A given surface temperature is evaluated once.
  EnergyBalanceInput given = ColdNight();
  given.hasSurfaceTemperature = true;
  given.givenSurfaceTemperature = 260.0;
  SnowPackState fixed{40.0, 0.0, 40.0, 268.0, 268.0, 0.0, 0.0};
  EXPECT_EQ(ColdSnowPack(given, fixed, -9999.0).surfaceEvaluations, 1);
  EXPECT_EQ(fixed.surfaceTemperature, 260.0);
}

TEST(SnowCell, ColdPackConservesWaterAndRefreezesByTheDeficit) {
  // Liquid water holds the surface at 0 deg C; the deficit there freezes
  // -60 dt Q / 337500 mm, at most the liquid water.
  const struct {
    double liquid;
    bool layered, heatTransfer, coupling;
  } cases[] = {{0.2, false, false, false}, {30.0, false, false, false}, {0.2, true, false, false},
               {0.2, true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.liquid);
    EnergyBalanceInput in = ColdNight();
    in.layeredSnow = c.layered;
    in.heatTransfer = c.heatTransfer;
    in.coupling = c.coupling;
    const double solid = 40.0;
    SnowPackState pack{solid, c.liquid, solid + c.liquid, 268.0, 268.0, 0.0, 0.0};
    const EnergyBalanceResult result = ColdSnowPack(in, pack, -9999.0);
    const double vapour = -pack.snowEvaporation;
    EXPECT_NEAR(pack.solid + pack.liquid - (solid + c.liquid), vapour, 1e-12);
    EXPECT_DOUBLE_EQ(pack.total, pack.solid + pack.liquid);
    EXPECT_EQ(result.melt, 0.0);
    EXPECT_LE(pack.packTemperature, kMeltingPoint);
    if (c.coupling) {
      EXPECT_EQ(pack.packTemperature, 268.0);  // the soil's snow layers own it
      EXPECT_DOUBLE_EQ(pack.liquid, c.liquid);
      EXPECT_EQ(result.refrozenHandOff, 0.0);
    } else if (c.liquid < 1.0) {
      EXPECT_EQ(pack.liquid, 0.0);
      EXPECT_EQ(result.refrozenHandOff, c.layered ? c.liquid : 0.0);
    } else {
      EXPECT_GT(pack.liquid, 0.0);
      EXPECT_LT(pack.liquid, c.liquid);
    }
    if (c.layered) {
      EXPECT_EQ(result.vapourHandOff, vapour);
    }
  }
}

TEST(SnowCell, ColdPackWithoutSnowHasNoTemperature) {
  SnowPackState pack{0.0, 3.0, 3.0, 270.0, 270.0, 0.0, 0.0};
  const EnergyBalanceResult result = ColdSnowPack(ColdNight(), pack, -9999.0);
  EXPECT_EQ(result.melt, 0.0);
  EXPECT_EQ(pack.packTemperature, -9999.0);
  EXPECT_EQ(pack.surfaceTemperature, -9999.0);
  EXPECT_EQ(pack.liquid, 3.0);
}

TEST(SnowCell, WarmPackMeltsOrSublimatesButKeepsNoCondensation) {
  // Humid warm air condenses (e above 6.1071 hPa): the pack does not take it.
  EnergyBalanceInput humid;
  humid.airTemperature = 5.0;
  humid.timeStep = 60.0;
  humid.humidity = 1.0;
  humid.wind = 3.0;
  humid.radiation = 300.0;
  humid.albedo = 0.6;
  humid.elevation = 500.0;
  SnowPackState pack{40.0, 1.0, 41.0, 273.16, 273.16, 0.5, 0.0};
  const EnergyBalanceResult melting = WarmSnowPack(humid, pack, -9999.0);
  EXPECT_EQ(pack.solid, 40.0);
  EXPECT_EQ(pack.snowEvaporation, 0.5);
  EXPECT_EQ(melting.vapourHandOff, 0.0);
  EXPECT_GT(melting.melt, 0.0);
  // The pack warmed by E over the step melts (T_p - 273.16) 2100 W_s / 337500.
  const double packWarming = 3600.0 * pack.energyBalance / (2100.0 * 40.0 + 4180.0 * 1.0);
  EXPECT_NEAR(melting.melt, packWarming * 2100.0 * 40.0 / 337500.0, 1e-9);
  EXPECT_EQ(pack.packTemperature, kMeltingPoint);
  EXPECT_EQ(pack.surfaceTemperature, kMeltingPoint);

  // Dry warm air: the wet bulb is below 0, nothing melts and the energy
  // sublimates the pack, which the caller sees as snow evaporation.
  EnergyBalanceInput dry = humid;
  dry.humidity = 0.1;
  dry.layeredSnow = true;
  SnowPackState drying{40.0, 1.0, 41.0, 273.16, 273.16, 0.0, 0.0};
  const EnergyBalanceResult sublimating = WarmSnowPack(dry, drying, -9999.0);
  EXPECT_LE(sublimating.wetBulb.temperature, 0.0);
  EXPECT_EQ(sublimating.melt, 0.0);
  EXPECT_EQ(drying.energyBalance, 0.0);
  EXPECT_LT(drying.solid, 40.0);
  EXPECT_NEAR(40.0 - drying.solid, drying.snowEvaporation, 1e-12);
  EXPECT_EQ(sublimating.vapourHandOff, -drying.snowEvaporation);
  EXPECT_DOUBLE_EQ(drying.total, drying.solid + 1.0);
}

TEST(SnowCell, WarmPackUnderLayerCouplingOrSublimatedAway) {
  // Dry, sunny, warm air over a thin pack: the wet bulb is below 0, the melt
  // energy sublimates more than the pack holds, so the pack is gone.
  EnergyBalanceInput in;
  in.airTemperature = 5.0;
  in.timeStep = 60.0;
  in.humidity = 0.1;
  in.wind = 3.0;
  in.radiation = 400.0;
  in.albedo = 0.5;
  const struct {
    const char* name;
    double solid, liquid;
    bool coupling;
  } cases[] = {{"gone, water left", 0.001, 1.0, false}, {"gone, nothing left", 0.001, 0.0, false},
               {"coupled", 0.001, 1.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnergyBalanceInput call = in;
    call.coupling = c.coupling;
    call.heatTransfer = call.layeredSnow = c.coupling;
    SnowPackState pack{c.solid, c.liquid, c.solid + c.liquid, 271.0, 273.16, 0.0, 0.0};
    const EnergyBalanceResult result = WarmSnowPack(call, pack, -9999.0);
    EXPECT_EQ(result.melt, 0.0);
    EXPECT_EQ(pack.solid, 0.0);
    EXPECT_DOUBLE_EQ(pack.snowEvaporation, c.solid);
    EXPECT_DOUBLE_EQ(pack.total, c.liquid);
    const double expectedPack = c.liquid <= 0.0 ? -9999.0 : c.coupling ? 271.0 : kMeltingPoint;
    EXPECT_EQ(pack.packTemperature, expectedPack);
    EXPECT_EQ(pack.surfaceTemperature, c.liquid <= 0.0 ? -9999.0 : kMeltingPoint);
    EXPECT_EQ(result.vapourHandOff, c.coupling ? -c.solid : 0.0);
  }
  // Coupled and melting: the soil's snow layers melt, not this pack.
  EnergyBalanceInput humid = in;
  humid.humidity = 1.0;
  humid.coupling = humid.heatTransfer = humid.layeredSnow = true;
  SnowPackState pack{40.0, 1.0, 41.0, 271.0, 273.16, 0.0, 0.0};
  const EnergyBalanceResult result = WarmSnowPack(humid, pack, -9999.0);
  EXPECT_GT(result.wetBulb.temperature, 0.0);
  EXPECT_GT(pack.energyBalance, 0.0);
  EXPECT_EQ(result.melt, 0.0);
  EXPECT_EQ(pack.packTemperature, 271.0);
}

}  // namespace
