// Penman-Monteith per vegetation layer within a step: the energy passed down
// through the layers, the resistances, open water and the day and night
// parts. Expected rates were worked out by hand from the combination
// equation with the model's constants (Python, independent of this code).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "et_fixture.h"

namespace {

using ettest::DefaultRows;
using ettest::EtRun;
using ettest::Inputs;
using ettest::Section;

constexpr double kNodata = -9999.0;
constexpr const char* kLakes = "[lake_model]\n1\n1\n0.08\n";

double At(EtRun& run, const std::string& name, std::pair<int, int> cell) {
  return run.Grid(name)[cell.first][cell.second];
}

// A cell of layer parameters; the reference case of the tests below.
struct Layer {
  double leafArea = 3.0, cover = 1.0, canopy = 60.0, interception = 5.0, roughness = 0.1;
};

// An hourly step fully in daylight (noon of 21 June at 47 N): net radiation
// 500 Wh/m2, 20 deg C, relative humidity 0.6, wind 2 m/s, 1013 hPa, soil
// resistance 100 s/m; no vapour pressure grid.
struct NoonRun {
  explicit NoonRun(const std::vector<Layer>& layers, const std::string& extraSections = "",
                   std::vector<std::string> extra = {}, bool netRadiation = true,
                   const std::vector<std::string>& rows = DefaultRows(1))
      : run(Section(rows, "60") + extraSections, MakeInputs(layers, extra, netRadiation)) {
    run.Settings().minToIntEnd = 60.0;
    if (netRadiation) run.Fill("net_radiation", 500.0);
    run.Fill("air_pressure", 1013.0);
    run.Fill("air_humidity", 0.6);
    run.Fill("SurfaceEvaporationResistance", 100.0);
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      run.Fill("leaf_area_index" + n, layers[i].leafArea);
      run.Fill("vegetation_coverage_degree" + n, layers[i].cover);
      run.Fill("SurfaceCanopyResistance" + n, layers[i].canopy);
      run.Fill("SurfaceIntercepResistance" + n, layers[i].interception);
      run.Fill("RoughnessLength" + n, layers[i].roughness);
    }
    cell = run.OwnBasinCell();
  }
  static Inputs MakeInputs(const std::vector<Layer>& layers, std::vector<std::string> extra, bool netRadiation) {
    extra.push_back("air_pressure");
    if (netRadiation) extra.push_back("net_radiation");
    return Inputs{static_cast<int>(layers.size()), {"vapor_pressure"}, extra};
  }
  // Builds the model and runs the step.
  void Step(std::int64_t hour = 12) {
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    if (run.Pool().FindGrid("lake_codes") != 0) run.model->InitLakes("[lake_model]");
    run.model->CalcPotentialET(0, hour, 21, 6, 2020);
  }
  double operator()(const std::string& name) { return At(run, name, cell); }

  EtRun run;
  std::pair<int, int> cell;
};

