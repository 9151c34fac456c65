/*
 * Tests the sub-model base class through a probe that exposes its protected state. Most tests
 * write a small control file, build a model from it with Build and compare the captured console
 * text and the thrown code, or the state the constructor left behind. The progress tests then feed
 * step dates to an active model and look at which steps wrote a line. The last test follows the
 * floating point flag from a raised signal through its report back to zero.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <csignal>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "submodel_probe.h"

namespace {

// Outcome of one construction. When the constructor throws, model stays null, so a test has to
// check the code before it touches the model.
struct Built {
  std::unique_ptr<ProbeSubmodel> model;
  std::string console;
  int code = 0;
};

// The module name is fixed to snow_model, so the control file needs a section of that name unless
// its absence is the point of the test. Codes thrown by the constructor come back in the result
// and do not end the test.
Built Build(DiagnosticsLog& log, const std::string& controlFile, const SubmodelSettings& settings,
            bool required = true) {
  Built built;
  std::tie(built.console, built.code) = ConsoleAndCode(
      [&] { built.model = std::make_unique<ProbeSubmodel>(log, "snow_model", controlFile, settings, required); });
  return built;
}

// The step is read even though the switch is 0, which is why 60 minutes are still reported. The
// control file is closed because an inactive module has nothing more to read from it.
TEST(Submodel, SwitchZeroTurnsTheModuleOffAndClosesTheFile) {
  DiagnosticsLog log("", 4);
  Built b = Build(log, WriteSnowControlFile("0", "60"), TestSubmodelSettings());
  ASSERT_EQ(b.code, 0) << b.console;
  EXPECT_EQ(b.model->IsModuleActive(), 0);
  EXPECT_EQ(b.model->controlFile_, nullptr);
  EXPECT_EQ(b.model->GetTimeStepMinutes(), 60);
  EXPECT_NE(b.console.find("initializing module snow_model"), std::string::npos) << b.console;
  ::testing::internal::CaptureStdout();
  // With marker 1 an active module would write a line for this step, so the silence below comes
  // from the switch.
  b.model->SetMarker(1);
  b.model->LogModuleStep(0, 12, 1, 1, 2000, "snow", nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// An active module keeps its control file open, because the derived constructors go on reading
// their own values from it. The blank line before 42.5 and the words behind it are skipped on the
// way to the 7.
TEST(Submodel, SwitchOneLeavesTheFileAtTheLineAfterTheStep) {
  DiagnosticsLog log("", 4);
  SubmodelSettings settings = TestSubmodelSettings();
  settings.subStepCount = 4;
  settings.routingOnly = true;
  Built b = Build(log, WriteSnowControlFile("1", "60", "\n  42.5 first own value\n7\n"), settings);
  ASSERT_EQ(b.code, 0) << b.console;
  EXPECT_EQ(b.model->IsModuleActive(), 1);
  EXPECT_EQ(b.model->ModuleName(), "snow_model");
  // 1440 minutes per day divided by the step of 60.
  EXPECT_EQ(b.model->StepsPerDay(), 24.0);
  EXPECT_EQ(b.model->GetSubStepCount(), 4);
  EXPECT_EQ(b.model->ReadNextValue(), 42.5);
  EXPECT_EQ(b.model->ReadNextValue(), 7.0);
}

// The table separates three kinds of fault: a value that cannot be read, a value that is read but
// out of range, and a file that cannot be opened. An infinite step is refused even with switch 0.
// A file that cannot be opened gives 28 whether or not the section is required.
TEST(Submodel, SectionHeadFaultsGiveTheirCodes) {
  const struct {
    const char* what;
    std::string content;  // empty: no file at all
    bool required;
    int code;
    const char* message;
  } cases[] = {
      {"missing required section", "[other]\n1\n60\n", true, 17,
       "error in control file, [snow_model]; (EOF)not found!"},
      {"unreadable switch", "[snow_model]\non\n60\n", true, 17,
       "error in control file, flow control parameter for ; snow_modelnot found!"},
      {"unreadable step", "[snow_model]\n1\nhourly\n", true, 17,
       "error in control file, time interval for ; snow_modelnot found!"},
      // The value is there: named as out of range, with file and section.
      {"zero step of an active module", "[snow_model]\n1\n0\n", true, 17,
       "run.ctl.intern, [snow_model], time interval (minutes): 0 is outside 0 (excluded) to 2.14748e+09"},
      {"negative step of an active module", "[snow_model]\n1\n-60\n", true, 17,
       "[snow_model], time interval (minutes): -60 is outside 0 (excluded)"},
      {"infinite step", "[snow_model]\n0\ninf\n", true, 17, "time interval for ; snow_model"},
      {"unopenable control file", "", true, 28, "error opening run.ctl.intern\n"},
      {"unopenable and optional", "", false, 28, "error opening run.ctl.intern\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the previous case must go, or the cases without content would read it and not
    // meet a missing file.
    std::remove("run.ctl.intern");
    if (!c.content.empty()) testsupport::WriteFile("run.ctl.intern", c.content);
    DiagnosticsLog log("", 4);
    Built b = Build(log, "run.ctl.intern", TestSubmodelSettings(), c.required);
    EXPECT_EQ(b.code, c.code);
    EXPECT_NE(b.console.find(c.message), std::string::npos) << b.console;
  }
}

// The counterpart to the required section that ends with 17: the same message is written at level
// 0, but construction succeeds and the module is simply off.
TEST(Submodel, MissingOptionalSectionLogsTheFatalLineAndLeavesTheModuleOff) {
  DiagnosticsLog log("", 4);
  testsupport::WriteFile("run.ctl.intern", "[snow_model]\n1\n60\n");
  Built b;
  std::tie(b.console, b.code) = ConsoleAndCode([&] {
    b.model = std::make_unique<ProbeSubmodel>(log, "data_assimilation", "run.ctl.intern", TestSubmodelSettings(), false);
  });
  EXPECT_EQ(b.code, 0);
  EXPECT_NE(b.console.find("error in control file, [data_assimilation]; (EOF)not found!"), std::string::npos)
      << b.console;
  EXPECT_EQ(b.model->IsModuleActive(), 0);
  EXPECT_EQ(b.model->controlFile_, nullptr);
  // An empty log name led to Tarvel_Diag.xml, which is read back here after the log is closed.
  log.Close();
  EXPECT_NE(testsupport::ReadFile("Tarvel_Diag.xml").find("<line level=\"0\" description= \"error in control file, [data_assimilation]"),
            std::string::npos);
}

// The named file does not exist and opening it would give code 28, so code 0 shows that it was not
// tried. The sub-step count is taken over all the same, while the marker stays 0 in spite of the
// interval of 5.
TEST(Submodel, WithoutZoneIndexStaysClearedAndReadsNothing) {
  DiagnosticsLog log("", 4);
  SubmodelSettings settings = TestSubmodelSettings();
  settings.zoneIndexByCode = nullptr;
  settings.subStepCount = 3;
  settings.progressInterval = 5;
  Built b = Build(log, "no-such-file.intern", settings);
  ASSERT_EQ(b.code, 0) << b.console;
  EXPECT_EQ(b.model->IsModuleActive(), 0);
  EXPECT_EQ(b.model->GetSubStepCount(), 3);
  EXPECT_EQ(b.model->GetMarker(), 0);
  EXPECT_EQ(b.model->pi_, 0.0);
  EXPECT_EQ(b.console, "");
}

TEST(Submodel, TakesOverSettingsAndFindsRelCellArea) {
  DiagnosticsLog log("", 4);
  GridPool pool;
  pool.Allocate();
  // The registrar is there to put grids into the pool. Without a zone index it reads no control
  // file, so the name "none" does no harm.
  ProbeSubmodel registrar(log, "registrar", "none", [] {
    SubmodelSettings s = TestSubmodelSettings();
    s.zoneIndexByCode = nullptr;
    return s;
  }(), true);
  registrar.SetGridPool(pool.Handle());
  double zones = 0, area = 0;
  double* zoneRows[] = {&zones};
  double* areaRows[] = {&area};
  registrar.RegisterGrid(1, "zones.asc", zoneRows, nullptr, 0, "zones", 0, 1, 1);
  registrar.RegisterGrid(2, "area.intern", areaRows, nullptr, 0, "RelCellArea", 0, 1, 1);

  SubmodelSettings settings = TestSubmodelSettings();
  settings.gridPool = pool.Handle();
  // The first element is a slot for the count and the codes follow it, so the array needs one
  // element more than outputListCount. The constructor writes the 2 into the caller's array,
  // replacing the -1.
  std::int32_t outputList[] = {-1, 101, 205};
  settings.outputListCount = 2;
  settings.outputListCodes = outputList;
  settings.progressInterval = 24;
  settings.minToIntEnd = 30;
  settings.endDate = {0, 0, 1, 1, 2001};
  Built b = Build(log, WriteSnowControlFile("1", "60"), settings);
  ASSERT_EQ(b.code, 0) << b.console;
  EXPECT_EQ(outputList[0], 2);
  EXPECT_EQ(b.model->GetMarker(), 24);
  // Given in minutes, kept in hours: 30 / 60 = 0.5.
  EXPECT_EQ(b.model->MinToIntEndHours(), 0.5);
  EXPECT_EQ(b.model->EndKey(), 1071941760);
  // The grid is found by its registered name, and the model holds the registered row pointers
  // themselves, not a copy of the values.
  EXPECT_EQ(b.model->relCellArea_, areaRows);
  registrar.ReleaseGrid(2);
  registrar.ReleaseGrid(1);
}

// The shift may be as long as the step but not longer. 60.0005 against 60 is 0.0005 / 60, about
// 8.3e-6 hours too long, and still passes. NaN and infinity are refused. For 59.9 the whole
// minutes are cut to 59, while the steps per day use the unrounded value.
TEST(Submodel, TimeStepAgainstMinToIntEnd) {
  const struct {
    const char* step;
    double minToIntEnd;
    int code;
    int minutes;
    double stepsPerDay;
  } cases[] = {
      {"60", 60, 0, 60, 24},     {"60", 61, 63, 0, 0},       {"1440", 1440, 0, 1440, 1},
      {"59.9", 0, 0, 59, 1440 / 59.9},  {"60", 60.0005, 0, 60, 24},  // within 1e-5 hours
      {"60", std::nan(""), 63, 0, 0},  {"1440", HUGE_VAL, 63, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " / " + std::to_string(c.minToIntEnd));
    DiagnosticsLog log("", 4);
    SubmodelSettings settings = TestSubmodelSettings();
    settings.minToIntEnd = c.minToIntEnd;
    Built b = Build(log, WriteSnowControlFile("1", c.step), settings);
    EXPECT_EQ(b.code, c.code) << b.console;
    // A refused case has no model to ask.
    if (c.code != 0) continue;
    EXPECT_EQ(b.model->GetTimeStepMinutes(), c.minutes);
    EXPECT_DOUBLE_EQ(b.model->StepsPerDay(), c.stepsPerDay);
  }
}

TEST(Submodel, Code63MessageNamesStepModuleAndShift) {
  DiagnosticsLog log("", 4);
  SubmodelSettings settings = TestSubmodelSettings();
  settings.minToIntEnd = 61;
  Built b = Build(log, WriteSnowControlFile("1", "60"), settings);
  EXPECT_EQ(b.code, 63);
  const std::string start =
      "\n-------- error --------\n\nthe time step 60 minutes as given in the section for the module "
      "snow_model \nis shorter than the parameter min_to_int_end with 61 minutes\nfrom the [program_output]-section";
  const auto at = b.console.find(start);
  ASSERT_NE(at, std::string::npos) << b.console;
  // The search starts at the head of the message, so this text has to come after it.
  EXPECT_NE(b.console.find("parameter set to 1440 or $time\n\n-------- error --------\n", at), std::string::npos);
}

// Progress lines of an active module over a run of step dates.
class ProgressLines : public ::testing::Test {
 protected:
  // A failed assertion leaves just this helper, not the calling test, and model is then not
  // replaced. Calling it again swaps in a model with the new settings.
  void Make(const char* step, int interval, double minToIntEnd) {
    SubmodelSettings settings = TestSubmodelSettings();
    settings.progressInterval = interval;
    settings.minToIntEnd = minToIntEnd;
    Built b = Build(log, WriteSnowControlFile("1", step), settings);
    ASSERT_EQ(b.code, 0) << b.console;
    model = std::move(b.model);
  }
  // Hours and minutes of the steps that wrote a line, one day of steps.
  std::vector<std::string> Due(int stepMinutes) {
    // Runs through 48 hours from 1 January 2000. Step t = 1500 gives hour 25 % 24 = 1, minute 0
    // and day 1 + 1 = 2, written as "2/1:0" without padding.
    std::vector<std::string> due;
    for (int t = 0; t < 48 * 60; t += stepMinutes) {
      const int hour = t / 60 % 24, minute = t % 60, day = 1 + t / 1440;
      ::testing::internal::CaptureStdout();
      // Output is captured separately for every step, so a line can be assigned to the step that
      // wrote it.
      model->LogStepProgress(minute, hour, day, 1, 2000, "snow", nullptr);
      if (!::testing::internal::GetCapturedStdout().empty())
        due.push_back(std::to_string(day) + "/" + std::to_string(hour) + ":" + std::to_string(minute));
    }
    return due;
  }
  DiagnosticsLog log{"", 4};
  // Declared after the log and therefore destroyed before it.
  std::unique_ptr<ProbeSubmodel> model;
};

TEST_F(ProgressLines, IntervalOneWritesTheMinuteFormEveryStep) {
  Make("15", 1, 0);
  ::testing::internal::CaptureStdout();
  // The label is set right-aligned in 20 columns. A null label, as in the next call, is replaced
  // by the module's name, and the extra text goes in front of the line end.
  model->LogModuleStep(15, 0, 1, 1, 2000, "snow", nullptr);
  model->LogModuleStep(30, 0, 1, 1, 2000, nullptr, "  extra");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "                snow 1.1.2000 0:15 h (time of meteo data)\n"
            "          snow_model 1.1.2000 0:30 h (time of meteo data)  extra\n");
  EXPECT_EQ(model->currentDate_.minute, 30);
  EXPECT_EQ(model->currentDate_.year, 2000);
}

TEST_F(ProgressLines, HourFormAndOverlongTextsAreCutTo199Characters) {
  Make("60", 1, 0);
  const std::string label(250, 'L'), extra(300, 'x');
  ::testing::internal::CaptureStdout();
  // Label and extra text are cut separately, so 250 and 300 characters both become 199 and the
  // date between them stays whole. With a step of full hours the time is written as "7. h",
  // without minutes.
  model->LogStepProgress(0, 7, 2, 3, 2001, label.c_str(), extra.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string(199, 'L') + " 2.3.2001 7. h (time of meteo data)" + std::string(199, 'x') + "\n");
}

TEST_F(ProgressLines, IntervalOf24HoursWritesOneLinePerDay) {
  Make("60", 24, 0);
  // Both lines fall on midnight, which interval 2 with quarter-hour steps leaves out further down.
  EXPECT_EQ(Due(60), (std::vector<std::string>{"1/0:0", "2/0:0"}));
}

TEST_F(ProgressLines, ShiftToStepEndMovesTheDueHour) {
  Make("60", 24, 60);  // the meteo hour marks the step start
  // The due hour is judged at the step's end: 23:00 plus 60 minutes is midnight, so the line comes
  // with the step that starts at 23:00.
  EXPECT_EQ(Due(60), (std::vector<std::string>{"1/23:0", "2/23:0"}));
}

TEST_F(ProgressLines, IntervalTwoWithQuarterHoursWritesAtFullEvenHoursButNotMidnight) {
  Make("15", 2, 0);
  std::vector<std::string> expected;
  // Eleven lines a day, from 2:00 to 22:00; the steps at 15, 30 and 45 minutes past add none.
  for (int day = 1; day <= 2; ++day)
    for (int hour = 2; hour <= 22; hour += 2) expected.push_back(std::to_string(day) + "/" + std::to_string(hour) + ":0");
  EXPECT_EQ(Due(15), expected);
}

TEST_F(ProgressLines, IntervalZeroOrBelowWritesNothing) {
  for (int interval : {0, -3}) {
    Make("15", interval, 0);
    EXPECT_TRUE(Due(15).empty());
    // The last step of Due is 23:45 on day 2.
    EXPECT_EQ(model->currentDate_.day, 2);  // the date is still stored
  }
}

TEST_F(ProgressLines, CallsInsideAParallelRegionStoreTheDateButLogNothing) {
  // Interval 1 makes the step due, so the missing output is caused by the parallel region and not
  // by the interval.
  Make("60", 1, 0);
  ::testing::internal::CaptureStdout();
#pragma omp parallel num_threads(4)
  model->LogStepProgress(0, 5, 6, 7, 2008, "snow", nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(model->currentDate_.hour, 5);
  EXPECT_EQ(model->currentDate_.month, 7);
}

// A signal handler receives nothing but the signal number, so the model has to be reachable
// through a global. It must be set before the signal is raised.
ProbeSubmodel* signalledModel = nullptr;
void OnTestFpeSignal(int) { signalledModel->SignalFloatingPointError(); }

TEST(Submodel, FloatingPointErrorIsReportedOnceAfterASignal) {
  DiagnosticsLog log("", 4);
  Built b = Build(log, WriteSnowControlFile("1", "60"), TestSubmodelSettings());
  ASSERT_EQ(b.code, 0);
  // Without a signal there is nothing to report and the call returns 0.
  EXPECT_EQ(b.model->ReportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2, 3, 4), 0);
  // Traps are masked on x86-64, so another signal stands in for SIGFPE.
  signalledModel = b.model.get();
  auto previous = std::signal(SIGUSR1, OnTestFpeSignal);
  // raise returns after the handler has run, so the flag can be checked at once. The previous
  // handler is put back while the model still exists.
  std::raise(SIGUSR1);
  std::signal(SIGUSR1, previous);
  EXPECT_EQ(b.model->FloatingPointErrorFlag(), 1);
  ::testing::internal::CaptureStdout();
  // The flag goes from 0 to 1 with the signal and to 2 with the report, which prints the values it
  // was given. The next report prints no second message but returns 0 and clears the flag, so a
  // later signal starts the cycle again.
  EXPECT_EQ(b.model->ReportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2, 3, 4), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2 a4: 3 a5: 4 \n");
  EXPECT_EQ(b.model->FloatingPointErrorFlag(), 2);
  EXPECT_EQ(b.model->ReportFloatingPointError(1, 2, 3, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(b.model->FloatingPointErrorFlag(), 0);
}

}  // namespace
