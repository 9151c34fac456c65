// Tracer storage grids on 1, 2 and 3 processes: read with halo rows (process
// 0 keeping the whole grid) or built from the domain, and released with the
// rows each process allocated (the sanitizer build checks the frees).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../decomposition_builder.h"
#include "../submodel_probe.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

using testdecomp::Decomposition;
using testdecomp::kNodata;

namespace {

// Storage value after the read: the hole (2, 5) takes the cell above it, the
// first one the ring search meets.
double StoredValue(int r, int c) { return r == 2 && c == 5 ? testdecomp::CellValue(1, 5) : testdecomp::CellValue(r, c); }

// Makes two members of teilmodellklasse public, so a test can choose between reading and building
// the storage grids and then inspect the rows held.
class TracerProbe : public ProbeSubmodel {
 public:
  using ProbeSubmodel::ProbeSubmodel;
  using teilmodellklasse::readStorageFlag_;
  using teilmodellklasse::tracerTable_;
};

// The path, name and extension set here must match results/chlsnow_.grd, which the fixture writes;
// change them together.
TracerDescriptor Tracer(const std::string& name) {
  TracerDescriptor row;
  row.name = name;
  row.path = "results/";
  row.statext = "sta";
  row.gridext = "grd";
  row.statcode = 2001;
  row.gridcode = 21;
  return row;
}

class MpiTracers : public ::testing::Test {
 protected:
  // d_ is built from rank_, so rank_ has to stay declared before it: members are initialised in
  // declaration order, whatever the order of this list.
  MpiTracers()
      : rank_(exchange::Rank()),
        d_(testdecomp::SevenByNineFixture(exchange::Size()), rank_, exchange::Size()),
        log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    pool_.Allocate();
    registry_.Allocate();
    // Slots 1 and 2 are taken by the division's own tables, so the tracer grids start at slot 3,
    // the number both tests count from.
    GridPoolEntry* pool = pool_.Entries();
    pool[1].fileName = "regions";
    pool[1].shortName = "MPIRegions";
    pool[1].data = d_.regions().data();
    pool[2].fileName = "helper";
    pool[2].shortName = "MPIHelper";
    pool[2].data = d_.descriptors().data();
    testsupport::OnProcessZeroAlone([&] {
      std::filesystem::create_directory("results");
      testsupport::WriteFile("run.ctl.intern", "[snow_model]\n1\n1440\n");
      // The storage file: cell values tell row and column apart; the cell
      // (2, 5) inside the domain is a hole.
      std::ostringstream grid;
      // The cell size equals the one Model() sets, so the values can be compared exactly, with no
      // resampling in between.
      grid << "ncols " << d_.ncols() << "\nnrows " << d_.nrows()
           << "\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
      for (int r = 1; r <= d_.nrows(); ++r) {
        for (int c = 1; c <= d_.ncols(); ++c)
          grid << (d_.Region(r, c) == kNodata || (r == 2 && c == 5) ? kNodata : testdecomp::CellValue(r, c)) << ' ';
        grid << '\n';
      }
      testsupport::WriteFile("results/chlsnow_.grd", grid.str());
    });
  }

  // The settings carry pointers into d_, zones_ and pool_, not copies made here, so the fixture
  // must outlive the model; each test keeps the model in a local variable for that reason.
  std::unique_ptr<TracerProbe> Model() {
    SubmodelSettings settings = TestSubmodelSettings();
    settings.gridPool = pool_.Handle();
    settings.zoneTable = zones_.data();
    settings.ncols = d_.ncols();
    settings.nrows = d_.nrows();
    settings.firstOwnRow = d_.ownRows().first;
    settings.lastOwnRow = d_.ownRows().second;
    settings.rowColumnRange = d_.rowColumnRange().data();
    settings.cellsize = 10.0;
    settings.nodata = kNodata;
    settings.objectSettings.processCellCounts = &d_.cellCounts();
    settings.objectSettings.haloSendList = &d_.haloSend();
    settings.objectSettings.haloReceiveList = &d_.haloReceive();
    return std::make_unique<TracerProbe>(*log_, "snow_model", "run.ctl.intern", settings, true);
  }

