// Expansion of control files into their ".intern" copies.
#include "control/ctrlsymbols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// What one run leaves behind, gathered so that a test can compare the thrown code, both reports
// and the written copy.
struct Expansion {
  int code = 0;  // 0 when nothing was thrown
  std::string console;
  std::string diagFile;
  std::string intern;
  std::string destination;
};

// Writes the control file, expands it and collects the results. The nested blocks set the order:
// the log is closed first, so diag.xml is complete when it is read, and the console text is taken
// while the capture still exists.
Expansion Expand(const std::string& controlFile, const std::string& name = "run.ctl") {
  WriteFile(name, controlFile);
  Expansion result;
  {
    diaglogtest::ConsoleCapture console;
    {
      DiagnosticsLog log("diag.xml", 4);
      try {
        CompileControlFileSymbols(log, name, result.destination);
      } catch (int code) {
        // Errors arrive as thrown integers. An exception of another type is not caught here and
        // fails the test.
        result.code = code;
      }
    }
    result.console = console.Text();
  }
  result.diagFile = ReadFile("diag.xml");
  result.intern = ReadFile(name + ".intern");
  return result;
}

// Moves on by one character after each hit, so overlapping occurrences count separately.
std::size_t Occurrences(const std::string& text, const std::string& pattern) {
  std::size_t n = 0;
  for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++n;
  return n;
}

struct CopyCase {
  // Becomes part of the test name, so it may hold only letters and digits.
  const char* name;
  std::string control;
  std::string intern;
};

// Lets the test framework print the short name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CopyCase& c) { return out << c.name; }

class ExpandedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ExpandedCopy, WritesTheExpectedInternFile) {
  const CopyCase& c = GetParam();
  Expansion e = Expand(c.control);
  ASSERT_EQ(e.code, 0) << e.console;
  EXPECT_EQ(e.destination, "run.ctl.intern");
  EXPECT_EQ(e.intern, c.intern);
}

// Far longer than the 2400 characters allowed for an expanded line, to show that a line without
// symbols is not held to that limit. It has to be defined before the table below, which copies it
// during initialisation.
const std::string kLongPlainLine(10000, 'q');

// Each entry pins one rule of the expansion. A double slash is removed and closes up what stands
// on either side, so $dir//input.grd becomes /data/run1/input.grd. A comment takes one character
// before it along, so "value#note" shrinks to "valu". A definition is dropped from the copy only
// if it starts in column one.
const CopyCase kCopies[] = {
    {"JoinClosesUpDirectoryAndName", "$set $dir = /data/run1/\n$dir//input.grd\n$dir;\n",
     "/data/run1/input.grd\n/data/run1/;\n"},
    {"ValueRefersToEarlierSymbol", "$set $a = 10\n$set $b = $a\nx = $b\n", "x = 10\n"},
    {"CommentTakesTheCharacterBeforeIt", "value # note\nvalue#note\n", "value\nvalu\n"},
    {"ColumnOneCommentLeavesNothingIndentedLeavesLineEnd", "# note\n # note\nend\n", "\nend\n"},
    {"EveryDoubleSlashIsJoined", "a//b\nhttp://x\n", "ab\nhttp:x\n"},
    {"ColumnOneDefinitionLeftOutIndentedCopied", "$set $a = 1\n  $set $b = 2\nv $b $a\n",
     "  $set $b = 2\nv 2 1\n"},
    {"LastLineWithoutLineEndOnce", "$set $a = 1\nfirst\nx $a", "first\nx 1"},
    {"OrdinaryLineUsesLaterDefinition", "y = $late\n$set $late = 5\n", "y = 5\n"},
    {"ReferenceInColumnOne", "$set $a = v\n$a rest\n", "v rest\n"},
    {"SameSymbolTwiceInALine", "$set $a = 1\nx $a;$a\n", "x 1;1\n"},
    {"RedefinitionUsesTheFirstDefinition", "$set $a = 1\n$set $a = x$a\nv $a\n", "v 1\n"},
    {"EmptyLinesKept", "\n\nx\n", "\n\nx\n"},
    {"LongLineWithoutSymbolsUnchanged", kLongPlainLine + "\n", kLongPlainLine + "\n"},
    {"LongExpandedLineIsNoError", "$set $a = " + std::string(250, 'w') + "\n" + std::string(20, ' ') +
                                      "$a $a $a $a $a $a $a $a $a\n",
     std::string(20, ' ') + [] {
       // Nine values of 250, eight blanks between them and 20 in front make 2278 characters, still
       // below the limit of 2400.
       std::string s;
       for (int i = 0; i < 9; ++i) s += std::string(250, 'w') + (i < 8 ? " " : "\n");
       return s;
     }()},
};

