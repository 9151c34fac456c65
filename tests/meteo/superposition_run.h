#pragma once
// The regional superposition built over the pool fixture from its section,
// with two input grids, 10 and 20, and two region layers (codes 1 and 2),
// registered last.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "meteo/regsuper.h"
#include "support/meteokit/pool_fixture.h"

// The region table of the control file: code -> region index.
struct RegionTable {
  std::vector<std::int32_t> indexByCode{0, 1, 2};
  std::int32_t count = 2;
};

inline std::string SuperpositionSection(int entities, const std::string& blocks) {
  return "[RegionalSuperposition]\n1   switch\n60  time step\nNumberOfEntities = " + std::to_string(entities) +
         ";\n" + blocks;
}

// An entity block of the given components text.
inline std::string EntityBlock(const std::string& name, const std::string& components,
                               const std::string& statcode = "0") {
  return name + " {\n" + components + "  outputgrid = " + name + ".asc; writecode = 0;\n  outputtable = " + name +
         "_stat.txt; statcode = " + statcode + ";\n}\n";
}

struct Superposed {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"", 4};
  std::unique_ptr<meteokit::PoolFixture> pool;
  std::unique_ptr<RegionalSuperposition> model;
  RegionTable regions;
  int code = 0;

  explicit Superposed(const std::string& section, const std::function<void(Superposed&)>& prepare = {},
                      RegionTable table = {}, int processCount = 1)
      : regions(std::move(table)) {
    meteokit::PoolOptions options;
    options.extraSections = section;
    pool = std::make_unique<meteokit::PoolFixture>(log, processCount, options);
    pool->AddGrid("tin", 10.0);
    pool->AddGrid("tin2", 20.0);
    pool->AddGrid("regression_regions", 1.0);
    pool->AddGrid("regression_weights1", 1.0);
    pool->AddGrid("regression_regions2", 0.0);
    pool->AddGrid("regression_weights2", 0.0);
    if (prepare) prepare(*this);
    SubmodelSettings settings = pool->Settings();
    settings.regionIndexByCode = regions.indexByCode.data();
    settings.regionCount = regions.count;
    settings.maxRegionCode = static_cast<std::int32_t>(regions.indexByCode.size()) - 1;
    std::int32_t error = -1;
    try {
      model = std::make_unique<RegionalSuperposition>(error, log, nullptr, 0, "RegionalSuperposition", settings);
    } catch (int thrown) {
      code = thrown;
      EXPECT_EQ(error, thrown);  // stored and thrown
    }
  }
  ~Superposed() {
    if (model) model->Release();
  }
  double** Grid(const std::string& name) const {
    const int slot = pool->FindGrid(name);
    return slot != 0 ? pool->Slot(slot).data : nullptr;
  }
  // Cells of rows the grid does not hold on this process are left alone.
  void Set(const std::string& name, int r, int c, double value) {
    const GridPoolEntry& entry = pool->Slot(pool->FindGrid(name));
    if (r >= entry.firstRow && r <= entry.lastRow) entry.data[r][c] = value;
  }
  void Step(int hour = 1) { model->Run(0, hour, 1, 6, 2020); }
};
