// The derived grids of the control-file object on one process: slope and
// aspect, cell sizes, coordinates, land-use layers, TOPMODEL soil grids, the
// highest elevation, the glacier grid and the radiation-correction switch.
#include "control/derived.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/derived_probe.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "support/test_support.h"
#include "tables/multilayer.h"
#include "tables/soilrecord.h"
#include "support/tools.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

constexpr double kNodata = DerivedProbe::kNodata;
// The fractions .25 and .5 are exact in binary, so adding whole cell sizes loses nothing and the
// coordinate tests may compare with EXPECT_EQ.
constexpr double kXll = 3500000.25, kYll = 5200000.5;  // exact sums with cs = 100

using CellFunction = std::function<double(int, int)>;

class DerivedTest : public ::testing::Test {
 protected:
  DerivedTest() { pool.Allocate(); }
  // The body runs before the members are destroyed, so Release still finds the pool and log alive.
  // The check lets a test release and reset its object itself, or never make one.
  ~DerivedTest() override {
    if (object) object->Release();
  }

  // The object over nrows x ncols with the zone and elevation grids.
  DerivedProbe& Make(int nrows, int ncols, double cellsize, const CellFunction& zone, const CellFunction& dem,
                     const std::string& demFile = "dem.asc", int soilModelKind = 2) {
    std::int32_t status = -1;
    object = std::make_unique<DerivedProbe>(status, log, pool.Handle(), soilModelKind);
    EXPECT_EQ(status, 0);
    // Has to come before the AddGrid calls, which take the column count and the allocation size
    // from the domain.
    object->SetDomain(nrows, ncols, kXll, kYll, cellsize);
    // Turns on the ASCII output, so that the tests can tell from the files on disk which grids
    // were written and which were not.
    object->writeAsciiGrids_ = true;
    // Positions 1 and 2 are fixed and AddGrid does not add them to gridCount_. The counts checked
    // in the tests therefore cover only grids from position 3 on.
    object->AddGrid(1, "zone.asc", "[zone_grid]", 1, nrows, zone);
    object->AddGrid(2, demFile, "[elevation_model]", 1, nrows, dem);
    // A range runs from the first to the last zone cell of a row. A gap between two zone cells
    // stays inside it, so code that loops over the ranges still has to test each cell.
    object->SetColumnRangesFromZone(1, nrows, zone);
    return *object;
  }
  static double AllZone(int, int) { return 1.0; }

  // Runs the operation, expecting code and console text (without "FATAL: ").
  void ExpectFailure(const std::function<void()>& operation, int code, const std::string& text) {
    // Remembers where the console text ends now, so that the comparison below covers exactly what
    // the operation prints, with nothing before or after it.
    const std::string before = console.Text();
    try {
      operation();
      ADD_FAILURE() << "no exception, expected " << code;
    } catch (int thrown) {
      EXPECT_EQ(thrown, code);
    }
    EXPECT_EQ(console.Text().substr(before.size()), text);
  }

  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"diag.xml", 4};
  GridPool pool;
  // Declared last and so destroyed first, before the pool and the log that were handed to its
  // constructor.
  std::unique_ptr<DerivedProbe> object;
};

// ---------------------------------------------------------------- slope

struct PlaneCase {
  // Becomes part of the test's name, so it may hold only letters and digits and must differ
  // between the cases.
  const char* name;
  double east, north;  // rise per cell size towards east and north
  // Both in degrees. A rise towards the east falls towards the west, hence aspect 270 for
  // RisingEast; a flat plane counts as aspect 0.
  double slope, aspect;
};

// Analytic planes: the slope is atan of the gradient, the aspect points
// downhill, clockwise from north.
const PlaneCase kPlanes[] = {
    {"Flat", 0, 0, 0, 0},
    {"RisingEast", 0.5, 0, std::atan(0.5) * 180 / M_PI, 270},
    {"RisingNorth", 0, 0.5, std::atan(0.5) * 180 / M_PI, 180},
    {"RisingWest", -0.5, 0, std::atan(0.5) * 180 / M_PI, 90},
    {"RisingSouth", 0, -0.5, std::atan(0.5) * 180 / M_PI, 0},
    {"OneCellSizePerCellEast", 1, 0, 45, 270},
    {"RisingNorthEast", 1, 1, std::atan(std::sqrt(2.0)) * 180 / M_PI, 225},
    {"RisingNorthWest", -1, 1, std::atan(std::sqrt(2.0)) * 180 / M_PI, 135},
    {"RisingSouthEast", 1, -1, std::atan(std::sqrt(2.0)) * 180 / M_PI, 315},
    {"RisingSouthWest", -1, -1, std::atan(std::sqrt(2.0)) * 180 / M_PI, 45},
};

class PlaneTest : public DerivedTest, public ::testing::WithParamInterface<PlaneCase> {};

