#pragma once
// The unsaturated zone's test harness: a 4 x 10 domain (nodata border, one
// subbasin code per basin column of "zonegrid_soilmodel"), a
// "[unsatzon_model]" section put together from its parts, and a log whose
// console text the tests read. Grids are held over the rows a process holds
// (every row on process 0).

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
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/teilmod.h"
#include "framework/tracerdesc.h"
#include "loam.h"
#include "support/test_support.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

namespace unsattest {

constexpr double kNodata = -9999.0;
constexpr int kRows = 4;
constexpr int kColumns = 10;
constexpr const char* kControlFile = "unsat.ctl.intern";

inline bool InDomain(int r, int c) { return r >= 2 && r <= 3 && c >= 2 && c <= 9; }

// File texts on the test domain (lower left 0 0, cells of 100 m), row 1
// first; value(r, c) of a grid, value(r, c, k) of stack level k = 0..levels.
template <typename Value>
std::string AsciiGridText(Value value) {
  std::string text = "ncols 10\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) text += std::to_string(value(r, c)) + " ";
    text += "\n";
  }
  return text;
}
template <typename Value>
std::string AsciiStackText(int levels, Value value) {
  std::string text = "stack_ncols\t10\nnrows\t4\nxll\t0\nyll\t0\ncs\t100\nnodata\t-9999\ncnt\t0\nmin\t0\n"
                     "max\t0\nsum\t0\naverage\t0\nnumlevels\t" + std::to_string(levels) + "\n";
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      for (int k = 0; k <= levels; ++k) text += std::to_string(value(r, c, k)) + (k < levels ? " " : "\n");
  return text;
}

// "[heat_transfer]" switched on, with its nineteen values 1.5, 2.5, ... and
// its output lines.
inline std::string HeatSection(const std::string& factor = "3.5") {
  std::string text = "[heat_transfer]\n1   switch\n11   method\n0   unused\n0   unused\n";
  for (int k = 0; k < 19; ++k) text += (k == 13 ? factor : std::to_string(k + 1.5)) + "\n";
  return text + "temperature.txt\ntemper.sta 1001\ntemper.stk\n1\nthaw.asc\n2\nse.stk\n3\n\n";
}

inline std::string ArcVegSection(const std::string& switchLine, int start = 150, int end = 250, int wait = 10) {
  std::string text = "[ArcVegIntegration]\n" + switchLine + "   switch\n" + std::to_string(start) + "\n" +
                     std::to_string(end) + "\n" + std::to_string(wait) + "\n";
  for (int k = 1; k <= 7; ++k) text += "arcveg" + std::to_string(k) + ".asc\n" + std::to_string(k) + "\n";
  return text + "\n";
}

// The lines of "[unsatzon_model]" after the switch and the time step.
struct UnsatSection {
  std::string switchLine = "1";
  std::string timeStepLine = "60";
  std::vector<std::string> head;     // lines 1 to 78
  std::vector<std::string> table;    // the code line and the six parameter lines
  std::vector<std::string> storage;  // storage lines, and the method-3 lines
  std::string tail;                  // what follows the section

  std::string Text() const {
    std::string text = "[output_interval]\n1\n\n[unsatzon_model]\n" + switchLine + "   module switch\n" + timeStepLine +
                       "   time step\n";
    for (const auto* lines : {&head, &table, &storage})
      for (const std::string& line : *lines) text += line + "\n";
    return text + "\n" + tail;
  }
  // Written by process 0 for all.
  void Write() const {
    testsupport::WriteShared(kControlFile, Text());
  }
};

