// The real evapotranspiration drawn from the soil store of the TOPMODEL-type
// soil model ("soil_storage", "available_soil_moisture"), on lake cells
// first from the pond, with its totals and zone tables.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "et_fixture.h"

namespace {

using ettest::DefaultRows;
using ettest::EtRun;
using ettest::Inputs;
using ettest::Section;
using ettest::ZoneMean;

constexpr double kNodata = -9999.0;
constexpr const char* kLakes = "[lake_model]\n1   lake switch\n1   init method\n0.08  albedo open water\n0.001 z0\n";

// A model over the kit's pool with the soil store, the snow and interception
// grids and, when asked, lakes; the rates are set by hand. Every basin cell
// starts alike, so a zone's mean in a table is the value of one cell.
struct StoreRun {
  StoreRun(int layers, bool lakes, const std::vector<std::string>& extra = {})
      : run(Section(TableRows(layers)) + (lakes ? kLakes : ""), Inputs{layers, {}, Grids(lakes, extra)}),
        layers_(layers),
        lakes_(lakes) {
    run.DailyAtEquator();
    cell = run.OwnBasinCell();
  }
  // The real transpiration and evaporation tables on; Penman-Monteith for
  // several layers, Hamon for one.
  static std::vector<std::string> TableRows(int layers) {
    std::vector<std::string> rows = DefaultRows(layers > 1 ? 1 : 2);
    rows[10] = "etr.sta 1001";
    rows[16] = "evapreal.sta 1001";
    return rows;
  }
  static std::vector<std::string> Grids(bool lakes, std::vector<std::string> extra) {
    for (const char* name : {"soil_storage", "available_soil_moisture", "temperature_night",
                             "interception_evaporation0"})
      extra.emplace_back(name);
    if (lakes) extra.insert(extra.end(), {"lake_codes", "ponding_storage"});
    return extra;
  }
  void Build() {
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->BindSoilStorage();
    if (lakes_) run.model->InitLakes("[lake_model]");
    // As the potential step leaves them.
    for (int l = 0; l <= layers_; ++l) run.Fill("real_transpiration" + std::to_string(l), 0.0);
    Fill({{"real_evaporation", 0.0}, {"snow_evaporation", 0.0}, {"interception_evaporation0", 0.0}});
  }
  // Sets the grids on every basin cell.
  void Fill(std::initializer_list<std::pair<const char*, double>> values) {
    for (const auto& [name, value] : values) run.Fill(name, value);
  }
  double& operator()(const std::string& name) { return run.Grid(name)[cell.first][cell.second]; }
  void Step() { run.model->CalcRealET(0, 0, 15, 6, 2020); }
  double Mean(const OwnedZoneTable& table) {
    return ZoneMean(table, run.Pool().Zone(cell.first, cell.second));
  }

  EtRun run;
  std::pair<int, int> cell;

