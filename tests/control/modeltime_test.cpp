// The model time of [model_time]: the legacy form, the key = value form and
// the normalisation of the dates.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "control/settings_probe.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using testsupport::WriteFile;

// Minute, hour, day, month, year.
struct Date {
  // The order here is the order of the braced dates in the test tables. The legacy text differs:
  // it starts with the hour and has no minute.
  std::int64_t minute, hour, day, month, year;
};

// EXPECT rather than ASSERT, so one wrong date reports every field that differs. The caller's
// SCOPED_TRACE, where there is one, names the case.
void ExpectDate(const ModelDate& actual, const Date& expected) {
  EXPECT_EQ(actual.minute, expected.minute);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.year, expected.year);
}

// Each Read makes a fresh object and drops the pointer to the previous one. A test that reads more
// than once therefore calls Release itself between reads, and TearDown releases whatever object is
// left.
class ModelTimeTest : public SettingsTest {
 protected:
  // Reads [model_time] of the text with the timestep option given; returns
  // the thrown code (0 when none).
  int Read(const std::string& text, std::int32_t timestep = 0) {
    // The file name matters beyond opening the file: range errors begin with it, as the expected
    // "run.ctl.intern, [model_time], end year: ..." shows.
    WriteFile("run.ctl.intern", text);
    object = Make();
    // Must come before ReadModelTime, because the option chooses the form to parse: 0 reads the
    // legacy lines, and a value other than 0 (1, 60 and even -15 in these tests) asks for key =
    // value pairs.
    object->SetTimestepOption(timestep);
    object->OpenControlFile();
    // Only ReadModelTime runs inside CodeOf. An error thrown while making the object or opening
    // the file is not turned into a code and fails the test directly.
    return CodeOf([&] { object->ReadModelTime(); });
  }
  void TearDown() override {
    // The table-driven tests reset the pointer after their last case, so it can be null here.
    if (object) object->Release();
  }

  std::unique_ptr<SettingsProbe> object;
};

// Start hour, day, month, year, then the same for the end, one per line.
std::string Legacy(const Date& start, const Date& end) {
  std::ostringstream text;
  // The minute of both dates is dropped, since the legacy form has no line for it; a case that
  // needs minutes has to write the key form. The words after the two hours show that text behind a
  // number is ignored.
  text << "[model_time]\n"
       << start.hour << " start hour\n" << start.day << "\n" << start.month << "\n" << start.year << "\n"
       << end.hour << " end hour\n" << end.day << "\n" << end.month << "\n" << end.year << "\n";
  return text.str();
}