// Values every check accepts: one value column for the smallest and one for
// the largest code.
inline UnsatSection DefaultSection(int method, int smallestCode, int largestCode) {
  UnsatSection s;
  s.head = {std::to_string(method) + "   methode", "0   interaction", "0   pond", "0   drainage", "0   clay",
            "1e-8   k_sat clay", "0.5   ini_gw_level"};
  for (const char* name : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb", "qg",
                           "gwin", "gwex", "macro", "infilt"})
    s.head.push_back(std::string(name) + ".sta 0");
  for (int pair = 1; pair <= 24; ++pair) {
    s.head.push_back("grid" + std::to_string(pair) + ".asc");
    s.head.push_back("0");
  }
  s.head.push_back("0 0   control point");
  for (const char* name : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
    s.head.push_back(name);
  const std::string codes = std::to_string(smallestCode) + "\t" + std::to_string(largestCode);
  s.table = {codes, "1\t2", "3\t4", "0.5\t0.5", "4\t4", "0.8\t0.9", "0.1\t0.2"};
  s.storage = {"0   read storage", "state.txt"};
  if (method == 3) s.storage.insert(s.storage.end(), {"30   minimum step", "substeps.sta 0", "substeps.asc", "0"});
  return s;
}

// The unsaturated zone's protected state.
class UnsatProbe : public unsatzonmodellklasse {
 public:
  using unsatzonmodellklasse::unsatzonmodellklasse;
  using unsatzonmodellklasse::PrepareReinfiltrationSums;
  using unsatzonmodellklasse::reinfiltrationSums_;
  using unsatzonmodellklasse::arcVeg_;
  using unsatzonmodellklasse::clayKsat_;
  using unsatzonmodellklasse::constructionFault_;
  using unsatzonmodellklasse::controlColumn_;
  using unsatzonmodellklasse::controlRow_;
  using unsatzonmodellklasse::heat_;
  using unsatzonmodellklasse::initialGroundwaterLevel_;
  using unsatzonmodellklasse::interactionParameter_;
  using unsatzonmodellklasse::landuseLayerCount_;
  using unsatzonmodellklasse::maxError_;
  using unsatzonmodellklasse::maxIterations_;
  using unsatzonmodellklasse::minimumDynamicStep_;
  using unsatzonmodellklasse::moduleMethod_;
  using unsatzonmodellklasse::outputLines_;
  using unsatzonmodellklasse::permafrostThawDepthSlot_;
  using unsatzonmodellklasse::pointFiles_;
  using unsatzonmodellklasse::reducedKsat_;
  using unsatzonmodellklasse::statisticsLines_;
  using unsatzonmodellklasse::subbasins_;
  using unsatzonmodellklasse::theta_;
  using unsatzonmodellklasse::firstStateSlot_;
  using unsatzonmodellklasse::geodeticHeads_;
  using unsatzonmodellklasse::hydraulicHeads_;
  using unsatzonmodellklasse::groundwaterDistance_;
  using unsatzonmodellklasse::cellState_;
  using unsatzonmodellklasse::reinfiltration_;
  using unsatzonmodellklasse::groundwaterLevel_;
  using unsatzonmodellklasse::thetaAtGroundwater_;
  using unsatzonmodellklasse::sb1Grid_;
  using unsatzonmodellklasse::waterInputGrid_;
  using unsatzonmodellklasse::interceptionFirst_;
  using unsatzonmodellklasse::IntegrateColumnRange;
  using unsatzonmodellklasse::baseflow_;
  using unsatzonmodellklasse::startFromState_;
  using unsatzonmodellklasse::tracers_;
  using unsatzonmodellklasse::glacierShares_;
  using unsatzonmodellklasse::processRegionGrid_;
  using unsatzonmodellklasse::externalGroundwaterTable_;
  using unsatzonmodellklasse::soilLayerCount_;
  using unsatzonmodellklasse::CheckStoredGroundwaterLevels;
  using unsatzonmodellklasse::layeredSnow_;
  using unsatzonmodellklasse::snow_;
  using unsatzonmodellklasse::firstOwnRow_;
  using unsatzonmodellklasse::responseUnitSwitch_;
  using unsatzonmodellklasse::masterResponseUnitGrid_;
  using unsatzonmodellklasse::lastOwnRow_;
  using unsatzonmodellklasse::CellStep;
  using unsatzonmodellklasse::AccumulateSubStep;
  using unsatzonmodellklasse::BindRowWorkerGrids;
  using unsatzonmodellklasse::FlowTimeZones;
  using unsatzonmodellklasse::maxzeit_;
  using unsatzonmodellklasse::zoneFztQd_;
  using unsatzonmodellklasse::zoneFztQi_;
  using unsatzonmodellklasse::qdd_;
  using unsatzonmodellklasse::qii_;
  using unsatzonmodellklasse::qbb_;
  using unsatzonmodellklasse::storageFile_;
  using unsatzonmodellklasse::storageFileName_;
  using unsatzonmodellklasse::glacierGrid_;
  using unsatzonmodellklasse::glacierResizingStatistics_;
  using unsatzonmodellklasse::statisticsTables_;
  using unsatzonmodellklasse::responseUnitGrid_;
  using unsatzonmodellklasse::stepDate_;
  using unsatzonmodellklasse::soilTemperature_;

