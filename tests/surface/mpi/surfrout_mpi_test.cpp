// The surface routing's grids on 1, 2 and 3 processes: after construction the
// halo rows of the exchanged grids hold the neighbouring processes' own
// values, and every cell a process holds next to its own equals a run of the
// whole domain on one process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../surfrout_fixture.h"
#include "tables/landuse.h"

namespace {

using surftest::kColumns;
using surftest::kNodata;
using S = surfaceroutingclass;

// Highest process at the top, process 0 at the bottom.
std::vector<std::string> Regions(int processCount) {
  if (processCount >= 3) return {". 2 2 2 2 2", ". 1 1 1 1 1", ". 0 0 0 0 0", ". 0 0 0 0 0"};
  if (processCount == 2) return {". 1 1 1 1 1", ". 1 1 1 1 1", ". 0 0 0 0 0", ". 0 0 0 0 0"};
  return {". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0"};
}

// Strickler values that differ from row to row, so that a halo row taken
// from the wrong process shows.
void PrepareLanduse(surftest::SurfaceRoutingRun& run) {
  run.domain.landuse = {LanduseRecord(4), LanduseRecord(1), LanduseRecord(2), LanduseRecord(3), LanduseRecord(4)};
  for (int e = 1; e <= 4; ++e) run.domain.landuse[static_cast<std::size_t>(e)].SetSRKST(10.0 * e);
  double** landuse = run.Grid("landuse1");
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) landuse[r][c] = r;
}

TEST(SurfaceRoutingMpi, HaloRowsHoldTheNeighboursValues) {
  surftest::RoutingSection section;
  section.Write();
  surftest::SurfaceRoutingRun whole({}, true);
  PrepareLanduse(whole);
  whole.Build();
  ASSERT_EQ(whole.error, 0) << whole.Console();
  surftest::SurfaceRoutingRun divided(Regions(exchange::Size()));
  PrepareLanduse(divided);
  divided.Build();
  ASSERT_EQ(divided.error, 0) << divided.Console();

  const auto [ownFirst, ownLast] = divided.domain.OwnRows();
  const auto [haloFirst, haloLast] = HaloRowRange(ownFirst, ownLast, surftest::kRows);
  for (const S::GridId id : {S::kHead, S::kHeadOld, S::kRoughnessX, S::kRoughnessY, S::kManning, S::kPlanCurvature}) {
    SCOPED_TRACE(id);
    double** mine = divided.model->grids_[id].rows;
    double** reference = whole.model->grids_[id].rows;
    for (int r = haloFirst; r <= haloLast; ++r)
      for (int c = 1; c <= kColumns; ++c) EXPECT_EQ(mine[r][c], reference[r][c]) << r << "," << c;
  }
  double*** mine = divided.model->grids_[S::kFluxes].stack;
  double*** reference = whole.model->grids_[S::kFluxes].stack;
  for (int r = haloFirst; r <= haloLast; ++r)
    for (int c = 1; c <= kColumns; ++c)
      for (int k = 0; k <= S::kStackLevels; ++k) EXPECT_EQ(mine[r][c][k], reference[r][c][k]) << r << "," << c;
  // The Strickler values of the whole run, row by row.
  EXPECT_EQ(whole.model->grids_[S::kManning].rows[haloFirst][2], 10.0 * haloFirst);
  EXPECT_EQ(whole.model->grids_[S::kManning].rows[haloFirst][1], 0.0);
  EXPECT_EQ(divided.model->grids_[S::kHead].rows[haloLast][1], kNodata);

  // Grids a process computes only in its own cells: nodata beside them.
  const auto [first, last] = divided.domain.HeldRows();
  for (int r = first; r <= last; ++r) {
    const bool own = r >= ownFirst && r <= ownLast;
    EXPECT_EQ(divided.model->grids_[S::kCriticalShearStress].rows[r][3], own ? 0.9 : kNodata) << r;
    EXPECT_EQ(divided.model->grids_[S::kWeights].stack[r][3][8], own ? 0.0 : kNodata) << r;
  }
  divided.Finish();
  whole.Finish();
  exchange::Barrier();
}


// A curved surface: the curvatures of the border rows and of column 2 are
// filled from cells of other processes, some filled before them.
void PrepareCurvedSurface(surftest::SurfaceRoutingRun& run) {
  double** dem = run.Grid("elevation_model");
  const auto [first, last] = run.domain.GridRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      const double x = 100.0 * c, y = -100.0 * r;
      dem[r][c] = 400.0 + 2e-5 * x * x - 3e-5 * x * y + 1e-5 * y * y + 0.02 * x + 0.01 * y;
    }
}

