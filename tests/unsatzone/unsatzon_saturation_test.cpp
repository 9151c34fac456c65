// A soil column under the row worker never holds more water than its pores
// take and never makes water: over dry days and a day of heavy rain no layer
// rises above its saturated content, and every sub-step closes the cell's
// balance (storage change plus outflows equals the input).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "worker_fixture.h"

namespace {

using unsattest::kLoam;
using unsattest::kNodata;
using unsattest::kStepMinutes;
using unsattest::Section;
using unsattest::Subbasin;
using unsattest::UnsatProbe;
using unsattest::WorkerRun;

// A domain of one basin cell.
constexpr int kRow = 2, kColumn = 2;
constexpr int kLayers = 10;

// Ten 5-cm loam layers started by the model itself with ini_gw_level 3:
// layers 1-4 at their equilibrium suctions above the table, 5-10 saturated,
// 208.79 mm of water. By default the cell has no slope (nodata, as a cell
// without neighbours gets it), so no interflow leaves it; no groundwater
// model runs, one inner step per hour.
struct WetColumn {
  explicit WetColumn(const Subbasin& subbasin, double slope = kNodata)
      : run(MakeSection(subbasin), unsattest::UniformSoil(kLoam, kLayers, 0.05), 3, 3) {
    run.domain.Grid("slope_angle")[kRow][kColumn] = slope;
    run.Model();
  }
  static unsattest::UnsatSection MakeSection(const Subbasin& subbasin) {
    unsattest::UnsatSection section = Section(2, subbasin);
    section.head[6] = "3   ini_gw_level";
    return section;
  }
  double Theta(int j) { return run.Model().theta_[kRow][kColumn][j]; }
  // One hour; returns what the balance misses (mm): input minus storage
  // change and outflows.
  double Hour(double input, double transpiration, double evaporation) {
    UnsatProbe& m = run.Model();
    run.input[kRow][kColumn] = input;
    run.potentialTranspiration[kRow][kColumn] = transpiration;
    run.potentialEvaporation[kRow][kColumn] = evaporation;
    run.realTranspiration[kRow][kColumn] = run.realEvaporation[kRow][kColumn] = 0.0;
    const double before = run.Water(kRow, kColumn);
    run.SubStep();
    const double f = kStepMinutes * 60.0 * 1000.0;
    evapotranspiration = run.realTranspiration[kRow][kColumn] + run.realEvaporation[kRow][kColumn];
    outflow = run.Result("infiltration_excess", kRow, kColumn) + run.Result("interflow", kRow, kColumn) +
              m.baseflow_[kRow][kColumn] * f;
    return input - (run.Water(kRow, kColumn) - before + outflow + evapotranspiration);
  }
  WorkerRun run;
  double evapotranspiration = 0.0, outflow = 0.0;
};

// Channels to take interflow, but no base flow.
Subbasin NoBaseflow() {
  Subbasin none;
  none.baseflow = 0.0;
  return none;
}

TEST(UnsatSaturation, StartColumnHoldsTheEquilibriumWater) {
  WetColumn column(NoBaseflow());
  // 50 mm * (0.43 * 6 + the equilibrium contents of layers 1-4).
  EXPECT_NEAR(column.run.Water(kRow, kColumn), 208.79, 0.01);
  for (int j = 5; j <= kLayers; ++j) EXPECT_EQ(column.Theta(j), kLoam.thetaS) << j;
}

// Ten dry days with evapotranspiration: the water falls by what evaporates
// and transpires, and by nothing else.
TEST(UnsatSaturation, TenDryDaysLoseOnlyTheEvapotranspiration) {
  WetColumn column(NoBaseflow());
  const double start = column.run.Water(kRow, kColumn);
  double evaporated = 0.0;
  for (int hour = 1; hour <= 240; ++hour) {
    SCOPED_TRACE(testing::Message() << "hour " << hour);
    const double before = column.run.Water(kRow, kColumn);
    const double missed = column.Hour(0.0, 0.2, 0.1);
    EXPECT_LE(std::fabs(missed), 1e-9 * before);
    EXPECT_EQ(column.outflow, 0.0);
    EXPECT_LE(column.run.Water(kRow, kColumn), before);
    evaporated += column.evapotranspiration;
    for (int j = 1; j <= kLayers; ++j) ASSERT_LE(column.Theta(j), kLoam.thetaS + 1e-12) << "layer " << j;
  }
  EXPECT_GT(evaporated, 10.0);
  EXPECT_NEAR(column.run.Water(kRow, kColumn), start - evaporated, 1e-9 * start);
}

// Without input and evapotranspiration, a column without outflows keeps its
// water; on a slope of 30 degrees and with base flow it only loses.
TEST(UnsatSaturation, AColumnWithoutInputNeverGainsWater) {
  const struct {
    const char* what;
    Subbasin subbasin;
    double slope;
  } cases[] = {{"no outflow", NoBaseflow(), kNodata}, {"interflow and base flow", Subbasin{}, 30.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WetColumn column(c.subbasin, c.slope);
    const double start = column.run.Water(kRow, kColumn);
    for (int hour = 1; hour <= 24; ++hour) {
      const double missed = column.Hour(0.0, 0.0, 0.0);
      EXPECT_LE(std::fabs(missed), 1e-9 * start) << hour;
      EXPECT_GE(column.outflow, 0.0) << hour;
      for (int j = 1; j <= kLayers; ++j) ASSERT_LE(column.Theta(j), kLoam.thetaS + 1e-12) << hour << " " << j;
    }
    if (c.slope == kNodata) {
      EXPECT_NEAR(column.run.Water(kRow, kColumn), start, 1e-9 * start);
    } else {
      EXPECT_LT(column.run.Water(kRow, kColumn), start);
    }
  }
}

// 150 mm of rain in one day onto the wet column: it fills to saturation at
// most, and what it cannot take runs off.
TEST(UnsatSaturation, ADayOf150MillimetresFillsNoLayerAboveSaturation) {
  WetColumn column(NoBaseflow());
  double rain = 0.0;
  for (int hour = 1; hour <= 72; ++hour) {
    SCOPED_TRACE(testing::Message() << "hour " << hour);
    const double input = hour > 24 && hour <= 48 ? 150.0 / 24.0 : 0.0;
    rain += input;
    const double before = column.run.Water(kRow, kColumn);
    EXPECT_LE(std::fabs(column.Hour(input, 0.2, 0.1)), 1e-9 * before);
    for (int j = 1; j <= kLayers; ++j) ASSERT_LE(column.Theta(j), kLoam.thetaS + 1e-12) << "layer " << j;
  }
  EXPECT_DOUBLE_EQ(rain, 150.0);
}

}  // namespace
