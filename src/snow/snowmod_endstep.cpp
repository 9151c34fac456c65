// The end of the snow step: the member cells of the hydrologic response
// units, the redistribution, the zone statistics, the glacier runoff of the
// subbasins, the yearly glacier evaluation and the grid outputs.

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "framework/diaglog.h"
#include "framework/exactsum.h"
#include "framework/exchange.h"
#include "framework/gridfile.h"
#include "framework/gridpool.h"
#include "framework/textformat.h"
#include "snow/snowmod.h"

namespace {

using S = schneemodellklasse;

// Code of a member cell whose unit has no master in the unit table.
constexpr int kResponseUnitError = 1030;
constexpr double kMinutesPerDay = 1440.0;
// Unit numbers are ints.
constexpr double kLargestUnit = 2147483647.0;

// A zone record's share of one cell (weight, value and factor-weighted
// sums), as a statistics table adds it: the relative cell area (when given)
// weighs the value.
void AddToRecord(ExactSum* record, double** factorGrid, int r, int c, double value, double weight) {
  // A factor of -9999 or less counts as missing and leaves the factor at 1. With value 5, weight
  // 0.4 and factor 0.5 the record gains 0.4 in slot 0, 5 * 0.4 * 0.5 = 1 in slot 1 and 0.2 in slot
  // 2, so slot 1 over slot 2 gives back 5.
  double factor = 1.0;
  if (factorGrid != nullptr && factorGrid[r][c] > -9999.0) factor = factorGrid[r][c];
  record[0] += weight;
  record[2] += factor * weight;
  record[1] += weight * value * factor;
}

// The glaciated share of a subbasin's area.
double GlacierAreaShare(double glacierSum, double freeSum) {
  const double all = glacierSum + freeSum;
  // A subbasin without any area gets 0 instead of 0/0. Sums of 3 glaciated and 9 free give 0.25.
  return all > 0.0 ? glacierSum / all : 0.0;
}

// The step mean of a record; 0 without a positive weighted area.
double RecordMean(const ZoneRecord& record) {
  // Dividing by the factor-weighted sum, not by weightSum, cancels the cell factors that
  // AddToRecord put into valueSum.
  return record.factorWeightedSum > 0.0 ? record.valueSum / record.factorWeightedSum : 0.0;
}

}  // namespace

// The order matters: member cells take their master's values before the statistics read the grids,
// AddStepStatistics fills the melt sums that RouteGlacierRunoff consumes, and the yearly
// evaluation comes after the routing, so the step's runoff still uses the old glacier shares. The
// grids are written last and show the state after the evaluation. A module that is switched off
// only logs the step.
void schneemodellklasse::SnowEndOfStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                       std::int64_t month, std::int64_t year) {
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  if (moduleOn_ == 0) return;
  const ModelDate date{minute, hour, day, month, year};
  FetchKernelGrids();
  FetchStepGrids();
  SnowEndOfStepLoop();
  // Redistribution runs only without response units; with them, the member cells have just
  // received the master's redistribution grids as copies.
  if (responseUnitSwitch_ == 0 && Redistributes()) RedistributeSnow();
  AddStepStatistics();
  StoreStepStatistics(date);
  if (HasGlacierFractionGrid()) RouteGlacierRunoff(date);
  // Reset in each step, so that the firn columns of the budget line show 0 in a step without an
  // evaluation.
  snowTurnedToFirn_.assign(static_cast<std::size_t>(std::max(soilZoneCount_, 0)), 0.0);
  if (IsGlacierEvaluationStep(date)) EvaluateGlaciers();
  if (glacierBudgetDue_) {
    // RouteGlacierRunoff left four values per subbasin in the line; the firn values go behind all
    // of them, as the header has it. With 3 subbasins the line grows from 12 to 15 values. The
    // line waits until here because the evaluation is what fills the firn values.
    glacierBudgetLine_.insert(glacierBudgetLine_.end(), snowTurnedToFirn_.begin(), snowTurnedToFirn_.end());
    AppendGlacierBudgetLine(date, glacierBudgetLine_);
    glacierBudgetDue_ = false;
  }
  WriteStepOutputs(date);
}

