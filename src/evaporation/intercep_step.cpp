// One interception step: fill, spill and evaporate the storage of each
// vegetation layer, blend in the glacier share and add to the statistics.

#include <omp.h>

#include <algorithm>

#include "evaporation/intercep.h"
#include "evaporation/intercep_canopy.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/landuse.h"

namespace {

// From this share on a cell counts as wholly glaciated and gives up its stored water.
constexpr double kGlacierFull = 0.99999;
constexpr double kKelvin = 273.15;
// The snow canopy record counts from this melting point.
constexpr double kCanopyKelvin = 273.16;
constexpr double kStartAlbedo = 0.2;

}  // namespace

// Table entry 0 supplies the highest valid land use code. A code outside 1 to that limit, or a
// negative table value, falls back to maximumWaterLayer_; a table value of 0 is kept and gives no
// capacity. At a leaf area index of 4 a table value of 0.3 gives 1.2 mm.
double interzeptionsmodellklasse::LayerCapacity(double landuseCode, double leafAreaIndex) const {
  double cap = -1.0;
  if (landuseTable_ != nullptr && landuseCode >= 1.0 && landuseCode <= landuseTable_[0].GetRecordCode())
    cap = landuseTable_[static_cast<int>(landuseCode)].GetIntercepCap();
  return cap < 0.0 ? leafAreaIndex * maximumWaterLayer_ : cap * leafAreaIndex;
}

// Draws the layer's evaporation from its storage and lowers both potentials by the same amount,
// never by more than the transpiration potential left.
void interzeptionsmodellklasse::EvaporateFromStorage(double& storage, double& evaporation, double& potTranspiration,
                                                     double& potTotal, double potInterception) const {
  if (moduleMethod_ % 10 == 1) {
    if (potTranspiration >= storage) {
      evaporation = storage;
      potTranspiration -= storage;
      potTotal -= evaporation;
      storage = 0.0;
    } else {
      evaporation = potTranspiration;
      potTotal -= potTranspiration;
      potTranspiration = 0.0;
      storage -= evaporation;
    }
    return;
  }
  const double drawn = std::min(potInterception, storage);
  // With 0.5 mm stored, an interception potential of 0.8 and a transpiration potential of 0.3, 0.5
  // mm evaporate but only 0.3 is taken off the two potentials.
  const double d = std::min(potTranspiration, drawn);
  evaporation = drawn;
  potTranspiration -= d;
  potTotal -= d;
  storage -= drawn;
}

