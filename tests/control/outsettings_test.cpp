// The model-wide settings: [output_interval] with its options, [output_list],
// [coordinates], [meteo_data_count] and [meteo_names].
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/settings_probe.h"
#include "support/test_support.h"

namespace {

using testsupport::WriteFile;

// Feeds small control-file texts through ReadOutputSettings and checks either the values that
// arrive in ApplicationDefaults or the thrown code and the logged text. Sections holds one valid
// body per section; a test replaces the bodies it is about and joins them with Text(). Read writes
// the text to disk, runs an object over it and stores the results in the fixture's out and
// baseTimestep. Those two members are shared by the Read calls of a test, so the expectations on
// one case have to come before the next call.
struct Sections {
  std::string outputInterval = "24 # output control\n1\n0\n0\n";
  std::string outputList = "0\n";
  std::string coordinates = "47.5 latitude\n8.25\n15\n-1\n";
  std::string meteoCount = "2\n";
  std::string meteoNames = "temperature\nprecipitation\n";

  // Apart from the line feed added after the [output_interval] body, the next header is appended
  // directly, so a replacement body has to end with its own line feed or the header would no
  // longer start a line.
  std::string Text() const {
    // The empty line ends the options of [output_interval].
    return "[output_interval]\n" + outputInterval + "\n[output_list]\n" + outputList + "[coordinates]\n" +
           coordinates + "[meteo_data_count]\n" + meteoCount + "[meteo_names]\n" + meteoNames;
  }
};

class OutputSettingsTest : public SettingsTest {
 protected:
  // Reads the settings of the text; returns the thrown code (0 when none)
  // and leaves what the object hands over in out.
  int Read(const std::string& text) {
    // The messages expected in RefusesBadInputWithItsCode quote this file name, so both have to
    // change together.
    WriteFile("run.ctl.intern", text);
    auto object = Make();
    // Catching the code here lets the copy and the release below run after a refusal too.
    const int code = CodeOf([&] { object->ReadOutputSettings(); });
    object->CopyDefaultsToApplication(out);
    baseTimestep = object->BaseTimestep();
    object->Release();
    return code;
  }

