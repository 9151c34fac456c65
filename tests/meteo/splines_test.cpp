// Natural cubic splines on a station mesh: columns to the fine rows, fine
// rows to the fine cells of the model cells, and the sampling of the cells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "meteo/splines.h"
#include "python_oracle.h"
#include "support/test_support.h"

namespace {

constexpr double kNodata = -9999.0;
constexpr double kCell = 100.0;

// A mesh given by its node coordinates and values (row 1 the top) over a
// model grid of rows x columns cells whose coordinates are given by rule.
struct SplineSetUp {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"", 4};
  int nR, nC, rows, columns;
  MeshMatrix meshX, meshY, values, second, cellX, cellY, output;

  SplineSetUp(int meshRows, int meshColumns, const std::function<double(int, int)>& nodeX,
              const std::function<double(int, int)>& nodeY, int gridRows, int gridColumns,
              const std::function<double(int)>& columnX, const std::function<double(int)>& rowY)
      : nR(meshRows),
        nC(meshColumns),
        rows(gridRows),
        columns(gridColumns),
        meshX(meshRows, meshColumns, 0.0),
        meshY(meshRows, meshColumns, 0.0),
        values(meshRows, meshColumns, 0.0),
        second(meshRows, meshColumns, 0.0),
        cellX(gridRows, gridColumns, 0.0),
        cellY(gridRows, gridColumns, 0.0),
        output(gridRows, gridColumns, 0.0) {
    for (int r = 1; r <= nR; ++r)
      for (int c = 1; c <= nC; ++c) {
        meshX[r][c] = nodeX(r, c);
        meshY[r][c] = nodeY(r, c);
      }
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c) {
        cellX[r][c] = columnX(c);
        cellY[r][c] = rowY(r);
      }
  }
  void SetValues(const std::function<double(double, double)>& field) {
    for (int r = 1; r <= nR; ++r)
      for (int c = 1; c <= nC; ++c) values[r][c] = field(meshX[r][c], meshY[r][c]);
  }
  // The splines over every row of the grid, run once.
  void Run() {
    TSplines splines(log, meshX.Rows(), meshY.Rows(), cellX.Rows(), cellY.Rows(), nR, meshX[nR][1], meshY[nR][1],
                     300.0, 300.0, kNodata, 0.0, 0.0, kCell, nC, rows, columns, kNodata, 0.0, 1.0, 0, nullptr, 1,
                     rows);
    splines.PrepareColumnSplines(values.Rows(), second.Rows());
    splines.InterpolateToGrid(values.Rows(), second.Rows(), output.Rows());
  }
};

// An axis-aligned mesh: node (r, c) at x = x0 + (c - 1) * sx, y = y0 + (nR - r) * sy.
SplineSetUp AlignedMesh(int nR, int nC, double x0, double y0, double sx, double sy, int rows, int columns,
                        double cellX0, double cellY0) {
  return SplineSetUp(
      nR, nC, [=](int, int c) { return x0 + (c - 1) * sx; }, [=](int r, int) { return y0 + (nR - r) * sy; }, rows,
      columns, [=](int c) { return cellX0 + (c - 1) * kCell; }, [=](int r) { return cellY0 + (rows - r) * kCell; });
}