// Case: one layer, LAI 3, VCF 1, rsc 60, rsi 5, z0 0.1. E = 500/681.49 mm,
// the canopy absorbs (1 - exp(-0.9)) of it; ra = 4.72 ln(200)^2/2.08 =
// 63.702 s/m, rs = 60/(1 - 0.6^3) = 76.531 s/m, Delta/gamma = 2.1676.
TEST(EtPenmanMonteith, OneLayerInFullDaylight) {
  NoonRun noon({Layer{}});
  noon.Step();
  ASSERT_DOUBLE_EQ(noon.run.model->DayShare(), 1.0);
  EXPECT_NEAR(noon("pot_transpiration1"), 0.30551, 1e-5);
  EXPECT_NEAR(noon("potential_InterceptionEvap1"), 0.41119, 1e-5);
  EXPECT_NEAR(noon("potential_evaporation"), 0.21902, 1e-5);
  EXPECT_NEAR(noon("pot_transpiration0"), 0.52453, 1e-5);
  EXPECT_NEAR(noon("potential_InterceptionEvap0"), 0.41119, 1e-5);

  // The layer call itself: ra_top from layer 1 and the energy passed below.
  double soil = 0.0, interception = 0.0, raTop = 0.0, night = 0.0, day = 0.0;
  const double transpiration = noon.run.model->CalcLayerPenmanMonteith(
      1, noon.cell.first, noon.cell.second, 1, soil, 20.0, 1.0, interception, raTop, night, day, 0.0, 0.0, 0.0);
  EXPECT_NEAR(transpiration, 0.30551, 1e-5);
  EXPECT_NEAR(raTop, 63.702, 1e-3);
  EXPECT_NEAR(day, 500.0 / (694.67 - 0.6589 * 20.0) * std::exp(-0.9), 1e-12);
  EXPECT_EQ(night, 0.0);

  // Outside oracle: FAO-56 eq. 3 (Allen et al. 1998) with the same energy,
  // ra and rs, FAO's Delta (eq. 13), gamma (eq. 8, 101.3 kPa), rho_a (Box 6)
  // and lambda 2.45 MJ/kg.
  const double t = 20.0;
  const double delta = 4098.0 * 0.6108 * std::exp(17.27 * t / (t + 237.3)) / std::pow(t + 237.3, 2);  // kPa/K
  const double gamma = 0.665e-3 * 101.3;
  const double rho = 101.3 / (1.01 * (t + 273.0) * 0.287);
  const double es = 0.6108 * std::exp(17.27 * t / (t + 237.3));
  const double energy = 500.0 * (1.0 - std::exp(-0.9)) * 0.0036;  // MJ/m2
  const double ra = 63.702, rs = 76.531;
  const double fao = (delta * energy + rho * 1.013e-3 * es * 0.4 / ra * 3600.0) / (delta + gamma * (1.0 + rs / ra)) / 2.45;
  EXPECT_NEAR(noon("pot_transpiration1"), fao, 0.01 * fao);
}

// Table of one-layer cells against the hand-worked rates.
TEST(EtPenmanMonteith, BareSoilAndOpenWater) {
  const struct {
    const char* name;
    Layer layer;
    const char* lakeRoughness;  // none: no lakes
    double transpiration, interception, soil;
  } cases[] = {
      // LAI 0, rsc > 0: rs = 2500, the layer absorbs nothing, the soil gets
      // E = 0.73368 mm: (N E + d)/(N + 1 + 100/ra).
      {"bare", {0.0, 1.0, 60.0, 5.0, 0.1}, nullptr, 0.0092190, 0.12045, 0.41824},
      // All energy on the water, rs = 0, ra over z0 = 0.001.
      {"open water", {}, "0.001", 0.53740, 0.0, 0.0},
      // A roughness of 0 counts as 0.01 m.
      {"open water, z0 0", {}, "0", 0.56204, 0.0, 0.0},
      {"open water, z0 0.01", {}, "0.01", 0.56204, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool lakes = c.lakeRoughness != nullptr;
    NoonRun noon({c.layer}, lakes ? std::string(kLakes) + c.lakeRoughness + "\n" : "",
                 lakes ? std::vector<std::string>{"lake_codes", "ponding_storage"} : std::vector<std::string>{});
    if (lakes) {
      noon.run.Fill("lake_codes", 2.0);
      noon.run.Fill("ponding_storage", 100.0);
    }
    noon.Step();
    EXPECT_NEAR(noon("pot_transpiration1"), c.transpiration, 1e-5);
    EXPECT_NEAR(noon("potential_InterceptionEvap1"), c.interception, 1e-5);
    EXPECT_NEAR(noon("potential_evaporation"), c.soil, 1e-5);
    EXPECT_NEAR(noon("pot_transpiration0"), c.transpiration + c.soil, 1e-5);
  }
}

// With net radiation each part of the step takes the whole of it. In
// saturated air (no aerodynamic term) the soil evaporation depends on the
// energy alone: a daily step with a day and a night part gives twice that of
// a step in full daylight.
TEST(EtPenmanMonteith, NetRadiationCountsInTheDayAndTheNightPart) {
  double noonSoil = 0.0;
  {
    NoonRun noon({Layer{}});
    noon.run.Fill("air_humidity", 1.0);
    noon.Step();
    noonSoil = noon("potential_evaporation");
    EXPECT_GT(noonSoil, 0.1);
  }
  std::vector<std::string> rows = DefaultRows(1);
  rows[28] = "0 0 0 0 0 0 0 0 0 0 0 0";  // no day/night temperature split
  EtRun run(Section(rows), Inputs{1, {"vapor_pressure"}, {"net_radiation", "air_pressure", "temperature_night"}});
  run.DailyAtEquator();
  run.Fill("net_radiation", 500.0);
  run.Fill("air_pressure", 1013.0);
  run.Fill("air_humidity", 1.0);
  run.Fill("temperature_night", 20.0);
  run.Fill("SurfaceEvaporationResistance", 100.0);
  for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{
           {"leaf_area_index1", 3.0}, {"vegetation_coverage_degree1", 1.0}, {"SurfaceIntercepResistance1", 5.0}})
    run.Fill(name, value);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->CalcPotentialET(0, 0, 15, 1, 2020);
  ASSERT_GT(run.model->NightShare(), 0.01);
  ASSERT_GT(run.model->DayShare(), 0.01);
  EXPECT_NEAR(At(run, "potential_evaporation", run.OwnBasinCell()), 2.0 * noonSoil, 1e-12);
}