// Gives each member cell of a response unit the state of the unit's master cell. The table of
// masters is built in the first call and kept; the list of grids to copy is rebuilt each time from
// the switches. A new per-cell state grid has to join that list, or the member cells keep their
// old values in it.
void schneemodellklasse::SnowEndOfStepLoop() {
  if (responseUnitSwitch_ == 0 || responseUnitGrid_ == nullptr || masterResponseUnitGrid_ == nullptr) return;
  double** const regions = Division().regions;
  if (!unitMastersFound_) {
    // Units 1 to the largest number of a master in the own rows, with every
    // marked cell of those rows as the units were numbered: a unit's master
    // may lie among another process's cells of a shared row, or elsewhere.
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
      const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols_);
      for (int c = columns.first; c <= std::min(columns.last, ncols_); ++c) {
        const double unit = responseUnitGrid_[r][c];
        // A cell is a master where the master grid is not nodata. The range test is written
        // negated so that a NaN unit is skipped too, before the cast to an integer.
        if (masterResponseUnitGrid_[r][c] == nodata_ || !(unit >= 1.0 && unit < kLargestUnit)) continue;
        const auto u = static_cast<std::size_t>(unit);
        // The table is indexed by unit number and gaps are filled with {0, 0}. Masters of units 1
        // and 4 alone give five entries, of which 2 and 3 stay at row 0, the mark for a unit
        // without a master here. If a unit has several marked cells, the last in row, then column
        // order counts.
        if (u >= unitMasterCells_.size()) unitMasterCells_.resize(u + 1, {0, 0});
        unitMasterCells_[u] = {r, c};
      }
    }
    unitMastersFound_ = true;
  }
  std::vector<double**> copied;
  for (SnowGridId id : {kTotalStorage, kSolidStorage, kLiquidStorage, kSnowDays, kSnowAge, kSnowFraction,
                        kRainFraction, kSnowcoverOutflow, kMeltFromSnowcover})
    copied.push_back(grids_[id].rows);
  copied.push_back(kernelGrids_.albedo);
  if (HasTemperatureGrids())
    for (SnowGridId id : {kSnowTemperature, kSurfaceTemperature}) copied.push_back(grids_[id].rows);
  if (Redistributes())
    for (SnowGridId id : {kInputMass, kMobileMass, kDeposition}) copied.push_back(grids_[id].rows);
  // The firn stack holds an array of levels per cell, so it cannot join the list of plain grids
  // and is copied level by level.
  double*** firn = nullptr;
  if (HasGlacierFractionGrid()) {
    for (GlacierGridId id : {kMeltFromFirn, kMeltFromIce}) copied.push_back(glacierGrids_[id].rows);
    if (DynamicGlacier()) {
      firn = firnStack_;
      for (GlacierGridId id : {kFirnTotal, kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier,
                               kTotalOnGlacier, kSnowMeltOnGlacier, kEvaporationOnGlacier})
        copied.push_back(glacierGrids_[id].rows);
      if (HasTemperatureGrids())
        for (GlacierGridId id : {kSurfTempOnGlacier, kSnowTempOnGlacier}) copied.push_back(glacierGrids_[id].rows);
    }
  }
  // Grids that are not in use are dropped once here, so that the cell loop can copy without
  // testing each pointer.
  copied.erase(std::remove(copied.begin(), copied.end(), nullptr), copied.end());

  FirstCode failure;
  const int first = firstOwnRow_, last = lastOwnRow_, ncols = ncols_, levels = firnLevels_;
  const ColumnRange* ranges = rowColumnRange_;
  double** const zone = domainZoneGrid_;
  double** const units = responseUnitGrid_;
  double** const masters = masterResponseUnitGrid_;
  const double nodata = nodata_;
  const int process = processNumber_;
  const std::vector<std::pair<int, int>>& masterCells = unitMasterCells_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    const ColumnRange columns = ColumnsOf(ranges, r, ncols);
    for (int c = columns.first; c <= std::min(columns.last, ncols); ++c) {
      // Masters are skipped, so the loop writes member cells only and reads master cells only.
      // That is why the rows can run on threads in whatever order.
      if (!IsOwnBasinCell(zone, nodata, regions, process, r, c) || masters[r][c] != nodata) continue;
      const double unit = units[r][c];
      // Units beyond the largest master found here, units below 1 and NaN are errors. A unit
      // inside the table that merely has no master here is not an error and is handled below.
      if (!(unit >= 1.0 && unit < static_cast<double>(masterCells.size()))) {
#pragma omp critical(tarvel_snow_log)
        log_ << "FATAL: the cell at row " << r << ", column " << c << " belongs to the hydrologic response unit "
             << unit << ", which is not in the table of hydrologic response units" << "[end-entry]";
        // The code is recorded instead of thrown, because an exception must not leave an OpenMP
        // loop. The remaining cells are still worked through, and Raise follows after the loop.
        failure.Record(kResponseUnitError);
        continue;
      }
      // A master this process does not hold leaves the member as it is.
      const auto [mr, mc] = masterCells[static_cast<std::size_t>(unit)];
      if (mr == 0) continue;
      for (double** grid : copied) grid[r][c] = grid[mr][mc];
      // Level 0 holds the cell's firn total and levels 1 to firnLevels_ the layers, hence one
      // value more than there are levels.
      if (firn != nullptr) std::copy(firn[mr][mc], firn[mr][mc] + levels + 1, firn[r][c]);
    }
  }
  failure.Raise();
}

