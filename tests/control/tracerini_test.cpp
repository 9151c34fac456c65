// Reading the tracer definitions of [substance_transport]: the descriptor
// rows, the count limits, the name clash and every malformed tracer line.
#include "control/tracerini.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "support/test_support.h"

namespace {

using diaglogtest::ConsoleCapture;
using testsupport::WriteFile;

// A complete, valid tracer line; the cases below edit it.
const std::string kExampleLine =
    "chloride non_radioactive non_evaporating min_conc = 0 max_conc = 500 mg/l soilini = 20 gwini = 30 "
    "statcode = 3 gridcode = 21 path = results/ statext = sta gridext = grd";

// Builds a control file whose tracer section comes second, so the reader has to find its heading
// first. The count is passed as text, not as a number, so that a case can hand in spellings such
// as "010".
std::string ControlFile(const std::string& count, const std::vector<std::string>& lines) {
  // The count shares its line with a trailing remark, and the tracer lines start directly on the
  // line after it.
  std::string text =
      "[output_interval]\n1 progress interval\n\n[substance_transport]\n" + count + "   number of tracers\n";
  // Each entry becomes exactly one line, so an empty string gives a blank line that still stands
  // in a tracer's place. The text ends with a newline after the last tracer.
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// One construction of the tracer settings from a control file, with the
// console text it logged. The out-arguments start with values that show
// whether they were written.
struct Reading {
  // An empty controlText writes no file at all, which is how the missing-file case is made.
  explicit Reading(const std::string& controlText, const std::string& fileName = "ctrl.txt.intern") {
    if (!controlText.empty()) WriteFile(fileName, controlText);
    // The capture must exist before the log and the object are built, because the constructor does
    // the whole reading and reports while it runs. The text is copied out before the capture ends
    // with this scope.
    ConsoleCapture console;
    log = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    // The constructor reports through its reference arguments: err gets the code, and count and
    // table are set on success. A refused reading leaves those two at their start values.
    object = std::make_unique<tracer_ini_class>(err, *log, fileName, count, table, ModelObjectSettings{});
    text = console.Text();
  }
  // Releases the object while the log it was given still exists, then destroys the object before
  // the log. A test may already have called Release() itself, so a second call has to be harmless.
  // A capture declared after the Reading in a test is gone by now, so the two captures don't
  // overlap.
  ~Reading() {
    ConsoleCapture quiet;
    object->Release();
    object.reset();
    log.reset();
  }

  std::int32_t err = -1;
  // No accepted count is negative, so finding -77 afterwards proves that the constructor did not
  // write the count.
  std::int32_t count = -77;
  TracerDescriptor sentinel;
  // Points into this same object, so a Reading must stay where it was built. The unique_ptr
  // members and the declared destructor already rule out copying and moving. A refused reading has
  // to leave the pointer here, which also tells it apart from the null pointer of a count of 0.
  TracerDescriptor* table = &sentinel;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<tracer_ini_class> object;
  std::string text;
};

TEST(TracerDefinitions, ReadsTheExampleLine) {
  Reading r(ControlFile("1", {kExampleLine}) + "[next_section]\n");
  // Stops the test on failure instead of going on: after a refusal the table is still the single
  // sentinel, and r.table[1] would lie past its end. The other tests that index the table guard it
  // in the same way.
  ASSERT_EQ(r.err, 0) << r.text;
  ASSERT_EQ(r.count, 1);
  ASSERT_NE(r.table, nullptr);
  EXPECT_EQ(r.table, r.object->Table());
  // Rows are numbered from 1 like the tracers in the messages, so n tracers need n + 1 rows.
  const TracerDescriptor& t = r.table[1];
  // The name is cut to three characters and lower-cased: "chloride" becomes "chl".
  EXPECT_EQ(t.name, "chl");
  EXPECT_EQ(t.radioactive, 0);
  EXPECT_EQ(t.evaporating, 0);
  EXPECT_EQ(t.min_conc, 0.0);
  EXPECT_EQ(t.max_conc, 500.0);
  // -9999 marks a tracer without a half time. It differs from the 0.0 in the unused row 0, which
  // is merely zero-filled.
  EXPECT_EQ(t.half_time, -9999.0);
  EXPECT_EQ(t.soilini, 20.0);
  EXPECT_EQ(t.gwini, 30.0);
  EXPECT_EQ(t.decay_factor, 0.0);
  EXPECT_EQ(t.statcode, 3);
  EXPECT_EQ(t.gridcode, 21);
  EXPECT_EQ(t.path, "results/");
  EXPECT_EQ(t.statext, "sta");
  EXPECT_EQ(t.gridext, "grd");
  // Row 0 is not used and stays zero-filled.
  EXPECT_EQ(r.table[0].name, "");
  EXPECT_EQ(r.table[0].half_time, 0.0);
  EXPECT_EQ(r.object->ModuleName(), "tracer_ini");
  EXPECT_NE(r.text.find("reading parameters for tracer 1 ...\ndone.\n"), std::string::npos) << r.text;
}

// Apart from the name, which is the first word, the words of a line may come in any order. The
// first tracer here starts with gridext and ends with statcode, the reverse of the example line.
TEST(TracerDefinitions, ReadsRadioactiveEvaporatingTracersInAnyWordOrder) {
  Reading r(ControlFile(
      "3", {"Tritium gridext = grd statext = sta radioactive half_time = 4500 d evaporating gwini = 1.5 "
            "soilini = 2 max_conc = 9 mg/l min_conc = -1 path = out/ gridcode = 0 statcode = 1001",
            // Tabs separate as blanks do; keys without blanks before '=' are found.
            "  na\tnon_radioactive\tevaporating min_conc=1 max_conc=2 kg/kg soilini=3 gwini=4 "
            "statcode = 7 gridcode = -2 path = p statext = s gridext = g",
            "C radioactive half_time = 0.5 d non_evaporating min_conc = 0 max_conc = 1 g/l soilini = 0 "
            "gwini = 0 statcode = 0 gridcode = 0 path = x statext = y gridext = z"}));
  ASSERT_EQ(r.err, 0) << r.text;
  ASSERT_EQ(r.count, 3);
  // "Tritium" is both cut and lower-cased, giving "tri".
  EXPECT_EQ(r.table[1].name, "tri");
  EXPECT_EQ(r.table[1].radioactive, 1);
  EXPECT_EQ(r.table[1].half_time, 4500.0);
  EXPECT_EQ(r.table[1].evaporating, 1);
  EXPECT_EQ(r.table[1].min_conc, -1.0);
  EXPECT_EQ(r.table[1].gwini, 1.5);
  EXPECT_EQ(r.table[1].statcode, 1001);
  // Names shorter than three characters are filled up with underscores: "na" becomes "na_" and "C"
  // becomes "c__". The blanks in front of "na" are skipped and do not count as part of the name.
  EXPECT_EQ(r.table[2].name, "na_");
  EXPECT_EQ(r.table[2].radioactive, 0);
  EXPECT_EQ(r.table[2].evaporating, 1);
  // Read from "min_conc=1". This spelling works for the concentration and initial-value keys, but
  // statcode needs a blank before its equals sign, as the case StatcodeWithoutBlank shows; hence
  // the blanks in the second half of that line.
  EXPECT_EQ(r.table[2].min_conc, 1.0);
  EXPECT_EQ(r.table[2].max_conc, 2.0);
  EXPECT_EQ(r.table[2].gridcode, -2);
  EXPECT_EQ(r.table[3].name, "c__");
  EXPECT_EQ(r.table[3].half_time, 0.5);
}

// Zero tracers is a valid setting, not an error: err is 0 and the table pointer is overwritten
// with null, where a refusal would have left it at the sentinel.
TEST(TracerDefinitions, CountZeroGivesNoTableAndReleaseFreesOnlyTheBase) {
  Reading r(ControlFile("0", {}));
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.table, nullptr);
  EXPECT_EQ(r.text.find("reading parameters"), std::string::npos);
  ConsoleCapture console;
  r.object->Release();
  EXPECT_EQ(r.object->Table(), nullptr);
  EXPECT_EQ(r.object->ModuleName(), "");  // the base's names are gone
}

TEST(TracerDefinitions, ReleaseFreesThreeTracers) {
  // substr(8) drops the eight letters of "chloride" and keeps the blank after them, so another
  // name can be put in front. The three names must differ in their first three letters (chl, nit,
  // amm), or the reading ends with code 59.
  Reading r(ControlFile("3", {kExampleLine, "nitrate" + kExampleLine.substr(8),
                              "ammonium" + kExampleLine.substr(8)}));
  ASSERT_EQ(r.err, 0) << r.text;
  // A fresh capture is needed because r.text holds just what was logged during construction, not
  // what Release() writes.
  ConsoleCapture console;
  r.object->Release();
  EXPECT_EQ(r.object->Table(), nullptr);
  EXPECT_EQ(r.object->TracerCount(), 0);
  EXPECT_NE(console.Text().find("deleting module tracer_ini"), std::string::npos);
}

TEST(TracerDefinitions, RefusesTenTracersWithCode58BeforeAnyLine) {
  // Ten tracers are declared but one line is supplied. Code 58 instead of the 56 for a missing
  // line shows that the limit is checked before reading any tracer.
  Reading r(ControlFile("10", {kExampleLine}));
  EXPECT_EQ(r.err, 58);
  EXPECT_NE(r.text.find("not more than 9 tracer species are allowed at one time (they need a very lot of "
                        "memory!)\n"),
            std::string::npos)
      << r.text;
  EXPECT_EQ(r.text.find("reading parameters"), std::string::npos);
  EXPECT_EQ(r.count, -77);
  EXPECT_EQ(r.table, &r.sentinel);
}

// n valid tracer lines named a, b, c, ...
std::vector<std::string> DistinctLines(int n) {
  std::vector<std::string> lines;
  // Replaces "chloride" by a single letter: k = 0 gives "a", k = 8 gives "i". The names differ in
  // their first letter, so they cannot clash once filled up to three characters.
  for (int k = 0; k < n; ++k) lines.push_back(std::string(1, static_cast<char>('a' + k)) + kExampleLine.substr(8));
  return lines;
}

// Nine is the largest count accepted; ten is refused with code 58.
TEST(TracerDefinitions, ReadsNineTracers) {
  Reading r(ControlFile("9", DistinctLines(9)));
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.count, 9);
  // The ninth tracer sits in row 9, the last one, and its name "i" is filled up to "i__".
  EXPECT_EQ(r.table[9].name, "i__");
}

