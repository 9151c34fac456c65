// Root-zone diagnostics of the unsaturated zone (field capacity, moisture
// relative to saturation), the column integrals they rest on, and the choice
// of the grid that feeds the soil with water.

#include <algorithm>
#include <string>

#include "control/derived.h"
#include "framework/cellloop.h"
#include "framework/gridpool.h"
#include "framework/strips.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

namespace {

// Depth code of a range that reaches the column bottom.
constexpr double kWholeColumn = 9999.0;
// Ranges this thin hold no water worth integrating.
constexpr double kThinRange = 1e-8;

// The order is fixed: ComputeFieldCapacityGrids reads the bound grids by index as minimum,
// maximum, usable and percentage.
constexpr const char* kFieldCapacityNames[] = {"minFieldCapacity_mm", "maxFieldCapacity_mm",
                                               "usableFieldCapacity_mm", "usableFieldCapacity_perc"};

}  // namespace

// Sums the layers' overlaps with the range from top to bottom. Mode 1 gives value times thickness;
// any other mode gives the thickness-weighted mean of value over saturated content. With layers
// 0.1 and 0.2 thick, contents 0.3 and 0.2 and a range from 0 to 0.2, both overlaps are 0.1 and
// mode 1 gives 0.05. With a saturated content of 0.4 in both layers, the other mode gives 0.625.
double unsatzonmodellklasse::IntegrateColumnRange(const SoilRecord& soil, const double* values, double top,
                                                  double bottom, int mode) {
  double totalDepth = 0.0;
  for (int k = 1; k <= soil.layers; ++k) totalDepth += soil.thickness[static_cast<std::size_t>(k)];
  // The code for the whole column is matched exactly; any other depth is capped just short of the
  // column bottom, so roots deeper than the soil stay inside it.
  const double low = bottom == kWholeColumn ? totalDepth : std::min(bottom, totalDepth - kThinRange);
  const double range = low - top;
  // An empty, inverted or very thin range gives 1.0 in either mode, which also keeps the division
  // by range away from zero.
  if (range <= kThinRange) return 1.0;
  double sum = 0.0;
  double layerTop = 0.0;
  for (int k = 1; k <= soil.layers && layerTop < low; ++k) {
    const auto layer = static_cast<std::size_t>(k);
    const double layerBottom = layerTop + soil.thickness[layer];
    // Zero or negative when the layer ends above the range, and such layers add nothing.
    const double overlap = std::min(layerBottom, low) - std::max(layerTop, top);
    if (overlap > 0.0) {
      if (mode == 1) {
        sum += values[k] * overlap;
      } else {
        sum += values[k] / soil.theta_sat[layer] * overlap / range;
      }
    }
    layerTop = layerBottom;
  }
  return sum;
}

// Mean content over the root depth; without roots the content of layer 1, the uppermost, stands in
// and the division by zero is avoided.
double unsatzonmodellklasse::RootZoneContent(const SoilRecord& soil, const double* theta, double rootDepth) {
  return rootDepth > 0.0 ? IntegrateColumnRange(soil, theta, 0.0, rootDepth, 1) / rootDepth : theta[1];
}

// A top slightly above the surface, down to -1e-4, is tolerated; beyond that, or with no positive
// bottom, the result is nodata. In mode 1 the result is the integral, not a mean.
double unsatzonmodellklasse::ColumnRangeMean(int soilType, const double* values, double top, double bottom,
                                             int mode) {
  if (bottom <= 0.0 || top < -1e-4) return nodata_;
  return IntegrateColumnRange(soilTable_[soilType], values, top, bottom, mode);
}

// Can be called repeatedly: the soil type grid doubles as the mark that binding is done. It is
// therefore set last, and the root depths are gathered in a local list, so a failed attempt
// changes no member and a later call can try again.
bool unsatzonmodellklasse::BindRootZoneInputs() {
  if (soilTypeGrid_ != nullptr) return true;
  if (soilTable_ == nullptr) return false;
  GridPoolEntry* pool = GridPoolArray();
  const int soilSlot = FindGrid("soil_types");
  if (soilSlot == 0) return false;
  std::vector<double**> rootDepths;
  for (int l = 1; l <= landuseLayerCount_; ++l) {
    const int slot = FindGrid("root_depth" + std::to_string(l));
    if (slot == 0) return false;
    rootDepths.push_back(pool[slot].data);
  }
  rootDepthGrids_ = std::move(rootDepths);
  soilTypeGrid_ = pool[soilSlot].data;
  return true;
}

