// The per-cell rules of the surface routing on small grids: plan curvature
// against the analytic curvature of quadratic surfaces, steepest descent
// and its ties, the split of the outflow, the flow resistance against an
// independent transcription, velocities and outflows, inflows and the
// stable sub time step.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "surface/surfrout_cell.h"
#include "support/tools.h"

namespace {

namespace sc = surfacecell;

// Goes into g.nodata and marks both unknown elevations and zones outside the basin. A zone of 0 is
// a different case: outside the subbasins, yet not nodata. The header of tie_dem.asc repeats the
// number as text, so both have to change together.
constexpr double kNodata = -9999.0;

// One block of values plus a table of row pointers, so that tests can write [row][column] with
// indices from 1. Row 0 and column 0 are allocated but lie outside the domain. With 3 x 3 cells
// the block has 16 values and cell (2,3) is number 2 * 4 + 3 = 11. There is no row rows + 1 and no
// bounds check.
class Grid {
 public:
  Grid(int rows, int columns, double fill)
      : cells_(static_cast<std::size_t>(rows + 1) * (columns + 1), fill), rows_(rows + 1) {
    for (int r = 0; r <= rows; ++r) rows_[r] = &cells_[static_cast<std::size_t>(r) * (columns + 1)];
  }
  double** Rows() { return rows_.data(); }

 private:
  std::vector<double> cells_;
  // These point into the heap buffer of cells_. Moving a Grid hands the buffers over, so the
  // pointers stay valid; a copy would still point into the source's values.
  std::vector<double*> rows_;
};

// [row][column][level], levels 0..9.
class Stack {
 public:
  // Two pointer tables stand over one block: rows_ leads to columns_, and columns_ to the ten
  // levels of each cell. With 3 x 3 cells, level 5 of cell (2,3) is value (2 * 4 + 3) * 10 + 5 =
  // 115.
  Stack(int rows, int columns, double fill)
      : cells_(static_cast<std::size_t>(rows + 1) * (columns + 1) * 10, fill),
        columns_(static_cast<std::size_t>(rows + 1) * (columns + 1)),
        rows_(rows + 1) {
    for (int r = 0; r <= rows; ++r) {
      rows_[r] = &columns_[static_cast<std::size_t>(r) * (columns + 1)];
      for (int c = 0; c <= columns; ++c)
        rows_[r][c] = &cells_[(static_cast<std::size_t>(r) * (columns + 1) + c) * 10];
    }
  }
  double*** Levels() { return rows_.data(); }

 private:
  std::vector<double> cells_;
  std::vector<double*> columns_;
  std::vector<double**> rows_;
};

// A basin of rows x columns cells (zone 1), flat at 100 m, dry, without
// channels, 10 m cells.
struct Cells {
  // The values live in the Grid and Stack members, and g holds only raw pointers to them. A moved
  // Cells keeps working because the buffers move along, but the g of a copy would still write into
  // the original. The curvature of -1 counts as concave, so method 1 may split the outflow unless
  // a test sets another value.
  Cells(int rows, int columns, int method)
      : elevation(rows, columns, 100.0), zone(rows, columns, 1.0), head(rows, columns, 0.0),
        storage(rows, columns, 0.0), riverDepth(rows, columns, 0.0), riverWidth(rows, columns, 0.0),
        curvature(rows, columns, -1.0), shear(rows, columns, 0.9), velocityGrid(rows, columns, 0.0),
        fluxGrid(rows, columns, 0.0), qIn(rows, columns, 0.0), qOut(rows, columns, 0.0),
        weights(rows, columns, 0.0), velocity(rows, columns, 0.0), fluxes(rows, columns, 0.0) {
    g.nrows = rows;
    g.ncols = columns;
    g.nodata = kNodata;
    g.cellsize = 10.0;
    g.method = method;
    g.elevation = elevation.Rows();
    g.zone = zone.Rows();
    g.head = head.Rows();
    g.storage = storage.Rows();
    g.riverDepth = riverDepth.Rows();
    g.riverWidth = riverWidth.Rows();
    g.planCurvature = curvature.Rows();
    g.criticalShearStress = shear.Rows();
    g.velocityGrid = velocityGrid.Rows();
    g.fluxGrid = fluxGrid.Rows();
    g.qIn = qIn.Rows();
    g.qOut = qOut.Rows();
    g.weights = weights.Levels();
    g.velocity = velocity.Levels();
    g.fluxes = fluxes.Levels();
  }
  // Neighbour in direction d of the cell (r, c).
  double& Z(int r, int c, int d = 0) { return g.elevation[r + sc::kRowStep[d]][c + sc::kColumnStep[d]]; }
  // Slope, aspect and status, then the shares.
  sc::SlopeAndAspect Paths(int r, int c, int subTimeStep = 0) {
    // The status is handed on by reference: FlowPathWeights turns an interior cell into a border
    // cell when its main direction leads uphill. The returned status is therefore the one after
    // the shares, which is what CellVelocitiesAndFluxes has to be given.
    sc::SlopeAndAspect s = sc::SteepestSlopeAndAspect(g, r, c);
    sc::FlowPathWeights(g, r, c, s.status, subTimeStep, s.slope, s.aspect);
    return s;
  }

