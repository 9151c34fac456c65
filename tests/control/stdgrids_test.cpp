// The control-file object's standard, zone and variable grids: the
// standard-grid lines, loading, the zone-grid header, the zone ranking, the
// periodic re-reading and the outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using testsupport::FileExists;
using testsupport::RunCommand;
using testsupport::WriteFile;

constexpr double kNodata = -9999.0;
using Rows = std::vector<std::vector<double>>;

// Lets the tests drive the grid code without the full start-up. They open the control file, read
// the standard-grid lines, place a zone grid and then load, rank, update or write. Reading can be
// faked and grid output is recorded, so timing and positions can be checked without files.
class GridDefaults : public defaultini {
 public:
  using defaultini::defaultini;

  // The section readers work on this open handle, so it must be set before ReadStandardGrids or
  // ReadVariableGrids runs.
  void OpenControlFile() { controlFile_.reset(std::fopen(controlFileName_.c_str(), "r")); }
  // Sets up a run in which one process owns the whole domain, rows 1 to nrows.
  void SetDomain(int ncols, int nrows, double cellsize = 100.0) {
    ncols_ = ncols;
    nrows_ = nrows;
    nodata_ = kNodata;
    cellsize_ = cellsize;
    firstOwnRow_ = 1;
    lastOwnRow_ = nrows;
  }
  // The zone grid at position 1, as start-up leaves it.
  void LoadZoneGrid(const Rows& rows) {
    // The width comes from the first row, so the rows must all be equally long and there must be
    // at least one.
    SetDomain(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    double** zone = matrix(1, nrows_, 1, ncols_, nrows_);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) zone[r][c] = rows[r - 1][c - 1];
    // After ReadStandardGrids position 1 already has its file name, which registering the data
    // must not lose because later messages quote it.
    const std::string name = PoolFileName(1).empty() ? "zone.asc" : PoolFileName(1);
    RegisterGrid(1, name, zone, nullptr, 0, "[zone_grid]", 0, 1, nrows_);
  }
  GridPoolEntry& Entry(int position) { return GridPoolArray()[position]; }
  int LatitudeSlot() const { return latitudeGridSlot_; }
  int LongitudeSlot() const { return longitudeGridSlot_; }
  const ZoneRecord* ZoneTable() const { return zoneTable_; }
  const std::int32_t* ZoneIndex() const { return zoneIndexByCode_; }
  const ColumnRange* RowRanges() const { return rowColumnRange_; }
  std::int32_t Zones() const { return zoneCount_; }
  std::int32_t MaxCode() const { return maxZoneCode_; }
  const ModelDate& Current() const { return currentDate_; }
  // LoadZoneGrid must have run: it puts the zone grid at position 1 and sets the size and nodata
  // value passed here.
  void RankOwnZoneGrid() { RankZones(GridPoolArray(), nullptr, ncols_, nrows_, nodata_); }

  // With fakeReads, a read records the name and fills the held grid with the
  // number of the read.
  bool fakeReads = false;
  std::vector<std::string> readNames;
  std::vector<int> writtenPositions;

  // Stands in for the file reader in the periodic tests; with fakeReads off it hands every
  // argument on to the real one.
  void ReadGrid(const char* name, double*** grid, int fillMode, bool allocate, bool verbose, double fillValue,
                bool reportHoles, bool keepWholeOnRoot, bool rootAlone, bool haloRows) override {
    if (!fakeReads) {
      defaultini::ReadGrid(name, grid, fillMode, allocate, verbose, fillValue, reportHoles, keepWholeOnRoot,
                           rootAlone, haloRows);
      return;
    }
    // The name goes in before the fill, so the list size is the number of this read: the first
    // fills 100, the second 200. A cell value thus tells which read it came from.
    readNames.push_back(name);
    // With allocate the caller gets a new grid through the pointer; without it the grid already
    // held is overwritten in place.
    if (allocate) *grid = matrix(1, nrows_, 1, ncols_, nrows_);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) (*grid)[r][c] = static_cast<double>(readNames.size()) * 100.0;
  }

 protected:
  // Records the position where the base class would produce output, and checks the two flags that
  // the write loops pass.
  void WriteGridOutputs(int slot, int ownCellsOnly, unsigned char suppress) override {
    EXPECT_EQ(ownCellsOnly, 1);
    EXPECT_EQ(suppress, 0);
    writtenPositions.push_back(slot);
  }
};

// Holds one object at a time on a shared pool. A test that loops over cases must call Release and
// reset the object at the end of a round, so that the next case starts with its positions free.
class StandardGrids : public ::testing::Test {
 protected:
  // The pool must be allocated before Make passes its handle to an object.
  StandardGrids() { pool.Allocate(); }
  ~StandardGrids() override {
    // Null after a loop that released its last object itself.
    if (object) object->Release();
  }

  // Writes the control text and constructs the object on it, without a statistics registry; the
  // file is not opened for reading yet.
  GridDefaults& Make(const std::string& control) {
    WriteFile("run.ctl", control);
    std::int32_t status = -1;
    object = std::make_unique<GridDefaults>(status, log, "run.ctl", nullptr, 200, 2, pool.Handle());
    EXPECT_EQ(status, 0);
    return *object;
  }
  // A control file with the given standard-grid lines.
  GridDefaults& ReadLines(const std::vector<std::string>& lines, const std::string& more = "") {
    // The announced count is taken from the list, so it matches the lines. Line k ends up at pool
    // position k + 2, behind the zone and elevation grids. The text in more follows the grid
    // lines, where a test can put its [variable_grids] section.
    std::ostringstream text;
    text << "[zone_grid]\nzone.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n" << lines.size() << "\n";
    for (const std::string& line : lines) text << line << "\n";
    text << more;
    GridDefaults& defaults = Make(text.str());
    // The file stays open after the lines are read, and ReadVariableGrids continues on the same
    // handle. If the reading throws, object is already set and can still be released.
    defaults.OpenControlFile();
    defaults.ReadStandardGrids();
    return defaults;
  }
  // Gives the thrown int code, or 0 when the call returns. Exceptions of other types pass through
  // and fail the test.
  int Thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"diag.xml", 4};
  GridPool pool;
  // Declared last and so destroyed first, while the pool and the log it was given still exist.
  std::unique_ptr<GridDefaults> object;
};

