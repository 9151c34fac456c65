// One interception step on a cell: filling, spilling, evaporation by the
// method's units digit, the layer cascade, the glacier share and the cells
// outside the domain. The expected numbers are worked by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "evaporation/intercep_canopy.h"
#include "intercep_fixture.h"

namespace {

using ictest::DefaultRows;
using ictest::IcRun;
using ictest::InterceptionInputs;
using ictest::Section;

// A built model over the pool; the inputs at the process's first own basin
// cell are set through At().
class Step {
 public:
  // rows: the section's rows, DefaultRows(method) when empty.
  Step(int method, int layers, const std::vector<std::string>& extra = {}, const std::string& timeStep = "60",
       const std::vector<std::string>& rows = {}) {
    ettest::Inputs inputs = InterceptionInputs(method, layers);
    inputs.extra.insert(inputs.extra.end(), extra.begin(), extra.end());
    run_ = std::make_unique<IcRun>(Section(rows.empty() ? DefaultRows(method) : rows, timeStep), inputs);
  }
  void Build() {
    run_->Build();
    ASSERT_EQ(run_->error, 0) << run_->Et().Console();
    cell_ = run_->Et().OwnBasinCell();
  }
  double& At(const std::string& name) { return run_->Et().Grid(name)[cell_.first][cell_.second]; }
  void Run(std::int64_t hour = 5, std::int64_t minute = 0) {
    run_->model->CalcInterception(minute, hour, 10, 6, 2021);
  }
  IcRun& Ic() { return *run_; }
  std::pair<int, int> Cell() const { return cell_; }