TEST(SurfaceRoutingMpi, PlanCurvatureDoesNotDependOnTheDivision) {
  surftest::RoutingSection section;
  section.Write();
  surftest::SurfaceRoutingRun whole({}, true);
  PrepareCurvedSurface(whole);
  whole.Build();
  ASSERT_EQ(whole.error, 0) << whole.Console();
  const int n = exchange::Size();
  const std::vector<std::vector<std::string>> divisions = {
      Regions(n),
      n >= 3 ? std::vector<std::string>{". 0 0 0 1 1", ". 0 0 1 1 1", ". 2 2 1 1 1", ". 2 2 2 2 1"}
      : n == 2 ? std::vector<std::string>{". 0 0 0 1 1", ". 0 0 0 1 1", ". 0 0 1 1 1", ". 0 0 1 1 1"}
               : Regions(1)};
  for (std::size_t division = 0; division < divisions.size(); ++division) {
    // Divided by rows the halo rows are compared as well.
    const bool byRows = division == 0;
    surftest::SurfaceRoutingRun divided(divisions[division]);
    PrepareCurvedSurface(divided);
    divided.Build();
    ASSERT_EQ(divided.error, 0) << divided.Console();
    double** mine = divided.model->grids_[S::kPlanCurvature].rows;
    double** reference = whole.model->grids_[S::kPlanCurvature].rows;
    const auto [first, last] = divided.domain.HeldRows();
    double** zone = divided.Grid("zone_grid");
    double** owner = divided.Grid("MPIRegions");
    int compared = 0;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        if (zone[r][c] == kNodata) continue;
        const bool own = owner == nullptr || static_cast<int>(owner[r][c]) == exchange::Rank();
        const auto [ownFirst, ownLast] = divided.domain.OwnRows();
        const auto [haloFirst, haloLast] = HaloRowRange(ownFirst, ownLast, surftest::kRows);
        if (!own && !(byRows && r >= haloFirst && r <= haloLast)) continue;
        EXPECT_EQ(std::memcmp(&mine[r][c], &reference[r][c], sizeof(double)), 0)
            << r << "," << c << ": " << mine[r][c] << " against " << reference[r][c];
        ++compared;
      }
    EXPECT_GT(compared, 0);
    EXPECT_NE(reference[1][2], kNodata);
    divided.Finish();
  }
  whole.Finish();
  exchange::Barrier();
}


void PrepareFlow(surftest::SurfaceRoutingRun& run) {
  PrepareCurvedSurface(run);
  surftest::SetRoughLanduse(run);
}

TEST(SurfaceRoutingMpi, FlowPassGivesTheCellsOfAnUndividedRun) {
  for (const int method : {1, 3, 5}) {
    SCOPED_TRACE(method);
    surftest::RoutingSection section;
    section.lines[surftest::RoutingSection::kMethod] = std::to_string(method) + "   method";
    section.Write();
    surftest::SurfaceRoutingRun whole({}, true);
    PrepareFlow(whole);
    whole.Build();
    ASSERT_EQ(whole.error, 0) << whole.Console();
    surftest::Wet(whole);
    whole.model->FlowPathsAndVelocities(0, 0);
    surftest::SurfaceRoutingRun divided(Regions(exchange::Size()));
    PrepareFlow(divided);
    divided.Build();
    ASSERT_EQ(divided.error, 0) << divided.Console();
    surftest::Wet(divided);
    divided.model->FlowPathsAndVelocities(0, 0);
    const auto [ownFirst, ownLast] = divided.domain.OwnRows();
    for (const S::GridId id : {S::kWeights, S::kVelocity, S::kFluxes})
      for (int r = ownFirst; r <= ownLast; ++r)
        for (int c = 2; c <= kColumns; ++c)
          EXPECT_EQ(std::memcmp(divided.model->grids_[id].stack[r][c], whole.model->grids_[id].stack[r][c],
                                (S::kStackLevels + 1) * sizeof(double)),
                    0)
              << id << " " << r << "," << c;
    divided.Finish();
    whole.Finish();
    exchange::Barrier();
  }
}

// Direct runoff on every cell and a channel along the eastern edge.
void RainOnFlow(surftest::SurfaceRoutingRun& run) {
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      run.Grid("directflow")[r][c] = 3.0 + 0.5 * ((r + 2 * c) % 4);
      run.Grid("river_depth")[r][c] = c == kColumns ? 1.0 : 0.0;
      run.Grid("river_width")[r][c] = c == kColumns ? 2.0 : 0.0;
    }
}

// The direct runoff each process handed to the flow-time zones, summed over
// the processes, per subbasin.
std::vector<double> HandedOver(const surftest::SurfaceRoutingProbe& model, bool divided) {
  std::vector<double> sums;
  for (const std::vector<ZoneRecord>& zones : model.zoneFZT_QD_[0])
    for (const ZoneRecord& zone : zones) sums.push_back(zone.valueSum);
  if (divided) exchange::ReduceToAll(sums.data(), static_cast<int>(sums.size()), exchange::Reduction::kSum);
  return sums;
}

