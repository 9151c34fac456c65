/*
 * Checks how a grid split into regions is described, walked and exchanged, all from one test
 * program. Decompositions built from the same region text for different process numbers stand side
 * by side, so the tables of a sender and its receiver can be compared directly. The walk tests
 * hand descriptor rows to the root or the own-strip walk and record what the callbacks get, up to
 * a thrown 120. The later tests call the exchange functions linked in here without MPI and expect
 * data to stay where it is, while a child process shows the assertion against calls from an OpenMP
 * region.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "decomposition_builder.h"
#include "diaglog_test_util.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/strips.h"
#include "support/test_support.h"
#include "support/tools.h"

using testdecomp::CellValue;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;
using testdecomp::TestStack;

namespace {

// Copies ncols + 1 values, because a descriptor row has a leading entry in front of its pairs: ten
// values for the nine-column fixture. The zeros behind the last pair are part of the comparison.
std::vector<double> DescriptorRow(Decomposition& d, int row) {
  return std::vector<double>(d.descriptors()[row], d.descriptors()[row] + d.ncols() + 1);
}

}  // namespace

// Worked by hand from the region grid with the division rules: descriptor
// run lists, own strips, halo lists (a gap inside one peer's cells of a row
// stretches the record), cell counts and own rows.
TEST(ProcessDivisionBuilder, BuildsHandWorkedTablesForThreeProcesses) {
  const auto fixture = testdecomp::SevenByNineFixture(3);
  Decomposition p0(fixture, 0, 3), p1(fixture, 1, 3), p2(fixture, 2, 3);

  const double nd = kNodata;
  // On process 0 a row starts with the number of cells before the first run, followed by pairs of
  // owner and cell count. Here 1 cell is skipped, process 2 has columns 2 to 7 and 2 nodata cells
  // follow: 1 + 6 + 2 = 9 columns.
  EXPECT_EQ(DescriptorRow(p0, 1), (std::vector<double>{1, 2, 6, nd, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DescriptorRow(p0, 3), (std::vector<double>{1, 2, 2, nd, 1, 1, 5, 0, 0, 0}));
  // Owner 0 is a real entry here: the pair 0, 5 gives process 0 columns 3 to 7. An owner of zero
  // therefore cannot mark the end of the list by itself; the unused tail has a zero count as well.
  EXPECT_EQ(DescriptorRow(p0, 5), (std::vector<double>{0, 1, 2, 0, 5, nd, 2, 0, 0, 0}));
  EXPECT_EQ(DescriptorRow(p0, 6), (std::vector<double>{9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Away from process 0 the pairs are first column and cell count of the process's own strips, and
  // the leading entry is 0. Row 4 below reads as columns 1 to 4 and columns 7 to 9.
  EXPECT_EQ(DescriptorRow(p1, 3), (std::vector<double>{0, 5, 5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DescriptorRow(p1, 4), (std::vector<double>{0, 1, 4, 7, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DescriptorRow(p1, 5), (std::vector<double>{0, 1, 2, 0, 0, 0, 0, 0, 0, 0}));

  // A record is row, first column, cell count and peer. Process 1 owns columns 1 to 4 and 7 to 9
  // of row 4, and process 0 needs columns 2 to 8 around its strip in row 5. One record of 7 cells
  // covers them, with columns 5 and 6 carried along in the gap.
  EXPECT_EQ(p0.haloReceive(), (std::vector<StripRecord>{{4, 2, 7, 1}, {5, 2, 1, 1}}));
  EXPECT_EQ(p1.haloReceive(), (std::vector<StripRecord>{{2, 4, 6, 2}, {3, 2, 2, 2}, {5, 3, 5, 0}}));
  // A halo run at the end of one row and one at the start of the next stay
  // two records.
  EXPECT_EQ(p2.haloReceive(), (std::vector<StripRecord>{{3, 5, 5, 1}, {4, 1, 4, 1}}));
  // Send records must match the receive records of the other side in cells and order, with the
  // peer exchanged: the first two are p0's receive list, the last two p2's. Grouping them by
  // receiver makes the rows run 4, 5, 3, 4.
  EXPECT_EQ(p1.haloSend(), (std::vector<StripRecord>{{4, 2, 7, 0}, {5, 2, 1, 0}, {3, 5, 5, 2}, {4, 1, 4, 2}}));
  EXPECT_EQ(p0.haloSend(), (std::vector<StripRecord>{{5, 3, 5, 1}}));

  // Cells owned, indexed by process. Process 1 has 5 in row 3, 4 + 3 in row 4 and 2 in row 5,
  // which makes 14.
  EXPECT_EQ(p1.cellCounts(), (std::vector<std::int64_t>{13, 14, 16, 0}));
  EXPECT_EQ(p1.ownRows(), std::make_pair(3, 5));
  // The stored rows reach one halo row beyond the own rows 3 to 5 on both sides.
  EXPECT_EQ(p1.firstRow(), 2);
  EXPECT_EQ(p1.lastRow(), 6);
  // Only own rows carry a column range away from process 0.
  EXPECT_EQ(p1.rowColumnRange()[2].last, -1);
  EXPECT_EQ(p1.rowColumnRange()[4].first, 1);
  // Row 6 holds no region cell. Columns count from 1, so a first column of 0 cannot be mistaken
  // for a real one.
  EXPECT_EQ(p0.rowColumnRange()[6].first, 0);
  EXPECT_EQ(p0.rowColumnRange()[1].first, 2);
}

namespace {

// One walk and its outcome. The process number selects the walk: 0 takes the root walk over the
// whole grid, another number the walk over its own strips.
struct WalkCase {
  const char* name;
  std::vector<std::string> regions;
  int process;
  int processCount;
  OverflowText text;
  std::vector<std::tuple<int, int, int>> expected;  // row, peer (root walk) or 0, column, count
  const char* fatal;  // expected FATAL entry of the overflow, or null
};

// True when the diagnostics file holds the text as a FATAL (level 0) entry.
bool HasFatalEntry(const std::string& file, const std::string& text) {
  for (const std::string& line : diaglogtest::Lines(testsupport::ReadFile(file))) {
    // Level and text must stand on the same line; the text logged at another level does not count.
    if (line.find("level=\"0\"") != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Collects the visited runs in the caller's vector, not just in the return value: when a walk
// throws, nothing is returned, but the runs seen before the throw are still there to compare.
std::vector<std::tuple<int, int, int>> Walk(Decomposition& d, ProcessDivision view, DiagnosticsLog& log,
                                           OverflowText text, std::vector<std::tuple<int, int, int>>& seen) {
  if (view.processNumber == 0) {
    for (int row = 1; row <= view.nrows; ++row)
      WalkRootRuns(view, row, log, text, [&](int peer, int column, int count) {
        // Peer and row share one number, 203 being peer 2 in row 3. This stays unambiguous while
        // the grids have fewer than 100 rows.
        seen.emplace_back(peer * 100 + row, column, count);
      });
  } else {
    for (int row = view.firstOwnRow; row <= view.lastOwnRow; ++row)
      WalkOwnStrips(view, row, log, text, [&](int column, int count) { seen.emplace_back(row, column, count); });
  }
  (void)d;
  return seen;
}

}  // namespace

namespace {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WalkCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class DescriptorWalk : public ::testing::TestWithParam<WalkCase> {};

// Runs are encoded as peer * 100 + row for process 0's walk.
TEST_P(DescriptorWalk, VisitsRunsInColumnOrderAndStopsOnOverflowWith120) {
  const WalkCase& c = GetParam();
  Decomposition d(c.regions, c.process, c.processCount);
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log("diag.xml", 4);
  std::vector<std::tuple<int, int, int>> seen;
  int thrown = 0;
  try {
    Walk(d, d.View(), log, c.text, seen);
  } catch (int code) {
    thrown = code;
  }
  // The file is read back below, so the log is closed first.
  log.Close();
  EXPECT_EQ(seen, c.expected);  // transfers made before the overflow stay made
  if (c.fatal != nullptr) {
    EXPECT_EQ(thrown, 120);
    const std::string fatal = c.fatal;
    // The expected texts begin with "FATAL: ", which is 7 characters long. The rest has to appear
    // both on the console and in the file.
    EXPECT_NE(console.Text().find(fatal.substr(7)), std::string::npos) << console.Text();
    EXPECT_TRUE(HasFatalEntry(log.FileName(), fatal.substr(7))) << testsupport::ReadFile(log.FileName());
  } else {
    EXPECT_EQ(thrown, 0) << console.Text();
  }
}

// Ten values per nine-column row hold the leading entry and four pairs, so a row that fills all
// four ends with 120 even though its strips were all visited. With three columns there are four
// values, and a single pair already leaves no room for the next. The root cases leave out process
// 0's own run in row 5, since nothing has to be sent for it.
INSTANTIATE_TEST_SUITE_P(
    Rows, DescriptorWalk,
    ::testing::Values(
        WalkCase{"RootOfSevenByNine", testdecomp::SevenByNineFixture(3), 0, 3, OverflowText::kInRow,
                 {{201, 2, 6}, {202, 1, 2}, {202, 4, 6}, {203, 2, 2}, {103, 5, 5}, {104, 1, 4}, {104, 7, 3},
                  {105, 1, 2}},
                 nullptr},
        WalkCase{"OwnStripsOfSevenByNine", testdecomp::SevenByNineFixture(3), 1, 3, OverflowText::kInRow,
                 {{3, 5, 5}, {4, 1, 4}, {4, 7, 3}, {5, 1, 2}}, nullptr},
        WalkCase{"RootThreeColumns", {"1 1 1", "0 0 0"}, 0, 2, OverflowText::kInRow, {{101, 1, 3}},
                 "FATAL: MPI-Regions: to much strips to be stored in a grid row in row 1"},
        WalkCase{"OwnThreeColumns", {"1 1 1", "0 0 0"}, 1, 2, OverflowText::kInRowParenthesised, {{1, 1, 3}},
                 "FATAL: MPI-Regions: to much strips to be stored in a grid row (in row 1)"},
        // The trailing nodata run is the fourth pair: no room for a fifth.
        WalkCase{"RootTrailingNodataRun", {". 2 2 . 1 1 . . .", "0 0 0 0 0 0 0 0 0"}, 0, 3, OverflowText::kInRow,
                 {{201, 2, 2}, {101, 5, 2}},
                 "FATAL: MPI-Regions: to much strips to be stored in a grid row in row 1"},
        WalkCase{"OwnFourStripsInNineColumns", {"1 . 1 . 1 . 1 0 0"}, 1, 2, OverflowText::kInRow,
                 {{1, 1, 1}, {1, 3, 1}, {1, 5, 1}, {1, 7, 1}},
                 "FATAL: MPI-Regions: to much strips to be stored in a grid row in row 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoneRecords, SumAddsWeightValueAndFactorSumsOnly) {
  // Two records of five values. Positions 0, 1 and 4 are added, as in 50 + 5 = 55, while positions
  // 2 and 3 keep the target's 30 and 40.
  const double in[] = {1, 2, 3, 4, 5, 0.5, 0.25, 7, 8, 0.125};
  double inout[] = {10, 20, 30, 40, 50, 1, 1, 70, 80, 1};
  SumZoneRecords(in, inout, 2);
  EXPECT_EQ(std::vector<double>(inout, inout + 10),
            (std::vector<double>{11, 22, 30, 40, 55, 1.5, 1.25, 70, 80, 1.125}));
}

// The one-process programs: nothing moves, except that GatherRegionCells with
// an output grid copies the masked cells into it.
TEST(LocalExchange, EveryStripOperationLeavesGridsAndRecordsAlone) {
  Decomposition d(testdecomp::SevenByNineFixture(1), 0, 1);
  ProcessDivision view = d.View();
  DiagnosticsLog log("diag.xml", 4);
  const int rows = d.nrows(), cols = d.ncols();
  // The fills are chosen to tell the outcomes apart: the mask starts as nodata everywhere, and -1
  // in the output marks a cell that was not written.
  TestGrid grid(rows, cols, 1, rows, 0.0), mask(rows, cols, 1, rows, kNodata), out(rows, cols, 1, rows, -1.0);
  TestStack stack(rows, cols, 3, 1, rows, 0.0);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      grid[r][c] = CellValue(r, c);
      for (int k = 0; k <= 3; ++k) stack[r][c][k] = CellValue(r, c, k);
      if (d.Valid(r, c) && c % 2 == 1) mask[r][c] = 1.0;
    }
  double records[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  exchange::ScatterGridStrips(view, grid.data(), log);
  exchange::GatherGridStrips(view, grid.data(), grid.data(), log);
  exchange::ScatterStackStrips(view, stack.data(), 3, log);
  exchange::GatherStackStrips(view, stack.data(), stack.data(), 3, log);
  exchange::StripRequests requests;
  exchange::PostStripReceives(view, grid.data(), requests);
  exchange::PostStripSends(view, grid.data(), requests);
  // Posting must leave nothing pending, otherwise the wait below would have something to wait for.
  EXPECT_EQ(requests.Pending(), 0u);
  exchange::WaitStripRequests(requests);
  exchange::ExchangeHaloStrips(view, grid.data());
  exchange::ExchangeStackHaloStrips(view, stack.data(), 3);
  exchange::ReduceZoneRecords(records, 1, true);
  exchange::BroadcastZoneRecords(records, 1);
  exchange::ScatterRegionCells(view, grid.data(), mask.data(), d.cellCounts().data(), log);
  // Without an output grid the call has nowhere to copy to; the call after it fills the masked
  // cells of out.
  exchange::GatherRegionCells(view, grid.data(), mask.data(), d.cellCounts().data(), nullptr, log);
  exchange::GatherRegionCells(view, grid.data(), mask.data(), d.cellCounts().data(), out.data(), log);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      ASSERT_EQ(grid[r][c], CellValue(r, c));
      for (int k = 0; k <= 3; ++k) ASSERT_EQ(stack[r][c][k], CellValue(r, c, k));
      EXPECT_EQ(out[r][c], mask[r][c] > kNodata ? CellValue(r, c) : -1.0) << r << "," << c;
    }
  EXPECT_EQ(std::vector<double>(records, records + 10), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The local programs must not depend on MPI at all.
TEST(LocalExchange, TestBinaryHasNoMpiSymbol) {
  TARVEL_NEED_PROGRAMS("binutils", "nm");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Makes sure that nm lists symbols at all. In a stripped binary the search for MPI names would
  // find nothing and pass for the wrong reason.
  ASSERT_EQ(testsupport::RunCommand("nm -C '" + self + "' | grep -q 'exchange::ScatterGridStrips'"), 0)
      << "nm sees no symbols";
  // The pipeline ends with grep's status, which is nonzero when no line matches. The pattern
  // matches anywhere in a name, so a symbol of the tests that contains it would fail this check
  // too.
  EXPECT_NE(testsupport::RunCommand("nm '" + self + "' | grep -q 'MPI_'"), 0);
}

TEST(LocalExchange, ReadsFileRanges) {
  testsupport::WriteFile("ranges.bin", "0123abcdefAB");
  char buffer[8] = {};
  // Offset 2 is the third byte, and the result is the number of bytes read. At offset 10 of the 12
  // bytes just 2 are left, which is not an error; a file that cannot be opened gives -1.
  EXPECT_EQ(exchange::ReadFileRange("ranges.bin", 2, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "23abc");
  EXPECT_EQ(exchange::ReadFileRange("ranges.bin", 10, buffer, 5), 2);  // short at the end
  EXPECT_EQ(exchange::ReadFileRange("missing.bin", 0, buffer, 5), -1);
}

TEST(LocalExchange, GathersOnlyItsOwnPiece) {
  std::string written;
  // The sink appends, so an unwanted second delivery would show up as extra text behind "abc".
  const exchange::PieceSink sink = [&](const char* bytes, std::size_t count) { written.append(bytes, count); };
  exchange::GatherPiecesInOrder("abc", 0, sink);
  EXPECT_EQ(written, "abc");
  exchange::GatherPiecesInOrder("def", -1, sink);  // no piece
  EXPECT_EQ(written, "abc");
}

// The check is an assertion: only builds that keep assertions have it.
#ifndef NDEBUG
// Run only as a child process by the test below.
TEST(LocalExchange, DISABLED_BarrierInsideOpenMpRegion) {
#pragma omp parallel num_threads(2)
  exchange::Barrier();
}

// A failed assertion aborts the process, so the call runs in a child, which is this same binary
// started again. The filter has to name the disabled test exactly, and the extra flag is needed to
// run it at all.
TEST(LocalExchange, CallInsideOpenMpRegionFailsInDebugBuilds) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int status = testsupport::RunCommand(
      "'" + self + "' --gtest_also_run_disabled_tests --gtest_filter=LocalExchange.DISABLED_BarrierInsideOpenMpRegion"
      " > child.txt 2>&1");
  // The status alone could come from any failure of the child; the message shows that it was this
  // assertion.
  EXPECT_NE(status, 0);
  EXPECT_NE(testsupport::ReadFile("child.txt").find("process exchange inside an OpenMP region"), std::string::npos)
      << testsupport::ReadFile("child.txt");
}
#endif
