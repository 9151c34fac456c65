// The head solver against analytic solutions (Theis, Dupuit, a linear
// confined profile), its mass balance, its coupling with the soil and the
// edge cases of its rules.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/exactsum.h"
#include "groundwater/gwflow_cell.h"
#include "gw_fixture.h"

namespace {

using gwtest::GroundwaterProbe;
using gwtest::GroundwaterRun;
using gwtest::kNodata;
using gwtest::Section;
using gwtest::Shape;
using G = gwflowclass;

// The Theis well function W(u) = E1(u) from its series
// -gamma - ln u + sum (-1)^(k+1) u^k / (k k!), independent of the model.
double WellFunction(double u) {
  double sum = -0.5772156649015329 - std::log(u);
  double term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= u / k;
    sum += (k % 2 == 1 ? 1.0 : -1.0) * term / k;
  }
  return sum;
}

void Fill(GroundwaterRun& run, const std::string& name, double value) { gwtest::Fill(run.domain, name, value); }
using gwtest::Steps;

Section SolverSection(const std::string& method, const std::string& maxiter, const std::string& maxerror,
                      const std::string& sor, int layers = 2, const std::string& alpha = "1.0") {
  Section section;
  section.head = {method + " method", maxiter + " maxiter", maxerror + " maxerror_allowed", alpha + " alpha",
                  sor + " sor-parameter", "0 grid read parameter"};
  section.layerCount = layers;
  return section;
}

// Outside oracle: Theis (1935). Q = 1e-3 m3/s from a confined layer with
// T = 1e-3 m2/s and S = 1e-2; after one day u = r^2 S / (4 T t) is 0.0723 at
// 50 m and 0.289 at 100 m, s = Q / (4 pi T) W(u) = 0.169 m and 0.074 m.
TEST(GroundwaterSolver, WellDrawdownFollowsTheis) {
  SolverSection("1", "20000", "1e-6", "1.8").Write();
  Shape shape{101, 101, false, 10.0};
  GroundwaterRun run(2, {}, shape);
  Fill(run, "[elevation_model]", 400.0);
  Fill(run, "gw_kolmation_1", 0.0);
  Fill(run, "gw_k_x_2", 1e-4);  // 10 m thick: T = 1e-3 m2/s
  Fill(run, "gw_k_y_2", 1e-4);
  Fill(run, "gw_storage_coeff_2", 1e-2);
  const double q = 1e-3;  // m3/s
  run.domain.Data("gw_boundary_fix_q_2")[51][51] = -q / (10.0 * 10.0);
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  model->SetStatus(1);
  const double start = model->layers_[2].heads.rows[51][56];
  Steps(*model, 24);
  double** h = model->layers_[2].heads.rows;
  const double t = 86400.0, T = 1e-3, S = 1e-2;
  for (int cells : {5, 10}) {
    const double r = 10.0 * cells;
    const double expected = q / (4.0 * M_PI * T) * WellFunction(r * r * S / (4.0 * T * t));
    SCOPED_TRACE(r);
    for (const auto& [row, column] : {std::pair{51, 51 + cells}, std::pair{51 - cells, 51}})
      EXPECT_NEAR(start - h[row][column], expected, 0.05 * expected) << row << "," << column;
  }
  // The edges stay outside the cone.
  EXPECT_NEAR(h[1][51], start, 1e-4);
  EXPECT_NEAR(h[51][101], start, 1e-4);
}

// Steady heads of a strip of n cells of width dx between the fixed heads
// h[0] and h[n - 1] over a bottom at 0, with recharge R (m/s) on every free
// cell: each face carries its cells' harmonic mean of K h times the head
// difference. Picard iteration on the tridiagonal system (Thomas).
std::vector<double> HarmonicFaceStripHeads(double h1, double h2, double R, double K, double dx, int n) {
  std::vector<double> h(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) h[static_cast<std::size_t>(i)] = h1 + (h2 - h1) * i / (n - 1);
  std::vector<double> lower(h.size()), diagonal(h.size()), upper(h.size()), right(h.size());
  for (int pass = 0; pass < 1000; ++pass) {
    const auto face = [&](std::size_t i) {  // between cells i and i + 1
      const double a = K * h[i], b = K * h[i + 1];
      return 2.0 * a * b / (a + b);
    };
    for (std::size_t i = 1; i + 1 < h.size(); ++i) {
      lower[i] = face(i - 1);
      upper[i] = face(i);
      diagonal[i] = -(lower[i] + upper[i]);
      right[i] = -R * dx * dx;
    }
    diagonal.front() = diagonal.back() = 1.0;
    upper.front() = lower.back() = 0.0;
    right.front() = h1;
    right.back() = h2;
    for (std::size_t i = 1; i < h.size(); ++i) {
      const double m = lower[i] / diagonal[i - 1];
      diagonal[i] -= m * upper[i - 1];
      right[i] -= m * right[i - 1];
    }
    std::vector<double> next(h.size());
    next.back() = right.back() / diagonal.back();
    for (std::size_t i = h.size() - 1; i-- > 0;) next[i] = (right[i] - upper[i] * next[i + 1]) / diagonal[i];
    double change = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i) change = std::max(change, std::fabs(next[i] - h[i]));
    h = next;
    if (change < 1e-13) break;
  }
  return h;
}

// Outside oracle: steady Dupuit flow between two fixed heads with uniform
// recharge R, h^2 = h1^2 - (h1^2 - h2^2) x / L + (R / K) x (L - x), for
// h1 = 10 m, h2 = 5 m, L = 1000 m, K = 1e-2 m/s (Dupuit-Forchheimer; without
// recharge h(500) = sqrt(62.5) = 7.906 m). The
// recharge is the strip's fixed inflow per area; every cell is checked. The
// faces take the harmonic mean of the cells' K h, not the mean of h^2 that
// the parabola integrates: with 25 m cells that costs up to 0.02 % of h
// (1.8e-4 h measured). The steady heads of those faces' own equations,
// solved apart, the runs meet to 1e-7 m: the sweeps stop once no head moves
// by more than 1e-9 m (3e-9 m left), the line-implicit runs carry the rest
// of their approach (6e-8 m after 600 hours).
// The strip lies in a row and in a column: the line-implicit sweeps take
// the north and south exchange from the iterate, so they reach the mound
// in a column as in a row. They store with the layer's own coefficient
// (0.1), the point relaxation below the layer's top with layer 1's (1e-5):
// the line-implicit method gets there over more steps.
TEST(GroundwaterSolver, UnconfinedStripWithRechargeReachesTheDupuitMound) {
  struct Case {
    const char* method;
    double recharge;  // m/s
    bool inColumn;
    int steps;
  };
  for (const Case& test : {Case{"1", 0.0, false, 10}, Case{"1", 1e-6, false, 10}, Case{"1", 1e-6, true, 10},
                           Case{"2", 1e-6, false, 600}, Case{"2", 1e-6, true, 600}}) {
    SCOPED_TRACE(std::string("method ") + test.method + ", R " + std::to_string(test.recharge) +
                 (test.inColumn ? ", in a column" : ", in a row"));
    SolverSection(test.method, "100000", "1e-9", "1.8").Write();
    Shape shape{test.inColumn ? 41 : 1, test.inColumn ? 1 : 41, false, 25.0};
    GroundwaterRun run(2, {}, shape);
    Fill(run, "[elevation_model]", 40.0);
    Fill(run, "groundwater_distance", -32.0);
    Fill(run, "gw_kolmation_1", 0.0);
    Fill(run, "aquifer_thickness_2", 37.5);  // bottom at 0 below the soil's 2.5 m
    Fill(run, "gw_k_x_2", 1e-2);
    Fill(run, "gw_k_y_2", 1e-2);
    Fill(run, "gw_storage_coeff_1", 1e-5);
    Fill(run, "gw_boundary_fix_q_2", test.recharge);
    auto cell = [&](double** grid, int k) -> double& { return test.inColumn ? grid[k][1] : grid[1][k]; };
    cell(run.domain.Data("gw_boundary_fix_h_2"), 1) = 10.0;
    cell(run.domain.Data("gw_boundary_fix_h_2"), 41) = 5.0;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    Steps(*model, test.steps);
    double** h = model->layers_[2].heads.rows;
    const double L = 1000.0, K = 1e-2;
    const std::vector<double> discrete = HarmonicFaceStripHeads(10.0, 5.0, test.recharge, K, 25.0, 41);
    for (int k = 1; k <= 41; ++k) {
      const double x = 25.0 * (k - 1);
      const double expected = std::sqrt(100.0 - 75.0 * x / L + test.recharge / K * x * (L - x));
      EXPECT_NEAR(cell(h, k), expected, 3e-4 * expected) << k;
      EXPECT_NEAR(cell(h, k), discrete[static_cast<std::size_t>(k - 1)], 1e-7) << k;
    }
    EXPECT_EQ(cell(h, 1), 10.0);
    EXPECT_EQ(cell(h, 41), 5.0);
    // Steady: every free cell takes in its recharge and passes it on.
    double** balance = model->layers_[2].grids[G::kBalance].rows;
    for (int k = 2; k <= 40; ++k) EXPECT_NEAR(cell(balance, k), 0.0, 1e-6) << k;
  }
}

