// The zone ranking and the created standard grids on 1, 2 and 3 processes:
// every process holds the ranking of a plain count over the whole zone grid,
// the other processes keep only their own rows of the row table, and a
// created grid holds its default in every zone cell a process holds.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "control/defltuzr.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;

namespace {

// Ranks the zones of a small divided grid through a subclass that opens up the protected state of
// defaultini, and compares the result with counts made directly from the fixture. The test fixture
// builds this process's decomposition and zone grid; Make then writes the control file, reads the
// standard grids and registers the zone and division grids. Make has to run first in each test,
// since the ranking and the destructor both use the object it creates. Rank comes next, and the
// second test loads its created grid after that.
constexpr int kZone = 1;

// Zone codes that repeat, unsorted by position.
double ZoneCode(int r, int c) { return static_cast<double>(((r * 7 + c * 3) % 5) * 10 + 3); }

class DividedDefaults : public defaultini {
 public:
  DividedDefaults(std::int32_t& status, DiagnosticsLog& log, Decomposition& d, GridPoolEntry** pool)
      : defaultini(status, log, "run.ctl", nullptr, 200, 2, pool) {
    // The domain is set directly in the fields. The range table and the three lists are addresses
    // inside d, so d must outlive this object.
    ncols_ = d.ncols();
    nrows_ = d.nrows();
    nodata_ = kNodata;
    cellsize_ = 50.0;
    firstOwnRow_ = d.ownRows().first;
    lastOwnRow_ = d.ownRows().second;
    rowColumnRange_ = d.rowColumnRange().data();
    processCellCounts_ = &d.cellCounts();
    haloSendList_ = &d.haloSend();
    haloReceiveList_ = &d.haloReceive();
  }
  // Must run after the control file is written and before ReadStandardGrids.
  void OpenControlFile() { controlFile_.reset(std::fopen(controlFileName_.c_str(), "r")); }
  const ZoneRecord* ZoneTable() const { return zoneTable_; }
  const std::int32_t* ZoneIndex() const { return zoneIndexByCode_; }
  const ColumnRange* RowRanges() const { return rowColumnRange_; }
  std::int32_t Zones() const { return zoneCount_; }
  std::int32_t MaxCode() const { return maxZoneCode_; }
  void Rank() { RankZones(GridPoolArray(), nullptr, ncols_, nrows_, nodata_); }
};

class ZoneRankingMpi : public ::testing::Test {
 protected:
  ZoneRankingMpi()
      : rank_(exchange::Rank()),
        d_(testdecomp::SevenByNineFixture(exchange::Size()), rank_, exchange::Size()),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        zone_(d_.nrows(), d_.ncols(), d_.firstRow(), d_.lastRow(), kNodata) {
    pool_.Allocate();
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        if (d_.Valid(r, c)) zone_[r][c] = ZoneCode(r, c);
  }
  ~ZoneRankingMpi() override {
    // These three slots point at data held by zone_ and d_. The created grid of the second test,
    // at position 3, is not among them.
    for (int slot : {kZone, regionsSlot_, regionsSlot_ + 1}) defaults_->ReleaseGrid(slot);
    defaults_->Release();
  }

  // The control file is written by process 0 before anyone reads it.
  // The division grids follow the standard grids, as start-up registers them.
  void Make(int count, const std::string& lines) {
    const std::string standardGrids = std::to_string(count) + "\n" + lines;
    // Positions 1 and 2 precede the standard grids, which start at 3. With none the division grids
    // take 3 and 4, with one they take 4 and 5.
    regionsSlot_ = count + 3;
    // The number of standard grids stands on its own line ahead of their lines, so count must
    // match the lines passed in.
    testsupport::WriteShared("run.ctl", std::string("[zone_grid]\nzone.asc\n[elevation_model]\ndem.asc\n") +
                                            "[standard_grids]\n" + standardGrids);
    std::int32_t status = -1;
    defaults_ = std::make_unique<DividedDefaults>(status, *log_, d_, pool_.Handle());
    ASSERT_EQ(status, 0);
    defaults_->OpenControlFile();
    defaults_->ReadStandardGrids();
    defaults_->RegisterGrid(kZone, "zone.asc", zone_.data(), nullptr, 0, "[zone_grid]", 0, d_.firstRow(),
                            d_.lastRow());
    defaults_->RegisterGrid(regionsSlot_, "regions", d_.regions().data(), nullptr, 0, "MPIRegions", 0, d_.firstRow(),
                            d_.lastRow());
    defaults_->RegisterGrid(regionsSlot_ + 1, "helper", d_.descriptors().data(), nullptr, 0, "MPIHelper", 0, d_.firstRow(),
                            d_.lastRow());
    // Adds the regions and helper grids just registered to the count.
    defaults_->GridCountRef() += 2;
  }

