// Snow evaporation, which takes its water from the snow before anything else
// uses the potential rates, and the totals of the real evapotranspiration
// that the soil and the interception put into this model's grids.

#include <omp.h>

#include <algorithm>

#include "evaporation/verdunst.h"
#include "evaporation/verdunst_cell.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"

namespace {

// Snow methods with an energy balance take sublimation into their own
// balance.
bool EnergyBalanceSnowMethod(std::int32_t method) {
  return method == 5 || method == 6 || method == 7 || method == 11;
}

// Takes what the storage holds, up to the rate, from both.
double DrawDown(double& storage, double& rate) {
  const double taken = std::min(storage, rate);
  storage -= taken;
  rate -= taken;
  return taken;
}

}  // namespace

double verdunstungsmodellklasse::GlacierFraction(int r, int c) const {
  if (glacierSlot_ == 0) return 0.0;
  return std::clamp(GridPoolArray()[glacierSlot_].data[r][c], 0.0, 1.0);
}

void verdunstungsmodellklasse::CalcSnowEvaporation(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                   std::int64_t month, std::int64_t year) {
  if (moduleOn_ == 0 || solidSnowStorageGrid_ == nullptr) return;
  LogModuleStep(minute, hour, day, month, year, "snow_evaporation", "");
  if (snowEvaporationFirstCall_) {
    if (FindGrid("SnowEvaporation_onGlacier") > 0 && FindGrid("TotalSnowStorage_onGlacier") > 0) {
      glacierEvaporationSlot_ = RequireGrid("SnowEvaporation_onGlacier");
      glacierStorageSlot_ = RequireGrid("SolidSnowStorage_onGlacier");
    }
    snowEvaporationFirstCall_ = false;
  }
  snowEvaporationTable_.table->ResetZones();

  const StepGrids g = FetchStepGrids();
  double** const glacierEvaporation = SlotData(glacierEvaporationSlot_);
  double** const glacierStorage = SlotData(glacierStorageSlot_);
  const int first = firstOwnRow_, last = lastOwnRow_;
  zonalstatistic& table = *snowEvaporationTable_.table;
  table.PrepareThreadSums();
  auto addToTable = [&](int thread, int r, int c) {
    const int zone = ZoneIndexOf(g, r, c);
    if (zone >= 0) table.AddValueOnThread(thread, r, c, zone, g.snowEvaporation[r][c], 1.0);
  };
  // Without response units each cell's evaporation is final in the cell
  // loop, which adds it to the table; members take their masters' values
  // only after it.
  const bool addsInLoop = g.masters == nullptr;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    const int thread = omp_get_thread_num();
    for (int c = 1; c <= ncols_; ++c) {
      if (!ComputedCell(g, r, c)) continue;
      SnowEvaporationOfCell(g, glacierStorage, glacierEvaporation, r, c);
      if (addsInLoop) addToTable(thread, r, c);
    }
  }

  if (!addsInLoop) {
    std::vector<double**> copied = g.potTranspiration;
    copied.insert(copied.end(), g.potInterception.begin(), g.potInterception.end());
    for (double** grid :
         {g.snowEvaporation, g.potEvaporation, solidSnowStorageGrid_, glacierEvaporation, glacierStorage})
      if (grid != nullptr) copied.push_back(grid);
    CopyFromMasters(g, copied);
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (IsOwnBasinCell(g.zone, nodata_, g.regions, processNumber_, r, c)) addToTable(omp_get_thread_num(), r, c);
  }
  table.MergeThreadSums();
  snowEvaporationTable_.table->StoreLine(year, month, day, hour, minute, 1);
  WriteGridOutputs(snowEvaporation_.slot, 1, 0);
}

void verdunstungsmodellklasse::SnowEvaporationOfCell(const StepGrids& g, double** glacierStorage,
                                                     double** glacierEvaporation, int r, int c) {
  double& storage = solidSnowStorageGrid_[r][c];
  if (EnergyBalanceSnowMethod(snowMethod_)) {
    if (storage > 0.0) {
      for (int l = 1; l <= layerCount_; ++l)
        if (g.landuse[static_cast<std::size_t>(l)][r][c] != nodata_) g.potTranspiration[l][r][c] = 0.0;
      g.potEvaporation[r][c] = 0.0;
    }
    return;
  }
  double& evaporation = g.snowEvaporation[r][c];
  evaporation = 0.0;
  if (glacierEvaporation != nullptr) glacierEvaporation[r][c] = 0.0;
  const double glacier = GlacierFraction(r, c);
  if (glacier < 1.0 && storage > 0.0) {
    for (int l = 1; l <= layerCount_; ++l)
      if (g.landuse[static_cast<std::size_t>(l)][r][c] != nodata_)
        evaporation += DrawDown(storage, g.potTranspiration[l][r][c]);
    evaporation += DrawDown(storage, g.potEvaporation[r][c]);
  }
  if (glacier <= 0.0) return;
  if (glacierEvaporation == nullptr) {
    // A glacier grid without the snow model's glacier snow: nothing to draw on.
#pragma omp critical(DiagnosticsLog)
    if (!glacierWithoutSnowGridsLogged_) {
      log_ << "INFO: [" << moduleName_ << "] glacier cells found, but no glacier snow storage of the snow model: "
           << "no snow evaporation is taken on glaciers" << "[end-entry]";
      glacierWithoutSnowGridsLogged_ = true;
    }
    return;
  }
  // The glacier's snow sees the same rates but leaves them to the other part
  // of the cell.
  double& glacierSnow = glacierStorage[r][c];
  for (int l = 1; l <= layerCount_; ++l)
    if (g.landuse[static_cast<std::size_t>(l)][r][c] != nodata_) {
      double rate = g.potTranspiration[l][r][c];
      glacierEvaporation[r][c] += DrawDown(glacierSnow, rate);
    }
  double rate = g.potEvaporation[r][c];
  glacierEvaporation[r][c] += DrawDown(glacierSnow, rate);
}

