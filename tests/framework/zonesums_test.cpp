// Sums per key over a parallel row loop: the totals are the same bytes
// whatever the threads and the schedule, and however the cells were cut into
// parts (as processes that split rows hold them).

#include "framework/zonesums.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kRows = 40, kColumns = 29, kKeys = 7;

// Keys change along a row and come back; the values span many magnitudes, so
// that a different order of plain additions would change the last bits.
int KeyOf(int r, int c) { return (r / 5 + c / 4 + (c % 3 == 0 ? 2 : 0)) % kKeys; }
double ValueOf(int r, int c) { return (c % 2 == 0 ? 1.0 : -1.0) * (1e-3 * r + 1.0 / c) * (c % 5 == 0 ? 1e12 : 1.0); }

// Two fields per key: the values and the cells, of the cells numbered
// first..last (row-major), as a process holding them sums them.
std::vector<ExactSum> PartTotals(ZoneSums& sums, int first, int last, int threads, omp_sched_t schedule) {
  const int saved = omp_get_max_threads();
  omp_sched_t savedSchedule;
  int savedChunk = 0;
  omp_get_schedule(&savedSchedule, &savedChunk);
  omp_set_num_threads(threads);
  omp_set_schedule(schedule, 1);
  sums.Prepare(kKeys, 2);
#pragma omp parallel for schedule(runtime)
  for (int r = first / kColumns; r <= last / kColumns; ++r) {
    ZoneSums::Cursor row = sums.ThreadCursor();
    for (int c = 0; c < kColumns; ++c) {
      const int cell = r * kColumns + c;
      if (cell < first || cell > last) continue;
      ExactSum* fields = row.Fields(KeyOf(r, c));
      fields[0] += ValueOf(r, c);
      fields[1] += 1.0;
    }
  }
  omp_set_num_threads(saved);
  omp_set_schedule(savedSchedule, savedChunk);
  return sums.Totals();
}

std::vector<double> Values(const std::vector<ExactSum>& totals) {
  std::vector<double> values;
  for (const ExactSum& sum : totals) values.push_back(sum.Value());
  return values;
}

TEST(ZoneSums, TotalsDoNotDependOnThreadsScheduleOrParts) {
  std::vector<ExactSum> serial(2 * kKeys);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      serial[2 * KeyOf(r, c)] += ValueOf(r, c);
      serial[2 * KeyOf(r, c) + 1] += 1.0;
    }
  const std::vector<double> expected = Values(serial);
  const int cells = kRows * kColumns;
  ZoneSums sums;  // reused: nothing of an earlier loop is left
  for (const int threads : {1, 3, 4})
    for (const omp_sched_t schedule : {omp_sched_dynamic, omp_sched_static, omp_sched_guided})
      // Whole, and cut inside rows into two and three parts.
      for (const std::vector<int>& cuts : {std::vector<int>{}, {cells / 2 + 3}, {100, 701}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, schedule " << static_cast<int>(schedule) << ", "
                                        << cuts.size() + 1 << " parts");
        std::vector<ExactSum> totals(2 * kKeys);
        int first = 0;
        for (std::size_t p = 0; p <= cuts.size(); ++p) {
          const int last = p < cuts.size() ? cuts[p] - 1 : cells - 1;
          const std::vector<ExactSum> part = PartTotals(sums, first, last, threads, schedule);
          for (std::size_t i = 0; i < totals.size(); ++i) totals[i] += part[i];
          first = last + 1;
        }
        const std::vector<double> values = Values(totals);
        EXPECT_EQ(std::memcmp(values.data(), expected.data(), values.size() * sizeof(double)), 0);
      }
}

}  // namespace
