// Per-row sums of a parallel row loop: every row's keys in the order of
// their first cell, the rows added in row order, so that the totals are the
// same bytes whatever the threads and however they take the rows.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <vector>

#include "surface/zonerowsums.h"

namespace {

constexpr int kFirst = 3, kLast = 40, kColumns = 29, kKeys = 7;

// Keys change along a row and come back; the values span many magnitudes, so
// that any other order of the additions would change the last bits.
int KeyOf(int r, int c) { return (r / 5 + c / 4 + (c % 3 == 0 ? 2 : 0)) % kKeys; }
double ValueOf(int r, int c) { return (c % 2 == 0 ? 1.0 : -1.0) * (1e-3 * r + 1.0 / c) * (c % 5 == 0 ? 1e12 : 1.0); }

// Two fields per key: the values and the number of cells.
std::vector<double> ThreadedTotals(int threads, omp_sched_t schedule) {
  const int saved = omp_get_max_threads();
  omp_sched_t savedSchedule;
  int savedChunk = 0;
  omp_get_schedule(&savedSchedule, &savedChunk);
  omp_set_num_threads(threads);
  omp_set_schedule(schedule, 1);
  ZoneRowSums sums;
  std::vector<double> totals(2 * kKeys, 0.0);
  // Twice, the second time over fewer rows: nothing of the first loop is left.
  for (const int last : {kLast + 10, kLast}) {
    totals.assign(2 * kKeys, 0.0);
    sums.Prepare(kFirst, last, kKeys, 2);
#pragma omp parallel for schedule(runtime)
    for (int r = kFirst; r <= last; ++r) {
      ZoneRowSums::RowCursor row = sums.StartRow(r);
      for (int c = 1; c <= kColumns; ++c) {
        double* fields = row.Fields(KeyOf(r, c));
        fields[0] += ValueOf(r, c);
        fields[1] += 1.0;
      }
    }
    sums.AddRows([&](int key, const double* fields) {
      totals[2 * key] += fields[0];
      totals[2 * key + 1] += fields[1];
    });
  }
  omp_set_num_threads(saved);
  omp_set_schedule(savedSchedule, savedChunk);
  return totals;
}

TEST(ZoneRowSums, RowsAreAddedInRowOrderWhateverTheThreads) {
  // Each row summed on its own in column order, then the rows in order.
  std::vector<double> expected(2 * kKeys, 0.0);
  for (int r = kFirst; r <= kLast; ++r) {
    std::vector<double> row(2 * kKeys, 0.0);
    for (int c = 1; c <= kColumns; ++c) {
      row[2 * KeyOf(r, c)] += ValueOf(r, c);
      row[2 * KeyOf(r, c) + 1] += 1.0;
    }
    // A key the row has no cell of adds nothing, not even +0 to -0.
    for (int key = 0; key < kKeys; ++key)
      if (row[2 * key + 1] > 0.0) {
        expected[2 * key] += row[2 * key];
        expected[2 * key + 1] += row[2 * key + 1];
      }
  }
  for (const int threads : {1, 3, 4})
    for (const omp_sched_t schedule : {omp_sched_dynamic, omp_sched_static, omp_sched_guided}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, schedule " << static_cast<int>(schedule));
      const std::vector<double> totals = ThreadedTotals(threads, schedule);
      EXPECT_EQ(std::memcmp(totals.data(), expected.data(), totals.size() * sizeof(double)), 0);
    }
}

}  // namespace
