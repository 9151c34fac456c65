/*
 * Sets up a control-file object of 4 x 3 cells in a grid pool, so that tests can make the land-use
 * parameter grids and compare them with the table's own queries. Make registers zone, elevation,
 * land use and, on request, albedo, then installs the table and the start date. A test that wants
 * parameter grids next fills the layer list, with UseOneLayer or by hand, generates or updates
 * them, and reads the results through Grid.
 */
#pragma once
// The control-file object with a small domain, a land-use table and the
// grids the land-use parameter grids are made from.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/derived_probe.h"
#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "tables/landuse.h"

namespace lugridstest {

constexpr double kNodata = DerivedProbe::kNodata;

// The using declarations make inherited members public, so a test can set the table, dates and
// layer list directly instead of going through a control file.
class LugridsProbe : public DerivedProbe {
 public:
  using DerivedProbe::DerivedProbe;
  using defaultini::landuseTable_;
  using defaultini::landuseTableStore_;
  using defaultini::minToIntEndHours_;
  using defaultini::movingAveragePosition_;
  using defaultini::startDate_;
  using defaultini::phenologyGrids_;
  using defaultini::phenologyLayerCount_;
  using defaultini::phenologyStack_;
  using defaultini::phenologyStackPosition_;
};

// Entry 1 varies over the year with altitude; entry 2 holds a root depth of
// 0 and a cover of 1.2 all year.
inline std::vector<LanduseRecord> MakeTable(const std::string& entry1Flags = "11111111") {
  std::vector<LanduseRecord> table(3);
  table[0].SetRecordCode(2);
  LanduseRecord& a = table[1];
  a.SetRecordCode(10);
  a.SetMethod(2);
  a.SetJulDays(std::vector<int>{100, 250});
  a.SetAlbedo(std::vector<double>{0.2, 0.3});
  a.SetRootDepth(std::vector<double>{0.2, 1.0});
  a.SetVCF(std::vector<double>{0.3, 0.9});
  a.SetLAI(std::vector<double>{1.0, 4.0});
  a.SetZ0(std::vector<double>{0.1, 0.5});
  // At 0.02 days per metre the 400 m and 900 m cells lie 500 x 0.02 = 10 days apart in the yearly
  // course.
  a.SetAltDep(std::vector<double>{0.02, 0.02});
  a.SetRsc(std::vector<double>{60, 80});
  a.SetRsInterception(std::vector<double>{20, 30});
  a.SetRsEvaporation(std::vector<double>{200, 300});
  // The flags count from the right: the last one governs albedo, the first one the roughness
  // length.
  a.SetUseInternalParameters(entry1Flags);
  LanduseRecord& b = table[2];
  b.SetRecordCode(20);
  b.SetMethod(2);
  b.SetJulDays(std::vector<int>{100, 250});
  b.SetAlbedo(std::vector<double>{0.1, 0.1});
  b.SetRootDepth(std::vector<double>{0.0, 0.0});
  b.SetVCF(std::vector<double>{1.2, 1.2});
  b.SetZ0(std::vector<double>{0.0, 0.0});
  return table;
}

class LugridsTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 4, kCols = 3;
  // The console shows messages without their level prefix.
  LugridsTest() { pool.Allocate(); }
  // Runs while pool and log still exist, as members are destroyed only after this body. The object
  // is null in a test that never calls Make.
  ~LugridsTest() override {
    if (object) object->Release();
  }
  // Zone: all but (4,3); elevation 400 m in column 1, 900 m elsewhere;
  // land use: rows 1-2 entry 1, rows 3-4 entry 2, (2,2) none.
  static double DefaultLanduse(int r, int c) {
    if (r == 2 && c == 2) return kNodata;
    return r <= 2 ? 1.0 : 2.0;
  }
  LugridsProbe& Make(bool withAlbedo = true, std::vector<LanduseRecord> table = MakeTable(),
                     const std::function<double(int, int)>& landuseValue = DefaultLanduse) {
    std::int32_t status = -1;
    object = std::make_unique<LugridsProbe>(status, log, pool.Handle());
    object->SetDomain(kRows, kCols, 0, 0, 100);
    object->AddGrid(1, "zone.asc", "[zone_grid]", 1, kRows, [](int r, int c) { return r == 4 && c == 3 ? kNodata : 1.0; });
    object->AddGrid(2, "dem.asc", "[elevation_model]", 1, kRows, [](int, int c) { return c == 1 ? 400.0 : 900.0; });
    landuse = object->AddGrid("landuse.asc", "landuse1", landuseValue);
    if (withAlbedo) object->AddGrid("albedo.asc", "albedo", [](int, int) { return 0.0; });
    object->landuseTableStore_ = std::move(table);
    // Points into the store, so the table has to be moved in first and the vector must not be
    // resized afterwards.
    object->landuseTable_ = object->landuseTableStore_.data();
    object->startDate_ = {0, 0, 1, 3, 2001};
    return *object;
  }
  // The list has one element more than there are layers, so a single layer needs the grid twice.
  // Make must have run, as it sets landuse.
  void UseOneLayer() { object->landuseLayerGrids_ = {landuse, landuse}; }
  // Position 0 means not found: the test is marked as failed but goes on, and the caller gets
  // null.
  double** Grid(const std::string& name) {
    const int p = object->FindGrid(name, true);
    EXPECT_NE(p, 0) << name;
    return p != 0 ? object->Slot(p).data : nullptr;
  }
  const LanduseRecord& Entry(int e) const { return object->landuseTableStore_[static_cast<std::size_t>(e)]; }

  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"diag.xml", 4};
  GridPool pool;
  std::unique_ptr<LugridsProbe> object;
  double** landuse = nullptr;
};

}  // namespace lugridstest
