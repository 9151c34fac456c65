/*
 * Sets up the irrigation module, links it to the grids, tables and routing arrays it works on, and
 * gives them back at the end. Construction reads the names of two output tables, checks that
 * irrigation rules exist, looks up the pool grids and then builds one zone table per water source.
 * The routing arrays, river table and tracers are handed over by later calls. The switch moduleOn_
 * guards these entry points: once it is 0, the setters and tracer calls do nothing. Failures
 * travel as integer codes, thrown or passed back through an error argument.
 */
#include "routing/irrigat.h"

#include <algorithm>
#include <new>

#include "framework/diaglog.h"
#include "framework/gridpool.h"

namespace {

using I = irrigationclass;

// Indexed by the table number in CreateTables, so the order must follow the table constants.
constexpr const char* kTableTitles[I::kTableCount] = {"irrigation water amount from groundwater [mm]",
                                                       "irrigation water amount from  surface water [mm]"};
// A whole-run balance sums the tables over the steps: 4 decimals left up to
// 6e-6 of the rain of a pumping subbasin unbooked over 48 hours.
constexpr std::int32_t kTableDecimals = 9;
constexpr const char* kTablePrompt = "Name des GWSTANDstatfiles fuer ";

constexpr const char* kRoutingNeeded = "FATAL: if irrigation is modelled, also routing has to be modelled!";
// The routing-target message has a blank after the '!'; kept as users know it.
constexpr const char* kRoutingNeededBlank = "FATAL: if irrigation is modelled, also routing has to be modelled! ";

}  // namespace

// The function-level handlers catch what the base class or a member initializer throws. They only
// fill in the error code: the language rethrows when a constructor's handler ends, so the caller
// gets the exception as well.
irrigationclass::irrigationclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                                 std::int32_t registryCapacity, const std::string& sectionName,
                                 const ZoneTableView& zones, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings.WithZones(zones),
                       true) {
  // Entry 0 carries the number of rules in its code, and the span includes that entry: a count of
  // 3 gives 4 entries, with the rules at 1 to 3. A count of 0 or less still gives one entry, so
  // rules_ stays empty only for a null table. The span is a view, so the table must outlive this
  // object.
  if (settings.irrigationTable != nullptr)
    rules_ = std::span<const IrrigationEntry>(settings.irrigationTable,
                                              static_cast<std::size_t>(std::max(settings.irrigationTable[0].code, 0)) + 1);
  CaptureConstructionError(error, [&] {
    try {
      Construct(registry, registryCapacity);
    } catch (const std::bad_alloc&) {
      AllocationError(1);
    }
  });
} catch (int code) {
  error = code;
} catch (...) {
  error = 103;
}

// Release frees the same copies, so FreeGatheredCopies must tolerate a second call.
irrigationclass::~irrigationclass() { FreeGatheredCopies(); }

void irrigationclass::Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  // Runs on response units and routing-only runs irrigate nothing.
  if (routingOnly_ || responseUnitSwitch_ != 0) {
    moduleOn_ = 0;
    // ReadSection, which otherwise closes the file, is not reached in this case.
    controlFile_.reset();
  }
  if (moduleOn_ == 0) return;

  log_ << "file " << "irrigate" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  ReadSection();
  // Catches a null table only; a table with zero rules passes.
  if (rules_.empty()) {
    log_ << "FATAL: [" << moduleName_ << "] is switched on, but no irrigation table was read "
         << "(the soil model reads it from [irrigation_table])" << "[end-entry]";
    throw 17;
  }
  BindGrids();
  // Zones count from 1, so 4 zones need 5 entries. The vectors must have their size before
  // CreateTables, which writes the areas by zone number.
  const std::size_t n = static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1;
  for (std::vector<double>* v : {&demand_, &valueSums_, &areas_, &relativeAreas_, &reservoirShare_, &factors_})
    v->assign(n, 0.0);
  CreateTables(registry, registryCapacity);
}

void irrigationclass::ReadSection() {
  std::FILE* const file = controlFile_.get();
  std::string rest;
  for (NamedOutput& output : tableOutputs_)
    ReadControlValuePair(file, "%s%d", output.fileName, output.code, kTablePrompt, rest);
  // The pointer gives up the file before fclose, so it cannot be closed a second time, even when
  // the close fails and 11 is thrown.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

void irrigationclass::BindGrids() {
  // The order must match the grid ids that index slots_. The null entry has to stay at kRootDepth,
  // whose name is put together in the loop.
  constexpr const char* kNames[kGridCount] = {"precipitation", "irrigation_codes", "Max_Pumping",
                                              "irrigation_amounts", "SB_1_grid", "SBLOW_grid",
                                              "SBHIGH_grid", "ETR2ETP", nullptr};
  for (int id = 0; id < kGridCount; ++id)
    slots_[id] = id == kRootDepth ? RequireGrid("root_depth" + std::to_string(1)) : RequireGrid(kNames[id]);
  subbasinSlot_ = RequireGrid("zonegrid_soilmodel");
  // Process 0 visits every cell: the static grids it does not gather must
  // hold every row there.
  if (processNumber_ == 0)
    for (int slot : {slots_[kCodes], subbasinSlot_})
      RequireGridWholeOnRoot(slot, "the irrigation of every cell");
}

void irrigationclass::CreateTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  for (int t = 0; t < kTableCount; ++t) {
    OwnedZoneTable& table = tables_[t];
    table.TakeZones(zoneTable_, zoneCount_);
    // The fifth field is kept: the areas of record 0 are the model's total.
    for (std::int32_t z = 0; zoneTable_ != nullptr && z <= zoneCount_; ++z)
      table.records[static_cast<std::size_t>(z)].factorWeightedSum = zoneTable_[z].factorWeightedSum;
    std::int32_t failure = 0;
    const NamedOutput& output = tableOutputs_[t];
    table.table = std::make_unique<zonalstatistic>(failure, log_, registry, registryCapacity, relCellArea_, nrows_,
                                                   ncols_, table.zones, zoneCount_, output.code, kTableDecimals,
                                                   output.fileName, outputDirectory_, zoneOutputCount_,
                                                   zoneOutputCodes_, timeStep_ < 60.0);
    // The table's constructor reports through failure; throwing the code stops the setup before a
    // header is written to that table.
    if (failure != 0) throw static_cast<int>(failure);
    table.table->WriteHeader(kTableTitles[t], moduleName_, registry, registryCapacity);
  }
  const ZoneRecord* records = tables_[kSurfaceWaterTable].zones;
  for (std::int32_t z = 1; z <= zoneCount_; ++z) {
    relativeAreas_[static_cast<std::size_t>(z)] = records[z].relativeArea;
    // Record 0 holds the total area: a zone with share 0.25 of 200 km2 gets 50 km2. Entry 0 of
    // both vectors stays 0.
    areas_[static_cast<std::size_t>(z)] = records[z].relativeArea * records[0].relativeArea;  // km2
  }
}

