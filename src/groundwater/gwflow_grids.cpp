// The grids of the groundwater model: those of other components it looks up,
// the layer-1 thickness from the soil profile, and the per-layer grids it
// makes, starts and registers in the pool.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "groundwater/gwflow.h"
#include "tables/soilrecord.h"

namespace {

using G = gwflowclass;

// Short names of the per-layer grids after the heads, in registration
// order; the layer number follows. `headPrevIter` shares the short name of
// `headOldOld`, so a look-up by that name finds `headOldOld`.
constexpr const char* kLayerGridNames[G::kLayerGridCount] = {
    "gw_head_old_old_", "gw_head_old_old_", "gw_transmissivity_x_", "gw_transmissivity_y_", "gw_flow_x_",
    "gw_flow_y_",       "gw_balance",       "gw_leakage_",          "aquifer_upper_limit"};
// Whether the grid carries the boundary rows of its neighbours.
constexpr bool kExchanged[G::kLayerGridCount] = {true, false, true, true, true, true, false, false, true};

// Indexed by InputId, so the order here has to follow that enum. The layer number is appended,
// which gives "gw_k_x_2" for layer 2. MarkMissingInputs uses the same prefixes in its warnings.
constexpr const char* kInputPrefixes[G::kInputCount] = {"aquifer_thickness_", "gw_k_x_",
                                                        "gw_k_y_",            "gw_storage_coeff_",
                                                        "gw_boundary_fix_h_", "gw_boundary_fix_q_",
                                                        "gw_kolmation_"};
// Inputs without which a cell cannot be solved.
constexpr G::InputId kRequiredValues[] = {G::kThickness, G::kConductivityX, G::kConductivityY, G::kStorageCoeff};

}  // namespace

// Stores slot numbers in the members and in layers_, which is used from index 1 to LayerCount().
// The other set-up methods reach their grids through these slots, so this has to run before them.
void gwflowclass::LookUpGrids() {
  elevationSlot_ = RequireGrid("[elevation_model]");
  // Required though no term uses it: control files are checked for it.
  rechargeSlot_ = RequireGrid("groundwater_recharge");
  groundwaterDistanceSlot_ = RequireGrid("groundwater_distance");
  soilTypesSlot_ = RequireGrid("soil_types");
  baseflowSlot_ = RequireGrid("baseflow");
  // Separate cell sizes are demanded only when the relative cell area grid exists; without it
  // their slots keep their earlier values.
  if (FindGrid("RelCellArea") != 0) {
    cellSizeXSlot_ = RequireGrid("CellSizeX");
    cellSizeYSlot_ = RequireGrid("CellSizeY");
  }
  // FindGrid yields 0 for a grid that is absent. The glacier grid is optional: the second name is
  // tried only when the first is not found, and the slot stays 0 when neither exists.
  glacierSlot_ = FindGrid("GlacierizedCells");
  if (glacierSlot_ == 0) glacierSlot_ = FindGrid("ice_firn");
  const int n = LayerCount();
  for (int l = 1; l <= n; ++l)
    for (int id = kThickness; id < kKolmation; ++id)
      layers_[l].inputSlots[id] = RequireGrid(kInputPrefixes[id] + std::to_string(l));
  // The lowest layer leaks into nothing.
  for (int l = 1; l < n; ++l) layers_[l].inputSlots[kKolmation] = RequireGrid(kInputPrefixes[kKolmation] + std::to_string(l));
}

