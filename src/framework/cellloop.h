#pragma once
// What every loop over the cells of a process needs: the rows a process
// holds of a grid, the test of a cell it computes, and the first error of a
// parallel loop. Process models take these from here and write no copies.

#include <atomic>
#include <utility>

// Own rows widened by one row on each side, inside 1..nrows.
inline std::pair<int, int> HaloRowRange(int firstOwnRow, int lastOwnRow, int nrows) {
  return {firstOwnRow > 1 ? firstOwnRow - 1 : firstOwnRow, lastOwnRow < nrows ? lastOwnRow + 1 : lastOwnRow};
}

// Rows of a grid that a component registers in the pool: all rows on process
// 0 and in one-process runs, so that every such grid can be gathered in place
// onto process 0 and scattered from it; the halo range elsewhere.
inline std::pair<int, int> HeldRowRange(int processNumber, int processCount, int firstOwnRow, int lastOwnRow,
                                        int nrows) {
  if (processNumber == 0 || processCount <= 1) return {1, nrows};
  return HaloRowRange(firstOwnRow, lastOwnRow, nrows);
}

// A cell of the basin (zone value above nodata) that this process computes;
// without a division ("MPIRegions" null) every basin cell is its own.
inline bool IsOwnBasinCell(double** zone, double nodata, double** regions, int processNumber, int r, int c) {
  return zone[r][c] > nodata && (regions == nullptr || static_cast<int>(regions[r][c]) == processNumber);
}

// Keeps the first code thrown by any thread of a cell loop; the loop ends
// its pass and the caller raises the code after it.
class FirstCode {
 public:
  void Record(int code) {
    int expected = 0;
    code_.compare_exchange_strong(expected, code);
  }
  bool Failed() const { return code_.load() != 0; }
  void Raise() const {
    if (const int code = code_.load()) throw code;
  }

 private:
  std::atomic<int> code_{0};
};
