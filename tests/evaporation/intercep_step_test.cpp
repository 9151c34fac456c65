// One interception step on a cell: filling, spilling, evaporation by the
// method's units digit, the layer cascade, the glacier share and the cells
// outside the domain. The expected numbers are worked by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  Step(int method, int layers, const std::vector<std::string>& extra = {}, const std::string& timeStep = "60") {
    ettest::Inputs inputs = InterceptionInputs(method, layers);
    inputs.extra.insert(inputs.extra.end(), extra.begin(), extra.end());
    run_ = std::make_unique<IcRun>(Section(DefaultRows(method), timeStep), inputs);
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
  };
  // The vegetation alone fills its 1 mm and lets 3 mm of 3.5 through.
  for (const Case& c : {Case{0.25, 0.75 * 3.0 + 0.25 * 3.5, 1.0}, Case{1.0, 3.5, 0.0}, Case{1.3, 3.5, 0.0},
                        Case{-0.5, 3.0, 1.0}}) {
    Step s(1, 1, {"GlacierizedCells"});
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

TEST(InterceptionStep, RefusesCellsThatNeedTheCanopySnowRoutine) {
  Step s(21, 1);
  s.Build();
  // Default inputs: leaf area 2 above 1 and roughness 0.1 above 0.05.
  EXPECT_THROW(s.Run(), int);
  EXPECT_TRUE(s.Ic().Et().ConsoleHas("[interception_model] is switched on, but this module is not part of this build yet"));
}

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
