// The control-file object's code checks on 1, 2 and 3 processes: process 0
// checks and renumbers, and every process ends with the corrected codes of
// the cells it holds, equal to a single-process check of the whole grid.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "control/defltuzr.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/codecheck.h"

using testdecomp::Decomposition;
using testdecomp::kNodata;
using testdecomp::TestGrid;

namespace {

constexpr double kUntouched = -1.5;
constexpr double kUnknownOutside = 99;  // no table has it; outside the domain it stays
constexpr int kZone = 1, kRegions = 2, kHelper = 3, kLanduse = 4, kSoil = 5;

// Land-use codes 20, 10 in entries 1, 2: the layer codes swap.
std::vector<LanduseRecord> LanduseTable() {
  std::vector<LanduseRecord> table(3);
  table[0].SetRecordCode(2);
  table[1].SetRecordCode(20);
  table[2].SetRecordCode(10);
  return table;
}

std::vector<MultilayerLanduseRecord> MultilayerTable() {
  std::vector<MultilayerLanduseRecord> table(1);
  table[0].code = 2;
  for (auto [code, layers] : {std::pair{32, std::vector<std::int32_t>{2, 10, 20}},
                              std::pair{31, std::vector<std::int32_t>{2, 20, -9999}}}) {
    MultilayerLanduseRecord& record = table.emplace_back(code);
    record.layerCount = 2;
    record.layerCodes = layers;
    record.layerCodesAsRead = layers;
  }
  return table;
}

double InputCode(const Decomposition& d, int r, int c) {
  if (!d.Valid(r, c)) return kUnknownOutside;
  return (r + c) % 2 == 0 ? 31 : 32;
}

// The control-file object as start-up leaves it after the division: zone
// grid, division tables and the code grids in the pool, tables read on every
// process.
class DividedDefaults : public defaultini {
 public:
  DividedDefaults(std::int32_t& status, DiagnosticsLog& log, Decomposition& d, GridPoolEntry** pool)
      : defaultini(status, log, "run.ctl", nullptr, 200, 2, pool) {
    ncols_ = d.ncols();
    nrows_ = d.nrows();
    nodata_ = kNodata;
    firstOwnRow_ = d.ownRows().first;
    lastOwnRow_ = d.ownRows().second;
    rowColumnRange_ = d.rowColumnRange().data();
    processCellCounts_ = &d.cellCounts();
    haloSendList_ = &d.haloSend();
    haloReceiveList_ = &d.haloReceive();
  }
  void UseTables(std::vector<LanduseRecord>& landuse, std::vector<MultilayerLanduseRecord>& multilayer) {
    landuseTable_ = landuse.data();
    multilayerLanduseTable_ = multilayer.data();
  }
  void UseSoilTable(std::vector<SoilRecord>& soil) { soilTable_ = soil.data(); }
  double** FirstLanduseLayerGrid() const { return landuseLayerGrids_.empty() ? nullptr : landuseLayerGrids_[0]; }
};

class CodeSlots : public ::testing::Test {
 protected:
  CodeSlots()
      : rank_(exchange::Rank()),
        d_(testdecomp::SevenByNineFixture(exchange::Size()), rank_, exchange::Size()),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)),
        zone_(Grid(kNodata)),
        landuse_(Grid(kUntouched)),
        soil_(Grid(kUntouched)) {
    pool_.Allocate();
    std::int32_t status = -1;
    defaults_ = std::make_unique<DividedDefaults>(status, *log_, d_, pool_.Handle());
    EXPECT_EQ(status, 0);
    ForHeldCells([&](int r, int c) {
      if (d_.Valid(r, c)) zone_[r][c] = 1;
      if (rank_ != 0) return;
      landuse_[r][c] = InputCode(d_, r, c);
      soil_[r][c] = InputCode(d_, r, c) - 30;  // 1 and 2: already their entries' numbers
    });
    Register(kZone, "zone.asc", zone_, "zone");
    Register(kRegions, "regions", d_.regions(), "MPIRegions");
    Register(kHelper, "helper", d_.descriptors(), "MPIHelper");
    Register(kLanduse, "landuse.asc", landuse_, "landuse");
    Register(kSoil, "soil.asc", soil_, "soil_types");
  }
  ~CodeSlots() override {
    for (int slot : {kZone, kRegions, kHelper, kLanduse, kSoil}) defaults_->ReleaseGrid(slot);
  }

  TestGrid Grid(double fill) { return TestGrid(d_.nrows(), d_.ncols(), d_.firstRow(), d_.lastRow(), fill); }
  void Register(int slot, const char* file, TestGrid& grid, const char* name) {
    defaults_->RegisterGrid(slot, file, grid.data(), nullptr, 0, name, 0, d_.firstRow(), d_.lastRow());
  }
  template <typename Check>
  void ForHeldCells(Check check) {
    for (int r = d_.firstRow(); r <= d_.lastRow(); ++r)
      for (int c = 1; c <= d_.ncols(); ++c) check(r, c);
  }
  // Process 0 holds every cell; the others their own and halo cells.
  bool Receives(int r, int c) const { return rank_ == 0 || d_.Region(r, c) == rank_ || d_.IsHalo(r, c); }
  // Domain cells only: a halo strip may run over cells outside the domain,
  // which then take the value the neighbour holds there.
  template <typename Check>
  void ForHeldDomainCells(Check check) {
    ForHeldCells([&](int r, int c) {
      if (d_.Valid(r, c)) check(r, c);
    });
  }

  int rank_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridPool pool_;
  TestGrid zone_, landuse_, soil_;
  std::unique_ptr<DividedDefaults> defaults_;
};

