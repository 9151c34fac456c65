// The tilted-V catchment of the overland-flow literature (two planes draining
// across into a channel that falls along its length): every millimetre of
// rain is on the cells, in the flow-time zones or delivered, whatever the
// flow-path method, also when the subbasins of one plane hold no channel
// cell and their water reaches the channel of the other plane's subbasins.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "surfrout_fixture.h"

namespace {

using surftest::kNodata;
using surftest::RoutingSection;
using surftest::SurfaceRoutingProbe;
using surftest::SurfaceRoutingRun;

// 10 rows of 100 m along the channel, 8 columns of 100 m in each plane
// (columns 2-9 and 11-18) and the channel in column 10. The fixture's zones
// give the left plane the odd subbasins, the channel and the right plane
// the even ones.
constexpr int kRows = 10, kColumns = 18, kChannelColumn = 10;
constexpr int kSubSteps = 6;  // of a 60 minute step: T = 600 s
constexpr double kCrossSlope = 0.05, kChannelSlope = 0.02, kManningN = 0.015;
constexpr double kRain = 3e-6;  // m/s for the first 90 of 180 minutes

// One run: its flow-path method, the longest sub time step (s) and the slopes.
struct TiltedV {
  int method = 1;
  const char* maxSubTimeStep = "100";
  double crossSlope = kCrossSlope, channelSlope = kChannelSlope;
  int shareRounds = 0;  // of the outflow shares; the component's own when 0
};

struct Balance {
  double rain = 0.0, stored = 0.0, zones = 0.0, delivered = 0.0;
  double leftRain = 0.0, leftStored = 0.0, zonesWithoutChannel = 0.0;
  double lowestStorage = 0.0;
  std::int64_t sharedOutflows = 0;  // cells over the sub time steps
  double Lost() const { return (rain - stored - zones - delivered) / rain; }
};

double ZoneWater(const surftest::SurfaceRoutingProbe& model, bool channelless) {
  double sum = 0.0;
  const std::vector<std::vector<ZoneRecord>>& water = model.zoneFZT_QD_[0];
  for (std::size_t s = 1; s < water.size(); ++s)
    if (!channelless || s % 2 == 1)
      for (const ZoneRecord& zone : water[s]) sum += zone.valueSum;
  return sum / kSubSteps;  // each sub-step's water counts once per sub-step of the step
}

// The tilted V of the run; with twoSubbasins every cell of the left plane is
// in subbasin 1 and every other cell in subbasin 2.
void BuildTiltedV(SurfaceRoutingRun& run, const TiltedV& v, bool twoSubbasins, int tracers = 0) {
  RoutingSection section;
  section.lines[RoutingSection::kMethod] = std::to_string(v.method) + "   method";
  section.lines[RoutingSection::kMaximumStep] = v.maxSubTimeStep;
  section.Write();
  run.domain.landuse = {LanduseRecord(1), LanduseRecord(1)};
  run.domain.landuse[1].SetSRCultivation(0);
  run.domain.landuse[1].SetSRKST(1.0 / kManningN);
  double** dem = run.Grid("elevation_model");
  double** depth = run.Grid("river_depth");
  double** width = run.Grid("river_width");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      run.Grid("landuse1")[r][c] = 1.0;
      if (twoSubbasins) run.Grid("zone_grid")[r][c] = c < kChannelColumn ? 1.0 : 2.0;
      dem[r][c] = 1.0 + v.channelSlope * 100.0 * (kRows - r) + v.crossSlope * 100.0 * std::abs(c - kChannelColumn);
      // Off the channel nodata, so that method 6 solves the level there.
      depth[r][c] = c == kChannelColumn ? 1.0 : kNodata;
      width[r][c] = c == kChannelColumn ? 2.0 : kNodata;
    }
  run.Build(false, kSubSteps);
  EXPECT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.InitTracers(tracers), 0) << run.Console();
  if (v.shareRounds > 0) run.model->outflowShareRounds_ = v.shareRounds;
}

