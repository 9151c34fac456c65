// Stack files of the one-process programs: every format written and read
// back, the file layouts checked against their formulas and ncdump, and the
// failures of bad files and failing disks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/apphooks.h"
#include "model_object_probe.h"
#include "domain_object.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using testdecomp::CellValue;
using testdecomp::kNodata;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

// A stack of rows 1..nrows made by the object's allocator, freed at the end.
class OwnedStack {
 public:
  OwnedStack(modelobject& owner, int nrows, int ncols, int levelCount)
      : owner_(owner), nrows_(nrows), data_(owner.Alloc3DMatrix(1, nrows, 1, ncols, levelCount, nrows)) {
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        for (int k = 0; k <= levelCount; ++k) data_[r][c][k] = CellValue(r, c, k);
  }
  ~OwnedStack() { owner_.Free3DMatrix(data_, 1, nrows_); }
  OwnedStack(const OwnedStack&) = delete;
  OwnedStack& operator=(const OwnedStack&) = delete;
  double*** data() { return data_; }

 private:
  modelobject& owner_;
  int nrows_;
  double*** data_;
};

class StackFiles : public ::testing::Test {
 protected:
  DiagnosticsLog log_{"diag.xml", 4};

  // Reads the file and frees the stack, handing its values to check.
  template <typename Check>
  int ReadAndCheck(DomainObject& object, const std::string& name, Check check) {
    double*** read = nullptr;
    const int levels = object.ReadStack(name.c_str(), &read, 0);
    check(read, levels);
    object.Free3DMatrix(read, 1, 3);
    return levels;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Twelve header lines as the writer formats them, then the values.
std::string AsciiStack(double cellsize, double xll, const std::string& levels, const std::string& values) {
  char header[512];
  std::snprintf(header, sizeof header,
                "stack_ncols\t2.000000\nnrows\t2.000000\nxll\t%lf\nyll\t%lf\ncs\t%.9lf\nnodata\t-9999.000000\n"
                "cnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t%s\n",
                xll, DomainObject::kYll, cellsize, levels.c_str());
  return header + values;
}

}  // namespace

// The ASCII stack of a 2 x 2 domain with level count 1: twelve header lines,
// then the eight values cell by cell, levels innermost.
TEST_F(StackFiles, WritesAsciiStackCellByCellAndReadsItBack) {
  DomainObject object(log_, 2, 2);
  OwnedStack stack(object, 2, 2, 1);
  object.WriteStack("two.stk", stack.data(), 1, true, false, false);
  const std::vector<std::string> lines = Lines(ReadFile("two.stk"));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "stack_ncols\t2.000000");
  EXPECT_EQ(lines[2], "xll\t3500000.250000");
  EXPECT_EQ(lines[4], "cs\t100.000000");
  EXPECT_EQ(lines[6], "cnt\t0.000000");
  EXPECT_EQ(lines[11], "numlevels\t1.000000");
  const std::vector<std::string> values = {"101", "101.25", "102", "102.25", "201", "201.25", "202", "202.25"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 12, lines.end()), values);
  double*** read = nullptr;
  EXPECT_EQ(object.ReadStack("two.stk", &read, 0), 1);
  EXPECT_EQ(read[2][1][1], 201.25);
  EXPECT_EQ(object.Header(12), 1.0);
  object.Free3DMatrix(read, 1, 2);
}

// File sizes from the layout: twelve header values and four levels per cell.
TEST_F(StackFiles, BinaryStacksHaveTheHeaderPlusEveryLevelAndRoundTrip) {
  struct Case {
    bool doublePrecision;
    std::uintmax_t valueBytes;
  } cases[] = {{true, 8}, {false, 4}};
  DomainObject object(log_, 3, 5);
  OwnedStack stack(object, 3, 5, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doublePrecision);
    object.WriteStack("levels.bin", stack.data(), 3, false, c.doublePrecision, false);
    EXPECT_EQ(std::filesystem::file_size("levels.bin"), (12 + 4 * 3 * 5) * c.valueBytes);
    ReadAndCheck(object, "levels.bin", [&](double*** read, int levels) {
      ASSERT_EQ(levels, 3);
      for (int r = 1; r <= 3; ++r)
        for (int col = 1; col <= 5; ++col)
          for (int k = 0; k <= 3; ++k) ASSERT_EQ(read[r][col][k], CellValue(r, col, k));
    });
  }
}

// A one-cell single-precision stack is shorter than twelve doubles; it is
// still a stack.
TEST_F(StackFiles, ReadsSingleStackShorterThanTwelveDoubles) {
  DomainObject object(log_, 1, 1);
  OwnedStack stack(object, 1, 1, 0);
  object.WriteStack("tiny.bin", stack.data(), 0, false, false, false);
  ASSERT_EQ(std::filesystem::file_size("tiny.bin"), 52u);
  double*** read = nullptr;
  EXPECT_EQ(object.ReadStack("tiny.bin", &read, 0), 0);
  EXPECT_EQ(read[1][1][0], 101.0);
  object.Free3DMatrix(read, 1, 1);
}

