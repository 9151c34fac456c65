// The time step of the TOPMODEL soil model on the test domain: the mean
// deficit and base flow, the flow-time queues and the direct-flow store, the
// glacier and lake cells, subbasins without weight, the statistics lines.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "topmodel_fixture.h"

namespace {

using topmodeltest::InDomain;
using topmodeltest::kColumns;
using topmodeltest::kNodata;
using topmodeltest::kRows;
using topmodeltest::OnDomain;
using topmodeltest::TopmodelRun;

// One subbasin; no soil table, so w_c = 0 below every deficit; no water
// input, K = 0, SHmax 0 and empty interflow stores: between steps only base flow and delayed
// recharge move the mean deficit.
void QuietSubbasin(TopmodelRun& run) {
  topmodeltest::UseOneSubbasin(run);
  run.section.parameters[topmodeltest::kShMax] = "0";
  run.section.parameters[topmodeltest::kSuzIni] = "0";
  run.inputs[0] = {"hydraulic_conductivity", OnDomain(0.0)};
  // lambda 9 .. 11.5: local deficits 20 - 10 (lambda - mean) stay positive.
  run.inputs[1] = {"topographic_faktor", [](int r, int c) { return InDomain(r, c) ? 9.0 + 0.5 * r + 0.1 * c : kNodata; }};
  run.extras.push_back({"precipitation", OnDomain(0.0)});
}

void Step(TopmodelRun& run, int hour) {
  run.model->TopmodelTimestep(0, hour, 1, 6, 2000);
}

// Beven & Kirkby: the mean deficit grows by the base flow Q0 exp(-S/m) it
// gives off (plus the recharge of the delayed store with method 2).
TEST(TopmodelStep, MeanDeficitGrowsByTheBaseFlowOfTheOldDeficit) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(method);
    TopmodelRun run;
    QuietSubbasin(run);
    run.section.method = method;
    run.section.parameters[topmodeltest::kAlpha] = "0.3";
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->SelectWaterInput(0);
    auto& s = run.model->state_;
    const double m = 10.0, q0 = s.q0[1];
    for (int step = 1; step <= 3; ++step) {
      const double before = s.deficitMean[1];
      Step(run, step);
      EXPECT_NEAR(s.baseFlow[1], q0 * std::exp(-before / m), 1e-15);
      double recharge = 0.0;  // alpha exp(-SD/m) averaged over the 20 cells
      double** sd = run.Grid("saturation_deficite");
      for (int r = 1; r <= kRows; ++r)
        for (int c = 2; c <= kColumns; ++c) recharge += 0.3 * std::exp(-sd[r][c] / m) / 20.0;
      const double expected = before + s.baseFlow[1] + (method[0] == '2' ? recharge : 0.0);
      EXPECT_NEAR(s.deficitMean[1], expected, 1e-12 * expected);
      EXPECT_NEAR(run.model->GetSubbasinRunoff()[0][1], s.baseFlow[1] + s.delayedStore[1], 1e-15);
    }
  }
}

// Every drop put into the queue leaves it through zone 1 once the queue has
// drained; a cell with flow time 0 counts in zone 1.
TEST(TopmodelStep, FlowTimeQueueGivesOffAllDirectFlow) {
  for (const bool weights : {false, true}) {
    SCOPED_TRACE(weights ? "RelCellArea" : "unweighted");
    TopmodelRun run;
    QuietSubbasin(run);
    run.extras.push_back({"flow_times", [](int r, int c) {
                            const double seconds[] = {0, 0, 0, 3000, 7000, 10000, 9000};  // steps 1, 1, 2, 3, 3
                            return InDomain(r, c) ? seconds[c] + (r == 4 ? 100.0 : 0.0) : kNodata;
                          }});
    if (weights)
      run.extras.push_back({"RelCellArea", [](int r, int c) { return InDomain(r, c) ? 0.5 + 0.1 * r * c : kNodata; }});
    run.extras.push_back({"infiltration_excess", OnDomain(0.0)});
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    ASSERT_EQ(run.model->flowTimeZoneCount_[1], 3);
    run.model->SelectWaterInput(0);
    double** excess = run.Grid("infiltration_excess");
    double** direct = run.Grid("directflow");
    auto weight = [weights](int r, int c) { return weights ? 0.5 + 0.1 * r * c : 1.0; };
    double totalWeight = 0.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) totalWeight += weight(r, c);
    double putIn = 0.0, givenOff = 0.0;
    for (int step = 1; step <= 6; ++step) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 2; c <= kColumns; ++c) excess[r][c] = step <= 2 ? 1.0 + r + 0.3 * c * step : 0.0;
      Step(run, step);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 2; c <= kColumns; ++c) putIn += direct[r][c] * weight(r, c);
      givenOff += run.model->state_.directInput[1] * totalWeight;
    }
    EXPECT_GT(putIn, 0.0);
    EXPECT_NEAR(givenOff, putIn, 1e-9 * putIn);
  }
}

