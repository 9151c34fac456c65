// The run's signal handlers and the registry look-up of the coupling.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fenv.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "support/test_support.h"
#include "zone_table_fixture.h"

namespace {

// A run with one floating-point flag standing for the sub-models.
class FakeRun : public SignalTarget {
 public:
  std::atomic<std::int32_t>& CommandStateFlag() noexcept override { return state; }
  std::atomic<bool>& TerminationFlag() noexcept override { return terminating; }
  // Refuses a second mark while fpe is set, so marks counts accepted errors only; a test clears
  // fpe to play the part of the report.
  bool MarkFloatingPointError() noexcept override {
    if (fpe != 0) return false;
    fpe = 1;
    ++marks;
    return true;
  }
  // The state and the request are atomics because the handlers write them through the references
  // above while the test body reads them.
  std::atomic<std::int32_t> state{0};
  std::atomic<bool> terminating{false};
  volatile std::sig_atomic_t fpe = 0;
  std::atomic<int> marks{0};
};

// Runs body in a child whose standard output goes to a pipe; returns what
// it wrote and the wait status.
template <typename Body>
std::string InChild(Body body, int& status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // The body gets its own process because it changes signal actions and may die of a signal,
  // either of which would otherwise hit the test runner.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    // The body's result becomes the exit code. _exit skips the flush of stdio buffers inherited
    // through fork, so pending output of the test runner cannot turn up in the pipe.
    _exit(body());
  }
  // The parent has to drop its copy of the write end; otherwise read would wait for ever instead
  // of returning 0 once the child is gone.
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  return text;
}

sighandler_t CurrentAction(int signalNumber) {
  struct sigaction now {};
  // A null new action makes sigaction a pure query, so looking at the handler does not change it.
  sigaction(signalNumber, nullptr, &now);
  return now.sa_handler;
}

