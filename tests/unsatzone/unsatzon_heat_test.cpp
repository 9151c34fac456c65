// Soil heat in the row worker: the first temperature profile, cold air
// freezing the top of a loam column through the water steps, and the same
// grids and stacks for 1 and 4 threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "worker_fixture.h"

namespace {

using unsattest::HeatTransfer;
using unsattest::kLoam;
using unsattest::kNodata;
using unsattest::Section;
using unsattest::UnsatProbe;
using unsattest::WorkerRun;


struct HeatRun : WorkerRun {
  HeatRun(int method, int rows, int columns, const std::string& nFactorFreezing = "1")
      : WorkerRun(WithHeat(method, nFactorFreezing), unsattest::ThermalLoam(), rows, columns) {
    air = Add("temperature", [this](int r, int c) { return domain.Inside(r, c) ? -10.0 : kNodata; });
    // A calendar without n-factors: the settings' factors hold.
    domain.landuseTable[1].SetJulDays(std::vector<int>{1, 366});
  }
  static unsattest::UnsatSection WithHeat(int method, const std::string& nFactorFreezing) {
    unsattest::UnsatSection section = Section(3);
    section.tail = HeatTransfer(method, nFactorFreezing);
    return section;
  }
  double*** Stack(const char* name) { return domain.Entry(name)->stack; }
  double** air = nullptr;
};

// The first step begin starts the profile, linear in depth between the air
// at the surface and the lower boundary (12 - 0.007 * 500 = 8.5 deg C) at
// the bottom, 1.2 m down; nodata outside. Later step begins leave it.
TEST(UnsatSoilHeat, FirstStepBeginStartsTheProfileLinearBetweenAirAndLowerBoundary) {
  HeatRun run(11, 4, 10);
  UnsatProbe& m = run.Model();
  run.air[2][3] = 4.0;
  m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  double*** const T = run.Stack("Soil_Temperature_Stack");
  EXPECT_EQ(T[2][3][0], 8.5);
  for (int k = 1; k <= 8; ++k) {
    const double depth = 0.15 * (k - 0.5);
    EXPECT_NEAR(T[2][3][k], 4.0 + (8.5 - 4.0) * depth / 1.2, 1e-12) << k;
    EXPECT_EQ(T[1][3][k], kNodata);
  }
  T[2][3][1] = 99.0;
  m.UnsatStepBegin(0, 13, 1, 6, 2001, 0);
  EXPECT_EQ(T[2][3][1], 99.0);
}

// With the water's heat a layer losing much water has no positive pivot:
// the column keeps its temperatures, and one WARNING per run names the
// first such cell in row order.
TEST(UnsatSoilHeat, UnsolvableHeatStepKeepsTheTemperaturesWithOneWarning) {
  HeatRun run(12, 4, 10);
  UnsatProbe& m = run.Model();
  const int n = 8;
  std::vector<double> lambda(n + 2, 0.5), capacity(n + 2, 2.4e6), dz(n + 2, 0.15), told(n + 2), next(n + 2),
      lower(n + 2), diag(n + 2), upper(n + 2), rhs(n + 2), sink(n + 2, 0.0), flux(n + 2, 0.0);
  for (int j = 1; j <= n; ++j) told[static_cast<std::size_t>(j)] = j;
  sink[3] = 0.1;  // m/s
  const auto solve = [&](int r, int c) {
    m.SolveHeatColumn(0, r, c, lambda.data(), capacity.data(), 3600.0, 1.0, -10.0, dz.data(), told.data(),
                      lower.data(), diag.data(), upper.data(), rhs.data(), next.data(), sink.data(), flux.data());
  };
  solve(3, 5);
  solve(2, 7);
  for (int j = 1; j <= n; ++j) EXPECT_EQ(next[static_cast<std::size_t>(j)], j);
  m.ReportHeatSolveFault();
  solve(2, 4);
  m.ReportHeatSolveFault();
  const std::string console = run.Console();
  const std::string warning = "the soil heat step of the cell in row ";
  ASSERT_NE(console.find(warning + "2, column 7"), std::string::npos) << console;
  EXPECT_EQ(console.find(warning, console.find(warning) + 1), std::string::npos) << console;
}

// Air at -10 deg C over a column at +2 deg C: the top layer cools towards
// the air, never below it, the deeper layers less; its water starts to
// freeze and the soil below stays thawed. Frozen soil over thawed soil has
// no thaw depth.
TEST(UnsatSoilHeat, ColdAirFreezesTheTopOfTheColumn) {
  for (const int method : {10, 11}) {
    SCOPED_TRACE(method);
    HeatRun run(method, 4, 10);
    UnsatProbe& m = run.Model();
    run.SetDryColumn(2, 4, 1.0);
    double*** const T = run.Stack("Soil_Temperature_Stack");
    for (int k = 1; k <= 8; ++k) T[2][4][k] = 2.0;
    const double water = run.Water(2, 4);
    for (int j = 1; j <= 24; ++j) run.SubStep(j);
    EXPECT_LT(T[2][4][1], 0.0);
    EXPECT_GT(T[2][4][1], -10.0);
    for (int k = 1; k < 8; ++k) EXPECT_LE(T[2][4][k], T[2][4][k + 1] + 1e-12) << k;
    double*** const liquid = run.Stack("Soil_SE_Stack");
    EXPECT_LT(liquid[2][4][1], 1.0);
    EXPECT_EQ(liquid[2][4][8], 1.0);
    EXPECT_EQ(run.Result("ThawDepthTMod", 2, 4), 0.0);
    // Frozen water is still water: the column keeps what it had, less the
    // base flow (no input, no evaporation).
    EXPECT_LE(run.Water(2, 4), water + 1e-9);
    (void)m;
  }
}

// The surface of the implicit scheme is the air times the n-factor: the
// land use's seasonal one, else its freezing one (air below 0), else the
// settings'. A factor of 0.5 keeps the top warmer than 1 does.
TEST(UnsatSoilHeat, NFactorFromTheLandUseElseTheSettings) {
  const struct {
    const char* what;
    double seasonal, landuseFreezing;
    const char* settingsFreezing;
  } cases[] = {
      {"seasonal", 0.5, -9999.9, "1"},
      {"land use freezing factor", -9999.9, 0.5, "1"},
      {"settings' freezing factor", -9999.9, -9999.9, "0.5"},
      {"factor 1", -9999.9, -9999.9, "1"},
  };
  std::vector<double> tops;
  for (const auto& c : cases) {
    HeatRun run(11, 4, 10, c.settingsFreezing);
    LanduseRecord& landuse = run.domain.landuseTable[1];
    landuse.SetNFactor(std::vector<double>{c.seasonal, c.seasonal});
    landuse.SetNfFreezing(c.landuseFreezing);
    run.Model();
    run.SetDryColumn(2, 4, 1.0);
    double*** const T = run.Stack("Soil_Temperature_Stack");
    for (int k = 1; k <= 8; ++k) T[2][4][k] = 2.0;
    for (int j = 1; j <= 6; ++j) run.SubStep(j);
    tops.push_back(T[2][4][1]);
  }
  EXPECT_EQ(tops[1], tops[0]);
  EXPECT_EQ(tops[2], tops[0]);
  EXPECT_LT(tops[3], tops[0] - 0.1);
}

// Response units of two cells along the rows, their master the left one:
// members end the sub-step with their master's temperatures and liquid
// fractions, though their own air started them elsewhere.
TEST(UnsatSoilHeat, ResponseUnitMembersTakeTheirMastersTemperatures) {
  HeatRun run(11, 4, 10);
  double** const units =
      run.Add("units", [&](int r, int c) { return run.domain.Inside(r, c) ? 4.0 * (r - 2) + (c - 2) / 2 + 1 : kNodata; });
  double** const masters =
      run.Add("masters", [&](int r, int c) { return run.domain.Inside(r, c) && c % 2 == 0 ? 1.0 : kNodata; });
  UnsatProbe& m = run.Model();
  m.responseUnitSwitch_ = 1;
  m.responseUnitGrid_ = units;
  m.masterResponseUnitGrid_ = masters;
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 9; ++c) {
      run.SetDryColumn(r, c, 1.0);
      run.air[r][c] = -12.0 + 2.0 * c + r;
    }
  m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  m.UnsatSubStep(0, 12, 1, 6, 2001, 1);
  double*** const T = run.Stack("Soil_Temperature_Stack");
  double*** const liquid = run.Stack("Soil_SE_Stack");
  for (int r = 2; r <= 3; ++r)
    for (int c = 3; c <= 9; c += 2) {
      EXPECT_NE(T[r][c][1], T[r][c - 2][1]) << r << " " << c;
      for (int k = 0; k <= 8; ++k) {
        EXPECT_EQ(T[r][c][k], T[r][c - 1][k]) << r << " " << c << " " << k;
        EXPECT_EQ(liquid[r][c][k], liquid[r][c - 1][k]) << r << " " << c << " " << k;
      }
    }
}

