/*
 * Checks between MPI processes that zone statistics summed from divided rows give the same output
 * file as one process working alone, and that a ranking of zone codes made from process 0's grid
 * reaches every process. Each process adds its own rows to a table whose lines are combined as
 * they are stored; process 0 then repeats the run undivided and compares the two files as text.
 * Barriers keep the processes in step, since each output code uses the same file names again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/zonerank.h"
#include "framework/zonestat.h"
#include "support/test_support.h"

namespace {

constexpr int kRows = 5, kColumns = 4, kZones = 3;
// Zone of each cell (1..3) and a whole-number factor, so that sums in any
// order are exact and the lines can be compared as text.
const int kZoneOf[kRows][kColumns] = {{1, 1, 2, 2}, {1, 3, 3, 2}, {3, 3, 3, 1}, {2, 2, 1, 1}, {3, 1, 2, 3}};

std::vector<ZoneRecord> Zones() {
  return {{0, 0, 1, 1, 0}, {0, 0, 4, 0.3, 0}, {0, 0, 8, 0.3, 0}, {0, 0, 15, 0.4, 0}};
}

// Stays a whole number from 0 to 10: step 0, row 1, column 1 gives (0 + 3 + 1) % 11 = 4.
double CellValue(int step, int row, int column) { return (step * 7 + row * 3 + column) % 11; }

// Runs six steps; cells whose row belongs to process `owner` of `owners`
// are added (all cells with one owner).
void RunTable(zonalstatistic& table, int owner, int owners, int reduce) {
  for (int step = 0; step < 6; ++step) {
    table.ResetZones();
    for (int row = 1; row <= kRows; ++row) {
      // With 3 owners process 0 adds row 3, process 1 rows 1 and 4, process 2 rows 2 and 5. With
      // one owner row % 1 is 0, so owner 0 adds every row.
      if (row % owners != owner) continue;
      for (int column = 1; column <= kColumns; ++column)
        table.AddValue(row, column, kZoneOf[row - 1][column - 1], CellValue(step, row, column),
                       1.0 + (row + column) % 2);
    }
    table.StoreLine(2001, 3, 1, step + 1, 0, reduce);
  }
  table.Release();
}

TEST(MpiZoneTable, CombinedLinesEqualTheLinesOfOneProcess) {
  double factors[kRows + 1][kColumns + 1] = {};
  double* factorRows[kRows + 1] = {nullptr};
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) factors[row][column] = 1 + row % 3;
    factorRows[row] = factors[row];
  }
  for (std::int32_t code : {2001, 2002, 4003, 1002, 5002}) {
    SCOPED_TRACE(code);
    DiagnosticsLog log("diag.xml", 4);
    const std::int32_t list[] = {2, 8, 15};
    std::vector<ZoneRecord> zones = Zones();
    ZoneRecord* table = zones.data();
    std::int32_t failure = -1;
    zonalstatistic combined(failure, log, nullptr, 0, factorRows, kRows, kColumns, table, kZones,
                            code, 4, "combined.txt", "", 2, list, false);
    ASSERT_EQ(failure, 0);
    combined.WriteHeader("q", "m", nullptr, 0);
    RunTable(combined, exchange::Rank(), exchange::Size(), 1);
    exchange::Barrier();
    if (exchange::Rank() == 0) {
      std::vector<ZoneRecord> allZones = Zones();
      ZoneRecord* allTable = allZones.data();
      zonalstatistic single(failure, log, nullptr, 0, factorRows, kRows, kColumns, allTable, kZones,
                            code, 4, "single.txt", "", 2, list, false);
      single.WriteHeader("q", "m", nullptr, 0);
      RunTable(single, 0, 1, 0);
      const std::string expected = testsupport::ReadFile("single.txt");
      // Two empty files would compare equal as well.
      EXPECT_GT(expected.size(), 100u);
      EXPECT_EQ(testsupport::ReadFile("combined.txt"), expected);
    }
    // Holds the others back until process 0 has read combined.txt, which the table of the next
    // code writes again.
    exchange::Barrier();
  }
}

TEST(MpiZoneRanking, EveryProcessReceivesTheTableOfProcessZero) {
  DiagnosticsLog log("diag.xml", 4);
  std::vector<double> row{0, 7, 3, 3, 12};
  double* rows[] = {nullptr, row.data()};
  ZoneGridInput input;
  // Only process 0 reads the grid.
  input.data = exchange::Rank() == 0 ? rows : nullptr;
  input.nrows = 1;
  input.ncols = 4;
  input.cellsize = 1000.0;
  const ZoneRanking ranking = RankZoneGrid(log, input);
  ASSERT_EQ(ranking.count, 3);
  ASSERT_EQ(ranking.highestCode, 12);
  // Code 3 fills two of the four cells (0.5), codes 7 and 12 one each (0.25). Records come in
  // ascending order of code, not in the grid's order 7, 3, 3, 12.
  const double expected[4][5] = {
      {0, 0, 1, 4, 0}, {2, 2, 3, 0.5, 2}, {1, 1, 7, 0.25, 1}, {1, 1, 12, 0.25, 1}};
  for (int k = 0; k <= 3; ++k) {
    const ZoneRecord& r = ranking.table[k];
    EXPECT_EQ(r.weightSum, expected[k][0]) << k;
    EXPECT_EQ(r.valueSum, expected[k][1]) << k;
    EXPECT_EQ(r.code, expected[k][2]) << k;
    EXPECT_EQ(r.relativeArea, expected[k][3]) << k;
    EXPECT_EQ(r.factorWeightedSum, expected[k][4]) << k;
  }
  for (int code = 0; code <= 12; ++code) {
    const int position = code == 3 ? 1 : code == 7 ? 2 : code == 12 ? 3 : 0;
    EXPECT_EQ(ranking.index[code], position) << code;
  }
}

}  // namespace
