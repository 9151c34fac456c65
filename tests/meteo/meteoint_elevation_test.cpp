// Elevation regression (segments, fit from stations, trend plane) and the
// nearest station carried to the cell's elevation by lapse rates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "built_input.h"
#include "input_probe.h"
#include "python_oracle.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"
#include "thread_counts.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr double kMarker = -10000.0;  // -N - 1 with N 9999

struct ProbeOverPool {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"", 4};
  meteokit::PoolFixture pool{log};
  InputProbe input{log, pool.Settings()};
};

RegressionFileState& Parameters(InputProbe& input) {
  if (input.regressionFiles_.size() < 2) input.regressionFiles_.resize(2);
  return input.regressionFiles_[1];
}

struct Station {
  double x, y, z, v;
};

void SetStations(InputProbe& input, const std::vector<Station>& stations) {
  StationFileState& file = input.File(0);
  file.stationCount = static_cast<std::int32_t>(stations.size());
  file.x = {0};
  file.y = {0};
  file.altitude = {0};
  file.values = {0};
  for (const Station& s : stations) {
    file.x.push_back(s.x);
    file.y.push_back(s.y);
    file.altitude.push_back(s.z);
    file.values.push_back(s.v);
  }
}

TEST(RegressionValue, ThreeSegmentsAndTheTrendPlaneCarryingTheLevelOfA1) {
  ProbeOverPool probe;
  RegressionFileState& p = Parameters(probe.input);
  p.a = {0, 10.0, 8.0, 12.0};
  p.b = {0, -0.006, -0.002, -0.0065};
  p.zLow = 500.0;
  p.zHigh = 1500.0;
  p.c0 = p.cx = p.cy = kMarker;
  struct Case {
    double z, value;
  };
  for (const Case& c : {Case{400, 7.6}, Case{1000, 6.0}, Case{2000, -1.0}, Case{500, 7.0}, Case{1500, 5.0}}) {
    SCOPED_TRACE(c.z);
    EXPECT_NEAR(probe.input.RegressionValue(1, 1, 3500000.0, 5200000.0, c.z), c.value, 1e-12);
    p.c0 = 10.5;
    p.cx = p.cy = 0.0;
    EXPECT_NEAR(probe.input.RegressionValue(1, 1, 3500000.0, 5200000.0, c.z), c.value + 0.5, 1e-12);
    // Without valid coordinates the plane is not used.
    EXPECT_NEAR(probe.input.RegressionValue(1, 1, -9999.0, 5200000.0, c.z), c.value, 1e-12);
    p.c0 = kMarker;
  }
  p.c0 = 1.0;
  p.cx = 0.001;
  p.cy = -0.002;
  EXPECT_NEAR(probe.input.RegressionValue(1, 1, 1000.0, 500.0, 1000.0), 6.0 + (1.0 + 1.0 - 1.0 - 10.0), 1e-12);
  p.a[1] = -10000.5;  // below -N: no regression at all
  EXPECT_EQ(probe.input.RegressionValue(1, 1, 1000.0, 500.0, 1000.0), kMarker);
}

