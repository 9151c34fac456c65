// The diagnostics log in the MPI program: per-process file names, process 0
// alone writes, and the console prefix of process 0. All processes of a test
// share one working directory.
#include "framework/diaglog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "framework/diaglog_test_util.h"
#include "framework/exchange.h"
#include "support/test_support.h"

namespace {

using diaglogtest::ConsoleCapture;
using diaglogtest::EntriesOf;
using diaglogtest::ExpectWellFormed;
using diaglogtest::Line;

// A set, because directory iteration has no fixed order; subdirectories count as entries too.
std::set<std::string> WorkingDirectoryEntries() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(DiagnosticsLogMpi, OnlyProcessZeroWritesItsSuffixedFile) {
  const int rank = exchange::Rank();
  {
    // The inner scope destroys the log before the barrier, so process 0 inspects the directory
    // only once every process is done with its log.
    DiagnosticsLog log("diag.xml", 4);
    EXPECT_EQ(log.ProcessNumber(), rank);
    EXPECT_EQ(log.FileName(), "diag_" + std::to_string(rank) + ".xml");
    log << "WARNING: from every process " << 7 << "[end-entry]";
  }
  exchange::Barrier();
  if (rank == 0) {
    // Comparing the whole set also shows that no other process left a file, such as diag_1.xml.
    EXPECT_EQ(WorkingDirectoryEntries(), std::set<std::string>{"diag_0.xml"});
    EXPECT_EQ(EntriesOf(testsupport::ReadFile("diag_0.xml")), Line(2, "from every process 7"));
    ExpectWellFormed("diag_0.xml");
  }
}

TEST(DiagnosticsLogMpi, ReplacesFromLastDotWithProcessSuffix) {
  const int rank = exchange::Rank();
  const std::string suffix = "_" + std::to_string(rank) + ".xml";
  // One process creates the shared directory, and the barrier keeps the others from opening a log
  // before it exists.
  if (rank == 0) std::filesystem::create_directory("out");
  exchange::Barrier();
  // "../diag": the last '.' lies in the directory part, so the name is cut there.
  const std::pair<std::string, std::string> names[] = {{"run.v2.xml", "run.v2" + suffix},
                                                        {"out/diag", "out/diag" + suffix},
                                                        {"../diag", "." + suffix},
                                                        {"", "Tarvel_Diag" + suffix}};
  // On process 1, "run.v2.xml" is cut at its last dot and becomes "run.v2_1.xml", while "out/diag"
  // has no dot and becomes "out/diag_1.xml".
  for (const auto& [given, expected] : names) {
    {
      DiagnosticsLog log(given, 4);
      EXPECT_EQ(log.FileName(), expected) << given;
    }
    exchange::Barrier();
    if (rank == 0) {
      EXPECT_TRUE(testsupport::FileExists(expected)) << expected;
      ExpectWellFormed(expected);
    }
  }
}

TEST(DiagnosticsLogMpi, ConsoleLinesAfterTheFirstCarryProcessZeroPrefix) {
  ConsoleCapture console;
  {
    DiagnosticsLog log("diag.xml", 4);
    log << "INFO: first[end-entry]" << "ERROR: second\nline two[end-entry]" << "SKIP: third[end-entry]";
  }
  if (exchange::Rank() == 0) {
    // The prefix follows the newline that ends an entry, not one inside it: "first" has none,
    // "line two" has none, and one is left over after "third".
    EXPECT_EQ(console.Text(), "first\n(mpi-rank  0) second\nline two\n(mpi-rank  0) third\n(mpi-rank  0) ");
  } else {
    EXPECT_EQ(console.Text(), "");
  }
}

TEST(DiagnosticsLogMpi, FallsBackToUnsuffixedDefaultName) {
  const int rank = exchange::Rank();
  // Declared before the log, so that it catches what the constructor prints.
  ConsoleCapture console;
  {
    DiagnosticsLog log("missing/diag.xml", 4);
    // Only process 0 tries to open a file, so only its name falls back; the others keep the
    // suffixed name although "missing" does not exist.
    EXPECT_EQ(log.FileName(), rank == 0 ? "Tarvel_Diag.xml" : "missing/diag_" + std::to_string(rank) + ".xml");
  }
  exchange::Barrier();
  if (rank == 0) {
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // allows later text.
    EXPECT_EQ(console.Text().rfind(
                  "(mpi-rank  0) \n ----- Warning -----\n error opening diagnostics output file missing/diag_0.xml\n"
                  "(mpi-rank  0) \nusing default name Tarvel_Diag.xml in actual working directory\n",
                  0),
              0u)
        << console.Text();
    EXPECT_EQ(WorkingDirectoryEntries(), std::set<std::string>{"Tarvel_Diag.xml"});
    ExpectWellFormed("Tarvel_Diag.xml");
  } else {
    EXPECT_EQ(console.Text(), "");
  }
}

TEST(DiagnosticsLogMpi, OnlyProcessZeroThrows320) {
  const int rank = exchange::Rank();
  // A directory of that name cannot be opened as a file, so on process 0 the default name fails
  // after the given one.
  if (rank == 0) std::filesystem::create_directory("Tarvel_Diag.xml");
  exchange::Barrier();
  ConsoleCapture console;
  int code = 0;
  try {
    DiagnosticsLog log("missing/diag.xml", 4);
  } catch (int thrown) {
    code = thrown;
  }
  // Code 0 means that the constructor did not throw.
  EXPECT_EQ(code, rank == 0 ? 320 : 0);
  if (rank == 0) {
    EXPECT_NE(console.Text().find("(mpi-rank  0) Error opening diagnostics output file Tarvel_Diag.xml\n"),
              std::string::npos);
  }
}

}  // namespace
