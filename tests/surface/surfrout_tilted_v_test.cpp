// The tilted-V catchment of the overland-flow literature (two planes draining
// across into a channel that falls along its length): every millimetre of
// rain is on the cells, in the flow-time zones or delivered, whatever the
// flow-path method, also when the subbasins of one plane hold no channel
// cell and their water reaches the channel of the other plane's subbasins.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "surfrout_fixture.h"

namespace {

using surftest::kNodata;
using surftest::RoutingSection;
using surftest::SurfaceRoutingRun;

// 10 rows of 100 m along the channel, 8 columns of 100 m in each plane
// (columns 2-9 and 11-18) and the channel in column 10. The fixture's zones
// give the left plane the odd subbasins, the channel and the right plane
// the even ones.
constexpr int kRows = 10, kColumns = 18, kChannelColumn = 10;
constexpr int kSubSteps = 6;  // of a 60 minute step: T = 600 s
constexpr double kCrossSlope = 0.05, kChannelSlope = 0.02, kManningN = 0.015;
constexpr double kRain = 3e-6;  // m/s for the first 90 of 180 minutes

struct Balance {
  double rain = 0.0, stored = 0.0, zones = 0.0, delivered = 0.0;
  double leftRain = 0.0, leftStored = 0.0, zonesWithoutChannel = 0.0;
  double Lost() const { return (rain - stored - zones - delivered) / rain; }
};

double ZoneWater(const surftest::SurfaceRoutingProbe& model, bool channelless) {
  double sum = 0.0;
  const std::vector<std::vector<ZoneRecord>>& water = model.zoneFZT_QD_[0];
  for (std::size_t s = 1; s < water.size(); ++s)
    if (!channelless || s % 2 == 1)
      for (const ZoneRecord& zone : water[s]) sum += zone.valueSum;
  return sum / kSubSteps;  // each sub-step's water counts once per sub-step of the step
}

// The run of the tilted V with the method; with twoSubbasins every cell of
// the left plane is in subbasin 1 and every other cell in subbasin 2.
void BuildTiltedV(SurfaceRoutingRun& run, int method, bool twoSubbasins) {
  RoutingSection section;
  section.lines[RoutingSection::kMethod] = std::to_string(method) + "   method";
  section.Write();
  run.domain.landuse = {LanduseRecord(1), LanduseRecord(1)};
  run.domain.landuse[1].SetSRCultivation(0);
  run.domain.landuse[1].SetSRKST(1.0 / kManningN);
  double** dem = run.Grid("elevation_model");
  double** depth = run.Grid("river_depth");
  double** width = run.Grid("river_width");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      run.Grid("landuse1")[r][c] = 1.0;
      if (twoSubbasins) run.Grid("zone_grid")[r][c] = c < kChannelColumn ? 1.0 : 2.0;
      dem[r][c] = 1.0 + kChannelSlope * 100.0 * (kRows - r) + kCrossSlope * 100.0 * std::abs(c - kChannelColumn);
      // Off the channel nodata, so that method 6 solves the level there.
      depth[r][c] = c == kChannelColumn ? 1.0 : kNodata;
      width[r][c] = c == kChannelColumn ? 2.0 : kNodata;
    }
  run.Build(false, kSubSteps);
  EXPECT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.InitTracers(0), 0) << run.Console();
}

// The soil sub-steps of one step: the rain of each (mm per sub-step) on
// every cell, told to onCell(column, mm), and routed.
template <class OnCell>
void RainAndRouteStep(SurfaceRoutingRun& run, int step, OnCell onCell) {
  double** directflow = run.Grid("directflow");
  run.model->ResetAndShiftZones();
  for (int sub = 0; sub < kSubSteps; ++sub) {
    const double mm = step * kSubSteps + sub < 9 ? kRain * 600.0 * 1000.0 : 0.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) {
        directflow[r][c] = mm;
        onCell(c, mm);
      }
    run.model->SurfaceRoutingSubStep(0, step, 15, 5, 2001, sub + 1);
  }
}

Balance RunTiltedV(int method, std::string& console) {
  SurfaceRoutingRun run({}, false, silttest::Shape{kRows, kColumns});
  BuildTiltedV(run, method, false);
  Balance b;
  double** storage = run.Grid("SurfStorSiltingUp");
  for (int step = 0; step < 3; ++step) {
    RainAndRouteStep(run, step, [&b](int c, double mm) {
      b.rain += mm;
      if (c < kChannelColumn) b.leftRain += mm;
    });
    b.zonesWithoutChannel += ZoneWater(*run.model, true);
    if (step < 2) b.delivered += ZoneWater(*run.model, false);  // zone 1 leaves with the step
  }
  b.zones = ZoneWater(*run.model, false);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      b.stored += storage[r][c];
      if (c < kChannelColumn) b.leftStored += storage[r][c];
    }
  console = run.Console();
  return b;
}