// The order matters: zone tables are reset, the temperature history is extended, the cells run on
// the threads, thread sums are merged, and only then are table lines and grids written.
void interzeptionsmodellklasse::CalcInterception(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                 std::int64_t month, std::int64_t year) {
  if (moduleOn_ == 0) return;
  LogModuleStep(minute, hour, day, month, year, "interception", "");
  for (Layer& layer : layers_)
    for (Statistics& statistics : layer.tables) statistics.table->ResetZones();
  for (std::size_t i = 1; i < tracerTable_.size(); ++i)
    if (tracerTable_[i].statistics) tracerTable_[i].statistics->ResetZones();

  // The energy balance grids stand last in the enumeration, so the index of the first of them is
  // also the number of grids without them.
  const int canopyCount = energyBalance_ ? static_cast<int>(kCanopyGridCount) : static_cast<int>(kEnergyBalance);
  if (snowCanopy_) {
    // The minute is left out of the comparison, so several steps within one hour add one grid. The
    // push comes before the cells run, so their long-term mean already includes the current
    // temperature.
    if (hour != lastStep_[1] || day != lastStep_[2] || month != lastStep_[3] || year != lastStep_[4])
      PushTemperature();
    for (Statistics& statistics : canopyTables_)
      if (statistics.table) statistics.table->ResetZones();
  }

  // The cells run on the threads; each table sums each thread's cells
  // apart and adds them up exactly after the loop.
  const auto forEachTable = [&](auto&& f) {
    for (Layer& layer : layers_)
      for (Statistics& statistics : layer.tables) f(*statistics.table);
    if (snowCanopy_)
      for (Statistics& statistics : canopyTables_)
        if (statistics.table) f(*statistics.table);
    for (std::size_t i = 1; i < tracerTable_.size(); ++i)
      if (tracerTable_[i].statistics) f(*tracerTable_[i].statistics);
  };
  forEachTable([](zonalstatistic& table) { table.PrepareThreadSums(); });
  const StepGrids g = FetchStepGrids();
  const int first = firstOwnRow_, last = lastOwnRow_;
  const std::size_t ownCells =
      static_cast<std::size_t>(std::max(last - first + 1, 0)) * static_cast<std::size_t>(ncols_);
  // Sized before the threads start, because they index into it. The -1 marks cells without a share
  // from an earlier step; the shares otherwise persist from step to step.
  if (g.glacier != nullptr && glacierShareBefore_.size() != ownCells) glacierShareBefore_.assign(ownCells, -1.0);
#pragma omp parallel for schedule(runtime)
  // A cell writes only its own grid elements and the sums of its thread, so the order of the cells
  // does not matter.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) CalcCell(g, r, c);
  forEachTable([](zonalstatistic& table) { table.MergeThreadSums(); });

  if (snowCanopy_) {
    static constexpr CanopyGrid kWriteOrder[] = {
        kCanopyTemperature, kCanopyHumidity,     kCanopyRadiation,   kCanopyWind,
        kCanopyAge,         kCanopyAlbedo,       kCanopyLoad,        kCanopySublimation,
        kCanopyUnloadSolid, kCanopyUnloadLiquid, kEnergyBalance,     kCanopyTemperatureK,
        kCanopyTemperatureOld, kCanopyAirDifference};
    // Both orders end with the energy balance grids, so that the shorter count drops just those;
    // they differ only in where the load stands.
    static constexpr CanopyGrid kLineOrder[] = {
        kCanopyTemperature, kCanopyHumidity,    kCanopyRadiation,    kCanopyWind,
        kCanopyLoad,        kCanopyAge,         kCanopyAlbedo,       kCanopySublimation,
        kCanopyUnloadSolid, kCanopyUnloadLiquid, kEnergyBalance,     kCanopyTemperatureK,
        kCanopyTemperatureOld, kCanopyAirDifference};
    const int count = canopyCount - 1;  // without the longwave grid
    for (int k = 0; k < count; ++k) WriteGridOutputs(canopyGrids_[kWriteOrder[k]].slot, 1, 0);
    for (int k = 0; k < count; ++k)
      canopyTables_[kLineOrder[k]].table->StoreLine(year, month, day, hour, minute, 1);
  }
  for (Layer& layer : layers_) {
    for (Family f : {kEvaporation, kStorage, kThroughfall})
      layer.tables[f].table->StoreLine(year, month, day, hour, minute, 1);
    for (Family f : {kThroughfall, kEvaporation, kStorage}) WriteGridOutputs(layer.grids[f].slot, 1, 0);
  }
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    ModuleTracer& tracer = tracerTable_[i];
    if (tracer.statistics) tracer.statistics->StoreLine(year, month, day, hour, minute, 1);
    WriteGridOutputs(tracer.storageSlot, 1, 0);
    WriteGridOutputs(tracer.fluxSlot, 1, 0);
  }
  lastStep_ = {minute, hour, day, month, year};
}

// Copies only the process's own rows, which are the ones whose means RunCanopyCell asks for. Push
// takes over the grid and may free the oldest.
void interzeptionsmodellklasse::PushTemperature() {
  double** grid = temperatureHistory_->NewGrid();
  double** const temperature = SlotData(temperatureSlot_);
  const int first = firstOwnRow_, last = lastOwnRow_, ncols = ncols_;
  // On the threads: the copy touches the new grid's pages first.
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) grid[r][c] = temperature[r][c];
  temperatureHistory_->Push(grid);
}