 private:
  std::unique_ptr<IcRun> run_;
  std::pair<int, int> cell_;
};

TEST(InterceptionStep, OneLayerFillsSpillsThenEvaporatesFromTranspiration) {
  Step s(1, 1);
  s.Build();
  s.At("leaf_area_index1") = 10.0;  // x 0.2 mm: capacity 2 mm
  s.At("vegetation_coverage_degree1") = 0.8;
  s.At("precipitation") = 5.0;
  s.At("interception_storage1") = 1.5;
  s.At("pot_transpiration1") = 0.3;
  s.At("pot_transpiration0") = 0.3;
  s.Run();
  EXPECT_NEAR(s.At("throughfall1"), 4.5, 1e-12);
  EXPECT_NEAR(s.At("interception_storage1"), 1.7, 1e-12);
  EXPECT_NEAR(s.At("interception_evaporation1"), 0.3, 1e-12);
  EXPECT_EQ(s.At("pot_transpiration1"), 0.0);
  EXPECT_EQ(s.At("pot_transpiration0"), 0.0);
  EXPECT_NEAR(s.At("throughfall0"), 4.5, 1e-12);
  EXPECT_NEAR(s.At("interception_storage0"), 1.7, 1e-12);
  EXPECT_NEAR(s.At("interception_evaporation0"), 0.3, 1e-12);
}

TEST(InterceptionStep, UnitsDigitTwoEvaporatesThePotentialInterceptionAndLowersTranspirationByTheLesser) {
  for (int layers : {1, 2}) {
    SCOPED_TRACE(layers);
    Step s(2, layers);
    s.Build();
    s.At("leaf_area_index1") = 20.0;  // capacity 4 mm
    s.At("vegetation_coverage_degree1") = 1.0;
    s.At("precipitation") = 0.0;
    s.At("interception_storage1") = 2.0;
    s.At("potential_InterceptionEvap1") = 0.5;
    s.At("pot_transpiration1") = 0.2;
    s.At("pot_transpiration0") = 1.0;
    if (layers == 2) s.At("potential_InterceptionEvap2") = 0.0;
    s.Run();
    EXPECT_NEAR(s.At("interception_evaporation1"), 0.5, 1e-12);
    EXPECT_NEAR(s.At("interception_storage1"), 1.5, 1e-12);
    EXPECT_EQ(s.At("pot_transpiration1"), 0.0);
    // One layer: the cell's value is the layer's; two: lowered by 0.2.
    EXPECT_NEAR(s.At("pot_transpiration0"), layers == 1 ? 0.0 : 0.8, 1e-12);
  }
}

TEST(InterceptionStep, CapacityComesFromTheLanduseRecordOrTheLayerThickness) {
  struct Case {
    double cap;
    double capacity;
  };
  for (const Case& c : {Case{-1.0, 0.8}, Case{0.3, 1.2}}) {
    Step s(1, 1);
    s.Ic().Et().Landuse()[1].SetIntercepCap(c.cap);
    s.Build();
    s.At("leaf_area_index1") = 4.0;
    s.At("vegetation_coverage_degree1") = 1.0;
    s.At("precipitation") = 10.0;
    s.At("pot_transpiration1") = 0.0;
    s.Run();
    EXPECT_NEAR(s.At("interception_storage1"), c.capacity, 1e-12) << c.cap;
    EXPECT_NEAR(s.At("throughfall1"), 10.0 - c.capacity, 1e-12) << c.cap;
  }
}

TEST(InterceptionStep, FullyCoveredLayersPassOnlyTheirSpillDown) {
  Step s(2, 3);
  s.Build();
  for (const char* j : {"1", "2", "3"}) {
    s.At(std::string("leaf_area_index") + j) = 5.0;  // capacity 1 mm
    s.At(std::string("vegetation_coverage_degree") + j) = 1.0;
    s.At(std::string("potential_InterceptionEvap") + j) = 0.25;
    s.At(std::string("pot_transpiration") + j) = 0.0;
  }
  s.At("precipitation") = 3.5;
  s.Run();
  // Each layer keeps 1 mm, evaporates 0.25 of it and spills the rest.
  EXPECT_NEAR(s.At("throughfall1"), 2.5, 1e-12);
  EXPECT_NEAR(s.At("throughfall2"), 1.5, 1e-12);
  EXPECT_NEAR(s.At("throughfall3"), 0.5, 1e-12);
  EXPECT_NEAR(s.At("throughfall0"), 0.5, 1e-12);
  EXPECT_NEAR(s.At("interception_evaporation0"), 0.75, 1e-12);
  EXPECT_NEAR(s.At("interception_storage0"), 2.25, 1e-12);
}

TEST(InterceptionStep, EveryLayerKeepsItsWaterBalance) {
  struct Case {
    int method;
    double precipitation, cover, storage, lai, pt, pie;
  };
  const Case cases[] = {
      {1, 5.0, 0.8, 1.5, 10.0, 0.3, 0.0}, {2, 0.7, 0.3, 0.1, 3.0, 2.0, 0.05}, {11, 0.0, 1.0, 0.4, 1.0, 0.1, 0.0},
      {12, 12.0, 0.55, 0.0, 7.5, 0.0, 3.0}, {2, 1.0, 0.0, 0.9, 2.0, 0.4, 1.0},
  };
  for (const Case& c : cases) {
    Step s(c.method, 3);
    s.Build();
    double before[4] = {};
    for (int j = 1; j <= 3; ++j) {
      const std::string n = std::to_string(j);
      s.At("leaf_area_index" + n) = c.lai / j;
      s.At("vegetation_coverage_degree" + n) = c.cover;
      s.At("pot_transpiration" + n) = c.pt;
      s.At("potential_InterceptionEvap" + n) = c.pie;
      before[j] = s.At("interception_storage" + n) = c.storage * j;
    }
    s.At("precipitation") = c.precipitation;
    s.Run();
    double water = c.precipitation;
    for (int j = 1; j <= 3; ++j) {
      const std::string n = std::to_string(j);
      const double S = s.At("interception_storage" + n), E = s.At("interception_evaporation" + n),
                   T = s.At("throughfall" + n);
      EXPECT_NEAR(before[j] + water, S + E + T, 1e-12) << c.method << " layer " << j;
      EXPECT_GE(S, 0.0);
      water = T;
    }
    EXPECT_EQ(s.At("throughfall0"), water);
  }
}

TEST(InterceptionStep, LayerWithoutCodePassesTheWaterThatReachedItToTheLayerBelow) {
  Step s(1, 3);
  s.Build();
  for (const char* j : {"1", "2", "3"}) {
    s.At(std::string("leaf_area_index") + j) = 5.0;  // capacity 1 mm
    s.At(std::string("vegetation_coverage_degree") + j) = 1.0;
    s.At(std::string("pot_transpiration") + j) = 0.0;
  }
  s.At("landuse2") = -9999.0;
  s.At("interception_storage2") = 0.7;
  s.At("precipitation") = 3.0;
  s.Run();
  EXPECT_NEAR(s.At("throughfall1"), 2.0, 1e-12);
  EXPECT_EQ(s.At("throughfall2"), 0.0);
  EXPECT_EQ(s.At("interception_storage2"), 0.0);
  EXPECT_NEAR(s.At("interception_storage3"), 1.0, 1e-12);
  EXPECT_NEAR(s.At("throughfall3"), 1.0, 1e-12);
  EXPECT_NEAR(s.At("throughfall0"), 1.0, 1e-12);
}

TEST(InterceptionStep, GlacierShareBlendsThroughfallWithTheInputWater) {
  struct Case {
    double share;
    double throughfall0;
    double storage1;
    bool glacierOwnSnow = false;
  };
  // The vegetation alone fills its 1 mm and lets 3 mm of 3.5 through. Where
  // the glaciers keep their share's water in a snow cover of their own, the
  // input is the rest of the cell's and passes on per its area, unblended.
  for (const Case& c : {Case{0.25, 0.75 * 3.0 + 0.25 * 3.5, 1.0}, Case{1.0, 3.5, 0.0}, Case{1.3, 3.5, 0.0},
                        Case{-0.5, 3.0, 1.0}, Case{0.25, 3.0, 1.0, true}, Case{1.0, 3.5, 0.0, true}}) {
    SCOPED_TRACE(c.glacierOwnSnow);
    std::vector<std::string> extra = {"GlacierizedCells"};
    if (c.glacierOwnSnow) extra.push_back("SolidSnowStorage_onGlacier");
    Step s(1, 1, extra);
    s.Build();
    s.At("GlacierizedCells") = c.share;
    s.At("leaf_area_index1") = 5.0;
    s.At("vegetation_coverage_degree1") = 1.0;
    s.At("pot_transpiration1") = 0.0;
    s.At("interception_storage1") = 0.5;
    s.At("precipitation") = 3.5;
    s.Run();
    EXPECT_NEAR(s.At("throughfall0"), c.throughfall0, 1e-12) << c.share;
    EXPECT_NEAR(s.At("interception_storage1"), c.storage1, 1e-12) << c.share;
    EXPECT_NEAR(s.At("interception_storage0"), c.storage1, 1e-12) << c.share;
  }
}

// The storage holds its water per area of the cell's free share: when the
// glaciers' evaluation changes the share between two steps, the water stays
// with the free share, whose depth changes by the ratio of the free areas.
TEST(InterceptionStep, StoredWaterStaysWithTheFreeShareWhenTheGlacierChangesIt) {
  Step s(1, 1, {"GlacierizedCells", "SolidSnowStorage_onGlacier"});
  s.Build();
  s.At("leaf_area_index1") = 10.0;  // capacity 2 mm
  s.At("vegetation_coverage_degree1") = 1.0;
  s.At("pot_transpiration1") = 0.0;
  s.At("precipitation") = 0.0;
  s.At("interception_storage1") = 0.5;
  // The share before the glacier changes it; the next step, the glacier
  // covers half, then none of the cell.
  const struct {
    double share, storage;
  } steps[] = {{0.25, 0.5}, {0.25, 0.5}, {0.5, 0.5 * 0.75 / 0.5}, {0.0, 0.5 * 0.75}};
  int hour = 5;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.share);
    s.At("GlacierizedCells") = step.share;
    s.Run(hour++);
    EXPECT_NEAR(s.At("interception_storage1"), step.storage, 1e-12);
    EXPECT_NEAR(s.At("interception_storage0"), step.storage, 1e-12);
  }
}

