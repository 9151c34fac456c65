// Flow-path method 6 in the component: the number of head iterations of a
// sub time step, the report of non-finite heads (console, dump file,
// counter, close-after-dump, the error without dump mode), the warning for
// river grids that hold every cell, whole soil sub-steps with one and
// four threads, and sub-steps that leave the stacks to the step's last.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "surfrout_fixture.h"
#include "support/tools.h"

namespace {

using surftest::kColumns;
using surftest::kNodata;
using surftest::kRows;
using surftest::RoutingSection;
using surftest::SurfaceRoutingRun;
using S = surfaceroutingclass;

constexpr int kSubSteps = 6;  // of a 60 minute step: T = 600 s

class HeadProbe : public surftest::SurfaceRoutingProbe {
 public:
  // Counts the iterations: its IterateHead is called for each of them.
  template <class... Args>
  explicit HeadProbe(Args&&... args) : SurfaceRoutingProbe(std::forward<Args>(args)...) {
    keepsBuiltInHeadIteration_ = false;
  }
  using SurfaceRoutingProbe::nonFiniteHeads_;
  using SurfaceRoutingProbe::headSolveWorkPerThread_;
  using SurfaceRoutingProbe::keepsBuiltInHeadIteration_;
  using SurfaceRoutingProbe::surfaceWaterLoss_;
  double IterateHead(int iteration, double dt) override {
    if (!iterations.empty()) ++iterations.back();
    return SurfaceRoutingProbe::IterateHead(iteration, dt);
  }
  void FaceConductances() override {
    iterations.push_back(0);
    SurfaceRoutingProbe::FaceConductances();
  }
  std::vector<int> iterations;  // per sub time step
};

// Method 6 on ground falling to the east with a channel in the last column
// (nodata off the river); error and steps are the iteration limits.
void Prepare(SurfaceRoutingRun& run, const std::string& error = "0.002", const std::string& steps = "30",
             bool riversEverywhere = false) {
  RoutingSection section;
  section.lines[RoutingSection::kMethod] = "6   method";
  section.lines[RoutingSection::kVelocityError] = error;
  section.lines[RoutingSection::kVelocitySteps] = steps;
  section.Write();
  surftest::SetRoughLanduse(run);
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      run.Grid("elevation_model")[r][c] = 400.0 + 0.01 * (kColumns - c) + 0.002 * r;
      const bool channel = c == kColumns;
      run.Grid("river_depth")[r][c] = channel ? 1.0 : riversEverywhere ? 0.0 : kNodata;
      run.Grid("river_width")[r][c] = channel ? 2.0 : riversEverywhere ? 0.0 : kNodata;
    }
}

// As Prepare, built with a probe that counts the iterations.
HeadProbe* Build(SurfaceRoutingRun& run, const std::string& error = "0.002", const std::string& steps = "30",
                 bool riversEverywhere = false) {
  Prepare(run, error, steps, riversEverywhere);
  auto model = std::make_unique<HeadProbe>(run.error, *run.log, run.domain.Registry().Entries(),
                                           run.domain.Registry().Capacity(), "SurfaceRoutingModel", kSubSteps,
                                           run.domain.Settings(false));
  HeadProbe* probe = model.get();
  run.model = std::move(model);
  EXPECT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.InitTracers(0), 0) << run.Console();
  return probe;
}

void Rain(SurfaceRoutingRun& run) {
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= kColumns; ++c) run.Grid("directflow")[r][c] = 1.0 + (3 * r + 5 * c) % 17;
}

void Call(SurfaceRoutingRun& run) { run.model->SurfaceRoutingSubStep(0, 12, 15, 5, 2001, 1); }