TEST(SurfaceRoutingTiltedV, RainIsOnTheCellsInTheZonesOrDeliveredWithEveryMethod) {
  for (const int method : {1, 2, 3, 6}) {
    SCOPED_TRACE("method " + std::to_string(method));
    std::string console;
    const Balance b = RunTiltedV(method, console);
    std::printf("method %d: rain %.6f, on the cells %.6f, in the zones %.6f, delivered %.6f (mm over one cell); "
                "lost share %.3e\n",
                method, b.rain, b.stored, b.zones, b.delivered, b.Lost());
    EXPECT_NEAR(b.Lost(), 0.0, 1e-12);
    // Water left the left plane for the channel of the right plane's
    // subbasins; the left plane's own subbasins hand nothing on.
    EXPECT_LT(b.leftStored, 0.9 * b.leftRain);
    EXPECT_EQ(b.zonesWithoutChannel, 0.0);
    // One warning over the 18 sub-steps names the subbasins without a channel cell.
    const std::string warning =
        "surface routing: subbasins without channel cells: 1 3 5 7; their surface water reaches the "
        "channels of other subbasins or stays on their cells";
    int warnings = 0;
    for (const diaglogtest::FileEntry& entry : diaglogtest::FileEntries(testsupport::ReadFile("diag.xml")))
      if (entry.description == warning) warnings += entry.level == 2 ? 1 : 100;
    EXPECT_EQ(warnings, 1) << console;
  }
}

// Per subbasin over the run (mm over one cell): rain, water on the cells at
// the end, water handed to the flow-time zones, and the border flows booked.
struct SubbasinBalance {
  std::vector<double> rain, stored, handed, border;
};

// The tilted V with every cell of the left plane in subbasin 1 and every
// other cell in subbasin 2: the channel is the right plane's, so all water of
// subbasin 1 crosses the border at column 9/10 on its way.
SubbasinBalance RunTwoSubbasinPlane(int method) {
  SurfaceRoutingRun run({}, false, silttest::Shape{kRows, kColumns});
  BuildTiltedV(run, method, true);
  SubbasinBalance b;
  for (std::vector<double>* v : {&b.rain, &b.stored, &b.handed, &b.border}) v->assign(3, 0.0);
  double** storage = run.Grid("SurfStorSiltingUp");
  const std::vector<std::vector<ZoneRecord>>& zones = run.model->zoneFZT_QD_[0];
  for (int step = 0; step < 3; ++step) {
    RainAndRouteStep(run, step, [&b](int c, double mm) { b.rain[c < kChannelColumn ? 1 : 2] += mm; });
    // Without flow times each step's water is in zone 1 and leaves with it.
    for (std::size_t s = 1; s <= 2; ++s) {
      for (const ZoneRecord& z : zones[s]) b.handed[s] += z.valueSum / kSubSteps;
      b.border[s] += run.model->borderInflow_[s];
    }
  }
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) b.stored[c < kChannelColumn ? 1 : 2] += storage[r][c];
  EXPECT_EQ(run.model->subbasinCells_[1], 8.0 * kRows);
  EXPECT_EQ(run.model->subbasinCells_[2], 9.0 * kRows);
  return b;
}

TEST(SurfaceRoutingTiltedV, TheBorderFlowIsWhatASubbasinGainedBeyondItsRainAndHandOver) {
  for (const int method : {1, 2, 3, 6}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const SubbasinBalance b = RunTwoSubbasinPlane(method);
    const double rain = b.rain[1] + b.rain[2];
    for (std::size_t s = 1; s <= 2; ++s) {
      const double gained = b.stored[s] + b.handed[s] - b.rain[s];
      std::printf("method %d, subbasin %zu: rain %.6f, stored %.6f, handed %.6f, border flow %.9f, "
                  "gain %.9f (mm over one cell)\n",
                  method, s, b.rain[s], b.stored[s], b.handed[s], b.border[s], gained);
      EXPECT_NEAR(b.border[s], gained, 1e-12 * rain);
    }
    // Most of the left plane's water crossed into the channel's subbasin,
    // and the border flows only move water between the two.
    EXPECT_LT(b.border[1], -0.5 * (b.rain[1] - b.stored[1]));
    EXPECT_NEAR(b.border[1] + b.border[2], 0.0, 1e-12 * rain);
  }
}

}  // namespace