// Largest root depth of the land-use layers, 0 when there are none. The first value is taken as it
// is, so a cell with only negative values returns a negative depth; callers test for a depth above
// 0.
double unsatzonmodellklasse::RootZoneDepth(int r, int c) const {
  double depth = 0.0;
  bool first = true;
  for (double** grid : rootDepthGrids_) {
    const double value = grid[r][c];
    depth = first ? value : std::max(depth, value);
    first = false;
  }
  return depth;
}

// All four grids or none: if one is missing, the bound flag stays unset and later updates do
// nothing.
void unsatzonmodellklasse::BindFieldCapacityGrids() {
  GridPoolEntry* pool = GridPoolArray();
  std::array<double**, 4> grids{};
  for (std::size_t i = 0; i < grids.size(); ++i) {
    const int slot = FindGrid(kFieldCapacityNames[i]);
    if (slot == 0) return;
    grids[i] = pool[slot].data;
  }
  fieldCapacityGrids_ = grids;
  fieldCapacityBound_ = true;
  // The content at field capacity depends on the soil entry and layer only.
  const std::int32_t entries = soilTable_ != nullptr ? std::max(soilTable_[0].code, 0) : 0;
  // Indexed by soil entry and then by layer, both from 1. Filling it once spares each update the
  // suction calculation for every cell.
  fieldCapacityContents_.assign(static_cast<std::size_t>(entries) + 1, {});
  for (std::int32_t e = 1; e <= entries; ++e) {
    const SoilRecord& soil = soilTable_[e];
    std::vector<double>& contents = fieldCapacityContents_[static_cast<std::size_t>(e)];
    contents.assign(static_cast<std::size_t>(soil.layers) + 1, 0.0);
    for (int k = 1; k <= soil.layers; ++k)
      contents[static_cast<std::size_t>(k)] =
          soil.WaterContentAtSuction(k, soil.psi_FC[static_cast<std::size_t>(k)] / 100.0, -1.0, -1.0);
  }
  UpdateFieldCapacityGrids();
}

void unsatzonmodellklasse::UpdateFieldCapacityGrids() {
  if (fieldCapacityBound_) ComputeFieldCapacityGrids();
}

void unsatzonmodellklasse::BindRelativeMoistureGrid() {
  const int slot = FindGrid("SB_1_REL_grid");
  if (slot == 0) return;
  relativeMoistureGrid_ = GridPoolArray()[slot].data;
  relativeMoistureBound_ = true;
  // The flag has to be set before this call, which returns at once without it.
  UpdateRelativeMoistureGrid();
}

void unsatzonmodellklasse::UpdateRelativeMoistureGrid() {
  if (!relativeMoistureBound_) return;
  // The storage grid is looked up on first need; while it is missing the output stays untouched
  // and the next update looks again.
  if (sb1Grid_ == nullptr) {
    const int slot = FindGrid("SB_1_grid");
    if (slot == 0) return;
    sb1Grid_ = GridPoolArray()[slot].data;
  }
  ComputeRelativeMoistureGrid();
}

// The cells a root-zone diagnostic writes: the basin cells this process
// computes, and nodata for the cells of its rows outside the basin.
struct RootZoneCells {
  double** zone;
  double** soilTypes;
  double** regions;
  const ColumnRange* ranges;
  std::int32_t entries;
  double nodata;
  int process;
  int firstRow, lastRow, lastColumn;

  // outside(r, c) for the cells outside the basin, cell(r, c, entry) for the
  // own ones with their soil entry (0: none).
  template <typename Outside, typename Cell>
  void ForEach(Outside outside, Cell cell) const {
#pragma omp parallel for schedule(runtime)
    // Rows run in parallel, so the callbacks may write only to their own cell and must treat
    // everything shared as read-only.
    for (int r = firstRow; r <= lastRow; ++r) {
      // Without column ranges the whole row is visited; with them the start is raised to at least
      // 1, so column 0 is never touched.
      const int first = ranges != nullptr ? std::max(ranges[r].first, 1) : 1;
      const int last = ranges != nullptr ? ranges[r].last : lastColumn;
      for (int c = first; c <= last; ++c) {
        // Basin cells that belong to another process match neither branch and keep their values.
        if (zone[r][c] == nodata) {
          outside(r, c);
        } else if (IsOwnBasinCell(zone, nodata, regions, process, r, c)) {
          cell(r, c, EntryIndexOf(soilTypes[r][c], entries));
        }
      }
    }
  }
};

bool unsatzonmodellklasse::RootZoneLoop(RootZoneCells& cells) {
  if (!BindRootZoneInputs()) return false;
  double** const zone = domainZoneGrid_ != nullptr ? domainZoneGrid_ : soilZoneGrid_;
  if (zone == nullptr) return false;
  // Filled by position, so this list must follow the member order of RootZoneCells.
  cells = {zone,     soilTypeGrid_, processRegionGrid_, rowColumnRange_, std::max(soilTable_[0].code, 0),
           nodata_,  processNumber_, firstOwnRow_,      lastOwnRow_,     ncols_};
  return true;
}

