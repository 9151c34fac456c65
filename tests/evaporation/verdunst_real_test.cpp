// Snow evaporation from the snow model's storages and the totals of the real
// evapotranspiration with their zone tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "et_fixture.h"
#include "support/meteokit/fakes.h"

namespace {

using ettest::DefaultRows;
using ettest::EtRun;
using ettest::Inputs;
using ettest::Section;
using ettest::ZoneMean;

constexpr double kNodata = -9999.0;

const std::vector<std::string> kGlacierGrids = {"GlacierizedCells", "SnowEvaporation_onGlacier",
                                                "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier"};

std::vector<std::string> With(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// The real transpiration and evaporation tables switched on (mean of every
// step).
std::vector<std::string> Rows(int method) {
  std::vector<std::string> rows = DefaultRows(method);
  rows[10] = "etr.sta 1001";
  rows[16] = "evapreal.sta 1001";
  return rows;
}

// A model of the given method and layers over the kit's pool with a solid
// snow storage; the rates are set by hand.
struct SnowRun {
  SnowRun(int layers, std::int32_t snowMethod, const std::vector<std::string>& extra = {})
      // Layers need Penman-Monteith, whose daily steps need a night temperature.
      : run(Section(Rows(layers > 1 ? 1 : 2)),
            Inputs{layers, {}, With({"snowstorage_solid", "temperature_night"}, extra)}) {
    run.DailyAtEquator();
    cell = run.OwnBasinCell();
    method = snowMethod;
  }
  void Build() {
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->SetSolidSnowStorageGrid(run.Grid("snowstorage_solid"));
    run.model->SetSnowMethod(method);
  }
  double& operator()(const std::string& name) { return run.Grid(name)[cell.first][cell.second]; }
  void Step() { run.model->CalcSnowEvaporation(0, 0, 15, 1, 2020); }

  EtRun run;
  std::pair<int, int> cell;
  std::int32_t method = 1;
};

TEST(EtSnowEvaporation, SnowTakesThePotentialRatesLayerByLayerThenTheSoils) {
  const struct {
    const char* name;
    std::int32_t method;
    double storage, transpiration, soil;  // before
    double snow, transpirationAfter, soilAfter, storageAfter;
  } cases[] = {
      {"storage of 2 mm", 1, 2.0, 1.5, 1.0, 2.0, 0.0, 0.5, 0.0},
      {"more snow than demand", 1, 10.0, 1.5, 1.0, 2.5, 0.0, 0.0, 7.5},
      {"no snow", 1, 0.0, 1.5, 1.0, 0.0, 1.5, 1.0, 0.0},
      // Energy balance: the rates stop under snow, the snow model sublimates.
      {"energy balance under snow", 5, 2.0, 1.5, 1.0, 0.7, 0.0, 0.0, 2.0},
      {"energy balance, method 11", 11, 2.0, 1.5, 1.0, 0.7, 0.0, 0.0, 2.0},
      {"energy balance without snow", 6, 0.0, 1.5, 1.0, 0.7, 1.5, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnowRun snow(1, c.method);
    snow.Build();
    snow("snowstorage_solid") = c.storage;
    snow("pot_transpiration1") = c.transpiration;
    snow("potential_evaporation") = c.soil;
    snow("snow_evaporation") = 0.7;  // left by an earlier component
    snow("pot_transpiration0") = 9.0;
    snow.Step();
    EXPECT_DOUBLE_EQ(snow("snow_evaporation"), c.snow);
    EXPECT_DOUBLE_EQ(snow("pot_transpiration1"), c.transpirationAfter);
    EXPECT_DOUBLE_EQ(snow("potential_evaporation"), c.soilAfter);
    EXPECT_DOUBLE_EQ(snow("snowstorage_solid"), c.storageAfter);
    EXPECT_DOUBLE_EQ(snow("pot_transpiration0"), 9.0);  // the total is left as it is
  }
}

// The snow evaporation table holds the zone means of the step: of the cells'
// own values, or with response units of those the members take from their
// masters. Snow lies on one cell only, so its zone's mean differs from its
// cells' values.
TEST(EtSnowEvaporation, TheTableHoldsTheZoneMeansOfTheStep) {
  for (const bool units : {false, true}) {
    SCOPED_TRACE(units ? "response units" : "cells");
    std::vector<std::string> rows = Rows(2);
    rows[19] = "snowevap.sta 1001";
    EtRun run(Section(rows), Inputs{1, {}, {"snowstorage_solid", "temperature_night"}},
              meteokit::PoolOptions{units, ""});
    run.DailyAtEquator();
    const auto master = run.OwnBasinCell();
    const std::pair<int, int> member{master.first, master.second + 1};
    ASSERT_TRUE(run.Pool().InBasin(member.first, member.second));
    if (units) {
      run.Grid("HydrologicResponseUnits")[member.first][member.second] =
          run.Grid("HydrologicResponseUnits")[master.first][master.second];
      run.Grid("MasterHydrologicResponseUnits")[member.first][member.second] = kNodata;
    }
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->SetSolidSnowStorageGrid(run.Grid("snowstorage_solid"));
    run.model->SetSnowMethod(1);
    run.Fill("snowstorage_solid", 0.0);
    run.Grid("snowstorage_solid")[master.first][master.second] = 2.0;
    run.Fill("pot_transpiration1", 1.5);
    run.Fill("potential_evaporation", 1.0);
    run.model->CalcSnowEvaporation(0, 0, 15, 1, 2020);
    double** evaporation = run.Grid("snow_evaporation");
    ASSERT_EQ(evaporation[master.first][master.second], 2.0);
    EXPECT_EQ(evaporation[member.first][member.second], units ? 2.0 : 0.0);
    const double zone = run.Pool().Zone(master.first, master.second);
    double sum = 0.0;
    int cells = 0;
    for (int r = 1; r <= run.Pool().Rows(); ++r)
      for (int c = 1; c <= run.Pool().Columns(); ++c)
        if (run.Pool().InBasin(r, c) && run.Pool().Zone(r, c) == zone) sum += evaporation[r][c], ++cells;
    ASSERT_GT(cells, 2);
    EXPECT_NEAR(ZoneMean(run.model->snowEvaporationTable_, zone), sum / cells, 1e-12);
  }
}

TEST(EtSnowEvaporation, LayersWithoutLandUseArePassedOver) {
  SnowRun snow(2, 1);
  snow.Build();
  snow("landuse1") = kNodata;
  snow("snowstorage_solid") = 2.0;
  snow("pot_transpiration1") = 1.5;
  snow("pot_transpiration2") = 0.5;
  snow("potential_evaporation") = 1.0;
  snow.Step();
  EXPECT_DOUBLE_EQ(snow("pot_transpiration1"), 1.5);
  EXPECT_DOUBLE_EQ(snow("pot_transpiration2"), 0.0);
  EXPECT_DOUBLE_EQ(snow("potential_evaporation"), 0.0);
  EXPECT_DOUBLE_EQ(snow("snow_evaporation"), 1.5);
  EXPECT_DOUBLE_EQ(snow("snowstorage_solid"), 0.5);
}

// Over a whole Hamon step with a different storage on every cell: what the
// snow loses is the snow evaporation and what the rates lose.
TEST(EtSnowEvaporation, ConservesWaterOnEveryCell) {
  SnowRun snow(1, 1);
  snow.Build();
  snow.run.model->CalcPotentialET(0, 0, 15, 6, 2020);
  EtRun& run = snow.run;
  const auto [first, last] = run.Pool().HeldRows();
  std::vector<std::vector<double>> before;
  double** storage = run.Grid("snowstorage_solid");
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= run.Pool().Columns(); ++c)
      if (run.Pool().InBasin(r, c)) storage[r][c] = 0.4 * ((r * 7 + c) % 11);
  const char* names[] = {"snowstorage_solid", "pot_transpiration1", "potential_evaporation"};
  for (const char* name : names) {
    std::vector<double> values;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= run.Pool().Columns(); ++c) values.push_back(run.Grid(name)[r][c]);
    before.push_back(values);
  }
  snow.Step();
  int cells = 0, snowed = 0;
  std::size_t i = 0;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= run.Pool().Columns(); ++c, ++i) {
      if (!run.Pool().InBasin(r, c) || r < run.Settings().firstOwnRow || r > run.Settings().lastOwnRow) continue;
      ++cells;
      const double evaporation = run.Grid("snow_evaporation")[r][c];
      const double storageLoss = before[0][i] - run.Grid(names[0])[r][c];
      const double rateLoss = before[1][i] - run.Grid(names[1])[r][c] + before[2][i] - run.Grid(names[2])[r][c];
      EXPECT_NEAR(storageLoss, evaporation, 1e-12) << r << " " << c;
      EXPECT_NEAR(rateLoss, evaporation, 1e-12) << r << " " << c;
      if (evaporation > 0.0 && run.Grid(names[0])[r][c] == 0.0) ++snowed;
    }
  EXPECT_GT(cells, 0);
  EXPECT_GT(snowed, 0);  // some cells ran out of snow
}

