// The interception step on 1, 2 and 3 processes: every process computes
// its own cells from their inputs alone and leaves the others as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../intercep_fixture.h"

namespace {

// Rain follows from the cell's position, so neighbouring cells differ and a value computed from a
// wrong neighbour shows up. The same function fills the input grid and later gives the expected
// results, which lets each process check its cells without asking another one.
double CellRain(int r, int c) { return 0.5 * r + 0.3 * c; }

TEST(InterceptionStepMpi, EveryProcessComputesItsOwnCells) {
  ictest::IcRun run(ictest::Section(ictest::DefaultRows(1)), ictest::InterceptionInputs(1, 1));
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Et().Console();
  meteokit::PoolFixture& pool = run.Pool();
  ettest::EtRun& et = run.Et();
  const auto [first, last] = pool.HeldRows();
  double** rain = et.Grid("precipitation");
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= pool.Columns(); ++c)
      if (pool.InBasin(r, c)) rain[r][c] = CellRain(r, c);
  et.Fill("leaf_area_index1", 5.0);  // capacity 1 mm
  et.Fill("vegetation_coverage_degree1", 0.5);
  et.Fill("pot_transpiration1", 0.1);
  run.model->CalcInterception(0, 5, 10, 6, 2021);

  double** throughfall = et.Grid("throughfall0");
  double** storage = et.Grid("interception_storage0");
  double** regions = et.Regions();
  int own = 0;
  for (int r = et.Settings().firstOwnRow; r <= et.Settings().lastOwnRow; ++r)
    for (int c = 1; c <= pool.Columns(); ++c) {
      // Lying in the own rows is not enough: the region grid and the rank decide which process
      // answers for a basin cell.
      const bool mine = pool.InBasin(r, c) && IsOwnBasinCell(pool.GridPoolArray()[1].data, -9999.0, regions,
                                                             exchange::Rank(), r, c);
      if (!mine) continue;
      ++own;
      const double p = CellRain(r, c);
      // Half the cell is covered, so 3.0 mm of rain gives 1.5 caught, 0.5 spilled over the 1 mm
      // capacity, 2.0 throughfall and 0.9 stored after 0.1 has evaporated.
      const double caught = 0.5 * p;
      const double spill = std::max(caught - 1.0, 0.0);
      EXPECT_NEAR(throughfall[r][c], 0.5 * p + spill, 1e-12) << r << "/" << c;
      EXPECT_NEAR(storage[r][c], std::max(std::min(caught, 1.0) - 0.1, 0.0), 1e-12) << r << "/" << c;
    }
  // Without this a process that owns no cell would pass with nothing compared.
  EXPECT_GT(own, 0);
}

}  // namespace
