// Stack files between real MPI processes on 1 to 4 processes: the binary and
// text stacks written by all processes together must be the same file
// whatever the process count, and every read gives each process its own rows.
#include <gtest/gtest.h>

#include <algorithm>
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
      : rank_(exchange::Rank()), size_(exchange::Size()), log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    Divide(testdecomp::SevenByNineFixture(size_));
  }

  // Another division of another domain.
  void Divide(const std::vector<std::string>& regions) {
    object_.reset();
    d_ = std::make_unique<Decomposition>(regions, rank_, size_);
    object_ = std::make_unique<DomainObject>(*log_, *d_);
  }

  // The file's value of a cell: valid cells carry their value, the others
  // nodata, so that it does not matter which process writes them.
  double FileValue(int r, int c, int k) const { return d_->Valid(r, c) ? CellValue(r, c, k) : kNodata; }

  // Each process's rows of the model stack.
  std::unique_ptr<TestStack> OwnRowsStack(int levels) {
    auto stack = std::make_unique<TestStack>(d_->nrows(), d_->ncols(), levels, d_->firstRow(), d_->lastRow(), -1.0);
    for (int r = d_->firstRow(); r <= d_->lastRow(); ++r)
      for (int c = 1; c <= d_->ncols(); ++c)
        for (int k = 0; k <= levels; ++k) (*stack)[r][c][k] = FileValue(r, c, k);
    return stack;
  }

  // The binary layout written with plain file output on process 0.
  void WriteExpectedBinary(const std::string& name, int levels, bool doublePrecision) {
    if (rank_ != 0) return;
    std::vector<double> values = {static_cast<double>(d_->ncols()), static_cast<double>(d_->nrows()), DomainObject::kXll, DomainObject::kYll, DomainObject::kCellsize, kNodata,
                                  0, 0, 0, 0, 0, static_cast<double>(levels)};
    for (int r = 1; r <= d_->nrows(); ++r)
      for (int c = 1; c <= d_->ncols(); ++c)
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

  // The text layout: twelve header lines as "%lf" prints them, then each
  // value of each cell on a line of its own as "%g" prints it.
  void WriteExpectedAscii(const std::string& name, int levels) {
    if (rank_ != 0) return;
    const char* keys[] = {"stack_ncols", "nrows", "xll", "yll", "cs", "nodata",
                          "cnt", "min", "max", "sum", "average", "numlevels"};
    const double header[] = {static_cast<double>(d_->ncols()), static_cast<double>(d_->nrows()), DomainObject::kXll, DomainObject::kYll, DomainObject::kCellsize, kNodata,
                             0, 0, 0, 0, 0, static_cast<double>(levels)};
    std::FILE* out = std::fopen(name.c_str(), "w");
    ASSERT_NE(out, nullptr);
    for (int k = 0; k < 12; ++k) std::fprintf(out, "%s\t%lf\n", keys[k], header[k]);
    for (int r = 1; r <= d_->nrows(); ++r)
      for (int c = 1; c <= d_->ncols(); ++c)
        for (int k = 0; k <= levels; ++k) std::fprintf(out, "%g\n", FileValue(r, c, k));
    std::fclose(out);
  }

  int rank_, size_;
  std::unique_ptr<DiagnosticsLog> log_;
  std::unique_ptr<Decomposition> d_;
  std::unique_ptr<DomainObject> object_;
};

}  // namespace

// A division whose runs end with their last rows: the outside cells up to
// the next process's first cell lie in rows the process does not hold,
// across a row outside the basin.
std::vector<std::string> RunsEndingWithTheirRows(int processCount) {
  std::vector<std::string> rows;
  for (int p = std::max(processCount, 2) - 1; p >= 0; --p) {
    const std::string own = std::to_string(std::min(p, processCount - 1));
    rows.push_back(". " + own + " " + own + " " + own + " .");
    rows.push_back(". . . . .");
  }
  return rows;
}

// Every process writes its own cells; the file equals (cmp) the layout that
// one process writes with plain file output. Process 0's empty row 6 is
// null and still written as nodata.
TEST_F(StackFilesMpi, StackWrittenTogetherIsTheSameFileOnAnyProcessCount) {
  struct Case {
    const char* what;
    bool ascii, doublePrecision;
  } cases[] = {{"ascii", true, true}, {"binary double", false, true}, {"binary float", false, false}};
  const char* divisions[] = {"", ", runs ending with their rows", ", wide bands"};
  for (int division = 0; division < 3; ++division) {
    if (division == 1) Divide(RunsEndingWithTheirRows(size_));
    if (division == 2) Divide(testdecomp::WideBands(size_, 200));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + divisions[division]);
      auto stack = OwnRowsStack(kLevels);
      double** row6 = nullptr;
      const bool nullRow = rank_ == 0 && division == 0;
      if (nullRow) std::swap(row6, stack->data()[6]);
      if (c.ascii) WriteExpectedAscii("expected.stk", kLevels);
      else WriteExpectedBinary("expected.stk", kLevels, c.doublePrecision);
      object_->WriteStack("together.stk", stack->data(), kLevels, c.ascii, c.doublePrecision, false);
      if (nullRow) std::swap(row6, stack->data()[6]);
      exchange::Barrier();
      if (rank_ == 0) { EXPECT_EQ(testsupport::RunCommand("cmp expected.stk together.stk"), 0); }
      EXPECT_FALSE(testsupport::FileExists("together.stk.tmp"));
      exchange::Barrier();
    }
  }
}

