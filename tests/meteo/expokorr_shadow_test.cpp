// The terrain shadow cast by line walks, against the analytic shadow length
// h / tan e of a wall and of a tower on a flat plane.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "meteo/expokorr.h"

namespace {

constexpr double kNodata = -9999.0;
constexpr double kDegree = M_PI / 180.0;

// A grid indexed [1..nrows][1..ncols].
class Grid {
 public:
  Grid(int nrows, int ncols, double value)
      : cells_(static_cast<std::size_t>((nrows + 1) * (ncols + 1)), value), rows_(nrows + 1) {
    for (int r = 0; r <= nrows; ++r) rows_[r] = cells_.data() + r * (ncols + 1);
  }
  double** rows() { return rows_.data(); }
  double* operator[](int r) { return rows_[r]; }

 private:
  std::vector<double> cells_;
  std::vector<double*> rows_;
};

struct WallCase {
  const char* sun;
  double azimuth;    // radians
  double elevation;  // degrees
  bool wallAlongColumn;  // a north-south wall in column `wall`, else an east-west wall in row `wall`
  int wall;
  int towards;  // +1: the shadow falls towards higher indices
  int shaded;   // analytic: the largest k with 100 m - k 10 m tan e > 0
  int edge;     // the line along the sunny edge, where rays run along it
};

// h / tan e: 100 / (10 tan 40 deg) = 11.92 and 100 / (10 tan 30 deg) = 17.32
// cells. 40 and 30 degrees, not 45: tan 45 deg rounds below 1, and the
// shadow line would stay a hair above the ground at the 10th cell.
const WallCase kWalls[] = {
    {"east", M_PI / 2.0, 40.0, true, 20, -1, 11, 1},
    {"west", 3.0 * M_PI / 2.0, 40.0, true, 10, +1, 11, 30},
    {"south", M_PI, 30.0, false, 27, -1, 17, 30},
    {"north", 0.0, 30.0, false, 4, +1, 17, 30},
};

TEST(TerrainShadow, WallShadeIsAsLongAsTheWallHeightOverTheTangentOfTheSun) {
  constexpr int n = 30;
  for (const WallCase& w : kWalls) {
    SCOPED_TRACE(w.sun);
    Grid elevation(n, n, 0.0), zone(n, n, 1.0), shadow(n, n, -1.0);
    for (int k = 1; k <= n; ++k) {
      if (w.wallAlongColumn)
        elevation[k][w.wall] = 100.0;
      else
        elevation[w.wall][k] = 100.0;
    }
    CastTerrainShadow(elevation.rows(), zone.rows(), n, n, 10.0, w.azimuth, w.elevation * kDegree, shadow.rows());
    for (int line = 1; line <= n; ++line) {
      if (line == w.edge) continue;
      auto at = [&](int along) { return w.wallAlongColumn ? shadow[line][along] : shadow[along][line]; };
      for (int k = 1; k <= w.shaded; ++k) EXPECT_EQ(at(w.wall + w.towards * k), 1.0) << line << " " << k;
      EXPECT_EQ(at(w.wall + w.towards * (w.shaded + 1)), 0.0) << line;
      EXPECT_EQ(at(w.wall), 0.0) << line;
      EXPECT_EQ(at(w.wall - w.towards), 0.0) << line;  // the sunny side
    }
  }
}

TEST(TerrainShadow, TowerShadowPointsAwayFromTheSunAndEndsAtItsLength) {
  constexpr int n = 41, centre = 21;
  constexpr double cellsize = 10.0, height = 100.0, sunElevation = 35.0 * kDegree;
  const double length = height / std::tan(sunElevation) / cellsize;  // 14.3 cells
  for (double azimuth : {0.3, 1.2, 2.0, 2.9, 3.5, 4.3, 5.0, 5.9}) {
    SCOPED_TRACE(azimuth);
    Grid elevation(n, n, 0.0), zone(n, n, 1.0), shadow(n, n, 0.0);
    elevation[centre][centre] = height;
    CastTerrainShadow(elevation.rows(), zone.rows(), n, n, cellsize, azimuth, sunElevation, shadow.rows());
    int shaded = 0;
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        if (shadow[r][c] != 1.0) continue;
        ++shaded;
        const double east = c - centre, north = centre - r;
        // Away from the sun, within the shadow length and one cell diagonal,
        // and near the line through the tower.
        EXPECT_LT(east * std::sin(azimuth) + north * std::cos(azimuth), 0.0) << r << "," << c;
        EXPECT_LE(std::hypot(east, north), length + std::sqrt(2.0)) << r << "," << c;
        EXPECT_LE(std::fabs(east * std::cos(azimuth) - north * std::sin(azimuth)), 1.5) << r << "," << c;
      }
    // A step covers at most a cell diagonal: at least length / sqrt 2 steps.
    EXPECT_GE(shaded, 10);
  }
}

