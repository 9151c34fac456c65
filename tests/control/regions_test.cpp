// Regression regions: the region grid, its ranking with region centres, and
// the weight grids of own and neighbouring regions.
#include "control/regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "control/region_probe.h"
#include "control/settings_probe.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

namespace {

using regiontest::MapGrids;
using regiontest::RegionMap;
using regiontest::RegionProbe;
using testdecomp::kNodata;
using testsupport::FileExists;
using testsupport::WriteFile;

// Fixed pool positions of the grids that exist before the call. Without a given region grid,
// position 3 is the first one the object can fill itself; with one, it is 4.
constexpr int kZone = 1, kElevation = 2, kGivenRegions = 3;

// Runs SetUpRegressionRegions on a small text map. A test writes the control file with Distance,
// builds the object with Make, may then overwrite single cells in grids_, runs the call and reads
// the results back from the pool by label. The zone, region and elevation data belong to the
// fixture, the grids created by the call to the pool, so the two are given back in different ways.
class RegionGrids : public SettingsTest {
 protected:
  // Runs while the base class's pool and log are still alive; the created grids are freed through
  // the pool.
  ~RegionGrids() override { Discard(); }
  // Frees what the object registered; the next Make starts afresh.
  void Discard() {
    // A test that has already called Discard reaches it again from the destructor, where there is
    // nothing left to do.
    if (!object_) return;
    // Frees matrices and entries from the first created position up to the first slot without a
    // file name. This relies on the created grids lying in consecutive slots.
    object_->FreeGridsFrom(firstCreated_);
    // The data behind these entries belongs to grids_ and elevation_, so only the entries are
    // released; freeing the matrices here as well would free them twice.
    for (int p = 1; p < firstCreated_; ++p) object_->ReleaseGrid(p);
    object_.reset();
  }

  // The object over the map; with regionFile the map's region values are
  // the given "regression_regions" grid, else only the zone grid is given.
  RegionProbe& Make(const std::vector<std::string>& text, const std::string& regionFile = "",
                    double cellsize = 1000.0, const std::string& zoneFile = "zone.asc") {
    // Replaces the grids that the previous object's pool entries point to, so a second Make within
    // one test has to follow a Discard.
    map_ = std::make_unique<RegionMap>(text);
    grids_ = std::make_unique<MapGrids>(*map_, 1, map_->nrows);
    elevation_ = std::make_unique<testdecomp::TestGrid>(map_->nrows, map_->ncols, 1, map_->nrows, 500.0);
    // Starts at a value other than success, so the check below shows that the constructor really
    // set it to 0.
    std::int32_t status = -1;
    object_ = std::make_unique<RegionProbe>(status, log, "run.ctl", pool.Handle());
    EXPECT_EQ(status, 0);
    // The object keeps the bare pointer to the column ranges, so grids_ must stay in place as long
    // as the object is used.
    object_->SetDomain(map_->nrows, map_->ncols, cellsize, grids_->ranges.data(), 1, map_->nrows);
    const int n = map_->nrows;
    object_->RegisterGrid(kZone, zoneFile, grids_->zone.data(), nullptr, 0, "zone", 0, 1, n);
    object_->RegisterGrid(kElevation, "dem.asc", elevation_->data(), nullptr, 0, "dem", 0, 1, n);
    // Everything from here on counts as created by the object. A given region grid takes position
    // 3 and moves this on to 4, which keeps Discard from freeing the fixture's matrix.
    firstCreated_ = kGivenRegions;
    if (!regionFile.empty()) {
      object_->RegisterGrid(kGivenRegions, regionFile, grids_->regions.data(), nullptr, 0, "regression_regions", 0, 1, n);
      ++firstCreated_;
    }
    // The count leaves out zone and elevation: 0 without a region grid, 1 with one. After a run
    // that creates a region grid and one weight grid it is therefore 2, not 4.
    object_->SetGridCount(firstCreated_ - 3);
    return *object_;
  }
  // The distance is in map units, not cells: "5000" with the default cell size of 1000 is a radius
  // of R = 5 cells. The file has to exist before SetUpRegressionRegions is called.
  void Distance(const std::string& value) { WriteFile("run.ctl", "[region_transition_distance]\n" + value + "\n"); }

