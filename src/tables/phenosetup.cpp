/*
 * Gives the phenology grids the values that the daily loops rely on from the first day: fix-point
 * lists, temperature history and layer states. The three functions do not read each other's
 * results, so their order is free. Each spreads its rows over threads, and a thread writes only
 * the grid cells of its own rows; the per-entry chilling flags are the one thing threads share.
 */
#include "tables/phenosetup.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// What a cell's list holds at its start fix point until the day is known.
constexpr double kNoStartDay = -1;

}  // namespace

void InitialiseCellFixPointLists(const LanduseGridSet& g, const PhenologyGridSet& phenology,
                                 std::span<const LanduseRecord> table, int l, int startDayOfYear, int nrows,
                                 int firstRow, int lastRow) {
  const LanduseLayerGrids& layer = g.layers[static_cast<std::size_t>(l)];
  double*** const q = phenology.layers[static_cast<std::size_t>(l)].multipleStartTimes;
  const int levels = phenology.tableFixPointCount;
  const int ncols = g.ncols;
  const double nodata = g.nodata;
#pragma omp parallel for schedule(runtime)
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      double* list = q[r][c];
      // Fills levels 0 to tableFixPointCount, so that levels beyond the entry's own points stay
      // nodata and end the daily walk through the list.
      std::fill(list, list + levels + 1, nodata);
      // The stack covers every row; the land use only the rows held here.
      if (r < firstRow || r > lastRow || !IsOwnBasinCell(g, r, c)) continue;
      const LanduseRecord* e = CellLanduseEntry(g, layer, table, r, c);
      if (e == nullptr) continue;
      const double h = g.elevation[r][c];
      const bool forcingPoints = e->GetMethod() == 5;
      const int start = e->HasStartFixPoint() ? e->GetStartFixPoint() : 0;
      // The cap keeps the writes inside the list when an entry has more points than there are
      // levels.
      const int last = std::min(e->GetFixPointCount(), levels);
      list[0] = 0;
      for (int i = 1; i <= last; ++i) {
        const int day = e->GetJulDay(i);
        if (start > 0 && (i == start || i == start + 1)) {
          // No start day yet, and the days counted from it: no altitude
          // moves either.
          list[i] = i == start ? kNoStartDay : day;
          continue;
        }
        const double threshold = e->GetForcingThreshold(i);
        // With a startDayOfYear of 100, a forcing point on day 120 waits at -1, while one on day
        // 90 counts as passed and keeps a date.
        if (forcingPoints && threshold >= 0 && day > startDayOfYear) {
          list[i] = -1;  // reached when its forcing sum is
          continue;
        }
        // The shift is cut toward zero: 300 above the reference altitude with a GetAltDep of 0.025
        // gives 7.5 and moves the day by 7, and 300 below moves it by -7.
        list[i] = day + std::trunc((h - LanduseRecord::kReferenceAltitude) * e->GetAltDep(i));
        // Reached only by points already passed, and later ones overwrite earlier ones, so level 0
        // ends with the last passed positive threshold.
        if (forcingPoints && threshold > 0) list[0] = threshold;
      }
    }
}

void InitialiseMovingAverage(const LanduseGridSet& g, const PhenologyGridSet& phenology, int firstRow,
                             int lastRow, bool grid, bool history) {
  const int ncols = g.ncols;
  const double nodata = g.nodata;
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) {
      // The zeros matter: AdvanceTemperatureMovingAverage sums all seven daily levels from the
      // first day on, and the cold-day counter in level 0 starts from here too.
      const double start = g.zone[r][c] > nodata ? 0.0 : nodata;
      if (grid) phenology.temperatureMovAvg7[r][c] = start;
      if (history) std::fill(phenology.history[r][c], phenology.history[r][c] + kMovingAverageHistoryLevels, start);
    }
}

std::vector<std::int64_t> InitialisePhenologyStates(const LanduseGridSet& g, const PhenologyGridSet& phenology,
                                                    std::span<const LanduseRecord> table, int firstRow,
                                                    int lastRow) {
  const int layerCount = static_cast<int>(phenology.layers.size()) - 1;
  const int ncols = g.ncols;
  const double nodata = g.nodata;
  // Cells in different rows can share an entry, so threads may set the same flag at once. Relaxed
  // stores are enough, as each writes the same 1 and the flags are read only after the parallel
  // loop.
  std::vector<std::atomic<int>> chillingSeen(table.size());
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c)
      for (int l = 1; l <= layerCount; ++l) {
        const PhenologyLayerGrids& states = phenology.layers[static_cast<std::size_t>(l)];
        // The pointer has to lead into table, because its distance from table.data() picks the
        // entry's flag below.
        const LanduseRecord* e =
            IsOwnBasinCell(g, r, c) ? CellLanduseEntry(g, g.layers[static_cast<std::size_t>(l)], table, r, c) : nullptr;
        if (e == nullptr) {
          states.sumOfForcingUnits[r][c] = nodata;
          states.phenoStart[r][c] = nodata;
          states.sumOfChillingUnits[r][c] = nodata;
          states.fstarForcingThreshold[r][c] = nodata;
          continue;
        }
        if (e->GetMethod() < 3 || e->GetMethod() > 6) continue;
        double& forcing = states.sumOfForcingUnits[r][c];
        double& chilling = states.sumOfChillingUnits[r][c];
        double& start = states.phenoStart[r][c];
        double& threshold = states.fstarForcingThreshold[r][c];
        if (forcing < 0) forcing = 0;
        // A chilling sum carried over from an earlier run means the season
        // is known: the entry need not wait on forcing alone.
        if (chilling < 0)
          chilling = 0;
        else
          chillingSeen[static_cast<std::size_t>(e - table.data())].store(1, std::memory_order_relaxed);
        // A carried-over start day of 0 or more is kept; a -1 left by a search still running is
        // replaced like any other negative value.
        if (start < 0) start = e->GetInitialStartDay();
        if (threshold < 0) threshold = e->GetPhenology().FStar;
      }
  std::vector<std::int64_t> seen(table.size());
  for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = chillingSeen[i].load();
  return seen;
}
