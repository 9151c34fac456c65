#pragma once
// A model object over a small model domain, its protected state reachable.
// With a division it holds "MPIRegions" and "MPIHelper" in its pool the way
// start-up registers them.

#include <string>

#include "decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/modelobj.h"

class DomainObject : public modelobject {
 public:
  static constexpr double kXll = 3500000.25;
  static constexpr double kYll = 5200000.5;  // exact in single precision too
  static constexpr double kCellsize = 100.0;

  DomainObject(DiagnosticsLog& log, int nrows, int ncols, const ModelObjectSettings& settings = {})
      : modelobject(log, settings) {
    pool_.Allocate();
    SetGridPool(pool_.Handle());
    SetModuleName("stacktest");
    nrows_ = nrows;
    ncols_ = ncols;
    xllcorner_ = kXll;
    yllcorner_ = kYll;
    cellsize_ = kCellsize;
    nodata_ = testdecomp::kNodata;
    firstOwnRow_ = 1;
    lastOwnRow_ = nrows;
  }
  // Takes the division of one process; slots 1 and 2 hold its tables.
  DomainObject(DiagnosticsLog& log, testdecomp::Decomposition& d) : DomainObject(log, d.nrows(), d.ncols()) {
    firstOwnRow_ = d.ownRows().first;
    lastOwnRow_ = d.ownRows().second;
    rowColumnRange_ = d.rowColumnRange().data();
    processCellCounts_ = &d.cellCounts();
    haloSendList_ = &d.haloSend();
    haloReceiveList_ = &d.haloReceive();
    RegisterGrid(1, "regions", d.regions().data(), nullptr, 0, "MPIRegions", 0, d.firstRow(), d.lastRow());
    RegisterGrid(2, "helper", d.descriptors().data(), nullptr, 0, "MPIHelper", 0, d.firstRow(), d.lastRow());
    divided_ = true;
  }
  ~DomainObject() override {
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
      if (!pool_.Entries()[slot].fileName) break;
      ReleaseGrid(slot);
    }
  }

  using modelobject::cellsize_;
  using modelobject::currentDate_;
  using modelobject::firstOwnRow_;
  using modelobject::lastOwnRow_;
  using modelobject::minToIntEndHours_;
  using modelobject::nodata_;
  using modelobject::outputDirectory_;
  using modelobject::rowColumnRange_;
  using modelobject::xllcorner_;
  using modelobject::yllcorner_;
  using modelobject::writeAsciiGrids_;
  using modelobject::writeBlockCells_;
  using modelobject::writeDoubleGrids_;
  using modelobject::writeNetcdfGrids_;
  double Header(int k) const { return gridHeader_[k]; }
  GridPoolEntry& Slot(int slot) { return pool_.Entries()[slot]; }

  GridPool pool_;
  bool divided_ = false;
};
