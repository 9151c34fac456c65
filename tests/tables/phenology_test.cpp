#include "tables/phenology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr double kNodata = -9999.0;

// A [row][column] grid indexed from 1.
class TestGrid {
 public:
  TestGrid(int rows, int columns, double fill)
      : data_(static_cast<std::size_t>(rows + 1) * (columns + 1), fill), rows_(rows + 1) {
    for (int r = 0; r <= rows; ++r) rows_[r] = &data_[static_cast<std::size_t>(r) * (columns + 1)];
  }
  double** Rows() { return rows_.data(); }
  double& At(int r, int c) { return rows_[r][c]; }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// A [row][column][level] stack indexed from 1 (levels from 0). The levels of
// neighbouring cells follow each other in one block, so a write past a
// cell's list would land in the next cell.
class TestStack {
 public:
  TestStack(int rows, int columns, int levels, double fill)
      : data_(static_cast<std::size_t>(rows + 1) * (columns + 1) * (levels + 1), fill),
        cells_(static_cast<std::size_t>(rows + 1) * (columns + 1)),
        rows_(rows + 1) {
    for (int r = 0; r <= rows; ++r) {
      rows_[r] = &cells_[static_cast<std::size_t>(r) * (columns + 1)];
      for (int c = 0; c <= columns; ++c)
        rows_[r][c] = &data_[(static_cast<std::size_t>(r) * (columns + 1) + c) * (levels + 1)];
    }
  }
  double*** Rows() { return rows_.data(); }
  double* Cell(int r, int c) { return rows_[r][c]; }

 private:
  std::vector<double> data_;
  std::vector<double*> cells_;
  std::vector<double**> rows_;
};

// A 3 x 3 domain: every cell in the basin and this process's, land-use
// entry 1 in every layer unless a test changes it.
class PhenologyWorld {
 public:
  static constexpr int kRows = 3;
  static constexpr int kColumns = 3;

  PhenologyWorld(int layerCount, int tableFixPointCount)
      : layerCount_(layerCount),
        zone_(kRows, kColumns, 1),
        elevation_(kRows, kColumns, 400),
        region_(kRows, kColumns, 0),
        temperature_(kRows, kColumns, 0),
        theta_(kRows, kColumns, 0),
        average_(kRows, kColumns, 0),
        movingAverage_(kRows, kColumns, 0),
        leafFall_(kRows, kColumns, 0),
        history_(kRows, kColumns, 7, 0) {
    grids.zone = zone_.Rows();
    grids.elevation = elevation_.Rows();
    grids.processRegion = region_.Rows();
    grids.processNumber = 0;
    grids.nodata = kNodata;
    grids.ncols = kColumns;
    grids.layers.resize(layerCount + 1);
    pheno.temperature = temperature_.Rows();
    pheno.temperatureAvg = average_.Rows();
    pheno.temperatureMovAvg7 = movingAverage_.Rows();
    pheno.history = history_.Rows();
    pheno.startDayOfLeaveFall = leafFall_.Rows();
    pheno.tableFixPointCount = tableFixPointCount;
    pheno.layers.resize(layerCount + 1);
    layers_.reserve(layerCount + 1);
    calendars_.reserve(layerCount + 1);
    for (int l = 0; l <= layerCount; ++l) {
      layers_.push_back(LayerStore{TestGrid(kRows, kColumns, 1), TestGrid(kRows, kColumns, 0),
                                   TestGrid(kRows, kColumns, -1), TestGrid(kRows, kColumns, 0),
                                   TestGrid(kRows, kColumns, 0)});
      calendars_.emplace_back(kRows, kColumns, tableFixPointCount, kNodata);
    }
    for (int l = 1; l <= layerCount; ++l) {
      LayerStore& s = layers_[l];
      grids.layers[l].landuse = s.landuse.Rows();
      pheno.layers[l] = {s.forcing.Rows(), s.start.Rows(), s.chilling.Rows(), s.threshold.Rows(),
                         calendars_[l].Rows()};
    }
    table.resize(1);
  }

  void BindMoisture() { pheno.meanThetaInRootZone = theta_.Rows(); }

