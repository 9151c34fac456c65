// The coupling with an external model: when a synchronisation is due and
// when an interval ends, the command word of the synchronisation file, the
// wait for that file with its Ctrl-C menu, the atomic answer file, and the
// whole hand-shake around the steps of a run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/modapuzr.h"
#include "app/modapuzr_sync.h"
#include "arguments.h"
#include "framework/diaglog.h"
#include "piped_stdin.h"
#include "recorded_input.h"
#include "staged_run.h"
#include "support/test_support.h"

namespace {

using richards::CouplingDate;

ModelDate At(std::int64_t hour, std::int64_t day, std::int64_t month = 6, std::int64_t year = 2020) {
  return {0, hour, day, month, year};
}
CouplingDate Last(std::int64_t hour, std::int64_t day, std::int64_t month = 6, std::int64_t year = 2020) {
  return {hour, day, month, year};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The file keeps the level as a number and drops the prefix.
std::string ErrorEntry(const std::string& message) { return "<line level=\"1\" description= \"" + message; }

TEST(CouplingDue, FollowsTheIntervalCodeAgainstTheLastSynchronisation) {
  struct Case {
    char code;
    ModelDate step;
    CouplingDate last;
    bool due;
  } const cases[] = {
      // Before the first synchronisation every code but an unknown one is due.
      {'I', At(5, 3), CouplingDate{}, true},   {'H', At(5, 3), CouplingDate{}, true},
      {'D', At(5, 3), CouplingDate{}, true},   {'M', At(5, 3), CouplingDate{}, true},
      {'Y', At(5, 3), CouplingDate{}, true},   {'x', At(5, 3), CouplingDate{}, false},
      {'I', At(5, 3), Last(5, 3), true},       // every step
      {'H', At(5, 3), Last(5, 3), false},      {'H', At(6, 3), Last(5, 3), true},
      {'D', At(6, 3), Last(5, 3), false},      {'D', At(0, 4), Last(23, 3), true},
      {'M', At(0, 1, 7), Last(0, 30, 6), true}, {'M', At(0, 30, 6), Last(0, 1, 6), false},
      {'Y', At(0, 1, 1, 2021), Last(23, 31, 12, 2020), true}, {'Y', At(0, 1, 12), Last(0, 1, 1), false},
      // Only the chosen part counts: the same hour of another day is no new hour.
      {'H', At(5, 4), Last(5, 3), false},      {'x', At(6, 4), Last(5, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code + " hour " + std::to_string(c.step.hour) + " day " +
                 std::to_string(c.step.day));
    EXPECT_EQ(richards::IsSynchronisationDue(c.code, c.step, c.last), c.due);
  }
}

TEST(CouplingIntervalEnd, FollowsTheNextRecordAndAlwaysEndsWithTheRun) {
  struct Case {
    char code;
    bool finished;
    ModelDate next;
    CouplingDate last;
    bool ends;
    bool hour, day, month, year;  // the flags handed over
  } const cases[] = {
      {'I', false, At(5, 3), Last(5, 3), true, false, false, false, false},
      {'D', false, At(23, 3), Last(0, 3), false, true, false, false, false},
      {'D', false, At(0, 4), Last(0, 3), true, false, true, false, false},
      {'H', false, At(6, 3), Last(5, 3), true, true, false, false, false},
      {'M', false, At(0, 1, 7), Last(0, 1, 6), true, false, false, true, false},
      {'Y', false, At(0, 1, 1, 2021), Last(0, 1, 1), true, false, false, false, true},
      {'Y', false, At(0, 2, 1), Last(0, 1, 1), false, false, true, false, false},
      // The end of the run ends every interval and raises every flag.
      {'Y', true, At(0, 1, 1), Last(0, 1, 1), true, true, true, true, true},
      {'x', false, At(7, 9, 9, 2030), Last(0, 1, 1), false, true, true, true, true},
      {'x', true, At(0, 1, 1), Last(0, 1, 1), true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("code ") + c.code + (c.finished ? " finished" : ""));
    EXPECT_EQ(richards::IsCouplingIntervalEnd(c.code, c.finished, c.next, c.last), c.ends);
    const richards::CouplingDateChanges flags = richards::CouplingIntervalFlags(c.finished, c.next, c.last);
    EXPECT_EQ(flags.hour, c.hour);
    EXPECT_EQ(flags.day, c.day);
    EXPECT_EQ(flags.month, c.month);
    EXPECT_EQ(flags.year, c.year);
  }
}

// Two days of hourly records (hours 0..23) walked as the time loop does:
// with code 'D' the model synchronises at hour 0 of each day and ends an
// interval after hour 23, when the next record lies in the next day.
TEST(CouplingDue, DailyCodeWithHourlyDatesSynchronisesAtTheFirstStepOfEachDay) {
  const std::vector<ModelDate> records = Hours(48);
  CouplingDate last;
  std::vector<std::size_t> synchronised, ended;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (richards::IsSynchronisationDue('D', records[i], last)) {
      synchronised.push_back(i);
      last = richards::CouplingDateOf(records[i]);
    }
    const bool finished = i + 1 == records.size();
    const ModelDate& next = records[finished ? i : i + 1];
    if (richards::IsCouplingIntervalEnd('D', finished, next, last)) ended.push_back(i);
  }
  EXPECT_EQ(synchronised, (std::vector<std::size_t>{0, 24}));
  EXPECT_EQ(ended, (std::vector<std::size_t>{23, 47}));
}

TEST(CouplingPollInterval, SplitsMillisecondsIntoSecondsAndNanoseconds) {
  struct Case {
    std::int64_t milliseconds;
    time_t seconds;
    long nanoseconds;
  } const cases[] = {{2500, 2, 500000000}, {100, 0, 100000000}, {1000, 1, 0}, {0, 0, 0}, {999, 0, 999000000}};
  for (const Case& c : cases) {
    const timespec pause = richards::CouplingPollInterval(c.milliseconds);
    EXPECT_EQ(pause.tv_sec, c.seconds) << c.milliseconds;
    EXPECT_EQ(pause.tv_nsec, c.nanoseconds) << c.milliseconds;
  }
}

TEST(SemaphoreCommand, WordsAreSearchedAsSubstringsInTheirOrder) {
  constexpr std::int32_t kBefore = 7;  // stands for the state before the file
  struct Case {
    const char* line;
    std::int32_t state;
  } const cases[] = {
      {"Command=SaveAndContinue;", 3},
      {"Command=Continue;", 0},
      {"Command=Finish;", 1},
      {"Command=StopWithoutSaving;", 2},
      {"Command=Pause;", kBefore},
      {"no command here", kBefore},
      {"Command=", kBefore},
      {"", kBefore},
      // The word ends at the first character that is no letter, digit or '_'.
      {"Command=Fin ish", kBefore},
      {"Command=PleaseFinish_now;Continue", 1},
      // Continue is found before StopWithoutSaving in the same word.
      {"Command=StopWithoutSaving_Continue", 0},
      {"Command=FinishAndStopWithoutSaving", 1},
      // Only the first "Command=" counts.
      {"x=1 Command=Finish; Command=Continue;", 1},
      {"command=Finish;", kBefore},
  };
  for (const Case& c : cases)
    EXPECT_EQ(richards::CommandFromSemaphoreLine(c.line, kBefore), c.state) << '"' << c.line << '"';
}

TEST(SemaphoreCommand, OnlyTheFirst2399CharactersOfTheFirstLineAreRead) {
  struct Case {
    std::string text;
    std::int32_t state;
  } const cases[] = {
      {std::string(2384, 'x') + "Command=Finish;", 1},  // ends at character 2399
      {std::string(2385, 'x') + "Command=Finish;", 1},  // only its ';' is cut off
      {std::string(2386, 'x') + "Command=Finish;", 4},  // "Finis" is no command
      {std::string(2392, 'x') + "Command=Finish;", 4},  // "Command=" cut after "Comman"
      {"first line\nCommand=Finish;", 4},
      {"Command=StopWithoutSaving;\r\n", 2},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile("sync.txt", c.text);
    std::FILE* file = std::fopen("sync.txt", "r");
    ASSERT_NE(file, nullptr);
    const std::string line = richards::ReadSemaphoreLine(file);
    std::fclose(file);
    EXPECT_LE(line.size(), 2399u);
    EXPECT_EQ(richards::CommandFromSemaphoreLine(line, 4), c.state) << c.text.size();
  }
}

// An application built far enough to log; WaitForFile and WriteCommandFile
// are called on it directly.
class BuiltApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteControlFile();
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    application_.init(*log_, args_.argc(), args_.argv(), 1);
  }
  void TearDown() override { application_.ClearMemory(); }
  std::string Log() {
    log_->Close();
    return testsupport::ReadFile("diag.xml");
  }
  // Writes the file after a while, from another thread.
  std::thread WriteLater(const std::string& name, const std::string& text) {
    return std::thread([name, text] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      testsupport::WriteFile(name + ".part", text);
      std::rename((name + ".part").c_str(), name.c_str());
    });
  }

  Arguments args_{{kControlFile}};
  std::unique_ptr<DiagnosticsLog> log_;
  StagedApplication application_;
};