TEST(InterceptionStep, CellOutsideTheDomainKeepsItsStorageAndGetsNodata) {
  Step s(1, 1);
  s.Build();
  meteokit::PoolFixture& pool = s.Ic().Pool();
  const auto [first, last] = pool.HeldRows();
  int row = 0, column = 0;
  for (int r = first; r <= last && row == 0; ++r)
    for (int c = 1; c <= pool.Columns(); ++c)
      if (!pool.InBasin(r, c)) {
        row = r;
        column = c;
        break;
      }
  ASSERT_NE(row, 0);
  s.Ic().Et().Grid("interception_storage1")[row][column] = 0.6;
  s.Run();
  EXPECT_EQ(s.Ic().Et().Grid("interception_storage1")[row][column], 0.6);
  for (const char* name : {"interception_evaporation0", "interception_evaporation1", "throughfall0", "throughfall1"})
    EXPECT_EQ(s.Ic().Et().Grid(name)[row][column], -9999.0) << name;
}

TEST(InterceptionStep, TemperatureHistoryTakesOneGridPerHour) {
  Step s(21, 1, {}, "30");
  s.Build();
  // Below the LAI threshold: the canopy passes the water through.
  s.Ic().Et().Fill("leaf_area_index1", 0.5);
  s.At("precipitation") = 2.0;
  s.At("temperature") = 4.0;
  s.Run(5, 0);
  s.At("temperature") = 8.0;
  s.Run(5, 30);
  const GridStack& stack = *s.Ic().model->temperatureHistory_;
  EXPECT_EQ(stack.MaximumSize(), 48);
  EXPECT_EQ(stack.Count(), 1);
  s.Run(6, 0);
  EXPECT_EQ(stack.Count(), 2);
  const auto [r, c] = s.Cell();
  EXPECT_DOUBLE_EQ(stack.CellMean(r, c), 6.0);
  EXPECT_EQ(s.At("Snow_canopy_unload_liquid"), 2.0);
  EXPECT_EQ(s.At("Snow_canopy_temperature"), 8.0);
  EXPECT_EQ(s.At("Snow_canopy_albedo"), 0.2);
  EXPECT_EQ(s.At("Snow_canopy_unload_solid"), 0.0);

  // Snow left on a canopy that no longer counts reaches the ground once.
  s.At("Snow_canopy_load") = 1.25;
  s.Run(7, 0);
  EXPECT_EQ(s.At("Snow_canopy_unload_solid"), 1.25);
  EXPECT_EQ(s.At("Snow_canopy_load"), 0.0);
  s.Run(8, 0);
  EXPECT_EQ(s.At("Snow_canopy_unload_solid"), 0.0);
}

}  // namespace

