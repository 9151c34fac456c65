#pragma once
// The TOPMODEL soil model's test harness: a 4 x 6 domain whose first column
// is nodata, the grids the control file hands the model (each given by a
// function of row and column), a "[soil_model]" section put together from its
// parts, and a log whose console text the tests read.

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
#include "tables/soilrecord.h"
#include "topmodel/bodenmod.h"

namespace topmodeltest {

constexpr double kNodata = -9999.0;
constexpr int kRows = 4;
constexpr int kColumns = 6;
constexpr const char* kControlFile = "topmodel.ctl.intern";

using CellValue = std::function<double(int, int)>;

inline bool InDomain(int /*r*/, int c) { return c != 1; }
// Row r holds the subbasin 2r - 1 in columns 2-3 and 2r in columns 4-6.
inline double EightSubbasins(int r, int c) { return InDomain(r, c) ? 2.0 * r - (c <= 3 ? 1.0 : 0.0) : kNodata; }
inline double OneSubbasin(int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; }
// value on every cell of the domain, nodata elsewhere.
inline CellValue OnDomain(double value) {
  return [value](int r, int c) { return InDomain(r, c) ? value : kNodata; };
}

// One parameter line per row, in the order of the section: m, Tkorr, Kkorr,
// k_ELS_QD, SHmax, k_ELS_QI, k_ELS_QBB, alpha, QBBini, SUZini, SDini,
// Pgrenz, Rrueck, QDsnow.
enum ParameterRow { kM, kTkorr, kKkorr, kElsQD, kShMax, kElsQI, kElsQBB, kAlpha, kQbbIni, kSuzIni, kSdIni, kPgrenz,
                    kRrueck, kQdSnow, kParameterRows };

struct Section {
  std::string switchLine = "1";
  std::string timeStep = "60";
  std::string method = "1";
  std::vector<std::string> grids = {"sd.asc",    "0", "suz.asc", "0", "sif.asc", "0", "sbia.asc", "0",
                                    "nfkia.asc", "0", "ssp.asc", "0", "qd.asc",  "0", "qi.asc",   "0"};
  std::string peakFlow = "peak.asc";
  std::vector<std::string> tables = std::vector<std::string>(9, "table.sta 0");
  std::string codes = "1 8";
  // One value per listed code.
  std::vector<std::string> parameters = {"0.01 0.01", "1e-5 1e-5", "1 1",   "0.5 0.5", "10 10",
                                         "2 2",       "100 100",   "0.1 0.1", "0 0",   "1 1",
                                         "0.2 0.2",   "5 5",       "0.5 0.5", "0.2 0.2"};
  std::string storageFlag = "0";
  std::string storageFile = "state.txt";
  std::string tail;  // sections after "[soil_model]"

  std::string Text() const {
    std::string text = "[output_interval]\n1\n\n[soil_model]\n" + switchLine + "   module switch\n" + timeStep +
                       "   time step\n" + method + "   method\n";
    for (const std::string& line : grids) text += line + "\n";
    text += peakFlow + "\n";
    for (const std::string& line : tables) text += line + "\n";
    text += codes + "   codes\n";
    for (const std::string& line : parameters) text += line + "\n";
    return text + storageFlag + "   read storage\n" + storageFile + "\n\n" + tail;
  }
  void Write() const { testsupport::WriteFile(kControlFile, Text()); }
  // The same value for every listed code of one parameter line.
  void Set(ParameterRow row, const std::string& value, int columns = 2) {
    std::string line;
    for (int k = 0; k < columns; ++k) line += (k > 0 ? " " : "") + value;
    parameters[row] = line;
  }
};

class TopmodelProbe : public bodenmodellklasse {
 public:
  using bodenmodellklasse::bodenmodellklasse;
  using bodenmodellklasse::currentDate_;
  using bodenmodellklasse::flowTimeZoneCount_;
  using bodenmodellklasse::flowTimeZones_;
  using bodenmodellklasse::glacierFlags_;
  using bodenmodellklasse::grids_;
  using bodenmodellklasse::interceptionFirst_;
  using bodenmodellklasse::lakeMethod_;
  using bodenmodellklasse::lakeSwitch_;
  using bodenmodellklasse::method_;
  using bodenmodellklasse::parameters_;
  using bodenmodellklasse::slopeStability_;
  using bodenmodellklasse::startFromState_;
  using bodenmodellklasse::state_;
  using bodenmodellklasse::statistics_;
  using bodenmodellklasse::storageFile_;
  using bodenmodellklasse::storageFileName_;
  using bodenmodellklasse::subbasinCount_;
  using bodenmodellklasse::tableOutputs_;
  using bodenmodellklasse::waterInputSlot_;
  using bodenmodellklasse::CellStoreGrids;
  using bodenmodellklasse::SubbasinOf;
  using bodenmodellklasse::soilZoneGrid_;
  using bodenmodellklasse::firstOwnRow_;
  using bodenmodellklasse::lastOwnRow_;
  using bodenmodellklasse::ncols_;
};

// One construction: the pool, the section, the log and the model, released
// at the end. Tests change the grids and the section before Build().
class TopmodelRun {
 public:
  TopmodelRun() : log(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    pool_.Allocate();
    registry_.Allocate();
  }
  ~TopmodelRun() { Finish(); }
  TopmodelRun(const TopmodelRun&) = delete;
  TopmodelRun& operator=(const TopmodelRun&) = delete;

