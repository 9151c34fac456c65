// Grid files, ours against references run in the same process on the same
// data: the ASCII reader against GDAL's AAIGrid driver (GDALOpen and
// GDALRasterIO to Float64), the ASCII writer against a per-cell fprintf
// writer of the same format, the netCDF writer against bare netCDF-C calls
// with the same deflate level and chunking, and the binary writer against one
// fwrite of the same values, and the ASCII stack writer on 1 to 8 threads
// against the same text formatted on one thread value by value. After the
// runs the ratios are printed.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <netcdf.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/asciigrid.h"
#include "framework/diaglog.h"
#include "framework/modelobj.h"

namespace {

// Marks the cells outside the outline in DemValues, goes into the grid object as its nodata_
// value, and is written by the fprintf and bare netCDF references as well, so that the files
// compared carry the same marker.
constexpr double kNodata = -9999.0;

// Sets the geometry members of modelobject by hand, so a grid of any size can be read or written
// without a control file. One object serves one grid size.
class GridObject : public modelobject {
 public:
  GridObject(DiagnosticsLog& log, int ncols, int nrows) : modelobject(log, ModelObjectSettings{}) {
    ncols_ = ncols;
    nrows_ = nrows;
    // The fprintf and bare netCDF references repeat the corner and the cell size as literals. A
    // change here must be made there too, or the files compared would no longer hold the same
    // header and coordinates.
    xllcorner_ = 3480000.0;
    yllcorner_ = 5260000.0;
    cellsize_ = 25.0;
    nodata_ = kNodata;
    // The own rows span the whole grid, in the 1-based numbering that ModelGrid uses for its rows.
    firstOwnRow_ = 1;
    lastOwnRow_ = nrows;
    SetModuleName("bench_grid_io");
  }
  int Rows() const { return nrows_; }
  int Columns() const { return ncols_; }
};

// A DEM-like grid: a smooth surface with ridges, two decimals, and about
// 11 % of the cells nodata outside an irregular outline.
std::vector<double> DemValues(int ncols, int nrows) {
  // Row by row from index 0. The cast comes before the product, so that the size is computed in
  // size_t and not in int.
  std::vector<double> values(static_cast<std::size_t>(ncols) * nrows);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c) {
      // Both run from -0.5 to just below 0.5. In row 0, y is -0.5 and the slope term gives 420 +
      // 900 = 1320; towards the last row it falls to about 420.
      const double x = static_cast<double>(c) / ncols - 0.5, y = static_cast<double>(r) / nrows - 0.5;
      const double angle = std::atan2(y, x);
      // The radius stays between 0.48 and 0.64. A corner lies 0.707 from the centre and is
      // therefore nodata, while the centre cell, which the read benchmarks look at, has a value.
      const double edge = 0.56 + 0.05 * std::sin(5.0 * angle) + 0.03 * std::cos(9.0 * angle);
      double v = kNodata;
      // Two decimals keep every value within six significant digits, since the surface stays below
      // 1360. The %g of the fprintf reference thus prints a value such as 1320.45 without loss.
      if (std::hypot(x, y) < edge)
        v = std::round((420.0 + 900.0 * (0.5 - y) + 35.0 * std::sin(c / 37.0) * std::cos(r / 23.0) +
                        3.0 * std::sin(c * 0.61 + r * 0.37)) * 100.0) / 100.0;
      values[static_cast<std::size_t>(r) * ncols + c] = v;
    }
  return values;
}

// The directory is made at the first call only; later calls just join the name to it. An existing
// directory from an earlier run is accepted.
std::string Scratch(const std::string& name) {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / "tarvel_bench_grid_io";
    std::filesystem::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}

