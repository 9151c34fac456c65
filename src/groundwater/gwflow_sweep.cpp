// The head solution of one layer: face transmissivities, the point
// relaxation sweep (method 1), the line-implicit sweep (method 2), the
// oscillation count and the face flows.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/colourwave.h"
#include "framework/exchange.h"
#include "groundwater/gwflow.h"
#include "groundwater/gwflow_cell.h"

namespace {
// Rows of ncols + 2 values a run solve works in: the system, the solution
// and the elimination's two scratch rows.
constexpr std::size_t kLineWorkRows = 7;
}  // namespace

// The layers are independent: one parallel region runs them all, each
// thread through the same rows (static) in every layer.
void gwflowclass::ComputeTransmissivities() {
  const StepView v = MakeStepView();
  const int n = LayerCount();
  double** const frozenDepth = frozenDepthSlot_ > 0 ? Grid(frozenDepthSlot_) : nullptr;  // m
  const double scaling = frozenDepthScaling_;
#pragma omp parallel
  for (int l = 1; l <= n; ++l) {
    const LayerView g = MakeLayerView(l);
    // A frozen soil takes its depth off layer 1 where the layer is not full.
    double** const frozen = l == 1 ? frozenDepth : nullptr;
#pragma omp for schedule(static) nowait
    for (int r = v.firstOwn; r <= v.lastOwn; ++r) TransmissivityRow(v, g, frozen, scaling, r);
  }
}

void gwflowclass::TransmissivityRow(const StepView& v, const LayerView& g, double** frozen, double scaling, int r,
                                    const unsigned char* belowBits, const double* belowHeads) {
  const int below = r + 1;
  const unsigned char* const southBits =
      belowBits != nullptr ? belowBits : g.bits + static_cast<std::size_t>(below) * (static_cast<std::size_t>(v.ncols) + 2);
  const double* const southHeads = belowHeads != nullptr ? belowHeads : (below <= v.nrows ? g.h[below] : nullptr);
  auto reduced = [&](double b, int rr, int cc) __attribute__((always_inline)) {
    return frozen != nullptr && frozen[rr][cc] > v.nodata ? std::max(0.0, b - frozen[rr][cc] * scaling) : b;
  };
  // What the last cell made of its east neighbour (column nextColumn): the
  // reduced thickness and the transmissivity towards their face, which the
  // neighbour takes as its own where its fraction is below 1 (its full
  // thickness counts) and its head is off the confined margin, where > and
  // >= agree.
  int nextColumn = 0;
  double nextReduced = 0.0, nextTransmissivity = 0.0;
  for (int c = 1; c <= v.ncols; ++c) {
    const unsigned char cell = g.Bits(r, c);
    if ((cell & kInDomainCell) == 0) {
      g.tx[r][c] = g.ty[r][c] = 0.0;
      continue;
    }
    if ((cell & kOwnCell) == 0) continue;  // its owner computes it
    if ((cell & kShareAtLeastOne) != 0) {
      g.tx[r][c] = g.ty[r][c] = 0.0;
      continue;
    }
    const bool known = nextColumn == c && (cell & kShareBelowOne) != 0;
    const double h = g.h[r][c], top = g.top[r][c], b = g.thickness[r][c], rb = known ? nextReduced : reduced(b, r, c);
    const bool dry = (cell & kShareAboveZero) != 0;
    const double ownX = dry ? 0.0
                        : known && h != top + gwcell::kConfinedMargin
                            ? nextTransmissivity
                            : gwcell::CellTransmissivity(h, top, b, rb, g.kx[r][c], true);
    const double ownY = dry ? 0.0 : gwcell::CellTransmissivity(h, top, b, rb, g.ky[r][c], false);
    // One face: own and neighbour transmissivity, the dry side taking the
    // wet side's value where water flows into it, then the harmonic mean.
    auto face = [&](int rn, int cn, double** k, double own, unsigned char neighbour, double hn, bool east)
                    __attribute__((always_inline)) {
      if ((neighbour & kInDomainCell) == 0 || !v.SameZone(r, c, rn, cn)) return 0.0;
      double other = 0.0;
      if ((neighbour & kShareAboveZero) == 0) {
        const double bn = (neighbour & kShareBelowOne) != 0 ? g.thickness[rn][cn] : 0.0, rbn = reduced(bn, rn, cn);
        other = gwcell::CellTransmissivity(hn, g.top[rn][cn], bn, rbn, k[rn][cn], false);
        if (east) {
          nextColumn = cn;
          nextReduced = rbn;
          nextTransmissivity = other;
        }
      }
      if (own <= 0.0) own = other > 0.0 && hn > h && k[r][c] > 0.0 && (cell & kShareZero) != 0 ? other : 0.0;
      if (other <= 0.0) other = own > 0.0 && h > hn && k[rn][cn] > 0.0 && (neighbour & kShareZero) != 0 ? own : 0.0;
      return gwcell::HarmonicMean(own, other);
    };
    g.tx[r][c] = c < v.ncols ? face(r, c + 1, g.kx, ownX, g.Bits(r, c + 1), g.h[r][c + 1], true) : 0.0;
    g.ty[r][c] = r < v.nrows ? face(below, c, g.ky, ownY, southBits[c], southHeads[c], false) : 0.0;
  }
}

