// Iteration control of the Richards solver, its note in the run log, and
// the unit-gradient steady state under a constant infiltration.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "column_harness.h"
#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "support/test_support.h"
#include "unsatzone/richards.h"

namespace {

using unsattest::ColumnHarness;
using unsattest::kLoamSoil;
using unsattest::UniformSoil;

constexpr double kHour = 3600.0;

// A dry loam column under rain: far from converged at first.
std::unique_ptr<ColumnHarness> WettingColumn(double maxError, int maxIterations) {
  richards::Settings settings;
  settings.maxError = maxError;
  settings.maxIterations = maxIterations;
  auto h = std::make_unique<ColumnHarness>(UniformSoil(kLoamSoil, 12, 0.1), 12, settings);
  h->Uniform(6.0);
  return h;
}

TEST(RichardsIteration, OneAllowedIterationGivesOneUpdate) {
  auto h = WettingColumn(1e-5, 1);
  const richards::IterationResult result = h->Step(2e-6, kHour);
  EXPECT_EQ(result.iterations, 1);
  EXPECT_GT(result.change, 1e-5);
}

TEST(RichardsIteration, ToleranceGrowsFivefoldFromThe21stUpdate) {
  const double change21 = WettingColumn(0.0, 21)->Step(2e-6, kHour).change;
  ASSERT_GT(change21, 0.0);
  // The 21st change lies between max_error and five times max_error.
  const richards::IterationResult result = WettingColumn(change21 / 4.0, 100)->Step(2e-6, kHour);
  EXPECT_EQ(result.iterations, 21);
  EXPECT_EQ(result.change, change21);
}

TEST(RichardsIteration, NoteLineFormat) {
  EXPECT_EQ(richards::IterationNote(5, 3, 7, 12, 4, 150, 1.5e-06),
            " 5. 3.,  7 h r= 12, c=  4 : ziter=150, max_err = 1.5e-06 \n");
}

// Columns of a row solved in a parallel loop, each thread with its own
// column, as the row worker does; returns the first recorded code.
int SolveRow(DiagnosticsLog& log, int maxIterations, int processNumber, int columns) {
  FirstCode errors;
#pragma omp parallel for schedule(runtime)
  for (int c = 1; c <= columns; ++c) {
    auto h = WettingColumn(0.0, maxIterations);
    const richards::IterationResult result = h->Step(2e-6, kHour);
    richards::NoteLongIteration(log, errors, processNumber, result, 14, 6, 9, 3, c);
  }
  try {
    errors.Raise();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(RichardsIteration, ColumnsOverOneHundredIterationsAreNoted) {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("diag.xml", 4);
  ASSERT_EQ(SolveRow(log, 100, 0, 4), 0);
  EXPECT_FALSE(testsupport::FileExists("modell_0.log"));
  ASSERT_EQ(SolveRow(log, 101, 1, 4), 0);  // only process 0 writes them
  EXPECT_FALSE(testsupport::FileExists("modell_0.log"));

  ASSERT_EQ(SolveRow(log, 150, 0, 4), 0);
  const double change = WettingColumn(0.0, 150)->Step(2e-6, kHour).change;
  std::vector<std::string> lines = diaglogtest::Lines(testsupport::ReadFile("modell_0.log"));
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (int c = 1; c <= 4; ++c) {
    std::string line = richards::IterationNote(14, 6, 9, 3, c, 150, change);
    line.pop_back();
    expected.push_back(line);
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(console.Text().find("FATAL"), std::string::npos);
}

TEST(RichardsIteration, ARunLogThatCannotBeOpenedEndsWithCode5AfterTheLoop) {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("diag.xml", 4);
  std::filesystem::create_directory("modell_0.log");
  EXPECT_EQ(SolveRow(log, 150, 0, 3), 5);
  EXPECT_NE(console.Text().find("error opening log-file modell_0.log"), std::string::npos) << console.Text();
}

// The content at which the table's kr times Ks carries the flux.
double UnitGradientContent(const SoilRecord& soil, double flux, double ksat) {
  double low = soil.theta_res[1], high = soil.theta_sat[1];
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2.0;
    (ksat * soil.RelativeConductivityAtWaterContent(1, mid, 1.0, -1.0, -1.0) < flux ? low : high) = mid;
  }
  return (low + high) / 2.0;
}

TEST(RichardsIteration, ConstantRainReachesTheUnitGradient) {
  // 5 m of loam, table at the top of the last layer, rain at half Ks.
  ColumnHarness h(UniformSoil(kLoamSoil, 50, 0.1), 50);
  h.AtRest();
  const double rain = 0.5 * kLoamSoil.ksat;
  const double target = UnitGradientContent(h.soil, rain, kLoamSoil.ksat);
  const double initial20 = h.column->theta[20], initial40 = h.column->theta[40];
  ASSERT_LT(initial20, target - 0.1);
  for (int step = 0; step < 120; ++step) h.Step(rain, kHour);
  // The front has passed 2 m and not yet reached 4 m.
  ASSERT_GT(h.column->theta[20], target * 0.97);
  ASSERT_LT(h.column->theta[40], initial40 + 0.01);
  for (int j = 3; j <= 15; ++j) EXPECT_NEAR(h.column->theta[j], target, 0.03 * target) << "layer " << j;
  EXPECT_NEAR(-h.column->flux[0], rain, 1e-15);
}

}  // namespace
