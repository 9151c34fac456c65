/*
 * Checks how memory_handling builds and frees two- and three-dimensional double arrays and how it
 * reports failures. matrix spreads its rows over several contiguous chunks, while Alloc3DMatrix
 * gives each layer a single block; in both, pointer slots outside the requested index range stay
 * null. Failures throw an int code, which ConsoleAndCode and ThrownCode catch for comparison. The
 * free calls are given the same bounds as the building calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model_object_probe.h"

namespace {

TEST(HalvingCount, CountsHalvingsUntilAtMostOne) {
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  // For x > 1 the count is ceil(log2 x).
  const struct {
    double x;
    double halvings;
  } cases[] = {{0.5, 0}, {1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}, {2147480024.0, 31}};
  for (const auto& c : cases) EXPECT_EQ(memory.HalvingCount(c.x), c.halvings) << c.x;
}

// Lengths of the runs of rows that lie one after the other in memory.
std::vector<int> ContiguousRuns(double** rows, int firstRow, int lastRow, int columns) {
  std::vector<int> runs{1};
  for (int v = firstRow; v < lastRow; ++v) {
    // Two rows belong to one run when the next row pointer lies exactly one row length further on,
    // so a break marks the start of a new chunk.
    if (rows[v + 1] == rows[v] + columns) ++runs.back();
    else runs.push_back(1);
  }
  return runs;
}

struct ChunkCase {
  int lastRow;
  int lastColumn;
  std::vector<int> chunks;
};

class MatrixChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(MatrixChunks, BuildsZeroFilledRowsInHalvingChunks) {
  const ChunkCase& c = GetParam();
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  const int columns = c.lastColumn + 1;
  double** grid = memory.matrix(1, c.lastRow, 0, c.lastColumn, 0);
  EXPECT_EQ(grid[0], nullptr);
  // Example of 100 rows with 101 doubles of 8 bytes: 80800 + 24 lies below 131072, half of that
  // less 24 is 65512, which holds 81 rows of 808 bytes. The 19 rows left need 15352 bytes, so 8168
  // bytes hold 10 more, and the last chunk takes the remaining 9.
  EXPECT_EQ(ContiguousRuns(grid, 1, c.lastRow, columns), c.chunks);
  bool allZero = true;
  for (int r = 1; r <= c.lastRow; ++r)
    for (int col = 0; col < columns; ++col) {
      allZero = allZero && grid[r][col] == 0.0;
      grid[r][col] = r + col;  // every cell is writable (ASan checks the bounds)
    }
  EXPECT_TRUE(allZero);
  memory.FreeMatrix(grid, 1, c.lastRow, 0, c.lastColumn);
}

// Chunk sizes worked out by hand from the halving rule: each chunk is half
// the next power of two above the remaining bytes + 24, less 24, in rows.
INSTANTIATE_TEST_SUITE_P(Grids, MatrixChunks,
                         ::testing::Values(ChunkCase{1000, 1000, {523, 261, 130, 86}},
                                           ChunkCase{100, 100, {81, 10, 9}},
                                           ChunkCase{1, 0, {1}}),
                         [](const auto& info) {
                           return std::to_string(info.param.lastRow) + "Rows" +
                                  std::to_string(info.param.lastColumn + 1) + "Columns";
                         });

TEST(Matrix, LeavesSlotsAboveTheLastRowEmpty) {
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  // The last argument is the highest pointer slot wanted, here 8, so slots 0 to 8 can all be read
  // although only rows 3 to 5 exist.
  double** grid = memory.matrix(3, 5, 1, 4, 8);
  for (int r : {0, 1, 2, 6, 7, 8}) EXPECT_EQ(grid[r], nullptr) << r;
  for (int r = 3; r <= 5; ++r) ASSERT_NE(grid[r], nullptr);
  memory.FreeMatrix(grid, 3, 5, 1, 4);
  memory.FreeMatrix(nullptr, 3, 5, 1, 4);
}

TEST(Matrix, RefusesRowsOfMoreThan268434997Columns) {
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  // Columns 0 to 268434997 are 268434998 columns, one more than the limit.
  auto [console, code] = ConsoleAndCode([&] { memory.matrix(1, 2, 0, 268434997, 0); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(console.find("too long matrix rows"), std::string::npos) << console;
  // The table has one slot only, so the refusal must come before rows 1 and 2 are looked up.
  double* row = nullptr;
  EXPECT_EQ(ThrownCode([&] { memory.FreeMatrix(&row, 1, 2, 0, 268434997); }), 1);
}

TEST(Alloc3DMatrix, GivesEachLayerOneZeroFilledBlock) {
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  const int lastRow = 4, lastColumn = 5;
  double*** layers = memory.Alloc3DMatrix(1, 3, 1, lastRow, lastColumn, 5);
  EXPECT_EQ(layers[0], nullptr);
  EXPECT_EQ(layers[4], nullptr);
  EXPECT_EQ(layers[5], nullptr);
  for (int layer = 1; layer <= 3; ++layer) {
    double** rows = layers[layer];
    for (int r = 1; r <= lastRow; ++r) {
      EXPECT_EQ(rows[r], rows[0] + r * (lastColumn + 1));
      for (int col = 0; col <= lastColumn; ++col) {
        // Reading zero before writing the layer number also shows that layers do not overlap: a
        // shared cell would still hold the number of an earlier layer.
        EXPECT_EQ(rows[r][col], 0.0);
        rows[r][col] = layer;
      }
    }
  }
  memory.Free3DMatrix(layers, 1, 3);
  memory.Free3DMatrix(nullptr, 1, 3);
}

TEST(Alloc3DMatrix, StackRowsKeepTheirLevelsContiguous) {
  // A stack [row][column][level] of 3 rows, 4 columns and levels 0..2.
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  const int nrows = 3, ncols = 4, levels = 2;
  double*** stack = memory.Alloc3DMatrix(1, nrows, 1, ncols, levels, nrows);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c < ncols; ++c) EXPECT_EQ(stack[r][c + 1], stack[r][c] + levels + 1);
  memory.Free3DMatrix(stack, 1, nrows);
}

TEST(CheckedCalloc, RefusesNegativeSizeWithCodeAndModuleName) {
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  memory.SetModuleName("snow_model");
  // The first argument is the size in bytes; the second is only a number that comes back in the
  // error message, in brackets after the module name.
  auto* block = static_cast<unsigned char*>(memory.CheckedCalloc(64, 7));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  std::free(block);
  auto [console, code] = ConsoleAndCode([&] { memory.CheckedCalloc(-1, 7); });
  EXPECT_EQ(code, 81);
  EXPECT_NE(console.find("memory allocation error in snow_model (7)"), std::string::npos) << console;
}

TEST(AllocationError, NamesTheModuleAndThrows81) {
  DiagnosticsLog log("", 4);
  memory_handling memory(log);
  memory.SetModuleName("snow_model");
  auto [console, code] = ConsoleAndCode([&] { memory.AllocationError(1); });
  EXPECT_EQ(code, 81);
  EXPECT_NE(console.find("memory allocation error in snow_model (1)"), std::string::npos) << console;
}

}  // namespace
