// The value of an input at single points of the map (the stations of
// another input, or sample elevations) and its regression parameters, for
// the precipitation correction. Everything that a point reads from a grid
// cell is the value that the process holding the cell has, so all
// processes get the same point values as a run on one process.
#include <cmath>
#include <vector>

#include "framework/cellloop.h"
#include "framework/exchange.h"
#include "meteo/meteoint.h"

std::pair<int, int> meteointerpol::CellOfPoint(double x, double y) const {
  // Clamped before the conversion: the points may lie far off the grid.
  double row = static_cast<double>(nrows_) - std::floor((y - yllcorner_) / cellsize_);
  double column = std::floor((x - xllcorner_) / cellsize_) + 1.0;
  row = row < 1.0 ? 1.0 : (row > nrows_ ? nrows_ : row);
  column = column < 1.0 ? 1.0 : (column > ncols_ ? ncols_ : column);
  if (!(row >= 1.0)) row = 1.0;  // not a number
  if (!(column >= 1.0)) column = 1.0;
  return {static_cast<int>(row), static_cast<int>(column)};
}

bool meteointerpol::OwnsCell(int r, int c) const {
  if (r < firstOwnRow_ || r > lastOwnRow_) return false;
  if (rowColumnRange_ != nullptr) {
    const ColumnRange range = rowColumnRange_[r];
    if (c < range.first || c > range.last) return false;
  }
  return IsOwnBasinCell(GridPoolArray()[1].data, nodata_, processRegionGrid_, processNumber_, r, c);
}

void meteointerpol::ShareWholeElevation() {
  wholeElevation_.assign(static_cast<std::size_t>(nrows_) * static_cast<std::size_t>(ncols_), nodata_);
  // Process 0 holds every row of the elevation model.
  if (processNumber_ == 0) {
    double** const elevation = GridPoolArray()[2].data;
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        wholeElevation_[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols_) +
                        static_cast<std::size_t>(c - 1)] = elevation[r][c];
  }
  exchange::Broadcast(wholeElevation_.data(), static_cast<int>(wholeElevation_.size()));
}

double meteointerpol::PointValueByMethod(double* buffer, double x, double y, double z, int r, int c,
                                         double cellValue) const {
  // The rotated point of the distance and mesh methods.
  double xr = x, yr = y;
  if (anisotropyRatio_ < 1.0 && x != nodata_ && y != nodata_) RotatePoint(xr, yr, anisotropySlope_);
  const auto idw = [&] { return anisotropyRatio_ < 1.0 ? IdwAnisotropic(0, buffer, xr, yr) : Idw(0, buffer, x, y); };
  switch (method_) {
    case 1:
      return idw();
    case 2:
    case 10:
      return RegressionValue(r, c, x, y, z);
    case 3:
    case 11: {
      const double distance = idw();
      const double fitted = RegressionValue(r, c, x, y, z);
      const bool idwValid = !(distance < -nodataValue_), fittedValid = !(fitted < -nodataValue_);
      if (idwValid && fittedValid) return idwFraction_ * distance + (1.0 - idwFraction_) * fitted;
      return fittedValid ? fitted : distance;
    }
    case 4:
      return NearestStationValue(0, buffer, x, y);
    case 5:
    case 6: {
      // The corners of the point itself: the look-up tables hold only the
      // cells of this process.
      int corner[5];
      CornersAt(0, xr, yr, corner);
      const double base = BilinearFromCorners(0, corner, buffer, xr, yr);
      if (method_ == 5) return base;
      const double gradient = BilinearFromCorners(1, corner, buffer, xr, yr);
      const double elevation =
          wholeElevation_.empty() ? nodata_
                                  : wholeElevation_[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols_) +
                                                    static_cast<std::size_t>(c - 1)];
      return SumWithGradient(base, gradient, elevation);
    }
    case 7:
    case 8:
      // The station nearest to the point itself, on the map's coordinates.
      return NearestStationValue(0, buffer, x, y);
    case 12: {
      const bool inversion = upperLapseRate_ > -9998.0;
      return ThiessenWithGradient(x, y, z, lapseRate_, inversion ? upperInversion_ : -9999.0,
                                  inversion ? upperLapseRate_ : -9999.0);
    }
    default:  // 9: the grid as it stands
      return cellValue;
  }
}