TEST(SurfaceRoutingHeads, EverySubTimeStepIteratesAtLeastThreeTimes) {
  struct Case {
    const char* error;  // m
    const char* steps;
    int first;  // iterations of the first sub time step; 0: more than three
  };
  const Case cases[] = {
      {"1e9", "30", 3},  // the first change is below the tolerance
      {"0", "1", 3},     // step limit 1
      {"-1", "1", 3},  // a negative tolerance: the step limit ends the iteration
      {"-1", "7", 7},
      {"1e-12", "1000", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.error) + " " + test.steps);
    SurfaceRoutingRun run;
    HeadProbe* model = Build(run, test.error, test.steps);
    Rain(run);
    Call(run);
    ASSERT_GT(model->iterations.size(), 1u);
    if (test.first > 0) {
      EXPECT_EQ(model->iterations[0], test.first);
    } else {
      EXPECT_GT(model->iterations[0], 3);
    }
    const int limit = std::max(3, std::atoi(test.steps));
    for (const int count : model->iterations) {
      EXPECT_GE(count, 3);
      EXPECT_LE(count, limit);
      if (test.first == 3) {
        EXPECT_EQ(count, 3);
      }
    }
  }
}

TEST(SurfaceRoutingHeads, HeadsDrainTowardsTheChannelAndEqualWithOneAndFourThreads) {
  std::vector<std::vector<double>> results;
  // Rows handed out one by one, and in fixed blocks.
  const std::pair<int, omp_sched_t> runs[] = {{1, omp_sched_dynamic}, {4, omp_sched_dynamic}, {4, omp_sched_static}};
  for (const auto& [threads, schedule] : runs) {
    SurfaceRoutingRun run;
    Build(run);
    omp_set_num_threads(threads);
    omp_set_schedule(schedule, schedule == omp_sched_dynamic ? 1 : 0);
    double loaded = 0.0;
    std::vector<double> values;
    for (int call = 0; call < 2; ++call) {
      Rain(run);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 2; c < kColumns; ++c) loaded += run.Grid("directflow")[r][c];
      Call(run);
    }
    omp_set_num_threads(1);
    double kept = 0.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c < kColumns; ++c) kept += run.Grid("SurfStorSiltingUp")[r][c];
    EXPECT_LT(kept, loaded);  // water left the cells off the river
    EXPECT_GT(kept, 0.0);
    for (const S::GridId id : {S::kHead, S::kHeadOld, S::kRoughnessX, S::kRoughnessY, S::kVelocity, S::kFluxes})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) {
          values.push_back(run.model->grids_[id].rows[r][c]);
          if (id == S::kFluxes || id == S::kVelocity)
            values.insert(values.end(), run.model->grids_[id].stack[r][c],
                          run.model->grids_[id].stack[r][c] + S::kStackLevels + 1);
        }
    for (const char* name : {"directflow", "SurfStorSiltingUp"})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) values.push_back(run.Grid(name)[r][c]);
    results.push_back(values);
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    ASSERT_EQ(results[0].size(), results[i].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[i].data(), results[0].size() * sizeof(double)), 0) << i;
  }
  omp_set_schedule(omp_sched_dynamic, 1);
}

// The grids, stacks and subbasin sums a model's method-6 sub-steps leave.
std::vector<double> HeadResults(SurfaceRoutingRun& run, HeadProbe& model) {
  std::vector<double> values;
  for (const S::GridId id : {S::kHead, S::kHeadOld, S::kRoughnessX, S::kRoughnessY, S::kVelocity, S::kFluxes})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        values.push_back(model.grids_[id].rows[r][c]);
        if (id == S::kFluxes || id == S::kVelocity)
          values.insert(values.end(), model.grids_[id].stack[r][c], model.grids_[id].stack[r][c] + S::kStackLevels + 1);
      }
  for (const char* name : {"directflow", "SurfStorSiltingUp"})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) values.push_back(run.Grid(name)[r][c]);
  values.insert(values.end(), model.borderInflow_.begin(), model.borderInflow_.end());
  values.insert(values.end(), model.surfaceWaterLoss_.begin(), model.surfaceWaterLoss_.end());
  for (const std::vector<ZoneRecord>& records : model.zoneFZT_QD_[0])
    for (const ZoneRecord& record : records) values.insert(values.end(), {record.weightSum, record.valueSum});
  return values;
}