void unsatzonmodellklasse::ComputeFieldCapacityGrids() {
  // Nothing to compute before the soil column holds its contents.
  RootZoneCells cells{};
  if (theta_ == nullptr || !RootZoneLoop(cells)) return;
  const SoilRecord* const table = soilTable_;
  double** const minimumGrid = fieldCapacityGrids_[0];
  double** const maximumGrid = fieldCapacityGrids_[1];
  double** const usableGrid = fieldCapacityGrids_[2];
  double** const percentGrid = fieldCapacityGrids_[3];
  // Serves both the cells outside the basin and the basin cells without a root zone, so all four
  // grids are marked together.
  const auto noRootZone = [&](int r, int c) {
    minimumGrid[r][c] = maximumGrid[r][c] = usableGrid[r][c] = percentGrid[r][c] = -9999.0;
  };
  cells.ForEach(noRootZone, [&](int r, int c, std::int32_t entry) {
    const double g = RootZoneDepth(r, c);
    // A cell without roots or without a soil entry has no root zone to
    // measure.
    if (entry == 0 || !(g > 0.0)) {
      noRootZone(r, c);
      return;
    }
    const SoilRecord& soil = table[entry];
    // The factor 1000 turns metres of water into millimetres. With 50 residual, 170 present and
    // 250 at field capacity, usable is 120, the range is 200 and the percentage is 60.
    const double minimum = 1000.0 * IntegrateColumnRange(soil, soil.theta_res.data(), 0.0, g, 1);
    const double present = 1000.0 * IntegrateColumnRange(soil, theta_[r][c], 0.0, g, 1);
    // A column drier than its residual content counts as having no usable water, not a negative
    // amount.
    const double usable = std::max(0.0, present - minimum);
    const double capacity =
        1000.0 *
        IntegrateColumnRange(soil, fieldCapacityContents_[static_cast<std::size_t>(entry)].data(), 0.0, g, 1);
    const double range = capacity - minimum;
    minimumGrid[r][c] = minimum;
    usableGrid[r][c] = usable;
    maximumGrid[r][c] = range > 0.0 ? range : 0.0;
    // Water above field capacity is capped at 100 percent here, while the usable amount keeps its
    // full value. A range that is not positive gives 0 instead of a division by zero.
    percentGrid[r][c] = range > 0.0 ? std::min(100.0, usable / range * 100.0) : 0.0;
  });
}

void unsatzonmodellklasse::ComputeRelativeMoistureGrid() {
  RootZoneCells cells{};
  if (!RootZoneLoop(cells)) return;
  const SoilRecord* const table = soilTable_;
  double** const storage = sb1Grid_;
  double** const relative = relativeMoistureGrid_;
  cells.ForEach([&](int r, int c) { relative[r][c] = -9999.0; },
                [&](int r, int c, std::int32_t entry) {
                  const double g = RootZoneDepth(r, c);
                  // The soil entry is tested first, because entry 0 has no soil record to
                  // integrate; a cell with soil but no roots gets 1.0.
                  if (entry == 0) {
                    relative[r][c] = -9999.0;
                  } else if (!(g > 0.0)) {
                    relative[r][c] = 1.0;
                  } else {
                    const SoilRecord& soil = table[entry];
                    // Mean saturated content over the root depth: an integral of 0.2 over 0.5
                    // gives 0.4, and a storage of 0.3 then yields 0.75.
                    const double saturation = IntegrateColumnRange(soil, soil.theta_sat.data(), 0.0, g, 1) / g;
                    // A column without pores would divide by zero.
                    relative[r][c] = saturation > 0.0 ? storage[r][c] / saturation : 1.0;
                  }
                });
}

void unsatzonmodellklasse::SelectWaterInput(std::int32_t interceptionFirst) {
  if (moduleOn_ != 0) BindWaterInputGrid(interceptionFirst);
}

// The first binding stays: a later call with another order only updates the remembered setting,
// not the grid.
void unsatzonmodellklasse::BindWaterInputGrid(std::int32_t interceptionFirst) {
  interceptionFirst_ = interceptionFirst;
  if (waterInputGrid_ != nullptr) return;
  const std::string throughfall = "throughfall" + std::to_string(0);
  // The setting swaps the order in which snow cover outflow and throughfall are offered;
  // precipitation comes last either way.
  const int slot = interceptionFirst != 0
                       ? RequireOneOfThreeGrids("snowcover_outflow", throughfall.c_str(), "precipitation")
                       : RequireOneOfThreeGrids(throughfall.c_str(), "snowcover_outflow", "precipitation");
  waterInputGrid_ = GridPoolArray()[slot].data;
}
