#pragma once
// A model object whose protected state the framework tests can reach, and a
// helper that turns the int codes the framework throws into a value.

#include <gtest/gtest.h>

#include <string>

#include "framework/diaglog.h"
#include "framework/modelobj.h"

class ProbeObject : public modelobject {
 public:
  using modelobject::modelobject;
  using modelobject::controlFile_;
  using modelobject::controlLine_;
  using modelobject::foreignCellSize_;
  using modelobject::foreignOriginX_;
  using modelobject::foreignOriginY_;
  using modelobject::gifF1_;
  using modelobject::gifF2_;
  using modelobject::gifThreshold_;
  using modelobject::gifX1_;
  using modelobject::gifX2_;
  using modelobject::landuseTable_;
  using modelobject::minToIntEndHours_;
  using modelobject::minuteKeyWeights_;
  using modelobject::monthLengths_;
  using modelobject::multilayerLanduseTable_;
  using modelobject::netcdfReader_;
  using modelobject::netcdfWriter_;
  using modelobject::irrigationTable_;
  using modelobject::soilTable_;
};

// The int a call throws; 0 when it returns.
template <typename Call>
int ThrownCode(Call call) {
  try {
    call();
  } catch (int code) {
    return code;
  }
  return 0;
}

// Console text of a call and the int it throws.
template <typename Call>
std::pair<std::string, int> ConsoleAndCode(Call call) {
  ::testing::internal::CaptureStdout();
  const int code = ThrownCode(call);
  return {::testing::internal::GetCapturedStdout(), code};
}
