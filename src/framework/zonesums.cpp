/*
 * Gathers exact sums per key in one part per thread and adds the parts up afterwards. Prepare
 * sizes and empties the parts, cursors fill them inside the loop, and AddTo or Totals reads them
 * once the loop is over.
 */
#include "framework/zonesums.h"

#include <omp.h>

#include <algorithm>

void ZoneSums::Prepare(int keys, int fields) {
  keys_ = static_cast<std::size_t>(std::max(keys, 0));
  fields_ = static_cast<std::size_t>(std::max(fields, 0));
  parts_.resize(std::max<std::size_t>(parts_.size(), static_cast<std::size_t>(omp_get_max_threads())));
  for (Part& part : parts_) {
    // Cleared through the keys taken, so that few keys cost little.
    for (const int key : part.keys)
      if (static_cast<std::size_t>(key) < part.slots.size()) part.slots[static_cast<std::size_t>(key)] = -1;
    // Only new entries get -1 here; the kept ones were reset above, which needs the key list
    // before it is cleared.
    part.slots.resize(keys_, -1);
    part.keys.clear();
    part.values.clear();
  }
}

ZoneSums::Cursor ZoneSums::ThreadCursor() {
  return Cursor(parts_[static_cast<std::size_t>(omp_get_thread_num())], fields_);
}

void ZoneSums::AddTo(std::vector<ExactSum>& totals) const {
  totals.resize(std::max(totals.size(), keys_ * fields_));
  for (const Part& part : parts_)
    for (std::size_t i = 0; i < part.keys.size(); ++i) {
      // Entry i belongs to keys[i]: with 3 fields, key 2 goes to totals 6 to 8.
      ExactSum* to = totals.data() + static_cast<std::size_t>(part.keys[i]) * fields_;
      const ExactSum* from = part.values.data() + i * fields_;
      for (std::size_t f = 0; f < fields_; ++f) to[f].Add(from[f]);
    }
}

std::vector<ExactSum> ZoneSums::Totals() const {
  std::vector<ExactSum> totals(keys_ * fields_);
  AddTo(totals);
  return totals;
}
