#include "surface/surfrout_head.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace surfacehead {

namespace {

// Dump value of a neighbour outside the grid.
constexpr double kMissing = -9999.0;
// The kinds of a stencil's four neighbours, all land, read as one word.
constexpr std::uint32_t kAllLand = 0x01010101u * static_cast<std::uint32_t>(Neighbour::kLand);

// The conductance of a cell of Strickler value K, river depth and width,
// level h and ground z: K on a channel, else K times the water depth.
double CellConductance(double K, double depth, double width, double h, double z) {
  return depth > 0.0 && width > 0.0 ? K : K * std::max(h - z, kMinimumConductanceDepth);
}

double HarmonicMean(double a, double b) {
  const double sum = a + b;
  return sum > 0.0 ? 2.0 * a * b / sum : 0.0;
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
  #pragma GCC unroll 4
  for (int f = 0; f < kFaceCount; ++f) {
    layers[kFaceLayer[f]] = values[f];
    layers[kFaceLayer[f] + 1] = 0.0;
  }
}

// The passage times of a cell's face velocities, into shortest. A rounded
// quotient never grows with its divisor, so the fastest face alone gives
// the shortest time of the four, to the bit.
[[gnu::always_inline]] inline void ShortestPassage(const std::array<double, kFaceCount>& v, double cellsize,
                                                   double& shortest) {
  double fastest = 0.0;
#pragma GCC unroll 4
  for (int f = 0; f < kFaceCount; ++f) {
    const double speed = std::abs(v[f]);
    if (speed > 1e-6) fastest = std::max(fastest, speed);
  }
  if (fastest > 0.0) shortest = std::min(shortest, std::abs(cellsize) / fastest);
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
// The level across each face of a cell of level h and ground z.
template <typename Land>
[[gnu::always_inline]] inline std::array<double, kFaceCount> LevelsAcross(const FixedStencil& f, double h, double z, Land&& land) {
  std::array<double, kFaceCount> levels{};
  auto landLevel = [&](int n) {
    const auto [zn, hn] = land(n);
    return zn > h ? h + (hn - zn) : std::max(z, hn);
  };
  // Most cells have land all around: one test instead of one per face.
  std::uint32_t kinds = 0;
  static_assert(sizeof kinds == sizeof f.neighbour);
  std::memcpy(&kinds, f.neighbour.data(), sizeof kinds);
  if (kinds == kAllLand) {
    #pragma GCC unroll 4
    for (int n = 0; n < kFaceCount; ++n) levels[n] = landLevel(n);
    return levels;
  }
  #pragma GCC unroll 4
  for (int n = 0; n < kFaceCount; ++n) {
    double level = h;
    if (f.neighbour[n] == Neighbour::kChannel) {
      level = z;
    } else if (f.neighbour[n] == Neighbour::kLand) {
      level = landLevel(n);
    }
    levels[n] = level;
  }
  return levels;
}

template <typename Land>
double NextHead(const FixedStencil& f, double h, double z, Land&& land, double& products) {
  const std::array<double, kFaceCount> levels = LevelsAcross(f, h, z, land);
  products = 0.0;
  #pragma GCC unroll 4
  for (int n = 0; n < kFaceCount; ++n) products += f.weight[n] * levels[n];
  // The weight sum as the stencil was made: one field less to stream.
  const double weightSum = f.weight[kNorth] + f.weight[kSouth] + f.weight[kEast] + f.weight[kWest];
  return f.onePlusA == 0.0 ? z : (products / weightSum + f.aHeadOld) / f.onePlusA;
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

// The rows a row loop reads of one grid: the row itself and its neighbours
// north and south (null beyond the grid). Taken once per row, they spare
// the row table a look-up per cell, which the loop's stores would otherwise
// make it repeat.
struct RowsAround {
  const double* north;
  const double* row;
  const double* south;
  RowsAround(double** grid, int r, int nrows)
      : north(r > 1 ? grid[r - 1] : nullptr), row(grid[r]), south(r < nrows ? grid[r + 1] : nullptr) {}
  // The neighbour of column c across face f. The loops over the faces are
  // unrolled, so that each face reads its row directly.
  double Across(int f, int c) const {
    return f == kNorth ? north[c] : f == kSouth ? south[c] : f == kEast ? row[c + 1] : row[c - 1];
  }
};

// What the cells of one row read of the grids the solver works on.
struct RowView {
  int r, nrows, ncols, processNumber;
  double nodata, cellsize;
  bool sameZoneOnly;
  RowsAround zone, head, elevation, riverDepth, riverWidth;
  const double* regions;  // the row of the division; null without one
  const double* cellSizeX;  // the row of the cell sizes; null without them
  const double* cellSizeY;
  const double* eastFaces;   // conductances of the faces towards east
  const double* northFaces;  // of the faces towards south in the row north; null in row 1
  const double* southFaces;  // of the faces towards south

  [[gnu::always_inline]] RowView(const HeadGrids& g, int row)
      : r(row), nrows(g.nrows), ncols(g.ncols), processNumber(g.processNumber), nodata(g.nodata),
        cellsize(g.cellsize), sameZoneOnly(g.sameZoneOnly), zone(g.zone, row, g.nrows),
        head(g.head, row, g.nrows), elevation(g.elevation, row, g.nrows), riverDepth(g.riverDepth, row, g.nrows),
        riverWidth(g.riverWidth, row, g.nrows), regions(g.regions != nullptr ? g.regions[row] : nullptr),
        cellSizeX(g.cellSizeX != nullptr ? g.cellSizeX[row] : nullptr),
        cellSizeY(g.cellSizeY != nullptr ? g.cellSizeY[row] : nullptr), eastFaces(g.roughnessX[row]),
        northFaces(row > 1 ? g.roughnessY[row - 1] : nullptr), southFaces(g.roughnessY[row]) {}

  // As HeadGrids::IsOwn, IsHeldFixed, Exists, InBasin and IsChannel.
  bool IsOwn(int c) const {
    return zone.row[c] > nodata && (regions == nullptr || static_cast<int>(regions[c]) == processNumber);
  }
  bool IsHeldFixed(int c) const { return riverWidth.row[c] != nodata && riverDepth.row[c] != nodata; }
  bool Exists(int f, int c) const {
    return f == kNorth ? r > 1 : f == kSouth ? r < nrows : f == kEast ? c < ncols : c > 1;
  }
  bool InBasin(int f, int c) const { return Exists(f, c) && zone.Across(f, c) != nodata; }
  bool IsChannelAcross(int f, int c) const { return riverDepth.Across(f, c) > 0.0 && riverWidth.Across(f, c) > 0.0; }
  bool IsHeldFixedAcross(int f, int c) const {
    return riverWidth.Across(f, c) != nodata && riverDepth.Across(f, c) != nodata;
  }
  bool Joins(int f, int c) const { return InBasin(f, c) && (!sameZoneOnly || zone.Across(f, c) == zone.row[c]); }

  // The level the cell of column c sees across face f: a channel drains it
  // down to its own ground, a neighbour on higher ground offers only its
  // water depth on top of the cell's level.
  double LevelAcross(int f, int c) const {
    const double h = head.row[c];
    if (!InBasin(f, c)) return h;
    if (IsChannelAcross(f, c)) return elevation.row[c];
    const double zn = elevation.Across(f, c);
    if (zn > h) return h + (head.Across(f, c) - zn);
    return std::max(elevation.row[c], head.Across(f, c));
  }

  // The stencil without the neighbour levels, which change with the heads.
  Stencil Weights(int c) const {
    Stencil s;
    s.dx = cellSizeX != nullptr ? cellSizeX[c] : cellsize;
    s.dy = cellSizeY != nullptr ? cellSizeY[c] : cellsize;
    std::array<double, kFaceCount>& C = s.conductance;
    C[kNorth] = r > 1 ? northFaces[c] : 0.0;
    C[kEast] = eastFaces[c];
    C[kSouth] = southFaces[c];
    C[kWest] = c > 1 ? eastFaces[c - 1] : 0.0;
    // The first row and column count the opposite face twice.
    s.weight[kNorth] = s.dx / s.dy * (r == 1 ? C[kSouth] : C[kNorth]);
    s.weight[kSouth] = s.dx / s.dy * C[kSouth];
    s.weight[kEast] = s.dy / s.dx * C[kEast];
    s.weight[kWest] = s.dy / s.dx * (c == 1 ? C[kEast] : C[kWest]);
    s.weightSum = s.weight[kNorth] + s.weight[kSouth] + s.weight[kEast] + s.weight[kWest];
    return s;
  }
  Stencil WithLevels(int c) const {
    Stencil s = Weights(c);
    #pragma GCC unroll 4
    for (int f = 0; f < kFaceCount; ++f) s.level[f] = LevelAcross(f, c);
    return s;
  }
};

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

// Packs the heads and ground of row r; with raise set, the own cells' heads
// below their ground are packed at the ground.
void PackHeadRow(const HeadGrids& g, int r, PackedHeads& packed, bool raise = false) {
  const double* const head = g.head[r];
  const double* const elevation = g.elevation[r];
  const double* const zone = g.zone[r];
  const double* const regions = g.regions != nullptr ? g.regions[r] : nullptr;
  for (int colour = 0; colour < 2; ++colour) {
    // Column c of the colour is its entry (c - 1) / 2.
    const int start = 1 + (r + 1 + colour) % 2;
    double* const heads = &packed.head[static_cast<std::size_t>(colour)][packed.Index(r, 1)];
    double* const ground = &packed.elevation[static_cast<std::size_t>(colour)][packed.Index(r, 1)];
    if (!raise) {
      for (int c = start, k = 0; c <= packed.ncols; c += 2, ++k) {
        heads[k] = head[c];
        ground[k] = elevation[c];
      }
      continue;
    }
    for (int c = start, k = 0; c <= packed.ncols; c += 2, ++k) {
      const bool own = zone[c] > g.nodata && (regions == nullptr || static_cast<int>(regions[c]) == g.processNumber);
      heads[k] = own ? std::max(head[c], elevation[c]) : head[c];
      ground[k] = elevation[c];
    }
  }
}

// The conductances of the faces towards east and south of row r.
void ConductanceRow(const HeadGrids& g, int r) {
  const RowView v(g, r);
  const double* const manning = g.manning[r];
  const double* const manningSouth = r < g.nrows ? g.manning[r + 1] : nullptr;
  double* const east = g.roughnessX[r];
  double* const south = g.roughnessY[r];
  auto conductance = [&](int c) {
    return CellConductance(manning[c], v.riverDepth.row[c], v.riverWidth.row[c], v.head.row[c], v.elevation.row[c]);
  };
  // The conductance of the east neighbour, taken again as the next cell's own.
  int eastColumn = 0;
  double eastConductance = 0.0;
  for (int c = 1; c <= v.ncols; ++c) {
    if (!v.IsOwn(c)) {
      east[c] = 0.0;
      south[c] = 0.0;
      continue;
    }
    const double own = eastColumn == c ? eastConductance : conductance(c);
    double toEast = 0.0;
    if (v.Joins(kEast, c)) {
      toEast = eastConductance = conductance(c + 1);
      eastColumn = c + 1;
    }
    const double toSouth = v.Joins(kSouth, c) ? CellConductance(manningSouth[c], v.riverDepth.south[c],
                                                                v.riverWidth.south[c], v.head.south[c],
                                                                v.elevation.south[c])
                                              : 0.0;
    east[c] = HarmonicMean(own, toEast);
    south[c] = HarmonicMean(own, toSouth);
  }
}

// Sizes the stencils for the rows first..last and packs the rows beyond
// them; allocates only when the rows or columns grow.
void SizeStencils(const HeadGrids& g, int first, int last, FixedStencils& stencils, PackedHeads* packed) {
  const int ncols = g.ncols;
  stencils.first = first;
  stencils.width = (ncols + 1) / 2;
  stencils.rows = std::max(last - first + 1, 0);
  const auto size = 2 * static_cast<std::size_t>(stencils.rows) * static_cast<std::size_t>(stencils.width);
  stencils.cells.Reserve(size);
  stencils.counts.resize(2 * static_cast<std::size_t>(stencils.rows));
  stencils.iteratedCells.resize(static_cast<std::size_t>(stencils.rows));
  stencils.ncols = ncols;
  stencils.restColumns.Reserve(static_cast<std::size_t>(stencils.rows) * static_cast<std::size_t>(ncols));
  stencils.restCounts.resize(static_cast<std::size_t>(stencils.rows));
  if (packed != nullptr) {
    SizePackedHeads(g, first, last, *packed);
    for (const int r : {first - 1, last + 1})
      if (r >= 1 && r <= g.nrows) PackHeadRow(g, r, *packed);
  }
}

// The stencils of row r, whose faces and those of the row north of it are
// known; with packed given, packs the row's heads and ground. With raise
// set, the own cells' heads are raised to the ground first, and their old
// heads are those.
void StencilRow(const HeadGrids& g, int r, double dt, FixedStencils& stencils, PackedHeads* packed,
                bool raise = false) {
  const int first = stencils.first, ncols = g.ncols;
  // The row is packed by the thread that has just read it.
  if (packed != nullptr) PackHeadRow(g, r, *packed, raise);
  const RowView v(g, r);
  const double* const headOld = g.headOld[r];
  const double* const head = g.head[r];
  const double* const ground = g.elevation[r];
  const std::array<FixedStencil*, 2> rows = {stencils.Row(r, 0), stencils.Row(r, 1)};
  std::array<std::int32_t, 2> counts = {0, 0};
  std::int32_t* const rest = stencils.restColumns.data() + static_cast<std::size_t>(r - first) * ncols;
  std::int32_t restCount = 0;
  for (int c = 1; c <= ncols; ++c) {
    if (!v.IsOwn(c)) continue;
    if (v.IsHeldFixed(c)) {
      rest[restCount++] = c;
      continue;
    }
    const Stencil s = v.Weights(c);
    if (std::all_of(s.conductance.begin(), s.conductance.end(), [](double C) { return C <= 0.0; })) {
      rest[restCount++] = c;
      continue;
    }
    const auto colour = static_cast<std::size_t>((r + c) % 2);
    FixedStencil& f = rows[colour][counts[colour]++];
    f.entry = (c - 1) / 2;
    f.weight = s.weight;
    const double a = s.dx * s.dy / (s.weightSum * dt);
    f.onePlusA = 1.0 + a;
    f.aHeadOld = a * (raise ? std::max(head[c], ground[c]) : headOld[c]);
#pragma GCC unroll 4
    for (int n = 0; n < kFaceCount; ++n)
      f.neighbour[n] = !v.InBasin(n, c)          ? Neighbour::kOutside
                       : v.IsChannelAcross(n, c) ? Neighbour::kChannel
                                                 : Neighbour::kLand;
  }
  for (std::size_t colour = 0; colour < 2; ++colour)
    stencils.counts[stencils.RowIndex(r, static_cast<int>(colour))] = counts[colour];
  stencils.restCounts[static_cast<std::size_t>(r - first)] = restCount;
  const std::int64_t iterated = counts[0] + counts[1];
  stencils.iteratedCells[static_cast<std::size_t>(r - first)] = iterated;
}

}  // namespace

Stencil CellStencil(const HeadGrids& g, int r, int c) { return RowView(g, r).WithLevels(c); }

void FaceConductances(const HeadGrids& g, int first, int last) {
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) ConductanceRow(g, r);
}

void FixStencils(const HeadGrids& g, int first, int last, double dt, FixedStencils& stencils,
                 PackedHeads* packed) {
  SizeStencils(g, first, last, stencils, packed);
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) StencilRow(g, r, dt, stencils, packed);
}

