#pragma once
// The snow model's test harness: a 5 x 6 domain (nodata border, zones 1 and
// 2) with the grids the control-file object and the land-use set-up hand
// the snow model, a "[snow_model]" section written row by row, a log whose
// console text and file entries the tests read, and fakes of the unsaturated
// zone's snow layers and Qg. Grids are held over the rows a process holds
// (every row on process 0); rows outside are null, so that a stray access
// fails loudly.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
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
#include "snow/snowmod.h"
#include "support/test_support.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tables/soilrecord.h"

namespace snowtest {

constexpr double kNodata = -9999.0;
constexpr int kRows = 5;
constexpr int kColumns = 6;
constexpr const char* kControlFile = "snow.ctl.intern";

// The domain's size; the benchmarks use a larger one.
struct Shape {
  int rows = kRows;
  int columns = kColumns;
  // Zone of each cell: the border is nodata, the western half of the inner
  // columns zone 1 (columns 2-3 of 6), the eastern half zone 2.
  double ZoneOf(int r, int c) const {
    if (r == 1 || r == rows || c == 1 || c == columns) return kNodata;
    return c <= columns / 2 ? 1.0 : 2.0;
  }
  bool InDomain(int r, int c) const { return ZoneOf(r, c) != kNodata; }
};

inline double ZoneOf(int r, int c) { return Shape{}.ZoneOf(r, c); }
inline bool InDomain(int r, int c) { return Shape{}.InDomain(r, c); }

// The lines of "[snow_model]" by row number (1..63; element 0 unused), with
// values every check accepts. Rows 42 to 63 only for methods above 4.
inline std::vector<std::string> DefaultRows(int method) {
  std::vector<std::string> rows = {
      "",
      std::to_string(method) + "   method",
      "1.0   transzone",
      "0.5   T0R",
      "0.0   T0",
      "0.1   CWH",
      "0.05  CRFR",
      "2.5   DDF",
      "1.0   DDFW0",
      "0.5   DDFW1",
      "0.001 z0",
      "1.0   RMFMIN",
      "2.0   RMFMAX",
      "0.4   ALBsnow_min",
      "0.9   ALBsnow_max",
      "rain.asc", "0", "rain.sta 0",
      "snow.asc", "0", "snow.sta 0",
      "days.asc", "0", "days.sta 0",
      "age.asc", "0", "age.sta 0",
      "albedo.sta 0",
      "outflow.asc", "0", "outflow.sta 0",
      "melt.asc", "0", "melt.sta 0",
      "solid.asc", "0",
      "liquid.asc", "0",
      "total.sta 0",
      "total.asc", "0",
      "0     readgrid"};
  if (method > 4) {
    const std::vector<std::string> block = {
        "snowtemp.asc", "0", "snowtemp.sta 0", "surftemp.asc", "0", "surftemp.sta 0",
        "input.asc", "0", "input.sta 0", "mobile.asc", "0", "mobile.sta 0",
        "deposition.asc", "0", "deposition.sta 0",
        "55    maxDepositionSlope", "1     maxDepositionFactor", "30    minSlideSlope",
        "0.01  slideMassFrac", "1     LWINcorr", "1     LWOUTcorr", "1.0"};
    rows.insert(rows.end(), block.begin(), block.end());
  }
  return rows;
}

// Writes the control file: the section head, the rows, then the tail.
inline void WriteSection(const std::vector<std::string>& rows, const std::string& tail = "",
                         const std::string& switchLine = "1", const std::string& stepLine = "60") {
  std::string text = "[output_interval]\n1\n\n[snow_model]\n" + switchLine + "   module switch\n" + stepLine +
                     "   time step in minutes\n";
  for (std::size_t r = 1; r < rows.size(); ++r) text += rows[r] + "\n";
  text += tail;
  testsupport::WriteShared(kControlFile, text);
}

// "[ice_firn]" by row number (element 0 unused); rows 23 to 53 only for the
// dynamic methods.
inline std::vector<std::string> IceFirnRows(int method) {
  std::vector<std::string> rows = {"",
                                   std::to_string(method) + "   Glacier-Method",
                                   "3.0   DDFice",
                                   "12.0  DDFfirn",
                                   "2.4   DDFsnow",
                                   "1.0   MF",
                                   "0.1   Aice_min",
                                   "0.3   Aice_max",
                                   "0.05  Asnow_min",
                                   "0.15  Asnow_max",
                                   "100   kice_els",
                                   "200   kfirn_els",
                                   "50    ksnow_els",
                                   "1.0   initial Qice_els",
                                   "2.0   initial Qfirn_els",
                                   "3.0   initial Qsnow_els",
                                   "firnmelt.asc", "0", "firnmelt.sta 0",
                                   "icemelt.asc", "0", "icemelt.sta 0",
                                   "qglac.sta 0"};
  if (method > 10) {
    const std::vector<std::string> dynamic = {
        "qsnowglac.sta 0", "0   readGlacierGrids", "3 2000 0.5", "15 9", "28.5 1.36 3 2", "firn.stk", "0",
        "firn.sta 0", "gmb.asc", "0", "gmbold.asc", "0", "gmb1.sta 0", "gmb2.sta 0", "1.5   debris scaling",
        "snowglac.sta 0", "solidg.asc", "0", "liquidg.asc", "0", "totalg.asc", "0", "meltg.asc", "0",
        "surftempg.asc", "0", "snowtempg.asc", "0", "evapg.asc", "0", "1500 0.3"};
    rows.insert(rows.end(), dynamic.begin(), dynamic.end());
  }
  return rows;
}

inline std::string Section(const std::string& header, const std::vector<std::string>& rows) {
  std::string text = "\n" + header + "\n";
  for (std::size_t r = 1; r < rows.size(); ++r) text += rows[r] + "\n";
  return text;
}

// The snow model's protected state.
class SnowProbe : public schneemodellklasse {
 public:
  using schneemodellklasse::schneemodellklasse;
  using schneemodellklasse::albSnowMax_;
  using schneemodellklasse::constructionFault_;
  using schneemodellklasse::ddf_;
  using schneemodellklasse::ddfw0_;
  using schneemodellklasse::ddfw1_;
  using schneemodellklasse::enBalScaling_;
  using schneemodellklasse::freshSnowTemperatureOffset_;
  using schneemodellklasse::gridOutputs_;
  using schneemodellklasse::cwh_;
  using schneemodellklasse::grids_;
  using schneemodellklasse::landuseLayerCount_;
  using schneemodellklasse::lwinCorr_;
  using schneemodellklasse::lwoutCorr_;
  using schneemodellklasse::maxDepositionFactor_;
  using schneemodellklasse::maxDepositionSlope_;
  using schneemodellklasse::minSlideSlope_;
  using schneemodellklasse::moduleFirstRow_;
  using schneemodellklasse::moduleLastRow_;
  using schneemodellklasse::moduleOn_;
  using schneemodellklasse::readgrid_;
  using schneemodellklasse::rmfSeason_;
  using schneemodellklasse::slideMassFrac_;
  using schneemodellklasse::soilZoneCount_;
  using schneemodellklasse::statistics_;
  using schneemodellklasse::t0_;
  using schneemodellklasse::t0r_;
  using schneemodellklasse::tableOutputs_;
  using schneemodellklasse::tracerTable_;
  using schneemodellklasse::wholeDomain_;
  using schneemodellklasse::dumpMode_;
  using schneemodellklasse::maxDumpFiles_;
  using schneemodellklasse::precipitationSlot_;
  using schneemodellklasse::temperatureSlot_;
  using schneemodellklasse::windSlot_;
  using schneemodellklasse::interceptionFirst_;
  using schneemodellklasse::sweSolidSlot_;
  using schneemodellklasse::stackTemperatureSlot_;
  using schneemodellklasse::snowTypeTable_;
  using schneemodellklasse::qg_;
  using schneemodellklasse::ddfDay_;
  using schneemodellklasse::ddfw0Day_;
  using schneemodellklasse::ddfw1Day_;
  using schneemodellklasse::rmfDay_;
  using schneemodellklasse::crfr_;
  using schneemodellklasse::layeredSnow_;
  using schneemodellklasse::lakeSwitch_;
  using schneemodellklasse::lakeCodesSlot_;
  using schneemodellklasse::pondSlot_;
  using schneemodellklasse::iceFactorSeason_;
  using schneemodellklasse::snowFactorSeason_;
  using schneemodellklasse::AddSnowToLayerStack;
  using schneemodellklasse::FetchKernelGrids;
  using schneemodellklasse::responseUnitSwitch_;
  using schneemodellklasse::masterResponseUnitGrid_;
  using schneemodellklasse::tracerRows_;
  using schneemodellklasse::tracerCount_;
  using schneemodellklasse::nightShare_;
  using schneemodellklasse::dayShare_;
  using schneemodellklasse::firstOwnRow_;
  using schneemodellklasse::lastOwnRow_;
  using schneemodellklasse::glacierMethod_;
  using schneemodellklasse::glacierGrids_;
  using schneemodellklasse::glacierTableOutputs_;
  using schneemodellklasse::glacierStatistics_;
  using schneemodellklasse::firnStack_;
  using schneemodellklasse::firnLevels_;
  using schneemodellklasse::gmbEvalDay_;
  using schneemodellklasse::gmbEvalMonth_;
  using schneemodellklasse::maxSnowPackToCreateGlacier_;
  using schneemodellklasse::relSizeNewGlacier_;
  using schneemodellklasse::subbasinGlacierShare_;
  using schneemodellklasse::qIceSlr_;
  using schneemodellklasse::qFirnSlr_;
  using schneemodellklasse::qSnowSlr_;
  using schneemodellklasse::storageFileName_;
  using schneemodellklasse::glacierInventory_;
  using schneemodellklasse::snowFactorDay_;
  using schneemodellklasse::iceFactorDay_;
  using schneemodellklasse::ddfIce_;
  using schneemodellklasse::minSnowAgeRefreeze_;
  using schneemodellklasse::maxSweSnowFree_;
  using schneemodellklasse::status_;
};

// The log of a test: its console text and, once closed, its file entries.
class SnowLog {
 public:
  SnowLog() : log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {}
  DiagnosticsLog& log() { return *log_; }
  std::string Console() const { return console_.Text(); }
  // Closes the log; the entries of its file with their levels.
  std::vector<diaglogtest::FileEntry> Entries() {
    log_->Close();
    return diaglogtest::FileEntries(testsupport::ReadFile("diag.xml"));
  }
  bool ConsoleHas(const std::string& text) const { return Console().find(text) != std::string::npos; }