interzeptionsmodellklasse::StepGrids interzeptionsmodellklasse::FetchStepGrids() {
  StepGrids g;
  g.zone = domainZoneGrid_;
  g.regions = processRegionGrid_;
  g.inputWater = SlotData(inputWaterSlot_);
  g.glacier = SlotData(glacierSlot_);
  // Decides in CalcCell whether the glaciated share's water is left to the glacier's own storage
  // or mixed into the throughfall.
  g.glacierOwnSnow = g.glacier != nullptr && FindGrid("SolidSnowStorage_onGlacier") != 0;
  g.temperature = SlotData(temperatureSlot_);
  g.humidity = SlotData(humiditySlot_);
  g.radiation = SlotData(radiationSlot_);
  g.wind = SlotData(windSlot_);
  g.cloudiness = SlotData(cloudinessSlot_);
  g.elevation = SlotData(elevationSlot_);
  g.snowAlbedo = SlotData(snowAlbedoSlot_);
  g.snowStorage = SlotData(snowStorageSlot_);
  g.snowSurfaceTemperature = SlotData(snowSurfaceTemperatureSlot_);
  const auto n = static_cast<std::size_t>(layerCount_) + 1;
  for (auto* v : {&g.landuse, &g.leafAreaIndex, &g.vegetationCover, &g.roughness, &g.canopyResistance,
                  &g.intercepResistance, &g.potTranspiration, &g.potInterception, &g.storage, &g.evaporation,
                  &g.throughfall})
    v->assign(n, nullptr);
  for (std::size_t j = 0; j < n; ++j) {
    const LayerInputs& in = layerInputs_[j];
    g.landuse[j] = SlotData(in.landuse);
    g.leafAreaIndex[j] = SlotData(in.leafAreaIndex);
    g.vegetationCover[j] = SlotData(in.vegetationCover);
    g.roughness[j] = SlotData(in.roughnessLength);
    g.canopyResistance[j] = SlotData(in.canopyResistance);
    g.intercepResistance[j] = SlotData(in.intercepResistance);
    g.potTranspiration[j] = SlotData(in.potTranspiration);
    g.potInterception[j] = SlotData(in.potInterception);
    g.storage[j] = layers_[j].grids[kStorage].rows;
    g.evaporation[j] = layers_[j].grids[kEvaporation].rows;
    g.throughfall[j] = layers_[j].grids[kThroughfall].rows;
  }
  for (std::size_t k = 0; k < canopyGrids_.size(); ++k) g.canopy[k] = canopyGrids_[k].rows;
  return g;
}

