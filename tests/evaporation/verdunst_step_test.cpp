// One step of the potential evapotranspiration over the kit's pool: the
// rates of each method, the radiation, sunshine and cloudiness, the daily
// temperature split and the in-place changes that later models see.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "et_fixture.h"

namespace {

using ettest::DefaultRows;
using ettest::EtProbe;
using ettest::EtRun;
using ettest::Inputs;
using ettest::Section;

constexpr double kNodata = -9999.0;

// Per-layer Penman-Monteith stands in with fixed rates per share of the
// step; it records nothing else.
class FixedLayerRates : public EtProbe {
 public:
  using EtProbe::EtProbe;
  double CalcLayerPenmanMonteith(int layer, int, int, int, double& soilEvaporation, double, double share,
                                 double& interception, double&, double&, double&, double, double,
                                 double) override {
    soilEvaporation = layer == LayerCount() ? 0.5 * share : 0.0;
    interception = share;
    return 2.0 * share;
  }
};

double At(EtRun& run, const std::string& name, std::pair<int, int> cell) {
  return run.Grid(name)[cell.first][cell.second];
}

// The first cell outside the basin in this process's rows.
std::pair<int, int> OutsideCell(EtRun& run) {
  for (int r = run.Settings().firstOwnRow; r <= run.Settings().lastOwnRow; ++r)
    for (int c = 1; c <= run.Pool().Columns(); ++c)
      if (!run.Pool().InBasin(r, c)) return {r, c};
  return {0, 0};
}

TEST(EtStep, HamonDailyRateAtTheEquatorMatchesLuEtAl) {
  EtRun run(Section(DefaultRows(2)));
  run.DailyAtEquator();
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->CalcPotentialET(0, 0, 15, 1, 2020);
  EXPECT_DOUBLE_EQ(run.model->DayShare(), 0.5);
  const auto cell = run.OwnBasinCell();
  // Lu et al. (2005): 0.1651 * 216.7 * 23.38 / 293.3 * 1.2 = 3.4224 (es of FAO-56 Table 2.3).
  const double etp = At(run, "pot_transpiration0", cell);
  EXPECT_NEAR(etp, 3.4224, 3.4224 * 1e-4);
  EXPECT_DOUBLE_EQ(At(run, "potential_evaporation", cell), (1.0 - 0.6) * etp);
  for (const char* name : {"pot_transpiration1", "potential_InterceptionEvap0", "potential_InterceptionEvap1"})
    EXPECT_DOUBLE_EQ(At(run, name, cell), etp) << name;
  EXPECT_DOUBLE_EQ(At(run, "real_transpiration1", cell), 0.0);
  EXPECT_DOUBLE_EQ(At(run, "AspectCorrectedGlobalRadiation", cell), 0.0);
  EXPECT_DOUBLE_EQ(At(run, "cloudiness", cell), 0.5);
  const auto outside = OutsideCell(run);
  for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                           "potential_evaporation"})
    EXPECT_EQ(At(run, name, outside), kNodata) << name;
}

TEST(EtStep, HamonTakesTheLandUseFactorOrTheOpenWaterFactorOnLakes) {
  const std::string lakes = "[lake_model]\n1\n1\n0.08\n0.001\n";
  const struct {
    const char* name;
    double landuseFactor;
    double ponding;  // mm on a lake cell
    double share;    // of the plain rate
  } cases[] = {{"land-use factor 0.5", 0.5, 10.0, 0.5},
               {"open water", 1.0, 10.0, 0.8},
               {"lake with 5 mm is no open water", 1.0, 5.0, 1.0}};
  double plain = 0.0;
  {
    EtRun run(Section(DefaultRows(2)));
    run.DailyAtEquator();
    run.Build();
    run.model->CalcPotentialET(0, 0, 15, 1, 2020);
    plain = At(run, "pot_transpiration0", run.OwnBasinCell());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EtRun run(Section(DefaultRows(2)) + lakes, Inputs{1, {}, {"lake_codes", "ponding_storage"}});
    run.DailyAtEquator();
    run.Landuse()[1].SetETPHamonFactor(c.landuseFactor);
    run.Fill("lake_codes", 3.0);
    run.Fill("ponding_storage", c.ponding);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->InitLakes("[lake_model]");
    run.model->CalcPotentialET(0, 0, 15, 1, 2020);
    EXPECT_NEAR(At(run, "pot_transpiration0", run.OwnBasinCell()), c.share * plain, 1e-12);
  }
}

