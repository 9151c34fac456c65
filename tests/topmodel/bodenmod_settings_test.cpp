// Reading of "[soil_model]": the output lines, the subbasin code line with
// its groups, the fourteen parameter lines with their conversions, the
// storage lines, and the errors of each.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "topmodel_fixture.h"

namespace {

using topmodeltest::ParameterRow;
using topmodeltest::TopmodelRun;

// A method line that is no number would stop the set-up if it were read, so error 0 shows that
// reading ends at the switch "0". The getters must then hand out null pointers, and callers have
// to test for that before they use a storage name or the runoff array.
TEST(TopmodelSettings, SwitchedOffModuleReadsNothingMoreAndHandsOutNothing) {
  TopmodelRun run;
  run.section.switchLine = "0";
  run.section.method = "not a number";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // Starts at -1 so that the 0 expected below can only have been written by GetStorageFileName,
  // which reports the switch through this argument even when it returns no name.
  std::int32_t moduleSwitch = -1;
  EXPECT_EQ(run.model->GetStorageFileName(moduleSwitch), nullptr);
  EXPECT_EQ(moduleSwitch, 0);
  EXPECT_EQ(run.model->GetSubbasinRunoff(), nullptr);
  EXPECT_EQ(run.Slot("saturation_deficite"), 0);
}

// Follows the section from the method line through the nine table lines to the storage lines, then
// checks that the set-up has already written headers into the table files, before any time step
// has run.
TEST(TopmodelSettings, ReadsOutputLinesStatisticsAndStorageLines) {
  TopmodelRun run;
  run.section.method = "2";
  // One file name and one number per table, matched by position. The first, second and ninth lines
  // carry different numbers, so a line stored under the wrong TableId shows in the checks of
  // kDirectFlowTable, kInterflowTable and kDeficitTable.
  run.section.tables = {"qd.sta 1001", "qi.sta 1002", "qb.sta 0", "qbb.sta 0", "qg.sta 0",
                        "sb.sta 0",    "suz.sta 0",   "sif.sta 0", "sd.sta 1003"};
  run.section.storageFile = "restart.txt";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  topmodeltest::TopmodelProbe& model = *run.model;
  EXPECT_EQ(model.method_, 2);
  EXPECT_EQ(model.tableOutputs_[bodenmodellklasse::kDirectFlowTable].fileName, "qd.sta");
  EXPECT_EQ(model.tableOutputs_[bodenmodellklasse::kInterflowTable].code, 1002);
  EXPECT_EQ(model.tableOutputs_[bodenmodellklasse::kDeficitTable].code, 1003);
  EXPECT_EQ(model.startFromState_, 0);
  // Preset to the opposite of the expected 1, so the check below proves that the call sets it.
  std::int32_t moduleSwitch = 0;
  const std::string* name = model.GetStorageFileName(moduleSwitch);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, "restart.txt");
  EXPECT_EQ(moduleSwitch, 1);
  EXPECT_TRUE(run.ConsoleHas("file bodenmod, compiled at ")) << run.Console();
  // The headers of the tables that are on.
  EXPECT_NE(testsupport::ReadFile("qd.sta").find("gebildeter Direktabfluss in mm je Zone (QD)"), std::string::npos);
  // The two trailing blanks belong to the searched text; trimming them here would weaken the check
  // of the header.
  EXPECT_NE(testsupport::ReadFile("sd.sta").find("Saettigungsdefizit in mm je Zone  "), std::string::npos);
}

// With a value for the first code and one for the last, every subbasin in between takes the value
// of the nearest listed code below it: 1 to 7 get the first value and only 8 gets the second. The
// m values also change unit, so 0.01 is stored as 10, while SDini is stored as written.
TEST(TopmodelSettings, FirstAndLastCodeGiveSubbasinsBetweenTheValuesOfTheFirst) {
  TopmodelRun run;
  run.section.parameters[topmodeltest::kM] = "0.01 0.02";
  // Only as many values are taken as there are codes. The closing "9 9" are valid numbers, so they
  // would show if the reader went on past the second value.
  run.section.parameters[topmodeltest::kSdIni] = "0.3 0.7   rest of the line is free text 9 9";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& p = run.model->parameters_;
  // Must stop the test when it fails, because the checks below index the parameter rows up to 8.
  ASSERT_EQ(run.model->subbasinCount_, 8);
  for (int k = 1; k <= 7; ++k) {
    EXPECT_DOUBLE_EQ(p.m[k], 10.0) << k;
    EXPECT_DOUBLE_EQ(p.sdInitial[k], 0.3) << k;
  }
  EXPECT_DOUBLE_EQ(p.m[8], 20.0);
  EXPECT_DOUBLE_EQ(p.sdInitial[8], 0.7);
}