// The count is read with "%i", so a leading 0 makes it octal.
TEST(TracerDefinitions, ReadsALeadingZeroCountAsOctal) {
  // "010" means 8, so eight lines are enough. Read as decimal it would be 10 and be refused with
  // code 58.
  Reading r(ControlFile("010", DistinctLines(8)));
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.count, 8);
}

TEST(TracerDefinitions, RefusesNamesEqualInTheirFirstThreeLettersWithCode59) {
  // The clash is between the first and third tracers with a different one in between, so comparing
  // neighbours would not find it. "Nitrate" and "nitrite" both shorten to "nit", and the capital N
  // makes no difference because the lower-cased names are compared.
  Reading r(ControlFile("3", {"Nitrate" + kExampleLine.substr(8), "chloride" + kExampleLine.substr(8),
                              "nitrite" + kExampleLine.substr(8)}));
  EXPECT_EQ(r.err, 59);
  EXPECT_NE(r.text.find("\n----------- ERROR in substance_transport ---------\n\nsubstance #3 and substance #1 "
                        "have the same\nfirst 3 chars (lowercase) in its name (nit <-> nit)\n\n"
                        "--------------------------------------------------\n"),
            std::string::npos)
      << r.text;
  // All the lines were well formed here, yet the count is still not written: the clash check has
  // to come before the results are handed out.
  EXPECT_EQ(r.count, -77);
}

