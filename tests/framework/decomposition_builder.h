#pragma once
// Test-only builder of the process-division tables. From a hand-made region
// grid (one text row per grid row, "." for nodata, otherwise the owning
// process) it builds, for one process, what the start-up decomposition hands
// every model object: "MPIRegions" and "MPIHelper" with the rows that process
// holds, the row column ranges, own rows, cell counts and both halo lists.
// Grids and stacks here allocate only the rows a process holds; the others
// stay null, so a transfer that touches a foreign row fails loudly.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "framework/strips.h"

namespace testdecomp {

constexpr double kNodata = -9999.0;

// Rows firstRow..lastRow of columns 0..ncols; row pointers outside are null.
class TestGrid {
 public:
  TestGrid(int nrows, int ncols, int firstRow, int lastRow, double fill)
      : rows_(static_cast<std::size_t>(nrows) + 1, nullptr),
        cells_(static_cast<std::size_t>(std::max(0, lastRow - firstRow + 1)) * (ncols + 1), fill) {
    for (int r = firstRow; r <= lastRow; ++r) rows_[r] = &cells_[static_cast<std::size_t>(r - firstRow) * (ncols + 1)];
  }
  TestGrid(const TestGrid&) = delete;
  TestGrid& operator=(const TestGrid&) = delete;
  double** data() { return rows_.data(); }
  double* operator[](int row) { return rows_[row]; }
  bool HasRow(int row) const { return row >= 0 && row < static_cast<int>(rows_.size()) && rows_[row] != nullptr; }

 private:
  std::vector<double*> rows_;
  std::vector<double> cells_;
};

// [row][column][level], levels 0..levelCount; the cells of a row in one block.
class TestStack {
 public:
  TestStack(int nrows, int ncols, int levelCount, int firstRow, int lastRow, double fill)
      : rows_(static_cast<std::size_t>(nrows) + 1, nullptr) {
    const std::size_t levels = static_cast<std::size_t>(levelCount) + 1;
    for (int r = firstRow; r <= lastRow; ++r) {
      blocks_.emplace_back(static_cast<std::size_t>(ncols + 1) * levels, fill);
      columns_.emplace_back(static_cast<std::size_t>(ncols) + 1);
      for (int c = 0; c <= ncols; ++c) columns_.back()[c] = &blocks_.back()[c * levels];
      rows_[r] = columns_.back().data();
    }
  }
  TestStack(const TestStack&) = delete;
  TestStack& operator=(const TestStack&) = delete;
  double*** data() { return rows_.data(); }
  double** operator[](int row) { return rows_[row]; }

 private:
  std::vector<double**> rows_;
  std::vector<std::vector<double>> blocks_;
  std::vector<std::vector<double*>> columns_;
};

// Region value per cell, rows and columns from 1.
using RegionMap = std::vector<std::vector<double>>;

inline RegionMap ParseRegions(const std::vector<std::string>& text) {
  RegionMap map(text.size() + 1);
  for (std::size_t r = 0; r < text.size(); ++r) {
    std::istringstream in(text[r]);
    map[r + 1].push_back(kNodata);
    for (std::string token; in >> token;) map[r + 1].push_back(token == "." ? kNodata : std::stod(token));
  }
  return map;
}

// The rows between the first and the last cell of a process; -1 when none.
inline std::pair<int, int> OwnRows(const RegionMap& map, int process) {
  int first = -1, last = -1;
  for (std::size_t r = 1; r < map.size(); ++r) {
    for (std::size_t c = 1; c < map[r].size(); ++c) {
      if (map[r][c] == process) {
        if (first < 0) first = static_cast<int>(r);
        last = static_cast<int>(r);
      }
    }
  }
  return {first, last};
}

class Decomposition {
 public:
  Decomposition(const std::vector<std::string>& regionText, int process, int processCount)
      : map_(ParseRegions(regionText)),
        nrows_(static_cast<int>(regionText.size())),
        ncols_(static_cast<int>(map_[1].size()) - 1),
        process_(process),
        processCount_(processCount),
        own_(OwnRows(map_, process)),
        firstRow_(process == 0 ? 1 : HaloRange(own_).first),
        lastRow_(process == 0 ? nrows_ : HaloRange(own_).second),
        regions_(nrows_, ncols_, firstRow_, lastRow_, kNodata),
        descriptors_(nrows_, ncols_, firstRow_, lastRow_, 0.0) {
    for (int r = firstRow_; r <= lastRow_; ++r) {
      for (int c = 1; c <= ncols_; ++c) regions_[r][c] = map_[r][c];
      if (process == 0) WriteRootDescriptor(r);
      else if (r >= own_.first && r <= own_.second) WriteOwnDescriptor(r);
    }
    rowColumnRange_.resize(static_cast<std::size_t>(nrows_) + 1);
    for (int r = 1; r <= nrows_; ++r) {
      if (process != 0 && (r < own_.first || r > own_.second)) continue;
      for (int c = 1; c <= ncols_; ++c) {
        if (map_[r][c] == kNodata) continue;
        if (rowColumnRange_[r].first == 0) rowColumnRange_[r].first = c;
        rowColumnRange_[r].last = c;
      }
    }
    cellCounts_.assign(static_cast<std::size_t>(processCount) + 1, 0);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (map_[r][c] >= 0 && map_[r][c] < processCount) ++cellCounts_[static_cast<int>(map_[r][c])];
    haloReceive_ = ReceiveList(process);
    // What each peer announces and sends: its receive records that name this
    // process, in its list order, peers ascending.
    std::vector<int> peers;
    for (const StripRecord& r : haloReceive_) peers.push_back(r.peer);
    std::sort(peers.begin(), peers.end());
    peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
    for (int peer : peers) {
      for (StripRecord r : ReceiveList(peer)) {
        if (r.peer != process) continue;
        r.peer = peer;
        haloSend_.push_back(r);
      }
    }
  }

