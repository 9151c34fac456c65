// The surface routing's per-cell operations on its own grids: plan
// curvature at set-up, and per sub time step the flow paths, velocities,
// outflows, inflows and the stable sub time step.

#include <cstdint>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/strips.h"
#include "surface/surfrout.h"
#include "tables/landuse.h"

namespace sc = surfacecell;

// Searches the land-use layers from the highest index down and takes the first value that is not
// nodata; only then is it tested against the table size, which record 0 holds. An out-of-range
// value therefore gives 0 and does not fall back to a lower layer: with 10 entries and layers 1 to
// 3 holding 4, 12 and nodata, the 12 is found and the result is 0, not 4.
int surfaceroutingclass::LanduseCodeAt(int r, int c) const {
  const int entries = landuseTable_ != nullptr ? landuseTable_[0].GetRecordCode() : 0;
  double code = nodata_;
  for (int layer = landuseLayerCount_; layer >= 1 && code == nodata_; --layer)
    code = landuse_[static_cast<std::size_t>(layer)][r][c];
  return code >= 1.0 && code <= entries ? static_cast<int>(code) : 0;
}

// Copies grid pointers, not grid contents, so the cell functions write straight into this object's
// grids although the method is const. A view is outdated once a grid is reallocated or the
// settings change, which is why callers build a fresh one.
sc::SurfaceCellGrids surfaceroutingclass::CellGrids() const {
  sc::SurfaceCellGrids g;
  g.nrows = nrows_;
  g.ncols = ncols_;
  g.nodata = nodata_;
  g.cellsize = cellsize_;
  g.method = moduleMethod_;
  g.elevation = elevation_;
  g.zone = domainZoneGrid_;
  g.head = grids_[kHead].rows;
  g.storage = surfaceStorage_;
  g.riverDepth = riverDepth_;
  g.riverWidth = riverWidth_;
  g.planCurvature = grids_[kPlanCurvature].rows;
  g.criticalShearStress = grids_[kCriticalShearStress].rows;
  g.weights = grids_[kWeights].stack;
  g.velocity = grids_[kVelocity].stack;
  g.fluxes = grids_[kFluxes].stack;
  g.velocityGrid = grids_[kVelocity].rows;
  g.fluxGrid = grids_[kFluxes].rows;
  g.qIn = grids_[kQIn].rows;
  g.qOut = grids_[kQOut].rows;
  return g;
}

sc::VelocitySettings surfaceroutingclass::VelocityLimits() const {
  sc::VelocitySettings s;
  s.minSubTimeStep = minSubTimeStep_;
  s.maxSubTimeStep = maxSubTimeStep_;
  s.velocityMaxError = velocityMaxError_;
  s.velocityMaxSteps = velocityMaxSteps_;
  s.concentrationFactor = concentrationFactor_;
  s.resistance = {aNlMaxError_, aNlMaxSteps_, minCropFlowDepth_};
  return s;
}

// A code outside 1..entries returns the defaults with present false, which callers must test or
// pass on. Residue coverage depends on the date and is looked up for cultivation 1 and 2 only,
// stem diameter for 2 only; otherwise they stay at 0.5 and 0.
sc::CellLanduse surfaceroutingclass::LanduseParameters(int code, int r, int c) const {
  sc::CellLanduse landuse;
  const int entries = landuseTable_ != nullptr ? landuseTable_[0].GetRecordCode() : 0;
  if (code < 1 || code > entries) return landuse;
  const LanduseRecord& record = landuseTable_[code];
  landuse.present = true;
  landuse.cultivation = record.GetSRCultivation();
  landuse.stricklerValue = record.GetSRKST();
  record.GetSRRoughCoeff1(landuse.roughness1[0], landuse.roughness1[1], landuse.roughness1[2]);
  record.GetSRRoughCoeff2(landuse.roughness2[0], landuse.roughness2[1], landuse.roughness2[2]);
  landuse.cropDistanceX = record.GetSRCropDistX();
  landuse.cropDistanceY = record.GetSRCropDistY();
  landuse.dragCoefficient = record.GetSRCWR();
  if (landuse.cultivation == 1 || landuse.cultivation == 2) {
    const int day = static_cast<int>(subStepDate_.day), month = static_cast<int>(subStepDate_.month);
    const int year = static_cast<int>(subStepDate_.year);
    const double altitude = elevation_[r][c];
    landuse.residueCoverage = record.SRResidCovrgAtDate(log_, day, month, year, 1, altitude, r, c);
    if (landuse.cultivation == 2)
      landuse.stemDiameter = record.SRStemDiameterAtDate(log_, day, month, year, 1, altitude, r, c);
  }
  return landuse;
}