// --- standard-grid lines -------------------------------------------------

struct OptionCase {
  const char* line;
  // Without options, readcode is 1 and writecode 0.
  int fillcode, readcode, writecode;
  double defaultValue;
  // Falls back to the input file name when the line has no outname.
  const char* outname;
  const char* statfile;
  // A periodCount and periodStep of -1 with an empty unit mean that the grid has no periodicity.
  int statcode, periodCount;
  const char* periodUnit;
  int periodStep;
  // True unless the line says persistent = 0; the number behind that 0 goes to persistSteps, so "0
  // 24" gives false and 24.
  bool persistent;
  int persistSteps;
};

TEST_F(StandardGrids, ReadsOldAndNewLineFormsWithTheirOptions) {
  // The old form has the fill code as a bare third value, the new form as a key; the options may
  // come in any order, with or without blanks around '='.
  const OptionCase cases[] = {
      {"a.asc id 1", 1, 1, 0, 0.0, "a.asc", "", 0, -1, "", -1, true, 0},
      {"a.asc id fillcode = 1 writecode = 21", 1, 1, 21, 0.0, "a.asc", "", 0, -1, "", -1, true, 0},
      {"a.asc id writecode=21 fillcode=1", 1, 1, 21, 0.0, "a.asc", "", 0, -1, "", -1, true, 0},
      // A key in the options overrides the positional fill code.
      {"a.asc id 1 fillcode=2 readcode=0 defaultValue=5.5", 2, 0, 0, 5.5, "a.asc", "", 0, -1, "", -1, true, 0},
      // Without its own '=' an option takes the next option's value.
      {"a.asc id readcode fillcode=3", 3, 3, 0, 0.0, "a.asc", "", 0, -1, "", -1, true, 0},
      // No '=' behind it at all: numbers read 0, words are the option word.
      {"a.asc id 1 writecode outname", 1, 1, 0, 0.0, "outname", "", 0, -1, "", -1, true, 0},
      {"a.asc id 2 periodicity = 1 D 1 persistent = 0 24", 2, 1, 0, 0.0, "a.asc", "", 0, 1, "D", 1, false, 24},
      {"a.asc id 1 outname = o.asc statfile = s.txt statcode = 2001", 1, 1, 0, 0.0, "o.asc", "s.txt", 2001, -1, "",
       -1, true, 0},
  };
  for (const OptionCase& c : cases) {
    GridDefaults& d = ReadLines({c.line});
    // Positions 1 and 2 belong to the zone and elevation grids, so the first standard grid sits at
    // 3, while GridCount below counts it as 1.
    const GridPoolEntry& e = d.Entry(3);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(e.fileName, "a.asc");
    EXPECT_EQ(e.shortName, "id");
    EXPECT_EQ(e.fillcode, c.fillcode);
    EXPECT_EQ(e.readcode, c.readcode);
    EXPECT_EQ(e.writecode, c.writecode);
    EXPECT_EQ(e.defaultValue, c.defaultValue);
    EXPECT_EQ(e.outputName, c.outname);
    EXPECT_EQ(e.statisticsFile, c.statfile);
    EXPECT_EQ(e.statisticsCode, c.statcode);
    EXPECT_EQ(e.periodCount, c.periodCount);
    EXPECT_EQ(e.periodUnit, c.periodUnit);
    EXPECT_EQ(e.periodStep, c.periodStep);
    EXPECT_EQ(e.persistent, c.persistent);
    EXPECT_EQ(e.persistSteps, c.persistSteps);
    EXPECT_EQ(e.lastSeen, 9999);
    EXPECT_EQ(d.GridCount(), 1);
    EXPECT_EQ(d.Entry(1).shortName, "[zone_grid]");
    EXPECT_EQ(d.Entry(1).fileName, "zone.asc");
    EXPECT_EQ(d.Entry(2).shortName, "[elevation_model]");
    EXPECT_EQ(d.Entry(2).fileName, "dem.asc");
    // Frees the positions before the next line is read into the same pool.
    object->Release();
    object.reset();
  }
}

TEST_F(StandardGrids, NewFormWithoutFillcodeNamesItsLineWithCode17) {
  // The first line is valid, so the error must name grid 2. A writecode alone does not make up for
  // the missing fill code.
  EXPECT_EQ(Thrown([&] { ReadLines({"a.asc id 1", "b.asc other writecode=21"}); }), 17);
  EXPECT_NE(console.Text().find("\nerror reading the fillcode for standard grid 2 (found neither in old nor in new "
                                "style standard grid definition) in\n"),
            std::string::npos)
      << console.Text();
}

