/*
 * Checks how a model object reads its control file: finding a section header, reading one value or
 * a pair with a scanf format, and ending unreadable input with a numeric code and a console
 * message. The fixture tests that need a file write run.ctl, open it into the object and then seek
 * or read, so the shared stream position decides what the next call sees. A read also hands back
 * what follows the value on its line, which shows how far the stream has moved. The last test
 * builds its own log and object for each case because its messages must name the file.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model_object_probe.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

class ControlReading : public ::testing::Test {
 protected:
  // Opens the text as the object's control file.
  void UseControlFile(const std::string& text) {
    // The same file name is written again at each call, so a test can switch to new text midway;
    // the new stream then starts at the top of that text.
    testsupport::WriteFile("run.ctl", text);
    object_.controlFile_.reset(std::fopen("run.ctl", "r"));
    ASSERT_NE(object_.controlFile_, nullptr);
    // This name ends up in the expected error texts, as in "; snow_modelnot found!".
    object_.SetModuleName("snow_model");
  }
  // Borrowed pointer: the object keeps the stream, and UseControlFile replaces it, so tests ask
  // for it afresh at each read.
  std::FILE* File() { return object_.controlFile_.get(); }

  // Must stay declared before object_, which is constructed from it; members are built in
  // declaration order and destroyed in reverse.
  DiagnosticsLog log_{"", 4};
  ProbeObject object_{log_, ModelObjectSettings{}};
  std::string rest_;
};

TEST_F(ControlReading, ValuesSeparatedByBlankLinesReadTheSame) {
  // After "1" the rest of its line is consumed with the newline, so the next read meets two empty
  // lines and two blanks before 60. Numeric conversions skip such white space.
  UseControlFile("[snow_model]\n1 switch\n\n\n  60 time step\n\n\n2.5\n");
  ASSERT_TRUE(object_.SeekSection("[snow_model]", true));
  std::int32_t on = 0, step = 0;
  double factor = 0;
  EXPECT_EQ(object_.ReadControlValue(File(), "%d", on, "switch for ", rest_), 1);
  EXPECT_EQ(rest_, " switch\n");
  EXPECT_EQ(object_.ReadControlValue(File(), "%d", step, "time interval for ", rest_), 1);
  EXPECT_EQ(rest_, " time step\n");
  EXPECT_EQ(object_.ReadControlValue(File(), "%lf", factor, "factor for ", rest_), 1);
  // A value that ends its line still leaves the newline, so the rest is one character long and not
  // empty.
  EXPECT_EQ(rest_, "\n");
  EXPECT_EQ(on, 1);
  EXPECT_EQ(step, 60);
  EXPECT_EQ(factor, 2.5);
}

TEST_F(ControlReading, KeepsScanfSemanticsOfTheFormat) {
  UseControlFile("360 description\n1.5 steps\n0x1A hex\n-3e2 sci\nmeteo/temp.dat the file\n");
  double interval = 0;
  EXPECT_EQ(object_.ReadControlValue(File(), "%lf", interval, "a", rest_), 1);
  EXPECT_EQ(interval, 360.0);
  EXPECT_EQ(rest_, " description\n");
  // "%d" stops at the point and leaves the fraction in the rest of the line.
  std::int32_t count = 0;
  object_.ReadControlValue(File(), "%d", count, "b", rest_);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(rest_, ".5 steps\n");
  long hex = 0;
  // "%li" takes the base from the prefix: 0x1A is 16 + 10 = 26, where "%d" would stop after the 0.
  object_.ReadControlValue(File(), "%li", hex, "c", rest_);
  EXPECT_EQ(hex, 26);
  float sci = 0;
  object_.ReadControlValue(File(), "%f", sci, "d", rest_);
  // -300 is exactly representable as a float, so comparing for equality is sound here.
  EXPECT_EQ(sci, -300.0f);
  std::string name;
  object_.ReadControlValue(File(), "%s", name, "e", rest_);
  EXPECT_EQ(name, "meteo/temp.dat");
  EXPECT_EQ(rest_, " the file\n");
}

TEST_F(ControlReading, RestBeyond2399CharactersIsWhereTheNextReadBegins) {
  // The rest after the first value is 3000 characters; one line read takes
  // 2399 of them, and the next value is read from what follows.
  const std::string rest = " " + std::string(2398, 'x') + " 42 " + std::string(3000 - 2399 - 4, 'y');
  // The rest is 1 + 2398 + 4 + 597 = 3000 characters. The first 2399 are the blank and the x run,
  // so the next read begins at " 42 " on the same line.
  UseControlFile("7" + rest + "\n");
  std::int32_t first = 0, second = 0;
  object_.ReadControlValue(File(), "%d", first, "first value for ", rest_);
  EXPECT_EQ(rest_.size(), 2399u);
  object_.ReadControlValue(File(), "%d", second, "second value for ", rest_);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 42);

  // Here 2399 characters take the blank and 2398 of the 2999 x, leaving 601 x on the line. The
  // second "%d" meets a letter and fails.
  UseControlFile("7 " + std::string(2999, 'x') + "\n");
  object_.ReadControlValue(File(), "%d", first, "first value for ", rest_);
  EXPECT_EQ(ThrownCode([&] { object_.ReadControlValue(File(), "%d", second, "second value for ", rest_); }), 17);
}

TEST_F(ControlReading, WordInsteadOfNumberLogsHintsThenFatal17) {
  UseControlFile("sixty minutes\n");
  std::int32_t step = 0;
  auto [console, code] =
      ConsoleAndCode([&] { object_.ReadControlValue(File(), "%d", step, "time interval for ", rest_); });
  EXPECT_EQ(code, 17);
  const auto marker = console.find("--> In .");
  const auto next = console.find("  Next line in Tarvel control file: ");
  // Searched from the label onwards, so a match proves that the offending word is printed after
  // it.
  const auto word = console.find("sixty", next);
  // No blank between the module name and "not found!".
  const auto fatal = console.find("error in control file, time interval for ; snow_modelnot found!");
  // These checks come before the comparisons because npos is the largest value: a missing fatal
  // text would otherwise pass as coming last.
  ASSERT_NE(marker, std::string::npos) << console;
  ASSERT_NE(next, std::string::npos) << console;
  ASSERT_NE(word, std::string::npos) << console;
  ASSERT_NE(fatal, std::string::npos) << console;
  EXPECT_LT(marker, next);
  EXPECT_LT(word, fatal);
}

TEST_F(ControlReading, EmptyRestOfFileIsUnreadable) {
  UseControlFile("[snow_model]\n");
  // The seek consumes the header line, so the read that follows meets the end of the file at once.
  ASSERT_TRUE(object_.SeekSection("[snow_model]", true));
  double value = 0;
  EXPECT_EQ(ThrownCode([&] { object_.ReadControlValue(File(), "%lf", value, "value for ", rest_); }), 17);
}

TEST_F(ControlReading, WordLongerThanItsLimitIsUnreadable) {
  const std::string longest(2400, 'p');
  // The first word has exactly 2400 characters and fits; the added q makes the second 2401, one
  // too many.
  UseControlFile(longest + " fits\n" + longest + "q too long\n");
  std::string name;
  EXPECT_EQ(object_.ReadControlValue(File(), "%s", name, "file name for ", rest_), 1);
  EXPECT_EQ(name, longest);
  auto [console, code] =
      ConsoleAndCode([&] { object_.ReadControlValue(File(), "%s", name, "file name for ", rest_); });
  EXPECT_EQ(code, 17);
  EXPECT_NE(console.find("file name for ; snow_modelnot found!"), std::string::npos);
  EXPECT_EQ(name, longest);

  // A width written in the format splits the word as scanf does.
  UseControlFile("abcdef\n");
  // The three characters are taken and "def" stays in the rest of the line, so a width in the
  // format does not cause an error.
  EXPECT_EQ(object_.ReadControlValue(File(), "%3s", name, "code for ", rest_), 1);
  EXPECT_EQ(name, "abc");
  EXPECT_EQ(rest_, "def\n");

  // A name read keeps to its 100 characters; the word may end the file.
  UseControlFile(std::string(100, 'n'));
  EXPECT_EQ(object_.ReadControlValue(File(), "%s", name, "name for ", rest_, kMaxNameLength), 1);
  // The 12 is a valid number, so the code can come from nothing but the name being one character
  // over its limit.
  UseControlFile(std::string(101, 'n') + " 12\n");
  std::int32_t code2 = 0;
  EXPECT_EQ(ThrownCode([&] {
              object_.ReadControlValuePair(File(), "%s%d", name, code2, "grid for ", rest_, kMaxNameLength);
            }),
            17);
}

TEST_F(ControlReading, PairReadsNameAndWriteCode) {
  // On the second line the name converts but x is no number, so one conversion out of two must
  // count as a failure.
  UseControlFile("snow_cover 1253 snow cover\nprecipitation x\n");
  std::string name;
  std::int32_t writeCode = 0;
  EXPECT_EQ(object_.ReadControlValuePair(File(), "%s%d", name, writeCode, "grid for ", rest_), 2);
  EXPECT_EQ(name, "snow_cover");
  EXPECT_EQ(writeCode, 1253);
  EXPECT_EQ(rest_, " snow cover\n");
  // A failed pair gives no hint entries, only the FATAL line.
  auto [console, code] = ConsoleAndCode(
      [&] { object_.ReadControlValuePair(File(), "%s%d", name, writeCode, "grid for ", rest_); });
  EXPECT_EQ(code, 17);
  EXPECT_EQ(console.find("--> In ."), std::string::npos) << console;
  EXPECT_NE(console.find("error in control file, grid for ; snow_modelnot found!"), std::string::npos);
}

TEST_F(ControlReading, RefusesFormatThatDoesNotFitTheTarget) {
  // The text would suit a fitting format, so the refusal concerns the format itself: "%lf" for an
  // integer, "%f" for a double, two conversions for one target, and a pair in swapped order. Plain
  // scanf would write through a pointer of the wrong type. The exception is std::invalid_argument,
  // not a numeric code.
  UseControlFile("1\n");
  std::int32_t count = 0;
  double value = 0;
  std::string name;
  EXPECT_THROW(object_.ReadControlValue(File(), "%lf", count, "a", rest_), std::invalid_argument);
  EXPECT_THROW(object_.ReadControlValue(File(), "%f", value, "a", rest_), std::invalid_argument);
  EXPECT_THROW(object_.ReadControlValue(File(), "%d%d", count, "a", rest_), std::invalid_argument);
  EXPECT_THROW(object_.ReadControlValuePair(File(), "%d%s", name, count, "a", rest_), std::invalid_argument);
}

struct SeekCase {
  const char* text;
  bool found;
};

TEST_F(ControlReading, SeeksHeaderAsFirstWordOfALine) {
  // The header must be a whole word, in the same case, first on its line after optional blanks,
  // and that line must end with a newline. The value line after it may end the file without one.
  const SeekCase cases[] = {
      {"[other]\n0\n[snow_model]\n5 value\n", true},
      {"\n\n   [snow_model] free text\n5 value\n", true},
      {"[snow_model]\n5", true},
      {"text [snow_model]\n5\n", false},           // in mid-line
      {"[Snow_Model]\n5\n", false},                // other case
      {"[snow_model]x\n5\n", false},               // not the whole word
      {"[other]\n1\n[snow_model]", false},         // last line without newline
      {"[other]\n1\n[snow_model] text", false},
      {"", false},
  };
  for (const auto& c : cases) {
    UseControlFile(c.text);
    EXPECT_EQ(object_.SeekSection("[snow_model]", false), c.found) << c.text;
    // Reading 5 proves where the seek stopped: after the whole header line, including free text
    // such as in the second case.
    if (c.found) {
      std::int32_t value = 0;
      object_.ReadControlValue(File(), "%d", value, "value for ", rest_);
      EXPECT_EQ(value, 5) << c.text;
    }
  }
}

TEST_F(ControlReading, MissingRequiredSectionNamesHeaderAndEof) {
  // The header is present but has no newline, so it counts as missing. The message then carries
  // "(EOF)" where a failed read puts the module name.
  UseControlFile("[other]\n1\n[snow_model]");
  auto [console, code] = ConsoleAndCode([&] { object_.SeekSection("[snow_model]", true); });
  EXPECT_EQ(code, 17);
  EXPECT_NE(console.find("error in control file, [snow_model]; (EOF)not found!"), std::string::npos) << console;
  // A second seek starts from the beginning again.
  UseControlFile("[snow_model]\n5\n");
  EXPECT_TRUE(object_.SeekSection("[snow_model]", true));
  EXPECT_TRUE(object_.SeekSection("[snow_model]", true));
}

TEST_F(ControlReading, SeekWithoutOpenControlFileFindsNothing) {
  // UseControlFile is not called here, so the object has no stream. An optional section is
  // reported as absent, a required one ends with 17.
  EXPECT_FALSE(object_.SeekSection("[snow_model]", false));
  EXPECT_EQ(ThrownCode([&] { object_.SeekSection("[snow_model]", true); }), 17);
}

TEST_F(ControlReading, WriteAndReadErrorsNameFileAndCode) {
  // The 5 handed in appears in brackets in the message, while the thrown code depends on the
  // direction: 18 for writing, 19 for reading.
  const struct {
    bool write;
    const char* text;
    int thrown;
  } cases[] = {{true, "write error out/a.txt ! (5)", 18}, {false, "read error out/a.txt ! (5)", 19}};
  for (const auto& c : cases) {
    auto [console, code] = ConsoleAndCode([&] {
      if (c.write) object_.WriteError("out/a.txt", 5);
      else object_.ReadError("out/a.txt", 5);
    });
    EXPECT_EQ(code, c.thrown);
    EXPECT_NE(console.find(c.text), std::string::npos) << console;
  }
}

TEST_F(ControlReading, TooLongPrefixedPathIsFatalCode1) {
  std::string name = "meteo/temp.dat";
  object_.ApplyDefaultPath("/data/in/", name);
  EXPECT_EQ(name, "/data/in/meteo/temp.dat");
  // 2390 characters plus the 14 of the name give 2404, which is too long. The name must stay as it
  // was, and the message shows the joined path with no separator added.
  const std::string directory(2390, 'd');
  name = "meteo/temp.dat";
  auto [console, code] = ConsoleAndCode([&] { object_.ApplyDefaultPath(directory, name); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(name, "meteo/temp.dat");
  EXPECT_NE(console.find(directory + "meteo/temp.dat"), std::string::npos);
}

TEST_F(ControlReading, HintEntriesReachTheDiagnosticsFileAtLevel4) {
  UseControlFile("sixty minutes\n");
  std::int32_t step = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ThrownCode([&] { object_.ReadControlValue(File(), "%d", step, "time interval for ", rest_); }), 17);
  ::testing::internal::GetCapturedStdout();
  // Closed before reading back, so that the file is complete for the comparison and for xmllint.
  log_.Close();
  const std::string xml = testsupport::ReadFile("Tarvel_Diag.xml");
  // One string spans the three entries, so their order and direct succession are checked too. The
  // hints have level 4 and the fatal line level 0, and ">" is written as an XML entity.
  const std::string expected =
      "\t<line level=\"4\" description= \"--&gt; In .;  Next line in Tarvel control file: \"/>\n"
      "\t<line level=\"4\" description= \"sixty\"/>\n"
      "\t<line level=\"0\" description= \"error in control file, time interval for ; snow_modelnot found!\"/>\n";
  EXPECT_NE(xml.find(expected), std::string::npos) << xml;
  if (testsupport::CheckWith({"xmllint"}, "libxml2-utils")) {
    EXPECT_EQ(testsupport::RunCommand("xmllint --noout Tarvel_Diag.xml"), 0);
  }
}

}  // namespace

namespace {

// No setting of any section may be nan or infinite: refused where it is
// read, naming the file, the section the value came from (not always the
// one named after the component), the key and the value, then ended as an
// unreadable value, code 17.
TEST(ControlReadingRanges, RefusesNonFiniteRealsWithCode17) {
  struct Case {
    const char* section;
    const char* value;
    const char* format;
    const char* message;
  };
  // 1e400 is beyond the range of a double and is read as infinity, so the message shows inf and
  // not the text of the file. NAN(0x1) is a nan with a payload and is shown as plain nan.
  const Case cases[] = {
      {"[snow_model]", "nan", "%lf", "run.ctl, [snow_model], DDF: nan is not a finite number"},
      {"[snow_model]", "-inf", "%lf", "run.ctl, [snow_model], DDF: -inf is not a finite number"},
      {"[snow_model]", "1e400", "%lf", "run.ctl, [snow_model], DDF: inf is not a finite number"},
      {"[snow_model]", "NAN(0x1)", "%f", "DDF: nan is not a finite number"},
      // The snow model reads the glacier's settings from a section of their own.
      {"[ice_firn]", "inf", "%lf", "run.ctl, [ice_firn], DDF: inf is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Another section stands first, so the message must name the section that was sought, not the
    // first one in the file.
    testsupport::WriteFile("run.ctl", std::string("[output_interval]\n1\n") + c.section + "\n" + c.value +
                                          " degree-day factor\n");
    DiagnosticsLog log("", 4);
    ModelObjectSettings settings;
    settings.controlFileName = "run.ctl";
    ProbeObject object(log, settings);
    object.controlFile_.reset(std::fopen("run.ctl", "r"));
    // The module name stays snow_model even when the section is [ice_firn], so the two names in
    // the messages must come from different sources.
    object.SetModuleName("snow_model");
    std::string rest;
    const auto [console, code] = ConsoleAndCode([&] {
      object.SeekSection(c.section, true);
      // The target type has to follow the format, since a mismatch is refused with
      // std::invalid_argument before the value matters.
      if (std::string(c.format) == "%f") {
        float value = 0;
        object.ReadControlValue(object.controlFile_.get(), c.format, value, "DDF for ", rest);
      } else {
        double value = 0;
        object.ReadControlValue(object.controlFile_.get(), c.format, value, "DDF for ", rest);
      }
    });
    EXPECT_EQ(code, 17);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    // Then it ends as an unreadable value does.
    EXPECT_NE(console.find("error in control file, DDF for ; snow_modelnot found!"), std::string::npos) << console;
  }
}

}  // namespace
