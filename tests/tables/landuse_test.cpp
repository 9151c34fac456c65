/*
 * Checks the seasonal parameters of a land-use entry: how a day and a place become a value by
 * interpolation between dated fix points, and how bad dates are refused. MakeRecord fills an entry
 * from a short Calendar; CellGrids supplies per-cell start days, forcing sums and reached days,
 * which Bind hands to entries with dynamic phenology. The queries report failures as thrown ints,
 * while ConsoleCapture holds the text printed on the way. The tests at the end run such queries
 * over a grid in parallel and check that results and messages do not suffer from it.
 */
#include "tables/landuse.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>
#include <vector>

#include "framework/diaglog.h"

namespace {

// Everything written to the console while it lives.
class ConsoleCapture {
 public:
  // Swaps the buffer of std::cout and remembers the old one. Captures can be nested, as in the
  // root-depth test, because they end in reverse order and each puts back what it found.
  ConsoleCapture() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~ConsoleCapture() { std::cout.rdbuf(old_); }
  std::string Text() const { return text_.str(); }

 private:
  // Declared before old_, because members are built in this order and the initializer of old_
  // already needs the buffer of text_.
  std::ostringstream text_;
  std::streambuf* old_;
};

// Per-layer cell grids and stacks as the grid set-up hands them out:
// [layer][row][column] (and [level]), all indexed from 1.
class CellGrids {
 public:
  CellGrids(int layers, int rows, int columns, int levels)
      : rows_(rows), columns_(columns), levels_(levels) {
    // Index 0 exists in each dimension although cells count from 1, hence the + 1 in each factor.
    // CellGrids(1, 1, 1, 4) thus has 2 * 2 * 2 = 8 cells and 8 * 5 = 40 doubles in the stacks.
    const std::size_t cells = static_cast<std::size_t>(layers + 1) * (rows + 1) * (columns + 1);
    stackData_.assign(cells * (levels + 1), 0.0);
    // The vectors get their final size before the loops below take addresses into them; a later
    // resize could leave the pointers dangling. A copy of the object would still point into the
    // original's data.
    stackCells_.resize(cells);
    stackRows_.resize(static_cast<std::size_t>(layers + 1) * (rows + 1));
    stacks_.resize(layers + 1);
    for (auto* g : {&phenoStart_, &forcingThreshold_, &forcingSum_}) g->Allocate(layers, rows, columns);
    for (int l = 0; l <= layers; ++l) {
      stacks_[l] = &stackRows_[static_cast<std::size_t>(l) * (rows + 1)];
      for (int r = 0; r <= rows; ++r) {
        stacks_[l][r] = &stackCells_[CellIndex(l, r, 0)];
        for (int c = 0; c <= columns; ++c) stacks_[l][r][c] = &stackData_[CellIndex(l, r, c) * (levels + 1)];
      }
    }
  }
  double*** const* Stacks() const { return stacks_.data(); }
  double** const* PhenoStart() const { return phenoStart_.layers.data(); }
  double** const* ForcingThreshold() const { return forcingThreshold_.layers.data(); }
  double** const* ForcingSum() const { return forcingSum_.layers.data(); }
  double* Days(int layer, int row, int column) { return stacks_[layer][row][column]; }
  // Element i of q goes to level i, beginning with level 0, which is no fix point. A shorter list
  // leaves the upper levels as they were; one longer than levels + 1 would run into the next cell.
  void SetDays(int layer, int row, int column, const std::vector<double>& q) {
    for (std::size_t i = 0; i < q.size(); ++i) Days(layer, row, column)[i] = q[i];
  }
  double& StartDay(int layer, int row, int column) { return phenoStart_.layers[layer][row][column]; }
  double& ForcingSumAt(int layer, int row, int column) { return forcingSum_.layers[layer][row][column]; }
  // The record gets the pointers and the level count but no row or column counts. The grids have
  // to outlive the record's queries, and the cell numbers asked for must stay within the grid.
  void Bind(LanduseRecord& record) {
    record.BindCellReferences(Stacks(), PhenoStart(), ForcingThreshold(), ForcingSum(), levels_);
  }

