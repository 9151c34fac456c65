// The grids and stacks of the surface routing, its tracer grids and its
// per-subbasin arrays.

#include <new>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "surface/surfrout.h"
#include "tables/landuse.h"

namespace {

using S = surfaceroutingclass;

// Builds the grids the surface routing works on, enters the shared ones in the grid pool, and
// frees them again. Each grid is kept as a SurfaceGrid record: its pointers, the row bounds it was
// allocated with, its pool slot (0 while unregistered) and an owned flag. RegisterOwnGrids sets up
// the water grids and InitModuleTracers the concentrations and per-subbasin arrays. Both look in
// the pool first for grids another component may have made, and borrow those with owned false.
// FreeOwnGrids and FreeTracerArrays free only what is owned, so the flag and the bounds must stay
// as they were set.
constexpr const char* kGridNames[S::kGridCount] = {
    "SurfaceRoutingVelocity",     "SurfaceRoutingFluxes",     "SurfaceRoutingWeights", "SurfaceRoutingHead",
    "SurfaceRoutingHeadOld",      "SurfaceRoutingRoughnessX", "SurfaceRoutingRoughnessY",
    "SurfaceRoutingManningCoeff", "Plancurvature",            "SurfaceRoutingQIn",     "SurfaceRoutingQOut",
    "CriticalShearStress"};
// Face conductance of a fresh run, before method 6 computes its own.
constexpr double kInitialConductance = 10.0;
constexpr double kInitialCriticalShearStress = 0.9;  // N/m2

}  // namespace

// Covers the held rows and columns 1..ncols_; cells that are not this process's own get the
// outside value. The caller owns the result and must free it with the same row bounds.
double** surfaceroutingclass::NewOwnCellGrid(double inside, double outside) {
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
  double** grid = matrix(first, last, 1, ncols_, nrows_);
  const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) grid[r][c] = IsOwnCell(r, c) ? inside : outside;
  return grid;
}

double*** surfaceroutingclass::NewOwnCellStack(double inside, double outside) {
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
  // [row][column][level], levels 0..kStackLevels
  double*** stack = Alloc3DMatrix(first, last, 1, ncols_, kStackLevels, nrows_);
  const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const double value = IsOwnCell(r, c) ? inside : outside;
      // Level 0 is filled too, so each cell holds kStackLevels + 1 values.
      for (int k = 0; k <= kStackLevels; ++k) stack[r][c][k] = value;
    }
  return stack;
}

// Each grid goes through make, then enter, and where needed a halo exchange. The order is fixed:
// enter passes on the pointers that make allocated, and the exchange finds the grid by the slot
// that enter stored.
void surfaceroutingclass::RegisterOwnGrids() {
  const std::pair<int, int> held = HeldRows();
  // Stacks own a layer-0 grid besides their levels, except the weights.
  const bool withGrid[kGridCount] = {true, true, false, true, true, true, true, true, true, true, true, true};
  // Overwrites the whole record, so it must not run on a grid that still holds memory. The slot
  // stays 0 until enter; for kWeights, rows stays null because withGrid is false there.
  auto make = [&](GridId id, double inside, double outside, bool stack) {
    SurfaceGrid& grid = grids_[id];
    grid = SurfaceGrid{nullptr, nullptr, held.first, held.second, 0, true};
    if (withGrid[id]) grid.rows = NewOwnCellGrid(inside, outside);
    if (stack) grid.stack = NewOwnCellStack(inside, outside);
  };
  // Registers the pointers as they are now, with the level count 0 for a grid without a stack. The
  // slot is stored last, and later exchanges and the release depend on it.
  auto enter = [&](GridId id, const std::string& fileName, std::int32_t writeCode) {
    SurfaceGrid& grid = grids_[id];
    const int slot = NextFreeSlot();
    RegisterGrid(slot, fileName, grid.rows, grid.stack, grid.stack != nullptr ? kStackLevels : 0, kGridNames[id],
                 writeCode, grid.firstRow, grid.lastRow);
    grid.slot = slot;
  };
  // The last four are used as found when another component made them.
  auto takeFromPool = [&](GridId id) {
    // Slot 0 means the pool has no grid of this name, and the caller then makes its own. A grid
    // that is found keeps the row bounds of its entry and is marked as not owned, so FreeOwnGrids
    // leaves its memory and slot alone.
    const int slot = FindGrid(kGridNames[id]);
    if (slot == 0) return false;
    const GridPoolEntry& entry = GridPoolArray()[slot];
    grids_[id] = SurfaceGrid{entry.data, entry.stack, static_cast<int>(entry.firstRow),
                             static_cast<int>(entry.lastRow), slot, false};
    return true;
  };
  const double nodata = nodata_;

  make(kVelocity, 0.0, nodata, true);
  enter(kVelocity, velocityStack_.fileName, velocityStack_.code);
  make(kFluxes, 0.0, nodata, true);
  enter(kFluxes, fluxesStack_.fileName, fluxesStack_.code);
  ExchangeStackHaloStrips(grids_[kFluxes].slot, 0, nullptr);
  // With method 6 the stack is allocated for rows 1 to 0, an empty range, and the record keeps
  // those bounds so that it is freed with them.
  if (moduleMethod_ != 6) {
    make(kWeights, 0.0, nodata, true);
  } else {
    // The heads of method 6 never read the flow-path shares: the slot stays,
    // its stack holds no rows.
    grids_[kWeights] = SurfaceGrid{nullptr, Alloc3DMatrix(1, 0, 1, ncols_, kStackLevels, nrows_), 1, 0, 0, true};
  }
  enter(kWeights, "", 0);
  for (GridId id : {kHead, kHeadOld}) {
    make(id, 0.0, nodata, false);
    enter(id, "", 0);
    ExchangeHaloStrips(grids_[id].slot, nullptr);
  }
  // Cells that are not own get 0 here instead of nodata, because the stencils multiply face
  // conductances straight into their weights.
  for (GridId id : {kRoughnessX, kRoughnessY}) {
    make(id, kInitialConductance, 0.0, false);
    enter(id, "", 0);
    ExchangeHaloStrips(grids_[id].slot, nullptr);
  }
  // Starts at 0 everywhere because FillStricklerValues writes own cells only. The exchange has to
  // come after the filling, or the neighbours would receive the zeros.
  make(kManning, 0.0, 0.0, false);
  FillStricklerValues(grids_[kManning].rows);
  enter(kManning, "", 0);
  ExchangeHaloStrips(grids_[kManning].slot, nullptr);
  // The curvature is computed only for a grid made here; one taken from the pool is used with the
  // values it already has.
  if (!takeFromPool(kPlanCurvature)) {
    make(kPlanCurvature, 0.0, nodata, false);
    enter(kPlanCurvature, "", 0);
    ComputePlanCurvature();
    ExchangeHaloStrips(grids_[kPlanCurvature].slot, nullptr);
  }
  for (GridId id : {kQIn, kQOut}) {
    if (takeFromPool(id)) continue;
    make(id, 0.0, nodata, false);
    enter(id, "", 0);
  }
  if (!takeFromPool(kCriticalShearStress)) {
    make(kCriticalShearStress, kInitialCriticalShearStress, nodata, false);
    enter(kCriticalShearStress, "", 0);
  }
  // Never entered in the pool: its slot stays 0 and FreeOwnGrids frees it separately from grids_.
  if (moduleMethod_ != 6) outflowShare_ = SurfaceGrid{NewOwnCellGrid(1.0, 1.0), nullptr, held.first, held.second, 0, true};
}