// Adds the cells to the zone and subbasin tables, advances the running glacier mass balance and
// collects the melt sums for RouteGlacierRunoff. It is therefore not a pure reading pass: a second
// call in the same step would add the step's balance twice.
void schneemodellklasse::AddStepStatistics() {
  auto table = [](SnowStatistics& statistics) { return statistics.table.get(); };
  // The rows run on the threads; each table and melt sum adds each thread's
  // cells apart and all of them up exactly after the loop.
  const int threads = omp_get_max_threads();
  // Every table that the cell loop adds to has to be in this list, since PrepareThreadSums sets up
  // and MergeThreadSums collects the threads' sums from it.
  std::vector<zonalstatistic*> tables;
  for (SnowStatistics& statistics : statistics_) tables.push_back(statistics.table.get());
  for (GlacierTableId id : {kSnowWithoutGlacierTable, kFirnMeltTable, kIceMeltTable, kSnowMeltIceAreasTable,
                            kFirnTable, kMassBalanceTable, kMassBalancePartTable, kThawDepthTable})
    tables.push_back(glacierStatistics_[id].table.get());
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) tables.push_back(tracerTable_[i].statistics.get());
  PrepareThreadSums(tables);
  auto rows = [this](SnowGridId id) { return grids_[id].rows; };
  auto glacierRows = [this](GlacierGridId id) { return glacierGrids_[id].rows; };
  double** const solid = rows(kSolidStorage);
  double** const liquid = rows(kLiquidStorage);
  double** const snowTemperature = HasTemperatureGrids() ? rows(kSnowTemperature) : nullptr;
  double** const surfaceTemperature = HasTemperatureGrids() ? rows(kSurfaceTemperature) : nullptr;
  double** const input = rows(kInputMass);
  double** const mobile = rows(kMobileMass);
  double** const deposition = rows(kDeposition);
  double** const snowMeltOnGlacier = glacierRows(kSnowMeltOnGlacier);
  double** const firnTotal = DynamicGlacier() ? glacierRows(kFirnTotal) : nullptr;
  double** const balance = glacierRows(kMassBalance);
  double** const evaporationOnGlacier = glacierRows(kEvaporationOnGlacier);
  double** const regions = Division().regions;
  const bool glaciers = HasGlacierFractionGrid();
  const bool dynamic = glaciers && DynamicGlacier();
  const std::int32_t subbasins = std::max(soilZoneCount_, 0);
  const std::size_t block = static_cast<std::size_t>(subbasins) + 1;
  // Four blocks follow each other: ice melt, firn melt, snow melt on bare ice, and all outflow of
  // the glaciers' snow. Each block is indexed by subbasin from 1, with entry 0 left at zero. With
  // 3 subbasins a block has 4 records, so there are 16 records and 48 exact sums, and the firn
  // sums of subbasin 2 start at 3 * 4 + 3 * 2 = 18.
  glacierMeltSums_.assign(4 * block, ZoneRecord{});
  // Three sums per record, exact: process 0 takes the totals, the same
  // whatever the division.
  std::vector<ExactSum> meltSums(glaciers ? 3 * glacierMeltSums_.size() : 0);
  // Each thread adds into its own copy, so the loop needs no lock for the melt sums.
  std::vector<std::vector<ExactSum>> threadMeltSums(static_cast<std::size_t>(threads), meltSums);

  // Per cell: the snow tables with their grids, in table order.
  struct Column {
    SnowTableId id;
    double** grid;
  };
  const Column plain[] = {{kOutflowTable, rows(kSnowcoverOutflow)}, {kMeltOnlyTable, rows(kMeltFromSnowcover)},
                          {kSnowDaysTable, rows(kSnowDays)},         {kSnowAgeTable, rows(kSnowAge)},
                          {kSnowTable, rows(kSnowFraction)},        {kRainTable, rows(kRainFraction)},
                          {kAlbedoTable, kernelGrids_.albedo},      {kInputMassTable, input},
                          {kMobileMassTable, mobile},               {kDepositionTable, deposition}};
  // The tables and grids looked up once: per cell the loop only adds.
  struct Active {
    zonalstatistic* table;
    double** grid;
  };
  // Only pairs with both a table and a grid get in, which is why the cell loop uses them without a
  // null test.
  std::vector<Active> active;
  for (const Column& column : plain)
    if (column.grid != nullptr && table(statistics_[column.id]) != nullptr)
      active.push_back({table(statistics_[column.id]), column.grid});
  std::array<zonalstatistic*, kGlacierTableCount> glacierTables{};
  for (std::size_t id = 0; id < glacierTables.size(); ++id) glacierTables[id] = table(glacierStatistics_[id]);
  zonalstatistic* const totalTable = table(statistics_[kTotalStorageTable]);
  zonalstatistic* const snowTemperatureTable = table(statistics_[kSnowTemperatureTable]);
  zonalstatistic* const surfaceTemperatureTable = table(statistics_[kSurfaceTemperatureTable]);
  const bool permafrost = HasPermafrost();

  const int firstRow = firstOwnRow_, lastRow = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r) {
    const int thread = omp_get_thread_num();
    auto add = [thread](zonalstatistic* t, int row, int column, int zone, double value, double weight) {
      if (t != nullptr) t->AddValueOnThread(thread, row, column, zone, value, weight);
    };
    // These offsets have to match the block order that RouteGlacierRunoff reads: ice, firn, snow,
    // cover.
    ExactSum* const iceSums = threadMeltSums[static_cast<std::size_t>(thread)].data();
    ExactSum* const firnSums = iceSums + 3 * block;
    ExactSum* const snowSums = firnSums + 3 * block;
    ExactSum* const coverSums = snowSums + 3 * block;  // all of the glacier snow's outflow
    const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = columns.first; c <= std::min(columns.last, ncols_); ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, regions, processNumber_, r, c)) continue;
      const int code = static_cast<int>(domainZoneGrid_[r][c]);
      // The code is checked before it indexes zoneIndexByCode_; cells with a code outside 1 to
      // maxZoneCode_ enter no table and get no balance update.
      if (code < 1 || code > maxZoneCode_) continue;
      const int z = zoneIndexByCode_[code];
      const double water = solid[r][c] + liquid[r][c];
      add(totalTable, r, c, z, water, 1.0);
      for (const Active& column : active) column.table->AddValueOnThread(thread, r, c, z, column.grid[r][c], 1.0);
      // A temperature of a cell without snow is nodata and stays out.
      if (snowTemperature != nullptr && snowTemperature[r][c] > nodata_ + 1.0)
        add(snowTemperatureTable, r, c, z, snowTemperature[r][c], 1.0);
      // Nodata is told apart with a margin of 1, so values up to one above it are left out as
      // well.
      if (surfaceTemperature != nullptr && surfaceTemperature[r][c] > nodata_ + 1.0)
        add(surfaceTemperatureTable, r, c, z, surfaceTemperature[r][c], 1.0);

      // Fractions outside 0 to 1 are clamped, so that the weights g and 1 - g are never negative
      // and together make up one cell.
      const double g = glaciers ? std::clamp(glacierFraction_[r][c], 0.0, 1.0) : 0.0;
      if (glaciers) {
        zonalstatistic* withoutGlacier = glacierTables[kSnowWithoutGlacierTable];
        // The cell enters in two parts whose weights add to 1: the free part with its water, the
        // glacierized part with 0. With 50 mm of water and g = 0.2 the cell contributes 40 mm, the
        // free snow spread over the whole cell.
        add(withoutGlacier, r, c, z, water, 1.0 - g);
        add(withoutGlacier, r, c, z, 0.0, g);
      }
      const double subbasinCode = soilZoneGrid_[r][c];
      const int sc = subbasinCode == nodata_ ? -1 : static_cast<int>(subbasinCode);
      // Index 0 stands for no subbasin: a nodata or out-of-range code ends there, and the cell
      // then stays out of the glacier tables and melt sums.
      const int s = sc >= 0 && sc <= soilZoneMaxCode_ ? soilZoneIndex_[sc] : 0;
      if (glaciers && s >= 1 && s <= subbasins) {
        // Glacier tables weigh the glacierized part of the cell by g and the
        // rest by 1 - g with nothing.
        auto addParts = [&](GlacierTableId id, ExactSum* sums, double value) {
          // Both parts are added so that the weights sum to the whole cell and the means hold for
          // the subbasin's full area. A value of 30 with g = 0.25 adds 7.5 to the sum and 1 to the
          // weight.
          add(glacierTables[id], r, c, s, value, g);
          add(glacierTables[id], r, c, s, 0.0, 1.0 - g);
          if (sums != nullptr) {
            AddToRecord(sums + 3 * s, relCellArea_, r, c, value, g);
            AddToRecord(sums + 3 * s, relCellArea_, r, c, 0.0, 1.0 - g);
          }
        };
        if (g > 0.0) {
          // Snow melt on a glacier is booked once, by what lies under it. With 4 mm of snow melt
          // and 2 mm of firn melt, a cell with firn books 6 mm as firn melt and 0 as snow on ice;
          // a cell without firn books 2 mm and 4 mm. Without the dynamic glacier there is no firn
          // grid and all snow melt counts as snow on ice.
          const double onFirn = firnTotal != nullptr && firnTotal[r][c] > 0.0 ? 1.0 : 0.0;
          const double snowMelt = snowMeltOnGlacier != nullptr ? snowMeltOnGlacier[r][c] : 0.0;
          addParts(kFirnMeltTable, firnSums, onFirn * snowMelt + glacierRows(kMeltFromFirn)[r][c]);
          addParts(kIceMeltTable, iceSums, glacierRows(kMeltFromIce)[r][c]);
          addParts(kSnowMeltIceAreasTable, snowSums, (1.0 - onFirn) * snowMelt);
          // Takes the snow melt whether it fell on firn or on ice. It is a part of the three melts
          // above, not a fourth one, and must not be added to them.
          AddToRecord(coverSums + 3 * s, relCellArea_, r, c, snowMelt, g);
          AddToRecord(coverSums + 3 * s, relCellArea_, r, c, 0.0, 1.0 - g);
        } else {
          // A cell without a glacier still adds its full weight with no melt; without it the means
          // would hold for the glacier cells and not for the subbasin.
          for (auto [id, sums] : {std::pair{kFirnMeltTable, firnSums}, std::pair{kIceMeltTable, iceSums},
                                  std::pair{kSnowMeltIceAreasTable, snowSums}}) {
            add(glacierTables[id], r, c, s, 0.0, 1.0);
            AddToRecord(sums + 3 * s, relCellArea_, r, c, 0.0, 1.0);
          }
          AddToRecord(coverSums + 3 * s, relCellArea_, r, c, 0.0, 1.0);
        }
        if (dynamic && g > 0.0) {
          // A reference into the grid: the balance runs on from step to step. Snow 5 and rain 1
          // with snow melt 2, firn melt 0 and ice melt 1 raise it by 3.
          double& b = balance[r][c];
          b += rows(kSnowFraction)[r][c] + rows(kRainFraction)[r][c] - snowMeltOnGlacier[r][c] -
               glacierRows(kMeltFromFirn)[r][c] - glacierRows(kMeltFromIce)[r][c];
          if (deposition != nullptr) b += mobile[r][c] + deposition[r][c] - input[r][c];
          if (evaporationOnGlacier != nullptr) b -= evaporationOnGlacier[r][c];
          addParts(kFirnTable, nullptr, firnTotal[r][c]);
          addParts(kMassBalanceTable, nullptr, b);
          // Only the glacierized part is added here, with no zero for the rest, so this table's
          // mean holds for the glacier area while kMassBalanceTable's holds for the subbasin. For
          // the same reason cells without a glacier add nothing to it.
          add(glacierTables[kMassBalancePartTable], r, c, s, b, g);
        } else if (dynamic) {
          add(glacierTables[kFirnTable], r, c, s, 0.0, 1.0);
          add(glacierTables[kMassBalanceTable], r, c, s, 0.0, 1.0);
        }
      }
      // Thaw depth is grouped by the zone index z, unlike the other glacier tables around it,
      // which use the subbasin index s.
      if (permafrost) add(glacierTables[kThawDepthTable], r, c, z, thawDepth_[r][c], 1.0);

      // Cells with any glacier share stay out of the tracer statistics. Code added below this line
      // would not see them either.
      if (g > 0.0) continue;
      for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
        // An evaporating tracer is a concentration of the pack's water.
        const double weight = tracerRows_[i].evaporating != 0 ? water : 1.0;
        // With the water as weight, a cell holding 100 mm counts ten times as much as one with 10
        // mm, and a cell without water does not count at all.
        add(tracerTable_[i].statistics.get(), r, c, z, tracerTable_[i].storage.rows[r][c], weight);
      }
    }
  }
  // Has to come before the return below, as the snow tables need their threads' sums in runs
  // without glaciers too.
  MergeThreadSums(tables);
  if (!glaciers) return;
  for (const std::vector<ExactSum>& own : threadMeltSums)
    for (std::size_t i = 0; i < meltSums.size(); ++i) meltSums[i] += own[i];
  if (processCount_ > 1) exchange::ReduceExactSums(meltSums.data(), static_cast<int>(meltSums.size()), false);
  for (std::size_t i = 0; i < glacierMeltSums_.size(); ++i) {
    glacierMeltSums_[i].weightSum = meltSums[3 * i].Value();
    glacierMeltSums_[i].valueSum = meltSums[3 * i + 1].Value();
    glacierMeltSums_[i].factorWeightedSum = meltSums[3 * i + 2].Value();
  }
}

