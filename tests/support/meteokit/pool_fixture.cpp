/*
 * Builds a grid pool and matching component settings directly in memory, without the staged start
 * from a control file. The constructor fixes the zone map first, then takes over the domain
 * division if there are several processes, fills and registers the standard grids, and last points
 * the settings at its own members. Components made from these settings therefore depend on the
 * fixture staying alive. NewGrid() records every matrix it allocates, and the destructor frees
 * them after releasing the pool entries.
 */
#include "support/meteokit/pool_fixture.h"

#include "framework/exchange.h"
#include "support/test_support.h"

namespace meteokit {

namespace {
// Zone 1 west of column 5, zone 2 from there on.
double ZoneOfColumn(int c) { return c < 5 ? 1.0 : 2.0; }

// Without a positive size for both rows and columns the 7 by 9 region fixture supplies the basin
// outline. Otherwise the map has one extra row and column for indices from 1, and its zeros
// contain no nodata, so the whole rectangle becomes basin.
testdecomp::RegionMap ZoneMap(int processCount, const PoolOptions& options) {
  if (options.rows <= 0 || options.columns <= 0)
    return testdecomp::ParseRegions(testdecomp::SevenByNineFixture(processCount));
  testdecomp::RegionMap map(options.rows + 1, std::vector<double>(options.columns + 1, 0.0));
  return map;
}
}  // namespace

PoolFixture::PoolFixture(DiagnosticsLog& log, int processCount, const PoolOptions& options)
    : DomainObject(log, options.rows > 0 && options.columns > 0 ? options.rows : 7,
                   options.rows > 0 && options.columns > 0 ? options.columns : 9),
      zoneMap_(ZoneMap(processCount, options)) {
  SetModuleName("poolfixture");
  // The region codes have served their purpose as an outline; basin cells are relabelled as zones
  // 1 and 2 while nodata cells stay as they are.
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (zoneMap_[r][c] != testdecomp::kNodata) zoneMap_[r][c] = ZoneOfColumn(c);
  // Only the built-in 7 by 9 layout has a decomposition. The pointers taken here lead into
  // division_, which has to live as long as the pool and the settings do.
  if (processCount > 1 && options.rows <= 0) {
    division_ = std::make_unique<testdecomp::Decomposition>(testdecomp::SevenByNineFixture(processCount),
                                                            exchange::Rank(), processCount);
    firstOwnRow_ = division_->ownRows().first;
    lastOwnRow_ = division_->ownRows().second;
    rowColumnRange_ = division_->rowColumnRange().data();
    processCellCounts_ = &division_->cellCounts();
    haloSendList_ = &division_->haloSend();
    haloReceiveList_ = &division_->haloReceive();
    divided_ = true;
  }
  double** zone = NewGrid(0.0);
  double** elevation = NewGrid(0.0);
  double** relCellArea = NewGrid(1.0);
  double** coordX = NewGrid(0.0);
  double** coordY = NewGrid(0.0);
  double** slopeAngle = NewGrid(5.0);
  double** slopeAspect = NewGrid(180.0);
  const auto [first, last] = WholeOnRootRows();
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      // The zone is copied for every cell, nodata included. The elevation and coordinate grids
      // already hold nodata outside the basin from NewGrid(), so those cells are skipped.
      zone[r][c] = zoneMap_[r][c];
      if (!InBasin(r, c)) continue;
      elevation[r][c] = Elevation(r, c);
      coordX[r][c] = CornerX(c);
      coordY[r][c] = CornerY(r);
    }
  // Under the short names the control-file object gives them.
  Register("zone.asc", zone, "[zone_grid]");
  // Registration takes the first free slot, so order decides the slot numbers. The zone grid has
  // to come first because the fake components read it from slot 1.
  Register("dem.asc", elevation, "[elevation_model]");
  Register("RelCellArea", relCellArea);
  Register("CoordX", coordX);
  Register("CoordY", coordY);
  Register("slope_angle", slopeAngle);
  Register("slope_aspect", slopeAspect);
  if (division_) {
    // These two matrices belong to division_ and cover its own row range. They bypass NewGrid()
    // and Register(), so the destructor does not free them through grids_.
    RegisterGrid(FirstFreeGridSlot(GridPoolArray()), "regions", division_->regions().data(), nullptr, 0,
                 "MPIRegions", 0, division_->firstRow(), division_->lastRow());
    RegisterGrid(FirstFreeGridSlot(GridPoolArray()), "helper", division_->descriptors().data(), nullptr, 0,
                 "MPIHelper", 0, division_->firstRow(), division_->lastRow());
  }
  if (options.responseUnits) {
    // Every basin cell its own unit and its own master.
    double** units = NewGrid(0.0);
    // Row-wise numbering keeps the units unique: with 9 columns, cell (2,3) becomes 1 * 9 + 3 =
    // 12.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (InBasin(r, c)) units[r][c] = (r - 1) * ncols_ + c;
    Register("HydrologicResponseUnits", units);
    Register("MasterHydrologicResponseUnits", NewGrid(1.0));
  }

