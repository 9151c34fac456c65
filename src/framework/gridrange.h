#pragma once
// Range checks of the cells of a grid that a model reads: the first basin
// cell that a check refuses is found over all processes, so that every
// process stops with the same message whatever the division.

#include <cmath>
#include <cstdint>
#include <string>

#include "framework/cellloop.h"
#include "framework/exchange.h"

// The basin cells a process computes, in its own rows.
struct OwnBasinCells {
  double** zone;
  double nodata;
  double** regions;  // null without a division
  int processNumber;
  int firstOwnRow, lastOwnRow, ncols;

  bool Holds(int r, int c) const {
    return r >= firstOwnRow && r <= lastOwnRow && IsOwnBasinCell(zone, nodata, regions, processNumber, r, c);
  }
};

struct CellPosition {
  int row = 0, column = 0;
  explicit operator bool() const { return row != 0; }
  std::string Where() const { return "row " + std::to_string(row) + ", column " + std::to_string(column); }
};

// Collective: the first basin cell, in row-major order over all processes,
// that refused(r, c) marks; row 0 when there is none.
template <class Refused>
CellPosition FirstRefusedBasinCell(const OwnBasinCells& cells, Refused refused) {
  const std::int64_t width = cells.ncols + 1;
  std::int64_t first = INT64_MAX;
  for (int r = cells.firstOwnRow; r <= cells.lastOwnRow && first == INT64_MAX; ++r)
    for (int c = 1; c <= cells.ncols; ++c)
      if (cells.Holds(r, c) && refused(r, c)) {
        first = r * width + c;
        break;
      }
  exchange::ReduceToAll(&first, 1, exchange::Reduction::kMin);
  if (first == INT64_MAX) return {};
  return {static_cast<int>(first / width), static_cast<int>(first % width)};
}

// Collective: the value of one basin cell on every process, given by the
// processes that hold it in their own rows. For grids of finite values (the
// grid reader refuses others).
inline double BasinCellValue(const OwnBasinCells& cells, double** grid, CellPosition cell) {
  double value = cells.Holds(cell.row, cell.column) ? grid[cell.row][cell.column] : -HUGE_VAL;
  exchange::ReduceToAll(&value, 1, exchange::Reduction::kMax);
  return value;
}
