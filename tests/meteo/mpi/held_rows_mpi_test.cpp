// A grid that a neighbour of the meteorological input registers holds rows
// 1..nrows on process 0 and its own rows plus a halo row elsewhere, so that
// gathering it in place on process 0 gives the whole grid.
#include <gtest/gtest.h>

#include "framework/exchange.h"
#include "support/meteokit/fakes.h"
#include "support/meteokit/pool_fixture.h"

namespace {

TEST(HeldRows, AGatheredFakeGridEqualsTheOneProcessGrid) {
  DiagnosticsLog log("", 4);
  const int processes = exchange::Size();
  meteokit::PoolFixture pool(log, processes);
  std::int32_t error = -1;
  meteokit::FakeSnowModel snow(error, log, pool.Settings());
  ASSERT_EQ(error, 0);
  const int slot = snow.RegisterSnowGrid("snow_storage_total");
  const GridPoolEntry& entry = pool.Slot(slot);
  const int rank = exchange::Rank();
  if (rank == 0 || processes == 1) {
    EXPECT_EQ(entry.firstRow, 1);
    EXPECT_EQ(entry.lastRow, pool.Rows());
  } else {
    const auto own = pool.Decomposition()->ownRows();
    EXPECT_EQ(entry.firstRow, std::max(1, own.first - 1));
    EXPECT_EQ(entry.lastRow, std::min(pool.Rows(), own.second + 1));
  }
  // The snow model computes its own cells.
  double** grid = entry.data;
  for (int r = pool.firstOwnRow_; r <= pool.lastOwnRow_; ++r)
    for (int c = 1; c <= pool.Columns(); ++c) {
      const bool own = processes == 1 || pool.Decomposition()->Region(r, c) == rank;
      if (pool.InBasin(r, c) && own) grid[r][c] = testdecomp::CellValue(r, c);
    }
  pool.GatherGridStripsInPlace(slot, nullptr);
  if (rank == 0) {
    for (int r = 1; r <= pool.Rows(); ++r)
      for (int c = 1; c <= pool.Columns(); ++c)
        EXPECT_EQ(grid[r][c], pool.InBasin(r, c) ? testdecomp::CellValue(r, c) : -9999.0) << r << "," << c;
  }
  snow.Release();
}

}  // namespace
