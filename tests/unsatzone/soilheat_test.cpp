// Heat conduction kernels of one soil column. Oracles: Carslaw & Jaeger
// (1959) conduction solutions (the linear steady state, the erfc response
// to a step of the surface temperature, the damping of a periodic surface
// temperature with depth), the Johansen / de Vries geometric mixing rule
// worked by hand, and dense Gaussian elimination with partial pivoting.

#include "unsatzone/soilheat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "loam.h"
#include "tables/soilrecord.h"

namespace {

constexpr double kLamWater = 0.5562;  // W/(m K), the settings' defaults
constexpr double kLamIce = 2.33;
constexpr double kDryDensity = 1500.0;      // kg/m3
constexpr double kDryHeatCapacity = 800.0;  // J/(kg K)
constexpr double kCWater = 4187.0;          // J/(kg K)
constexpr double kRhoWater = 1000.0;        // kg/m3

// A column of n equal unfrozen layers (theta 0.3 of 0.4, dry conductivity
// 0.58) with its arrays indexed 0 .. n + 1.
struct UniformColumn {
  int n;
  double dz;
  std::vector<double> lambda, capacity, thickness, T, next, lower, diag, upper, rhs, q, change, zero;
  UniformColumn(int layers, double thickness_, double start)
      : n(layers),
        dz(thickness_),
        lambda(Size(), 0.0),
        capacity(Size(), 0.0),
        thickness(Size(), thickness_),
        T(Size(), start),
        next(Size(), 0.0),
        lower(Size(), 0.0),
        diag(Size(), 0.0),
        upper(Size(), 0.0),
        rhs(Size(), 0.0),
        q(Size(), 0.0),
        change(Size(), 0.0),
        zero(Size(), 0.0) {
    // The capacity through the soil table's own operation, latent term 0.
    SoilRecord soil = unattached(layers);
    std::vector<double> theta(Size(), 0.3), liquid(Size(), 1.0), thetaSat(Size(), 0.4);
    soil.LayerHeatCapacities(0, T.data(), capacity.data(), liquid.data(), zero.data(), kRhoWater, kCWater, 2090.0,
                             1940.0, theta.data());
    soilheat::ThermalConductivities(0, n, 0, lambda.data(), soil, nullptr, liquid.data(), theta.data(), kLamWater,
                                    kLamIce, thetaSat.data());
  }
  std::size_t Size() const { return static_cast<std::size_t>(n) + 2; }
  static SoilRecord unattached(int layers) {
    SoilRecord soil(1);
    soil.layers = layers;
    const auto size = static_cast<std::size_t>(layers) + 1;
    soil.DryDensity.assign(size, kDryDensity);
    soil.DryHeatCapacity.assign(size, kDryHeatCapacity);
    soil.DryThermalConduct.assign(size, 0.58);
    soil.theta_sat.assign(size, 0.4);
    return soil;
  }
  double Middle(int j) const { return (j - 0.5) * dz; }
  // Temperature at depth z between the two layer middles around it.
  double At(double z) const {
    const int j = static_cast<int>(std::floor(z / dz + 0.5));
    const double w = (z - Middle(j)) / dz;
    return (1.0 - w) * T[static_cast<std::size_t>(j)] + w * T[static_cast<std::size_t>(j + 1)];
  }
  bool Implicit(double dt, double ts, double tb) {
    soilheat::ImplicitStep step;
    step.dt = dt;
    step.surfaceTemperature = ts;
    step.bottomTemperature = tb;
    const bool solved = soilheat::SolveHeatColumn(0, n, step, lambda.data(), capacity.data(), thickness.data(),
                                                  T.data(), lower.data(), diag.data(), upper.data(), rhs.data(),
                                                  next.data(), zero.data(), zero.data());
    std::copy(next.begin() + 1, next.begin() + n + 1, T.begin() + 1);
    return solved;
  }
  void Explicit(int dt, double ts, double tb) {
    soilheat::InterfaceHeatFluxes(0, n, q.data(), lambda.data(), thickness.data(), T.data(), tb, ts, 1.0, ts);
    soilheat::TemperatureChangeFromFluxes(0, n, change.data(), q.data(), thickness.data(), capacity.data(), dt);
    next = T;
    soilheat::LimitLayerTemperatures(0, n, next.data(), T.data(), change.data(), q.data(), tb, ts, ts, true);
    T = next;
  }
};

TEST(SoilHeatConductivity, MixesSolidWaterIceGeometricallyAndAddsTheAir) {
  const struct {
    const char* what;
    double lambdaDry, thetaSat, theta, liquid, expected;
  } cases[] = {
      // 0.9 * 0.58^(0.6/0.9) * 0.5562^(0.3/0.9) + 0.0262 * 0.1
      {"default dry soil, unfrozen", 0.58, 0.4, 0.3, 1.0, 0.517380},
      // 0.9 * 2^(0.6/0.9) * 0.5562^(0.3/0.9) + 0.0262 * 0.1
      {"unfrozen", 2.0, 0.4, 0.3, 1.0, 1.177534},
      // 0.9 * 2^(0.6/0.9) * 2.33^(0.3/0.9) + 0.0262 * 0.1
      {"frozen", 2.0, 0.4, 0.3, 0.0, 1.896625},
      // 2^0.6 * 0.5562^0.4, no air
      {"saturated", 2.0, 0.4, 0.4, 1.0, 1.198700},
      {"saturated, liquid 0.99", 2.0, 0.4, 0.4, 0.99, 1.198700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(soilheat::LayerConductivity(c.lambdaDry, c.thetaSat, c.theta, c.liquid, kLamWater, kLamIce, 0.4),
                c.expected, 5e-7);
  }
  // No solid and no water: the dry value exactly.
  EXPECT_EQ(soilheat::LayerConductivity(0.58, 1.0, 0.0, 1.0, kLamWater, kLamIce, 1.0), 0.58);
  EXPECT_EQ(soilheat::LayerConductivity(0.58, 1.0, 0.000009, 1.0, kLamWater, kLamIce, 1.0), 0.58);
  // Liquid 0.99 leaves the ice factor out, 0.98999 keeps it: the two differ
  // by 2.33^(0.01001 * 0.3 / 0.9) and the water factor's exponent.
  const double unfrozen = soilheat::LayerConductivity(2.0, 0.4, 0.3, 0.99, kLamWater, kLamIce, 0.4) - 0.00262;
  const double frozen = soilheat::LayerConductivity(2.0, 0.4, 0.3, 0.98999, kLamWater, kLamIce, 0.4) - 0.00262;
  EXPECT_NEAR(unfrozen, 0.9 * std::pow(2.0, 0.6 / 0.9) * std::pow(kLamWater, 0.99 * 0.3 / 0.9), 1e-12);
  EXPECT_NEAR(frozen / unfrozen,
              std::pow(kLamIce, 0.01001 * 0.3 / 0.9) * std::pow(kLamWater, -0.00001 * 0.3 / 0.9), 1e-12);
}

TEST(SoilHeatConductivity, SaturatedLayersUseTheTablesOwnPoreVolume) {
  // With an air share below 0.01 an unfrozen layer takes the entry's theta_sat
  // (0.45 here), not the column's 0.4.
  EXPECT_NEAR(soilheat::LayerConductivity(2.0, 0.4, 0.395, 1.0, kLamWater, kLamIce, 0.45),
              std::pow(2.0, 0.55) * std::pow(kLamWater, 0.45), 1e-12);
}

TEST(SoilHeatConductivity, OneExpOfLogarithmsAgreesWithThePowers) {
  // The geometric mean as the product of powers, term by term.
  const auto powers = [](double dry, double sat, double theta, double liquid, double tableSat) {
    const double s = std::min(1.0 - sat + theta, 1.0);
    if (sat - theta >= 0.01) {
      double lambda = s * std::pow(dry, (1.0 - sat) / s) * std::pow(kLamWater, liquid * theta / s);
      if (liquid < 0.99) lambda *= std::pow(kLamIce, (1.0 - liquid) * theta / s);
      return lambda + 0.0262 * (sat - theta);
    }
    if (liquid >= 0.99) return std::pow(dry, 1.0 - tableSat) * std::pow(kLamWater, tableSat);
    return std::pow(dry, 1.0 - tableSat) * std::pow(kLamWater, liquid * theta) *
           std::pow(kLamIce, (1.0 - liquid) * theta);
  };
  for (double dry : {0.05, 0.58, 2.0, 7.7})
    for (double theta : {0.01, 0.2, 0.395, 0.45})
      for (double liquid : {0.0, 0.3, 0.99, 1.0}) {
        const double expected = powers(dry, 0.4, theta, liquid, 0.45);
        EXPECT_NEAR(soilheat::LayerConductivity(dry, 0.4, theta, liquid, kLamWater, kLamIce, 0.45), expected,
                    1e-14 * expected)
            << dry << " " << theta << " " << liquid;
      }
  // A dry conductivity of 0 has no logarithm: the powers give 0 (and the air).
  EXPECT_EQ(soilheat::LayerConductivity(0.0, 0.4, 0.2, 1.0, kLamWater, kLamIce, 0.4), 0.0262 * 0.2);
}

TEST(SoilHeatConductivity, MemoGivesTheComputedBitsAndFollowsChanges) {
  SoilRecord soil = UniformColumn::unattached(3);
  soil.DryThermalConduct = {0.58, 0.58, 2.0, 0.0};
  soil.theta_sat = {0.4, 0.4, 0.45, 0.4};
  SoilRecord snow = UniformColumn::unattached(1);
  snow.DryThermalConduct = {0.1, 0.1};
  snow.theta_sat = {0.6, 0.6};
  const int snowLayers = 1;
  soilheat::ConductivityMemo memo(3, snowLayers);
  std::vector<double> theta = {0.2, 0.3, 0.4, 0.1, 0.2, 0.0};
  std::vector<double> liquid = {1.0, 1.0, 0.5, 1.0, 0.2, 1.0};
  std::vector<double> sat = {0.6, 0.4, 0.45, 0.4, 0.4, 0.4};
  std::vector<double> kept(6, 0.0), fresh(6, 0.0);
  const auto same = [&](int top, double lamWater) {
    soilheat::ThermalConductivities(top, 3, snowLayers, kept.data() + 1, soil, &snow, liquid.data() + 1,
                                    theta.data() + 1, lamWater, kLamIce, sat.data() + 1, &memo);
    soilheat::ThermalConductivities(top, 3, snowLayers, fresh.data() + 1, soil, &snow, liquid.data() + 1,
                                    theta.data() + 1, lamWater, kLamIce, sat.data() + 1);
    return std::memcmp(kept.data(), fresh.data(), kept.size() * sizeof(double)) == 0;
  };
  EXPECT_TRUE(same(-1, kLamWater));
  EXPECT_TRUE(same(-1, kLamWater));  // all kept
  theta[2] = 0.35;                   // content of layer 1
  EXPECT_TRUE(same(-1, kLamWater));
  liquid[3] = 0.4;  // ice in layer 2
  EXPECT_TRUE(same(-1, kLamWater));
  sat[4] = 0.5;  // the column's pore volume of layer 3
  EXPECT_TRUE(same(-1, kLamWater));
  EXPECT_TRUE(same(0, kLamWater));  // the snow layer melted away
  theta[1] = 0.3;                   // and a new one with other contents
  EXPECT_TRUE(same(-1, kLamWater));
  EXPECT_TRUE(same(-1, 0.6));  // other settings
  soil.DryThermalConduct[1] = 1.5;  // another soil under the same arrays
  EXPECT_TRUE(same(-1, 0.6));
}

TEST(SoilHeatConductivity, SnowLayersAboveTheTopAreNodata) {
  SoilRecord soil = UniformColumn::unattached(3);
  SoilRecord snow = UniformColumn::unattached(2);
  snow.DryThermalConduct = {0.1, 0.1, 0.3};
  const int snowLayers = 2;
  std::vector<double> lambda(7, 7.0), theta(7, 0.3), thetaSat(7, 0.4);
  double* l = lambda.data() + snowLayers;
  const double* th = theta.data() + snowLayers;
  const double* ts = thetaSat.data() + snowLayers;
  soilheat::ThermalConductivities(0, 3, snowLayers, l, soil, &snow, nullptr, th, kLamWater, kLamIce, ts);
  EXPECT_EQ(l[-1], -9999.0);
  EXPECT_EQ(l[0], -9999.0);
  EXPECT_NEAR(l[1], 0.517380, 5e-7);
  // One snow layer occupied: layer 0 is the snow entry's layer 2.
  soilheat::ThermalConductivities(-1, 3, snowLayers, l, soil, &snow, nullptr, th, kLamWater, kLamIce, ts);
  EXPECT_EQ(l[-1], -9999.0);
  EXPECT_NEAR(l[0], soilheat::LayerConductivity(0.3, 0.4, 0.3, 1.0, kLamWater, kLamIce, 0.4), 1e-15);
}

TEST(SoilHeatLatent, FreezableWaterTimesTheSlopeOfTheLiquidFraction) {
  const std::vector<double> theta = {0, 0.3, 0.1, 0.05};
  const std::vector<double> residual = {0, 0.1, 0.1, 0.1};
  std::vector<double> latent = {9, 0.5, 0.5, 0.5};
  soilheat::LatentHeatTerm(0, 3, theta.data(), residual.data(), 334000.0, kRhoWater, latent.data());
  EXPECT_NEAR(latent[1], 334000.0 * 1000.0 * 0.2 * 0.5, 1e-6);
  EXPECT_EQ(latent[2], 0.0);
  EXPECT_EQ(latent[3], 0.0);
  EXPECT_EQ(latent[0], 9.0);
}

// Linear in depth through the layer middles between the surface at 10 deg C
// and the lower boundary at 2 deg C, implicit and explicit.
TEST(SoilHeatColumn, HomogeneousColumnSettlesToTheLinearSteadyState) {
  const double ts = 10.0, tb = 2.0;
  for (const bool implicit : {true, false}) {
    SCOPED_TRACE(implicit ? "method 11" : "method 10");
    UniformColumn col(20, 0.1, 2.0);
    if (implicit) {
      for (int s = 0; s < 2000; ++s) ASSERT_TRUE(col.Implicit(1e5, ts, tb));
    } else {
      // 3600 s is well inside the explicit limit dz^2 C / (2 lambda) = 23700 s.
      for (int s = 0; s < 40000; ++s) col.Explicit(3600, ts, tb);
    }
    const double depth = col.n * col.dz;
    for (int j = 1; j <= col.n; ++j)
      EXPECT_NEAR(col.T[static_cast<std::size_t>(j)], ts + (tb - ts) * col.Middle(j) / depth, 1e-6) << j;
  }
}

// Three snow layers (column indices -2..0, 0.1 m, lambda 0.2) on five soil
// layers (0.2 m, lambda 1.2) under a -20 deg C surface and a 2 deg C lower
// boundary settle to the steady state of resistances in series: the surface
// half layer dz/(2 lambda), between middles (dz_j + dz_j+1)/(2 lambda_j) with
// the conductivity of the upper layer, the bottom half layer; the flux is
// the difference over the sum and each middle lies below the surface by the
// resistance above it times the flux.
TEST(SoilHeatColumn, SnowOnSoilSettlesToTheSeriesResistanceSteadyState) {
  const int snow = 3, n = 5, k = -snow;
  const double ts = -20.0, tb = 2.0;
  const auto size = static_cast<std::size_t>(snow + n + 2);
  std::vector<double> lambda(size), capacity(size), dz(size), T(size), next(size), lower(size), diag(size),
      upper(size), rhs(size), q(size), change(size), zero(size, 0.0);
  const auto at = [&](std::vector<double>& v) { return v.data() + snow; };
  for (int j = k + 1; j <= n; ++j) {
    at(lambda)[j] = j <= 0 ? 0.2 : 1.2;
    at(capacity)[j] = j <= 0 ? 0.8e6 : 2.2e6;
    at(dz)[j] = j <= 0 ? 0.1 : 0.2;
  }
  std::vector<double> expected(size);
  double total = at(dz)[k + 1] / (2.0 * at(lambda)[k + 1]);
  std::vector<double> above(size);
  at(above)[k + 1] = total;
  for (int j = k + 1; j < n; ++j) {
    total += (at(dz)[j] + at(dz)[j + 1]) / (2.0 * at(lambda)[j]);
    at(above)[j + 1] = total;
  }
  total += at(dz)[n] / (2.0 * at(lambda)[n]);
  const double flux = (ts - tb) / total;
  for (const bool implicit : {true, false}) {
    SCOPED_TRACE(implicit ? "method 11" : "method 10");
    std::fill(T.begin(), T.end(), 0.0);
    if (implicit) {
      soilheat::ImplicitStep step;
      step.dt = 1e5;
      step.surfaceTemperature = ts;
      step.bottomTemperature = tb;
      for (int s = 0; s < 2000; ++s) {
        ASSERT_TRUE(soilheat::SolveHeatColumn(k, n, step, at(lambda), at(capacity), at(dz), at(T), at(lower),
                                              at(diag), at(upper), at(rhs), at(next), at(zero), at(zero)));
        for (int j = k + 1; j <= n; ++j) at(T)[j] = at(next)[j];
      }
    } else {
      // 3600 s is inside the explicit limit of the snow, dz^2 C / (2 lambda) = 20000 s.
      for (int s = 0; s < 40000; ++s) {
        soilheat::InterfaceHeatFluxes(k, n, at(q), at(lambda), at(dz), at(T), tb, ts, 1.0, ts);
        soilheat::TemperatureChangeFromFluxes(k, n, at(change), at(q), at(dz), at(capacity), 3600);
        for (int j = k + 1; j <= n; ++j) at(next)[j] = at(T)[j];
        soilheat::LimitLayerTemperatures(k, n, at(next), at(T), at(change), at(q), tb, ts, ts, true);
        for (int j = k + 1; j <= n; ++j) at(T)[j] = at(next)[j];
      }
    }
    for (int j = k + 1; j <= n; ++j) EXPECT_NEAR(at(T)[j], ts - flux * at(above)[j], 1e-6) << j;
  }
}

// A 4 m column at 5 deg C whose surface steps to 15 deg C: after one day
// T - 5 = 10 erfc(z / (2 sqrt(kappa t))), the semi-infinite solution.
TEST(SoilHeatColumn, SurfaceStepFollowsTheErfcSolution) {
  UniformColumn col(200, 0.02, 5.0);
  EXPECT_NEAR(col.capacity[1], 2.4561e6, 1.0);
  const double kappa = col.lambda[1] / col.capacity[1];
  EXPECT_NEAR(kappa, 2.1065e-7, 1e-11);
  const double day = 86400.0;
  for (int s = 0; s < 1440; ++s) ASSERT_TRUE(col.Implicit(60.0, 15.0, 5.0));
  const struct {
    double z, expected;
  } depths[] = {{0.1, 6.00}, {0.2, 2.95}, {0.3, 1.16}};
  for (const auto& d : depths) {
    const double analytic = 10.0 * std::erfc(d.z / (2.0 * std::sqrt(kappa * day)));
    EXPECT_NEAR(analytic, d.expected, 0.005) << d.z;
    EXPECT_NEAR(col.At(d.z) - 5.0, analytic, 0.15) << d.z;
  }
}

// A daily sine at the surface is damped with depth as exp(-z / d),
// d = sqrt(2 kappa / omega) = 0.0761 m: 0.269 at 0.1 m.
TEST(SoilHeatColumn, DailyWaveDampsWithTheDampingDepth) {
  UniformColumn col(200, 0.02, 0.0);
  const double kappa = col.lambda[1] / col.capacity[1];
  const double omega = 2.0 * M_PI / 86400.0;
  const double damping = std::sqrt(2.0 * kappa / omega);
  EXPECT_NEAR(damping, 0.0761, 5e-5);
  const int dt = 60;
  double highest = -1e9, lowest = 1e9;
  const int days = 6;
  for (int s = 1; s <= days * 1440; ++s) {
    const double surface = 10.0 * std::sin(omega * s * dt);
    col.Explicit(dt, surface, 0.0);
    if (s > (days - 1) * 1440) {
      highest = std::max(highest, col.At(0.1));
      lowest = std::min(lowest, col.At(0.1));
    }
  }
  const double ratio = (highest - lowest) / 2.0 / 10.0;
  const double expected = std::exp(-0.1 / damping);
  EXPECT_NEAR(expected, 0.269, 0.001);
  EXPECT_NEAR(ratio, expected, 0.1 * expected);
}

TEST(SoilHeatColumn, OneLayerFeelsBothBoundaries) {
  UniformColumn col(1, 0.5, 0.0);
  for (int s = 0; s < 200; ++s) ASSERT_TRUE(col.Implicit(1e5, 10.0, 2.0));
  EXPECT_NEAR(col.T[1], 6.0, 1e-9);
}

// The lower boundary as a heat flux Q puts Tb half a layer below the bottom
// middle: Told[n] + dz Q / (2 lambda); with Q = 0 the bottom is insulated and
// a column between that and a fixed surface warms to the surface.
TEST(SoilHeatColumn, InsulatedBottomWarmsToTheSurface) {
  UniformColumn col(10, 0.1, 0.0);
  for (int s = 0; s < 3000; ++s) ASSERT_TRUE(col.Implicit(1e5, 10.0, col.T[10]));
  for (int j = 1; j <= 10; ++j) EXPECT_NEAR(col.T[static_cast<std::size_t>(j)], 10.0, 1e-6);
}

TEST(SoilHeatColumn, AdvectionWithoutAPositivePivotKeepsTheOldTemperatures) {
  UniformColumn col(5, 0.1, 3.0);
  for (int j = 1; j <= 5; ++j) col.T[static_cast<std::size_t>(j)] = j;
  std::vector<double> sink(col.Size(), 0.0);
  // A layer losing 0.1 m/s of water: its diagonal 1 - g W turns negative.
  sink[3] = 0.1;
  soilheat::ImplicitStep step;
  step.method = 12;
  step.dt = 3600.0;
  step.surfaceTemperature = 10.0;
  step.bottomTemperature = 2.0;
  step.sourceTemperature = 5.0;
  EXPECT_FALSE(soilheat::SolveHeatColumn(0, col.n, step, col.lambda.data(), col.capacity.data(),
                                         col.thickness.data(), col.T.data(), col.lower.data(), col.diag.data(),
                                         col.upper.data(), col.rhs.data(), col.next.data(), sink.data(),
                                         col.zero.data()));
  for (int j = 1; j <= 5; ++j) EXPECT_EQ(col.next[static_cast<std::size_t>(j)], j);
  // Water added at 5 deg C (a negative sink) pulls the layer towards it.
  sink[3] = -1e-6;
  ASSERT_TRUE(soilheat::SolveHeatColumn(0, col.n, step, col.lambda.data(), col.capacity.data(),
                                        col.thickness.data(), col.T.data(), col.lower.data(), col.diag.data(),
                                        col.upper.data(), col.rhs.data(), col.next.data(), sink.data(),
                                        col.zero.data()));
  std::vector<double> without(col.Size(), 0.0);
  sink[3] = 0.0;
  soilheat::SolveHeatColumn(0, col.n, step, col.lambda.data(), col.capacity.data(), col.thickness.data(),
                            col.T.data(), col.lower.data(), col.diag.data(), col.upper.data(), col.rhs.data(),
                            without.data(), sink.data(), col.zero.data());
  EXPECT_GT(col.next[3], without[3]);
  EXPECT_LT(col.next[3], 5.0);
}

TEST(SoilHeatColumn, ThomasMatchesDenseGaussianElimination) {
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> off(-2.0, 2.0), extra(0.01, 3.0), value(-50.0, 50.0);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + trial % 40;
    const auto size = static_cast<std::size_t>(n) + 1;
    std::vector<double> lower(size + 1, 0.0), diag(size + 1, 0.0), upper(size + 1, 0.0), rhs(size + 1, 0.0),
        x(size + 1, 0.0);
    for (int j = 1; j <= n; ++j) {
      lower[static_cast<std::size_t>(j)] = j > 1 ? off(random) : 0.0;
      upper[static_cast<std::size_t>(j)] = j < n ? off(random) : 0.0;
      diag[static_cast<std::size_t>(j)] =
          std::fabs(lower[static_cast<std::size_t>(j)]) + std::fabs(upper[static_cast<std::size_t>(j)]) + extra(random);
      rhs[static_cast<std::size_t>(j)] = value(random);
    }
    // Dense system with partial pivoting.
    std::vector<std::vector<double>> a(size - 1, std::vector<double>(size, 0.0));
    for (int j = 1; j <= n; ++j) {
      auto& row = a[static_cast<std::size_t>(j - 1)];
      if (j > 1) row[static_cast<std::size_t>(j - 2)] = lower[static_cast<std::size_t>(j)];
      row[static_cast<std::size_t>(j - 1)] = diag[static_cast<std::size_t>(j)];
      if (j < n) row[static_cast<std::size_t>(j)] = upper[static_cast<std::size_t>(j)];
      row[static_cast<std::size_t>(n)] = rhs[static_cast<std::size_t>(j)];
    }
    const auto m = static_cast<std::size_t>(n);
    for (std::size_t col = 0; col < m; ++col) {
      std::size_t pivot = col;
      for (std::size_t r = col + 1; r < m; ++r)
        if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
      std::swap(a[col], a[pivot]);
      for (std::size_t r = col + 1; r < m; ++r) {
        const double f = a[r][col] / a[col][col];
        for (std::size_t k = col; k <= m; ++k) a[r][k] -= f * a[col][k];
      }
    }
    std::vector<double> dense(m, 0.0);
    for (std::size_t r = m; r-- > 0;) {
      double s = a[r][m];
      for (std::size_t k = r + 1; k < m; ++k) s -= a[r][k] * dense[k];
      dense[r] = s / a[r][r];
    }
    ASSERT_TRUE(soilheat::SolveTridiagonal(1, n, lower.data(), diag.data(), upper.data(), rhs.data(), x.data()));
    for (int j = 1; j <= n; ++j)
      EXPECT_NEAR(x[static_cast<std::size_t>(j)], dense[static_cast<std::size_t>(j - 1)],
                  1e-12 * std::max(1.0, std::fabs(dense[static_cast<std::size_t>(j - 1)])))
          << trial << " " << j;
  }
  // A vanishing pivot is refused, not divided by.
  std::vector<double> lower = {0, 0, 1}, diag = {0, 1, 1}, upper = {0, 1, 0}, rhs = {0, 1, 1}, x(3, 0.0);
  EXPECT_FALSE(soilheat::SolveTridiagonal(1, 2, lower.data(), diag.data(), upper.data(), rhs.data(), x.data()));
}

// On random columns and steps far beyond the explicit limit, no limited
// temperature passes the neighbour that the directions of the fluxes at its
// two faces make its bound, though the unlimited ones do.
TEST(SoilHeatExplicit, BoundedUpdateNeverPassesItsNeighbours) {
  std::mt19937 random(77);
  std::uniform_real_distribution<double> temperature(-20.0, 20.0), conductivity(0.2, 2.5), thickness(0.01, 0.5),
      capacity(2e5, 3e6);
  int overshoots = 0;
  for (int trial = 0; trial < 500; ++trial) {
    const int n = 1 + trial % 12;
    const auto size = static_cast<std::size_t>(n) + 2;
    std::vector<double> T(size), lambda(size), d(size), C(size), q(size), change(size), limited(size), free(size);
    for (int j = 1; j <= n; ++j) {
      const auto k = static_cast<std::size_t>(j);
      T[k] = temperature(random);
      lambda[k] = conductivity(random);
      d[k] = thickness(random);
      C[k] = capacity(random);
    }
    const double tb = temperature(random), ta = temperature(random);
    const double ts = trial % 3 == 0 ? -9999.0 : temperature(random);
    const double surface = ts > -9999.0 ? ts : ta;
    soilheat::InterfaceHeatFluxes(0, n, q.data(), lambda.data(), d.data(), T.data(), tb, ta, 1.0, ts);
    soilheat::TemperatureChangeFromFluxes(0, n, change.data(), q.data(), d.data(), C.data(), 200000);
    limited = T;
    free = T;
    soilheat::LimitLayerTemperatures(0, n, limited.data(), T.data(), change.data(), q.data(), tb, ta, ts, true);
    soilheat::LimitLayerTemperatures(0, n, free.data(), T.data(), change.data(), q.data(), tb, ta, ts, false);
    for (int j = 1; j <= n; ++j) {
      const auto k = static_cast<std::size_t>(j);
      const double above = j == 1 ? surface : T[k - 1];
      const double below = j == n ? tb : T[k + 1];
      const bool upTop = q[k - 1] >= 0.0, upBottom = q[k] >= 0.0;
      double bound = 0.0;
      bool upper = true;
      if (upTop && upBottom) {
        bound = below;  // heat rises through the layer from below
      } else if (upTop) {
        bound = std::min(below, above), upper = false;  // the layer loses heat at both faces
      } else if (!upBottom) {
        bound = above;  // heat sinks through the layer from above
      } else {
        bound = std::max(below, above);  // the layer gains heat at both faces
      }
      if (upper) {
        EXPECT_LE(limited[k], bound) << trial << " " << j;
        overshoots += free[k] > bound;
      } else {
        EXPECT_GE(limited[k], bound) << trial << " " << j;
        overshoots += free[k] < bound;
      }
    }
  }
  EXPECT_GT(overshoots, 100);
}

TEST(SoilHeatExplicit, NodataSurfaceTakesTheAirTimesTheNFactor) {
  UniformColumn col(3, 0.1, 0.0);
  soilheat::InterfaceHeatFluxes(0, 3, col.q.data(), col.lambda.data(), col.thickness.data(), col.T.data(), 0.0,
                                -10.0, 0.5, -9999.0);
  EXPECT_NEAR(col.q[0], -5.0 * (-2.0 * col.lambda[1] / 0.1), 1e-12);
  soilheat::InterfaceHeatFluxes(0, 3, col.q.data(), col.lambda.data(), col.thickness.data(), col.T.data(), 0.0,
                                -10.0, 0.5, 4.0);
  EXPECT_NEAR(col.q[0], 4.0 * (-2.0 * col.lambda[1] / 0.1), 1e-12);
}

TEST(SoilHeatSteps, HeatStepsFitTheWaterSteps) {
  const struct {
    int nh, nw, heat, water, perWater;
  } cases[] = {
      {6, 2, 8, 2, 4},  // the next multiple above, also when already one
      {5, 2, 6, 2, 3},  {3, 2, 3, 3, 1},  // more heat steps, up to twice: as many water steps
      {4, 2, 4, 4, 1},  {1, 4, 4, 4, 1},  // fewer: as many heat steps as water steps
      {1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const soilheat::StepCoupling coupled = soilheat::CoupleSteps(c.nh, c.nw);
    EXPECT_EQ(coupled.heatSteps, c.heat) << c.nh << " " << c.nw;
    EXPECT_EQ(coupled.waterSteps, c.water) << c.nh << " " << c.nw;
    EXPECT_EQ(coupled.perWaterStep, c.perWater) << c.nh << " " << c.nw;
  }
  // A sub-step of 597 s in 10 heat steps advances each by 59 s.
  EXPECT_EQ(soilheat::HeatStepSeconds(597.0, 10), 59);
  UniformColumn col(2, 0.1, 0.0);
  const int step = soilheat::HeatStepSeconds(597.0, 10);
  soilheat::InterfaceHeatFluxes(0, 2, col.q.data(), col.lambda.data(), col.thickness.data(), col.T.data(), 0.0,
                                10.0, 1.0, 10.0);
  soilheat::TemperatureChangeFromFluxes(0, 2, col.change.data(), col.q.data(), col.thickness.data(),
                                        col.capacity.data(), step);
  EXPECT_NEAR(col.change[1], 59.0 * 10.0 * 2.0 * col.lambda[1] / 0.1 / (0.1 * col.capacity[1]), 1e-15);
}

TEST(SoilHeatSteps, StepCountFollowsTheTrialChangeAndTheStepLimits) {
  // No change: only the longest step counts (86400 / 1800 = 48).
  EXPECT_EQ(soilheat::HeatStepCount(0.0, 5.0, 5.0, 86400, 60.0, 1800.0), 48);
  // A change of 10 K against a difference of 4 K: 10 > 0.25 * 4 * r up to r = 10.
  EXPECT_EQ(soilheat::HeatStepCount(10.0, 9.0, 5.0, 3600, 60.0, 3600.0), 10);
  // ... unless the steps would get shorter than the shortest.
  EXPECT_EQ(soilheat::HeatStepCount(10.0, 9.0, 5.0, 3600, 600.0, 3600.0), 6);
  // Step limits of 0 s would never end the count: one step per second at most.
  EXPECT_EQ(soilheat::HeatStepCount(10.0, 5.0, 5.0, 3600, 0.0, 0.0), 3600);
}

// The thaw threshold of the loam's layers: where its liquid fraction falls
// to 0.5, from the van Genuchten closed form |T| = (0.5^(-1/m) - 1)^(1/n) /
// (alpha x), on the freezing table's 0.01 K grid.
TEST(SoilHeatThaw, ThresholdWhereTheLiquidFractionFallsToTheStatisticsValue) {
  SoilRecord soil = unsattest::Loam({0.5, 0.5});
  for (int layer = 0; layer <= 2; ++layer) soil.BuildRetentionTables(layer, 1.22);
  const double m = 1.0 - 1.0 / 1.56;
  const double closed = -std::pow(std::pow(0.5, -1.0 / m) - 1.0, 1.0 / 1.56) / (3.6 * 1.22);
  const double threshold = soilheat::ThresholdTemperature(soil, 1, 0.5);
  EXPECT_LE(threshold, closed);
  EXPECT_GT(threshold, closed - 0.01);
  // No entry that low: the table's end.
  EXPECT_EQ(soilheat::ThresholdTemperature(soil, 2, -1.0), -10.0);
}

TEST(SoilHeatThaw, ThawDepthIsTheDeepestCrossingOrTheWholeColumn) {
  const std::vector<double> h = {100.0, 99.5, 99.0, 98.5, 98.0};
  const std::vector<double> threshold(5, -0.5);
  const struct {
    const char* what;
    std::vector<double> T;  // layers 1..4
    double tlb, expected;
  } cases[] = {
      {"all frozen", {-5, -5, -5, -5}, -5.0, 0.0},
      {"all thawed over a frozen boundary", {5, 5, 5, 5}, -5.0, -2.0},
      {"all thawed over a thawed boundary", {5, 5, 5, 5}, 5.0, 0.0},
      // between the middles 99.25 (1) and 98.75 (-3): 99.25 - 0.5 * 1.5 / 4
      {"one crossing", {3, 1, -3, -3}, -5.0, -0.9375},
      // the deeper of two crossings: 98.75 - 0.5 * 1.5 / 2
      {"two crossings", {1, -1, 1, -1}, -5.0, -1.625},
  };
  for (const auto& c : cases) {
    std::vector<double> T = {0.0};
    T.insert(T.end(), c.T.begin(), c.T.end());
    EXPECT_NEAR(soilheat::ThawDepth(4, T.data(), threshold.data(), h.data(), c.tlb), c.expected, 1e-12) << c.what;
  }
}

// Frozen where the temperature, linear between the layer middles (and the
// boundary below, the surface above), is at or below the threshold -0.5,
// counted below the table height D.
TEST(SoilHeatThaw, FrozenSoilBelowTheGroundwaterTable) {
  const std::vector<double> h = {0.0, -0.5, -1.0, -1.5, -2.0};
  const std::vector<double> threshold(5, -0.5);
  const std::vector<double> T = {0.0, 1.0, 1.0, -1.0, -1.0};  // middles -0.25, -0.75, -1.25, -1.75
  const struct {
    double table, surface, expected;
  } cases[] = {
      // frozen from -1.125 (between 1 at -0.75 and -1 at -1.25) to the bottom
      {-1.0, 2.0, 0.875},
      {-1.5, 2.0, 0.5},
      {0.0, 2.0, 0.875},
      // a frozen surface (-3) over the middle of layer 1 (1): frozen above -0.15625
      {0.0, -3.0, 0.875 + 0.15625},
      {-0.1, -3.0, 0.875 + 0.05625},
      {-3.0, -3.0, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(soilheat::FrozenDepthBelowTable(4, T.data(), threshold.data(), h.data(), -1.0, c.table, c.surface),
                c.expected, 1e-12)
        << c.table << " " << c.surface;
}

}  // namespace
