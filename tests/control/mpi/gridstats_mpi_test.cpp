// Zone statistics of the standard grids on 1 to 4 processes: every
// process adds its own cells, process 0 writes one table, the same for any
// process count. The expected numbers are worked out by hand below.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/apphooks.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/model_object_probe.h"
#include "framework/zonerecord.h"
#include "framework/zonestat.h"
#include "support/test_support.h"

using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;

namespace {

constexpr double N = kNodata;
constexpr int kZone = 1, kElevation = 2, kValues = 3, kRelCellArea = 4, kRegions = 5, kHelper = 6;

// 4 x 4 cells, zones 1 (5 cells) and 2 (8 cells); row 3 is split between
// processes 0 and 1 with two processes, so a shared row must not count twice.
std::vector<std::string> Regions(int processes) {
  switch (processes) {
    case 1: return {"0 0 0 0", "0 0 0 0", "0 . 0 0", ". . 0 0"};
    case 2: return {"0 0 0 0", "0 0 0 0", "0 . 1 1", ". . 1 1"};
    case 3: return {"0 0 0 0", "1 1 1 1", "2 . 2 2", ". . 2 2"};
    default: return {"0 0 0 0", "1 1 1 1", "2 . 2 2", ". . 3 3"};
  }
}
const double kZones[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, N, 2, 2}, {N, N, 2, 2}};
// Step 1: one nodata value inside zone 2.
const double kStep1[4][4] = {{1, 2, 10, 20}, {3, 4, 30, N}, {5, N, 40, 50}, {N, N, 60, 70}};
// Relative cell areas: 2 in row 1, 1 elsewhere.
double Weight(int r) { return r == 1 ? 2.0 : 1.0; }

class StatisticsDefaults : public defaultini {
 public:
  StatisticsDefaults(std::int32_t& status, DiagnosticsLog& log, Decomposition& d, GridPoolEntry** pool,
                     StatisticsRegistryEntry* registry)
      : defaultini(status, log, "run.ctl", registry, kStatisticsRegistryCapacity, 2, pool) {
    ncols_ = d.ncols();
    nrows_ = d.nrows();
    nodata_ = kNodata;
    firstOwnRow_ = d.ownRows().first;
    lastOwnRow_ = d.ownRows().second;
    rowColumnRange_ = d.rowColumnRange().data();
    processRegionGrid_ = d.regions().data();
    zones_[0].relativeArea = 1.3;  // km2 of the whole domain
    for (int z = 1; z <= 2; ++z) {
      zones_[z].code = z;
      zones_[z].relativeArea = z == 1 ? 5.0 / 13.0 : 8.0 / 13.0;
    }
    zoneIndex_ = {0, 1, 2};
    zoneTable_ = zones_;
    zoneIndexByCode_ = zoneIndex_.data();
    zoneCount_ = 2;
    maxZoneCode_ = 2;
    gridCount_ = 4;  // positions 3..6
    outputListCodes_ = {0, 1, 2};
    timestepOption_ = 60;
  }
  void SetTimestep(int minutes) { timestepOption_ = minutes; }
  void SetOutputList(std::vector<std::int32_t> codes) { outputListCodes_ = std::move(codes); }

 private:
  ZoneRecord zones_[3];
  std::vector<std::int32_t> zoneIndex_;
};

class GridStatistics : public ::testing::Test {
 protected:
  GridStatistics()
      : rank_(exchange::Rank()),
        d_(Regions(exchange::Size()), rank_, exchange::Size()),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        zone_(Grid(N)),
        elevation_(Grid(500)),
        values_(Grid(N)),
        weights_(Grid(N)) {
    pool_.Allocate();
    registry_.Allocate();
    std::int32_t status = -1;
    defaults_ = std::make_unique<StatisticsDefaults>(status, *log_, d_, pool_.Handle(), registry_.Entries());
    EXPECT_EQ(status, 0);
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= 4; ++c) {
        zone_[r][c] = kZones[r - 1][c - 1];
        weights_[r][c] = Weight(r);
      }
    SetValues(kStep1);
    Register(kZone, "zone.asc", zone_, "zone");
    Register(kElevation, "dem.asc", elevation_, "elevation");
    Register(kValues, "values.asc", values_, "soil_moisture");
    Register(kRelCellArea, "RelCellArea", weights_, "RelCellArea");
    Register(kRegions, "regions", d_.regions(), "MPIRegions");
    Register(kHelper, "helper", d_.descriptors(), "MPIHelper");
  }
  ~GridStatistics() override {
    for (int slot = 1; slot <= 6; ++slot) defaults_->ReleaseGrid(slot);
  }

  TestGrid Grid(double fill) { return TestGrid(d_.nrows(), d_.ncols(), d_.firstRow(), d_.lastRow(), fill); }
  void Register(int slot, const char* file, TestGrid& grid, const char* name) {
    defaults_->RegisterGrid(slot, file, grid.data(), nullptr, 0, name, 0, d_.firstRow(), d_.lastRow());
  }
  void SetValues(const double (&values)[4][4]) {
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= 4; ++c) values_[r][c] = values[r - 1][c - 1];
  }
  void AskForTable(int slot, int code, const std::string& file) {
    pool_.Entries()[slot].statisticsFile = file;
    pool_.Entries()[slot].statisticsCode = code;
  }
  void Step(std::int64_t hour) {
    defaults_->ResetGridStatistics();
    defaults_->AccumulateGridStatistics();
    defaults_->WriteGridStatistics(0, hour, 1, 6, 2020);
  }
  int rank_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridPool pool_;
  StatisticsRegistry registry_;
  TestGrid zone_, elevation_, values_, weights_;
  std::unique_ptr<StatisticsDefaults> defaults_;
};

