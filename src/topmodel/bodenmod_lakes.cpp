// Lake cells and the choice of the water-input grid.

#include <cstdio>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "topmodel/bodenmod.h"

// Prepares the lake cells of the soil model and picks the grid it takes its water from.
// InitTopmodelLakes leaves early if the lake grid is absent or the switch ends at 0; otherwise it
// converts the ponding capacity in place and, for method 2, lowers the elevation of lake cells. A
// second run on the same grids would multiply the capacity by 1000 again. SelectWaterInput is
// independent of this and reaches BindWaterInputGrid only while the module is on.
void bodenmodellklasse::InitTopmodelLakes(const std::string& sectionName) {
  if (FindGrid("lake_codes") == 0) {
    log_ << "INFO: --> no LAKE-grid was found in " << moduleName_ << "\n"
         << "Lake modelling is switched off for " << moduleName_ << "[end-entry]";
    return;
  }
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  SeekSection(sectionName, true);
  std::string& rest = controlLine_;
  ReadControlValue(controlFile_.get(), "%d", lakeSwitch_, "flow control parameter for ", rest);
  // A nonzero responseUnitSwitch_ overrides the value just read; the method line is then not read
  // at all.
  if (responseUnitSwitch_ != 0) lakeSwitch_ = 0;
  if (lakeSwitch_ == 0) {
    controlFile_.reset();
    return;
  }
  ReadControlValue(controlFile_.get(), "%d", lakeMethod_, "initialization method for ", rest);
  // release() empties controlFile_ before fclose, so the handle cannot be closed a second time
  // when the throw below unwinds.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "after reading initialization method for "
         << sectionName << "[end-entry]";
    throw 11;
  }

  lakeCodeSlot_ = RequireGrid("lake_codes");
  if (lakeMethod_ != 1 && lakeMethod_ != 2) {
    log_ << "\n\n=======================================\n" << "!!!! ERROR !!!! \n\n "
         << "Error in initialization method for " << sectionName << ".\n"
         << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
         << "In either case, theta_soil will be set to saturation,\n"
         << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
         << "will be set to 0." << "\n\n=======================================\n" << "[end-entry]";
    throw 211;
  }
  pondingTopSlot_ = RequireGrid("ponding_storage_top");
  maxPondingSlot_ = RequireGrid("max_ponding_storage");

  const GridPoolEntry* pool = GridPoolArray();
  double** const maxPonding = pool[maxPondingSlot_].data;
  double** const lakeCodes = pool[lakeCodeSlot_].data;
  double** const zone = soilZoneGrid_;
  const double nodata = nodata_;
  // Metres to millimetres on every subbasin cell (zone code 0 included);
  // nodata stays nodata, so that it never lowers or raises the elevation.
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (zone[r][c] != nodata && maxPonding[r][c] != nodata) maxPonding[r][c] *= 1000.0;
  if (lakeMethod_ != 2) return;
  // The capacity is in millimetres by now, hence the division: 1.5 m became 1500, and an elevation
  // of 400 drops to 398.5.
  double** const elevation = pool[2].data;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (zone[r][c] != nodata && lakeCodes[r][c] >= 0.0 && maxPonding[r][c] != nodata)
        elevation[r][c] -= maxPonding[r][c] / 1000.0;
}

void bodenmodellklasse::SelectWaterInput(std::int32_t interceptionFirst) {
  if (moduleOn_ != 0) BindWaterInputGrid(interceptionFirst);
}

void bodenmodellklasse::BindWaterInputGrid(std::int32_t interceptionFirst) {
  interceptionFirst_ = interceptionFirst != 0;
  // Slot 0 means not bound yet. The first binding stays; a later call changes only
  // interceptionFirst_.
  if (waterInputSlot_ != 0) return;
  waterInputSlot_ = interceptionFirst_ ? RequireOneOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
                                       : RequireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
}
