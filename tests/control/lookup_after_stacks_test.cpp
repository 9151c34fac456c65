// Grids registered after the fix-point stacks of the dynamic phenology stay
// visible to the plain look-up: a coupled run writes a grid of the start-up
// from behind them.
#include <gtest/gtest.h>

#include <string>

#include "control/staged_fixture.h"
#include "support/test_support.h"

namespace {

TEST(LookupAfterStacks, CouplingBindsAGridRegisteredAfterTheFixPointStacks) {
  staged::RunOptions options;
  options.landuseTable = staged::DynamicPhenologyTable();
  options.extraStandardGrids = "none.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.5 writecode = 0\n";
  options.extraCount = 1;
  staged::WriteRun(options);
  // Reads nothing, writes the slope angle of the elevation model.
  testsupport::WriteFile("run.ctl", testsupport::ReadFile("run.ctl") +
                                        "[ExternalCoupling]\n1   coupling on\nsync.txt\n50\nD   interval\n60\n"
                                        "0\n1\nslope_out.asc slope_angle Sum\n0\ninform.txt\nCommand=Continue;\n");
  DiagnosticsLog log{"diag.xml", 4};
  staged::InitDriver run{log};
  run.Construct();
  run.defaults->realLanduseGrids = true;
  while (!run.Call()) {
  }
  const int stacks = run.defaults->FindGrid("MultipleStartTimes1", true);
  const int slope = run.defaults->FindGrid("slope_angle");
  ASSERT_NE(stacks, 0);
  ASSERT_EQ(run.Pool()[stacks].data, nullptr);
  ASSERT_GT(slope, stacks);
  EXPECT_NE(run.Pool()[slope].data, nullptr);
  EXPECT_NO_THROW(run.defaults->BindCouplingGrids(nullptr, 200));
}

}  // namespace
