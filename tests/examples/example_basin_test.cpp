// The example basin made by examples/make_basin.py: its grids, its tables and
// its control file, checked with the readers that exist and with GDAL.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/ctrlsymbols.h"
#include "control/tracerini.h"
#include "framework/diaglog.h"
#include "framework/model_object_probe.h"
#include "support/test_support.h"
#include "tables/soiltable.h"
#include "support/tools.h"

namespace {

constexpr double kNodata = -9999.0;

struct AsciiGrid {
  std::vector<std::string> keywords;  // the six header words
  int ncols = 0, nrows = 0;
  double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
  std::vector<double> values;  // row 1 (north) first
  bool complete = false;       // exactly nrows * ncols numbers and nothing after

  double At(int row, int col) const { return values[row * ncols + col]; }
  bool Inside(int row, int col) const { return At(row, col) != nodata; }
};

AsciiGrid ReadAsciiGrid(const std::string& path) {
  AsciiGrid grid;
  std::ifstream in(path);
  double header[6] = {};
  for (double& value : header) {
    std::string word;
    if (!(in >> word >> value)) return grid;
    grid.keywords.push_back(word);
  }
  grid.ncols = static_cast<int>(header[0]);
  grid.nrows = static_cast<int>(header[1]);
  grid.xllcorner = header[2];
  grid.yllcorner = header[3];
  grid.cellsize = header[4];
  grid.nodata = header[5];
  double v = 0;
  while (in >> v) grid.values.push_back(v);
  grid.complete = in.eof() && grid.ncols > 0 &&
                  grid.values.size() == static_cast<std::size_t>(grid.ncols) * grid.nrows;
  return grid;
}

// Debian's python3-numpy belongs to /usr/bin/python3, which another python3
// earlier on the PATH can hide.
std::string PythonWithNumpy() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    if (testsupport::RunCommand(std::string(candidate) + " -c 'import numpy' >/dev/null 2>&1") == 0)
      return candidate;
  }
  return "";
}

// Codes in the cells of a grid that lie inside the basin.
std::set<int> CodesInside(const AsciiGrid& grid) {
  std::set<int> codes;
  for (double v : grid.values)
    if (v != grid.nodata) codes.insert(static_cast<int>(v));
  return codes;
}

// Codes of the entries of a table section: the first word of every line that
// opens a block ("{").
std::set<int> BlockCodes(const std::string& controlText, const std::string& header) {
  std::set<int> codes;
  std::istringstream in(controlText);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') inSection = line.rfind(header, 0) == 0;
    else if (inSection && line.find('{') != std::string::npos) codes.insert(std::stoi(line));
  }
  return codes;
}

class ExampleBasin : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string python = PythonWithNumpy();
    ASSERT_FALSE(python.empty()) << "no python3 with numpy";
    ASSERT_EQ(testsupport::RunCommand(python + " " TARVEL_EXAMPLES_DIR "/make_basin.py basin >/dev/null"), 0);
  }

  // Expands the control file as every run does and returns the copy's name.
  std::string Expand() {
    std::string intern;
    EXPECT_EQ(ThrownCode([&] { CompileControlFileSymbols(log_, dir_ + "basin.ctl", intern); }), 0);
    return intern;
  }

  const std::string dir_ = "basin/";  // below the test's own working directory
  DiagnosticsLog log_{"diag.xml", 4};
};

const char* const kGrids[] = {"subbasins.asc", "dem.asc", "landuse.asc", "soil.asc"};