  // Levels 1 to 8 of the stacks belong to the directions, clockwise from 1 = north to 8 =
  // north-west. Level 0 differs per stack: in weights it counts the unchanged shares, in velocity
  // it holds the main direction and in fluxes the sum of the outflows.
  Grid elevation, zone, head, storage, riverDepth, riverWidth, curvature, shear, velocityGrid, fluxGrid, qIn, qOut;
  Stack weights, velocity, fluxes;
  sc::SurfaceCellGrids g;
};

// ---- plan curvature ----

struct Quadratic {
  double a, b, c, d, e;
  // x east and y north, in metres, from the cell indices.
  static double X(int col) { return 10.0 * col; }
  // Rows count southwards while y points north, hence the minus sign. Without it the sign of the b
  // term would flip against the grid.
  static double Y(int row) { return -10.0 * row; }
  double Z(int row, int col) const {
    const double x = X(col), y = Y(row);
    return 500.0 + a * x * x + b * x * y + c * y * y + d * x + e * y;
  }
  // Second derivative along the contour (Zevenbergen and Thorne 1987).
  double PlanCurvature(int row, int col) const {
    // Worked case, the last surface of the test at cell (2,2): x = 20, y = -20, zx = 0.002 * -20 +
    // 0.1 = 0.06, zy = 0.002 * 20 + 0.1 = 0.14, so the result is -2 * 0.002 * 0.06 * 0.14 /
    // 0.0232, about -0.00145. Where both slopes vanish this divides 0 by 0, so a new surface must
    // not be level at an interior cell.
    const double x = X(col), y = Y(row);
    const double zx = 2 * a * x + b * y + d, zy = b * x + 2 * c * y + e;
    return (2 * a * zy * zy - 2 * b * zx * zy + 2 * c * zx * zx) / (zx * zx + zy * zy);
  }
};

TEST(SurfaceRoutingCells, PlanCurvatureOfQuadraticSurfacesIsTheAnalyticOne) {
  const Quadratic surfaces[] = {{0.001, 0.0, 0.0, 0.3, 0.1},
                                {0.002, -0.003, 0.0015, -0.2, 0.4},
                                {-0.004, 0.001, 0.002, 0.05, -0.3},
                                {0.0, 0.002, 0.0, 0.1, 0.1}};
  constexpr int n = 7;
  for (const Quadratic& q : surfaces) {
    Cells cells(n, n, 1);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) cells.Z(r, c) = q.Z(r, c);
    // The grid starts at -1, not at nodata, so the border check below shows that the function
    // itself writes nodata there.
    double** k = cells.g.planCurvature;
    // Nothing filled: the borders stay nodata.
    sc::PlanCurvature(cells.g.elevation, n, n, kNodata, 10.0, 1, n, k, [](int, int) { return false; });
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        if (r == 1 || c == 1 || r == n || c == n) {
          EXPECT_EQ(k[r][c], kNodata) << r << "," << c;
          continue;
        }
        const double expected = q.PlanCurvature(r, c);
        // Central differences of a quadratic have no truncation error, so the tolerance only has
        // to cover rounding.
        EXPECT_NEAR(k[r][c], expected, 1e-9 * std::max(1.0, std::abs(expected))) << r << "," << c;
      }
    // Filled in row-major order: earlier fills count for later cells.
    sc::PlanCurvature(cells.g.elevation, n, n, kNodata, 10.0, 1, n, k, [](int, int) { return true; });
    // The corner is filled first. Of its three neighbours (1,2) and (2,1) are still nodata, which
    // leaves (2,2) alone.
    EXPECT_DOUBLE_EQ(k[1][1], k[2][2]);
    // By now (1,1) is filled and counts, while (1,3) and (2,1) come later in the order and do not.
    EXPECT_DOUBLE_EQ(k[1][2], (k[1][1] + k[2][2] + k[2][3]) / 3.0);
    // Four of the five neighbours are known; (3,1) is filled only in the next row.
    EXPECT_DOUBLE_EQ(k[2][1], (k[1][1] + k[1][2] + k[2][2] + k[3][2]) / 4.0);
    // The last cell in the order finds all three of its neighbours filled.
    EXPECT_DOUBLE_EQ(k[n][n], (k[n - 1][n - 1] + k[n - 1][n] + k[n][n - 1]) / 3.0);
  }
}

TEST(SurfaceRoutingCells, PlanCurvatureNextToUnknownElevationIsFilled) {
  Cells cells(5, 5, 1);
  const Quadratic q{0.002, -0.003, 0.0015, -0.2, 0.4};
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 5; ++c) cells.Z(r, c) = q.Z(r, c);
  // The hole is an interior cell, so it spoils the windows of its interior neighbours (2,3), (3,2)
  // and (3,3), while (4,4) keeps a complete window and its analytic value.
  cells.Z(2, 2) = kNodata;
  double** k = cells.g.planCurvature;
  sc::PlanCurvature(cells.g.elevation, 5, 5, kNodata, 10.0, 1, 5, k, [](int, int) { return true; });
  // Unknown elevation stays without curvature; cells whose window holds it
  // take their neighbours' mean.
  EXPECT_EQ(k[2][2], kNodata);
  EXPECT_NEAR(k[4][4], q.PlanCurvature(4, 4), 1e-9);
  // Seven of the eight neighbours count, (2,2) being nodata. Among them (2,3) and (3,2) are
  // themselves fills made earlier in row-major order. The cells after (3,3) already carry
  // curvatures, so all curvatures have to be computed before the first fill.
  EXPECT_DOUBLE_EQ(k[3][3], (k[2][3] + k[2][4] + k[3][4] + k[4][2] + k[4][3] + k[4][4] + k[3][2]) / 7.0);
}

TEST(SurfaceRoutingCells, FillingWithoutKnownNeighboursLeavesTheCell) {
  Grid grid(3, 3, kNodata);
  // The cell starts with a known value on purpose: the function does not ask whether the cell is
  // nodata. Without known neighbours the 7 stays; with 1 and 4 around it the mean 2.5 replaces it.
  // Choosing the cells to fill is the caller's task.
  grid.Rows()[2][2] = 7.0;
  sc::FillNodataWithNeighbourMean(grid.Rows(), 3, 3, kNodata, 2, 2);
  EXPECT_EQ(grid.Rows()[2][2], 7.0);
  grid.Rows()[1][1] = 1.0;
  grid.Rows()[3][3] = 4.0;
  sc::FillNodataWithNeighbourMean(grid.Rows(), 3, 3, kNodata, 2, 2);
  EXPECT_EQ(grid.Rows()[2][2], 2.5);
}