 private:
  struct LayerGrids {
    std::vector<double> data;
    std::vector<double*> rows;
    std::vector<double**> layers;
    void Allocate(int layerCount, int rowCount, int columnCount) {
      // The same layout as the stacks, without the levels: one flat block of zeros and two tables
      // of pointers into it. An untouched cell therefore has start day 0, not the -1 that stands
      // for no start.
      data.assign(static_cast<std::size_t>(layerCount + 1) * (rowCount + 1) * (columnCount + 1), 0.0);
      rows.resize(static_cast<std::size_t>(layerCount + 1) * (rowCount + 1));
      layers.resize(layerCount + 1);
      for (int l = 0; l <= layerCount; ++l) {
        layers[l] = &rows[static_cast<std::size_t>(l) * (rowCount + 1)];
        for (int r = 0; r <= rowCount; ++r)
          layers[l][r] = &data[(static_cast<std::size_t>(l) * (rowCount + 1) + r) * (columnCount + 1)];
      }
    }
  };
  // Row-major position with the slack index 0 counted in. For 2 rows and 2 columns, layer 1, row
  // 2, column 1 is at (1 * 3 + 2) * 3 + 1 = 16. The constructor already calls it, so rows_ and
  // columns_ have to be set in the initializer list.
  std::size_t CellIndex(int l, int r, int c) const {
    return (static_cast<std::size_t>(l) * (rows_ + 1) + r) * (columns_ + 1) + c;
  }
  int rows_, columns_, levels_;
  std::vector<double> stackData_;
  std::vector<double*> stackCells_;
  std::vector<double**> stackRows_;
  std::vector<double***> stacks_;
  LayerGrids phenoStart_, forcingThreshold_, forcingSum_;
};

// A day below 0 marks the fix point that the phenological start replaces, where the method has
// one. An empty altDep stands for a gradient of 0 at each fix point.
struct Calendar {
  int method;
  std::vector<int> days;
  std::vector<double> values;  // used for every list
  std::vector<double> altDep;
};

LanduseRecord MakeRecord(const Calendar& calendar, int code = 17) {
  LanduseRecord record(code);
  record.SetMethod(calendar.method);
  // Has to come before the lists: their setters compare the length with the number of fix points
  // and throw while there are none.
  record.SetJulDays(calendar.days);
  for (auto set : {&LanduseRecord::SetAlbedo, &LanduseRecord::SetLAI, &LanduseRecord::SetZ0,
                   &LanduseRecord::SetVCF, &LanduseRecord::SetRootDepth,
                   &LanduseRecord::SetSRStemDiameter, &LanduseRecord::SetSRResidCovrg,
                   &LanduseRecord::SetNFactor, &LanduseRecord::SetRsc,
                   &LanduseRecord::SetRsInterception, &LanduseRecord::SetRsEvaporation}) {
    (record.*set)(calendar.values);
  }
  record.SetAltDep(calendar.altDep.empty() ? std::vector<double>(calendar.days.size(), 0.0)
                                           : calendar.altDep);
  // Finds the first negative day and passes its 1-based number, so {60, -1, 30, 300} gives 2.
  // Without one, -1 goes in. The last fix point is not searched.
  if (calendar.method == 3 || calendar.method == 4 || calendar.method == 6) {
    int start = -1;
    for (std::size_t i = 0; i + 1 < calendar.days.size(); ++i) {
      if (calendar.days[i] < 0) {
        start = static_cast<int>(i) + 1;
        break;
      }
    }
    record.SetStartFixPoint(start);
  }
  return record;
}

class LanduseRecordTest : public ::testing::Test {
 protected:
  DiagnosticsLog log{"landuse_diag.xml", 4};
};

// ---- Calendar ----

TEST(LanduseCalendar, DayOfYearFollowsTheGregorianLeapRule) {
  // The day is simply added to the days of the earlier months: 29 February 1900 gives 31 + 29 =
  // 60, the same as 1 March 1900, and month 0 adds nothing, so day 5 stays 5.
  struct Case {
    int day, month, year, expected;
  } cases[] = {{29, 2, 1900, 60}, {29, 2, 2000, 60}, {29, 2, 2001, 60}, {29, 2, 2100, 60},
               {31, 12, 2000, 366}, {31, 12, 1900, 365}, {31, 12, 2001, 365}, {1, 3, 2000, 61},
               {1, 3, 1900, 60},    {5, 0, 2001, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(LanduseRecord::DayOfYear(c.day, c.month, c.year), c.expected)
        << c.day << "." << c.month << "." << c.year;
  }
}

// Oracle: std::chrono's proleptic Gregorian calendar.
TEST(LanduseCalendar, DayOfYearMatchesChronoForEveryDayFrom1900To2100) {
  using namespace std::chrono;
  for (sys_days day = sys_days{year{1900} / January / 1}; day <= sys_days{year{2100} / December / 31};
       day += days{1}) {
    const year_month_day date{day};
    const int expected = (day - sys_days{date.year() / January / 1}).count() + 1;
    ASSERT_EQ(LanduseRecord::DayOfYear(static_cast<int>(static_cast<unsigned>(date.day())),
                                       static_cast<int>(static_cast<unsigned>(date.month())),
                                       static_cast<int>(date.year())),
              expected)
        << static_cast<int>(date.year()) << "-" << static_cast<unsigned>(date.month()) << "-"
        << static_cast<unsigned>(date.day());
  }
}

TEST(LanduseCalendar, RefusesDaysOfYearOutsideTheYearWithCode150) {
  // The sum is what is checked, not the day within its month: 32 December 2000 is 335 + 32 = 367,
  // and day -40 of February 2001 is 31 - 40 = -9.
  struct Case {
    int day, month, year;
  } cases[] = {{367, 1, 2001}, {-1, 1, 2001}, {32, 12, 2000}, {33, 12, 2001}, {33, 13, 2001}, {-40, 2, 2001}};
  for (const auto& c : cases) {
    try {
      LanduseRecord::DayOfYear(c.day, c.month, c.year);
      ADD_FAILURE() << "accepted " << c.day << "." << c.month << "." << c.year;
    } catch (int code) {
      EXPECT_EQ(code, 150);
    }
  }
}

// ---- Altitude shift ----

TEST_F(LanduseRecordTest, AltitudeShiftTruncatesTowardZero) {
  // The shift is the height above 400 m times the gradient, cut off toward zero: 1000 * 0.0249 =
  // 24.9 becomes 24, and -400 * 0.0249 = -9.96 becomes -9, where rounding down would give -10.
  struct Case {
    double altitude, altDep;
    int shift;
  } cases[] = {{400, 0.0249, 0}, {1400, 0.0249, 24}, {0, 0.0249, -9}, {0, 0.025, -10},
               {400, -0.5, 0},   {1400, -0.0249, -24}};
  for (const auto& c : cases) {
    const LanduseRecord record = MakeRecord({2, {100, 200, 300}, {1, 2, 3}, {c.altDep, c.altDep, c.altDep}});
    const auto shifted = record.AltitudeShift(log, -1, c.altitude);
    ASSERT_EQ(shifted.size(), 4u);
    EXPECT_EQ(shifted[1], 100 + c.shift) << c.altitude << " m, " << c.altDep;
    EXPECT_EQ(shifted[3], 300 + c.shift);
    EXPECT_EQ(shifted[0], 300 - 366) << "element 0 stays unshifted";
    // The record's own calendar is not touched.
    EXPECT_EQ(record.GetJulDay(1), 100);
  }
}

TEST_F(LanduseRecordTest, FixPointIndexFindsTheFirstFixPointNotBeforeTheDay) {
  const LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {}});
  // An index one past the last, 4 for three fix points, means that the day lies after the last fix
  // point, where the value runs on over the year end.
  struct Case {
    int day, index;
  } cases[] = {{1, 1}, {60, 1}, {61, 2}, {150, 2}, {240, 3}, {241, 4}, {366, 4}};
  for (const auto& c : cases) EXPECT_EQ(record.FixPointIndex(log, c.day, -1, 400), c.index) << c.day;
}

// ---- Interpolation between fix points ----

// Hand-computed: fix points 60/150/240 with values 1/2/3; element 0 carries
// value 3 at day 240 - 366 = -126.
TEST_F(LanduseRecordTest, InterpolatesAcrossTheYearEnd) {
  const LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {}});
  // After the last fix point the day counts as 366 days earlier, so 300 becomes -66. Between -126
  // with value 3 and 60 with value 1 lie 186 days, which gives (3 * 126 + 1 * 60) / 186 = 438 /
  // 186.
  struct Case {
    int day;
    double expected;
  } cases[] = {{105, 1.5}, {300, 438.0 / 186.0}, {30, 246.0 / 186.0}, {60, 1.0},
               {150, 2.0}, {240, 3.0},           {366, (3.0 * 60 + 1.0 * 126) / 186.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, c.day, 1, 1, 1, 400), c.expected) << "day " << c.day;
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, c.day, 1, 1, 1, 400), c.expected) << "day " << c.day;
  }
  // 300 is 2.354839 and 30 is 1.322581 to six decimals.
  EXPECT_NEAR(record.Z0AtDay(log, 300, 1, 1, 1, 400), 2.354839, 5e-7);
  EXPECT_NEAR(record.Z0AtDay(log, 30, 1, 1, 1, 400), 1.322581, 5e-7);
}

