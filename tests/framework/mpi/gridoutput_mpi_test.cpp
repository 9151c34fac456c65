// Scheduled outputs on 1 to 4 processes: the grid and its sum are written
// as the same files whatever the count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "../decomposition_builder.h"
#include "../domain_object.h"
#include "framework/exchange.h"
#include "framework/exchange_limits.h"
#include "support/test_support.h"

using testdecomp::CellValue;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;
using testdecomp::TestStack;

// A grid of one process's cells registered in slot 3 of a divided object
// writing text grids, the run ending at 15 January 2024, endHour:00.
struct DividedTextGrid {
  DividedTextGrid(const char* file, const char* name, int code, int endHour,
                  const std::vector<std::string>& regions = testdecomp::SevenByNineFixture(exchange::Size()))
      : d(regions, rank, size),
        object(log, d),
        grid(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata) {
    object.writeAsciiGrids_ = true;
    object.RegisterGrid(3, file, grid.data(), nullptr, 0, name, code, d.firstRow(), d.lastRow());
    object.minToIntEndHours_ = 1.0;
    object.SetEndDate(2024, 1, 15, endHour, 0);
  }
  // Own cells: their cell value plus shift.
  void Fill(double shift) {
    for (int r = d.firstRow(); r <= d.lastRow(); ++r)
      for (int c = 1; c <= d.ncols(); ++c)
        if (d.Region(r, c) == rank) grid[r][c] = CellValue(r, c) + shift;
  }
  void Write(int hour) {
    object.currentDate_ = {0, hour, 15, 1, 2024};
    object.WriteGridOutputs(3, 1, 0);
  }

  const int rank = exchange::Rank(), size = exchange::Size();
  Decomposition d;
  DiagnosticsLog log{"diag.xml", 4};
  DomainObject object;
  TestGrid grid;
};

// Three hourly calls of code 11 with value CellValue + call: the last grid
// and the sum 3 * CellValue + 0 + 1 + 2 in every valid cell.
static void GatheredGridAndSumMatch(const std::vector<std::string>& regions) {
  DividedTextGrid run("runoff.asc", "runoff", 11, 2, regions);
  const Decomposition& d = run.d;
  for (int call = 0; call < 3; ++call) {
    run.Fill(call);
    run.Write(call);
  }
  exchange::Barrier();
  if (run.rank == 0) {
    // The expected files, written by one object from whole grids.
    DiagnosticsLog alone("diag-alone.xml", 4);
    DomainObject reference(alone, d.nrows(), d.ncols());
    TestGrid last(d.nrows(), d.ncols(), 1, d.nrows(), kNodata), sum(d.nrows(), d.ncols(), 1, d.nrows(), kNodata);
    for (int r = 1; r <= d.nrows(); ++r)
      for (int c = 1; c <= d.ncols(); ++c)
        if (d.Valid(r, c)) {
          last[r][c] = CellValue(r, c) + 2;
          sum[r][c] = 3 * CellValue(r, c) + 3;
        }
    reference.WriteGrid("expected.asc", last.data(), true, false, false);
    reference.WriteGrid("expected.sum", sum.data(), true, false, false);
    EXPECT_EQ(testsupport::RunCommand("cmp expected.asc runoff.asc"), 0);
    EXPECT_EQ(testsupport::RunCommand("cmp expected.sum runoff.sum"), 0);
  }
  exchange::Barrier();
}

// Both basins; in the wide one each process's text takes several blocks,
// and once more with every row block's cells sent in pieces of 5, as blocks
// beyond an int count go.
TEST(GridOutputsMpi, GatheredGridAndSumMatchTheOneProcessFiles) {
  struct Case {
    bool wide;
    std::int64_t piece;  // 0: as the programs send
  };
  for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{true, 5}}) {
    SCOPED_TRACE(std::string(c.wide ? "wide bands" : "seven by nine") + ", pieces of " + std::to_string(c.piece));
    const std::int64_t former = exchange::LargestPiece();
    if (c.piece > 0) exchange::LargestPiece() = c.piece;
    GatheredGridAndSumMatch(c.wide ? testdecomp::WideBands(exchange::Size(), 400)
                                   : testdecomp::SevenByNineFixture(exchange::Size()));
    exchange::LargestPiece() = former;
  }
}