// Outside oracle: a confined strip of N free cells that drains through a
// fixed head h0 at its west end and has no flow at its east end. Per cell
// S A dh_i/dt = C (h_(i-1) - 2 h_i + h_(i+1)) with C = T dy / dx, the last
// cell having one face; the matrix (2 -1; -1 2 -1; ...; -1 1) has the
// eigenvalues 4 sin^2((2k - 1) pi / (2 (2N + 1))) with the eigenvectors
// sin((2k - 1) pi i / (2N + 1)). Started in the first mode, every cell
// recedes as h_i - h0 = a sin(pi i / (2N + 1)) exp(-t / tau), the linear
// reservoir with tau = S dx^2 / (4 T sin^2(pi / (2 (2N + 1)))).
TEST(GroundwaterSolver, DrainingStripRecedesExponentially) {
  const int n = 5;  // free cells
  const double dx = 10.0, T = 1e-3, S = 0.1, h0 = 30.0, a = 2.0;
  const double tau = S * dx * dx / (4.0 * T * std::pow(std::sin(M_PI / (2.0 * (2 * n + 1))), 2));
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    SolverSection(method, "2000", "1e-9", "1.5").Write();
    Shape shape{1, n + 1, false, dx};
    GroundwaterRun run(2, {}, shape);
    Fill(run, "[elevation_model]", 20.0);
    Fill(run, "groundwater_distance", 8.0);
    Fill(run, "gw_kolmation_1", 0.0);
    Fill(run, "gw_k_x_2", T / 10.0);  // 10 m thick
    Fill(run, "gw_k_y_2", T / 10.0);
    Fill(run, "gw_storage_coeff_2", S);
    run.domain.Data("gw_boundary_fix_h_2")[1][1] = h0;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    auto mode = [&](int c) { return std::sin(M_PI * (c - 1) / (2.0 * n + 1.0)); };
    auto& layer = model->layers_[2];
    for (int c = 1; c <= n + 1; ++c) layer.heads.rows[1][c] = layer.oldHeads.rows[1][c] = h0 + a * mode(c);
    const int steps = 34;  // about one time constant
    Steps(*model, steps);
    // Implicit sub-steps of dt = 900 s lag the exponential by about
    // m (dt / tau)^2 / 2 after m sub-steps: 0.36 % here.
    const double t = steps * 3600.0, lag = t / 900.0 * std::pow(900.0 / tau, 2) / 2.0;
    const double decay = std::exp(-t / tau);
    for (int c = 2; c <= n + 1; ++c) {
      const double expected = a * mode(c) * decay;
      EXPECT_NEAR(layer.heads.rows[1][c] - h0, expected, 1.2 * lag * expected + 1e-6) << c;
    }
  }
}

// Analytic: between two fixed heads a confined layer of constant
// transmissivity has a linear steady profile.
TEST(GroundwaterSolver, LineImplicitPassGivesTheLinearConfinedProfile) {
  SolverSection("2", "1", "1e-6", "1").Write();
  Shape shape{1, 21, false, 10.0};
  GroundwaterRun run(2, {}, shape);
  Fill(run, "[elevation_model]", 20.0);
  Fill(run, "groundwater_distance", 8.0);
  Fill(run, "gw_kolmation_1", 0.0);
  Fill(run, "gw_storage_coeff_2", 1e-12);
  run.domain.Data("gw_boundary_fix_h_2")[1][1] = 30.0;
  run.domain.Data("gw_boundary_fix_h_2")[1][21] = 25.0;
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  model->SetStatus(1);
  Steps(*model, 2);
  double** h = model->layers_[2].heads.rows;
  for (int c = 1; c <= 21; ++c) EXPECT_NEAR(h[1][c], 30.0 - 5.0 * (c - 1) / 20.0, 1e-6) << c;
  EXPECT_EQ(model->iterationCount_, 1);
}

// With alpha 1 and converged sweeps the storage change of the layer is the
// well's withdrawal, and every cell balances, the well's included (its
// fixed flux is part of its balance). The line-implicit sweeps once took
// the north and south flows from the old heads: the cells did not balance.
TEST(GroundwaterSolver, StorageChangeOfTheLayerIsTheWellsWithdrawal) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    SolverSection(method, "100000", "1e-9", "1.8").Write();
    Shape shape{21, 21, false, 10.0};
    GroundwaterRun run(2, {}, shape);
    Fill(run, "[elevation_model]", 400.0);
    Fill(run, "gw_kolmation_1", 0.0);
    Fill(run, "gw_storage_coeff_2", 1e-2);
    const double q = 1e-4;  // m3/s
    run.domain.Data("gw_boundary_fix_q_2")[11][11] = -q / 100.0;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    Steps(*model, 1, 1);
    const auto& layer = model->layers_[2];
    double stored = 0.0;  // m3
    for (int r = 1; r <= 21; ++r)
      for (int c = 1; c <= 21; ++c) stored += (layer.heads.rows[r][c] - layer.oldHeads.rows[r][c]) * 1e-2 * 100.0;
    const double dt = 900.0;
    // maxerror_allowed x S x A x cells.
    EXPECT_NEAR(stored, -q * dt, 1e-9 * 1e-2 * 100.0 * 441);
    double** balance = layer.grids[G::kBalance].rows;
    double worst = 0.0;
    for (int r = 1; r <= 21; ++r)
      for (int c = 1; c <= 21; ++c) worst = std::max(worst, std::fabs(balance[r][c]));
    // mm; the well draws 0.9 m3, 90 mm over its cell.
    EXPECT_LT(worst, 1e-4);
  }
}

