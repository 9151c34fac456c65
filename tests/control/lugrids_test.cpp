// The land-use parameter grids of the control-file object on one process:
// their creation from the table and the per-step update.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "control/lugrids_fixture.h"

namespace {

using namespace lugridstest;

// The evaporation resistance is made once for all layers, the other nine grids once per layer: 1 +
// 2 x 9 = 19 grids in consecutive slots. The order matters because the slots are checked by
// position.
TEST_F(LugridsTest, RegistersGridsInOrderPerLayerAndCountsThem) {
  Make();
  // Three elements stand for two layers; both use the same land-use grid here.
  object->landuseLayerGrids_ = {landuse, landuse, landuse};
  const int before = object->GridCount();
  // Taken before the call, since generating the grids moves the first free slot on.
  const int first = FirstFreeGridSlot(object->GridPoolArray());
  object->generateMultiLayerParameterGrids(2);
  std::vector<std::string> expected = {"SurfaceEvaporationResistance"};
  for (const char* layer : {"1", "2"})
    for (const char* stem : {"root_depth", "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
                             "SurfaceIntercepResistance", "RoughnessLength", "VegetationStart", "VegetationStop",
                             "VegetationDuration"})
      expected.push_back(std::string(stem) + layer);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(object->FileAt(first + static_cast<int>(i)), expected[i]);
    EXPECT_EQ(object->Slot(first + static_cast<int>(i)).shortName.value_or(""), expected[i]);
  }
  EXPECT_EQ(object->GridCount(), before + static_cast<int>(expected.size()));
}

// Expected values come from the same record queries the grids should be filled from, so the test
// checks day, elevation and limits rather than the interpolation itself.
TEST_F(LugridsTest, StartValuesAreTheRecordQueriesAtEachCellsElevationWithinLimits) {
  Make();
  UseOneLayer();
  object->generateMultiLayerParameterGrids(1);
  // 1 March 2001 is day 31 + 28 + 1 = 60, the start date set by Make. It lies before the first fix
  // point, 100.
  const int t = LanduseRecord::DayOfYear(1, 3, 2001);
  double** root = Grid("root_depth1");
  double** vcf = Grid("vegetation_coverage_degree1");
  double** z0 = Grid("RoughnessLength1");
  double** rsc = Grid("SurfaceCanopyResistance1");
  double** albedo = Grid("albedo");
  for (int r = 1; r <= 2; ++r)
    for (int c : {1, 3}) {
      const double h = c == 1 ? 400.0 : 900.0;
      const LanduseRecord& e = Entry(1);
      // Only the root depth is clamped in the expectation; the cover (0.3 to 0.9) and roughness
      // (0.1 to 0.5) of entry 1 stay within their limits anyway.
      EXPECT_DOUBLE_EQ(root[r][c], std::max(0.01, e.RootDepthAtDay(log, t, 1, r, c, h)));
      EXPECT_DOUBLE_EQ(vcf[r][c], e.VCFAtDay(log, t, 1, r, c, h));
      EXPECT_DOUBLE_EQ(z0[r][c], e.Z0AtDay(log, t, 1, r, c, h));
      EXPECT_DOUBLE_EQ(rsc[r][c], e.RscAtDate(log, 1, 3, 2001, 1, h, r, c));
      EXPECT_DOUBLE_EQ(albedo[r][c], e.AlbedoAtDay(log, t, 1, r, c, h));
    }
  // The two elevations differ by 500 m x 0.02 days/m: distinct values.
  EXPECT_NE(root[1][1], root[1][3]);
  // Root depth 0 -> 0.01, cover 1.2 -> 1, roughness 0 -> 0.01.
  EXPECT_DOUBLE_EQ(root[3][1], 0.01);
  EXPECT_DOUBLE_EQ(vcf[3][1], 1.0);
  EXPECT_DOUBLE_EQ(z0[3][1], 0.01);
  // No land use: nodata, albedo too; outside the basin: nodata but albedo kept.
  EXPECT_EQ(root[2][2], kNodata);
  EXPECT_EQ(albedo[2][2], kNodata);
  EXPECT_EQ(root[4][3], kNodata);
  // The 0.0 is the value the fixture entered: the albedo grid existed before the call, and cells
  // outside the zone grid are not touched in it. The root depth grid is new, so the same cell
  // holds nodata there.
  EXPECT_EQ(albedo[4][3], 0.0);
  // A vegetation period that has not ended is marked by -1, and its duration starts at 0.
  EXPECT_EQ(Grid("VegetationStop1")[1][1], -1.0);
  EXPECT_EQ(Grid("VegetationDuration1")[1][1], 0.0);
}

