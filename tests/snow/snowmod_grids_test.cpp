// The snow model's grids and statistics tables, and its wiring to the
// neighbours: what it registers, reads, computes, binds and refuses.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "snow_fixture.h"
#include "support/tools.h"

namespace {

using S = schneemodellklasse;
using snowtest::DefaultRows;
using snowtest::InDomain;
using snowtest::kColumns;
using snowtest::kNodata;
using snowtest::kRows;
using snowtest::SnowRun;
using snowtest::WriteSection;

// The test below compares whole vectors, so the order inside these lists is part of the
// expectation: swapping two names here shifts the slots it demands.
const std::vector<std::string> kStorageNames = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                                                "days_snow", "snow_age"};
// In each case below these four come last, so their slot numbers depend on how many temperature,
// order and mass grids the method puts before them.
const std::vector<std::string> kFluxNames = {"snow_fraction", "rain_fraction", "snowcover_outflow",
                                             "melt_from_snowcover"};

// Joins the lists in argument order and keeps duplicates, so the result can stand directly for a
// registration order.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SnowGrids, MethodSelectsTheRegisteredGridsInOrderInConsecutiveSlots) {
  const std::vector<std::string> temperature = {"snowtemp", "surftemp", "EnergyBalance"};
  const std::vector<std::string> order = {"max_deposition", "elev_order_row", "elev_order_col"};
  const std::vector<std::string> masses = {"input_mass", "mobile_mass", "deposition"};
  const struct {
    int method;
    std::vector<std::string> names;
    int tables;
  } cases[] = {
      {1, Concat({kStorageNames, kFluxNames}), 8},
      {5, Concat({kStorageNames, temperature, kFluxNames}), 10},
      {6, Concat({kStorageNames, temperature, order, masses, kFluxNames}), 13},
      {8, Concat({kStorageNames, order, masses, kFluxNames}), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    WriteSection(DefaultRows(c.method));
    SnowRun run;
    const std::vector<std::string> before = run.domain.SlotNames();
    // Slots count from 1, and Slot() gives 0 for a name that is not registered. With n grids from
    // the harness the first new one therefore gets n + 1.
    const int firstFree = static_cast<int>(before.size()) + 1;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.log.Console();
    std::vector<std::string> names = run.domain.SlotNames();
    // Guards the erase below: if Build had removed names, the end iterator of the range would lie
    // past the vector.
    ASSERT_GE(names.size(), before.size());
    names.erase(names.begin(), names.begin() + static_cast<long>(before.size()));
    EXPECT_EQ(names, c.names);
    // The name list shows only the order; this also checks that the lookup by name leads to
    // consecutive slots, with names[0] at firstFree, names[1] at firstFree + 1 and so on.
    for (std::size_t k = 0; k < c.names.size(); ++k) EXPECT_EQ(run.domain.Slot(c.names[k]), firstFree + static_cast<int>(k));
    int tables = 0;
    for (const auto& statistics : run.model->statistics_) tables += statistics.table ? 1 : 0;
    EXPECT_EQ(tables, c.tables);
    // Start values: 0 in the domain, nodata outside; temperatures nodata,
    // the energy balance 0 everywhere.
    for (const std::string& name : c.names) {
      // rfind with position 0 is a prefix test that covers elev_order_row and elev_order_col.
      // These grids and max_deposition are computed from elevation and slope during the build, so
      // they have no uniform start value; they have their own tests below.
      if (name == "max_deposition" || name.rfind("elev_order", 0) == 0) continue;
      double** grid = run.domain.Grid(name);
      for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kColumns; ++col) {
          // The names are tested before the domain: the temperature grids are nodata even inside
          // the basin, and EnergyBalance is 0 even outside it. Only the remaining grids depend on
          // InDomain.
          const double expected = name == "EnergyBalance"                       ? 0.0
                                  : name == "snowtemp" || name == "surftemp"    ? kNodata
                                  : InDomain(r, col)                            ? 0.0
                                                                                : kNodata;
          ASSERT_EQ(grid[r][col], expected) << name << " " << r << "/" << col;
        }
    }
    EXPECT_EQ(run.model->GetSolidSnowStorageGrid(), run.domain.Grid("snowstorage_solid"));
  }
}

