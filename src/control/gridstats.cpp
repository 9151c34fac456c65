// Zone statistics of the standard grids: a standard grid with a statfile
// gets a zone table whose line per step holds its zone means.

#include <algorithm>
#include <memory>

#include "control/defltuzr.h"
#include "framework/gridpool.h"
#include "framework/zonestat.h"

namespace {

// The zone grid and the elevation model never carry a statfile; the loops
// start at position 2 all the same.
constexpr int kFirstStatisticsPosition = 2;

// A zone whose cells all hold nodata shows nodata rather than a mean of 0.
constexpr double kEmptyZoneMean = -9999.0;

}  // namespace

void defaultini::CreateGridStatistics() {
  GridPoolEntry* pool = GridPoolArray();
  const int relCellAreaPosition = FindGrid("RelCellArea");
  double** cellWeights = relCellAreaPosition > 0 ? pool[relCellAreaPosition].data : nullptr;
  const std::int32_t listCount =
      outputListCodes_.empty() ? 0 : static_cast<std::int32_t>(outputListCodes_.size()) - 1;
  const std::int32_t* listCodes = outputListCodes_.empty() ? nullptr : outputListCodes_.data();
  const bool minutesColumn = timestepOption_ >= 1 && timestepOption_ <= 59;

  const int last = std::min(gridCount_ + 2, kGridPoolLastSlot);
  for (int position = kFirstStatisticsPosition; position <= last; ++position) {
    GridPoolEntry& entry = pool[position];
    if (entry.statisticsFile.empty()) continue;
    entry.zoneTable = zoneTable_;
    entry.zoneIndexByCode = zoneIndexByCode_;

    auto table = std::make_unique<ZoneRecord[]>(static_cast<std::size_t>(zoneCount_) + 1);
    for (int zone = 0; zone <= zoneCount_; ++zone) {
      table[zone].code = zoneTable_[zone].code;
      table[zone].relativeArea = zoneTable_[zone].relativeArea;
      table[zone].factorWeightedSum = zoneTable_[zone].factorWeightedSum;
    }
    entry.zoneRecords = table.get();
    statZoneTables_.push_back(std::move(table));

    std::int32_t failure = 0;
    auto statistics = std::make_unique<zonalstatistic>(
        failure, log_, statisticsRegistry_, registryCapacity_, cellWeights, nrows_, ncols_,
        entry.zoneRecords, zoneCount_, entry.statisticsCode, 5, entry.statisticsFile, outputDirectory_,
        listCount, listCodes, minutesColumn);
    statistics->SetEmptyZoneValue(kEmptyZoneMean);
    entry.zoneStatistics = statistics.get();
    gridStatistics_.push_back(std::move(statistics));
    if (failure != 0) throw failure;
    entry.zoneStatistics->WriteHeader(entry.shortName.value_or(std::string()), "(default)",
                                      statisticsRegistry_, registryCapacity_);
  }
}

void defaultini::ResetGridStatistics() {
  for (auto& statistics : gridStatistics_) statistics->ResetZones();
}

void defaultini::AccumulateGridStatistics() {
  GridPoolEntry* pool = GridPoolArray();
  double** zones = pool[1].data;
  double** regions = processRegionGrid_;
  const int last = std::min(gridCount_ + 2, kGridPoolLastSlot);
  for (int position = kFirstStatisticsPosition; position <= last; ++position) {
    GridPoolEntry& entry = pool[position];
    if (entry.zoneStatistics == nullptr || entry.data == nullptr) continue;
    double** values = entry.data;
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
      const ColumnRange range = rowColumnRange_[r];
      for (int c = range.first; c <= range.last; ++c) {
        if (zones[r][c] == nodata_) continue;
        // A row shared with another process holds that process's cells too;
        // each cell is added by its owner only.
        if (regions != nullptr && regions[r][c] != processNumber_) continue;
        // Nodata would enter the mean as -9999 and drag it far off.
        if (values[r][c] == nodata_) continue;
        entry.zoneStatistics->AddValue(r, c, entry.zoneIndexByCode[static_cast<int>(zones[r][c])], values[r][c],
                                       1.0);
      }
    }
  }
}

void defaultini::WriteGridStatistics(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year) {
  for (auto& statistics : gridStatistics_) statistics->StoreLine(year, month, day, hour, minute, 1);
}

void defaultini::FinishGridStatistics() {
  for (auto& statistics : gridStatistics_) statistics->WriteLines();
}

void defaultini::DeleteGridStatistics() {
  for (auto& statistics : gridStatistics_) statistics->Release();
}
