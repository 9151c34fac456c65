// The head solver of flow-path method 6 on small plain grids: the face
// conductances, the implicit head iteration against a direct solution of the
// backward-Euler diffusion system, the water balance of a closed basin, the
// drainage towards a channel, and the face fluxes of the converged heads.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "framework/decomposition_builder.h"
#include "surface/surfrout_head.h"

namespace {

namespace sh = surfacehead;
using testdecomp::TestGrid;
using testdecomp::TestStack;

constexpr double kNodata = -9999.0;
constexpr int kLevels = 9;

// One process holding the whole grid, every cell in the basin (zone 1),
// flat ground (100 m unless given), no river (nodata river grids).
struct Plain {
  Plain(int rows, int columns, double ground = 100.0)
      : nrows(rows), ncols(columns), elevation(rows, columns, 1, rows, ground), zone(rows, columns, 1, rows, 1.0),
        head(rows, columns, 1, rows, 100.0), headOld(rows, columns, 1, rows, 100.0),
        roughnessX(rows, columns, 1, rows, 0.0), roughnessY(rows, columns, 1, rows, 0.0),
        manning(rows, columns, 1, rows, 10.0), riverDepth(rows, columns, 1, rows, kNodata),
        riverWidth(rows, columns, 1, rows, kNodata), velocityGrid(rows, columns, 1, rows, 0.0),
        fluxGrid(rows, columns, 1, rows, 0.0), velocity(rows, columns, kLevels, 1, rows, 0.0),
        fluxes(rows, columns, kLevels, 1, rows, 0.0) {
    g.nrows = rows;
    g.ncols = columns;
    g.nodata = kNodata;
    g.cellsize = 10.0;
    g.elevation = elevation.data();
    g.zone = zone.data();
    g.head = head.data();
    g.headOld = headOld.data();
    g.roughnessX = roughnessX.data();
    g.roughnessY = roughnessY.data();
    g.manning = manning.data();
    g.riverDepth = riverDepth.data();
    g.riverWidth = riverWidth.data();
    g.velocity = velocity.data();
    g.fluxes = fluxes.data();
    g.velocityGrid = velocityGrid.data();
    g.fluxGrid = fluxGrid.data();
  }
  void SetDepths(const std::function<double(int, int)>& depth) {
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) head[r][c] = headOld[r][c] = elevation[r][c] + depth(r, c);
  }
  void MakeChannel(int r, int c) {
    riverDepth[r][c] = 1.0;
    riverWidth[r][c] = 2.0;
  }
  // One sub time step as the sub-step solver runs it, with the iteration
  // driven to the tolerance; returns the number of iterations.
  int SubTimeStep(double dt, double tolerance = 1e-13, int limit = 1000) {
    sh::FaceConductances(g, 1, nrows);
    int j = 0;
    double change = 0.0;
    do {
      ++j;
      std::int64_t nonFinite = 0;
      change = std::max(sh::IterateHeadColour(g, 1, nrows, 0, dt, nullptr, nonFinite),
                        sh::IterateHeadColour(g, 1, nrows, 1, dt, nullptr, nonFinite));
      EXPECT_EQ(nonFinite, 0);
    } while (j < 3 || (j < limit && change > tolerance));
    sh::CellFaceFluxes(g, 1, nrows);
    sh::HeldCellFaceFluxes(g, 1, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        lowestDepth = std::min(lowestDepth, head[r][c] - elevation[r][c]);
        head[r][c] = std::max(head[r][c], elevation[r][c]);
        headOld[r][c] = head[r][c];
      }
    return j;
  }
  double Storage(double zoneCode = 0.0) {
    double sum = 0.0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zoneCode == 0.0 || zone[r][c] == zoneCode) sum += head[r][c] - elevation[r][c];
    return sum;
  }

  int nrows, ncols;
  double lowestDepth = 1e300;  // of the iterated heads, before they are raised to the ground
  TestGrid elevation, zone, head, headOld, roughnessX, roughnessY, manning, riverDepth, riverWidth, velocityGrid,
      fluxGrid;
  TestStack velocity, fluxes;
  sh::HeadGrids g;
};

