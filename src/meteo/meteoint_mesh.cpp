// Stations as the nodes of a regular, possibly rotated mesh: the mesh angle
// and spacing, the four stations around every cell for the bilinear methods
// and the mesh columns for the splines.
#include <cmath>
#include <deque>
#include <vector>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "meteo/meteoint.h"

namespace {
// Kept at this precision: the mesh angles of earlier runs depend on it.
constexpr double kPi = 3.14159265359;
// The 10 degrees per bin also stand in the bin formula and in the range test of DeriveMeshAngle; a
// change here must be made there too.
constexpr int kDirectionBins = 18;  // of 10 degrees, modulo 180
}  // namespace

// Finds the rotation of the station mesh for methods 5 to 8. Each station votes with the direction
// to its neighbour, the fullest bin of directions wins, and the mean of its members becomes the
// angle in degrees.
void meteointerpol::DeriveMeshAngle() {
  if (method_ < 5 || method_ > 8) return;
  const StationFileState& file = stationFiles_[0];
  const int n = file.stationCount;
  const std::vector<double>& x = file.x;
  const std::vector<double>& y = file.y;
  // Nearest neighbour of every station. A pair that already points at each
  // other is avoided unless its partner is clearly nearer, so that the
  // directions spread over both mesh axes.
  std::vector<int> neighbour(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    int chosen = 0, remembered = 0;
    double chosenDistance = 0.0, rememberedDistance = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const auto m = static_cast<std::size_t>(j);
      const double dx = x[m] - x[k], dy = y[m] - y[k];
      const double s = dx * dx + dy * dy;
      if (chosen != 0 && !(s < chosenDistance)) continue;
      // Stations are handled in order, so this can be true only for a station j before i, whose
      // neighbour is already settled.
      if (neighbour[m] == i) {
        remembered = j;
        rememberedDistance = s;
      } else {
        chosen = j;
        chosenDistance = s;
      }
    }
    // The distances are squared, so the factor 1.01 means about half a per cent in length. Against
    // a partner at 10000, another station at 10050 is kept and gives a new direction; one at 10200
    // gives way to the partner.
    if (remembered != 0 && (chosen == 0 || chosenDistance > 1.01 * rememberedDistance)) chosen = remembered;
    neighbour[k] = chosen;
  }
  std::vector<double> degrees;
  std::vector<int> bin;
  int count[kDirectionBins] = {};
  for (int i = 1; i <= n; ++i) {
    const int j = neighbour[static_cast<std::size_t>(i)];
    if (j == 0) continue;  // a lone station has no direction
    double a = std::atan2(y[static_cast<std::size_t>(j)] - y[static_cast<std::size_t>(i)],
                          x[static_cast<std::size_t>(j)] - x[static_cast<std::size_t>(i)]);
    // A station at nan (or an infinite pair) has no direction and no bin.
    if (std::isnan(a)) continue;
    // A direction and its opposite lie on the same axis, so the angle is folded into -90 to 90
    // degrees: 170 becomes -10.
    if (a > kPi / 2.0) a -= kPi;
    if (a < -kPi / 2.0) a += kPi;
    const double deg = a * 180.0 / kPi;
    // The added 5 degrees centre the bins on multiples of 10, and the added 360 avoids negative
    // values. 3 degrees gives 8 / 10, bin 0; -10 gives 355 / 10, thus 35 % 18 = 17; 90 and -90
    // both end in bin 9.
    const int b = static_cast<int>(std::floor(std::fmod(deg + 365.0, 360.0) / 10.0)) % kDirectionBins;
    degrees.push_back(deg);
    bin.push_back(b);
    ++count[b];
  }
  int mode = 0;
  // Bins with equal counts leave the lowest one as the winner.
  for (int b = 1; b < kDirectionBins; ++b)
    if (count[b] > count[mode]) mode = b;
  double sum = 0.0;
  int members = 0;
  for (std::size_t k = 0; k < degrees.size(); ++k) {
    if (bin[k] != mode) continue;
    double folded = std::fmod(degrees[k] + 360.0, 180.0);
    // Bin 0 lies on both sides of the fold: -3 degrees has become 177 and must go back to -3, or
    // its mean with 3 would be 90 instead of 0.
    if (mode == 0) {
      if (folded > 5.0) folded -= 180.0;
      if (folded < -5.0) folded += 180.0;
    }
    if (folded < 10.0 * mode - 5.0 || folded > 10.0 * mode + 5.0) continue;
    sum += folded;
    ++members;
  }
  double mean = 0.0;
  if (members > 0) {
    mean = sum / members;
    // The two mesh axes are perpendicular, so a direction along the columns serves as well as one
    // along the rows: a mean of 80 is stored as -10.
    if (mean > 45.0) mean -= 90.0;
  }
  // An angle up to 0.001 degrees counts as an unrotated mesh and resets both values, so that
  // nothing of an earlier setting remains.
  if (std::fabs(mean) > 0.001) {
    anisotropySlope_ = mean;
    anisotropyRatio_ = 0.995;  // only switches the rotation on
  } else {
    anisotropySlope_ = 0.0;
    anisotropyRatio_ = 1.0;
  }
}

