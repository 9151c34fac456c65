// The soil's end of a run: its section of the storage state file, the soil
// water reports, the last control-point rows and the release of everything
// the module holds.

#include <vector>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/releasesequence.h"
#include "unsatzone/unsatzon.h"

void unsatzonmodellklasse::FinishUnsatModel(bool append) {
  if (moduleOn_ == 0) return;
  // A run that was not initialised leaves no state and no report, but frees
  // everything. A step that fails (a section that cannot be written) does
  // not keep the others from running: the later ones take part in
  // collective operations and write their own outputs. Its code is raised
  // at the end.
  const bool initialised = Status() != 0;
  ReleaseSequence steps;
  steps([&] { ReleaseReinfiltrationCells(); });
  if (initialised) steps([&] { WriteUnsatStorage(append); });
  std::vector<double>().swap(glacierShares_);
  if (initialised) steps([&] { LogSoilWater(true); });

  steps([&] { ReleaseTracerGrids(); });
  std::string().swap(optionTags_);

  if (HoldsControlPoint()) {
    const int layers = soilLayerCount_;
    if (initialised) {
      steps([&] { FlushPointRows(pointBuffers_[kQbottomFile], 1, layers); });
      steps([&] { FlushPointRows(pointBuffers_[kThetaFile], 1, layers); });
      steps([&] { FlushPointRows(pointBuffers_[kHhydFile], 1, layers); });
      steps([&] { FlushPointRows(pointBuffers_[kOtherDataFile], 1, 6 * landuseLayerCount_ + 18); });
      steps([&] { FlushPointRows(pointBuffers_[kEtrDetailFile], 0, layers); });
      steps([&] { FlushPointRows(pointBuffers_[kInterflowFile], 1, layers); });
      if (heat_.on > 0 && heat_.method > 0) steps([&] { FlushPointRows(temperaturePoint_, 1, layers); });
    }
    for (PointBuffer& buffer : pointBuffers_) buffer = PointBuffer{};
    temperaturePoint_ = PointBuffer{};
  }

  // The grid ArcVeg changes during the run, once more at its end.
  std::string arcVegOutput;
  if (arcVeg_.on > 0) {
    const GridPoolEntry& elevation = GridPoolArray()[2];
    if (elevation.data != nullptr && elevation.fileName) arcVegOutput = *elevation.fileName + "_out";
  }
  steps([&] { ReleaseRiverExchange(); });
  steps([&] { ReleaseStatisticsTables(); });
  steps([&] { ReleaseColumnState(); });
  if (!arcVegOutput.empty()) steps([&] { WriteArcVegElevation(arcVegOutput); });
  steps([&] { teilmodellklasse::Release(); });
  steps.RaiseFirstCode();
}

void unsatzonmodellklasse::WriteArcVegElevation(const std::string& name) { WriteWholeGrid(2, name); }

void unsatzonmodellklasse::WriteWholeGrid(int slot, const std::string& name) {
  WriteOutputGrid(name, GridPoolArray()[slot].data, true, false);
}
