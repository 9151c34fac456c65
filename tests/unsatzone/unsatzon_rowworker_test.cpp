// The row worker of a sub-step on the unsaturated zone's test domain.
// Oracles: the water balance of each cell over a sub-step, the base-flow
// law of the subbasin table, and Philip's (1957) two-term infiltration with
// a sorptivity from Parlange's integral over the van Genuchten-Mualem closed
// form, computed here by an independent quadrature.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "unsatzone/rowworker.h"
#include "worker_fixture.h"

namespace {

using unsattest::CellBits;
using unsattest::kLoam;
using unsattest::kNodata;
using unsattest::kStepMinutes;
using unsattest::Section;
using unsattest::Subbasin;
using unsattest::UnsatProbe;
using unsattest::VanGenuchten;
using unsattest::WorkerRun;

using unsattest::ThreadSettings;

SoilRecord UniformLoam(int layers, double thickness) { return unsattest::UniformSoil(kLoam, layers, thickness); }

std::vector<unsigned char> AllBits(const unsattest::UnsatDomain& domain) {
  std::vector<unsigned char> bits;
  for (int r = 1; r <= domain.Rows(); ++r)
    for (int c = 1; c <= domain.Columns(); ++c) {
      const std::vector<unsigned char> cell = CellBits(domain, r, c);
      bits.insert(bits.end(), cell.begin(), cell.end());
    }
  return bits;
}

TEST(UnsatRowWorker, LeavesCellsItDoesNotComputeBitIdentical) {
  const struct {
    const char* what;
    int r, c;
  } cases[] = {{"nodata zone", 2, 3}, {"other region", 2, 5}, {"sent link cell", 2, 6},
               {"not a unit's master cell", 2, 7}};
  WorkerRun run(Section(2), UniformLoam(10, 0.1));
  double** glacier = run.Add("ice_firn", [&](int r, int c) {
    return !run.domain.Inside(r, c) ? kNodata : (r == 2 && c == 4 ? 1.0 : 0.3);
  });
  ASSERT_NE(glacier, nullptr);
  UnsatProbe& m = run.Model();
  double** regions = run.Add("regions", [](int r, int c) { return r == 2 && c == 5 ? 1.0 : 0.0; });
  m.processRegionGrid_ = regions;
  m.responseUnitSwitch_ = 1;
  m.masterResponseUnitGrid_ = run.Add("masters", [](int r, int c) { return r == 2 && c == 7 ? kNodata : 1.0; });
  RiverLinkCell sent;
  sent.row = 2;
  sent.column = 6;
  run.domain.SendLists().assign(1, {sent});
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 9; ++c) {
      run.SetDryColumn(r, c, 2.0);
      run.input[r][c] = 20.0;
    }
  run.domain.Grid("zonegrid_soilmodel")[2][3] = kNodata;
  std::vector<std::vector<unsigned char>> before;
  for (const auto& cell : cases) before.push_back(CellBits(run.domain, cell.r, cell.c));
  const std::vector<unsigned char> computedBefore = CellBits(run.domain, 3, 5);
  run.SubStep(1, true);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(CellBits(run.domain, cases[i].r, cases[i].c), before[i]);
  }
  // A cell with a glacier share below 1 is computed.
  EXPECT_NE(CellBits(run.domain, 3, 5), computedBefore);
  EXPECT_GT(run.Result("total_infiltration", 3, 4), 0.0);
}

// A wholly glaciated cell has no soil column: its water input runs off, the
// sub-step's part of the step's, as the surface routing takes the cells'
// runoff; nothing else of the cell changes.
TEST(UnsatRowWorker, AGlacierCellsWaterInputRunsOff) {
  WorkerRun run(Section(2), UniformLoam(10, 0.1));
  run.Add("ice_firn", [&](int r, int c) { return !run.domain.Inside(r, c) ? kNodata : (r == 2 && c == 4 ? 1.0 : 0.0); });
  UnsatProbe& m = run.Model();
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 9; ++c) {
      run.SetDryColumn(r, c, 2.0);
      run.input[r][c] = 20.0;
    }
  run.SubStep(1, true);
  EXPECT_DOUBLE_EQ(run.Result("directflow", 2, 4), 20.0 / m.GetSubStepCount());
  EXPECT_EQ(run.Result("interflow", 2, 4), 0.0);
  EXPECT_EQ(run.Result("total_infiltration", 2, 4), 0.0);
  EXPECT_GT(run.Result("total_infiltration", 2, 5), 0.0);
}


