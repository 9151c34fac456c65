// The soil column of a run that starts from the state an earlier run left
// (storage read switches 1 and 3) or from the groundwater table of a file
// (switch 2).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loam.h"
#include "support/test_support.h"
#include "unsat_fixture.h"

namespace {

using unsattest::InDomain;
using unsattest::kNodata;
using unsattest::Cell;
using unsattest::FileOf;
using unsattest::StoredLevel;
using unsattest::UnsatProbe;
using unsattest::WriteState;

TEST(UnsatStoredState, SwitchesOneAndThreeTakeTheColumnAsTheFilesHoldIt) {
  for (const char* switchValue : {"1", "3"}) {
    SCOPED_TRACE(switchValue);
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.storage[0] = std::string(switchValue) + "   read storage";
    section.Write();
    WriteState(3);
    unsattest::UnsatRun run;
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    const UnsatProbe& m = *run.model;
    for (int r = 1; r <= unsattest::kRows; ++r) {
      for (int c = 1; c <= unsattest::kColumns; ++c) {
        SCOPED_TRACE(testing::Message() << "r " << r << " c " << c);
        if (!InDomain(r, c)) {
          EXPECT_EQ(m.theta_[r][c][2], kNodata);
          continue;
        }
        for (int k = 0; k <= 3; ++k) {
          EXPECT_DOUBLE_EQ(m.theta_[r][c][k], Cell(r, c, k));
          EXPECT_DOUBLE_EQ(m.geodeticHeads_[r][c][k], Cell(r, c, k) + 1000 * UnsatProbe::kGeodeticHeadStack);
          EXPECT_DOUBLE_EQ(m.hydraulicHeads_[r][c][k], Cell(r, c, k) + 1000 * UnsatProbe::kHydraulicHeadStack);
        }
        EXPECT_DOUBLE_EQ(m.groundwaterDistance_[r][c], Cell(r, c, 0) + 1000 * UnsatProbe::kGroundwaterDistanceGrid);
        EXPECT_DOUBLE_EQ(m.groundwaterLevel_[r][c], StoredLevel(r, c));
        EXPECT_DOUBLE_EQ(m.thetaAtGroundwater_[r][c], Cell(r, c, 0) + 1000 * UnsatProbe::kThetaAtGroundwaterGrid);
        EXPECT_DOUBLE_EQ(m.baseflow_[r][c], Cell(r, c, 0) + 1000 * UnsatProbe::kBaseflowGrid);
      }
    }
    // The results of the steps start anew.
    ASSERT_NE(run.domain.Grid("directflow"), nullptr);
    EXPECT_EQ(run.domain.Grid("directflow")[2][2], 0.0);
  }
}

TEST(UnsatStoredState, StackWithAnotherLevelCountEndsWith13) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.storage[0] = "1   read storage";
  section.Write();
  WriteState(2);
  unsattest::UnsatRun run;
  run.Build();
  EXPECT_EQ(run.error, 13);
  EXPECT_TRUE(run.ConsoleHas("wrong number of levels in stack " + FileOf(UnsatProbe::kThetaStack) +
                             " (there are 2 level, it must be 3"))
      << run.Console();
}

// Loam layers of 0.2, 0.3 and 0.5 m under a table 0.6 m deep: the bottom of
// layer 3 is the first one at that depth or below, so layers 1 and 2 stand
// in equilibrium above the centre of layer 3 (0.75 m deep).
TEST(UnsatStoredState, SwitchTwoSetsTheColumnInEquilibriumWithTheTableOfTheFile) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.storage[0] = "2   read storage";
  section.Write();
  testsupport::WriteFile(FileOf(UnsatProbe::kGroundwaterDistanceGrid),
                         unsattest::AsciiGridText([](int r, int c) { return InDomain(r, c) ? -0.6 : kNodata; }));
  unsattest::UnsatRun run;
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const UnsatProbe& m = *run.model;
  for (int c = 2; c <= 9; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(m.theta_[2][c][1], unsattest::LoamContent(0.65), 1e-3);
    EXPECT_NEAR(m.theta_[2][c][2], unsattest::LoamContent(0.4), 1e-3);
    EXPECT_EQ(m.theta_[2][c][3], 0.43);
    EXPECT_EQ(m.groundwaterDistance_[2][c], -0.6);
    EXPECT_NEAR(m.hydraulicHeads_[2][c][1], 500.0 - 0.75, 1e-9);
  }
  EXPECT_EQ(m.groundwaterDistance_[1][2], kNodata);
}