  // The inner steps the row worker begins for the watched cell (with the
  // dump mode on), and the groundwater distance each begins with.
  int watchRow = 0, watchColumn = 0;
  std::vector<double> innerStepDistances;
  void SnapshotColumnForDump(const CellStep& step) override {
    unsatzonmodellklasse::SnapshotColumnForDump(step);
    if (step.row == watchRow && step.column == watchColumn)
      innerStepDistances.push_back(groundwaterDistance_[step.row][step.column]);
  }
  // Called before the dump checks of every inner step, when set: a test
  // puts a cell out of range there.
  std::function<void(UnsatProbe&, const CellStep&)> beforeDumpCheck;
  bool CheckColumnForDump(const CellStep& step) override {
    if (beforeDumpCheck) beforeDumpCheck(*this, step);
    return unsatzonmodellklasse::CheckColumnForDump(step);
  }
  using unsatzonmodellklasse::pointBuffers_;
  using unsatzonmodellklasse::dumpCount_;
  // Melt water each cell reports to the shared sum, when set.
  double (*snowMelt)(int r, int c) = nullptr;
  double SnowLayerMelt(const CellStep& step) override {
    return snowMelt != nullptr ? snowMelt(step.row, step.column) : unsatzonmodellklasse::SnowLayerMelt(step);
  }
  using unsatzonmodellklasse::InputGrids;
  using unsatzonmodellklasse::inputs_;
  using unsatzonmodellklasse::optionTags_;
  using unsatzonmodellklasse::lakeSwitch_;
  using unsatzonmodellklasse::lakeCodes_;
  using unsatzonmodellklasse::ApplyIceWedges;
  using unsatzonmodellklasse::InitSoilTemperatureRows;
  using unsatzonmodellklasse::ReportHeatSolveFault;
  using unsatzonmodellklasse::pondParameter_;
  using unsatzonmodellklasse::controlFile_;
  using unsatzonmodellklasse::HeldRows;
  using unsatzonmodellklasse::storageCoeffLookedUp_;
  using unsatzonmodellklasse::groundwaterStorageCoeff_;
};

