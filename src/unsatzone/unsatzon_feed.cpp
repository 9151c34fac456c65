/*
 * Connects the soil model's members and long argument lists to the routines in rootuptake and
 * soilsurface, and to the soil feed's grid structures. The two forwarding methods pick the soil
 * record by its table index, bundle the loose arguments and return what the called routine
 * returns. The binding method looks grids up by name in the pool and stores their data pointers,
 * so the pool has to hold the grids before it runs. A missing optional grid becomes a null
 * pointer, and the water input is chosen here if nothing has bound it yet.
 */
#include <string>

#include "framework/gridpool.h"
#include "tables/landuse.h"
#include "tables/soilrecord.h"
#include "unsatzone/rootuptake.h"
#include "unsatzone/soilfeed.h"
#include "unsatzone/soilsurface.h"
#include "unsatzone/unsatzon.h"

int unsatzonmodellklasse::RootWaterUptake(int soilType, double* share, double* uptake, double rootDist, double hReduDry,
                                          double tReduWet, double limitReduWet, double potentialEvaporation,
                                          double factor, double evaporationDepth, double* evaporation,
                                          double& rootDepth, double cover, double potentialTranspiration,
                                          double* thickness, double* thetaSat, double* thetaRes, double* theta,
                                          double* liquidFraction, double* depth, double* accumulated, double* weight,
                                          double u) {
  const SoilRecord& soil = soilTable_[soilType];
  rootuptake::Demand demand;
  demand.transpiration = potentialTranspiration;
  demand.evaporation = potentialEvaporation;
  demand.cover = cover;
  demand.depth = evaporationDepth;
  demand.factor = factor;
  // The layer limit arrives as a double and is cut toward zero, so 3.9 becomes 3.
  demand.deepestTaker = static_cast<int>(u);
  // The model's own layer count wins when it is positive; otherwise the soil record's count sets
  // how far the column arrays are read.
  const rootuptake::ColumnView column{
      soilLayerCount_ > 0 ? soilLayerCount_ : soil.layers, thickness, thetaSat, thetaRes, theta, liquidFraction, depth};
  // Both braced lists are matched by position, so reordering the members of those structures would
  // silently swap values of the same type.
  return rootuptake::RootWaterUptake(soil, {rootDist, hReduDry, tReduWet, limitReduWet}, demand, column, rootDepth,
                                     {share, uptake, evaporation, accumulated, weight});
}

// Uses the same choice of layer count as the root uptake, so both treat the column as equally
// deep.
double unsatzonmodellklasse::MacroporeInfiltration(double& rate, int soilType, double* thickness, double* capacity,
                                                   double* thetaSat, double f, double* theta, double* filled) {
  const SoilRecord& soil = soilTable_[soilType];
  return soilsurface::MacroporeInfiltration(rate, soil, soilLayerCount_ > 0 ? soilLayerCount_ : soil.layers, thickness,
                                            capacity, thetaSat, f, theta, filled);
}

void unsatzonmodellklasse::BindSoilFeedGrids(soilfeed::Grids& grids, soilfeed::Options& options) {
  GridPoolEntry* pool = GridPoolArray();
  // Slot 0 means the name was not found; users of these pointers must test for null.
  const auto optional = [&](const char* name) -> double** {
    const int slot = FindGrid(name);
    return slot > 0 ? pool[slot].data : nullptr;
  };
  // The slot is used as an index without a test, so this relies on RequireGrid not returning for a
  // missing name.
  const auto required = [&](const std::string& name) { return pool[RequireGrid(name)].data; };

  grids.nodata = nodata_;
  // An earlier choice is kept: the binding runs only while no grid is set, with the remembered
  // interception order.
  if (waterInputGrid_ == nullptr) BindWaterInputGrid(interceptionFirst_);
  grids.waterInput = waterInputGrid_;
  // Only the silting-up model's runoff feeds the soil. "SurfStorSiltingUp",
  // which stands in for it elsewhere, is water on the surface that the
  // surface routing keeps (a fixed grid without it): taken here it would
  // enter the soil anew in every inner step.
  grids.sealedRunoff = optional("DirectRunoffSiltingUp");
  grids.solidSnow = optional("snowstorage_solid");
  grids.pond = optional("ponding_storage");
  grids.pondCapacity = optional("max_ponding_storage");
  grids.lakeCodes = optional("lake_codes");
  grids.potentialEvaporation = required("potential_evaporation");
  grids.realEvaporation = required("real_evaporation");
  // Land-use layers count from 1, so two layers need three entries and entry 0 keeps its empty
  // defaults.
  grids.layers.assign(static_cast<std::size_t>(landuseLayerCount_) + 1, {});
  for (int l = 1; l <= landuseLayerCount_; ++l) {
    const std::string k = std::to_string(l);
    soilfeed::LanduseLayerGrids& layer = grids.layers[static_cast<std::size_t>(l)];
    layer.landuse = required("landuse" + k);
    layer.rootDepth = required("root_depth" + k);
    layer.cover = required("vegetation_coverage_degree" + k);
    layer.potentialTranspiration = required("pot_transpiration" + k);
    layer.realTranspiration = required("real_transpiration" + k);
  }
  grids.macropore = optional("macropore_infiltration");
  grids.excess = optional("infiltration_excess");
  grids.infiltration = optional("total_infiltration");
  grids.pondTranspiration = optional("pond_transpiration");
  grids.pondSeepage = optional("pond_seepage");
  grids.pondOverflow = optional("pond_overflow");

  options.surface.subSteps = subStepCount_;
  options.surface.layeredSnow = layeredSnow_.on > 0;
  options.surface.heatTransfer = heat_.on > 0;
  // Slot 0 holds the entry count.
  if (landuseTable_ != nullptr)
    options.landuse = {landuseTable_, static_cast<std::size_t>(landuseTable_[0].GetRecordCode()) + 1};
}
