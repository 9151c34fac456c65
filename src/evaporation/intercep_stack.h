#pragma once
// `GridStack`: the newest grids of one quantity over the process's held
// rows, for per-cell means over a sliding window (the interception model's
// temperature history).

#include <deque>

#include "framework/modelobj.h"

class GridStack : public memory_handling {
 public:
  // An empty stack; held grids have rows firstRow..lastRow and columns
  // 1..columns. rows is the domain's row count (the row array's size).
  GridStack(DiagnosticsLog& log, int maximumSize, int firstRow, int lastRow, int rows, int columns);
  ~GridStack() override;
  GridStack(const GridStack&) = delete;
  GridStack& operator=(const GridStack&) = delete;

  // Takes ownership of a grid of the stack's extent (from matrix()); drops
  // the oldest when more than the maximum are held. Returns 1.
  int Push(double** grid);
  // Mean of the cell over the held grids; NaN when none is held.
  double CellMean(int row, int column) const;
  int Count() const { return static_cast<int>(grids_.size()); }
  // The held grid i, 0 the oldest.
  double** Grid(int i) const { return grids_[static_cast<std::size_t>(i)]; }
  int MaximumSize() const { return maximumSize_; }
  // A grid of the stack's extent, for Push.
  double** NewGrid() { return matrix(firstRow_, lastRow_, 1, columns_, rows_); }

  // The number of steps of stepMinutes in a day, at least 1: a step of more
  // than a day keeps the newest grid.
  static int DaySize(double stepMinutes);

 private:
  std::deque<double**> grids_;  // oldest first
  int maximumSize_;
  int firstRow_, lastRow_, rows_, columns_;
};