// The pool and settings the application hands the unsaturated zone on this
// process; codes[i] is the subbasin code of basin column i + 2.
class UnsatDomain {
 public:
  // A domain of rows x columns cells (basin inside a nodata border) repeats
  // the codes over its basin columns.
  explicit UnsatDomain(const std::vector<int>& codes, const std::vector<std::string>& regions = {}, int rows = kRows,
                       int columns = kColumns)
      : codes_(codes), process_(exchange::Rank()), count_(exchange::Size()), rows_(rows), columns_(columns),
        own_{1, rows}, held_{1, rows} {
    pool_.Allocate();
    registry_.Allocate();
    // Without regions the domain is undivided on every process.
    if (count_ > 1 && !regions.empty()) {
      division_ = std::make_unique<testdecomp::Decomposition>(regions, process_, count_);
      own_ = division_->ownRows();
      held_ = {division_->firstRow(), division_->lastRow()};
    }
    AddGrid("zonegrid.asc", "zone_grid", [this](int r, int c) { return Inside(r, c) ? 1.0 : kNodata; });
    AddGrid("dem.asc", "elevation_model", [this](int r, int c) { return Inside(r, c) ? 500.0 : kNodata; });
    AddGrid("soilzones.asc", "zonegrid_soilmodel", [this](int r, int c) {
      return Inside(r, c) ? static_cast<double>(codes_[static_cast<std::size_t>(c - 2) % codes_.size()]) : kNodata;
    });
    AddGrid("soil.asc", "soil_types", [this](int r, int c) { return Inside(r, c) ? 1.0 : kNodata; });
    AddGrid("slope.asc", "slope_angle", [this](int r, int c) { return Inside(r, c) ? 30.0 : kNodata; });
    soilTable.assign(2, SoilRecord{});
    soilTable[0].code = 1;
    soilTable[1] = Loam({0.2, 0.3, 0.5});
    if (division_) {
      AddExisting("regions", "MPIRegions", division_->regions().data());
      AddExisting("helper", "MPIHelper", division_->descriptors().data());
    }
    zoneRecords_[0] = {0, 0, 1, 1, 0};
    zoneRecords_[1] = {0, 0, 1, 1, 0};
    // The grids of other components that the module requires, with one
    // land-use layer.
    for (const char* name : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                             "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                             "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                             "temperature"})
      AddGrid(std::string(name) + ".asc", name, [this](int r, int c) { return Inside(r, c) ? 0.0 : kNodata; });
  }
  UnsatDomain(const UnsatDomain&) = delete;
  UnsatDomain& operator=(const UnsatDomain&) = delete;

  // A name already in the pool keeps its slot and takes the new values.
  template <typename Value>
  int AddGrid(const std::string& file, const std::string& name, Value value) {
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
      GridPoolEntry& entry = pool_.Entries()[slot];
      if (!entry.shortName || *entry.shortName != name || entry.data == nullptr) continue;
      for (int r = held_.first; r <= held_.second; ++r)
        for (int c = 1; c <= columns_; ++c) entry.data[r][c] = value(r, c);
      return slot;
    }
    grids_.push_back(std::make_unique<testdecomp::TestGrid>(rows_, columns_, held_.first, held_.second, kNodata));
    testdecomp::TestGrid& grid = *grids_.back();
    for (int r = held_.first; r <= held_.second; ++r)
      for (int c = 1; c <= columns_; ++c) grid[r][c] = value(r, c);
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

  SubmodelSettings Settings(bool routingOnly = false) {
    SubmodelSettings s;
    s.zoneIndexByCode = zoneIndex_;
    s.zoneTable = zoneRecords_;
    s.zoneCount = 1;
    s.maxZoneCode = 1;
    s.ncols = columns_;
    s.nrows = rows_;
    s.firstOwnRow = own_.first;
    s.lastOwnRow = own_.second;
    s.cellsize = 100.0;
    s.nodata = kNodata;
    s.endDate = {0, 0, 1, 1, 2001};
    s.gridPool = pool_.Handle();
    s.routingOnly = routingOnly;
    s.subStepCount = 1;
    s.objectSettings.controlFileName = kControlFile;
    s.objectSettings.outputDirectory = outputDirectory;
    s.objectSettings.writeDoubleGrids = writeDoubleGrids;
    s.objectSettings.writeAsciiGrids = writeAsciiGrids;
    if (!soilTable.empty()) s.soilTable = soilTable.data();
    if (!irrigationTable.empty()) s.irrigationTable = irrigationTable.data();
    if (!landuseTable.empty()) s.landuseTable = landuseTable.data();
    if (!outputList.empty()) {
      s.outputListCount = static_cast<std::int32_t>(outputList.size()) - 1;
      s.outputListCodes = outputList.data();
    }
    if (division_) {
      s.rowColumnRange = division_->rowColumnRange().data();
      s.objectSettings.processCellCounts = &division_->cellCounts();
      s.objectSettings.haloSendList = &division_->haloSend();
      s.objectSettings.haloReceiveList = &division_->haloReceive();
    }
    return s;
  }

  std::unique_ptr<UnsatProbe> Build(DiagnosticsLog& log, std::int32_t& error, bool routingOnly = false) {
    const SubmodelSettings s = Settings(routingOnly);
    std::unique_ptr<UnsatProbe> model;
    error = -1;
    try {
      model = std::make_unique<UnsatProbe>(error, log, registry_.Entries(), registry_.Capacity(), "unsatzon_model",
                                           1, RiverLinkLists{&links_, &sendLists_, &receiveLists_}, s);
    } catch (int code) {
      EXPECT_EQ(code, error) << "the thrown code differs from the stored one";
    }
    return model;
  }

  // The data grid registered under the short name, or null.
  double** Grid(const std::string& name) const {
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
      const GridPoolEntry& entry = pool_.Entries()[slot];
      if (entry.shortName && *entry.shortName == name) return entry.data;
    }
    return nullptr;
  }
  GridPoolEntry* Entry(const std::string& name) const {
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
      GridPoolEntry& entry = pool_.Entries()[slot];
      if (entry.shortName && *entry.shortName == name) return &entry;
    }
    return nullptr;
  }
  GridPoolEntry* Pool() const { return pool_.Entries(); }
  bool Inside(int r, int c) const { return r >= 2 && r < rows_ && c >= 2 && c < columns_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // The cells this process sends to each process.
  RiverLinkCellLists& SendLists() { return sendLists_; }
  RiverLinkCellLists& ReceiveLists() { return receiveLists_; }
  RiverLinkList& Links() { return links_; }
  StatisticsRegistry& Registry() { return registry_; }
  int UsedSlots() const {
    int used = 0;
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
      if (pool_.Entries()[slot].fileName) ++used;
    return used;
  }

  std::string outputDirectory;
  bool writeDoubleGrids = false;  // binary grids and stacks of doubles instead of floats
  bool writeAsciiGrids = false;   // ASCII grids and stacks instead of binary ones
  std::vector<SoilRecord> soilTable;  // entry 0's code holds the count; one loam entry unless replaced
  std::vector<IrrigationEntry> irrigationTable;  // none unless filled; entry 0's code holds the count
  std::vector<LanduseRecord> landuseTable;       // none unless filled; entry 0's code holds the count
  std::vector<std::int32_t> outputList;          // zone codes of the statistics columns from element 1

 private:
  std::vector<int> codes_;
  int process_, count_;
  int rows_, columns_;
  std::pair<int, int> own_;
  std::pair<int, int> held_;
  std::unique_ptr<testdecomp::Decomposition> division_;
  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<std::unique_ptr<testdecomp::TestGrid>> grids_;
  RiverLinkList links_;
  RiverLinkCellLists sendLists_, receiveLists_;
  const std::int32_t zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
};