// "[heat_transfer]" with the default lower boundary (12 deg C at sea level,
// -0.007 K/m) and ArcVeg on.
std::string HeatAndArcVeg() {
  std::string heat = unsattest::HeatSection();
  heat.replace(heat.find("1.500000\n2.500000\n"), 18, "12\n-0.007\n");
  return heat + unsattest::ArcVegSection("1");
}

void AddIceWedgeGrids(unsattest::UnsatDomain& domain) {
  for (const char* name : {"IceWedgeUpperDepth", "IceWedgeLowerDepth"})
    domain.AddGrid(name, name, [](int, int) { return kNodata; });
  unsattest::AddArcVegInputs(domain);
}

TEST(UnsatStoredState, FreshHeatAndArcVegState) {
  for (const bool inputBoundary : {false, true}) {
    SCOPED_TRACE(inputBoundary ? "lower boundary given" : "lower boundary made");
    std::filesystem::remove("T_Lower_Boundary_Condition_000");
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.tail = HeatAndArcVeg();
    section.Write();
    unsattest::UnsatRun run;
    AddIceWedgeGrids(run.domain);
    double** const elevation = run.domain.Grid("elevation_model");
    for (int c = 2; c <= 9; ++c) elevation[2][c] = elevation[3][c] = 1000.0;
    if (inputBoundary) run.domain.AddGrid("tlb.asc", "T_Lower_Boundary_Condition", [](int, int) { return -3.0; });
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();

    double** const boundary = run.domain.Grid("T_Lower_Boundary_Condition");
    ASSERT_NE(boundary, nullptr);
    EXPECT_NEAR(boundary[2][5], inputBoundary ? -3.0 : 5.0, 1e-12);
    EXPECT_EQ(boundary[1][5], inputBoundary ? -3.0 : kNodata);
    EXPECT_EQ(std::filesystem::exists("T_Lower_Boundary_Condition_000"), !inputBoundary);

    for (const char* name : {"Soil_Temperature_Stack", "Soil_SE_Stack", "ExcessIceFactor"})
      ASSERT_NE(run.domain.Entry(name), nullptr) << name;
    EXPECT_EQ(run.domain.Entry("Soil_Temperature_Stack")->layerCount, 3);
    double*** const excessIce = run.domain.Entry("ExcessIceFactor")->stack;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(excessIce[2][4][k], kNodata);
    const GridPoolEntry* helper = run.domain.Entry("AVINHLP");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->layerCount, 8);
    EXPECT_EQ(*helper->fileName, "arcveg4.asc");
    for (int k = 0; k <= 8; ++k) {
      EXPECT_EQ(helper->stack[2][4][k], 0.0);
      EXPECT_EQ(helper->stack[1][4][k], kNodata);
    }
    for (const char* name : {"AVGDD", "AVINMAX7DAVG", "AVTDAVG", "AVINDAVG", "AVSNOWFREE", "ThawDepthTMod"})
      ASSERT_NE(run.domain.Grid(name), nullptr) << name;
  }
}

TEST(UnsatStoredState, InundationHelperStackWithoutEightLevelsEndsWith13) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.storage[0] = "1   read storage";
  section.tail = HeatAndArcVeg();
  section.Write();
  WriteState(3);
  const auto layers = [](int r, int c, int k) { return Cell(r, c, k); };
  testsupport::WriteFile("temper.stk", unsattest::AsciiStackText(3, layers));
  testsupport::WriteFile("arcveg1.asc", unsattest::AsciiStackText(3, layers));
  testsupport::WriteFile("arcveg4.asc", unsattest::AsciiStackText(7, layers));
  unsattest::UnsatRun run;
  AddIceWedgeGrids(run.domain);
  run.Build();
  EXPECT_EQ(run.error, 13);
  EXPECT_TRUE(run.ConsoleHas("wrong number of levels in stack arcveg4.asc (there are 7 levels, but expected are 8 "
                             "levels"))
      << run.Console();
}

