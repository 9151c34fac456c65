// Construction and release of the radiation correction: the section, the
// bound inputs and the own grids.

#include "meteo/expokorr.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/inputrange.h"
#include "framework/intrange.h"

namespace {

// Time steps longer than this many minutes split into a day and a night part
// downstream, which needs the temperature as it was at the start of the step.
constexpr double kDailyStepMinutes = 720.0;

// Kelvin per unit of ln(correction): no slope warms or cools by more.
constexpr InputRange<double> kTkorrScaling{"scaling factor for Tkorr", -100.0, 100.0};

}  // namespace

expokorrklasse::expokorrklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* /*registry*/,
                               std::int32_t /*registryCapacity*/, const std::string& sectionName,
                               const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, true) {
  CaptureConstructionError(error, [&] { Construct(); });
} catch (int code) {
  error = code;
} catch (...) {
  error = 103;
}

expokorrklasse::~expokorrklasse() { FreeOwnGrids(false); }

void expokorrklasse::Construct() {
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  if (moduleOn_ != 0) {
    log_ << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    ReadSection();
    if (method_ < 1 || method_ > 4) method_ = 2;
    castsShadow_ = method_ == 1 || method_ == 2;
    CloseControlFile();
    BindInputGrids();
  }
  const GridPoolEntry* pool = GridPoolArray();
  temperatureSlot_ = FindGrid("temperature");
  if (temperatureSlot_ == 0) temperatureSlot_ = FindGrid("temperature_14");
  if (moduleOn_ != 0) {
    correction_ = MakeGrid(FreeSlotOrStop(), exkorrFileName_, "radiation_correction", exkorrWriteCode_);
    // A full pool is reported by the registration itself.
    shadow_ = MakeGrid(FirstFreeGridSlot(pool), shapeFileName_, "Shadow", shapeWriteCode_);
    ieffMax_ = MakeGrid(FirstFreeGridSlot(pool), "Ieff_max", "Ieff_max", 0);
    stepCounter_ = stepInterval_;
    if ((method_ == 2 || method_ == 4) && temperatureSlot_ != 0)
      corrTemperature_ = MakeGrid(FreeSlotOrStop(), tkorrFileName_, "corr_temperature", tkorrWriteCode_);
  }
  if (timeStep_ > kDailyStepMinutes && temperatureSlot_ != 0)
    nightTemperature_ = MakeGrid(FreeSlotOrStop(), "$$temperature_night$$", "temperature_night", 0);
}

void expokorrklasse::ReadSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", method_, "methode of correction for ", rest);
  ReadControlValue(file, "%s", tkorrFileName_, "name of the TKORR-Grid for", rest);
  // The prompt of the temperature's write code is the correction's: kept,
  // scripts search for it.
  ReadControlValue(file, "%d", tkorrWriteCode_, "Writegrid EXKORR for ", rest);
  ReadControlValue(file, "%lf", tkorrScaling_, "scaling factor for Tkorr for ", rest);
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kTkorrScaling, tkorrScaling_, 17);
  ReadControlValue(file, "%s", exkorrFileName_, "name of the EXKORR-Grids for", rest);
  ReadControlValue(file, "%d", exkorrWriteCode_, "Writegrid EXKORR for ", rest);
  ReadControlValue(file, "%s", shapeFileName_, "name of the SHAPE-Grid for", rest);
  ReadControlValue(file, "%d", shapeWriteCode_, "Writegrid SHAPE for ", rest);
  // Fewer than one step or sub-step would never compute, compute every step
  // unasked, or never end the sub-step loop; a sub-step shorter than a
  // second would only spin.
  const std::int32_t secondsPerStep = ClampedToInt32(timeStep_ * 60.0);
  const struct {
    std::int32_t* value;
    const char* prompt;
    InputRange<std::int32_t> range;
  } counts[] = {{&stepInterval_, "number if timesteps for ", {"number of timesteps", 1, INT32_MAX}},
                {&splitCount_, "number of splittings for ", {"number of splittings", 1, std::max(1, secondsPerStep)}}};
  for (const auto& count : counts) {
    ReadControlValue(file, "%d", *count.value, count.prompt, rest);
    if (*count.value < 1) {
      log_ << "FATAL: error in control file, " << count.prompt << moduleName_ << " must be at least 1"
           << "[end-entry]";
      throw 17;
    }
    RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", count.range, *count.value, 17);
  }
}

void expokorrklasse::CloseControlFile() {
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing control file " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

void expokorrklasse::BindInputGrids() {
  elevationSlot_ = RequireGrid("[elevation_model]");
  aspectSlot_ = RequireGrid("slope_aspect");
  slopeSlot_ = RequireGrid("slope_angle");
  if (responseUnitSwitch_ != 0) {
    const GridPoolEntry* pool = GridPoolArray();
    responseUnitGrid_ = pool[RequireGrid("HydrologicResponseUnits")].data;
    masterResponseUnitGrid_ = pool[RequireGrid("MasterHydrologicResponseUnits")].data;
  }
  sunshineSlot_ = FindGrid("sunshine_duration");
  // Process 0 casts the shadow over the whole grid.
  if (castsShadow_ && processNumber_ == 0) {
    RequireGridWholeOnRoot(1, "the terrain shadow");
    RequireGridWholeOnRoot(elevationSlot_, "the terrain shadow");
  }
}

int expokorrklasse::FreeSlotOrStop() {
  const int slot = FirstFreeGridSlot(GridPoolArray());
  if (slot >= kGridPoolFullSlot) {
    log_ << "FATAL: no free grid left" << kGridPoolFullSlot << "[end-entry]";
    throw 12;
  }
  return slot;
}

expokorrklasse::OwnGrid expokorrklasse::MakeGrid(int slot, const std::string& fileName, const std::string& shortName,
                                                 std::int32_t writeCode) {
  const std::pair<int, int> held = RowsOf(shortName);
  const int first = held.first, last = held.second;
  OwnGrid grid{matrix(first, last, 1, ncols_, nrows_), 0};
  FillInsideBasin(grid.rows, domainZoneGrid_, nodata_, first, last, ncols_, 0.0, nodata_);
  try {
    RegisterGrid(slot, fileName, grid.rows, nullptr, 0, shortName, writeCode, first, last);
  } catch (...) {
    FreeMatrix(grid.rows, first, last, 1, ncols_);
    throw;
  }
  grid.slot = slot;
  return grid;
}

std::pair<int, int> expokorrklasse::RowsOf(const std::string& shortName) const {
  // Process 0 casts the shadow over the whole grid and hands out the strips.
  return shortName == "Shadow" && castsShadow_ ? WholeOnRootRows() : HeldRows();
}

void expokorrklasse::FreeOwnGrids(bool releaseSlots) {
  for (OwnGrid* grid : {&nightTemperature_, &corrTemperature_, &shadow_, &correction_, &ieffMax_}) {
    if (grid->rows == nullptr) continue;
    if (releaseSlots && grid->slot > 0) ReleaseGrid(grid->slot);
    const std::pair<int, int> held = grid == &shadow_ ? RowsOf("Shadow") : HeldRows();
    FreeMatrix(grid->rows, held.first, held.second, 1, ncols_);
    *grid = OwnGrid{};
  }
}

double** expokorrklasse::GetRadiationCorrectionGrid() { return moduleOn_ == 1 ? correction_.rows : nullptr; }

void expokorrklasse::Release() {
  FreeOwnGrids(true);
  teilmodellklasse::Release();
}

bool expokorrklasse::CorrectsTemperature() const {
  return (method_ == 2 || method_ == 4) && corrTemperature_.rows != nullptr && temperatureSlot_ != 0;
}
