// Solutes moved by the water of one inner step through a soil column.
// Oracles: the tracer mass balance of the column, the advective (piston)
// velocity q / theta of a pulse under a steady flux, and the mixing of the
// saturated zone to one concentration.

#include "unsatzone/soiltracers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

using soiltracers::LayerLoads;

// The arrays of one column of n layers (element 0 the surface).
struct Column {
  explicit Column(int layers)
      : n(layers), q(size(), 0.0), theta(size(), 0.3), theta0(size(), 0.3), thetaSat(size(), 0.45),
        d(size(), 0.1), B(size(), 0.0), I(size(), 0.0), U(size(), 0.0), Dg(size(), 0.0), G(size(), 0.0),
        R(size(), 0.0), A(size(), -1.0), f(size(), -1.0), Is(size(), 0.0), Ds(size(), 0.0), Rs(size(), 0.0),
        qs(size(), 0.0), M(size(), 0.0), M0(size(), 0.0) {
    theta[0] = theta0[0] = 0.0;
    B[0] = 100.0;
    for (int j = 1; j <= n; ++j) B[j] = B[j - 1] - d[j];
  }
  std::size_t size() const { return static_cast<std::size_t>(n) + 2; }
  soiltracers::Water Water() const {
    return {n, q.data(), theta.data(), theta0.data(), thetaSat.data(), d.data(), B.data(),
            I.data(), U.data(), Dg.data(), G.data(), R.data()};
  }
  soiltracers::Fractions Fractions() { return {A.data(), f.data(), Is.data(), Ds.data(), Rs.data(), qs.data()}; }

  // One call for one tracer: range, fractions, copy, transport. Every
  // layer's loads are kept (the last entry is the report after mixing).
  soiltracers::Sums Run(const soiltracers::Cell& cell, const soiltracers::Tracer& tracer, double* aquifer = nullptr) {
    K = soiltracers::ActiveRange(Water(), cell.g);
    soiltracers::OutflowFractions(Water(), K, cell.dt, Fractions());
    M0 = M;
    loads.clear();
    return soiltracers::TransportTracer(Water(), Fractions(), cell, tracer, K, M.data(), M0.data(), aquifer,
                                        &Column::Keep, this);
  }
  static void Keep(void* context, int, const LayerLoads& l) { static_cast<Column*>(context)->loads.push_back(l); }
  double Total() const { return std::accumulate(M.begin(), M.begin() + n + 1, 0.0); }

  int n;
  std::vector<double> q, theta, theta0, thetaSat, d, B, I, U, Dg, G, R, A, f, Is, Ds, Rs, qs, M, M0;
  std::vector<LayerLoads> loads;
  int K = 0;
};

soiltracers::Cell Step(double dt, int g) {
  soiltracers::Cell cell;
  cell.dt = dt;
  cell.g = g;
  return cell;
}

soiltracers::Tracer Amounts(double maxConc) {
  soiltracers::Tracer tracer;
  tracer.maxConc = maxConc;
  return tracer;
}