TEST_F(ExampleBasin, WritesEqualAsciiGridsOverOneBasinOutline) {
  const AsciiGrid zones = ReadAsciiGrid(dir_ + "subbasins.asc");
  for (const char* name : kGrids) {
    SCOPED_TRACE(name);
    const AsciiGrid grid = ReadAsciiGrid(dir_ + name);
    ASSERT_TRUE(grid.complete);
    EXPECT_EQ(grid.keywords, (std::vector<std::string>{"ncols", "nrows", "xllcorner", "yllcorner",
                                                       "cellsize", "nodata_value"}));
    EXPECT_EQ(grid.ncols, 40);
    EXPECT_EQ(grid.nrows, 30);
    EXPECT_EQ(grid.cellsize, 100.0);
    EXPECT_EQ(grid.nodata, kNodata);
    // Whole metres: the grid reader rounds the corner down before comparing.
    EXPECT_EQ(grid.xllcorner, std::floor(grid.xllcorner));
    EXPECT_EQ(grid.yllcorner, std::floor(grid.yllcorner));
    int inside = 0;
    for (int r = 0; r < grid.nrows; ++r)
      for (int c = 0; c < grid.ncols; ++c) {
        EXPECT_EQ(grid.Inside(r, c), zones.Inside(r, c)) << "row " << r + 1 << " col " << c + 1;
        inside += zones.Inside(r, c);
      }
    // An irregular outline: neither the whole rectangle nor a sliver of it.
    EXPECT_GT(inside, 400);
    EXPECT_LT(inside, 30 * 40 - 200);
  }
}

// GDAL reads the same geometry and the same numbers (gdal-bin).
TEST_F(ExampleBasin, GdalReadsTheGridsAlike) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdalinfo", "gdal_translate");
  for (const char* name : kGrids) {
    SCOPED_TRACE(name);
    const std::string path = dir_ + name;
    ASSERT_EQ(testsupport::RunCommand("gdalinfo " + path + " > info.txt 2>&1"), 0);
    const std::string info = testsupport::ReadFile("info.txt");
    EXPECT_NE(info.find("Driver: AAIGrid"), std::string::npos) << info;
    EXPECT_NE(info.find("Size is 40, 30"), std::string::npos) << info;
    EXPECT_NE(info.find("Pixel Size = (100.000000000000000,-100.000000000000000)"),
              std::string::npos) << info;
    EXPECT_NE(info.find("NoData Value=-9999"), std::string::npos) << info;
    ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -of AAIGrid " + path + " copy.asc"), 0);
    const AsciiGrid ours = ReadAsciiGrid(path);
    const AsciiGrid gdal = ReadAsciiGrid("copy.asc");
    ASSERT_TRUE(gdal.complete);
    EXPECT_EQ(gdal.xllcorner, ours.xllcorner);
    EXPECT_EQ(gdal.yllcorner, ours.yllcorner);
    ASSERT_EQ(gdal.values.size(), ours.values.size());
    for (std::size_t i = 0; i < ours.values.size(); ++i)
      ASSERT_NEAR(gdal.values[i], ours.values[i], 1e-3) << "cell " << i;
  }
}

TEST_F(ExampleBasin, ZoneGridHoldsThreeSubbasins) {
  EXPECT_EQ(CodesInside(ReadAsciiGrid(dir_ + "subbasins.asc")), (std::set<int>{1, 2, 3}));
}

// Cells of the elevation model without a lower neighbour among the eight
// inside the basin: they would trap water, unless they are outlets.
std::vector<std::pair<int, int>> Sinks(const AsciiGrid& dem) {
  std::vector<std::pair<int, int>> sinks;
  for (int r = 0; r < dem.nrows; ++r)
    for (int c = 0; c < dem.ncols; ++c) {
      if (!dem.Inside(r, c)) continue;
      bool lower = false;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int nr = r + dr, nc = c + dc;
          if (nr < 0 || nr >= dem.nrows || nc < 0 || nc >= dem.ncols || !dem.Inside(nr, nc)) continue;
          lower = lower || dem.At(nr, nc) < dem.At(r, c);
        }
      if (!lower) sinks.emplace_back(r, c);
    }
  return sinks;
}

