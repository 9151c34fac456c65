// The evapotranspiration's inputs by method, and the grids and zone
// statistics tables it registers.

#include <algorithm>
#include <new>

#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"

namespace {

// Finds the input grids that the chosen evaporation method works with, and creates the grids and
// zone tables that receive its results. CheckAvailableInputs probes for the optional inputs and
// keeps their slots and flags; BindInputGrids reads those flags to choose the temperature grid, so
// it has to run second. RegisterOutputs allocates grids, enters them in the shared grid pool and
// creates the statistics tables, with nextSlot_ carrying the pool position from one registration
// to the next. Missing inputs and a full pool are logged and then end the setup with a thrown
// integer code.
constexpr const char* kMethodLabels[] = {"(unknown_method)_", "(Penman/Monteith)_", "(HAMON)_", "(WENDLING)_",
                                         "(HAUDE)_"};

// Entry 0 is the fallback for a number outside 1..4, so the array is not indexed out of range: 2
// gives "(HAMON)_", 7 gives "(unknown_method)_".
const char* MethodLabel(std::int32_t method) {
  return method >= 1 && method <= 4 ? kMethodLabels[method] : kMethodLabels[0];
}

// A pool entry counts as taken once it has a file name; both searches for a free slot rely on this
// test.
bool HasFileName(const GridPoolEntry& entry) { return entry.fileName.has_value(); }

}  // namespace

// Probes by name and lets a grid be absent: what is not found leaves slot 0 and a false flag. Only
// afterwards is it decided whether the grids that were found are enough for the method.
void verdunstungsmodellklasse::CheckAvailableInputs() {
  const std::int32_t method = moduleMethod_;
  // Slot 0 means not found, so the flag follows directly from the slot.
  auto find = [&](const char* name, int& slot, bool& flag) {
    slot = FindGrid(name);
    flag = slot != 0;
  };
  if (method == 1) {
    find("air_pressure", airPressureSlot_, hasAirPressure_);
    find("wind_speed", windSlot_, hasWind_);
    find("air_humidity", humiditySlot_, hasHumidity_);
    find("vapor_pressure", vapourPressureSlot_, hasVapourPressure_);
  }
  // Method 4 puts the 14 h grids into the same members that method 1 fills with the step's values,
  // so later code has to know the method to interpret them.
  if (method == 4) {
    find("air_humidity_14", humiditySlot_, hasHumidity_);
    find("vapor_pressure_14", vapourPressureSlot_, hasVapourPressure_);
  }
  // Net radiation takes precedence. If it exists, global radiation is not looked up; otherwise
  // radiationSlot_ is overwritten with the slot of the global radiation. Both cases share that
  // slot, and netRadiation_ tells which quantity it holds.
  if (method == 1 || method == 3) {
    find("net_radiation", radiationSlot_, netRadiation_);
    if (netRadiation_)
      hasRadiation_ = true;
    else
      find("global_radiation", radiationSlot_, hasRadiation_);
    find("sunshine_duration", sunshineSlot_, hasSunshine_);
  }
  // Methods 2 and 4 compute their rates without radiation or sunshine and are exempt. For the
  // others one of the two is enough.
  if (!hasSunshine_ && !hasRadiation_ && method != 2 && method != 4) {
    log_ << "FATAL: --------------------------- ERROR ----------------------------------------\n"
         << "Evapotranspiration requires at least one of the following entities\n"
         << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
         << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
         << "-------------------------------------------------------------------\n" << "[end-entry]";
    throw 46;
  }
  // Either quantity is enough, since the test fails only when both are absent. The flags may stand
  // for step values (method 1) or 14 h values (method 4).
  if (!hasVapourPressure_ && !hasHumidity_ && (method == 1 || method == 4)) {
    log_ << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
         << "Evapotranspiration requires at least one of the following entities\n"
         << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
         << "-------------------------------------------------------------------\n" << "[end-entry]";
    throw 46;
  }
}

