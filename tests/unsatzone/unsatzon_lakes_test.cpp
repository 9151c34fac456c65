// Lake cells of the soil: "[lake_model]" decides; lake cells start
// saturated with the table at the surface, method 2 sinks the elevation
// model by the lake's ponding depth.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "unsat_fixture.h"

namespace {

using unsattest::kNodata;
using unsattest::UnsatProbe;
using unsattest::UnsatRun;

constexpr double kElevation = 500.0;  // of the test domain
constexpr int kLayers = 3;            // the fixture's loam: 0.2, 0.3, 0.5 m

// Lake codes: 0 at (2, 4), 5 at (3, 5), -1 (no lake) at (3, 6).
double LakeCode(int r, int c) {
  if (r == 2 && c == 4) return 0.0;
  if (r == 3 && c == 5) return 5.0;
  if (r == 3 && c == 6) return -1.0;
  return kNodata;
}

// A model built with ponding on and no lake grid, which then gets one and
// the given "[lake_model]" lines (none: no section); every cell holds 0.2
// in every layer, 2 mm ponding (0.5 at (3, 5)) and 800 mm ponding room.
struct LakeRun : UnsatRun {
  explicit LakeRun(const char* lakeLines) {
    unsattest::UnsatSection section = unsattest::DefaultSection(2, 1, 8);
    section.head[2] = "1   pond";
    if (lakeLines != nullptr) section.tail = std::string("[lake_model]\n") + lakeLines;
    section.Write();
    domain.AddGrid("pondmax.asc", "max_ponding_storage", [this](int r, int c) {
      return domain.Inside(r, c) ? 0.8 : kNodata;
    });
    Build();
    EXPECT_EQ(error, 0) << Console();
    UnsatProbe& m = *model;
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 9; ++c) {
        for (int k = 1; k <= kLayers; ++k) m.theta_[r][c][k] = 0.2;
        m.groundwaterDistance_[r][c] = -0.7;
        m.groundwaterLevel_[r][c] = 3;
        domain.Grid("ponding_storage")[r][c] = r == 3 && c == 5 ? 0.5 : 2.0;
      }
    domain.AddGrid("lakes.asc", "lake_codes", LakeCode);
  }
  int Init() {
    try {
      model->InitUnsatLakes("[lake_model]");
    } catch (int code) {
      return code;
    }
    return 0;
  }
  bool Reset(int r, int c) const {
    const UnsatProbe& m = *model;
    const bool table = m.groundwaterDistance_[r][c] == 0.0 && m.groundwaterLevel_[r][c] == 1.0;
    const bool saturated = m.theta_[r][c][1] == 0.43 && m.theta_[r][c][2] == 0.43;
    EXPECT_EQ(table, saturated) << r << " " << c;
    EXPECT_EQ(m.theta_[r][c][kLayers], 0.2) << "the last layer keeps its content";
    return table && saturated;
  }
  double Elevation(int r, int c) const { return domain.Pool()[2].data[r][c]; }
};

TEST(UnsatLakes, WithoutLakeGridOnlyTheInfoEntry) {
  unsattest::UnsatSection section = unsattest::DefaultSection(2, 1, 8);
  section.head[2] = "1   pond";
  section.Write();
  UnsatRun run;
  run.domain.AddGrid("pondmax.asc", "max_ponding_storage", [](int, int) { return 0.8; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for "
                             "unsatzon_model."))
      << run.Console();
  EXPECT_EQ(run.model->lakeSwitch_, 0);
}