// Glacier share g: the share 1 - g draws on the cell's snow and lowers the
// rates; the glacier's snow sees the rates as they stand after that, without
// lowering them.
TEST(EtSnowEvaporation, GlacierSnowIsDrawnWithoutTouchingTheRates) {
  const struct {
    double glacier, snow, glacierSnow, transpiration, soil, storage, glacierStorage;
  } cases[] = {
      {1.0, 0.0, 2.5, 1.5, 1.0, 2.0, 7.5},
      {0.5, 2.0, 0.5, 0.0, 0.5, 0.0, 9.5},
      {0.0, 2.0, 0.0, 0.0, 0.5, 0.0, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glacier);
    SnowRun snow(1, 1, kGlacierGrids);
    snow.run.Fill("GlacierizedCells", c.glacier);
    snow.run.Fill("SolidSnowStorage_onGlacier", 10.0);
    snow.run.Fill("SnowEvaporation_onGlacier", 3.0);
    snow.Build();
    snow("snowstorage_solid") = 2.0;
    snow("pot_transpiration1") = 1.5;
    snow("potential_evaporation") = 1.0;
    snow.Step();
    EXPECT_DOUBLE_EQ(snow("snow_evaporation"), c.snow);
    EXPECT_DOUBLE_EQ(snow("SnowEvaporation_onGlacier"), c.glacierSnow);
    EXPECT_DOUBLE_EQ(snow("pot_transpiration1"), c.transpiration);
    EXPECT_DOUBLE_EQ(snow("potential_evaporation"), c.soil);
    EXPECT_DOUBLE_EQ(snow("snowstorage_solid"), c.storage);
    EXPECT_DOUBLE_EQ(snow("SolidSnowStorage_onGlacier"), c.glacierStorage);
  }
}