TEST_F(BuiltApplication, WaitForFileWaitsUntilTheFileAppearsAndTakesItsCommand) {
  std::thread partner = WriteLater("sync.txt", "Command=Finish;\nCommand=Continue;\n");
  EXPECT_EQ(application_.WaitForFile("sync.txt", 10), 1);
  partner.join();
  EXPECT_EQ(application_.CommandState(), 1);
  // The model leaves the file to the external-grid reading, which deletes it.
  EXPECT_TRUE(std::filesystem::exists("sync.txt"));
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "waiting for external synchronisation file sync.txt...found it! ")) << log;
}

TEST_F(BuiltApplication, WaitForFileWithoutCommandKeepsTheState) {
  testsupport::WriteFile("sync.txt", "grids are ready\n");
  application_.CommandStateFlag() = 3;
  application_.WaitForFile("sync.txt", 10);
  EXPECT_EQ(application_.CommandState(), 3);
}

TEST_F(BuiltApplication, CtrlCDuringTheWaitAnsweredWith0WaitsOn) {
  // Answers after white space, as the time loop's menu reads them.
  PipedStdin in("\n0\n");
  application_.CommandStateFlag() = 1;  // as OnCtrlC leaves it
  ::testing::internal::CaptureStdout();
  std::thread partner = WriteLater("sync.txt", "Command=Continue;");
  application_.WaitForFile("sync.txt", 10);
  partner.join();
  const std::string screen = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(application_.CommandState(), 0);
  EXPECT_TRUE(Contains(screen,
                       "\n\nCtrl-C pressed while waiting for sync.txt\nCancel the model? \n0 = no (continue)\n2 = "
                       "cancel now without saving buffers!\n\nchoose one of the above options: "))
      << screen;
  EXPECT_TRUE(Contains(screen, "found it! "));
  // The menu is for the console only.
  EXPECT_FALSE(Contains(Log(), "Cancel the model?"));
}

