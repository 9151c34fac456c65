/*
 * Sets up the silting-up model and takes it down again; the time step itself runs elsewhere. The
 * constructor hands over to Construct, which binds the grids of other components, reads the
 * settings, then builds the statistics tables and registers the model's own grids from those
 * settings. The water input is bound separately, through SetSiltingUpInputOrder, and the tracers
 * through InitModuleTracers. Failures travel as thrown integer codes. moduleOn_ gates nearly all
 * of it: with the module off, Construct returns early and the later calls do nothing of their own.
 */
#include "surface/siltup.h"

#include <algorithm>
#include <new>
#include <utility>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/multilayer.h"

namespace {

using S = siltingupclass;

// Pool names of the owned grids, in GridId order.
constexpr const char* kGridNames[S::kGridCount] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                                   "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
// Indexed by TableId, so the order must follow that enum.
constexpr const char* kTableTitles[S::kTableCount] = {"Silting_up_disposition_", "Direct_Discharge_Silting_Up"};
constexpr std::int32_t kTableDecimals = 4;

}  // namespace

siltingupclass::siltingupclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                               std::int32_t registryCapacity, const std::string& sectionName,
                               const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  CaptureConstructionError(error, [&] { Construct(registry, registryCapacity); });
} catch (int code) {
  error = code;
} catch (...) {
  error = 103;
}

// Frees the rows but leaves the pool slots alone. After Release the entries are already reset, so
// the same rows are not freed twice.
siltingupclass::~siltingupclass() { FreeOwnGrids(false); }

void siltingupclass::Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  moduleMethod_ = 0;
  // A routing-only run switches the module off and drops the control file, so nothing below is
  // bound, read or registered.
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  if (moduleOn_ == 0) return;

  log_ << "file " << "siltingup" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  // A slot other than 0 means the grid exists. One of the two glacier grids is enough to end the
  // set-up with code 2, before any grid or table of this model is made.
  if (FindGrid("GlacierizedCells") != 0 || FindGrid("GlacierCodes") != 0) {
    log_ << "FATAL: error: Silting-Up module cannot be used when glacier model is active. Remove grids for "
            "glacier codes and glaciated cell fractions from the grid list"
         << "[end-entry]";
    throw 2;
  }
  BindRequiredGrids();
  // Must come before the tables and grids are made, because they take their file names and codes
  // from tableOutputs_ and gridOutputs_.
  ReadSection();
  CloseControlFile();
  CreateStatisticsTables(registry, registryCapacity);
  RegisterOwnGrids();
}

void siltingupclass::BindRequiredGrids() {
  elevationSlot_ = 2;
  const MultilayerLanduseRecord* multilayer = multilayerLanduseTable_;
  // The layer count stands in record 1 and counts only when record 0 has a code of at least 1;
  // otherwise, or with a count below 1, one layer is used. A count of 3 gives slot lists of 4
  // elements and binds "landuse1" to "landuse3".
  landuseLayerCount_ = multilayer != nullptr && multilayer[0].code >= 1 ? std::max(multilayer[1].layerCount, 1) : 1;
  landuseSlots_.assign(static_cast<std::size_t>(landuseLayerCount_) + 1, 0);
  vegetationSlots_.assign(static_cast<std::size_t>(landuseLayerCount_) + 1, 0);
  for (int layer = 1; layer <= landuseLayerCount_; ++layer) {
    landuseSlots_[static_cast<std::size_t>(layer)] = RequireGrid("landuse" + std::to_string(layer));
    vegetationSlots_[static_cast<std::size_t>(layer)] =
        RequireGrid("vegetation_coverage_degree" + std::to_string(layer));
  }
  soilTypeSlot_ = RequireGrid("soil_types");
  // Created by no component: it must be one of the control file's grids.
  surfaceStorageSlot_ = RequireGrid("SurfStorSiltingUp");
}

void siltingupclass::CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  for (int t = 0; t < kTableCount; ++t) {
    Statistics& statistics = statistics_[t];
    try {
      // Zones run from 0 to zoneCount_ inclusive, hence one record more than the count: 5 zones
      // need 6 records. A negative count still leaves one record.
      statistics.records.assign(static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1, ZoneRecord{});
    } catch (const std::bad_alloc&) {
      AllocationError(t + 1);
    }
    for (std::int32_t z = 0; zoneTable_ != nullptr && z <= zoneCount_; ++z) {
      ZoneRecord& record = statistics.records[static_cast<std::size_t>(z)];
      record.code = zoneTable_[z].code;
      record.relativeArea = zoneTable_[z].relativeArea;
    }
    // Taken only once the vector has its final size, since resizing it later would leave the table
    // with a dangling pointer.
    statistics.zones = statistics.records.data();
    std::int32_t failure = 0;
    const NamedOutput& output = tableOutputs_[t];
    statistics.table = std::make_unique<zonalstatistic>(
        failure, log_, registry, registryCapacity, relCellArea_, nrows_, ncols_, statistics.zones, zoneCount_,
        output.code, kTableDecimals, output.fileName, outputDirectory_, zoneOutputCount_, zoneOutputCodes_,
        timeStep_ < 60.0);
    if (failure != 0) throw static_cast<int>(failure);
    statistics.table->WriteHeader(kTableTitles[t], moduleName_, registry, registryCapacity);
  }
}

