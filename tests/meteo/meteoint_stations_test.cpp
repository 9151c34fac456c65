// Station data files and the grid list: header, start record, read-ahead
// buffer and record taking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/model_object_probe.h"
#include "input_probe.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using testing::HasSubstr;

const std::string kTail = "\n1 1 1 1 1 1 1\nskipped\n";  // x, y rows and line 5 after line 2

// The pool fixture runs from 1 June 2020 01:00 to 3 June 2020 00:00.
struct Reader {
  // The initialiser order follows the member declarations: the pool is built on the log, and the
  // input takes its settings from the pool. A changed declaration order would hand a not yet
  // constructed member to the next one.
  explicit Reader(const meteokit::PoolOptions& options = {})
      : log("", 4), pool(log, 1, options), input(log, pool.Settings()) {
    input.nodataValue_ = 9999;
  }
  // Name and additional column count are stored first because AnalyzeStationFile receives only the
  // file index and has to find both in the state. The returned reference points into the input, so
  // a test sees later records through it without asking again, as long as its Reader lives.
  StationFileState& Open(const std::string& file, int additionalColumns = 0, int f = 0) {
    StationFileState& s = input.File(f);
    s.name = file;
    s.additionalColumns = additionalColumns;
    input.AnalyzeStationFile(f);
    return s;
  }
  // Declared first, so that it already exists when the log is constructed and is destroyed after
  // it. The tests read the logged messages back through it.
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log;
  meteokit::PoolFixture pool;
  InputProbe input;
};

TEST(StationFileHeader, CountsStationsAfterTheDateMinuteAndAdditionalHeadings) {
  struct Case {
    const char* line2;
    int additional;
    int n;
    bool minute;
  };
  const Case cases[] = {
      {"YY MM DD HH mm 500 600 700", 0, 3, true},
      {"YY MM DD HH mmx 500 600 700", 0, 4, false},
      {"YY\tMM\tDD\tHH\tSITE\tQ\t1\t2\t3\t4\t5", 2, 5, false},
      {"YY\tMM\tDD\tHH\tSITE\tQ\t1\t2\t3\t4\t5", 0, 7, false},
      {"YY\tMM\tDD\tHH\tSITE\tQ\t1\t2\t3\t4\t5\r", 2, 5, false},
      {"YY MM DD HH mm 500 600 700 \r", 0, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line2);
    Reader r;
    testsupport::WriteFile("st.txt", std::string("title\n") + c.line2 + kTail);
    const StationFileState& s = r.Open("st.txt", c.additional);
    EXPECT_EQ(s.stationCount, c.n);
    EXPECT_EQ(s.minuteColumn, c.minute);
    // Stations are numbered from 1 and element 0 belongs to none, hence one element more than
    // stations. Before a record is read, a station holds the missing value -10000.
    EXPECT_EQ(s.values.size(), static_cast<std::size_t>(c.n) + 1);
    EXPECT_EQ(s.values[1], -10000.0);
  }
}

TEST(StationFileHeader, ReadsAltitudesAndCoordinatesNonNumbersGive0) {
  Reader r;
  testsupport::WriteFile("st.txt",
                         "t\nYY MM DD HH mm K 500 n/a 700\nYY MM DD HH mm K 10 20 30\nY M D H m K 1.5 2.5 x\n\n");
  const StationFileState& s = r.Open("st.txt", 1);
  ASSERT_EQ(s.stationCount, 3);
  EXPECT_EQ(s.altitude, (std::vector<double>{0, 500, 0, 700}));
  EXPECT_EQ(s.x, (std::vector<double>{0, 10, 20, 30}));
  EXPECT_EQ(s.y, (std::vector<double>{0, 1.5, 2.5, 0}));
}