// Water input of a sub-step = change of the column's water + infiltration
// excess + interflow + base flow + real evapotranspiration (mm), in cells
// that neither clamp a content nor pond, drain or exchange with a river.
// With inner steps (method 3) each drains at its own rate, and "baseflow"
// holds their mean.
void KeepsItsWaterBalance(int method);
TEST(UnsatRowWorker, EveryCellKeepsItsWaterBalanceInEachSubStep) {
  for (const int method : {2, 3}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    KeepsItsWaterBalance(method);
  }
}

void KeepsItsWaterBalance(int method) {
  VanGenuchten loam = kLoam;
  if (method == 3) loam.ksat = 1e-4;  // a layer crossed in 1000 s: several inner steps
  WorkerRun run(Section(method), unsattest::UniformSoil(loam, 10, 0.1));
  UnsatProbe& m = run.Model();
  const struct {
    int c;
    double suction;  // m, of the start column
    double input;    // mm per step
    double transpiration, evaporation;
  } cells[] = {{2, 2.0, 0.0, 0.0, 0.0}, {3, 0.5, 0.0, 0.3, 0.1},  {4, 2.0, 3.0, 0.2, 0.1},
               {5, 0.3, 40.0, 0.0, 0.0}, {6, 5.0, 80.0, 0.5, 0.2}, {7, 1.0, 10.0, 0.1, 0.05}};
  for (const auto& cell : cells) {
    run.SetDryColumn(2, cell.c, cell.suction);
    run.input[2][cell.c] = cell.input;
    run.potentialTranspiration[2][cell.c] = cell.transpiration;
    run.potentialEvaporation[2][cell.c] = cell.evaporation;
  }
  const double f = kStepMinutes * 60.0 * 1000.0;  // one sub-step: m/s to mm
  bool percolated = false, rose = false;
  int innerSteps = 0;
  for (int subStep = 1; subStep <= 4; ++subStep) {
    std::vector<double> before;
    for (const auto& cell : cells) {
      before.push_back(run.Water(2, cell.c));
      run.realTranspiration[2][cell.c] = run.realEvaporation[2][cell.c] = 0.0;
    }
    run.SubStep(subStep);
    for (std::size_t i = 0; i < std::size(cells); ++i) {
      const int c = cells[i].c;
      SCOPED_TRACE(testing::Message() << "cell " << c << ", sub-step " << subStep);
      const double out = run.Water(2, c) - before[i] + run.Result("infiltration_excess", 2, c) +
                         run.Result("interflow", 2, c) + m.baseflow_[2][c] * f + run.realTranspiration[2][c] +
                         run.realEvaporation[2][c];
      EXPECT_NEAR(out, cells[i].input, 1e-9);
      const double recharge = run.Result("groundwater_recharge", 2, c);
      EXPECT_EQ(run.Result("Percolation", 2, c) + run.Result("Capillar_Uprise", 2, c), recharge);
      EXPECT_LE(run.Result("Capillar_Uprise", 2, c), 0.0);
      percolated = percolated || recharge > 0.0;
      rose = rose || recharge < 0.0;
      if (method == 3) innerSteps = std::max(innerSteps, static_cast<int>(run.Result("number_of_substeps", 2, c)));
    }
  }
  EXPECT_TRUE(percolated);
  EXPECT_TRUE(rose);
  if (method == 3) { EXPECT_GT(innerSteps, 1); }
}

// Philip (1957): I(t) = S sqrt(t) + A t with Ks/3 <= A <= 2 Ks/3 for water
// ponded on a loam column; the sorptivity from Parlange's integral
// S^2 = int (theta_s + theta - 2 theta_i) D dtheta = int (theta_s + theta(psi)
// - 2 theta_i) K(psi) dpsi from psi 0 to the initial suction, with the van
// Genuchten-Mualem closed form.
double Sorptivity(const VanGenuchten& soil, double initialSuction) {
  const double m = 1.0 - 1.0 / soil.n;
  const double thetaI = unsattest::ContentAt(soil, initialSuction);
  const auto integrand = [&](double psi) {
    const double se = std::pow(1.0 + std::pow(soil.alpha * psi, soil.n), -m);
    const double k = soil.ksat * std::sqrt(se) * std::pow(1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m), 2.0);
    return (soil.thetaS + unsattest::ContentAt(soil, psi) - 2.0 * thetaI) * k;
  };
  // Simpson's rule in t = sqrt(psi), which smooths the root of K near 0.
  const int intervals = 200000;
  const double top = std::sqrt(initialSuction);
  const double h = top / intervals;
  double sum = 0.0;
  for (int i = 0; i <= intervals; ++i) {
    const double t = i * h;
    const double weight = i == 0 || i == intervals ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += weight * integrand(t * t) * 2.0 * t;
  }
  return std::sqrt(sum * h / 3.0);
}

