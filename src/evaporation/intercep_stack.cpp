/*
 * Queues the newest grids of one quantity, frees the oldest once there are more than the maximum,
 * and averages single cells over those held; pushed grids belong to the stack until freed.
 */
#include "evaporation/intercep_stack.h"

#include <algorithm>
#include <limits>

GridStack::GridStack(DiagnosticsLog& log, int maximumSize, int firstRow, int lastRow, int rows, int columns)
    : memory_handling(log),
      maximumSize_(maximumSize),
      firstRow_(firstRow),
      lastRow_(lastRow),
      rows_(rows),
      columns_(columns) {}

GridStack::~GridStack() {
  while (!grids_.empty()) {
    FreeMatrix(grids_.back(), firstRow_, lastRow_, 1, columns_);
    grids_.pop_back();
  }
}

int GridStack::Push(double** grid) {
  grids_.push_back(grid);
  if (static_cast<int>(grids_.size()) > maximumSize_) {
    FreeMatrix(grids_.front(), firstRow_, lastRow_, 1, columns_);
    grids_.pop_front();
  }
  return 1;
}

double GridStack::CellMean(int row, int column) const {
  if (grids_.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  for (double** grid : grids_) sum += grid[row][column];
  return sum / static_cast<double>(grids_.size());
}

int GridStack::DaySize(double stepMinutes) {
  // A step of 60 minutes gives 24; one of 2880 minutes gives 0 after truncation, raised to 1.
  return std::max(1, static_cast<int>(1440.0 / stepMinutes));
}
