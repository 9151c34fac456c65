/*
 * Carries values known at the nodes of a possibly rotated mesh onto the cells of the model grid by
 * cubic splines in two passes. The constructor lays a fine regular raster over the mesh and marks
 * the raster cells that grid cells fall into. PrepareColumnSplines must then run for a set of
 * values before InterpolateToGrid, which evaluates the mesh columns at each fine row, splines
 * across that row, and copies the marked cells to the grid. Both use the same work arrays, so one
 * object cannot serve two threads at once.
 */
#include "meteo/splines.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "meteo/rotation.h"

namespace {
constexpr double kNaturalEnd = 9.9e29;  // end slopes above this leave the second derivative 0
}  // namespace

// One block holds all values, with row and column 0 allocated as well so that indices can start at
// 1. The row pointers point into data_, so resizing it would leave them dangling.
MeshMatrix::MeshMatrix(int rows, int columns, double value)
    : data_(static_cast<std::size_t>(rows + 1) * static_cast<std::size_t>(columns + 1), value),
      rows_(static_cast<std::size_t>(rows + 1)) {
  for (int r = 0; r <= rows; ++r)
    rows_[static_cast<std::size_t>(r)] = data_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns + 1);
}

TSplines::TSplines(DiagnosticsLog& log, double** meshX, double** meshY, double** cellX, double** cellY, int nR,
                   double x0, double y0, double dx, double dy, double meshNodata, double xll, double yll,
                   double cellsize, int nC, int nrows, int ncols, double modelNodata, double angle, double k,
                   int extension, double** zone, int firstRow, int lastRow)
    : memory_handling(log),
      meshX_(meshX),
      meshY_(meshY),
      cellX_(cellX),
      cellY_(cellY),
      zone_(zone),
      nR_(nR),
      nC_(nC),
      nrows_(nrows),
      ncols_(ncols),
      firstRow_(firstRow),
      lastRow_(lastRow),
      x0_(x0),
      y0_(y0),
      dx_(dx),
      dy_(dy),
      meshNodata_(meshNodata),
      xll_(xll),
      yll_(yll),
      modelNodata_(modelNodata),
      angle_(angle),
      d_(cellsize / k),
      extension_(extension) {
  SetModuleName("TSplines");
  // The extent starts from the point (x0, y0), which is thus always included. Mesh row 1 is taken
  // as the top and row nR_ as the bottom, column 1 as the west and column nC_ as the east side.
  xmin_ = xmax_ = x0_;
  ymin_ = ymax_ = y0_;
  for (int r = 1; r <= nR_; ++r) {
    xmin_ = std::min(xmin_, meshX_[r][1]);
    xmax_ = std::max(xmax_, meshX_[r][nC_]);
  }
  for (int c = 1; c <= nC_; ++c) {
    ymin_ = std::min(ymin_, meshY_[nR_][c]);
    ymax_ = std::max(ymax_, meshY_[1][c]);
  }
  // Rounds to the nearest number of steps and adds one for the raster line at the far end: an
  // extent of 100 with d_ = 25 gives floor(4.49999) + 1 = 5 rows.
  fineRows_ = static_cast<int>(std::floor((ymax_ - ymin_) / d_ + 0.49999)) + 1;
  fineColumns_ = static_cast<int>(std::floor((xmax_ - xmin_) / d_ + 0.49999)) + 1;
  ComputeFineBounds();
  // Only the covered window of the raster is stored; r1_ > r2_ means that no grid cell falls into
  // it.
  if (r1_ <= r2_) {
    const std::size_t cells = static_cast<std::size_t>(r2_ - r1_ + 1) * static_cast<std::size_t>(c2_ - c1_ + 1);
    fine_.assign(cells, modelNodata_);
    marks_.assign(cells, 0);
    rowValues_ = MeshMatrix(r2_ - r1_ + 1, nC_, modelNodata_);
    rowPositions_ = MeshMatrix(r2_ - r1_ + 1, nC_, modelNodata_);
  }
  MarkGridCells();
  // Two extra places: index 0 is unused, and index n + 1 takes the nodata entry behind the last
  // node.
  const std::size_t work = static_cast<std::size_t>(std::max(nR_, nC_)) + 2;
  workX_.assign(work, 0.0);
  workY_.assign(work, 0.0);
  workY2_.assign(work, 0.0);
  workU_.assign(work, 0.0);
}

void TSplines::RotatePoint(double& x, double& y, double angle) const {
  RotateAboutGridOrigin(x, y, xll_, yll_, angle);
}

void TSplines::EqualAbscissae(double a, int ia, double b, int ib) const {
  std::cout << "The two input coordinates " << a << " (index " << ia << ") \n"
            << "and " << b << " (index " << ib << ") for the 1-D-Splineevaluation are the same!" << std::endl;
  throw 82;
}