void FixStencilsWithConductances(const HeadGrids& g, int first, int last, double dt, FixedStencils& stencils,
                                 PackedHeads* packed, bool raiseToGround) {
  SizeStencils(g, first, last, stencils, packed);
#pragma omp parallel
  FixSizedStencilsWithConductances(g, first, last, dt, stencils, packed, raiseToGround);
}

void SizeStencilsWithConductances(const HeadGrids& g, int first, int last, FixedStencils& stencils,
                                  PackedHeads* packed) {
  SizeStencils(g, first, last, stencils, packed);
}

void FixSizedStencilsWithConductances(const HeadGrids& g, int first, int last, double dt, FixedStencils& stencils,
                                      PackedHeads* packed, bool raiseToGround) {
  // The raised heads reach the grid only through the packed ones.
  const bool raise = raiseToGround && packed != nullptr;
  const std::int64_t rows = std::max(last - first + 1, 0);
  // Fixed row blocks: a row's stencils follow its faces, while its grids are
  // in the cache, once the row north of it has its faces too. That row of
  // the first row of a block is another thread's, which has it after the
  // barrier.
  const std::int64_t threads = omp_get_num_threads(), thread = omp_get_thread_num();
  const int from = first + static_cast<int>(rows * thread / threads);
  const int to = first + static_cast<int>(rows * (thread + 1) / threads) - 1;
  FixBlockStencilsWithConductances(g, first, from, to, dt, stencils, packed, raise);
#pragma omp barrier
  if (from <= to) FixBlockFirstStencils(g, first, from, dt, stencils, packed, raise);
}

