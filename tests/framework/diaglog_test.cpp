// The diagnostics log of the local programs: console text, the PI Diag XML
// file, entry chains and the fallback to the default file name.
#include "framework/diaglog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/diaglog_test_util.h"
#include "support/test_support.h"

namespace {

using diaglogtest::ConsoleCapture;
using diaglogtest::EntriesOf;
using diaglogtest::ExpectWellFormed;
using diaglogtest::Line;
using diaglogtest::Lines;
using testsupport::FileExists;
using testsupport::ReadFile;

// One row of the table for WritesConsoleAndFileEntries. Both expected texts are compared in full,
// so a missing newline or an extra element fails the row.
struct ChainCase {
  const char* name;
  int threshold;
  // Gets a freshly opened log and need not finish its last entry: closing that is left to the
  // log's destructor.
  std::function<void(DiagnosticsLog&)> write;
  // Console text without the level prefix. A final newline appears just where an entry was ended,
  // so a row that leaves its entry open expects none.
  std::string console;
  std::string entries;  // line elements of the file, in order
};

// GoogleTest prints a parameter through this operator, so a failing row shows its name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ChainCase& c) { return out << c.name; }

class MessageChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(MessageChain, WritesConsoleAndFileEntries) {
  const ChainCase& c = GetParam();
  // The capture has to exist before the log and outlive it, so that output from the log's
  // constructor and destructor is collected too.
  ConsoleCapture console;
  {
    // The inner scope makes the destructor run before the file is read. It closes an open element
    // and writes the finish line and the tail, without which EntriesOf would cut at the wrong
    // lines.
    DiagnosticsLog log("diag.xml", c.threshold);
    c.write(log);
  }
  EXPECT_EQ(console.Text(), c.console);
  std::string file = ReadFile("diag.xml");
  // EntriesOf drops the four head lines, the start line and the last two lines. A log without
  // entries has exactly 7 lines and gives an empty string, while a shorter file gives a text that
  // matches no row.
  EXPECT_EQ(EntriesOf(file), c.entries) << file;
  ExpectWellFormed("diag.xml");
}

// The prefix sets the level: FATAL 0, ERROR 1, WARNING 2, INFO 3, no prefix 4. An entry reaches
// the file if its level does not exceed the threshold, and the console shows it either way.
// Literal pieces lose dashes in the file three at a time, so five leave two and six leave none;
// string pieces keep them, as "--- e" shows. When a prefix opens a new entry over an unfinished
// one, the file closes the old element but the console gets no newline, hence "ab".
const ChainCase kChains[] = {
    {"InfoEscapedAtThreshold4", 4, [](DiagnosticsLog& l) { l << "INFO: a & b < c[end-entry]"; },
     "a & b < c\n", Line(3, "a &amp; b &lt; c")},
    {"InfoAboveThreshold2StaysOnConsole", 2, [](DiagnosticsLog& l) { l << "INFO: a & b < c[end-entry]"; },
     "a & b < c\n", ""},
    {"ErrorChainWithNumber", 4,
     [](DiagnosticsLog& l) { l << "ERROR: x " << 5 << " y" << "[end-entry]"; }, "x 5 y\n", Line(1, "x 5 y")},
    {"PieceWithoutPrefixIsLevel4", 4, [](DiagnosticsLog& l) { l << "plain[end-entry]"; }, "plain\n",
     Line(4, "plain")},
    {"PieceWithoutPrefixAboveThreshold3", 3, [](DiagnosticsLog& l) { l << "plain[end-entry]"; }, "plain\n", ""},
    {"NumberOpensLevel4Entry", 4, [](DiagnosticsLog& l) { l << 42 << " items[end-entry]"; }, "42 items\n",
     Line(4, "42 items")},
    {"UnterminatedClosedByWarning", 4, [](DiagnosticsLog& l) { l << "ERROR: a" << "WARNING: b[end-entry]"; },
     "ab\n", Line(1, "a") + Line(2, "b")},
    {"UnterminatedClosedBySkipPrompt", 4, [](DiagnosticsLog& l) { l << "ERROR: a" << "SKIP: go on?[end-entry]"; },
     "ago on?\n", Line(1, "a")},
    {"UnterminatedClosedByDestructor", 4, [](DiagnosticsLog& l) { l << "INFO: last"; }, "last",
     Line(3, "last")},
    {"SuppressedUnterminatedLeavesNoElement", 2, [](DiagnosticsLog& l) { l << "INFO: last"; }, "last", ""},
    {"SuppressedEntryThenWrittenOne", 2,
     [](DiagnosticsLog& l) { l << "DEBUG: d" << "WARNING: w[end-entry]" << "INFO: i[end-entry]"; }, "dw\ni\n",
     Line(2, "w")},
    {"SkipNeverReachesFile", 4, [](DiagnosticsLog& l) { l << "SKIP: press enter[end-entry]"; }, "press enter\n",
     ""},
    {"NewlineBecomesSemicolon", 4, [](DiagnosticsLog& l) { l << "INFO: one\ntwo[end-entry]"; }, "one\ntwo\n",
     Line(3, "one;two")},
    {"FiveDashesLeaveTwo", 4, [](DiagnosticsLog& l) { l << "INFO: a-----b[end-entry]"; }, "a-----b\n",
     Line(3, "a--b")},
    {"SixDashesLeaveNone", 4, [](DiagnosticsLog& l) { l << "INFO: a------b[end-entry]"; }, "a------b\n",
     Line(3, "ab")},
    {"MarkupCharactersBecomeEntities", 4, [](DiagnosticsLog& l) { l << "INFO: 'q' \"d\" >[end-entry]"; },
     "'q' \"d\" >\n", Line(3, "&apos;q&apos; &quot;d&quot; &gt;")},
    // Names come as strings: escaped for the file, prefix kept, marker inert.
    {"StringPieceEscapedForFile", 4,
     [](DiagnosticsLog& l) { l << "ERROR: cannot open " << std::string("a&b<\"c\">'d'\n--- e") << "[end-entry]"; },
     "cannot open a&b<\"c\">'d'\n--- e\n", Line(1, "cannot open a&amp;b&lt;&quot;c&quot;&gt;&apos;d&apos;;--- e")},
    {"StringPieceKeepsItsPrefix", 4, [](DiagnosticsLog& l) { l << std::string("WARNING: w") << "[end-entry]"; },
     "WARNING: w\n", Line(2, "WARNING: w")},
    {"MarkerInStringPieceEndsNothing", 4,
     [](DiagnosticsLog& l) { l << std::string("x[end-entry]") << " y[end-entry]"; }, "x[end-entry] y\n",
     Line(4, "x[end-entry] y")},
    {"CharPieceIsText", 4, [](DiagnosticsLog& l) { l << "INFO: " << 'A' << '&' << "[end-entry]"; }, "A&\n",
     Line(3, "A&amp;")},
    // Default iostream formatting: 6 significant digits.
    {"NumbersUseStreamDefaults", 4,
     [](DiagnosticsLog& l) {
       // The integers cover several types at their limits: the least long long, and 4294967296,
       // which is 2^32 and would show up as 0 if cut to 32 bits.
       l << "INFO: " << 1.0 / 3.0 << " " << 1e20 << " " << 2.5 << " " << -7L << " "
         << std::numeric_limits<long long>::min() << " " << 4294967296UL << " " << 3U << "[end-entry]";
     },
     "0.333333 1e+20 2.5 -7 -9223372036854775808 4294967296 3\n",
     Line(3, "0.333333 1e+20 2.5 -7 -9223372036854775808 4294967296 3")},
    {"WidthForNextOutputFillPersists", 4,
     [](DiagnosticsLog& l) {
       // The width is used up by one output while the fill stays: 7 gives 0007, 8 follows
       // unpadded, and 5 with width 3 gives 005 without setting the fill again.
       l << "INFO: " << std::setfill('0') << std::setw(4) << 7 << 8 << "|" << std::setw(3) << 5 << "[end-entry]";
     },
     "00078|005\n", Line(3, "00078|005")},
    {"FillSetInSuppressedEntryPersists", 3,
     [](DiagnosticsLog& l) {
       // At threshold 3 the DEBUG entry is kept out of the file, yet its fill must still reach the
       // file side, or the element would read "  1" instead of "**1". On the console the empty
       // entry leaves a bare newline.
       l << "DEBUG: " << std::setfill('*') << "[end-entry]" << "INFO: " << std::setw(3) << 1 << "[end-entry]";
     },
     "\n**1\n", Line(3, "**1")},
    // The pending width pads the piece text, not the element closed and
    // opened before it.
    {"PendingWidthDoesNotPadElementMarkup", 4,
     [](DiagnosticsLog& l) { l << "INFO: a" << std::setw(6) << "WARNING: b[end-entry]"; }, "a     b\n",
     Line(3, "a") + Line(2, "  b")},
    {"ControlCharactersBlankInFileOnly", 4, [](DiagnosticsLog& l) { l << "INFO: a\x01z\tc\rd\x1f[end-entry]"; },
     "a\x01z\tc\rd\x1f\n", Line(3, "a z\tc\rd ")},
    {"ControlCharacterInStringPiece", 4,
     [](DiagnosticsLog& l) { l << "INFO: " << std::string("n\x07m", 3) << "[end-entry]"; }, "n\x07m\n",
     Line(3, "n m")},
    // A byte outside UTF-8 is read as Latin-1: 0xE9 is U+00E9, UTF-8 C3 A9.
    {"Latin1ByteBecomesUtf8", 4, [](DiagnosticsLog& l) { l << "INFO: caf\xe9[end-entry]"; }, "caf\xe9\n",
     Line(3, "caf\xc3\xa9")},
    {"ValidUtf8Unchanged", 4, [](DiagnosticsLog& l) { l << "INFO: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xa7[end-entry]"; },
     "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xa7\n", Line(3, "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xa7")},
    {"TruncatedSequenceAndStrayContinuation", 4,
     [](DiagnosticsLog& l) { l << "INFO: \xe2\x82|\x80|" << std::string("\xff") << "[end-entry]"; },
     "\xe2\x82|\x80|\xff\n", Line(3, "\xc3\xa2\xc2\x82|\xc2\x80|\xc3\xbf")},
    {"OverlongAndSurrogateAreNotUtf8", 4, [](DiagnosticsLog& l) { l << "INFO: \xc0\xaf \xed\xa0\x80[end-entry]"; },
     "\xc0\xaf \xed\xa0\x80\n", Line(3, "\xc3\x80\xc2\xaf \xc3\xad\xc2\xa0\xc2\x80")},
    // A marker inside a piece cuts it at the marker on both outputs.
    {"MisplacedMarkerCutsBothOutputs", 4, [](DiagnosticsLog& l) { l << "INFO: a[end-entry]b"; }, "a\n",
     Line(3, "a")},
    {"PrefixOnlyPieceWithMarker", 4, [](DiagnosticsLog& l) { l << "FATAL: [end-entry]"; }, "\n", Line(0, "")},
};

// The row name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(DiagnosticsLog, MessageChain, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

// Published strings of the Delft-FEWS PI schemas and the W3C XML Schema
// instance namespace.
TEST(DiagnosticsLog, WritesPiHeadAndLocalTimeStamps) {
  // Whole seconds, like the stamps in the file, so the bounds taken before and after the log's
  // life can be compared inclusively.
  std::time_t before = std::time(nullptr);
  { DiagnosticsLog log("diag.xml", 0); }
  std::time_t after = std::time(nullptr);
  auto lines = Lines(ReadFile("diag.xml"));
  // Four head lines, start, finish and tail. The threshold is 0 and both the start and finish
  // lines have level 3, so they are written regardless of it. The check is fatal because fixed
  // indices follow.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
  EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
  EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
  EXPECT_EQ(lines[3],
            "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
            "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
  EXPECT_EQ(lines[6], "</Diag>");
  // Group 1 captures the time stamp for parsing below. The blank after "description=" belongs to
  // the format.
  const std::regex start("\t<line level=\"3\" description= \"Tarvel start at (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\"/>");
  const std::regex finish("\t<line level=\"3\" description= \"Tarvel finished at (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\"/>");
  std::smatch match;
  // The match holds iterators into the line, so it is read only within the same round, while the
  // pair's string is alive.
  for (const auto& [line, pattern] : {std::pair{lines[4], start}, std::pair{lines[5], finish}}) {
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    // The tests run with TZ=UTC, so local time is UTC.
    std::tm parsed{};
    std::istringstream(match[1].str()) >> std::get_time(&parsed, "%Y-%m-%dT%H:%M:%S");
    // timegm takes the fields as UTC and applies no zone or daylight saving rule.
    std::time_t stamp = timegm(&parsed);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }
  ExpectWellFormed("diag.xml");
}

TEST(DiagnosticsLog, LocalBuildKeepsNamesAndAddsNoConsolePrefix) {
  // A missing directory would send the log to its default name, so "sub" has to exist before
  // "sub/diag" is tried.
  std::filesystem::create_directory("sub");
  // Given name and expected name. Only the empty name is replaced; "sub/diag" shows that no
  // extension is added.
  const std::pair<std::string, std::string> names[] = {
      {"diag.xml", "diag.xml"}, {"", "Tarvel_Diag.xml"}, {"sub/diag", "sub/diag"}, {"run.log", "run.log"}};
  for (const auto& [given, expected] : names) {
    ConsoleCapture console;
    {
      DiagnosticsLog log(given, 4);
      EXPECT_EQ(log.FileName(), expected);
      EXPECT_EQ(log.ProcessNumber(), 0);
      log << "INFO: first[end-entry]" << "INFO: second\nline[end-entry]";
    }
    // Comparing the whole text shows that entries carry no rank prefix. The newline inside the
    // second entry stays a newline here.
    EXPECT_EQ(console.Text(), "first\nsecond\nline\n") << given;
    EXPECT_TRUE(FileExists(expected)) << expected;
    ExpectWellFormed(expected);
  }
}

TEST(DiagnosticsLog, FallsBackToDefaultNameWhenDirectoryIsMissing) {
  ConsoleCapture console;
  {
    // The fallback happens inside the constructor, so FileName already gives the default name on
    // the next line.
    DiagnosticsLog log("no_such_dir/diag.xml", 4);
    EXPECT_EQ(log.FileName(), "Tarvel_Diag.xml");
    log << "ERROR: kept[end-entry]";
  }
  // The warning names the file that failed and carries the rank even in a local run, whereas the
  // entry after it does not.
  EXPECT_EQ(console.Text(),
            "(mpi-rank  0) \n ----- Warning -----\n error opening diagnostics output file no_such_dir/diag.xml\n"
            "(mpi-rank  0) \nusing default name Tarvel_Diag.xml in actual working directory\n"
            " -------------------\n\n\nkept\n");
  EXPECT_EQ(EntriesOf(ReadFile("Tarvel_Diag.xml")), Line(1, "kept"));
  ExpectWellFormed("Tarvel_Diag.xml");
}

TEST(DiagnosticsLog, ThrowsCode320WhenDefaultCannotBeOpenedEither) {
  // A directory of that name makes opening it for writing fail. The name must not be taken by a
  // regular file, or create_directory itself throws.
  std::filesystem::create_directory("Tarvel_Diag.xml");
  for (const std::string given : {"no_such_dir/diag.xml", ""}) {
    ConsoleCapture console;
    // Stays 0 if the constructor succeeds, which the comparison with 320 then reports.
    int code = 0;
    try {
      DiagnosticsLog log(given, 4);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 320) << given;
    std::string text = console.Text();
    // The first message names the file tried first: the given one, or the default when the name is
    // empty.
    EXPECT_NE(text.find(" error opening diagnostics output file " +
                        (given.empty() ? std::string("Tarvel_Diag.xml") : given) + "\n"),
              std::string::npos)
        << text;
    const std::string last = "(mpi-rank  0) Error opening diagnostics output file Tarvel_Diag.xml\n";
    // Must be fatal: with a shorter text the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
  }
}

// /dev/full accepts the open and fails every write: the file side goes quiet,
// the console goes on.
TEST(DiagnosticsLog, FileWriteFailureLeavesConsoleRunning) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ConsoleCapture console;
  {
    // Because the open succeeds, no fallback takes place, and the exact console text below would
    // reveal its warning.
    DiagnosticsLog log("/dev/full", 4);
    log << "INFO: one[end-entry]" << "WARNING: two " << 2 << "[end-entry]";
  }
  EXPECT_EQ(console.Text(), "one\ntwo 2\n");
}

TEST(DiagnosticsLog, RefusesNullPieceWithLogicError) {
  DiagnosticsLog log("diag.xml", 4);
  const char* nothing = nullptr;
  // Exceptions derived from std::logic_error pass as well.
  EXPECT_THROW(log << nothing, std::logic_error);
}

TEST(DiagnosticsLog, CloseWritesTailOnce) {
  {
    DiagnosticsLog log("diag.xml", 4);
    log << "INFO: open";
    log.Close();
    // With the destructor, the log is closed three times in all; the first call also ends the open
    // entry.
    log.Close();
  }
  std::string file = ReadFile("diag.xml");
  EXPECT_EQ(EntriesOf(file), Line(3, "open"));
  // Both searches agree if the tail occurs once, but also if it is absent. The check above covers
  // absence: without the tail the file has 7 lines instead of 8 and EntriesOf would return
  // nothing.
  EXPECT_EQ(file.find("</Diag>"), file.rfind("</Diag>"));
  ExpectWellFormed("diag.xml");
}

}  // namespace
