// Building a meteorological input and moving it from record to record:
// station files, the grid list and regression files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/model_object_probe.h"
#include "meteo/meteoint.h"
#include "support/meteokit/mini_basin.h"
#include "support/meteokit/pool_fixture.h"
#include "support/test_support.h"
#include "built_input.h"
#include "support/tools.h"

namespace {

using testing::HasSubstr;

// Builds the text of a station file with n stations and hourly records from firstHour on 1 June
// 2020. Station s lies 100 further east and 50 further north than the one before and at altitude
// 400 + s. With hours 0 the text holds the header lines alone, which the test of parting dates
// uses to measure how much to cut off.
std::string StationFile(int hours, int firstHour = 1, int n = 3) {
  meteokit::StationFileLayout stationFile;
  for (int s = 0; s < n; ++s) stationFile.stations.push_back({3500000.0 + 100 * s, 5200000.0 + 50 * s, 400.0 + s});
  stationFile.records = meteokit::HourlyRecords(hours, 2020, 6, 1, firstHour, n, [](int k, int s) { return k + 0.1 * s; });
  return meteokit::StationFileText(stationFile);
}

TEST(InputBuild, StationInputStepsFromTheStartRecordToTheEndDate) {
  testsupport::WriteFile("st.txt", StationFile(60));
  Built b("[temperature]\n1\nst.txt\nnone.rgr\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  // The result grid: every held row, -9999 until the first interpolation.
  const GridPoolEntry& entry = b.pool->Slot(b.slot);
  EXPECT_EQ(*entry.shortName, "temperature");
  EXPECT_EQ(entry.firstRow, 1);
  EXPECT_EQ(entry.lastRow, 7);
  EXPECT_EQ(entry.data[4][5], -9999.0);
  EXPECT_THAT(b.input->DescriptionText(), HasSubstr("weighting =  2.0,  maxentf =     3000"));
  // Building the input already takes the start record, so the date is valid before the first
  // ReadNextDate, and the count below starts at 1 for it.
  EXPECT_EQ(b.Date().hour, 1);
  // 1 June 01:00 to 3 June 00:00 (= 2 June hour 24): 48 steps.
  int steps = 1;
  // The file holds 60 hours, so stopping at 48 shows that the end date and not the end of the file
  // ends the data. The bound of 100 keeps the loop finite if the end is never reported.
  for (; steps < 100; ++steps) {
    b.input->ReadNextDate();
    if (b.input->AtEndOfData()) break;
  }
  EXPECT_EQ(steps, 48);
  EXPECT_EQ(b.Date().day, 2);
  EXPECT_EQ(b.Date().hour, 24);  // the last record's date stays
  b.input->RewindInputs();
  EXPECT_EQ(b.input->AtEndOfData(), 0);
  // After a rewind the next read delivers the start record itself. This differs from a freshly
  // built input, whose first read delivers the second record.
  b.input->ReadNextDate();
  EXPECT_EQ(b.Date().day, 1);
  EXPECT_EQ(b.Date().hour, 1);
  b.input->ReadNextDate();
  EXPECT_EQ(b.Date().hour, 2);
}

TEST(InputBuild, MethodOutsideTheRangeIs53AfterTheWholeSection) {
  for (const char* method : {"0", "13", "-1"}) {
    SCOPED_TRACE(method);
    // Such a method reads no method-specific line.
    Built b(std::string("[temperature]\n") + method + "\nst.txt\n" + CommonLines());
    EXPECT_EQ(b.code, 53);
    EXPECT_THAT(b.console.Text(),
                HasSubstr(std::string("interpolation method has to range from 1..12 (here: ") + method + ")"));
  }
  // The same invalid method in a section that breaks off early gives 17 and not 53: the section is
  // read to its end before the method's range is judged.
  Built missing("[temperature]\n13\nst.txt\nresult.asc\n0\n");
  EXPECT_EQ(missing.code, 17);
}

// An exception that is no code, thrown after the section is read, is stored
// and thrown as 103; the result grid is not left in the pool.
TEST(InputBuild, AFaultThatIsNoCodeIs103) {
  testsupport::WriteFile("st.txt", StationFile(5));
  const std::string section = "[temperature]\n1\nst.txt\nnone.rgr\n" + CommonLines();
  // The same section must build without a fault first. Otherwise the 103 below could come from the
  // section, and the missing grid could mean that it never had that name.
  Built whole(section);
  ASSERT_EQ(whole.code, 0) << whole.console.Text();
  ASSERT_NE(whole.pool->FindGrid("temperature"), 0);
  const struct {
    const char* what;
    void (*fault)();
  } cases[] = {{"runtime error", [] { throw std::runtime_error("boom"); }},
               {"memory", [] { throw std::bad_alloc(); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The hook is shared by all inputs under test, so it is set just for this one build and
    // cleared at once; left set, it would make later builds fail too.
    InputUnderTest::constructionFault_ = c.fault;
    Built b(section);
    InputUnderTest::constructionFault_ = nullptr;
    EXPECT_EQ(b.code, 103);
    EXPECT_EQ(b.input, nullptr);
    EXPECT_EQ(b.pool->FindGrid("temperature"), 0);
  }
}

TEST(InputBuild, RegressionFilesNeedHourlyStepsAndRelCellAreaIsRequired) {
  testsupport::WriteFile("reg.txt", "jr mo\n2020 6 1 1 10 -0.006 500 12 -0.005 900 13 -0.004 0 0 0\n");
  testsupport::WriteFile("st.txt", StationFile(5));
  auto halfHour = [](SubmodelSettings s) {
    s.timeStepMinutes = 30;
    return s;
  };
  Built regression("[temperature]\n2\nst.txt\nreg.txt\n" + CommonLines(), halfHour);
  // 1302 is 5 * 256 + 22, so its low byte, the part a POSIX exit status keeps, is 22.
  EXPECT_EQ(regression.code, 1302);
  EXPECT_EQ(regression.code & 0xff, 22);
  // Method 10 fits its regression from the stations and reads no regression file, so a step of 30
  // minutes is accepted.
  Built stations("[temperature]\n10\nst.txt\n100 800 0.1 2 500\n" + CommonLines(), halfHour);
  EXPECT_EQ(stations.code, 0) << stations.console.Text();

  // The pool is set up by hand here because the grid has to be released after the pool exists and
  // before the input is constructed.
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("", 4);
  meteokit::PoolOptions options;
  options.extraSections = "[temperature]\n1\nst.txt\nnone.rgr\n" + CommonLines();
  meteokit::PoolFixture pool(log, 1, options);
  pool.ReleaseGrid(pool.FindGrid("RelCellArea"));
  std::int32_t error = 0;
  EXPECT_EQ(ThrownCode([&] { meteointerpol input(error, log, nullptr, 0, "temperature", 20, 0.0, pool.Settings()); }),
            74);
  // The code is both thrown and stored in the caller's variable, so the two must agree.
  EXPECT_EQ(error, 74);
  EXPECT_THAT(console.Text(), HasSubstr("Tarvel-Lum no longer works without a RelCellArea-Grid."));
}

TEST(InputBuild, MonthlyScenarioGridOfTheStartMonthTakesTheNextFreeSlot) {
  testsupport::WriteFile("st.txt", StationFile(5));
  std::string grid = "ncols 9\nnrows 7\nxllcorner 3500000.25\nyllcorner 5200000.5\ncellsize 100\nNODATA_value -9999\n";
  // Only the fifth of the nine columns holds 1.5. The check of data[3][5] therefore catches a
  // shifted column, but not a shifted row, as all rows are alike.
  for (int r = 1; r <= 7; ++r) grid += "1 1 1 1 1.5 1 1 1 1\n";
  testsupport::WriteFile("june.asc", grid);
  std::string scenarios = "1\n5\n";
  // Twelve names, one for each month. The test writes june.asc alone, so the build must get by
  // without opening the files of the other months.
  for (int m = 1; m <= 12; ++m) scenarios += (m == 6 ? "june.asc" : "other.asc") + std::string("\n");
  // The common lines are cut where the default text has its last 0 line, and the scenario block,
  // which opens with 1, takes its place.
  Built b("[temperature]\n1\nst.txt\nnone.rgr\n" + CommonLines("stat.txt 0").substr(0, CommonLines().rfind("0\n")) +
          scenarios);
  ASSERT_EQ(b.code, 0) << b.console.Text();
  const int slot = b.input->FindGrid("scenariogrid_temperature");
  EXPECT_EQ(slot, b.slot + 1);
  EXPECT_EQ(b.pool->Slot(slot).data[3][5], 1.5);
}

TEST(InputBuild, StationFilesWhoseDatesPartAreError73AtThatStep) {
  testsupport::WriteFile("grad.txt", StationFile(10));
  // The residuals skip hour 4: step 4 reads hour 5 there.
  std::string residuals = StationFile(3);
  // Hours 5 to 14 are appended without their header: the text of a file with no records is as long
  // as the header to be dropped.
  residuals += StationFile(10, 5).substr(StationFile(0, 5).size());
  testsupport::WriteFile("res.txt", residuals);
  Built b("[temperature]\n6\ngrad.txt\nres.txt\nnone.rgr\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  // Building took hour 1 and these two reads take hours 2 and 3, where both files agree. The third
  // read meets hour 4 in grad.txt and hour 5 in res.txt.
  b.input->ReadNextDate();
  b.input->ReadNextDate();
  EXPECT_EQ(ThrownCode([&] { b.input->ReadNextDate(); }), 73);
  EXPECT_THAT(b.console.Text(), HasSubstr("error reading date from stationfiles:"));
  EXPECT_THAT(b.console.Text(), HasSubstr("file res.txt: YYYY=2020, MM=6, DD=1, HH=5 mm=0"));
}

// Text and binary regression files; the binary ones are packed by Python's
// struct module ("<4q11d"), independent of the reader.
TEST(RegressionFiles, LayoutYearRuleAndStartRecord) {
  TARVEL_NEED_PROGRAMS("python3", "python3");
  // Each record is four 8-byte integers and eleven doubles, little-endian and without padding: 15
  // * 8 = 120 bytes, so three records make 360.
  const std::string pack =
      "python3 -c \"import struct,sys; recs=[(2020,6,1,h,h,0,0,0,0,0,0,0,0,0,0) for h in (1,2,3)]; "
      "sys.stdout.buffer.write(b''.join(struct.pack('<4q11d',*r) for r in recs))\" > ";
  ASSERT_EQ(testsupport::RunCommand(pack + "three.bin"), 0);
  // 300 bytes are two whole records and 60 bytes of a third.
  ASSERT_EQ(testsupport::RunCommand(pack + "cut.bin && head -c 300 cut.bin > cut2.bin"), 0);
  struct Case {
    const char* name;
    std::string content;  // empty: the file written above
    const char* file;
    int code;
    int steps;  // records taken until the end of the data
  };
  const std::string records = "2020 6 1 1 1 0 0 0 0 0 0 0 0 0 0\n2020 6 1 2 2 0 0 0 0 0 0 0 0 0 0\n";
  const Case cases[] = {
      {"text, tab header", "jr\tmo\n" + records, "a.txt", 0, 2},
      {"text, blank header", "jr mo\n" + records, "b.txt", 0, 2},
      {"binary, 360 bytes", "", "three.bin", 0, 3},
      {"binary cut after 2.5 records", "", "cut2.bin", 0, 2},
      {"header only", "jr mo\n", "c.txt", 51, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.content.empty()) testsupport::WriteFile(c.file, c.content);
    Built b("[temperature]\n2\nst.txt\n" + std::string(c.file) + "\n" + CommonLines());
    EXPECT_EQ(b.code, c.code) << b.console.Text();
    // A failed build leaves no input to step through.
    if (b.code != 0) continue;
    int steps = 1;
    for (; steps < 10; ++steps) {
      b.input->ReadNextDate();
      if (b.input->AtEndOfData()) break;
    }
    EXPECT_EQ(steps, c.steps);
    // The incomplete record is reported but is no error: the build succeeds and the two whole
    // records are used.
    if (std::string(c.file) == "cut2.bin") {
      EXPECT_THAT(b.console.Text(), HasSubstr("regression file cut2.bin ends with 60 bytes"));
    }
  }

  // Years up to 999 are of the 1900s; the start minute is not compared.
  testsupport::WriteFile("years.txt", "jrXmo\n98 1 1 0 0 0 0 0 0 0 0 0 0 0 0\n850 1 1 0 0 0 0 0 0 0 0 0 0 0 0\n"
                                      "2000 1 1 0 5 0 0 0 0 0 0 0 0 0 0\n");
  Built years("[temperature]\n2\nst.txt\nyears.txt\n" + CommonLines(), [](SubmodelSettings s) {
    // The start is 00:30 while the record stands for 00:00; it is still taken as the start record.
    s.startDate = {30, 0, 1, 1, 1998};
    s.endDate = {0, 0, 1, 1, 2100};
    return s;
  });
  ASSERT_EQ(years.code, 0) << years.console.Text();
  EXPECT_EQ(years.Date().year, 1998);
  years.input->ReadNextDate();
  EXPECT_EQ(years.Date().year, 2750);
}

TEST(RegressionFiles, RewindReturnsToTheStartRecordAndALostFileIs49AtTheRefill) {
  TARVEL_NEED_PROGRAMS("python3", "python3");
  ASSERT_EQ(testsupport::RunCommand("python3 -c \"import struct,sys; sys.stdout.buffer.write(b''.join("
                                    "struct.pack('<4q11d',2020,6,1,h,h,0,0,0,0,0,0,0,0,0,0) for h in (1,2,3)))\" > "
                                    "reg.bin"),
            0);
  Built b("[temperature]\n2\nst.txt\nreg.bin\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->ReadNextDate();
  EXPECT_EQ(b.Date().hour, 2);
  b.input->RewindInputs();
  b.input->ReadNextDate();
  EXPECT_EQ(b.Date().hour, 1);
  EXPECT_EQ(b.Date().minute, 0);
  b.input->RewindInputs();
  // The file goes after the rewind, which itself reports nothing. The loss shows only at the next
  // read, which has to fetch the records from disk again.
  std::remove("reg.bin");
  EXPECT_EQ(ThrownCode([&] { b.input->ReadNextDate(); }), 49);
  EXPECT_THAT(b.console.Text(), HasSubstr("error opening regression file reg.bin in binary mode"));
}

TEST(RegressionFiles, Method3NeedsTheStationDateAtTheHour) {
  testsupport::WriteFile("st.txt", StationFile(5));
  // The regression file jumps from hour 1 to hour 3 while the stations go on to hour 2, so the
  // build succeeds and the first read fails.
  testsupport::WriteFile("reg.txt", "jr mo\n2020 6 1 1 1 0 0 0 0 0 0 0 0 0 0\n2020 6 1 3 2 0 0 0 0 0 0 0 0 0 0\n");
  Built b("[temperature]\n3\nst.txt\nreg.txt\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  EXPECT_EQ(ThrownCode([&] { b.input->ReadNextDate(); }), 52);
  EXPECT_THAT(b.console.Text(), HasSubstr("but date from regres file reg.txt:\n1.6.2020 3 h"));
}

TEST(GridListInput, StepsThroughTheNamedGridsAndRewinds) {
  // The test writes neither a.asc nor b.asc: building and stepping need only the dates of the
  // list.
  testsupport::WriteFile("list.txt", "grids\nYY MM DD HH 100\nYY MM DD HH 3500000\nYY MM DD HH 5200000\nskip\n"
                                     "2020 6 1 1 a.asc\n2020 6 1 2 b.asc\n");
  Built b("[temperature]\n9\nlist.txt\n8.9e-5 0.0767 127 6e-6 0.098\n" + CommonLines());
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->ReadNextDate();
  EXPECT_EQ(b.Date().hour, 2);
  // Building took a.asc and the first read b.asc, so this read finds the list used up and sets the
  // end flag.
  b.input->ReadNextDate();
  EXPECT_EQ(b.input->AtEndOfData(), 1);
  b.input->RewindInputs();
  b.input->ReadNextDate();
  EXPECT_EQ(b.Date().hour, 1);
}

}  // namespace
