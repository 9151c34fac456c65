#pragma once
// What every loop over the cells of a process needs: the rows a process
// holds of a grid, the test of a cell it computes, and the first error of a
// parallel loop. Process models take these from here and write no copies.

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Room for per-cell values that a parallel cell loop fills. It is not
// cleared when made: the loop's threads then touch its pages first, which
// spreads the page faults of a large grid over the threads instead of one
// thread clearing it all while the others wait.
template <class T>
class CellBuffer {
  static_assert(std::is_trivially_default_constructible_v<T>, "the buffer is not cleared");

 public:
  // Grows to n entries, of unspecified value; keeps its room otherwise.
  void Reserve(std::size_t n) {
    if (n <= size_) return;
    data_ = std::make_unique_for_overwrite<T[]>(n);
    size_ = n;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// Own rows widened by one row on each side, inside 1..nrows.
inline std::pair<int, int> HaloRowRange(int firstOwnRow, int lastOwnRow, int nrows) {
  return {firstOwnRow > 1 ? firstOwnRow - 1 : firstOwnRow, lastOwnRow < nrows ? lastOwnRow + 1 : lastOwnRow};
}

// Rows of a grid that a process model registers in the pool: its own rows
// and one halo row on each side, on process 0 as on every other, so that no
// process holds the whole basin; all rows in one-process runs.
inline std::pair<int, int> HeldRowRange(int processCount, int firstOwnRow, int lastOwnRow, int nrows) {
  if (processCount <= 1) return {1, nrows};
  return HaloRowRange(firstOwnRow, lastOwnRow, nrows);
}

// Rows of a grid that process 0 needs whole (read whole from its file, or
// looked up there across the division): all rows on process 0, the held
// rows elsewhere.
inline std::pair<int, int> WholeOnRootRowRange(int processNumber, int processCount, int firstOwnRow,
                                               int lastOwnRow, int nrows) {
  if (processNumber == 0) return {1, nrows};
  return HeldRowRange(processCount, firstOwnRow, lastOwnRow, nrows);
}

// A cell of the basin (zone value above nodata) that this process computes;
// without a division ("MPIRegions" null) every basin cell is its own.
inline bool IsOwnBasinCell(double** zone, double nodata, double** regions, int processNumber, int r, int c) {
  return zone[r][c] > nodata && (regions == nullptr || static_cast<int>(regions[r][c]) == processNumber);
}

// The start values of a grid a component makes: inside in the basin cells
// (zone above nodata), outside elsewhere; without a zone grid all outside.
inline void FillInsideBasin(double** grid, double** zone, double nodata, int firstRow, int lastRow, int ncols,
                            double inside, double outside) {
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) grid[r][c] = zone != nullptr && zone[r][c] > nodata ? inside : outside;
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

// The master cell of each hydrologic response unit among this process's
// cells: a basin cell whose "MasterHydrologicResponseUnits" value is not
// nodata, its unit number from "HydrologicResponseUnits".
class ResponseUnitMasters {
 public:
  void Find(double** zone, double nodata, double** regions, int processNumber, double** units, double** masters,
            int firstRow, int lastRow, int ncols) {
    cells_.clear();
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!IsOwnBasinCell(zone, nodata, regions, processNumber, r, c) || masters[r][c] == nodata) continue;
        const double unit = units[r][c];
        if (!(unit >= 1.0 && unit < 2147483647.0)) continue;
        const auto u = static_cast<std::size_t>(unit);
        if (u >= cells_.size()) cells_.resize(u + 1, {0, 0});
        cells_[u] = {r, c};
      }
  }
  // The master cell of a member cell of a known unit; null for a master cell
  // and for a unit without a master here.
  const std::pair<int, int>* MasterOf(double** units, double** masters, double nodata, int r, int c) const {
    if (masters[r][c] != nodata) return nullptr;
    const double unit = units[r][c];
    if (!(unit >= 1.0 && unit < static_cast<double>(cells_.size()))) return nullptr;
    const std::pair<int, int>& cell = cells_[static_cast<std::size_t>(unit)];
    return cell.first != 0 ? &cell : nullptr;
  }

 private:
  std::vector<std::pair<int, int>> cells_;  // by unit number; {0, 0}: none
};