// Linear reservoir: a unit input from step 1 on gives 1 - exp(-n dt / k).
TEST(TopmodelStep, DirectFlowStoreAnswersAUnitStepLikeALinearReservoir) {
  TopmodelRun run;
  QuietSubbasin(run);
  run.extras.push_back({"infiltration_excess", OnDomain(1.0)});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(0);
  for (int n = 1; n <= 5; ++n) {
    Step(run, n);
    EXPECT_NEAR(run.model->state_.directInput[1], 1.0, 1e-15);
    EXPECT_NEAR(run.model->state_.directStore[1], 1.0 - std::exp(-n * 60.0 / 30.0), 1e-12) << n;
  }
}

// The mean deficit of the soil cells (not the lake or glacier cell at
// (R, C)) after a quiet step: their deficits plus the base flow.
double SoilDeficitMean(TopmodelRun& run, int R, int C) {
  double** sd = run.Grid("saturation_deficite");
  double sum = 0.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c)
      if (r != R || c != C) sum += sd[r][c];
  return sum / 19.0 + run.model->state_.baseFlow[1];
}

// A glacier cell has no soil: its rain and melt run off directly, it stays
// out of the mean deficit, whose soil keeps giving base flow over its 19 of
// the 20 cells; the runoff the glacier model wrote gains the soil's.
TEST(TopmodelStep, GlacierCellRunsOffItsInputAndTheSoilKeepsItsDeficit) {
  TopmodelRun run;
  QuietSubbasin(run);
  run.extras.push_back({"ice_firn", [](int r, int c) { return r == 1 && c == 2 ? 0.5 : kNodata; }});
  // The snow model's glacier grid: it writes the glacier runoff.
  run.extras.push_back({"melt_from_ice", OnDomain(0.0)});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(0);
  run.Grid("precipitation")[1][2] = 2.0;
  double** runoff = run.model->GetSubbasinRunoff();
  runoff[0][1] = 123.25;
  const auto& s = run.model->state_;
  const double before = s.deficitMean[1];
  Step(run, 1);
  EXPECT_GT(s.baseFlow[1], 0.0);
  EXPECT_NEAR(s.deficitMean[1], SoilDeficitMean(run, 1, 2), 1e-12 * before);
  EXPECT_EQ(run.Grid("directflow")[1][2], 2.0);
  EXPECT_NEAR(s.directInput[1], 2.0 / 20.0, 1e-15);
  EXPECT_NEAR(runoff[0][1], 123.25 + s.directStore[1] + 19.0 / 20.0 * s.baseFlow[1], 1e-12);
  EXPECT_EQ(run.Grid("soil_storage")[1][2], 1.0);
}