TEST(CtrlCHandler, TwoInterruptsBeforeThePollWriteOnceAndLeaveState1) {
  int status = 0;
  std::string out = InChild(
      [] {
        FakeRun run;
        // The target is set before any signal is raised, because the handlers have no other way to
        // reach this local run.
        SetSignalTarget(&run);
        InstallRunSignalHandlers(true);
        raise(SIGINT);
        raise(SIGINT);  // ignored now
        // raise returns only after the handler has run, so these checks need no waiting. Code 10
        // means a wrong signal action, 11 a wrong state.
        if (CurrentAction(SIGINT) != SIG_IGN) return 10;
        return run.state.load() == 1 ? 0 : 11;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "\nCntr-C pressed! please wait...\n\n");
}

TEST(CtrlCHandler, LeavesAStateOtherThan0Alone) {
  int status = 0;
  std::string out = InChild(
      [] {
        FakeRun run;
        // Any value but 0 shows that the handler moves the state only from 0 to 1; the empty
        // output shows that it also keeps quiet here.
        run.state = 3;
        SetSignalTarget(&run);
        InstallRunSignalHandlers(false);
        raise(SIGINT);
        return run.state.load() == 3 ? 0 : 11;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "");
}

TEST(CtrlCHandler, WithoutARunOnlyIgnoresFurtherInterrupts) {
  int status = 0;
  std::string out = InChild(
      [] {
        SetSignalTarget(nullptr);
        InstallRunSignalHandlers(false);
        raise(SIGINT);
        return CurrentAction(SIGINT) == SIG_IGN ? 0 : 10;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "");
}

TEST(CtrlCHandler, AfterRestoreAnInterruptEndsTheProcess) {
  int status = 0;
  InChild(
      [] {
        FakeRun run;
        SetSignalTarget(&run);
        InstallRunSignalHandlers(false);
        RestoreCtrlCHandler();
        raise(SIGINT);
        // Reached only if the interrupt did not end the child; the exit would then be normal and
        // WIFSIGNALED fails.
        return 0;
      },
      status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// Whatever the state (a pending Ctrl-C, a finishing run, a flush), SIGTERM
// only marks the request, which the time loop takes at its next poll; the
// second one is not caught.
TEST(TerminationHandler, MarksTheRequestOnceAndLeavesTheSecondToTheDefault) {
  for (std::int32_t before : {0, 1, 3, 99}) {
    int status = 0;
    std::string out = InChild(
        [before] {
          FakeRun run;
          run.state = before;
          SetSignalTarget(&run);
          InstallRunSignalHandlers(true);
          raise(SIGTERM);
          if (!run.terminating || run.state != before) return 10;
          // The first SIGTERM has to put the default action back, which is what lets the second
          // one kill a run that never gets to its next poll.
          if (CurrentAction(SIGTERM) != SIG_DFL) return 11;
          raise(SIGTERM);
          return 13;
        },
        status);
    // On failure the printed exit code names the step: 10 for the flag or state, 11 for the
    // action, 13 for surviving the second signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << before << ": exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << before;
    EXPECT_EQ(out, "") << before;
  }
}

TEST(TerminationHandler, WithoutARunEndsTheProcess) {
  int status = 0;
  InChild(
      [] {
        // With no run there is no time loop to take up a request, so the signal itself must end
        // the process.
        SetSignalTarget(nullptr);
        InstallRunSignalHandlers(false);
        raise(SIGTERM);
        return 0;
      },
      status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(FloatingPointHandler, MarksOnceUntilReportedAndStaysArmed) {
  int status = 0;
  std::string out = InChild(
      [] {
        FakeRun run;
        SetSignalTarget(&run);
        InstallRunSignalHandlers(true);
        raise(SIGFPE);
        raise(SIGFPE);  // not yet reported: no second message
        if (run.marks != 1) return 10;
        // Clearing the flag makes the next error news again: marks goes from 1 to 2 and the
        // message appears a second time, hence two lines for three signals.
        run.fpe = 0;  // reported
        raise(SIGFPE);
        return run.marks == 2 ? 0 : 11;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "floating point error\nfloating point error\n");
}

// A division by zero with the trap enabled stops in the instruction itself;
// a handler that only returned would run it again for ever.
TEST(FloatingPointHandler, TrapOfAnInstructionEndsTheProcessInsteadOfLooping) {
  int status = 0;
  std::string out = InChild(
      [] {
        FakeRun run;
        SetSignalTarget(&run);
        InstallRunSignalHandlers(true);
        alarm(20);  // a loop would end by SIGALRM, not SIGFPE
        // Without this call the division would quietly give infinity, as floating-point exceptions
        // do not trap by default.
        feenableexcept(FE_DIVBYZERO);
        // volatile keeps the compiler from working out the quotient itself, so that the division
        // really executes and traps.
        volatile double zero = 0.0;
        volatile double ratio = 7.0 / zero;
        return static_cast<int>(ratio);
      },
      status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGFPE);
  EXPECT_EQ(out, "floating point error\n");
}

TEST(FloatingPointHandler, WithoutARunWritesNothing) {
  int status = 0;
  std::string out = InChild(
      [] {
        // Unlike SIGTERM, a raised SIGFPE without a run is swallowed: the child goes on and exits
        // with 0.
        SetSignalTarget(nullptr);
        InstallRunSignalHandlers(true);
        raise(SIGFPE);
        return 0;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "");
}

struct TableName {
  std::string name, module;
};

// Registers one table per name, as the header writers do.
struct RegisteredTables {
  explicit RegisteredTables(const std::vector<TableName>& names) : log("", 4) {
    registry.Allocate();
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::int32_t failure = -1;
      TableOptions options;
      // The file number equals the table's position in names, so table200.txt further down is the
      // header of the 201st table.
      options.file = "table" + std::to_string(i) + ".txt";
      tables.push_back(MakeTable(failure, log, zones, options));
      // Keeps the registry index each table was given, or -1 if no entry was left for it.
      indices.push_back(tables.back()->WriteHeader(names[i].name, names[i].module, registry.Entries(),
                                                   registry.Capacity()));
    }
  }
  // Members are destroyed in reverse order, so the tables go before the registry, the zones and
  // the log they were built with. Keep tables declared after these.
  DiagnosticsLog log;
  ThreeZones zones;
  StatisticsRegistry registry;
  std::vector<std::unique_ptr<zonalstatistic>> tables;
  std::vector<std::int32_t> indices;
};

TEST(StatisticsRegistryLookup, FindsTheFirstTableWhoseNameContainsTheWantedName) {
  RegisteredTables r({{"rain", "precipitation"}, {"cover", "snow_model"}, {"snow depth", "snow_model"},
                      {"SWE", "glacier"}});
  const StatisticsRegistryEntry* entries = r.registry.Entries();
  const int capacity = r.registry.Capacity();
  // An entry is compared as name, "_submodel:" and module with blanks turned into underscores.
  // "cover" of snow_model reads "cover_submodel:snow_model", which is why "snow" already hits
  // entry 1.
  struct Case {
    const char* wanted;
    std::int32_t entry;
  } const cases[] = {
      {"snow", 1},  // the module name counts; entry 2 matches too, the first wins
      {"snow_depth", 2},
      {"snow_depth_submodel:snow_model", 2},
      {"rain", 0},
      {"SWE", 3},
      {"swe", -1},         // case sensitive
      {"snow depth", -1},  // blanks were replaced before comparing
      {"interception", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindStatisticsRegistryEntry(entries, capacity, c.wanted), c.entry) << c.wanted;
  // The tables' own names keep their blanks.
  EXPECT_EQ(*entries[2].internalName, "snow depth_submodel:snow_model");
}

TEST(StatisticsRegistryLookup, StopsAtTheFirstFreeEntryAndAtTheCapacity) {
  RegisteredTables r({{"rain", "m"}, {"temperature", "m"}, {"snow", "m"}});
  StatisticsRegistryEntry* entries = r.registry.Entries();
  // "snow" sits at entry 2, so a capacity of 2 ends the scan just before it.
  EXPECT_EQ(FindStatisticsRegistryEntry(entries, 2, "snow"), -1);
  // Entry 2 is still registered, but a gap hides everything behind it from the look-up.
  r.tables[1]->Release();  // frees entry 1: the scan ends there
  EXPECT_EQ(FindStatisticsRegistryEntry(entries, r.registry.Capacity(), "snow"), -1);
  EXPECT_EQ(FindStatisticsRegistryEntry(nullptr, 200, "snow"), -1);
}

TEST(StatisticsRegistryLookup, Registers200TablesAndNotThe201st) {
  std::vector<TableName> names;
  // The bound is inclusive and makes 201 names, t0 to t200, one more than the registry takes.
  for (int i = 0; i <= 200; ++i) names.push_back({"t" + std::to_string(i), "m"});
  RegisteredTables r(names);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(r.indices[i], i);
  EXPECT_EQ(r.indices[200], -1);
  EXPECT_FALSE(testsupport::ReadFile("table200.txt").empty());  // header written all the same
  EXPECT_EQ(r.registry.Entries()[200].lastLineValues, nullptr);
  // The trailing underscore is the start of "_submodel:", so it pins the end of the table name;
  // "t19_" could not match t199.
  EXPECT_EQ(FindStatisticsRegistryEntry(r.registry.Entries(), r.registry.Capacity(), "t199_"), 199);
  EXPECT_EQ(FindStatisticsRegistryEntry(r.registry.Entries(), r.registry.Capacity(), "t200_"), -1);
}

}  // namespace
