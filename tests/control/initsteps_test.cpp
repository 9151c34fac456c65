// The staged initialisation of the control-file object on one process, as
// the programs without MPI run it, played by the application's start-up and
// time-loop order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/staged_fixture.h"
#include "framework/diaglog_test_util.h"
#include "framework/model_object_probe.h"

using staged::InitDriver;
using staged::N;
using staged::RunOptions;

namespace {

class StagedInit : public ::testing::Test {
 protected:
  // True when the console holds the texts in this order.
  bool LoggedInOrder(const std::vector<std::string>& texts) const {
    const std::string text = console.Text();
    std::size_t at = 0;
    for (const std::string& t : texts) {
      at = text.find(t, at);
      if (at == std::string::npos) return false;
      at += t.size();
    }
    return true;
  }
  bool Logged(const std::string& text) const { return console.Text().find(text) != std::string::npos; }

  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"diag.xml", 4};
};

TEST_F(StagedInit, TakesTwentyFourCallsWithLabelsInOrderAndLeavesTheExpandedName) {
  staged::WriteRun();
  InitDriver run(log);
  run.Init();
  std::vector<std::int32_t> expected;
  for (int k = 1; k <= 23; ++k) expected.push_back(k);
  expected.push_back(23);  // the final call leaves the counter
  EXPECT_EQ(run.counters, expected);
  EXPECT_TRUE(LoggedInOrder({"generateMultiLayerParameterGrids...", "...ok", "check_SOIL_Codes...", "...ok",
                             "make_Slope_and_Aspect...", "...ok", "check_ice_firn_grid...", "...ok",
                             "MakeRegionWeightGrids...", "...ok", "GetCouplingParameters...", "...ok"}))
      << console.Text();
  EXPECT_FALSE(Logged("check_irrig_Codes"));
  EXPECT_FALSE(Logged("make_nFK_kWert_and_Na..."));
  EXPECT_TRUE(Logged("before reading variable grids0"));
  EXPECT_EQ(run.defaults->calls,
            (std::vector<std::string>{"generateMultiLayerParameterGrids", "SetUpRegressionRegions"}));
  EXPECT_EQ(run.defaults->ControlFileName(), "run.ctl.intern");
  EXPECT_EQ(run.settings.expandedControlFileName, "run.ctl.intern");
  EXPECT_TRUE(testsupport::FileExists("run.ctl.intern"));
  EXPECT_FALSE(run.defaults->ControlFileOpen());
  EXPECT_EQ(run.defaults->ProgressInterval(), 1);
  // The run ends on 1 June 2020, 24:00.
  EXPECT_EQ(run.defaults->EndKeyValue(), 2020LL * 535680 + 6 * 44640 + 1 * 1440 + 24 * 60);
  EXPECT_EQ(run.defaults->MaxElevation(), 530.0);
  // The local programs write no division grid.
  EXPECT_FALSE(testsupport::FileExists("MPIRegions_0"));
  EXPECT_FALSE(testsupport::FileExists("MPIRegions_0.asc"));
}

// Zone grid, elevation, the standard grids in control-file order, the
// division grids, then what the derived-grid steps register; every grid is
// counted, so the release frees them all.
TEST_F(StagedInit, LaysOutThePoolAndCountsEveryRegisteredGrid) {
  staged::WriteRun();
  InitDriver run(log);
  run.Init();
  EXPECT_EQ(run.ShortNames(),
            (std::vector<std::string>{"[zone_grid]", "[elevation_model]", "landuse1", "soil_types", "soil_moisture",
                                      "MPIRegions", "MPIHelper", "MPIHalo", "CellSizeX", "CellSizeY", "RelCellArea",
                                      "CoordX", "CoordY", "root_depth1", "slope_angle", "slope_aspect"}));
  EXPECT_EQ(run.HighestUsedSlot(), run.defaults->GridCount() + 2);
  EXPECT_EQ(run.settings.gridCount, run.defaults->GridCount());
  run.Finish();
  for (int slot = 1; slot <= 16; ++slot) EXPECT_EQ(run.Pool()[slot].data, nullptr) << slot;
}

