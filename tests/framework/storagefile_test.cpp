// The storage state files of a run's end: every module's section goes into
// one side file that replaces the state file only when all are whole.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "framework/zonerecord.h"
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
  // It begins with the process count of the run that wrote it.
  EXPECT_EQ(testsupport::ReadFile("state.txt"), "[storage_state]\n1 (number of processes)\n[routing]\n[soil]\n");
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

TEST(StateProcessCount, OnlyAStateOfAnotherCountIsRefused) {
  // This build is one process. A state without the head (older programs)
  // or without a file of its own is left to the sections' readers.
  const struct {
    const char* text;  // null: no file
    bool refused;
  } cases[] = {{"[storage_state]\n1 (number of processes)\n[routing_model_v2]\n", false},
               {"[storage_state]\n2 (number of processes)\n[routing_model_v2]\n", true},
               {"[storage_state]\n12 (number of processes)\n", true},
               {"[routing_model_v2]\n60.000 (timestep in minutes)\n", false},
               {"", false},
               {nullptr, false}};
  for (const auto& c : cases) {
    std::filesystem::remove("state.txt_0");
    if (c.text != nullptr) testsupport::WriteFile("state.txt_0", c.text);
    int code = 0;
    {
      DiagnosticsLog diag("diag.xml", 4);
      try {
        storagefile::RequireStateOfThisProcessCount(diag, "state.txt_0");
      } catch (int thrown) {
        code = thrown;
      }
    }
    EXPECT_EQ(code, c.refused ? storagefile::kContentError : 0) << (c.text ? c.text : "no file");
    if (c.refused) {
      const std::string log = testsupport::ReadFile("diag.xml");
      const std::string count = std::string(c.text).substr(16, c.text[17] == ' ' ? 1 : 2);
      EXPECT_NE(log.find("state.txt_0 was written by a run of " + count + " processes, this run has 1"),
                std::string::npos)
          << log;
    }
  }
}

TEST(StateValues, AreCheckedAsInputValuesAndNameFileSectionEntryAndValue) {
  constexpr InputRange<double> kContent{"reservoir content", 0.0, HUGE_VAL};
  const struct {
    const char* text;
    const char* message;  // null: read
  } cases[] = {{"5033.25 (content)", nullptr},
               {"0", nullptr},
               {"nan", "state.txt_0, [routing_model_v2], reservoir content: nan is outside 0 to inf"},
               {"-inf", "reservoir content: -inf is outside"},
               {"inf", "reservoir content: inf is outside"},
               {"-1e-3", "reservoir content: -0.001 is outside"},
               {"lots", "state.txt_0, [routing_model_v2], reservoir content: no number to read"},
               {"", "reservoir content: no number to read"}};
  for (const auto& c : cases) {
    testsupport::WriteFile("values.txt", c.text);
    int code = 0;
    double value = -1.0;
    {
      DiagnosticsLog diag("diag.xml", 4);
      std::FILE* file = std::fopen("values.txt", "rt");
      ASSERT_NE(file, nullptr);
      try {
        value = storagefile::ReadStateValue({diag, "state.txt_0", "[routing_model_v2]"}, file, kContent);
      } catch (int thrown) {
        code = thrown;
      }
      std::fclose(file);
    }
    if (c.message == nullptr) {
      EXPECT_EQ(code, 0) << c.text;
      EXPECT_EQ(value, std::strtod(c.text, nullptr));
      continue;
    }
    EXPECT_EQ(code, storagefile::kContentError) << c.text;
    const std::string log = testsupport::ReadFile("diag.xml");
    EXPECT_NE(log.find(c.message), std::string::npos) << c.text << "\n" << log;
  }
}

TEST(StateValues, AZoneRecordHoldsNoNegativeCellsAndOnlyNumbers) {
  const struct {
    ZoneRecord zone;
    bool refused;
  } cases[] = {{{3.0, -0.25, 1.0, 0.5, 3.0}, false},  // water on its way keeps its sign
               {{-1.0, 0.0, 1.0, 0.5, 3.0}, true},
               {{3.0, std::nan(""), 1.0, 0.5, 3.0}, true},
               {{3.0, 0.0, 1.0, -0.5, 3.0}, true},
               {{3.0, 0.0, 1.0, 0.5, HUGE_VAL}, true}};
  for (const auto& c : cases) {
    DiagnosticsLog diag("diag.xml", 4);
    int code = 0;
    try {
      storagefile::RequireStateZone({diag, "state.txt_0", "[unsatzon_model_v2]"}, c.zone);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.refused ? storagefile::kContentError : 0) << c.zone.weightSum << " " << c.zone.valueSum;
  }
}

}  // namespace
