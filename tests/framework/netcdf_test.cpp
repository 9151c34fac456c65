// The netCDF layer against the netCDF command line tools: files written by
// NetcdfWriter are checked with ncdump, files read by ReadNetcdfGrid are made
// with ncgen from the CDL texts below.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/netcdfio.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

// Result of a call that may throw the system's int codes, with what the log
// printed on the console meanwhile.
struct Outcome {
  // Stays 0 when the call returns without throwing, so the tests take 0 as success.
  int code = 0;
  std::string console;
};

// Runs the call with stdout redirected and turns a thrown int into Outcome::code. The call may
// throw nothing but an int: another type would pass through before the capture is ended.
// googletest allows one stdout capture at a time, so a call given here must not capture by itself.
Outcome Capture(const std::function<void()>& call) {
  Outcome outcome;
  testing::internal::CaptureStdout();
  try {
    call();
  } catch (int code) {
    outcome.code = code;
  }
  outcome.console = testing::internal::GetCapturedStdout();
  return outcome;
}

// Writes a netCDF file from CDL text with ncgen (kind "nc4" or "classic");
// the tests that call it first end unless ncgen is there.
void Ncgen(const std::string& cdl, const std::string& fileName, const std::string& kind = "nc4") {
  // The same fixture.cdl is overwritten by every call; only the netCDF file named by the caller
  // stays.
  WriteFile("fixture.cdl", cdl);
  // The quotes keep names such as "<tair>3" and "q>1<v" from being taken as redirections by the
  // shell. A failed ASSERT leaves only this helper; the calling test goes on and then fails at its
  // read.
  ASSERT_EQ(RunCommand("ncgen -k " + kind + " -o '" + fileName + "' fixture.cdl"), 0) << cdl;
}

// Returns the listing through dump.txt, which the next call replaces. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
std::string Ncdump(const std::string& arguments) {
  EXPECT_EQ(RunCommand("ncdump " + arguments + " > dump.txt"), 0);
  return ReadFile("dump.txt");
}

// One variable's data section in an ncdump listing, on one line:
// "x = 1000, 1050 ;".
std::string DumpedData(const std::string& dump, const std::string& var) {
  // Starts behind the header, so that only the values section is searched. A variable that is not
  // listed gives an empty string, which then fails the caller's comparison.
  const auto data = dump.find("\ndata:");
  if (data == std::string::npos) return "";
  const auto start = dump.find("\n " + var + " =", data);
  if (start == std::string::npos) return "";
  std::string text;
  // Begins after the line break and the blank before the name, and the length is chosen so that
  // the closing semicolon is still included.
  for (char c : dump.substr(start + 2, dump.find(';', start) - start - 1)) {
    // ncdump wraps long lists over several lines; each run of breaks and blanks becomes one blank,
    // and leading ones are dropped, so expected texts need not know where the lines were broken.
    if (c == '\n' || c == ' ') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += c;
    }
  }
  return text;
}

// Everything a read returns, preset so that "left unchanged" shows.
struct ReadResult {
  std::vector<double> values;
  std::string name;
  int nrows = -7, ncols = -7, ntimes = -7;
  // The presets of xll, yll and missing must equal kKept and kKeptMissing below, which the read
  // cases expect where a file gives no such value. The cell size is different: the reader is
  // expected to set it to -1 when it finds none, so its preset must never show up after a read.
  double xll = -1234.0, yll = -1234.0, cellsize = -1234.0, missing = -4321.0;
};

class NetcdfTest : public testing::Test {
 protected:
  // Reads with the fixture's shared reader_, which keeps files open between calls. A test that
  // writes a file again under the same name needs a reader of its own. The name goes in with its
  // optional <varname>timestep part and comes back in the result as the reader left it.
  ReadResult Read(const std::string& name, int timeIndex = 0) {
    ReadResult r;
    r.name = name;
    ReadNetcdfGrid(reader_, 1, r.values, r.name, r.nrows, r.ncols, r.xll, r.yll, r.cellsize,
                   r.missing, r.ntimes, timeIndex);
    return r;
  }
  // Drops the values and returns only the code and console text. It also serves for reads that
  // should succeed, which then give code 0.
  Outcome ReadFails(const std::string& name, int timeIndex = 0) {
    return Capture([&] { Read(name, timeIndex); });
  }

  // Must stay the first member: members are built in order of declaration, and reader_ and writer_
  // are built from the log and destroyed before it.
  DiagnosticsLog log_{"diag.xml", 4};
  NetcdfReader reader_{log_};
  NetcdfWriter writer_{log_};
};

// ---------------------------------------------------------------- file names

struct NameCase {
  const char* name;
  const char* baseName;
  const char* withoutDots;
};