// ---- steepest descent and shares ----

TEST(SurfaceRoutingCells, AspectOfTiesAndOfTheSteepestDirection) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> drops;  // direction, drop (m)
    double aspect;
  };
  // A single steepest direction gives its own azimuth; a tie that north does not win takes the
  // central differences of the four straight neighbours. In the south-east and south-west tie the
  // drops of 2 m give 2 / 14.14 = 0.141 against 0.05 to the south, so the diagonals tie. The
  // differences then see only the 0.5 m to the south, which gives 180 degrees.
  const Case cases[] = {
      {"north and east tie: north wins and is not counted", {{1, 1.0}, {3, 1.0}}, 0.0},
      {"east and south tie: central differences", {{3, 1.0}, {5, 1.0}}, 135.0},
      {"south and west tie", {{5, 1.0}, {7, 1.0}}, 225.0},
      {"east and west tie: no east-west difference", {{3, 1.0}, {7, 1.0}}, 0.0},
      {"south-east and south-west tie", {{4, 2.0}, {6, 2.0}, {5, 0.5}}, 180.0},
      {"single steepest south-west", {{6, 2.0}, {5, 1.0}}, 225.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Cells cells(3, 3, 1);
    // The centre stays at 100 m and each listed neighbour is lowered, so a drop is downhill from
    // the centre.
    for (const auto& [d, drop] : k.drops) cells.Z(2, 2, d) -= drop;
    const sc::SlopeAndAspect s = sc::SteepestSlopeAndAspect(cells.g, 2, 2);
    EXPECT_EQ(s.status, sc::kInteriorCell);
    EXPECT_NEAR(s.aspect, k.aspect, 1e-9);
  }
}

TEST(SurfaceRoutingCells, StatusOfChannelBorderAndInteriorCells) {
  Cells cells(4, 4, 1);
  // A channel needs both width and depth, and this test comes before the border test: cell (2,2)
  // also touches (1,2) with zone 0, yet its status is channel.
  cells.g.riverWidth[2][2] = 2.0;
  cells.g.riverDepth[2][2] = 1.0;
  cells.g.riverWidth[2][3] = 2.0;  // no depth: not a channel
  cells.g.zone[4][4] = kNodata;
  cells.g.zone[1][2] = 0.0;  // a neighbour outside the subbasins
  const sc::SlopeAndAspect channel = sc::SteepestSlopeAndAspect(cells.g, 2, 2);
  EXPECT_EQ(channel.status, sc::kChannelCell);
  EXPECT_EQ(sc::SteepestSlopeAndAspect(cells.g, 2, 3).status, sc::kBorderCell);  // (1,2) has zone 0
  EXPECT_EQ(sc::SteepestSlopeAndAspect(cells.g, 3, 3).status, sc::kBorderCell);  // (4,4) outside
  EXPECT_EQ(sc::SteepestSlopeAndAspect(cells.g, 1, 1).status, sc::kBorderCell);
  cells.g.zone[4][4] = 1.0;
  // Its neighbour (2,2) is a channel, which does not make it a border cell; only the zones of the
  // neighbours and the edge of the grid do.
  EXPECT_EQ(sc::SteepestSlopeAndAspect(cells.g, 3, 3).status, sc::kInteriorCell);
  // A channel cell keeps its shares.
  cells.g.weights[2][2][4] = 0.3;
  // The slope and aspect passed here would send water east, so an unchanged 0.3 shows that the
  // function leaves a channel cell before touching its shares.
  int status = sc::kChannelCell;
  sc::FlowPathWeights(cells.g, 2, 2, status, 1, 0.5, 90.0);
  EXPECT_EQ(cells.g.weights[2][2][4], 0.3);
}

TEST(SurfaceRoutingCells, FlatCellUnderMethodTwoHasNoShares) {
  Cells cells(3, 3, 2);
  const sc::SlopeAndAspect s = cells.Paths(2, 2);
  EXPECT_EQ(s.slope, 0.0);
  for (int d = 0; d <= 8; ++d) EXPECT_EQ(cells.g.weights[2][2][d], 0.0) << d;
  EXPECT_EQ(cells.g.velocity[2][2][0], 0.0);
  EXPECT_EQ(cells.g.velocityGrid[2][2], 0.0);
  // Drops up to 1e-5 do not count on the gradient path.
  cells.Z(2, 2, 6) -= 0.5e-5;
  // The border status selects the gradient path directly, so the slope and aspect arguments of 0
  // play no part.
  int status = sc::kBorderCell;
  sc::FlowPathWeights(cells.g, 2, 2, status, 0, 0.0, 0.0);
  for (int d = 0; d <= 8; ++d) EXPECT_EQ(cells.g.weights[2][2][d], 0.0) << d;
  EXPECT_EQ(cells.g.velocity[2][2][0], 0.0);
  // The single steepest drop above 1e-5 takes it all.
  cells.Z(2, 2, 6) -= 0.5;
  // The south-west wins with or without the longer diagonal: 0.5 / 1.414 = 0.354 is still above
  // the 0.3 to the south.
  cells.Z(2, 2, 5) -= 0.3;
  sc::FlowPathWeights(cells.g, 2, 2, status, 0, 0.0, 0.0);
  EXPECT_EQ(cells.g.weights[2][2][6], 1.0);
  EXPECT_EQ(cells.g.weights[2][2][5], 0.0);
  EXPECT_EQ(cells.g.velocity[2][2][0], 6.0);
  EXPECT_EQ(cells.g.velocityGrid[2][2], 6.0);
}