// Closes the step's line in the tables that AddStepStatistics filled. kGlacierMeltTable is left
// out because its records are only ready after RouteGlacierRunoff, which stores that line itself;
// the tracer tables follow in WriteStepOutputs.
void schneemodellklasse::StoreStepStatistics(const ModelDate& d) {
  auto store = [&](SnowStatistics& statistics) {
    if (statistics.table) statistics.table->StoreLine(d.year, d.month, d.day, d.hour, d.minute, 1);
  };
  for (SnowTableId id : {kTotalStorageTable, kOutflowTable, kMeltOnlyTable, kSnowDaysTable, kSnowAgeTable,
                         kSnowTable, kRainTable, kAlbedoTable, kSnowTemperatureTable, kSurfaceTemperatureTable,
                         kInputMassTable, kMobileMassTable, kDepositionTable})
    store(statistics_[id]);
  for (GlacierTableId id : {kSnowWithoutGlacierTable, kFirnMeltTable, kIceMeltTable, kSnowMeltIceAreasTable,
                            kFirnTable, kMassBalanceTable, kMassBalancePartTable, kThawDepthTable})
    store(glacierStatistics_[id]);
}

// Passes each subbasin's melt through three linear storages, for ice, firn and snow, and hands the
// outflow to the river inflow, the melt table and the budget line. Only process 0 computes, since
// it alone has the summed melt; the table's line is stored on every process that has the table.
void schneemodellklasse::RouteGlacierRunoff(const ModelDate& d) {
  SnowStatistics& total = glacierStatistics_[kGlacierMeltTable];
  const std::int32_t subbasins = std::max(soilZoneCount_, 0);
  const std::size_t block = static_cast<std::size_t>(subbasins) + 1;
  if (processNumber_ == 0 && glacierMeltSums_.size() == 4 * block) {
    const ZoneRecord* iceSums = glacierMeltSums_.data();
    const ZoneRecord* firnSums = iceSums + block;
    const ZoneRecord* snowSums = firnSums + block;
    const ZoneRecord* coverSums = snowSums + block;
    // Negative, so that exp(x / constant) is the share of a storage that remains after the step. A
    // step of 60 minutes gives -1, and a storage constant of 10 hours then keeps exp(-0.1), about
    // 0.905.
    const double x = -(timeStep_ / 60.0);  // hours
    // Melt in (and of it the glacier snow's outflow), content and outflow
    // of each subbasin's storages.
    std::vector<double> budget(kGlacierBudgetColumns * static_cast<std::size_t>(subbasins), 0.0);
    for (std::int32_t s = 1; s <= subbasins; ++s) {
      const ZoneRecord& ice = iceSums[s];
      ZoneRecord* out = total.records.size() > static_cast<std::size_t>(s) ? &total.records[s] : nullptr;
      const SubbasinGlacierShare& share = subbasinGlacierShare_[static_cast<std::size_t>(s)];
      double q = 0.0;
      if (share.hasGlacier) {
        const double rs = GlacierAreaShare(share.glacierSum, share.freeSum);
        double& qi = qIceSlr_[static_cast<std::size_t>(s)];
        double& qf = qFirnSlr_[static_cast<std::size_t>(s)];
        double& qs = qSnowSlr_[static_cast<std::size_t>(s)];
        double* line = &budget[kGlacierBudgetColumns * static_cast<std::size_t>(s - 1)];
        if (rs > 0.0) {
          // Linear storages: what is left of the storage plus the step's inflow.
          const double ei = std::exp(x / kIceEls_), ef = std::exp(x / kFirnEls_), es = std::exp(x / kSnowEls_);
          const double meltIce = RecordMean(ice), meltFirn = RecordMean(firnSums[s]);
          const double meltSnow = RecordMean(snowSums[s]);
          // The melt is a depth over the whole subbasin and the storages work per glaciated area,
          // hence the division by rs. With ei = 0.9, qi = 2, melt 1 mm and rs = 0.25 the inflow is
          // 4 mm and the new outflow 1.8 + 0.4 = 2.2 mm. The content goes from 18 to 19.8 mm,
          // which is 18 + 4 - 2.2, so the budget closes.
          qi = qi * ei + (1.0 - ei) * meltIce / rs;
          qf = qf * ef + (1.0 - ef) * meltFirn / rs;
          qs = qs * es + (1.0 - es) * meltSnow / rs;
          line[0] = meltIce + meltFirn + meltSnow;
          line[1] = RecordMean(coverSums[s]);
          // A storage whose outflow is Q per step holds Q e / (1 - e).
          line[2] = (qi * ei / (1.0 - ei) + qf * ef / (1.0 - ef) + qs * es / (1.0 - es)) * rs;
        } else {
          // Without glaciated area there is nothing to hold the water per area, and the division
          // by rs would fail, so the storages start again from 0.
          qi = qf = qs = 0.0;
        }
        // Multiplying by the glaciated share turns the outflow back into a depth over the whole
        // subbasin, the unit of the budget line.
        q = (qi + qf + qs) * rs;
        line[3] = q;
        // Scaled by the plain over the factor-weighted area sum, which is 1 when no cell factors
        // apply. With q = 2 and sums of 10 and 8 the river gets 2.5.
        const double river = ice.factorWeightedSum > 0.0 ? q * ice.weightSum / ice.factorWeightedSum : 0.0;
        if (static_cast<std::size_t>(s) < glacierRiverInflow_.size())
          glacierRiverInflow_[static_cast<std::size_t>(s)] = river;
        if (qg_ != nullptr) qg_[0][s] = river;
      }
      if (out != nullptr) {
        // Without a weighted area the subbasin shows nothing rather than 0/0.
        out->weightSum = ice.factorWeightedSum > 0.0 ? ice.weightSum : 0.0;
        // Chosen so that valueSum over factorWeightedSum gives the same number as the river inflow
        // above.
        out->valueSum = q * out->weightSum;
        out->factorWeightedSum = ice.factorWeightedSum;
      }
    }
    glacierBudgetLine_ = std::move(budget);
    // Set on process 0 only, so a single process appends to the budget file. SnowEndOfStep clears
    // the flag once the line is written.
    glacierBudgetDue_ = true;
  }
  if (total.table) total.table->StoreLine(d.year, d.month, d.day, d.hour, d.minute, 1);
}

