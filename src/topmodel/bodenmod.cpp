/*
 * Sets up, serves and tears down a soil submodel whose values are kept per subbasin. Construction
 * ranks the zones of a grid into subbasins first, then builds the statistics tables, arrays and
 * state grids that depend on that ranking. Most per-subbasin arrays have subbasinCount_ + 1
 * elements, so a subbasin's rank is the index into them. Errors travel as thrown int codes and end
 * up in the caller's error variable. Release writes the final outputs before it frees anything,
 * and the destructor frees what is still held.
 */
#include "topmodel/bodenmod.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/releasesequence.h"

namespace {

// Where an allocation of the constructor fails.
constexpr int kConstructionAllocation = 1;

}  // namespace

bodenmodellklasse::bodenmodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                                     std::int32_t registryCapacity, const std::string& sectionName,
                                     const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  // bad_alloc is handled in here, while the members still exist. In the handlers of the
  // constructor's own try block the bases and members are already destroyed, so those may touch
  // nothing but the error reference.
  CaptureConstructionError(error, [&] {
    try {
      Construct(registry, registryCapacity);
    } catch (const std::bad_alloc&) {
      AllocationError(kConstructionAllocation);
    }
  });
} catch (int code) {
  // A handler of a constructor's try block rethrows when it ends, so the caller gets both the code
  // and the exception. This path also covers a throw from the base class constructor.
  error = code;
} catch (...) {
  error = 103;
}

bodenmodellklasse::~bodenmodellklasse() {
  // The pool slots are not given back here; only Release does that. After a Release the grid
  // entries are back to their defaults and runoff_ is null.
  FreeOwnGrids(false);
  if (runoff_ != nullptr) FreeMatrix(runoff_, 0, 1, 0, subbasinCount_ + 1);
}

void bodenmodellklasse::Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  if (moduleOn_ == 0) return;
  log_ << "file " << "bodenmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  ReadOutputLines();
  // Has to come before the tables and arrays below: they are sized by subbasinCount_, and the
  // tables copy codes and area shares from subbasins_.
  RankSoilModelZones(soilZoneGrid_, subbasins_, subbasinIndex_, subbasinCount_, maxSubbasinCode_);
  BindInputGrids();
  SetUpFlowTimeZones();
  CreateStatisticsTables(registry, registryCapacity);
  AllocateSubbasinArrays();
  ReadSubbasinTable();
  ReadStorageLines();
  CreateStateGrids();
  ConvertConductivity();
  // The lake and glacier cells are known before the subbasin means, which
  // leave them out.
  SetGlacierFlags();
  InitTopmodelLakes("[lake_model]");
  InitialSubbasinState();
  if (startFromState_ != 0) ReadTopmodelStorage();
  BindSlopeStabilityGrids();
}

// Turns a grid value into a subbasin index, 0 for nodata and for codes out of range. A value of
// 3.6 becomes floor(4.1) = 4 and looks up subbasinIndex_[4].
int bodenmodellklasse::SubbasinOf(double zoneValue) const {
  if (zoneValue == nodata_) return 0;
  // Codes are rounded as the ranking rounds them.
  const double code = std::floor(zoneValue + 0.5);
  // Written as a negated range so that NaN, for which every comparison is false, also gives 0 and
  // never reaches the cast. The upper bound is included, so the index array needs maxSubbasinCode_
  // + 1 elements.
  if (!(code >= 0.0 && code <= maxSubbasinCode_)) return 0;
  return subbasinIndex_[static_cast<std::size_t>(code)];
}

void bodenmodellklasse::CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  static constexpr const char* kTitles[kTableCount] = {
      "gebildeter Direktabfluss in mm je Zone (QD)",
      "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
      "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
      "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
      "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
      "Bodenspeicher in 1/1 je Zone ",
      "Drainspeicher in mm je Zone ",
      "Interflowspeicher in mm je Zone ",
      "Saettigungsdefizit in mm je Zone  ",
  };
  for (int t = 0; t < kTableCount; ++t) {
    // Without method 2 this entry keeps an empty table pointer, which is why FlushStatistics and
    // Release test each pointer. Titles, outputs and statistics share the index t, so their order
    // must agree.
    if (t == kDelayedBaseFlowTable && method_ != 2) continue;
    CreateSubbasinTable(statistics_[t], tableOutputs_[t], kTitles[t], moduleName_, registry, registryCapacity);
  }
}

void bodenmodellklasse::CreateSubbasinTable(Statistics& statistics, const NamedOutput& output, const char* title,
                                            const std::string& headerName, StatisticsRegistryEntry* registry,
                                            std::int32_t registryCapacity) {
  constexpr std::int32_t kDecimals = 5;
  statistics.records.assign(static_cast<std::size_t>(subbasinCount_) + 1, ZoneRecord{});
  for (std::int32_t z = 0; z <= subbasinCount_; ++z) {
    statistics.records[static_cast<std::size_t>(z)].code = subbasins_[z].code;
    statistics.records[static_cast<std::size_t>(z)].relativeArea = subbasins_[z].relativeArea;
  }
  // zones points into the vector's storage, so records must not be resized from here on while
  // zones is in use.
  statistics.zones = statistics.records.data();
  std::int32_t failure = 0;
  statistics.table = std::make_unique<zonalstatistic>(
      failure, log_, registry, registryCapacity, relCellArea_, nrows_, ncols_, statistics.zones, subbasinCount_,
      output.code, kDecimals, output.fileName, outputDirectory_, zoneOutputCount_, zoneOutputCodes_, timeStep_ < 60.0);
  // The cast makes the thrown type int, which is what the constructor's handler catches as a code.
  // The header is written only once the table has reported no failure.
  if (failure != 0) throw static_cast<int>(failure);
  statistics.table->WriteHeader(title, headerName, registry, registryCapacity);
}