// Depths of 1-19 mm, all below the 0.02 m of the smallest conductance.
double ShallowDepth(int r, int c) { return 0.001 * (1 + (7 * r + 3 * c) % 19); }

TEST(SurfaceHeadSolver, FaceConductancesAreHarmonicMeansOfTheCellConductances) {
  Plain p(2, 3);
  p.SetDepths([](int r, int c) { return r == 1 && c == 1 ? 0.05 : r == 1 && c == 2 ? 0.01 : 0.03; });
  p.manning[1][2] = 20.0;
  p.MakeChannel(2, 3);
  p.zone[2][1] = kNodata;
  sh::FaceConductances(p.g, 1, 2);
  const double c11 = 10.0 * (p.head[1][1] - 100.0), c12 = 20.0 * 0.02, c13 = 10.0 * (p.head[1][3] - 100.0);
  const double c23 = 10.0;  // the channel: K alone
  EXPECT_DOUBLE_EQ(p.roughnessX[1][1], 2.0 * c11 * c12 / (c11 + c12));
  EXPECT_DOUBLE_EQ(p.roughnessX[1][2], 2.0 * c12 * c13 / (c12 + c13));
  EXPECT_DOUBLE_EQ(p.roughnessY[1][3], 2.0 * c13 * c23 / (c13 + c23));
  // Grid edge, a nodata neighbour and a cell outside the basin: 0.
  EXPECT_EQ(p.roughnessX[1][3], 0.0);
  EXPECT_EQ(p.roughnessY[2][2], 0.0);
  EXPECT_EQ(p.roughnessY[1][1], 0.0);
  EXPECT_EQ(p.roughnessX[2][1], 0.0);
}

TEST(SurfaceHeadSolver, ZonesExchangeNoWaterUnderSwitchThree) {
  // Two zones side by side at 10 and 18 mm; ground at 0 m, so that the
  // levels resolve the depths finely.
  Plain p(5, 6, 0.0);
  p.g.sameZoneOnly = true;
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 6; ++c) p.zone[r][c] = c <= 3 ? 1.0 : 2.0;
  p.SetDepths([](int r, int c) { return (c <= 3 ? 0.010 : 0.018) + 0.002 * ((r + 2 * c) % 3); });
  const double first = p.Storage(1.0), second = p.Storage(2.0);
  for (int step = 0; step < 5; ++step) p.SubTimeStep(60.0, 1e-17);
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(p.roughnessX[r][3], 0.0) << r;
    EXPECT_EQ(p.fluxes[r][3][3], 0.0) << r;  // east face of the first zone
    EXPECT_EQ(p.fluxes[r][4][7], 0.0) << r;  // west face of the second
    EXPECT_EQ(p.velocity[r][3][3], 0.0) << r;
    EXPECT_EQ(p.velocity[r][4][7], 0.0) << r;
    EXPECT_GT(p.roughnessX[r][2], 0.0) << r;
  }
  EXPECT_NEAR(p.Storage(1.0), first, 1e-12 * first);
  EXPECT_NEAR(p.Storage(2.0), second, 1e-12 * second);
}

TEST(SurfaceHeadSolver, CellWithoutConductanceKeepsItsHeadExactly) {
  // The middle cell is a zone of its own (switch 3) or has no roughness.
  for (const bool ownZone : {true, false}) {
    SCOPED_TRACE(ownZone);
    Plain p(3, 3);
    p.g.sameZoneOnly = ownZone;
    p.SetDepths([](int r, int c) { return 0.001 * (1 + r + 3 * c); });
    if (ownZone) p.zone[2][2] = 2.0;
    else p.manning[2][2] = 0.0;
    const double kept = p.head[2][2] = 100.0 + 1.0 / 3.0;
    p.headOld[2][2] = 100.01;
    p.SubTimeStep(60.0);
    EXPECT_EQ(std::memcmp(&p.head[2][2], &kept, sizeof(double)), 0) << p.head[2][2];
    EXPECT_NE(p.head[1][2], 100.0 + 0.001 * (1 + 1 + 6));  // the others moved
  }
}

