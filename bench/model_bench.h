#pragma once
// What the benchmarks of the process models' steps share: a square domain
// of about 1e5 cells, the thread counts, cells per second as the rate, and a
// main that runs everything in a fresh temporary working directory (the
// models read their control file from it and may write their outputs there).

#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace modelbench {

// 300 x 300 cells: the grids of one model (tens of them) exceed every cache.
constexpr int kSide = 300;

// The benchmark's argument is the thread count.
inline void UseThreads(const benchmark::State& state) { omp_set_num_threads(static_cast<int>(state.range(0))); }

// Cells stepped per second of wall-clock time.
inline void CountCells(benchmark::State& state, double cells) {
  state.counters["cells_per_s"] =
      benchmark::Counter(cells * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

inline void ThreadCounts(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 2, 4, 8}) b->Arg(threads);
  b->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Memory bandwidth: the triad a = b + s c over arrays far larger than the
// caches, as bytes moved per second. A cell loop that only streams its
// grids cannot speed up with threads more than this does; a step benchmark
// registers it too, so that both are measured in one run.
inline void Triad(benchmark::State& state) {
  constexpr std::size_t kLength = std::size_t{1} << 24;  // 128 MiB per array
  UseThreads(state);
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

inline int RunInScratchDirectory(int argc, char** argv) {
  char pattern[] = "/tmp/tarvel-bench.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr || chdir(dir) != 0) {
    std::perror("tarvel benchmark: no temporary directory");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(dir, ignored);
  return 0;
}

}  // namespace modelbench