TEST(Splines, ColumnsThenRowsEqualScipyNaturalSplinesWithTheSamplingRule) {
  const std::string python = PythonWith("scipy");
  if (python.empty()) TARVEL_TOOL_MISSING(PythonModuleMissing("scipy"));
  // Mesh of 4 x 5 nodes, 300 m apart in x and 250 m in y, from (0, 0);
  // cells off the fine grid by 37.5 m in x and 20 m in y, some outside.
  SplineSetUp s = AlignedMesh(4, 5, 0.0, 0.0, 300.0, 250.0, 10, 14, -162.5, -180.0);
  const double data[4][5] = {{4.5, -2.0, 7.25, 1.0, 3.0},
                             {0.0, 3.5, -6.0, 2.75, 8.5},
                             {8.0, 1.5, -1.25, 5.0, -4.0},
                             {2.0, 9.5, -3.0, 0.5, 6.25}};
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) s.values[r][c] = data[r - 1][c - 1];
  s.Run();
  std::ostringstream script;
  script.precision(17);
  script << "import numpy as np, math\nfrom scipy.interpolate import CubicSpline as S\n"
         << "v=np.array([";
  for (int r = 4; r >= 1; --r) {  // bottom row first: ascending y
    script << "[";
    for (int c = 1; c <= 5; ++c) script << s.values[r][c] << ",";
    script << "],";
  }
  script << "])\nxs=np.arange(5)*300.0\nys=np.arange(4)*250.0\nd=100.0\n"
            "xmin,xmax,ymin,ymax=0.0,1200.0,0.0,750.0\n"
            "nfr=math.floor((ymax-ymin)/d+0.49999)+1\n"
            "for r in range(1,11):\n"
            "  out=[]\n"
            "  for c in range(1,15):\n"
            "    X=-162.5+(c-1)*d; Y=-180.0+(10-r)*d\n"
            "    col=math.floor((X-xmin)/d); u=nfr-math.floor((Y-ymin)/d+0.4999)\n"
            "    y=ymin+(nfr-u)*d; x=xmin+(col+2)*d\n"
            "    if col<0 or col+1>math.floor((xmax-xmin)/d+0.49999)+1 or u<1 or u>nfr or not (ymin<=y<ymax and xmin<=x<xmax):\n"
            "      out.append(-9999.0); continue\n"
            "    row=[float(S(ys,v[:,k],bc_type='natural')(y)) for k in range(5)]\n"
            "    out.append(float(S(xs,row,bc_type='natural')(x)))\n"
            "  print(' '.join(repr(o) for o in out))\n";
  std::istringstream oracle(RunOracle(python, script.str()));
  int covered = 0;
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 14; ++c) {
      double expected = 0.0;
      ASSERT_TRUE(oracle >> expected);
      EXPECT_NEAR(s.output[r][c], expected, 1e-9) << r << "," << c;
      if (expected != kNodata) ++covered;
    }
  EXPECT_GT(covered, 40);
}

TEST(Splines, StraightFieldsAreReproducedAndCellsSampleTheFineColumnOneFurtherEast) {
  // Stations on cell coordinates: mesh from (0, 0), cells from (-200, -100).
  SplineSetUp s = AlignedMesh(3, 3, 0.0, 0.0, 400.0, 300.0, 9, 14, -200.0, -100.0);
  s.SetValues([](double, double y) { return 3.0 + 0.01 * y; });
  s.Run();
  for (int r = 1; r <= 9; ++r)
    for (int c = 1; c <= 14; ++c) {
      const double x = s.cellX[r][c], y = s.cellY[r][c];
      // Evaluated at the fine column's x, which lies one cell east of the
      // next corner; the top row and the east end give no value.
      const double evaluatedX = std::floor(x / kCell) * kCell + 2.0 * kCell;
      const bool covered = x >= 0.0 && y >= 0.0 && y < 600.0 && evaluatedX < 800.0;
      EXPECT_NEAR(s.output[r][c], covered ? 3.0 + 0.01 * y : kNodata, 1e-9) << r << "," << c;
    }
  // A field that rises with x shows the sampling: a cell at xmin + 2.3 d
  // takes fine column 3, evaluated at xmin + 4 d.
  SplineSetUp t = AlignedMesh(3, 3, 0.0, 0.0, 400.0, 300.0, 3, 5, 230.0, 0.0);
  t.SetValues([](double x, double) { return 1.0 + 0.02 * x; });
  t.Run();
  EXPECT_NEAR(t.output[3][1], 1.0 + 0.02 * 400.0, 1e-9);
  EXPECT_NEAR(t.output[3][2], 1.0 + 0.02 * 500.0, 1e-9);
  EXPECT_EQ(t.output[3][5], kNodata);  // at 630: evaluated at 800, the last column's x
}

TEST(Splines, MissingValueSplitsTheColumnAndTheRowsThatCrossTheGap) {
  // Five mesh rows 200 m apart; the middle node of column 2 has no value.
  SplineSetUp s = AlignedMesh(5, 3, 0.0, 0.0, 400.0, 200.0, 9, 8, 0.0, 0.0);
  s.SetValues([](double, double y) { return -2.0 + 0.005 * y; });
  s.values[3][2] = kNodata;
  s.Run();
  for (int r = 1; r <= 9; ++r)
    for (int c = 1; c <= 8; ++c) {
      const double x = s.cellX[r][c], y = s.cellY[r][c];
      // From the node below the gap up to the one above it the column has no
      // value, and the rows there have none between columns 1 and 3.
      const bool gap = y >= 200.0 && y < 600.0;
      const bool covered = !gap && y < 800.0 && x + 2.0 * kCell < 800.0;
      EXPECT_NEAR(s.output[r][c], covered ? -2.0 + 0.005 * y : kNodata, 1e-9) << r << "," << c;
    }
}

