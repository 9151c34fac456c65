#pragma once
// Per-cell rules of the surface routing over plain grids: flow directions,
// plan curvature, steepest descent, the split of a cell's outflow over its
// neighbours, the flow resistance, velocities and outflows per direction,
// inflow and outflow of a cell and the stable sub time step.
// Grids are double** indexed from 1; stacks [row][column][level], levels
// 0..9. Nothing here allocates or throws.

#include <algorithm>
#include <array>
#include <cmath>

namespace surfacecell {

// Directions 1..8 clockwise from north (N, NE, E, SE, S, SW, W, NW); row 1
// is the northern edge.
constexpr std::array<int, 9> kRowStep = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr std::array<int, 9> kColumnStep = {0, 0, 1, 1, 1, 0, -1, -1, -1};
// Two roundings of the square root of 2 are in use: the steepest descent
// has the coarser one.
constexpr double kSqrt2 = 1.4142135;
constexpr double kSqrt2Slope = 1.414;
constexpr double kRadiansToDegrees = 57.29577951307855;
constexpr double kDegreesToRadians = 0.017453;
constexpr double kGravity = 9.8159;  // m/s2, stem resistance

inline bool IsDiagonal(int direction) { return direction % 2 == 0; }
// The direction pointing back from the neighbour in direction d.
inline int Opposite(int direction) { return (direction + 3) % 8 + 1; }

// What the flow-path operations read and write of one process.
struct SurfaceCellGrids {
  int nrows = 0, ncols = 0;
  double nodata = -9999.0;
  double cellsize = 0.0;  // m
  int method = 1;         // flow-path method 1..6
  double** elevation = nullptr;
  double** zone = nullptr;
  double** head = nullptr;     // water depth (m), methods 1-5
  double** storage = nullptr;  // surface storage (mm)
  double** riverDepth = nullptr;
  double** riverWidth = nullptr;
  double** planCurvature = nullptr;
  double** criticalShearStress = nullptr;  // N/m2
  double*** weights = nullptr;   // 0: unchanged shares, 1-8: shares
  double*** velocity = nullptr;  // 0: main direction, 1-8: m/s, 9: water level
  double*** fluxes = nullptr;    // 0: main-direction flux, 1-8: outflows (m3/s)
  double** velocityGrid = nullptr;  // layer 0 of the velocity stack
  double** fluxGrid = nullptr;      // layer 0 of the fluxes stack
  double** qIn = nullptr;
  double** qOut = nullptr;