// One cell, no neighbours, a fixed flux q in both layers: the head rises by
// q dt / S every sub-step, the balance stays 0 and the budget books q A dt.
// Layer 2 starts below its top: the point relaxation stores there with
// layer 1's coefficient, the line-implicit method with the layer's own.
TEST(GroundwaterSolver, FixedFluxOfALoneCellIsInItsBalance) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    SolverSection(method, "50", "1e-9", "1").Write();
    Shape shape{1, 1, false, 100.0};
    GroundwaterRun run(2, {}, shape);
    Fill(run, "gw_kolmation_1", 0.0);
    Fill(run, "groundwater_distance", -3.0);  // below the soil's 2.5 m
    Fill(run, "gw_storage_coeff_1", 0.2);
    const double q = 1e-6;  // m/s
    Fill(run, "gw_boundary_fix_q_1", q);
    Fill(run, "gw_boundary_fix_q_2", q);
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    Steps(*model, 2);
    for (int l = 1; l <= 2; ++l) {
      const auto& layer = model->layers_[static_cast<std::size_t>(l)];
      const double S = l == 1 || std::string(method) == "1" ? 0.2 : 0.1;
      EXPECT_NEAR(layer.heads.rows[1][1] - layer.oldHeads.rows[1][1], q * 900.0 / S, 1e-12) << l;
      EXPECT_NEAR(layer.grids[G::kBalance].rows[1][1], 0.0, 1e-9) << l;  // not 1000 q dt = 0.9 mm
    }
    model->FlushOutputs();
    const gwtest::Budget budget = gwtest::ReadBudget(model->budgetFile_);
    ASSERT_EQ(budget.rows.size(), 2u);
    for (const auto& row : budget.rows) {
      const double inflow = q * 1e4 * 3600.0;  // m3 per step
      EXPECT_NEAR(budget.At(row, 2, "basin", "fixq"), inflow, 1e-5);
      EXPECT_NEAR(budget.At(row, 2, "basin", "dS"), inflow, 1e-5);
      EXPECT_NEAR(budget.At(row, 2, "basin", "solver"), 0.0, 1e-5);
      // Layer 1 hands what came in to the soil.
      EXPECT_NEAR(budget.At(row, 1, "basin", "fixq"), inflow, 1e-5);
      EXPECT_NEAR(budget.At(row, 1, "basin", "soil"), -inflow, 1e-5);
      EXPECT_NEAR(budget.At(row, 1, "basin", "dS"), 0.0, 1e-5);
    }
  }
}

// Two subbasins side by side, leakage between the layers, a fixed head in
// subbasin 1 and a well in subbasin 2 of layer 2, four sub-steps per step:
// every term of every layer and subbasin adds up to the storage change, the
// basin's columns are the subbasins' sums, what leaves one subbasin or one
// layer enters the other, the well's inflow is q A dt summed over the
// sub-steps, and layer 1 hands its storage change to the soil ("baseflow").
TEST(GroundwaterSolver, BudgetOfEveryLayerAndSubbasinCloses) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    SolverSection(method, "1000", "1e-9", "1.5").Write();
    Shape shape{6, 8, false, 100.0};
    shape.zones = 2;
    GroundwaterRun run(2, {}, shape);
    Fill(run, "gw_storage_coeff_2", 1e-2);
    const double q = 2e-6;  // m/s
    run.domain.Data("gw_boundary_fix_q_2")[4][7] = q;
    run.domain.Data("gw_boundary_fix_h_2")[3][1] = 396.0;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    Steps(*model, 3);
    // A step of one sub-step: the soil's grid holds all it hands over.
    Steps(*model, 1, 1);
    double handed = 0.0;
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 8; ++c) handed += run.domain.Data("baseflow")[r][c] * 1e4 * 900.0;
    model->FlushOutputs();
    const gwtest::Budget budget = gwtest::ReadBudget(model->budgetFile_);
    ASSERT_EQ(budget.rows.size(), 4u);
    const char* terms[] = {"edge", "fixh", "fixq", "leak", "soil", "river", "solver"};
    for (const auto& row : budget.rows) {
      for (int l = 1; l <= 2; ++l) {
        for (const char* zone : {"1", "2", "basin"}) {
          double sum = 0.0;
          for (const char* term : terms) sum += budget.At(row, l, zone, term);
          EXPECT_NEAR(budget.At(row, l, zone, "dS"), sum, 1e-6) << l << " " << zone;
          EXPECT_EQ(budget.At(row, l, zone, "river"), 0.0);
        }
        // The file carries 12 digits of each column: of the basin's and of
        // each subbasin's, which may nearly cancel.
        for (const char* term : terms) {
          const double basin = budget.At(row, l, "basin", term);
          const double one = budget.At(row, l, "1", term), two = budget.At(row, l, "2", term);
          EXPECT_NEAR(basin, one + two, 1e-11 * (std::fabs(basin) + std::fabs(one) + std::fabs(two))) << term;
        }
        EXPECT_EQ(budget.At(row, l, "basin", "edge"), 0.0);
        EXPECT_EQ(budget.At(row, l, "1", "edge"), -budget.At(row, l, "2", "edge"));
        EXPECT_NE(budget.At(row, l, "1", "edge"), 0.0);
        // The balance of the free cells: 0 with alpha 1 and converged sweeps.
        EXPECT_NEAR(budget.At(row, l, "basin", "solver"), 0.0, 1e-4);
      }
      EXPECT_NE(budget.At(row, 2, "basin", "leak"), 0.0);
      EXPECT_NEAR(budget.At(row, 1, "basin", "leak"), -budget.At(row, 2, "basin", "leak"), 1e-6);
      const double seconds = &row == &budget.rows.back() ? 900.0 : 3600.0;
      EXPECT_NEAR(budget.At(row, 2, "2", "fixq"), q * 1e4 * seconds, 1e-6);
      EXPECT_EQ(budget.At(row, 2, "1", "fixq"), 0.0);
      EXPECT_NE(budget.At(row, 2, "1", "fixh"), 0.0);
      EXPECT_EQ(budget.At(row, 2, "2", "fixh"), 0.0);
      EXPECT_EQ(budget.At(row, 2, "basin", "soil"), 0.0);
      EXPECT_NEAR(budget.At(row, 1, "basin", "dS"), 0.0, 1e-5);
      EXPECT_NE(budget.At(row, 1, "basin", "soil"), 0.0);
    }
    EXPECT_NE(handed, 0.0);
    EXPECT_NEAR(budget.At(budget.rows.back(), 1, "basin", "soil"), handed, 1e-5);
  }
}

