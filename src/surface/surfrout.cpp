/*
 * Configures the surface routing from its control-file section, binds the grids it works on and
 * later releases them, and keeps the arrays other components hand over. Construct does the set-up
 * in a fixed order: input grids, the section, then the own grids and tables that need the names
 * read there. The hand-overs and the step do nothing while moduleOn_ is 0, which the set-up also
 * sets where the routing cannot take part. Failures are thrown as integer codes;
 * FinishSurfaceRouting holds one back until the rest has been released.
 */
#include "surface/surfrout.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/inputrange.h"
#include "tables/multilayer.h"

namespace {

// Names of the section, with the length of the C buffers they were read into
// by earlier versions; a longer word is an unreadable value.
constexpr std::size_t kMaxSectionText = kMaxPathLength - 1;

// Iterations per cell and sub time step, and the shortest sub time step:
// beyond these a step would not end in any useful time.
constexpr InputRange<std::int32_t> kIterationSteps[] = {{"maximum iteration steps for A_NL", 0, 10000},
                                                         {"maximum iteration steps for velocity", 0, 10000}};
// At least 1 s, because AdjustSubTimeStepLimits divides by both limits.
constexpr InputRange<double> kShortestSubTimeStep{"minimum sub time step [s]", 1.0, HUGE_VAL};
constexpr InputRange<double> kLongestSubTimeStep{"maximum sub time step [s]", 1.0, HUGE_VAL};
constexpr InputOrder kSubTimeStepOrder{"minimum sub time step [s]", "maximum sub time step [s]"};
constexpr InputRange<double> kMinCropFlowDepth{"minimum flow depth for the roughness of the crops [m]", 0.0,
                                               HUGE_VAL};
constexpr InputRange<double> kConcentrationFactor{"Concentration factor [1/1]", 0.0, HUGE_VAL};

}  // namespace

// Failures in Construct go through CaptureConstructionError. The handlers below also cover the
// base class and the members; at the end of a constructor's handler C++ throws the exception on,
// so the caller has error set and still sees the exception.
surfaceroutingclass::surfaceroutingclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                                         std::int32_t registryCapacity, const std::string& sectionName,
                                         std::int32_t subStepCount, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  subStepCount_ = subStepCount;
  CaptureConstructionError(error, [&] { Construct(registry, registryCapacity); });
} catch (int code) {
  error = code;
} catch (...) {
  error = 103;
}

surfaceroutingclass::~surfaceroutingclass() {
  FreeTracerArrays(false);
  FreeOwnGrids(false);
}

// Sets the two defaults first, so they hold even where the routing is off and the section is not
// read. ReadSection must come before RegisterOwnGrids and CreateStatisticsTables, which work with
// the names and codes it takes from the file.
void surfaceroutingclass::Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  concentrationFactor_ = 1.0;
  minCropFlowDepth_ = 0.0;
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  if (moduleOn_ == 0) return;

  log_ << "file " << "surfrout" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Response units without their grid are no error: the module switches itself off and lets go of
  // the control file unread.
  if (responseUnitSwitch_ != 0 && FindGrid("HydrologicResponseUnits") == 0) {
    moduleOn_ = 0;
    controlFile_.reset();
    return;
  }
  if (FindGrid("GlacierizedCells") != 0 || FindGrid("GlacierCodes") != 0) {
    log_ << "FATAL: error: Surface routing module cannot be used when glacier model is active. Remove grids for "
            "glacier codes and glaciated cell fractions from the grid list"
         << "[end-entry]";
    throw 2;
  }
  BindInputGrids();
  ReadSection();
  CloseControlFile();
  NextFreeSlot();  // a full pool ends the set-up before any grid is made
  RegisterOwnGrids();
  CreateStatisticsTables(registry, registryCapacity);
  BindRoutingGrids();
  AllocateBalanceRecords();
  WarnWithoutIteratedCells();
  // The stack names live on in the pool slots.
  velocityStack_.fileName.clear();
  fluxesStack_.fileName.clear();
  // Set last, so that FinishSurfaceRouting writes the storage of a completed set-up and of no
  // other.
  initialised_ = true;
}