TEST_F(BuiltApplication, CtrlCDuringTheWaitAnsweredWith2Throws98) {
  PipedStdin in("2\n");
  application_.CommandStateFlag() = 1;
  ::testing::internal::CaptureStdout();
  int thrown = 0;
  try {
    application_.WaitForFile("never.txt", 10);
  } catch (int code) {
    thrown = code;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(thrown, 98);
  EXPECT_TRUE(Contains(Log(), "Exception in Modellapplication::WaitForFile() caught!"));
}

TEST_F(BuiltApplication, WriteCommandFileReplacesTheTargetWholeWithoutLineEnd) {
  testsupport::WriteFile("inform.txt", "an older and much longer answer\n");
  application_.WriteCommandFile("inform.txt", "Command=Continue;");
  EXPECT_EQ(testsupport::ReadFile("inform.txt"), "Command=Continue;");
  EXPECT_FALSE(std::filesystem::exists(richards::kTemporarySemaphoreFile));
  EXPECT_FALSE(Contains(Log(), "ERROR"));
}

TEST_F(BuiltApplication, WriteCommandFileFailureIsLoggedAndTheRunGoesOn) {
  struct Case {
    const char* target;
    bool temporaryIsDirectory;
    const char* message;
  } const cases[] = {
      {"missing-dir/inform.txt", false,
       "cannot rename Tarvel_Lum_temporary_semaphore.file to the answer file missing-dir/inform.txt: No "
       "such file or directory; the coupled model gets no answer"},
      {"inform.txt", true,
       "cannot open Tarvel_Lum_temporary_semaphore.file for the answer file inform.txt: Is a directory; "
       "the coupled model gets no answer"},
  };
  std::string log;
  for (const Case& c : cases) {
    std::filesystem::remove_all(richards::kTemporarySemaphoreFile);
    if (c.temporaryIsDirectory) std::filesystem::create_directory(richards::kTemporarySemaphoreFile);
    EXPECT_NO_THROW(application_.WriteCommandFile(c.target, "Command=Continue;"));
    EXPECT_FALSE(std::filesystem::exists(c.target));
  }
  log = Log();
  for (const Case& c : cases) EXPECT_TRUE(Contains(log, ErrorEntry(c.message))) << c.message << "\n" << log;
}

// A rename cannot move a file to another file system: the answer file must
// lie where the working directory lies.
TEST_F(BuiltApplication, WriteCommandFileAcrossFileSystemsReportsTheCrossDeviceLink) {
  struct stat here {}, there {};
  if (stat(".", &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  const std::string target = "/dev/shm/tarvel-inform-" + std::to_string(getpid());
  application_.WriteCommandFile(target, "Command=Continue;");
  EXPECT_FALSE(std::filesystem::exists(target));
  std::filesystem::remove(target);
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, ErrorEntry("cannot rename Tarvel_Lum_temporary_semaphore.file to the answer file " +
                                          target + ": Invalid cross-device link (the answer file must lie on the "
                                                   "file system of the working directory)")))
      << log;
}

// What the control-file object of a coupled run saw, and the partner's side.
struct CouplingJournal {
  std::vector<std::string> calls;
  std::vector<ModelDate> steps;
  std::vector<std::string> answers;  // inform.txt as found at each synchronisation
  std::deque<std::string> commands;  // the partner's next synchronisation files
  char code = 'I';
  bool groundwaterTable = false;
};

constexpr const char* kSyncFile = "sync.txt";
constexpr const char* kInformFile = "inform.txt";

std::string DateText(const ModelDate& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + " " +
         std::to_string(d.hour) + "h";
}

// The coupling side of the control-file object, played with files: every
// external-grid reading takes the partner's answer, deletes the
// synchronisation file and leaves the partner's next one.
class CoupledDefaults : public StagedDefaults {
 public:
  CoupledDefaults(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFileName,
                  StatisticsRegistryEntry* registry, std::int32_t capacity, GridPoolEntry** pool,
                  CouplingJournal& journal)
      : StagedDefaults(status, log, controlFileName, registry, capacity, pool, false), journal_(journal) {}
  void ReadSpinUp(std::int32_t& mode, std::int32_t& preSpinUp, std::int32_t& runs, HruList& units) override {
    mode = preSpinUp = runs = 0;
    units.assign(1, HydrologicResponseUnit{});
  }
  bool IsExternalCouplingOn() override { return true; }
  char GetCouplingIntervalCode() override { return journal_.code; }
  std::string GetSemaphoreFileName() override { return kSyncFile; }
  std::int64_t GetCouplingWaitInterval() override { return 1; }
  std::string GetInformSemaphoreFileName() override { return kInformFile; }
  std::string GetSemaphoreContent() override { return "Command=Continue;"; }
  bool HasExternalGroundwaterTable() override { return journal_.groundwaterTable; }
  std::int32_t GetExternalTimeStep() override {
    journal_.calls.push_back("external time step");
    return 15;
  }
  void ReadExternalGrids(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) override {
    journal_.calls.push_back("read " + DateText({0, hour, day, month, year}));
    if (std::filesystem::exists(kInformFile)) {
      journal_.answers.push_back(testsupport::ReadFile(kInformFile));
      std::filesystem::remove(kInformFile);
    }
    std::filesystem::remove(kSyncFile);
    testsupport::WriteFile(kSyncFile, journal_.commands.empty() ? "" : journal_.commands.front());
    if (!journal_.commands.empty()) journal_.commands.pop_front();
  }
  void AccumulateExternalOutputGrids() override { journal_.calls.push_back("accumulate"); }
  void WriteExternalOutputs(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year, bool h,
                            bool d, bool m, bool y) override {
    journal_.calls.push_back("write " + DateText({0, hour, day, month, year}) + " " + std::to_string(h) +
                             std::to_string(d) + std::to_string(m) + std::to_string(y));
  }
  void UpdatePeriodicGrids(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t) override {}
  void UpdateLanduseParameterGrids(const ModelDate& date, std::int64_t) override {
    journal_.steps.push_back(date);
    journal_.calls.push_back("step");
  }
  void FinishGridStatistics() override { journal_.calls.push_back("finish grid statistics"); }

 private:
  CouplingJournal& journal_;
};

class CoupledApplication : public RecordedApplication {
 public:
  CoupledApplication(CouplingJournal& journal, std::vector<ModelDate> records)
      : RecordedApplication(std::move(records), journal.calls), journal_(journal) {}

 protected:
  std::unique_ptr<defaultini> CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                             const std::string& controlFileName,
                                             StatisticsRegistryEntry* registry, std::int32_t capacity,
                                             GridPoolEntry** pool) override {
    return std::make_unique<CoupledDefaults>(error, log, controlFileName, registry, capacity, pool, journal_);
  }

 private:
  CouplingJournal& journal_;
};