// A lake cell's water goes to the lake (its pond), the infiltration excess
// included; the cell stays out of the mean deficit.
TEST(TopmodelStep, LakeCellPutsItsWaterIntoTheLakeAndStaysOutOfTheDeficit) {
  TopmodelRun run;
  QuietSubbasin(run);
  run.extras.push_back({"lake_codes", [](int r, int c) { return r == 2 && c == 3 ? 4.0 : kNodata; }});
  run.extras.push_back({"max_ponding_storage", OnDomain(0.1)});
  run.extras.push_back({"ponding_storage_top", OnDomain(0.0)});
  run.extras.push_back({"infiltration_excess", OnDomain(5.0)});
  run.section.tail = "[lake_model]\n1   switch\n1   method\n";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(0);
  run.Grid("precipitation")[2][3] = 1.5;
  Step(run, 1);
  double** direct = run.Grid("directflow");
  EXPECT_EQ(direct[2][3], 0.0);
  EXPECT_EQ(run.Grid("ponding_storage_top")[2][3], 6.5);
  EXPECT_EQ(run.Grid("infiltration_excess")[2][3], 0.0);
  EXPECT_EQ(direct[2][4], 5.0);
  EXPECT_NEAR(run.model->state_.deficitMean[1], SoilDeficitMean(run, 2, 3), 1e-12 * run.model->state_.deficitMean[1]);
  EXPECT_NEAR(run.model->state_.directInput[1], 5.0 * 19.0 / 20.0, 1e-12);
}

TEST(TopmodelStep, WeightlessSubbasinGivesNoRunoffAndCellsWithoutFieldCapacityNoNan) {
  TopmodelRun run;
  run.extras.push_back({"precipitation", OnDomain(8.0)});
  run.extras.push_back({"RelCellArea", [](int r, int c) { return InDomain(r, c) ? (r == 1 && c <= 3 ? 0.0 : 1.0) : kNodata; }});
  run.inputs[3] = {"available_soil_moisture", [](int r, int c) { return InDomain(r, c) ? (c == 6 ? 0.0 : 100.0) : kNodata; }};
  run.section.parameters[topmodeltest::kQbbIni] = "2 2";
  run.section.method = "2";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(0);
  for (int step = 1; step <= 2; ++step) Step(run, step);
  double** runoff = run.model->GetSubbasinRunoff();
  EXPECT_EQ(runoff[0][1], 0.0);
  for (int t = 2; t <= 8; ++t) EXPECT_TRUE(std::isfinite(runoff[0][t]) && runoff[0][t] > 0.0) << t;
  for (const char* name : {"saturation_deficite", "unsaturated_zone_storage", "interflow_storage", "soil_storage",
                           "directflow", "interflow"})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) EXPECT_TRUE(std::isfinite(run.Grid(name)[r][c])) << name << r << c;
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(run.Grid("soil_storage")[r][6], 1.0);
  const std::string console = run.Console();
  const std::string warning = "4 cells in soil_model have no usable field capacity";
  ASSERT_NE(console.find(warning), std::string::npos) << console;
  EXPECT_EQ(console.find(warning, console.find(warning) + 1), std::string::npos) << "one warning per run";
}

TEST(TopmodelStep, SnowShareIsTakenOffTheWaterInput) {
  TopmodelRun run;
  QuietSubbasin(run);
  run.extras.push_back({"snowstorage_solid", [](int r, int c) { return InDomain(r, c) ? (c == 2 ? 11.0 : 10.0) : kNodata; }});
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(0);
  double** input = run.Grid("precipitation");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) input[r][c] = 4.0;
  Step(run, 1);
  // QDsnow 0.2 above 10 mm of solid snow only.
  EXPECT_DOUBLE_EQ(input[1][2], 3.2);
  EXPECT_DOUBLE_EQ(run.Grid("directflow")[1][2], 0.8);
  EXPECT_DOUBLE_EQ(input[1][3], 4.0);
  EXPECT_DOUBLE_EQ(run.Grid("directflow")[1][3], 0.0);
}