// Renders a grid as ESRI ASCII text, with value called with 1-based row and column and row 1
// written first. The stream keeps six significant digits, enough for the short values used here; a
// longer one would be rounded in the file and break an exact comparison.
std::string AsciiGrid(const std::function<double(int, int)>& value) {
  std::ostringstream text;
  text << "ncols " << kColumns << "\nnrows " << kRows << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) text << value(r, c) << (c < kColumns ? " " : "\n");
  }
  return text.str();
}

// Method 5 is used because it adds the two temperature grids, whose holes are handled differently
// from those of the storage grids.
TEST(SnowGrids, StartGridsAreReadWithHolesFilledAndARegisteredGridKept) {
  std::vector<std::string> rows = DefaultRows(5);
  rows[41] = "1";
  WriteSection(rows);
  // A hole at (3, 3) among cells of 7 mm.
  auto withHole = [](int r, int c) { return !InDomain(r, c) || (r == 3 && c == 3) ? kNodata : 7.0; };
  // solid.asc is left out on purpose: the solid storage is already registered below, so the build
  // has to succeed without its start file.
  for (const char* file : {"liquid.asc", "total.asc", "days.asc", "age.asc"})
    testsupport::WriteFile(file, AsciiGrid(withHole));
  testsupport::WriteFile("snowtemp.asc", AsciiGrid([](int r, int c) { return InDomain(r, c) ? 270.0 : kNodata; }));
  // No hole can be filled here: the temperature hole takes 273.16 K.
  testsupport::WriteFile("surftemp.asc", AsciiGrid([](int, int) { return kNodata; }));
  SnowRun run;
  // Has to happen before Build, which then finds the name taken. The data pointer is saved as
  // well, so that a reallocated array would be noticed even if the slot stayed the same.
  const int kept = run.domain.AddGrid("other.asc", "snowstorage_solid", [](int, int) { return 3.0; });
  double** keptGrid = run.domain.Entry(kept).data;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  EXPECT_EQ(run.domain.Slot("snowstorage_solid"), kept);
  EXPECT_EQ(run.model->GetSolidSnowStorageGrid(), keptGrid);
  EXPECT_EQ(run.domain.Entry(kept).fileName, "other.asc");
  for (const char* name : {"snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age"}) {
    double** grid = run.domain.Grid(name);
    ASSERT_NE(grid, nullptr) << name;
    // All valid neighbours hold 7, so the filled value is 7 whatever weights the interpolation
    // gives them.
    EXPECT_EQ(grid[3][3], 7.0) << name;
    EXPECT_EQ(grid[2][2], 7.0) << name;
  }
  EXPECT_EQ(run.domain.Grid("snowtemp")[2][2], 270.0);
  // An entirely empty temperature grid gets the fallback value, while the same situation in a
  // storage grid stops the build with code 25, as tested below.
  EXPECT_EQ(run.domain.Grid("surftemp")[3][4], 273.16);
}

// Written with ncgen and addressed as "file<variable>record".
TEST(SnowGrids, StartGridIsReadFromNetcdf) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  std::ostringstream cdl;
  // The y axis runs from 400 down to 0, so the first data row belongs to row 1 of the model grid.
  // The literal sizes 5 and 6 must agree with kRows and kColumns, since the loop below writes one
  // value for each cell.
  cdl << "netcdf solid { dimensions: t = 1 ; y = 5 ; x = 6 ; variables: double x(x) ; double y(y) ; "
         "double swe(t, y, x) ; data: x = 0, 100, 200, 300, 400, 500 ; y = 400, 300, 200, 100, 0 ; swe = ";
  // Each cell gets its own number, for example 34 at row 3, column 4, so a transposed or flipped
  // read shows up in the comparison.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) cdl << 10 * r + c << (r == kRows && c == kColumns ? " ; }\n" : ", ");
  testsupport::WriteFile("solid.cdl", cdl.str());
  ASSERT_EQ(testsupport::RunCommand("ncgen -o solid.nc solid.cdl"), 0);
  std::vector<std::string> rows = DefaultRows(1);
  // Record 0 is the first and only time step, as the dimension t has length 1.
  rows[34] = "solid.nc<swe>0";
  rows[41] = "1";
  WriteSection(rows);
  for (const char* file : {"liquid.asc", "days.asc", "age.asc"})
    testsupport::WriteFile(file, AsciiGrid([](int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; }));
  // The whole holds the solid part.
  testsupport::WriteFile("total.asc", AsciiGrid([](int r, int c) { return InDomain(r, c) ? 100.0 : kNodata; }));
  SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  double** solid = run.domain.Grid("snowstorage_solid");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      if (InDomain(r, c)) { EXPECT_EQ(solid[r][c], 10 * r + c) << r << "/" << c; }
}