// Fills the thickness grid of layer 1 with the total depth of the soil profile, found through the
// soil type code of the cell. Cells outside the own basin are skipped and keep what the grid held.
void gwflowclass::SetLayerOneThickness() {
  if (LayerCount() < 1) return;
  const int slot = layers_[1].inputSlots[kThickness];
  double** const thickness = Grid(slot);
  double** const soilTypes = Grid(soilTypesSlot_);
  double** const zone = domainZoneGrid_;
  double** const regions = processRegionGrid_;
  const SoilRecord* const soils = soilTable_;
  // The code field of record 0 holds the number of soil records, which themselves start at index
  // 1. A missing table or a negative count gives 0 entries.
  const std::int32_t entries = soils != nullptr ? std::max(soils[0].code, 0) : 0;
  const double nodata = nodata_;
  const int ncols = ncols_, self = processNumber_, first = firstOwnRow_, last = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnBasinCell(zone, nodata, regions, self, r, c)) continue;
      const double code = soilTypes[r][c];
      // Entry 0 stands for "no record", so a nodata soil code or an unknown one ends as nodata
      // thickness, which MarkMissingInputs later turns into a cell that is left out.
      const std::int32_t entry = code > nodata ? EntryIndexOf(code, entries) : 0;
      const double depth = entry > 0 ? soils[entry].totalDepth : nodata;  // m
      // The comparison is also false for NaN, so an undefined depth is stored as nodata.
      thickness[r][c] = depth > nodata ? depth : nodata;
    }
  // The loop writes own rows only; the neighbours' boundary rows are brought up to date here,
  // after the parallel loop has finished.
  ExchangeHaloStrips(slot, nullptr);
}

// Picks optional grids by what the pool contains. A slot whose grid is not chosen here is left
// unchanged.
void gwflowclass::ChooseFrozenSoilAndSurfaceStorage() {
  // The permafrost thaw depth counts only when all three grids exist, and it then takes precedence
  // over ThawDepthTMod. Only the latter also needs the frozen soil grid.
  if (FindGrid("PermafrostThawDepth") != 0 && FindGrid("SnowFreeDaysGrid") != 0 &&
      FindGrid("ThawCoeffPermaFrost") != 0) {
    thawDepthSlot_ = FindGrid("PermafrostThawDepth");
  } else if (const int thawDepth = FindGrid("ThawDepthTMod"); thawDepth != 0) {
    thawDepthSlot_ = thawDepth;
    frozenDepthSlot_ = RequireGrid("frozenSoilInGroundwater");
  }
  // With the silting-up model's direct runoff the surface water has left
  // the cell already.
  if (FindGrid("DirectRunoffSiltingUp") == 0) surfaceStorageSlot_ = FindGrid("SurfStorSiltingUp");
}

// Returns count free slots in ascending order without reserving them. With slots 1, 2 and 4 in
// use, a request for two gives 3 and 5. They have to be registered before slots are chosen again,
// or the same ones may be returned.
std::vector<int> gwflowclass::ChooseSlots(std::size_t count) {
  // Each grid takes the first free slot after the one before: a slot freed
  // in the middle of the pool is used, a used slot is never overwritten.
  const GridPoolEntry* pool = GridPoolArray();
  std::vector<int> slots;
  slots.reserve(count);
  int next = 1;
  // Runs at least once, so a full pool is reported even for a request of 0 slots; the resize below
  // then drops the extra slot.
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    while (next <= kGridPoolLastSlot && pool[next].fileName) ++next;
    if (next > kGridPoolLastSlot) {
      log_ << "FATAL: no free grid (gridmaxanzahl must be larger than " << kGridPoolFullSlot << ")!\n"
           << "[end-entry]";
      throw 12;
    }
    slots.push_back(next++);
  }
  slots.resize(count);
  return slots;
}

// Enters the rows of a grid in the pool and notes the slot in the grid. The halo exchange finds
// the grid by that slot, so it has to come after this call.
void gwflowclass::RegisterLayerGrid(OwnGrid& grid, int slot, const std::string& fileName,
                                    const std::string& shortName, std::int32_t writeCode) {
  RegisterGrid(slot, fileName, grid.rows, nullptr, 0, shortName, writeCode, grid.firstRow, grid.lastRow);
  grid.slot = slot;
}