TEST(SurfaceRoutingHeads, OnePassSetUpAndFaceValuesKeptApartGiveTheBytesOfAPassForEach) {
  // The dump mode makes each step of a sub time step a pass of its own: the
  // faces' conductances, the stencils, the stacks in every sub time step,
  // the levels raised to the ground at its end. Without it the face values
  // of all sub time steps but the last wait apart, the first's included;
  // with the built-in iteration the conductances and stencils are one pass,
  // which raises the levels left below the ground before the last sub time
  // step, and the solve and the faces share one parallel region. Subbasins
  // two to a row: water crosses between them in every sub time step. All
  // give the same bytes, on 1, 3 and 4 threads.
  struct Case {
    int dumpMode;
    bool builtIn;
    int threads;
  };
  std::vector<std::vector<double>> results;
  const Case cases[] = {{1, false, 1}, {0, false, 1}, {0, true, 1}, {0, true, 3}, {0, true, 4}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.dumpMode) + " " + std::to_string(test.builtIn) + " " +
                 std::to_string(test.threads));
    SurfaceRoutingRun run;
    HeadProbe* model = Build(run);
    model->SetDumpOptions(test.dumpMode, 0, 0, 0);
    model->keepsBuiltInHeadIteration_ = test.builtIn;
    // Every thread gets rows, however few cells they hold.
    model->headSolveWorkPerThread_ = 1;
    omp_set_num_threads(test.threads);
    for (int call = 0; call < 2; ++call) {
      // Dry cells beside wet ones, and one given less than nothing, whose
      // level starts below its ground and is raised to it after the first
      // sub time step.
      const auto [first, last] = run.domain.HeldRows();
      for (int r = first; r <= last; ++r)
        for (int c = 2; c <= kColumns; ++c) run.Grid("directflow")[r][c] = (r + c) % 3 == 0 ? 0.0 : 40.0 + r;
      if (first <= 2 && 2 <= last) run.Grid("directflow")[2][3] = -300.0;
      Call(run);
    }
    omp_set_num_threads(1);
    // A first, middle and last sub time step in each call.
    if (!test.builtIn) {
      EXPECT_GE(model->iterations.size(), 6u);
    }
    double crossed = 0.0;
    for (const double inflow : model->borderInflow_) crossed += std::abs(inflow);
    EXPECT_GT(crossed, 0.0);
    results.push_back(HeadResults(run, *model));
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    ASSERT_EQ(results[0].size(), results[i].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[i].data(), results[0].size() * sizeof(double)), 0) << i;
  }
}

std::string DumpName(int column) {
  return "surfrout_dump_row_2_col_" + std::to_string(column) + "_iteration_1_200151512.dmp";
}