// With nodata everywhere there is no neighbour to fill from. The reported cell is 2/2 and not 1/1,
// because 1/1 lies outside the domain, where nodata is no hole.
TEST(SnowGrids, StorageStartGridWithATooBigHoleIsCode25) {
  std::vector<std::string> rows = DefaultRows(1);
  rows[41] = "1";
  WriteSection(rows);
  testsupport::WriteFile("solid.asc", AsciiGrid([](int, int) { return kNodata; }));
  SnowRun run;
  run.Build();
  EXPECT_EQ(run.error, 25);
  EXPECT_TRUE(run.log.ConsoleHas("solid.asc is a too big hole at x/y = 2/2")) << run.log.Console();
}

// None of the start files is written. The exact code is the reader's affair, so the test accepts
// its range instead of one number.
TEST(SnowGrids, StartGridFileMissingIsTheReadersCode) {
  std::vector<std::string> rows = DefaultRows(1);
  rows[41] = "1";
  WriteSection(rows);
  SnowRun run;
  run.Build();
  EXPECT_GE(run.error, 21);
  EXPECT_LE(run.error, 27);
}

// The cells of the domain from the highest down, of equal elevations the one
// later in row-major order first: GNU sort's stable order, reversed.
TEST(SnowGrids, ElevationOrderMatchesAStableSortFromTheTop) {
  WriteSection(DefaultRows(6));
  SnowRun run;
  // The harness grid is changed in place before Build, because the order is computed there from
  // the elevations.
  double** dem = run.domain.Grid("elevation_model");
  std::ostringstream lines;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      if (!InDomain(r, c)) continue;
      // Makes many ties on three levels: 2/4 has sum 6 and gets 1500, 2/3 has an odd column and
      // gets 1100, 2/2 gets 1000. Without ties the rule for equal elevations would go untested.
      dem[r][c] = (r + c) % 3 == 0 ? 1500.0 : 1000.0 + 100.0 * (c % 2);
      lines << r << " " << c << " " << dem[r][c] << "\n";
    }
  testsupport::WriteFile("cells.txt", lines.str());
  TARVEL_NEED_PROGRAMS("coreutils", "sort", "tac");
  // The -s switch turns off sort's last-resort comparison of whole lines, so ties stay in the
  // row-major order they were written in. tac then turns ascending into descending and puts the
  // later of two equal cells first.
  ASSERT_EQ(testsupport::RunCommand("LC_ALL=C sort -s -k3,3n cells.txt | tac > order.txt"), 0);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  std::istringstream order(testsupport::ReadFile("order.txt"));
  double** orderRow = run.domain.Grid("elev_order_row");
  double** orderColumn = run.domain.Grid("elev_order_col");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      // Skipped before anything is read from the order file: it has one line per domain cell, and
      // a cell outside must not use one up.
      if (!InDomain(r, c)) {
        EXPECT_EQ(orderRow[r][c], kNodata);
        EXPECT_EQ(orderColumn[r][c], kNodata);
        continue;
      }
      int row = 0, column = 0;
      double elevation = 0;
      order >> row >> column >> elevation;
      // The grids are used as a list: the k-th domain cell in row-major order holds the row and
      // column of the k-th highest cell, not a rank of its own.
      EXPECT_EQ(orderRow[r][c], row) << r << "/" << c;
      EXPECT_EQ(orderColumn[r][c], column) << r << "/" << c;
    }
}

TEST(SnowGrids, MaximumDepositionFallsWithTheSlope) {
  WriteSection(DefaultRows(6));
  SnowRun run;
  // Set before Build, which derives the maximum deposition from the slopes. The four cells cover
  // flat ground, the limit itself, a slope beyond it and one in between.
  double** slope = run.domain.Grid("slope_angle");
  slope[2][2] = 0.0;
  slope[2][3] = 55.0;  // maxDepositionSlope
  slope[2][4] = 60.0;
  slope[2][5] = 22.0;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  double** maximum = run.domain.Grid("max_deposition");
  EXPECT_EQ(maximum[2][2], 1.0);
  EXPECT_EQ(maximum[2][3], 0.0);
  // 1 - 60/55 would be about -0.09; slopes beyond the limit are cut off at 0.
  EXPECT_EQ(maximum[2][4], 0.0);
  EXPECT_DOUBLE_EQ(maximum[2][5], 0.6);  // 1 - 22/55
  EXPECT_EQ(maximum[1][1], kNodata);
}