// A disk that fills while the processes write a stack together keeps the
// stack written before whole and leaves no side file; the text stack ends
// the run as a write error, the binary one as a file that cannot be opened.
TEST_F(StackFilesMpi, FailedWriteTogetherKeepsTheEarlierStack) {
  struct Case {
    const char* what;
    bool ascii;
    int code;
  } cases[] = {{"ascii", true, 18}, {"binary", false, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stack = OwnRowsStack(kLevels);
    object_->WriteStack("kept.stk", stack->data(), kLevels, c.ascii, true, false);
    exchange::Barrier();
    const std::string earlier = testsupport::ReadFile("kept.stk");
    for (int r = d_->firstRow(); r <= d_->lastRow(); ++r)
      for (int col = 1; col <= d_->ncols(); ++col) (*stack)[r][col][0] += 1.0;
    int code = 0;
    {
      // Room for either header, not for the cells.
      testsupport::FileSizeLimit limit(400);
      try {
        object_->WriteStack("kept.stk", stack->data(), kLevels, c.ascii, true, false);
      } catch (int thrown) {
        code = thrown;
      }
    }
    // One process writes a text stack alone through a buffer that can still
    // hold the cells when the file is closed.
    if (c.ascii && size_ == 1) EXPECT_TRUE(code == 18 || code == 27) << code;
    else EXPECT_EQ(code, c.code);
    exchange::Barrier();
    EXPECT_TRUE(testsupport::ReadFile("kept.stk") == earlier);
    EXPECT_FALSE(testsupport::FileExists("kept.stk.tmp"));
    exchange::Barrier();
    object_->WriteStack("kept.stk", stack->data(), kLevels, c.ascii, true, false);
    exchange::Barrier();
    EXPECT_FALSE(testsupport::ReadFile("kept.stk") == earlier);
    exchange::Barrier();
    if (rank_ == 0) std::remove("kept.stk");
    exchange::Barrier();
  }
}

// Flag 0 reads a binary stack collectively: each process gets the file's
// values of every cell of its own rows, the other rows stay null.
TEST_F(StackFilesMpi, CollectiveReadGivesEveryProcessItsRowsOfTheFile) {
  WriteExpectedBinary("collective.bin", kLevels, true);
  exchange::Barrier();
  double*** read = nullptr;
  ASSERT_EQ(object_->ReadStack("collective.bin", &read, 0), kLevels);
  const auto [first, last] = d_->ownRows();
  for (int r = 1; r <= d_->nrows(); ++r) {
    if (r < first || r > last) {
      EXPECT_EQ(read[r], nullptr) << r;
      continue;
    }
    for (int c = 1; c <= d_->ncols(); ++c)
      for (int k = 0; k <= kLevels; ++k) ASSERT_EQ(read[r][c][k], FileValue(r, c, k)) << r << "," << c;
  }
  object_->Free3DMatrix(read, first, last);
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
    object_->WriteStack("spread.stk", stack->data(), c.levels, c.ascii, true, false);
    exchange::Barrier();
    double*** read = nullptr;
    ASSERT_EQ(object_->ReadStack("spread.stk", &read, c.flag), c.levels);
    const auto [ownFirst, ownLast] = d_->ownRows();
    const bool allRows = rank_ == 0 && c.flag == 1;
    const int first = allRows ? 1 : ownFirst;
    const int last = allRows ? d_->nrows() : ownLast;
    for (int r = 1; r <= d_->nrows(); ++r) {
      if (r < first || r > last) {
        EXPECT_EQ(read[r], nullptr) << r;
        continue;
      }
      for (int col = 1; col <= d_->ncols(); ++col) {
        const bool known = rank_ == 0 || d_->Region(r, col) == rank_;
        for (int k = 0; k <= c.levels; ++k)
          ASSERT_EQ(read[r][col][k], known ? FileValue(r, col, k) : kNodata) << r << "," << col;
      }
    }
    object_->Free3DMatrix(read, first, last);
    exchange::Barrier();
  }
}

// A failure on process 0 ends the read on every process with its code.
TEST_F(StackFilesMpi, EveryProcessFailsWithProcessZerosCode) {
  double*** read = nullptr;
  int code = 0;
  try {
    object_->ReadStack("absent.stk", &read, 0);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 21);
  exchange::Barrier();
}