// Every cell of a plane, the filled frame included, has the plane's slope and
// aspect. Tolerance, not equality: the degree factor is not exactly 180/pi.
TEST_P(PlaneTest, GivesThePlanesSlopeAndAspectInEveryCell) {
  const PlaneCase& p = GetParam();
  const double cs = 25.0;
  // Rows are numbered from north to south, so the northward rise is multiplied by 6 - r. For
  // RisingEast each column adds 0.5 * 25 = 12.5, which over two cells gives 25 / 50 = 0.5 and a
  // slope of about 26.57 degrees.
  DerivedProbe& o = Make(6, 5, cs, AllZone, [&](int r, int c) { return 500 + p.east * c * cs + p.north * (6 - r) * cs; });
  o.MakeSlopeAndAspect();
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 5; ++c) {
      EXPECT_NEAR(o.slopeAngleGrid_[r][c], p.slope, 1e-9) << r << "," << c;
      EXPECT_NEAR(o.slopeAspectGrid_[r][c], p.aspect, 1e-9) << r << "," << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneTest, ::testing::ValuesIn(kPlanes),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments are the western, eastern, northern and southern neighbour and the cell size. West
// 0 and east 2 at cell size 1 give a gradient of (2 - 0) / 2 = 1, the tangent of 45 degrees.
TEST(SlopeKernel, KeepsTheHistoricDegreeFactor) {
  // 45 degrees as the grids have always held them (the factor is not 180/pi).
  EXPECT_EQ(CellSlopeAndAspect(0, 2, 0, 0, 1).slope, std::atan(1.0) * 57.29577951307855);
  // Guards against replacing the factor by the exact 180/pi. That would change the result only in
  // its last digits, too little for the 1e-9 tolerance of the plane test to notice.
  EXPECT_NE(CellSlopeAndAspect(0, 2, 0, 0, 1).slope, 45.0);
  EXPECT_NEAR(CellSlopeAndAspect(0, 0, 0, 0, 1).aspect, 0.0, 0.0);
}

TEST_F(DerivedTest, RegistersSlopeAndAspectAndWritesThemOnceBesideTheElevationModel) {
  DerivedProbe& o = Make(4, 4, 10, AllZone, [](int r, int c) { return r * 3.0 + c; });
  o.MakeSlopeAndAspect();
  // The zone and elevation grids hold positions 1 and 2, so slope and aspect take the next two
  // free ones, in that order.
  EXPECT_EQ(o.Slot(3).shortName.value_or(""), "slope_angle");
  EXPECT_EQ(o.Slot(4).shortName.value_or(""), "slope_aspect");
  EXPECT_EQ(o.FileAt(3), "dem.intern.sl");
  EXPECT_EQ(o.FileAt(4), "dem.intern.ex");
  EXPECT_EQ(o.gridCount_, 2);
  EXPECT_EQ(o.Slot(3).unitsDigit, 0);
  EXPECT_TRUE(FileExists("dem.intern.sl"));
  EXPECT_TRUE(FileExists("dem.intern.ex"));
  EXPECT_NE(console.Text().find("calculating the lokal topography (aspect, slope ...).. \n"), std::string::npos);
}

TEST_F(DerivedTest, UsesGivenSlopeAndAspectWithoutWritingThem) {
  DerivedProbe& o = Make(4, 4, 10, AllZone, [](int r, int c) { return r * 3.0 + c; });
  // Given grids are recognised by their short names, slope_angle and slope_aspect; the file names
  // here are arbitrary.
  double** slope = o.AddGrid("myslope.asc", "slope_angle", [](int, int) { return 7.0; });
  double** aspect = o.AddGrid("myaspect.asc", "slope_aspect", [](int, int) { return 8.0; });
  o.MakeSlopeAndAspect();
  // Compares pointers: the object must adopt the registered grid itself, not a copy or a newly
  // computed one. The constant 7 could not come from this elevation model, which slopes in both
  // directions.
  EXPECT_EQ(o.slopeAngleGrid_, slope);
  EXPECT_EQ(o.slopeAspectGrid_, aspect);
  EXPECT_EQ(o.slopeAngleGrid_[2][2], 7.0);
  EXPECT_FALSE(FileExists("dem.intern.sl"));
  // The given grid exists only in memory under this name, so a file appearing here would mean that
  // the input was written back.
  EXPECT_FALSE(FileExists("myslope.asc"));
}

// The search for the dot does not stop at a slash. In "d.v1/dem" the last dot belongs to the
// directory, so everything after "d" is replaced and the file leaves the directory; a name without
// a dot simply gets the ending appended.
TEST(InternFileName, ReplacesFromTheLastDotOfTheWholeName) {
  const std::pair<const char*, const char*> cases[] = {
      {"dem.asc", "dem.intern.sl"},   {"dem", "dem.intern.sl"},       {"d.v1/dem", "d.intern.sl"},
      {"./dem", ".intern.sl"},        {"../dem", "..intern.sl"},      {"a/b.c.asc", "a/b.c.intern.sl"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(InternFileName(source, "sl"), expected) << source;
}

TEST_F(DerivedTest, NamesDerivedFilesFromADirectoryDotWhenTheFileHasNone) {
  DerivedProbe& o = Make(3, 3, 10, AllZone, [](int, int) { return 1.0; }, "d.v1/dem");
  // The derived files go where the rule puts them; only the names matter here.
  std::filesystem::create_directory("d.v1");
  o.MakeSlopeAndAspect();
  EXPECT_EQ(o.FileAt(3), "d.intern.sl");
  EXPECT_EQ(o.FileAt(4), "d.intern.ex");
}

// Row by row, a filled frame cell counts as valid for the cells after it:
// (1,1) sees only the inner (2,2); (1,2) then sees (1,1), (2,2) and (2,3).
TEST_F(DerivedTest, FillsTheFrameInRowOrderFromInnerNeighbours) {
  const double cs = 10;
  // Row and column 0 are padding so that the indices match the grids, which start at 1. The zeros
  // in row 4 and column 4 are real elevations of 0, not nodata, and they enter the slopes of the
  // inner cells beside them.
  const double dem[5][5] = {{0, 0, 0, 0, 0}, {0, 10, 12, 15, 0}, {0, 11, 16, 24, 0}, {0, 13, 22, 40, 0}, {0, 0, 0, 0, 0}};
  DerivedProbe& o = Make(4, 4, cs, AllZone, [&](int r, int c) { return dem[r][c]; });
  o.MakeSlopeAndAspect();
  // Takes the expected slope straight from the kernel for one inner cell. For (2,2) the
  // differences are (24 - 11) / 20 = 0.65 and (12 - 22) / 20 = -0.5.
  auto inner = [&](int r, int c) {
    return CellSlopeAndAspect(dem[r][c - 1], dem[r][c + 1], dem[r - 1][c], dem[r + 1][c], cs).slope;
  };
  const double s22 = inner(2, 2), s23 = inner(2, 3);
  EXPECT_DOUBLE_EQ(o.slopeAngleGrid_[2][2], s22);
  EXPECT_DOUBLE_EQ(o.slopeAngleGrid_[1][1], s22);
  // The value s22 counts twice, once for the inner cell (2,2) and once for (1,1), which was filled
  // with it just before. Filling from a snapshot of the inner cells, or in another order, would
  // give a different mean.
  EXPECT_DOUBLE_EQ(o.slopeAngleGrid_[1][2], (s22 + s23 + s22) / 3);
}

TEST_F(DerivedTest, LeavesCellsWithoutElevationAndAOneColumnModelWithoutSlope) {
  {
    // With a single column no cell has an eastern or western neighbour, so no slope can be
    // computed anywhere and the filling finds no valid value to start from.
    DerivedProbe& o = Make(5, 1, 10, AllZone, [](int r, int) { return r * 10.0; });
    o.MakeSlopeAndAspect();
    for (int r = 1; r <= 5; ++r) {
      EXPECT_EQ(o.slopeAngleGrid_[r][1], kNodata);
      EXPECT_EQ(o.slopeAspectGrid_[r][1], kNodata);
    }
    // Make would replace the object without releasing it, so the first one is released and dropped
    // here, before the second is registered in the same pool.
    object->Release();
    object.reset();
  }
  pool.Allocate();
  // A hole of two cells: (3,3) has no eastern neighbour and no elevation.
  DerivedProbe& o = Make(5, 6, 10, AllZone, [](int r, int c) { return r == 3 && (c == 3 || c == 4) ? kNodata : r + 2.0 * c; });
  o.MakeSlopeAndAspect();
  // The cell has valid neighbours, such as (2,2), and would receive their mean if filling looked
  // only at the slope grid. The missing elevation is what keeps it at nodata.
  EXPECT_EQ(o.slopeAngleGrid_[3][3], kNodata);
  EXPECT_EQ(o.slopeAspectGrid_[3][4], kNodata);
  // Cells with elevation next to the hole lack a difference but are filled.
  EXPECT_NE(o.slopeAngleGrid_[2][3], kNodata);
  EXPECT_NE(o.slopeAspectGrid_[3][2], kNodata);
}

TEST_F(DerivedTest, FillsACellWithTheMeanOfItsValidNeighboursOnly) {
  DerivedProbe& o = Make(3, 3, 10, AllZone, AllZone);
  double** g = o.AddGrid("g", "g", [](int r, int c) { return r == 1 && c == 3 ? kNodata : r * 10.0 + c; });
  g[2][2] = kNodata;
  // The eight neighbours lose (1,3), which is nodata; the other seven sum to 163, so the mean is
  // about 23.29. The function both returns this mean and stores it in the cell, as the next check
  // shows.
  EXPECT_DOUBLE_EQ(o.FillNodataFromNeighbours(2, 2, g), (11 + 12 + 21 + 23 + 31 + 32 + 33) / 7.0);
  EXPECT_DOUBLE_EQ(g[2][2], (11 + 12 + 21 + 23 + 31 + 32 + 33) / 7.0);
  // A corner sees three cells inside the grid.
  EXPECT_DOUBLE_EQ(o.FillNodataFromNeighbours(3, 3, g), (g[2][2] + 23 + 32) / 3.0);
  // Without a single valid neighbour there is nothing to average. The function then returns 0 and
  // leaves the cell as it was, so a returned 0 alone does not tell whether the cell was filled.
  double** lonely = o.AddGrid("h", "h", [](int, int) { return kNodata; });
  lonely[2][2] = 5;
  EXPECT_EQ(o.FillNodataFromNeighbours(2, 2, lonely), 0.0);
  EXPECT_EQ(lonely[2][2], 5.0);
}

// Outside oracle: gdaldem (GDAL) with the Zevenberg-Thorne differences. It
// works in Float32, so the elevations are whole numbers and cs = 10.
TEST_F(DerivedTest, MatchesGdaldemOnARoughSurfaceAwayFromNodataAndFlats) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdaldem", "gdal_translate");
  const int nrows = 12, ncols = 14;
  // The remainder by 97 scatters the heights and the 3 * r adds a gentle trend; cell (1,1) gets
  // 101 % 97 + 3 = 7. The one nodata cell at (6,8) puts a hole in the surface.
  auto elevation = [](int r, int c) {
    if (r == 6 && c == 8) return kNodata;
    return static_cast<double>((r * 37 + c * 53 + r * c * 11) % 97 + 3 * r);
  };
  std::ostringstream text;
  // With the lower left corner at 0 and cells of 10, the cell centres lie at 5, 15, 25 and so on,
  // which readXyz turns back into indices.
  text << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) text << elevation(r, c) << (c < ncols ? " " : "\n");
  }
  WriteFile("rough.asc", text.str());
  for (const char* mode : {"slope", "aspect"}) {
    const std::string tif = std::string(mode) + ".tif", asc = std::string(mode) + ".txt";
    // Makes gdaldem write 0 for the aspect of flat cells, where it would otherwise write nodata.
    ASSERT_EQ(RunCommand(std::string("gdaldem ") + mode + " -q -alg ZevenbergenThorne -zero_for_flat rough.asc " + tif), 0);
    ASSERT_EQ(RunCommand("gdal_translate -q -of XYZ " + tif + " " + asc), 0);
  }
  // Turns the cell centres of the XYZ text into row and column. x = 5 gives column 0 + 1 = 1; y =
  // 5 is the bottom row, 12 - 0 = 12, and y = 115 is the top row, 12 - 11 = 1.
  auto readXyz = [&](const std::string& file) {
    std::vector<std::vector<double>> grid(nrows + 1, std::vector<double>(ncols + 1, kNodata));
    std::istringstream in(ReadFile(file));
    double x, y, v;
    while (in >> x >> y >> v) grid[nrows - static_cast<int>(y / 10)][static_cast<int>(x / 10) + 1] = v;
    return grid;
  };
  const auto slope = readXyz("slope.txt"), aspect = readXyz("aspect.txt");

  DerivedProbe& o = Make(nrows, ncols, 10, AllZone, elevation, "rough.asc");
  o.MakeSlopeAndAspect();
  int compared = 0;
  // Only inner cells are compared: gdaldem leaves the frame without values by default, whereas
  // MakeSlopeAndAspect fills it from neighbours.
  for (int r = 2; r < nrows; ++r)
    for (int c = 2; c < ncols; ++c) {
      // All nine cells must have an elevation. Near a hole gdaldem treats the window in its own
      // way, while the object fills such a cell with a mean, so the two need not agree there.
      bool windowValid = true;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) windowValid = windowValid && elevation(r + dr, c + dc) != kNodata;
      if (!windowValid || o.slopeAngleGrid_[r][c] == 0.0) continue;
      EXPECT_NEAR(o.slopeAngleGrid_[r][c], slope[r][c], 1e-4) << r << "," << c;
      // Angles wrap at 360, so 359.99999 and 0.00001 are close although they differ by 359.99998.
      // Taking the smaller of the difference and its complement gives 0.00002.
      const double difference = std::fmod(std::fabs(o.slopeAspectGrid_[r][c] - aspect[r][c]), 360.0);
      EXPECT_LT(std::min(difference, 360.0 - difference), 1e-4) << r << "," << c << " " << aspect[r][c];
      ++compared;
    }
  // Keeps the test from passing on an almost empty comparison. There are 10 * 12 = 120 inner cells
  // and 9 of them touch the hole, which leaves 111 less any flat ones.
  EXPECT_GT(compared, 80);
}