  // Puts the day's mean straight into every cell and runs the day.
  void Day(int t, double dailyMean) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) average_.At(r, c) = dailyMean;
    SumPhenologyForcing(grids, pheno, table, t, layerCount_, 1, kRows);
  }

  double& Landuse(int l, int r, int c) { return layers_[l].landuse.At(r, c); }
  double& Forcing(int l, int r, int c) { return layers_[l].forcing.At(r, c); }
  double& Start(int l, int r, int c) { return layers_[l].start.At(r, c); }
  double& Chilling(int l, int r, int c) { return layers_[l].chilling.At(r, c); }
  double& Threshold(int l, int r, int c) { return layers_[l].threshold.At(r, c); }
  double* Calendar(int l, int r, int c) { return calendars_[l].Cell(r, c); }
  void SetCalendar(int l, int r, int c, const std::vector<double>& q) {
    for (std::size_t i = 0; i < q.size(); ++i) Calendar(l, r, c)[i] = q[i];
  }
  double& Zone(int r, int c) { return zone_.At(r, c); }
  double& Region(int r, int c) { return region_.At(r, c); }
  double& Temperature(int r, int c) { return temperature_.At(r, c); }
  double& Moisture(int r, int c) { return theta_.At(r, c); }
  double& Average(int r, int c) { return average_.At(r, c); }
  double& MovingAverage(int r, int c) { return movingAverage_.At(r, c); }
  double& LeafFallDay(int r, int c) { return leafFall_.At(r, c); }
  double* History(int r, int c) { return history_.Cell(r, c); }

  LanduseGridSet grids;
  PhenologyGridSet pheno;
  std::vector<LanduseRecord> table;  // entry 0 plus the entries

 private:
  struct LayerStore {
    TestGrid landuse, forcing, start, chilling, threshold;
  };
  int layerCount_;
  TestGrid zone_, elevation_, region_, temperature_, theta_, average_, movingAverage_, leafFall_;
  TestStack history_;
  std::vector<LayerStore> layers_;
  std::vector<TestStack> calendars_;
};

LanduseRecord PhenologyEntry(int method, const std::vector<int>& julDays,
                             const LanduseRecord::DynamicPhenologyParameters& p) {
  LanduseRecord e(method);
  e.SetMethod(method);
  e.SetJulDays(julDays);
  e.SetPhenology(p);
  return e;
}

// Reference values of the sigmoid 28.4 / (1 + exp(-0.185 (T - Tb - 18.4)))
// of the Sarvas / Haenninen forcing model, evaluated with awk:
// awk 'BEGIN{printf "%.7f", 28.4/(1+exp(-0.185*(x-18.4)))}' for x = T - Tb.
TEST(ForcingUnits, FollowTheSigmoidAboveTheBaseAndVanishAtIt) {
  struct Case {
    double aboveBase;
    double units;
  } const cases[] = {{-3.0, 0.0}, {0.0, 0.0}, {1e-6, 0.9136477}, {10.0, 4.9560640}, {18.4, 14.2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.aboveBase);
    EXPECT_NEAR(ForcingUnits(5.0 + k.aboveBase, 5.0), k.units, 5e-7);
  }
}

TEST(ChillingUnits, PeakAtTheOptimumAndVanishAtTheLimits) {
  // Lower limit -4, optimum 3, upper limit 12 degC.
  struct Case {
    double temperature;
    double units;
  } const cases[] = {{-10, 0}, {-4, 0}, {-0.5, 0.5}, {3, 1}, {7.5, 0.5}, {12, 0}, {20, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.temperature);
    EXPECT_DOUBLE_EQ(ChillingUnits(k.temperature, -4, 3, 12), k.units);
  }
  // An upper limit below the optimum leaves nothing between them.
  EXPECT_EQ(ChillingUnits(2, -4, 3, 1), 0.0);
}