TEST(SurfaceHeadSolver, CellBesideAChannelDrainsDownToItsGround) {
  // The channel lies lower, level or higher than the cell's ground.
  for (const double channelGround : {99.0, 100.0, 101.0}) {
    SCOPED_TRACE(channelGround);
    Plain p(1, 3);
    p.SetDepths([](int, int c) { return c == 1 ? 0.004 : 0.05; });
    p.MakeChannel(1, 3);
    p.elevation[1][3] = channelGround;
    p.head[1][3] = p.headOld[1][3] = channelGround + 0.2;
    double last = p.head[1][2];
    for (int step = 0; step < 40; ++step) {
      p.SubTimeStep(60.0);
      EXPECT_LE(p.head[1][2], last) << step;
      last = p.head[1][2];
    }
    EXPECT_GE(p.lowestDepth, 0.0);
    EXPECT_LT(p.head[1][2] - 100.0, 0.01);  // most of the 50 mm left
    EXPECT_EQ(p.head[1][3], channelGround + 0.2);  // held at its level
  }
}

// Backward Euler of the 5-point diffusion system with no-flux borders,
// solved directly by Gaussian elimination with partial pivoting:
// (W + ΔxΔy/dt)·h - Σ w_i·h_i = (ΔxΔy/dt)·h_old.
std::vector<double> DirectSolution(int rows, int columns, double wx, double wy, double area, double dt,
                                   const std::vector<double>& old) {
  const int n = rows * columns;
  std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0), b(static_cast<std::size_t>(n));
  auto at = [&](int i, int j) -> double& { return A[static_cast<std::size_t>(i) * n + j]; };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const int i = r * columns + c;
      at(i, i) = area / dt;
      b[static_cast<std::size_t>(i)] = area / dt * old[static_cast<std::size_t>(i)];
      const int dr[] = {-1, 1, 0, 0}, dc[] = {0, 0, -1, 1};
      for (int k = 0; k < 4; ++k) {
        const int rn = r + dr[k], cn = c + dc[k];
        if (rn < 0 || rn >= rows || cn < 0 || cn >= columns) continue;
        const double w = k < 2 ? wy : wx;
        at(i, i) += w;
        at(i, rn * columns + cn) -= w;
      }
    }
  for (int k = 0; k < n; ++k) {
    int pivot = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(at(i, k)) > std::abs(at(pivot, k))) pivot = i;
    for (int j = 0; j < n; ++j) std::swap(at(k, j), at(pivot, j));
    std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(pivot)]);
    for (int i = k + 1; i < n; ++i) {
      const double f = at(i, k) / at(k, k);
      for (int j = k; j < n; ++j) at(i, j) -= f * at(k, j);
      b[static_cast<std::size_t>(i)] -= f * b[static_cast<std::size_t>(k)];
    }
  }
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = n - 1; i >= 0; --i) {
    double s = b[static_cast<std::size_t>(i)];
    for (int j = i + 1; j < n; ++j) s -= at(i, j) * x[static_cast<std::size_t>(j)];
    x[static_cast<std::size_t>(i)] = s / at(i, i);
  }
  return x;
}

TEST(SurfaceHeadSolver, ConvergedHeadsSolveTheImplicitDiffusionSystem) {
  struct Case {
    double dx, dy;  // cell sizes; none: the model's 10 m
  };
  for (const Case test : {Case{0.0, 0.0}, Case{12.0, 7.5}}) {
    SCOPED_TRACE(test.dx);
    Plain p(5, 6);
    TestGrid sizeX(5, 6, 1, 5, test.dx), sizeY(5, 6, 1, 5, test.dy);
    if (test.dx > 0.0) {
      p.g.cellSizeX = sizeX.data();
      p.g.cellSizeY = sizeY.data();
    }
    const double dx = test.dx > 0.0 ? test.dx : 10.0, dy = test.dx > 0.0 ? test.dy : 10.0;
    p.SetDepths(ShallowDepth);
    std::vector<double> old;
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 6; ++c) old.push_back(p.head[r][c]);
    const double C = 10.0 * 0.02, dt = 60.0;
    const std::vector<double> expected = DirectSolution(5, 6, dy / dx * C, dx / dy * C, dx * dy, dt, old);
    p.SubTimeStep(dt);
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 6; ++c)
        EXPECT_NEAR(p.head[r][c], expected[static_cast<std::size_t>((r - 1) * 6 + c - 1)], 1e-12) << r << "," << c;
  }
}