double gwflowclass::SorSweep(int l) {
  // Cells of one colour of the checkerboard read only cells of the other,
  // so a half sweep is the same whatever the threads and the division; the
  // other half sees its new heads after the exchange.
  const std::size_t rows = static_cast<std::size_t>(nrows_) + 1;
  std::vector<double> rowChange(rows, 0.0), rowFactorSum(rows, 0.0);
  std::vector<std::int64_t> rowFactorCount(rows, 0);
  SorHalf(l, 0, rowChange, rowFactorSum, rowFactorCount);
  ExchangeLayerHeads(l);
  SorHalf(l, 1, rowChange, rowFactorSum, rowFactorCount);
  double change = 0.0;
  sorFactorSum_ = 0.0;
  sorFactorCount_ = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    change = std::max(change, rowChange[r]);
    sorFactorSum_ += rowFactorSum[r];
    sorFactorCount_ += rowFactorCount[r];
  }
  return change;
}

void gwflowclass::SorHalf(int l, int parity, std::vector<double>& rowChange, std::vector<double>& rowFactorSum,
                          std::vector<std::int64_t>& rowFactorCount) {
  const StepView v = MakeStepView();
  const LayerView g = MakeLayerView(l);
  double** const storageOne = Grid(layers_[1].inputSlots[kStorageCoeff]);
  double** const leakAbove = l > 1 ? layers_[static_cast<std::size_t>(l - 1)].grids[kLeakage].rows : nullptr;
  const double alpha = alpha_, beta = 1.0 - alpha_, omega = sorParameter_, dt = v.dt;
  const bool dynamic = dynamicSor_;
  double* const change = rowChange.data();
  double* const factorSum = rowFactorSum.data();
  std::int64_t* const factorCount = rowFactorCount.data();
#pragma omp parallel for schedule(static)
  for (int r = v.firstOwn; r <= v.lastOwn; ++r)
    for (int c = (r + 1) % 2 == parity ? 1 : 2; c <= v.ncols; c += 2) {
      if (!g.Active(v, r, c)) continue;
      if (g.fixedHead[r][c] > v.nodata) {
        g.h[r][c] = g.hOld[r][c] = g.headOldOld[r][c] = g.fixedHead[r][c];
        continue;
      }
      const double D = g.h[r][c], L = g.hOld[r][c];
      const double dx = v.Dx(r, c), dy = v.Dy(r, c), area = dx * dy;
      // Time-weighted neighbour heads; beyond the grid the cell's own.
      auto weighted = [&](int rn, int cn) { return beta * g.hOld[rn][cn] + alpha * g.h[rn][cn]; };
      // The north face belongs to the north cell, whose owner sets it; a
      // cell outside the domain has none.
      const double cN = r > 1 && v.InDomain(r - 1, c) ? dx / dy * g.ty[r - 1][c] : 0.0;
      const double cE = dy / dx * g.tx[r][c];
      const double cS = dx / dy * g.ty[r][c];
      const double cW = c > 1 ? dy / dx * g.tx[r][c - 1] : 0.0;
      const double sumC = cN + cE + cS + cW;
      const double K = (cN != 0.0 ? cN * weighted(r - 1, c) : 0.0) + (cE != 0.0 ? cE * weighted(r, c + 1) : 0.0) +
                       (cS != 0.0 ? cS * weighted(r + 1, c) : 0.0) + (cW != 0.0 ? cW * weighted(r, c - 1) : 0.0);
      const bool confined = L >= g.top[r][c];
      // Below its top a layer drains like the soil's layer 1.
      const double s = confined ? g.storage[r][c] : storageOne[r][c];
      const double q = g.fixedFlux[r][c] > v.nodata ? g.fixedFlux[r][c] : 0.0;  // m/s
      const double source = s * L / dt + g.leak[r][c] - (leakAbove != nullptr ? leakAbove[r][c] : 0.0) + q;
      const double denominator = alpha * sumC + area * s / dt;
      if (denominator == 0.0) continue;  // no storage and no conducting face: nothing moves
      const double N = (area * source + K - sumC * beta * L) / denominator;
      double delta = N - D;
      change[r] = std::max(change[r], confined ? std::fabs(delta) / 5.0 : std::fabs(delta));
      if (dynamic) {
        const double P = g.headPrevIter[r][c];
        double Q = D == P ? 1.0 : delta / (D - P) + 1.0;
        if (Q <= 0.0) {
          Q = 1.0;
        } else if (Q > 2.0) {
          delta *= 2.0;
          Q = 2.0;
        } else {
          delta *= Q;
        }
        g.h[r][c] = D + delta;
        factorSum[r] += Q;
        ++factorCount[r];
        g.headPrevIter[r][c] = D;
      } else {
        g.h[r][c] = omega == 1.0 ? N : D + omega * delta;
      }
    }
}

