// The snow model's cell kernel on one cell of the harness domain: what it
// reads and writes in the grids, the water balance of every method, and what
// it tells the soil's snow layers (seen through a spy on the virtual slot).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "snow_fixture.h"

namespace {

constexpr int kRow = 3, kColumn = 2;  // a basin cell of zone 1

// Records the hand-offs to the snow layers instead of making them.
class StackSpy : public snowtest::SnowProbe {
 public:
  using snowtest::SnowProbe::SnowProbe;
  using schneemodellklasse::heatTransfer_;
  struct Call {
    bool repeat;
    double share, amount, temperature;
  };
  std::vector<Call> calls;
  void AddSnowToLayerStack(int row, int column, bool repeat, double share, double amount,
                           double airTemperature) override {
    EXPECT_EQ(row, kRow);
    EXPECT_EQ(column, kColumn);
    calls.push_back({repeat, share, amount, airTemperature});
  }
};

// The kernel's arguments that belong to the cell.
struct CellState {
  double share = -1.0;  // s
  double solid = 0.0, liquid = 0.0, total = 0.0;  // mm
  double pack = 0.0, surface = 0.0;               // K
  double evaporation = 0.0;                       // mm
  double energy = 0.0;                            // W/m2
};

// A model of one method and time step with the kernel's inputs on every
// cell; `extra` grids are registered before the model is built.
struct KernelRun {
  KernelRun(int method, const std::string& step, const std::vector<std::pair<std::string, double>>& extra = {}) {
    snowtest::WriteSection(snowtest::DefaultRows(method), "", "1", step);
    std::vector<std::pair<std::string, double>> inputs = {
        {"precipitation", 0.0}, {"temperature", -1.5}, {"temperature_night", -2.0}, {"wind_speed", 4.0},
        {"air_humidity", 0.7},  {"AspectCorrectedGlobalRadiation", 50.0}};
    inputs.insert(inputs.end(), extra.begin(), extra.end());
    for (const auto& [name, value] : inputs)
      run.domain.AddGrid(name + ".asc", name, [value = value](int, int) { return value; });
    model = run.Build<StackSpy>();
    EXPECT_EQ(run.error, 0) << run.log.Console();
    if (model == nullptr) return;
    model->BindSnowInputs(0);
    model->FetchKernelGrids();
  }
  double& At(const std::string& grid) { return run.domain.Grid(grid)[kRow][kColumn]; }
  double Kernel(CellState& s, double airTemperature, double share = 1.0, bool repeat = false, double unload = 0.0) {
    return model->SnowCellKernel(kRow, kColumn, s.share, s.solid, s.liquid, airTemperature, share, unload, s.total,
                                 s.pack, s.surface, s.evaporation, s.energy, repeat);
  }

  snowtest::SnowRun run;
  StackSpy* model = nullptr;
};

bool EnergyMethod(int method) { return method == 5 || method == 6 || method == 7 || method == 11; }

TEST(SnowKernel, EveryMethodKeepsTheWaterBalance) {
  // W_after - W_before = w (S_n + R_n) + V, V the vapour the call put into
  // the pack (minus the snow evaporation it reports); melt is the caller's.
  // Methods 0 and 15 are refused when read.
  for (int method = 1; method <= 14; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    KernelRun k(method, "60");
    ASSERT_NE(k.model, nullptr);
    k.model->ddfDay_ = 3.0;
    k.model->ddfw0Day_ = 2.0;
    k.model->ddfw1Day_ = 0.5;
    k.model->rmfDay_ = 2.0;
    for (double t : {-3.0, 0.7, 3.0}) {
      double fullStepMelt = 0.0;
      for (double w : {1.0, 0.5}) {
        SCOPED_TRACE("T " + std::to_string(t) + ", w " + std::to_string(w));
        k.At("precipitation") = 4.0;
        CellState s;
        s.solid = 20.0;
        s.liquid = 2.0;
        s.pack = 270.0;
        s.surface = 268.0;
        const double before = s.solid + s.liquid;
        const double melt = k.Kernel(s, t, w);
        const double snowfall = k.At("snow_fraction"), rainfall = k.At("rain_fraction");
        EXPECT_NEAR(snowfall + rainfall, k.At("precipitation"), 1e-12);
        EXPECT_NEAR(s.solid + s.liquid - before, w * (snowfall + rainfall) - s.evaporation, 1e-12);
        EXPECT_DOUBLE_EQ(s.total, s.solid + s.liquid);
        EXPECT_GE(melt, 0.0);
        if (EnergyMethod(method)) continue;
        EXPECT_EQ(s.evaporation, 0.0);
        const bool melts = t > 0.0;
        EXPECT_EQ(melt > 0.0, melts);
        // The result is w M, M of the whole step.
        if (w == 1.0) fullStepMelt = melt;
        EXPECT_NEAR(melt, w * fullStepMelt, 1e-12);
      }
    }
  }
}

TEST(SnowKernel, TemperatureIndexMeltCountsStepsPerDay) {
  // Hand-worked as in the kernel table: DDF 3 and T 5 melt 15 mm a day, 0.625
  // an hour; rain on snow with c = 2 + 0.5 * 4 is 41.676 mm a day.
  const struct {
    int method;
    const char* step;
    double precipitation, melt;
  } cases[] = {{1, "1440", 0.0, 15.0}, {1, "60", 0.0, 0.625}, {3, "1440", 10.0, 41.676}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("method ") + std::to_string(c.method) + ", step " + c.step);
    KernelRun k(c.method, c.step);
    ASSERT_NE(k.model, nullptr);
    k.model->ddfDay_ = 3.0;
    k.model->ddfw0Day_ = 2.0;
    k.model->ddfw1Day_ = 0.5;
    k.At("precipitation") = c.precipitation;
    CellState s;
    s.solid = 100.0;
    EXPECT_NEAR(k.Kernel(s, 5.0), c.melt, 1e-3);
    EXPECT_DOUBLE_EQ(s.solid, 100.0);  // melt is taken by the caller
    EXPECT_DOUBLE_EQ(s.liquid, c.precipitation);
  }
}

