#pragma once
// Fixture of the table-reader tests: a control object whose control file the
// test writes, and the console text and int code of a reader call.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "framework/diaglog.h"
#include "framework/modelobj.h"
#include "support/test_support.h"

// A control object whose open control-file stream the tests hand to the
// readers, as the control-file object does with its own.
class ControlObject : public modelobject {
 public:
  using modelobject::modelobject;
  void Open(const std::string& text) {
    testsupport::WriteFile("run.intern", text);
    controlFile_.reset(std::fopen("run.intern", "r"));
    ASSERT_NE(controlFile_, nullptr);
  }
  std::FILE* File() { return controlFile_.get(); }
};

class ControlTableTest : public ::testing::Test {
 protected:
  // Runs the call with the console captured; returns the int it throws (0
  // when it returns) and keeps the console text in console_.
  int Run(const std::function<void()>& call) {
    ::testing::internal::CaptureStdout();
    int code = 0;
    try {
      call();
    } catch (int thrown) {
      code = thrown;
    }
    console_ = ::testing::internal::GetCapturedStdout();
    return code;
  }

  DiagnosticsLog log_{"", 4};
  ControlObject control_{log_, ModelObjectSettings{}};
  std::string console_;
};