// The soil takes a hand-over in its sub-step after the one that made it and
// tells what its column did not give and what it pumped for irrigation. Two
// runs alike but for those marks, with a fixed head 20 m below the surface
// (far below the 2.5 m column) beside two free cells: the step that books
// the marks differs by exactly their volumes. What the column did not give
// goes back to the fixed head at its cell and out of the aquifer's storage
// at a free cell; the pumped water comes from the soil and leaves through
// the well; the budget still closes and the marks are cleared once booked.
TEST(GroundwaterSolver, BudgetBooksWhatTheSoilGaveOfTheHandOverAndWhatItPumped) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    SolverSection(method, "1000", "1e-9", "1.5", 1).Write();
    const Shape shape{1, 3, false, 100.0};
    const double area = 1e4;  // m2
    std::vector<gwtest::Budget> budgets;
    for (const bool marked : {false, true}) {
      GroundwaterRun run(1, {}, shape);
      run.domain.Data("gw_boundary_fix_h_1")[1][1] = 380.0;
      run.domain.AddZoneCellGrid("not_given");
      run.domain.AddZoneCellGrid("pumped");
      SoilGroundwaterExchange exchange{run.domain.Data("not_given"), run.domain.Data("pumped")};
      GroundwaterProbe* model = run.Build();
      ASSERT_EQ(run.error, 0) << run.Console();
      model->SetSoilExchange(&exchange);
      model->SetStatus(1);
      Steps(*model, 1);
      if (marked) {
        exchange.notGiven[1][1] = 30.0;  // mm
        exchange.notGiven[1][2] = 2.0;
        exchange.pumped[1][3] = 5.0;
      }
      Steps(*model, 1, 1);
      for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(exchange.notGiven[1][c], 0.0) << c;
        EXPECT_EQ(exchange.pumped[1][c], 0.0) << c;
      }
      model->FlushOutputs();
      budgets.push_back(gwtest::ReadBudget(model->budgetFile_));
    }
    const gwtest::Budget& budget = budgets[1];
    ASSERT_EQ(budget.rows.size(), 2u);
    ASSERT_EQ(budgets[0].rows.size(), 2u);
    EXPECT_EQ(budget.rows[0], budgets[0].rows[0]);
    const std::vector<double>& plain = budgets[0].rows[1];
    const std::vector<double>& row = budget.rows[1];
    const struct {
      const char* term;
      double change;  // m3
    } changes[] = {{"soil", (5.0 - 30.0 - 2.0) / 1000.0 * area}, {"fixh", 30.0 / 1000.0 * area},
                   {"dS", -2.0 / 1000.0 * area}, {"pump", -5.0 / 1000.0 * area}, {"edge", 0.0},
                   {"fixq", 0.0}, {"leak", 0.0}, {"river", 0.0}, {"solver", 0.0}};
    for (const auto& [term, change] : changes)
      for (const char* zone : {"1", "basin"})
        EXPECT_NEAR(budget.At(row, 1, zone, term) - budget.At(plain, 1, zone, term), change, 1e-6)
            << term << " " << zone;
    EXPECT_EQ(budget.At(plain, 1, "basin", "pump"), 0.0);
    double terms = 0.0;
    for (const char* term : {"edge", "fixh", "fixq", "leak", "soil", "river", "solver", "pump"})
      terms += budget.At(row, 1, "basin", term);
    EXPECT_NEAR(budget.At(row, 1, "basin", "dS"), terms, 1e-6);
    // The pumping columns follow the groups of every layer.
    EXPECT_EQ(budget.names[budget.names.size() - 2], "L1_1_pump[m3]");
    EXPECT_EQ(budget.names.back(), "L1_basin_pump[m3]");
  }
}

// The budget is the exact sum of every volume of every cell: the step's
// line equals, to the last bit, the sums of the volumes the cells' inflows
// and heads give, each added on its own. Fixed heads stand beside each
// other and beside free cells, one cell is glacierized, one half so, and
// cells of one zone differ in width, so that some faces between cells of a
// zone cancel exactly and some do not.
TEST(GroundwaterSolver, BudgetLineIsTheExactSumOfEveryCellsVolumes) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(std::string("method ") + method);
    SolverSection(method, "1000", "1e-9", "1.5").Write();
    Shape shape{7, 8, true, 100.0};
    shape.zones = 2;
    GroundwaterRun run(2, {}, shape);
    Fill(run, "gw_storage_coeff_2", 1e-2);
    run.domain.AddZoneCellGrid("RelCellArea", 1.0);
    run.domain.AddGrid("csx.asc", "CellSizeX", [&](int r, int c) { return shape.Inside(r, c) ? (c >= 6 && r % 2 == 1 ? 120.0 : 100.0) : kNodata; });
    run.domain.AddZoneCellGrid("CellSizeY", 100.0);
    run.domain.AddGrid("glacier.asc", "GlacierizedCells", [&](int r, int c) {
      return !shape.Inside(r, c) ? kNodata : r == 6 && c == 7 ? 1.0 : r == 2 && c == 7 ? 0.5 : 0.0;
    });
    for (int l = 1; l <= 2; ++l) {
      double** fixedHead = run.domain.Data("gw_boundary_fix_h_" + std::to_string(l));
      fixedHead[3][3] = fixedHead[3][4] = fixedHead[4][3] = 396.0 + l;
    }
    run.domain.Data("gw_boundary_fix_q_2")[5][6] = -2e-6;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    Steps(*model, 1);
    model->FlushOutputs();
    constexpr int kTerms = G::kBudgetTermCount, kZones = 3;  // no zone, 1, 2
    std::vector<ExactSum> sums(2 * kTerms * kZones);
    auto sum = [&](int l, int term, int zone) -> ExactSum& { return sums[((l - 1) * kTerms + term) * kZones + zone]; };
    const int subSteps = model->GetSubStepCount();
    model->BeginStep(0, 2, 1, 1, 2001, 0);
    for (int j = 1; j <= subSteps; ++j) {
      model->SolveHeads(0, 2, 1, 1, 2001, j);
      const GroundwaterProbe::StepView v = model->MakeStepView();
      double** baseflow = run.domain.Data("baseflow");
      for (int l = 1; l <= 2; ++l) {
        const GroundwaterProbe::LayerView g = model->MakeLayerView(l);
        double** leakAbove = l == 2 ? model->MakeLayerView(1).leak : nullptr;
        double** leakBelow = l == 1 ? g.leak : nullptr;
        double** storageOne = model->MakeLayerView(1).storage;
        for (int r = 1; r <= shape.rows; ++r)
          for (int c = 1; c <= shape.columns; ++c) {
            if (!v.Own(r, c) || g.Glacier(v, r, c) >= 1.0) continue;
            const double area = v.Dx(r, c) * v.Dy(r, c);
            const GroundwaterProbe::LayerView::Inflows in = g.CellInflows(v, leakAbove, leakBelow, r, c);
            const bool fixed = g.fixedHead[r][c] > kNodata;
            const double q = !fixed && g.fixedFlux[r][c] > kNodata ? g.fixedFlux[r][c] * area * v.dt : 0.0;
            const double s = method[0] == '1' && g.hOld[r][c] < g.top[r][c] ? storageOne[r][c] : g.storage[r][c];
            const double stored = (g.h[r][c] - g.hOld[r][c]) * s * area;
            const int zone = static_cast<int>(v.zone[r][c]);
            const int rest = fixed ? G::kFixedHeadInflow : G::kSolverInflow;
            const std::pair<double, std::pair<int, int>> faces[] = {
                {in.north, {r - 1, c}}, {in.east, {r, c + 1}}, {in.south, {r + 1, c}}, {in.west, {r, c - 1}}};
            for (const auto& [face, neighbour] : faces) {
              if (face == 0.0) continue;
              if (v.zone[neighbour.first][neighbour.second] != v.zone[r][c]) sum(l, G::kEdgeInflow, zone) += face;
              sum(l, rest, zone) -= face;
            }
            for (const double leak : {in.up, in.down}) {
              sum(l, G::kLeakageInflow, zone) += leak;
              sum(l, rest, zone) -= leak;
            }
            sum(l, G::kFixedFluxInflow, zone) += q;
            sum(l, rest, zone) -= q;
            sum(l, G::kStorageChange, zone) += stored;
            sum(l, rest, zone) += stored;
            if (l == 1) {
              sum(l, G::kStorageChange, zone) += baseflow[r][c] * area * v.dt;
              sum(l, G::kSoilInflow, zone) += baseflow[r][c] * area * v.dt;
            }
          }
      }
    }
    model->EndStep(0, 2, 1, 1, 2001, 0);
    ASSERT_EQ(model->budgetCount_, 1);
    const double* line = model->budgetValues_.data();
    for (int l = 1; l <= 2; ++l)
      for (int term = 0; term < kTerms; ++term) {
        ExactSum basin = sum(l, term, 0);
        for (int z = 1; z < kZones; ++z) {
          EXPECT_EQ(line[((l - 1) * kZones + z - 1) * kTerms + term], sum(l, term, z).Value() + 0.0)
              << "layer " << l << " zone " << z << " term " << term;
          basin += sum(l, term, z);
        }
        EXPECT_EQ(line[((l - 1) * kZones + kZones - 1) * kTerms + term], basin.Value() + 0.0)
            << "layer " << l << " term " << term;
      }
  }
}

