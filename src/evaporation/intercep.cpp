/*
 * Sets up the interception model from its control-file section, registers its result grids in the
 * shared grid pool, and writes and releases their zone tables. Construct drives the set-up in a
 * fixed order: the section gives the method and the file names, the method decides which input
 * grids are looked up in the pool, and only then are the model's own grids registered and their
 * tables created. Index 0 of the layer arrays is the entry named in the control file, and 1 to
 * layerCount_ are the vegetation layers. The model owns the memory of its grids while the pool
 * refers to it by slot, so both are given up together in FreeOwnGrids.
 */
#include "evaporation/intercep.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/gridpool.h"
#include "tables/multilayer.h"

namespace {

// Only the lower limit binds: no finite thickness is too large.
constexpr InputRange<double> kMaximumWaterLayer{"maximum water layer thickness", 0.0, HUGE_VAL};

// Indexed by Family, so the order must follow that enum. The layer number is appended, which gives
// short names such as "throughfall0" and "interception_storage2".
constexpr const char* kFamilyStems[] = {"throughfall", "interception_evaporation", "interception_storage"};
// Also indexed by Family; a table of layer 1 gets the title "throughfall_in_mm_layer_1_".
constexpr const char* kFamilyTitles[] = {"throughfall_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                                         "interception_storage_in_mm_layer_"};
// Registration order within a layer.
constexpr interzeptionsmodellklasse::Family kSlotOrder[] = {
    interzeptionsmodellklasse::kStorage, interzeptionsmodellklasse::kEvaporation,
    interzeptionsmodellklasse::kThroughfall};

// Fixed properties of one canopy grid; what the user can choose, its file names and codes, is in
// canopyNames_ under the same index.
struct CanopyEntry {
  const char* shortName;
  const char* title;  // null: no table
  // Value of the cells inside the domain when the grid is not read from a file.
  double start;
  bool read;  // from its file when readgrid is 1
};
// The rows must stay in the order of CanopyGrid, because one index serves this table,
// canopyNames_, canopyGrids_ and canopyTables_. Index 1, for example, is the albedo: it starts at
// 0.2, or from its file when readgrid is 1.
constexpr CanopyEntry kCanopyEntries[] = {
    {"Snow_canopy_load", "SCN_LOAD_in_mm", 0.0, true},
    {"Snow_canopy_albedo", "SCN_ALBEDO_Dimensionless", 0.2, true},
    {"Snow_canopy_age", "SCN_AGE_Number_of_time_steps_per_day", 0.0, true},
    {"Snow_canopy_sublim", "SCN_SUBLIMATION_mm_per_time_step", 0.0, false},
    {"Snow_canopy_unload_solid", "SCN_SNOW_Throughfall_mm_per_time_step", 0.0, false},
    {"Snow_canopy_unload_liquid", "SCN_Output_rain_mm_per_time_step", 0.0, false},
    {"Snow_canopy_temperature", "SCN_sub-canopy_temperature", 0.0, false},
    {"Snow_canopy_rh", "SCN_sub-canopy_relative_humidity", 0.0, false},
    {"Snow_canopy_rad", "SCN_sub-canopy_shortwave_radiation", 0.0, false},
    {"Snow_canopy_wind", "SCN_sub-canopy_windspeed", 0.0, false},
    {"Snow_canopy_IR_radiation", nullptr, 0.0, false},
    {"Canopy_Energy_balance", "CEB_canopy_energy_balance", 0.0, false},
    {"CEB_Canopy_Temperature", "CEB_canopy_temperature", 0.0, false},
    {"CEB_Canopy_Temperature_Old", "CEB_canopy_temperature_old", 0.0, true},
    {"CEB_DUMMY", "CEB_dummy", 0.0, false},
};
// The enum value doubles as a count: the snow canopy grids are 0 to 10, so the first energy
// balance grid has index 11.
constexpr int kSnowCanopyGridCount = interzeptionsmodellklasse::kEnergyBalance;
// The canopy grids need this many slots from the first free one.
constexpr int kLastCanopyStartSlot = 985;

// A pool slot counts as taken once it has a short name.
bool HasShortName(const GridPoolEntry& entry) { return entry.shortName.has_value(); }

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                                     StatisticsRegistryEntry* registry,
                                                     std::int32_t registryCapacity,
                                                     const std::string& sectionName,
                                                     const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  // Construct reports failures by throwing; they are turned into the error argument here, so the
  // caller has to check it before using the object.
  CaptureConstructionError(error, [&] { Construct(registry, registryCapacity); });
} catch (int code) {
  // This handler covers the base constructor, which runs before the body. A constructor's
  // function-try-block rethrows when its handler ends, so the caller gets the code in error and
  // the exception as well.
  error = code;
}

// Frees the grid memory but leaves the pool slots alone. After Release there is nothing left to
// free, because FreeOwnGrids resets what it has freed.
interzeptionsmodellklasse::~interzeptionsmodellklasse() { FreeOwnGrids(false); }

void interzeptionsmodellklasse::Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  // When the module is off, layers_ stays empty and no grid or table exists; the other methods
  // rely on moduleOn_ or on empty containers to do nothing.
  if (moduleOn_ == 0) return;