 private:
  diaglogtest::ConsoleCapture console_;
  std::unique_ptr<DiagnosticsLog> log_;
};

// The pool and settings the application hands the snow model on this
// process, with the division of `regions` (one text row per grid row, as in
// testdecomp) when the run has more than one process.
class SnowDomain {
 public:
  explicit SnowDomain(const std::vector<std::string>& regions = {}, Shape shape = {})
      : shape_(shape), process_(exchange::Rank()), count_(exchange::Size()) {
    own_ = held_ = {1, shape_.rows};
    pool_.Allocate();
    registry_.Allocate();
    if (count_ > 1) {
      division_ = std::make_unique<testdecomp::Decomposition>(regions, process_, count_);
      own_ = division_->ownRows();
      held_ = {division_->firstRow(), division_->lastRow()};
    }
    AddGrid("zonegrid.asc", "zone_grid", [shape](int r, int c) { return shape.ZoneOf(r, c); });
    AddGrid("dem.asc", "elevation_model",
            [shape](int r, int c) { return shape.InDomain(r, c) ? 1000.0 + 10.0 * r + c : kNodata; });
    AddGrid("soilzones.asc", "zonegrid_soilmodel", [shape](int r, int c) { return shape.ZoneOf(r, c); });
    AddGrid("landuse.asc", "landuse1", [shape](int r, int c) { return shape.InDomain(r, c) ? 1.0 : kNodata; });
    AddGrid("albedo.asc", "albedo", [shape](int r, int c) { return shape.InDomain(r, c) ? 0.2 : kNodata; });
    // Standard grids of the redistribution and the energy balance.
    for (int k = 1; k <= 4; ++k)
      AddGrid("slide.asc", "slidefraction" + std::to_string(k), [shape](int r, int c) { return shape.InDomain(r, c) ? 0.25 : kNodata; });
    AddGrid("slope.asc", "slope_angle", [shape](int r, int c) { return shape.InDomain(r, c) ? 10.0 * ((c - 1) % 9) : kNodata; });
    AddGrid("depindex.asc", "deposition_index", [shape](int r, int c) { return shape.InDomain(r, c) ? 1.0 : kNodata; });
    AddGrid("cloudiness.asc", "cloudiness", [shape](int r, int c) { return shape.InDomain(r, c) ? 0.5 : kNodata; });
    AddGrid("vapor.asc", "vapor_pressure", [shape](int r, int c) { return shape.InDomain(r, c) ? 6.0 : kNodata; });
    if (division_) {
      AddExisting("regions", "MPIRegions", division_->regions().data());
      AddExisting("helper", "MPIHelper", division_->descriptors().data());
    }
    zoneRecords_[0] = {0, 0, 1, 1, 0};
    zoneRecords_[1] = {0, 0, 1, 0.5, 0};
    zoneRecords_[2] = {0, 0, 2, 0.5, 0};
  }
  SnowDomain(const SnowDomain&) = delete;
  SnowDomain& operator=(const SnowDomain&) = delete;

