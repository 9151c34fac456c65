// Distance methods of a meteorological input: inverse distance weighting,
// the nearest station, and the anisotropy that rotates station and cell
// coordinates once and shrinks x offsets by the ratio b/a.
#include <cmath>
#include <cstdint>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "meteo/meteoint.h"
#include "meteo/rotation.h"

namespace {
// Weight of one station at squared distance s; 0 beyond the radius. A
// station on the point counts as at distance 1, not with infinite weight.
inline double DistanceWeight(std::int32_t weightCode, double p, double maxDistance, double s) {
  if (weightCode == 2000) {
    if (s == 0.0) s = 1.0;
    return s <= maxDistance ? 1.0 / s : 0.0;  // maxDistance squared when p is exactly 2
  }
  const double d = s > 0.0 ? std::sqrt(s) : 1.0;
  if (d > maxDistance) return 0.0;
  return weightCode == 1000 ? 1.0 / d : std::pow(d, -p);
}
}  // namespace

void meteointerpol::RotatePoint(double& x, double& y, double alpha) const {
  RotateAboutGridOrigin(x, y, xllcorner_, yllcorner_, alpha);
}

void meteointerpol::CreateRotatedCoordinateGrids() {
  interpolationX_ = coordX_;
  interpolationY_ = coordY_;
  const bool rotating = method_ == 1 || (method_ >= 3 && method_ <= 8) || (method_ >= 10 && method_ <= 12);
  if (!(anisotropyRatio_ < 1.0) || !rotating) return;
  const auto [first, last] = heldRows_;
  double*** grids[2] = {&rotatedGridX_, &rotatedGridY_};
  std::int32_t* slots[2] = {&rotatedSlotX_, &rotatedSlotY_};
  const std::string names[2] = {"CoordXRot_" + name_, "CoordYRot_" + name_};
  for (int k = 0; k < 2; ++k) {
    // Each grid takes a slot found free, the second one included.
    const int slot = FirstFreeGridSlot(GridPoolArray());
    if (slot >= kGridPoolFullSlot) {
      log_ << "FATAL: no more free grids in memeory, (max. " << kGridPoolFullSlot << ")!" << "[end-entry]";
      throw 12;
    }
    *grids[k] = matrix(first, last, 1, ncols_, nrows_);
    RegisterGrid(slot, names[k], *grids[k], nullptr, 0, names[k], 0, first, last);
    *slots[k] = slot;
  }
  // CoordX and CoordY hold every row on process 0 only, own rows elsewhere.
  const bool everyRow = processNumber_ == 0 || processCount_ <= 1;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if ((!everyRow && (r < firstOwnRow_ || r > lastOwnRow_)) || coordX_[r][c] == nodata_) {
        rotatedGridX_[r][c] = rotatedGridY_[r][c] = nodata_;
        continue;
      }
      double x = coordX_[r][c], y = coordY_[r][c];
      RotatePoint(x, y, anisotropySlope_);
      rotatedGridX_[r][c] = x;
      rotatedGridY_[r][c] = y;
    }
  interpolationX_ = rotatedGridX_;
  interpolationY_ = rotatedGridY_;
}

void meteointerpol::SetUpAnisotropy() {
  // An exponent of nan or beyond the int range takes the general weights
  // d^-p; casting it would be undefined.
  const double scaled = std::floor(1000.0 * idwWeight_);
  weightCode_ = scaled >= INT32_MIN && scaled <= INT32_MAX ? static_cast<std::int32_t>(scaled) : 0;
  for (int f = 0; f < 2; ++f) {
    rotatedX_[static_cast<std::size_t>(f)].clear();
    rotatedY_[static_cast<std::size_t>(f)].clear();
  }
  if (method_ < 1 || method_ == 2 || method_ == 9 || method_ > 12) return;
  for (int f = 0; f < stationFileCount_; ++f) {
    if (!(anisotropySlope_ >= -kRotationHalfPi && anisotropySlope_ <= kRotationHalfPi)) {
      log_ << "FATAL: anisotropy slope has to range from -90 to +90 degree \n"
           << controlFileName_ << ", [" << name_ << "], anisotropy: slope of the main axis (degrees): "
           << anisotropySlope_ * 90.0 / kRotationHalfPi << "[end-entry]";
      throw 54;
    }
    if (!(anisotropyRatio_ > 0.0 && anisotropyRatio_ <= 1.0)) {
      log_ << "FATAL: ratio of anisotropy has to range from +1 to >0 liegen\n"
           << controlFileName_ << ", [" << name_ << "], anisotropy: ratio b/a: " << anisotropyRatio_ << "[end-entry]";
      throw 54;
    }
    const StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
    std::vector<double>& x = rotatedX_[static_cast<std::size_t>(f)];
    std::vector<double>& y = rotatedY_[static_cast<std::size_t>(f)];
    x = file.x;
    y = file.y;
    if (anisotropyRatio_ < 1.0)
      for (int i = 1; i <= file.stationCount; ++i) RotatePoint(x[static_cast<std::size_t>(i)],
                                                               y[static_cast<std::size_t>(i)], anisotropySlope_);
  }
}

double meteointerpol::Idw(int f, double* buffer, double x, double y) const {
  const StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
  return WeightedMean(file.x.data(), file.y.data(), file, 1.0, buffer, x, y);
}

double meteointerpol::IdwAnisotropic(int f, double* buffer, double x, double y) const {
  const std::size_t k = static_cast<std::size_t>(f);
  return WeightedMean(rotatedX_[k].data(), rotatedY_[k].data(), stationFiles_[k], anisotropyRatio_, buffer, x, y);
}

double meteointerpol::WeightedMean(const double* xs, const double* ys, const StationFileState& file, double ratio,
                                   double* buffer, double x, double y) const {
  const double* values = file.values.data();
  const int n = file.stationCount;
  if (n < 1) return MissingValue();
  // In locals: the stores to buffer might alias the members, which would
  // then be read again for every station.
  const double bound = -nodataValue_, p = idwWeight_, maxDistance = maxDistance_;
  const std::int32_t weightCode = weightCode_;
  double weightSum = 0.0, weightedSum = 0.0;
  for (int i = 1; i <= n; ++i) {
    double w = 0.0;
    if (!(values[i] < bound)) {
      const double dx = (xs[i] - x) * ratio, dy = ys[i] - y;
      w = DistanceWeight(weightCode, p, maxDistance, dx * dx + dy * dy);
    }
    buffer[i] = w;
    weightSum += w;
    if (w > 0.0) weightedSum += w * values[i];
  }
  return weightSum == 0.0 ? MissingValue() : weightedSum / weightSum;
}

double meteointerpol::NearestStationValue(int f, double* buffer, double x, double y) const {
  const StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
  double best = 1e20, result = MissingValue();
  for (int i = 1; i <= file.stationCount; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (file.values[k] < -nodataValue_) continue;
    const double dx = file.x[k] - x, dy = file.y[k] - y;
    const double s = dx * dx + dy * dy;
    buffer[i] = s;
    if (s <= best) {  // of equally near stations the later one wins
      best = s;
      result = file.values[k];
    }
  }
  return result;
}