void meteointerpol::CalcStationDistances() {
  // Share of the spacing by which a neighbour may lie off its ideal place. LeftOf, RightOf, Below
  // and Above build their windows from it.
  meshTolerance_ = 0.25;
  log_ << "calculating average horizontal and vertical distance to the next station..." << "[end-entry]";
  const StationFileState& file = stationFiles_[0];
  const int n = file.stationCount;
  // Uses the rotated coordinates if there are any, since the rows and columns of the mesh run
  // along the axes only after the rotation.
  const std::vector<double>& x = rotatedX_[0].empty() ? file.x : rotatedX_[0];
  const std::vector<double>& y = rotatedY_[0].empty() ? file.y : rotatedY_[0];
  double horizontalSum = 0.0, verticalSum = 0.0;
  int horizontalCount = 0, verticalCount = 0;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // -1 marks that no neighbour has been found yet in this direction; real distances are not
    // negative.
    double right = -1.0, up = -1.0;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const auto m = static_cast<std::size_t>(j);
      const double dx = x[m] - x[k], dy = y[m] - y[k];
      const double d = std::sqrt(dx * dx + dy * dy);
      // A pair belongs to the axis along which it lies further apart. Only neighbours to the right
      // and above are taken, so a pair is not measured from both ends; stations on the right or
      // upper edge simply add nothing to that sum.
      if (std::fabs(dy) > std::fabs(dx)) {
        if (dy > 0.0 && (up < 0.0 || d < up)) up = d;
      } else if (dx > 0.0 && (right < 0.0 || d < right)) {
        right = d;
      }
    }
    if (right >= 0.0) {
      horizontalSum += right;
      ++horizontalCount;
    }
    if (up >= 0.0) {
      verticalSum += up;
      ++verticalCount;
    }
  }
  // Without any pair along an axis the spacing is -9999. The negative value swaps the bounds of
  // the search windows, which then hold no station.
  meshSpacingX_ = horizontalCount > 0 ? horizontalSum / horizontalCount : -9999.0;
  meshSpacingY_ = verticalCount > 0 ? verticalSum / verticalCount : -9999.0;
  log_ << "avg. horizontal distance: " << meshSpacingX_ << " m" << "[end-entry]";
  log_ << "avg. vertical   distance: " << meshSpacingY_ << " m" << "[end-entry]";
}

// Returns the lowest numbered station whose offset from the point lies strictly between the
// bounds, or 0 for none. It searches the rotated coordinates of the first file, so these must be
// filled beforehand.
int meteointerpol::FirstStationInWindow(double x, double y, double dx1, double dx2, double dy1, double dy2) const {
  const std::vector<double>& xs = rotatedX_[0];
  const std::vector<double>& ys = rotatedY_[0];
  const int n = stationFiles_[0].stationCount;
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (x + dx1 < xs[k] && xs[k] < x + dx2 && y + dy1 < ys[k] && ys[k] < y + dy2) return i;
  }
  return 0;
}

bool meteointerpol::AnyFlagSet(const std::vector<std::uint8_t>& flags, int n) const {
  for (int i = 1; i <= n; ++i)
    if (flags[static_cast<std::size_t>(i)] != 0) return true;
  return false;
}

// A window of a station that was not found stays empty: its coordinates
// would be those of entry 0, and what lay there would be found by chance.
int meteointerpol::LeftOf(int i) const {
  if (i == 0) return 0;
  // With a spacing of 1000 both ways and the tolerance of 0.25, the window reaches from 1250 to
  // 750 to the left and 250 up and down.
  const double f = meshTolerance_, dx = meshSpacingX_, dy = meshSpacingY_;
  return FirstStationInWindow(rotatedX_[0][static_cast<std::size_t>(i)], rotatedY_[0][static_cast<std::size_t>(i)],
                              -(1.0 + f) * dx, -(1.0 - f) * dx, -f * dy, f * dy);
}