TEST_F(LanduseRecordTest, EveryListFollowsItsOwnValues) {
  LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {}});
  record.SetRsc(std::vector<double>{10, 20, 30});
  record.SetRootDepth(std::vector<double>{100, 200, 300});
  record.SetSRResidCovrg(std::vector<double>{0.1, 0.2, 0.3});
  // Day 105 is halfway from 60 to 150. The date forms take the altitude before row and column, the
  // day forms after them; as these are plain numbers, a mix-up would still compile.
  EXPECT_DOUBLE_EQ(record.RscAtDate(log, 15, 4, 2001, 1, 400, 1, 1), 15.0);  // day 105
  EXPECT_DOUBLE_EQ(record.RootDepthAtDate(log, 15, 4, 2001, 1, 400, 1, 1), 150.0);
  EXPECT_DOUBLE_EQ(record.SRResidCovrgAtDate(log, 15, 4, 2001, 1, 400, 1, 1), 0.15);
  EXPECT_DOUBLE_EQ(record.VCFAtDate(log, 15, 4, 2001, 1, 400, 1, 1), 1.5);
  // In a leap year 15 April is day 106.
  EXPECT_DOUBLE_EQ(record.VCFAtDate(log, 15, 4, 2000, 1, 400, 1, 1), 1.0 + 46.0 / 90.0);
}

TEST_F(LanduseRecordTest, AltitudeMovesTheFixPointsOfTheValues) {
  // At 1400 m the fix points lie 24 days later: 84/174/264.
  const LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {0.0249, 0.0249, 0.0249}});
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 129, 1, 1, 1, 1400), 1.5);
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 174, 1, 1, 1, 1400), 2.0);
  // Past 264 the wrap interpolates from the unshifted 240 - 366 = -126 to 84.
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 300, 1, 1, 1, 1400), (3.0 * 150 + 1.0 * 60) / 210.0);
}

// The once-per-step value of an entry must be what every cell of a finite
// altitude gets; entries with an altitude shift, cell calendars or fix-point
// days outside the year keep the per-cell queries.
TEST_F(LanduseRecordTest, SameOnEveryCellOnlyWhereNoCellChangesTheValue) {
  struct Case {
    Calendar calendar;
    bool same;
  };
  // Days from -1 to 366 can pass, while 367 and -2 do not. A gradient of nan counts as a shift.
  // Methods 3 to 6 give false even with gradients of 0, because the cell can move their fix
  // points.
  const std::vector<Case> cases = {
      {{2, {60, 150, 240}, {0.1, 0.5, 0.3}, {}}, true},
      {{2, {1, 366}, {0.2, 0.9}, {}}, true},
      {{0, {-1, 200}, {0.2, 0.9}, {}}, true},
      {{2, {60, 150, 240}, {0.1, 0.5, 0.3}, {0.0, 0.001, 0.0}}, false},
      {{2, {60, 150, 240}, {0.1, 0.5, 0.3}, {0.0, std::nan(""), 0.0}}, false},
      {{2, {60, 367}, {0.1, 0.5}, {}}, false},
      {{2, {-2, 150}, {0.1, 0.5}, {}}, false},
      {{3, {60, -1, 30, 300}, {1, 2, 3, 4}, {}}, false},
      {{4, {60, -1, 30, 300}, {1, 2, 3, 4}, {}}, false},
      {{5, {60, 150, 240}, {0.1, 0.5, 0.3}, {}}, false},
      {{6, {60, -1, 30, 300}, {1, 2, 3, 4}, {}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LanduseRecord record = MakeRecord(cases[i].calendar);
    EXPECT_EQ(record.SameOnEveryCell(), cases[i].same) << "case " << i;
    if (!record.SameOnEveryCell()) continue;
    for (int day = 1; day <= 366; ++day) {
      // The value at the reference altitude has to be matched exactly, not within a tolerance,
      // because it stands in for each cell's own query. The extreme heights show that a gradient
      // of 0 cancels any finite altitude.
      const double reference = record.SRResidCovrgAtDay(log, day, 1, 0, 0, LanduseRecord::kReferenceAltitude);
      for (double altitude : {-430.0, 0.0, 399.9, 400.0, 3000.5, 8848.0, 1e300, -1e300})
        ASSERT_EQ(record.SRResidCovrgAtDay(log, day, 1, 2, 3, altitude), reference)
            << "case " << i << ", day " << day << ", altitude " << altitude;
    }
  }
  EXPECT_FALSE(LanduseRecord(5).SameOnEveryCell()) << "no fix points";
}

TEST_F(LanduseRecordTest, FixPointsOnTheSameDayGiveTheLowerValueWithoutDivision) {
  // Fix point 1 shifted to -1 coincides with element 0 (365 - 366): the wrap
  // pair lies on one day.
  const LanduseRecord record = MakeRecord({2, {5, 100, 365}, {1, 2, 3}, {-0.006, 0, 0}});
  // 1000 m times -0.006 moves day 5 to -1, and element 0 lies at 365 - 366 = -1 as well. The
  // negative day ends the search at fix point 1, so day 50 uses this pair; with no days between
  // them, the value 3 of element 0 is taken.
  EXPECT_EQ(record.AltitudeShift(log, -1, 1400)[1], -1);
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 50, 1, 1, 1, 1400), 3.0);

  // A cell calendar whose last two fix points fall on one day.
  LanduseRecord cellRecord = MakeRecord({5, {1, 100, 200, 366}, {1, 2, 3, 4}, {}});
  cellRecord.SetForcingThreshold(std::vector<double>{0, 0, 0, 0});
  CellGrids grids(1, 1, 1, 4);
  // Levels 3 and 4 share day 200. Day 250 falls to that last pair, whose distance is 0, and gets
  // the value of the earlier one, 3.
  grids.SetDays(1, 1, 1, {0, 1, 100, 200, 200});
  grids.Bind(cellRecord);
  const double value = cellRecord.AlbedoAtDay(log, 250, 1, 1, 1, 400);
  EXPECT_DOUBLE_EQ(value, 3.0);
}

// ---- Method 1: monthly resistances ----

