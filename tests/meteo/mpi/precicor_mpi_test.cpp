// Point values and the precipitation correction on a divided domain: every
// process gets the values of the cells that others hold (result, scenario
// and elevation grids, mesh corners), corrects every
// station alike, and corrects each of its own cells of the grid once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../correction_fixture.h"
#include "framework/exchange.h"

namespace {

using correctiontest::CorrectionOverPool;
using correctiontest::CorrectionSection;
using correctiontest::InputSection;
using correctiontest::kXll;
using correctiontest::kYll;
using correctiontest::WriteStations;

// A 5 x 4 station mesh of 300 m over the whole grid with a linear field
// (offsets from the grid origin), and a second file of constant gradients.
double Field(double x, double y) { return 8.0 - 0.01 * x + 0.005 * y; }
constexpr double kGradient = 0.004;  // per m of the cell's elevation

void WriteMesh() {
  std::vector<meteokit::Station> mesh;
  std::vector<double> values, gradients;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) {
      const double x = -200.0 + 300.0 * i, y = -200.0 + 300.0 * j;
      mesh.push_back({x, y, 500.0});
      values.push_back(Field(x, y));
      gradients.push_back(kGradient);
    }
  WriteStations("t1.txt", mesh, values);
  WriteStations("t2.txt", mesh, gradients);
}

// Points in every row of the grid, so in every process's rows.
std::vector<std::pair<double, double>> PointsInEveryRow() {
  std::vector<std::pair<double, double>> points;
  for (int r = 1; r <= 7; ++r)
    for (double x : {37.0, 261.0, 488.0, 805.0}) points.push_back({x, 700.0 - 100.0 * r + 41.0});
  return points;
}

int RowOf(double y) { return 7 - static_cast<int>(std::floor(y / 100.0)); }
int ColumnOf(double x) { return static_cast<int>(std::floor(x / 100.0)) + 1; }

// The field at the point plus the gradient times the elevation model at
// its cell (nodata outside the basin).
double Expected(const meteokit::PoolFixture& pool, double x, double y) {
  const int r = RowOf(y), c = ColumnOf(x);
  return Field(x, y) + kGradient * (pool.InBasin(r, c) ? pool.Elevation(r, c) : -9999.0);
}

// True when every process holds the same values.
bool SameOnEveryProcess(std::vector<double> values) {
  std::vector<double> low = values, high = values;
  exchange::ReduceToAll(low.data(), static_cast<int>(low.size()), exchange::Reduction::kMin);
  exchange::ReduceToAll(high.data(), static_cast<int>(high.size()), exchange::Reduction::kMax);
  return low == high;
}

TEST(DividedPointValues, GridCellsAndMeshCornersOfOtherProcessesAreFound) {
  WriteMesh();
  correctiontest::WriteGridList();
  // Scenario grids (the grid of the list for every month) multiply a value of 1.
  WriteStations("one.txt", {{450, 350, 500}}, {1.0});
  std::string scenario = "1\n6";
  for (int month = 1; month <= 12; ++month) scenario += "\na.asc";
  const std::string limits = "none.rgr";
  CorrectionOverPool run({{"temperature", InputSection(6, "t1.txt\nt2.txt", 3000, limits, "0", 9999, 1.0, -1e6, -1e6)},
                          {"radiation", InputSection(9, "list.txt", 3000, correctiontest::kGridListLine, "0",
                                                     9999, 1.0, -1e6, -1e6)},
                          {"humidity", InputSection(4, "one.txt", 3000, "none.rgr", scenario)}},
                         CorrectionSection(0), {}, exchange::Size());
  ASSERT_EQ(run.error, 0) << run.console.Text();
  run.InterpolateAll();
  const auto points = PointsInEveryRow();
  std::vector<double> x, y, z(points.size(), 500.0), mesh(points.size()), grid(points.size()),
      scaled(points.size());
  for (const auto& [px, py] : points) {
    x.push_back(kXll + px);
    y.push_back(kYll + py);
  }
  std::vector<double> buffer(21);
  const int n = static_cast<int>(points.size());
  run.Input("temperature").InterpolateAtPoints(buffer.data(), x.data(), y.data(), z.data(), n, mesh.data());
  run.Input("radiation").InterpolateAtPoints(buffer.data(), x.data(), y.data(), z.data(), n, grid.data());
  run.Input("humidity").InterpolateAtPoints(buffer.data(), x.data(), y.data(), z.data(), n, scaled.data());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto [px, py] = points[k];
    const int r = RowOf(py), c = ColumnOf(px);
    // Bilinear on a linear field is the field; the gradient takes the
    // elevation of the point's cell.
    EXPECT_NEAR(mesh[k], Expected(*run.pool, px, py), 1e-9) << px << "," << py;
    EXPECT_EQ(grid[k], run.pool->InBasin(r, c) ? 10.0 * r + c : -9999.0) << px << "," << py;
    // The scenario grid as read. Outside the basin only process 0 has the
    // file's values, and not in the halo rows that its neighbours send.
    if (run.pool->InBasin(r, c)) { EXPECT_EQ(scaled[k], 10.0 * r + c) << px << "," << py; }
  }
  EXPECT_TRUE(SameOnEveryProcess(mesh));
  EXPECT_TRUE(SameOnEveryProcess(grid));
  EXPECT_TRUE(SameOnEveryProcess(scaled));
}