TEST(SurfaceHeadSolver, ClosedFlatBasinKeepsItsWaterAndAUniformLevelStays) {
  Plain p(5, 6, 0.0);
  p.SetDepths(ShallowDepth);
  const double before = p.Storage();
  for (int step = 0; step < 3; ++step) {
    p.SubTimeStep(60.0, 1e-17);
    EXPECT_NEAR(p.Storage(), before, 1e-12 * before) << step;
  }
  Plain level(5, 6);
  level.SetDepths([](int, int) { return 0.013; });
  level.SubTimeStep(60.0);
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 6; ++c) {
      EXPECT_NEAR(level.head[r][c], 100.013, 1e-12) << r << "," << c;
      EXPECT_NEAR(level.fluxGrid[r][c], 0.0, 1e-12);
    }
}

TEST(SurfaceHeadSolver, FacesCarryOppositeFluxesAndChannelsTakeTheirNeighboursFaces) {
  // A slope of water towards a channel in the middle of a 3 x 3 grid.
  Plain p(3, 3);
  p.SetDepths([](int r, int c) { return 0.01 * (r + 2 * c); });
  p.MakeChannel(2, 2);
  p.SubTimeStep(60.0, 1e-13, 3);
  // The flux leaving a cell over a face is the flux entering its neighbour.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      if (r == 2 && c == 2) continue;
      if (c < 3 && !(r == 2 && c + 1 == 2)) {
        EXPECT_DOUBLE_EQ(p.fluxes[r][c][3], p.fluxes[r][c + 1][7]) << r << "," << c;
      }
      if (r < 3 && !(r + 1 == 2 && c == 2)) {
        EXPECT_DOUBLE_EQ(p.fluxes[r][c][5], p.fluxes[r + 1][c][1]) << r << "," << c;
      }
      for (const int even : {2, 4, 6, 8}) EXPECT_EQ(p.fluxes[r][c][even], 0.0);
      const double* q = p.fluxes[r][c];
      const double ns = (std::abs(q[1]) + std::abs(q[5])) / 2.0, ew = (std::abs(q[3]) + std::abs(q[7])) / 2.0;
      EXPECT_DOUBLE_EQ(q[0], std::sqrt(ns * ns + ew * ew));
      EXPECT_EQ(p.fluxGrid[r][c], q[0]);
    }
  // Water runs into the channel from all four sides.
  const double* channel = p.fluxes[2][2];
  EXPECT_EQ(channel[1], p.fluxes[1][2][5]);
  EXPECT_EQ(channel[3], p.fluxes[2][3][7]);
  EXPECT_EQ(channel[5], p.fluxes[3][2][1]);
  EXPECT_EQ(channel[7], p.fluxes[2][1][3]);
  EXPECT_GT(channel[1], 0.0);
  EXPECT_LT(channel[3], 0.0);
  const double ns = std::abs(channel[1]) + std::abs(channel[5]), ew = std::abs(channel[3]) + std::abs(channel[7]);
  EXPECT_DOUBLE_EQ(channel[0], std::sqrt(ns * ns + ew * ew));
  EXPECT_EQ(p.velocity[2][2][1], p.velocity[1][2][5]);
  // Velocity: flux over the face length times the mean depth; the channel counts dry.
  const double depth = p.head[1][2] - 100.0;
  EXPECT_DOUBLE_EQ(p.velocity[1][2][5], p.fluxes[1][2][5] / (10.0 * depth / 2.0));
}