TEST_F(LanduseRecordTest, MonthlyResistancesInterpolateBetweenMidMonths) {
  LanduseRecord record(3);
  record.SetMethod(1);
  // Four fix points and twelve resistances fit together here: with method 1 the resistance lists
  // hold one value per month and do not follow the fix points.
  record.SetJulDays(std::vector<int>{90, 120, 270, 300});
  std::vector<double> months(12);
  for (int m = 1; m <= 12; ++m) months[m - 1] = 100.0 + 10.0 * m;  // Jan 110 .. Dec 220
  record.SetRsc(months);
  record.SetRsInterception(months);
  record.SetRsEvaporation(months);
  using Form = double (LanduseRecord::*)(DiagnosticsLog&, int, int, int, int, double, int, int) const;
  for (Form form : {&LanduseRecord::RscAtDate, &LanduseRecord::RsInterceptionAtDate,
                    &LanduseRecord::RsEvaporationAtDate}) {
    for (int year : {2000, 2001}) {
      for (int m = 1; m <= 12; ++m) {
        // Altitude and cell do not enter.
        EXPECT_EQ((record.*form)(log, 15, m, year, 1, 2500, 7, 9), months[m - 1]) << m << "/" << year;
      }
    }
    const double feb = months[1], mar = months[2];
    // The values belong to the 15th of a month. 1 March 2001 is 14 days from both neighbours; in
    // 2000 it is 15 of 29 days after 15 February, so March weighs 15/29.
    EXPECT_DOUBLE_EQ((record.*form)(log, 1, 3, 2001, 1, 400, 1, 1), (feb + mar) / 2);
    EXPECT_DOUBLE_EQ((record.*form)(log, 1, 3, 2000, 1, 400, 1, 1), feb * 14 / 29 + mar * 15 / 29);
    // Year wrap: 1 January lies between mid-December (element 0) and
    // mid-January; 31 December between mid-December and mid-January (element 13).
    EXPECT_DOUBLE_EQ((record.*form)(log, 1, 1, 2001, 1, 400, 1, 1), 220.0 * 14 / 31 + 110.0 * 17 / 31);
    EXPECT_DOUBLE_EQ((record.*form)(log, 31, 12, 2001, 1, 400, 1, 1), 220.0 * 15 / 31 + 110.0 * 16 / 31);
  }
}

TEST_F(LanduseRecordTest, MonthlyPathRefusesMonthsOutsideTheYear) {
  LanduseRecord record(3);
  record.SetMethod(1);
  record.SetJulDays(std::vector<int>{90, 120, 270, 300});
  record.SetRsc(std::vector<double>(12, 50.0));
  // Month 0 is accepted by DayOfYear but refused here with 154, as there is no monthly value for
  // it. Day 400 of March has a proper month and fails on the day limit instead, 59 + 400 = 459,
  // hence 150.
  struct Case {
    int day, month, code;
  } cases[] = {{15, 13, 154}, {15, 0, 154}, {1, -3, 154}, {400, 3, 150}};
  for (const auto& c : cases) {
    try {
      record.RscAtDate(log, c.day, c.month, 2001, 1, 400, 1, 1);
      ADD_FAILURE() << "accepted " << c.day << "." << c.month;
    } catch (int code) {
      EXPECT_EQ(code, c.code) << c.day << "." << c.month;
    }
  }
}

// ---- Dynamic phenology ----

TEST_F(LanduseRecordTest, StartMethodsHoldTheValueBeforeTheStart) {
  // Fix point 2 stands for the start; fix point 3 lies 30 days after it.
  for (int method : {3, 4, 6}) {
    LanduseRecord record = MakeRecord({method, {60, -1, 30, 300}, {1, 2, 3, 4}, {}});
    ASSERT_EQ(record.GetStartFixPoint(), 2);
    // Not started: the value stays at fix point 1 after day 60.
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 100, 1, 1, 1, 400), 1.0) << method;
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 250, 1, 1, 1, 400), 1.0) << method;

    CellGrids grids(1, 2, 2, 4);
    grids.StartDay(1, 2, 1) = 120.7;  // truncated to day 120
    grids.StartDay(1, 1, 1) = -1;
    grids.Bind(record);
    // Method 6 would otherwise follow the cell's own days from the stacks. Binding again with the
    // start days alone leaves these as the only cell input, so that the three methods can share
    // the checks below.
    if (method == 6) record.BindCellReferences(nullptr, grids.PhenoStart(), nullptr, nullptr, 4);
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 100, 1, 2, 1, 400), 1.0) << method;
    // On the start day itself the value of fix point 1 still holds. Later the line runs from value
    // 2 on day 120 to value 3 on day 150, so day 130 gives 2 + 10/30.
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 120, 1, 2, 1, 400), 1.0) << method;
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 130, 1, 2, 1, 400), 2.0 + 10.0 / 30.0) << method;
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 150, 1, 2, 1, 400), 3.0) << method;
    EXPECT_DOUBLE_EQ(record.LAIAtDay(log, 130, 1, 1, 1, 400), 1.0) << "cell without start";
  }
}

// Decided: a dynamic-phenology entry without a negative day has no start fix
// point (-1); the start substitution is skipped instead of writing before the list.
TEST_F(LanduseRecordTest, StartMethodWithoutStartFixPointUsesItsPlainCalendar) {
  const LanduseRecord plain = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {0.01, 0.01, 0.01}});
  LanduseRecord record = MakeRecord({3, {60, 150, 240}, {1, 2, 3}, {0.01, 0.01, 0.01}});
  ASSERT_EQ(record.GetStartFixPoint(), -1);
  CellGrids grids(1, 1, 1, 3);
  grids.StartDay(1, 1, 1) = 90;
  grids.Bind(record);
  // At 900 m the shift is 500 * 0.01 = 5 days. The start day 90 passed here must not show up in
  // the list, since the entry has no fix point to take it.
  const auto shifted = record.AltitudeShift(log, 90, 900);
  EXPECT_EQ(std::vector<int>(shifted.begin(), shifted.end()), (std::vector<int>{-126, 65, 155, 245}));
  for (int day : {1, 30, 61, 100, 155, 200, 300, 366}) {
    EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, day, 1, 1, 1, 900), plain.AlbedoAtDay(log, day, 1, 1, 1, 900))
        << day;
  }
}

TEST_F(LanduseRecordTest, ForcingMethodFollowsTheForcingSum) {
  LanduseRecord record = MakeRecord({5, {1, 100, 200, 366}, {1, 2, 3, 4}, {}});
  record.SetForcingThreshold(std::vector<double>{0, 0, 150, 0});
  CellGrids grids(1, 1, 3, 4);
  // Fix points 1 and 2 reached on days 1 and 110 with a forcing sum of 50;
  // fix point 3 still ahead.
  for (int c = 1; c <= 3; ++c) grids.SetDays(1, 1, c, {50, 1, 110, -1, -1});
  // Progress between fix points 2 and 3 is the share of the forcing reached: cell 1 has (100 - 50)
  // / (150 - 50) = 0.5, so 2.5. Cell 2 is at the threshold and gets the full 3. In cell 3 nothing
  // is left between 150 and 150, and the value stays at 2.
  grids.ForcingSumAt(1, 1, 1) = 100;
  grids.ForcingSumAt(1, 1, 2) = 150;
  grids.Days(1, 1, 3)[0] = 150;  // the threshold equals the sum already counted
  grids.Bind(record);
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 150, 1, 1, 1, 400), 2.5);
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 300, 1, 1, 1, 400), 2.5) << "the day does not enter";
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 150, 1, 1, 2, 400), 3.0) << "sum reached the threshold";
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 150, 1, 1, 3, 400), 2.0);
  // Before fix point 2 is reached the cell's own days interpolate.
  EXPECT_DOUBLE_EQ(record.AlbedoAtDay(log, 55, 1, 1, 1, 400), 1.0 + 54.0 / 109.0);
}

