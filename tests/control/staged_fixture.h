#pragma once
// A small run for the staged initialisation: a 4 x 4 domain of two zones
// with its grids, tables and control file, and the control-file object with
// recorders in place of the land-use parameter grids (not part of this
// build yet) and of the region weight grids (covered by their own tests).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

namespace staged {

constexpr double N = -9999.0;

// Columns 5..12 lie outside the domain: the division needs room in a row
// for the strip descriptors of up to three processes.
constexpr int kColumns = 12;

// Rows north first; the columns after the given ones are nodata.
inline std::string AsciiGrid(const std::vector<std::vector<double>>& rows) {
  std::string text = "ncols " + std::to_string(kColumns) +
                     "\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n";
  for (const auto& row : rows) {
    for (int c = 0; c < kColumns; ++c) {
      const double v = c < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(c)] : N;
      text += (c ? " " : "") + std::to_string(static_cast<long long>(v));
    }
    text += "\n";
  }
  return text;
}

const std::vector<std::vector<double>> kZones = {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, N, 2, 2}, {N, N, 2, 2}};
const std::vector<std::vector<double>> kElevation = {{530, 520, 510, 505}, {520, 515, 505, 500}, {510, N, 500, 495},
                                                     {N, N, 495, 490}};
const std::vector<std::vector<double>> kLanduse = {{10, 10, 4, 4}, {10, 4, 4, 4}, {4, N, 4, 4}, {N, N, 4, 4}};
const std::vector<std::vector<double>> kSoil = {{7, 7, 3, 3}, {7, 3, 3, 3}, {3, N, 3, 3}, {N, N, 3, 3}};
// One nodata value inside zone 2.
const std::vector<std::vector<double>> kMoisture = {{1, 2, 10, 20}, {3, 4, 30, N}, {5, N, 40, 50}, {N, N, 60, 70}};

struct RunOptions {
  bool landuse = true;
  bool radiationSection = true;
  bool irrigation = false;
  std::string extraStandardGrids;  // whole lines
  int extraCount = 0;
  std::string landuseTable;  // the "[landuse_table]" section; empty: LanduseTable()
};

inline std::string TableBlock(int code, const char* name, const char* method,
                              const std::vector<std::pair<const char*, const char*>>& keys) {
  std::string text = std::to_string(code) + " " + name + " method = " + method + " {\n";
  for (const auto& [key, value] : keys) text += std::string("  ") + key + " = " + value + ";\n";
  return text + "}\n";
}

inline std::string LanduseTable() {
  const std::vector<std::pair<const char*, const char*>> grass = {
      {"JulDays", "90 150 240 300"}, {"RootDist", "1.0"}, {"TReduWet", "0.95"}, {"LimitReduWet", "0.5"},
      {"HReduDry", "3.45"}, {"IntercepCap", "0.35"}, {"Albedo", "0.2 0.2 0.2 0.2"}, {"rsc", "90 60 60 90"},
      {"LAI", "1.0 4.0 3.0 1.0"}, {"Z0", "0.02 0.1 0.06 0.02"}, {"VCF", "0.7 0.95 0.9 0.7"},
      {"RootDepth", "0.2 0.4 0.4 0.2"}, {"AltDep", "0.025 0.025 -0.025 -0.025"}};
  return "[landuse_table]\n2\n" + TableBlock(4, "grassland", "VariableDayCount", grass) +
         TableBlock(10, "forest", "VariableDayCount", grass);
}

inline std::string SoilTable() {
  const std::vector<std::pair<const char*, const char*>> soil = {
      {"layers", "2 4 4"}, {"thickness", "0.1 0.2 0.3"}, {"ksat", "5.0e-6 3.0e-6 1.0e-6"},
      {"theta_sat", "0.43 0.41 0.39"}, {"theta_res", "0.078 0.07 0.06"}, {"alpha", "3.6 3.0 2.5"},
      {"Par_n", "1.56 1.50 1.45"}, {"GrainSizeDist", "0.40 0.40 0.20 0 0 0 0"}};
  return "[soil_table]\n2\n" + TableBlock(3, "loam", "MultipleHorizons", soil) +
         TableBlock(7, "sandy_loam", "MultipleHorizons", soil);
}