// Gives each layer its current and old heads, either read from files or derived from elevation and
// groundwater distance, then registers and exchanges them. SetUpLayerGrids copies these heads, so
// it has to run later.
void gwflowclass::SetUpHeads(const std::vector<int>& slots) {
  const int n = LayerCount();
  const HeldCells cells = HeldCellView();
  const int first = cells.first, last = cells.last, ncols = cells.ncols;
  const double nodata = cells.nodata;
  double** const elevation = Grid(elevationSlot_);
  double** const distance = Grid(groundwaterDistanceSlot_);  // m, negative below the surface
  // Surface water raises the table only where it stands at the surface.
  double** const ponding = pondGridInUse_ ? Grid(pondingSlot_) : nullptr;               // mm
  double** const surface = pondGridInUse_ ? nullptr : Grid(surfaceStorageSlot_);        // mm
  for (int l = 1; l <= n; ++l) {
    Layer& layer = layers_[l];
    if (readStorageFlag_ == 1) {
      // A run continues from the heads of a former run.
      layer.heads = {nullptr, first, last, 0};
      ReadGrid(layer.headsFile.c_str(), &layer.heads.rows, 0, true, true, 0.0, false, false, false, true);
      layer.oldHeads = {nullptr, first, last, 0};
      ReadGrid(layer.oldHeadsFile.c_str(), &layer.oldHeads.rows, 0, true, true, 0.0, false, false, false, true);
    } else {
      layer.heads = {matrix(first, last, 1, ncols, nrows_), first, last, 0};
      layer.oldHeads = {matrix(first, last, 1, ncols, nrows_), first, last, 0};
      double** const heads = layer.heads.rows;
      double** const oldHeads = layer.oldHeads.rows;
#pragma omp parallel for schedule(runtime)
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) {
          double h = nodata;
          if (cells.Own(r, c) && distance[r][c] > nodata && elevation[r][c] > nodata) {
            // A surface at 50 m with a distance of -2 m gives a head of 48 m. Storage is added
            // only within 1 mm of the surface: at distance 0, 5 mm of ponding gives 50.005 m.
            const double gwd = distance[r][c];
            h = gwd + elevation[r][c];
            if (ponding != nullptr && std::fabs(gwd) < 0.001)
              h += ponding[r][c] / 1000.0;
            else if (surface != nullptr && surface[r][c] > 0.0 && std::fabs(gwd) < 0.001)
              h += surface[r][c] / 1000.0;
          }
          // Both grids start equal, so the first time step sees no earlier change in head. Cells
          // that are not own or lack an input get nodata.
          heads[r][c] = oldHeads[r][c] = h;
        }
    }
    const std::string number = std::to_string(l);
    // Slots come in pairs per layer: layer 1 takes entries 0 and 1, layer 2 takes 2 and 3.
    // SetUpLayerGrids continues after these 2n entries.
    const std::size_t k = 2 * static_cast<std::size_t>(l - 1);
    RegisterLayerGrid(layer.heads, slots[k], layer.headsFile, "gw_head_" + number, layer.headsCode);
    RegisterLayerGrid(layer.oldHeads, slots[k + 1], layer.oldHeadsFile, "gw_head_old_" + number, layer.headsCode);
    ExchangeHaloStrips(layer.heads.slot, nullptr);
    ExchangeHaloStrips(layer.oldHeads.slot, nullptr);
  }
}