// Steepest descent over the eight neighbours inside the basin: the outlet
// is the only cell without a lower neighbour.
TEST_F(ExampleBasin, ElevationModelDrainsToOneOutlet) {
  const AsciiGrid dem = ReadAsciiGrid(dir_ + "dem.asc");
  ASSERT_TRUE(dem.complete);
  const std::vector<std::pair<int, int>> sinks = Sinks(dem);
  ASSERT_EQ(sinks.size(), 1u);
  // The outlet is the lowest cell and lies in the downstream subbasin.
  const AsciiGrid zones = ReadAsciiGrid(dir_ + "subbasins.asc");
  const auto [row, col] = sinks[0];
  EXPECT_EQ(zones.At(row, col), 3.0);
  for (double v : dem.values)
    if (v != dem.nodata) {
      EXPECT_GE(v, dem.At(row, col));
    }
}

TEST_F(ExampleBasin, EveryGridCodeHasATableEntry) {
  const std::string intern = Expand();
  const std::string text = testsupport::ReadFile(intern);

  ModelObjectSettings settings;
  settings.controlFileName = intern;
  ProbeObject reader(log_, settings);
  reader.controlFile_.reset(std::fopen(intern.c_str(), "r"));
  ASSERT_NE(reader.controlFile_, nullptr);
  SoilTable soils;
  ASSERT_EQ(ThrownCode([&] { soils = ReadSoilTable(reader, reader.controlFile_.get(), kSoilModelRichards); }), 0);
  ASSERT_EQ(soils.size(), 3u);
  EXPECT_EQ(soils[0].code, 2);
  std::set<int> soilCodes;
  for (std::size_t i = 1; i < soils.size(); ++i) {
    soilCodes.insert(soils[i].code);
    EXPECT_EQ(soils[i].layers, 10);
  }
  EXPECT_EQ(CodesInside(ReadAsciiGrid(dir_ + "soil.asc")), soilCodes);

  const std::set<int> landuseCodes = BlockCodes(text, "[landuse_table]");
  EXPECT_EQ(landuseCodes.size(), 3u);
  EXPECT_EQ(CodesInside(ReadAsciiGrid(dir_ + "landuse.asc")), landuseCodes);
}

TEST_F(ExampleBasin, DeclaresNoTracers) {
  const std::string intern = Expand();
  ModelObjectSettings settings;
  settings.controlFileName = intern;
  std::int32_t err = -1, count = -1;
  TracerDescriptor* table = nullptr;
  tracer_ini_class tracers(err, log_, intern, count, table, settings);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(table, nullptr);
  tracers.Release();
}