TEST(SurfaceHeadSolver, FacesBetweenTwoHeldCellsCarryNothing) {
  // A river along column 2: its cells take the faces of column 1 only,
  // never what another river cell holds from before.
  Plain p(3, 2);
  p.SetDepths([](int r, int) { return 0.01 * r; });
  for (int r = 1; r <= 3; ++r) {
    p.MakeChannel(r, 2);
    for (int k = 0; k <= kLevels; ++k) p.fluxes[r][2][k] = p.velocity[r][2][k] = 7.0;
  }
  p.SubTimeStep(60.0);
  for (int r = 1; r <= 3; ++r) {
    SCOPED_TRACE(r);
    const double* q = p.fluxes[r][2];
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[5], 0.0);
    EXPECT_EQ(q[3], 0.0);  // grid edge
    EXPECT_EQ(q[7], p.fluxes[r][1][3]);
    EXPECT_GT(q[7], 0.0);
    EXPECT_EQ(q[0], q[7]);
    EXPECT_EQ(p.velocity[r][2][1], 0.0);
  }
}

// Every layer of the flux and velocity stacks and both magnitude grids.
std::vector<double> FaceValues(Plain& p) {
  std::vector<double> values;
  for (int r = 1; r <= p.nrows; ++r)
    for (int c = 1; c <= p.ncols; ++c) {
      for (int k = 0; k <= kLevels; ++k) values.push_back(p.fluxes[r][c][k]);
      for (int k = 0; k <= kLevels; ++k) values.push_back(p.velocity[r][c][k]);
      values.push_back(p.fluxGrid[r][c]);
      values.push_back(p.velocityGrid[r][c]);
    }
  return values;
}

void Overwrite(Plain& p, double value) {
  for (int r = 1; r <= p.nrows; ++r)
    for (int c = 1; c <= p.ncols; ++c) {
      p.fluxGrid[r][c] = p.velocityGrid[r][c] = value;
      for (int k = 0; k <= kLevels; ++k) p.fluxes[r][c][k] = p.velocity[r][c][k] = value;
    }
}

// Rough ground with a channel, a held cell off the channels (depth 0), a
// dry cell, nodata cells, a cell no face of which conducts, and columns of
// another process; three iterations of a solve of 45 s.
struct RoughGround {
  Plain p{8, 9};
  TestGrid regions{8, 9, 1, 8, 0.0};
  sh::FixedStencils stencils;
  RoughGround() {
    for (int r = 1; r <= 8; ++r) {
      regions[r][9] = 1.0;
      for (int c = 1; c <= 9; ++c) p.elevation[r][c] = 100.0 + 0.01 * ((3 * r + 7 * c) % 11) - 0.002 * c;
    }
    p.SetDepths([](int r, int c) { return 0.001 * ((5 * r + 2 * c) % 13); });
    for (int r = 1; r <= 8; ++r) p.MakeChannel(r, 5);
    p.riverDepth[2][2] = 0.0;
    p.riverWidth[2][2] = 3.0;
    p.head[3][7] = p.headOld[3][7] = p.elevation[3][7] - 0.004;
    p.zone[1][1] = p.zone[6][8] = kNodata;
    for (const auto& [r, c] : {std::pair{7, 1}, {8, 2}}) p.zone[r][c] = kNodata;  // (8, 1) is cut off
    p.g.regions = regions.data();
    sh::FaceConductances(p.g, 1, 8);
    sh::FixStencils(p.g, 1, 8, 45.0, stencils);
    for (int j = 0; j < 3; ++j)
      for (const int colour : {0, 1}) {
        std::int64_t nonFinite = 0;
        sh::IterateHeadColour(p.g, stencils, 1, 8, colour, 45.0, nullptr, nonFinite);
        EXPECT_EQ(nonFinite, 0);
      }
  }
  // The faces from the stencils over values from before, which every cell
  // of the process must replace; the shortest passage time, and of the
  // moving cells alone.
  double StencilFaces(double& moving) {
    Overwrite(p, 7.0);
    moving = sh::CellFaceFluxes(p.g, stencils, 1, 8);
    // The held cells read their neighbours' faces: they come second.
    return std::min(moving, sh::HeldCellFaceFluxes(p.g, stencils, 1, 8));
  }
};