TEST(SurfaceRoutingCells, MethodOneSplitsOnlyOnConcaveOrStraightSlopes) {
  Cells cells(3, 3, 1);
  cells.Z(2, 2, 5) -= 1.0;
  cells.Z(2, 2, 4) -= 0.5;
  cells.Z(2, 2, 6) -= 0.5;
  cells.g.storage[2][2] = 30.0;
  // Convex: all to the main direction.
  cells.g.planCurvature[2][2] = 0.01;
  sc::SlopeAndAspect s = cells.Paths(2, 2);
  EXPECT_EQ(s.aspect, 180.0);
  for (int d = 1; d <= 8; ++d) EXPECT_EQ(cells.g.weights[2][2][d], d == 5 ? 1.0 : 0.0) << d;
  EXPECT_EQ(cells.g.velocity[2][2][0], 5.0);
  // The ninth level holds the surface level: 100 m of elevation plus the 30 mm of storage set
  // above, 100 + 30 / 1000.
  EXPECT_DOUBLE_EQ(cells.g.velocity[2][2][9], 100.03);
  // Straight, on the sector's axis: a0 = cos 0, and with psi = 45 degrees
  // (0.017453 per degree) sin psi counter-clockwise, cos psi clockwise.
  cells.g.planCurvature[2][2] = 0.0;
  s = cells.Paths(2, 2);
  // The rounded factor 0.017453 matters. It puts psi just below a quarter of pi, so the sine and
  // the cosine differ by about 2e-5, and a more exact factor would fail the 1e-15 checks. The
  // shares are about 0.414 to the south and 0.293 to either side.
  const double psi = 45.0 * 0.017453, sum = 1.0 + std::sin(psi) + std::cos(psi);
  EXPECT_NEAR(cells.g.weights[2][2][5], 1.0 / sum, 1e-15);
  EXPECT_NEAR(cells.g.weights[2][2][4], std::sin(psi) / sum, 1e-15);
  EXPECT_NEAR(cells.g.weights[2][2][6], std::cos(psi) / sum, 1e-15);
  // Method 2 never splits.
  cells.g.method = 2;
  s = cells.Paths(2, 2);
  EXPECT_EQ(cells.g.weights[2][2][5], 1.0);
  EXPECT_EQ(cells.g.weights[2][2][4], 0.0);
}

TEST(SurfaceRoutingCells, UphillMainDirectionFallsBackToTheGradientPath) {
  Cells cells(3, 3, 1);
  cells.g.planCurvature[2][2] = 0.01;
  cells.Z(2, 2, 5) += 1.0;  // the aspect points south, but south is higher
  cells.Z(2, 2, 3) -= 0.2;
  cells.Z(2, 2, 4) -= 0.4;
  int status = sc::kInteriorCell;
  sc::FlowPathWeights(cells.g, 2, 2, status, 0, 0.1, 180.0);
  // The fallback is reported to the caller through the status, so the velocity step treats the
  // cell as one on the gradient path.
  EXPECT_EQ(status, sc::kBorderCell);
  // Method 1 on the gradient path: drops, diagonals divided by 1.4142135.
  const double east = 0.2, southEast = 0.4 / 1.4142135;
  EXPECT_NEAR(cells.g.weights[2][2][3], east / (east + southEast), 1e-12);
  EXPECT_NEAR(cells.g.weights[2][2][4], southEast / (east + southEast), 1e-12);
  EXPECT_EQ(cells.g.velocity[2][2][0], 4.0);
}

TEST(SurfaceRoutingCells, LevelsCountTheDepthInMethodsThreeToFive) {
  // The cell is 0.1 m below its east neighbour, but 0.3 m of water lie on it.
  for (int method = 1; method <= 6; ++method) {
    SCOPED_TRACE(method);
    Cells cells(1, 2, method);
    // With the depths the levels are 99.9 + 0.3 = 100.2 against 100.0 + 0.1 = 100.1, so water
    // flows east. From the elevations alone east is uphill and the share stays 0.
    cells.Z(1, 1) = 99.9;
    cells.g.head[1][1] = 0.3;
    cells.g.head[1][2] = 0.1;
    int status = sc::kBorderCell;
    sc::FlowPathWeights(cells.g, 1, 1, status, 0, 0.0, 0.0);
    EXPECT_EQ(cells.g.weights[1][1][3], method >= 3 && method <= 5 ? 1.0 : 0.0);
    // Outside the subbasins a neighbour's depth does not count.
    cells.g.zone[1][2] = 0.0;
    // If this depth counted, the neighbour would stand at 100.25, above the cell's 100.2, and the
    // share would drop to 0. It stays 1 because only the elevation of 100 is compared.
    cells.g.head[1][2] = 0.25;
    sc::FlowPathWeights(cells.g, 1, 1, status, 0, 0.0, 0.0);
    EXPECT_EQ(cells.g.weights[1][1][3], method >= 3 && method <= 5 ? 1.0 : 0.0);
  }
}

TEST(SurfaceRoutingCells, UnchangedSharesAreCountedAfterTheFirstSubTimeStep) {
  Cells cells(3, 3, 1);
  cells.Z(2, 2, 5) -= 1.0;
  // Sub time step 0 has no earlier shares to compare with, so the count stays 0 even though shares
  // were written.
  cells.Paths(2, 2, 0);
  EXPECT_EQ(cells.g.weights[2][2][0], 0.0);
  cells.Paths(2, 2, 1);
  EXPECT_EQ(cells.g.weights[2][2][0], 8.0);
  // A share counts as unchanged when it moves by no more than 0.01. The 0.011 in direction 5 is
  // too much and the 0.01 in direction 2 just passes, so seven of the eight remain.
  cells.g.weights[2][2][5] -= 0.011;  // the remembered share differs
  cells.g.weights[2][2][2] = 0.01;   // within 0.01
  cells.Paths(2, 2, 3);
  EXPECT_EQ(cells.g.weights[2][2][0], 7.0);
}