TEST(TracerDefinitions, LowerCasesOnlyAsciiCapitals) {
  // The bytes of "Ä" stay as they are; "ÄB" and "äb" are different names.
  Reading r(ControlFile("2", {"\xC3\x84" "B" + kExampleLine.substr(8), "\xC3\xA4" "b" + kExampleLine.substr(8)}));
  ASSERT_EQ(r.err, 0) << r.text;
  // The name is cut by bytes, not by letters: two bytes for the umlaut and one for the B, which is
  // lower-cased. The literal is split because a "b" directly after \x84 would be taken as another
  // hex digit of the escape.
  EXPECT_EQ(r.table[1].name, "\xC3\x84" "b");
  EXPECT_EQ(r.table[2].name, "\xC3\xA4" "b");
}

// One accepted line with the values expected in row 1. The halfTime of a tracer that is not
// radioactive is the -9999 marker.
struct SwitchCase {
  const char* name;
  std::string line;
  std::int32_t radioactive;
  double halfTime;
  std::int32_t evaporating;
  double maxConc;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// the raw bytes of the struct. The names of the tests themselves use the index of the case.
std::ostream& operator<<(std::ostream& out, const SwitchCase& c) { return out << c.name; }

class TracerSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(TracerSwitches, ReadsTheSwitchesOfTheLine) {
  const SwitchCase& c = GetParam();
  Reading r(ControlFile("1", {c.line}));
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.table[1].radioactive, c.radioactive);
  EXPECT_EQ(r.table[1].half_time, c.halfTime);
  EXPECT_EQ(r.table[1].evaporating, c.evaporating);
  EXPECT_EQ(r.table[1].max_conc, c.maxConc);
}