TEST(ThiessenWithGradient, NearestValidStationCarriedAcrossTheInversion) {
  struct Case {
    const char* what;
    double stationZ, cellZ, inversion;
    int pType;
    double stationValue, expected;
  };
  const double rate = -0.0065, upper = 0.002;
  const Case cases[] = {
      {"station below, cell above the inversion", 800, 1200, 1000, 0, 5.0, 5.0 - 200 * 0.0065 + 200 * 0.002},
      {"both below", 800, 900, 1000, 0, 5.0, 5.0 - 100 * 0.0065},
      {"both above", 1100, 1300, 1000, 0, 5.0, 5.0 + 200 * 0.002},
      {"station above, cell below", 1200, 800, 1000, 0, 5.0, 5.0 - 200 * 0.002 + 200 * 0.0065},
      {"cell at the inversion counts below", 800, 1000, 1000, 0, 5.0, 5.0 - 200 * 0.0065},
      {"no inversion: one rate", 800, 1200, -9999, 0, 5.0, 5.0 - 400 * 0.0065},
      {"P-type keeps a dry station dry", 800, 1200, 1000, 1, 0.0, 0.0},
      {"other types carry 0 too", 800, 1200, 1000, 0, 0.0, -0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeOverPool probe;
    probe.input.pType_ = c.pType;
    // The nearest station is invalid; the next one equally far as a third:
    // the first of equally near stations wins.
    SetStations(probe.input, {{10, 0, 0, kMarker}, {0, 100, c.stationZ, c.stationValue}, {100, 0, 0, 77.0}});
    EXPECT_NEAR(probe.input.ThiessenWithGradient(0, 0, c.cellZ, rate, c.inversion, upper), c.expected, 1e-12);
  }
  ProbeOverPool none;
  SetStations(none.input, {{0, 0, 0, kMarker}});
  EXPECT_EQ(none.input.ThiessenWithGradient(0, 0, 100, rate, 1000, upper), kMarker);
}

// The fit's settings and stations; the checks on the parameters follow.
struct FitCase {
  const char* what;
  double zl, zu, tolerance;
  int overlap;
  double cluster, lapse;
  std::vector<Station> stations;
};

RegressionFileState Fit(const FitCase& c) {
  ProbeOverPool probe;
  InputProbe& input = probe.input;
  input.lowerInversion_ = c.zl;
  input.upperInversion_ = c.zu;
  input.tolerance_ = c.tolerance;
  input.overlap_ = c.overlap;
  input.clusterRange_ = c.cluster;
  input.lapseRate_ = c.lapse;
  SetStations(input, c.stations);
  input.RegressFromStations(0);
  return Parameters(input);
}

void ExpectSameParameters(const RegressionFileState& p, const RegressionFileState& q, double tolerance) {
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(p.a[static_cast<std::size_t>(k)], q.a[static_cast<std::size_t>(k)], tolerance) << "a" << k;
    EXPECT_NEAR(p.b[static_cast<std::size_t>(k)], q.b[static_cast<std::size_t>(k)], tolerance) << "b" << k;
  }
  EXPECT_NEAR(p.zLow, q.zLow, tolerance);
  EXPECT_NEAR(p.zHigh, q.zHigh, tolerance);
  EXPECT_EQ(p.c0 == kMarker, q.c0 == kMarker);
}

