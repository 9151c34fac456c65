// Snow on the canopy and the canopy energy balance on one record. Outside
// numbers: Hedstrom and Pomeroy (1998) for the interception (efficiency 0.7,
// capacity 4.4 LAI*), saturation vapour pressure tables for the Magnus
// coefficients, and an independent root finder on the energy balance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "evaporation/intercep_canopy.h"

namespace {

constexpr double kSigma = 5.67e-8;

// A record above the canopy with nothing falling, no sun and saturated air at
// the melting point of the record (0 deg C), with LAI* given.
SnowCanopyCell QuietCell(double lai) {
  SnowCanopyCell cell;
  cell.effectiveLAI = lai;
  cell.relativeHumidity = 100.0;
  cell.wind = 2.0;
  return cell;
}

TEST(SnowCanopy, SplitsPrecipitationLinearlyAcrossTheTransitionRange) {
  struct Case {
    double t, snow, rain;
  };
  // Threshold 1 deg C, half range 1 K, 10 mm.
  const Case cases[] = {{0.5, 7.5, 2.5}, {2.5, 0.0, 10.0}, {0.0, 10.0, 0.0}, {2.0, 0.0, 10.0}, {-3.0, 10.0, 0.0}};
  for (const Case& k : cases) {
    double snow = -1.0, rain = -1.0;
    SplitRainSnow(snow, rain, k.t, 1.0, 1.0, 10.0);
    EXPECT_NEAR(snow, k.snow, 1e-12) << k.t;
    EXPECT_NEAR(rain, k.rain, 1e-12) << k.t;
  }
  // Without a transition range the threshold splits sharply.
  double snow = -1.0, rain = -1.0;
  SplitRainSnow(snow, rain, 1.0, 1.0, 0.0, 4.0);
  EXPECT_EQ(snow, 4.0);
  EXPECT_EQ(rain, 0.0);
}

TEST(SnowCanopy, FreshSnowRenewsTheAlbedoAndOldSnowDecaysByTemperature) {
  struct Case {
    const char* what;
    double albedo, age, snowfall, temperature;
    double albedoAfter, ageAfter;
  };
  const double hour = 1.0 / 24.0;
  const Case cases[] = {
      {"0.6 mm in an hour is fresh snow", 0.3, 2.0, 0.6, 260.0, 0.8, hour},
      {"0.5 mm in an hour is not", 0.5, 1.0, 0.5, 260.0, 0.1 + 0.4 * std::exp(-0.1 * hour), 1.0 + hour},
      {"warm air decays faster", 0.5, 1.0, 0.0, 273.16, 0.1 + 0.4 * std::exp(-0.3 * hour), 1.0 + hour},
      {"snow without age keeps its albedo", 0.5, 0.0, 0.0, 280.0, 0.5, hour},
      {"the minimum does not decay", 0.1, 3.0, 0.0, 280.0, 0.1, 3.0 + hour},
  };
  for (const Case& k : cases) {
    double albedo = k.albedo, age = k.age;
    AgeCanopyAlbedo(albedo, age, 0.1, 0.7, 0.3, 0.1, k.snowfall, k.temperature, 3600.0);
    EXPECT_NEAR(albedo, k.albedoAfter, 1e-12) << k.what;
    EXPECT_NEAR(age, k.ageAfter, 1e-12) << k.what;
  }
  // The step carries the same rule.
  SnowCanopyCell cell = QuietCell(1.0);
  cell.snowfall = cell.precipitation = 0.6;
  cell.albedo = 0.3;
  SnowCanopyStep(cell);
  EXPECT_DOUBLE_EQ(cell.albedo, 0.8);
  EXPECT_NEAR(cell.age, hour, 1e-15);
}

// The vapour pressure the longwave formula used, from its clear-sky result.
double VapourPressureBehind(double T, double RH) {
  const double emissivity = IncomingLongwave(0.0, T, RH, 0.0, 0.0) / (kSigma * std::pow(T, 4));
  const double root = (emissivity - 0.61) / 0.05;
  return root * root;
}

TEST(SnowCanopy, IncomingLongwaveFollowsMagnusBruntAndTheCloudCoefficient) {
  // Saturation vapour pressure tables: 23.39 hPa over water at 20 deg C,
  // 2.599 hPa over ice at -10 deg C.
  EXPECT_NEAR(VapourPressureBehind(293.15, 100.0), 23.39, 0.1);
  EXPECT_NEAR(VapourPressureBehind(263.15, 100.0), 2.599, 0.005);
  EXPECT_NEAR(VapourPressureBehind(263.15, 50.0), 0.5 * 2.599, 0.003);

  EXPECT_NEAR(IncomingLongwave(0.0, 263.15, 80.0, 0.0, 0.5), 193.34, 0.005);
  // The record's -10 deg C is 263.16 K.
  EXPECT_NEAR(IncomingLongwave(0.0, 263.16, 80.0, 0.0, 0.5), 193.38, 0.005);

  struct Case {
    double P, N, k;
  };
  const Case cases[] = {{0.0, 0.5, 0.17}, {0.1, 0.5, 0.24}, {2.0, 0.1, 0.24}, {0.0, 0.2, 0.08},
                        {0.0, 0.21, 0.17}, {0.0, 0.6, 0.2}, {0.0, 1.0, 0.2}, {0.0, 0.59, 0.17}};
  const double clear = IncomingLongwave(500.0, 270.0, 70.0, 0.0, 0.0);
  for (const Case& c : cases)
    EXPECT_NEAR(IncomingLongwave(500.0, 270.0, 70.0, c.P, c.N) / clear, 1.0 + c.k * c.N * c.N, 1e-12)
        << c.P << " " << c.N;
}

TEST(SnowCanopy, InterceptsSnowfallAsHedstromAndPomeroy) {
  SnowCanopyCell cell = QuietCell(1.0);
  cell.precipitation = cell.snowfall = 10.0;
  SnowCanopyStep(cell);
  // 0.7 x 4.4 x (1 - exp(-10 / 4.4)); saturated air, no sun, 0 deg C:
  // nothing sublimates or melts.
  EXPECT_NEAR(cell.load, 2.7627, 5e-5);
  EXPECT_EQ(cell.sublimation, 0.0);
  EXPECT_EQ(cell.drip + cell.unload, 0.0);
  EXPECT_NEAR(cell.snowfall, 10.0 - cell.load, 1e-12);
  EXPECT_EQ(cell.rainfall, 0.0);

  // A full canopy takes little more: the load approaches 4.4 LAI*.
  SnowCanopyCell full = QuietCell(1.0);
  full.initialLoad = 4.0;
  full.snowfall = full.precipitation = 50.0;
  SnowCanopyStep(full);
  EXPECT_NEAR(full.load, 4.0 + 0.7 * 0.4 * (1.0 - std::exp(-50.0 / 4.4)), 1e-12);
}

TEST(SnowCanopy, SubCanopyClimateFollowsTheCanopyClosure) {
  struct Case {
    double lai, closure;
  };
  // exp(-0.55 / 0.29) = 0.150085: below it the canopy is open.
  const Case cases[] = {{0.15, 0.0}, {0.1, 0.0}, {1.0, 0.55}, {4.0, 0.55 + 0.29 * std::log(4.0)}, {10.0, 1.0}};
  for (const Case& k : cases) {
    SnowCanopyCell cell;
    cell.effectiveLAI = k.lai;
    cell.temperature = 263.16;
    cell.longTermTemperature = 268.16;  // dT = -5/3 K
    cell.temperatureOffset = -5.0 / 3.0;
    cell.relativeHumidity = 80.0;
    cell.shortwave = 300.0;
    cell.wind = 3.0;
    cell.cloudiness = 0.5;
    const double openLongwave = IncomingLongwave(0.0, 263.16, 80.0, 0.0, 0.5);
    SnowCanopyStep(cell);
    const double fc = k.closure;
    EXPECT_NEAR(cell.temperature, 263.16 - fc * (263.16 - (268.16 - 4.0 + 5.0 / 3.0)), 1e-9) << k.lai;
    EXPECT_NEAR(cell.relativeHumidity, std::min(100.0, 80.0 * (1.0 + 0.1 * fc)), 1e-12) << k.lai;
    EXPECT_NEAR(cell.longwave, (1.0 - fc) * openLongwave + fc * kSigma * std::pow(263.16, 4), 1e-9) << k.lai;
    EXPECT_NEAR(cell.shortwave, 300.0 * std::exp(-0.41 * k.lai), 1e-9) << k.lai;
    EXPECT_NEAR(cell.wind, 3.0 * std::exp(-0.36 * k.lai), 1e-12) << k.lai;
    EXPECT_EQ(cell.airTemperatureAbove, 263.16);
    EXPECT_EQ(cell.humidityAbove, 80.0);
    EXPECT_EQ(cell.windAbove, 3.0);
    if (fc == 0.0) {
      EXPECT_EQ(cell.temperature, 263.16);
      EXPECT_EQ(cell.relativeHumidity, 80.0);
      EXPECT_EQ(cell.longwave, openLongwave);
    }
  }
}

TEST(SnowCanopy, LargeMeltEmptiesTheCanopyInDripAndUnload) {
  struct Case {
    const char* what;
    double lai, humidity;
  };
  // Air at 20 deg C: the sub-canopy temperature is far above 285.3 K.
  const Case cases[] = {{"saturated air under a closed canopy", 1.0, 100.0},
                        {"dry air under an open canopy", 0.1, 40.0}};
  for (const Case& k : cases) {
    SnowCanopyCell cell = QuietCell(k.lai);
    cell.temperature = cell.longTermTemperature = 293.16;
    cell.relativeHumidity = k.humidity;
    cell.initialLoad = 1.0;
    cell.albedo = 0.6;
    cell.age = 2.0;
    SnowCanopyStep(cell);
    EXPECT_EQ(cell.load, 0.0) << k.what;
    EXPECT_EQ(cell.age, 0.0) << k.what;
    EXPECT_EQ(cell.albedo, 0.1) << k.what;
    EXPECT_EQ(cell.relativeHumidity, 100.0) << k.what;
    const double melt = 1.0 - cell.sublimation;
    EXPECT_NEAR(cell.drip, melt / 3.3, 1e-12) << k.what;
    EXPECT_NEAR(cell.unload, 2.3 * melt / 3.3, 1e-12) << k.what;
    EXPECT_EQ(cell.rainfall, cell.drip) << k.what;
    EXPECT_EQ(cell.snowfall, cell.unload) << k.what;
  }
  SnowCanopyCell saturated = QuietCell(1.0);
  saturated.temperature = saturated.longTermTemperature = 293.16;
  saturated.initialLoad = 1.0;
  SnowCanopyStep(saturated);
  EXPECT_EQ(saturated.sublimation, 0.0);
  EXPECT_NEAR(saturated.drip, 0.303, 5e-4);
  EXPECT_NEAR(saturated.unload, 0.697, 5e-4);

  // A small melt: 3.3 x the degree-hour rate over the whole seconds of the
  // step, the rest stays on the canopy.
  SnowCanopyCell small = QuietCell(10.0);  // closed canopy: Ts = T - dT
  small.temperature = small.longTermTemperature = 274.16;
  small.temperatureOffset = 1.0 / 3.0;
  small.initialLoad = 5.0;
  small.dt = 3600.75;
  SnowCanopyStep(small);
  const double Ts = 274.16 - 1.0 / 3.0;
  const double melt = 3.3 * 3600.0 * 0.025 / 3600.0 * (Ts - 273.16);
  EXPECT_NEAR(small.drip + small.unload, melt, 1e-12);
  EXPECT_NEAR(small.load, 5.0 - melt, 1e-12);
}

TEST(SnowCanopy, SublimationFollowsPomeroyAndLeavesTheMassBalanceClosed) {
  // Dry sunny air sublimates; a saturated dark canopy neither gains nor loses.
  SnowCanopyCell dry = QuietCell(2.0);
  dry.temperature = dry.longTermTemperature = 263.16;
  dry.relativeHumidity = 50.0;
  dry.shortwave = 400.0;
  dry.initialLoad = 3.0;
  SnowCanopyStep(dry);
  EXPECT_GT(dry.sublimation, 0.0);
  EXPECT_LT(dry.sublimation, 3.0);

  // Exposure: the relative loss of a half-full canopy is 2^0.4 that of a
  // full one, everything else equal.
  auto lossRate = [](double load) {
    SnowCanopyCell cell = QuietCell(2.0);
    cell.temperature = cell.longTermTemperature = 263.16;
    cell.relativeHumidity = 60.0;
    cell.initialLoad = load;
    cell.dt = 1.0;
    SnowCanopyStep(cell);
    return cell.sublimation / load;
  };
  EXPECT_NEAR(lossRate(4.4) / lossRate(8.8), std::pow(2.0, 0.4), 1e-6);

  // P + I0 = solid + liquid + I + sublimation, over a spread of weather.
  for (double airC : {-15.0, -2.0, 0.3, 4.0, 15.0})
    for (double lai : {0.2, 1.0, 5.0})
      for (double P : {0.0, 0.4, 12.0})
        for (double I0 : {0.0, 0.7, 9.0}) {
          SnowCanopyCell cell;
          cell.effectiveLAI = lai;
          cell.temperature = 273.16 + airC;
          cell.longTermTemperature = 273.16 + airC - 2.0;
          cell.temperatureOffset = std::clamp((cell.longTermTemperature - 273.16) / 3.0, -2.0, 2.0);
          cell.relativeHumidity = 75.0;
          cell.shortwave = 250.0;
          cell.wind = 1.5;
          cell.precipitation = P;
          cell.initialLoad = I0;
          SplitRainSnow(cell.snowfall, cell.rainfall, airC, 1.0, 1.0, P);
          SnowCanopyStep(cell);
          const double out = cell.snowfall + cell.rainfall + cell.load + cell.sublimation;
          EXPECT_NEAR(P + I0, out, 1e-12) << airC << " " << lai << " " << P << " " << I0;
          EXPECT_GE(cell.load, 0.0);
        }
}

// The energy balance written out again from its terms, for the oracle.
double Residual(const SnowCanopyCell& k, double Tc) {
  const double t = k.airTemperatureAbove - 273.15;
  const double e = (t >= 0.0 ? 6.112 * std::exp(17.62 * t / (t + 243.12)) : 6.112 * std::exp(22.46 * t / (t + 272.62))) *
                   k.humidityAbove / 100.0;
  const double N = k.cloudiness;
  const double cloud = k.precipitation != 0.0 ? 0.24 : N >= 0.6 ? 0.2 : N > 0.2 ? 0.17 : 0.08;
  const double sky = kSigma * std::pow(k.airTemperatureAbove, 4) * (0.61 + 0.05 * std::sqrt(e)) * (1.0 + cloud * N * N);
  const double tau = std::exp(-0.41 * k.effectiveLAI);
  const double as = k.snowSurfaceAlbedo, ac = k.balanceCanopyAlbedo;
  const double sw = (1.0 + tau * as / (1.0 - as * ac * (1.0 - tau))) * (1.0 - ac) * k.balanceShortwave * (1.0 - tau);
  const double below = k.snowSurfaceTemperature > -9999.0 ? k.snowSurfaceTemperature : k.temperature - 0.5;
  const double lw = (1.0 - tau) * (sky + kSigma * std::pow(below, 4) - 2.0 * kSigma * std::pow(Tc, 4));
  const double u = k.windAbove == 0.0 ? 0.01 : k.windAbove;
  const double h = k.canopyHeight;
  const double ln = std::log((15.0 - 0.67 * h) / (0.123 * h));
  const double H = 1.257 * 1005.0 * 0.16 * u / (ln * ln) * (Tc - k.airTemperatureAbove);
  const double G = (Tc - k.oldCanopyTemperature) * (0.001 * k.effectiveLAI + 0.0015 * h) * 900.0 * 2800.0 / k.dt;
  return sw + lw - H - G;
}

// Root of the falling residual by regula falsi (Illinois) on [240, 350].
double IndependentRoot(const SnowCanopyCell& k) {
  double a = 240.0, b = 350.0, fa = Residual(k, a), fb = Residual(k, b);
  int side = 0;
  double c = a;
  for (int i = 0; i < 200 && b - a > 1e-12; ++i) {
    c = (a * fb - b * fa) / (fb - fa);
    const double fcv = Residual(k, c);
    if (fcv == 0.0) return c;
    if (fcv * fb > 0.0) {
      b = c;
      fb = fcv;
      if (side == -1) fa /= 2.0;
      side = -1;
    } else {
      a = c;
      fa = fcv;
      if (side == 1) fb /= 2.0;
      side = 1;
    }
  }
  return c;
}

// A record after the snow step, ready for the balance.
SnowCanopyCell BalanceCell(double lai, double wind, double dt, double airK, double surfaceK) {
  SnowCanopyCell cell;
  cell.effectiveLAI = lai;
  cell.dt = dt;
  cell.airTemperatureAbove = airK;
  cell.temperature = airK + 0.4;  // sub-canopy
  cell.humidityAbove = 70.0;
  cell.windAbove = wind;
  cell.cloudiness = 0.4;
  cell.balanceShortwave = 350.0;
  cell.snowSurfaceAlbedo = 0.8;
  cell.balanceCanopyAlbedo = 0.3;
  cell.snowSurfaceTemperature = surfaceK;
  cell.canopyTemperature = cell.temperature + 0.5;
  cell.oldCanopyTemperature = airK - 1.0;
  return cell;
}

TEST(CanopyEnergyBalance, BisectionMeetsAnIndependentRoot) {
  struct Case {
    const char* what;
    double lai, wind, dt, airK, surfaceK;
  };
  const Case cases[] = {
      {"windy hour", 3.0, 4.0, 3600.0, 268.0, 270.0},
      {"calm hour", 3.0, 0.0, 3600.0, 268.0, 270.0},
      {"calm day", 6.0, 0.0, 86400.0, 258.0, 262.0},
      {"sparse canopy, thawing", 0.5, 1.0, 3600.0, 276.0, 273.16},
      {"no snow surface temperature", 2.0, 2.0, 900.0, 265.0, -9999.0},
  };
  for (const Case& k : cases) {
    SnowCanopyCell cell = BalanceCell(k.lai, k.wind, k.dt, k.airK, k.surfaceK);
    const SnowCanopyCell before = cell;
    SolveCanopyTemperature(cell);
    const double root = IndependentRoot(before);
    const double Tc = cell.canopyTemperature;
    EXPECT_TRUE(std::fabs(Residual(before, Tc)) < 1.0 || std::fabs(Tc - root) <= 1e-8)
        << k.what << ": Tc " << Tc << " root " << root;
    EXPECT_NEAR(cell.residual, Residual(before, Tc), 1e-9) << k.what;
    EXPECT_NEAR(cell.canopyMinusAir, Tc - k.airK, 1e-12) << k.what;
    EXPECT_LT(std::fabs(Tc - root), 1.0) << k.what;
  }
}

TEST(CanopyEnergyBalance, CalmWindCountsAsOneCentimetrePerSecond) {
  SnowCanopyCell calm = BalanceCell(3.0, 0.0, 3600.0, 268.0, 270.0);
  SnowCanopyCell slow = BalanceCell(3.0, 0.01, 3600.0, 268.0, 270.0);
  for (double Tc : {250.0, 268.5, 290.0}) {
    calm.canopyTemperature = slow.canopyTemperature = Tc;
    EXPECT_EQ(CanopyEnergyResidual(calm), CanopyEnergyResidual(slow)) << Tc;
  }
}

TEST(CanopyEnergyBalance, BiomassHeatVanishesAtTheOldCanopyTemperature) {
  // A first step takes Ts + 0.5 as the old temperature: the balance there
  // has no biomass term, whatever the step length.
  SnowCanopyCell hour = BalanceCell(3.0, 2.0, 3600.0, 268.0, 270.0);
  SnowCanopyCell minute = BalanceCell(3.0, 2.0, 60.0, 268.0, 270.0);
  hour.oldCanopyTemperature = minute.oldCanopyTemperature = hour.temperature + 0.5;
  hour.canopyTemperature = minute.canopyTemperature = hour.temperature + 0.5;
  EXPECT_DOUBLE_EQ(CanopyEnergyResidual(hour), CanopyEnergyResidual(minute));
  minute.canopyTemperature = hour.canopyTemperature = hour.temperature + 1.5;
  EXPECT_LT(CanopyEnergyResidual(minute), CanopyEnergyResidual(hour));
}

TEST(CanopyEnergyBalance, ResidualWithoutSignChangeKeepsTheSubCanopyTemperature) {
  // A step of one second against a canopy that was 1000 K: the biomass
  // term outweighs everything at both ends.
  SnowCanopyCell cell = BalanceCell(3.0, 2.0, 1.0, 268.0, 270.0);
  cell.oldCanopyTemperature = 1000.0;
  SolveCanopyTemperature(cell);
  EXPECT_EQ(cell.canopyTemperature, cell.temperature);
  EXPECT_EQ(cell.residual, 666.0);
  EXPECT_NEAR(cell.canopyMinusAir, 0.4, 1e-12);
}

TEST(CanopyEnergyBalance, LongwaveBelowTheCanopyMixesSkyAndCanopyByClosure) {
  struct Case {
    double lai, closure;
  };
  // 0.35 + 0.29 ln LAI*, clamped: 1.018 at LAI* 10.
  const Case cases[] = {{1.0, 0.35}, {10.0, 1.0}, {0.2, 0.0}, {2.0, 0.35 + 0.29 * std::log(2.0)}};
  for (const Case& k : cases) {
    SnowCanopyCell cell = BalanceCell(k.lai, 2.0, 3600.0, 268.0, 270.0);
    SolveCanopyTemperature(cell);
    const double sky = IncomingLongwave(0.0, 268.0, 70.0, 0.0, 0.4);
    const double canopy = 0.98 * kSigma * std::pow(cell.canopyTemperature, 4);
    EXPECT_NEAR(cell.longwave, (1.0 - k.closure) * sky + k.closure * canopy, 1e-9) << k.lai;
  }
}

TEST(CanopyEnergyBalance, WithoutSnowOnTheGroundTheCanopyTakesTheSubCanopyTemperature) {
  SnowCanopyCell cell = BalanceCell(3.0, 2.0, 3600.0, 268.0, 270.0);
  cell.longwave = 250.0;
  SettleCanopyTemperature(cell, false);
  EXPECT_EQ(cell.residual, 0.0);
  EXPECT_EQ(cell.canopyTemperature, cell.temperature);
  EXPECT_EQ(cell.oldCanopyTemperature, cell.temperature);
  EXPECT_EQ(cell.canopyMinusAir, 0.0);
  EXPECT_EQ(cell.longwave, 250.0);

  SettleCanopyTemperature(cell, true);
  EXPECT_EQ(cell.oldCanopyTemperature, cell.canopyTemperature);
  EXPECT_NE(cell.residual, 0.0);
}

}  // namespace