// Holds what a valid line needs besides the name, the two switch words and max_conc. It starts
// with a blank so that it can be appended directly, and it ends with the value of gridext.
const std::string kTail = " min_conc = 0 soilini = 1 gwini = 2 statcode = 3 gridcode = 4 path = p/ statext = s gridext = g";

// When both words of a pair are present, the "non_" word wins. For a tracer that is not
// radioactive half_time is not examined, so "-3 weeks" passes although a radioactive tracer would
// be refused for it. A max_conc that is not a number gives 0 without an error, unlike min_conc,
// where it is refused. The unit may be absent at the end of the line, and its case does not
// matter. A key counts only as a word of its own: matching inside "mymax_conc = 7" would give 7
// instead of 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, TracerSwitches,
    ::testing::Values(
        SwitchCase{"BothRadioactiveWordsIsNotRadioactive",
                   "x radioactive non_radioactive evaporating max_conc = 1 mg/l" + kTail, 0, -9999.0, 1, 1.0},
        SwitchCase{"BothEvaporatingWordsIsNotEvaporating",
                   "x non_radioactive evaporating non_evaporating max_conc = 1 mg/l" + kTail, 0, -9999.0, 0, 1.0},
        SwitchCase{"HalfTimeIgnoredWhenNotRadioactive",
                   "x non_radioactive half_time = -3 weeks evaporating max_conc = 1 mg/l" + kTail, 0, -9999.0, 1, 1.0},
        SwitchCase{"MaxConcNotANumberStaysZero", "x non_radioactive evaporating max_conc = lots" + kTail, 0,
                   -9999.0, 1, 0.0},
        SwitchCase{"MaxConcAtLineEndHasNoUnit", "x non_radioactive evaporating" + kTail + " max_conc = 5", 0,
                   -9999.0, 1, 5.0},
        SwitchCase{"MaxConcWithCapitalKgUnit", "x non_radioactive evaporating max_conc = 5 Kg/Kg" + kTail, 0,
                   -9999.0, 1, 5.0},
        // A path that holds a flag word sets no flag.
        SwitchCase{"FlagWordInsideAPathSetsNoFlag",
                   "x non_radioactive evaporating max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3 "
                   "gridcode = 4 path = data/non_evaporating/ statext = s gridext = g",
                   0, -9999.0, 1, 1.0},
        SwitchCase{"KeyWordInsideAnotherWordIsNotTheKey",
                   "x non_radioactive evaporating mymax_conc = 7 max_conc = 1 mg/l" + kTail, 0, -9999.0, 1, 1.0}));

