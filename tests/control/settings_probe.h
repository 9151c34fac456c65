#pragma once
// A control-file object with access to what the settings readers fill.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

class SettingsProbe : public defaultini {
 public:
  using defaultini::defaultini;

  void OpenControlFile() { controlFile_.reset(std::fopen(controlFileName_.c_str(), "r")); }
  void SetTimestepOption(std::int32_t minutes) { timeStepMinutes_ = minutes; }
  std::int32_t BaseTimestep() const { return timeStepMinutes_; }
  const ModelDate& Start() const { return startDate_; }
  const ModelDate& End() const { return endDate_; }
  std::int32_t February() const { return monthLengths_[2]; }
};

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() { pool.Allocate(); }

  std::unique_ptr<SettingsProbe> Make(const std::string& controlFile = "run.ctl.intern") {
    std::int32_t status = -1;
    auto object = std::make_unique<SettingsProbe>(status, log, controlFile, nullptr, 200, 2, pool.Handle());
    EXPECT_EQ(status, 0);
    return object;
  }
  // The code thrown by the call, 0 when it returns.
  template <typename Call>
  static int CodeOf(Call call) {
    try {
      call();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // The console shows an entry without its level prefix.
  bool Logged(const std::string& text) const { return console.Text().find(text) != std::string::npos; }
  // An entry of the diagnostics file at the level, beginning with the text.
  bool LoggedAt(int level, const std::string& beginning) const {
    const std::string line = "<line level=\"" + std::to_string(level) + "\" description= \"" + beginning;
    return testsupport::ReadFile(log.FileName()).find(line) != std::string::npos;
  }

  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"diag.xml", 4};
  GridPool pool;
};
