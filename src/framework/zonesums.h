#pragma once
// Sums per key (a subbasin, a flow-time zone of a subbasin) over the cells of
// a row loop that any thread may take. Each thread adds its cells into its
// own exact sums, which are added up after the loop: the totals do not
// depend on the threads, nor (after exchange::ReduceExactSums) on how the
// rows and cells were divided among processes. The loop needs no lock.

#include <cstddef>
#include <vector>

#include "framework/exactsum.h"

class ZoneSums {
  struct alignas(64) Part {
    std::vector<int> slots;  // the entry of each key, -1 for none
    std::vector<int> keys;   // in the order of their first cell
    std::vector<ExactSum> values;
  };

 public:
  // Keys 0..keys - 1, fields sums per key; called before the loop.
  // Allocates only when the keys, fields or threads grow.
  void Prepare(int keys, int fields);

  // The thread's sums, taken inside the loop (once per row, say).
  class Cursor {
   public:
    Cursor(Part& part, std::size_t fields) : part_(part), fields_(fields) {}
    // The fields of the key; valid until the next call.
    ExactSum* Fields(int key) {
      int& slot = part_.slots[static_cast<std::size_t>(key)];
      if (slot < 0) {
        slot = static_cast<int>(part_.keys.size());
        part_.keys.push_back(key);
        part_.values.resize(part_.values.size() + fields_);
      }
      return part_.values.data() + static_cast<std::size_t>(slot) * fields_;
    }

   private:
    Part& part_;
    std::size_t fields_;
  };
  Cursor ThreadCursor();

  // After the loop: adds every thread's sums to totals (keys x fields,
  // key-major).
  void AddTo(std::vector<ExactSum>& totals) const;
  // The totals alone, sized keys x fields.
  std::vector<ExactSum> Totals() const;

 private:
  std::size_t keys_ = 0, fields_ = 0;
  std::vector<Part> parts_;  // per thread
};