// ---------------------------------------------------------------- cell sizes

// Zone: a 3 x 4 grid whose last column lies outside.
double ZoneWithoutLastColumn(int, int c) { return c == 4 ? kNodata : 1.0; }

TEST_F(DerivedTest, DerivesUniformCellSizesAndUnitAreasWithoutGivenGrids) {
  DerivedProbe& o = Make(3, 4, 100, ZoneWithoutLastColumn, AllZone);
  o.MakeCellSizeGrids();
  // The names come from the zone grid's file at position 1, not from the elevation model as they
  // do for slope and aspect.
  EXPECT_EQ(o.FileAt(3), "zone.intern.csx");
  EXPECT_EQ(o.FileAt(4), "zone.intern.csy");
  EXPECT_EQ(o.FileAt(5), "zone.intern.rca");
  EXPECT_EQ(o.Slot(5).shortName.value_or(""), "RelCellArea");
  EXPECT_EQ(o.gridCount_, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const bool zone = c < 4;
      EXPECT_EQ(o.cellSizeXGrid_[r][c], zone ? 100.0 : kNodata);
      EXPECT_EQ(o.cellSizeYGrid_[r][c], zone ? 100.0 : kNodata);
      // The area is relative to the mean cell: 100 * 100 divided by 100 squared is 1. Outside the
      // zone all three grids hold nodata, not a size of 0.
      EXPECT_EQ(o.relCellAreaGrid_[r][c], zone ? 1.0 : kNodata);
    }
  for (const char* file : {"zone.intern.csx", "zone.intern.csy", "zone.intern.rca"}) EXPECT_TRUE(FileExists(file)) << file;
  EXPECT_NE(console.Text().find("Checking cell sizes for variable Cells...\n"), std::string::npos);
}

