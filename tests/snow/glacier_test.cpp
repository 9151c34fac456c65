// The glacier inventory: volume-area scaling, elevation bands, the band
// changes, the recount of glacier cells and the annual area balance.

#include "snow/glacier.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "snow_fixture.h"

namespace {

// Fills every cell the text marks "." and is also the nodata value given to the inventory, so both
// sides agree on what an empty cell is.
constexpr double kNodata = -9999.0;
constexpr double kC = 28.5, kGamma = 1.36;

// Whole grids of a small domain; every cell in the model unless the
// subbasin text marks it ".".
class GlacierWorld {
 public:
  // One text row per grid row: subbasin, glacier code ("." none) and
  // fraction ("." nodata).
  GlacierWorld(const std::vector<std::string>& subbasins, const std::vector<std::string>& codes,
               const std::vector<std::string>& fractions)
      : nrows_(static_cast<int>(subbasins.size())),
        ncols_(static_cast<int>(testdecomp::ParseRegions(subbasins)[1].size()) - 1) {
    // The subbasin, code and fraction grids come first because the two "old" grids are copied from
    // them below. Parsed rows are 1-based with an unused element 0, which is why the column count
    // is the row size less one: "1 1" parses to three elements and gives two columns.
    subbasin_ = Grid(subbasins);
    code_ = Grid(codes);
    fraction_ = Grid(fractions);
    // Elevation falls by 100 per row and rises by 1 per column, so cell (1, 1) lies at 2901 and
    // cell (2, 3) at 2803.
    elevation_ = Filled([](int r, int c) { return 3000.0 - 100.0 * r + c; });
    // The old grids start as copies of the current ones, so a fresh world shows no change of code
    // or fraction. A test creates a change by writing to the current grids afterwards.
    codeOld_ = Filled([this](int r, int c) { return (*code_)[r][c]; });
    fractionOld_ = Filled([this](int r, int c) { return (*fraction_)[r][c]; });
    balance_ = Filled([](int, int) { return 0.0; });
    balanceOld_ = Filled([](int, int) { return 0.0; });
  }

  // The set holds pointers into the world's own grids. The world must therefore outlive whatever
  // uses the set, and changes made through it can be read back from the members.
  GlacierGridSet Grids() {
    GlacierGridSet g;
    g.nrows = nrows_;
    g.ncols = ncols_;
    g.nodata = kNodata;
    g.subbasin = subbasin_->data();
    g.elevation = elevation_->data();
    g.fraction = fraction_->data();
    g.code = code_->data();
    g.fractionOld = fractionOld_->data();
    g.codeOld = codeOld_->data();
    g.balance = balance_->data();
    g.balanceOld = balanceOld_->data();
    return g;
  }

  int nrows_, ncols_;
  std::unique_ptr<testdecomp::TestGrid> subbasin_, code_, fraction_, elevation_, codeOld_, fractionOld_, balance_,
      balanceOld_;

 private:
  std::unique_ptr<testdecomp::TestGrid> Grid(const std::vector<std::string>& text) {
    const testdecomp::RegionMap map = testdecomp::ParseRegions(text);
    // Capturing the local map by reference is enough, because Filled calls the function for every
    // cell before it returns and keeps no copy of it.
    return Filled([&map](int r, int c) { return map[r][c]; });
  }
  template <typename Value>
  std::unique_ptr<testdecomp::TestGrid> Filled(Value value) {
    auto grid = std::make_unique<testdecomp::TestGrid>(nrows_, ncols_, 1, nrows_, kNodata);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) (*grid)[r][c] = value(r, c);
    return grid;
  }
};

// With a cell size of 100 m a full cell is 0.01 km2, the factor that GridArea and the worked
// volumes below depend on. A cell that newly becomes glacier starts with the fraction 0.5.
GlacierSettings Settings(int bands = 1) {
  GlacierSettings s;
  s.vaScaling = kC;
  s.vaExponent = kGamma;
  s.numElevBands = bands;
  s.relSizeNewGlacier = 0.5;
  s.cellsize = 100.0;
  return s;
}