void gwflowclass::MarkMissingInputs() {
  // A cell without thickness, conductivity or storage coefficient (or, below
  // such a cell, without an upper limit) cannot be solved: it is left out
  // like a fully glaciated cell, and the user learns how many there are.
  const int n = LayerCount();
  const HeldCells view = HeldCellView();
  const int first = view.first, last = view.last, ncols = view.ncols;
  const double nodata = view.nodata;
  double** const zone = view.zone;
  double** const elevation = Grid(elevationSlot_);
  double** const storageOne = n >= 1 ? Grid(layers_[1].inputSlots[kStorageCoeff]) : nullptr;
  // Sized for the whole grid with a spare row and column, so the 1-based global row and column
  // index it directly: with 10 columns, row 2 and column 3 is at 2 * 11 + 3 = 25.
  const std::size_t cells = static_cast<std::size_t>(nrows_ + 1) * static_cast<std::size_t>(ncols + 1);
  // Carries from layer to layer whether the top of the current layer is unknown; for layer 1 the
  // top is the elevation. The negated comparisons here treat NaN as missing too.
  std::vector<unsigned char> topMissing(cells, 0);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) topMissing[static_cast<std::size_t>(r) * (ncols + 1) + c] = !(elevation[r][c] > nodata);

  constexpr int kChecked = static_cast<int>(std::size(kRequiredValues));
  // One counter per layer and required input: layer 2 and input 3 use index 1 * 4 + 3 = 7. A cell
  // lacking two inputs is counted under both.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(n) * kChecked, 0);
  for (int l = 1; l <= n; ++l) {
    Layer& layer = layers_[l];
    layer.missingInput.assign(cells, 0);
    double** inputs[kChecked];
    for (int i = 0; i < kChecked; ++i) inputs[i] = Grid(layer.inputSlots[kRequiredValues[i]]);
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!(zone[r][c] > nodata)) continue;
        const std::size_t at = static_cast<std::size_t>(r) * (ncols + 1) + c;
        // A cell without a storage coefficient in layer 1 is left out in every layer, though the
        // counters record it for layer 1 only.
        bool missing = topMissing[at] != 0 || !(storageOne[r][c] > nodata);
        const bool own = view.regions == nullptr || static_cast<int>(view.regions[r][c]) == view.self;
        for (int i = 0; i < kChecked; ++i) {
          if (inputs[i][r][c] > nodata) continue;
          missing = true;
          // Halo rows are flagged but not counted, since the process that owns them counts them;
          // otherwise the sum over the processes would include them twice.
          if (own && r >= firstOwnRow_ && r <= lastOwnRow_) ++counts[static_cast<std::size_t>(l - 1) * kChecked + i];
        }
        layer.missingInput[at] = missing ? 1 : 0;
        // Set after this layer is judged, because its thickness is needed for the top of the next
        // one. Once set, the mark stays for all deeper layers.
        if (!(inputs[0][r][c] > nodata)) topMissing[at] = 1;
      }
  }
  // A collective sum: each process has to reach this call with the same number of layers.
  // Afterwards the counters hold totals for the whole domain.
  if (!counts.empty()) exchange::ReduceToAll(counts.data(), static_cast<int>(counts.size()), exchange::Reduction::kSum);
  for (int l = 1; l <= n; ++l)
    for (int i = 0; i < kChecked; ++i)
      if (const std::int64_t count = counts[static_cast<std::size_t>(l - 1) * kChecked + i]; count > 0)
        log_ << "WARNING: in modul " << moduleName_ << ": " << static_cast<long long>(count)
             << " cells of the model domain have no value in " << kInputPrefixes[kRequiredValues[i]] << l
             << "; they are left out of the groundwater flow" << "[end-entry]";
}