void surfaceroutingclass::BindInputGrids() {
  GridPoolEntry* pool = GridPoolArray();
  elevation_ = pool[2].data;
  const MultilayerLanduseRecord* multilayer = multilayerLanduseTable_;
  // Entry 0 tells whether the table has records, and the layer count is taken from entry 1. No
  // table, an empty one or a count below 1 each give a single layer.
  landuseLayerCount_ = multilayer != nullptr && multilayer[0].code >= 1 ? std::max(multilayer[1].layerCount, 1) : 1;
  // Index 0 stays null, so that a layer number can be used directly: index 2 holds landuse2 and
  // vegetation_coverage_degree2.
  landuse_.assign(static_cast<std::size_t>(landuseLayerCount_) + 1, nullptr);
  vegetation_.assign(static_cast<std::size_t>(landuseLayerCount_) + 1, nullptr);
  for (int layer = 1; layer <= landuseLayerCount_; ++layer) {
    landuse_[static_cast<std::size_t>(layer)] = pool[RequireGrid("landuse" + std::to_string(layer))].data;
    vegetation_[static_cast<std::size_t>(layer)] =
        pool[RequireGrid("vegetation_coverage_degree" + std::to_string(layer))].data;
  }
  soilTypes_ = pool[RequireGrid("soil_types")].data;
  // Created by no component: it must be one of the control file's grids.
  surfaceStorage_ = pool[RequireGrid("SurfStorSiltingUp")].data;
  // Its direct runoff is the grid by which the soil knows it too.
  siltingUpPassesOn_ = FindGrid("DirectRunoffSiltingUp") != 0;
}

// The entries come by position. The method is checked at once, the numbers after all of them are
// read, and the sub time steps are adjusted when they have passed, as the adjustment divides by
// them. The optional statistics line must stay last, since its absence is recognised by a failed
// read.
void surfaceroutingclass::ReadSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", moduleMethod_, "method for flowpath-calculation ", rest);
  if (moduleMethod_ < 1 || moduleMethod_ > 6) {
    log_ << "FATAL: \n-----------------error------------\ninvalid method (" << static_cast<long>(moduleMethod_)
         << ") read for " << moduleName_ << "\n" << "[end-entry]";
    throw 10;
  }
  const char* const tablePrompts[] = {
      "name of the statistics for direct runoff from surface routing (QDSR) ",
      "name of the statistics for interflow from surface routing (QISR) ",
      "name of the statistics for baseflow from surface routing (QBSR) ",
      "name of the statistics for total runoff from surface routing (QGSR) "};
  // The table ids index tablePrompts too, so these four must be consecutive and start at 0.
  for (int t = kDirectRunoffTable; t <= kTotalRunoffTable; ++t)
    ReadControlValuePair(file, "%s%d", tableOutputs_[t].fileName, tableOutputs_[t].code, tablePrompts[t], rest,
                         kMaxSectionText);
  ReadControlValue(file, "%s", velocityStack_.fileName, "name of the surface-routing-velocity-stack, ", rest,
                   kMaxSectionText);
  ReadControlValue(file, "%d", velocityStack_.code, "Writegrid for surface-routing-velocity-stack, ", rest);
  ReadControlValue(file, "%s", fluxesStack_.fileName, "name of the surface-routing-fluxes-stack, ", rest,
                   kMaxSectionText);
  ReadControlValue(file, "%d", fluxesStack_.code, "Writegrid for surface-routing-fluxes-stack, ", rest);
  ReadControlValue(file, "%lf", aNlMaxError_, "maximum iteration error for A_NL [m] in ", rest);
  ReadControlValue(file, "%d", aNlMaxSteps_, "maximum iteration steps for A_NL in ", rest);
  ReadControlValue(file, "%lf", velocityMaxError_, "maximum iteration error [m/s] for velocity in ", rest);
  ReadControlValue(file, "%d", velocityMaxSteps_, "maximum iteration steps for velocity in ", rest);
  ReadControlValue(file, "%lf", minSubTimeStep_, "minimum sub time step [s] in ", rest);
  ReadControlValue(file, "%lf", maxSubTimeStep_, "maximum sub time step [s] in ", rest);
  ReadControlValue(file, "%lf", minCropFlowDepth_,
                   "minimum flow depth to take into account the roughness of the crops [m] in ", rest);
  ReadControlValue(file, "%lf", concentrationFactor_, "Concentration factor [1/1] in ", rest);
  const std::string section = "[" + moduleName_ + "]";
  RequireInRange(log_, controlFileName_, section, kIterationSteps[0], aNlMaxSteps_, 17);
  RequireInRange(log_, controlFileName_, section, kIterationSteps[1], velocityMaxSteps_, 17);
  RequireInRange(log_, controlFileName_, section, kShortestSubTimeStep, minSubTimeStep_, 17);
  RequireInRange(log_, controlFileName_, section, kLongestSubTimeStep, maxSubTimeStep_, 17);
  RequireInOrder(log_, controlFileName_, section, kSubTimeStepOrder, minSubTimeStep_, maxSubTimeStep_, 17);
  // The iteration tolerances keep any finite value: below 0 the step
  // limits alone end the iterations.
  RequireInRange(log_, controlFileName_, section, kMinCropFlowDepth, minCropFlowDepth_, 17);
  RequireInRange(log_, controlFileName_, section, kConcentrationFactor, concentrationFactor_, 17);
  AdjustSubTimeStepLimits();
  ReadControlValue(file, "%d", readStorageFlag_, "read control parameter for storage grids for ", rest);
  ReadSurfaceStorageStatistics();
}

