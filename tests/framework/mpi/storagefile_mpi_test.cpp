// The storage state files of a run's end between real MPI processes on 1 to
// 4 processes: each process has its own file, and the files are one state,
// so none replaces its earlier file unless all of them are whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/storagefile.h"
#include "support/test_support.h"

namespace {

using storagefile::StateFiles;

class StateFilesMpi : public ::testing::Test {
 protected:
  StateFilesMpi()
      : rank_(exchange::Rank()),
        size_(exchange::Size()),
        path_("state.txt_" + std::to_string(rank_)),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    testsupport::WriteFile(path_, "earlier " + std::to_string(rank_));
  }

  // The section of this process, written whole unless lost.
  void WriteSection(StateFiles& files, bool lost) {
    std::FILE* file = files.Open(path_);
    ASSERT_NE(file, nullptr);
    const bool written = std::fputs(("[soil]\n" + std::to_string(rank_) + "\n").c_str(), file) >= 0;
    EXPECT_EQ(files.EndSection(path_, written && !lost), !lost);
  }

  // A file written whole begins with the run's process count.
  std::string Head() const { return "[storage_state]\n" + std::to_string(size_) + " (number of processes)\n"; }

  int rank_;
  int size_;
  std::string path_;
  std::unique_ptr<DiagnosticsLog> log_;
};

TEST_F(StateFilesMpi, EveryProcessReplacesItsFileWhenAllAreWhole) {
  {
    StateFiles files;
    WriteSection(files, false);
    EXPECT_EQ(files.Commit(*log_), 0);
  }
  EXPECT_EQ(testsupport::ReadFile(path_), Head() + "[soil]\n" + std::to_string(rank_) + "\n");
  EXPECT_FALSE(testsupport::FileExists(path_ + ".tmp"));
}

TEST_F(StateFilesMpi, ALossOnTheLastProcessKeepsEveryEarlierFile) {
  const bool lost = rank_ == size_ - 1;
  {
    StateFiles files;
    WriteSection(files, lost);
    // The process that lost its section has raised its code already; the
    // others end with the same code, their whole files held back.
    EXPECT_EQ(files.Commit(*log_), lost ? 0 : storagefile::kWriteError);
  }
  EXPECT_EQ(testsupport::ReadFile(path_), "earlier " + std::to_string(rank_));
  EXPECT_FALSE(testsupport::FileExists(path_ + ".tmp"));
}

TEST_F(StateFilesMpi, AProcessWithoutAFileStillTakesPart) {
  // Only process 0 writes (the routing's unnamed file); the others have no
  // file but meet it in the commit.
  {
    StateFiles files;
    if (rank_ == 0) WriteSection(files, false);
    EXPECT_EQ(files.Commit(*log_), 0);
  }
  const std::string expected = rank_ == 0 ? Head() + "[soil]\n0\n" : "earlier " + std::to_string(rank_);
  EXPECT_EQ(testsupport::ReadFile(path_), expected);
}

TEST_F(StateFilesMpi, AStateOfAnotherProcessCountEndsEveryProcessTogether) {
  // Process 0 reads the count of its own file, which a state of any count
  // has; a process without a file of its own ends with the others.
  for (const int written : {size_, size_ + 1}) {
    if (rank_ == 0)
      testsupport::WriteFile(path_, "[storage_state]\n" + std::to_string(written) + " (number of processes)\n");
    else
      std::remove(path_.c_str());
    exchange::Barrier();
    int code = 0;
    try {
      storagefile::RequireStateOfThisProcessCount(*log_, path_);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, written == size_ ? 0 : storagefile::kContentError) << written;
    exchange::Barrier();
  }
}

}  // namespace