// Hamon's coefficient follows the line through the middles of the months:
// (-15, previous) to (15, this month) up to day 15, then (16, this month) to
// (month length + 16, next month).
TEST(EtStep, HamonCoefficientIsInterpolatedBetweenTheMonths) {
  std::vector<std::string> rows = DefaultRows(2);
  rows[2] = "1 2 3 4 5 6 7 8 9 10 11 12";  // January 1 ... December 12
  const struct {
    std::int64_t day, month;
    double coefficient;
  } cases[] = {
      {15, 2, 2.0},                      // (-15, 1) - (15, 2) at 15
      {10, 2, 1.0 + 25.0 / 30.0},        // at 10
      {16, 2, 2.0},                      // (16, 2) - (45, 3) at 16, February of 2020 from the end year: 29 days
      {20, 2, 2.0 + 4.0 / 29.0},         // at 20
      {10, 1, 12.0 - 11.0 * 25.0 / 30.0},  // December before January
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
    EtRun run(Section(rows));
    run.DailyAtEquator();
    run.Build();
    run.model->CalcPotentialET(0, 0, c.day, c.month, 2020);
    const double es = run.model->SaturationVapourPressure(20.0);
    const double expected = es * 2.0 * 0.1651 * c.coefficient * run.model->DayShare() * 216.7 / 293.3;
    EXPECT_NEAR(At(run, "pot_transpiration0", run.OwnBasinCell()), expected, 1e-9);
  }
}

TEST(EtStep, HaudeRateFromHumidityOrVapourPressureLimitedTo7PerDay) {
  const struct {
    const char* name;
    std::vector<std::string> extra;
    double temperature, humidity, vapourPressure, factor, rate;
  } cases[] = {
      // 6.11 exp(17.62 * 20 / 263.12) * 0.22 * 0.5 (WMO Magnus with 6.112: 2.5659, within 0.05 %).
      {"humidity 0.5", {"temperature_14", "air_humidity_14"}, 20.0, 0.5, 0.0, 0.22, 2.5650},
      {"vapour pressure above saturation", {"temperature_14", "vapor_pressure_14"}, 20.0, 0.0, 30.0, 0.22, 0.0},
      {"above 7 mm per day", {"temperature_14", "air_humidity_14"}, 40.0, 0.0, 0.0, 0.5, 7.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows = DefaultRows(4);
    rows[3] = std::string("0.22 ") + std::to_string(c.factor) + " 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22";
    EtRun run(Section(rows), Inputs{1, {}, c.extra});
    run.DailyAtEquator();
    run.Fill("temperature_14", c.temperature);
    if (c.extra[1] == "air_humidity_14") run.Fill("air_humidity_14", c.humidity);
    if (c.extra[1] == "vapor_pressure_14") run.Fill("vapor_pressure_14", c.vapourPressure);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->CalcPotentialET(0, 0, 15, 2, 2020);  // February's factor
    const auto cell = run.OwnBasinCell();
    EXPECT_NEAR(At(run, "pot_transpiration0", cell), c.rate, 1e-4);
    EXPECT_NEAR(At(run, "potential_evaporation", cell), 0.4 * c.rate, 1e-4);
  }
}

TEST(EtStep, WendlingFromGivenRadiationAndNegativeSoilShareBelowMinus22) {
  const struct {
    double temperature, transpiration, evaporation;
  } cases[] = {
      // DVWK-Merkblatt 238: (1800 J/cm2 * 0.87 + 93) * 37 / (150 * 138) = 2.96536 mm.
      {15.0, 2.96536, 0.4 * 2.96536},
      // (1659) * (-3) / (150 * 98) = -0.33857 mm: the soil's share stays negative.
      {-25.0, 0.0, 0.4 * -0.338571},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temperature);
    EtRun run(Section(DefaultRows(3)));
    run.DailyAtEquator();
    run.Fill("temperature", c.temperature);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->CalcPotentialET(0, 0, 15, 6, 2020);
    const auto cell = run.OwnBasinCell();
    EXPECT_DOUBLE_EQ(At(run, "AspectCorrectedGlobalRadiation", cell), 5000.0);
    EXPECT_NEAR(At(run, "pot_transpiration0", cell), c.transpiration, 1e-5);
    EXPECT_NEAR(At(run, "potential_evaporation", cell), c.evaporation, 1e-5);
    // Sunshine given: r = 0.25 + 0.5 * 0.5 + 0.25 * 0.25 = 0.5625.
    EXPECT_NEAR(At(run, "cloudiness", cell), std::min(1.0, 0.997 + 0.4473 * 0.5625 - 1.4059 * 0.5625 * 0.5625),
                1e-12);
  }
}