TEST(SurfaceRoutingMpi, SubStepsGiveTheCellsAndZoneSumsOfAnUndividedRun) {
  for (const int method : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(method);
    surftest::RoutingSection section;
    section.lines[surftest::RoutingSection::kMethod] = std::to_string(method) + "   method";
    section.Write();
    std::vector<std::unique_ptr<surftest::SurfaceRoutingRun>> runs;
    runs.push_back(std::make_unique<surftest::SurfaceRoutingRun>(std::vector<std::string>{}, true));
    runs.push_back(std::make_unique<surftest::SurfaceRoutingRun>(Regions(exchange::Size())));
    for (auto& run : runs) {
      PrepareFlow(*run);
      run->Build();
      ASSERT_EQ(run->error, 0) << run->Console();
      ASSERT_EQ(run->InitTracers(1), 0) << run->Console();
      for (int call = 0; call < 2; ++call) {
        RainOnFlow(*run);
        run->model->SurfaceRoutingSubStep(0, 12, 15, 5, 2001, 1);
      }
    }
    surftest::SurfaceRoutingRun& whole = *runs[0];
    surftest::SurfaceRoutingRun& divided = *runs[1];
    const auto [ownFirst, ownLast] = divided.domain.OwnRows();
    for (const char* name : {"directflow", "SurfStorSiltingUp", "_CONC_QD_1_", "concstor_tracer_1_SiltingUpModel"})
      for (int r = ownFirst; r <= ownLast; ++r)
        for (int c = 2; c <= kColumns; ++c)
          EXPECT_EQ(std::memcmp(&divided.Grid(name)[r][c], &whole.Grid(name)[r][c], sizeof(double)), 0)
              << name << " " << r << "," << c << ": " << divided.Grid(name)[r][c] << " against " << whole.Grid(name)[r][c];
    const std::vector<double> mine = HandedOver(*divided.model, true);
    // The undivided run on every process adds its sums over all of them:
    // once per process.
    std::vector<double> reference = HandedOver(*whole.model, true);
    for (double& sum : reference) sum /= exchange::Size();
    ASSERT_EQ(mine.size(), reference.size());
    double total = 0.0;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      EXPECT_NEAR(mine[i], reference[i], 1e-12 * std::abs(reference[i])) << i;
      total += reference[i];
    }
    EXPECT_GT(total, 0.0);
    // The border flows of the subbasins, on process 0: those of the
    // undivided run (which counts them once per process), to the bit where
    // that count is a power of two.
    if (exchange::Rank() == 0) {
      ASSERT_EQ(divided.model->borderInflow_.size(), whole.model->borderInflow_.size());
      const int count = exchange::Size();
      double crossed = 0.0;
      for (std::size_t s = 1; s < whole.model->borderInflow_.size(); ++s) {
        const double mine = divided.model->borderInflow_[s] * count, reference = whole.model->borderInflow_[s];
        if ((count & (count - 1)) == 0)
          EXPECT_EQ(std::memcmp(&mine, &reference, sizeof(double)), 0) << s << ": " << mine << " against " << reference;
        else
          EXPECT_DOUBLE_EQ(mine, reference) << s;
        crossed += std::abs(reference);
      }
      EXPECT_GT(crossed, 0.0);
    }
    divided.Finish();
    whole.Finish();
    exchange::Barrier();
  }
}

// A surface falling to the south-east, steepest along the diagonal, with the
// channel in the southern row: with sub time steps up to 200 s and heavy
// runoff its cells give more than they hold and receive (methods 1-4 while
// they keep the outflows of an earlier, deeper sub time step, method 5 along
// the diagonal), and the shares of their outflows reach neighbours on other
// processes, also in a division that is not by rows.
void PrepareSteepSlope(surftest::SurfaceRoutingRun& run) {
  surftest::SetRoughLanduse(run);
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      run.Grid("elevation_model")[r][c] = 400.0 + 20.0 * (surftest::kRows - r + kColumns - c);
      run.Grid("river_depth")[r][c] = r == surftest::kRows ? 1.0 : 0.0;
      run.Grid("river_width")[r][c] = r == surftest::kRows ? 2.0 : 0.0;
    }
}

