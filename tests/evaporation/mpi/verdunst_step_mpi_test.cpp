// The potential evapotranspiration on 1, 2 and 3 processes: every process
// computes its own cells from their inputs alone, cells outside the basin
// stay nodata, and the zone means reduced on process 0 are those of all
// cells.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../et_fixture.h"
#include "evaporation/verdunst_cell.h"

namespace {

using ettest::DefaultRows;
using ettest::EtRun;
using ettest::Section;

constexpr double kNodata = -9999.0;

// Both inputs depend on row and column alone, so process 0 can work out the expected value of a
// cell whose result another process computed.
double CellTemperature(int r, int c) { return 5.0 + 1.5 * r + 0.7 * c; }
double CellRadiation(int r, int c) { return 3000.0 + 100.0 * r - 40.0 * c; }

TEST(EtStepMpi, EveryProcessComputesItsCellsAndTheZoneMeansCoverAllCells) {
  for (int method : {2, 3}) {
    SCOPED_TRACE(method);
    std::vector<std::string> rows = DefaultRows(method);
    rows[7] = "etp.sta 2001";  // zone means with the total
    EtRun run(Section(rows));
    run.DailyAtEquator();
    meteokit::PoolFixture& pool = run.Pool();
    const auto [first, last] = pool.HeldRows();
    double** temperature = run.Grid("temperature");
    double** radiation = run.Grid("global_radiation");
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= pool.Columns(); ++c)
        if (pool.InBasin(r, c)) {
          temperature[r][c] = CellTemperature(r, c);
          radiation[r][c] = CellRadiation(r, c);
        }
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->CalcPotentialET(0, 0, 15, 6, 2020);

    // The kernels are called directly with the model's own vapour pressure and day share, so this
    // checks which inputs reach which cell, not the formulas themselves.
    auto expected = [&](int r, int c) {
      const double t = CellTemperature(r, c);
      if (method == 2)
        return etcell::HamonRate(run.model->SaturationVapourPressure(t), 1.2, run.model->DayShare(), t, 1440.0);
      return etcell::WendlingRate(CellRadiation(r, c), 0.23, 1.0, t, 1440.0);
    };
    double** etp = run.Grid("pot_transpiration0");
    double** regions = run.Regions();
    for (int r = run.Settings().firstOwnRow; r <= run.Settings().lastOwnRow; ++r)
      for (int c = 1; c <= pool.Columns(); ++c) {
        // This comes before the region test, so nodata is checked in all own rows, whichever
        // region a cell carries.
        if (!pool.InBasin(r, c)) {
          EXPECT_EQ(etp[r][c], kNodata) << r << "/" << c;
          continue;
        }
        // Without a region grid, each basin cell in the own rows counts as the process's own.
        if (regions != nullptr && static_cast<int>(regions[r][c]) != exchange::Rank()) continue;
        EXPECT_DOUBLE_EQ(etp[r][c], expected(r, c)) << r << "/" << c;
      }

    // The other processes skip only the table check and go on to the next method, so all of them
    // take part in both runs.
    if (exchange::Rank() != 0) continue;
    // Zone means of all basin cells (RelCellArea 1), zones 1 and 2, then the total.
    double sums[3] = {0, 0, 0}, counts[3] = {0, 0, 0};
    for (int r = 1; r <= pool.Rows(); ++r)
      for (int c = 1; c <= pool.Columns(); ++c)
        if (pool.InBasin(r, c)) {
          // The zone number is the index into the sums, so it must be 1 or 2; index 0 collects the
          // total.
          const int z = static_cast<int>(pool.Zone(r, c));
          sums[z] += expected(r, c);
          counts[z] += 1.0;
          sums[0] += expected(r, c);
          counts[0] += 1.0;
        }
    const std::vector<double>& line = run.model->layers_[0].potTranspirationTable.table->LastLineValues();
    // Indices 1 to 3 are read below, so a shorter line must end the test here.
    ASSERT_GE(line.size(), 4u);
    EXPECT_NEAR(line[1], sums[1] / counts[1], 1e-9 * std::fabs(line[1]));
    EXPECT_NEAR(line[2], sums[2] / counts[2], 1e-9 * std::fabs(line[2]));
    // The total is last in the table line but first in the sums. The tolerance is relative because
    // the order of adding can differ between the reduction and this loop.
    EXPECT_NEAR(line[3], sums[0] / counts[0], 1e-9 * std::fabs(line[3]));
  }
}

}  // namespace