TEST(NetcdfFileNames, DeriveVariableNamesFromTheLastPathComponent) {
  // Both functions look only at the part after the last slash or backslash. The base name ends at
  // the first dot and loses underscores and hyphens; the other form keeps these and loses just the
  // dots. So "C:\data\t-air.v2.nc" gives "tair" and "t-airv2nc". The case "dir.v1/name" has its
  // dot in the directory, where it must not cut anything.
  const NameCase cases[] = {
      {"out/snow_depth.grd", "snowdepth", "snow_depthgrd"},
      {"in/precip.2020.nc", "precip", "precip2020nc"},
      {"meteo/rain_1h.nc", "rain1h", "rain_1hnc"},
      {"C:\\data\\t-air.v2.nc", "tair", "t-airv2nc"},
      {"plain", "plain", "plain"},
      {"dir.v1/name", "name", "name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileBaseName(c.name), c.baseName) << c.name;
    EXPECT_EQ(FileNameWithoutDots(c.name), c.withoutDots) << c.name;
  }
}

TEST(NetcdfFileNames, AppendsNcSuffixEvenWhenPresent) {
  EXPECT_EQ(AppendNcSuffix("x.nc"), "x.nc.nc");
  EXPECT_EQ(AppendNcSuffix("out/snow"), "out/snow.nc");
}

// ---------------------------------------------------------------- writer

// 3 rows x 4 columns; tenths are not exact in float, so float writes differ.
std::vector<double> SampleGrid(double shift = 0.0) {
  // The values run column after column, northern row first, as the writer takes them and the
  // reader returns them: with 3 rows, element 4 is the second column's second row.
  std::vector<double> v(12);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = 0.1 * static_cast<double>(k) + shift;
  return v;
}

// Compares the ncdump listing line by line. Dimensions are stored as (t, x, y), so y varies
// fastest, which matches the column after column order of the grids in memory.
TEST_F(NetcdfTest, WrittenFileHasTheDocumentedLayout) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncdump");
  const auto grid = SampleGrid();
  const std::vector<float> rain(grid.begin(), grid.end());
  std::vector<double> lat(12, 52.5), lon(12, 13.25);
  // Origin and coordinate grids are set before the first WriteGrid, the call that creates the file
  // with its coordinate variables.
  writer_.SetOrigin(1000.0, 2000.0, 50.0);
  writer_.SetLatitudeGrid(lat.data());
  writer_.SetLongitudeGrid(lon.data());
  writer_.WriteGrid(true, grid.data(), nullptr, "out.nc", "snow", -9999.0, 50.0, 3, 4);
  // The second write of the same variable adds a time slice instead of replacing the first, which
  // makes "2 currently" in the header below.
  writer_.WriteGrid(true, grid.data(), nullptr, "out.nc", "snow", -9999.0, 50.0, 3, 4);
  // With the flag false the values are taken from the float pointer, and the variable is stored as
  // float.
  writer_.WriteGrid(false, nullptr, rain.data(), "out.nc", "rain", -9999.0, 50.0, 3, 4);

  const std::string header = Ncdump("-h out.nc");
  for (const char* line :
       {"\tx = 4 ;", "\ty = 3 ;", "\tt = UNLIMITED ; // (2 currently)", "\tdouble x(x) ;",
        "\t\tx:units = \"m East of reference point\" ;", "\tdouble y(y) ;",
        "\t\ty:units = \"m North of reference point\" ;", "\tdouble t(t) ;",
        "\tdouble lat(x, y) ;", "\t\tlat:units = \"degrees north\" ;", "\tdouble lon(x, y) ;",
        "\t\tlon:units = \"degrees east\" ;", "\tdouble snow(t, x, y) ;",
        "\t\tsnow:missing_value = -9999. ;", "\t\tsnow:default_cellsize = 50. ;",
        "\tfloat rain(t, x, y) ;", "\t\train:missing_value = -9999. ;"})
    EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << header;
  // rain joins a file that snow has already created, and default_cellsize is expected only on the
  // variable the file was created with. The stack test below finds the same for a later variable
  // of doubles, so the value type is not the reason.
  EXPECT_EQ(header.find("rain:default_cellsize"), std::string::npos) << header;
  EXPECT_EQ(header.find("\t\tt:units"), std::string::npos) << header;

  // The option s makes ncdump print the storage settings as special attributes, which a plain
  // header listing leaves out.
  const std::string special = Ncdump("-hs out.nc");
  for (const char* var : {"x", "y", "lat", "lon", "snow", "rain"})
    EXPECT_NE(special.find(std::string("\t\t") + var + ":_DeflateLevel = 3 ;"), std::string::npos)
        << var << "\n" << special;
  // The coordinate t is the one variable here that is stored without compression.
  EXPECT_EQ(special.find("\t\tt:_DeflateLevel"), std::string::npos) << special;
  EXPECT_EQ(special.find("_Shuffle"), std::string::npos) << special;
  EXPECT_NE(special.find(":_Format = \"netCDF-4\""), std::string::npos) << special;

  const std::string lats = Ncdump("-v lat out.nc");
  EXPECT_NE(DumpedData(lats, "lat").find("52.5, 52.5"), std::string::npos) << lats;
}

// The last y equals the origin's 2000 and the first x its 1000, so the reader can take the lower
// left corner straight from the coordinates without a shift by half a cell. The first y is 2000 +
// 2 * 50 = 2100 for three rows.
TEST_F(NetcdfTest, CoordinatesAreColumnEdgesAndRowEdgesNorthFirst) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncdump");
  const auto grid = SampleGrid();
  writer_.SetOrigin(1000.0, 2000.0, 50.0);
  writer_.WriteGrid(true, grid.data(), nullptr, "c.nc", "v", -9999.0, 50.0, 3, 4);
  const std::string dump = Ncdump("-v x,y c.nc");
  // x = xll + i*cs; y = yll + (nrows-1)*cs - j*cs, as listed by ncdump.
  EXPECT_EQ(DumpedData(dump, "x"), "x = 1000, 1050, 1100, 1150 ;");
  EXPECT_EQ(DumpedData(dump, "y"), "y = 2100, 2050, 2000 ;");
}

// Needs neither ncdump nor ncgen: writer and reader are checked against each other, so an error
// that both make alike would show only in the tests that use the tools.
TEST_F(NetcdfTest, RoundTripReturnsTheWrittenGrid) {
  const auto grid = SampleGrid();
  const std::vector<float> narrow(grid.begin(), grid.end());
  for (bool isDouble : {true, false}) {
    SCOPED_TRACE(isDouble ? "double" : "float");
    // Each value type gets its own writer and reader, so neither pass depends on what the other
    // one opened or created.
    NetcdfWriter writer(log_);
    NetcdfReader reader(log_);
    // A half-metre origin shows that coordinates are not read as integers.
    writer.SetOrigin(3500.5, 120.25, 25.0);
    // The file is "snow_depth.nc" and its variable "snowdepth", the name the reader derives from
    // the file name first. That is why no variable has to be given and no hint is logged.
    const std::string file = AppendNcSuffix(isDouble ? "snow_depth" : "snow_depth_f");
    writer.WriteGrid(isDouble, isDouble ? grid.data() : nullptr, isDouble ? nullptr : narrow.data(),
                     file, FileBaseName(file), -9999.0, 25.0, 3, 4);
    ReadResult r;
    r.name = file;
    Outcome o = Capture([&] {
      ReadNetcdfGrid(reader, 1, r.values, r.name, r.nrows, r.ncols, r.xll, r.yll, r.cellsize,
                     r.missing, r.ntimes, 0);
    });
    ASSERT_EQ(o.code, 0) << o.console;
    EXPECT_EQ(o.console, "");  // found by the first guess: no INFO entry
    ASSERT_EQ(r.values.size(), grid.size());
    // Exact comparison is right here: a float widened to double keeps its value, so the float file
    // must return the rounded tenths, not the original ones.
    for (std::size_t k = 0; k < grid.size(); ++k)
      EXPECT_EQ(r.values[k], isDouble ? grid[k] : static_cast<double>(narrow[k])) << k;
    EXPECT_EQ(r.nrows, 3);
    EXPECT_EQ(r.ncols, 4);
    EXPECT_EQ(r.ntimes, 1);
    EXPECT_EQ(r.xll, 3500.5);
    // The smallest y, that of the southern row, not the first one stored.
    EXPECT_EQ(r.yll, 120.25);
    EXPECT_EQ(r.cellsize, 25.0);
    EXPECT_EQ(r.missing, -9999.0);
  }
}

