// The time loop: steps paced by the meteorological input, the SpinUp
// repetitions, the Ctrl-C menu and its commands, and the failure path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "arguments.h"
#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "groundwater/gwflow.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "routing/abfluss.h"
#include "routing/irrigat.h"
#include "snow/snowmod.h"
#include "unsatzone/unsatzon.h"
#include "specout_fixture.h"
#include "piped_stdin.h"
#include "recorded_input.h"
#include "staged_run.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// What the stand-ins saw, shared by the control-file object and the inputs.
struct Journal {
  std::vector<ModelDate> steps;  // one per land-use parameter update
  std::vector<std::int32_t> timeSteps;
  std::vector<std::string> calls;
  int throwAtStep = 0;
  std::int32_t preSpinUp = 0;  // the "[SpinUp]" pre-SpinUp switch
  const defaultini* defaults = nullptr;
  std::function<void(std::size_t)> onStep;  // called with the step number from 1
};

class LoopDefaults : public StagedDefaults {
 public:
  LoopDefaults(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFileName,
               StatisticsRegistryEntry* registry, std::int32_t capacity, GridPoolEntry** pool, Journal& journal,
               std::int32_t spinUpMode, std::int32_t spinUpRuns)
      : StagedDefaults(status, log, controlFileName, registry, capacity, pool, false),
        journal_(journal), spinUpMode_(spinUpMode), spinUpRuns_(spinUpRuns) {
    journal_.defaults = this;
  }
  void ReadSpinUp(std::int32_t& mode, std::int32_t& preSpinUp, std::int32_t& runs, HruList& units) override {
    mode = spinUpMode_;
    preSpinUp = journal_.preSpinUp;
    runs = spinUpRuns_;
    units.assign(1, HydrologicResponseUnit{});
  }
  bool IsExternalCouplingOn() override { return false; }
  void UpdatePeriodicGrids(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t) override {}
  void UpdateLanduseParameterGrids(const ModelDate& date, std::int64_t timeStepMinutes) override {
    journal_.steps.push_back(date);
    journal_.timeSteps.push_back(static_cast<std::int32_t>(timeStepMinutes));
    journal_.calls.push_back("step");
    if (journal_.onStep) journal_.onStep(journal_.steps.size());
    if (static_cast<int>(journal_.steps.size()) == journal_.throwAtStep) throw 77;
  }
  // Cells of 100 m, so that map points of the special output have a cell.
  std::int32_t RunDefaultsInitStep(bool& done) override {
    const std::int32_t step = StagedDefaults::RunDefaultsInitStep(done);
    cellsize_ = 100.0;
    return step;
  }
  void FinishGridStatistics() override { journal_.calls.push_back("finish grid statistics"); }

 private:
  Journal& journal_;
  std::int32_t spinUpMode_, spinUpRuns_;
};

class LoopApplication : public RecordedApplication {
 public:
  LoopApplication(Journal& journal, std::vector<ModelDate> records, std::int32_t spinUpMode = 0,
                  std::int32_t spinUpRuns = 0)
      : RecordedApplication(std::move(records), journal.calls), journal_(journal), spinUpMode_(spinUpMode),
        spinUpRuns_(spinUpRuns) {}

 protected:
  std::unique_ptr<defaultini> CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                             const std::string& controlFileName,
                                             StatisticsRegistryEntry* registry, std::int32_t capacity,
                                             GridPoolEntry** pool) override {
    return std::make_unique<LoopDefaults>(error, log, controlFileName, registry, capacity, pool, journal_,
                                          spinUpMode_, spinUpRuns_);
  }

 private:
  Journal& journal_;
  std::int32_t spinUpMode_, spinUpRuns_;
};

struct LoopResult {
  int returned = -1;
  int thrown = 0;
  std::string log;
  std::string screen;
};

