// One soil sub-step (600 s of a 60 minute step) of the surface routing over
// a 300 x 300 domain, through the component's public sub-step on 1, 2, 4, 8
// and 6 threads: the explicit flow paths and the implicit head solver; the
// head solver also over 1000 x 1000 cells, a basin-sized grid whose
// sub-step, like the triad, streams its grids from memory instead of the
// caches; and the head solver beside as many spinning threads as there are cores, whose
// threads lose to preemption at every synchronisation. The triad
// is measured in the same run: the head solver's speed-up with threads is
// read against it. On a shared host, interleave repeated runs and read the
// medians: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model_bench.h"
#include "surface/surfrout_fixture.h"

namespace {

constexpr int kSubSteps = 6;
constexpr int kChannelSpacing = 30;  // cells
constexpr int kExplicitPaths = 2;
constexpr int kImplicitHeads = 6;
constexpr int kLargeSide = 1000;

// Planes falling 1 m per cell to the east onto a channel every 30 columns,
// rough land use, and new direct runoff on every cell in each sub-step.
void Step(benchmark::State& state, int method, int side) {
  modelbench::UseThreads(state);
  surftest::RoutingSection section;
  section.lines[surftest::RoutingSection::kMethod] = std::to_string(method) + "   method";
  section.Write();
  surftest::SurfaceRoutingRun run({}, false, silttest::Shape{side, side});
  surftest::SetRoughLanduse(run);
  double** dem = run.Grid("elevation_model");
  double** depth = run.Grid("river_depth");
  double** width = run.Grid("river_width");
  double** directflow = run.Grid("directflow");
  for (int r = 1; r <= side; ++r)
    for (int c = 2; c <= side; ++c) {
      const int fromWest = (c - 2) % kChannelSpacing;
      const bool channel = fromWest == kChannelSpacing - 1 || c == side;
      dem[r][c] = 400.0 + (kChannelSpacing - 1 - fromWest) + 0.1 * r;
      // The implicit heads hold every cell with river values at its level:
      // off the channels the river grids are nodata, as in a real basin.
      depth[r][c] = channel ? 1.0 : surftest::kNodata;
      width[r][c] = channel ? 2.0 : surftest::kNodata;
      directflow[r][c] = 2.0 * (1.0 + 0.1 * ((r + 2 * c) % 5));
    }
  run.Build(false, kSubSteps);
  if (run.error != 0 || run.InitTracers(0) != 0) {
    state.SkipWithError(("surface routing not built: " + run.Console()).c_str());
    return;
  }
  surftest::Wet(run);
  for (auto _ : state) run.model->SurfaceRoutingSubStep(0, 12, 15, 5, 2001, 1);
  modelbench::CountCells(state, static_cast<double>(side) * (side - 1));
}

// As many threads as the host has cores spin beside the sub-step, as other
// busy processes do on a shared host: a synchronisation of the sub-step's
// threads then waits for any of them the host has preempted, and the fewer
// there are, the less the threads lose against one thread.
void StepBesideBusyThreads(benchmark::State& state, int method, int side) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < std::max(std::thread::hardware_concurrency(), 1u); ++i)
    busy.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  Step(state, method, side);
  stop = true;
  for (std::thread& thread : busy) thread.join();
}

void BM_ExplicitFlowPaths(benchmark::State& state) { Step(state, kExplicitPaths, modelbench::kSide); }
void BM_ImplicitHeads(benchmark::State& state) { Step(state, kImplicitHeads, modelbench::kSide); }
void BM_ImplicitHeadsLargeGrid(benchmark::State& state) { Step(state, kImplicitHeads, kLargeSide); }
void BM_ImplicitHeadsBesideBusyThreads(benchmark::State& state) {
  StepBesideBusyThreads(state, kImplicitHeads, modelbench::kSide);
}
// Six threads besides: the cores of a host of eight that leaves two to
// other work.
void SurfaceThreadCounts(benchmark::internal::Benchmark* b) {
  modelbench::ThreadCounts(b);
  b->Arg(6);
}
// The water builds up from one sub-step to the next, and with it the work
// of a sub-step: every thread count steps the same sub-steps from the start.
constexpr int kTimedSubSteps = 8;
BENCHMARK(BM_ExplicitFlowPaths)->Apply(SurfaceThreadCounts)->Iterations(kTimedSubSteps);
BENCHMARK(BM_ImplicitHeads)->Apply(SurfaceThreadCounts)->Iterations(kTimedSubSteps);
BENCHMARK(BM_ImplicitHeadsLargeGrid)->Apply(SurfaceThreadCounts)->Iterations(kTimedSubSteps);
BENCHMARK(BM_ImplicitHeadsBesideBusyThreads)->Apply(SurfaceThreadCounts)->Iterations(kTimedSubSteps);

void BM_Triad(benchmark::State& state) { modelbench::Triad(state); }
BENCHMARK(BM_Triad)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
