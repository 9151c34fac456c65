// The water balance of a column's snow layers and their first temperature
// profile.

#include "unsatzone/snowlayers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "loam.h"

namespace {

using snowlayers::kEmpty;

// A snow type of n layers of 0.1 m, dry density 400 kg/m3, with the loam's
// retention parameters.
SoilRecord SnowType(int n) {
  SoilRecord type = unsattest::Loam(std::vector<double>(static_cast<std::size_t>(n), 0.1));
  type.DryDensity.assign(static_cast<std::size_t>(n) + 1, 400.0);
  return type;
}

// The arrays of a pack of n layers: layer arrays 1..n, column arrays 1 - n..0.
struct TestPack {
  explicit TestPack(int layers)
      : n(layers), type(SnowType(std::max(layers, 1))), solid(n + 1, 0.0), liquid(n + 1, 0.0), density(n + 1, kEmpty),
        theta(n + 1, kEmpty), thetaSat(n + 1, 0.9), thickness(n + 1, kEmpty), fraction(n + 1, 0.0),
        temperature(n + 1, kEmpty) {
    settings.layers = n;
    settings.snow = &type;
  }
  // Column index of layer i.
  int K(int i) const { return i - n; }
  double& Theta(int i) { return theta[static_cast<std::size_t>(i)]; }
  double& Dz(int i) { return thickness[static_cast<std::size_t>(i)]; }
  double& F(int i) { return fraction[static_cast<std::size_t>(i)]; }
  double& T(int i) { return temperature[static_cast<std::size_t>(i)]; }
  void Layer(int i, double content, double dz, double liquidShare, double t, double iceBefore = 0.0) {
    Theta(i) = content;
    Dz(i) = dz;
    F(i) = liquidShare;
    T(i) = t;
    solid[static_cast<std::size_t>(i)] = iceBefore;
    density[static_cast<std::size_t>(i)] = 0.3;
  }
  snowlayers::Balance Run() {
    // Column arrays are stored by layer, so index k = i - n is element i.
    const auto column = [this](std::vector<double>& v) { return v.data() + n; };
    return snowlayers::LayerWater(settings, {solid.data(), liquid.data(), column(theta), column(thetaSat),
                                             column(thickness), column(fraction), column(temperature),
                                             density.data()});
  }
  double Water() const {
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += solid[static_cast<std::size_t>(i)] + liquid[static_cast<std::size_t>(i)];
    return sum;
  }
  bool IsEmpty(int i) {
    return Theta(i) == kEmpty && Dz(i) == kEmpty && T(i) == kEmpty && density[static_cast<std::size_t>(i)] == kEmpty &&
           solid[static_cast<std::size_t>(i)] == 0.0 && liquid[static_cast<std::size_t>(i)] == 0.0;
  }