namespace {


}  // namespace

namespace {

TEST(InterceptionStep, TracersMixIntoTheStorageAndLeaveWithTheSpill) {
  struct Case {
    double maxConcentration;
    double storedMass, throughfallConcentration;  // non-evaporating tracer after the step
  };
  // Capacity 2 mm, storage 1.5, cover 0.8, 5 mm: 4 mm caught, 1 mm passes,
  // 3.5 mm spill. The non-evaporating tracer holds 3 + 4 x 2 = 11 before the
  // spill, which takes min(3.5 x max_conc, 3.5 / 5.5 x 11 = 7).
  for (const Case& c : {Case{0.5, 11.0 - 1.75, (2.0 + 1.75) / 4.5}, Case{10.0, 11.0 - 7.0, (2.0 + 7.0) / 4.5}}) {
    Step s(1, 1, {"concflux_tracer_1_input", "concflux_tracer_2_input"});
    s.Build();
    TracerDescriptor tracers[3];
    for (int j = 1; j <= 2; ++j) {
      tracers[j].name = "tr" + std::to_string(j);
      tracers[j].path = "tracer_";
      tracers[j].statext = "sta";
      tracers[j].gridext = "grd";
    }
    tracers[1].evaporating = 1;
    tracers[2].max_conc = c.maxConcentration;
    std::int32_t err = -1;
    s.Ic().model->InitModuleTracers(err, 2, tracers, nullptr, 0);
    ASSERT_EQ(err, 0) << s.Ic().Et().Console();
    s.At("leaf_area_index1") = 10.0;
    s.At("vegetation_coverage_degree1") = 0.8;
    s.At("precipitation") = 5.0;
    s.At("interception_storage1") = 1.5;
    s.At("pot_transpiration1") = 0.0;
    s.At("concflux_tracer_1_input") = 4.0;
    s.At("concflux_tracer_2_input") = 2.0;
    auto& table = s.Ic().model->tracerTable_;
    const auto [r, col] = s.Cell();
    table[1].storage.rows[r][col] = 10.0;
    table[2].storage.rows[r][col] = 3.0;
    s.Run();
    const double mixed = (10.0 * 1.5 + 4.0 * 4.0) / 5.5;
    EXPECT_NEAR(table[1].storage.rows[r][col], mixed, 1e-12);
    EXPECT_NEAR(table[1].flux.rows[r][col], (4.0 * 1.0 + mixed * 3.5) / 4.5, 1e-12);
    EXPECT_NEAR(table[2].storage.rows[r][col], c.storedMass, 1e-12);
    EXPECT_NEAR(table[2].flux.rows[r][col], c.throughfallConcentration, 1e-12);
    // The tracer mass is kept: in = out + change.
    EXPECT_NEAR(3.0 + 4.0 * 2.0 + 1.0 * 2.0,
                table[2].storage.rows[r][col] + table[2].flux.rows[r][col] * 4.5 + 0.0, 1e-12);
    s.Ic().model->ReleaseTracerGrids();
  }
}

}  // namespace

