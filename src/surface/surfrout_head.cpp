#include "surface/surfrout_head.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace surfacehead {

namespace {

// Dump value of a neighbour outside the grid.
constexpr double kMissing = -9999.0;

double CellConductance(const HeadGrids& g, int r, int c) {
  const double K = g.manning[r][c];
  return g.IsChannel(r, c) ? K : K * std::max(g.head[r][c] - g.elevation[r][c], kMinimumConductanceDepth);
}

double HarmonicMean(double a, double b) {
  const double sum = a + b;
  return sum > 0.0 ? 2.0 * a * b / sum : 0.0;
}

// The level a cell at level h and ground z sees at its neighbour: a channel
// drains it down to its own ground, a neighbour on higher ground offers only
// its water depth on top of h.
double NeighbourLevel(const HeadGrids& g, int r, int c, int rn, int cn) {
  const double h = g.head[r][c];
  if (!g.InBasin(rn, cn)) return h;
  if (g.IsChannel(rn, cn)) return g.elevation[r][c];
  const double zn = g.elevation[rn][cn];
  if (zn > h) return h + (g.head[rn][cn] - zn);
  return std::max(g.elevation[r][c], g.head[rn][cn]);
}

// Length of the vector of the north-south and east-west face values, each
// the sum of the two faces' magnitudes times the factor.
double Magnitude(const std::array<double, kFaceCount>& x, double factor) {
  const double ns = (std::abs(x[kNorth]) + std::abs(x[kSouth])) * factor;
  const double ew = (std::abs(x[kEast]) + std::abs(x[kWest])) * factor;
  return std::sqrt(ns * ns + ew * ew);
}

void WriteFaceValues(double* layers, const std::array<double, kFaceCount>& values, double magnitude) {
  layers[0] = magnitude;
  for (int f = 0; f < kFaceCount; ++f) {
    layers[kFaceLayer[f]] = values[f];
    layers[kFaceLayer[f] + 1] = 0.0;
  }
}

void DumpRecord(const HeadGrids& g, int r, int c, const Stencil& s, double dt, double before, double next, double a,
                double products, std::array<double, kDumpValues>& out) {
  std::size_t i = 0;
  out[i++] = dt;
  auto five = [&](double** grid) {
    out[i++] = grid[r][c];
    for (int f = 0; f < kFaceCount; ++f) {
      const int rn = r + kFaceRow[f], cn = c + kFaceColumn[f];
      out[i++] = g.Exists(rn, cn) ? grid[rn][cn] : kMissing;
    }
  };
  for (double** grid : {g.elevation, g.roughnessX, g.roughnessY, g.riverDepth, g.riverWidth}) five(grid);
  five(g.head);  // the cell's own head is already the new one
  out[i++] = next;
  for (const double level : s.level) out[i++] = level;
  for (const double weight : s.weight) out[i++] = weight;
  for (int f = 0; f < kFaceCount; ++f) out[i++] = s.weight[f] * s.level[f];
  out[i++] = s.dx;
  out[i++] = s.dy;
  out[i++] = before;
  out[i++] = s.weightSum;
  out[i++] = products;
  out[i++] = a;
}

// The new head is the backward-Euler balance of the cell: the weighted mean
// of the neighbour levels, pulled towards the old head by the cell's
// storage, so that the head change matches the face fluxes. land(n) gives
// the ground and the head of the land neighbour n.
template <typename Land>
double NextHead(const FixedStencil& f, double h, double z, Land&& land, double& products) {
  products = 0.0;
  for (int n = 0; n < kFaceCount; ++n) {
    double level = h;
    if (f.neighbour[n] == Neighbour::kChannel) {
      level = z;
    } else if (f.neighbour[n] == Neighbour::kLand) {
      const auto [zn, hn] = land(n);
      level = zn > h ? h + (hn - zn) : std::max(z, hn);
    }
    products += f.weight[n] * level;
  }
  const double a = f.a;
  return a == -1.0 ? z : (products / f.weightSum + a * f.headOld) / (1.0 + a);
}

// Calls row(r, first column of the colour in r, largest, count) for the rows
// first..last, each thread with its own largest change and count. No cell
// reads a cell of its own colour, so the order does not change the heads.
// In the grids, where both colours share a cache line, every other row goes
// first, then the rows between: rows worked at the same time are then never
// neighbours, so no thread writes the lines of a row another thread is
// reading. Packed heads keep the colours apart and go in row order, so that
// a static schedule gives a thread the same rows as in the other cell loops
// and their stencils and heads stay in its cache.
enum class RowOrder { kInterleaved, kInOrder };
template <typename Row>
double ColourPass(int first, int last, int colour, RowOrder order, std::int64_t& nonFinite, Row&& row) {
  double largest = 0.0;
  std::int64_t count = 0;
  const int rows = last - first + 1, half = (rows + 1) / 2;
  const bool interleaved = order == RowOrder::kInterleaved;
#pragma omp parallel for schedule(runtime) reduction(max : largest) reduction(+ : count)
  for (int i = 0; i < rows; ++i) {
    const int r = !interleaved ? first + i : i < half ? first + 2 * i : first + 1 + 2 * (i - half);
    row(r, 1 + (r + 1 + colour) % 2, largest, count);
  }
  nonFinite += count;
  return largest;
}

}  // namespace