  // Position 0 means that no grid has this label, which is how the tests check that a grid was not
  // created.
  int Position(const char* name) const { return object_->FindGrid(name); }
  double** Grid(const char* name) const {
    const int p = Position(name);
    return p == 0 ? nullptr : pool.Entries()[p].data;
  }
  std::string FileOf(const char* name) const { return pool.Entries()[Position(name)].fileName.value_or(""); }

  // The object holds raw pointers into these three, so it is declared after them and is destroyed
  // first.
  std::unique_ptr<RegionMap> map_;
  std::unique_ptr<MapGrids> grids_;
  std::unique_ptr<testdecomp::TestGrid> elevation_;
  std::unique_ptr<RegionProbe> object_;
  int firstCreated_ = kGivenRegions;
};

// Cell (2,3) is a hole inside the column range 1 to 5 of its row, so the range alone does not tell
// which cells are in the zone. Row 4 has no zone cell at all.
const std::vector<std::string> kZoneWithHoles = {
    ". 1 1 1 .",
    "1 1 . 1 1",
    "1 1 1 1 1",
    ". . . . .",
};

TEST_F(RegionGrids, WithoutRegionGridOneRegionWeighsOneInEveryZoneCell) {
  Distance("5000");
  RegionProbe& object = Make(kZoneWithHoles);
  object.SetUpRegressionRegions();

  ASSERT_EQ(Position("regression_regions"), 3);
  // The extension of the zone file gives way to ".intern.r1". The weight grid is then named after
  // this new name in the same way: "zone.intern.r1" loses ".r1" and gains ".intern.w1", hence the
  // doubled part.
  EXPECT_EQ(FileOf("regression_regions"), "zone.intern.r1");
  EXPECT_EQ(FileOf("regression_weights1"), "zone.intern.intern.w1");
  // With a single region there is no neighbour to weigh, so the second and third pairs of grids
  // are not created.
  EXPECT_EQ(Position("regression_regions2"), 0);
  EXPECT_EQ(Position("regression_weights2"), 0);
  EXPECT_EQ(Position("regression_regions3"), 0);
  EXPECT_EQ(object.GridCount(), 2);
  EXPECT_EQ(object.RegionCount(), 1);
  EXPECT_EQ(object.MaxRegionCode(), 1);
  EXPECT_EQ(object.TransitionDistance(), 5000.0);
  double** regions = Grid("regression_regions");
  double** weights = Grid("regression_weights1");
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) {
      const double expected = map_->InZone(r, c) ? 1.0 : kNodata;
      EXPECT_EQ(regions[r][c], expected) << r << "," << c;
      EXPECT_EQ(weights[r][c], expected) << r << "," << c;
    }
  // The created region grid is not written; its weights are, once.
  EXPECT_TRUE(FileExists("zone.intern.intern.w1"));
  EXPECT_FALSE(FileExists("zone.intern.r1"));
  EXPECT_EQ(pool.Entries()[Position("regression_weights1")].unitsDigit, 0);
  EXPECT_TRUE(Logged("ranking regions from zone.intern.r1 for run.ctl"));
  EXPECT_TRUE(Logged("generating region weight grids...."));
  // Logged searches for a part of the text, so the four-dot check above would also accept five
  // dots; this line rules them out.
  EXPECT_FALSE(Logged("generating region weight grids....."));
}