// gdaldem's Zevenbergen-Thorne aspect takes the same four-neighbour central
// differences; its azimuth (0 north, clockwise, downslope) must be the
// aspect of every cell whose steepest descent is a tie of directions 2-8.
TEST(SurfaceRoutingCells, TieAspectIsTheAzimuthOfGdaldem) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdaldem");
  // Separate 3 x 3 stamps: east and south drop 1 m, south-east less than
  // the diagonal tie, the others rise by random amounts. Elevations are
  // multiples of 1/64 m, which gdaldem's Float32 reading keeps exactly.
  constexpr int kStamps = 6, n = 3 * kStamps;
  // The fixed seed makes each run, and each method, reproducible.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 3.0);
  auto rise = [&unit](std::mt19937& generator) { return std::round(64.0 * unit(generator)) / 64.0; };
  for (const int method : {1, 2, 6}) {
    SCOPED_TRACE(method);
    Cells cells(n, n, method);
    for (int i = 0; i < kStamps; ++i)
      for (int j = 0; j < kStamps; ++j) {
        // The centres lie three cells apart, so each stamp owns its full 3 x 3 window and no
        // neighbour is overwritten by the next stamp.
        const int r = 2 + 3 * i, c = 2 + 3 * j;
        for (int d = 1; d <= 8; ++d) cells.Z(r, c, d) = 100.0 + rise(random);
        // East and south fall by 1 m over 10 m from the centre at 100 m, the tie at 0.1. North and
        // west lie at 100 m or higher, so they cannot join it, but their random heights vary the
        // aspect.
        cells.Z(r, c, 3) = cells.Z(r, c, 5) = 99.0;
        // The drop to the south-east is at most 1 - 1/64 m, over the longer diagonal a slope below
        // 0.07, so it cannot beat the tie of 0.1. Dividing by 8 gives multiples of 1/512 m, which
        // Float32 still holds exactly at this height.
        cells.Z(r, c, 4) = 99.0 + rise(random) / 8.0 + 1.0 / 64.0;
        cells.Z(r, c, 2) = std::max(cells.Z(r, c, 2), 99.0);
        cells.Z(r, c, 6) = std::max(cells.Z(r, c, 6), 99.0);
      }
    std::ostringstream text;
    // Seventeen digits write each double so that it reads back unchanged; the default of six would
    // round the 1/64 m steps.
    text.precision(17);
    text << "ncols " << n << "\nnrows " << n << "\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 1; r <= n; ++r) {
      for (int c = 1; c <= n; ++c) text << cells.Z(r, c) << " ";
      text << "\n";
    }
    testsupport::WriteFile("tie_dem.asc", text.str());
    ASSERT_EQ(testsupport::RunCommand("gdaldem aspect -q -alg ZevenbergenThorne -of AAIGrid tie_dem.asc tie_aspect.asc"),
              0);
    std::istringstream out(testsupport::ReadFile("tie_aspect.asc"));
    std::string key;
    double value = 0.0;
    // Skips the six header lines of the output grid, each a key and a number.
    for (int line = 0; line < 6; ++line) out >> key >> value;
    std::vector<double> azimuth;
    while (out >> value) azimuth.push_back(value);
    // The index below relies on a full grid in row-major order: cell (2,2) is value 1 * 18 + 1 =
    // 19. Border cells without an aspect still have to appear as a number, or all later values
    // would shift.
    ASSERT_EQ(azimuth.size(), static_cast<std::size_t>(n * n));
    for (int i = 0; i < kStamps; ++i)
      for (int j = 0; j < kStamps; ++j) {
        const int r = 2 + 3 * i, c = 2 + 3 * j;
        const sc::SlopeAndAspect s = sc::SteepestSlopeAndAspect(cells.g, r, c);
        // The exact 0.1 shows that the east and south tie is the steepest descent; otherwise the
        // comparison with gdaldem would test another branch.
        ASSERT_EQ(s.slope, 0.1);
        // The azimuth comes back as Float32, whose steps between 128 and 256 degrees are about
        // 1.5e-5, hence a tolerance well above that.
        EXPECT_NEAR(s.aspect, azimuth[static_cast<std::size_t>((r - 1) * n + c - 1)], 1e-4) << r << "," << c;
      }
  }
}

// ---- flow resistance ----

TEST(SurfaceRoutingCells, FlowResistanceMatchesTheIndependentTranscription) {
  struct Row {
    int kind;
    double kst;
    std::array<double, 3> rough1, rough2;
    double stemDiameter, cropX, cropY, cWR, velocity, depth, coverage, rootSlope, expected;
  };
  // Printed by tests/surface/flow_resistance_oracle.py (Python, from the
  // residue and stem roughness formulas).
  const Row rows[] = {
      {1, 20.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.0, 0.0, 0.0, 0.0, 0.05, 0.05, 0.3, 0.1, 1.8023271625216912},
      {1, 20.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.0, 0.0, 0.0, 0.0, 0.5, 0.02, 0.3, 0.1, 0.9742950344146168},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2, 8.622572752600407},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 0.5, 0.05, 0.3, 0.2, 22.527830972638448},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 1.8, 0.05, 0.3, 0.2, 22.4073990024036},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 3.0, 0.05, 0.3, 0.2, 22.532046358147316},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 0.5, 0.01, 0.3, 0.05, 24.66822185836114},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 0.02, 0.2, 0.3, 0.05, 1.1767789856209965},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.0005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2, 25.0},
      {2, 25.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 0.1, 0.004, 0.3, 0.2, 25.0},
      {2, 0.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2, 0.001},
      {0, 17.0, {2.0, 0.3, 0.25}, {1.5, 0.2, 0.1}, 0.005, 0.2, 0.15, 1.1, 0.1, 0.05, 0.3, 0.2, 17.0},
  };
  // Several rows sit at the edges of the formula. A Strickler value of 0 comes back as the floor
  // 0.001, while a depth of 0.004, below the 0.005, or a stem of 0.0005 returns the plain
  // Strickler value 25. Kind 0 ignores all roughness and returns its 17.
  const sc::ResistanceLimits limits{0.001, 20, 0.005};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << row.kind << " v " << row.velocity << " depth " << row.depth);
    sc::CellLanduse landuse;
    landuse.present = true;
    landuse.cultivation = row.kind;
    landuse.stricklerValue = row.kst;
    landuse.roughness1 = row.rough1;
    landuse.roughness2 = row.rough2;
    landuse.stemDiameter = row.stemDiameter;
    landuse.cropDistanceX = row.cropX;
    landuse.cropDistanceY = row.cropY;
    landuse.dragCoefficient = row.cWR;
    const double k = sc::FlowResistance(landuse, limits, row.velocity, row.depth, row.coverage, row.rootSlope);
    EXPECT_NEAR(k, row.expected, 1e-10 * row.expected);
  }
}