// The reference is the library check of the whole grid on one process, what
// the programs without MPI do.
TEST_F(CodeSlots, EveryProcessHoldsTheRenumberedLandUseAndLayerCodes) {
  auto landuseTable = LanduseTable();
  auto multilayer = MultilayerTable();
  defaults_->UseTables(landuseTable, multilayer);
  defaults_->CheckLanduseCodes(kLanduse);

  TestGrid reference(d_.nrows(), d_.ncols(), 1, d_.nrows(), 0.0);
  TestGrid wholeZone(d_.nrows(), d_.ncols(), 1, d_.nrows(), kNodata);
  for (int r = 1; r <= d_.nrows(); ++r)
    for (int c = 1; c <= d_.ncols(); ++c) {
      reference[r][c] = InputCode(d_, r, c);
      if (d_.Valid(r, c)) wholeZone[r][c] = 1;
    }
  auto referenceLayers = MultilayerTable();
  CheckMultilayerLanduseCodes({reference.data(), "landuse.asc", "landuse"}, referenceLayers, LanduseTable(),
                              {wholeZone.data(), d_.nrows(), d_.ncols(), kNodata}, *log_);

  ForHeldDomainCells([&](int r, int c) {
    ASSERT_EQ(landuse_[r][c], Receives(r, c) ? reference[r][c] : kUntouched) << r << "," << c << " on process " << rank_;
  });
  if (rank_ == 0) {
    EXPECT_EQ(landuse_[1][1], kUnknownOutside);
    EXPECT_EQ(defaults_->FirstLanduseLayerGrid(), landuse_.data());
  }
  for (int entry = 1; entry <= 2; ++entry)
    EXPECT_EQ(multilayer[entry].layerCodes, referenceLayers[entry].layerCodes) << entry;
  EXPECT_EQ(multilayer[1].layerCodes, (std::vector<std::int32_t>{2, 2, 1}));
  EXPECT_EQ(multilayer[2].layerCodes, (std::vector<std::int32_t>{2, 1, -9999}));
}

// Codes that equal their entry numbers change nothing, yet the other
// processes still receive process 0's grid; position 0 does nothing at all.
TEST_F(CodeSlots, SoilCheckDistributesAndPositionZeroDoesNothing) {
  std::vector<SoilRecord> soil(3);
  soil[0].code = 2;
  soil[1].code = 1;
  soil[2].code = 2;
  defaults_->UseSoilTable(soil);
  defaults_->CheckSoilCodes(0);
  defaults_->CheckIrrigationCodes(0);
  defaults_->CheckLanduseCodes(0);
  ForHeldCells([&](int r, int c) {
    if (rank_ != 0) {
      ASSERT_EQ(soil_[r][c], kUntouched);
    }
  });
  defaults_->CheckSoilCodes(kSoil);
  ForHeldDomainCells([&](int r, int c) {
    ASSERT_EQ(soil_[r][c], Receives(r, c) ? InputCode(d_, r, c) - 30 : kUntouched) << r << "," << c << " on process " << rank_;
  });
}

}  // namespace