TEST_F(NetcdfTest, StackLevelsBecomeTimeSlicesAndALaterVariableGetsSliceZeroOnly) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncdump");
  writer_.SetOrigin(0.0, 0.0, 10.0);
  for (int level = 0; level < 3; ++level) {
    const auto grid = SampleGrid(100.0 * level);
    // Three writes of one variable by one writer fill the slices 0, 1 and 2.
    writer_.WriteGrid(true, grid.data(), nullptr, "stack.nc", "stack", -9999.0, 10.0, 3, 4);
  }
  const auto rain = SampleGrid(-5.0);
  writer_.WriteGrid(true, rain.data(), nullptr, "stack.nc", "rain", -9999.0, 10.0, 3, 4);

  const std::string dump = Ncdump("-v t,rain stack.nc");
  EXPECT_EQ(DumpedData(dump, "t"), "t = 0, 1, 2 ;");
  const std::string rainData = DumpedData(dump, "rain");
  // ncdump prints an underscore for a value that was never written. rain has values in slice 0
  // only, which leaves 2 slices of 3 * 4 cells, 24 in all.
  EXPECT_EQ(std::count(rainData.begin(), rainData.end(), '_'), 24) << rainData;  // slices 1, 2
  EXPECT_EQ(dump.find("rain:default_cellsize"), std::string::npos);

  for (int level = 0; level < 3; ++level) {
    // The plain name is enough, as the variable is called like the file; the slice then comes from
    // timeIndex.
    const ReadResult r = Read("stack.nc", level);
    EXPECT_EQ(r.values, SampleGrid(100.0 * level)) << level;
    EXPECT_EQ(r.ntimes, 3);
  }
  // The second variable has to be named explicitly, because the guess from "stack.nc" finds stack.
  EXPECT_EQ(Read("stack.nc<rain>0").values, rain);
}

// What counts as the first write is remembered per writer, not per file. The first writer leaves
// two slices; the second one starts the file anew, so a single slice is left. Two writers that
// share a file would therefore lose the earlier one's data.
TEST_F(NetcdfTest, EachWriterReplacesAFileAtItsFirstWrite) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncdump");
  const auto grid = SampleGrid();
  writer_.WriteGrid(true, grid.data(), nullptr, "shared.nc", "v", -9999.0, 1.0, 3, 4);
  writer_.WriteGrid(true, grid.data(), nullptr, "shared.nc", "v", -9999.0, 1.0, 3, 4);
  NetcdfWriter other(log_);
  other.WriteGrid(true, grid.data(), nullptr, "shared.nc", "v", -9999.0, 1.0, 3, 4);
  EXPECT_EQ(DumpedData(Ncdump("-v t shared.nc"), "t"), "t = 0 ;");
}

struct WriteFailure {
  const char* label;
  // Gets a writer that has written nothing yet, so each case has to create its own starting state.
  std::function<void(NetcdfWriter&)> write;
  const char* file;
  const char* detail;  // expected after the message head ("" = library text)
};