TEST_F(LugridsTest, RefusesMissingAlbedoWithCode12) {
  Make(false);
  UseOneLayer();
  try {
    object->generateMultiLayerParameterGrids(1);
    ADD_FAILURE() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 12);
  }
  EXPECT_NE(console.Text().find("Albedo Grid not found for use within Landuse-Table.\n This grid must be "
                                "read in as standard or variable grid (there, it can be created automatically)"),
            std::string::npos);
}

TEST_F(LugridsTest, RefusesFullPoolWithCode12) {
  Make();
  UseOneLayer();
  // Leaves three free slots, while one layer needs 1 + 9 = 10, so the pool runs out partway
  // through the registration.
  object->FillPoolFrom(FirstFreeGridSlot(object->GridPoolArray()) + 3);
  try {
    object->generateMultiLayerParameterGrids(1);
    ADD_FAILURE() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 12);
  }
  EXPECT_NE(console.Text().find("no free grid found in memory (at position 1000)\n"), std::string::npos);
}

// UseOneLayer is left out on purpose: with an empty layer list no grid is made, yet the update
// still has to mark the registered grids for the vegetation reset.
TEST_F(LugridsTest, WithoutLanduseGridsMakesNothingAndUpdateOnlyMarks) {
  Make();
  object->generateMultiLayerParameterGrids(1);
  EXPECT_EQ(object->FindGrid("root_depth1"), 0);
  EXPECT_EQ(object->FindGrid("SurfaceEvaporationResistance"), 0);
  // Entry 0 resets on day 1 by default: 1 Jan closes with marks everywhere.
  object->minToIntEndHours_ = 1.0;
  object->UpdateLanduseParameterGrids({0, 23, 1, 1, 2002}, 60);
  // Slots 1 to 4 are zone, elevation, land use and albedo; slot 5 is empty and must stay unmarked.
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(object->Slot(p).vegetationResetFlag, 1) << p;
  EXPECT_EQ(object->Slot(5).vegetationResetFlag, 0);
}

// Two rhythms are checked: the duration grows with each hourly step, the parameters change only in
// the step that closes the day, here the one at hour 23.
TEST_F(LugridsTest, NoonStepKeepsParametersAndCountsTheVegetationPeriod) {
  Make();
  UseOneLayer();
  object->generateMultiLayerParameterGrids(1);
  object->minToIntEndHours_ = 1.0;
  object->SetMarker(1);
  double** root = Grid("root_depth1");
  double** duration = Grid("VegetationDuration1");
  const double rootBefore = root[1][1];
  // Remembered so that only messages of the update loop are searched below.
  const std::string before = console.Text();
  for (int hour = 0; hour <= 23; ++hour) {
    object->UpdateLanduseParameterGrids({0, hour, 15, 6, 2001}, 60);
    if (hour == 12) {
      EXPECT_EQ(root[1][1], rootBefore);
      // Hours 0 to 12 are 13 steps, each adding 1.
      EXPECT_EQ(duration[1][1], 13.0);
    }
  }
  EXPECT_NE(root[1][1], rootBefore);
  EXPECT_EQ(duration[1][1], 24.0);
  EXPECT_EQ(duration[4][3], kNodata);
  const std::string text = console.Text().substr(before.size());
  // Equal first and last positions mean the message appears at most once; the next check shows
  // that it does appear.
  EXPECT_EQ(text.find("actual parameters"), text.rfind("actual parameters"));
  EXPECT_NE(text.find("   actual parameters 15.6.2001 23. h (time of meteo data)\n"), std::string::npos);
}

// The step still adds its 1 to the vegetation duration although its date holds only -9999.
TEST_F(LugridsTest, DatesOfARunWithoutInputsNeverCloseTheDay) {
  Make();
  UseOneLayer();
  object->generateMultiLayerParameterGrids(1);
  object->minToIntEndHours_ = 1.0;
  object->UpdateLanduseParameterGrids({-9999, -9999, -9999, -9999, -9999}, 60);
  EXPECT_EQ(Grid("VegetationDuration1")[1][1], 1.0);
}

struct MaskCase {
  const char* flags;
  const char* unchanged;
  const char* changed;
};

