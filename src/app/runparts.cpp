/*
 * Wires the weather, snow and canopy components of a run together and drives their input part of
 * each step. The settings assembled first are handed to each component constructor; the components
 * are then built in an order in which a grid's owner exists before its users receive the pointer.
 * Failures surface as thrown integer codes, either directly or converted from a constructor's
 * error argument. In each step the inputs are interpolated, with the precipitation correction
 * placed before or after that work depending on the regional superposition. Input lists count from
 * 1, so element 0 is not touched by the loops here.
 */
#include "app/runparts.h"

#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicor.h"
#include "meteo/regsuper.h"
#include "snow/snowmod.h"

namespace {

// Interception methods above this one carry the snow canopy, which splits
// the precipitation itself.
constexpr std::int32_t kLastMethodAfterSnow = 10;

// Interpolation methods of an input, unrelated to the interception method limit above although
// both use the number 10.
constexpr std::int32_t kMethodRegressionFromStations1 = 10;
constexpr std::int32_t kMethodRegressionFromStations2 = 11;

// Turns a constructor's error argument into an exception carrying the bare code, so that a handler
// for int, such as the one in main, receives it.
void ThrowIfFailed(std::int32_t error) {
  if (error != 0) throw error;
}

}  // namespace

SubmodelSettings MakeSubmodelSettings(ApplicationDefaults& settings, GridPool& pool,
                                      const std::string& expandedControlFileName) {
  SubmodelSettings s;
  s.progressInterval = settings.progressInterval;
  s.latitude = settings.latitude;
  s.longitude = settings.longitude;
  s.referenceMeridian = settings.referenceMeridian;
  s.minToIntEnd = settings.minToIntEnd;
  s.xllcorner = settings.xllcorner;
  s.yllcorner = settings.yllcorner;
  s.cellsize = settings.cellsize;
  s.nodata = settings.nodata;
  // Element 0 receives the count from the sub-models; the codes follow.
  if (settings.outputListCodes.empty()) settings.outputListCodes.assign(1, 0);
  s.outputListCount = settings.outputListCount;
  // A raw pointer into the vector, taken after element 0 is ensured. Growing or reassigning
  // outputListCodes later would leave it dangling.
  s.outputListCodes = settings.outputListCodes.data();
  s.gridPool = pool.Handle();
  s.zoneIndexByCode = settings.zoneIndexByCode;
  s.zoneTable = settings.zoneTable;
  s.rowColumnRange = settings.rowColumnRange;
  s.zoneCount = settings.zoneCount;
  s.maxZoneCode = settings.maxZoneCode;
  s.ncols = settings.ncols;
  s.nrows = settings.nrows;
  s.firstOwnRow = settings.firstOwnRow;
  s.lastOwnRow = settings.lastOwnRow;
  s.endDate = settings.endDate;
  s.timeShift = settings.timeShift;
  s.landuseTable = settings.landuseTable;
  s.soilTable = settings.soilTable;
  s.multilayerLanduseTable = settings.multilayerLanduseTable;
  // An alias for the part nested in s, so the assignments through o fill the returned object too.
  ModelObjectSettings& o = s.objectSettings;
  o.controlFileName = expandedControlFileName;
  o.writeAsciiGrids = settings.writeAsciiGrids;
  o.writeDoubleGrids = settings.writeDoubleGrids;
  o.writeNetcdfGrids = settings.writeNetcdfGrids;
  o.inputDirectory = settings.inputDirectory;
  o.outputDirectory = settings.outputDirectory;
  o.processCellCounts = settings.processCellCounts;
  o.haloSendList = settings.haloSendList;
  o.haloReceiveList = settings.haloReceiveList;
  s.startDate = settings.startDate;
  s.irrigationTable = settings.irrigationTable;
  s.regionIndexByCode = settings.regionIndexByCode;
  s.regionTable = settings.regionTable;
  s.regionCount = settings.regionCount;
  s.maxRegionCode = settings.maxRegionCode;
  s.stationWarningSwitch = settings.stationWarningSwitch;
  s.timeStepMinutes = settings.timestepOption;
  return s;
}

// A slot counts as free when its name pointer is null or the name is empty. The slot is only
// found, not reserved: a second call before the caller names it returns the same one. The array
// must reach index kGridPoolLastSlot.
int FindFreeSlotForInput(DiagnosticsLog& log, const GridPoolEntry* pool) {
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
    if (!pool[slot].shortName || pool[slot].shortName->empty()) return slot;
  log << "FATAL: no more free grids in memeory, (max. " << kGridPoolFullSlot << ")!" << "[end-entry]";
  throw 12;
}