TEST(SurfaceHeadSolver, FacesFromTheSolvesStencilsAreThoseOfTheGrids) {
  // The fluxes the solve's stencils give, with their lists of held cells,
  // are bit for bit those read from the grids alone.
  RoughGround ground;
  Plain& p = ground.p;
  double moving = 0.0;
  const double shortest = ground.StencilFaces(moving);
  const std::vector<double> fromStencils = FaceValues(p);
  Overwrite(p, 7.0);
  const double movingOfGrids = sh::CellFaceFluxes(p.g, 1, 8);
  const double shortestOfGrids = std::min(movingOfGrids, sh::HeldCellFaceFluxes(p.g, 1, 8));
  const std::vector<double> fromGrids = FaceValues(p);
  // Both give the shortest passage time of the velocities of the own cells.
  double passage = 1e36;
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c)
      for (int d = 1; d <= 8; ++d)
        if (p.zone[r][c] != kNodata && std::abs(p.velocity[r][c][d]) > 1e-6)
          passage = std::min(passage, std::abs(p.g.cellsize / p.velocity[r][c][d]));
  EXPECT_LT(passage, 1e36);
  EXPECT_EQ(shortest, passage);
  EXPECT_EQ(shortestOfGrids, passage);
  ASSERT_EQ(fromStencils.size(), fromGrids.size());
  EXPECT_EQ(std::memcmp(fromStencils.data(), fromGrids.data(), fromGrids.size() * sizeof(double)), 0);
  // The held cells take their neighbours' faces; the cut-off cell carries
  // nothing; the cells of the other process are left.
  EXPECT_EQ(p.fluxes[4][5][7], p.fluxes[4][4][3]);
  EXPECT_NE(p.fluxGrid[2][2], 0.0);
  EXPECT_EQ(p.fluxGrid[8][1], 0.0);
  EXPECT_EQ(p.fluxGrid[4][9], 7.0);
}

TEST(SurfaceHeadSolver, FaceValuesKeptApartReachTheStacksAsWrittenAtOnce) {
  // The iterated cells' values kept apart and written later, then the held
  // cells' from them, give the stacks, grids and passage time of the direct
  // pass bit for bit, on one thread and on several; Find gives an iterated
  // cell its values and every other cell none.
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    RoughGround ground;
    Plain& p = ground.p;
    const sh::FixedStencils& stencils = ground.stencils;
    double directMoving = 0.0;
    const double direct = ground.StencilFaces(directMoving);
    const std::vector<double> expected = FaceValues(p);
    Overwrite(p, 7.0);
    sh::FaceValues kept;
    const double moving = sh::CellFaceFluxes(p.g, stencils, 1, 8, kept);
    // The pass leaves the stacks of the iterated cells as they were.
    EXPECT_EQ(p.fluxes[4][4][3], 7.0);
    EXPECT_EQ(p.velocityGrid[4][4], 7.0);
    int found = 0;
    for (int r = 0; r <= 9; ++r) {
      // Found in column order, each search going on from the last, as alone.
      sh::FaceValues::RowFinder finder(kept, stencils, r);
      for (int c = 0; c <= 10; ++c) {
        const sh::FaceValues::Cell* cell = kept.Find(stencils, r, c);
        EXPECT_EQ(finder.Find(c), cell) << r << " " << c;
        const bool inside = r >= 1 && r <= 8 && c >= 1 && c <= 9;
        const bool iterated = inside && p.zone[r][c] != kNodata && c != 9 && p.riverWidth[r][c] == kNodata &&
                              !(r == 8 && c == 1);
        EXPECT_EQ(cell != nullptr, iterated) << r << " " << c;
        if (cell == nullptr) continue;
        ++found;
        // FaceValues lists per cell the flux levels, then the velocity levels.
        const std::size_t at = static_cast<std::size_t>((r - 1) * 9 + c - 1) * (2 * kLevels + 4);
        for (int f = 0; f < sh::kFaceCount; ++f) {
          const auto layer = static_cast<std::size_t>(sh::kFaceLayer[f]);
          EXPECT_EQ(cell->flux[f], expected[at + layer]);
          EXPECT_EQ(cell->velocity[f], expected[at + kLevels + 1 + layer]);
        }
      }
    }
    EXPECT_GT(found, 40);
    sh::FaceValuesToStacks(p.g, stencils, kept, 1, 8);
    const double held = sh::HeldCellFaceFluxes(p.g, stencils, 1, 8);
    EXPECT_EQ(std::min(moving, held), direct);
    // The held cells take their neighbours' velocities: the moving cells
    // alone give the shortest passage time.
    EXPECT_LT(held, 1e36);
    EXPECT_EQ(moving, direct);
    const std::vector<double> got = FaceValues(p);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0);
    omp_set_num_threads(saved);
  }
}