namespace {

// The stencil without the neighbour levels, which change with the heads.
Stencil CellWeights(const HeadGrids& g, int r, int c) {
  Stencil s;
  s.dx = g.cellSizeX != nullptr ? g.cellSizeX[r][c] : g.cellsize;
  s.dy = g.cellSizeY != nullptr ? g.cellSizeY[r][c] : g.cellsize;
  std::array<double, kFaceCount>& C = s.conductance;
  C[kNorth] = r > 1 ? g.roughnessY[r - 1][c] : 0.0;
  C[kEast] = g.roughnessX[r][c];
  C[kSouth] = g.roughnessY[r][c];
  C[kWest] = c > 1 ? g.roughnessX[r][c - 1] : 0.0;
  // The first row and column count the opposite face twice.
  s.weight[kNorth] = s.dx / s.dy * (r == 1 ? C[kSouth] : C[kNorth]);
  s.weight[kSouth] = s.dx / s.dy * C[kSouth];
  s.weight[kEast] = s.dy / s.dx * C[kEast];
  s.weight[kWest] = s.dy / s.dx * (c == 1 ? C[kEast] : C[kWest]);
  s.weightSum = s.weight[kNorth] + s.weight[kSouth] + s.weight[kEast] + s.weight[kWest];
  return s;
}

// Sizes the packed heads for the rows first-1..last+1; allocates only when
// the rows or columns grow.
void SizePackedHeads(const HeadGrids& g, int first, int last, PackedHeads& packed) {
  packed.first = first - 1;
  packed.ncols = g.ncols;
  packed.width = (g.ncols + 1) / 2 + 2;
  packed.rows = std::max(last - first + 3, 0);
  const auto size = static_cast<std::size_t>(packed.rows) * static_cast<std::size_t>(packed.width);
  for (int colour = 0; colour < 2; ++colour) {
    packed.head[colour].Reserve(size);
    packed.elevation[colour].Reserve(size);
  }
}

// Packs the heads and ground of row r.
void PackHeadRow(const HeadGrids& g, int r, PackedHeads& packed) {
  for (int c = 1; c <= packed.ncols; ++c) {
    const auto colour = static_cast<std::size_t>((r + c) % 2);
    const std::size_t k = packed.Index(r, c);
    packed.head[colour][k] = g.head[r][c];
    packed.elevation[colour][k] = g.elevation[r][c];
  }
}

}  // namespace

Stencil CellStencil(const HeadGrids& g, int r, int c) {
  Stencil s = CellWeights(g, r, c);
  for (int f = 0; f < kFaceCount; ++f) s.level[f] = NeighbourLevel(g, r, c, r + kFaceRow[f], c + kFaceColumn[f]);
  return s;
}

void FaceConductances(const HeadGrids& g, int first, int last) {
  const int nrows = g.nrows, ncols = g.ncols;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!g.IsOwn(r, c)) {
        g.roughnessX[r][c] = 0.0;
        g.roughnessY[r][c] = 0.0;
        continue;
      }
      const double own = CellConductance(g, r, c);
      const double east = c < ncols && g.Joins(r, c, r, c + 1) ? CellConductance(g, r, c + 1) : 0.0;
      const double south = r < nrows && g.Joins(r, c, r + 1, c) ? CellConductance(g, r + 1, c) : 0.0;
      g.roughnessX[r][c] = HarmonicMean(own, east);
      g.roughnessY[r][c] = HarmonicMean(own, south);
    }
}