bool BindInterceptionFirst(interzeptionsmodellklasse& interception, schneemodellklasse& snow,
                           std::int32_t& method) {
  // Set before the test, so that a switched-off interception reports 0 and not the caller's
  // earlier value.
  method = 0;
  if (interception.IsModuleActive() != 0) {
    method = interception.GetMethod();
    // Method 11 hands over the split, binds the snow inputs with 1 and returns true. Method 10
    // falls through to binding with 0 and false, while method still reports 10.
    if (method > kLastMethodAfterSnow) {
      interception.SetSnowSplit(snow.GetTranszone(), snow.GetT0R());
      snow.BindSnowInputs(1);
      return true;
    }
  }
  snow.BindSnowInputs(0);
  return false;
}

// The struct is passed by value but holds references, so each component lands in the caller's own
// pointer. When a constructor reports a code without throwing, its object and the ones built
// before it therefore stay with the caller as the code is thrown.
bool BuildForcingAndCanopy(ForcingAndCanopy built, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                           std::int32_t capacity, const SubmodelSettings& s, std::vector<meteointerpol*>& inputs,
                           std::vector<std::string>& names, std::int32_t inputCount, double maximumElevation,
                           std::int32_t& interceptionMethod,
                           const std::function<void(verdunstungsmodellklasse&)>& afterEvapotranspiration) {
  // Shared by all the constructors; as a nonzero code ends the function at once, each of them
  // starts with 0 here.
  std::int32_t error = 0;
  built.superposition = std::make_unique<RegionalSuperposition>(error, log, registry, capacity,
                                                                "RegionalSuperposition", s);
  ThrowIfFailed(error);

  built.precipitationCorrection = std::make_unique<precicorrclass>(
      error, log, registry, capacity, "precipitation_correction", inputs.data(),
      names.empty() ? nullptr : names.data(), inputCount, s);
  ThrowIfFailed(error);
  built.precipitationCorrection->SetMaximumElevation(maximumElevation);
  built.precipitationCorrection->SetStatus(1);

  built.radiationCorrection = std::make_unique<expokorrklasse>(error, log, registry, capacity,
                                                               "radiation_correction", s);
  ThrowIfFailed(error);
  built.radiationCorrection->SetStatus(1);

  built.evapotranspiration = std::make_unique<verdunstungsmodellklasse>(error, log, registry, capacity,
                                                                        "evapotranspiration", s);
  ThrowIfFailed(error);
  verdunstungsmodellklasse& evapotranspiration = *built.evapotranspiration;
  // Runs before any grid is bound to the evapotranspiration. The test is needed because calling an
  // empty std::function throws.
  if (afterEvapotranspiration) afterEvapotranspiration(evapotranspiration);
  // The same pointer serves the evapotranspiration and the snow model, so the radiation correction
  // has to be built before either is wired.
  double** radiationGrid = built.radiationCorrection->GetRadiationCorrectionGrid();
  evapotranspiration.SetRadiationCorrectionGrid(radiationGrid);

  built.snow = std::make_unique<schneemodellklasse>(error, log, registry, capacity, "snow_model", s);
  ThrowIfFailed(error);
  schneemodellklasse& snow = *built.snow;
  snow.SetExposureCorrectionGrid(radiationGrid);
  // Can only follow the construction of the snow model, which owns this grid; that is why the
  // evapotranspiration gets its status only after these calls, unlike the two corrections above.
  evapotranspiration.SetSolidSnowStorageGrid(snow.GetSolidSnowStorageGrid());
  evapotranspiration.SetSnowMethod(snow.IsModuleActive() != 0 ? snow.GetSnowMethod() : 0);
  evapotranspiration.SetStatus(1);

  built.interception = std::make_unique<interzeptionsmodellklasse>(error, log, registry, capacity,
                                                                   "interception_model", s);
  ThrowIfFailed(error);
  return BindInterceptionFirst(*built.interception, snow, interceptionMethod);
}

void InterpolateInputs(std::vector<std::unique_ptr<meteointerpol>>& inputs, std::int32_t count,
                       RegionalSuperposition& superposition, precicorrclass& precipitationCorrection,
                       const ModelDate& date) {
  // Unpacks by position, so the members of ModelDate must stay in the order minute, hour, day,
  // month, year.
  const auto [minute, hour, day, month, year] = date;
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::int32_t method = inputs[i]->method();
    if (method == kMethodRegressionFromStations1 || method == kMethodRegressionFromStations2)
      inputs[i]->RegressFromStations(0);
  }
  // Read once, so that both correction decisions below agree. With the superposition on, the
  // stations stay uncorrected and the grid is corrected. With it off, the stations are corrected,
  // and the grid as well only in grid mode.
  const bool superpositionOn = superposition.IsModuleActive() != 0;
  if (!superpositionOn) precipitationCorrection.CorrectStations();
  for (std::int32_t i = 1; i <= count; ++i) inputs[i]->Interpolate(minute, hour, day, month, year);
  // Called whether or not the superposition is on, and after the loop, so that every input has
  // been interpolated for this date.
  superposition.Run(minute, hour, day, month, year);
  if (superpositionOn || precipitationCorrection.IsGridMode()) precipitationCorrection.CorrectGrid();
}
