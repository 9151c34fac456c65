// Grid files must keep their bytes: the files under data/framework/gridbytes
// were written by the per-cell stdio writers, and every format must still come
// out byte for byte the same. Malformed ASCII grids must give the same FATAL
// line and code as the per-cell "%lf" reader, and odd but readable tokens the
// same values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "framework/rowblocks.h"
#include "model_object_probe.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

constexpr double kNodata = -9999.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

class BytesObject : public modelobject {
 public:
  using modelobject::modelobject;
  using modelobject::cellsize_;
  using modelobject::ncols_;
  using modelobject::nodata_;
  using modelobject::nrows_;
  using modelobject::relCellArea_;
  using modelobject::rowColumnRange_;
  using modelobject::writeBlockCells_;
  using modelobject::xllcorner_;
  using modelobject::yllcorner_;
};

// Rows of the value table: values that exercise "%g" (6 significant digits,
// exponent switch, ties at the last printed digit), the extremes of double,
// float overflow, signed zero, infinities and NaNs.
const std::vector<std::vector<double>> kFormatRows = {
    {1e-7, kNodata, 0.1, 1e15, -0.0, 0.0},
    {DBL_MAX, -DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
     -std::numeric_limits<double>::denorm_min(), 2.0 * FLT_MAX},
    {1234565.0, 0.000123456789, 999999.5, 9999995.0, 1.0000005, 2.675},
    {100000.0, 1e6, 123456.5, 1e-5, 0.0001, 1.0 / 3.0},
    {kInf, -kInf, kNan, -kNan, -1.5e-300, 0.00012345650000000001},
    {-9998.5, -9998.0, -9999.5, 1e-320, 65504.0, 16777217.0},
};
constexpr int kFormatColumns = 6;

// A grid whose statistics depend on the order of accumulation: values of
// many magnitudes, some nodata, and a relative cell area of uneven weights.
double StatisticsValue(int r, int c) {
  if ((r * 7 + c * 3) % 11 == 0) return kNodata;
  return std::sin(r * 1.3 + c * 0.7) * std::pow(10.0, (r + c) % 9 - 3) + 0.1 * c;
}
double CellWeight(int r, int c) { return 0.25 + 0.125 * ((r + 2 * c) % 7); }

// The domain of the statistics fixtures: its weights into the given grid,
// and the column ranges, an empty one every fifth row.
constexpr int kStatisticsColumns = 37, kStatisticsRows = 23;
std::vector<ColumnRange> StatisticsRanges(double** weights) {
  std::vector<ColumnRange> ranges(kStatisticsRows + 1);
  for (int r = 1; r <= kStatisticsRows; ++r) {
    ranges[r] = r % 5 == 0 ? ColumnRange{1, 0} : ColumnRange{1 + r % 4, kStatisticsColumns - r % 6};
    for (int c = 1; c <= kStatisticsColumns; ++c) weights[r][c] = CellWeight(r, c);
  }
  return ranges;
}

class GridBytesTest : public ::testing::Test {
 protected:
  void SetUpDomain(int ncols, int nrows) {
    object.ncols_ = ncols;
    object.nrows_ = nrows;
    object.xllcorner_ = 3480000.123456789;
    object.yllcorner_ = -5.5;
    object.cellsize_ = 0.1;
    object.nodata_ = kNodata;
    object.SetModuleName("bytes_model");
    pool.Allocate();
    object.SetGridPool(pool.Handle());
    zone = Grid();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zone[r][c] = 1.0;
    object.RegisterGrid(1, "zones.asc", zone, nullptr, 0, "zonegrid", 0, 1, nrows);
  }
  ~GridBytesTest() override {
    object.ReleaseGrid(1);
    for (auto* g : grids) object.FreeMatrix(g, 1, object.nrows_, 1, object.ncols_);
  }
  double** Grid() {
    double** g = object.matrix(1, object.nrows_, 1, object.ncols_, object.nrows_);
    grids.push_back(g);
    return g;
  }

