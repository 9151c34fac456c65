#pragma once
// `TSplines`: natural cubic splines through the values of a regular,
// possibly rotated station mesh, first along every mesh column to the rows
// of a fine grid, then along every fine row to the fine cells that hold
// model cells. All coordinates are in the rotated frame of the mesh.

#include <cstdint>
#include <vector>

#include "framework/modelobj.h"

// A matrix [1..rows][1..columns] of doubles in one block; row and column 0
// exist and are not used.
class MeshMatrix {
 public:
  MeshMatrix() = default;
  MeshMatrix(int rows, int columns, double value);
  MeshMatrix(MeshMatrix&&) = default;
  MeshMatrix& operator=(MeshMatrix&&) = default;
  MeshMatrix(const MeshMatrix&) = delete;
  MeshMatrix& operator=(const MeshMatrix&) = delete;
  double** Rows() { return rows_.data(); }
  double* operator[](int row) { return rows_[static_cast<std::size_t>(row)]; }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

class TSplines : public memory_handling {
 public:
  // meshX, meshY: the rotated coordinates of the mesh nodes [1..nR][1..nC],
  // row 1 the top; cellX, cellY: the cells' rotated coordinates; (x0, y0)
  // the bottom-left node; k: model cells per fine cell side; zone may be
  // null. Only rows firstRow..lastRow of the cell grids are visited: the
  // other rows may not exist in this process. Nothing given is owned.
  TSplines(DiagnosticsLog& log, double** meshX, double** meshY, double** cellX, double** cellY, int nR, double x0,
           double y0, double dx, double dy, double meshNodata, double xll, double yll, double cellsize, int nC,
           int nrows, int ncols, double modelNodata, double angle, double k, int extension, double** zone,
           int firstRow, int lastRow);
  ~TSplines() override = default;

  // (x, y) turned by -angle about (xll, yll).
  virtual void RotatePoint(double& x, double& y, double angle) const;
  // Second derivatives y2[first..last] of the spline through (x, y)
  // [first..last]; an end slope above 9.9e29 is a natural end. Two equal
  // consecutive abscissae end with 82.
  virtual void SplineDerivatives(const double* x, const double* y, int first, int last, double* y2, double slope1,
                                 double slopeN);
  // The spline of points 1..n at x, the interval hunted from klo on; out is
  // fallback where the interval or one of its values or second derivatives
  // is not above threshold + 0.01. Element n + 1 must hold an invalid value.
  virtual void SplineValue(const double* xa, const double* ya, int& klo, int& khi, const double* y2a, double x,
                           double threshold, double fallback, int n, double& out) const;
  // Second derivatives of every column's runs of valid mesh values.
  virtual void PrepareColumnSplines(double** values, double** secondDerivatives);
  // The spline surface into output at the cells of the covered range, the
  // model nodata elsewhere in this process's rows.
  virtual void InterpolateToGrid(double** values, double** secondDerivatives, double** output);
  virtual void ComputeFineBounds();
  virtual void WriteGridValues(double** output);
  virtual void MarkGridCells();

  int FineRows() const { return fineRows_; }
  int FineColumns() const { return fineColumns_; }

 private:
  // Whether the cell takes part: zone and both coordinates above nodata.
  bool Counts(int r, int c) const;
  // Fine row u and column w of a point; false outside the fine grid.
  bool FineCell(double x, double y, int& u, int& w) const;
  bool InRange(int u, int w) const { return u >= r1_ && u <= r2_ && w >= c1_ && w <= c2_; }
  std::size_t FineIndex(int u, int w) const {
    return static_cast<std::size_t>(u - r1_) * static_cast<std::size_t>(c2_ - c1_ + 1) +
           static_cast<std::size_t>(w - c1_);
  }
  bool Valid(double v) const { return v > meshNodata_ + 0.01; }
  // Splines every run of valid values of points 1..n; invalid points get the
  // model nodata as second derivative, and so does point n + 1.
  void SplineRuns(const double* x, const double* y, int n, double* y2);
  [[noreturn]] void EqualAbscissae(double a, int ia, double b, int ib) const;

  double** meshX_;
  double** meshY_;
  double** cellX_;
  double** cellY_;
  double** zone_;
  int nR_, nC_, nrows_, ncols_, firstRow_, lastRow_;
  double x0_, y0_, dx_, dy_, meshNodata_, xll_, yll_, modelNodata_, angle_;
  double d_;  // fine cell size, m
  int extension_;
  double xmin_ = 0.0, xmax_ = 0.0, ymin_ = 0.0, ymax_ = 0.0;
  int fineRows_ = 0, fineColumns_ = 0;
  // Covered range of fine rows and columns; empty when r1 > r2.
  int r1_ = 1, r2_ = 0, c1_ = 1, c2_ = 0;
  std::vector<double> fine_;
  std::vector<std::uint16_t> marks_;
  // Per covered fine row and mesh column: the column's spline value and its
  // x position at the row.
  MeshMatrix rowValues_, rowPositions_;
  std::vector<double> workX_, workY_, workY2_, workU_;
};