  // A row can hold cells of several processes, so lying within ownRows() is not enough; outside
  // cells carry nodata and match no rank.
  bool Own(int r, int c) const { return d_.Region(r, c) == rank_; }

  int rank_;
  Decomposition d_;
  std::unique_ptr<DiagnosticsLog> log_;
  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<ZoneRecord> zones_{{0, 0, 1, 1, 0}, {0, 0, 5, 1.0, 0}};
};

TEST_F(MpiTracers, ReadStorageGridsKeepTheirRowsAndAreFreedWithThem) {
  auto model = Model();
  model->readStorageFlag_ = 1;
  // Row 0 is a placeholder because tracers count from 1. Both tracers share a name and so read the
  // same file into separate grids.
  std::vector<TracerDescriptor> rows{{}, Tracer("chl"), Tracer("chl")};
  // Starting at -1 proves that the call itself set the 0 checked below.
  std::int32_t err = -1;
  model->InitModuleTracers(err, 2, rows.data(), registry_.Entries(), registry_.Capacity());
  ASSERT_EQ(err, 0);
  const auto [own1, ownN] = d_.ownRows();
  for (std::size_t j = 1; j <= 2; ++j) {
    const TracerGrid& storage = model->tracerTable_[j].storage;
    if (rank_ == 0) {
      EXPECT_EQ(storage.firstRow, 1);
      EXPECT_EQ(storage.lastRow, d_.nrows());
    } else {
      // One halo row is added on each side, but not beyond the domain: own rows 3 to 5 of 7 are
      // held as 2 to 6, own rows 5 to 7 as 4 to 7.
      EXPECT_EQ(storage.firstRow, own1 > 1 ? own1 - 1 : own1);
      EXPECT_EQ(storage.lastRow, ownN < d_.nrows() ? ownN + 1 : ownN);
    }
    for (int r = own1; r <= ownN; ++r)
      for (int c = 1; c <= d_.ncols(); ++c) {
        if (Own(r, c)) { EXPECT_EQ(storage.rows[r][c], StoredValue(r, c)) << r << "/" << c; }
      }
    // This loop covers the added rows too. Halo cells must show the filled hole as well, not the
    // nodata that stands in the file.
    for (int r = storage.firstRow; r <= storage.lastRow; ++r)
      for (int c = 1; c <= d_.ncols(); ++c)
        if (d_.IsHalo(r, c)) { EXPECT_EQ(storage.rows[r][c], StoredValue(r, c)) << r << "/" << c; }
  }
  model->ReleaseTracerGrids();
  // Two tracers with a storage and a flux grid each occupy slots 3 to 6; a slot without a file
  // name counts as released.
  for (int slot = 3; slot <= 6; ++slot) EXPECT_FALSE(pool_.Entries()[slot].fileName.has_value()) << slot;
  EXPECT_EQ(registry_.Entries()[0].lastLineValues, nullptr);
}

// The read flag keeps its initial value here, so the storage file on disk plays no part: cell (2,
// 5), a hole in that file, is expected to be 0 like the rest of the domain.
TEST_F(MpiTracers, BuiltStorageGridsMarkTheOwnRowsOutsideTheDomain) {
  auto model = Model();
  std::vector<TracerDescriptor> rows{{}, Tracer("chl")};
  std::int32_t err = -1;
  model->InitModuleTracers(err, 1, rows.data(), registry_.Entries(), registry_.Capacity());
  ASSERT_EQ(err, 0);
  const TracerGrid& storage = model->tracerTable_[1].storage;
  // The short names use the tracer's number and the model's name, not "chl", and storage takes the
  // slot before flux.
  EXPECT_EQ(pool_.Entries()[3].shortName, "concstor_tracer_1_snow_model");
  EXPECT_EQ(pool_.Entries()[4].shortName, "concflux_tracer_1_snow_model");
  // Every cell of the own rows is compared, including those of other processes, since building
  // depends only on whether a cell lies in the domain.
  for (int r = d_.ownRows().first; r <= d_.ownRows().second; ++r)
    for (int c = 1; c <= d_.ncols(); ++c)
      EXPECT_EQ(storage.rows[r][c], d_.Region(r, c) == kNodata ? kNodata : 0.0) << r << "/" << c;
  model->ReleaseTracerGrids();
}

}  // namespace