  int rank_;
  int regionsSlot_ = 3;
  // Declared ahead of zone_, which takes its size from it, and of defaults_, which holds addresses
  // into it and is destroyed first.
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridPool pool_;
  TestGrid zone_;
  std::unique_ptr<DividedDefaults> defaults_;
};

TEST_F(ZoneRankingMpi, EveryProcessHoldsTheRankingOfTheWholeGrid) {
  Make(0, "");
  defaults_->Rank();

  // Reference: a plain count over the whole fixture.
  std::map<int, int> cells;
  // Each process can count the whole grid because the fixture and ZoneCode do not depend on the
  // rows held. Cell (1, 2) gives 13 % 5 = 3 and so code 33; the possible codes are 3, 13, 23, 33
  // and 43.
  for (int r = 1; r <= d_.nrows(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c)
      if (d_.Valid(r, c)) ++cells[static_cast<int>(ZoneCode(r, c))];
  int total = 0;
  for (const auto& [code, count] : cells) total += count;

  ASSERT_EQ(defaults_->Zones(), static_cast<int>(cells.size())) << "process " << rank_;
  EXPECT_EQ(defaults_->MaxCode(), cells.rbegin()->first);
  int k = 0;
  // The map runs in ascending code order, which is the order the ranking must have; entries of the
  // table start at 1.
  for (const auto& [code, count] : cells) {
    ++k;
    const ZoneRecord& z = defaults_->ZoneTable()[k];
    EXPECT_EQ(z.code, code) << k;
    // After the ranking valueSum holds the zone's number of cells.
    EXPECT_EQ(z.valueSum, count) << k;
    EXPECT_DOUBLE_EQ(z.relativeArea, static_cast<double>(count) / total) << k;
    EXPECT_EQ(defaults_->ZoneIndex()[code], k);
  }
  // A code without cells maps to 0, which is no zone's position, and the index must be readable
  // for every code up to the largest.
  for (int code = 0; code <= defaults_->MaxCode(); ++code)
    if (cells.count(code) == 0) { EXPECT_EQ(defaults_->ZoneIndex()[code], 0) << code; }
  // Entry 0 describes the whole area: cell area times number of cells, divided by a million. With
  // 43 cells this is 2500 * 43 / 1e6 = 0.1075.
  EXPECT_DOUBLE_EQ(defaults_->ZoneTable()[0].relativeArea, 50.0 * 50.0 * total / 1e6);

  // Row table: process 0 all rows, the others their own rows only.
  for (int r = 1; r <= d_.nrows(); ++r) {
    // The pair 0 and -1 marks an empty row, and columns start at 1, so 0 can also mean that no
    // cell was found yet. A row that is not kept skips the loop and retains this pair.
    int first = 0, last = -1;
    const bool kept = rank_ == 0 || (r >= d_.ownRows().first && r <= d_.ownRows().second);
    for (int c = 1; kept && c <= d_.ncols(); ++c)
      if (d_.Valid(r, c)) {
        if (first == 0) first = c;
        // Moves on at each zone cell, so gaps are spanned: cells in columns 2 and 5 give the range
        // 2 to 5.
        last = c;
      }
    EXPECT_EQ(defaults_->RowRanges()[r].first, first) << "row " << r << " on process " << rank_;
    EXPECT_EQ(defaults_->RowRanges()[r].last, last) << "row " << r << " on process " << rank_;
  }
}

TEST_F(ZoneRankingMpi, CreatedGridHoldsItsDefaultInEveryHeldZoneCell) {
  // The test writes no none.asc; the expected 5 comes from defaultValue alone.
  Make(1, "none.asc soil fillcode=1 readcode=0 defaultValue=5\n");
  defaults_->Rank();
  defaults_->LoadStandardGrids();
  // Position 3 is the first standard grid.
  const GridPoolEntry& entry = pool_.Entries()[3];
  ASSERT_NE(entry.data, nullptr);
  // Held over the process's own rows and halo, process 0 included.
  const auto [first, last] = defaults_->HeldRows();
  // The bounds are checked before the loop, which reads entry.data over exactly these rows.
  EXPECT_EQ(entry.firstRow, first);
  EXPECT_EQ(entry.lastRow, last);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= d_.ncols(); ++c)
      ASSERT_EQ(entry.data[r][c], d_.Valid(r, c) ? 5.0 : kNodata) << r << "," << c << " on process " << rank_;
}

}  // namespace