  using CellValue = std::function<double(int, int)>;
  // Registers a grid in the first free slot, held over this process's rows;
  // returns its slot.
  int AddGrid(const std::string& file, const std::string& name, const CellValue& value) {
    grids_.push_back(
        std::make_unique<testdecomp::TestGrid>(shape_.rows, shape_.columns, held_.first, held_.second, kNodata));
    testdecomp::TestGrid& grid = *grids_.back();
    for (int r = held_.first; r <= held_.second; ++r)
      for (int c = 1; c <= shape_.columns; ++c) grid[r][c] = value(r, c);
    return AddExisting(file, name, grid.data());
  }
  int AddExisting(const std::string& file, const std::string& name, double** data, double*** stack = nullptr,
                  int levels = 0) {
    const int slot = FirstFreeGridSlot(pool_.Entries());
    GridPoolEntry& entry = pool_.Entries()[slot];
    entry.fileName = file;
    entry.shortName = name;
    entry.data = data;
    entry.stack = stack;
    entry.layerCount = levels;
    entry.firstRow = held_.first;
    entry.lastRow = held_.second;
    return slot;
  }
  // Fills the pool up to slot `last`.
  void FillPoolTo(int last) {
    for (int slot = FirstFreeGridSlot(pool_.Entries()); slot <= last; ++slot)
      AddExisting("filler", "filler_" + std::to_string(slot), grids_.front()->data());
  }

