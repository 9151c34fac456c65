// What the meteorological input and the evapotranspiration rely on of the
// framework, the control-file object and their neighbours, shown on the
// test kit they are built against.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/model_object_probe.h"
#include "framework/zonestat.h"
#include "support/meteokit/fakes.h"
#include "support/meteokit/mini_basin.h"
#include "support/meteokit/pool_fixture.h"
#include "support/test_support.h"

namespace {

using meteokit::FakeSnowModel;
using meteokit::FakeUnsatZone;
using meteokit::PoolFixture;
using testing::HasSubstr;

// Ends at the first slot without a file name, so a gap hides whatever lies behind it. A slot with
// a file name but no short name makes value() throw.
std::vector<std::string> NamesFrom(PoolFixture& pool, int firstSlot) {
  std::vector<std::string> names;
  for (int slot = firstSlot; pool.Slot(slot).fileName; ++slot) names.push_back(pool.Slot(slot).shortName.value());
  return names;
}

// Registers two grids, releases the first and looks up the second, which shows why a registration
// has to take the first free slot and not append at the end.
TEST(PoolLookUp, StopsAtAReleasedSlotSoLaterGridsMustTakeTheFirstFreeSlot) {
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  const int released = pool.AddGrid("released_early", 1.0);
  const int later = pool.AddGrid("registered_later", 2.0);
  pool.ReleaseGrid(released);
  // 0 means not found, although the grid still lies in its slot: the search ends at the gap before
  // it.
  EXPECT_EQ(pool.FindGrid("registered_later"), 0);
  // The next registration fills the gap, and both are found again.
  EXPECT_EQ(pool.AddGrid("fills_the_gap", 3.0), released);
  EXPECT_EQ(pool.FindGrid("registered_later"), later);
}

// The opposite of a released slot: one that holds a name but no data must not end the search, or
// the grids registered behind it would be lost.
TEST(PoolLookUp, PassesTheStackOnlySlotsOfPhenologyMethod5) {
  meteokit::MiniBasinOptions options;
  options.dynamicPhenology = true;
  meteokit::MiniBasin basin(options);
  basin.Write();
  DiagnosticsLog log("diag.xml", 4);
  staged::InitDriver run{log};
  run.Construct(meteokit::MiniBasin::kControlFile);
  // Set after Construct and before the first Call, so that the stages already see the switch.
  run.defaults->realLanduseGrids = true;
  // The work is in the condition: Call is repeated until it returns true.
  while (!run.Call()) {
  }
  run.defaults->CopyDefaultsToApplication(run.settings);
  const int stacks = run.defaults->FindGrid("MultipleStartTimes1", true);
  ASSERT_NE(stacks, 0);
  ASSERT_EQ(run.Pool()[stacks].data, nullptr);
  // Starts at -1, so that the 0 expected below can only come from the constructor.
  std::int32_t error = -1;
  FakeSnowModel snow(error, log, meteokit::MiniBasin::SettingsOf(run));
  ASSERT_EQ(error, 0);
  const int slot = snow.RegisterSnowGrid("snow_storage_total");
  // A slot behind the stacks shows that the registration did not take the slot without data for a
  // free one; the look-up below shows that the search passes it too.
  EXPECT_GT(slot, stacks);
  EXPECT_EQ(run.defaults->FindGrid("snow_storage_total"), slot);
  snow.Release();
  run.Finish();
}

// The expected text ends with the module name, which is why SetModuleName comes before the
// look-up.
TEST(PoolLookUp, RequireGridOfAMissingNameLogsTheBlockAndThrows33) {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  pool.SetModuleName("evapotranspiration");
  EXPECT_EQ(ThrownCode([&] { pool.RequireGrid("snowstorage_solid"); }), 33);
  EXPECT_THAT(console.Text(), HasSubstr("snowstorage_solid not found in memory,\nThese data are needed within "
                                        "evapotranspiration \nif they are interpolated data"));
}

// The full slot's number is handed in directly, so the error shows without filling the pool first.
TEST(PoolLookUp, RegisteringIntoSlot1000IsThePoolFullError12) {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  EXPECT_EQ(ThrownCode([&] { pool.RegisterGrid(kGridPoolFullSlot, "x.asc", nullptr, nullptr, 0, "x", 0, 1, 7); }),
            12);
  EXPECT_THAT(console.Text(), HasSubstr("no free grid in memory,(max. 1000)!"));
}

TEST(ControlValues, AMissingValueNamesThePromptAndTheModuleWith17) {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  pool.SetModuleName("temperature");
  // A header and no value line: nothing in this file converts with %lf.
  testsupport::WriteFile("section.ctl", "[temperature]\n");
  std::FILE* file = std::fopen("section.ctl", "r");
  ASSERT_NE(file, nullptr);
  double value = 0;
  std::string rest;
  // ThrownCode turns the exception into a number, so the fclose below still runs before the
  // checks.
  const int code = ThrownCode([&] { pool.ReadControlValue(file, "%lf", value, "scaling factor for ", rest); });
  std::fclose(file);
  EXPECT_EQ(code, 17);
  EXPECT_THAT(console.Text(), HasSubstr("error in control file, scaling factor for ; temperaturenot found!"));
}

// Zone means divide the value sum by the factor-weighted weight sum: cells
// of value 0 count, and the factor grid weighs both sums.
TEST(ZoneStatistics, ZeroValuesCountAndTheFactorGridWeighsTheMean) {
  struct Case {
    const char* name;
    bool factorGrid;
    double mean;
  };
  // Without the factor grid the mean is (4 * 0.75 + 0 * 0.25) / (0.75 + 0.25) = 3; leaving out the
  // cell of value 0 would give 4. With it, the sums are 4 * 0.75 * 0.5 = 1.5 and 0.75 * 0.5 + 0.25
  // * 1 = 0.625, a mean of 2.4.
  const Case cases[] = {{"no factor grid", false, 3.0}, {"RelCellArea 0.5 and 1", true, 1.5 / 0.625}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosticsLog log("", 4);
    PoolFixture pool(log);
    // The pool's own grid, changed in place; the case without a factor grid passes nullptr instead
    // and must not notice these values.
    double** area = pool.Slot(pool.FindGrid("RelCellArea")).data;
    area[2][2] = 0.5;
    area[2][3] = 1.0;
    // The one zone sits at index 1, the index AddValue is given below; entry 0 only fills the
    // place before it.
    std::vector<ZoneRecord> records(2);
    records[1].code = 1;
    ZoneRecord* table = records.data();
    const std::int32_t codes[] = {0};
    std::int32_t failure = -1;
    zonalstatistic stats(failure, log, nullptr, 0, c.factorGrid ? area : nullptr, 7, 9, table, 1, 1001, 3,
                         "zones.txt", "", 0, codes, false);
    ASSERT_EQ(failure, 0);
    stats.ResetZones();
    stats.AddValue(2, 2, 1, 4.0, 0.75);
    stats.AddValue(2, 3, 1, 0.0, 0.25);
    EXPECT_DOUBLE_EQ(records[1].valueSum / records[1].factorWeightedSum, c.mean);
    stats.Release();
  }
}

// FAO-56 (Allen et al. 1998), Example 9: 20 deg S on 3 September, N = 11.7 h.
TEST(SolarGeometry, DayLengthAndPolarDayFromTheSubModelBase) {
  struct Case {
    double latitude;
    int day, month;
    double sunrise, sunset, dayLength;
  };
  // A -1 marks a value that is not compared; a negative day length also selects the polar branch.
  // Polar day is reported as sunrise 24 and sunset 0, so their difference is -24 and not a day
  // length.
  const Case cases[] = {{-20.0, 3, 9, -1, -1, 11.66}, {80.0, 21, 6, 24.0, 0.0, -1}};
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  std::int32_t error = -1;
  FakeSnowModel snow(error, log, pool.Settings());
  ASSERT_EQ(error, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latitude);
    double sunrise = 0, sunset = 0;
    snow.SunriseSunset(c.day, c.month, sunrise, sunset, c.latitude, 8.62);
    if (c.dayLength > 0) {
      // The narrow bound holds the computed 11.66 h; the wide one holds the distance to the
      // published 11.7 h, which is 0.04 h.
      EXPECT_NEAR(sunset - sunrise, c.dayLength, 0.005);
      EXPECT_NEAR(sunset - sunrise, 11.7, 0.1);  // FAO-56
    } else {
      EXPECT_EQ(sunrise, c.sunrise);
      EXPECT_EQ(sunset, c.sunset);
    }
  }
}