void schneemodellklasse::AppendGlacierBudgetLine(const ModelDate& d, const std::vector<double>& values) {
  std::string text;
  // The empty file name marks the first call, which fixes the path, writes the header and opens
  // the file with "w", replacing an older one. Later calls append.
  const bool first = glacierBudgetFile_.empty();
  if (first) {
    glacierBudgetFile_ = kGlacierBudgetFileName;
    ApplyDefaultPath(outputDirectory_, glacierBudgetFile_);
    text = "YY\tMM\tDD\tHH\tmm";
    // The column order has to follow the values: four per subbasin, then one firn column for each.
    // Two subbasins give 5 date columns, 8 budget columns and 2 firn columns.
    for (std::int32_t s = 1; s <= soilZoneCount_; ++s) {
      const long long code = static_cast<long long>(soilZones_[static_cast<std::size_t>(s)].code);
      AppendFormat(text, "\t%lld_melt[mm]\t%lld_snow[mm]\t%lld_storage[mm]\t%lld_outflow[mm]", code, code, code,
                   code);
    }
    for (std::int32_t s = 1; s <= soilZoneCount_; ++s)
      AppendFormat(text, "\t%lld_firn[mm]", static_cast<long long>(soilZones_[static_cast<std::size_t>(s)].code));
    text += "\nglacier_budget_submodel:snow_model: per subbasin, mm over it: melt of ice, firn and snow on the "
            "glaciers that entered the glacier's linear storages in the step; snow: the part of it that left the "
            "glaciers' own snow cover (rain and snow melt); the storages' content at the end of the step; their "
            "outflow in the step; storage change = melt - outflow; firn: the snow on the glaciers that their "
            "yearly evaluation turned into firn\n";
  }
  AppendFormat(text, "%lld\t%lld\t%lld\t%lld\t%lld", static_cast<long long>(d.year), static_cast<long long>(d.month),
               static_cast<long long>(d.day), static_cast<long long>(d.hour), static_cast<long long>(d.minute));
  // Adding 0.0 turns a negative zero into a plain one, so that the file shows 0 and not -0.
  for (double v : values) AppendFormat(text, "\t%.15g", v + 0.0);
  text += '\n';
  const SigintIgnored quiet;  // a Ctrl-C must not cut a line in half
  CFile file(std::fopen(glacierBudgetFile_.c_str(), first ? "w" : "a"));
  bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // Buffered text may reach the disk only on closing, so a full disk can first show up here. The
  // handle is released beforehand so that CFile does not close it a second time.
  if (file && std::fclose(file.release()) != 0) written = false;
  if (!written) {
    log_ << "FATAL: error writing file for the glacier budget " << glacierBudgetFile_
         << "\n-> check disk space or user rights\n" << "[end-entry]";
    throw 65;
  }
}

