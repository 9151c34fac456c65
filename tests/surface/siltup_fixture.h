#pragma once
// The silting-up model's test harness: a 4 x 3 domain whose first column is
// nodata and whose other cells hold the subbasins 1 to 8 (two per row), the
// grids the control file and the land-use set-up hand the model, a
// "[SiltingUpModel]" section written line by line, and a log whose console
// text the tests read. One process.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/apphooks.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "framework/teilmod.h"
#include "framework/zonerecord.h"
#include "support/test_support.h"
#include "surface/siltup.h"
#include "tables/multilayer.h"

namespace silttest {

constexpr double kNodata = -9999.0;
constexpr int kRows = 4;
constexpr int kColumns = 3;
constexpr int kSubbasins = 8;
constexpr const char* kControlFile = "silting.ctl.intern";

// Column 1 is nodata; row r holds the codes 2r - 1 and 2r.
inline double ZoneOf(int r, int c) { return c == 1 ? kNodata : 2.0 * (r - 1) + (c - 1); }
inline bool InDomain(int /*r*/, int c) { return c != 1; }

// The lines of the section after the time step, with values every check
// accepts: method 1, both tables off, five grids, all subbasins listed by
// their first and last code, fresh start.
struct Section {
  std::string method = "1     method";
  std::string dispositionTable = "sdisp.sta 0";
  std::string runoffTable = "qdsu.sta 0";
  std::vector<std::string> grids = {"disposition.asc", "0", "rainpause.asc", "0", "ekin.asc", "0",
                                    "tsbb.asc",        "0", "qdsu.asc",      "0"};
  std::string codes = "1 8";
  std::string pauses = "0.5 0.5";
  std::string readSwitch = "0     readgrid";
  std::string tail;  // method 2 coefficients or method 3 block

  std::string Text(const std::string& switchLine = "1") const {
    std::string text = "[output_interval]\n1\n\n[SiltingUpModel]\n" + switchLine +
                       "   module switch\n60   time step in minutes\n";
    if (!method.empty()) text += method + "\n";
    text += dispositionTable + "\n" + runoffTable + "\n";
    for (const std::string& line : grids) text += line + "\n";
    return text + codes + "\n" + pauses + "\n" + readSwitch + "\n" + tail;
  }
  void Write(const std::string& switchLine = "1") const { testsupport::WriteFile(kControlFile, Text(switchLine)); }
};

// The model's protected state.
class SiltingUpProbe : public siltingupclass {
 public:
  using siltingupclass::siltingupclass;
  using siltingupclass::coefficients_;
  using siltingupclass::grids_;
  using siltingupclass::gridOutputs_;
  using siltingupclass::inputSlot_;
  using siltingupclass::interceptionFirst_;
  using siltingupclass::landuseLayerCount_;
  using siltingupclass::minimumRainPause_;
  using siltingupclass::moduleMethod_;
  using siltingupclass::readStorageFlag_;
  using siltingupclass::statements_;
  using siltingupclass::statistics_;
  using siltingupclass::subbasinCodes_;
  using siltingupclass::tableOutputs_;
  using siltingupclass::tracerTable_;
};

// The pool and settings the application hands the model.
class SiltingUpDomain {
 public:
  SiltingUpDomain() {
    pool_.Allocate();
    registry_.Allocate();
    AddGrid("zonegrid.asc", "zone_grid", [](int r, int c) { return ZoneOf(r, c); });
    AddGrid("dem.asc", "elevation_model", [](int r, int c) { return InDomain(r, c) ? 400.0 + r : kNodata; });
    AddGrid("landuse.asc", "landuse1", [](int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; });
    AddGrid("vegetation.asc", "vegetation_coverage_degree1", [](int r, int c) { return InDomain(r, c) ? 0.2 : kNodata; });
    AddGrid("soil.asc", "soil_types", [](int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; });
    AddGrid("surfstor.asc", "SurfStorSiltingUp", [](int r, int c) { return InDomain(r, c) ? 0.0 : kNodata; });
    for (int i = 0; i <= kSubbasins; ++i) {
      zoneIndex_[i] = i;
      zoneRecords_[i] = {0, 0, static_cast<double>(i), i == 0 ? 1.0 : 1.0 / kSubbasins, 0};
    }
  }
  SiltingUpDomain(const SiltingUpDomain&) = delete;
  SiltingUpDomain& operator=(const SiltingUpDomain&) = delete;