  ApplicationDefaults out;
  // Starts at a value other than the 0 expected without a timestep option, so a Read that failed
  // to set it would show.
  std::int32_t baseTimestep = -1;
};

TEST_F(OutputSettingsTest, ReadsAllSectionsWithoutOptions) {
  ASSERT_EQ(Read(Sections().Text()), 0) << console.Text();
  EXPECT_EQ(out.progressInterval, 24);
  EXPECT_EQ(out.stationWarningSwitch, 1);
  EXPECT_EQ(out.thirdOutputValue, 0);
  EXPECT_EQ(out.minToIntEnd, 0.0);
  EXPECT_FALSE(out.writeAsciiGrids || out.writeDoubleGrids || out.writeNetcdfGrids);
  EXPECT_EQ(out.inputDirectory, "");
  EXPECT_EQ(out.outputDirectory, "");
  EXPECT_EQ(out.timestepOption, 0);
  EXPECT_EQ(baseTimestep, 0);
  EXPECT_EQ(out.outputListCount, 0);
  EXPECT_TRUE(out.outputListCodes.empty());
  EXPECT_DOUBLE_EQ(out.latitude, 47.5);
  EXPECT_DOUBLE_EQ(out.longitude, 8.25);
  EXPECT_DOUBLE_EQ(out.referenceMeridian, 15.0);
  EXPECT_DOUBLE_EQ(out.timeShift, -1.0);
  EXPECT_EQ(out.meteoInputCount, 2);
  // Entry 0 is an empty placeholder and the names count from 1: a count of 2 gives three entries.
  EXPECT_EQ(out.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
}

TEST_F(OutputSettingsTest, BringsValuesTwoToFourIntoRange) {
  // The three values follow different rules. The warning switch turns nonzero input into 1, so 5
  // and -1 both give 1. The third value keeps 1, while 2 and -3 become 0. A negative fourth value
  // such as -60 becomes 0.0, while 1440 stays.
  const struct {
    const char* values;  // values 2 to 4, one per line
    std::int32_t stationWarnings, third;
    double minToIntEnd;
  } cases[] = {
      {"5\n0\n0\n", 1, 0, 0.0},
      {"-1\n0\n0\n", 1, 0, 0.0},
      {"0\n2\n0\n", 0, 0, 0.0},
      {"0\n-3\n0\n", 0, 0, 0.0},
      {"1\n1\n-60\n", 1, 1, 0.0},
      {"0 no warnings\n1\n1440 daily stamps at the step's start\n", 0, 1, 1440.0},
      // Unreadable values keep what they held: nothing for the switch, the
      // object's defaults otherwise.
      {"on\nyes\nstart\n", 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    Sections sections;
    // The progress interval stays at a valid 1, since a bad first value is refused with code 17
    // instead of being brought into range.
    sections.outputInterval = std::string("1\n") + c.values;
    ASSERT_EQ(Read(sections.Text()), 0) << console.Text();
    EXPECT_EQ(out.progressInterval, 1);
    EXPECT_EQ(out.stationWarningSwitch, c.stationWarnings);
    EXPECT_EQ(out.thirdOutputValue, c.third);
    EXPECT_EQ(out.minToIntEnd, c.minToIntEnd);
  }
}

TEST_F(OutputSettingsTest, ReadsOptionsUpToTheFirstEmptyLine) {
  Sections sections;
  // Appending keeps the four leading values in place, because the options are read from the lines
  // after them.
  sections.outputInterval +=
      "WriteAsciiGrids = 1\n"
      "   timestep=60\n"
      "# a line without a key is passed over\n"
      "\tDefaultOutputDirectory = out/ # c\n"
      "InitialStateDirectory = /data/old/\n"
      "InitialStateDirectory=/data/in/\n"
      // Two keys: the first of the key list wins, wherever it stands.
      "timestep = 5 WriteDoubleGrids = 1\n"
      "   \t\n"
      "WriteNetcdfGrids = 1\n";
  ASSERT_EQ(Read(sections.Text()), 0) << console.Text();
  EXPECT_TRUE(out.writeAsciiGrids);
  EXPECT_TRUE(out.writeDoubleGrids);
  // The line of blanks and a tab before this option counts as empty and ends the options.
  EXPECT_FALSE(out.writeNetcdfGrids);
  // Stays 60 from the earlier line: the later line with both keys is taken as WriteDoubleGrids, so
  // its 5 is not used.
  EXPECT_EQ(out.timestepOption, 60);
  EXPECT_EQ(baseTimestep, 60);
  EXPECT_EQ(out.outputDirectory, "out/");
  // A repeated key overwrites the earlier value, so the second directory is the one kept.
  EXPECT_EQ(out.inputDirectory, "/data/in/");
  EXPECT_EQ(out.progressInterval, 24);
  EXPECT_EQ(out.meteoInputCount, 2);
}

TEST_F(OutputSettingsTest, OptionOnALastLineWithoutLineEndIsNotRead) {
  Sections sections;
  // [output_interval] is moved to the end so that its last option is also the end of the file.
  // This also shows that the sections need not stand in the order Text() gives them.
  const std::string text = "[output_list]\n0\n[coordinates]\n" + sections.coordinates + "[meteo_data_count]\n0\n" +
                           "[meteo_names]\n[output_interval]\n24\n1\n0\n0\nWriteDoubleGrids = 1\nWriteAsciiGrids = 1";
  ASSERT_EQ(Read(text), 0) << console.Text();
  // The line before the last does end with a line feed. Its option arriving shows that the options
  // were reached, so the false below comes from the missing line end.
  EXPECT_TRUE(out.writeDoubleGrids);
  EXPECT_FALSE(out.writeAsciiGrids);
  EXPECT_EQ(out.meteoInputCount, 0);
  EXPECT_EQ(out.meteoNames, std::vector<std::string>{""});
}

TEST_F(OutputSettingsTest, AcceptsStrictlyAscendingOutputListCodes) {
  const struct {
    const char* list;
    std::vector<std::int32_t> codes;  // entry 0 is not a code
  } cases[] = {
      {"3\n4\n7\n9\n", {0, 4, 7, 9}},
      // The first code may follow the count on its line.
      {"3 4 first\n7 second\n9 third\n", {0, 4, 7, 9}},
      {"1\n-5\n", {0, -5}},
      {"0\n", {}},
      {"-2\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    Sections sections;
    sections.outputList = c.list;
    ASSERT_EQ(Read(sections.Text()), 0) << console.Text();
    EXPECT_EQ(out.outputListCodes, c.codes);
    // The count leaves out entry 0: {0, 4, 7, 9} gives 3. An empty vector gives 0, also for the
    // count of -2 in the text.
    EXPECT_EQ(out.outputListCount, c.codes.empty() ? 0 : static_cast<std::int32_t>(c.codes.size()) - 1);
  }
}

TEST_F(OutputSettingsTest, RefusesOutputListCodesOutOfOrderWithCode97) {
  // One list repeats a code, one falls from 9 to 7, and one falls to a negative code.
  for (const char* list : {"3\n4\n4\n9\n", "3\n4\n9\n7\n", "2\n9\n-1\n"}) {
    SCOPED_TRACE(list);
    Sections sections;
    sections.outputList = list;
    EXPECT_EQ(Read(sections.Text()), 97);
  }
  EXPECT_TRUE(Logged(
      "\nError in control file: order of subbasin codes in output_list!\nif output should be written for a "
      "specified set of subbasins,\n(specified by a statcode of 5 for averaging in time or 6 for summing in "
      "time)\nthan the codes has to be arranged in ascendend order\n.look in [output_list]\n"))
      << console.Text();
}

TEST_F(OutputSettingsTest, RefusesBadInputWithItsCode) {
  // One character over the limit; KeepsTheFirstWordOfMeteorologicalNames covers the accepted
  // length of 200.
  const std::string longName(201, 'n');
  // Each case names just the body it spoils and the others keep their valid defaults, so the
  // refusal can be traced to that section.
  const struct {
    const char* what;
    Sections sections;
    int code;
    std::string logged;
  } cases[] = {
      {"no progress interval", {.outputInterval = "hourly\n1\n0\n0\n"}, 17,
       "error in control file, output control; not found!"},
      // Progress lines at least every step.
      {"progress interval 0", {.outputInterval = "0\n1\n0\n0\n"}, 17,
       "run.ctl.intern, [output_interval], output control: 0 is outside 1 to 2147483647"},
      {"progress interval -5", {.outputInterval = "-5\n1\n0\n0\n"}, 17,
       "run.ctl.intern, [output_interval], output control: -5 is outside 1 to 2147483647"},
      {"missing output-list code", {.outputList = "3\n4\n7\n"}, 17,
       "error in control file, codes in output-list; not found!"},
      {"count of 2147483647 with three codes", {.outputList = "2147483647\n4\n7\n9\n"}, 17,
       "error in control file, codes in output-list; not found!"},
      {"no output-list count", {.outputList = "all\n"}, 17,
       "error in control file, number of subbasins in output list; not found!"},
      {"time shift missing", {.coordinates = "47.5\n8.25\n15\n"}, 17,
       "error in control file, time shift of data time to lokal time; not found!"},
      // The shifted hour is a whole number, which these cannot give.
      {"time shift nan", {.coordinates = "47.5\n8.25\n15\nnan\n"}, 17,
       "error in control file, time shift of data time to lokal time; not found!"},
      {"time shift -inf", {.coordinates = "47.5\n8.25\n15\n-inf\n"}, 17,
       "error in control file, time shift of data time to lokal time; not found!"},
      {"time shift 1e19", {.coordinates = "47.5\n8.25\n15\n1e19\n"}, 17,
       "error in control file, time shift of data time to lokal time; not found!"},
      {"no meteorological count", {.meteoCount = "two\n"}, 17,
       "error in control file, number of meteorological variables; not found!"},
      {"negative meteorological count", {.meteoCount = "-2\n"}, 17,
       "error in control file, number of meteorological variables; not found!"},
      {"name over 200 characters", {.meteoNames = "temperature\n" + longName + "\n"}, 17,
       "error in control file, meteorological name (at most 200 characters) in [meteo_names]; "},
      {"a name missing", {.meteoNames = "temperature\n"}, 17,
       "error in control file, meteorological name (at most 200 characters) in [meteo_names]; "},
      // Must end at the third name, not claim 64 GB for the names first.
      {"count of 2147483647 with two names", {.meteoCount = "2147483647\n"}, 17,
       "error in control file, meteorological name (at most 200 characters) in [meteo_names]; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.sections.Text()), c.code);
    EXPECT_TRUE(Logged(c.logged)) << console.Text();
    // The message is expected in the diagnostic file as well as on the console, so a failure here
    // prints that file.
    EXPECT_TRUE(LoggedAt(0, c.logged)) << testsupport::ReadFile("diag.xml");
  }
}

TEST_F(OutputSettingsTest, EverySectionIsRequired) {
  for (const char* header : {"[output_interval]", "[output_list]", "[coordinates]", "[meteo_data_count]",
                             "[meteo_names]"}) {
    SCOPED_TRACE(header);
    std::string text = Sections().Text();
    // Overwriting the opening bracket turns "[coordinates]" into "#coordinates]": the header is
    // gone while its body and the other sections stay in place.
    text.replace(text.find(header), 1, "#");
    EXPECT_EQ(Read(text), 17);
    EXPECT_TRUE(Logged(std::string("error in control file, ") + header + "; (EOF)not found!"))
        << console.Text();
  }
}

TEST_F(OutputSettingsTest, MissingControlFileIsCode28) {
  // Calls Make directly because Read would first write a control file.
  auto object = Make("absent.ctl.intern");
  EXPECT_EQ(CodeOf([&] { object->ReadOutputSettings(); }), 28);
  EXPECT_TRUE(Logged("Error opening absent.ctl.intern\n")) << console.Text();
  object->Release();
}

TEST_F(OutputSettingsTest, KeepsTheFirstWordOfMeteorologicalNames) {
  Sections sections;
  const std::string longest(200, 'x');
  sections.meteoCount = "3\n";
  // The empty line does not use up one of the three names, and leading blanks are skipped: "  rain
  // # mm" gives "rain".
  sections.meteoNames = "air temperature\n\n  rain # mm\n" + longest + "\n";
  ASSERT_EQ(Read(sections.Text()), 0) << console.Text();
  EXPECT_EQ(out.meteoNames, (std::vector<std::string>{"", "air", "rain", longest}));
}

}  // namespace