  log_ << "file " << "interzep" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  const MultilayerLanduseRecord* multilayer = multilayerLanduseTable_;
  // Without a multilayer table, or with a first code below 1, the model runs with one layer.
  // Otherwise the layer count of record 1 applies to the whole grid, raised to 1 if it is smaller.
  layerCount_ = multilayer != nullptr && multilayer[0].code >= 1 ? multilayer[1].layerCount : 1;
  if (layerCount_ < 1) layerCount_ = 1;
  // One element more than there are layers, because index 0 holds the entry read from the control
  // file.
  layers_.resize(static_cast<std::size_t>(layerCount_) + 1);

  ReadInterceptionSection();
  // The tens of the method switch the extensions on: 21 and 22 run the snow canopy, 31 and 32 the
  // snow canopy and its energy balance. BindInputGrids and the canopy registration depend on these
  // flags, so they are set first.
  snowCanopy_ = moduleMethod_ > 20;
  energyBalance_ = moduleMethod_ > 30;
  const Layer& top = layers_[0];
  // The control file names the outputs once. Each layer copies names and codes from index 0 and
  // then gets file names of its own, so that layers do not overwrite each other's files.
  for (int j = 1; j <= layerCount_; ++j)
    for (int f = 0; f < kFamilyCount; ++f) {
      OutputNames& names = layers_[static_cast<std::size_t>(j)].names[static_cast<std::size_t>(f)];
      names = top.names[static_cast<std::size_t>(f)];
      names.gridName = LayerFileName(names.gridName, j);
      names.statFile = LayerFileName(names.statFile, j);
    }
  // Ownership is released to fclose, so the result can be checked and the handle is not closed a
  // second time.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "[end-entry]";
    throw 11;
  }

  // The inputs come first: a missing one ends the set-up before any grid of this model has been
  // allocated or registered.
  BindInputGrids();
  RegisterLayerGrids(registry, registryCapacity);
  if (snowCanopy_) RegisterCanopyGrids(registry, registryCapacity);

  // Glacier grids are optional: a slot of 0 after both lookups means that the run has none.
  glacierSlot_ = FindGrid("GlacierizedCells");
  if (glacierSlot_ == 0) glacierSlot_ = FindGrid("ice_firn");
  if (responseUnitSwitch_ != 0) {
    // A grid that is already bound is kept; only a missing one is looked up, and then it is
    // required.
    if (responseUnitGrid_ == nullptr) responseUnitGrid_ = SlotData(RequireGrid("HydrologicResponseUnits"));
    if (masterResponseUnitGrid_ == nullptr)
      masterResponseUnitGrid_ = SlotData(RequireGrid("MasterHydrologicResponseUnits"));
  }
}