// The soil sub-steps of one step: the rain of each (mm per sub-step) on
// every cell, told to onCell(column, mm), and routed.
template <class OnCell>
void RainAndRouteStep(SurfaceRoutingRun& run, int step, OnCell onCell) {
  double** directflow = run.Grid("directflow");
  run.model->ResetAndShiftZones();
  for (int sub = 0; sub < kSubSteps; ++sub) {
    const double mm = step * kSubSteps + sub < 9 ? kRain * 600.0 * 1000.0 : 0.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        directflow[r][c] = mm;
        onCell(c, mm);
      }
    run.model->SurfaceRoutingSubStep(0, step, 15, 5, 2001, sub + 1);
  }
}

Balance RunTiltedV(const TiltedV& v, std::string& console) {
  SurfaceRoutingRun run({}, false, silttest::Shape{kRows, kColumns});
  BuildTiltedV(run, v, false);
  Balance b;
  double** storage = run.Grid("SurfStorSiltingUp");
  for (int step = 0; step < 3; ++step) {
    RainAndRouteStep(run, step, [&b](int c, double mm) {
      b.rain += mm;
      if (c < kChannelColumn) b.leftRain += mm;
    });
    b.zonesWithoutChannel += ZoneWater(*run.model, true);
    if (step < 2) b.delivered += ZoneWater(*run.model, false);  // zone 1 leaves with the step
  }
  b.zones = ZoneWater(*run.model, false);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      b.stored += storage[r][c];
      b.lowestStorage = std::min(b.lowestStorage, storage[r][c]);
      if (c < kChannelColumn) b.leftStored += storage[r][c];
    }
  b.sharedOutflows = run.model->sharedOutflows_;
  console = run.Console();
  return b;
}

TEST(SurfaceRoutingTiltedV, RainIsOnTheCellsInTheZonesOrDeliveredWithEveryMethod) {
  for (const int method : {1, 2, 3, 6}) {
    SCOPED_TRACE("method " + std::to_string(method));
    std::string console;
    const Balance b = RunTiltedV({method}, console);
    std::printf("method %d: rain %.6f, on the cells %.6f, in the zones %.6f, delivered %.6f (mm over one cell); "
                "lost share %.3e\n",
                method, b.rain, b.stored, b.zones, b.delivered, b.Lost());
    EXPECT_NEAR(b.Lost(), 0.0, 1e-12);
    // Water left the left plane for the channel of the right plane's
    // subbasins; the left plane's own subbasins hand nothing on.
    EXPECT_LT(b.leftStored, 0.9 * b.leftRain);
    EXPECT_EQ(b.zonesWithoutChannel, 0.0);
    // One warning over the 18 sub-steps names the subbasins without a channel cell.
    const std::string warning =
        "surface routing: subbasins without channel cells: 1 3 5 7; their surface water reaches the "
        "channels of other subbasins or stays on their cells";
    int warnings = 0;
    for (const diaglogtest::FileEntry& entry : diaglogtest::FileEntries(testsupport::ReadFile("diag.xml")))
      if (entry.description == warning) warnings += entry.level == 2 ? 1 : 100;
    EXPECT_EQ(warnings, 1) << console;
  }
}

// Per subbasin over the run (mm over one cell): rain, water on the cells at
// the end, water handed to the flow-time zones, and the border flows booked.
struct SubbasinBalance {
  std::vector<double> rain, stored, handed, border;
};