namespace {

TEST(InterceptionStep, GlacierShareWeightsTheTablesWithVegetationValuesAndZeros) {
  ettest::Inputs inputs = InterceptionInputs(1, 1);
  inputs.extra.push_back("GlacierizedCells");
  std::vector<std::string> rows = DefaultRows(1);
  rows[4] = "tf.sta 1234";  // a table that is on
  IcRun run(Section(rows), inputs);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Et().Console();
  ettest::EtRun& et = run.Et();
  et.Fill("GlacierizedCells", 0.25);
  et.Fill("leaf_area_index1", 5.0);  // capacity 1 mm
  et.Fill("vegetation_coverage_degree1", 1.0);
  et.Fill("pot_transpiration1", 0.0);
  et.Fill("interception_storage1", 0.5);
  et.Fill("precipitation", 3.5);
  run.model->CalcInterception(0, 5, 10, 6, 2021);
  // Every cell: vegetation throughfall 3 mm with weight 0.75, 0 with 0.25.
  int zonesSeen = 0;
  for (const ZoneRecord* table :
       {run.model->layers_[0].tables[interzeptionsmodellklasse::kThroughfall].zones,
        run.model->layers_[1].tables[interzeptionsmodellklasse::kThroughfall].zones})
    for (std::size_t z = 1; z < run.model->layers_[0].tables[0].records.size(); ++z) {
      const ZoneRecord& record = table[z];
      if (record.weightSum <= 0.0) continue;
      ++zonesSeen;
      EXPECT_NEAR(record.valueSum / record.factorWeightedSum, 0.75 * 3.0, 1e-12) << z;
    }
  EXPECT_GT(zonesSeen, 0);
}

}  // namespace