// The four codes stand on three lines and are read as one list. Each opens a group that reaches up
// to the next code: 2 takes the value of 1, 4 that of 3, and 6 and 7 that of 5.
TEST(TopmodelSettings, CodesMayRunOverSeveralLinesAndEachListedCodeOwnsAColumn) {
  TopmodelRun run;
  run.section.codes = "1 3\n5\n8";
  // Shares among the lines: every value lies within 0 and 1.
  for (std::string& line : run.section.parameters) line = "0.1 0.3 0.5 0.8";
  // Chosen so that the stored value equals the code it was given for: 0.003 for code 3 becomes 3.
  // The expected array can then be read as "which code does subbasin k follow".
  run.section.parameters[topmodeltest::kM] = "0.001 0.003 0.005 0.008";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // Entry 0 is a filler, since subbasins count from 1.
  const double expected[] = {0, 1, 1, 3, 3, 5, 5, 5, 8};
  for (int k = 1; k <= 8; ++k) EXPECT_DOUBLE_EQ(run.model->parameters_.m[k], expected[k]) << k;
}

// One parameter line as written in the control file and the number the model must hold after
// converting it. For example, k_ELS_QI "2" is 120 minutes, which at a 60 minute step gives
// exp(-60/120) = exp(-0.5); "0" falls back to 60 minutes, and a 30 minute step gives the same
// factor.
struct Conversion {
  const char* what;
  ParameterRow row;
  const char* value;
  // Minutes, as text for the control section. It matters to the rows whose conversion depends on
  // the step: alpha 0.1 at 30 minutes is stored as 0.1 * 30/60 = 0.05.
  const char* timeStep;
  double stored;
};

class TopmodelConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(TopmodelConversion, StoresTheConvertedValue) {
  const Conversion& c = GetParam();
  TopmodelRun run;
  run.section.timeStep = c.timeStep;
  run.section.Set(c.row, c.value);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& p = run.model->parameters_;
  // Indexed by c.row, so the order of these pointers must match the values of ParameterRow. A new
  // or moved row has to be changed in both places, or a case compares the wrong parameter.
  const std::vector<double>* rows[] = {&p.m,     &p.tkorr,      &p.kkorr,      &p.kElsQD,    &p.shMax,
                                       &p.kElsQI, &p.kElsQBB,   &p.alpha,      &p.qbbInitial, &p.suzInitial,
                                       &p.sdInitial, &p.pGrenz, &p.rRueck,     &p.qdSnow};
  // The tolerance is relative to the expected value. For an expected 0, as with Tkorr "0", it
  // shrinks to 0 and demands an exact match.
  for (int k = 1; k <= 8; ++k) EXPECT_NEAR((*rows[c.row])[k], c.stored, 1e-12 * std::fabs(c.stored)) << k;
}

// Hand-worked from the conversions: hours to minutes (at least 0.001 h, else
// one hour), the interflow factor exp(-dt/k), alpha per step and the
// threshold scaled by (dt/60)^0.6.
INSTANTIATE_TEST_SUITE_P(
    Rows, TopmodelConversion,
    ::testing::Values(Conversion{"m_to_mm", topmodeltest::kM, "0.01", "60", 10.0},
                      Conversion{"qd_tiny_is_one_hour", topmodeltest::kElsQD, "0.0005", "60", 60.0},
                      Conversion{"qd_half_hour", topmodeltest::kElsQD, "0.5", "60", 30.0},
                      Conversion{"qd_negative_is_one_hour", topmodeltest::kElsQD, "-1", "60", 60.0},
                      Conversion{"rrueck_whole_share_taken", topmodeltest::kRrueck, "1", "60", 1.0},
                      Conversion{"qd_at_limit", topmodeltest::kElsQD, "0.001", "60", 0.06},
                      Conversion{"qbb_hours", topmodeltest::kElsQBB, "24", "60", 1440.0},
                      Conversion{"qi_factor", topmodeltest::kElsQI, "2", "60", std::exp(-0.5)},
                      Conversion{"qi_tiny_factor", topmodeltest::kElsQI, "0", "30", std::exp(-0.5)},
                      Conversion{"alpha_per_step", topmodeltest::kAlpha, "0.1", "30", 0.05},
                      Conversion{"pgrenz_scaled", topmodeltest::kPgrenz, "5", "30", 5.0 * std::pow(0.5, 0.6)},
                      Conversion{"tkorr_zero_taken", topmodeltest::kTkorr, "0", "60", 0.0},
                      Conversion{"kkorr_kept", topmodeltest::kKkorr, "3.5", "60", 3.5}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.what); });

