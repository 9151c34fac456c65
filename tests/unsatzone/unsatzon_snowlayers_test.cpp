// The layered snow model's set-up in the unsaturated zone: its settings
// section, the snow types, the snow layer stacks (fresh or read) and their
// first temperatures at the first step begin.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "worker_fixture.h"

namespace {

using unsattest::AsciiGridText;
using unsattest::AsciiStackText;
using unsattest::DefaultSection;
using unsattest::HeatSection;
using unsattest::kNodata;
using unsattest::UnsatProbe;
using unsattest::UnsatRun;

const char* const kStackFiles[] = {"swes.stk", "swel.stk", "temps.stk", "thetas.stk", "hhyds.stk",
                                   "hgeos.stk", "qus.stk",  "thicks.stk", "dens.stk",  "upper.asc"};

// The ice's weight as dry matter in snow and soil, se and seSoil, also
// changes snow-free columns.
std::string SnowModelSection(const std::string& se = "0.2", const std::string& seSoil = "0.9") {
  std::string text = "[LayeredSnowModel]\n1\n2   method\n450   max density\n500   max density\n1.5   offset\n"
                     "0.7   drainage\n0.08   holding capacity\n" + se + "   se\n" + seSoil + "   se soil\n";
  for (int k = 0; k < 10; ++k) text += std::string(kStackFiles[k]) + "\n" + std::to_string(k + 1) + "\n";
  return text + "\n";
}

// A snow type of `layers` layers of 0.1 m.
std::string SnowType(int code, int layers) {
  return std::to_string(code) + " snow method = MultipleHorizons { layers = " + std::to_string(layers) +
         "; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02;\n  alpha = 5; Par_n = 2; thickness = 0.1; "
         "DryDensity = 300; }\n";
}

std::string SnowProperties(const std::vector<std::string>& entries) {
  std::string text = "[LayeredSnowProperties]\n" + std::to_string(entries.size()) + "   snow types\n";
  for (const std::string& e : entries) text += e;
  return text + "\n";
}

UnsatRun& Build(UnsatRun& run, const std::string& tail, const std::string& readSwitch = "0") {
  auto s = DefaultSection(2, 1, 8);
  s.storage[0] = readSwitch + "   read storage";
  s.tail = tail;
  s.Write();
  run.Build();
  return run;
}

TEST(LayeredSnowSection, MissingOrSwitchedOffReadsNothingFurther) {
  for (const std::string& tail : {HeatSection(), HeatSection() + "[LayeredSnowModel]\n0\nnot a number\n\n"}) {
    UnsatRun run;
    Build(run, tail);
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(run.model->IsLayeredSnowOn(), 0);
    EXPECT_EQ(run.model->GetSnowTypeTable(), nullptr);
    EXPECT_EQ(run.domain.Entry("theta_Snow"), nullptr);
  }
}

// The ERROR comes before any value after the switch is read: the section
// holds nothing more.
TEST(LayeredSnowSection, SwitchedOnWithoutHeatTransferEndsWith1041) {
  UnsatRun run;
  Build(run, "[LayeredSnowModel]\n1\n\n");
  EXPECT_EQ(run.error, 1041);
  EXPECT_TRUE(run.ConsoleHas("ERROR:\n-----------------\n Error in model configuration: when using "
                             "[LayeredSnowModel], [heat_transfer] must be used as well.\nIt is currently not "
                             "implemented to rout water through the snow without accounting\nfor the temperature of "
                             "the snow pack. So you need to either switch heat_transfer on or LayeredSnowModel off\n"
                             "-----------------\n"))
      << run.Console();
}

TEST(LayeredSnowSection, ValuesAndSnowTypesAreReadWithTheHeatDefaults) {
  UnsatRun run;
  Build(run, HeatSection() + SnowModelSection() + SnowProperties({SnowType(1, 3), SnowType(2, 3)}));
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& s = run.model->layeredSnow_;
  EXPECT_EQ(run.model->IsLayeredSnowOn(), 1);
  EXPECT_EQ(s.method, 2);
  EXPECT_EQ(s.maxDensity[0], 450.0);
  EXPECT_EQ(s.maxDensity[1], 500.0);
  EXPECT_EQ(run.model->GetFreshSnowTemperatureOffset(), 1.5);
  EXPECT_EQ(s.drainageDensity, 0.7);
  EXPECT_EQ(s.waterHoldingCapacity, 0.08);
  EXPECT_EQ(s.seEffectiveness, 0.2);
  EXPECT_EQ(s.seEffectivenessSoil, 0.9);
  EXPECT_EQ(s.outputs[9].fileName, "upper.asc");
  EXPECT_EQ(s.outputs[9].code, 10);
  const SoilRecord* types = run.model->GetSnowTypeTable();
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types[0].code, 2);
  EXPECT_EQ(types[0].layers, 3);
  EXPECT_EQ(types[2].code, 2);
  // Given values stay; missing ones take "[heat_transfer]"'s (3.5 J/(kg K),
  // 5.5 W/(m K), 6.5 m/s in the fixture's section).
  EXPECT_EQ(types[1].DryDensity[3], 300.0);
  EXPECT_EQ(types[1].DryHeatCapacity[3], 3.5);
  EXPECT_EQ(types[1].DryThermalConduct[2], 5.5);
  EXPECT_EQ(types[1].KMinFrozenSoil, 6.5);
  EXPECT_GT(types[1].liquidTable[1].size(), 1u);
}