// The snow cover and the inundation grid that ArcVeg reads, 0 on the basin.
inline void AddArcVegInputs(UnsatDomain& domain) {
  for (const char* name : {"snow_storage_total", "DirectRunoffSiltingUp"})
    domain.AddGrid(name, name, [&domain](int r, int c) { return domain.Inside(r, c) ? 0.0 : kNodata; });
}

// A tracer descriptor whose files go to the working directory.
inline TracerDescriptor Tracer(const std::string& name, int statcode = 0) {
  TracerDescriptor row;
  row.name = name;
  row.path = "";
  row.statext = "txt";
  row.gridext = "asc";
  row.statcode = statcode;
  row.soilini = 2.0;
  row.gwini = 5.0;
  row.half_time = -9999.0;
  return row;
}

// The groundwater model's grids the soil reads, and with riverGrids the
// river grids of the interaction.
inline void AddGroundwaterGrids(UnsatDomain& domain, bool riverGrids) {
  const auto inside = [&domain](double value) {
    return [&domain, value](int r, int c) { return domain.Inside(r, c) ? value : kNodata; };
  };
  if (riverGrids)
    for (const char* name : {"river_depth", "river_width", "river_links", "kolmation"})
      domain.AddGrid(name, name, inside(1.0));
  domain.AddGrid("gw1", "concstor_tracer_1_layer_1_groundwater_flow", [](int, int) { return -1.0; });
  domain.AddGrid("thick", "aquifer_thickness_1", inside(10.0));
  domain.AddGrid("coeff", "gw_storage_coeff_1", inside(0.2));
}