TEST(SurfaceRoutingHeads, NonFiniteHeadsAreReportedAsTheDumpOptionsSay) {
  struct Case {
    int dumpMode, closeAfterDump;
    std::int64_t maxDumpFiles, countedBefore;
    bool firstFile, secondFile;
  };
  const Case cases[] = {
      {1, 0, 1, 0, true, false},   // the limit reached by the first
      {1, 0, 0, 0, true, true},    // no limit
      {1, 1, 1, 0, true, false},   // close after the dump
      {1, 1, 1, 1, false, false},  // limit reached before: no file, still closed
      {0, 1, 0, 0, false, false},  // no dump mode: only the error
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.dumpMode) + " " + std::to_string(test.closeAfterDump) + " " +
                 std::to_string(test.maxDumpFiles) + " " + std::to_string(test.countedBefore));
    for (const int column : {2, 3}) std::filesystem::remove(DumpName(column));
    SurfaceRoutingRun run;
    // Only row 2, columns 2 and 3 are iterated: the other cells lie on rivers
    // of depth 0.
    HeadProbe* model = Build(run, "0.002", "30", true);
    for (const int column : {2, 3}) {
      run.Grid("river_depth")[2][column] = kNodata;
      run.Grid("river_width")[2][column] = kNodata;
    }
    model->subStepDate_ = {0, 12, 15, 5, 2001};
    model->SetDumpOptions(test.dumpMode, test.closeAfterDump, 0, test.maxDumpFiles);
    model->nonFiniteHeads_ = test.countedBefore;
    model->FaceConductances();
    double** x = model->grids_[S::kRoughnessX].rows;
    x[2][2] = std::numeric_limits<double>::quiet_NaN();
    int thrown = 0;
    try {
      model->IterateHead(1, 60.0);
      // Without dump mode the error is logged once per step.
      if (test.dumpMode == 0) model->IterateHead(2, 60.0);
    } catch (int code) {
      thrown = code;
    }
    double** head = model->grids_[S::kHead].rows;
    EXPECT_TRUE(std::isnan(head[2][2]));
    EXPECT_TRUE(std::isnan(head[2][3]));
    const std::string console = run.Console();
    const bool announced = console.find("NaN or Inf found for HEAD[2][2] (value: ") != std::string::npos;
    EXPECT_EQ(announced, test.firstFile) << console;
    if (announced) {
      EXPECT_NE(console.find(") in rank 0\nwriting dump file...\n"), std::string::npos) << console;
    }
    EXPECT_EQ(std::filesystem::exists(DumpName(2)), test.firstFile);
    EXPECT_EQ(std::filesystem::exists(DumpName(3)), test.secondFile);
    EXPECT_EQ(model->nonFiniteHeads_, test.countedBefore + (test.dumpMode != 0 ? 2 : 0));
    const bool closes = test.dumpMode != 0 && test.closeAfterDump != 0;
    EXPECT_EQ(thrown, closes ? 199 : 0);
    EXPECT_EQ(console.find("command line option -closeAfterDump active!") != std::string::npos, closes) << console;
    const std::string error = "non-finite surface routing head in 2 cell(s) at 2001-5-15 12h";
    const std::size_t at = console.find(error);
    EXPECT_EQ(at != std::string::npos, test.dumpMode == 0) << console;
    if (at != std::string::npos) {
      EXPECT_EQ(console.find(error, at + 1), std::string::npos) << console;
    }
    if (test.firstFile) {
      ASSERT_EQ(std::filesystem::file_size(DumpName(2)), 400u);
      const std::string bytes = testsupport::ReadFile(DumpName(2));
      double values[50];
      std::memcpy(values, bytes.data(), sizeof values);
      EXPECT_EQ(values[0], 60.0);
      // The x-conductances of the cell and its north, east, south and west neighbours.
      EXPECT_TRUE(std::isnan(values[6]));
      EXPECT_EQ(values[7], x[1][2]);
      EXPECT_EQ(values[8], x[2][3]);
      EXPECT_EQ(values[9], x[3][2]);
      EXPECT_EQ(values[10], x[2][1]);
      EXPECT_TRUE(std::isnan(values[26]));  // the new head, twice
      EXPECT_TRUE(std::isnan(values[31]));
      EXPECT_EQ(values[25], head[2][1]);  // the west neighbour's head
      if (testsupport::CheckWith({"python3"}, "python3")) {
        EXPECT_EQ(testsupport::RunCommand("python3 -c \"import struct, math; v = struct.unpack('50d', open('" +
                                          DumpName(2) + "', 'rb').read()); assert v[0] == 60.0 and math.isnan(v[6])\""),
                  0);
      }
    }
    for (const int column : {2, 3}) std::filesystem::remove(DumpName(column));
  }
}

// What a call of method 6 leaves that a step's end reads: the water on the
// cells and handed on, the levels and the flow-time zones; and both stacks
// with their grids.
struct StepEnd {
  std::vector<double> water, stacks;
};

StepEnd StepEndValues(SurfaceRoutingRun& run) {
  StepEnd end;
  for (const char* name : {"directflow", "SurfStorSiltingUp"})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) end.water.push_back(run.Grid(name)[r][c]);
  for (const S::GridId id : {S::kHead, S::kHeadOld})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) end.water.push_back(run.model->grids_[id].rows[r][c]);
  for (const auto* zones : {&run.model->zoneFZT_QD_, &run.model->zoneFZT_QI_})
    for (const std::vector<ZoneRecord>& records : (*zones)[0])
      for (const ZoneRecord& record : records)
        end.water.insert(end.water.end(), {record.weightSum, record.valueSum, record.factorWeightedSum});
  for (const S::GridId id : {S::kFluxes, S::kVelocity}) {
    const auto& grid = run.model->grids_[id];
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        end.stacks.push_back(grid.rows[r][c]);
        end.stacks.insert(end.stacks.end(), grid.stack[r][c], grid.stack[r][c] + S::kStackLevels + 1);
      }
  }
  return end;
}