TEST(LayeredSnowSection, UnequalLayerCountsAndOldStyleEntriesEndWith30) {
  struct Case {
    std::vector<std::string> entries;
    const char* message;
  };
  const Case cases[] = {
      {{SnowType(1, 3), SnowType(2, 4)},
       "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 4 layers, but "
       "snow type 1: 3 layers)\n\n"},
      {{"1 0.1 0.2 0.3 0.4 0.5 0.6\n"},
       "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style soil "
       "table entries are allowed here\n\n"},
      // The snow model would take snow type 1 of an empty table.
      {{}, "[LayeredSnowProperties] must hold at least one snow type (the number of snow types is 0)"},
  };
  for (const Case& c : cases) {
    UnsatRun run;
    Build(run, HeatSection() + SnowModelSection() + SnowProperties(c.entries));
    EXPECT_EQ(run.error, 30);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

// A fresh start: the heights stacked up from the soil surface, the residual
// content, no snow anywhere; nodata outside the basin.
TEST(LayeredSnowStacks, FreshStacksStartWithoutSnow) {
  UnsatRun run;
  Build(run, HeatSection() + SnowModelSection() + SnowProperties({SnowType(1, 3)}));
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto stack = [&](const char* name) { return run.domain.Entry(name)->stack; };
  const double surface = run.model->geodeticHeads_[2][3][0];
  for (int k = 0; k <= 3; ++k) {
    EXPECT_NEAR(stack("geodetic_height_Snow")[2][3][k], surface + 0.1 * (3 - k), 1e-12) << k;
    if (k >= 1) {
      EXPECT_EQ(stack("theta_Snow")[2][3][k], 0.02);
      EXPECT_EQ(stack("q_down_Snow")[2][3][k], 0.0);
      // Heads below the middle heights by the suction of the residual content.
      EXPECT_LT(stack("hydraulic_heads_Snow")[2][3][k], surface + 0.1 * (3 - k) + 0.05);
    }
    for (const char* name : {"SnowLayerThickness", "SnowDensity", "Temperature_Stack_Snow"}) {
      EXPECT_EQ(stack(name)[2][3][k], -9999.0) << name;
    }
    EXPECT_EQ(stack("SnowWaterEquivalentSolid")[2][3][k], 0.0);
    EXPECT_EQ(stack("theta_Snow")[1][3][k], kNodata);
    EXPECT_EQ(stack("SnowWaterEquivalentSolid")[1][3][k], kNodata);
  }
  EXPECT_EQ(run.domain.Grid("upperIndexSnow")[2][3], 3.0);
  EXPECT_EQ(run.domain.Grid("upperIndexSnow")[1][3], kNodata);
  EXPECT_EQ(run.domain.Entry("SnowWaterEquivalentSolid")->fileName, std::string("swes.stk"));
  EXPECT_TRUE(run.model->snow_.temperaturesPending);
}

// Storage read switch 1: the stacks come from their files; a wrong level
// count ends with 13, the first stack read naming snow levels.
TEST(LayeredSnowStacks, ReadStacksCheckTheirLevelCount) {
  const auto writeStacks = [](int thetaLevels, int heightLevels) {
    unsattest::WriteState(3);
    testsupport::WriteFile("temper.stk", AsciiStackText(3, unsattest::Cell));
    for (int k = 0; k < 10; ++k) {
      const int levels = k == 3 ? thetaLevels : k == 5 ? heightLevels : 2;
      const auto value = [k](int r, int c, int l) { return unsattest::Cell(r, c, l) + 100 * k; };
      testsupport::WriteFile(kStackFiles[k], k == 9 ? AsciiGridText([](int r, int c) {
        return unsattest::InDomain(r, c) ? 1.0 : kNodata;
      })
                                                     : AsciiStackText(levels, value));
    }
  };
  struct Case {
    int thetaLevels, heightLevels;
    const char* message;
  };
  const Case cases[] = {
      {3, 2, "wrong number of snow levels in stack thetas.stk (there are 3 level, it must be 2"},
      {2, 4, "wrong number of levels in stack hgeos.stk (there are 4 level, it must be 2"},
  };
  for (const Case& c : cases) {
    UnsatRun run;
    writeStacks(c.thetaLevels, c.heightLevels);
    Build(run, HeatSection() + SnowModelSection() + SnowProperties({SnowType(1, 2)}), "1");
    EXPECT_EQ(run.error, 13);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
  UnsatRun run;
  writeStacks(2, 2);
  Build(run, HeatSection() + SnowModelSection() + SnowProperties({SnowType(1, 2)}), "1");
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.domain.Entry("SnowWaterEquivalentSolid")->stack[2][3][1], unsattest::Cell(2, 3, 1));
  EXPECT_EQ(run.domain.Entry("Temperature_Stack_Snow")->stack[2][3][2], unsattest::Cell(2, 3, 2) + 200);
  EXPECT_EQ(run.domain.Grid("upperIndexSnow")[2][3], 1.0);
  EXPECT_FALSE(run.model->snow_.temperaturesPending);
}

// The row worker with heat transfer (implicit, method 11) and, when
// snowOn, three snow layers on an 8-layer loam; cold air everywhere.
// The snow model's surface temperature grid "surftemp" (K) and the sealed
// soil's runoff are there, nodata and 0 until a test sets them; before runs
// after the model is built and before the first step begin. The ice of
// the pack weighs as water in its hydraulic functions unless se says else.
struct SnowWorkerRun : unsattest::WorkerRun {
  explicit SnowWorkerRun(bool snowOn, const unsattest::Subbasin& subbasin = {},
                         const std::function<void(SnowWorkerRun&)>& before = {}, const std::string& se = "0")
      : WorkerRun(WithSnow(snowOn, subbasin, se), unsattest::ThermalLoam()) {
    Add("temperature", [this](int r, int c) { return domain.Inside(r, c) ? -5.0 : kNodata; });
    surface = Add("surftemp", [](int, int) { return kNodata; });
    sealed = Add("DirectRunoffSiltingUp", [this](int r, int c) { return domain.Inside(r, c) ? 0.0 : kNodata; });
    domain.landuseTable[1].SetJulDays(std::vector<int>{1, 366});
    UnsatProbe& m = Model();
    for (int c = 2; c <= 9; ++c) SetDryColumn(2, c, 1.0);
    if (before) before(*this);
    m.UnsatStepBegin(0, 12, 1, 6, 2001, 0);
  }
  double** surface = nullptr;
  double** sealed = nullptr;
  static unsattest::UnsatSection WithSnow(bool snowOn, const unsattest::Subbasin& subbasin, const std::string& se) {
    unsattest::UnsatSection section = unsattest::Section(2, subbasin);
    section.tail = unsattest::HeatTransfer(11) +
                   (snowOn ? SnowModelSection(se, "1") + SnowProperties({SnowType(1, 3)}) : std::string());
    return section;
  }
  double*** Stack(const char* name) { return domain.Entry(name)->stack; }
  // Layers from..3 of a cell hold ice and liquid water (mm) in 0.1 m at the
  // temperature T; the layers above are empty.
  void SetPack(int r, int c, int from, double solid, double liquid, double T) {
    for (int i = from; i <= 3; ++i) {
      Stack("SnowWaterEquivalentSolid")[r][c][i] = solid;
      Stack("SnowWaterEquivalentLiquid")[r][c][i] = liquid;
      Stack("SnowLayerThickness")[r][c][i] = 0.1;
      Stack("SnowDensity")[r][c][i] = (solid + liquid) / 100.0;
      Stack("Temperature_Stack_Snow")[r][c][i] = T;
    }
    domain.Grid("upperIndexSnow")[r][c] = from;
  }
  double Pack(int r, int c) {
    double sum = 0.0;
    for (int i = 1; i <= 3; ++i)
      sum += Stack("SnowWaterEquivalentSolid")[r][c][i] + Stack("SnowWaterEquivalentLiquid")[r][c][i];
    return sum;
  }
};

// A wet pack on one cell: its water is split into ice and the liquid the
// ice holds, the rest leaves as melt, no water is created, and the stacks
// agree with each other. A cell without snow goes exactly as without the
// snow model.
TEST(LayeredSnowWorker, WetPackDrainsItsExcessLiquidAndSnowFreeCellsAreUnchanged) {
  SnowWorkerRun run(true);
  UnsatProbe& m = run.Model();
  // The first step begin found no snow anywhere.
  EXPECT_EQ(run.domain.Grid("upperIndexSnow")[2][3], 4.0);
  EXPECT_EQ(run.Stack("Temperature_Stack_Snow")[2][3][3], -9999.0);
  double before = 0.0;
  for (int i = 2; i <= 3; ++i) {
    run.Stack("SnowWaterEquivalentSolid")[2][3][i] = 20.0;
    run.Stack("SnowWaterEquivalentLiquid")[2][3][i] = 10.0;
    run.Stack("SnowLayerThickness")[2][3][i] = 0.1;
    run.Stack("SnowDensity")[2][3][i] = 0.3;
    run.Stack("Temperature_Stack_Snow")[2][3][i] = -1.0;
    before += 30.0;
  }
  run.domain.Grid("upperIndexSnow")[2][3] = 2.0;
  run.SubStep();

  EXPECT_GT(m.SubStepSnowMelt(), 0.0);
  const int u = static_cast<int>(run.domain.Grid("upperIndexSnow")[2][3]);
  EXPECT_GE(u, 1);
  double after = 0.0;
  for (int i = 1; i <= 3; ++i) {
    const double solid = run.Stack("SnowWaterEquivalentSolid")[2][3][i];
    const double liquid = run.Stack("SnowWaterEquivalentLiquid")[2][3][i];
    after += solid + liquid;
    if (i < u) continue;
    EXPECT_LE(liquid, 0.08 * solid + 1e-12) << i;
    EXPECT_NEAR(run.Stack("theta_Snow")[2][3][i] * 1000.0 * run.Stack("SnowLayerThickness")[2][3][i], solid + liquid,
                1e-9)
        << i;
    EXPECT_LE(run.Stack("SnowDensity")[2][3][i], 1.0);
  }
  EXPECT_GT(after, 0.0);
  EXPECT_LE(after + m.SubStepSnowMelt(), before + 1e-9);

  SnowWorkerRun bare(false);
  bare.SubStep();
  for (int j = 1; j <= 8; ++j) EXPECT_EQ(m.theta_[2][5][j], bare.Model().theta_[2][5][j]) << j;
  EXPECT_EQ(run.domain.Grid("upperIndexSnow")[2][5], 4.0);
}

// A snow-free cell with its table at the surface (groundwater layer 0)
// reads the head of the surface entry; the empty snow layer above it must
// not change it: rain on the saturated column runs off at the surface just
// as without the snow model.
TEST(LayeredSnowWorker, SnowFreeCellWithTheTableAtTheSurfaceRunsOffAsWithoutSnowLayers) {
  const auto run = [](bool snowOn, std::vector<double>& theta) {
    unsattest::Subbasin still;
    still.baseflow = 0.0;  // keeps the table where it is
    SnowWorkerRun w(snowOn, still);
    std::vector<double> wet(8, unsattest::kLoam.thetaS);
    wet[0] -= 0.05;
    w.SetColumn(2, 6, wet, 0, 0.0);
    w.input[2][6] = 20.0;
    w.SubStep();
    for (int j = 1; j <= 8; ++j) theta.push_back(w.Model().theta_[2][6][j]);
    EXPECT_EQ(w.Model().groundwaterLevel_[2][6], 0.0);
    return std::pair{w.Result("infiltration_excess", 2, 6), w.Result("directflow", 2, 6)};
  };
  std::vector<double> thetaSnow, thetaBare;
  const auto snow = run(true, thetaSnow);
  const auto bare = run(false, thetaBare);
  EXPECT_GT(bare.first, 0.0);
  EXPECT_EQ(snow.first, bare.first);
  EXPECT_EQ(snow.second, bare.second);
  EXPECT_EQ(thetaSnow, thetaBare);
}

// Water of a sub-step on cells with a pack: input and sealed-soil runoff =
// change of pack and soil water + infiltration excess + interflow (no base
// flow, no evapotranspiration). The water the pack drains reaches the soil;
// what the first layer cannot hold runs off, and so does input the top of
// the pack does not take.
TEST(LayeredSnowWorker, PackAndSoilKeepTheWaterBalance) {
  unsattest::Subbasin still;
  still.baseflow = 0.0;
  SnowWorkerRun run(true, still);
  const struct {
    const char* name;
    int c;
    int from;
    double solid, liquid, input, sealed;
    bool wetSoil;
  } cases[] = {
      {"wet pack drains into the soil", 3, 2, 20.0, 10.0, 0.0, 0.0, false},
      {"rain and sealed runoff on a pack", 4, 1, 15.0, 6.0, 5.0, 3.0, false},
      {"a layer without ice goes, its water drains", 5, 3, 0.04, 2.0, 0.0, 0.0, false},
      {"a saturated soil lets the melt run off", 6, 2, 20.0, 12.0, 4.0, 2.0, true},
      {"sealed runoff on a snow-free cell", 7, 4, 0.0, 0.0, 2.0, 3.0, false},
  };
  UnsatProbe& m = run.Model();
  for (const auto& c : cases) {
    if (c.wetSoil) run.SetColumn(2, c.c, std::vector<double>(8, unsattest::kLoam.thetaS), 8, -1.2);
    if (c.from <= 3) run.SetPack(2, c.c, c.from, c.solid, c.liquid, 0.0);
    run.input[2][c.c] = c.input;
    run.sealed[2][c.c] = c.sealed;
  }
  std::vector<double> before;
  for (const auto& c : cases) before.push_back(run.Pack(2, c.c) + run.Water(2, c.c));
  run.SubStep();
  EXPECT_GT(m.SubStepSnowMelt(), 0.0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const double after = run.Pack(2, c.c) + run.Water(2, c.c);
    const double out = run.Result("infiltration_excess", 2, c.c) + run.Result("interflow", 2, c.c);
    EXPECT_NEAR(after - before[i] + out, c.input + c.sealed, 1e-9) << c.name;
    EXPECT_EQ(m.baseflow_[2][c.c], 0.0) << c.name;
  }
  EXPECT_GT(run.Result("infiltration_excess", 2, 6), 0.0);
  EXPECT_EQ(run.domain.Grid("upperIndexSnow")[2][5], 4.0);
}

// The heat of a pack: its top follows the snow model's surface temperature
// (K) where the snow model gives one, else the air; a cold pack's liquid
// water freezes on the snow's freezing curve instead of draining. Its ice
// blocks the flow (se 1), so the pack stays in place.
TEST(LayeredSnowWorker, HeatRunsThroughThePackFromItsSurface) {
  SnowWorkerRun run(true, {}, {}, "1");
  run.SetPack(2, 3, 1, 20.0, 0.0, -2.0);
  run.SetPack(2, 4, 1, 20.0, 0.0, -2.0);
  run.surface[2][3] = 273.16 - 20.0;
  run.SubStep();
  double*** T = run.Stack("Temperature_Stack_Snow");
  // Air at -5: both tops cool, the one under the -20 surface more.
  EXPECT_LT(T[2][4][1], -2.0);
  EXPECT_GT(T[2][4][1], -5.0);
  EXPECT_LT(T[2][3][1], T[2][4][1] - 1.0);
  EXPECT_GT(T[2][3][1], -20.0);
  for (int i = 1; i <= 2; ++i) EXPECT_LE(T[2][3][i], T[2][3][i + 1]) << i;
  EXPECT_LE(T[2][3][3], 0.0);

  SnowWorkerRun cold(true, {}, {}, "1");
  cold.SetPack(2, 5, 2, 20.0, 5.0, -5.0);
  cold.SubStep();
  EXPECT_EQ(cold.Model().SubStepSnowMelt(), 0.0);
  // Hardly any of it seeps into the soil.
  EXPECT_NEAR(cold.Pack(2, 5), 50.0, 1e-4);
  for (int i = 2; i <= 3; ++i) {
    const double solid = cold.Stack("SnowWaterEquivalentSolid")[2][5][i];
    EXPECT_LT(cold.Stack("SnowWaterEquivalentLiquid")[2][5][i], 0.08 * solid) << i;
    EXPECT_GT(solid, 20.0) << i;
  }
}

// With response units, a member cell ends the sub-step with its master's
// pack.
TEST(LayeredSnowWorker, ResponseUnitMembersTakeTheirMastersPack) {
  SnowWorkerRun run(true, {}, [](SnowWorkerRun& r) {
    UnsatProbe& m = r.Model();
    m.responseUnitSwitch_ = 1;
    m.responseUnitGrid_ = r.Add("units", [&r](int row, int c) {
      return r.domain.Inside(row, c) ? 4.0 * (row - 2) + (c - 2) / 2 + 1 : kNodata;
    });
    m.masterResponseUnitGrid_ =
        r.Add("masters", [&r](int row, int c) { return r.domain.Inside(row, c) && c % 2 == 0 ? 1.0 : kNodata; });
  });
  UnsatProbe& m = run.Model();
  run.SetPack(2, 4, 2, 20.0, 10.0, -1.0);
  run.SetPack(2, 5, 1, 5.0, 0.0, -3.0);  // the member's own pack goes
  m.UnsatSubStep(0, 12, 1, 6, 2001, 1);
  EXPECT_EQ(run.domain.Grid("upperIndexSnow")[2][5], run.domain.Grid("upperIndexSnow")[2][4]);
  for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
                           "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                           "SnowLayerThickness", "SnowDensity"})
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(run.Stack(name)[2][5][i], run.Stack(name)[2][4][i]) << name << " " << i;
  EXPECT_GT(run.Pack(2, 5), 0.0);
}

}  // namespace