// Sum of fraction times cell area over the glacier's cells, km2.
double GridArea(GlacierWorld& w, int code) {
  // Ten full cells give 10 x 1 x 0.01 = 0.1 km2. The cast to int truncates toward zero, so the
  // extra test for a code of at least 0 keeps values between -1 and 0 from matching code 0.
  double area = 0.0;
  for (int r = 1; r <= w.nrows_; ++r)
    for (int c = 1; c <= w.ncols_; ++c)
      if (static_cast<int>((*w.code_)[r][c]) == code && (*w.code_)[r][c] >= 0) area += (*w.fraction_)[r][c] * 0.01;
  return area;
}

// V = c A^gamma; Chen and Ohmura (1990) give V = 28.5 A^1.357, which agrees
// within 0.2 % at 1 km2 and is the source of the default pair.
TEST(GlacierScaling, VolumeAndAreaFollowTheScalingWithTheirLimits) {
  glacierclass glacier;
  // An area of zero is raised to 0.01 km2 before scaling, and the raised area is written back:
  // 28.5 x 0.01^1.36 = 0.0543056.
  glacier.area = 0.0;
  glacier.GlacierVolumeFromArea();
  EXPECT_EQ(glacier.area, 0.01);
  EXPECT_NEAR(glacier.volume, 0.0543056, 1e-7);

  glacier.volume = 0.3;  // below V_min = 28.5 * 0.0543^1.36 = 0.542216
  // Below the smallest volume both members are rewritten, area to its lower limit and volume to
  // the value that belongs to it, so the pair still obeys the scaling.
  glacier.GlacierAreaFromVolume();
  EXPECT_EQ(glacier.area, 0.0543);
  EXPECT_NEAR(glacier.volume, 0.542216, 1e-6);

  // The round trip starts at 0.0543 because smaller areas do not survive it: 0.02 km2 gives a
  // volume below V_min, and the way back would return 0.0543.
  for (double area : {0.0543, 0.1, 1.0, 25.7}) {
    glacier.area = area;
    glacier.GlacierVolumeFromArea();
    glacier.GlacierAreaFromVolume();
    EXPECT_NEAR(glacier.area / area, 1.0, 1e-12) << area;
  }
  // Chen and Ohmura at 1 km2.
  glacier.area = 1.0;
  glacier.GlacierVolumeFromArea();
  EXPECT_NEAR(glacier.volume, 28.5, 1e-12);
}

TEST(GlacierBands, CellsAtTheRangeEndsGoToTheOuterBands) {
  glacierclass glacier;
  glacier.bandCount = 3;
  // A glacier whose cells all lie at one height has a range of zero width, where no half-open band
  // can contain anything. The cases below expect elevations up to the lowest in the first band and
  // those above the highest in the last.
  glacier.lowest = glacier.highest = 2000.0;
  glacier.BuildElevationBands();
  ASSERT_EQ(glacier.bands.size(), 3u);
  const struct {
    double elevation;
    int band;
  } cases[] = {{1999.0, 0}, {2000.0, 0}, {2000.5, 2}};
  for (const auto& c : cases) {
    // The bands are reused for each case, so the cell of the previous case has to be cleared
    // before the counts are compared.
    glacier.ResetBands();
    glacier.AssignCellToBand({1, 1}, c.elevation);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(glacier.bands[b].cellCount, b == c.band ? 1 : 0) << c.elevation;
  }
  elevationbandclass band;
  band.lower = 10.0;
  band.upper = 20.0;
  // The lower bound belongs to the band and the upper does not, so a cell exactly on a shared
  // boundary falls into one band, the higher one.
  EXPECT_TRUE(band.BandContains(10.0));
  EXPECT_FALSE(band.BandContains(20.0));
}

// Three bands of cells in one row: band 0 two cells, bands 1 and 2 one.
struct ThreeBands {
  ThreeBands() : world({"1 1 1 1"}, {"1 1 1 1"}, {"0.5 0.5 0.5 0.5"}) {
    glacier.bandCount = 3;
    // The range 0 to 30 over three bands makes each 10 high: 5 and 6 fall in band 0, 15 in band 1
    // and 25 in band 2.
    glacier.lowest = 0.0;
    glacier.highest = 30.0;
    glacier.BuildElevationBands();
    for (auto [column, elevation] : {std::pair{1, 5.0}, {2, 6.0}, {3, 15.0}, {4, 25.0}})
      glacier.AssignCellToBand({1, column}, elevation);
    grids = {world.fraction_->data(), world.code_->data()};
  }
  GlacierWorld world;
  glacierclass glacier;
  GlacierFractionGrids grids;
};

