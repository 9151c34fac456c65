/*
 * Numbers the distinct zone codes of a grid from 1 in ascending order and sums the cells and area
 * weights of each zone. Process 0 alone walks the grid, once to collect the codes and once to
 * count, and then broadcasts the result. In that result the index leads from a code to its rank
 * and the table from a rank to its record, with record 0 kept for the whole area. The member
 * function at the end runs a model's soil zone grid through this and hands both arrays to its
 * caller.
 */
#include "framework/zonerank.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/modelobj.h"
#include "framework/teilmod.h"

namespace {

// Collecting and counting use the same rule, so that a non-integral cell
// value is counted in the zone it was collected for.
double CellCode(ZoneRankingKind kind, double value) {
  // A value of 2.6 is zone 3 in a subbasin grid but zone 2 in other grids.
  return kind == ZoneRankingKind::kSubbasins ? std::floor(value + 0.5) : std::trunc(value);
}

template <typename Visit>
void ForEachDataCell(const ZoneGridInput& grid, Visit visit) {
  for (std::int32_t row = 1; row <= grid.nrows; ++row) {
    std::int32_t first = 1, last = grid.ncols;
    // The range is clamped to the grid; a row whose first column lies beyond its last is skipped.
    if (grid.columnRange != nullptr) {
      first = std::max(grid.columnRange[row].first, 1);
      last = std::min(grid.columnRange[row].last, grid.ncols);
    }
    for (std::int32_t column = first; column <= last; ++column) {
      const double value = grid.data[row][column];
      if (value != grid.nodata) visit(row, column, value);
    }
  }
}

ZoneRanking BuildRanking(DiagnosticsLog& log, const ZoneGridInput& grid) {
  log << "ranking zones from " << grid.fileName << " for " << grid.moduleName << "[end-entry]";
  const bool subbasins = grid.kind == ZoneRankingKind::kSubbasins;
  // Slot 0 is taken from the start, so zones begin at 1 and a 0 in workIndex can mean "not seen
  // yet".
  std::vector<ZoneRecord> work(1);
  if (subbasins) work[0] = ZoneRecord{0.0, 0.0, 1.0, 1.0, 0.0};
  std::vector<std::int32_t> workIndex(static_cast<std::size_t>(kMaxZoneCode) + 1, 0);
  std::int32_t count = 0, highestCode = 0;

  ForEachDataCell(grid, [&](std::int32_t, std::int32_t, double value) {
    const double rounded = CellCode(grid.kind, value);
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too,
    // before the cast to an integer index.
    if (!(rounded >= 0.0 && rounded <= kMaxZoneCode)) {
      if (subbasins)
        log << "FATAL: wrong zone index in " << grid.fileName << "!\n Zones have to range from 0 to "
            << kMaxZoneCode << "!" << "[end-entry]";
      else
        log << "FATAL: invalid zone code in " << grid.fileName << "!\n (codes has to be between 0 and "
            << kMaxZoneCode << ")!" << "[end-entry]";
      throw 3;
    }
    const auto code = static_cast<std::int32_t>(rounded);
    if (workIndex[code] != 0) return;
    if (++count > kMaxCollectedZones) {
      log << "FATAL: too much zones in " << grid.fileName << ", (max. " << kMaxCollectedZones
          << (subbasins ? "!)" : ")!") << "[end-entry]";
      throw 4;
    }
    highestCode = std::max(highestCode, code);
    workIndex[code] = count;
    // The record keeps the unrounded value of the first cell found; CellCode leads it back to the
    // same index slot.
    work.push_back(ZoneRecord{0.0, 0.0, value, 0.0, 0.0});
  });

  // Codes are distinct once rounded, so any sort gives the exchange passes'
  // order.
  std::sort(work.begin() + 1, work.end(),
            [](const ZoneRecord& a, const ZoneRecord& b) { return a.code < b.code; });
  // Sorting moved the records, so the collection numbers are replaced by ranks: codes found in the
  // order 7, 2, 5 end with ranks 3, 1, 2.
  for (std::int32_t k = 1; k <= count; ++k)
    workIndex[static_cast<std::size_t>(CellCode(grid.kind, work[k].code))] = k;

  ZoneRanking ranking;
  ranking.count = count;
  ranking.highestCode = highestCode;
  ranking.table = std::make_unique<ZoneRecord[]>(static_cast<std::size_t>(count) + 1);
  std::copy(work.begin(), work.end(), ranking.table.get());
  // Sized by the highest code, not by the count; codes in between that no cell has stay 0.
  ranking.index = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(highestCode) + 1);
  std::copy_n(workIndex.begin(), highestCode + 1, ranking.index.get());