// The tilted V with every cell of the left plane in subbasin 1 and every
// other cell in subbasin 2: the channel is the right plane's, so all water of
// subbasin 1 crosses the border at column 9/10 on its way.
SubbasinBalance RunTwoSubbasinPlane(const TiltedV& v) {
  SurfaceRoutingRun run({}, false, silttest::Shape{kRows, kColumns});
  BuildTiltedV(run, v, true);
  SubbasinBalance b;
  for (std::vector<double>* v : {&b.rain, &b.stored, &b.handed, &b.border}) v->assign(3, 0.0);
  double** storage = run.Grid("SurfStorSiltingUp");
  const std::vector<std::vector<ZoneRecord>>& zones = run.model->zoneFZT_QD_[0];
  for (int step = 0; step < 3; ++step) {
    RainAndRouteStep(run, step, [&b](int c, double mm) { b.rain[c < kChannelColumn ? 1 : 2] += mm; });
    // Without flow times each step's water is in zone 1 and leaves with it.
    for (std::size_t s = 1; s <= 2; ++s) {
      for (const ZoneRecord& z : zones[s]) b.handed[s] += z.valueSum / kSubSteps;
      b.border[s] += run.model->borderInflow_[s];
    }
  }
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) b.stored[c < kChannelColumn ? 1 : 2] += storage[r][c];
  EXPECT_EQ(run.model->subbasinCells_[1], 8.0 * kRows);
  EXPECT_EQ(run.model->subbasinCells_[2], 9.0 * kRows);
  return b;
}

void ExpectBorderFlowsAreTheGains(const TiltedV& v) {
  const SubbasinBalance b = RunTwoSubbasinPlane(v);
  const double rain = b.rain[1] + b.rain[2];
  for (std::size_t s = 1; s <= 2; ++s) {
    const double gained = b.stored[s] + b.handed[s] - b.rain[s];
    std::printf("method %d, subbasin %zu: rain %.6f, stored %.6f, handed %.6f, border flow %.9f, "
                "gain %.9f (mm over one cell)\n",
                v.method, s, b.rain[s], b.stored[s], b.handed[s], b.border[s], gained);
    EXPECT_NEAR(b.border[s], gained, 1e-12 * rain);
  }
  // Most of the left plane's water crossed into the channel's subbasin,
  // and the border flows only move water between the two.
  EXPECT_LT(b.border[1], -0.5 * (b.rain[1] - b.stored[1]));
  EXPECT_NEAR(b.border[1] + b.border[2], 0.0, 1e-12 * rain);
}

TEST(SurfaceRoutingTiltedV, TheBorderFlowIsWhatASubbasinGainedBeyondItsRainAndHandOver) {
  for (const int method : {1, 2, 3, 6}) {
    SCOPED_TRACE("method " + std::to_string(method));
    ExpectBorderFlowsAreTheGains({method});
  }
}

// Runs in which cells would give more than they hold and receive in a sub
// time step (before the shares, 0.8 % to 1.8 % of the rain, and 0.12 % under
// method 5, was made that way): methods 1-4 keep the outflows of an earlier,
// deeper sub time step while their flow shares stay, and sub time steps of up
// to 300 s let those drain a cell; method 5 has no outflow limit, and its
// diagonal outflows pass more than a cell's water within the passage time.
const TiltedV kSharedOutflowRuns[] = {
    {1, "300"}, {2, "300"}, {3, "300"}, {4, "300"}, {5, "600", 0.5, 0.5},
};

// Also when the rounds of the shares end before they settle (a chain of
// cells cut to a share longer than the rounds): then every cell gives at
// most what it held.
TEST(SurfaceRoutingTiltedV, ACellGivesNoMoreThanItHoldsAndReceivesSoNoWaterIsMade) {
  for (const int rounds : {0, 1})
    for (TiltedV v : kSharedOutflowRuns) {
      v.shareRounds = rounds;
      SCOPED_TRACE("method " + std::to_string(v.method) + ", rounds " + std::to_string(rounds));
      std::string console;
      const Balance b = RunTiltedV(v, console);
      std::printf("method %d, sub time steps up to %s s: rain %.6f, on the cells %.6f, in the zones %.6f, "
                  "delivered %.6f (mm over one cell); lost share %.3e; %lld outflows shared (rounds %d)\n",
                  v.method, v.maxSubTimeStep, b.rain, b.stored, b.zones, b.delivered, b.Lost(),
                  static_cast<long long>(b.sharedOutflows), rounds);
      EXPECT_GT(b.sharedOutflows, 0);
      EXPECT_NEAR(b.Lost(), 0.0, 1e-12);
      EXPECT_GE(b.lowestStorage, 0.0);
      ExpectBorderFlowsAreTheGains(v);
    }
}

