// The soil's exchange with rivers (a conductance law through the river bed,
// checked by hand), the fixed-size saturation correction, the fillable pore
// volume and the take-over of an external groundwater table.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "river_fixture.h"

namespace {

using unsattest::kLoam;
using unsattest::kNodata;
using unsattest::UnsatProbe;
using unsattest::RiverRun;
using unsattest::WorkerRun;

constexpr int kLayers = 5;
constexpr double kSurface = 100.0;
constexpr double kThickness = 0.2;
constexpr double kCellsize = 100.0;  // of the test domain

// Column arrays of the exchange: bottoms 100, 99.8, ... m, contents theta
// in every layer, hydraulic heads at the layer bottoms.
struct ExchangeColumn {
  explicit ExchangeColumn(double theta, int n = kLayers, double d = kThickness)
      : bottoms(n + 2), heads(n + 2), thickness(n + 2, d), thetaRes(n + 2, -1.0), thetaSat(n + 2, -1.0),
        thetaA(n + 2, theta), thetaB(n + 2, theta), inflow(n + 2, 0.0), outflow(n + 2, 0.0),
        tracers(10, 0.0) {
    for (int k = 0; k <= n + 1; ++k) bottoms[static_cast<std::size_t>(k)] = kSurface - k * d;
    heads = bottoms;
  }
  void Run(UnsatProbe& m, int r, int c, int g, double tau) {
    m.RiverSoilExchange(r, c, g, inflow.data(), outflow.data(), tau, tracers.data(), thetaRes.data(),
                        thetaSat.data(), thetaA.data(), thetaB.data(), 1, bottoms.data(), heads.data(),
                        thickness.data(), totalInflow, totalOutflow);
  }
  std::vector<double> bottoms, heads, thickness, thetaRes, thetaSat, thetaA, thetaB, inflow, outflow, tracers;
  double totalInflow = 0.0, totalOutflow = 0.0;
};

double FieldCapacity(const SoilRecord& soil) {
  return soil.WaterContentAtSuction(1, richards::kFieldCapacitySuction, -1.0, -1.0);
}

TEST(RiverSoilExchange, FieldCapacityIsTheRetentionCurveAt345Metres) {
  RiverRun run;
  EXPECT_NEAR(FieldCapacity(run.Soil()), 0.163271, 2e-4);
}

// Groundwater 0.3 m below the surface (99.7 m, layer 2) over a river bottom
// at 99.1 m (depth 0.9 m, layer 5): dh = 0.6 m, and Tex = c dh w / 100 m.
// With tau 1 s and 0.1 above field capacity the layers can give
// 0.1 * (0.1, 0.2, 0.2, 0.1) m/s: the saturated part of layer 2, the
// whole layers 3 and 4, and layer 5 down to the river bottom.
TEST(RiverSoilExchange, BedDrainageSharesFollowTheLayersDownToTheRiverBottom) {
  const struct {
    const char* what;
    double depth, distance, width, conductance;
    int level;
    std::vector<double> shares;  // layers 1..5
    double total;
  } cases[] = {
      // Tex = 1.5 * 0.6 * 5 / 100 = 0.045: layer 4 gets the rest.
      {"bed lets less through than the layers hold", 0.9, -0.3, 5.0, 1.5, 2, {0, 0.01, 0.02, 0.015, 0}, 0.045},
      // Tex = 0.09 > 0.06 the layers hold: cut to 0.06.
      {"layers hold less than the bed lets through", 0.9, -0.3, 5.0, 3.0, 2, {0, 0.01, 0.02, 0.02, 0.01}, 0.06},
      // Table in the river-bottom layer 2 (99.75 above 99.7): only that
      // layer, e dh = 0.1 * 0.05; Tex = 4 * 0.05 * 5 / 100 = 0.01.
      {"table in the river-bottom layer", 0.3, -0.25, 5.0, 4.0, 2, {0, 0.005, 0, 0, 0}, 0.005},
      {"no bed conductance", 0.9, -0.3, 5.0, 0.0, 2, {0, 0, 0, 0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RiverRun run;
    UnsatProbe& m = run.Model();
    run.River(3, 5, c.depth, c.width, c.conductance);
    m.groundwaterDistance_[3][5] = c.distance;
    ExchangeColumn col(FieldCapacity(run.Soil()) + 0.1);
    col.totalInflow = 7.0;
    col.Run(m, 3, 5, c.level, 1.0);
    double sum = 0.0;
    for (int k = 1; k <= kLayers; ++k) {
      EXPECT_NEAR(col.outflow[static_cast<std::size_t>(k)], c.shares[static_cast<std::size_t>(k - 1)], 1e-12) << k;
      EXPECT_EQ(col.inflow[static_cast<std::size_t>(k)], 0.0);
      sum += col.outflow[static_cast<std::size_t>(k)];
    }
    EXPECT_NEAR(col.totalOutflow, c.total, 1e-12);
    EXPECT_NEAR(sum, col.totalOutflow, 1e-15);
    EXPECT_EQ(col.totalInflow, 0.0);
  }
}

// River 0.5 m deep (bottom 99.5 m in layer 3), groundwater at 99.3 m
// (layer 4), head 99.0 m in layer 3; width 10 m, 2e-6 1/s. The river's
// depth dr = Q / v / w; Tin = (100 - 0.5 + dr - 99.0) c w 100 m3/s over
// 100 m x 100 m. With tau 1000 s the layers 3 and 4 can take 1e-7 and
// 2e-8 m/s; layer 2, above the river bottom, only when the river's water
// surface lies above it (zr - dr at or below layer 1).
TEST(RiverSoilExchange, RiverInfiltrationFillsTheLayersFromTheRiverBottom) {
  const struct {
    const char* what;
    double discharge, speed;
    std::vector<double> shares;  // layers 1..5
    double total;
  } cases[] = {
      // dr = 0.2: Tin = 0.7 * 2e-3 / 1e4 = 1.4e-7; 2e-8 left for no layer.
      {"water surface in layer 2", 2.0, 1.0, {0, 0, 1e-7, 2e-8, 0}, 1.2e-7},
      // dr = 0.5: Tin = 2e-7; layer 2 takes 4e-8 of the 8e-8 left.
      {"river full to the surface", 5.0, 1.0, {0, 4e-8, 1e-7, 2e-8, 0}, 1.6e-7},
      // No velocity: dr = 0, Tin = 0.5 * 2e-3 / 1e4 = 1e-7, all in layer 3.
      {"standing water", 5.0, 0.0, {0, 0, 1e-7, 0, 0}, 1e-7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RiverRun run;
    UnsatProbe& m = run.Model();
    run.River(3, 5, 0.5, 10.0, 2e-6);
    m.groundwaterDistance_[3][5] = -0.7;
    run.Record().flowm3s = run.Record().soil_offer = c.discharge;
    run.Record().speed = c.speed;
    run.Record().flow_mm[1] = 3.5;  // a tracer value the infiltrating water carries
    ExchangeColumn col(0.3);
    col.heads[3] = 99.0;
    col.thetaA[2] = col.thetaB[2] = 0.43 - 0.0002;
    col.thetaA[3] = col.thetaB[3] = 0.43 - 0.0005;
    col.thetaA[4] = col.thetaB[4] = 0.43 - 0.0001;
    col.totalOutflow = 7.0;
    col.Run(m, 3, 5, 4, 1000.0);
    for (int k = 1; k <= kLayers; ++k) {
      EXPECT_NEAR(col.inflow[static_cast<std::size_t>(k)], c.shares[static_cast<std::size_t>(k - 1)], 1e-20) << k;
      EXPECT_EQ(col.outflow[static_cast<std::size_t>(k)], 0.0);
    }
    EXPECT_NEAR(col.totalInflow, c.total, 1e-20);
    EXPECT_EQ(col.totalOutflow, 0.0);
  }
}

// The switches that stop the exchange. Interaction 0 touches nothing;
// interaction 1 drains but never infiltrates; a river without depth or
// width, or a ponded lake cell, clears the layer shares and keeps the
// totals.
TEST(RiverSoilExchange, SwitchesThatStopTheExchange) {
  const struct {
    const char* what;
    const char* interaction;
    double depth, width, distance;
    int lakeSwitch;
    double pond;
    bool sharesCleared;
    double totalInflow, totalOutflow;  // 7: as on entry
    bool drains;
  } cases[] = {
      {"interaction 0", "0", 0.5, 10.0, -0.7, 0, 0.0, false, 7.0, 7.0, false},
      {"interaction 1 drains", "1", 0.9, 5.0, -0.3, 0, 0.0, true, 0.0, -1.0, true},
      {"interaction 1 does not infiltrate", "1", 0.5, 10.0, -0.7, 0, 0.0, true, 7.0, 0.0, false},
      {"river depth 0", "2", 0.0, 10.0, -0.7, 0, 0.0, true, 7.0, 7.0, false},
      {"river width 0", "2", 0.5, 0.0, -0.7, 0, 0.0, true, 7.0, 7.0, false},
      {"lake cell with 1 mm ponding", "2", 0.5, 10.0, -0.7, 1, 1.0, true, 7.0, 7.0, false},
      {"lake cell with less ponding exchanges", "2", 0.5, 10.0, -0.7, 1, 0.9, true, -1.0, 0.0, false},
      {"lake switch 2 stops every cell", "2", 0.5, 10.0, -0.7, 2, 0.0, true, 7.0, 7.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RiverRun run(c.interaction);
    UnsatProbe& m = run.Model();
    run.River(3, 5, c.depth, c.width, 2e-6);
    m.groundwaterDistance_[3][5] = c.distance;
    run.Record().flowm3s = run.Record().soil_offer = 5.0;
    run.Record().speed = 1.0;
    double** lakes = run.Add("lake_codes", [](int r, int col) { return r == 3 && col == 5 ? 0.0 : kNodata; });
    run.Add("ponding_storage", [&](int, int) { return c.pond; });
    m.BindRowWorkerGrids();
    m.lakeSwitch_ = c.lakeSwitch;
    m.lakeCodes_ = lakes;
    ExchangeColumn col(FieldCapacity(run.Soil()) + 0.1);
    std::fill(col.inflow.begin(), col.inflow.end(), 7.0);
    std::fill(col.outflow.begin(), col.outflow.end(), 7.0);
    col.totalInflow = col.totalOutflow = 7.0;
    col.Run(m, 3, 5, c.distance > -0.5 ? 2 : 4, 1000.0);
    const double layerValue = c.sharesCleared ? 0.0 : 7.0;
    double outSum = 0.0;
    for (int k = 1; k <= kLayers; ++k) {
      if (!c.drains) { EXPECT_EQ(col.outflow[static_cast<std::size_t>(k)], layerValue) << k; }
      if (c.totalInflow != -1.0) { EXPECT_EQ(col.inflow[static_cast<std::size_t>(k)], layerValue) << k; }
      outSum += col.outflow[static_cast<std::size_t>(k)];
    }
    if (c.totalInflow != -1.0) {
      EXPECT_EQ(col.totalInflow, c.totalInflow);
    } else {
      EXPECT_GT(col.totalInflow, 0.0);
    }
    if (c.drains) {
      EXPECT_GT(col.totalOutflow, 0.0);
      EXPECT_NEAR(outSum, col.totalOutflow, 1e-15);
    } else {
      EXPECT_EQ(col.totalOutflow, c.totalOutflow);
    }
  }
}

// Two cells of one link in one sub-step (of two): the river carries
// 0.6 m3/s, 0.06 m deep (10 m wide, 1 m/s). Beds of (100 - 0.5 + 0.06 - 97)
// c 10 100 m3/s let 0.256 (c 1e-4) and 2.56 (c 1e-3) through: the second
// cell gets only what the first left, a third nothing, and all together
// take the sub-step's share of the flow, 0.3, or, when the river's channel
// holds only 0.1 m3/s for the soil, the sub-step's share of that, whatever
// depth the last flow gave.
TEST(RiverSoilExchange, CellsOfOneLinkShareWhatTheRiverGivesInTheSubStep) {
  const struct {
    double offer;
    double taken[3];  // per cell
    double booked;
  } cases[] = {{0.6, {0.256, 0.044, 0.0}, 0.3}, {5.0, {0.256, 0.044, 0.0}, 0.3}, {0.1, {0.05, 0.0, 0.0}, 0.05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offer);
    RiverRun run("2", kLayers, 1.0);
    UnsatProbe& m = run.Model();
    m.SetSubStepCount(2);
    run.Record().flowm3s = 0.6;
    run.Record().soil_offer = c.offer;
    run.Record().speed = 1.0;
    double booked = 0.0;
    for (int cell = 0; cell < 3; ++cell) {
      const int column = 4 + cell;
      run.River(3, column, 0.5, 10.0, cell == 0 ? 1e-4 : 1e-3);
      m.groundwaterDistance_[3][column] = -3.0;
      ExchangeColumn col(0.1, kLayers, 1.0);
      col.heads[1] = 97.0;
      col.Run(m, 3, column, 4, 1.0);
      const double taken = col.totalInflow * kCellsize * kCellsize;
      EXPECT_NEAR(taken, c.taken[cell], 1e-12) << column;
      // The row worker books each cell's infiltration in the record.
      run.Record().reinfiltration += taken;
      booked += taken;
    }
    EXPECT_NEAR(booked, c.booked, 1e-12);
  }
}

// The row worker runs the exchange: river cells of one link take at most
// the discharge per sub-step and book it in the record and the
// river_infiltration grid, cell by cell the same on 1 and 4 threads,
// whether the river is ample or not.
TEST(RiverSoilExchange, RowWorkerBooksRiverInfiltrationWithinTheDischarge) {
  for (const double discharge : {100.0, 1e-3}) {
    std::vector<std::vector<double>> cellsByThreads;
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << discharge << " m3/s, " << threads << " threads");
      unsattest::ThreadSettings restore;
      omp_set_num_threads(threads);
      RiverRun run("2", kLayers, 0.2);
      run.Record().flowm3s = run.Record().soil_offer = discharge;
      run.Record().speed = 1.0;
      for (int r = 2; r <= 3; ++r)
        for (int c = 2; c <= 9; ++c) {
          run.SetDryColumn(r, c, 10.0);
          run.River(r, c, 0.3, 5.0, 1e-5);
        }
      run.SubStep();
      const double booked = run.Record().reinfiltration;
      EXPECT_GT(booked, 0.0);
      EXPECT_LE(booked, discharge * (1.0 + 1e-12));
      std::vector<double> cells;
      double grid = 0.0;
      for (int r = 2; r <= 3; ++r)
        for (int c = 2; c <= 9; ++c) {
          cells.push_back(run.Result("river_infiltration", r, c));
          grid += cells.back();
        }
      // mm over the 3600 s step and the cells' area, back to m3/s.
      EXPECT_NEAR(grid / 1000.0 * kCellsize * kCellsize / 3600.0, booked, 1e-9 * booked);
      cellsByThreads.push_back(cells);
    }
    EXPECT_EQ(cellsByThreads[0], cellsByThreads[1]);
  }
}

// With the groundwater model and interaction 2 a cell's roots and soil
// surface still take their water while the river adds or drains its own:
// water input = change of the column's water + infiltration excess +
// interflow + base flow + real evapotranspiration + bed drainage - river
// infiltration (mm), for a cell without a river, one whose table drains
// through the bed and one that the river above its table feeds.
TEST(RiverSoilExchange, WithdrawalsComeOnTopOfTheRiverRates) {
  RiverRun run("2");
  UnsatProbe& m = run.Model();
  run.Record().flowm3s = run.Record().soil_offer = 100.0;
  run.Record().speed = 1.0;
  const struct {
    const char* what;
    int c;
    double suction;  // m, of the start column
    double riverDepth;
    double transpiration, evaporation, input;  // mm per step
    int drains;  // 1: bed drainage, -1: river infiltration, 0: neither
    int level;   // of the table at distance (m) from the surface; 0: at the column bottom
    double distance;
  } cells[] = {{"no river", 2, 1.0, 0.0, 0.3, 0.1, 0.0, 0, 0, 0.0},
               {"no river, rain", 3, 2.0, 0.0, 0.2, 0.05, 2.0, 0, 0, 0.0},
               {"table above the river bottom", 4, 0.3, 0.9, 0.3, 0.1, 0.0, 1, 2, -0.3},
               {"river above the table", 5, 2.0, 0.5, 0.3, 0.1, 0.0, -1, 0, 0.0}};
  for (const auto& cell : cells) {
    run.SetDryColumn(2, cell.c, cell.suction);
    if (cell.level > 0) {
      m.groundwaterLevel_[2][cell.c] = cell.level;
      m.groundwaterDistance_[2][cell.c] = cell.distance;
    }
    run.River(2, cell.c, cell.riverDepth, 5.0, 1e-6);
    run.input[2][cell.c] = cell.input;
    run.potentialTranspiration[2][cell.c] = cell.transpiration;
    run.potentialEvaporation[2][cell.c] = cell.evaporation;
  }
  std::vector<double> before;
  for (const auto& cell : cells) before.push_back(run.Water(2, cell.c));
  run.SubStep();
  const double f = unsattest::kStepMinutes * 60.0 * 1000.0;
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    const auto& cell = cells[i];
    SCOPED_TRACE(cell.what);
    const int c = cell.c;
    const double transpired = run.realTranspiration[2][c] + run.realEvaporation[2][c];
    EXPECT_GT(run.realTranspiration[2][c], 0.0);
    const double drained = run.Result("river_exfiltration", 2, c);
    const double fed = run.Result("river_infiltration", 2, c);
    EXPECT_EQ(drained > 0.0, cell.drains == 1);
    EXPECT_EQ(fed > 0.0, cell.drains == -1);
    const double out = run.Water(2, c) - before[i] + run.Result("infiltration_excess", 2, c) +
                       run.Result("interflow", 2, c) + m.baseflow_[2][c] * f + transpired + drained - fed;
    EXPECT_NEAR(out, cell.input, 1e-9);
  }
}

// A cell without a river bed exchanges nothing with rivers: with the
// groundwater model on, interaction 2 gives its water and its solutes bit
// for bit what interaction 0 gives, with roots and soil surface withdrawing
// and the base flow draining or filling the column.
TEST(RiverSoilExchange, CellWithoutRiverRunsAsWithoutInteraction) {
  std::vector<std::vector<double>> runs;
  for (const char* interaction : {"0", "2"}) {
    SCOPED_TRACE(interaction);
    WorkerRun run(RiverRun::Section(interaction), unsattest::UniformSoil(kLoam, kLayers, kThickness));
    unsattest::AddGroundwaterGrids(run.domain, true);
    run.Add("concflux_tracer_1_input", [&run](int r, int c) { return run.domain.Inside(r, c) ? 0.0 : kNodata; });
    UnsatProbe& m = run.Model();
    m.SetGroundwaterActive(true);
    std::vector<TracerDescriptor> rows{TracerDescriptor{}, unsattest::Tracer("Chloride")};
    rows[1].max_conc = 1e9;
    ASSERT_EQ(run.InitTracers(rows), 0) << run.Console();
    const struct {
      int c;
      double suction, baseflow;  // m; m/s, negative fills the column
    } cells[] = {{3, 0.5, 2e-8}, {4, 2.0, -2e-8}, {5, 1.0, 0.0}};
    for (const auto& cell : cells) {
      run.SetDryColumn(2, cell.c, cell.suction);
      run.domain.Grid("river_depth")[2][cell.c] = 0.0;
      run.potentialTranspiration[2][cell.c] = 0.3;
      run.potentialEvaporation[2][cell.c] = 0.1;
      double* stored = m.tracers_[1].storage[2][cell.c];
      for (int j = 1; j <= kLayers; ++j) stored[j] = 2.0 * j;
    }
    std::vector<double> result;
    for (int subStep = 1; subStep <= 2; ++subStep) {
      for (const auto& cell : cells) m.baseflow_[2][cell.c] = cell.baseflow;
      run.SubStep(subStep);
    }
    for (const auto& cell : cells) {
      EXPECT_GT(run.realTranspiration[2][cell.c], 0.0);
      for (int j = 1; j <= kLayers; ++j) {
        result.push_back(m.theta_[2][cell.c][j]);
        result.push_back(m.tracers_[1].storage[2][cell.c][j]);
      }
    }
    runs.push_back(result);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// The fixed-size correction gives the general one's results bit for bit on
// random columns below 200 layers, with and without exchange and ice.
TEST(RedistributeLayerExcessFixed, EqualsTheGeneralCorrectionBitForBit) {
  for (const char* interaction : {"0", "2"}) {
    RiverRun run(interaction);
    UnsatProbe& m = run.Model();
    m.layeredSnow_.seEffectivenessSoil = 0.7;
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
      const int n = 1 + static_cast<int>(unit(random) * 198.0);
      const bool ice = trial % 3 == 0;
      const auto size = static_cast<std::size_t>(n + 2);
      std::vector<double> flux(size), interflow(size), gain(size), loss(size), work(size), theta0(size),
          thetaMax(size, 0.43), thetaMin(size, 0.078), thickness(size), liquid(size);
      for (std::size_t j = 0; j < size; ++j) {
        flux[j] = (unit(random) - 0.5) * 2e-4;
        interflow[j] = unit(random) < 0.5 ? 0.0 : unit(random) * 5e-5;
        gain[j] = unit(random) < 0.7 ? 0.0 : unit(random) * 5e-5;
        loss[j] = unit(random) < 0.7 ? 0.0 : unit(random) * 5e-5;
        theta0[j] = 0.078 + unit(random) * (0.43 - 0.078);
        thickness[j] = 0.05 + unit(random) * 0.45;
        liquid[j] = unit(random);
      }
      const int last = std::max(1, n - static_cast<int>(unit(random) * 3.0));
      const double dt = 60.0 + unit(random) * 3540.0;
      auto general = std::make_tuple(flux, interflow, gain, loss, work);
      double exGeneral = 1e-4, inGeneral = 2e-4;
      const richards::ExcessArrays arrays{std::get<0>(general).data(), std::get<1>(general).data(),
                                          std::get<2>(general).data(), std::get<3>(general).data(),
                                          std::get<4>(general).data(), theta0.data(), thetaMax.data(),
                                          thetaMin.data(), thickness.data(), ice ? liquid.data() : nullptr};
      const richards::ExcessSettings rules{0.0, 0.7, interaction[0] == '2', interaction[0] == '2'};
      richards::RedistributeExcess(arrays, rules, 1, last, dt, richards::kRedistributionPasses, exGeneral,
                                   inGeneral);
      double exFixed = 1e-4, inFixed = 2e-4;
      m.RedistributeLayerExcessFixed(0, 3, 5, richards::kRedistributionPasses, last, dt, gain.data(), loss.data(),
                                     theta0.data(), work.data(), thetaMax.data(), thetaMin.data(), flux.data(),
                                     interflow.data(), thickness.data(), inFixed, exFixed,
                                     ice ? liquid.data() : nullptr);
      const auto same = [&](const std::vector<double>& a, const std::vector<double>& b) {
        return std::memcmp(a.data() + 0, b.data() + 0, static_cast<std::size_t>(last + 1) * sizeof(double)) == 0;
      };
      ASSERT_TRUE(same(flux, std::get<0>(general))) << trial;
      ASSERT_TRUE(same(interflow, std::get<1>(general))) << trial;
      ASSERT_TRUE(same(gain, std::get<2>(general))) << trial;
      ASSERT_TRUE(same(loss, std::get<3>(general))) << trial;
      ASSERT_EQ(std::memcmp(&exFixed, &exGeneral, sizeof exFixed), 0) << trial;
      ASSERT_EQ(std::memcmp(&inFixed, &inGeneral, sizeof inFixed), 0) << trial;
    }
  }
}

// Where gain and loss also hold the row worker's rates, the correction
// gives up only the river's shares of them (and lowers the river totals by
// just that); the fixed-size copy does the same bit for bit.
TEST(RedistributeExcess, GivesUpOnlyTheRiverShares) {
  std::mt19937 random(20261214);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const richards::ExcessSettings rules{0.0, 1.0, true, true};
  bool emptied = false;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 1 + static_cast<int>(unit(random) * 40.0);
    const auto size = static_cast<std::size_t>(n + 2);
    std::vector<double> flux(size), interflow(size), base(size), baseLoss(size), riverIn(size), riverOut(size),
        work(size), theta0(size), thetaMax(size, 0.43), thetaMin(size, 0.078), thickness(size);
    for (std::size_t j = 0; j < size; ++j) {
      flux[j] = (unit(random) - 0.5) * 2e-4;
      interflow[j] = unit(random) < 0.5 ? 0.0 : unit(random) * 5e-5;
      base[j] = unit(random) < 0.5 ? 0.0 : unit(random) * 5e-5;
      baseLoss[j] = unit(random) < 0.5 ? 0.0 : unit(random) * 5e-5;
      riverIn[j] = unit(random) < 0.5 ? 0.0 : unit(random) * 5e-5;
      riverOut[j] = unit(random) < 0.5 ? 0.0 : unit(random) * 5e-5;
      theta0[j] = 0.078 + unit(random) * (0.43 - 0.078);
      thickness[j] = 0.05 + unit(random) * 0.45;
    }
    const double dt = 60.0 + unit(random) * 3540.0;
    double riverInSum = 0.0, riverOutSum = 0.0;
    for (int j = 1; j <= n; ++j) {
      riverInSum += riverIn[static_cast<std::size_t>(j)];
      riverOutSum += riverOut[static_cast<std::size_t>(j)];
    }
    struct Result {
      std::vector<double> flux, interflow, gain, loss, riverIn, riverOut;
      double exfiltration, infiltration;
    };
    const auto correct = [&](bool fixed) {
      Result r{flux, interflow, base, baseLoss, riverIn, riverOut, riverOutSum, riverInSum};
      for (std::size_t j = 0; j < size; ++j) {
        r.gain[j] += riverIn[j];
        r.loss[j] += riverOut[j];
      }
      std::vector<double> trial = work;
      const richards::ExcessArrays arrays{r.flux.data(),     r.interflow.data(), r.gain.data(),  r.loss.data(),
                                          trial.data(),      theta0.data(),      thetaMax.data(), thetaMin.data(),
                                          thickness.data(),  nullptr,            r.riverIn.data(), r.riverOut.data()};
      (fixed ? richards::RedistributeExcessFixed : richards::RedistributeExcess)(
          arrays, rules, 1, n, dt, richards::kRedistributionPasses, r.exfiltration, r.infiltration);
      return r;
    };
    const Result general = correct(false);
    double inLeft = 0.0, outLeft = 0.0;
    for (int j = 1; j <= n; ++j) {
      const auto i = static_cast<std::size_t>(j);
      EXPECT_GE(general.riverIn[i], 0.0);
      EXPECT_GE(general.riverOut[i], 0.0);
      EXPECT_NEAR(general.gain[i] - general.riverIn[i], base[i], 1e-18) << j;
      EXPECT_NEAR(general.loss[i] - general.riverOut[i], baseLoss[i], 1e-18) << j;
      emptied = emptied || (riverIn[i] > 0.0 && general.riverIn[i] == 0.0 && base[i] > 0.0) ||
                (riverOut[i] > 0.0 && general.riverOut[i] == 0.0 && baseLoss[i] > 0.0);
      inLeft += general.riverIn[i];
      outLeft += general.riverOut[i];
    }
    EXPECT_NEAR(general.infiltration, inLeft, 1e-17);
    EXPECT_NEAR(general.exfiltration, outLeft, 1e-17);
    const Result fixed = correct(true);
    for (const auto& [a, b] : {std::pair{&fixed.flux, &general.flux}, {&fixed.interflow, &general.interflow},
                               {&fixed.gain, &general.gain}, {&fixed.loss, &general.loss},
                               {&fixed.riverIn, &general.riverIn}, {&fixed.riverOut, &general.riverOut}})
      ASSERT_EQ(std::memcmp(a->data(), b->data(), size * sizeof(double)), 0);
    ASSERT_EQ(std::memcmp(&fixed.infiltration, &general.infiltration, sizeof(double)), 0);
    ASSERT_EQ(std::memcmp(&fixed.exfiltration, &general.exfiltration, sizeof(double)), 0);
  }
  // Some layer gave up its whole river share and kept the row worker's rate.
  EXPECT_TRUE(emptied);
}

// The loam of 0.2, 0.3 and 0.5 m with an irrigation table: "Max_Pumping"
// is the water that the layers from the groundwater layer down to the last
// hold above field capacity, in mm; a layer below it holds none, one wetter
// than saturation counts as saturated.
TEST(FillablePoreVolume, WaterAboveFieldCapacityFromTheTableLayerToTheBottom) {
  unsattest::DefaultSection(2, 1, 8).Write();
  unsattest::UnsatRun run;
  unsattest::SuctionIrrigation(run.domain);
  run.domain.AddGrid("irr.asc", "irrigation_codes", [&](int r, int c) { return run.domain.Inside(r, c) ? 1.0 : kNodata; });
  UnsatProbe* m = run.Build();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const SoilRecord& soil = run.domain.soilTable[1];
  const double fc = FieldCapacity(soil);
  const double* h = m->geodeticHeads_[2][2];
  const double saturated[] = {0.0, 0.43, 0.43, 0.43};
  const double halfway[] = {0.0, 0.3, fc + 0.1, 0.43};
  const double dry[] = {0.0, 0.43, fc - 0.05, 0.5};
  const struct {
    const char* what;
    double level, distance;
    const double* theta;
    double expected;
  } cases[] = {
      {"saturated, table in layer 1", 1, -0.1, saturated, (0.43 - fc) * 1000.0 * (0.2 + 0.3 + 0.5)},
      {"saturated, table in the last layer", 3, -0.7, saturated, (0.43 - fc) * 1000.0 * 0.5},
      {"table in layer 2, half full", 2, -0.3, halfway, 0.1 * 1000.0 * 0.3 + (0.43 - fc) * 1000.0 * 0.5},
      {"a layer below field capacity, the last beyond saturation", 1, -0.1, dry, (0.43 - fc) * 1000.0 * (0.2 + 0.5)},
      {"level 0 with the table at the surface", 0, 0.0, saturated, (0.43 - fc) * 1000.0 * (0.2 + 0.3 + 0.5)},
      {"level 0 with the table at the column bottom", 0, h[3] - h[0], saturated, (0.43 - fc) * 1000.0 * 0.5},
  };
  int c = 2;
  for (const auto& k : cases) {
    m->groundwaterLevel_[2][c] = k.level;
    m->groundwaterDistance_[2][c] = k.distance;
    for (int j = 1; j <= 3; ++j) m->theta_[2][c][j] = k.theta[j];
    ++c;
  }
  m->FillablePoreVolume();
  double** pumping = run.domain.Grid("Max_Pumping");
  c = 2;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NEAR(pumping[2][c], k.expected, 1e-9);
    ++c;
  }
  EXPECT_EQ(pumping[1][5], kNodata);
  // The retention curve's field capacity, as the hydrologist computes it.
  EXPECT_NEAR(pumping[2][2], (0.43 - 0.163271) * 1000.0, 0.2);
}

TEST(FillablePoreVolume, NotComputedWithoutIrrigationTable) {
  unsattest::DefaultSection(2, 1, 8).Write();
  unsattest::UnsatRun run;
  UnsatProbe* m = run.Build();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const int used = run.domain.UsedSlots();
  m->FillablePoreVolume();
  EXPECT_EQ(run.domain.Grid("Max_Pumping"), nullptr);
  EXPECT_EQ(run.domain.UsedSlots(), used);
}

// An external groundwater table moves the model's table: layers between
// drain to field capacity or fill to saturation, and "Balance" books the
// water moved (mm), equal to the change of the layers' water.
class ExternalTable : public testing::Test {
 protected:
  void SetUp() override {
    unsattest::DefaultSection(2, 1, 8).Write();
    run_.domain.soilTable[1] = unsattest::UniformSoil(kLoam, kLayers, kThickness);
    model_ = run_.Build();
    ASSERT_NE(model_, nullptr);
    ASSERT_EQ(run_.error, 0) << run_.Console();
    room_ = kLoam.thetaS - FieldCapacity(run_.domain.soilTable[1]);
  }
  // Cell (2, 5) with 0.3 in every layer (0.25 at the surface slot), the table
  // at the given level and distance; returns the water of layers 1..5, mm.
  void Column(double level, double distance) {
    UnsatProbe& m = *model_;
    for (int k = 0; k <= kLayers; ++k) m.theta_[2][5][k] = k == 0 ? 0.25 : 0.3;
    m.groundwaterLevel_[2][5] = level;
    m.groundwaterDistance_[2][5] = distance;
    m.baseflow_[2][5] = 4.0;
  }
  double Water() const {
    double sum = 0.0;
    for (int k = 1; k <= kLayers; ++k) sum += 1000.0 * kThickness * model_->theta_[2][5][k];
    return sum;
  }
  double Surface() const { return model_->geodeticHeads_[2][5][0]; }
  double** Grid(const char* name) { return run_.domain.Grid(name); }