void surfaceroutingclass::AdjustSubTimeStepLimits() {
  // The soil sub-step in seconds: the sub time steps must divide it.
  const double soilSubStep = timeStep_ / std::max(subStepCount_, 1) * 60.0;
  // The count k is rounded down, so the result is not shorter than a limit that fits into the
  // sub-step. For 3600 s and a limit of 700 s, k is 5 and the result 720 s; a limit of 600 s stays
  // as it is. A limit above the soil sub-step gives k = 0 and the sub-step itself.
  auto fraction = [soilSubStep](double limit) {
    const double k = std::trunc(soilSubStep / limit);
    return k > 0.0 ? soilSubStep / k : soilSubStep;
  };
  const double longest = fraction(maxSubTimeStep_);
  if (longest != maxSubTimeStep_) {
    log_ << "INFO: longest allowed subtimestep changed from " << maxSubTimeStep_ << " to " << longest
         << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    maxSubTimeStep_ = longest;
  }
  // Both limits go through the same function, which never gives a smaller result for a larger
  // limit, so the shortest stays at or below the longest.
  const double shortest = fraction(minSubTimeStep_);
  if (shortest != minSubTimeStep_) {
    log_ << "WARNING: shortest allowed subtimestep changed from " << minSubTimeStep_ << " to " << shortest
         << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    minSubTimeStep_ = shortest;
  }
}

void surfaceroutingclass::ReadSurfaceStorageStatistics() {
  // An optional last line: the table has neither name nor code without it.
  NamedOutput& output = tableOutputs_[kStorageTable];
  // Cleared first, so that each early return below leaves both tables without name and code.
  output = NamedOutput{};
  tableOutputs_[kBorderTable] = NamedOutput{};
  std::FILE* file = controlFile_.get();
  // One character more than the width in the format, for the terminating zero that fscanf writes.
  std::string word(kMaxSectionText + 1, '\0');
  const std::string format = "%" + std::to_string(kMaxSectionText) + "s";
  if (std::fscanf(file, format.c_str(), word.data()) != 1) return;
  // %s stops at the width without saying so. The next character tells: white space or the end of
  // the file means the word was complete, anything else that it was cut. It is put back for the
  // read of the code.
  const int next = std::fgetc(file);
  if (next != EOF) std::ungetc(next, file);
  if (next != EOF && !std::isspace(next)) return;  // longer than a name may be: unreadable
  std::int32_t code = 0;
  if (std::fscanf(file, "%d", &code) != 1) return;
  // c_str() ends the name at the first zero; word itself still has its full length, padded with
  // zeros.
  output = {word.c_str(), code};
  // The surface water across the subbasin borders goes beside it, in the same
  // way: without it a subbasin's surface water does not balance.
  const std::size_t folder = output.fileName.find_last_of('/');
  // "out/storage.sta 3" gives "out/sr_border.sta" with code 3; a name without a slash gives plain
  // "sr_border.sta".
  tableOutputs_[kBorderTable] = {
      (folder == std::string::npos ? std::string() : output.fileName.substr(0, folder + 1)) + "sr_border.sta", code};
}