// Without tracers, and on one process, a sub-step of methods 1-5 is routed
// in one parallel region, its passes handing over at the team's meetings;
// with a tracer (of no concentration) in a pass each. The water of both,
// the shares of every round and those held to what a cell held included,
// is the same to the bit on one and four threads.
TEST(SurfaceRoutingTiltedV, SharedOutflowsGiveTheSameBytesOnOneAndFourThreads) {
  struct Case {
    int tracers, threads;
  };
  for (const int rounds : {0, 1})
    for (TiltedV v : kSharedOutflowRuns) {
      v.shareRounds = rounds;
      SCOPED_TRACE("method " + std::to_string(v.method) + ", rounds " + std::to_string(rounds));
      std::vector<std::vector<double>> results;
      for (const Case test : {Case{1, 1}, Case{0, 1}, Case{0, 4}}) {
        SCOPED_TRACE(testing::Message() << test.tracers << " tracers, " << test.threads << " threads");
        SurfaceRoutingRun run({}, false, silttest::Shape{kRows, kColumns});
        BuildTiltedV(run, v, true, test.tracers);
        omp_set_num_threads(test.threads);
        omp_set_schedule(omp_sched_dynamic, 1);
        for (int step = 0; step < 2; ++step) RainAndRouteStep(run, step, [](int, double) {});
        omp_set_num_threads(1);
        SurfaceRoutingProbe& model = *run.model;
        std::vector<double> values;
        for (double** grid : {run.Grid("SurfStorSiltingUp"), run.Grid("directflow"),
                              model.grids_[SurfaceRoutingProbe::kHead].rows, model.grids_[SurfaceRoutingProbe::kQIn].rows,
                              model.grids_[SurfaceRoutingProbe::kQOut].rows})
          for (int r = 1; r <= kRows; ++r) values.insert(values.end(), grid[r] + 1, grid[r] + kColumns + 1);
        for (const std::vector<ZoneRecord>& zones : model.zoneFZT_QD_[0])
          for (const ZoneRecord& zone : zones) values.insert(values.end(), {zone.valueSum, zone.weightSum});
        values.insert(values.end(), model.borderInflow_.begin(), model.borderInflow_.end());
        values.insert(values.end(), {static_cast<double>(model.sharedOutflows_), static_cast<double>(model.storageClips_)});
        EXPECT_GT(model.sharedOutflows_, 0);
        results.push_back(std::move(values));
      }
      for (std::size_t i = 1; i < results.size(); ++i) {
        ASSERT_EQ(results[0].size(), results[i].size());
        EXPECT_EQ(std::memcmp(results[0].data(), results[i].data(), results[0].size() * sizeof(double)), 0) << i;
      }
    }
  omp_set_schedule(omp_sched_dynamic, 1);
}

// A tilted V with one tracer in its rain, and the grids the rain and its
// concentration are put in.
struct TracerV {
  explicit TracerV(const TiltedV& v) : run({}, false, silttest::Shape{kRows, kColumns}) {
    BuildTiltedV(run, v, false, 1);
    directflow = run.Grid("directflow");
    rainConcentration = run.Grid("_CONC_QD_1_");
  }
  // mm on every cell, of a concentration that differs from cell to cell and
  // with the call; gives the tracer of the rain.
  double Rain(int call, double mm) {
    double tracer = 0.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        directflow[r][c] = mm;
        rainConcentration[r][c] = 1.0 + (3 * r + 5 * c + call) % 7;
        tracer += mm * rainConcentration[r][c];
      }
    return tracer;
  }
  SurfaceRoutingRun run;
  double** directflow = nullptr;
  double** rainConcentration = nullptr;
};