// One faulty input with the error code and message it must end with. Cases about the code line
// leave the parameter line empty, and their row is then unused.
struct Refusal {
  const char* what;
  std::string codes;
  ParameterRow row;
  std::string line;
  int code;
  // Only a part of the console text, searched for as it stands, so a change in the wording or
  // number format of the model's message needs the same change here.
  std::string message;
};

class TopmodelTableError : public ::testing::TestWithParam<Refusal> {};

TEST_P(TopmodelTableError, EndsWithCodeAndMessage) {
  const Refusal& e = GetParam();
  TopmodelRun run;
  run.section.codes = e.codes;
  // An empty line keeps the fixture's own values, so that the fault in the codes is the only one
  // in the section.
  if (!e.line.empty()) run.section.parameters[e.row] = e.line;
  run.Build();
  EXPECT_EQ(run.error, e.code) << run.Console();
  EXPECT_TRUE(run.ConsoleHas(e.message)) << run.Console();
  // The code and value lines end with the hint on groups of subbasins.
  if (e.code == 10 && e.message.find("is outside") == std::string::npos) {
    // Expected for code 10 from unreadable or unknown codes and unreadable values. Range errors
    // also end with 10 but are told apart by "is outside", and the refusals of m and Tkorr with
    // code 1 are not checked for the hint.
    EXPECT_TRUE(run.ConsoleHas("for groups of subbasins:")) << run.Console();
  }
}

