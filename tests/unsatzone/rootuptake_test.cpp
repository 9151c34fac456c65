// Root water uptake of one vegetation layer. Oracles: the closed forms of
// the root distribution and the Feddes-type reduction (numbers from an
// independent script), the van Genuchten content of the drought limit, and
// the water each layer can give.

#include "unsatzone/rootuptake.h"

#include <gtest/gtest.h>

#include <vector>

#include "column_harness.h"

namespace {

using unsattest::ColumnHarness;
using unsattest::ContentAt;
using unsattest::kLoamSoil;
using unsattest::UniformSoil;

constexpr double kLayer = 0.25;  // m
constexpr int kLayers = 4;
// Loam content at 3.45 m suction (van Genuchten closed form).
constexpr double kLoamAt345 = 0.163271;

// Four 0.25-m loam layers at 1.2 m suction, with the outputs of a call.
struct UptakeColumn {
  ColumnHarness h{UniformSoil(kLoamSoil, kLayers, kLayer), kLayers};
  std::vector<double> share = std::vector<double>(kLayers + 1, 0.0);
  std::vector<double> uptake = share, evaporation = share, accumulated = share, weight = share;
  std::vector<double> liquid = std::vector<double>(kLayers + 1, 1.0);
  bool frozenSoilArrays = false;

