/*
 * Exercises the reading of land use data into records and tables and checks both the stored values
 * and the messages written on the way. Key lists from the helpers are joined into block text, or a
 * legacy line is taken as it stands, and the fixture runs the parser on it, keeping the exit code
 * and the console text for the test to inspect. Whole-table tests go one step further and write a
 * control file, which the table reader then reads through a stream. The console text belongs to
 * the latest run alone, so a test must look at it before it parses again. Expected values lean on
 * one layout: fix points count from 1, and element 0 holds the last one moved back by a year.
 */
#include "tables/landusetab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/diaglog.h"
#include "framework/model_object_probe.h"
#include "support/test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Keys = std::vector<std::pair<std::string, std::string>>;

// The eleven keys a block cannot do without, four fix points.
Keys RequiredKeys() {
  // The order matters to callers: several tests change the calendar through keys[3], so "JulDays"
  // must stay the fourth pair. The lists have four elements because the calendar has four days; a
  // calendar of another length needs lists to match.
  return {{"RootDist", "1.2"},          {"TReduWet", "0.95"},      {"HReduDry", "3.45"},
          {"JulDays", "60 150 240 300"}, {"Albedo", "0.2 0.25 0.3 0.22"},
          {"rsc", "80 60 70 90"},       {"LAI", "1 4 3 2"},        {"Z0", "0.01 0.05 0.04 0.02"},
          {"VCF", "0.5 0.9 0.8 0.6"},   {"RootDepth", "0.2 0.5 0.45 0.3"},
          {"AltDep", "0.01 0 0 -0.01"}};
}

// The method 3 keys, a calendar with its start at fix point 2.
Keys StartDayKeys() {
  Keys keys = RequiredKeys();
  // The -1 is a marker and not a date, so the remaining days 1, 30 and 366 still rise. Day 1 at
  // the start and 366 at the end also satisfy DynamicPhenology_3, which accepts no other limits.
  keys[3].second = "1 -1 30 366";
  // Appending leaves the required pairs at their positions, so keys[3] is still "JulDays" in the
  // returned list.
  keys.insert(keys.end(), {{"F*", "200"},
                           {"DP1_t1_dorm", "30"},
                           {"DP1_T_Bf", "5"},
                           {"JDReset_TStart", "300"},
                           {"maxStartJDforDP1", "150"}});
  return keys;
}

// "DP2_Offset_1" and "DP2_Offset_2" are left out because they have defaults; the test of those
// defaults counts on their absence here.
const Keys kDP2Keys = {{"DP2_t0_dorm", "280"}, {"DP2_t1_dorm", "30"}, {"DP2_T_Bf", "4"},
                       {"DP2_T_Bc", "6"},      {"DP2_Par_a", "100"},  {"DP2_Par_b", "1000"}};
// "DP4_SPSLF" must stay last: one test changes it through keys.back(), and another relies on it
// being the last of these keys to be read.
const Keys kDP4Keys = {{"DP4_t0_dorm", "280"}, {"DP4_t1_dorm", "30"},   {"DP4_T0", "5"},
                       {"DP4_T1", "4"},        {"DP4_Par_a", "100"},    {"DP4_Par_b", "1000"},
                       {"DP4_T_xylstop", "8"}, {"DP4_t_xs1", "220"},    {"DP4_SPSLF", "3"}};