TEST(SurfaceRoutingMpi, SharedOutflowsGiveTheCellsOfAnUndividedRun) {
  const int n = exchange::Size();
  const std::vector<std::string> mixed =
      n >= 3 ? std::vector<std::string>{". 0 0 0 1 1", ". 0 0 1 1 1", ". 2 2 1 1 1", ". 2 2 2 2 1"}
      : n == 2 ? std::vector<std::string>{". 0 0 0 1 1", ". 0 0 0 1 1", ". 0 0 1 1 1", ". 0 0 1 1 1"}
               : Regions(1);
  for (const int method : {1, 2, 3, 4, 5})
    for (const std::vector<std::string>& division : {Regions(n), mixed}) {
      SCOPED_TRACE("method " + std::to_string(method) + (division == mixed ? ", mixed division" : ", rows"));
      surftest::RoutingSection section;
      section.lines[surftest::RoutingSection::kMethod] = std::to_string(method) + "   method";
      section.lines[surftest::RoutingSection::kMaximumStep] = "200";
      section.Write();
      std::vector<std::unique_ptr<surftest::SurfaceRoutingRun>> runs;
      runs.push_back(std::make_unique<surftest::SurfaceRoutingRun>(std::vector<std::string>{}, true));
      runs.push_back(std::make_unique<surftest::SurfaceRoutingRun>(division));
      for (auto& run : runs) {
        PrepareSteepSlope(*run);
        run->Build();
        ASSERT_EQ(run->error, 0) << run->Console();
        ASSERT_EQ(run->InitTracers(1), 0) << run->Console();
        for (int call = 0; call < 6; ++call) {
          const auto [first, last] = run->domain.HeldRows();
          for (int r = first; r <= last; ++r)
            for (int c = 2; c <= kColumns; ++c)
              run->Grid("directflow")[r][c] = call < 3 ? 10.0 + 2.5 * ((r + 2 * c) % 4) : 0.0;
          run->model->SurfaceRoutingSubStep(0, 12, 15, 5, 2001, 1);
        }
      }
      surftest::SurfaceRoutingRun& whole = *runs[0];
      surftest::SurfaceRoutingRun& divided = *runs[1];
      std::int64_t shared = divided.model->sharedOutflows_;
      exchange::ReduceToAll(&shared, 1, exchange::Reduction::kSum);
      EXPECT_GT(shared, 0);
      const auto [first, last] = divided.domain.HeldRows();
      for (const char* name : {"directflow", "SurfStorSiltingUp", "_CONC_QD_1_", "concstor_tracer_1_SiltingUpModel",
                               "SurfaceRoutingQIn",
                               "SurfaceRoutingQOut", "SurfaceRoutingHead"})
        for (int r = first; r <= last; ++r)
          for (int c = 2; c <= kColumns; ++c) {
            if (!divided.model->IsOwnCell(r, c)) continue;
            EXPECT_EQ(std::memcmp(&divided.Grid(name)[r][c], &whole.Grid(name)[r][c], sizeof(double)), 0)
                << name << " " << r << "," << c << ": " << divided.Grid(name)[r][c] << " against "
                << whole.Grid(name)[r][c];
          }
      divided.Finish();
      whole.Finish();
      exchange::Barrier();
    }
}

// The cell areas of the flow-time zones, which the zone-1 sums of a step are
// divided by, add up over the processes to those of the whole basin: the
// count of cells whose flow time reaches the zone.
TEST(SurfaceRoutingMpi, FlowTimeZoneAreasAddUpToTheWholeBasin) {
  surftest::RoutingSection section;
  section.Write();
  surftest::SurfaceRoutingRun run(Regions(exchange::Size()));
  run.domain.AddZoneCellGrid("flow_times", 1.0);
  // Every subbasin has cells in its first zone.
  const auto flowTime = [](int r, int c) { return c == 2 || c == 4 ? 1.0 : 1.0 + (r + c) % 3; };
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) run.Grid("flow_times")[r][c] = flowTime(r, c);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
  for (const auto* arrays : {&run.model->zoneFZT_QD_, &run.model->zoneFZT_QI_}) {
    std::vector<double> areas;
    for (int s = 1; s <= surftest::kSubbasins; ++s)
      for (const ZoneRecord& zone : (*arrays)[0][static_cast<std::size_t>(s)]) areas.push_back(zone.factorWeightedSum);
    exchange::ReduceToRoot(areas.data(), static_cast<int>(areas.size()), exchange::Reduction::kSum);
    if (exchange::Rank() != 0) continue;
    std::size_t next = 0;
    for (int s = 1; s <= surftest::kSubbasins; ++s) {
      const std::size_t zones = (*arrays)[0][static_cast<std::size_t>(s)].size();
      for (std::size_t k = 0; k < zones; ++k, ++next) {
        double expected = 0.0;
        for (int r = 1; r <= surftest::kRows; ++r)
          for (int c = 2; c <= kColumns; ++c)
            if (k >= 1 && silttest::ZoneOf(r, c) == s && flowTime(r, c) >= static_cast<double>(k)) expected += 1.0;
        EXPECT_EQ(areas[next], expected) << "subbasin " << s << ", zone " << k;
      }
    }
  }
}

}  // namespace
