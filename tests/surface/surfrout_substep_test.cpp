// One soil sub-step of the surface routing: the length of the sub time
// steps, the water balance of a call (what was put on the surface is what
// stays there plus what the channel cells collected and handed to the
// flow-time zones), water left between calls, and the same bytes with one
// and four threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "surfrout_fixture.h"

namespace {

using surftest::kColumns;
using surftest::kNodata;
using surftest::kRows;
using surftest::RoutingSection;
using surftest::SurfaceRoutingProbe;
using surftest::SurfaceRoutingRun;
using S = surfaceroutingclass;

constexpr int kSubSteps = 6;  // of a 60 minute step: T = 600 s

enum class Terrain { kPlane, kBowl };

// A plane falling 1 m per cell to the east with a channel in the last
// column, or a closed bowl around row 2, column 4 without channels.
void Prepare(SurfaceRoutingRun& run, int method, Terrain terrain, const std::string& limits = "") {
  RoutingSection section;
  section.lines[RoutingSection::kMethod] = std::to_string(method) + "   method";
  if (!limits.empty()) section.lines[RoutingSection::kMinimumStep] = limits;
  section.Write();
  surftest::SetRoughLanduse(run);
  const auto [first, last] = run.domain.HeldRows();
  double** dem = run.Grid("elevation_model");
  double** depth = run.Grid("river_depth");
  double** width = run.Grid("river_width");
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      const double dr = r - 2.0, dc = c - 4.0;
      dem[r][c] = terrain == Terrain::kPlane ? 400.0 + (kColumns - c) + 0.1 * r : 400.0 + 0.5 * (dr * dr + dc * dc);
      const bool channel = terrain == Terrain::kPlane && c == kColumns;
      depth[r][c] = channel ? 1.0 : 0.0;
      width[r][c] = channel ? 2.0 : 0.0;
    }
}

// New direct runoff on every basin cell, different from cell to cell.
void Rain(SurfaceRoutingRun& run, double millimetres) {
  double** directflow = run.Grid("directflow");
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) directflow[r][c] = millimetres * (1.0 + 0.1 * ((r + 2 * c) % 5));
}

double SumOver(SurfaceRoutingRun& run, double** grid, bool channelsOnly) {
  double** width = run.Grid("river_width");
  double sum = 0.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c)
      if (!channelsOnly || width[r][c] > 0.0) sum += grid[r][c];
  return sum;
}

double ZoneSum(const SurfaceRoutingProbe& model) {
  double sum = 0.0;
  for (const std::vector<ZoneRecord>& zones : model.zoneFZT_QD_[0])
    for (const ZoneRecord& zone : zones) sum += zone.valueSum;
  return sum;
}

void Call(SurfaceRoutingRun& run) { run.model->SurfaceRoutingSubStep(0, 12, 15, 5, 2001, 1); }

// Records the length of each sub time step (at one cell) and hands the
// driver a fixed shortest passage time.
class TimedRouting : public SurfaceRoutingProbe {
 public:
  using SurfaceRoutingProbe::SurfaceRoutingProbe;
  double StableSubTimeStep() override { return stable; }
  void CellInflowOutflow(int row, int column, double dt) override {
    if (row == 2 && column == 3) lengths.push_back(dt);
    SurfaceRoutingProbe::CellInflowOutflow(row, column, dt);
  }
  double stable = 0.0;
  std::vector<double> lengths;
};

TEST(SurfaceRoutingSubStep, SubTimeStepsFollowTheStableStepClampedAndFillTheSoilSubStep) {
  struct Case {
    double stable;    // s
    double length;    // s, every sub time step
    std::size_t count;
  };
  const Case cases[] = {
      {45.0, 600.0 / 14.0, 14},  // 600/(13 + 1), from the first update on
      {1e4, 100.0, 6},           // above T: T, clamped to the maximum
      {1e36, 100.0, 6},          // nothing flows
      {5.0, 10.0, 60},           // below the minimum
      {100.0, 600.0 / 7.0, 7},   // T/s whole: one more sub time step
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.stable);
    SurfaceRoutingRun run;
    Prepare(run, 2, Terrain::kPlane);
    SubmodelSettings settings = run.domain.Settings(false);
    auto model = std::make_unique<TimedRouting>(run.error, *run.log, run.domain.Registry().Entries(),
                                                run.domain.Registry().Capacity(), "SurfaceRoutingModel", kSubSteps,
                                                settings);
    TimedRouting* timed = model.get();
    run.model = std::move(model);
    ASSERT_EQ(run.error, 0) << run.Console();
    ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
    timed->stable = test.stable;
    Rain(run, 2.0);
    Call(run);
    ASSERT_EQ(timed->lengths.size(), test.count);
    double total = 0.0;
    for (const double dt : timed->lengths) {
      EXPECT_DOUBLE_EQ(dt, test.length);
      total += dt;
    }
    EXPECT_NEAR(total, 600.0, 1e-9);
  }
}

