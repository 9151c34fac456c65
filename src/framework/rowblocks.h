#pragma once
// Grids are written a block of rows at a time, so that the process that
// writes a file never holds a second copy of a whole grid: its buffers hold
// one block, and a netCDF variable is stored in chunks of one block.

#include <algorithm>
#include <cstdint>

// Cells of one block: 4 MiB of doubles.
inline constexpr std::int64_t kWriteBlockCells = std::int64_t{1} << 19;

// Rows per block of a grid of nrows x ncols: as many as fit in blockCells,
// at least one, at most nrows (0 for a grid without rows).
inline int RowsPerBlock(int nrows, int ncols, std::int64_t blockCells = kWriteBlockCells) {
  if (nrows < 1) return 0;
  const std::int64_t rows = blockCells / std::max(ncols, 1);
  return static_cast<int>(std::clamp<std::int64_t>(rows, 1, nrows));
}
