// Soil temperatures from the temperature pre-SpinUp (degree days, the TTOP
// permafrost profile, the geothermal profile) and the ArcVeg season (window,
// daily means, 7-day inundation mean, growing degree days, compaction of the
// top layers).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "unsatzone/permafrost.h"
#include "worker_fixture.h"

namespace {

using unsattest::kLoam;
using unsattest::kNodata;
using unsattest::UnsatProbe;
using unsattest::WorkerRun;

// The published TTOP model (Smith & Riseborough 2002): TTOP = (rk nt TDD -
// nf FDD) / P with rk the ratio of thawed to frozen conductivity and P the
// period in days; the conductivities of the geometric-mean model.
double Conductivity(double thetaSat, double theta, double lambdaDry, double lambdaWater) {
  const double s = theta + 1.0 - thetaSat;
  return s * std::pow(lambdaDry, (1.0 - thetaSat) / s) * std::pow(lambdaWater, theta / s) + 0.0262 * (thetaSat - theta);
}
double PublishedTtop(double nt, double lt, double tdd, double nf, double lf, double fdd, double days) {
  return ((lt / lf) * nt * tdd - nf * fdd) / days;
}

TEST(PermafrostKernels, ConductivitiesAndTopOfPermafrostFollowTheTtopModel) {
  const double thawed = permafrost::LayerConductivity(0.4, 0.3, 2.0, 0.5562);
  const double frozen = permafrost::LayerConductivity(0.4, 0.3, 2.0, 2.33);
  EXPECT_NEAR(thawed, 1.177534, 1e-6);
  EXPECT_NEAR(frozen, 1.896625, 1e-6);
  const double ttop = permafrost::TopOfPermafrost(1.0, thawed, 1000.0, 1.0, frozen, 2000.0, 1.0);
  EXPECT_NEAR(ttop, -3.7785, 5e-5);
  EXPECT_NEAR(ttop, PublishedTtop(1.0, thawed, 1000.0, 1.0, frozen, 2000.0, 365.0), 1e-12);
  // n-factors scale the degree days.
  EXPECT_NEAR(permafrost::TopOfPermafrost(0.8, thawed, 1000.0, 0.5, frozen, 2000.0, 2.0),
              PublishedTtop(0.8, thawed, 1000.0, 0.5, frozen, 2000.0, 730.0), 1e-12);
}

SoilRecord Layers(const std::vector<double>& thickness) {
  SoilRecord soil = unsattest::Loam(thickness);
  soil.theta_sat.assign(soil.theta_sat.size(), 0.4);
  soil.DryThermalConduct.assign(soil.theta_sat.size(), 2.0);
  return soil;
}

// Contents 0.3 throughout (lambda thawed 1.177534, frozen 1.896625); the
// surface at 100 m.
struct ProfileCase {
  const char* name;
  std::vector<double> thickness;
  double ttop;
  double meanAir;
  double flux;
  int topLayers;                  // expected L1
  std::vector<bool> frozenBelow;  // per layer below L1: frozen conductivity
};

TEST(PermafrostKernels, StartProfiles) {
  const double lt = Conductivity(0.4, 0.3, 2.0, 0.5562), lf = Conductivity(0.4, 0.3, 2.0, 2.33);
  const ProfileCase cases[] = {
      {"permafrost, top metre of three layers", {0.4, 0.3, 0.3, 0.5, 0.5}, -3.7785, -5.0, 0.06, 3, {true, true}},
      {"permafrost thawing below with a strong flux", {0.4, 0.3, 0.3, 0.5, 0.5}, -3.7785, -5.0, 20.0, 3,
       {true, false}},
      {"first layer thicker than 1 m", {1.2, 0.5}, -2.0, -4.0, 0.06, 1, {true}},
      {"no permafrost: TTOP 0", {0.4, 0.3, 0.3, 0.5, 0.5}, 0.0, 1.5, 0.06, 3, {}},
      {"no permafrost: TTOP above 0", {0.4, 0.3, 0.3, 0.5, 0.5}, 0.7, 1.5, 0.06, 3, {}},
  };
  for (const ProfileCase& test : cases) {
    SCOPED_TRACE(test.name);
    const SoilRecord soil = Layers(test.thickness);
    const int n = soil.layers;
    std::vector<double> theta(static_cast<std::size_t>(n) + 1, 0.3), h(static_cast<std::size_t>(n) + 1, 100.0);
    for (int k = 1; k <= n; ++k) h[static_cast<std::size_t>(k)] = h[static_cast<std::size_t>(k) - 1] - test.thickness[static_cast<std::size_t>(k) - 1];
    EXPECT_EQ(permafrost::TopMetreLayers(soil, n), test.topLayers);
    permafrost::ProfileInput in;
    in.soil = &soil;
    in.theta = theta.data();
    in.heights = h.data();
    in.layers = n;
    in.topLayers = test.topLayers;
    in.ttop = test.ttop;
    in.meanAir = test.meanAir;
    in.flux = test.flux;
    in.lambdaWater = 0.5562;
    in.lambdaIce = 2.33;
    std::vector<double> T(static_cast<std::size_t>(n) + 1, 77.0);
    permafrost::StartProfile(in, T.data());
    const auto dz = [&](int k) { return test.thickness[static_cast<std::size_t>(k) - 1]; };
    if (test.ttop < 0.0) {
      const int top = test.topLayers;
      EXPECT_EQ(T[static_cast<std::size_t>(top)], test.ttop);
      EXPECT_EQ(T[0], test.meanAir);
      for (int j = 1; j < top; ++j) {
        const double depth = 100.0 - h[static_cast<std::size_t>(j)], bottom = 100.0 - h[static_cast<std::size_t>(top)];
        EXPECT_NEAR(T[static_cast<std::size_t>(j)], test.meanAir + (test.ttop - test.meanAir) * depth / bottom, 1e-12)
            << j;
      }
      for (int j = top + 1; j <= n; ++j) {
        const double lambda = test.frozenBelow[static_cast<std::size_t>(j - top - 1)] ? lf : lt;
        EXPECT_NEAR(T[static_cast<std::size_t>(j)] - T[static_cast<std::size_t>(j) - 1], test.flux * dz(j) / lambda,
                    1e-12)
            << j;
      }
    } else {
      EXPECT_EQ(T[0], 77.0);  // kept
      EXPECT_EQ(T[1], test.meanAir);
      for (int j = 2; j <= n; ++j)
        EXPECT_NEAR(T[static_cast<std::size_t>(j)] - T[static_cast<std::size_t>(j) - 1], 0.06 * dz(j) / lt, 1e-12) << j;
    }
  }
}

TEST(PermafrostKernels, EndOfDayUsesTheWholeHoursOfTheTimeShift) {
  struct {
    std::int64_t minute, hour, shift, step;
    bool ends;
  } const cases[] = {{0, 24, 0, 60, true},   {0, 23, 1, 60, true},   {0, 23, 0, 60, false},
                     {30, 23, 1, 30, true},  {30, 23, 0, 30, false}, {0, 1, 0, 1440, true},
                     {0, 0, 1, 1440, true},  {0, 12, 0, 720, false}, {0, 13, 0, 720, true}};
  for (const auto& test : cases)
    EXPECT_EQ(permafrost::EndsDay(test.minute, test.hour, test.shift, test.step), test.ends)
        << test.hour << ":" << test.minute << " shift " << test.shift << " step " << test.step;
}

TEST(PermafrostKernels, SeasonWindowWrapsTheYearEndWhenItStartsAfterItsEnd) {
  struct {
    int start, end, day;
    bool inside;
  } const cases[] = {{120, 270, 119, false}, {120, 270, 120, true}, {120, 270, 269, true}, {120, 270, 270, false},
                     {300, 60, 299, false},  {300, 60, 300, true},  {300, 60, 366, true},  {300, 60, 1, true},
                     {300, 60, 59, true},    {300, 60, 60, false},  {150, 150, 150, true}, {150, 150, 149, true}};
  for (const auto& test : cases)
    EXPECT_EQ(permafrost::InSeason(test.day, test.start, test.end), test.inside)
        << test.start << ".." << test.end << " day " << test.day;
}

TEST(PermafrostKernels, SeasonDaysCountOnOverTheYearEndOfAWrappedSeason) {
  struct {
    int day, start, end, lastYearDays, seasonDay;
  } const cases[] = {{300, 300, 60, 365, 300}, {1, 300, 60, 365, 366}, {59, 300, 60, 366, 425},
                     {0, 300, 60, 365, 0},     {130, 120, 270, 365, 130}, {1, 120, 270, 365, 1}};
  for (const auto& test : cases)
    EXPECT_EQ(permafrost::SeasonDay(test.day, test.start, test.end, test.lastYearDays), test.seasonDay)
        << test.day << " in " << test.start << ".." << test.end;
}

TEST(PermafrostKernels, InundationWeekKeepsTheLastSevenDaysAndTheirMean) {
  std::vector<double> week(permafrost::kWeekLevels + 1, 0.0);
  for (int day = 1; day <= 8; ++day) permafrost::AdvanceInundationWeek(week.data(), day);
  EXPECT_NEAR(week[0], (2 + 3 + 4 + 5 + 6 + 7 + 8) / 7.0, 1e-12);
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(week[static_cast<std::size_t>(k)], 9 - k);
  EXPECT_EQ(week[8], 0.0);
}

TEST(PermafrostKernels, CompactionKeepsSeventyPercentOrHalfThePresentThickness) {
  SoilRecord soil = Layers({0.5, 0.2, 0.3, 1.0});
  std::vector<double> h = {10.0, 9.6, 9.3, 9.0, 8.0};
  permafrost::CompactTopLayers(soil, 4, h.data());
  // Layer 3: 0.3 present, keeps 0.21; layer 2: 0.3 present, keeps 0.15;
  // layer 1: 0.4 present, keeps 0.35.
  EXPECT_NEAR(h[2], 9.21, 1e-12);
  EXPECT_NEAR(h[1], 9.36, 1e-12);
  EXPECT_NEAR(h[0], 9.71, 1e-12);
  EXPECT_EQ(h[3], 9.0);
  EXPECT_EQ(h[4], 8.0);
  // A column of two layers compacts those two only.
  SoilRecord shallow = Layers({0.1, 0.2});
  std::vector<double> g = {5.0, 4.8, 4.0};
  permafrost::CompactTopLayers(shallow, 2, g.data());
  EXPECT_NEAR(g[1], 4.4, 1e-12);
  EXPECT_NEAR(g[0], 4.5, 1e-12);
  EXPECT_EQ(g[2], 4.0);
}

// ---- The module ----

const char* const kPreSpinUpGrids[] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                       "AnnualTemperature"};

