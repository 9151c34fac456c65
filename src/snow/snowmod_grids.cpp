// The snow model's grids and zone statistics tables: what it binds of other
// components, and the grids it reads or makes and registers in the pool.

#include <algorithm>
#include <vector>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/gridrange.h"
#include "framework/inputrange.h"
#include "snow/snowmod.h"

namespace {

using S = schneemodellklasse;

// One entry of kTables. CreateStatisticsTables uses the table id as the index, so a new id needs
// its entry at the same position; a missing one at the end would compile and leave a null label.
struct SnowTable {
  const char* label;
  std::int32_t decimals;
};

// Labels and decimals of the zone statistics tables, in SnowTableId order.
constexpr SnowTable kTables[S::kSnowTableCount] = {
    {"snow_melt_(effective_outflow_from_snow_cover)___", 4},
    {"snow_melt_only(effective_outflow_from_snow_cover)___", 4},
    {"snow_storage_in_mm___", 3},
    {"snow_days____", 3},
    {"snow_age____", 3},
    {"p_snow____", 3},
    {"p_rain____", 3},
    {"albedo____", 3},
    {"snowtemp____", 3},
    {"surftemp____", 3},
    {"input_mass____", 3},
    {"mobile_mass____", 3},
    {"deposition____", 3},
};

// Pool names of the owned grids, in SnowGridId order.
constexpr const char* kGridNames[S::kSnowGridCount] = {
    "snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow",      "snow_age",
    "snowtemp",          "surftemp",           "EnergyBalance",      "max_deposition", "elev_order_row",
    "elev_order_col",    "input_mass",         "mobile_mass",        "deposition",     "snow_fraction",
    "rain_fraction",     "snowcover_outflow",  "melt_from_snowcover"};

// What the start storages may hold (mm of water): no pack holds 10 km of it.
constexpr int kStorageGridFailure = 22;
constexpr double kMostStorage = 1e7;
// Ties a storage grid to the range its start values must keep, so that the check and its message
// use the same limits.
struct StorageRange {
  S::SnowGridId id;
  InputRange<double> range;
};
// RefuseImpossibleStorages walks exactly three entries; a change in their number needs a change of
// that loop.
constexpr StorageRange kStorageRanges[] = {{S::kSolidStorage, {"solid snow storage", 0.0, kMostStorage}},
                                           {S::kLiquidStorage, {"liquid snow storage", 0.0, kMostStorage}},
                                           {S::kTotalStorage, {"total snow storage", 0.0, kMostStorage}}};
constexpr InputOrder kSolidInTotal{"solid snow storage", "the total snow storage"};
constexpr InputOrder kLiquidInTotal{"liquid snow storage", "the total snow storage"};

// The start temperature of a hole in a snow temperature grid: 0 deg C.
constexpr double kMeltingPointKelvin = 273.16;

// A pool slot counts as free when its short name is absent or empty, which is the test used both
// for finding the first slot and for moving on to the next.
bool HasShortName(const GridPoolEntry& entry) { return entry.shortName && !entry.shortName->empty(); }

}  // namespace

// Creates only the tables whose grids the current settings provide. The entries of skipped tables
// in statistics_ are left as they were.
void schneemodellklasse::CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  for (int t = 0; t < kSnowTableCount; ++t) {
    const bool temperature = t == kSnowTemperatureTable || t == kSurfaceTemperatureTable;
    const bool redistribution = t == kInputMassTable || t == kMobileMassTable || t == kDepositionTable;
    if ((temperature && !HasTemperatureGrids()) || (redistribution && !Redistributes())) continue;
    MakeTable(statistics_[t], tableOutputs_[t], kTables[t].label, kTables[t].decimals, zoneTable_, zoneCount_,
              registry, registryCapacity);
  }
}

