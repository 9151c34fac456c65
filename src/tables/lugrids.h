#pragma once
// The cell loops of the land-use parameter grids: the start-of-run values,
// the daily update, the per-step vegetation-period counter and the TOPMODEL
// root-zone rescaling. The grids are handed in by their owner; nothing here
// allocates or looks up a grid.

#include <span>
#include <vector>

#include "framework/cellloop.h"
#include "tables/landuse.h"

class DiagnosticsLog;

// One land-use layer's parameter grids, [row][column] from 1.
struct LanduseLayerGrids {
  double** landuse = nullptr;  // entry index per cell, nodata for none
  double** rootDepth = nullptr;
  double** vegetationCover = nullptr;
  double** leafAreaIndex = nullptr;
  double** canopyResistance = nullptr;
  double** interceptionResistance = nullptr;
  double** roughnessLength = nullptr;
  double** vegetationStart = nullptr;
  double** vegetationStop = nullptr;
  double** vegetationDuration = nullptr;
};

// What the loops read besides the table: the domain, this process's cells
// and the grids of every layer (index 1..L; entry 0 unused).
struct LanduseGridSet {
  double** zone = nullptr;           // basin cells are above nodata
  double** elevation = nullptr;
  double** processRegion = nullptr;  // "MPIRegions"; null: every cell is this process's
  int processNumber = 0;
  double nodata = -9999.0;
  int ncols = 0;
  double** albedo = nullptr;
  double** evaporationResistance = nullptr;
  std::vector<LanduseLayerGrids> layers;
};

// A cell of the basin that this process computes.
inline bool IsOwnBasinCell(const LanduseGridSet& g, int r, int c) {
  return IsOwnBasinCell(g.zone, g.nodata, g.processRegion, g.processNumber, r, c);
}

// The entry of the cell, or null for no land use (nodata or, which the code
// check rules out, an index outside the table).
inline const LanduseRecord* CellLanduseEntry(const LanduseGridSet& g, const LanduseLayerGrids& layer,
                                             std::span<const LanduseRecord> table, int r, int c) {
  const double value = layer.landuse[r][c];
  if (!(value > g.nodata)) return nullptr;
  const auto index = static_cast<long>(value);
  if (index < 1 || index >= static_cast<long>(table.size())) return nullptr;
  return &table[static_cast<std::size_t>(index)];
}

struct LanduseDate {
  int day = 0;
  int month = 0;
  int year = 0;
};

// Start-of-run values of rows firstRow..lastRow (own and boundary rows).
// Throws the first query code (150, 152) after the loop.
void InitialiseLanduseParameterCells(DiagnosticsLog& log, const LanduseGridSet& grids,
                                     std::span<const LanduseRecord> table, const LanduseDate& date,
                                     int firstRow, int lastRow);

// The TOPMODEL soil store that follows the root depth of each cell.
struct TopmodelSoilGrids {
  double** available = nullptr;    // "available_soil_moisture", A
  double** soilStorage = nullptr;  // "soil_storage", S
  double** storage = nullptr;      // R, takes the new S
  double** deficit = nullptr;      // P
  double** extraVolume = nullptr;  // V
  double** extraStorage = nullptr; // W
};

// The daily update of the basin cells of this process in firstRow..lastRow;
// with soil grids each cell's root zone is rescaled afterwards. Throws the
// first query code after the loop.
void UpdateLanduseParameterCells(DiagnosticsLog& log, const LanduseGridSet& grids,
                                 std::span<const LanduseRecord> table, const LanduseDate& date,
                                 int firstRow, int lastRow, const TopmodelSoilGrids* soil = nullptr);

// Every step: VegetationDuration counts the steps inside the period.
void AdvanceVegetationDuration(const LanduseGridSet& grids, int firstRow, int lastRow);

// One cell of the TOPMODEL soil store: available capacity A (storage share
// S) and the volume V beyond it (storage share W), rescaled to A' when the
// root depth changes. P is the cell's deficit share.
struct RootZoneState {
  double available = 0;     // A
  double storage = 0;       // S
  double extraVolume = 0;   // V
  double extraStorage = 0;  // W
  double deficit = 0;       // P
};
RootZoneState RescaleRootZone(const RootZoneState& cell, double newAvailable);

// The root depth that the rescaling follows: the deepest of layer 1 and the
// layers with a land use; its layer (first one in a tie) goes to layer.
double DeepestRootDepth(const LanduseGridSet& grids, int row, int column, int& layer);
