// Lake cells from "[lake_model]" and the choice of the water-input grid.

#include <gtest/gtest.h>

#include <string>

#include "topmodel_fixture.h"

namespace {

using topmodeltest::InDomain;
using topmodeltest::kColumns;
using topmodeltest::kNodata;
using topmodeltest::kRows;
using topmodeltest::OnDomain;
using topmodeltest::TopmodelRun;

// Lake code -1 in row 1, 0 and more elsewhere; the maximum ponding storage
// 0.2 m, nodata at (3, 4); "zonegrid_soilmodel" nodata at (2, 5).
double LakeCode(int r, int c) { return InDomain(r, c) ? (r == 1 ? -1.0 : r) : kNodata; }
// The hole at (3,4) checks that nodata is neither multiplied by 1000 nor subtracted from the
// elevation.
double MaxPonding(int r, int c) { return InDomain(r, c) && !(r == 3 && c == 4) ? 0.2 : kNodata; }
// The domain cell (2,5) belongs to no subbasin, so its ponding storage stays at 0.2 and its
// elevation at 500 even with method 2.
double SoilZone(int r, int c) { return r == 2 && c == 5 ? kNodata : topmodeltest::EightSubbasins(r, c); }

// Has to run before Build, since it changes the soil zones as well as the list of extra grids. The
// test computes its expected values from the same three functions.
void AddLakeGrids(TopmodelRun& run) {
  run.soilZone = SoilZone;
  run.extras.push_back({"lake_codes", LakeCode});
  run.extras.push_back({"max_ponding_storage", MaxPonding});
  run.extras.push_back({"ponding_storage_top", OnDomain(0.0)});
}

struct LakeCase {
  const char* what;
  // False leaves out all three lake grids, not only the codes, so there is no ponding grid to
  // compare afterwards.
  bool lakeGrid;
  std::string section;  // "[lake_model]" and its lines
  int code;
  const char* message;
  // This and the two flags below count only for cases with code 0; the test returns before it
  // looks at them otherwise.
  int lakeSwitch;
  bool scaled;      // max ponding in mm
  bool demLowered;  // method 2
};

class TopmodelLakes : public ::testing::TestWithParam<LakeCase> {};

TEST_P(TopmodelLakes, ReadsTheSectionAndPreparesTheGrids) {
  const LakeCase& k = GetParam();
  TopmodelRun run;
  if (k.lakeGrid) AddLakeGrids(run);
  run.section.tail = k.section;
  run.Build();
  ASSERT_EQ(run.error, k.code) << run.Console();
  EXPECT_TRUE(run.ConsoleHas(k.message)) << run.Console();
  if (k.code != 0) return;
  EXPECT_EQ(run.model->lakeSwitch_, k.lakeSwitch);
  if (!k.lakeGrid) return;
  double** ponding = run.Grid("max_ponding_storage");
  double** dem = run.Grid("elevation_model");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool subbasinCell = SoilZone(r, c) != kNodata;
      const double original = MaxPonding(r, c);
      const bool converted = k.scaled && subbasinCell && original != kNodata;
      EXPECT_DOUBLE_EQ(ponding[r][c], converted ? 200.0 : original);
      // Only cells with a lake code of 0 or more are lowered, so row 1 with code -1 keeps 500. The
      // elevation drops by the storage in metres, to 499.8, although the ponding grid itself now
      // holds 200 mm.
      const bool lowered = k.demLowered && converted && LakeCode(r, c) >= 0.0;
      EXPECT_DOUBLE_EQ(dem[r][c], InDomain(r, c) ? (lowered ? 500.0 - 0.2 : 500.0) : kNodata);
    }
}