// With a correction grid c the radiation grid receives G = R (1 + (1 - a0)
// s (c - 1)); only "AspectCorrectedGlobalRadiation" is capped at 1260 Wh/m2
// per lit hour (15120 for a day share of 0.5).
TEST(EtStep, ACorrectionGridOverwritesTheRadiationGridBeforeTheCap) {
  const struct {
    double radiation, correction, overwritten, corrected;
  } cases[] = {{5000.0, 1.2, 5000.0 * (1.0 + 0.75 * 0.5 * 0.2), 5000.0 * 1.075},
               {20000.0, 1.0, 20000.0, 15120.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radiation);
    EtRun run(Section(DefaultRows(3)), Inputs{1, {}, {"radiation_correction"}});
    run.DailyAtEquator();
    run.Fill("global_radiation", c.radiation);
    run.Fill("radiation_correction", c.correction);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->SetRadiationCorrectionGrid(run.Grid("radiation_correction"));
    run.model->CalcPotentialET(0, 0, 15, 6, 2020);
    const auto cell = run.OwnBasinCell();
    EXPECT_NEAR(At(run, "global_radiation", cell), c.overwritten, 1e-9);
    EXPECT_NEAR(At(run, "AspectCorrectedGlobalRadiation", cell), c.corrected, 1e-9);
  }
}

