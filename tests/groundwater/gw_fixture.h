#pragma once
// The groundwater model's test harness: a 4 x 5 domain whose first column is
// nodata, the grids the control file and the unsaturated zone hand the model
// (stand-ins for the soil's "groundwater_distance", "baseflow" and
// "ponding_storage"), a soil table of one entry, and a "[groundwater_flow]"
// section written line by line. With more than one process the grids hold
// the rows the process holds under the division of `regions` (testdecomp);
// rows outside are null, so that a stray access fails loudly.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/cellloop.h"
#include "framework/apphooks.h"
#include "framework/decomposition_builder.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/zonerecord.h"
#include "groundwater/gwflow.h"
#include "support/test_support.h"
#include "tables/soilrecord.h"

namespace gwtest {

constexpr double kNodata = -9999.0;
constexpr int kRows = 4;
constexpr int kColumns = 5;
constexpr const char* kControlFile = "gw.ctl.intern";
constexpr double kProfileThickness = 2.5;  // m, the soil entry's layers

inline bool InDomain(int /*r*/, int c) { return c != 1; }
inline double Elevation(int r, int c) { return 400.0 + r + 0.1 * c; }

// The lines of "[groundwater_flow]" after the time step, with values every
// check accepts; `layers` names 8 lines per layer.
struct Section {
  std::string switchLine = "1";
  std::vector<std::string> head = {"1     method", "50    maxiter", "0.001 maxerror_allowed", "1.0   alpha",
                                   "1.5   sor-parameter", "0     grid read parameter"};
  int layerCount = 2;
  std::string controlPoint = "0 0   control row and column";
  std::string controlFile = "cp.txt";
  std::string pondLine = "0     Use-Pond-Flag";  // empty: no such line
  std::string more;                            // sections after this one

  std::vector<std::string> LayerLines(int l) const {
    const std::string n = std::to_string(l);
    return {"heads" + n + ".asc", "0", "fx" + n + ".asc", "0", "fy" + n + ".asc", "0", "bal" + n + ".asc", "0"};
  }
  std::vector<std::vector<std::string>> layers;  // overrides LayerLines where given

  std::string Text() const {
    std::string text = "[output_interval]\n1\n\n[groundwater_flow]\n" + switchLine + "   module switch\n60   time step\n";
    for (const std::string& line : head) text += line + "\n";
    text += std::to_string(layerCount) + "     number of layers\n" + controlPoint + "\n" + controlFile +
            "  control point file\n";
    if (!pondLine.empty()) text += pondLine + "\n";
    for (int l = 1; l <= layerCount; ++l) {
      const auto& lines = l <= static_cast<int>(layers.size()) ? layers[l - 1] : LayerLines(l);
      for (const std::string& line : lines) text += line + "\n";
    }
    return text + "\n" + more;
  }
  void Write() const {
    testsupport::WriteShared(kControlFile, Text());
  }
};

// An ASCII grid of the test domain whose domain cells hold value(r, c).
inline void WriteAsciiGrid(const std::string& path, const std::function<double(int, int)>& value) {
  std::string text = "ncols 5\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) text += (InDomain(r, c) ? std::to_string(value(r, c)) : "-9999") + " ";
    text += "\n";
  }
  testsupport::WriteShared(path, text);
}