// Appends without looking for duplicates. The parser takes the first occurrence of a key, so
// adding a second "LAI" would change nothing; to replace a value, remove the key with Without
// first, or use With.
Keys Plus(Keys keys, const Keys& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// Works on its own copy, so the caller's list stays whole. A key that is not in the list is no
// error and returns the list unchanged, so a misspelt name here would quietly test a complete
// block.
Keys Without(Keys keys, const std::string& key) {
  std::erase_if(keys, [&](const auto& k) { return k.first == key; });
  return keys;
}

// A block of land use 5, one key per line.
std::string Block(const std::string& method, const Keys& keys) {
  // Line numbers in expected messages depend on this layout: the header takes one line, each key
  // one line, and the brace a line of its own. The text ends in "}\n", two characters that a later
  // test cuts off to put something else behind the brace.
  std::string text = "5 grass method = " + method + " {\n";
  for (const auto& [key, value] : keys) text += "  " + key + " = " + value + ";\n";
  return text + "}\n";
}

class LanduseTableTest : public ::testing::Test {
 protected:
  // Runs the action under ConsoleAndCode and returns its exit code, 0 for a run that went through.
  // The captured text replaces what the member held before, so a check that some text is absent
  // speaks of the latest run only.
  int Run(const std::function<void()>& action) {
    int code = 0;
    std::tie(console, code) = ConsoleAndCode(action);
    return code;
  }

  // The method word goes in twice, once inside the header of the text and once as an argument,
  // because the parser is handed the word separately from the block.
  int ParseBlock(LanduseRecord& record, const std::string& method, const Keys& keys) {
    return ParseBlockText(record, Block(method, keys), method);
  }

  // For text that Block cannot build, such as several keys on one line or keys behind the brace.
  // The caller must pass the same method word that the header of the text carries.
  int ParseBlockText(LanduseRecord& record, const std::string& text, const std::string& method) {
    return Run([&] { ParseLanduseBlock(record, log, text, method); });
  }

  // With kind 2 the line must also give RootDist and HReduDry at its end; with kind 1 these two
  // are neither needed nor stored.
  int ParseLegacy(LanduseRecord& record, const std::string& line, int kind) {
    return Run([&] { ParseLegacyLanduseLine(record, log, line, kind); });
  }

  // Reads the table from a control file of the given text, as the control-file
  // object does with its own stream; `after` gets the next line of the stream.
  int ReadTable(const std::string& controlText, int kind, LanduseTable& table,
                std::string* after = nullptr) {
    // Each call overwrites the same file, so a test can read several tables in turn.
    testsupport::WriteFile("control.intern", controlText);
    ModelObjectSettings settings;
    settings.controlFileName = "control.intern";
    ProbeObject reader(log, settings);
    reader.controlFile_.reset(std::fopen("control.intern", "r"));
    // An EXPECT and not an ASSERT, since the fatal form returns without a value and so compiles
    // only in functions that return void.
    EXPECT_NE(reader.controlFile_, nullptr);
    const int code = Run([&] { table = ReadLanduseTable(reader, reader.controlFile_.get(), kind); });
    if (after != nullptr) {
      // fgets keeps the newline, so callers compare with text such as "[soil_table]\n". At the end
      // of the file the result is an empty string. A next line of 200 characters or more would
      // arrive cut to 199.
      char line[200] = {};
      *after = std::fgets(line, sizeof line, reader.controlFile_.get()) ? line : "";
    }
    return code;
  }

  // A list's value at fix point i (day of year, layer 1, reference altitude).
  static double At(const LanduseRecord& r, double (LanduseRecord::*at)(DiagnosticsLog&, int, int,
                                                                        int, int, double) const,
                   DiagnosticsLog& log, int i) {
    // The list is chosen by a pointer to a member function, so one helper serves each getter of
    // this signature. AltDep is not zero in the required keys, yet tests expect the list elements
    // unchanged; that holds because the altitude passed is the reference one.
    return (r.*at)(log, r.GetJulDay(i), 1, 1, 1, LanduseRecord::kReferenceAltitude);
  }

  // GoogleTest builds a new fixture for each test, so each one starts with a fresh log. The parser
  // writes its messages through it, and the file can be read back once the log is closed.
  DiagnosticsLog log{"diag.xml", 4};
  std::string console;
};

// Fixes the values a record has when the optional keys are absent. A changed default shows up here
// first, and the legacy test expects several of the same numbers for what its line cannot give.
TEST_F(LanduseTableTest, BlockWithOnlyRequiredKeysTakesEveryDefault) {
  LanduseRecord r;
  ASSERT_EQ(ParseBlock(r, "VariableDayCount", RequiredKeys()), 0) << console;
  EXPECT_EQ(r.GetRecordCode(), 5);
  EXPECT_EQ(r.GetRecordName(), "grass");
  EXPECT_EQ(r.GetMethod(), 2);
  EXPECT_EQ(r.GetFixPointCount(), 4);
  // Element 0 repeats the last fix point one year earlier, always counted as 366 days: 300 - 366 =
  // -66.
  EXPECT_EQ(r.GetJulDay(0), 300 - 366);
  EXPECT_EQ(r.GetRootDist(), 1.2);
  EXPECT_EQ(r.GetTReduWet(), 0.95);
  EXPECT_EQ(r.GetHReduDry(), 3.45);
  EXPECT_EQ(r.GetUseInternalParameters(), "11111111");
  // Eight flags of 1 read as a binary number: 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1 = 255.
  EXPECT_EQ(r.GetParameterMask(), 255);
  EXPECT_EQ(r.GetLimitReduWet(), 0);
  EXPECT_EQ(r.GetETPHamonFactor(), 1);
  EXPECT_EQ(r.GetStartVegetationPeriodForBalance(), 0);
  EXPECT_EQ(r.GetStopVegetationPeriodForBalance(), 0);
  // Here -1 stands for "not given". It is not positive, so slot 0 of a table passes over it when
  // it looks for a balance day.
  EXPECT_EQ(r.GetJDVegetationResetForBalance(), -1);
  EXPECT_EQ(r.GetJDVegetationWriteForBalance(), -1);
  EXPECT_EQ(r.GetIntercepCap(), -1);
  EXPECT_EQ(r.GetStressFactorDynPhen(), 0);
  EXPECT_EQ(r.GetStartFixPoint(), 0);
  EXPECT_EQ(r.GetInitialStartDay(), -1);
  EXPECT_FALSE(r.GetForcingOnly());
  // The loop starts at 1 because element 0 is only the copy used for interpolation across the turn
  // of the year.
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(At(r, &LanduseRecord::RsInterceptionAtDay, log, i), 20);
    EXPECT_EQ(At(r, &LanduseRecord::RsEvaporationAtDay, log, i), 200);
    EXPECT_EQ(At(r, &LanduseRecord::SRStemDiameterAtDay, log, i), 0.01);
    EXPECT_EQ(At(r, &LanduseRecord::SRResidCovrgAtDay, log, i), 0.01);
    EXPECT_EQ(r.NFactorAtDay(log, r.GetJulDay(i)), -9999.9);
  }
  // Starting at -1 makes the expected 0 prove that the getter has written the count.
  int tillageCount = -1;
  std::span<const int> tillage;
  r.GetSoilTillageDays(tillageCount, tillage);
  EXPECT_EQ(tillageCount, 0);
  // Without tillage the span is not empty: it holds one element, the marker -9999, while the count
  // is 0. Code that walks the days must go by the count and start at element 1.
  EXPECT_THAT(std::vector<int>(tillage.begin(), tillage.end()), ::testing::ElementsAre(-9999));
  EXPECT_EQ(r.GetSRCultivation(), 3);
  EXPECT_EQ(r.GetSRCropDistX(), 0.3);
  EXPECT_EQ(r.GetSRCropDistY(), 0.3);
  EXPECT_EQ(r.GetSRKST(), 10);
  EXPECT_EQ(r.GetSRCWR(), 1.5);
  double a = 0, b = 0, c = 0;
  r.GetSRRoughCoeff1(a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(0.0198, 0.712, 0.142));
  r.GetSRRoughCoeff2(a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(0.0198, 0.712, 0.142));
  EXPECT_EQ(r.GetNfFreezing(), -9999.9);
  EXPECT_EQ(r.GetNfThawing(), -9999.9);
  // Taking these defaults is silent, unlike the two offsets of DynamicPhenology_2, which leave a
  // note each.
  EXPECT_THAT(console, Not(HasSubstr("WARNING")));
}