TEST(TerrainShadow, CellsOutsideTheModelAreaKeepTheirValueAndPassTheLineOn) {
  // Sun due east: a 100 m wall in column 19 shades columns 18 to 8; the
  // cells outside the model area in column 12 neither get a value nor stop
  // the shadow, however high their elevation.
  constexpr int n = 12;
  Grid elevation(n, 20, 0.0), zone(n, 20, 1.0), shadow(n, 20, 7.0);
  for (int r = 1; r <= n; ++r) {
    elevation[r][19] = 100.0;
    zone[r][12] = kNodata;
    elevation[r][12] = 500.0;  // ignored there
  }
  CastTerrainShadow(elevation.rows(), zone.rows(), n, 20, 10.0, M_PI / 2.0, 40.0 * kDegree, shadow.rows());
  for (int r = 2; r <= n; ++r) {
    EXPECT_EQ(shadow[r][12], 7.0);
    EXPECT_EQ(shadow[r][8], 1.0);
    EXPECT_EQ(shadow[r][7], 0.0);
    EXPECT_EQ(shadow[r][20], 7.0);  // start cell
  }
}

TEST(TerrainShadow, ThreadsGiveTheShadowOfOneThread) {
  // Rough terrain with holes in the model area, where rays cross and run
  // along each other; every quadrant and both stepping directions.
  constexpr int nrows = 37, ncols = 53;
  Grid elevation(nrows, ncols, 0.0), zone(nrows, ncols, 1.0);
  std::uint32_t seed = 12345;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      seed = seed * 1664525u + 1013904223u;
      elevation[r][c] = 40.0 * std::sin(0.3 * r) * std::cos(0.2 * c) + static_cast<double>(seed >> 24) * 0.2;
      if ((r * 7 + c * 3) % 11 == 0) zone[r][c] = kNodata;
    }
  const int threadsBefore = omp_get_max_threads();
  for (double azimuth : {0.2, 1.0, 1.5707963267949, 2.0, 2.8, 3.4, 4.4, 5.0, 6.1}) {
    for (double sunElevation : {8.0 * kDegree, 25.0 * kDegree}) {
      SCOPED_TRACE(azimuth);
      SCOPED_TRACE(sunElevation);
      omp_set_num_threads(1);
      Grid expected(nrows, ncols, -1.0);
      CastTerrainShadow(elevation.rows(), zone.rows(), nrows, ncols, 10.0, azimuth, sunElevation, expected.rows(),
                        kNodata);
      std::vector<std::uint16_t> marks;  // kept between calls, as by the model
      for (int threads : {2, 3, 8, 1}) {
        omp_set_num_threads(threads);
        Grid shadow(nrows, ncols, -1.0);
        CastTerrainShadow(elevation.rows(), zone.rows(), nrows, ncols, 10.0, azimuth, sunElevation, shadow.rows(),
                          kNodata, marks);
        for (int r = 1; r <= nrows; ++r)
          for (int c = 1; c <= ncols; ++c) ASSERT_EQ(shadow[r][c], expected[r][c]) << threads << ": " << r << "," << c;
        // The threads share one grid of marks, not one each.
        EXPECT_LE(marks.size(), static_cast<std::size_t>(nrows) * ncols) << threads;
      }
    }
  }
  omp_set_num_threads(threadsBefore);
}

TEST(TerrainShadow, ClearingInTheCastEqualsClearingBefore) {
  // The shadow grid holds the last sub-step's values; the cast that clears
  // the model area itself must leave what clearing it first and casting
  // leaves, on every thread count, also where the sun gives no direction.
  constexpr int nrows = 29, ncols = 41;
  Grid elevation(nrows, ncols, 0.0), zone(nrows, ncols, 1.0), stale(nrows, ncols, 0.0);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      elevation[r][c] = 30.0 * std::sin(0.4 * r) * std::cos(0.25 * c);
      if ((r * 5 + c * 3) % 13 == 0) zone[r][c] = kNodata;
      stale[r][c] = (r + c) % 2 == 0 ? 1.0 : -1.0;
    }
  auto copyOfStale = [&] {
    Grid grid(nrows, ncols, 0.0);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) grid[r][c] = stale[r][c];
    return grid;
  };
  const int threadsBefore = omp_get_max_threads();
  for (double azimuth : {0.7, 2.5, 4.0, 5.5, std::nan("")}) {
    SCOPED_TRACE(azimuth);
    omp_set_num_threads(1);
    Grid expected = copyOfStale();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zone[r][c] > kNodata) expected[r][c] = 0.0;
    CastTerrainShadow(elevation.rows(), zone.rows(), nrows, ncols, 10.0, azimuth, 15.0 * kDegree, expected.rows(),
                      kNodata);
    std::vector<std::uint16_t> marks;
    for (int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      Grid shadow = copyOfStale();
      CastTerrainShadow(elevation.rows(), zone.rows(), nrows, ncols, 10.0, azimuth, 15.0 * kDegree, shadow.rows(),
                        kNodata, marks, true);
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) ASSERT_EQ(shadow[r][c], expected[r][c]) << threads << ": " << r << "," << c;
    }
  }
  omp_set_num_threads(threadsBefore);
}

}  // namespace
