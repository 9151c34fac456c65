/*
 * Builds the groundwater model from its control file and takes it down again. The constructor runs
 * Construct, which reads the settings, makes the grids and then sets up the budget and the lakes;
 * with the module off it stops early, and Release leaves out the model's own clean-up. Release
 * writes what is still buffered and gives back grids and pool slots, whereas the destructor frees
 * just the grids still held.
 */
#include "groundwater/gwflow.h"

#include <new>

#include "framework/diaglog.h"

namespace {

// Where an allocation of the constructor fails.
constexpr int kConstructionAllocation = 1;

}  // namespace

// The handlers at the end also cover the base constructor. A constructor's function-try-block
// rethrows when its handler ends, so such a failure sets error and still reaches the caller.
gwflowclass::gwflowclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* /*registry*/,
                         std::int32_t /*registryCapacity*/, const std::string& sectionName,
                         std::int32_t subStepCount, const ZoneTableView& zones,
                         const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName,
                       settings.WithZones(zones), false) {
  subStepCount_ = subStepCount;
  CaptureConstructionError(error, [&] {
    try {
      Construct();
    } catch (const std::bad_alloc&) {
      AllocationError(kConstructionAllocation);
    }
  });
} catch (int code) {
  error = code;
} catch (...) {
  error = 103;
}

// The pool may be gone by now: only Release empties the slots.
gwflowclass::~gwflowclass() { FreeGrids(false); }

void gwflowclass::Construct() {
  frozenDepthScaling_ = 1.0;
  thawDepthSlot_ = frozenDepthSlot_ = -1;
  // Routing-only runs and runs on hydrologic response units have no aquifer.
  if (routingOnly_ || responseUnitSwitch_ != 0) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  if (moduleOn_ == 0) return;

  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  log_ << "file " << "gwflow" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  ReadSection();
  CloseControlFile("FATAL: error closing ");
  // Opened anew so that the tuning section is looked for from the top of the file.
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  ReadTuningSection();
  CloseControlFile(nullptr);

  LookUpGrids();
  SetLayerOneThickness();
  ChooseFrozenSoilAndSurfaceStorage();
  const std::size_t n = static_cast<std::size_t>(LayerCount());
  // Eleven grids per layer: heads, old heads and the nine of LayerGridId, so 3 layers take 33
  // slots. Another grid in that list needs a larger factor here.
  const std::vector<int> slots = ChooseSlots(n * 11);
  SetUpHeads(slots);
  MarkMissingInputs();
  SetUpLayerGrids(slots);
  CreateControlPointFile();
  SetUpBudget();
  status_ = 0;  // the application sets 1 once every component is built
  InitLakes("[lake_model]");
}

void gwflowclass::CloseControlFile(const char* failureText) {
  // Ownership is given up before fclose, so a failed close is not tried a second time by the
  // holder.
  std::FILE* file = controlFile_.release();
  if (file == nullptr || std::fclose(file) == 0) return;
  if (failureText != nullptr)
    log_ << failureText << controlFileName_ << "[end-entry]";
  else
    log_ << "FATAL: control file \"" << controlFileName_ << "\" cannot be closed" << "[end-entry]";
  throw 11;
}

void gwflowclass::SetQgArrays(double** qg) {
  if (moduleOn_ != 0) qg_ = qg;
}

void gwflowclass::SetRiverflowTable(riverflow_table* table) {
  if (moduleOn_ != 0) riverflowTable_ = table;
}

void gwflowclass::FreeGrids(bool releaseSlots) {
  auto free = [&](OwnGrid& grid) {
    FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    if (releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
    grid = OwnGrid{};
  };
  for (Layer& layer : layers_) {
    free(layer.heads);
    free(layer.oldHeads);
    for (OwnGrid& grid : layer.grids) free(grid);
  }
  // With no layers left, the destructor's call after Release finds nothing to free.
  layers_.clear();
}

void gwflowclass::Release() {
  int failure = 0;
  if (moduleOn_ != 0) {
    // The records still buffered are written first; a failure to write them
    // is raised once everything is freed.
    try {
      if (status_ == 1) AppendBudgetLines();
    } catch (int code) {
      failure = code;
    }
    try {
      if (status_ == 1)
        FlushControlPointFluxes(nullptr, controlPointFile_, controlPointCount_, controlPointDates_,
                                controlPointValues_);
    } catch (int code) {
      // The first code is kept when both writes fail.
      if (failure == 0) failure = code;
    }
    budgetCount_ = 0;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<ExactSum>().swap(budgetSums_);
    std::vector<ExactSum>().swap(budgetThreadSums_);
    std::vector<double>().swap(budgetValues_);
    std::vector<std::int64_t>().swap(controlPointDates_);
    std::vector<double>().swap(controlPointValues_);
    controlPointCapacity_ = controlPointCount_ = 0;
    controlPointFile_.clear();
    FreeGrids(true);
  }
  // Comes before the throw, so that a failed write does not keep the base class from releasing its
  // share.
  teilmodellklasse::Release();
  if (failure != 0) throw failure;
}