struct CellSizeCase {
  const char* name;
  double x, y, area;  // 0 in a column: not given
  // These flags tell a grid that was given with a zero in it, which is an error, from one that was
  // not given at all. ZeroYAlone and OnlyXGiven both have y = 0 and differ in this.
  bool xGiven, yGiven, areaGiven;
  // The code expected to be thrown, or 0 for success. In a failing case the three expected sizes
  // are not compared.
  int code;
  double expectX, expectY, expectArea;
  const char* message;  // console text after the check line
};

// cs = 10: mean cell area 100.
const CellSizeCase kCellSizes[] = {
    {"AllThreeConsistent", 20, 5, 1, true, true, true, 0, 20, 5, 1, ""},
    {"AreaSmallerPasses", 20, 5, 0.5, true, true, true, 0, 20, 5, 0.5, ""},
    {"AreaWithinToleranceAbove", 20, 5, 1.000009, true, true, true, 0, 20, 5, 1.000009, ""},
    {"AreaFromBothSizes", 20, 10, 0, true, true, false, 0, 20, 10, 2, ""},
    {"XWithGivenArea", 20, 0, 4, true, false, true, 0, 20, 20, 4, ""},
    // Only X given and no area: the area is 1, not 0.
    {"OnlyXGiven", 20, 0, 0, true, false, false, 0, 20, 5, 1, ""},
    {"OnlyYGiven", 0, 25, 0, false, true, false, 0, 4, 25, 1, ""},
    {"AreaAloneGiven", 0, 0, 4, false, false, true, 0, 20, 20, 4, ""},
    {"AreaTooLarge", 20, 5, 1.0001, true, true, true, 66, 0, 0, 0,
     "Cell size Y (5, from y.asc) times\ncell size X (20, from x.asc) \ndivided by the mean cell area is 1 and "
     "differs from \nthe relative grid cell size 1.0001 (from r.asc) by more than 0.001%%\n\n"},
    {"ZeroX", 0, 5, 1, true, true, true, 66, 0, 0, 0,
     "cell size in x direction is zero at row 2, column 3,\nread from file x.asc\n\n"},
    {"ZeroYWithX", 20, 0, 1, true, true, true, 66, 0, 0, 0,
     "cell size in y direction is zero at row 2, column 3,\nread from file y.asc\n"},
    {"ZeroYAlone", 0, 0, 1, false, true, false, 66, 0, 0, 0,
     "cell size in y direction is zero at row 2, column 3,\nread from file y.asc\n"},
};