TEST(RegressFromStations, SegmentRulesOfSmallGroups) {
  // Three stations below Zl on one line, none above: the upper line copies
  // the lower one, the crossing is Zl; three stations make no plane.
  RegressionFileState p = Fit({"only below", 1000, 2000, 50, 0, 0, -9999,
                               {{0, 0, 200, 10.0}, {500, 0, 400, 9.0}, {0, 700, 900, 6.5}}});
  EXPECT_EQ(p.zLow, 0.0);
  EXPECT_EQ(p.zHigh, 1000.0);
  EXPECT_NEAR(p.a[1], 11.0, 1e-12);
  EXPECT_EQ(p.b[1], 0.0);
  EXPECT_NEAR(p.a[2], 11.0, 1e-12);
  EXPECT_NEAR(p.b[2], -0.005, 1e-15);
  EXPECT_NEAR(p.a[3], 11.0, 1e-12);
  EXPECT_NEAR(p.b[3], -0.005, 1e-15);
  EXPECT_EQ(p.c0, kMarker);
  EXPECT_EQ(p.cx, kMarker);

  // One valid station below Zl: the same value everywhere.
  p = Fit({"single", 1000, 2000, 50, 0, 10, -9999, {{0, 0, 300, 5.0}, {100, 0, 1500, kMarker}}});
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(p.a[static_cast<std::size_t>(k)], 5.0);
    EXPECT_EQ(p.b[static_cast<std::size_t>(k)], 0.0);
  }
  // The same station exactly at Zl.
  p = Fit({"single at Zl", 1000, 2000, 50, 0, 10, -9999, {{0, 0, 1000, 5.0}}});
  EXPECT_EQ(p.a[3], 5.0);
  EXPECT_EQ(p.b[3], 0.0);

  // Fixed gradient above: the upper segment keeps its value at z_high.
  p = Fit({"lapse", 1000, 2000, 50, 0, 0, -0.008, {{0, 0, 200, 10.0}, {500, 0, 400, 9.0}, {0, 700, 900, 6.5}}});
  EXPECT_EQ(p.b[3], -0.008);
  EXPECT_NEAR(p.a[3] + p.b[3] * 1000.0, 11.0 - 5.0, 1e-12);

  // All stations invalid: no regression, cells are left alone.
  p = Fit({"none valid", 1000, 2000, 50, 0, 0, -9999, {{0, 0, 200, kMarker}, {0, 0, 300, -10003.0}}});
  EXPECT_LT(p.a[1], -9999.0);
  EXPECT_LT(p.zLow, -9999.0);
  EXPECT_EQ(p.c0, kMarker);

  // A single point below and the line above v = 10 - 0.005 z (5 at Zl):
  // the lower line runs through the point and (Zl, 5). The lowest station
  // above is invalid, so it cannot join the lone point.
  p = Fit({"point below, line above", 1000, 3000, 0, 0, 0, -9999,
           {{0, 0, 600, 9.0}, {0, 0, 1100, kMarker}, {0, 0, 1200, 4.0}, {0, 0, 1800, 1.0}}});
  EXPECT_NEAR(p.zHigh, 1000.0, 1e-9);
  EXPECT_NEAR(p.b[2], -0.01, 1e-15);
  EXPECT_NEAR(p.a[2] + p.b[2] * 600.0, 9.0, 1e-12);
  EXPECT_NEAR(p.a[3] + p.b[3] * 1800.0, 1.0, 1e-12);
  // With the lowest station above valid, the lone point takes it into its
  // fit: both lines pass through (1200, 4) and cross there.
  p = Fit({"lone point joined", 1000, 3000, 0, 0, 0, -9999,
           {{0, 0, 600, 9.0}, {0, 0, 1200, 4.0}, {0, 0, 1800, 1.0}}});
  EXPECT_NEAR(p.zHigh, 1200.0, 1e-9);
  EXPECT_NEAR(p.b[2], -5.0 / 600.0, 1e-15);
  EXPECT_NEAR(p.a[3] + p.b[3] * 1800.0, 1.0, 1e-12);
}

