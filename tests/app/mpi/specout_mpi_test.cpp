#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "app/specout.h"
#include "app/specout_fixture.h"
#include "framework/bufferedrows.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "support/test_support.h"

using namespace specout_test;

namespace {

// The highest process number owns the first cells in row order, process 0
// the last, as the division of the model domain hands them out.
int Owner(int row, int column) {
  const int k = (row - 1) * kCols + (column - 1);
  return exchange::Size() - 1 - k * exchange::Size() / (kRows * kCols);
}

double CellValue(int row, int column) { return 10.0 * row + column + 0.5; }

struct OutputRun {
  TestPool pool;
  std::unique_ptr<SpecialOutputClass> output;
  std::int32_t code = -1;
};

// Every process builds its pool: the division grid, "dem" with the cell
// values on its own cells and a stale large value elsewhere, "baseflow" 2.5.
void Build(OutputRun& run, std::int32_t subStepCount) {
  int firstRow = kRows + 1, lastRow = 0;
  TestGrid& dem = run.pool.AddGrid("dem", 1e6);
  TestGrid& baseflow = run.pool.AddGrid("baseflow", 1e6);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      run.pool.Regions().At(r, c) = Owner(r, c);
      if (Owner(r, c) != exchange::Rank()) continue;
      dem.At(r, c) = CellValue(r, c);
      baseflow.At(r, c) = 2.5;
      firstRow = std::min(firstRow, r);
      lastRow = std::max(lastRow, r);
    }
  }
  static DiagnosticsLog log("", 4);
  run.output = std::make_unique<SpecialOutputClass>(run.code, log, nullptr, 200, "special_output",
                                                    subStepCount, run.pool.Settings(firstRow, lastRow));
}

std::string EveryCellEntity() {
  std::string xs, ys;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      xs += std::to_string(kXll + (c - 0.5) * kCell) + " ";
      ys += std::to_string(kYll + (kRows - r + 0.5) * kCell) + " ";
    }
  }
  return "ID = dem; Symbol = Z; Xcoords = " + xs + "; Ycoords = " + ys + ";";
}

void WriteSectionOnRootAndWait(const std::string& blocks) {
  testsupport::OnProcessZeroAlone([&] { WriteSpecialSection(blocks); });
}

}  // namespace

// With two processes the top cells, (1, 1) among them, belong to process 1:
// the file shows their values, not process 0's -9999.
TEST(MpiSpecialOutput, FileIsTheSameForAnyProcessCount) {
  WriteSectionOnRootAndWait(FileBlock(
      "points.txt", {EveryCellEntity(), "ID = baseflow; Symbol = B; Xcoords = 1050 1350; Ycoords = 2250 2050;"}));
  OutputRun run;
  ::testing::internal::CaptureStdout();
  Build(run, 3);
  ASSERT_EQ(run.code, 0);
  SpecialOutputFile& file = run.output->Files()[0];
  file.AllocateRows(2);  // one flush in the middle of the run, one at its end
  for (int day = 1; day <= 3; ++day) {
    for (int j = 1; j <= 3; ++j) run.output->SampleSpecialOutputs(0, 12, day, 6, 2003, 1, j);
    run.output->SampleSpecialOutputs(0, 12, day, 6, 2003, 0, 0);
    if (day == 3) {
      // Once its step has ended, a row on process 0 holds every cell's value,
      // so that process 0 can write it alone; the others keep their own.
      const SpecialRow& row = file.rows[1];
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          EXPECT_EQ(row.values[(r - 1) * kCols + c],
                    exchange::Rank() == 0 || Owner(r, c) == exchange::Rank() ? CellValue(r, c) : -9999.0);
    }
  }
  run.output->FlushSpecialOutputs();
  ::testing::internal::GetCapturedStdout();
  exchange::Barrier();

  if (exchange::Rank() == 0) {
    // Written out by hand: the local program's file for the same run.
    std::ostringstream expected;
    expected << "YY\tMM\tDD\tHH";
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) expected << "\tZ/" << c << "/" << r;
    expected << "\tB/1/1\tB/4/3\ntest_points\nYY\tMM\tDD\tHH";
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) expected << "\tZ/" << kXll + (c - 0.5) * kCell << "/" << kYll + (kRows - r + 0.5) * kCell;
    expected << "\tB/1050/2250\tB/1350/2050\n";
    for (int day = 1; day <= 3; ++day) {
      expected << "2003\t6\t" << day << "\t12";
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) expected << "\t" << CellValue(r, c);
      expected << "\t7.5\t7.5\n";
    }
    EXPECT_EQ(testsupport::ReadFile("points.txt"), expected.str());
  }
  exchange::Barrier();
}

// A run that fails on process 0 alone: process 0 writes the whole rows of
// the steps done without the others.
TEST(MpiSpecialOutput, ProcessZeroAloneWritesWholeRowsBeforeExit) {
  WriteSectionOnRootAndWait(FileBlock("points.txt", {EveryCellEntity()}));
  OutputRun run;
  ::testing::internal::CaptureStdout();
  Build(run, 1);
  ASSERT_EQ(run.code, 0);
  exchange::Barrier();
  const std::string header = exchange::Rank() == 0 ? testsupport::ReadFile("points.txt") : "";
  for (int day = 1; day <= 2; ++day) {
    run.output->SampleSpecialOutputs(0, 12, day, 6, 2003, 1, 1);
    run.output->SampleSpecialOutputs(0, 12, day, 6, 2003, 0, 0);
  }
  if (exchange::Rank() == 0) WriteAllBufferedRowsBeforeExit();
  ::testing::internal::GetCapturedStdout();
  if (exchange::Rank() == 0) {
    std::ostringstream expected;
    for (int day = 1; day <= 2; ++day) {
      expected << "2003\t6\t" << day << "\t12";
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) expected << "\t" << CellValue(r, c);
      expected << "\n";
    }
    EXPECT_EQ(testsupport::ReadFile("points.txt"), header + expected.str());
  }
  exchange::Barrier();
}

TEST(MpiSpecialOutput, EveryProcessGetsTheCodeWhenProcessZeroCannotWrite) {
  WriteSectionOnRootAndWait(FileBlock("no_such_dir/points.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;"}));
  OutputRun refused;
  ::testing::internal::CaptureStdout();
  Build(refused, 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.code, 1007);
  exchange::Barrier();

  WriteSectionOnRootAndWait(FileBlock("points.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;"}));
  OutputRun run;
  ::testing::internal::CaptureStdout();
  Build(run, 1);
  ASSERT_EQ(run.code, 0);
  run.output->SampleSpecialOutputs(0, 1, 1, 1, 2003, 0, 0);
  if (exchange::Rank() == 0) {
    std::remove("points.txt");
    mkdir("points.txt", 0755);
  }
  exchange::Barrier();
  int code = 0;
  try {
    run.output->FlushSpecialOutputs();
  } catch (int thrown) {
    code = thrown;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 65);
  EXPECT_EQ(run.output->Files()[0].rowsUsed, 1);
  exchange::Barrier();
  if (exchange::Rank() == 0) rmdir("points.txt");
  exchange::Barrier();
}
