#pragma once
// Ranking of a zone grid: the subbasins of the grid sorted by code, with
// cell count, weight and area share, and an index from code to position.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/zonerecord.h"

class DiagnosticsLog;
struct ColumnRange;

constexpr std::int32_t kMaxZoneCode = 32767;
constexpr std::int32_t kMaxCollectedZones = 16000;
constexpr std::int32_t kMaxSubbasins = 10000;

// The soil model's subbasins round cell values to codes, keep code 1 in
// record 0 and allow at most 10000 subbasins; the control-file object's model
// zones truncate, leave record 0 cleared but for the area and report in the
// zone grid's own words.
enum class ZoneRankingKind { kSubbasins, kModelZones };

// The grid as process 0 sees it; rows and columns from 1.
struct ZoneGridInput {
  ZoneRankingKind kind = ZoneRankingKind::kSubbasins;
  double** data = nullptr;
  std::int32_t nrows = 0, ncols = 0;
  double nodata = -9999.0;
  const ColumnRange* columnRange = nullptr;  // per row; null: every column
  double** relCellArea = nullptr;            // null: every cell weighs 1
  double cellsize = 0.0;                     // metres
  std::string fileName;                      // as registered in the pool
  std::string moduleName;
};

// Records 0..count: record k the zone of the k-th smallest code (weight
// sum, cell count, code, relative area, weight sum); record 0 holds code 1
// and, as relative area, the total area in km2. index[code] = position for
// codes 0..highestCode, 0 where no zone has the code.
struct ZoneRanking {
  std::unique_ptr<ZoneRecord[]> table;
  std::unique_ptr<std::int32_t[]> index;
  std::int32_t count = 0;
  std::int32_t highestCode = 0;
};

// Collective: process 0 ranks the grid, every other process receives the
// result. Throws 3 (code outside 0..32767), 4 (more than 16000 codes, or
// 10000 subbasins), 7 (no data) on process 0, after logging the entry.
ZoneRanking RankZoneGrid(DiagnosticsLog& log, const ZoneGridInput& grid);
