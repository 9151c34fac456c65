// Flow directions of the surface routing: plan curvature, steepest descent,
// the split of a cell's outflow over its neighbours, and what a cell
// receives from them.

#include <algorithm>
#include <cmath>

#include "surface/surfrout_cell.h"

namespace surfacecell {

// Averages the up to eight neighbours that lie inside the 1-based grid and hold data: neighbours
// of 2 and 4 with the rest nodata give 3. With none the cell keeps its value. The result goes
// straight into the grid, so a later call for an adjacent cell counts it as data.
void FillNodataWithNeighbourMean(double** grid, int nrows, int ncols, double nodata, int r, int c) {
  double sum = 0.0;
  int count = 0;
  for (int d = 1; d <= 8; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    if (nr < 1 || nr > nrows || nc < 1 || nc > ncols || grid[nr][nc] == nodata) continue;
    sum += grid[nr][nc];
    ++count;
  }
  if (count > 0) grid[r][c] = sum / count;
}

SlopeAndAspect SteepestSlopeAndAspect(const SurfaceCellGrids& g, int r, int c) {
  SlopeAndAspect result;
  if (g.IsChannel(r, c)) {
    result.status = kChannelCell;
    return result;
  }
  bool interior = r > 1 && c > 1 && r < g.nrows && c < g.ncols;
  // An edge cell never enters the loop, which keeps the neighbour indices inside the grid; the
  // first neighbour outside a positive zone ends it.
  for (int d = 1; d <= 8 && interior; ++d) interior = g.zone[r + kRowStep[d]][c + kColumnStep[d]] > 0.0;
  if (!interior) {
    result.status = kBorderCell;
    return result;
  }
  result.status = kInteriorCell;
  const double L = g.cellsize;
  const double own = g.OwnLevel(r, c);
  std::array<double, 9> gradient{};
  for (int d = 1; d <= 8; ++d)
    gradient[d] = (own - g.NeighbourLevel(r + kRowStep[d], c + kColumnStep[d])) / (IsDiagonal(d) ? L * kSqrt2Slope : L);
  int steepest = 1;
  for (int d = 2; d <= 8; ++d)
    if (gradient[d] > gradient[steepest]) steepest = d;
  result.slope = gradient[steepest];
  // Direction 1 can win a tie without being counted: 1 and 3 equal give one tie and aspect 0,
  // whereas 3 and 5 equal give two and go on to the plane through the neighbours.
  int ties = 0;  // north does not count
  for (int d = 2; d <= 8; ++d) ties += gradient[d] == result.slope ? 1 : 0;
  if (ties <= 1) {
    result.aspect = (steepest - 1) * 45.0;
    return result;
  }
  const double a = (g.NeighbourLevel(r, c + 1) - g.NeighbourLevel(r, c - 1)) / (2.0 * L);
  const double b = (g.NeighbourLevel(r - 1, c) - g.NeighbourLevel(r + 1, c)) / (2.0 * L);
  // The aspect points downhill. Levels rising only eastwards (a > 0, b = 0) give 180 - 0 + 90 =
  // 270, west. With a = 0 the division is avoided, and the sign of b picks south or north.
  if (a != 0.0)
    result.aspect = 180.0 - kRadiansToDegrees * std::atan(b / a) + 90.0 * (a > 0.0 ? 1.0 : -1.0);
  else
    result.aspect = b > 0.0 ? 180.0 : 0.0;
  return result;
}

namespace {

void SetMainDirection(const SurfaceCellGrids& g, int r, int c, int direction) {
  g.velocity[r][c][0] = direction;
  g.velocityGrid[r][c] = direction;
}

// Shares of the aspect's sector and, for the splitting methods on a concave
// or straight slope, of its two neighbouring directions. False when every
// share leads uphill.
bool AspectShares(const SurfaceCellGrids& g, int r, int c, double aspect, double* share) {
  if (aspect > 337.5) aspect -= 360.0;
  const double sector = std::floor((aspect + 22.5) / 45.0);
  // The double remainder keeps the direction within 1 to 8 even for a negative sector. Aspect 100
  // gives floor(122.5 / 45) = 2, so direction 3.
  const int main = (static_cast<int>(sector) % 8 + 8) % 8 + 1;
  share[main] = 1.0;
  SetMainDirection(g, r, c, main);
  if (g.method == 1 || g.method == 3) {
    const double delta = aspect - 45.0 * sector;
    const double phi = delta * kDegreesToRadians;
    const double psi = (delta >= 0.0 ? 45.0 - delta : delta + 45.0) * kDegreesToRadians;
    double a0 = std::cos(phi), a1 = 0.0, a2 = 0.0;
    if (phi > 0.0) {
      a1 = std::abs(std::cos(psi) * a0);
      a2 = std::abs(std::sin(psi) * a0);
    } else {
      a1 = std::abs(a0 * std::sin(psi));
      a2 = std::abs(a0 * std::cos(psi));
    }
    for (double* a : {&a0, &a1, &a2})
      if (*a < 1e-4) *a = 0.0;
    const double sum = a0 + a1 + a2;
    share[main] = a0 / sum;
    // On a positive plan curvature only the main share remains, and the final division by the sum
    // brings it back to 1.
    if (g.planCurvature[r][c] <= 0.0) {
      share[main == 1 ? 8 : main - 1] = a1 / sum;
      share[main == 8 ? 1 : main + 1] = a2 / sum;
    }
  }
  const double own = g.OwnLevel(r, c);
  double sum = 0.0;
  for (int d = 1; d <= 8; ++d) {
    // Shares towards a higher level are dropped and the rest scaled up: 0.5, 0.3 and an uphill 0.2
    // become 0.625 and 0.375. An equal level keeps its share.
    if (share[d] > 0.0 && g.NeighbourLevel(r + kRowStep[d], c + kColumnStep[d]) > own) share[d] = 0.0;
    sum += share[d];
  }
  // The shares are all zero here, and FlowPathWeights falls back to GradientShares, which also
  // replaces the main direction set above.
  if (sum == 0.0) return false;
  for (int d = 1; d <= 8; ++d) share[d] /= sum;
  return true;
}

// Shares by the drop towards every neighbour of the basin.
void GradientShares(const SurfaceCellGrids& g, int r, int c, double* share) {
  const double own = g.OwnLevel(r, c);
  for (int d = 1; d <= 8; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    if (!g.Exists(nr, nc) || g.zone[nr][nc] == g.nodata) continue;
    const double drop = own - g.NeighbourLevel(nr, nc);
    // Smaller drops count as level, so a pit or flat cell ends with no shares and main direction
    // 0.
    if (drop > 1e-5) share[d] = IsDiagonal(d) ? drop / kSqrt2 : drop;
  }
  int main = 0;
  double largest = 0.0;
  for (int d = 1; d <= 8; ++d)
    if (share[d] > largest) {
      largest = share[d];
      main = d;
    }
  // These methods send everything to the largest share, the lowest direction on a tie. The others
  // split in proportion: straight drops of 0.3 and 0.1 give 0.75 and 0.25.
  if (g.method == 2 || g.method == 4 || g.method == 5) {
    for (int d = 1; d <= 8; ++d) share[d] = d == main ? 1.0 : 0.0;
  } else {
    double sum = 0.0;
    for (int d = 1; d <= 8; ++d) sum += share[d];
    if (sum > 0.0)
      for (int d = 1; d <= 8; ++d) share[d] /= sum;
  }
  SetMainDirection(g, r, c, main);
}

}  // namespace

// Rewrites the cell's weights. The status is also an output: an interior cell whose aspect shares
// all lead uphill becomes a border cell. Channel cells keep their old weights.
void FlowPathWeights(const SurfaceCellGrids& g, int r, int c, int& status, int subTimeStep, double slope,
                     double aspect) {
  if (status == kChannelCell) return;
  double* share = g.weights[r][c];
  std::array<double, 9> previous{};
  for (int d = 1; d <= 8; ++d) {
    previous[d] = share[d];
    share[d] = 0.0;
  }
  bool byGradient = true;
  if (slope != 0.0 && status == kInteriorCell) {
    byGradient = !AspectShares(g, r, c, aspect, share);
    if (byGradient) status = kBorderCell;
  }
  if (byGradient) GradientShares(g, r, c, share);
  g.velocity[r][c][9] = g.elevation[r][c] + g.storage[r][c] / 1000.0;
  int unchanged = 0;
  if (subTimeStep > 0)
    for (int d = 1; d <= 8; ++d) unchanged += std::abs(share[d] - previous[d]) <= 0.01 ? 1 : 0;
  // Layer 0 holds how many of the eight directions moved by at most 0.01; in sub time step 0 it is
  // 0, as there is nothing to compare with.
  share[0] = unchanged;
}

// The results are volumes; InflowOutflowRow turns them into millimetres. A flux of 0.02 m3/s over
// 60 s is 1.2 m3, or 0.12 mm on a cell of 10000 m2.
void CellInflowOutflow(const SurfaceCellGrids& g, int r, int c, double dt) {
  double inflow = 0.0, outflow = 0.0;
  for (int d = 1; d <= 8; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    if (g.Exists(nr, nc) && g.zone[nr][nc] != g.nodata) inflow += g.fluxes[nr][nc][Opposite(d)];
    const double q = g.fluxes[r][c][d];
    if (q > 0.0) outflow += q;
  }
  g.qIn[r][c] = dt * inflow;
  g.qOut[r][c] = dt * outflow;
}

// Each flux is scaled by the share of the cell that gives it, so the neighbours' shares must be
// current, halo included. The time step is left to the caller.
double SharedInflow(const SurfaceCellGrids& g, double** share, int r, int c) {
  double inflow = 0.0;
  for (int d = 1; d <= 8; ++d) {
    const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
    if (g.Exists(nr, nc) && g.zone[nr][nc] != g.nodata) inflow += share[nr][nc] * g.fluxes[nr][nc][Opposite(d)];
  }
  return inflow;
}

// Fraction of the outflow the cell can supply: storage 2, inflow 1 and outflow 4 give 3 / 4 =
// 0.75. A shortage within the rounding tolerance still counts as 1, and no outflow returns 1
// before the division.
double OutflowShare(double storage, double inflow, double outflow) {
  const double held = storage + inflow;
  if (outflow <= 0.0 || held - outflow >= -kOutflowRounding * outflow) return 1.0;
  return std::max(held, 0.0) / outflow;
}

}  // namespace surfacecell