class CellSizeTest : public DerivedTest, public ::testing::WithParamInterface<CellSizeCase> {};

// The case's values hold in cell (2, 3); every other zone cell is a plain
// 10 x 10 cell, consistent in every combination.
TEST_P(CellSizeTest, ChecksAndCompletesGivenCellSizes) {
  const CellSizeCase& k = GetParam();
  DerivedProbe& o = Make(3, 4, 10, ZoneWithoutLastColumn, AllZone);
  // Builds a grid function with one special cell. Both values are captured by copy, so the
  // returned function stays usable after the call that made it.
  auto at = [](double special, double plain) { return [=](int r, int c) { return r == 2 && c == 3 ? special : plain; }; };
  if (k.xGiven) o.AddGrid("x.asc", "CellSizeX", at(k.x, 10));
  if (k.yGiven) o.AddGrid("y.asc", "CellSizeY", at(k.y, 10));
  // The area grid is also stored in the object's field, while the X and Y grids are only
  // registered under their short names for MakeCellSizeGrids to find.
  if (k.areaGiven) o.relCellAreaGrid_ = o.AddGrid("r.asc", "RelCellArea", at(k.area, 1));
  if (k.code != 0) {
    // The whole text is compared, so a failing case must stop at its first message and print
    // nothing further.
    ExpectFailure([&] { o.MakeCellSizeGrids(); }, k.code, "Checking cell sizes for variable Cells...\n" + std::string(k.message));
    return;
  }
  o.MakeCellSizeGrids();
  // A missing size follows from area * 100 = X * Y. OnlyYGiven takes the area as 1 and gets 100 /
  // 25 = 4; AreaAloneGiven has neither size and makes the cell square, the root of 4 * 100 being
  // 20.
  EXPECT_DOUBLE_EQ(o.cellSizeXGrid_[2][3], k.expectX);
  EXPECT_DOUBLE_EQ(o.cellSizeYGrid_[2][3], k.expectY);
  // Given sizes yield a missing area as X * Y / 100, so 20 * 10 gives 2. A given area is kept,
  // even 0.5 where the sizes give 1: only an excess above the tolerance of 0.00001 is refused,
  // which 1.000009 just passes.
  EXPECT_DOUBLE_EQ(o.relCellAreaGrid_[2][3], k.expectArea);
  EXPECT_DOUBLE_EQ(o.cellSizeXGrid_[1][1], 10);
  // Given grids too lose their values outside the zone.
  EXPECT_EQ(o.cellSizeXGrid_[2][4], kNodata);
  EXPECT_EQ(o.relCellAreaGrid_[2][4], kNodata);
  // A file is written exactly for those grids that had to be derived.
  EXPECT_EQ(FileExists("zone.intern.csx"), !k.xGiven);
  EXPECT_EQ(FileExists("zone.intern.rca"), !k.areaGiven);
  EXPECT_FALSE(FileExists("x.asc"));
}