  DiagnosticsLog log{"", 4};
  BytesObject object{log, ModelObjectSettings{}};
  GridPool pool;
  double** zone = nullptr;
  std::vector<double**> grids;
};

// One written file: how it is written and the fixture it must equal.
struct WrittenFile {
  const char* name;  // the name given to the writer
  const char* file;  // the file it writes
  bool ascii, doublePrecision, netcdf;
};

const WrittenFile kFormats[] = {
    {"grid.asc", "grid.asc", true, false, false},
    {"grid.flt", "grid.flt", false, false, false},
    {"grid.dbl", "grid.dbl", false, true, false},
    {"gridf", "gridf.nc", false, false, true},
    {"gridd", "gridd.nc", false, true, true},
};

void ExpectSameBytes(const std::string& written, const std::string& fixture) {
  const std::string got = testsupport::ReadFile(written);
  const std::string want = testsupport::ReadFile(testsupport::DataPath("framework/gridbytes/" + fixture));
  ASSERT_FALSE(want.empty()) << fixture;
  EXPECT_EQ(got.size(), want.size()) << fixture;
  EXPECT_TRUE(got == want) << written << " differs from the fixture " << fixture;
}

TEST_F(GridBytesTest, ValueTableKeepsItsBytesInEveryFormat) {
  const int nrows = static_cast<int>(kFormatRows.size()) + 1;
  SetUpDomain(kFormatColumns, nrows);
  double** g = Grid();
  for (int r = 1; r < nrows; ++r)
    for (int c = 1; c <= kFormatColumns; ++c) g[r][c] = kFormatRows[r - 1][c - 1];
  // The last row is absent: every writer puts nodata there.
  double* last = g[nrows];
  g[nrows] = nullptr;
  for (const WrittenFile& f : kFormats) {
    SCOPED_TRACE(f.name);
    object.WriteGrid((std::string("values_") + f.name).c_str(), g, f.ascii, f.doublePrecision, f.netcdf);
    ExpectSameBytes(std::string("values_") + f.file, std::string("values_") + f.file);
  }
  g[nrows] = last;
}

// Pool grids with column ranges and cell areas, and a second slice appended
// to each netCDF file: statistics headers and the masking of the row ends.
TEST_F(GridBytesTest, StatisticsGridKeepsItsBytesInEveryFormat) {
  const int ncols = kStatisticsColumns, nrows = kStatisticsRows;
  SetUpDomain(ncols, nrows);
  double** g = Grid();
  double** weights = Grid();
  const std::vector<ColumnRange> ranges = StatisticsRanges(weights);
  auto fill = [&](double shift) {
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) g[r][c] = StatisticsValue(r, c) == kNodata ? kNodata : StatisticsValue(r, c) + shift;
  };
  for (const WrittenFile& f : kFormats) {
    SCOPED_TRACE(f.name);
    fill(0.0);
    object.WriteGrid((std::string("plain_") + f.name).c_str(), g, f.ascii, f.doublePrecision, f.netcdf);
    ExpectSameBytes(std::string("plain_") + f.file, std::string("plain_") + f.file);

    object.relCellArea_ = weights;
    object.rowColumnRange_ = ranges.data();
    object.WritePoolGrid((std::string("pool_") + f.name).c_str(), g, f.ascii, f.doublePrecision, f.netcdf);
    if (f.netcdf) {
      fill(0.5);
      object.WritePoolGrid((std::string("pool_") + f.name).c_str(), g, f.ascii, f.doublePrecision, f.netcdf);
    }
    object.relCellArea_ = nullptr;
    object.rowColumnRange_ = nullptr;
    ExpectSameBytes(std::string("pool_") + f.file, std::string("pool_") + f.file);
  }
}