namespace {

// The section of a snow canopy method with its three thresholds.
std::vector<std::string> CanopyRows(int method, double minimumLAI, double minimumZ0, double scaling) {
  std::vector<std::string> rows = DefaultRows(method);
  for (std::string& row : rows) {
    if (row.ends_with("minimum LAI")) row = std::to_string(minimumLAI) + "   minimum LAI";
    if (row.ends_with("minimum z0")) row = std::to_string(minimumZ0) + "   minimum z0";
    if (row.ends_with("LAI scaling")) row = std::to_string(scaling) + "   LAI scaling";
  }
  return rows;
}

constexpr double kSigma = 5.67e-8;

// P + I0 = solid + liquid + I + sublimation for the cell's canopy grids.
void ExpectCanopyBalance(Step& s, double P, double I0) {
  EXPECT_NEAR(P + I0,
              s.At("Snow_canopy_unload_solid") + s.At("Snow_canopy_unload_liquid") + s.At("Snow_canopy_load") +
                  s.At("Snow_canopy_sublim"),
              1e-12);
}

TEST(InterceptionStep, CanopyInterceptsSnowAndPassesItsLiquidOutputToTheStorage) {
  // Leaf area 2 scaled by 0.5: LAI* 1, fc 0.55, capacity 4.4 mm.
  Step s(21, 1, {}, "60", CanopyRows(21, 1.0, 0.05, 0.5));
  s.Build();
  s.Ic().model->SetSnowSplit(1.0, 1.0);  // snow at or below 0 deg C, rain above 2
  s.At("temperature") = 0.0;
  s.At("air_humidity") = 1.0;
  s.At("wind_speed") = 2.0;
  s.At("cloudiness") = 0.5;
  s.At("precipitation") = 10.0;
  s.Run(5);
  EXPECT_NEAR(s.At("Snow_canopy_load"), 2.7627, 5e-5);
  EXPECT_NEAR(s.At("Snow_canopy_unload_solid"), 10.0 - 2.7627, 5e-5);
  EXPECT_EQ(s.At("Snow_canopy_unload_liquid"), 0.0);
  EXPECT_EQ(s.At("Snow_canopy_sublim"), 0.0);
  EXPECT_DOUBLE_EQ(s.At("Snow_canopy_albedo"), 0.8);  // fresh snow
  EXPECT_NEAR(s.At("Snow_canopy_age"), 1.0 / 24.0, 1e-15);
  EXPECT_NEAR(s.At("Snow_canopy_temperature"), 0.0, 1e-12);
  EXPECT_EQ(s.At("Snow_canopy_rh"), 1.0);
  EXPECT_EQ(s.At("Snow_canopy_rad"), 0.0);
  EXPECT_NEAR(s.At("Snow_canopy_wind"), 2.0 * std::exp(-0.36), 1e-12);
  const double T = 273.16;
  const double sky = IncomingLongwave(0.0, T, 100.0, 10.0, 0.5);
  EXPECT_NEAR(s.At("Snow_canopy_IR_radiation"), 0.45 * sky + 0.55 * kSigma * std::pow(T, 4), 1e-9);
  // The snow stays out of the interception storage.
  EXPECT_EQ(s.At("throughfall0"), 0.0);
  EXPECT_EQ(s.At("interception_storage1"), 0.0);

  // Rain on the loaded canopy in warm air of the next hour: the load melts.
  const double I0 = s.At("Snow_canopy_load");
  s.At("temperature") = 8.0;
  s.At("air_humidity") = 0.7;
  s.At("AspectCorrectedGlobalRadiation") = 300.0;
  s.At("precipitation") = 4.0;
  s.Run(6);
  ExpectCanopyBalance(s, 4.0, I0);
  EXPECT_LT(s.At("Snow_canopy_load"), I0);
  EXPECT_GT(s.At("Snow_canopy_unload_liquid"), 4.0);
  EXPECT_NEAR(s.At("throughfall0") + s.At("interception_storage0") + s.At("interception_evaporation0"),
              s.At("Snow_canopy_unload_liquid"), 1e-12);
}

TEST(InterceptionStep, CellsWithoutEffectiveLeafAreaPassTheWaterThrough) {
  struct Case {
    const char* what;
    double minimumLAI, scaling, leafArea;
  };
  const Case cases[] = {
      {"scaling factor 0", 1.0, 0.0, 2.0},
      {"negative scaling factor", 1.0, -1.0, 2.0},
      {"negative minimum and no leaves", -1.0, 1.0, 0.0},
  };
  for (const Case& k : cases) {
    Step s(21, 1, {}, "60", CanopyRows(21, k.minimumLAI, 0.05, k.scaling));
    s.Build();
    s.Ic().model->SetSnowSplit(1.0, 1.0);
    s.At("leaf_area_index1") = k.leafArea;
    s.At("precipitation") = 3.0;  // rain at 20 deg C
    s.Run();
    EXPECT_EQ(s.At("Snow_canopy_unload_liquid"), 3.0) << k.what;
    EXPECT_EQ(s.At("Snow_canopy_load"), 0.0) << k.what;
    EXPECT_EQ(s.At("Snow_canopy_albedo"), 0.2) << k.what;
    EXPECT_EQ(s.At("Snow_canopy_temperature"), 20.0) << k.what;
    for (const char* name : {"Snow_canopy_rad", "Snow_canopy_wind", "Snow_canopy_IR_radiation", "throughfall0",
                             "interception_storage0"})
      EXPECT_TRUE(std::isfinite(s.At(name))) << k.what << ": " << name;
  }
}

// A cell of method 31 with LAI* 2 in cold air under the sun.
void ColdSunnyCell(Step& s, double snowOnGround) {
  s.Ic().model->SetSnowSplit(1.0, 1.0);
  s.At("temperature") = -6.0;
  s.At("air_humidity") = 0.8;
  s.At("wind_speed") = 3.0;
  s.At("cloudiness") = 0.3;
  s.At("AspectCorrectedGlobalRadiation") = 400.0;
  s.At("precipitation") = 0.0;
  s.At("Snow_canopy_load") = 2.0;
  s.At("Snow_canopy_albedo") = 0.5;
  s.At("Snow_canopy_age") = 1.0;
  s.At("snow_storage_total") = snowOnGround;
  s.At("surftemp") = 268.0;
  s.At("albedo") = 0.8;
}

TEST(InterceptionStep, CanopyEnergyBalanceRunsWhereSnowLiesOnTheGround) {
  Step s(31, 1, {}, "60", CanopyRows(31, 1.0, 0.05, 1.0));
  s.Build();
  ColdSunnyCell(s, 0.0);
  const double longwaveOfTheSnowStep = [&] {
    s.Run(5);
    return s.At("Snow_canopy_IR_radiation");
  }();
  const double Ts = s.At("Snow_canopy_temperature") + 273.16;
  EXPECT_EQ(s.At("Canopy_Energy_balance"), 0.0);
  EXPECT_NEAR(s.At("CEB_Canopy_Temperature"), Ts, 1e-9);
  EXPECT_NEAR(s.At("CEB_Canopy_Temperature_Old"), Ts, 1e-9);
  EXPECT_EQ(s.At("CEB_DUMMY"), 0.0);
  const double fc = 0.55 + 0.29 * std::log(2.0);
  const double air = 273.16 - 6.0;
  EXPECT_NEAR(longwaveOfTheSnowStep, (1.0 - fc) * IncomingLongwave(0.0, air, 80.0, 0.0, 0.3) +
                                         fc * kSigma * std::pow(air, 4),
              1e-9);

  ColdSunnyCell(s, 10.0);
  s.At("CEB_Canopy_Temperature_Old") = 0.0;
  s.Run(5);
  const double Tc = s.At("CEB_Canopy_Temperature");
  EXPECT_LT(std::fabs(s.At("Canopy_Energy_balance")), 1.0);
  EXPECT_EQ(s.At("CEB_Canopy_Temperature_Old"), Tc);
  EXPECT_NEAR(s.At("CEB_DUMMY"), Tc - air, 1e-9);
  const double fc2 = 0.35 + 0.29 * std::log(2.0);
  EXPECT_NEAR(s.At("Snow_canopy_IR_radiation"),
              (1.0 - fc2) * IncomingLongwave(0.0, air, 80.0, 0.0, 0.3) + fc2 * 5.5566e-8 * std::pow(Tc, 4), 1e-9);
}

TEST(InterceptionStep, CanopyEnergyBalanceTakesTheCellsStartOfStepValues) {
  // The balance of a cell built by hand from its inputs: the canopy albedo
  // before aging, Tc starting at Ts + 0.5, a first step (old temperature 0)
  // taking Ts + 0.5 as the old canopy temperature, and the snow model's
  // surface.
  Step s(32, 1, {}, "60", CanopyRows(32, 1.0, 0.05, 1.0));
  s.Build();
  ColdSunnyCell(s, 10.0);
  s.At("precipitation") = 1.0;  // fresh snow: the albedo jumps to 0.8
  s.At("CEB_Canopy_Temperature_Old") = 0.0;
  s.Run(5);

  SnowCanopyCell cell;
  cell.precipitation = 1.0;
  cell.temperature = cell.longTermTemperature = 273.16 - 6.0;
  cell.temperatureOffset = std::clamp((cell.longTermTemperature - 273.16) / 3.0, -2.0, 2.0);
  cell.relativeHumidity = 80.0;
  cell.shortwave = 400.0;
  cell.wind = 3.0;
  cell.cloudiness = 0.3;
  cell.dt = 3600.0;
  cell.effectiveLAI = 2.0;
  cell.elevation = 500.0;
  cell.albedo = 0.5;
  cell.initialLoad = 2.0;
  cell.age = 1.0;
  SplitRainSnow(cell.snowfall, cell.rainfall, -6.0, 1.0, 1.0, 1.0);
  SnowCanopyStep(cell);
  cell.snowSurfaceTemperature = 268.0;
  cell.balanceShortwave = 400.0;
  cell.snowSurfaceAlbedo = 0.8;
  cell.balanceCanopyAlbedo = 0.5;
  cell.canopyTemperature = cell.oldCanopyTemperature = cell.temperature + 0.5;
  SettleCanopyTemperature(cell, true);

  EXPECT_DOUBLE_EQ(s.At("Snow_canopy_albedo"), 0.8);
  EXPECT_NEAR(s.At("CEB_Canopy_Temperature"), cell.canopyTemperature, 1e-12);
  EXPECT_NEAR(s.At("Canopy_Energy_balance"), cell.residual, 1e-9);
  EXPECT_NEAR(s.At("Snow_canopy_IR_radiation"), cell.longwave, 1e-9);
  EXPECT_NEAR(s.At("Snow_canopy_load"), cell.load, 1e-12);
  ExpectCanopyBalance(s, 1.0, 2.0);

  // A canopy that was 5 K warmer an hour ago settles elsewhere.
  const double first = s.At("CEB_Canopy_Temperature");
  ColdSunnyCell(s, 10.0);
  s.At("precipitation") = 1.0;
  s.At("CEB_Canopy_Temperature_Old") = cell.temperature + 5.5;
  s.Run(5);
  EXPECT_GT(s.At("CEB_Canopy_Temperature"), first + 0.01);
}

}  // namespace