INSTANTIATE_TEST_SUITE_P(Combinations, CellSizeTest, ::testing::ValuesIn(kCellSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- coordinates

TEST_F(DerivedTest, GivesLowerLeftCornersForUniformCells) {
  DerivedProbe& o = Make(3, 4, 100, ZoneWithoutLastColumn, AllZone);
  // Must come first, because the coordinates are summed from the cell sizes. Its three grids take
  // positions 3 to 5, which puts the coordinates at 6 and 7.
  o.MakeCellSizeGrids();
  o.MakeCoordinateGrids();
  EXPECT_EQ(o.FileAt(6), "zone.intern.cx");
  EXPECT_EQ(o.FileAt(7), "zone.intern.cy");
  EXPECT_EQ(o.Slot(6).shortName.value_or(""), "CoordX");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      // The GDAL geotransform of the grid: x = xll + (c - 1) cs is the left
      // edge, y = yll + (nrows - r) cs the lower edge of cell (r, c).
      EXPECT_EQ(o.coordXGrid_[r][c], c < 4 ? kXll + (c - 1) * 100.0 : kNodata) << r << "," << c;
      // Row 1 is the northernmost, so y grows as r falls: row 1 lies at 5200000.5 + 2 * 100 =
      // 5200200.5 and row 3 at the corner itself.
      EXPECT_EQ(o.coordYGrid_[r][c], c < 4 ? kYll + (3 - r) * 100.0 : kNodata) << r << "," << c;
    }
  EXPECT_TRUE(FileExists("zone.intern.cx"));
  EXPECT_TRUE(FileExists("zone.intern.cy"));
}

// Worked by hand: xll = 3500000.25, yll = 5200000.5, cs = 10; X is 20 in
// (3,1) and 5 in (2,1), Y is 30 in (3,2); everything else 10.
TEST_F(DerivedTest, AccumulatesRealCellSizesFromTheLastRowUpwards) {
  DerivedProbe& o = Make(3, 3, 10, AllZone, AllZone);
  o.AddGrid("x.asc", "CellSizeX", [](int r, int c) { return r == 3 && c == 1 ? 20.0 : r == 2 && c == 1 ? 5.0 : 10.0; });
  o.AddGrid("y.asc", "CellSizeY", [](int r, int c) { return r == 3 && c == 2 ? 30.0 : 10.0; });
  o.MakeCellSizeGrids();
  o.MakeCoordinateGrids();
  // Offsets from the corner, with row and column 0 as padding. Each row sums its own widths from
  // the left: row 3 starts with a cell of 20, so its columns begin at 0, 20 and 30, while row 2
  // has 0, 5 and 15.
  const double x[4][4] = {{}, {0, 0, 10, 20}, {0, 0, 5, 15}, {0, 0, 20, 30}};
  // Each column sums its own heights from the last row upwards. In column 2 the cell of height 30
  // lifts row 2 to 30 and row 1 to 40; the columns beside it reach only 10 and 20.
  const double y[4][4] = {{}, {0, 20, 40, 20}, {0, 10, 30, 10}, {0, 0, 0, 0}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(o.coordXGrid_[r][c], kXll + x[r][c]) << r << "," << c;
      EXPECT_EQ(o.coordYGrid_[r][c], kYll + y[r][c]) << r << "," << c;
    }
}

// ---------------------------------------------------------------- maximum

TEST_F(DerivedTest, TakesTheHighestElevationWithinTheColumnRanges) {
  // The 9000 in column 4 lies outside the zone's column ranges and must not win. Within them the
  // largest value is 3 * 10 + 3 = 33, in cell (3,3).
  DerivedProbe& o = Make(3, 4, 10, ZoneWithoutLastColumn, [](int r, int c) { return c == 4 ? 9000.0 : r * 10.0 + c; });
  EXPECT_EQ(o.GridMaximum(), 33.0);
  // Position 2 is the elevation model, and the call without an argument gives the same result.
  EXPECT_EQ(o.GridMaximum(2), 33.0);
  o.maxElevation_ = o.GridMaximum();
  EXPECT_EQ(o.GetMaximumElevation(), 33.0);
}

// ---------------------------------------------------------------- land use

// Entries 1 (three layers: codes 4, 5, 6) and 2 (two layers: 7, 8).
std::vector<MultilayerLanduseRecord> TwoEntryTable() {
  std::vector<MultilayerLanduseRecord> table(1);
  // Element 0 is the header: its code is the number of entries, not a land-use code. The values in
  // a land-use grid are indices into this table, counted from 1.
  table[0].code = 2;
  // The reference holds only until the next emplace_back, which may move the records. That is why
  // the first entry is filled completely before the second is added.
  MultilayerLanduseRecord& first = table.emplace_back(10);
  first.layerCount = 3;
  // Index 0 repeats the layer count, so that layer n has its code at index n.
  first.layerCodes = {3, 4, 5, 6};
  MultilayerLanduseRecord& second = table.emplace_back(20);
  second.layerCount = 2;
  second.layerCodes = {2, 7, 8};
  return table;
}

TEST_F(DerivedTest, GivesEachLayerItsCodeAndMinus9999BeyondAnEntrysLayers) {
  // Column 1 entry 1, column 2 entry 2, column 3 the fraction 1.5, column 4
  // the unknown entry 3; row 2 lies outside the zone.
  DerivedProbe& o = Make(2, 4, 10, [](int r, int) { return r == 2 ? kNodata : 1.0; }, AllZone);
  auto table = TwoEntryTable();
  o.multilayerLanduseTable_ = table.data();
  double** landuse = o.AddGrid("landuse.asc", "landuse", [](int, int c) { return c == 1 ? 1.0 : c == 2 ? 2.0 : c == 3 ? 1.5 : 3.0; });
  o.MakeLanduseLayerGrids();
  // One more than the largest layer count in the table, here 3 + 1. Index 0 is the land-use grid
  // itself and the layers follow from 1.
  ASSERT_EQ(o.landuseLayerGrids_.size(), 4u);
  EXPECT_EQ(o.landuseLayerGrids_[0], landuse);
  // Entry 2 has just the codes 7 and 8, so its third layer becomes -9999. The fraction 1.5 and the
  // unknown entry 3 give nodata in every layer and must not be rounded or used to read past the
  // table.
  const double expected[4][5] = {{}, {0, 4, 7, kNodata, kNodata}, {0, 5, 8, kNodata, kNodata}, {0, 6, -9999, kNodata, kNodata}};
  for (int layer = 1; layer <= 3; ++layer) {
    // The zone, the elevation model and the land-use grid hold positions 1 to 3, so layer 1 lands
    // at 4.
    const int position = 3 + layer;
    EXPECT_EQ(o.Slot(position).shortName.value_or(""), "landuse" + std::to_string(layer));
    EXPECT_EQ(o.FileAt(position), "landuse" + std::to_string(layer));
    EXPECT_EQ(o.landuseLayerGrids_[layer], o.Slot(position).data);
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(o.landuseLayerGrids_[layer][1][c], expected[layer][c]) << layer << "," << c;
      EXPECT_EQ(o.landuseLayerGrids_[layer][2][c], kNodata);
    }
  }
  EXPECT_EQ(o.gridCount_, 4);
}