// The cells of a run may lie on several processes: each process makes the
// system rows of its own cells, those of a row shared with others go to
// them, and every process solves the whole run the way one process would,
// keeping the heads of its own cells. Rows of one parity are solved with the
// heads of the other as they stand, then the others with the new ones: the
// result is the same on every division.
double gwflowclass::LineSweep(int l) {
  std::vector<double> rowChange(static_cast<std::size_t>(nrows_) + 1, 0.0);
  LineHalf(l, 1, rowChange);
  ExchangeLayerHeads(l);
  LineHalf(l, 0, rowChange);
  return *std::max_element(rowChange.begin(), rowChange.end());
}

// Without other processes: odd rows make the first pass, as in LineSweep,
// and every pass reads what it would there (see colourwave.h). The runs,
// their elimination and the cells off them are found once per layer, by
// the thread whose block holds the row, in its first pass of the first
// iteration: the solve is one parallel region, and a row's terms are made
// where they are read. They read no heads that the passes write. An
// iteration only makes the right-hand sides from the heads of the rows
// beside and substitutes, with the arithmetic of SolveTridiagonal.
void gwflowclass::LineSweepsInOneRegion(int l) {
  const StepView v = MakeStepView();
  const LayerView g = MakeLayerView(l);
  const LeakSource leak = LayerLeakSource(l);
  const std::size_t width = static_cast<std::size_t>(v.ncols) + 2;
  const int rowCount = std::max(v.lastOwn - v.firstOwn + 1, 0);
  // The own cells of each row share the rows out among the threads.
  const std::vector<std::int64_t>& work = OwnRowWork(v);
  lineRows_.resize(static_cast<std::size_t>(rowCount));
  std::vector<unsigned char> packed(static_cast<std::size_t>(rowCount), 0);
  const auto threads = static_cast<std::size_t>(omp_get_max_threads());
  std::vector<std::vector<LineTerms>> threadTerms(threads);
  std::vector<std::vector<double>> threadWork(threads);
  struct Change {
    double largest = 0.0;
    void Merge(const Change& other) { largest = std::max(largest, other.largest); }
  };
  colourwave::Iterate<Change>(
      v.firstOwn, v.lastOwn, work,
      [&](int t, int colour, int r, Change& change) {
        LineRow& row = lineRows_[static_cast<std::size_t>(r - v.firstOwn)];
        // A row's first pass comes before its other one in every iteration.
        if (unsigned char& done = packed[static_cast<std::size_t>(r - v.firstOwn)]; done == 0) {
          done = 1;
          std::vector<LineTerms>& terms = threadTerms[static_cast<std::size_t>(t)];
          if (terms.empty()) terms.resize(width);
          PackLineRow(v, g, leak, r, terms.data(), row);
        }
        if (r % 2 != (colour == 0 ? 1 : 0)) return;
        std::vector<double>& forward = threadWork[static_cast<std::size_t>(t)];
        if (forward.empty()) forward.resize(width);
        double* const here = g.h[r];
        double largest = change.largest;
        for (int i = 0; i < row.runCount; ++i) {
          const LineRun run = row.runs[static_cast<std::size_t>(i)];
          const PackedLineCell* const cell = row.packed.data() + run.cell;
          const int n = run.last - run.first + 1;
          double y = 0.0;
          for (int j = 0; j < n; ++j) {
            const double rhs = cell[j].Rhs(g.h, r, run.first + j);
            y = j == 0 ? rhs / cell[j].pivot : (rhs - cell[j].lower * y) / cell[j].pivot;
            forward[static_cast<std::size_t>(j)] = y;
          }
          double next = y;
          for (int j = n - 1;; --j) {
            double& head = here[run.first + j];
            largest = std::max(largest, std::fabs(next - head));
            head = next;
            if (j == 0) break;
            next = forward[static_cast<std::size_t>(j) - 1] - cell[j - 1].upper * next;
          }
        }
        change.largest = largest;
        for (int i = 0; i < row.outsideCount; ++i)
          SetOutsideRunCell(v, g, leak, r, row.outside[static_cast<std::size_t>(i)]);
      },
      [&](int j, const Change& total, bool lead) {
        if (lead) {
          iterationCount_ = j;
          largestChange_ = total.largest;
        }
        return !(j >= maxiter_ || total.largest <= maxErrorAllowed_);
      });
}

