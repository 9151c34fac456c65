#pragma once
// A control-file object at the step where the regression regions are made:
// the domain is known and the zone grid (and, when given, the region grid)
// lie in the pool. Maps are text rows: "." a cell outside the zone grid,
// "n" a zone cell without region value, else the cell's region value.

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/decomposition_builder.h"
#include "framework/gridpool.h"

namespace regiontest {

using testdecomp::kNodata;
using testdecomp::TestGrid;

struct RegionMap {
  explicit RegionMap(const std::vector<std::string>& text) : nrows(static_cast<int>(text.size())) {
    cells.resize(text.size() + 1);
    for (std::size_t r = 0; r < text.size(); ++r) {
      std::istringstream in(text[r]);
      cells[r + 1].push_back(".");
      for (std::string token; in >> token;) cells[r + 1].push_back(token);
    }
    ncols = static_cast<int>(cells[1].size()) - 1;
  }
  bool InZone(int r, int c) const { return cells[r][c] != "."; }
  double Region(int r, int c) const {
    const std::string& t = cells[r][c];
    if (t == "." || t == "n") return kNodata;
    return std::stod(t);
  }
  int nrows = 0, ncols = 0;
  std::vector<std::vector<std::string>> cells;
};

// Rows of the same width; the region value is the column's band.
inline std::vector<std::string> Rows(int nrows, int ncols, const auto& valueAt) {
  std::vector<std::string> text;
  for (int r = 1; r <= nrows; ++r) {
    std::string line;
    for (int c = 1; c <= ncols; ++c) line += (c > 1 ? " " : "") + valueAt(r, c);
    text.push_back(line);
  }
  return text;
}

class RegionProbe : public defaultini {
 public:
  RegionProbe(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFile, GridPoolEntry** pool)
      : defaultini(status, log, controlFile, nullptr, 200, 2, pool) {}

  // Geometry, rows and column ranges as the earlier steps leave them on a
  // process; ranges index 0..nrows.
  void SetDomain(int nrows, int ncols, double cellsize, const ColumnRange* ranges, int firstOwnRow,
                 int lastOwnRow) {
    nrows_ = nrows;
    ncols_ = ncols;
    cellsize_ = cellsize;
    nodata_ = kNodata;
    xllcorner_ = 3500000.0;
    yllcorner_ = 5200000.0;
    rowColumnRange_ = ranges;
    firstOwnRow_ = firstOwnRow;
    lastOwnRow_ = lastOwnRow;
    writeAsciiGrids_ = true;
  }
  void SetDivision(const std::vector<std::int64_t>* counts, const std::vector<StripRecord>* send,
                   const std::vector<StripRecord>* receive) {
    processCellCounts_ = counts;
    haloSendList_ = send;
    haloReceiveList_ = receive;
  }
  // A single-process reference inside a parallel run.
  void ActAlone() {
    processNumber_ = 0;
    processCount_ = 1;
  }
  void SetGridCount(int count) { gridCount_ = count; }
  void SetTransitionDistance(double distance) { transitionDistance_ = distance; }
  double TransitionDistance() const { return transitionDistance_; }
  std::int32_t RegionCount() const { return regionCount_; }
  std::int32_t MaxRegionCode() const { return maxRegionCode_; }
  const std::vector<std::int32_t>& RegionIndex() const { return regionIndexByCode_; }
  const std::vector<RegionRecord>& RegionTable() const { return regionTableStore_; }

  // Frees the grids this object registered from the position on.
  void FreeGridsFrom(int position) {
    GridPoolEntry* pool = GridPoolArray();
    for (int p = position; p < kGridPoolFullSlot && pool[p].fileName; ++p) {
      FreeMatrix(pool[p].data, static_cast<int>(pool[p].firstRow), static_cast<int>(pool[p].lastRow), 1, ncols_);
      ReleaseGrid(p);
    }
  }
};

// Whole grids of a map as process 0 holds them.
struct MapGrids {
  MapGrids(const RegionMap& map, int firstRow, int lastRow)
      : zone(map.nrows, map.ncols, firstRow, lastRow, kNodata), regions(map.nrows, map.ncols, firstRow, lastRow, kNodata) {
    ranges.resize(static_cast<std::size_t>(map.nrows) + 1);
    for (int r = 1; r <= map.nrows; ++r)
      for (int c = 1; c <= map.ncols; ++c) {
        if (!map.InZone(r, c)) continue;
        if (ranges[r].first == 0) ranges[r].first = c;
        ranges[r].last = c;
      }
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= map.ncols; ++c) {
        if (map.InZone(r, c)) zone[r][c] = 1.0;
        regions[r][c] = map.Region(r, c);
      }
  }
  TestGrid zone, regions;
  std::vector<ColumnRange> ranges;
};

// The set of foreign region values within the transition radius (in
// cells), counted as a disc of Euclidean distance: the independent view of
// which regions a cell sees.
inline std::vector<double> ForeignRegionsInReach(const RegionMap& map, int r, int c, double radius) {
  std::vector<double> found;
  const double own = map.Region(r, c);
  for (int i = 1; i <= map.nrows; ++i)
    for (int l = 1; l <= map.ncols; ++l) {
      const double v = map.Region(i, l);
      if (v == kNodata || v == own || (i - r) * (i - r) + (l - c) * (l - c) > radius * radius) continue;
      bool known = false;
      for (double f : found) known = known || f == v;
      if (!known) found.push_back(v);
    }
  return found;
}

// The shortest whole-cell distance (truncated) to a cell of the region.
inline double NearestTruncatedDistance(const RegionMap& map, int r, int c, double region) {
  double best = 1e300;
  for (int i = 1; i <= map.nrows; ++i)
    for (int l = 1; l <= map.ncols; ++l)
      if (map.Region(i, l) == region)
        best = std::min(best, std::trunc(std::sqrt(double((i - r) * (i - r) + (l - c) * (l - c)))));
  return best;
}

}  // namespace regiontest