// Builds and runs one application; stateBeforeRun stands for a Ctrl-C.
LoopResult RunLoop(LoopApplication& application, std::int32_t stateBeforeRun = 0) {
  LoopResult result;
  {
    DiagnosticsLog log("diag.xml", 4);
    Arguments args({kControlFile});
    ::testing::internal::CaptureStdout();
    try {
      application.init(log, args.argc(), args.argv(), 1);
      application.CommandStateFlag() = stateBeforeRun;
      result.returned = application.run();
      application.ClearMemory();
    } catch (int code) {
      result.thrown = code;
    }
    result.screen = ::testing::internal::GetCapturedStdout();
  }
  result.log = testsupport::ReadFile("diag.xml");
  result.screen += result.log;
  return result;
}

TEST(TimeLoop, WithoutInputMakesOneStepWithoutDate) {
  WriteControlFile();
  Journal journal;
  LoopApplication application(journal, {});
  LoopResult r = RunLoop(application);
  EXPECT_EQ(r.thrown, 0) << r.log;
  EXPECT_EQ(r.returned, 0);
  ASSERT_EQ(journal.steps.size(), 1u);
  const ModelDate& d = journal.steps[0];
  EXPECT_EQ(d.minute, -9999);
  EXPECT_EQ(d.hour, -9999);
  EXPECT_EQ(d.day, -9999);
  EXPECT_EQ(d.month, -9999);
  EXPECT_EQ(d.year, -9999);
  // Evapotranspiration off: the parameter grids are updated for a day.
  EXPECT_EQ(journal.timeSteps[0], 1440);
}

TEST(TimeLoop, StepsEveryRecordOfTheFirstInputInOrder) {
  WriteControlFile({"temperature", "precipitation"});
  Journal journal;
  LoopApplication application(journal, Hours(4));
  LoopResult r = RunLoop(application);
  EXPECT_EQ(r.thrown, 0) << r.log;
  ASSERT_EQ(journal.steps.size(), 4u);
  for (int h = 0; h < 4; ++h) EXPECT_EQ(journal.steps[h].hour, h);
}

struct SpinUpCase {
  std::int32_t mode, runs;
  int records;
  std::size_t steps;
  int infoLines;
};

TEST(TimeLoop, SpinUpRepeatsThePeriodOnlyInMode1) {
  const SpinUpCase cases[] = {
      {1, 3, 0, 3, 2},  // no input: one step per period
      {1, 3, 2, 6, 2},
      {1, 1, 2, 2, 0},
      {1, 0, 2, 0, 0},  // no step at all
      {2, 3, 2, 2, 0},  // no repetition
      {2, 0, 2, 0, 0},
      {0, 0, 2, 2, 0},  // no SpinUp
  };
  for (const SpinUpCase& c : cases) {
    WriteControlFile(c.records > 0 ? std::vector<std::string>{"temperature"} : std::vector<std::string>{});
    Journal journal;
    LoopApplication application(journal, Hours(c.records), c.mode, c.runs);
    LoopResult r = RunLoop(application);
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " runs " + std::to_string(c.runs));
    EXPECT_EQ(r.thrown, 0) << r.log;
    EXPECT_EQ(journal.steps.size(), c.steps);
    for (int run = 1; run <= c.infoLines; ++run) {
      std::string line = "SpinUp reached end of defined time range for run #" + std::to_string(run) +
                         ", resetting inputs and starting again now (repetition " + std::to_string(run + 1) +
                         " of " + std::to_string(c.runs) + ")";
      EXPECT_NE(r.log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(r.log.find("for run #" + std::to_string(c.infoLines + 1)), std::string::npos);
  }
}

struct MenuCase {
  const char* input;
  int returned;
  std::size_t steps;
  bool flushed;
  bool stopped;
};

TEST(CtrlCMenu, AnswersChooseTheCommand) {
  const MenuCase cases[] = {
      {"3\n", 0, 3, true, false},
      {"0\n", 0, 3, false, false},
      {"4\n", 0, 3, false, false},
      {"x\n", 0, 3, false, false},
      {"", 0, 3, false, false},         // end of input
      {" \n\t 3", 0, 3, true, false},   // leading white space skipped
      {"1\n", 99, 1, false, true},      // this step is the last
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.input + "'");
    WriteControlFile({"temperature"});
    Journal journal;
    LoopApplication application(journal, Hours(3));
    PipedStdin in(c.input);
    LoopResult r = RunLoop(application, 1);
    EXPECT_EQ(r.thrown, 0) << r.log;
    EXPECT_EQ(r.returned, c.returned);
    EXPECT_EQ(journal.steps.size(), c.steps);
    EXPECT_NE(r.screen.find("choose one of the above options"), std::string::npos);
    const auto called = [&](const std::string& call) {
      return std::find(journal.calls.begin(), journal.calls.end(), call) != journal.calls.end();
    };
    // The end of the run flushes as well; only the command flushes before
    // the first step.
    const auto firstStep = std::find(journal.calls.begin(), journal.calls.end(), "step");
    EXPECT_EQ(std::find(journal.calls.begin(), firstStep, "finish grid statistics") != firstStep, c.flushed);
    EXPECT_EQ(std::find(journal.calls.begin(), firstStep, "flush temperature") != firstStep, c.flushed);
    EXPECT_EQ(called("stop temperature"), c.stopped);
    // The inputs flush first, the grid statistics late in the command's order.
    if (c.flushed) {
      EXPECT_LT(std::find(journal.calls.begin(), firstStep, "flush temperature"),
                std::find(journal.calls.begin(), firstStep, "finish grid statistics"));
    }
  }
}