// Reads the section front to back, so the order of the calls is the file format: moving one shifts
// every value after it. The method comes first because it decides how many entries follow.
void interzeptionsmodellklasse::ReadInterceptionSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", moduleMethod_, " method for ", rest);
  // Checked before anything else is read, since later code only compares the method with 10, 20
  // and 30 and would take a value such as 25 for a snow canopy method.
  switch (moduleMethod_) {
    case 1: case 2: case 11: case 12: case 21: case 22: case 31: case 32:
      break;
    default:
      log_ << "FATAL: method " << moduleMethod_
           << " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)" << "[end-entry]";
      throw 1161;
  }
  // One output takes three entries: grid name, write code, and a statistics file with its code on
  // the same entry.
  auto readTriple = [&](OutputNames& names, const std::string& grid, const std::string& writeCode,
                        const std::string& table) {
    ReadControlValue(file, "%s", names.gridName, grid, rest);
    ReadControlValue(file, "%d", names.writeCode, writeCode, rest);
    ReadControlValuePair(file, "%s%d", names.statFile, names.statCode, table, rest);
  };
  Layer& top = layers_[0];
  readTriple(top.names[kThroughfall], "name outflow grid for ", "write code outflow grid for ",
             "name outflow statistics file for ");
  readTriple(top.names[kEvaporation], "name potential interception evaporation grid for ",
             "write code potential interception evaporation grid for ",
             "name potential interception statistics file for ");
  // With readgrid 1 this name is also the source of the initial storage, not just an output name.
  readTriple(top.names[kStorage], "name interception storage grid for ", "write code interception storage grid for ",
             "name interception storage statistics file for ");
  ReadControlValue(file, "%lf", maximumWaterLayer_,
                   "parameter interception storage maximum water layer thickness for ", rest);
  ReadControlValue(file, "%d", readGrid_, "readgrid parameter for ", rest);

  if (moduleMethod_ > 20) {
    // Section order of the triples, named by their registration index.
    struct Prompts {
      CanopyGrid grid;
      const char* what;
      const char* table;  // the statistics prompt's words
    };
    // The file order differs from the enum order, so each row carries its target index: the first
    // triple read, the sub-canopy temperature, goes to canopyNames_[6].
    static constexpr Prompts kSnowCanopyPrompts[] = {
        {kCanopyTemperature, "sub-canopy temperature", "sub-canopy stemperature"},
        {kCanopyHumidity, "sub-canopy relative humidity", "sub-canopy relative humidity"},
        {kCanopyRadiation, "sub-canopy shortwave radiation", "sub-canopy shortwave radiation"},
        {kCanopyWind, "sub-canopy windspeed", "sub-canopy windspeed"},
        {kCanopyLoad, "snow canopy load", "snow canopy load"},
        {kCanopyAge, "snow canopy age", "snow canopy age"},
        {kCanopyAlbedo, "snow canopy albedo", "snow canopy albedo"},
        {kCanopySublimation, "snow canopy sublimation", "snow canopy sublimation"},
        {kCanopyUnloadSolid, "snow canopy unload (snow)", "snow canopy unload (snow)"},
        {kCanopyUnloadLiquid, "snow canopy liquid water output", "snow canopy liquid water output"},
    };
    for (const Prompts& p : kSnowCanopyPrompts)
      readTriple(canopyNames_[p.grid], std::string("name ") + p.what + " grid for ",
                 std::string("write code ") + p.what + " grid for ",
                 std::string("name ") + p.table + " statistics file for ");
    ReadControlValue(file, "%lf", minimumLAI_,
                     "minimum LAI value above which the snow canopy model will be started for", rest);
    ReadControlValue(file, "%lf", minimumZ0_,
                     "minimum z0 value above which the snow canopy model will be started for", rest);
    ReadControlValue(file, "%lf", LAIScaling_, "LAI scaling factor for the snow canopy model for", rest);
    // The longwave grid has no entry in the section and gets fixed names here. Its title in
    // kCanopyEntries is null, so the empty statistics name is never used for a table.
    canopyNames_[kCanopyLongwave] = {"SCN_IR", 0, "", 0};
  }
  // These four triples stand in enum order, 11 to 14, and share the same prompts, so only their
  // position tells them apart.
  if (moduleMethod_ > 30)
    for (int g = kEnergyBalance; g < kCanopyGridCount; ++g)
      readTriple(canopyNames_[static_cast<std::size_t>(g)], "name canopy energy balance grid for ",
                 "write code canopy energy balance grid for ",
                 "name canopy energy balance output statistics file for ");
  // A storage thickness is not negative. The snow canopy thresholds keep any
  // value: below 0 they switch the canopy model off for every cell.
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kMaximumWaterLayer, maximumWaterLayer_, 17);
}