TEST(FakeSnowModel, RegistersExactlyTheHandedOverGridsOverTheHeldRows) {
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  // Taken before the fake is built, so that the list of names below also catches a grid its
  // constructor registers.
  const int firstFree = FirstFreeGridSlot(pool.GridPoolArray());
  std::int32_t error = -1;
  meteokit::FakeSnowOptions options;
  options.startValue = 7.5;
  FakeSnowModel snow(error, log, pool.Settings(), options);
  ASSERT_EQ(error, 0);
  snow.RegisterAllSnowGrids();
  // A second registration of the same grids would show as repeated names in the comparison below.
  snow.RegisterAllSnowGrids();  // once each
  EXPECT_EQ(NamesFrom(pool, firstFree), meteokit::FakeSnowGridNames());
  for (int slot = firstFree; pool.Slot(slot).fileName; ++slot) {
    SCOPED_TRACE(*pool.Slot(slot).shortName);
    EXPECT_EQ(pool.Slot(slot).firstRow, 1);
    EXPECT_EQ(pool.Slot(slot).lastRow, 7);
    EXPECT_EQ(pool.Slot(slot).data[2][2], 7.5);
    EXPECT_EQ(pool.Slot(slot).data[1][1], -9999.0);  // outside the basin
  }
  EXPECT_EQ(snow.GetSolidSnowStorageGrid(), pool.Slot(pool.FindGrid("snowstorage_solid")).data);
  EXPECT_EQ(snow.GetSnowMethod(), 1);
  EXPECT_EQ(snow.GetTranszone(), 1.0);
  EXPECT_EQ(snow.GetT0R(), 0.5);
  snow.Release();
}

