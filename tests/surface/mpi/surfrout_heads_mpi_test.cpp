// Flow-path method 6 on 1, 2 and 3 processes: the heads, storages, fluxes
// and velocities of every own cell are the bytes of an undivided run,
// whether the division cuts between rows or through them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../surfrout_fixture.h"

namespace {

using surftest::kColumns;
using surftest::kNodata;
using surftest::kRows;
using S = surfaceroutingclass;

std::vector<std::vector<std::string>> Divisions(int n) {
  if (n >= 3)
    return {{". 2 2 2 2 2", ". 1 1 1 1 1", ". 0 0 0 0 0", ". 0 0 0 0 0"},
            {". 0 0 0 1 1", ". 0 0 1 1 1", ". 2 2 1 1 1", ". 2 2 2 2 1"}};
  if (n == 2)
    return {{". 1 1 1 1 1", ". 1 1 1 1 1", ". 0 0 0 0 0", ". 0 0 0 0 0"},
            {". 0 0 0 1 1", ". 0 0 0 1 1", ". 0 0 1 1 1", ". 0 0 1 1 1"}};
  return {{". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0", ". 0 0 0 0 0"}};
}

// Ground falling to the east with a river in the last column and a bump in
// the middle, so that levels meet higher neighbour ground.
void Prepare(surftest::SurfaceRoutingRun& run) {
  surftest::SetRoughLanduse(run);
  const auto [first, last] = run.domain.GridRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      run.Grid("elevation_model")[r][c] = 400.0 + 0.01 * (kColumns - c) + 0.002 * r + (r == 2 && c == 3 ? 0.03 : 0.0);
      const bool channel = c == kColumns;
      run.Grid("river_depth")[r][c] = channel ? 1.0 : kNodata;
      run.Grid("river_width")[r][c] = channel ? 2.0 : kNodata;
    }
}

void Rain(surftest::SurfaceRoutingRun& run, int call) {
  const auto [first, last] = run.domain.GridRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      run.Grid("directflow")[r][c] = 2.0 + (3 * r + 5 * c + call) % 29;
      run.Grid("_CONC_QD_1_")[r][c] = 1.0 + (r + 2 * c + call) % 5;
    }
}

TEST(SurfaceRoutingHeadsMpi, SubStepsGiveTheBytesOfAnUndividedRun) {
  surftest::RoutingSection section;
  section.lines[surftest::RoutingSection::kMethod] = "6   method";
  section.lines[surftest::RoutingSection::kVelocityError] = "1e-9";
  section.Write();
  for (const std::vector<std::string>& regions : Divisions(exchange::Size())) {
    SCOPED_TRACE(regions[0]);
    std::vector<std::unique_ptr<surftest::SurfaceRoutingRun>> runs;
    runs.push_back(std::make_unique<surftest::SurfaceRoutingRun>(std::vector<std::string>{}, true));
    runs.push_back(std::make_unique<surftest::SurfaceRoutingRun>(regions));
    for (auto& run : runs) {
      Prepare(*run);
      run->Build();
      ASSERT_EQ(run->error, 0) << run->Console();
      ASSERT_EQ(run->InitTracers(1), 0) << run->Console();
      for (int call = 0; call < 3; ++call) {
        Rain(*run, call);
        run->model->SurfaceRoutingSubStep(0, 12, 15, 5, 2001, 1);
      }
    }
    surftest::SurfaceRoutingRun& whole = *runs[0];
    surftest::SurfaceRoutingRun& divided = *runs[1];
    double** owner = divided.Grid("MPIRegions");
    int compared = 0;
    const auto [ownFirst, ownLast] = divided.domain.OwnRows();
    for (int r = ownFirst; r <= ownLast; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        if (owner != nullptr && static_cast<int>(owner[r][c]) != exchange::Rank()) continue;
        ++compared;
        // The channels' water and the water a subbasin without channel keeps
        // come from sums over the subbasin, which the undivided run, held by
        // every process, takes as many times as there are processes: on 3
        // processes they round alike only to the last bits.
        // So do the tracer's concentrations, which the subbasins' sums give.
        for (const char* name : {"directflow", "SurfStorSiltingUp", "_CONC_QD_1_", "concstor_tracer_1_SiltingUpModel"})
          EXPECT_NEAR(divided.Grid(name)[r][c], whole.Grid(name)[r][c], 1e-13 * std::abs(whole.Grid(name)[r][c]))
              << name << " " << r << "," << c;
        for (const S::GridId id : {S::kHead, S::kHeadOld, S::kRoughnessX, S::kRoughnessY})
          EXPECT_EQ(std::memcmp(&divided.model->grids_[id].rows[r][c], &whole.model->grids_[id].rows[r][c],
                                sizeof(double)),
                    0)
              << id << " " << r << "," << c;
        for (const S::GridId id : {S::kVelocity, S::kFluxes})
          EXPECT_EQ(std::memcmp(divided.model->grids_[id].stack[r][c], whole.model->grids_[id].stack[r][c],
                                (S::kStackLevels + 1) * sizeof(double)),
                    0)
              << id << " " << r << "," << c;
      }
    EXPECT_GT(compared, 0);
    // Water reached the river.
    double channel = 0.0;
    for (int r = ownFirst; r <= ownLast; ++r) channel += std::abs(whole.model->grids_[S::kFluxes].stack[r][kColumns][0]);
    EXPECT_GT(channel, 0.0);
    // And took tracer with it.
    double handed = 0.0;
    for (int r = ownFirst; r <= ownLast; ++r) handed += whole.Grid("_CONC_QD_1_")[r][kColumns];
    EXPECT_GT(handed, 0.0);
    divided.Finish();
    whole.Finish();
    exchange::Barrier();
  }
}

}  // namespace