TEST(UnsatLakes, SwitchesAndFailures) {
  const struct {
    const char* what;
    const char* lines;  // of "[lake_model]"; null: no section
    bool responseUnits;
    int pond;
    int code;
    const char* message;
    int lakeSwitch;
  } cases[] = {
      {"lakes off", "0   switch\n", false, 1, 0, nullptr, 0},
      {"response units switch lakes off", "1   switch\n1   method\n", true, 1, 0, nullptr, 0},
      {"no section", nullptr, false, 1, 17, "[lake_model]", 0},
      {"ponding off", "1   switch\n1   method\n", false, 0, 215,
       "ERROR:\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
       "[lake_model].\npond_use must be set in unsatzon_model\nfor using the [lake_model]\n\n"
       "=======================================\n",
       1},
      {"method 3", "1   switch\n3   method\n", false, 1, 215,
       "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in initialization method for "
       "[lake_model].\nAllowed values for lake-ini-method are 1 (no change of grids) or 2 (adjust DEM, SLOPE, "
       "DRAIN).\nIn either case, theta_soil will be set to saturation,\nif the cell is marked as lake and POND is > "
       "0. Also, the groudwater level\nwill be set to 0.\n\n=======================================\n",
       1},
      {"method missing", "1   switch\n", false, 1, 17, "initialization method for [lake_model]", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LakeRun run(c.lines);
    UnsatProbe& m = *run.model;
    m.responseUnitSwitch_ = c.responseUnits ? 1 : 0;
    m.pondParameter_ = c.pond;
    EXPECT_EQ(run.Init(), c.code);
    if (c.message != nullptr) { EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console(); }
    EXPECT_EQ(m.lakeSwitch_, c.lakeSwitch);
    // The file is closed once the switch is read, also when it ends the set-up.
    if (c.code != 17) { EXPECT_EQ(m.controlFile_.get(), nullptr); }
    EXPECT_FALSE(run.Reset(2, 4));
    EXPECT_EQ(run.Elevation(2, 4), kElevation);
  }
}

TEST(UnsatLakes, ControlFileThatCannotBeOpenedEndsWith28) {
  LakeRun run("1   switch\n1   method\n");
  ASSERT_EQ(std::remove(unsattest::kControlFile), 0);
  EXPECT_EQ(run.Init(), 28);
  EXPECT_TRUE(run.ConsoleHas(std::string("error opening ") + unsattest::kControlFile)) << run.Console();
  EXPECT_FALSE(run.Reset(2, 4));
}

// A fresh start resets every lake cell; a start from the groundwater table
// of a file (switch 2) only those with more than 1 mm (method 1) or 0.3 mm
// (method 2) of ponding water; a column read from a storage state (switch
// 1) keeps what it was at every lake cell. Method 2 lowers the elevation of
// every lake cell by 0.8 m, also where the soil is not reset, and takes the
// slope off the reset cells (off every lake cell of a column from a state,
// as the run that wrote it did).
TEST(UnsatLakes, LakeCellsStartSaturatedAndMethod2SinksTheElevation) {
  const struct {
    const char* method;
    int startFromState;
    bool resetAt24;  // more ponding there
    bool resetAt35;  // 0.5 mm of ponding there
  } cases[] = {{"1", 0, true, true},  {"1", 1, false, false}, {"1", 2, true, false},
               {"2", 0, true, true},  {"2", 1, false, false}, {"2", 2, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << ", storage read switch " << c.startFromState);
    LakeRun run((std::string("1   switch\n") + c.method + "   method\n").c_str());
    UnsatProbe& m = *run.model;
    m.startFromState_ = c.startFromState;
    ASSERT_EQ(run.Init(), 0) << run.Console();
    EXPECT_EQ(m.lakeSwitch_, 1);
    EXPECT_EQ(run.Reset(2, 4), c.resetAt24);
    EXPECT_EQ(run.Reset(3, 5), c.resetAt35);
    EXPECT_FALSE(run.Reset(3, 6)) << "lake code -1 is no lake";
    EXPECT_FALSE(run.Reset(2, 5));
    const bool sinks = c.method[0] == '2';
    for (const auto& [r, col] : {std::pair{2, 4}, std::pair{3, 5}})
      EXPECT_NEAR(run.Elevation(r, col), sinks ? kElevation - 0.8 : kElevation, 1e-12);
    EXPECT_EQ(run.Elevation(3, 6), kElevation);
    EXPECT_EQ(run.domain.Grid("slope_angle")[2][4], sinks ? 0.0 : 30.0);
    EXPECT_EQ(run.domain.Grid("slope_angle")[3][6], 30.0);
  }
}

}  // namespace