  SubmodelSettings Settings(bool routingOnly = false) {
    SubmodelSettings s;
    s.zoneIndexByCode = zoneIndex_;
    s.zoneTable = zoneRecords_;
    s.zoneCount = 2;
    s.maxZoneCode = 2;
    s.ncols = shape_.columns;
    s.nrows = shape_.rows;
    s.firstOwnRow = own_.first;
    s.lastOwnRow = own_.second;
    s.cellsize = 100.0;
    s.nodata = kNodata;
    s.endDate = {0, 0, 1, 1, 2001};
    s.gridPool = pool_.Handle();
    s.routingOnly = routingOnly;
    s.subStepCount = 1;
    s.objectSettings.controlFileName = kControlFile;
    if (!multilayer_.empty()) s.multilayerLanduseTable = multilayer_.data();
    if (!landuse_.empty()) s.landuseTable = landuse_.data();
    if (division_) {
      s.rowColumnRange = division_->rowColumnRange().data();
      s.objectSettings.processCellCounts = &division_->cellCounts();
      s.objectSettings.haloSendList = &division_->haloSend();
      s.objectSettings.haloReceiveList = &division_->haloReceive();
    }
    return s;
  }

  // Builds the model (the probe or a subclass of it) from the control file;
  // the constructor's code goes to error, also when it is thrown.
  template <class Model = SnowProbe>
  std::unique_ptr<Model> Build(DiagnosticsLog& log, std::int32_t& error, bool routingOnly = false) {
    const SubmodelSettings s = Settings(routingOnly);
    std::unique_ptr<Model> model;
    error = -1;
    try {
      model = std::make_unique<Model>(error, log, registry_.Entries(), registry_.Capacity(), "snow_model", s);
    } catch (int code) {
      EXPECT_EQ(code, error) << "the thrown code differs from the stored one";
    }
    return model;
  }