unsattest::UnsatSection Section(const std::string& tail, const std::string& step = "60") {
  unsattest::UnsatSection section = unsattest::Section(3);
  section.timeStepLine = step;
  section.tail = tail;
  return section;
}

struct PermafrostRun : WorkerRun {
  explicit PermafrostRun(bool heat = true)
      : WorkerRun(Section(heat ? unsattest::HeatTransfer(11) : ""), unsattest::ThermalLoam()) {
    air = Add("temperature", [this](int r, int c) { return domain.Inside(r, c) ? 0.0 : kNodata; });
    domain.landuseTable[1].SetJulDays(std::vector<int>{1, 366});
  }
  // One step of the pre-SpinUp at the hour (the day ends at hour 24) with
  // the air temperature of each cell.
  template <typename Temperature>
  void Accumulate(int hour, Temperature temperature) {
    for (int r = 1; r <= domain.Rows(); ++r)
      for (int c = 1; c <= domain.Columns(); ++c)
        if (domain.Inside(r, c)) air[r][c] = temperature(r, c);
    Model().AccumulatePreSpinUp(0, hour, 1, 1, 2001);
  }
  void AccumulateDay(double temperature) {
    for (int hour = 1; hour <= 24; ++hour) Accumulate(hour, [temperature](int, int) { return temperature; });
  }
  double*** Temperatures() { return domain.Entry("Soil_Temperature_Stack")->stack; }
  double** air = nullptr;
};