// Solves the tridiagonal system for the second derivatives at nodes first..last: a forward sweep
// leaves the factors in y2 and the right-hand sides in u, then a backward sweep fills in the
// results. For x = 0, 1, 2 and y = 0, 1, 0 with natural ends, the middle node gets sigma = 0.5, p
// = 2 and u = -3, so the result is 0, -3, 0.
void TSplines::SplineDerivatives(const double* x, const double* y, int first, int last, double* y2, double slope1,
                                 double slopeN) {
  // Equal abscissae would divide by zero below and give infinite or NaN
  // values that can pass as valid.
  for (int i = first; i < last; ++i)
    if (x[i + 1] == x[i]) EqualAbscissae(x[i], i, x[i + 1], i + 1);
  double* u = workU_.data();
  if (last == first) {
    y2[first] = 0.0;
    return;
  }
  if (slope1 > kNaturalEnd) {
    y2[first] = u[first] = 0.0;
  } else {
    const double h = x[first + 1] - x[first];
    y2[first] = -0.5;
    u[first] = (3.0 / h) * ((y[first + 1] - y[first]) / h - slope1);
  }
  for (int i = first + 1; i <= last - 1; ++i) {
    const double sigma = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sigma * y2[i - 1] + 2.0;
    y2[i] = (sigma - 1.0) / p;
    u[i] = (6.0 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                (x[i + 1] - x[i - 1]) -
            sigma * u[i - 1]) /
           p;
  }
  double qn = 0.0, un = 0.0;
  if (!(slopeN > kNaturalEnd)) {
    const double h = x[last] - x[last - 1];
    qn = 0.5;
    un = (3.0 / h) * (slopeN - (y[last] - y[last - 1]) / h);
  }
  y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
  for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

// klo and khi carry the interval from one call to the next, so neighbouring x values need few
// steps; xa must ascend over 1..n. Left of the first node klo becomes 0 and the fallback is
// returned. From the last node on, khi is n + 1, so the arrays need an entry there.
void TSplines::SplineValue(const double* xa, const double* ya, int& klo, int& khi, const double* y2a, double x,
                           double threshold, double fallback, int n, double& out) const {
  while (klo > 0 && x < xa[klo]) --klo;
  while (klo < n && x >= xa[klo + 1]) ++klo;
  khi = klo + 1;
  while (khi <= n && x > xa[khi]) ++khi;
  out = fallback;
  if (klo < 1 || klo > n || khi > n + 1 || khi <= 1) return;
  const double limit = threshold + 0.01;
  // Both ends of the interval need a usable value and second derivative, so an interval beside a
  // gap gives the fallback instead of mixing nodata into the result.
  if (!(ya[klo] > limit && ya[khi] > limit && y2a[klo] > limit && y2a[khi] > limit)) return;
  const double h = xa[khi] - xa[klo];
  if (h == 0.0) EqualAbscissae(xa[klo], klo, xa[khi], khi);
  // a and b are the linear weights and add up to 1; the cubic term vanishes at the nodes. Halfway
  // between nodes (0, 0) and (1, 1) with second derivatives 0 and -3, the result is 0.5 + 0.1875 =
  // 0.6875.
  const double a = (xa[khi] - x) / h, b = (x - xa[klo]) / h;
  out = a * ya[klo] + b * ya[khi] + ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) / 6.0;
}

// Gives each unbroken run of valid values its own spline, so a gap does not influence its
// neighbours. With node 4 of 5 missing, nodes 1 to 3 form one run and node 5 another, whose second
// derivative is 0.
void TSplines::SplineRuns(const double* x, const double* y, int n, double* y2) {
  int k = 1;
  while (k <= n) {
    if (!Valid(y[k])) {
      y2[k++] = modelNodata_;
      continue;
    }
    int j = k;
    while (j + 1 <= n && Valid(y[j + 1])) ++j;
    // Both slopes lie above kNaturalEnd and so select natural ends.
    SplineDerivatives(x, y, k, j, y2, 1e30, 1e30);
    k = j + 1;
  }
  y2[n + 1] = modelNodata_;
}

// The nodes are taken from top to bottom, with falling y, while InterpolateToGrid reads them from
// the bottom up. That works because second derivatives do not depend on the direction.
void TSplines::PrepareColumnSplines(double** values, double** secondDerivatives) {
  double* x = workX_.data();
  double* y = workY_.data();
  double* y2 = workY2_.data();
  for (int c = 1; c <= nC_; ++c) {
    for (int r = 1; r <= nR_; ++r) {
      x[r] = meshY_[r][c];
      y[r] = values[r][c];
    }
    SplineRuns(x, y, nR_, y2);
    for (int r = 1; r <= nR_; ++r) secondDerivatives[r][c] = y2[r];
  }
}