// Runs one cell in a fixed order: rescaled storage, snow canopy, layers, then the glaciated share.
// Outside the basin evaporation and throughfall become nodata while the storage is left alone.
void interzeptionsmodellklasse::CalcCell(const StepGrids& g, int r, int c) {
  const int n = layerCount_;
  if (!IsOwnBasinCell(g.zone, nodata_, g.regions, processNumber_, r, c)) {
    for (int j = 0; j <= n; ++j) g.evaporation[j][r][c] = g.throughfall[j][r][c] = nodata_;
    return;
  }
  const double P = g.inputWater[r][c];
  double glacier = g.glacier != nullptr ? g.glacier[r][c] : 0.0;
  glacier = std::min(glacier, 1.0);
  if (g.glacier != nullptr) KeepStoredWaterOfShare(g, r, c, std::max(glacier, 0.0));
  const int code = static_cast<int>(g.zone[r][c]);
  // A code without an index gives -1: the cell is still computed but enters no zone table.
  const int zone = code >= 1 && code <= maxZoneCode_ ? zoneIndexByCode_[code] : -1;
  const int thread = omp_get_thread_num();
  // Inlined: called out of line, each of the cell's additions paid for the
  // call and for reading its captures again.
  auto add = [&](Statistics& statistics, double value, double weight) __attribute__((always_inline)) {
    if (zone >= 0 && statistics.table) statistics.table->AddValueOnThread(thread, r, c, zone, value, weight);
  };
  // These zeros bring the weight of a partly glaciated cell to 1: at a share of 0.25 its values
  // enter with 0.75 and the zeros with 0.25.
  auto addZerosWithGlacierWeight = [&](double weight) {
    for (Layer& layer : layers_)
      for (Statistics& statistics : layer.tables) add(statistics, 0.0, weight);
  };
  if (glacier == 1.0) {
    for (int j = 0; j <= n; ++j) g.evaporation[j][r][c] = g.storage[j][r][c] = 0.0;
    g.throughfall[0][r][c] = P;
    AddTracerSums(r, c, zone, 0.0);
    addZerosWithGlacierWeight(1.0);
    return;
  }
  glacier = std::max(glacier, 0.0);
  const double vegetated = 1.0 - glacier;

  LayerSums sums;
  for (int j = 1; j <= n; ++j) {
    sums.leafArea += g.leafAreaIndex[j][r][c];
    sums.largestRoughness = std::max(sums.largestRoughness, g.roughness[j][r][c]);
    sums.smallestCanopyResistance = std::min(sums.smallestCanopyResistance, g.canopyResistance[j][r][c]);
    sums.smallestIntercepResistance = std::min(sums.smallestIntercepResistance, g.intercepResistance[j][r][c]);
    sums.largestStorage = std::max(sums.largestStorage, g.storage[j][r][c]);
  }
  double L = P;
  if (snowCanopy_) {
    // Without effective leaf area the canopy holds no snow: its capacity
    // would be 0 and the interception 0/0.
    if (sums.leafArea > minimumLAI_ && sums.largestRoughness > minimumZ0_ && sums.leafArea * LAIScaling_ > 0.0)
      RunCanopyCell(g, r, c, P, sums);
    else
      PassCanopyThrough(g, r, c, P);
    const int count = energyBalance_ ? static_cast<int>(kCanopyGridCount) : static_cast<int>(kEnergyBalance);
    for (int k = 0; k < count; ++k) add(canopyTables_[static_cast<std::size_t>(k)], g.canopy[k][r][c], vegetated);
    // From here the layers receive the liquid output of the canopy, rain plus drip, instead of the
    // precipitation; the snow part stays in kCanopyUnloadSolid.
    L = g.canopy[kCanopyUnloadLiquid][r][c];
  }

  double& E0 = g.evaporation[0][r][c];
  double& T0 = g.throughfall[0][r][c];
  double& S0 = g.storage[0][r][c];
  double& PT0 = g.potTranspiration[0][r][c];
  if (n > 1) {
    E0 = T0 = S0 = 0.0;
    double water = L;  // reaching the next layer with a valid code
    for (int j = 1; j <= n; ++j) {
      double& E = g.evaporation[j][r][c];
      double& T = g.throughfall[j][r][c];
      double& S = g.storage[j][r][c];
      Layer& layer = layers_[static_cast<std::size_t>(j)];
      // The negated comparison treats NaN as switched off too.
      if (!(g.landuse[j][r][c] > -9999.0)) {
        // A layer switched off here passes its water on unchanged.
        E = T = S = 0.0;
        for (Statistics& statistics : layer.tables) add(statistics, 0.0, vegetated);
        continue;
      }
      const double capacity = LayerCapacity(g.landuse[j][r][c], g.leafAreaIndex[j][r][c]);
      const double cover = g.vegetationCover[j][r][c];
      // With 10 mm of water, cover 0.75, 0.5 mm stored and a capacity of 2 mm, 2.5 mm fall through
      // and the storage rises to 8; the 6 mm above capacity spill, leaving 8.5 mm of throughfall
      // and 2 mm stored.
      T = (1.0 - cover) * water;
      S += cover * water;
      if (S > capacity) {
        T += S - capacity;
        S = capacity;
      }
      EvaporateFromStorage(S, E, g.potTranspiration[j][r][c], PT0, g.potInterception[j][r][c]);
      E0 += E;
      // Overwritten by each later layer, so the last layer with a valid code sets the cell's
      // throughfall, while evaporation and storage add up.
      T0 = T;
      S0 += S;
      water = T;
      add(layer.tables[kEvaporation], E, vegetated);
      add(layer.tables[kStorage], S, vegetated);
      add(layer.tables[kThroughfall], T, vegetated);
    }
  } else {
    double& E = g.evaporation[1][r][c];
    double& T = g.throughfall[1][r][c];
    double& S = g.storage[1][r][c];
    const double capacity = LayerCapacity(g.landuse[1][r][c], g.leafAreaIndex[1][r][c]);
    const double cover = g.vegetationCover[1][r][c];
    T = (1.0 - cover) * L;
    // Called before the storage is raised, because the mixing needs the water held so far and the
    // incoming volume apart.
    MixTracersIn(r, c, S, cover * L, T);
    S += cover * L;
    if (S > capacity) {
      // Needs the storage and throughfall from before the spill, so both are updated after it.
      SpillTracers(r, c, S, S - capacity, T);
      T += S - capacity;
      S = capacity;
    }
    // Only now is the throughfall final, and with it the divisor that turns tracer masses into
    // concentrations.
    FinishTracerThroughfall(r, c, T);
    EvaporateFromStorage(S, E, g.potTranspiration[1][r][c], PT0, g.potInterception[1][r][c]);
    E0 = E;
    S0 = S;
    T0 = T;
    // With one layer the total potential is the layer's own remainder, which replaces the
    // subtraction made in EvaporateFromStorage.
    PT0 = g.potTranspiration[1][r][c];
    Layer& layer = layers_[1];
    add(layer.tables[kEvaporation], E, vegetated);
    add(layer.tables[kStorage], S, vegetated);
    add(layer.tables[kThroughfall], T, vegetated);
    // The cell enters the tracer sums once, with the storage left here.
    if (glacier < kGlacierFull) AddTracerSums(r, c, zone, S);
  }
  // The tables take the values of the unglaciated share, before the throughfall is mixed with the
  // glacier's input below.
  add(layers_[0].tables[kEvaporation], E0, vegetated);
  add(layers_[0].tables[kStorage], S0, vegetated);
  add(layers_[0].tables[kThroughfall], T0, vegetated);
  if (glacier == 0.0) return;
  // The values of the small remnant are dropped here, so that the mixing below leaves just the
  // glacier's share of P. At a share of 0.25 with T0 = 8 and P = 10 the mixing gives 6 + 2.5 = 8.5
  // mm.
  if (glacier >= kGlacierFull) {
    for (int j = 0; j <= n; ++j) g.evaporation[j][r][c] = g.storage[j][r][c] = 0.0;
    T0 = 0.0;
  }
  // Per area of the unglaciated share, as the storage and evaporation, where
  // the glaciers hold their share's water; else the cell's mean, the input
  // of the glaciated share passing through.
  if (!g.glacierOwnSnow) T0 = vegetated * T0 + glacier * P;
  // A single-layer cell below kGlacierFull has already entered the tracer sums above and must not
  // enter twice.
  if (n > 1 || glacier >= kGlacierFull) AddTracerSums(r, c, zone, S0);
  addZerosWithGlacierWeight(glacier);
}

