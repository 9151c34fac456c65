/*
 * Sets up and tears down the evapotranspiration submodel and holds two small numeric helpers.
 * Construction reads the control section, closes the file, binds input grids and then registers
 * outputs; an inactive module stops before all that. InitLakes is a later, separate call, because
 * it looks up a ponding grid in the pool and reopens the control file for its own section.
 * FlushStatistics writes the tables during the run, and Release frees tables, grids and pool
 * slots, leaving nothing for the destructor to free again.
 */
#include "evaporation/verdunst.h"

#include <cmath>
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/multilayer.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                                   StatisticsRegistryEntry* registry,
                                                   std::int32_t registryCapacity,
                                                   const std::string& sectionName,
                                                   const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  // Failures inside Construct are handed to error by this wrapper. The handler below sees int
  // codes that escape it or come from the base constructor; leaving a constructor's function try
  // block rethrows, so there the caller gets both the code and the exception.
  CaptureConstructionError(error, [&] { Construct(registry, registryCapacity); });
} catch (int code) {
  error = code;
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() { FreeOwnGrids(false); }

void verdunstungsmodellklasse::Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  // Routing-only runs force the module off here and close the control file, so the early return
  // below leaves no open handle.
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  if (moduleOn_ == 0) return;

  log_ << "file " << "etpetr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  const MultilayerLanduseRecord* multilayer = multilayerLanduseTable_;
  // Record 1 is read only when entry 0 carries a code of at least 1. Without a usable table, or
  // with a count below 1, the model runs with one layer.
  layerCount_ = multilayer != nullptr && multilayer[0].code >= 1 ? multilayer[1].layerCount : 1;
  if (layerCount_ < 1) layerCount_ = 1;
  // The model time's calendar: the end year alone decides February.
  const std::int64_t endYear = endDate_.year;
  modelMonthLengths_[2] = endYear % 4 == 0 && endYear % 100 != 0 ? 29 : 28;

  ReadEvapotranspirationSection();
  CheckSettings();
  CloseControlFile("");
  CheckAvailableInputs();
  BindInputGrids();
  // The time step is in minutes, so a step of 1440 gives 5.67e-8 * 24 = 1.3608e-6 Wh/m2/K^4 per
  // step.
  sigmaStep_ = 5.67e-8 * timeStep_ / 60.0;
  RegisterOutputs(registry, registryCapacity);

  // Either grid name will do; slot 0 remains when neither exists, which means no glacier share.
  glacierSlot_ = FindGrid("GlacierizedCells");
  if (glacierSlot_ == 0) glacierSlot_ = FindGrid("ice_firn");
  if (responseUnitSwitch_ != 0) {
    // Only a grid that is still unbound is looked up, so an earlier binding is kept.
    if (responseUnitGrid_ == nullptr) responseUnitGrid_ = SlotData(RequireGrid("HydrologicResponseUnits"));
    if (masterResponseUnitGrid_ == nullptr)
      masterResponseUnitGrid_ = SlotData(RequireGrid("MasterHydrologicResponseUnits"));
  }
}

void verdunstungsmodellklasse::CloseControlFile(const std::string& after) {
  // Ownership is given up before closing, so the smart pointer cannot close the same handle again,
  // even when the close fails and 11 is thrown. A file must be open on entry.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << after << "[end-entry]";
    throw 11;
  }
}

double** verdunstungsmodellklasse::SlotData(int slot) const {
  return slot > 0 ? GridPoolArray()[slot].data : nullptr;
}

// Grids are kept only by an active module.
void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (moduleOn_ != 0) radiationCorrectionGrid_ = grid;
}
void verdunstungsmodellklasse::SetSolidSnowStorageGrid(double** grid) {
  if (moduleOn_ != 0) solidSnowStorageGrid_ = grid;
}
void verdunstungsmodellklasse::SetSnowMethod(std::int32_t method) { snowMethod_ = method; }

