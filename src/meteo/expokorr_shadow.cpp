// The terrain shadow: integer line walks away from the sun, from every cell
// of the two grid edges that face it, lowering a shadow line by the sun's
// elevation and raising it to every cell that it meets below the ground.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "meteo/expokorr.h"

namespace {

// Quadrant bounds of the sun azimuth (radians from north, clockwise); kept at
// these values so that the sun exactly east, south or west picks the same
// edges as ever.
constexpr double kEast = 1.570796326795;
constexpr double kSouth = 3.14159265359;
constexpr double kWest = 4.7123889803850005;
// Above this |cos a| the ray steps one row at a time, else one column.
constexpr double kDiagonalCosine = 0.707106781;
// Blocks of rays per thread: enough for a slow core to hand work on.
constexpr int kRayBlocksPerThread = 4;
// A block number and the shade fit one 16-bit mark.
constexpr int kMostRayBlocks = 32766;

struct Walk {
  int edgeRow = 1;
  int edgeColumn = 1;
  int rowStep = 1;     // +1 southwards
  int columnStep = 1;  // +1 eastwards
  bool byColumns = true;
  long cells = 1;      // of the stepping direction: ncols or nrows
  long advance = 0;    // added per step; one cross step per `cells`
  double drop = 0.0;   // m per step
};

Walk WalkAwayFromSun(int nrows, int ncols, double cellsize, double azimuth, double elevationAngle) {
  // The two edges facing the sun: a whole row, and a column in every other row.
  Walk walk;
  if (azimuth <= kEast) {
    walk.edgeRow = 1, walk.edgeColumn = ncols, walk.rowStep = 1, walk.columnStep = -1;
  } else if (azimuth <= kSouth) {
    walk.edgeRow = nrows, walk.edgeColumn = ncols, walk.rowStep = -1, walk.columnStep = -1;
  } else if (azimuth <= kWest) {
    walk.edgeRow = nrows, walk.edgeColumn = 1, walk.rowStep = -1, walk.columnStep = 1;
  } else {
    walk.edgeRow = 1, walk.edgeColumn = 1, walk.rowStep = 1, walk.columnStep = 1;
  }
  const double sinA = std::sin(azimuth), cosA = std::cos(azimuth), tanE = std::tan(elevationAngle);
  walk.byColumns = std::fabs(cosA) <= kDiagonalCosine;
  if (walk.byColumns) {
    walk.cells = ncols;
    walk.advance = static_cast<long>(std::fabs(ncols * cosA / sinA));
    walk.drop = std::fabs(cellsize / sinA) * tanE;
  } else {
    walk.cells = nrows;
    walk.advance = static_cast<long>(std::fabs(nrows * sinA / cosA));
    walk.drop = std::fabs(cellsize / cosA) * tanE;
  }
  return walk;
}

// The start cell of ray i of the fixed order: the edge row first, then the
// edge column in every other row.
std::pair<int, int> RayStart(const Walk& walk, int ncols, int i) {
  if (i < ncols) return {walk.edgeRow, i + 1};
  const int r = i - ncols + 1;
  return {r >= walk.edgeRow ? r + 1 : r, walk.edgeColumn};
}

// Walks one ray from (r, c); mark(r, c, shaded) for every model-area cell it meets.
template <class Mark>
void CastRay(const Walk& walk, double** elevation, double** zone, int nrows, int ncols, double nodata, int r, int c,
             Mark&& mark) {
  double line = elevation[r][c];
  long carry = -(walk.cells / 2);
  for (;;) {
    line -= walk.drop;
    carry += walk.advance;
    const bool cross = carry >= 0;
    if (cross) carry -= walk.cells;
    const int nextRow = r + (walk.byColumns ? (cross ? walk.rowStep : 0) : walk.rowStep);
    const int nextColumn = c + (walk.byColumns ? walk.columnStep : (cross ? walk.columnStep : 0));
    if (nextRow < 1 || nextRow > nrows || nextColumn < 1 || nextColumn > ncols) return;
    r = nextRow;
    c = nextColumn;
    if (!(zone[r][c] > nodata)) continue;  // outside the model area the line passes on
    const bool shaded = line > elevation[r][c];
    if (!shaded) line = elevation[r][c];
    mark(r, c, shaded);
  }
}

}  // namespace