  ProcessDivision View() {
    ProcessDivision d;
    d.processNumber = process_;
    d.processCount = processCount_;
    d.ncols = ncols_;
    d.nrows = nrows_;
    d.nodata = kNodata;
    d.regions = regions_.data();
    d.descriptors = descriptors_.data();
    d.rowColumnRange = rowColumnRange_.data();
    d.firstOwnRow = own_.first;
    d.lastOwnRow = own_.second;
    d.cellCounts = &cellCounts_;
    d.haloSend = &haloSend_;
    d.haloReceive = &haloReceive_;
    return d;
  }

  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  int firstRow() const { return firstRow_; }  // the rows this process holds
  int lastRow() const { return lastRow_; }
  double Region(int row, int column) const { return map_[row][column]; }
  bool Valid(int row, int column) const { return map_[row][column] != kNodata; }
  // True for a cell of another process that touches an own cell.
  bool IsHalo(int row, int column) const { return HaloValue(process_, row, column) >= 0; }
  TestGrid& regions() { return regions_; }
  TestGrid& descriptors() { return descriptors_; }
  const std::vector<ColumnRange>& rowColumnRange() const { return rowColumnRange_; }
  const std::vector<std::int64_t>& cellCounts() const { return cellCounts_; }
  const std::vector<StripRecord>& haloSend() const { return haloSend_; }
  const std::vector<StripRecord>& haloReceive() const { return haloReceive_; }
  std::pair<int, int> ownRows() const { return own_; }

 private:
  std::pair<int, int> HaloRange(std::pair<int, int> own) const {
    if (own.first < 1) return {1, 0};  // a process without cells holds no rows
    return {own.first > 1 ? own.first - 1 : own.first, own.second < nrows_ ? own.second + 1 : own.second};
  }

  // A pair that does not fit the row is dropped: the walks stop with 120
  // before they would read it.
  void WritePair(int row, int k, double a, double b) {
    if (2 * k > ncols_) return;
    descriptors_[row][2 * k - 1] = a;
    descriptors_[row][2 * k] = b;
  }

  void WriteRootDescriptor(int row) {
    int c = 1;
    while (c <= ncols_ && map_[row][c] == kNodata) ++c;
    descriptors_[row][0] = c - 1;
    for (int k = 1; c <= ncols_; ++k) {
      const int start = c;
      while (c <= ncols_ && map_[row][c] == map_[row][start]) ++c;
      WritePair(row, k, map_[row][start], c - start);
    }
  }

  void WriteOwnDescriptor(int row) {
    int k = 1;
    for (int c = 1; c <= ncols_;) {
      if (map_[row][c] != process_) {
        ++c;
        continue;
      }
      const int start = c;
      while (c <= ncols_ && map_[row][c] == process_) ++c;
      WritePair(row, k++, start, c - start);
    }
  }