  CellValue domainZone = OnDomain(1.0);
  CellValue soilZone = EightSubbasins;
  // The grids every run needs, in pool order after the zone grids.
  std::vector<std::pair<std::string, CellValue>> inputs = {
      {"hydraulic_conductivity", OnDomain(1e-6)}, {"topographic_faktor", OnDomain(10.0)},
      {"soil_storage", OnDomain(0.5)},            {"available_soil_moisture", OnDomain(100.0)},
      {"root_depth1", OnDomain(0.5)},             {"soil_types", OnDomain(1.0)}};
  // Further grids, registered after those.
  std::vector<std::pair<std::string, CellValue>> extras;
  Section section;
  bool responseUnits = false;
  // Entry 0 holds the entry count as its code; the "soil_types" grid holds
  // entry numbers.
  std::vector<SoilRecord> soils;

  TopmodelProbe* Build() {
    PreparePool();
    error = -1;
    model = std::make_unique<TopmodelProbe>(error, *log, registry_.Entries(), registry_.Capacity(), "soil_model",
                                            Settings());
    return model.get();
  }
  // Writes the section and fills the pool; for models built by the caller.
  void PreparePool() {
    section.Write();
    AddGrid("zonegrid.asc", "zone_grid", domainZone);
    AddGrid("dem.asc", "elevation_model", OnDomain(500.0));
    AddGrid("soilzones.asc", "zonegrid_soilmodel", soilZone);
    for (const auto& [name, value] : inputs) AddGrid(name + ".asc", name, value);
    for (const auto& [name, value] : extras) AddGrid(name + ".asc", name, value);
    if (beforeBuild) beforeBuild(*this);
  }
  StatisticsRegistryEntry* Registry() { return registry_.Entries(); }
  std::int32_t RegistryCapacity() { return registry_.Capacity(); }
  void Finish() {
    if (model) model->Release();
    model.reset();
  }

  int AddGrid(const std::string& file, const std::string& name, const CellValue& value) {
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
  int Slot(const std::string& name) const {
    for (int slot = 1; slot <= kGridPoolLastSlot && pool_.Entries()[slot].fileName; ++slot)
      if (pool_.Entries()[slot].shortName == name) return slot;
    return 0;
  }
  double** Grid(const std::string& name) const {
    const int slot = Slot(name);
    return slot > 0 ? pool_.Entries()[slot].data : nullptr;
  }
  GridPoolEntry& Entry(int slot) { return pool_.Entries()[slot]; }
  int FirstFreeSlot() const { return FirstFreeGridSlot(pool_.Entries()); }
  std::string Console() const { return console.Text(); }
  bool ConsoleHas(const std::string& text) const { return Console().find(text) != std::string::npos; }

  std::function<void(TopmodelRun&)> beforeBuild;  // e.g. fills the pool
  diaglogtest::ConsoleCapture console;
  std::unique_ptr<DiagnosticsLog> log;
  std::int32_t error = -1;
  std::unique_ptr<TopmodelProbe> model;

  SubmodelSettings Settings() {
    SubmodelSettings s;
    s.zoneIndexByCode = domainIndex_;
    s.zoneTable = domainRecords_;
    s.zoneCount = 1;
    s.maxZoneCode = 1;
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
    s.objectSettings.controlFileName = kControlFile;
    s.objectSettings.writeAsciiGrids = true;
    s.objectSettings.responseUnitSwitch = responseUnits ? 1 : 0;
    if (!soils.empty()) s.soilTable = soils.data();
    s.progressInterval = progressInterval;
    return s;
  }
  std::int32_t progressInterval = 0;  // hours between progress lines

 private:

  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<std::unique_ptr<testdecomp::TestGrid>> grids_;
  std::int32_t domainIndex_[2] = {0, 1};
  ZoneRecord domainRecords_[2] = {{0, 0, 1, 1, 0}, {0, 0, 1, 1, 0}};
};

// One subbasin (code 1) on the whole domain: one value per parameter line.
inline void UseOneSubbasin(TopmodelRun& run) {
  run.soilZone = OneSubbasin;
  run.section.codes = "1";
  for (std::string& line : run.section.parameters) line = line.substr(0, line.find(' '));
}

}  // namespace topmodeltest