TEST(SnowKernel, WarmCellWithoutSnowMeltsNothing) {
  for (int method : {1, 3, 5}) {
    SCOPED_TRACE(method);
    KernelRun k(method, "60");
    ASSERT_NE(k.model, nullptr);
    k.model->ddfDay_ = 3.0;
    CellState s;
    s.pack = 270.0;
    s.surface = 268.0;
    s.energy = 42.0;
    EXPECT_EQ(k.Kernel(s, 4.0), 0.0);
    EXPECT_DOUBLE_EQ(s.liquid, 0.0);
    EXPECT_EQ(s.energy, 42.0);
    // Only the methods with temperature grids mark the pack as absent.
    EXPECT_EQ(s.pack, method == 5 ? -9999.0 : 270.0);
    EXPECT_EQ(s.surface, method == 5 ? -9999.0 : 268.0);
  }
  KernelRun k(5, "60");
  ASSERT_NE(k.model, nullptr);
  CellState cold;
  cold.liquid = 1.0;
  EXPECT_EQ(k.Kernel(cold, -4.0), 0.0);
  EXPECT_EQ(cold.pack, -9999.0);
  EXPECT_EQ(cold.surface, -9999.0);
  EXPECT_DOUBLE_EQ(cold.liquid, 1.0);
}

TEST(SnowKernel, LakeCellsTakeAllPrecipitationAsRain) {
  const struct {
    int lakeSwitch;
    double lakeCode, pond, share;
  } cases[] = {{1, 3.0, 2.0, 0.0}, {1, 3.0, 0.0, 1.0}, {1, 0.0, 2.0, 1.0}, {0, 3.0, 2.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lakeSwitch << " " << c.lakeCode << " " << c.pond);
    KernelRun k(1, "60", {{"lake_codes", c.lakeCode}, {"ponding_storage", c.pond}});
    ASSERT_NE(k.model, nullptr);
    k.model->lakeSwitch_ = c.lakeSwitch;
    k.model->lakeCodesSlot_ = k.run.domain.Slot("lake_codes");
    k.model->pondSlot_ = k.run.domain.Slot("ponding_storage");
    k.model->FetchKernelGrids();
    k.At("precipitation") = 4.0;
    CellState s;
    k.Kernel(s, -5.0);
    EXPECT_EQ(s.share, c.share);
    EXPECT_DOUBLE_EQ(k.At("snow_fraction"), 4.0 * c.share);
    EXPECT_DOUBLE_EQ(k.At("rain_fraction"), 4.0 * (1.0 - c.share));
  }
}

TEST(SnowKernel, DepositionAndUnloadAreAppliedOnceAndRepeatReadsTheStep) {
  // Method 9 with deposition index 1: 4 mm of snow become 8 mm, the input
  // grid 8 mm; 1 mm unloaded from the canopy adds to the snow.
  KernelRun k(9, "60");
  ASSERT_NE(k.model, nullptr);
  k.model->layeredSnow_ = true;
  k.At("precipitation") = 4.0;
  CellState s;
  k.Kernel(s, -5.0, 1.0, false, 1.0);
  EXPECT_DOUBLE_EQ(k.At("precipitation"), 8.0);
  EXPECT_DOUBLE_EQ(k.At("snow_fraction"), 9.0);
  EXPECT_DOUBLE_EQ(k.At("rain_fraction"), 0.0);
  EXPECT_DOUBLE_EQ(s.solid, 9.0);
  ASSERT_EQ(k.model->calls.size(), 1u);
  EXPECT_FALSE(k.model->calls[0].repeat);
  EXPECT_EQ(k.model->calls[0].amount, 9.0);
  EXPECT_EQ(k.model->calls[0].temperature, -1.5);  // the temperature grid, not T of the call

  // Repeated: the step's snow and rain are read, nothing is recomputed, and
  // every hand-off carries the repeat flag.
  k.At("snow_fraction") = 7.0;
  k.At("rain_fraction") = 2.0;
  k.model->calls.clear();
  CellState again;
  k.Kernel(again, -5.0, 0.5, true, 1.0);
  EXPECT_DOUBLE_EQ(k.At("precipitation"), 8.0);
  EXPECT_DOUBLE_EQ(k.At("snow_fraction"), 7.0);
  EXPECT_DOUBLE_EQ(k.At("rain_fraction"), 2.0);
  EXPECT_DOUBLE_EQ(again.solid, 3.5);
  EXPECT_DOUBLE_EQ(again.liquid, 1.0);
  ASSERT_EQ(k.model->calls.size(), 1u);
  EXPECT_TRUE(k.model->calls[0].repeat);
}