// A 2-m loam column, table at its bottom, water far above Ks (200 mm/h,
// Ks 10.4 mm/h) offered at the surface, no interflow and no base flow. At
// 1 h the 2-cm layers of the column still take about 36 mm, a third more
// than Philip's upper bound: the interfaces above the table take the larger
// of the two layer conductivities, which speeds the front up by about a
// layer's width. The error shrinks with the layer thickness (45.6, 36.0,
// 30.4, 27.3 mm for 4, 2, 1 and 0.5 cm), so 1 h is checked on 0.5-cm layers.
TEST(UnsatRowWorker, PondedLoamInfiltratesAsPhilipsTwoTerms) {
  constexpr double kInitialSuction = 6.9;  // m
  constexpr int kSubSteps = 60;
  const double sorptivity = Sorptivity(kLoam, kInitialSuction);
  ASSERT_NEAR(sorptivity, 3.34e-4, 0.01e-4);
  const struct {
    int layers;
    double thickness;  // m
    int hours;
    std::vector<int> checked;  // hours checked against Philip
  } cases[] = {{100, 0.02, 24, {6}}, {400, 0.005, 1, {1}}};
  for (const auto& column : cases) {
    SCOPED_TRACE(testing::Message() << column.layers << " layers");
    Subbasin noOutflow;
    noOutflow.density = 0.0;
    noOutflow.baseflow = 0.0;
    WorkerRun run(Section(2, noOutflow), UniformLoam(column.layers, column.thickness), 3, 3);
    UnsatProbe& m = run.Model();
    m.SetSubStepCount(kSubSteps);
    run.SetDryColumn(2, 2, kInitialSuction);
    ASSERT_NEAR(m.theta_[2][2][1], 0.1361, 1e-4);
    run.input[2][2] = 200.0;  // mm per step of an hour
    double infiltrated = 0.0;  // mm
    double rate = 0.0;         // m/s in the last sub-step
    const double subStep = kStepMinutes * 60.0 / kSubSteps;
    for (int hour = 1; hour <= column.hours; ++hour) {
      for (int j = 1; j <= kSubSteps; ++j) {
        run.SubStep(j);
        const double amount = run.Result("total_infiltration", 2, 2);
        infiltrated += amount;
        rate = amount / 1000.0 / subStep;
      }
      if (std::find(column.checked.begin(), column.checked.end(), hour) == column.checked.end()) continue;
      const double t = hour * 3600.0;
      const double low = 1000.0 * (sorptivity * std::sqrt(t) + kLoam.ksat / 3.0 * t);
      const double high = 1000.0 * (sorptivity * std::sqrt(t) + 2.0 * kLoam.ksat / 3.0 * t);
      SCOPED_TRACE(testing::Message() << "after " << hour << " h");
      EXPECT_GE(infiltrated, 0.75 * low);
      EXPECT_LE(infiltrated, 1.25 * high);
    }
    // Green-Ampt with the same sorptivity gives about 1.06 Ks at 24 h.
    if (column.hours == 24) { EXPECT_NEAR(rate, kLoam.ksat, 0.15 * kLoam.ksat); }
  }
}

// Loam of 0.1-m layers conducting 1e-4 m/s when saturated: water crosses a
// layer in 1000 s.
SoilRecord FastLoam(int layers) {
  VanGenuchten fast = kLoam;
  fast.ksat = 1e-4;
  return unsattest::UniformSoil(fast, layers, 0.1);
}

TEST(UnsatRowWorker, InnerStepsOneWithMethod2AndFromCrossingTimesWithMethod3) {
  const struct {
    int method;
    double input;  // mm per step
    int steps;
  } cases[] = {
      {2, 5.0, 1},
      // 3600 s / max(60 s, 1000 s), rounded up.
      {3, 5.0, 4},
      // Without input the layers at 0.5 m suction conduct far less than Ks.
      {3, 0.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << ", input " << c.input);
    WorkerRun run(Section(c.method), FastLoam(5));
    UnsatProbe& m = run.Model();
    m.SetDumpOptions(1, 0, 0, 0);
    m.watchRow = 2;
    m.watchColumn = 4;
    run.SetDryColumn(2, 4, 0.5);
    run.input[2][4] = c.input;
    run.SubStep();
    EXPECT_EQ(static_cast<int>(m.innerStepDistances.size()), c.steps);
    if (c.method == 3) { EXPECT_EQ(run.Result("number_of_substeps", 2, 4), c.steps); }
  }
}