void gwflowclass::PackLineRow(const StepView& v, const LayerView& g, const LeakSource& leak, int r,
                              LineTerms* terms, LineRow& row) const {
  // Room for the run cells, the runs that start and the cells off them.
  const LineCounts counts = FixLineTerms(v, g, leak, r, terms);
  auto member = [&](int c) { return terms[static_cast<std::size_t>(c)].member != 0.0; };
  row.packed.Reserve(counts.members);
  row.runs.Reserve(counts.starts);
  row.outside.Reserve(counts.offRuns);
  row.runCount = row.outsideCount = 0;
  int packed = 0;
  for (int c = 1; c <= v.ncols;) {
    if (!member(c)) {
      if (g.Active(r, c)) row.outside[static_cast<std::size_t>(row.outsideCount++)] = c;
      ++c;
      continue;
    }
    int end = c;
    while (end < v.ncols && member(end + 1) && terms[static_cast<std::size_t>(end) + 1].sameZoneWest != 0.0) ++end;
    if (PackLineRun(terms, c, end, row.packed.data() + packed)) {
      row.runs[static_cast<std::size_t>(row.runCount++)] = {c, end, packed};
      packed += end - c + 1;
    }
    c = end + 1;
  }
}

bool gwflowclass::PackLineRun(const LineTerms* terms, int first, int last, PackedLineCell* cells) {
  double upper = 0.0;
  for (int k = first; k <= last; ++k) {
    const LineTerms& t = terms[k];
    const double pivot = k == first ? t.diagonal : t.diagonal - t.lower * upper;
    if (pivot == 0.0 || (k > first && !std::isfinite(pivot))) return false;
    upper = k < last ? t.upper / pivot : 0.0;
    PackedLineCell& cell = cells[k - first];
    cell = PackedLineCell{};
    cell.rhsStart = t.rhsStart;
    cell.dx = t.dx;
    cell.lower = t.lower;
    cell.pivot = pivot;
    cell.upper = upper;
    using P = PackedLineCell;
    // North or south: the coefficient, or its product with a fixed head.
    auto side = [&](double coefficient, bool fixed, double head, unsigned char bit, unsigned char fixedBit) {
      if (coefficient == 0.0) return 0.0;
      cell.sides |= fixed ? bit | fixedBit : bit;
      return fixed ? coefficient * head : coefficient;
    };
    cell.north = side(t.north, t.northFixed, t.northHead, P::kNorth, P::kNorthFixed);
    cell.south = side(t.south, t.southFixed, t.southHead, P::kSouth, P::kSouthFixed);
    if (t.westFixed) {
      cell.sides |= P::kWestFixed;
      cell.westTerm = t.westTerm;
    }
    if (t.eastFixed) {
      cell.sides |= P::kEastFixed;
      cell.eastTerm = t.eastTerm;
    }
  }
  return true;
}