// ---- velocities and outflows ----

sc::VelocitySettings Settings() {
  // The tight error bound and the 200 steps let the velocity iteration settle, so tests can
  // compare with closed formulas. The longest sub time step also limits the outflow: a fresh
  // evaluation may not send off more than the stored water within these 100 s.
  sc::VelocitySettings s;
  s.minSubTimeStep = 10.0;
  s.maxSubTimeStep = 100.0;
  s.velocityMaxError = 1e-10;
  s.velocityMaxSteps = 200;
  s.concentrationFactor = 1.0;
  s.resistance = {0.001, 20, 0.005};
  return s;
}

sc::CellLanduse Strickler(double k) {
  sc::CellLanduse landuse;
  // Without this flag the cell counts as having no land use and gives off no water, as
  // CellWithoutLanduseKeepsItsWater shows.
  landuse.present = true;
  landuse.stricklerValue = k;
  return landuse;
}

// A 3 x 3 slope falling to the south.
Cells SouthSlope(int method, double depth) {
  Cells cells(3, 3, method);
  // From (2,2) at 98.96 m the south lies 0.5 m lower, the south-east 0.55 m but over the longer
  // diagonal (0.389) and the east 0.05 m. South is thus the single steepest direction, with a
  // gradient of 0.05. The equal depth on all cells cancels out of level differences.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) cells.Z(r, c) = 100.0 - 0.5 * r - 0.01 * c * c;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) cells.g.head[r][c] = depth;
  // Returned by move or built in place, so the pointers in g stay valid in the caller.
  return cells;
}

TEST(SurfaceRoutingCells, DryCellAndThinFlowCarryNothing) {
  for (int method = 1; method <= 5; ++method)
    for (const double depth : {0.0, 5e-5}) {
      SCOPED_TRACE(testing::Message() << "method " << method << " depth " << depth);
      Cells cells = SouthSlope(method, depth);
      const sc::SlopeAndAspect s = cells.Paths(2, 2);
      // Stale velocities are planted so that the zeros below prove a reset and not just an
      // untouched grid.
      for (int d = 1; d <= 8; ++d) cells.g.velocity[2][2][d] = 0.7;
      sc::CellVelocitiesAndFluxes(cells.g, Settings(), Strickler(20.0), 2, 2, 0, 0, s.status);
      // Method 5 has no lower limit at this depth and lets 5e-5 m flow, so its directions with a
      // share are passed over below. At depth 0 it has to give zeros like the others.
      const bool thinUnderMethodFive = method == 5 && depth > 0.0;
      for (int d = 1; d <= 8; ++d) {
        if (thinUnderMethodFive && cells.g.weights[2][2][d] > 0.0) continue;  // the depth itself carries it
        EXPECT_EQ(cells.g.velocity[2][2][d], 0.0) << d;
        EXPECT_EQ(cells.g.fluxes[2][2][d], 0.0) << d;
      }
      if (!thinUnderMethodFive) {
        EXPECT_EQ(cells.g.fluxGrid[2][2], 0.0);
      }
    }
}

TEST(SurfaceRoutingCells, OpenFlowFollowsManningStrickler) {
  // v = K R^(2/3) S^(1/2), R the sheet depth q/(v l), for a land use
  // without crop or residue roughness, below the depth cap.
  for (const int method : {2, 4}) {
    SCOPED_TRACE(method);
    Cells cells = SouthSlope(method, 0.05);
    const sc::SlopeAndAspect s = cells.Paths(2, 2);
    ASSERT_EQ(cells.g.weights[2][2][5], 1.0);
    sc::CellVelocitiesAndFluxes(cells.g, Settings(), Strickler(20.0), 2, 2, 0, 0, s.status);
    const double v = cells.g.velocity[2][2][5], q = cells.g.fluxes[2][2][5];
    ASSERT_GT(q, 0.0);
    // Solving q = v * l * R for the sheet depth, with the 10 m cell as flow width, checks velocity
    // and outflow against each other without knowing how the iteration got there.
    const double depth = q / (v * 10.0);
    // At the cap of the full water depth the outflow no longer follows from the iterated depth,
    // and the formula below would not have to hold.
    ASSERT_LT(depth, 0.05);
    const double gradient = (cells.g.OwnLevel(2, 2) - cells.g.NeighbourLevel(3, 2)) / 10.0;
    EXPECT_NEAR(v, 20.0 * std::pow(depth, 2.0 / 3.0) * std::sqrt(gradient), 1e-4 * v);
    // With a single receiving direction the sum in level 0 and the flux grid both equal that one
    // outflow.
    EXPECT_EQ(cells.g.fluxes[2][2][0], q);
    EXPECT_EQ(cells.g.fluxGrid[2][2], q);
  }
}

