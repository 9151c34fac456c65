// The Richards iteration of one soil column. Oracles: Darcy's law, the
// van Genuchten-Mualem closed forms (exact at the table nodes), water
// balance of each inner step, hydrostatic rest and the unit-gradient steady
// state under a constant infiltration.

#include "unsatzone/richards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "column_harness.h"
#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "support/test_support.h"

namespace {

using unsattest::ColumnHarness;
using unsattest::ContentAt;
using unsattest::kLoamSoil;
using unsattest::kSandSoil;
using unsattest::kSiltLoamSoil;
using unsattest::LayeredSoil;
using unsattest::UniformSoil;

constexpr double kHour = 3600.0;
// Mualem kr of the loam at 1.2 m suction.
constexpr double kLoamKr12 = 7.660965e-4;

TEST(RichardsDarcy, FluxIsPositiveUpward) {
  EXPECT_DOUBLE_EQ(richards::DarcyFlux(1e-6, -1.0, -2.0, 0.1, 0.1), -1e-5);
  EXPECT_DOUBLE_EQ(richards::DarcyFlux(1e-6, -2.0, -1.0, 0.1, 0.3), 5e-6);
}

TEST(RichardsDarcy, HarmonicMeanOfTheLayerConductivities) {
  EXPECT_NEAR(richards::HarmonicConductivity(1e-6, 4e-6, 0.1, 0.1), 1.6e-6, 1e-20);
  // A thin conductive layer over a thick tight one: the tight one rules.
  EXPECT_NEAR(richards::HarmonicConductivity(1e-4, 1e-8, 0.01, 0.99), 1e-8 / 0.99 * (1 - 1e-6), 1e-12);
  EXPECT_EQ(richards::HarmonicConductivity(0.0, 0.0, 0.1, 0.1), 0.0);
  EXPECT_EQ(richards::HarmonicConductivity(0.0, 1e-6, 0.1, 0.1), 0.0);
}

TEST(RichardsDarcy, ADryLayerTakesTheOtherRelativeConductivity) {
  // Interface 1 lies at g - 1 and takes the harmonic mean of Ks1 kr and
  // Ks2 kr, kr that of the wet layer; loam over silt loam.
  const double siltKr = UniformSoil(kSiltLoamSoil, 1, 0.1).RelativeConductivityAtWaterContent(
      1, ContentAt(kSiltLoamSoil, 1.2), 1.0, -1.0, -1.0);
  const struct {
    double upper, lower, kr;
  } cases[] = {
      {ContentAt(kLoamSoil, 1.2), kSiltLoamSoil.thetaR, kLoamKr12},  // water moves down into the dry layer
      {kLoamSoil.thetaR, ContentAt(kSiltLoamSoil, 1.2), siltKr},     // and up into the dry layer
      {kLoamSoil.thetaR, kSiltLoamSoil.thetaR, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.upper << " over " << c.lower);
    ColumnHarness h(LayeredSoil({{kLoamSoil, 0.1}, {kSiltLoamSoil, 0.1}, {kLoamSoil, 0.1}}), 2);
    richards::Column& col = *h.column;
    h.AtRest();
    col.theta[1] = c.upper;
    col.theta[2] = c.lower;
    // The head of layer 2 where its content puts it.
    h.cell.tableHeight = h.Middle(2) - h.Suction(2, c.lower);
    h.HeadsFromContents();
    col.StartInnerStep(h.cell);
    double drainage = 0.0;
    // A minute: too short for the flux to turn the order of the heads.
    col.LayerConductivities(h.cell, 0.0, 60.0, drainage);
    const double k =
        richards::HarmonicConductivity(c.kr * kLoamSoil.ksat, c.kr * kSiltLoamSoil.ksat, 0.1, 0.1);
    const double expected = richards::DarcyFlux(k, col.heads[1], col.heads[2], 0.1, 0.1);
    EXPECT_NEAR(col.flux[1], expected, 1e-6 * std::fabs(expected));
    if (c.kr == 0.0) {
      EXPECT_EQ(col.flux[1], 0.0);
    }
  }
}

TEST(RichardsColumn, ColumnAtRestStaysAtRest) {
  // Table at the top of layer 12 of 20 layers of 0.1 m.
  ColumnHarness h(UniformSoil(kLoamSoil, 20, 0.1), 12);
  h.AtRest();
  std::vector<double> start(21);
  for (int j = 1; j <= 20; ++j) start[static_cast<std::size_t>(j)] = h.column->theta[j];
  for (int step = 0; step < 100; ++step) {
    h.Step(0.0, kHour);
    for (int j = 0; j <= 20; ++j) EXPECT_NEAR(h.column->flux[j], 0.0, 1e-15) << "interface " << j;
  }
  for (int j = 1; j <= 20; ++j) EXPECT_NEAR(h.column->theta[j], start[static_cast<std::size_t>(j)], 1e-10) << j;
}

// Sum of d (theta - theta0) against the fluxes over the updated range.
void ExpectBalanced(const ColumnHarness& h) {
  const richards::Column& col = *h.column;
  const int k = h.cell.topIndex;
  const int limit = col.RangeLimit(std::max(h.cell.groundwaterLayer, h.cell.lowerBound));
  double stored = 0.0, lateral = 0.0;
  for (int j = k + 1; j <= limit; ++j) {
    ASSERT_GT(col.theta[j], 0.0);
    ASSERT_LT(col.theta[j], 1.0);
    stored += col.thickness[j] * (col.theta[j] - col.theta0[j]);
    lateral += col.gain[j] - col.loss[j] - col.interflow[j];
  }
  const double budget = kHour * (-col.flux[k] + lateral + col.flux[limit]);
  EXPECT_NEAR(stored, budget, 1e-12);
}

TEST(RichardsColumn, EveryInnerStepKeepsTheWaterBalance) {
  struct Case {
    const char* name;
    SoilRecord soil;
    int groundwaterLayer;
    double suction;  // of the unsaturated layers at the start
    double topFlux;
    std::vector<std::pair<int, double>> gains, losses;
    double density;
  };
  std::vector<std::pair<unsattest::VanGenuchten, double>> loamOverSand(5, {kLoamSoil, 0.1});
  loamOverSand.resize(12, {kSandSoil, 0.1});
  Case cases[] = {
      {"dry loam wetting", UniformSoil(kLoamSoil, 12, 0.1), 12, 6.0, 2e-6, {}, {}, 0.5},
      {"wet sand draining", UniformSoil(kSandSoil, 20, 0.1), 20, 0.05, 0.0, {}, {{20, 1e-6}}, 0.5},
      {"loam over sand", LayeredSoil(loamOverSand), 12, 2.0, 1e-6, {{3, 2e-7}}, {{12, 1e-7}}, 0.2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnHarness h(std::move(c.soil), c.groundwaterLayer);
    h.cell.channelDensity = c.density;
    h.cell.tanBeta = 0.3;
    h.Uniform(c.suction);
    double interflow = 0.0;
    for (int step = 0; step < 24; ++step) {
      h.Step(c.topFlux, kHour, c.gains, c.losses);
      ExpectBalanced(h);
      for (int j = 1; j <= h.soil.layers; ++j) interflow += h.column->interflow[j];
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(interflow, 0.0);
  }
}

TEST(RichardsColumn, InterflowNeedsWaterAboveFieldCapacity) {
  // Layer 2 of 0.1 m loam at the suction given; table at the top of layer 6.
  const double available = (ContentAt(kLoamSoil, 1.2) - ContentAt(kLoamSoil, 3.45)) * 0.1 / kHour;
  const double unlimited = kLoamSoil.ksat * kLoamKr12 * 0.1;
  const struct {
    double suction, density, tanBeta, expected;
  } cases[] = {
      {1.2, 2.0, 0.5, unlimited * 2.0 * 0.5},  // Ks kr d times the density and the slope
      {1.2, 2.0, 1.5, unlimited * 2.0},        // a slope above 1 is not applied
      {1.2, 1e9, 0.5, available},              // never more than the water above field capacity
      {1.2, 0.0, 0.5, 0.0},
      {3.45, 1e9, 0.5, 0.0},
      {3.5, 1e9, 0.5, 0.0},
      {6.9, 1e9, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.suction << " m, density " << c.density << ", slope " << c.tanBeta);
    // At rest with layer 2 (centre 0.15 m deep) at the suction.
    ColumnHarness h(UniformSoil(kLoamSoil, 80, 0.1), 1);
    h.SetTable(0.15 + c.suction);
    h.cell.channelDensity = c.density;
    h.cell.tanBeta = c.tanBeta;
    h.AtRest();
    ASSERT_NEAR(h.column->theta[2], ContentAt(kLoamSoil, c.suction), 1e-3);
    h.column->StartInnerStep(h.cell);
    double suction = 0.0, drainage = 0.0;
    h.column->HeadsFromContents(h.cell, true, suction);
    h.column->LayerConductivities(h.cell, 0.0, kHour, drainage);
    EXPECT_NEAR(h.column->interflow[2], c.expected, 1e-6 * c.expected);
    EXPECT_LE(h.column->interflow[2], available);
    // The saturated zone gives none.
    const int g = h.cell.groundwaterLayer;
    for (int j = g; j <= g + 1; ++j) EXPECT_EQ(h.column->interflow[j], 0.0) << j;
  }
}

// Layers 1 and 2 of a loam column, 0.1 m each, with the given old heads.
struct InterfaceCase {
  ColumnHarness h{UniformSoil(kLoamSoil, 4, 0.1), 4};
  InterfaceCase(double upperHead, double lowerHead) {
    h.column->heads[1] = h.Middle(1) - upperHead;
    h.column->heads[2] = h.Middle(2) - lowerHead;
  }
};

TEST(RichardsLimit, AFluxFromBelowFillsAtMostThePoreSpace) {
  const double free = (0.43 - 0.40) * 0.1 / kHour;
  const struct {
    const char* name;
    double fluxAbove, flux, expected;
  } cases[] = {
      {"capped to the free pore volume", 0.0, 1e-5, free},
      {"the water from above fills it: nothing from below", -1e-5, 1e-7, 0.0},
      {"a downward flux is not capped", -1e-5, -1e-7, -1e-7},
      {"room enough", 0.0, 0.5 * free, 0.5 * free},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterfaceCase ic(1.0, 1.0);  // heads in the same order after the step
    ic.h.column->heads[2] = ic.h.column->heads[1];
    int halvings = -1;
    const double q = ic.h.column->LimitInterlayerFlux(ic.h.cell, 1, 0.40, 0.43, c.fluxAbove, c.flux, 0.0, kHour,
                                                      &halvings);
    EXPECT_NEAR(q, c.expected, 1e-12 * std::fabs(c.expected));
    EXPECT_EQ(halvings, 0);
  }
}

TEST(RichardsLimit, BisectionStopsAfter51Halvings) {
  // The upper layer empties through its top and the lower one floods from
  // below: whatever the flux, the lower head ends above the upper one.
  InterfaceCase ic(0.5, 1.0);
  const double start = -std::ldexp(1.0, -20);
  int halvings = 0;
  const double q = ic.h.column->LimitInterlayerFlux(ic.h.cell, 1, 0.3, 0.3, 1e-5, start, 1e-3, kHour, &halvings);
  EXPECT_EQ(halvings, richards::kMaxHalvings);
  EXPECT_EQ(q, start * std::ldexp(1.0, -51));
}

TEST(RichardsLimit, BisectionMeetsTheHeads) {
  // Far too much water leaves a wet layer for a dry one.
  InterfaceCase ic(0.2, 3.45);
  ColumnHarness& h = ic.h;
  const double wet = ContentAt(kLoamSoil, 0.2), dry = ContentAt(kLoamSoil, 3.45);
  int halvings = 0;
  const double q = h.column->LimitInterlayerFlux(h.cell, 1, wet, dry, 0.0, -1e-5, 0.0, kHour, &halvings);
  ASSERT_GT(halvings, 0);
  ASSERT_LT(halvings, richards::kMaxHalvings);
  EXPECT_LT(q, 0.0);
  EXPECT_GT(q, -1e-5);
  const double upper = h.Middle(1) - h.Suction(1, wet + q * kHour / 0.1);
  const double lower = h.Middle(2) - h.Suction(2, dry - q * kHour / 0.1);
  EXPECT_LE(std::fabs(upper - lower), 0.001);
}

TEST(RichardsUpdate, ContentsStayBetweenZeroAndOne) {
  ColumnHarness h(UniformSoil(kLoamSoil, 6, 0.1), 6);
  h.Uniform(1.0);
  h.column->StartInnerStep(h.cell);
  h.column->flux[1] = 1e-3;  // 3.6 m up into layer 1 and out of layer 2
  int count = 0;
  const double change = h.column->UpdateLayerContents(h.cell, kHour, 1, count);
  EXPECT_EQ(h.column->theta[1], 1.0);
  EXPECT_EQ(h.column->theta[2], 0.0);
  EXPECT_DOUBLE_EQ(change, 1.0 - h.column->theta0[1]);
}

TEST(RichardsColumn, HeavyRainFillsTheColumnOnlyToSaturation) {
  ColumnHarness h(UniformSoil(kLoamSoil, 10, 0.1), 10);
  h.Uniform(0.1);
  for (int step = 0; step < 5; ++step) {
    h.Step(1e-4, kHour);
    for (int j = 1; j <= 10; ++j) EXPECT_LE(h.column->theta[j], 0.43 + 1e-12) << "step " << step << " layer " << j;
    // What did not fit went back up through the surface.
    EXPECT_GT(h.column->flux[0], -1e-4);
  }
  EXPECT_NEAR(h.column->theta[1], 0.43, 1e-12);
}

TEST(RichardsColumn, PermafrostReducesTheConductivityBelowTheThawDepth) {
  const struct {
    bool permafrost;
    double thawDepth, topFlux;
    int thawed;  // layers with the table conductivity
    double inflow;
  } cases[] = {
      {true, 0.35, 1e-5, 3, 1e-5},
      // 0.1 + 0.1 + 0.1 is 0.30000000000000004: layer 3 lies below 0.3 m.
      {true, 0.3, 1e-5, 2, 1e-5},
      {true, 0.05, 1e-5, 0, 1e-8},    // inflow limited by the frozen surface
      {true, 0.05, -1e-5, 0, -1e-8},  // so is evaporation
      {true, 0.05, 1e-9, 0, 1e-9},
      {false, 0.05, 1e-5, 10, 1e-5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thawDepth << " m, " << c.topFlux);
    richards::Settings settings;
    settings.reducedKsat = 1e-8;
    ColumnHarness h(UniformSoil(kLoamSoil, 10, 0.1), 10, settings);
    h.cell.permafrost = c.permafrost;
    h.cell.thawDepth = c.thawDepth;
    h.AtRest();
    h.column->StartInnerStep(h.cell);
    double drainage = 0.0;
    h.column->LayerConductivities(h.cell, c.topFlux, kHour, drainage);
    for (int j = 1; j <= 10; ++j) EXPECT_EQ(h.column->ksat[j], j <= c.thawed ? kLoamSoil.ksat : 1e-8) << j;
    EXPECT_EQ(h.column->flux[0], -c.inflow);
  }
}

TEST(RichardsColumn, DrainsOnlyWithAPositiveSpacing) {
  // Layer 3 (centre 0.25 m deep) at 1.2 m suction drains.
  const double unlimited = 2.0 * kLoamKr12 * kLoamSoil.ksat * 0.1 / 20.0 * (100.0 / 20.0);
  const double available = (ContentAt(kLoamSoil, 1.2) - ContentAt(kLoamSoil, 3.45)) * 0.1 / kHour;
  const struct {
    int layer;
    double spacing, expected;
  } cases[] = {
      {3, 20.0, unlimited}, {3, 0.01, available}, {3, 0.0, 0.0}, {3, -9999.0, 0.0}, {0, 20.0, 0.0}, {-1, 20.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "layer " << c.layer << ", spacing " << c.spacing);
    ColumnHarness h(UniformSoil(kLoamSoil, 30, 0.1), 1);
    h.SetTable(0.25 + 1.2);
    h.cell.drainage = true;
    h.cell.drainageLayer = c.layer;
    h.cell.drainageDistance = c.spacing;
    h.cell.cellsize = 100.0;
    h.AtRest();
    h.column->StartInnerStep(h.cell);
    double drainage = -1.0, suction = 0.0;
    h.column->HeadsFromContents(h.cell, true, suction);
    h.column->LayerConductivities(h.cell, 0.0, kHour, drainage);
    EXPECT_NEAR(drainage, c.expected, 1e-6 * c.expected);
    EXPECT_NEAR(h.column->interflow[3], c.expected, 1e-6 * c.expected);
  }
}

TEST(RichardsColumn, SnowLayersNeitherTakeSoilWaterNorDrain) {
  // Two snow layers of 0.1 m over the soil: the drainage level names the wet
  // one, the other is dry.
  const SoilRecord snow = UniformSoil(kSandSoil, 2, 0.1);
  for (int level : {0, -1}) {
    SCOPED_TRACE(level);
    richards::Settings settings;
    settings.snowLayers = 2;
    settings.snowInterflowFactor = 1.0;
    ColumnHarness h(UniformSoil(kLoamSoil, 10, 0.1), 10, settings);
    richards::Column& col = *h.column;
    h.cell.snow = &snow;
    h.cell.topIndex = -2;
    h.cell.drainage = true;
    h.cell.drainageLayer = level;
    h.cell.drainageDistance = 1.0;
    h.cell.cellsize = 100.0;
    for (int j = 0; j >= -1; --j) col.thickness[j] = 0.1;
    col.bottoms[-1] = col.bottoms[0] + 0.1;
    col.bottoms[-2] = col.bottoms[-1] + 0.1;
    h.Uniform(0.3);
    const int dry = level == 0 ? -1 : 0;
    col.theta[level] = ContentAt(kSandSoil, 0.1);
    col.theta[dry] = ContentAt(kSandSoil, 20.0);
    col.StartInnerStep(h.cell);
    double drainage = -1.0, suction = 0.0;
    col.HeadsFromContents(h.cell, true, suction);
    col.LayerConductivities(h.cell, 0.0, kHour, drainage);
    EXPECT_EQ(drainage, 0.0);
    EXPECT_GT(col.interflow[level], 0.0);  // the snow layer's own outflow
    if (dry == 0) {
      ASSERT_GT(col.heads[1], col.heads[0]);
      EXPECT_EQ(col.flux[0], 0.0);  // no soil water rises into the snow
    }
  }
}

TEST(RichardsDarcy, ARatioLimitOfZeroLeavesTheConductivitiesAsTheyAre) {
  SoilRecord soil = LayeredSoil({{kLoamSoil, 0.1}, {kSiltLoamSoil, 0.1}, {kLoamSoil, 0.1}});
  soil.maxratio = 0.0;
  ColumnHarness h(std::move(soil), 2);
  richards::Column& col = *h.column;
  h.AtRest();
  col.theta[1] = ContentAt(kLoamSoil, 1.2);
  col.theta[2] = ContentAt(kSiltLoamSoil, 2.6);
  h.cell.tableHeight = ColumnHarness::kSurface - 3.0;
  h.HeadsFromContents();
  col.StartInnerStep(h.cell);
  double drainage = 0.0;
  col.LayerConductivities(h.cell, 0.0, kHour, drainage);
  const double kr2 = h.soil.RelativeConductivityAtWaterContent(2, col.theta[2], 1.0, -1.0, -1.0);
  ASSERT_GT(kr2, 0.0);
  ASSERT_NE(kr2, kLoamKr12);
  const double k = richards::HarmonicConductivity(kLoamKr12 * kLoamSoil.ksat, kr2 * kSiltLoamSoil.ksat, 0.1, 0.1);
  EXPECT_NEAR(col.flux[1], richards::DarcyFlux(k, col.heads[1], col.heads[2], 0.1, 0.1), 1e-6 * -col.flux[1]);
}

TEST(RichardsColumn, RiverExchangeTakesWhatTheFluxesCannot) {
  // Layer 3 loses far more to the river than it holds; with exchange the
  // loss and the column's exfiltration shrink together.
  for (int interaction : {0, 1}) {
    SCOPED_TRACE(interaction);
    richards::Settings settings;
    settings.groundwaterActive = true;
    settings.interactionParameter = interaction;
    ColumnHarness h(UniformSoil(kLoamSoil, 10, 0.1), 8, settings);
    h.AtRest();
    h.column->StartInnerStep(h.cell);
    h.column->loss[3] = 1e-4;
    double drainage = 0.0, exfiltration = 1e-4, infiltration = 0.0;
    h.column->Iterate(h.cell, 0.0, kHour, drainage, exfiltration, infiltration);
    if (interaction == 0) {
      EXPECT_EQ(h.column->loss[3], 1e-4);
      EXPECT_EQ(h.column->theta[3], 0.0);
    } else {
      EXPECT_LT(h.column->loss[3], 1e-5);
      EXPECT_NEAR(exfiltration, h.column->loss[3], 1e-18);
      EXPECT_GT(h.column->theta[3], kLoamSoil.thetaR - 1e-6);
    }
  }
}

}  // namespace
