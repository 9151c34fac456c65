// The surface routing's per-cell operations on its own grids: the plan
// curvature made at construction, a pass of flow paths and velocities over
// the own cells (threads, land use at the date, errors of the date look-up),
// the flow resistance of a land-use code and the tracer inflows.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "surfrout_fixture.h"
#include "tables/landuse.h"

namespace {

using surftest::kColumns;
using surftest::kNodata;
using surftest::kRows;
using surftest::RoutingSection;
using surftest::SurfaceRoutingRun;
using S = surfaceroutingclass;

// A quadratic surface; x east and y north in metres (100 m cells).
double Elevation(int r, int c) {
  const double x = 100.0 * c, y = -100.0 * r;
  return 400.0 + 1e-5 * x * x - 2e-5 * x * y + 3e-5 * y * y + 0.01 * x - 0.02 * y;
}

// A curved slope with the three land uses.
void Prepare(SurfaceRoutingRun& run, int method) {
  RoutingSection section;
  section.lines[RoutingSection::kMethod] = std::to_string(method) + "   method";
  section.Write();
  surftest::SetRoughLanduse(run);
  const auto [first, last] = run.domain.HeldRows();
  double** dem = run.Grid("elevation_model");
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) dem[r][c] = Elevation(r, c);
}

TEST(SurfaceRoutingFlow, PlanCurvatureIsMadeAtConstruction) {
  SurfaceRoutingRun run;
  Prepare(run, 1);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  double** k = run.model->grids_[S::kPlanCurvature].rows;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      if (c == 1) {
        EXPECT_EQ(k[r][c], kNodata);
        continue;
      }
      EXPECT_NE(k[r][c], kNodata) << r << "," << c;
      if (r == 1 || r == kRows || c <= 2 || c == kColumns) continue;
      const double x = 100.0 * c, y = -100.0 * r;
      const double zx = 2e-5 * x - 2e-5 * y + 0.01, zy = -2e-5 * x + 6e-5 * y - 0.02;
      const double expected = (2e-5 * zy * zy + 4e-5 * zx * zy + 6e-5 * zx * zx) / (zx * zx + zy * zy);
      EXPECT_NEAR(k[r][c], expected, 1e-12) << r << "," << c;
    }
}

// Every stack a pass writes, cell by cell.
std::vector<double> Stacks(SurfaceRoutingRun& run) {
  std::vector<double> values;
  for (const S::GridId id : {S::kWeights, S::kVelocity, S::kFluxes})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        for (int level = 0; level <= S::kStackLevels; ++level) values.push_back(run.model->grids_[id].stack[r][c][level]);
  for (const S::GridId id : {S::kVelocity, S::kFluxes})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) values.push_back(run.model->grids_[id].rows[r][c]);
  return values;
}

TEST(SurfaceRoutingFlow, PassesGiveTheSameBytesWithOneAndFourThreads) {
  for (int method = 1; method <= 5; ++method) {
    SCOPED_TRACE(method);
    std::vector<std::vector<double>> results;
    for (const int threads : {1, 4}) {
      SurfaceRoutingRun run;
      Prepare(run, method);
      run.Build();
      ASSERT_EQ(run.error, 0) << run.Console();
      surftest::Wet(run);
      omp_set_num_threads(threads);
      omp_set_schedule(omp_sched_dynamic, 1);
      run.model->FlowPathsAndVelocities(0, 0);
      run.model->FlowPathsAndVelocities(1, 0);
      omp_set_num_threads(1);
      results.push_back(Stacks(run));
      // The pass moved water somewhere.
      double flux = 0.0;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 2; c <= kColumns; ++c)
          for (int d = 1; d <= 8; ++d) flux += run.model->grids_[S::kFluxes].stack[r][c][d];
      EXPECT_GT(flux, 0.0);
      const double shortest = run.model->StableSubTimeStep();
      EXPECT_GT(shortest, 0.0);
      EXPECT_LT(shortest, 1e36);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
  }
}

TEST(SurfaceRoutingFlow, DateTheLanduseCannotPlaceEndsThePassAfterEveryCell) {
  SurfaceRoutingRun run;
  Prepare(run, 1);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  surftest::Wet(run);
  run.model->subStepDate_ = {0, 12, 40, 12, 2001};  // day 374
  omp_set_num_threads(4);
  int code = 0;
  try {
    run.model->FlowPathsAndVelocities(0, 0);
  } catch (int thrown) {
    code = thrown;
  }
  omp_set_num_threads(1);
  EXPECT_EQ(code, 150);
  // Every cell was still visited: its water level is set.
  double** dem = run.Grid("elevation_model");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) EXPECT_EQ(run.model->grids_[S::kVelocity].stack[r][c][9], dem[r][c]) << r << "," << c;
}

TEST(SurfaceRoutingFlow, CellsWithoutLanduseKeepTheirWater) {
  SurfaceRoutingRun run;
  Prepare(run, 2);
  double** landuse = run.Grid("landuse1");
  for (int c = 2; c <= kColumns; ++c) landuse[1][c] = kNodata;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  surftest::Wet(run);
  run.model->FlowPathsAndVelocities(0, 0);
  for (int c = 2; c <= kColumns; ++c)
    for (int d = 0; d <= 8; ++d) EXPECT_EQ(run.model->grids_[S::kFluxes].stack[1][c][d], 0.0) << c << " " << d;
  // The resistance of such a code is the cell's Strickler value, 0.
  EXPECT_EQ(run.model->FlowResistance(1, 3, 0, 0, 0.1, 0.01, 0.5, 0.1), 0.0);
  EXPECT_EQ(run.model->FlowResistance(2, 3, 1, 0, 0.1, 0.01, 0.5, 0.1), 15.0);
  EXPECT_EQ(run.model->FlowResistance(2, 3, 3, 5, 0.1, 0.01, 0.5, 0.1), 25.0);
}

TEST(SurfaceRoutingFlow, TracerInflowCarriesTheSendersConcentration) {
  SurfaceRoutingRun run;
  Prepare(run, 1);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(1), 0) << run.Console();
  double*** fluxes = run.model->grids_[S::kFluxes].stack;
  fluxes[2][4][7] = 0.5;  // east neighbour, towards the west
  fluxes[3][2][2] = 0.25;  // south-west neighbour, towards the north-east
  fluxes[2][1][3] = 9.0;  // outside the basin
  const ModuleTracer& tracer = run.model->tracerTable_[1];
  tracer.storage.rows[2][4] = 3.0;
  tracer.storage.rows[3][2] = 2.0;
  run.model->CellInflowOutflow(2, 3, 10.0);
  EXPECT_DOUBLE_EQ(run.model->grids_[S::kQIn].rows[2][3], 7.5);
  EXPECT_DOUBLE_EQ(tracer.flux.rows[2][3], (0.5 * 3.0 + 0.25 * 2.0) * 10.0 * 1000.0);
}

}  // namespace
