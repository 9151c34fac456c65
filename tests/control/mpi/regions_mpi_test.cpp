// Regression regions on 1, 2 and 3 processes: every process ends with the
// ranking and with the weights of the cells it holds, and process 0 writes
// the same files, as a single process computing the whole grid.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/region_probe.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

namespace {

using regiontest::RegionProbe;
using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;

constexpr int kFirstCreated = 6;
constexpr double kOutsideValue = 3.0;  // a region value where the zone grid has none

// Three regions; 9 and 12 meet the 5 along column 4 and each other at row 3.
double RegionValue(int r, int c) { return c <= 4 ? 5.0 : r <= 3 ? 9.0 : 12.0; }

// One control-file object over a division, with its pool and grids.
struct RegionRun {
  RegionRun(DiagnosticsLog& log, const std::vector<std::string>& layout, int rank, int size, const std::string& prefix,
            bool givenRegions)
      : d(layout, rank, size),
        zone(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata),
        elevation(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), 100.0),
        regions(d.nrows(), d.ncols(), d.firstRow(), d.lastRow(), kNodata) {
    pool.Allocate();
    std::int32_t status = -1;
    object = std::make_unique<RegionProbe>(status, log, "run.ctl", pool.Handle());
    EXPECT_EQ(status, 0);
    object->SetDomain(d.nrows(), d.ncols(), 1000.0, d.rowColumnRange().data(), d.ownRows().first, d.ownRows().second);
    object->SetDivision(&d.cellCounts(), &d.haloSend(), &d.haloReceive());
    for (int r = d.firstRow(); r <= d.lastRow(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        zone[r][c] = d.Valid(r, c) ? 1.0 : kNodata;
        regions[r][c] = d.Valid(r, c) ? RegionValue(r, c) : kOutsideValue;
      }
    const int first = d.firstRow(), last = d.lastRow();
    object->RegisterGrid(1, prefix + "zone.asc", zone.data(), nullptr, 0, "zone", 0, first, last);
    object->RegisterGrid(2, prefix + "dem.asc", elevation.data(), nullptr, 0, "dem", 0, first, last);
    object->RegisterGrid(3, prefix + "mpiregions", d.regions().data(), nullptr, 0, "MPIRegions", 0, first, last);
    object->RegisterGrid(4, prefix + "mpihelper", d.descriptors().data(), nullptr, 0, "MPIHelper", 0, first, last);
    // Position 5 is taken either way, so the created grids start at 6.
    object->RegisterGrid(5, prefix + (givenRegions ? "regions.asc" : "slope.asc"), givenRegions ? regions.data() : zone.data(),
                         nullptr, 0, givenRegions ? "regression_regions" : "slope", 0, first, last);
    object->SetGridCount(3);
  }
  ~RegionRun() {
    object->FreeGridsFrom(kFirstCreated);
    for (int p = 1; p < kFirstCreated; ++p) object->ReleaseGrid(p);
  }
  double** Grid(const char* name) const {
    const int p = object->FindGrid(name);
    return p == 0 ? nullptr : pool.Entries()[p].data;
  }

  Decomposition d;
  TestGrid zone, elevation, regions;
  GridPool pool;
  std::unique_ptr<RegionProbe> object;
};

class RegionsOnProcesses : public ::testing::Test {
 protected:
  RegionsOnProcesses() : rank_(exchange::Rank()), size_(exchange::Size()), log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    testsupport::WriteShared("run.ctl", "[region_transition_distance]\n2500\n");
  }

  // The run on this process's division, and on this process a run that
  // acts alone over the whole grid, writing its files under its own names.
  void RunBoth(bool givenRegions) {
    run_ = std::make_unique<RegionRun>(*log_, testdecomp::SevenByNineFixture(size_), rank_, size_, "", givenRegions);
    run_->object->SetUpRegressionRegions();
    reference_ = std::make_unique<RegionRun>(*log_, testdecomp::SevenByNineFixture(1), 0, 1,
                                             "ref" + std::to_string(rank_), givenRegions);
    reference_->object->ActAlone();
    reference_->object->SetUpRegressionRegions();
  }
  // Once made and written, the region and weight grids are held like a
  // process model's, by process 0 too: over the own rows and their halo.
  bool Receives(int r, int c) const {
    const auto [first, last] = run_->object->HeldRows();
    if (r < first || r > last) return false;
    return rank_ == 0 || run_->d.Region(r, c) == rank_ || run_->d.IsHalo(r, c);
  }