TEST(SumPhenologyForcing, WeightsTheForcingIncrementByRootZoneMoisture) {
  // f at T - Tb = 18.4 is 14.2; HReduDry 50 leaves a weight of
  // 1 + factor (m - 50) / 100.
  struct Case {
    const char* name;
    double factor;
    bool bound;
    double moisture;
    double increment;
  } const cases[] = {{"no factor", 0, true, 150, 14.2},
                     {"saturated doubles", 1, true, 150, 28.4},
                     {"half way", 1, true, 100, 21.3},
                     {"drier than HReduDry", 1, true, 40, 14.2},
                     {"moisture grid absent", 1, false, 150, 14.2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PhenologyWorld w(1, 1);
    LanduseRecord::DynamicPhenologyParameters p;
    p.FStar = 1000;
    p.DP1_t1_dorm = 1;
    p.DP1_T_Bf = 5;
    p.JDReset_TStart = 300;
    w.table.push_back(PhenologyEntry(3, {100}, p));
    w.table[1].SetStressFactorDynPhen(k.factor);
    w.table[1].SetHReduDry(50);
    if (k.bound) w.BindMoisture();
    w.Moisture(2, 2) = k.moisture;
    w.Day(120, 23.4);
    EXPECT_NEAR(w.Forcing(1, 2, 2), k.increment, 1e-12);
  }
}

LanduseRecord::DynamicPhenologyParameters ChillingParameters() {
  return {.FStar = 20, .JDReset_TStart = 365, .DP1_t1_dorm = 1, .DP1_T_Bf = 0, .DP2_t0_dorm = 280,
          .DP2_t1_dorm = 60, .DP2_T_Bc = 3, .DP2_T_Bf = 10, .DP2_Par_a = 500, .DP2_Par_b = -0.01,
          .DP2_Offset_1 = -4, .DP2_Offset_2 = 12};
}

TEST(SumPhenologyForcing, ForcingOnlyEntryUsesFStarAndForcingBaseUntilItsChillingSeason) {
  PhenologyWorld w(1, 1);
  w.table.push_back(PhenologyEntry(4, {100}, ChillingParameters()));
  w.table[1].SetForcingOnly(true);
  w.Start(1, 2, 2) = -1;
  w.Threshold(1, 2, 2) = 1000;  // the chilling model's threshold: never reached
  // 18.4 above DP1_T_Bf: 14.2 units a day, F* = 20 passed on the second day.
  w.Day(100, 18.4);
  EXPECT_NEAR(w.Forcing(1, 2, 2), 14.2, 1e-12);
  EXPECT_EQ(w.Start(1, 2, 2), -1);
  w.Day(101, 18.4);
  EXPECT_EQ(w.Start(1, 2, 2), 101);
  // No chilling while the entry is forcing-only, even at the optimum.
  w.Day(279, 3);
  EXPECT_EQ(w.Chilling(1, 2, 2), 0);
  EXPECT_TRUE(w.table[1].GetForcingOnly());
  // Its chilling season begins: the chilling model takes over that day.
  w.Day(280, 3);
  EXPECT_FALSE(w.table[1].GetForcingOnly());
  EXPECT_DOUBLE_EQ(w.Chilling(1, 2, 2), 1);
  EXPECT_EQ(w.Start(1, 2, 2), 101);
}

TEST(SumPhenologyForcing, ChillingSumSetsTheThresholdBeforeForcingBegins) {
  PhenologyWorld w(1, 1);
  w.table.push_back(PhenologyEntry(4, {100}, ChillingParameters()));
  w.Start(1, 2, 2) = 150;
  w.Chilling(1, 2, 2) = 37;
  w.Day(279, 3);  // the day before the season: the sum restarts
  EXPECT_EQ(w.Chilling(1, 2, 2), 0);
  w.Day(300, -0.5);  // started cell inside the season: 0.5 units
  EXPECT_DOUBLE_EQ(w.Chilling(1, 2, 2), 0.5);
  w.Day(365, 3);  // reset after the day's unit
  EXPECT_EQ(w.Start(1, 2, 2), -1);
  EXPECT_DOUBLE_EQ(w.Chilling(1, 2, 2), 1.5);
  w.Day(10, 7.5);  // search running before t1: chilling only
  EXPECT_DOUBLE_EQ(w.Chilling(1, 2, 2), 2.0);
  EXPECT_EQ(w.Forcing(1, 2, 2), 0);
  w.Day(59, 20);  // t1 - 1: threshold a exp(b C) = 500 exp(-0.02)
  EXPECT_DOUBLE_EQ(w.Threshold(1, 2, 2), 500 * std::exp(-0.01 * 2.0));
  w.Day(60, 28.4);  // forcing over DP2_T_Bf = 10: 14.2 units
  EXPECT_NEAR(w.Forcing(1, 2, 2), 14.2, 1e-12);
  EXPECT_DOUBLE_EQ(w.Chilling(1, 2, 2), 2.0);
}

// Method 6 with the fix points 1 start, 2 thirty days later, 3 the latest
// leaf fall (day 320), 4 day 340; leaf fall moves fix point 3.
LanduseRecord::DynamicPhenologyParameters LeafFallParameters(int leafFallFixPoint) {
  return {.FStar = 100, .JDReset_TStart = 365, .DP4_t0_dorm = 330, .DP4_t1_dorm = 40, .DP4_T0 = 2,
          .DP4_T1 = 4, .DP4_Par_a = 400, .DP4_Par_b = -40, .DP4_T_xylstop = 8, .DP4_t_xs1 = 200,
          .DP4_SPSLF = leafFallFixPoint};
}

TEST(SumPhenologyForcing, LeafFallAfterFiveColdDaysAndTheCountRestartsOnAWarmerDay) {
  PhenologyWorld w(1, 4);
  w.table.push_back(PhenologyEntry(6, {-1, 30, 320, 340}, LeafFallParameters(3)));
  w.Start(1, 2, 2) = 120;
  w.SetCalendar(1, 2, 2, {0, 120, 150, 320, 340});
  const double movingAverages[] = {5, 5, 5, 5, 10, 5, 5, 5, 5, 5};  // days 210..219
  for (int i = 0; i < 10; ++i) {
    w.MovingAverage(2, 2) = movingAverages[i];
    w.Day(210 + i, 12);
    EXPECT_EQ(w.LeafFallDay(2, 2), i < 9 ? 0 : 219) << "day " << 210 + i;
  }
  const double* q = w.Calendar(1, 2, 2);
  EXPECT_EQ(q[3], 219);
  EXPECT_EQ(q[4], 219 + 340 - 320);  // keeps its distance
  EXPECT_EQ(q[1], 120);
  EXPECT_EQ(q[2], 150);
  // Found once: later cold days change nothing.
  w.MovingAverage(2, 2) = 3;
  w.Day(225, 3);
  EXPECT_EQ(w.LeafFallDay(2, 2), 219);
  EXPECT_EQ(q[3], 219);
}

TEST(SumPhenologyForcing, LeafFallOnItsFixPointDayAtTheLatest) {
  PhenologyWorld w(1, 4);
  w.table.push_back(PhenologyEntry(6, {-1, 30, 320, 340}, LeafFallParameters(3)));
  w.Start(1, 2, 2) = 120;
  // A fix point before it that lies after the leaf fall moves to the day before.
  w.SetCalendar(1, 2, 2, {0, 120, 330, 320, 340});
  w.MovingAverage(2, 2) = 15;
  w.Day(319, 15);
  EXPECT_EQ(w.LeafFallDay(2, 2), 0);
  w.Day(320, 15);
  EXPECT_EQ(w.LeafFallDay(2, 2), 320);
  const double* q = w.Calendar(1, 2, 2);
  EXPECT_EQ(q[2], 319);
  EXPECT_EQ(q[3], 320);
}

TEST(SumPhenologyForcing, LeafFallAtTheLastFixPointStaysInsideTheCellList) {
  // The leaf-fall fix point is the table's last: the next one would lie one
  // level past the cell's list, in the neighbouring cell.
  PhenologyWorld w(1, 4);
  w.table.push_back(PhenologyEntry(6, {-1, 30, 200, 320}, LeafFallParameters(4)));
  w.Start(1, 2, 2) = 120;
  w.SetCalendar(1, 2, 2, {0, 120, 150, 200, 300});
  w.Landuse(1, 2, 3) = kNodata;
  w.SetCalendar(1, 2, 3, {777});
  w.MovingAverage(2, 2) = 15;
  w.Day(320, 15);
  EXPECT_EQ(w.LeafFallDay(2, 2), 320);
  EXPECT_EQ(w.Calendar(1, 2, 2)[4], 320);
  EXPECT_EQ(w.Calendar(1, 2, 3)[0], 777);
}

TEST(SumPhenologyForcing, StartAtTheLastFixPointStaysInsideTheCellList) {
  PhenologyWorld w(1, 3);
  // Method 6 whose cell calendar has reached fix points 1 and 2: the start
  // goes to fix point 3, the table's last; its successor would be past it.
  w.table.push_back(PhenologyEntry(6, {100, 150, -1}, LeafFallParameters(1)));
  w.Start(1, 2, 2) = -1;
  w.Threshold(1, 2, 2) = 5;
  w.SetCalendar(1, 2, 2, {0, 100, 150, -1});
  w.Landuse(1, 2, 3) = kNodata;
  w.SetCalendar(1, 2, 3, {777});
  w.Day(170, 10);  // 6 degree days over DP4_T1 = 4
  EXPECT_EQ(w.Start(1, 2, 2), 170);
  EXPECT_EQ(w.Calendar(1, 2, 2)[3], 170);
  EXPECT_EQ(w.Calendar(1, 2, 3)[0], 777);
}

TEST(SumPhenologyForcing, ForcingOnlyStartEntersTheCellCalendarAndTheResetRestoresIt) {
  PhenologyWorld w(1, 4);
  LanduseRecord::DynamicPhenologyParameters p = LeafFallParameters(3);
  p.FStar = 10;
  p.DP1_t1_dorm = 32;
  p.DP1_T_Bf = 5;
  w.table.push_back(PhenologyEntry(6, {-1, 30, 320, 340}, p));
  w.table[1].SetForcingOnly(true);
  w.Start(1, 2, 2) = -1;
  w.LeafFallDay(2, 2) = 290;
  w.SetCalendar(1, 2, 2, {0, -1, 30, 320, 340});
  w.Day(100, 23.4);  // 14.2 units over F* = 10
  EXPECT_EQ(w.Start(1, 2, 2), 100);
  const double* q = w.Calendar(1, 2, 2);
  EXPECT_EQ(q[1], 100);
  EXPECT_EQ(q[2], 130);  // thirty days after the start
  w.Day(365, 0);
  EXPECT_EQ(w.Start(1, 2, 2), -1);
  EXPECT_EQ(w.Forcing(1, 2, 2), 0);
  EXPECT_EQ(w.LeafFallDay(2, 2), 0);
  EXPECT_EQ(q[1], -1);
  EXPECT_EQ(q[2], 30);
}

// Method 5: fix points 10, 50, 120 (forcing fix point, 300 degree days),
// 200.
LanduseRecord DegreeDayEntry() {
  LanduseRecord::DynamicPhenologyParameters p;
  p.DP1_T_Bf = 5;
  LanduseRecord e = PhenologyEntry(5, {10, 50, 120, 200}, p);
  e.SetForcingThreshold(std::vector<double>{-1, -1, 300, -1});
  return e;
}

TEST(SumPhenologyForcing, DegreeDaysReachAForcingFixPointByItsSumOrItsOwnDay) {
  PhenologyWorld w(1, 4);
  w.table.push_back(DegreeDayEntry());
  w.SetCalendar(1, 2, 2, {0, 10, 50, -1, 200});
  w.SetCalendar(1, 1, 1, {0, 10, 50, -1, 200});
  w.Forcing(1, 2, 2) = 295;
  w.Forcing(1, 1, 1) = 100;
  w.Day(100, 11);  // 6 degree days: 301 passes 300 in cell (2,2) only
  EXPECT_EQ(w.Calendar(1, 2, 2)[3], 100);
  EXPECT_EQ(w.Calendar(1, 2, 2)[0], 300);
  EXPECT_EQ(w.Calendar(1, 1, 1)[3], -1);
  w.Day(120, 5);
  EXPECT_EQ(w.Calendar(1, 1, 1)[3], 120);
  EXPECT_EQ(w.Calendar(1, 1, 1)[0], 300);
  EXPECT_EQ(w.Calendar(1, 2, 2)[3], 100);
}

TEST(SumPhenologyForcing, DegreeDaysRestartOnTheFirstOfJanuary) {
  PhenologyWorld w(1, 4);
  w.table.push_back(DegreeDayEntry());
  w.SetCalendar(1, 2, 2, {300, 12, 55, 101, 203});
  w.Forcing(1, 2, 2) = 812;
  w.Day(1, 9);
  EXPECT_EQ(w.Forcing(1, 2, 2), 0);
  const double* q = w.Calendar(1, 2, 2);
  const double expected[] = {0, 10, 50, -1, 200};
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(q[i], expected[i]) << "level " << i;
}

TEST(SumPhenologyForcing, CalendarWalkStopsAtTheEndOfTheCellList) {
  // Every fix point of the cell reached: the walk must not read the next
  // cell's list as a fifth fix point.
  PhenologyWorld w(1, 4);
  w.table.push_back(DegreeDayEntry());
  w.SetCalendar(1, 2, 2, {0, 10, 50, 101, 200});
  w.Landuse(1, 2, 3) = kNodata;
  // Read as fix points 5 and 6 they would be passed and not yet reached.
  w.SetCalendar(1, 2, 3, {200, -5});
  w.Day(250, 10);
  const double* q = w.Calendar(1, 2, 2);
  const double expected[] = {0, 10, 50, 101, 200};
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(q[i], expected[i]) << "level " << i;
  EXPECT_EQ(w.Calendar(1, 2, 3)[0], 200);
  EXPECT_EQ(w.Calendar(1, 2, 3)[1], -5);
}

TEST(DailyTemperature, AccumulatesTheDailyMeanAndAveragesUpToSevenDays) {
  PhenologyWorld w(1, 1);
  w.Zone(3, 3) = kNodata;
  w.Region(3, 2) = 1;  // another process's cell
  for (int day = 1; day <= 9; ++day) {
    // Four 6-hour steps around the day's mean.
    const double steps[] = {day - 2.0, day + 1.0, day + 3.0, day - 2.0};
    for (double t : steps) {
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) w.Temperature(r, c) = t;
      AccumulateDailyTemperature(w.grids, w.pheno, 360, 1, 3);
    }
    EXPECT_DOUBLE_EQ(w.Average(2, 2), day);
    AdvanceTemperatureMovingAverage(w.grids, w.pheno, 1, 3);
    // Days 1..n while fewer than seven days are in, then the last seven.
    const double expected = day <= 7 ? (day + 1) / 2.0 : day - 3.0;
    EXPECT_DOUBLE_EQ(w.MovingAverage(2, 2), expected) << "day " << day;
    ClearDailyTemperature(w.grids, w.pheno, 1, 3);
    EXPECT_EQ(w.Average(2, 2), 0);
  }
  EXPECT_EQ(w.pheno.daysAveraged, 7);
  EXPECT_EQ(w.History(2, 2)[1], 9);
  EXPECT_EQ(w.History(2, 2)[7], 3);
  for (auto [r, c] : {std::pair{3, 3}, std::pair{3, 2}}) {
    EXPECT_EQ(w.Average(r, c), 0);
    EXPECT_EQ(w.MovingAverage(r, c), 0);
  }
  // Without evapotranspiration a day is one step of 1440 minutes.
  w.Temperature(1, 1) = 7.25;
  AccumulateDailyTemperature(w.grids, w.pheno, 1440, 1, 3);
  EXPECT_EQ(w.Average(1, 1), 7.25);
}