// Storage is counted per unglaciated area, so a changed share rescales it to keep the cell's
// water: from share 0.5 to 0.2, 2 mm become 2 x 0.5 / 0.8 = 1.25 mm. This has to run before the
// step touches the storage.
void interzeptionsmodellklasse::KeepStoredWaterOfShare(const StepGrids& g, int r, int c, double glacier) {
  double& before = glacierShareBefore_[static_cast<std::size_t>(r - firstOwnRow_) * static_cast<std::size_t>(ncols_) +
                                       static_cast<std::size_t>(c - 1)];
  // Before the first step there is no share; a wholly glaciated cell keeps
  // no water.
  if (before >= 0.0 && before != glacier && glacier < 1.0) {
    const double scale = (1.0 - before) / (1.0 - glacier);
    for (std::size_t j = 0; j < g.storage.size(); ++j) g.storage[j][r][c] *= scale;
  }
  before = glacier;
}

// Loads the record from the grids, lets the canopy functions work on it and writes the state back
// for the next step. Called only with positive effective leaf area, which the capacity and the
// logarithms need.
void interzeptionsmodellklasse::RunCanopyCell(const StepGrids& g, int r, int c, double P, const LayerSums& sums) {
  auto canopy = [&](CanopyGrid k) -> double& { return g.canopy[k][r][c]; };
  const double air = g.temperature[r][c];  // deg C
  SnowCanopyCell cell;
  cell.precipitation = P;
  cell.temperature = kCanopyKelvin + air;
  cell.longTermTemperature = kCanopyKelvin + temperatureHistory_->CellMean(r, c);
  cell.relativeHumidity = 100.0 * g.humidity[r][c];
  cell.shortwave = g.radiation[r][c];
  cell.wind = g.wind[r][c];
  cell.cloudiness = g.cloudiness[r][c];
  // A third of the long-term temperature in deg C, at most 2 K either way: 3 deg C give 1 K, 9 deg
  // C give 2 K.
  cell.temperatureOffset = std::clamp((cell.longTermTemperature - kCanopyKelvin) / 3.0, -2.0, 2.0);
  cell.dt = 60.0 * timeStep_;
  cell.effectiveLAI = sums.leafArea * LAIScaling_;
  cell.elevation = g.elevation[r][c];
  cell.albedo = canopy(kCanopyAlbedo);
  cell.initialLoad = canopy(kCanopyLoad);
  cell.age = canopy(kCanopyAge);
  SplitRainSnow(cell.snowfall, cell.rainfall, air, t0r_, transzone_, P);
  SnowCanopyStep(cell);

  if (energyBalance_) {
    cell.snowSurfaceTemperature = g.snowSurfaceTemperature[r][c];
    // Taken from the grid, as SnowCanopyStep has already turned cell.shortwave into the value
    // below the canopy.
    cell.balanceShortwave = g.radiation[r][c];
    cell.snowSurfaceAlbedo = g.snowAlbedo[r][c];
    cell.balanceCanopyAlbedo = canopy(kCanopyAlbedo);  // before aging
    cell.canopyTemperature = cell.temperature + 0.5;
    const double old = canopy(kCanopyTemperatureOld);
    // 0: no temperature of a last step (none read at the start).
    cell.oldCanopyTemperature = old == 0.0 ? cell.canopyTemperature : old;
    cell.smallestCanopyResistance = sums.smallestCanopyResistance;
    cell.smallestIntercepResistance = sums.smallestIntercepResistance;
    cell.largestRoughness = sums.largestRoughness;
    cell.largestInterceptionStorage = sums.largestStorage;
    SettleCanopyTemperature(cell, g.snowStorage[r][c] > 0.0);
    canopy(kEnergyBalance) = cell.residual;
    canopy(kCanopyTemperatureK) = cell.canopyTemperature;
    canopy(kCanopyTemperatureOld) = cell.oldCanopyTemperature;
    canopy(kCanopyAirDifference) = cell.canopyMinusAir;
  }

  canopy(kCanopyUnloadLiquid) = cell.rainfall;
  canopy(kCanopyUnloadSolid) = cell.snowfall;
  canopy(kCanopyTemperature) = cell.temperature - kCanopyKelvin;
  canopy(kCanopyHumidity) = cell.relativeHumidity / 100.0;
  canopy(kCanopyRadiation) = cell.shortwave;
  canopy(kCanopyWind) = cell.wind;
  canopy(kCanopyLongwave) = cell.longwave;
  canopy(kCanopyAlbedo) = cell.albedo;
  canopy(kCanopyLoad) = cell.load;
  canopy(kCanopyAge) = cell.age;
  canopy(kCanopySublimation) = cell.sublimation;
}