TEST(GroundwaterSolver, LayerOneFollowsTheSoilAndHandsItsStorageChangeBack) {
  SolverSection("1", "1000", "1e-8", "1").Write();
  GroundwaterRun run;
  run.domain.AddZoneCellGrid("GlacierizedCells", 0.0);
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  model->SetStatus(1);
  run.domain.Data("GlacierizedCells")[3][3] = 1.0;
  double** distance = run.domain.Data("groundwater_distance");
  distance[2][3] = -0.4;
  distance[3][3] = -0.4;
  model->BeginStep(0, 1, 1, 1, 2001, 0);
  model->SolveHeads(0, 1, 1, 1, 2001, 1);
  const auto& one = model->layers_[1];
  // Reset from the soil on a solved cell, untouched on a glaciated one.
  EXPECT_DOUBLE_EQ(one.oldHeads.rows[2][3], -0.4 + gwtest::Elevation(2, 3));
  EXPECT_DOUBLE_EQ(one.oldHeads.rows[3][3], -1.0 + gwtest::Elevation(3, 3));
  double** baseflow = run.domain.Data("baseflow");
  double** storage = run.domain.Data("gw_storage_coeff_1");
  for (int r = 1; r <= gwtest::kRows; ++r)
    for (int c = 2; c <= gwtest::kColumns; ++c) {
      const double expected =
          r == 3 && c == 3 ? 0.0 : (one.oldHeads.rows[r][c] - one.heads.rows[r][c]) * storage[r][c] / 900.0;
      EXPECT_DOUBLE_EQ(baseflow[r][c], expected) << r << "," << c;
    }
  EXPECT_NE(baseflow[2][3], 0.0);
}