// Short years get 1900 added, so 95 becomes 1995 and 96 becomes 1996, while 1000 stays. A day past
// the end of February is pulled back to February's length, which follows from the end year:
// 29.2.2004 with an end in 2005 is read as 28.2.2004, but 29.2.2003 with an end in 2004 keeps its
// 29.
TEST_F(ModelTimeTest, ReadsAndNormalisesTheLegacyForm) {
  const struct {
    const char* what;
    Date start, end;          // as written
    Date startRead, endRead;  // after the normalisation
    std::int32_t february;
  } cases[] = {
      {"plain", {0, 24, 1, 1, 2001}, {0, 24, 31, 12, 2005}, {0, 24, 1, 1, 2001}, {0, 24, 31, 12, 2005}, 28},
      {"short years", {0, 0, 1, 1, 1000}, {0, 0, 1, 1, 95}, {0, 0, 1, 1, 1000}, {0, 0, 1, 1, 1995}, 28},
      {"day and month 0 become 1", {0, 1, 0, 4, 2001}, {0, 1, 5, 0, 2002}, {0, 1, 1, 4, 2001}, {0, 1, 5, 1, 2002},
       28},
      {"leap end year", {0, 1, 29, 2, 2004}, {0, 1, 29, 2, 2004}, {0, 1, 29, 2, 2004}, {0, 1, 29, 2, 2004}, 29},
      // The end year decides February for both dates.
      {"leap start, common end", {0, 1, 29, 2, 2004}, {0, 1, 1, 3, 2005}, {0, 1, 28, 2, 2004},
       {0, 1, 1, 3, 2005}, 28},
      {"common start, leap end", {0, 1, 29, 2, 2003}, {0, 1, 29, 2, 2004}, {0, 1, 29, 2, 2003},
       {0, 1, 29, 2, 2004}, 29},
      // Kept on purpose: centuries are common years, 2000 included.
      {"end year 2000", {0, 1, 29, 2, 2000}, {0, 1, 29, 2, 2000}, {0, 1, 28, 2, 2000}, {0, 1, 28, 2, 2000}, 28},
      {"end year 1900", {0, 1, 29, 2, 1900}, {0, 1, 29, 2, 1900}, {0, 1, 28, 2, 1900}, {0, 1, 28, 2, 1900}, 28},
      {"short leap year", {0, 1, 29, 2, 96}, {0, 1, 29, 2, 96}, {0, 1, 29, 2, 1996}, {0, 1, 29, 2, 1996}, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops at the first failed read, because the dates compared below mean nothing unless the
    // section was read.
    ASSERT_EQ(Read(Legacy(c.start, c.end)), 0) << console.Text();
    ExpectDate(object->Start(), c.startRead);
    ExpectDate(object->End(), c.endRead);
    EXPECT_EQ(object->February(), c.february);
    object->Release();
    object.reset();
  }
}

// A day that its month has in no year would be moved to another date and
// reported later as missing from the station files: refused with the key and
// the value. 0, as a key without a value gives it, still becomes 1.
TEST_F(ModelTimeTest, RefusesDaysThatTheirMonthHasInNoYearWithCode17) {
  // The upper limit for the day depends on the month alone: 31 for January, 30 for April and 29
  // for February in any year. So 30.2.2020 is refused although 2020 is a leap year, while
  // 29.2.2021 passes the check and is then shortened to the 28th.
  const struct {
    const char* what;
    Date start, end;
    // Matched as a part of the console text, so a row may leave out the section name.
    const char* message;  // empty: read
  } cases[] = {
      {"30 February", {0, 1, 30, 2, 2020}, {0, 24, 31, 3, 2020},
       "[model_time], start day (of 2.2020): 30 is outside 0 to 29"},
      {"31 April", {0, 1, 31, 4, 2001}, {0, 1, 1, 5, 2001}, "start day (of 4.2001): 31 is outside 0 to 30"},
      {"32 January", {0, 1, 1, 1, 2001}, {0, 1, 32, 1, 2001}, "[model_time], end day (of 1.2001): 32 is outside 0 to 31"},
      {"month 13", {0, 1, 5, 1, 2001}, {0, 1, 5, 13, 2001}, "[model_time], end month: 13 is outside 0 to 12"},
      {"month -1", {0, 1, 5, -1, 2001}, {0, 1, 5, 1, 2001}, "[model_time], start month: -1 is outside 0 to 12"},
      // February 29 of a common year is the 28th by the kept rule of the end year.
      {"29 February of a common year", {0, 1, 1, 2, 2021}, {0, 1, 29, 2, 2021}, ""},
      {"29 February of a leap year", {0, 1, 29, 2, 2020}, {0, 24, 29, 2, 2020}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int code = Read(Legacy(c.start, c.end));
    if (*c.message == '\0') {
      EXPECT_EQ(code, 0) << console.Text();
    } else {
      EXPECT_EQ(code, 17);
      // The console text builds up over the reads of one test, so each refused row needs a message
      // of its own; a repeated one could be satisfied by an earlier case.
      EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
    }
    if (object) object->Release();
    object.reset();
  }
}

// A period whose end lies before its start would run no step and end as a
// success; an end equal to the start is one step.
TEST_F(ModelTimeTest, RefusesAnEmptyModelPeriodWithCode1301) {
  // The comparison uses the normalised dates. In the third row 29.2.2000 has already become
  // 28.2.2000 when it meets the end, so both are equal and the read succeeds with code 0.
  const struct {
    const char* what;
    Date start, end;
    int code;
  } cases[] = {
      {"end a year early", {0, 1, 1, 6, 2020}, {0, 24, 3, 6, 2019}, 1301},
      {"end an hour early", {0, 2, 1, 6, 2020}, {0, 1, 1, 6, 2020}, 1301},
      // 29.2.2000 becomes the 28th (centuries count as common years).
      {"end after clamping early", {0, 1, 29, 2, 2000}, {0, 1, 28, 2, 2000}, 0},
      {"end equal to start", {0, 1, 1, 6, 2020}, {0, 1, 1, 6, 2020}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(Legacy(c.start, c.end)), c.code) << console.Text();
    object->Release();
    object.reset();
  }
  // This message belongs to the first row and is still in the console text after the loop. Dates
  // are printed as day.month.year hour:minute, so 24:0 is hour 24, minute 0.
  EXPECT_NE(console.Text().find(", [model_time]: the end 3.6.2019 24:0 lies before the start 1.6.2020 1:0: "
                                "the model period is empty"),
            std::string::npos)
      << console.Text();
  // Both dates share the hour and differ only in the minute: 1:30 against 1:00. This needs the key
  // form, hence the timestep of 60, and shows that minutes take part in the comparison.
  EXPECT_EQ(Read("[model_time]\nstartminute = 30\nstarthour = 1\nstartday = 1\nstartmonth = 6\nstartyear = 2020\n"
                 "endminute = 0\nendhour = 1\nendday = 1\nendmonth = 6\nendyear = 2020\n\n",
                 60),
            1301);
}

// Dates whose keys would overflow, or hours before the day began.
TEST_F(ModelTimeTest, RefusesYearsHoursAndMinutesOutOfRangeWithCode17) {
  // The year is checked after the addition of 1900, so -20000 is reported as -18100. The limit for
  // minutes is 60 times the limit for hours: 60 * 8784 = 527040. The last row uses the key form
  // because only that form carries minutes.
  const struct {
    std::string text;
    std::int32_t timestep;
    std::string logged;
  } cases[] = {
      {Legacy({0, 1, 1, 6, 2020}, {0, 24, 3, 6, 9223372036854775807}), 0,
       "run.ctl.intern, [model_time], end year: 9223372036854775807 is outside 1 to 9999"},
      {Legacy({0, -1, 1, 6, 2020}, {0, 24, 3, 6, 2020}), 0,
       "run.ctl.intern, [model_time], start hour: -1 is outside 0 to 8784"},
      {Legacy({0, 1, 1, 6, -20000}, {0, 24, 3, 6, 2020}), 0,
       "run.ctl.intern, [model_time], start year: -18100 is outside 1 to 9999"},
      {"[model_time]\nstartminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 6\nstartyear = 2020\n"
       "endminute = 1000000000000\nendhour = 1\nendday = 1\nendmonth = 6\nendyear = 2020\n\n",
       60, "run.ctl.intern, [model_time], end minute: 1000000000000 is outside 0 to 527040"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(Read(c.text, c.timestep), 17);
    EXPECT_NE(console.Text().find(c.logged), std::string::npos) << console.Text();
    object->Release();
    object.reset();
  }
}

// Empty lines are skipped here, both after the section title and between values. In the key form
// an empty line ends the block instead. The minutes are expected as 0, since this form cannot
// state them.
TEST_F(ModelTimeTest, LegacyValuesMaySitBetweenEmptyLines) {
  ASSERT_EQ(Read("[model_time]\n\n6 start hour\n\n2\n3\n2010\n\n18\n4\n5\n2011\n"), 0) << console.Text();
  ExpectDate(object->Start(), {0, 6, 2, 3, 2010});
  ExpectDate(object->End(), {0, 18, 4, 5, 2011});
}

// February of every end year against Python's calendar module, which keeps
// the Gregorian rule; the two differ only for years divisible by 400.
TEST_F(ModelTimeTest, FebruaryAgreesWithPythonCalendarExceptEvery400Years) {
  TARVEL_NEED_PROGRAMS("python3", "python3");
  // Python's range leaves out its upper bound, so the table runs from 1896 to 2104. That takes in
  // the century years 1900, 2000 and 2100.
  ASSERT_EQ(testsupport::RunCommand("python3 -c 'import calendar\n"
                                    "for y in range(1896, 2105): print(y, calendar.monthrange(y, 2)[1])' > feb.txt"),
            0);
  std::istringstream table(testsupport::ReadFile("feb.txt"));
  int checked = 0;
  // The loop ends at the first pair that cannot be extracted, so a short or damaged table would
  // simply stop it early. The count after the loop catches that.
  for (std::int64_t year, days; table >> year >> days; ++checked) {
    SCOPED_TRACE(year);
    // Day 29 is accepted for February of any year, which lets the same date serve for all of them;
    // the shortening then shows in the day read back.
    ASSERT_EQ(Read(Legacy({0, 1, 29, 2, year}, {0, 1, 29, 2, year})), 0);
    // For 2000 Python gives 29 and the expected value is 28. For 1900 the remainder is 300, so
    // Python's own 28 is used.
    const std::int64_t expected = year % 400 == 0 ? 28 : days;
    EXPECT_EQ(object->February(), expected);
    EXPECT_EQ(object->End().day, expected);
    object->Release();
    object.reset();
  }
  EXPECT_EQ(checked, 2105 - 1896);
}

// Leading blanks or tabs, missing blanks around '=' and text behind the value do no harm. The
// empty line closes the block, so the later startyear = 1999 must not replace 2001.
TEST_F(ModelTimeTest, ReadsTheKeyFormInAnyOrder) {
  ASSERT_EQ(Read("[output_interval]\n24\n\n[model_time]\n"
                 "endyear = 2005\n"
                 "  startminute = 30\n"
                 "\tendminute=45 # minutes\n"
                 "startday=31\n"
                 "starthour = 6\n"
                 "endday = 20\n"
                 "startmonth = 1\n"
                 "endhour = 23\n"
                 "startyear = 2001\n"
                 "endmonth = 6\n"
                 "\n"
                 "startyear = 1999 after the block\n",
                 60),
            0)
      << console.Text();
  ExpectDate(object->Start(), {30, 6, 31, 1, 2001});
  ExpectDate(object->End(), {45, 23, 20, 6, 2005});
}

TEST_F(ModelTimeTest, KeysOnOneLineAreReadOnlyInKeyOrder) {
  // Holds seven of the ten keys. The texts below supply the other three, startminute, starthour
  // and endday, in varying arrangements.
  const std::string rest =
      "startday = 1\nstartmonth = 2\nstartyear = 2003\nendminute = 0\nendhour = 0\nendmonth = 3\nendyear = 2004\n";
  // The line is cut after its first '=' when a key is found, so the later
  // key takes the value of the earlier one.
  ASSERT_EQ(Read("[model_time]\nstarthour = 5 startminute = 0\nstarthour = 7\nendday = 9\n" + rest, 1), 0)
      << console.Text();
  // startminute is looked for before starthour. It is found on the shared line, which is cut after
  // the first '=', and so gets the 5; starthour then has to come from the next line, which gives
  // 7.
  EXPECT_EQ(object->Start().minute, 5);
  EXPECT_EQ(object->Start().hour, 7);
  object->Release();
  // startday is found first and uses up the shared line, so endday is left without a value. The
  // period runs from 2003 to 2004, so the 1301 comes from the missing key and not from an empty
  // period.
  ASSERT_EQ(Read("[model_time]\nstartminute = 0\nstarthour = 1\nendday = 9 startday = 3\n" + rest, 1), 1301);
  object->Release();
  // In key order both are read.
  ASSERT_EQ(Read("[model_time]\nstartminute = 0 starthour = 8\nendday = 9\n" + rest, 1), 0) << console.Text();
  // Cutting after the first '=' leaves "0 starthour = 8", which still holds the next key and its
  // own '='.
  EXPECT_EQ(object->Start().minute, 0);
  EXPECT_EQ(object->Start().hour, 8);
}

// A key with no '=' and a key with a value that is not a number both count as found with value 0,
// which the normalisation turns into day 1. Start and end are then equal, which is an allowed
// period.
TEST_F(ModelTimeTest, KeyWithoutValueGivesZeroAndDayOne) {
  ASSERT_EQ(Read("[model_time]\nstartminute = 0\nstarthour = 0\nstartday\nstartmonth = 5\nstartyear = 2001\n"
                 "endminute = 0\nendhour = 0\nendday = x\nendmonth = 5\nendyear = 2001\n",
                 1),
            0)
      << console.Text();
  EXPECT_EQ(object->Start().day, 1);
  EXPECT_EQ(object->End().day, 1);
}

TEST_F(ModelTimeTest, IncompleteKeyFormIsCode1301) {
  // All keys except endminute, so each key-form case below depends only on whether its endminute
  // is seen.
  const std::string nine =
      "startminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 1\nstartyear = 2001\n"
      "endhour = 0\nendday = 1\nendmonth = 1\nendyear = 2002\n";
  const struct {
    const char* what;
    std::string text;
    std::int32_t timestep;
  } cases[] = {
      {"endminute missing", "[model_time]\n" + nine, 60},
      {"the last key on a last line without line end", "[model_time]\n" + nine + "endminute = 0", 60},
      {"a line of blanks, tabs and a carriage return ends the block", "[model_time]\n" + nine + " \t\r\nendminute = 0\n",
       60},
      {"the legacy form while timestep is set", Legacy({0, 24, 1, 1, 2001}, {0, 24, 31, 12, 2005}), -15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.text, c.timestep), 1301);
    object->Release();
    object.reset();
  }
  // Checked once after the loop, since the rows share this message. The variable names such as
  // $startminute are literal text of the message.
  EXPECT_TRUE(Logged(
      "one or more values of start and end time couldn't be read in section [[model_time]]\n"
      "when using the optional parameter timestep in section [output_interval], the start and end date/time must "
      "be provided in the new format of key = value pairs like this:\n[model_time]\nstartminute = $startminute\n"
      "starthour = $starthour\nstartday = $startday\nstartmonth = $startmonth\nstartyear = $startyear\n"
      "endminute = $endminute\nendhour = $endhour\nendday = $endday\nendmonth = $endmonth\nendyear = $endyear\n"
      "\n(or, of course, by using the actual values without using variables)"))
      << console.Text();
  // An error entry, not a fatal one.
  EXPECT_TRUE(LoggedAt(1, "one or more values of start and end time couldn")) << testsupport::ReadFile("diag.xml");
}

TEST_F(ModelTimeTest, RefusesMissingSectionAndUnreadableLegacyValuesWithCode17) {
  // The misspelt title shows that a section name must match completely; the search then runs to
  // the end of the file.
  EXPECT_EQ(Read("[model_times]\n24\n"), 17);
  EXPECT_TRUE(Logged("error in control file, [model_time]; (EOF)not found!")) << console.Text();
  object->Release();
  // The values are read by position, so the fifth one, "midnight", is taken for the end hour, and
  // the error names that value and quotes the line.
  EXPECT_EQ(Read("[model_time]\n24\n1\n1\n2001\nmidnight\n31\n12\n2005\n"), 17);
  EXPECT_TRUE(Logged("  Next line in Tarvel control file: ")) << console.Text();
  EXPECT_TRUE(Logged("midnight")) << console.Text();
  EXPECT_TRUE(Logged("error in control file, end hour in ; defaultsnot found!")) << console.Text();
  object->Release();
  // Only seven of the eight values are present, so the file ends where the end year is due.
  EXPECT_EQ(Read("[model_time]\n24\n1\n1\n2001\n24\n31\n12\n"), 17);
  EXPECT_TRUE(Logged("error in control file, end year in ; defaultsnot found!")) << console.Text();
}

TEST_F(ModelTimeTest, TimestepOptionOfOutputSettingsChoosesTheKeyForm) {
  WriteFile("run.ctl.intern",
            "[output_interval]\n24\n1\n0\n0\ntimestep = 15\n\n[output_list]\n0\n[coordinates]\n0\n0\n0\n0\n"
            "[meteo_data_count]\n0\n[meteo_names]\n[model_time]\n"
            "startminute = 15\nstarthour = 0\nstartday = 1\nstartmonth = 1\nstartyear = 2020\n"
            "endminute = 45\nendhour = 23\nendday = 31\nendmonth = 12\nendyear = 2020\n\n");
  object = Make();
  // Takes the timestep of 15 from the file itself, where the other tests set it by hand. It has to
  // run before ReadModelTime, which would otherwise not know to expect keys.
  object->ReadOutputSettings();
  object->OpenControlFile();
  object->ReadModelTime();
  ExpectDate(object->Start(), {15, 0, 1, 1, 2020});
  ExpectDate(object->End(), {45, 23, 31, 12, 2020});
  EXPECT_EQ(object->February(), 29);
}

}  // namespace