  // The used slots' short names in slot order.
  std::vector<std::string> SlotNames() const {
    std::vector<std::string> names;
    for (int slot = 1; slot <= kGridPoolLastSlot && pool_.Entries()[slot].fileName; ++slot)
      names.push_back(pool_.Entries()[slot].shortName.value_or(""));
    return names;
  }
  int Slot(const std::string& name) const {
    for (int slot = 1; slot <= kGridPoolLastSlot && pool_.Entries()[slot].fileName; ++slot)
      if (pool_.Entries()[slot].shortName == name) return slot;
    return 0;
  }
  GridPoolEntry& Entry(int slot) { return pool_.Entries()[slot]; }
  double** Grid(const std::string& name) { return Entry(Slot(name)).data; }
  // Own rows of this process, and the rows of the grids a process model
  // makes here (its own and the halo); the fixture's own grids, as the
  // control-file object's, are whole on process 0.
  std::pair<int, int> OwnRows() const { return own_; }
  std::pair<int, int> HeldRows() const { return HeldRowRange(count_, own_.first, own_.second, shape_.rows); }
  // A multilayer land-use table of one entry with this many layers.
  void SetLanduseLayers(int layers) {
    multilayer_.assign(2, MultilayerLanduseRecord{});
    multilayer_[0].code = 1;
    multilayer_[1].code = 1;
    multilayer_[1].layerCount = layers;
  }
  // A land-use table of code 1 with the same albedo all year.
  void SetLanduseAlbedo(double albedo) { SetLanduseTable({{1, albedo}}); }
  // Entries 1, 2, ... of the given codes, each with its albedo all year.
  void SetLanduseTable(const std::vector<std::pair<int, double>>& codeAndAlbedo) {
    landuse_.assign(codeAndAlbedo.size() + 1, LanduseRecord{});
    landuse_[0].SetRecordCode(static_cast<int>(codeAndAlbedo.size()));
    for (std::size_t i = 1; i < landuse_.size(); ++i) {
      const auto [code, albedo] = codeAndAlbedo[i - 1];
      landuse_[i].SetRecordCode(code);
      landuse_[i].SetMethod(2);
      landuse_[i].SetJulDays(std::vector<int>{100, 250});
      landuse_[i].SetAlbedo(std::vector<double>{albedo, albedo});
      landuse_[i].SetAltDep(std::vector<double>{0.0, 0.0});
    }
  }
  // The own rows may be set on one process too, to tell them from every row.
  void SetOwnRows(int first, int last) { own_ = {first, last}; }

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
  std::vector<LanduseRecord> landuse_;
  const std::int32_t zoneIndex_[3] = {0, 1, 2};
  ZoneRecord zoneRecords_[3];
};

// One construction: the domain, the log and the model, released at the end.
struct SnowRun {
  explicit SnowRun(const std::vector<std::string>& regions = {}, Shape shape = {}) : domain(regions, shape) {}
  ~SnowRun() { Finish(); }
  // Null when the constructor threw (a failure of the section head).
  template <class Model = SnowProbe>
  Model* Build(bool routingOnly = false) {
    std::unique_ptr<Model> built = domain.template Build<Model>(log.log(), error, routingOnly);
    Model* raw = built.get();
    model = std::move(built);
    return raw;
  }
  // Releases the model, as the application does at the end of a run.
  void Finish() {
    if (model) model->Release();
    model.reset();
  }