void TSplines::InterpolateToGrid(double** values, double** secondDerivatives, double** output) {
  // Clears the values of an earlier call.
  std::fill(fine_.begin(), fine_.end(), modelNodata_);
  if (r1_ <= r2_) {
    double* xa = workX_.data();
    double* ya = workY_.data();
    double* y2a = workY2_.data();
    // Columns, bottom to top, to the covered fine rows.
    for (int c = 1; c <= nC_; ++c) {
      for (int k = 1; k <= nR_; ++k) {
        // Reversed because SplineValue needs ascending abscissae.
        const int r = nR_ + 1 - k;
        xa[k] = meshY_[r][c];
        ya[k] = values[r][c];
        y2a[k] = secondDerivatives[r][c];
      }
      xa[nR_ + 1] = ya[nR_ + 1] = y2a[nR_ + 1] = modelNodata_;
      // y falls as i grows, so t only ever has to move on down the mesh rows.
      int t = 2, klo = 1, khi = 2;
      for (int i = r1_; i <= r2_; ++i) {
        const double y = ymin_ + (fineRows_ - i) * d_;
        double position = meshX_[1][c];  // one mesh row: no second row to lean on
        if (nR_ >= 2) {
          while (t < nR_ && y < meshY_[t][c]) ++t;
          const double ya0 = meshY_[t - 1][c], ya1 = meshY_[t][c];
          if (ya1 == ya0) EqualAbscissae(ya0, t - 1, ya1, t);
          // The x at which the mesh column crosses this fine row, linear between two mesh rows,
          // since the columns of a rotated mesh are not vertical. These positions become the
          // abscissae of the row splines.
          position = meshX_[t - 1][c] + (y - ya0) * (meshX_[t][c] - meshX_[t - 1][c]) / (ya1 - ya0);
        }
        rowPositions_[i - r1_ + 1][c] = position;
        SplineValue(xa, ya, klo, khi, y2a, y, -9999.0, -9999.0, nR_, rowValues_[i - r1_ + 1][c]);
      }
    }
    // Fine rows, west to east, to the marked fine cells.
    for (int i = r1_; i <= r2_; ++i) {
      const double* positions = rowPositions_[i - r1_ + 1];
      const double* rowValues = rowValues_[i - r1_ + 1];
      for (int c = 1; c <= nC_; ++c) {
        xa[c] = positions[c];
        ya[c] = rowValues[c];
      }
      xa[nC_ + 1] = ya[nC_ + 1] = modelNodata_;
      SplineRuns(xa, ya, nC_, y2a);
      int klo = 1, khi = 2;
      for (int w = c1_; w <= c2_; ++w) {
        const std::size_t at = FineIndex(i, w);
        if (marks_[at] == 0) continue;
        SplineValue(xa, ya, klo, khi, y2a, xmin_ + (w + 1) * d_, -9999.0, -9999.0, nC_, fine_[at]);
      }
    }
  }
  // Runs even when no raster cell is covered, so that output is filled with nodata then.
  WriteGridValues(output);
}

bool TSplines::Counts(int r, int c) const {
  const double limit = modelNodata_ + 0.01;
  return (zone_ == nullptr || zone_[r][c] > limit) && cellX_[r][c] > limit && cellY_[r][c] > limit;
}

// The range is tested on the doubles before the conversion, which also refuses NaN. Rows are
// counted from the top: with ymin_ = 0, d_ = 25 and 5 fine rows, y = 60 gives 5 - floor(2.8999) =
// 3. u and w are set only when the result is true.
bool TSplines::FineCell(double x, double y, int& u, int& w) const {
  const double column = std::floor((x - xmin_) / d_);
  const double row = fineRows_ - std::floor((y - ymin_) / d_ + 0.4999);
  if (!(column >= 0.0 && column + 1.0 <= fineColumns_ && row >= 1.0 && row <= fineRows_)) return false;
  u = static_cast<int>(row);
  w = static_cast<int>(column) + 1;
  return true;
}

// The bounds start inverted so that the first cell found sets all four.
void TSplines::ComputeFineBounds() {
  r1_ = fineRows_;
  r2_ = 1;
  c1_ = fineColumns_;
  c2_ = 1;
  bool any = false;
  for (int r = firstRow_; r <= lastRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      int u = 0, w = 0;
      if (!Counts(r, c) || !FineCell(cellX_[r][c], cellY_[r][c], u, w)) continue;
      any = true;
      r1_ = std::min(r1_, u);
      r2_ = std::max(r2_, u);
      c1_ = std::min(c1_, w);
      c2_ = std::max(c2_, w);
    }
  if (!any) {
    r1_ = c1_ = 1;
    r2_ = c2_ = 0;
    return;
  }
  // One more raster cell on each side, as far as the raster reaches.
  if (r1_ > 1) --r1_;
  if (r2_ < fineRows_) ++r2_;
  if (c1_ > 1) --c1_;
  if (c2_ < fineColumns_) ++c2_;
}

void TSplines::MarkGridCells() {
  for (int r = firstRow_; r <= lastRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      int u = 0, w = 0;
      if (Counts(r, c) && FineCell(cellX_[r][c], cellY_[r][c], u, w) && InRange(u, w)) marks_[FineIndex(u, w)] = 1;
    }
}

// Uses the same tests as MarkGridCells, so a raster cell read here was marked and evaluated,
// provided the zone and coordinate arrays have not changed since the constructor.
void TSplines::WriteGridValues(double** output) {
  for (int r = firstRow_; r <= lastRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      int u = 0, w = 0;
      output[r][c] = Counts(r, c) && FineCell(cellX_[r][c], cellY_[r][c], u, w) && InRange(u, w)
                         ? fine_[FineIndex(u, w)]
                         : modelNodata_;
    }
}