TEST(SurfaceRoutingCells, MethodFiveTakesTheDepthDirectly) {
  Cells cells = SouthSlope(5, 0.02);
  const sc::SlopeAndAspect s = cells.Paths(2, 2);
  sc::CellVelocitiesAndFluxes(cells.g, Settings(), Strickler(20.0), 2, 2, 0, 0, s.status);
  const double gradient = (cells.g.OwnLevel(2, 2) - cells.g.NeighbourLevel(3, 2)) / 10.0;
  // The velocity is held to the cell length over twenty of the shortest sub time steps, 10 / (20 *
  // 10) = 0.05 m/s. The other term is about 0.165 here, so the limit decides and the outflow is
  // 0.05 * 10 * 0.02 = 0.01 m3/s.
  const double v = std::min(10.0 / (20.0 * 10.0), 10.0 * std::pow(0.02, 0.66667) * std::sqrt(gradient));
  EXPECT_DOUBLE_EQ(cells.g.velocity[2][2][5], v);
  EXPECT_DOUBLE_EQ(cells.g.fluxes[2][2][5], v * 10.0 * 0.02);
}

TEST(SurfaceRoutingCells, FreshOutflowsNeverExceedTheStorage) {
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const sc::VelocitySettings base = Settings();
  for (int trial = 0; trial < 400; ++trial) {
    // Only methods 1 to 4 are drawn, as method 5 takes its outflow straight from the depth.
    const int method = 1 + trial % 4;
    Cells cells(5, 5, method);
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 5; ++c) {
        cells.Z(r, c) = 100.0 + 2.0 * unit(random) - 0.3 * r;
        // About a fifth of the cells are dry, and the cube favours thin sheets, where an outflow
        // can most easily exceed what is stored.
        cells.g.head[r][c] = unit(random) < 0.2 ? 0.0 : 0.2 * std::pow(unit(random), 3.0);
        cells.g.planCurvature[r][c] = unit(random) - 0.5;
        cells.g.criticalShearStress[r][c] = 2.0 * unit(random);
      }
    sc::VelocitySettings settings = base;
    settings.concentrationFactor = 1.0 + 3.0 * unit(random);
    // Between 1 and 7 steps often stop the iteration early; the bound has to hold for an
    // unfinished velocity too.
    settings.velocityMaxSteps = 1 + trial % 7;
    settings.velocityMaxError = 1e-3;
    settings.maxSubTimeStep = 10.0 + 200.0 * unit(random);
    sc::CellLanduse landuse = Strickler(5.0 + 40.0 * unit(random));
    landuse.cultivation = trial % 3;
    landuse.roughness1 = {2.0, 0.3, 0.25};
    landuse.roughness2 = {1.5, 0.2, 0.1};
    landuse.stemDiameter = 0.004;
    landuse.cropDistanceX = 0.2;
    landuse.cropDistanceY = 0.15;
    landuse.dragCoefficient = 1.1;
    landuse.residueCoverage = unit(random);
    const int forced = trial % 5;
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 5; ++c) {
        // Both indices force a new evaluation. At other indices a kept outflow may stem from an
        // earlier, larger depth, so the bound could not be asked for.
        const int index = (r + c) % 2 == 0 ? 0 : forced;  // fresh: index 0 or the forced one
        const sc::SlopeAndAspect s = cells.Paths(r, c, index);
        sc::CellVelocitiesAndFluxes(cells.g, settings, landuse, r, c, index, forced, s.status);
        double sum = 0.0;
        for (int d = 1; d <= 8; ++d) sum += cells.g.fluxes[r][c][d];
        // Depth times the 10 m x 10 m cell area, in m3. In a dry cell this is 0, so the outflows
        // must then be exactly 0.
        const double stored = 100.0 * cells.g.head[r][c];
        EXPECT_LE(sum * settings.maxSubTimeStep, stored * (1.0 + 1e-12))
            << "trial " << trial << " cell " << r << "," << c;
      }
  }
}

TEST(SurfaceRoutingCells, OutflowsAreKeptWhileTheSharesStay) {
  Cells cells = SouthSlope(1, 0.05);
  cells.Paths(2, 2, 0);
  sc::SlopeAndAspect s = cells.Paths(2, 2, 1);
  // Eight unchanged shares are the condition for keeping the outflows; without it the second
  // evaluation would compute anew and the test would show nothing.
  ASSERT_EQ(cells.g.weights[2][2][0], 8.0);
  sc::CellVelocitiesAndFluxes(cells.g, Settings(), Strickler(20.0), 2, 2, 0, 4, s.status);
  const double q = cells.g.fluxes[2][2][5];
  ASSERT_GT(q, 0.0);
  // The depth falls to a fifth without a new call of Paths, so the count of 8 still stands and
  // only the sub time step decides between keeping and computing.
  cells.g.head[2][2] = 0.01;
  sc::CellVelocitiesAndFluxes(cells.g, Settings(), Strickler(20.0), 2, 2, 1, 4, s.status);
  EXPECT_EQ(cells.g.fluxes[2][2][5], q);
  EXPECT_EQ(cells.g.fluxGrid[2][2], q);
  // The forced evaluation and method 5 compute anew.
  sc::CellVelocitiesAndFluxes(cells.g, Settings(), Strickler(20.0), 2, 2, 4, 4, s.status);
  EXPECT_LT(cells.g.fluxes[2][2][5], q);
}

TEST(SurfaceRoutingCells, CellWithoutLanduseKeepsItsWater) {
  Cells cells = SouthSlope(1, 0.05);
  const sc::SlopeAndAspect s = cells.Paths(2, 2);
  sc::CellVelocitiesAndFluxes(cells.g, Settings(), sc::CellLanduse{}, 2, 2, 0, 0, s.status);
  for (int d = 0; d <= 8; ++d) EXPECT_EQ(cells.g.fluxes[2][2][d], 0.0) << d;
}