void surfaceroutingclass::FillStricklerValues(double** manning) {
  const LanduseRecord* table = landuseTable_;
  const int ncols = ncols_;
  std::int64_t withoutLanduse = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : withoutLanduse)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      // Code 0 stands for no land use; any other code is used directly as the index into the
      // table.
      if (const int code = LanduseCodeAt(r, c)) {
        manning[r][c] = table[code].GetSRKST();
      } else {
        manning[r][c] = 0.0;
        ++withoutLanduse;
      }
    }
  // All processes have to reach this call, including those with a count of 0. Only process 0 then
  // logs the sum, so the warning appears once for the whole basin.
  exchange::ReduceToRoot(&withoutLanduse, 1, exchange::Reduction::kSum);
  cellsWithoutLanduse_ = withoutLanduse;
  if (processNumber_ == 0 && withoutLanduse > 0)
    log_ << "WARNING: " << static_cast<long>(withoutLanduse)
         << " cells of the basin have no land use in any layer: their Strickler value for the surface routing is 0"
         << "[end-entry]";
}

// The slot is given up before the memory behind it is freed. Every record is reset afterwards,
// borrowed ones too, so no old pointer or slot remains.
void surfaceroutingclass::FreeOwnGrids(bool releaseSlots) {
  for (SurfaceGrid& grid : grids_) {
    if (grid.owned) {
      if (releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
      Free3DMatrix(grid.stack, grid.firstRow, grid.lastRow);
      FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    }
    grid = SurfaceGrid{};
  }
  if (outflowShare_.owned) FreeMatrix(outflowShare_.rows, outflowShare_.firstRow, outflowShare_.lastRow, 1, ncols_);
  outflowShare_ = SurfaceGrid{};
}

// Errors are reported twice: the code is stored in err and also thrown as an int. With the module
// off, it returns with err 0 and allocates nothing.
void surfaceroutingclass::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                            StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  try {
    teilmodellklasse::InitModuleTracers(err, count, rows, registry, capacity);
    if (err != 0) throw static_cast<int>(err);
    ComputeFlowTimeZones();
    WarnSubbasinsWithoutChannels();
    const int m = tracerCount_;
    if (m > 0) {
      // Tracers count from 1, so 3 tracers need 4 entries, 0 to 3.
      const std::size_t entries = static_cast<std::size_t>(m) + 1;
      try {
        directRunoffConcentration_.assign(entries, nullptr);
        interflowConcentration_.assign(entries, nullptr);
        storageConcentration_.assign(entries, SurfaceGrid{});
      } catch (const std::bad_alloc&) {
        AllocationError(8);
      }
      NextFreeSlot();
      GridPoolEntry* pool = GridPoolArray();
      bool allFromPool = true;
      for (int j = 1; j <= m; ++j) {
        const auto index = static_cast<std::size_t>(j);
        // Tracer 1 reads the grid "_CONC_QD_1_". Only the pointer is kept; the grid stays the
        // pool's, and FreeTracerArrays merely drops the pointer.
        directRunoffConcentration_[index] = pool[RequireGrid("_CONC_QD_" + std::to_string(j) + "_")].data;
        interflowConcentration_[index] = pool[RequireGrid("_CONC_QI_" + std::to_string(j) + "_")].data;
        // The silting-up model's storage concentration, when it carries one,
        // is the concentration of the surface water here too.
        const std::string name = TracerStorageGridName(j, "SiltingUpModel");
        SurfaceGrid& grid = storageConcentration_[index];
        if (const int slot = FindGrid(name)) {
          const GridPoolEntry& entry = pool[slot];
          grid = SurfaceGrid{entry.data, nullptr, static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow),
                             slot, false};
          continue;
        }
        // One missing grid is enough: if tracer 1 is found and tracer 2 is not,
        // storageConcentrationFromPool_ ends up false, although tracer 1 still uses the pool's
        // grid.
        allFromPool = false;
        const std::pair<int, int> held = HeldRows();
        grid = SurfaceGrid{nullptr, nullptr, held.first, held.second, 0, true};
        grid.rows = NewOwnCellGrid(0.0, nodata_);
        const TracerDescriptor& row = tracerRows_[j];
        const int slot = NextFreeSlot();
        RegisterGrid(slot, TracerFileName(row.path, row.name, "SiltingUpModel", row.gridext), grid.rows, nullptr, 0,
                     name, row.gridcode, grid.firstRow, grid.lastRow);
        grid.slot = slot;
        ExchangeHaloStrips(slot, nullptr);
      }
      storageConcentrationFromPool_ = allFromPool;
      if (moduleMethod_ != 6) {
        // The concentration each cell's outflow leaves at, per tracer, and
        // the next estimate of one of them.
        const std::pair<int, int> held = HeldRows();
        outflowConcentration_.assign(entries, SurfaceGrid{});
        // Entry 0 gets a grid as well, so m tracers have m + 1. None is registered.
        for (std::size_t j = 0; j < entries; ++j)
          outflowConcentration_[j] = SurfaceGrid{NewOwnCellGrid(0.0, 0.0), nullptr, held.first, held.second, 0, true};
      } else {
        const std::pair<int, int> held = HeldRows();
        loadedWater_ = SurfaceGrid{NewOwnCellGrid(0.0, 0.0), nullptr, held.first, held.second, 0, true};
      }
    }
    try {
      // Runs without tracers too; each array then has a first dimension of 1.
      for (SubbasinArrays* arrays : {&qg_, &qdd_, &qii_, &directRunoffInflow_, &interflowInflow_})
        arrays->Allocate(m + 1, zoneCount_);
    } catch (const std::bad_alloc&) {
      AllocationError(9);
    }
    // An input that is already set is kept; otherwise it points into this object's own inflow
    // array, which must be allocated by then.
    if (directRunoffInput_ == nullptr) directRunoffInput_ = directRunoffInflow_.Rows();
    if (interflowInput_ == nullptr) interflowInput_ = interflowInflow_.Rows();
  } catch (int code) {
    err = code;
    throw;
  }
}

