// The cell kernel of the TOPMODEL soil step, case by case, and the factor
// of safety against the SINMAP form.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "topmodel/bodenmod_cell.h"

namespace {

// A cell far from saturation: w_c = 1000 * 0.1 * 1 m * 1 = 100 mm below a
// deficit of 500 mm (no contact transfer), K = 0, nothing in the stores.
struct Cell {
  TopmodelCellState state{0.0, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.5};
  TopmodelCellInput in{500.0, 0.0, 1.0, 0.1, 100.0, 0.0, 0.0, false, 0.0};
  TopmodelCellParameters p{10.0, 1.0, 10.0, 1.0, 5.0, 1.0, 0.2, 0.0, false};
};

struct KernelCase {
  const char* what;
  void (*set)(Cell&);
  // Expected state and flows after the step.
  double deficit, rootZone, drainageStore, interflowStore, inactiveMoisture, inactiveCapacity, partition;
  double directFlow, drainage;
};

class TopmodelKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(TopmodelKernel, GivesTheHandWorkedState) {
  const KernelCase& k = GetParam();
  Cell cell;
  k.set(cell);
  const TopmodelCellFlows flows = TopmodelCellStep(cell.state, cell.in, cell.p);
  const TopmodelCellState& s = cell.state;
  EXPECT_NEAR(s.deficit, k.deficit, 1e-12);
  EXPECT_NEAR(s.rootZone, k.rootZone, 1e-12);
  EXPECT_NEAR(s.drainageStore, k.drainageStore, 1e-12);
  EXPECT_NEAR(s.interflowStore, k.interflowStore, 1e-12);
  EXPECT_NEAR(s.inactiveMoisture, k.inactiveMoisture, 1e-12);
  EXPECT_NEAR(s.inactiveCapacity, k.inactiveCapacity, 1e-12);
  EXPECT_NEAR(s.saturatedPartition, k.partition, 1e-12);
  EXPECT_NEAR(flows.directFlow, k.directFlow, 1e-12);
  EXPECT_NEAR(flows.drainage, k.drainage, 1e-12);
  EXPECT_EQ(s.rootZoneOld, s.rootZone);
}

// Hand-worked from the rules of the step; SSP of the far cell is
// 1 - 500 / 100 = -4.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelKernel,
    ::testing::Values(
        // SD 0.05 <= 0.1 under w_c 100: T = (1 - 0.4) 100 = 60 fills the root zone.
        KernelCase{"near_saturation_fills_the_root_zone",
                   [](Cell& c) {
                     c.in.deficitMean = 0.05;
                     c.state.rootZone = 0.4;
                   },
                   60.05, 1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0},
        // P = Pgrenz: all 5 mm into the root zone.
        KernelCase{"input_at_threshold_goes_to_the_root_zone", [](Cell& c) { c.in.waterInput = 5.0; }, 500.0, 0.55,
                   0.0, 0.0, 1.0, 0.0, -4.0, 0.0, 0.0},
        // P = Pgrenz + 5: 5 into the root zone, 5 into SUZ (SD - SHmax = 490 above it).
        KernelCase{"input_above_threshold_fills_suz", [](Cell& c) { c.in.waterInput = 10.0; }, 500.0, 0.55, 5.0,
                   0.0, 1.0, 0.0, -4.0, 0.0, 0.0},
        // Snow share 0.2 of 10 mm leaves as direct flow; 8 mm enter the soil.
        KernelCase{"snow_share_is_direct_flow",
                   [](Cell& c) {
                     c.in.waterInput = 10.0;
                     c.in.snowCover = true;
                   },
                   500.0, 0.55, 3.0, 0.0, 1.0, 0.0, -4.0, 2.0, 0.0},
        // SB 0.9 + 30/100 = 1.2: E = 20 mm into SBia (0.8 + 20/50 = 1.2),
        // whose excess 0.2 * 50 = 10 mm spills into SUZ.
        KernelCase{"overflow_fills_the_inactive_store_first",
                   [](Cell& c) {
                     c.p.pGrenz = 50.0;
                     c.in.waterInput = 30.0;
                     c.state.rootZone = 0.9;
                     c.state.inactiveCapacity = 50.0;
                     c.state.inactiveMoisture = 0.8;
                   },
                   500.0, 1.0, 10.0, 0.0, 1.0, 0.0, -4.0, 0.0, 0.0},
        // Without an inactive store of at least 1 mm the overflow goes to SUZ.
        KernelCase{"overflow_without_inactive_store_goes_to_suz",
                   [](Cell& c) {
                     c.p.pGrenz = 50.0;
                     c.in.waterInput = 30.0;
                     c.state.rootZone = 0.9;
                     c.state.inactiveCapacity = 0.5;
                   },
                   500.0, 1.0, 20.0, 0.0, 1.0, 0.5, -4.0, 0.0, 0.0},
        // SD 20 mm, m 10 mm: drainage K Kkorr e^-2 = 3 e^-2 taken from SUZ 10.
        KernelCase{"drainage_falls_off_with_the_deficit",
                   [](Cell& c) {
                     c.in.deficitMean = 20.0;
                     c.in.fillablePorosity = 0.0;
                     c.state.drainageStore = 10.0;
                     c.in.conductivity = 2.0;
                     c.p.kkorr = 1.5;
                     c.p.shMax = 5.0;
                   },
                   20.0, 0.5, 10.0 - 3.0 * std::exp(-2.0), 0.0, 1.0, 0.0, 1.0, 0.0, 3.0 * std::exp(-2.0)},
        // SD -5 mm drains K Kkorr = 3 without the factor. SHmax -10 keeps
        // SD - SHmax = 5 mm in SUZ (the interflow store takes the rest and
        // runs over by 15 mm); SB 1 makes the contact transfer 0.
        KernelCase{"negative_deficit_drains_without_the_factor",
                   [](Cell& c) {
                     c.in.deficitMean = -5.0;
                     c.state.rootZone = 1.0;
                     c.state.drainageStore = 10.0;
                     c.in.conductivity = 2.0;
                     c.p.kkorr = 1.5;
                     c.p.shMax = -10.0;
                   },
                   -5.0, 1.0, 2.0, -10.0, 1.0, 0.0, 1.0, 15.0, 3.0},
        // Interflow return (SHmax 10): SIF 4 <= room (1 - 0.5) 100, so
        // T = 4 * 4 / 10 * 1 = 1.6 mm back into the root zone; the store then
        // releases (1 - 0.5) of the 2.4 mm left.
        KernelCase{"interflow_returns_to_the_root_zone_and_drains",
                   [](Cell& c) {
                     c.state.interflowStore = 4.0;
                     c.p.interflowFactor = 0.5;
                   },
                   500.0, 0.516, 0.0, 1.2, 1.0, 0.0, -4.0, 0.0, 0.0},
        // Without usable field capacity the root zone stays full and the
        // input overflows into SUZ; nothing becomes NaN.
        KernelCase{"no_field_capacity_passes_the_input_on",
                   [](Cell& c) {
                     c.in.fieldCapacity = 0.0;
                     c.in.waterInput = 7.0;
                     c.state.interflowStore = 4.0;
                     c.p.interflowFactor = 1.0;
                   },
                   500.0, 1.0, 7.0, 4.0, 1.0, 0.0, -4.0, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.what); });

