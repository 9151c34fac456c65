// Stack files between real MPI processes on 1, 2 and 3 processes: the binary
// stack written by all processes together must be the same file whatever
// the process count, and every read gives each process its own rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../decomposition_builder.h"
#include "../domain_object.h"
#include "framework/exchange.h"
#include "support/test_support.h"

using testdecomp::CellValue;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestStack;

namespace {

constexpr int kLevels = 2;

class StackFilesMpi : public ::testing::Test {
 protected:
  StackFilesMpi()
      : rank_(exchange::Rank()),
        size_(exchange::Size()),
        d_(testdecomp::SevenByNineFixture(size_), rank_, size_),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        object_(*log_, d_) {}

  // The file's value of a cell: valid cells carry their value, the others
  // nodata, so that it does not matter which process writes them.
  double FileValue(int r, int c, int k) const { return d_.Valid(r, c) ? CellValue(r, c, k) : kNodata; }

  // Each process's rows of the model stack.
  std::unique_ptr<TestStack> OwnRowsStack(int levels) {
    auto stack = std::make_unique<TestStack>(d_.nrows(), d_.ncols(), levels, d_.firstRow(), d_.lastRow(), -1.0);
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        for (int k = 0; k <= levels; ++k) (*stack)[r][c][k] = FileValue(r, c, k);
    return stack;
  }

  // The binary layout written with plain file output on process 0.
  void WriteExpectedBinary(const std::string& name, int levels, bool doublePrecision) {
    if (rank_ != 0) return;
    std::vector<double> values = {9, 7, DomainObject::kXll, DomainObject::kYll, DomainObject::kCellsize, kNodata,
                                  0, 0, 0, 0, 0, static_cast<double>(levels)};
    for (int r = 1; r <= d_.nrows(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        for (int k = 0; k <= levels; ++k) values.push_back(FileValue(r, c, k));
    std::ofstream out(name, std::ios::binary);
    for (double v : values) {
      if (doublePrecision) {
        out.write(reinterpret_cast<const char*>(&v), 8);
      } else {
        const auto f = static_cast<float>(v);
        out.write(reinterpret_cast<const char*>(&f), 4);
      }
    }
  }

  int rank_, size_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  DomainObject object_;
};

}  // namespace

// Every process writes its own cells; the file equals (cmp) the layout that
// one process writes with plain file output. Process 0's empty row 6 is
// null and still written as nodata.
TEST_F(StackFilesMpi, BinaryStackWrittenTogetherIsTheSameFileOnAnyProcessCount) {
  for (const bool doublePrecision : {true, false}) {
    SCOPED_TRACE(doublePrecision);
    auto stack = OwnRowsStack(kLevels);
    double** row6 = nullptr;
    if (rank_ == 0) std::swap(row6, stack->data()[6]);
    WriteExpectedBinary("expected.bin", kLevels, doublePrecision);
    object_.WriteStack("together.bin", stack->data(), kLevels, false, doublePrecision, false);
    if (rank_ == 0) std::swap(row6, stack->data()[6]);
    exchange::Barrier();
    if (rank_ == 0) { EXPECT_EQ(testsupport::RunCommand("cmp expected.bin together.bin"), 0); }
    exchange::Barrier();
  }
}

// A disk that fills while the processes write a stack together keeps the
// stack written before whole and leaves no side file.
TEST_F(StackFilesMpi, FailedWriteTogetherKeepsTheEarlierStack) {
  auto stack = OwnRowsStack(kLevels);
  object_.WriteStack("kept.bin", stack->data(), kLevels, false, true, false);
  exchange::Barrier();
  const std::string earlier = testsupport::ReadFile("kept.bin");
  for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c) (*stack)[r][c][0] += 1.0;
  int code = 0;
  {
    testsupport::FileSizeLimit limit(200);
    try {
      object_.WriteStack("kept.bin", stack->data(), kLevels, false, true, false);
    } catch (int thrown) {
      code = thrown;
    }
  }
  EXPECT_EQ(code, 26);
  exchange::Barrier();
  EXPECT_TRUE(testsupport::ReadFile("kept.bin") == earlier);
  EXPECT_FALSE(testsupport::FileExists("kept.bin.tmp"));
  exchange::Barrier();
  object_.WriteStack("kept.bin", stack->data(), kLevels, false, true, false);
  exchange::Barrier();
  EXPECT_FALSE(testsupport::ReadFile("kept.bin") == earlier);
  exchange::Barrier();
}

// Flag 0 reads a binary stack collectively: each process gets the file's
// values of every cell of its own rows, the other rows stay null.
TEST_F(StackFilesMpi, CollectiveReadGivesEveryProcessItsRowsOfTheFile) {
  WriteExpectedBinary("collective.bin", kLevels, true);
  exchange::Barrier();
  double*** read = nullptr;
  ASSERT_EQ(object_.ReadStack("collective.bin", &read, 0), kLevels);
  const auto [first, last] = d_.ownRows();
  for (int r = 1; r <= d_.nrows(); ++r) {
    if (r < first || r > last) {
      EXPECT_EQ(read[r], nullptr) << r;
      continue;
    }
    for (int c = 1; c <= d_.ncols(); ++c)
      for (int k = 0; k <= kLevels; ++k) ASSERT_EQ(read[r][c][k], FileValue(r, c, k)) << r << "," << c;
  }
  object_.Free3DMatrix(read, first, last);
}

// Reads through process 0: the flag decides which rows process 0 keeps; the
// other processes hold their own cells and nodata elsewhere. Level count 0
// is distributed as one level.
TEST_F(StackFilesMpi, DistributedReadsKeepRowsByFlagAndBlankForeignCells) {
  struct Case {
    const char* what;
    bool ascii;
    int levels;
    int flag;
  } cases[] = {
      {"ascii flag 0", true, kLevels, 0}, {"ascii one level flag 0", true, 0, 0},
      {"binary flag 1", false, kLevels, 1}, {"binary flag 2", false, kLevels, 2},
      {"ascii flag 258 (byte 2)", true, 0, 258},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stack = OwnRowsStack(c.levels);
    object_.WriteStack("spread.stk", stack->data(), c.levels, c.ascii, true, false);
    exchange::Barrier();
    double*** read = nullptr;
    ASSERT_EQ(object_.ReadStack("spread.stk", &read, c.flag), c.levels);
    const auto [ownFirst, ownLast] = d_.ownRows();
    const bool allRows = rank_ == 0 && c.flag == 1;
    const int first = allRows ? 1 : ownFirst;
    const int last = allRows ? d_.nrows() : ownLast;
    for (int r = 1; r <= d_.nrows(); ++r) {
      if (r < first || r > last) {
        EXPECT_EQ(read[r], nullptr) << r;
        continue;
      }
      for (int col = 1; col <= d_.ncols(); ++col) {
        const bool known = rank_ == 0 || d_.Region(r, col) == rank_;
        for (int k = 0; k <= c.levels; ++k)
          ASSERT_EQ(read[r][col][k], known ? FileValue(r, col, k) : kNodata) << r << "," << col;
      }
    }
    object_.Free3DMatrix(read, first, last);
    exchange::Barrier();
  }
}

// A failure on process 0 ends the read on every process with its code.
TEST_F(StackFilesMpi, EveryProcessFailsWithProcessZerosCode) {
  double*** read = nullptr;
  int code = 0;
  try {
    object_.ReadStack("absent.stk", &read, 0);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 21);
  exchange::Barrier();
}
