// Reading grids on 1, 2 and 3 processes: the collective read, process 0's
// read with the scatter, the rows each process keeps and the halo rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/modelobj.h"
#include "support/test_support.h"

using testdecomp::Decomposition;
using testdecomp::kNodata;

namespace {

double FileValue(int r, int c) { return r * 100.0 + c; }

// Writes the reference files over the domain without a zone grid: every cell
// keeps its value (a writer with one puts nodata outside it).
class ReferenceWriter : public modelobject {
 public:
  ReferenceWriter(DiagnosticsLog& log, const Decomposition& d) : modelobject(log, ModelObjectSettings{}) {
    ncols_ = d.ncols();
    nrows_ = d.nrows();
    xllcorner_ = 0.0;
    yllcorner_ = 0.0;
    cellsize_ = 10.0;
    nodata_ = kNodata;
  }
};

// The same domain with the division of one process and its tables in the
// pool, "MPIRegions" in slot 1.
class ReadingObject : public ReferenceWriter {
 public:
  ReadingObject(DiagnosticsLog& log, Decomposition& d) : ReferenceWriter(log, d) {
    pool_.Allocate();
    SetGridPool(pool_.Handle());
    firstOwnRow_ = d.ownRows().first;
    lastOwnRow_ = d.ownRows().second;
    rowColumnRange_ = d.rowColumnRange().data();
    processCellCounts_ = &d.cellCounts();
    haloSendList_ = &d.haloSend();
    haloReceiveList_ = &d.haloReceive();
    RegisterGrid(1, "regions", d.regions().data(), nullptr, 0, "MPIRegions", 0, d.firstRow(), d.lastRow());
    RegisterGrid(2, "helper", d.descriptors().data(), nullptr, 0, "MPIHelper", 0, d.firstRow(), d.lastRow());
  }
  ~ReadingObject() override {
    ReleaseGrid(1);
    ReleaseGrid(2);
  }
  using modelobject::firstOwnRow_;
  using modelobject::lastOwnRow_;
  GridPool pool_;
};

class MpiGridRead : public ::testing::Test {
 protected:
  MpiGridRead()
      : rank_(exchange::Rank()),
        size_(exchange::Size()),
        d_(testdecomp::SevenByNineFixture(size_), rank_, size_),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        object_(*log_, d_) {}

  void WriteReference(const char* name, bool doublePrecision) {
    testsupport::OnProcessZeroAlone([&] {
      ReferenceWriter writer(*log_, d_);
      double** g = writer.matrix(1, d_.nrows(), 1, d_.ncols(), d_.nrows());
      for (int r = 1; r <= d_.nrows(); ++r)
        for (int c = 1; c <= d_.ncols(); ++c) g[r][c] = FileValue(r, c);
      writer.WriteGrid(name, g, false, doublePrecision, false);
      writer.FreeMatrix(g, 1, d_.nrows(), 1, d_.ncols());
    });
  }

  struct Held {
    double** grid = nullptr;
    int first = 0, last = -1;
  };
  Held Read(const char* name, int fillMode, bool keepWhole, bool halo) {
    Held h;
    object_.ReadGrid(name, &h.grid, fillMode, true, false, 0.0, false, keepWhole, false, halo);
    const auto own = d_.ownRows();
    if (rank_ == 0 && keepWhole) {
      h.first = 1, h.last = d_.nrows();
    } else if (halo) {
      h.first = own.first > 1 ? own.first - 1 : own.first;
      h.last = own.second < d_.nrows() ? own.second + 1 : own.second;
    } else {
      h.first = own.first, h.last = own.second;
    }
    return h;
  }
  void Free(Held& h) { object_.FreeMatrix(h.grid, h.first, h.last, 1, d_.ncols()); }
  bool Own(int r, int c) const { return d_.Region(r, c) == rank_; }

