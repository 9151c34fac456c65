// The grids the unsaturated zone takes from other components, the option
// tags of its step log and the irrigation grids it keeps for the irrigation.

#include <algorithm>
#include <string>
#include <utility>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

namespace {

// Irrigation controlled by the ratio of real to potential evapotranspiration
// irrigates up to the land use's dry reduction suction.
constexpr std::int32_t kEtRatioIrrigation = 4;

// The layer whose contents mark the irrigation thresholds.
constexpr int kIrrigationLayer = 2;

}  // namespace

// Binds the grids of other components to inputs_. Names passed to required go through RequireGrid,
// while optional ones leave a null pointer when FindGrid gives no slot above 0, so users of
// inputs_ must test those for null. LookUpSiltingUpAndColmationGrids and BuildOptionTags read what
// is bound here and have to run afterwards.
void unsatzonmodellklasse::LookUpInputGrids() {
  GridPoolEntry* pool = GridPoolArray();
  const auto required = [&](const std::string& name) { return pool[RequireGrid(name)].data; };
  const auto optional = [&](const std::string& name) -> double** {
    const int slot = FindGrid(name);
    return slot > 0 ? pool[slot].data : nullptr;
  };
  const int m = landuseLayerCount_;
  // The pointers are dropped: the calls are made for RequireGrid's check alone, so that a missing
  // grid shows up here and not in the middle of a step.
  for (int k = 1; k <= m; ++k)
    for (const char* name : {"landuse", "root_depth", "vegetation_coverage_degree", "leaf_area_index",
                             "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
      required(name + std::to_string(k));
  // The transpiration grids count from 0, one more than the land-use layers: with two layers,
  // pot_transpiration0 to pot_transpiration2 are asked for.
  for (int k = 0; k <= m; ++k)
    for (const char* name : {"pot_transpiration", "real_transpiration"}) required(name + std::to_string(k));
  for (const char* name : {"SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                           "slope_angle", "soil_types"})
    required(name);

  inputs_.groundwaterStorageCoeff = optional(std::string("gw_storage_coeff_") + "1");
  inputs_.groundwaterKx = optional(std::string("gw_k_x_") + "1");
  inputs_.groundwaterKy = optional(std::string("gw_k_y_") + "1");
  inputs_.solidSnow = optional("snowstorage_solid");
  // Ponding, drainage and clay grids are looked up only when their parameter is exactly 1.
  // BuildOptionTags later tests the pointers, not the parameters.
  if (pondParameter_ == 1) inputs_.pondCapacity = required("max_ponding_storage");
  if (drainageParameter_ == 1) {
    inputs_.drainageDepth = required("drainage_depth");
    inputs_.drainageDistance = required("drainage_distance");
  }
  if (clayParameter_ == 1) inputs_.clayDepth = required("clay_depth");
  inputs_.flowTimes = optional("flow_times");
  if (inputs_.flowTimes == nullptr)
    log_ << "INFO: \n------------------------------------------------------------------------\n\n"
            "Warning! There was no flow travel time grid for surface runoff read in\n"
            "All surface runoof will be routed immediately to the outlet of the sub-basin\n"
            "(except the effects of a linear reservoir).\n"
            "A flow travel time grid may be created by Gradix, writing the\n"
            "flow travel times for each grid cell to the sub basins outlet in secounds\n"
            "which are reclassified into model time steps in Tarvel.\n\n"
            "------------------------------------------------------------------------\n"
         << "[end-entry]";
  if (heat_.on > 0) {
    inputs_.airTemperature = required("temperature");
    inputs_.lowerBoundaryHeatFlux = optional("HeatFlux_Lower_Boundary_Condition");
  }
}

// Needs LookUpInputGrids first, because the colmation part depends on the groundwater conductivity
// grids bound there.
void unsatzonmodellklasse::LookUpSiltingUpAndColmationGrids() {
  GridPoolEntry* pool = GridPoolArray();
  const auto optional = [&](const char* name) -> double** {
    const int slot = FindGrid(name);
    return slot > 0 ? pool[slot].data : nullptr;
  };
  inputs_.siltingUp = optional("DirectRunoffSiltingUp");
  // The direct runoff grid has precedence. surfaceStorageTaken becomes true only when the fallback
  // grid was found in its place, so it tells which of the two siltingUp points to.
  if (inputs_.siltingUp == nullptr) {
    inputs_.siltingUp = optional("SurfStorSiltingUp");
    inputs_.surfaceStorageTaken = inputs_.siltingUp != nullptr;
  }
  if (heat_.on > 0 && inputs_.groundwaterKx != nullptr && inputs_.groundwaterKy != nullptr) {
    double** const frozen = optional("gw_1_colmation_frozen");
    double** const unfrozen = optional("gw_1_colmation_unfrozen");
    // The frozen and unfrozen grids are taken as a pair: if one is missing, neither is bound.
    if (frozen != nullptr && unfrozen != nullptr) {
      inputs_.colmationFrozen = frozen;
      inputs_.colmationUnfrozen = unfrozen;
    }
    inputs_.groundwaterColmation = pool[RequireGrid(std::string("gw_kolmation_") + "1")].data;
  }
}

// Reads pointers set elsewhere, so it must run after the input look-ups and after
// RegisterIrrigationGrids, or their tags are left out. With flow times and drainage alone the
// result is "+ft,+dr,".
void unsatzonmodellklasse::BuildOptionTags() {
  std::string tags;
  if (inputs_.flowTimes != nullptr) tags += "+ft,";
  if (irrigationAmounts_ != nullptr) tags += "+ir,";
  if (interactionParameter_ == 1)
    tags += "+srf1";
  else if (interactionParameter_ >= 2)
    tags += "+srf2,";
  if (inputs_.drainageDepth != nullptr) tags += "+dr,";
  if (inputs_.clayDepth != nullptr) tags += "+cl,";
  if (inputs_.pondCapacity != nullptr) tags += "+po,";
  optionTags_ = std::move(tags);
}

// Creates the irrigation grids and fills them cell by cell: the water contents at the dry and wet
// suction of the cell's irrigation rule, the root zone content, and the suction belonging to it.
// The soil, land-use and irrigation tables must be loaded before the call.
void unsatzonmodellklasse::RegisterIrrigationGrids(double** meanTheta) {
  GridPoolEntry* pool = GridPoolArray();
  const NamedOutput& amounts = outputLines_[kIrrigationGrid];
  irrigationAmounts_ = NewStateGrid("irrigation_amounts", amounts.fileName, amounts.code);
  NewStateGrid("Max_Pumping", "Max_Pumping", 0);
  double** const low = NewStateGrid("SBLOW_grid", "SBLOW_grid", 0);
  double** const high = NewStateGrid("SBHIGH_grid", "SBHIGH_grid", 0);
  double** ratio = nullptr;
  // ratio is set only when the grid is made here. The loop uses it as the sign to start own cells
  // at 1.0, so values in a grid that was already registered are left alone.
  if (FindGrid("ETR2ETP") == 0) ratio = NewStateGrid("ETR2ETP", "", 0);
  etrEtp_ = pool[RequireGrid("ETR2ETP")].data;

  double** const codes = pool[RequireGrid("irrigation_codes")].data;
  double** const soilTypes = pool[RequireGrid("soil_types")].data;
  double** const landuse = pool[RequireGrid("landuse1")].data;
  double** const rootDepth = pool[RequireGrid("root_depth1")].data;
  const IrrigationEntry* const irrigation = irrigationTable_;
  // Record 0 of each table carries the entry count in its code. A negative count is raised to 0,
  // which leaves no entry to look up.
  const std::int32_t irrigationEntries = std::max(irrigation[0].code, 0);
  const SoilRecord* const soils = soilTable_;
  const std::int32_t soilEntries = std::max(soils[0].code, 0);
  const LanduseRecord* const landuses = landuseTable_;
  const std::int32_t landuseEntries = landuses != nullptr ? std::max(landuses[0].GetRecordCode(), 0) : 0;
  // A column of one layer has its thresholds in that layer.
  const int thresholdLayer = std::min(kIrrigationLayer, soilLayerCount_);

  // Plain names: clang does not let an OpenMP loop capture structured bindings.
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      // Both thresholds start as nodata, so cells without an own soil or without an irrigation
      // rule keep that mark.
      low[r][c] = high[r][c] = nodata_;
      const bool own = IsOwnSoilCell(r, c);
      if (ratio != nullptr && own) ratio[r][c] = 1.0;
      const std::int32_t entry = own ? EntryIndexOf(soilTypes[r][c], soilEntries) : 0;
      if (entry == 0) {
        sb1Grid_[r][c] = meanTheta[r][c] = nodata_;
        continue;
      }
      const SoilRecord& soil = soils[entry];
      const std::int32_t e = codes[r][c] != nodata_ ? EntryIndexOf(codes[r][c], irrigationEntries) : 0;
      if (e != 0) {
        const IrrigationEntry& rule = irrigation[e];
        low[r][c] = soil.WaterContentAtSuction(thresholdLayer, rule.psi_dry, -1.0, -1.0);
        double wetSuction = rule.psi_wet;
        // For this method the wet threshold comes from the first land-use layer's record instead
        // of the rule. An unknown land use gives nodata, and then the high grid stays nodata
        // although the low one is already set.
        if (rule.method == kEtRatioIrrigation) {
          const std::int32_t use = EntryIndexOf(landuse[r][c], landuseEntries);
          wetSuction = use != 0 ? landuses[use].GetHReduDry() : nodata_;
        }
        if (wetSuction != nodata_) high[r][c] = soil.WaterContentAtSuction(thresholdLayer, wetSuction, -1.0, -1.0);
      }
      const double depth = rootDepth[r][c];
      const double* theta = theta_[r][c];
      sb1Grid_[r][c] = RootZoneContent(soil, theta, depth);
      // Despite its name, meanTheta receives a suction: the one at which soil layer 1 would hold
      // the root zone's content. It therefore has to follow the line that fills sb1Grid_.
      meanTheta[r][c] = soil.SuctionAtWaterContent(1, sb1Grid_[r][c], -1.0, -1.0);
    }
  }
}