// ---- inflow, outflow and the stable sub time step ----

TEST(SurfaceRoutingCells, InflowIsWhatTheNeighboursSendTowardsTheCell) {
  Cells cells(3, 3, 1);
  for (int d = 1; d <= 8; ++d) {
    const int r = 2 + sc::kRowStep[d], c = 2 + sc::kColumnStep[d];
    // The neighbour to the north (1) sends 1 m3/s south (5) and 0.25 elsewhere. Reading the wrong
    // direction would lower the sum from 8, so a mix-up of directions shows.
    for (int k = 1; k <= 8; ++k) cells.g.fluxes[r][c][k] = k == sc::Opposite(d) ? 1.0 : 0.25;
  }
  cells.g.fluxes[2][2][3] = 2.0;
  cells.g.fluxes[2][2][6] = -1.0;  // not an outflow
  sc::CellInflowOutflow(cells.g, 2, 2, 60.0);
  // The rates are multiplied by the 60 s of the sub time step, so both grids hold volumes: 480 m3
  // in and 120 m3 out. Adding the negative flux would have given 60.
  EXPECT_EQ(cells.g.qIn[2][2], 8.0 * 60.0);
  EXPECT_EQ(cells.g.qOut[2][2], 2.0 * 60.0);
  // A neighbour outside the basin sends nothing.
  cells.g.zone[1][1] = kNodata;
  sc::CellInflowOutflow(cells.g, 2, 2, 60.0);
  EXPECT_EQ(cells.g.qIn[2][2], 7.0 * 60.0);
}

TEST(SurfaceRoutingCells, OutflowTowardsNodataReachesNoCell) {
  Cells cells(3, 4, 1);
  for (int r = 1; r <= 3; ++r) cells.g.zone[r][4] = kNodata;
  // Every basin cell sends 1 m3/s in every direction.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c)
      for (int d = 1; d <= 8; ++d) cells.g.fluxes[r][c][d] = 1.0;
  double in = 0.0, out = 0.0;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      sc::CellInflowOutflow(cells.g, r, c, 1.0);
      in += cells.g.qIn[r][c];
      out += cells.g.qOut[r][c];
    }
  // Of the 72 outflows those to the 3 x 3 block's own cells arrive: 40.
  EXPECT_EQ(out, 72.0);
  // The four corners have 3 neighbours inside the block, the four edge cells 5 and the centre 8:
  // 12 + 20 + 8 = 40. The other 32 leave over the edge of the grid or into column 4, counted as
  // outflow but as no cell's inflow.
  EXPECT_EQ(in, 40.0);
}

TEST(SurfaceRoutingCells, ClampedSubTimeStepCutsTheSoilSubStepIntoWholeSteps) {
  const struct {
    double s, dt;
  } cases[] = {
      {1e36, 600.0},     // dry: one step, held to the longest
      {100.0, 1200.0 / 13.0},
      {250.0, 240.0},    // 1200/250 gives 4 whole steps, cut into 5
      {1.0, 10.0},       // below the shortest
      {1e-27, 10.0},     // the quotient lies beyond every integer type
      {0.0, 10.0},
      {std::nan(""), 10.0},
  };
  // The soil step of 1200 s is cut into one part more than the whole quotient, so even 100 s,
  // which divides it evenly into 12, gives 13 parts of 92.3 s. The result stays below the stable
  // step unless the shortest step of 10 s lifts it; the longest is 600 s.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(sc::ClampedSubTimeStep(1200.0, c.s, 10.0, 600.0), c.dt) << c.s;
}

TEST(SurfaceRoutingCells, StableSubTimeStep) {
  auto all = [](int, int) { return true; };
  Cells cells(2, 2, 1);
  // The value 1e36 stands for no limit; ClampedSubTimeStep turns it into the longest step.
  EXPECT_EQ(sc::StableSubTimeStep(cells.g, 1, 2, all), 1e36);  // dry
  EXPECT_EQ(sc::StableSubTimeStep(cells.g, 3, 2, all), 1e36);  // no own rows
  cells.g.weights[1][1][2] = 0.5;
  // The limit is 10 / 0.4 = 25 s. With the diagonal length it would be 35 s, so the shorter cell
  // length is the stricter choice.
  cells.g.velocity[1][1][2] = 0.4;  // diagonal: still L / v
  // If this share counted, 10 / 5 = 2 s would win over the 25 s.
  cells.g.weights[2][1][3] = 1e-4;  // too small a share
  cells.g.velocity[2][1][3] = 5.0;
  cells.g.weights[2][2][5] = 1.0;
  cells.g.velocity[2][2][5] = 1e-4;  // too slow to count
  EXPECT_DOUBLE_EQ(sc::StableSubTimeStep(cells.g, 1, 2, all), 10.0 / 0.4);
  // The filter leaves only row 2, whose two flows are each below a threshold, so no limit remains.
  // This also shows that the slow flow is dropped, as it would otherwise give 1e5 s.
  EXPECT_EQ(sc::StableSubTimeStep(cells.g, 1, 2, [](int r, int) { return r == 2; }), 1e36);
  // Method 6 reads the velocities alone, whatever their sign.
  cells.g.method = 6;
  cells.g.velocity[2][1][7] = -2.0;
  cells.g.velocity[2][2][1] = 1e-6;
  // The 5 m/s that its tiny share hid before now decides with 2 s; the -2 m/s counts by its size
  // and would allow 5 s.
  EXPECT_DOUBLE_EQ(sc::StableSubTimeStep(cells.g, 1, 2, all), 10.0 / 5.0);
}

}  // namespace