TEST_F(DerivedTest, MakesNoLayerGridsWithoutALanduseGrid) {
  DerivedProbe& o = Make(2, 2, 10, AllZone, AllZone);
  auto table = TwoEntryTable();
  o.multilayerLanduseTable_ = table.data();
  o.MakeLanduseLayerGrids();
  // The list is still sized from the table, but its layer entries stay null. Whoever uses a layer
  // has to test the pointer, not just the size.
  EXPECT_EQ(o.landuseLayerGrids_.size(), 4u);
  EXPECT_EQ(o.landuseLayerGrids_[1], nullptr);
  EXPECT_FALSE(o.Slot(3).fileName.has_value());
}

// ---------------------------------------------------------------- TOPMODEL soil

std::vector<SoilRecord> SoilTable() {
  std::vector<SoilRecord> table(1);
  table[0].code = 2;
  SoilRecord& a = table.emplace_back(31);
  a.FCap = 20;
  a.ksat_topmodel = 0.5;
  a.mSB = 40;
  SoilRecord& b = table.emplace_back(32);
  b.FCap = 30;
  b.ksat_topmodel = 0.25;
  b.mSB = 50;
  return table;
}

TEST_F(DerivedTest, MakesTheTopmodelSoilGridsFromTheSoilEntriesOfZoneCells) {
  // Row 1: zone, gap, zone (the gap has no soil code); row 2: entries 1, 2
  // and the fraction 1.5.
  auto zone = [](int r, int c) { return r == 1 && c == 2 ? kNodata : 1.0; };
  // Soil model kind 1. In row 1 the gap at column 2 lies between two zone cells and thus inside
  // the row's column range, so only a test of the cell itself can keep it at nodata.
  DerivedProbe& o = Make(2, 3, 10, zone, AllZone, "dem.asc", 1);
  auto table = SoilTable();
  o.soilTable_ = table.data();
  o.AddGrid("soil.asc", "soil_types", [](int r, int c) {
    if (r == 1) return c == 2 ? kNodata : 1.0;
    return c == 1 ? 1.0 : c == 2 ? 2.0 : 1.5;
  });
  // Takes position 4 after the soil map at 3, so the derived grids follow at 5 to 7. The depth is
  // 0.1 * (r + c), which gives 0.2 in (1,1) and 0.4 in (2,2).
  o.AddGrid("root_depth1", "root_depth1", [](int r, int c) { return 0.1 * (r + c); });
  o.MakeTopmodelSoilGrids();
  EXPECT_EQ(o.FileAt(5), "soil.intern.fk");
  EXPECT_EQ(o.FileAt(6), "soil.intern.k");
  EXPECT_EQ(o.FileAt(7), "soil.intern.na");
  EXPECT_EQ(o.Slot(6).shortName.value_or(""), "hydraulic_conductivity");
  double** fk = o.availableSoilMoistureGrid_;
  double** k = o.hydraulicConductivityGrid_;
  double** na = o.fillablePorosityGrid_;
  // FCap times root depth times 10: 20 * 0.2 * 10 = 40 for entry 1 here, and 30 * 0.4 * 10 = 120
  // for entry 2 below. The conductivity, by contrast, is copied from the table unchanged.
  EXPECT_DOUBLE_EQ(fk[1][1], 20 * 0.2 * 10);
  EXPECT_DOUBLE_EQ(fk[2][2], 30 * 0.4 * 10);
  EXPECT_EQ(k[2][1], 0.5);
  EXPECT_EQ(k[2][2], 0.25);
  // The fillable porosity is mSB divided by 100, so 50 becomes 0.5.
  EXPECT_DOUBLE_EQ(na[2][2], 0.5);
  for (double** g : {fk, k, na}) {
    EXPECT_EQ(g[1][2], kNodata);
    EXPECT_EQ(g[2][3], kNodata);
  }
  for (const char* file : {"soil.intern.fk", "soil.intern.k", "soil.intern.na"}) EXPECT_TRUE(FileExists(file)) << file;
}

