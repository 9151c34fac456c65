// What the application hands the snow model after construction, and what the
// snow model hands its neighbours.

#include <cstdio>

#include "framework/diaglog.h"
#include "snow/snowmod.h"

namespace {

// Stands for "no third name" in a look-up of the first existing grid; no
// grid bears it, and the missing-grid entry lists it like the others.
constexpr const char* kNoName = "ungueltiger_Name";
// Plays the part of kNoName in the look-up of the tracer grids.
constexpr const char* kNoTracerName = "!!_no_entry_!!";

}  // namespace

void schneemodellklasse::SetExposureCorrectionGrid(double** grid) {
  if (moduleOn_ != 0) exposureCorrectionGrid_ = grid;
}

// A null pointer tells the caller that the snow model is off; otherwise the caller gets the
// model's own rows and not a copy.
double** schneemodellklasse::GetSolidSnowStorageGrid() {
  return moduleOn_ != 0 ? grids_[kSolidStorage].rows : nullptr;
}

std::int32_t schneemodellklasse::GetSnowMethod() const { return moduleOn_ > 0 ? moduleMethod_ : 0; }

// Looks the input grids up once: a precipitation slot other than 0 shows that this has been done.
// A later call still changes the interception flag but leaves the slots as they are.
void schneemodellklasse::BindSnowInputs(std::int32_t interceptionFirst) {
  if (moduleOn_ == 0) return;
  interceptionFirst_ = interceptionFirst != 0;
  if (precipitationSlot_ == 0) BindSnowMeteoInputs(interceptionFirst_);
}

// Finds the slots of the meteorological grids. Names are given in order of preference, so a canopy
// grid or a corrected grid wins over the plain one. Results of FindGrid may be 0, and
// FetchStepGrids turns such a slot into a null pointer.
void schneemodellklasse::BindSnowMeteoInputs(bool interceptionFirst) {
  // With the interception ahead of the snow model, the snow receives the throughfall, and the
  // precipitation only if that grid does not exist.
  precipitationSlot_ = interceptionFirst ? RequireOneOfThreeGrids("throughfall0", "precipitation", kNoName)
                                         : RequireGrid("precipitation");
  // The snow canopy's grids, when the interception runs it, take precedence.
  canopyUnloadSlot_ = FindGrid("Snow_canopy_unload_solid");
  canopyIrRadiationSlot_ = FindGrid("Snow_canopy_IR_radiation");
  if (BindsWind()) windSlot_ = RequireOneOfThreeGrids("Snow_canopy_wind", "wind_speed", kNoName);
  // Humidity and radiation are demanded only if the temperature grids exist, so simpler methods
  // run without these inputs.
  if (HasTemperatureGrids()) {
    humiditySlot_ = RequireOneOfThreeGrids("Snow_canopy_rh", "air_humidity", kNoName);
    radiationSlot_ = RequireOneOfThreeGrids("Snow_canopy_rad", "AspectCorrectedGlobalRadiation", kNoName);
  }
  temperatureSlot_ =
      RequireOneOfFourGrids("Snow_canopy_temperature", "corr_temperature", "temperature", "temperature_14");
}

// Reads the lake switch from the control file and finds the grids that lakes need. Without a lake
// grid the control file is not opened. The file is closed again on each way out, whether by return
// or by exception.
void schneemodellklasse::LinkSnowLakes(const std::string& lakeSection) {
  if (moduleOn_ == 0) return;
  if (FindGrid("lake_codes") == 0) {
    log_ << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
         << "Lake modelling is switched off for " << moduleName_ << "." << "[end-entry]";
    return;
  }
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  try {
    SeekSection(lakeSection, true);
    std::string rest;
    ReadControlValue(controlFile_.get(), "%d", lakeSwitch_, "flow control parameter for " + lakeSection, rest);
  } catch (int) {
    controlFile_.reset();
    throw;
  }
  // Response units exclude lakes: the switch is read from the file first, then set to 0 whatever
  // it says.
  if (responseUnitSwitch_ != 0) {
    lakeSwitch_ = 0;
  } else if (lakeSwitch_ != 0) {
    lakeCodesSlot_ = RequireGrid("lake_codes");
    pondSlot_ = FindGrid("ponding_storage");
    // The second name is tried only if the first grid is missing; only when both are absent does
    // the run end.
    if (pondSlot_ == 0) pondSlot_ = FindGrid("ponding_storage_top");
    if (pondSlot_ == 0) {
      log_ << "FATAL: \n\n=======================================\n"
           << "!!!! ERROR !!!! \n\n"
           << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
           << "\nboth grids as well as the MAXPOND grid must be present."
           << "\n\n=======================================\n"
           << "[end-entry]";
      controlFile_.reset();
      throw 28;
    }
  }
  // release() gives up the ownership before the file is closed by hand. The result of fclose can
  // so be checked, and the member will not close the file a second time.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "after reading initialization method for "
         << lakeSection << "[end-entry]";
    throw 11;
  }
}

