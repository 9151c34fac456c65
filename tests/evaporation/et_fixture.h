#pragma once
// The evapotranspiration's test harness: the meteorological kit's pool (7 x
// 9 cells, zones 1 and 2, divided when run on several processes) with the
// input grids the land-use set-up and the meteorological inputs hand over,
// a "[evapotranspiration]" section written row by row, and a probe of the
// model's protected state.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "evaporation/verdunst.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/model_object_probe.h"
#include "support/test_support.h"
#include "support/meteokit/pool_fixture.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"

namespace ettest {

// Rows of "[evapotranspiration]" after its head (element 0 unused), with
// values every check accepts.
inline std::vector<std::string> DefaultRows(int method) {
  return {"",
          std::to_string(method) + "   method",
          "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2   PEC (Hamon)",
          "0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22   fh (Haude)",
          "1.0   fk",
          "etp.asc", "0", "etp.sta 0",
          "etr.asc", "0", "etr.sta 0",
          "evap.asc", "0", "evap.sta 0",
          "evapreal.asc", "0", "evapreal.sta 0",
          "snowevap.asc", "0", "snowevap.sta 0",
          "eip.asc", "0", "eip.sta 0",
          "rgex.sta 0",
          "0.25 0.5 0.25 0.0   radiation coefficients a0..a3",
          "0.072 -0.808 1.749 -0.239   CS",
          "0.75 0.05   transmissivity",
          "8000   amplitude scale height",
          "6 7 8 9 10 11 12 11 10 9 8 7   amplitudes",
          "0.6 0.1   day fraction, annual variability",
          "cloud.sta 0",
          "HamonCorrectionOpenWater = 0.8"};
}

// The section with its head; "\n" after every row.
inline std::string Section(const std::vector<std::string>& rows, const std::string& step = "1440",
                           const std::string& switchLine = "1") {
  std::string text = "[evapotranspiration]\n" + switchLine + "   module switch\n" + step + "   time step\n";
  for (std::size_t r = 1; r < rows.size(); ++r) text += rows[r] + "\n";
  return text;
}

// Weighted mean of the zone in a table of the last step; nodata when no
// weight reached it.
inline double ZoneMean(const OwnedZoneTable& table, double zoneCode) {
  for (const ZoneRecord& record : table.records)
    if (record.code == static_cast<std::int32_t>(zoneCode))
      return record.weightSum > 0.0 ? record.valueSum / record.factorWeightedSum : -9999.0;
  return -9999.0;
}

// The model's protected state.
class EtProbe : public verdunstungsmodellklasse {
 public:
  using verdunstungsmodellklasse::verdunstungsmodellklasse;
  using verdunstungsmodellklasse::Albedo_OpenWater_;
  using verdunstungsmodellklasse::CS_;
  using verdunstungsmodellklasse::HamonCorrectionOpenWater_;
  using verdunstungsmodellklasse::amplitudeFractionDay_;
  using verdunstungsmodellklasse::amplitudeFractionNight_;
  using verdunstungsmodellklasse::cloudinessStatCode_;
  using verdunstungsmodellklasse::cloudinessStatFile_;
  using verdunstungsmodellklasse::cloudinessTable_;
  using verdunstungsmodellklasse::coastFactor_;
  using verdunstungsmodellklasse::hamonPEC_;
  using verdunstungsmodellklasse::haudeFactor_;
  using verdunstungsmodellklasse::lakeInitMethod_;
  using verdunstungsmodellklasse::lakeSwitch_;
  using verdunstungsmodellklasse::layers_;
  using verdunstungsmodellklasse::monthlyAmplitude_;
  using verdunstungsmodellklasse::outputs_;
  using verdunstungsmodellklasse::potEvaporationTable_;
  using verdunstungsmodellklasse::radiationTable_;
  using verdunstungsmodellklasse::radiationCoeff_;
  using verdunstungsmodellklasse::realEvaporationTable_;
  using verdunstungsmodellklasse::snowEvaporationTable_;
  using verdunstungsmodellklasse::sunshineThreshold_;
  using verdunstungsmodellklasse::temperatureSlot_;
  using verdunstungsmodellklasse::transmissivityAmplitude_;
  using verdunstungsmodellklasse::transmissivityBase_;
  using verdunstungsmodellklasse::z0_OpenWater_;
};

struct Inputs {
  int layers = 1;                  // a multilayer table of this many layers when above 1
  std::set<std::string> without;   // names of the default inputs left out
  std::vector<std::string> extra;  // further grids, value 0
};

// A run of one process over the kit's pool: the section is in the pool's
// control file, the inputs are registered, Build() makes the model.
class EtRun {
 public:
  explicit EtRun(const std::string& sections, const Inputs& inputs = {},
                 const meteokit::PoolOptions& poolOptions = {})
      : log_("", 4), pool_(MakePool(sections, poolOptions)) {
    registry_.Allocate();
    AddDefaultInputs(inputs);
    settings_ = pool_->Settings();
    if (inputs.layers > 1) {
      multilayer_.resize(2);
      multilayer_[0].code = 1;
      multilayer_[1].code = 1;
      multilayer_[1].layerCount = inputs.layers;
      settings_.multilayerLanduseTable = multilayer_.data();
    }
    landuse_.resize(2);
    landuse_[0].SetRecordCode(1);
    settings_.landuseTable = landuse_.data();
  }
  ~EtRun() {
    if (model) model->Release();
    model.reset();
  }