TEST(SurfaceRoutingSubStep, WaterPutOnTheSurfaceStaysOrReachesTheChannels) {
  for (const Terrain terrain : {Terrain::kPlane, Terrain::kBowl})
    for (int method = 1; method <= 4; ++method) {
      SCOPED_TRACE(std::to_string(method) + (terrain == Terrain::kPlane ? " plane" : " bowl"));
      SurfaceRoutingRun run;
      Prepare(run, method, terrain);
      run.Build(false, kSubSteps);
      ASSERT_EQ(run.error, 0) << run.Console();
      ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
      double** directflow = run.Grid("directflow");
      double** storage = run.Grid("SurfStorSiltingUp");
      double loaded = 0.0, delivered = 0.0;
      for (int call = 0; call < 3; ++call) {
        Rain(run, 5.0);
        // The water left by the last call stays on the surface.
        const double onChannels = SumOver(run, directflow, true);
        loaded += SumOver(run, directflow, false);
        Call(run);
        const double collected = SumOver(run, directflow, true);
        delivered += collected;
        // Water came down the slope, not only the channel cells' own.
        if (terrain == Terrain::kPlane) { EXPECT_GT(collected, onChannels * 1.01); }
        const double kept = SumOver(run, storage, false);
        EXPECT_NEAR(kept + delivered, loaded, 1e-9 * loaded) << "call " << call;
        EXPECT_NEAR(ZoneSum(*run.model), delivered * kSubSteps, 1e-9 * loaded);
        // Storage left where no channel is, and only there.
        for (int r = 1; r <= kRows; ++r)
          for (int c = 2; c <= kColumns; ++c) {
            const bool channel = run.Grid("river_width")[r][c] > 0.0;
            if (channel) { EXPECT_EQ(storage[r][c], 0.0); }
            if (!channel) { EXPECT_EQ(directflow[r][c], 0.0); }
            EXPECT_DOUBLE_EQ(run.model->grids_[S::kHead].rows[r][c], storage[r][c] / 1000.0);
          }
      }
      EXPECT_EQ(run.model->storageClips_, 0);
      if (terrain == Terrain::kPlane) { EXPECT_GT(delivered, 0.0); }
      if (terrain == Terrain::kBowl) { EXPECT_EQ(delivered, 0.0); }
    }
}

TEST(SurfaceRoutingSubStep, WaterPassedOnSinceTheLastCallIsNotLoadedAgain) {
  SurfaceRoutingRun run;
  Prepare(run, 2, Terrain::kBowl);
  run.Build(false, kSubSteps);
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
  double** storage = run.Grid("SurfStorSiltingUp");
  Rain(run, 5.0);
  Call(run);
  const double left = SumOver(run, storage, false);
  ASSERT_GT(left, 0.0);
  Rain(run, 1.0);
  const double fresh = SumOver(run, run.Grid("directflow"), false);
  run.model->leftWaterPassedOn_ = true;
  Call(run);
  EXPECT_NEAR(SumOver(run, storage, false), fresh, 1e-9 * fresh);
  EXPECT_FALSE(run.model->leftWaterPassedOn_);
}