  int rank_, size_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  ReadingObject object_;
};

TEST_F(MpiGridRead, CollectiveReadEqualsProcessZeroReadAndScatter) {
  for (bool doublePrecision : {false, true}) {
    SCOPED_TRACE(doublePrecision ? "double" : "single");
    WriteReference("ref.bin", doublePrecision);
    Held collective = Read("ref.bin", 0, false, false);
    Held scattered = Read("ref.bin", 0, true, false);  // keep-whole: process 0 reads alone
    for (int r = collective.first; r <= collective.last; ++r)
      for (int c = 1; c <= d_.ncols(); ++c) {
        if (!Own(r, c)) continue;
        EXPECT_EQ(collective.grid[r][c], FileValue(r, c)) << r << "/" << c;
        EXPECT_EQ(scattered.grid[r][c], FileValue(r, c)) << r << "/" << c;
      }
    Free(collective);
    Free(scattered);
  }
}

TEST_F(MpiGridRead, ProcessZeroKeepsAllRowsOnlyWhenAsked) {
  WriteReference("ref.bin", false);
  Held whole = Read("ref.bin", 1, true, false);
  Held own = Read("ref.bin", 1, false, false);
  if (rank_ == 0) {
    for (int r = 1; r <= d_.nrows(); ++r) {
      ASSERT_NE(whole.grid[r], nullptr) << r;
      EXPECT_EQ(whole.grid[r][1], FileValue(r, 1));
      const bool mine = r >= d_.ownRows().first && r <= d_.ownRows().second;
      EXPECT_EQ(own.grid[r] != nullptr, mine) << r;
    }
  }
  Free(whole);
  Free(own);
}

TEST_F(MpiGridRead, HaloRowsHoldTheNeighboursValues) {
  WriteReference("ref.bin", true);
  for (int fillMode : {0, 1}) {
    SCOPED_TRACE(fillMode);
    Held h = Read("ref.bin", fillMode, false, true);
    for (int r = h.first; r <= h.last; ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        if (Own(r, c) || d_.IsHalo(r, c)) { EXPECT_EQ(h.grid[r][c], FileValue(r, c)) << r << "/" << c; }
    Free(h);
  }
}

TEST_F(MpiGridRead, DifferingBinaryGridIsResampledOnEveryProcessWithoutDeadlock) {
  // A constant grid with a cell size that differs from the domain's: process
  // 0 resamples it, the others must follow into the scatter.
  testsupport::OnProcessZeroAlone([&] {
    ReadingObject writer(*log_, d_);
    double** g = writer.matrix(1, d_.nrows(), 1, d_.ncols(), d_.nrows());
    for (int r = 1; r <= d_.nrows(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c) g[r][c] = 5.0;
    writer.WriteGrid("const.bin", g, false, true, false);
    writer.FreeMatrix(g, 1, d_.nrows(), 1, d_.ncols());
    // Patch the cell size in the header (value 5, bytes 32..39).
    std::FILE* f = std::fopen("const.bin", "r+b");
    const double cellsize = 10.5;
    std::fseek(f, 32, SEEK_SET);
    std::fwrite(&cellsize, sizeof cellsize, 1, f);
    std::fclose(f);
  });
  Held h = Read("const.bin", 0, false, false);
  for (int r = h.first; r <= h.last; ++r)
    for (int c = 1; c <= d_.ncols(); ++c)
      if (Own(r, c)) { EXPECT_NEAR(h.grid[r][c], 5.0, 1e-12) << r << "/" << c; }  // bilinear rounding
  Free(h);
}

// A grid lent to the reader that process 0 holds over its own rows and
// halo only: read through a whole grid there, whichever way the file is
// read, it keeps its row array and gets no other rows.
TEST_F(MpiGridRead, LentGridHeldInStripsIsFilledInPlace) {
  WriteReference("ref.bin", true);
  const auto [first, last] = HaloRowRange(d_.ownRows().first, d_.ownRows().second, d_.nrows());
  for (int fillMode : {0, 1}) {  // 0: binary read together, 1: process 0 reads and scatters
    SCOPED_TRACE(fillMode);
    double** lent = object_.matrix(first, last, 1, d_.ncols(), d_.nrows());
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= d_.ncols(); ++c) lent[r][c] = -1.0;
    double** grid = lent;
    object_.ReadGrid("ref.bin", &grid, fillMode, false, false, 0.0, false, false, false, true);
    EXPECT_EQ(grid, lent);
    for (int r = 1; r <= d_.nrows(); ++r) {
      EXPECT_EQ(lent[r] != nullptr, r >= first && r <= last) << r;
      if (r < first || r > last) continue;
      for (int c = 1; c <= d_.ncols(); ++c)
        if (Own(r, c) || d_.IsHalo(r, c)) { EXPECT_EQ(lent[r][c], FileValue(r, c)) << r << "/" << c; }
    }
    object_.FreeMatrix(lent, first, last, 1, d_.ncols());
  }
}

// A strip grid in the pool that process 0 must hold whole: the rows it lacks
// are added there and take every process's cells; its own rows stay where
// they were, and the other processes keep their strips.
TEST_F(MpiGridRead, HoldWholeOnRootAddsTheMissingRowsWithTheOwnersCells) {
  const auto [first, last] = HaloRowRange(d_.ownRows().first, d_.ownRows().second, d_.nrows());
  double** strip = object_.matrix(first, last, 1, d_.ncols(), d_.nrows());
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= d_.ncols(); ++c) strip[r][c] = Own(r, c) ? FileValue(r, c) : kNodata;
  std::vector<double*> ownRows(strip + first, strip + last + 1);
  object_.RegisterGrid(3, "strip", strip, nullptr, 0, "strip", 0, first, last);
  for (int pass = 0; pass < 2; ++pass) {  // a second call only gathers again
    SCOPED_TRACE(pass);
    object_.HoldWholeOnRoot(3);
    EXPECT_TRUE(std::equal(ownRows.begin(), ownRows.end(), strip + first));
    for (int r = 1; r <= d_.nrows(); ++r) {
      const bool held = rank_ == 0 || (r >= first && r <= last);
      ASSERT_EQ(strip[r] != nullptr, held) << r;
      if (!held) continue;
      for (int c = 1; c <= d_.ncols(); ++c) {
        if (Own(r, c) || (rank_ == 0 && d_.Region(r, c) >= 0)) {
          EXPECT_EQ(strip[r][c], FileValue(r, c)) << r << "/" << c;
        } else if (rank_ == 0 && (r < first || r > last)) {
          EXPECT_EQ(strip[r][c], kNodata) << r << "/" << c;
        }
      }
    }
  }
  if (rank_ == 0) object_.RequireGridWholeOnRoot(3, "the test");
  object_.ReleaseGrid(3);
  EXPECT_TRUE(object_.pool_.Entries()[3].rootRows.empty());
  object_.FreeMatrix(strip, first, last, 1, d_.ncols());
}

// A strip grid of which process 0 needs only the cells a mask selects (the
// lakes): the rows it lacks are added, only the selected cells of the other
// processes arrive there, the rest of the added rows reads 0, and its own
// rows and the others' strips stay as they were.
TEST_F(MpiGridRead, HoldCellsOnRootTakesOnlyTheMaskedCellsOfTheOthers) {
  const auto [first, last] = HaloRowRange(d_.ownRows().first, d_.ownRows().second, d_.nrows());
  const int maskFirst = rank_ == 0 ? 1 : first, maskLast = rank_ == 0 ? d_.nrows() : last;
  const auto selected = [&](int r, int c) { return d_.Region(r, c) >= 0 && (r + 2 * c) % 3 == 0; };
  double** strip = object_.matrix(first, last, 1, d_.ncols(), d_.nrows());
  double** mask = object_.matrix(maskFirst, maskLast, 1, d_.ncols(), d_.nrows());
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= d_.ncols(); ++c) strip[r][c] = Own(r, c) ? FileValue(r, c) : kNodata;
  for (int r = maskFirst; r <= maskLast; ++r)
    for (int c = 1; c <= d_.ncols(); ++c) mask[r][c] = selected(r, c) ? 7.0 : kNodata;
  object_.RegisterGrid(3, "strip", strip, nullptr, 0, "strip", 0, first, last);
  object_.RegisterGrid(4, "mask", mask, nullptr, 0, "mask", 0, maskFirst, maskLast);
  object_.HoldCellsOnRoot(3, 4);
  int taken = 0;
  for (int r = 1; r <= d_.nrows(); ++r) {
    const bool held = rank_ == 0 || (r >= first && r <= last);
    ASSERT_EQ(strip[r] != nullptr, held) << r;
    if (!held) continue;
    const bool added = r < first || r > last;
    for (int c = 1; c <= d_.ncols(); ++c) {
      if (Own(r, c) || (rank_ == 0 && selected(r, c))) {
        EXPECT_EQ(strip[r][c], FileValue(r, c)) << r << "/" << c;
        if (!Own(r, c)) ++taken;
      } else {
        EXPECT_EQ(strip[r][c], added ? 0.0 : kNodata) << r << "/" << c;
      }
    }
  }
  if (rank_ == 0) {
    if (size_ > 1) { EXPECT_GT(taken, 0); }
    object_.RequireGridWholeOnRoot(3, "the test");
  }
  object_.ReleaseGrid(4);
  object_.ReleaseGrid(3);
  object_.FreeMatrix(mask, maskFirst, maskLast, 1, d_.ncols());
  object_.FreeMatrix(strip, first, last, 1, d_.ncols());
}

TEST_F(MpiGridRead, EveryProcessRaisesTheOpenFailure) {
  Held h;
  int code = 0;
  ::testing::internal::CaptureStdout();
  try {
    object_.ReadGrid("absent.bin", &h.grid, 0, true, false, 0.0, false, false, false, false);
  } catch (int thrown) {
    code = thrown;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 21);
  EXPECT_EQ(h.grid, nullptr);
  exchange::Barrier();
}

}  // namespace