TEST(GroundwaterSolver, EdgeCasesOfTheRules) {
  struct Case {
    const char* name;
    const char* method;
    const char* maxiter;
    const char* moduleSwitch;
    std::function<void(GroundwaterRun&)> prepare;
    std::function<void(GroundwaterRun&, GroundwaterProbe&)> check;
  };
  const Case cases[] = {
      {"maxiter 1 makes one sweep", "1", "1", "1", [](GroundwaterRun&) {},
       [](GroundwaterRun&, GroundwaterProbe& m) { EXPECT_EQ(m.iterationCount_, 1); }},
      {"a fixed head stays", "1", "50", "1",
       [](GroundwaterRun& run) { run.domain.Data("gw_boundary_fix_h_2")[2][3] = 395.0; },
       [](GroundwaterRun&, GroundwaterProbe& m) {
         EXPECT_EQ(m.layers_[2].heads.rows[2][3], 395.0);
         EXPECT_EQ(m.layers_[2].grids[G::kHeadOldOld].rows[2][3], 395.0);
         EXPECT_EQ(m.oscillationCount_, 0);
       }},
      {"glacier share 0.5: no own transmissivity, still solved", "1", "50", "1",
       [](GroundwaterRun& run) {
         run.domain.AddZoneCellGrid("GlacierizedCells", 0.0);
         run.domain.Data("GlacierizedCells")[2][3] = 0.5;
         run.domain.Data("gw_boundary_fix_q_2")[2][3] = 1e-6;
       },
       [](GroundwaterRun&, GroundwaterProbe& m) {
         EXPECT_EQ(m.layers_[2].grids[G::kTransmissivityX].rows[2][3], 0.0);
         EXPECT_GT(m.layers_[2].heads.rows[2][3], m.layers_[2].oldHeads.rows[2][3]);
       }},
      {"glacier share 1: skipped, no flow over its faces", "1", "50", "1",
       [](GroundwaterRun& run) {
         run.domain.AddZoneCellGrid("GlacierizedCells", 0.0);
         run.domain.Data("GlacierizedCells")[2][3] = 1.0;
         run.domain.Data("gw_boundary_fix_q_2")[2][3] = 1e-6;
       },
       [](GroundwaterRun&, GroundwaterProbe& m) {
         const auto& g = m.layers_[2].grids;
         EXPECT_EQ(m.layers_[2].heads.rows[2][3], m.layers_[2].oldHeads.rows[2][3]);
         EXPECT_EQ(g[G::kFlowX].rows[2][3], 0.0);
         EXPECT_EQ(g[G::kFlowX].rows[2][2], 0.0);
         EXPECT_EQ(g[G::kFlowY].rows[1][3], 0.0);
         EXPECT_EQ(g[G::kBalance].rows[2][3], 0.0);
       }},
      {"switch 3: no flow between zones", "1", "50", "3",
       [](GroundwaterRun& run) {
         for (int r = 1; r <= gwtest::kRows; ++r) run.domain.Data("[zone_grid]")[r][4] = 2.0;
         run.domain.Data("gw_boundary_fix_q_2")[2][3] = 1e-5;
       },
       [](GroundwaterRun&, GroundwaterProbe& m) {
         const auto& g = m.layers_[2].grids;
         for (int r = 1; r <= gwtest::kRows; ++r) {
           EXPECT_EQ(g[G::kTransmissivityX].rows[r][3], 0.0) << r;
           EXPECT_EQ(g[G::kFlowX].rows[r][3], 0.0) << r;
           EXPECT_NE(g[G::kTransmissivityX].rows[r][2], 0.0) << r;
         }
       }},
      {"no storage and no conducting face: the head stays", "1", "50", "1",
       [](GroundwaterRun& run) {
         double** k[] = {run.domain.Data("gw_k_x_2"), run.domain.Data("gw_k_y_2")};
         for (double** grid : k)
           for (int r = 1; r <= gwtest::kRows; ++r)
             for (int c = 2; c <= gwtest::kColumns; ++c) grid[r][c] = 0.0;
         run.domain.Data("gw_storage_coeff_2")[2][3] = 0.0;
       },
       [](GroundwaterRun&, GroundwaterProbe& m) {
         EXPECT_EQ(m.layers_[2].heads.rows[2][3], m.layers_[2].oldHeads.rows[2][3]);
         EXPECT_TRUE(std::isfinite(m.layers_[2].grids[G::kBalance].rows[2][3]));
       }},
      {"dry cell takes the wetter side's transmissivity when water flows in", "1", "1", "1",
       [](GroundwaterRun& run) {
         // Layer 2 dry at (2, 3): its table lies below its bottom.
         run.domain.Data("groundwater_distance")[2][3] = -20.0;
       },
       [](GroundwaterRun&, GroundwaterProbe& m) {
         const auto& g = m.layers_[2].grids;
         // East neighbour wet and higher: the face takes its value; west
         // neighbour (2, 2) is higher as well and gives its own.
         EXPECT_GT(g[G::kTransmissivityX].rows[2][3], 0.0);
         EXPECT_GT(g[G::kTransmissivityX].rows[2][2], 0.0);
       }},
      {"dry cell above a lower wet one conducts nothing", "1", "1", "1",
       [](GroundwaterRun& run) {
         // The dry cell's head stands higher than its neighbours'.
         run.domain.Data("aquifer_thickness_2")[2][3] = 0.5;
         run.domain.Data("[elevation_model]")[2][3] = 460.0;
         run.domain.Data("groundwater_distance")[2][3] = -3.4;
       },
       [](GroundwaterRun&, GroundwaterProbe& m) {
         const auto& g = m.layers_[2].grids;
         EXPECT_EQ(g[G::kTransmissivityX].rows[2][3], 0.0);
         EXPECT_EQ(g[G::kTransmissivityX].rows[2][2], 0.0);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section section = SolverSection(k.method, k.maxiter, "1e-9", "1.5");
    section.switchLine = k.moduleSwitch;
    section.Write();
    GroundwaterRun run;
    k.prepare(run);
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    Steps(*model, 1, 1);
    k.check(run, *model);
  }
}

TEST(GroundwaterSolver, ProgressLineOnlyWithPointRelaxation) {
  for (const char* method : {"1", "2"}) {
    SCOPED_TRACE(method);
    SolverSection(method, "50", "1e-6", "1.5").Write();
    GroundwaterRun run;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SetStatus(1);
    model->SetMarker(1);
    Steps(*model, 1, 1);
    EXPECT_EQ(run.ConsoleHas("GWlevel 1, MPI-rank 0, Steps "), std::string(method) == "1") << run.Console();
  }
  SolverSection("5", "50", "1e-6", "1.5").Write();
  GroundwaterRun run;
  run.Build();
  EXPECT_EQ(run.error, 0);
  EXPECT_TRUE(run.ConsoleHas("method 5 is neither 1 (point relaxation) nor 2 (line-implicit)")) << run.Console();
}

// Rows of one parity are swept together and every other pass reads and
// writes the cell itself only: the heads, every grid of the step and the
// budget do not depend on the number of threads, to the bit. The larger
// domain gives the line-implicit solve a block of rows per thread, which
// each thread prepares in its own first pass. The transmissivities made
// in the region of the sub-step's start, and the flows and balances in one
// region, each thread working from its own copy of the row beside its
// block, give what the passes one after the other give.
TEST(GroundwaterSolver, HeadsAreTheSameWithOneAndFourThreads) {
  for (const auto& [rows, columns] : {std::pair{17, 13}, std::pair{140, 130}})
    for (const char* method : {"1", "2"}) {
      SCOPED_TRACE(std::string(method) + ", " + std::to_string(rows) + " rows");
      std::vector<std::vector<double>> values;
      std::vector<std::string> budgets;
      const int saved = omp_get_max_threads();
      for (const auto& [threads, oneRegion] : {std::pair{1, true}, std::pair{4, true}, std::pair{1, false},
                                               std::pair{4, false}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, flows and balances in " +
                     (oneRegion ? "one region" : "two"));
        omp_set_num_threads(threads);
        SolverSection(method, "200", "1e-7", "-1").Write();
        Shape shape{rows, columns, true, 10.0};
        shape.zones = 3;
        GroundwaterRun run(2, {}, shape);
        Fill(run, "gw_storage_coeff_2", 1e-2);
        run.domain.Data("gw_boundary_fix_q_2")[9][7] = -1e-5;
        run.domain.Data("gw_boundary_fix_h_2")[2][2] = 390.0;
        // Water tables falling from north to south: every row moves.
        double** distance = run.domain.Data("groundwater_distance");
        for (int r = 1; r <= rows; ++r)
          for (int c = 1; c <= columns; ++c) distance[r][c] = -0.5 - 3.0 * r / rows;
        GroundwaterProbe* model = run.Build();
        ASSERT_EQ(run.error, 0) << run.Console();
        model->keepsBuiltInPasses_ = oneRegion;
        model->SetStatus(1);
        Steps(*model, 3);
        std::vector<double**> grids{run.domain.Data("baseflow")};
        for (int l = 1; l <= 2; ++l) {
          const auto& layer = model->layers_[static_cast<std::size_t>(l)];
          grids.push_back(layer.heads.rows);
          grids.push_back(layer.oldHeads.rows);
          for (int id : {GroundwaterProbe::kHeadOldOld, GroundwaterProbe::kTransmissivityX,
                         GroundwaterProbe::kTransmissivityY, GroundwaterProbe::kFlowX, GroundwaterProbe::kFlowY,
                         GroundwaterProbe::kBalance, GroundwaterProbe::kLeakage})
            grids.push_back(layer.grids[id].rows);
        }
        std::vector<double> cells;
        for (double** grid : grids)
          for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) cells.push_back(grid[r][c]);
        values.push_back(cells);
        model->FlushOutputs();
        budgets.push_back(testsupport::ReadFile(model->budgetFile_));
      }
      omp_set_num_threads(saved);
      const std::size_t area = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
      for (std::size_t k = 1; k < values.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k));
        ASSERT_EQ(values[0].size(), values[k].size());
        // Bit for bit: a zero's sign shows in the written grids.
        for (std::size_t i = 0; i < values[0].size(); ++i)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(values[0][i]), std::bit_cast<std::uint64_t>(values[k][i]))
              << "grid " << i / area << ", cell " << i % area << ": " << values[0][i] << " " << values[k][i];
        EXPECT_EQ(budgets[0], budgets[k]);
      }
    }
}