// The silting-up model takes the water left on the surface into the soil's
// input at the start of every step (here the impermeable soil gives it back
// as direct runoff of the first sub-step); without it every call starts from
// the water left by the last one. Either way each millimetre of rain is on
// the surface or went to the channels, over several steps.
TEST(SurfaceRoutingSubStep, WaterLeftOnTheSurfaceIsLoadedOnceWithAndWithoutTheSiltingUpModel) {
  for (const bool siltingUp : {false, true}) {
    SCOPED_TRACE(siltingUp);
    SurfaceRoutingRun run;
    if (siltingUp) run.domain.AddZoneCellGrid("DirectRunoffSiltingUp");
    Prepare(run, 2, Terrain::kPlane);
    run.Build(false, kSubSteps);
    ASSERT_EQ(run.error, 0) << run.Console();
    ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
    double** storage = run.Grid("SurfStorSiltingUp");
    double** directflow = run.Grid("directflow");
    std::vector<double> passedOn(static_cast<std::size_t>((kRows + 1) * (kColumns + 1)), 0.0);
    double rain = 0.0, delivered = 0.0;
    for (int step = 0; step < 3; ++step) {
      if (step > 0) { ASSERT_GT(SumOver(run, storage, false), 0.0); }
      if (siltingUp)
        for (int r = 1; r <= kRows; ++r)
          for (int c = 2; c <= kColumns; ++c) {
            passedOn[static_cast<std::size_t>(r * (kColumns + 1) + c)] = storage[r][c];
            storage[r][c] += 0.5;  // its W_t: the step's input and the water left
          }
      run.model->SurfaceRoutingStepBegin(0, 12, 15, 5, 2001, 0);
      for (int sub = 0; sub < kSubSteps; ++sub) {
        Rain(run, 1.0);
        rain += SumOver(run, directflow, false);
        if (sub == 0)
          for (int r = 1; r <= kRows; ++r)
            for (int c = 2; c <= kColumns; ++c) directflow[r][c] += passedOn[static_cast<std::size_t>(r * (kColumns + 1) + c)];
        Call(run);
        delivered += SumOver(run, directflow, true);
      }
    }
    EXPECT_NEAR(SumOver(run, storage, false) + delivered, rain, 1e-9 * rain);
    EXPECT_EQ(run.model->storageClips_, 0);
  }
}

// Everything a call writes, cell by cell.
std::vector<double> Results(SurfaceRoutingRun& run) {
  std::vector<double> values;
  for (const char* name : {"directflow", "SurfStorSiltingUp", "_CONC_QD_1_"})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) values.push_back(run.Grid(name)[r][c]);
  for (const S::GridId id : {S::kHead, S::kQIn, S::kQOut})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) values.push_back(run.model->grids_[id].rows[r][c]);
  const ModuleTracer& tracer = run.model->tracerTable_[1];
  EXPECT_NE(tracer.storage.rows, nullptr);
  EXPECT_NE(run.model->storageConcentration_[1].rows, nullptr);
  if (tracer.storage.rows == nullptr || run.model->storageConcentration_[1].rows == nullptr) return values;
  for (double** grid : {tracer.storage.rows, run.model->storageConcentration_[1].rows})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) values.push_back(grid[r][c]);
  for (const auto* zones : {&run.model->zoneFZT_QD_, &run.model->zoneFZT_QI_})
    for (const std::vector<ZoneRecord>& records : (*zones)[0])
      for (const ZoneRecord& record : records)
        values.insert(values.end(), {record.weightSum, record.valueSum, record.factorWeightedSum});
  return values;
}

TEST(SurfaceRoutingSubStep, CallsGiveTheSameBytesWithOneAndFourThreads) {
  for (int method = 1; method <= 5; ++method) {
    SCOPED_TRACE(method);
    std::vector<std::vector<double>> results;
    for (const int threads : {1, 4}) {
      SurfaceRoutingRun run;
      Prepare(run, method, Terrain::kPlane);
      run.Build(false, kSubSteps);
      ASSERT_EQ(run.error, 0) << run.Console();
      ASSERT_EQ(run.InitTracers(1), 0) << run.Console();
      omp_set_num_threads(threads);
      omp_set_schedule(omp_sched_dynamic, 1);
      for (int call = 0; call < 2; ++call) {
        Rain(run, 5.0);
        double** concentration = run.Grid("_CONC_QD_1_");
        for (int r = 1; r <= kRows; ++r)
          for (int c = 2; c <= kColumns; ++c) concentration[r][c] = 0.1 * c + 0.01 * r;
        Call(run);
      }
      omp_set_num_threads(1);
      results.push_back(Results(run));
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
  }
}

}  // namespace