// Used where leaf area or roughness is too small: the climate below equals that above, the canopy
// state is reset, and the precipitation passes whole into the liquid output.
void interzeptionsmodellklasse::PassCanopyThrough(const StepGrids& g, int r, int c, double P) {
  const double air = g.temperature[r][c];
  // Snow still on the canopy falls to the ground rather than vanish.
  const double load = g.canopy[kCanopyLoad][r][c];
  // Copied by index, so the order must be that of CanopyGrid.
  const double values[kCanopyGridCount] = {
      0.0,                  // load
      kStartAlbedo,         // albedo
      0.0,                  // age
      0.0,                  // sublimation
      load,                 // solid output
      P,                    // liquid output
      air,                  // sub-canopy temperature
      g.humidity[r][c],     // relative humidity
      g.radiation[r][c],    // shortwave radiation
      g.wind[r][c],         // wind speed
      0.0,                  // longwave
      0.0,                  // energy balance residual
      air + kKelvin,        // canopy temperature
      air + kKelvin,        // old canopy temperature
      0.0};                 // canopy minus air
  const int count = energyBalance_ ? static_cast<int>(kCanopyGridCount) : static_cast<int>(kEnergyBalance);
  for (int k = 0; k < count; ++k) g.canopy[k][r][c] = values[k];
}