TEST(GlacierBands, FractionPerIterationWeightsTheLowerBandsMore) {
  // With band weights 3, 2 and 1 the cell counts 2, 1 and 1 give 3 x 2 + 2 x 1 + 1 x 1 = 9, so 1.8
  // cells become 0.2 per weighted cell. The sign of the request passes to the fraction, not to the
  // weighted count. A request of zero finds no changeable cell.
  const struct {
    double cells;
    int extraWeight;
    double weighted;
  } cases[] = {{1.8, 0, 9.0}, {1.8, 1, 15.0}, {-1.8, 0, 9.0}, {0.0, 0, 0.0}};
  for (const auto& c : cases) {
    ThreeBands t;
    t.glacier.extraWeightBand0 = c.extraWeight;
    // All four fractions are 0.5, so every cell can both grow and shrink, and the weighted count
    // is the same for 1.8 and -1.8.
    const auto [f, d] = t.glacier.FractionPerIteration(c.cells, t.grids);
    EXPECT_EQ(d, c.weighted);
    // No changeable cell: nothing per cell, where F / D would be 0 / 0.
    EXPECT_EQ(f, c.weighted > 0.0 ? c.cells / c.weighted : 0.0);
    EXPECT_FALSE(std::isnan(f));
  }
}

TEST(GlacierBands, ShrinkingCellBelowZeroLeavesTheGlacier) {
  // The total to remove is 0.6. The first cell gives its 0.1 and is empty, so the second gives the
  // other 0.5 and ends at 0.9 - 0.5 = 0.4.
  GlacierWorld w({"1 1"}, {"1 1"}, {"0.1 0.9"});
  elevationbandclass band;
  band.AppendCell({1, 1});
  band.AppendCell({1, 2});
  const GlacierFractionGrids grids{w.fraction_->data(), w.code_->data()};
  // 2 x -0.3: the first cell can give 0.1 only, the second takes the rest.
  const double left = band.ChangeBandFractions(-0.3, grids);
  // The comparison is exact because an emptied cell has to hold 0 itself, not a rounding
  // remainder, and it loses its glacier code in the same step.
  EXPECT_EQ((*w.fraction_)[1][1], 0.0);
  EXPECT_EQ((*w.code_)[1][1], -9999.0);
  EXPECT_NEAR((*w.fraction_)[1][2], 0.4, 1e-12);
  EXPECT_NEAR(left, 0.0, 1e-12);
}

TEST(GlacierBands, BandWithoutChangeableCellPlacesNothing) {
  GlacierWorld w({"1 1"}, {"1 1"}, {"1 1"});
  elevationbandclass band;
  band.AppendCell({1, 1});
  band.AppendCell({1, 2});
  const GlacierFractionGrids grids{w.fraction_->data(), w.code_->data()};
  EXPECT_EQ(band.CountChangeableCells(2.0, grids), 0.0);
  // Full cells cannot grow, so the request of 2 x 0.5 is not placed, yet the result is 0 and not
  // 1. A return of 0 therefore does not by itself mean that the amount was placed.
  EXPECT_EQ(band.ChangeBandFractions(0.5, grids), 0.0);
  EXPECT_EQ((*w.fraction_)[1][1], 1.0);
}

