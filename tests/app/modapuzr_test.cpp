/*
 * Checks how the program's command line is read and how a grid slot is picked for a meteorological
 * input. Each test that needs a log runs its call inside LogOf, which hands back the text of
 * diag.xml once the log is gone. Refusals arrive as thrown integers, caught inside the logged body
 * so that the message can still be compared after the code.
 */
#include "app/modapuzr.h"

#include <gtest/gtest.h>

#include "arguments.h"

#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "support/test_support.h"

namespace {

using richards::DumpOptions;
using richards::FindFreeSlotForInput;
using richards::IsRoutingOnlyRun;
using richards::ReadDumpOptions;


// Runs body with a log writing diag.xml and returns the file's text.
template <typename Body>
std::string LogOf(Body body) {
  {
    // The inner block ends the log's lifetime before ReadFile opens the same file.
    DiagnosticsLog log("diag.xml", 4);
    body(log);
  }
  return testsupport::ReadFile("diag.xml");
}

// The expected values stand in the order dumpMode, closeAfterDump, repairAfterDump, maxDumpFiles:
// {1, 0, 1, 2} is dump and repair with a maximum of 2.
struct DumpCase {
  std::vector<std::string> arguments;
  DumpOptions expected;
};

TEST(DumpOptions, ReadsModeFlagsAndMaximum) {
  const DumpCase cases[] = {
      {{"c.txt"}, {0, 0, 0, 0}},
      {{"-dumpmode"}, {1, 0, 0, 0}},
      {{"-dumpmode:5"}, {1, 0, 0, 5}},
      {{"-dumpmode: -7abc"}, {1, 0, 0, -7}},
      {{"-dumpmode", "-closeAfterDump"}, {1, 1, 0, 0}},
      {{"-repairAfterDump", "-dumpmode:2"}, {1, 0, 1, 2}},
      // One argument holding both: dump mode only.
      {{"-dumpmode-closeAfterDump"}, {1, 0, 0, 0}},
      // A directory named like the option sets dump mode as well.
      {{"run-dumpmode/control.txt"}, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Arguments args(c.arguments);
    DumpOptions options;
    LogOf([&](DiagnosticsLog& log) { options = ReadDumpOptions(log, args.argc(), args.argv()); });
    EXPECT_EQ(options.dumpMode, c.expected.dumpMode) << c.arguments[0];
    EXPECT_EQ(options.closeAfterDump, c.expected.closeAfterDump) << c.arguments[0];
    EXPECT_EQ(options.repairAfterDump, c.expected.repairAfterDump) << c.arguments[0];
    EXPECT_EQ(options.maxDumpFiles, c.expected.maxDumpFiles) << c.arguments[0];
  }
}

TEST(DumpOptions, LogsTheMaximumItRead) {
  Arguments args({"-dumpmode:5"});
  std::string text = LogOf([&](DiagnosticsLog& log) { ReadDumpOptions(log, args.argc(), args.argv()); });
  EXPECT_NE(text.find("max dumpfiles given in argument -dumpmode:5 read as 5("), std::string::npos) << text;
}

TEST(DumpOptions, RefusesBadMaximumWithCode1061) {
  // No digits, a number too large, and a colon with nothing after it; without the colon the
  // maximum is simply 0.
  for (const char* argument : {"-dumpmode:x", "-dumpmode:99999999999999999999", "-dumpmode:"}) {
    Arguments args({argument});
    // Stays 0 when nothing is thrown, so a missing refusal fails the comparison with 1061.
    int code = 0;
    std::string text = LogOf([&](DiagnosticsLog& log) {
      try {
        ReadDumpOptions(log, args.argc(), args.argv());
      } catch (int thrown) {
        code = thrown;
      }
    });
    EXPECT_EQ(code, 1061) << argument;
    EXPECT_NE(text.find(std::string("Error in argument list: invalid number of max dumpfiles "
                                    "given in argument ") + argument),
              std::string::npos)
        << text;
  }
}

TEST(RoutingOnly, AnyWordAfterModeSwitchesItOn) {
  Arguments routing({"c.txt", "-mode:foo"});
  EXPECT_TRUE(IsRoutingOnlyRun(routing.argc(), routing.argv()));
  // Unlike -dumpmode, the option is not found in the middle of an argument, and capitals do not
  // match.
  Arguments plain({"c.txt", "x-mode:routing", "-MODE:routing"});
  EXPECT_FALSE(IsRoutingOnlyRun(plain.argc(), plain.argv()));
}

TEST(MeteoInputSlot, TakesTheFirstSlotWithoutShortName) {
  GridPool pool;
  pool.Allocate();
  // Names slots 1 to 6, so the gap made at 4 must win over the slots from 7 on.
  for (int slot = 1; slot <= 6; ++slot) pool.Entries()[slot].shortName = "g" + std::to_string(slot);
  pool.Entries()[4].shortName = "";  // emptied by an earlier release
  LogOf([&](DiagnosticsLog& log) { EXPECT_EQ(FindFreeSlotForInput(log, pool.Entries()), 4); });
}

TEST(MeteoInputSlot, RefusesFullPoolWithCode12) {
  GridPool pool;
  pool.Allocate();
  // The last slot is included: a single one left without a name would be returned instead of code
  // 12.
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
    pool.Entries()[slot].shortName = "g" + std::to_string(slot);
  int code = 0;
  std::string text = LogOf([&](DiagnosticsLog& log) {
    try {
      FindFreeSlotForInput(log, pool.Entries());
    } catch (int thrown) {
      code = thrown;
    }
  });
  EXPECT_EQ(code, 12);
  EXPECT_NE(text.find("no more free grids in memeory, (max. 1000)!"), std::string::npos) << text;
}

}  // namespace