TEST_F(LanduseRecordTest, CellCalendarInterpolatesByDayWithoutThreshold) {
  LanduseRecord record = MakeRecord({6, {60, -1, 30, 300}, {1, 2, 3, 4}, {}});
  CellGrids grids(2, 1, 1, 5);
  // Level 0 serves as the day of element 0, which has the last value, 4. Day 30 thus lies halfway
  // to fix point 1 on day 60 and gives 4 - 3 * 0.5 = 2.5. The four fix points leave level 5
  // unused.
  grids.SetDays(2, 1, 1, {0, 60, 130, 160, 300});
  grids.Bind(record);
  EXPECT_DOUBLE_EQ(record.VCFAtDay(log, 140, 2, 1, 1, 400), 2.0 + 10.0 / 30.0);
  EXPECT_DOUBLE_EQ(record.VCFAtDay(log, 330, 2, 1, 1, 400), 4.0 + 30.0 / 140.0) << "extrapolates";
  EXPECT_DOUBLE_EQ(record.VCFAtDay(log, 30, 2, 1, 1, 400), 4.0 + (1.0 - 4.0) * 30.0 / 60.0);
}

TEST_F(LanduseRecordTest, InitPhenologyStartAssumesAnEarlierStartLateInTheYear) {
  // 1 May 2001 is day 121 and past the limit of 100, so a start on day 70 is assumed, 30 days
  // before the limit. 1 March is day 60 and leaves -1. Method 3 sets the forcing-only flag for
  // either date; methods 2 and 5 change neither value.
  struct Case {
    int method, day, month, initialStartDay;
    bool forcingOnly;
  } cases[] = {{3, 1, 5, 70, true},  {4, 1, 5, 70, true}, {6, 1, 5, 70, true},
               {3, 1, 3, -1, true},  {2, 1, 5, -1, false}, {5, 1, 5, -1, false}};
  for (const auto& c : cases) {
    LanduseRecord record = MakeRecord({c.method, {60, -1, 30, 300}, {1, 2, 3, 4}, {}});
    LanduseRecord::DynamicPhenologyParameters phenology;
    phenology.maxStartJDforDP1 = 100;
    record.SetPhenology(phenology);
    record.SetInitialStartDay(-1);
    record.InitPhenologyStart(c.day, c.month, 2001);
    EXPECT_EQ(record.GetInitialStartDay(), c.initialStartDay) << c.method << " " << c.month;
    EXPECT_EQ(record.GetForcingOnly(), c.forcingOnly) << c.method;
  }
}

TEST_F(LanduseRecordTest, InitPhenologyStartRefusesADateWithoutChangingTheRecord) {
  LanduseRecord record = MakeRecord({3, {60, -1, 30, 300}, {1, 2, 3, 4}, {}});
  record.SetInitialStartDay(-1);
  EXPECT_THROW(
      {
        try {
          record.InitPhenologyStart(32, 12, 2000);
        } catch (int code) {
          EXPECT_EQ(code, 150);
          throw;
        }
      },
      int);
  // The date has to be refused before the record is written to, so that the flag and the start day
  // keep their earlier values.
  EXPECT_FALSE(record.GetForcingOnly());
  EXPECT_EQ(record.GetInitialStartDay(), -1);
}

// ---- Vegetation period of the balance ----

TEST_F(LanduseRecordTest, VegetationPeriodStartsAndStopsOnItsFixPoints) {
  LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {0.0249, 0.0249, 0.0249}});
  record.SetStartVegetationPeriodForBalance(2);
  record.SetStopVegetationPeriodForBalance(3);
  for (int day = 1; day <= 366; ++day) {
    EXPECT_EQ(record.VegetationStartAtDay(log, day, 1, 1, 1, 400), day == 150 ? 150 : -1) << day;
    EXPECT_EQ(record.VegetationStopAtDay(log, day, 1, 1, 1, 400), day == 240 ? 240 : -1) << day;
    EXPECT_EQ(record.VegetationStartAtDay(log, day, 1, 1, 1, 1400), day == 174 ? 174 : -1) << day;
  }
  EXPECT_EQ(record.VegetationStartAtDate(log, 30, 5, 2001, 1, 400, 1, 1), 150);

  // The cell's own calendar: fix point 2 reached on day 130.
  LanduseRecord cellRecord = MakeRecord({5, {1, 100, 200, 366}, {1, 2, 3, 4}, {}});
  cellRecord.SetForcingThreshold(std::vector<double>{0, 0, 0, 0});
  cellRecord.SetStartVegetationPeriodForBalance(2);
  cellRecord.SetStopVegetationPeriodForBalance(3);
  CellGrids grids(1, 1, 1, 4);
  grids.SetDays(1, 1, 1, {0, 1, 130, 210, 366});
  grids.Bind(cellRecord);
  // With the cell's calendar the start indicator answers within the period with the queried day,
  // so 180 gives 180, while a fixed calendar answers on the start day alone. The stop indicator
  // keeps to its one day here too.
  EXPECT_EQ(cellRecord.VegetationStartAtDay(log, 129, 1, 1, 1, 400), -1);
  EXPECT_EQ(cellRecord.VegetationStartAtDay(log, 130, 1, 1, 1, 400), 130);
  EXPECT_EQ(cellRecord.VegetationStartAtDay(log, 180, 1, 1, 1, 400), 180) << "within the period";
  EXPECT_EQ(cellRecord.VegetationStartAtDay(log, 220, 1, 1, 1, 400), -1) << "after the stop";
  EXPECT_EQ(cellRecord.VegetationStopAtDay(log, 210, 1, 1, 1, 400), 210);
  EXPECT_EQ(cellRecord.VegetationStopAtDay(log, 211, 1, 1, 1, 400), -1);
}

TEST_F(LanduseRecordTest, VegetationIndicatorsWithoutPeriodNeverGiveADay) {
  LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {}});
  // Initial values: no start (0), stop 1000.
  ASSERT_EQ(record.GetStartVegetationPeriodForBalance(), 0);
  ASSERT_EQ(record.GetStopVegetationPeriodForBalance(), 1000);
  LanduseRecord cellRecord = MakeRecord({5, {1, 100, 200, 366}, {1, 2, 3, 4}, {}});
  CellGrids grids(1, 1, 1, 4);
  grids.SetDays(1, 1, 1, {0, 1, 100, 200, 366});
  grids.Bind(cellRecord);
  // The stop number 1000 is far beyond the fix points and the cell's 4 levels, so it must be
  // recognised as no stop before it is used as an index. A start or stop number of 0 gives 0,
  // unlike the -1 of a day without a match.
  for (int day = 1; day <= 366; ++day) {
    EXPECT_EQ(record.VegetationStartAtDay(log, day, 1, 1, 1, 400), 0);
    EXPECT_EQ(record.VegetationStopAtDay(log, day, 1, 1, 1, 400), -1) << day;
    EXPECT_EQ(cellRecord.VegetationStopAtDay(log, day, 1, 1, 1, 400), -1) << day;
  }
  record.SetStopVegetationPeriodForBalance(0);
  EXPECT_EQ(record.VegetationStopAtDay(log, 150, 1, 1, 1, 400), 0);
}