  SnowDomain domain;
  SnowLog log;
  std::int32_t error = -1;
  std::unique_ptr<SnowProbe> model;
};

// The unsaturated zone's snow layers, registered as the unsaturated zone
// creates them: N snow layers in stacks of N + 1 levels, thickness and
// density -9999 (empty), the upper index at N (no snow), and a snow type
// table of one type with N layers.
class FakeUnsatSnowLayers {
 public:
  static constexpr int kLayers = 3;
  static constexpr double kLayerThickness = 0.1;  // m
  static constexpr double kDryDensity = 100.0;    // kg/m3
  // withTemperature: also "Temperature_Stack_Snow" (heat transfer on).
  FakeUnsatSnowLayers(SnowDomain& domain, bool withTemperature) {
    const auto [first, last] = domain.HeldRows();
    const char* stacks[] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness",
                            "SnowDensity", "Temperature_Stack_Snow"};
    for (const char* name : stacks) {
      if (!withTemperature && std::string(name) == "Temperature_Stack_Snow") continue;
      const bool emptyMarked = std::string(name) == "SnowLayerThickness" || std::string(name) == "SnowDensity";
      stacks_.push_back(
          std::make_unique<testdecomp::TestStack>(kRows, kColumns, kLayers, first, last, emptyMarked ? kNodata : 0.0));
      stackByName_[name] = stacks_.back().get();
      domain.AddExisting(std::string(name) + ".stk", name, nullptr, stacks_.back()->data(), kLayers);
    }
    domain.AddGrid("upperIndexSnow.asc", "upperIndexSnow", [](int r, int c) { return InDomain(r, c) ? kLayers : kNodata; });
    table_.resize(2);
    table_[1].code = 1;
    table_[1].layers = kLayers;
    // Every layer holds at most 0.1 m of new snow of 100 kg/m3: 10 mm.
    table_[1].thickness.assign(kLayers + 1, kLayerThickness);
    table_[1].DryDensity.assign(kLayers + 1, kDryDensity);
  }
  SoilRecord* Table() { return table_.data(); }
  // Levels 0..N of a stack at a cell.
  double* Cell(const std::string& stack, int r, int c) { return (*stackByName_.at(stack))[r][c]; }

 private:
  std::vector<std::unique_ptr<testdecomp::TestStack>> stacks_;
  std::map<std::string, testdecomp::TestStack*> stackByName_;
  std::vector<SoilRecord> table_;
};

// Appends the bits of the grid at every basin cell this process computes and
// the smallest int64 elsewhere, so that a maximum over the processes
// collects every computed cell on process 0.
inline void AppendOwnCellBits(std::vector<std::int64_t>& bits, double** grid, SnowDomain& domain) {
  const auto [first, last] = domain.HeldRows();
  double** regions = domain.Grid("MPIRegions");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      const bool own = InDomain(r, c) && r >= first && r <= last &&
                       (regions == nullptr || static_cast<int>(regions[r][c]) == exchange::Rank());
      std::int64_t value = std::numeric_limits<std::int64_t>::min();
      if (own) std::memcpy(&value, &grid[r][c], sizeof value);
      bits.push_back(value);
    }
}

// Qg of the unsaturated zone: rows 0..tracers, subbasins 1..S.
class FakeQg {
 public:
  FakeQg(int tracers, int subbasins)
      : cells_(static_cast<std::size_t>(tracers + 1) * (subbasins + 1), 0.0), rows_(tracers + 1) {
    for (int t = 0; t <= tracers; ++t) rows_[t] = &cells_[static_cast<std::size_t>(t) * (subbasins + 1)];
  }
  double** data() { return rows_.data(); }

 private:
  std::vector<double> cells_;
  std::vector<double*> rows_;
};

}  // namespace snowtest
