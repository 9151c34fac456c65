// The derived grids on 1, 2 and 3 processes: every process holds, in its own
// and halo cells, what a single-process run of the whole grid computes, and
// process 0 writes the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>
#include <string>

#include "control/derived_probe.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

using testdecomp::Decomposition;
using testdecomp::kNodata;

namespace {

constexpr double kXll = 3500000.25, kYll = 5200000.5, kCellsize = 100.0;

// A rough surface with a hole at (4, 5); every domain cell lies above 1000,
// the cells outside below, so the highest cell is a domain cell.
double Elevation(const Decomposition& d, int r, int c) {
  if (r == 4 && c == 5) return kNodata;
  const double rough = (r * 37 + c * 53 + r * c * 11) % 97;
  return d.Valid(r, c) ? 1000 + rough : rough;
}

class DerivedMpi : public ::testing::Test {
 protected:
  DerivedMpi()
      : rank_(exchange::Rank()),
        d_(testdecomp::SevenByNineFixture(exchange::Size()), rank_, exchange::Size()),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    pool_.Allocate();
    referencePool_.Allocate();
    std::int32_t status = -1;
    divided_ = std::make_unique<DerivedProbe>(status, *log_, pool_.Handle());
    EXPECT_EQ(status, 0);
    reference_ = std::make_unique<DerivedProbe>(status, *log_, referencePool_.Handle());
    EXPECT_EQ(status, 0);
    Divide(*divided_);
    // The run without MPI over the whole grid; its files carry the rank so
    // that the processes do not write the same file.
    DerivedProbe& whole = *reference_;
    whole.ActAsSingleProcess();
    whole.SetDomain(d_.nrows(), d_.ncols(), kXll, kYll, kCellsize);
    whole.writeAsciiGrids_ = true;
    whole.writeDoubleGrids_ = true;
    const std::string suffix = std::to_string(rank_);
    whole.AddGrid(1, "zoneref" + suffix, "[zone_grid]", 1, d_.nrows(), [&](int r, int c) { return d_.Valid(r, c) ? 1.0 : kNodata; });
    whole.AddGrid(2, "demref" + suffix, "[elevation_model]", 1, d_.nrows(), [&](int r, int c) { return Elevation(d_, r, c); });
    whole.SetColumnRangesFromZone(1, d_.nrows(), [&](int r, int c) { return d_.Valid(r, c) ? 1.0 : kNodata; });
  }
  ~DerivedMpi() override { ReleaseObjects(); }
  void ReleaseObjects() {
    for (auto* o : {&divided_, &reference_}) {
      if (*o) (*o)->Release();
      o->reset();
    }
  }