// One irrigation entry (code 1) that irrigates by suction, 3.45 m dry and
// 1.2 m wet; returns it for changes.
inline IrrigationEntry& SuctionIrrigation(UnsatDomain& domain) {
  auto& irrigation = domain.irrigationTable;
  irrigation.assign(2, IrrigationEntry{});
  irrigation[0].code = 1;
  irrigation[1] = IrrigationEntry(1);
  irrigation[1].method = 3;
  irrigation[1].psi_dry = 3.45;
  irrigation[1].psi_wet = 1.2;
  return irrigation[1];
}

// The file names of the output lines, as the default section gives them.
inline std::string FileOf(UnsatProbe::OutputLine line) { return "grid" + std::to_string(line + 1) + ".asc"; }

// Values that tell cell and layer apart.
inline double Cell(int r, int c, int k) { return InDomain(r, c) ? r + c / 100.0 + k / 10000.0 : kNodata; }

// A stored groundwater level: a layer of the column (0 to 2) that still
// tells most cells apart.
inline double StoredLevel(int r, int c) { return InDomain(r, c) ? (r + c) % 3 + c / 100.0 : kNodata; }

// The state files of storage read switches 1 and 3, written by process 0;
// the "theta" stack with the given level count.
inline void WriteState(int thetaLevels) {
  using P = UnsatProbe;
  testsupport::OnProcessZeroAlone([&] {
    testsupport::WriteFile(FileOf(P::kThetaStack), AsciiStackText(thetaLevels, Cell));
    for (auto line : {P::kGeodeticHeadStack, P::kHydraulicHeadStack})
      testsupport::WriteFile(FileOf(line),
                             AsciiStackText(3, [line](int r, int c, int k) { return Cell(r, c, k) + 1000 * line; }));
    for (auto line : {P::kGroundwaterDistanceGrid, P::kThetaAtGroundwaterGrid, P::kBaseflowGrid})
      testsupport::WriteFile(FileOf(line), AsciiGridText([line](int r, int c) { return Cell(r, c, 0) + 1000 * line; }));
    testsupport::WriteFile(FileOf(P::kGroundwaterLevelGrid), AsciiGridText(StoredLevel));
  });
}

// One construction: the domain, the log and the model, released at the end.
struct UnsatRun {
  explicit UnsatRun(const std::vector<int>& codes = {1, 2, 3, 4, 5, 6, 7, 8},
                    const std::vector<std::string>& regions = {}, int rows = kRows, int columns = kColumns)
      : domain(codes, regions, rows, columns), log(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {}
  ~UnsatRun() {
    if (model) model->Release();
  }
  UnsatProbe* Build(bool routingOnly = false) {
    model = domain.Build(*log, error, routingOnly);
    return model.get();
  }
  // The tracer set-up with descriptor rows 1..T (row 0 unused).
  std::int32_t InitTracers(std::vector<TracerDescriptor>& rows) {
    std::int32_t err = -1;
    StatisticsRegistry& registry = domain.Registry();
    model->InitModuleTracers(err, static_cast<std::int32_t>(rows.size()) - 1, rows.size() > 1 ? rows.data() : nullptr,
                             registry.Entries(), registry.Capacity());
    return err;
  }
  std::string Console() const { return console.Text(); }
  bool ConsoleHas(const std::string& text) const { return Console().find(text) != std::string::npos; }

  diaglogtest::ConsoleCapture console;
  UnsatDomain domain;
  std::unique_ptr<DiagnosticsLog> log;
  std::int32_t error = -1;
  std::unique_ptr<UnsatProbe> model;
};

}  // namespace unsattest