// Without the root depth there is no value to multiply the field capacity by, so the call stops
// with 33 and names the grid it misses instead of assuming a depth.
TEST_F(DerivedTest, NeedsTheFirstLayersRootDepthForTheAvailableSoilMoisture) {
  DerivedProbe& o = Make(2, 2, 10, AllZone, AllZone, "dem.asc", 1);
  auto table = SoilTable();
  o.soilTable_ = table.data();
  o.AddGrid("soil.asc", "soil_types", [](int, int) { return 1.0; });
  try {
    o.MakeTopmodelSoilGrids();
    ADD_FAILURE() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
  EXPECT_NE(console.Text().find("root_depth1"), std::string::npos) << console.Text();
}

TEST_F(DerivedTest, SkipsTheTopmodelSoilGridsWithoutASoilMap) {
  DerivedProbe& o = Make(2, 2, 10, AllZone, AllZone, "dem.asc", 1);
  // The soil table is not set either, so the call has to return before it touches the table.
  o.MakeTopmodelSoilGrids();
  EXPECT_FALSE(o.Slot(3).fileName.has_value());
}

// ---------------------------------------------------------------- full pool

struct FullPoolCase {
  const char* name;
  // Adds grids while the pool still has room, to steer the run to the creator under test. It may
  // be null, which the test checks before calling it.
  std::function<void(DerivedProbe&)> prepare;
  std::function<void(DerivedProbe&)> run;
  // Kept letter for letter, brackets and line ends included, because the wording differs from
  // creator to creator and shows which of them stopped.
  const char* text;
};

const FullPoolCase kFullPool[] = {
    {"CellSizes", nullptr, [](DerivedProbe& o) { o.MakeCellSizeGrids(); },
     "no free grid found in memory (at position 1000)\n"},
    {"Coordinates", nullptr, [](DerivedProbe& o) { o.MakeCoordinateGrids(); },
     "no free grid found in memory (at position 1000)\n"},
    {"LanduseLayers", [](DerivedProbe& o) { o.AddGrid("landuse.asc", "landuse", [](int, int) { return 1.0; }); },
     [](DerivedProbe& o) { o.MakeLanduseLayerGrids(); }, "no free grid found in memory (at position 1000)\n\n"},
    {"AvailableSoilMoisture", [](DerivedProbe& o) { o.AddGrid("soil.asc", "soil_types", [](int, int) { return 1.0; }); },
     [](DerivedProbe& o) { o.MakeTopmodelSoilGrids(); }, "no free grid found in memory (at position 1000\n"},
    {"HydraulicConductivity",
     [](DerivedProbe& o) {
       o.AddGrid("soil.asc", "soil_types", [](int, int) { return 1.0; });
       // With the available soil moisture already present, the conductivity is the first grid that
       // needs a free position, and so its message is the one that appears.
       o.AddGrid("fk.asc", "available_soil_moisture", [](int, int) { return 1.0; });
     },
     [](DerivedProbe& o) { o.MakeTopmodelSoilGrids(); }, "no free grid found in memeory (at position 1000)\n"},
    {"SlopeAngle", nullptr, [](DerivedProbe& o) { o.MakeSlopeAndAspect(); },
     "no free grid found in memeory (at position 1000)\n"},
    {"SlopeAspect", [](DerivedProbe& o) { o.AddGrid("sl.asc", "slope_angle", [](int, int) { return 1.0; }); },
     [](DerivedProbe& o) { o.MakeSlopeAndAspect(); }, "no free grid left (at position 1000)\n\n"},
};

class FullPoolTest : public DerivedTest, public ::testing::WithParamInterface<FullPoolCase> {};

TEST_P(FullPoolTest, StopsWithCode12AndItsOwnText) {
  const FullPoolCase& k = GetParam();
  DerivedProbe& o = Make(2, 2, 10, AllZone, AllZone, "dem.asc", 1);
  auto landuse = TwoEntryTable();
  o.multilayerLanduseTable_ = landuse.data();
  auto soil = SoilTable();
  o.soilTable_ = soil.data();
  if (k.prepare) k.prepare(o);
  // Runs after prepare, so the fillers take everything from the first position still free up to
  // the last. An entry with a file name counts as taken even though it has no data.
  o.FillPoolFrom(FirstFreeGridSlot(pool.Entries()));
  const std::string before = console.Text();
  try {
    k.run(o);
    ADD_FAILURE() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 12);
  }
  const std::string text = console.Text().substr(before.size());
  EXPECT_NE(text.find(k.text), std::string::npos) << text;
  // The text must be the very end of the output: its start equals the total length less its own
  // length. Nothing may be printed after the failure.
  EXPECT_EQ(text.find(k.text), text.size() - std::string(k.text).size()) << text;
}

INSTANTIATE_TEST_SUITE_P(Creators, FullPoolTest, ::testing::ValuesIn(kFullPool),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- switch, glacier

TEST_F(DerivedTest, ReadsTheRadiationCorrectionSwitchOrStopsWith17) {
  DerivedProbe& o = Make(2, 2, 10, AllZone, AllZone);
  // The section stands behind another one with a different value, so reading 1 and not 3 shows
  // that the header was searched for; the word after the number is ignored.
  WriteFile("with.ctl", "[other]\n3\n[radiation_correction]\n1  switch\n");
  o.OpenControlFile("with.ctl");
  o.ReadRadiationCorrectionSwitch();
  EXPECT_EQ(o.radiationCorrectionSwitch_, 1);
  WriteFile("without.ctl", "[other]\n3\n");
  // Opening again replaces the file held by the object, so the second read sees only the new text.
  o.OpenControlFile("without.ctl");
  ExpectFailure([&] { o.ReadRadiationCorrectionSwitch(); }, 17,
                "error in control file, [radiation_correction]; (EOF)not found!\n");
}

TEST_F(DerivedTest, FindsTheIceFirnGridOrReportsWhereTheSearchStopped) {
  DerivedProbe& o = Make(2, 2, 10, AllZone, AllZone);
  o.AddGrid("other.asc", "other", AllZone);
  o.FindIceFirnGrid();
  // A missing glacier grid is no error: the pointer stays null and a message is printed. The
  // search stops at 4, the first free position after the zone, the elevation model and "other".
  EXPECT_EQ(o.iceFirnGrid_, nullptr);
  EXPECT_NE(console.Text().find("ice-grid not found in memory (at position 4)\n"), std::string::npos) << console.Text();
  // Takes the free position 4 at which the first search gave up, so the second search finds it
  // there by its short name.
  double** ice = o.AddGrid("ice.asc", "ice_firn", AllZone);
  o.FindIceFirnGrid();
  EXPECT_EQ(o.iceFirnGrid_, ice);
}

}  // namespace
