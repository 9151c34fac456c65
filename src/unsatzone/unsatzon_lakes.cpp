// Lakes in the unsaturated zone: lake cells start water-filled, with the
// groundwater table at the surface; method 2 also sinks the elevation model
// by the lake's ponding depth and takes slope, drains and irrigation off.

#include <algorithm>
#include <cstdio>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

namespace {

constexpr int kLakeSetupError = 215;
// Ponding (mm) above which a lake cell read from a storage state is reset.
constexpr double kMethod1Pond = 1.0;
constexpr double kMethod2Pond = 0.3;
// The elevation model's pool slot.
constexpr int kElevationSlot = 2;

}  // namespace

void unsatzonmodellklasse::InitUnsatLakes(const std::string& lakeSection) {
  if (FindGrid("lake_codes") == 0) {
    log_ << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
         << "Lake modelling is switched off for " << moduleName_ << "." << "[end-entry]";
    return;
  }
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  SeekSection(lakeSection, true);
  ReadControlValue(controlFile_.get(), "%d", lakeSwitch_, "flow control parameter for " + lakeSection,
                   controlLine_);
  if (responseUnitSwitch_ != 0) lakeSwitch_ = 0;
  if (lakeSwitch_ == 0) {
    controlFile_.reset();
    return;
  }
  if (pondParameter_ == 0) {
    log_ << "ERROR:\n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
         << "Error in initialization method for " << lakeSection << ".\n"
         << "pond_use must be set in " << moduleName_ << "\n"
         << "for using the " << lakeSection << "\n\n=======================================\n" << "[end-entry]";
    controlFile_.reset();
    throw kLakeSetupError;
  }
  std::int32_t method = 0;
  ReadControlValue(controlFile_.get(), "%d", method, "initialization method for " + lakeSection, controlLine_);
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "after reading initialization method for "
         << lakeSection << "[end-entry]";
    throw 11;
  }
  GridPoolEntry* pool = GridPoolArray();
  lakeCodes_ = pool[RequireGrid("lake_codes")].data;
  if (method != 1 && method != 2) {
    log_ << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n "
         << "Error in initialization method for " << lakeSection << ".\n"
         << "Allowed values for lake-ini-method are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
         << "In either case, theta_soil will be set to saturation,\n"
         << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
         << "will be set to 0." << "\n\n=======================================\n" << "[end-entry]";
    throw kLakeSetupError;
  }

  const auto optional = [&](const char* name) {
    const int slot = FindGrid(name);
    return slot != 0 ? pool[slot].data : nullptr;
  };
  double** const pond = pool[RequireGrid("ponding_storage")].data;
  double** const maxPond = pool[RequireGrid("max_ponding_storage")].data;
  double** const soilTypes = pool[RequireGrid("soil_types")].data;
  double** const drainageLevel = method == 2 && FindGrid("drainage_depth") != 0 ? optional("drainage_level") : nullptr;
  double** const slope = method == 2 ? pool[RequireGrid("slope_angle")].data : nullptr;
  double** const irrigation = method == 2 ? optional("irrigation_amounts") : nullptr;
  double** const elevation = pool[kElevationSlot].data;
  const std::int32_t entries = std::max(soilTable_[0].code, 0);
  const double pondLimit = method == 1 ? kMethod1Pond : kMethod2Pond;
  // A column read from a state is the lake cell's as the last step left it:
  // it continues as it was, and the lake's cells keep what a fresh start
  // gave them (method 2), whatever their ponds hold now.
  const bool columnFromState = startFromState_ == 1 || startFromState_ == 3;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnSoilCell(r, c) || !(lakeCodes_[r][c] >= 0.0)) continue;
      if (method == 2 && maxPond[r][c] != nodata_) elevation[r][c] -= maxPond[r][c] / 1000.0;
      if (!columnFromState && startFromState_ != 0 && !(startFromState_ > 0 && pond[r][c] > pondLimit)) continue;
      if (method == 2) {
        if (drainageLevel != nullptr) drainageLevel[r][c] = -1.0;
        slope[r][c] = 0.0;
        if (irrigation != nullptr) irrigation[r][c] = 0.0;
      }
      if (columnFromState) continue;
      groundwaterDistance_[r][c] = 0.0;
      groundwaterLevel_[r][c] = 1.0;
      const std::int32_t entry = EntryIndexOf(soilTypes[r][c], entries);
      if (entry == 0) continue;
      const SoilRecord& soil = soilTable_[entry];
      for (int k = 1; k <= soil.layers - 1; ++k) theta_[r][c][k] = soil.theta_sat[static_cast<std::size_t>(k)];
    }
  }
  if (method == 2) GatherGridStripsInPlace(kElevationSlot, nullptr);
  // What the ponds lose besides staying, per step, for the reservoirs'
  // accounts of their lakes; never written.
  for (const char* name : {"pond_transpiration", "pond_seepage", "pond_overflow"}) NewStateGrid(name, name, 0);
}