// The expanded copy names existing grids and holds every section the
// control-file object requires; sections of later sub-models are not there.
TEST_F(ExampleBasin, ControlFileExpandsToSectionsThatNameExistingInputs) {
  const std::string intern = Expand();
  const std::string text = testsupport::ReadFile(intern);
  EXPECT_EQ(text.find('$'), std::string::npos) << text;
  EXPECT_EQ(text.find('#'), std::string::npos) << text;

  ModelObjectSettings settings;
  settings.controlFileName = intern;
  ProbeObject reader(log_, settings);
  reader.controlFile_.reset(std::fopen(intern.c_str(), "r"));
  ASSERT_NE(reader.controlFile_, nullptr);
  for (const char* header :
       {"[output_interval]", "[output_list]", "[coordinates]", "[meteo_data_count]",
        "[meteo_names]", "[model_time]", "[zone_grid]", "[elevation_model]", "[standard_grids]",
        "[variable_grids]", "[substance_transport]", "[SpinUp]", "[landuse_table]",
        "[soil_table]", "[irrigation]", "[region_transition_distance]", "[special_output]"}) {
    SCOPED_TRACE(header);
    EXPECT_TRUE(reader.SeekSection(header, false));
  }
  EXPECT_FALSE(reader.SeekSection("[multilayer_landuse]", false));
  EXPECT_FALSE(reader.SeekSection("[irrigation_table]", false));

  std::map<std::string, std::string> grids;  // identifier -> file
  std::string file, identifier, rest;
  ASSERT_TRUE(reader.SeekSection("[zone_grid]", true));
  reader.ReadControlValue(reader.controlFile_.get(), "%s", file, "zone grid", rest);
  grids["[zone_grid]"] = file;
  ASSERT_TRUE(reader.SeekSection("[elevation_model]", true));
  reader.ReadControlValue(reader.controlFile_.get(), "%s", file, "elevation model", rest);
  grids["[elevation_model]"] = file;
  ASSERT_TRUE(reader.SeekSection("[standard_grids]", true));
  std::int32_t count = 0;
  reader.ReadControlValue(reader.controlFile_.get(), "%d", count, "number of grids", rest);
  ASSERT_EQ(count, 6);  // "albedo" and "SurfStorSiltingUp" are created from defaults
  for (int i = 0; i < count; ++i) {
    reader.ReadControlValuePair(reader.controlFile_.get(), "%s%s", file, identifier, "grid", rest);
    grids[identifier] = file;
  }
  ASSERT_EQ(grids.size(), 8u);
  // The subbasins of the soil and snow models are the zones.
  EXPECT_EQ(grids["zonegrid_soilmodel"], grids["[zone_grid]"]);
  for (const char* id : {"[zone_grid]", "[elevation_model]", "landuse", "soil_types", "flow_times"}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(grids.count(id), 1u);
    EXPECT_EQ(grids[id].front(), '/');
    EXPECT_TRUE(ReadAsciiGrid(grids[id]).complete) << grids[id];
  }
}

// A scaled basin is the same basin drawn with finer cells: every grid has
// scale x scale cells for each cell of the bundled one, the cell of a fine
// grid at whole base coordinates lies inside exactly where the base cell
// does, and each process of tarvelmpi64 finds an equal speed prepared.
TEST(ScaledExampleBasin, DrawsTheSameOutlineWithFinerCells) {
  const std::string python = PythonWithNumpy();
  ASSERT_FALSE(python.empty()) << "no python3 with numpy";
  const std::string maker = python + " " TARVEL_EXAMPLES_DIR "/make_basin.py ";
  ASSERT_EQ(testsupport::RunCommand(maker + "base >/dev/null"), 0);
  ASSERT_EQ(testsupport::RunCommand(maker + "fine --scale 3 >/dev/null"), 0);
  EXPECT_EQ(testsupport::ReadFile("fine/MpiSpeedFactor.dat"), "1.0\n");
  for (const char* name : kGrids) {
    SCOPED_TRACE(name);
    const AsciiGrid base = ReadAsciiGrid(std::string("base/") + name);
    const AsciiGrid fine = ReadAsciiGrid(std::string("fine/") + name);
    ASSERT_TRUE(fine.complete);
    EXPECT_EQ(fine.ncols, 3 * base.ncols);
    EXPECT_EQ(fine.nrows, 3 * base.nrows);
    EXPECT_NEAR(fine.cellsize, base.cellsize / 3.0, 1e-6);
    EXPECT_EQ(fine.xllcorner, base.xllcorner);
    EXPECT_EQ(fine.yllcorner, base.yllcorner);
    for (int r = 0; r < base.nrows; ++r)
      for (int c = 0; c < base.ncols; ++c)
        EXPECT_EQ(fine.Inside(3 * r, 3 * c), base.Inside(r, c)) << "base row " << r + 1 << " col " << c + 1;
  }
  for (const char* bad : {"--scale 0", "--scale x", "--size 2", "--scale"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testsupport::RunCommand(maker + "bad " + bad + " 2>/dev/null"), 2);
  }
}