// A glacier grid without the snow model's glacier snow: the glacier part is
// left out, with one note in the log, and the rest of the cell goes on.
TEST(EtSnowEvaporation, GlacierWithoutGlacierSnowGridsIsNotedOnce) {
  SnowRun snow(1, 1, {"GlacierizedCells"});
  snow.run.Fill("GlacierizedCells", 0.5);
  snow.Build();
  snow.run.Fill("snowstorage_solid", 2.0);
  snow.run.Fill("pot_transpiration1", 1.5);
  snow.run.Fill("potential_evaporation", 1.0);
  snow.Step();
  snow.Step();
  EXPECT_DOUBLE_EQ(snow("snow_evaporation"), 0.0);  // the storage was used up in the first step
  EXPECT_DOUBLE_EQ(snow("potential_evaporation"), 0.5);
  const std::string console = snow.run.Console();
  const std::string note = "no glacier snow storage of the snow model";
  ASSERT_NE(console.find(note), std::string::npos) << console;
  EXPECT_EQ(console.find(note, console.find(note) + 1), std::string::npos);
}

struct TotalsCase {
  const char* name;
  bool interception;
  double glacier;  // -1: no glacier grids
  bool glacierSnow;  // the snow model's glacier snow grids exist
  double total;    // real_transpiration0
  double layerMean, totalMean, soilMean;
};