TEST_F(NetcdfTest, WriteFailuresEndWithCode26) {
  const auto grid = SampleGrid();
  // One character more than the limit of 2400. It is declared outside the table because a case
  // keeps a pointer to its text.
  const std::string longName(2401, 'a');
  // The cases fall into two groups: conditions the netCDF library reports, where any text of its
  // own will do, and those with a fixed text of our own. "values missing" passes a double grid
  // with the flag set to false, so the float pointer that counts is null.
  const WriteFailure cases[] = {
      {"directory missing",
       [&](NetcdfWriter& w) { w.WriteGrid(true, grid.data(), nullptr, "no/dir/f.nc", "v", -9999, 1, 3, 4); },
       "no/dir/f.nc", ""},
      {"file removed before the next slice",
       [&](NetcdfWriter& w) {
         w.WriteGrid(true, grid.data(), nullptr, "gone.nc", "v", -9999, 1, 3, 4);
         // The writer has created this file already, so the next write has to open it. It must
         // fail rather than quietly begin a new file that lacks the earlier slices.
         std::filesystem::remove("gone.nc");
         w.WriteGrid(true, grid.data(), nullptr, "gone.nc", "v", -9999, 1, 3, 4);
       },
       "gone.nc", ""},
      {"file removed before a new variable",
       [&](NetcdfWriter& w) {
         w.WriteGrid(true, grid.data(), nullptr, "gone2.nc", "v", -9999, 1, 3, 4);
         std::filesystem::remove("gone2.nc");
         w.WriteGrid(true, grid.data(), nullptr, "gone2.nc", "w", -9999, 1, 3, 4);
       },
       "gone2.nc", ""},
      {"grid larger than the file",
       [&](NetcdfWriter& w) {
         w.WriteGrid(true, grid.data(), nullptr, "small.nc", "v", -9999, 1, 3, 4);
         // 5 rows of 4 columns need 20 values. The y dimension was fixed at 3 when the file was
         // created, so the larger grid cannot be stored in it.
         const std::vector<double> big(20, 1.0);
         w.WriteGrid(true, big.data(), nullptr, "small.nc", "v", -9999, 1, 5, 4);
       },
       "small.nc", ""},
      {"variable named like a coordinate",
       [&](NetcdfWriter& w) { w.WriteGrid(true, grid.data(), nullptr, "coord.nc", "x", -9999, 1, 3, 4); },
       "coord.nc", ""},
      {"name too long",
       [&](NetcdfWriter& w) { w.WriteGrid(true, grid.data(), nullptr, longName, "v", -9999, 1, 3, 4); },
       longName.c_str(), "file or variable name longer than 2400 characters"},
      {"no rows",
       [&](NetcdfWriter& w) { w.WriteGrid(true, grid.data(), nullptr, "empty.nc", "v", -9999, 1, 0, 4); },
       "empty.nc", "the grid has no rows or no columns"},
      {"values missing",
       [&](NetcdfWriter& w) { w.WriteGrid(false, grid.data(), nullptr, "null.nc", "v", -9999, 1, 3, 4); },
       "null.nc", "no grid values given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NetcdfWriter writer(log_);
    const Outcome o = Capture([&] { c.write(writer); });
    EXPECT_EQ(o.code, 26);
    const std::string head = std::string("error creating ") + c.file + " for writing in netCDF: ";
    const auto at = o.console.find(head);
    ASSERT_NE(at, std::string::npos) << o.console;
    // From here to the end of the line stands the reason; further console lines are not compared.
    const std::string detail = o.console.substr(at + head.size());
    if (*c.detail)
      EXPECT_EQ(detail.substr(0, detail.find('\n')), c.detail);
    else
      EXPECT_FALSE(detail.substr(0, detail.find('\n')).empty()) << "library text missing";
  }
}

// ---------------------------------------------------------------- reader

// Two columns, three rows unless stated; the expected arrays are column after
// column, northern row first.
struct ReadCase {
  const char* label;
  const char* cdl;
  // Differs from the name below when that one carries a <varname>timestep part, which is not part
  // of the file's name on disk.
  const char* file;   // written by ncgen
  const char* name;   // given to the reader
  // Counts only when the name does not choose the slice itself.
  int timeIndex;
  std::vector<double> values;
  // ntimes is the number of slices in the file, not the slice that was read; a variable without a
  // time dimension has 1.
  int nrows, ncols, ntimes;
  // The cell size comes from the distance of the y values when there are two rows or more with a y
  // variable, else from default_cellsize. A single row with y but without the attribute gives 10,
  // and a file with neither gives -1.
  double xll, yll, cellsize, missing;
  // The reader cuts an explicit variable part off the name it was given; a plain name stays as it
  // was.
  const char* nameAfter;
  bool info;  // the "provide filename<varname>timestep" hint is expected
};

// Both constants repeat the presets of ReadResult and have to be changed together with them.
constexpr double kKept = -1234.0;      // preset of xll, yll: "left unchanged"
constexpr double kKeptMissing = -4321.0;

// In CDL the last dimension varies fastest. In the first case a(t, x, y) lists 1, 2, 3 for the
// first column with y = 10, 110, 210, south first, so the column is returned as 3, 2, 1. In the
// second, tair(t, y, x) lists rows 1 2, 3 4 and 5 6, which become the columns 1, 3, 5 and 2, 4, 6.
// Without a y variable the rows count as stored south first and are reversed too.
const ReadCase kReadCases[] = {
    {"ascending y: rows reversed so the northern row comes first",
     R"(netcdf a { dimensions: x = 2 ; y = 3 ; t = UNLIMITED ;
        variables: double x(x) ; double y(y) ; double t(t) ; double a(t, x, y) ;
        data: x = 100, 200 ; y = 10, 110, 210 ; t = 0 ; a = 1, 2, 3, 4, 5, 6 ; })",
     "a.nc", "a.nc", 0, {3, 2, 1, 6, 5, 4}, 3, 2, 1, 100, 10, 100, kKeptMissing, "a.nc", false},
    {"(t, y, x) storage with descending y: transposed",
     R"(netcdf b { dimensions: t = 1 ; y = 3 ; x = 2 ;
        variables: float y(y) ; float x(x) ; float tair(t, y, x) ;
        data: x = 100, 200 ; y = 300, 200, 100 ; tair = 1, 2, 3, 4, 5, 6 ; })",
     "b.nc", "b.nc<tair>0", 0, {1, 3, 5, 2, 4, 6}, 3, 2, 1, 100, 100, 100, kKeptMissing, "b.nc", false},
    {"(t, y, x) storage with ascending y: transposed and reversed",
     R"(netcdf b { dimensions: t = 1 ; y = 3 ; x = 2 ;
        variables: int y(y) ; int x(x) ; int tair(t, y, x) ;
        data: x = 100, 200 ; y = 100, 200, 300 ; tair = 1, 2, 3, 4, 5, 6 ; })",
     "b2.nc", "b2.nc<tair>0", 0, {5, 3, 1, 6, 4, 2}, 3, 2, 1, 100, 100, 100, kKeptMissing, "b2.nc", false},
    // Packed data: 10 * 0.5 + 273.15; the offset is a fraction and applies in full.
    {"scale_factor and add_offset applied, missing_value returned unscaled",
     R"(netcdf c { dimensions: x = 2 ; y = 2 ; t = 1 ;
        variables: double y(y) ; short temp(t, x, y) ;
          temp:scale_factor = 0.5 ; temp:add_offset = 273.15 ; temp:missing_value = -999s ;
        data: y = 50, 0 ; temp = 10, -999, 20, 30 ; })",
     "c.nc", "c.nc<temp>0", 0, {278.15, -999, 283.15, 288.15}, 2, 2, 1, kKept, 0, 50, -999, "c.nc", false},
    {"explicit form reads its slice whatever timeIndex says and cuts the name",
     R"(netcdf d { dimensions: x = 2 ; y = 1 ; t = UNLIMITED ;
        variables: double y(y) ; double tair(t, x, y) ; tair:default_cellsize = 25. ;
        data: y = 500 ; tair = 1, 2, 11, 12, 21, 22, 31, 32, 41, 42, 51, 52, 61, 62, 71, 72,
                81, 82, 91, 92, 101, 102, 111, 112, 121, 122 ; })",
     "f.nc", "f.nc<tair>12", 3, {121, 122}, 1, 2, 13, kKept, 500, 25, kKeptMissing, "f.nc", false},
    {"explicit form without digits reads slice 0",
     R"(netcdf d { dimensions: x = 2 ; y = 1 ; t = UNLIMITED ;
        variables: double tair(t, x, y) ;
        data: tair = 1, 2, 11, 12 ; })",
     "f.nc", "f.nc<tair>", 1, {1, 2}, 1, 2, 2, kKept, kKept, -1, kKeptMissing, "f.nc", false},
    {"one row without default_cellsize gives cell size 10",
     R"(netcdf d { dimensions: x = 2 ; y = 1 ; t = 1 ;
        variables: double y(y) ; double tair(t, x, y) ;
        data: y = 500 ; tair = 1, 2 ; })",
     "one.nc", "one.nc<tair>0", 0, {1, 2}, 1, 2, 1, kKept, 500, 10, kKeptMissing, "one.nc", false},
    {"name starting with '<' is a plain file name",
     R"(netcdf e { dimensions: x = 1 ; y = 2 ; t = 1 ;
        variables: double y(y) ; double tair(t, x, y) ;
        data: y = 20, 10 ; tair = 7, 8 ; })",
     "<tair>3", "<tair>3", 0, {7, 8}, 2, 1, 1, kKept, 10, 10, kKeptMissing, "<tair>3", true},
    {"'>' before '<' is a plain file name",
     R"(netcdf e { dimensions: x = 1 ; y = 1 ; t = 1 ;
        variables: double v(t, x, y) ; data: v = 4 ; })",
     "q>1<v", "q>1<v", 0, {4}, 1, 1, 1, kKept, kKept, -1, kKeptMissing, "q>1<v", true},
    {"first guess: FileBaseName",
     R"(netcdf g { dimensions: x = 1 ; y = 2 ; t = 1 ;
        variables: double a(t, x, y) ; double rain1h(t, x, y) ; double rain_1hnc(t, x, y) ;
        data: a = 1, 1 ; rain1h = 2, 2 ; rain_1hnc = 3, 3 ; })",
     "meteo/rain_1h.nc", "meteo/rain_1h.nc", 0, {2, 2}, 2, 1, 1, kKept, kKept, -1, kKeptMissing,
     "meteo/rain_1h.nc", false},
    {"second guess: FileNameWithoutDots removes only the dots",
     R"(netcdf g { dimensions: x = 1 ; y = 2 ; t = 1 ;
        variables: double a(t, x, y) ; double rain1hnc(t, x, y) ; double rain_1hnc(t, x, y) ;
        data: a = 1, 1 ; rain1hnc = 4, 4 ; rain_1hnc = 3, 3 ; })",
     "meteo/rain_1h.nc", "meteo/rain_1h.nc", 0, {3, 3}, 2, 1, 1, kKept, kKept, -1, kKeptMissing,
     "meteo/rain_1h.nc", false},
    {"third guess: first other variable by name, with the hint",
     R"(netcdf g { dimensions: x = 1 ; y = 2 ; t = 1 ;
        variables: double zeta(t, x, y) ; double t(t) ; double rain1hnc(t, x, y) ;
        data: zeta = 9, 9 ; t = 0 ; rain1hnc = 4, 4 ; })",
     "meteo/rain_1h.nc", "meteo/rain_1h.nc", 0, {4, 4}, 2, 1, 1, kKept, kKept, -1, kKeptMissing,
     "meteo/rain_1h.nc", true},
    {"no y variable: southern row first, cell size from default_cellsize",
     R"(netcdf h { dimensions: x = 2 ; y = 2 ; t = 1 ;
        variables: double v(t, x, y) ; v:default_cellsize = 30. ; v:missing_value = -1. ;
        data: v = 1, 2, 3, -1 ; })",
     "h.nc", "h.nc<v>0", 0, {2, 1, -1, 3}, 2, 2, 1, kKept, kKept, 30, -1, "h.nc", false},
    {"fractional coordinates keep their values",
     R"(netcdf i { dimensions: x = 2 ; y = 2 ; t = 1 ;
        variables: double x(x) ; double y(y) ; double v(t, x, y) ;
        data: x = 0.25, 0.75 ; y = 1.5, 1 ; v = 1, 2, 3, 4 ; })",
     "i.nc", "i.nc<v>0", 0, {1, 2, 3, 4}, 2, 2, 1, 0.25, 1, 0.5, kKeptMissing, "i.nc", false},
    {"no time dimension: one slice",
     R"(netcdf j { dimensions: band = 1 ; x = 1 ; y = 2 ;
        variables: double y(y) ; double v(band, x, y) ;
        data: y = 20, 10 ; v = 5, 6 ; })",
     "j.nc", "j.nc<v>0", 0, {5, 6}, 2, 1, 1, kKept, 10, 10, kKeptMissing, "j.nc", false},
    {"neither data dimension named x: file order",
     R"(netcdf k { dimensions: t = 1 ; xc = 2 ; yc = 2 ;
        variables: double v(t, yc, xc) ;
        data: v = 1, 2, 3, 4 ; })",
     "k.nc", "k.nc<v>0", 0, {1, 2, 3, 4}, 2, 2, 1, kKept, kKept, -1, kKeptMissing, "k.nc", false},
};

