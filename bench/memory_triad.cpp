// The references of the step benchmarks, on 1, 2, 4 and 8 threads. Memory
// bandwidth: the triad (see model_bench.h). Compute: van Genuchten
// retention curves, which touch no memory; a cell loop bound by its
// arithmetic (the soil columns) cannot speed up more than this does on
// cores that share their clock or their host.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "model_bench.h"

namespace {

void BM_Triad(benchmark::State& state) { modelbench::Triad(state); }
BENCHMARK(BM_Triad)->Apply(modelbench::ThreadCounts);

constexpr int kCurveEvaluations = 1 << 22;

void BM_RetentionCurves(benchmark::State& state) {
  modelbench::UseThreads(state);
  const double alpha = 3.6, n = 1.56, m = 1.0 - 1.0 / n;
  double total = 0.0;
  for (auto _ : state) {
    double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
    for (int i = 0; i < kCurveEvaluations; ++i) {
      const double suction = 0.01 * static_cast<double>(i % 4096 + 1);
      sum += std::pow(1.0 + std::pow(alpha * suction, n), -m);
    }
    total += sum;
  }
  benchmark::DoNotOptimize(total);
  state.counters["curves_per_s"] =
      benchmark::Counter(static_cast<double>(kCurveEvaluations) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RetentionCurves)->Apply(modelbench::ThreadCounts);

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