// A face's transmissivity and its quotients in the line-implicit system are
// taken over from the cell beside it where they must come out the same.
// Each must be what the face's rule gives from its two cells alone, across
// cells of other sizes, zone barriers, glacier fractions of 0.5, 1 and NaN
// (a neighbour without thickness), fixed heads, a frozen layer 1 and a head
// standing exactly on the confined margin, where > and >= part. The counts
// of run cells, runs and cells off them, which size a row's room, are
// those of the terms.
TEST(GroundwaterSolver, FacesTakenFromTheCellBesideAreThoseOfTheRule) {
  using P = GroundwaterProbe;
  constexpr int kRowCount = 17, kColumnCount = 13;
  Section section;
  section.switchLine = "3";
  section.head = SolverSection("2", "50", "1e-7", "-1").head;
  section.Write();
  Shape shape{kRowCount, kColumnCount, true, 10.0};
  shape.zones = 3;
  GroundwaterRun run(2, {}, shape);
  run.domain.AddZoneCellGrid("RelCellArea", 1.0);
  run.domain.AddGrid("csx.asc", "CellSizeX", [&](int r, int c) {
    return shape.Inside(r, c) ? (c >= 7 && c <= 9 && r % 3 == 1 ? 12.0 : 10.0) : kNodata;
  });
  run.domain.AddGrid("csy.asc", "CellSizeY",
                     [&](int r, int c) { return shape.Inside(r, c) ? (r == 9 || c == 2 ? 8.0 : 10.0) : kNodata; });
  run.domain.AddGrid("glacier.asc", "GlacierizedCells", [&](int r, int c) {
    if (!shape.Inside(r, c)) return kNodata;
    return (r == 5 && c >= 4 && c <= 5) ? 1.0 : (r == 12 && c == 3) || (r == 3 && c == 9) ? 0.5 : 0.0;
  });
  run.domain.AddZoneCellGrid("ThawDepthTMod", 0.0);
  run.domain.AddGrid("frozen.asc", "frozenSoilInGroundwater",
                     [&](int r, int c) { return shape.Inside(r, c) && (r + c) % 4 != 0 ? 0.05 * (c % 5) : kNodata; });
  for (int l = 1; l <= 2; ++l) {
    // Faces of unequal transmissivities, so that one taken from the wrong
    // face shows.
    for (const char* name : {"gw_k_x_", "gw_k_y_"}) {
      double** k = run.domain.Data(name + std::to_string(l));
      for (int r = 1; r <= kRowCount; ++r)
        for (int c = 1; c <= kColumnCount; ++c) k[r][c] *= 1.0 + 0.1 * ((r * 5 + c * 3) % 7);
    }
    double** fixedHead = run.domain.Data("gw_boundary_fix_h_" + std::to_string(l));
    fixedHead[14][3] = fixedHead[14][4] = 396.0 + l;
    fixedHead[7][11] = 395.0;
  }
  double** distance = run.domain.Data("groundwater_distance");
  for (int r = 1; r <= kRowCount; ++r)
    for (int c = 1; c <= kColumnCount; ++c) distance[r][c] = -0.5 - 3.0 * r / kRowCount - 0.7 * (c % 3);
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  model->SetStatus(1);
  run.domain.Data("GlacierizedCells")[10][7] = std::nan("");
  // Layer 2 above and below its top, one cell on the margin itself.
  {
    double** top = model->layers_[2].grids[G::kUpperLimit].rows;
    double** heads = model->layers_[2].heads.rows;
    for (int r = 1; r <= kRowCount; ++r)
      for (int c = 1; c <= kColumnCount; ++c) heads[r][c] = top[r][c] + ((r * 7 + c * 3) % 5 - 2) * 0.4;
    heads[8][4] = top[8][4] + gwcell::kConfinedMargin;
    heads[8][3] = heads[8][4] - 0.3;
  }
  const P::StepView v = model->MakeStepView();
  model->StartSubStep(v, true);
  double** frozen = run.domain.Data("frozenSoilInGroundwater");
  std::vector<P::LineTerms> terms(static_cast<std::size_t>(kColumnCount) + 2);
  auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  int onMargin = 0, nanCells = 0, otherSizes = 0;
  for (int l = 1; l <= 2; ++l) {
    const P::LayerView g = model->MakeLayerView(l);
    const auto leak = model->LayerLeakSource(l);
    auto reduced = [&](double b, int r, int c) {
      return l == 1 && frozen[r][c] > v.nodata ? std::max(0.0, b - frozen[r][c] * model->frozenDepthScaling_) : b;
    };
    // Transmissivity of cell (r, c) towards the face to (rn, cn), and the face's harmonic mean.
    auto faceRule = [&](int r, int c, int rn, int cn, double** k) {
      const unsigned char cell = g.Bits(r, c), neighbour = g.Bits(rn, cn);
      if ((neighbour & P::kInDomainCell) == 0 || !v.SameZone(r, c, rn, cn)) return 0.0;
      auto t = [&](int rr, int cc, double b, bool strict) {
        return gwcell::CellTransmissivity(g.h[rr][cc], g.top[rr][cc], b, reduced(b, rr, cc), k[rr][cc], strict);
      };
      const double h = g.h[r][c], hn = g.h[rn][cn];
      double own = (cell & P::kShareAboveZero) != 0 ? 0.0 : t(r, c, g.thickness[r][c], cn != c);
      double other = (neighbour & P::kShareAboveZero) != 0
                         ? 0.0
                         : t(rn, cn, (neighbour & P::kShareBelowOne) != 0 ? g.thickness[rn][cn] : 0.0, false);
      if (own <= 0.0) own = other > 0.0 && hn > h && k[r][c] > 0.0 && (cell & P::kShareZero) != 0 ? other : 0.0;
      if (other <= 0.0) other = own > 0.0 && h > hn && k[rn][cn] > 0.0 && (neighbour & P::kShareZero) != 0 ? own : 0.0;
      return gwcell::HarmonicMean(own, other);
    };
    auto joins = [&](int r, int c, int rn, int cn) {
      const unsigned char b = g.Bits(rn, cn);
      return (b & P::kInDomainCell) != 0 && v.SameZone(r, c, rn, cn) && (b & P::kShareAtLeastOne) == 0;
    };
    for (int r = 1; r <= kRowCount; ++r) {
      for (int c = 1; c <= kColumnCount; ++c) {
        SCOPED_TRACE("layer " + std::to_string(l) + ", cell " + std::to_string(r) + " " + std::to_string(c));
        const unsigned char cell = g.Bits(r, c);
        const bool computed = (cell & P::kInDomainCell) != 0 && (cell & P::kShareAtLeastOne) == 0;
        const double tx = computed && c < kColumnCount ? faceRule(r, c, r, c + 1, g.kx) : 0.0;
        const double ty = computed && r < kRowCount ? faceRule(r, c, r + 1, c, g.ky) : 0.0;
        EXPECT_TRUE(same(g.tx[r][c], tx)) << g.tx[r][c] << " " << tx;
        EXPECT_TRUE(same(g.ty[r][c], ty)) << g.ty[r][c] << " " << ty;
        if (g.h[r][c] == g.top[r][c] + gwcell::kConfinedMargin && tx > 0.0) ++onMargin;
        if (c > 1 && computed && (cell & P::kShareBelowOne) == 0 && v.SameZone(r, c, r, c - 1)) ++nanCells;
      }
      std::fill(terms.begin(), terms.end(), P::LineTerms{});
      const P::LineCounts counts = model->FixLineTerms(v, g, leak, r, terms.data());
      // The row's room for its runs is made from the counts.
      std::size_t members = 0, starts = 0, offRuns = 0;
      for (int c = 1; c <= kColumnCount; ++c) {
        if (terms[static_cast<std::size_t>(c)].member == 0.0) {
          offRuns += g.Active(r, c) ? 1 : 0;
          continue;
        }
        ++members;
        if (terms[static_cast<std::size_t>(c) - 1].member == 0.0 || terms[static_cast<std::size_t>(c)].sameZoneWest == 0.0)
          ++starts;
      }
      EXPECT_EQ(counts.members, members) << "row " << r;
      EXPECT_EQ(counts.starts, starts) << "row " << r;
      EXPECT_EQ(counts.offRuns, offRuns) << "row " << r;
      for (int c = 1; c <= kColumnCount; ++c) {
        const P::LineTerms& t = terms[static_cast<std::size_t>(c)];
        if (t.member == 0.0) continue;
        SCOPED_TRACE("line terms of layer " + std::to_string(l) + ", cell " + std::to_string(r) + " " +
                     std::to_string(c));
        const double dx = v.Dx(r, c), dy = v.Dy(r, c);
        if (dx != v.cellsize || dy != v.cellsize) ++otherSizes;
        const double west = c > 1 && joins(r, c, r, c - 1) ? g.tx[r][c - 1] / v.Dx(r, c - 1) : 0.0;
        const double east = c < kColumnCount && joins(r, c, r, c + 1) ? g.tx[r][c] / v.Dx(r, c + 1) : 0.0;
        const double north = r > 1 && joins(r, c, r - 1, c) ? g.ty[r - 1][c] / dy / v.Dy(r - 1, c) : 0.0;
        const double south = r < kRowCount && joins(r, c, r + 1, c) ? g.ty[r][c] / dy / v.Dy(r + 1, c) : 0.0;
        const bool westFixed = west != 0.0 && g.fixedHead[r][c - 1] > v.nodata;
        const bool eastFixed = east != 0.0 && g.fixedHead[r][c + 1] > v.nodata;
        EXPECT_TRUE(same(t.lower, westFixed ? 0.0 : west)) << t.lower << " " << west;
        EXPECT_TRUE(same(t.upper, eastFixed ? 0.0 : east)) << t.upper << " " << east;
        EXPECT_TRUE(same(t.westTerm, westFixed ? west * g.fixedHead[r][c - 1] : 0.0));
        EXPECT_TRUE(same(t.eastTerm, eastFixed ? east * g.fixedHead[r][c + 1] : 0.0));
        EXPECT_TRUE(same(t.north, north));
        EXPECT_TRUE(same(t.south, south));
        EXPECT_TRUE(same(t.diagonal, -dx * g.storage[r][c] / v.dt - west - east - dx * (north + south)));
      }
    }
  }
  // The cases the test is about are there.
  EXPECT_GT(onMargin, 0);
  EXPECT_GT(nanCells, 0);
  EXPECT_GT(otherSizes, 0);
}

