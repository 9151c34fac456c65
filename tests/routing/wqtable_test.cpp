// Water level-discharge tables on plain numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "routing/abfluss_wqtable.h"

namespace {

ChannelValues Channel(double mainDepth, double qmin = 1.0, double qmax = 1000.0, double n = 3.0) {
  // bm 10 m, bf 50 m, Mm 30, Mf 15, slope 0.001, 2 km long, 10 km2.
  return ChannelValuesWithDefaults(2.0, 5.0, 10.0, 50.0, mainDepth, 30.0, 15.0, 0.001, 2000.0, 10.0,
                                   qmin, qmax, n);
}

TEST(WQTable, RowsRunFromSmallestToLargestSpecificDischargeOnALogLadder) {
  // dt 60 min: 1 l/s/km2 = 0.0036 mm per step; Q = q/1000 * 10 km2 / share factor 2.
  const WQTable table = BuildWQTable(Channel(5.0), 60.0, 2.0, 4);
  ASSERT_EQ(table.LastRow(), 4);
  const double q[] = {0.0, 1.0, 10.0, 100.0, 1000.0};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NEAR(table.q[i], q[i], 1e-9 * q[i]) << i;
    EXPECT_NEAR(table.q_mm[i], q[i] * 0.0036, 1e-12 * q[i]) << i;
    EXPECT_NEAR(table.Q[i], q[i] / 1000.0 * 10.0 / 2.0, 1e-12 * q[i]) << i;
  }
  // dt 15 min: a quarter of the depth per step.
  EXPECT_NEAR(BuildWQTable(Channel(5.0), 15.0, 1.0, 4).q_mm[4], 0.9, 1e-12);
}

TEST(WQTable, MainChannelVelocityMatchesManningStricklerNormalDepth) {
  // Normal depth of b = 10 m, kSt = 30, I = 0.001, Q = 10 m3/s by bisection on
  // Q = k A R^(2/3) sqrt(I): d = 1.119 m, v = 0.894 m/s (tests/data/routing/wq_oracle.py,
  // manning_depth). The fixed-point iteration stops within its 0.005 m/s.
  const WQTable table = BuildWQTable(Channel(2.0), 60.0, 1.0, 4);
  EXPECT_NEAR(table.Q[4], 10.0, 1e-12);
  EXPECT_NEAR(table.v[4], 0.894, 0.01);
  EXPECT_NEAR(table.dm[4], 1.119, 0.01);
  EXPECT_NEAR(table.t[4], 2000.0 / table.v[4] / 3600.0, 1e-12);
  // The main channel never overflows: no flood plain in any row.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(table.vf[i], 0.0) << i;
    EXPECT_EQ(table.df[i], 0.0) << i;
    EXPECT_EQ(table.floodShare[i], 0.0) << i;
    EXPECT_DOUBLE_EQ(table.v[i], table.vm[i]) << i;
    EXPECT_LE(table.dm[i], 2.0) << i;
  }
}

TEST(WQTable, OverflowingWaterLevelsAgreeOnMainChannelAndFloodPlain) {
  // D 0.2 m: the two largest rows overflow. The split ends with both water
  // surfaces within 1 cm, and what flows in the two parts is the row's
  // discharge (continuity: vm dm bm + vf df bf = Q, to the 0.005 m/s of the
  // velocity iteration).
  const WQTable table = BuildWQTable(Channel(0.2), 60.0, 1.0, 4);
  EXPECT_EQ(table.df[2], 0.0);
  for (int i = 3; i <= 4; ++i) {
    EXPECT_GT(table.df[i], 0.0) << i;
    EXPECT_GT(table.floodShare[i], 0.0) << i;
    EXPECT_LT(table.floodShare[i], 1.0) << i;
    EXPECT_NEAR(table.dm[i] - table.df[i], 0.2, 0.011) << i;
    const double carried = table.vm[i] * table.dm[i] * 10.0 + table.vf[i] * table.df[i] * 50.0;
    EXPECT_NEAR(carried / table.Q[i], 1.0, 0.05) << i;
    EXPECT_NEAR(table.v[i], (1 - table.floodShare[i]) * table.vm[i] + table.floodShare[i] * table.vf[i], 1e-12) << i;
  }
}

TEST(WQTable, FloodPlainNeverCarriesNegativeDischarge) {
  // A wide, rough flood plain beside a shallow main channel: during the split
  // the depth rises again and would move more back than the plain carries
  // (found by a search over channel shapes with a Python copy of the split;
  // unclamped, Qf ends at -0.0116 m3/s). One row (n 0.5) of Q = 1 l/s/km2 * 100 km2.
  const ChannelValues c = ChannelValuesWithDefaults(1, 1, 50.0, 1000.0, 0.05, 10.0, 2.0, 1e-4, 1000.0,
                                                    100.0, 1.0, 10.0, 0.5);
  const WQTable table = BuildWQTable(c, 60.0, 1.0, 2);
  ASSERT_EQ(table.LastRow(), 1);
  EXPECT_NEAR(table.Q[1], 0.1, 1e-15);
  EXPECT_GT(table.dm[1], 0.0);
  EXPECT_GE(table.floodShare[1], 0.0);
  EXPECT_LE(table.floodShare[1], 1.0);
  EXPECT_GE(table.vf[1], 0.0);
  EXPECT_TRUE(std::isfinite(table.v[1]));
}

