#pragma once
// What a cell's soil column takes and gives in one inner step besides the
// water movement: the surface water with the macropores, the root water
// uptake of every land-use layer with the soil evaporation (booked into the
// real evapotranspiration grids), the sinks of the column, and after the
// iteration the infiltration excess, the total infiltration and the pond.
//
// The row worker calls, per inner step: Prepare (before the column's inner
// step starts), ApplySinks (after StartInnerStep), the iteration, then Book.

#include <span>
#include <vector>

#include "unsatzone/richards.h"
#include "unsatzone/soilsurface.h"

class LanduseRecord;
class SoilRecord;

namespace soilfeed {

// The grids of one land-use layer; landuse holds the table entry index.
struct LanduseLayerGrids {
  double** landuse = nullptr;
  double** rootDepth = nullptr;               // m
  double** cover = nullptr;                   // vegetation coverage degree
  double** potentialTranspiration = nullptr;  // mm per step
  double** realTranspiration = nullptr;       // mm, added to
};

// Grids read and written per cell; optional ones are null when absent.
struct Grids {
  double nodata = -9999.0;
  double** waterInput = nullptr;    // mm per step
  double** sealedRunoff = nullptr;  // "DirectRunoffSiltingUp", mm per step
  double** solidSnow = nullptr;     // "snowstorage_solid", mm
  double** pond = nullptr;          // "ponding_storage", mm
  double** pondCapacity = nullptr;  // "max_ponding_storage", mm
  double** lakeCodes = nullptr;
  double** potentialEvaporation = nullptr;  // mm per step
  double** realEvaporation = nullptr;       // mm, added to
  std::vector<LanduseLayerGrids> layers;    // land-use layers 1..m; element 0 unused
  // Results, mm per sub-step, added to.
  double** macropore = nullptr;
  double** excess = nullptr;
  double** infiltration = nullptr;
  // Where a pond is active, the ways its water leaves besides staying, mm
  // per step, added to (only while lakes are on): what covered transpiration,
  // what entered the soil, and what ran off over the capacity less the
  // sealed-soil runoff the pond took in. The lakes book them.
  double** pondTranspiration = nullptr;
  double** pondSeepage = nullptr;
  double** pondOverflow = nullptr;
};

struct Options {
  soilsurface::SurfaceOptions surface;
  int lakeSwitch = 0;
  std::span<const LanduseRecord> landuse;  // entries 1..N, element 0 unused
};

struct CellStep {
  int row = 0, column = 0;
  const SoilRecord* soil = nullptr;
  double snowRunoffFraction = 0.0;  // of the cell's subbasin
  int innerSteps = 1;
  double dt = 0.0;  // s
  bool snowLayersOnCell = false;
  int deepestTaker = 0;  // deepest layer that may take over a reduced root share
};

struct Prepared {
  soilsurface::SurfaceWater surface;
  double macropore = 0.0;    // mm
  double rate = 0.0;         // m/s into the top of the column
  double rootDepth = 0.0;    // deepest root depth of the cell, m
  int rootedLayers = 0;      // of the last land-use layer
  double uptake = 0.0;       // mm, all layers
  double evaporation = 0.0;  // mm
  double pondTranspired = 0.0;  // mm of the pond that covered transpiration
};

// Work arrays of one thread for columns of n layers and m land-use layers.
class ColumnFeed {
 public:
  ColumnFeed(int soilLayers, int landuseLayers);

  // Surface budget, macropores (raising the column's contents) and root
  // water uptake; adds the uptake of each land-use layer (with the water the
  // surface supplied to it) and the evaporation to the real grids.
  Prepared Prepare(const Grids& grids, const Options& options, const CellStep& cell, richards::Column& column);
  // The uptake and evaporation of Prepare as the column's withdrawal rates.
  void ApplySinks(const CellStep& cell, richards::Column& column) const;
  // After the iteration, with the fluxes through the top of the column and
  // through the soil surface (the same without a snow pack), and the melt
  // water of the snow layers that the soil took and that ran off (mm).
  soilsurface::Infiltration Book(const Grids& grids, const CellStep& cell, const Prepared& prepared,
                                 double topFlux, double soilFlux, double meltInfiltration = 0.0,
                                 double meltRunoff = 0.0) const;

  // Per land-use layer l, the uptake per soil layer of the last Prepare.
  const double* LayerUptake(int l) const { return &uptake_[Offset(l)]; }
  // Evaporation per soil layer of the last Prepare.
  const double* Evaporation() const { return evaporationSum_.data(); }

 private:
  std::size_t Offset(int l) const { return static_cast<std::size_t>(l) * static_cast<std::size_t>(n_ + 1); }
  bool MacroporesWork(const Grids& grids, const Options& options, const CellStep& cell) const;

  int n_, m_;
  std::vector<double> demand_, supplied_;
  std::vector<double> uptake_;  // (m + 1) x (n + 1)
  std::vector<double> share_, weight_, evaporation_, evaporationSum_, accumulated_, capacity_, filled_;
};

}  // namespace soilfeed