  bool Exists(int r, int c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }
  bool IsChannel(int r, int c) const { return riverWidth[r][c] > 0.0 && riverDepth[r][c] > 0.0; }
  // Water levels count the depth in methods 3-5 only.
  bool LevelsWithDepth() const { return method >= 3 && method <= 5; }
  double OwnLevel(int r, int c) const { return elevation[r][c] + (LevelsWithDepth() ? head[r][c] : 0.0); }
  // A neighbour's depth counts only inside a subbasin (zone value above 0).
  double NeighbourLevel(int r, int c) const {
    return elevation[r][c] + (LevelsWithDepth() && zone[r][c] > 0.0 ? head[r][c] : 0.0);
  }
};

// Sets the cell to the mean of its existing neighbours that are not nodata;
// unchanged without any.
void FillNodataWithNeighbourMean(double** grid, int nrows, int ncols, double nodata, int r, int c);

// Zevenbergen-Thorne plan curvature of the rows first..last, then the
// cells of those rows where isOwn(r, c) and the elevation is known but the
// curvature is not are filled, in row-major order, from their neighbours
// (cells filled earlier count). The filling reads what it wrote: serial.
template <typename IsOwn>
void PlanCurvature(double** elevation, int nrows, int ncols, double nodata, double cellsize, int first, int last,
                   double** curvature, IsOwn isOwn);

enum CellStatus : int { kChannelCell = 1, kInteriorCell = 2, kBorderCell = 3 };

struct SlopeAndAspect {
  double slope = 0.0;
  double aspect = 0.0;  // degrees clockwise from north, downslope
  int status = 0;
};
SlopeAndAspect SteepestSlopeAndAspect(const SurfaceCellGrids& g, int r, int c);

// Shares, main direction, water level (layer 9) and unchanged-share count
// of the cell; status 2 becomes 3 when the aspect leads uphill everywhere.
void FlowPathWeights(const SurfaceCellGrids& g, int r, int c, int& status, int subTimeStep, double slope,
                     double aspect);

// The land-use record's resistance parameters of one cell at the date.
struct CellLanduse {
  bool present = false;  // false: no layer gives a land-use record
  int cultivation = 0;   // 1 residue roughness, 2 crop stems
  double stricklerValue = 0.0;  // K_ST
  std::array<double, 3> roughness1{}, roughness2{};
  double stemDiameter = 0.0;  // m
  double cropDistanceX = 0.0, cropDistanceY = 0.0;  // m
  double dragCoefficient = 0.0;  // stems above a stem Reynolds number of 10000
  double residueCoverage = 0.5;  // fraction
};
struct ResistanceLimits {
  double aNlMaxError = 0.0;  // m
  int aNlMaxSteps = 0;
  double minCropFlowDepth = 0.0;  // m
};
// Effective Strickler value for a flow of the velocity (m/s) and depth (m).
double FlowResistance(const CellLanduse& landuse, const ResistanceLimits& limits, double velocity, double depth,
                      double residueCoverage, double rootOfSlope);

struct VelocitySettings {
  double minSubTimeStep = 0.0, maxSubTimeStep = 0.0;  // s
  double velocityMaxError = 0.0;                      // m/s
  int velocityMaxSteps = 0;
  double concentrationFactor = 1.0;
  ResistanceLimits resistance;
};
// Velocities and outflows of the cell; kept from the last evaluation while
// the shares stay (sub time steps other than 0 and the forced one).
void CellVelocitiesAndFluxes(const SurfaceCellGrids& g, const VelocitySettings& settings, const CellLanduse& landuse,
                             int r, int c, int subTimeStep, int forcedEvaluation, int status);

// Inflow from the neighbours and own outflow over dt seconds (m3) into qIn
// and qOut.
void CellInflowOutflow(const SurfaceCellGrids& g, int r, int c, double dt);

// The inflow (m3/s) from the neighbours when each gives the share of its
// outflows that the grid share holds for it.
double SharedInflow(const SurfaceCellGrids& g, double** share, int r, int c);

// The share of its outflows a cell gives in a sub time step, from its
// storage, inflow and outflow (mm): all of them, or what leaves its storage
// at 0 when they exceed what it holds. A deficit within the rounding of the
// sum (this share of the outflow) is no deficit.
constexpr double kOutflowRounding = 1e-14;
double OutflowShare(double storage, double inflow, double outflow);

// The shortest passage time (s) of the cells of rows first..last for which
// isOwn holds; 1e36 without any.
template <typename IsOwn>
double StableSubTimeStep(const SurfaceCellGrids& g, int first, int last, IsOwn isOwn);
// Its row r, into shortest.
template <typename IsOwn>
void StableSubTimeStepRow(const SurfaceCellGrids& g, int r, IsOwn isOwn, double& shortest);

// The sub time step of a soil sub-step of T seconds whose shortest passage
// time is s: T over the whole steps it is cut into, held to minimum..maximum.
double ClampedSubTimeStep(double T, double s, double minimum, double maximum);

// ---- templates ----

template <typename IsOwn>
void PlanCurvature(double** z, int nrows, int ncols, double nodata, double cellsize, int first, int last,
                   double** curvature, IsOwn isOwn) {
  const double L = cellsize;
  for (int r = first; r <= last; ++r) {
    if (r == 1 || r == nrows) {
      for (int c = 1; c <= ncols; ++c) curvature[r][c] = nodata;
      continue;
    }
    curvature[r][1] = nodata;
    curvature[r][ncols] = nodata;
    for (int c = 2; c <= ncols - 1; ++c) {
      const double z1 = z[r - 1][c - 1], z2 = z[r - 1][c], z3 = z[r - 1][c + 1];
      const double z4 = z[r][c - 1], z5 = z[r][c], z6 = z[r][c + 1];
      const double z7 = z[r + 1][c - 1], z8 = z[r + 1][c], z9 = z[r + 1][c + 1];
      if (z1 == nodata || z2 == nodata || z3 == nodata || z4 == nodata || z5 == nodata || z6 == nodata ||
          z7 == nodata || z8 == nodata || z9 == nodata) {
        curvature[r][c] = nodata;
        continue;
      }
      const double D = ((z4 + z6) / 2.0 - z5) / (L * L);
      const double E = ((z2 + z8) / 2.0 - z5) / (L * L);
      const double F = (z3 - z1 + z7 - z9) / (4.0 * L * L);
      const double G = (z6 - z4) / (2.0 * L);
      const double H = (z2 - z8) / (2.0 * L);
      curvature[r][c] = G == 0.0 && H == 0.0 ? 0.0 : 2.0 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
    }
  }
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (isOwn(r, c) && z[r][c] != nodata && curvature[r][c] == nodata)
        FillNodataWithNeighbourMean(curvature, nrows, ncols, nodata, r, c);
}

template <typename IsOwn>
void StableSubTimeStepRow(const SurfaceCellGrids& g, int r, IsOwn isOwn, double& shortest) {
  const double L = g.cellsize;
  const bool heads = g.method == 6;
  for (int c = 1; c <= g.ncols; ++c) {
    if (!isOwn(r, c)) continue;
    const double* v = g.velocity[r][c];
    if (heads) {
      for (int d = 1; d <= 8; ++d)
        if (v[d] > 1e-6 || v[d] < -1e-6) shortest = std::min(shortest, std::abs(L / v[d]));
      continue;
    }
    const double* share = g.weights[r][c];  // method 6 holds none
    for (int d = 1; d <= 8; ++d)
      if (share[d] > 1e-4 && v[d] > 1e-4) shortest = std::min(shortest, L / v[d]);
  }
}

template <typename IsOwn>
double StableSubTimeStep(const SurfaceCellGrids& g, int first, int last, IsOwn isOwn) {
  double shortest = 1e36;
#pragma omp parallel for schedule(runtime) reduction(min : shortest)
  for (int r = first; r <= last; ++r) StableSubTimeStepRow(g, r, isOwn, shortest);
  return shortest;
}

}  // namespace surfacecell