// Leaves evaporating tracers as concentrations and the others as masses, a form SpillTracers
// relies on. With 7.5 mm entering the storage, 2.5 mm falling through and a concentration of 2, a
// mass of 15 is stored and 5 is in the throughfall.
void interzeptionsmodellklasse::MixTracersIn(int r, int c, double storage, double volume, double throughfall) {
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    const TracerDescriptor& tracer = tracerRows_[i];
    ModuleTracer& t = tracerTable_[i];
    double& stored = t.storage.rows[r][c];
    const double incoming = t.incomingConcentration[r][c];
    // Decay acts on what was stored before the new water comes in.
    if (tracer.radioactive != 0) stored *= t.decayFactor;
    if (tracer.evaporating != 0) {
      t.flux.rows[r][c] = incoming;
      stored = MixConcentration(stored, incoming, storage, volume);
    } else {
      // Masses until the throughfall is known.
      t.flux.rows[r][c] = incoming * throughfall;
      stored += volume * incoming;
    }
  }
}

void interzeptionsmodellklasse::SpillTracers(int r, int c, double storage, double spill, double throughfall) {
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    const TracerDescriptor& tracer = tracerRows_[i];
    ModuleTracer& t = tracerTable_[i];
    double& stored = t.storage.rows[r][c];
    double& flux = t.flux.rows[r][c];
    if (tracer.evaporating != 0) {
      flux = MixConcentration(flux, stored, throughfall, spill);
    } else {
      // Spilling 6 of 8 mm moves 0.75 of a stored mass of 15, that is 11.25; with a max_conc of 1
      // only 6 leaves and the rest stays in the storage.
      const double share = storage > 0.0 ? spill / storage * stored : 0.0;
      const double moved = std::min(spill * tracer.max_conc, share);
      stored -= moved;
      flux += moved;
    }
  }
}

// Must run once per cell after the last addition to the throughfall, as it divides the masses in
// place. Without throughfall the concentration is 0.
void interzeptionsmodellklasse::FinishTracerThroughfall(int r, int c, double throughfall) {
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    if (tracerRows_[i].evaporating != 0) continue;
    double& flux = tracerTable_[i].flux.rows[r][c];
    flux = throughfall != 0.0 ? flux / throughfall : 0.0;
  }
}

// Runs inside the cell loop, hence the thread number; a negative zone marks a cell that belongs to
// no table.
void interzeptionsmodellklasse::AddTracerSums(int r, int c, int zone, double storage) {
  if (zone < 0) return;
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    ModuleTracer& t = tracerTable_[i];
    if (!t.statistics) continue;
    const double value = t.storage.rows[r][c];
    // Evaporating tracers are concentrations, weighted by the water held.
    t.statistics->AddValueOnThread(omp_get_thread_num(), r, c, zone, value,
                                   tracerRows_[i].evaporating != 0 ? storage : 1.0);
  }
}