// The tracer of the rain on the cells (concentration times storage) and
// collected by the channel cells, mm times concentration.
double TracerMass(SurfaceRoutingRun& run) {
  SurfaceRoutingProbe& model = *run.model;
  double** stored = model.tracerTable_[1].storage.rows;
  double** collected = model.directRunoffConcentration_[1];
  double mass = 0.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c)
      mass += stored[r][c] * model.surfaceStorage_[r][c] + (model.IsChannelCell(r, c) ? collected[r][c] : 0.0);
  return mass;
}

// Rain whose tracer concentration differs from cell to cell and from
// sub-step to sub-step, so that waters of other concentrations meet, and
// sub time steps long enough that cells pass on more than they held: in
// every sub time step of a soil sub-step the tracer on the cells and in the
// channel stays what it was. Before, a cell gave its outflow at the
// concentration it held before its inflow came in, and one that emptied
// kept the difference, which was lost with its water.
TEST(SurfaceRoutingTiltedV, TracerMassOfEverySubTimeStepIsKeptWhereWatersMeet) {
  // The runs whose cells pass on more than they held, and the rain of the
  // weighed sub-step (times that of the others) that makes cells empty then:
  // there the old rule lost 7e-5 (methods 1 and 3) and 1e-2 (method 5) of
  // the tracer in a sub time step.
  const double heavierRain[] = {1.0, 5.0, 1.0, 5.0, 20.0};
  for (std::size_t n = 0; n < std::size(kSharedOutflowRuns); ++n) {
    const TiltedV& v = kSharedOutflowRuns[n];
    SCOPED_TRACE("method " + std::to_string(v.method));
    TracerV tracerV(v);
    SurfaceRoutingRun& run = tracerV.run;
    SurfaceRoutingProbe& model = *run.model;
    auto rain = [&](int sub, double times) { tracerV.Rain(sub, times * kRain * 600.0 * 1000.0); };
    model.ResetAndShiftZones();
    for (int sub = 0; sub < 3; ++sub) {
      rain(sub, 1.0);
      model.SurfaceRoutingSubStep(0, 0, 15, 5, 2001, sub + 1);
    }
    // The fourth sub-step as SurfaceRoutingSubStep routes it (methods 1-5,
    // one process), its tracer weighed between the sub time steps.
    rain(3, heavierRain[n]);
    const std::int64_t sharedBefore = model.sharedOutflows_;
    model.LoadSurfaceWater(model.balanceRecords_[0]);
    const double T = 600.0, end = T - model.minSubTimeStep_ / 2.0;
    double dt = model.minSubTimeStep_, elapsed = 0.0, N = 0.0, worst = 0.0;
    int forced = 0, i = 0;
    do {
      model.ExchangeSurfaceHalos();
      model.FlowPathsAndVelocities(i, forced);
      model.ExchangeSurfaceHalos();
      if (i == 0) {
        dt = surfacecell::ClampedSubTimeStep(T, model.StableSubTimeStep(), model.minSubTimeStep_,
                                             model.maxSubTimeStep_);
        N = std::trunc(T / dt) + 1.0;
      }
      model.passageOfVelocities_ = false;
      if (i == forced) forced = static_cast<int>(forced + N / (T / model.maxSubTimeStep_));
      const double before = TracerMass(run);
      model.UpdateSurfaceStorages(dt);
      const double after = TracerMass(run);
      worst = std::max(worst, std::fabs(after - before) / before);
      EXPECT_NEAR(after, before, 1e-9 * before) << "sub time step " << i;
      elapsed += dt;
      ++i;
    } while (elapsed < end);
    std::printf("method %d: %d sub time steps of %.1f s, %lld outflows shared; largest |change| / mass %.3e\n",
                v.method, i, dt, static_cast<long long>(model.sharedOutflows_ - sharedBefore), worst);
    EXPECT_GT(model.sharedOutflows_ - sharedBefore, 0);
  }
}

}  // namespace

namespace {

// Tracer on the cells at the end of a call: the concentration each cell's
// water was left at, times that water.
double TracerOnTheCells(SurfaceRoutingRun& run) {
  SurfaceRoutingProbe& model = *run.model;
  double** concentration = model.storageConcentration_[1].rows;
  double mass = 0.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) mass += concentration[r][c] * model.surfaceStorage_[r][c];
  return mass;
}