void interzeptionsmodellklasse::BindInputGrids() {
  // Rebuilt with zeros, so a slot that is not looked up, such as the land use of index 0, reads as
  // "none".
  layerInputs_.assign(static_cast<std::size_t>(layerCount_) + 1, LayerInputs{});
  for (int j = 1; j <= layerCount_; ++j) {
    const std::string n = std::to_string(j);
    LayerInputs& layer = layerInputs_[static_cast<std::size_t>(j)];
    layer.landuse = RequireGrid("landuse" + n);
    layer.leafAreaIndex = RequireGrid("leaf_area_index" + n);
    layer.vegetationCover = RequireGrid("vegetation_coverage_degree" + n);
    layer.roughnessLength = RequireGrid("RoughnessLength" + n);
    layer.canopyResistance = RequireGrid("SurfaceCanopyResistance" + n);
    layer.intercepResistance = RequireGrid("SurfaceIntercepResistance" + n);
  }
  // The evaporation grids start at index 0, unlike the vegetation parameters above, which exist
  // only for the layers from 1 on.
  for (int j = 0; j <= layerCount_; ++j) {
    const std::string n = std::to_string(j);
    LayerInputs& layer = layerInputs_[static_cast<std::size_t>(j)];
    layer.potTranspiration = RequireGrid("pot_transpiration" + n);
    layer.potInterception = RequireGrid("potential_InterceptionEvap" + n);
    layer.realTranspiration = RequireGrid("real_transpiration" + n);
  }
  // After the snow model its outflow is the water that reaches the canopy.
  if (moduleMethod_ < 10) {
    // An optional lookup with a fallback: without a snow model's outflow grid the precipitation is
    // used, and that one must exist.
    inputWaterSlot_ = FindGrid("snowcover_outflow");
    if (inputWaterSlot_ == 0) inputWaterSlot_ = RequireGrid("precipitation");
  } else {
    inputWaterSlot_ = RequireGrid("precipitation");
  }
  if (snowCanopy_) {
    // The names are tried in this order, so a corrected temperature takes precedence over the
    // plain one.
    temperatureSlot_ = RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature_14");
    radiationSlot_ = RequireGrid("AspectCorrectedGlobalRadiation");
    windSlot_ = RequireGrid("wind_speed");
    humiditySlot_ = RequireGrid("air_humidity");
    cloudinessSlot_ = RequireGrid("cloudiness");
    const auto [first, last] = HeldRows();
    // Sized for the time steps of one day and for the rows this process holds, the same rows as
    // the model's own grids.
    temperatureHistory_ =
        std::make_unique<GridStack>(log_, GridStack::DaySize(timeStep_), first, last, nrows_, ncols_);
  }
  if (energyBalance_) {
    struct Needed {
      int* slot;
      const char* name;
      const char* message;
    };
    const Needed needed[] = {
        {&snowAlbedoSlot_, "albedo",
         "FATAL: Albedo not available in advanced snow interception model with canopy energy balance (should be "
         "available when an extended snow model is used)"},
        {&snowStorageSlot_, "snow_storage_total",
         "FATAL: total snow storage not available in advanced snow interception model with canopy energy balance "
         "(use any snow model to have this grid been created for you)"},
        {&snowSurfaceTemperatureSlot_, "surftemp",
         "FATAL: snow surface temperatur not available in advanced snow interception model with canopy energy "
         "balance (in snow model, an energy balance approach should be used)"},
    };
    // FindGrid is used instead of RequireGrid so that the log can say which snow model set-up
    // would provide the missing grid. The first one missing ends the set-up.
    for (const Needed& n : needed) {
      *n.slot = FindGrid(n.name);
      if (*n.slot == 0) {
        log_ << n.message << "[end-entry]";
        throw 1160;
      }
    }
  }
  elevationSlot_ = RequireGrid("[elevation_model]");
}

