// Files written whole or not at all: a failing write leaves the target as it
// was and no side file behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "framework/wholefile.h"
#include "support/test_support.h"

namespace {

TEST(WriteFileWhole, ReplacesTheTargetWithAllBytes) {
  testsupport::WriteFile("out.bin", "an older and longer content");
  const std::string bytes("a\0b\xff", 4);
  EXPECT_EQ(WriteFileWhole("out.bin", bytes), 0);
  EXPECT_EQ(testsupport::ReadFile("out.bin"), bytes);
  EXPECT_FALSE(testsupport::FileExists("out.bin.tmp"));
}

TEST(WriteFileWhole, AFailureKeepsTheTargetAndReportsTheCause) {
  struct Case {
    const char* name;
    const char* path;
    int error;
  } cases[] = {
      {"a directory holds the name", "taken", EISDIR},
      {"the directory does not exist", "missing/out.bin", ENOENT},
  };
  std::filesystem::create_directory("taken");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteFileWhole(c.path, "bytes"), c.error);
    EXPECT_FALSE(testsupport::FileExists(std::string(c.path) + ".tmp"));
  }
  EXPECT_TRUE(std::filesystem::is_directory("taken"));
}

TEST(WriteFileWhole, ADiskThatFillsMidwayLeavesTheOldFile) {
  // A file size limit stands in for a full disk: the write stops part way.
  testsupport::WriteFile("out.bin", "old");
  int error = 0;
  {
    testsupport::FileSizeLimit limit(16);
    error = WriteFileWhole("out.bin", std::string(64 * 1024, 'x'));
  }
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(testsupport::ReadFile("out.bin"), "old");
  EXPECT_FALSE(testsupport::FileExists("out.bin.tmp"));
}

}  // namespace