void surfaceroutingclass::FillNodataWithNeighbourMean(int row, int column, double** grid) {
  sc::FillNodataWithNeighbourMean(grid, nrows_, ncols_, nodata_, row, column);
}

// The filling runs in row-major order and reads cells filled before it, so
// on divided runs process 0 computes the whole grid and hands every process
// its cells: the values then do not depend on the division.
void surfaceroutingclass::ComputePlanCurvature() {
  const SurfaceGrid& grid = grids_[kPlanCurvature];
  if (!grid.owned || grid.rows == nullptr) return;
  if (!Division().MovesStrips()) {
    sc::PlanCurvature(elevation_, nrows_, ncols_, nodata_, cellsize_, firstOwnRow_, lastOwnRow_, grid.rows,
                      [this](int r, int c) { return IsOwnCell(r, c); });
    return;
  }
  // Process 0 computes on a whole grid of its own, starting as its strip
  // would (own cells 0, the others nodata), and keeps its rows of it.
  std::int64_t failure = 0;
  double** whole = nullptr;
  if (processNumber_ == 0) {
    try {
      RequireGridWholeOnRoot(1, "the plan curvature");
      RequireGridWholeOnRoot(2, "the plan curvature");
      whole = matrix(1, nrows_, 1, ncols_, nrows_);
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c) whole[r][c] = IsOwnCell(r, c) ? 0.0 : nodata_;
      double** zone = domainZoneGrid_;
      const double nodata = nodata_;
      // The predicate accepts the zone cells of every process, not just those of process 0,
      // because the filling has to run over the whole domain in one pass.
      sc::PlanCurvature(elevation_, nrows_, ncols_, nodata_, cellsize_, 1, nrows_, whole,
                        [zone, nodata](int r, int c) { return zone[r][c] > nodata; });
    } catch (int code) {
      failure = code;
    }
  }
  // Every process leaves together rather than waiting for the strips.
  exchange::ReduceToAll(&failure, 1, exchange::Reduction::kMax);
  if (failure != 0) {
    FreeMatrix(whole, 1, nrows_, 1, ncols_);
    throw static_cast<int>(failure);
  }
  // Process 0 passes its whole grid as the source, the others their own rows. All processes must
  // reach this call, hence the shared failure test before it.
  ScatterGridStrips(grid.slot, whole != nullptr ? whole : grid.rows);
  if (whole == nullptr) return;
  // Both grids use the same global row and column numbers, so the rows are copied without an
  // offset.
  for (int r = grid.firstRow; r <= grid.lastRow; ++r)
    for (int c = 1; c <= ncols_; ++c) grid.rows[r][c] = whole[r][c];
  FreeMatrix(whole, 1, nrows_, 1, ncols_);
}

void surfaceroutingclass::SteepestSlopeAndAspect(int row, int column, double& slope, double& aspect, int& status) {
  const sc::SlopeAndAspect result = sc::SteepestSlopeAndAspect(CellGrids(), row, column);
  slope = result.slope;
  aspect = result.aspect;
  status = result.status;
}

void surfaceroutingclass::FlowPathWeights(int row, int column, int& status, int subTimeStep, double slope,
                                          double aspect) {
  sc::FlowPathWeights(CellGrids(), row, column, status, subTimeStep, slope, aspect);
}

// Without a land-use record the result is the cell's Manning grid value, or 0 if that grid is
// absent. The cultivation argument replaces the record's only after the parameters are looked up,
// so the residue and stem values follow the record's own cultivation.
double surfaceroutingclass::FlowResistance(int row, int column, int landuseCode, int cultivation, double velocity,
                                           double depth, double residueCoverage, double rootOfSlope) {
  sc::CellLanduse landuse = LanduseParameters(landuseCode, row, column);
  if (!landuse.present) return grids_[kManning].rows != nullptr ? grids_[kManning].rows[row][column] : 0.0;
  landuse.cultivation = cultivation;
  return sc::FlowResistance(landuse, VelocityLimits().resistance, velocity, depth, residueCoverage, rootOfSlope);
}

void surfaceroutingclass::CellVelocitiesAndFluxes(int row, int column, int subTimeStep, int forcedEvaluation,
                                                  int status) {
  const sc::SurfaceCellGrids g = CellGrids();
  const double* share = g.weights[row][column];
  // Layer 0 of the shares counts the unchanged ones, so 8 means that no direction changed.
  // FlowPathWeights must have run for this cell in this sub time step. The test has to agree with
  // the one in the cell function: if that evaluated a cell counted as kept here, it would see an
  // empty land use. With a forced evaluation at 10, step 3 can keep its outflows and step 10
  // cannot.
  const bool kept = share[0] == 8.0 && subTimeStep != 0 && subTimeStep != forcedEvaluation && g.method != 5;
  // Kept outflows need no land use, and its dates are not looked up.
  const sc::CellLanduse landuse = kept ? sc::CellLanduse{} : LanduseParameters(LanduseCodeAt(row, column), row, column);
  sc::CellVelocitiesAndFluxes(g, VelocityLimits(), landuse, row, column, subTimeStep, forcedEvaluation, status);
}

