// Scheduled outputs of pool slots, driven by loops of model dates: which
// files are written when, under which names, and the aggregates they hold.
// The writers are replaced by a recorder; the sums and means are worked out
// by hand in the comments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain_object.h"
#include "model_object_probe.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using testdecomp::kNodata;
using testdecomp::TestGrid;

// One call of a writer: the name and the values of the grid's first row.
struct Written {
  std::string name;
  std::vector<double> row1;
};

class RecordingObject : public DomainObject {
 public:
  RecordingObject(DiagnosticsLog& log) : DomainObject(log, 2, 3) {}
  void WriteGrid(const char* name, double** grid, bool, bool, bool) override { Record(name, grid); }
  void WritePoolGrid(const char* name, double** grid, bool, bool, bool) override { Record(name, grid); }
  void WriteStack(const char* name, double*** stack, int, bool, bool, bool) override {
    written.push_back({name, {stack[1][1][0]}});
  }
  void Record(const char* name, double** grid) {
    written.push_back({name, {grid[1][1], grid[1][2], grid[1][3]}});
  }
  void At(long year, long month, long day, long hour, long minute) {
    currentDate_ = {minute, hour, day, month, year};
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Written& w : written) names.push_back(w.name);
    return names;
  }
  std::vector<Written> written;
};

// Slot 1 is the zone grid, its cell (1, 3) outside the domain; slot 2 the
// output grid "out/runoff.asc" with the write code of the test.
class GridOutputs : public ::testing::Test {
 protected:
  GridOutputs() {
    for (int c = 1; c <= 3; ++c) {
      zones_[1][c] = zones_[2][c] = 1.0;
      data_[1][c] = data_[2][c] = 0.0;
    }
    zones_[1][3] = kNodata;
    object_.RegisterGrid(1, "zones.asc", zones_.data(), nullptr, 0, "zones", 0, 1, 2);
  }
  void Register(int code) {
    object_.RegisterGrid(2, "out/runoff.asc", data_.data(), nullptr, 0, "runoff", code, 1, 2);
  }
  // Hourly steps from day..lastDay of January 2024; the step stamped h ends
  // at h + 1, the end date is the last step. value(step) fills the grid.
  template <typename Value>
  void HourlyJanuary(int code, int firstDay, int lastDay, Value value, unsigned char suppress = 0) {
    Register(code);
    object_.minToIntEndHours_ = 1.0;
    object_.SetEndDate(2024, 1, lastDay, 23, 0);
    int step = 0;
    for (int day = firstDay; day <= lastDay; ++day)
      for (int hour = 0; hour < 24; ++hour, ++step) {
        object_.At(2024, 1, day, hour, 0);
        data_[1][1] = value(step);
        data_[1][2] = value(step) == kNodata ? kNodata : 2.0 * value(step);
        object_.WriteGridOutputs(2, 1, suppress);
      }
  }

  DiagnosticsLog log_{"diag.xml", 4};
  RecordingObject object_{log_};
  TestGrid zones_{2, 3, 1, 2, 0.0};
  TestGrid data_{2, 3, 1, 2, 0.0};
};

}  // namespace