// Does not return. A caller that still holds an unregistered grid must free it first, as
// RegisterNext does.
void interzeptionsmodellklasse::PoolFull() {
  log_ << "FATAL: no free grid left" << kGridPoolFullSlot << "[end-entry]";
  throw 12;
}

// Makes, registers and tabulates the three families for index 0 and every layer. The slots follow
// kSlotOrder within a layer, while the tables follow the Family order.
void interzeptionsmodellklasse::RegisterLayerGrids(StatisticsRegistryEntry* registry,
                                                   std::int32_t registryCapacity) {
  // The search starts at slot 1 and then carries on from the last slot used, so the grids of this
  // model lie in ascending slots.
  nextSlot_ = 1;
  for (int j = 0; j <= layerCount_; ++j) {
    Layer& layer = layers_[static_cast<std::size_t>(j)];
    const std::string n = std::to_string(j);
    for (Family f : kSlotOrder) {
      const OutputNames& names = layer.names[f];
      // Only the storage can start from a file; evaporation and throughfall start at 0. With
      // readgrid 1 a file is needed for index 0 and for each layer, under its own layer name.
      layer.grids[f] = f == kStorage && readGrid_ == 1 ? ReadOwnGrid(names.gridName) : MakeOwnGrid(0.0);
      RegisterNext(layer.grids[f], names.gridName, kFamilyStems[f] + n, names.writeCode);
    }
    for (int f = 0; f < kFamilyCount; ++f)
      CreateTable(layer.tables[static_cast<std::size_t>(f)], layer.names[static_cast<std::size_t>(f)],
                  kFamilyTitles[f] + n + "_", registry, registryCapacity);
  }
}

void interzeptionsmodellklasse::RegisterCanopyGrids(StatisticsRegistryEntry* registry,
                                                    std::int32_t registryCapacity) {
  const GridPoolEntry* pool = GridPoolArray();
  // Starts again at slot 1 and stops at the first free one. Beginning at 985, the 15 grids of the
  // energy balance methods would take 985 to 999, so a later start is refused before any canopy
  // grid is allocated.
  nextSlot_ = 1;
  while (nextSlot_ <= kLastCanopyStartSlot && HasShortName(pool[nextSlot_])) ++nextSlot_;
  if (nextSlot_ > kLastCanopyStartSlot) PoolFull();
  // 15 grids with the energy balance, otherwise 11; the names and grids beyond the count stay
  // empty.
  const int count = energyBalance_ ? static_cast<int>(kCanopyGridCount) : kSnowCanopyGridCount;
  for (int g = 0; g < count; ++g) {
    const CanopyEntry& entry = kCanopyEntries[g];
    const OutputNames& names = canopyNames_[static_cast<std::size_t>(g)];
    OwnGrid& grid = canopyGrids_[static_cast<std::size_t>(g)];
    // With readgrid 1 the load, albedo and age come from files, and so does the old canopy
    // temperature when the energy balance is on.
    grid = entry.read && readGrid_ == 1 ? ReadOwnGrid(names.gridName) : MakeOwnGrid(entry.start);
    RegisterNext(grid, names.gridName, entry.shortName, names.writeCode);
  }
  for (int g = 0; g < count; ++g)
    if (kCanopyEntries[g].title != nullptr)
      CreateTable(canopyTables_[static_cast<std::size_t>(g)], canopyNames_[static_cast<std::size_t>(g)],
                  kCanopyEntries[g].title, registry, registryCapacity);
}

