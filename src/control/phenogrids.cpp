// The dynamic-phenology part of the land-use grid set-up: the state grids
// taken from the pool or registered in it, the entries bound to them and
// their start-of-run values.

#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/phenosetup.h"

void defaultini::StartPhenologyEntries() {
  if (landuseTable_ == nullptr) return;
  const int entries = landuseTable_[0].GetRecordCode();
  for (int i = 1; i <= entries; ++i)
    landuseTable_[i].InitPhenologyStart(static_cast<int>(startDate_.day), static_cast<int>(startDate_.month),
                                        static_cast<int>(startDate_.year));
}

void defaultini::TakePhenologyDailyGrids(PhenologyGridSet& phenology, int firstRow, int lastRow,
                                         bool& newMovingAverage, bool& newHistory) {
  constexpr int kLastHistoryLevel = kMovingAverageHistoryLevels - 1;
  GridPoolEntry* pool = GridPoolArray();
  int position = 0;
  phenology.temperatureAvg = TakeOrRegisterLanduseGrid("TemperatureAVG", firstRow, lastRow, position);
  // The moving average is written whenever the daily mean is.
  const int movingAverageWriteCode = pool[position].unitsDigit;
  phenology.startDayOfLeaveFall = TakeOrRegisterLanduseGrid("StartDayOfLeaveFall", firstRow, lastRow, position);

  position = FindGrid("TemperatureMOVAVG7");
  if (position != 0) {
    GridPoolEntry& entry = pool[position];
    newMovingAverage = false;
    newHistory = entry.stack == nullptr;
    if (newHistory) {
      // The slot's owner frees its stack with the grid.
      entry.stack = Alloc3DMatrix(firstRow, lastRow, 1, ncols_, kLastHistoryLevel, nrows_);
      entry.layerCount = kLastHistoryLevel;
    } else if (entry.layerCount != kLastHistoryLevel) {
      // The daily means would be written past the end of each cell's history.
      log_ << "FATAL: the history stack of TemperatureMOVAVG7 has " << entry.layerCount + 1 << " levels, expected "
           << kMovingAverageHistoryLevels << "[end-entry]";
      throw 24;
    }
    phenology.temperatureMovAvg7 = entry.data;
    phenology.history = entry.stack;
    return;
  }
  double** grid = matrix(firstRow, lastRow, 1, ncols_, nrows_);
  double*** history = nullptr;
  try {
    history = Alloc3DMatrix(firstRow, lastRow, 1, ncols_, kLastHistoryLevel, nrows_);
    RegisterLanduseGrid("TemperatureMOVAVG7", grid, history, kLastHistoryLevel, movingAverageWriteCode, firstRow,
                        lastRow);
  } catch (...) {
    Free3DMatrix(history, 1, nrows_);
    FreeMatrix(grid, firstRow, lastRow, 1, ncols_);
    throw;
  }
  newMovingAverage = newHistory = true;
  phenology.temperatureMovAvg7 = grid;
  phenology.history = history;
}

bool defaultini::TakeStartTimesStack(PhenologyGridSet& phenology, int layer) {
  const auto l = static_cast<std::size_t>(layer);
  const std::string name = "MultipleStartTimes" + std::to_string(layer);
  // A stack-only slot has no data grid: look past such slots.
  int position = FindGrid(name, true);
  const bool made = position == 0;
  double*** stack = nullptr;
  if (!made) {
    // An initial state, typically the "_End" stack of an earlier run: its
    // lists are the cells' own only when they have this table's length.
    const GridPoolEntry& entry = GridPoolArray()[position];
    const int levels = entry.stack != nullptr ? entry.layerCount + 1 : 0;
    if (levels != tableFixPointCount_ + 1) {
      log_ << "FATAL: the initial state stack MultipleStartTimes" << layer << " has " << levels
           << " levels, expected " << tableFixPointCount_ + 1
           << " (the largest fix-point count of the land-use table + 1); it was written with another land-use table"
           << "[end-entry]";
      throw 24;
    }
    stack = entry.stack;
  } else {
    // Every process keeps every row: the records index the lists by cell.
    stack = Alloc3DMatrix(1, nrows_, 1, ncols_, tableFixPointCount_, nrows_);
    phenologyStack_[l] = stack;
    position = RegisterLanduseGrid(name, nullptr, stack, tableFixPointCount_, 3, 1, static_cast<int>(nrows_));
  }
  // Held as the phenology state stack from here: layer 1 is written at release.
  phenologyStack_[l] = stack;
  phenology.layers[l].multipleStartTimes = stack;
  phenologyStartTimesByLayer_[l] = stack;
  if (layer == 1) {
    phenologyStackPosition_ = position;
    phenologyLayerCount_ = tableFixPointCount_;
  }
  return made;
}