int meteointerpol::RightOf(int i) const {
  if (i == 0) return 0;
  // Mirror image of LeftOf: the window lies one spacing to the right, with the same tolerance.
  const double f = meshTolerance_, dx = meshSpacingX_, dy = meshSpacingY_;
  return FirstStationInWindow(rotatedX_[0][static_cast<std::size_t>(i)], rotatedY_[0][static_cast<std::size_t>(i)],
                              (1.0 - f) * dx, (1.0 + f) * dx, -f * dy, f * dy);
}

int meteointerpol::Below(int i) const {
  if (i == 0) return 0;
  // Here the tolerance in x allows for stations slightly off their column, and y runs from 1.25 to
  // 0.75 spacings downwards.
  const double f = meshTolerance_, dx = meshSpacingX_, dy = meshSpacingY_;
  return FirstStationInWindow(rotatedX_[0][static_cast<std::size_t>(i)], rotatedY_[0][static_cast<std::size_t>(i)],
                              -f * dx, f * dx, -(1.0 + f) * dy, -(1.0 - f) * dy);
}

int meteointerpol::Above(int i) const {
  if (i == 0) return 0;
  // The same window as in Below, one spacing upwards. A change to the tolerance must keep both
  // alike, because BuildStationMesh walks the columns in both directions.
  const double f = meshTolerance_, dx = meshSpacingX_, dy = meshSpacingY_;
  return FirstStationInWindow(rotatedX_[0][static_cast<std::size_t>(i)], rotatedY_[0][static_cast<std::size_t>(i)],
                              -f * dx, f * dx, (1.0 - f) * dy, (1.0 + f) * dy);
}

// Finds the mesh cell around a point. Corner 1 is upper right, 2 upper left, 3 lower left and 4
// lower right; entry 0 is unused. The nearest station takes the corner given by its direction from
// the point, and the others are found from it step by step. A corner without a station is 0.
void meteointerpol::CornersAt(int f, double x, double y, int corner[5]) const {
  for (int k = 0; k <= 4; ++k) corner[k] = 0;
  const StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
  const std::vector<double>& xs = rotatedX_[static_cast<std::size_t>(f)];
  const std::vector<double>& ys = rotatedY_[static_cast<std::size_t>(f)];
  int nearest = 0;
  double best = 0.0;
  for (int i = 1; i <= file.stationCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double dx = xs[k] - x, dy = ys[k] - y;
    const double s = dx * dx + dy * dy;
    if (nearest == 0 || s < best) {  // of equally near stations the first wins
      nearest = i;
      best = s;
    }
  }
  if (nearest == 0) return;
  const double dx = xs[static_cast<std::size_t>(nearest)] - x;
  const double dy = ys[static_cast<std::size_t>(nearest)] - y;
  const int s = nearest;
  // The station lies to the right of and above the point, so it is the upper right corner. Corner
  // 2 must be set before corner 3 is derived from it; a missing corner 2 makes corner 3 missing as
  // well.
  if (dx > 0.0 && dy > 0.0) {
    corner[1] = s;
    corner[2] = LeftOf(s);
    corner[3] = Below(corner[2]);
    corner[4] = Below(s);
  } else if (dx > 0.0) {
    corner[1] = Above(s);
    corner[3] = LeftOf(s);
    corner[2] = Above(corner[3]);
    // The nearest station is to the right, and below or level with the point.
    corner[4] = s;
  } else if (dy <= 0.0) {
    // A point exactly on a station also ends here, with that station as the lower left corner; the
    // bilinear weights then give its value alone.
    corner[2] = Above(s);
    corner[1] = RightOf(corner[2]);
    corner[3] = s;
    corner[4] = RightOf(s);
  } else {
    corner[1] = RightOf(s);
    corner[2] = s;
    corner[3] = Below(s);
    corner[4] = RightOf(corner[3]);
  }
}

void meteointerpol::ChooseLookupStations(int fileCount) {
  // One entry for each column 0 to ncols_ of each own row. A process without rows gets 0 cells
  // instead of a negative count turned into a huge unsigned number.
  const std::size_t cells =
      static_cast<std::size_t>(lastOwnRow_ - firstOwnRow_ + 1 > 0 ? lastOwnRow_ - firstOwnRow_ + 1 : 0) *
      static_cast<std::size_t>(ncols_ + 1);
  double** const zone = GridPoolArray()[1].data;
  log_ << "choosing look-up-stations...";
  for (int f = 0; f < fileCount; ++f) {
    auto& tables = lookupTables_[static_cast<std::size_t>(f)];
    // 0 means no station, so cells skipped below are left without corners.
    for (std::vector<std::int32_t>& table : tables) table.assign(cells, 0);
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
      log_ << ".";
      for (int c = 1; c <= ncols_; ++c) {
        if (!IsOwnBasinCell(zone, nodata_, processRegionGrid_, processNumber_, r, c)) continue;
        int corner[5];
        // The search goes through all the stations for each cell, which is why it is done ahead
        // and its result stored; BilinearValue then only looks up the four numbers.
        CornersAt(f, interpolationX_[r][c], interpolationY_[r][c], corner);
        const std::size_t at = LookupIndex(r, c);
        for (int k = 1; k <= 4; ++k) tables[static_cast<std::size_t>(k)][at] = corner[k];
      }
    }
    log_ << "[end-entry]";
  }
}