// Analytic profile across a straight border with R = 5 cells: weight 1 is
// 0.5 + n / (2R) at n cells from the border, 1 from n = 5 on (the worked
// example of the region weights: 0.6 on the border, 0.8 three cells away).
TEST_F(RegionGrids, StraightBorderGivesTheLinearProfile) {
  Distance("5000");
  RegionProbe& object =
      Make(regiontest::Rows(11, 16, [](int, int c) { return std::string(c <= 8 ? "4" : "9"); }), "regions.asc");
  object.SetUpRegressionRegions();

  ASSERT_EQ(object.RegionCount(), 2);
  double** weights1 = Grid("regression_weights1");
  double** weights2 = Grid("regression_weights2");
  double** regions2 = Grid("regression_regions2");
  ASSERT_NE(weights2, nullptr);
  // Entry 0 is only a filler, since a cell next to the border already has n = 1. Entry 3 is 0.5 +
  // 3 / 10 = 0.8.
  const double expected[] = {0.0, 0.6, 0.7, 0.8, 0.9, 1.0, 1.0, 1.0, 1.0};  // by cells from the border
  for (int r = 1; r <= 11; ++r)
    for (int c = 1; c <= 16; ++c) {
      // Columns 8 and 9 touch the border and both get n = 1; columns 1 and 16 get n = 8, the last
      // entry of the table.
      const int n = c <= 8 ? 9 - c : c - 8;
      EXPECT_NEAR(weights1[r][c], expected[n], 1e-15) << r << "," << c;
      EXPECT_NEAR(weights2[r][c], 1.0 - expected[n], 1e-15) << r << "," << c;
      // The radius is inclusive: at n = 5 the neighbour is still recorded although its weight is
      // already 0. From n = 6 on the grid holds 0 for no neighbour, not nodata.
      EXPECT_EQ(regions2[r][c], n <= 5 ? (c <= 8 ? 9.0 : 4.0) : 0.0) << r << "," << c;
    }
  EXPECT_EQ(Position("regression_regions3"), 0);
}

TEST_F(RegionGrids, ZeroTransitionDistanceActsAsOneHundredthOfAUnit) {
  Distance("0");
  RegionProbe& object =
      Make(regiontest::Rows(3, 4, [](int r, int c) { return std::to_string(r == 2 && c == 2 ? 7 : c); }), "regions.asc");
  object.SetUpRegressionRegions();

  // With cells of 1000 units this is a radius of 0.00001 cells, so no other cell is in reach and
  // each cell keeps its own region with full weight.
  EXPECT_EQ(object.TransitionDistance(), 0.01);
  // Codes 1 to 4 by column and a single 7 at (2,2). With more than two regions the grids 2 and 3
  // do exist, but hold 0 throughout.
  ASSERT_EQ(object.RegionCount(), 5);
  double** weights1 = Grid("regression_weights1");
  double** weights2 = Grid("regression_weights2");
  double** weights3 = Grid("regression_weights3");
  double** regions2 = Grid("regression_regions2");
  double** regions3 = Grid("regression_regions3");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(weights1[r][c], 1.0);
      EXPECT_EQ(weights2[r][c], 0.0);
      EXPECT_EQ(weights3[r][c], 0.0);
      EXPECT_EQ(regions2[r][c], 0.0);
      EXPECT_EQ(regions3[r][c], 0.0);
    }
}