// Each case clears one end of the mask and checks both grids, which also pins down which end
// belongs to which grid.
TEST_F(LugridsTest, ClearedMaskBitsLeaveTheirGridsUnchanged) {
  const MaskCase cases[] = {{"01111111", "RoughnessLength1", "albedo"}, {"11111110", "albedo", "RoughnessLength1"}};
  for (const MaskCase& m : cases) {
    SCOPED_TRACE(m.flags);
    // The second round builds a new object in a newly allocated pool, so the old object has to
    // give up its grids first. In the first round there is none yet.
    if (object) object->Release();
    pool.Allocate();
    Make(true, MakeTable(m.flags));
    UseOneLayer();
    object->generateMultiLayerParameterGrids(1);
    object->minToIntEndHours_ = 1.0;
    double** unchanged = Grid(m.unchanged);
    double** changed = Grid(m.changed);
    // The marker 0.77 lies outside what entry 1 can give for either grid (albedo 0.2 to 0.3,
    // roughness 0.1 to 0.5), so a grid that was updated cannot still hold it by chance.
    unchanged[1][1] = 0.77;
    changed[1][1] = 0.77;
    object->UpdateLanduseParameterGrids({0, 23, 15, 6, 2001}, 60);
    EXPECT_EQ(unchanged[1][1], 0.77);
    EXPECT_NE(changed[1][1], 0.77);
  }
}

TEST_F(LugridsTest, ResetDayRestartsTheVegetationPeriodBeforeTheDay) {
  auto table = MakeTable();
  table[1].SetJDVegetationResetForBalance(166);  // 15 June 2001
  table[1].SetStartVegetationPeriodForBalance(2);  // fix point 250: not yet on day 166
  Make(true, std::move(table));
  UseOneLayer();
  object->generateMultiLayerParameterGrids(1);
  object->minToIntEndHours_ = 1.0;
  // Values of a period that has already run and ended, so that the reset is visible in all three
  // grids.
  Grid("VegetationStart1")[1][1] = 120;
  Grid("VegetationStop1")[1][1] = 150;
  Grid("VegetationDuration1")[1][1] = 40;
  // The date is day 31 + 28 + 31 + 30 + 31 + 15 = 166, the reset day. As the new period does not
  // start yet, this step adds nothing and the duration stays 0.
  object->UpdateLanduseParameterGrids({0, 23, 15, 6, 2001}, 60);
  EXPECT_EQ(Grid("VegetationStart1")[1][1], -1.0);
  EXPECT_EQ(Grid("VegetationStop1")[1][1], -1.0);
  EXPECT_EQ(Grid("VegetationDuration1")[1][1], 0.0);
}

TEST_F(LugridsTest, NoThetaSkipsTheRescalingWhereTheCellHasNoLanduse) {
  Make();
  UseOneLayer();
  // A user-supplied root depth in the cell without land use.
  object->AddGrid("rd.asc", "root_depth1", [](int, int) { return 0.5; });
  // Has to follow the registration of root_depth1, so that the grid is already there under that
  // name when the parameter grids are made.
  object->generateMultiLayerParameterGrids(1);
  object->minToIntEndHours_ = 1.0;
  double** a = object->AddGrid("asm.asc", "available_soil_moisture", [](int, int) { return 100.0; });
  object->AddGrid("ss.asc", "soil_storage", [](int, int) { return 0.5; });
  double** r = object->AddGrid("r.asc", "R", [](int, int) { return 0.5; });
  double** p = object->AddGrid("p.asc", "P", [](int, int) { return 0.5; });
  double** v = object->AddGrid("v.asc", "V", [](int, int) { return 10.0; });
  double** w = object->AddGrid("w.asc", "W", [](int, int) { return 0.5; });
  // Copied before the update, which overwrites the grid in place.
  const double oldRoot = Grid("root_depth1")[1][1];
  object->UpdateLanduseParameterGridsNoTheta({0, 23, 15, 6, 2001}, 60, r, p, v, w);
  const double newRoot = Grid("root_depth1")[1][1];
  // The content scales with old over new root depth: a depth going from 0.2 to 0.4 would turn 100
  // into 50.
  EXPECT_DOUBLE_EQ(a[1][1], 100.0 * oldRoot / newRoot);
  // (2,2): no land use, root depth now nodata; nothing rescaled.
  EXPECT_EQ(Grid("root_depth1")[2][2], kNodata);
  // Without the skip, nodata would enter the quotient: 100 x 0.5 / -9999 is about -0.005, a wrong
  // value that looks like a real one.
  EXPECT_EQ(a[2][2], 100.0);
  EXPECT_EQ(v[2][2], 10.0);
}

}  // namespace
