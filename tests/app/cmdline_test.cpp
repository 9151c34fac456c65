/*
 * Checks how the command line is split into diagnostics, mode and dump options and control files,
 * and how the version text is put together. Arguments puts the program name in front, so the first
 * text given has position 1, and a position of 0 means that the option was not found.
 * ScanDiagnosticsOptions records the positions, and IsOptionArgument then tells by them which
 * arguments are left as control files.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include "arguments.h"

#include <string>
#include <vector>

namespace {


struct LevelCase {
  const char* argument;
  int level;
};

TEST(DiagnosticsOptions, ReadsLevelWordInAnyCaseAndDefaultsToDebug) {
  // The word must match as a whole: "warnings" is not read as "warning" but falls back to 4, as
  // does an empty word.
  const LevelCase cases[] = {
      {"-diaglevel:FATAL", 0}, {"-diaglevel:error", 1}, {"-diaglevel:warning", 2},
      {"-diaglevel:Info", 3},  {"-diaglevel:DEBUG", 4}, {"-diaglevel:", 4},
      {"-diaglevel:x", 4},     {"-diaglevel:warnings", 4},
  };
  for (const auto& c : cases) {
    Arguments args({"control.txt", c.argument});
    DiagnosticsOptions options = ScanDiagnosticsOptions(args.argc(), args.argv(), true);
    EXPECT_EQ(options.level, c.level) << c.argument;
    // Position 2 is expected for unknown words too: the argument still counts as the option.
    EXPECT_EQ(options.levelPosition, 2) << c.argument;
  }
}

TEST(DiagnosticsOptions, UpperCasePrefixIsAControlFileName) {
  Arguments args({"-DIAGLEVEL:x", "-DIAGFILE:d.xml"});
  DiagnosticsOptions options = ScanDiagnosticsOptions(args.argc(), args.argv(), true);
  EXPECT_EQ(options.levelPosition, 0);
  EXPECT_EQ(options.filePosition, 0);
  EXPECT_EQ(options.level, 4);
  EXPECT_FALSE(IsOptionArgument(options, 1, args.argv()[1]));
  EXPECT_FALSE(IsOptionArgument(options, 2, args.argv()[2]));
}

TEST(DiagnosticsOptions, LastOptionWinsAndEarlierOneIsAControlFile) {
  Arguments args({"-diagfile:first.xml", "run.txt", "-diagfile:second.xml", "-mode:routing",
                  "-mode:x"});
  DiagnosticsOptions options = ScanDiagnosticsOptions(args.argc(), args.argv(), true);
  EXPECT_EQ(options.fileName, "second.xml");
  EXPECT_EQ(options.filePosition, 3);
  EXPECT_EQ(options.modePosition, 5);
  std::vector<int> controlFiles;
  // Starts at 1 to leave out the program name. The earlier file option and the earlier mode
  // option, at 1 and 4, come out as control files beside run.txt.
  for (int i = 1; i < args.argc(); ++i)
    if (!IsOptionArgument(options, i, args.argv()[i])) controlFiles.push_back(i);
  EXPECT_EQ(controlFiles, (std::vector<int>{1, 2, 4}));
}

TEST(DiagnosticsOptions, PrefixTestsStopAtTheFirstMatch) {
  // A file name that itself starts like the mode option stays the file name.
  Arguments args({"-diagfile:-mode:x"});
  DiagnosticsOptions options = ScanDiagnosticsOptions(args.argc(), args.argv(), true);
  EXPECT_EQ(options.fileName, "-mode:x");
  EXPECT_EQ(options.modePosition, 0);
}

TEST(DiagnosticsOptions, WithoutModeTheModeArgumentIsAControlFile) {
  Arguments args({"-mode:routing"});
  DiagnosticsOptions options = ScanDiagnosticsOptions(args.argc(), args.argv(), false);
  EXPECT_FALSE(IsOptionArgument(options, 1, args.argv()[1]));
}

TEST(DiagnosticsOptions, SkipsAnyArgumentCarryingADumpOption) {
  // The dump option is found anywhere in the argument, even inside a path, but only in its exact
  // case.
  for (const char* argument : {"-dumpmode", "-dumpmode:5", "runs/run-dumpmode/control.txt",
                               "-closeAfterDump", "x-repairAfterDump"})
    EXPECT_TRUE(IsDumpOptionArgument(argument)) << argument;
  for (const char* argument : {"control.txt", "-DUMPMODE", "-closeafterdump"})
    EXPECT_FALSE(IsDumpOptionArgument(argument)) << argument;
}

TEST(VersionText, HasVariantLastChangeAndBuildTimeWithoutDollars) {
  // The dollar sign inside the name has to vanish as well, so "Rich$ards" becomes "Richards".
  std::string text = BuildVersionText("Rich$ards 10.08.00");
  EXPECT_EQ(text.rfind("Richards 10.08.00, last change: 10 March, 20:48 compiled at ", 0), 0u) << text;
  EXPECT_EQ(text.find('$'), std::string::npos);
  // The compiler's date text ("Mmm dd yyyy"), then ", hh:mm:ss".
  std::string tail = text.substr(text.find(" compiled at ") + 13);
  // 11 characters of date, 2 of separator and 8 of time make 21.
  EXPECT_EQ(tail.size(), 11u + 2u + 8u) << tail;
  EXPECT_EQ(tail.substr(11, 2), ", ");
}

}  // namespace