// Without a groundwater model a cell's base flow is QB-Red.Faktor times
// exp(distance / kelsqlat) over N sub-steps and nw inner steps, as a rate;
// "baseflow" ends the sub-step with the mean of its inner steps' rates.
TEST(UnsatRowWorker, BaseflowFollowsTheSubbasinLawPerInnerStep) {
  const struct {
    int method, subSteps, innerSteps;
  } cases[] = {{2, 2, 1}, {3, 1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method);
    Subbasin subbasin;
    subbasin.baseflow = 0.8;
    subbasin.kelsqlat = 4.0;
    WorkerRun run(Section(c.method, subbasin), FastLoam(5));
    UnsatProbe& m = run.Model();
    m.SetSubStepCount(c.subSteps);
    m.SetDumpOptions(1, 0, 0, 0);
    m.watchRow = 2;
    m.watchColumn = 4;
    std::vector<double> wet(5, run.Soil().WaterContentAtSuction(1, 0.3, -1.0, -1.0));
    wet[4] = kLoam.thetaS;
    run.SetColumn(2, 4, wet, 4, -0.4);
    run.input[2][4] = 5.0;
    run.SubStep();
    ASSERT_EQ(static_cast<int>(m.innerStepDistances.size()), c.innerSteps);
    const double f = kStepMinutes * 60.0 / c.subSteps / c.innerSteps * 1000.0;
    double expected = 0.0;
    for (const double distance : m.innerStepDistances)
      expected += 0.8 * std::exp(distance / 4.0) / (c.subSteps * f * c.innerSteps) / c.innerSteps;
    if (c.innerSteps > 1) { EXPECT_NE(m.innerStepDistances.front(), m.innerStepDistances.back()); }
    EXPECT_NEAR(m.baseflow_[2][4], expected, 1e-15 * expected * 1e3);
    EXPECT_GT(m.baseflow_[2][4], 0.0);
  }
}

