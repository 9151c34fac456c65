// Test main of the MPI test binaries: MPI starts before any test (the
// diagnostics log and the model objects query the process number when they
// are built), all processes share one scratch directory per test, and the
// first failed check on any process ends every process with its message.
#define TARVEL_TEST_MAIN_MPI
#include "test_main.cpp"
#include "support/test_support.h"

#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::string SharedTempDir() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  char name[4096] = {0};
  if (rank == 0) {
    std::string dir = testsupport::MakeTempDir();
    std::strncpy(name, dir.c_str(), sizeof(name) - 1);
  }
  MPI_Bcast(name, sizeof(name), MPI_CHAR, 0, MPI_COMM_WORLD);
  return name;
}

void MeetAfterTest() { MPI_Barrier(MPI_COMM_WORLD); }

// A check that fails on one process ends all of them at once: the others
// may wait in a collective call that the failed one, leaving its test, never
// makes, and only process 0 prints the test progress. The message goes to
// the console before the abort, so that the failure shows within seconds
// instead of as a timeout.
class AbortOnFailure : public ::testing::EmptyTestEventListener {
 public:
  // GoogleTest holds its lock while it reports a result, so the test is
  // noted here rather than asked for then.
  void OnTestStart(const ::testing::TestInfo& info) override { test_ = &info; }
  void OnTestEnd(const ::testing::TestInfo&) override { test_ = nullptr; }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::fflush(stdout);
    std::fprintf(stderr, "[  FAILED  ] %s%s%s on process %d of %d, which ends every process:\n%s:%d: Failure\n%s\n",
                 test_ ? test_->test_suite_name() : "outside the tests", test_ ? "." : "", test_ ? test_->name() : "",
                 rank, size, result.file_name() ? result.file_name() : "unknown file", result.line_number(),
                 result.message());
    std::fflush(stderr);
    // mpiexec drops what it has not yet passed on when it ends the others.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    MPI_Abort(MPI_COMM_WORLD, 1);
  }

 private:
  const ::testing::TestInfo* test_ = nullptr;
};

// The hand-made process layouts of the tests (testdecomp::SevenByNineFixture
// and its kin) give every process cells on at most this many processes. The
// division of a run never leaves a process without cells, so the tests do
// not run on layouts that would.
constexpr int kLargestLayoutProcessCount = 4;

}  // namespace

namespace testsupport {

void OnProcessZeroAlone(const std::function<void()>& write) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) write();
  MPI_Barrier(MPI_COMM_WORLD);
}

void WriteShared(const std::string& path, const std::string& content) {
  OnProcessZeroAlone([&] { WriteFile(path, content); });
}

}  // namespace testsupport

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size > kLargestLayoutProcessCount) {
    if (rank == 0)
      std::printf("[  SKIPPED ] every test: the test layouts give cells to %d processes at most, not to %d\n",
                  kLargestLayoutProcessCount, size);
    MPI_Finalize();
    return 0;
  }
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  // Only process 0 prints the test progress; failures of others still count.
  if (rank != 0) delete listeners.Release(listeners.default_result_printer());
  auto* scratch = new testsupport::ScratchDirListener;
  scratch->make_dir = SharedTempDir;
  scratch->after_test = MeetAfterTest;
  scratch->remove_dir = rank == 0;
  listeners.Append(scratch);
  listeners.Append(new AbortOnFailure);
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  int anyFailed = 0;
  MPI_Allreduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return anyFailed;
}
