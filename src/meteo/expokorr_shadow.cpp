// The terrain shadow: integer line walks away from the sun, from every cell
// of the two grid edges that face it, lowering a shadow line by the sun's
// elevation and raising it to every cell that it meets below the ground.

#include <cmath>
#include <cstdlib>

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

struct Walk {
  int rowStep = 1;     // +1 southwards
  int columnStep = 1;  // +1 eastwards
  bool byColumns = true;
  long cells = 1;      // of the stepping direction: ncols or nrows
  long advance = 0;    // added per step; one cross step per `cells`
  double drop = 0.0;   // m per step
};

}  // namespace

void CastTerrainShadow(double** elevation, double** zone, int nrows, int ncols, double cellsize, double azimuth,
                       double elevationAngle, double** shadowOut, double nodata) {
  if (nrows < 1 || ncols < 1 || !std::isfinite(azimuth) || !std::isfinite(elevationAngle)) return;
  // The two edges facing the sun: a whole row, and a column in every other row.
  int edgeRow = 1, edgeColumn = 1;
  Walk walk;
  if (azimuth <= kEast) {
    edgeRow = 1, edgeColumn = ncols, walk.rowStep = 1, walk.columnStep = -1;
  } else if (azimuth <= kSouth) {
    edgeRow = nrows, edgeColumn = ncols, walk.rowStep = -1, walk.columnStep = -1;
  } else if (azimuth <= kWest) {
    edgeRow = nrows, edgeColumn = 1, walk.rowStep = -1, walk.columnStep = 1;
  } else {
    edgeRow = 1, edgeColumn = 1, walk.rowStep = 1, walk.columnStep = 1;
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

  auto castRay = [&](int r, int c) {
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
      if (line > elevation[r][c]) {
        shadowOut[r][c] = 1.0;
      } else {
        shadowOut[r][c] = 0.0;
        line = elevation[r][c];
      }
    }
  };
  // A fixed order: where rays run along an edge, the last one decides.
  for (int c = 1; c <= ncols; ++c) castRay(edgeRow, c);
  for (int r = 1; r <= nrows; ++r)
    if (r != edgeRow) castRay(r, edgeColumn);
}