  UptakeColumn() {
    for (int j = 1; j <= kLayers; ++j) h.column->theta[j] = ContentAt(kLoamSoil, 1.2);
  }
  rootuptake::ColumnView View() const {
    richards::Column& c = *h.column;
    return {kLayers,
            c.thickness.Indexed(),
            c.thetaMax.Indexed(),
            c.thetaMin.Indexed(),
            c.theta.Indexed(),
            frozenSoilArrays ? liquid.data() : nullptr,
            c.bottoms.Indexed()};
  }
  int Run(const rootuptake::VegetationParameters& veg, const rootuptake::Demand& demand, double& rootDepth) {
    std::fill(evaporation.begin(), evaporation.end(), 0.0);
    return rootuptake::RootWaterUptake(
        h.soil, veg, demand, View(), rootDepth,
        {share.data(), uptake.data(), evaporation.data(), accumulated.data(), weight.data()});
  }
  double Sum(const std::vector<double>& v) const {
    double s = 0.0;
    for (int j = 1; j <= kLayers; ++j) s += v[static_cast<std::size_t>(j)];
    return s;
  }
};

// No drought (limit at 100 m) and no wetness (limit above saturation).
constexpr rootuptake::VegetationParameters kUnstressed{0.0, 100.0, 1.0, 1.0};

rootuptake::Demand Demand(double tp, double ep, double cover, double depth) {
  rootuptake::Demand d;
  d.transpiration = tp;
  d.evaporation = ep;
  d.cover = cover;
  d.depth = depth;
  d.factor = 1e-3;
  d.deepestTaker = kLayers;
  return d;
}

TEST(RootWaterUptake, RootWeightsFollowTheDistributionShape) {
  const struct {
    double rootDist;
    double weights[3];
  } cases[] = {{0.0, {0.659722, 0.3125, 0.027778}}, {2.0, {0.544504, 0.409643, 0.045853}}};
  for (const auto& tc : cases) {
    UptakeColumn col;
    double rootDepth = 0.6;
    const int rooted = col.Run({tc.rootDist, 100.0, 1.0, 1.0}, Demand(1.0, 0.0, 1.0, 0.1), rootDepth);
    EXPECT_EQ(rooted, 3);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(col.weight[static_cast<std::size_t>(j)], tc.weights[j - 1], 1e-6);
    EXPECT_NEAR(col.share[1], 0.25 / 0.6, 1e-12);
    EXPECT_NEAR(col.share[3], 0.1 / 0.6, 1e-6);
    EXPECT_EQ(col.uptake[4], 0.0);
    EXPECT_EQ(rootDepth, 0.6);
  }
}

TEST(RootWaterUptake, AShallowRootZoneIsRaisedToTheFirstLayer) {
  UptakeColumn col;
  double rootDepth = 0.1;
  // The zone ends on the boundary of layer 1: layer 2 is its last, barely
  // rooted layer.
  EXPECT_EQ(col.Run(kUnstressed, Demand(1.0, 0.0, 1.0, 0.1), rootDepth), 2);
  EXPECT_EQ(rootDepth, kLayer);
  EXPECT_NEAR(col.weight[1], 1.0, 1e-9);
  EXPECT_NEAR(col.weight[2], 0.0, 1e-9);
}

TEST(RootWaterUptake, WithoutStressTheUptakeIsTheDemandOfTheCover) {
  for (const double cover : {1.0, 0.6}) {
    UptakeColumn col;
    double rootDepth = 0.6;
    col.accumulated[2] = 5.0;
    col.Run({1.3, 100.0, 1.0, 1.0}, Demand(0.8, 0.0, cover, 0.1), rootDepth);
    EXPECT_NEAR(col.Sum(col.uptake), 0.8 * cover, 0.8 * cover * 1e-12);
    EXPECT_NEAR(col.accumulated[2], 5.0 + col.uptake[2], 1e-15);
  }
}

TEST(RootWaterUptake, AWetLayerPassesItsShareDownAtMostTwiceTheNextWeight) {
  UptakeColumn col;
  col.h.column->theta[1] = kLoamSoil.thetaS;
  double rootDepth = 0.6;
  // Factor 0 at saturation: all of layer 1's 0.659722 moves, layer 2 takes
  // twice its 0.3125 and the rest is lost to the evaporation demand.
  col.Run({0.0, 100.0, 0.9, 0.0}, Demand(1.0, 0.0, 1.0, 0.1), rootDepth);
  EXPECT_NEAR(col.weight[1], 0.0, 1e-12);
  EXPECT_NEAR(col.weight[2], 0.9375, 1e-6);
  EXPECT_NEAR(col.weight[3], 0.027778, 1e-6);
  EXPECT_NEAR(col.Sum(col.uptake), 1.0 - (0.659722 - 0.625), 1e-6);
}

TEST(RootWaterUptake, TheDeepestRootedLayersReductionIsAddedToTheEvaporationDemand) {
  UptakeColumn col;
  col.h.column->theta[3] = kLoamSoil.thetaS;
  double rootDepth = 0.6;
  const double tp = 2.0, cover = 0.5;
  // zE below the first layer: only layer 1 evaporates, O * (1 - v^2).
  col.Run({0.0, 100.0, 0.9, 0.0}, Demand(tp, 0.0, cover, 0.1), rootDepth);
  const double lost = 1.0 / 36.0;  // the normalised weight of layer 3
  const double dry = (kLoamSoil.thetaS - col.h.column->theta[1]) / kLoamSoil.thetaS;
  EXPECT_NEAR(col.evaporation[1], lost * tp * cover * (1.0 - dry * dry), 1e-9);
  EXPECT_EQ(col.evaporation[2], 0.0);
  EXPECT_NEAR(col.accumulated[0], col.evaporation[1], 1e-15);
}

TEST(RootWaterUptake, ADryLayerIsReducedTowardTheResidualContent) {
  UptakeColumn col;
  // Layer 2 halfway between the residual content and the drought limit.
  col.h.column->theta[2] = (kLoamSoil.thetaR + kLoamAt345) / 2.0;
  double rootDepth = 0.5;  // layers 1, 2 and a sliver of 3
  col.h.column->theta[3] = kLoamSoil.thetaR;
  rootuptake::Demand d = Demand(1.0, 0.0, 1.0, 0.1);
  d.deepestTaker = 1;  // no layer takes a share over
  col.Run({0.0, 3.45, 1.0, 1.0}, d, rootDepth);
  // Unreduced weights 0.75 and 0.25 (closed form for rd 0.5, RootDist 0).
  EXPECT_NEAR(col.weight[1], 0.75, 1e-4);
  EXPECT_NEAR(col.weight[2], 0.25 * 0.5, 1e-4);
}

TEST(RootWaterUptake, EvaporationAloneNeverEmptiesALayer) {
  // A huge demand on a nearly dry top layer: the frozen-soil form stops at
  // the residual content, the plain form at 0; the cover shares it.
  for (const bool frozenSoilArrays : {true, false}) {
    UptakeColumn col;
    col.frozenSoilArrays = frozenSoilArrays;
    col.h.column->theta[1] = kLoamSoil.thetaR + 0.01;
    double rootDepth = 0.6;
    const double cover = 0.3;
    col.Run(kUnstressed, Demand(0.0, 1000.0, cover, 0.1), rootDepth);
    const double floor = frozenSoilArrays ? kLoamSoil.thetaR : 0.0;
    const double left = col.h.column->theta[1] - col.evaporation[1] * 1e-3 / kLayer;
    EXPECT_GE(left, floor - 1e-15) << frozenSoilArrays;
    EXPECT_NEAR(col.evaporation[1], (1.0 - cover) * (col.h.column->theta[1] - floor) * kLayer * 1e3, 1e-9);
  }
}

TEST(RootWaterUptake, ALargeUptakeCanStillTakeTheLayerBelowItsResidualContent) {
  UptakeColumn col;
  col.frozenSoilArrays = true;
  col.h.column->theta[1] = kLoamSoil.thetaR + 0.01;
  double rootDepth = kLayer;
  col.Run(kUnstressed, Demand(100.0, 10.0, 1.0, 0.1), rootDepth);
  // With full cover the evaporation falls to 0, the uptake stays.
  EXPECT_EQ(col.evaporation[1], 0.0);
  EXPECT_LT(col.h.column->theta[1] - col.uptake[1] * 1e-3 / kLayer, kLoamSoil.thetaR);
}

TEST(RootWaterUptake, EvaporationTakesTheLayersDownToItsDepthAndNoFurther) {
  const struct {
    double depth;
    int lastLayer;
  } cases[] = {{0.1, 1}, {0.25, 1}, {0.3, 2}, {5.0, kLayers}};
  for (const auto& tc : cases) {
    UptakeColumn col;
    col.frozenSoilArrays = true;
    double rootDepth = 0.6;
    col.Run(kUnstressed, Demand(0.0, 0.5, 0.0, tc.depth), rootDepth);
    for (int j = 1; j <= kLayers; ++j)
      EXPECT_EQ(col.evaporation[static_cast<std::size_t>(j)] > 0.0, j <= tc.lastLayer) << tc.depth << " " << j;
    // Each layer takes its relative saturation of what is left, scaled by
    // the share of the depth still to come.
    const double x = (col.h.column->theta[1] - kLoamSoil.thetaR) / (kLoamSoil.thetaS - kLoamSoil.thetaR);
    EXPECT_NEAR(col.evaporation[1], x * 0.5, 1e-12);
    EXPECT_LE(col.accumulated[0], 0.5 + 1e-15);
  }
}

TEST(RootWaterUptake, ALayerBelowItsResidualContentGivesNoEvaporation) {
  UptakeColumn col;
  col.frozenSoilArrays = true;
  col.h.column->theta[1] = kLoamSoil.thetaR - 0.01;
  double rootDepth = 0.6;
  col.Run(kUnstressed, Demand(0.0, 0.5, 0.5, 0.1), rootDepth);
  EXPECT_EQ(col.evaporation[1], 0.0);
}

}  // namespace