void CastTerrainShadow(double** elevation, double** zone, int nrows, int ncols, double cellsize, double azimuth,
                       double elevationAngle, double** shadowOut, double nodata) {
  std::vector<std::uint16_t> marks;
  CastTerrainShadow(elevation, zone, nrows, ncols, cellsize, azimuth, elevationAngle, shadowOut, nodata, marks);
}

void CastTerrainShadow(double** elevation, double** zone, int nrows, int ncols, double cellsize, double azimuth,
                       double elevationAngle, double** shadowOut, double nodata, std::vector<std::uint16_t>& marks,
                       bool clearModelArea) {
  if (nrows < 1 || ncols < 1) return;
  // Every model-area cell to 0 first: the cells that no ray marks keep it.
  auto clearAll = [&] {
    if (!clearModelArea) return;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zone[r][c] > nodata) shadowOut[r][c] = 0.0;
  };
  if (!std::isfinite(azimuth) || !std::isfinite(elevationAngle)) {
    clearAll();
    return;
  }
  const Walk walk = WalkAwayFromSun(nrows, ncols, cellsize, azimuth, elevationAngle);
  const int rays = ncols + nrows - 1;
  const int threads = omp_get_max_threads();
  if (threads <= 1) {
    clearAll();
    // Where rays cross, the later one in the fixed order decides.
    for (int i = 0; i < rays; ++i) {
      const auto [r, c] = RayStart(walk, ncols, i);
      CastRay(walk, elevation, zone, nrows, ncols, nodata, r, c,
              [shadowOut](int rr, int cc, bool shaded) { shadowOut[rr][cc] = shaded ? 1.0 : 0.0; });
    }
    return;
  }

  // The rays run in blocks on the threads. They mark the cells they meet in
  // one shared grid with the block number and the shade; a ray overwrites a
  // mark of its own or a lower block, so per cell the highest block decides,
  // and within a block its later ray: as in the fixed order. One grid of
  // marks whatever the thread count.
  const auto cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  if (marks.size() < cells) marks.resize(cells);
  const int blocks = std::min({rays, kRayBlocksPerThread * threads, kMostRayBlocks});
  std::uint16_t* const allMarks = marks.data();
#pragma omp parallel num_threads(threads)
  {
#pragma omp for schedule(static)
    for (int r = 0; r < nrows; ++r)
      std::fill(allMarks + static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols),
                allMarks + static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(ncols), std::uint16_t{0});
#pragma omp for schedule(dynamic, 1)
    for (int b = 0; b < blocks; ++b) {
      // A mark is 2 (block + 1) + shaded; 0 where no ray came.
      const auto tag = static_cast<std::uint16_t>(2 * (b + 1));
      for (int i = static_cast<int>(static_cast<long>(rays) * b / blocks);
           i < static_cast<int>(static_cast<long>(rays) * (b + 1) / blocks); ++i) {
        const auto [r, c] = RayStart(walk, ncols, i);
        CastRay(walk, elevation, zone, nrows, ncols, nodata, r, c, [=](int rr, int cc, bool shaded) {
          const std::size_t cell =
              static_cast<std::size_t>(rr - 1) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(cc - 1);
          std::atomic_ref<std::uint16_t> mark(allMarks[cell]);
          const auto wanted = static_cast<std::uint16_t>(tag + (shaded ? 1 : 0));
          std::uint16_t seen = mark.load(std::memory_order_relaxed);
          while (seen <= tag + 1 && seen != wanted &&
                 !mark.compare_exchange_weak(seen, wanted, std::memory_order_relaxed)) {
          }
        });
      }
    }
#pragma omp for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
      const std::uint16_t* const row = allMarks + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols);
      const double* const zoneRow = zone[r];
      double* const out = shadowOut[r];
      for (int c = 1; c <= ncols; ++c) {
        if (row[c - 1] != 0)
          out[c] = (row[c - 1] & 1) != 0 ? 1.0 : 0.0;
        else if (clearModelArea && zoneRow[c] > nodata)
          out[c] = 0.0;
      }
    }
  }
}