  // Values of an ASCII grid file at the domain cells, row after row.
  std::vector<std::string> DomainValues(const std::string& file) {
    std::istringstream in(testsupport::ReadFile(file));
    std::string word;
    for (int k = 0; k < 12; ++k) in >> word;  // the six header lines
    std::vector<std::string> values;
    for (int r = 1; r <= d_.nrows(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        if (in >> word && d_.Valid(r, c)) values.push_back(word);
    return values;
  }

  // What the staged initialisation leaves on this process: process 0 holds
  // the whole zone grid and elevation model, the others their own and halo
  // cells of them, nodata elsewhere.
  void Divide(DerivedProbe& o) {
    o.SetDomain(d_.nrows(), d_.ncols(), kXll, kYll, kCellsize);
    o.writeAsciiGrids_ = true;
    o.writeDoubleGrids_ = true;
    o.SetOwnRows(d_.ownRows().first, d_.ownRows().second);
    o.SetHaloLists(&d_.cellCounts(), &d_.haloSend(), &d_.haloReceive());
    o.SetColumnRanges(d_.rowColumnRange());
    const int first = d_.firstRow(), last = d_.lastRow();
    auto held = [&](int r, int c) { return rank_ == 0 || d_.Region(r, c) == rank_ || d_.IsHalo(r, c); };
    o.AddGrid(1, "zone.asc", "[zone_grid]", first, last, [&](int r, int c) { return d_.Valid(r, c) && held(r, c) ? 1.0 : kNodata; });
    o.AddGrid(2, "dem.asc", "[elevation_model]", first, last, [&](int r, int c) { return held(r, c) ? Elevation(d_, r, c) : kNodata; });
    o.AddGrid(3, "regions", "MPIRegions", first, last, [&](int r, int c) { return d_.regions()[r][c]; });
    o.AddGrid(4, "helper", "MPIHelper", first, last, [&](int r, int c) { return d_.descriptors()[r][c]; });
  }

  // The cells a process must agree on: its own and its halo cells.
  template <typename Check>
  void ForOwnAndHaloCells(Check check) {
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        if (d_.Valid(r, c) && (d_.Region(r, c) == rank_ || d_.IsHalo(r, c))) check(r, c);
  }

  int rank_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridPool pool_, referencePool_;
  std::unique_ptr<DerivedProbe> divided_, reference_;
};

// The frame cells of columns 1 and 9 border other processes' rows, and the
// hole at (4, 5) lies on the boundary of processes 1 and 2 with 3 processes.
TEST_F(DerivedMpi, SlopeAndAspectEqualTheSingleProcessRun) {
  divided_->MakeSlopeAndAspect();
  reference_->MakeSlopeAndAspect();
  ForOwnAndHaloCells([&](int r, int c) {
    EXPECT_EQ(divided_->slopeAngleGrid_[r][c], reference_->slopeAngleGrid_[r][c]) << r << "," << c;
    EXPECT_EQ(divided_->slopeAspectGrid_[r][c], reference_->slopeAspectGrid_[r][c]) << r << "," << c;
  });
  exchange::Barrier();
  if (rank_ == 0) {
    // The divided run writes the gathered domain cells.
    for (const char* ext : {"sl", "ex"}) {
      const auto written = DomainValues(std::string("dem.intern.") + ext);
      EXPECT_EQ(written.size(), 43u);  // the fixture's domain cells
      EXPECT_EQ(written, DomainValues(std::string("demref0.intern.") + ext)) << ext;
    }
  }
}

TEST_F(DerivedMpi, CellSizesAndCoordinatesEqualTheSingleProcessRun) {
  for (DerivedProbe* o : {divided_.get(), reference_.get()}) {
    o->MakeCellSizeGrids();
    o->MakeCoordinateGrids();
  }
  ForOwnAndHaloCells([&](int r, int c) {
    EXPECT_EQ(divided_->cellSizeXGrid_[r][c], reference_->cellSizeXGrid_[r][c]) << r << "," << c;
    EXPECT_EQ(divided_->cellSizeYGrid_[r][c], reference_->cellSizeYGrid_[r][c]) << r << "," << c;
    EXPECT_EQ(divided_->relCellAreaGrid_[r][c], reference_->relCellAreaGrid_[r][c]) << r << "," << c;
  });
  // Coordinates: own cells only, no halo rows.
  for (int r = d_.ownRows().first; r >= 1 && r <= d_.ownRows().second; ++r)
    for (int c = 1; c <= d_.ncols(); ++c) {
      if (d_.Region(r, c) != rank_) continue;
      EXPECT_EQ(divided_->coordXGrid_[r][c], reference_->coordXGrid_[r][c]) << r << "," << c;
      EXPECT_EQ(divided_->coordYGrid_[r][c], reference_->coordYGrid_[r][c]) << r << "," << c;
      EXPECT_EQ(divided_->coordYGrid_[r][c], kYll + (d_.nrows() - r) * kCellsize) << r << "," << c;
    }
  exchange::Barrier();
  if (rank_ == 0) {
    for (const char* ext : {"cx", "cy", "csx", "rca"})
      EXPECT_EQ(testsupport::ReadFile(std::string("zone.intern.") + ext),
                testsupport::ReadFile(std::string("zoneref0.intern.") + ext))
          << ext;
  }
}

TEST_F(DerivedMpi, EveryProcessGetsTheHighestElevation) {
  double highest = kNodata;
  for (int r = 1; r <= d_.nrows(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c)
      if (d_.Valid(r, c)) highest = std::max(highest, Elevation(d_, r, c));
  EXPECT_EQ(divided_->GridMaximum(), highest);
  EXPECT_EQ(divided_->GridMaximum(2), highest);
}

TEST_F(DerivedMpi, ReportsAMissingIceGridWhereTheSearchStopped) {
  divided_->FindIceFirnGrid();
  EXPECT_EQ(divided_->iceFirnGrid_, nullptr);
  ReleaseObjects();
  log_.reset();
  // Only process 0 keeps a diagnostics file.
  if (rank_ != 0) return;
  const std::string file = exchange::IsMpiBuild() ? "diag_0.xml" : "diag.xml";
  EXPECT_NE(testsupport::ReadFile(file).find("ice-grid not found in memory (at position 5)"), std::string::npos)
      << testsupport::ReadFile(file);
}

}  // namespace