// The threads share rows in any order; every grid and stack comes out the
// same, bit for bit, temperatures and liquid fractions included.
TEST(UnsatSoilHeat, OneAndFourThreadsGiveIdenticalTemperatureStacks) {
  const int threads = omp_get_max_threads();
  omp_sched_t kind{};
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  for (const int method : {10, 11, 12}) {
    SCOPED_TRACE(method);
    const auto run = [method](int count) {
      omp_set_num_threads(count);
      omp_set_schedule(omp_sched_dynamic, 1);
      HeatRun w(method, 30, 20);
      UnsatProbe& m = w.Model();
      for (int r = 2; r < 30; ++r)
        for (int c = 2; c < 20; ++c) {
          w.SetDryColumn(r, c, 0.2 + 0.05 * ((r * 7 + c * 3) % 40));
          w.input[r][c] = (r * 13 + c * 5) % 9 * 4.5;
          w.air[r][c] = -15.0 + (r * 3 + c) % 25;
        }
      m.InitSoilTemperatureRows();
      for (int j = 1; j <= 3; ++j) w.SubStep(j);
      std::vector<unsigned char> bits;
      for (int r = 1; r <= 30; ++r)
        for (int c = 1; c <= 20; ++c) {
          const std::vector<unsigned char> cell = unsattest::CellBits(w.domain, r, c);
          bits.insert(bits.end(), cell.begin(), cell.end());
        }
      return bits;
    };
    const std::vector<unsigned char> serial = run(1);
    EXPECT_TRUE(serial == run(4));
  }
  omp_set_num_threads(threads);
  omp_set_schedule(kind, chunk);
}

}  // namespace
