#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testsupport {

// Moves every test into a fresh temporary working directory, so that files
// written to the working directory (diagnostics, run log) never mix.
class ScratchDirListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override;
  void OnTestEnd(const ::testing::TestInfo& info) override;

  std::string (*make_dir)() = nullptr;
  void (*after_test)() = nullptr;
  bool remove_dir = true;  // false on all MPI processes but 0

 private:
  std::filesystem::path home_;
  std::filesystem::path dir_;
};

std::string MakeTempDir();

}  // namespace testsupport
