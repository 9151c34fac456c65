// One hourly step of the radiation correction over a 300 x 300 basin, through
// the model's public step on 1, 2, 4 and 8 threads: the correction of the
// radiation alone, and with the shadows and the temperature correction.
#include <benchmark/benchmark.h>

#include "model_bench.h"
#include "radiation_run.h"

namespace {

using modelbench::kSide;

constexpr const char* kWithoutShadowOrTemperature = "3";
constexpr const char* kShadowAndTemperature = "2";

// Slopes up to 40 degrees facing every way, on a hill rising to the east
// that throws shadows in the morning.
void Terrain(Corrected& c) {
  for (int r = 1; r <= kSide; ++r)
    for (int column = 1; column <= kSide; ++column) {
      c.SetSlope({r, column}, (r * 7 + column * 3) % 41, (r * 13 + column * 29) % 360);
      c.Set("[elevation_model]", {r, column}, 400.0 + 3.0 * column);
    }
}

// A morning step on 21 June; the outcome of a failed build is a skipped benchmark.
void Step(benchmark::State& state, const char* method) {
  modelbench::UseThreads(state);
  SectionValues values;
  values.method = method;
  meteokit::PoolOptions options;
  options.rows = kSide;
  options.columns = kSide;
  Corrected corrected(values, NoonGeometry, Terrain, options);
  if (corrected.code != 0) {
    state.SkipWithError(("radiation correction not built: " + corrected.console.Text()).c_str());
    return;
  }
  for (auto _ : state) corrected.Step(9);
  modelbench::CountCells(state, kSide * kSide);
}

void BM_RadiationOnly(benchmark::State& state) { Step(state, kWithoutShadowOrTemperature); }
void BM_RadiationShadowAndTemperature(benchmark::State& state) { Step(state, kShadowAndTemperature); }
BENCHMARK(BM_RadiationOnly)->Apply(modelbench::ThreadCounts);
BENCHMARK(BM_RadiationShadowAndTemperature)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