std::vector<double**> bodenmodellklasse::RootDepthGrids() const {
  std::vector<double**> grids;
  // Layers count from 1 but the list from 0, so grids[0] is layer 1. Only the pool's row pointers
  // are collected, not the cell values.
  for (int layer = 1; layer <= landuseLayerCount_; ++layer) grids.push_back(GridPoolArray()[rootDepthSlots_[layer]].data);
  return grids;
}

// Needs at least one grid. Later layers count only above nodata_: with nodata_ at -9999, the
// depths 0.3, -9999 and 0.8 give 0.8. The result is nodata_ when every layer holds it.
double bodenmodellklasse::DeepestRoot(const std::vector<double**>& grids, int r, int c) const {
  double depth = grids[0][r][c];
  for (std::size_t layer = 1; layer < grids.size(); ++layer)
    if (grids[layer][r][c] > nodata_) depth = std::max(depth, grids[layer][r][c]);
  return depth;
}

void bodenmodellklasse::AllocateSubbasinArrays() {
  const std::size_t size = static_cast<std::size_t>(subbasinCount_) + 1;
  for (std::vector<double>* v :
       {&parameters_.m, &parameters_.tkorr, &parameters_.kkorr, &parameters_.kElsQD, &parameters_.shMax,
        &parameters_.kElsQI, &parameters_.kElsQBB, &parameters_.alpha, &parameters_.qbbInitial,
        &parameters_.suzInitial, &parameters_.sdInitial, &parameters_.pGrenz, &parameters_.rRueck,
        &parameters_.qdSnow, &state_.lambdaMean, &state_.q0, &state_.deficitMean, &state_.baseFlow,
        &state_.delayedStore, &state_.delayedRecharge, &state_.directStore, &state_.directInput,
        &state_.interflowMean, &state_.drainageMean})
    v->assign(size, 0.0);
  deficitSums_.assign(size, ZoneRecord{});
  interflowSums_.assign(size, ZoneRecord{});
  rechargeSums_.assign(size, ZoneRecord{});
  drainageSums_.assign(size, ZoneRecord{});
  // Unlike the vectors this is a raw matrix with one more column. Release and the destructor must
  // free it with exactly these bounds, so subbasinCount_ may not change in between.
  runoff_ = matrix(0, 1, 0, subbasinCount_ + 1, 1);
}

// The matrix stays owned by this object, and the pointer is dead once Release has run.
double** bodenmodellklasse::GetSubbasinRunoff() { return moduleOn_ == 1 ? runoff_ : nullptr; }

const std::string* bodenmodellklasse::GetStorageFileName(std::int32_t& moduleSwitch) const {
  // The switch is set in both cases, so the caller can tell an inactive module from the null
  // result. The returned pointer refers to the member, whose text Release clears.
  moduleSwitch = moduleOn_;
  return moduleOn_ != 0 ? &storageFileName_ : nullptr;
}

void bodenmodellklasse::FlushStatistics() {
  if (moduleOn_ == 0) return;
  for (Statistics& statistics : statistics_)
    if (statistics.table) statistics.table->WriteLines();
}

void bodenmodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                          StatisticsRegistryEntry* registry, std::int32_t capacity) {
  CaptureConstructionError(err, [&] {
    std::int32_t code = 0;
    teilmodellklasse::InitModuleTracers(code, count, rows, registry, capacity);
    // The base class reports through a code; throwing it brings it onto the same path as an
    // exception raised inside the call.
    if (code != 0) throw static_cast<int>(code);
  });
}

void bodenmodellklasse::ReleaseTracerGrids() { teilmodellklasse::ReleaseTracerGrids(); }

void bodenmodellklasse::FreeOwnGrids(bool releaseSlots) {
  for (OwnGrid& grid : grids_) {
    FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    if (releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
    // The reset keeps a second call, such as the destructor's after Release, from freeing the same
    // rows or slot again.
    grid = OwnGrid{};
  }
}

void bodenmodellklasse::Release() {
  ReleaseSequence steps;
  if (moduleOn_ > 0) {
    // Both outputs need the grids and the subbasin state, so they come before the releases below.
    if (status_ != 0) {
      if (grids_[kPeakFlow].slot > 0) WriteGridOutputs(grids_[kPeakFlow].slot, 1, 0);
      // A section that cannot be written is raised once the rest is released.
      steps([&] { WriteTopmodelStorage(); });
    }
    storageFileName_.clear();
    glacierFlags_.clear();
    for (Statistics& statistics : statistics_) {
      // The table is released while its records still exist; the assignment after it destroys
      // both.
      if (statistics.table) statistics.table->Release();
      statistics = Statistics{};
    }
    FreeOwnGrids(true);
    parameters_ = SubbasinParameters{};
    state_ = SubbasinState{};
    if (runoff_ != nullptr) FreeMatrix(runoff_, 0, 1, 0, subbasinCount_ + 1);
    // Tells the destructor that the matrix is gone.
    runoff_ = nullptr;
    flowTimeZoneCount_.clear();
    flowTimeZones_.clear();
    deficitSums_.clear();
    interflowSums_.clear();
    rechargeSums_.clear();
    drainageSums_.clear();
    fillablePorosity_.clear();
    subbasins_.reset();
    subbasinIndex_.reset();
  }
  // Runs for a module that is switched off too. The code kept from a failed write is raised only
  // after it, so an error there does not leave the base class unreleased.
  teilmodellklasse::Release();
  steps.RaiseFirstCode();
}