double meteointerpol::BilinearValue(int f, int row, int column, double* buffer, double x, double y) const {
  const auto& tables = lookupTables_[0];  // both files list the same stations
  const std::size_t at = LookupIndex(row, column);
  const int corner[5] = {0, tables[1][at], tables[2][at], tables[3][at], tables[4][at]};
  return BilinearFromCorners(f, corner, buffer, x, y);
}

double meteointerpol::BilinearFromCorners(int f, const int corner[5], double* buffer, double x, double y) const {
  const int i1 = corner[1], i2 = corner[2], i3 = corner[3], i4 = corner[4];
  const StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
  const std::vector<double>& v = file.values;
  const auto missing = [&](int i) { return i == 0 || v[static_cast<std::size_t>(i)] < -nodataValue_; };
  // All four corners being the same station would give a cell of no width, so its value is
  // returned directly.
  if (i1 == i2 && i2 == i3 && i3 == i4 && !missing(i1)) return v[static_cast<std::size_t>(i1)];
  // A single missing corner, at the edge of the mesh or through a gap in the record, is enough to
  // change this point to IDW, as the four weights need all the values.
  if (missing(i1) || missing(i2) || missing(i3) || missing(i4)) return IdwAnisotropic(f, buffer, x, y);
  const std::vector<double>& xs = rotatedX_[static_cast<std::size_t>(f)];
  const std::vector<double>& ys = rotatedY_[static_cast<std::size_t>(f)];
  const auto k1 = static_cast<std::size_t>(i1), k2 = static_cast<std::size_t>(i2);
  const auto k3 = static_cast<std::size_t>(i3), k4 = static_cast<std::size_t>(i4);
  const double dxm = xs[k1] - xs[k2], dym = ys[k3] - ys[k2];
  if (dxm == 0.0 || dym == 0.0) return IdwAnisotropic(f, buffer, x, y);
  // tx runs from left to right and ty from top to bottom. With corners at 0 and 1000 in both
  // directions, the point (250, 750) has tx = 0.25 and ty = -250 / -1000 = 0.25. The weights are
  // 0.5625 for corner 2, 0.1875 each for 1 and 3, and 0.0625 for 4.
  const double tx = (x - xs[k2]) / dxm, ty = (y - ys[k2]) / dym;
  return (1.0 - tx) * (1.0 - ty) * v[k2] + tx * (1.0 - ty) * v[k1] + (1.0 - tx) * ty * v[k3] + tx * ty * v[k4];
}