// Layers 1 and 2 give 0.4 and 0.3 mm, the soil 0.2, the interception 0.1,
// the snow 0.05, the glacier's snow 0.6; real_transpiration0 holds 2.0 left
// from before, which the total replaces with or without interception.
TEST(EtRealTotals, TotalsAndGlacierWeightedTables) {
  const TotalsCase cases[] = {
      {"interception present", true, -1.0, false, 0.05 + 0.1 + 0.2 + 0.4 + 0.3, 0.4, 1.05, 0.2},
      {"no interception grid", false, -1.0, false, 0.05 + 0.2 + 0.4 + 0.3, 0.4, 0.95, 0.2},
      // The glacier counts 0 in the layer and soil tables and its snow in the total.
      {"glacier fraction 1", true, 1.0, true, 1.05, 0.0, 0.6, 0.0},
      {"glacier fraction 0.5", true, 0.5, true, 1.05, 0.4 / 2.0, 0.5 * 1.05 + 0.5 * 0.6, 0.2 / 2.0},
      // Without the glacier snow the cell's snow evaporation stands for it.
      {"glacier fraction 1, no glacier snow", true, 1.0, false, 1.05, 0.0, 0.05, 0.0},
  };
  for (const TotalsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra;
    if (c.glacier >= 0.0) extra = c.glacierSnow ? kGlacierGrids : std::vector<std::string>{"GlacierizedCells"};
    if (c.interception) extra.push_back("interception_evaporation0");
    SnowRun snow(2, 1, extra);
    if (c.glacier >= 0.0) snow.run.Fill("GlacierizedCells", c.glacier);
    snow.Build();
    if (c.glacier >= 0.0) snow.Step();  // binds the glacier grids
    snow.run.model->BeginRealETStep(0, 0, 15, 1, 2020, 0);
    for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{
             {"real_transpiration1", 0.4},
             {"real_transpiration2", 0.3},
             {"real_evaporation", 0.2},
             {"snow_evaporation", 0.05},
             {"real_transpiration0", 2.0},
             {"SnowEvaporation_onGlacier", 0.6},
             {"interception_evaporation0", 0.1}})
      if (snow.run.Pool().FindGrid(name) != 0) snow.run.Fill(name, value);
    for (int j = 1; j <= 3; ++j) snow.run.model->RealETSubStep(0, 0, 15, 1, 2020, j);
    snow.run.model->EndRealETStep(0, 0, 15, 1, 2020, 0);
    EXPECT_NEAR(snow("real_transpiration0"), c.total, 1e-12);
    const double zone = snow.run.Pool().Zone(snow.cell.first, snow.cell.second);
    EXPECT_NEAR(ZoneMean(snow.run.model->layers_[1].realTranspirationTable, zone), c.layerMean, 1e-12);
    EXPECT_NEAR(ZoneMean(snow.run.model->layers_[0].realTranspirationTable, zone), c.totalMean, 1e-12);
    EXPECT_NEAR(ZoneMean(snow.run.model->realEvaporationTable_, zone), c.soilMean, 1e-12);
    if (c.glacier < 0.0) {
      // The total table is the sum of its components' tables.
      const double parts = ZoneMean(snow.run.model->layers_[1].realTranspirationTable, zone) +
                           ZoneMean(snow.run.model->layers_[2].realTranspirationTable, zone) +
                           ZoneMean(snow.run.model->realEvaporationTable_, zone) + 0.05 +
                           (c.interception ? 0.1 : 0.0);
      EXPECT_NEAR(ZoneMean(snow.run.model->layers_[0].realTranspirationTable, zone), parts, 1e-12);
    }
  }
}

// The interception model may register its grid after this model is built:
// the next step's begin finds it.
TEST(EtRealTotals, InterceptionGridRegisteredLaterIsFoundAtTheNextBegin) {
  SnowRun snow(1, 1);
  snow.Build();
  auto step = [&] {
    snow.run.model->BeginRealETStep(0, 0, 15, 1, 2020, 0);
    for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{
             {"real_transpiration1", 0.4}, {"real_evaporation", 0.2}, {"snow_evaporation", 0.05},
             {"real_transpiration0", 1.0}})
      snow.run.Fill(name, value);
    snow.run.model->EndRealETStep(0, 0, 15, 1, 2020, 0);
  };
  step();
  EXPECT_NEAR(snow("real_transpiration0"), 0.05 + 0.2 + 0.4, 1e-12);
  snow.run.Pool().AddGrid("interception_evaporation0", 0.1);
  step();
  EXPECT_NEAR(snow("real_transpiration0"), 0.05 + 0.1 + 0.2 + 0.4, 1e-12);
}