// Gives each table a private copy of the zones, so that its sums do not mix with those of other
// tables, then constructs the table on that copy and writes its header.
void schneemodellklasse::MakeTable(SnowStatistics& statistics, const NamedOutput& output, const char* label,
                                   std::int32_t decimals, ZoneRecord* zones, std::int32_t zoneCount,
                                   StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  // The table's own records: the zones with zero sums.
  statistics.records.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, ZoneRecord{});
  if (zones != nullptr) {
    // The upper bound is inclusive because records run from 0 to zoneCount: 5 zones need 6
    // records, which is why the vector is sized one larger.
    for (std::int32_t z = 0; z <= zoneCount; ++z) {
      ZoneRecord& record = statistics.records[static_cast<std::size_t>(z)];
      record.code = zones[z].code;
      record.relativeArea = zones[z].relativeArea;
      record.factorWeightedSum = zones[z].factorWeightedSum;
    }
  }
  // The pointer leads into the vector and is handed to the table, so the records must not be
  // resized or reassigned while it is in use.
  statistics.zones = statistics.records.data();
  std::int32_t failure = 0;
  // The time step is in minutes, so the last argument is true for steps shorter than one hour.
  statistics.table = std::make_unique<zonalstatistic>(
      failure, log_, registry, registryCapacity, relCellArea_, nrows_, ncols_, statistics.zones, zoneCount,
      output.code, decimals, output.fileName, outputDirectory_, zoneOutputCount_, zoneOutputCodes_,
      timeStep_ < 60.0);
  // The constructor reports trouble through the failure argument; it is thrown as an int before
  // any header is written.
  if (failure != 0) throw static_cast<int>(failure);
  statistics.table->WriteHeader(label, moduleName_, registry, registryCapacity);
}

// Albedo and the land use layers are required, while snow evaporation is optional and gets slot 0
// when no such grid is found. Layers count from 1, so two layers bind landuse1 and landuse2, and
// index 0 is not set here.
void schneemodellklasse::BindLanduseGrids() {
  albedoSlot_ = RequireGrid("albedo");
  snowEvaporationSlot_ = FindGrid("snow_evaporation");
  for (int layer = 1; layer <= landuseLayerCount_; ++layer)
    landuseSlots_[static_cast<std::size_t>(layer)] = RequireGrid("landuse" + std::to_string(layer));
}

// Binds just the grids that the chosen method and options need. With redistribution it must run
// before RegisterSnowGrids, which uses the slope and slide fraction slots bound here.
void schneemodellklasse::BindMethodGrids() {
  if (Method() == 4) vaporPressureSlot_ = RequireGrid("vapor_pressure");
  // Steps longer than half a day split into a night and a day part.
  if (timeStep_ > 720.0) nightTemperatureSlot_ = RequireGrid("temperature_night");
  if (Redistributes()) {
    for (int k = 1; k <= 4; ++k) slideFractionSlots_[k] = RequireGrid("slidefraction" + std::to_string(k));
    slopeSlot_ = RequireGrid("slope_angle");
  }
  if (UsesDepositionIndex()) depositionIndexSlot_ = RequireGrid("deposition_index");
  if (HasTemperatureGrids()) {
    cloudinessSlot_ = RequireGrid("cloudiness");
    // The surface temperature is looked up, not required; its slot is 0 when the pool has no such
    // grid.
    surfaceTemperatureSlot_ = FindGrid("surfacetemperature");
  }
}

