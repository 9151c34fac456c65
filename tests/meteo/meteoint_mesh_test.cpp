// Stations on a regular, possibly rotated mesh: the mesh angle and spacing,
// the bilinear methods with their distance-weighting fallback, and the
// columns that the spline methods need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "built_input.h"
#include "support/meteokit/station_file.h"
#include "python_oracle.h"
#include "support/test_support.h"
#include "thread_counts.h"

namespace {

using testing::HasSubstr;

constexpr double kXll = meteokit::PoolFixture::kXll;
constexpr double kYll = meteokit::PoolFixture::kYll;
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// A station at map coordinates with its value.
struct MeshStation {
  double x, y, value;
};

// Stations of one station file, one record per hour of 1 June 2020 with the
// same values.
void WriteStationFile(const std::vector<MeshStation>& stations, const char* file = "st.txt") {
  meteokit::StationFileLayout layout;
  layout.significantDigits = 17;  // a turned mesh stays a mesh to rounding
  for (const MeshStation& s : stations) layout.stations.push_back({s.x, s.y, 500.0});
  layout.records = meteokit::HourlyRecords(2, 2020, 6, 1, 1, static_cast<int>(stations.size()),
                                         [&](int, int s) { return stations[static_cast<std::size_t>(s)].value; });
  testsupport::WriteFile(file, meteokit::StationFileText(layout));
}

// Method 5 or 6 (two station files) with p = 2 and a radius of 3000 m;
// limits at -99 and 99.
std::string MeshSection(int method) {
  return "[temperature]\n" + std::to_string(method) + "\nst.txt\n" + (method == 6 || method == 8 ? "gr.txt\n" : "") +
         "none.rgr\n" + CommonLines();
}

// A mesh of nx x ny nodes in its own frame (origin, spacing), turned by
// angle about the grid origin onto the map; the value of every node is
// field(u, v) with u, v its distances from the mesh origin along the axes.
template <typename Field>
std::vector<MeshStation> Mesh(int nx, int ny, double originX, double originY, double spacing, double angle,
                              Field field) {
  std::vector<MeshStation> stations;
  const double c = std::cos(angle * kDegree), s = std::sin(angle * kDegree);
  // Bottom row first, so that the station order differs from the mesh rows.
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const double mx = originX + i * spacing - kXll, my = originY + j * spacing - kYll;
      stations.push_back({kXll + mx * c - my * s, kYll + mx * s + my * c, field(i * spacing, j * spacing)});
    }
  return stations;
}

// The point (x, y) of the map in the frame of a mesh turned by angle.
void IntoMeshFrame(double& x, double& y, double angle) {
  const double c = std::cos(angle * kDegree), s = std::sin(angle * kDegree);
  const double dx = x - kXll, dy = y - kYll;
  x = kXll + dx * c + dy * s;
  y = kYll - dx * s + dy * c;
}

// Inverse distance weighting with power 2 and the section's radius of
// 3000 m; x offsets times ratio; a station on the point has weight 1.
double ExpectedIdw(const std::vector<MeshStation>& stations, double x, double y) {
  double sum = 0.0, weights = 0.0;
  for (const MeshStation& s : stations) {
    if (s.value < -9999.0) continue;
    double d2 = (s.x - x) * (s.x - x) + (s.y - y) * (s.y - y);
    if (d2 == 0.0) d2 = 1.0;
    if (d2 > 3000.0 * 3000.0) continue;
    sum += s.value / d2;
    weights += 1.0 / d2;
  }
  return sum / weights;
}

double Bilinear(double u, double v) { return 2.0 + 0.003 * u - 0.002 * v + 1e-6 * u * v; }

double** Result(Built& b) { return b.pool->Slot(b.slot).data; }

