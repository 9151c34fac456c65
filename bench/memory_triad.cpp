// The references of the step benchmarks, on 1, 2, 4 and 8 threads. Memory
// bandwidth: the triad a = b + s c over arrays far larger than the caches,
// as bytes moved per second; a cell loop that only streams its grids cannot
// speed up with threads more than this does. Compute: van Genuchten
// retention curves, which touch no memory; a cell loop bound by its
// arithmetic (the soil columns) cannot speed up more than this does on
// cores that share their clock or their host.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <memory>

#include "model_bench.h"

namespace {

constexpr std::size_t kLength = std::size_t{1} << 24;  // 128 MiB per array

void BM_Triad(benchmark::State& state) {
  modelbench::UseThreads(state);
  std::unique_ptr<double[]> a(new double[kLength]), b(new double[kLength]), c(new double[kLength]);
  double* const pa = a.get();
  const double* const pb = b.get();
  const double* const pc = c.get();
  // First touch by the threads that use the pages.
#pragma omp parallel for schedule(static)
  for (std::size_t i = 0; i < kLength; ++i) {
    a[i] = 0.0;
    b[i] = 1.0;
    c[i] = 2.0;
  }
  const double s = 3.0;
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    for (std::size_t i = 0; i < kLength; ++i) pa[i] = pb[i] + s * pc[i];
    benchmark::ClobberMemory();
  }
  state.counters["bytes_per_s"] = benchmark::Counter(3.0 * sizeof(double) * kLength * state.iterations(),
                                                     benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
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
