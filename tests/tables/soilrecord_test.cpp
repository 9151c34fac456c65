#include "tables/soilrecord.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Carsel & Parrish (1988) mean parameters of sand.
constexpr double kThetaR = 0.045;
constexpr double kThetaS = 0.43;
constexpr double kAlpha = 14.5;  // 1/m
constexpr double kN = 2.68;
constexpr double kTau = 0.5;

// A record of sand in every layer, built as the table parsers build it.
SoilRecord SandRecord(int layers) {
  SoilRecord record(1);
  record.layers = layers;
  const std::size_t size = static_cast<std::size_t>(layers) + 1;
  record.theta_sat.assign(size, kThetaS);
  record.theta_res.assign(size, kThetaR);
  record.alpha.assign(size, kAlpha);
  record.Par_n.assign(size, kN);
  record.Par_m.assign(size, 1 - 1 / kN);
  record.Par_tau.assign(size, kTau);
  record.DryDensity.assign(size, 1600);
  record.DryHeatCapacity.assign(size, 800);
  record.AllocateTables();
  return record;
}

// Van Genuchten (1980) relative saturation in closed form, the oracle for the
// freezing curve (suction |T x|).
double ClosedFormSaturation(double psi) {
  const double m = 1 - 1 / kN;
  return std::pow(1 / (1 + std::pow(kAlpha * psi, kN)), m);
}