// Five records made by ncgen are read as level count 4, record k as level k.
TEST_F(StackFiles, ReadsNetcdfRecordsAsLevels) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  std::string data;
  for (int t = 0; t < 5; ++t) {
    for (int i = 0; i < 4; ++i) data += (data.empty() ? "" : ", ") + std::to_string(t * 10 + i);
  }
  WriteFile("five.cdl", "netcdf five {\ndimensions:\n x = 2 ;\n y = 2 ;\n t = UNLIMITED ;\nvariables:\n"
                        " double x(x) ;\n double y(y) ;\n double five(t, x, y) ;\n  five:missing_value = 3. ;\n"
                        "data:\n x = 3500000.25, 3500100.25 ;\n y = 5200100.75, 5200000.75 ;\n five = " +
                            data + " ;\n}\n");
  ASSERT_EQ(RunCommand("ncgen -k nc4 -o five.nc five.cdl"), 0);
  DomainObject object(log_, 2, 2);
  double*** read = nullptr;
  ASSERT_EQ(object.ReadStack("five.nc", &read, 0), 4);
  // Values run column by column: element (c-1)*nrows + (r-1).
  EXPECT_EQ(read[1][1][2], 20.0);
  EXPECT_EQ(read[2][1][2], 21.0);
  EXPECT_EQ(read[1][2][2], 22.0);
  EXPECT_EQ(read[2][2][4], 43.0);
  EXPECT_EQ(read[2][2][0], kNodata);  // the missing value 3
  object.Free3DMatrix(read, 1, 2);
}

// The writer's netCDF stack, one record per level, seen by ncdump and read
// back; a null row is nodata.
TEST_F(StackFiles, WritesNetcdfStackWithOneRecordPerLevel) {
  DomainObject object(log_, 2, 3);
  OwnedStack stack(object, 2, 3, 2);
  double** row2 = stack.data()[2];
  stack.data()[2] = nullptr;
  object.WriteStack("snowpack", stack.data(), 2, false, true, true);
  stack.data()[2] = row2;
  if (!testsupport::CheckWith({"ncdump"}, "netcdf-bin")) return;
  ASSERT_EQ(RunCommand("ncdump -h snowpack.nc > head.txt"), 0);
  EXPECT_NE(ReadFile("head.txt").find("UNLIMITED ; // (3 currently)"), std::string::npos) << ReadFile("head.txt");
  double*** read = nullptr;
  ASSERT_EQ(object.ReadStack("snowpack.nc", &read, 0), 2);
  EXPECT_EQ(read[1][3][2], CellValue(1, 3, 2));
  EXPECT_EQ(read[2][1][1], kNodata);
  object.Free3DMatrix(read, 1, 2);
}

// A netCDF stack carries the pool's "latitude" and "longitude" grids beside
// its levels, as a netCDF grid does.
TEST_F(StackFiles, NetcdfStackCarriesTheGeographicGrids) {
  DomainObject object(log_, 2, 3);
  double** latitude = object.matrix(1, 2, 1, 3, 2);
  double** longitude = object.matrix(1, 2, 1, 3, 2);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      latitude[r][c] = 47.5;
      longitude[r][c] = 11.25;
    }
  object.RegisterGrid(3, "lat.asc", latitude, nullptr, 0, "latitude", 0, 1, 2);
  object.RegisterGrid(4, "lon.asc", longitude, nullptr, 0, "longitude", 0, 1, 2);
  object.SetGeographicGridSlots(3, 4);
  OwnedStack stack(object, 2, 3, 1);
  object.WriteStack("soilwater", stack.data(), 1, false, true, true);
  if (!testsupport::CheckWith({"ncdump"}, "netcdf-bin")) return;
  ASSERT_EQ(RunCommand("ncdump -v lat,lon soilwater.nc > dump.txt"), 0);
  const std::string dump = ReadFile("dump.txt");
  EXPECT_NE(dump.find("lat:units = \"degrees north\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("lon:units = \"degrees east\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("47.5, 47.5"), std::string::npos) << dump;
  EXPECT_NE(dump.find("11.25, 11.25"), std::string::npos) << dump;
  object.ReleaseGrid(3);
  object.ReleaseGrid(4);
  object.FreeMatrix(latitude, 1, 2, 1, 3);
  object.FreeMatrix(longitude, 1, 2, 1, 3);
}

// A null row is a row of nodata in the ASCII and both binary formats.
TEST_F(StackFiles, NullRowIsWrittenAsNodataInEveryFormat) {
  struct Case {
    bool ascii, doublePrecision;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  DomainObject object(log_, 3, 2);
  OwnedStack stack(object, 3, 2, 1);
  double** row2 = stack.data()[2];
  stack.data()[2] = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ascii << c.doublePrecision);
    object.WriteStack("holes.stk", stack.data(), 1, c.ascii, c.doublePrecision, false);
    ReadAndCheck(object, "holes.stk", [&](double*** read, int) {
      for (int col = 1; col <= 2; ++col)
        for (int k = 0; k <= 1; ++k) {
          EXPECT_EQ(read[2][col][k], kNodata);
          EXPECT_EQ(read[3][col][k], CellValue(3, col, k));
        }
    });
  }
  stack.data()[2] = row2;
}