// The index in a message is the position from 0 for codes, so "1 x" fails at code[1], but the
// subbasin code for values, as in Tkorr[8]. For m, zero, negative and nan values end with 1,
// whereas inf gets past that check and ends with 10 at the range check. The k_ELS rows allow
// negative values down to -1e+09, because the conversion turns small and negative hours into one
// hour.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelTableError,
    ::testing::Values(
        Refusal{"unreadable_code", "1 x", topmodeltest::kM, "", 10, "error reading code[1] for soil_model"},
        Refusal{"no_code_at_all", "", topmodeltest::kM, "", 10, "error reading code[0] for soil_model"},
        Refusal{"code_above_largest", "1 9", topmodeltest::kM, "", 10,
                "error! there is no code 9 (from topmodel.ctl.intern) for a subbasin in soil_model"},
        Refusal{"code_zero", "0 8", topmodeltest::kM, "", 10, "error! there is no code 0 "},
        Refusal{"unreadable_value", "1 8", topmodeltest::kTkorr, "1e-5 abc", 10,
                "error reading Tkorr[8] for soil_model"},
        Refusal{"short_line_takes_nothing_from_the_next", "1 8", topmodeltest::kKkorr, "1", 10,
                "error reading Kkorr[8] for soil_model"},
        Refusal{"m_zero", "1 8", topmodeltest::kM, "0 0.01", 1,
                "recession parameter m for subbasin 1 is negative! (0)"},
        Refusal{"m_negative_last", "1 8", topmodeltest::kM, "0.01 -0.5", 1,
                "recession parameter m for subbasin 8 is negative! (-0.5)"},
        Refusal{"tkorr_negative", "1 8", topmodeltest::kTkorr, "1e-5 -2", 1,
                "transmissivity parameter Tkorr for subbasin 8 is negative! (-2)"},
        Refusal{"m_nan", "1 8", topmodeltest::kM, "nan 0.01", 1,
                "recession parameter m for subbasin 1 is negative! (nan)"},
        // The ranges of the lines as written, before their conversions;
        // the values that the steps divide by, take logarithms of or take
        // as shares.
        Refusal{"m_infinite", "1 8", topmodeltest::kM, "0.01 inf", 10,
                "topmodel.ctl.intern, [soil_model], m[8]: inf is outside 0 (excluded) to 1e+09"},
        Refusal{"tkorr_huge", "1 8", topmodeltest::kTkorr, "1e300 1e-5", 10,
                "[soil_model], Tkorr[1]: 1e+300 is outside 0 to 1e+09"},
        Refusal{"kkorr_negative", "1 8", topmodeltest::kKkorr, "1 -1", 10,
                "[soil_model], Kkorr[8]: -1 is outside 0 to 1e+09"},
        Refusal{"kelsqd_nan", "1 8", topmodeltest::kElsQD, "nan 1", 10,
                "[soil_model], k_ELS_QD[1]: nan is outside -1e+09 to 1e+09"},
        Refusal{"shmax_negative", "1 8", topmodeltest::kShMax, "-10 10", 10,
                "[soil_model], SHmax[1]: -10 is outside 0 to 1e+09"},
        Refusal{"kelsqi_infinite", "1 8", topmodeltest::kElsQI, "2 -inf", 10,
                "[soil_model], k_ELS_QI[8]: -inf is outside -1e+09 to 1e+09"},
        Refusal{"kelsqbb_huge", "1 8", topmodeltest::kElsQBB, "1e300 1", 10,
                "[soil_model], k_ELS_QBB[1]: 1e+300 is outside -1e+09 to 1e+09"},
        Refusal{"alpha_negative", "1 8", topmodeltest::kAlpha, "0.1 -0.1", 10,
                "[soil_model], alpha[8]: -0.1 is outside 0 to 1e+09"},
        Refusal{"qbbini_nan", "1 8", topmodeltest::kQbbIni, "nan 0", 10,
                "[soil_model], QBBini[1]: nan is outside 0 to 1e+09"},
        Refusal{"suzini_negative", "1 8", topmodeltest::kSuzIni, "-1 1", 10,
                "[soil_model], SUZini[1]: -1 is outside 0 to 1e+09"},
        Refusal{"sdini_negative", "1 8", topmodeltest::kSdIni, "0.2 -0.2", 10,
                "[soil_model], SDini[8]: -0.2 is outside 0 to 1e+09"},
        Refusal{"pgrenz_negative", "1 8", topmodeltest::kPgrenz, "-5 5", 10,
                "[soil_model], Pgrenz[1]: -5 is outside 0 to 1e+09"},
        Refusal{"rrueck_above_one", "1 8", topmodeltest::kRrueck, "0.5 1.5", 10,
                "[soil_model], Rrueck[8]: 1.5 is outside 0 to 1"},
        Refusal{"qdsnow_negative", "1 8", topmodeltest::kQdSnow, "-0.2 0.2", 10,
                "[soil_model], QDsnow[1]: -0.2 is outside 0 to 1"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

// The storage flag must be a number; "x" makes its reading fail and ends the set-up with a code of
// its own, 17, instead of the 10 of the parameter table.
TEST(TopmodelSettings, MissingStorageLineEndsWithCode17) {
  TopmodelRun run;
  run.section.storageFlag = "x";
  run.Build();
  EXPECT_EQ(run.error, 17) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("read control parameter for storage grids for ")) << run.Console();
}

// Removes a single grid from the fixture's inputs. The message has to name that grid, as the code
// 33 alone does not tell which one is absent.
TEST(TopmodelSettings, MissingInputGridEndsWithCode33NamingIt) {
  TopmodelRun run;
  run.inputs.erase(run.inputs.begin() + 1);  // "topographic_faktor"
  run.Build();
  EXPECT_EQ(run.error, 33) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("topographic_faktor not found in memory")) << run.Console();
}

// Both start flags have to reach the state file and fail there. The state grids are written for
// either flag, so that with flag 1 a grid that cannot be read does not end the set-up first.
TEST(TopmodelSettings, StartFromStateEndsWithCode71WhenTheFileHasNoSection) {
  for (const char* flag : {"1", "2"}) {
    SCOPED_TRACE(flag);
    TopmodelRun run;
    // Flag 1 reads the six state grids from their files.
    for (const char* name : {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"})
      testsupport::WriteFile(name, "ncols 6\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                                   "NODATA_value -9999\n-9999 1 1 1 1 1\n-9999 1 1 1 1 1\n-9999 1 1 1 1 1\n"
                                   "-9999 1 1 1 1 1\n");
    // The file exists and holds a section of another module, so opening it succeeds and only the
    // search for "[soil_model]" can fail. Without the file the set-up would end with 64 instead of
    // 71.
    testsupport::WriteFile("state.txt", "[routing_model_v2]\n1 (number of subbasins)\n\n");
    run.section.storageFlag = flag;
    run.section.storageFile = "state.txt";
    run.Build();
    EXPECT_EQ(run.error, 71) << run.Console();
    EXPECT_TRUE(run.ConsoleHas("error locking for the section soil_model in state.txt")) << run.Console();
  }
}

}  // namespace