struct CoupledRun {
  int returned = -1;
  int thrown = 0;
  std::string log;
};

// The partner has its first synchronisation file ready when the run starts.
CoupledRun RunCoupled(CouplingJournal& journal, std::vector<ModelDate> records, const std::string& first) {
  WriteControlFile({"temperature"});
  std::filesystem::remove(kInformFile);
  std::filesystem::remove(std::string(kInformFile) + "_Done");
  testsupport::WriteFile(kSyncFile, first);
  CoupledRun result;
  {
    CoupledApplication application(journal, std::move(records));
    DiagnosticsLog log("diag.xml", 4);
    Arguments args({kControlFile});
    try {
      application.init(log, args.argc(), args.argv(), 1);
      result.returned = application.run();
      application.ClearMemory();
    } catch (int code) {
      result.thrown = code;
    }
  }
  result.log = testsupport::ReadFile("diag.xml");
  return result;
}

std::size_t Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Code 'D' over two days of hourly records: a synchronisation at hour 0 of
// each day, the interval written when the next record lies in the next day,
// the configured answer between the days and "Command=Finish;" at the end.
TEST(CoupledRun, DailyIntervalsWithHourlyStepsAnswerAndFinish) {
  CouplingJournal journal;
  journal.code = 'D';
  CoupledRun r = RunCoupled(journal, Hours(48), "Command=Continue;");
  ASSERT_EQ(r.thrown, 0) << r.log;
  EXPECT_EQ(r.returned, 0);
  EXPECT_EQ(journal.steps.size(), 48u);
  std::vector<std::string> coupling;
  for (const std::string& call : journal.calls)
    if (call.rfind("read", 0) == 0 || call.rfind("write", 0) == 0) coupling.push_back(call);
  // Day flags from the next record (day 2, 0h) against the last
  // synchronisation (day 1, 0h); at the end every flag, with the last record.
  EXPECT_EQ(coupling, (std::vector<std::string>{"read 2000-1-1 0h", "write 2000-1-2 0h 0100", "read 2000-1-2 0h",
                                                "write 2000-1-2 23h 1111"}));
  EXPECT_EQ(Count(journal.calls, "accumulate"), 46u);
  // The answer of the first day, as the partner found it at the second.
  EXPECT_EQ(journal.answers, (std::vector<std::string>{"Command=Continue;"}));
  EXPECT_EQ(testsupport::ReadFile(kInformFile), "Command=Finish;");
  EXPECT_EQ(testsupport::ReadFile(std::string(kInformFile) + "_Done"), "Command=Finish;");
  EXPECT_FALSE(std::filesystem::exists(richards::kTemporarySemaphoreFile));
  EXPECT_EQ(Count(journal.calls, "external time step"), 0u);
}