bool SameBytes(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(SurfaceRoutingHeads, SubStepsLeavingTheStacksEndTheStepWithTheSameBytes) {
  // Of two steps of three sub-steps, the first two of each leave the stacks
  // to the third, whose stacks are those of sub-steps that all write them,
  // on one thread and on four. Every sub-step moves the same water; the
  // stacks a left one ends with are not its own, and the leave holds for
  // one call.
  std::vector<StepEnd> written;
  for (const bool leave : {false, true})
    for (const int threads : {1, 4}) {
      if (!leave && threads != 1) continue;
      SCOPED_TRACE(testing::Message() << leave << " " << threads);
      SurfaceRoutingRun run;
      // The built-in iteration, which takes the faces in the solve.
      Prepare(run);
      run.Build(false, kSubSteps);
      ASSERT_EQ(run.error, 0) << run.Console();
      ASSERT_EQ(run.InitTracers(0), 0) << run.Console();
      omp_set_num_threads(threads);
      for (std::size_t call = 0; call < 6; ++call) {
        Rain(run);
        const bool left = leave && call % 3 != 2;
        if (left) run.model->LeaveStacksToLaterSubStep();
        Call(run);
        StepEnd end = StepEndValues(run);
        if (!leave) {
          written.push_back(std::move(end));
          continue;
        }
        EXPECT_TRUE(SameBytes(end.water, written[call].water)) << call;
        EXPECT_EQ(SameBytes(end.stacks, written[call].stacks), !left) << call;
      }
      omp_set_num_threads(1);
    }
}

TEST(SurfaceRoutingHeads, SubStepsInOneRegionGiveTheBytesOfTheirPassesOnEveryTeam) {
  // The built-in iteration on one process routes a whole sub-step in one
  // parallel region, every row its own thread's on four; the dump mode
  // makes a pass of each part. Calls that leave the stacks, and one that
  // takes water off a cell, between those that write them: the water of
  // every call and the stacks of those that write them are the same.
  struct Case {
    int dumpMode;
    int threads;
  };
  std::vector<StepEnd> passes;
  for (const Case& test : {Case{1, 1}, Case{0, 1}, Case{0, 2}, Case{0, 4}}) {
    SCOPED_TRACE(testing::Message() << test.dumpMode << " " << test.threads);
    SurfaceRoutingRun run;
    HeadProbe* model = Build(run);
    model->SetDumpOptions(test.dumpMode, 0, 0, 0);
    model->keepsBuiltInHeadIteration_ = true;
    model->headSolveWorkPerThread_ = 1;
    omp_set_num_threads(test.threads);
    for (std::size_t call = 0; call < 6; ++call) {
      Rain(run);
      if (call == 1 && run.domain.HeldRows().first <= 3) run.Grid("directflow")[3][4] = -200.0;
      const bool left = call % 3 != 2;
      if (left) run.model->LeaveStacksToLaterSubStep();
      Call(run);
      StepEnd end = StepEndValues(run);
      end.water.insert(end.water.end(), model->surfaceWaterLoss_.begin(), model->surfaceWaterLoss_.end());
      end.water.insert(end.water.end(), model->borderInflow_.begin(), model->borderInflow_.end());
      if (test.dumpMode != 0) {
        passes.push_back(std::move(end));
        continue;
      }
      EXPECT_TRUE(SameBytes(end.water, passes[call].water)) << call;
      if (!left) {
        EXPECT_TRUE(SameBytes(end.stacks, passes[call].stacks)) << call;
      }
    }
    omp_set_num_threads(1);
  }
}

TEST(SurfaceRoutingHeads, RiverGridsHoldingEveryCellAreWarnedAbout) {
  for (const bool everywhere : {true, false}) {
    SurfaceRoutingRun run;
    Build(run, "0.002", "30", everywhere);
    EXPECT_EQ(run.ConsoleHas("surface routing method 6: every own cell"), everywhere) << run.Console();
  }
}

}  // namespace
