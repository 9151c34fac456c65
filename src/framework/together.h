#pragma once
// The walk over the cells each process writes when all processes write one
// grid or stack file together (binary stacks, text stacks and grids). It is
// collective: every process of the run calls it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "framework/exchange.h"
#include "framework/modelobj.h"
#include "framework/strips.h"

template <typename Rows, typename Visit>
std::int64_t modelobject::VisitCellsWrittenTogether(Rows rows, Visit visit) {
  // The highest process writes the outside cells before its own, each process
  // those after its run, process 0 the trailing ones: with the division's
  // order (highest process first) every cell is written exactly once.
  double** regions = Division().regions;
  const int highest = processCount_ - 1;
  int firstRow = processNumber_ == highest ? 1 : firstOwnRow_;
  int lastRow = processNumber_ == 0 ? nrows_ : lastOwnRow_;
  if (regions == nullptr) {
    // Without a division process 0 writes every cell.
    firstRow = 1;
    lastRow = processNumber_ == 0 ? nrows_ : 0;
  }
  bool writing = processNumber_ == highest || regions == nullptr;
  // The cells a process writes besides its own lie outside the division,
  // outside the basin: nodata, as the other programs write them.
  double** zone = ZoneMask();
  std::int64_t firstCell = -1, endCell = -1;
  for (int r = std::max(firstRow, 1); r <= lastRow; ++r) {
    if (rows[r] == nullptr) {
      if (!writing) continue;
      if (firstCell < 0) firstCell = static_cast<std::int64_t>(r - 1) * ncols_;
      for (int c = 1; c <= ncols_; ++c) visit(r, c, false);
      endCell = static_cast<std::int64_t>(r) * ncols_;
      continue;
    }
    for (int c = 1; c <= ncols_; ++c) {
      bool inside = !OutsideBasin(zone, r, c);
      if (regions != nullptr) {
        const double region = regions[r] != nullptr ? regions[r][c] : nodata_;
        if (region == processNumber_) writing = true;
        else if (region != nodata_) writing = false;
        inside = region == processNumber_;
      }
      if (!writing) continue;
      if (firstCell < 0) firstCell = static_cast<std::int64_t>(r - 1) * ncols_ + (c - 1);
      visit(r, c, inside);
      endCell = static_cast<std::int64_t>(r - 1) * ncols_ + c;
    }
  }
  // A run that ends with its last own row leaves the outside cells up to the
  // next process's first cell, which can lie in rows this process does not
  // hold: they are nodata, so it writes them without their rows.
  const int processes = exchange::Size();
  std::vector<std::int64_t> firsts(static_cast<std::size_t>(processes), 0);
  firsts[static_cast<std::size_t>(exchange::Rank())] = firstCell + 1;
  exchange::ReduceToAll(firsts.data(), processes, exchange::Reduction::kSum);
  if (firstCell < 0) return firstCell;
  std::int64_t next = static_cast<std::int64_t>(nrows_) * ncols_;
  for (const std::int64_t first : firsts)
    if (first - 1 > firstCell && first - 1 < next) next = first - 1;
  for (std::int64_t cell = endCell; cell < next; ++cell)
    visit(static_cast<int>(cell / ncols_) + 1, static_cast<int>(cell % ncols_) + 1, false);
  return firstCell;
}