namespace {

// The runoff per subbasin after the soil sub-steps.
struct OutflowRun {
  explicit OutflowRun(int tracers, double recessionD, double recessionI) {
    Prepare(run, 2, Terrain::kPlane);
    run.Build(false, kSubSteps);
    EXPECT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(run.InitTracers(tracers), 0) << run.Console();
    kd.assign(surftest::kSubbasins + 1, recessionD);
    ki.assign(surftest::kSubbasins + 1, recessionI);
    baseflow.Allocate(tracers + 1, surftest::kSubbasins);
    run.model->SetKelsqdArray(kd.data());
    run.model->SetKelsqiArray(ki.data());
    run.model->SetQBbArrays(baseflow.Rows());
  }
  // Zone 1 of subbasin s as n sub-steps of the hand-over would leave it:
  // value (mm) on cells of total area a.
  void PutInZoneOne(int tracer, int s, double direct, double inter, double area) {
    run.model->zoneFZT_QD_[static_cast<std::size_t>(tracer)][static_cast<std::size_t>(s)][1].valueSum = direct * area;
    run.model->zoneFZT_QD_[static_cast<std::size_t>(tracer)][static_cast<std::size_t>(s)][1].factorWeightedSum = area;
    run.model->zoneFZT_QI_[static_cast<std::size_t>(tracer)][static_cast<std::size_t>(s)][1].valueSum = inter * area;
    run.model->zoneFZT_QI_[static_cast<std::size_t>(tracer)][static_cast<std::size_t>(s)][1].factorWeightedSum = area;
  }
  void Route() { run.model->RouteSubbasinOutflow(0, 12, 15, 5, 2001, 0); }

  SurfaceRoutingRun run;
  std::vector<double> kd, ki;
  SubbasinArrays baseflow;
};

TEST(SurfaceRoutingOutflow, LinearStoresGiveTheStepResponse) {
  struct Case {
    double recession;  // minutes, the step being 60
    double step1, step2;
  };
  const double D = 4.0;
  const Case cases[] = {
      {60.0, D * (1.0 - std::exp(-1.0)), D * (1.0 - std::exp(-2.0))},
      {1e-3, D, D},   // follows the input
      {1e12, 0.0, 0.0},  // keeps the previous value
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.recession);
    OutflowRun outflow(0, test.recession, test.recession);
    outflow.baseflow.rows[0][3] = 0.7;
    for (const double expected : {test.step1, test.step2}) {
      outflow.run.model->ResetAndShiftZones();
      outflow.PutInZoneOne(0, 3, D, 0.5 * D, 2.0);
      outflow.Route();
      const double qd = outflow.run.model->qdd_.rows[0][3], qi = outflow.run.model->qii_.rows[0][3];
      EXPECT_NEAR(qd, expected, 1e-12 + 1e-9 * D);
      EXPECT_NEAR(qi, 0.5 * expected, 1e-12 + 1e-9 * D);
      EXPECT_EQ(outflow.run.model->GetQgArrays()[0][3], qd + qi + 0.7);
    }
  }
}

TEST(SurfaceRoutingOutflow, TracerRunoffIsTheFlowWeightedMeanOfItsStores) {
  OutflowRun outflow(1, 1e-3, 1e-3);
  outflow.baseflow.rows[0][2] = 1.5;
  outflow.baseflow.rows[1][2] = 0.2;
  outflow.run.model->ResetAndShiftZones();
  outflow.PutInZoneOne(0, 2, 3.0, 2.0, 4.0);
  // Concentration sums: value sum c·v·a over the water's volume a·v.
  outflow.PutInZoneOne(1, 2, 0.6 * 3.0, 0.9 * 2.0, 3.0);
  outflow.run.model->zoneFZT_QD_[1][2][1].factorWeightedSum = 3.0;
  outflow.run.model->zoneFZT_QI_[1][2][1].factorWeightedSum = 2.0;
  outflow.PutInZoneOne(1, 4, 0.0, 0.0, 0.0);  // no inflow at all
  outflow.Route();
  double** qg = outflow.run.model->GetQgArrays();
  const double cD = 0.6 * 3.0 * 3.0 / 3.0, cI = 0.9 * 2.0 * 3.0 / 2.0;
  EXPECT_NEAR(outflow.run.model->qdd_.rows[1][2], cD, 1e-9);
  EXPECT_NEAR(outflow.run.model->qii_.rows[1][2], cI, 1e-9);
  EXPECT_NEAR(qg[1][2], (3.0 * cD + 2.0 * cI + 1.5 * 0.2) / (3.0 + 2.0 + 1.5), 1e-9);
  EXPECT_EQ(qg[1][4], 0.0);
  EXPECT_EQ(outflow.run.model->qdd_.rows[1][4], 0.0);
}