// ---- n-factor ----

TEST_F(LanduseRecordTest, NFactorIgnoresAltitudeAndStartDay) {
  LanduseRecord record = MakeRecord({3, {60, -1, 30, 300}, {1, 2, 3, 4}, {0.05, 0.05, 0.05, 0.05}});
  record.SetNFactor(std::vector<double>{0.5, 0.6, 0.7, 0.9});
  // Day 20: between element 0 (0.9 at -66) and fix point 1 (0.5 at 60).
  EXPECT_DOUBLE_EQ(record.NFactorAtDay(log, 20), 0.9 * 40 / 126 + 0.5 * 86 / 126);
  // The negative start day ends the search at fix point 2, so the line through
  // (60, 0.5) and (-1, 0.6) is taken as it stands.
  EXPECT_DOUBLE_EQ(record.NFactorAtDay(log, 100), 0.5 * (-1 - 100) / -61.0 + 0.6 * 40 / -61.0);
  EXPECT_DOUBLE_EQ(record.NFactorAtDate(log, 10, 4, 2001), record.NFactorAtDay(log, 100));

  LanduseRecord bare(5);
  bare.SetMethod(2);
  bare.SetJulDays(std::vector<int>{60, 150});
  EXPECT_LT(bare.NFactorAtDay(log, 100), -9999) << "an entry without n-factors reads as missing";
}

// ---- Errors ----

TEST_F(LanduseRecordTest, ShiftedDayOutsideTheYearLogsAndThrows152) {
  const LanduseRecord record = MakeRecord({2, {60, 350}, {1, 2}, {0, 0.05}});
  const double before = record.AlbedoAtDay(log, 100, 1, 1, 1, 400);
  ConsoleCapture console;
  try {
    record.AlbedoAtDay(log, 100, 1, 1, 1, 1400);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 152);
  }
  EXPECT_NE(console.Text().find("\n---ERROR--\naltitude correction resulted in a Julian day of 400 "
                                "for fix point 2 (JD should be between 1 and 366)"),
            std::string::npos)
      << console.Text();
  EXPECT_EQ(record.AlbedoAtDay(log, 100, 1, 1, 1, 400), before) << "record unchanged";
}

// Days that no int holds (an altitude of 1e300 or nan, a gradient of inf)
// are refused like any other day outside the year, with their value.
TEST_F(LanduseRecordTest, ShiftedDayBeyondTheIntRangeIsRefusedWith152) {
  const double inf = std::numeric_limits<double>::infinity();
  // Converting a double beyond the range of int is undefined in C++, so the limits have to be
  // tested before the conversion. At 1e300 the first fix point passes, as its gradient is 0; nan
  // times 0 is nan, so there the first one is already refused.
  const struct {
    double altitude;
    double gradient;
    const char* message;
  } cases[] = {{1e300, 0.05, "5e+298 for fix point 2"},
               {-1e12, 0.05, "-5e+10 for fix point 2"},
               {std::nan(""), 0.05, "nan for fix point 1"},  // nan times a gradient of 0
               {1400, inf, "inf for fix point 2"}};
  for (const auto& c : cases) {
    const LanduseRecord record = MakeRecord({2, {60, 350}, {1, 2}, {0, c.gradient}});
    ConsoleCapture console;
    int code = 0;
    try {
      record.FixPointIndex(log, 100, -1, c.altitude);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 152) << c.message;
    EXPECT_NE(console.Text().find(std::string("Julian day of ") + c.message), std::string::npos)
        << console.Text();
  }
}

TEST_F(LanduseRecordTest, ShiftedDayLimitsAcceptMinusOneAndRefuseMinusTwo) {
  struct Case {
    double altitude;
    bool refused;
  } cases[] = {{100, false}, {0, true}, {400, false}};
  // Fix point 1 at day 2 moves by -0.01 day per metre: -1 at 100 m, -2 at 0 m.
  const LanduseRecord record = MakeRecord({2, {2, 200}, {1, 2}, {0.01, 0}});
  for (const auto& c : cases) {
    ConsoleCapture console;
    bool refused = false;
    try {
      record.FixPointIndex(log, 100, -1, c.altitude);
    } catch (int code) {
      EXPECT_EQ(code, 152);
      refused = true;
    }
    EXPECT_EQ(refused, c.refused) << c.altitude;
  }
}

TEST_F(LanduseRecordTest, RootDepthAddsTheCellCoordinatesAndRethrows) {
  LanduseRecord record = MakeRecord({2, {60, 350}, {1, 2}, {0, 0.05}});
  record.SetInitialStartDay(-1);
  ConsoleCapture console;
  try {
    record.RootDepthAtDay(log, 100, 1, 3, 4, 1400);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 152);
  }
  const std::string text = console.Text();
  const auto shift = text.find("altitude correction resulted in a Julian day of 400");
  const auto coordinates =
      text.find("Coordinates: i=3, j=4\nLayer=1\nAltitude=1400m\nJulday=100\nLanduse Code=17\nTStart=-1");
  ASSERT_NE(shift, std::string::npos) << text;
  ASSERT_NE(coordinates, std::string::npos) << text;
  // The shift message is printed where the error arises, the coordinates when it passes through
  // the root-depth query, so this order has to hold.
  EXPECT_LT(shift, coordinates);

  // Other lists pass the error on without the coordinates.
  ConsoleCapture quiet;
  EXPECT_THROW(record.LAIAtDay(log, 100, 1, 3, 4, 1400), int);
  EXPECT_EQ(quiet.Text().find("Coordinates"), std::string::npos);
}

TEST_F(LanduseRecordTest, DateFormsRefuseDaysPastTheYearWith150) {
  const LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {}});
  using Form = double (LanduseRecord::*)(DiagnosticsLog&, int, int, int, int, double, int, int) const;
  for (Form form : {&LanduseRecord::RscAtDate, &LanduseRecord::RsInterceptionAtDate,
                    &LanduseRecord::RsEvaporationAtDate, &LanduseRecord::Z0AtDate,
                    &LanduseRecord::LAIAtDate, &LanduseRecord::VCFAtDate,
                    &LanduseRecord::RootDepthAtDate, &LanduseRecord::AlbedoAtDate,
                    &LanduseRecord::SRStemDiameterAtDate, &LanduseRecord::SRResidCovrgAtDate,
                    &LanduseRecord::VegetationStartAtDate, &LanduseRecord::VegetationStopAtDate}) {
    try {
      (record.*form)(log, 32, 12, 2000, 1, 400, 1, 1);
      ADD_FAILURE() << "accepted 32 December of a leap year";
    } catch (int code) {
      EXPECT_EQ(code, 150);
    }
  }
  EXPECT_THROW(record.NFactorAtDate(log, 367, 1, 2001), int);
}