// Finds the first free pool slot, then takes over, reads or makes the snow grids and registers
// those not taken over. The state grids come first, so that the start storages can be checked
// before the remaining grids are set up.
void schneemodellklasse::RegisterSnowGrids() {
  const GridPoolEntry* pool = GridPoolArray();
  // The full mark doubles as "none found": it survives the search only if every slot up to the
  // last has a name.
  nextSlot_ = kGridPoolFullSlot;
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
    if (!HasShortName(pool[slot])) {
      nextSlot_ = slot;
      break;
    }
  }
  if (nextSlot_ == kGridPoolFullSlot) {
    log_ << "FATAL: no free grid left. Please contact the author to set the number of available grids to a "
            "larger number "
         << kGridPoolFullSlot << "[end-entry]";
    throw 12;
  }

  // A grid another component registered under the name is used as it is.
  auto takeRegistered = [&](SnowGridId id) { return TakeRegistered(grids_[id], kGridNames[id]); };
  // A grid taken over is neither read nor registered again. Otherwise readgrid_ decides between
  // the file and uniform start values, and registration follows, since it needs the rows already
  // in place.
  auto startOrRead = [&](SnowGridId id, double insideValue, double outsideValue, double fillValue, bool fatalHoles) {
    if (takeRegistered(id)) return;
    if (readgrid_ == 1)
      ReadStartGrid(id, fillValue, fatalHoles);
    else
      MakeStartGrid(id, insideValue, outsideValue);
    RegisterNext(id, gridOutputs_[id].fileName, kGridNames[id], gridOutputs_[id].code);
  };
  // Unlike the start grids, these are allocated without looking for a registered one and are never
  // read from a file: they begin at 0 inside the domain and nodata outside.
  auto made = [&](SnowGridId id, const std::string& fileName, std::int32_t writeCode) {
    MakeStartGrid(id, 0.0, nodata_);
    RegisterNext(id, fileName, kGridNames[id], writeCode);
  };

  bool storagesRead = readgrid_ == 1;
  // Stays true only if all three storages come from files. If one of them, say the total, is
  // already registered, the check below is skipped, as its messages name the files as the source
  // of the values.
  for (SnowGridId id : {kSolidStorage, kLiquidStorage, kTotalStorage}) storagesRead = !takeRegistered(id) && storagesRead;
  for (SnowGridId id : {kSolidStorage, kLiquidStorage, kTotalStorage, kSnowDays, kSnowAge})
    startOrRead(id, 0.0, nodata_, 0.0, true);
  if (storagesRead) RefuseImpossibleStorages();
  if (HasTemperatureGrids()) {
    // Without a file these temperatures begin as nodata even inside the domain. Holes in a file
    // are tolerated here and filled, whereas holes in the storages, snow days and snow age are
    // flagged as fatal.
    for (SnowGridId id : {kSnowTemperature, kSurfaceTemperature})
      startOrRead(id, nodata_, nodata_, kMeltingPointKelvin, false);
    if (!takeRegistered(kEnergyBalance)) {
      MakeStartGrid(kEnergyBalance, 0.0, 0.0);
      RegisterNext(kEnergyBalance, "EnergyBalance", kGridNames[kEnergyBalance], 0);
    }
  }
  // Only process 0 builds these grids, and it needs its inputs whole because the computations run
  // over rows 1 to nrows_. The extra registrations can push its next free slot beyond that of
  // other processes, so slot numbers should not be assumed equal between them.
  if (Redistributes() && processNumber_ == 0) {
    for (int slot : {1, 2, slopeSlot_}) RequireWholeOnRoot(slot);
    for (int k = 1; k <= 4; ++k) RequireWholeOnRoot(slideFractionSlots_[k]);
    if (!takeRegistered(kMaxDeposition)) {
      ComputeMaxDeposition();
      RegisterNext(kMaxDeposition, "", kGridNames[kMaxDeposition], 0);
    }
    // The order is computed anew without a lookup by name, after the inputs have been required
    // whole.
    ComputeElevationOrder();
    RegisterNext(kElevationOrderRow, "", kGridNames[kElevationOrderRow], 0);
    RegisterNext(kElevationOrderColumn, "", kGridNames[kElevationOrderColumn], 0);
  }
  if (Redistributes()) {
    for (SnowGridId id : {kInputMass, kMobileMass, kDeposition}) made(id, gridOutputs_[id].fileName, gridOutputs_[id].code);
  }
  for (SnowGridId id : {kSnowFraction, kRainFraction, kSnowcoverOutflow, kMeltFromSnowcover})
    made(id, gridOutputs_[id].fileName, gridOutputs_[id].code);
}