// With method 0 the getter gives a null pointer, so code that takes the solid storage has to check
// for it.
TEST(FakeSnowModel, SwitchedOffHasMethod0AndNoSolidStorage) {
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  std::int32_t error = -1;
  meteokit::FakeSnowOptions options;
  options.method = 0;
  FakeSnowModel snow(error, log, pool.Settings(), options);
  EXPECT_EQ(snow.GetSnowMethod(), 0);
  EXPECT_EQ(snow.GetSolidSnowStorageGrid(), nullptr);
  EXPECT_EQ(pool.FindGrid("snowstorage_solid"), 0);
}

TEST(FakeUnsatZone, RegistersPondingAndDeliversTheShareOfThePotentialRates) {
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  const int firstFree = FirstFreeGridSlot(pool.GridPoolArray());
  std::int32_t error = -1;
  meteokit::FakeUnsatOptions options;
  options.layerCount = 2;
  options.realShare = 0.25;
  FakeUnsatZone unsat(error, log, pool.Settings(), options);
  ASSERT_EQ(error, 0);
  // Compared before the rates are added, because NamesFrom would list them as well.
  EXPECT_EQ(NamesFrom(pool, firstFree), std::vector<std::string>{"ponding_storage"});
  // What the evapotranspiration registers.
  pool.AddGrid("pot_transpiration1", 2.0);
  pool.AddGrid("pot_transpiration2", 4.0);
  pool.AddGrid("potential_evaporation", 8.0);
  // The real rates start at 0, so the values expected below must come from the sub-step.
  const int real1 = pool.AddGrid("real_transpiration1", 0.0);
  const int real2 = pool.AddGrid("real_transpiration2", 0.0);
  const int soil = pool.AddGrid("real_evaporation", 0.0);
  unsat.UnsatSubStep(0, 1, 1, 6, 2020, 1);
  struct Case {
    int slot;
    double expected;
  };
  // A quarter of each potential rate: 0.25 * 2 = 0.5, 0.25 * 4 = 1 and 0.25 * 8 = 2. Cells outside
  // the basin must keep nodata and not receive a share of it.
  for (const Case& c : {Case{real1, 0.5}, Case{real2, 1.0}, Case{soil, 2.0}}) {
    double** grid = pool.Slot(c.slot).data;
    for (int r = 1; r <= pool.Rows(); ++r)
      for (int col = 1; col <= pool.Columns(); ++col)
        EXPECT_EQ(grid[r][col], pool.InBasin(r, col) ? c.expected : -9999.0) << r << "," << col;
  }
  unsat.Release();
}

