#pragma once
// The silting-up model's test harness: a 4 x 6 domain whose first column is
// nodata and whose other cells hold the subbasins 1 to 8 (two per row), the
// grids the control file and the land-use set-up hand the model, a
// "[SiltingUpModel]" section written line by line, and a log whose console
// text the tests read. With more than one process the grids hold the rows
// the process holds under the division of `regions` (testdecomp); rows
// outside are null, so that a stray access fails loudly.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/cellloop.h"
#include "framework/apphooks.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/teilmod.h"
#include "framework/zonerecord.h"
#include "support/test_support.h"
#include "surface/siltup.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tables/soilrecord.h"

namespace silttest {

constexpr double kNodata = -9999.0;
constexpr int kRows = 4;
constexpr int kColumns = 6;
constexpr int kSubbasins = 8;
constexpr const char* kControlFile = "silting.ctl.intern";

// The domain's size; the benchmarks use a larger one.
struct Shape {
  int rows = kRows;
  int columns = kColumns;
  // Column 1 is nodata; row r holds the code 2r - 1 in columns 2-3 and 2r in
  // columns 4-6 (on more rows, the codes of the rows repeat every 4 rows).
  double ZoneOf(int r, int c) const {
    return c == 1 ? kNodata : 2.0 * ((r - 1) % kRows + 1) - (c <= columns / 2 ? 1.0 : 0.0);
  }
};

inline double ZoneOf(int r, int c) { return Shape{}.ZoneOf(r, c); }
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
  void Write(const std::string& switchLine = "1") const {
    testsupport::WriteShared(kControlFile, Text(switchLine));
  }
};

// An ASCII grid of the test domain whose zone cells hold value(r, c).
inline void WriteAsciiGrid(const std::string& path, double (*value)(int, int)) {
  std::string text = "ncols 6\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) text += (InDomain(r, c) ? std::to_string(value(r, c)) : std::string("-9999")) + " ";
    text += "\n";
  }
  testsupport::WriteShared(path, text);
}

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
  // undivided: every process runs the whole domain alone, as a reference
  // for the divided runs.
  explicit SiltingUpDomain(const std::vector<std::string>& regions = {}, bool undivided = false, Shape shape = {})
      : shape_(shape), process_(exchange::Rank()), count_(exchange::Size()) {
    own_ = held_ = {1, shape_.rows};
    pool_.Allocate();
    registry_.Allocate();
    if (count_ > 1 && !undivided) {
      division_ = std::make_unique<testdecomp::Decomposition>(regions, process_, count_);
      own_ = division_->ownRows();
      held_ = {division_->firstRow(), division_->lastRow()};
    }
    AddGrid("zonegrid.asc", "zone_grid", [shape](int r, int c) { return shape.ZoneOf(r, c); });
    AddGrid("dem.asc", "elevation_model", [](int r, int c) { return InDomain(r, c) ? 400.0 + r : kNodata; });
    AddGrid("landuse.asc", "landuse1", [](int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; });
    AddGrid("vegetation.asc", "vegetation_coverage_degree1", [](int r, int c) { return InDomain(r, c) ? 0.2 : kNodata; });
    AddGrid("soil.asc", "soil_types", [](int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; });
    AddGrid("surfstor.asc", "SurfStorSiltingUp", [](int r, int c) { return InDomain(r, c) ? 0.0 : kNodata; });
    if (division_) {
      AddExisting("regions", "MPIRegions", division_->regions().data());
      AddExisting("helper", "MPIHelper", division_->descriptors().data());
    }
    for (int i = 0; i <= kSubbasins; ++i) {
      zoneIndex_[i] = i;
      zoneRecords_[i] = {0, 0, static_cast<double>(i), i == 0 ? 1.0 : 1.0 / kSubbasins, 0};
    }
  }
  SiltingUpDomain(const SiltingUpDomain&) = delete;
  SiltingUpDomain& operator=(const SiltingUpDomain&) = delete;

  // Registers a grid in the first free slot; returns its slot.
  int AddGrid(const std::string& file, const std::string& name, const std::function<double(int, int)>& value) {
    grids_.push_back(
        std::make_unique<testdecomp::TestGrid>(shape_.rows, shape_.columns, held_.first, held_.second, kNodata));
    testdecomp::TestGrid& grid = *grids_.back();
    for (int r = held_.first; r <= held_.second; ++r)
      for (int c = 1; c <= shape_.columns; ++c) grid[r][c] = value(r, c);
    return AddExisting(file, name, grid.data());
  }
  int AddExisting(const std::string& file, const std::string& name, double** data) {
    const int slot = FirstFreeGridSlot(pool_.Entries());
    GridPoolEntry& entry = pool_.Entries()[slot];
    entry.fileName = file;
    entry.shortName = name;
    entry.data = data;
    entry.firstRow = held_.first;
    entry.lastRow = held_.second;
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
    s.ncols = shape_.columns;
    s.nrows = shape_.rows;
    s.firstOwnRow = own_.first;
    s.lastOwnRow = own_.second;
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
    s.objectSettings.responseUnitSwitch = responseUnits ? 1 : 0;
    if (!landuse.empty()) s.landuseTable = landuse.data();
    if (!soils.empty()) s.soilTable = soils.data();
    if (division_) {
      s.rowColumnRange = division_->rowColumnRange().data();
      s.objectSettings.processCellCounts = &division_->cellCounts();
      s.objectSettings.haloSendList = &division_->haloSend();
      s.objectSettings.haloReceiveList = &division_->haloReceive();
    }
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
  // The land-use and soil tables the step reads; entry 0 holds the entry
  // count as its code, the grids hold entry numbers.
  std::vector<LanduseRecord> landuse;
  std::vector<SoilRecord> soils;
  bool responseUnits = false;
  // Rows of the grids a process model makes here (its own and the halo);
  // the fixture's own grids, as the control-file object's, are whole on
  // process 0.
  std::pair<int, int> HeldRows() const { return HeldRowRange(count_, own_.first, own_.second, shape_.rows); }
  // Rows of the fixture's own grids.
  std::pair<int, int> GridRows() const { return held_; }
  std::pair<int, int> OwnRows() const { return own_; }
  int Columns() const { return shape_.columns; }

 private:
  Shape shape_;
  int process_, count_;
  std::pair<int, int> own_;
  std::pair<int, int> held_;
  std::unique_ptr<testdecomp::Decomposition> division_;
  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<std::unique_ptr<testdecomp::TestGrid>> grids_;
  std::vector<MultilayerLanduseRecord> multilayer_;
  std::int32_t zoneIndex_[kSubbasins + 1] = {};
  ZoneRecord zoneRecords_[kSubbasins + 1];
};

// One construction: the domain, the log and the model, released at the end.
struct SiltingUpRun {
  explicit SiltingUpRun(const std::vector<std::string>& regions = {}, bool undivided = false)
      : domain(regions, undivided), log(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {}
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