TEST(GlacierBands, AmountLeftAfterFivePassesIsReportedAndReturned) {
  // These fractions add up to 3.80, which leaves room for 3.20 in seven cells. The request of 7 x
  // 0.46 = 3.22 is larger, so at least 0.02 must be left over however many passes are made.
  const std::vector<double> before = {0.24, 0.27, 0.34, 0.54, 0.74, 0.79, 0.88};
  GlacierWorld w({"1 1 1 1 1 1 1"}, {"1 1 1 1 1 1 1"}, {"0.24 0.27 0.34 0.54 0.74 0.79 0.88"});
  elevationbandclass band;
  for (int c = 1; c <= 7; ++c) band.AppendCell({1, c});
  const GlacierFractionGrids grids{w.fraction_->data(), w.code_->data()};
  ::testing::internal::CaptureStderr();
  const double left = band.ChangeBandFractions(0.46, grids);
  // Reading the captured text also ends the capture, so this has to follow the call directly. The
  // exact comparison shows that the message is printed once and nothing else with it.
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "error: could not remove or add the required number of cells for the glacier\n");
  // What was placed plus what is reported as left must equal the request, so no part of the amount
  // is lost between the passes.
  double placed = 0.0;
  for (int c = 1; c <= 7; ++c) placed += (*w.fraction_)[1][c] - before[c - 1];
  EXPECT_GT(left, 1e-5);
  EXPECT_NEAR(left, 7 * 0.46 - placed, 1e-12);
}

TEST(GlacierList, GlacierInTwoSubbasinsIsCode84) {
  GlacierWorld w({"1 1 2", "1 1 2"}, {"4 4 .", ". 4 4"}, {"1 1 .", ". 1 1"});
  snowtest::SnowLog log;
  GlacierInventory inventory(log.log(), Settings(), w.Grids());
  // Stays 0 when nothing is thrown, so a missing exception fails the comparison with 84.
  int code = 0;
  try {
    inventory.CheckGlacierSubbasin();
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 84);
  EXPECT_TRUE(log.ConsoleHas("glacier 4 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\n"
                             "whereas the cell in row 2 and col 3 belongs to subbasin 2.\nPlease make sure"))
      << log.Console();
}

TEST(GlacierList, NewGlacierCellTakesTheFirstNeighbourCodeElseANewOne) {
  // A code of -1 marks a cell that has just become glacier. The cases fix the search order: up,
  // right, down, left, then up-right, down-right, down-left and up-left. A neighbour in another
  // subbasin does not count, so the cell beside glacier 4 gets the new code 5, and with no glacier
  // at all the first code is 1.
  const struct {
    const char* name;
    std::vector<std::string> codes;
    std::vector<std::string> subbasins;
    int row, column;
    int expected;
  } cases[] = {
      {"up before right", {"7 3 .", ". -1 5", ". . ."}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 3},
      {"right before down", {". . .", ". -1 5", ". 6 ."}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 5},
      {"down before left", {". . .", "2 -1 .", ". 6 ."}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 6},
      {"left before diagonals", {"9 . 9", "2 -1 .", "9 . 9"}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 2},
      {"up-right first diagonal", {"9 . 8", ". -1 .", "7 . 6"}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 8},
      {"down-right, down-left, up-left", {"9 . .", ". -1 .", "7 . 6"}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 6},
      {"only up-left", {"9 . .", ". -1 .", ". . ."}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 9},
      {"other subbasin", {". . .", ". -1 4", ". . ."}, {"1 1 1", "1 1 2", "1 1 1"}, 2, 2, 5},
      {"corner: diagonals outside skipped", {". . .", ". 3 .", ". . -1"}, {"1 1 1", "1 1 1", "1 1 1"}, 3, 3, 3},
      {"no glacier known", {". . .", ". -1 .", ". . ."}, {"1 1 1", "1 1 1", "1 1 1"}, 2, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> fractions;
    for (const std::string& row : c.codes) {
      std::string text;
      // Builds the fraction text from the code text: each digit becomes a full cell and "." stays
      // nodata. The minus sign turns into a blank, so "-1" reads as one value and the columns
      // still line up. This works for codes of one digit only.
      for (char ch : row) text += ch == '-' ? ' ' : (std::isdigit(static_cast<unsigned char>(ch)) ? '1' : ch);
      fractions.push_back(text);
    }
    GlacierWorld w(c.subbasins, c.codes, fractions);
    (*w.fraction_)[c.row][c.column] = kNodata;
    snowtest::SnowLog log;
    GlacierInventory inventory(log.log(), Settings(), w.Grids());
    // This call enters the glaciers already on the grid in the inventory, so it comes before the
    // recount that gives the new cell its code.
    inventory.CheckGlacierSubbasin();
    inventory.CountGlacierCells(-1, false);
    EXPECT_EQ((*w.code_)[c.row][c.column], c.expected);
    // The old code grid receives the code too, so the new cell counts as part of the same glacier
    // in both states.
    EXPECT_EQ((*w.codeOld_)[c.row][c.column], c.expected);
    EXPECT_EQ((*w.fraction_)[c.row][c.column], 0.5);  // relSizeNewGlacier
    EXPECT_NE(inventory.Find(c.expected), nullptr);
  }
}

// A 10-cell glacier of full cells, 100 m cells: 0.1 km2 and 1.244070 10^6 m3.
struct TenCells {
  TenCells()
      : world({"1 1 1 1 1 1 1", "1 1 1 1 1 1 1", "1 1 1 1 1 1 1", "1 1 1 1 1 1 1"},
              {". . . . . . .", ". 1 1 1 1 1 .", ". 1 1 1 1 1 .", ". . . . . . ."},
              {". . . . . . .", ". 1 1 1 1 1 .", ". 1 1 1 1 1 .", ". . . . . . ."}),
        inventory(log.log(), Settings(2), world.Grids()) {
    // The check also creates the glacier entry with its area of 0.1 km2. Without it there would be
    // no element 0 to take, and the volume is scaled from that area.
    inventory.CheckGlacierSubbasin();
    glacierclass& glacier = inventory.Glaciers().at(0);
    glacier.GlacierVolumeFromArea();
    // As the state of the last evaluation.
    glacier.oldArea = glacier.area;
    glacier.oldVolume = glacier.volume;
  }
  // Only the current balance is written. The old balance stays 0, so the change seen by the
  // evaluation is the value itself. The loops cover exactly the ten glacier cells.
  void SetBalance(double mm) {
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 6; ++c) (*world.balance_)[r][c] = mm;
  }
  // The order of these members matters: the inventory is built from the log and the grids, so both
  // must be declared before it, and they are destroyed after it.
  snowtest::SnowLog log;
  GlacierWorld world;
  GlacierInventory inventory;
};

