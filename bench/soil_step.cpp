// One hourly step of the unsaturated zone (Richards equation with fixed
// sub-steps, 20 loam layers of 0.1 m) over a 300 x 300 domain, through the
// model's public step (begin, sub-step, end) on 1, 2, 4 and 8 threads,
// without and with the heat conduction (implicit, with freezing). Rain falls
// on every other cell and every cell transpires: wet and drying columns
// iterate differently, as in a basin.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/tracerdesc.h"
#include "model_bench.h"
#include "worker_fixture.h"

namespace {

using modelbench::kSide;
using unsattest::kNodata;
using unsattest::UnsatProbe;

constexpr int kLayers = 20;

// Implicit heat conduction with freezing (method 11): lower boundary 12 deg C
// less 0.007 per m of elevation, the soils' thermal values from these
// defaults; no file output.
constexpr const char* kHeatTransfer =
    "[heat_transfer]\n1   switch\n11   method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n"
    "1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemperature.txt\ntemper.sta 0\ntemper.stk\n0\n"
    "thaw.asc\n0\nse.stk\n0\n\n";

unsattest::UnsatSection SoilSection(bool heat) {
  unsattest::UnsatSection section = unsattest::Section(2);
  if (heat) section.tail = kHeatTransfer;
  return section;
}

SoilRecord Loam() {
  SoilRecord soil = unsattest::UniformSoil(unsattest::kLoam, kLayers, 0.1);
  for (auto* values : {&soil.DryDensity, &soil.DryHeatCapacity, &soil.DryThermalConduct})
    values->assign(static_cast<std::size_t>(soil.layers) + 1, -1.0);
  return soil;
}

struct SoilStepRun : unsattest::WorkerRun {
  explicit SoilStepRun(bool heat)
      : WorkerRun(SoilSection(heat), Loam(), kSide, kSide) {
    const auto inside = [this](double value) {
      return [this, value](int r, int c) { return domain.Inside(r, c) ? value : kNodata; };
    };
    Add("precipitation", [this](int r, int c) { return domain.Inside(r, c) ? ((r + c) % 2) * 2.0 : kNodata; });
    Add("pot_transpiration1", inside(0.2));
    Add("potential_evaporation", inside(0.05));
    Add("temperature", inside(12.0));
    // A land-use calendar without n-factors: the heat settings' factors hold.
    domain.landuseTable[1].SetJulDays(std::vector<int>{1, 366});
  }
};

void BM_SoilStep(benchmark::State& state) {
  modelbench::UseThreads(state);
  SoilStepRun run(state.range(1) != 0);
  run.Build();
  // The tracer set-up (no tracers) makes the subbasins' flow-time zones.
  std::vector<TracerDescriptor> noTracers(1);
  if (run.error == 0) run.error = run.InitTracers(noTracers);
  if (run.error != 0) {
    state.SkipWithError(("soil not built: " + run.Console()).c_str());
    return;
  }
  UnsatProbe& model = *run.model;
  std::int64_t hour = 0;
  try {
    for (auto _ : state) {
      hour = hour % 24 + 1;
      model.UnsatStepBegin(0, hour, 1, 6, 2001, 0);
      model.UnsatSubStep(0, hour, 1, 6, 2001, 1);
      model.UnsatStepEnd(0, hour, 1, 6, 2001, 0);
    }
  } catch (int code) {
    state.SkipWithError(("soil step ended with code " + std::to_string(code) + ": " + run.Console()).c_str());
    return;
  }
  modelbench::CountCells(state, (kSide - 2) * (kSide - 2));
}
// The columns wet up and dry out from step to step, and their iterations
// with them: every thread count steps the same hours from the start.
constexpr int kTimedSteps = 4;
BENCHMARK(BM_SoilStep)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "heat"})
    ->Iterations(kTimedSteps)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