// A night hour with global radiation: the longwave loss makes the energy
// negative, the layer absorbs a loss and passes nothing below; in saturated
// air the rates end at 0.
TEST(EtPenmanMonteith, NightWithGlobalRadiationLosesEnergyAndPassesNothingBelow) {
  NoonRun night({Layer{}}, "", {}, false);
  night.run.Fill("air_humidity", 1.0);
  night.Step(1);
  ASSERT_EQ(night.run.model->NightFlag(), 1);
  EXPECT_EQ(night("pot_transpiration1"), 0.0);
  EXPECT_EQ(night("potential_InterceptionEvap1"), 0.0);
  EXPECT_EQ(night("potential_evaporation"), 0.0);

  double soil = 1.0, interception = 1.0, raTop = 0.0, energyNight = 7.0, energyDay = 7.0;
  const double transpiration = night.run.model->CalcLayerPenmanMonteith(
      1, night.cell.first, night.cell.second, 0, soil, 20.0, 1.0, interception, raTop, energyNight, energyDay, 0.3,
      0.0, 0.0);
  EXPECT_LT(transpiration, 0.0);
  EXPECT_LT(interception, transpiration);  // rsi 5 against the night rs of 833 s/m
  EXPECT_EQ(energyNight, 0.0);
  EXPECT_EQ(energyDay, 7.0);
  EXPECT_EQ(soil, 0.0);
}

// Two layers with the multilayer table's extinction 0.5 and leaf-area scale
// 20: layer 2 (LAI 1, VCF 0.8, rsc 100, rsi 10) gets what passes layer 1 and
// ra = 63.702 + 20 * 3 s/m; only layer 2 evaporates from the soil.
TEST(EtPenmanMonteith, TwoLayersPassTheEnergyDownWithTheTablesCanopyShape) {
  NoonRun noon({Layer{}, Layer{1.0, 0.8, 100.0, 10.0, 0.05}});
  noon.run.MultilayerEntry().k_extinct = 0.5;
  noon.run.MultilayerEntry().LAI_scale = 20.0;
  noon.Step();
  EXPECT_NEAR(noon("pot_transpiration1"), 0.37228, 1e-5);
  EXPECT_NEAR(noon("potential_InterceptionEvap1"), 0.50106, 1e-5);
  EXPECT_NEAR(noon("pot_transpiration2"), 0.056128, 1e-6);
  EXPECT_NEAR(noon("potential_InterceptionEvap2"), 0.096369, 1e-6);
  EXPECT_NEAR(noon("potential_evaporation"), 0.11180, 1e-5);
  EXPECT_NEAR(noon("pot_transpiration0"),
              noon("pot_transpiration1") + noon("pot_transpiration2") + noon("potential_evaporation"), 1e-12);
  EXPECT_NEAR(noon("potential_InterceptionEvap0"),
              noon("potential_InterceptionEvap1") + noon("potential_InterceptionEvap2"), 1e-12);
}