void FixStencils(const HeadGrids& g, int first, int last, double dt, FixedStencils& stencils,
                 PackedHeads* packed) {
  const int ncols = g.ncols;
  stencils.first = first;
  stencils.width = (ncols + 1) / 2;
  stencils.rows = std::max(last - first + 1, 0);
  const auto size = 2 * static_cast<std::size_t>(stencils.rows) * static_cast<std::size_t>(stencils.width);
  stencils.cells.Reserve(size);
  stencils.iteratedCells.resize(static_cast<std::size_t>(stencils.rows));
  if (packed != nullptr) {
    SizePackedHeads(g, first, last, *packed);
    for (const int r : {first - 1, last + 1})
      if (r >= 1 && r <= g.nrows) PackHeadRow(g, r, *packed);
  }
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    // The row is packed by the thread that has just read it.
    if (packed != nullptr) PackHeadRow(g, r, *packed);
    std::int64_t iterated = 0;
    for (int c = 1; c <= ncols; ++c) {
      FixedStencil& f = stencils.At(r, c);
      f.iterated = false;
      if (!g.IsOwn(r, c) || g.IsHeldFixed(r, c)) continue;
      const Stencil s = CellWeights(g, r, c);
      if (std::all_of(s.conductance.begin(), s.conductance.end(), [](double C) { return C <= 0.0; })) continue;
      f.iterated = true;
      ++iterated;
      f.weight = s.weight;
      f.weightSum = s.weightSum;
      f.a = s.dx * s.dy / (s.weightSum * dt);
      f.headOld = g.headOld[r][c];
      for (int n = 0; n < kFaceCount; ++n) {
        const int rn = r + kFaceRow[n], cn = c + kFaceColumn[n];
        f.neighbour[n] = !g.InBasin(rn, cn)    ? Neighbour::kOutside
                         : g.IsChannel(rn, cn) ? Neighbour::kChannel
                                               : Neighbour::kLand;
      }
    }
    stencils.iteratedCells[static_cast<std::size_t>(r - first)] = iterated;
  }
}

double IterateHeadColour(const HeadGrids& g, int first, int last, int colour, double dt, NonFiniteRows* records,
                         std::int64_t& nonFinite) {
  FixedStencils stencils;
  FixStencils(g, first, last, dt, stencils);
  return IterateHeadColour(g, stencils, first, last, colour, dt, records, nonFinite);
}

double IterateHeadColour(const HeadGrids& g, const FixedStencils& stencils, int first, int last, int colour,
                         double dt, NonFiniteRows* records, std::int64_t& nonFinite) {
  const int ncols = g.ncols;
  double** const head = g.head;
  double** const elevation = g.elevation;
  const RowOrder order = RowOrder::kInterleaved;
  return ColourPass(first, last, colour, order, nonFinite, [&](int r, int start, double& largest, std::int64_t& count) {
    const FixedStencil* cell = start <= ncols ? &stencils.At(r, start) : nullptr;
    for (int c = start; c <= ncols; c += 2, ++cell) {
      const FixedStencil& f = *cell;
      if (!f.iterated) continue;
      const double h = head[r][c];
      double products = 0.0;
      const double next = NextHead(
          f, h, elevation[r][c],
          [&](int n) {
            const int rn = r + kFaceRow[n], cn = c + kFaceColumn[n];
            return std::pair{elevation[rn][cn], head[rn][cn]};
          },
          products);
      if (std::isfinite(next)) {
        head[r][c] = next;
        largest = std::max(largest, std::abs(next - h));
        continue;
      }
      ++count;
      if (records == nullptr) {
        head[r][c] = next;
        continue;
      }
      // What the cell saw, before its head changes.
      const Stencil s = CellStencil(g, r, c);
      head[r][c] = next;
      std::vector<NonFiniteHead>& row = (*records)[static_cast<std::size_t>(r)];
      row.push_back({c, {}});
      DumpRecord(g, r, c, s, dt, h, next, f.a, products, row.back().record);
    }
  });
}

void CopyHeadRun(const HeadGrids& g, PackedHeads& packed, int r, int firstColumn, int count, bool toGrid) {
  if (!packed.Holds(r)) return;
  const int from = std::max(firstColumn, 1), to = std::min(firstColumn + count - 1, packed.ncols);
  for (int c = from; c <= to; ++c) {
    double& h = packed.Head(r, c);
    if (toGrid)
      g.head[r][c] = h;
    else
      h = g.head[r][c];
  }
}

void UnpackHeads(const HeadGrids& g, int first, int last, PackedHeads& packed) {
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) CopyHeadRun(g, packed, r, 1, packed.ncols, true);
}

double IterateHeadColour(const FixedStencils& stencils, PackedHeads& heads, int first, int last, int colour,
                         std::int64_t& nonFinite) {
  return ColourPass(first, last, colour, RowOrder::kInOrder, nonFinite,
                    [&](int r, int, double& largest, std::int64_t& count) {
                      IterateHeadRow(stencils, heads, r, colour, largest, count);
                    });
}