TEST_F(LanduseRecordTest, RecordWithoutFixPointsRefusesEvaluation) {
  // Without fix points there is nothing to interpolate, so the n-factor query throws as well,
  // whereas an entry with fix points but no n-factors returns a missing value.
  LanduseRecord empty(9);
  ConsoleCapture console;
  EXPECT_THROW(empty.AlbedoAtDay(log, 100, 1, 1, 1, 400), int);
  EXPECT_THROW(empty.NFactorAtDay(log, 100), int);
}

// ---- Fields ----

TEST(LanduseRecordFields, ConstructorSetsTheInitialValues) {
  const LanduseRecord record(42);
  EXPECT_EQ(record.GetRecordCode(), 42);
  EXPECT_EQ(record.GetMethod(), 0);
  EXPECT_EQ(record.GetFixPointCount(), 0);
  EXPECT_EQ(record.GetStartVegetationPeriodForBalance(), 0);
  EXPECT_EQ(record.GetStopVegetationPeriodForBalance(), 1000);
  EXPECT_EQ(record.GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(record.GetJDVegetationWriteForBalance(), 0);
  EXPECT_EQ(record.GetParameterMask(), 255);
  EXPECT_EQ(record.GetUseInternalParameters(), "11111111");
  EXPECT_EQ(record.GetInitialStartDay(), 0);
  EXPECT_EQ(record.GetStartFixPoint(), 0);
  EXPECT_EQ(record.GetIntercepCap(), -1);
  EXPECT_EQ(record.GetStressFactorDynPhen(), 0);
  EXPECT_EQ(record.GetMultipleStartTimes(), nullptr);
  int count = -1;
  std::span<const int> tillage;
  record.GetSoilTillageDays(count, tillage);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(tillage.size(), 1u);
  EXPECT_LT(tillage[0], -9997) << "consumers read this as no tillage";
}

TEST(LanduseRecordFields, ElementAccessIsBounded) {
  LanduseRecord record = MakeRecord({2, {60, 150, 240}, {1, 2, 3}, {0.01, 0.02, 0.03}});
  // Element 0 carries the last fix point one year back, 240 - 366 = -126, and the last gradient.
  // Numbers outside 0 to 3 give -1 or 0 instead of reading past the list.
  EXPECT_EQ(record.GetJulDay(0), -126);
  EXPECT_EQ(record.GetJulDay(3), 240);
  EXPECT_EQ(record.GetJulDay(4), -1);
  EXPECT_EQ(record.GetJulDay(-1), -1);
  EXPECT_EQ(record.GetAltDep(0), 0.03);
  EXPECT_EQ(record.GetAltDep(4), 0);
  EXPECT_EQ(record.GetAltDep(-1), 0);
  // The thresholds are stored but stay hidden until the method is 5; changing the method brings
  // them up without setting them again.
  record.SetForcingThreshold(std::vector<double>{5, 6, 7});
  EXPECT_EQ(record.GetForcingThreshold(2), -1) << "only method 5 has thresholds";
  EXPECT_TRUE(record.GetForcingThreshold().empty());
  record.SetMethod(5);
  EXPECT_EQ(record.GetForcingThreshold(2), 6);
  EXPECT_EQ(record.GetForcingThreshold(0), 7);
  EXPECT_EQ(record.GetForcingThreshold(4), -1);
  EXPECT_EQ(record.GetForcingThreshold().size(), 4u);
}

TEST(LanduseRecordFields, ListsAndMaskFromTheReader) {
  LanduseRecord record(1);
  record.SetMethod(2);
  EXPECT_THROW(record.SetAlbedo(std::vector<double>{1}), std::invalid_argument) << "before JulDays";
  EXPECT_THROW(record.SetJulDays(std::vector<int>{}), std::invalid_argument);
  record.SetJulDays(std::vector<int>{90, 120, 270, 300});
  EXPECT_THROW(record.SetAlbedo(std::vector<double>{1, 2, 3}), std::invalid_argument);
  record.SetSoilTillage(std::vector<int>{100, 250});
  int count = 0;
  std::span<const int> tillage;
  record.GetSoilTillageDays(count, tillage);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::vector<int>(tillage.begin(), tillage.end()), (std::vector<int>{-116, 100, 250}));

  // The first character is the highest bit, 128. A blank counts as 0 but keeps its place, so "1 1"
  // gives 128 + 32 = 160; a ninth character does not enter the mask, though the text is kept as
  // given.
  struct Case {
    const char* flags;
    int mask;
  } cases[] = {{"10000001", 129}, {"1 1", 160}, {"00000000", 0}, {"111111111", 255}};
  for (const auto& c : cases) {
    record.SetUseInternalParameters(c.flags);
    EXPECT_EQ(record.GetParameterMask(), c.mask) << c.flags;
    EXPECT_EQ(record.GetUseInternalParameters(), c.flags);
  }
  record.SetParameterMask(LanduseRecord::kMaskRsc | LanduseRecord::kMaskAlbedo);
  // The result is the bits common to mask and argument, not a yes or no: the Rsc bit, 4, is the
  // one in both.
  EXPECT_EQ(record.TestParameterMask(LanduseRecord::kMaskRsc | LanduseRecord::kMaskZ0), 4);

  record.SetSRRoughCoeff1({0, 0.0198, 0.712, 0.142});
  double a = 0, b = 0, c = 0;
  record.GetSRRoughCoeff1(a, b, c);
  EXPECT_EQ(a, 0.0198);
  EXPECT_EQ(b, 0.712);
  EXPECT_EQ(c, 0.142);
}

TEST(LanduseRecordFields, CellCalendarsShorterThanTheEntryAreRefused) {
  LanduseRecord record = MakeRecord({5, {1, 100, 200, 366}, {1, 2, 3, 4}, {}});
  CellGrids grids(1, 1, 1, 3);
  // The level count is compared with the entry's four fix points: 3 is too few, 4 is enough. No
  // query follows, so no day is taken from the stacks here.
  EXPECT_THROW(record.BindCellReferences(grids.Stacks(), nullptr, nullptr, nullptr, 3),
               std::invalid_argument);
  record.BindCellReferences(grids.Stacks(), nullptr, nullptr, nullptr, 4);
  EXPECT_EQ(record.GetTableFixPointCount(), 4);
}

// ---- Threads ----

