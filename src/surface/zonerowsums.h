#pragma once
// Sums per key (a subbasin, a flow-time zone of a subbasin) over the cells of
// a row loop that any thread may take: each row sums its own cells in column
// order, and the rows are then added in row order. The totals do not depend
// on the threads, and the loop needs no lock.

#include <cstddef>
#include <vector>

class ZoneRowSums {
  struct Row {
    std::vector<int> keys;  // in the order of their first cell
    std::vector<double> values;
  };

 public:
  // Rows first..last, keys 0..keys - 1, fields doubles per key; called
  // before the loop. Allocates only when one of them or the threads grow.
  void Prepare(int first, int last, int keys, int fields);

  // The sums of one row, held by the thread that works it.
  class RowCursor {
   public:
    RowCursor(Row& row, int* slots, int fields) : row_(row), slots_(slots), fields_(fields) {
      row_.keys.clear();
      row_.values.clear();
    }
    ~RowCursor() {
      for (const int key : row_.keys) slots_[key] = -1;
    }
    RowCursor(const RowCursor&) = delete;
    RowCursor& operator=(const RowCursor&) = delete;
    // The fields of the key, 0 at its first cell in the row; valid until
    // the next call.
    double* Fields(int key) {
      int& slot = slots_[key];
      if (slot < 0) {
        slot = static_cast<int>(row_.keys.size());
        row_.keys.push_back(key);
        row_.values.resize(row_.values.size() + static_cast<std::size_t>(fields_), 0.0);
      }
      return row_.values.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(fields_);
    }

   private:
    Row& row_;
    int* slots_;  // the thread's entry of each key in the row, -1 for none
    int fields_;
  };
  // Inside the loop, one per row and thread.
  RowCursor StartRow(int r);

  // After the loop: add(key, fields) for every key of every row, the rows
  // in order.
  template <typename Add>
  void AddRows(Add add) const {
    for (const Row& row : rows_)
      for (std::size_t i = 0; i < row.keys.size(); ++i) add(row.keys[i], row.values.data() + i * fields_);
  }

 private:
  int first_ = 0, keys_ = 0;
  std::size_t fields_ = 0;
  std::vector<Row> rows_;
  std::vector<int> slots_;  // per thread and key
};