// Water entering from below (a negative base flow) fills the unsaturated
// layers from the lowest one up; what a column saturated to the surface
// cannot hold returns at the surface as direct flow.
TEST(UnsatRowWorker, ColumnSaturatedToTheSurfaceReturnsWaterFromBelow) {
  const struct {
    const char* what;
    double room;  // mm free in layer 1
  } cases[] = {{"saturated", 0.0}, {"0.2 mm free at the top", 0.2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Subbasin subbasin;
    subbasin.baseflow = -0.5;  // mm per step, the table at the surface
    WorkerRun run(Section(2, subbasin), FastLoam(5));
    UnsatProbe& m = run.Model();
    std::vector<double> saturated(5, kLoam.thetaS);
    saturated[0] -= c.room / 100.0;
    run.SetColumn(2, 4, saturated, 0, 0.0);
    const double before = run.Water(2, 4);
    run.SubStep();
    EXPECT_NEAR(run.Result("directflow", 2, 4), 0.5 - c.room, 1e-12);
    EXPECT_NEAR(run.Water(2, 4) - before, c.room, 1e-12);
    EXPECT_EQ(run.Result("infiltration_excess", 2, 4), 0.0);
    EXPECT_EQ(m.groundwaterLevel_[2][4], 0.0);
    EXPECT_EQ(m.groundwaterDistance_[2][4], 0.0);
  }
}

// The threads share rows in any order; every grid and stack and the melt
// sum of the snow layers come out the same, bit for bit.
TEST(UnsatRowWorker, OneAndFourThreadsGiveIdenticalGrids) {
  const ThreadSettings restore;
  const auto run = [](int threads, double& melt) {
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    WorkerRun w(Section(3), UniformLoam(8, 0.15), 50, 40);
    UnsatProbe& m = w.Model();
    for (int r = 2; r < 50; ++r)
      for (int c = 2; c < 40; ++c) {
        w.SetDryColumn(r, c, 0.2 + 0.05 * ((r * 7 + c * 3) % 40));
        w.input[r][c] = (r * 13 + c * 5) % 9 * 4.5;
        w.potentialTranspiration[r][c] = 0.02 * ((r + c) % 5);
        w.potentialEvaporation[r][c] = 0.01 * ((r * c) % 4);
      }
    m.heat_.on = 1;
    m.layeredSnow_.on = 1;
    m.snowMelt = [](int r, int c) { return 0.1 / (r * 41 + c); };
    melt = 0.0;
    for (int j = 1; j <= 3; ++j) {
      w.SubStep(j);
      melt += m.SubStepSnowMelt();
    }
    return AllBits(w.domain);
  };
  double serialMelt = 0.0, parallelMelt = 0.0;
  const std::vector<unsigned char> serial = run(1, serialMelt);
  const std::vector<unsigned char> parallel = run(4, parallelMelt);
  EXPECT_TRUE(serial == parallel);
  EXPECT_EQ(std::memcmp(&serialMelt, &parallelMelt, sizeof serialMelt), 0);
  double rowOrder = 0.0;
  for (int j = 1; j <= 3; ++j) {
    double sum = 0.0;
    for (int r = 2; r < 50; ++r) {
      double row = 0.0;
      for (int c = 2; c < 40; ++c) row += 0.1 / (r * 41 + c);
      sum += row;
    }
    rowOrder += sum;
  }
  EXPECT_EQ(serialMelt, rowOrder);
}

// A river link whose code has no subbasin ends the sub-step with code 199
// after the loop, with one message, whatever the thread count.
TEST(UnsatRowWorker, RiverLinkWithoutSubbasinEndsWith199) {
  const ThreadSettings restore;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    omp_set_num_threads(threads);
    unsattest::UnsatSection section = Section(2);
    section.head[1] = "2   interaction";
    WorkerRun run(section, FastLoam(5));
    unsattest::AddGroundwaterGrids(run.domain, true);
    UnsatProbe& m = run.Model();
    m.SetGroundwaterActive(true);
    std::vector<TracerDescriptor> rows(1);
    ASSERT_EQ(run.InitTracers(rows), 0) << run.Console();
    run.domain.Grid("river_links")[3][7] = 9.0;
    int code = 0;
    try {
      run.SubStep();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 199);
    const std::string message =
        "\n\n -------- error! ---------------------------------------------\n\nThere is a river link "
        "\"9\" from the river link grid\nwhich is not valid for the current routing structure -> there is no "
        "routing \ndescription for a river with code 9\nPlease check your River link grid if there are cells "
        "defined as routing link 9 and replace those values by nodata (-9999).\n"
        "-------------------------------------------------------------\n\n";
    const std::string console = run.Console();
    const std::size_t first = console.find(message);
    ASSERT_NE(first, std::string::npos) << console;
    EXPECT_EQ(console.find("There is a river link", first + message.size()), std::string::npos) << console;
  }
}