bool schneemodellklasse::IsGlacierEvaluationStep(const ModelDate& d) const {
  if (!HasGlacierFractionGrid() || !DynamicGlacier()) return false;
  if (d.day != gmbEvalDay_ || d.month != gmbEvalMonth_) return false;
  // True for the step that ends at midnight of the evaluation day: hour 23, minute 0 and one hour
  // to the interval's end give 1380 + 60 = 1440. The rounding down leaves whole minutes, which
  // makes the exact comparison below workable.
  const double end = static_cast<double>(d.hour) * 60.0 + std::floor(minToIntEndHours_ * 60.0 + d.minute);
  return end == kMinutesPerDay;
}

// Turns the year's snow into the youngest firn layer and moves the older layers one level on.
// Without separate snow grids for the glacier the cell's ordinary snow cover is used instead.
void schneemodellklasse::AgeFirn(int r, int c) {
  auto& g = glacierGrids_;
  double** const onGlacier = g[kTotalOnGlacier].rows;
  double** const snow = onGlacier != nullptr ? onGlacier : grids_[kTotalStorage].rows;
  double* const level = firnStack_[r][c];
  double total = 0.0;
  if (firnLevels_ >= 1) {
    // Runs from the last level down so that each value is read before it is overwritten. Levels
    // 10, 20, 30 with 5 of snow become 5, 10, 20; the former last level leaves the stack and the
    // total is 35.
    for (int k = firnLevels_; k >= 2; --k) {
      // Levels of cells that had no glacier at the start hold nodata.
      level[k] = level[k - 1] == nodata_ ? 0.0 : level[k - 1];
      total += level[k];
    }
    level[1] = snow[r][c];
    total += level[1];
  }
  // The total is kept twice, in level 0 and in the firn grid, and the two have to stay equal.
  level[0] = g[kFirnTotal].rows[r][c] = total;
  snow[r][c] = 0.0;
  if (onGlacier != nullptr) {
    g[kSolidOnGlacier].rows[r][c] = g[kLiquidOnGlacier].rows[r][c] = 0.0;
  } else {
    grids_[kSolidStorage].rows[r][c] = grids_[kLiquidStorage].rows[r][c] = 0.0;
  }
}

void schneemodellklasse::EvaluateGlacierCell(int r, int c) {
  auto& g = glacierGrids_;
  double& total = grids_[kTotalStorage].rows[r][c];
  double& solid = grids_[kSolidStorage].rows[r][c];
  double& liquid = grids_[kLiquidStorage].rows[r][c];
  double** const onGlacier = g[kTotalOnGlacier].rows;
  double& code = GridPoolArray()[glacierCodesSlot_].data[r][c];
  double& fraction = glacierFraction_[r][c];
  double& balance = g[kMassBalance].rows[r][c];
  const double most = maxSnowPackToCreateGlacier_;

  // Snow above the most a cell keeps goes onto its glacierized part.
  auto moveExcess = [&](double share, double layerTemperature) {
    // The excess is a depth over the free part; spread converts it to a depth over the glacierized
    // part. With 1200 mm, a most of 1000 and a share of 0.2, e is 200 and spread is 4: the glacier
    // gains 800 mm, and 200 * 0.8 equals 800 * 0.2. The share must lie above 0, which both callers
    // ensure by their own checks or the size of a new glacier.
    const double e = total - most;
    const double spread = (1.0 - share) / share;
    const double solidPart = e * solid / total, liquidPart = e * liquid / total;
    g[kTotalOnGlacier].rows[r][c] += e * spread;
    g[kSolidOnGlacier].rows[r][c] += solidPart * spread;
    g[kLiquidOnGlacier].rows[r][c] += liquidPart * spread;
    total -= e;
    solid -= solidPart;
    liquid -= liquidPart;
    balance += e;
    // The layer stack describes the same free snow, so the excess is taken out of it too.
    if (layeredSnow_) AddSnowToLayerStack(r, c, false, 1.0, -e, layerTemperature);
  };

  if (fraction > 0.0) {
    if (fraction < 1.0 && total > most && onGlacier != nullptr) {
      moveExcess(fraction, 0.0);
    } else if (fraction >= 1.0) {
      total = liquid = solid = 0.0;
    }
    g[kCodesOld].rows[r][c] = code;
    AgeFirn(r, c);
    return;
  }
  // The cell becomes a glacier only with snow strictly above the limit; a NaN total also ends
  // here.
  if (!(total > most)) return;
  // A new glacier cell.
  if (code < 0.0)
    code = -1.0;
  else
    g[kCodesOld].rows[r][c] = code;
  fraction = g[kFractionOld].rows[r][c] = relSizeNewGlacier_;
  if (onGlacier != nullptr) {
    // The new glacier part first gets the same snow depth as the free part, then the excess. With
    // 1200 mm, a limit of 1000 and a size of 0.2 it reaches 1200 + 800 = 2000 mm, and the cell
    // still holds 0.8 * 1000 + 0.2 * 2000 = 1200 mm.
    onGlacier[r][c] = total;
    g[kLiquidOnGlacier].rows[r][c] = liquid;
    g[kSolidOnGlacier].rows[r][c] = solid;
    moveExcess(relSizeNewGlacier_, layeredSnow_ ? SnowLayerTemperature(r, c, 0.0) : 0.0);
  }
  double* const level = firnStack_[r][c];
  for (int k = 2; k <= firnLevels_; ++k) level[k] = 0.0;
  double** const snow = onGlacier != nullptr ? onGlacier : grids_[kTotalStorage].rows;
  const double firn = firnLevels_ >= 1 ? snow[r][c] : 0.0;
  if (firnLevels_ >= 1) level[1] = firn;
  level[0] = g[kFirnTotal].rows[r][c] = firn;
  snow[r][c] = 0.0;
  if (onGlacier != nullptr) {
    g[kSolidOnGlacier].rows[r][c] = g[kLiquidOnGlacier].rows[r][c] = 0.0;
  } else {
    solid = liquid = 0.0;
  }
  // An assignment, which replaces what moveExcess added to the balance: a new glacier starts with
  // its first firn as both current and old balance.
  balance = g[kOldMassBalance].rows[r][c] = firn;
}