// googletest finds this overload by the argument's type and prints the label when a case fails,
// instead of the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.label; }

class NetcdfReadCases : public NetcdfTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(NetcdfReadCases, ReadsNcgenWrittenFile) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  const ReadCase& c = GetParam();
  // ncgen does not create directories, and some cases write to meteo/.
  std::filesystem::create_directories("meteo");
  Ncgen(c.cdl, c.file, "nc4");
  ReadResult r;
  // r is assigned only if the read returns; after a throw it would still hold the presets, so the
  // code is checked first.
  const Outcome o = Capture([&] { r = Read(c.name, c.timeIndex); });
  ASSERT_EQ(o.code, 0) << o.console;
  ASSERT_EQ(r.values.size(), c.values.size());
  // The tolerance is for the packed case, where 10 * 0.5 + 273.15 need not be the exact double
  // nearest to 278.15. The coordinates below are compared exactly.
  for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_NEAR(r.values[k], c.values[k], 1e-9) << k;
  EXPECT_EQ(r.nrows, c.nrows);
  EXPECT_EQ(r.ncols, c.ncols);
  EXPECT_EQ(r.ntimes, c.ntimes);
  EXPECT_EQ(r.xll, c.xll);
  EXPECT_EQ(r.yll, c.yll);
  EXPECT_EQ(r.cellsize, c.cellsize);
  EXPECT_EQ(r.missing, c.missing);
  EXPECT_EQ(r.name, c.nameAfter);
  // Compared in both directions: a hint after a good first or second guess is as wrong as a
  // missing one after the third.
  const bool hinted =
      o.console.find("netcdf input file names should be provided as filename<varname>timestep "
                     "(example: \"temperature.nc<tair>12\").") != std::string::npos;
  EXPECT_EQ(hinted, c.info) << o.console;
}