// Whatever a stack holds outside the zone grid (pool slot 1), every format
// has nodata there at every level, as the gathered stack of a divided run.
TEST_F(StackFiles, CellsOutsideTheZoneGridAreNodataInEveryFormat) {
  struct Case {
    const char* name;
    bool ascii, doublePrecision, netcdf;
    const char* readName;
  } cases[] = {{"basin.stk", true, false, false, "basin.stk"},
               {"basin_single.bin", false, false, false, "basin_single.bin"},
               {"basin_double.bin", false, true, false, "basin_double.bin"},
               {"basin", false, true, true, "basin.nc"}};
  DomainObject object(log_, 3, 2);
  testdecomp::TestGrid zone(3, 2, 1, 3, 1.0);
  zone[1][2] = zone[3][1] = kNodata;
  object.RegisterGrid(1, "zone.asc", zone.data(), nullptr, 0, "zone", 0, 1, 3);
  OwnedStack stack(object, 3, 2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    object.WriteStack(c.name, stack.data(), 1, c.ascii, c.doublePrecision, c.netcdf);
    ReadAndCheck(object, c.readName, [&](double*** read, int) {
      for (int r = 1; r <= 3; ++r)
        for (int col = 1; col <= 2; ++col)
          for (int k = 0; k <= 1; ++k)
            EXPECT_EQ(read[r][col][k], zone[r][col] == kNodata ? kNodata : CellValue(r, col, k)) << r << col << k;
    });
  }
}