// A domain grid of the model object with the given cells, freed with it.
struct ModelGrid {
  // The object must outlive the grid, because the destructor frees through it. The benchmarks
  // declare the object first, so it is destroyed last.
  GridObject& object;
  double** rows;
  ModelGrid(GridObject& o, const std::vector<double>& values) : object(o) {
    // Bounds start at 1 for rows and columns, while the values start at 0. With 1160 columns,
    // rows[2][3] takes values[1162].
    rows = o.matrix(1, o.Rows(), 1, o.Columns(), o.Rows());
    const int ncols = o.Columns();
    for (int r = 1; r <= o.Rows(); ++r)
      for (int c = 1; c <= ncols; ++c) rows[r][c] = values[static_cast<std::size_t>(r - 1) * ncols + c - 1];
  }
  ~ModelGrid() { object.FreeMatrix(rows, 1, object.Rows(), 1, object.Columns()); }
};

// 16 million cells. The file written by AsciiDem has this size, and both read benchmarks size
// their buffers and loops by it.
constexpr int kAsciiSide = 4000;
constexpr int kOutputColumns = 1160;  // the 1,009,200-cell example basin
constexpr int kOutputRows = 870;

// One log shared by all grid objects here. As a static it is built at the first use and outlives
// each object that refers to it.
DiagnosticsLog& Log() {
  static DiagnosticsLog log(Scratch("bench_grid_io_diag.xml"), 0);
  return log;
}

// The 4000 x 4000 DEM, written once by our writer.
const std::string& AsciiDem() {
  // The benchmark library may call a benchmark function several times while it looks for an
  // iteration count; the static keeps the file from being written again each time.
  static const std::string path = [] {
    GridObject object(Log(), kAsciiSide, kAsciiSide);
    ModelGrid grid(object, DemValues(kAsciiSide, kAsciiSide));
    const std::string p = Scratch("dem4000.asc");
    // The flags, as the calls in this file use them, choose text, double precision and netCDF. The
    // netCDF benchmark passes false, isDouble, true and the binary one false, isDouble, false.
    object.WriteGrid(p.c_str(), grid.rows, true, false, false);
    return p;
  }();
  return path;
}

void BM_AsciiRead_Ours(benchmark::State& state) {
  GridObject object(Log(), kAsciiSide, kAsciiSide);
  // Fetched ahead of the loop, so that writing the file at the first call is not timed.
  const std::string& path = AsciiDem();
  for (auto _ : state) {
    // ReadGrid allocates the matrix and hands it back through the pointer. It is freed in the same
    // iteration, so allocation and release are part of the measured time and memory does not grow
    // with the iterations.
    double** grid = nullptr;
    object.ReadGrid(path.c_str(), &grid, 0, true, false, 0.0, false, false, false, false);
    benchmark::DoNotOptimize(grid[kAsciiSide / 2][kAsciiSide / 2]);
    object.FreeMatrix(grid, 1, kAsciiSide, 1, kAsciiSide);
  }
  // Items are cells, so the reported items per second are cells per second.
  state.SetItemsProcessed(state.iterations() * kAsciiSide * kAsciiSide);
}
BENCHMARK(BM_AsciiRead_Ours)->Unit(benchmark::kMillisecond);

void BM_AsciiRead_Gdal(benchmark::State& state) {
  // The drivers must be registered before GDALOpen, which otherwise finds none for the file.
  GDALAllRegister();
  const std::string& path = AsciiDem();
  std::vector<double> values(static_cast<std::size_t>(kAsciiSide) * kAsciiSide);
  for (auto _ : state) {
    // Opened anew in each iteration, so the text is parsed each time. A dataset kept open could
    // answer later reads from GDAL's block cache.
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr) {
      state.SkipWithError("GDAL cannot open the grid");
      break;
    }
    // Window and buffer have the same size, so nothing is resampled. The two zeros at the end ask
    // for tightly packed pixels and lines.
    const CPLErr error = GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, kAsciiSide, kAsciiSide,
                                      values.data(), kAsciiSide, kAsciiSide, GDT_Float64, 0, 0);
    // Closed before the error is looked at, so that a failed read does not leave the dataset open.
    GDALClose(dataset);
    if (error != CE_None) {
      state.SkipWithError("GDAL cannot read the grid");
      break;
    }
    benchmark::DoNotOptimize(values[values.size() / 2]);
  }
  state.SetItemsProcessed(state.iterations() * kAsciiSide * kAsciiSide);
}
BENCHMARK(BM_AsciiRead_Gdal)->Unit(benchmark::kMillisecond);