INSTANTIATE_TEST_SUITE_P(Layouts, NetcdfReadCases, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // labels with their blanks and signs cannot be used. The number is the
                           // position in kReadCases, counted from 0.
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(NetcdfTest, ReadsClassicFormatFiles) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  Ncgen(R"(netcdf a { dimensions: x = 2 ; y = 2 ; t = UNLIMITED ;
        variables: double y(y) ; float v(t, x, y) ;
        data: y = 10, 0 ; v = 1, 2, 3, 4, 5, 6, 7, 8 ; })",
        "classic.nc", "classic");
  // Each slice holds 2 * 2 values, so slice 1 is 5 to 8. y descends from 10 to 0, hence the order
  // within a column stays.
  const ReadResult r = Read("classic.nc<v>1");
  EXPECT_EQ(r.values, (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(r.ntimes, 2);
}

// Damaged headers of the three classic formats, written by ncgen and then
// changed as a bad disk or a cut transfer would: the netCDF library itself
// crashed on these (a failed giant allocation, an overrun name buffer).
struct DamagedHeader {
  const char* label;
  const char* kind;  // ncgen's format
  // Counts, name lengths and dimension lengths take 4 bytes in CDF-1 and CDF-2 and 8 in CDF-5. The
  // list tags keep 4 bytes in all three.
  int countBytes;    // of a count or length in this format
  enum class Damage { kNone, kVariableCount, kNameLength, kRowCount, kRecordCount, kCut, kPaddingCut, kDataCut } damage;
  // nullptr means that the file must still be readable.
  const char* message;
};

// The first five entries must be read without an error, so that the header check does not refuse
// good files or ones that lack nothing but trailing padding. The count 536870915 in the messages
// is 0x20000003, the number the test writes in place of 3. The first name's length stands at byte
// 16 with 4-byte counts (4 + 4 + 4 + 4) and at byte 24 with 8-byte ones (4 + 8 + 4 + 8).
const DamagedHeader kDamagedHeaders[] = {
    {"CDF-1 intact", "classic", 4, DamagedHeader::Damage::kNone, nullptr},
    {"CDF-2 intact", "64-bit-offset", 4, DamagedHeader::Damage::kNone, nullptr},
    {"CDF-5 intact", "cdf5", 8, DamagedHeader::Damage::kNone, nullptr},
    {"CDF-1 without the last record's padding", "classic", 4, DamagedHeader::Damage::kPaddingCut, nullptr},
    {"CDF-5 without the last record's padding", "cdf5", 8, DamagedHeader::Damage::kPaddingCut, nullptr},
    {"CDF-1 variable count", "classic", 4, DamagedHeader::Damage::kVariableCount,
     "damaged classic header: 536870915 variables at byte "},
    {"CDF-2 variable count", "64-bit-offset", 4, DamagedHeader::Damage::kVariableCount,
     "damaged classic header: 536870915 variables at byte "},
    {"CDF-5 variable count", "cdf5", 8, DamagedHeader::Damage::kVariableCount,
     "damaged classic header: 536870915 variables at byte "},
    {"CDF-1 name length", "classic", 4, DamagedHeader::Damage::kNameLength,
     "damaged classic header: a name of 300 characters at byte 16; names end at 256"},
    {"CDF-5 name length", "cdf5", 8, DamagedHeader::Damage::kNameLength,
     "damaged classic header: a name of 300 characters at byte 24; names end at 256"},
    {"CDF-1 row count", "classic", 4, DamagedHeader::Damage::kRowCount,
     "the data of variable y end at byte "},
    {"CDF-5 row count", "cdf5", 8, DamagedHeader::Damage::kRowCount, "the data of variable y end at byte "},
    {"CDF-2 record count", "64-bit-offset", 4, DamagedHeader::Damage::kRecordCount,
     "the data of variable d end at byte "},
    // The message names the cut file's size; see below.
    {"CDF-1 cut in the data", "classic", 4, DamagedHeader::Damage::kDataCut, "the data of variable s end at byte "},
    {"CDF-2 cut in the data", "64-bit-offset", 4, DamagedHeader::Damage::kDataCut,
     "the data of variable s end at byte "},
    {"CDF-5 cut in the data", "cdf5", 8, DamagedHeader::Damage::kDataCut, "the data of variable s end at byte "},
    {"CDF-1 cut in the header", "classic", 4, DamagedHeader::Damage::kCut,
     "damaged classic header: it ends at byte 60, before its last entry"},
    {"CDF-5 cut in the header", "cdf5", 8, DamagedHeader::Damage::kCut,
     "damaged classic header: 4 dimensions at byte 16 do not fit in the file's 40 bytes"},
};

// Big-endian, as the classic formats store numbers.
void PutNumber(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
  // Fills from the last byte to the first: 300 in 4 bytes becomes 00 00 01 2c. It overwrites bytes
  // that are there already and never lengthens the text, so the layout behind them does not move.
  for (int i = width - 1; i >= 0; --i, value >>= 8)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
}

TEST_F(NetcdfTest, DamagedClassicHeadersEndWithCode26BeforeTheLibraryReadsThem) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  // Two records of two record variables; s takes 6 bytes a record, padded
  // to 8, so the file ends with two bytes of padding.
  std::string cdl = "netcdf d { dimensions: t = UNLIMITED ; y = 20 ; x = 20 ; z = 3 ;\n"
                    "variables: double y(y) ; double d(t, y, x) ; d:missing_value = -9999. ; short s(t, z) ;\n"
                    "data: y = 20";
  for (int r = 19; r >= 1; --r) cdl += ", " + std::to_string(r);
  cdl += " ; d = 0";
  // 800 values are two records of 20 * 20. Because of the remainder both records are alike, and
  // the cell in row r and column c, counted from 0, holds 20 * r + c.
  for (int k = 1; k < 800; ++k) cdl += ", " + std::to_string(k % 400);
  cdl += " ; s = 1, 2, 3, 4, 5, 6 ; }";
  for (const auto& c : kDamagedHeaders) {
    SCOPED_TRACE(c.label);
    // Each case starts again from an intact file, so no damage carries over to the next.
    Ncgen(cdl, "damaged.nc", c.kind);
    std::string bytes = ReadFile("damaged.nc");
    const std::size_t width = static_cast<std::size_t>(c.countBytes);
    // Offset of the length of the first dimension's name; the damage to the dimensions below is
    // placed relative to it.
    const std::size_t firstName = 4 + width + 4 + width;  // magic, records, list tag, count
    switch (c.damage) {
      case DamagedHeader::Damage::kNone:
        break;
      case DamagedHeader::Damage::kVariableCount: {
        // The variable list: its tag, then a count of three.
        std::string list("\0\0\0\x0b", 4);
        // The count is big-endian, so the 3 for y, d and s is its last byte, behind 3 or 7 zero
        // bytes.
        list += std::string(width - 1, '\0') + '\x03';
        const std::size_t at = bytes.find(list);
        ASSERT_NE(at, std::string::npos);
        // The offset 4 skips the tag. The low byte stays 3 and only a high bit is added, as if a
        // single bit had flipped.
        PutNumber(bytes, at + 4, c.countBytes, 0x20000003);
        break;
      }
      case DamagedHeader::Damage::kNameLength:
        // The real name is the single letter t. 300 is beyond the 256 characters at which netCDF
        // names end, but still well within the file, so a check against the file size alone would
        // let it pass.
        PutNumber(bytes, firstName, c.countBytes, 300);
        break;
      case DamagedHeader::Damage::kRowCount:  // the length of y, the second dimension
        // The entry of t takes a name length, 4 bytes of padded name and a length; then come the
        // name length and the name of y. That is 3 widths and 8 bytes, so byte 36 in CDF-1 and
        // byte 56 in CDF-5. The true length 20 (0x14) stays in the low byte.
        PutNumber(bytes, firstName + 3 * width + 8, c.countBytes, 0x04000014);
        break;
      case DamagedHeader::Damage::kRecordCount:
        // The number of records follows the 4 bytes of magic. It was 2; with the new one the data
        // of d, the first record variable, would reach far beyond the end of the file.
        PutNumber(bytes, 4, c.countBytes, 0x10000000);
        break;
      case DamagedHeader::Damage::kCut:
        // With 4-byte counts each of the four dimensions takes 12 bytes from byte 16 on, so 60
        // bytes end just before the length of z. With 8-byte counts each takes 20 from byte 24 on;
        // 40 bytes leave 16 where 80 are needed, so the count itself can already be refused.
        bytes.resize(width == 4 ? 60 : 40);  // in the last dimension; before the dimensions
        break;
      case DamagedHeader::Damage::kPaddingCut:
        // Takes away the padding of the last record of s and none of its values.
        bytes.resize(bytes.size() - 2);
        break;
      case DamagedHeader::Damage::kDataCut:
        // Takes the two bytes of padding and the last short of s as well.
        bytes.resize(bytes.size() - 4);
        break;
    }
    WriteFile("damaged.nc", bytes);
    // A new reader for each case: one that had already opened damaged.nc would go on using its
    // open file instead of the one just written.
    NetcdfReader reader(log_);
    ReadResult r;
    r.name = "damaged.nc";
    const Outcome o = Capture([&] {
      ReadNetcdfGrid(reader, 1, r.values, r.name, r.nrows, r.ncols, r.xll, r.yll, r.cellsize, r.missing,
                     r.ntimes, 0);
    });
    std::string message = c.message == nullptr ? "" : c.message;
    // Four bytes were cut, two of them padding, so the data of s should end two bytes behind the
    // present end of the file.
    if (c.damage == DamagedHeader::Damage::kDataCut)
      message += std::to_string(bytes.size() + 2) + ", beyond the file's " + std::to_string(bytes.size()) + " bytes";
    if (c.message == nullptr) {
      EXPECT_EQ(o.code, 0) << o.console;
      // The name leads to no variable called damaged or damagednc, so the reader takes the first
      // other one by name, d, with 20 * 20 values.
      ASSERT_EQ(r.values.size(), 400u);
      // Element 1 is the second row of the first column, 20 * 1 + 0; element 20 is the first row
      // of the second column, 20 * 0 + 1.
      EXPECT_EQ(r.values[1], 20.0);  // columns first, the northern row first
      EXPECT_EQ(r.values[20], 1.0);
    } else {
      EXPECT_EQ(o.code, 26);
      EXPECT_NE(o.console.find("exception occured when reading from netCDF file damaged.nc. Internal message is: " +
                               message),
                std::string::npos)
          << o.console;
    }
  }
}

