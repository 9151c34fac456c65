// The daily phenology inside the land-use update of each step on one
// process: the inputs it binds, the day's mean over the steps, the day's
// forcing on the step that closes the day.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/lugrids_fixture.h"
#include "tables/phenology.h"

namespace {

using namespace lugridstest;

// Entry 1 of MakeTable; entry 2 method 3, its forcing from day 32 over 5
// degC, reset on day 60.
std::vector<LanduseRecord> ForcingTable() {
  std::vector<LanduseRecord> table = MakeTable();
  LanduseRecord& forcing = table[2];
  forcing = LanduseRecord(20);
  forcing.SetMethod(3);
  forcing.SetJulDays(std::vector<int>{-1, 30, 250});
  forcing.SetRootDepth(std::vector<double>{0.2, 0.8, 0.2});
  LanduseRecord::DynamicPhenologyParameters p;
  p.FStar = 1000;
  p.DP1_t1_dorm = 32;
  p.DP1_T_Bf = 5;
  p.JDReset_TStart = 60;
  p.maxStartJDforDP1 = 366;
  forcing.SetPhenology(p);
  return table;
}

class PhenologyUpdateTest : public LugridsTest {
 protected:
  LugridsProbe& MakeForcing(bool withTemperature) {
    Make(true, ForcingTable());
    UseOneLayer();
    if (withTemperature) temperature = object->AddGrid("t.asc", "temperature", [](int, int) { return 0.0; });
    object->generateMultiLayerParameterGrids(1);
    return *object;
  }
  const PhenologyGridSet& Phenology() const { return *object->phenologyGrids_; }
  const PhenologyLayerGrids& Layer1() const { return Phenology().layers[1]; }
  void SetTemperature(double value) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) temperature[r][c] = value;
  }

  double** temperature = nullptr;
};

TEST_F(PhenologyUpdateTest, MissingTemperatureEndsTheFirstStepWithCode33) {
  MakeForcing(false);
  const std::string before = console.Text();
  int code = 0;
  try {
    object->UpdateLanduseParameterGrids({0, 6, 2, 3, 2001}, 360);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 33);
  EXPECT_NE(console.Text().find("could not find grid with label \"temperature\". \nThis grid must be present "
                                "(either by interpolating or by reading or as standard grid) for using dynamic "
                                "phenology",
                                before.size()),
            std::string::npos)
      << console.Text();
}

TEST_F(PhenologyUpdateTest, BindsRootZoneMoistureOnlyInTheVariantThatUsesIt) {
  for (const bool noTheta : {false, true}) {
    SCOPED_TRACE(noTheta ? "NoTheta" : "with theta");
    if (object) object->Release();
    pool.Allocate();
    MakeForcing(true);
    double** moisture = object->AddGrid("theta.asc", "MeanThetaInRootZone", [](int, int) { return 80.0; });
    if (noTheta)
      object->UpdateLanduseParameterGridsNoTheta({0, 6, 2, 3, 2001}, 360, nullptr, nullptr, nullptr, nullptr);
    else
      object->UpdateLanduseParameterGrids({0, 6, 2, 3, 2001}, 360);
    EXPECT_EQ(Phenology().temperature, temperature);
    EXPECT_EQ(Phenology().meanThetaInRootZone, noTheta ? nullptr : moisture);
  }
}

TEST_F(PhenologyUpdateTest, FindsTheMovingAverageBehindAStackOnlySlot) {
  // An initial-state stack without a data grid, registered before the
  // set-up's grids, ends a plain look-up.
  Make(true, ForcingTable());
  UseOneLayer();
  double*** stack = object->Alloc3DMatrix(1, kRows, 1, kCols, 2, kRows);
  object->RegisterGrid(FirstFreeGridSlot(object->GridPoolArray()), "initial_End", nullptr, stack, 2, "initial", 0,
                       1, kRows);
  ++object->gridCount_;
  object->generateMultiLayerParameterGrids(1);
  temperature = object->AddGrid("t.asc", "temperature", [](int, int) { return 0.0; });
  object->UpdateLanduseParameterGrids({0, 6, 2, 3, 2001}, 360);
  EXPECT_NE(object->movingAveragePosition_, 0);
  EXPECT_EQ(object->Slot(object->movingAveragePosition_).data, Phenology().temperatureMovAvg7);
}

TEST_F(PhenologyUpdateTest, DayClosingStepAveragesForcesAndStartsTheNextDayAtZero) {
  MakeForcing(true);
  object->minToIntEndHours_ = 6;
  // Rows 3-4 hold the forcing entry; (4,3) is outside the basin.
  const int r = 3, c = 2;
  Layer1().phenoStart[r][c] = -1;
  Layer1().sumOfForcingUnits[r][c] = 0;
  const double outside = Phenology().temperatureAvg[4][3];
  const double steps[] = {20.4, 26.4, 22.4, 24.4};  // mean 23.4: 18.4 over the base
  double partial = 0;
  for (int s = 0; s < 4; ++s) {
    SetTemperature(steps[s]);
    object->UpdateLanduseParameterGrids({0, 6 * s, 2, 3, 2001}, 360);
    partial += steps[s] * 0.25;
    if (s < 3) {
      EXPECT_DOUBLE_EQ(Phenology().temperatureAvg[r][c], partial) << "step " << s;
      EXPECT_EQ(Layer1().sumOfForcingUnits[r][c], 0) << "step " << s;
    }
  }
  EXPECT_EQ(Phenology().temperatureAvg[r][c], 0);
  EXPECT_DOUBLE_EQ(Phenology().temperatureMovAvg7[r][c], 23.4);
  EXPECT_DOUBLE_EQ(Phenology().history[r][c][1], 23.4);
  EXPECT_NEAR(Layer1().sumOfForcingUnits[r][c], 14.2, 1e-12);
  EXPECT_EQ(Phenology().daysAveraged, 1);
  // Outside the basin nothing is accumulated.
  EXPECT_EQ(Phenology().temperatureAvg[4][3], outside);
}

TEST_F(PhenologyUpdateTest, DayOfYearComesFromTheModelCalendar) {
  // 1 March 2004 is day 61 of its year, but day 60 of the model calendar,
  // whose February has 28 days here: the reset of day 60 happens.
  MakeForcing(true);
  object->minToIntEndHours_ = 24;
  const int r = 3, c = 2;
  Layer1().phenoStart[r][c] = 45;
  Layer1().sumOfForcingUnits[r][c] = 300;
  SetTemperature(10);
  object->UpdateLanduseParameterGrids({0, 0, 28, 2, 2004}, 1440);
  EXPECT_EQ(Layer1().phenoStart[r][c], 45);
  EXPECT_EQ(Layer1().sumOfForcingUnits[r][c], 300);
  object->UpdateLanduseParameterGrids({0, 0, 1, 3, 2004}, 1440);
  EXPECT_EQ(Layer1().phenoStart[r][c], -1);
  EXPECT_EQ(Layer1().sumOfForcingUnits[r][c], 0);
}

}  // namespace
