#pragma once
// Start-of-run values of the phenology state grids that the land-use grid
// set-up makes or takes: the per-cell fix-point lists, the moving-average
// history and the replacement of negative initial states.

#include <cstdint>
#include <span>
#include <vector>

#include "tables/landuse.h"
#include "tables/lugrids.h"
#include "tables/phenology.h"

// Levels of the history carried by "TemperatureMOVAVG7": the cold-day
// counter and the last seven daily means.
constexpr int kMovingAverageHistoryLevels = 8;

// The per-cell fix-point list of layer l over all rows 1..nrows: cells of
// this process in the basin with a land use start from the entry's calendar
// at their elevation (method 5: -1 for a forcing fix point still ahead of
// the start day); every other cell and level is nodata. The grids of the set
// cover rows firstRow..lastRow only.
void InitialiseCellFixPointLists(const LanduseGridSet& grids, const PhenologyGridSet& phenology,
                                 std::span<const LanduseRecord> table, int layer, int startDayOfYear,
                                 int nrows, int firstRow, int lastRow);

// A new "TemperatureMOVAVG7" (grid true) and a new history (history true):
// 0 in the basin, nodata outside.
void InitialiseMovingAverage(const LanduseGridSet& grids, const PhenologyGridSet& phenology, int firstRow,
                             int lastRow, bool grid, bool history);

// Layer states of rows firstRow..lastRow: nodata outside this process's
// basin cells and where the layer has no land use; in cells of methods 3
// to 6 negative sums become 0, a negative start day the entry's
// InitialStartDay, a negative threshold its FStar. Returns per entry 1 when
// one of its cells already had a chilling sum of 0 or more.
std::vector<std::int64_t> InitialisePhenologyStates(const LanduseGridSet& grids, const PhenologyGridSet& phenology,
                                                    std::span<const LanduseRecord> table, int firstRow,
                                                    int lastRow);