// Every query of a grid of cells, as the parallel cell loops of other
// subsystems make them; errors are caught in the loop body and the first one
// kept, as those loops must.
std::vector<double> EvaluateGrid(DiagnosticsLog& log, const std::vector<LanduseRecord>& records,
                                 int rows, int columns, int threads, int& firstError) {
  constexpr int kQueries = 13;
  std::vector<double> out(static_cast<std::size_t>(rows + 1) * (columns + 1) * kQueries, 0.0);
  int error = 0;
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(runtime)
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      // Neighbouring cells use different entries, and several threads may read the same entry at
      // once, so a query must not leave state behind that another one could see.
      const LanduseRecord& record = records[(r + c) % records.size()];
      const double altitude = 150.0 + 37.0 * r + 11.0 * c;
      const int day = (r * 31 + c * 7) % 366 + 1;
      // Each cell has its own 13 places in out, so the threads write without a lock. After an
      // error, the places not yet reached stay 0.
      double* cell = &out[(static_cast<std::size_t>(r) * (columns + 1) + c) * kQueries];
      // OpenMP does not let an exception leave the parallel region; uncaught it would end the
      // program.
      try {
        cell[0] = record.RscAtDate(log, day % 28 + 1, (r + c) % 12 + 1, 2000 + c % 4, 1, altitude, r, c);
        cell[1] = record.RsInterceptionAtDay(log, day, 1, r, c, altitude);
        cell[2] = record.RsEvaporationAtDay(log, day, 1, r, c, altitude);
        cell[3] = record.Z0AtDay(log, day, 1, r, c, altitude);
        cell[4] = record.LAIAtDay(log, day, 1, r, c, altitude);
        cell[5] = record.VCFAtDay(log, day, 1, r, c, altitude);
        cell[6] = record.RootDepthAtDay(log, day, 1, r, c, altitude);
        cell[7] = record.AlbedoAtDay(log, day, 1, r, c, altitude);
        cell[8] = record.SRStemDiameterAtDay(log, day, 1, r, c, altitude);
        cell[9] = record.SRResidCovrgAtDay(log, day, 1, r, c, altitude);
        cell[10] = record.VegetationStartAtDay(log, day, 1, r, c, altitude);
        cell[11] = record.VegetationStopAtDay(log, day, 1, r, c, altitude);
        cell[12] = record.NFactorAtDay(log, day);
      } catch (int code) {
#pragma omp critical(first_error)
        // Keeps the first error to arrive; with several threads that need not be the one of the
        // lowest cell.
        if (error == 0) error = code;
      }
    }
  }
  firstError = error;
  return out;
}

TEST_F(LanduseRecordTest, GridGivesBitIdenticalResultsWithOneAndFourThreads) {
  constexpr int kRows = 60, kColumns = 45;
  CellGrids grids(1, kRows, kColumns, 6);
  std::vector<LanduseRecord> records;
  records.push_back(MakeRecord({2, {60, 150, 240}, {0.1, 0.4, 0.2}, {0.02, -0.01, 0.015}}));
  records.push_back(MakeRecord({2, {30, 90, 150, 210, 300}, {5, 7, 1, 3, 2}, {0.01, 0.01, 0.01, 0, 0}}));
  records.push_back(MakeRecord({3, {60, -1, 30, 300}, {1, 2, 3, 4}, {0.005, 0, 0, 0.01}}));
  records.push_back(MakeRecord({5, {1, 100, 200, 366}, {1, 2, 3, 4}, {}}));
  records.push_back(MakeRecord({6, {60, -1, 30, 300}, {1, 2, 3, 4}, {}}));
  records[3].SetForcingThreshold(std::vector<double>{0, 40, 90, 0});
  // Several lists stay unset here. Their queries run as well, and since errorOne must be 0, an
  // unset list may not throw.
  LanduseRecord monthly(9);
  monthly.SetMethod(1);
  monthly.SetJulDays(std::vector<int>{90, 120, 270, 300});
  monthly.SetRsc(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  monthly.SetAltDep(std::vector<double>{0.025, 0.025, -0.025, -0.025});
  for (auto set : {&LanduseRecord::SetAlbedo, &LanduseRecord::SetLAI, &LanduseRecord::SetRootDepth})
    (monthly.*set)(std::vector<double>{0.2, 0.3, 0.4, 0.1});
  records.push_back(monthly);
  for (auto& record : records) {
    record.SetStartVegetationPeriodForBalance(2);
    record.SetStopVegetationPeriodForBalance(3);
    // Methods below 3 use one calendar for all cells and need no grids. The cells are filled in
    // the loop below, before the first query.
    if (record.GetMethod() >= 3) grids.Bind(record);
  }
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      // The pattern mixes the cases: start days from 90 to 149 and cells without a start, forcing
      // sums from 0 to 99 around the thresholds 40 and 90, and fix point 3 reached in odd columns
      // but not in even ones.
      grids.StartDay(1, r, c) = (r * c) % 3 == 0 ? -1 : 90 + (r + c) % 60;
      grids.ForcingSumAt(1, r, c) = (r * 13 + c) % 100;
      grids.SetDays(1, r, c, {static_cast<double>(c % 30), 1, 80.0 + r % 20, (c % 2) ? 190.0 : -1, 366});
    }
  }
  int errorOne = 0, errorFour = 0;
  const auto one = EvaluateGrid(log, records, kRows, kColumns, 1, errorOne);
  const auto four = EvaluateGrid(log, records, kRows, kColumns, 4, errorFour);
  EXPECT_EQ(errorOne, 0);
  EXPECT_EQ(errorFour, 0);
  ASSERT_EQ(one.size(), four.size());
  // memcmp compares the bits, so a nan equals an identical nan, which == would deny, and 0.0
  // differs from -0.0.
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

TEST_F(LanduseRecordTest, ErrorsInAParallelLoopAreLoggedWholeAndKept) {
  constexpr int kRows = 40, kColumns = 30;
  // High cells push fix point 2 past the year end.
  std::vector<LanduseRecord> records{MakeRecord({2, {60, 340}, {1, 2}, {0.0, 0.05}})};
  ConsoleCapture console;
  int error = 0;
  EvaluateGrid(log, records, kRows, kColumns, 4, error);
  EXPECT_EQ(error, 152);
  // Every message arrived in one piece, none cut by another thread's.
  const std::string text = console.Text();
  const std::regex whole(
      "---ERROR--\naltitude correction resulted in a Julian day of [34][0-9][0-9] for fix point 2 "
      "\\(JD should be between 1 and 366\\)");
  const auto begin = std::sregex_iterator(text.begin(), text.end(), whole);
  const auto wholeMessages = std::distance(begin, std::sregex_iterator());
  std::ptrdiff_t markers = 0;
  // Counts the opening marks alone. A message cut by another thread's text could keep its mark but
  // no longer match the whole pattern, and the two counts would differ.
  for (auto at = text.find("---ERROR--"); at != std::string::npos; at = text.find("---ERROR--", at + 1))
    ++markers;
  // Rules out that both counts agree at 0.
  EXPECT_GT(markers, 0);
  EXPECT_EQ(wholeMessages, markers);
}

}  // namespace