  // Maps a zone code to its table index. Codes start at 1, so entry 0 is only a filler and the
  // table needs three entries for two zones.
  zoneIndex_ = {0, 1, 2};
  zoneTable_.resize(3);
  zoneTable_[1].code = 1;
  zoneTable_[2].code = 2;
  // Taken after the resize, which may move the storage; growing the table later would leave this
  // pointer and the settings' copy invalid.
  zoneTablePointer_ = zoneTable_.data();
  settings_.latitude = 47.45;
  settings_.longitude = 8.62;
  settings_.referenceMeridian = 15.0;
  settings_.xllcorner = kXll;
  settings_.yllcorner = kYll;
  settings_.cellsize = kCellsize;
  settings_.nodata = testdecomp::kNodata;
  settings_.outputListCodes = listCodes_.data();
  settings_.gridPool = pool_.Handle();
  settings_.zoneIndexByCode = zoneIndex_.data();
  settings_.zoneTable = zoneTablePointer_;
  settings_.zoneCount = 2;
  settings_.maxZoneCode = 2;
  settings_.rowColumnRange = rowColumnRange_;
  settings_.ncols = ncols_;
  settings_.nrows = nrows_;
  settings_.firstOwnRow = firstOwnRow_;
  settings_.lastOwnRow = lastOwnRow_;
  settings_.startDate = {0, 1, 1, 6, 2020};
  settings_.endDate = {0, 0, 3, 6, 2020};
  settings_.objectSettings.controlFileName = kControlFile;
  settings_.objectSettings.processCellCounts = processCellCounts_;
  settings_.objectSettings.haloSendList = haloSendList_;
  settings_.objectSettings.haloReceiveList = haloReceiveList_;
  settings_.objectSettings.responseUnitSwitch = options.responseUnits ? 1 : 0;

  // A test may build several pools, each rewriting the control file that
  // the earlier ones' processes may still read.
  testsupport::WriteShared(kControlFile, "[output_interval]\n1\n[snow_model]\n0   switch\n60  step\n"
                                         "[unsatzon_model]\n0   switch\n60  step\n" + options.extraSections);
}

PoolFixture::~PoolFixture() {
  // Stopping at the first unnamed entry relies on the slots being filled without gaps, which is
  // why the fakes null their data but leave their slots registered.
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
    if (!pool_.Entries()[slot].fileName) break;
    ReleaseGrid(slot);
  }
  const auto [first, last] = WholeOnRootRows();
  // The pool entries are released first, so none of them refers to a matrix that is already freed.
  // The row range has to be the one NewGrid() allocated with.
  for (double** grid : grids_) FreeMatrix(grid, first, last, 1, ncols_);
}

// With up to ten columns no two cells share a height, so a mixed-up cell shows in the value: in
// the 7 by 9 grid, (6,1) has 411 and (7,9) has 409.
double PoolFixture::Elevation(int r, int c) const { return 400.0 + 10.0 * (nrows_ - r) + c; }

double** PoolFixture::NewGrid(double basinValue) {
  const auto [first, last] = WholeOnRootRows();
  double** grid = matrix(first, last, 1, ncols_, nrows_);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) grid[r][c] = InBasin(r, c) ? basinValue : testdecomp::kNodata;
  grids_.push_back(grid);
  return grid;
}

// The caller's matrix must cover the rows of WholeOnRootRows(), as those from NewGrid() do. An
// empty shortName falls back to the full name.
int PoolFixture::Register(const std::string& name, double** grid, const std::string& shortName) {
  const auto [first, last] = WholeOnRootRows();
  const int slot = FirstFreeGridSlot(GridPoolArray());
  RegisterGrid(slot, name, grid, nullptr, 0, shortName.empty() ? name : shortName, 0, first, last);
  return slot;
}

int PoolFixture::AddGrid(const std::string& name, double value) { return Register(name, NewGrid(value)); }

}  // namespace meteokit
