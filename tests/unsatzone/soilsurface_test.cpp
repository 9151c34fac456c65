// The water at the soil surface in an inner step: the budget of input,
// sealed-soil runoff, snow runoff share and pond, the macropores, and the
// infiltration excess. Oracle: the water each rule moves, summed by hand.

#include "unsatzone/soilsurface.h"

#include <gtest/gtest.h>

#include <vector>

#include "column_harness.h"

namespace {

using unsattest::kLoamSoil;
using unsattest::UniformSoil;

// One millimetre is 1e-3 m and an hour 3600 s, so 1 mm/h is about 2.78e-7 m/s.
constexpr double kMmPerHour = 1.0 / 3.6e6;  // m/s

// Transpiration demand of up to three land-use layers.
struct Demands {
  std::vector<double> demand, supplied;
  // The fill of supplied takes its length from demand, not from the moved-from parameter, so
  // demand must stay declared first. Both vectors then get an unused element 0, which puts the
  // first layer at index 1.
  explicit Demands(std::vector<double> values) : demand(std::move(values)), supplied(demand.size(), 0.0) {
    demand.insert(demand.begin(), 0.0);
    supplied.insert(supplied.begin(), 0.0);
  }
  // The count leaves out element 0. The pointers reach into this object's vectors, so it must
  // outlive the view; SurfaceBudget writes what it supplied through them.
  soilsurface::TranspirationDemand View() {
    return {static_cast<int>(demand.size()) - 1, demand.data(), supplied.data()};
  }
};

TEST(SurfaceBudget, InputAndSealedRunoffAreSharedOverSubStepsAndInnerSteps) {
  soilsurface::SurfaceOptions options;
  options.subSteps = 3;
  soilsurface::SurfaceInput cell;
  cell.input = 12.0;
  cell.sealedRunoff = 6.0;
  Demands none({});
  double offered = 0.0, sealed = 0.0;
  for (int step = 0; step < 3 * 2; ++step) {
    // Three sub-steps times two inner steps make six calls. The fourth argument is seconds times
    // 1000, which turns millimetres per inner step into m/s.
    const soilsurface::SurfaceWater s = soilsurface::SurfaceBudget(options, cell, 2, 3600.0 * 1000.0, none.View());
    offered += s.input;
    sealed += s.sealed;
    EXPECT_NEAR(s.rate, s.input / 3.6e6, 1e-20);
  }
  // The step's sealed-soil runoff enters once, not once per sub-step.
  EXPECT_NEAR(sealed, 6.0, 1e-12);
  // With no transpiration demand all sealed runoff joins the input: 12 + 6 = 18 mm over the six
  // calls.
  EXPECT_NEAR(offered, 18.0, 1e-12);
}

TEST(SurfaceBudget, SnowRunoffShareFormsAboveTenMillimetresOfSolidSnow) {
  // Each of the four zero-share rows breaks one condition for a snow runoff share. The 10 mm limit
  // itself still gives none, while 10.1 mm gives the full fraction: 4 * 0.25 = 1 mm runs off and 3
  // mm stay as input.
  const struct {
    const char* name;
    bool bound;
    double solid;
    double input;
    bool layeredSnow;
    double share;  // expected Qs / P
  } cases[] = {
      {"exactly 10 mm", true, 10.0, 4.0, false, 0.0}, {"10.1 mm", true, 10.1, 4.0, false, 0.25},
      {"no input", true, 50.0, 0.0, false, 0.0},      {"no snow grid", false, 50.0, 4.0, false, 0.0},
      {"layered snow", true, 50.0, 4.0, true, 0.0},
  };
  for (const auto& c : cases) {
    soilsurface::SurfaceOptions options;
    options.layeredSnow = c.layeredSnow;
    soilsurface::SurfaceInput cell;
    cell.input = c.input;
    cell.snowBound = c.bound;
    cell.solidSnow = c.solid;
    cell.snowRunoffFraction = 0.25;
    Demands none({});
    const soilsurface::SurfaceWater s = soilsurface::SurfaceBudget(options, cell, 1, 1000.0, none.View());
    EXPECT_DOUBLE_EQ(s.snowRunoff, c.input * c.share) << c.name;
    // The share is taken out of the input, not added to it, so the two parts must sum to the water
    // that came in.
    EXPECT_DOUBLE_EQ(s.input + s.snowRunoff, c.input) << c.name;
    EXPECT_DOUBLE_EQ(s.snowRate, s.snowRunoff / 1000.0) << c.name;
  }
}

TEST(SurfaceBudget, SealedRunoffCoversTheTranspirationInLayerOrder) {
  // Layers are served from the first down. With 2.5 mm, layer 1 takes 1, layer 2 wants nothing and
  // layer 3 gets the remaining 1.5 of its 2, leaving none for the column; with 5 mm, 2 are left
  // over.
  const struct {
    const char* name;
    bool layeredSnowAndHeat;
    double sealed;
    std::vector<double> demand;
    std::vector<double> supplied;
    double toColumn;
  } cases[] = {
      {"all covered, rest to the soil", false, 5.0, {1.0, 0.0, 2.0}, {1.0, 0.0, 2.0}, 2.0},
      {"runs out in layer 3", false, 2.5, {1.0, 0.0, 2.0}, {1.0, 0.0, 1.5}, 0.0},
      // Into the top of the column, the snow pack where there is one: the
      // rest is not lost.
      {"rest to the top of a column under layered snow", true, 5.0, {1.0, 0.0, 2.0}, {1.0, 0.0, 2.0}, 2.0},
  };
  for (const auto& c : cases) {
    soilsurface::SurfaceOptions options;
    options.layeredSnow = options.heatTransfer = c.layeredSnowAndHeat;
    soilsurface::SurfaceInput cell;
    cell.input = 1.0;
    cell.sealedRunoff = c.sealed;
    Demands d(c.demand);
    const soilsurface::SurfaceWater s = soilsurface::SurfaceBudget(options, cell, 1, 1000.0, d.View());
    // The table counts layers from 0, the supplied array from 1.
    for (std::size_t l = 0; l < c.supplied.size(); ++l) EXPECT_DOUBLE_EQ(d.supplied[l + 1], c.supplied[l]) << c.name;
    EXPECT_DOUBLE_EQ(s.input, 1.0 + c.toColumn) << c.name;
  }
}

TEST(SurfaceBudget, APondOffersAllSurfaceWaterToTheSoil) {
  soilsurface::SurfaceOptions options;
  soilsurface::SurfaceInput cell;
  cell.input = 4.0;
  cell.sealedRunoff = 2.0;
  // This snow cover would give a runoff share of one half without the pond, so the zero expected
  // below shows that an active pond suppresses it.
  cell.snowBound = true;
  cell.solidSnow = 20.0;
  cell.snowRunoffFraction = 0.5;
  cell.pondActive = true;
  cell.pond = 3.0;
  Demands d({1.5});
  const soilsurface::SurfaceWater s = soilsurface::SurfaceBudget(options, cell, 1, 1000.0, d.View());
  // 4 + 2 + 3 less the 1.5 transpired; the snow runoff share joins the pond.
  EXPECT_DOUBLE_EQ(s.input, 7.5);
  EXPECT_DOUBLE_EQ(s.pond, 7.5);
  EXPECT_EQ(s.snowRunoff, 0.0);
  EXPECT_DOUBLE_EQ(d.supplied[1], 1.5);
}

// Four 0.1-m loam layers with macropores to 0.25 m (layers 1 and 2).
struct Macropores {
  SoilRecord soil = UniformSoil(kLoamSoil, 4, 0.1);
  std::vector<double> thickness = {0.0, 0.1, 0.1, 0.1, 0.1};
  std::vector<double> thetaSat = std::vector<double>(5, kLoamSoil.thetaS);
  std::vector<double> theta = std::vector<double>(5, 0.3);
  // The -1 is a value no result should have, so a layer the function skips writing would show. The
  // copy into filled relies on capacity being declared first.
  std::vector<double> capacity = std::vector<double>(5, -1.0), filled = capacity;
  Macropores() {
    soil.PMacroThresh = 10 * kMmPerHour;
    soil.MacroCapacity = 50 * kMmPerHour;
    // Layer middles lie at 0.05, 0.15, 0.25 and 0.35 m. A layer counts as reached only if the
    // macropores go deeper than its middle, so layer 3, exactly at 0.25 m, is left out.
    soil.MacroDepth = 0.25;
    soil.CapacityRedu = 0.5;
  }
  // Changes rate in place, lowering it by the water moved, adds that water to theta and returns it
  // in mm. The factor f is the step in seconds times 1000, from m/s to mm.
  double Run(double& rate, double f) {
    return soilsurface::MacroporeInfiltration(rate, soil, 4, thickness.data(), capacity.data(), thetaSat.data(), f,
                                              theta.data(), filled.data());
  }
};

TEST(MacroporeInfiltration, NoFlowAtTheThresholdOrWithMacroporesAboveTheFirstLayersMiddle) {
  // Both rows sit exactly on a limit, so they fail if either strict comparison becomes an
  // inclusive one.
  const struct {
    const char* name;
    double rate;
    double depth;
  } cases[] = {{"rate at the threshold", 10 * kMmPerHour, 0.25},
               {"depth at half the first layer", 100 * kMmPerHour, 0.05}};
  for (const auto& c : cases) {
    Macropores m;
    m.soil.MacroDepth = c.depth;
    double rate = c.rate;
    EXPECT_EQ(m.Run(rate, 3.6e6), 0.0) << c.name;
    EXPECT_EQ(rate, c.rate) << c.name;
    EXPECT_EQ(m.theta, std::vector<double>(5, 0.3)) << c.name;
  }
}

TEST(MacroporeInfiltration, LayersFillFromTheDeepestReachedUpwardNeverAboveSaturation) {
  // Filling one 0.1 m layer from 0.3 to saturation takes 13 mm. In a minute only 50 / 60 = 0.833
  // mm are available: layer 2 takes its capacity of about 0.751 mm and layer 1 the remaining 0.082
  // mm.
  const struct {
    const char* name;
    double dt;                 // s
    double theta2;             // content of layer 2
    double expected;           // mm
    double theta1, expected2;  // contents after
  } cases[] = {
      // An hour: 50 mm/h available, both layers fill (13 mm each).
      {"both layers fill", 3600.0, 0.3, 26.0, kLoamSoil.thetaS, kLoamSoil.thetaS},
      // A minute: layer 2 takes its capacity 50 * 0.5^0.15, layer 1 the rest.
      {"capacity, then the rest", 60.0, 0.3, 50.0 / 60.0, 0.3 + (50.0 - 50.0 * std::pow(0.5, 0.15)) / 60.0 / 100.0,
       0.3 + 50.0 * std::pow(0.5, 0.15) / 60.0 / 100.0},
      // A saturated layer 2 is passed over.
      {"saturated layer passed", 3600.0, kLoamSoil.thetaS, 13.0, kLoamSoil.thetaS, kLoamSoil.thetaS},
      // Nearly saturated: filled exactly to saturation.
      {"nearly saturated", 3600.0, kLoamSoil.thetaS - 0.001, 13.1, kLoamSoil.thetaS, kLoamSoil.thetaS},
  };
  for (const auto& c : cases) {
    Macropores m;
    m.theta[2] = c.theta2;
    const std::vector<double> before = m.theta;
    const double f = c.dt * 1000.0;
    // Twice the macropore capacity of 50 mm/h, so the capacity and not the supply limits the flow.
    double rate = 100 * kMmPerHour;
    const double moved = m.Run(rate, f);
    EXPECT_NEAR(moved, c.expected, 1e-9) << c.name;
    EXPECT_NEAR(m.theta[1], c.theta1, 1e-12) << c.name;
    EXPECT_NEAR(m.theta[2], c.expected2, 1e-12) << c.name;
    double stored = 0.0;
    for (int j = 1; j <= 4; ++j) {
      EXPECT_LE(m.theta[static_cast<std::size_t>(j)], kLoamSoil.thetaS) << c.name;
      // A change in water content times 100 mm of layer thickness gives mm, which makes this sum
      // an independent check on the returned amount.
      stored += 1000.0 * 0.1 * (m.theta[static_cast<std::size_t>(j)] - before[static_cast<std::size_t>(j)]);
    }
    EXPECT_NEAR(moved, stored, 1e-9) << c.name;
    // What the macropores took no longer reaches the surface: 26 mm in an hour leaves 74 of the
    // 100 mm/h.
    EXPECT_NEAR(rate, 100 * kMmPerHour - moved / f, 1e-20) << c.name;
    // Layers below the macropores' reach keep their water.
    EXPECT_EQ(m.theta[3], 0.3) << c.name;
    EXPECT_EQ(m.filled[3], 0.0) << c.name;
    // Capacity falls with depth as CapacityRedu to the power of the layer's middle depth in
    // metres, here 0.05.
    EXPECT_NEAR(m.capacity[1], 50 * kMmPerHour * std::pow(0.5, 0.05), 1e-20) << c.name;
  }
}

TEST(BookInfiltration, ExcessIsWhatTheSoilDidNotTakeAndNeverNegative) {
  const double f = 1000.0;  // 1-s step: rates in mm/s read as mm
  // Downward fluxes are negative. The excess is rate plus topFlux, cut off at zero, plus the snow
  // runoff: 5 - 3 + 1 = 3 mm. Infiltration follows soilFlux instead, and an upward one counts as
  // zero. With a pond, the rest is held up to its capacity: of 5 - 1 = 4 mm, 1.5 stay and 2.5 run
  // off.
  const struct {
    const char* name;
    double rate, topFlux, soilFlux, snowRate;
    bool pond;
    double capacity;
    double excess, infiltration, held;
  } cases[] = {
      {"part infiltrates", 5e-3, -3e-3, -3e-3, 1e-3, false, 0.0, 3.0, 3.0, 0.0},
      {"no entry", 5e-3, 0.0, 0.0, 1e-3, false, 0.0, 6.0, 0.0, 0.0},
      {"more leaves than was offered", 1e-3, -3e-3, -3e-3, 0.0, false, 0.0, 0.0, 3.0, 0.0},
      // The pack's top took 3 of 5; 2 crossed into the soil.
      {"a snow pack that takes part of the input", 5e-3, -3e-3, -2e-3, 1e-3, false, 0.0, 3.0, 2.0, 0.0},
      {"nothing leaves the pack into the soil", 5e-3, -5e-3, 1e-3, 0.0, false, 0.0, 0.0, 0.0, 0.0},
      {"the pond holds the rest", 5e-3, -3e-3, -3e-3, 0.0, true, 10.0, 0.0, 3.0, 2.0},
      {"a full pond overflows", 5e-3, -1e-3, -1e-3, 0.0, true, 1.5, 2.5, 1.0, 1.5},
  };
  for (const auto& c : cases) {
    soilsurface::SurfaceWater surface;
    // The snow runoff share was split off before the soil was offered water, so it has to be added
    // back here to reach the excess.
    surface.snowRate = c.snowRate;
    const soilsurface::Infiltration b =
        soilsurface::BookInfiltration(surface, c.rate, c.topFlux, c.soilFlux, f, {c.pond, c.capacity});
    EXPECT_NEAR(b.excess, c.excess, 1e-12) << c.name;
    EXPECT_NEAR(b.infiltration, c.infiltration, 1e-12) << c.name;
    EXPECT_NEAR(b.pond, c.held, 1e-12) << c.name;
  }
}

}  // namespace