// The balances made with the flows take a face's volume from the cell on
// its other side where both cells have the model's size. Cells of other
// sizes, cells left out (glacierized, outside the domain, fixed), faces
// that conduct nothing, neighbouring fixed heads of one value and the first
// rows of the threads' blocks and layers must not change a bit of what the
// separate passes give.
TEST(GroundwaterSolver, BalancesMadeWithTheFlowsAreThoseOfTheSeparatePasses) {
  struct Case {
    const char* name;
    int layers;
    std::function<void(GroundwaterRun&, const Shape&)> prepare;
  };
  const Case cases[] = {
      {"cells of other sizes among the model's", 2,
       [](GroundwaterRun& run, const Shape& shape) {
         run.domain.AddZoneCellGrid("RelCellArea", 1.0);
         run.domain.AddGrid("csx.asc", "CellSizeX", [&](int r, int c) {
           return shape.Inside(r, c) ? (c >= 6 && r % 2 == 1 ? 12.0 : 10.0) : kNodata;
         });
         run.domain.AddGrid("csy.asc", "CellSizeY",
                            [&](int r, int c) { return shape.Inside(r, c) ? (r == 9 || c == 3 ? 8.0 : 10.0) : kNodata; });
       }},
      {"cells left out, fixed heads and faces that conduct nothing", 2,
       [](GroundwaterRun& run, const Shape& shape) {
         run.domain.AddGrid("glacier.asc", "GlacierizedCells", [&](int r, int c) {
           return !shape.Inside(r, c) ? kNodata : (r == 5 && c >= 4 && c <= 6) || (r == 12 && c == 9) ? 1.0 : 0.0;
         });
         double** kx = run.domain.Data("gw_k_x_2");
         double** ky = run.domain.Data("gw_k_y_2");
         for (int r = 8; r <= 10; ++r)
           for (int c = 5; c <= 7; ++c) kx[r][c] = ky[r][c] = 0.0;
         for (int l = 1; l <= 2; ++l) {
           double** fixedHead = run.domain.Data("gw_boundary_fix_h_" + std::to_string(l));
           fixedHead[14][3] = fixedHead[14][4] = fixedHead[15][3] = 396.0 + l;
         }
       }},
      {"equal fixed heads side by side in a middle layer", 3,
       [](GroundwaterRun& run, const Shape&) {
         double** fixedHead = run.domain.Data("gw_boundary_fix_h_2");
         for (int r = 6; r <= 8; ++r)
           for (int c = 6; c <= 8; ++c) fixedHead[r][c] = 395.0;
         Fill(run, "gw_kolmation_2", 0.0);
       }},
  };
  const int saved = omp_get_max_threads();
  for (const Case& k : cases)
    for (const char* method : {"1", "2"}) {
      SCOPED_TRACE(std::string(k.name) + ", method " + method);
      std::vector<std::vector<double>> values;
      std::vector<std::string> budgets;
      for (const auto& [threads, oneRegion] : {std::pair{1, false}, std::pair{1, true}, std::pair{4, true}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads" + (oneRegion ? ", with the flows" : ""));
        omp_set_num_threads(threads);
        SolverSection(method, "200", "1e-7", "-1", k.layers).Write();
        Shape shape{17, 13, true, 10.0};
        shape.zones = 3;
        GroundwaterRun run(k.layers, {}, shape);
        for (int l = 1; l <= k.layers; ++l) Fill(run, "gw_storage_coeff_" + std::to_string(l), 1e-2);
        run.domain.Data("gw_boundary_fix_q_2")[9][7] = -1e-5;
        double** distance = run.domain.Data("groundwater_distance");
        for (int r = 1; r <= shape.rows; ++r)
          for (int c = 1; c <= shape.columns; ++c) distance[r][c] = -0.5 - 3.0 * r / shape.rows - 0.1 * (c % 3);
        k.prepare(run, shape);
        GroundwaterProbe* model = run.Build();
        ASSERT_EQ(run.error, 0) << run.Console();
        model->keepsBuiltInPasses_ = oneRegion;
        model->SetStatus(1);
        Steps(*model, 2);
        std::vector<double**> grids{run.domain.Data("baseflow")};
        for (int l = 1; l <= k.layers; ++l) {
          const auto& layer = model->layers_[static_cast<std::size_t>(l)];
          grids.push_back(layer.heads.rows);
          for (int id : {G::kFlowX, G::kFlowY, G::kBalance}) grids.push_back(layer.grids[id].rows);
        }
        std::vector<double> cells;
        for (double** grid : grids)
          for (int r = 1; r <= shape.rows; ++r)
            for (int c = 1; c <= shape.columns; ++c) cells.push_back(grid[r][c]);
        values.push_back(cells);
        model->FlushOutputs();
        budgets.push_back(testsupport::ReadFile(model->budgetFile_));
      }
      for (std::size_t j = 1; j < values.size(); ++j) {
        SCOPED_TRACE("run " + std::to_string(j));
        ASSERT_EQ(values[0].size(), values[j].size());
        for (std::size_t i = 0; i < values[0].size(); ++i)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(values[0][i]), std::bit_cast<std::uint64_t>(values[j][i]))
              << "grid " << i / (17 * 13) << ", cell " << i % (17 * 13) << ": " << values[0][i] << " " << values[j][i];
        EXPECT_EQ(budgets[0], budgets[j]);
      }
    }
  omp_set_num_threads(saved);
}

}  // namespace