void verdunstungsmodellklasse::InitLakes(const std::string& lakeSection) {
  if (moduleOn_ == 0) return;
  if (FindGrid("lake_codes") == 0) {
    log_ << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
         << "Lake modelling is switched off for " << moduleName_ << ".\n" << "[end-entry]";
    return;
  }
  // Construct has already closed the control file, so it is opened afresh and positioned at the
  // lake section.
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  SeekSection(lakeSection, true);
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", lakeSwitch_, "flow control parameter for ", rest);
  // Response-unit mode overrides the switch just read: lakes stay off and the remaining lake
  // values are not read.
  if (responseUnitSwitch_ != 0) lakeSwitch_ = 0;
  if (lakeSwitch_ == 0) {
    CloseControlFile("after reading initialization method for " + lakeSection);
    return;
  }
  ReadControlValue(file, "%d", lakeInitMethod_, "initialization method for ", rest);
  ReadControlValue(file, "%lf", Albedo_OpenWater_, "Albedo_OpenWater for ", rest);
  ReadControlValue(file, "%lf", z0_OpenWater_, "z0_OpenWater for ", rest);

  lakeCodesSlot_ = FindGrid("lake_codes");
  pondingSlot_ = FindGrid("ponding_storage");
  // The ponding grid may be registered under either name; it must already be in the pool when this
  // method is called.
  if (pondingSlot_ == 0) pondingSlot_ = FindGrid("ponding_storage_top");
  if (pondingSlot_ == 0) {
    controlFile_.reset();
    log_ << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n"
         << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
         << "\nboth grids as well as the MAXPOND grid must be present."
         << "\n\n=======================================\n" << "[end-entry]";
    throw 28;
  }
  if (lakeInitMethod_ != 1 && lakeInitMethod_ != 2) {
    // The file is closed before throwing, since the normal close at the end is skipped.
    controlFile_.reset();
    log_ << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n "
         << "Error in initialization method for " << lakeSection << ".\n"
         << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
         << "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > 0."
         << "\n\n=======================================\n" << "[end-entry]";
    throw 211;
  }
  CloseControlFile("after reading initialization method for " + lakeSection);
}

std::int32_t verdunstungsmodellklasse::SolveQuadratic(double& x1, double& x2, double p, double q) const {
  // With p = -5 and q = 6, d = 6.25 - 6 = 0.25, giving the roots 2.5 - 0.5 = 2 and 2.5 + 0.5 = 3.
  const double d = p * p / 4.0 - q;
  if (d > 0.0) {
    x1 = -p / 2.0 - std::sqrt(d);
    x2 = -p / 2.0 + std::sqrt(d);
    return 2;
  }
  if (d == 0.0) {
    x1 = x2 = -p / 2.0;
    return 1;
  }
  // A NaN discriminant also ends here, because both comparisons above fail for it.
  x1 = x2 = 0.0;
  return 0;
}

double verdunstungsmodellklasse::SaturationVapourPressure(double t) const {
  // Magnus-type formula: 6.1078 hPa at 0 deg C and about 23.4 hPa at 20 deg C. The denominator
  // vanishes at -237.3 deg C.
  return 6.1078 * std::exp(17.269 * t / (t + 237.3));
}

void verdunstungsmodellklasse::FlushStatistics() {
  if (moduleOn_ == 0) return;
  auto write = [](Statistics& statistics) {
    // A table that was never created is null and is skipped.
    if (statistics.table) statistics.table->WriteLines();
  };
  for (LayerOutputs& layer : layers_) {
    write(layer.potTranspirationTable);
    write(layer.potInterceptionTable);
    write(layer.realTranspirationTable);
  }
  for (Statistics* statistics :
       {&radiationTable_, &cloudinessTable_, &realEvaporationTable_, &potEvaporationTable_, &snowEvaporationTable_})
    write(*statistics);
}

void verdunstungsmodellklasse::Release() {
  if (moduleOn_ != 0) {
    auto release = [](Statistics& statistics) { statistics.Release(); };
    for (LayerOutputs& layer : layers_) {
      release(layer.potTranspirationTable);
      release(layer.realTranspirationTable);
      release(layer.potInterceptionTable);
    }
    for (Statistics* statistics :
         {&potEvaporationTable_, &realEvaporationTable_, &snowEvaporationTable_, &radiationTable_, &cloudinessTable_})
      release(*statistics);
    // Passing true also returns the pool slots; the destructor passes false and frees only the
    // matrices still held.
    FreeOwnGrids(true);
    cosZenith_.clear();
    layerInputs_.clear();
  }
  teilmodellklasse::Release();
}

void verdunstungsmodellklasse::FreeOwnGrids(bool releaseSlots) {
  auto free = [&](OwnGrid& grid) {
    if (releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
    if (grid.rows != nullptr) FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    // Resetting the record clears both pointer and slot, which makes a second call, such as the
    // destructor's after Release, do nothing.
    grid = OwnGrid{};
  };
  for (LayerOutputs& layer : layers_) {
    free(layer.potTranspiration);
    free(layer.realTranspiration);
    free(layer.potInterception);
  }
  for (OwnGrid* grid :
       {&potEvaporation_, &realEvaporation_, &snowEvaporation_, &correctedRadiation_, &cloudiness_, &sunshineMean_})
    free(*grid);
}

std::string LayerFileName(const std::string& name, int layer) {
  const std::string tag = "_Layer_" + std::to_string(layer);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + tag;
  // For layer 2, "et.grd" becomes "et_Layer_2.grd", keeping the extension last.
  return name.substr(0, dot) + tag + name.substr(dot);
}