// Stops the run on start storages that cannot be true: first each value against its own range,
// then solid and liquid each against the total. It relies on all three grids having been read, and
// the first refused cell of a grid ends it.
void schneemodellklasse::RefuseImpossibleStorages() {
  const OwnBasinCells cells{domainZoneGrid_, nodata_, Division().regions, processNumber_, firstOwnRow_, lastOwnRow_,
                            ncols_};
  // The files as they were opened, in the state directory where the name has no folder.
  auto readFrom = [this](SnowGridId id) {
    // Works on a copy, so completing the path leaves the configured file name unchanged.
    std::string path = gridOutputs_[id].fileName;
    ApplyDefaultPath(inputDirectory_, path);
    return path;
  };
  for (int k = 0; k < 3; ++k) {
    double** const grid = grids_[kStorageRanges[k].id].rows;
    const InputRange<double>& range = kStorageRanges[k].range;
    // The search looks for cells to refuse, hence the negation: a solid storage of -5 mm fails the
    // range and is reported with its position and value.
    const CellPosition cell = FirstRefusedBasinCell(cells, [&](int r, int c) { return !range.Holds(grid[r][c]); });
    if (!cell) continue;
    ReportOutOfRange(log_, "grid " + readFrom(kStorageRanges[k].id), cell.Where(), range,
                     BasinCellValue(cells, grid, cell));
    throw kStorageGridFailure;
  }
  // Solid and liquid water are parts of the total.
  double** const total = grids_[kTotalStorage].rows;
  // Runs after the range checks, so both sides of the comparison are already plausible by
  // themselves. A solid storage of 120 mm in a total of 100 mm is refused here although each lies
  // within its range.
  for (const SnowGridId id : {kSolidStorage, kLiquidStorage}) {
    double** const part = grids_[id].rows;
    const InputOrder& order = id == kSolidStorage ? kSolidInTotal : kLiquidInTotal;
    const CellPosition cell =
        FirstRefusedBasinCell(cells, [&](int r, int c) { return !order.Holds(part[r][c], total[r][c]); });
    if (!cell) continue;
    ReportOutOfOrder(log_, "grid " + readFrom(id), cell.Where(), order, BasinCellValue(cells, part, cell),
                     BasinCellValue(cells, total, cell), readFrom(kTotalStorage));
    throw kStorageGridFailure;
  }
}

void schneemodellklasse::RequireWholeOnRoot(int slot) { RequireGridWholeOnRoot(slot, "the snow redistribution"); }

// Looks the name up in the pool and, if it is there, points the grid at the registered rows. No
// data is copied, so writes through it are seen by the component that registered them. Returns
// false and leaves the grid untouched when the name is unknown.
bool schneemodellklasse::TakeRegistered(SnowGrid& grid, const char* name) {
  const int slot = FindGrid(name);
  if (slot == 0) return false;
  const GridPoolEntry& entry = GridPoolArray()[slot];
  // The closing false marks rows that belong to someone else; grids allocated or read in the
  // functions below carry true.
  grid = {entry.data, static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow), slot, false};
  return true;
}

void schneemodellklasse::RegisterNext(SnowGridId id, const std::string& fileName, const std::string& shortName,
                                      std::int32_t writeCode) {
  RegisterNextGrid(grids_[id], fileName, shortName, writeCode);
}

// Enters a grid whose rows and row limits are already set into the next free slot and notes that
// slot in the grid. The search only moves forward, so a slot freed behind nextSlot_ is not used
// again.
void schneemodellklasse::RegisterNextGrid(SnowGrid& grid, const std::string& fileName, const std::string& shortName,
                                          std::int32_t writeCode, double*** stack, int levels) {
  // Consecutive slots; one taken meanwhile is never overwritten.
  const GridPoolEntry* pool = GridPoolArray();
  while (nextSlot_ <= kGridPoolLastSlot && HasShortName(pool[nextSlot_])) ++nextSlot_;
  RegisterGrid(nextSlot_, fileName, grid.rows, stack, levels, shortName, writeCode, grid.firstRow, grid.lastRow);
  // Moving on at once makes the next search begin behind the slot just used.
  grid.slot = nextSlot_++;
}

void schneemodellklasse::MakeStartGrid(SnowGridId id, double insideValue, double outsideValue) {
  MakeGrid(grids_[id], domainZoneGrid_, insideValue, outsideValue);
}

// Allocates the rows this process holds and fills them with one of two values, chosen by the
// domain grid. Without a domain grid each cell gets the inside value.
void schneemodellklasse::MakeGrid(SnowGrid& grid, double** domain, double insideValue, double outsideValue) {
  // Plain names, not a structured binding: the parallel loop captures them.
  const std::pair<int, int> heldRows = SnowRows();
  const int first = heldRows.first;
  const int last = heldRows.second;
  // Slot 0 means not registered yet; RegisterNextGrid puts the real slot in.
  grid = {matrix(first, last, 1, ncols_, nrows_), first, last, 0, true};
  double** const rows = grid.rows;
  double** const zone = domain;
  const double nodata = nodata_;
  const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c)
      rows[r][c] = zone != nullptr && zone[r][c] == nodata ? outsideValue : insideValue;
}