TEST(GlacierBalance, LossShrinksTheGlacierByScalingAndTheCellsCarryTheNewArea) {
  TenCells t;
  glacierclass& glacier = t.inventory.Glaciers().at(0);
  EXPECT_NEAR(glacier.volume, 1.244070, 1e-6);
  // 850 mm w.e. / 0.85 = 1 m of ice: 0.01 10^6 m3 per full 100 m cell.
  t.SetBalance(-850.0);
  t.inventory.BalanceGlacierArea();
  // Ten full cells lose 10 x 0.01 = 0.1, which takes the volume from 1.244070 to 1.144070.
  EXPECT_NEAR(glacier.volume, 1.144070, 1e-6);
  EXPECT_NEAR(glacier.area, 0.0940245, 1e-7);
  // A tolerance of 0 asks for the same value: the evaluation stores its result as the old state
  // from which the next one starts.
  EXPECT_NEAR(glacier.oldArea, glacier.area, 0.0);
  // The new area equals about 9.40 full cells, so fractions worth about 0.60 cells must have been
  // removed. The tolerance is 1e-5 of one cell's area.
  EXPECT_NEAR(GridArea(t.world, 1), glacier.area, 1e-5 * 0.01);
  EXPECT_FALSE(t.log.ConsoleHas("too many iterations")) << t.log.Console();
  // The log names the glacier by its position in the list, which is 0, while its code on the grid
  // is 1.
  EXPECT_TRUE(t.log.ConsoleHas("Glacier:\t0\nOld Volume:\t")) << t.log.Console();
}

TEST(GlacierBalance, GlacierStopsShrinkingAtTheSmallestArea) {
  TenCells t;
  // This is 100 m of ice, or 10 x 10^6 m3 from a glacier that holds 1.244, so the volume would
  // turn negative without the lower limit. The cells then carry 5.43 cell areas.
  t.SetBalance(-85000.0);
  t.inventory.BalanceGlacierArea();
  glacierclass& glacier = t.inventory.Glaciers().at(0);
  EXPECT_EQ(glacier.area, 0.0543);
  EXPECT_NEAR(glacier.volume, 0.542216, 1e-6);
  EXPECT_NEAR(GridArea(t.world, 1), 0.0543, 1e-5 * 0.01);
}

