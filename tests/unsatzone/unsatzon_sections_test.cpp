// The sections the unsaturated zone reads besides "[unsatzon_model]":
// "[heat_transfer]", "[ArcVegIntegration]", "[unsatzon_tuning]" and
// "[permafrost]", and the soil table's adaptation to the heat model.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tables/soiltable.h"
#include "unsat_fixture.h"

namespace {

using unsattest::ArcVegSection;
using unsattest::DefaultSection;
using unsattest::HeatSection;
using unsattest::UnsatRun;

// Checks what construction makes of the sections that follow the model's own one in the control
// file: defaults when a section is absent, the order in which values are read, and the error codes
// for missing or impossible ones. BuildWithTail appends the given text to a method-2 section,
// writes the file and only then builds, so grids, soil table and output directory must be set on
// run.domain before the call. The tests read the outcome from run.error, the console text and the
// model's fields. The settings range test writes its section itself, because it also changes head
// and storage lines.
UnsatRun& BuildWithTail(UnsatRun& run, const std::string& tail) {
  auto s = DefaultSection(2, 1, 8);
  s.tail = tail;
  s.Write();
  run.Build();
  return run;
}

// The two lists are compared by position, so a default added to one needs its field at the same
// place in the other.
TEST(UnsatHeatSection, AbsentSectionKeepsEveryDefault) {
  UnsatRun run;
  BuildWithTail(run, "");
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& h = run.model->heat_;
  EXPECT_EQ(run.model->IsHeatTransferOn(), 0);
  const std::vector<double> defaults = {12.0,   -0.007, 800.0,  1500.0, 0.58,     1e-10,  0.5562,
                                        2.33,   4187.0, 1940.0, 2090.0, 334000.0, 1000.0, 1.22,
                                        0.5,    60.0,   1800.0, 1.0,    1.0};
  const std::vector<double> held = {h.lowBoundBase, h.lapseRate, h.cDrySoil,   h.rhoDrySoil,      h.lamDrySoil,
                                    h.kMin,         h.lamWater,  h.lamIce,     h.cWater,          h.cIce20,
                                    h.cIce0,        h.latentHeat, h.rhoWater,  h.factor,          h.seForStatistics,
                                    h.shortestStep, h.longestStep, h.nFactorFreezing, h.nFactorThawing};
  EXPECT_EQ(held, defaults);
  // These settings belong to [unsatzon_tuning] and [permafrost], which are absent here as well.
  EXPECT_EQ(run.model->maxError_, 1e-5);
  EXPECT_EQ(run.model->maxIterations_, 100);
  EXPECT_EQ(run.model->reducedKsat_, 1e-9);
}

TEST(UnsatHeatSection, SwitchedOnSectionIsReadInOrderAndOffReadsOnlyTheSwitch) {
  UnsatRun run;
  run.domain.outputDirectory = "results/";
  std::filesystem::create_directory("results");  // the statistics tables are written there
  BuildWithTail(run, HeatSection() + ArcVegSection("0"));
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& h = run.model->heat_;
  EXPECT_EQ(run.model->IsHeatTransferOn(), 1);
  EXPECT_EQ(h.method, 11);
  // The numbers mark their place among the nineteen settings: lowBoundBase, the first, is 1.5 and
  // nFactorThawing, the last, is 19.5, so a line skipped or read twice would show at the end. The
  // factor stands outside this row with 3.5.
  EXPECT_EQ(h.lowBoundBase, 1.5);
  EXPECT_EQ(h.factor, 3.5);
  EXPECT_EQ(h.nFactorThawing, 19.5);
  // The point file's name gets the output directory in front, while the names of the statistics
  // table and the stack stay as the section gives them.
  EXPECT_EQ(h.pointTemperatureFile, "results/temperature.txt");
  using U = unsatzonmodellklasse;
  EXPECT_EQ(h.outputs[U::kTemperatureStatistics].fileName, "temper.sta");
  EXPECT_EQ(h.outputs[U::kTemperatureStatistics].code, 1001);
  EXPECT_EQ(h.outputs[U::kSoilSeStack].fileName, "se.stk");
  EXPECT_EQ(h.outputs[U::kSoilSeStack].code, 3);
  // ArcVeg switched off is still read whole.
  EXPECT_EQ(run.model->arcVeg_.on, 0);
  // Unlike [heat_transfer], this section delivers its values even with switch 0; outputs[6] is the
  // seventh pair of name and code.
  EXPECT_EQ(run.model->arcVeg_.waitingDays, 10);
  EXPECT_EQ(run.model->arcVeg_.outputs[6].fileName, "arcveg7.asc");
  EXPECT_EQ(run.model->arcVeg_.outputs[6].code, 7);

  // Switched off: garbage after the switch is never read.
  UnsatRun off;
  BuildWithTail(off, "[heat_transfer]\n0   switch\nnot a method\n");
  ASSERT_EQ(off.error, 0) << off.Console();
  EXPECT_EQ(off.model->IsHeatTransferOn(), 0);
}

TEST(UnsatHeatSection, MissingValuesAreCode17NamingThePrompt) {
  // Each text stops just before the value its prompt names. In the second one, 1 is the switch, 11
  // the method, 0 and 0 the unused lines, 1 and 2 the first two settings, so dTModCDrySoil is the
  // first value not found. In the last one the heat section is complete and ArcVeg ends after its
  // switch and start day.
  const struct {
    std::string tail;
    const char* prompt;
  } cases[] = {
      // The two unused lines must be present.
      {"[heat_transfer]\n1\n11\n0\n", " second unused line of heat_transfer "},
      {"[heat_transfer]\n1\n11\n0\n0\n1\n2\n", " dTModCDrySoil "},
      {HeatSection().substr(0, HeatSection().find("se.stk")), "name of the SE-stack (heat-tr.mod.) in "},
      {HeatSection() + "[ArcVegIntegration]\n1\n150\n", "ArcVeg end Julian Day in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    UnsatRun run;
    BuildWithTail(run, c.tail);
    EXPECT_EQ(run.error, 17);
    // The message closes with unsatzon_model whichever section the value is missing from; only the
    // prompt tells them apart.
    EXPECT_TRUE(run.ConsoleHas(std::string("error in control file, ") + c.prompt + "; unsatzon_model"))
        << run.Console();
  }
}

// The presence of the section decides, not its switch. Next to an active [heat_transfer] the same
// section with switch 0 is accepted, as the test of the switched-on section shows.
TEST(UnsatArcVegSection, PresentWithoutHeatTransferIsCode1100WhateverItsSwitch) {
  for (const char* switchLine : {"0", "1"}) {
    SCOPED_TRACE(switchLine);
    UnsatRun run;
    BuildWithTail(run, ArcVegSection(switchLine));
    EXPECT_EQ(run.error, 1100);
    EXPECT_TRUE(run.ConsoleHas("ArcVeg integration is only available if heat_transfer is switched on. "))
        << run.Console();
  }
}

// Written byte for byte, so that the line ends are the ones tested.
TEST(UnsatTuningSection, KeyValueLinesEndInLineFeedOrCarriageReturnAndLineFeed) {
  // A key that is present but has no readable value gives 0, not the default: "max_error 1e-6"
  // lacks the equals sign and leaves 0, and "many" leaves 0 iterations. A key that is not reached
  // keeps its default, 1e-5 or 100, as max_iterations does behind an empty line. Blanks or a tab
  // around key and equals sign do no harm, nor does text after the number.
  const struct {
    const char* name;
    std::string section;
    double maxError;
    double maxIterations;
  } cases[] = {
      {"CR LF", "[unsatzon_tuning]\r\nmax_error=1e-6\r\n  max_iterations = 50\r\n\r\n", 1e-6, 50},
      {"LF", "[unsatzon_tuning]\nmax_error=1e-6\n\tmax_iterations = 50\n\n", 1e-6, 50},
      {"no equals sign", "[unsatzon_tuning]\r\nmax_error 1e-6\r\n\r\n", 0, 100},
      {"not a number", "[unsatzon_tuning]\nmax_iterations = many\n\n", 1e-5, 0},
      {"other keys are ignored", "[unsatzon_tuning]\nmin_error=3\nmax_error=2e-4 # note\n\n", 2e-4, 100},
      // An empty line ends the section.
      {"empty line", "[unsatzon_tuning]\nmax_error=1e-6\n\nmax_iterations=50\n", 1e-6, 100},
      {"empty CR LF line", "[unsatzon_tuning]\r\nmax_error=1e-6\r\n\r\nmax_iterations=50\r\n", 1e-6, 100},
      {"absent", "", 1e-5, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnsatRun run;
    BuildWithTail(run, c.section);
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(run.model->maxError_, c.maxError);
    EXPECT_EQ(run.model->maxIterations_, c.maxIterations);
  }
}

// The solver stops at convergence or at this count, per cell and sub-step.
TEST(UnsatTuningSection, RefusesMoreThanTenThousandIterationsWithCode17) {
  UnsatRun run;
  // The message prints the value as 1e+09, so the range is checked on the floating-point number
  // that was read.
  BuildWithTail(run, "[unsatzon_tuning]\nmax_iterations = 1e9\n\n");
  EXPECT_EQ(run.error, 17);
  EXPECT_TRUE(run.ConsoleHas(", [unsatzon_tuning], max_iterations: 1e+09 is outside 0 to 10000")) << run.Console();
}

TEST(UnsatPermafrostSection, ReadOnlyWithTheThreeGridsAndHeatTransferOff) {
  // The last line, 2e-10, is the value that must arrive in reducedKsat_ in place of the default
  // 1e-9.
  const std::string permafrost = "[permafrost]\n1\n5\n20\nthaw.sta 0\n2e-10\n";
  // Once all three grids exist and heat transfer is off, the section is required, and its absence
  // is code 17. With one grid fewer, or with heat transfer on, the tail holds no [permafrost]
  // section and construction still succeeds, which shows that it is not looked for.
  const struct {
    const char* name;
    std::vector<std::string> grids;
    std::string tail;
    int error;
    double reducedKsat;
    bool bound;
  } cases[] = {
      {"three grids", {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}, permafrost, 0, 2e-10, true},
      {"section missing", {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}, "", 17, 0, false},
      {"two grids", {"PermafrostThawDepth", "ThawCoeffPermaFrost"}, "", 0, 1e-9, false},
      {"heat transfer on", {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}, HeatSection(), 0, 1e-9,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnsatRun run;
    // The grids must be in the domain before the build, because construction decides by them
    // whether to read the section.
    for (const std::string& grid : c.grids) run.domain.AddGrid(grid + ".asc", grid, [](int, int) { return 0.0; });
    BuildWithTail(run, c.tail);
    ASSERT_EQ(run.error, c.error) << run.Console();
    if (c.error != 0) {
      EXPECT_TRUE(run.ConsoleHas("error in control file, [permafrost]; (EOF)not found!")) << run.Console();
      continue;
    }
    EXPECT_EQ(run.model->reducedKsat_, c.reducedKsat);
    // Slot 0 means that no thaw depth grid was bound.
    EXPECT_EQ(run.model->permafrostThawDepthSlot_ != 0, c.bound);
  }
}

TEST(UnsatHeatSection, SoilTableTakesTheHeatDefaultsAndTheRetentionFactor) {
  DiagnosticsLog log("", 4);
  const std::string block =
      "7 loam method = MultipleHorizons { layers = 2; ksat = 1e-5; theta_sat = 0.43; theta_res = 0.045; "
      "alpha = 14.5; Par_n = 2.68; thickness = 0.1; DryDensity = 1200; KMinFrozenSoil = 1e-8; }";
  // The reference goes through the same parser with the same block, so its tables can differ from
  // the model's only through the factor or the way they are built.
  SoilRecord reference(1);
  ParseSoilBlock(reference, log, block);
  ASSERT_EQ(reference.layers, 2);
  // The block gives no heat capacity, and a negative value marks that; without this premise the
  // check for 3.5 further down would prove nothing.
  ASSERT_LT(reference.DryHeatCapacity[1], 0.0);
  // Layer 0 is built too, since the tables are compared whole below. The factor must equal the one
  // handed to HeatSection.
  for (int layer = 0; layer <= 2; ++layer) reference.BuildRetentionTables(layer, 3.5);

  for (bool heatOn : {true, false}) {
    SCOPED_TRACE(heatOn);
    UnsatRun run;
    run.domain.soilTable.assign(2, SoilRecord{});
    run.domain.soilTable[0].code = 1;
    ParseSoilBlock(run.domain.soilTable[1], log, block);
    // The block's 1e-8 gives way to a negative value, the mark of a value not given, so that
    // dTModKmin has something to fill.
    run.domain.soilTable[1].KMinFrozenSoil = -1;
    BuildWithTail(run, heatOn ? HeatSection("3.5") : "");
    ASSERT_EQ(run.error, 0) << run.Console();
    const SoilRecord& soil = run.domain.soilTable[1];
    if (!heatOn) {
      // Without the heat model the mark stays in the table.
      EXPECT_LT(soil.DryHeatCapacity[2], 0.0);
      continue;
    }
    // The table's values from the section: dTModCDrySoil 3.5, dTModLamDrySoil
    // 5.5, dTModKmin 6.5; a given density stays.
    EXPECT_EQ(soil.DryDensity[2], 1200.0);
    EXPECT_EQ(soil.DryHeatCapacity[2], 3.5);
    EXPECT_EQ(soil.DryThermalConduct[1], 5.5);
    EXPECT_EQ(soil.KMinFrozenSoil, 6.5);
    EXPECT_EQ(soil.liquidTable, reference.liquidTable);
    EXPECT_EQ(soil.freezeShiftTable, reference.freezeShiftTable);
  }
}

}  // namespace

namespace {

// Settings of the soil model outside what they can be end with 17, naming
// the section, the key and the value.
TEST(UnsatSettingsRanges, RefusesImpossibleSettingsWithCode17) {
  std::string heat = HeatSection();
  // The search text includes both line ends, so that it matches a whole line and not the tail of a
  // longer number; 10 is its length. Should HeatSection print its numbers differently, find fails
  // and replace throws std::out_of_range instead of testing an unchanged section.
  heat.replace(heat.find("\n3.500000\n"), 10, "\n-800\n");  // dTModCDrySoil
  std::string ice = HeatSection();
  ice.replace(ice.find("\n10.500000\n"), 11, "\ninf\n");  // dTModCIce20
  struct Case {
    // The case of the minimum step needs method 3, as method 2 does not read that line.
    int method;
    std::string tail;
    const char* head;  // replaces line 6, k_sat of the clay layer, when given
    const char* minimumStep;
    const char* message;
  };
  const Case cases[] = {
      {2, heat, nullptr, nullptr, "[heat_transfer], dTModCDrySoil: -800 is outside 0 (excluded) to inf"},
      {2, ice, nullptr, nullptr, "dTModCIce20: inf is not a finite number"},
      {2, "[unsatzon_tuning]\nmax_error = -1e-6\n\n", nullptr, nullptr, "max_error: -1e-06 is outside 0 to inf"},
      {2, "", "-1e-8   k_sat of the clay layer", nullptr, "[unsatzon_model], k_sat. for clay: -1e-08 is outside 0 to inf"},
      {3, "", nullptr, "1e-300   minimum step",
       "[unsatzon_model], minimum dynamic time step in secounds: 1e-300 is outside 1 to inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    unsattest::UnsatSection s = DefaultSection(c.method, 1, 8);
    if (c.head != nullptr) s.head[5] = c.head;
    // The third storage line is the first of those that only method 3 reads.
    if (c.minimumStep != nullptr) s.storage[2] = c.minimumStep;
    s.tail = c.tail;
    s.Write();
    UnsatRun run;
    run.Build();
    EXPECT_EQ(run.error, 17);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

}  // namespace