  // The "MPIHalo" value of a cell for process p: the owner of a foreign cell
  // that touches one of p's cells, else -1.
  int HaloValue(int p, int row, int column) const {
    const double region = map_[row][column];
    if (region == kNodata || region == p) return -1;
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        const int r = row + dr, c = column + dc;
        if (r < 1 || r > nrows_ || c < 1 || c > ncols_) continue;
        if (map_[r][c] == p) return static_cast<int>(region);
      }
    }
    return -1;
  }

  std::vector<StripRecord> ReceiveList(int p) const {
    std::vector<StripRecord> list;
    const auto rows = HaloRange(OwnRows(map_, p));
    for (int row = rows.first; row <= rows.second; ++row) {
      // A record never runs on into the next row: the previous pair starts
      // afresh in every row.
      int previousHalo = -1, previousRegion = -1;
      for (int column = 1; column <= ncols_; ++column) {
        const int h = HaloValue(p, row, column);
        if (h < 0) {
          previousHalo = previousRegion = -1;
          continue;
        }
        const int region = static_cast<int>(map_[row][column]);
        if (h == previousHalo && region == previousRegion) {
          ++list.back().count;
        } else if (list.empty() || list.back().peer != h || list.back().row != row) {
          list.push_back({row, column, 1, h});
        } else {
          list.back().count = column - list.back().firstColumn + 1;  // spans the gap
        }
        previousHalo = h;
        previousRegion = region;
      }
    }
    return list;
  }

  RegionMap map_;
  int nrows_, ncols_, process_, processCount_;
  std::pair<int, int> own_;
  int firstRow_, lastRow_;
  TestGrid regions_, descriptors_;
  std::vector<ColumnRange> rowColumnRange_;
  std::vector<std::int64_t> cellCounts_;
  std::vector<StripRecord> haloSend_, haloReceive_;
};

// 7 x 9 cells with nodata holes, an empty row, and a row where the runs of
// two processes are separated by a gap; highest process at the top, process
// 0 at the bottom, one contiguous run each in row order. No row holds more
// runs than its descriptor row can store (three in nine columns).
inline std::vector<std::string> SevenByNineFixture(int processCount) {
  if (processCount >= 4) {
    return {". 3 3 3 2 2 2 . .", "2 2 . 2 2 2 2 2 2", ". 2 2 . 1 1 1 1 1", "1 1 1 1 . . 1 1 1",
            "1 1 0 0 0 0 0 . .", ". . . . . . . . .", "0 0 . 0 0 0 0 0 0"};
  }
  if (processCount == 3) {
    return {". 2 2 2 2 2 2 . .", "2 2 . 2 2 2 2 2 2", ". 2 2 . 1 1 1 1 1", "1 1 1 1 . . 1 1 1",
            "1 1 0 0 0 0 0 . .", ". . . . . . . . .", "0 0 . 0 0 0 0 0 0"};
  }
  if (processCount == 2) {
    return {". 1 1 1 1 1 1 . .", "1 1 . 1 1 1 1 1 1", ". 1 1 . 1 1 1 1 1", "1 1 1 1 . . 0 0 0",
            "0 0 0 0 0 0 0 . .", ". . . . . . . . .", "0 0 . 0 0 0 0 0 0"};
  }
  return {". 0 0 0 0 0 0 . .", "0 0 . 0 0 0 0 0 0", ". 0 0 . 0 0 0 0 0", "0 0 0 0 . . 0 0 0",
          "0 0 0 0 0 0 0 . .", ". . . . . . . . .", "0 0 . 0 0 0 0 0 0"};
}

// A basin of rows x 1000 cells in bands of rows, the highest process first,
// with a column outside it: large enough that each process's part of a file
// written together takes more than one block on its way to process 0.
inline std::vector<std::string> WideBands(int processCount, int rows) {
  std::vector<std::string> lines;
  constexpr int kColumns = 1000;
  for (int r = 0; r < rows; ++r) {
    const std::string own = std::to_string(processCount - 1 - r * processCount / rows);
    std::string line = ".";
    for (int c = 1; c < kColumns; ++c) line += " " + own;
    lines.push_back(line);
  }
  return lines;
}

// A value that tells row, column and level apart, exactly representable.
inline double CellValue(int row, int column, int level = 0) { return row * 100.0 + column + level * 0.25; }

}  // namespace testdecomp