void surfaceroutingclass::CloseControlFile() {
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing control file \"" << controlFileName_ << "\"" << "[end-entry]";
    throw 11;
  }
}

// Construct drops the result and calls this for its check alone: a full pool throws 12 through
// NoFreeGrid, which does not return.
int surfaceroutingclass::NextFreeSlot() {
  const int slot = FirstFreeGridSlot(GridPoolArray());
  if (slot >= kGridPoolFullSlot) NoFreeGrid();
  return slot;
}

void surfaceroutingclass::NoFreeGrid() {
  log_ << "FATAL: no free grid anymore, allowed number of grids is " << static_cast<long>(kGridPoolFullSlot) << "!"
       << "[end-entry]";
  throw 12;
}

// The title, the kind, the output entry and the table share the index t, so a new table needs a
// place in each list at the same position.
void surfaceroutingclass::CreateStatisticsTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  constexpr const char* kTitles[kTableCount] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                                                "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                                                "Surface_Storage_in_SurfaceRouting_Module",
                                                "Surface_Water_Across_Borders_in_SurfaceRouting_Module"};
  // Decimals of the tables. The three runoff parts keep 9: a whole-run
  // balance sums them over the steps, and 5 decimals left up to 4e-6 of the
  // rain of a subbasin unbooked over 72 hours; so do the border flows.
  constexpr std::int32_t kKinds[kTableCount] = {9, 9, 9, 6, 6, 9};
  for (int t = 0; t < kTableCount; ++t) {
    OwnedZoneTable& table = tables_[t];
    try {
      table.TakeZones(zoneTable_, zoneCount_);
    } catch (const std::bad_alloc&) {
      AllocationError(t + 1);
    }
    std::int32_t failure = 0;
    table.table = std::make_unique<zonalstatistic>(
        failure, log_, registry, registryCapacity, relCellArea_, nrows_, ncols_, table.zones, zoneCount_,
        tableOutputs_[t].code, kKinds[t], tableOutputs_[t].fileName, outputDirectory_, zoneOutputCount_,
        zoneOutputCodes_, timeStep_ < 60.0);
    // The constructor reports through failure, so it must be tested before the header is written.
    // Tables made earlier in the loop stay in tables_.
    if (failure != 0) throw static_cast<int>(failure);
    table.table->WriteHeader(kTitles[t], moduleName_, registry, registryCapacity);
  }
}

void surfaceroutingclass::BindRoutingGrids() {
  GridPoolEntry* pool = GridPoolArray();
  directflow_ = pool[RequireGrid("directflow")].data;
  interflow_ = pool[RequireGrid("interflow")].data;
  riverDepth_ = pool[RequireGrid("river_depth")].data;
  riverWidth_ = pool[RequireGrid("river_width")].data;
  riverLinks_ = pool[RequireGrid("river_links")].data;
  // An optional grid: slot 0 means it does not exist, and flowTimes_ is then null.
  flowTimesSlot_ = FindGrid("flow_times");
  flowTimes_ = flowTimesSlot_ != 0 ? pool[flowTimesSlot_].data : nullptr;
  if (relCellArea_ != nullptr) {
    cellSizeX_ = pool[RequireGrid("CellSizeX")].data;
    cellSizeY_ = pool[RequireGrid("CellSizeY")].data;
  }
}

void surfaceroutingclass::AllocateBalanceRecords() {
  try {
    for (std::vector<ZoneRecord>& records : balanceRecords_) {
      records.assign(static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1, ZoneRecord{});
      // Copies code and relative area, entry 0 included; without a zone table the records keep
      // their default values.
      for (std::int32_t z = 0; zoneTable_ != nullptr && z <= zoneCount_; ++z) {
        records[static_cast<std::size_t>(z)].code = zoneTable_[z].code;
        records[static_cast<std::size_t>(z)].relativeArea = zoneTable_[z].relativeArea;
      }
    }
    surfaceWaterLoss_.assign(static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1, 0.0);
    channelCellCount_.assign(static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1, 0.0);
    landTotals_.assign(static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1, LandTotals{});
    crossings_.assign(landTotals_.size(), 0.0);
    borderInflow_.assign(landTotals_.size(), 0.0);
    subbasinCells_.assign(landTotals_.size(), 0.0);
  } catch (const std::bad_alloc&) {
    AllocationError(6);
  }
}

// Hand-overs.