// Every cell has the same rates, so the zone mean of each table of the step
// is the cell value of its own grid; the values all differ, so a table fed
// from another one's grid shows.
TEST(EtPenmanMonteith, EachZoneTableTakesItsOwnGrid) {
  std::vector<std::string> rows = DefaultRows(1);
  for (std::size_t row : {7, 13, 22, 23, 30}) rows[row] = rows[row].substr(0, rows[row].find(' ')) + " 1001";
  NoonRun noon({Layer{}, Layer{1.0, 0.8, 100.0, 10.0, 0.05}}, "", {}, true, rows);
  noon.Step();
  ettest::EtProbe& model = *noon.run.model;
  const double zone = noon.run.Pool().Zone(noon.cell.first, noon.cell.second);
  const struct {
    const char* grid;
    const OwnedZoneTable& table;
  } cases[] = {
      {"pot_transpiration0", model.layers_[0].potTranspirationTable},
      {"potential_InterceptionEvap0", model.layers_[0].potInterceptionTable},
      {"pot_transpiration1", model.layers_[1].potTranspirationTable},
      {"potential_InterceptionEvap1", model.layers_[1].potInterceptionTable},
      {"pot_transpiration2", model.layers_[2].potTranspirationTable},
      {"potential_InterceptionEvap2", model.layers_[2].potInterceptionTable},
      {"potential_evaporation", model.potEvaporationTable_},
      {"AspectCorrectedGlobalRadiation", model.radiationTable_},
      {"cloudiness", model.cloudinessTable_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    const double value = noon(c.grid);
    EXPECT_NEAR(ettest::ZoneMean(c.table, zone), value, 1e-12 * std::fabs(value));
  }
}

// A layer without leaf area (and land use) below layer 1 leaves layer 1 the
// lowest: it takes the soil evaporation of the one-layer cell.
TEST(EtPenmanMonteith, ALayerWithoutLeafAreaBelowLeavesTheUpperOneLowest) {
  NoonRun noon({Layer{}, Layer{1.0, 0.8, 100.0, 10.0, 0.05}});
  for (const char* name : {"leaf_area_index2", "landuse2"}) noon.run.Grid(name)[noon.cell.first][noon.cell.second] = kNodata;
  noon.Step();
  EXPECT_NEAR(noon("pot_transpiration1"), 0.30551, 1e-5);
  EXPECT_NEAR(noon("potential_evaporation"), 0.21902, 1e-5);
  EXPECT_EQ(noon("pot_transpiration2"), 0.0);
  EXPECT_NEAR(noon("pot_transpiration0"), 0.52453, 1e-5);
}

// Layers 1 and 3 of three, layer 2 missing: the cell is the two-layer cell of
// layers 1 and 3. Layer 3 sees only layer 1's leaves above it, and only it
// evaporates from the soil.
TEST(EtPenmanMonteith, AMissingMiddleLayerIsPassedOverWholly) {
  const Layer top{}, lower{1.0, 0.8, 100.0, 10.0, 0.05};
  NoonRun two({top, lower});
  two.Step();
  NoonRun three({top, Layer{2.0, 0.5, 80.0, 8.0, 0.2}, lower});
  for (const char* name : {"leaf_area_index2", "landuse2", "vegetation_coverage_degree2", "RoughnessLength2",
                           "SurfaceCanopyResistance2", "SurfaceIntercepResistance2"})
    three.run.Grid(name)[three.cell.first][three.cell.second] = kNodata;
  three.Step();
  EXPECT_EQ(three("pot_transpiration2"), 0.0);
  for (const auto& [name, twoName] : std::vector<std::pair<std::string, std::string>>{
           {"pot_transpiration1", "pot_transpiration1"},
           {"pot_transpiration3", "pot_transpiration2"},
           {"potential_InterceptionEvap3", "potential_InterceptionEvap2"},
           {"potential_evaporation", "potential_evaporation"},
           {"pot_transpiration0", "pot_transpiration0"}})
    EXPECT_DOUBLE_EQ(three(name), two(twoName)) << name;
}

// A first layer whose leaf area is nodata (a user's grid) while its land use
// is set: the layer below it is the top and takes the radiation, as the one
// layer of a one-layer cell.
TEST(EtPenmanMonteith, WithoutTheFirstLayerTheNextOneIsTheTop) {
  NoonRun one({Layer{}});
  one.Step();
  NoonRun two({Layer{1.0, 0.8, 100.0, 10.0, 0.05}, Layer{}});
  two.run.Grid("leaf_area_index1")[two.cell.first][two.cell.second] = kNodata;
  two.Step();
  EXPECT_EQ(two("pot_transpiration1"), 0.0);
  EXPECT_DOUBLE_EQ(two("pot_transpiration2"), one("pot_transpiration1"));
  EXPECT_DOUBLE_EQ(two("potential_InterceptionEvap2"), one("potential_InterceptionEvap1"));
  EXPECT_DOUBLE_EQ(two("potential_evaporation"), one("potential_evaporation"));
}

}  // namespace