TEST(SoilTracers, ActiveRangeFollowsRisingWaterAndTheRiverBelowTheGroundwaterLayer) {
  const struct {
    const char* what;
    int g;
    std::vector<int> rising, river;
    int K;
  } cases[] = {
      {"groundwater in the lowest two layers", 9, {}, {}, 10},
      {"one layer below the groundwater layer", 4, {}, {}, 5},
      {"water rising into layers 6 and 7", 4, {6, 7}, {}, 7},
      {"water rising down to the bottom", 4, {6, 7, 8, 9, 10}, {}, 10},
      {"river exchange in layers 6 and 7", 4, {}, {6, 7}, 7},
      {"rising water, then the river", 2, {4}, {5, 6}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Column col(10);
    for (int j : c.rising) col.U[static_cast<std::size_t>(j)] = 1e-7;
    for (int j : c.river) col.G[static_cast<std::size_t>(j)] = 1e-7;
    EXPECT_EQ(soiltracers::ActiveRange(col.Water(), c.g), c.K);
  }
}

TEST(SoilTracers, OutflowFractionLimitsALayerWhoseOutflowsExceedItsWater) {
  Column col(3);
  const double dt = 3600.0;
  col.theta0[1] = 0.0;     // dry: free, nothing available
  col.q[2] = -2e-5;        // layer 2: 0.3 * 0.1 / 3600 = 8.33e-6 available
  col.I[2] = 1e-5;
  col.q[3] = -1e-6;        // layer 3: free
  soiltracers::OutflowFractions(col.Water(), 3, dt, col.Fractions());
  EXPECT_EQ(col.A[1], 0.0);
  EXPECT_EQ(col.f[1], 1.0);
  const double available = 0.3 * 0.1 / dt;
  EXPECT_DOUBLE_EQ(col.A[2], available);
  EXPECT_DOUBLE_EQ(col.f[2], available / 3e-5);
  EXPECT_DOUBLE_EQ(col.Is[2], available / 3e-5 * 1e-5);
  EXPECT_DOUBLE_EQ(col.qs[2], available / 3e-5 * -2e-5);
  EXPECT_EQ(col.f[3], 1.0);
}

// Every load leaves or enters through one of the column's boundaries: the
// sum over the surface and the layers changes by the lateral loads, the
// river's gift and what passes below the last layer of the loop.
TEST(SoilTracers, NonEvaporatingTracerKeepsItsMassBalance) {
  const double dt = 900.0;
  const struct {
    const char* what;
    int n, g;
    void (*shape)(Column&);
  } cases[] = {
      {"infiltration through limited layers", 6, 4,
       [](Column& c) {
         c.q = {-3e-5, -4e-5, -3e-5, -1e-5, -2e-6, -1e-6, -1e-6, 0};
         c.I[1] = 2e-6;
         c.I[2] = 1e-5;
         c.theta0[2] = 0.05;
         c.Dg[4] = 3e-6;
       }},
      {"capillary rise and exfiltration at the surface", 5, 3,
       [](Column& c) {
         c.q = {2e-7, 1e-6, 2e-6, 1e-6, 5e-7, 0, 0};
         c.I[2] = 1e-7;
       }},
      {"river drainage and infiltration below the table", 8, 3,
       [](Column& c) {
         for (int j = 1; j <= 8; ++j) c.q[static_cast<std::size_t>(j)] = -1e-7 * j;
         c.q[0] = -5e-6;
         c.R[4] = 2e-6;
         c.R[5] = 4e-6;
         c.G[6] = 3e-6;
         c.G[7] = 1e-6;
       }},
      {"outflow below a shortened loop", 8, 2,
       [](Column& c) {
         for (int j = 0; j <= 8; ++j) c.q[static_cast<std::size_t>(j)] = -2e-6;
       }},
      {"a single layer draining downward", 1, 2,
       [](Column& c) {
         c.q = {-1e-6, -2e-6, 0};
         c.I[1] = 1e-7;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Column col(c.n);
    for (int j = 1; j <= c.n; ++j) {
      col.theta0[static_cast<std::size_t>(j)] = 0.2 + 0.02 * j;
      col.theta[static_cast<std::size_t>(j)] = 0.21 + 0.02 * j;
      col.M[static_cast<std::size_t>(j)] = 10.0 + 3.0 * j;
    }
    col.M[0] = 7.5;
    c.shape(col);
    soiltracers::Cell cell = Step(dt, c.g);
    cell.directFlow = 1e-6;
    soiltracers::Tracer tracer = Amounts(1e9);
    tracer.riverConc = 4.0;
    const double before = col.Total();
    col.Run(cell, tracer);
    double lateral = 0.0, river = 0.0;
    for (int k = 1; k <= col.K; ++k) {
      const LayerLoads& l = col.loads[static_cast<std::size_t>(k - 1)];
      lateral += l.interflow + l.baseflow + l.river;
      const double G = col.G[static_cast<std::size_t>(k)];
      river += G > 0.0 ? G * tracer.riverConc * dt * 1000.0 : 0.0;
    }
    const double below = col.loads[static_cast<std::size_t>(col.K - 1)].out;
    const double expected = before - lateral + river - below;
    EXPECT_NEAR(col.Total(), expected, 1e-12 * before);
    EXPECT_NE(lateral + river + below, 0.0);  // something moved across the boundaries
  }
}

TEST(SoilTracers, SurfaceLosesWhatTheFirstLayerGainsFromTheTop) {
  Column col(3);
  col.q = {-2e-6, -1e-7, -1e-7, 0, 0};
  col.M = {8.0, 1.0, 1.0, 1.0, 0};
  soiltracers::Cell cell = Step(600.0, 4);
  cell.directFlow = 6e-6;  // a quarter of the surface water infiltrates
  col.Run(cell, Amounts(1e9));
  const double infiltrated = col.loads[0].in;
  EXPECT_DOUBLE_EQ(infiltrated, 2.0);
  EXPECT_DOUBLE_EQ(col.M0[0] - col.M[0], infiltrated);
  EXPECT_DOUBLE_EQ(col.M[1] - col.M0[1], infiltrated - col.loads[0].out);
}

// A column of one layer draining downward passes on below what enters it
// from the surface, as the lowest layer of a deeper column does.
TEST(SoilTracers, SingleLayerPassesOnWhatEntersIt) {
  for (const bool evaporating : {false, true}) {
    SCOPED_TRACE(evaporating ? "evaporating" : "non-evaporating");
    Column col(1);
    col.q = {-2e-6, -1e-6, 0};
    col.M = {4.0, 6.0, 0};
    soiltracers::Cell cell = Step(600.0, 2);
    cell.directFlow = 2e-6;
    soiltracers::Tracer tracer = Amounts(1e9);
    tracer.evaporating = evaporating;
    col.Run(cell, tracer);
    EXPECT_GT(col.loads[0].in, 0.0);
    EXPECT_EQ(col.loads[0].out, col.loads[0].in);
    if (!evaporating) { EXPECT_EQ(col.M[1], 6.0); }
  }
}

TEST(SoilTracers, ZeroMaxConcMovesNoNonEvaporatingTracer) {
  Column col(5);
  col.q = {-3e-5, -2e-5, 1e-6, -1e-6, -2e-6, -1e-6, 0};
  col.I[1] = 1e-5;
  col.theta0[1] = 0.01;  // limited
  col.Dg[3] = 1e-6;
  col.R[4] = 1e-6;
  col.G[5] = 2e-6;
  for (int j = 0; j <= 5; ++j) col.M[static_cast<std::size_t>(j)] = 5.0 + j;
  soiltracers::Cell cell = Step(900.0, 7);
  cell.directFlow = 1e-6;
  soiltracers::Tracer tracer = Amounts(0.0);
  tracer.riverConc = 2.0;
  col.Run(cell, tracer);
  ASSERT_EQ(col.K, 5);
  for (int k = 1; k <= col.K; ++k) {
    SCOPED_TRACE(k);
    const LayerLoads& l = col.loads[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(l.in, 0.0);
    EXPECT_EQ(l.out, 0.0);
    EXPECT_EQ(l.interflow, 0.0);
    EXPECT_EQ(l.baseflow, 0.0);
    EXPECT_EQ(l.river, 0.0);
  }
  // Only the river's water brings tracer.
  for (int j = 0; j <= 4; ++j) EXPECT_EQ(col.M[static_cast<std::size_t>(j)], col.M0[static_cast<std::size_t>(j)]);
  EXPECT_DOUBLE_EQ(col.M[5], col.M0[5] + 2e-6 * 2.0 * 900.0 * 1000.0);
}

TEST(SoilTracers, EvaporatingTracerInALayerEndingDryAndWithoutInterflow) {
  Column col(3);
  col.q = {-1e-6, -5e-7, -5e-7, 0, 0};
  col.theta[2] = 0.0;
  col.M = {3.0, 2.0, 4.0, 6.0, 0};
  soiltracers::Tracer tracer;
  tracer.evaporating = true;
  soiltracers::Cell cell = Step(600.0, 5);
  cell.interflow = 0.0;
  col.I[1] = 1e-7;  // interflow loads, but no total interflow to divide by
  const soiltracers::Sums sums = col.Run(cell, tracer);
  EXPECT_EQ(col.M[2], 0.0);
  EXPECT_GT(col.M[1], 0.0);
  EXPECT_EQ(sums.interflow, 0.0);
  EXPECT_EQ(col.M[0], 3.0);  // the surface keeps its concentration
  // A positive total interflow turns the load into its concentration.
  col.M = {3.0, 2.0, 4.0, 6.0, 0};
  cell.interflow = 1e-7;
  EXPECT_DOUBLE_EQ(col.Run(cell, tracer).interflow, 2.0);
}

TEST(SoilTracers, SaturatedZoneEndsWithOneConcentration) {
  for (const bool evaporating : {false, true}) {
    SCOPED_TRACE(evaporating ? "evaporating" : "non-evaporating");
    Column col(6);
    col.q = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 1; j <= 6; ++j) {
      col.theta[static_cast<std::size_t>(j)] = col.theta0[static_cast<std::size_t>(j)] = 0.25 + 0.03 * j;
      col.d[static_cast<std::size_t>(j)] = 0.1 * j;
      col.M[static_cast<std::size_t>(j)] = 1.0 + j * j;
    }
    soiltracers::Tracer tracer;
    tracer.evaporating = evaporating;
    tracer.maxConc = 1e9;
    const int g = 3;
    const auto concentration = [&](int k) {
      const auto j = static_cast<std::size_t>(k);
      return evaporating ? col.M[j] : col.M[j] / (1000.0 * col.d[j] * col.theta[j]);
    };
    double Sa = 0.0, Sw = 0.0, Sc = 0.0;
    for (int k = g; k <= 6; ++k) {
      const auto j = static_cast<std::size_t>(k);
      Sa += col.M[j];
      Sw += col.d[j] * col.theta[j];
      Sc += col.M[j] * col.d[j] * col.theta[j];
    }
    const double above = col.M[2];
    col.Run(Step(600.0, g), tracer);
    const double expected = evaporating ? Sc / Sw : Sa / (1000.0 * Sw);
    for (int k = g; k <= 6; ++k) EXPECT_NEAR(concentration(k), expected, 1e-12 * expected);
    EXPECT_DOUBLE_EQ(col.M[2], above);
    // Without water in the saturated zone it holds no tracer.
    for (int k = g; k <= 6; ++k) col.theta[static_cast<std::size_t>(k)] = 0.0;
    for (int k = 1; k <= 6; ++k) col.M[static_cast<std::size_t>(k)] = 1.0;
    col.Run(Step(600.0, g), tracer);
    for (int k = g; k <= 6; ++k) EXPECT_EQ(col.M[static_cast<std::size_t>(k)], 0.0);
  }
}

// With the groundwater model the aquifer below the column mixes in: a
// non-evaporating tracer's mass over column and aquifer stays the same.
TEST(SoilTracers, CoupledAquiferMixesWithTheSaturatedZone) {
  Column col(4);
  for (int j = 1; j <= 4; ++j) col.M[static_cast<std::size_t>(j)] = 10.0 * j;
  soiltracers::Cell cell = Step(600.0, 3);
  cell.coupled = true;
  cell.aquiferThickness = 2.4;  // 2 m below the column's 0.4 m
  double aquifer = 0.5;
  const double Ta = 2.0, thetaSatG = col.thetaSat[3];
  const double before = col.M[3] + col.M[4] + thetaSatG * aquifer * 1000.0 * Ta;
  col.Run(cell, Amounts(1e9), &aquifer);
  const double after = col.M[3] + col.M[4] + thetaSatG * aquifer * 1000.0 * Ta;
  EXPECT_NEAR(after, before, 1e-12 * before);
  EXPECT_NEAR(col.M[3] / (1000.0 * col.d[3] * col.theta[3]), aquifer, 1e-12);
  // A groundwater layer below the column leaves the aquifer as it is.
  const double kept = aquifer;
  col.Run(Step(600.0, 5), Amounts(1e9), &aquifer);
  EXPECT_EQ(aquifer, kept);
}

// A pulse under a steady downward flux q through a uniform column at theta
// moves at the advective velocity q / theta; no layer is saturated
// (g > n), so nothing mixes, and the pulse keeps its mass while it stays
// above the lowest layer.
TEST(SoilTracers, PulseMovesAtThePistonVelocity) {
  const int n = 80;
  Column col(n);
  const double q = 2e-6, theta = 0.3, d = 0.05;
  const double dt = 0.4 * theta * d / q;  // 0.4 of a layer per step
  for (int j = 1; j <= n; ++j) {
    col.d[static_cast<std::size_t>(j)] = d;
    col.B[static_cast<std::size_t>(j)] = col.B[static_cast<std::size_t>(j) - 1] - d;
  }
  for (int j = 0; j <= n; ++j) col.q[static_cast<std::size_t>(j)] = -q;
  for (int j = 8; j <= 10; ++j) col.M[static_cast<std::size_t>(j)] = 1.0;
  soiltracers::Cell cell = Step(dt, n + 1);
  cell.directFlow = 0.0;
  const auto centre = [&] {
    double moment = 0.0, mass = 0.0;
    for (int j = 1; j <= n; ++j) {
      moment += col.M[static_cast<std::size_t>(j)] * (j - 0.5) * d;
      mass += col.M[static_cast<std::size_t>(j)];
    }
    return moment / mass;
  };
  const double start = centre(), mass = col.Total();
  const int steps = 60;  // too few for any tracer to reach layer n
  for (int s = 0; s < steps; ++s) col.Run(cell, Amounts(1e12));
  const double travelled = q / theta * dt * steps;  // 24 layers
  EXPECT_NEAR(centre() - start, travelled, travelled / 10.0);
  EXPECT_NEAR(col.Total(), mass, 1e-12 * mass);
  EXPECT_EQ(col.M[n], 0.0);
}

}  // namespace