// What process 0 holds of a grid while writing it: a block of whole rows
// within the cell budget, whatever the grid's size; one row when a row alone
// is larger than the budget.
TEST(RowsPerBlock, BlocksHoldAtMostTheBudgetOrOneRow) {
  const struct {
    int nrows, ncols;
    std::int64_t cells;
    int rows;
  } cases[] = {
      {23, 37, 37 * 5, 5},       {23, 37, 37 * 5 + 36, 5}, {23, 37, 36, 1},
      {23, 37, 1 << 30, 23},     {0, 37, 1000, 0},          {1, 1, 1, 1},
      {1021, 1021, kWriteBlockCells, 513},
      {100000, 100000, kWriteBlockCells, 5},
      {100000, 1 << 20, kWriteBlockCells, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nrows) + " x " + std::to_string(c.ncols) + " in " + std::to_string(c.cells));
    const int rows = RowsPerBlock(c.nrows, c.ncols, c.cells);
    EXPECT_EQ(rows, c.rows);
    EXPECT_LE(static_cast<std::int64_t>(rows) * c.ncols, std::max<std::int64_t>(c.cells, c.ncols));
  }
}

// Written a few rows at a time, the binary grids keep the fixtures' bytes,
// statistics header included (its sums run over the cells in file order);
// a netCDF grid holds the same values (ncdump lists them alike) in chunks
// of one block of rows each.
TEST_F(GridBytesTest, GridsWrittenInBlocksOfRowsKeepTheirBytesAndValues) {
  const int ncols = kStatisticsColumns, nrows = kStatisticsRows;
  SetUpDomain(ncols, nrows);
  double** g = Grid();
  double** weights = Grid();
  const std::vector<ColumnRange> ranges = StatisticsRanges(weights);
  const bool ncdump = testsupport::CheckWith({"ncdump"}, "netcdf-bin");
  // Block rows: one, a few that leave a short last block, all but one.
  for (const int blockRows : {1, 5, nrows - 1}) {
    SCOPED_TRACE(blockRows);
    object.writeBlockCells_ = static_cast<std::int64_t>(blockRows) * ncols;
    const std::string directory = "blocks" + std::to_string(blockRows) + "/";
    std::filesystem::create_directories(directory);
    for (const WrittenFile& f : kFormats) {
      if (f.ascii) continue;
      SCOPED_TRACE(f.name);
      // A pool grid write masks the caller's grid by the column ranges.
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = StatisticsValue(r, c);
      object.WriteGrid((directory + "plain_" + f.name).c_str(), g, f.ascii, f.doublePrecision, f.netcdf);
      if (!f.netcdf) {
        ExpectSameBytes(directory + "plain_" + f.file, std::string("plain_") + f.file);
        object.relCellArea_ = weights;
        object.rowColumnRange_ = ranges.data();
        object.WritePoolGrid((directory + "pool_" + f.name).c_str(), g, f.ascii, f.doublePrecision, f.netcdf);
        object.relCellArea_ = nullptr;
        object.rowColumnRange_ = nullptr;
        ExpectSameBytes(directory + "pool_" + f.file, std::string("pool_") + f.file);
        continue;
      }
      if (!ncdump) continue;
      const std::string fixture = testsupport::DataPath("framework/gridbytes/plain_" + std::string(f.file));
      // The same base name, which ncdump lists first.
      std::filesystem::create_directories("whole");
      std::filesystem::copy_file(fixture, std::string("whole/plain_") + f.file,
                                 std::filesystem::copy_options::overwrite_existing);
      ASSERT_EQ(testsupport::RunCommand("ncdump " + directory + "plain_" + f.file + " > blocks.cdl"), 0);
      ASSERT_EQ(testsupport::RunCommand("ncdump whole/plain_" + std::string(f.file) + " > whole.cdl"), 0);
      EXPECT_EQ(testsupport::ReadFile("blocks.cdl"), testsupport::ReadFile("whole.cdl"));
      ASSERT_EQ(testsupport::RunCommand("ncdump -hs " + directory + "plain_" + f.file + " > chunks.cdl"), 0);
      const std::string variable = std::string("plain") + f.name;
      const std::string chunks = variable + ":_ChunkSizes = 1, 37, " + std::to_string(blockRows) + " ;";
      EXPECT_NE(testsupport::ReadFile("chunks.cdl").find(chunks), std::string::npos) << chunks;
    }
  }
}

