// The memory-bandwidth reference of the step benchmarks: the triad
// a = b + s c over arrays far larger than the caches, on 1, 2, 4 and 8
// threads, as bytes moved per second. A cell loop that only streams its
// grids cannot speed up with threads more than this does.
#include <benchmark/benchmark.h>
#include <omp.h>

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

}  // namespace

int main(int argc, char** argv) { return modelbench::RunInScratchDirectory(argc, argv); }
