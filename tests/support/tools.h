#pragma once
// Outside tools the tests compare with (GDAL, netCDF, giflib, xmllint,
// SciPy, ...). scripts/run-tests.sh sets TARVEL_REQUIRE_TOOLS=1: there a
// missing tool fails the test that needs it, naming the Debian package that
// brings it, so that an oracle never passes unseen. A plain ctest run skips
// what needs the tool instead, with the same message.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "support/test_support.h"

namespace testsupport {

inline bool ToolsRequired() {
  const char* value = std::getenv("TARVEL_REQUIRE_TOOLS");
  return value != nullptr && std::strcmp(value, "") != 0 && std::strcmp(value, "0") != 0;
}

// "" when every program is on the PATH, else which are missing and the
// package that brings them.
inline std::string MissingPrograms(std::initializer_list<const char*> programs, const char* package) {
  std::string missing;
  for (const char* program : programs)
    if (!HaveProgram(program)) missing += (missing.empty() ? "" : ", ") + std::string(program);
  if (missing.empty()) return "";
  return missing + " not installed (Debian package " + package + ")";
}

// For checks inside a test that need the programs: true when they are there;
// otherwise a failure where tools are required, else a note, and false.
inline bool CheckWith(std::initializer_list<const char*> programs, const char* package) {
  const std::string missing = MissingPrograms(programs, package);
  if (missing.empty()) return true;
  if (ToolsRequired())
    ADD_FAILURE() << missing;
  else
    std::printf("[   NOTE   ] not checked: %s\n", missing.c_str());
  return false;
}

}  // namespace testsupport

// Ends the test when `what` is missing: a failure where tools are required,
// else a skip.
#define TARVEL_TOOL_MISSING(what)                              \
  do {                                                         \
    if (testsupport::ToolsRequired()) FAIL() << (what);        \
    GTEST_SKIP() << (what);                                    \
  } while (0)

// Ends the test unless the programs after the package name are on the PATH.
#define TARVEL_NEED_PROGRAMS(package, ...)                                                   \
  do {                                                                                       \
    const std::string tarvelMissing = testsupport::MissingPrograms({__VA_ARGS__}, package); \
    if (!tarvelMissing.empty()) TARVEL_TOOL_MISSING(tarvelMissing);                          \
  } while (0)