// At the end of the step the stacks and the tracer's storage concentration
// grid are written as their write codes ask: every step for the velocities
// and the tracer, never for the fluxes.
TEST(SurfaceRoutingOutflow, TheStepWritesWhatTheWriteCodesAskFor) {
  for (const char* name : {"sr_velocity.stk", "sr_fluxes.stk"}) std::remove(name);
  SurfaceRoutingRun run;
  Prepare(run, 2, Terrain::kPlane);
  RoutingSection section;
  section.lines[RoutingSection::kMethod] = "2   method";
  section.lines[RoutingSection::kVelocityName] = "sr_velocity.stk";
  section.lines[RoutingSection::kVelocityCode] = "1";
  section.lines[RoutingSection::kFluxesName] = "sr_fluxes.stk";
  section.Write();
  run.Build(false, kSubSteps);
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(1), 0) << run.Console();
  GridPoolEntry& tracerGrid = run.domain.Entry(run.model->tracerTable_[1].storageSlot);
  tracerGrid.unitsDigit = 1;
  const std::string tracerFile = tracerGrid.fileName.value_or("");
  std::remove(tracerFile.c_str());
  run.model->SurfaceRoutingStepBegin(0, 12, 15, 5, 2001, 0);
  Rain(run, 2.0);
  Call(run);
  EXPECT_FALSE(testsupport::FileExists("sr_velocity.stk"));
  run.model->RouteSubbasinOutflow(0, 12, 15, 5, 2001, 0);
  EXPECT_TRUE(testsupport::FileExists("sr_velocity.stk"));
  EXPECT_FALSE(testsupport::FileExists("sr_fluxes.stk"));
  EXPECT_TRUE(testsupport::FileExists(tracerFile)) << tracerFile;
}

// A tracer of one concentration in all direct runoff and interflow leaves
// the subbasins in `Qg` with that concentration, whatever the number of
// sub-steps the water was summed over.
TEST(SurfaceRoutingOutflow, ATracerOfOneConcentrationLeavesWithIt) {
  OutflowRun outflow(1, 1e-6, 1e-6);
  SurfaceRoutingRun& run = outflow.run;
  run.tracers[1].evaporating = 1;
  run.model->ResetAndShiftZones();
  for (int sub = 0; sub < kSubSteps; ++sub) {
    Rain(run, 2.0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        run.Grid("interflow")[r][c] = 0.5;
        run.Grid("_CONC_QD_1_")[r][c] = 0.4;
        run.Grid("_CONC_QI_1_")[r][c] = 0.4;
      }
    Call(run);
  }
  outflow.Route();
  double** qg = run.model->GetQgArrays();
  int withDirectRunoff = 0;
  for (int s = 1; s <= surftest::kSubbasins; ++s) {
    if (!(qg[0][s] > 0.0)) continue;
    SCOPED_TRACE(s);
    if (run.model->qdd_.rows[0][s] > 0.0) ++withDirectRunoff;
    EXPECT_NEAR(run.model->qdd_.rows[1][s], run.model->qdd_.rows[0][s] > 0.0 ? 0.4 : 0.0, 1e-9);
    EXPECT_NEAR(run.model->qii_.rows[1][s], 0.4, 1e-9);
    EXPECT_NEAR(qg[1][s], 0.4, 1e-9);
  }
  EXPECT_GT(withDirectRunoff, 0);
}

// A step of six sub-steps: every millimetre put on the surface or given as
// interflow is either still on the surface or leaves the subbasins through
// `Qg`.
TEST(SurfaceRoutingOutflow, WaterOfAStepStaysOnTheSurfaceOrLeavesThroughQg) {
  OutflowRun outflow(0, 1e-6, 1e-6);
  SurfaceRoutingRun& run = outflow.run;
  run.model->ResetAndShiftZones();
  double loaded = 0.0;
  for (int sub = 0; sub < kSubSteps; ++sub) {
    Rain(run, 2.0);
    loaded += SumOver(run, run.Grid("directflow"), false);
    double** interflow = run.Grid("interflow");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) interflow[r][c] = 0.3 + 0.05 * ((r * c + sub) % 4);
    loaded += SumOver(run, interflow, false);
    Call(run);
  }
  outflow.Route();
  double** qg = run.model->GetQgArrays();
  double** zone = run.Grid("zone_grid");
  double leaving = 0.0;  // mm over one cell
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) leaving += qg[0][static_cast<int>(zone[r][c])];
  const double kept = SumOver(run, run.Grid("SurfStorSiltingUp"), false);
  EXPECT_GT(leaving, 0.0);
  EXPECT_NEAR(kept + leaving, loaded, 1e-9 * loaded);
}

}  // namespace