// The model's protected state.
class GroundwaterProbe : public gwflowclass {
 public:
  // Its LineSweep, ComputeFlows and ComputeBalances are the built-in ones.
  template <class... Args>
  explicit GroundwaterProbe(Args&&... args) : gwflowclass(std::forward<Args>(args)...) {
    keepsBuiltInLineSweep_ = true;
    keepsBuiltInPasses_ = true;
  }
  using gwflowclass::AppendControlPointFluxes;
  using gwflowclass::controlPointCapacity_;
  using gwflowclass::controlPointCount_;
  using gwflowclass::controlPointFile_;
  using gwflowclass::currentDate_;
  using gwflowclass::frozenDepthScaling_;
  using gwflowclass::frozenDepthSlot_;
  using gwflowclass::glacierSlot_;
  using gwflowclass::iterationCount_;
  using gwflowclass::keepsBuiltInPasses_;
  using gwflowclass::largestChange_;
  using gwflowclass::oscillationCount_;
  using gwflowclass::lakeMethod_;
  using gwflowclass::lakeSwitch_;
  using gwflowclass::Layer;
  using gwflowclass::layers_;
  using gwflowclass::budgetFile_;
  using gwflowclass::pondGridInUse_;
  using gwflowclass::readStorageFlag_;
  using gwflowclass::RecordControlPointFluxes;
  using gwflowclass::surfaceStorageSlot_;
  using gwflowclass::thawDepthSlot_;
  using gwflowclass::usePondFlag_;
  using gwflowclass::tracerTable_;
  using gwflowclass::LayerView;
  using gwflowclass::MakeLayerView;
  using gwflowclass::MakeStepView;
  using gwflowclass::StepView;
  using gwflowclass::budgetCount_;
  using gwflowclass::budgetValues_;
  using gwflowclass::kBudgetTermCount;
  using gwflowclass::TracerMixing;
  using gwflowclass::FixLineTerms;
  using gwflowclass::LayerLeakSource;
  using gwflowclass::LineCounts;
  using gwflowclass::LineTerms;
  using gwflowclass::StartSubStep;
  using gwflowclass::kInDomainCell;
  using gwflowclass::kShareAboveZero;
  using gwflowclass::kShareAtLeastOne;
  using gwflowclass::kShareBelowOne;
  using gwflowclass::kShareZero;
};

// A domain other than the 4 x 5 one: rows x columns, all cells inside.
struct Shape {
  int rows = kRows;
  int columns = kColumns;
  bool firstColumnOutside = true;
  double cellsize = 100.0;  // m
  int zones = 1;  // subbasins 1..zones, side by side in column bands
  bool Inside(int /*r*/, int c) const { return !firstColumnOutside || c != 1; }
  int Zone(int c) const { return 1 + (c - 1) * zones / columns; }
};

// The pool and settings the application hands the model.
class GroundwaterDomain {
 public:
  // Registers the control file's and the soil's grids for `layers` layers.
  explicit GroundwaterDomain(int layers = 2, const std::vector<std::string>& regions = {}, Shape shape = {})
      : shape_(shape), process_(exchange::Rank()), count_(exchange::Size()) {
    own_ = {1, shape.rows};
    held_ = {1, shape.rows};
    pool_.Allocate();
    registry_.Allocate();
    if (count_ > 1 && !regions.empty()) {
      division_ = std::make_unique<testdecomp::Decomposition>(regions, process_, count_);
      own_ = division_->ownRows();
      held_ = {division_->firstRow(), division_->lastRow()};
    }
    AddGrid("zonegrid.asc", "[zone_grid]",
            [this](int r, int c) { return shape_.Inside(r, c) ? static_cast<double>(shape_.Zone(c)) : kNodata; });
    AddGrid("dem.asc", "[elevation_model]",
            [this](int r, int c) { return shape_.Inside(r, c) ? Elevation(r, c) : kNodata; });
    if (division_) {
      AddExisting("regions", "MPIRegions", division_->regions().data());
      AddExisting("helper", "MPIHelper", division_->descriptors().data());
    }
    AddZoneCellGrid("soil_types", 1.0);
    AddZoneCellGrid("groundwater_recharge", 0.0);
    AddZoneCellGrid("groundwater_distance", -1.0);
    AddZoneCellGrid("baseflow", 0.0);
    for (int l = 1; l <= layers; ++l) AddLayerInputs(l, l < layers);
    zoneIndex_.assign(static_cast<std::size_t>(shape.zones) + 1, 0);
    zoneRecords_.assign(static_cast<std::size_t>(shape.zones) + 1, ZoneRecord{0, 0, 0, 1.0, 0});
    for (int z = 1; z <= shape.zones; ++z) {
      zoneIndex_[static_cast<std::size_t>(z)] = z;
      zoneRecords_[static_cast<std::size_t>(z)].code = z;
    }
    soils.resize(2);
    soils[0].code = 1;  // entry count
    soils[1].code = 1;
    soils[1].totalDepth = kProfileThickness;
  }
  GroundwaterDomain(const GroundwaterDomain&) = delete;
  GroundwaterDomain& operator=(const GroundwaterDomain&) = delete;