TEST(Splines, EqualAbscissaeEndWith82AndTheTextOnStandardOutput) {
  struct Case {
    const char* what;
    std::function<double(int, int)> nodeX, nodeY;
    std::string text;
  };
  const Case cases[] = {
      {"two stations of column 2 at one y", [](int, int c) { return (c - 1) * 300.0; },
       [](int r, int c) { return c == 2 && r == 3 ? 300.0 : (3 - r) * 300.0; },
       "The two input coordinates 300 (index 2) \nand 300 (index 3) for the 1-D-Splineevaluation are the same!\n"},
      {"two columns at one x", [](int, int c) { return c == 3 ? 300.0 : (c - 1) * 300.0; },
       [](int r, int) { return (3 - r) * 300.0; },
       "The two input coordinates 300 (index 2) \nand 300 (index 3) for the 1-D-Splineevaluation are the same!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplineSetUp s(3, 3, c.nodeX, c.nodeY, 6, 6, [](int col) { return (col - 1) * kCell; },
                  [](int r) { return (6 - r) * kCell; });
    s.SetValues([](double x, double y) { return 1.0 + 0.001 * x + 0.002 * y; });
    const std::size_t before = s.console.Text().size();
    int code = 0;
    try {
      s.Run();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 82);
    EXPECT_EQ(s.console.Text().substr(before), c.text);
  }
}

TEST(Splines, MeshOfOneRowOrOneColumnOrWithoutValuesGivesNoValue) {
  struct Case {
    const char* what;
    int nR, nC;
    bool valid;
  };
  for (const Case& c : {Case{"one row", 1, 4, true}, Case{"one column", 4, 1, true}, Case{"no value", 4, 4, false}}) {
    SCOPED_TRACE(c.what);
    SplineSetUp s = AlignedMesh(c.nR, c.nC, 0.0, 0.0, 300.0, 300.0, 12, 12, 0.0, 0.0);
    s.SetValues([&](double x, double y) { return c.valid ? 5.0 + 0.001 * x + 0.001 * y : kNodata; });
    s.Run();
    for (int r = 1; r <= 12; ++r)
      for (int col = 1; col <= 12; ++col) EXPECT_EQ(s.output[r][col], kNodata) << r << "," << col;
  }
}

TEST(Splines, ClampedEndsReproduceACubic) {
  // With its end slopes given, the spline through points of a cubic is the cubic.
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  MeshMatrix mesh(4, 4, 0.0);  // the work arrays are sized by the mesh
  MeshMatrix cells(1, 1, 0.0);
  TSplines splines(log, mesh.Rows(), mesh.Rows(), cells.Rows(), cells.Rows(), 4, 0.0, 0.0, 1.0, 1.0, kNodata, 0.0,
                   0.0, 1.0, 4, 1, 1, kNodata, 0.0, 1.0, 0, nullptr, 1, 1);
  const auto f = [](double x) { return 1.0 - 2.0 * x + 0.5 * x * x + 0.25 * x * x * x; };
  const auto slope = [](double x) { return -2.0 + x + 0.75 * x * x; };
  double x[6] = {0, -1.0, 0.5, 1.5, 3.0, kNodata}, y[6] = {0}, y2[6] = {0};
  for (int i = 1; i <= 4; ++i) y[i] = f(x[i]);
  y[5] = kNodata;
  splines.SplineDerivatives(x, y, 1, 4, y2, slope(-1.0), slope(3.0));
  y2[5] = kNodata;
  int klo = 1, khi = 2;
  for (double at : {-1.0, -0.3, 0.9, 2.2, 2.9}) {
    double value = 0.0;
    splines.SplineValue(x, y, klo, khi, y2, at, -9999.0, -9999.0, 4, value);
    EXPECT_NEAR(value, f(at), 1e-12) << at;
  }
}

}  // namespace