// A default value that is no number no longer reads as 0; one that fills a
// grid made without its file is checked against what the grid can hold, one
// that only fills the holes of a read grid for finiteness alone.
TEST_F(StandardGrids, RefusesDefaultValuesThatNoGridCanHoldWithCode17) {
  // With readcode=0 the value fills a whole grid and is checked against the range for that
  // identifier: albedo takes 0 to 1, gw_storage_coeff_1 excludes 0. Without it, even -9999 passes
  // for gw_k_x_1. The name river_width_max must not fall under the rule for river_width, so -1 is
  // accepted there.
  const struct {
    const char* line;
    const char* text;  // "" : read
  } cases[] = {
      {"a.asc albedo 1 defaultValue=nan", "[standard_grids], grid 1 (albedo), defaultValue: nan is outside"},
      {"a.asc id 1 defaultValue=-inf", "[standard_grids], grid 1 (id), defaultValue: -inf is outside"},
      {"a.asc id 1 defaultValue=abc", "[standard_grids], grid 1 (id), defaultValue: \"abc\" is no number"},
      {"a.asc gw_k_x_2 1 readcode=0 defaultValue=-1e-5", "grid 1 (gw_k_x_2), defaultValue: -1e-05 is outside 0 to inf"},
      {"a.asc gw_storage_coeff_1 1 readcode=0 defaultValue=0", "defaultValue: 0 is outside 0 (excluded) to 1"},
      {"a.asc albedo 1 readcode=0 defaultValue=1.5", "grid 1 (albedo), defaultValue: 1.5 is outside 0 to 1"},
      {"a.asc river_width 1 readcode=0 defaultValue=-1", "grid 1 (river_width), defaultValue: -1 is outside 0 to inf"},
      {"a.asc gw_k_x_1 1 defaultValue=-9999", ""},
      {"a.asc gw_k_x_1 1 readcode=0 defaultValue=0", ""},
      {"a.asc gw_k_x_10 1 readcode=0 defaultValue", ""},
      {"a.asc river_width_max 1 readcode=0 defaultValue=-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const int code = Thrown([&] { ReadLines({c.line}); });
    // The expected text also decides the code: an empty one stands for a line that must be
    // accepted.
    EXPECT_EQ(code, *c.text != '\0' ? 17 : 0) << console.Text();
    if (*c.text != '\0') {
      EXPECT_NE(console.Text().find(c.text), std::string::npos) << console.Text();
    }
    if (object) object->Release();
    object.reset();
  }
}

// Read across the line end, "2024" would become the first line's fill code
// and the second grid would be lost.
TEST_F(StandardGrids, LineWithoutOptionsDoesNotTakeTheNextFileNameAsFillCode) {
  // The refusal must name grid 1, the line that lacks its fill code, and not the line whose file
  // name begins with digits.
  EXPECT_EQ(Thrown([&] { ReadLines({"a.asc id", "2024_lu.asc landuse 1"}); }), 17);
  EXPECT_NE(console.Text().find("fillcode for standard grid 1 "), std::string::npos) << console.Text();
}

TEST_F(StandardGrids, RefusesBadSectionsAndLimits) {
  // The limit case announces 998 grids without giving a line. Code 12 and not 17 shows that the
  // count is checked first: 998 + 2 would need position 1000, one past the last usable. The
  // identifier of 101 characters is one over its limit.
  struct Case {
    const char* what;
    std::string control;
    int code;
    const char* text;
  } cases[] = {
      {"no section", "[zone_grid]\nzone.asc\n[elevation_model]\ndem.asc\n", 17,
       "error in control file, [standard_grids]; (EOF)not found!"},
      {"no elevation model", "[zone_grid]\nzone.asc\n[standard_grids]\n0\n", 17, "[elevation_model]; (EOF)"},
      {"too few lines", "[zone_grid]\nz\n[elevation_model]\nd\n[standard_grids]\n2\na.asc id 1\n\n", 17,
       "\nerror reading a grid name or identifier 2 in\n"},
      {"identifier over 100", "[zone_grid]\nz\n[elevation_model]\nd\n[standard_grids]\n1\na.asc " +
                                  std::string(101, 'x') + " 1\n",
       17, "error reading a grid name or identifier 1"},
      {"998 grids", "[zone_grid]\nz\n[elevation_model]\nd\n[standard_grids]\n998\n", 12,
       "no free grid in memory,(max. 1000)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridDefaults& d = Make(c.control);
    d.OpenControlFile();
    // The object is made outside the caught call, so a failure in construction cannot pass for the
    // expected code.
    EXPECT_EQ(Thrown([&] { d.ReadStandardGrids(); }), c.code);
    EXPECT_NE(console.Text().find(c.text), std::string::npos) << console.Text();
    object->Release();
    object.reset();
  }
}

TEST_F(StandardGrids, NineHundredNinetySevenGridsFillThePoolUpToSlot999) {
  std::vector<std::string> lines;
  // The largest count that fits: 997 grids from position 3 end at 999. The files need not exist,
  // since reading the lines opens none of them.
  for (int k = 1; k <= 997; ++k) lines.push_back("g" + std::to_string(k) + ".asc g" + std::to_string(k) + " 0");
  GridDefaults& d = ReadLines(lines);
  EXPECT_EQ(d.Entry(999).shortName, "g997");
  // Position 1000 must stay without a name.
  EXPECT_FALSE(d.Entry(1000).fileName.has_value());
}

TEST_F(StandardGrids, LatitudeOnTheFourthLineMarksPositionSix) {
  GridDefaults& d = ReadLines({"a a 1", "b b 1", "c longitude 1", "lat.asc latitude 1"});
  EXPECT_EQ(d.LatitudeSlot(), 6);
  EXPECT_EQ(d.LongitudeSlot(), 5);
  EXPECT_NE(console.Text().find("found latitude grid on position: 4"), std::string::npos) << console.Text();
  EXPECT_NE(console.Text().find("found longitude grid on position: 3"), std::string::npos) << console.Text();
}

// --- loading -------------------------------------------------------------

const Rows kZone3x3 = {{1, 1, kNodata}, {2, kNodata, 2}, {-9998.5, 3, 3}};

TEST_F(StandardGrids, CreatedGridHoldsItsDefaultInZoneCellsWithoutOpeningItsFile) {
  // With readcode=0 the grid is made from its default value. The persistent=0 makes the loader
  // keep a second copy of the initial values, to which periodic updating can return.
  GridDefaults& d = ReadLines({"missing.asc soil fillcode=1 readcode=0 defaultValue=5 persistent=0 24"});
  // The zone grid has to be in place before the loading, because a created grid takes its nodata
  // cells from it.
  d.LoadZoneGrid(kZone3x3);
  d.LoadStandardGrids();
  const GridPoolEntry& e = d.Entry(3);
  ASSERT_NE(e.data, nullptr);
  EXPECT_EQ(e.fileName, "soil");  // created grids carry their identifier as file name
  // Created standard grids test "not nodata", so -9998.5 is a zone cell.
  const Rows expected = {{5, 5, kNodata}, {5, kNodata, 5}, {5, 5, 5}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(e.data[r][c], expected[r - 1][c - 1]) << r << "," << c;
      EXPECT_EQ(e.initialCopy[r][c], expected[r - 1][c - 1]) << r << "," << c;
    }
  EXPECT_FALSE(FileExists("missing.asc"));
  EXPECT_EQ(console.Text().find("missing.asc"), std::string::npos) << console.Text();
}

TEST_F(StandardGrids, ReadGridComesFromItsFileAndAMissingFileIsCode21) {
  WriteFile("rain.asc", "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
                        "1 2 3\n4 5 6\n7 8 9\n");
  // The present file comes first, so the checks after the throw show that the grid at position 3
  // was loaded before the missing one stopped the call.
  GridDefaults& d = ReadLines({"rain.asc rain 0", "absent.asc other 0"});
  d.LoadZoneGrid(kZone3x3);
  EXPECT_EQ(Thrown([&] { d.LoadStandardGrids(); }), 21);
  const GridPoolEntry& e = d.Entry(3);
  ASSERT_NE(e.data, nullptr);
  // The first line of values in the file becomes row 1.
  EXPECT_EQ(e.data[1][1], 1.0);
  EXPECT_EQ(e.data[3][3], 9.0);
  EXPECT_EQ(e.initialCopy, nullptr);  // persistent grids keep no copy
}

// A land-use grid 30 m east and 40 m north of the zone grid: its codes are
// taken as they lie under the cell centres, while a continuous grid from the
// same file is resampled bilinearly (4.92 at row 1, column 2, a code of no
// land use).
TEST_F(StandardGrids, ClassGridOfAnotherGeometryTakesTheNearestCode) {
  WriteFile("shifted.asc", "ncols 3\nnrows 3\nxllcorner 30\nyllcorner 40\ncellsize 100\nNODATA_value -9999\n"
                           "2 4 10\n4 10 2\n10 2 4\n");
  // The same cells in tenths, as albedos.
  WriteFile("shifted_albedo.asc", "ncols 3\nnrows 3\nxllcorner 30\nyllcorner 40\ncellsize 100\nNODATA_value -9999\n"
                                  "0.2 0.4 1\n0.4 1 0.2\n1 0.2 0.4\n");
  // The identifiers decide the method: landuse and soil_types are treated as classes, albedo as a
  // continuous quantity.
  GridDefaults& d = ReadLines({"shifted.asc landuse 0", "shifted.asc soil_types 0", "shifted_albedo.asc albedo 0"});
  d.LoadZoneGrid(kZone3x3);
  d.LoadStandardGrids();
  const double codes[3][3] = {{2, 4, 10}, {4, 10, 2}, {10, 2, 4}};
  // The shift is less than half a cell in both directions, so the nearest code is the one with the
  // same row and column.
  for (int position : {3, 4})
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) EXPECT_EQ(d.Entry(position).data[r][c], codes[r - 1][c - 1]) << position;
  // The four weights 0.72, 0.18, 0.08 and 0.02 add up to 1 and give 0.288 + 0.18 + 0.016 + 0.008 =
  // 0.492. The tolerance leaves room for rounding.
  EXPECT_NEAR(d.Entry(5).data[1][2], 0.8 * 0.9 * 0.4 + 0.2 * 0.9 * 1 + 0.8 * 0.1 * 0.2 + 0.2 * 0.1 * 0.4, 1e-12);
}

// --- zone-grid header ----------------------------------------------------

struct HeaderFile {
  const char* what;
  // Raw file content; the binary forms contain zero bytes, so it is kept as a std::string with its
  // length.
  std::string bytes;
};

// Gives the raw bytes of twelve doubles in the machine's own byte order. The first six are ncols,
// nrows, the two corners, the cell size and nodata; the tests leave the other six at 0.
std::string DoubleHeader(const double (&v)[12]) { return std::string(reinterpret_cast<const char*>(v), sizeof v); }
std::string FloatHeader(const double (&v)[12]) {
  float f[12];
  // Narrowed one by one, which halves the header from 96 to 48 bytes; the reader has to tell the
  // two apart by content.
  for (int i = 0; i < 12; ++i) f[i] = static_cast<float>(v[i]);
  return std::string(reinterpret_cast<const char*>(f), sizeof f);
}

TEST_F(StandardGrids, AsciiDoubleAndFloatHeadersGiveTheSameSixValues) {
  // Corner and cell size are exact in single precision.
  const double values[12] = {5.9, 4, 3500.5, 250.25, 100, -9999, 0, 0, 0, 0, 0, 0};
  const HeaderFile files[] = {
      {"ascii", "ncols 5.9\nnrows 4\nxllcorner 3500.5\nyllcorner 250.25\ncellsize 100\nNODATA_value -9999\n" +
                    std::string(40, '1')},
      {"double", DoubleHeader(values) + std::string(20 * sizeof(double), '\0')},
      {"float", FloatHeader(values) + std::string(20 * sizeof(float), '\0')},
  };
  for (const HeaderFile& f : files) {
    SCOPED_TRACE(f.what);
    // No standard grids are needed: the lines before that section already give position 1 the name
    // zone.asc, which the header reader opens.
    GridDefaults& d = ReadLines({});
    WriteFile("zone.asc", f.bytes);
    std::int32_t ncols = 0, nrows = 0;
    double x = 0, y = 0, cs = 0, nd = 0;
    d.ReadZoneGridHeader(ncols, nrows, x, y, cs, nd);
    EXPECT_EQ(ncols, 5);
    EXPECT_EQ(nrows, 4);
    EXPECT_EQ(x, 3500.5);
    EXPECT_EQ(y, 250.25);
    EXPECT_EQ(cs, 100.0);
    EXPECT_EQ(nd, -9999.0);
    object->Release();
    object.reset();
  }
}

TEST_F(StandardGrids, UnknownHeaderIs22AndMissingZoneGridIs21) {
  // A well-formed binary header apart from its nodata value of -1; that value is what a binary
  // file is recognised by, so neither form matches.
  const double other[12] = {5, 4, 0, 0, 100, -1, 0, 0, 0, 0, 0, 0};
  // The header sizes every grid of the run: 40000 x 40000 cells would claim
  // 12.8 GB per grid, so the file must hold them.
  const double huge[12] = {40000, 40000, 0, 0, 100, -9999, 0, 0, 0, 0, 0, 0};
  // Six cells: the case adds five values behind this header, one too few.
  const double fits[12] = {3, 2, 0, 0, 100, -9999, 0, 0, 0, 0, 0, 0};
  const std::string hugeAscii =
      "ncols 40000\nnrows 40000\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n1\n";
  // For text files the smallest possible size counts, one character per value and one separator
  // between two. Six values need 11 characters, so "1 2 3 4 5 6" passes and "1 2 3 4 56" is
  // refused.
  const struct {
    const char* what;
    std::string bytes;
    int code;
    const char* text;
  } cases[] = {
      {"other nodata", DoubleHeader(other), 22, "could not recognise file format (ascii, float or double) for zone.asc"},
      {"short", "abc", 22, "could not recognise file format (ascii, float or double) for zone.asc"},
      {"ascii cut", "ncols 5\nnrows 4\nxllcorner 0\n", 22, "error reading zone.asc"},
      {"ascii 40000 x 40000 in 81 bytes", hugeAscii, 22,
       "invalid grid header in zone.asc: ncols 40000, nrows 40000, cellsize 100"},
      {"double 40000 x 40000 header only", DoubleHeader(huge), 22, "invalid grid header in zone.asc: ncols 40000"},
      {"float 40000 x 40000 header only", FloatHeader(huge), 22, "invalid grid header in zone.asc: ncols 40000"},
      {"double one value short", DoubleHeader(fits) + std::string(5 * sizeof(double), '\0'), 22,
       "invalid grid header in zone.asc: ncols 3, nrows 2"},
      {"ascii exactly filled", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata -9999\n1 2 3 4 5 6",
       0, ""},
      {"ascii one character short", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata -9999\n1 2 3 4 56",
       22, "invalid grid header in zone.asc: ncols 3, nrows 2"},
      {"rows beyond int", "ncols 2\nnrows 1e12\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata -9999\n1 2\n", 22,
       "invalid grid header in zone.asc: ncols 2, nrows 1e+12"},
      // Every grid of the run takes these sides and the nodata value.
      {"negative columns", "ncols -40\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata -9999\n1 2\n", 22,
       "invalid grid header in zone.asc: ncols -40, nrows 2, cellsize 1"},
      {"zero rows", "ncols 2\nnrows 0\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata -9999\n", 22,
       "invalid grid header in zone.asc: ncols 2, nrows 0, cellsize 1"},
      {"zero cell size", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 0\nnodata -9999\n1 2\n", 22,
       "invalid grid header in zone.asc: ncols 2, nrows 1, cellsize 0"},
      {"negative cell size", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize -100\nnodata -9999\n1 2\n", 22,
       "invalid grid header in zone.asc: ncols 2, nrows 1, cellsize -100"},
      {"nan nodata", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata nan\n1 2\n", 22,
       "invalid grid header in zone.asc: xllcorner 0, yllcorner 0, nodata nan"},
      {"infinite corner", "ncols 2\nnrows 1\nxllcorner inf\nyllcorner 0\ncellsize 1\nnodata -9999\n1 2\n", 22,
       "invalid grid header in zone.asc: xllcorner inf, yllcorner 0, nodata -9999"},
      {"missing", "", 21, "error opening zone.asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GridDefaults& d = ReadLines({});
    // The file of the previous case must go, or the case "missing" would find it.
    std::remove("zone.asc");
    // Code 21 marks the case that needs no file at all.
    if (c.code != 21) WriteFile("zone.asc", c.bytes);
    std::int32_t ncols = 0, nrows = 0;
    double x = 0, y = 0, cs = 0, nd = 0;
    EXPECT_EQ(Thrown([&] { d.ReadZoneGridHeader(ncols, nrows, x, y, cs, nd); }), c.code);
    EXPECT_NE(console.Text().find(c.text), std::string::npos) << console.Text();
    object->Release();
    object.reset();
  }
}

// Outside oracle: GDAL writes the ASCII grid and reports its geometry.
TEST_F(StandardGrids, ZoneGridHeaderMatchesWhatGdalReports) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_create", "gdal_translate", "gdalinfo");
  // The extent sets the cell size: (1175 - 1000) / 7 = 25 and (2750 - 2675) / 3 = 25.
  ASSERT_EQ(RunCommand("gdal_create -q -of GTiff -outsize 7 3 -bands 1 -ot Float64 -burn 4 "
                       "-a_ullr 1000 2750 1175 2675 made.tif"),
            0);
  ASSERT_EQ(RunCommand("gdal_translate -q -of AAIGrid -a_nodata -9999 made.tif zone.asc"), 0);
  ASSERT_EQ(RunCommand("gdalinfo zone.asc > info.txt"), 0);
  const std::string info = testsupport::ReadFile("info.txt");
  // GDAL's own report is checked first, so a failure here points at the made file and not at the
  // header reader.
  ASSERT_NE(info.find("Size is 7, 3"), std::string::npos) << info;
  ASSERT_NE(info.find("Origin = (1000.000000000000000,2750.000000000000000)"), std::string::npos) << info;
  ASSERT_NE(info.find("Pixel Size = (25.000000000000000,-25.000000000000000)"), std::string::npos) << info;
  ASSERT_NE(info.find("NoData Value=-9999"), std::string::npos) << info;
  GridDefaults& d = ReadLines({});
  std::int32_t ncols = 0, nrows = 0;
  double x = 0, y = 0, cs = 0, nd = 0;
  d.ReadZoneGridHeader(ncols, nrows, x, y, cs, nd);
  EXPECT_EQ(ncols, 7);
  EXPECT_EQ(nrows, 3);
  EXPECT_EQ(x, 1000.0);
  // GDAL gives the upper left corner and the header the lower left, so three rows of 25 are taken
  // off: 2675.
  EXPECT_EQ(y, 2750.0 - 3 * 25.0);
  EXPECT_EQ(cs, 25.0);
  EXPECT_EQ(nd, -9999.0);
}

// --- zone ranking ----------------------------------------------------------

TEST_F(StandardGrids, RanksZonesByCodeWithCountsAreasAndRowRanges) {
  GridDefaults& d = ReadLines({});
  // Codes are unsorted and repeat across rows, row 3 is empty, and -0.5 and 12.9 test the cut to
  // whole codes.
  const Rows zone = {{7, 7, 3, kNodata, kNodata},
                     {3, 3, 12, 0, kNodata},
                     {kNodata, kNodata, kNodata, kNodata, kNodata},
                     {12, 12, 7, 7, 32767},
                     {kNodata, -0.5, kNodata, 12.9, kNodata}};
  d.LoadZoneGrid(zone);
  d.RankOwnZoneGrid();
  // Hand count: code 0 (0 and the truncated -0.5) 2 cells, 3: 3, 7: 4,
  // 12: 4 (12.9 truncates), 32767: 1; 14 cells of 100 m.
  const struct {
    double code;
    int cells;
  } expected[] = {{0, 2}, {3, 3}, {7, 4}, {12, 4}, {32767, 1}};
  ASSERT_EQ(d.Zones(), 5);
  EXPECT_EQ(d.MaxCode(), 32767);
  double shares = 0.0;
  // Records count from 1 in rising order of code; entry 0 is kept for the whole domain.
  for (int k = 1; k <= 5; ++k) {
    const ZoneRecord& z = d.ZoneTable()[k];
    SCOPED_TRACE(k);
    // The first value found for the code is what the record keeps.
    EXPECT_EQ(static_cast<int>(z.code), static_cast<int>(expected[k - 1].code));
    const int cells = expected[k - 1].cells;
    // After the ranking the three sums equal the number of cells.
    EXPECT_EQ(z.valueSum, cells);
    EXPECT_EQ(z.weightSum, cells);
    EXPECT_EQ(z.factorWeightedSum, cells);
    // A share of the 14 cells in the domain, so the five shares must add up to 1.
    EXPECT_DOUBLE_EQ(z.relativeArea, cells / 14.0);
    shares += z.relativeArea;
    // The index leads from a zone code to its record number, for example from 12 to 4.
    EXPECT_EQ(d.ZoneIndex()[static_cast<int>(expected[k - 1].code)], k);
  }
  EXPECT_DOUBLE_EQ(shares, 1.0);
  // Entry 0 holds the total area in square kilometres in this field, not a share: 14 cells of 100
  // m by 100 m are 0.14.
  EXPECT_DOUBLE_EQ(d.ZoneTable()[0].relativeArea, 100.0 * 100.0 * 14 / 1e6);
  EXPECT_EQ(d.ZoneTable()[0].code, 0.0);
  EXPECT_EQ(d.ZoneTable()[0].valueSum, 0.0);
  // Codes that do not occur lead to 0, which is no zone record.
  EXPECT_EQ(d.ZoneIndex()[1], 0);
  EXPECT_EQ(d.ZoneIndex()[8], 0);
  // A row without zone cells gets 0 to -1, so a loop from first to last does not run. Row 5 goes
  // from 2 to 4 although column 3 is nodata: a range may contain cells outside the zones.
  const std::pair<int, int> ranges[] = {{1, 3}, {1, 4}, {0, -1}, {1, 5}, {2, 4}};
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(d.RowRanges()[r].first, ranges[r - 1].first) << r;
    EXPECT_EQ(d.RowRanges()[r].last, ranges[r - 1].second) << r;
  }
  EXPECT_NE(console.Text().find("ranking zones from zone.asc for run.ctl"), std::string::npos) << console.Text();
}