  // Model: EtProbe or a test double derived from it.
  template <typename Model = EtProbe>
  void Build() {
    error = -1;
    model = std::make_unique<Model>(error, log_, registry_.Entries(), registry_.Capacity(), "evapotranspiration",
                                    settings_);
  }
  double** Grid(const std::string& name) {
    const int slot = pool_->FindGrid(name);
    EXPECT_NE(slot, 0) << name;
    return slot != 0 ? pool_->Slot(slot).data : nullptr;
  }
  // Sets the grid's basin cells in this process's held rows.
  void Fill(const std::string& name, double value) {
    double** grid = Grid(name);
    const auto [first, last] = pool_->HeldRows();
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= pool_->Columns(); ++c)
        if (pool_->InBasin(r, c)) grid[r][c] = value;
  }
  // Daily steps of one calendar day: the record's hour 0 ends the day.
  void DailyAtEquator() {
    settings_.latitude = 0.0;
    settings_.longitude = 0.0;
    settings_.referenceMeridian = 0.0;
    settings_.minToIntEnd = 1440.0;
    settings_.timeShift = 0.0;
  }
  meteokit::PoolFixture& Pool() { return *pool_; }
  SubmodelSettings& Settings() { return settings_; }
  std::vector<LanduseRecord>& Landuse() { return landuse_; }
  // Entry 1 of the multilayer table (Inputs::layers above 1).
  MultilayerLanduseRecord& MultilayerEntry() { return multilayer_.at(1); }
  // The first basin cell of this process's own rows.
  std::pair<int, int> OwnBasinCell() {
    for (int r = Settings().firstOwnRow; r <= Settings().lastOwnRow; ++r)
      for (int c = 1; c <= pool_->Columns(); ++c)
        if (pool_->InBasin(r, c) && IsOwnBasinCell(pool_->GridPoolArray()[1].data, -9999.0, Regions(), exchange::Rank(), r, c))
          return {r, c};
    return {0, 0};
  }
  double** Regions() {
    const int slot = pool_->FindGrid("MPIRegions");
    return slot != 0 ? pool_->Slot(slot).data : nullptr;
  }
  std::string Console() const { return console_.Text(); }
  // The console shows an entry without its level prefix ("FATAL: ", ...).
  bool ConsoleHas(std::string text) const {
    for (const char* level : {"FATAL: ", "WARNING: ", "INFO: "})
      if (text.rfind(level, 0) == 0) text.erase(0, std::string(level).size());
    return Console().find(text) != std::string::npos;
  }
  // Short names of the slots from first on, up to the first free one.
  std::vector<std::string> NamesFrom(int first) {
    std::vector<std::string> names;
    for (int slot = first; pool_->Slot(slot).fileName; ++slot) names.push_back(pool_->Slot(slot).shortName.value());
    return names;
  }

  std::int32_t error = -1;
  std::unique_ptr<EtProbe> model;

 private:
  std::unique_ptr<meteokit::PoolFixture> MakePool(const std::string& sections, meteokit::PoolOptions options) {
    options.extraSections += sections;
    return std::make_unique<meteokit::PoolFixture>(log_, exchange::Size(), options);
  }
  void AddDefaultInputs(const Inputs& inputs) {
    auto add = [&](const std::string& name, double value) {
      if (inputs.without.count(name) == 0) pool_->AddGrid(name, value);
    };
    add("temperature", 20.0);
    // The pool already holds the elevation model; hidden, the model cannot
    // find it.
    if (inputs.without.count("[elevation_model]") != 0)
      pool_->Slot(pool_->FindGrid("[elevation_model]")).shortName = "dem.asc";
    else
      Fill("[elevation_model]", 500.0);
    if (inputs.layers > 1) add("landuse", 1.0);
    for (int l = 1; l <= inputs.layers; ++l) {
      const std::string n = std::to_string(l);
      add("landuse" + n, 1.0);
      add("leaf_area_index" + n, 2.0);
      add("root_depth" + n, 0.5);
      add("vegetation_coverage_degree" + n, 0.6);
      add("SurfaceCanopyResistance" + n, 60.0);
      add("SurfaceIntercepResistance" + n, 10.0);
      add("RoughnessLength" + n, 0.1);
    }
    add("wind_speed", 2.0);
    add("SurfaceEvaporationResistance", 150.0);
    add("albedo", 0.23);
    add("global_radiation", 5000.0);
    add("sunshine_duration", 0.5);
    add("vapor_pressure", 10.0);
    add("air_humidity", 0.5);
    for (const std::string& name : inputs.extra) pool_->AddGrid(name, 0.0);
  }

  diaglogtest::ConsoleCapture console_;
  DiagnosticsLog log_;
  std::unique_ptr<meteokit::PoolFixture> pool_;
  StatisticsRegistry registry_;
  SubmodelSettings settings_;
  std::vector<MultilayerLanduseRecord> multilayer_;
  std::vector<LanduseRecord> landuse_;
};

}  // namespace ettest