TEST(SoilLadderTables, MatchClosedFormVanGenuchtenMualem) {
  const SoilRecord record = SandRecord(1);
  // Expected values: van Genuchten (1980) eq. 3 for theta and Mualem (1976)
  // with van Genuchten's closed form (eq. 8, tau = 0.5) for Kr, evaluated
  // independently for Carsel & Parrish (1988) sand.
  struct Case {
    int entry;
    double suction, theta, kr;
  };
  const Case cases[] = {
      {2, 0.0005, 0.429999555, 0.999490862},
      {4, 0.002, 0.429981726, 0.994761194},
      {10, 0.05, 0.353702404, 0.254252802},
      {12, 0.1, 0.214344103, 0.0212211740},
      {19, 1.2, 0.048171094, 7.98996208e-09},
      {22, 3.45, 0.0455380452, 1.14647722e-11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_DOUBLE_EQ(record.suctionLadder[1][c.entry], c.suction);
    EXPECT_NEAR(record.thetaTableB[1][c.entry], c.theta, 1e-9);
    EXPECT_EQ(record.thetaTableA[1][c.entry], record.thetaTableB[1][c.entry]);
    EXPECT_NEAR(record.krTable[1][c.entry], c.kr, c.kr * 1e-7);
  }
  EXPECT_EQ(record.thetaTableB[1][0], kThetaS);
  EXPECT_EQ(record.krTable[1][1], 1.0);
  EXPECT_EQ(record.thetaTableB[1][30], kThetaR);
  EXPECT_EQ(record.thetaTableA[1][30], kThetaR);
  EXPECT_EQ(record.krTable[1][30], 0.0);
  EXPECT_EQ(record.suctionLadder[1][30], 150.0);
  EXPECT_EQ(record.ladderSizeA, 30);
  EXPECT_EQ(record.ladderSizeB, 30);
  ASSERT_EQ(record.liquidTable.size(), 2u);
  EXPECT_EQ(record.liquidTable[1].size(), 1001u);
}

TEST(SoilLadderQueries, WaterContentAtSuctionFollowsTheLadder) {
  const SoilRecord record = SandRecord(1);
  const auto& theta = record.thetaTableB[1];
  EXPECT_EQ(record.WaterContentAtSuction(1, 3.45, 0, 0), theta[22]);
  EXPECT_EQ(record.WaterContentAtSuction(1, 0.0003, 0, 0), kThetaS);
  EXPECT_EQ(record.WaterContentAtSuction(1, 0.0007, 0, 0), theta[2]);
  EXPECT_EQ(record.WaterContentAtSuction(1, 0.0, 0, 0), kThetaS);
  EXPECT_EQ(record.WaterContentAtSuction(1, -1.0, 0, 0), kThetaS);
  EXPECT_EQ(record.WaterContentAtSuction(1, 150.0, 0, 0), kThetaR);
  EXPECT_EQ(record.WaterContentAtSuction(1, 1e6, 0, 0), kThetaR);
  // Halfway between two ladder suctions: halfway between their water contents.
  EXPECT_DOUBLE_EQ(record.WaterContentAtSuction(1, 0.125, 0, 0), 0.5 * (theta[12] + theta[13]));
  // With a range the dry end maps to its low end and saturation to its high end.
  EXPECT_DOUBLE_EQ(record.WaterContentAtSuction(1, 200.0, 0.1, 0.5), 0.1);
  EXPECT_DOUBLE_EQ(record.WaterContentAtSuction(1, 0.0, 0.1, 0.5), 0.5);
}

TEST(SoilLadderQueries, SuctionAtWaterContentInvertsTheLadder) {
  const SoilRecord record = SandRecord(1);
  const auto& theta = record.thetaTableB[1];
  EXPECT_EQ(record.SuctionAtWaterContent(1, kThetaS, 0, 0), 0.0);
  EXPECT_EQ(record.SuctionAtWaterContent(1, 0.5, 0, 0), 0.0);
  EXPECT_EQ(record.SuctionAtWaterContent(1, kThetaR, 0, 0), 150.0);
  EXPECT_EQ(record.SuctionAtWaterContent(1, 0.01, 0, 0), 150.0);
  EXPECT_DOUBLE_EQ(record.SuctionAtWaterContent(1, theta[12], 0, 0), 0.1);
  EXPECT_DOUBLE_EQ(record.SuctionAtWaterContent(1, 0.5 * (theta[20] + theta[21]), 0, 0),
                   0.5 * (1.6 + 2.6));
  // A round trip over the ladder entries returns their suctions.
  for (int k = 4; k < 30; ++k) {  // below 0.001 m the ladder is not interpolated
    EXPECT_NEAR(record.SuctionAtWaterContent(1, record.WaterContentAtSuction(
                                                    1, record.suctionLadder[1][k], 0, 0),
                                             0, 0),
                record.suctionLadder[1][k], 1e-9 * record.suctionLadder[1][k])
        << k;
  }
  // The range maps low..high onto theta_res..theta_sat.
  EXPECT_EQ(record.SuctionAtWaterContent(1, 0.1, 0.1, 0.5), 150.0);
  EXPECT_EQ(record.SuctionAtWaterContent(1, 0.5, 0.1, 0.5), 0.0);
}

TEST(SoilLadderQueries, RelativeConductivityInterpolatesMualemTable) {
  const SoilRecord record = SandRecord(1);
  const auto& theta = record.thetaTableA[1];
  const auto& kr = record.krTable[1];
  EXPECT_EQ(record.RelativeConductivityAtWaterContent(1, 0.3, 0.0, 0, 0), 0.0);
  EXPECT_EQ(record.RelativeConductivityAtWaterContent(1, kThetaS, 1.0, 0, 0), 1.0);
  EXPECT_EQ(record.RelativeConductivityAtWaterContent(1, kThetaR, 1.0, 0, 0), 0.0);
  EXPECT_EQ(record.RelativeConductivityAtWaterContent(1, 0.0, 1.0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(record.RelativeConductivityAtWaterContent(1, theta[12], 1.0, 0, 0), kr[12]);
  EXPECT_DOUBLE_EQ(
      record.RelativeConductivityAtWaterContent(1, 0.5 * (theta[10] + theta[11]), 1.0, 0, 0),
      0.5 * (kr[10] + kr[11]));
  // Factor 0.5 halves the part above theta_res.
  EXPECT_DOUBLE_EQ(record.RelativeConductivityAtWaterContent(
                       1, kThetaR + 2 * (theta[12] - kThetaR), 0.5, 0, 0),
                   kr[12]);
  // With a range, its high end is saturation.
  EXPECT_EQ(record.RelativeConductivityAtWaterContent(1, 0.5, 1.0, 0.1, 0.5), 1.0);
}

// A kept bracket only shortens the search: from every start, the three
// queries give the bits of a fresh search, on ladder entries, between and
// just beside them, beyond the ends and for NaN; also on a layer whose
// wettest entries tie (a tiny alpha) and on one whose rows are NaN.
TEST(SoilLadderQueries, KeptBracketGivesTheSearchedValues) {
  SoilRecord record = SandRecord(3);
  record.alpha[2] = 1e-7;
  record.Par_n[3] = std::nan("");
  for (int layer : {1, 2, 3}) record.BuildLadderTables(layer);
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int layer : {1, 2, 3}) {
    std::vector<double> contents = {std::nan(""), -1.0, 0.0, 1.0, kThetaR, kThetaS};
    std::vector<double> suctions = {std::nan(""), -1.0, 0.0, 1e-4, 150.0, 200.0};
    const auto& theta = record.thetaTableB[static_cast<std::size_t>(layer)];
    const auto& psi = record.suctionLadder[static_cast<std::size_t>(layer)];
    for (int k = 1; k <= 30; ++k) {
      for (double v : {theta[k], std::nextafter(theta[k], 0.0), std::nextafter(theta[k], 1.0)}) contents.push_back(v);
      if (k < 30) contents.push_back(0.5 * (theta[k] + theta[k + 1]));
      for (double v : {psi[k], std::nextafter(psi[k], 0.0), std::nextafter(psi[k], 1e3)}) suctions.push_back(v);
      if (k < 30) suctions.push_back(0.5 * (psi[k] + psi[k + 1]));
    }
    for (int start = 0; start < 30; ++start) {
      for (double v : contents) {
        int bracket = start;
        EXPECT_TRUE(same(record.SuctionAtWaterContent(layer, v, 0, 0, bracket),
                         record.SuctionAtWaterContent(layer, v, 0, 0)))
            << layer << " " << start << " " << v;
        bracket = start;
        EXPECT_TRUE(same(record.RelativeConductivityAtWaterContent(layer, v, 0.9, 0, 0, bracket),
                         record.RelativeConductivityAtWaterContent(layer, v, 0.9, 0, 0)))
            << layer << " " << start << " " << v;
      }
      for (double v : suctions) {
        int bracket = start;
        EXPECT_TRUE(same(record.WaterContentAtSuction(layer, v, 0, 0, bracket),
                         record.WaterContentAtSuction(layer, v, 0, 0)))
            << layer << " " << start << " " << v;
      }
    }
  }
}

TEST(SoilFreezingTables, LiquidCurveIsVanGenuchtenOfTemperatureSuction) {
  SoilRecord record = SandRecord(1);
  const double x = 0.8;  // m of suction per degC below zero
  record.BuildRetentionTables(1, x);
  const auto& liquid = record.liquidTable[1];
  const auto& slope = record.liquidSlopeTable[1];
  EXPECT_EQ(liquid[0], 1.0);
  EXPECT_EQ(slope[0], 0.0);
  for (int i : {1, 7, 100, 500, 1000}) {
    const double t = i * -0.01;
    SCOPED_TRACE(i);
    EXPECT_NEAR(liquid[i], ClosedFormSaturation(std::fabs(t * x)), 1e-12);
    // The slope is dS/dT of the same closed form (central difference).
    const double h = 1e-6;
    const double numeric =
        (ClosedFormSaturation(std::fabs((t + h) * x)) - ClosedFormSaturation(std::fabs((t - h) * x))) /
        (2 * h);
    EXPECT_NEAR(slope[i], numeric, 1e-6 * std::fabs(numeric) + 1e-12);
  }
}

TEST(SoilFreezingTables, PointShiftEndsAndZeroFactor) {
  SoilRecord record = SandRecord(1);
  record.BuildRetentionTables(1, 1.0);
  const auto& shift = record.freezeShiftTable[1];
  EXPECT_EQ(record.FreezingPointShift(1, 1.2), std::fabs(shift[1000]));
  EXPECT_EQ(record.FreezingPointShift(1, -0.1), std::fabs(shift[0]));
  EXPECT_EQ(shift[1000], 0.0);  // full water content: no shift
  EXPECT_DOUBLE_EQ(record.FreezingPointShift(1, 0.0005), std::fabs(0.5 * shift[0] + 0.5 * shift[1]));
  for (double value : shift) EXPECT_LE(value, 0.0);

  // A factor of 0 gives a flat curve; the threshold search must stay inside
  // the table.
  record.BuildRetentionTables(1, 0.0);
  for (double value : record.freezeShiftTable[1]) EXPECT_TRUE(std::isfinite(value));
}

TEST(SoilFreezingTables, FreezingStateBetweenZeroAndFreezeTmin) {
  SoilRecord record = SandRecord(3);
  for (int layer = 1; layer <= 3; ++layer) record.BuildRetentionTables(layer, 1.0);
  // Caller arrays shifted by an offset of 2.
  const int offset = 2;
  std::vector<double> temperatures = {0, 0, 0, 0.5, -10, -25};
  std::vector<double> theta(6, 0.3);
  std::vector<double> liquid(6, -1), slope(6, -1);
  const std::vector<double> low(4, kThetaR), high(4, kThetaS);
  record.FreezingState(offset, liquid.data(), slope.data(), temperatures.data(), theta.data(), 0,
                       low.data(), high.data());
  EXPECT_EQ(liquid[3], 1.0);
  EXPECT_EQ(slope[3], 0.0);
  EXPECT_EQ(liquid[4], 0.0);
  EXPECT_EQ(liquid[5], 0.0);
  EXPECT_EQ(liquid[0], -1.0);  // outside the shifted range

  // In between: the table value at T + shift, interpolated.
  const double r = (0.3 - kThetaR) / (kThetaS - kThetaR);
  const double shifted = -2.0 + record.FreezingPointShift(1, r);
  ASSERT_LT(shifted, 0.0);
  temperatures = {0, 0, 0, -2.0, -2.0, -2.0};
  record.FreezingState(offset, liquid.data(), slope.data(), temperatures.data(), theta.data(), 0,
                       low.data(), high.data());
  const double v = 1000 * shifted / -10.0;
  const int k = static_cast<int>(v);
  const double g = v - k;
  EXPECT_DOUBLE_EQ(liquid[3], (1 - g) * record.liquidTable[1][k] + g * record.liquidTable[1][k + 1]);
  EXPECT_DOUBLE_EQ(slope[3],
                   (1 - g) * record.liquidSlopeTable[1][k] + g * record.liquidSlopeTable[1][k + 1]);

  // A small frost whose shift lifts it above 0 keeps the water liquid.
  const double small = -0.5 * record.FreezingPointShift(1, 0.0);
  ASSERT_LT(small, 0.0);
  temperatures = {0, 0, 0, small, small, small};
  theta.assign(6, kThetaR);
  record.FreezingState(offset, liquid.data(), slope.data(), temperatures.data(), theta.data(), 0,
                       low.data(), high.data());
  EXPECT_EQ(liquid[3], 1.0);
  EXPECT_EQ(slope[3], 0.0);

  // Without temperatures nothing is written.
  liquid.assign(6, -1);
  record.FreezingState(offset, liquid.data(), slope.data(), nullptr, theta.data(), 0, low.data(),
                       high.data());
  EXPECT_EQ(liquid[3], -1.0);
}

TEST(SoilHeatCapacity, IceCapacityBlendsBetweenZeroAndMinusTwenty) {
  SoilRecord record = SandRecord(5);
  // Layer 1 without dry term and with theta 1 shows the ice capacity unrounded.
  record.DryDensity[1] = 0;
  // Values for which (cIce20 * T) / 20 misses cIce20 at -20 by rounding.
  const double cIce0 = 2.1e6 / 3, cIce20 = 1898982.1295774763, cWater = 4.18e6;
  const std::vector<double> temperatures = {0, -20, 0, -25, 3, -10};
  const std::vector<double> liquid = {0, 0, 0, 0, 0, 0};
  const std::vector<double> extra = {0, 0, 0, 0, 0, 7};
  const std::vector<double> theta = {0, 1, 0.25, 0.25, 0.25, 0.25};
  std::vector<double> capacity(6, -1);
  record.LayerHeatCapacities(0, temperatures.data(), capacity.data(), liquid.data(), extra.data(),
                             1.0, cWater, cIce0, cIce20, theta.data());
  const double dry = 1600.0 * 800.0;
  EXPECT_EQ(capacity[1], cIce20);
  EXPECT_EQ(capacity[2], dry + 1.0 * 0.25 * cIce0);
  EXPECT_EQ(capacity[3], dry + 1.0 * 0.25 * cIce20);
  EXPECT_EQ(capacity[4], dry + 1.0 * 0.25 * cIce0);
  EXPECT_DOUBLE_EQ(capacity[5], dry + 0.25 * 0.5 * (cIce0 + cIce20) + 7);
  EXPECT_EQ(capacity[0], -1.0);

  // Fully liquid: the ice capacity plays no part.
  const std::vector<double> wet(6, 1.0);
  record.LayerHeatCapacities(0, temperatures.data(), capacity.data(), wet.data(), extra.data(),
                             1.0, cWater, cIce0, cIce20, theta.data());
  EXPECT_EQ(capacity[1], cWater);
  for (int j = 2; j <= 4; ++j) EXPECT_EQ(capacity[j], dry + 0.25 * cWater) << j;
}

// Runs a sweep of every query and returns the raw results.
std::vector<double> QuerySweep(const SoilRecord& record, int threads) {
  constexpr int kCount = 20000;
  std::vector<double> out(static_cast<std::size_t>(kCount) * 4);
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(runtime)
  for (int i = 0; i < kCount; ++i) {
    const double s = i / static_cast<double>(kCount);
    const int layer = 1 + i % 2;
    out[4 * i] = record.WaterContentAtSuction(layer, 160 * s * s, 0, 0);
    out[4 * i + 1] = record.SuctionAtWaterContent(layer, 0.04 + 0.4 * s, 0.04, 0.44);
    out[4 * i + 2] = record.RelativeConductivityAtWaterContent(layer, 0.04 + 0.4 * s, 0.9, 0, 0);
    out[4 * i + 3] = record.FreezingPointShift(layer, 1.2 * s - 0.1);
  }
  return out;
}

TEST(SoilLadderQueries, SweepIsBitIdenticalOverThreadCounts) {
  SoilRecord record = SandRecord(2);
  for (int layer = 1; layer <= 2; ++layer) record.BuildRetentionTables(layer, 1.0);
  const int threads = omp_get_max_threads();
  const std::vector<double> one = QuerySweep(record, 1);
  const std::vector<double> four = QuerySweep(record, 4);
  omp_set_num_threads(threads);
  ASSERT_EQ(one.size(), four.size());
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

}  // namespace
