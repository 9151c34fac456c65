#pragma once
// A control-file object set up as start-up leaves it for the external
// coupling: geometry, zone grid and pool grids, with a fixed archive clock
// and an optional stand-in for the grid reader.
#include <cstdint>
#include <functional>
#include <string>

#include "control/coupling.h"
#include "control/defltuzr.h"
#include "framework/gridpool.h"

class CouplingProbe : public defaultini {
 public:
  using defaultini::defaultini;

  void SetGeometry(int nrows, int ncols, int firstOwnRow, int lastOwnRow, const ColumnRange* ranges) {
    nrows_ = nrows;
    ncols_ = ncols;
    firstOwnRow_ = firstOwnRow;
    lastOwnRow_ = lastOwnRow;
    rowColumnRange_ = ranges;
    nodata_ = -9999.0;
    cellsize_ = 1.0;
    xllcorner_ = 0.0;
    yllcorner_ = 0.0;
    writeAsciiGrids_ = true;
  }
  void SetZoneCount(std::int32_t count) { zoneCount_ = count; }
  void SetNetcdfOutput() { writeNetcdfGrids_ = true; }
  void FixClock(std::int64_t value) {
    coupling_->clock = [value] { return value; };
  }
  std::int32_t StepCounter() const { return coupling_ ? coupling_->stepCounter : -1; }
  double** Accumulation(std::size_t k) const { return coupling_->writeGrids.at(k).accumulation; }

  // When set, replaces the file reader: it gets the file name and the grid
  // the reader would have allocated (rows 1..nrows, nodata).
  std::function<void(const std::string&, double**)> readerStandIn;

  void ReadGrid(const char* name, double*** grid, int fillMode, bool allocate, bool verbose, double fillValue,
                bool reportHoles, bool keepWholeOnRoot, bool rootAlone, bool haloRows) override {
    if (!readerStandIn) {
      defaultini::ReadGrid(name, grid, fillMode, allocate, verbose, fillValue, reportHoles, keepWholeOnRoot,
                           rootAlone, haloRows);
      return;
    }
    *grid = matrix(1, nrows_, 1, ncols_, nrows_);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) (*grid)[r][c] = nodata_;
    // Like the reader, a failing read hands back no grid.
    try {
      readerStandIn(name, *grid);
    } catch (...) {
      FreeMatrix(*grid, 1, nrows_, 1, ncols_);
      *grid = nullptr;
      throw;
    }
  }
};
