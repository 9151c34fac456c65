// The soil's time step: flow-time zones from the travel-time grid, the
// translation of runoff through them, the two linear storages and the
// subbasin's total runoff.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/tracerdesc.h"
#include "framework/zonerecord.h"
#include "support/test_support.h"
#include "tables/irrigtab.h"
#include "worker_fixture.h"

namespace {

using unsattest::kNodata;
using unsattest::UnsatProbe;

// A model of one subbasin (code 1, 16 cells, kelsqd one step, kelsqi three
// steps) whose runoff the tests set cell by cell.
struct StepRun : unsattest::WorkerRun {
  // The SB_2 table on, for the tests that read its sums.
  static unsattest::UnsatSection Section() {
    unsattest::UnsatSection section = unsattest::Section(2);
    for (std::string& line : section.head)
      if (line == "sb2.sta 0") line = "sb2.sta 1001";
    return section;
  }
  // travelTime(r, c) in seconds fills "flow_times" when given; iceFirn(r, c)
  // fills "ice_firn" when given.
  explicit StepRun(std::function<double(int, int)> travelTime = nullptr,
                   std::function<double(int, int)> iceFirn = nullptr)
      : WorkerRun(Section(), unsattest::UniformSoil(unsattest::kLoam, 10, 0.1)) {
    std::remove("modell_0.log");
    if (travelTime)
      Add("flow_times", [&](int r, int c) { return domain.Inside(r, c) ? travelTime(r, c) : kNodata; });
    if (iceFirn) glacier = Add("ice_firn", [&](int r, int c) { return domain.Inside(r, c) ? iceFirn(r, c) : kNodata; });
  }
  // The tracer set-up (no tracers) that makes the zones; its code.
  std::int32_t SetUp() {
    Model();
    std::vector<TracerDescriptor> none(1);
    const std::int32_t code = InitTracers(none);
    if (code == 0) ForEachCell([&](int r, int c) { model->baseflow_[r][c] = 0.0; });
    return code;
  }
  // The model with one tracer ("tr1", given with the water input); the
  // code of its set-up. The model reads the descriptors where they are
  // given, so the run keeps them.
  std::int32_t SetUpTracer(std::int32_t evaporating) {
    Add("concflux_tracer_1_input", [&](int r, int c) { return domain.Inside(r, c) ? 0.0 : kNodata; });
    Model();
    tracerRows.assign(2, TracerDescriptor{});
    tracerRows[1] = unsattest::Tracer("tr1");
    tracerRows[1].evaporating = evaporating;
    return InitTracers(tracerRows);
  }
  void ForEachCell(const std::function<void(int, int)>& body) const {
    for (int r = 1; r <= domain.Rows(); ++r)
      for (int c = 1; c <= domain.Columns(); ++c)
        if (domain.Inside(r, c)) body(r, c);
  }
  // One step of one sub-step whose runoff (mm per sub-step) the cells give;
  // returns Qg of the subbasin.
  double Step(const std::function<double(int, int)>& direct, double interflow = 0.0) {
    UnsatProbe& m = *model;
    m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
    m.BindRowWorkerGrids();
    ForEachCell([&](int r, int c) {
      domain.Grid("directflow")[r][c] = direct(r, c);
      domain.Grid("interflow")[r][c] = interflow;
    });
    m.AccumulateSubStep();
    m.UnsatStepEnd(0, 12, 1, 6, 2001, 0);
    return m.GetQgArrays()[0][1];
  }
  double Step(double direct, double interflow = 0.0) {
    return Step([direct](int, int) { return direct; }, interflow);
  }
  double** glacier = nullptr;
  std::vector<TracerDescriptor> tracerRows;
};

std::string RunLog() { return testsupport::FileExists("modell_0.log") ? testsupport::ReadFile("modell_0.log") : ""; }

TEST(FlowTimeZones, TravelTimesBecomeWholeStepsRoundedUp) {
  const struct {
    const char* name;
    double (*seconds)(int c);  // by basin column 2..9
    double zones;
    const char* line;
    int warnings;
  } cases[] = {
      {"one step and a second more", [](int c) { return c % 2 == 0 ? 3600.0 : 3601.0; }, 2,
       "TG\t   1\t(  2\tZonen):\t0.500\t0.500\n", 0},
      {"1 s rounds up to a step", [](int) { return 1.0; }, 1, "TG\t   1\t(  1\tZonen):\t1.000\n", 0},
      // 0 s, nodata and 7200 s by column: the first two kinds go to zone 1.
      {"below one step goes to zone 1",
       [](int c) { return (c - 2) % 3 == 0 ? 0.0 : (c - 2) % 3 == 1 ? kNodata : 7200.0; }, 2,
       "TG\t   1\t(  2\tZonen):\t0.750\t0.250\n", 1},
      {"nan goes to zone 1 like nodata",
       [](int c) { return (c - 2) % 3 == 0 ? 0.0 : (c - 2) % 3 == 1 ? std::nan("") : 7200.0; }, 2,
       "TG\t   1\t(  2\tZonen):\t0.750\t0.250\n", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    StepRun run([&](int, int c) { return k.seconds(c); });
    ASSERT_EQ(run.SetUp(), 0) << run.Console();
    EXPECT_EQ(run.model->maxzeit_[1], k.zones);
    const std::string log = RunLog();
    EXPECT_NE(log.find("flow time distribution:\n"), std::string::npos) << log;
    EXPECT_NE(log.find(k.line), std::string::npos) << log;
    // What the sub-steps and the surface routing read: whole steps, at least 1.
    run.ForEachCell([&](int r, int c) {
      const double steps = run.domain.Grid("flow_times")[r][c];
      EXPECT_EQ(steps, std::max(1.0, std::ceil(k.seconds(c) / 3600.0))) << r << " " << c;
    });
    int warnings = 0;
    const std::string console = run.Console();
    for (std::size_t at = console.find("a flow travel time below one time step"); at != std::string::npos;
         at = console.find("a flow travel time below one time step", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, k.warnings) << run.Console();
  }
}

TEST(FlowTimeZones, SubbasinsWithoutUsableTravelTimesEndTheRun) {
  const struct {
    const char* name;
    double seconds;
    std::int32_t code;
    const char* message;
  } cases[] = {
      {"all nodata", kNodata, 6, "all cells in flow_times, subbasin 1 are NODATA!"},
      {"all below one step", 0.0, 6, "all cells in flow_times, subbasin 1 are NODATA!"},
      {"nothing in the first zone", 7200.0, 61,
       "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
      // More zones than an int counts: refused before any is allocated.
      {"travel time beyond the int range of steps", 1e30, 6,
       "flow travel time in flow_times, subbasin 1 of 2.77778e+26 time steps; at most 2147483647 can be held"},
      {"infinite travel time", HUGE_VAL, 6, "flow travel time in flow_times, subbasin 1 of inf time steps"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    StepRun run([&](int, int) { return k.seconds; });
    EXPECT_EQ(run.SetUp(), k.code);
    EXPECT_TRUE(run.ConsoleHas(k.message)) << run.Console();
  }
}

// Each of the two tables (direct flow, interflow) would take 0.6 of the
// machine's memory: the system grants the first and kills a process while
// the second is filled, unless the run refuses them before either.
TEST(FlowTimeZones, TablesBeyondTheMachinesMemoryEndTheRunBeforeAnyIsFilled) {
  const double memory = testsupport::MachineMemoryBytes();
  const double steps = std::floor(0.6 * memory / sizeof(ZoneRecord));
  if (memory == 0.0 || steps > INT32_MAX) GTEST_SKIP() << "memory unknown, or more than int steps can fill";
  StepRun run([&](int, int) { return steps * 3600.0; });
  EXPECT_EQ(run.SetUp(), 81);
  EXPECT_TRUE(run.ConsoleHas("memory allocation error in unsatzon_model (2)")) << run.Console();
}

TEST(FlowTimeZones, WithoutTheGridAllRunoffArrivesInItsStep) {
  StepRun run;
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  EXPECT_EQ(run.model->maxzeit_[1], 1.0);
  EXPECT_EQ(run.model->FlowTimeZones(run.model->zoneFztQd_, 0, 1)[1].relativeArea, 1.0);
  EXPECT_NE(RunLog().find("flow time distribution will not be calculated since no flow time grid was provided\n"),
            std::string::npos);
  run.model->SetCouplingFlag(1);  // no retention: the step's input leaves in the step
  EXPECT_NEAR(run.Step(3.0), 3.0, 1e-12);
  EXPECT_NEAR(run.Step(0.0), 0.0, 1e-12);
}

// The linear storage's answer to a pulse d: (1 - e) e^(k-1) d with
// e = exp(-step / kelsqd).
TEST(RunoffConcentration, DirectRunoffStorageGivesTheLinearReservoirImpulseResponse) {
  StepRun run;
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  const double d = 7.5, e = std::exp(-1.0);
  double sum = 0.0;
  for (int k = 1; k <= 60; ++k) {
    const double qg = run.Step(k == 1 ? d : 0.0);
    EXPECT_NEAR(qg, (1.0 - e) * std::pow(e, k - 1) * d, 1e-12) << "step " << k;
    sum += qg;
  }
  EXPECT_NEAR(sum, d, 1e-9);
  EXPECT_NEAR(1.0 - e, 0.632121, 1e-6);
}

TEST(RunoffConcentration, InterflowStorageUsesItsOwnConstant) {
  StepRun run;
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  const double e = std::exp(-1.0 / 3.0);  // kelsqi three steps
  EXPECT_NEAR(run.Step(0.0, 2.0), (1.0 - e) * 2.0, 1e-12);
  EXPECT_NEAR(run.Step(0.0, 0.0), e * (1.0 - e) * 2.0, 1e-12);
}

// Half the cells reach the outlet in one step, half in three: after the
// first three steps (which mix in the empty water of the cold start) a pulse
// arrives in two halves two steps apart and keeps its volume.
TEST(RunoffConcentration, TranslationDelaysByTheTravelTimeAndConservesVolume) {
  StepRun run([](int, int c) { return c % 2 == 0 ? 3600.0 : 3.0 * 3600.0; });
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  run.model->subbasins_.kelsqd[1] = 1e-9;  // no retention
  EXPECT_EQ(run.model->maxzeit_[1], 3.0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(run.Step(0.0), 0.0);
  const double d = 4.0;
  const double arrived[] = {run.Step(d), run.Step(0.0), run.Step(0.0), run.Step(0.0)};
  EXPECT_NEAR(arrived[0], d / 2.0, 1e-12);
  EXPECT_NEAR(arrived[1], 0.0, 1e-12);
  EXPECT_NEAR(arrived[2], d / 2.0, 1e-12);
  EXPECT_NEAR(arrived[3], 0.0, 1e-12);
}

TEST(RunoffConcentration, GlaciatedShareAddsWeightWithoutValue) {
  StepRun run(nullptr, [](int, int) { return 0.4; });
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  run.model->SetCouplingFlag(1);
  run.model->UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  run.model->BindRowWorkerGrids();
  run.ForEachCell([&](int r, int c) { run.domain.Grid("SB_2_grid")[r][c] = 100.0; });
  run.model->AccumulateSubStep();
  const ZoneRecord& sb2 = run.model->statisticsTables_[UnsatProbe::kSb2Statistics].zones[1];
  EXPECT_NEAR(sb2.weightSum, 16.0, 1e-12);          // 0.6 + 0.4 per cell
  EXPECT_NEAR(sb2.valueSum, 16.0 * 0.6 * 100.0, 1e-9);  // the glaciated 0.4 with value 0
  EXPECT_NEAR(sb2.valueSum / sb2.factorWeightedSum, 60.0, 1e-12);
}

// The column does not take the rain and melt of a glaciated share: they run
// off directly. 16 cells with 2 mm of direct runoff, one wholly glaciated
// and one a quarter, 4 mm of water input on each: the subbasin's direct
// runoff holds the 4 mm of the glaciated shares, whether the static
// glaciers' "ice_firn" or the dynamic ones' "GlacierizedCells" gives them;
// not when the glaciers keep a snow cover of their own, whose outflow the
// snow model routes.
TEST(RunoffConcentration, GlaciatedShareRunsOffItsWaterInput) {
  const auto share = [](int r, int c) { return r == 2 && c == 2 ? 1.0 : r == 3 && c == 3 ? 0.25 : 0.0; };
  const struct {
    const char* what;
    std::vector<const char*> grids;  // of the dynamic glaciers, else "ice_firn"
    bool runsOff;
  } cases[] = {
      {"ice_firn", {}, true},
      {"GlacierizedCells", {"GlacierizedCells", "GlacierizedCellsOld", "GlacierMassBalance"}, true},
      {"glacier snow cover",
       {"GlacierizedCells", "GlacierizedCellsOld", "GlacierMassBalance", "SolidSnowStorage_onGlacier"},
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    StepRun run(nullptr, k.grids.empty() ? std::function<double(int, int)>(share) : nullptr);
    for (const char* name : k.grids)
      run.Add(name, [&](int r, int c) { return run.domain.Inside(r, c) ? share(r, c) : kNodata; });
    ASSERT_EQ(run.SetUp(), 0) << run.Console();
    run.model->SetCouplingFlag(1);
    run.ForEachCell([&](int r, int c) { run.input[r][c] = 4.0; });
    run.model->waterInputGrid_ = run.input;
    // The snow model's glacier runoff, which the soil's is added to.
    run.model->GetQgArrays()[0][1] = 0.0;
    // One sub-step of the N of the step: the soil's cells add N times their
    // rate, the glaciated shares their part of the step's input.
    const double n = run.model->GetSubStepCount();
    const double glaciated = k.runsOff ? (1.0 + 0.25) * 4.0 : 0.0;
    EXPECT_NEAR(run.Step(2.0), (n * (14.0 + 0.75) * 2.0 + glaciated) / 16.0, 1e-12);
  }
}

// The glaciers' evaluation changes the shares at the end of a step, after
// the soil's step and the snow model's copy into "GlacierizedCellsOld":
// the next step books the column and pond water of the share that changed
// side once, as the column held it then (its contents, also where the
// column was glaciated wholly and "SB_2_grid" not written), whatever its
// sub-steps make of the column. Ten layers of 0.1 m at 0.3 hold 300 mm
// and the pond 10 mm; cell (2, 2) loses half of its glacier
// (+0.5 * 310 mm), cell (3, 3) gains 0.25 (-0.25 * 310 mm); the step
// after books nothing.
TEST(RunoffConcentration, GlacierResizingBooksTheColumnWaterOnce) {
  const auto share = [](int r, int c) { return r == 2 && c == 2 ? 1.0 : r == 3 && c == 3 ? 0.25 : 0.0; };
  StepRun run;
  for (const char* name : {"GlacierizedCells", "GlacierizedCellsOld", "GlacierMassBalance"})
    run.Add(name, [&](int r, int c) { return run.domain.Inside(r, c) ? share(r, c) : kNodata; });
  run.Add("max_ponding_storage", [&](int r, int c) { return run.domain.Inside(r, c) ? 50.0 : kNodata; });
  run.Add("ponding_storage", [&](int r, int c) { return run.domain.Inside(r, c) ? 10.0 : kNodata; });
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  ASSERT_NE(run.model->glacierResizingStatistics_.table, nullptr);
  ASSERT_EQ(run.model->soilLayerCount_, 10);
  run.model->SetCouplingFlag(1);
  const auto fill = [&](double theta, double sb2) {
    run.ForEachCell([&](int r, int c) {
      for (int k = 1; k <= 10; ++k) run.model->theta_[r][c][k] = theta;
      run.domain.Grid("SB_2_grid")[r][c] = sb2;
    });
  };
  const ZoneRecord& immo = run.model->glacierResizingStatistics_.zones[1];
  const auto step = [&](int hour) {
    fill(0.3, hour == 2 ? 0.0 : 300.0);
    run.model->UnsatStepBegin(0, hour, 1, 6, 2001, 0);
    run.model->BindRowWorkerGrids();
    for (double theta : {0.2, 0.35, 0.4}) {
      fill(theta, 1000.0 * theta);
      run.model->AccumulateSubStep();
    }
    return immo.valueSum / immo.factorWeightedSum;
  };
  EXPECT_EQ(step(1), 0.0);
  double** const glacier = run.domain.Grid("GlacierizedCells");
  double** const old = run.domain.Grid("GlacierizedCellsOld");
  glacier[2][2] = old[2][2] = 0.5;
  glacier[3][3] = old[3][3] = 0.5;
  EXPECT_NEAR(step(2), (0.5 - 0.25) * 310.0 / 16.0, 1e-9);
  EXPECT_EQ(step(3), 0.0);
}

// The snow model presets a glacierized subbasin's Qg with its glacier
// runoff; the soil adds its runoff to it, also when the glacier first
// appears during the run. A subbasin without glacier is overwritten.
TEST(RunoffConcentration, GlacierRunoffIsKeptWhereAGlacierLies) {
  const struct {
    const char* name;
    double atStart, duringRun;
    bool kept;  // the preset glacier runoff
  } cases[] = {
      {"no glacier", 0.0, 0.0, false},
      {"glacier from the start", 0.2, 0.2, true},
      {"glacier forms during the run", 0.0, 0.2, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    StepRun run(nullptr, [&](int r, int c) { return r == 2 && c == 2 ? k.atStart : 0.0; });
    ASSERT_EQ(run.SetUp(), 0) << run.Console();
    run.model->SetCouplingFlag(1);
    run.glacier[2][2] = k.duringRun;
    run.model->GetQgArrays()[0][1] = 5.0;
    const double qg = run.Step(2.0);
    // Cell (2, 2) weighs its 2 mm with 0.8 and counts 0.2 of glacier
    // without runoff: the soil gives (15 + 0.8) * 2 / 16 over the cells.
    const double soil = k.duringRun > 0.0 ? (15.0 + 0.8) * 2.0 / 16.0 : 2.0;
    EXPECT_NEAR(qg, (k.kept ? 5.0 : 0.0) + soil, 1e-12);
  }
}

// With the surface routing on, the soil hands it every cell's runoff over
// the whole cell. One cell wholly glaciated, one half, one a quarter, two
// sub-steps, run beside the same cells without the surface routing: a
// partly glaciated cell hands on its soil's runoff by its unglaciated share
// and its glaciated share's input by that share, the other cells what the
// soil gave. Over the step the cells hand on the subbasin's direct runoff
// and interflow of the soil's own sums.
TEST(RunoffConcentration, PartlyGlaciatedCellsHandOverTheirRunoffOverTheWholeCell) {
  const auto share = [](int r, int c) {
    return r == 2 && c == 2 ? 1.0 : r == 3 && c == 3 ? 0.5 : r == 2 && c == 5 ? 0.25 : 0.0;
  };
  StepRun coupled(nullptr, share), alone(nullptr, share);
  for (StepRun* run : {&coupled, &alone}) {
    ASSERT_EQ(run->SetUp(), 0) << run->Console();
    run->model->SetSubStepCount(2);
    run->ForEachCell([&](int r, int c) {
      run->SetDryColumn(r, c, 1.0 + c);
      run->input[r][c] = 20.0 * c;
    });
    run->model->UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  }
  coupled.model->SetCouplingFlag(1);
  double handedOn = 0.0, partlyGlaciatedSoil[2] = {0.0, 0.0};
  for (int j = 1; j <= 2; ++j) {
    for (StepRun* run : {&coupled, &alone}) run->model->UnsatSubStep(0, 12, 1, 6, 2001, j);
    coupled.ForEachCell([&](int r, int c) {
      SCOPED_TRACE(testing::Message() << "r " << r << " c " << c << " sub-step " << j);
      const double g = share(r, c);
      const double direct = alone.Result("directflow", r, c), inter = alone.Result("interflow", r, c);
      if (g > 0.0 && g < 1.0) {
        EXPECT_NEAR(coupled.Result("directflow", r, c), (1.0 - g) * direct + g * 20.0 * c / 2.0, 1e-12);
        EXPECT_NEAR(coupled.Result("interflow", r, c), (1.0 - g) * inter, 1e-12);
        partlyGlaciatedSoil[0] += direct;
        partlyGlaciatedSoil[1] += inter;
      } else {
        EXPECT_EQ(coupled.Result("directflow", r, c), direct);
        EXPECT_EQ(coupled.Result("interflow", r, c), inter);
      }
      handedOn += coupled.Result("directflow", r, c) + coupled.Result("interflow", r, c);
    });
  }
  // The soil of the partly glaciated cells gives both kinds of runoff.
  EXPECT_GT(partlyGlaciatedSoil[0], 0.0);
  EXPECT_GT(partlyGlaciatedSoil[1], 0.0);
  UnsatProbe& m = *coupled.model;
  m.UnsatStepEnd(0, 12, 1, 6, 2001, 0);
  EXPECT_NEAR(m.qdd_.rows[0][1] + m.qii_.rows[0][1], handedOn / 16.0, 1e-12 * handedOn);
}

// A tracer's concentration in the runoff is a mean over the sub-steps, not
// a sum as the water is: three sub-steps of direct runoff 1, 2 and 3 mm at
// concentrations 1, 2 and 3, interflow at 5 and base flow at 7 give the
// water-weighted 14 / 6, 5 and 7, and Qg their mix. A tracer that does not
// stay behind when water evaporates comes as amounts (concentration times
// water).
TEST(RunoffConcentration, TracerConcentrationsAreMeansOverTheSubSteps) {
  for (const std::int32_t evaporating : {0, 1}) {
    SCOPED_TRACE(evaporating);
    StepRun run;
    ASSERT_EQ(run.SetUpTracer(evaporating), 0) << run.Console();
    UnsatProbe& m = *run.model;
    m.SetCouplingFlag(1);  // no retention: the step's means reach Qg
    m.SetSubStepCount(3);
    const auto& tracer = m.tracers_[1];
    m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
    m.BindRowWorkerGrids();
    for (int j = 1; j <= 3; ++j) {
      run.ForEachCell([&](int r, int c) {
        run.domain.Grid("directflow")[r][c] = j;
        run.domain.Grid("interflow")[r][c] = 0.5;
        m.baseflow_[r][c] = 0.9 / 3.6e6;  // 0.9 mm over the step, as m/s
        tracer.directRunoffConcentration[r][c] = evaporating == 1 ? j : j * j;
        tracer.interflowConcentration[r][c] = evaporating == 1 ? 5.0 : 5.0 * 0.5;
        for (int k = 1; k <= m.soilLayerCount_; ++k) tracer.storage[r][c][k] = 7.0;
      });
      m.AccumulateSubStep();
    }
    m.UnsatStepEnd(0, 12, 1, 6, 2001, 0);
    const double direct = 6.0, interflow = 1.5, baseflow = 0.9;  // the step's sums
    EXPECT_NEAR(m.qdd_.rows[0][1], direct, 1e-12);
    EXPECT_NEAR(m.qii_.rows[0][1], interflow, 1e-12);
    const double directConcentration = 14.0 / 6.0;
    EXPECT_NEAR(m.qdd_.rows[1][1], directConcentration, 1e-12);
    EXPECT_NEAR(m.qii_.rows[1][1], 5.0, 1e-12);
    double** qg = m.GetQgArrays();
    EXPECT_NEAR(qg[0][1], direct + interflow + baseflow, 1e-12);
    EXPECT_NEAR(qg[1][1],
                (direct * directConcentration + interflow * 5.0 + baseflow * 7.0) / (direct + interflow + baseflow),
                1e-12);
  }
}

// The sub-step sums are added by several threads at once, each sum by one
// thread in the order of the cells: with a glaciated share, two flow-time
// zones and a tracer, every sum is the same to the last bit on 1 and on 4
// threads.
TEST(RunoffConcentration, SubStepSumsDoNotDependOnTheThreads) {
  std::vector<std::vector<double>> results;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    StepRun run([](int r, int c) { return (r + c) % 2 == 0 ? 1800.0 : 5400.0; },
                [](int r, int c) { return r == 2 ? 0.1 * c : (r == 3 && c == 1 ? 1.0 : 0.0); });
    ASSERT_EQ(run.SetUpTracer(1), 0) << run.Console();
    UnsatProbe& m = *run.model;
    m.SetSubStepCount(2);
    const auto& tracer = m.tracers_[1];
    m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
    m.BindRowWorkerGrids();
    for (int j = 1; j <= 2; ++j) {
      run.ForEachCell([&](int r, int c) {
        const double x = std::sin(1.7 * r + 0.3 * c + j);
        run.domain.Grid("directflow")[r][c] = 1.0 / 3.0 + x;
        run.domain.Grid("interflow")[r][c] = 0.1 * x * x;
        run.domain.Grid("SB_2_grid")[r][c] = 100.0 / (r + c + j);
        m.baseflow_[r][c] = 0.7 + x / 7.0;
        tracer.directRunoffConcentration[r][c] = 2.0 + x;
        tracer.interflowConcentration[r][c] = 3.0 - x;
        for (int k = 1; k <= m.soilLayerCount_; ++k) tracer.storage[r][c][k] = 5.0 + x / k;
      });
      m.AccumulateSubStep();
    }
    std::vector<double> sums;
    const auto keep = [&](const ZoneRecord& zone) {
      sums.insert(sums.end(), {zone.weightSum, zone.factorWeightedSum, zone.valueSum});
    };
    for (auto* all : {&m.zoneFztQd_, &m.zoneFztQi_})
      for (int t = 0; t <= 1; ++t)
        for (const ZoneRecord& zone : m.FlowTimeZones(*all, t, 1)) keep(zone);
    keep(m.statisticsTables_[UnsatProbe::kQbStatistics].zones[1]);
    keep(m.statisticsTables_[UnsatProbe::kSb2Statistics].zones[1]);
    keep(tracer.statistics.zones[1]);
    ASSERT_GT(m.statisticsTables_[UnsatProbe::kSb2Statistics].zones[1].valueSum, 0.0);
    results.push_back(sums);
  }
  omp_set_num_threads(1);
  ASSERT_EQ(results[1].size(), results[0].size());
  EXPECT_EQ(std::memcmp(results[1].data(), results[0].data(), results[0].size() * sizeof(double)), 0);
}

// Three subbasins whose cells alternate along every row: each record takes
// the cells of its own subbasin only, in row order (a plain running sum over
// the sub-steps), on 1 and on 4 threads alike.
TEST(RunoffConcentration, EachSubbasinsSumsTakeItsOwnCellsInRowOrder) {
  const unsattest::ThreadSettings restore;
  constexpr int kSubbasins = 3;
  std::vector<std::vector<double>> results;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    unsattest::UnsatSection section = StepRun::Section();
    section.table = {"1\t2\t3", "1\t1\t1", "3\t3\t3", "0.5\t0.5\t0.5", "4\t4\t4", "0.8\t0.8\t0.8", "0\t0\t0"};
    unsattest::WorkerRun run(section, unsattest::UniformSoil(unsattest::kLoam, 10, 0.1), 30, 20, {}, {1, 2, 3});
    const auto each = [&](const std::function<void(int, int)>& body) {
      for (int r = 1; r <= run.domain.Rows(); ++r)
        for (int c = 1; c <= run.domain.Columns(); ++c)
          if (run.domain.Inside(r, c)) body(r, c);
    };
    run.Add("flow_times", [&](int r, int c) {
      return run.domain.Inside(r, c) ? ((r * 3 + c) % 4 == 0 ? 5400.0 : 1800.0) : kNodata;
    });
    UnsatProbe& m = run.Model();
    std::vector<TracerDescriptor> none(1);
    ASSERT_EQ(run.InitTracers(none), 0) << run.Console();
    m.SetSubStepCount(2);
    m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
    m.BindRowWorkerGrids();
    std::vector<double> rowOrder(kSubbasins + 1, 0.0);
    std::vector<double> cells(kSubbasins + 1, 0.0);
    for (int j = 1; j <= 2; ++j) {
      each([&](int r, int c) {
        const double x = std::sin(1.3 * r + 0.7 * c + j);
        run.domain.Grid("directflow")[r][c] = 1.0 / 3.0 + x;
        run.domain.Grid("interflow")[r][c] = 0.1 * x * x;
        const double sb2 = 100.0 / (r + 2 * c + j);
        run.domain.Grid("SB_2_grid")[r][c] = sb2;
        m.baseflow_[r][c] = 0.7 + x / 7.0;
        const int s = static_cast<int>(run.domain.Grid("zonegrid_soilmodel")[r][c]);
        rowOrder[static_cast<std::size_t>(s)] += sb2;
        cells[static_cast<std::size_t>(s)] += 1.0;
      });
      m.AccumulateSubStep();
    }
    std::vector<double> sums;
    const auto keep = [&](const ZoneRecord& zone) {
      sums.insert(sums.end(), {zone.weightSum, zone.factorWeightedSum, zone.valueSum});
    };
    for (int s = 1; s <= kSubbasins; ++s) {
      SCOPED_TRACE(s);
      const ZoneRecord& sb2 = m.statisticsTables_[UnsatProbe::kSb2Statistics].zones[s];
      EXPECT_EQ(sb2.weightSum, cells[static_cast<std::size_t>(s)]);
      EXPECT_EQ(std::memcmp(&sb2.valueSum, &rowOrder[static_cast<std::size_t>(s)], sizeof(double)), 0)
          << sb2.valueSum << " against " << rowOrder[static_cast<std::size_t>(s)];
      keep(sb2);
      keep(m.statisticsTables_[UnsatProbe::kQbStatistics].zones[s]);
      for (auto* all : {&m.zoneFztQd_, &m.zoneFztQi_})
        for (const ZoneRecord& zone : m.FlowTimeZones(*all, 0, s)) keep(zone);
    }
    results.push_back(sums);
  }
  ASSERT_EQ(results[1].size(), results[0].size());
  EXPECT_EQ(std::memcmp(results[1].data(), results[0].data(), results[0].size() * sizeof(double)), 0);
}

TEST(RunoffConcentration, MissingQgEndsTheStepWith57) {
  StepRun run;
  run.Model();
  run.model->UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  run.model->BindRowWorkerGrids();
  run.model->AccumulateSubStep();
  try {
    run.model->UnsatStepEnd(0, 12, 1, 6, 2001, 0);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 57);
  }
  EXPECT_TRUE(run.ConsoleHas("Qg[1] not initialized (may be, tracer module not linked? -> programmers error!)"))
      << run.Console();
}

// The whole step of two sub-steps with the row worker: without retention
// and travel times, the subbasin's Qg is the area mean of what the cells
// gave, and QB (the base flow table's value, mm per step) is the mean of the
// water the cells' columns gave as base flow, their rates (m/s) times the
// sub-step's length. The base flow table is switched off: it still reaches
// Qg.
TEST(UnsatStep, WholeStepDeliversTheCellsRunoffAndBaseflow) {
  StepRun run;
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  UnsatProbe& m = *run.model;
  m.SetCouplingFlag(1);
  m.SetSubStepCount(2);
  int k = 0;
  run.ForEachCell([&](int r, int c) {
    // Tables from the surface to 0.4 m down: each cell its own base flow.
    run.SetColumn(r, c, std::vector<double>(10, 0.43), 1, -0.025 * k++);
    run.input[r][c] = 20.0;
  });
  m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  double runoff = 0.0, baseflow = 0.0, least = 1e9, most = 0.0;
  for (int j = 1; j <= 2; ++j) {
    m.UnsatSubStep(0, 12, 1, 6, 2001, j);
    run.ForEachCell([&](int r, int c) {
      runoff += run.Result("directflow", r, c) + run.Result("interflow", r, c);
      const double mm = run.Result("baseflow", r, c) * 1800.0 * 1000.0;
      baseflow += mm;
      least = std::min(least, mm);
      most = std::max(most, mm);
    });
  }
  m.UnsatStepEnd(0, 12, 1, 6, 2001, 0);
  EXPECT_GT(runoff, 0.0);
  // 0.4 mm per sub-step at the surface (QB-Red.Faktor 0.8 per step), less
  // below it.
  EXPECT_GT(most, 0.3);
  EXPECT_LT(least, 0.95 * most);
  EXPECT_NEAR(m.qbb_.rows[0][1], baseflow / 16.0, 1e-9 * baseflow / 16.0);
  EXPECT_NEAR(m.qdd_.rows[0][1] + m.qii_.rows[0][1], runoff / 16.0, 1e-9 * runoff / 16.0);
  EXPECT_EQ(m.GetQgArrays()[0][1], m.qdd_.rows[0][1] + m.qii_.rows[0][1] + m.qbb_.rows[0][1]);
}

// Response units of two cells each along row 2 and row 3 (units 1..8,
// their master the left cell); what the row worker computes for a master is
// what its member ends the sub-step with.
struct UnitRun : StepRun {
  UnitRun() {
    units = Add("units", [&](int r, int c) { return domain.Inside(r, c) ? 4.0 * (r - 2) + (c - 2) / 2 + 1 : kNodata; });
    masters = Add("masters", [&](int r, int c) { return domain.Inside(r, c) && c % 2 == 0 ? 1.0 : kNodata; });
  }
  void SwitchOn() {
    model->responseUnitSwitch_ = 1;
    model->responseUnitGrid_ = units;
    model->masterResponseUnitGrid_ = masters;
  }
  double** units = nullptr;
  double** masters = nullptr;
};

TEST(ResponseUnits, MembersEndEachSubStepWithTheirMastersState) {
  UnitRun run;
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  run.SwitchOn();
  run.ForEachCell([&](int r, int c) {
    run.SetDryColumn(r, c, 0.5 + r + c);  // every cell its own column before
    run.input[r][c] = 5.0 + c;
  });
  UnsatProbe& m = *run.model;
  m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  for (int j = 1; j <= 2; ++j) {
    m.UnsatSubStep(0, 12, 1, 6, 2001, j);
    run.ForEachCell([&](int r, int c) {
      if (c % 2 == 0) return;
      SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c) + " sub-step " + std::to_string(j));
      for (int k = 1; k <= run.Layers(); ++k) EXPECT_EQ(m.theta_[r][c][k], m.theta_[r][c - 1][k]);
      for (const char* name : {"directflow", "interflow", "groundwater_recharge", "groundwater_distance",
                               "groundwater_level", "SB_2_grid", "total_infiltration"})
        EXPECT_EQ(run.Result(name, r, c), run.Result(name, r, c - 1)) << name;
    });
  }
  m.UnsatStepEnd(0, 12, 1, 6, 2001, 0);
}

// A stored groundwater level indexes the column's layers in every step: one
// that is no layer (nodata of a grid whose header was shifted, nan, beyond
// the layers) ends the start with 71 and names the cell, instead of letting
// the soil step read outside its arrays.
TEST(StoredState, AGroundwaterLevelThatIsNoLayerEndsWith71) {
  struct Case {
    double level;
    int code;
    const char* logged;
  };
  const Case cases[] = {
      {0.0, 0, ""},
      {10.0, 0, ""},  // the lowest layer
      {kNodata, 71, "the stored groundwater level -9999 at row "},
      {std::nan(""), 71, "the stored groundwater level nan at row "},
      {11.0, 71, "the stored groundwater level 11 at row "},
      {1e19, 71, "the stored groundwater level 1e+19 at row "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.level);
    StepRun run;
    ASSERT_EQ(run.SetUp(), 0) << run.Console();
    ASSERT_EQ(run.model->soilLayerCount_, 10);
    int row = 0, column = 0;
    run.ForEachCell([&](int r, int c) {
      if (row == 0) row = r, column = c;
    });
    run.model->groundwaterLevel_[row][column] = k.level;
    int code = 0;
    try {
      run.model->CheckStoredGroundwaterLevels("gwlevel.asc");
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, k.code);
    if (code != 0) {
      EXPECT_TRUE(run.ConsoleHas(std::string(k.logged) + std::to_string(row) + ", col " + std::to_string(column) +
                                 " of gwlevel.asc is no layer of the soil column (0 to 10)"))
          << run.Console();
    }
  }
}

TEST(ResponseUnits, AUnitWithoutItsMasterAmongTheBasinCellsEndsWith1030) {
  UnitRun run;
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  run.masters[2][4] = kNodata;  // unit 2 has no master left
  run.SwitchOn();
  try {
    run.model->UnsatStepBegin(0, 12, 1, 6, 2001, 0);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 1030);
  }
  EXPECT_TRUE(run.ConsoleHas("the cell in row 2, column 4 belongs to the hydrologic response unit 2")) << run.Console();
}

}  // namespace

namespace {

// The river water the cells take per sub-step becomes the step's mean at
// the step end, ready for the channel routing.
TEST(SubbasinRecords, ReinfiltrationOfTheSubStepsBecomesTheStepsMean) {
  StepRun run;
  unsattest::AddGroundwaterGrids(run.domain, false);
  run.Model().SetGroundwaterActive(true);
  ASSERT_EQ(run.SetUp(), 0) << run.Console();
  UnsatProbe& m = *run.model;
  m.SetSubStepCount(2);
  riverflow_table* records = m.GetRiverflowTable();
  ASSERT_NE(records, nullptr);
  m.PrepareReinfiltrationSums();
  for (const double taken : {4.0, 6.0}) {
    // As the row worker books a cell: the record's running sum, which limits
    // the sub-step's next cells, and the step's exact sum.
    records[1].reinfiltration = taken;
    m.reinfiltrationSums_[1] += taken;
    m.AverageSubbasinRecords();
    // The next sub-step's cells see the whole river again.
    EXPECT_EQ(records[1].reinfiltration, 0.0);
    EXPECT_EQ(m.reinfiltrationSums_[1].Value(), taken == 4.0 ? 4.0 : 10.0);
  }
  m.ReduceSubbasinRecords();
  EXPECT_EQ(records[1].reinfiltration, 5.0);
  // The next step starts from nothing.
  EXPECT_EQ(m.reinfiltrationSums_[1].Value(), 0.0);
}

}  // namespace

namespace {

// Irrigation water drawn from the groundwater (origin 1) leaves the soil
// column with the base flow of the step's first inner step (the row
// worker); the subbasin's base flow QB stays what the cells gave the river,
// 1 mm, with river water (origin 2) as with groundwater, and is never
// lowered below what the river got, which would create the difference.
TEST(RunoffConcentration, GroundwaterIrrigationLeavesTheBaseflowToTheRiver) {
  for (const std::int32_t origin : {1, 2}) {
    SCOPED_TRACE(origin);
    StepRun run;
    unsattest::SuctionIrrigation(run.domain).origin = origin;
    run.Add("irrigation_codes", [&](int r, int c) { return run.domain.Inside(r, c) ? 1.0 : kNodata; });
    ASSERT_EQ(run.SetUp(), 0) << run.Console();
    run.model->SetCouplingFlag(1);
    // 1 mm of base flow over the 60-minute step, 0.5 mm of irrigation.
    run.ForEachCell([&](int r, int c) {
      run.model->baseflow_[r][c] = 1.0 / 3.6e6;
      run.domain.Grid("irrigation_amounts")[r][c] = 0.5;
    });
    EXPECT_NEAR(run.Step(0.0), 1.0, 1e-12);
  }
}

}  // namespace

// The step end writes the grids and stacks whose write code asks for every
// step, with that step's values, and leaves those with code 0 unwritten.
TEST(UnsatStep, StepEndWritesTheGridsAndStacksThatAreDue) {
  using P = UnsatProbe;
  unsattest::UnsatSection section = StepRun::Section();
  const auto setCode = [&](P::OutputLine line, const char* code) {
    for (std::size_t i = 0; i + 1 < section.head.size(); ++i)
      if (section.head[i] == unsattest::FileOf(line)) section.head[i + 1] = code;
  };
  for (P::OutputLine line : {P::kSb1Grid, P::kThetaStack, P::kDirectflowGrid}) setCode(line, "1");
  unsattest::WorkerRun run(section, unsattest::UniformSoil(unsattest::kLoam, 10, 0.1));
  run.Model();
  std::vector<TracerDescriptor> none(1);
  ASSERT_EQ(run.InitTracers(none), 0) << run.Console();
  UnsatProbe& m = *run.model;
  const auto step = [&](int hour, double direct) {
    m.UnsatStepBegin(0, hour, 1, 6, 2001, 0);
    m.BindRowWorkerGrids();
    run.domain.Grid("directflow")[2][3] = direct;
    m.AccumulateSubStep();
    m.UnsatStepEnd(0, hour, 1, 6, 2001, 0);
  };
  step(12, 7.25);
  for (P::OutputLine line : {P::kSb1Grid, P::kThetaStack, P::kDirectflowGrid})
    EXPECT_TRUE(testsupport::FileExists(unsattest::FileOf(line))) << unsattest::FileOf(line);
  for (P::OutputLine line : {P::kSb2Grid, P::kInterflowGrid, P::kHydraulicHeadStack})
    EXPECT_FALSE(testsupport::FileExists(unsattest::FileOf(line))) << unsattest::FileOf(line);
  const std::string first = testsupport::ReadFile(unsattest::FileOf(P::kDirectflowGrid));
  // The next step writes the grid anew with its own values; the same value
  // again gives the same file.
  step(13, 3.5);
  EXPECT_NE(testsupport::ReadFile(unsattest::FileOf(P::kDirectflowGrid)), first);
  step(14, 7.25);
  EXPECT_EQ(testsupport::ReadFile(unsattest::FileOf(P::kDirectflowGrid)), first);
}

namespace {

// At the step end each tracer's storage entry carries the concentration in
// soil layer 1 of every basin cell: the content itself for a tracer kept as
// a concentration, else the content over the layer's water (10 cm of loam),
// and 99999 where layer 1 is as good as dry. Its stack is written by the
// tracer's write code.
TEST(UnsatStep, StepEndPutsTheLayerOneConcentrationIntoTheTracersStorageGrid) {
  for (const std::int32_t evaporating : {0, 1}) {
    SCOPED_TRACE(evaporating);
    StepRun run;
    run.Add("concflux_tracer_1_input", [&](int r, int c) { return run.domain.Inside(r, c) ? 0.0 : kNodata; });
    run.Add("concflux_tracer_2_input", [&](int r, int c) { return run.domain.Inside(r, c) ? 0.0 : kNodata; });
    UnsatProbe& m = run.Model();
    std::vector<TracerDescriptor> rows(3);
    rows[1] = unsattest::Tracer("tr1");
    rows[2] = unsattest::Tracer("tr2");
    for (int t = 1; t <= 2; ++t) rows[static_cast<std::size_t>(t)].evaporating = evaporating;
    rows[1].gridcode = 1;  // written every step
    ASSERT_EQ(run.InitTracers(rows), 0) << run.Console();
    for (const char* file : {"tr1unsat.asc", "tr2unsat.asc"}) std::remove(file);
    const double thickness = run.Soil().thickness[1];
    ASSERT_NEAR(thickness, 0.1, 1e-12);
    run.ForEachCell([&](int r, int c) {
      m.theta_[r][c][1] = r == 2 && c == 3 ? 0.00005 : 0.25;
      for (int t = 1; t <= 2; ++t) {
        double*** storage = m.tracers_[static_cast<std::size_t>(t)].storage;
        storage[r][c][1] = 10.0 * t + c;
        storage[r][c][2] = 1000.0;  // below layer 1: not read
      }
    });
    m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
    m.BindRowWorkerGrids();
    m.AccumulateSubStep();
    m.UnsatStepEnd(0, 12, 1, 6, 2001, 0);
    run.ForEachCell([&](int r, int c) {
      for (int t = 1; t <= 2; ++t) {
        const double content = 10.0 * t + c;
        double expected = content;
        if (evaporating == 0) expected = r == 2 && c == 3 ? 99999.0 : content / (0.25 * 1000.0 * thickness);
        EXPECT_NEAR(m.tracers_[static_cast<std::size_t>(t)].levelConcentration[r][c], expected, 1e-12)
            << t << " " << r << " " << c;
      }
    });
    // Outside the basin the grid stays nodata.
    EXPECT_EQ(m.tracers_[1].levelConcentration[1][1], kNodata);
    EXPECT_TRUE(testsupport::FileExists("tr1unsat.asc"));
    EXPECT_FALSE(testsupport::FileExists("tr2unsat.asc"));
  }
}

}  // namespace
