// The storage state files of a run's end: every module's section goes into
// one side file that replaces the state file only when all are whole.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "support/test_support.h"

namespace {

using storagefile::StateFiles;

bool WriteSection(StateFiles& files, const std::string& path, const std::string& text) {
  std::FILE* file = files.Open(path);
  if (file == nullptr) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return files.EndSection(path, written);
}

TEST(StateFiles, SectionsReplaceTheEarlierStateOnlyAtCommit) {
  testsupport::WriteFile("state.txt", "[earlier]\nstate of the run before, longer than the new one\n");
  std::string log;
  {
    DiagnosticsLog diag("diag.xml", 4);
    StateFiles files;
    EXPECT_TRUE(WriteSection(files, "state.txt", "[routing]\n"));
    EXPECT_TRUE(WriteSection(files, "state.txt", "[soil]\n"));
    // Until the last section is in, a reader finds the earlier state.
    EXPECT_EQ(testsupport::ReadFile("state.txt"), "[earlier]\nstate of the run before, longer than the new one\n");
    EXPECT_EQ(files.Commit(diag), 0);
  }
  // The earlier file's content is replaced, not appended to.
  EXPECT_EQ(testsupport::ReadFile("state.txt"), "[routing]\n[soil]\n");
  EXPECT_FALSE(testsupport::FileExists("state.txt.tmp"));
  EXPECT_EQ(testsupport::ReadFile("diag.xml").find("storage content"), std::string::npos);
}

TEST(StateFiles, ASectionLostToAFullDiskKeepsTheEarlierStateWhole) {
  testsupport::WriteFile("state.txt", "earlier");
  testsupport::WriteFile("other.txt", "other earlier");
  {
    DiagnosticsLog diag("diag.xml", 4);
    StateFiles files;
    EXPECT_TRUE(WriteSection(files, "state.txt", "[soil]\n"));
    EXPECT_TRUE(WriteSection(files, "other.txt", "[other]\n"));
    {
      // A file size limit stands in for the disk that fills.
      testsupport::FileSizeLimit limit(64);
      EXPECT_FALSE(WriteSection(files, "state.txt", std::string(8192, 's')));
    }
    // The lost file is gone at once (its space is wanted), and a later
    // section cannot start it anew without the ones before.
    EXPECT_FALSE(testsupport::FileExists("state.txt.tmp"));
    EXPECT_EQ(files.Open("state.txt"), nullptr);
    EXPECT_FALSE(files.EndSection("state.txt", true));
    // The other file is whole but part of the same state: a run continues
    // from all files together, so it is held back as well.
    EXPECT_EQ(files.Commit(diag), storagefile::kWriteError);
  }
  EXPECT_EQ(testsupport::ReadFile("state.txt"), "earlier");
  EXPECT_EQ(testsupport::ReadFile("other.txt"), "other earlier");
  EXPECT_FALSE(testsupport::FileExists("other.txt.tmp"));
  const std::string log = testsupport::ReadFile("diag.xml");
  EXPECT_NE(log.find("storage content file other.txt is not replaced: the rest of the storage state could not be "
                     "written"),
            std::string::npos);
  EXPECT_EQ(log.find("storage content file state.txt is not"), std::string::npos);
}

TEST(StateFiles, AFailedWriteIsLostEvenWhenTheBytesFitTheBuffer) {
  testsupport::WriteFile("state.txt", "earlier");
  {
    DiagnosticsLog diag("diag.xml", 4);
    StateFiles files;
    ASSERT_NE(files.Open("state.txt"), nullptr);
    EXPECT_FALSE(files.EndSection("state.txt", false));
    EXPECT_EQ(files.Commit(diag), 0);
  }
  EXPECT_EQ(testsupport::ReadFile("state.txt"), "earlier");
  EXPECT_FALSE(testsupport::FileExists("state.txt.tmp"));
}

TEST(StateFiles, AFileThatCannotBeOpenedStaysLost) {
  std::filesystem::create_directory("taken");
  DiagnosticsLog diag("diag.xml", 4);
  StateFiles files;
  EXPECT_EQ(files.Open("taken"), nullptr);
  EXPECT_EQ(files.Open("missing/state.txt"), nullptr);
  EXPECT_EQ(files.Commit(diag), 0);
  EXPECT_TRUE(std::filesystem::is_directory("taken"));
}

TEST(StateFiles, ATargetThatCannotBeReplacedEndsWith18AndNamesIt) {
  std::filesystem::remove_all("state.txt");
  {
    DiagnosticsLog diag("diag.xml", 4);
    StateFiles files;
    EXPECT_TRUE(WriteSection(files, "state.txt", "[soil]\n"));
    // A directory takes the name before the commit: the rename must fail.
    std::filesystem::create_directory("state.txt");
    EXPECT_EQ(files.Commit(diag), storagefile::kWriteError);
  }
  EXPECT_TRUE(std::filesystem::is_directory("state.txt"));
  EXPECT_FALSE(testsupport::FileExists("state.txt.tmp"));
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("error writing storage content file state.txt"), std::string::npos);
  std::filesystem::remove_all("state.txt");
}

TEST(StateFiles, ASectionNeverEndedKeepsTheEarlierStateAndEndsWith18) {
  // Its writer failed part way (it threw before ending the section).
  testsupport::WriteFile("state.txt", "earlier");
  {
    DiagnosticsLog diag("diag.xml", 4);
    StateFiles files;
    EXPECT_TRUE(WriteSection(files, "state.txt", "[routing]\n"));
    std::FILE* file = files.Open("state.txt");
    ASSERT_NE(file, nullptr);
    std::fputs("[soil]\n1 2", file);
    EXPECT_EQ(files.Commit(diag), storagefile::kWriteError);
  }
  EXPECT_EQ(testsupport::ReadFile("state.txt"), "earlier");
  EXPECT_FALSE(testsupport::FileExists("state.txt.tmp"));
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("error writing storage content file state.txt"), std::string::npos);
}

TEST(StateFiles, UncommittedFilesAreRemovedAndTheTargetsKept) {
  testsupport::WriteFile("state.txt", "earlier");
  {
    StateFiles files;
    EXPECT_TRUE(WriteSection(files, "state.txt", "[soil]\n"));
    EXPECT_TRUE(testsupport::FileExists("state.txt.tmp"));
  }
  EXPECT_EQ(testsupport::ReadFile("state.txt"), "earlier");
  EXPECT_FALSE(testsupport::FileExists("state.txt.tmp"));
}

TEST(StorageFileSections, AreWrittenInPlaceWithoutStateFiles) {
  // Without the run's state files a section opens the file itself: created,
  // or appended to when a section came before.
  testsupport::WriteFile("state.txt", "earlier\n");
  DiagnosticsLog diag("diag.xml", 4);
  for (const bool append : {false, true}) {
    std::FILE* file = storagefile::OpenForWriting(diag, "state.txt", append);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(storagefile::Close(diag, "state.txt", file, std::fputs("[section]\n", file) >= 0), 0);
  }
  EXPECT_EQ(testsupport::ReadFile("state.txt"), "[section]\n[section]\n");
}

}  // namespace