// Grassland (entry 1) by its calendar; forest (entry 2, code 10) by its
// own fix points: on 1 June 2020 (day 153) fix point 2 (day 120, forcing
// 100) has passed and fix point 3 (day 200, forcing 50) is ahead.
inline std::string DynamicPhenologyTable() {
  const std::vector<std::pair<const char*, const char*>> common = {
      {"RootDist", "1.0"}, {"TReduWet", "0.95"}, {"LimitReduWet", "0.5"}, {"HReduDry", "3.45"},
      {"IntercepCap", "0.35"}};
  auto grass = common;
  grass.insert(grass.end(), {{"JulDays", "90 150 240 300"}, {"Albedo", "0.2 0.2 0.2 0.2"}, {"rsc", "90 60 60 90"},
                             {"LAI", "1.0 4.0 3.0 1.0"}, {"Z0", "0.02 0.1 0.06 0.02"}, {"VCF", "0.7 0.95 0.9 0.7"},
                             {"RootDepth", "0.2 0.4 0.4 0.2"}, {"AltDep", "0.025 0.025 -0.025 -0.025"}});
  auto forest = common;
  forest.insert(forest.end(),
                {{"JulDays", "1 120 200 366"}, {"ForcingThreshold", "-1 100 50 -1"}, {"Albedo", "0.1 0.15 0.2 0.1"},
                 {"rsc", "80 60 70 90"}, {"LAI", "1 4 3 1"}, {"Z0", "0.1 0.5 0.4 0.1"}, {"VCF", "0.5 0.9 1.0 0.5"},
                 {"RootDepth", "0.3 0.8 0 0.3"}, {"AltDep", "0.04 0.04 0.04 0.04"}, {"DP1_t1_dorm", "30"},
                 {"DP1_T_Bf", "5"}, {"JDReset_TStart", "300"}, {"maxStartJDforDP1", "150"}});
  return "[landuse_table]\n2\n" + TableBlock(4, "grassland", "VariableDayCount", grass) +
         TableBlock(10, "forest", "DynamicPhenology_3", forest);
}

// Writes the grids and "run.ctl" into the working directory (process 0).
inline void WriteRun(const RunOptions& options = {}) {
  testsupport::OnProcessZeroAlone([&] {
    testsupport::WriteFile("zone.asc", AsciiGrid(kZones));
    testsupport::WriteFile("dem.asc", AsciiGrid(kElevation));
    testsupport::WriteFile("landuse.asc", AsciiGrid(kLanduse));
    testsupport::WriteFile("soil.asc", AsciiGrid(kSoil));
    testsupport::WriteFile("moisture.asc", AsciiGrid(kMoisture));
    // Equal speeds: no benchmark at start-up.
    testsupport::WriteFile("MpiSpeedFactor.dat", "1.0\n");
    std::string grids;
    int count = 2 + options.extraCount;
    if (options.landuse) {
      grids += "landuse.asc landuse 1\n";
      ++count;
    }
    grids += "soil.asc soil_types 1\n";
    grids += "moisture.asc soil_moisture fillcode = 0 statfile = moisture_stat.txt statcode = 2001\n";
    grids += options.extraStandardGrids;
    std::string text =
        "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n"
        "[output_list]\n2\n1\n2\n"
        "[coordinates]\n47.45\n8.62\n15.0\n0\n"
        "[meteo_data_count]\n0\n[meteo_names]\n"
        "[model_time]\n1\n1\n6\n2020\n24\n1\n6\n2020\n"
        "[zone_grid]\nzone.asc\n[elevation_model]\ndem.asc\n"
        "[standard_grids]\n" + std::to_string(count) + "\n" + grids +
        "[variable_grids]\n0\n" + (options.landuseTable.empty() ? LanduseTable() : options.landuseTable) +
        SoilTable() +
        (options.irrigation ? "[irrigation]\n1\n" : "[irrigation]\n0\n");
    if (options.radiationSection) text += "[radiation_correction]\n0\n";
    testsupport::WriteFile("run.ctl", text);
  });
}

}  // namespace staged

namespace staged {

// The control-file object with recorders in place of the slots that other
// parts of the build bring; each records its name, in call order.
class StagedDefaults : public defaultini {
 public:
  using defaultini::defaultini;

  std::vector<std::string> calls;
  int generatedLayerCount = -1;
  bool realLanduseGrids = false;  // the land-use parameter set-up itself

