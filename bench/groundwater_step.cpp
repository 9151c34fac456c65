// One hourly step of the groundwater flow (two layers, one sub-step of the
// iterative head solver: point relaxation or line-implicit) over a 300 x 300
// domain, through the model's public step on 1, 2, 4 and 8 threads.
#include <benchmark/benchmark.h>

#include <string>

#include "groundwater/gw_fixture.h"
#include "model_bench.h"

namespace {

using modelbench::kSide;

// method: 1 point relaxation, 2 line-implicit.
void Step(benchmark::State& state, int method) {
  modelbench::UseThreads(state);
  gwtest::Section section;
  section.head[0] = std::to_string(method) + "     method";
  section.Write();
  gwtest::Shape shape;
  shape.rows = kSide;
  shape.columns = kSide;
  shape.firstColumnOutside = false;
  gwtest::GroundwaterRun run(2, {}, shape);
  gwtest::GroundwaterProbe* model = run.Build();
  if (run.error != 0) {
    state.SkipWithError(("groundwater not built: " + run.Console()).c_str());
    return;
  }
  model->SetStatus(1);
  // Water tables of the soil falling from west to east: the heads move and
  // the solver iterates.
  double** distance = run.domain.Data("groundwater_distance");
  for (int r = 1; r <= kSide; ++r)
    for (int c = 1; c <= kSide; ++c) distance[r][c] = -0.5 - 4.0 * c / kSide;
  std::int64_t hour = 0;
  for (auto _ : state) {
    hour = hour % 24 + 1;
    model->BeginStep(0, hour, 1, 1, 2001, 0);
    model->SolveHeads(0, hour, 1, 1, 2001, 1);
    model->EndStep(0, hour, 1, 1, 2001, 0);
  }
  modelbench::CountCells(state, kSide * kSide);
  state.counters["solver_iterations"] = static_cast<double>(model->iterationCount_);
}
void BM_GroundwaterStep(benchmark::State& state) { Step(state, 1); }
void BM_GroundwaterLineImplicitStep(benchmark::State& state) { Step(state, 2); }
BENCHMARK(BM_GroundwaterStep)->Apply(modelbench::ThreadCounts);
BENCHMARK(BM_GroundwaterLineImplicitStep)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