// Keeps each cell's water when its glacier share changes, by mixing the snow of the area that
// changes sides into the cover that grows. The argument holds the shares before the change, row by
// row over the own rows with ncols_ values each; glacierFraction_ must already hold the new ones.
void schneemodellklasse::MoveSnowOfChangedShare(const std::vector<double>& before) {
  auto& g = glacierGrids_;
  if (g[kTotalOnGlacier].rows == nullptr || g[kSolidOnGlacier].rows == nullptr ||
      g[kLiquidOnGlacier].rows == nullptr)
    return;
  double** const regions = Division().regions;
  const std::array<std::pair<double**, double**>, 3> covers{{{grids_[kTotalStorage].rows, g[kTotalOnGlacier].rows},
                                                             {grids_[kSolidStorage].rows, g[kSolidOnGlacier].rows},
                                                             {grids_[kLiquidStorage].rows, g[kLiquidOnGlacier].rows}}};
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = columns.first; c <= std::min(columns.last, ncols_); ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, regions, processNumber_, r, c) ||
          soilZoneGrid_[r][c] == nodata_)
        continue;
      const double was = std::clamp(before[static_cast<std::size_t>(r - firstOwnRow_) *
                                               static_cast<std::size_t>(ncols_) +
                                           static_cast<std::size_t>(c - 1)],
                                    0.0, 1.0);
      const double now = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
      // Besides saving work this protects the divisions below: a larger share is above 0, and a
      // smaller one leaves 1 - now above 0.
      if (now == was) continue;
      for (const auto& [freeCover, glacierCover] : covers) {
        double& free = freeCover[r][c];
        double& onGlacier = glacierCover[r][c];
        if (now > was) {
          // With a share growing from 0.2 to 0.5, 100 mm free and 400 mm on the glacier, the
          // glacier gets (80 + 30) / 0.5 = 220 mm. The cell holds 160 mm before and after.
          onGlacier = (was * onGlacier + (now - was) * free) / now;
          if (now >= 1.0) free = 0.0;
        } else {
          // The way back: from 0.5 to 0.2 with 100 mm free and 220 mm on the glacier, the free
          // part gets (50 + 66) / 0.8 = 145 mm, and the cell keeps its 160 mm.
          free = ((1.0 - was) * free + (was - now) * onGlacier) / (1.0 - now);
          if (now <= 0.0) onGlacier = 0.0;
        }
      }
    }
  }
}

// Mean snow water over the whole cell, each cover weighted by its share. Without separate glacier
// snow grids the one cover counts for the whole cell.
double schneemodellklasse::SnowOfCell(int r, int c) const {
  const auto& g = glacierGrids_;
  const double free = grids_[kSolidStorage].rows[r][c] + grids_[kLiquidStorage].rows[r][c];
  if (g[kSolidOnGlacier].rows == nullptr || g[kLiquidOnGlacier].rows == nullptr) return free;
  const double f = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
  return (1.0 - f) * free + f * (g[kSolidOnGlacier].rows[r][c] + g[kLiquidOnGlacier].rows[r][c]);
}