// Three regions meeting at one point, R = 3 cells. Which foreign regions a
// cell sees is counted here over the disc of Euclidean radius R.
TEST_F(RegionGrids, ThreeRegionsWeightsAddUpAndOneForeignRegionGivesNoThirdWeight) {
  Distance("3000");
  RegionProbe& object = Make(regiontest::Rows(12, 12, [](int r, int c) {
                               return std::string(r > 6 ? "30" : c <= 6 ? "10" : "20");
                             }),
                             "regions.asc");
  object.SetUpRegressionRegions();

  ASSERT_EQ(object.RegionCount(), 3);
  double** w1 = Grid("regression_weights1");
  double** w2 = Grid("regression_weights2");
  double** w3 = Grid("regression_weights3");
  double** r2 = Grid("regression_regions2");
  double** r3 = Grid("regression_regions3");
  ASSERT_NE(w3, nullptr);
  int cellsWithTwoForeign = 0, cellsWithOneForeign = 0;
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 12; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_NEAR(w1[r][c] + w2[r][c] + w3[r][c], 1.0, 1e-12);
      for (double w : {w1[r][c], w2[r][c], w3[r][c]}) {
        EXPECT_GE(w, 0.0);
        EXPECT_LE(w, 1.0);
      }
      // Counted from the map text, independently of the pool grids, so a wrong search radius shows
      // up as a different number of neighbours.
      const std::vector<double> foreign = regiontest::ForeignRegionsInReach(*map_, r, c, 3.0);
      switch (foreign.size()) {
        case 0:
          EXPECT_EQ(w1[r][c], 1.0);
          EXPECT_EQ(r2[r][c], 0.0);
          EXPECT_EQ(r3[r][c], 0.0);
          break;
        case 1: {
          ++cellsWithOneForeign;
          EXPECT_EQ(w3[r][c], 0.0);
          EXPECT_EQ(r3[r][c], 0.0);
          EXPECT_EQ(r2[r][c], foreign[0]);
          // Example: cell (1,6) of region 10 has region 20 one cell away and region 30 six cells
          // away. Only 20 is in reach, and the own weight is 0.5 + 1 / 6.
          const double nearest = regiontest::NearestTruncatedDistance(*map_, r, c, foreign[0]);
          EXPECT_DOUBLE_EQ(w1[r][c], OwnRegionWeight(nearest, 3.0));
          break;
        }
        default:
          ++cellsWithTwoForeign;
          ASSERT_EQ(foreign.size(), 2u);
          // The helper lists the regions in row order, not by nearness, so either assignment to
          // second and third is accepted.
          EXPECT_TRUE((r2[r][c] == foreign[0] && r3[r][c] == foreign[1]) ||
                      (r2[r][c] == foreign[1] && r3[r][c] == foreign[0]));
          EXPECT_GT(w3[r][c], 0.0);
          break;
      }
    }
  // Guards against a loop that never enters these branches. On this map 26 cells see two foreign
  // regions and 64 see one.
  EXPECT_GT(cellsWithTwoForeign, 10);
  EXPECT_GT(cellsWithOneForeign, 10);
}

// Traced by hand for cell (5,5), R = 5, in scan order: 2 at (3,5) becomes
// region 2 (distance 2); 2 at (3,6), as near when truncated and later, is the
// cell remembered. 6 at (8,3) becomes region 3 (3); 3 at (8,5), as near, does
// not replace it, nor does 4 at (9,4) (4). Exact distances: sqrt(5), sqrt(13).
TEST_F(RegionGrids, ScanKeepsTheLaterCellOfItsRegionAndTheEarlierOfOtherRegions) {
  Distance("5000");
  RegionProbe& object = Make(regiontest::Rows(9, 9, [](int, int) { return std::string("1"); }), "regions.asc");
  // Changes only the region grid after Make; map_ still says 1 everywhere, so the helpers that
  // read the map must not be used in this test.
  for (auto [r, c, v] : {std::tuple{3, 5, 2.0}, std::tuple{3, 6, 2.0}, std::tuple{8, 3, 6.0}, std::tuple{8, 5, 3.0},
                         std::tuple{9, 4, 4.0}})
    grids_->regions[r][c] = v;
  object.SetUpRegressionRegions();

  ASSERT_EQ(object.RegionCount(), 5);
  // Truncated distances (2 and 3) decide which regions are taken, but the exact distances of the
  // remembered cells, (3,6) and (8,3), go into the weights.
  const RegionCellWeights expected = ThreeRegionWeights(5.0, std::sqrt(5.0), std::sqrt(13.0));
  EXPECT_EQ(Grid("regression_regions2")[5][5], 2.0);
  EXPECT_EQ(Grid("regression_regions3")[5][5], 6.0);
  EXPECT_DOUBLE_EQ(Grid("regression_weights1")[5][5], expected.own);
  EXPECT_DOUBLE_EQ(Grid("regression_weights2")[5][5], expected.second);
  EXPECT_DOUBLE_EQ(Grid("regression_weights3")[5][5], expected.third);
}