namespace {

// Each cell counts once in its flow-time zone, with its relative area (of
// 1, 0 and others mixed), and brings its interflow weighted by that area,
// summed over the sub-steps of the step.
TEST(SurfaceRoutingOutflow, FlowTimeZonesSumTheCellsTheirAreasAndTheirInterflow) {
  SurfaceRoutingRun run;
  Prepare(run, 2, Terrain::kPlane);
  for (const char* size : {"CellSizeX", "CellSizeY"}) run.domain.AddZoneCellGrid(size, 100.0);
  run.domain.AddZoneCellGrid("RelCellArea", 1.0);
  double** areas = run.Grid("RelCellArea");
  double** interflow = run.Grid("interflow");
  double** zone = run.Grid("zone_grid");
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      areas[r][c] = std::array{1.0, 0.0, 0.75, 1.0, 1.3}[static_cast<std::size_t>((r + 2 * c) % 5)];
      interflow[r][c] = (r + c) % 3 == 0 ? 0.0 : 0.3 + 0.05 * ((r * c) % 4);
    }
  run.Build(false, kSubSteps);
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
  run.model->ResetAndShiftZones();
  Rain(run, 2.0);
  Call(run);
  std::vector<double> cells(surftest::kSubbasins + 1, 0.0), area(cells.size(), 0.0), inflow(cells.size(), 0.0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      if (zone[r][c] == kNodata) continue;
      const auto s = static_cast<std::size_t>(zone[r][c]);
      cells[s] += 1.0;
      area[s] += areas[r][c];
      inflow[s] += areas[r][c] * interflow[r][c] * kSubSteps;
    }
  for (int s = 1; s <= surftest::kSubbasins; ++s) {
    SCOPED_TRACE(s);
    const auto index = static_cast<std::size_t>(s);
    const ZoneRecord& interflowZone = run.model->zoneFZT_QI_[0][index][1];
    const ZoneRecord& directZone = run.model->zoneFZT_QD_[0][index][1];
    EXPECT_GT(cells[index], 0.0);
    EXPECT_EQ(interflowZone.weightSum, cells[index]);
    EXPECT_EQ(directZone.weightSum, cells[index]);
    EXPECT_DOUBLE_EQ(interflowZone.factorWeightedSum, area[index]);
    EXPECT_DOUBLE_EQ(directZone.factorWeightedSum, area[index]);
    EXPECT_DOUBLE_EQ(interflowZone.valueSum, inflow[index]);
  }
}

// A run whose "flow_times" grid (in whole steps) gives subbasin 1 (row 1,
// columns 2-3) the two values and every other cell one step.
std::int32_t BuildWithFlowTimes(SurfaceRoutingRun& run, double first, double second) {
  Prepare(run, 2, Terrain::kPlane);
  run.domain.AddZoneCellGrid("flow_times", 1.0);
  double** times = run.Grid("flow_times");
  const auto [low, high] = run.domain.HeldRows();
  if (low == 1) {
    times[1][2] = first;
    times[1][3] = second;
  }
  run.Build(false, kSubSteps);
  EXPECT_EQ(run.error, 0) << run.Console();
  return run.InitTracers(0);
}

TEST(SurfaceRoutingFlowTimes, WithoutAGridEverySubbasinHasOneZoneAndTheRunLogSaysSo) {
  std::remove("modell_0.log");
  SurfaceRoutingRun run;
  Prepare(run, 2, Terrain::kPlane);
  run.Build(false, kSubSteps);
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
  for (std::size_t s = 1; s <= surftest::kSubbasins; ++s) {
    EXPECT_EQ(run.model->maxzeit_[s], 1.0);
    ASSERT_EQ(run.model->zoneFZT_QD_[0][s].size(), 2u);
    EXPECT_EQ(run.model->zoneFZT_QD_[0][s][1].relativeArea, 1.0);
    EXPECT_EQ(run.model->zoneFZT_QI_[0][s][1].relativeArea, 1.0);
  }
  EXPECT_EQ(testsupport::ReadFile("modell_0.log"),
            "flow time distribution will not be calculated (no flow time grid provided)\n");
}