// Reading stops at the first line that settles the matter: without lake codes the section is
// skipped, and after switch 0 the method line is not looked at. With switch 1 a method is
// required; a missing line ends with 17, a value other than 1 or 2 with 211.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelLakes,
    ::testing::Values(
        // Without lake codes the section is not read: its broken lines do no harm.
        LakeCase{"no_lake_codes", false, "[lake_model]\nx\n", 0,
                 "--> no LAKE-grid was found in soil_model\nLake modelling is switched off for soil_model", 0,
                 false, false},
        LakeCase{"switch_0_reads_no_method", true, "[lake_model]\n0   switch\nnot a method\n", 0, "", 0, false,
                 false},
        LakeCase{"method_1_scales_only", true, "[lake_model]\n1   switch\n1   method\n", 0, "", 1, true, false},
        LakeCase{"method_2_lowers_the_dem", true, "[lake_model]\n1   switch\n2   method\n", 0, "", 1, true, true},
        LakeCase{"method_3_refused", true, "[lake_model]\n1   switch\n3   method\n", 211,
                 "Error in initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2 "
                 "(adjust DEM, SLOPE, DRAIN).",
                 0, false, false},
        LakeCase{"section_missing", true, "", 17, "[lake_model]", 0, false, false},
        LakeCase{"method_missing", true, "[lake_model]\n1   switch\n", 17, "initialization method for ", 0, false,
                 false}),
    [](const ::testing::TestParamInfo<LakeCase>& info) { return std::string(info.param.what); });

TEST(TopmodelLakesUnits, ResponseUnitModeSwitchesLakesOff) {
  TopmodelRun run;
  AddLakeGrids(run);
  run.responseUnits = true;
  // Taken alone, these lines would scale the ponding storage and lower the elevation. Response
  // unit mode overrides them, so cell (2,2) keeps 0.2 instead of 200.
  run.section.tail = "[lake_model]\n1   switch\n2   method\n";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.model->lakeSwitch_, 0);
  EXPECT_EQ(run.Grid("max_ponding_storage")[2][2], 0.2);
}

struct InputCase {
  const char* what;
  // Grids in the order they are added, which in the first two cases differs from the order of
  // preference, so a model that simply took the first one added would fail.
  std::vector<const char*> grids;
  int interceptionFirst;
  const char* bound;
};

class TopmodelWaterInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(TopmodelWaterInput, BindsTheFirstGridOfTheOrder) {
  const InputCase& k = GetParam();
  TopmodelRun run;
  for (const char* name : k.grids) run.extras.push_back({name, OnDomain(1.0)});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(k.interceptionFirst);
  EXPECT_EQ(run.model->waterInputSlot_, run.Slot(k.bound));
  EXPECT_EQ(run.model->interceptionFirst_, k.interceptionFirst != 0);
  // A second call keeps the grid and takes the flag.
  run.model->SelectWaterInput(1 - k.interceptionFirst);
  EXPECT_EQ(run.model->waterInputSlot_, run.Slot(k.bound));
  EXPECT_EQ(run.model->interceptionFirst_, k.interceptionFirst == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelWaterInput,
    ::testing::Values(
        InputCase{"interception_first_takes_snow_outflow", {"throughfall0", "snowcover_outflow", "precipitation"}, 1,
                  "snowcover_outflow"},
        InputCase{"snow_first_takes_throughfall", {"snowcover_outflow", "throughfall0", "precipitation"}, 0,
                  "throughfall0"},
        InputCase{"only_precipitation", {"precipitation"}, 1, "precipitation"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.what); });

TEST(TopmodelWaterInputMissing, NoneOfTheThreeEndsWithCode33AndAnOffModuleBindsNothing) {
  TopmodelRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  try {
    run.model->SelectWaterInput(0);
    // Reached only if SelectWaterInput returns; the failure is expected as a thrown int.
    ADD_FAILURE() << "no failure";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }

  TopmodelRun off;
  off.section.switchLine = "0";
  off.Build();
  ASSERT_EQ(off.error, 0) << off.Console();
  // With the module switched off the call must return without throwing, although none of the three
  // grids exists, and the slot stays 0.
  off.model->SelectWaterInput(1);  // no grid needed
  EXPECT_EQ(off.model->waterInputSlot_, 0);
}

}  // namespace