void surfaceroutingclass::FlowPathsAndVelocities(int subTimeStep, int forcedEvaluation) {
  FirstCode errors;
#pragma omp parallel for schedule(runtime)
  // An exception may not leave an OpenMP loop, so the rows record their codes and Raise reports
  // after the loop has ended.
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) FlowPathsRow(r, subTimeStep, forcedEvaluation, errors);
  errors.Raise();
}

void surfaceroutingclass::FlowPathsRow(int r, int subTimeStep, int forcedEvaluation, FirstCode& errors) {
  for (int c = 1; c <= ncols_; ++c) {
    if (!IsOwnCell(r, c)) continue;
    try {
      double slope = 0.0, aspect = 0.0;
      int status = 0;
      // The order matters: the slope step sets the status, the weights step may turn it from 2
      // into 3, and the velocities need both that status and the new shares.
      SteepestSlopeAndAspect(r, c, slope, aspect, status);
      FlowPathWeights(r, c, status, subTimeStep, slope, aspect);
      CellVelocitiesAndFluxes(r, c, subTimeStep, forcedEvaluation, status);
    } catch (int code) {
      // Caught per cell, so the remaining cells of the row are still computed after a failure.
      errors.Record(code);
    } catch (...) {
      errors.Record(103);
    }
  }
}

double surfaceroutingclass::StableSubTimeStep() {
  // Without shares there is no limit to derive, and 1e36 never wins a minimum.
  if (grids_[kWeights].stack == nullptr) return 1e36;
  if (passageOfVelocities_) return shortestPassage_;
  // The passage time is cell size over velocity: 10 m at 0.5 m/s gives 20 s. Only this process's
  // own cells count.
  return sc::StableSubTimeStep(CellGrids(), firstOwnRow_, lastOwnRow_, [this](int r, int c) { return IsOwnCell(r, c); });
}

// Only ever lowers shortest, so the caller sets the starting value and can carry it from row to
// row.
void surfaceroutingclass::StableSubTimeStepRow(int r, double& shortest) const {
  if (grids_[kWeights].stack == nullptr) return;
  sc::StableSubTimeStepRow(CellGrids(), r, [this](int row, int c) { return IsOwnCell(row, c); }, shortest);
}

// Reads the neighbours' outflows, so these must be finished for all surrounding cells first. The
// null share makes each neighbour give its full outflow.
void surfaceroutingclass::CellInflowOutflow(int row, int column, double dt) {
  sc::CellInflowOutflow(CellGrids(), row, column, dt);
  CellTracerInflows(row, column, dt, nullptr);
}

// Overwrites each tracer's flux with the inflow of this call instead of adding to it. The
// neighbours' tracer storage is read here, so it must not be updated until every cell has its
// inflow, or the result would depend on the cell order.
void surfaceroutingclass::CellTracerInflows(int row, int column, double dt, double** share) {
  double*** fluxes = grids_[kFluxes].stack;
  for (int j = 1; j <= tracerCount_ && static_cast<std::size_t>(j) < tracerTable_.size(); ++j) {
    const ModuleTracer& tracer = tracerTable_[static_cast<std::size_t>(j)];
    if (tracer.flux.rows == nullptr || tracer.storage.rows == nullptr) continue;
    double inflow = 0.0;
    for (int d = 1; d <= 8; ++d) {
      const int nr = row + sc::kRowStep[d], nc = column + sc::kColumnStep[d];
      if (nr < 1 || nr > nrows_ || nc < 1 || nc > ncols_ || domainZoneGrid_[nr][nc] == nodata_) continue;
      // The neighbour's outflow towards this cell lies in the opposite direction: for the eastern
      // neighbour, d = 3, it is its direction 7, west.
      const double given = fluxes[nr][nc][sc::Opposite(d)] * (share != nullptr ? share[nr][nc] : 1.0);
      inflow += given * tracer.storage.rows[nr][nc];
    }
    // An outflow of 0.002 m3/s with share 0.5 and a storage value of 3 adds 0.003; over 10 s this
    // becomes 0.003 * 10 * 1000 = 30.
    tracer.flux.rows[row][column] = inflow * dt * 1000.0;
  }
}