  int n;
  SoilRecord type;
  snowlayers::Settings settings;
  std::vector<double> solid, liquid, density;
  // Column arrays, element i for layer i (column index i - n).
  std::vector<double> theta, thetaSat, thickness, fraction, temperature;
};

TEST(SnowLayerWater, NoLayersChangeNothing) {
  TestPack pack(0);
  EXPECT_EQ(pack.Run().drained, 0.0);
}

// 0.05 mm of ice is too little for a layer: it goes, its liquid water
// drains, the layer above moves down into its place and the top layer,
// thinner than a fresh one, is empty.
TEST(SnowLayerWater, LayerWithExactlyLeastIceIsRemovedAndItsLiquidDrains) {
  TestPack pack(2);
  pack.Layer(1, 0.3, 0.05, 0.05, -3.0, 14.25);
  pack.Layer(2, 0.2, 0.001, 0.75, -1.0);
  ASSERT_EQ(0.2 * 1000.0 * 0.001 * (1.0 - 0.75), 0.05);
  const snowlayers::Balance b = pack.Run();
  EXPECT_DOUBLE_EQ(b.drained, 0.15);
  EXPECT_TRUE(pack.IsEmpty(1));
  EXPECT_DOUBLE_EQ(pack.solid[2], 14.25);
  EXPECT_DOUBLE_EQ(pack.liquid[2], 0.75);
  EXPECT_EQ(pack.Dz(2), 0.05);
  EXPECT_EQ(pack.T(2), -3.0);

  // A little more ice keeps the layer.
  TestPack kept(1);
  kept.Layer(1, 0.2, 0.001, 0.749, -1.0);
  kept.Run();
  EXPECT_GT(kept.solid[1], 0.05);
  EXPECT_FALSE(kept.IsEmpty(1));
}

// 50 mm of water, half of it liquid: the layer holds hc times its 25 mm of
// ice as liquid and drains the rest (a hand calculation).
TEST(SnowLayerWater, HoldingCapacityCutsTheLiquidAndSetsFractionAndTemperature) {
  struct Case {
    double hc, liquid, drained, fraction;
  };
  for (const Case& c : {Case{0.1, 2.5, 22.5, 1.0 / 11.0}, Case{0.0, 0.0, 25.0, 0.0}}) {
    TestPack pack(1);
    pack.settings.holdingCapacity = c.hc;
    pack.Layer(1, 0.5, 0.1, 0.5, -0.5, 25.0);
    const snowlayers::Balance b = pack.Run();
    EXPECT_DOUBLE_EQ(pack.solid[1], 25.0) << c.hc;
    EXPECT_DOUBLE_EQ(pack.liquid[1], c.liquid) << c.hc;
    EXPECT_DOUBLE_EQ(b.drained, c.drained) << c.hc;
    EXPECT_DOUBLE_EQ(pack.F(1), c.fraction) << c.hc;
    // The layer shrinks with the water it lost.
    EXPECT_DOUBLE_EQ(pack.Dz(1), 0.1 * (25.0 + c.liquid) / 50.0) << c.hc;
    EXPECT_LE(pack.density[1], 1.0);
    if (c.hc > 0.0) {
      // On the freezing curve of the snow type: loam alpha 3.6, n 1.56.
      const double n = 1.56, m = 1.0 - 1.0 / n, F = 1.0 / 11.0;
      const double expected = -std::pow(std::pow(1.0 - F, 1.0 / m), 1.0 / n) / (1.22 * 3.6 * std::pow(F, 1.0 / (m * n)));
      EXPECT_NEAR(pack.T(1), expected, 1e-12);
      EXPECT_LT(pack.T(1), 0.0);
    } else {
      EXPECT_EQ(pack.T(1), -2.5);
    }
  }
}

// A thin, light layer under a wet one is compacted to the dry density of
// its type and, still thinner than a quarter of a fresh layer, takes the
// layer above in; under a dry layer nothing of that happens.
TEST(SnowLayerWater, ThinLayerMergesOnlyUnderAWetLayer) {
  TestPack wet(2);
  wet.Layer(1, 0.2, 0.1, 0.0, -4.0, 20.0);
  wet.Layer(2, 0.1, 0.02, 0.0, -1.0, 2.0);
  EXPECT_EQ(wet.Run().drained, 0.0);
  EXPECT_NEAR(wet.Water(), 22.0, 1e-12);
  // The merged layer (0.105 m) is split again with the top layer.
  const double merged = (20.0 * -4.0 + 2.0 * -1.0) / 22.0;
  EXPECT_NEAR(wet.T(2), merged, 1e-12);
  EXPECT_GT(wet.Dz(1), 0.0);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_LE(wet.density[static_cast<std::size_t>(i)], 1.0);
    EXPECT_NEAR(wet.Theta(i) * 1000.0 * wet.Dz(i), wet.solid[static_cast<std::size_t>(i)], 1e-9);
  }

  TestPack dry(2);
  dry.Layer(1, 0.0, 0.1, 0.0, -4.0);
  dry.Layer(2, 0.1, 0.02, 0.0, -1.0, 2.0);
  dry.Run();
  EXPECT_TRUE(dry.IsEmpty(1));
  EXPECT_EQ(dry.Dz(2), 0.02);
  EXPECT_EQ(dry.T(2), -1.0);
  EXPECT_DOUBLE_EQ(dry.solid[2], 2.0);
}