TEST(SurfaceRoutingFlowTimes, SubbasinsWithoutUsableFlowTimesEndTheRun) {
  struct Case {
    double first, second;
    std::int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {0.0, 0.0, 6, "subbasin 1 are NODATA!"},
      {kNodata, kNodata, 6, "subbasin 1 are NODATA!"},
      {std::nan(""), std::nan(""), 6, "subbasin 1 are NODATA!"},
      {3.0, 2.0, 61, "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
      // nan counts as nodata, not as a cell of the first zone.
      {kNodata, 2.0, 61, "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
      {std::nan(""), 2.0, 61, "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
      // More zones than an int counts: refused before any is allocated.
      {1.0, 1e10, 6,
       "flow travel time in flow_times.asc, subbasin 1 of 1e+10 time steps; at most 2147483647 can be held"},
      {1.0, HUGE_VAL, 6, "flow travel time in flow_times.asc, subbasin 1 of inf time steps"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.first) + " " + std::to_string(test.second));
    SurfaceRoutingRun run;
    EXPECT_EQ(BuildWithFlowTimes(run, test.first, test.second), test.code);
    EXPECT_TRUE(run.ConsoleHas(test.message)) << run.Console();
  }
}

// Each of the two tables (direct flow, interflow) would take 0.6 of the
// machine's memory: refused before either is filled.
TEST(SurfaceRoutingFlowTimes, TablesBeyondTheMachinesMemoryEndTheRunBeforeAnyIsFilled) {
  const double memory = testsupport::MachineMemoryBytes();
  const double steps = std::floor(0.6 * memory / sizeof(ZoneRecord));
  if (memory == 0.0 || steps > INT32_MAX) GTEST_SKIP() << "memory unknown, or more than int steps can fill";
  SurfaceRoutingRun run;
  EXPECT_EQ(BuildWithFlowTimes(run, 1.0, steps), 81);
  EXPECT_TRUE(run.ConsoleHas("memory allocation error in SurfaceRoutingModel (7)")) << run.Console();
}

TEST(SurfaceRoutingFlowTimes, ACellBelowOneStepLeavesInTheFirstZone) {
  std::remove("modell_0.log");
  SurfaceRoutingRun run;
  ASSERT_EQ(BuildWithFlowTimes(run, 0.0, 2.0), 0) << run.Console();
  EXPECT_EQ(run.model->maxzeit_[1], 2.0);
  EXPECT_EQ(run.model->zoneFZT_QD_[0][1][1].relativeArea, 0.5);
  EXPECT_EQ(run.model->zoneFZT_QD_[0][1][2].relativeArea, 0.5);
  EXPECT_TRUE(run.ConsoleHas("1 cells of the flow time grid are below one step")) << run.Console();
  const std::string log = testsupport::ReadFile("modell_0.log");
  EXPECT_NE(log.find("Flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.500\t0.500\n"), std::string::npos) << log;
  // Both cells collect their own water and hand it to zones 1 and 2.
  for (const char* name : {"river_depth", "river_width"}) {
    run.Grid(name)[1][2] = 1.0;
    run.Grid(name)[1][3] = 1.0;
  }
  run.model->ResetAndShiftZones();
  Rain(run, 2.0);
  Call(run);
  const double first = run.Grid("directflow")[1][2], second = run.Grid("directflow")[1][3];
  EXPECT_GT(first, 0.0);
  EXPECT_DOUBLE_EQ(run.model->zoneFZT_QD_[0][1][1].valueSum, first * kSubSteps);
  EXPECT_DOUBLE_EQ(run.model->zoneFZT_QD_[0][1][2].valueSum, second * kSubSteps);
  EXPECT_EQ(run.model->zoneFZT_QD_[0][1][0].valueSum, 0.0);
  // A step later the second cell's water is in zone 1.
  run.model->ResetAndShiftZones();
  EXPECT_DOUBLE_EQ(run.model->zoneFZT_QD_[0][1][1].valueSum, second * kSubSteps);
}

}  // namespace

namespace {

// Kinematic-wave overland flow on a plane (Woolhiser and Liggett 1967): rain
// of intensity i on a plane of length L, slope S and Manning n, outflow
// q = (sqrt(S) / n) h^(5/3) per metre of width. The characteristic from the
// top reaches the outlet at the time of concentration
// t_c = (n L / (sqrt(S) i^(2/3)))^(3/5); from then on the delivery is i L.
// Before it the outlet depth is i t, so the rising limb is
// q(t) / (i L) = (t / t_c)^(5/3) and 90 % is reached at t_c 0.9^(3/5).
// Here 100 m cells of slope 0.01 drain east into a channel column,
// K_ST = 20 (n = 0.05), 50 mm/h, and the soil takes nothing: each sub-step's
// direct runoff is the rain.
TEST(SurfaceRoutingKinematicWave, PlaneReachesTheEquilibriumDelivery) {
  // The cells form a cascade whose first-order numerical diffusion rounds
  // the corner at t_c and delays the 90 % time: by 9 % on 4 cells, by 2.5 %
  // on 10.
  struct Case {
    int planeCells;    // 100 m each, the channel column east of them
    double tolerance;  // of the 90 % time, relative to t_c 0.9^(3/5)
  };
  for (const Case& test : {Case{4, 0.10}, Case{10, 0.05}}) {
    SCOPED_TRACE(std::to_string(test.planeCells * 100) + " m");
    RoutingSection section;
    section.lines[RoutingSection::kMethod] = "2   method";
    // Sheet flow throughout, as the formula has it. With a concentration
    // factor C the flow deeper than the critical shear stress allows (about
    // 9 mm here) runs in rills at C^(2/3) the sheet's discharge, which
    // shortens t_c by C^(-2/5) (0.85 for C = 1.5).
    section.lines[RoutingSection::kConcentrationFactor] = "1   concentration factor";
    section.Write();
    const int columns = test.planeCells + 2;
    SurfaceRoutingRun run({}, false, silttest::Shape{kRows, columns});
    run.domain.landuse = {LanduseRecord(1), LanduseRecord(1)};
    run.domain.landuse[1].SetSRCultivation(0);
    run.domain.landuse[1].SetSRKST(20.0);
    const auto [first, last] = run.domain.HeldRows();
    for (int r = first; r <= last; ++r)
      for (int c = 2; c <= columns; ++c) {
        run.Grid("landuse1")[r][c] = 1.0;
        run.Grid("elevation_model")[r][c] = 400.0 + 1.0 * (columns - c) + 0.1 * r;
        run.Grid("river_depth")[r][c] = c == columns ? 1.0 : 0.0;
        run.Grid("river_width")[r][c] = c == columns ? 2.0 : 0.0;
      }
    run.Build(false, kSubSteps);
    ASSERT_EQ(run.error, 0) << run.Console();
    ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
    const double rain = 50.0 / 1000.0 / 3600.0;  // m/s
    const double T = 600.0, width = kRows * 100.0;
    const double length = (test.planeCells + 1) * 100.0;  // the channel cell's own rain too
    const double equilibrium = rain * length;               // m3/s per metre
    double** directflow = run.Grid("directflow");
    double** channel = run.Grid("river_width");
    std::vector<double> delivery;
    for (int call = 0; call < 48; ++call) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 2; c <= columns; ++c) directflow[r][c] = rain * T * 1000.0;
      Call(run);
      double sum = 0.0;
      for (int r = 1; r <= kRows; ++r)
        if (channel[r][columns] > 0.0) sum += directflow[r][columns];
      delivery.push_back(sum / 1000.0 * 100.0 * 100.0 / T / width);
    }
    EXPECT_NEAR(delivery.back(), equilibrium, 0.01 * equilibrium);
    // The delivery of a sub-step is its mean over the sub-step, taken at its
    // middle; the crossing is interpolated linearly between two middles.
    std::size_t k = 0;
    while (k < delivery.size() && delivery[k] < 0.9 * equilibrium) ++k;
    ASSERT_LT(k, delivery.size());
    const double before = k > 0 ? delivery[k - 1] : 0.0;
    const double reached = (static_cast<double>(k) - 0.5 + (0.9 * equilibrium - before) / (delivery[k] - before)) * T;
    const double slope = 0.01, n = 0.05, plane = test.planeCells * 100.0;
    const double tc = std::pow(n * plane / (std::sqrt(slope) * std::pow(rain, 2.0 / 3.0)), 0.6);
    const double t90 = tc * std::pow(0.9, 0.6);
    EXPECT_NEAR(reached / t90, 1.0, test.tolerance) << "90 % after " << reached << " s, t_c 0.9^(3/5) = " << t90 << " s";
    EXPECT_EQ(run.model->storageClips_, 0);
  }
}

}  // namespace