// Header measures: the cell size must match exactly, the corner only in its
// whole part.
TEST_F(StackFiles, ChecksStackMeasuresAgainstTheDomain) {
  const std::string values = "1\n2\n3\n4\n";
  struct Case {
    const char* what;
    double cellsize, xll;
    int code;
  } cases[] = {
      {"identical", 100.0, DomainObject::kXll, 0},
      {"xll differs below 1", 100.0, 3500000.9, 0},
      {"cellsize differs in the ninth decimal", 100.000000001, DomainObject::kXll, 24},
      {"xll differs by 1", 100.0, 3500001.25, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("measures.stk", AsciiStack(c.cellsize, c.xll, "0", values));
    DomainObject object(log_, 2, 2);
    double*** read = nullptr;
    auto [console, code] = ConsoleAndCode([&] { object.ReadStack("measures.stk", &read, 0); });
    EXPECT_EQ(code, c.code) << console;
    if (code == 0) {
      EXPECT_EQ(read[2][2][0], 4.0);
      object.Free3DMatrix(read, 1, 2);
    } else {
      EXPECT_NE(console.find("measures.stk has not the specified grid measures (in stacktest)"),
                std::string::npos)
          << console;
    }
  }
}

// An own ASCII stack round-trips (values of six digits); read by a domain of
// another cell size it fails the measures check.
TEST_F(StackFiles, OwnAsciiStackFailsInDomainOfOtherCellsize) {
  DomainObject writer(log_, 2, 2);
  OwnedStack stack(writer, 2, 2, 0);
  writer.WriteStack("own.stk", stack.data(), 0, true, false, false);
  DomainObject other(log_, 2, 2);
  other.cellsize_ = 50.0;
  double*** read = nullptr;
  EXPECT_EQ(ThrownCode([&] { other.ReadStack("own.stk", &read, 0); }), 24);
}

// Bad files end with the reader's codes, never with a crash or a huge
// allocation.
TEST_F(StackFiles, RefusesBadStackFilesWithTheirCodes) {
  std::string shortDouble(12 * 8 + 3 * 8, '\0');
  const double header[12] = {2, 2, DomainObject::kXll, DomainObject::kYll, 100, -9999, 0, 0, 0, 0, 0, 1};
  std::memcpy(shortDouble.data(), header, sizeof header);
  std::string hugeLevels = shortDouble;
  const double huge = 4.0e9;
  std::memcpy(hugeLevels.data() + 11 * 8, &huge, 8);
  std::string manyLevels = shortDouble;
  const double many = 1.0e6;
  std::memcpy(manyLevels.data() + 11 * 8, &many, 8);
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    int code;
    const char* message;
  } cases[] = {
      {"missing file", "", 21, "error opening bad.stk"},
      {"shorter than any header", std::string("\x01\x02\x03\x04\x05\x06", 6), 22, "error reading from bad.stk"},
      {"unknown format", std::string(200, 'x'), 22,
       "Error: could not recognize file format (ascii, single float or double float) for stack bad.stk"},
      {"truncated ascii header", "stack_ncols\t2\nnrows\t2\nxll\t", 22, "error reading from bad.stk"},
      {"ascii header word without number", AsciiStack(100, DomainObject::kXll, "x", "1\n"), 22,
       "error reading from bad.stk"},
      {"negative level count", AsciiStack(100, DomainObject::kXll, "-1", "1\n"), 22, "invalid level count"},
      {"ascii levels beyond the file", AsciiStack(100, DomainObject::kXll, "2000000000", "1\n"), 22,
       "is too short for the"},
      {"unreadable ascii value", AsciiStack(100, DomainObject::kXll, "0", "1\n2\nabc\n4\n"), 22,
       "error reading ascii stack bad.stkat row 2, column 1, level 0"},
      {"double values missing", shortDouble, 22, "is too short for the"},
      {"level count beyond int", hugeLevels, 22, "invalid level count"},
      {"a million levels in a short file", manyLevels, 22, "is too short for the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("bad.stk");
    if (!c.content.empty()) WriteFile("bad.stk", c.content);
    DomainObject object(log_, 2, 2);
    double*** read = nullptr;
    auto [console, code] = ConsoleAndCode([&] { object.ReadStack("bad.stk", &read, 0); });
    EXPECT_EQ(code, c.code);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

// A full disk: small files fail when closed (27), large ones while writing
// (18); a directory that does not exist cannot take the file (26).
TEST_F(StackFiles, ReportsFailingWritesWithTheirCodes) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  DomainObject small(log_, 2, 2);
  OwnedStack smallStack(small, 2, 2, 0);
  DomainObject large(log_, 40, 50);
  OwnedStack largeStack(large, 40, 50, 3);
  struct Case {
    const char* what;
    DomainObject& object;
    double*** stack;
    int levels;
    const char* name;
    bool ascii;
    int code;
  } cases[] = {
      {"small ascii", small, smallStack.data(), 0, "/dev/full", true, 27},
      {"large ascii", large, largeStack.data(), 3, "/dev/full", true, 18},
      {"large binary", large, largeStack.data(), 3, "/dev/full", false, 18},
      {"missing directory ascii", small, smallStack.data(), 0, "nowhere/x.stk", true, 26},
      {"missing directory binary", small, smallStack.data(), 0, "nowhere/x.stk", false, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [console, code] =
        ConsoleAndCode([&] { c.object.WriteStack(c.name, c.stack, c.levels, c.ascii, false, false); });
    EXPECT_EQ(code, c.code) << console;
  }
}

// A disk that fills while a stack is written leaves the stack written before
// whole under its name, in both formats.
TEST_F(StackFiles, FailedWriteKeepsTheEarlierStackWhole) {
  DomainObject object(log_, 40, 50);
  OwnedStack first(object, 40, 50, 3);
  OwnedStack second(object, 40, 50, 3);
  second.data()[1][1][0] = 42.0;
  for (const bool ascii : {true, false}) {
    SCOPED_TRACE(ascii ? "ascii" : "binary");
    object.WriteStack("layers.stk", first.data(), 3, ascii, false, false);
    const std::string earlier = ReadFile("layers.stk");
    int code = 0;
    std::string console;
    {
      testsupport::FileSizeLimit limit(1000);
      std::tie(console, code) =
          ConsoleAndCode([&] { object.WriteStack("layers.stk", second.data(), 3, ascii, false, false); });
    }
    EXPECT_TRUE(code == 18 || code == 27) << code << console;
    EXPECT_TRUE(ReadFile("layers.stk") == earlier);
    EXPECT_FALSE(testsupport::FileExists("layers.stk.tmp"));
  }
}

namespace {
void OnStackTestCtrlC(int) {}
}  // namespace

// Reading leaves the default SIGINT action; writing the application's handler.
TEST_F(StackFiles, ReaderLeavesDefaultSigintAndWriterTheHandler) {
  struct sigaction saved {};
  sigaction(SIGINT, nullptr, &saved);
  RegisterCtrlCHandler(OnStackTestCtrlC);
  DomainObject object(log_, 2, 2);
  OwnedStack stack(object, 2, 2, 0);
  object.WriteStack("sig.bin", stack.data(), 0, false, true, false);
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &OnStackTestCtrlC);
  double*** read = nullptr;
  object.ReadStack("sig.bin", &read, 0);
  object.Free3DMatrix(read, 1, 2);
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  RegisterCtrlCHandler(nullptr);
  sigaction(SIGINT, &saved, nullptr);
}