void verdunstungsmodellklasse::BeginRealETStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                               std::int64_t month, std::int64_t year, std::int32_t) {
  if (moduleOn_ == 0) return;
  LogModuleStep(minute, hour, day, month, year, "real evapotranspir.", "");
  // The interception model may register its grid after this model was built.
  if (interceptionSlot_ == 0) interceptionSlot_ = FindGrid("interception_evaporation0");
  if (ratioSlot_ == 0) ratioSlot_ = FindGrid("ETR2ETP");
  ResetRealTables();
}

void verdunstungsmodellklasse::ResetRealTables() {
  for (LayerOutputs& layer : layers_) layer.realTranspirationTable.table->ResetZones();
  realEvaporationTable_.table->ResetZones();
}

void verdunstungsmodellklasse::RealETSubStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                             std::int64_t, std::int32_t) {}

void verdunstungsmodellklasse::EndRealETStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                             std::int64_t month, std::int64_t year, std::int32_t) {
  if (moduleOn_ == 0) return;
  const StepGrids g = FetchStepGrids();
  double** const interception = SlotData(interceptionSlot_);
  double** const glacierEvaporation = SlotData(glacierEvaporationSlot_);
  double** const ratio = SlotData(ratioSlot_);
  std::vector<zonalstatistic*> tables{realEvaporationTable_.table.get()};
  for (LayerOutputs& layer : layers_) tables.push_back(layer.realTranspirationTable.table.get());
  PrepareThreadSums(tables);
  // Tables, grids and settings taken once: in the loop the additions would
  // read them again from the model for every cell.
  zonalstatistic* const realEvaporation = tables[0];
  zonalstatistic* const* const layerTables = tables.data() + 1;  // 0..L
  const double nodata = nodata_;
  const int process = processNumber_, ncols = ncols_, layers = layerCount_;
  const int first = firstOwnRow_, last = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    const int thread = omp_get_thread_num();
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnBasinCell(g.zone, nodata, g.regions, process, r, c)) continue;
      // The glacier share v evaporates only from its snow.
      const double v = GlacierFraction(r, c), u = 1.0 - v;
      const int zone = ZoneIndexOf(g, r, c);
      auto add = [&](zonalstatistic* table, double value, double weight) {
        if (zone >= 0) table->AddValueOnThread(thread, r, c, zone, value, weight);
      };
      double layerSum = 0.0, potential = g.potEvaporation[r][c];
      for (int l = 1; l <= layers; ++l) {
        const auto i = static_cast<std::size_t>(l);
        const bool planted = g.landuse[i][r][c] != nodata;
        const double real = planted ? g.realTranspiration[i][r][c] : 0.0;
        layerSum += real;
        // The soil asks the plants' rate times their cover.
        if (planted)
          potential += g.potTranspiration[i][r][c] * (g.vegetationCover[i] != nullptr ? g.vegetationCover[i][r][c] : 1.0);
        add(layerTables[i], real, u);
        add(layerTables[i], 0.0, v);
      }
      if (ratio != nullptr)
        ratio[r][c] = etcell::RealToPotentialRatio(layerSum + g.realEvaporation[r][c], potential);
      // Every component, with or without an interception model: the soil
      // writes its evaporation and the layers' uptake, not the total.
      double& total = g.realTranspiration[0][r][c];
      total = g.snowEvaporation[r][c] + (interception != nullptr ? interception[r][c] : 0.0) +
              g.realEvaporation[r][c] + layerSum;
      const double glacierSnow = glacierEvaporation != nullptr ? glacierEvaporation[r][c] : g.snowEvaporation[r][c];
      add(layerTables[0], total * u + v * glacierSnow, 1.0);
      add(realEvaporation, g.realEvaporation[r][c], u);
      add(realEvaporation, 0.0, v);
    }
  }
  MergeThreadSums(tables);
  StoreRealOutputs(minute, hour, day, month, year);
}

void verdunstungsmodellklasse::StoreRealOutputs(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                std::int64_t month, std::int64_t year) {
  for (LayerOutputs& layer : layers_) {
    layer.realTranspirationTable.table->StoreLine(year, month, day, hour, minute, 1);
    WriteGridOutputs(layer.realTranspiration.slot, 1, 0);
  }
  realEvaporationTable_.table->StoreLine(year, month, day, hour, minute, 1);
  WriteGridOutputs(realEvaporation_.slot, 1, 0);
}
