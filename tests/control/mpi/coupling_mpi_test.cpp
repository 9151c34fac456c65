// The external coupling on 1, 2 and 3 processes: every process reads the
// external grid into the cells it holds, and the grids written for the
// coupled model equal those of one process summing the whole grid.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../coupling_probe.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

using testdecomp::CellValue;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;

namespace {

// Positions in the grid pool. The same numbers are used to register the grids and to release them.
constexpr int kZone = 1, kRegions = 2, kHelper = 3, kRecharge = 4, kTable = 5;

// The counts must agree with the entries that follow: 1 input grid, then 4 outputs of file, grid
// name and kind, spread over two lines. The grid names have to equal those given to Register,
// recharge and GWTableExtern.
const char* kControl =
    "[ExternalCoupling]\n1\nsync.txt\n10\nD\n60\n"
    "1\ngw_in.asc GWTableExtern 0 2\n"
    "4\nsum.asc recharge Sum mean.asc recharge Mean\ntotal.asc recharge SumTotal_D now.asc recharge Other\n"
    "0\ninform.txt\nCommand=Continue;\n";

class CouplingMpi : public ::testing::Test {
 protected:
  CouplingMpi()
      : rank_(exchange::Rank()),
        d_(testdecomp::SevenByNineFixture(exchange::Size()), rank_, exchange::Size()),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        zone_(Grid(kNodata)),
        recharge_(Grid(0.0)),
        table_(Grid(-1.0)) {
    pool_.Allocate();
    testsupport::WriteShared("run.ctl", kControl);
    // Starts at -1 so that the check for 0 proves that the constructor has set it.
    std::int32_t status = -1;
    object_ = std::make_unique<CouplingProbe>(status, *log_, "run.ctl", nullptr, 200, 2, pool_.Handle());
    EXPECT_EQ(status, 0);
    object_->SetGeometry(d_.nrows(), d_.ncols(), d_.ownRows().first, d_.ownRows().second,
                         d_.rowColumnRange().data());
    // Marks the domain: 1 inside, while cells outside keep the nodata value from the grid's
    // creation.
    ForHeldCells([&](int r, int c) {
      if (d_.Valid(r, c)) zone_[r][c] = 1;
    });
    Register(kZone, zone_, "zone");
    Register(kRegions, d_.regions(), "MPIRegions");
    Register(kHelper, d_.descriptors(), "MPIHelper");
    Register(kRecharge, recharge_, "recharge");
    Register(kTable, table_, "GWTableExtern");
  }
  ~CouplingMpi() override {
    // The slots are given back before the object itself is released. The cell data belongs to the
    // TestGrid members, which are destroyed only after this body has run.
    for (int slot : {kZone, kRegions, kHelper, kRecharge, kTable}) object_->ReleaseGrid(slot);
    object_->Release();
  }

  TestGrid Grid(double fill) { return TestGrid(d_.nrows(), d_.ncols(), d_.firstRow(), d_.lastRow(), fill); }
  void Register(int slot, TestGrid& grid, const char* name) {
    object_->RegisterGrid(slot, std::string(name) + ".asc", grid.data(), nullptr, 0, name, 0, d_.firstRow(),
                          d_.lastRow());
  }
  template <typename Visit>
  void ForHeldCells(Visit visit) {
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c) visit(r, c);
  }
  // The expected grid as one process writes it: value(r, c) in the domain.
  template <typename Value>
  std::string Expected(Value value) {
    // Every caller builds the whole grid, whatever rows it holds. Writing it through the same
    // object gives the text the same format as the real outputs, so files can be compared as
    // strings. Each call overwrites expected.asc.
    TestGrid whole(d_.nrows(), d_.ncols(), 1, d_.nrows(), kNodata);
    for (int r = 1; r <= d_.nrows(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        if (d_.Valid(r, c)) whole[r][c] = value(r, c);
    object_->WriteGrid("expected.asc", whole.data(), true, false, false);
    return testsupport::ReadFile("expected.asc");
  }

  // The order of the members matters: d_ needs rank_, and the grids take their size from d_.
  // object_ stands last so that it is destroyed first, while the log, pool and grids it was given
  // still exist.
  int rank_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridPool pool_;
  TestGrid zone_, recharge_, table_;
  std::unique_ptr<CouplingProbe> object_;
};

TEST_F(CouplingMpi, EveryProcessReadsTheExternalGridIntoItsCells) {
  object_->ReadExternalCoupling();
  object_->BindCouplingGrids(nullptr, 200);
  // The input files are prepared by one process, as all of them read the same files. The 0.5 keeps
  // the values apart from plain CellValue.
  testsupport::OnProcessZeroAlone([&] {
    testsupport::WriteFile("sync.txt", "Command=Continue;\n");
    Expected([](int r, int c) { return CellValue(r, c) + 0.5; });
    std::rename("expected.asc", "gw_in.asc");
  });
  object_->ReadExternalGrids(2024, 3, 15, 6);
  ForHeldCells([&](int r, int c) {
    // Process 0 must hold the whole domain, the others at least the cells of their own region.
    // Their halo cells are not checked here.
    if (d_.Valid(r, c) && (rank_ == 0 || d_.Region(r, c) == rank_)) {
      ASSERT_EQ(table_[r][c], CellValue(r, c) + 0.5) << r << "," << c << " on process " << rank_;
    }
  });
  // No process may look for sync.txt until all have finished reading; the files are shared, and
  // the read is expected to remove this one but keep the grid.
  exchange::Barrier();
  EXPECT_FALSE(testsupport::FileExists("sync.txt"));
  EXPECT_TRUE(testsupport::FileExists("gw_in.asc"));
}

// Hourly values step * CellValue over a day: sums 300, means 12.5 times the
// cell value (sum of 1..24 = 300), whatever the number of processes.
TEST_F(CouplingMpi, WrittenGridsMatchTheSingleProcessSums) {
  object_->ReadExternalCoupling();
  object_->BindCouplingGrids(nullptr, 200);
  for (int step = 1; step <= 24; ++step) {
    ForHeldCells([&](int r, int c) { recharge_[r][c] = step * CellValue(r, c); });
    // The last step is left to WriteExternalOutputs, which adds the current values itself: steps 1
    // to 23 sum to 276, and 24 more makes 300. Accumulating here as well would count step 24
    // twice.
    if (step < 24) object_->AccumulateExternalOutputGrids();
  }
  object_->WriteExternalOutputs(0, 16, 3, 2024, true, true, false, false);
  // Every process has to reach the barrier before the others return, or process 0 would wait
  // forever. After it the files are complete and process 0 alone compares them.
  exchange::Barrier();
  if (rank_ != 0) return;
  const std::string sum = Expected([](int r, int c) { return 300.0 * CellValue(r, c); });
  EXPECT_EQ(testsupport::ReadFile("sum.asc"), sum);
  EXPECT_EQ(testsupport::ReadFile("total.asc"), sum);
  EXPECT_EQ(testsupport::ReadFile("SumTotal_EndOf_Day_2024_03_16_total.asc"), sum);
  EXPECT_EQ(testsupport::ReadFile("mean.asc"), Expected([](int r, int c) { return 12.5 * CellValue(r, c); }));
  // The kind Other writes the current values without summing, so the file holds those of step 24.
  EXPECT_EQ(testsupport::ReadFile("now.asc"), Expected([](int r, int c) { return 24.0 * CellValue(r, c); }));
}

}  // namespace