TEST(SnowKernel, MethodThreeRefreezesLiquidWaterBelowTheThreshold) {
  // F = |CRFR RMF (T - T0) / n_d| = |0.5 * 2 * -2 / 1| = 2 mm.
  const struct {
    double liquid, solidAfter, liquidAfter;
    bool heatTransfer;
    std::size_t handOffs;
  } cases[] = {{1.0, 11.0, 0.0, false, 1}, {5.0, 12.0, 3.0, false, 1}, {5.0, 12.0, 3.0, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.liquid);
    KernelRun k(3, "1440");
    ASSERT_NE(k.model, nullptr);
    k.model->crfr_ = 0.5;
    k.model->rmfDay_ = 2.0;
    k.model->layeredSnow_ = true;
    k.model->heatTransfer_ = c.heatTransfer;
    CellState s;
    s.solid = 10.0;
    s.liquid = c.liquid;
    EXPECT_EQ(k.Kernel(s, -2.0), 0.0);
    EXPECT_DOUBLE_EQ(s.solid, c.solidAfter);
    EXPECT_DOUBLE_EQ(s.liquid, c.liquidAfter);
    ASSERT_EQ(k.model->calls.size(), c.handOffs);
    for (const StackSpy::Call& call : k.model->calls) EXPECT_DOUBLE_EQ(call.amount, 2.0);
  }
}

TEST(SnowKernel, GivenSurfaceTemperatureIsDegreesBelowOneHundredAndCapped) {
  const struct {
    double given, airTemperature, surface;
  } cases[] = {{20.0, 3.0, 273.16}, {270.0, 3.0, 270.0}, {20.0, -5.0, 273.16}, {270.0, -5.0, 270.0},
               {-10.0, -5.0, 263.16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.given << " at " << c.airTemperature);
    KernelRun k(5, "60", {{"surfacetemperature", c.given}});
    ASSERT_NE(k.model, nullptr);
    CellState s;
    s.solid = 30.0;
    s.pack = 268.0;
    s.surface = 268.0;
    k.Kernel(s, c.airTemperature);
    EXPECT_NEAR(s.surface, c.surface, 1e-12);
  }
}

TEST(SnowKernel, ColdPackHandsSnowVapourAndRefrozenWaterToTheLayersInThatOrder) {
  KernelRun k(5, "60");
  ASSERT_NE(k.model, nullptr);
  k.model->layeredSnow_ = true;
  k.At("precipitation") = 2.0;
  CellState s;
  s.solid = 30.0;
  s.liquid = 0.05;
  s.pack = 268.0;
  s.surface = 268.0;
  EXPECT_EQ(k.Kernel(s, -5.0), 0.0);
  ASSERT_EQ(k.model->calls.size(), 3u);
  EXPECT_DOUBLE_EQ(k.model->calls[0].amount, 2.0);
  EXPECT_DOUBLE_EQ(k.model->calls[1].amount, -s.evaporation);
  EXPECT_DOUBLE_EQ(k.model->calls[2].amount, 0.05);
  EXPECT_EQ(s.liquid, 0.0);
  EXPECT_EQ(s.energy, 0.0);
}

TEST(SnowKernel, SineTermsFollowTheSeason) {
  // RMFMIN 1, RMFMAX 3: 2 + sin((d - 80) 2 pi / 365), by hand, with d = 21 +
  // 2 * 31 on 21 March and 1 on 1 January.
  std::vector<std::string> rows = snowtest::DefaultRows(1);
  rows[11] = "1.0";
  rows[12] = "3.0";
  snowtest::WriteSection(rows);
  snowtest::SnowRun run;
  snowtest::SnowProbe* model = run.Build();
  ASSERT_EQ(run.error, 0);
  EXPECT_NEAR(model->RadiationMeltFactorTerm(21, 3), 2.05162, 1e-5);
  EXPECT_NEAR(model->RadiationMeltFactorTerm(1, 1), 1.02215, 1e-5);
  model->iceFactorSeason_.mean = 4.0;
  model->iceFactorSeason_.amplitude = 2.0;
  model->snowFactorSeason_.mean = 1.0;
  EXPECT_NEAR(model->IceRadiationFactorTerm(21, 3), 4.10324, 1e-5);
  EXPECT_NEAR(model->SnowRadiationFactorTerm(21, 3), 1.0, 1e-12);
  // Murray (1967) over ice at 5 deg C.
  EXPECT_NEAR(model->SatVapourPressureIce(5.0), 9.1513, 1e-4);
}

}  // namespace