void surfaceroutingclass::FreeTracerArrays(bool releaseSlots) {
  for (SurfaceGrid& grid : storageConcentration_) {
    if (grid.owned) {
      if (releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
      FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    }
    grid = SurfaceGrid{};
  }
  // Swapping with an empty vector gives back its memory, which clear() would not have to do.
  std::vector<SurfaceGrid>().swap(storageConcentration_);
  for (SurfaceGrid& grid : outflowConcentration_)
    if (grid.owned) FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
  std::vector<SurfaceGrid>().swap(outflowConcentration_);
  if (loadedWater_.owned) FreeMatrix(loadedWater_.rows, loadedWater_.firstRow, loadedWater_.lastRow, 1, ncols_);
  loadedWater_ = SurfaceGrid{};
  std::vector<double**>().swap(directRunoffConcentration_);
  std::vector<double**>().swap(interflowConcentration_);
  for (SubbasinArrays* arrays : {&qg_, &qdd_, &qii_, &directRunoffInflow_, &interflowInflow_}) *arrays = SubbasinArrays{};
  // These may point into the inflow arrays just dropped. Being null, they are set afresh by the
  // next InitModuleTracers.
  directRunoffInput_ = interflowInput_ = nullptr;
}

// Has the same moduleOn_ test as InitModuleTracers, so nothing is released that was not set up.
// The own slots and grids go before those of the base class.
void surfaceroutingclass::ReleaseTracerGrids() {
  if (moduleOn_ == 0) return;
  FreeTracerArrays(true);
  teilmodellklasse::ReleaseTracerGrids();
}
