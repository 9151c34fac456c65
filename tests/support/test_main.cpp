/*
 * Gives each test its own working directory: OnTestStart remembers the current one and enters the
 * new one, OnTestEnd goes back and cleans up.
 */
#include "support/scratch_dir.h"

#include <cstdlib>
#include <unistd.h>

namespace testsupport {

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvel_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void ScratchDirListener::OnTestStart(const ::testing::TestInfo&) {
  home_ = std::filesystem::current_path();
  dir_ = make_dir ? make_dir() : MakeTempDir();
  std::filesystem::current_path(dir_);
}

void ScratchDirListener::OnTestEnd(const ::testing::TestInfo& info) {
  std::filesystem::current_path(home_);
  // Runs before the removal: with MPI the processes wait here until all have left the shared
  // directory.
  if (after_test) after_test();
  // Keep the directory of a failed test for inspection.
  std::error_code ignored;
  if (remove_dir && info.result() && info.result()->Passed() && !std::getenv("TARVEL_KEEP_TEST_DIRS"))
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace testsupport

#ifndef TARVEL_TEST_MAIN_MPI
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new testsupport::ScratchDirListener);
  return RUN_ALL_TESTS();
}
#endif