  unsattest::UnsatRun run_;
  UnsatProbe* model_ = nullptr;
  double room_ = 0.0;
};

TEST_F(ExternalTable, FallsAndRaisesMoveTheWaterBalanceBooks) {
  const struct {
    const char* what;
    double level, distance;  // of the model's table
    double external;         // below the surface, m
    double clampedTo;        // what "GWTableExtern" holds afterwards, below the surface
    double newLevel;
    std::vector<double> theta;  // layers 1..5 afterwards
  } cases[] = {
      {"equal tables", 2, -0.3, -0.3, -0.3, 2, {0.3, 0.3, 0.3, 0.3, 0.3}},
      // Within layer 2: 0.05 m drained to field capacity.
      {"fall within a layer", 2, -0.3, -0.35, -0.35, 2, {0.3, 0.3 - room_ * 0.25, 0.3, 0.3, 0.3}},
      // From 0.3 m (layer 2) to 0.7 m (layer 4): 0.1, 0.2 and 0.1 m drained.
      {"fall across layers", 2, -0.3, -0.7, -0.7, 4, {0.3, 0.3 - room_ * 0.5, 0.3 - room_, 0.3 - room_ * 0.5, 0.3}},
      // Below the column: clamped to its bottom, everything below 0.3 m drained.
      {"fall below the column", 2, -0.3, -2.0, -1.0, 5,
       {0.3, 0.3 - room_ * 0.5, 0.3 - room_, 0.3 - room_, 0.3 - room_}},
      // Within layer 2: 0.05 m of pores holding 0.3 filled.
      {"rise within a layer", 2, -0.3, -0.25, -0.25, 2, {0.3, 0.3 + 0.13 * 0.25, 0.3, 0.3, 0.3}},
      // From 0.7 m (layer 4) to 0.3 m (layer 2): layers 4 and 3 saturated,
      // layer 2 filled over its lower 0.1 m.
      {"rise across layers", 4, -0.7, -0.3, -0.3, 2, {0.3, 0.3 + 0.13 * 0.5, 0.43, 0.43, 0.3}},
      // Level 0 with the table at the column bottom stands in layer 5.
      {"rise from level 0 at the bottom", 0, -1.0, -0.5, -0.5, 3, {0.3, 0.3, 0.3 + 0.13 * 0.5, 0.43, 0.43}},
      // Level 0 with the table at the surface stands in layer 1.
      {"fall from level 0 at the surface", 0, 0.0, -0.1, -0.1, 1, {0.3 - room_ * 0.5, 0.3, 0.3, 0.3, 0.3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Column(c.level, c.distance);
    const double before = Water();
    Grid("GWTableExtern")[2][5] = Surface() + c.external;
    model_->BindGroundwaterStorageCoeff(60.0);
    for (int k = 1; k <= kLayers; ++k)
      EXPECT_NEAR(model_->theta_[2][5][k], c.theta[static_cast<std::size_t>(k - 1)], 1e-12) << k;
    EXPECT_EQ(model_->theta_[2][5][0], 0.25) << "the surface slot is no layer";
    EXPECT_NEAR(Grid("Balance")[2][5], Water() - before, 1e-9);
    EXPECT_NEAR(Grid("GWTableExtern")[2][5], Surface() + c.clampedTo, 1e-12);
    EXPECT_NEAR(model_->groundwaterDistance_[2][5], c.clampedTo, 1e-12);
    EXPECT_EQ(model_->groundwaterLevel_[2][5], c.newLevel);
    EXPECT_EQ(model_->baseflow_[2][5], 0.0);
  }
  EXPECT_TRUE(model_->storageCoeffLookedUp_);
}

// Nodata zone: nodata results; nodata external table: Balance 0 and the
// column untouched; a cell of another process in an own row: untouched.
TEST_F(ExternalTable, CellsWithoutTableOrOfOtherProcessesAreLeftAlone) {
  UnsatProbe& m = *model_;
  Column(2, -0.3);
  Grid("GWTableExtern")[2][5] = kNodata;
  Grid("GWTableExtern")[2][6] = Surface() - 0.7;
  Grid("GWTableExtern")[1][5] = Surface() - 0.7;
  for (int k = 1; k <= kLayers; ++k) m.theta_[2][6][k] = 0.3;
  Grid("Balance")[2][5] = Grid("Balance")[2][6] = 9.0;
  run_.domain.AddGrid("regions.asc", "regions_of_the_test", [](int r, int c) { return r == 2 && c == 6 ? 1.0 : 0.0; });
  m.processRegionGrid_ = run_.domain.Grid("regions_of_the_test");
  m.BindGroundwaterStorageCoeff(0.0);
  EXPECT_EQ(Grid("Balance")[2][5], 0.0);
  EXPECT_EQ(m.theta_[2][5][2], 0.3);
  EXPECT_EQ(m.groundwaterDistance_[2][5], -0.3);
  EXPECT_EQ(m.baseflow_[2][5], 4.0);
  EXPECT_EQ(Grid("Balance")[2][6], 9.0);
  EXPECT_EQ(m.theta_[2][6][4], 0.3);
  EXPECT_EQ(Grid("Balance")[1][5], kNodata);
  EXPECT_EQ(m.baseflow_[1][5], kNodata);
  EXPECT_EQ(m.groundwaterDistance_[1][5], kNodata);
}

}  // namespace