// Cells of fraction 1 can only grow into candidate cells next to them.
TEST(GlacierBalance, GainGrowsAGlacierOfFullCellsWithoutTheWarning) {
  TenCells t;
  // The scaled area is about 0.1136 km2, or 11.36 cells. The ten cells are already full, so the
  // rest has to go into the glacier-free cells around them.
  t.SetBalance(2000.0);
  t.inventory.BalanceGlacierArea();
  glacierclass& glacier = t.inventory.Glaciers().at(0);
  // 2000 mm / 0.85 of ice on 10 cells: 0.235294 10^6 m3 more.
  const double area = std::pow((1.244070 + 0.235294) / kC, 1.0 / kGamma);
  EXPECT_NEAR(glacier.area, area, 1e-6);
  EXPECT_EQ(glacier.oldArea, glacier.area);
  EXPECT_NEAR(GridArea(t.world, 1), glacier.area, 1e-5 * 0.01);
  EXPECT_FALSE(t.log.ConsoleHas("too many iterations")) << t.log.Console();
  EXPECT_TRUE(t.log.ConsoleHas("growing the glacier...")) << t.log.Console();
}

TEST(GlacierBalance, NewGlacierCellWithAnUnchangedBalanceAddsNoVolume) {
  TenCells t;
  // A new cell next to the glacier, its balance equal to the old one.
  (*t.world.code_)[2][7] = -1.0;
  (*t.world.balance_)[2][7] = (*t.world.balanceOld_)[2][7] = 300.0;
  t.inventory.CountGlacierCells(-1, false);
  glacierclass& glacier = t.inventory.Glaciers().at(0);
  // Read after the recount and before the evaluation, so that only the evaluation can change it.
  const double volume = glacier.volume;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 7; ++c)
      if ((*t.world.code_)[r][c] == 1.0) { EXPECT_EQ((*t.world.balance_)[r][c], (*t.world.balanceOld_)[r][c]); }
  // If the new cell's 300 mm were taken as a gain from 0, its fraction of 0.5 would add about
  // 0.0018 x 10^6 m3, far above the tolerance.
  t.inventory.BalanceGlacierArea();
  EXPECT_NEAR(glacier.volume, volume, 1e-12);
}

TEST(GlacierBalance, LostBalanceIsSpreadOverTheRemainingFractions) {
  TenCells t;
  t.SetBalance(-500.0);
  // Two cells lost: one shrunk to 0.25 under its code, one gone.
  (*t.world.fraction_)[2][2] = 0.25;
  (*t.world.fraction_)[3][6] = 0.0;
  (*t.world.code_)[3][6] = kNodata;
  // The loss is found by comparing current with old fractions and codes, so the cell without a
  // code still counts through its old one.
  t.inventory.SpreadLostGlacierBalance(-1);
  glacierclass& glacier = t.inventory.Glaciers().at(0);
  EXPECT_DOUBLE_EQ(glacier.lostBalance, 0.75 * -500.0 + 1.0 * -500.0);
  // Adding 500 leaves only what was spread to each cell. The lost -375 - 500 = -875 is shared by
  // the remaining fraction of 8 x 1 + 0.25 = 8.25, about -106.06 per unit, and weighting by
  // fraction must give -875 again.
  double spread = 0.0;
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 7; ++c)
      if ((*t.world.code_)[r][c] == 1.0) spread += (*t.world.fraction_)[r][c] * ((*t.world.balance_)[r][c] + 500.0);
  EXPECT_NEAR(spread, glacier.lostBalance, 1e-9);

  // Without remaining fraction nothing is spread.
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 6; ++c) (*t.world.fraction_)[r][c] = 0.0;
  // The remaining fraction is now 0, so the share per fraction must be set to 0 instead of being
  // divided by it.
  t.inventory.SpreadLostGlacierBalance(-1);
  EXPECT_EQ(glacier.lostBalancePerFraction, 0.0);
}

}  // namespace