// A grid list (method 9) gives its grids' cell size in place of the
// altitude.
TEST(StationFileHeader, RefusesAltitudesAndCoordinatesOutOfRangeWith49) {
  // Besides numbers beyond a limit, the cases hold nan, which compares false with both limits: a
  // check that only asks whether a value is below the lower or above the upper one would let it
  // pass.
  struct Case {
    const char* header;  // lines 2 to 4
    const char* logged;
    int method = 0;  // the interpolation method
  };
  const Case cases[] = {
      {"YY MM DD HH 500 nan\nY M D H 10 20\nY M D H 1 2\n", "st.txt, line 2, station 2, altitude: nan is outside -11000 to 9000"},
      {"YY MM DD HH 500 9500\nY M D H 10 20\nY M D H 1 2\n", "st.txt, line 2, station 2, altitude: 9500 is outside"},
      {"YY MM DD HH 500 600\nY M D H inf 20\nY M D H 1 2\n", "st.txt, line 3, station 1, x coordinate: inf is outside -1e+09 to 1e+09"},
      {"YY MM DD HH 500 600\nY M D H 10 20\nY M D H 1 -1e300\n", "st.txt, line 4, station 2, y coordinate: -1e+300 is outside"},
      {"YY MM DD HH 1.001e9\nY M D H 1\nY M D H 1\n", "st.txt, line 2, station 1, cell size: 1.001e+09 is outside", 9},
      {"YY MM DD HH -1.001e9\nY M D H 1\nY M D H 1\n", "st.txt, line 2, station 1, cell size: -1.001e+09 is outside", 9},
      {"YY MM DD HH nan\nY M D H 1\nY M D H 1\n", "st.txt, line 2, station 1, cell size: nan is outside", 9},
      {"YY MM DD HH 100\nY M D H 1.001e9\nY M D H 1\n", "st.txt, line 3, station 1, x coordinate: 1.001e+09 is outside", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Reader r;
    r.input.method_ = c.method;
    testsupport::WriteFile("st.txt", std::string("title\n") + c.header + "skipped\n");
    EXPECT_EQ(ThrownCode([&] { r.Open("st.txt"); }), 49);
    EXPECT_THAT(r.console.Text(), HasSubstr(std::string("station data file ") + c.logged));
  }
}

TEST(StationFileHeader, UnopenableFileIs49) {
  Reader r;
  EXPECT_EQ(ThrownCode([&] { r.Open("missing.txt"); }), 49);
  EXPECT_THAT(r.console.Text(), HasSubstr("error opening missing.txt"));
}

// A two-digit year gets 1900 added (95 becomes 1995), a four-digit year stays. Values far out of
// range, such as 1.5e6 and -1e5, turn into -10000 without touching the other station of the
// record.
TEST(StationRecords, YearRuleValidityRuleAndEndMarker) {
  Reader r;
  testsupport::WriteFile("st.txt",
                         "t\nYY MM DD HH 500 600\nYY MM DD HH 1 2\nYY MM DD HH 1 2\nskipped\n"
                         "2020 6 1 1  1.5 2.5\n"
                         "2020 6 1 2  1.5e6 -3\n"
                         "95 6 1 3  4 5\n"
                         "2005 6 1 4  -1e5 7\n"
                         "0 0 0 0  0 0\n"
                         "2020 6 1 6  9 9\n");
  r.Open("st.txt");
  r.input.ReadStationValues(0);
  StationFileState& s = r.input.File(0);
  EXPECT_EQ(s.values, (std::vector<double>{-10000, 1.5, 2.5}));
  struct Expected {
    std::int64_t year;
    std::vector<double> values;
    // 1 where the record leaves a single valid station, as with {missing, -3}; 0 for the differing
    // values 4 and 5.
    int uniform;
  };
  const Expected expected[] = {{2020, {-10000, -10000, -3}, 1}, {1995, {-10000, 4, 5}, 0}, {2005, {-10000, -10000, 7}, 1}};
  for (const Expected& e : expected) {
    r.input.NextStationRecord(0);
    ASSERT_EQ(r.input.AtEndOfData(), 0);
    EXPECT_EQ(s.recordDate.year, e.year);
    EXPECT_EQ(s.values, e.values);
    EXPECT_EQ(s.uniformValues, e.uniform);
  }
  // The record of hour 6 stands behind the marker in the file and must not be taken.
  r.input.NextStationRecord(0);
  EXPECT_EQ(r.input.AtEndOfData(), 1);  // 0 0 0 ends the data
}

// Each record is bound to its line. "2020 6 1 2  4" gives station 1 its value and leaves stations
// 2 and 3 missing; a reader that went on to the next number would take 2020 and 6 for them and
// lose the date of the following record.
TEST(StationRecords, DamagedLinesAreMissingValuesAndDoNotShiftLaterRecords) {
  Reader r;
  testsupport::WriteFile("st.txt",
                         "t\nYY MM DD HH 500 600 700\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nskipped\n"
                         "2020 6 1 1  1 2 3\n"
                         "2020 6 1 2  4\n"
                         "2020 6 1 3  nan 5 six\n"
                         "2020 6 1 4  7 8 9\n");
  r.Open("st.txt");
  r.input.ReadStationValues(0);
  StationFileState& s = r.input.File(0);
  const std::vector<std::vector<double>> expected = {{-10000, 4, -10000, -10000}, {-10000, -10000, 5, -10000},
                                                      {-10000, 7, 8, 9}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    r.input.NextStationRecord(0);
    EXPECT_EQ(s.recordDate.hour, static_cast<std::int64_t>(k) + 2);
    EXPECT_EQ(s.values, expected[k]);
  }
  const std::string text = r.console.Text();
  EXPECT_THAT(text, HasSubstr("station data file st.txt of temperature: the record of 1.6.2020 2:0"));
  // Equal first and last positions mean that the phrase occurs no more than once, although two
  // records are damaged.
  EXPECT_EQ(text.find("fewer or unreadable"), text.rfind("fewer or unreadable"));  // one warning per file
}

// The start record must match to the minute: 1:30 does not stand in for 1:00. In the good case two
// earlier records follow the five header lines, so the value 3 shows that both were passed over.
TEST(StationRecords, StartRecordIsSearchedAndMissingStartDateIs51) {
  struct Case {
    const char* name;
    std::string text;
    int code;
  };
  const std::string head = "t\nYY MM DD HH mm 500\nYY MM DD HH mm 1\nYY MM DD HH mm 1\nskipped\n";
  const Case cases[] = {
      {"start on line 8", head + "2020 5 31 23 0 1\n2020 5 31 24 0 2\n2020 6 1 1 0 3\n", 0},
      {"start minute differs", head + "2020 6 1 1 30 3\n", 51},
      {"ends before the start", head + "2020 5 31 23 0 1\n", 51},
      {"three lines only", "t\nYY MM DD HH 500\nYY MM DD HH 1\n", 51},
      {"empty file", "", 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    testsupport::WriteFile("st.txt", c.text);
    // Outside ThrownCode on purpose: even an empty or cut header must open without an exception,
    // and the error 51 comes only with the search for the start date.
    r.Open("st.txt");
    EXPECT_EQ(ThrownCode([&] { r.input.ReadStationValues(0); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(r.input.File(0).values[1], 3.0);
      EXPECT_EQ(r.input.File(0).recordDate.day, 1);
    } else {
      EXPECT_THAT(r.console.Text(), HasSubstr("file st.txt dosnt contain date 1.6.2020, 1:0(feof)!"));
    }
  }
}

// The header's station count must be the start record's value count; and
// the set-up compares all pairs of stations, so their number is bounded.
TEST(StationRecords, HeaderCountOtherThanTheStartRecordsIs49) {
  auto file = [](int stations, int values) {
    std::string text = "t\nYY MM DD HH";
    for (int i = 0; i < stations; ++i) text += " 500";
    text += "\nYY MM DD HH 1\nYY MM DD HH 1\nskipped\n2020 6 1 1";
    for (int i = 0; i < values; ++i) text += " 2";
    return text + "\n";
  };
  struct Case {
    const char* name;
    std::string text;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"as many values as stations", file(3, 3), 0, ""},
      {"fewer values", file(5, 4), 49,
       "station data file st.txt of temperature: the header declares 5 stations, but the record of 1.6.2020 1:0 "
       "holds 4 values"},
      {"more values", file(3, 4), 49,
       "station data file st.txt of temperature: the header declares 3 stations, but the record of 1.6.2020 1:0 "
       "holds 4 values"},
      {"20001 stations", file(20001, 20001), 49,
       "station data file st.txt of temperature: the header declares 20001 stations, more than the 20000 a file "
       "may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    testsupport::WriteFile("st.txt", c.text);
    r.Open("st.txt");
    // The counts can be compared only once the start record is read, so Open succeeds in all
    // cases. The empty message of the good case matches any output, which leaves the code as its
    // check.
    EXPECT_EQ(ThrownCode([&] { r.input.ReadStationValues(0); }), c.code);
    EXPECT_THAT(r.console.Text(), HasSubstr(c.message));
  }
}

// 1000 stations, 600 records: the start record, then 260 + 260 + 79 records
// through three fills. The file comes from an independent Python writer.
TEST(StationRecords, ReadAheadBufferKeepsEveryValueAcrossRefills) {
  TARVEL_NEED_PROGRAMS("python3", "python3");
  ASSERT_EQ(testsupport::RunCommand("python3 " + std::string(TARVEL_TEST_SOURCE_DIR) +
                                    "/make_station_file.py big.txt 1000 600"),
            0);
  Reader r;
  StationFileState& s = r.Open("big.txt");
  ASSERT_EQ(s.stationCount, 1000);
  EXPECT_EQ(s.capacity, 260);
  EXPECT_EQ(s.altitude[1000], 1400.0);
  // The 600 hourly records reach 25 June, beyond the fixture's own end date. With an end date
  // after them, the end of the file stops the data.
  r.input.SetEndDate(2020, 7, 1, 0, 0);
  r.input.ReadStationValues(0);
  // Must stay equal to the formula in make_station_file.py. Record 1, station 2 gives (7 + 6) %
  // 1000 / 10 = 1.3.
  auto expected = [](int k, int station) { return ((k * 7 + station * 3) % 1000) / 10.0; };
  // Counted rather than asserted one by one, so that a shifted buffer does not print up to 600000
  // failures.
  int mismatches = 0;
  for (int k = 0; k < 600; ++k) {
    // Record 0 is the start record, which ReadStationValues has already taken.
    if (k > 0) r.input.NextStationRecord(0);
    ASSERT_EQ(r.input.AtEndOfData(), 0) << k;
    // Hours run from 1 to 24: k = 23 is hour 24 of day 1, k = 24 is hour 1 of day 2.
    EXPECT_EQ(s.recordDate.day, 1 + k / 24);
    EXPECT_EQ(s.recordDate.hour, k % 24 + 1);
    for (int station = 1; station <= 1000; ++station)
      if (std::abs(s.values[static_cast<std::size_t>(station)] - expected(k, station)) > 1e-9) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(s.capacity, 80);  // the last fill: 79 records and the end marker
  r.input.NextStationRecord(0);
  EXPECT_EQ(r.input.AtEndOfData(), 1);
}

// The end date is inclusive: the record of hour 3 is still delivered, and only the step after it
// reports the end, leaving the record date at hour 3 although the file goes on to hour 24.
TEST(StationRecords, TheEndDateEndsTheDataAfterItsRecord) {
  Reader r;
  std::string text = "t\nYY MM DD HH 500\nYY MM DD HH 1\nYY MM DD HH 1\nskipped\n";
  for (int h = 1; h <= 24; ++h) text += "2020 6 1 " + std::to_string(h) + " " + std::to_string(h) + "\n";
  testsupport::WriteFile("st.txt", text);
  r.Open("st.txt");
  r.input.SetEndDate(2020, 6, 1, 3, 0);
  r.input.ReadStationValues(0);
  r.input.NextStationRecord(0);
  r.input.NextStationRecord(0);
  EXPECT_EQ(r.input.AtEndOfData(), 0);
  EXPECT_EQ(r.input.File(0).values[1], 3.0);
  r.input.NextStationRecord(0);
  EXPECT_EQ(r.input.AtEndOfData(), 1);
  EXPECT_EQ(r.input.File(0).recordDate.hour, 3);
}

TEST(StationFilePair, StationsMustAgreeInCountAndPosition) {
  // Station numbers start at 1, so changed = 0 alters none. std::to_string writes six decimals,
  // which keeps the 0.001 visible: 2003.000000 against 2003.001000.
  auto file = [](int n, int changed, double dy) {
    std::string alt = "YY MM DD HH", x = alt, y = alt;
    for (int s = 1; s <= n; ++s) {
      alt += " " + std::to_string(400 + s);
      x += " " + std::to_string(1000 * s);
      y += " " + std::to_string(2000 + s + (s == changed ? dy : 0.0));
    }
    return "t\n" + alt + "\n" + x + "\n" + y + "\nskip\n";
  };
  struct Case {
    const char* name;
    int n2, changed;
    double dy;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"equal", 10, 0, 0, 0, ""},
      {"10 and 11 stations", 11, 0, 0, 73, "contain a different number of stations \n(11 and 10, resp.)"},
      {"y of station 3 differs", 10, 3, 0.001, 73, "Altitude and/or coordinates of station 3 are different in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    testsupport::WriteFile("grad.txt", file(10, 0, 0));
    testsupport::WriteFile("res.txt", file(c.n2, c.changed, c.dy));
    r.Open("grad.txt", 0, 0);
    r.Open("res.txt", 0, 1);
    // Compares the states of files 0 and 1, so both must have been opened before. The message
    // names the count of the second file first, hence "11 and 10".
    EXPECT_EQ(ThrownCode([&] { r.input.CheckStationFilesAgree(); }), c.code);
    EXPECT_THAT(r.console.Text(), HasSubstr(c.message));
  }
}

// Records are taken in file order after the start date: the year 20 becomes 1920 and its grid is
// still used. Text after the grid name is ignored, and running out of lines sets the end flag
// instead of throwing.
TEST(GridList, StartRecordNamesItsGridAndTheListEndsBeforeTheEndDate) {
  Reader r;
  testsupport::WriteFile("list.txt",
                         "grids\nYY MM DD HH 100\nYY MM DD HH 3500000\nYY MM DD HH 5200000\nskip\n"
                         "2020 5 31 24 old.asc\n2020 6 1 1 a.asc\n2020 6 1 2 b.asc\n20 6 1 3 c.asc extra\n");
  StationFileState& s = r.Open("list.txt");
  EXPECT_EQ(s.stationCount, 1);
  EXPECT_EQ(s.altitude[1], 100.0);
  r.input.SeekStartDate();
  EXPECT_EQ(r.input.gridName_, "a.asc");
  r.input.NextGridRecord();
  EXPECT_EQ(r.input.gridName_, "b.asc");
  r.input.NextGridRecord();
  EXPECT_EQ(r.input.gridName_, "c.asc");
  EXPECT_EQ(s.recordDate.year, 1920);
  EXPECT_EQ(r.input.AtEndOfData(), 0);
  r.input.NextGridRecord();
  EXPECT_EQ(r.input.AtEndOfData(), 1);

  // A list that begins after the start date is refused as well; its first grid is not used in
  // place of the one wanted.
  Reader late;
  testsupport::WriteFile("late.txt", "grids\nYY MM DD HH 100\nYY MM DD HH 1\nYY MM DD HH 1\nskip\n2020 6 2 1 a.asc\n");
  late.Open("late.txt");
  EXPECT_EQ(ThrownCode([&] { late.input.SeekStartDate(); }), 51);
  EXPECT_THAT(late.console.Text(), HasSubstr("file late.txt dosnt contain date 1.6.2020, hour 1(feof)!"));
}

}  // namespace
