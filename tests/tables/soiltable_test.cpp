/*
 * Tests the reading of soil entries, both the block form with keys in braces and the older
 * one-line form, into a SoilRecord, and of a whole [soil_table] section into a SoilTable. Most
 * tests build entry text, run a parser with console output captured, then compare the thrown code,
 * the messages and the record's fields. Single entries go straight to ParseSoilBlock or
 * ParseLegacySoilLine, while table tests write a control file and call ReadSoilTable on its
 * stream. Refused block entries give code 29 and refused legacy entries code 30. Per-layer arrays
 * have one element more than there are layers, with layer 1 at index 1.
 */
#include "tables/soiltable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "framework/diaglog.h"
#include "framework/model_object_probe.h"
#include "support/test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Block entry of soil type 7 with every mandatory key; extra keys go after
// them, so that a repeated per-horizon key given there wins.
std::string Block(const std::string& extraKeys, const std::string& layers = "layers = 2 3;") {
  // The default of two horizons with 2 and 3 layers gives arrays of 6 elements: index 0, layers 1
  // and 2 of the first horizon, layers 3 to 5 of the second. A test that needs another geometry
  // passes its own layers text instead of repeating the key in extraKeys.
  return "7 loam method = MultipleHorizons {\n  " + layers +
         " ksat = 1e-5; theta_sat = 0.43; theta_res = 0.045;\n"
         "  alpha = 14.5; Par_n = 2.68; thickness = 0.1 0.2;\n  " +
         extraKeys + "\n}\n";
}

// Googletest builds a new fixture for each test, so log and console start fresh there. Within one
// test, each Run replaces the console text, so messages have to be checked before the next parse.
class SoilTableTest : public ::testing::Test {
 protected:
  // Runs the action with the console captured; returns the thrown code (0
  // when nothing was thrown) and keeps the console text in `console`.
  int Run(const std::function<void()>& action) {
    // ConsoleAndCode gives the text first and the code second; std::tie puts the text into the
    // member and the code into the local.
    int code = 0;
    std::tie(console, code) = ConsoleAndCode(action);
    return code;
  }

  // The record is changed in place and remains with the caller, so its fields can be inspected
  // after the parse. An expected code of 0 is normally asserted before the fields are compared.
  int ParseBlock(SoilRecord& record, const std::string& text) {
    return Run([&] { ParseSoilBlock(record, log, text); });
  }

  // The kind decides how much of the line is read: Richards reads on through the layer values,
  // Topmodel stops after the fourth value that follows the name.
  int ParseLegacy(SoilRecord& record, const std::string& line, int kind = kSoilModelRichards) {
    return Run([&] { ParseLegacySoilLine(record, log, line, kind); });
  }

  // Reads the soil table from a control file of the given text, as the
  // control-file object does with its own stream.
  int ReadTable(const std::string& controlText, int kind, SoilTable& table) {
    // The same relative name is written, stored in the settings and opened, so the file that is
    // read and the file named in messages agree.
    testsupport::WriteFile("control.intern", controlText);
    ModelObjectSettings settings;
    settings.controlFileName = "control.intern";
    ProbeObject reader(log, settings);
    // The reader object owns the opened stream; ReadSoilTable receives just the raw pointer
    // through get().
    reader.controlFile_.reset(std::fopen("control.intern", "r"));
    EXPECT_NE(reader.controlFile_, nullptr);
    // The assignment happens after ReadSoilTable has returned. If it throws, the caller's table
    // keeps its former content and the code is reported.
    return Run([&] { table = ReadSoilTable(reader, reader.controlFile_.get(), kind); });
  }

  DiagnosticsLog log{"diag.xml", 4};
  std::string console;
};