void meteointerpol::InterpolateAtPoints(double* buffer, const double* x, const double* y, const double* z,
                                        int count, double* values) {
  if (count < 1) return;
  if (SzenUse_ == 1) UpdateScenarioRows(currentDate_.day, currentDate_.month);
  const bool fromResultGrid = !((method_ >= 1 && method_ <= 8) || (method_ >= 10 && method_ <= 12));
  const bool fromScenarioGrid = SzenUse_ == 1 && (SzenMeth_ == 5 || SzenMeth_ == 6);
  // Per point: the result grid's value, whether a process computes the
  // cell, the scenario grid's value. Each process gives what it holds and 0
  // for the rest; the sum is the value of the one that holds it.
  std::vector<double> held;
  if (fromResultGrid || fromScenarioGrid) {
    held.assign(3 * static_cast<std::size_t>(count), 0.0);
    for (int k = 0; k < count; ++k) {
      const auto [r, c] = CellOfPoint(x[k], y[k]);
      double* h = held.data() + 3 * k;
      if (fromResultGrid && OwnsCell(r, c)) {
        h[0] = resultGrid_[r][c];
        h[1] = 1.0;
      }
      // Process 0 reads the scenario grid whole.
      if (fromScenarioGrid && processNumber_ == 0) h[2] = scenarioGrid_[r][c];
    }
    if (processCount_ > 1) exchange::ReduceToAll(held.data(), 3 * count, exchange::Reduction::kSum);
  }
  for (int k = 0; k < count; ++k) {
    const auto [r, c] = CellOfPoint(x[k], y[k]);
    // A cell that nobody computes holds nodata in the result grid.
    const double cellValue = fromResultGrid ? (held[3 * k + 1] > 0.0 ? held[3 * k] : nodata_) : nodata_;
    double value = PointValueByMethod(buffer, x[k], y[k], z[k], r, c, cellValue);
    if (value < -nodataValue_) {
      values[k] = value;
      continue;
    }
    // Scenario rows are compared with the point's map coordinates.
    double scenario = 0.0;
    if (SzenUse_ == 1) scenario = fromScenarioGrid ? held[3 * k + 2] : ScenarioFactor(r, c, x[k], y[k]);
    values[k] = ScaleLimitAndApplyScenario(value, scenario);
  }
}

double meteointerpol::InterpolateAtPoint(double* buffer, double x, double y, double z) {
  double value = 0.0;
  InterpolateAtPoints(buffer, &x, &y, &z, 1, &value);
  return value;
}

double meteointerpol::GetRegressionParameters(int region, double& zLow, double& zHigh, double* a, double* b) const {
  const bool regression = method_ == 2 || method_ == 3 || method_ == 10 || method_ == 11;
  if (!regression || region < 1 || region >= static_cast<int>(regressionFiles_.size())) {
    const double marker = MissingValue();
    zLow = zHigh = marker;
    for (int k = 0; k <= 3; ++k) a[k] = b[k] = marker;
    return marker;
  }
  const RegressionFileState& p = regressionFiles_[static_cast<std::size_t>(region)];
  zLow = p.zLow;
  zHigh = p.zHigh;
  for (int k = 0; k <= 3; ++k) {
    a[k] = p.a[static_cast<std::size_t>(k)];
    b[k] = p.b[static_cast<std::size_t>(k)];
  }
  return b[3];
}

void meteointerpol::SetRegressionParameters(int region, double zHigh, const double* a, const double* b) {
  if (region < 1 || region >= static_cast<int>(regressionFiles_.size())) return;
  RegressionFileState& p = regressionFiles_[static_cast<std::size_t>(region)];
  p.zHigh = zHigh;
  for (int k = 1; k <= 3; ++k) {
    p.a[static_cast<std::size_t>(k)] = a[k];
    p.b[static_cast<std::size_t>(k)] = b[k];
  }
}