// A draining base flow takes water above field capacity from the
// groundwater layer down: layers at field capacity give nothing and the
// level moves below them; what no layer has is left over.
TEST(UnsatRowWorker, DrainingBaseflowTakesWaterAboveFieldCapacityFromTheLevelDown) {
  unsattest::ColumnHarness h(unsattest::UniformSoil(kLoam, 5, 0.1), 5);
  richards::Column& col = *h.column;
  const double fieldCapacity = h.soil.WaterContentAtSuction(1, richards::kFieldCapacitySuction, -1.0, -1.0);
  const double dt = 600.0;
  const struct {
    const char* what;
    double above4, above5;  // content above field capacity in layers 4 and 5
    double b;               // m/s
    double loss4, loss5, notGiven;
    int level;
  } cases[] = {
      {"layer 4 gives all", 0.01, 0.2, 1e-6, 1e-6, 0.0, 0.0, 4},
      // 0.01 * 0.1 m / 600 s from layer 4, the rest from layer 5.
      {"layer 5 gives the rest", 0.01, 0.2, 3e-6, 0.01 * 0.1 / dt, 3e-6 - 0.01 * 0.1 / dt, 0.0, 5},
      {"nothing above field capacity", 0.0, 0.0, 1e-6, 0.0, 0.0, 1e-6, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    col.StartInnerStep(h.cell);
    for (int j = 1; j <= 5; ++j) col.theta[j] = fieldCapacity;
    col.theta[4] += c.above4;
    col.theta[5] += c.above5;
    const rowworker::BaseflowExchange e = rowworker::ExchangeBaseflow(h.soil, col, 5, c.b, dt, 3);
    EXPECT_EQ(col.loss[3], 0.0);
    EXPECT_NEAR(col.loss[4], c.loss4, 1e-18);
    EXPECT_NEAR(col.loss[5], c.loss5, 1e-18);
    EXPECT_NEAR(e.notGiven, c.notGiven, 1e-18);
    EXPECT_EQ(e.level, c.level);
    EXPECT_TRUE(e.moved);
    EXPECT_EQ(e.returnFlow, 0.0);
  }
}

// Irrigation drawn from the groundwater (origin 1) leaves the column in the
// step's first inner step, besides the base flow: the column's water falls
// by it, the base flow the river gets stays the law's, and the next
// sub-step draws nothing again. Up to the cell's pumping room (as the step
// end measured it) the column always holds it: a pump that takes all of it
// leaves no base flow. River water (origin 2) leaves nothing. Each cell:
// input = change of water + excess + interflow + base flow + the pumped
// water.
TEST(UnsatRowWorker, GroundwaterIrrigationLeavesTheColumnInTheFirstInnerStep) {
  for (const std::int32_t origin : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "origin " << origin);
    WorkerRun run(Section(2), UniformLoam(10, 0.1));
    unsattest::SuctionIrrigation(run.domain).origin = origin;
    run.Add("irrigation_codes", [&](int r, int c) { return run.domain.Inside(r, c) ? 1.0 : kNodata; });
    UnsatProbe& m = run.Model();
    const SoilRecord& soil = run.Soil();
    const double fieldCapacity = soil.WaterContentAtSuction(1, richards::kFieldCapacitySuction, -1.0, -1.0);
    // Unsaturated at 1 m of suction above the table in layer 7, saturated below.
    std::vector<double> contents(10, soil.WaterContentAtSuction(1, 1.0, -1.0, -1.0));
    for (int j = 7; j <= 10; ++j) contents[static_cast<std::size_t>(j - 1)] = kLoam.thetaS;
    const double* geodetic = m.geodeticHeads_[2][2];
    for (const int c : {2, 3, 4}) run.SetColumn(2, c, contents, 7, geodetic[6] - geodetic[0]);
    m.FillablePoreVolume();
    const double room = run.Result("Max_Pumping", 2, 2);
    ASSERT_NEAR(room, (kLoam.thetaS - fieldCapacity) * 1000.0 * 0.4, 1e-9);
    const double pumped[] = {0.0, 10.0, room};  // cells 2, 3 and 4
    for (const int c : {2, 3, 4}) run.domain.Grid("irrigation_amounts")[2][c] = pumped[c - 2];
    const double f = kStepMinutes * 60.0 * 1000.0;  // one sub-step: m/s to mm
    for (int subStep = 1; subStep <= 2; ++subStep) {
      double before[5] = {};
      for (const int c : {2, 3, 4}) before[c] = run.Water(2, c);
      run.SubStep(subStep);
      for (const int c : {2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "cell " << c << ", sub-step " << subStep);
        const double left = origin == 1 && subStep == 1 ? pumped[c - 2] : 0.0;
        const double out = run.Water(2, c) - before[c] + run.Result("infiltration_excess", 2, c) +
                           run.Result("interflow", 2, c) + m.baseflow_[2][c] * f + left;
        EXPECT_NEAR(out, 0.0, 1e-9);
        // The law's base flow where the column holds it besides the pumped
        // water; none where the pump took all there was, which the next
        // sub-step's lower table keeps so.
        if (origin == 1 && c == 4) {
          EXPECT_NEAR(m.baseflow_[2][c], 0.0, 1e-18);
        } else if (subStep == 1) {
          EXPECT_NEAR(m.baseflow_[2][c], m.baseflow_[2][2], 1e-12 * m.baseflow_[2][2]);
          EXPECT_GT(m.baseflow_[2][c], 0.0);
        }
      }
    }
  }
}

