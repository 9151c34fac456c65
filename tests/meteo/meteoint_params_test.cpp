// The section of a meteorological input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "input_probe.h"

namespace {

using testing::HasSubstr;

// Lines 4 to 18 of a section, each with a comment after its value.
std::string CommonLines(const std::string& idwWeight = "2", const std::string& maxDistance = "3000",
                        const std::string& scenarios = "0   SzenUse\n") {
  // The labels after the values are more than decoration: other tests find a line by its value and
  // label, such as "2   idw" or "0.5   idw fraction", and cut or replace the text there. Changing
  // a label, a default value or the blanks between them makes find return npos, and the substr or
  // replace that follows throws. The fifteen lines must keep this order, because a value is
  // recognised by its position.
  return "out.asc    result grid\n0   write code\n1.5  scaling\nstat.txt 2001   statistics\n9999  nodata\n" +
         idwWeight + "   idw weight\n0.5   idw fraction\n" + maxDistance +
         "   maximum distance\n30   anisotropy slope\n0.5   anisotropy ratio\n-50  lower limit\n-50  lower "
         "replacement\n50   upper limit\n50   upper replacement\n" +
         scenarios;
}

// The header has to be [temperature], the section the probe reads; a text under another header
// ends with 17. methodLines carries the method number, the station file line or lines, any
// parameters the method takes and the regression file name.
std::string Section(const std::string& methodLines, const std::string& common = CommonLines()) {
  return "[temperature]\n" + methodLines + common;
}

// A code of 0 means that ReadParameters returned and the check ran; any other value is the int
// that was thrown.
struct ReadResult {
  int code = 0;
  std::string console;
};

// Reads the section with a fresh probe; check sees the probe afterwards.
template <typename Check>
ReadResult Read(const std::string& section, Check check) {
  // Set up before the log, the pool and the probe, so that what they print while being built is
  // captured as well.
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  meteokit::PoolOptions options;
  // The section travels through the pool's options into the settings that the probe gets, so no
  // test needs its own control file.
  options.extraSections = section;
  meteokit::PoolFixture pool(log, 1, options);
  InputProbe input(log, pool.Settings());
  ReadResult result;
  try {
    // A throw here skips the check, and expectations inside it then pass unnoticed. A test that
    // relies on its check must therefore also expect code 0.
    input.ReadParameters();
    check(input);
  } catch (int code) {
    // Errors are reported as thrown ints. An exception of another type leaves Read and fails the
    // test, and so does an int thrown while the pool or the probe is built, since that happens
    // before the try block.
    result.code = code;
  }
  result.console = console.Text();
  return result;
}
// For tests that look only at the code and the console text.
ReadResult Read(const std::string& section) {
  return Read(section, [](InputProbe&) {});
}

// A keyword counts only after the file name and with an "=", which may have blanks around it. In
// the first case xmin and ymax are replaced while xmax and ymin keep their defaults. In the last,
// "xmin 5" has no "=" and is ignored, whereas "ymin=oops" counts as given and yields 0 instead of
// the default.
TEST(InputSection, StationLineKeywordsFollowTheFileName) {
  const double xll = meteokit::PoolFixture::kXll, yll = meteokit::PoolFixture::kYll;
  struct Case {
    const char* line;
    const char* file;
    int additional;
    double xmin, xmax, ymin, ymax;
  };
  // Only the upper limits reach beyond the grid; the default lower limits are its corner itself.
  const double xmaxDefault = xll + 10 * 100.0, ymaxDefault = yll + 8 * 100.0;  // one cell beyond the domain
  const Case cases[] = {
      {"data.txt AdditionalColumns=2 xmin=1000 ymax = 5e5", "data.txt", 2, 1000, xmaxDefault, yll, 5e5},
      {"data.txt", "data.txt", 0, xll, xmaxDefault, yll, ymaxDefault},
      // Keywords inside the path, or without "=", leave the window alone.
      {"/data/ymax_run/xmin/st.txt", "/data/ymax_run/xmin/st.txt", 0, xll, xmaxDefault, yll, ymaxDefault},
      {"st.txt xmin 5 ymin=oops", "st.txt", 0, xll, xmaxDefault, 0, ymaxDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ReadResult r = Read(Section(std::string("1   idw\n") + c.line + "\nnone.rgr\n"), [&](InputProbe& in) {
      EXPECT_EQ(in.File(0).name, c.file);
      // The whole line is kept with its keywords, while the name ends at the first blank.
      EXPECT_EQ(in.File(0).line, c.line);
      EXPECT_EQ(in.File(0).additionalColumns, c.additional);
      EXPECT_DOUBLE_EQ(in.xmin_, c.xmin);
      EXPECT_DOUBLE_EQ(in.xmax_, c.xmax);
      EXPECT_DOUBLE_EQ(in.ymin_, c.ymin);
      EXPECT_DOUBLE_EQ(in.ymax_, c.ymax);
      // Regression file names count from 1, unlike the station files, which count from 0.
      EXPECT_EQ(in.regressionFileName_.at(1), "none.rgr");
    });
    EXPECT_EQ(r.code, 0) << r.console;
  }
}

TEST(InputSection, TwoStationFilesForMethods6And8TheSecondLineWins) {
  const ReadResult r = Read(Section("8   SPLINERES\ngrad.txt xmin=10\nres.txt xmin=20 AdditionalColumns = 1\nx.rgr\n"),
                            [](InputProbe& in) {
                              EXPECT_EQ(in.stationFileCount_, 2);
                              EXPECT_EQ(in.File(0).name, "grad.txt");
                              EXPECT_EQ(in.File(1).name, "res.txt");
                              EXPECT_EQ(in.File(1).additionalColumns, 1);
                              // The window belongs to the input and not to a file, so the 20 of
                              // the second line replaces the 10 of the first. The additional
                              // columns are stored per file.
                              EXPECT_EQ(in.xmin_, 20.0);
                            });
  EXPECT_EQ(r.code, 0) << r.console;
}

// A value left out is stored as -9999. The optional sixth number of method 10 lands in lapseRate_,
// not in upperLapseRate_, which stays at -9999. For method 12 the inversion height and the upper
// lapse rate are given together or not at all: 1200 alone ends with 49.
TEST(InputSection, MethodLinesAndTheirOptionalValues) {
  struct Case {
    const char* methodLines;
    int code;
    double lapseRate, upperInversion, upperLapseRate;
    int pType;
    const char* message;
  };
  const Case cases[] = {
      {"10\ns.txt\n100 800 0.1 2 500 -0.004\n", 0, -0.004, 800, -9999, 0, ""},
      {"11\ns.txt\n100 800 0.1 2 500\n", 0, -9999, 800, -9999, 0, ""},
      {"10\ns.txt\n100 800 0.1 2\n", 49, 0, 0, 0, 0,
       "error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> <tolerance> "
       "<overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of temperature"},
      {"12\ns.txt\n-0.0065\n", 0, -0.0065, -9999, -9999, 0, ""},
      {"12\ns.txt\n-0.0065 1200 -0.002 P-type\n", 0, -0.0065, 1200, -0.002, 1, ""},
      {"12\ns.txt\n-0.0065 1200\n", 49, 0, 0, 0, 0,
       "error reading the required parameter \"lapse rate\" and/or optional parameters inversion_hight and fix "
       "upper lapse rate for interpolation of temperature"},
      {"9\nlist.txt\n8.9e-5 0.0767 127 6e-6\n", 49, 0, 0, 0, 0,
       "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5)"},
      {"1\n", 49, 0, 0, 0, 0, "error reading station data file name nr. 0 for interpolation of temperature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.methodLines);
    // The station line of the last case is missing: the section ends.
    const std::string common = std::string(c.methodLines) == "1\n" ? "" : CommonLines();
    // With code 49 the check never runs, so the zeros in those cases are fillers and not expected
    // values.
    const ReadResult r = Read(Section(c.methodLines, common), [&](InputProbe& in) {
      EXPECT_EQ(in.lapseRate_, c.lapseRate);
      EXPECT_EQ(in.upperInversion_, c.upperInversion);
      EXPECT_EQ(in.upperLapseRate_, c.upperLapseRate);
      EXPECT_EQ(in.pType_, c.pType);
    });
    EXPECT_EQ(r.code, c.code) << r.console;
    EXPECT_THAT(r.console, HasSubstr(c.message));
  }
}

// All five values must be present, as four end with 49; the threshold is the third of them.
TEST(InputSection, GifMappingOfMethod9ReplacesTheDefaults) {
  const ReadResult r = Read(Section("9\nlist.txt\n1e-4 0.05 100 5e-6 0.09\n"),
                            [](InputProbe& in) { EXPECT_EQ(in.gifThreshold_, 100); });
  EXPECT_EQ(r.code, 0) << r.console;
}

TEST(InputSection, AMissingValueNamesItsPromptWith17) {
  struct Case {
    int keptLines;  // of the common lines
    const char* prompt;
  };
  // The prompts of lines 15 and 16 are those of the neighbouring values.
  const Case cases[] = {{3, "name of the statistic result file in "},
                        {11, "upper limit of results in "},
                        {12, "lower replacement for limit-exceeding results in "},
                        {14, "SzenUse in "}};
  const std::string all = CommonLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    std::size_t end = 0;
    // Each pass moves end just behind the next line break, so keptLines = 3 keeps the lines up to
    // the scaling and the statistics file is the first value missing. A count above the number of
    // lines would wrap npos + 1 to 0 and start again at the top.
    for (int k = 0; k < c.keptLines; ++k) end = all.find('\n', end) + 1;
    const ReadResult r = Read(Section("1\ns.txt\nx.rgr\n", all.substr(0, end)));
    EXPECT_EQ(r.code, 17);
    EXPECT_THAT(r.console, HasSubstr(std::string("error in control file, ") + c.prompt + "; temperaturenot found!"));
  }
  EXPECT_EQ(Read("[precipitation]\n1\n").code, 17);  // no section of this input
}

// "nan" and "inf" are read as numbers and only then fail the range check, hence 17 even among the
// parameters of methods 10 and 12, where a missing number gives 49.
TEST(InputSection, RefusesValuesOutsideTheirRangeWith17) {
  struct Case {
    std::string methodLines, common, message;
  };
  // Holds all the default common lines, not just the nodata value. The cases write the lines up to
  // the bad value by hand and append the rest from here.
  const std::string nodata = CommonLines();
  const Case cases[] = {
      {"1\ns.txt\nx.rgr\n", CommonLines("nan"), "[temperature], idw-weight: nan is not a finite number"},
      {"1\ns.txt\nx.rgr\n", CommonLines("2", "-1e300"), "[temperature], maximum distance: -1e+300 is outside 0 (excluded) to 1e+15"},
      {"1\ns.txt\nx.rgr\n", CommonLines("2", "inf"), "[temperature], maximum distance: inf is not a finite number"},
      {"1\ns.txt\nx.rgr\n", "out.asc\n0\nnan  scaling\n" + nodata.substr(nodata.find("stat.txt")),
       "[temperature], scaling factor: nan is not a finite number"},
      {"1\ns.txt\nx.rgr\n", "out.asc\n0\n1\nstat.txt 0\n-1  nodata\n" + nodata.substr(nodata.find("2   idw")),
       "[temperature], nodata value: -1 is outside 0 to 1e+30"},
      {"1\ns.txt\nx.rgr\n", nodata.substr(0, nodata.find("50   upper replacement")) + "1e300\n0\n",
       "[temperature], replacement above the upper limit: 1e+300 is outside -1e+09 to 1e+09"},
      {"10\ns.txt\n100 nan 0.1 2 500\n", nodata, "[temperature], upper inversion: nan is outside"},
      {"12\ns.txt\n-inf\n", nodata, "[temperature], lapse rate: -inf is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ReadResult r = Read(Section(c.methodLines, c.common));
    EXPECT_EQ(r.code, 17) << r.console;
    EXPECT_THAT(r.console, HasSubstr(c.message));
  }
}

// maxDistance_ has two units: 3000 becomes 9e6 square metres when the weight is exactly 2, and
// stays 3000 m otherwise, even for 2.0001. Code that compares it with a distance has to look at
// the weight first.
TEST(InputSection, MaximumDistanceIsSquaredForWeight2Only) {
  struct Case {
    const char* weight;
    double stored;
  };
  for (const Case& c : {Case{"2", 9e6}, Case{"2.0001", 3000}, Case{"1", 3000}}) {
    SCOPED_TRACE(c.weight);
    const ReadResult r = Read(Section("1\ns.txt\nx.rgr\n", CommonLines(c.weight, "3000")),
                              [&](InputProbe& in) { EXPECT_EQ(in.maxDistance_, c.stored); });
    EXPECT_EQ(r.code, 0) << r.console;
  }
}

TEST(InputSection, ScenarioRowsAndMonthlyGrids) {
  // Two rows; the second continues on the next line. Method 3: percentages.
  const std::string rows =
      "1   SzenUse\n3   SzenMeth\n2   SzenNum\n"
      "100 200 10 10 10 10 10 10 10 10 10 10 10 10   point 1\n"
      "300 400 -20 0 0 0 0 0\n 0 0 0 0 0 50   point 2\n";
  const ReadResult r = Read(Section("1\ns.txt\nx.rgr\n", CommonLines("2", "3000", rows)), [](InputProbe& in) {
    // Rows and columns count from 1, so two rows need three entries. The assertion leaves only
    // this lambda, but keeps the lines below from indexing a table that is too short.
    ASSERT_EQ(in.scenarioTable_.size(), 3u);
    EXPECT_EQ(in.scenarioTable_[1][1], 100.0);
    EXPECT_EQ(in.scenarioTable_[1][2], 200.0);
    // Columns 1 and 2 keep the coordinates as written; columns 3 to 14 turn a percentage p into
    // the factor 1 + p / 100, so 10 gives 1.1, -20 gives 0.8 and 50 gives 1.5.
    EXPECT_DOUBLE_EQ(in.scenarioTable_[1][3], 1.1);
    EXPECT_DOUBLE_EQ(in.scenarioTable_[2][3], 0.8);
    EXPECT_DOUBLE_EQ(in.scenarioTable_[2][14], 1.5);
    EXPECT_EQ(in.scenarioTable_[2][1], 300.0);
  });
  EXPECT_EQ(r.code, 0) << r.console;

  // The "x" is the fourth value of the second row, and the message counts the coordinates as
  // columns too.
  const ReadResult bad = Read(Section(
      "1\ns.txt\nx.rgr\n",
      CommonLines("2", "3000", "1\n1\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 2 3 x 5 6 7 8 9 10 11 12 13 14\n")));
  EXPECT_EQ(bad.code, 48);
  EXPECT_THAT(bad.console, HasSubstr("error! scenario-data row 2, column 4 in temperature: read error!"));

  // Method 5 takes twelve grid names straight after the method line, with no row count between
  // them.
  std::string grids = "1\n5\n";
  for (int m = 1; m <= 12; ++m) grids += "scen" + std::to_string(m) + ".asc   month\n";
  const ReadResult monthly = Read(Section("1\ns.txt\nx.rgr\n", CommonLines("2", "3000", grids)),
                                  [](InputProbe& in) { EXPECT_EQ(in.scenarioGridName_[12], "scen12.asc"); });
  EXPECT_EQ(monthly.code, 0) << monthly.console;
  // Cutting the text at "scen12" leaves eleven names. A missing name ends with 17, unlike an
  // unreadable table value, which ends with 48.
  const ReadResult eleven = Read(Section("1\ns.txt\nx.rgr\n", CommonLines("2", "3000", grids.substr(0, grids.rfind("scen12")))));
  EXPECT_EQ(eleven.code, 17);
  EXPECT_THAT(eleven.console, HasSubstr("scenario grid for month 12 in temperature not found!"));
}

}  // namespace

namespace {

// Weighting values outside what the interpolation can use end with 17,
// naming the control file, the section, the value's name and the value.
TEST(InputSection, RefusesImpossibleWeightingValuesWithCode17) {
  // Each case holds a complete section, because the bad value may also stand in the station line
  // or among the method's parameters.
  struct Case {
    std::string section;
    const char* message;
  };
  const std::string idw = "1\ns.txt\nx.rgr\n";
  std::string fraction = CommonLines();
  // The search includes the label because the anisotropy ratio is 0.5 as well; only the three
  // characters of the number are replaced.
  fraction.replace(fraction.find("0.5   idw fraction"), 3, "1.5");
  const Case cases[] = {
      {Section(idw, CommonLines("nan")), "[temperature], idw-weight: nan is not a finite number"},
      {Section(idw, CommonLines("-1")), "[temperature], idw-weight: -1 is outside 0 to 20"},
      {Section(idw, CommonLines("300")), "[temperature], idw-weight: 300 is outside 0 to 20"},
      {Section(idw, CommonLines("2", "-1e300")),
       "[temperature], maximum distance: -1e+300 is outside 0 (excluded) to 1e+15"},
      {Section(idw, CommonLines("2", "0")), "maximum distance: 0 is outside 0 (excluded) to 1e+15"},
      {Section(idw, CommonLines("2", "1e300")), "maximum distance: 1e+300 is outside"},
      {Section(idw, fraction), "fraction of idw on weighted interpolation: 1.5 is outside 0 to 1"},
      {Section("1\ns.txt xmin=nan\nx.rgr\n"), "[temperature], xmin: nan is outside"},
      {Section("10\ns.txt\n100 800 inf 2 500\n"), "[temperature], tolerance: inf is outside"},
      {Section("11\ns.txt\n100 800 0.1 2 500 -1e300\n"),
       "[temperature], lapse rate above upper inversion: -1e+300 is outside -1e+09 to 1e+09"},
      {Section("12\ns.txt\n-0.006 1500 nan\n"), "[temperature], fix upper lapse rate: nan is outside"},
      {Section("12\ns.txt\nnan\n"), "[temperature], lapse rate: nan is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ReadResult r = Read(c.section);
    EXPECT_EQ(r.code, 17);
    EXPECT_THAT(r.console, HasSubstr(c.message));
  }
  // A nan in the scenario table ends with 48 like an unreadable value there, but with the message
  // of the range check.
  const ReadResult bad = Read(Section(idw, CommonLines("2", "3000", "1\n1\n1\n1 2 3 4 5 6 nan 8 9 10 11 12 13 14\n")));
  EXPECT_EQ(bad.code, 48);
  EXPECT_THAT(bad.console, HasSubstr("[temperature], scenario-data row 1, column 7: nan is not a finite number"));
  // A row count only sizes memory: two billion rows with one given end at
  // the second row instead of claiming 256 GB first.
  const ReadResult huge = Read(
      Section(idw, CommonLines("2", "3000", "1\n1\n2000000000\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n")));
  // The count itself is accepted; the error comes from the first value that is not there, row 2,
  // column 1.
  EXPECT_EQ(huge.code, 48);
  EXPECT_THAT(huge.console, HasSubstr("scenario-data row 2, column 1 in temperature: read error!"));
}

}  // namespace