// Sorts the stations into mesh columns. The leftmost free station starts a column, which is
// followed down and then up until no free neighbour is left. The columns thus come from left to
// right, and the stations in each from top to bottom.
void meteointerpol::BuildStationMesh(int f) {
  const int n = stationFiles_[static_cast<std::size_t>(f)].stationCount;
  const std::vector<double>& xs = rotatedX_[static_cast<std::size_t>(f)];
  std::vector<std::uint8_t> free(static_cast<std::size_t>(n) + 1, 1);
  free[0] = 0;
  std::vector<std::deque<int>> columns;
  while (AnyFlagSet(free, n)) {
    int start = 0;
    for (int i = 1; i <= n; ++i)
      if (free[static_cast<std::size_t>(i)] != 0 && (start == 0 || xs[static_cast<std::size_t>(i)] <
                                                                      xs[static_cast<std::size_t>(start)]))
        start = i;
    std::deque<int> column;
    // Requiring a free station ends the walk at one that already belongs to a column, so no
    // station is used twice and the loop cannot go round in circles.
    for (int i = start; i != 0 && free[static_cast<std::size_t>(i)] != 0; i = Below(i)) {
      free[static_cast<std::size_t>(i)] = 0;
      column.push_back(i);
    }
    // The stations above the start go to the front one by one, which keeps the column in order
    // from top to bottom.
    for (int i = Above(start); i != 0 && free[static_cast<std::size_t>(i)] != 0; i = Above(i)) {
      free[static_cast<std::size_t>(i)] = 0;
      column.push_front(i);
    }
    columns.push_back(std::move(column));
  }
  for (const std::deque<int>& column : columns) {
    // Columns of different length cannot form a rectangular matrix; the index calculation below
    // would read beyond the shorter ones.
    if (column.size() == columns.front().size()) continue;
    log_ << "FATAL: Error converting the station coordinates into a grid:\nThe actual version of Tarvel-Lum accepts "
            "only station meshs\nwith an equal number of more or less equally spaced stations\nin each column, "
            "whereas the total number of both, rows \nand columns, are each virtually unlimited\n"
         << "[end-entry]";
    throw 70;
  }
  meshColumns_ = static_cast<std::int32_t>(columns.size());
  meshRows_ = columns.empty() ? 0 : static_cast<std::int32_t>(columns.front().size());
  // Stored row by row from 0, while rows and columns count from 1: with 5 columns, row 2 and
  // column 3 are at 1 * 5 + 2 = 7.
  meshStationIndex_.assign(static_cast<std::size_t>(meshRows_) * static_cast<std::size_t>(meshColumns_), 0);
  for (int c = 1; c <= meshColumns_; ++c)
    for (int r = 1; r <= meshRows_; ++r)
      meshStationIndex_[static_cast<std::size_t>((r - 1) * meshColumns_ + c - 1)] =
          columns[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(r - 1)];
  const std::vector<double>& ys = rotatedY_[static_cast<std::size_t>(f)];
  meshX_ = MeshMatrix(meshRows_, meshColumns_, 0.0);
  meshY_ = MeshMatrix(meshRows_, meshColumns_, 0.0);
  for (int r = 1; r <= meshRows_; ++r)
    for (int c = 1; c <= meshColumns_; ++c) {
      const auto i = static_cast<std::size_t>(meshStationIndex_[static_cast<std::size_t>((r - 1) * meshColumns_ + c - 1)]);
      meshX_[r][c] = xs[i];
      meshY_[r][c] = ys[i];
    }
  meshValues_ = MeshMatrix(meshRows_, meshColumns_, -9999.0);
  meshSecondDerivatives_ = MeshMatrix(meshRows_, meshColumns_, 0.0);
  if (method_ == 8) {
    // Starts with nodata, which the cell loop reads as having no gradient from the spline, so it
    // takes the IDW gradient there.
    gradientGrid_ = matrix(heldRows_.first, heldRows_.second, 1, ncols_, nrows_);
    for (int r = heldRows_.first; r <= heldRows_.second; ++r)
      for (int c = 0; c <= ncols_; ++c) gradientGrid_[r][c] = nodata_;
  }
  if (meshRows_ < 1) return;  // no station at all: every cell takes the IDW value
  // The mesh positions are handed over once; the values follow at each step through SplineSurface.
  // Row meshRows_ is the lowest, so the single station passed here is the lower left one.
  splines_ = std::make_unique<TSplines>(log_, meshX_.Rows(), meshY_.Rows(), interpolationX_, interpolationY_,
                                        meshRows_, meshX_[meshRows_][1], meshY_[meshRows_][1], meshSpacingX_,
                                        meshSpacingY_, -9999.0, xllcorner_, yllcorner_, cellsize_, meshColumns_,
                                        nrows_, ncols_, nodata_, anisotropySlope_, 1.0, 0, GridPoolArray()[1].data,
                                        firstOwnRow_, lastOwnRow_);
}

// Computes one spline surface for the stations of file f into output. Both files use the mesh
// built from one station list, and meshValues_ is filled anew on each call, so the calls for
// methods 7 and 8 must run one after the other.
void meteointerpol::SplineSurface(int f, double** output) {
  if (!splines_) {
    // Nodata in all own cells makes the cell loop use IDW for them.
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols_; ++c) output[r][c] = nodata_;
    return;
  }
  const StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
  for (int r = 1; r <= meshRows_; ++r)
    for (int c = 1; c <= meshColumns_; ++c) {
      const double v = file.values[static_cast<std::size_t>(
          meshStationIndex_[static_cast<std::size_t>((r - 1) * meshColumns_ + c - 1)])];
      // A missing value is the mesh's nodata, whatever the input's bound.
      meshValues_[r][c] = v < -nodataValue_ ? -9999.0 : v;
    }
  // The second derivatives along the columns must be ready before the grid is filled, as the
  // second call works with them.
  splines_->PrepareColumnSplines(meshValues_.Rows(), meshSecondDerivatives_.Rows());
  splines_->InterpolateToGrid(meshValues_.Rows(), meshSecondDerivatives_.Rows(), output);
}