  ZoneRecord* table = ranking.table.get();
  ForEachDataCell(grid, [&](std::int32_t row, std::int32_t column, double value) {
    ZoneRecord& zone = table[workIndex[static_cast<std::size_t>(CellCode(grid.kind, value))]];
    // Without area weights each cell counts as 1, and weightSum then equals valueSum.
    const double weight = grid.relCellArea != nullptr ? grid.relCellArea[row][column] : 1.0;
    zone.valueSum += 1.0;
    zone.weightSum += weight;
    zone.factorWeightedSum += weight;
  });

  // A whole-number total would give shares above 1 for fractional weights.
  double totalWeight = 0.0;
  for (std::int32_t k = 1; k <= count; ++k) totalWeight += table[k].weightSum;
  if (count == 0 || totalWeight == 0.0) {
    log << (subbasins ? "FATAL: all cells in " : "FATAL: all cells in the zone grid ") << grid.fileName
        << " are NODATA!" << "[end-entry]";
    throw 7;
  }
  // Shares of the total: weights 3 and 1 give 0.75 and 0.25.
  for (std::int32_t k = 1; k <= count; ++k) table[k].relativeArea = table[k].weightSum / totalWeight;
  // Record 0 holds an area instead of a share: cellsize 500 and total weight 8 give 2.0.
  table[0].relativeArea = grid.cellsize * totalWeight * grid.cellsize / 1000000.0;
  if (subbasins && count > kMaxSubbasins) {
    log << "FATAL: too much subbasins (" << count << ") in " << grid.moduleName << " (max. "
        << kMaxSubbasins << "). Ende!" << "[end-entry]";
    throw 4;
  }
  return ranking;
}

}  // namespace

ZoneRanking RankZoneGrid(DiagnosticsLog& log, const ZoneGridInput& grid) {
  ZoneRanking ranking;
  if (exchange::Rank() == 0) ranking = BuildRanking(log, grid);
  if (exchange::Size() <= 1) return ranking;
  // The other processes need both sizes before they can allocate the arrays that the next
  // broadcasts fill.
  std::int32_t sizes[2] = {ranking.count, ranking.highestCode};
  exchange::Broadcast(sizes, 2);
  if (exchange::Rank() != 0) {
    ranking.count = sizes[0];
    ranking.highestCode = sizes[1];
    ranking.table = std::make_unique<ZoneRecord[]>(static_cast<std::size_t>(sizes[0]) + 1);
    ranking.index = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(sizes[1]) + 1);
  }
  exchange::Broadcast(ranking.index.get(), ranking.highestCode + 1);
  // Sends five consecutive doubles starting at weightSum, so this depends on the field layout of
  // ZoneRecord.
  for (std::int32_t k = 0; k <= ranking.count; ++k)
    exchange::Broadcast(&ranking.table[k].weightSum, 5);
  return ranking;
}

void teilmodellklasse::RankSoilModelZones(double**& grid, std::unique_ptr<ZoneRecord[]>& table,
                                          std::unique_ptr<std::int32_t[]>& index,
                                          std::int32_t& count, std::int32_t& highestCode) {
  // Cleared first, so that a throw further down leaves no results of an earlier call with the
  // caller.
  grid = nullptr;
  table.reset();
  index.reset();
  count = highestCode = 0;
  const GridPoolEntry& entry = GridPoolArray()[RequireGrid("zonegrid_soilmodel")];
  grid = entry.data;
  ZoneGridInput input;
  input.data = grid;
  input.nrows = nrows_;
  input.ncols = ncols_;
  input.nodata = nodata_;
  input.columnRange = rowColumnRange_;
  input.relCellArea = relCellArea_;
  input.cellsize = cellsize_;
  input.fileName = entry.fileName.value_or("");
  input.moduleName = moduleName_;
  ZoneRanking ranking = RankZoneGrid(log_, input);
  table = std::move(ranking.table);
  index = std::move(ranking.index);
  count = ranking.count;
  highestCode = ranking.highestCode;
}
