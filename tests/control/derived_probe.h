#pragma once
// The control-file object as the staged initialisation leaves it before the
// derived grids: a domain, the zone grid and elevation model in positions 1
// and 2, optional division tables. Every grid is the object's own, so its
// release frees them all.

#include <cstdint>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/gridpool.h"

class DerivedProbe : public defaultini {
 public:
  static constexpr double kNodata = -9999.0;

  DerivedProbe(std::int32_t& status, DiagnosticsLog& log, GridPoolEntry** pool, int soilModelKind = 2)
      : defaultini(status, log, "run.ctl", nullptr, 200, soilModelKind, pool) {}

  void SetDomain(int nrows, int ncols, double xll, double yll, double cellsize) {
    nrows_ = nrows;
    ncols_ = ncols;
    xllcorner_ = xll;
    yllcorner_ = yll;
    cellsize_ = cellsize;
    nodata_ = kNodata;
    firstOwnRow_ = 1;
    lastOwnRow_ = nrows;
  }
  // The run without MPI, whatever the test's process count.
  void ActAsSingleProcess() {
    processNumber_ = 0;
    processCount_ = 1;
  }
  void SetOwnRows(int first, int last) {
    firstOwnRow_ = first;
    lastOwnRow_ = last;
  }
  void SetHaloLists(const std::vector<std::int64_t>* counts, const std::vector<StripRecord>* send,
                    const std::vector<StripRecord>* receive) {
    processCellCounts_ = counts;
    haloSendList_ = send;
    haloReceiveList_ = receive;
  }
  void SetColumnRanges(std::vector<ColumnRange> ranges) {
    ranges_ = std::move(ranges);
    rowColumnRange_ = ranges_.data();
  }
  // Column ranges of the zone cells (value above nodata) of the rows held.
  template <typename Zone>
  void SetColumnRangesFromZone(int firstRow, int lastRow, Zone zone) {
    std::vector<ColumnRange> ranges(static_cast<std::size_t>(nrows_) + 1);
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (zone(r, c) > kNodata) {
          if (ranges[r].first == 0) ranges[r].first = c;
          ranges[r].last = c;
        }
    SetColumnRanges(std::move(ranges));
  }

  // A grid of rows firstRow..lastRow at the position, cells from value(r, c).
  template <typename Value>
  double** AddGrid(int position, const std::string& file, const std::string& name, int firstRow, int lastRow,
                   Value value) {
    double** grid = matrix(firstRow, lastRow, 1, ncols_, nrows_);
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= ncols_; ++c) grid[r][c] = value(r, c);
    RegisterGrid(position, file, grid, nullptr, 0, name, 0, firstRow, lastRow);
    if (position > 2) ++gridCount_;
    return grid;
  }
  template <typename Value>
  double** AddGrid(const std::string& file, const std::string& name, Value value) {
    return AddGrid(FirstFreeGridSlot(GridPoolArray()), file, name, 1, nrows_, value);
  }
  // Positions from..999 taken by entries without data.
  void FillPoolFrom(int from) {
    for (int p = from; p <= kGridPoolLastSlot; ++p) {
      GridPoolArray()[p].fileName = "filler";
      GridPoolArray()[p].shortName = "filler";
    }
  }
  void OpenControlFile(const std::string& name) { controlFile_.reset(std::fopen(name.c_str(), "r")); }

  using defaultini::availableSoilMoistureGrid_;
  using defaultini::cellSizeXGrid_;
  using defaultini::cellSizeYGrid_;
  using defaultini::coordXGrid_;
  using defaultini::coordYGrid_;
  using defaultini::fillablePorosityGrid_;
  using defaultini::gridCount_;
  using defaultini::hydraulicConductivityGrid_;
  using defaultini::iceFirnGrid_;
  using defaultini::landuseLayerGrids_;
  using defaultini::maxElevation_;
  using defaultini::multilayerLanduseTable_;
  using defaultini::radiationCorrectionSwitch_;
  using defaultini::relCellAreaGrid_;
  using defaultini::slopeAngleGrid_;
  using defaultini::slopeAspectGrid_;
  using defaultini::soilTable_;
  using defaultini::writeAsciiGrids_;
  using defaultini::writeDoubleGrids_;

  GridPoolEntry& Slot(int position) { return GridPoolArray()[position]; }
  std::string FileAt(int position) { return Slot(position).fileName.value_or(""); }

 private:
  std::vector<ColumnRange> ranges_;
};