// A disk that fills while the processes write a text grid keeps the grid
// written before whole on every process count, leaves no side file and ends
// the write on every process.
TEST(GridOutputsMpi, FailedTextGridKeepsTheEarlierFile) {
  DividedTextGrid run("kept.asc", "kept", 1, 23);
  run.Fill(0.0);
  run.Write(1);
  exchange::Barrier();
  const std::string earlier = testsupport::ReadFile("kept.asc");
  ASSERT_FALSE(earlier.empty());
  run.Fill(0.5);
  int code = 0;
  {
    // Room for the header, not for the cells.
    testsupport::FileSizeLimit limit(200);
    try {
      run.Write(2);
    } catch (int thrown) {
      code = thrown;
    }
  }
  // One process writes alone through a buffer that can still hold the cells
  // when the file is closed.
  if (run.size > 1) EXPECT_EQ(code, 18);
  else EXPECT_TRUE(code == 18 || code == 27) << code;
  exchange::Barrier();
  EXPECT_TRUE(testsupport::ReadFile("kept.asc") == earlier);
  EXPECT_FALSE(testsupport::FileExists("kept.asc.tmp"));
  exchange::Barrier();
  if (run.rank == 0) std::remove("kept.asc");
  exchange::Barrier();
}

// A binary or netCDF grid that process 0 cannot create ends the write on
// every process with code 26, after the blocks of the other processes have
// moved: the next write of the run still gets every cell.
TEST(GridOutputsMpi, FailedGatheredWriteEndsEveryProcessAndTheNextWriteIsWhole) {
  const struct {
    const char* label;
    bool doublePrecision, netcdf;
    const char* written;
  } formats[] = {{"binary", true, false, "gathered.dbl"}, {"netCDF", false, true, "gathered.dbl.nc"}};
  for (const auto& format : formats) {
    SCOPED_TRACE(format.label);
    DividedTextGrid run("gathered.dbl", "gathered", 1, 23);
    run.object.writeAsciiGrids_ = false;
    run.object.writeDoubleGrids_ = format.doublePrecision;
    run.object.writeNetcdfGrids_ = format.netcdf;
    run.object.writeBlockCells_ = 18;  // two rows a block
    run.object.outputDirectory_ = "missing/";
    run.Fill(0.0);
    int code = 0;
    try {
      run.Write(1);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 26);
    run.object.outputDirectory_ = "";
    run.Write(2);
    exchange::Barrier();
    if (run.rank == 0) {
      DiagnosticsLog alone("diag-alone.xml", 4);
      DomainObject reader(alone, run.d.nrows(), run.d.ncols());
      double** read = nullptr;
      reader.ReadGrid(format.written, &read, 0, true, false, 0.0, false, true, true, false);
      for (int r = 1; r <= run.d.nrows(); ++r)
        for (int c = 1; c <= run.d.ncols(); ++c)
          EXPECT_EQ(read[r][c], run.d.Valid(r, c) ? CellValue(r, c) : kNodata) << r << "/" << c;
      reader.FreeMatrix(read, 1, run.d.nrows(), 1, run.d.ncols());
      std::remove(format.written);
    }
    exchange::Barrier();
  }
}