gwflowclass::LeakSource gwflowclass::LayerLeakSource(int l) const {
  LeakSource leak;
  if (l > 1) leak.above = layers_[static_cast<std::size_t>(l - 1)].grids[kLeakage].rows;
  if (l < LayerCount()) leak.below = layers_[static_cast<std::size_t>(l)].grids[kLeakage].rows;
  return leak;
}

void gwflowclass::LineHalf(int l, int parity, std::vector<double>& rowChange) {
  const StepView v = MakeStepView();
  const LayerView g = MakeLayerView(l);
  const LeakSource leak = LayerLeakSource(l);
  const std::vector<SharedRow>& allShared = SharedRows();
  std::vector<SharedRow> shared;
  for (const SharedRow& row : allShared)
    if (row.row % 2 == parity) shared.push_back(row);
  const std::size_t width = static_cast<std::size_t>(v.ncols) + 2;
  double* const change = rowChange.data();
  // Own rows that no other process shares are solved where they are made.
  std::vector<unsigned char> isShared(static_cast<std::size_t>(nrows_) + 2, 0);
  for (const SharedRow& row : shared) isShared[static_cast<std::size_t>(row.row)] = 1;
  std::vector<std::vector<LineCell>> sharedCells(shared.size(), std::vector<LineCell>(width));
  std::vector<int> sharedIndex(static_cast<std::size_t>(nrows_) + 2, -1);
  for (std::size_t i = 0; i < shared.size(); ++i) sharedIndex[static_cast<std::size_t>(shared[i].row)] = static_cast<int>(i);
  const int first = v.firstOwn % 2 == parity ? v.firstOwn : v.firstOwn + 1;
#pragma omp parallel
  {
    std::vector<LineCell> cells(width);
    std::vector<LineTerms> terms(width);
    std::vector<double> work(kLineWorkRows * width);
#pragma omp for schedule(runtime)
    for (int r = first; r <= v.lastOwn; r += 2) {
      FixLineTerms(v, g, leak, r, terms.data());
      if (isShared[static_cast<std::size_t>(r)] != 0) {
        LineCell* const row = sharedCells[static_cast<std::size_t>(sharedIndex[static_cast<std::size_t>(r)])].data();
        LineCellsFromTerms(v, g, r, terms.data(), row);
        SetOutsideRuns(v, g, leak, r, row);
        continue;
      }
      LineCellsFromTerms(v, g, r, terms.data(), cells.data());
      change[r] = std::max(change[r], SolveLineRuns(v, g, r, cells.data(), &work));
      SetOutsideRuns(v, g, leak, r, cells.data());
    }
  }
  if (!shared.empty()) {
    // Every partner's cells of a shared row, each row tagged by its number.
    const int count = static_cast<int>(width * (sizeof(LineCell) / sizeof(double)));
    std::vector<std::vector<std::vector<LineCell>>> received(shared.size());
    exchange::DoubleTransfers transfers;
    for (std::size_t i = 0; i < shared.size(); ++i) {
      received[i].assign(shared[i].partners.size(), std::vector<LineCell>(width));
      for (std::size_t p = 0; p < shared[i].partners.size(); ++p) {
        transfers.PostReceive(&received[i][p][0].member, count, shared[i].partners[p], shared[i].row);
        transfers.PostSend(&sharedCells[i][0].member, count, shared[i].partners[p], shared[i].row);
      }
    }
    transfers.WaitAll();
    for (std::size_t i = 0; i < shared.size(); ++i) {
      const int r = shared[i].row;
      std::vector<LineCell>& row = sharedCells[i];
      for (std::size_t p = 0; p < shared[i].partners.size(); ++p)
        for (int c = 1; c <= v.ncols; ++c)
          if (v.InDomain(r, c) && static_cast<int>(v.regions[r][c]) == shared[i].partners[p])
            row[static_cast<std::size_t>(c)] = received[i][p][static_cast<std::size_t>(c)];
    }
#pragma omp parallel
    {
      std::vector<double> work(kLineWorkRows * width);
#pragma omp for schedule(runtime)
      for (int i = 0; i < static_cast<int>(shared.size()); ++i) {
        const int r = shared[static_cast<std::size_t>(i)].row;
        change[r] = std::max(change[r], SolveLineRuns(v, g, r, sharedCells[static_cast<std::size_t>(i)].data(), &work));
      }
    }
  }
}