void defaultini::TakePhenologyLayerGrids(PhenologyGridSet& phenology, int layer, int firstRow, int lastRow) {
  const auto l = static_cast<std::size_t>(layer);
  const std::string number = std::to_string(layer);
  PhenologyLayerGrids& states = phenology.layers[l];
  int position = 0;
  states.sumOfForcingUnits = TakeOrRegisterLanduseGrid("SumOfForcingUnits" + number, firstRow, lastRow, position);
  states.phenoStart = TakeOrRegisterLanduseGrid("Pheno_start" + number, firstRow, lastRow, position);
  states.sumOfChillingUnits = TakeOrRegisterLanduseGrid("SumOfChillingUnits" + number, firstRow, lastRow, position);
  states.fstarForcingThreshold =
      TakeOrRegisterLanduseGrid("FStar_ForcingThreshold" + number, firstRow, lastRow, position);
  forcingUnitsByLayer_[l] = states.sumOfForcingUnits;
  phenoStartByLayer_[l] = states.phenoStart;
  fstarThresholdByLayer_[l] = states.fstarForcingThreshold;
}

void defaultini::InitialisePhenology(const PhenologyGridSet& phenology, std::span<const LanduseRecord> table,
                                     const std::vector<bool>& newStartTimes, bool newMovingAverage,
                                     bool newHistory, int firstRow, int lastRow) {
  const LanduseGridSet& grids = *landuseGrids_;
  const int entries = static_cast<int>(table.size()) - 1;
  for (int i = 1; i <= entries; ++i) {
    const int method = landuseTable_[i].GetMethod();
    if (method < 3 || method > 6) continue;
    landuseTable_[i].BindCellReferences(cellFixPoints_ ? phenologyStartTimesByLayer_.data() : nullptr,
                                        phenoStartByLayer_.data(), fstarThresholdByLayer_.data(),
                                        forcingUnitsByLayer_.data(), tableFixPointCount_);
  }
  const int startDay = LanduseRecord::DayOfYear(static_cast<int>(startDate_.day),
                                                static_cast<int>(startDate_.month),
                                                static_cast<int>(startDate_.year));
  for (std::size_t l = 1; l < newStartTimes.size(); ++l)
    if (newStartTimes[l])
      InitialiseCellFixPointLists(grids, phenology, table, static_cast<int>(l), startDay, static_cast<int>(nrows_),
                                  firstRow, lastRow);
  if (newMovingAverage || newHistory)
    InitialiseMovingAverage(grids, phenology, firstRow, lastRow, newMovingAverage, newHistory);
  std::vector<std::int64_t> chillingKnown = InitialisePhenologyStates(grids, phenology, table, firstRow, lastRow);
  // Every process must clear the same flags, whichever holds the cells.
  exchange::ReduceToAll(chillingKnown.data(), static_cast<int>(chillingKnown.size()), exchange::Reduction::kMax);
  for (int i = 1; i <= entries; ++i)
    if (chillingKnown[static_cast<std::size_t>(i)] != 0) landuseTable_[i].SetForcingOnly(false);
}
