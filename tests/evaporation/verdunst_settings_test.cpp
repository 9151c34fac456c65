// Construction of the evapotranspiration from "[evapotranspiration]": the
// positional rows, their checks with codes and messages, and the inputs each
// method needs.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "et_fixture.h"

namespace {

using ettest::DefaultRows;
using ettest::EtRun;
using ettest::Section;

// These are indices into the vector from DefaultRows, and a test overwrites an element to change
// one setting. They count elements, not lines of text: an element may hold a line break, as the
// tests of the monthly groups use, without moving the indices after it. Row 1 is the method.
constexpr int kRadiationRow = 24;
constexpr int kCsRow = 25;
constexpr int kFractionRow = 29;
// Also the length to which the cloudiness test cuts the rows: resizing to 30 keeps rows 0 to 29
// and leaves the rest of the section to the case's own text.
constexpr int kCloudinessRow = 30;
constexpr int kHamonRow = 31;

TEST(EtSection, ValuesOfTheRowsReachTheirSettings) {
  std::vector<std::string> rows = DefaultRows(2);
  // Twelve different numbers, so that a shift by one month or a wrong wrap-around at either end
  // shows up in the checks on elements 0, 1, 12 and 13.
  rows[2] = "1 2 3 4 5 6 7 8 9 10 11 12";
  rows[4] = "0.9";
  rows[5] = "/out/etp.asc";
  rows[6] = "1101";
  rows[7] = "etp.sta 2001";
  EtRun run(Section(rows));
  run.Build();
  // ASSERT, not EXPECT: after a failed construction the settings below mean nothing, so the test
  // has to stop here and show the console text.
  ASSERT_EQ(run.error, 0) << run.Console();
  const ettest::EtProbe& m = *run.model;
  EXPECT_EQ(m.Method(), 2);
  // Element 0 repeats December and element 13 January for the interpolation.
  EXPECT_DOUBLE_EQ(m.hamonPEC_[1], 1.0);
  EXPECT_DOUBLE_EQ(m.hamonPEC_[12], 12.0);
  EXPECT_DOUBLE_EQ(m.hamonPEC_[0], 12.0);
  EXPECT_DOUBLE_EQ(m.hamonPEC_[13], 1.0);
  // Row 3 was not replaced, so this value comes from the default rows, as do the amplitudes and
  // the night share below.
  EXPECT_DOUBLE_EQ(m.haudeFactor_[7], 0.22);
  EXPECT_DOUBLE_EQ(m.coastFactor_, 0.9);
  EXPECT_EQ(m.outputs_[verdunstungsmodellklasse::kPotTranspiration].gridName, "/out/etp.asc");
  EXPECT_EQ(m.outputs_[verdunstungsmodellklasse::kPotTranspiration].writeCode, 1101);
  EXPECT_EQ(m.outputs_[verdunstungsmodellklasse::kPotTranspiration].statCode, 2001);
  // The amplitudes wrap around like the PEC values: element 0 holds December's 7 and element 13
  // January's 6.
  EXPECT_DOUBLE_EQ(m.monthlyAmplitude_[0], 7.0);
  EXPECT_DOUBLE_EQ(m.monthlyAmplitude_[13], 6.0);
  // The fraction row carries the day share 0.6 and the annual variability but no night share. The
  // expected 0.4 is what remains of 1.
  EXPECT_DOUBLE_EQ(m.amplitudeFractionNight_, 0.4);
  EXPECT_TRUE(run.ConsoleHas("file etpetr, compiled at "));
}

// Two outcomes of different weight: a second vegetation layer ends construction with code 44,
// while a step shorter than a day prints a warning and the model is still built.
TEST(EtSection, HamonWendlingAndHaudeNeedOneVegetationLayerAndWarnBelowADailyStep) {
  {
    std::vector<std::string> rows = DefaultRows(3);
    // Inputs takes the number of vegetation layers, then the grids to leave out of the pool, then
    // the grids to add to it.
    EtRun run(Section(rows), ettest::Inputs{2, {}, {}});
    run.Build();
    EXPECT_EQ(run.error, 44);
    EXPECT_TRUE(run.ConsoleHas("Modelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
                               "for unlayered Vegetation. Actual parameters: method: 3, number of layers: 2"))
        << run.Console();
  }
  {
    EtRun run(Section(DefaultRows(2), "60"));
    run.Build();
    EXPECT_EQ(run.error, 0) << run.Console();
    EXPECT_TRUE(run.ConsoleHas("WARNING: \n---------------------- error in evapotranspiration model"));
    EXPECT_TRUE(run.ConsoleHas("The actual time step is less than 1440 min.\nactual parameters: method: 2, "
                               "timestep: 60 minutes"))
        << run.Console();
  }
}

// Each twelve-number group is one formatted read, across lines: a short
// group takes the numbers that follow and fails only at the text after them.
TEST(EtSection, AMonthlyGroupCutShortByTextIsCode45NamingTheGroup) {
  const struct {
    const char* name;
    std::vector<std::string> groups;  // replace rows 2 and 3
    const char* message;
  } cases[] = {
      {"eleven PEC values", {"1 1 1 1 1 1 1 1 1 1 1", "text"}, "values for the PEC-parameter for \nHAMON-evaporation"},
      {"twelve PEC, eleven fh", {"1 1 1 1 1 1 1 1 1 1 1 1", "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\ntext"},
       "values for the fh-parameter for \nHAUDE-evaporation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows = DefaultRows(2);
    rows[2] = c.groups[0];
    // The reader goes on into the next row when a group is short, so the text has to stand exactly
    // where the twelfth number is looked for. For the PEC group that is row 3 itself. For the fh
    // group the text is put into the same element, because otherwise the number in row 4, the
    // coast factor, would be taken as the twelfth value.
    rows[3] = c.groups[1];
    EtRun run(Section(rows));
    run.Build();
    EXPECT_EQ(run.error, 45);
    EXPECT_TRUE(run.ConsoleHas(std::string("there have to be 12 (monthly) ") + c.message)) << run.Console();
  }
}

TEST(EtSection, MonthlyGroupsMaySpanLines) {
  std::vector<std::string> rows = DefaultRows(2);
  rows[2] = "1 2 3 4 5 6\n7 8 9 10 11 12";
  rows[3] = "0.1 0.1 0.1\n0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.3";
  EtRun run(Section(rows));
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_DOUBLE_EQ(run.model->hamonPEC_[12], 12.0);
  EXPECT_DOUBLE_EQ(run.model->haudeFactor_[12], 0.3);
  // The coast factor follows directly after the fh group. Finding its default here shows that the
  // group took exactly twelve numbers, the last being 0.3, and did not run on into the next row.
  EXPECT_DOUBLE_EQ(run.model->coastFactor_, 1.0);
}

// The first number of the row is the diffuse share. The two rows with a bad share still sum to 1
// (0.04 + 0.5 + 0.46 and 0.6 + 0.4), so the range check alone can refuse them, and the row summing
// to 1.05 has a valid share of 0.25.
TEST(EtSection, RadiationCoefficientsMustSumToOneWithADiffuseShareFrom005To05) {
  const struct {
    const char* row;
    int code;
    const char* message;
  } cases[] = {
      {"0.25 0.5 0.25 0", 0, ""},
      {"0.25 0.5 0.3 0", 10,
       "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n "
       "derzeitige Summe: 0.25 + 0.5 + 0.3 + 0 = 1.05"},
      {"0.04 0.5 0.46 0", 10, "FATAL: fraction of diffuse radiation is too small: 0.04 (should be 0.05 ... 0.5)"},
      {"0.6 0.4 0 0", 10, "FATAL: fraction of diffuse radiation is too large: 0.6 (should be 0.05 ... 0.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<std::string> rows = DefaultRows(2);
    rows[kRadiationRow] = c.row;
    EtRun run(Section(rows));
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

// r0 is the stationary point of the sunshine cubic in [0, 1]: the root in
// [0, 1] of its derivative. Oracle for the first case:
// numpy.roots([3 * -0.239, 2 * 1.749, -0.808]) gives 4.63557 and 0.243087.
TEST(EtSection, SunshineThresholdIsTheRootOfTheSunshinePolynomialInTheUnitRange) {
  // The derivative decides for a cubic only. The quadratic and linear rows expect a zero of the
  // polynomial itself: 0.25 - 1.5 r + 0.5 r^2 is zero at 0.177, whereas its derivative vanishes at
  // 1.5, outside the range. For a linear row the zero is -CS[0] / CS[1], which gives 0 for "0 1 0
  // 0" and -2 for "2 1 0 0", so the latter is refused. A row with nothing but CS[0] has no zero to
  // look for and gets its own message.
  const struct {
    const char* row;
    int code;
    double threshold;
    const char* message;
  } cases[] = {
      {"0.072 -0.808 1.749 -0.239", 0, 0.243087, ""},
      {"0 1 0 0", 0, 0.0, ""},
      // A quadratic: roots of 0.5 r^2 - 1.5 r + 0.25, numpy.roots([0.5, -1.5, 0.25]) = 2.8229, 0.1771.
      {"0.25 -1.5 0.5 0", 0, 0.177124, ""},
      {"0.5 0 0 0", 10, 0.0,
       "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a linear "
       "relationship\nbetween radiation and sunshine duration\nCS[0]=0.5, CS[1]=0, CS[2]=0, CS[3]=0"},
      {"2 1 0 0", 10, 0.0, "No null point (root) was found between 0 and 1!\nCS[0]=2, CS[1]=1, CS[2]=0, CS[3]=0"},
      // No real stationary point: 3 r^2 + 0 r + 1 has none.
      {"0 1 0 1", 10, 0.0, "No null point (root) was found between 0 and 1!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<std::string> rows = DefaultRows(2);
    rows[kCsRow] = c.row;
    EtRun run(Section(rows));
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
    // A refused row yields no threshold, so the 0.0 in those cases is a filler and is not
    // compared.
    if (c.code == 0) {
      EXPECT_NEAR(run.model->sunshineThreshold_, c.threshold, 1e-4);
    }
  }
}

// Unlike the transmissivity row in the next test, this row is checked for being readable: in the
// first case the second read meets the word "only" and construction ends with code 10. The other
// two rows read well but put the day share above 1 or below 0.
TEST(EtSection, TheDayFractionMustBeReadAndLieBetween0And1) {
  const struct {
    const char* row;
    const char* message;
  } cases[] = {
      {"0.6   only one value", "FATAL: error reading fraction for temperature amplitude for day/night\n"
                               "or the annual variability\n"},
      {"1.5 0.1", "fraction for the bright day is between 0..1\nread: amplitude_fraction_day: 1.5"},
      {"-0.1 0.1", "read: amplitude_fraction_day: -0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<std::string> rows = DefaultRows(2);
    rows[kFractionRow] = c.row;
    EtRun run(Section(rows));
    run.Build();
    EXPECT_EQ(run.error, 10);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

// A failed plain read leaves the member at its start value 0: the bad
// transmissivity row is read as far as it goes and construction goes on.
TEST(EtSection, UnreadablePlainValuesStayZero) {
  std::vector<std::string> rows = DefaultRows(2);
  // The first number is taken and the second read fails on the word, so one member gets 0.7 and
  // the other keeps 0.
  rows[26] = "0.7 none";
  EtRun run(Section(rows));
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const ettest::EtProbe& m = *run.model;
  EXPECT_DOUBLE_EQ(m.transmissivityBase_, 0.7);
  EXPECT_DOUBLE_EQ(m.transmissivityAmplitude_, 0.0);
  // Rows after the bad one must still reach their own settings: January's amplitude and the day
  // share show that the failed read did not shift the reading position.
  EXPECT_DOUBLE_EQ(m.monthlyAmplitude_[1], 6.0);
  EXPECT_DOUBLE_EQ(m.amplitudeFractionDay_, 0.6);
}

// A cloudiness line that is empty or holds a single character keeps the table name "cloudiness"
// with code 0. The line after it must exist, or construction ends with 103, but it need not be the
// Hamon key: another line, or the key without "=", leaves the factor at 1. Once "=" is found the
// value is read, and text in place of a number gives 0.
TEST(EtSection, CloudinessLineAndOpenWaterHamonFactor) {
  const struct {
    const char* name;
    std::string tail;  // from the cloudiness row on
    int code;
    const char* table;
    int tableCode;
    double hamonFactor;
  } cases[] = {
      {"table and factor", "cloud.sta 1234\nHamonCorrectionOpenWater = 0.8\n", 0, "cloud.sta", 1234, 0.8},
      {"empty line", "\nHamonCorrectionOpenWater = 0.8\n", 0, "cloudiness", 0, 0.8},
      {"two characters", "x\nHamonCorrectionOpenWater=0.5\n", 0, "cloudiness", 0, 0.5},
      {"other line", "cloud.sta 0\n[interception_model]\n", 0, "cloud.sta", 0, 1.0},
      {"key without '='", "cloud.sta 0\nHamonCorrectionOpenWater 0.8\n", 0, "cloud.sta", 0, 1.0},
      {"no number after '='", "cloud.sta 0\nHamonCorrectionOpenWater = x\n", 0, "cloud.sta", 0, 0.0},
      {"file ends after the cloudiness line", "cloud.sta 0", 103, "", 0, 1.0},
      {"file ends before the cloudiness line", "", 103, "", 0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows = DefaultRows(2);
    // Cutting the rows here lets the tail decide where the file ends, which the two cases with
    // code 103 depend on.
    rows.resize(kCloudinessRow);
    EtRun run(Section(rows) + c.tail);
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    if (c.code != 0) continue;
    EXPECT_EQ(run.model->cloudinessStatFile_, c.table);
    EXPECT_EQ(run.model->cloudinessStatCode_, c.tableCode);
    EXPECT_DOUBLE_EQ(run.model->HamonCorrectionOpenWater_, c.hamonFactor);
  }
}

// One grid of each pair is enough, as the Penman-Monteith case with sunshine alone shows, and
// Hamon needs neither pair. Haude fails although nothing is left out, because the default inputs
// do not include the 14 h humidity it asks for.
TEST(EtInputs, MissingRadiationAndSunshineOrVapourPressureAndHumidityIsCode46) {
  const struct {
    const char* name;
    int method;
    std::set<std::string> without;
    int code;
    const char* message;
  } cases[] = {
      {"Penman-Monteith without radiation and sunshine", 1, {"global_radiation", "sunshine_duration"}, 46,
       "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"},
      {"Wendling without radiation and sunshine", 3, {"global_radiation", "sunshine_duration"}, 46,
       "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"},
      {"Hamon needs neither", 2, {"global_radiation", "sunshine_duration", "vapor_pressure", "air_humidity"}, 0, ""},
      {"Penman-Monteith without vapour pressure and humidity", 1, {"vapor_pressure", "air_humidity"}, 46,
       "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"},
      {"Haude without its 14 h humidity", 4, {}, 46, "vapor pressure (e, in mbar) or relative air humidity"},
      {"Penman-Monteith with sunshine only", 1, {"global_radiation"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The night temperature is added in each case because daily Penman-Monteith requires it;
    // without it a run could end with 33 before or instead of the expected 46.
    EtRun run(Section(DefaultRows(c.method)), ettest::Inputs{1, c.without, {"temperature_night"}});
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

TEST(EtInputs, RequiredGridsMissingAreCode33AndCorrectedTemperatureIsPreferred) {
  const struct {
    const char* name;
    std::set<std::string> without;
    std::vector<std::string> extra;
    int code;
    const char* message;
  } cases[] = {
      {"no temperature at all", {"temperature"}, {}, 33, "corr_temperature"},
      {"no leaf area index", {"leaf_area_index1"}, {}, 33, "leaf_area_index1 not found in memory"},
      {"no roughness length", {"RoughnessLength1"}, {}, 33, "RoughnessLength1 not found in memory"},
      {"no elevation model", {"[elevation_model]"}, {}, 33, "[elevation_model] not found in memory"},
      {"no albedo for Penman-Monteith", {"albedo"}, {}, 33, "albedo not found in memory"},
      {"corrected temperature only", {"temperature"}, {"corr_temperature"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 60-minute step keeps the night temperature out of play, since it is needed for daily
    // steps. The grid named in the case is then the one thing missing.
    EtRun run(Section(DefaultRows(1), "60"), ettest::Inputs{1, c.without, c.extra});
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
  // With both, the corrected temperature is the one the model reads.
  EtRun run(Section(DefaultRows(2)), ettest::Inputs{1, {}, {"corr_temperature"}});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // The plain temperature grid was not left out here, so the slot shows a real choice between two
  // grids present in the pool.
  EXPECT_EQ(run.model->temperatureSlot_, run.Pool().FindGrid("corr_temperature"));
}

TEST(EtInputs, DailyPenmanMonteithNeedsTheNightTemperature) {
  // The same method builds at 60 minutes without this grid in the test above, so the daily step is
  // what makes it a requirement.
  EtRun run(Section(DefaultRows(1), "1440"));
  run.Build();
  EXPECT_EQ(run.error, 33);
  EXPECT_TRUE(run.ConsoleHas("temperature_night not found in memory")) << run.Console();
}

TEST(EtSection, SwitchedOffOrRoutingOnlyReadsOnlyTheHeadAndRegistersNothing) {
  const struct {
    const char* name;
    const char* switchLine;
    bool routingOnly;
  } cases[] = {{"switch 0", "0", false}, {"routing only", "1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second row cannot be read as a method. Any reading past the head of the section would
    // meet it, so an error code of 0 shows that construction stopped before the rows.
    EtRun run(Section({"", "not a method"}, "1440", c.switchLine));
    run.Settings().routingOnly = c.routingOnly;
    // Taken before Build, so that an unchanged first free slot afterwards proves that no grid was
    // registered.
    const int firstFree = FirstFreeGridSlot(run.Pool().GridPoolArray());
    run.Build();
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(run.model->IsModuleActive(), 0);
    EXPECT_EQ(FirstFreeGridSlot(run.Pool().GridPoolArray()), firstFree);
    // Callers need not ask whether the model is active: both calls must return quietly on a model
    // that never registered its grids.
    run.model->InitLakes("[lake_model]");
    run.model->FlushStatistics();
    EXPECT_FALSE(run.ConsoleHas("compiled at"));
    EXPECT_FALSE(run.ConsoleHas("INFO"));
  }
}

// FAO-56 (Allen et al. 1998), Table 2.3: e0(20 deg C) = 2.338 kPa.
TEST(EtFormulas, SaturationVapourPressureMatchesFao56AndTheQuadraticSolverItsRoots) {
  EtRun run(Section(DefaultRows(2)));
  run.Build();
  ASSERT_EQ(run.error, 0);
  // The table value is in kPa and the model works in mbar, hence 2.338 * 10 = 23.38. The relative
  // tolerance of 2e-4 allows about 0.005 mbar.
  EXPECT_NEAR(run.model->SaturationVapourPressure(20.0), 23.38, 23.38 * 2e-4);
  // The solver takes x^2 + p x + q = 0 and returns the number of real roots, the smaller one
  // first. For p = -3, q = 2 these are 1 and 2; a double root is written to both outputs, and
  // without a real root both become 0.
  const struct {
    double p, q;
    int count;
    double x1, x2;
  } cases[] = {{-3.0, 2.0, 2, 1.0, 2.0}, {-2.0, 1.0, 1, 1.0, 1.0}, {0.0, 1.0, 0, 0.0, 0.0}};
  for (const auto& c : cases) {
    // The start value -1 is not an expected result in any case, so an output the solver failed to
    // write would be noticed, even where 0 is expected.
    double x1 = -1.0, x2 = -1.0;
    EXPECT_EQ(run.model->SolveQuadratic(x1, x2, c.p, c.q), c.count);
    EXPECT_DOUBLE_EQ(x1, c.x1);
    EXPECT_DOUBLE_EQ(x2, c.x2);
  }
}

}  // namespace

namespace {

// Numbers of the section that are no numbers, or monthly factors below 0:
// refused naming the section, the month or position, the name and the value.
TEST(EtSection, RefusesNonFiniteAndNegativeFactorsNamingTheValue) {
  // The code depends on the setting: 17 for the method and the coast factor, 45 for the monthly
  // PEC and fh groups, 10 for the others. Months in the messages count from 1, so a nan in fourth
  // place is month 4. Positions in the radiation and sunshine rows count from 0, so the third
  // number is "value 2".
  const struct {
    int row;
    const char* value;
    int code;
    const char* message;
  } cases[] = {
      // No method: it would end as a missing input of Penman-Monteith.
      {1, "0", 17, "[evapotranspiration], method: 0 is outside 1 to 4"},
      {1, "5", 17, "[evapotranspiration], method: 5 is outside 1 to 4"},
      {2, "1.2 1.2 1.2 nan 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2", 45,
       "[evapotranspiration], month 4, PEC-parameter (HAMON): nan is outside 0 to inf"},
      {3, "0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 -0.22", 45,
       "[evapotranspiration], month 12, fh-parameter (HAUDE): -0.22 is outside 0 to inf"},
      {4, "-1", 17, "[evapotranspiration], fk - Coastfactor (WENDLING): -1 is outside 0 to inf"},
      {kRadiationRow, "0.25 0.5 inf 0", 10, "[evapotranspiration], value 2, radiation coefficient a: inf"},
      {kCsRow, "0.072 nan 1.749 -0.239", 10, "value 1, sunshine coefficient CS: nan"},
      {26, "nan 0.05", 10, "[evapotranspiration], transmissivity: nan is outside"},
      {28, "6 7 8 9 10 inf 12 11 10 9 8 7", 10, "month 6, temperature amplitude: inf is outside"},
      {kFractionRow, "0.6 nan", 10, "[evapotranspiration], annual variability: nan is outside"},
      {kHamonRow, "HamonCorrectionOpenWater = -1e300", 10, "HamonCorrectionOpenWater: -1e+300 is outside 0 to inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Method 2 is Hamon, yet bad Haude and Wendling factors are refused as well: the checks cover
    // the whole section and not just the inputs of the chosen method. The first two cases replace
    // the method row itself.
    std::vector<std::string> rows = DefaultRows(2);
    rows[static_cast<std::size_t>(c.row)] = c.value;
    EtRun run(Section(rows));
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

}  // namespace