// Layers of 0.1 m under a wedge from 0.2 to 0.5 m in cell (2, 3): layer 3
// ends inside it and doubles with 918 kg/m3 of excess ice; layer 4 then ends
// at 0.5 m and only moves down. Cell (2, 4) takes its left neighbour's wedge
// ending at half its depth (0.25 m), which no layer ends inside.
TEST(UnsatStoredState, IceWedgeLayersDoubleWithExcessIce) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.tail = HeatAndArcVeg();
  section.Write();
  unsattest::UnsatRun run;
  run.domain.soilTable[1] = unsattest::Loam({0.1, 0.1, 0.1, 0.1, 0.1});
  const auto at = [](double value) {
    return [value](int r, int c) { return r == 2 && c == 3 ? value : kNodata; };
  };
  unsattest::AddArcVegInputs(run.domain);
  run.domain.AddGrid("upper.asc", "IceWedgeUpperDepth", at(0.2));
  run.domain.AddGrid("lower.asc", "IceWedgeLowerDepth", at(0.5));
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const UnsatProbe& m = *run.model;
  double*** const excessIce = run.domain.Entry("ExcessIceFactor")->stack;

  const double* geodetic = m.geodeticHeads_[2][3];
  EXPECT_EQ(excessIce[2][3][1], kNodata);
  EXPECT_EQ(excessIce[2][3][2], kNodata);
  EXPECT_NEAR(excessIce[2][3][3], 91.8, 1e-12);
  EXPECT_NEAR(geodetic[2] - geodetic[3], 0.2, 1e-12);
  EXPECT_NEAR(m.theta_[2][3][3], (0.0918 + 0.1 * 0.43) / 0.2, 1e-12);
  EXPECT_EQ(excessIce[2][3][4], kNodata);
  EXPECT_NEAR(geodetic[3] - geodetic[4], 0.1, 1e-12);
  EXPECT_NEAR(geodetic[0] - geodetic[5], 0.6, 1e-12);

  for (int k = 1; k <= 5; ++k) EXPECT_EQ(excessIce[2][4][k], kNodata) << k;
  EXPECT_NEAR(m.geodeticHeads_[2][4][0] - m.geodeticHeads_[2][4][5], 0.5, 1e-12);
}

// The companion grid of a soil state stack holds rows only where something
// reads it: the aggregates its write code asks for, or, for "q_down", the
// cell state that moves with the river links. The stacks hold their cells
// either way.
TEST(UnsatFreshState, StackCompanionGridsAreHeldWhereRead) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  // The code follows the file name of each output line pair.
  const auto codeLine = [](int line) { return 23 + 2 * line + 1; };
  section.head[static_cast<std::size_t>(codeLine(UnsatProbe::kThetaStack))] = "13";
  section.head[static_cast<std::size_t>(codeLine(UnsatProbe::kHydraulicHeadStack))] = "3";
  section.Write();
  unsattest::UnsatRun run;
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const struct {
    const char* name;
    bool held;
  } cases[] = {{"theta", true}, {"q_down", true}, {"hydraulic_heads", false}, {"geodetic_heads", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const GridPoolEntry* entry = run.domain.Entry(k.name);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->data, nullptr);
    ASSERT_NE(entry->stack, nullptr);
    for (int r = 1; r <= unsattest::kRows; ++r) {
      EXPECT_EQ(entry->data[r] != nullptr, k.held) << r;
      ASSERT_NE(entry->stack[r], nullptr);
      for (int c = 1; c <= unsattest::kColumns; ++c) {
        if (k.held) {
          EXPECT_EQ(entry->data[r][c], InDomain(r, c) ? 0.0 : kNodata) << r << " " << c;
        }
        EXPECT_EQ(entry->stack[r][c][1] == kNodata, !InDomain(r, c)) << r << " " << c;
      }
    }
  }
  EXPECT_EQ(run.domain.Entry("theta")->tensDigit, 1);
}

}  // namespace