// Code 3 and 5 at the mean of rows 1..3 and columns 1..4 of the fixture;
// the index maps the codes to ranks by code, not by first appearance.
TEST_F(RegionGrids, RegionTableHoldsTheMeanRowAndColumnOfEachRegion) {
  Distance("2000");
  RegionProbe& object = Make(
      {
          ". 5 5 .",
          "3 5 . .",
          "3 3 5 5",
      },
      "regions.asc");
  object.SetUpRegressionRegions();

  ASSERT_EQ(object.RegionCount(), 2);
  EXPECT_EQ(object.MaxRegionCode(), 5);
  // One entry for each code from 0 to the largest, here 5. Codes that do not occur hold 0, which
  // is free for this because ranks start at 1.
  EXPECT_EQ(object.RegionIndex(), (std::vector<std::int32_t>{0, 0, 0, 1, 0, 2}));
  const std::vector<RegionRecord>& table = object.RegionTable();
  // Two regions plus the empty entry 0, so that the table can be indexed directly by rank.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].cellCount, 0.0);
  EXPECT_EQ(table[0].centreRow, 0);
  // Code 3: (2,1), (3,1), (3,2).
  EXPECT_DOUBLE_EQ(table[1].meanRow, 8.0 / 3.0);
  EXPECT_DOUBLE_EQ(table[1].meanColumn, 4.0 / 3.0);
  // The centre is the mean cut to a whole number, not rounded: row 8/3 = 2.67 becomes 2. Likewise
  // column 14/5 = 2.8 of code 5 becomes 2 below.
  EXPECT_EQ(table[1].centreRow, 2);
  EXPECT_EQ(table[1].centreColumn, 1);
  EXPECT_EQ(table[1].cellCount, 3.0);
  // Code 5: (1,2), (1,3), (2,2), (3,3), (3,4).
  EXPECT_DOUBLE_EQ(table[2].meanRow, 2.0);
  EXPECT_DOUBLE_EQ(table[2].meanColumn, 14.0 / 5.0);
  EXPECT_EQ(table[2].centreRow, 2);
  EXPECT_EQ(table[2].centreColumn, 2);
  EXPECT_EQ(table[2].cellCount, 5.0);

  ApplicationDefaults handed;
  object.CopyDefaultsToApplication(handed);
  EXPECT_EQ(handed.regionCount, 2);
  EXPECT_EQ(handed.maxRegionCode, 5);
  ASSERT_NE(handed.regionTable, nullptr);
  // The application gets the same numbering from 1: code 3 leads to rank 1, and rank 2 is the
  // region of five cells.
  EXPECT_EQ(handed.regionTable[2].cellCount, 5.0);
  EXPECT_EQ(handed.regionIndexByCode[3], 1);
}

TEST_F(RegionGrids, GivenRegionGridIsSetToNodataOutsideTheZone) {
  Distance("1000");
  RegionProbe& object = Make({"2 2 2", ". 4 4"}, "regions.asc");
  grids_->regions[2][1] = 8;  // a region value where the zone grid has none
  object.SetUpRegressionRegions();

  // The 8 outside the zone is not counted as a third region.
  EXPECT_EQ(object.RegionCount(), 2);
  EXPECT_EQ(grids_->regions[2][1], kNodata);
  EXPECT_EQ(grids_->regions[2][2], 4.0);
  // The given grid is masked in place; the pool still points to the caller's matrix and no copy is
  // made.
  EXPECT_EQ(Grid("regression_regions"), grids_->regions.data());
  EXPECT_FALSE(FileExists("regions.intern.r1"));
}