// Runs in three stages: each process ages its own cells, process 0 alone balances the glacier
// areas on the gathered grids, and each process then adapts its snow and storages to the new
// shares. All processes have to call it in the same step because of the exchanges.
void schneemodellklasse::EvaluateGlaciers() {
  double** const regions = Division().regions;
  // Per subbasin, the snow that the cells' evaluation took from the covers:
  // the glaciers' snow becomes their youngest firn.
  std::vector<ExactSum> firn(static_cast<std::size_t>(std::max(soilZoneCount_, 0)) + 1);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = columns.first; c <= std::min(columns.last, ncols_); ++c) {
      // The glacier grids hold values in the subbasins only.
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, regions, processNumber_, r, c)) continue;
      if (soilZoneGrid_[r][c] == nodata_) continue;
      // Measured around the cell's evaluation, the difference is only the snow that became firn,
      // since moving excess between the covers keeps the cell's mean. In the example of a new
      // glacier, 1200 mm becomes 0.8 * 1000 = 800 mm, so 400 mm turned into firn.
      const double before = SnowOfCell(r, c);
      EvaluateGlacierCell(r, c);
      const int code = static_cast<int>(soilZoneGrid_[r][c]);
      const std::int32_t index = code >= 0 && code <= soilZoneMaxCode_ ? soilZoneIndex_[code] : 0;
      if (index >= 1 && static_cast<std::size_t>(index) < firn.size())
        firn[static_cast<std::size_t>(index)] += before - SnowOfCell(r, c);
    }
  }
  if (processCount_ > 1) exchange::ReduceExactSums(firn.data(), static_cast<int>(firn.size()), false);
  for (std::size_t s = 1; s < firn.size() && s <= snowTurnedToFirn_.size() && s < subbasinGlacierShare_.size(); ++s) {
    // Uses the subbasin sums from before BuildSubbasinGlacierShare runs below; glaciated and free
    // area together give the depth over the whole subbasin.
    const double cells = subbasinGlacierShare_[s].glacierSum + subbasinGlacierShare_[s].freeSum;
    snowTurnedToFirn_[s - 1] = cells > 0.0 ? firn[s].Value() / cells : 0.0;
  }
  // Taken after the cells' evaluation, because new glacier cells have already divided their snow
  // by then; only the change by the area balance is left for MoveSnowOfChangedShare.
  std::vector<double> sharesBefore(
      static_cast<std::size_t>(std::max(lastOwnRow_ - firstOwnRow_ + 1, 0)) * static_cast<std::size_t>(ncols_), 0.0);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      sharesBefore[static_cast<std::size_t>(r - firstOwnRow_) * static_cast<std::size_t>(ncols_) +
                   static_cast<std::size_t>(c - 1)] = glacierFraction_[r][c];

  auto& g = glacierGrids_;
  const int fractionSlot = RequireGrid("GlacierizedCells");
  const int codesSlot = RequireGrid("GlacierCodes");
  // The old fractions and codes and the firn grid go back too: process 0's
  // changes of other processes' cells must not depend on the division.
  const GlacierGridId gathered[] = {kFractionOld, kCodesOld, kMassBalance, kOldMassBalance, kFirnTotal};
  for (GlacierGridId id : gathered) GatherGridStripsInPlace(g[id].slot, g[id].rows);
  MPISyncStack(firnSlot_, firnStack_);
  GatherGridStripsInPlace(fractionSlot, nullptr);
  GatherGridStripsInPlace(codesSlot, nullptr);
  if (processNumber_ == 0) {
    BeforeGlacierAreaBalance();
    BalanceGlacierArea();
    SpreadLostGlacierBalance(-1);
  }
  ScatterGridStrips(fractionSlot, nullptr);
  ScatterGridStrips(codesSlot, nullptr);
  // The neighbours' rows too, which the soil and the groundwater read.
  ExchangeHaloStrips(fractionSlot, nullptr);
  for (GlacierGridId id : gathered) ScatterGridStrips(g[id].slot, g[id].rows);
  MPIScatterStack(firnSlot_, firnStack_);
  // Needs the new fractions that have just come back from process 0, so it cannot move above the
  // scatter calls.
  MoveSnowOfChangedShare(sharesBefore);
  log_ << "DEBUG: glaciers changed, updating glaicerlist now..." << "[end-entry]";
  // The linear storages hold their water per glaciated area: a glacier that
  // grows or shrinks keeps the subbasin's water in them, not their depth.
  std::vector<double> oldShares(subbasinGlacierShare_.size(), 0.0);
  // The shares have to be saved here, as the next call rebuilds the table they come from.
  for (std::size_t s = 0; s < oldShares.size(); ++s)
    oldShares[s] = GlacierAreaShare(subbasinGlacierShare_[s].glacierSum, subbasinGlacierShare_[s].freeSum);
  BuildSubbasinGlacierShare();
  for (std::size_t s = 1; s < oldShares.size() && s < qIceSlr_.size(); ++s) {
    const double now = GlacierAreaShare(subbasinGlacierShare_[s].glacierSum, subbasinGlacierShare_[s].freeSum);
    if (!(oldShares[s] > 0.0) || !(now > 0.0) || now == oldShares[s]) continue;
    // A share growing from 0.2 to 0.25 scales the storages by 0.8: an outflow of 10 becomes 8, and
    // 10 * 0.2 equals 8 * 0.25 over the subbasin.
    const double scale = oldShares[s] / now;
    for (std::vector<double>* storage : {&qIceSlr_, &qFirnSlr_, &qSnowSlr_}) (*storage)[s] *= scale;
  }

  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = columns.first; c <= std::min(columns.last, ncols_); ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, regions, processNumber_, r, c)) continue;
      double& balance = g[kMassBalance].rows[r][c];
      double& old = g[kOldMassBalance].rows[r][c];
      // A glacier cell's balance is not reset: it runs on, and the old balance keeps the value of
      // this evaluation. Cells that have lost their glacier, or lie outside the subbasins, start
      // again from 0 in both.
      if (soilZoneGrid_[r][c] != nodata_ && glacierFraction_[r][c] > 0.0)
        old = balance;
      else
        balance = old = 0.0;
    }
  }
}

void schneemodellklasse::WriteStepOutputs(const ModelDate& d) {
  auto write = [this](const SnowGrid& grid) {
    // Grids that are not allocated or have no pool slot are passed over, so the lists below can
    // name grids that a configuration lacks.
    if (grid.rows != nullptr && grid.slot > 0) WriteGridOutputs(grid.slot, 1, 0);
  };
  for (SnowGridId id : {kTotalStorage, kSolidStorage, kLiquidStorage, kSnowDays, kSnowAge, kSnowFraction,
                        kRainFraction, kSnowcoverOutflow, kMeltFromSnowcover})
    write(grids_[id]);
  if (Redistributes())
    for (SnowGridId id : {kInputMass, kMobileMass, kDeposition}) write(grids_[id]);
  if (HasTemperatureGrids())
    for (SnowGridId id : {kSnowTemperature, kSurfaceTemperature}) write(grids_[id]);
  if (HasGlacierFractionGrid()) {
    write(glacierGrids_[kMeltFromFirn]);
    write(glacierGrids_[kMeltFromIce]);
    if (DynamicGlacier()) {
      WriteRegisteredGrid(firnSlot_);
      for (GlacierGridId id : {kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier, kTotalOnGlacier,
                               kSnowMeltOnGlacier})
        write(glacierGrids_[id]);
      if (HasTemperatureGrids())
        for (GlacierGridId id : {kSurfTempOnGlacier, kSnowTempOnGlacier}) write(glacierGrids_[id]);
      write(glacierGrids_[kEvaporationOnGlacier]);
    }
  }
  // Entry 0 is not used, as in AddStepStatistics. The tracer tables get their line here, after the
  // merge of the threads' sums.
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    ModuleTracer& tracer = tracerTable_[i];
    if (tracer.statistics) tracer.statistics->StoreLine(d.year, d.month, d.day, d.hour, d.minute, 1);
    if (tracer.storageSlot > 0) WriteGridOutputs(tracer.storageSlot, 1, 0);
  }
}