TEST(TopmodelKernel, NoCapacityLeavesTheInactiveCapacityAtMinusNfk) {
  // w_c = 0 gives SSPneu = 1 above L = 1 - 20/100: T = (1 - 0.5)(20 + 100)
  // enters SD and nFKia becomes -1 * 100, as written.
  Cell cell;
  cell.in.fillablePorosity = 0.0;
  cell.state.inactiveCapacity = 20.0;
  cell.state.inactiveMoisture = 0.5;
  TopmodelCellStep(cell.state, cell.in, cell.p);
  EXPECT_DOUBLE_EQ(cell.state.deficit, 560.0);
  EXPECT_DOUBLE_EQ(cell.state.inactiveCapacity, -100.0);
  EXPECT_DOUBLE_EQ(cell.state.saturatedPartition, 1.0);
}

TEST(TopmodelKernel, DelayedRechargeFollowsTheDeficitWithMethod2) {
  Cell cell;
  cell.in.deficitMean = 20.0;
  cell.in.fillablePorosity = 0.0;  // no contact: SD stays 20
  cell.p.alpha = 0.3;
  for (const bool method2 : {false, true}) {
    cell.p.delayedBaseFlow = method2;
    TopmodelCellState state = cell.state;
    EXPECT_DOUBLE_EQ(TopmodelCellStep(state, cell.in, cell.p).recharge, method2 ? 0.3 * std::exp(-2.0) : 0.0);
  }
}

// SINMAP (Pack, Tarboton & Goodwin 1998): FS = (C + cos(theta) (1 - w r)
// tan(phi)) / sin(theta), C = (Cr + Cs) / (D rho g), r = rho_w / rho, w = h / D.
double Sinmap(double cohesion, double depth, double density, double wetness, double phi, double thetaDegrees) {
  const double theta = thetaDegrees * M_PI / 180.0;
  return (cohesion / (depth * density * 9.81) + std::cos(theta) * (1.0 - wetness * 999.7 / density) * std::tan(phi)) /
         std::sin(theta);
}

TEST(TopmodelSlopeStability, MatchesTheInfiniteSlopeFactorOfSafety) {
  struct Case {
    const char* what;
    double deficit, porosity, cohesion, slope, expected, wetness;
  };
  const Case cases[] = {
      {"dry", 1e9, 0.3, 0.0, 30.0, 1.18496, 0.0},
      {"no_porosity_is_dry", 0.0, 0.0, 0.0, 30.0, 1.18496, 0.0},
      {"saturated", 0.0, 0.3, 0.0, 30.0, 0.592658, 1.0},
      {"half_saturated_with_cohesion", 150.0, 0.3, 5000.0, 30.0, 1.39849, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double fs = FactorOfSafety(c.deficit, c.porosity, 1.0, 2000.0, c.cohesion, 0.6, c.slope);
    EXPECT_NEAR(fs, c.expected, 5e-6);
    EXPECT_NEAR(fs, Sinmap(c.cohesion, 1.0, 2000.0, c.wetness, 0.6, c.slope), 1e-9);
  }
  for (const double slope : {0.0, 90.0, 120.0})
    EXPECT_EQ(FactorOfSafety(0.0, 0.3, 1.0, 2000.0, 0.0, 0.6, slope), -1.0) << slope;
  EXPECT_EQ(FactorOfSafety(0.0, 0.3, 0.0, 2000.0, 0.0, 0.6, 30.0), -1.0);
  EXPECT_EQ(FactorOfSafety(0.0, 0.3, 1.0, 0.0, 0.0, 0.6, 30.0), -1.0);
}

}  // namespace