// An empty layer under a wet one holds no water: it is removed and the
// pack above moves down into the gap, creating no water.
TEST(SnowLayerWater, EmptyLayerUnderAWetOneClosesTheGapWithoutCreatingWater) {
  TestPack pack(3);
  pack.Layer(1, 0.3, 0.08, 0.0, -2.0, 24.0);
  pack.Layer(3, 0.4, 0.1, 0.0, -1.0, 40.0);
  const snowlayers::Balance b = pack.Run();
  EXPECT_EQ(b.drained, 0.0);
  EXPECT_NEAR(pack.Water(), 64.0, 1e-9);
  EXPECT_TRUE(pack.IsEmpty(1));
  EXPECT_DOUBLE_EQ(pack.solid[2], 24.0);
  EXPECT_EQ(pack.Dz(2), 0.08);
  EXPECT_EQ(pack.T(2), -2.0);
  EXPECT_DOUBLE_EQ(pack.solid[3], 40.0);
}

// Random packs (empty layers only above the occupied ones, sometimes an
// empty layer inside): the water on entry, the gap counting 0, is what the
// layers hold after plus what drained plus the ice of removed layers.
TEST(SnowLayerWater, RandomPacksConserveWater) {
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = 1 + static_cast<int>(unit(random) * 6);
    TestPack pack(n);
    pack.settings.holdingCapacity = unit(random) * 0.2;
    const int top = 1 + static_cast<int>(unit(random) * n);
    const int gap = unit(random) < 0.3 && top < n ? top + 1 + static_cast<int>(unit(random) * (n - top)) : 0;
    double entry = 0.0;
    for (int i = top; i <= n; ++i) {
      pack.thetaSat[static_cast<std::size_t>(i)] = 0.5 + 0.45 * unit(random);
      if (i == gap) continue;
      const double content = unit(random) < 0.1 ? 0.0 : 0.9 * unit(random);
      const double dz = 0.0005 + 0.3 * unit(random);
      const double share = unit(random) < 0.1 ? (unit(random) < 0.5 ? 0.0 : 1.0) : unit(random);
      pack.Layer(i, content, dz, share, -10.0 * unit(random), 300.0 * unit(random));
      entry += content * 1000.0 * dz;
    }
    const snowlayers::Balance b = pack.Run();
    EXPECT_NEAR(entry, pack.Water() + b.drained + b.removedIce, 1e-9) << trial;
    EXPECT_GE(b.drained, 0.0) << trial;
    for (int i = 1; i <= n; ++i) {
      const auto e = static_cast<std::size_t>(i);
      EXPECT_TRUE(std::isfinite(pack.solid[e]) && std::isfinite(pack.liquid[e])) << trial;
      EXPECT_GE(pack.solid[e], 0.0) << trial;
      if (!pack.IsEmpty(i)) {
        EXPECT_LE(pack.density[e], 1.0) << trial;
        EXPECT_GT(pack.Dz(i), 0.0) << trial;
      }
    }
  }
}

// N = 5 with ice in layers 3..5: the profile starts at layer 3, between the
// air at the snow surface and the first soil layer, never above 0 deg C.
TEST(SnowLayerProfile, StartsAtTheTopOfTheIceRunAndStaysAtOrBelowZero) {
  const int n = 5;
  std::vector<double> solid{0, 0, 0, 5, 5, 5};
  const std::vector<double> thickness{kEmpty, kEmpty, kEmpty, 0.2, 0.1, 0.1};
  // Lower boundaries: the soil surface at 100 m.
  const std::vector<double> height{100.5, 100.4, 100.3, 100.2, 100.1, 100.0};
  std::vector<double> T(n + 1, 1.0);
  EXPECT_EQ(snowlayers::FirstProfile(n, solid.data(), thickness.data(), height.data(), 4.0, -10.0, T.data()), 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(T[static_cast<std::size_t>(k)], kEmpty);
  // Depth 0.4 m; the top layer's middle 0.1 m below the snow surface.
  EXPECT_NEAR(T[3], 0.25 * 4.0 + 0.75 * -10.0, 1e-12);
  for (int k = 3; k <= n; ++k) EXPECT_LE(T[static_cast<std::size_t>(k)], 0.0);
  EXPECT_LT(T[3], T[4]);

  solid[5] = 0.0;
  EXPECT_EQ(snowlayers::FirstProfile(n, solid.data(), thickness.data(), height.data(), 4.0, -10.0, T.data()), n + 1);
  for (double t : T) EXPECT_EQ(t, kEmpty);
}

}  // namespace
