// Test main of the MPI test binaries: MPI starts before any test (the
// diagnostics log and the model objects query the process number when they
// are built), all processes share one scratch directory per test, and the
// binary fails when any process failed.
#define TARVEL_TEST_MAIN_MPI
#include "test_main.cpp"

#include <mpi.h>

#include <cstdio>
#include <cstring>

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

// The hand-made process layouts of the tests (testdecomp::SevenByNineFixture
// and its kin) give every process cells on at most this many processes. The
// division of a run never leaves a process without cells, so the tests do
// not run on layouts that would.
constexpr int kLargestLayoutProcessCount = 4;

}  // namespace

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
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  int anyFailed = 0;
  MPI_Allreduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return anyFailed;
}