// Cells 2, 3 and 4 of row 2 of ten loam layers irrigated from the
// groundwater, with the groundwater model on: at field capacity above the
// table in layer 7, saturated below. Returns the field-capacity content.
double SetUpPumpedColumns(WorkerRun& run) {
  unsattest::SuctionIrrigation(run.domain).origin = 1;
  run.Add("irrigation_codes", [&](int r, int c) { return run.domain.Inside(r, c) ? 1.0 : kNodata; });
  UnsatProbe& m = run.Model();
  m.SetGroundwaterActive(true);
  const double fieldCapacity = run.Soil().WaterContentAtSuction(1, richards::kFieldCapacitySuction, -1.0, -1.0);
  std::vector<double> contents(10, fieldCapacity);
  for (int j = 7; j <= 10; ++j) contents[static_cast<std::size_t>(j - 1)] = kLoam.thetaS;
  const double* geodetic = m.geodeticHeads_[2][2];
  for (const int c : {2, 3, 4}) run.SetColumn(2, c, contents, 7, geodetic[6] - geodetic[0]);
  return fieldCapacity;
}

// With the groundwater model on, the column owes the groundwater the
// draining hand-over b of the next sub-step: the pumping room leaves it
// out, so a pump that takes all the room still lets the column give b in
// full. Each cell: input = change of water + excess + interflow + b + the
// pumped water; a drain the column could not give would show as "baseflow"
// below b and as water the groundwater moved on but the soil kept.
TEST(UnsatRowWorker, PumpAtItsRoomLeavesTheGroundwaterHandOverToTheColumn) {
  WorkerRun run(Section(2), UniformLoam(10, 0.1));
  // The room is the table layers' water, all the hand-over can drain.
  const double fieldCapacity = SetUpPumpedColumns(run);
  UnsatProbe& m = run.Model();
  const double f = kStepMinutes * 60.0 * 1000.0;  // one sub-step: m/s to mm
  const double b = 2e-7;                          // m/s: 0.72 mm in the sub-step
  const double handOver[] = {b, 0.0, -b};         // draining, none, filling; cells 2, 3 and 4
  for (const int c : {2, 3, 4}) m.baseflow_[2][c] = handOver[c - 2];
  m.FillablePoreVolume();
  const double full = (kLoam.thetaS - fieldCapacity) * 1000.0 * 0.4;
  EXPECT_NEAR(run.Result("Max_Pumping", 2, 2), full - b * f, 1e-9);
  for (const int c : {3, 4}) EXPECT_NEAR(run.Result("Max_Pumping", 2, c), full, 1e-9);
  double before[5] = {}, pumped[5] = {};
  for (const int c : {2, 3, 4}) {
    pumped[c] = run.Result("Max_Pumping", 2, c);
    run.domain.Grid("irrigation_amounts")[2][c] = pumped[c];
    before[c] = run.Water(2, c);
  }
  run.SubStep(1);
  for (const int c : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "cell " << c);
    EXPECT_NEAR(m.baseflow_[2][c], handOver[c - 2], 1e-18);
    const double out = run.Water(2, c) - before[c] + run.Result("infiltration_excess", 2, c) +
                       run.Result("interflow", 2, c) + handOver[c - 2] * f + pumped[c];
    EXPECT_NEAR(out, 0.0, 1e-9);
  }
}

// The groundwater model books what the column made of its hand-over: a
// drain within the water above field capacity is given in full; one of
// three times that water gets that water and tells the rest as not given;
// the irrigation pumped from the groundwater is told in the first sub-step
// only. Each cell: input = change of water + excess + interflow + what it
// gave the groundwater (hand-over less not given) + the pumped water.
TEST(UnsatRowWorker, ColumnTellsTheGroundwaterWhatItDidNotGiveAndWhatItPumped) {
  WorkerRun run(Section(2), UniformLoam(10, 0.1));
  const double fieldCapacity = SetUpPumpedColumns(run);
  UnsatProbe& m = run.Model();
  const SoilGroundwaterExchange* exchange = m.GetGroundwaterExchange();
  ASSERT_NE(exchange, nullptr);
  const double f = kStepMinutes * 60.0 * 1000.0;                   // one sub-step: m/s to mm
  const double drainable = (kLoam.thetaS - fieldCapacity) * 1000.0 * 0.4;  // mm
  const double handOver[] = {0.5 * drainable / f, 3.0 * drainable / f, 0.0};  // cells 2, 3 and 4
  const double notGiven[] = {0.0, 2.0 * drainable, 0.0};
  const double pumped[] = {0.0, 0.0, 10.0};
  double before[5] = {};
  for (const int c : {2, 3, 4}) {
    m.baseflow_[2][c] = handOver[c - 2];
    run.domain.Grid("irrigation_amounts")[2][c] = pumped[c - 2];
    before[c] = run.Water(2, c);
  }
  m.FillablePoreVolume();
  run.SubStep(1);
  for (const int c : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "cell " << c);
    EXPECT_NEAR(exchange->notGiven[2][c], notGiven[c - 2], 1e-9);
    EXPECT_EQ(exchange->pumped[2][c], pumped[c - 2]);
    const double out = run.Water(2, c) - before[c] + run.Result("infiltration_excess", 2, c) +
                       run.Result("interflow", 2, c) + handOver[c - 2] * f - exchange->notGiven[2][c] +
                       exchange->pumped[2][c];
    EXPECT_NEAR(out, 0.0, 1e-9);
  }
  run.SubStep(2);
  for (const int c : {2, 3, 4}) EXPECT_EQ(exchange->pumped[2][c], 0.0) << c;
}