TEST(WQTable, SubChannelsSplitTheSpreadOfTravelTimesIntoSteps) {
  struct Case {
    double slowest, fastest, dt, x;
  } cases[] = {
      {5.0, 1.0, 60.0, 4.0},   // 4/X <= 1 first holds at 4
      {2.0, 1.0, 60.0, 1.0},   // within one step of the fastest
      {1.5, 1.0, 60.0, 1.0},
      {2.01, 1.0, 60.0, 2.0},
      {5.0, 1.0, 30.0, 8.0},   // 4/X <= 0.5
      {100.0, 1.0, 60.0, 99.0},
  };
  for (const Case& c : cases) EXPECT_EQ(SubChannelCount(c.slowest, c.fastest, c.dt), c.x) << c.slowest;
}

TEST(WQTable, StorageElementsHoldTheSlowestDelayOfEverySubChannel) {
  const WQTable table = BuildWQTable(Channel(5.0), 60.0, 1.0, 4);
  int largest = 0;
  for (int i = 1; i <= 4; ++i) {
    // delta = integer part of t / X / dt * 60 * S
    EXPECT_EQ(table.delta[i], static_cast<int>(std::floor(table.t[i] / table.subChannels * 4.0))) << i;
    largest = std::max(largest, table.delta[i]);
  }
  EXPECT_EQ(table.storageElements, static_cast<int>((4 + largest) * table.subChannels));
  EXPECT_GT(largest, 0);
}

TEST(WQTable, TravelTimesThatNoDelayHoldsLeaveTheTableUnusable) {
  auto withLength = [](double length) {
    return ChannelValuesWithDefaults(2.0, 5.0, 10.0, 50.0, 5.0, 30.0, 15.0, 0.001, length, 10.0, 1.0, 1000.0, 3.0);
  };
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    ChannelValues channel;
    double dt, shareDivisor;
    bool held;
  } cases[] = {
      {"2 km", withLength(2000.0), 60.0, 1.0, true},
      {"no discharge: infinite travel times", withLength(2000.0), 60.0, inf, false},
      {"nan discharge", withLength(2000.0), 60.0, std::nan(""), false},
      // The sub-channel count of such a spread used to count on for ever.
      {"1e300 m", withLength(1e300), 60.0, 1.0, false},
      {"1e300 m, half-hour steps", withLength(1e300), 30.0, 1.0, false},
      {"delays beyond the int range", withLength(1e16), 60.0, 1.0, false},
  };
  for (const auto& c : cases) {
    const WQTable table = BuildWQTable(c.channel, c.dt, c.shareDivisor, 4);
    EXPECT_EQ(table.delaysHeld, c.held) << c.what;
  }
}

TEST(WQTable, LooksUpTheRowOfADischarge) {
  // Rows hold q = 1, 10, 100, 1000 l/s/km2 (1 l/s/km2 is 0.0036 mm per
  // 60-min step); a discharge between two rows goes to the lower one.
  const ChannelValues ladder = Channel(5.0);
  const ChannelValues reversed = Channel(5.0, 1000.0, 1.0);  // log step < 0
  struct Case {
    const ChannelValues* channel;
    double q_mm;
    int row;
  } cases[] = {
      {&ladder, 0.0, 1},           {&ladder, -3.0, 1},        {&ladder, 0.0036 * 5.0, 1},
      {&ladder, 0.0036 * 50.0, 2}, {&ladder, 0.0036 * 500.0, 3}, {&ladder, 0.0036 * 2000.0, 4},
      {&ladder, 3600.0, 4},        {&reversed, 0.36, 1},      {&reversed, 3600.0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(WQTableRowOf(*c.channel, 60.0, c.q_mm), c.row) << c.q_mm;
}

TEST(WQTable, DescriptionValuesNotAboveZeroTakeTheirDefaults) {
  const ChannelValues c = ChannelValuesWithDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1.0, 10.0, 2.0);
  EXPECT_EQ(c.kh, 0.01);
  EXPECT_EQ(c.kv, 0.01);
  EXPECT_EQ(c.mainWidth, 0.1);
  EXPECT_EQ(c.floodWidth, 0.1);
  EXPECT_EQ(c.mainDepth, 0.1);
  EXPECT_EQ(c.mainManning, 1.0);
  EXPECT_EQ(c.floodManning, 1.0);
  EXPECT_EQ(c.rootOfSlope, 0.0316);
  EXPECT_EQ(c.length, 1.0);
  EXPECT_EQ(c.area, 1e-6);
  EXPECT_NEAR(c.logStep, std::log(10.0) / 2.0, 1e-15);
}

TEST(WQTable, StorageConstantIsReadBackFromItsFactor) {
  EXPECT_NEAR(StorageConstantOf(std::exp(-1.0 / 2.5)), 2.5, 1e-12);
  EXPECT_EQ(StorageConstantOf(1.0), 0.0);
  EXPECT_EQ(StorageConstantOf(0.0), -9999.0);
}

}  // namespace
