#pragma once
// A control-file object with the grids that start-up has loaded before the
// domain division: zone grid (position 1), elevation model (2) and an
// optional "river_links" grid (3). Every process enters the positions; only
// process 0 has their data, as start-up reads them there alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/decomposition_builder.h"
#include "framework/gridpool.h"

namespace divisiontest {

constexpr double kNodata = -9999.0;

// Values per cell, rows and columns from 1 (row 0 and column 0 unused).
using CellValues = std::vector<std::vector<double>>;

// Zone values from rows of text: "." is nodata, anything else a zone cell.
inline CellValues ZoneFromText(const std::vector<std::string>& text) {
  testdecomp::RegionMap map = testdecomp::ParseRegions(text);
  for (auto& row : map)
    for (double& v : row)
      if (v != kNodata) v = 1.0;
  return map;
}

inline CellValues Filled(int nrows, int ncols, const std::function<double(int, int)>& value) {
  CellValues cells(static_cast<std::size_t>(nrows) + 1, std::vector<double>(static_cast<std::size_t>(ncols) + 1, kNodata));
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) cells[r][c] = value(r, c);
  return cells;
}

class DivisionDefaults : public defaultini {
 public:
  DivisionDefaults(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFile, GridPoolEntry** pool)
      : defaultini(status, log, controlFile, nullptr, 200, 2, pool) {}

  // Enters the grids; elevation defaults to 0, river links to none.
  void Load(const CellValues& zone, const CellValues* elevation = nullptr, const CellValues* riverLinks = nullptr) {
    nrows_ = static_cast<int>(zone.size()) - 1;
    ncols_ = static_cast<int>(zone[1].size()) - 1;
    nodata_ = kNodata;
    cellsize_ = 100.0;
    Enter(1, "zone.asc", "zone", &zone);
    Enter(2, "dem.asc", "dem", elevation);
    if (riverLinks != nullptr) {
      Enter(3, "links.asc", "river_links", riverLinks);
      ++gridCount_;
    }
  }

  // As start-up does: the division, then the base's references to its tables.
  void Divide() {
    MakeMpiRegions(ownProcessCellCounts_, haloSendStore_, haloReceiveStore_, firstOwnRow_, lastOwnRow_);
    processCellCounts_ = &ownProcessCellCounts_;
    haloSendList_ = &haloSendStore_;
    haloReceiveList_ = &haloReceiveStore_;
  }

  // The division as every model object sees it, with the row column ranges
  // of the zone cells on the rows this process holds.
  ProcessDivision View() {
    rangeStore_.assign(static_cast<std::size_t>(nrows_) + 1, ColumnRange{});
    ProcessDivision d = Division();
    for (int r = firstOwnRow_; r >= 1 && r <= lastOwnRow_; ++r) {
      for (int c = 1; c <= ncols_; ++c) {
        if (d.regions[r][c] == kNodata) continue;
        if (processNumber_ != 0 && d.regions[r][c] != processNumber_) continue;
        if (rangeStore_[r].first == 0) rangeStore_[r].first = c;
        rangeStore_[r].last = c;
      }
    }
    if (processNumber_ == 0) {
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
          if (d.regions[r][c] != kNodata) {
            if (rangeStore_[r].first == 0) rangeStore_[r].first = c;
            rangeStore_[r].last = c;
          }
    }
    rowColumnRange_ = rangeStore_.data();
    return Division();
  }

  const std::vector<std::int64_t>& CellCounts() const { return ownProcessCellCounts_; }
  const std::vector<StripRecord>& HaloSend() const { return haloSendStore_; }
  const std::vector<StripRecord>& HaloReceive() const { return haloReceiveStore_; }
  std::pair<int, int> OwnRows() const { return {firstOwnRow_, lastOwnRow_}; }
  int HaloFirst() const { return firstOwnRow_ > 1 ? firstOwnRow_ - 1 : firstOwnRow_; }
  int HaloLast() const { return lastOwnRow_ < nrows_ ? lastOwnRow_ + 1 : lastOwnRow_; }
  double** Regions() const { return processRegionGrid_; }
  double** Helper() const { return stripDescriptorGrid_; }
  double** Halo() const { return processHaloGrid_; }
  const RiverLinkList& Links() const { return riverLinks_; }
  const RiverLinkCellLists& SendTable() const { return linkSendTable_; }
  const RiverLinkCellLists& ReceiveTable() const { return linkReceiveTable_; }
  void WriteAscii() { writeAsciiGrids_ = true; }
  int Ncols() const { return ncols_; }
  int Nrows() const { return nrows_; }

 private:
  void Enter(int position, const std::string& file, const std::string& name, const CellValues* values) {
    double** data = nullptr;
    if (processNumber_ == 0) {
      data = matrix(1, nrows_, 1, ncols_, nrows_);
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c) data[r][c] = values != nullptr ? (*values)[r][c] : 0.0;
    }
    RegisterGrid(position, file, data, nullptr, 0, name, 0, 1, nrows_);
  }

  std::vector<ColumnRange> rangeStore_;
};

}  // namespace divisiontest