interzeptionsmodellklasse::OwnGrid interzeptionsmodellklasse::MakeOwnGrid(double insideValue) {
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
  // Slot 0 marks a grid that is not registered yet. The row bounds are kept with the grid because
  // FreeMatrix needs the same ones again.
  OwnGrid grid{matrix(first, last, 1, ncols_, nrows_), first, last, 0};
  double** const rows = grid.rows;
  double** const zone = domainZoneGrid_;
  const double nodata = nodata_;
  const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  // Threads split the rows and so never write the same cell. Without a zone grid every cell gets
  // the inside value.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) rows[r][c] = zone != nullptr && zone[r][c] == nodata ? nodata : insideValue;
  return grid;
}

interzeptionsmodellklasse::OwnGrid interzeptionsmodellklasse::ReadOwnGrid(const std::string& fileName) {
  double** read = nullptr;
  // Every process keeps its rows and a halo row on each side; the input
  // directory rule applies to the name.
  ReadGrid(fileName.c_str(), &read, 0, true, true, 0.0, false, false, false, true);
  // The bounds must describe the rows that ReadGrid allocated, since FreeOwnGrids later passes
  // them to FreeMatrix.
  const auto [first, last] = HeldRows();
  return OwnGrid{read, first, last, 0};
}

// Takes over a grid that has memory but no slot. Either it ends up registered with its slot set,
// or its memory is freed, the grid is reset and an exception leaves the method.
void interzeptionsmodellklasse::RegisterNext(OwnGrid& grid, const std::string& fileName,
                                             const std::string& shortName, std::int32_t writeCode) {
  // Each grid takes the next free slot: a slot taken meanwhile keeps its grid.
  const GridPoolEntry* pool = GridPoolArray();
  while (nextSlot_ <= kGridPoolLastSlot && HasShortName(pool[nextSlot_])) ++nextSlot_;
  if (nextSlot_ > kGridPoolLastSlot) {
    // The grid is freed and reset before the throw, so that FreeOwnGrids does not free the same
    // rows again.
    FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    grid = OwnGrid{};
    PoolFull();
  }
  // RegisterGrid can fail after a slot was found; the rows are then still this model's to free,
  // and the original exception goes on to the caller.
  try {
    RegisterGrid(nextSlot_, fileName, grid.rows, nullptr, 0, shortName, writeCode, grid.firstRow, grid.lastRow);
  } catch (...) {
    FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    grid = OwnGrid{};
    throw;
  }
  // Set only after success, because a slot above 0 tells FreeOwnGrids that there is a pool entry
  // to release. If slots 1 to 3 are taken, the grid gets 4 and the next search starts at 5.
  grid.slot = nextSlot_++;
}

void interzeptionsmodellklasse::CreateTable(Statistics& statistics, const OutputNames& names,
                                            const std::string& title, StatisticsRegistryEntry* registry,
                                            std::int32_t registryCapacity) {
  try {
    // The zones must be taken first: the table built below works with statistics.zones.
    statistics.TakeZones(zoneTable_, zoneCount_);
  } catch (const std::bad_alloc&) {
    AllocationError(1);
  }
  std::int32_t failure = 0;
  statistics.table = std::make_unique<zonalstatistic>(
      failure, log_, registry, registryCapacity, relCellArea_, nrows_, ncols_, statistics.zones, zoneCount_,
      names.statCode, 5, names.statFile, outputDirectory_, zoneOutputCount_, zoneOutputCodes_, timeStep_ < 60.0);
  // The table's constructor reports through a variable; throwing the code brings it onto the same
  // path as the other set-up failures.
  if (failure != 0) throw static_cast<int>(failure);
  statistics.table->WriteHeader(title, moduleName_, registry, registryCapacity);
}