// Stores the slots of the inputs the calculation reads. The humidity flags must already be set,
// because they decide between the 14 h temperature and the temperature of the step.
void verdunstungsmodellklasse::BindInputGrids() {
  const std::int32_t method = moduleMethod_;
  if (method == 4 && (hasHumidity_ || hasVapourPressure_))
    temperatureSlot_ = RequireGrid("temperature_14");
  else
    temperatureSlot_ = RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature");
  hasTemperature_ = true;
  elevationSlot_ = RequireGrid("[elevation_model]");
  if (layerCount_ > 1) multilayerLanduseSlot_ = RequireGrid("landuse");
  // Layers are numbered from 1, so one extra entry is allocated and index 0 stays unused. With 3
  // layers the vector has 4 entries, and layer 2 reads grids such as "landuse2".
  layerInputs_.assign(static_cast<std::size_t>(layerCount_) + 1, LayerInputs{});
  for (int l = 1; l <= layerCount_; ++l) {
    const std::string n = std::to_string(l);
    LayerInputs& layer = layerInputs_[static_cast<std::size_t>(l)];
    layer.landuse = RequireGrid("landuse" + n);
    layer.leafAreaIndex = RequireGrid("leaf_area_index" + n);
    layer.rootDepth = RequireGrid("root_depth" + n);
    layer.vegetationCover = RequireGrid("vegetation_coverage_degree" + n);
    layer.canopyResistance = RequireGrid("SurfaceCanopyResistance" + n);
    layer.intercepResistance = RequireGrid("SurfaceIntercepResistance" + n);
    layer.roughnessLength = RequireGrid("RoughnessLength" + n);
  }
  if (method == 1) {
    windSlot_ = RequireGrid("wind_speed");
    soilEvaporationResistanceSlot_ = RequireGrid("SurfaceEvaporationResistance");
  }
  if (method == 1 || method == 3) {
    albedoSlot_ = RequireGrid("albedo");
    // Steps over half a day split into a day and a night temperature.
    temperatureNightSlot_ = method == 1 && timeStep_ > 720.0 ? RequireGrid("temperature_night") : temperatureSlot_;
  }
}

// Creates grids and tables for layers 0..layerCount_, then the grids that exist once per model.
// Layer 0 keeps the plain file name; its real transpiration grid later receives the total of all
// components.
void verdunstungsmodellklasse::RegisterOutputs(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  nextSlot_ = FirstFreeGridSlot(GridPoolArray());
  const std::string method = MethodLabel(moduleMethod_);
  const OutputNames& etp = outputs_[kPotTranspiration];
  const OutputNames& etr = outputs_[kRealTranspiration];
  const OutputNames& eip = outputs_[kPotInterception];
  auto named = [](const std::string& name, int l) { return l == 0 ? name : LayerFileName(name, l); };
  // The three per-layer grids each report a full pool in their own words.
  auto refuseFullPool = [&](const char* message, const char* end) {
    // Moves nextSlot_ past taken entries and throws 12 when it reaches the end of the pool.
    // Running this before MakeOwnGrid means no matrix is allocated that could not be registered.
    const GridPoolEntry* pool = GridPoolArray();
    while (nextSlot_ < kGridPoolFullSlot && HasFileName(pool[nextSlot_])) ++nextSlot_;
    if (nextSlot_ < kGridPoolFullSlot) return;
    log_ << message << kGridPoolFullSlot << end << "[end-entry]";
    throw 12;
  };

  // Sized once before the loop, so the references to its elements stay valid while grids and
  // tables are filled in.
  layers_.resize(static_cast<std::size_t>(layerCount_) + 1);
  for (int l = 0; l <= layerCount_; ++l) {
    LayerOutputs& layer = layers_[static_cast<std::size_t>(l)];
    const std::string n = std::to_string(l);
    refuseFullPool("FATAL: no free grid left", "");
    layer.potTranspiration = MakeOwnGrid(0.0);
    RegisterNext(layer.potTranspiration, named(etp.gridName, l), "pot_transpiration" + n, etp.writeCode);
    CreateTable(layer.potTranspirationTable, named(etp.statFile, l), etp.statCode, 5,
                "pot_transpiration" + n + method, moduleName_, registry, registryCapacity);

    refuseFullPool("FATAL: no free grid left of ", "!\n");
    layer.realTranspiration = MakeOwnGrid(0.0);
    RegisterNext(layer.realTranspiration, named(etr.gridName, l), "real_transpiration" + n, etr.writeCode);
    CreateTable(layer.realTranspirationTable, named(etr.statFile, l), etr.statCode, 5,
                l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                       : "real_transpiration" + n,
                moduleName_, registry, registryCapacity);

    refuseFullPool("FATAL: no free ghrid left of ", "!\n");
    layer.potInterception = MakeOwnGrid(0.0);
    RegisterNext(layer.potInterception, named(eip.gridName, l), "potential_InterceptionEvap" + n, eip.writeCode);
    CreateTable(layer.potInterceptionTable, named(eip.statFile, l), eip.statCode, 5,
                "potential_InterceptionEvap" + n, moduleName_, registry, registryCapacity);
  }

  // Describes a grid that exists once rather than per layer; start is the value given to the
  // model's own basin cells.
  struct SingleGrid {
    OwnGrid* grid;
    std::string fileName;
    const char* shortName;
    std::int32_t writeCode;
    double start;
  };
  const SingleGrid singles[] = {
      {&potEvaporation_, outputs_[kPotEvaporation].gridName, "potential_evaporation",
       outputs_[kPotEvaporation].writeCode, 0.0},
      {&realEvaporation_, outputs_[kRealEvaporation].gridName, "real_evaporation",
       outputs_[kRealEvaporation].writeCode, 0.0},
      {&snowEvaporation_, outputs_[kSnowEvaporation].gridName, "snow_evaporation",
       outputs_[kSnowEvaporation].writeCode, 0.0},
      {&correctedRadiation_, "correctedradiation", "AspectCorrectedGlobalRadiation", 0, 0.0},
      {&cloudiness_, "cloudiness", "cloudiness", 0, 0.0},
      // The mean relative sunshine before the first day is known.
      {&sunshineMean_, "SSDTemp", "SSDTemp", 0, 0.5},
  };
  // The grid is stored in its member first, because RegisterNext writes the slot back into it, or
  // clears it on failure.
  for (const SingleGrid& single : singles) {
    *single.grid = MakeOwnGrid(single.start);
    RegisterNext(*single.grid, single.fileName, single.shortName, single.writeCode);
  }

  const OutputNames& evapPot = outputs_[kPotEvaporation];
  const OutputNames& evapReal = outputs_[kRealEvaporation];
  const OutputNames& snowEvap = outputs_[kSnowEvaporation];
  CreateTable(potEvaporationTable_, evapPot.statFile, evapPot.statCode, 5, "potential_evaporation", "", registry,
              registryCapacity);
  CreateTable(realEvaporationTable_, evapReal.statFile, evapReal.statCode, 5, "real_evaporation", "", registry,
              registryCapacity);
  CreateTable(snowEvaporationTable_, snowEvap.statFile, snowEvap.statCode, 5, "snow_evaporation", "", registry,
              registryCapacity);
  CreateTable(radiationTable_, rgexStatFile_, rgexStatCode_, 2, "Global_Radiation_corrected_by_Exposition_",
              moduleName_, registry, registryCapacity);
  CreateTable(cloudinessTable_, cloudinessStatFile_, cloudinessStatCode_, 2, "cloudiness", moduleName_, registry,
              registryCapacity);
}