// Values are listed per horizon but stored per layer. With layers = 2 3, thickness 0.1 0.2 becomes
// 0.1 for layers 1 and 2 and 0.2 for layers 3 to 5; index 0 repeats the first horizon's value.
TEST_F(SoilTableTest, ExpandsHorizonValuesToTheirLayers) {
  struct Case {
    std::string keys;
    std::vector<double> thickness, ksat;
  };
  const Case cases[] = {
      {"", {0.1, 0.1, 0.1, 0.2, 0.2, 0.2}, {1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5}},
      // A short list gives its last value to the remaining horizons.
      {"thickness = 0.1;", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, {1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5}},
      // A token that is no number gives 0 to its horizon and all below.
      {"ksat = 2e-5 x;", {0.1, 0.1, 0.1, 0.2, 0.2, 0.2}, {2e-5, 2e-5, 2e-5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SoilRecord record(1);
    ASSERT_EQ(ParseBlock(record, Block(c.keys)), 0) << console;
    EXPECT_EQ(record.layers, 5);
    EXPECT_EQ(record.horizons, 2);
    // Element 0 holds the total, 2 + 3 = 5, and the horizons' own counts follow from index 1.
    EXPECT_EQ(record.layersPerHorizon, (std::vector<std::int32_t>{5, 2, 3}));
    EXPECT_EQ(record.thickness, c.thickness);
    EXPECT_EQ(record.ksat, c.ksat);
    EXPECT_EQ(record.code, 7);
    EXPECT_EQ(record.name, "loam");
  }
}

// The factor applies to each thickness before the depth is summed over the real layers, leaving
// index 0 out: 2 * 0.2 + 3 * 0.4 = 1.6, against 2 * 0.1 + 3 * 0.2 = 0.8 unscaled. EvapMaxDepth
// stays at 0.1 even though the first layer grows to 0.2.
TEST_F(SoilTableTest, ThicknessScalingScalesLayersAndDepthButNotEvapMaxDepth) {
  SoilRecord scaled(1);
  ASSERT_EQ(ParseBlock(scaled, Block("ThicknessScaling = 2;")), 0) << console;
  EXPECT_EQ(scaled.thickness, (std::vector<double>{0.2, 0.2, 0.2, 0.4, 0.4, 0.4}));
  EXPECT_DOUBLE_EQ(scaled.totalDepth, 1.6);
  EXPECT_EQ(scaled.EvapMaxDepth, 0.1);
  EXPECT_THAT(console, HasSubstr("Soil layers for soil type 7 will be scaled by a factor of 2"));

  SoilRecord unscaled(1);
  ASSERT_EQ(ParseBlock(unscaled, Block("ThicknessScaling = 1; EvapMaxDepth = 0.3;")), 0);
  EXPECT_DOUBLE_EQ(unscaled.totalDepth, 0.8);
  EXPECT_EQ(unscaled.EvapMaxDepth, 0.3);
  // The console holds the second parse alone, so the scaling message of the first one cannot
  // disturb this check. A factor of 1 is accepted without a message.
  EXPECT_THAT(console, Not(HasSubstr("scaled")));
}

TEST_F(SoilTableTest, KeysMatchOnlyAsWholeNames) {
  // "ksat" must not be found inside "ksat_topmodel", whichever comes last.
  SoilRecord after(1);
  ASSERT_EQ(ParseBlock(after, Block("ksat_topmodel = 3e-6;")), 0) << console;
  // Layer 3 is the first of the second horizon, so this also shows that the single ksat value was
  // carried down unchanged.
  EXPECT_EQ(after.ksat[3], 1e-5);
  EXPECT_EQ(after.ksat_topmodel, 3e-6);

  // Here the longer name stands before the shorter one, so a search that stopped at the first
  // partial match would store 3e-6 as ksat.
  SoilRecord before(1);
  ASSERT_EQ(ParseBlock(before, "7 loam method = MultipleHorizons { ksat_topmodel = 3e-6; "
                               "layers = 1; ksat = 4e-5; theta_sat = 0.4; theta_res = 0.05; "
                               "alpha = 2; Par_n = 1.5; thickness = 0.2; }"),
            0);
  EXPECT_EQ(before.ksat[1], 4e-5);
  EXPECT_EQ(before.ksat_topmodel, 3e-6);

  // Absent: the default; the character before a key is not tested.
  SoilRecord defaults(1);
  // The search for FCap also matches the tail of XFCap, and for a single-valued key the first
  // match counts, so 7 is stored and not 9.
  ASSERT_EQ(ParseBlock(defaults, Block("XFCap = 7; FCap = 9;")), 0);
  EXPECT_EQ(defaults.ksat_topmodel, 0.00001);
  EXPECT_EQ(defaults.FCap, 7);
}

// The two kinds of key resolve repeats in opposite ways. Block relies on this: a per-horizon key
// in extraKeys overrides the mandatory one, while a repeated single-valued key would leave the
// earlier value in force.
TEST_F(SoilTableTest, RepeatedKeysTakeLastPerHorizonAndFirstSingle) {
  SoilRecord record(1);
  ASSERT_EQ(ParseBlock(record, Block("psi_FC = 100; maxratio = 5;\n psi_FC = 300; maxratio = 8;")),
            0);
  EXPECT_EQ(record.psi_FC, std::vector<double>(6, 300));
  EXPECT_EQ(record.maxratio, 5);
}

TEST_F(SoilTableTest, FillsDefaultsAndDerivedValues) {
  SoilRecord record(1);
  ASSERT_EQ(ParseBlock(record, Block("")), 0) << console;
  EXPECT_EQ(record.FCap, 25);
  EXPECT_EQ(record.mSB, 35);
  // The range is mSB minus FCap, divided by 100: (35 - 25) / 100 = 0.1. The second record below
  // gives (40 - 20) / 100 = 0.2.
  EXPECT_DOUBLE_EQ(record.storageRange, 0.1);
  EXPECT_EQ(record.suction, 300);
  EXPECT_EQ(record.maxratio, 1000);
  // The entry's number is divided by 3600000, as from mm per hour to m per second, and the default
  // of 1000 goes through the same division. Below, 36 becomes 1e-5 and a MacroCapacity of 7.2
  // becomes 2e-6.
  EXPECT_EQ(record.PMacroThresh, 1000 / 3600000.0);
  EXPECT_EQ(record.MacroCapacity, 0);
  EXPECT_EQ(record.MacroDepth, 1);
  EXPECT_EQ(record.CapacityRedu, 1);
  EXPECT_EQ(record.MaxInterflowDepth, 2);
  EXPECT_EQ(record.KMinFrozenSoil, -1);
  // With the key absent the logarithm is -20, which differs from the -27.631 stored when a value
  // of zero or less is written out.
  EXPECT_EQ(record.lnKMinFrozenSoil, -20);
  EXPECT_FALSE(record.isArcVegType);
  EXPECT_EQ(record.psi_FC, std::vector<double>(6, 200));
  EXPECT_EQ(record.Par_tau, std::vector<double>(6, 0.5));
  EXPECT_EQ(record.DryDensity, std::vector<double>(6, -1));
  EXPECT_EQ(record.DryHeatCapacity, std::vector<double>(6, -1));
  EXPECT_EQ(record.DryThermalConduct, std::vector<double>(6, -1));
  // Par_m is derived as 1 - 1 / Par_n when not given, about 0.627 for 2.68. An explicit Par_m
  // takes precedence, as the second record shows.
  EXPECT_EQ(record.Par_m, std::vector<double>(6, 1 - 1 / 2.68));
  // The k_recession default leaves element 0 out.
  EXPECT_EQ(record.k_recession, (std::vector<double>{0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(record.SU_PAR, (std::array<double, 11>{}));
  EXPECT_EQ(record.sand, 0.3333);
  EXPECT_EQ(record.clay, 0.3334);
  // The size is asserted first because the next lines index elements 0 and 5; a shorter table
  // would otherwise be read out of bounds.
  ASSERT_EQ(record.thetaTableB.size(), 6u);
  // Each layer's table starts at theta_sat, and its entry 30 is theta_res.
  EXPECT_EQ(record.thetaTableB[0][0], 0.43);
  EXPECT_EQ(record.thetaTableB[5][30], 0.045);
  ASSERT_EQ(record.freezeShiftTable.size(), 6u);
  EXPECT_EQ(record.liquidTable[5].size(), 1001u);

  SoilRecord given(1);
  ASSERT_EQ(ParseBlock(given, Block("PMacroThresh = 36; MacroCapacity = 7.2; isArcVegType = 1;\n"
                                    "SU_PAR03 = 4.5; SU_PAR10 = 2; Par_m = 0.5 0.6; FCap = 20;\n"
                                    "mSB = 40; DryDensity = 1500 1700;")),
            0);
  EXPECT_DOUBLE_EQ(given.PMacroThresh, 1e-5);
  EXPECT_DOUBLE_EQ(given.MacroCapacity, 2e-6);
  EXPECT_TRUE(given.isArcVegType);
  EXPECT_EQ(given.SU_PAR[3], 4.5);
  EXPECT_EQ(given.SU_PAR[10], 2);
  // Each SU_PAR key fills just the slot of its two-digit number, so slots without a key keep 0.
  EXPECT_EQ(given.SU_PAR[1], 0);
  EXPECT_EQ(given.Par_m, (std::vector<double>{0.5, 0.5, 0.5, 0.6, 0.6, 0.6}));
  EXPECT_DOUBLE_EQ(given.storageRange, 0.2);
  EXPECT_EQ(given.DryDensity, (std::vector<double>{1500, 1500, 1500, 1700, 1700, 1700}));
}

// Zero and negative values have no logarithm, so both take the fixed -27.631, while KMinFrozenSoil
// itself keeps the number as written. A positive value gets its natural logarithm.
TEST_F(SoilTableTest, DerivesLogOfMinimumFrozenConductivity) {
  struct Case {
    std::string value;
    double kMin, lnKMin;
  };
  const Case cases[] = {
      {"KMinFrozenSoil = 0;", 0, -27.631},
      {"KMinFrozenSoil = -3;", -3, -27.631},
      {"KMinFrozenSoil = 2;", 2, std::log(2.0)},
  };
  for (const Case& c : cases) {
    SoilRecord record(1);
    ASSERT_EQ(ParseBlock(record, Block(c.value)), 0) << c.value;
    EXPECT_EQ(record.KMinFrozenSoil, c.kMin) << c.value;
    EXPECT_EQ(record.lnKMinFrozenSoil, c.lnKMin) << c.value;
  }
}

TEST_F(SoilTableTest, KsatRecedesWithDepthWithinEachHorizon) {
  // One horizon of 0.5 m layers: centres 0.25 .. 1.75 m recede, 2.25 m and
  // below keep ksat (MaxInterflowDepth 2).
  SoilRecord one(1);
  ASSERT_EQ(ParseBlock(one, Block("thickness = 0.5; k_recession = 0.5;", "layers = 6;")), 0)
      << console;
  const double k = 1e-5;
  // Each receding layer gets ksat * k_recession ^ depth, the depth being that of its centre. Layer
  // 1 gives 1e-5 * 0.5 ^ 0.25, about 8.4e-6. Index 0 keeps the unreduced value.
  EXPECT_EQ(one.ksat, (std::vector<double>{k, k * std::pow(0.5, 0.25), k * std::pow(0.5, 0.75),
                                           k * std::pow(0.5, 1.25), k * std::pow(0.5, 1.75), k,
                                           k}));

  // Second horizon: the depth restarts at its top; the walk stops for good
  // at the first layer below MaxInterflowDepth.
  SoilRecord two(1);
  ASSERT_EQ(ParseBlock(two, Block("thickness = 0.5; k_recession = 0.5 0.25;", "layers = 2 3;")),
            0);
  // The exponent uses the depth within the horizon, but the limit uses the depth below the
  // surface. Layer 5 has its centre 1.25 m into the second horizon and 2.25 m below the surface,
  // so it is past the limit of 2 and keeps ksat.
  EXPECT_EQ(two.ksat, (std::vector<double>{k, k * std::pow(0.5, 0.25), k * std::pow(0.5, 0.75),
                                           k * std::pow(0.25, 0.25), k * std::pow(0.25, 0.75),
                                           k}));

  // A shallower limit stops earlier.
  SoilRecord shallow(1);
  ASSERT_EQ(ParseBlock(shallow, Block("thickness = 0.5; k_recession = 0.5; MaxInterflowDepth = 0.5;",
                                      "layers = 3;")),
            0);
  // Layer 1 has its centre at 0.25 m, within the limit of 0.5; layer 2 at 0.75 m is already beyond
  // it, so layers 2 and 3 keep ksat.
  EXPECT_EQ(shallow.ksat, (std::vector<double>{k, k * std::pow(0.5, 0.25), k, k}));
}

TEST_F(SoilTableTest, ChecksGrainSizeDistribution) {
  struct Case {
    std::string fractions;
    const char* message;  // nullptr: accepted
  };
  // The fractions stand in the order sand, silt, clay, then four stone classes. The sum is
  // compared with a tolerance: 1.00005 passes and 1.001 does not. The rows with zero sand and
  // negative silt still add up to 1, so the sum check cannot be what refuses them. A NaN for sand
  // must fail the check for being above 0.
  const Case cases[] = {
      {"0.3 0.3 0.3 0.05 0.05 0 0", nullptr},
      {"0.3 0.3 0.40005 0 0 0 0", nullptr},
      {"0.3 0.3 0.401 0 0 0 0", "sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n "
                                "soil type: 7\n{"},
      {"0 0.5 0.5 0 0 0 0", "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 7\n{"},
      {"0.6 -0.1 0.5 0 0 0 0",
       "all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 7\n{"},
      {"nan 0.5 0.5 0 0 0 0", "fraction of sand must be > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fractions);
    SoilRecord record(1);
    const int code = ParseBlock(record, Block("GrainSizeDist = " + c.fractions + ";"));
    if (c.message == nullptr) {
      EXPECT_EQ(code, 0) << console;
      EXPECT_EQ(record.silt, 0.3);
      continue;
    }
    EXPECT_EQ(code, 29);
    EXPECT_THAT(console, HasSubstr(c.message));
    EXPECT_THAT(console, HasSubstr("Soil table code 7: some values could not be read\n{"));
    // The specific reason has to be printed before the general read failure.
    EXPECT_LT(console.find(c.message), console.find("some values could not be read"));
  }
}

TEST_F(SoilTableTest, RefusesBadBlocksWithCode29) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string keys = "ksat = 1e-5; theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; "
                           "Par_n = 2.68; thickness = 0.1;";
  // The rows cover an unknown method, a missing opening brace, and layer lists that are absent,
  // empty, zero, negative, split by a comma, or too large. The last list adds up to 2147483648,
  // one more than a 32-bit signed integer can hold. Without a brace the message quotes the entry
  // from its start.
  const Case cases[] = {
      {"7 loam method = 1 { layers = 2; " + keys + " }", "soil table definition method unknown 7 loam"},
      {"7 loam MultipleHorizons layers = 2; " + keys + " }",
       "Soil table code 7: some values could not be read\n7 loam"},
      {"7 loam MultipleHorizons { " + keys + " }", "Soil table code 7: some values could not be read"},
      {"7 loam MultipleHorizons { layers = ; " + keys + " }", "Soil table code 7"},
      {"7 loam MultipleHorizons { layers = 0 2; " + keys + " }", "Soil table code 7"},
      {"7 loam MultipleHorizons { layers = -4; " + keys + " }", "Soil table code 7"},
      {"7 loam MultipleHorizons { layers = 2,3; " + keys + " }", "Soil table code 7"},
      {"7 loam MultipleHorizons { layers = 2147483647 1; " + keys + " }", "Soil table code 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SoilRecord record(1);
    EXPECT_EQ(ParseBlock(record, c.text), 29);
    EXPECT_THAT(console, HasSubstr(c.message));
  }
}

// Each layer sizes a dozen arrays and seven tables, so a mistyped count must
// end the reading before anything is allocated for it.
TEST_F(SoilTableTest, RefusesMoreThan1000LayersNamingTheSoilCode) {
  struct Case {
    std::string text;
    int code;
    const char* message;
  };
  const std::string keys = "ksat = 1e-5; theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; "
                           "Par_n = 2.68; thickness = 0.1;";
  // The limit applies to the sum over the horizons and not to each count: 600 and 401 are both
  // below 1000, but together they make 1001 and are refused. Exactly 1000 is still accepted.
  const Case cases[] = {
      {"7 loam MultipleHorizons { layers = 1000; " + keys + " }", 0, ""},
      {"7 loam MultipleHorizons { layers = 10000000; " + keys + " }", 29,
       "Soil table code 7: 10000000 layers are more than the 1000 a soil type may have\n"},
      {"7 loam MultipleHorizons { layers = 600 401; " + keys + " }", 29,
       "Soil table code 7: 1001 layers are more than the 1000 a soil type may have\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SoilRecord record(1);
    EXPECT_EQ(ParseBlock(record, c.text), c.code);
    EXPECT_THAT(console, HasSubstr(c.message));
  }
  // Every mandatory key.
  for (const char* key : {"layers", "ksat", "theta_sat", "theta_res", "alpha", "Par_n",
                          "thickness"}) {
    std::string text = Block("") ;
    const std::size_t at = text.find(std::string(key) + " =");
    // Overwriting the first letter makes the key unfindable while the rest of the block keeps its
    // length and form, so the missing key is the sole cause of the refusal.
    text.replace(at, 1, "#");
    SoilRecord record(1);
    EXPECT_EQ(ParseBlock(record, text), 29) << key;
    // The message names the key.
    EXPECT_THAT(console, HasSubstr("Soil table code 7: some values could not be read (key \"" + std::string(key) +
                                   "\": missing")) << key;
    EXPECT_THAT(console, HasSubstr(")\n{")) << key;
  }
}

TEST_F(SoilTableTest, PerHorizonKeyWithEmptyValueTextCountsAsNotGiven) {
  // Mandatory: a thickness or alpha read as 0 made every soil result NaN.
  for (const char* key : {"ksat", "theta_sat", "theta_res", "alpha", "Par_n", "thickness"}) {
    for (const char* empty : {"", " \t ", "\n  "}) {
      std::string text = Block("");
      // The position lies just behind the equals sign, so the replacement takes out the text up to
      // the semicolon and leaves key, sign and terminator in place.
      const std::size_t at = text.find(std::string(key) + " =") + std::string(key).size() + 2;
      text.replace(at, text.find(';', at) - at, empty);
      SoilRecord record(1);
      EXPECT_EQ(ParseBlock(record, text), 29) << key << " = \"" << empty << "\"";
      EXPECT_THAT(console, HasSubstr("Soil table code 7: some values could not be read (key \"" + std::string(key) +
                                     "\": missing or without a value)\n{")) << key;
    }
  }
  // Optional: the default.
  SoilRecord record(1);
  ASSERT_EQ(ParseBlock(record, Block("psi_FC = ; Par_m = ; k_recession = ;\nDryDensity =  ;")), 0) << console;
  EXPECT_EQ(record.psi_FC, std::vector<double>(6, 200));
  EXPECT_EQ(record.Par_m, std::vector<double>(6, 1 - 1 / 2.68));
  EXPECT_EQ(record.k_recession, (std::vector<double>{0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(record.DryDensity, std::vector<double>(6, -1));
}

// The numbers after the name are FCap, mSB, ksat_topmodel, suction, method, theta_sat, theta_res,
// alpha, Par_n, layers, thickness, maxratio and kReduction. Text after them is ignored, as "rest"
// shows.
TEST_F(SoilTableTest, LegacyEntryBuildsLayerGeometryAndKsat) {
  SoilRecord record(1);
  ASSERT_EQ(ParseLegacy(record, "4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.3 800 0.5 rest\n"),
            0)
      << console;
  EXPECT_EQ(record.code, 4);
  EXPECT_EQ(record.name, "sand");
  EXPECT_EQ(record.method, 1);
  EXPECT_EQ(record.layers, 10);
  EXPECT_EQ(record.maxratio, 800);
  EXPECT_EQ(record.kReduction, 0.5);
  EXPECT_DOUBLE_EQ(record.storageRange, 0.1);
  // The top layer is fixed at 0.05 m and the second takes what is left of one regular layer, 0.3 -
  // 0.05 = 0.25. Layers 1 and 2 together thus fill one thickness. Index 0 holds the regular 0.3.
  const std::vector<double> thickness = {0.3, 0.05, 0.25, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
  ASSERT_EQ(record.thickness.size(), thickness.size());
  for (int i = 0; i <= 10; ++i) EXPECT_DOUBLE_EQ(record.thickness[i], thickness[i]) << i;
  // Exponents: 0.025, (0.25 - 0.05) * 0.5 + 0.05, then (i - 1.5) * 0.3 while <= 2.
  const double k0 = 1e-5;
  // Layer 8 has the exponent 6.5 * 0.3 = 1.95. Layer 9 would have 2.25, above 2, so layers 9 and
  // 10 reuse 1.95. Unlike in the block form, deep layers keep the last reduced conductivity and do
  // not return to the full value.
  const double exponents[] = {0.025, 0.025, 0.15, 0.45, 0.75, 1.05, 1.35, 1.65, 1.95, 1.95, 1.95};
  for (int i = 0; i <= 10; ++i) {
    EXPECT_NEAR(record.ksat[i], k0 * std::pow(0.5, exponents[i]), 1e-18) << i;
  }
  EXPECT_EQ(record.Par_m, std::vector<double>(11, 1 - 1 / 2.68));
  EXPECT_EQ(record.Par_tau, std::vector<double>(11, 0.5));
  EXPECT_EQ(record.thetaTableB[10][30], 0.045);
  EXPECT_EQ(record.liquidTable.size(), 11u);
  // The legacy form has no psi_FC value, and the block form's default of 200 is not filled in for
  // it.
  EXPECT_TRUE(record.psi_FC.empty());
}

TEST_F(SoilTableTest, RefusesBadLegacyEntriesWithCode30) {
  struct Case {
    std::string line;
    const char* message;
  };
  // A thickness of 0.09 fails because twice the top layer is 0.1. The blank line never supplies a
  // method, so it is refused like a wrong one. With "x" for alpha, the layer count behind it is
  // not reached either.
  const Case cases[] = {
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.09 800 0.5",
       "\nerror soil type 4:\nthickness of single layers (here 0.09 m)\nhas to be at minimum twice "
       "as thick as the\nthickness of the top layer (here 0.05 m)"},
      {"4 sand 25 35 1e-5 300 2 0.43 0.045 14.5 2.68 10 0.3 800 0.5",
       "error reading soil parameters for soil type 4: only old method 1 (van-Genuchten Parameter) "
       "is supported in Tarvel newer than 6.4.\nUse the new soil type table format instead."},
      {"\n", "only old method 1"},
      // The layer geometry needs two layers at least.
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 1 0.3 800 0.5", "soil table code 4"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 -3 0.3 800 0.5", "soil table code 4"},
      // A value that is no number ends the reading of the line.
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 x 2.68 10 0.3 800 0.5", "soil table code 4"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10000000 0.3 800 0.5",
       "soil table code 4: 10000000 layers are more than the 1000 a soil type may have\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The record is built with 3, yet the messages name soil type 4: they use the code read from
    // the line.
    SoilRecord record(3);
    EXPECT_EQ(ParseLegacy(record, c.line), 30);
    EXPECT_THAT(console, HasSubstr(c.message));
    EXPECT_THAT(console, HasSubstr(": some values could not be read\n"));
  }
}

TEST_F(SoilTableTest, TopmodelLegacyEntryReadsOnlyFourValues) {
  SoilRecord record(1);
  ASSERT_EQ(ParseLegacy(record, "5 clay 20 45 2e-6 150 7 x\n", kSoilModelTopmodel), 0);
  EXPECT_EQ(record.code, 5);
  EXPECT_EQ(record.FCap, 20);
  EXPECT_EQ(record.mSB, 45);
  EXPECT_EQ(record.ksat_topmodel, 2e-6);
  EXPECT_EQ(record.suction, 150);
  // (45 - 20) / 100 = 0.25. This value is derived for the Topmodel kind too, while the layer
  // arrays and tables stay empty.
  EXPECT_DOUBLE_EQ(record.storageRange, 0.25);
  EXPECT_EQ(record.layers, 0);
  EXPECT_EQ(record.method, 0);
  EXPECT_TRUE(record.thetaTableA.empty());
  EXPECT_TRUE(record.ksat.empty());
}

// Both forms may stand in one table as long as their layer counts agree, here 4 + 6 = 10 and 10.
// Text after the count and after a closing brace is skipped.
TEST_F(SoilTableTest, ReadsBlockAndLegacyEntriesIntoSlots) {
  const std::string body =
      "[output_interval]\n1\n[soil_table]\n"
      "2 number of soil types\n"
      "11 loam method = MultipleHorizons {\n"
      "  layers = 4 6; ksat = 1e-5; theta_sat = 0.43; theta_res = 0.045;\n"
      "  alpha = 14.5; Par_n = 2.68; thickness = 0.3; SU_PAR03 = 2;\n"
      "} # trailing comment\n"
      "12 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.3 800 0.5\n"
      "[next_section]\n";
  SoilTable table;
  ASSERT_EQ(ReadTable(body, kSoilModelRichards, table), 0) << console;
  // Slot 0 is no soil type: its code holds the number of types, 2, and the entries follow from
  // slot 1 in file order. Code that walks the soils has to start at 1.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].code, 2);
  EXPECT_EQ(table[0].layers, 0);
  EXPECT_EQ(table[1].code, 11);
  EXPECT_EQ(table[1].name, "loam");
  EXPECT_EQ(table[1].layers, 10);
  EXPECT_EQ(table[2].code, 12);
  EXPECT_EQ(table[2].layers, 10);
  EXPECT_EQ(table[2].ksat_topmodel, 1e-5);
}

TEST_F(SoilTableTest, ReadsEmptyTable) {
  SoilTable table;
  ASSERT_EQ(ReadTable("[soil_table]\n0\n", kSoilModelRichards, table), 0);
  // Slot 0 exists even with no entries, so a table that was read successfully is never empty.
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].code, 0);
}

TEST_F(SoilTableTest, TopmodelTableKeepsLegacyEntriesWithoutLayers) {
  SoilTable table;
  ASSERT_EQ(ReadTable("[soil_table]\n2\n1 a 25 35 1e-5 300\n2 b 20 30 1e-6 200\n", kSoilModelTopmodel, table), 0)
      << console;
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2].FCap, 20);
  EXPECT_EQ(table[2].layers, 0);
}

TEST_F(SoilTableTest, RefusesBrokenTables) {
  // This valid entry with 10 layers serves as the sound part of several tables, so that the fault
  // lies elsewhere in them.
  const std::string legacy10 = "1 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.3 800 0.5\n";
  struct Case {
    std::string body;
    int kind, code;
    const char* message;
  };
  const Case cases[] = {
      {"[soil_table]\n2\n" + legacy10 + "2 silt 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 8 0.3 800 0.5\n",
       kSoilModelRichards, 30,
       "the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 8 "
       "layers, but soil type 1: 10 layers)\n\n"},
      // A blank line before another entry is an entry; before the end it is not.
      {"[soil_table]\n3\n" + legacy10 + "\n" + legacy10, kSoilModelRichards, 30, "only old method 1"},
      {"[soil_table]\n2\n" + legacy10 + "\n", kSoilModelRichards, 30,
       "soil table [soil_table]: the count asks for 2 entries, but only 1 come before the end of the file"},
      {"[soil_table]\n2\n" + legacy10, kSoilModelRichards, 30,
       "soil table [soil_table]: the count asks for 2 entries, but only 1 come before the end of the file"},
      {"[soil_table]\n1\n9 loam method = MultipleHorizons {\n layers = 2; ksat = 1e-5;\n", kSoilModelRichards, 29,
       "Soil table code 9: some values could not be read\n{"},
      {"[soil_table]\n1\n9 loam method = MultipleHorizons {\n layers = 2; ksat = 1e-5;\n", kSoilModelTopmodel, 29,
       "Soil table code 9"},
      {"[soil_table]\n\n", kSoilModelRichards, 17,
       "error in control file, number of soil types in [soil_table]; not found!"},
      {"[landuse_table]\n0\n", kSoilModelRichards, 17,
       "error in control file, [soil_table]; (EOF)not found!"},
      {"[soil_table]\n1\n9 loam method = MultipleHorizons {\n layers = 2; ksat = 1e-5;\n ksat 2e-5;\n}\n",
       kSoilModelRichards, 29,
       "soil table [soil_table], line 5: neither an entry, a known key, a comment nor blank:  ksat 2e-5;\n"},
      {"[soil_table]\n1\n9 loam method = MultipleHorizons { layers = 2; SU_PAR11 = 1; }\n", kSoilModelRichards, 29,
       "soil table [soil_table], line 3: neither an entry, a known key, a comment nor blank: 9 loam method"},
      {"[soil_table]\n1\n" + legacy10 + "\x01\x02\n[next]\n", kSoilModelRichards, 29,
       "soil table [soil_table], line 4: neither an entry, a known key, a comment nor blank: \x01\x02\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    SoilTable table;
    EXPECT_EQ(ReadTable(c.body, c.kind, table), c.code);
    EXPECT_THAT(console, HasSubstr(c.message));
  }
}

}  // namespace

namespace {

// Values outside what a soil can be, each the only fault of its entry: the
// message names the section, the soil type, the layer where there is one,
// the key and the value, and the read failure of the entry follows.
TEST(SoilTableRanges, RefusesImpossibleBlockValuesWithCode29) {
  struct Case {
    std::string keys;  // replaces or adds to the valid block's keys
    const char* message;
  };
  // Bounds marked as excluded refuse the bound itself, and infinity is refused although the range
  // reads "to inf". A fault in a second value is reported for layer 3, where the second horizon
  // begins. In the k_recession row each input is acceptable alone, but layer 1 has its centre at 5
  // m and 1e300 ^ 5 overflows, so ksat is checked again after the recession. The raised
  // MaxInterflowDepth is needed there, since 5 m lies beyond the default of 2.
  const Case cases[] = {
      {"ksat = inf;", "[soil_table], soil type 7 (loam), layer 1, ksat: inf is outside 0 to inf"},
      {"ksat = -1e-5;", "soil type 7 (loam), layer 1, ksat: -1e-05 is outside 0 to inf"},
      {"ksat = 1e-5 nan;", "soil type 7 (loam), layer 3, ksat: nan is outside"},
      {"theta_sat = nan;", "layer 1, theta_sat: nan is outside 0 (excluded) to 1"},
      {"theta_sat = 1.2;", "layer 1, theta_sat: 1.2 is outside 0 (excluded) to 1"},
      {"theta_res = -0.01;", "layer 1, theta_res: -0.01 is outside 0 to 1"},
      {"theta_res = 0.43;", "layer 1, theta_res: 0.43 is not below theta_sat 0.43"},
      {"alpha = 0;", "layer 1, alpha: 0 is outside 0 (excluded) to inf"},
      {"Par_n = 1;", "layer 1, Par_n: 1 is outside 1 (excluded) to inf"},
      {"Par_m = 1.5;", "layer 1, Par_m: 1.5 is outside 0 (excluded) to 1"},
      {"thickness = -1e300;", "layer 1, thickness: -1e+300 is outside 0 (excluded) to inf"},
      {"thickness = 0.1 -0.1;", "layer 3, thickness: -0.1 is outside"},
      {"thickness = 0.1 0;", "layer 3, thickness: 0 is outside 0 (excluded) to inf"},
      {"ThicknessScaling = 0;", "ThicknessScaling: 0 is outside 0 (excluded) to inf"},
      {"psi_FC = -3;", "layer 1, psi_FC: -3 is outside 0 to inf"},
      {"k_recession = -0.5;", "layer 1, k_recession: -0.5 is outside 0 to inf"},
      {"k_recession = 1e300; thickness = 10; MaxInterflowDepth = 100;", "layer 1, ksat after its recession with depth: inf"},
      {"DryDensity = inf;", "layer 1, DryDensity: inf is outside"},
      {"EvapMaxDepth = -0.1;", "soil type 7 (loam), EvapMaxDepth: -0.1 is outside 0 to inf"},
      {"MacroCapacity = -1;", "MacroCapacity: -1 is outside 0 to inf"},
      {"maxratio = 0;", "maxratio: 0 is outside 0 (excluded) to inf"},
      {"KMinFrozenSoil = nan;", "KMinFrozenSoil: nan is outside"},
      {"ksat_topmodel = -1;", "ksat_topmodel: -1 is outside 0 to inf"},
      {"SU_PAR03 = inf;", "SU_PAR: inf is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    DiagnosticsLog log{"diag.xml", 4};
    SoilRecord record(1);
    const auto [console, code] = ConsoleAndCode([&] { ParseSoilBlock(record, log, Block(c.keys)); });
    EXPECT_EQ(code, 29);
    EXPECT_THAT(console, HasSubstr(c.message));
    EXPECT_THAT(console, HasSubstr("Soil table code 7: some values could not be read\n"));
  }
  // The switches keep their meaning: -1 is "not given" for the thermal keys.
  DiagnosticsLog log{"diag.xml", 4};
  SoilRecord record(1);
  // The "x" turns ksat of the second horizon into 0, which is accepted because the range of ksat
  // includes 0.
  const auto [console, code] = ConsoleAndCode(
      [&] { ParseSoilBlock(record, log, Block("DryDensity = -1; KMinFrozenSoil = -1; ksat = 2e-5 x;")); });
  EXPECT_EQ(code, 0) << console;
  // A snow type's horizon may be empty; a negative one is refused there too.
  for (const auto& [keys, expected] : {std::pair{"thickness = 0.1 0;", 0}, std::pair{"thickness = 0.1 -0.1;", 29}}) {
    SoilRecord snow(1);
    // With the section name and the true passed here, a thickness of 0 is accepted, although the
    // same keys in a soil entry are refused above.
    const auto [snowConsole, snowCode] =
        ConsoleAndCode([&] { ParseSoilBlock(snow, log, Block(keys), "[LayeredSnowProperties]", true); });
    EXPECT_EQ(snowCode, expected) << keys << snowConsole;
  }
}

TEST(SoilTableRanges, RefusesImpossibleLegacyValuesWithCode30) {
  struct Case {
    const char* line;
    int kind;
    const char* message;
  };
  // The NaN thickness is stopped by the comparison with the top layer, so that comparison has to
  // fail for NaN as well. With a kReduction of 1e300, layer 5 has the exponent 1.05, and 1e300 ^
  // 1.05 is beyond the range of a double, so the computed ksat is checked and not just the inputs.
  // The short Topmodel lines show that range checks apply to that kind too.
  const Case cases[] = {
      {"4 sand 25 35 inf 300 1 0.43 0.045 14.5 2.68 10 0.3 800 0.5", kSoilModelRichards,
       "soil type 4 (sand), ksat_topmodel: inf is outside 0 to inf"},
      {"4 sand 25 35 -1e-5 300", kSoilModelTopmodel, "soil type 4 (sand), ksat_topmodel: -1e-05 is outside"},
      {"4 sand nan 35 1e-5 300", kSoilModelTopmodel, "FCap: nan is outside"},
      {"4 sand 25 35 1e-5 300 1 nan 0.045 14.5 2.68 10 0.3 800 0.5", kSoilModelRichards,
       "layer 1, theta_sat: nan is outside"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.5 14.5 2.68 10 0.3 800 0.5", kSoilModelRichards,
       "layer 1, theta_res: 0.5 is not below theta_sat 0.43"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 -14.5 2.68 10 0.3 800 0.5", kSoilModelRichards,
       "layer 1, alpha: -14.5 is outside"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 0.9 10 0.3 800 0.5", kSoilModelRichards,
       "layer 1, Par_n: 0.9 is outside 1 (excluded) to inf"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 nan 800 0.5", kSoilModelRichards,
       "thickness of single layers (here nan m)"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.3 800 -0.5", kSoilModelRichards,
       "kReduction: -0.5 is outside 0 to inf"},
      {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.3 800 1e300", kSoilModelRichards,
       "ksat from ksat_topmodel and kReduction: inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DiagnosticsLog log{"diag.xml", 4};
    SoilRecord record(3);
    const auto [console, code] = ConsoleAndCode([&] { ParseLegacySoilLine(record, log, c.line, c.kind); });
    EXPECT_EQ(code, 30);
    EXPECT_THAT(console, HasSubstr(c.message));
    EXPECT_THAT(console, HasSubstr("soil table code 4: some values could not be read\n"));
  }
}

// This goes through ReadTable because the file name reaches the message by way of the reader's
// settings, which a direct call to ParseSoilBlock does not pass.
TEST_F(SoilTableTest, RangeMessageNamesTheControlFile) {
  SoilTable table;
  EXPECT_EQ(ReadTable("[soil_table]\n1\n" + Block("ksat = inf;"), kSoilModelRichards, table), 29);
  EXPECT_THAT(console, HasSubstr("control.intern, [soil_table], soil type 7 (loam), layer 1, ksat: inf"));
}

}  // namespace