double** interzeptionsmodellklasse::SlotData(int slot) const {
  // Slot 0 means "no grid" and becomes null, so optional grids can be tested by pointer.
  return slot > 0 ? GridPoolArray()[slot].data : nullptr;
}

std::int32_t interzeptionsmodellklasse::GetMethod() const {
  return moduleOn_ != 0 ? moduleMethod_ : 0;
}
void interzeptionsmodellklasse::SetSnowSplit(double transzone, double t0r) {
  transzone_ = transzone;
  t0r_ = t0r;
}
void interzeptionsmodellklasse::FlushStatistics() {
  if (moduleOn_ == 0) return;
  // The test for a table is needed: methods up to 20 create no canopy tables, methods 21 and 22 no
  // energy balance tables, and the longwave grid has none in any method.
  auto write = [](Statistics& statistics) {
    if (statistics.table) statistics.table->WriteLines();
  };
  for (Layer& layer : layers_)
    for (Family f : {kEvaporation, kStorage, kThroughfall}) write(layer.tables[f]);
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->WriteLines();
  for (Statistics& statistics : canopyTables_) write(statistics);
}

void interzeptionsmodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                                  StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  // The base set-up runs first, and its failure ends the call, because the loop below writes into
  // tracerTable_, from index 1 on.
  teilmodellklasse::InitModuleTracers(err, count, rows, registry, capacity);
  if (err != 0) return;
  try {
    for (std::int32_t i = 1; i <= count; ++i) {
      const std::string stem = "concflux_tracer_" + std::to_string(i) + "_";
      // For tracer 2 the names tried are "concflux_tracer_2_snow_model", then the same stem with
      // "irrigation" and with "input"; if none exists, the thrown code ends up in err.
      const int slot = RequireOneOfThreeGrids((stem + "snow_model").c_str(), (stem + "irrigation").c_str(),
                                              (stem + "input").c_str());
      // Only a pointer into the pool's grid is kept; the data belongs to whoever registered it.
      tracerTable_[static_cast<std::size_t>(i)].incomingConcentration = SlotData(slot);
    }
  } catch (int code) {
    err = code;
  } catch (...) {
    // Exceptions do not leave this method: one without an int code becomes 103, as in the
    // constructor.
    err = 103;
  }
}

void interzeptionsmodellklasse::ReleaseTracerGrids() {
  if (moduleOn_ != 0) teilmodellklasse::ReleaseTracerGrids();
}

void interzeptionsmodellklasse::Release() {
  if (moduleOn_ != 0) {
    temperatureHistory_.reset();
    for (Statistics& statistics : canopyTables_) statistics.Release();
    for (Layer& layer : layers_)
      for (Statistics& statistics : layer.tables) statistics.Release();
    // Must come before layers_.clear(): an OwnGrid holds plain pointers, so clearing the vector
    // first would lose the rows and leave their slots registered.
    FreeOwnGrids(true);
    layers_.clear();
    layerInputs_.clear();
  }
  // The base part is released even when the module is off.
  teilmodellklasse::Release();
}

// Gives up every grid of the model, optionally with its pool slot. Resetting each grid makes a
// second call harmless, so the destructor may follow Release.
void interzeptionsmodellklasse::FreeOwnGrids(bool releaseSlots) {
  auto free = [&](OwnGrid& grid) {
    // The slot goes before the memory, so that the pool does not refer to rows already freed.
    // Grids that never got a slot are skipped here.
    if (releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
    if (grid.rows != nullptr) FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    grid = OwnGrid{};
  };
  for (OwnGrid& grid : canopyGrids_) free(grid);
  for (Layer& layer : layers_)
    for (OwnGrid& grid : layer.grids) free(grid);
}