// A tiled basin lays copies of the bundled one side by side in cells of the
// same size, each with a nodata row under it, so that no copy drains into
// another: every copy keeps its own outlet.
TEST(TiledExampleBasin, LaysCopiesThatDrainApart) {
  const std::string python = PythonWithNumpy();
  ASSERT_FALSE(python.empty()) << "no python3 with numpy";
  const std::string maker = python + " " TARVEL_EXAMPLES_DIR "/make_basin.py ";
  ASSERT_EQ(testsupport::RunCommand(maker + "base >/dev/null"), 0);
  ASSERT_EQ(testsupport::RunCommand(maker + "tiled --tiles 2 >/dev/null"), 0);
  for (const char* name : kGrids) {
    SCOPED_TRACE(name);
    const AsciiGrid base = ReadAsciiGrid(std::string("base/") + name);
    const AsciiGrid tiled = ReadAsciiGrid(std::string("tiled/") + name);
    ASSERT_TRUE(tiled.complete);
    const int tile_rows = base.nrows + 1;
    EXPECT_EQ(tiled.ncols, 2 * base.ncols);
    EXPECT_EQ(tiled.nrows, 2 * tile_rows);
    EXPECT_EQ(tiled.cellsize, base.cellsize);
    EXPECT_EQ(tiled.xllcorner, base.xllcorner);
    EXPECT_EQ(tiled.yllcorner, base.yllcorner);
    for (int r = 0; r < tiled.nrows; ++r)
      for (int c = 0; c < tiled.ncols; ++c) {
        const int br = r % tile_rows, bc = c % base.ncols;
        if (br == base.nrows)
          ASSERT_FALSE(tiled.Inside(r, c)) << "row " << r + 1 << " col " << c + 1;
        else
          ASSERT_EQ(tiled.At(r, c), base.At(br, bc)) << "row " << r + 1 << " col " << c + 1;
      }
  }
  const auto base_sinks = Sinks(ReadAsciiGrid("base/dem.asc"));
  const auto tiled_sinks = Sinks(ReadAsciiGrid("tiled/dem.asc"));
  ASSERT_EQ(base_sinks.size(), 1u);
  ASSERT_EQ(tiled_sinks.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(tiled_sinks[i], std::make_pair(base_sinks[0].first + (i / 2) * 31, base_sinks[0].second + (i % 2) * 40));
  EXPECT_EQ(testsupport::RunCommand(maker + "bad --scale 2 --tiles 2 2>/dev/null"), 2);
}

// The directory becomes the value of the "$basin" symbol; characters that
// would end or cut that value, or start a reference or a comment, would send
// the run to other files.
TEST(ExampleBasinDirectory, RefusesNamesAControlFileCannotCarry) {
  const std::string python = PythonWithNumpy();
  ASSERT_FALSE(python.empty()) << "no python3 with numpy";
  for (const char* name : {"with blank", "with$dollar", "with#hash", "with;semicolon"}) {
    SCOPED_TRACE(name);
    const std::string dir = std::string("'") + name + "'";
    EXPECT_EQ(testsupport::RunCommand(python + " " TARVEL_EXAMPLES_DIR "/make_basin.py " + dir +
                                      " 2>/dev/null"),
              1);
    EXPECT_FALSE(testsupport::FileExists(std::string(name) + "/basin.ctl"));
  }
}

// Help and unknown options get the usage and 2; an option-like word never
// becomes the output folder.
TEST(ExampleBasinDirectory, OptionsItDoesNotKnowGiveTheUsage) {
  const std::string python = PythonWithNumpy();
  ASSERT_FALSE(python.empty()) << "no python3 with numpy";
  for (const char* args : {"-h", "--help", "--bogus", "-x", "--all-models -h", "-h --hours 3", "--without-meteo --"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(testsupport::RunCommand(python + " " TARVEL_EXAMPLES_DIR "/make_basin.py " + args + " 2>usage.txt"), 2);
    EXPECT_NE(testsupport::ReadFile("usage.txt").find("usage: make_basin.py"), std::string::npos);
    EXPECT_EQ(testsupport::RunCommand("ls -A | grep -q -- '^-'"), 1) << "a folder named like an option";
  }
}

}  // namespace