  void AddLayerInputs(int l, bool kolmation) {
    const std::string n = std::to_string(l);
    AddZoneCellGrid("aquifer_thickness_" + n, 10.0);
    AddZoneCellGrid("gw_k_x_" + n, 1e-4);
    AddZoneCellGrid("gw_k_y_" + n, 2e-4);
    AddZoneCellGrid("gw_storage_coeff_" + n, 0.1);
    AddZoneCellGrid("gw_boundary_fix_h_" + n, kNodata);
    AddZoneCellGrid("gw_boundary_fix_q_" + n, kNodata);
    if (kolmation) AddZoneCellGrid("gw_kolmation_" + n, 1e-6);
  }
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
    return AddGrid(name + ".asc", name, [this, value](int r, int c) { return shape_.Inside(r, c) ? value : kNodata; });
  }
  // Fills the pool up to slot `last`.
  void FillPoolTo(int last) {
    for (int slot = FirstFreeGridSlot(pool_.Entries()); slot <= last; ++slot)
      AddZoneCellGrid("filler_" + std::to_string(slot));
  }

  SubmodelSettings Settings(bool routingOnly) {
    SubmodelSettings s;
    s.zoneIndexByCode = zoneIndex_.data();
    s.zoneTable = zoneRecords_.data();
    s.zoneCount = shape_.zones;
    s.maxZoneCode = shape_.zones;
    s.ncols = shape_.columns;
    s.nrows = shape_.rows;
    s.firstOwnRow = own_.first;
    s.lastOwnRow = own_.second;
    s.cellsize = shape_.cellsize;
    s.xllcorner = 1000.0;
    s.yllcorner = 2000.0;
    s.nodata = kNodata;
    s.endDate = {0, 0, 1, 1, 2001};
    s.gridPool = pool_.Handle();
    s.routingOnly = routingOnly;
    s.subStepCount = 4;
    s.objectSettings.controlFileName = kControlFile;
    s.objectSettings.writeAsciiGrids = true;
    s.objectSettings.responseUnitSwitch = responseUnits ? 1 : 0;
    s.soilTable = soils.data();
    if (division_) {
      s.rowColumnRange = division_->rowColumnRange().data();
      s.objectSettings.processCellCounts = &division_->cellCounts();
      s.objectSettings.haloSendList = &division_->haloSend();
      s.objectSettings.haloReceiveList = &division_->haloReceive();
    }
    return s;
  }

  std::unique_ptr<GroundwaterProbe> Build(DiagnosticsLog& log, std::int32_t& error, bool routingOnly) {
    error = -1;
    const ZoneTableView zones{zoneRecords_.data(), zoneIndex_.data(), shape_.zones, shape_.zones};
    return std::make_unique<GroundwaterProbe>(error, log, registry_.Entries(), registry_.Capacity(),
                                              "groundwater_flow", 4, zones, Settings(routingOnly));
  }

  // Slot of the short name among the filled slots; 0 when absent.
  int Slot(const std::string& name) const {
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
      if (pool_.Entries()[slot].shortName == name) return slot;
    return 0;
  }
  int UsedSlots() const {
    int used = 0;
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) used += pool_.Entries()[slot].fileName ? 1 : 0;
    return used;
  }
  double** Data(const std::string& name) { return Entry(Slot(name)).data; }
  GridPoolEntry& Entry(int slot) { return pool_.Entries()[slot]; }
  int FirstFreeSlot() const { return FirstFreeGridSlot(pool_.Entries()); }
  // Empties a slot as a component's release does; the grid stays the fixture's.
  void FreeSlot(int slot) { pool_.Entries()[slot] = GridPoolEntry{}; }
  StatisticsRegistryEntry* Registry() { return registry_.Entries(); }
  int RegistryCapacity() const { return registry_.Capacity(); }
  // Rows of the grids a process model makes here (its own and the halo);
  // the fixture's own grids, as the control-file object's, are whole on
  // process 0.
  std::pair<int, int> HeldRows() const { return HeldRowRange(count_, own_.first, own_.second, shape_.rows); }
  // Rows of the fixture's own grids.
  std::pair<int, int> GridRows() const { return held_; }
  std::pair<int, int> OwnRows() const { return own_; }

  std::vector<SoilRecord> soils;
  bool responseUnits = false;
  const Shape& GetShape() const { return shape_; }

 private:
  Shape shape_;
  int process_, count_;
  std::pair<int, int> own_{1, kRows};
  std::pair<int, int> held_{1, kRows};
  std::unique_ptr<testdecomp::Decomposition> division_;
  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<std::unique_ptr<testdecomp::TestGrid>> grids_;
  std::vector<std::int32_t> zoneIndex_;
  std::vector<ZoneRecord> zoneRecords_;
};

