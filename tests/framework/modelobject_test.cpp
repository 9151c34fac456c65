/*
 * Checks the state and helpers that modelobject offers the classes derived from it, reached
 * through ProbeObject. It covers the defaults after construction, the end date packed into one
 * sortable number, linear interpolation, and the log file. DestroyBase resets the status, whereas
 * Release also clears the names and drops the netCDF reader and writer. Each test builds its own
 * object from the same settings, so none depends on another's state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "model_object_probe.h"
#include "support/test_support.h"

namespace {

ModelObjectSettings Settings() {
  ModelObjectSettings settings;
  settings.controlFileName = "run.ctl.intern";
  settings.writeNetcdfGrids = true;
  settings.inputDirectory = "in/";
  settings.outputDirectory = "out/";
  return settings;
}

TEST(ModelObject, ConstructsWithDefaultsAndNoTables) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, Settings());
  EXPECT_EQ(object.Status(), 0);
  EXPECT_EQ(object.ControlFileName(), "run.ctl.intern");
  EXPECT_EQ(object.ProcessNumber(), 0);
  EXPECT_EQ(object.ProcessCount(), 1);
  // The month table is indexed from 1, and February holds 28 days.
  EXPECT_EQ(object.monthLengths_[2], 28);
  EXPECT_EQ(object.monthLengths_[12], 31);
  EXPECT_EQ(object.foreignOriginX_, 9999.0);
  EXPECT_EQ(object.foreignOriginY_, 9999.0);
  EXPECT_EQ(object.foreignCellSize_, 9999.0);
  EXPECT_EQ(object.gifX1_, 0.0767528404);
  EXPECT_EQ(object.gifX2_, 0.0767528404);
  EXPECT_EQ(object.gifF1_, 8.916787e-5);
  EXPECT_EQ(object.gifF2_, 8.916787e-5);
  EXPECT_EQ(object.gifThreshold_, 127);
  EXPECT_EQ(object.landuseTable_, nullptr);
  EXPECT_EQ(object.soilTable_, nullptr);
  EXPECT_EQ(object.multilayerLanduseTable_, nullptr);
  EXPECT_EQ(object.irrigationTable_, nullptr);
  EXPECT_NE(object.netcdfWriter_, nullptr);
  EXPECT_NE(object.netcdfReader_, nullptr);
}

TEST(ModelObject, RefusesControlFileNameOfMoreThan2400Characters) {
  DiagnosticsLog log("", 4);
  ModelObjectSettings settings = Settings();
  settings.controlFileName = std::string(2400, 'c');
  EXPECT_EQ(ThrownCode([&] { ProbeObject object(log, settings); }), 0);
  settings.controlFileName = std::string(2401, 'c');
  // One character over the limit makes the constructor throw 1, after printing the refused name.
  auto [console, code] = ConsoleAndCode([&] { ProbeObject object(log, settings); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(console.find(settings.controlFileName), std::string::npos);
}

TEST(ModelObject, EndKeyCountsEveryMonthAs31Days) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, Settings());
  object.SetEndDate(2001, 1, 1, 0, 0);
  // 2001*535680 + 1*44640 + 1*1440 = 1071941760.
  EXPECT_EQ(object.EndKey(), 1071941760);
  EXPECT_EQ(object.EndDate().year, 2001);
  EXPECT_EQ(object.EndDate().month, 1);
  // This date gives 2000*535680 + 12*44640 + 31*1440 + 23*60 + 59 = 1071941759, exactly one below
  // the first minute of 2001. Counting 31 days for each month leaves gaps in the keys but never
  // lets a later date sort before an earlier one.
  object.SetEndDate(2000, 12, 31, 23, 59);
  EXPECT_LT(object.EndKey(), 1071941760);
}

TEST(ModelObject, EndKeyOfAnAbsurdDateIsHeldToTheIntRangeAndStillOrders) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, Settings());
  constexpr std::int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  const struct {
    std::int64_t year, hour;
    std::int64_t key;
  } cases[] = {
      {kMax, 0, kMax},              // year * 535680 overflows
      {2020, kMax, kMax},           // hour * 60 overflows
      {kMin, 0, kMin},
      {2020, kMin, kMin},
      {kMax, kMin, kMax},           // the year outweighs the hour
      {17218000000000, 0, 17218000000000 * 535680 + 44640 + 1440},  // just within
  };
  for (const auto& c : cases) {
    // The key must saturate as a whole. Clamping year and hour separately and adding them would
    // let the huge negative hour cancel the huge year, and a wrapped sum would turn a far future
    // end into a past one.
    object.SetEndDate(c.year, 1, 1, c.hour, 0);
    EXPECT_EQ(object.EndKey(), c.key) << c.year << " " << c.hour;
  }
}

TEST(ModelObject, InterpolatesLinearlyWithOneFusedMultiplyAdd) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, Settings());
  // Both support points have the same x, so the slope would divide by zero; the first y value is
  // returned instead.
  EXPECT_EQ(object.InterpolateLinear(2.0, 5.0, 2.0, 9.0, 7.0), 5.0);
  EXPECT_EQ(object.InterpolateLinear(1.0, 3.0, 5.0, -1.0, 1.0), 3.0);
  EXPECT_EQ(object.InterpolateLinear(1.0, 3.0, 5.0, -1.0, 5.0), -1.0);
  // Beyond the second point the line is continued, not held: 3 + (9 - 1) / 4 * (-4) = -5.
  EXPECT_EQ(object.InterpolateLinear(1.0, 3.0, 5.0, -1.0, 9.0), -5.0);
  // (2.5/3)*0.1 + (0.5/3)*0.7: the fused form rounds to 0.19999999999999998,
  // separate rounding of the product would give 0.2 (found with glibc fma).
  EXPECT_EQ(object.InterpolateLinear(0.0, 0.1, 3.0, 0.7, 0.5), 0.19999999999999998);
  // Guards against a change that rounds the product separately, which the line above alone would
  // describe less plainly.
  EXPECT_NE(object.InterpolateLinear(0.0, 0.1, 3.0, 0.7, 0.5), 0.2);
}

TEST(ModelObject, KeepsMarkerStatusAndHours) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, Settings());
  object.SetMarker(24);
  EXPECT_EQ(object.GetMarker(), 24);
  // Written directly into the protected field, as the test checks only that the getter returns it.
  object.minToIntEndHours_ = 1.5;
  EXPECT_EQ(object.MinToIntEndHours(), 1.5);
  object.SetStatus(1);
  EXPECT_EQ(object.Status(), 1);
  object.DestroyBase();
  EXPECT_EQ(object.Status(), 0);
}

TEST(ModelObject, ReleaseFreesNamesBuffersAndNetcdfAccess) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, Settings());
  object.SetModuleName("snow_model");
  object.controlLine_ = "[snow_model]";
  ::testing::internal::CaptureStdout();
  object.Release();
  const std::string console = ::testing::internal::GetCapturedStdout();
  // The message still carries the module name, so it must be printed before the name is cleared.
  EXPECT_NE(console.find("deleting module snow_model"), std::string::npos) << console;
  EXPECT_TRUE(object.ModuleName().empty());
  EXPECT_TRUE(object.ControlFileName().empty());
  EXPECT_TRUE(object.controlLine_.empty());
  EXPECT_EQ(object.netcdfWriter_, nullptr);
  EXPECT_EQ(object.netcdfReader_, nullptr);
}

TEST(ModelObject, AppendLogWritesCtimeStampThenNote) {
  DiagnosticsLog log("", 4);
  ProbeObject object(log, Settings());
  // The ctime text ends in a line break, so each note lands on a line of its own that begins with
  // the colon.
  object.AppendLog("first note");
  object.AppendLog("second");
  std::istringstream lines(testsupport::ReadFile("modell_0.log"));
  // glibc ctime: "Www Mmm dd hh:mm:ss yyyy", the day padded with a blank.
  const std::regex stamp(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d \d{2}:\d{2}:\d{2} \d{4})");
  std::string line;
  for (const char* note : {": first note", ": second"}) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, note);
  }
  // Nothing may follow the second note; two calls give exactly four lines.
  EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