TEST(TracerDefinitions, ReadsWordsAfterTheFirstKeysThatStartAToken) {
  // "oldstatcode = 9" stands before the real key, so a plain substring search would return 9
  // instead of 3. The path value contains the word "path" itself and must still come back whole.
  Reading r(ControlFile("1", {"x non_radioactive evaporating max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 "
                              "oldstatcode = 9 statcode = 3 gridcode = 4 path = a/path_b/ statext = s "
                              "gridext = g"}));
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.table[1].statcode, 3);
  EXPECT_EQ(r.table[1].path, "a/path_b/");
}

// One line that must be refused as the second tracer of a file. The entry is written without the
// newline that ends it, since the test adds that one.
struct MalformedCase {
  const char* name;
  std::string line;
  std::string entry;  // console text of the FATAL entry
};

std::ostream& operator<<(std::ostream& out, const MalformedCase& c) { return out << c.name; }

class MalformedTracerLine : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTracerLine, RefusesWithCode56AndItsEntry) {
  const MalformedCase& c = GetParam();
  // A valid first tracer goes in front, so the messages must name tracer 2, and the "(2)" in some
  // of them is the declared count.
  Reading r(ControlFile("2", {kExampleLine, c.line}));
  EXPECT_EQ(r.err, 56);
  // The entry has to follow the progress line directly, so it must be the first thing reported for
  // this tracer. A line with several mistakes therefore also pins down which check comes first.
  EXPECT_NE(r.text.find("reading parameters for tracer 2 ...\n" + c.entry + "\n"), std::string::npos) << r.text;
  EXPECT_EQ(r.count, -77);
  EXPECT_EQ(r.table, &r.sentinel);
}

// Lacks a half_time, which each case adds in its own way or leaves out. The name "y" does not
// clash with "chl" of the first tracer.
const std::string kRad = "y radioactive evaporating max_conc = 1 mg/l";
// Holds no max_conc, so the cases can leave it out, misspell its unit or place it where they need
// it.
const std::string kNon = "y non_radioactive evaporating";

