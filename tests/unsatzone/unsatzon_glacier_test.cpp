// Glacier shares of the subbasins and the soil water that the run log
// reports at the start of a run.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "unsat_fixture.h"

namespace {

using unsattest::InDomain;
using unsattest::kNodata;

// Uses the same %lf as the expected log line, so both sides are rounded to six decimals. The
// format must take exactly one double, and text beyond 199 characters would be cut.
std::string Formatted(const char* format, double value) {
  char text[200];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Water of a fresh column (m): every cell of the test domain has the same.
double ColumnWater(const unsattest::UnsatProbe& m) {
  // Entry 0 is a filler, and the three layers add up to 1 m. The cell read, row 2 and column 5,
  // lies outside the glacier column of the test below.
  const double thickness[] = {0, 0.2, 0.3, 0.5};
  double water = 0.0;
  for (int k = 1; k <= 3; ++k) water += m.theta_[2][5][k] * thickness[k];
  return water;
}

TEST(UnsatStartOfRun, RunLogReportsTheControlPointAndTheMeanSoilWater) {
  // Column 2 (subbasin 1) lies under a glacier, whose soil counts as
  // saturated (0.43 over the 1 m column).
  auto section = unsattest::DefaultSection(2, 1, 8);
  // The section has to be changed before it is written, as the model is built afterwards.
  section.head[71] = "2 3   control point";
  section.Write();
  unsattest::UnsatRun run;
  // Ice fills column 2 in both basin rows, which makes 2 of the 16 basin cells glacierised. The
  // control point in column 3 stays free of ice.
  run.domain.AddGrid("ice.asc", "ice_firn",
                     [](int r, int c) { return InDomain(r, c) ? (c == 2 ? 1.0 : 0.0) : kNodata; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const double water = ColumnWater(*run.model);
  const std::string log = testsupport::ReadFile("modell_0.log");
  EXPECT_NE(log.find(Formatted("soil water content (for control point r=2 c=3) at model-start: %lf mm\n",
                               1000.0 * water)),
            std::string::npos)
      << log;
  // Both parts are divided by all 16 cells and not by their own number, so they add up to the
  // overall mean. The glacier part is 2 * 0.43 / 16 = 0.05375.
  const double unglacierised = 14 * water / 16, glacierised = 2 * 0.43 / 16;
  EXPECT_NE(log.find(Formatted("mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                               unglacierised + glacierised)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(Formatted("mean soil water content for unglacierized or only partly unglacierized cells at "
                               "model-start: %lf m^3/m^2\n",
                               unglacierised)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(Formatted("mean soil water content for partly or completely glacierized cells at model-start: "
                               "%lf m^3/m^2\n",
                               glacierised)),
            std::string::npos)
      << log;
  const std::vector<double>& shares = run.model->glacierShares_;
  // The size is asserted first because the checks below index up to entry 8. They read the shares
  // in groups of three.
  ASSERT_EQ(shares.size(), 27u);
  EXPECT_EQ((std::vector<double>{shares[3], shares[4], shares[5]}), (std::vector<double>{1, 2, 0}));
  EXPECT_EQ((std::vector<double>{shares[6], shares[7], shares[8]}), (std::vector<double>{0, 0, 2}));
}

// The table's name comes from the SB_2 statistics file, with _immo put before the extension:
// sb2.sta gives sb2_immo.sta. A name without a dot has no place for it and ends the build with
// code 103.
TEST(UnsatStartOfRun, ResizingGlaciersGetTheImmobilisedWaterTable) {
  const struct {
    const char* sb2;
    int code;
  } cases[] = {{"sb2.sta", 0}, {"sb2sta", 103}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sb2);
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.head[7 + 4] = std::string(c.sb2) + " 1001";
    section.Write();
    unsattest::UnsatRun run;
    // The grids are zero throughout the basin, so the check needs no ice at all: the table's
    // header is expected just because the grids exist.
    for (const char* name : {"GlacierMassBalance", "GlacierizedCells", "GlacierizedCellsOld"})
      run.domain.AddGrid(name, name, [](int r, int c) { return InDomain(r, c) ? 0.0 : kNodata; });
    // The returned pointer is ignored since the second case is meant to fail, and run.error is
    // what tells the two outcomes apart.
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    if (c.code == 0) {
      EXPECT_NE(testsupport::ReadFile("sb2_immo.sta")
                    .find("immobilised or mobilised soil water by glacier resizing 0..profile depth per zone "),
                std::string::npos);
    } else {
      EXPECT_TRUE(run.ConsoleHas("the file name sb2sta of the SB_2 statistics")) << run.Console();
    }
  }
}

}  // namespace