// Allocates, starts and registers the remaining grids of each layer. It needs the heads from
// SetUpHeads and the flags from MarkMissingInputs, and takes the layers from top to bottom because
// each upper limit builds on the one above.
void gwflowclass::SetUpLayerGrids(const std::vector<int>& slots) {
  const int n = LayerCount();
  const HeldCells cells = HeldCellView();
  const int first = cells.first, last = cells.last, ncols = cells.ncols;
  const double nodata = cells.nodata;
  double** const elevation = Grid(elevationSlot_);
  double** const distance = Grid(groundwaterDistanceSlot_);
  for (int l = 1; l <= n; ++l) {
    Layer& layer = layers_[l];
    for (int id = 0; id < kLayerGridCount; ++id) {
      // Only the point relaxation with a factor found per iteration reads
      // the heads of the iteration before; otherwise they hold no rows.
      const bool held = id != kHeadPrevIter || DynamicRelaxation();
      // The range 1 to 0 is empty. The grid still gets its slot, so the slot numbering does not
      // depend on the relaxation method; the null tests on its rows below allow for the missing
      // rows.
      const int from = held ? first : 1, to = held ? last : 0;
      layer.grids[id] = {matrix(from, to, 1, ncols, nrows_), from, to, 0};
    }
    double** const heads = layer.heads.rows;
    double** const thickness = Grid(layer.inputSlots[kThickness]);
    double** const kx = Grid(layer.inputSlots[kConductivityX]);
    double** const ky = Grid(layer.inputSlots[kConductivityY]);
    double** const limitAbove = l > 1 ? layers_[l - 1].grids[kUpperLimit].rows : nullptr;
    double** const thicknessAbove = l > 1 ? Grid(layers_[l - 1].inputSlots[kThickness]) : nullptr;
    const unsigned char* const missing = layer.missingInput.data();
    OwnGrid* const grids = layer.grids;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!cells.Own(r, c)) {
          for (int id = 0; id < kLayerGridCount; ++id)
            if (grids[id].rows[r] != nullptr) grids[id].rows[r][c] = nodata;
          continue;
        }
        // Unsolved cells get transmissivity 0, for which HarmonicMean returns 0, so such a cell
        // passes no water through its faces.
        const bool solved = missing[static_cast<std::size_t>(r) * (ncols + 1) + c] == 0 && distance[r][c] > nodata;
        // The distance is negative below the surface: 20 m of thickness and -3 m leave 17 m wet,
        // which at 0.0001 m/s gives 0.0017 m2/s.
        const double wet = solved ? thickness[r][c] + distance[r][c] : 0.0;  // m
        grids[kHeadOldOld].rows[r][c] = heads[r][c];
        if (double* const previous = grids[kHeadPrevIter].rows[r]) previous[c] = heads[r][c];
        grids[kTransmissivityX].rows[r][c] = solved ? wet * kx[r][c] : 0.0;
        grids[kTransmissivityY].rows[r][c] = solved ? wet * ky[r][c] : 0.0;
        grids[kFlowX].rows[r][c] = grids[kFlowY].rows[r][c] = 0.0;
        grids[kBalance].rows[r][c] = grids[kLeakage].rows[r][c] = 0.0;
        // The top of layer 1 is the surface; deeper tops subtract the thickness above. From 100 m
        // with layers of 20 m and 30 m, layer 2 starts at 80 m and layer 3 at 50 m. A nodata top
        // or thickness makes all tops below nodata.
        double top = elevation[r][c];
        if (limitAbove != nullptr)
          top = limitAbove[r][c] > nodata && thicknessAbove[r][c] > nodata ? limitAbove[r][c] - thicknessAbove[r][c]
                                                                            : nodata;
        grids[kUpperLimit].rows[r][c] = top > nodata ? top : nodata;
      }
    const std::string number = std::to_string(l);
    // Skips the two head slots of each layer and the grids of the layers above: with 2 layers and
    // 9 grids each, layer 1 starts at entry 4 and layer 2 at 13.
    const std::size_t base = 2 * static_cast<std::size_t>(n) + kLayerGridCount * static_cast<std::size_t>(l - 1);
    for (int id = 0; id < kLayerGridCount; ++id) {
      const std::string shortName = kLayerGridNames[id] + number;
      std::string file = shortName;
      std::int32_t code = 0;
      // Flows and balance take their file name and write code from the layer's settings; the other
      // grids use the short name as file name and code 0.
      if (id == kFlowX) file = layer.flowXFile, code = layer.flowXCode;
      if (id == kFlowY) file = layer.flowYFile, code = layer.flowYCode;
      if (id == kBalance) file = layer.balanceFile, code = layer.balanceCode;
      RegisterLayerGrid(grids[id], slots[base + static_cast<std::size_t>(id)], file, shortName, code);
    }
    // Runs once the layer's grids have their slots. Grids not marked in kExchanged keep the values
    // set above in their halo rows.
    for (int id = 0; id < kLayerGridCount; ++id)
      if (kExchanged[id]) ExchangeHaloStrips(grids[id].slot, nullptr);
  }
}