namespace {

// What the scheduled outputs see outside the zone grid: never written.
constexpr double kOutsideValue = 777.0;
constexpr int kLevelCount = 1;

struct OutputFormat {
  const char* name;
  bool ascii, doublePrecision, netcdf;
  // Cells per block of rows on their way to process 0; 0 the default.
  std::int64_t blockCells = 0;
};

// The grids and the stack of one object over the rows it holds, in pool
// slots 3 and up, with write codes asking for every kind of output:
// "runoff" every call, its sum, minimum, maximum and vegetation-period sum;
// "recharge" every call and its mean over the run; "evap" at the end of the
// day with its day mean; the stack "snowpack" every call.
struct ScheduledGrids {
  ScheduledGrids(DomainObject& object, int nrows, int ncols, int firstRow, int lastRow)
      : runoff(nrows, ncols, firstRow, lastRow, kNodata),
        recharge(nrows, ncols, firstRow, lastRow, kNodata),
        evap(nrows, ncols, firstRow, lastRow, kNodata),
        vegetationStart(nrows, ncols, firstRow, lastRow, 0.0),
        vegetationStop(nrows, ncols, firstRow, lastRow, -1.0),
        vegetationDuration(nrows, ncols, firstRow, lastRow, 3.0),
        snowpack(nrows, ncols, kLevelCount, firstRow, lastRow, kNodata) {
    object.RegisterGrid(3, "runoff", runoff.data(), nullptr, 0, "runoff", 1311, firstRow, lastRow);
    object.RegisterGrid(4, "recharge", recharge.data(), nullptr, 0, "recharge", 51, firstRow, lastRow);
    object.RegisterGrid(5, "evap", evap.data(), nullptr, 0, "evap", 84, firstRow, lastRow);
    object.RegisterGrid(6, "vstart", vegetationStart.data(), nullptr, 0, "VegetationStart1", 0, firstRow, lastRow);
    object.RegisterGrid(7, "vstop", vegetationStop.data(), nullptr, 0, "VegetationStop1", 0, firstRow, lastRow);
    object.RegisterGrid(8, "vdur", vegetationDuration.data(), nullptr, 0, "VegetationDuration1", 0, firstRow,
                        lastRow);
    object.RegisterGrid(9, "snowpack", nullptr, snowpack.data(), kLevelCount, "snowpack", 1, firstRow, lastRow);
  }
  // Call k's values in the cells for which own is true, kOutsideValue + k
  // outside the zone grid.
  template <typename Own>
  void Set(int k, int firstRow, int lastRow, int ncols, const std::vector<std::vector<double>>& zone, Own own) {
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const bool outside = zone[r][c] == kNodata;
        if (!outside && !own(r, c)) continue;
        for (TestGrid* grid : {&runoff, &recharge, &evap}) (*grid)[r][c] = outside ? kOutsideValue + k : CellValue(r, c) + k;
        for (int l = 0; l <= kLevelCount; ++l) snowpack[r][c][l] = outside ? kOutsideValue + k : CellValue(r, c, l) + k;
      }
  }
  TestGrid runoff, recharge, evap, vegetationStart, vegetationStop, vegetationDuration;
  TestStack snowpack;
};

// Three hourly calls ending the day and the run at 24:00 of 15 January 2024;
// the vegetation period ends at the last.
template <typename SetValues>
void RunThreeCalls(DomainObject& object, int ownCellsOnly, SetValues set) {
  object.minToIntEndHours_ = 1.0;
  object.SetEndDate(2024, 1, 15, 23, 0);
  for (int k = 0; k < 3; ++k) {
    set(k);
    object.currentDate_ = {0, 21 + k, 15, 1, 2024};
    if (k == 2) object.Slot(3).vegetationEndFlag = 1;
    for (int slot = 3; slot <= 5; ++slot) object.WriteGridOutputs(slot, ownCellsOnly, 0);
    object.WriteRegisteredGrid(9);
  }
}

std::set<std::string> FilesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

class ScheduledOutputsMpi : public ::testing::TestWithParam<OutputFormat> {};