INSTANTIATE_TEST_SUITE_P(Preprocessor, ExpandedCopy, ::testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected copy was written by hand from the rules for a control file of
// the usual shape; compared byte for byte with cmp.
TEST(ExpandedCopy, MatchesHandWrittenCopyByteForByte) {
  // The expansion writes its result beside the source, so it works on a copy in the current
  // directory and leaves the data directory untouched.
  std::filesystem::copy_file(testsupport::DataPath("control/symbols.ctl"), "symbols.ctl");
  DiagnosticsLog log("diag.xml", 4);
  std::string destination;
  CompileControlFileSymbols(log, "symbols.ctl", destination);
  ASSERT_EQ(destination, "symbols.ctl.intern");
  EXPECT_EQ(testsupport::RunCommand("cmp symbols.ctl.intern '" +
                                    testsupport::DataPath("control/symbols.ctl.intern.expected") + "'"),
            0)
      << ReadFile("symbols.ctl.intern");
}

// Calls the substitution directly on a line that contains a definition. Only the comment and the
// blank before it are cut and a line end is added; $a stays as written although the table has a
// value for it.
TEST(SubstituteSymbols, ReturnsDefinitionLinesAfterTheCommentCut) {
  DiagnosticsLog log("diag.xml", 4);
  ControlSymbolTable symbols{{"$a", "1"}};
  std::string line = " x $set $a # c";
  EXPECT_EQ(SubstituteSymbols(log, line, 1, symbols, 1), " x $set $a\n");
}

// Each report names the line and shows it as far as it was expanded; a
// self-reference must end instead of growing the line forever.
TEST(SymbolErrors, StopWithCode17NamingTheLine) {
  // A definition may use only symbols defined above it, so $b is undefined in the first case. A
  // full stop belongs to the name, which makes $a.grd a different symbol from $a. The third case
  // shows $a already replaced when $b fails, and a lone $ counts as a symbol too. Ordinary lines
  // are shown with a leading blank.
  const struct {
    const char* control;
    const char* report;
  } cases[] = {
      {"$set $a = $b\n$set $b = 1\n", "undefined symbol at line 1:\n$b\n"},
      {"$set $a = 1\nx = $a.grd\n", "undefined symbol at line 2:\n x = $a.grd\n"},
      {"$set $a = 1\nx = $a $b\n", "undefined symbol at line 2:\n x = 1 $b\n"},
      {"one\ncost 5$\n", "undefined symbol at line 2:\n cost 5$\n"},
      {"$set $a = x$a\n", "symbol $a refers to itself at line 1:\nx$a"},
      // Values holding "$set" stay unexpanded and can lead back to themselves.
      {"$set $setA = a$setA\n$set $r = $setA\ny $r\n", "symbol $setA refers to itself at line 3:\n y a$setA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    Expansion e = Expand(c.control);
    EXPECT_EQ(e.code, 17);
    EXPECT_NE(e.console.find(c.report), std::string::npos) << e.console;
    // Such an error is also written to the diagnostics file, at level 0.
    EXPECT_NE(e.diagFile.find("level=\"0\""), std::string::npos);
  }
}

TEST(EqualValues, WarnOnceAtInfoLevelUnlessNumberOrSpecial) {
  const struct {
    const char* value;
    std::size_t warnings;
  } cases[] = {
      {"abc", 1}, {"1.5", 0}, {"0x1p3", 0}, {"info", 0}, {"//", 0}, {"iNfo", 1}, {"Nan7", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Both symbols get the same value, and neither is used, so a warning can come only from
    // comparing the definitions.
    Expansion e = Expand(std::string("$set $x = ") + c.value + "\n$set $y = " + c.value + "\nend\n");
    ASSERT_EQ(e.code, 0) << e.console;
    // The earlier symbol is named first, although the equality is noticed only when the second is
    // defined.
    EXPECT_EQ(Occurrences(e.console, "content of symbol $x is the same as symbol $y, "), c.warnings)
        << e.console;
    EXPECT_EQ(Occurrences(e.diagFile, "level=\"3\" description= \"; WARNING"), c.warnings) << e.diagFile;
    EXPECT_EQ(e.intern, "end\n");
  }
}

TEST(EqualValues, NamesEveryEarlierSymbolWithTheValue) {
  Expansion e = Expand("$set $a = abc\n$set $b = abc\n$set $c = abc\n");
  ASSERT_EQ(e.code, 0);
  // Three equal values make three pairs: a with b, a with c and b with c.
  EXPECT_EQ(Occurrences(e.console, "is the same as symbol"), 3u);
  EXPECT_NE(e.console.find("content of symbol $a is the same as symbol $c, \n (which is: abc).\n"),
            std::string::npos)
      << e.console;
}

TEST(ControlFileErrors, MissingSourceIsCode28) {
  // Expand would create the source file, so the call is made directly here.
  DiagnosticsLog log("diag.xml", 4);
  std::string destination;
  diaglogtest::ConsoleCapture console;
  try {
    CompileControlFileSymbols(log, "absent.ctl", destination);
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 28);
  }
  EXPECT_NE(console.Text().find("error opening absent.ctl\n"), std::string::npos) << console.Text();
}

// A directory cannot be opened for writing, even by root.
TEST(ControlFileErrors, UncreatableCopyIsCode28) {
  // The directory takes the name of the copy, so the source can be read but its copy cannot be
  // created.
  std::filesystem::create_directory("run.ctl.intern");
  Expansion e = Expand("x\n");
  EXPECT_EQ(e.code, 28);
  EXPECT_NE(e.console.find("error opening run.ctl.intern\n"), std::string::npos) << e.console;
}

// Values holding "$set" are stored unexpanded; each level doubles the text
// that $r finally stands for (2^levels words).
std::string DoublingSymbols(int levels) {
  std::string text = "$set $setx0 = ab\n";
  for (int i = 1; i <= levels; ++i)
    text += "$set $setx" + std::to_string(i) + " = $setx" + std::to_string(i - 1) + ";$setx" +
            std::to_string(i - 1) + "\n";
  return text + "$set $r = $setx" + std::to_string(levels) + "\ny $r\n";
}

std::string Definitions(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "$set $s" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
  return text;
}

// Most limits are tried on both sides, at the last accepted size and one beyond it. An expanded
// value is measured after joining, so 299 characters, a double slash and a w make 300.
TEST(SymbolLimits, AcceptUpToTheLimitsAndStopPastThemWithCode17) {
  // The dollar sign counts as part of the name: 1 + 298 = 299.
  const std::string name299 = "$" + std::string(298, 'n');
  const std::string value299(299, 'v');
  const struct {
    const char* what;
    std::string control;
    int code;
    const char* report;
  } cases[] = {
      {"1999 symbols", Definitions(1999) + "x $s1999\n", 0, ""},
      {"2000 symbols", Definitions(2000), 17, "more than 1999 symbols defined, at line 2000:"},
      {"name of 299", "$set " + name299 + " = 1\n", 0, ""},
      {"name of 300", "$set " + name299 + "n = 1\n", 17, "symbol name longer than 299 characters at line 1:"},
      {"value of 299", "$set $a = " + value299 + "\n", 0, ""},
      {"expanded value of 300", "$set $a = " + value299 + "\n$set $b = $a//w\n", 17,
       "value of symbol $b longer than 299 characters at line 2:"},
      // Leading blank and line end count: 1 + 2099 + 299 + 1.
      {"expanded line of 2400", "$set $a = " + value299 + "\n" + std::string(2099, 'p') + "$a\n", 0, ""},
      {"expanded line of 2401", "$set $a = " + value299 + "\n" + std::string(2100, 'p') + "$a\n", 17,
       "expanded line longer than 2400 characters at line 2:"},
      {"value doubling 30 times", DoublingSymbols(30), 17,
       "value of symbol $r longer than 299 characters at line 33:"},
      {"values of 3 x 299 in one value", "$set $setv = " + value299 + "\n$set $w = $setv//$setv//$setv\nx $w\n",
       17, "value of symbol $w longer than 299 characters at line 3:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Expansion e = Expand(c.control);
    EXPECT_EQ(e.code, c.code);
    if (c.code != 0) {
      // Shortens the output shown on failure, as these cases can produce very long reports.
      EXPECT_NE(e.console.find(c.report), std::string::npos) << e.console.substr(0, 500);
    }
  }
  // The table must still be usable when full, so the last of the 1999 symbols is looked up and the
  // copied line compared.
  EXPECT_EQ(Expand(Definitions(1999) + "x $s1999\n").intern, "x v1999\n");
}

}  // namespace