  // Registers a grid in the first free slot; returns its slot.
  int AddGrid(const std::string& file, const std::string& name, const std::function<double(int, int)>& value) {
    grids_.push_back(std::make_unique<testdecomp::TestGrid>(kRows, kColumns, 1, kRows, kNodata));
    testdecomp::TestGrid& grid = *grids_.back();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) grid[r][c] = value(r, c);
    const int slot = FirstFreeGridSlot(pool_.Entries());
    GridPoolEntry& entry = pool_.Entries()[slot];
    entry.fileName = file;
    entry.shortName = name;
    entry.data = grid.data();
    entry.firstRow = 1;
    entry.lastRow = kRows;
    return slot;
  }
  int AddZoneCellGrid(const std::string& name, double value = 0.0) {
    return AddGrid(name + ".asc", name, [value](int r, int c) { return InDomain(r, c) ? value : kNodata; });
  }
  // Fills the pool up to slot `last`.
  void FillPoolTo(int last) {
    for (int slot = FirstFreeGridSlot(pool_.Entries()); slot <= last; ++slot) AddZoneCellGrid("filler_" + std::to_string(slot));
  }
  // A multilayer land-use table of one entry with this many layers.
  void SetLanduseLayers(int layers) {
    multilayer_.assign(2, MultilayerLanduseRecord{});
    multilayer_[0].code = 1;
    multilayer_[1].code = 1;
    multilayer_[1].layerCount = layers;
  }

  SubmodelSettings Settings(bool routingOnly) {
    SubmodelSettings s;
    s.zoneIndexByCode = zoneIndex_;
    s.zoneTable = zoneRecords_;
    s.zoneCount = kSubbasins;
    s.maxZoneCode = kSubbasins;
    s.ncols = kColumns;
    s.nrows = kRows;
    s.firstOwnRow = 1;
    s.lastOwnRow = kRows;
    s.cellsize = 100.0;
    s.xllcorner = 1000.0;
    s.yllcorner = 2000.0;
    s.nodata = kNodata;
    s.endDate = {0, 0, 1, 1, 2001};
    s.gridPool = pool_.Handle();
    s.routingOnly = routingOnly;
    s.subStepCount = 1;
    s.objectSettings.controlFileName = kControlFile;
    s.objectSettings.writeAsciiGrids = true;
    if (!multilayer_.empty()) s.multilayerLanduseTable = multilayer_.data();
    return s;
  }

  std::unique_ptr<SiltingUpProbe> Build(DiagnosticsLog& log, std::int32_t& error, bool routingOnly) {
    error = -1;
    return std::make_unique<SiltingUpProbe>(error, log, registry_.Entries(), registry_.Capacity(),
                                            "SiltingUpModel", Settings(routingOnly));
  }

  int Slot(const std::string& name) const {
    for (int slot = 1; slot <= kGridPoolLastSlot && pool_.Entries()[slot].fileName; ++slot)
      if (pool_.Entries()[slot].shortName == name) return slot;
    return 0;
  }
  GridPoolEntry& Entry(int slot) { return pool_.Entries()[slot]; }
  int FirstFreeSlot() const { return FirstFreeGridSlot(pool_.Entries()); }
  StatisticsRegistry& Registry() { return registry_; }

 private:
  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<std::unique_ptr<testdecomp::TestGrid>> grids_;
  std::vector<MultilayerLanduseRecord> multilayer_;
  std::int32_t zoneIndex_[kSubbasins + 1] = {};
  ZoneRecord zoneRecords_[kSubbasins + 1];
};

// One construction: the domain, the log and the model, released at the end.
struct SiltingUpRun {
  SiltingUpRun() : log(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {}
  ~SiltingUpRun() { Finish(); }
  SiltingUpProbe* Build(bool routingOnly = false) {
    model = domain.Build(*log, error, routingOnly);
    return model.get();
  }
  void Finish() {
    if (model) model->Release();
    model.reset();
  }
  std::string Console() const { return console.Text(); }
  bool ConsoleHas(const std::string& text) const { return Console().find(text) != std::string::npos; }

  SiltingUpDomain domain;
  diaglogtest::ConsoleCapture console;
  std::unique_ptr<DiagnosticsLog> log;
  std::int32_t error = -1;
  std::unique_ptr<SiltingUpProbe> model;
};

}  // namespace silttest