TEST_F(StandardGrids, RefusesInvalidCodesTooManyZonesAndAnEmptyZoneGrid) {
  // 127 x 127 gives 16129 cells, enough for 16001 different codes. The cells left over keep code
  // 0, which is among them already, so the count is exactly one over the limit.
  Rows many(127, std::vector<double>(127, 0.0));
  for (int i = 0; i < 16001; ++i) many[i / 127][i % 127] = i;
  // The codes tell the refusals apart: 3 for a value outside 0 to 32767, 4 for too many zones and
  // 7 for no zone cell. A value of -1 is refused, whereas -0.5 passes in the test above because it
  // is cut to 0.
  const struct {
    const char* what;
    Rows zone;
    int code;
    const char* text;
  } cases[] = {
      {"-1", {{1, -1}}, 3, "invalid zone code in zone.asc!\n (codes has to be between 0 and 32767)!"},
      {"32768", {{32768, 1}}, 3, "invalid zone code in zone.asc!"},
      {"16001 codes", many, 4, "too much zones in zone.asc, (max. 16000)!"},
      {"all nodata", {{kNodata, kNodata}}, 7, "all cells in the zone grid zone.asc are NODATA!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GridDefaults& d = ReadLines({});
    d.LoadZoneGrid(c.zone);
    EXPECT_EQ(Thrown([&] { d.RankOwnZoneGrid(); }), c.code);
    EXPECT_NE(console.Text().find(c.text), std::string::npos);
    object->Release();
    object.reset();
  }
}

TEST_F(StandardGrids, SixteenThousandZonesAreAccepted) {
  Rows many(127, std::vector<double>(127, kNodata));
  // The codes fall from 32767 to 16768 in scan order, so the zone found last must become number 1
  // and the first one number 16000. The cells left over are nodata and add no zone.
  for (int i = 0; i < 16000; ++i) many[i / 127][i % 127] = 32767 - i;
  GridDefaults& d = ReadLines({});
  d.LoadZoneGrid(many);
  d.RankOwnZoneGrid();
  EXPECT_EQ(d.Zones(), 16000);
  EXPECT_EQ(d.ZoneTable()[1].code, 32767 - 15999);
  EXPECT_EQ(d.ZoneIndex()[32767], 16000);
}

// --- periodic standard grids -------------------------------------------

// Hourly steps from hour 1 of 1 January 2001: step s is hour 1 + s.
ModelDate HourlyDate(int step) {
  // Step 23 gives 24 hours, which is hour 0 of day 2; a day thus runs from hour 0 to hour 23.
  const int hours = 1 + step;
  int day = 1 + hours / 24, month = 1;
  // February has 28 days because 2001 is no leap year. The table serves steps within that year:
  // step 743 makes day 32 of January, which becomes 1 February.
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  while (day > lengths[month - 1]) day -= lengths[month++ - 1];
  return {0, hours % 24, day, month, 2001};
}

// Steps one grid through time with faked reads and notes when it is read again and what it then
// holds.
class PeriodicGrids : public StandardGrids {
 protected:
  // The steps (from 0) at which the grid is re-read and the value it holds
  // after each step.
  void Run(const std::string& options, int steps, std::vector<int>& reads, std::vector<double>& values) {
    // The fill code 0 is in place, so options holds just the periodicity and persistence keys. The
    // grid lands at position 3.
    GridDefaults& d = ReadLines({"p.asc p 0 " + options});
    d.LoadZoneGrid({{1, 1}});
    // Must be set before the loading, so that the initial load counts as read 1 and no p.asc has
    // to exist.
    d.fakeReads = true;
    d.LoadStandardGrids();  // read 1: value 100
    for (int s = 0; s < steps; ++s) {
      const ModelDate t = HourlyDate(s);
      // A longer list of names after the update is the sign that this step read the grid again.
      const std::size_t before = d.readNames.size();
      d.UpdatePeriodicGrids(t.minute, t.hour, t.day, t.month, t.year, 60);
      if (d.readNames.size() > before) reads.push_back(s);
      values.push_back(d.Entry(3).data[1][1]);
    }
  }
};

// With count 1 and step 1 the units D and H must act alike. The run starts at hour 1, and the
// first step already counts as the start of a day.
TEST_F(PeriodicGrids, DailyReReadsAtTheFirstStepAndAtEachNewDay) {
  for (const char* unit : {"D", "H"}) {
    SCOPED_TRACE(unit);
    std::vector<int> reads;
    std::vector<double> values;
    Run(std::string("periodicity = 1 ") + unit + " 1", 72, reads, values);
    // Steps 23 and 47 are hour 0 of 2 and 3 January.
    EXPECT_EQ(reads, (std::vector<int>{0, 23, 47, 71}));
    // The name gets year, month, day and hour in ten digits: 2001010101 is 1 January, hour 1.
    // Entry 0 is the initial load, so the re-reads begin at 1.
    EXPECT_EQ(object->readNames[1], "p.asc_2001010101");
    EXPECT_EQ(object->readNames[2], "p.asc_2001010200");
    object->Release();
    object.reset();
  }
}

TEST_F(PeriodicGrids, ThirdHourOfEveryDayWithUnitH) {
  std::vector<int> reads;
  std::vector<double> values;
  // Step 2 is hour 3 of day 1, steps 25 and 49 are hour 2 of days 2 and 3: the third hour, counted
  // from the day's first one.
  Run("periodicity = 1 H 3", 50, reads, values);
  // Day 1 counts from hour 1 (step 0), later days from hour 0.
  EXPECT_EQ(reads, (std::vector<int>{2, 25, 49}));
}

TEST_F(PeriodicGrids, FifthDayOfEverySecondMonth) {
  std::vector<int> reads;
  std::vector<double> values;
  // 181 days last from January to the end of June, long enough for three re-reads; they fall on
  // the even months at hour 0 of day 5.
  Run("periodicity = 2 M 5", 24 * 181, reads, values);
  // Skips the initial load, whose name has no date.
  std::vector<std::string> names(object->readNames.begin() + 1, object->readNames.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p.asc_2001020500", "p.asc_2001040500", "p.asc_2001060500"}));
}

TEST_F(PeriodicGrids, NonPersistentGridReturnsToItsInitialValues24StepsAfterAReRead) {
  std::vector<int> reads;
  std::vector<double> values;
  // The re-read at step 23 brings 200, which holds up to step 46; step 47 is 24 steps later and
  // brings back the initial 100. The next re-read, at step 71, holds until step 95 in the same
  // way.
  Run("periodicity = 2 D 1 persistent = 0 24", 24 * 5, reads, values);
  EXPECT_EQ(reads, (std::vector<int>{23, 71, 119}));  // hour 0 of 2, 4 and 6 January
  EXPECT_EQ(values[22], 100.0);
  EXPECT_EQ(values[23], 200.0);
  EXPECT_EQ(values[46], 200.0);
  EXPECT_EQ(values[47], 100.0);  // 24 steps after the re-read
  EXPECT_EQ(values[71], 300.0);
  EXPECT_EQ(values[95], 100.0);
}

// The 24th step after a re-read is the next re-read, which comes first.
TEST_F(PeriodicGrids, DailyReReadPreEmptsTheRestore) {
  std::vector<int> reads;
  std::vector<double> values;
  Run("periodicity = 1 D 1 persistent = 0 24", 72, reads, values);
  EXPECT_EQ(reads, (std::vector<int>{0, 23, 47, 71}));
  // The value 100 could come from the initial load, which step 0 replaces at once, or from a
  // restore. Its absence shows that no restore took place.
  for (int s = 0; s < 72; ++s) EXPECT_NE(values[static_cast<std::size_t>(s)], 100.0) << s;
}

// --- variable grids and outputs ------------------------------------------

TEST_F(StandardGrids, WritesStandardAndVariableGridsAtTheirPositions) {
  WriteFile("var1.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n4 6\n");
  // Both standard grids are made from the default value, so var1.asc is the one input file here. A
  // variable grid takes three lines, the last of which is its read code.
  GridDefaults& d = ReadLines({"a.asc a 0 readcode=0", "b.asc b 0 readcode=0"},
                              "[variable_grids]\n2\nvar1.asc v1 0 3.5\n21\n1\nvar2.asc v2 0 7\n0\n2\n");
  d.LoadZoneGrid({{1, kNodata}});
  d.LoadStandardGrids();
  // Without variable grids the writes stop at gridCount, not gridCount + 2.
  d.WriteStandardGrids(0, 1, 2, 3, 2004);
  // With a count of 2 and no variable grids the loop ends at position 2, so the grids at 3 and 4
  // are not written.
  EXPECT_EQ(d.writtenPositions, (std::vector<int>{2}));
  // Writing also sets the object's current date from its arguments.
  EXPECT_EQ(d.Current().year, 2004);
  EXPECT_EQ(d.Current().hour, 1);

  d.writtenPositions.clear();
  d.ReadVariableGrids();
  // The variable grids follow the last standard grid at position 4.
  EXPECT_EQ(d.FirstVariablePosition(), 5);
  EXPECT_EQ(d.VariableGridCount(), 2);
  // From here on the count includes the two variable grids.
  EXPECT_EQ(d.GridCount(), 4);
  EXPECT_EQ(d.Entry(5).data[1][1], 4.0);  // read code 1: read from its file
  EXPECT_EQ(d.Entry(5).unitsDigit, 1);
  // Read code 2: created, never read; variable grids test "above nodata".
  EXPECT_EQ(d.Entry(6).shortName, "v2");
  // The default value goes into the zone cell; the cell outside the zone stays nodata.
  EXPECT_EQ(d.Entry(6).data[1][1], 7.0);
  EXPECT_EQ(d.Entry(6).data[1][2], kNodata);
  EXPECT_FALSE(FileExists("var2.asc"));

  d.WriteStandardGrids(0, 1, 2, 3, 2004);
  // The same call now reaches the last standard grid and leaves positions 5 and 6 to
  // WriteVariableGrids.
  EXPECT_EQ(d.writtenPositions, (std::vector<int>{2, 3, 4}));
  d.writtenPositions.clear();
  d.WriteVariableGrids(0, 1, 2, 3, 2004);
  EXPECT_EQ(d.writtenPositions, (std::vector<int>{5, 6}));
}

// Variable grids read from their files and each file a periodic grid
// re-reads are inputs of the run as well: written onto, code 26. Grids made
// from their default value read no file and are not.
TEST_F(StandardGrids, RefusesToWriteOverVariableAndReReadGrids) {
  const std::string grid = "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n4 6\n";
  // All four files exist with the same content, so what separates them below is whether the run
  // read them.
  for (const char* file : {"p.asc", "p.asc_2001010101", "var1.asc", "var2.asc"}) WriteFile(file, grid);
  GridDefaults& d = ReadLines({"p.asc p 0 periodicity = 1 D 1"},
                              "[variable_grids]\n2\nvar1.asc v1 0 3.5\n0\n1\nvar2.asc v2 0 7\n0\n2\n");
  d.LoadZoneGrid({{1, 1}});
  d.LoadStandardGrids();
  d.ReadVariableGrids();
  const ModelDate t = HourlyDate(0);
  // Reads p.asc_2001010101 for real, since fakeReads is off; without this step that name would not
  // be among the inputs.
  d.UpdatePeriodicGrids(t.minute, t.hour, t.day, t.month, t.year, 60);
  double** values = d.Entry(3).data;
  for (const char* file : {"p.asc", "p.asc_2001010101", "var1.asc"}) {
    SCOPED_TRACE(file);
    // The content is compared as well, because a refusal after the file was opened for writing
    // would already have emptied it.
    EXPECT_EQ(Thrown([&] { d.WriteGrid(file, values, true, false, false); }), 26);
    EXPECT_EQ(testsupport::ReadFile(file), grid);
  }
  // The read code 2 made this grid from its default value, so its existing file may be replaced.
  d.WriteGrid("var2.asc", values, true, false, false);
  EXPECT_NE(testsupport::ReadFile("var2.asc"), grid);
}

TEST_F(StandardGrids, VariableGridFailures) {
  // The single standard grid takes position 3, so 998 variable grids would run far past 999, and
  // the refusal must come before any of their lines is read.
  const struct {
    const char* what;
    std::string section;
    int code;
    const char* text;
  } cases[] = {
      {"no section", "", 17, "[variable_grids]; (EOF)not found!"},
      {"no default", "[variable_grids]\n1\nv.asc v 0\n", 17,
       "\nfile for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in "},
      {"past slot 999", "[variable_grids]\n998\n", 12, "no free grid in memory,(max. 1000)!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The made standard grid needs no file, so the code caught below comes from the variable
    // grids.
    GridDefaults& d = ReadLines({"a.asc a 0 readcode=0"}, c.section);
    d.LoadZoneGrid({{1}});
    d.LoadStandardGrids();
    EXPECT_EQ(Thrown([&] { d.ReadVariableGrids(); }), c.code);
    EXPECT_NE(console.Text().find(c.text), std::string::npos) << console.Text();
    object->Release();
    object.reset();
  }
}

TEST_F(StandardGrids, NoVariableGridsLeavesEverythingAsItWas) {
  GridDefaults& d = ReadLines({"a.asc a 0 readcode=0"}, "[variable_grids]\n0\n");
  d.LoadZoneGrid({{1}});
  d.LoadStandardGrids();
  d.ReadVariableGrids();
  // Position 0 stands for "no variable grids"; real ones start behind the standard grids.
  EXPECT_EQ(d.FirstVariablePosition(), 0);
  EXPECT_EQ(d.GridCount(), 1);
  d.WriteVariableGrids(0, 1, 1, 1, 2000);
  // With nothing to write the call must end without an output.
  EXPECT_TRUE(d.writtenPositions.empty());
}

}  // namespace