// Everything a solve's set-up leaves: both face grids, per row and colour
// the stencils of the iterated cells, the other own cells, and the packed
// heads and ground.
std::vector<unsigned char> SetUpBytes(Plain& p, const sh::FixedStencils& stencils, sh::PackedHeads& packed) {
  std::vector<unsigned char> bytes;
  auto add = [&](const void* data, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), at, at + size);
  };
  for (int r = 1; r <= p.nrows; ++r) {
    add(p.roughnessX[r] + 1, sizeof(double) * static_cast<std::size_t>(p.ncols));
    add(p.roughnessY[r] + 1, sizeof(double) * static_cast<std::size_t>(p.ncols));
    for (const int colour : {0, 1}) {
      const int count = stencils.Count(r, colour);
      add(&count, sizeof count);
      add(stencils.Row(r, colour), sizeof(sh::FixedStencil) * static_cast<std::size_t>(count));
    }
    const int rest = stencils.RestCount(r);
    add(stencils.Rest(r), sizeof(std::int32_t) * static_cast<std::size_t>(rest));
    add(&stencils.iteratedCells[static_cast<std::size_t>(r - 1)], sizeof(std::int64_t));
    for (int c = 1; c <= p.ncols; ++c) {
      const double head = packed.Head(r, c);
      add(&head, sizeof head);
    }
  }
  return bytes;
}

TEST(SurfaceHeadSolver, StencilsFixedInTheConductancesPassAreThoseOfTwoPasses) {
  // Rough ground part way through a solve; the faces of a pass of their
  // own, then the stencils, against both in one pass over row blocks, whose
  // first rows wait for the faces of the block north of them. The stale
  // faces of the one pass must all be replaced.
  for (const int threads : {1, 3, 4, 8}) {
    SCOPED_TRACE(threads);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    RoughGround two, one;
    sh::PackedHeads twoPacked, onePacked;
    sh::FaceConductances(two.p.g, 1, 8);
    sh::FixStencils(two.p.g, 1, 8, 30.0, two.stencils, &twoPacked);
    for (int r = 1; r <= 8; ++r)
      for (int c = 1; c <= 9; ++c) one.p.roughnessX[r][c] = one.p.roughnessY[r][c] = 7.0;
    sh::FixStencilsWithConductances(one.p.g, 1, 8, 30.0, one.stencils, &onePacked);
    omp_set_num_threads(saved);
    EXPECT_GT(two.stencils.iteratedCells[3], 0);
    EXPECT_EQ(SetUpBytes(one.p, one.stencils, onePacked), SetUpBytes(two.p, two.stencils, twoPacked));
  }
}

// Heads after a few sub time steps of a large grid with rivers, written by
// the given number of threads.
std::vector<double> ThreadedHeads(int threads) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  Plain p(37, 23);
  for (int r = 1; r <= 37; ++r) {
    p.elevation[r][12] = 99.5;
    p.MakeChannel(r, 12);
    for (int c = 1; c <= 23; ++c) p.elevation[r][c] += 0.001 * std::abs(c - 12);
  }
  p.SetDepths([](int r, int c) { return 0.001 * ((5 * r + 11 * c) % 41); });
  for (int step = 0; step < 4; ++step) p.SubTimeStep(30.0, 1e-9, 12);
  std::vector<double> heads;
  for (int r = 1; r <= 37; ++r)
    for (int c = 1; c <= 23; ++c) heads.push_back(p.head[r][c]);
  omp_set_num_threads(saved);
  return heads;
}

TEST(SurfaceHeadSolver, HeadsDoNotDependOnTheThreads) {
  const std::vector<double> one = ThreadedHeads(1), four = ThreadedHeads(4);
  ASSERT_EQ(one.size(), four.size());
  EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

}  // namespace