TEST(SnowGrids, MissingRequiredGridIsCode33NamingTheGridAndTheModel) {
  // The last two rows are counterparts of earlier ones: temperature_night is demanded with a step
  // of 1440 minutes but not with 720, and slidefraction3 by method 6 but not by method 1.
  const struct {
    int method;
    const char* step;
    const char* missing;
    bool required;
  } cases[] = {
      {1, "60", "albedo", true},
      {1, "60", "landuse1", true},
      {6, "60", "slidefraction3", true},
      {6, "60", "slope_angle", true},
      {7, "60", "deposition_index", true},
      {5, "60", "cloudiness", true},
      {4, "60", "vapor_pressure", true},
      {1, "1440", "temperature_night", true},
      {1, "720", "temperature_night", false},
      {1, "60", "slidefraction3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.missing) + " " + std::to_string(c.method) + " " + c.step);
    WriteSection(DefaultRows(c.method), "", "1", c.step);
    SnowRun run;
    const int slot = run.domain.Slot(c.missing);
    // Renaming hides the grid from the lookup by name without moving the others to different
    // slots. Slot 0 means the harness has no such grid, so there is nothing to hide.
    if (slot != 0) run.domain.Entry(slot).shortName = "renamed";
    run.Build();
    EXPECT_EQ(run.error, c.required ? 33 : 0);
    if (c.required) {
      EXPECT_TRUE(run.log.ConsoleHas(std::string(c.missing) + " not found in memory,\nThese data are needed within snow_model"))
          << run.log.Console();
    }
  }
}

TEST(SnowGrids, FullPoolIsCode12) {
  WriteSection(DefaultRows(1));
  SnowRun run;
  // Occupies the pool before the model is built, so its own registration is what fails.
  run.domain.FillPoolTo(kGridPoolLastSlot);
  run.Build();
  EXPECT_EQ(run.error, 12);
  EXPECT_TRUE(run.log.ConsoleHas(
      "no free grid left. Please contact the author to set the number of available grids to a larger number 1000"))
      << run.log.Console();
}

TEST(SnowGrids, TablesWithACodeAbove1000WriteTheirHeaderAtOnce) {
  std::vector<std::string> rows = DefaultRows(1);
  // The two codes lie on either side of the limit: 2001 opens its file during the build, while
  // 1000 is not above 1000 and must leave no file behind, although its table object exists.
  rows[30] = "outflow.sta 2001";
  rows[33] = "melt.sta 1000";
  WriteSection(rows);
  SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  EXPECT_NE(run.model->statistics_[S::kMeltOnlyTable].table, nullptr);
  EXPECT_FALSE(testsupport::FileExists("melt.sta"));
  EXPECT_EQ(testsupport::ReadFile("outflow.sta").rfind("YY\tMM\tDD\tHH", 0), 0u) << testsupport::ReadFile("outflow.sta");
}

TEST(SnowGrids, StatisticsFileThatCannotBeOpenedIsCode15) {
  std::vector<std::string> rows = DefaultRows(1);
  // The code 2001 matters here: it makes the build open the file, so the bad path is noticed at
  // once.
  rows[30] = "no_such_directory/outflow.sta 2001";
  WriteSection(rows);
  SnowRun run;
  run.Build();
  EXPECT_EQ(run.error, 15);
}

TEST(SnowGrids, EveryLanduseLayerNeedsItsGrid) {
  WriteSection(DefaultRows(1));
  // The section file is written once for both passes, but each pass needs a fresh run, because the
  // grids registered in one would still be there in the next.
  for (bool second : {false, true}) {
    SnowRun run;
    run.domain.SetLanduseLayers(2);
    if (second) run.domain.AddGrid("landuse2.asc", "landuse2", [](int, int) { return 1.0; });
    run.Build();
    EXPECT_EQ(run.error, second ? 0 : 33);
    EXPECT_EQ(run.log.ConsoleHas("landuse2 not found in memory"), !second);
  }
}

TEST(SnowGrids, SoilModelZoneCodeOutOfRangeIsCode3) {
  WriteSection(DefaultRows(1));
  SnowRun run;
  // One bad cell inside the domain is enough to stop the build.
  run.domain.Grid("zonegrid_soilmodel")[3][3] = 40000.0;
  run.Build();
  EXPECT_EQ(run.error, 3);
  EXPECT_TRUE(run.log.ConsoleHas("wrong zone index in")) << run.log.Console();
}

TEST(SnowWiring, MeteorologicalInputsFollowTheInterceptionAndTheCanopy) {
  // The grids of a case are added only after the build, since BindSnowInputs is what looks them
  // up. The third case has throughfall0 but no interception before the snow, so the throughfall
  // does not replace the missing precipitation. A canopy temperature wins over the plain one when
  // both are there.
  const struct {
    const char* name;
    int method;
    bool interceptionFirst;
    std::vector<std::string> grids;
    int code;
    const char* precipitation;
    const char* temperature;
  } cases[] = {
      {"throughfall first", 1, true, {"throughfall0", "precipitation", "temperature"}, 0, "throughfall0", "temperature"},
      {"no throughfall", 1, true, {"precipitation", "temperature"}, 0, "precipitation", "temperature"},
      {"precipitation missing", 1, false, {"throughfall0", "temperature"}, 33, "", ""},
      {"canopy temperature", 1, false, {"precipitation", "temperature", "Snow_canopy_temperature"}, 0,
       "precipitation", "Snow_canopy_temperature"},
      {"wind missing", 2, false, {"precipitation", "temperature"}, 33, "", ""},
      {"no wind for 9", 9, false, {"precipitation", "temperature"}, 0, "precipitation", "temperature"},
      {"humidity missing", 5, false, {"precipitation", "temperature", "wind_speed", "AspectCorrectedGlobalRadiation"},
       33, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSection(DefaultRows(c.method));
    SnowRun run;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.log.Console();
    for (const std::string& grid : c.grids) run.domain.AddGrid(grid + ".asc", grid, [](int, int) { return 1.0; });
    int code = 0;
    try {
      run.model->BindSnowInputs(c.interceptionFirst ? 1 : 0);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(run.model->precipitationSlot_, run.domain.Slot(c.precipitation));
    EXPECT_EQ(run.model->temperatureSlot_, run.domain.Slot(c.temperature));
    // The successful cases use methods 1 and 9, which do not look up wind, so the slot keeps 0.
    EXPECT_EQ(run.model->windSlot_, 0);
    // A second call changes only the flag.
    run.model->BindSnowInputs(c.interceptionFirst ? 0 : 1);
    EXPECT_EQ(run.model->interceptionFirst_, !c.interceptionFirst);
    // In the first case the flag is now off, yet the slot still points to throughfall0: the inputs
    // are not chosen anew.
    EXPECT_EQ(run.model->precipitationSlot_, run.domain.Slot(c.precipitation));
  }
}

TEST(SnowWiring, SwitchedOffModelIgnoresTheWiringButKeepsFlagsAndDumpOptions) {
  // The last argument switches the model off; the build then succeeds although the section has no
  // usable rows.
  WriteSection({""}, "", "0");
  SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0);
  S& model = *run.model;
  EXPECT_EQ(model.GetSnowMethod(), 0);
  EXPECT_EQ(model.GetSolidSnowStorageGrid(), nullptr);
  model.BindSnowInputs(0);  // no "precipitation": nothing is looked up
  // Layered snow is requested here, but the flag read further down is still false, so the whole
  // call is ignored, unlike the heat transfer flag and the dump options.
  model.BindSoilSnowStacks(true, nullptr, -1.5);
  snowtest::FakeQg qg(0, 2);
  model.SetQgArrays(qg.data());
  EXPECT_EQ(model.Status(), 0);
  EXPECT_EQ(run.model->qg_, nullptr);
  TracerDescriptor tracers[2];
  // Starts at -1 so that the 0 checked below proves the call has set it.
  std::int32_t err = -1;
  model.InitModuleTracers(err, 1, tracers, nullptr, 0);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(run.model->tracerTable_.empty());
  model.ReleaseTracerGrids();
  model.SetHeatTransferFlag(true);
  model.SetDumpOptions(1, 0, 1, 17);
  EXPECT_TRUE(model.GetHeatTransferFlag());
  EXPECT_FALSE(model.GetLayeredSnowFlag());
  EXPECT_EQ(run.model->dumpMode_, 1);
  EXPECT_EQ(run.model->maxDumpFiles_, 17);
}

TEST(SnowWiring, QgArraysMakeTheModelActive) {
  WriteSection(DefaultRows(1));
  SnowRun run;
  run.Build();
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(run.model->Status(), 0);
  snowtest::FakeQg qg(0, 2);
  run.model->SetQgArrays(qg.data());
  EXPECT_EQ(run.model->Status(), 1);
  // The model keeps the caller's pointer and makes no copy, so the arrays must live as long as the
  // model uses them.
  EXPECT_EQ(run.model->qg_, qg.data());
}

TEST(SnowWiring, SoilSnowStacksAreBoundOnlyWithLayeredSnow) {
  const struct {
    const char* name;
    bool heat, layered, temperatureStack;
    int code;
  } cases[] = {
      {"layered off", true, false, false, 0},
      {"heat on, no temperature stack", true, true, false, 33},
      {"heat off, no temperature stack", false, true, false, 0},
      {"heat on, all stacks", true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSection(DefaultRows(1));
    SnowRun run;
    run.Build();
    ASSERT_EQ(run.error, 0);
    // Layered snow off: nothing registered, nothing looked up.
    std::unique_ptr<snowtest::FakeUnsatSnowLayers> layers;
    if (c.layered) layers = std::make_unique<snowtest::FakeUnsatSnowLayers>(run.domain, c.temperatureStack);
    // Has to precede the binding: the heat flag decides whether the temperature stack is looked up
    // at all.
    run.model->SetHeatTransferFlag(c.heat);
    int code = 0;
    try {
      run.model->BindSoilSnowStacks(c.layered, layers ? layers->Table() : nullptr, -1.5);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    // Also checked in the case that throws, so the layered flag is set before the lookup that
    // fails.
    EXPECT_EQ(run.model->GetLayeredSnowFlag(), c.layered);
    if (code == 33) { EXPECT_TRUE(run.log.ConsoleHas("Temperature_Stack_Snow not found in memory")); }
    if (code != 0) continue;
    EXPECT_EQ(run.model->freshSnowTemperatureOffset_, c.layered ? -1.5 : 0.0);
    EXPECT_EQ(run.model->sweSolidSlot_, run.domain.Slot("SnowWaterEquivalentSolid"));
    // "none" is not a registered name, so the expected slot is 0 when no temperature stack is
    // needed.
    EXPECT_EQ(run.model->stackTemperatureSlot_, run.domain.Slot(c.heat && c.layered ? "Temperature_Stack_Snow" : "none"));
    EXPECT_EQ(run.model->snowTypeTable_, layers ? layers->Table() : nullptr);
  }
}

TEST(SnowWiring, TracersTakeTheIrrigationFluxElseTheInputFlux) {
  // In the first case tracer 1 has only an input flux and falls back to it, while tracer 2 has
  // both and takes the irrigation flux. In the second case tracer 1 has neither, which fails
  // although tracer 2 could be served.
  const struct {
    std::vector<std::string> grids;
    int code;
  } cases[] = {
      {{"concflux_tracer_1_input", "concflux_tracer_2_irrigation", "concflux_tracer_2_input"}, 0},
      {{"concflux_tracer_2_irrigation"}, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    WriteSection(DefaultRows(1));
    SnowRun run;
    for (const std::string& grid : c.grids) run.domain.AddGrid(grid, grid, [](int, int) { return 0.0; });
    run.Build();
    ASSERT_EQ(run.error, 0) << run.log.Console();
    // Tracers count from 1, so two of them need three elements and element 0 stays unused.
    TracerDescriptor tracers[3];
    for (int j = 1; j <= 2; ++j) {
      tracers[j].name = "tr" + std::to_string(j);
      tracers[j].path = "tracer_";
      tracers[j].statext = "sta";
      tracers[j].gridext = "grd";
    }
    std::int32_t err = -1;
    int code = 0;
    try {
      run.model->InitModuleTracers(err, 2, tracers, nullptr, 0);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    // The error is reported twice, through the reference and as the thrown code, and both must
    // agree.
    EXPECT_EQ(err, c.code);
    if (c.code == 0) {
      EXPECT_EQ(run.model->tracerTable_[1].incomingConcentration, run.domain.Grid("concflux_tracer_1_input"));
      EXPECT_EQ(run.model->tracerTable_[2].incomingConcentration, run.domain.Grid("concflux_tracer_2_irrigation"));
    } else {
      EXPECT_TRUE(run.log.ConsoleHas("concflux_tracer_1_irrigation, concflux_tracer_1_input or !!_no_entry_!!"))
          << run.log.Console();
    }
    // Called after the failed initialisation too, so the release has to cope with a table that was
    // only partly set up.
    run.model->ReleaseTracerGrids();
  }
}

}  // namespace