// Tracer the channel cells handed on in the call: the concentration of
// their direct runoff times that runoff.
double TracerHandedOn(SurfaceRoutingRun& run) {
  double** concentration = run.Grid("_CONC_QD_1_");
  double** directflow = run.Grid("directflow");
  double mass = 0.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c)
      if (run.model->IsChannelCell(r, c)) mass += concentration[r][c] * directflow[r][c];
  return mass;
}

// Three steps of six soil sub-steps, rain in the first nine, of a
// concentration that differs from cell to cell and sub-step to sub-step: the
// water a call leaves on the cells meets the next call's runoff of another
// concentration, within a step and across the steps. In every call the
// tracer of the rain and on the cells is what is on the cells and handed on
// after it, and every concentration stays within those of the rain. Before,
// the water left on the cells took on the new runoff's concentration (methods
// 1-5 made or lost 3e-2 to 5e-2 of the tracer in a call), and method 6 moved no
// tracer at all: it stayed on the cells while their water left.
TEST(SurfaceRoutingTiltedV, TracerOfTheRainIsOnTheCellsOrHandedOnOverTheStepsWithEveryMethod) {
  const TiltedV runs[] = {{1, "300"}, {2, "300"}, {3, "300"}, {4, "300"}, {5, "600", 0.5, 0.5}, {6}};
  for (const TiltedV& v : runs) {
    SCOPED_TRACE("method " + std::to_string(v.method));
    TracerV tracerV(v);
    SurfaceRoutingRun& run = tracerV.run;
    SurfaceRoutingProbe& model = *run.model;
    double** directflow = tracerV.directflow;
    double** rainConcentration = tracerV.rainConcentration;
    double rain = 0.0, handed = 0.0, worst = 0.0, lowest = 7.0, highest = 1.0;
    auto within = [&](double concentration) {
      lowest = std::min(lowest, concentration);
      highest = std::max(highest, concentration);
    };
    for (int step = 0; step < 3; ++step) {
      model.ResetAndShiftZones();
      for (int sub = 0; sub < kSubSteps; ++sub) {
        const int call = step * kSubSteps + sub;
        const double fallen = tracerV.Rain(call, call < 9 ? (1.0 + call % 3) * kRain * 600.0 * 1000.0 : 0.0);
        const double before = TracerOnTheCells(run) + fallen;
        rain += fallen;
        model.SurfaceRoutingSubStep(0, step, 15, 5, 2001, sub + 1);
        const double out = TracerHandedOn(run);
        handed += out;
        const double after = TracerOnTheCells(run) + out;
        worst = std::max(worst, std::fabs(after - before) / before);
        EXPECT_NEAR(after, before, 1e-9 * before) << "step " << step << ", sub-step " << sub;
        for (int r = 1; r <= kRows; ++r)
          for (int c = 2; c <= kColumns; ++c) {
            // Not the rounding a cell that passed on all it had may keep.
            if (model.surfaceStorage_[r][c] > 1e-12) within(model.storageConcentration_[1].rows[r][c]);
            if (model.IsChannelCell(r, c) && directflow[r][c] > 0.0) within(rainConcentration[r][c]);
          }
      }
    }
    const double stored = TracerOnTheCells(run);
    std::printf("method %d: tracer of the rain %.6f, on the cells %.6f, handed on %.6f; largest |change| / mass "
                "of a call %.3e; concentrations %.6f to %.6f\n",
                v.method, rain, stored, handed, worst, lowest, highest);
    EXPECT_NEAR(stored + handed, rain, 1e-9 * rain);
    // Method 6 keeps most of the water on the cells of this V.
    EXPECT_GT(handed, (v.method == 6 ? 0.1 : 0.5) * rain);
    EXPECT_GE(lowest, 1.0 - 1e-12);
    EXPECT_LE(highest, 7.0 + 1e-12);
  }
}

}  // namespace
