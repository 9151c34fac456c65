// The real evapotranspiration of the build with the TOPMODEL-type soil
// model: the plants and the soil draw their potential rates from one soil
// store per cell, lake cells first from their pond.

#include <algorithm>

#include "evaporation/verdunst.h"
#include "evaporation/verdunst_cell.h"
#include "framework/gridpool.h"

void verdunstungsmodellklasse::BindSoilStorage() {
  if (moduleOn_ == 0) return;
  soilStorageSlot_ = RequireGrid("soil_storage");
  soilCapacitySlot_ = RequireGrid("available_soil_moisture");
}

bool verdunstungsmodellklasse::PondServes(const StepGrids& g, int r, int c) const {
  return lakeSwitch_ == 1 && g.lakeCodes != nullptr && g.ponding != nullptr && g.lakeCodes[r][c] != nodata_ &&
         g.ponding[r][c] > etcell::kPondServesDemand;
}

void verdunstungsmodellklasse::CalcRealET(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                          std::int64_t month, std::int64_t year) {
  if (moduleOn_ == 0) return;
  LogModuleStep(minute, hour, day, month, year, "real evapotranspir.", "");
  if (soilStorageSlot_ == 0) BindSoilStorage();
  // The interception model may register its grid after this model was built.
  if (interceptionSlot_ == 0 && FindGrid("interception_evaporation0") > 0)
    interceptionSlot_ = RequireGrid("interception_evaporation0");
  ResetRealTables();

  const StepGrids g = FetchStepGrids();
  double** const interception = SlotData(interceptionSlot_);
  double** const filling = SlotData(soilStorageSlot_);
  double** const capacity = SlotData(soilCapacitySlot_);
  // The draws of a cell change its store in place, and the tables are summed
  // in cell order: one thread.
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsOwnBasinCell(g.zone, nodata_, g.regions, processNumber_, r, c)) {
        for (double** grid : g.realTranspiration) grid[r][c] = nodata_;
        continue;
      }
      SoilStoreCell(g, filling[r][c], capacity[r][c], interception, r, c);
    }
  }
  StoreRealOutputs(minute, hour, day, month, year);
}

void verdunstungsmodellklasse::SoilStoreCell(const StepGrids& g, double& filling, double capacity,
                                             double** interception, int r, int c) {
  const double glacier = GlacierFraction(r, c);
  // A glacier cell evaporates only from its snow.
  if (glacier >= 1.0) return;
  // The demand follows the filling at the start of the cell in every layer.
  const double startFilling = capacity > 0.0 ? filling : 1.0;
  const int zone = ZoneIndexOf(g, r, c);
  auto add = [&](Statistics& statistics, double value) {
    if (zone < 0) return;
    statistics.table->AddValue(r, c, zone, value, 1.0 - glacier);
    statistics.table->AddValue(r, c, zone, 0.0, glacier);
  };

  double& total = g.realTranspiration[0][r][c];
  double& soilEvaporation = g.realEvaporation[r][c];
  total = 0.0;
  for (int l = 1; l <= layerCount_; ++l) {
    const auto i = static_cast<std::size_t>(l);
    double& transpiration = g.realTranspiration[i][r][c];
    if (!(g.landuse[i][r][c] > nodata_)) {
      transpiration = 0.0;
      if (zone >= 0) layers_[i].realTranspirationTable.table->AddValue(r, c, zone, 0.0, 1.0);
      continue;
    }
    double& potential = g.potTranspiration[i][r][c];
    if (PondServes(g, r, c)) {
      double& pond = g.ponding[r][c];
      const double fromPond = std::min(potential, pond);
      pond -= fromPond;
      potential -= fromPond;
      transpiration += fromPond;
    } else {
      transpiration +=
          etcell::DrawFromStore(filling, capacity, etcell::TranspirationDemand(potential, startFilling));
    }
    add(layers_[i].realTranspirationTable, transpiration);
    // Drawn in full for every layer with land use: a cell of several layers
    // loses it as often, and the table takes each draw.
    if (PondServes(g, r, c))
      soilEvaporation = 0.0;
    else
      soilEvaporation += etcell::DrawFromStore(filling, capacity, g.potEvaporation[r][c]);
    add(realEvaporationTable_, soilEvaporation);
    total += transpiration;
  }
  if (interception != nullptr) total += interception[r][c];
  total += g.snowEvaporation[r][c];
  total += soilEvaporation;
  add(layers_[0].realTranspirationTable, total);
}
