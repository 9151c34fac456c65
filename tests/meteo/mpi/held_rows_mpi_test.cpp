// A grid that a neighbour of the meteorological input registers holds rows
// 1..nrows on process 0 and its own rows plus a halo row elsewhere, so that
// gathering it in place on process 0 gives the whole grid.
#include <gtest/gtest.h>

#include "framework/exchange.h"
#include "meteo/meteoint.h"
#include "support/meteokit/fakes.h"
#include "support/meteokit/pool_fixture.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"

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
  // Own rows and the halo on every process, process 0 included.
  if (processes == 1) {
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
  pool.HoldWholeOnRoot(slot);
  if (rank == 0) {
    for (int r = 1; r <= pool.Rows(); ++r)
      for (int c = 1; c <= pool.Columns(); ++c)
        EXPECT_EQ(grid[r][c], pool.InBasin(r, c) ? testdecomp::CellValue(r, c) : -9999.0) << r << "," << c;
  }
  snow.Release();
}

}  // namespace

namespace {

// The result grid of a meteorological input spans the held rows for every
// method, so process 0 can gather it in place (the routing's process-0 step
// does so with "precipitation").
TEST(HeldRows, AGatheredInputResultEqualsTheOneProcessGrid) {
  testsupport::OnProcessZeroAlone([] {
    meteokit::StationFileLayout stationFile;
    stationFile.stations = {{3500100, 5200100, 400}, {3500500, 5200500, 450}};
    stationFile.records = meteokit::HourlyRecords(3, 2020, 6, 1, 1, 2, [](int k, int s) { return k + s; });
    testsupport::WriteFile("st.txt", meteokit::StationFileText(stationFile));
  });
  DiagnosticsLog log("", 4);
  meteokit::PoolOptions options;
  options.extraSections =
      "[precipitation]\n1\nst.txt\nnone.rgr\nresult.asc\n0\n1.0\nstat.txt 0\n9999\n2\n0.5\n3000\n0\n1\n-99\n-99\n99\n"
      "99\n0\n";
  const int processes = exchange::Size();
  meteokit::PoolFixture pool(log, processes, options);
  const int slot = FirstFreeGridSlot(pool.GridPoolArray());
  std::int32_t error = -1;
  meteointerpol input(error, log, nullptr, 0, "precipitation", slot, 0.0, pool.Settings());
  ASSERT_EQ(error, 0);
  double** grid = pool.Slot(slot).data;
  const int rank = exchange::Rank();
  for (int r = pool.firstOwnRow_; r <= pool.lastOwnRow_; ++r)
    for (int c = 1; c <= pool.Columns(); ++c) {
      const bool own = processes == 1 || pool.Decomposition()->Region(r, c) == rank;
      if (pool.InBasin(r, c) && own) grid[r][c] = testdecomp::CellValue(r, c);
    }
  pool.HoldWholeOnRoot(slot);
  if (rank == 0) {
    for (int r = 1; r <= pool.Rows(); ++r)
      for (int c = 1; c <= pool.Columns(); ++c)
        if (pool.InBasin(r, c)) { EXPECT_EQ(grid[r][c], testdecomp::CellValue(r, c)) << r << "," << c; }
  }
  input.Release();
}

}  // namespace