// Hand-computed, weights 2 in row 1 and 1 elsewhere, nodata skipped:
// step 1, zone 1: (2*1 + 2*2 + 3 + 4 + 5) / (2 + 2 + 1 + 1 + 1) = 18/7;
//         zone 2: (2*10 + 2*20 + 30 + 40 + 50 + 60 + 70) / (2 + 2 + 5) = 310/9;
//         total: (18 + 310) / (7 + 9) = 20.5.
// step 2, zone 1 all nodata: -9999; zone 2 and the total 310/9.
TEST_F(GridStatistics, WritesHandComputedZoneMeansSkippingNodataOnAnyProcessCount) {
  AskForTable(kValues, 2001, "moisture_stat.txt");
  defaults_->CreateGridStatistics();
  Step(1);
  SetValues({{N, N, 10, 20}, {N, N, 30, N}, {N, N, 40, 50}, {N, N, 60, 70}});
  Step(2);
  defaults_->FinishGridStatistics();
  exchange::Barrier();
  if (rank_ != 0) return;
  EXPECT_EQ(testsupport::ReadFile("moisture_stat.txt"),
            "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n"
            "soil_moisture_submodel:(default)\n"
            "--\t--\t--\t--\t0.3846154\t0.6153846\t1.0000\n"
            "2020\t 6\t 1\t 1\t2.57143\t34.44444\t20.50000\n"
            "2020\t 6\t 1\t 2\t-9999.00000\t34.44444\t34.44444\n");
  // The registry entry points at the last line's values for the coupling.
  const StatisticsRegistryEntry& entry = registry_.Entries()[0];
  ASSERT_NE(entry.lastLineValues, nullptr);
  EXPECT_EQ(*entry.internalName, "soil_moisture_submodel:(default)");
  EXPECT_NEAR(entry.lastLineValues[2], 310.0 / 9.0, 1e-12);
}

TEST_F(GridStatistics, StatcodeZeroWritesNoTableAndOnlyStatfileGridsGetOne) {
  AskForTable(kValues, 0, "off_stat.txt");
  defaults_->CreateGridStatistics();
  Step(1);
  defaults_->FinishGridStatistics();
  exchange::Barrier();
  EXPECT_FALSE(testsupport::FileExists("off_stat.txt"));
  // The grid keeps its table object; the zone grid and the others have none.
  EXPECT_NE(pool_.Entries()[kValues].zoneStatistics, nullptr);
  EXPECT_FALSE(pool_.Entries()[kValues].zoneStatistics->IsOn());
  for (int slot : {kZone, kElevation, kRelCellArea, kRegions, kHelper})
    EXPECT_EQ(pool_.Entries()[slot].zoneStatistics, nullptr) << slot;
  EXPECT_EQ(registry_.Entries()[0].lastLineValues, nullptr);
}

// A timestep below one hour adds the minutes column to header and lines.
TEST_F(GridStatistics, SubHourlyTimestepAddsTheMinutesColumn) {
  defaults_->SetTimestep(15);
  AskForTable(kValues, 1001, "minutes_stat.txt");
  defaults_->CreateGridStatistics();
  defaults_->ResetGridStatistics();
  defaults_->AccumulateGridStatistics();
  defaults_->WriteGridStatistics(45, 1, 1, 6, 2020);
  defaults_->FinishGridStatistics();
  exchange::Barrier();
  if (rank_ != 0) return;
  // Mode 1: the total only, (18 + 310) / 16.
  EXPECT_EQ(testsupport::ReadFile("minutes_stat.txt"),
            "YY\tMM\tDD\tHH\tmm\ttot_average\n"
            "soil_moisture_submodel:(default)\n"
            "--\t--\t--\t--\t--\t1.0000\n"
            "2020\t 6\t 1\t 1\t45\t20.50000\n");
}

// A code of the output list without a zone fails the table's construction:
// its code ends the start-up on every process.
TEST_F(GridStatistics, OutputListCodeWithoutZoneIsThrown) {
  defaults_->SetOutputList({0, 1, 7});
  AskForTable(kValues, 5001, "listed_stat.txt");
  EXPECT_EQ(ThrownCode([&] { defaults_->CreateGridStatistics(); }), 1);
  exchange::Barrier();
  EXPECT_FALSE(testsupport::FileExists("listed_stat.txt"));
}

}  // namespace