  int rank_, size_;
  std::unique_ptr<DiagnosticsLog> log_;
  std::unique_ptr<RegionRun> run_, reference_;
};

TEST_F(RegionsOnProcesses, EveryProcessHoldsTheWeightsAndRankingOfASingleProcess) {
  RunBoth(true);
  RegionProbe& object = *run_->object;
  RegionProbe& alone = *reference_->object;
  ASSERT_EQ(object.RegionCount(), 3);
  EXPECT_EQ(object.MaxRegionCode(), 12);
  EXPECT_EQ(object.RegionIndex(), alone.RegionIndex());
  ASSERT_EQ(object.RegionTable().size(), alone.RegionTable().size());
  for (std::size_t k = 0; k < alone.RegionTable().size(); ++k) {
    const RegionRecord& a = object.RegionTable()[k];
    const RegionRecord& b = alone.RegionTable()[k];
    EXPECT_EQ(a.centreRow, b.centreRow) << k;
    EXPECT_EQ(a.centreColumn, b.centreColumn) << k;
    EXPECT_EQ(a.meanRow, b.meanRow) << k;
    EXPECT_EQ(a.meanColumn, b.meanColumn) << k;
    EXPECT_EQ(a.cellCount, b.cellCount) << k;
  }

  const char* names[] = {"regression_weights1", "regression_regions2", "regression_weights2", "regression_regions3",
                         "regression_weights3"};
  for (const char* name : names) {
    double** grid = run_->Grid(name);
    double** expected = reference_->Grid(name);
    ASSERT_NE(grid, nullptr) << name;
    for (int r = 1; r <= run_->d.nrows(); ++r)
      for (int c = 1; c <= run_->d.ncols(); ++c)
        if (run_->d.Valid(r, c) && Receives(r, c)) {
          ASSERT_EQ(grid[r][c], expected[r][c]) << name << " " << r << "," << c << " on process " << rank_;
        }
  }
  // Only process 0 takes the region grid out of the cells outside the zone.
  double** regions = run_->Grid("regression_regions");
  for (int r = run_->d.firstRow(); r <= run_->d.lastRow(); ++r)
    for (int c = 1; c <= run_->d.ncols(); ++c) {
      const double expected = run_->d.Valid(r, c) ? RegionValue(r, c) : rank_ == 0 ? kNodata : kOutsideValue;
      ASSERT_EQ(regions[r][c], expected) << r << "," << c << " on process " << rank_;
    }

  if (rank_ == 0) {
    for (const char* extension : {"w1", "r2", "w2", "r3", "w3"}) {
      const std::string written = testsupport::ReadFile(std::string("regions.intern.") + extension);
      EXPECT_FALSE(written.empty()) << extension;
      EXPECT_EQ(written, testsupport::ReadFile(std::string("ref0regions.intern.") + extension)) << extension;
    }
  }
}

TEST_F(RegionsOnProcesses, CreatedRegionGridGivesWeightOneEverywhereOnEveryProcess) {
  RunBoth(false);
  EXPECT_EQ(run_->object->RegionCount(), 1);
  EXPECT_EQ(run_->object->FindGrid("regression_regions2"), 0);
  double** weights = run_->Grid("regression_weights1");
  double** regions = run_->Grid("regression_regions");
  for (int r = 1; r <= run_->d.nrows(); ++r)
    for (int c = 1; c <= run_->d.ncols(); ++c) {
      if (!run_->d.Valid(r, c) || !Receives(r, c)) continue;
      ASSERT_EQ(weights[r][c], 1.0) << r << "," << c << " on process " << rank_;
      ASSERT_EQ(regions[r][c], 1.0) << r << "," << c << " on process " << rank_;
    }
  if (rank_ == 0) {
    EXPECT_EQ(testsupport::ReadFile("zone.intern.intern.w1"), testsupport::ReadFile("ref0zone.intern.intern.w1"));
    EXPECT_FALSE(testsupport::FileExists("zone.intern.r1"));
  }
}

}  // namespace