const std::vector<gwflowclass::SharedRow>& gwflowclass::SharedRows() {
  if (sharedRowsKnown_) return sharedRows_;
  sharedRowsKnown_ = true;
  const StepView v = MakeStepView();
  if (v.regions == nullptr) return sharedRows_;
  for (int r = v.firstOwn; r <= v.lastOwn; ++r) {
    SharedRow row{r, {}};
    for (int c = 1; c <= v.ncols; ++c) {
      if (!v.InDomain(r, c)) continue;
      const int owner = static_cast<int>(v.regions[r][c]);
      if (owner != v.self && std::find(row.partners.begin(), row.partners.end(), owner) == row.partners.end())
        row.partners.push_back(owner);
    }
    if (!row.partners.empty()) sharedRows_.push_back(std::move(row));
  }
  return sharedRows_;
}

gwflowclass::LineCounts gwflowclass::FixLineTerms(const StepView& v, const LayerView& g, const LeakSource& leak,
                                                  int r, LineTerms* terms) const {
  const double dt = v.dt;
  // The rows read, looked up once: a term written may alias them for the
  // compiler.
  const std::size_t stride = static_cast<std::size_t>(v.ncols) + 2;
  const unsigned char* const bitsHere = g.bits + static_cast<std::size_t>(r) * stride;
  const unsigned char* const bitsNorth = bitsHere - stride;
  const unsigned char* const bitsSouth = bitsHere + stride;
  const double* const txHere = g.tx[r];
  const double* const tyHere = g.ty[r];
  const double* const tyNorth = r > 1 ? g.ty[r - 1] : nullptr;
  const double* const fixedHeadHere = g.fixedHead[r];
  const double* const storage = g.storage[r];
  const double* const oldHeads = g.hOld[r];
  const double* const fixedFlux = g.fixedFlux[r];
  auto conducts = [&](int c) {
    return txHere[c] > 0.0 || tyHere[c] > 0.0 || (c > 1 && txHere[c - 1] > 0.0) || (r > 1 && tyNorth[c] > 0.0);
  };
  // A neighbour that takes part in the exchange of a run cell.
  auto joins = [&](int c, unsigned char b, int rn, int cn) {
    // A fraction of 1 is one at least 1: Glacier clamps it.
    return (b & kInDomainCell) != 0 && v.SameZone(r, c, rn, cn) && (b & kShareAtLeastOne) == 0;
  };
  auto dxOf = [&](unsigned char b, int rn, int cn) { return (b & kModelCellSize) != 0 ? v.cellsize : v.Dx(rn, cn); };
  auto dyOf = [&](unsigned char b, int rn, int cn) { return (b & kModelCellSize) != 0 ? v.cellsize : v.Dy(rn, cn); };
  // A face between two cells of the model's size has one quotient: the
  // east one of the last cell is this cell's west one where sharedColumn
  // is this column.
  double sharedQuotient = 0.0;
  int sharedColumn = 0;
  LineCounts counts;
  bool lastMember = false;
  for (int k = 1; k <= v.ncols; ++k) {
    LineTerms& t = terms[k];
    const unsigned char bits = bitsHere[k];
    // Off the runs only member is read.
    if ((bits & (kOwnCell | kShareBelowOne | kFixedHeadCell)) != (kOwnCell | kShareBelowOne) || !conducts(k)) {
      t.member = 0.0;
      if ((bits & (kOwnCell | kShareBelowOne)) == (kOwnCell | kShareBelowOne)) ++counts.offRuns;
      lastMember = false;
      continue;
    }
    const double sameZoneWest = k > 1 && v.SameZone(r, k, r, k - 1) ? 1.0 : 0.0;
    ++counts.members;
    if (!lastMember || sameZoneWest == 0.0) ++counts.starts;
    lastMember = true;
    const double dx = dxOf(bits, r, k), dy = dyOf(bits, r, k), S = storage[k];
    // A conducting neighbour in the domain is a run cell unless its head is
    // fixed.
    double west = 0.0;
    const unsigned char westBits = bitsHere[k - 1], eastBits = bitsHere[k + 1];
    if (k > 1 && joins(k, westBits, r, k - 1))
      west = sharedColumn == k && (bits & kModelCellSize) != 0 ? sharedQuotient : txHere[k - 1] / dxOf(westBits, r, k - 1);
    double east = 0.0;
    if (k < v.ncols && joins(k, eastBits, r, k + 1)) {
      east = txHere[k] / dxOf(eastBits, r, k + 1);
      sharedQuotient = east;
      sharedColumn = (bits & kModelCellSize) != 0 ? k + 1 : 0;
    }
    // The cell's own head is implicit in the north and south exchange too,
    // so that the pass repeated converges to the heads whose flows the
    // balance books.
    const unsigned char northBits = bitsNorth[k], southBits = bitsSouth[k];
    const double north = r > 1 && joins(k, northBits, r - 1, k) ? tyNorth[k] / dy / dyOf(northBits, r - 1, k) : 0.0;
    const double south = r < v.nrows && joins(k, southBits, r + 1, k) ? tyHere[k] / dy / dyOf(southBits, r + 1, k) : 0.0;
    // A fixed head enters with its value, any other neighbour with its head
    // as it stands.
    const bool northFixed = north != 0.0 && (northBits & kFixedHeadCell) != 0;
    const bool southFixed = south != 0.0 && (southBits & kFixedHeadCell) != 0;
    const double q = fixedFlux[k] > v.nodata ? fixedFlux[k] : 0.0;
    const double diagonal = -dx * S / dt - west - east - dx * (north + south);
    const double rhsStart = -S * oldHeads[k] / dt - q - leak.At(r, k);
    const bool westFixed = west != 0.0 && (westBits & kFixedHeadCell) != 0;
    const bool eastFixed = east != 0.0 && (eastBits & kFixedHeadCell) != 0;
    t = LineTerms{1.0,
                  sameZoneWest,
                  westFixed ? 0.0 : west,
                  diagonal,
                  eastFixed ? 0.0 : east,
                  rhsStart,
                  north,
                  south,
                  dx,
                  northFixed ? g.fixedHead[r - 1][k] : 0.0,
                  southFixed ? g.fixedHead[r + 1][k] : 0.0,
                  westFixed ? west * fixedHeadHere[k - 1] : 0.0,
                  eastFixed ? east * fixedHeadHere[k + 1] : 0.0,
                  northFixed,
                  southFixed,
                  westFixed,
                  eastFixed};
  }
  return counts;
}