void IterateHeadRow(const FixedStencils& stencils, PackedHeads& heads, int r, int colour, double& largest,
                    std::int64_t& nonFinite) {
  const int ncols = heads.ncols;
  const int start = 1 + (r + 1 + colour) % 2;
  if (start > ncols) return;
  const auto width = static_cast<std::ptrdiff_t>(heads.width);
  double* const own = heads.head[static_cast<std::size_t>(colour)].data();
  const double* const ground = heads.elevation[static_cast<std::size_t>(colour)].data();
  const double* const other = heads.head[static_cast<std::size_t>(1 - colour)].data();
  const double* const otherGround = heads.elevation[static_cast<std::size_t>(1 - colour)].data();
  const FixedStencil* cell = &stencils.At(r, start);
  // Entry k of the row is column start + 2 (k - 1); the other colour's
  // entry k lies beside it to the east when the row starts at column 1.
  const auto row = static_cast<std::ptrdiff_t>(heads.Index(r, start)) - 1;
  const std::ptrdiff_t east = row + (start == 1 ? 1 : 2);
  const std::array<std::ptrdiff_t, kFaceCount> at = {row + 1 - width, east, row + 1 + width, east - 1};
  const int cells = (ncols - start) / 2 + 1;
  for (int j = 0; j < cells; ++j) {
    const FixedStencil& f = cell[j];
    if (!f.iterated) continue;
    const std::ptrdiff_t k = row + 1 + j;
    const double h = own[k];
    double products = 0.0;
    const double next = NextHead(
        f, h, ground[k], [&](int n) { return std::pair{otherGround[at[n] + j], other[at[n] + j]}; }, products);
    own[k] = next;
    if (std::isfinite(next))
      largest = std::max(largest, std::abs(next - h));
    else
      ++nonFinite;
  }
}

void CellFaceFluxes(const HeadGrids& g, int first, int last) {
  const int ncols = g.ncols;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!g.IsOwn(r, c) || g.IsHeldFixed(r, c)) continue;
      const Stencil s = CellStencil(g, r, c);
      const double h = g.head[r][c], z = g.elevation[r][c];
      const std::array<double, kFaceCount>& l = s.level;
      const std::array<double, kFaceCount>& w = s.weight;
      // Positive southwards and eastwards.
      const std::array<double, kFaceCount> q = {s.dx * w[kNorth] * (l[kNorth] - h) / s.dy,
                                                s.dy * w[kEast] * (h - l[kEast]) / s.dx,
                                                s.dx * w[kSouth] * (h - l[kSouth]) / s.dy,
                                                s.dy * w[kWest] * (l[kWest] - h) / s.dx};
      std::array<double, kFaceCount> v{};
      for (int f = 0; f < kFaceCount; ++f) {
        const int rn = r + kFaceRow[f], cn = c + kFaceColumn[f];
        if (!g.Exists(rn, cn) || w[f] == 0.0) continue;
        const bool dry = g.IsChannel(rn, cn) || g.head[rn][cn] < z;
        const double mean = ((h - z) + (dry ? 0.0 : g.head[rn][cn] - g.elevation[rn][cn])) / 2.0;
        const double faceLength = f == kNorth || f == kSouth ? s.dx : s.dy;
        if (std::abs(mean) > 1e-6) v[f] = q[f] / (faceLength * mean);
      }
      WriteFaceValues(g.fluxes[r][c], q, Magnitude(q, 0.5));
      WriteFaceValues(g.velocity[r][c], v, Magnitude(v, 0.5));
      g.fluxGrid[r][c] = g.fluxes[r][c][0];
      g.velocityGrid[r][c] = g.velocity[r][c][0];
    }
}

// A face with a held-fixed cell on both sides was computed by neither: it
// carries nothing, and no cell reads a value this pass writes.
void HeldCellFaceFluxes(const HeadGrids& g, int first, int last) {
  const int ncols = g.ncols;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!g.IsOwn(r, c) || !g.IsHeldFixed(r, c)) continue;
      std::array<double, kFaceCount> q{}, v{};
      for (int f = 0; f < kFaceCount; ++f) {
        const int rn = r + kFaceRow[f], cn = c + kFaceColumn[f];
        if (!g.Joins(r, c, rn, cn) || g.IsHeldFixed(rn, cn)) continue;
        const int shared = kFaceLayer[(f + 2) % kFaceCount];
        const double flux = g.fluxes[rn][cn][shared], velocity = g.velocity[rn][cn][shared];
        q[f] = flux != g.nodata ? flux : 0.0;
        v[f] = velocity != g.nodata ? velocity : 0.0;
      }
      WriteFaceValues(g.fluxes[r][c], q, Magnitude(q, 1.0));
      WriteFaceValues(g.velocity[r][c], v, Magnitude(v, 1.0));
      g.fluxGrid[r][c] = g.fluxes[r][c][0];
      g.velocityGrid[r][c] = g.velocity[r][c][0];
    }
}

}  // namespace surfacehead