struct ReadFailure {
  const char* label;
  const char* cdl;  // nullptr: no file is made
  const char* name;
  int timeIndex;
  // Where the library's own wording is not fixed here, the text ends after the message head.
  const char* message;  // console text of the entry (the level prefix may be dropped)
};

// One file for several failures: flat and deep have the wrong number of dimensions, and bad has a
// text as scale factor. f is there so that the plain name "f.nc" finds a variable, and a time
// index that is too large is then the only thing wrong. There is a single slice, so index 1 is the
// first one outside. tair itself is sound and serves the tests of open files further down.
const char* const kThreeByTwo = R"(netcdf f { dimensions: x = 2 ; y = 3 ; z = 1 ; t = UNLIMITED ;
    variables: double y(y) ; double tair(t, x, y) ; double flat(y, x) ; double t(t) ;
      double deep(t, z, x, y) ; double bad(t, x, y) ; bad:scale_factor = "big" ;
      double f(t, x, y) ;
    data: y = 2, 1, 0 ; t = 0 ; tair = 1, 2, 3, 4, 5, 6 ; })";

// A guess that fails is reported with the last name derived from the file name, "fnc" for f.nc; x,
// y and t are not accepted as data variables. An unlimited y without data has size 0 and is
// treated as if there were no y dimension at all.
const ReadFailure kReadFailures[] = {
    {"explicit variable missing", kThreeByTwo, "f.nc<nope>0", 0,
     "cannot find variable \"nope\" in file \"f.nc\" for reading from netCDF."},
    {"guessed variable missing names the last guess",
     R"(netcdf f { dimensions: x = 1 ; y = 1 ; t = 1 ; variables: double x(x) ; double y(y) ; double t(t) ; })",
     "f.nc", 0, "cannot find variable \"fnc\" in file \"f.nc\" for reading from netCDF."},
    {"file missing", nullptr, "missing.nc", 0,
     "exception occured when reading from netCDF file missing.nc. Internal message is: "},
    {"not a netCDF file", nullptr, "text.nc", 0,
     "exception occured when reading from netCDF file text.nc. Internal message is: "},
    {"two-dimensional variable", kThreeByTwo, "f.nc<flat>0", 0,
     "exception occured when reading from netCDF file f.nc. Internal message is: variable flat "
     "has 2 dimensions"},
    {"four-dimensional variable", kThreeByTwo, "f.nc<deep>0", 0,
     "exception occured when reading from netCDF file f.nc. Internal message is: variable deep "
     "has 4 dimensions"},
    {"time index from the caller beyond the last slice", kThreeByTwo, "f.nc", 1,
     "exception occured when reading from netCDF file f.nc. Internal message is: NetCDF: Index "
     "exceeds dimension bound"},
    {"explicit time index beyond the last slice", kThreeByTwo, "f.nc<tair>1", 0,
     "exception occured when reading from netCDF file f.nc. Internal message is: NetCDF: Index "
     "exceeds dimension bound"},
    {"negative explicit time index", kThreeByTwo, "f.nc<tair>-1", 0,
     "exception occured when reading from netCDF file f.nc. Internal message is: negative time "
     "index"},
    {"text scale_factor", kThreeByTwo, "f.nc<bad>0", 0,
     "exception occured when reading from netCDF file f.nc. Internal message is: NetCDF: Attempt "
     "to convert between text & numbers"},
    {"dimensions named lat, lon and time",
     R"(netcdf g { dimensions: lat = 2 ; lon = 2 ; time = 1 ;
        variables: double v(time, lon, lat) ; data: v = 1, 2, 3, 4 ; })",
     "f.nc<v>0", 0,
     "exception occured when reading from netCDF file f.nc. Internal message is: no dimension "
     "whose name contains \"x\""},
    {"y dimension of size 0",
     R"(netcdf g { dimensions: x = 2 ; y = UNLIMITED ; t = 1 ; variables: double v(t, x, y) ; })",
     "f.nc<v>0", 0,
     "exception occured when reading from netCDF file f.nc. Internal message is: no dimension "
     "whose name contains \"y\""},
};

