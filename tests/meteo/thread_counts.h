#pragma once
// Runs a computation with 1 and with 4 threads under a dynamic schedule of
// chunk 1 and returns both results; the caller's settings come back after.

#include <omp.h>

#include <array>

template <class Run>
auto WithOneAndFourThreads(Run run) -> std::array<decltype(run()), 2> {
  const int threads = omp_get_max_threads();
  omp_sched_t kind;
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  std::array<decltype(run()), 2> results;
  const int counts[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    omp_set_num_threads(counts[k]);
    omp_set_schedule(omp_sched_dynamic, 1);
    results[static_cast<std::size_t>(k)] = run();
  }
  omp_set_num_threads(threads);
  omp_set_schedule(kind, chunk);
  return results;
}