// The layout of the season run: cells 1..5 in the basin, one outside it and
// one of another process.
struct SeasonCell {
  int row;
  int column;
};
constexpr SeasonCell kSeasonCells[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}};

TEST(SumPhenologyForcing, TwoYearSeasonMatchesAnIndependentAwkComputation) {
  // Same weather and parameters as tests/data/tables/phenology_season.awk.
  PhenologyWorld w(3, 4);
  const LanduseRecord::DynamicPhenologyParameters forcing{
      .FStar = 150, .JDReset_TStart = 365, .DP1_t1_dorm = 32, .DP1_T_Bf = 5};
  LanduseRecord::DynamicPhenologyParameters chilling = forcing;
  chilling.DP2_t0_dorm = 274;
  chilling.DP2_t1_dorm = 45;
  chilling.DP2_T_Bc = 3;
  chilling.DP2_T_Bf = 4;
  chilling.DP2_Par_a = 600;
  chilling.DP2_Par_b = -0.004;
  chilling.DP2_Offset_1 = -4;
  chilling.DP2_Offset_2 = 12;
  const LanduseRecord::DynamicPhenologyParameters chillDays{
      .FStar = 400, .JDReset_TStart = 365, .DP4_t0_dorm = 274, .DP4_t1_dorm = 40, .DP4_T0 = 2, .DP4_T1 = 4,
      .DP4_Par_a = 400, .DP4_Par_b = -40, .DP4_T_xylstop = 9, .DP4_t_xs1 = 230, .DP4_SPSLF = 3};
  w.table.push_back(PhenologyEntry(3, {-1, 60, 200}, forcing));
  w.table.push_back(PhenologyEntry(4, {-1, 60, 200}, chilling));
  w.table.push_back(PhenologyEntry(6, {-1, 30, 345, 350}, chillDays));
  w.table[2].SetForcingOnly(true);
  for (int l = 1; l <= 3; ++l)
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) {
        w.Landuse(l, r, c) = l;
        w.Start(l, r, c) = -1;
        w.Threshold(l, r, c) = l == 2 ? 600 : 400;
        w.SetCalendar(l, r, c, {0, -1, 30, 345, 350});
      }
  w.Landuse(2, 2, 2) = kNodata;  // cell 5 has no land use in layer 2
  w.Zone(2, 3) = kNodata;
  w.Region(3, 1) = 1;
  const double pi = std::atan2(0.0, -1.0);

  std::ostringstream out;
  out.precision(9);
  out << std::fixed;
  for (int year = 1; year <= 2; ++year) {
    const double warming = year == 2 ? 1.5 : 0.0;
    for (int d = 1; d <= 365; ++d) {
      for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 5; ++i)
          w.Temperature(kSeasonCells[i].row, kSeasonCells[i].column) =
              5 + (i + 1) + warming + 12 * std::sin(2 * pi * (d - 110) / 365) + 3 * std::sin(2 * pi * s / 4);
        AccumulateDailyTemperature(w.grids, w.pheno, 360, 1, 3);
      }
      AdvanceTemperatureMovingAverage(w.grids, w.pheno, 1, 3);
      SumPhenologyForcing(w.grids, w.pheno, w.table, d, 3, 1, 3);
      ClearDailyTemperature(w.grids, w.pheno, 1, 3);
      if (d != 120 && d != 250 && d != 300 && d != 364) continue;
      for (int i = 0; i < 5; ++i) {
        const auto [r, c] = kSeasonCells[i];
        out << year << ' ' << d << ' ' << i + 1 << ' ' << static_cast<int>(w.Start(1, r, c)) << ' '
            << w.Forcing(1, r, c) << ' ' << static_cast<int>(w.Start(2, r, c)) << ' ' << w.Forcing(2, r, c)
            << ' ' << w.Chilling(2, r, c) << ' ' << w.Threshold(2, r, c) << ' '
            << static_cast<int>(w.Start(3, r, c)) << ' ' << w.Forcing(3, r, c) << ' ' << w.Chilling(3, r, c)
            << ' ' << w.Threshold(3, r, c) << ' ' << static_cast<int>(w.LeafFallDay(r, c)) << ' '
            << static_cast<int>(w.History(r, c)[0]) << '\n';
      }
    }
  }
  ASSERT_EQ(testsupport::RunCommand("awk -f '" + testsupport::DataPath("tables/phenology_season.awk") +
                                    "' > season.txt"),
            0);
  std::istringstream expected(testsupport::ReadFile("season.txt"));
  std::istringstream actual(out.str());
  std::string expectedLine, actualLine;
  int lines = 0;
  while (std::getline(expected, expectedLine)) {
    ASSERT_TRUE(std::getline(actual, actualLine));
    std::istringstream e(expectedLine), a(actualLine);
    double x = 0, y = 0;
    for (int field = 0; e >> x; ++field) {
      ASSERT_TRUE(a >> y);
      EXPECT_NEAR(y, x, 1e-7 * std::max(1.0, std::fabs(x))) << "field " << field << " of " << expectedLine;
    }
    ++lines;
  }
  EXPECT_EQ(lines, 2 * 4 * 5);
  // Cells outside the basin or of another process are not touched.
  for (auto [r, c] : {std::pair{2, 3}, std::pair{3, 1}})
    for (int l = 1; l <= 3; ++l) {
      EXPECT_EQ(w.Start(l, r, c), -1);
      EXPECT_EQ(w.Forcing(l, r, c), 0);
      EXPECT_EQ(w.Chilling(l, r, c), 0);
      EXPECT_EQ(w.LeafFallDay(r, c), 0);
    }
}

}  // namespace
