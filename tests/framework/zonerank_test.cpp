/*
 * Checks how RankZoneGrid turns a grid of zone codes into a table of zone records plus an index
 * from code to table position. Each test builds a small grid in memory, passes it through a
 * ZoneGridInput and compares the counts, weights and areas that come back, or the code and message
 * of a refusal. The last test reaches the same ranking through a submodel that looks its grid up
 * in a shared pool. Positions in the table start at 1, and record 0 holds the area of the whole
 * grid.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/diaglog.h"
#include "framework/zonerank.h"
#include "model_object_probe.h"
#include "submodel_probe.h"

namespace {

// A grid of one row per inner vector; rows and columns from 1.
class TestGrid {
 public:
  // Row r of the input lands in storage_[r + 1] behind a dummy 0.0, so {{7, 3}} is read as
  // Rows()[1][1] == 7. Pointers are taken once a row is filled; growing a row or storage_
  // afterwards would leave them dangling. Row 0 stays a null pointer.
  explicit TestGrid(const std::vector<std::vector<double>>& rows) {
    storage_.resize(rows.size() + 1);
    pointers_.assign(rows.size() + 1, nullptr);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      storage_[r + 1].push_back(0.0);
      storage_[r + 1].insert(storage_[r + 1].end(), rows[r].begin(), rows[r].end());
      pointers_[r + 1] = storage_[r + 1].data();
    }
  }
  double** Rows() { return pointers_.data(); }
  std::int32_t RowCount() const { return static_cast<std::int32_t>(storage_.size()) - 1; }
  // Measured on the first row, so a grid needs at least one row, and all its rows the same length.
  std::int32_t ColumnCount() const { return static_cast<std::int32_t>(storage_[1].size()) - 1; }

 private:
  std::vector<std::vector<double>> storage_;
  std::vector<double*> pointers_;
};

// The result keeps the grid's row pointers, not a copy, so the grid must outlive it. Tests that
// need area weights or column ranges set those fields afterwards.
ZoneGridInput Input(TestGrid& grid) {
  ZoneGridInput input;
  input.data = grid.Rows();
  input.nrows = grid.RowCount();
  input.ncols = grid.ColumnCount();
  input.cellsize = 1000.0;
  input.fileName = "zones.asc";
  input.moduleName = "unsatzon_model";
  return input;
}

// Codes come out ascending whatever their order in the grid. Code 3 has two of the four cells,
// hence the share 2 / 4 = 0.5.
TEST(ZoneRanking, SortsZonesByCodeWithCountsAndShares) {
  DiagnosticsLog log("", 4);
  TestGrid grid({{7, 3, 3, 12}});
  ::testing::internal::CaptureStdout();
  const ZoneRanking ranking = RankZoneGrid(log, Input(grid));
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("ranking zones from zones.asc for unsatzon_model"), std::string::npos)
      << console;
  ASSERT_EQ(ranking.count, 3);
  EXPECT_EQ(ranking.highestCode, 12);
  const struct {
    double code, cells, weight, share;
  } expected[] = {{3, 2, 2, 0.5}, {7, 1, 1, 0.25}, {12, 1, 1, 0.25}};
  for (int k = 1; k <= 3; ++k) {
    const ZoneRecord& zone = ranking.table[k];
    EXPECT_EQ(zone.code, expected[k - 1].code);
    EXPECT_EQ(zone.valueSum, expected[k - 1].cells);
    EXPECT_EQ(zone.weightSum, expected[k - 1].weight);
    EXPECT_EQ(zone.factorWeightedSum, expected[k - 1].weight);
    EXPECT_EQ(zone.relativeArea, expected[k - 1].share);
  }
  // Record 0: code 1 and the area in km2 (1000 m cells: 4 km2).
  EXPECT_EQ(ranking.table[0].code, 1.0);
  EXPECT_EQ(ranking.table[0].weightSum, 0.0);
  EXPECT_EQ(ranking.table[0].relativeArea, 4.0);
  // Real zones start at position 1, so 0 in the index means that no zone has this code.
  for (int code = 0; code <= 12; ++code) {
    const int position = code == 3 ? 1 : code == 7 ? 2 : code == 12 ? 3 : 0;
    EXPECT_EQ(ranking.index[code], position) << code;
  }
}

// valueSum counts cells while weightSum adds their relative areas: three cells of 0.5 give 3 and
// 1.5. The nodata cell adds to neither, though it has an area of its own.
TEST(ZoneRanking, WeighsCellsWithTheirRelativeArea) {
  DiagnosticsLog log("", 4);
  TestGrid grid({{5, 5, 5, -9999}});
  TestGrid areas({{0.5, 0.5, 0.5, 0.5}});
  ZoneGridInput input = Input(grid);
  input.relCellArea = areas.Rows();
  ::testing::internal::CaptureStdout();
  const ZoneRanking ranking = RankZoneGrid(log, input);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ranking.count, 1);
  EXPECT_EQ(ranking.table[1].weightSum, 1.5);
  EXPECT_EQ(ranking.table[1].valueSum, 3.0);
  // The total weight is not cut to a whole number: share 1, area 1.5 km2.
  EXPECT_EQ(ranking.table[1].relativeArea, 1.0);
  EXPECT_EQ(ranking.table[0].relativeArea, 1.5);
}

// 2.6 and 3 both round to 3 and share a zone, 2.4 rounds to 2, and 0 stays 0. That makes positions
// 1 to 3 for the codes 0, 2 and 3.
TEST(ZoneRanking, CountsRoundedCodesInTheZoneTheyWereCollectedFor) {
  DiagnosticsLog log("", 4);
  TestGrid grid({{2.6, 3, 2.4, 0}});
  ::testing::internal::CaptureStdout();
  const ZoneRanking ranking = RankZoneGrid(log, Input(grid));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ranking.count, 3);  // 0, 2, 3
  EXPECT_EQ(ranking.index[2], 2);
  EXPECT_EQ(ranking.index[3], 3);
  EXPECT_EQ(ranking.table[3].code, 2.6);  // the first value found
  EXPECT_EQ(ranking.table[3].valueSum, 2.0);  // 2.6 and 3
  EXPECT_EQ(ranking.table[2].valueSum, 1.0);
  EXPECT_EQ(ranking.table[1].valueSum, 1.0);  // code 0 is a zone
  EXPECT_EQ(ranking.table[0].valueSum, 0.0);
}

TEST(ZoneRanking, VisitsOnlyTheColumnRangeOfEachRow) {
  DiagnosticsLog log("", 4);
  TestGrid grid({{40000, 1, 2}, {5, 6, 40000}});
  // Entry 0 is a filler, as rows count from 1. Row 1 is read in columns 2 to 3 and row 2 in
  // columns 1 to 2, giving 1, 2, 5 and 6. Both cells of 40000 lie outside; reading either would
  // exceed the largest code, 32767, and be refused.
  const ColumnRange ranges[] = {{0, -1}, {2, 3}, {1, 2}};
  ZoneGridInput input = Input(grid);
  input.columnRange = ranges;
  ::testing::internal::CaptureStdout();
  const ZoneRanking ranking = RankZoneGrid(log, input);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ranking.count, 4);
  EXPECT_EQ(ranking.highestCode, 6);
}

// The range check works on rounded codes: -0.6 becomes -1 and is refused, 32767.4 becomes 32767
// and passes. The two long rows hold distinct codes well inside the range, so that the number of
// zones is what fails: 16001 breaks the first limit, 10001 passes it and breaks the second. For
// the accepted case the empty message matches whatever was printed.
TEST(ZoneRanking, RefusesBadGridsWithTheirCodes) {
  std::vector<double> many16001, many10001;
  for (int i = 0; i < 16001; ++i) many16001.push_back(i);
  for (int i = 0; i < 10001; ++i) many10001.push_back(i + 7);
  const struct {
    std::vector<double> row;
    int code;
    std::string message;
  } cases[] = {
      {{1, -1}, 3, "wrong zone index in zones.asc!\n Zones have to range from 0 to 32767!"},
      {{32768}, 3, "wrong zone index"},
      {{-0.6}, 3, "wrong zone index"},
      {{32767.4, 0}, 0, ""},
      {{-9999, -9999}, 7, "all cells in zones.asc are NODATA!"},
      {many16001, 4, "too much zones in zones.asc, (max. 16000!)"},
      {many10001, 4, "too much subbasins (10001) in unsatzon_model (max. 10000). Ende!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    DiagnosticsLog log("", 4);
    TestGrid grid({c.row});
    auto [console, code] = ConsoleAndCode([&] { RankZoneGrid(log, Input(grid)); });
    EXPECT_EQ(code, c.code);
    EXPECT_NE(console.find(c.message), std::string::npos) << console.substr(0, 400);
  }
}

TEST(ZoneRanking, TakesZonesOfTheSoilModelGridFromThePool) {
  DiagnosticsLog log("", 4);
  GridPool pool;
  pool.Allocate();
  SubmodelSettings settings = TestSubmodelSettings();  // 4 x 3 cells, nodata -9999
  settings.gridPool = pool.Handle();
  settings.cellsize = 100.0;
  ProbeSubmodel model(log, "snow_model", WriteSnowControlFile("1", "60"), settings, true);
  // A non-null marker, like the -1 in the counters below, so that the checks after the failed call
  // show that the outputs were really reset.
  double** grid = reinterpret_cast<double**>(1);
  std::unique_ptr<ZoneRecord[]> table;
  std::unique_ptr<std::int32_t[]> index;
  std::int32_t count = -1, highest = -1;
  auto [console, code] = ConsoleAndCode([&] { model.RankSoilModelZones(grid, table, index, count, highest); });
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.find("zonegrid_soilmodel not found in memory"), std::string::npos) << console;
  EXPECT_EQ(grid, nullptr);
  EXPECT_EQ(count, 0);

  // Four rows of three cells, as the settings say. Codes 4 and 9 have five cells each and two
  // cells are nodata.
  TestGrid zones({{4, 9, 4}, {9, 9, -9999}, {4, 4, 4}, {-9999, 9, 9}});
  model.RegisterGrid(1, "soilzones.asc", zones.Rows(), nullptr, 0, "zonegrid_soilmodel", 0, 1, 4);
  std::tie(console, code) = ConsoleAndCode([&] { model.RankSoilModelZones(grid, table, index, count, highest); });
  ASSERT_EQ(code, 0) << console;
  EXPECT_NE(console.find("ranking zones from soilzones.asc for snow_model"), std::string::npos);
  // The caller gets the registered rows themselves, not a copy.
  EXPECT_EQ(grid, zones.Rows());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(highest, 9);
  EXPECT_EQ(table[1].valueSum, 5.0);
  EXPECT_EQ(table[2].valueSum, 5.0);
  EXPECT_EQ(index[4], 1);
  EXPECT_DOUBLE_EQ(table[0].relativeArea, 0.1);  // ten cells of 100 m
  // zones is declared after model and so is destroyed before it; the grid is released while its
  // rows still exist.
  model.ReleaseGrid(1);
}

}  // namespace