TEST(StationMesh, RegularMeshSpacingAndTheCentreOfAQuadrangleIsTheMeanOfItsCorners) {
  // Spacing 1000 with the centre of the lower-left quadrangle on the lower-left
  // corner of row 5, column 3; values that no plane or bilinear field holds.
  const double values[9] = {3.0, 11.0, -4.0, 7.5, 0.25, 9.0, 1.0, 6.0, 2.0};
  int k = 0;
  const std::vector<MeshStation> stations =
      Mesh(3, 3, kXll - 300.0, kYll - 300.0, 1000.0, 0.0, [&](double, double) { return values[k++]; });
  WriteStationFile(stations);
  Built b(MeshSection(5));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  EXPECT_EQ(b.input->meshSpacingX_, 1000.0);
  EXPECT_EQ(b.input->meshSpacingY_, 1000.0);
  EXPECT_EQ(b.input->anisotropySlope_, 0.0);
  EXPECT_EQ(b.input->anisotropyRatio_, 1.0);
  EXPECT_THAT(b.console.Text(), HasSubstr("calculating average horizontal and vertical distance to the next station..."));
  EXPECT_THAT(b.console.Text(), HasSubstr("avg. horizontal distance: 1000 m"));
  EXPECT_THAT(b.console.Text(), HasSubstr("avg. vertical   distance: 1000 m"));
  EXPECT_THAT(b.console.Text(), HasSubstr("choosing look-up-stations......."));
  b.input->Interpolate(0, 1, 1, 6, 2020);
  EXPECT_NEAR(Result(b)[5][3], (3.0 + 11.0 + 7.5 + 0.25) / 4.0, 1e-12);
}

// A station written at nan would have no direction to its neighbours: the
// header reader refuses it before the mesh is built.
TEST(StationMesh, StationAtNanIsRefusedBeforeTheMeshAngle) {
  std::vector<MeshStation> stations =
      Mesh(3, 3, kXll - 300.0, kYll - 300.0, 1000.0, 30.0, [](double, double) { return 1.0; });
  stations.push_back({std::nan(""), kYll, 1.0});
  WriteStationFile(stations);
  Built b(MeshSection(5));
  EXPECT_EQ(b.code, 49);
  EXPECT_THAT(b.console.Text(), HasSubstr("line 3, station 10, x coordinate: nan is outside"));
}