struct PreSpinUpCase {
  std::vector<std::string> inputs;
  std::int32_t spinUpMode, preSpinUp;
  int thrown;
  std::size_t steps;
  bool preSpinUpRuns;
};

// The pre-SpinUp steps the first input, which must be the temperature:
// without it 1035 before any step. Without SpinUp, or with the switch off,
// there is none and the first step follows directly.
TEST(PreSpinUp, WantsTheTemperatureAsFirstInputBeforeAnyStep) {
  const char* const kNotFound =
      "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be used for "
      "pre-SpinUp)";
  const char* const kDone =
      "pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now.";
  const PreSpinUpCase cases[] = {
      {{}, 1, 1, 1035, 0, false},
      {{"precipitation", "temperature"}, 1, 1, 1035, 0, false},
      {{"precipitation"}, 0, 1, 0, 2, false},
      {{"temperature"}, 0, 1, 0, 2, false},
      {{"temperature"}, 1, 0, 0, 6, false},
      {{"temperature", "precipitation"}, 2, 1, 0, 2, true},
      {{"temperature"}, 1, 1, 0, 6, true},  // then the repetitions
  };
  for (const PreSpinUpCase& c : cases) {
    SCOPED_TRACE((c.inputs.empty() ? std::string("no input") : c.inputs[0]) + " mode " +
                 std::to_string(c.spinUpMode) + " pre-SpinUp " + std::to_string(c.preSpinUp));
    WriteControlFile(c.inputs);
    Journal journal;
    journal.preSpinUp = c.preSpinUp;
    LoopApplication application(journal, Hours(2), c.spinUpMode, 3);
    LoopResult r = RunLoop(application);
    EXPECT_EQ(r.thrown, c.thrown) << r.log;
    EXPECT_EQ(journal.steps.size(), c.steps);
    if (c.thrown != 0) {
      EXPECT_NE(r.screen.find(kNotFound), std::string::npos);
      EXPECT_NE(r.log.find("Exception in Modellapplication::run() caught!"), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.log.find(kNotFound), std::string::npos);
    EXPECT_EQ(r.log.find(kDone) != std::string::npos, c.preSpinUpRuns);
    // Only the temperature starts again, before the first step.
    const auto firstStep = std::find(journal.calls.begin(), journal.calls.end(), "step");
    EXPECT_EQ(std::find(journal.calls.begin(), firstStep, "rewind temperature") != firstStep, c.preSpinUpRuns);
    EXPECT_EQ(std::find(journal.calls.begin(), firstStep, "rewind precipitation"), firstStep);
    if (!journal.steps.empty()) { EXPECT_EQ(journal.steps[0].hour, 0); }
  }
}

// Three days of hourly records whose time stamps run from hour 1 to 24.
std::vector<ModelDate> HoursEndingTheHour(int count) {
  std::vector<ModelDate> dates;
  for (int h = 0; h < count; ++h) dates.push_back({0, h % 24 + 1, 1 + h / 24, 1, 2000});
  return dates;
}

struct ProgressCase {
  std::vector<ModelDate> records;
  const char* minToIntEnd;
  std::vector<std::string> lines;
};

// A progress line where the step ends the model day, then the INFO line;
// the real run starts again at the first record.
TEST(PreSpinUp, WritesOneProgressLinePerModelDay) {
  const ProgressCase cases[] = {
      {HoursEndingTheHour(72), "0", {"1.1.2000 24:0 h ", "2.1.2000 24:0 h ", "3.1.2000 24:0 h "}},
      {Hours(72), "60", {"1.1.2000 23:0 h ", "2.1.2000 23:0 h ", "3.1.2000 23:0 h "}},
      {Hours(72), "0", {}},  // hour 24 is never reached
      {Hours(72), "30", {}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(std::string("min_to_int_end ") + c.minToIntEnd + ", first hour " +
                 std::to_string(c.records[0].hour));
    WriteControlFile({"temperature", "precipitation"});
    std::string text = testsupport::ReadFile(kControlFile);
    const std::string interval = "[output_interval]\n24\n1\n0\n0\n";
    ASSERT_EQ(text.find(interval), 0u);
    text.replace(0, interval.size(), "[output_interval]\n24\n1\n0\n" + std::string(c.minToIntEnd) + "\n");
    testsupport::WriteFile(kControlFile, text);
    Journal journal;
    journal.preSpinUp = 1;
    LoopApplication application(journal, c.records, 2, 1);
    LoopResult r = RunLoop(application);
    EXPECT_EQ(r.thrown, 0) << r.log;
    std::vector<std::string> lines;
    const std::string prefix = "temperature pre-SpinUp ";
    for (std::size_t at = r.log.find(prefix); at != std::string::npos; at = r.log.find(prefix, at + 1)) {
      const std::size_t from = at + prefix.size();
      lines.push_back(r.log.substr(from, r.log.find(" h ", from) + 3 - from));
    }
    EXPECT_EQ(lines, c.lines);
    // The log keeps the INFO line without its prefix.
    const std::size_t done = r.log.find("pre-SpinUp reached end of defined time range.");
    ASSERT_NE(done, std::string::npos) << r.log;
    EXPECT_GT(done, r.log.rfind(prefix) == std::string::npos ? 0 : r.log.rfind(prefix));
    ASSERT_EQ(journal.steps.size(), c.records.size());
    EXPECT_EQ(journal.steps[0].hour, c.records[0].hour);
    EXPECT_EQ(journal.steps[0].day, 1);
    EXPECT_EQ(journal.steps.back().day, 3);
  }
}

// Command 1 during the pre-SpinUp ends it at its first record, and the
// components keep that end date for the real run.
TEST(PreSpinUp, FinishCommandFixesTheEndDateOfTheRealRun) {
  WriteControlFile({"temperature", "precipitation"});
  Journal journal;
  journal.preSpinUp = 1;
  LoopApplication application(journal, Hours(5), 2, 1);
  ModelDate end;
  journal.onStep = [&](std::size_t) { end = journal.defaults->EndDate(); };
  PipedStdin in("1\n");
  LoopResult r = RunLoop(application, 1);
  EXPECT_EQ(r.thrown, 0) << r.log;
  EXPECT_NE(r.screen.find("choose one of the above options"), std::string::npos);
  const auto firstStep = std::find(journal.calls.begin(), journal.calls.end(), "step");
  EXPECT_NE(std::find(journal.calls.begin(), firstStep, "stop temperature"), firstStep);
  EXPECT_NE(std::find(journal.calls.begin(), firstStep, "stop precipitation"), firstStep);
  EXPECT_NE(r.log.find("pre-SpinUp reached end of defined time range."), std::string::npos);
  ASSERT_EQ(journal.steps.size(), 1u);
  EXPECT_EQ(journal.steps[0].hour, 0);
  EXPECT_EQ(end.year, 2000);
  EXPECT_EQ(end.month, 1);
  EXPECT_EQ(end.day, 1);
  EXPECT_EQ(end.hour, 0);
  EXPECT_EQ(end.minute, 0);
}

// Ctrl-C during the first step, answered with 3: that step's row of the
// point time series is on file before the second step; the rows of the
// other steps are written at the end of the run.
TEST(CtrlCMenu, FlushCommandWritesThePendingPointRowAtOnce) {
  WriteControlFile({"temperature"});
  testsupport::WriteFile(kControlFile, testsupport::ReadFile(kControlFile) +
                                           "[special_output]\n1 switch\n60 step\nnumfiles = 1;\n{\n"
                                           "header = h;\nfilename = points.txt;\n"
                                           "entity {\nID = not_in_pool; Symbol = N; Xcoords = 150; Ycoords = 250;\n}\n}\n");
  Journal journal;
  LoopApplication application(journal, Hours(3));
  std::size_t linesAtStepTwo = 0;
  journal.onStep = [&](std::size_t step) {
    if (step == 1) application.CommandStateFlag() = 1;
    if (step == 2) linesAtStepTwo = specout_test::Lines(testsupport::ReadFile("points.txt")).size();
  };
  PipedStdin in("3\n");
  LoopResult r = RunLoop(application);
  EXPECT_EQ(r.thrown, 0) << r.log;
  EXPECT_EQ(journal.steps.size(), 3u);
  EXPECT_EQ(linesAtStepTwo, 4u);  // three header lines and the first row
  const std::vector<std::string> lines = specout_test::Lines(testsupport::ReadFile("points.txt"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\tN/2/2");
  // An ID that names no grid: -9999 in every row.
  EXPECT_EQ(lines[3], "2000\t1\t1\t0\t-9999");
  EXPECT_EQ(lines[5], "2000\t1\t1\t2\t-9999");
  // (n + 4) * rows * 8 bytes: one row at the command, two at the end.
  const std::size_t command = r.log.find("(40 of 2097152 buffer-bytes)");
  ASSERT_NE(command, std::string::npos) << r.log;
  EXPECT_NE(r.log.find("(80 of 2097152 buffer-bytes)", command), std::string::npos) << r.log;
}

TEST(CtrlCMenu, FinishSetsEveryEndDateToTheStepDate) {
  WriteControlFile({"temperature"});
  Journal journal;
  std::vector<ModelDate> records = Hours(5);
  LoopApplication application(journal, records);
  PipedStdin in("1");
  LoopResult r;
  {
    DiagnosticsLog log("diag.xml", 4);
    Arguments args({kControlFile});
    application.init(log, args.argc(), args.argv(), 1);
    application.CommandStateFlag() = 1;
    r.returned = application.run();
    // The first step's date: the run ends after it.
    ASSERT_NE(journal.defaults, nullptr);
    EXPECT_EQ(journal.defaults->EndDate().hour, 0);
    EXPECT_EQ(journal.defaults->EndDate().day, 1);
    EXPECT_EQ(journal.defaults->EndDate().year, 2000);
    EXPECT_EQ(journal.steps.size(), 1u);
    application.ClearMemory();
  }
  EXPECT_EQ(r.returned, 99);
}

TEST(CtrlCMenu, FinishDuringSpinUpRepeatsTheShortenedPeriodAndClears99) {
  WriteControlFile({"temperature"});
  Journal journal;
  LoopApplication application(journal, Hours(5), 1, 2);
  PipedStdin in("1");
  LoopResult r = RunLoop(application, 1);
  EXPECT_EQ(r.thrown, 0) << r.log;
  EXPECT_EQ(journal.steps.size(), 2u);  // the period now ends at its first record
  EXPECT_EQ(r.returned, 0);
}

// Also in the pre-SpinUp, which has the same menu.
TEST(CtrlCMenu, StopNowEndsWith98AndAClosedLog) {
  for (const std::int32_t preSpinUp : {0, 1}) {
    SCOPED_TRACE("pre-SpinUp " + std::to_string(preSpinUp));
    WriteControlFile({"temperature"});
    EXPECT_EXIT(
        {
          Journal journal;
          journal.preSpinUp = preSpinUp;
          LoopApplication application(journal, Hours(3), 2 * preSpinUp, 1);
          PipedStdin in("2");
          RunLoop(application, 1);
        },
        ::testing::ExitedWithCode(98), "");
    const std::string log = testsupport::ReadFile("diag.xml");
    EXPECT_EQ(log.find("INFO: pre-SpinUp reached end"), std::string::npos);
    EXPECT_NE(log.find("program manually killed by pressing Ctrl-C and selecting 2!"), std::string::npos);
    EXPECT_NE(log.find("</Diag>"), std::string::npos);
    if (testsupport::CheckWith({"xmllint"}, "libxml2-utils")) {
      EXPECT_EQ(testsupport::RunCommand("xmllint --noout diag.xml"), 0);
    }
  }
}

TEST(TimeLoop, CodeThrownInAStepIsLoggedOnceAndPassedOn) {
  WriteControlFile({"temperature"});
  Journal journal;
  journal.throwAtStep = 2;
  LoopApplication application(journal, Hours(3));
  LoopResult r = RunLoop(application);
  EXPECT_EQ(r.thrown, 77);
  EXPECT_NE(r.log.find("Exception in Modellapplication::run() caught!"), std::string::npos);
}

TEST(MenuAnswer, ReadsOneDigitAfterWhiteSpace) {
  struct Case {
    const char* text;
    std::int32_t answer;
  } const cases[] = {{"3", 3}, {"  \n 1", 1}, {"9", 9}, {"x1", 0}, {"", 0}, {"-1", 0}, {"21", 2}};
  for (const Case& c : cases) {
    testsupport::WriteFile("answer.txt", c.text);
    std::FILE* in = std::fopen("answer.txt", "r");
    EXPECT_EQ(richards::ReadMenuAnswer(in), c.answer) << c.text;
    std::fclose(in);
  }
  // A closed standard input fails to read: 0, never a wait.
  testsupport::WriteFile("answer.txt", "1");
  std::FILE* in = std::fopen("answer.txt", "r");
  close(fileno(in));
  EXPECT_EQ(richards::ReadMenuAnswer(in), 0);
  std::fclose(in);
}

TEST(Delay, BusyWaitsUntilTheProcessorClockHasAdvanced) {
  const std::clock_t ticks = CLOCKS_PER_SEC / 50;  // 20 ms of processor time
  const std::clock_t before = std::clock();
  const std::clock_t reached = richards::ModellApplication::Delay(ticks);
  EXPECT_GE(reached - before, ticks);
  EXPECT_LE(reached, std::clock());
  const std::clock_t now = std::clock();
  EXPECT_LT(richards::ModellApplication::Delay(0) - now, ticks);
}

}  // namespace

namespace {

// A run over two hourly temperature records, built and not yet stepped.
struct BuiltRun {
  BuiltRun() : application(journal, Hours(2)), log("diag.xml", 4) {
    WriteControlFile({"temperature"});
    Arguments args({kControlFile});
    ::testing::internal::CaptureStdout();
    application.init(log, args.argc(), args.argv(), 1);
    ::testing::internal::GetCapturedStdout();
  }
  Journal journal;
  LoopApplication application;
  DiagnosticsLog log;
};

TEST(RunSignals, CurrentApplicationIsTheSignalTargetUntilCleared) {
  BuiltRun run;
  LoopApplication& application = run.application;
  ::testing::internal::CaptureStdout();
  richards::SetCurrentApplication(&application);
  EXPECT_EQ(CurrentSignalTarget(), static_cast<SignalTarget*>(&application));
  // Marked once until the sub-models report it.
  EXPECT_TRUE(application.MarkFloatingPointError());
  EXPECT_FALSE(application.MarkFloatingPointError());
  richards::SetCurrentApplication(nullptr);
  EXPECT_EQ(CurrentSignalTarget(), nullptr);
  application.ClearMemory();
  ::testing::internal::GetCapturedStdout();
}

// Radiation correction, evapotranspiration, snow, interception, unsaturated
// zone, irrigation, groundwater and channel routing: marked. The others are
// not, and report nothing.
bool IsMarkedByFloatingPointError(const teilmodellklasse* submodel) {
  return dynamic_cast<const expokorrklasse*>(submodel) != nullptr ||
         dynamic_cast<const verdunstungsmodellklasse*>(submodel) != nullptr ||
         dynamic_cast<const schneemodellklasse*>(submodel) != nullptr ||
         dynamic_cast<const interzeptionsmodellklasse*>(submodel) != nullptr ||
         dynamic_cast<const unsatzonmodellklasse*>(submodel) != nullptr ||
         dynamic_cast<const irrigationclass*>(submodel) != nullptr ||
         dynamic_cast<const gwflowclass*>(submodel) != nullptr ||
         dynamic_cast<const abflussmodellklasse*>(submodel) != nullptr;
}

TEST(RunSignals, FloatingPointErrorMarksTheEightSubmodelsOnceUntilReported) {
  BuiltRun run;
  LoopApplication& application = run.application;
  struct sigaction savedInterrupt {}, savedFloatingPoint {};
  sigaction(SIGINT, nullptr, &savedInterrupt);
  sigaction(SIGFPE, nullptr, &savedFloatingPoint);
  richards::SetCurrentApplication(&application);
  InstallRunSignalHandlers(true);
  ::testing::internal::CaptureStdout();
  std::raise(SIGFPE);
  std::raise(SIGFPE);  // before the report: nothing
  const std::string screen = ::testing::internal::GetCapturedStdout();
  richards::SetCurrentApplication(nullptr);
  RegisterCtrlCHandler(nullptr);
  sigaction(SIGINT, &savedInterrupt, nullptr);
  sigaction(SIGFPE, &savedFloatingPoint, nullptr);
  EXPECT_EQ(screen, "floating point error\n");

  int marked = 0;
  for (teilmodellklasse* submodel : application.Submodels()) {
    ASSERT_NE(submodel, nullptr);
    SCOPED_TRACE(submodel->ModuleName());
    const bool expected = IsMarkedByFloatingPointError(submodel);
    EXPECT_EQ(submodel->ReportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5), expected ? 2 : 0);
    marked += expected ? 1 : 0;
  }
  EXPECT_EQ(marked, 8);
  application.ClearMemory();
}

TEST(RunSignals, CtrlCBeforeTheStepOpensTheMenuAndFinishEndsWith99) {
  WriteControlFile({"temperature"});
  EXPECT_EXIT(
      {
        Journal journal;
        LoopApplication application(journal, Hours(3));
        DiagnosticsLog log("diag.xml", 4);
        Arguments args({kControlFile});
        application.init(log, args.argc(), args.argv(), 1);
        richards::SetCurrentApplication(&application);
        InstallRunSignalHandlers(false);
        // The second is ignored until the menu has been answered.
        std::raise(SIGINT);
        std::raise(SIGINT);
        PipedStdin in("1\n");
        const int result = application.run();
        application.ClearMemory();
        richards::SetCurrentApplication(nullptr);
        std::exit(journal.steps.size() == 1 ? result : 1);
      },
      ::testing::ExitedWithCode(99), "");
}

// SIGINT and SIGTERM as the program entry installs them around run();
// restored afterwards for the other tests of this process.
class RunSignalScope {
 public:
  explicit RunSignalScope(LoopApplication& application) {
    sigaction(SIGINT, nullptr, &savedInterrupt_);
    sigaction(SIGTERM, nullptr, &savedTermination_);
    richards::SetCurrentApplication(&application);
    InstallRunSignalHandlers(false);
  }
  ~RunSignalScope() {
    richards::SetCurrentApplication(nullptr);
    RegisterCtrlCHandler(nullptr);
    sigaction(SIGINT, &savedInterrupt_, nullptr);
    sigaction(SIGTERM, &savedTermination_, nullptr);
  }
  RunSignalScope(const RunSignalScope&) = delete;
  RunSignalScope& operator=(const RunSignalScope&) = delete;

 private:
  struct sigaction savedInterrupt_ {}, savedTermination_ {};
};

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The user goes on after the first menu and presses Ctrl-C again in the
// next step: that one must open the menu too.
TEST(RunSignals, CtrlCAfterTheAnswer0OpensTheMenuAgain) {
  WriteControlFile({"temperature"});
  Journal journal;
  LoopApplication application(journal, Hours(4));
  journal.onStep = [](std::size_t step) {
    if (step <= 2) std::raise(SIGINT);
  };
  PipedStdin in("0\n1\n");
  LoopResult r;
  {
    RunSignalScope signals(application);
    r = RunLoop(application);
  }
  EXPECT_EQ(r.thrown, 0) << r.log;
  EXPECT_EQ(CountOf(r.screen, "Cntr-C pressed! please wait..."), 2u);
  EXPECT_EQ(CountOf(r.screen, "choose one of the above options"), 2u);
  // The second answer finishes with the third step.
  EXPECT_EQ(r.returned, 99);
  EXPECT_EQ(journal.steps.size(), 3u);
}

struct TerminationCase {
  const char* name;
  bool ctrlCFirst;  // a Ctrl-C pending in the same step
  const char* answers;
};

// SIGTERM in the first step: the poll of the second ends the run on the
// road of the menu answer 2, without a menu, whatever else was asked.
TEST(RunSignals, TerminationEndsWith98BeforeTheNextStep) {
  const TerminationCase cases[] = {
      {"alone", false, ""},
      {"after a Ctrl-C", true, "0\n"},
  };
  for (const TerminationCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteControlFile({"temperature"});
    std::remove("diag.xml");
    EXPECT_EXIT(
        {
          Journal journal;
          LoopApplication application(journal, Hours(3));
          journal.onStep = [&c](std::size_t step) {
            if (step > 1) std::_Exit(3);  // the second step must not come
            if (c.ctrlCFirst) std::raise(SIGINT);
            std::raise(SIGTERM);
          };
          PipedStdin in(c.answers);
          RunSignalScope signals(application);
          RunLoop(application);
          std::_Exit(4);
        },
        ::testing::ExitedWithCode(98), "");
    const std::string log = testsupport::ReadFile("diag.xml");
    EXPECT_NE(log.find("program killed by SIGTERM, cancelled now without saving buffers!"), std::string::npos);
    EXPECT_EQ(log.find("Ctrl-C"), std::string::npos);
    EXPECT_NE(log.find("</Diag>"), std::string::npos);
    if (testsupport::CheckWith({"xmllint"}, "libxml2-utils")) {
      EXPECT_EQ(testsupport::RunCommand("xmllint --noout diag.xml"), 0);
    }
  }
}

}  // namespace