void surfaceroutingclass::SetQBbArrays(double** qbb) {
  // While the module is off the address is dropped. Otherwise just the address is kept, so the
  // caller's array must outlive its use here; the other hand-overs work alike.
  if (moduleOn_ != 0) qbb_ = qbb;
}
void surfaceroutingclass::SetGlacierOutflow(const std::vector<double>* outflow) {
  if (moduleOn_ != 0) glacierOutflow_ = outflow;
}
void surfaceroutingclass::SetInterflowInputArrays(double** inflow) {
  if (moduleOn_ != 0) interflowInput_ = inflow;
}
void surfaceroutingclass::SetDirectRunoffInputArrays(double** inflow) {
  if (moduleOn_ != 0) directRunoffInput_ = inflow;
}
void surfaceroutingclass::SetKelsqdArray(double* kelsqd) {
  if (moduleOn_ != 0) kelsqd_ = kelsqd;
}
void surfaceroutingclass::SetKelsqiArray(double* kelsqi) {
  if (moduleOn_ != 0) kelsqi_ = kelsqi;
}

// A module that is off is no error and gives null. One that is on must have qg_ filled, or 57 is
// thrown; the emptiness test comes first because an empty vector has no rows[0] to look at.
double** surfaceroutingclass::GetQgArrays() {
  if (moduleOn_ == 0) return nullptr;
  if (qg_.rows.empty()) {
    log_ << "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)"
         << "[end-entry]";
    throw 57;
  }
  if (qg_.rows[0] == nullptr) {
    log_ << "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers "
            "error!)"
         << "[end-entry]";
    throw 57;
  }
  return qg_.Rows();
}

void surfaceroutingclass::SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                                         std::int32_t repairAfterDump, std::int64_t maxDumpFiles) {
  // Cut to eight bits: the three switches must lie in 0 to 255, as 256 would arrive as 0.
  dumpMode_ = static_cast<std::uint8_t>(dumpMode);
  closeAfterDump_ = static_cast<std::uint8_t>(closeAfterDump);
  repairAfterDump_ = static_cast<std::uint8_t>(repairAfterDump);
  maxDumpFiles_ = maxDumpFiles;
}

// The time step.

void surfaceroutingclass::SurfaceRoutingStepBegin(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                  std::int64_t month, std::int64_t year, std::int32_t) {
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  if (moduleOn_ == 0) return;
  ResetAndShiftZones();
  // The silting-up model has just put the water this component left on the
  // surface into the step's input; the first call must not load it again.
  leftWaterPassedOn_ = siltingUpPassesOn_;
}

void surfaceroutingclass::FlushStatistics() {
  if (moduleOn_ == 0) return;
  for (OwnedZoneTable& table : tables_)
    if (table.table) table.table->WriteLines();
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->WriteLines();
}

// The storage has to be written while the grids still exist, and a failure there must not keep
// them from being released; its code is therefore held in failure and thrown at the very end.
// Release runs for a module that is off too. After a first call initialised_ is false, so another
// does not write the storage again.
void surfaceroutingclass::FinishSurfaceRouting(bool append) {
  int failure = 0;
  if (moduleOn_ > 0) {
    if (initialised_) {
      try {
        WriteSurfaceRoutingStorage(append);
      } catch (int code) {
        failure = code;  // raised once the rest is released
      }
    }
    ReleaseTracerGrids();
    for (OwnedZoneTable& table : tables_) {
      table.Release();
      table = OwnedZoneTable{};
    }
    // Swapping with an empty vector hands the memory back at once; clear() would keep the
    // capacity.
    for (std::vector<ZoneRecord>& records : balanceRecords_) std::vector<ZoneRecord>().swap(records);
    std::vector<double>().swap(surfaceWaterLoss_);
    std::vector<double>().swap(channelCellCount_);
    std::vector<LandTotals>().swap(landTotals_);
    std::vector<double>().swap(crossings_);
    std::vector<double>().swap(maxzeit_);
    FlowTimeZones().swap(zoneFZT_QD_);
    FlowTimeZones().swap(zoneFZT_QI_);
    FreeOwnGrids(true);
    // Just the pointers go here; the layers' grids belong to the pool.
    landuse_.clear();
    vegetation_.clear();
    initialised_ = false;
  }
  Release();
  if (failure != 0) throw failure;
}