// Reading stops at the first mistake, so many lines simply end after the faulty key. The order of
// checks shows in the cases: an empty line is reported for the missing radioactive word, and
// MinConcMissing reports min_conc although "max_conc = 1 soilini" also has a wrong unit. The word
// after the max_conc number is taken as its unit, even if it is the next key. "30 days" fails
// because the measure must be exactly "d". Cutting the last character off kTail leaves "gridext =
// " without a value.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedTracerLine,
    ::testing::Values(
        MalformedCase{"HalfTimeInDays", kRad + " half_time = 30 days" + kTail,
                      "error reading half_time for tracer 2: no \"d\" for measure found!"},
        MalformedCase{"HalfTimeZero", kRad + " half_time = 0 d" + kTail,
                      "error in half_time for tracer 2: must be greater than 0!"},
        MalformedCase{"RadioactiveWithoutHalfTime", kRad + kTail,
                      "error in tracer_info_table tracer 2: need a \"half_time = xxxx d\" sequence!"},
        MalformedCase{"HalfTimeWithoutEquals", kRad + " half_time 30 d" + " min_conc 0",
                      "error reading half_time for tracer 2: no \"half_time =\" found!"},
        MalformedCase{"HalfTimeWithoutMeasure", kRad + kTail + " half_time = 30",
                      "error reading half_time for tracer 2"},
        MalformedCase{"HalfTimeNotANumber", kRad + " half_time = long d" + kTail,
                      "error reading half_time for tracer 2"},
        MalformedCase{"UnitWordIsTheNextKey",
                      "y non_radioactive evaporating min_conc = 0 max_conc = 5 soilini = 1 gwini = 2 statcode = 3 "
                      "gridcode = 4 path = p/ statext = s gridext = g",
                      "error reading max_conc for tracer 2:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
                      "measure are allowed!)\nread here: soilini"},
        MalformedCase{"StatcodeWithoutBlank",
                      kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode=3 gridcode = 4 path = p/ "
                             "statext = s gridext = g",
                      "error reading statcode for tracer 2:\nneed a key word \"statcode = xxxx\""},
        MalformedCase{"NeitherRadioactiveWord", "y evaporating max_conc = 1 mg/l" + kTail,
                      "error reading parameters for tracer 2:\n need a key word \"radioactive\" or "
                      "\"non_radioactive\"\n(may be, the number of tracers (2) is wrong?\n"},
        MalformedCase{"NeitherEvaporatingWord", "y non_radioactive max_conc = 1 mg/l" + kTail,
                      "error reading parameters for tracer 2:\n need a key word \"evaporating\" or "
                      "\"non_evaporating\"\n(may be, the number of tracers (2) is wrong?"},
        MalformedCase{"FlagWordOnlyInsideAPath",
                      "y non_radioactive max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3 "
                      "gridcode = 4 path = data/non_evaporating/ statext = s gridext = g",
                      "error reading parameters for tracer 2:\n need a key word \"evaporating\" or "
                      "\"non_evaporating\"\n(may be, the number of tracers (2) is wrong?"},
        MalformedCase{"MinConcMissing",
                      kNon + " max_conc = 1 soilini = 1 gwini = 2 statcode = 3 gridcode = 4 path = p/ statext = s "
                             "gridext = g",
                      "error reading parameters for tracer 2:\nneed a key word \"min_conc = xxxx\""},
        MalformedCase{"MinConcNotANumber", kNon + " max_conc = 1 g/l min_conc = none soilini = 1 gwini = 2",
                      "error reading min_conc for tracer 2"},
        MalformedCase{"MaxConcMissing", kNon + kTail, "error reading parameters for tracer 2:\nneed a key word \"max_conc = xxxx\""},
        MalformedCase{"MaxConcWithoutEquals", kNon + " min_conc = 0 max_conc 5",
                      "error reading max_conc for tracer 2: no \"max_conc =\" found!"},
        MalformedCase{"MaxConcUnitNotAllowed", kNon + " max_conc = 5 mol/l" + kTail,
                      "error reading max_conc for tracer 2:\nwrong measure (only mg/l, g/l or kg/kg resp. no "
                      "measure are allowed!)\nread here: mol/l"},
        MalformedCase{"SoiliniNotANumber", kNon + " max_conc = 1 g/l min_conc = 0 soilini = wet gwini = 2",
                      "error reading soilini for tracer 2!"},
        MalformedCase{"GwiniWithoutEquals", kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini",
                      "error reading gwini for tracer 2: no \"gwini =\" found!"},
        MalformedCase{"GridcodeMissing", kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3",
                      "error reading gridcode for tracer 2:\nneed a key word \"gridcode = xxxx\""},
        MalformedCase{"GridcodeNotANumber",
                      kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3 gridcode = all",
                      "error reading gridcode for tracer 2!"},
        MalformedCase{"StatcodeBeyond32Bits",
                      kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 99999999999",
                      "error reading statcode for tracer 2!"},
        MalformedCase{"PathMissing",
                      kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3 gridcode = 4",
                      "error reading path for tracer 2:\nneed a key word \"path = xxxx\""},
        MalformedCase{"StatextMissing",
                      kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3 gridcode = 4 path = p",
                      "error reading statext for tracer 2:\nneed a key word \"statext = xxxx\""},
        MalformedCase{"GridextEmptyAtLineEnd", kNon + " max_conc = 1 mg/l" + kTail.substr(0, kTail.size() - 1),
                      "error reading gridext for tracer 2!"},
        // A longer word would be cut to 299 characters without a word.
        MalformedCase{"PathLongerThan299Characters",
                      kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3 gridcode = 4 path = " +
                          std::string(300, 'p') + " statext = s gridext = g",
                      "error reading path for tracer 2!"},
        MalformedCase{"EmptyLine", "",
                      "error reading parameters for tracer 2:\n need a key word \"radioactive\" or "
                      "\"non_radioactive\"\n(may be, the number of tracers (2) is wrong?\n"},
        MalformedCase{"LineLongerThan2400Characters", kExampleLine + std::string(2400, ' ') + "x",
                      "error reading parameters for tracer 2:\nline longer than 2400 characters"}));