// A stack of three levels: the value table, and two levels of statistics
// values, in every format; the ASCII stack is read back as "%lf" reads it.
TEST_F(GridBytesTest, StackKeepsItsBytesInEveryFormat) {
  const int nrows = static_cast<int>(kFormatRows.size()), levelCount = 2;
  SetUpDomain(kFormatColumns, nrows);
  double*** stack = object.Alloc3DMatrix(1, nrows, 1, kFormatColumns, levelCount, nrows);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= kFormatColumns; ++c)
      for (int k = 0; k <= levelCount; ++k) stack[r][c][k] = k == 0 ? kFormatRows[r - 1][c - 1] : StatisticsValue(r, c * k);
  const WrittenFile formats[] = {
      {"stack.asc", "stack.asc", true, false, false},  {"stack.flt", "stack.flt", false, false, false},
      {"stack.dbl", "stack.dbl", false, true, false},  {"stackf", "stackf.nc", false, false, true},
      {"stackd", "stackd.nc", false, true, true},
  };
  for (const WrittenFile& f : formats) {
    SCOPED_TRACE(f.name);
    object.WriteStack(f.name, stack, levelCount, f.ascii, f.doublePrecision, f.netcdf);
    ExpectSameBytes(f.file, f.file);
  }
  double*** read = nullptr;
  ASSERT_EQ(object.ReadStack("stack.asc", &read, 0), levelCount);
  char text[64];
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= kFormatColumns; ++c)
      for (int k = 0; k <= levelCount; ++k) {
        std::snprintf(text, sizeof text, "%g", stack[r][c][k]);
        const double expected = std::strtod(text, nullptr);
        if (std::isnan(expected)) EXPECT_TRUE(std::isnan(read[r][c][k]));
        else EXPECT_EQ(read[r][c][k], expected) << r << "/" << c << "/" << k;
      }
  object.Free3DMatrix(read, 1, nrows);
  object.Free3DMatrix(stack, 1, nrows);
}

// An ASCII header over the test domain, but for the counts.
std::string Header(const std::string& ncols, const std::string& nrows) {
  return "ncols " + ncols + "\nnrows " + nrows + "\nxllcorner 3480000\nyllcorner -6\ncellsize 0.1\nnodata_value -9999\n";
}

// A malformed ASCII grid over a 3 x 3 domain and the line its FATAL entry
// shows on the console.
struct MalformedAscii {
  const char* label;
  std::string content;
  const char* fatal;
};