void gwflowclass::LineCellsFromTerms(const StepView& v, const LayerView& g, int r, const LineTerms* terms,
                                     LineCell* cells) {
  for (int k = 1; k <= v.ncols; ++k) {
    const LineTerms& t = terms[k];
    LineCell& cell = cells[k];
    cell = LineCell{};
    if (t.member == 0.0) continue;
    cell.member = 1.0;
    cell.sameZoneWest = t.sameZoneWest;
    cell.diagonal = t.diagonal;
    cell.rhs = t.Rhs(g.h, r, k);
    cell.lower = t.lower;
    cell.upper = t.upper;
  }
}

double gwflowclass::SolveLineRuns(const StepView& v, const LayerView& g, int r, const LineCell* cells,
                                  std::vector<double>* work) {
  const std::size_t width = work->size() / kLineWorkRows;
  double* const lower = work->data();
  double* const diagonal = lower + width;
  double* const upper = diagonal + width;
  double* const rhs = upper + width;
  double* const solution = rhs + width;
  double* const scratchUpper = solution + width;
  double* const scratchRhs = scratchUpper + width;
  double change = 0.0;
  for (int c = 1; c <= v.ncols;) {
    if (cells[c].member == 0.0) {
      ++c;
      continue;
    }
    int end = c;
    while (end < v.ncols && cells[end + 1].member != 0.0 && cells[end + 1].sameZoneWest != 0.0) ++end;
    for (int k = c; k <= end; ++k) {
      const std::size_t j = static_cast<std::size_t>(k - c);
      lower[j] = cells[k].lower;
      diagonal[j] = cells[k].diagonal;
      upper[j] = cells[k].upper;
      rhs[j] = cells[k].rhs;
    }
    if (gwcell::SolveTridiagonal(end - c + 1, lower, diagonal, upper, rhs, scratchUpper, scratchRhs, solution)) {
      for (int k = c; k <= end; ++k) {
        if (!v.Own(r, k)) continue;
        const double next = solution[static_cast<std::size_t>(k - c)];
        change = std::max(change, std::fabs(next - g.h[r][k]));
        g.h[r][k] = next;
      }
    }
    c = end + 1;
  }
  return change;
}

