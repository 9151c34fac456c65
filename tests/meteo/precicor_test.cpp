// The catch correction of precipitation: at the stations before the
// interpolation, with the refit of an elevation regression, or on the grid
// after it; and the point values of the inputs it rests on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "close_fault.h"
#include "correction_fixture.h"
#include "python_oracle.h"
#include "thread_counts.h"

namespace {

using correctiontest::CorrectionOverPool;
using correctiontest::CorrectionSection;
using correctiontest::InputSection;
using correctiontest::InputSpec;
using correctiontest::kXll;
using correctiontest::kYll;
using correctiontest::WriteStations;
using testing::HasSubstr;

// Five stations in the basin, 200 m apart or more.
const std::vector<meteokit::Station> kStations = {
    {150, 650, 500}, {350, 650, 500}, {550, 650, 500}, {150, 150, 500}, {350, 150, 500}};
constexpr double kMissing = -99999.0;  // beyond the bound: read as missing

// Temperature and wind by distance weighting within 10 m: each station
// sees only its own value, a missing one gives no value at all.
std::vector<InputSpec> StationInputs(bool wind) {
  std::vector<InputSpec> specs = {{"precipitation", InputSection(1, "p.txt")},
                                  {"temperature", InputSection(1, "t.txt", 10.0)}};
  if (wind) specs.push_back({"wind_speed", InputSection(1, "u.txt", 10.0)});
  return specs;
}

void WriteStationData() {
  WriteStations("p.txt", kStations, {10, 10, 10, 10, kMissing});
  WriteStations("t.txt", kStations, {2, -1, kMissing, -1, 2});
  WriteStations("u.txt", kStations, {3, 3, 3, kMissing, 3});
}

TEST(StationCorrection, RainAndSnowPairsWithWindAndTheMissingValues) {
  WriteStationData();
  const struct {
    const char* what;
    bool wind;
    std::vector<double> expected;
  } cases[] = {
      // T 2 > 0.5: 1.05 + 0.02 x 3 = 1.11; T -1: 1.2 + 0.1 x 3 = 1.5; no
      // temperature: the rain pair; no wind: u = 0; missing P stays.
      {"with wind", true, {11.1, 15.0, 11.1, 12.0, -10000.0}},
      {"without wind input or grid", false, {10.5, 12.0, 10.5, 12.0, -10000.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CorrectionOverPool run(StationInputs(c.wind), CorrectionSection());
    ASSERT_EQ(run.error, 0) << run.console.Text();
    EXPECT_FALSE(run.correction->IsGridMode());
    run.correction->CorrectStations();
    const std::vector<double>& p = run.Values("precipitation");
    for (std::size_t j = 0; j < c.expected.size(); ++j)
      EXPECT_NEAR(p[j + 1], c.expected[j], 1e-12 * std::fabs(c.expected[j])) << "station " << j + 1;
  }
}

TEST(StationCorrection, EqualValuesThatTheCorrectionMakesUnequalAreInterpolatedAsSuch) {
  WriteStationData();
  CorrectionOverPool run(StationInputs(true), CorrectionSection());
  ASSERT_EQ(run.error, 0) << run.console.Text();
  // The second record: all valid precipitation values are 10.
  run.NextDate();
  ASSERT_EQ(run.Input("precipitation").FirstStationFile().uniformValues, 1);
  run.correction->CorrectStations();
  run.InterpolateAll(2);
  double** p = run.Grid("precipitation");
  double low = 1e9, high = -1e9;
  for (int r = 1; r <= run.pool->Rows(); ++r)
    for (int c = 1; c <= run.pool->Columns(); ++c) {
      if (!run.pool->InBasin(r, c)) continue;
      low = std::min(low, p[r][c]);
      high = std::max(high, p[r][c]);
    }
  // Weighted means of 11.1, 15, 11.1 and 12: not one value everywhere.
  EXPECT_GT(high - low, 0.1);
  EXPECT_GE(low, 11.1 - 1e-9);
  EXPECT_LE(high, 15.0 + 1e-9);
}

TEST(StationCorrection, RepeatedPeriodStartsFromTheValuesAsRead) {
  WriteStationData();
  CorrectionOverPool run(StationInputs(true), CorrectionSection());
  ASSERT_EQ(run.error, 0) << run.console.Text();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (int hour = 1; hour <= 3; ++hour) {
      run.correction->CorrectStations();
      EXPECT_NEAR(run.Values("precipitation")[2], 15.0, 1e-12) << hour;
      run.InterpolateAll(hour);
      if (hour < 3) run.NextDate();
    }
    for (auto& input : run.inputs) input->RewindInputs();
    run.NextDate();
  }
}

TEST(StationCorrection, SwitchedOffChangesNeitherStationsNorGrid) {
  WriteStationData();
  CorrectionOverPool run(StationInputs(true), CorrectionSection(0));
  ASSERT_EQ(run.error, 0);
  run.correction->CorrectStations();
  EXPECT_EQ(run.Values("precipitation")[1], 10.0);
  run.InterpolateAll();
  double** p = run.Grid("precipitation");
  const double before = p[2][2];
  run.correction->CorrectGrid();
  EXPECT_EQ(p[2][2], before);
}

const std::string kGridLine = correctiontest::kGridListLine;
using correctiontest::WriteGridList;

TEST(StationCorrection, GridsOfPrecipitationTemperatureOrWindSwitchToGridMode) {
  WriteStationData();
  WriteGridList();
  const InputSpec p1{"precipitation", InputSection(1, "p.txt")};
  const InputSpec t1{"temperature", InputSection(1, "t.txt", 10.0)};
  const InputSpec u1{"wind_speed", InputSection(1, "u.txt", 10.0)};
  const auto byGrids = [](const char* name) { return InputSpec{name, InputSection(9, "list.txt", 3000, kGridLine)}; };
  const struct {
    const char* what;
    std::vector<InputSpec> inputs;
    std::vector<std::pair<std::string, double>> grids;
    bool gridMode;
  } cases[] = {
      {"stations only", {p1, t1, u1}, {}, false},
      {"precipitation from grids", {byGrids("precipitation"), t1}, {}, true},
      {"temperature from grids", {p1, byGrids("temperature"), u1}, {}, true},
      {"wind from grids", {p1, t1, byGrids("wind_speed")}, {}, true},
      {"another input from grids", {p1, t1, byGrids("radiation")}, {}, false},
      {"temperature grid without an input", {p1}, {{"temperature", 2.0}}, true},
      {"wind grid without an input", {p1, t1}, {{"wind_speed", 3.0}}, true},
      {"precipitation grid without an input", {t1}, {{"precipitation", 5.0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CorrectionOverPool run(c.inputs, CorrectionSection(), c.grids);
    ASSERT_EQ(run.error, 0) << run.console.Text();
    EXPECT_EQ(run.correction->IsGridMode(), c.gridMode);
    if (run.pool->FindGrid("precipitation") == 0 || c.inputs[0].name != "precipitation" ||
        run.Input("precipitation").method() != 1)
      continue;
    run.correction->CorrectStations();
    EXPECT_EQ(run.Values("precipitation")[1] == 10.0, c.gridMode);
  }
}

TEST(GridCorrection, EveryComputedCellOnceWithOneAndFourThreads) {
  WriteStationData();
  // Temperature within 120 m of a station only: cells far from all of them
  // have none and take the rain pair. Wind from a grid.
  CorrectionOverPool run({{"precipitation", InputSection(1, "p.txt")},
                          {"temperature", InputSection(1, "t.txt", 120, "none.rgr", "0", 9999, 1.0, -1e6, -1e6)}},
                         CorrectionSection(), {{"wind_speed", 3.0}});
  ASSERT_EQ(run.error, 0) << run.console.Text();
  ASSERT_TRUE(run.correction->IsGridMode());
  run.InterpolateAll();
  double** p = run.Grid("precipitation");
  double** t = run.Grid("temperature");
  const int rows = run.pool->Rows(), columns = run.pool->Columns();
  std::vector<double> before, expected;
  int snow = 0, noTemperature = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) {
      before.push_back(p[r][c]);
      double factor = 1.0;
      if (run.pool->InBasin(r, c)) {
        const bool missing = t[r][c] < -9999.0;
        noTemperature += missing ? 1 : 0;
        const bool rain = missing || t[r][c] > 0.5;
        snow += rain ? 0 : 1;
        factor = rain ? 1.05 + 0.02 * 3.0 : 1.2 + 0.1 * 3.0;
      }
      expected.push_back(p[r][c] * factor);
    }
  ASSERT_GT(snow, 0);
  ASSERT_GT(noTemperature, 0);
  const auto results = WithOneAndFourThreads([&] {
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c) p[r][c] = before[static_cast<std::size_t>((r - 1) * columns + c - 1)];
    run.correction->CorrectGrid();
    std::vector<double> cells;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c) cells.push_back(p[r][c]);
    return cells;
  });
  EXPECT_EQ(results[0], results[1]);
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(results[0][k], expected[k]) << k;
}

TEST(GridCorrection, CellsOutsideTheStationWindowKeepTheirNodata) {
  WriteStationData();
  // Cells west of x = 400 m are not interpolated and hold nodata.
  CorrectionOverPool run({{"precipitation", InputSection(1, "p.txt xmin=3500400.25")}}, CorrectionSection(),
                         {{"temperature", 2.0}});
  ASSERT_EQ(run.error, 0) << run.console.Text();
  run.InterpolateAll();
  run.correction->CorrectGrid();
  double** p = run.Grid("precipitation");
  int outside = 0, inside = 0;
  for (int r = 1; r <= run.pool->Rows(); ++r)
    for (int c = 1; c <= run.pool->Columns(); ++c) {
      if (!run.pool->InBasin(r, c)) continue;
      if (c <= 4) {
        EXPECT_EQ(p[r][c], -9999.0) << r << "," << c;
        ++outside;
      } else {
        EXPECT_NEAR(p[r][c], 10.0 * 1.05, 1e-9) << r << "," << c;  // rain, no wind
        ++inside;
      }
    }
  EXPECT_GT(outside, 5);
  EXPECT_GT(inside, 5);
}

// A regression file of three records with these parameters: a1 b1 z_low
// a2 b2 z_high a3 b3, no trend plane.
void WriteRegression(const std::vector<double>& parameters) {
  std::ostringstream text;
  text.precision(17);
  text << "jr mo dy hr a1 b1 zl a2 b2 zh a3 b3 c0 cx cy\n";
  for (int hour = 1; hour <= 3; ++hour) {
    text << "2020 6 1 " << hour;
    for (double v : parameters) text << " " << v;
    text << " -10000 0 0\n";
  }
  testsupport::WriteFile("reg.txt", text.str());
}

struct Regression {
  double zLow = 0.0, zHigh = 0.0;
  double a[4] = {}, b[4] = {};
};

Regression RegressionOf(CorrectionOverPool& run) {
  Regression g;
  run.Input("precipitation").GetRegressionParameters(1, g.zLow, g.zHigh, g.a, g.b);
  return g;
}

void ExpectRelative(double actual, double expected, double tolerance, const char* what) {
  EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << what;
}

TEST(RegressionCorrection, ConstantFactorScalesEveryLine) {
  const double c = 1.05;  // no temperature and no wind: the rain constant
  const struct {
    const char* what;
    std::vector<double> parameters;  // a1 b1 zl a2 b2 zh a3 b3
    bool lowerRefitted;
  } cases[] = {
      // Lines meeting at 400 (3.6) and 1200 (5.2).
      {"three segments", {2.0, 0.004, 400, 2.8, 0.002, 1200, 4.0, 0.001}, true},
      // z_low not above 0: the lower line stays; middle and upper meet at 1000.
      {"lower inversion at or below 0", {1.0, 0.5, -100, 2.0, 0.003, 1000, 4.0, 0.001}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    WriteRegression(k.parameters);
    CorrectionOverPool run({{"precipitation", InputSection(2, "p.txt", 3000, "reg.txt")}}, CorrectionSection());
    ASSERT_EQ(run.error, 0) << run.console.Text();
    ASSERT_FALSE(run.correction->IsGridMode());
    run.correction->CorrectStations();
    const Regression g = RegressionOf(run);
    const std::vector<double>& q = k.parameters;
    const double lower = k.lowerRefitted ? c : 1.0;
    ExpectRelative(g.a[1], lower * q[0], 1e-12, "a1");
    ExpectRelative(g.b[1], lower * q[1], 1e-12, "b1");
    ExpectRelative(g.a[2], c * q[3], 1e-12, "a2");
    ExpectRelative(g.b[2], c * q[4], 1e-12, "b2");
    ExpectRelative(g.a[3], c * q[6], 1e-12, "a3");
    ExpectRelative(g.b[3], c * q[7], 1e-12, "b3");
    EXPECT_EQ(g.zLow, q[2]);
    ExpectRelative(g.zHigh, q[5], 1e-12, "z_high");
  }
}

TEST(RegressionCorrection, MiddleLineAtOrBelowZeroIsKept) {
  // z_high 0 would give the middle samples a step of 0, z_high below 0 no
  // range: the middle line keeps its values, and the run goes on.
  for (double zHigh : {0.0, -100.0}) {
    SCOPED_TRACE(zHigh);
    WriteRegression({1.0, 0.5, -200, 2.0, 0.003, zHigh, 4.0, 0.001});
    CorrectionOverPool run({{"precipitation", InputSection(2, "p.txt", 3000, "reg.txt")}}, CorrectionSection());
    ASSERT_EQ(run.error, 0) << run.console.Text();
    run.correction->CorrectStations();
    const Regression g = RegressionOf(run);
    EXPECT_EQ(g.a[2], 2.0);
    EXPECT_EQ(g.b[2], 0.003);
    ExpectRelative(g.b[3], 1.05 * 0.001, 1e-12, "b3");
    EXPECT_TRUE(std::isfinite(g.zHigh));
  }
}

TEST(RegressionCorrection, TemperatureDependentRefitEqualsNumpyPolyfit) {
  const std::string python = PythonWith("numpy");
  if (python.empty()) TARVEL_TOOL_MISSING(PythonModuleMissing("numpy"));
  // One temperature station at 500 m with 5 deg C and -0.0065 K/m: rain
  // below 1192 m, snow above. No wind.
  WriteStations("t.txt", {{450, 350, 500}}, {5.0});
  WriteRegression({1.0, 0.0, 0, 2.0, 0.003, 1500, 5.75, 0.0005});
  CorrectionOverPool run({{"precipitation", InputSection(2, "p.txt", 3000, "reg.txt")},
                          {"temperature", InputSection(12, "t.txt", 3000, "-0.0065")}},
                         CorrectionSection(), {}, 1, 2500.0);
  ASSERT_EQ(run.error, 0) << run.console.Text();
  run.correction->CorrectStations();
  const Regression g = RegressionOf(run);
  // Middle line sampled 0..1500 m by 150 (11 samples), upper line from
  // 1500 m by 100 up to max(3000, 2500) (16 samples).
  const std::string out = RunOracle(python, R"(
import numpy as np
def factor(z):
    t = 5.0 - 0.0065 * (z - 500.0)
    return 1.05 if t > 0.5 else 1.2
def refit(a, b, z0, dz, top):
    zs, z = [], z0
    while z <= top:
        zs.append(z)
        z += dz
    zs = np.array(zs)
    p = np.array([(a + b * z) * factor(z) for z in zs])
    slope, intercept = np.polyfit(zs, p, 1)
    return len(zs), intercept, slope
n2, a2, b2 = refit(2.0, 0.003, 0.0, 150.0, 1500.0)
n3, a3, b3 = refit(5.75, 0.0005, 1500.0, 100.0, 3000.0)
print(n2, n3, repr(a2), repr(b2), repr(a3), repr(b3), repr((a2 - a3) / (b3 - b2)))
)");
  std::istringstream in(out);
  int n2 = 0, n3 = 0;
  double a2 = 0, b2 = 0, a3 = 0, b3 = 0, meeting = 0;
  ASSERT_TRUE(in >> n2 >> n3 >> a2 >> b2 >> a3 >> b3 >> meeting) << out;
  EXPECT_EQ(n2, 11);
  EXPECT_EQ(n3, 16);
  ExpectRelative(g.a[2], a2, 1e-9, "a2");
  ExpectRelative(g.b[2], b2, 1e-9, "b2");
  ExpectRelative(g.a[3], a3, 1e-9, "a3");
  ExpectRelative(g.b[3], b3, 1e-9, "b3");
  ExpectRelative(g.zHigh, meeting, 1e-9, "z_high");
  EXPECT_EQ(g.a[1], 1.0);
  EXPECT_EQ(g.zLow, 0.0);
}

TEST(PointValue, CellOfThePointIsClampedIntoTheGrid) {
  WriteGridList();
  CorrectionOverPool run({{"temperature", InputSection(9, "list.txt", 3000, kGridLine)}}, CorrectionSection(0));
  ASSERT_EQ(run.error, 0) << run.console.Text();
  run.InterpolateAll();
  meteointerpol& input = run.Input("temperature");
  std::vector<double> buffer(2);
  const struct {
    const char* what;
    double x, y;  // offsets from the grid origin
    double expected;
  } cases[] = {
      {"left of the grid, row 2", -500, 550, 21},
      {"above the grid, column 2", 150, 1500, 12},
      {"below and right of the grid", 5000, -300, 79},
      {"inside, row 5 column 4", 350, 250, 54},
      // Nodata there, a valid value to the post-processing: the lower limit.
      {"a cell outside the basin", 50, 650, -99},
  };
  for (const auto& c : cases)
    EXPECT_EQ(input.InterpolateAtPoint(buffer.data(), kXll + c.x, kYll + c.y, 0.0), c.expected) << c.what;
}

TEST(PointValue, InvalidValueIsReturnedUnscaledAndScenarioRowScales) {
  WriteStations("t.txt", {{150, 650, 500}, {550, 150, 500}}, {7.0, kMissing});
  const std::string scenario = "1\n2\n1\n3500000 5200000 1.1 1.1 1.1 1.1 1.1 1.1 1.1 1.1 1.1 1.1 1.1 1.1";
  const struct {
    const char* what;
    std::string section;
    double x, y;
    double expected;
  } cases[] = {
      // Every station beyond 10 m: the marker, not scaled by 2, not raised to the lower limit.
      {"no station in reach", InputSection(1, "t.txt", 10.0, "none.rgr", "0", 9999, 2.0, -5.0, 0.0), 400, 400,
       -10000.0},
      {"nearest station", InputSection(4, "t.txt"), 200, 600, 7.0},
      {"nearest station times the scenario row", InputSection(4, "t.txt", 3000, "none.rgr", scenario), 200, 600,
       7.0 * 1.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CorrectionOverPool run({{"temperature", c.section}}, CorrectionSection(0));
    ASSERT_EQ(run.error, 0) << run.console.Text();
    std::vector<double> buffer(3);
    EXPECT_NEAR(run.Input("temperature").InterpolateAtPoint(buffer.data(), kXll + c.x, kYll + c.y, 500.0),
                c.expected, 1e-12);
  }
}

TEST(PointValue, SplineMethodsTakeTheStationNearestToThePointOnTheMap) {
  // A 3 x 3 mesh of 300 m turned by 30 degrees about the grid origin; each
  // station's value is its number.
  const double angle = 30.0 * 3.14159265358979323846 / 180.0;
  std::vector<meteokit::Station> mesh;
  std::vector<double> values;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const double u = 200.0 + 300.0 * i, v = 100.0 + 300.0 * j;
      mesh.push_back({u * std::cos(angle) - v * std::sin(angle), u * std::sin(angle) + v * std::cos(angle), 500.0});
      values.push_back(static_cast<double>(mesh.size()));
    }
  WriteStations("m.txt", mesh, values);
  for (int method : {7, 8}) {
    SCOPED_TRACE(method);
    CorrectionOverPool run({{"temperature", InputSection(method, method == 8 ? "m.txt\nm.txt" : "m.txt")}},
                           CorrectionSection(0));
    ASSERT_EQ(run.error, 0) << run.console.Text();
    std::vector<double> buffer(10);
    for (std::size_t k = 0; k < mesh.size(); ++k)
      EXPECT_EQ(run.Input("temperature").InterpolateAtPoint(buffer.data(), kXll + mesh[k].x + 20.0,
                                                            kYll + mesh[k].y - 15.0, 500.0),
                values[k])
          << "station " << k + 1;
  }
}

TEST(PointValue, RegressionParametersOfADistanceMethodAreTheMarker) {
  WriteStations("t.txt", {{150, 650, 500}}, {7.0});
  CorrectionOverPool run({{"temperature", InputSection(1, "t.txt", 3000, "none.rgr", "0", 999.0)}},
                         CorrectionSection(0));
  ASSERT_EQ(run.error, 0) << run.console.Text();
  Regression g;
  EXPECT_EQ(run.Input("temperature").GetRegressionParameters(1, g.zLow, g.zHigh, g.a, g.b), -1000.0);
  EXPECT_EQ(g.zLow, -1000.0);
  EXPECT_EQ(g.zHigh, -1000.0);
  for (int k = 0; k <= 3; ++k) {
    EXPECT_EQ(g.a[k], -1000.0);
    EXPECT_EQ(g.b[k], -1000.0);
  }
}

TEST(CorrectionSettings, UnreadableSectionAndMissingControlFile) {
  const struct {
    const char* what;
    std::string section;
    int error;
    const char* text;
  } cases[] = {
      {"a value missing", "[precipitation_correction]\n1\n0.5\n1.05\n0.02\n1.2\n", 17, "Anstieg Schnee fuer "},
      {"a value unreadable", "[precipitation_correction]\n1\nwarm\n1.05\n0.02\n1.2\n0.1\n", 17,
       "Grenztemperatur fuer "},
      {"no section", "", 17, "[precipitation_correction]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CorrectionOverPool run({}, c.section, {{"precipitation", 1.0}});
    EXPECT_EQ(run.error, c.error);
    EXPECT_THAT(run.console.Text(), HasSubstr(c.text));
  }
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  meteokit::PoolFixture pool(log);
  SubmodelSettings settings = pool.Settings();
  settings.objectSettings.controlFileName = "no_such_control_file.ctl";
  std::int32_t error = -1;
  precicorrclass correction(error, log, nullptr, 0, "precipitation_correction", nullptr, nullptr, 0, settings);
  EXPECT_EQ(error, 28);
  EXPECT_THAT(console.Text(), HasSubstr("error opening no_such_control_file.ctl"));
  correction.Release();
}

class BindingProbe : public precicorrclass {
 public:
  using precicorrclass::bindingFault_;
};

// A control file that cannot be closed after the section is read, memory
// running out while the inputs are bound, and any other fault there.
TEST(CorrectionSettings, FaultsDuringConstructionBecomeCodes) {
  const struct {
    const char* what;
    void (*fault)();  // raised while binding
    bool closeFails;
    int error;
    const char* text;
  } cases[] = {
      {"close fails", nullptr, true, 11, "error closingpool.ctl"},
      {"memory", [] { throw std::bad_alloc(); }, false, 81,
       "memory allocation error in precipitation_correction (81)"},
      {"not an int", [] { throw std::runtime_error("boom"); }, false, 103, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diaglogtest::ConsoleCapture console;
    DiagnosticsLog log("", 4);
    meteokit::PoolOptions options;
    options.extraSections = CorrectionSection();
    meteokit::PoolFixture pool(log, 1, options);
    pool.AddGrid("precipitation", 1.0);
    if (c.closeFails) closefault_fail_next_read_close(meteokit::PoolFixture::kControlFile);
    BindingProbe::bindingFault_ = c.fault;
    std::int32_t error = -1;
    precicorrclass correction(error, log, nullptr, 0, "precipitation_correction", nullptr, nullptr, 0,
                              pool.Settings());
    BindingProbe::bindingFault_ = nullptr;
    closefault_fail_next_read_close(nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_THAT(console.Text(), HasSubstr(c.text));
    correction.Release();
  }
}

}  // namespace