void RemoveResultFiles() {
  for (const char* name : kPreSpinUpGrids) std::filesystem::remove(name);
  std::filesystem::remove("Soil_Temperature_Stack");
}

TEST(UnsatPreSpinUp, HeatTransferOffEndsWith1040BeforeAnyGridIsMade) {
  PermafrostRun run(false);
  UnsatProbe& m = run.Model();
  const int used = run.domain.UsedSlots();
  std::int32_t code = 0;
  try {
    m.AccumulatePreSpinUp(0, 1, 1, 1, 2001);
  } catch (std::int32_t thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 1040);
  EXPECT_TRUE(run.ConsoleHas("heat transfer model not active in unsatzon_model. This is required for "
                             "pre-SpinUp!"))
      << run.Console();
  EXPECT_EQ(run.domain.UsedSlots(), used);
  for (const char* name : kPreSpinUpGrids) EXPECT_EQ(run.domain.Entry(name), nullptr) << name;
}

// A switched-off soil model has no soil temperatures: the pass leaves it
// alone.
TEST(UnsatPreSpinUp, SwitchedOffSoilModelTakesNoPart) {
  unsattest::UnsatSection section = Section("");
  section.switchLine = "0";
  section.Write();
  unsattest::UnsatRun run;
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const int used = run.domain.UsedSlots();
  run.model->AccumulatePreSpinUp(0, 24, 1, 1, 2001);
  run.model->FinishPreSpinUp();
  EXPECT_EQ(run.domain.UsedSlots(), used);
  EXPECT_FALSE(run.ConsoleHas("pre-SpinUp")) << run.Console();
}