// A bilinear field of the mesh coordinates is reproduced inside the mesh;
// cells on its top row or right column and cells outside take the IDW value,
// since a window there is empty.
TEST(StationMesh, BilinearFieldIsReproducedInsideAndIdwTakesOverOutside) {
  struct Case {
    const char* what;
    int nx, ny;
    double originX, originY, spacing, angle;
    double slope, ratio;  // what the mesh angle gives
  };
  const Case cases[] = {
      {"axis-aligned mesh around every cell", 4, 4, kXll - 1300.0, kYll - 1300.0, 1000.0, 0.0, 0.0, 1.0},
      {"the same mesh turned by 30 degrees", 4, 4, kXll - 1300.0, kYll - 1300.0, 1000.0, 30.0, 30.0, 0.995},
      {"turned by -20 degrees", 4, 4, kXll - 1300.0, kYll - 1300.0, 1000.0, -20.0, -20.0, 0.995},
      // Top row at y 600 (row 1), right column at x 700 (column 8); column 9 outside.
      {"mesh ending inside the grid", 3, 3, kXll - 300.0, kYll - 400.0, 500.0, 0.0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<MeshStation> stations = Mesh(c.nx, c.ny, c.originX, c.originY, c.spacing, c.angle, Bilinear);
    WriteStationFile(stations);
    Built b(MeshSection(5));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    // A square mesh is aligned by any multiple of 90 degrees more.
    const double slope = b.input->anisotropySlope_ / 0.017453292519944444;
    EXPECT_NEAR(std::remainder(slope - c.slope, 90.0), 0.0, 1e-9) << slope;
    EXPECT_EQ(b.input->anisotropyRatio_, c.ratio);
    EXPECT_NEAR(b.input->meshSpacingX_, c.spacing, 1e-6);
    EXPECT_NEAR(b.input->meshSpacingY_, c.spacing, 1e-6);
    b.input->Interpolate(0, 1, 1, 6, 2020);
    const double right = c.originX + (c.nx - 1) * c.spacing, top = c.originY + (c.ny - 1) * c.spacing;
    int inside = 0, outside = 0;
    for (int r = 1; r <= b.pool->Rows(); ++r)
      for (int col = 1; col <= b.pool->Columns(); ++col) {
        if (!b.pool->InBasin(r, col)) continue;
        double x = b.pool->CornerX(col), y = b.pool->CornerY(r);
        const double mapX = x, mapY = y;
        IntoMeshFrame(x, y, c.angle);
        const bool within = x >= c.originX - 1e-6 && x < right - 1e-6 && y >= c.originY - 1e-6 && y < top - 1e-6;
        if (within) {
          ++inside;
          EXPECT_NEAR(Result(b)[r][col], Bilinear(x - c.originX, y - c.originY), 1e-9) << r << "," << col;
        } else {
          ++outside;
          ASSERT_EQ(c.angle, 0.0);  // the expected IDW below is isotropic
          EXPECT_NEAR(Result(b)[r][col], ExpectedIdw(stations, mapX, mapY), 1e-9) << r << "," << col;
        }
      }
    EXPECT_GT(inside, 20);
    if (c.nx == 3) { EXPECT_GT(outside, 10); }
  }
}

TEST(StationMesh, BilinearValuesEqualScipyOnAnAxisAlignedMesh) {
  const std::string python = PythonWith("scipy");
  if (python.empty()) TARVEL_TOOL_MISSING(PythonModuleMissing("scipy"));
  // Values of no simple field; spacing 300 x 300 from 200 m west and south
  // of the origin: the last mesh column at 700 m and row at 700 m.
  const double values[16] = {4.5, -2.0, 7.25, 1.0, 0.0, 3.5, -6.0, 2.75, 8.0, 1.5, -1.25, 5.0, 2.0, 9.5, -3.0, 0.5};
  int k = 0;
  const std::vector<MeshStation> stations =
      Mesh(4, 4, kXll - 200.0, kYll - 200.0, 300.0, 0.0, [&](double, double) { return values[k++]; });
  WriteStationFile(stations);
  Built b(MeshSection(5));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->Interpolate(0, 1, 1, 6, 2020);
  std::ostringstream script;
  script.precision(17);
  script << "import numpy as np\nfrom scipy.interpolate import RegularGridInterpolator as R\n"
         << "v=np.array([";
  for (double v : values) script << v << ",";
  script << "]).reshape(4,4).T\nax=np.array([-200.0,100.0,400.0,700.0])\nf=R((ax,ax),v,method='linear')\n"
         << "for y in range(0,700,100):\n  print(' '.join(repr(float(f((x,y)))) for x in range(0,700,100)))\n";
  std::istringstream oracle(RunOracle(python, script.str()));
  std::vector<double> expected;
  for (double v = 0.0; oracle >> v;) expected.push_back(v);
  ASSERT_EQ(expected.size(), 49u);
  int compared = 0;
  for (int r = 1; r <= 7; ++r)
    for (int col = 1; col <= 7; ++col) {  // columns 8 and 9 lie on and beyond the last mesh column
      if (!b.pool->InBasin(r, col)) continue;
      const int yIndex = 7 - r, xIndex = col - 1;
      EXPECT_NEAR(Result(b)[r][col], expected[static_cast<std::size_t>(yIndex * 7 + xIndex)], 1e-9) << r << "," << col;
      ++compared;
    }
  EXPECT_GT(compared, 30);
}

// The corners of one cell set by hand: the rules that lead to the IDW value.
TEST(StationMesh, MissingCornerOrZeroSideGivesTheIdwValue) {
  const std::vector<MeshStation> stations = Mesh(3, 3, kXll - 300.0, kYll - 300.0, 1000.0, 0.0, Bilinear);
  std::vector<MeshStation> oneMissing = stations;
  oneMissing[0].value = -99999.0;  // stored as missing
  struct Case {
    const char* what;
    bool missingValue;
    int corners[5];
    double expected;
  };
  // Row 5, column 3 lies in the quadrangle of stations 1, 2, 4, 5 (bottom
  // row first): corner 2 is the origin at the top left.
  const double x = kXll + 200.0, y = kYll + 200.0;
  const Case cases[] = {
      {"the found corners", false, {0, 5, 4, 1, 2}, Bilinear(500.0, 500.0)},
      {"a corner's value missing", true, {0, 5, 4, 1, 2}, ExpectedIdw(oneMissing, x, y)},
      {"a corner not found", false, {0, 5, 4, 0, 2}, ExpectedIdw(stations, x, y)},
      {"corner 1 above corner 2: Dxm 0", false, {0, 4, 4, 1, 2}, ExpectedIdw(stations, x, y)},
      {"corner 3 beside corner 2: Dym 0", false, {0, 5, 4, 5, 2}, ExpectedIdw(stations, x, y)},
      {"one station four times", false, {0, 7, 7, 7, 7}, stations[6].value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStationFile(c.missingValue ? oneMissing : stations);
    Built b(MeshSection(5));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    const std::size_t at = b.input->LookupIndex(5, 3);
    for (int k = 1; k <= 4; ++k) b.input->lookupTables_[0][static_cast<std::size_t>(k)][at] = c.corners[k];
    b.input->Interpolate(0, 1, 1, 6, 2020);
    EXPECT_NEAR(Result(b)[5][3], c.expected, 1e-9);
  }
}

TEST(StationMesh, StationsOnOneLineLeaveTheWindowsEmptyAndEveryCellTakesTheIdwValue) {
  const std::vector<MeshStation> stations = {
      {kXll - 300.0, kYll + 250.0, 4.0}, {kXll + 450.0, kYll + 250.0, 9.0}, {kXll + 1200.0, kYll + 250.0, -2.0}};
  WriteStationFile(stations);
  Built b(MeshSection(5));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  EXPECT_EQ(b.input->meshSpacingY_, -9999.0);
  EXPECT_THAT(b.console.Text(), HasSubstr("avg. vertical   distance: -9999 m"));
  b.input->Interpolate(0, 1, 1, 6, 2020);
  for (int r = 1; r <= b.pool->Rows(); ++r)
    for (int col = 1; col <= b.pool->Columns(); ++col)
      if (b.pool->InBasin(r, col)) {
        EXPECT_NEAR(Result(b)[r][col], ExpectedIdw(stations, b.pool->CornerX(col), b.pool->CornerY(r)), 1e-9);
      }
}

// Method 6: the first file's value plus the second file's gradient times
// the cell's elevation, both bilinear.
TEST(StationMesh, Method6AddsTheGradientTimesTheElevation) {
  const auto gradient = [](double u, double v) { return 0.004 - 1e-6 * u + 2e-6 * v; };
  struct Case {
    const char* what;
    bool uniformValues;  // every station of the first file 1.5
    bool gradientsMissing;
  };
  const Case cases[] = {
      {"both fields vary", false, false},
      {"uniform values still get the gradient", true, false},
      {"no gradient at all: the invalid marker, limited", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto base = [&](double u, double v) { return c.uniformValues ? 1.5 : Bilinear(u, v); };
    WriteStationFile(Mesh(4, 4, kXll - 1300.0, kYll - 1300.0, 1000.0, 0.0, base), "st.txt");
    WriteStationFile(Mesh(4, 4, kXll - 1300.0, kYll - 1300.0, 1000.0, 0.0,
                          [&](double u, double v) { return c.gradientsMissing ? -99999.0 : gradient(u, v); }),
                     "gr.txt");
    // Cell (2, 2) lies below sea level, as in a polder.
    Built b(MeshSection(6), nullptr, {}, [](meteokit::PoolFixture& pool) { pool.Slot(2).data[2][2] = -10.0; });
    ASSERT_EQ(b.code, 0) << b.console.Text();
    b.input->Interpolate(0, 1, 1, 6, 2020);
    for (int r = 1; r <= b.pool->Rows(); ++r)
      for (int col = 1; col <= b.pool->Columns(); ++col) {
        if (!b.pool->InBasin(r, col)) continue;
        const double u = b.pool->CornerX(col) - (kXll - 1300.0), v = b.pool->CornerY(r) - (kYll - 1300.0);
        const double z = r == 2 && col == 2 ? -10.0 : b.pool->Elevation(r, col);
        const double expected = c.gradientsMissing ? -99.0 : base(u, v) + gradient(u, v) * z;
        EXPECT_NEAR(Result(b)[r][col], expected, 1e-9) << r << "," << col;
      }
  }
}

TEST(StationMesh, SplineMeshWithAShortColumnIs70) {
  std::vector<MeshStation> stations = Mesh(3, 3, kXll - 300.0, kYll - 300.0, 1000.0, 0.0, Bilinear);
  stations.pop_back();  // the top station of the right column
  WriteStationFile(stations);
  for (int method : {7, 8}) {
    SCOPED_TRACE(method);
    if (method == 8) WriteStationFile(stations, "gr.txt");
    Built b(MeshSection(method));
    EXPECT_EQ(b.code, 70);
    EXPECT_THAT(b.console.Text(),
                HasSubstr("Error converting the station coordinates into a grid:\nThe actual version of "
                          "Tarvel-Lum accepts only station meshs\nwith an equal number of more or less equally "
                          "spaced stations\nin each column, whereas the total number of both, rows \nand columns, "
                          "are each virtually unlimited\n"));
  }
  Built bilinear(MeshSection(5));  // only the spline methods need columns
  EXPECT_EQ(bilinear.code, 0) << bilinear.console.Text();
}

// Methods 7 and 8 on a 3 x 3 mesh 400 m apart whose stations lie on cell
// corners, with values that rise with y: the splines give no value where a
// cell's fine column is evaluated at or beyond the mesh's east end, nor west
// of the mesh; the cells there take the IDW value.
TEST(StationMeshSplines, SplineValuesInsideAndIdwWhereTheSplineHasNone) {
  const auto field = [](double, double v) { return 3.0 + 0.01 * v; };
  const auto gradient = [](double, double v) { return 0.002 - 2e-6 * v; };
  struct Case {
    const char* what;
    int method;
    double originX;        // of the mesh, from the grid origin
    bool valuesMissing;    // every station of the first file
    int firstSplineColumn, lastSplineColumn;
  };
  const Case cases[] = {
      {"method 7", 7, -100.0, false, 1, 5},
      {"method 8 adds the gradient", 8, -100.0, false, 1, 5},
      // Columns 1 to 3 lie 2.5 to 0.5 cells west of the mesh box.
      {"cells west of the mesh", 7, 250.0, false, 4, 9},
      {"no valid value", 7, -100.0, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<MeshStation> stations = Mesh(3, 3, kXll + c.originX, kYll, 400.0, 0.0, [&](double u, double v) {
      return c.valuesMissing ? -99999.0 : field(u, v);
    });
    WriteStationFile(stations);
    const std::vector<MeshStation> gradients = Mesh(3, 3, kXll + c.originX, kYll, 400.0, 0.0, gradient);
    WriteStationFile(gradients, "gr.txt");
    Built b(MeshSection(c.method));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    b.input->Interpolate(0, 1, 1, 6, 2020);
    int splined = 0;
    for (int r = 1; r <= b.pool->Rows(); ++r)
      for (int col = 1; col <= b.pool->Columns(); ++col) {
        if (!b.pool->InBasin(r, col)) continue;
        const double v = b.pool->CornerY(r) - kYll;
        const bool spline = col >= c.firstSplineColumn && col <= c.lastSplineColumn;
        const double x = b.pool->CornerX(col), y = b.pool->CornerY(r), z = b.pool->Elevation(r, col);
        double expected = c.valuesMissing ? -99.0 : ExpectedIdw(stations, x, y);
        // Method 8 keeps the gradient beyond the splines too.
        if (c.method == 8) expected += ExpectedIdw(gradients, x, y) * z;
        if (spline) {
          expected = field(0.0, v);
          if (c.method == 8) expected += gradient(0.0, v) * z;
          ++splined;
        }
        EXPECT_NEAR(Result(b)[r][col], expected, 1e-9) << r << "," << col;
      }
    if (c.lastSplineColumn > 0) { EXPECT_GT(splined, 10); }
  }
}

// With a small bound N a missing value is stored as -N - 1, which the
// splines must not take for a value: the column without it has none.
TEST(StationMeshSplines, MissingStationIsAGapWhateverTheInputsBound) {
  std::vector<MeshStation> stations =
      Mesh(3, 3, kXll - 100.0, kYll, 400.0, 0.0, [](double, double v) { return 3.0 + 0.01 * v; });
  stations[3].value = -99999.0;  // left column, middle row: stored as -51
  WriteStationFile(stations);
  std::string section = MeshSection(7);
  section.replace(section.find("\n9999\n"), 6, "\n50\n");
  Built b(section);
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->Interpolate(0, 1, 1, 6, 2020);
  for (int r = 1; r <= b.pool->Rows(); ++r)
    for (int col = 1; col <= 5; ++col) {
      if (!b.pool->InBasin(r, col)) continue;
      const double x = b.pool->CornerX(col), y = b.pool->CornerY(r);
      // Column 1 is evaluated west of the second mesh column, where the rows
      // have no spline left.
      const double expected = col == 1 ? ExpectedIdw(stations, x, y) : 3.0 + 0.01 * (y - kYll);
      EXPECT_NEAR(Result(b)[r][col], expected, 1e-9) << r << "," << col;
    }
}

TEST(StationMesh, SameResultWithOneAndFourThreads) {
  int k = 0;
  const std::vector<MeshStation> stations =
      Mesh(4, 3, kXll - 250.0, kYll - 150.0, 330.0, 12.0, [&](double, double) { return 0.75 * (k++ % 5); });
  WriteStationFile(stations);
  WriteStationFile(stations, "gr.txt");
  for (int method : {6, 8}) {
    SCOPED_TRACE(method);
    Built b(MeshSection(method));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    const auto grids = StepWithOneAndFourThreads(b);
    EXPECT_EQ(grids[0], grids[1]);
  }
}

}  // namespace