// Within one layer (0.1 m, saturated content 0.43, 0.2 above the table) a
// table that rises 3 cm fills 3 cm of pores holding 0.2 with 0.23 of water:
// the groundwater gains 6.9 mm; one that falls 2 cm gives 4.6 mm back.
TEST(UnsatRowWorker, RechargeWithinTheGroundwaterLayerIsTheWaterTheTableMoves) {
  WorkerRun run(Section(2), FastLoam(5));
  UnsatProbe& m = run.Model();
  const double thetaS = kLoam.thetaS;
  // Layer 2 of 0.1 m from 99.9 down to 99.8 m.
  const std::vector<double> thickness(6, 0.1);
  const std::vector<double> bottoms{100.0, 99.9, 99.8, 99.7, 99.6, 99.5};
  const std::vector<double> saturated(6, thetaS);
  const std::vector<double> noFlux(6, 0.0);
  const auto content = [&](double table) {  // 0.2 above the table, saturated below it
    return (0.2 * (99.9 - table) + thetaS * (table - 99.8)) / 0.1;
  };
  const struct {
    double from, to, recharge;  // m, m, mm
  } cases[] = {{99.84, 99.87, 6.9}, {99.86, 99.84, -4.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "table from " << c.from << " to " << c.to);
    std::vector<double> start(6, thetaS), now(6, thetaS);
    start[2] = content(c.from);
    now[2] = content(c.to);
    const double r = m.GroundwaterRecharge(2, c.from, 2, c.to, 600.0, 0.0, now.data(), start.data(),
                                           saturated.data(), thickness.data(), bottoms.data(), noFlux.data(), 0.0,
                                           0.0);
    EXPECT_NEAR(r, c.recharge, 1e-9);
  }
}

}  // namespace

// "SB_1_grid" after a sub-step is the root zone's mean water content, the
// same quantity set-up writes (UnsatIrrigationGrids) and the irrigation
// thresholds (contents of layer 2) are compared with, for roots ending at
// and inside a layer. The
// mean relative saturation would be this over theta_sat (0.43), so below
// SBHIGH would never be reached.
TEST(UnsatRowWorker, RootZoneMoistureIsTheMeanWaterContentAsAtSetUp) {
  WorkerRun run(Section(2), UniformLoam(8, 0.15));
  UnsatProbe& m = run.Model();
  const std::vector<double> contents = {0.40, 0.30, 0.25, 0.22, 0.20, 0.20, 0.20, 0.20};
  const struct {
    int c;
    double rootDepth;  // m
  } cells[] = {{2, 0.3}, {3, 0.4}, {4, 0.1}};
  for (const auto& cell : cells) {
    const double* geodetic = m.geodeticHeads_[2][cell.c];
    run.SetColumn(2, cell.c, contents, run.Layers(), geodetic[run.Layers()] - geodetic[0]);
    run.rootDepth[2][cell.c] = cell.rootDepth;
  }
  run.SubStep();
  double** const sb1 = run.domain.Grid("SB_1_grid");
  for (const auto& cell : cells) {
    SCOPED_TRACE(testing::Message() << "column " << cell.c);
    const double* theta = m.theta_[2][cell.c];
    // The roots the worker used; the column after the sub-step.
    const double zr = run.Result("ROOTgrid", 2, cell.c) / 1000.0;
    ASSERT_GT(zr, 0.0);
    double water = 0.0, top = 0.0;
    for (int j = 1; j <= run.Layers() && top < zr; ++j) {
      water += theta[j] * (std::min(top + 0.15, zr) - top);
      top += 0.15;
    }
    EXPECT_NEAR(sb1[2][cell.c], water / zr, 1e-12);
    EXPECT_GT(sb1[2][cell.c], 0.2);
    EXPECT_LT(sb1[2][cell.c], 0.43);
  }
}