// A cell outside every run takes its fixed head, or, when it conducts
// nowhere, moves by its fixed flux and leakage.
void gwflowclass::SetOutsideRuns(const StepView& v, const LayerView& g, const LeakSource& leak, int r,
                                 const LineCell* cells) {
  for (int c = 1; c <= v.ncols; ++c)
    if (cells[c].member == 0.0 && g.Active(r, c)) SetOutsideRunCell(v, g, leak, r, c);
}

void gwflowclass::SetOutsideRunCell(const StepView& v, const LayerView& g, const LeakSource& leak, int r, int c) {
  if (g.fixedHead[r][c] > v.nodata) {
    g.h[r][c] = g.fixedHead[r][c];
    return;
  }
  const bool conducts =
      g.tx[r][c] > 0.0 || g.ty[r][c] > 0.0 || (c > 1 && g.tx[r][c - 1] > 0.0) || (r > 1 && g.ty[r - 1][c] > 0.0);
  const double q = g.fixedFlux[r][c] > v.nodata ? g.fixedFlux[r][c] : 0.0;
  if (!conducts && g.storage[r][c] != 0.0) g.h[r][c] = g.hOld[r][c] + v.dt * (q + leak.At(r, c)) / g.storage[r][c];
}

double gwflowclass::CountOscillations(double** heads, double** oldHeads, double** headsBefore) {
  const StepView v = MakeStepView();
  const double epsilon = maxErrorAllowed_;
  const std::size_t rows = static_cast<std::size_t>(nrows_) + 1;
  std::vector<std::int64_t> rowCount(rows, 0);
  std::vector<double> rowSum(rows, 0.0), rowMax(rows, 0.0);
#pragma omp parallel for schedule(static)
  for (int r = v.firstOwn; r <= v.lastOwn; ++r)
    for (int c = 1; c <= v.ncols; ++c) {
      if (!v.Own(r, c)) continue;
      const double d1 = oldHeads[r][c] - headsBefore[r][c], d2 = heads[r][c] - oldHeads[r][c];
      if ((d1 > epsilon && d2 < -epsilon) || (d1 < -epsilon && d2 > epsilon)) {
        ++rowCount[static_cast<std::size_t>(r)];
        rowSum[static_cast<std::size_t>(r)] += std::fabs(d2);
        rowMax[static_cast<std::size_t>(r)] = std::max(rowMax[static_cast<std::size_t>(r)], std::fabs(d2));
      }
    }
  std::int64_t count = 0;
  oscillationSum_ = oscillationMax_ = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    count += rowCount[r];
    oscillationSum_ += rowSum[r];
    oscillationMax_ = std::max(oscillationMax_, rowMax[r]);
  }
  return static_cast<double>(count);
}

// As the transmissivities: one region for all layers.
void gwflowclass::ComputeFlows() {
  const StepView v = MakeStepView();
  const int n = LayerCount();
#pragma omp parallel
  for (int l = 1; l <= n; ++l) {
    const LayerView g = MakeLayerView(l);
#pragma omp for schedule(static) nowait
    for (int r = v.firstOwn; r <= v.lastOwn; ++r) FlowRow(v, g, r, g.fx[r], g.fy[r]);
  }
}

void gwflowclass::FlowRow(const StepView& v, const LayerView& g, int r, double* fx, double* fy) {
  for (int c = 1; c <= v.ncols; ++c) {
    const unsigned char cell = g.Bits(r, c);
    if ((cell & kInDomainCell) == 0 || (cell & (kOwnCell | kShareAtLeastOne)) == (kOwnCell | kShareAtLeastOne)) {
      fx[c] = fy[c] = 0.0;
      continue;
    }
    if ((cell & kOwnCell) == 0) continue;
    // Positive eastwards and southwards; nodata towards a cell outside
    // the domain.
    auto flow = [&](int rn, int cn, double t, double d) {
      const unsigned char neighbour = g.Bits(rn, cn);
      if ((neighbour & kInDomainCell) == 0) return v.nodata;
      if ((neighbour & kShareAtLeastOne) != 0) return 0.0;
      return (g.h[r][c] - g.h[rn][cn]) * t / d;
    };
    fx[c] = c < v.ncols ? flow(r, c + 1, g.tx[r][c], g.Dx(v, r, c)) : 0.0;
    fy[c] = r < v.nrows ? flow(r + 1, c, g.ty[r][c], g.Dy(v, r, c)) : 0.0;
  }
}