// The zone grid, the elevation model and the standard grids read at start-up
// are inputs of the run: a grid written onto any of them ends with code 26
// and leaves the file as it was; other names are written.
TEST_F(StagedInit, RefusesToWriteOverTheGridsItRead) {
  staged::WriteRun();
  InitDriver run(log);
  run.Init();
  double** zone = run.Pool()[1].data;
  for (const char* id : {"[zone_grid]", "[elevation_model]", "soil_types", "soil_moisture"}) {
    SCOPED_TRACE(id);
    const std::string file = run.Pool()[run.defaults->FindGrid(id)].fileName.value_or("");
    const std::string before = testsupport::ReadFile(file);
    EXPECT_EQ(ThrownCode([&] { run.defaults->WriteGrid(file.c_str(), zone, true, false, false); }), 26);
    EXPECT_EQ(testsupport::ReadFile(file), before);
  }
  EXPECT_TRUE(Logged("refusing to write zone.asc: it is the input grid zone.asc of this run")) << console.Text();
  run.defaults->WriteGrid("zone_copy.asc", zone, true, false, false);
  EXPECT_TRUE(testsupport::FileExists("zone_copy.asc"));
}

// A land-use grid without a multilayer table is layer 1 of one layer; the
// parameter grids are made for it although its name is no longer "landuse".
TEST_F(StagedInit, SingleLayerLanduseBecomesLanduse1AndGetsItsParameterGrids) {
  staged::WriteRun();
  InitDriver run(log);
  run.Init();
  const GridPoolEntry& landuse = run.Pool()[3];
  EXPECT_EQ(landuse.shortName, "landuse1");
  EXPECT_EQ(run.defaults->LanduseLayerCount(), 1);
  ASSERT_EQ(run.defaults->LanduseLayerGrids().size(), 2u);
  EXPECT_EQ(run.defaults->LanduseLayerGrids()[0], landuse.data);
  EXPECT_EQ(run.defaults->LanduseLayerGrids()[1], landuse.data);
  EXPECT_EQ(run.defaults->generatedLayerCount, 1);
  // The codes became entry numbers: grassland (4) is entry 1, forest (10) entry 2.
  EXPECT_EQ(landuse.data[1][1], 2.0);
  EXPECT_EQ(landuse.data[1][3], 1.0);
}

TEST_F(StagedInit, WithoutLanduseStepsThirteenAndFourteenLogNothing) {
  RunOptions options;
  options.landuse = false;
  staged::WriteRun(options);
  InitDriver run(log);
  run.Init();
  EXPECT_FALSE(Logged("generateMultiLayerParameterGrids"));
  EXPECT_FALSE(Logged("checking codes in land use grid"));
  EXPECT_TRUE(run.defaults->LanduseLayerGrids().empty());
  EXPECT_EQ(run.defaults->generatedLayerCount, -1);
}

// The TOPMODEL variant (soil-model kind 1) derives its soil grids and reads
// no irrigation table, which the hand-over then lacks.
TEST_F(StagedInit, SoilModelKindOneDerivesTheTopmodelSoilGrids) {
  staged::WriteRun();
  InitDriver run(log, 1);
  run.Init();
  EXPECT_TRUE(LoggedInOrder({"check_SOIL_Codes...", "...ok", "make_nFK_kWert_and_Na...", "...ok",
                             "make_Slope_and_Aspect..."}));
  for (const char* name : {"available_soil_moisture", "hydraulic_conductivity", "fillable_porosity"})
    EXPECT_GT(run.defaults->FindGrid(name), 0) << name;
  EXPECT_EQ(run.settings.irrigationTable, nullptr);
}

TEST_F(StagedInit, IrrigationSwitchZeroLogsNothingAndHandsNoTable) {
  staged::WriteRun();
  InitDriver run(log);
  run.Init();
  EXPECT_FALSE(Logged("check_irrig_Codes"));
  EXPECT_EQ(run.settings.irrigationTable, nullptr);
}

// readcode 0: the default value on every zone cell, nodata elsewhere (exact
// comparison with the zone grid's nodata); units digit 8 writes the filled
// grid once, during the start-up.
TEST_F(StagedInit, CreatedGridHoldsItsDefaultAndUnitsDigitEightWritesFilledOnce) {
  RunOptions options;
  options.extraStandardGrids = "none.asc five fillcode = 0 readcode = 0 defaultValue = 5 writecode = 8\n";
  options.extraCount = 1;
  staged::WriteRun(options);
  InitDriver run(log);
  run.Init();
  const int slot = 6;
  ASSERT_EQ(run.Pool()[slot].shortName, "five");
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c)
      EXPECT_EQ(run.Pool()[slot].data[r][c], staged::kZones[r - 1][c - 1] == N ? N : 5.0) << r << "," << c;
  ASSERT_TRUE(testsupport::FileExists("none.asc.filled"));
  const std::string filled = testsupport::ReadFile("none.asc.filled");
  std::remove("none.asc.filled");
  run.Step(1);
  run.Step(2);
  EXPECT_FALSE(testsupport::FileExists("none.asc.filled"));
  EXPECT_NE(filled.find("5"), std::string::npos);
}