TEST(TracerDefinitions, AcceptsAPathOf299Characters) {
  // 299 is the longest path accepted; the case with 300 characters is refused with code 56.
  const std::string path(299, 'p');
  Reading r(ControlFile("1", {kNon + " max_conc = 1 g/l min_conc = 0 soilini = 1 gwini = 2 statcode = 3 gridcode = 4 "
                                     "path = " + path + " statext = s gridext = g"}));
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.table[1].path, path);
}

TEST(TracerDefinitions, RefusesAFileEndingBeforeTheLastTracerWithCode56) {
  // Three tracers are declared and two lines follow. This is reported differently from a blank
  // line, which is read as a line and then fails for its missing words.
  Reading r(ControlFile("3", {kExampleLine, "nitrate" + kExampleLine.substr(8)}));
  EXPECT_EQ(r.err, 56);
  EXPECT_NE(r.text.find("reading parameters for tracer 3 ...\nerror reading parameters for tracer 3:\nthe control "
                        "file ends before the line of this tracer (3 tracers declared)\n"),
            std::string::npos)
      << r.text;
  // The first two tracers were read without error, but no partial result is handed out.
  EXPECT_EQ(r.count, -77);
}

TEST(TracerDefinitions, ReadsALastLineWithoutNewline) {
  std::string text = ControlFile("1", {kExampleLine});
  // Removes the newline that ControlFile puts after the last tracer, so the file ends right behind
  // "grd". Checking gridext, the last word, shows that no character is lost there.
  text.pop_back();
  Reading r(text);
  ASSERT_EQ(r.err, 0) << r.text;
  EXPECT_EQ(r.table[1].gridext, "grd");
}

// A file that fails before any tracer line is reached, with the code and the message expected for
// it.
struct BadFileCase {
  const char* name;
  std::string text;  // empty: no file at all
  std::int32_t code;
  std::string entry;
};

std::ostream& operator<<(std::ostream& out, const BadFileCase& c) { return out << c.name; }

class BadTracerSection : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadTracerSection, RefusesWithItsCode) {
  const BadFileCase& c = GetParam();
  Reading r(c.text);
  // The code tells the two kinds of failure apart: 28 when the file cannot be opened, 17 when the
  // section or a usable count is not found in it.
  EXPECT_EQ(r.err, c.code);
  EXPECT_NE(r.text.find(c.entry), std::string::npos) << r.text;
  EXPECT_EQ(r.count, -77);
  EXPECT_EQ(r.table, &r.sentinel);
}

// A count of -1 gets the same code and message as a count that is not a number, whereas 0 is
// accepted. The section is looked for through the whole file, so a file with just another section
// is reported as ending without it.
INSTANTIATE_TEST_SUITE_P(
    Files, BadTracerSection,
    ::testing::Values(
        BadFileCase{"FileMissing", "", 28, "error opening ctrl.txt.intern\n"},
        BadFileCase{"SectionMissing", "[output_interval]\n1\n", 17,
                    "error in control file, [substance_transport]; (EOF)not found!\n"},
        BadFileCase{"CountNotANumber", "[substance_transport]\nsome tracers\n", 17,
                    "error in control file,  number of tracers in ; tracer_ininot found!\n"},
        // Sub-models size their per-tracer arrays by the count.
        BadFileCase{"CountNegative", "[substance_transport]\n-1 tracers\n", 17,
                    "error in control file,  number of tracers in ; tracer_ininot found!\n"}));

TEST(TracerDefinitions, RefusesAControlFileNameTooLongToOpen) {
  std::int32_t err = -1, count = -77;
  TracerDescriptor* table = nullptr;
  // Declared first and so destroyed last: it also catches what the object and the log write while
  // they are released and destroyed.
  ConsoleCapture console;
  DiagnosticsLog log("diag.xml", 4);
  // No file is written for this name of 2401 characters. The result must be the same code 28 and
  // message as for an ordinary missing file.
  tracer_ini_class object(err, log, std::string(2401, 'c'), count, table, ModelObjectSettings{});
  EXPECT_EQ(err, 28);
  // Compares just the start of the name, so the test does not depend on how much of it the message
  // shows.
  EXPECT_NE(console.Text().find("error opening ccc"), std::string::npos);
  // Release() is needed after a failed construction too, and it has to come while the log is still
  // alive.
  object.Release();
}

}  // namespace