// SINMAP's factor of safety from the cell's deficit after the step, the
// fillable porosity of its soil type and the slope grids: soil depth 1 m,
// density 2000 kg/m3, no cohesion, friction angle 0.6 (radians), slope in
// degrees, 90 at (3, 4); a lake cell gets 0.
TEST(TopmodelStep, SlopeStabilityGridHoldsTheFactorOfSafety) {
  TopmodelRun run;
  run.soils.assign(2, SoilRecord(0));
  run.soils[0].code = 1;
  run.soils[1].mSB = 35.0;
  run.soils[1].FCap = 25.0;  // n_a = 0.1
  run.extras.push_back({"precipitation", OnDomain(0.0)});
  for (const char* name : {"root_cohesion", "soil_cohesion"}) run.extras.push_back({name, OnDomain(0.0)});
  run.extras.push_back({"wet_soil_density", OnDomain(2000.0)});
  run.extras.push_back({"internal_friction_angle", OnDomain(0.6)});
  run.extras.push_back({"soil_depth", OnDomain(1.0)});
  run.extras.push_back({"soil_stability_index", OnDomain(0.0)});
  run.extras.push_back({"slope_angle", [](int r, int c) { return InDomain(r, c) ? (r == 3 && c == 4 ? 90.0 : 30.0) : kNodata; }});
  run.extras.push_back({"lake_codes", [](int r, int c) { return r == 1 && c == 2 ? 1.0 : kNodata; }});
  for (const char* name : {"max_ponding_storage", "ponding_storage_top"}) run.extras.push_back({name, OnDomain(0.0)});
  run.section.tail = "[lake_model]\n1   switch\n1   method\n";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(0);
  Step(run, 1);
  double** fs = run.Grid("soil_stability_index");
  double** sd = run.Grid("saturation_deficite");
  const double theta = 30.0 * M_PI / 180.0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      if (r == 1 && c == 2) {
        EXPECT_EQ(fs[r][c], 0.0);
      } else if (r == 3 && c == 4) {
        EXPECT_EQ(fs[r][c], -1.0);
      } else {
        ASSERT_GE(sd[r][c], 0.0);
        const double wetness = std::min(1.0, std::max(0.0, 1.0 - sd[r][c] / 1000.0 / 0.1));
        EXPECT_NEAR(fs[r][c], std::cos(theta) * (1.0 - wetness * 999.7 / 2000.0) * std::tan(0.6) / std::sin(theta),
                    1e-9);
      }
    }
}

TEST(TopmodelStep, StatisticsLinesHoldTheSubbasinValuesOfTheStep) {
  TopmodelRun run;
  run.extras.push_back({"precipitation", OnDomain(3.0)});
  run.section.tables = {"qd.sta 2001", "qi.sta 2001", "qb.sta 2001", "qbb.sta 2001", "qg.sta 2001",
                        "sb.sta 2001", "suz.sta 2001", "sif.sta 2001", "sd.sta 2001"};
  run.section.method = "2";
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->SelectWaterInput(0);
  Step(run, 1);
  const auto& s = run.model->state_;
  auto line = [&](bodenmodellklasse::TableId id) { return run.model->statistics_[id].table->LastLineValues(); };
  double** runoff = run.model->GetSubbasinRunoff();
  for (int t = 1; t <= 8; ++t) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(line(bodenmodellklasse::kDirectFlowTable)[t], s.directStore[t], 1e-12);
    EXPECT_NEAR(line(bodenmodellklasse::kInterflowTable)[t], s.interflowMean[t] + s.baseFlow[t] + s.delayedStore[t], 1e-12);
    EXPECT_NEAR(line(bodenmodellklasse::kBaseFlowTable)[t], s.baseFlow[t] + s.delayedStore[t], 1e-12);
    EXPECT_NEAR(line(bodenmodellklasse::kDelayedBaseFlowTable)[t], s.delayedStore[t], 1e-12);
    EXPECT_NEAR(line(bodenmodellklasse::kTotalRunoffTable)[t], runoff[0][t], 1e-12);
    EXPECT_NEAR(line(bodenmodellklasse::kDeficitTable)[t], s.deficitMean[t], 1e-12);
  }
  // Subbasin 1 (row 1, columns 2-3) as the mean of its cells.
  double** suz = run.Grid("unsaturated_zone_storage");
  EXPECT_NEAR(line(bodenmodellklasse::kDrainageTable)[1], (suz[1][2] + suz[1][3]) / 2.0, 1e-12);
}

}  // namespace