struct NamingCase {
  const char* regionFile;
  const char* regionValues;  // one row
  std::vector<std::string> files;
  std::vector<std::string> absent;
};

// Step by step only the weight grids and the grids 2 and 3 are written, named
// after the region grid's file.
TEST_F(RegionGrids, NamesTheWrittenGridsAfterTheRegionGridFile) {
  // The extension is cut and ".intern." plus a short ending added. A name without extension gets
  // "rw1" instead of "w1" for the first weights. In the last case the dot in the directory name
  // must not be taken for the start of the extension. Two regions give no r3 or w3 files.
  const NamingCase cases[] = {
      {"regions.asc", "1 1 2 2", {"regions.intern.w1", "regions.intern.r2", "regions.intern.w2"},
       {"regions.intern.r3", "regions.intern.w3", "regions.intern.rw1"}},
      {"area", "1 2 3 3", {"area.intern.rw1", "area.intern.r2", "area.intern.w2", "area.intern.r3", "area.intern.w3"},
       {"area.intern.w1"}},
      {"in.v2/regions.bin", "1 2 3 3", {"in.v2/regions.intern.w1", "in.v2/regions.intern.r3", "in.v2/regions.intern.w3"}, {}},
  };
  // The grids of the last case are written into this directory, so it has to exist first.
  ASSERT_EQ(testsupport::RunCommand("mkdir in.v2"), 0);
  for (const NamingCase& test : cases) {
    SCOPED_TRACE(test.regionFile);
    Distance("1000");
    RegionProbe& object = Make({test.regionValues}, test.regionFile);
    object.SetUpRegressionRegions();
    for (const std::string& file : test.files) EXPECT_TRUE(FileExists(file)) << file;
    for (const std::string& file : test.absent) EXPECT_FALSE(FileExists(file)) << file;
    for (const char* name : {"regression_weights1", "regression_regions2", "regression_weights2"})
      EXPECT_EQ(pool.Entries()[Position(name)].unitsDigit, 0) << name;
    // Empties positions 1 and up for the next case. The written files stay, but the cases use
    // different base names, so leftovers cannot upset the checks for absent files.
    Discard();
  }
}

// The written weights are those of the pool grid (ASCII keeps six digits).
TEST_F(RegionGrids, WritesTheWeightsOfTheBorderCells) {
  Distance("2000");
  RegionProbe& object = Make({"1 1 1 2", ". 1 1 2"}, "r.asc");
  object.SetUpRegressionRegions();
  // Column 2 is two cells from the border, which is just the radius: 0.5 + 2 / 4 = 1, the same as
  // column 1 further away. Only columns 3 and 4 get 0.75.
  const std::string text = testsupport::ReadFile("r.intern.w1");
  EXPECT_NE(text.find("ncols\t4\nnrows\t2\n"), std::string::npos) << text;
  // R = 2: 0.5 + n / 4 at n cells from the border.
  EXPECT_NE(text.find("\n1\t1\t0.75\t0.75\n-9999\t1\t0.75\t0.75\n"), std::string::npos) << text;
}

struct BadCode {
  double value;
  const char* what;
};

TEST_F(RegionGrids, RefusesRegionCodesOutsideOneTo32767WithCode3) {
  const BadCode cases[] = {{0.0, "zero"},        {32768.0, "above the range"}, {kNodata, "nodata in the zone"},
                           {-1.0, "negative"},   {0.5, "truncates to 0"},      {std::nan(""), "not a number"},
                           {1e300, "huge"}};
  for (const BadCode& test : cases) {
    SCOPED_TRACE(test.what);
    Distance("1000");
    RegionProbe& object = Make({"1 1 .", "1 1 2"}, "reg.asc");
    // Written after Make, so the cell stays in the zone grid and only its region value is bad.
    // Outside the zone the same value would be masked instead of refused.
    grids_->regions[2][1] = test.value;
    EXPECT_EQ(CodeOf([&] { object.SetUpRegressionRegions(); }), 3);
    EXPECT_TRUE(Logged("invalid region code in reg.asc!\n (codes has to be between 1 and 32767)!\n"));
    Discard();
  }
}