// Has to be set before BindSoilSnowStacks, which demands the temperature stack only if this flag
// is on.
void schneemodellklasse::SetHeatTransferFlag(bool on) { heatTransfer_ = on; }

// Binds the grids of the layered snow. Without layers it returns after noting the flag, so the
// slots keep their former values and may be used only while layeredSnow_ is true.
void schneemodellklasse::BindSoilSnowStacks(bool layeredSnowOn, SoilRecord* snowTypeTable,
                                            double freshSnowTemperatureOffset) {
  if (moduleOn_ == 0) return;
  layeredSnow_ = layeredSnowOn;
  if (!layeredSnow_) return;
  snowTypeTable_ = snowTypeTable;
  sweSolidSlot_ = RequireGrid("SnowWaterEquivalentSolid");
  sweLiquidSlot_ = RequireGrid("SnowWaterEquivalentLiquid");
  upperIndexSlot_ = RequireGrid("upperIndexSnow");
  layerThicknessSlot_ = RequireGrid("SnowLayerThickness");
  densitySlot_ = RequireGrid("SnowDensity");
  if (heatTransfer_) stackTemperatureSlot_ = RequireGrid("Temperature_Stack_Snow");
  freshSnowTemperatureOffset_ = freshSnowTemperatureOffset;
}

// Stored whether or not the module is on. A dump mode other than 0 also makes SnowTimestep wait
// for the other processes after the cell loop.
void schneemodellklasse::SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                                        std::int32_t repairAfterDump, std::int64_t maxDumpFiles) {
  dumpMode_ = dumpMode;
  closeAfterDump_ = closeAfterDump;
  repairAfterDump_ = repairAfterDump;
  maxDumpFiles_ = maxDumpFiles;
}

// Keeps the pointer and not a copy, so the caller's array must live as long as the model uses it.
// With the module off neither the pointer nor the status changes.
void schneemodellklasse::SetQgArrays(double** qg) {
  if (moduleOn_ == 0) return;
  qg_ = qg;
  status_ = 1;
}

// Lets the base class set the tracers up first, then ties each one to the grid with its incoming
// concentration. A failure is reported twice, in err and as an exception of the same value.
void schneemodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                           StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  // Must come before the loop below, which writes to the elements 1 to count of the tracer table.
  teilmodellklasse::InitModuleTracers(err, count, rows, registry, capacity);
  if (err != 0) throw static_cast<int>(err);
  // The water that brings the tracers: irrigation, else the input grid.
  try {
    for (std::int32_t i = 1; i <= count; ++i) {
      const std::string irrigation = "concflux_tracer_" + std::to_string(i) + "_irrigation";
      const std::string input = "concflux_tracer_" + std::to_string(i) + "_input";
      const int slot = RequireOneOfThreeGrids(irrigation.c_str(), input.c_str(), kNoTracerName);
      // The data pointer is stored here and not the slot. SnowCellStep reads it directly, so it
      // must stay valid through the run.
      tracerTable_[static_cast<std::size_t>(i)].incomingConcentration = GridPoolArray()[slot].data;
    }
  } catch (int code) {
    err = code;
    throw;
  }
}

// Mirrors InitModuleTracers: with the module off nothing was set up, so nothing is released.
void schneemodellklasse::ReleaseTracerGrids() {
  if (moduleOn_ != 0) teilmodellklasse::ReleaseTracerGrids();
}
