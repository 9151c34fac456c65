// The soil column of a run that starts from the state an earlier run left
// (storage read switches 1 and 3) or from the groundwater table of a file
// (switch 2).

#include <gtest/gtest.h>

#include <string>

#include "loam.h"
#include "support/test_support.h"
#include "unsat_fixture.h"

namespace {

using unsattest::InDomain;
using unsattest::kNodata;
using unsattest::Cell;
using unsattest::FileOf;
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
        EXPECT_DOUBLE_EQ(m.groundwaterLevel_[r][c], Cell(r, c, 0) + 1000 * UnsatProbe::kGroundwaterLevelGrid);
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

}  // namespace