// Construction succeeds without the potential rates; they are missed only in the sub-step, so they
// may be registered after the fake is built.
TEST(FakeUnsatZone, MissingPotentialRateIsTheNotFoundError33) {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  PoolFixture pool(log);
  std::int32_t error = -1;
  FakeUnsatZone unsat(error, log, pool.Settings());
  ASSERT_EQ(error, 0);
  EXPECT_EQ(ThrownCode([&] { unsat.UnsatSubStep(0, 1, 1, 6, 2020, 1); }), 33);
  EXPECT_THAT(console.Text(), HasSubstr("pot_transpiration1 not found in memory"));
}

TEST(MiniBasin, HourlyAndDailyRecordsRunThroughTheStagedStart) {
  struct Case {
    bool daily;
    std::size_t records;
    std::int64_t endDay;
  };
  // Hourly: 2 days of 24 records make 48. Daily: 10 records end on day 10. Both must end at hour
  // 24.
  for (const Case& c : {Case{false, 48, 2}, Case{true, 10, 10}}) {
    SCOPED_TRACE(c.daily);
    meteokit::MiniBasinOptions options;
    options.daily = c.daily;
    meteokit::MiniBasin basin(options);
    basin.Write();
    DiagnosticsLog log("diag.xml", 4);
    staged::InitDriver run{log};
    run.Init(meteokit::MiniBasin::kControlFile);
    EXPECT_EQ(basin.Precipitation().records.size(), c.records);
    EXPECT_EQ(basin.Precipitation().records.back().day, c.endDay);
    EXPECT_EQ(run.settings.endDate.day, c.endDay);
    EXPECT_EQ(run.settings.endDate.hour, 24);
    run.Finish();
  }
}

TEST(MiniBasin, StagedStartRegistersTheDomainWithCornerCoordinates) {
  meteokit::MiniBasin basin;
  basin.Write();
  DiagnosticsLog log("diag.xml", 4);
  staged::InitDriver run{log};
  run.Init(meteokit::MiniBasin::kControlFile);
  EXPECT_EQ(run.settings.nrows, meteokit::MiniBasin::kRows);
  EXPECT_EQ(run.settings.ncols, meteokit::MiniBasin::kColumns);
  EXPECT_EQ(run.settings.zoneCount, 2);
  // Entry 0 is an empty placeholder, so the inputs count from 1.
  EXPECT_EQ(run.settings.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
  double** x = run.Pool()[run.defaults->FindGrid("CoordX")].data;
  double** y = run.Pool()[run.defaults->FindGrid("CoordY")].data;
  // Lower-left corners: row 10 is the southern row.
  EXPECT_DOUBLE_EQ(x[10][3], meteokit::MiniBasin::kXll + 2 * 100.0);
  // With 100 m cells, column 3 starts two cells east of the origin, and row 2 lies eight rows
  // north of row 10, hence the 8 * 100 below.
  EXPECT_DOUBLE_EQ(y[10][3], meteokit::MiniBasin::kYll);
  EXPECT_DOUBLE_EQ(y[2][3], meteokit::MiniBasin::kYll + 8 * 100.0);
  EXPECT_EQ(run.Pool()[1].data[1][1], -9999.0);
  EXPECT_EQ(run.Pool()[1].data[5][8], 2.0);
  EXPECT_EQ(testsupport::ReadFile("temperature.txt"), meteokit::StationFileText(basin.Temperature()));
  EXPECT_EQ(basin.Temperature().records.size(), 48u);
  run.Finish();
}

// Leaves out one section at a time. Init throws here, so Finish is not called as it is after a
// complete start.
TEST(MiniBasin, BadControlFilesFailInTheControlFileObject) {
  for (const char* section : {"coordinates", "zone_grid"}) {
    SCOPED_TRACE(section);
    meteokit::MiniBasinOptions options;
    options.leaveOutSection = section;
    meteokit::MiniBasin basin(options);
    basin.Write();
    DiagnosticsLog log("diag.xml", 4);
    staged::InitDriver run{log};
    EXPECT_EQ(ThrownCode([&] { run.Init(meteokit::MiniBasin::kControlFile); }), 17);
  }
}

}  // namespace