// Sets every inside cell of the named grid.
inline void Fill(GroundwaterDomain& domain, const std::string& name, double value) {
  const Shape& shape = domain.GetShape();
  double** grid = domain.Data(name);
  ASSERT_NE(grid, nullptr) << name;
  for (int r = 1; r <= shape.rows; ++r)
    for (int c = 1; c <= shape.columns; ++c)
      if (shape.Inside(r, c)) grid[r][c] = value;
}

// "groundwater_budget.txt": the column names of its first line and the
// values of its dated lines (after the three header lines).
struct Budget {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  // The value of the term of layer l and zone ("1", "basin") in a row; the
  // test fails at a missing column.
  double At(const std::vector<double>& row, int l, const std::string& zone, const std::string& term) const {
    const std::string name = "L" + std::to_string(l) + "_" + zone + "_" + term + "[m3]";
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return row.at(k);
    ADD_FAILURE() << "no column " << name;
    return 0.0;
  }
};
inline Budget ReadBudget(const std::string& path) {
  Budget budget;
  std::istringstream text(testsupport::ReadFile(path));
  std::string line;
  std::getline(text, line);
  std::istringstream head(line);
  for (std::string name; std::getline(head, name, '\t');) budget.names.push_back(name);
  std::getline(text, line);  // the legend
  std::getline(text, line);  // the areas
  while (std::getline(text, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    for (std::string value; std::getline(values, value, '\t');) row.push_back(std::stod(value));
    EXPECT_EQ(row.size(), budget.names.size()) << line;
    budget.rows.push_back(row);
  }
  return budget;
}

// Whole steps of the model: subSteps sub-steps each (the model's count when
// not given), hour after hour from 1 January 2001.
inline void Steps(gwflowclass& model, int steps, int subSteps = 0) {
  if (subSteps < 1) subSteps = model.GetSubStepCount();
  for (int s = 1; s <= steps; ++s) {
    const std::int64_t hour = s % 24, day = 1 + s / 24;
    model.BeginStep(0, hour, day, 1, 2001, 0);
    for (int j = 1; j <= subSteps; ++j) model.SolveHeads(0, hour, day, 1, 2001, j);
    model.EndStep(0, hour, day, 1, 2001, 0);
  }
}

// One construction: the domain, the log and the model, released at the end.
struct GroundwaterRun {
  explicit GroundwaterRun(int layers = 2, const std::vector<std::string>& regions = {}, Shape shape = {})
      : domain(layers, regions, shape), log(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {}
  ~GroundwaterRun() { Finish(); }
  GroundwaterProbe* Build(bool routingOnly = false) {
    model = domain.Build(*log, error, routingOnly);
    return model.get();
  }
  void Finish() {
    if (model) {
      model->ReleaseTracerGrids();
      model->Release();
    }
    model.reset();
  }
  std::string Console() const { return console.Text(); }
  bool ConsoleHas(const std::string& text) const { return Console().find(text) != std::string::npos; }

  GroundwaterDomain domain;
  diaglogtest::ConsoleCapture console;
  std::unique_ptr<DiagnosticsLog> log;
  std::int32_t error = -1;
  std::unique_ptr<GroundwaterProbe> model;
};

}  // namespace gwtest