// Hourly Wendling steps at 47.45 N, 8.62 E (clock of 15 E): a night hour is
// dark; at noon the ratio to the clear-sky sum decides sunshine and
// cloudiness when no sunshine grid is given.
TEST(EtStep, DarkStepsAndTheRatioToTheClearSkySum) {
  const struct {
    const char* name;
    std::int64_t hour;
    double radiation, corrected, cloudiness;
    bool sunshine;  // a relative sunshine above 0 reached "SSDTemp"
  } cases[] = {
      {"night", 1, 300.0, 0.0, 0.5, false},
      {"radiation above the clear-sky sum", 12, 5000.0, 5000.0 > 1260.0 ? 1260.0 : 5000.0, 0.997 + 0.4473 - 1.4059, true},
      {"ratio below the threshold", 12, 10.0, 10.0, -1.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EtRun run(Section(DefaultRows(3), "60"), Inputs{1, {"sunshine_duration"}, {}});
    run.Settings().minToIntEnd = 60.0;
    run.Fill("global_radiation", c.radiation);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->CalcPotentialET(0, c.hour, 21, 6, 2020);
    const auto cell = run.OwnBasinCell();
    if (c.hour == 1) {
      EXPECT_EQ(run.model->NightFlag(), 1);
    }
    EXPECT_NEAR(At(run, "AspectCorrectedGlobalRadiation", cell), c.corrected, 1e-9);
    if (c.cloudiness >= 0.0) {
      EXPECT_NEAR(At(run, "cloudiness", cell), c.cloudiness, 1e-12);
    }
    if (c.hour == 12) {
      EXPECT_EQ(At(run, "SSDTemp", cell) > 0.0, c.sunshine) << At(run, "SSDTemp", cell);
    }
  }
}

// Under the midnight sun a three-day step is lit for 72 hours: 72
// sub-intervals of an hour, all in the table. The same sun three times over
// gives three times a day's clear-sky sum, and from sunshine alone the
// radiation is r S.
TEST(EtStep, StepsLongerThanADayRunWithAsManySubIntervalsAsLitHours) {
  double radiation[2] = {0.0, 0.0};
  const double steps[] = {1440.0, 4320.0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(steps[i]);
    EtRun run(Section(DefaultRows(3), std::to_string(static_cast<int>(steps[i]))),
              Inputs{1, {"global_radiation"}, {}});
    run.DailyAtEquator();
    run.Settings().latitude = 80.0;
    run.Settings().minToIntEnd = steps[i];
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->CalcPotentialET(0, 0, 21, 6, 2020);
    EXPECT_DOUBLE_EQ(run.model->DayShare(), 1.0);
    radiation[i] = At(run, "AspectCorrectedGlobalRadiation", run.OwnBasinCell());
  }
  EXPECT_GT(radiation[0], 1000.0);
  EXPECT_NEAR(radiation[1] / radiation[0], 3.0, 1e-9);
}

// Steps under 720 minutes: the lit steps of a day add their sunshine and the
// first dark step turns the sum into the day's mean. Daily steps only add.
TEST(EtStep, SSDTempHoldsTheMeanSunshineOfTheLastDayDuringTheNight) {
  {
    EtRun run(Section(DefaultRows(3), "60"));
    run.Settings().minToIntEnd = 60.0;
    run.Fill("sunshine_duration", 0.3);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    const auto cell = run.OwnBasinCell();
    int lit = 0;
    for (std::int64_t hour = 0; hour < 24; ++hour) {
      run.model->CalcPotentialET(0, hour, 21, 6, 2020);
      // During the day the sum of the lit steps so far.
      if (run.model->DayShare() > 0.05) {
        ++lit;
        EXPECT_NEAR(At(run, "SSDTemp", cell), 0.3 * lit, 1e-9) << hour;
      }
    }
    ASSERT_GT(lit, 10);
    // From the first dark step on: the mean of the day.
    EXPECT_NEAR(At(run, "SSDTemp", cell), 0.3, 1e-12);
  }
  {
    EtRun run(Section(DefaultRows(3)));
    run.DailyAtEquator();
    run.Fill("sunshine_duration", 0.3);
    run.Build();
    for (std::int64_t day = 10; day < 13; ++day) run.model->CalcPotentialET(0, 0, day, 6, 2020);
    EXPECT_NEAR(At(run, "SSDTemp", run.OwnBasinCell()), 0.5 + 3 * 0.3, 1e-12);
  }
}

// A daily Penman-Monteith step on a sunny cell: amplitude A = Am r exp(-z/H)
// with Am = 8 K, r = 0.5625 (sunshine 0.5), z = 500 m, H = 8000 m; the day
// gains A (0.6 + vt), the night loses A (0.4 - vt), vt = 0.1 cos(2 pi 15/365).
TEST(EtStep, DailyPenmanMonteithSplitsTheTemperatureIntoDayAndNight) {
  for (const char* temperature : {"temperature", "corr_temperature"}) {
    SCOPED_TRACE(temperature);
    std::vector<std::string> rows = DefaultRows(1);
    rows[28] = "8 8 8 8 8 8 8 8 8 8 8 8";
    std::vector<std::string> extra = {"temperature_night"};
    if (std::string(temperature) == "corr_temperature") extra.push_back("corr_temperature");
    EtRun run(Section(rows), Inputs{1, {}, extra});
    run.DailyAtEquator();
    run.Fill(temperature, 20.0);
    run.Fill("temperature_night", 10.0);
    run.Build<FixedLayerRates>();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->CalcPotentialET(0, 0, 15, 1, 2020);
    const auto cell = run.OwnBasinCell();
    const double a = 8.0 * 0.5625 * std::exp(-500.0 / 8000.0);
    const double vt = 0.1 * std::cos(2.0 * 3.14159265358979 * 15.0 / 365.0);
    EXPECT_NEAR(At(run, temperature, cell), 20.0 + a * (0.6 + vt), 1e-6);
    EXPECT_NEAR(At(run, "temperature_night", cell), 10.0 - a * (0.4 - vt), 1e-6);
    // Layer rates of the stand-in: 2 per share, soil 0.5 per share, both parts.
    EXPECT_DOUBLE_EQ(At(run, "pot_transpiration1", cell), 2.0);
    EXPECT_DOUBLE_EQ(At(run, "potential_evaporation", cell), 0.5);
    EXPECT_DOUBLE_EQ(At(run, "pot_transpiration0", cell), 2.5);
    EXPECT_DOUBLE_EQ(At(run, "potential_InterceptionEvap0", cell), 1.0);
  }
}

TEST(EtStep, PenmanMonteithLayersWithoutLandUseArePassedOver) {
  EtRun run(Section(DefaultRows(1), "60"), Inputs{2, {}, {}});
  run.Settings().minToIntEnd = 60.0;
  const auto cell = run.OwnBasinCell();
  run.Grid("landuse2")[cell.first][cell.second] = kNodata;
  run.Build<FixedLayerRates>();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->CalcPotentialET(0, 12, 21, 6, 2020);
  EXPECT_DOUBLE_EQ(At(run, "pot_transpiration2", cell), 0.0);
  EXPECT_DOUBLE_EQ(At(run, "pot_transpiration1", cell), 2.0);
}

// The tables (switched on) take the members' values after the copy.
TEST(EtStep, ResponseUnitMembersTakeTheirMastersRates) {
  std::vector<std::string> rows = DefaultRows(2);
  for (std::size_t row : {7, 13}) rows[row] = rows[row].substr(0, rows[row].find(' ')) + " 1001";
  EtRun run(Section(rows), {}, meteokit::PoolOptions{true, ""});
  run.DailyAtEquator();
  // Two cells of one unit: the second is a member of the first.
  const auto master = run.OwnBasinCell();
  const std::pair<int, int> member{master.first, master.second + 1};
  ASSERT_TRUE(run.Pool().InBasin(member.first, member.second));
  run.Grid("HydrologicResponseUnits")[member.first][member.second] =
      run.Grid("HydrologicResponseUnits")[master.first][master.second];
  run.Grid("MasterHydrologicResponseUnits")[member.first][member.second] = kNodata;
  run.Grid("temperature")[master.first][master.second] = 25.0;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->CalcPotentialET(0, 0, 15, 1, 2020);
  EXPECT_GT(At(run, "pot_transpiration0", master), At(run, "pot_transpiration0", {master.first, master.second + 2}));
  for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation", "cloudiness"})
    EXPECT_DOUBLE_EQ(At(run, name, member), At(run, name, master)) << name;
  const double zone = run.Pool().Zone(master.first, master.second);
  const struct {
    const char* grid;
    const OwnedZoneTable& table;
  } tables[] = {{"pot_transpiration0", run.model->layers_[0].potTranspirationTable},
                {"potential_evaporation", run.model->potEvaporationTable_}};
  for (const auto& t : tables) {
    double sum = 0.0;
    int cells = 0;
    for (int r = 1; r <= run.Pool().Rows(); ++r)
      for (int c = 1; c <= run.Pool().Columns(); ++c)
        if (run.Pool().InBasin(r, c) && run.Pool().Zone(r, c) == zone) sum += At(run, t.grid, {r, c}), ++cells;
    EXPECT_NEAR(ettest::ZoneMean(t.table, zone), sum / cells, 1e-12 * std::fabs(sum / cells)) << t.grid;
  }
}

// The same grids with 1 and 4 threads (schedule dynamic,1).
TEST(EtStep, GridsDoNotDependOnTheThreadCount) {
  std::vector<std::vector<double>> results;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    EtRun run(Section(DefaultRows(3), "60"), Inputs{1, {"sunshine_duration"}, {}});
    run.Settings().minToIntEnd = 60.0;
    run.Build();
    std::vector<double> values;
    for (std::int64_t hour = 6; hour < 18; ++hour) {
      run.model->CalcPotentialET(0, hour, 21, 6, 2020);
      for (const char* name : {"pot_transpiration0", "potential_evaporation", "AspectCorrectedGlobalRadiation",
                               "cloudiness", "SSDTemp"})
        for (int r = 1; r <= run.Pool().Rows(); ++r)
          for (int c = 1; c <= run.Pool().Columns(); ++c) values.push_back(run.Grid(name)[r][c]);
    }
    results.push_back(values);
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