TEST_F(NetcdfTest, ReadFailuresEndWithTheirMessageAndCode26) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  // Begins with the letters of the classic magic, but a blank stands where the format's version
  // byte belongs. The check therefore cannot stop at the first three bytes.
  WriteFile("text.nc", "CDF but not really a netCDF file\n");
  for (const auto& c : kReadFailures) {
    SCOPED_TRACE(c.label);
    // Most cases write f.nc anew, and a reader shared between them would stay with the first one
    // it opened.
    NetcdfReader reader(log_);
    if (c.cdl) Ncgen(c.cdl, "f.nc");
    ReadResult r;
    r.name = c.name;
    const Outcome o = Capture([&] {
      ReadNetcdfGrid(reader, 1, r.values, r.name, r.nrows, r.ncols, r.xll, r.yll, r.cellsize,
                     r.missing, r.ntimes, c.timeIndex);
    });
    EXPECT_EQ(o.code, 26);
    EXPECT_NE(o.console.find(c.message), std::string::npos) << o.console;
  }
}

TEST_F(NetcdfTest, LogsFailuresAsFatalEntriesAndTheHintAsInfo) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  // The only variable is the coordinate t, so all three guesses fail. One read thus logs the hint
  // and then the fatal entry.
  Ncgen(R"(netcdf f { dimensions: x = 1 ; y = 1 ; t = 1 ; variables: double t(t) ; })", "f.nc");
  EXPECT_EQ(ReadFails("f.nc").code, 26);
  const auto grid = SampleGrid();
  EXPECT_EQ(Capture([&] {
              writer_.WriteGrid(true, grid.data(), nullptr, "no/dir.nc", "v", -9999, 1, 3, 4);
            }).code,
            26);
  // Read while log_ still exists, so the entries must have reached the file by now and not only
  // when the log is closed. The texts are expected with quotes and angle brackets escaped for XML;
  // the last one ends where the library's reason begins.
  const std::string diag = ReadFile("diag.xml");
  for (const char* line :
       {"<line level=\"3\" description= \"netcdf input file names should be provided as "
        "filename&lt;varname&gt;timestep (example: &quot;temperature.nc&lt;tair&gt;12&quot;).\"/>",
        "<line level=\"0\" description= \"cannot find variable &quot;fnc&quot; in file "
        "&quot;f.nc&quot; for reading from netCDF.\"/>",
        "<line level=\"0\" description= \"error creating no/dir.nc for writing in netCDF: "})
    EXPECT_NE(diag.find(line), std::string::npos) << line << "\n" << diag;
}

TEST_F(NetcdfTest, RefusesNamesLongerThan2400Characters) {
  // No such file exists; the message tells that the length was refused, and not that opening
  // failed.
  const Outcome o = ReadFails(std::string(2401, 'n') + ".nc");
  EXPECT_EQ(o.code, 26);
  EXPECT_NE(o.console.find("Internal message is: name longer than 2400 characters"), std::string::npos);
}

TEST_F(NetcdfTest, KeepsAFileOpenAfterItsFirstRead) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  Ncgen(kThreeByTwo, "open.nc");
  EXPECT_EQ(Read("open.nc<tair>0").values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // On POSIX systems an unlinked file stays readable through descriptors that are already open. A
  // reader that opened the file again would throw here.
  std::filesystem::remove("open.nc");
  // The open handle still reads the unlinked file.
  EXPECT_EQ(Read("open.nc<tair>0").ncols, 2);
}

TEST_F(NetcdfTest, AFileThatFailedToOpenIsTriedAgain) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  // The failed open must not take an entry among the reader's open files; otherwise the second
  // read with the same reader_ would not look at the disk again.
  EXPECT_EQ(ReadFails("later.nc<tair>0").code, 26);
  Ncgen(kThreeByTwo, "later.nc");
  EXPECT_EQ(Read("later.nc<tair>0").values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(NetcdfTest, RefusesThe1001stDistinctFileWithCode1100) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  // 1000 open files need about 1010 descriptors; the usual soft limit is 1024.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Leaves room above the 1010 descriptors needed; a hard limit cannot be raised without
  // privileges.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200)
    GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max << " too low";
  const rlimit saved = limit;
  // Raises the soft limit only, to 4096 or to the hard limit if that is lower.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  Ncgen(R"(netcdf s { dimensions: x = 1 ; y = 1 ; t = 1 ; variables: double v(t, x, y) ; data: v = 3 ; })",
        "seed.nc", "classic");
  // Names the variable, so that no guess has to be made from names such as "f12.nc".
  auto fileName = [](int k) { return "f" + std::to_string(k) + ".nc<v>0"; };
  // Makes 1001 files, f0 to f1000: one more than the reader may hold open.
  for (int k = 0; k <= 1000; ++k)
    std::filesystem::copy_file("seed.nc", "f" + std::to_string(k) + ".nc");

  // The second pass asks for the same files again. They must be found among the open ones and need
  // no further place, and the file refused before must be refused once more.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < 1000; ++k) {
      const Outcome o = ReadFails(fileName(k));
      ASSERT_EQ(o.code, 0) << "pass " << pass << " file " << k << ": " << o.console;
    }
    const Outcome o = ReadFails(fileName(1000));
    EXPECT_EQ(o.code, 1100);
    EXPECT_NE(o.console.find("more than 1000 different netCDF files can not be hold open at the "
                             "same time. If you read time series of input grids from netCDF, "
                             "please put all the single nc files into one large file or into "
                             "some groups of files"),
              std::string::npos)
        << o.console;
  }
  // The limit belongs to the whole process, so later tests would inherit it. Lowering it does not
  // close the files that reader_ still holds.
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