// Checks that a day after the last fix point is interpolated towards the first one of the next
// year, instead of keeping the last value.
TEST_F(LanduseTableTest, ListsWrapFromTheLastFixPointIntoTheYearBefore) {
  LanduseRecord r;
  ASSERT_EQ(ParseBlock(r, "VariableDayCount", RequiredKeys()), 0) << console;
  const std::vector<double> albedo = {0.2, 0.25, 0.3, 0.22};
  // The expected vector counts from 0 and the fix points from 1, hence i - 1.
  for (int i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(At(r, &LanduseRecord::AlbedoAtDay, log, i), albedo[i - 1]);
  // Day 330 lies after fix point 4 (day 300): between element 0, the copy of
  // fix point 4 placed on day -66, and fix point 1 on day 60, at day -36.
  const double expected = 0.22 * (60 - -36) / 126.0 + 0.2 * (-36 - -66) / 126.0;
  // The weights are 96/126 for 0.22 and 30/126 for 0.2, which gives about 0.2152. The comparison
  // allows for rounding because the parser's side may order the arithmetic differently.
  EXPECT_DOUBLE_EQ(r.AlbedoAtDay(log, 330, 1, 1, 1, 400), expected);
  // Element 0 of AltDep is the copy of its fourth value, like the copies in the other lists.
  EXPECT_DOUBLE_EQ(r.GetAltDep(0), -0.01);
}

// Shows that keys are searched for in the whole text and not read line by line in a fixed order.
// It also shows how lenient single numbers are: "12.7" gives the integer 12, and "deep" gives 0
// without a failure. Lists are stricter, as the test of short values shows.
TEST_F(LanduseTableTest, KeysAreFoundWhereverAndHowOftenTheyStand) {
  struct Case {
    const char* what;
    std::string text;
    double rootDist;
    int stop;
  };
  // The lists are the same in each case, so that only the single-value keys differ. Their values
  // are plain numbers within range and have no bearing on the results compared.
  const std::string lists =
      "JulDays = 60 150 240 300; Albedo = 0.2 0.2 0.2 0.2; rsc = 1 1 1 1; LAI = 1 1 1 1;\n"
      "Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n";
  // Where a case does not mention StopVegetationPeriodForBalance, the expected stop is its
  // default, 0. In the repeated-key case RootDist stands at both ends of the block, 0.7 before 9,
  // and the earlier one wins.
  const Case cases[] = {
      {"several keys on a line, any order",
       "5 grass method = VariableDayCount { HReduDry = 1; TReduWet = 0.9; RootDist = 2.5;\n" +
           lists + "}\n",
       2.5, 0},
      {"a repeated key takes its first occurrence",
       "5 grass method = VariableDayCount {\nRootDist = 0.7; TReduWet = 0.9; HReduDry = 1;\n" +
           lists + "RootDist = 9;\n}\n",
       0.7, 0},
      {"a key after the closing brace on its line counts",
       "5 grass method = VariableDayCount {\nTReduWet = 0.9; HReduDry = 1;\n" + lists +
           "} RootDist = 1.5; StopVegetationPeriodForBalance = 3;\n",
       1.5, 3},
      {"an integer key takes the leading integer",
       "5 grass method = VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 1;\n" +
           lists + "StopVegetationPeriodForBalance = 12.7;\n}\n",
       1, 12},
      {"a value that is no number reads as 0",
       "5 grass method = VariableDayCount {\nRootDist = deep; TReduWet = 0.9; HReduDry = 1;\n" +
           lists + "}\n",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanduseRecord r;
    ASSERT_EQ(ParseBlockText(r, c.text, "VariableDayCount"), 0) << console;
    EXPECT_EQ(r.GetRootDist(), c.rootDist);
    EXPECT_EQ(r.GetStopVegetationPeriodForBalance(), c.stop);
  }
}

// Reading starts at the first 0 or 1 and takes up to eight characters, the first being the highest
// bit. What comes before is skipped, so "x1" gives 128. From there on each character fills a
// place, even a blank: "1 1" gives 128 + 0 + 32 = 160. Places left over count as 0, and characters
// after the eighth are ignored.
TEST_F(LanduseTableTest, ParameterMaskComesFromTheFirstEightFlagCharacters) {
  struct Case {
    const char* value;
    int mask;
  };
  const Case cases[] = {{"10000001", 129}, {"1 1", 160}, {"  01111111", 127},
                        {"00000000", 0},   {"x1", 128},    {"1111111111", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LanduseRecord r;
    ASSERT_EQ(ParseBlock(r, "VariableDayCount",
                         Plus(RequiredKeys(), {{"useInternalParameters", c.value}})),
              0)
        << console;
    EXPECT_EQ(r.GetParameterMask(), c.mask);
  }
  LanduseRecord r;
  // "all" holds neither 0 nor 1, so there is no place to start from, and the block fails instead
  // of falling back to the default mask.
  EXPECT_EQ(ParseBlock(r, "VariableDayCount",
                       Plus(RequiredKeys(), {{"useInternalParameters", "all"}})),
            29);
  EXPECT_THAT(console, HasSubstr("landuse table code 5: some values could not be read\n{"));
}

// Overrides are given for only one key of some pairs, SR_CropDistX without SR_CropDistY and
// nf_freezing without nf_thawing, so the test also shows that each default stands on its own.
TEST_F(LanduseTableTest, OptionalKeysReplaceTheirDefaults) {
  LanduseRecord r;
  const Keys optional = {{"LimitReduWet", "0.3"},
                         {"ETPHamonFactor", "1.2"},
                         {"StartVegetationPeriodForBalance", "2"},
                         {"StopVegetationPeriodForBalance", "4"},
                         {"JDVegetationResetForBalance", "90"},
                         {"JDVegetationWriteForBalance", "330"},
                         {"IntercepCap", "0.4"},
                         {"StressFactorDynPhen", "0.5"},
                         {"rs_interception", "30 31 32 33"},
                         {"rs_evaporation", "150 151 152 153"},
                         {"SoilTillage", "100, 250"},
                         {"SR_CropDistX", "0.5"},
                         {"SR_C_WR", "2"},
                         {"SR_rough_coeff2", "1 2 3"},
                         {"SR_StemDiameter", "0.1 0.2 0.3 0.4"},
                         {"n-factor", "0.5 0.6 0.7 0.8"},
                         {"nf_freezing", "0.9"}};
  ASSERT_EQ(ParseBlock(r, "VariableDayCount", Plus(RequiredKeys(), optional)), 0) << console;
  EXPECT_EQ(r.GetLimitReduWet(), 0.3);
  EXPECT_EQ(r.GetETPHamonFactor(), 1.2);
  EXPECT_EQ(r.GetStartVegetationPeriodForBalance(), 2);
  EXPECT_EQ(r.GetStopVegetationPeriodForBalance(), 4);
  EXPECT_EQ(r.GetJDVegetationResetForBalance(), 90);
  EXPECT_EQ(r.GetJDVegetationWriteForBalance(), 330);
  EXPECT_EQ(r.GetIntercepCap(), 0.4);
  EXPECT_EQ(r.GetStressFactorDynPhen(), 0.5);
  EXPECT_EQ(At(r, &LanduseRecord::RsInterceptionAtDay, log, 3), 32);
  EXPECT_EQ(At(r, &LanduseRecord::RsEvaporationAtDay, log, 4), 153);
  EXPECT_EQ(At(r, &LanduseRecord::SRStemDiameterAtDay, log, 2), 0.2);
  // Day 240 is the third fix point, so the third value comes back without interpolation.
  EXPECT_EQ(r.NFactorAtDay(log, 240), 0.7);
  int count = 0;
  std::span<const int> days;
  r.GetSoilTillageDays(count, days);
  EXPECT_EQ(count, 2);
  // Tillage days follow the same layout as the calendar: element 0 is the last day a year earlier,
  // 250 - 366 = -116, and the count of 2 leaves it out.
  EXPECT_THAT(std::vector<int>(days.begin(), days.end()), ::testing::ElementsAre(250 - 366, 100, 250));
  EXPECT_EQ(r.GetSRCropDistX(), 0.5);
  EXPECT_EQ(r.GetSRCropDistY(), 0.3);
  EXPECT_EQ(r.GetSRCWR(), 2);
  double a = 0, b = 0, c = 0;
  r.GetSRRoughCoeff2(a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(1.0, 2.0, 3.0));
  EXPECT_EQ(r.GetNfFreezing(), 0.9);
  EXPECT_EQ(r.GetNfThawing(), -9999.9);
}

// "nonconserving" contains "conserving", so a search for the shorter word alone would give 1 where
// 2 is expected. " other crops" shows that a leading blank and further words do no harm.
TEST_F(LanduseTableTest, CultivationWordsAndTheirFailure) {
  struct Case {
    const char* value;
    int cultivation;
  };
  const Case cases[] = {{"nonconserving", 2}, {"conserving", 1}, {"other", 3}, {" other crops", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LanduseRecord r;
    ASSERT_EQ(ParseBlock(r, "VariableDayCount", Plus(RequiredKeys(), {{"SR_cultivation", c.value}})),
              0)
        << console;
    EXPECT_EQ(r.GetSRCultivation(), c.cultivation);
  }
  LanduseRecord r;
  EXPECT_EQ(ParseBlock(r, "VariableDayCount", Plus(RequiredKeys(), {{"SR_cultivation", "tilled"}})),
            29);
  const std::string invalid = "no valid value for parameter \"SR_cultivation\" for land use 5\n";
  const std::string failure = "landuse table code 5: some values could not be read\n{";
  // Both texts must be present before their positions are compared. find returns npos, the largest
  // value, for a text it does not find, so the order check would pass if the failure message were
  // absent.
  ASSERT_THAT(console, HasSubstr(invalid));
  ASSERT_THAT(console, HasSubstr(failure));
  EXPECT_LT(console.find(invalid), console.find(failure));
}

// Separates three outcomes: a key that is absent, a list that does not fit the calendar, and a
// value that fails without the key being named. Each ends with code 29.
TEST_F(LanduseTableTest, MissingOrShortValuesEndWithTheReadFailure) {
  struct Case {
    const char* what;
    Keys keys;
    std::string cause;  // after "could not be read": the key, where one is to blame
  };
  // These two tails begin with the quotation mark that closes the key name, so a case writes only
  // the opening part and the key in front of them.
  const std::string missing = "\": missing or no number)";
  const std::string perDay = "\": not one number for each of the 4 JulDays)";
  // "JulDays" with a blank value is reported as having no day, which differs from the key being
  // missing. The number 99999999999 lies above 2147483647, the largest 32-bit integer, and fails
  // instead of being cut to fit.
  std::vector<Case> cases = {
      {"no HReduDry", Without(RequiredKeys(), "HReduDry"), " (key \"HReduDry" + missing},
      {"no RootDist", Without(RequiredKeys(), "RootDist"), " (key \"RootDist" + missing},
      {"no TReduWet", Without(RequiredKeys(), "TReduWet"), " (key \"TReduWet" + missing},
      {"no JulDays", Without(RequiredKeys(), "JulDays"), " (key \"JulDays\": missing)"},
      {"no Albedo", Without(RequiredKeys(), "Albedo"), " (key \"Albedo\": missing)"},
      {"no AltDep", Without(RequiredKeys(), "AltDep"), " (key \"AltDep\": missing)"},
      {"JulDays without a day", Plus(Without(RequiredKeys(), "JulDays"), {{"JulDays", " "}}),
       " (key \"JulDays\": no day)"},
      {"a list shorter than the fix points", Plus(Without(RequiredKeys(), "LAI"), {{"LAI", "1 2 3"}}),
       " (key \"LAI" + perDay},
      {"a word inside a list", Plus(Without(RequiredKeys(), "Z0"), {{"Z0", "1 2 x 4"}}), " (key \"Z0" + perDay},
      {"a short optional list", Plus(RequiredKeys(), {{"rs_evaporation", "100 100"}}),
       " (key \"rs_evaporation" + perDay},
      {"a short roughness triple", Plus(RequiredKeys(), {{"SR_rough_coeff1", "1 2"}}), ""},
      {"a day that is no number", Plus(RequiredKeys(), {{"SoilTillage", "100 May"}}), ""},
      {"an integer beyond 32 bits", Plus(RequiredKeys(), {{"JDVegetationResetForBalance", "99999999999"}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanduseRecord r;
    EXPECT_EQ(ParseBlock(r, "VariableDayCount", c.keys), 29);
    // The cause is followed at once by a newline, so for the cases with an empty cause this also
    // proves that no key is named. The quoted text starts at the brace, without the header of the
    // block.
    EXPECT_THAT(console, HasSubstr("landuse table code 5: some values could not be read" + c.cause + "\n{\n"));
    EXPECT_THAT(console, HasSubstr("\n}\n\n"));  // the block text, then the end of the entry
  }
}

// Blanks, tabs, commas and line breaks may separate days, alone or together. The line break inside
// SoilTillage shows that a value runs on past the end of its line.
TEST_F(LanduseTableTest, DayListsTakeCommasAsSeparators) {
  LanduseRecord r;
  Keys keys = RequiredKeys();
  keys[3].second = "60,150, 240\t300";
  ASSERT_EQ(ParseBlock(r, "VariableDayCount", Plus(keys, {{"SoilTillage", "120,\n 200"}})), 0)
      << console;
  EXPECT_EQ(r.GetFixPointCount(), 4);
  EXPECT_EQ(std::vector<int>(r.GetJulDays().begin(), r.GetJulDays().end()),
            (std::vector<int>{-66, 60, 150, 240, 300}));
  int count = 0;
  std::span<const int> days;
  r.GetSoilTillageDays(count, days);
  EXPECT_EQ(count, 2);
  // Element 0 is the copy of the last day, so the second of the two days has index 2, which is
  // also the count.
  EXPECT_EQ(days[2], 200);
}

// Here the message quotes the text from its header on, while the read failure of a block begins at
// the brace.
TEST_F(LanduseTableTest, UnknownMethodWordNamesTheWholeBlock) {
  LanduseRecord r;
  const std::string text = Block("Seasonal", RequiredKeys());
  EXPECT_EQ(ParseBlockText(r, text, "Seasonal"), 29);
  EXPECT_THAT(console, HasSubstr("landuse table method unknown " + text + "\n"));
}

// The calendar of this method must run from day 1 to day 366. Each case breaks one end only, so
// the message can be tied to that end; the general read failure follows it.
TEST_F(LanduseTableTest, DynamicPhenology3NeedsAWholeYearCalendar) {
  struct Case {
    const char* days;
    const char* message;
  };
  const Case cases[] = {
      {"2 -1 30 366",
       "Error in Landuse Table (Code: 5): for Method DynamicPhenology_3 the first sample day "
       "(JulDay) must be 1 and not 2\n"},
      {"1 -1 30 365",
       "Error in Landuse Table (Code: 5): for Method DynamicPhenology_3 the last sample day "
       "(JulDay) must be 366 and not 365\n"},
  };
  const Keys threshold = {{"ForcingThreshold", "0 0 50 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    // ForcingThreshold takes the place of "F*", which this method does not read. Removing "F*"
    // does not move the calendar, which stays at keys[3].
    Keys keys = Plus(Without(StartDayKeys(), "F*"), threshold);
    keys[3].second = c.days;
    LanduseRecord r;
    EXPECT_EQ(ParseBlock(r, "DynamicPhenology_3", keys), 29);
    const std::string failure = "landuse table code 5: some values could not be read\n{";
    ASSERT_THAT(console, HasSubstr(c.message));
    ASSERT_THAT(console, HasSubstr(failure));
    EXPECT_LT(console.find(c.message), console.find(failure));
  }
  LanduseRecord r;
  ASSERT_EQ(ParseBlock(r, "DynamicPhenology_3", Plus(Without(StartDayKeys(), "F*"), threshold)), 0)
      << console;
  EXPECT_EQ(r.GetMethod(), 5);
  EXPECT_EQ(r.GetForcingThreshold(3), 50);
  // Element 0 repeats the fourth threshold, which is 0 here; the 50 belongs to fix point 3.
  EXPECT_EQ(r.GetForcingThreshold(0), 0);
  EXPECT_EQ(r.GetPhenology().DP1_T_Bf, 5);
  EXPECT_EQ(r.GetPhenology().FStar, 0);  // the method reads no "F*"
  // Without its thresholds the block gives the read failure alone.
  LanduseRecord noThreshold;
  EXPECT_EQ(ParseBlock(noThreshold, "DynamicPhenology_3", Without(StartDayKeys(), "F*")), 29);
  // The threshold list is reported in the way of the other lists, as a cause within the read
  // failure, and not by the separate line that names a missing phenology key.
  EXPECT_THAT(console, Not(HasSubstr("parameter")));
  EXPECT_THAT(console,
              HasSubstr("landuse table code 5: some values could not be read (key \"ForcingThreshold\": missing)\n{"));
}

TEST_F(LanduseTableTest, MissingPhenologyKeyIsNamedBeforeTheReadFailure) {
  struct Case {
    const char* method;
    Keys keys;
    const char* missing;
  };
  // The keys of a method are read in a fixed order, with "F*" ahead of "DP4_T1". Reordering the
  // reads in the parser would change which key the last case names.
  const std::vector<Case> cases = {
      {"DynamicPhenology_1", Without(StartDayKeys(), "F*"), "F*"},
      {"DynamicPhenology_1", Without(StartDayKeys(), "DP1_T_Bf"), "DP1_T_Bf"},
      {"DynamicPhenology_1", Without(StartDayKeys(), "maxStartJDforDP1"), "maxStartJDforDP1"},
      {"DynamicPhenology_2", Without(Plus(StartDayKeys(), kDP2Keys), "DP2_Par_b"), "DP2_Par_b"},
      {"DynamicPhenology_3", Without(StartDayKeys(), "JDReset_TStart"), "JDReset_TStart"},
      // Every other DP4 key is present: the last one read is the one named.
      {"DynamicPhenology_4", Without(Plus(StartDayKeys(), kDP4Keys), "DP4_SPSLF"), "DP4_SPSLF"},
      // With several missing, the first in reading order is named.
      {"DynamicPhenology_4", Without(Without(Plus(StartDayKeys(), kDP4Keys), "DP4_T1"), "F*"), "F*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.missing);
    LanduseRecord r;
    EXPECT_EQ(ParseBlock(r, c.method, c.keys), 29);
    const std::string named = std::string("parameter \"") + c.missing + "\" not found for land use 5\n";
    const std::string failure = "landuse table code 5: some values could not be read\n{";
    ASSERT_THAT(console, HasSubstr(named));
    ASSERT_THAT(console, HasSubstr(failure));
    EXPECT_LT(console.find(named), console.find(failure));
    // Reading stops at the first missing key: no other key is named.
    EXPECT_EQ(console.find("not found for land use"), console.rfind("not found for land use"));
  }
}

// The two offsets are the phenology keys that may be left out. Their defaults, -3.4 and 12, are
// announced in this order, and the parse still ends with 0.
TEST_F(LanduseTableTest, DynamicPhenology2OffsetsDefaultWithNotes) {
  LanduseRecord r;
  ASSERT_EQ(ParseBlock(r, "DynamicPhenology_2", Plus(StartDayKeys(), kDP2Keys)), 0) << console;
  const std::string first = "parameter \"DP2_Offset_1\" not found for land use 5; Using default of -3.4\n";
  const std::string second = "parameter \"DP2_Offset_2\" not found for land use 5; Using default of 12\n";
  ASSERT_THAT(console, HasSubstr(first));
  ASSERT_THAT(console, HasSubstr(second));
  EXPECT_LT(console.find(first), console.find(second));
  EXPECT_EQ(r.GetPhenology().DP2_Offset_1, -3.4);
  EXPECT_EQ(r.GetPhenology().DP2_Offset_2, 12);
  EXPECT_EQ(r.GetPhenology().DP2_Par_b, 1000);
  EXPECT_EQ(r.GetPhenology().FStar, 200);

  LanduseRecord given;
  ASSERT_EQ(ParseBlock(given, "DynamicPhenology_2",
                       Plus(StartDayKeys(), Plus(kDP2Keys, {{"DP2_Offset_1", "-2"}, {"DP2_Offset_2", "10"}}))),
            0);
  // This looks at the second run alone, because its console text has replaced the notes of the
  // first.
  EXPECT_THAT(console, Not(HasSubstr("Using default")));
  EXPECT_EQ(given.GetPhenology().DP2_Offset_1, -2);
  EXPECT_EQ(given.GetPhenology().DP2_Offset_2, 10);
}

// The result has three kinds of value: a fix point from 1 on, 0 for methods that do not use a
// start day, and -1 with a warning where such a method finds none. For "-5 -1 30 366" the first
// negative day wins, which gives 1.
TEST_F(LanduseTableTest, StartFixPointIsTheFirstNegativeDayOfTheStartDayMethods) {
  struct Case {
    const char* method;
    const char* days;
    int startFixPoint;
    bool warns;
  };
  const Case cases[] = {
      {"DynamicPhenology_1", "1 -1 30 366", 2, false},
      {"DynamicPhenology_2", "1 -1 30 366", 2, false},
      {"DynamicPhenology_4", "1 -1 30 366", 2, false},
      {"DynamicPhenology_1", "-5 -1 30 366", 1, false},
      {"VariableDayCount", "1 -1 30 366", 0, false},
      {"DynamicPhenology_3", "1 -1 30 366", 0, false},
      {"DynamicPhenology_1", "1 100 200 366", -1, true},
      // Only fix points before the last one can take the start day.
      {"DynamicPhenology_4", "1 100 200 -1", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.days);
    // The keys of the different methods are put into one block, so the same list serves each case.
    // Keys that a method does not use do not disturb it.
    Keys keys = Plus(Plus(Plus(StartDayKeys(), kDP2Keys), kDP4Keys), {{"ForcingThreshold", "0 0 0 0"}});
    keys[3].second = c.days;
    LanduseRecord r;
    ASSERT_EQ(ParseBlock(r, c.method, keys), 0) << console;
    EXPECT_EQ(r.GetStartFixPoint(), c.startFixPoint);
    // Comparing the two truth values checks both directions: the warning must appear where it is
    // expected and stay away elsewhere.
    EXPECT_EQ(console.find("no JulDays entry before the last one is negative") != std::string::npos,
              c.warns);
  }
}

// DP4_SPSLF is the last pair of the list and is changed through back(). -1 is refused and 0
// accepted, which pins the lower limit.
TEST_F(LanduseTableTest, NegativeLeafFallFixPointIsRefused) {
  Keys keys = Plus(StartDayKeys(), kDP4Keys);
  keys.back().second = "-1";
  LanduseRecord r;
  EXPECT_EQ(ParseBlock(r, "DynamicPhenology_4", keys), 29);
  EXPECT_THAT(console, HasSubstr("landuse table code 5: some values could not be read\n{"));
  keys.back().second = "0";
  LanduseRecord zero;
  EXPECT_EQ(ParseBlock(zero, "DynamicPhenology_4", keys), 0) << console;
}

// A legacy entry: code, name, albedo, 12 monthly resistances, 4 days, LAI,
// Z0, VCF and root depth at the 4 days, RootDist and HReduDry (37 words).
const std::string kLegacyLine =
    "7 meadow 0.2 "
    "31 32 33 34 35 36 37 38 39 40 41 42 "
    "90 120 270 300 "
    "1 4 3 2 0.01 0.05 0.04 0.02 0.5 0.9 0.8 0.6 0.2 0.5 0.45 0.3 "
    "0.25 3.5\n";

// A legacy line gives monthly resistances but four calendar days for the other lists, so the
// record mixes two time scales: RscAtDate interpolates between months, LAIAtDay between fix
// points. What the line lacks is filled in by the parser.
TEST_F(LanduseTableTest, LegacyLineFillsTheMonthlyRecord) {
  LanduseRecord r;
  ASSERT_EQ(ParseLegacy(r, kLegacyLine, 2), 0) << console;
  EXPECT_EQ(r.GetRecordCode(), 7);
  EXPECT_EQ(r.GetRecordName(), "meadow");
  EXPECT_EQ(r.GetMethod(), 1);
  EXPECT_EQ(r.GetFixPointCount(), 4);
  EXPECT_EQ(r.GetRootDist(), 0.25);
  EXPECT_EQ(r.GetHReduDry(), 3.5);
  EXPECT_EQ(r.GetTReduWet(), 0.95);
  EXPECT_EQ(r.GetLimitReduWet(), 0);
  EXPECT_EQ(std::vector<int>(r.GetJulDays().begin(), r.GetJulDays().end()),
            (std::vector<int>{-66, 90, 120, 270, 300}));
  // The line has no altitude dependence, so these values come from the parser: 0.025 for the first
  // two days and -0.025 for the last two, with the copy of the last in front.
  EXPECT_EQ(std::vector<double>(r.GetAltDep().begin(), r.GetAltDep().end()),
            (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
  // The single albedo of the line is repeated at each of the four fix points.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(At(r, &LanduseRecord::AlbedoAtDay, log, i), 0.2);
  EXPECT_EQ(At(r, &LanduseRecord::LAIAtDay, log, 2), 4);
  EXPECT_EQ(At(r, &LanduseRecord::RootDepthAtDay, log, 4), 0.3);
  // On the 15th a monthly list gives that month's value; on 1 January it lies
  // between December (element 0) and January, on 31 December between
  // December and January (element 13): x = 1 + 31 and x = 31 in a 31-day month.
  EXPECT_EQ(r.RscAtDate(log, 15, 3, 2001, 1, 400, 1, 1), 33);
  // 1 January is 17 days after 15 December and 14 before 15 January. The nearer month weighs more:
  // (42 * 14 + 31 * 17) / 31 is about 35.97.
  EXPECT_DOUBLE_EQ(r.RscAtDate(log, 1, 1, 2001, 1, 400, 1, 1), 42 * 14 / 31.0 + 31 * 17 / 31.0);
  // 31 December is 16 days after the 15th and 15 before the next one, so (42 * 15 + 31 * 16) / 31
  // is about 36.32.
  EXPECT_DOUBLE_EQ(r.RscAtDate(log, 31, 12, 2001, 1, 400, 1, 1), 42 * 15 / 31.0 + 31 * 16 / 31.0);
  // Evaporation follows the canopy resistance, interception the block default.
  EXPECT_EQ(r.RsEvaporationAtDate(log, 15, 7, 2001, 1, 400, 1, 1), 37);
  EXPECT_EQ(r.RsInterceptionAtDate(log, 15, 7, 2001, 1, 400, 1, 1), 20);
  // A date between December and January uses the extra element in front of the monthly list, so
  // this shows that the constant fills that one too.
  EXPECT_EQ(r.RsInterceptionAtDate(log, 1, 1, 2001, 1, 400, 1, 1), 20);
  // What the line cannot give.
  EXPECT_EQ(r.GetETPHamonFactor(), 1);
  EXPECT_DOUBLE_EQ(r.NFactorAtDay(log, 100), -9999.9);
  EXPECT_EQ(r.GetNfFreezing(), -9999.9);
  EXPECT_EQ(r.GetSRKST(), 10);
  EXPECT_EQ(At(r, &LanduseRecord::SRResidCovrgAtDay, log, 3), 0.01);
  double a = 0, b = 0, c = 0;
  r.GetSRRoughCoeff1(a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(0.0198, 0.712, 0.142));
  // These three differ from the defaults of a block, which are 0, -1 and -1. The reset day matters
  // beyond the record: 1 is positive, so a legacy entry can decide the reset day of slot 0, while
  // the write day 0 cannot.
  EXPECT_EQ(r.GetStopVegetationPeriodForBalance(), 1000);
  EXPECT_EQ(r.GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(r.GetJDVegetationWriteForBalance(), 0);
  EXPECT_EQ(r.GetParameterMask(), 255);
}

TEST_F(LanduseTableTest, LegacyLineOfTheTopmodelProgramIgnoresTheRootDistribution) {
  LanduseRecord r;
  ASSERT_EQ(ParseLegacy(r, kLegacyLine, 1), 0) << console;
  EXPECT_EQ(r.GetRootDist(), 0);
  EXPECT_EQ(r.GetHReduDry(), 0);
  // Nor does it need them.
  LanduseRecord shorter;
  // The text is cut in front of the last two words, which also removes the newline; a line that
  // ends without one is accepted.
  EXPECT_EQ(ParseLegacy(shorter, kLegacyLine.substr(0, kLegacyLine.rfind(" 0.25")), 1), 0) << console;
}

// The code in the message is 0 where the line does not begin with a number, and 7 once the code
// has been read, even if the very next word fails.
TEST_F(LanduseTableTest, UnreadableLegacyLineEndsWithCode29) {
  struct Case {
    const char* what;
    std::string line;
    const char* code;
  };
  // Only the last word is removed and the newline put back, so the line is a complete one that
  // lacks a single number.
  const std::string cut = kLegacyLine.substr(0, kLegacyLine.rfind(" 3.5")) + "\n";
  const Case cases[] = {
      {"a section header", "[soil_table]\n", "0"},
      {"a blank line", "\n", "0"},
      {"no albedo", "7 meadow\n", "7"},
      {"a monthly value that is no number", "7 meadow 0.2 31 32 x\n", "7"},
      {"without HReduDry", cut, "7"},
      {"a name too long", "7 " + std::string(200, 'n') + " 0.2\n", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanduseRecord r;
    EXPECT_EQ(ParseLegacy(r, c.line, 2), 29);
    std::string line = c.line;
    // The newline is taken off because the expected text adds its own after the line.
    line.pop_back();
    EXPECT_THAT(console, HasSubstr(std::string("landuse table code ") + c.code +
                                   ": some values could not be read\n" + line + "\n"));
  }
}

// Mixes a legacy line with two blocks in one section, behind another section that the reader has
// to pass. The forest entry has a key after its closing brace, and the lake entry has one fix
// point, so entries need not share a calendar length.
TEST_F(LanduseTableTest, ReadsTheSectionIntoSlotsAfterTheCount) {
  const std::string control =
      "[other]\n1\n"
      "[landuse_table]\n"
      "3  land uses\n" +
      kLegacyLine +
      "11 forest method = DynamicPhenology_1 { F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5;\n"
      "  JDReset_TStart = 300; maxStartJDforDP1 = 150; JDVegetationResetForBalance = 120;\n"
      "  RootDist = 1; TReduWet = 0.9; HReduDry = 2; JulDays = 1 -1 30 366;\n"
      "  Albedo = 0.1 0.1 0.2 0.1; rsc = 1 1 1 1; LAI = 1 1 1 1; Z0 = 1 1 1 1; VCF = 1 1 1 1;\n"
      "  RootDepth = 1 1 1 1; AltDep = 0 0 0 0; } JDVegetationWriteForBalance = 250;\n" +
      "12 lake method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 2; JulDays = "
      "100; Albedo = 0.06; rsc = 1; LAI = 0; Z0 = 0.001; VCF = 0; RootDepth = 0; AltDep = 0; }\n"
      "[soil_table]\n";
  LanduseTable table;
  std::string after;
  ASSERT_EQ(ReadTable(control, 2, table, &after), 0) << console;
  // Three entries give four slots, because slot 0 is kept for values of the table as a whole. Its
  // record code is the number of entries.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].GetRecordCode(), 3);
  EXPECT_EQ(table[1].GetRecordCode(), 7);
  EXPECT_EQ(table[1].GetMethod(), 1);
  EXPECT_EQ(table[2].GetRecordCode(), 11);
  EXPECT_EQ(table[2].GetMethod(), 3);
  EXPECT_EQ(table[2].GetStartFixPoint(), 2);
  EXPECT_EQ(table[2].GetJDVegetationWriteForBalance(), 250);
  EXPECT_EQ(table[3].GetRecordName(), "lake");
  EXPECT_EQ(table[3].GetFixPointCount(), 1);
  // The legacy entry's reset day is 1, so the first positive value wins: 1.
  EXPECT_EQ(table[0].GetJDVegetationResetForBalance(), 1);
  // The legacy entry gives 0 and is passed over; the first positive write day is the 250 behind
  // the brace of the forest entry.
  EXPECT_EQ(table[0].GetJDVegetationWriteForBalance(), 250);
  EXPECT_EQ(after, "[soil_table]\n");
}

// Slot 0 takes each of the two days separately, from the first entry in table order with a
// positive value, and falls back to 1 and 365. Order decides and not size: with 200 before 100 the
// result is 200.
TEST_F(LanduseTableTest, SlotZeroTakesTheFirstPositiveBalanceDays) {
  // The text starts after the name and leaves the block open, so a case can add keys before it
  // writes the closing brace.
  const std::string entry =
      " method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 2; JulDays = 100; "
      "Albedo = 0.06; rsc = 1; LAI = 0; Z0 = 0.001; VCF = 0; RootDepth = 0; AltDep = 0; ";
  struct Case {
    const char* what;
    std::string body;
    int reset, write;
  };
  const Case cases[] = {
      {"no entries", "0\n", 1, 365},
      {"entries without the keys", "2\n1 a" + entry + "}\n2 b" + entry + "}\n", 1, 365},
      {"reset -1 then 120", "2\n1 a" + entry + "JDVegetationResetForBalance = -1; }\n2 b" + entry +
                                "JDVegetationResetForBalance = 120; JDVegetationWriteForBalance = 300; }\n",
       120, 300},
      {"the first positive in table order",
       "2\n1 a" + entry + "JDVegetationWriteForBalance = 200; }\n2 b" + entry +
           "JDVegetationWriteForBalance = 100; }\n",
       1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanduseTable table;
    ASSERT_EQ(ReadTable("[landuse_table]\n" + c.body, 2, table), 0) << console;
    EXPECT_EQ(table[0].GetJDVegetationResetForBalance(), c.reset);
    EXPECT_EQ(table[0].GetJDVegetationWriteForBalance(), c.write);
    // The code of slot 0 equals the number of entries, also for an empty table, which has one slot
    // and code 0.
    EXPECT_EQ(table[0].GetRecordCode(), static_cast<int>(table.size()) - 1);
  }
}

// Code 17 means that the section or its count was not found; a section that was found but holds
// unusable content ends with 29.
TEST_F(LanduseTableTest, SectionFailuresAndTheirCodes) {
  const std::string block =
      "5 grass method = VariableDayCount {\n  RootDist = 1; TReduWet = 0.9; HReduDry = 2;\n"
      "  JulDays = 100; Albedo = 0.06; rsc = 1; LAI = 0; Z0 = 0.01; VCF = 0; RootDepth = 0; AltDep = 0;\n";
  struct Case {
    const char* what;
    std::string control;
    int code;
    std::string message;
  };
  // A header without its brace is quoted as a single line, since the block does not continue on
  // the next one. A blank line where the second entry is due is taken as that entry and fails with
  // code 0, although blank lines inside a block or after the table are accepted.
  const Case cases[] = {
      {"no section", "[soil_table]\n1\n", 17,
       "error in control file, [landuse_table]; (EOF)not found!\n"},
      {"a count that is no number", "[landuse_table]\nmany\n", 17, "not found!"},
      {"a negative count", "[landuse_table]\n-2\n", 29,
       "landuse table: the number of land use types must not be negative, not -2\n"},
      {"fewer entries than counted", "[landuse_table]\n3\n" + kLegacyLine, 29,
       "landuse table [landuse_table]: the count asks for 3 entries, but only 1 come before the end of the file\n"},
      {"a block without its closing brace", "[landuse_table]\n1\n" + block, 29,
       "landuse table code 5: some values could not be read\n{\n  RootDist = 1;"},
      {"the brace on the line after the header",
       "[landuse_table]\n1\n5 grass method = VariableDayCount\n{" + block.substr(block.find('\n')) + "}\n",
       29, "landuse table code 5: some values could not be read\n5 grass method = VariableDayCount\n"},
      {"an entry where a stray line stands", "[landuse_table]\n2\n" + kLegacyLine + "\n" + kLegacyLine, 29,
       "landuse table code 0: some values could not be read\n\n"},
      // Lines are counted in the file; the text is the line as it stands.
      {"random bytes inside a block", "[landuse_table]\n1\n" + block + "\x8f\x03\xc7 z\n}\n", 29,
       "landuse table [landuse_table], line 6: neither an entry, a known key, a comment nor blank: \x8f\x03\xc7 z\n"},
      {"a misspelt key", "[landuse_table]\n1\n" + block + "  Albdo = 0.2;\n}\n", 29,
       "landuse table [landuse_table], line 6: neither an entry, a known key, a comment nor blank:   Albdo = 0.2;\n"},
      {"a line after the last entry", "[landuse_table]\n1\n" + block + "}\n\nstray words\n[soil_table]\n", 29,
       "landuse table [landuse_table], line 8: neither an entry, a known key, a comment nor blank: stray words\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanduseTable table;
    EXPECT_EQ(ReadTable(c.control, 2, table), c.code);
    EXPECT_THAT(console, HasSubstr(c.message));
  }
}

TEST_F(LanduseTableTest, CommentsAndBlankLinesInsideAndAfterTheTableAreAccepted) {
  const std::string control =
      "[landuse_table]\n1\n5 grass method = VariableDayCount {\n  # from the field survey\n\n"
      "  RootDist = 1; TReduWet = 0.9; HReduDry = 2;\n  JulDays = 100;\n  Albedo = 0.06; rsc = 1; LAI = 0;\n"
      "  Z0 = 0.01; VCF = 0; RootDepth = 0; AltDep = 0;\n}\n\n# next\n[soil_table]\n";
  LanduseTable table;
  std::string after;
  // The lines behind the last entry are checked as well, as the case with stray words shows, yet
  // the caller finds the stream right after the closing brace. Code that reads on must therefore
  // expect blank and comment lines first.
  ASSERT_EQ(ReadTable(control, 2, table, &after), 0) << console;
  EXPECT_EQ(table[1].GetRecordCode(), 5);
  EXPECT_EQ(after, "\n");  // the stream stays behind the last entry
}

// The levels tell the messages apart in the file: 0 for the read failure, 2 for the missing start
// day and 3 for a default that was taken.
TEST_F(LanduseTableTest, MessagesReachTheDiagnosticsFileWithTheirLevels) {
  LanduseRecord r;
  Keys keys = Plus(StartDayKeys(), kDP2Keys);
  // Without a negative day the method has no start fix point, which brings up the warning; the
  // absent offsets add their notes in the same run.
  keys[3].second = "1 100 200 366";
  ASSERT_EQ(ParseBlock(r, "DynamicPhenology_2", keys), 0) << console;
  LanduseRecord failed;
  ASSERT_EQ(ParseBlock(failed, "VariableDayCount", Without(RequiredKeys(), "HReduDry")), 29);
  // The log is closed before the file is read back, so that what it wrote is complete on disk.
  log.Close();
  const std::string file = testsupport::ReadFile("diag.xml");
  EXPECT_THAT(file, HasSubstr("<line level=\"2\" description= \"land use 5 (DynamicPhenology_2): no JulDays"));
  // Quotation marks inside a message are written as &quot; because the text stands in an XML
  // attribute.
  EXPECT_THAT(file, HasSubstr("<line level=\"3\" description= \"parameter &quot;DP2_Offset_1&quot; not found"));
  EXPECT_THAT(file, HasSubstr("<line level=\"0\" description= \"landuse table code 5: some values could not be read"));
}

}  // namespace

namespace {

// Replaces the first pair with this key in place, or appends a new one. Unlike Plus it leaves no
// earlier occurrence to win over the new value, and unlike Without followed by Plus it keeps the
// order of the pairs.
Keys With(Keys keys, const std::string& key, const std::string& value) {
  for (auto& [k, v] : keys)
    if (k == key) {
      v = value;
      return keys;
    }
  keys.emplace_back(key, value);
  return keys;
}

// One impossible value per block: the message names the section, the land
// use, the value's position in its list, the key and the value; the read
// failure of the block follows, code 29.
TEST_F(LanduseTableTest, RefusesImpossibleBlockValuesWithCode29) {
  struct Case {
    std::string key, value;
    const char* message;
  };
  // Equal days are refused as well as falling ones, so the calendar must rise strictly. In "60 -1
  // 30 300" the marker is skipped and 60 is compared with 30, which is why the message names fix
  // point 1. IntercepCap fails at -2, although -1 is accepted as "not given".
  const Case cases[] = {
      {"Albedo", "0.2 0.25 nan 0.22", "land use 5 (grass), value 3, Albedo: nan is outside 0 to 1"},
      {"Albedo", "0.2 1.5 0.3 0.22", "value 2, Albedo: 1.5 is outside 0 to 1"},
      {"VCF", "0.5 -0.1 0.8 0.6", "value 2, VCF: -0.1 is outside 0 to 1"},
      {"LAI", "1 inf 3 2", "value 2, LAI: inf is outside 0 to inf"},
      {"Z0", "-0.01 0.05 0.04 0.02", "value 1, Z0: -0.01 is outside 0 (excluded) to inf"},
      {"Z0", "0.1 0 0.04 0.02", "value 2, Z0: 0 is outside 0 (excluded) to inf"},
      {"rsc", "80 -60 70 90", "value 2, rsc: -60 is outside 0 to inf"},
      {"RootDepth", "0.2 -1e300 0.45 0.3", "value 2, RootDepth: -1e+300 is outside"},
      {"AltDep", "0.01 nan 0 -0.01", "value 2, AltDep: nan is outside"},
      {"rs_interception", "20 20 -1 20", "value 3, rs_interception: -1 is outside"},
      {"RootDist", "inf", "land use 5 (grass), RootDist: inf is outside 0 to inf"},
      {"TReduWet", "1.5", "TReduWet: 1.5 is outside 0 to 1"},
      {"LimitReduWet", "-0.5", "LimitReduWet: -0.5 is outside 0 to 1"},
      {"HReduDry", "nan", "HReduDry: nan is outside"},
      {"IntercepCap", "-2", "IntercepCap: -2 is outside 0 to inf"},
      {"ETPHamonFactor", "-1", "ETPHamonFactor: -1 is outside"},
      {"SR_ResidCovrg", "0.01 2 0.01 0.01", "value 2, SR_ResidCovrg: 2 is outside 0 to 1"},
      {"SR_rough_coeff1", "0.0198 nan 0.142", "value 2, SR_rough_coeff1: nan is outside"},
      {"n-factor", "1 -3 1 1", "value 2, n-factor: -3 is outside 0 to inf"},
      {"nf_thawing", "inf", "nf_thawing: inf is outside"},
      {"JulDays", "60 150 240 400", "land use 5 (grass), JulDays: 400 is outside -366 to 366"},
      // The calendar's days follow each other; a negative marker stands apart.
      {"JulDays", "60 150 150 300", "fix point 2, JulDays: 150 is not below the next JulDays 150"},
      {"JulDays", "60 -1 30 300", "fix point 1, JulDays: 60 is not below the next JulDays 30"},
      {"JDVegetationResetForBalance", "367", "JDVegetationResetForBalance: 367 is outside 0 to 366"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    LanduseRecord r;
    // With puts a required key's value in place and appends an optional one, so the same call
    // serves both kinds of case.
    EXPECT_EQ(ParseBlock(r, "VariableDayCount", With(RequiredKeys(), c.key, c.value)), 29);
    EXPECT_THAT(console, HasSubstr(c.message));
    EXPECT_THAT(console, HasSubstr("[landuse_table], land use 5 (grass), "));
    EXPECT_THAT(console, HasSubstr("landuse table code 5: some values could not be read\n"));
  }
  // The "not given" markers keep their meaning.
  LanduseRecord r;
  // -1 and -9999.9 lie outside the ranges tested above but are let through as exact markers, so a
  // range check must look for them first.
  EXPECT_EQ(ParseBlock(r, "VariableDayCount",
                       Plus(RequiredKeys(), {{"IntercepCap", "-1"},
                                             {"n-factor", "-9999.9 -9999.9 -9999.9 -9999.9"},
                                             {"nf_freezing", "-9999.9"},
                                             {"JDVegetationWriteForBalance", "-1"}})),
            0)
      << console;
  LanduseRecord phenology;
  // Phenology values go through a range check too; a nan there is refused although the key is
  // present.
  EXPECT_EQ(ParseBlock(phenology, "DynamicPhenology_1", With(StartDayKeys(), "DP1_T_Bf", "nan")), 29);
  EXPECT_THAT(console, HasSubstr("DP1_T_Bf: nan is outside"));
}

// A legacy line is held to the same limits as a block, and its messages name values by the block
// keys, such as rsc and LAI, although the line itself carries no keys.
TEST_F(LanduseTableTest, RefusesImpossibleLegacyValuesWithCode29) {
  struct Case {
    std::string from, to;
    const char* message;
  };
  // Each pattern is long enough to find its own place in the line first. The blanks around " 31 32
  // " tie it to whole words, so the January value is the one that changes.
  const Case cases[] = {
      {"7 meadow 0.2 ", "7 meadow nan ", "land use 7 (meadow), Albedo: nan is outside 0 to 1"},
      {" 31 32 ", " -31 32 ", "value 1, rsc: -31 is outside"},
      {"1 4 3 2 ", "1 inf 3 2 ", "value 2, LAI: inf is outside"},
      {"0.5 0.9 0.8 0.6", "0.5 0.9 1.8 0.6", "value 3, VCF: 1.8 is outside 0 to 1"},
      {"90 120 270 300", "90 120 270 3000", "JulDays: 3000 is outside"},
      {"90 120 270 300", "90 300 270 300", "fix point 2, JulDays: 300 is not below the next JulDays 270"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string line = kLegacyLine;
    // A pattern that is not found would give npos, and replace would then throw std::out_of_range;
    // stopping here shows the cause instead.
    ASSERT_NE(line.find(c.from), std::string::npos);
    line.replace(line.find(c.from), c.from.size(), c.to);
    LanduseRecord r;
    EXPECT_EQ(ParseLegacy(r, line, 2), 29);
    EXPECT_THAT(console, HasSubstr(c.message));
    EXPECT_THAT(console, HasSubstr("landuse table code 7: some values could not be read\n"));
  }
}

// The line of the closing brace is still searched for keys, so what stands behind the brace must
// be a known key or a comment.
TEST_F(LanduseTableTest, RefusesStrayTextAfterTheClosingBrace) {
  LanduseTable table;
  const std::string block = Block("VariableDayCount", RequiredKeys());
  const std::string stray = block.substr(0, block.size() - 2) + "} stray words\n";
  EXPECT_EQ(ReadTable("[landuse_table]\n1\n" + stray, 2, table), 29);
  EXPECT_THAT(console, HasSubstr("line 15: neither an entry, a known key, a comment nor blank: } stray words"));
  // A key there counts, and so may a comment.
  const std::string keyed = block.substr(0, block.size() - 2) + "} IntercepCap = 0.3; # note\n";
  EXPECT_EQ(ReadTable("[landuse_table]\n1\n" + keyed, 2, table), 0) << console;
  // Goes through the control file to show that a refused value is also reported with the file's
  // name, in front of the section and the land use.
  EXPECT_EQ(ReadTable("[landuse_table]\n1\n" + Block("VariableDayCount", With(RequiredKeys(), "LAI", "1 4 nan 2")), 2,
                      table),
            29);
  EXPECT_THAT(console, HasSubstr("control.intern, [landuse_table], land use 5 (grass), value 3, LAI: nan"));
}

}  // namespace