// Cell (2, 3) averages exactly 0 on the first day, (2, 4) -3 and (2, 5) +2;
// six steps of the second day are summed but end no day.
TEST(UnsatPreSpinUp, DegreeDaysTakeTheDailyMeansAtTheEndOfEachDay) {
  PermafrostRun run;
  run.Model();
  for (int hour = 1; hour <= 24; ++hour)
    run.Accumulate(hour, [hour](int r, int c) {
      if (r == 2 && c == 3) return hour <= 12 ? -5.0 : 5.0;
      if (r == 2 && c == 4) return -3.0;
      return 2.0;
    });
  for (int hour = 1; hour <= 6; ++hour) run.Accumulate(hour, [](int, int) { return 1.0; });
  double** const fdd = run.domain.Grid("FreezingDegreeDays");
  double** const tdd = run.domain.Grid("thawingDegreeDays");
  double** const daily = run.domain.Grid("DailyTemperature");
  double** const annual = run.domain.Grid("AnnualTemperature");
  ASSERT_TRUE(fdd && tdd && daily && annual);
  EXPECT_EQ(tdd[2][3], 0.0);
  EXPECT_EQ(fdd[2][3], 0.0);
  EXPECT_NEAR(fdd[2][4], 3.0, 1e-12);
  EXPECT_EQ(tdd[2][4], 0.0);
  EXPECT_NEAR(tdd[2][5], 2.0, 1e-12);
  EXPECT_EQ(fdd[2][5], 0.0);
  for (int c : {3, 4, 5}) EXPECT_NEAR(daily[2][c], 6.0, 1e-12) << c;
  EXPECT_NEAR(annual[2][4], -72.0 + 6.0, 1e-12);
  // Cells outside the basin stay nodata.
  EXPECT_EQ(fdd[1][4], kNodata);
  EXPECT_EQ(annual[1][4], kNodata);
}