void BM_AsciiWrite_Ours(benchmark::State& state) {
  GridObject object(Log(), kAsciiSide, kAsciiSide);
  ModelGrid grid(object, DemValues(kAsciiSide, kAsciiSide));
  const std::string path = Scratch("ours.asc");
  for (auto _ : state) object.WriteGrid(path.c_str(), grid.rows, true, false, false);
  state.SetItemsProcessed(state.iterations() * kAsciiSide * kAsciiSide);
}
BENCHMARK(BM_AsciiWrite_Ours)->Unit(benchmark::kMillisecond);

// The same file written with one fprintf per cell.
void BM_AsciiWrite_Fprintf(benchmark::State& state) {
  GridObject object(Log(), kAsciiSide, kAsciiSide);
  ModelGrid grid(object, DemValues(kAsciiSide, kAsciiSide));
  const std::string path = Scratch("fprintf.asc");
  for (auto _ : state) {
    // Opening and closing are timed too, because fclose is what pushes the last buffered text out.
    std::FILE* out = std::fopen(path.c_str(), "wt");
    std::fprintf(out, "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n",
                 kAsciiSide, kAsciiSide, 3480000.0, 5260000.0, 25.0, kNodata);
    for (int r = 1; r <= kAsciiSide; ++r) {
      for (int c = 1; c <= kAsciiSide; ++c) {
        // A tab goes between values only, so a row has no separator at its end.
        if (c > 1) std::fputc('\t', out);
        std::fprintf(out, "%g", grid.rows[r][c]);
      }
      std::fputc('\n', out);
    }
    std::fclose(out);
  }
  state.SetItemsProcessed(state.iterations() * kAsciiSide * kAsciiSide);
}
BENCHMARK(BM_AsciiWrite_Fprintf)->Unit(benchmark::kMillisecond);

// Output-sized grid values in the exchange-array order the netCDF file holds.
std::vector<double> ExchangeOrder(const std::vector<double>& values, int ncols, int nrows) {
  // Column after column, which matches the dimension order t, x, y of the netCDF variable, where y
  // varies fastest. With 870 rows, the cell in row 1, column 2 moves from index 1162 to 2 * 870 +
  // 1 = 1741.
  std::vector<double> out(values.size());
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      out[static_cast<std::size_t>(c) * nrows + r] = values[static_cast<std::size_t>(r) * ncols + c];
  return out;
}