// A whole step with the stand-ins of the snow model (1 mm of solid snow) and
// the unsaturated zone (half of each potential rate in every sub-step): the
// snow takes its part first, the soil's share of what is left follows, and
// the total adds snow, interception, soil and layer.
TEST(EtRealTotals, AStepWithTheSnowAndSoilStandIns) {
  EtRun run(Section(DefaultRows(2)), Inputs{1, {}, {"interception_evaporation0"}});
  run.Fill("interception_evaporation0", 0.1);
  DiagnosticsLog log("", 4);
  std::int32_t error = -1;
  meteokit::FakeSnowOptions snowOptions;
  snowOptions.startValue = 1.0;
  meteokit::FakeSnowModel snow(error, log, run.Settings(), snowOptions);
  ASSERT_EQ(error, 0);
  meteokit::FakeUnsatZone unsat(error, log, run.Settings());
  ASSERT_EQ(error, 0);
  run.DailyAtEquator();  // the stand-ins keep their hourly sections
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SetSolidSnowStorageGrid(snow.GetSolidSnowStorageGrid());
  run.model->SetSnowMethod(snow.GetSnowMethod());

  run.model->CalcPotentialET(0, 0, 15, 6, 2020);
  const auto cell = run.OwnBasinCell();
  auto at = [&](const char* name) { return run.Grid(name)[cell.first][cell.second]; };
  const double transpiration = at("pot_transpiration1"), soil = at("potential_evaporation");
  ASSERT_GT(transpiration, 1.0);  // the snow covers part of the plants' demand
  run.model->CalcSnowEvaporation(0, 0, 15, 6, 2020);
  run.model->BeginRealETStep(0, 0, 15, 6, 2020, 0);
  for (int j = 1; j <= 3; ++j) {
    unsat.UnsatSubStep(0, 0, 15, 6, 2020, j);
    run.model->RealETSubStep(0, 0, 15, 6, 2020, j);
  }
  run.model->EndRealETStep(0, 0, 15, 6, 2020, 0);

  EXPECT_DOUBLE_EQ(at("snow_evaporation"), 1.0);
  EXPECT_DOUBLE_EQ(at("snowstorage_solid"), 0.0);
  EXPECT_NEAR(at("real_transpiration1"), 0.5 * (transpiration - 1.0), 1e-12);
  EXPECT_NEAR(at("real_evaporation"), 0.5 * soil, 1e-12);
  EXPECT_NEAR(at("real_transpiration0"), 1.0 + 0.1 + 0.5 * soil + 0.5 * (transpiration - 1.0), 1e-12);
  snow.Release();
  unsat.Release();
}

}  // namespace

namespace {

// "ETR2ETP", once the soil model registered it: the soil's real over what it
// was asked (each layer's rate times its cover, and the soil's evaporation),
// 1 where nothing was asked. Two layers of 0.5 and 1.0 cover.
TEST(EtRealTotals, TheRatioOfRealToPotentialIsWhatTheSoilGaveOverWhatItWasAsked) {
  struct Case {
    const char* name;
    double pot1, pot2, potSoil, real1, real2, realSoil, ratio;
  };
  const Case cases[] = {
      // asked 0.5 * 2 + 1 * 1 + 1 = 3
      {"all given", 2.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
      {"stressed", 2.0, 1.0, 1.0, 0.6, 0.5, 0.4, 0.5},
      {"nothing asked", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0},
      // dew: the soil's rate below 0 leaves nothing asked
      {"dew", 0.0, 0.0, -0.2, 0.0, 0.0, -0.2, 1.0},
  };
  SnowRun snow(2, 1);
  snow.Build();
  snow.run.model->BeginRealETStep(0, 0, 15, 1, 2020, 0);
  snow.run.model->EndRealETStep(0, 0, 15, 1, 2020, 0);  // no ratio grid yet: nothing to write
  snow.run.Pool().AddGrid("ETR2ETP", 1.0);
  snow.run.Fill("vegetation_coverage_degree1", 0.5);
  snow.run.Fill("vegetation_coverage_degree2", 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snow.run.model->BeginRealETStep(0, 0, 15, 1, 2020, 0);
    for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{
             {"pot_transpiration1", c.pot1}, {"pot_transpiration2", c.pot2}, {"potential_evaporation", c.potSoil},
             {"real_transpiration1", c.real1}, {"real_transpiration2", c.real2}, {"real_evaporation", c.realSoil}})
      snow.run.Fill(name, value);
    snow.run.model->EndRealETStep(0, 0, 15, 1, 2020, 0);
    EXPECT_NEAR(snow("ETR2ETP"), c.ratio, 1e-12);
  }
}

}  // namespace