// Allocates the held rows and gives insideValue to this process's basin cells and nodata to the
// rest. Without a zone grid every cell becomes nodata. Each iteration writes only its own row, so
// the threads do not collide.
verdunstungsmodellklasse::OwnGrid verdunstungsmodellklasse::MakeOwnGrid(double insideValue) {
  // Plain names, not a structured binding: the parallel loop captures them.
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
  OwnGrid grid{matrix(first, last, 1, ncols_, nrows_), first, last, 0};
  double** const rows = grid.rows;
  double** const zone = domainZoneGrid_;
  double** const regions = processRegionGrid_;
  const double nodata = nodata_;
  const int ncols = ncols_, self = processNumber_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c)
      rows[r][c] = zone != nullptr && IsOwnBasinCell(zone, nodata, regions, self, r, c) ? insideValue : nodata;
  return grid;
}

void verdunstungsmodellklasse::RegisterNext(OwnGrid& grid, const std::string& fileName,
                                            const std::string& shortName, std::int32_t writeCode) {
  // Consecutive slots; one taken meanwhile is never overwritten. A full pool
  // is RegisterGrid's error 12 at slot 1000.
  const GridPoolEntry* pool = GridPoolArray();
  while (nextSlot_ < kGridPoolFullSlot && HasFileName(pool[nextSlot_])) ++nextSlot_;
  // If registration fails, the matrix is freed here and the member reset, so no pointer to
  // released memory remains; the error then goes on to the caller.
  try {
    RegisterGrid(nextSlot_, fileName, grid.rows, nullptr, 0, shortName, writeCode, grid.firstRow, grid.lastRow);
  } catch (...) {
    FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    grid = OwnGrid{};
    throw;
  }
  // Reached only after success, so a failed attempt neither consumes a slot nor leaves a slot
  // number in the grid.
  grid.slot = nextSlot_++;
}

void verdunstungsmodellklasse::CreateTable(Statistics& statistics, const std::string& fileName, std::int32_t code,
                                           std::int32_t decimals, const std::string& title,
                                           const std::string& submodel, StatisticsRegistryEntry* registry,
                                           std::int32_t registryCapacity) {
  try {
    // The zones must be taken first, as the table's constructor receives them.
    statistics.TakeZones(zoneTable_, zoneCount_);
  } catch (const std::bad_alloc&) {
    AllocationError(1);
  }
  std::int32_t failure = 0;
  statistics.table = std::make_unique<zonalstatistic>(
      failure, log_, registry, registryCapacity, relCellArea_, nrows_, ncols_, statistics.zones, zoneCount_, code,
      decimals, fileName, outputDirectory_, zoneOutputCount_, zoneOutputCodes_, timeStep_ < 60.0);
  // The constructor reports errors through this variable, so it has to be checked before the
  // header is written.
  if (failure != 0) throw static_cast<int>(failure);
  statistics.table->WriteHeader(title, submodel, registry, registryCapacity);
}