TEST(RegressFromStations, ClustersAndGroupsOnOneAltitudeCountAsTheirCentroid) {
  // The lowest station above is invalid: nothing joins across Zl.
  const std::vector<Station> above = {
      {0, 0, 1200, kMarker}, {3000, 0, 1500, 3.0}, {0, 3000, 1900, 1.0}, {2000, 2000, 2400, -2.5}};
  struct Case {
    const char* what;
    double cluster;
    std::vector<Station> pair;  // below Zl
    Station centroid;
  };
  // The pairs lie far apart horizontally: the range is one of altitude.
  const Case cases[] = {
      {"altitudes 8 m apart within 10 m", 10, {{0, 0, 500, 8.0}, {9000, 9000, 508, 6.0}}, {0, 0, 504, 7.0}},
      {"one altitude, no cluster range", 0, {{0, 0, 500, 8.0}, {9000, 9000, 500, 6.0}}, {0, 0, 500, 7.0}},
      {"one altitude, negative range", -5, {{0, 0, 700, 4.0}, {9000, 9000, 700, 6.0}}, {0, 0, 700, 5.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Station> all = c.pair, single = {c.centroid};
    all.insert(all.end(), above.begin(), above.end());
    single.insert(single.end(), above.begin(), above.end());
    FitCase pair{c.what, 1000, 3000, 0, 0, c.cluster, -9999, all};
    FitCase one{c.what, 1000, 3000, 0, 0, c.cluster, -9999, single};
    ExpectSameParameters(Fit(pair), Fit(one), 1e-9);
  }
  // Two single points on one altitude (the same station in both groups
  // through the shared boundary): no line between them, the value stays.
  RegressionFileState p = Fit({"one point each side", 1000, 3000, 0, 1, 0, -9999, {{0, 0, 800, 4.0}}});
  EXPECT_EQ(p.a[3], 4.0);
  EXPECT_EQ(p.b[3], 0.0);
  EXPECT_EQ(p.a[1], 4.0);
}

// numpy: polyfit per group and lstsq on [1, x, y] for the plane through the
// residuals. The groups are given as they result from the boundary rules.
struct OracleCase {
  const char* what;
  int overlap;
  std::vector<Station> stations;
  std::vector<int> lower, upper;  // station indices 0.. of the two fits
};

TEST(RegressFromStations, LinesAndTrendPlaneEqualNumpyAtProjectedCoordinates) {
  const std::string python = PythonWith("numpy");
  if (python.empty()) TARVEL_TOOL_MISSING(PythonModuleMissing("numpy"));
  const double x0 = 512345.0, y0 = 5234567.0;
  // Residuals of some units about the lines, stations over 3 to 5 km.
  const std::vector<Station> stations = {
      {x0 + 120, y0 + 4810, 420, 11.3},  {x0 + 3310, y0 + 250, 610, 9.1},  {x0 + 1770, y0 + 1930, 980, 12.0},
      {x0 + 4020, y0 + 3900, 1130, 4.2}, {x0 + 560, y0 + 2770, 1420, 6.6}, {x0 + 2890, y0 + 4470, 1890, 0.4},
      {x0 + 4900, y0 + 1010, 2230, -3.1}};
  const OracleCase cases[] = {
      // 2 below and 3 above; overlap 1: the highest below joins the upper
      // fit and the lowest above the lower fit.
      {"overlap 1", 1, {stations[0], stations[1], stations[3], stations[4], stations[5]}, {0, 1, 2}, {1, 2, 3, 4}},
      {"overlap 0", 0, {stations[0], stations[1], stations[3], stations[4], stations[5]}, {0, 1}, {2, 3, 4}},
      {"seven stations", 0, stations, {0, 1, 2}, {3, 4, 5, 6}},
  };
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream script;
    script.precision(17);
    script << "import numpy as np\ns=np.array([";
    for (const Station& s : c.stations) script << "[" << s.x << "," << s.y << "," << s.z << "," << s.v << "],";
    script << "])\nlo=[";
    for (int k : c.lower) script << k << ",";
    script << "]\nup=[";
    for (int k : c.upper) script << k << ",";
    script << "]\nb1,a1=np.polyfit(s[lo,2],s[lo,3],1)\nb2,a2=np.polyfit(s[up,2],s[up,3],1)\n"
              "zx=(a2-a1)/(b1-b2)\n"
              "seg=np.where(s[:,2]<0,a1,np.where(s[:,2]>zx,a2+b2*s[:,2],a1+b1*s[:,2]))\n"
              "r=s[:,3]-seg+a1\n"
              "A=np.column_stack([np.ones(len(s)),s[:,0],s[:,1]])\n"
              "c,_,_,_=np.linalg.lstsq(A,r,rcond=None)\n"
              "print(' '.join(repr(float(v)) for v in [a1,b1,a2,b2,zx,c[0],c[1],c[2]]+list(A@c)))\n";
    std::istringstream in(RunOracle(python, script.str()));
    double a1 = 0, b1 = 0, a2 = 0, b2 = 0, zx = 0, c0 = 0, cx = 0, cy = 0;
    in >> a1 >> b1 >> a2 >> b2 >> zx >> c0 >> cx >> cy;
    ASSERT_TRUE(in);
    // A wide tolerance keeps the crossing, so the lines are the fits.
    const RegressionFileState p = Fit({c.what, 1000, 3000, 1e6, c.overlap, 0, -9999, c.stations});
    const auto near = [](double actual, double expected) {
      EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
    };
    near(p.a[2], a1);
    near(p.b[2], b1);
    near(p.a[3], a2);
    near(p.b[3], b2);
    near(p.a[1], a1);
    EXPECT_EQ(p.b[1], 0.0);
    near(p.zHigh, zx);
    EXPECT_EQ(p.zLow, 0.0);
    near(p.cx, cx);
    near(p.cy, cy);
    near(p.c0, c0);
    for (const Station& s : c.stations) {
      double plane = 0.0;
      in >> plane;
      near(p.c0 + p.cx * s.x + p.cy * s.y, plane);
    }
  }
}

TEST(RegressFromStations, StationsOnOneLineGiveNoPlane) {
  // Four stations on a straight line in the map: the plane is not determined.
  const double x0 = 512345.0, y0 = 5234567.0;
  const RegressionFileState p =
      Fit({"collinear", 1000, 3000, 0, 0, 0, -9999,
           {{x0, y0, 400, 9.0}, {x0 + 1000, y0 + 3000, 500, 8.7}, {x0 + 2000, y0 + 6000, 600, 7.1},
            {x0 + 3000, y0 + 9000, 700, 7.3}}});
  EXPECT_EQ(p.c0, kMarker);
  EXPECT_EQ(p.cx, kMarker);
  EXPECT_EQ(p.cy, kMarker);
  EXPECT_GT(p.a[1], -9999.0);
}

// Interpolation steps of the elevation methods over the pool fixture.
void WriteStations(const std::vector<meteokit::Station>& offsets, const std::vector<double>& values) {
  meteokit::StationFileLayout stationFile;
  for (const meteokit::Station& s : offsets)
    stationFile.stations.push_back({meteokit::PoolFixture::kXll + s.x, meteokit::PoolFixture::kYll + s.y, s.altitude});
  stationFile.records = meteokit::HourlyRecords(2, 2020, 6, 1, 1, static_cast<int>(values.size()),
                                         [&](int, int s) { return values[static_cast<std::size_t>(s)]; });
  testsupport::WriteFile("st.txt", meteokit::StationFileText(stationFile));
}

std::vector<double> Cells(Built& b) {
  std::vector<double> cells;
  double** grid = b.pool->Slot(b.slot).data;
  for (int r = 1; r <= b.pool->Rows(); ++r)
    for (int c = 1; c <= b.pool->Columns(); ++c)
      if (b.pool->InBasin(r, c)) cells.push_back(grid[r][c]);
  return cells;
}

TEST(ElevationMethods, CellsTakeTheRegressionOfTheirElevation) {
  // Stations on the line v = 20 - 0.01 z below Zl 1000; no plane with three.
  WriteStations({{100, 100, 300}, {5000, 5000, 500}, {-4000, 200, 800}}, {17.0, 15.0, 12.0});
  Built b("[temperature]\n10\nst.txt\n1000 2000 0 0 0\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->RegressFromStations(0);
  b.input->Interpolate(0, 1, 1, 6, 2020);
  double** grid = b.pool->Slot(b.slot).data;
  int cells = 0;
  for (int r = 1; r <= b.pool->Rows(); ++r)
    for (int c = 1; c <= b.pool->Columns(); ++c) {
      if (!b.pool->InBasin(r, c)) continue;
      ++cells;
      EXPECT_NEAR(grid[r][c], 20.0 - 0.01 * b.pool->Elevation(r, c), 1e-9) << r << "," << c;
    }
  EXPECT_GT(cells, 0);
}

TEST(ElevationMethods, MissingRegressionAndEmptyRadius) {
  // Methods 10 and 11 with all stations invalid: method 10 leaves the cells
  // as they were, method 11 takes the inverse distance value alone.
  WriteStations({{100, 100, 300}, {200, 200, 500}}, {-10000.0, -10000.0});
  for (int method : {10, 11}) {
    SCOPED_TRACE(method);
    Built b("[temperature]\n" + std::to_string(method) + "\nst.txt\n1000 2000 0 0 0\n" + CommonLines());
    ASSERT_EQ(b.code, 0) << b.console.Text();
    b.input->RegressFromStations(0);
    b.input->Interpolate(0, 1, 1, 6, 2020);
    // Method 10: as built; method 11: the invalid marker, limited to -99.
    for (double v : Cells(b)) EXPECT_EQ(v, method == 10 ? -9999.0 : -99.0);
  }
  // Method 11 with every station beyond the radius of 3000 m: the regression
  // value alone, warned about where asked.
  WriteStations({{90000, 100, 300}, {90000, 5000, 500}, {90000, 9000, 800}}, {17.0, 15.0, 12.0});
  Built b("[temperature]\n11\nst.txt\n1000 2000 0 0 0\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->SetStationWarnings(1);
  b.input->RegressFromStations(0);
  b.input->Interpolate(0, 1, 1, 6, 2020);
  double** grid = b.pool->Slot(b.slot).data;
  for (int r = 1; r <= b.pool->Rows(); ++r)
    for (int c = 1; c <= b.pool->Columns(); ++c) {
      if (!b.pool->InBasin(r, c)) continue;
      EXPECT_NEAR(grid[r][c], 20.0 - 0.01 * b.pool->Elevation(r, c), 1e-9);
    }
  EXPECT_THAT(b.console.Text(), HasSubstr("at x="));
  EXPECT_THAT(b.console.Text(), HasSubstr("no station within the specified search radius!"));
}

TEST(ElevationMethods, IdwShareOfMethod3) {
  // Regression file: constant 10 everywhere; two stations at one place
  // with 19 and 21 (not a uniform record): half and half gives 15.
  testsupport::WriteFile("reg.txt", "jr mo\n2020 6 1 1 10 0 500 10 0 1500 10 0 -10000 0 0\n"
                                    "2020 6 1 2 10 0 500 10 0 1500 10 0 -10000 0 0\n");
  WriteStations({{333, 333, 300}, {333, 333, 300}}, {19.0, 21.0});
  Built b("[temperature]\n3\nst.txt\nreg.txt\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->Interpolate(0, 1, 1, 6, 2020);
  for (double v : Cells(b)) EXPECT_NEAR(v, 15.0, 1e-12);
}

TEST(ElevationMethods, Method12WithAndWithoutTheUniformRecord) {
  struct Case {
    const char* what;
    std::vector<double> values;
  };
  for (const Case& c : {Case{"uniform", {5.0, 5.0}}, Case{"varied", {5.0, 5.0 + 1e-9}}}) {
    SCOPED_TRACE(c.what);
    // Both stations at 800 m; the cells lie between 400 and 480 m, below
    // the inversion at 1000 m: the lower rate alone.
    WriteStations({{300, 300, 800}, {300, 300, 800}}, c.values);
    Built b("[temperature]\n12\nst.txt\n-0.0065 1000 0.002\n" + CommonLines());
    ASSERT_EQ(b.code, 0) << b.console.Text();
    b.input->Interpolate(0, 1, 1, 6, 2020);
    double** grid = b.pool->Slot(b.slot).data;
    for (int r = 1; r <= b.pool->Rows(); ++r)
      for (int col = 1; col <= b.pool->Columns(); ++col) {
        if (!b.pool->InBasin(r, col)) continue;
        EXPECT_NEAR(grid[r][col], 5.0 + (b.pool->Elevation(r, col) - 800.0) * -0.0065, 1e-8);
      }
  }
}

TEST(ElevationMethods, SameGridsWithOneAndFourThreads) {
  WriteStations({{130, 610, 420}, {720, 95, 610}, {455, 333, 980}, {1400, 800, 1130}, {60, 20, 1420},
                 {900, 500, 1890}},
                {11.3, 9.1, 12.0, 4.2, 6.6, 0.4});
  for (const char* section : {"11\nst.txt\n1000 2000 50 1 0\n", "10\nst.txt\n1000 2000 50 0 0 -0.007\n",
                              "12\nst.txt\n-0.0065 1000 0.002\n"}) {
    SCOPED_TRACE(section);
    Built b(std::string("[temperature]\n") + section + CommonLines());
    ASSERT_EQ(b.code, 0) << b.console.Text();
    const auto grids = WithOneAndFourThreads([&] {
      b.input->RegressFromStations(0);
      b.input->Interpolate(0, 1, 1, 6, 2020);
      return Cells(b);
    });
    EXPECT_EQ(grids[0], grids[1]);
  }
}

}  // namespace