 private:
  int layers_;
  bool lakes_;
};

// One layer, 2 mm potential transpiration, 0.25 mm snow and 0.1 mm
// interception evaporation on every cell.
TEST(EtSoilStore, OneLayerDrawsFromTheStoreOrThePond) {
  const struct {
    const char* name;
    double filling, capacity, evaporation;  // share, mm, potential soil evaporation in mm
    double lakeCode, pond;                  // lake cells only (pond < 0: no lakes)
    double transpiration, fillingAfter, pondAfter, potentialAfter, soil;
  } cases[] = {
      {"demand reduced below 0.6", 0.3, 100.0, 0.0, 0.0, -1.0, 1.0, 0.29, 0.0, 2.0, 0.0},
      {"full demand, then the soil", 0.8, 100.0, 1.0, 0.0, -1.0, 2.0, 0.77, 0.0, 2.0, 1.0},
      {"store emptied, soil gets nothing", 0.7, 1.0, 0.5, 0.0, -1.0, 0.7, 0.0, 0.0, 2.0, 0.0},
      {"soil empties the store", 0.61, 10.0, 5.0, 0.0, -1.0, 2.0, 0.0, 0.0, 2.0, 4.1},
      {"pond covers the demand", 0.5, 100.0, 0.5, 3.0, 5.0, 2.0, 0.5, 3.0, 0.0, 0.0},
      {"pond falls short, soil from the store", 0.5, 100.0, 0.5, 3.0, 1.5, 1.5, 0.495, 0.0, 0.5, 0.5},
      {"1 mm is no pond", 0.5, 100.0, 0.5, 3.0, 1.0, 2.0 * 0.5 / 0.6, 0.5 - 2.0 * 0.5 / 0.6 / 100.0 - 0.005, 1.0,
       2.0, 0.5},
      {"pond outside a lake", 0.5, 100.0, 0.5, kNodata, 5.0, 2.0 * 0.5 / 0.6,
       0.5 - 2.0 * 0.5 / 0.6 / 100.0 - 0.005, 5.0, 2.0, 0.5},
      // A store without capacity has no water to give, and keeps its filling.
      {"capacity 0", 0.5, 0.0, 0.5, 0.0, -1.0, 0.0, 0.5, 0.0, 2.0, 0.0},
      {"negative capacity", 0.5, -50.0, 0.5, 0.0, -1.0, 0.0, 0.5, 0.0, 2.0, 0.0},
      {"capacity nodata", 0.5, kNodata, 0.5, 0.0, -1.0, 0.0, 0.5, 0.0, 2.0, 0.0},
      {"pond without a store", 0.5, 0.0, 0.5, 3.0, 5.0, 2.0, 0.5, 3.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool lakes = c.pond >= 0.0;
    StoreRun store(1, lakes);
    if (lakes) {
      store.run.Fill("lake_codes", c.lakeCode);
      store.run.Fill("ponding_storage", c.pond);
    }
    store.Build();
    store.Fill({{"soil_storage", c.filling},
                {"available_soil_moisture", c.capacity},
                {"pot_transpiration1", 2.0},
                {"potential_evaporation", c.evaporation},
                {"snow_evaporation", 0.25},
                {"interception_evaporation0", 0.1}});
    store.Step();
    EXPECT_NEAR(store("real_transpiration1"), c.transpiration, 1e-12);
    EXPECT_NEAR(store("soil_storage"), c.fillingAfter, 1e-12);
    EXPECT_NEAR(store("pot_transpiration1"), c.potentialAfter, 1e-12);
    EXPECT_NEAR(store("real_evaporation"), c.soil, 1e-12);
    if (lakes) {
      EXPECT_NEAR(store("ponding_storage"), c.pondAfter, 1e-12);
    }
    EXPECT_NEAR(store("real_transpiration0"), c.transpiration + 0.1 + 0.25 + c.soil, 1e-12);
    EXPECT_NEAR(store.Mean(store.run.model->layers_[1].realTranspirationTable), c.transpiration, 1e-12);
    EXPECT_NEAR(store.Mean(store.run.model->realEvaporationTable_), c.soil, 1e-12);
    EXPECT_NEAR(store.Mean(store.run.model->layers_[0].realTranspirationTable), c.transpiration + 0.35 + c.soil,
                1e-12);
  }
}

// Two layers of 2 mm each from 30 % of 100 mm, 0.5 mm potential soil
// evaporation: both layers ask the demand of the filling the cell started
// with, and the soil evaporation is drawn in full after each layer.
TEST(EtSoilStore, LayersShareTheStartFillingAndEachDrawTheSoilEvaporation) {
  StoreRun store(2, false);
  store.Build();
  store.Fill({{"soil_storage", 0.3},
              {"available_soil_moisture", 100.0},
              {"pot_transpiration1", 2.0},
              {"pot_transpiration2", 2.0},
              {"potential_evaporation", 0.5}});
  store.Step();
  EXPECT_NEAR(store("real_transpiration1"), 1.0, 1e-12);
  EXPECT_NEAR(store("real_transpiration2"), 1.0, 1e-12);
  EXPECT_NEAR(store("real_evaporation"), 1.0, 1e-12);
  EXPECT_NEAR(store("soil_storage"), 0.27, 1e-12);
  EXPECT_NEAR(store("real_transpiration0"), 3.0, 1e-12);
  // The table takes the running soil evaporation after each layer.
  EXPECT_NEAR(store.Mean(store.run.model->realEvaporationTable_), (0.5 + 1.0) / 2.0, 1e-12);
}

// Glacier share g: the tables take the cell with weight 1 - g and a zero
// with weight g; a share of 1 leaves the cell alone; a layer without land
// use enters a plain 0.
TEST(EtSoilStore, GlacierShareWeightsTheTablesAndAWholeGlacierIsLeftAlone) {
  const struct {
    double glacier;
    bool firstLayerPlanted;
    double layer1Mean, layer2Mean, soilMean, totalMean;
  } cases[] = {
      // Layer 1 gives 1 mm, layer 2 0.5 mm, the soil 0.2 mm after each
      // layer, the snow 0.25 mm.
      {0.0, true, 1.0, 0.5, 0.3, 1.0 + 0.5 + 0.4 + 0.25},
      {-0.5, true, 1.0, 0.5, 0.3, 1.0 + 0.5 + 0.4 + 0.25},
      {0.25, true, 0.75, 0.375, 0.225, 0.75 * 2.15},
      {0.25, false, 0.0, 0.375, 0.15, 0.75 * (0.5 + 0.2 + 0.25)},
      {1.0, true, kNodata, kNodata, kNodata, kNodata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.glacier << (c.firstLayerPlanted ? "" : ", layer 1 without land use"));
    StoreRun store(2, false, {"GlacierizedCells"});
    store.run.Fill("GlacierizedCells", c.glacier);
    store.Build();
    if (!c.firstLayerPlanted) store.run.Fill("landuse1", kNodata);
    store.Fill({{"soil_storage", 0.8},
                {"available_soil_moisture", 100.0},
                {"pot_transpiration1", 1.0},
                {"pot_transpiration2", 0.5},
                {"potential_evaporation", 0.2},
                {"snow_evaporation", 0.25}});
    if (c.glacier >= 1.0) store("real_transpiration1") = 7.0;  // a whole glacier keeps what it had
    store.Step();
    auto& model = *store.run.model;
    EXPECT_NEAR(store.Mean(model.layers_[1].realTranspirationTable), c.layer1Mean, 1e-12);
    EXPECT_NEAR(store.Mean(model.layers_[2].realTranspirationTable), c.layer2Mean, 1e-12);
    EXPECT_NEAR(store.Mean(model.realEvaporationTable_), c.soilMean, 1e-12);
    EXPECT_NEAR(store.Mean(model.layers_[0].realTranspirationTable), c.totalMean, 1e-12);
    if (c.glacier >= 1.0) {
      EXPECT_EQ(store("real_transpiration1"), 7.0);
      EXPECT_EQ(store("soil_storage"), 0.8);
    } else {
      EXPECT_NEAR(store("real_transpiration1"), c.firstLayerPlanted ? 1.0 : 0.0, 1e-12);
    }
  }
}

// A whole Penman-Monteith step on a different store, pond and layer set on
// every cell: the water the store and the pond lose is the real
// transpiration and soil evaporation the cell reports, and what the pond
// gave is gone from the potential rate.
TEST(EtSoilStore, StoreAndPondLossIsTheRealEvapotranspirationOnEveryCell) {
  StoreRun store(2, true);
  EtRun& run = store.run;
  const auto [first, last] = run.Pool().HeldRows();
  const int ncols = run.Pool().Columns();
  auto each = [&](auto&& visit) {
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (run.Pool().InBasin(r, c)) visit(r, c, (r * 7 + c * 3) % 13);
  };
  each([&](int r, int c, int k) {
    run.Grid("lake_codes")[r][c] = k % 3 == 0 ? 2.0 : kNodata;
    run.Grid("ponding_storage")[r][c] = 0.4 * k;
    run.Grid("landuse2")[r][c] = k % 4 == 1 ? kNodata : 1.0;
  });
  store.Build();
  run.model->CalcPotentialET(0, 0, 15, 6, 2020);
  run.Fill("interception_evaporation0", 0.1);
  // Rates of several mm meet stores from empty to full, some without capacity.
  each([&](int r, int c, int k) {
    run.Grid("soil_storage")[r][c] = k / 12.0;
    run.Grid("available_soil_moisture")[r][c] = k % 5 == 0 ? 0.0 : 0.5 * k;
    run.Grid("pot_transpiration1")[r][c] = 0.3 * k;
    run.Grid("potential_evaporation")[r][c] = 0.1 * k;
  });
  auto copy = [&](const char* name) {
    std::vector<double> values;
    each([&](int r, int c, int) { values.push_back(run.Grid(name)[r][c]); });
    return values;
  };
  const std::vector<double> filling = copy("soil_storage"), pond = copy("ponding_storage"),
                            potential1 = copy("pot_transpiration1"), potential2 = copy("pot_transpiration2");
  store.Step();

  std::size_t i = 0;
  int drained = 0, ponded = 0;
  each([&](int r, int c, int) {
    const double capacity = run.Grid("available_soil_moisture")[r][c];
    const double storeLoss = capacity > 0.0 ? (filling[i] - run.Grid("soil_storage")[r][c]) * capacity : 0.0;
    const double pondLoss = pond[i] - run.Grid("ponding_storage")[r][c];
    const double t1 = run.Grid("real_transpiration1")[r][c], t2 = run.Grid("real_transpiration2")[r][c];
    const double soil = run.Grid("real_evaporation")[r][c];
    const bool own = r >= run.Settings().firstOwnRow && r <= run.Settings().lastOwnRow;
    if (own) {
      EXPECT_NEAR(storeLoss + pondLoss, t1 + t2 + soil, 1e-12) << r << " " << c;
      EXPECT_NEAR(pondLoss, potential1[i] - run.Grid("pot_transpiration1")[r][c] + potential2[i] -
                                run.Grid("pot_transpiration2")[r][c], 1e-12)
          << r << " " << c;
      EXPECT_GE(run.Grid("soil_storage")[r][c], 0.0);
      EXPECT_NEAR(run.Grid("real_transpiration0")[r][c], t1 + t2 + 0.1 + run.Grid("snow_evaporation")[r][c] + soil,
                  1e-12);
      if (capacity > 0.0 && run.Grid("soil_storage")[r][c] == 0.0) ++drained;
      if (pondLoss > 0.0) ++ponded;
    }
    ++i;
  });
  EXPECT_GT(drained, 0);
  EXPECT_GT(ponded, 0);
  for (int r = run.Settings().firstOwnRow; r <= run.Settings().lastOwnRow; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (!run.Pool().InBasin(r, c)) {
        EXPECT_EQ(run.Grid("real_transpiration1")[r][c], kNodata) << r << " " << c;
      }
}

// The interception model may register its grid after this model is built:
// the next step finds it and adds it to the total.
TEST(EtSoilStore, InterceptionGridRegisteredLaterCountsFromTheNextStep) {
  EtRun run(Section(StoreRun::TableRows(1)), Inputs{1, {}, {"soil_storage", "available_soil_moisture"}});
  run.DailyAtEquator();
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->BindSoilStorage();
  run.Fill("available_soil_moisture", 100.0);
  const auto cell = run.OwnBasinCell();
  auto step = [&] {
    for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{
             {"soil_storage", 1.0}, {"pot_transpiration1", 1.0}, {"potential_evaporation", 0.5},
             {"real_transpiration1", 0.0}, {"real_evaporation", 0.0}, {"snow_evaporation", 0.25}})
      run.Fill(name, value);
    run.model->CalcRealET(0, 0, 15, 6, 2020);
    return run.Grid("real_transpiration0")[cell.first][cell.second];
  };
  EXPECT_NEAR(step(), 1.75, 1e-12);
  run.Pool().AddGrid("interception_evaporation0", 0.1);
  EXPECT_NEAR(step(), 1.85, 1e-12);
}

TEST(EtSoilStore, BindingWithoutEitherStoreGridEndsWith33) {
  for (const char* missing : {"soil_storage", "available_soil_moisture"}) {
    SCOPED_TRACE(missing);
    std::vector<std::string> grids;
    for (const char* name : {"soil_storage", "available_soil_moisture"})
      if (std::string(name) != missing) grids.emplace_back(name);
    EtRun run(Section(DefaultRows(2)), Inputs{1, {}, grids});
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(ThrownCode([&] { run.model->BindSoilStorage(); }), 33);
    EXPECT_TRUE(run.ConsoleHas(std::string(missing) + " not found in memory")) << run.Console();
  }
}

// A switched-off model neither binds nor draws.
TEST(EtSoilStore, SwitchedOffModelLeavesTheStoreAlone) {
  EtRun run(Section(DefaultRows(2), "1440", "0"), Inputs{1, {}, {"soil_storage", "available_soil_moisture"}});
  run.Fill("soil_storage", 0.5);
  run.Fill("available_soil_moisture", 100.0);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(ThrownCode([&] { run.model->BindSoilStorage(); }), 0);
  EXPECT_EQ(ThrownCode([&] { run.model->CalcRealET(0, 0, 15, 6, 2020); }), 0);
  const auto cell = run.OwnBasinCell();
  EXPECT_EQ(run.Grid("soil_storage")[cell.first][cell.second], 0.5);
}

}  // namespace