void FixBlockStencilsWithConductances(const HeadGrids& g, int first, int from, int to, double dt,
                                      FixedStencils& stencils, PackedHeads* packed, bool raiseToGround) {
  const bool raise = raiseToGround && packed != nullptr;
  for (int r = from; r <= to; ++r) {
    ConductanceRow(g, r);
    if (r > from || r == first) StencilRow(g, r, dt, stencils, packed, raise);
  }
}

void FixBlockFirstStencils(const HeadGrids& g, int first, int from, double dt, FixedStencils& stencils,
                           PackedHeads* packed, bool raiseToGround) {
  if (from > first) StencilRow(g, from, dt, stencils, packed, raiseToGround && packed != nullptr);
}

double IterateHeadColour(const HeadGrids& g, int first, int last, int colour, double dt, NonFiniteRows* records,
                         std::int64_t& nonFinite) {
  FixedStencils stencils;
  FixStencils(g, first, last, dt, stencils);
  return IterateHeadColour(g, stencils, first, last, colour, dt, records, nonFinite);
}

double IterateHeadColour(const HeadGrids& g, const FixedStencils& stencils, int first, int last, int colour,
                         double dt, NonFiniteRows* records, std::int64_t& nonFinite) {
  double** const head = g.head;
  double** const elevation = g.elevation;
  const RowOrder order = RowOrder::kInterleaved;
  return ColourPass(first, last, colour, order, nonFinite, [&](int r, int start, double& largest, std::int64_t& count) {
    const FixedStencil* const cells = stencils.Row(r, colour);
    const int iterated = stencils.Count(r, colour);
    for (int i = 0; i < iterated; ++i) {
      const FixedStencil& f = cells[i];
      const int c = start + 2 * f.entry;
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
      DumpRecord(g, r, c, s, dt, h, next, s.dx * s.dy / (s.weightSum * dt), products, row.back().record);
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

namespace {

// The packed heads of row r into head, indexed by column.
void UnpackHeadRowInto(const PackedHeads& packed, int r, double* head) {
  for (int colour = 0; colour < 2; ++colour) {
    const double* const heads = &packed.head[static_cast<std::size_t>(colour)][packed.Index(r, 1)];
    for (int c = 1 + (r + 1 + colour) % 2, k = 0; c <= packed.ncols; c += 2, ++k) head[c] = heads[k];
  }
}

}  // namespace

void UnpackHeadRow(const HeadGrids& g, int r, const PackedHeads& packed) {
  if (packed.Holds(r)) UnpackHeadRowInto(packed, r, g.head[r]);
}

HeadGrids HeadsAround::Of(const HeadGrids& g, int r, const PackedHeads& packed) {
  rowTable_.resize(static_cast<std::size_t>(g.nrows) + 2);
  // A thread's rows mostly follow each other: two of the three rows are
  // then taken already.
  std::array<bool, 3> kept{};
  for (int around = r - 1; around <= r + 1; ++around)
    for (std::size_t k = 0; k < 3; ++k)
      if (rowOf_[k] == around) kept[k] = true;
  for (int around = r - 1; around <= r + 1; ++around) {
    if (around < 1 || around > g.nrows) continue;
    std::size_t k = 0;
    while (k < 3 && rowOf_[k] != around) ++k;
    if (k == 3) {
      k = 0;
      while (kept[k]) ++k;
      kept[k] = true;
      std::vector<double>& row = rows_[k];
      row.resize(static_cast<std::size_t>(g.ncols) + 2);
      if (packed.Holds(around))
        UnpackHeadRowInto(packed, around, row.data());
      else
        std::copy(g.head[around] + 1, g.head[around] + g.ncols + 1, row.data() + 1);
      rowOf_[k] = around;
    }
    rowTable_[static_cast<std::size_t>(around)] = rows_[k].data();
  }
  HeadGrids heads = g;
  heads.head = rowTable_.data();
  return heads;
}

void UnpackHeads(const HeadGrids& g, int first, int last, PackedHeads& packed) {
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) UnpackHeadRow(g, r, packed);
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
  const FixedStencil* const cells = stencils.Row(r, colour);
  const int iterated = stencils.Count(r, colour);
  // Entry k of the row is column start + 2 (k - 1); the other colour's
  // entry k lies beside it to the east when the row starts at column 1.
  const auto row = static_cast<std::ptrdiff_t>(heads.Index(r, start)) - 1;
  const std::ptrdiff_t east = row + (start == 1 ? 1 : 2);
  const std::array<std::ptrdiff_t, kFaceCount> at = {row + 1 - width, east, row + 1 + width, east - 1};
  for (int i = 0; i < iterated; ++i) {
    const FixedStencil& f = cells[i];
    const std::ptrdiff_t j = f.entry;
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

namespace {

// The face fluxes of a cell of sides dx, dy, level h, face weights w and
// levels l across its faces; positive southwards and eastwards.
std::array<double, kFaceCount> FaceFluxes(double dx, double dy, const std::array<double, kFaceCount>& w,
                                          const std::array<double, kFaceCount>& l, double h) {
  return {dx * w[kNorth] * (l[kNorth] - h) / dy, dy * w[kEast] * (h - l[kEast]) / dx,
          dx * w[kSouth] * (h - l[kSouth]) / dy, dy * w[kWest] * (l[kWest] - h) / dx};
}

// Both stacks' face values and the magnitude grids of an iterated cell.
void WriteFluxesAndVelocities(const std::array<double, kFaceCount>& q, const std::array<double, kFaceCount>& v,
                              double* fluxes, double* velocity, double& fluxGrid, double& velocityGrid) {
  const double fluxMagnitude = Magnitude(q, 0.5), velocityMagnitude = Magnitude(v, 0.5);
  WriteFaceValues(fluxes, q, fluxMagnitude);
  WriteFaceValues(velocity, v, velocityMagnitude);
  fluxGrid = fluxMagnitude;
  velocityGrid = velocityMagnitude;
}

// Face fluxes and velocities of the cell of column c from its stencil;
// channelAcross(f) tells whether the neighbour across face f is a channel.
template <class ChannelAcross>
void WriteCellFaceFluxes(const RowView& row, int c, const Stencil& s, ChannelAcross&& channelAcross,
                         double* fluxes, double* velocity, double& fluxGrid, double& velocityGrid,
                         double& shortest) {
  const double h = row.head.row[c], z = row.elevation.row[c];
  const std::array<double, kFaceCount>& l = s.level;
  const std::array<double, kFaceCount>& w = s.weight;
  const std::array<double, kFaceCount> q = FaceFluxes(s.dx, s.dy, w, l, h);
  std::array<double, kFaceCount> v{};
#pragma GCC unroll 4
  for (int f = 0; f < kFaceCount; ++f) {
    if (!row.Exists(f, c) || w[f] == 0.0) continue;
    const double hn = row.head.Across(f, c);
    const bool dry = channelAcross(f) || hn < z;
    const double mean = ((h - z) + (dry ? 0.0 : hn - row.elevation.Across(f, c))) / 2.0;
    const double faceLength = f == kNorth || f == kSouth ? s.dx : s.dy;
    if (std::abs(mean) > 1e-6) v[f] = q[f] / (faceLength * mean);
  }
  WriteFluxesAndVelocities(q, v, fluxes, velocity, fluxGrid, velocityGrid);
  ShortestPassage(v, row.cellsize, shortest);
}

// The face fluxes q and velocities v of the iterated cell of column c, as
// WriteCellFaceFluxes gives them, from its stencil: the levels as the
// iteration saw them, and the neighbours' kinds, which spare the look-ups of
// most faces.
[[gnu::always_inline]] inline void IteratedCellFaces(const RowView& row, int c, const FixedStencil& fixed,
                                                     std::array<double, kFaceCount>& q,
                                                     std::array<double, kFaceCount>& v) {
  const double dx = row.cellSizeX != nullptr ? row.cellSizeX[c] : row.cellsize;
  const double dy = row.cellSizeY != nullptr ? row.cellSizeY[c] : row.cellsize;
  const std::array<double, kFaceCount>& w = fixed.weight;
  const double h = row.head.row[c], z = row.elevation.row[c];
  std::array<double, kFaceCount> zn{}, hn{};  // of the land neighbours
  const std::array<double, kFaceCount> l = LevelsAcross(fixed, h, z, [&](int f) {
    zn[f] = row.elevation.Across(f, c);
    hn[f] = row.head.Across(f, c);
    return std::pair{zn[f], hn[f]};
  });
  q = FaceFluxes(dx, dy, w, l, h);
  v = {};
#pragma GCC unroll 4
  for (int f = 0; f < kFaceCount; ++f) {
    if (w[f] == 0.0) continue;
    double across = 0.0;  // the neighbour's water depth, where it is not dry
    if (fixed.neighbour[f] == Neighbour::kLand) {
      if (!(hn[f] < z)) across = hn[f] - zn[f];
    } else if (fixed.neighbour[f] == Neighbour::kOutside) {
      if (!row.Exists(f, c)) continue;
      const double head = row.head.Across(f, c);
      if (!row.IsChannelAcross(f, c) && !(head < z)) across = head - row.elevation.Across(f, c);
    }
    const double mean = ((h - z) + across) / 2.0;
    const double faceLength = f == kNorth || f == kSouth ? dx : dy;
    if (std::abs(mean) > 1e-6) v[f] = q[f] / (faceLength * mean);
  }
}

// The face fluxes of the own cell of column c, not held fixed, from the
// grids alone: a cell the stencils do not list.
void NotIteratedCellFaces(const HeadGrids& g, const RowView& row, int c, double& shortest) {
  const int r = row.r;
  WriteCellFaceFluxes(
      row, c, row.WithLevels(c), [&](int f) { return row.IsChannelAcross(f, c); }, g.fluxes[r][c], g.velocity[r][c],
      g.fluxGrid[r][c], g.velocityGrid[r][c], shortest);
}

// The face fluxes of the own cells of row r that are not held fixed; with
// stencils, the iterated cells take their weights and neighbours from them,
// and only the cells they list are visited; with values, theirs go there
// instead of the stacks.
// With wanted columns (count of them, in column order), only the iterated
// cells among them keep their values, and with passage false the others are
// not even taken.
void CellFaceFluxRow(const HeadGrids& g, const FixedStencils* stencils, int r, double& shortest,
                     FaceValues* values = nullptr, const std::int32_t* wanted = nullptr,
                     std::size_t wantedCount = 0, bool passage = true) {
  const RowView row(g, r);
  double** const fluxes = g.fluxes[r];
  double** const velocity = g.velocity[r];
  double* const fluxGrid = g.fluxGrid[r];
  double* const velocityGrid = g.velocityGrid[r];
  auto notIterated = [&](int c) { NotIteratedCellFaces(g, row, c, shortest); };
  if (stencils == nullptr) {
    for (int c = 1; c <= row.ncols; ++c)
      if (row.IsOwn(c) && !row.IsHeldFixed(c)) notIterated(c);
    return;
  }
  for (int colour = 0; colour < 2; ++colour) {
    const int start = 1 + (r + 1 + colour) % 2;
    const FixedStencil* const cells = stencils->Row(r, colour);
    const int count = stencils->Count(r, colour);
    FaceValues::Cell* const kept =
        values != nullptr ? values->cells.data() + stencils->RowIndex(r, colour) * stencils->width : nullptr;
    const std::int32_t* next = wanted;
    const std::int32_t* const end = wanted + wantedCount;
    for (int i = 0; i < count; ++i) {
      const int c = start + 2 * cells[i].entry;
      if (kept != nullptr && wanted != nullptr) {
        while (next != end && *next < c) ++next;
        const bool keep = next != end && *next == c;
        if (!keep && !passage) continue;
        std::array<double, kFaceCount> q, v;
        IteratedCellFaces(row, c, cells[i], q, v);
        if (passage) ShortestPassage(v, row.cellsize, shortest);
        if (keep) kept[i] = {q, v};
        continue;
      }
      if (kept != nullptr) {
        IteratedCellFaces(row, c, cells[i], kept[i].flux, kept[i].velocity);
        ShortestPassage(kept[i].velocity, row.cellsize, shortest);
        continue;
      }
      std::array<double, kFaceCount> q, v;
      IteratedCellFaces(row, c, cells[i], q, v);
      WriteFluxesAndVelocities(q, v, fluxes[c], velocity[c], fluxGrid[c], velocityGrid[c]);
      ShortestPassage(v, row.cellsize, shortest);
    }
  }
  const std::int32_t* const rest = stencils->Rest(r);
  for (int i = 0, count = stencils->RestCount(r); i < count; ++i)
    if (!row.IsHeldFixed(rest[i])) notIterated(rest[i]);
}

// Fluxes and velocities of the own held-fixed cell of column c from its
// neighbours' faces.
void HeldCellFaceFluxesAt(const HeadGrids& g, const RowView& row, int c, const std::array<double**, 3>& fluxes,
                          const std::array<double**, 3>& velocities, double& shortest) {
  std::array<double, kFaceCount> q{}, v{};
#pragma GCC unroll 4
  for (int f = 0; f < kFaceCount; ++f) {
    if (!row.Joins(f, c) || row.IsHeldFixedAcross(f, c)) continue;
    const auto across = static_cast<std::size_t>(1 + kFaceRow[f]);
    const int cn = c + kFaceColumn[f];
    const int shared = kFaceLayer[(f + 2) % kFaceCount];
    const double flux = fluxes[across][cn][shared], velocity = velocities[across][cn][shared];
    q[f] = flux != row.nodata ? flux : 0.0;
    v[f] = velocity != row.nodata ? velocity : 0.0;
  }
  const double fluxMagnitude = Magnitude(q, 1.0), velocityMagnitude = Magnitude(v, 1.0);
  WriteFaceValues(fluxes[1][c], q, fluxMagnitude);
  WriteFaceValues(velocities[1][c], v, velocityMagnitude);
  g.fluxGrid[row.r][c] = fluxMagnitude;
  g.velocityGrid[row.r][c] = velocityMagnitude;
  ShortestPassage(v, row.cellsize, shortest);
}

// The held cells of row r: all own ones, or those the stencils list.
void HeldCellFaceFluxRow(const HeadGrids& g, const FixedStencils* stencils, int r, double& shortest) {
  const RowView row(g, r);
  // The cells' layers of the flux and velocity stacks in the rows north, at and south.
  const std::array<double**, 3> fluxes = {r > 1 ? g.fluxes[r - 1] : nullptr, g.fluxes[r],
                                          r < g.nrows ? g.fluxes[r + 1] : nullptr};
  const std::array<double**, 3> velocities = {r > 1 ? g.velocity[r - 1] : nullptr, g.velocity[r],
                                              r < g.nrows ? g.velocity[r + 1] : nullptr};
  if (stencils == nullptr) {
    for (int c = 1; c <= row.ncols; ++c)
      if (row.IsOwn(c) && row.IsHeldFixed(c)) HeldCellFaceFluxesAt(g, row, c, fluxes, velocities, shortest);
    return;
  }
  const std::int32_t* const rest = stencils->Rest(r);
  for (int i = 0, count = stencils->RestCount(r); i < count; ++i)
    if (row.IsHeldFixed(rest[i])) HeldCellFaceFluxesAt(g, row, rest[i], fluxes, velocities, shortest);
}

}  // namespace

namespace {

// Runs row(r, shortest) over the rows first..last; the shortest passage time
// of them all.
template <class Row>
double FluxRows(int first, int last, Row&& row) {
  double shortest = 1e36;
#pragma omp parallel for schedule(runtime) reduction(min : shortest)
  for (int r = first; r <= last; ++r) row(r, shortest);
  return shortest;
}

}  // namespace

double CellFaceFluxes(const HeadGrids& g, int first, int last) {
  return FluxRows(first, last, [&](int r, double& shortest) { CellFaceFluxRow(g, nullptr, r, shortest); });
}

double CellFaceFluxes(const HeadGrids& g, const FixedStencils& stencils, int first, int last) {
  const FixedStencils* const fixed = stencils.Fits(first, last, g.ncols) ? &stencils : nullptr;
  return FluxRows(first, last, [&](int r, double& shortest) { CellFaceFluxRow(g, fixed, r, shortest); });
}

void CellFaceFluxRowOfSolve(const HeadGrids& g, const FixedStencils& stencils, int r, double& shortest) {
  CellFaceFluxRow(g, &stencils, r, shortest);
}

void HeldCellFaceFluxRowOfSolve(const HeadGrids& g, const FixedStencils& stencils, int r, double& shortest) {
  HeldCellFaceFluxRow(g, &stencils, r, shortest);
}

void CrossingFaceFluxRowOfSolve(const HeadGrids& g, const FixedStencils& stencils, int r,
                                const std::int32_t* columns, std::size_t count, FaceValues& values, double* shortest) {
  double unasked = 1e36;
  CellFaceFluxRow(g, &stencils, r, shortest != nullptr ? *shortest : unasked, &values, columns, count,
                  shortest != nullptr);
}

void SizeFaceValues(const FixedStencils& stencils, FaceValues& values) {
  values.cells.Reserve(2 * static_cast<std::size_t>(stencils.rows) * static_cast<std::size_t>(stencils.width));
}

double CellFaceFluxes(const HeadGrids& g, const FixedStencils& stencils, int first, int last, FaceValues& values) {
  SizeFaceValues(stencils, values);
  return FluxRows(first, last, [&](int r, double& shortest) { CellFaceFluxRow(g, &stencils, r, shortest, &values); });
}

void FaceValuesToStacks(const HeadGrids& g, const FixedStencils& stencils, const FaceValues& values, int first,
                        int last) {
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) FaceValuesToStacksRow(g, stencils, values, r);
}

void FaceValuesToStacksRow(const HeadGrids& g, const FixedStencils& stencils, const FaceValues& values, int r) {
  double** const fluxes = g.fluxes[r];
  double** const velocity = g.velocity[r];
  double* const fluxGrid = g.fluxGrid[r];
  double* const velocityGrid = g.velocityGrid[r];
  for (int colour = 0; colour < 2; ++colour) {
    const int start = 1 + (r + 1 + colour) % 2;
    const FixedStencil* const cells = stencils.Row(r, colour);
    const FaceValues::Cell* const kept =
        values.cells.data() + stencils.RowIndex(r, colour) * static_cast<std::size_t>(stencils.width);
    for (int i = 0, count = stencils.Count(r, colour); i < count; ++i) {
      const int c = start + 2 * cells[i].entry;
      WriteFluxesAndVelocities(kept[i].flux, kept[i].velocity, fluxes[c], velocity[c], fluxGrid[c], velocityGrid[c]);
    }
  }
}

const FaceValues::Cell* FaceValues::Find(const FixedStencils& stencils, int r, int c) const {
  if (r < stencils.first || r >= stencils.first + stencils.rows || c < 1 || c > stencils.ncols) return nullptr;
  const int colour = (r + c) % 2;
  const FixedStencil* const row = stencils.Row(r, colour);
  const FixedStencil* const end = row + stencils.Count(r, colour);
  const std::int32_t entry = (c - 1) / 2;
  const FixedStencil* const at =
      std::lower_bound(row, end, entry, [](const FixedStencil& f, std::int32_t e) { return f.entry < e; });
  if (at == end || at->entry != entry) return nullptr;
  return cells.data() + stencils.RowIndex(r, colour) * static_cast<std::size_t>(stencils.width) +
         static_cast<std::size_t>(at - row);
}

FaceValues::RowFinder::RowFinder(const FaceValues& values, const FixedStencils& stencils, int r)
    : stencils_(stencils), r_(r) {
  if (r < stencils.first || r >= stencils.first + stencils.rows) return;
  for (int colour = 0; colour < 2; ++colour) {
    const auto k = static_cast<std::size_t>(colour);
    next_[k] = stencils.Row(r, colour);
    end_[k] = next_[k] + stencils.Count(r, colour);
    cells_[k] = values.cells.data() + stencils.RowIndex(r, colour) * static_cast<std::size_t>(stencils.width);
  }
}

const FaceValues::Cell* FaceValues::RowFinder::Find(int c) {
  if (c < 1 || c > stencils_.ncols) return nullptr;
  const auto k = static_cast<std::size_t>((r_ + c) % 2);
  const std::int32_t entry = (c - 1) / 2;
  const FixedStencil*& at = next_[k];
  while (at != end_[k] && at->entry < entry) ++at;
  if (at == end_[k] || at->entry != entry) return nullptr;
  return cells_[k] + (at - stencils_.Row(r_, static_cast<int>(k)));
}

// A face with a held-fixed cell on both sides was computed by neither: it
// carries nothing, and no cell reads a value this pass writes.
double HeldCellFaceFluxes(const HeadGrids& g, int first, int last) {
  return FluxRows(first, last, [&](int r, double& shortest) { HeldCellFaceFluxRow(g, nullptr, r, shortest); });
}

double HeldCellFaceFluxes(const HeadGrids& g, const FixedStencils& stencils, int first, int last) {
  const FixedStencils* const fixed = stencils.Fits(first, last, g.ncols) ? &stencils : nullptr;
  return FluxRows(first, last, [&](int r, double& shortest) { HeldCellFaceFluxRow(g, fixed, r, shortest); });
}

}  // namespace surfacehead