  // Registers one parameter grid behind the counted ones, as the land-use
  // parameter set-up does, without raising the grid count itself.
  void generateMultiLayerParameterGrids(int layerCount) override {
    calls.push_back("generateMultiLayerParameterGrids");
    generatedLayerCount = layerCount;
    if (realLanduseGrids) {
      defaultini::generateMultiLayerParameterGrids(layerCount);
      return;
    }
    const auto [firstRow, lastRow] = HeldRows();
    // Freed by the release with the counted positions.
    double** grid = matrix(firstRow, lastRow, 1, ncols_, nrows_);
    RegisterGrid(FirstFreeGridSlot(GridPoolArray()), "root_depth1", grid, nullptr, 0, "root_depth1", 0, firstRow,
                 lastRow);
  }
  void SetUpRegressionRegions() override { calls.push_back("SetUpRegressionRegions"); }

  bool ControlFileOpen() const { return controlFile_ != nullptr; }
  const std::vector<double**>& LanduseLayerGrids() const { return landuseLayerGrids_; }
  std::int32_t LanduseLayerCount() const { return landuseLayerCount_; }
  std::int32_t ProgressInterval() const { return progressInterval_; }
  std::int64_t EndKeyValue() const { return endKey_; }
  double MaxElevation() const { return maxElevation_; }
  std::int32_t FirstOwnRow() const { return firstOwnRow_; }
  std::int32_t LastOwnRow() const { return lastOwnRow_; }
};

// The application's start-up and time loop as the control-file object relies
// on them, until the application runs them itself: pool of 1001 entries,
// registry of 201 records with capacity 200, the staged initialisation to
// its end, the zone statistics, the hand-over; per step the periodic grids,
// the grid outputs and the zone statistics; at the end the last lines and
// the release.
class InitDriver {
 public:
  explicit InitDriver(DiagnosticsLog& log, int soilModelKind = 2) : log_(log), soilModelKind_(soilModelKind) {
    pool_.Allocate();
    registry_.Allocate();
  }
  ~InitDriver() {
    if (defaults && !released_) defaults->Release();
  }

  // Constructs the object; a status other than 0 is thrown.
  void Construct(const std::string& controlFile = "run.ctl") {
    std::int32_t status = -1;
    defaults = std::make_unique<StagedDefaults>(status, log_, controlFile, registry_.Entries(), registry_.Capacity(),
                                                soilModelKind_, pool_.Handle());
    if (status != 0) throw status;
  }
  // One call; records the counter it returns and done.
  bool Call() {
    bool done = false;
    counters.push_back(defaults->RunDefaultsInitStep(done));
    return done;
  }
  void Init(const std::string& controlFile = "run.ctl") {
    Construct(controlFile);
    while (!Call()) {
    }
    defaults->CreateGridStatistics();
    defaults->CopyDefaultsToApplication(settings);
    defaults->SetStatus(1);
  }
  void Step(std::int64_t hour, std::int64_t day = 1, std::int64_t month = 6, std::int64_t year = 2020) {
    defaults->UpdatePeriodicGrids(0, hour, day, month, year, 60);
    defaults->WriteStandardGrids(0, hour, day, month, year);
    defaults->WriteVariableGrids(0, hour, day, month, year);
    defaults->ResetGridStatistics();
    defaults->AccumulateGridStatistics();
    defaults->WriteGridStatistics(0, hour, day, month, year);
  }
  void Finish() {
    defaults->FinishGridStatistics();
    defaults->Release();
    released_ = true;
  }

  GridPoolEntry* Pool() const { return pool_.Entries(); }
  GridPoolEntry** PoolHandle() { return pool_.Handle(); }
  StatisticsRegistryEntry* Registry() { return registry_.Entries(); }
  // Highest pool slot with a file name.
  int HighestUsedSlot() const {
    int highest = 0;
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
      if (pool_.Entries()[slot].fileName.has_value()) highest = slot;
    return highest;
  }
  std::vector<std::string> ShortNames() const {
    std::vector<std::string> names;
    for (int slot = 1; slot <= HighestUsedSlot(); ++slot)
      names.push_back(pool_.Entries()[slot].shortName.value_or("-"));
    return names;
  }

  std::unique_ptr<StagedDefaults> defaults;
  ApplicationDefaults settings;
  std::vector<std::int32_t> counters;

 private:
  DiagnosticsLog& log_;
  int soilModelKind_;
  GridPool pool_;
  StatisticsRegistry registry_;
  bool released_ = false;
};

}  // namespace staged