// The standard grid with a statfile gets its table after the start-up; a
// line per step of zone means without its nodata cell:
// zone 1 (1 + 2 + 3 + 4 + 5) / 5 = 3; zone 2 (10 + 20 + 30 + 40 + 50 + 60 +
// 70) / 7 = 40; total 295 / 12.
TEST_F(StagedInit, StatfileGridWritesHandComputedZoneMeansPerStep) {
  staged::WriteRun();
  InitDriver run(log);
  run.Init();
  run.Step(1);
  run.Step(2);
  bool anyTable = false;
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) anyTable = anyTable || run.Pool()[slot].zoneStatistics;
  EXPECT_TRUE(anyTable);
  run.Finish();
  // The release deletes the tables and leaves no slot pointing at one.
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) EXPECT_EQ(run.Pool()[slot].zoneStatistics, nullptr) << slot;
  EXPECT_EQ(testsupport::ReadFile("moisture_stat.txt"),
            "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n"
            "soil_moisture_submodel:(default)\n"
            "--\t--\t--\t--\t0.3846154\t0.6153846\t1.0000\n"
            "2020\t 6\t 1\t 1\t3.00000\t40.00000\t24.58333\n"
            "2020\t 6\t 1\t 2\t3.00000\t40.00000\t24.58333\n");
}

TEST_F(StagedInit, ControlFileThatCannotBeOpenedInStepOneIs28) {
  staged::WriteRun();
  InitDriver run(log);
  run.Construct();
  run.Call();
  std::remove("run.ctl.intern");
  EXPECT_EQ(ThrownCode([&] { run.Call(); }), 28);
  EXPECT_TRUE(Logged("error opening run.ctl.intern"));
}

// An elevation that no cell can have, or a model that does not reach over
// the zone grid, would end much later in a message about something else.
TEST_F(StagedInit, RefusesElevationModelsThatCannotServeTheZoneGridWithCode22) {
  const std::string dem = staged::AsciiGrid(staged::kElevation);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = dem;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The same 1200 m x 400 m in 24 x 8 cells of 50 m is resampled.
  std::string fine = "ncols 24\nnrows 8\nxllcorner 1000\nyllcorner 2000\ncellsize 50\nNODATA_value -9999\n";
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 24; ++c) fine += std::string(c ? " " : "") + (c < 8 ? "500" : "-9999") + (c == 23 ? "\n" : "");
  const struct {
    const char* what;
    std::string dem;
    int code;
    const char* message;
  } cases[] = {
      // Cells that are no number are refused by the grid reader itself.
      {"nan in row 2, column 2", replaced(" 515 ", " nan "), 22, "grid dem.asc, row 2, column 2: nan is no number"},
      {"1e300 in row 1, column 1", replaced("530 ", "1e300 "), 22,
       "elevation model dem.asc, row 1, column 1: 1e+300 is not an elevation between -11000 and 9000 m"},
      {"-inf in row 4, column 4", replaced(" 490 ", " -inf "), 22, "grid dem.asc, row 4, column 4: -inf is no number"},
      {"cells of 50 m, half the extent", replaced("cellsize 100", "cellsize 50"), 22,
       "the elevation model dem.asc (12 x 4 cells of cellsize 50 from 1000, 2000) does not cover the zone grid "
       "zone.asc (12 x 4 cells of cellsize 100 from 1000, 2000)"},
      // The altitude corrections would read nodata as an elevation.
      {"nodata in a cell of subbasin 2", replaced(" 500 ", " -9999 "), 22,
       "elevation model dem.asc, row 2, column 4: nodata in a cell of subbasin 2 of the zone grid zone.asc"},
      {"cells of 50 m over the whole extent", fine, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    staged::WriteRun();
    testsupport::WriteFile("dem.asc", c.dem);
    InitDriver run(log);
    EXPECT_EQ(ThrownCode([&] { run.Init(); }), c.code);
    EXPECT_TRUE(Logged(c.message)) << console.Text();
  }
}

TEST_F(StagedInit, MissingStandardGridFileEndsTheStartUpWithItsCode) {
  staged::WriteRun();
  std::remove("moisture.asc");
  InitDriver run(log);
  EXPECT_EQ(ThrownCode([&] { run.Init(); }), 21);
  EXPECT_LT(run.counters.size(), 9u);
}

}  // namespace
