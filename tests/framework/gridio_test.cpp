/*
 * Checks how grids are written and read back as ASCII text, as raw float or double binary, through
 * netCDF and from GIF, on a small domain that each test sets up for itself. The fixture owns the
 * model object, the grid pool and the matrices; SetUpDomain has to run before Grid or Read,
 * because matrices are sized from the object's row and column counts. Tests then either compare
 * the file's bytes or text, read the file back cell by cell, or run a failing call through
 * ConsoleAndCode and check its exit code and console text. Files have fixed relative names, so
 * later steps of a test find what earlier ones wrote. Some tests let GDAL, netCDF tools or od read
 * or produce the files, as a check that does not rest on our own reader and writer agreeing with
 * each other.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/gridpool.h"
#include "model_object_probe.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// The nodata mark of the domain. It is exactly representable in float and in double, so files of
// both precisions can be compared with it by plain equality.
constexpr double kNodata = -9999.0;

// The using declarations lift these members into the public part, so that tests can set the domain
// and the directories directly and look at the geometry a read leaves behind.
class GridObject : public modelobject {
 public:
  using modelobject::modelobject;
  using modelobject::cellsize_;
  using modelobject::foreignCellSize_;
  using modelobject::foreignOriginX_;
  using modelobject::foreignOriginY_;
  using modelobject::inputDirectory_;
  using modelobject::ncols_;
  using modelobject::nodata_;
  using modelobject::nrows_;
  using modelobject::outputDirectory_;
  using modelobject::relCellArea_;
  using modelobject::rowColumnRange_;
  using modelobject::xllcorner_;
  using modelobject::yllcorner_;
  using modelobject::RememberInputGrid;
};

// A component over a domain of ncols x nrows cells with a pool whose slot 1
// holds the zone grid (all cells inside unless a test marks some outside).
class GridIoTest : public ::testing::Test {
 protected:
  // Call it once, before Grid and Read. The sizes must be in the object before the zone grid is
  // allocated from them, and the pool must be attached before slot 1 is registered in it.
  void SetUpDomain(int ncols, int nrows, double xll, double yll, double cellsize) {
    object.ncols_ = ncols;
    object.nrows_ = nrows;
    object.xllcorner_ = xll;
    object.yllcorner_ = yll;
    object.cellsize_ = cellsize;
    object.nodata_ = kNodata;
    object.SetModuleName("test_model");
    pool.Allocate();
    object.SetGridPool(pool.Handle());
    zone = Grid(1.0);
    // The fixture keeps the same pointer in zone. Tests that need cells outside the domain write
    // kNodata into it after this call and expect the object to see the change.
    object.RegisterGrid(1, "zones.asc", zone, nullptr, 0, "zonegrid", 0, 1, nrows);
  }
  // Slot 1 is released before its matrix is freed with the others. FreeMatrix gets the bounds from
  // the object, so a test must not change nrows_ or ncols_ once a grid is allocated.
  ~GridIoTest() override {
    object.ReleaseGrid(1);
    for (auto* g : grids) object.FreeMatrix(g, 1, object.nrows_, 1, object.ncols_);
  }
  // A grid over the domain, freed by the fixture.
  double** Grid(double fill) {
    // Indices start at 1 in both directions: valid cells are g[1][1] to g[nrows_][ncols_], with
    // row 1 at the top of the file.
    double** g = object.matrix(1, object.nrows_, 1, object.ncols_, object.nrows_);
    for (int r = 1; r <= object.nrows_; ++r)
      for (int c = 1; c <= object.ncols_; ++c) g[r][c] = fill;
    grids.push_back(g);
    return g;
  }
  // Reads into a matrix that ReadGrid allocates, and hands it to the fixture, so callers must not
  // free it. With fillMode 0 holes stay nodata, 1 takes a value from the surroundings, and 2 puts
  // in fillValue. Reads that are expected to fail call ReadGrid directly instead, so that the test
  // can look at the pointer itself.
  double** Read(const std::string& name, int fillMode = 0, double fillValue = 0.0, bool report = false) {
    double** g = nullptr;
    object.ReadGrid(name.c_str(), &g, fillMode, true, false, fillValue, report, false, false, false);
    grids.push_back(g);
    return g;
  }

  // Declared ahead of object, whose constructor takes it: members are built in the order of
  // declaration and destroyed in reverse, so the log outlives the object.
  DiagnosticsLog log{"", 4};
  GridObject object{log, ModelObjectSettings{}};
  GridPool pool;
  double** zone = nullptr;
  std::vector<double**> grids;
};

// The file's raw content as unsigned bytes, the form ValueAt picks numbers from.
std::vector<unsigned char> Bytes(const std::string& path) {
  const std::string text = testsupport::ReadFile(path);
  return {text.begin(), text.end()};
}

// The index counts values of T, not bytes: in a float file index 12 is byte 48, the first cell
// after the twelve header values. There is no range check, so the file must be known to be long
// enough. Copying with memcpy avoids reading a T through a pointer that may be misaligned for it.
template <typename T>
T ValueAt(const std::vector<unsigned char>& bytes, std::size_t index) {
  T v;
  std::memcpy(&v, bytes.data() + index * sizeof(T), sizeof(T));
  return v;
}

// A binary grid file of our layout with the given header values 1..6.
template <typename T>
void WriteBinaryFile(const std::string& path, const std::vector<double>& header, const std::vector<double>& cells) {
  std::ofstream out(path, std::ios::binary);
  // Twelve values are written whatever the length of header; those not given become 0. The cells
  // therefore start at the same place, even when a test gives just the first six.
  for (int k = 0; k < 12; ++k) {
    const T v = static_cast<T>(k < static_cast<int>(header.size()) ? header[k] : 0.0);
    out.write(reinterpret_cast<const char*>(&v), sizeof(T));
  }
  for (double d : cells) {
    const T v = static_cast<T>(d);
    out.write(reinterpret_cast<const char*>(&v), sizeof(T));
  }
}

// Header numbers are expected with six decimals and cells in the short form, so 1e-7 appears as
// 1e-07. A row whose pointer is null has to come out as a full row of nodata.
TEST_F(GridIoTest, WritesAsciiHeaderAndTabSeparatedRows) {
  SetUpDomain(3, 2, 1000.0, 2000.0, 100.0);
  double** g = Grid(0.0);
  g[1][1] = 1.5, g[1][2] = 2, g[1][3] = 1e-7;
  // The row pointer is set aside and put back after the write, so that the fixture frees the
  // matrix as it was allocated.
  double* second = g[2];
  g[2] = nullptr;
  object.WriteGrid("out.asc", g, true, false, false);
  g[2] = second;
  EXPECT_EQ(testsupport::ReadFile("out.asc"),
            "ncols\t3\nnrows\t2\nxllcorner\t1000.000000\nyllcorner\t2000.000000\ncellsize\t100.000000\n"
            "nodata_value\t-9999.000000\n1.5\t2\t1e-07\n-9999\t-9999\t-9999\n");
}

// A grid taller than the rows formatted at once, with an absent row and
// values of every magnitude, comes out as stdio's "%g" prints it, on one
// thread and on four.
TEST_F(GridIoTest, LargeAsciiGridIsWhatPrintfWrites) {
  const int ncols = 1500, nrows = 100;
  SetUpDomain(ncols, nrows, 0.0, 0.0, 10.0);
  double** g = Grid(0.0);
  std::string expected =
      "ncols\t1500\nnrows\t100\nxllcorner\t0.000000\nyllcorner\t0.000000\ncellsize\t10.000000\n"
      "nodata_value\t-9999.000000\n";
  char value[64];
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      // The exponent (r * 7 + c) % 19 - 9 runs from -9 to 9, which makes "%g" use both its plain
      // and its exponent form. For r = c = 1 it is 8 - 9 = -1, giving sin(0.37) * 0.1, about
      // 0.0362. Cells where r + c is a multiple of 13 are nodata.
      g[r][c] = (r + c) % 13 == 0 ? kNodata : std::sin(0.37 * r * c) * std::pow(10.0, (r * 7 + c) % 19 - 9);
      if (c > 1) expected += '\t';
      // Row 57 is expected as nodata already here, although its pointer is taken away only after
      // this loop has filled it.
      std::snprintf(value, sizeof value, "%g", r == 57 ? kNodata : g[r][c]);
      expected += value;
    }
    expected += '\n';
  }
  double* absent = g[57];
  g[57] = nullptr;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    object.WriteGrid("large.asc", g, true, false, false);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of 150000 values.
    EXPECT_TRUE(testsupport::ReadFile("large.asc") == expected);
  }
  // The thread count outlives this test, so it is set back to one for the tests that follow.
  omp_set_num_threads(1);
  g[57] = absent;
}

// A disk that fills while a grid is written: the run ends with the write or
// close code, and the grid of the step before stays whole under its name.
TEST_F(GridIoTest, FailedWriteKeepsTheEarlierGridWhole) {
  SetUpDomain(50, 40, 0.0, 0.0, 100.0);
  struct Format {
    const char* name;
    bool ascii;
    bool doublePrecision;
  } formats[] = {{"grid.asc", true, false}, {"single.bin", false, false}, {"double.bin", false, true}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    object.WriteGrid(f.name, Grid(1.5), f.ascii, f.doublePrecision, false);
    const std::string earlier = testsupport::ReadFile(f.name);
    // Declared outside the block because the limit must end before the checks, while the results
    // are still needed after it; hence std::tie instead of a structured binding.
    int code = 0;
    std::string console;
    {
      // Well below the smallest of the three files: the single precision grid takes 48 + 50 * 40 *
      // 4 = 8048 bytes. The limit covers this one write and is gone at the end of the block,
      // before files are read and written again.
      testsupport::FileSizeLimit limit(1000);
      std::tie(console, code) =
          ConsoleAndCode([&] { object.WriteGrid(f.name, Grid(2.5), f.ascii, f.doublePrecision, false); });
    }
    EXPECT_TRUE(code == 18 || code == 27) << code << console;
    EXPECT_NE(console.find(f.name), std::string::npos) << console;
    EXPECT_TRUE(testsupport::ReadFile(f.name) == earlier);
    // No partly written file with ".tmp" added to the name may be left next to the grid.
    EXPECT_FALSE(testsupport::FileExists(std::string(f.name) + ".tmp"));
    // The same write without the limit must go through and change the file. This shows that the
    // limit caused the failure and that the failed attempt does not hinder the next one.
    object.WriteGrid(f.name, Grid(2.5), f.ascii, f.doublePrecision, false);
    EXPECT_FALSE(testsupport::ReadFile(f.name) == earlier);
  }
}

// A disk that fills in the middle of a grid of many blocks, formatted on four
// threads while an earlier block is written: one write error, no later block
// written after it, the earlier grid whole.
TEST_F(GridIoTest, WriteFailingInALaterBlockReportsOnce) {
  SetUpDomain(1500, 100, 0.0, 0.0, 10.0);
  object.WriteGrid("many.asc", Grid(1.25), true, false, false);
  const std::string earlier = testsupport::ReadFile("many.asc");
  omp_set_num_threads(4);
  int code = 0;
  std::string console;
  {
    // Past the first block's 21 rows of "2.5\t..." (some 100 kB).
    testsupport::FileSizeLimit limit(150000);
    // A row of "2.5\t" takes 1500 * 4 = 6000 bytes, so 150000 bytes are used up near row 25. That
    // lies in the second block of 21 rows, while the whole grid would need some 600 kB.
    std::tie(console, code) = ConsoleAndCode([&] { object.WriteGrid("many.asc", Grid(2.5), true, false, false); });
  }
  omp_set_num_threads(1);
  // With several blocks still to come, the failure has to show during the writing, so only the
  // write code is accepted here and not the close code as well.
  EXPECT_EQ(code, 18) << console;
  const std::size_t first = console.find("write error");
  ASSERT_NE(first, std::string::npos) << console;
  // Looks for a second message behind the first one; several threads or blocks reporting the same
  // failure would show up here.
  EXPECT_EQ(console.find("write error", first + 1), std::string::npos) << console;
  EXPECT_TRUE(testsupport::ReadFile("many.asc") == earlier);
}

// A grid written through a symbolic link lands in the file it points to, and
// a device takes the bytes itself.
TEST_F(GridIoTest, WritesThroughLinksAndIntoDevices) {
  SetUpDomain(2, 2, 0.0, 0.0, 100.0);
  std::filesystem::create_directory("elsewhere");
  // The target is relative to the directory of the link, and the file does not exist yet, so the
  // write must create it through a dangling link.
  std::filesystem::create_symlink("elsewhere/real.asc", "link.asc");
  object.WriteGrid("link.asc", Grid(3.0), true, false, false);
  // Putting a finished file in place under the name "link.asc" would replace the link with an
  // ordinary file and leave the target unwritten.
  EXPECT_TRUE(std::filesystem::is_symlink("link.asc"));
  EXPECT_NE(testsupport::ReadFile("elsewhere/real.asc").find("3\t3\n"), std::string::npos);
  object.WriteGrid("/dev/null", Grid(3.0), true, false, false);
  // The device must still be one afterwards, for the same reason: it must not be replaced by an
  // ordinary file of that name.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(GridIoTest, WritesBinaryHeaderAndRowsInBothPrecisions) {
  SetUpDomain(2, 2, 0.0, 0.0, 100.0);
  double** g = Grid(0.0);
  g[1][1] = 1, g[1][2] = 2, g[2][1] = 3, g[2][2] = kNodata;
  object.WriteGrid("single.bin", g, false, false, false);
  object.WriteGrid("double.bin", g, false, true, false);
  const auto single = Bytes("single.bin");
  const auto twice = Bytes("double.bin");
  // Twelve header values and four cells: 12 * 4 + 4 * 4 = 64 bytes in single precision and 12 * 8
  // + 4 * 8 = 128 in double. Asserted, because ValueAt does not check its range.
  ASSERT_EQ(single.size(), 48u + 4u * 4u);
  ASSERT_EQ(twice.size(), 96u + 8u * 4u);
  // The order in the header is columns, rows, lower left x and y, cell size, nodata mark. The
  // statistics in values 7 to 12 have tests of their own.
  const double expected[6] = {2, 2, 0, 0, 100, -9999};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(ValueAt<float>(single, k), expected[k]) << "header value " << k + 1;
    EXPECT_EQ(ValueAt<double>(twice, k), expected[k]) << "header value " << k + 1;
  }
  const double cells[4] = {1, 2, 3, -9999};
  for (int k = 0; k < 4; ++k) {
    // Cells follow row by row from row 1: cell (r, c) has the index 12 + (r - 1) * ncols + (c -
    // 1), so g[2][1] = 3 is at index 14.
    EXPECT_EQ(ValueAt<float>(single, 12 + k), cells[k]);
    EXPECT_EQ(ValueAt<double>(twice, 12 + k), cells[k]);
  }
}

TEST_F(GridIoTest, WritesSinglePrecisionStatisticsHeader) {
  SetUpDomain(2, 2, 0.0, 0.0, 100.0);
  double** g = Grid(0.0);
  g[1][1] = 1, g[1][2] = 2, g[2][1] = 3, g[2][2] = kNodata;
  object.WriteGrid("single.bin", g, false, false, false);
  const auto bytes = Bytes("single.bin");
  ASSERT_EQ(bytes.size(), 48u + 4u * 4u);
  // Hand-computed: values 1, 2, 3 give count 3, min 1, max 3, sum 6, mean 2
  // and the sample standard deviation 1.
  const float expected[12] = {2, 2, 0, 0, 100, -9999, 3, 1, 3, 6, 2, 1};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(ValueAt<float>(bytes, k), expected[k]) << "header value " << k + 1;
  // Index 15 is the last cell, (2, 2). The nodata cell is written like the others, though the
  // statistics leave it out.
  EXPECT_EQ(ValueAt<float>(bytes, 15), -9999.0f);
  if (testsupport::CheckWith({"od"}, "coreutils")) {
    // Skipping 24 bytes passes the first six floats, and the next 24 bytes are the six statistics.
    // This reads the header without our own code; where od is missing, the checks above still
    // hold.
    ASSERT_EQ(testsupport::RunCommand("od -A n -t f4 -j 24 -N 24 single.bin > od.txt"), 0);
    std::istringstream od(testsupport::ReadFile("od.txt"));
    std::vector<double> seen{std::istream_iterator<double>(od), std::istream_iterator<double>()};
    EXPECT_EQ(seen, (std::vector<double>{3, 1, 3, 6, 2, 1}));
  }
}

// With a weight of 0.5 per cell the count is 3 * 0.5 = 1.5 and the sum 0.5 * (1 + 2 + 3) = 3, so
// the mean stays 3 / 1.5 = 2. Minimum and maximum are not weighted, and the standard deviation is
// expected as nodata.
TEST_F(GridIoTest, WritesDoublePrecisionWithHalfWeightStatistics) {
  SetUpDomain(2, 2, 0.0, 0.0, 100.0);
  double** g = Grid(0.0);
  g[1][1] = 1, g[1][2] = 2, g[2][1] = 3, g[2][2] = kNodata;
  double** weights = Grid(0.5);
  // Three entries for two rows, because the ranges are indexed by row number from 1 and entry 0 is
  // only a filler.
  std::vector<ColumnRange> ranges(3, ColumnRange{1, 2});
  object.relCellArea_ = weights;
  object.rowColumnRange_ = ranges.data();
  object.WriteGrid("double.bin", g, false, true, false);
  // Both pointers are borrowed: ranges ends with this test and weights belongs to the fixture, so
  // the object must not keep them.
  object.relCellArea_ = nullptr;
  object.rowColumnRange_ = nullptr;
  const auto bytes = Bytes("double.bin");
  ASSERT_EQ(bytes.size(), 96u + 8u * 4u);
  const double expected[12] = {2, 2, 0, 0, 100, -9999, 1.5, 1, 3, 3, 2, -9999};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(ValueAt<double>(bytes, k), expected[k]) << "header value " << k + 1;
  // GridHeaderValue counts from 1, the array from 0. After a write the object must report the same
  // statistics as those in the file.
  for (int k = 7; k <= 12; ++k) EXPECT_EQ(object.GridHeaderValue(k), expected[k - 1]);
}

// With no cell to count, the mean and the standard deviation have no value. They must be written
// as the nodata mark and not as the result of a division by zero.
TEST_F(GridIoTest, BinaryWithoutValidCellsHasZeroCountAndNodataMean) {
  SetUpDomain(2, 1, 0.0, 0.0, 100.0);
  object.WriteGrid("empty.bin", Grid(kNodata), false, false, false);
  const auto bytes = Bytes("empty.bin");
  EXPECT_EQ(ValueAt<float>(bytes, 6), 0.0f);
  EXPECT_EQ(ValueAt<float>(bytes, 10), -9999.0f);
  EXPECT_EQ(ValueAt<float>(bytes, 11), -9999.0f);
}

// Each format written by us and read back over the same domain.
struct RoundTrip {
  const char* name;
  // The flags in the order WriteGrid takes them. If netcdf is set, it decides the format whatever
  // ascii says.
  bool ascii, doublePrecision, netcdf;
  // Differs from name for netCDF, where the writer adds ".nc" itself.
  const char* readName;
  double tolerance;
};

TEST_F(GridIoTest, RoundTripsEveryFormat) {
  const RoundTrip cases[] = {
      {"rt_ascii.asc", true, false, false, "rt_ascii.asc", 0.0},
      {"rt_single.bin", false, false, false, "rt_single.bin", 0.0},
      {"rt_double.bin", false, true, false, "rt_double.bin", 0.0},
      {"rt_netcdf", false, true, true, "rt_netcdf.nc", 0.0},
  };
  // These corners are whole numbers below 2^24 = 16777216, so a float header holds them exactly
  // and the file read back still matches the domain.
  SetUpDomain(4, 3, 3500000.0, 5200000.0, 100.0);
  // The cells become multiples of 0.25 with at most four digits, such as 3 * 10.25 + 4 * 0.5 =
  // 32.75. Text with six digits and float both keep them exactly, which is why the comparison can
  // ask for equality.
  double** g = Grid(0.0);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) g[r][c] = r * 10.25 + c * 0.5;
  g[2][3] = kNodata;
  for (const RoundTrip& t : cases) {
    SCOPED_TRACE(t.name);
    object.WriteGrid(t.name, g, t.ascii, t.doublePrecision, t.netcdf);
    double** back = Read(t.readName);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(back[r][c], g[r][c]) << r << "/" << c;
  }
  // Single precision rounds each value to the nearest float.
  g[1][1] = 0.1;
  object.WriteGrid("rt_round.bin", g, false, false, false);
  EXPECT_EQ(Read("rt_round.bin")[1][1], static_cast<double>(0.1f));
}

TEST_F(GridIoTest, GdalReadsOurAsciiAndWeReadGdalAscii) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_translate", "gdalinfo");
  SetUpDomain(3, 2, 1000.0, 2000.0, 100.0);
  double** g = Grid(0.0);
  const double values[2][3] = {{1.25, 2, 3}, {4, kNodata, 6.5}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) g[r][c] = values[r - 1][c - 1];
  object.WriteGrid("ours.asc", g, true, false, false);
  // GDAL's statistics of the valid cells: min 1.25, max 6.5, mean 16.75/5.
  ASSERT_EQ(testsupport::RunCommand("gdalinfo -stats ours.asc > info.txt 2>&1"), 0);
  const std::string info = testsupport::ReadFile("info.txt");
  EXPECT_NE(info.find("Size is 3, 2"), std::string::npos) << info;
  EXPECT_NE(info.find("STATISTICS_MINIMUM=1.25"), std::string::npos) << info;
  EXPECT_NE(info.find("STATISTICS_MAXIMUM=6.5"), std::string::npos) << info;
  EXPECT_NE(info.find("STATISTICS_MEAN=3.35"), std::string::npos) << info;
  // GDAL gives the upper left corner, while our header holds the lower left one: 2000 + 2 rows *
  // 100 = 2200.
  EXPECT_NE(info.find("Origin = (1000.000000000000000,2200.000000000000000)"), std::string::npos) << info;
  // GDAL's AAIGrid writer, square cells and an explicit nodata line.
  ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -of AAIGrid -a_nodata -9999 ours.asc gdal.asc"), 0);
  // The way back: GDAL's own header and number layout must be taken by our reader, with the nodata
  // cell still nodata.
  double** back = Read("gdal.asc");
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(back[r][c], values[r - 1][c - 1]) << r << "/" << c;
}

TEST_F(GridIoTest, GdalReadsOurSingleBinaryThroughAnEnviHeader) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_translate");
  SetUpDomain(3, 2, 1000.0, 2000.0, 100.0);
  // The value r * 10 + c names its own cell, 21 being row 2, column 1, so swapped rows and columns
  // or a wrong header offset show up at once.
  double** g = Grid(0.0);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) g[r][c] = r * 10 + c;
  object.WriteGrid("grid.bin", g, false, false, false);
  // ENVI raw layout: 48 header bytes, row 1 first, float32, little-endian.
  testsupport::WriteFile("grid.hdr",
                         "ENVI\nsamples = 3\nlines = 2\nbands = 1\nheader offset = 48\nfile type = ENVI Standard\n"
                         "data type = 4\ninterleave = bsq\nbyte order = 0\n");
  ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -of XYZ grid.bin grid.xyz"), 0);
  std::istringstream xyz(testsupport::ReadFile("grid.xyz"));
  std::vector<double> z;
  // The XYZ format has one line of x, y and value per cell, and only the value is kept. The loop
  // ends when a complete triple can no longer be read.
  for (double x, y, v; xyz >> x >> y >> v;) z.push_back(v);
  EXPECT_EQ(z, (std::vector<double>{11, 12, 13, 21, 22, 23}));
}

// A file counts as ASCII by its lower-case first keyword. "Ncols" fails that, and the file is then
// reported as an unknown format, not as a bad header. Capitals in the nodata keyword are accepted,
// as ComparesHeaderWithDomain shows.
TEST_F(GridIoTest, RefusesCapitalisedAsciiHeaderWithCode22) {
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  testsupport::WriteFile("cap.asc", "Ncols 2\nNrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n");
  double** g = nullptr;
  auto [console, code] = ConsoleAndCode(
      [&] { object.ReadGrid("cap.asc", &g, 0, true, false, 0.0, false, false, false, false); });
  EXPECT_EQ(code, 22);
  EXPECT_NE(console.find("could not recognise file format (neither ascii, nor single, double, or GIF) for cap.asc"),
            std::string::npos)
      << console;
  // A refused file must not leave the caller with a matrix that nobody would free.
  EXPECT_EQ(g, nullptr);
}

TEST_F(GridIoTest, MissingFileRetriesFiveTimesThenCode21) {
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  double** g = nullptr;
  // The steady clock does not jump when the system time is changed, so the waiting time can be
  // measured with it.
  const auto start = std::chrono::steady_clock::now();
  auto [console, code] = ConsoleAndCode(
      [&] { object.ReadGrid("absent.asc", &g, 0, true, false, 0.0, false, false, false, false); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 21);
  // The message counts down from 5 to 1, and each number must occur once the call has given up.
  for (int n = 5; n >= 1; --n)
    EXPECT_NE(console.find("error opening absent.asc. Will try again in 200 ms... (retriesleft = " +
                           std::to_string(n) + ")"),
              std::string::npos)
        << console;
  EXPECT_NE(console.find("still error opening absent.asc - no retry."), std::string::npos);
  // Five waits of 200 ms make at least one second. There is no upper bound, because a loaded
  // machine may take longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  // Passing a null pointer for the new action only asks for the present one and changes nothing.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN) << "SIGINT must not stay ignored after a failure";
}

// Malformed files and the first piece of their entry.
struct BadFile {
  const char* label;
  const char* content;  // ASCII text, or empty for a binary file built below
  // A piece to be found in the console text, so the message may go on after it.
  const char* expected;
  int code;
};

// The domain is 2 x 1, so files with that header are read straight into its shape, while a 3 x 2
// header makes a grid of its own size. The two 3 x 2 files hold the same three values: without
// padding the file is refused by its length, and with the added spaces it passes that test and
// fails only at the missing cell in row 2.
TEST_F(GridIoTest, RefusesBadAsciiFiles) {
  const BadFile cases[] = {
      {"short header", "ncols 2\nnrows 1\nxllcorner 0\n", "error reading ascii value #4 from bad.asc", 22},
      {"bad value", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 x\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 1, col 2", 22},
      {"zero columns", "ncols 0\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1\n",
       "invalid grid header in bad.asc", 22},
      {"negative cellsize", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize -1\nnodata_value -9999\n1 2\n",
       "invalid grid header in bad.asc", 22},
      {"absurd rows", "ncols 2\nnrows 1e12\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n",
       "invalid grid header in bad.asc", 22},
      // Long enough for six values, but holding three.
      {"short differing", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3      \n",
       "error reading ascii grid bad.asc in ASCII-Format in row 2, col 1", 22},
      // A differing header sizes the allocation: the file must hold its cells.
      {"40000 x 40000 in 81 bytes",
       "ncols 40000\nnrows 40000\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1\n",
       "invalid grid header in bad.asc: ncols 40000, nrows 40000, cellsize 1", 22},
      {"too short for 3 x 2", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3\n",
       "invalid grid header in bad.asc: ncols 3, nrows 2", 22},
      // Every cell after the extra value would be read one place off.
      {"a row with one value too many",
       "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3\n",
       "error reading ascii grid bad.asc: it holds more values than the 2 x 1 of its header, line 7 holds 3 values",
       22},
      {"a row too many", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2\n3 4\n",
       "error reading ascii grid bad.asc: it holds more values than the 2 x 1 of its header", 22},
  };
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  for (const BadFile& t : cases) {
    SCOPED_TRACE(t.label);
    // The file is written anew under one name for each case, so the expected messages can all
    // speak of bad.asc.
    testsupport::WriteFile("bad.asc", t.content);
    double** g = nullptr;
    auto [console, code] = ConsoleAndCode(
        [&] { object.ReadGrid("bad.asc", &g, 0, true, false, 0.0, false, false, false, false); });
    EXPECT_EQ(code, t.code);
    EXPECT_NE(console.find(t.expected), std::string::npos) << console;
  }
}

// Covers a cut file with the domain's header, one with a differing header, a cut within the
// header, and a null grid with allocation switched off. In none of them may the caller's pointer
// be set.
TEST_F(GridIoTest, RefusesShortBinaryFilesAndNullGrid) {
  SetUpDomain(2, 2, 0.0, 0.0, 1.0);
  WriteBinaryFile<float>("short.bin", {2, 2, 0, 0, 1, -9999}, {1, 2, 3});
  WriteBinaryFile<double>("shortdiff.bin", {3, 2, 0, 0, 1, -9999}, {1, 2, 3, 4});
  // The header claims 1.6 thousand million cells, 6.4 GB as floats, over a single value. The read
  // has to end with the message about the cut file.
  WriteBinaryFile<float>("huge.bin", {40000, 40000, 0, 0, 1, -9999}, {1});
  {
    std::ofstream head("head.bin", std::ios::binary);
    const float v[6] = {2, 2, 0, 0, 1, -9999};
    // Six floats are 24 bytes, half a header, so the first value that cannot be read is number 7.
    head.write(reinterpret_cast<const char*>(v), sizeof v);
  }
  struct Case {
    const char* file;
    bool allocate;
    const char* expected;
  } cases[] = {
      {"short.bin", true, "error reading double grid short.bin"},
      // A right header over too few values: the file is cut, and says so.
      {"shortdiff.bin", true,
       "error reading (irregular) float  grid shortdiff.bin: the file ends before the 3 x 2 values of its header"},
      {"huge.bin", true,
       "error reading (irregular) float  grid huge.bin: the file ends before the 40000 x 40000 values of its "
       "header"},
      {"head.bin", true, "error reading double value #7 from the header of head.bin"},
      {"short.bin", false, "error reading grid short.bin no memory allocated (pointer given to function is NULL)"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.file);
    double** g = nullptr;
    auto [console, code] = ConsoleAndCode(
        [&] { object.ReadGrid(t.file, &g, 0, t.allocate, false, 0.0, false, false, false, false); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(console.find(t.expected), std::string::npos) << console;
    EXPECT_EQ(g, nullptr);
  }
}

// The domain is 4 x 3 cells of 100 m at (1000.2, 2000); header variants of
// a matching file with a gradient, read as they stand or resampled.
struct MatchCase {
  const char* label;
  double xll, cellsize, nodata;
  // True if the grid read is expected to differ from the file in at least one cell; false if it
  // must agree in all of them.
  bool resampled;
};

// Corners are compared by their whole part, so 1000.7 agrees with the 1000.2 of the domain. The
// cell size has to agree far more closely: a difference of 1e-7 already sends the file through
// resampling.
TEST_F(GridIoTest, ComparesHeaderWithDomain) {
  const MatchCase cases[] = {
      {"whole-number corners match", 1000.7, 100.0, -9999.0, false},
      {"cellsize off by 1e-7 is resampled", 1000.2, 100.0000001, -9999.0, true},
      {"nodata -9998 is resampled", 1000.2, 100.0, -9998.0, true},
      {"nodata -99999 is read as it stands", 1000.2, 100.0, -99999.0, false},
  };
  SetUpDomain(4, 3, 1000.2, 2000.0, 100.0);
  // Each cell gets a different value, 203 being row 2, column 3, so that a shift by even one cell
  // cannot go unnoticed.
  std::vector<double> cells;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) cells.push_back(r * 100 + c);
  for (const MatchCase& t : cases) {
    SCOPED_TRACE(t.label);
    // Binary files carry -9999 as their mark, so the nodata variants are ASCII.
    std::ostringstream text;
    // The default of six digits would print 100.0000001 as 100 and turn the second case into a
    // match.
    text.precision(17);
    text << "ncols 4\nnrows 3\nxllcenter " << t.xll << "\nyllcenter 2000\ncellsize " << t.cellsize
         << "\nNODATA_value " << t.nodata << "\n";
    // Every fourth value ends its line, since the grid has four columns.
    for (std::size_t k = 0; k < cells.size(); ++k) text << cells[k] << ((k + 1) % 4 ? " " : "\n");
    testsupport::WriteFile("match.asc", text.str());
    double** g = Read("match.asc");
    bool same = true;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) same = same && g[r][c] == r * 100 + c;
    EXPECT_EQ(same, !t.resampled);
    // The header value kept by the object is the whole part of the corner, 1000 in these cases.
    EXPECT_EQ(object.GridHeaderValue(3), std::floor(t.xll));
  }
}

// The file marks nodata with -99999 while the domain uses -9999. The cell must be translated on
// reading, or -99999 would be taken for a measured value.
TEST_F(GridIoTest, FileNodataNeverEntersTheModelAsData) {
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  testsupport::WriteFile("n.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -99999\n7 -99999\n");
  EXPECT_EQ(Read("n.asc")[1][2], kNodata);
  // The same cell is a hole for the filling.
  EXPECT_EQ(Read("n.asc", 2, 5.0)[1][2], 5.0);
}

// GDAL writes float grids whose nodata is NaN with "NODATA_value nan" and
// "nan" cells, and a netCDF missing_value can be NaN; no value equals NaN, so
// those cells must still be found as nodata (and holes), not taken as data.
TEST_F(GridIoTest, NanNodataOfGdalAndNetcdfFilesIsNodata) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdalwarp", "gdal_translate");
  SetUpDomain(3, 2, 0.0, 0.0, 10.0);
  testsupport::WriteFile("src.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
                                    "1 -9999 3\n4 5 6\n");
  ASSERT_EQ(testsupport::RunCommand("gdalwarp -q -ot Float32 -srcnodata -9999 -dstnodata nan src.asc nan.tif && "
                                    "gdal_translate -q -of AAIGrid nan.tif nan.asc"),
            0);
  // Makes sure that GDAL really wrote "nan"; otherwise the reads below would pass without testing
  // anything.
  ASSERT_NE(testsupport::ReadFile("nan.asc").find("nan"), std::string::npos) << testsupport::ReadFile("nan.asc");
  EXPECT_EQ(Read("nan.asc")[1][2], kNodata);
  EXPECT_EQ(Read("nan.asc")[2][3], 6.0);
  EXPECT_EQ(Read("nan.asc", 2, 5.0)[1][2], 5.0);  // a hole for the filling

  // Returning here leaves out only the netCDF half, while the results of the GDAL half still
  // count.
  if (!testsupport::CheckWith({"ncgen"}, "netcdf-bin")) return;
  testsupport::WriteFile("nanfill.cdl",
                         "netcdf nanfill { dimensions: t = 1 ; y = 2 ; x = 3 ; variables: float v(t, y, x) ; "
                         "v:missing_value = NaN ; data: v = 4, 5, 6, 1, NaNf, 3 ; }\n");
  ASSERT_EQ(testsupport::RunCommand("ncgen -o nanfill.nc nanfill.cdl"), 0);
  // The rows of the file run from the bottom up: its second row, 1, NaN, 3, becomes row 1 of the
  // grid, so the NaN is expected at (1, 2).
  double** fromNetcdf = Read("nanfill.nc");
  EXPECT_EQ(fromNetcdf[1][2], kNodata);
  EXPECT_EQ(fromNetcdf[1][1], 1.0);
}

TEST_F(GridIoTest, FillModeTwoFillsHolesInsideTheDomainAndLogsTheCount) {
  SetUpDomain(3, 2, 0.0, 0.0, 1.0);
  zone[2][3] = kNodata;  // outside the domain
  testsupport::WriteFile("h.asc",
                         "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n"
                         "1 -9999 -9999\n-9999 2 8\n");
  double** g = Read("h.asc", 2, 5.0);
  // The holes at (1, 2), (1, 3) and (2, 1) are filled, which gives the count of 3 in the log. Cell
  // (2, 3) has the value 8 in the file but lies outside the domain, so it comes out as nodata and
  // is not counted.
  const double expected[2][3] = {{1, 5, 5}, {5, 2, kNodata}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(g[r][c], expected[r - 1][c - 1]) << r << "/" << c;
  // The whole log is compared, so this one message must be all the read has written to it.
  EXPECT_EQ(testsupport::ReadFile("modell_0.log"), "in h.asc: 3 nodata values replaced!\n\n");
}

// Builds the text of an ASCII grid that is nodata everywhere except in the listed cells, given as
// row and column from 1, which share one value. The numbers print in short form, -9999 and 3, and
// the last one is followed directly by a line end.
std::string HoleFile(int ncols, int nrows, const std::vector<std::pair<int, int>>& valid, double value) {
  std::ostringstream text;
  text << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      bool isValid = false;
      for (auto [vr, vc] : valid) isValid = isValid || (vr == r && vc == c);
      text << (isValid ? value : -9999.0) << (c < ncols ? " " : "\n");
    }
  }
  return text.str();
}

TEST_F(GridIoTest, RingSearchWidensDownwards) {
  SetUpDomain(9, 7, 0.0, 0.0, 1.0);
  // The hole (5, 5) sees (2, 5) only in ring 3, whose top row is the centre
  // column; with a value at (7, 9), in ring 2's bottom row (c + 4), that one
  // is found first.
  testsupport::WriteFile("ring.asc", HoleFile(9, 7, {{2, 5}}, 3.0));
  EXPECT_EQ(Read("ring.asc", 1, 0.0, true)[5][5], 3.0);
  const std::string runLog = testsupport::ReadFile("modell_0.log");
  // Searched for and not compared as a whole, because the other holes of this grid are filled in
  // the same read.
  EXPECT_NE(runLog.find("y: 5 x: 5  in ring.asc -9999.000000 replaced by 3.000000!\n"), std::string::npos) << runLog;
  std::string text = HoleFile(9, 7, {{2, 5}}, 3.0);
  // The text ends in "-9999" and a line end, six characters. The five of the number are replaced
  // by five others, so the layout stays the same.
  text.replace(text.size() - 6, 5, "    4");  // the last cell of row 7
  testsupport::WriteFile("ring2.asc", text);
  // The ring number decides, not the straight distance: (2, 5) is 3 cells away and (7, 9) about
  // 4.5, yet the latter is taken, because it already belongs to ring 2.
  EXPECT_EQ(Read("ring2.asc", 1, 0.0, true)[5][5], 4.0);
}

TEST_F(GridIoTest, FillModeOneKeepsTheNeighbourWithoutReports) {
  SetUpDomain(3, 1, 0.0, 0.0, 1.0);
  testsupport::WriteFile("k.asc", "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n2 -9999 7\n");
  // Both neighbours are one cell away and the left one wins, so the result is 2 and not 7. The
  // fill value 99 is not used, since a neighbour was found.
  EXPECT_EQ(Read("k.asc", 1, 99.0, false)[1][2], 2.0);
}

// The only value is in row 12, eleven rows below the hole at (1, 1), which is farther than the
// search goes. The report flag then decides between ending the run and quietly using the fill
// value.
TEST_F(GridIoTest, TooBigHoleEndsWithCode25WhenReported) {
  SetUpDomain(1, 12, 0.0, 0.0, 1.0);
  testsupport::WriteFile("big.asc", HoleFile(1, 12, {{12, 1}}, 1.0));
  double** g = nullptr;
  auto [console, code] = ConsoleAndCode(
      [&] { object.ReadGrid("big.asc", &g, 1, true, false, 0.0, true, false, false, false); });
  EXPECT_EQ(code, 25);
  EXPECT_NE(console.find("In big.asc is a too big hole at x/y = 1/1!"), std::string::npos) << console;
  EXPECT_NE(testsupport::ReadFile("modell_0.log").find("In big.asc is a too big hole at x/y = 1/1\n!\n"),
            std::string::npos);
  // Without reports the fill value takes its place.
  EXPECT_EQ(Read("big.asc", 1, 42.0, false)[1][1], 42.0);
}

TEST_F(GridIoTest, UnwritableRunLogEndsHoleFillingWithCode5) {
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  // A directory under the name of the log makes opening it fail whatever the rights of the user.
  // Fill mode 2 needs the log for its count of replaced cells.
  std::filesystem::create_directory("modell_0.log");
  testsupport::WriteFile("h.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 -9999\n");
  double** g = nullptr;
  auto [console, code] =
      ConsoleAndCode([&] { object.ReadGrid("h.asc", &g, 2, true, false, 0.0, false, false, false, false); });
  EXPECT_EQ(code, 5);
  EXPECT_NE(console.find("error opening log file modell_0.log"), std::string::npos) << console;
}

TEST_F(GridIoTest, NetcdfSelectionIsFoundInsideTheInputDirectory) {
  SetUpDomain(3, 2, 0.0, 0.0, 10.0);
  double** g = Grid(0.0);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) g[r][c] = r * 3 + c;
  std::filesystem::create_directory("in");
  object.WriteGrid("in/temp", g, false, true, true);
  // Set only after the write, which goes to "in/temp" by its own path. The directory has to be put
  // before the file part of the name, which carries the variable in angle brackets behind it.
  object.inputDirectory_ = "in/";
  double** back = Read("temp.nc<temp>0");
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(back[r][c], g[r][c]);
}

TEST_F(GridIoTest, NetcdfWithZeroCellsizeIsRefusedBeforeResampling) {
  // The domain has the same 3 x 2 shape as the file below, so the refusal cannot come from the
  // number of cells.
  SetUpDomain(3, 2, 0.0, 0.0, 10.0);
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncgen");
  // Written with ncgen: a grid variable without coordinates or cell size.
  testsupport::WriteFile("nocs.cdl", "netcdf nocs { dimensions: t = 1 ; y = 2 ; x = 3 ; variables: double v(t, y, x) ; data: v = 1,2,3,4,5,6 ; }\n");
  ASSERT_EQ(testsupport::RunCommand("ncgen -o nocs.nc nocs.cdl"), 0);
  object.SetInputGridGeometry(nullptr, 0.0, 0.0, 10.0);
  double** g = nullptr;
  auto [console, code] =
      ConsoleAndCode([&] { object.ReadGrid("nocs.nc", &g, 0, true, false, 0.0, false, false, false, false); });
  EXPECT_EQ(code, 22) << console;
}

TEST_F(GridIoTest, GifWithoutGeometryIsPlacedAtTheDefaultOrigin) {
  SetUpDomain(2, 2, 255000.0, -160000.0, 1000.0);
  // The well-known 43-byte 1 x 1 GIF89a: one pixel of palette index 0.
  const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                               0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  testsupport::WriteFile("g.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
  // No geometry is given, so the read must work out origin and cell size itself; the three checks
  // below look at what it chose.
  object.SetInputGridGeometry(nullptr, 0.0, 0.0, 0.0);
  double** g = Read("g.gif");
  EXPECT_EQ(object.foreignOriginX_, 255000.0);
  EXPECT_EQ(object.foreignOriginY_, -160000.0);
  EXPECT_EQ(object.foreignCellSize_, 1000.0);
  // One pixel of 1000 m at the lower left origin covers only the bottom left cell of the 2 x 2
  // domain, which is row 2, column 1.
  EXPECT_EQ(g[2][1], 0.0);  // index 0 maps to 0
  // A truncated GIF names the decoder's text.
  testsupport::WriteFile("cut.gif", std::string(reinterpret_cast<const char*>(gif), 30));
  // Only the first 30 of the 43 bytes are in the file. The check ends at the opening bracket, so
  // the decoder's own wording is not pinned down.
  double** h = nullptr;
  auto [console, code] =
      ConsoleAndCode([&] { object.ReadGrid("cut.gif", &h, 0, true, false, 0.0, false, false, false, false); });
  EXPECT_EQ(code, 22);
  EXPECT_NE(console.find("error reading GIF cut.gif ("), std::string::npos) << console;
}

// A GIF must fill its screen: one that cannot, by its size or by where its
// image data end, would otherwise be read as a grid of zeros.
TEST_F(GridIoTest, RefusesGifsThatDoNotFillTheirScreenWithCode22) {
  SetUpDomain(2, 2, 255000.0, -160000.0, 1000.0);
  using Bytes = std::vector<unsigned char>;
  // The 1 x 1 GIF89a above; bytes 6 and 8 hold the screen width and height.
  const Bytes pixel = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                       0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  Bytes wide = pixel;
  // The screen is now two pixels wide while the image data still hold one.
  wide[6] = 2;
  // 8000 x 8000 (0x1F40) without image data: header, colour table, graphic
  // control extension and trailer, 28 bytes.
  Bytes huge(pixel.begin(), pixel.begin() + 27);
  // The sizes are stored with the low byte first: 0x40 + 0x1F * 256 = 64 + 7936 = 8000, for width
  // and height alike.
  huge[6] = huge[8] = 0x40;
  huge[7] = huge[9] = 0x1F;
  huge.push_back(0x3b);
  Bytes empty = huge;
  // A screen of 4 x 4 pixels is small enough for a file of 28 bytes, so the size check lets it
  // pass and the missing image data have to be noticed when the pixels are counted.
  empty[6] = empty[8] = 4;
  empty[7] = empty[9] = 0;
  const struct {
    const char* what;
    Bytes file;
    const char* expected;
  } cases[] = {
      {"8000 x 8000 in 28 bytes", huge, "error reading GIF bad.gif (a file of 28 bytes cannot hold 8000 x 8000 pixels)"},
      {"4 x 4 without an image", empty, "error reading GIF bad.gif (the image data end after 0 of the 4 x 4 pixels)"},
      {"one pixel on a screen of two", wide,
       "error reading GIF bad.gif (the image data end after 1 of the 2 x 1 pixels)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile("bad.gif", std::string(c.file.begin(), c.file.end()));
    // Set again for each case, because a read without geometry fills in origin and cell size, as
    // the GIF test before this one shows.
    object.SetInputGridGeometry(nullptr, 0.0, 0.0, 0.0);
    double** g = nullptr;
    auto [console, code] =
        ConsoleAndCode([&] { object.ReadGrid("bad.gif", &g, 0, true, false, 0.0, false, false, false, false); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(console.find(c.expected), std::string::npos) << console;
  }
}

TEST_F(GridIoTest, PoolGridIsMaskedOutsideTheColumnRange) {
  SetUpDomain(10, 1, 0.0, 0.0, 1.0);
  double** g = Grid(1.0);
  // Entry 0 is a filler, since rows count from 1. For row 1 the range 3 to 7 includes both ends,
  // which leaves five cells inside.
  std::vector<ColumnRange> ranges{{0, -1}, {3, 7}};
  object.rowColumnRange_ = ranges.data();
  object.WritePoolGrid("pool.asc", g, true, false, false);
  // ranges ends with this test, so the object must let go of it first.
  object.rowColumnRange_ = nullptr;
  const std::string text = testsupport::ReadFile("pool.asc");
  // The header's nodata line is the only place with six decimals after -9999, as cells print as
  // plain -9999. Adding 13, the length of that line's end, leads to the first cell.
  EXPECT_EQ(text.substr(text.rfind("-9999.000000\n") + 13), "-9999\t-9999\t1\t1\t1\t1\t1\t-9999\t-9999\t-9999\n");
  // Unlike WriteGrid, WritePoolGrid puts nodata into the caller's grid itself and not only into
  // the file.
  for (int c = 1; c <= 10; ++c) EXPECT_EQ(g[1][c], c >= 3 && c <= 7 ? 1.0 : kNodata) << c;
}

TEST_F(GridIoTest, NetcdfTakesPrecedenceAndPathsFollowTheOutputDirectory) {
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  std::filesystem::create_directory("out");
  object.outputDirectory_ = "out/";
  double** g = Grid(2.0);
  // Both ascii and netcdf are set. Only the netCDF file may appear, with ".nc" added and inside
  // the output directory.
  object.WriteGrid("both", g, true, false, true);
  EXPECT_TRUE(std::filesystem::exists("out/both.nc"));
  EXPECT_FALSE(std::filesystem::exists("out/both"));
  const std::string absolute = std::filesystem::absolute("abs.asc").string();
  // An absolute path is taken as it stands, without the output directory in front.
  object.WriteGrid(absolute.c_str(), g, true, false, false);
  EXPECT_TRUE(std::filesystem::exists("abs.asc"));
  if (testsupport::CheckWith({"ncdump"}, "netcdf-bin")) {
    ASSERT_EQ(testsupport::RunCommand("ncdump out/both.nc > dump.txt"), 0);
    // The variable is named after the file, without directory or extension, and is a float because
    // double precision was not asked for.
    EXPECT_NE(testsupport::ReadFile("dump.txt").find("float both("), std::string::npos)
        << testsupport::ReadFile("dump.txt");
  }
}

// The directory nodir does not exist, so the file cannot be created. The message must tell which
// of the two modes was asked for.
TEST_F(GridIoTest, UncreatableFilesGiveCode26) {
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  double** g = Grid(2.0);
  const std::pair<bool, const char*> cases[] = {
      {true, "error creating nodir/x.asc for writing in text mode."},
      {false, "error creating nodir/x.asc for writing in binary mode."}};
  for (auto [asciiCase, expected] : cases) {
    const bool ascii = asciiCase;  // a plain name: the lambda captures it
    auto [console, code] = ConsoleAndCode([&] { object.WriteGrid("nodir/x.asc", g, ascii, false, false); });
    EXPECT_EQ(code, 26);
    EXPECT_NE(console.find(expected), std::string::npos) << console;
  }
}

// Whatever a grid holds outside the zone grid, both writers put nodata there
// in every format (a divided run never has values there); the binary
// statistics leave those cells out and WriteGrid leaves the caller's grid
// as it was.
TEST_F(GridIoTest, CellsOutsideTheZoneGridAreWrittenAsNodata) {
  const RoundTrip cases[] = {
      {"out_ascii.asc", true, false, false, "out_ascii.asc", 0.0},
      {"out_single.bin", false, false, false, "out_single.bin", 0.0},
      {"out_double.bin", false, true, false, "out_double.bin", 0.0},
      {"out_netcdf", false, true, true, "out_netcdf.nc", 0.0},
  };
  SetUpDomain(4, 3, 3500000.0, 5200000.0, 100.0);
  // Three of the twelve cells are taken out of the domain, one in each row and in different
  // columns.
  zone[1][1] = zone[2][3] = zone[3][4] = kNodata;
  double** g = Grid(0.0);
  auto value = [](int r, int c) { return r * 10.25 + c * 0.5; };
  for (const bool pool : {false, true}) {
    for (const RoundTrip& t : cases) {
      SCOPED_TRACE(testing::Message() << t.name << (pool ? " pool" : ""));
      // Filled again before each write, because WritePoolGrid leaves nodata in the cells outside.
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) g[r][c] = value(r, c);
      // The prefix keeps the files of the two writers apart, so out_single.bin, checked at the
      // end, still comes from WriteGrid.
      const std::string name = std::string(pool ? "pool_" : "") + t.name;
      if (pool) object.WritePoolGrid(name.c_str(), g, t.ascii, t.doublePrecision, t.netcdf);
      else object.WriteGrid(name.c_str(), g, t.ascii, t.doublePrecision, t.netcdf);
      double** back = Read(std::string(pool ? "pool_" : "") + t.readName);
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
          EXPECT_EQ(back[r][c], zone[r][c] == kNodata ? kNodata : value(r, c)) << r << "/" << c;
          if (!pool) {
            EXPECT_EQ(g[r][c], value(r, c)) << r << "/" << c;
          }
        }
    }
  }
  // Count and sum of the nine cells inside.
  const auto bytes = Bytes("out_single.bin");
  // Index 6 holds the count and index 9 the sum. All twelve values add up to 261; without 10.75,
  // 22 and 32.75 the sum is 195.5, which a float holds exactly.
  EXPECT_EQ(ValueAt<float>(bytes, 6), 9.0f);
  double sum = 0.0;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      if (zone[r][c] != kNodata) sum += value(r, c);
  EXPECT_EQ(ValueAt<float>(bytes, 9), static_cast<float>(sum));
}

// A file the run read as an input grid is not written over, under its own
// name or any other name of the same file, as a grid or a stack, in any
// format: the write ends with code 26, naming both paths, before the file is
// touched. A file read without being noted as an input (a storage state) is
// written anew under its name.
TEST_F(GridIoTest, RefusesToWriteOverAnInputGridWithCode26) {
  SetUpDomain(2, 1, 0.0, 0.0, 1.0);
  std::filesystem::create_directory("inputs");
  // Input and output directory are the same, so a plain output name leads straight to an input
  // file.
  object.inputDirectory_ = "inputs/";
  object.outputDirectory_ = "inputs/";
  const std::string grid = "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n3 7\n";
  testsupport::WriteFile("inputs/soil.asc", grid);
  testsupport::WriteFile("inputs/state.asc", grid);
  std::filesystem::create_symlink("soil.asc", "inputs/link.asc");
  double** g = Grid(5.0);
  // Written before it is noted as an input further down; after that the same call would be
  // refused.
  object.WriteGrid("landuse", g, false, true, true);
  for (auto [slot, name] : {std::pair{2, "soil.asc"}, std::pair{3, "landuse.nc<landuse>0"}}) {
    Read(name);
    object.RegisterGrid(slot, name, g, nullptr, 0, name, 0, 1, 1);
    // This call, and not the reading, makes the file an input that may not be written over;
    // state.asc is read below without it and stays writable.
    object.RememberInputGrid(slot, name);
  }
  const std::string absolute = std::filesystem::absolute("inputs/soil.asc").string();
  struct Case {
    std::string name;
    bool ascii, netcdf, stack;
    const char* file;
  } cases[] = {
      {"soil.asc", true, false, false, "inputs/soil.asc"},
      {"link.asc", false, false, false, "inputs/soil.asc"},
      {absolute, true, false, false, "inputs/soil.asc"},
      {"soil.asc", true, false, true, "inputs/soil.asc"},
      {"landuse", false, true, false, "inputs/landuse.nc"},
      {"landuse", false, true, true, "inputs/landuse.nc"},
  };
  // Entry 0 is unused, as rows count from 1. The cells are those of g, but the grid pointer is not
  // the one registered in slots 2 and 3, so the refusal has to go by the file.
  double* cells[2] = {nullptr, g[1]};
  // The stack's cells are never set: the cases that use it must be refused, so no value of it
  // should reach a file.
  double*** stack = object.Alloc3DMatrix(1, 1, 1, 2, 0, 1);
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.name << (t.stack ? " stack" : ""));
    const std::string before = testsupport::ReadFile(t.file);
    auto [console, code] = ConsoleAndCode([&] {
      if (t.stack) object.WriteStack(t.name.c_str(), stack, 0, t.ascii, true, t.netcdf);
      else object.WriteGrid(t.name.c_str(), cells, t.ascii, true, t.netcdf);
    });
    EXPECT_EQ(code, 26);
    // The whole content is compared, so even a rewritten header would show.
    EXPECT_EQ(testsupport::ReadFile(t.file), before);
    // The message has to name the input by its own path, also when the write came in through the
    // link or the absolute name.
    const std::string input = t.netcdf ? "inputs/landuse.nc" : "inputs/soil.asc";
    EXPECT_NE(console.find("refusing to write "), std::string::npos) << console;
    EXPECT_NE(console.find(input + " of this run"), std::string::npos) << console;
  }
  object.Free3DMatrix(stack, 1, 1);
  Read("state.asc");
  object.WriteGrid("state.asc", g, true, false, false);
  EXPECT_NE(testsupport::ReadFile("inputs/state.asc").find("5\t5\n"), std::string::npos);
  // The fixture releases slot 1 only. Slots 2 and 3 still refer to g, which the destructor frees,
  // so they are released here.
  object.ReleaseGrid(3);
  object.ReleaseGrid(2);
}

}  // namespace