TEST_F(RegionGrids, AcceptsTheRangeLimitsAndAValueOutsideTheZone) {
  Distance("1000");
  // 32767.9 is code 32767; the 0 lies outside the zone grid.
  RegionProbe& object = Make({"1 32767.9 .", "1 1 32767"}, "reg.asc");
  grids_->regions[1][3] = 0.0;
  object.SetUpRegressionRegions();
  // 32767.9 and 32767 fall into one region because the value is truncated before it is used as a
  // code; code 1 is the other.
  EXPECT_EQ(object.RegionCount(), 2);
  EXPECT_EQ(object.MaxRegionCode(), 32767);
  // The index reaches from 0 to the largest code, so its size is one more than that code, however
  // few regions there are.
  EXPECT_EQ(object.RegionIndex().size(), 32768u);
  EXPECT_EQ(object.RegionIndex()[32767], 2);
}

TEST_F(RegionGrids, RefusesAThirtyFirstRegionWithCode4) {
  for (int count : {30, 31}) {
    SCOPED_TRACE(count);
    Distance("1000");
    // Codes fall from 99 in column 1 to 70 in column 30, or 69 in column 31. The order from left
    // to right is thus the reverse of the order by code.
    RegionProbe& object =
        Make(regiontest::Rows(1, count, [](int, int c) { return std::to_string(100 - c); }), "many.asc");
    if (count == 30) {
      object.SetUpRegressionRegions();
      EXPECT_EQ(object.RegionCount(), 30);
      EXPECT_EQ(object.RegionIndex()[70], 1);  // ranked by code: 70 is the smallest
    } else {
      EXPECT_EQ(CodeOf([&] { object.SetUpRegressionRegions(); }), 4);
      EXPECT_TRUE(Logged("too much zones in many.asc, (max. 30)!\n"));
    }
    Discard();
  }
}

TEST_F(RegionGrids, ZoneGridWithoutDataStopsWithCode7) {
  Distance("1000");
  // No region file is given, so the region grid would have to be made from a zone grid without a
  // single usable cell.
  RegionProbe& object = Make({". .", ". ."});
  EXPECT_EQ(CodeOf([&] { object.SetUpRegressionRegions(); }), 7);
  EXPECT_TRUE(Logged("all cells in the zone grid zone.asc are NODATA!"));
}

struct ControlCase {
  const char* content;  // null: no control file
  int code;
  const char* message;
};

// Covers a missing file, a missing section, text, "nan", a missing value and a number out of
// range. "nan" is refused like plain text, so it cannot get into the weights as a distance.
TEST_F(RegionGrids, ControlFileFaultsStopWithTheirCodes) {
  const ControlCase cases[] = {
      {nullptr, 28, "error opening run.ctl"},
      {"[other]\n1\n", 17, "error in control file, [region_transition_distance]; (EOF)not found!"},
      {"[region_transition_distance]\nfar\n", 17,
       "error in control file, transition distance (if or if not using a region grid) ; "},
      {"[region_transition_distance]\nnan\n", 17,
       "error in control file, transition distance (if or if not using a region grid) ; "},
      {"[region_transition_distance]\n", 17,
       "error in control file, transition distance (if or if not using a region grid) ; "},
      {"[region_transition_distance]\n-1e300\n", 17,
       "run.ctl, [region_transition_distance], transition distance: -1e+300 is outside -1e+09 to 1e+09"},
  };
  for (const ControlCase& test : cases) {
    SCOPED_TRACE(test.content != nullptr ? test.content : "no file");
    // Removes the file of the case before, so that the case without content really finds none.
    std::remove("run.ctl");
    if (test.content != nullptr) WriteFile("run.ctl", test.content);
    RegionProbe& object = Make({"1 2"}, "reg.asc");
    EXPECT_EQ(CodeOf([&] { object.SetUpRegressionRegions(); }), test.code);
    EXPECT_TRUE(Logged(test.message)) << console.Text();
    // The fault ends the call before a weight grid is registered.
    EXPECT_EQ(Position("regression_weights1"), 0);
    Discard();
  }
}

