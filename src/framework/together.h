#pragma once
// The walk over the cells each process writes when all processes write one
// grid or stack file together (binary stacks, text stacks and grids). Where
// they lie is found collectively, by every process of the run; the walk that
// then visits them is each process's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/exchange.h"
#include "framework/modelobj.h"
#include "framework/strips.h"

template <typename Rows, typename Visit>
modelobject::CellsWrittenTogether modelobject::WalkCellsWrittenTogether(Rows rows, Visit visit) {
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
  CellsWrittenTogether cells;
  for (int r = std::max(firstRow, 1); r <= lastRow; ++r) {
    if (rows[r] == nullptr) {
      if (!writing) continue;
      if (cells.firstCell < 0) cells.firstCell = static_cast<std::int64_t>(r - 1) * ncols_;
      for (int c = 1; c <= ncols_; ++c) visit(r, c, false);
      cells.endCell = static_cast<std::int64_t>(r) * ncols_;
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
      if (cells.firstCell < 0) cells.firstCell = static_cast<std::int64_t>(r - 1) * ncols_ + (c - 1);
      visit(r, c, inside);
      cells.endCell = static_cast<std::int64_t>(r - 1) * ncols_ + c;
    }
  }
  return cells;
}

template <typename Rows>
modelobject::CellsWrittenTogether modelobject::PlanCellsWrittenTogether(Rows rows) {
  CellsWrittenTogether cells = WalkCellsWrittenTogether(rows, [](int, int, bool) {});
  // A run that ends with its last own row leaves the outside cells up to the
  // next process's first cell, which can lie in rows this process does not
  // hold: they are nodata, so it writes them without their rows.
  const int processes = exchange::Size();
  std::vector<std::int64_t> firsts(static_cast<std::size_t>(processes), 0);
  firsts[static_cast<std::size_t>(exchange::Rank())] = cells.firstCell + 1;
  exchange::ReduceToAll(firsts.data(), processes, exchange::Reduction::kSum);
  cells.next = static_cast<std::int64_t>(nrows_) * ncols_;
  for (const std::int64_t first : firsts)
    if (first - 1 > cells.firstCell && first - 1 < cells.next) cells.next = first - 1;
  return cells;
}

template <typename Rows, typename Visit>
void modelobject::VisitCellsWrittenTogether(Rows rows, const CellsWrittenTogether& cells, Visit visit) {
  if (cells.firstCell < 0) return;
  WalkCellsWrittenTogether(rows, visit);
  for (std::int64_t cell = cells.endCell; cell < cells.next; ++cell)
    visit(static_cast<int>(cell / ncols_) + 1, static_cast<int>(cell % ncols_) + 1, false);
}

// Text or bytes on their way to a together write's sink, handed on in blocks
// of about exchange::kPieceBlockBytes so that no process holds its whole part.
class TogetherPieces {
 public:
  TogetherPieces(std::string& bytes, const exchange::PieceSink& put) : bytes_(bytes), put_(put) {
    bytes_.clear();
    // A block and the cell that fills it, without doubling the room.
    bytes_.reserve(exchange::kPieceBlockBytes + kCellRoom);
  }
  std::string& Bytes() { return bytes_; }
  // After each cell: hands a full block on.
  void Cut() {
    if (bytes_.size() < exchange::kPieceBlockBytes) return;
    put_(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  void Finish() {
    put_(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  static constexpr std::size_t kCellRoom = std::size_t{1} << 16;
  std::string& bytes_;
  const exchange::PieceSink& put_;
};