TEST(DividedCorrection, EveryProcessCorrectsEveryStationAlike) {
  WriteMesh();
  // Precipitation stations across the grid, temperature on the mesh.
  const auto points = PointsInEveryRow();
  std::vector<meteokit::Station> stations;
  for (const auto& [px, py] : points) stations.push_back({px, py, 500.0});
  WriteStations("p.txt", stations, std::vector<double>(points.size(), 10.0));
  CorrectionOverPool run({{"precipitation", InputSection(1, "p.txt")},
                          {"temperature", InputSection(6, "t1.txt\nt2.txt", 3000, "none.rgr", "0", 9999, 1.0, -1e6,
                                                       -1e6)}},
                         CorrectionSection(), {}, exchange::Size());
  ASSERT_EQ(run.error, 0) << run.console.Text();
  ASSERT_FALSE(run.correction->IsGridMode());
  run.correction->CorrectStations();
  const std::vector<double>& p = run.Values("precipitation");
  int rain = 0, snow = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const auto [px, py] = points[k];
    const double t = Expected(*run.pool, px, py);
    ASSERT_GT(std::fabs(t - 0.5), 1e-6);
    (t > 0.5 ? rain : snow) += 1;
    EXPECT_NEAR(p[k + 1], 10.0 * (t > 0.5 ? 1.05 : 1.2), 1e-12) << px << "," << py;
  }
  EXPECT_GT(rain, 0);
  EXPECT_GT(snow, 0);
  EXPECT_TRUE(SameOnEveryProcess(std::vector<double>(p.begin() + 1, p.end())));
}

TEST(DividedCorrection, GridModeCorrectsEachCellOnceAsOnOneProcess) {
  WriteMesh();
  // Temperature and precipitation interpolated, wind from a grid: grid mode.
  const std::vector<correctiontest::InputSpec> inputs = {
      {"precipitation", InputSection(1, "t2.txt")},
      {"temperature", InputSection(6, "t1.txt\nt2.txt", 3000, "none.rgr", "0", 9999, 1.0, -1e6, -1e6)}};
  CorrectionOverPool divided(inputs, CorrectionSection(), {{"wind_speed", 2.0}}, exchange::Size());
  CorrectionOverPool whole(inputs, CorrectionSection(), {{"wind_speed", 2.0}}, 1);
  ASSERT_EQ(divided.error, 0) << divided.console.Text();
  ASSERT_TRUE(divided.correction->IsGridMode());
  for (CorrectionOverPool* run : {&divided, &whole}) {
    run->InterpolateAll();
    run->correction->CorrectGrid();
  }
  const int slot = divided.pool->FindGrid("precipitation");
  divided.pool->HoldWholeOnRoot(slot);
  if (exchange::Rank() != 0) return;
  double** d = divided.Grid("precipitation");
  double** w = whole.Grid("precipitation");
  double** t = whole.Grid("temperature");
  int cells = 0;
  for (int r = 1; r <= whole.pool->Rows(); ++r)
    for (int c = 1; c <= whole.pool->Columns(); ++c) {
      if (!whole.pool->InBasin(r, c)) continue;
      EXPECT_EQ(d[r][c], w[r][c]) << r << "," << c;
      // Once: the constant gradient times the factor, not its square.
      const double factor = t[r][c] > 0.5 ? 1.05 + 0.02 * 2.0 : 1.2 + 0.1 * 2.0;
      EXPECT_NEAR(w[r][c], kGradient * factor, 1e-15) << r << "," << c;
      ++cells;
    }
  EXPECT_GT(cells, 30);
}

}  // namespace