// Code 11: the grid at every call, the sum once at the end date. Steps
// 0..47 with value step + 1 sum to 48 * 49 / 2 = 1176 (cell (1, 2): 2352).
TEST_F(GridOutputs, Code11WritesTheGridEveryCallAndTheSumAtTheEnd) {
  HourlyJanuary(11, 14, 15, [](int step) { return step + 1.0; });
  ASSERT_EQ(object_.written.size(), 49u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(object_.written[i].name, "out/runoff.asc");
  EXPECT_EQ(object_.written[47].row1[0], 48.0);
  EXPECT_EQ(object_.written[48].name, "out/runoff.sum");
  EXPECT_EQ(object_.written[48].row1, (std::vector<double>{1176.0, 2352.0, kNodata}));
}

// Tens 8: each day's mean (sum / 24) under the day stamp with the year
// modulo 100 in four digits, then a fresh sum. Day 14: values 1..24, mean
// 12.5; day 15: 25..48, mean 36.5.
TEST_F(GridOutputs, DayMeansAreWrittenAtTheEndOfEachDayAndRestart) {
  HourlyJanuary(80, 14, 15, [](int step) { return step + 1.0; });
  ASSERT_EQ(object_.Names(), (std::vector<std::string>{"out/runoff_002401.14m", "out/runoff_002401.15m"}));
  EXPECT_EQ(object_.written[0].row1, (std::vector<double>{12.5, 25.0, kNodata}));
  EXPECT_EQ(object_.written[1].row1, (std::vector<double>{36.5, 73.0, kNodata}));
}

// A valid cell without a value (nodata) in some calls: sums skip it, means
// of its period are nodata (a mean of the other calls would divide by all
// calls and come out low).
TEST_F(GridOutputs, NodataValuesAreSkippedBySumsAndBlankTheirPeriodMean) {
  auto value = [](int step) { return step == 3 ? kNodata : 1.0; };
  HourlyJanuary(10, 14, 14, value);
  EXPECT_EQ(object_.written.back().row1[0], 23.0);  // 24 calls, one without value
  object_.written.clear();
  HourlyJanuary(80, 14, 15, value);
  ASSERT_EQ(object_.written.size(), 2u);
  EXPECT_EQ(object_.written[0].row1[0], kNodata);
  EXPECT_EQ(object_.written[1].row1[0], 1.0);  // the reset starts the next day afresh
}

// Hundreds 3: ".min" and ".max" only at the end date. The first call's value
// is nodata, so the extremes start with the next value.
TEST_F(GridOutputs, MinimumAndMaximumAreWrittenOnlyAtTheEndDate) {
  HourlyJanuary(300, 14, 14, [](int step) { return step == 0 ? kNodata : 10.0 - (step % 5); });
  ASSERT_EQ(object_.Names(), (std::vector<std::string>{"out/runoff.min", "out/runoff.max"}));
  EXPECT_EQ(object_.written[0].row1, (std::vector<double>{6.0, 12.0, kNodata}));
  EXPECT_EQ(object_.written[1].row1, (std::vector<double>{10.0, 20.0, kNodata}));
}

// Suppressed period outputs still accumulate: the next unsuppressed end
// writes the sum over all calls.
TEST_F(GridOutputs, SuppressedCallsAccumulateWithoutWriting) {
  HourlyJanuary(310, 14, 14, [](int) { return 1.0; }, 1);
  EXPECT_TRUE(object_.written.empty());
  object_.WriteGridOutputs(2, 1, 0);
  ASSERT_EQ(object_.Names(), (std::vector<std::string>{"out/runoff.min", "out/runoff.max", "out/runoff.sum"}));
  EXPECT_EQ(object_.written[2].row1[0], 25.0);
}

// Units 7 with daily steps: once at the step that ends 31 December, under
// its date stamp, and under the output name at the end date.
TEST_F(GridOutputs, YearlyGridIsWrittenAtTheEndOfTheYearAndAtTheEndDate) {
  Register(7);
  object_.minToIntEndHours_ = 24.0;
  object_.SetEndDate(2024, 1, 2, 0, 0);
  const int days[][3] = {{2023, 12, 29}, {2023, 12, 30}, {2023, 12, 31}, {2024, 1, 1}, {2024, 1, 2}};
  for (const auto& d : days) {
    object_.At(d[0], d[1], d[2], 0, 0);
    object_.WriteGridOutputs(2, 1, 0);
  }
  EXPECT_EQ(object_.Names(), (std::vector<std::string>{"out/runoff_20231231.0000", "out/runoff.asc"}));
}

// Units 2: the date stamp with hours and minutes, a counter for a second
// output at the same minute, no counter at a new date; with netCDF one name
// per year.
TEST_F(GridOutputs, DateStampedGridNamesCountOutputsAtTheSameMinute) {
  Register(2);
  object_.SetEndDate(2025, 1, 1, 0, 0);
  object_.At(2024, 1, 15, 6, 30);
  object_.WriteGridOutputs(2, 1, 0);
  object_.WriteGridOutputs(2, 1, 0);
  object_.At(2024, 1, 15, 7, 30);
  object_.WriteGridOutputs(2, 1, 0);
  object_.writeNetcdfGrids_ = true;
  object_.WriteGridOutputs(2, 1, 0);
  EXPECT_EQ(object_.Names(), (std::vector<std::string>{"out/runoff_20240115.0630", "out/runoff_20240115.0630_001",
                                                         "out/runoff_20240115.0730", "out/runoff_2024"}));
}

// Units 8: the output name with ".filled" at the first call, then nothing.
TEST_F(GridOutputs, FilledGridIsWrittenOnce) {
  Register(8);
  object_.SetEndDate(2025, 1, 1, 0, 0);
  object_.At(2024, 1, 15, 6, 0);
  object_.WriteGridOutputs(2, 1, 0);
  object_.WriteGridOutputs(2, 1, 0);
  EXPECT_EQ(object_.Names(), (std::vector<std::string>{"out/runoff.asc.filled"}));
}

// Stacks: the date stamp takes at most four characters of the name and the
// hour in three digits.
TEST_F(GridOutputs, DateStampedStackNamesKeepFourCharactersAndTheHour) {
  TestGrid unused(2, 3, 1, 2, 0.0);
  double*** stack = object_.Alloc3DMatrix(1, 2, 1, 3, 1, 2);
  object_.RegisterGrid(2, "out/snowpack.stk", nullptr, stack, 1, "snowpack", 2, 1, 2);
  object_.SetEndDate(2025, 1, 1, 0, 0);
  object_.At(2024, 1, 15, 6, 0);
  object_.WriteRegisteredGrid(2);
  object_.WriteRegisteredGrid(2);
  object_.At(2024, 1, 15, 7, 0);
  object_.WriteRegisteredGrid(2);
  EXPECT_EQ(object_.Names(),
            (std::vector<std::string>{"out/snow_20240115.006", "out/snow_20240115.006_001", "out/snow_20240115.007"}));
  object_.ReleaseGrid(2);
  object_.Free3DMatrix(stack, 1, 2);
}

// Vegetation period: values count while VegetationStart >= 0 and
// VegetationStop <= 0; the end flag writes the sum (thousands 1) or the sum
// divided by VegetationDuration (thousands 2); the reset flag clears valid
// cells and leaves nodata outside.
TEST_F(GridOutputs, VegetationPeriodAggregatesFollowTheFlags) {
  TestGrid start(2, 3, 1, 2, 1.0), stop(2, 3, 1, 2, 0.0), duration(2, 3, 1, 2, 4.0);
  stop[1][2] = 1.0;  // cell (1, 2) is past its period
  // Cell (1, 1) takes 1 + 2 + 3 + 3 = 9, divided by the duration 4: 2.25.
  struct Case {
    int code;
    const char* name;
    double cell11;
  } cases[] = {{1000, "out/runoff_2024_vegper.sum", 9.0}, {2000, "out/runoff_2024_vegper.mit", 2.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    object_.written.clear();
    object_.RegisterGrid(2, "out/runoff.asc", data_.data(), nullptr, 0, "runoff", c.code, 1, 2);
    object_.RegisterGrid(3, "s", start.data(), nullptr, 0, "VegetationStart1", 0, 1, 2);
    object_.RegisterGrid(4, "e", stop.data(), nullptr, 0, "VegetationStop1", 0, 1, 2);
    object_.RegisterGrid(5, "d", duration.data(), nullptr, 0, "VegetationDuration1", 0, 1, 2);
    object_.SetEndDate(2025, 1, 1, 0, 0);
    object_.At(2024, 6, 1, 0, 0);
    for (double v : {1.0, 2.0, 3.0}) {
      data_[1][1] = data_[1][2] = v;
      object_.WriteGridOutputs(2, 1, 0);
    }
    EXPECT_TRUE(object_.written.empty());
    object_.Slot(2).vegetationEndFlag = 1;
    object_.Slot(2).vegetationResetFlag = 1;
    object_.WriteGridOutputs(2, 1, 0);  // adds 3 more
    ASSERT_EQ(object_.Names(), std::vector<std::string>{c.name});
    EXPECT_EQ(object_.written[0].row1, (std::vector<double>{c.cell11, 0.0, 0.0}));
    double** vegetation = object_.Slot(2).vegetationAggregate;
    EXPECT_EQ(vegetation[1][1], 0.0);
    EXPECT_EQ(vegetation[1][3], kNodata);
    EXPECT_EQ(object_.Slot(2).vegetationEndFlag, 0);
  }
}

TEST_F(GridOutputs, MissingVegetationGridsFailWithCode33) {
  Register(1000);
  object_.SetEndDate(2025, 1, 1, 0, 0);
  EXPECT_EQ(ThrownCode([&] { object_.WriteGridOutputs(2, 1, 0); }), 33);
}

// With netCDF output a dated grid goes to one file per year, one slice per
// call (ncdump counts the records).
TEST(GridOutputFiles, DatedNetcdfGridsShareOneFilePerYear) {
  DiagnosticsLog log("diag.xml", 4);
  DomainObject object(log, 2, 3);
  TestGrid zones(2, 3, 1, 2, 1.0), data(2, 3, 1, 2, 5.0);
  object.RegisterGrid(1, "zones.asc", zones.data(), nullptr, 0, "zones", 0, 1, 2);
  object.RegisterGrid(2, "out/runoff.asc", data.data(), nullptr, 0, "runoff", 2, 1, 2);
  object.writeNetcdfGrids_ = true;
  std::filesystem::create_directory("out");
  object.SetEndDate(2025, 1, 1, 0, 0);
  for (int hour = 6; hour < 9; ++hour) {
    object.currentDate_ = {30, hour, 15, 1, 2024};
    object.WriteGridOutputs(2, 1, 0);
  }
  if (!testsupport::CheckWith({"ncdump"}, "netcdf-bin")) return;
  ASSERT_EQ(testsupport::RunCommand("ncdump -h out/runoff_2024.nc > head.txt"), 0);
  EXPECT_NE(testsupport::ReadFile("head.txt").find("UNLIMITED ; // (3 currently)"), std::string::npos);
}