void schneemodellklasse::ReadStartGrid(SnowGridId id, double fillValue, bool fatalHoles) {
  ReadGridInto(grids_[id], gridOutputs_[id].fileName, fillValue, fatalHoles);
}

// Reads a file into rows allocated by the reader and records them as owned and still unregistered.
// Earlier contents of the grid descriptor are overwritten.
void schneemodellklasse::ReadGridInto(SnowGrid& grid, const std::string& fileName, double fillValue, bool fatalHoles,
                                      int fillMode) {
  double** read = nullptr;
  // Holes inside the domain take the value of the nearest cell; every
  // process keeps its rows and one halo row on each side, process 0 every
  // row where it needs them whole.
  ReadGrid(fileName.c_str(), &read, fillMode, true, true, fillValue, fatalHoles, WholeOnRoot(), false, true);
  // The reader does not hand back its row limits here, so SnowRows has to describe the same rows
  // that it keeps; otherwise later loops would index outside them.
  const auto [first, last] = SnowRows();
  grid = {read, first, last, 0, true};
}

// Derives the deposition limit from the slope for the whole grid, so it can run only where the
// slope and zone grids are held whole.
void schneemodellklasse::ComputeMaxDeposition() {
  SnowGrid& grid = grids_[kMaxDeposition];
  grid = {matrix(1, nrows_, 1, ncols_, nrows_), 1, nrows_, 0, true};
  double** const rows = grid.rows;
  double** const zone = domainZoneGrid_;
  double** const slope = GridPoolArray()[slopeSlot_].data;  // degrees
  const double nodata = nodata_, steepest = maxDepositionSlope_, factor = maxDepositionFactor_;
  const int nrows = nrows_, ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (zone[r][c] == nodata) {
        rows[r][c] = nodata;
        continue;
      }
      const double s = slope[r][c];
      // The limit falls linearly to 0 at the steepest slope: with a steepest slope of 50 degrees
      // and a factor of 2, a slope of 10 gives 0.8 * 2 = 1.6, and 50 or more gives 0.
      rows[r][c] = s < steepest ? std::max((1.0 - s / steepest) * factor, 0.0) : 0.0;
    }
}

// Stores a sorted list of cells in two grids: the nth domain cell in row-major order holds the row
// and column of the nth highest cell. If (1,1), (1,2) and (1,3) lie at 500, 900 and 700 m, the
// column grid reads 2, 3, 1. A reader must skip the nodata cells in the same row-major order.
void schneemodellklasse::ComputeElevationOrder() {
  struct Cell {
    int row, column;
    double elevation;
  };
  double** const zone = domainZoneGrid_;
  std::vector<Cell> cells;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (zone[r][c] != nodata_) cells.push_back({r, c, elevation_[r][c]});
  // Sorting is ascending and the result is read from the back. The stable sort makes the order of
  // equal elevations reproducible, and reading backwards turns it round.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Cell& a, const Cell& b) { return a.elevation < b.elevation; });

  SnowGrid& rowGrid = grids_[kElevationOrderRow];
  SnowGrid& columnGrid = grids_[kElevationOrderColumn];
  rowGrid = {matrix(1, nrows_, 1, ncols_, nrows_), 1, nrows_, 0, true};
  columnGrid = {matrix(1, nrows_, 1, ncols_, nrows_), 1, nrows_, 0, true};
  // Domain cells in row-major order receive the cells from the highest down;
  // of equal elevations the later cell in row-major order comes first.
  auto next = cells.rbegin();
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      // This must be the same domain test as in the collecting loop. Then the iterator advances
      // once per collected cell and is never read past the end.
      if (zone[r][c] == nodata_) {
        rowGrid.rows[r][c] = columnGrid.rows[r][c] = nodata_;
        continue;
      }
      rowGrid.rows[r][c] = next->row;
      columnGrid.rows[r][c] = next->column;
      ++next;
    }
}
