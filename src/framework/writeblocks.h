#pragma once
// The values of a grid, or of one level of a stack, on their way to a file a
// block of rows at a time, so that the process writing it never holds a
// second copy of the whole grid (framework/rowblocks.h sizes the blocks).
#include <exception>
#include <vector>

#include "framework/exchange.h"
#include "framework/modelobj.h"
#include "framework/strips.h"

// Rows firstRow..lastRow of a block; rows[r] is row r as the file holds it,
// null where the grid has no row (the file holds nodata there).
struct WriteBlock {
  int firstRow = 1;
  int lastRow = 0;
  double* const* rows = nullptr;
};

// A gathered write is collective: every process makes the same blocks in
// the same order, the others handing their own cells to process 0, which
// puts them beside its own; the cells of nobody are nodata. The values are
// those of the file: nodata outside the basin and, where asked, outside each
// row's column range.
class modelobject::WriteBlocks {
 public:
  WriteBlocks(modelobject& owner, double** grid, bool gathered, bool rangeMasking);
  WriteBlocks(modelobject& owner, double*** stack, int level, bool gathered);
  WriteBlocks(const WriteBlocks&) = delete;
  WriteBlocks& operator=(const WriteBlocks&) = delete;

  int BlockRows() const { return blockRows_; }
  // Process 0: the next block; other processes of a gathered write hand
  // over their cells of it. False after the last block.
  bool Next(WriteBlock& block);
  // Process 0 runs write, which takes the blocks; on a gathered write the
  // other processes hand theirs over meanwhile, the blocks that write left
  // (it failed) still move, and a failure on process 0 then ends the call
  // on every process with its code.
  template <typename Write>
  void Run(Write write);

 private:
  bool Held(int r) const { return isStack_ ? stack_[r] != nullptr : grid_ != nullptr && grid_[r] != nullptr; }
  double At(int r, int c) const { return isStack_ ? stack_[r][c][level_] : grid_[r][c]; }
  void FillOwnCells(int firstRow, int lastRow);
  void MaskOutsideFile(int firstRow, int lastRow);

  modelobject& owner_;
  ProcessDivision division_;
  double** grid_ = nullptr;
  double*** stack_ = nullptr;
  int level_ = 0;
  bool isStack_ = false;
  bool gathered_ = false;
  bool rangeMasking_ = false;
  int blockRows_ = 0;
  int nextRow_ = 1;
  std::vector<double> cells_;  // the block's rows, ncols + 1 values each
  std::vector<double*> rows_;  // by grid row; set for the current block
};

template <typename Write>
void modelobject::WriteBlocks::Run(Write write) {
  const bool root = division_.processNumber == 0 || !gathered_;
  std::int64_t code = 0;
  std::exception_ptr failure;
  if (root) {
    try {
      write();
    } catch (int thrown) {
      code = thrown;
      failure = std::current_exception();
    } catch (...) {
      code = 1;
      failure = std::current_exception();
    }
  }
  if (!gathered_) {
    if (failure) std::rethrow_exception(failure);
    return;
  }
  WriteBlock rest;
  while (Next(rest)) {
  }
  exchange::Broadcast(&code, 1);
  if (failure) std::rethrow_exception(failure);
  if (code != 0) throw static_cast<int>(code);
}