void siltingupclass::RegisterOwnGrids() {
  const GridPoolEntry* pool = GridPoolArray();
  auto nextFreeSlot = [&] {
    const int slot = FirstFreeGridSlot(pool);
    // A slot number at or beyond kGridPoolFullSlot means the pool is full, which ends the set-up
    // with code 12.
    if (slot >= kGridPoolFullSlot) {
      log_ << "FATAL: no free grid left, allowed number of grids is (contact the author)" << kGridPoolFullSlot
           << "!" << "[end-entry]";
      throw 12;
    }
    return slot;
  };
  nextFreeSlot();  // a full pool ends the set-up before any grid is read

  // Plain names: clang does not let an OpenMP loop capture structured bindings.
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
  for (int id = 0; id < kGridCount; ++id) {
    OwnGrid& grid = grids_[id];
    const NamedOutput& output = gridOutputs_[id];
    // Direct runoff is a flux of the single step, not a state carried over, so it is newly
    // allocated even when the other four grids are read.
    if (readStorageFlag_ == 1 && id != kDirectRunoff) {
      // A run continues from the state grids of a former run; every
      // process keeps its rows and one halo row on each side.
      double** read = nullptr;
      ReadGrid(output.fileName.c_str(), &read, 0, true, true, 0.0, false, false, false, true);
      grid = {read, first, last, 0};
    } else {
      grid = {matrix(first, last, 1, ncols_, nrows_), first, last, 0};
      double** const rows = grid.rows;
      double** const zone = domainZoneGrid_;
      const double nodata = nodata_;
      const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
      // Cells inside the zone grid start at 0, the others at nodata; without a zone grid every
      // held cell is nodata.
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) rows[r][c] = zone != nullptr && zone[r][c] > nodata ? 0.0 : nodata;
    }
    // Asked again for each grid, because the one registered before has taken its slot.
    const int slot = nextFreeSlot();
    RegisterGrid(slot, output.fileName, grid.rows, nullptr, 0, kGridNames[id], output.code, first, last);
    // Stays 0 until the grid is registered, so FreeOwnGrids never gives back a slot that was not
    // taken.
    grid.slot = slot;
  }
}

void siltingupclass::SetSiltingUpInputOrder(std::int32_t interceptionFirst) {
  if (moduleOn_ != 0) BindSiltingUpInputFlux(interceptionFirst);
}

void siltingupclass::BindSiltingUpInputFlux(std::int32_t interceptionFirst) {
  interceptionFirst_ = interceptionFirst != 0;
  // Slot 0 stands for not yet bound. A second call with the other order therefore changes
  // interceptionFirst_ but keeps the grid chosen first.
  if (inputSlot_ != 0) return;
  const std::string throughfall = std::string("throughfall") + "0";
  inputSlot_ = interceptionFirst_
                   ? RequireOneOfThreeGrids("snowcover_outflow", throughfall.c_str(), "precipitation")
                   : RequireOneOfThreeGrids(throughfall.c_str(), "snowcover_outflow", "precipitation");
}

void siltingupclass::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                       StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  // Runs first because the loop below writes into tracerTable_, which is indexed from 1.
  teilmodellklasse::InitModuleTracers(err, count, rows, registry, capacity);
  if (err != 0) throw static_cast<int>(err);
  // The water that brings the tracers, from the module nearest upstream.
  try {
    for (std::int32_t i = 1; i <= count; ++i) {
      const std::string prefix = "concflux_tracer_" + std::to_string(i) + "_";
      const std::string names[] = {prefix + "interception_model", prefix + "snow_model", prefix + "irrigation",
                                   prefix + "input"};
      const int slot = RequireOneOfFourGrids(names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str());
      // Keeps the data pointer rather than the slot, so the grid must stay allocated while the
      // tracers are in use.
      tracerTable_[static_cast<std::size_t>(i)].incomingConcentration = GridPoolArray()[slot].data;
    }
  } catch (int code) {
    // The code is both stored and thrown on, so the caller meets the failure either way.
    err = code;
    throw;
  }
}

void siltingupclass::FlushStatistics() {
  if (moduleOn_ == 0) return;
  for (Statistics& statistics : statistics_)
    if (statistics.table) statistics.table->WriteLines();
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->WriteLines();
}

void siltingupclass::ReleaseTracerGrids() {
  if (moduleOn_ != 0) teilmodellklasse::ReleaseTracerGrids();
}

void siltingupclass::FreeOwnGrids(bool releaseSlots) {
  for (OwnGrid& grid : grids_) {
    // Needs the row bounds and the ncols_ of the allocation, so ncols_ must not change before
    // this.
    FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    if (releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
    // Resetting the entry lets the method run again without freeing the same rows.
    grid = OwnGrid{};
  }
}

void siltingupclass::Release() {
  if (moduleOn_ != 0) {
    for (Statistics& statistics : statistics_) {
      // The table is released while the zone records it reads through its pointer still exist; the
      // assignment below then drops both.
      if (statistics.table) statistics.table->Release();
      statistics = Statistics{};
    }
    FreeOwnGrids(true);
    minimumRainPause_.clear();
    subbasinCodes_.clear();
    landuseSlots_.clear();
    vegetationSlots_.clear();
    statements_.clear();
  }
  // The base is released even with the module off, and last, after this model's own grids have
  // used the column count.
  teilmodellklasse::Release();
}