TEST(CoupledRun, ExternalGroundwaterTableGetsTheExternalTimeStepAtEverySynchronisation) {
  CouplingJournal journal;
  journal.code = 'H';
  journal.groundwaterTable = true;
  CoupledRun r = RunCoupled(journal, Hours(3), "");
  ASSERT_EQ(r.thrown, 0) << r.log;
  EXPECT_EQ(Count(journal.calls, "external time step"), 3u);
}

TEST(CoupledRun, CommandWordsOfTheSynchronisationFileSteerTheRun) {
  struct Case {
    const char* command;
    int returned;
    std::size_t steps;
    bool flushedFirst;
  } const cases[] = {
      {"Command=SaveAndContinue;", 0, 3, true},
      {"Command=Continue;", 0, 3, false},
      {"Command=Finish;", 99, 1, false},
      {"Command=Pause;", 0, 3, false},
      {"", 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CouplingJournal journal;
    CoupledRun r = RunCoupled(journal, Hours(3), c.command);
    ASSERT_EQ(r.thrown, 0) << r.log;
    EXPECT_EQ(r.returned, c.returned);
    EXPECT_EQ(journal.steps.size(), c.steps);
    const auto firstStep = std::find(journal.calls.begin(), journal.calls.end(), "step");
    EXPECT_EQ(std::find(journal.calls.begin(), firstStep, "finish grid statistics") != firstStep, c.flushedFirst);
    EXPECT_EQ(std::find(journal.calls.begin(), firstStep, "flush temperature") != firstStep, c.flushedFirst);
    // 'I': every step but the last answers with the configured content.
    EXPECT_EQ(journal.answers.size(), c.steps - 1);
    for (const std::string& answer : journal.answers) EXPECT_EQ(answer, "Command=Continue;");
    EXPECT_EQ(testsupport::ReadFile(std::string(kInformFile) + "_Done"), "Command=Finish;");
  }
}

TEST(CoupledRun, StopWithoutSavingEndsWith98BeforeTheStep) {
  EXPECT_EXIT(
      {
        CouplingJournal journal;
        RunCoupled(journal, Hours(3), "Command=StopWithoutSaving;");
        std::exit(1);
      },
      ::testing::ExitedWithCode(98), "");
  EXPECT_TRUE(Contains(testsupport::ReadFile("diag.xml"),
                       "program manually killed by pressing Ctrl-C and selecting 2!"));
  EXPECT_FALSE(std::filesystem::exists(kInformFile));
}

}  // namespace