// The divided run's files equal, byte for byte, those of process 0 writing
// whole grids without gathering (the one-process path), for every kind of
// output; read back, the grids hold nodata wherever the zone grid has
// nodata and the aggregates of the three calls elsewhere.
TEST_P(ScheduledOutputsMpi, EveryKindMatchesTheOneProcessFilesWithNodataOutsideTheZoneGrid) {
  const OutputFormat& format = GetParam();
  const int rank = exchange::Rank(), size = exchange::Size();
  Decomposition d(testdecomp::SevenByNineFixture(size), rank, size);
  Decomposition whole(testdecomp::SevenByNineFixture(1), 0, 1);
  const int nrows = d.nrows(), ncols = d.ncols();
  std::vector<std::vector<double>> zone(nrows + 1, std::vector<double>(ncols + 1, kNodata));
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (whole.Valid(r, c)) zone[r][c] = 1.0;
  const std::string divided = std::string(format.name) + "_divided/", alone = std::string(format.name) + "_alone/";
  if (rank == 0) {
    std::filesystem::create_directory(divided);
    std::filesystem::create_directory(alone);
  }
  exchange::Barrier();
  auto configure = [&](DomainObject& object, const std::string& directory) {
    object.writeAsciiGrids_ = format.ascii;
    object.writeDoubleGrids_ = format.doublePrecision;
    object.writeNetcdfGrids_ = format.netcdf;
    object.outputDirectory_ = directory;
    if (format.blockCells > 0) object.writeBlockCells_ = format.blockCells;
  };

  DiagnosticsLog log("diag.xml", 4);
  {
    DomainObject object(log, d);
    configure(object, divided);
    ScheduledGrids grids(object, nrows, ncols, d.firstRow(), d.lastRow());
    RunThreeCalls(object, 1, [&](int k) {
      grids.Set(k, d.firstRow(), d.lastRow(), ncols, zone, [&](int r, int c) { return d.Region(r, c) == rank; });
    });
  }
  // Every process holds every row; only process 0 writes, from its own grids.
  DiagnosticsLog aloneLog("diag-alone.xml", 4);
  DomainObject reference(aloneLog, nrows, ncols);
  configure(reference, alone);
  reference.rowColumnRange_ = whole.rowColumnRange().data();
  TestGrid zoneGrid(nrows, ncols, 1, nrows, kNodata);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) zoneGrid[r][c] = zone[r][c];
  reference.RegisterGrid(1, "zone", zoneGrid.data(), nullptr, 0, "zone", 0, 1, nrows);
  reference.RegisterGrid(2, "unused", zoneGrid.data(), nullptr, 0, "unused", 0, 1, nrows);
  {
    ScheduledGrids grids(reference, nrows, ncols, 1, nrows);
    RunThreeCalls(reference, 0, [&](int k) { grids.Set(k, 1, nrows, ncols, zone, [](int, int) { return true; }); });
  }
  exchange::Barrier();
  if (rank != 0) return;

  const std::set<std::string> files = FilesIn(alone);
  EXPECT_EQ(FilesIn(divided), files);
  for (const std::string& name : files)
    EXPECT_EQ(testsupport::RunCommand("cmp " + divided + name + " " + alone + name), 0) << name;

  // The last record of each grid: the name as written, and the value of an
  // inside cell from its cell value v.
  const std::string nc = format.netcdf ? ".nc" : "";
  const struct {
    std::string name;
    double (*expected)(double v);
  } grids[] = {
      {"runoff" + nc, [](double v) { return v + 2; }},
      {"runoff.sum" + nc, [](double v) { return 3 * v + 3; }},
      {"runoff.min" + nc, [](double v) { return v; }},
      {"runoff.max" + nc, [](double v) { return v + 2; }},
      {"runoff_2024_vegper.sum" + nc, [](double v) { return 3 * v + 3; }},
      {"recharge.mit" + nc, [](double v) { return v + 1; }},
      {"evap" + nc, [](double v) { return v + 2; }},
      {"evap_002401.15m" + nc, [](double v) { return v + 1; }},
  };
  // Read back without a zone grid, which the netCDF reader would mask by.
  DomainObject reader(aloneLog, nrows, ncols);
  for (const auto& grid : grids) {
    SCOPED_TRACE(grid.name);
    ASSERT_EQ(files.count(grid.name), 1u);
    double** read = nullptr;
    std::string name = divided + grid.name;
    // Grids written at every call are netCDF files of three records.
    if (format.netcdf && (grid.name == "runoff.nc")) name += "<runoff>2";
    reader.ReadGrid(name.c_str(), &read, 0, true, false, 0.0, false, true, true, false);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const double expected = zone[r][c] == kNodata ? kNodata : grid.expected(CellValue(r, c));
        EXPECT_NEAR(read[r][c], expected, 1e-4 * std::fabs(expected)) << r << "/" << c;
      }
    reader.FreeMatrix(read, 1, nrows, 1, ncols);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScheduledOutputsMpi,
                         ::testing::Values(OutputFormat{"ascii", true, false, false},
                                           OutputFormat{"single", false, false, false},
                                           OutputFormat{"double", false, true, false},
                                           OutputFormat{"netcdf", false, true, true},
                                           // Two rows of nine columns a block, the last block short.
                                           OutputFormat{"double_blocks", false, true, false, 18},
                                           OutputFormat{"netcdf_single_blocks", false, false, true, 18},
                                           OutputFormat{"netcdf_blocks", false, true, true, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