TEST_F(RegionGrids, FullPoolStopsWithCode12) {
  Distance("1000");
  // No room for the region grid: its entry ends with a line break.
  RegionProbe& object = Make({"1 1"});
  GridPoolEntry* entries = pool.Entries();
  // A file name is enough to mark a slot as taken; no matrix is attached to it.
  for (int p = 3; p <= kGridPoolLastSlot; ++p) entries[p].fileName = "taken";
  EXPECT_EQ(CodeOf([&] { object.SetUpRegressionRegions(); }), 12);
  EXPECT_TRUE(Logged("no free grid found in memory (at position 1000)\n"));
  // The marks have to go before the fixture cleans up, because FreeGridsFrom would take each of
  // them for a created grid and try to free it.
  for (int p = 3; p <= kGridPoolLastSlot; ++p) entries[p].fileName.reset();

  // Room for the region grid only: the weights have none.
  for (int p = 4; p <= kGridPoolLastSlot; ++p) entries[p].fileName = "taken";
  // The failed first call left position 3 free, so the same object can try again. This time it
  // registers the region grid there and stops at the weights; that grid is freed later by Discard.
  EXPECT_EQ(CodeOf([&] { object.SetUpRegressionRegions(); }), 12);
  EXPECT_EQ(FileOf("regression_regions"), "zone.intern.r1");
  for (int p = 4; p <= kGridPoolLastSlot; ++p) entries[p].fileName.reset();
}

TEST(RegionWeightRules, OwnWeightRisesFromHalfAtTheBorderToOneAtTheRadius) {
  // R = 5: the worked example's 0.6 on the border and 0.8 three cells away.
  EXPECT_DOUBLE_EQ(OwnRegionWeight(1.0, 5.0), 0.6);
  EXPECT_DOUBLE_EQ(OwnRegionWeight(3.0, 5.0), 0.8);
  EXPECT_DOUBLE_EQ(OwnRegionWeight(5.0, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(OwnRegionWeight(0.0, 5.0), 0.5);
  // Beyond the radius the straight line would give 0.5 + 7 / 10 = 1.2; the weight is held at 1.
  EXPECT_DOUBLE_EQ(OwnRegionWeight(7.0, 5.0), 1.0);
}

TEST(RegionWeightRules, ThreeRegionWeightsAddUpToOneAndFavourTheNearerRegion) {
  for (double radius : {1.0, 2.5, 5.0, 40.0})
    for (double second = 1.0; second <= radius + 1.0; second += 0.5)
      for (double third = 1.0; third <= radius + 1.0; third += 0.5) {
        const RegionCellWeights w = ThreeRegionWeights(radius, second, third);
        EXPECT_NEAR(w.own + w.second + w.third, 1.0, 1e-12) << radius << " " << second << " " << third;
        EXPECT_GE(w.second, 0.0);
        // The small negative bound leaves room for rounding in the third weight.
        EXPECT_GE(w.third, -1e-15);
        if (second < third) {
          EXPECT_GE(w.second, w.third) << radius << " " << second << " " << third;
        }
        // Steps of 0.5 are exact in binary floating point, so equal distances really compare equal
        // here.
        if (second == third) {
          EXPECT_NEAR(w.second, w.third, 1e-15);
        }
      }
}

}  // namespace
