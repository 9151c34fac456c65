/*
 * Gives every row its own sums and every thread its own stretch of one slot table, so concurrent
 * rows never write the same element.
 */
#include "surface/zonerowsums.h"

#include <omp.h>

#include <algorithm>

void ZoneRowSums::Prepare(int first, int last, int keys, int fields) {
  first_ = first;
  keys_ = std::max(keys, 0);
  fields_ = static_cast<std::size_t>(std::max(fields, 0));
  rows_.resize(static_cast<std::size_t>(std::max(last - first + 1, 0)));
  // Rows of an earlier, longer loop hold nothing now.
  for (Row& row : rows_) {
    row.keys.clear();
    row.values.clear();
  }
  const std::size_t slots = static_cast<std::size_t>(omp_get_max_threads()) * static_cast<std::size_t>(keys_);
  // Old entries need no reset: each cursor's destructor puts its keys back to -1, so a new key
  // count can re-divide the table.
  if (slots_.size() < slots) slots_.resize(slots, -1);
}

ZoneRowSums::RowCursor ZoneRowSums::StartRow(int r) {
  // With 100 keys, thread 2 starts at slot 200.
  int* slots = slots_.data() + static_cast<std::size_t>(omp_get_thread_num()) * static_cast<std::size_t>(keys_);
  return RowCursor(rows_[static_cast<std::size_t>(r - first_)], slots, static_cast<int>(fields_));
}