void irrigationclass::SetQgArrays(double** qg) {
  if (moduleOn_ != 0) qg_ = qg;
}

// Null while the module is off, so callers must test it. The pointer must not be used after
// Release, which resets the table.
ZoneRecord* irrigationclass::GetZoneTable() {
  return moduleOn_ != 0 ? tables_[kSurfaceWaterTable].zones : nullptr;
}

void irrigationclass::SetRiverflowTable(riverflow_table* table) {
  if (moduleOn_ != 0) riverflow_ = table;
}

// Does not return, so the setters can store their pointers without an else branch.
void irrigationclass::RefuseWithoutRouting(const char* head, const char* detail) {
  log_ << head << detail << "[end-entry]";
  throw 60;
}

// A routing that is off hands null structures: an active irrigation then has
// no water to take from the rivers. In the MPI program the routing is off on
// every process but 0, where it is needed alone.
void irrigationclass::SetMaxIrrigationArrays(double** maxirrig, double** maxirrigFromReservoirs) {
  if (moduleOn_ == 0 || processNumber_ != 0) return;
  if (maxirrig == nullptr) RefuseWithoutRouting(kRoutingNeeded, "\n(Adress of array maxirrig[] is NULL\n");
  // Both pointers are tested before either is stored, so a refusal leaves the members unchanged.
  if (maxirrigFromReservoirs == nullptr)
    RefuseWithoutRouting(kRoutingNeeded, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxIrrigation_ = maxirrig;
  maxIrrigationFromReservoirs_ = maxirrigFromReservoirs;
}

void irrigationclass::SetRoutingTargetArray(std::int32_t** target) {
  if (moduleOn_ == 0 || processNumber_ != 0) return;
  if (target == nullptr) RefuseWithoutRouting(kRoutingNeededBlank, "\n(Adress of array routing-target is NULL)\n");
  routingTarget_ = target;
}

void irrigationclass::SetAbfrelArray(double** abfrel) {
  if (moduleOn_ == 0 || processNumber_ != 0) return;
  if (abfrel == nullptr) RefuseWithoutRouting(kRoutingNeeded, " \n(Adress of array abfrel is NULL)\n");
  abfrel_ = abfrel;
}

// Needs the tracer count to be set, as a count of 0 binds nothing. Slots are indexed from 1 like
// the tracers, and entry 0 is unused.
void irrigationclass::BindIrrigationTracers() {
  if (moduleOn_ == 0 || tracerCount_ <= 0) return;
  soilTracerSlots_.assign(static_cast<std::size_t>(tracerCount_) + 1, 0);
  for (std::int32_t i = 1; i <= tracerCount_; ++i)
    soilTracerSlots_[static_cast<std::size_t>(i)] = RequireGrid(TracerStorageGridName(i, "unsatzon_model"));
}

void irrigationclass::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                        StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  // Has to come first: the loop below writes into tracerTable_ entries 1 to count, which must
  // exist by then.
  teilmodellklasse::InitModuleTracers(err, count, rows, registry, capacity);
  if (err != 0) throw static_cast<int>(err);
  try {
    inputTracerSlots_.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, 0);
    for (std::int32_t i = 1; i <= count; ++i) {
      const int slot = RequireGrid(TracerFluxGridName(i, "input"));
      inputTracerSlots_[static_cast<std::size_t>(i)] = slot;
      // Refers to the pool grid's own data, which therefore has to stay in place while the tracer
      // uses it.
      tracerTable_[static_cast<std::size_t>(i)].incomingConcentration = GridPoolArray()[slot].data;
    }
  } catch (int code) {
    // The caller gets the code both in err and as the exception.
    err = code;
    throw;
  }
}

void irrigationclass::FlushStatistics() {
  if (moduleOn_ == 0) return;
  for (OwnedZoneTable& table : tables_)
    if (table.table) table.table->WriteLines();
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->WriteLines();
}

void irrigationclass::ReleaseTracerGrids() {
  if (moduleOn_ != 0) teilmodellklasse::ReleaseTracerGrids();
}

void irrigationclass::Release() {
  if (moduleOn_ != 0) {
    FreeGatheredCopies();
    for (OwnedZoneTable& table : tables_) {
      table.Release();
      // The emptied table has no statistic left, so a later FlushStatistics skips it.
      table = OwnedZoneTable{};
    }
    soilTracerSlots_.clear();
    inputTracerSlots_.clear();
  }
  // Runs even with the module off, because the base class has its own things to release.
  teilmodellklasse::Release();
}