TEST_F(GridBytesTest, MalformedAsciiGivesTheFatalLineAndCode22) {
  const std::string h = Header("3", "3");
  const MalformedAscii cases[] = {
      {"letter in a row", h + "1 2 3\n4 x 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 2, col 2"},
      {"letter after a number", h + "1 2 3\n4 5x 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 2, col 3"},
      {"comma as decimal mark", h + "1 2 3\n4 5,5 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 2, col 3"},
      {"short row", h + "1 2\n4 5 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 3, col 3"},
      {"missing row", h + "1 2 3\n4 5 6\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 3, col 1"},
      {"empty body", h, "error reading ascii grid bad.asc in ASCII-Format in row 1, col 1"},
      {"lone sign", h + "1 2 3\n4 - 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 2, col 2"},
      {"lone point", h + "1 2 3\n4 5 6\n7 . 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 3, col 2"},
      {"hex prefix without digits", h + "1 0x 3\n4 5 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 1, col 2"},
      {"NaN with a payload", h + "1 nan(7) 3\n4 5 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 1, col 3"},
      {"NUL byte", h + "1 2 3\n4 5 6\n7 8 " + std::string(1, '\0') + "9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 3, col 3"},
      {"word for a header count", Header("three", "3"),
       "error reading ascii value #1 from bad.asc"},
      {"header line missing", "ncols 3\nnrows 3\nxllcorner 3480000\nyllcorner -6\nnodata_value -9999\n1 2 3\n",
       "invalid grid header in bad.asc: ncols 3, nrows 3, cellsize -9999"},
      // The file's own grid of 4 x 3 is read before resampling: its row and
      // column are named.
      {"header count larger than the rows",
       Header("4", "3") + "1 2 3\n4 5 6\n7 8 9\n",
       "error reading ascii grid bad.asc in ASCII-Format in row 3, col 2"},
  };
  SetUpDomain(3, 3);
  for (const MalformedAscii& t : cases) {
    SCOPED_TRACE(t.label);
    // Trailing blanks change nothing for the reader; they keep the file long
    // enough for any size check of the header's cell count.
    testsupport::WriteFile("bad.asc", t.content + std::string(200, ' ') + "\n");
    double** g = nullptr;
    auto [console, code] = ConsoleAndCode(
        [&] { object.ReadGrid("bad.asc", &g, 0, true, false, 0.0, false, false, false, false); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(("\n" + console).find("\n" + std::string(t.fatal) + "\n"), std::string::npos) << console;
    EXPECT_EQ(g, nullptr);
  }
}

// Tokens that "%lf" reads although they are unusual, and the value each
// gives; the grid is 3 x 1 and the token stands in the middle.
struct OddToken {
  std::string token;
  double value;
};

TEST_F(GridBytesTest, OddTokensReadAsTheyDidWithScanf) {
  const OddToken cases[] = {
      {"+5", 5.0},          {".5", 0.5},
      {"-.5e1", -5.0},      {"1.e2", 100.0},
      {"1e", 1.0},          {"1e+", 1.0},
      {"00012", 12.0},      {"0x10", 16.0},
      {"0x1.8p1", 3.0},     {"1e-400", 0.0},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"12345678901234567890123", 12345678901234567890123.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"\t\v\f\r\n7", 7.0},
  };
  SetUpDomain(3, 1);
  for (const OddToken& t : cases) {
    SCOPED_TRACE(t.token);
    testsupport::WriteFile("odd.asc", Header("3", "1") + "1 " + t.token + " 3\n");
    double** g = nullptr;
    const int code = ThrownCode([&] { object.ReadGrid("odd.asc", &g, 0, true, false, 0.0, false, false, false, false); });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(g[1][1], 1.0);
    EXPECT_EQ(g[1][2], t.value);
    EXPECT_EQ(std::signbit(g[1][2]), std::signbit(t.value));
    EXPECT_EQ(g[1][3], 3.0);
    grids.push_back(g);
  }
  // "1.5.5" is two numbers.
  testsupport::WriteFile("two.asc", Header("4", "1") + "7 -7 1.5.5\n");
  object.ncols_ = 4;
  double** g = nullptr;
  ASSERT_EQ(ThrownCode([&] { object.ReadGrid("two.asc", &g, 0, true, false, 0.0, false, false, false, false); }), 0);
  EXPECT_EQ(g[1][1], 7.0);
  EXPECT_EQ(g[1][2], -7.0);
  EXPECT_EQ(g[1][3], 1.5);
  EXPECT_EQ(g[1][4], 0.5);
  object.FreeMatrix(g, 1, 1, 1, 4);
  object.ncols_ = 3;
}

// Tokens that "%lf" reads as infinite or nan would carry them into every
// result: the reader names the cell instead.
TEST_F(GridBytesTest, NonFiniteCellsEndWithCode22) {
  SetUpDomain(3, 1);
  for (const char* token : {"inf", "-Infinity", "1e400", "-1e400", "nan", "-NaN"}) {
    SCOPED_TRACE(token);
    testsupport::WriteFile("odd.asc", Header("3", "1") + "1 " + token + " 3\n");
    double** g = nullptr;
    auto [console, code] = ConsoleAndCode(
        [&] { object.ReadGrid("odd.asc", &g, 0, true, false, 0.0, false, false, false, false); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(console.find("grid odd.asc, row 1, column 2: "), std::string::npos) << console;
    EXPECT_NE(console.find(" is no number"), std::string::npos) << console;
    EXPECT_EQ(g, nullptr);
  }
}

}  // namespace