// One day at -10 deg C: FDD 10, no TDD, so TTOP = -10 / (years * 365)
// whatever the conductivities. The top metre holds 7 layers of 0.15 m.
TEST(UnsatPreSpinUp, FinishSetsThePermafrostProfileWritesItsGridsAndReleasesThem) {
  RemoveResultFiles();
  PermafrostRun run;
  UnsatProbe& m = run.Model();
  const int used = run.domain.UsedSlots();
  run.AccumulateDay(-10.0);
  EXPECT_EQ(run.domain.UsedSlots(), used + 4);
  m.FinishPreSpinUp();

  const double years = 24.0 * 60.0 / 525960.0;
  const double ttop = -10.0 / (years * 365.0);
  double*** const T = run.Temperatures();
  const double* h = m.geodeticHeads_[2][3];
  EXPECT_NEAR(T[2][3][7], ttop, 1e-9);
  EXPECT_NEAR(T[2][3][0], -10.0, 1e-12);
  for (int j = 1; j < 7; ++j)
    EXPECT_NEAR(T[2][3][j], -10.0 + (ttop + 10.0) * (h[0] - h[j]) / (h[0] - h[7]), 1e-9) << j;
  const SoilRecord& soil = run.Soil();
  const double frozen = Conductivity(soil.theta_sat[8], m.theta_[2][3][8], soil.DryThermalConduct[8], 2.33);
  EXPECT_NEAR(T[2][3][8] - T[2][3][7], 0.06 * 0.15 / frozen, 1e-12);
  EXPECT_EQ(T[1][3][1], kNodata);

  for (const char* name : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature", "Soil_Temperature_Stack"})
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  EXPECT_FALSE(std::filesystem::exists("DailyTemperature"));
  for (const char* name : kPreSpinUpGrids) EXPECT_EQ(run.domain.Entry(name), nullptr) << name;
  EXPECT_EQ(run.domain.UsedSlots(), used);

  // The first step begin keeps this profile.
  const double kept = T[2][3][4];
  m.UnsatStepBegin(0, 1, 2, 1, 2001, 0);
  EXPECT_EQ(T[2][3][4], kept);
  EXPECT_EQ(T[2][3][0], -10.0);
  RemoveResultFiles();
}

// A mild climate: no permafrost, the column starts at the mean air
// temperature and warms downward through thawed ground.
TEST(UnsatPreSpinUp, WithoutPermafrostTheProfileStartsAtTheMeanAirTemperature) {
  RemoveResultFiles();
  PermafrostRun run;
  UnsatProbe& m = run.Model();
  run.AccumulateDay(3.0);
  m.FinishPreSpinUp();
  double*** const T = run.Temperatures();
  const SoilRecord& soil = run.Soil();
  EXPECT_NEAR(T[2][6][1], 3.0, 1e-12);
  for (int j = 2; j <= 8; ++j) {
    const double thawed = Conductivity(soil.theta_sat[static_cast<std::size_t>(j)], m.theta_[2][6][j],
                                       soil.DryThermalConduct[static_cast<std::size_t>(j)], 0.5562);
    EXPECT_NEAR(T[2][6][j] - T[2][6][j - 1], 0.06 * 0.15 / thawed, 1e-12) << j;
  }
  RemoveResultFiles();
}

// A grid registered after the four pre-SpinUp grids stays visible: they
// stay registered until the module is released.
TEST(UnsatPreSpinUp, GridsRegisteredAfterThePreSpinUpGridsAreStillFound) {
  RemoveResultFiles();
  PermafrostRun run;
  UnsatProbe& m = run.Model();
  run.Accumulate(1, [](int, int) { return -1.0; });
  const int later = run.domain.AddGrid("later.asc", "LaterGrid", [](int, int) { return 1.0; });
  m.FinishPreSpinUp();
  EXPECT_EQ(m.FindGrid("LaterGrid"), later);
  EXPECT_EQ(m.RequireGrid("LaterGrid"), later);
  for (const char* name : kPreSpinUpGrids) EXPECT_NE(run.domain.Entry(name), nullptr) << name;
  m.Release();
  for (const char* name : kPreSpinUpGrids) EXPECT_EQ(run.domain.Entry(name), nullptr) << name;
  run.model.reset();
  RemoveResultFiles();
}

// A "FreezingDegreeDays" grid of another component is used as it stands
// and stays that component's; the other three are made and released.
TEST(UnsatPreSpinUp, AnExistingFreezingGridIsBoundAndTheOthersAreMade) {
  RemoveResultFiles();
  PermafrostRun run;
  run.domain.AddGrid("fdd.asc", "FreezingDegreeDays", [&run](int r, int c) { return run.domain.Inside(r, c) ? 1.0 : kNodata; });
  double** const existing = run.domain.Grid("FreezingDegreeDays");
  UnsatProbe& m = run.Model();
  run.AccumulateDay(-2.0);
  for (const char* name : {"thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
    EXPECT_NE(run.domain.Grid(name), nullptr) << name;
  EXPECT_NEAR(existing[2][4], 3.0, 1e-12);
  m.FinishPreSpinUp();
  EXPECT_EQ(run.domain.Grid("FreezingDegreeDays"), existing);
  EXPECT_NEAR(existing[2][4], 3.0, 1e-12);
  for (const char* name : {"thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
    EXPECT_EQ(run.domain.Entry(name), nullptr) << name;
  RemoveResultFiles();
}

// Nothing accumulated: no division by zero, no grid touched; the first step
// begin still sets the first profile.
TEST(UnsatPreSpinUp, FinishWithoutAStepKeepsTheFirstProfileWithAWarning) {
  RemoveResultFiles();
  PermafrostRun run;
  UnsatProbe& m = run.Model();
  const int used = run.domain.UsedSlots();
  m.FinishPreSpinUp();
  EXPECT_TRUE(run.ConsoleHas("the temperature pre-SpinUp accumulated no step")) << run.Console();
  EXPECT_EQ(run.domain.UsedSlots(), used);
  EXPECT_FALSE(std::filesystem::exists("Soil_Temperature_Stack"));
  m.UnsatStepBegin(0, 1, 1, 1, 2001, 0);
  // The lower boundary at 500 m: 12 - 0.007 * 500.
  EXPECT_NEAR(run.Temperatures()[2][3][0], 8.5, 1e-12);
}

TEST(UnsatPreSpinUp, AFullPoolEndsWith12) {
  PermafrostRun run;
  run.Model();
  double** const filler = run.domain.Grid("albedo");
  for (int k = 0; FirstFreeGridSlot(run.domain.Pool()) < kGridPoolFullSlot; ++k)
    run.domain.AddExisting("filler", "filler" + std::to_string(k), filler);
  std::int32_t code = 0;
  try {
    run.Accumulate(1, [](int, int) { return 0.0; });
  } catch (std::int32_t thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 12);
  EXPECT_TRUE(run.ConsoleHas("no more free grids in memory, (max. 1000)!")) << run.Console();
}

// ---- ArcVeg ----

struct ArcVegRun : WorkerRun {
  ArcVegRun(int start, int end, int wait, const std::string& step)
      : WorkerRun(Section(unsattest::HeatTransfer(11) + unsattest::ArcVegSection("1", start, end, wait), step),
                  unsattest::ThermalLoam()) {
    for (const char* name : {"IceWedgeUpperDepth", "IceWedgeLowerDepth"})
      domain.AddGrid(name, name, [](int, int) { return kNodata; });
    unsattest::AddArcVegInputs(domain);
    air = Add("temperature", [this](int r, int c) { return domain.Inside(r, c) ? 0.0 : kNodata; });
    snow = domain.Grid("snow_storage_total");
    inundation = domain.Grid("DirectRunoffSiltingUp");
    domain.landuseTable[1].SetJulDays(std::vector<int>{1, 366});
  }
  // The step of the date at hour:00.
  void Step(int day, int month, int hour, int year = 2001) {
    UnsatProbe& m = Model();
    m.stepDate_ = {0, hour, day, month, year};
    m.ArcVegDailyUpdate(0, hour, day, month);
  }
  double At(const char* name, int r, int c) const { return domain.Grid(name)[r][c]; }
  std::size_t CoreRuns() const {
    std::size_t count = 0;
    const std::string console = Console();
    for (std::size_t at = console.find("ArcVeg Core runs now"); at != std::string::npos;
         at = console.find("ArcVeg Core runs now", at + 1))
      ++count;
    return count;
  }
  double** air = nullptr;
  double** snow = nullptr;
  double** inundation = nullptr;
};

// Daily steps. S 120, E 270: day 120 (30 April) resets the season's grids
// and accumulates, day 270 (27 September) runs the core once.
TEST(UnsatArcVeg, SeasonStartsOnItsFirstDayAndEndsOnItsEndDay) {
  ArcVegRun run(120, 270, 0, "1440");
  run.Model();
  run.domain.Grid("AVGDD")[2][3] = 7.0;
  run.air[2][3] = 4.0;
  run.Step(29, 4, 1);  // day 119
  EXPECT_EQ(run.At("AVGDD", 2, 3), 7.0);
  run.Step(30, 4, 1);  // day 120
  EXPECT_EQ(run.At("AVSNOWFREE", 2, 3), 120.0);
  EXPECT_EQ(run.At("AVTDAVG", 2, 3), 4.0);
  EXPECT_EQ(run.At("AVGDD", 2, 3), 4.0);
  run.Step(26, 9, 1);  // day 269
  EXPECT_EQ(run.At("AVGDD", 2, 3), 8.0);
  EXPECT_EQ(run.CoreRuns(), 0u);
  run.Step(27, 9, 1);  // day 270
  EXPECT_EQ(run.At("AVGDD", 2, 3), 8.0);
  run.Step(28, 9, 1);
  EXPECT_EQ(run.CoreRuns(), 1u);
}

// S 300, E 60: the season runs over the year end and day 60 ends it. The
// growing degree days go on after the year end, although the days of the
// year fall below the snow-free day 300 (waiting period 2 days).
TEST(UnsatArcVeg, SeasonWindowWrapsTheYearEnd) {
  ArcVegRun run(300, 60, 2, "1440");
  run.Model();
  run.air[2][3] = 1.0;
  run.Step(26, 10, 1);  // day 299
  EXPECT_EQ(run.At("AVGDD", 2, 3), 0.0);
  run.Step(27, 10, 1);  // day 300
  EXPECT_EQ(run.At("AVSNOWFREE", 2, 3), 300.0);
  EXPECT_EQ(run.At("AVGDD", 2, 3), 0.0);
  run.Step(29, 10, 1);  // day 302
  EXPECT_EQ(run.At("AVGDD", 2, 3), 1.0);
  run.Step(31, 12, 1);
  run.Step(1, 1, 1, 2002);
  run.Step(28, 2, 1, 2002);  // day 59
  EXPECT_EQ(run.At("AVGDD", 2, 3), 4.0);
  EXPECT_EQ(run.CoreRuns(), 0u);
  run.Step(1, 3, 1, 2002);  // day 60
  EXPECT_EQ(run.CoreRuns(), 1u);
}

// Hourly steps from day 120 with no waiting period. Cell (2, 3) is free of
// snow; its daily inundation is the day's number 1..8 and its air 2 deg C
// in the morning and 4 in the afternoon on day 1, 0 on day 2, -1 on day 3
// and 1 afterwards. Cell (2, 4) never loses its snow.
TEST(UnsatArcVeg, DailyMeansWeekAndGrowingDegreeDays) {
  ArcVegRun run(120, 270, 0, "60");
  run.Model();
  run.snow[2][4] = 5.0;
  for (int d = 1; d <= 8; ++d) {
    for (int hour = 1; hour <= 24; ++hour) {
      double temperature = 1.0;
      if (d == 1) temperature = hour <= 12 ? 2.0 : 4.0;
      if (d == 2) temperature = 0.0;
      if (d == 3) temperature = -1.0;
      run.air[2][3] = run.air[2][4] = temperature;
      run.inundation[2][3] = run.inundation[2][4] = d;
      // Days 120..127: 30 April, then 1..7 May.
      if (d == 1)
        run.Step(30, 4, hour);
      else
        run.Step(d - 1, 5, hour);
    }
    if (d == 1) {
      EXPECT_NEAR(run.At("AVTDAVG", 2, 3), 3.0, 1e-12);
      EXPECT_NEAR(run.At("AVGDD", 2, 3), 3.0, 1e-12);
    }
  }
  EXPECT_EQ(run.At("AVSNOWFREE", 2, 3), 120.0);
  EXPECT_NEAR(run.At("AVGDD", 2, 3), 3.0 + 5.0, 1e-12);
  EXPECT_NEAR(run.At("AVINDAVG", 2, 3), 8.0, 1e-12);
  double*** const week = run.domain.Entry("AVINHLP")->stack;
  EXPECT_NEAR(week[2][3][0], 5.0, 1e-12);
  for (int k = 1; k <= 7; ++k) EXPECT_NEAR(week[2][3][k], 9 - k, 1e-12) << k;
  EXPECT_EQ(week[2][3][8], 0.0);
  EXPECT_NEAR(run.At("AVINMAX7DAVG", 2, 3), 5.0, 1e-12);
  for (const char* name : {"AVSNOWFREE", "AVTDAVG", "AVINDAVG", "AVGDD", "AVINMAX7DAVG"})
    EXPECT_EQ(run.At(name, 2, 4), 0.0) << name;
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(week[2][4][k], 0.0) << k;
  EXPECT_EQ(run.At("AVGDD", 1, 3), kNodata);
}

// The season end compacts the three top layers of the ArcVeg soil (0.15 m
// each in the table) and lowers the elevation model; soil 2 is no ArcVeg
// type. The elevation model is written with "_out" at the end of the run.
TEST(UnsatArcVeg, CoreCompactsTheTopLayersAndLowersTheElevationModel) {
  ArcVegRun run(120, 270, 0, "1440");
  run.domain.soilTable[1].isArcVegType = true;
  run.domain.soilTable.push_back(run.domain.soilTable[1]);
  run.domain.soilTable[2].isArcVegType = false;
  run.domain.soilTable[0].code = 2;
  run.domain.AddGrid("soil.asc", "soil_types", [&run](int r, int c) {
    if (!run.domain.Inside(r, c)) return kNodata;
    return r == 3 && c == 3 ? 2.0 : 1.0;
  });
  UnsatProbe& m = run.Model();
  double* const h = m.geodeticHeads_[2][5];
  h[3] = 499.55;
  h[2] = h[3] + 0.4;  // keeps half: 0.2
  h[1] = h[2] + 0.15;  // keeps 0.105
  h[0] = h[1] + 0.1;  // grows to 0.105
  const std::vector<double> other(m.geodeticHeads_[3][3], m.geodeticHeads_[3][3] + 9);
  run.Step(30, 4, 1);
  run.Step(27, 9, 1);
  EXPECT_EQ(run.CoreRuns(), 1u);
  EXPECT_NEAR(h[2], 499.75, 1e-9);
  EXPECT_NEAR(h[1], 499.855, 1e-9);
  EXPECT_NEAR(h[0], 499.96, 1e-9);
  EXPECT_EQ(h[3], 499.55);
  double** const elevation = run.domain.Grid("elevation_model");
  EXPECT_EQ(elevation[2][5], h[0]);
  const double* g = m.geodeticHeads_[2][4];
  EXPECT_NEAR(g[0] - g[3], 3 * 0.105, 1e-9);
  EXPECT_NEAR(elevation[2][4], 500.0 - 3 * 0.045, 1e-9);
  EXPECT_EQ(std::vector<double>(m.geodeticHeads_[3][3], m.geodeticHeads_[3][3] + 9), other);
  EXPECT_EQ(elevation[3][3], 500.0);

  std::filesystem::remove("dem.asc_out");
  m.FinishUnsatModel(false);
  EXPECT_TRUE(std::filesystem::exists("dem.asc_out"));
  std::filesystem::remove("dem.asc_out");
}

TEST(UnsatArcVeg, MissingSnowCoverOrInundationGridEndsWith1100) {
  for (const char* missing : {"snow_storage_total", "DirectRunoffSiltingUp"}) {
    SCOPED_TRACE(missing);
    ArcVegRun run(120, 270, 0, "60");
    // Renamed, so that the look-up does not find it.
    *run.domain.Entry(missing)->shortName = std::string("not_") + missing;
    run.Build();
    EXPECT_EQ(run.error, 1100);
    EXPECT_TRUE(run.ConsoleHas(missing)) << run.Console();
  }
}

}  // namespace