// Our writer makes a new file in each iteration, as at the first write of a
// grid in a run.
void BM_NetcdfWrite_Ours(benchmark::State& state) {
  // The benchmark argument: 0 writes float, 1 writes double.
  const bool isDouble = state.range(0) != 0;
  GridObject object(Log(), kOutputColumns, kOutputRows);
  ModelGrid grid(object, DemValues(kOutputColumns, kOutputRows));
  int file = 0;
  for (auto _ : state) {
    // A fresh name per iteration, ours_0, ours_1 and so on. The counter restarts with each call of
    // the function, which works because every iteration removes its file.
    const std::string name = Scratch("ours_" + std::to_string(file++));
    object.WriteGrid(name.c_str(), grid.rows, false, isDouble, true);
    // Removing the file is kept out of the timing. The writer has added the .nc ending to the name
    // by itself.
    state.PauseTiming();
    std::filesystem::remove(name + ".nc");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kOutputColumns * kOutputRows);
}
BENCHMARK(BM_NetcdfWrite_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Ends the benchmark with the text of the failed call as its message. It needs a variable named
// state and a function returning void around it. The do-while makes it one statement, so it can
// stand in the unbraced if and else below.
#define NC_CHECK(call)                                  \
  do {                                                  \
    if ((call) != NC_NOERR) {                           \
      state.SkipWithError("netCDF call failed: " #call); \
      return;                                           \
    }                                                   \
  } while (false)

// The same file from the C library: dimensions, coordinates, time, the data
// variable with deflate level 3 and the library's default chunking (which is
// what our writer leaves), its two attributes and the values.
void BM_NetcdfWrite_Bare(benchmark::State& state) {
  const bool isDouble = state.range(0) != 0;
  const std::size_t rows = kOutputRows, cols = kOutputColumns;
  const std::vector<double> doubles = ExchangeOrder(DemValues(kOutputColumns, kOutputRows), kOutputColumns,
                                                    kOutputRows);
  // Converted before the loop, so the float case does not time the narrowing.
  const std::vector<float> floats(doubles.begin(), doubles.end());
  std::vector<double> xs(cols), ys(rows);
  for (std::size_t i = 0; i < cols; ++i) xs[i] = 3480000.0 + static_cast<double>(i) * 25.0;
  // The first y is the northernmost: 5260000 + 869 * 25 = 5281725, falling by 25 per row to
  // 5260000. This agrees with row 0 being the first row of the data.
  for (std::size_t j = 0; j < rows; ++j)
    ys[j] = 5260000.0 + static_cast<double>(rows - 1) * 25.0 - static_cast<double>(j) * 25.0;
  const std::string path = Scratch("bare.nc");
  for (auto _ : state) {
    int nc = 0, xDim = 0, yDim = 0, tDim = 0, xVar = 0, yVar = 0, tVar = 0, data = 0;
    // NC_CLOBBER replaces the file of the iteration before, so one path is enough. With NC_NETCDF4
    // the library changes between define and data mode by itself, which lets definitions and
    // writes alternate below without nc_enddef.
    NC_CHECK(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &nc));
    NC_CHECK(nc_def_dim(nc, "x", cols, &xDim));
    NC_CHECK(nc_def_dim(nc, "y", rows, &yDim));
    NC_CHECK(nc_def_dim(nc, "t", NC_UNLIMITED, &tDim));
    NC_CHECK(nc_def_var(nc, "x", NC_DOUBLE, 1, &xDim, &xVar));
    // No shuffle filter, deflate on, level 3. This has to precede the first write to the variable,
    // after which its storage can no longer be changed.
    NC_CHECK(nc_def_var_deflate(nc, xVar, 0, 1, 3));
    NC_CHECK(nc_put_var_double(nc, xVar, xs.data()));
    // The length is that of the text without a terminating zero, so it must be changed along with
    // the text.
    NC_CHECK(nc_put_att_text(nc, xVar, "units", 25, "m East of reference point"));
    NC_CHECK(nc_def_var(nc, "y", NC_DOUBLE, 1, &yDim, &yVar));
    NC_CHECK(nc_def_var_deflate(nc, yVar, 0, 1, 3));
    NC_CHECK(nc_put_var_double(nc, yVar, ys.data()));
    NC_CHECK(nc_put_att_text(nc, yVar, "units", 26, "m North of reference point"));
    NC_CHECK(nc_def_var(nc, "t", NC_DOUBLE, 1, &tDim, &tVar));
    const std::size_t zero = 0;
    const double t0 = 0.0;
    // The unlimited dimension has length 0 until something is written; this write gives it its
    // first record.
    NC_CHECK(nc_put_var1_double(nc, tVar, &zero, &t0));
    const int dims[3] = {tDim, xDim, yDim};
    NC_CHECK(nc_def_var(nc, "values", isDouble ? NC_DOUBLE : NC_FLOAT, 3, dims, &data));
    NC_CHECK(nc_def_var_deflate(nc, data, 0, 1, 3));
    NC_CHECK(nc_put_att_double(nc, data, "missing_value", NC_DOUBLE, 1, &kNodata));
    const double cellsize = 25.0;
    NC_CHECK(nc_put_att_double(nc, data, "default_cellsize", NC_DOUBLE, 1, &cellsize));
    // One time record holding the whole plane, in the order x, y that ExchangeOrder produced.
    const std::size_t start[3] = {0, 0, 0}, count[3] = {1, cols, rows};
    if (isDouble)
      NC_CHECK(nc_put_vara_double(nc, data, start, count, doubles.data()));
    else
      NC_CHECK(nc_put_vara_float(nc, data, start, count, floats.data()));
    // Closing is timed, since the library may hold compressed chunks back until then.
    NC_CHECK(nc_close(nc));
  }
  state.SetItemsProcessed(state.iterations() * kOutputColumns * kOutputRows);
}
BENCHMARK(BM_NetcdfWrite_Bare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BinaryWrite_Ours(benchmark::State& state) {
  const bool isDouble = state.range(0) != 0;
  GridObject object(Log(), kOutputColumns, kOutputRows);
  ModelGrid grid(object, DemValues(kOutputColumns, kOutputRows));
  const std::string path = Scratch("ours.bin");
  for (auto _ : state) object.WriteGrid(path.c_str(), grid.rows, false, isDouble, false);
  state.SetItemsProcessed(state.iterations() * kOutputColumns * kOutputRows);
}
BENCHMARK(BM_BinaryWrite_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The header and the values, ready in the file's type, with one fwrite each.
void BM_BinaryWrite_Fwrite(benchmark::State& state) {
  const bool isDouble = state.range(0) != 0;
  const std::vector<double> doubles = DemValues(kOutputColumns, kOutputRows);
  const std::vector<float> floats(doubles.begin(), doubles.end());
  // Only the size of the header counts for the timing: 12 values take 48 bytes as float and 96 as
  // double.
  const std::vector<double> header(12, 0.0);
  const std::vector<float> floatHeader(12, 0.0f);
  const std::string path = Scratch("fwrite.bin");
  for (auto _ : state) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (isDouble) {
      std::fwrite(header.data(), sizeof(double), header.size(), out);
      std::fwrite(doubles.data(), sizeof(double), doubles.size(), out);
    } else {
      std::fwrite(floatHeader.data(), sizeof(float), floatHeader.size(), out);
      std::fwrite(floats.data(), sizeof(float), floats.size(), out);
    }
    std::fclose(out);
  }
  state.SetItemsProcessed(state.iterations() * kOutputColumns * kOutputRows);
}
BENCHMARK(BM_BinaryWrite_Fwrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A soil-like stack of the example basin's size: four levels per cell.
constexpr int kStackLevelCount = 3;

// As with ModelGrid, the object must be declared before the stack, because the destructor frees
// through it.
struct ModelStack {
  GridObject& object;
  double*** cells;
  explicit ModelStack(GridObject& o) : object(o) {
    // The level index runs from 0 to kStackLevelCount inclusive, so 3 means four values per cell
    // and 4,036,800 in the whole stack.
    cells = o.Alloc3DMatrix(1, o.Rows(), 1, o.Columns(), kStackLevelCount, o.Rows());
    const std::vector<double> dem = DemValues(o.Columns(), o.Rows());
    // Dividing by 3, 4, 5 and 6 gives each level other digits to format. Nodata cells are divided
    // as well, so level 0 holds -3333 there and not the marker.
    for (int r = 1; r <= o.Rows(); ++r)
      for (int c = 1; c <= o.Columns(); ++c)
        for (int k = 0; k <= kStackLevelCount; ++k)
          cells[r][c][k] = dem[static_cast<std::size_t>(r - 1) * o.Columns() + c - 1] / (k + 3.0);
  }
  ~ModelStack() { object.Free3DMatrix(cells, 1, object.Rows()); }
};

void BM_AsciiStackWrite_Ours(benchmark::State& state) {
  // omp_set_num_threads stays in force after the function returns. The old count is kept here and
  // put back after the loop, so that later benchmarks do not inherit this one's.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  GridObject object(Log(), kOutputColumns, kOutputRows);
  ModelStack stack(object);
  const std::string path = Scratch("stack_ours.asc");
  for (auto _ : state) object.WriteStack(path.c_str(), stack.cells, kStackLevelCount, true, false, false);
  omp_set_num_threads(threads);
  state.SetItemsProcessed(state.iterations() * kOutputColumns * kOutputRows);
}
// Wall-clock time is needed because the CPU time of the calling thread would miss the other
// threads' work. UseRealTime also adds /real_time to the name, which main relies on when it looks
// up the result.
BENCHMARK(BM_AsciiStackWrite_Ours)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The body as one thread formats it value by value into a block writer.
void BM_AsciiStackWrite_OneThread(benchmark::State& state) {
  GridObject object(Log(), kOutputColumns, kOutputRows);
  ModelStack stack(object);
  const std::string path = Scratch("stack_one_thread.asc");
  for (auto _ : state) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    BlockTextWriter text(out);
    for (int r = 1; r <= kOutputRows; ++r)
      for (int c = 1; c <= kOutputColumns; ++c)
        for (int k = 0; k <= kStackLevelCount; ++k) {
          text.PutG(stack.cells[r][c][k]);
          text.Put('\n');
        }
    // The writer collects text in a block of its own, so it has to be emptied before the file is
    // closed, or the end of the text would be missing.
    text.Flush();
    std::fclose(out);
  }
  // Counts cells, not values, as in the benchmark it is compared with; each cell stands for four
  // formatted lines.
  state.SetItemsProcessed(state.iterations() * kOutputColumns * kOutputRows);
}
BENCHMARK(BM_AsciiStackWrite_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, and the time per iteration of every run kept for
// the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Skipped runs and runs without iterations are left out, which also avoids a division by zero.
    // The accumulated time covers all iterations, so 3 s over 6 iterations is kept as 0.5. Under
    // repetitions the last run of a name replaces the earlier ones.
    for (const Run& run : runs)
      if (run.iterations > 0 && !run.error_occurred)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration by full benchmark name, arguments included, such as
  // BM_NetcdfWrite_Ours/0.
  std::map<std::string, double> seconds;
};

void PrintRatio(const RatioReporter& reporter, const char* what, const std::string& ours,
                const std::string& reference, const char* target) {
  const auto a = reporter.seconds.find(ours);
  const auto b = reporter.seconds.find(reference);
  // Prints nothing when either side has no result, for example when a filter left it out, when it
  // was skipped with an error, or when the name given does not match exactly.
  if (a == reporter.seconds.end() || b == reporter.seconds.end()) return;
  // Reference time over our time, so above 1 means ours is faster: 3 s against 1.5 s prints 2.00.
  // The target is only printed next to it, not compared.
  std::printf("%-42s %6.2f  (%s)\n", what, b->second / a->second, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The reporter takes the place of the default one and fills its map during this call, so the
  // ratios can only be printed afterwards.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nspeed of ours over the reference (reference time / our time):\n");
  PrintRatio(reporter, "ASCII read, over GDAL AAIGrid", "BM_AsciiRead_Ours", "BM_AsciiRead_Gdal", "at least 2");
  PrintRatio(reporter, "ASCII write, over per-cell fprintf", "BM_AsciiWrite_Ours", "BM_AsciiWrite_Fprintf",
             "at least 2.5");
  PrintRatio(reporter, "netCDF write float, over bare netCDF-C", "BM_NetcdfWrite_Ours/0", "BM_NetcdfWrite_Bare/0",
             "at least 1/1.1 = 0.91");
  PrintRatio(reporter, "netCDF write double, over bare netCDF-C", "BM_NetcdfWrite_Ours/1",
             "BM_NetcdfWrite_Bare/1", "at least 0.91");
  PrintRatio(reporter, "binary write float, over fwrite", "BM_BinaryWrite_Ours/0", "BM_BinaryWrite_Fwrite/0",
             "at least 1/2 = 0.5");
  PrintRatio(reporter, "binary write double, over fwrite", "BM_BinaryWrite_Ours/1", "BM_BinaryWrite_Fwrite/1",
             "at least 1/1.5 = 0.67");
  // Builds the names that Arg and UseRealTime produce, such as
  // BM_AsciiStackWrite_Ours/4/real_time. The reference has no argument and is the same for all
  // four lines.
  for (const char* threads : {"1", "2", "4", "8"}) {
    const std::string what = std::string("ASCII stack write, ") + threads + " thread(s), over one";
    PrintRatio(reporter, what.c_str(), std::string("BM_AsciiStackWrite_Ours/") + threads + "/real_time",
               "BM_AsciiStackWrite_OneThread/real_time", "grows with the threads");
  }
  benchmark::Shutdown();
  return 0;
}
