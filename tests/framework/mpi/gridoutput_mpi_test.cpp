// Scheduled outputs on 1, 2 and 3 processes: the grid and its sum are
// gathered on process 0 and written as the same files whatever the count.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../decomposition_builder.h"
#include "../domain_object.h"
#include "framework/exchange.h"
#include "support/test_support.h"

using testdecomp::CellValue;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;

// Three hourly calls of code 11 with value CellValue + call: the last grid
// and the sum 3 * CellValue + 0 + 1 + 2 in every valid cell.
TEST(GridOutputsMpi, GatheredGridAndSumMatchTheOneProcessFiles) {
  const int rank = exchange::Rank(), size = exchange::Size();
  Decomposition d(testdecomp::SevenByNineFixture(size), rank, size);
  DiagnosticsLog log("diag.xml", 4);
  DomainObject object(log, d);
  object.writeAsciiGrids_ = true;
  TestGrid grid(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata);
  object.RegisterGrid(3, "runoff.asc", grid.data(), nullptr, 0, "runoff", 11, d.firstRow(), d.lastRow());
  object.minToIntEndHours_ = 1.0;
  object.SetEndDate(2024, 1, 15, 2, 0);
  for (int call = 0; call < 3; ++call) {
    for (int r = d.firstRow(); r <= d.lastRow(); ++r)
      for (int c = 1; c <= d.ncols(); ++c)
        if (d.Region(r, c) == rank) grid[r][c] = CellValue(r, c) + call;
    object.currentDate_ = {0, call, 15, 1, 2024};
    object.WriteGridOutputs(3, 1, 0);
  }
  exchange::Barrier();
  if (rank == 0) {
    // The expected files, written by one object from whole grids.
    DiagnosticsLog alone("diag-alone.xml", 4);
    DomainObject reference(alone, d.nrows(), d.ncols());
    TestGrid last(d.nrows(), d.ncols(), 1, d.nrows(), kNodata), sum(d.nrows(), d.ncols(), 1, d.nrows(), kNodata);
    for (int r = 1; r <= d.nrows(); ++r)
      for (int c = 1; c <= d.ncols(); ++c)
        if (d.Valid(r, c)) {
          last[r][c] = CellValue(r, c) + 2;
          sum[r][c] = 3 * CellValue(r, c) + 3;
        }
    reference.WriteGrid("expected.asc", last.data(), true, false, false);
    reference.WriteGrid("expected.sum", sum.data(), true, false, false);
    EXPECT_EQ(testsupport::RunCommand("cmp expected.asc runoff.asc"), 0);
    EXPECT_EQ(testsupport::RunCommand("cmp expected.sum runoff.sum"), 0);
  }
  exchange::Barrier();
}
