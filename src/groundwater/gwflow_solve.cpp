// One sub-step of the groundwater model: leakage between layers, layer 1
// taken over from the soil, the heads solved layer after layer, the face
// flows, the storage change handed back to the soil and the cell balances.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/colourwave.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "groundwater/gwflow.h"
#include "groundwater/gwflow_cell.h"

namespace {
// Volumes (m3) far inside the range that ExactSum holds exactly, where a
// volume and its negative cancel whatever else is summed.
constexpr double kCancellingVolume = 0x1p100;
}  // namespace

gwflowclass::StepView gwflowclass::MakeStepView() const {
  StepView v;
  v.firstOwn = firstOwnRow_;
  v.lastOwn = lastOwnRow_;
  v.ncols = ncols_;
  v.nrows = nrows_;
  v.self = processNumber_;
  v.nodata = nodata_;
  v.zone = domainZoneGrid_;
  v.regions = processRegionGrid_;
  v.glacier = Grid(glacierSlot_);
  v.cellSizeX = Grid(cellSizeXSlot_);
  v.cellSizeY = Grid(cellSizeYSlot_);
  v.cellsize = cellsize_;
  v.dt = subStepCount_ > 0 ? 60.0 * timeStep_ / subStepCount_ : 60.0 * timeStep_;
  v.zoneBarriers = moduleOn_ == 3;
  return v;
}

gwflowclass::LayerView gwflowclass::MakeLayerView(int l) const {
  const Layer& layer = layers_[static_cast<std::size_t>(l)];
  LayerView g;
  g.h = layer.heads.rows;
  g.hOld = layer.oldHeads.rows;
  g.headOldOld = layer.grids[kHeadOldOld].rows;
  g.headPrevIter = layer.grids[kHeadPrevIter].rows;
  g.tx = layer.grids[kTransmissivityX].rows;
  g.ty = layer.grids[kTransmissivityY].rows;
  g.fx = layer.grids[kFlowX].rows;
  g.fy = layer.grids[kFlowY].rows;
  g.balance = layer.grids[kBalance].rows;
  g.leak = layer.grids[kLeakage].rows;
  g.top = layer.grids[kUpperLimit].rows;
  g.thickness = Grid(layer.inputSlots[kThickness]);
  g.kx = Grid(layer.inputSlots[kConductivityX]);
  g.ky = Grid(layer.inputSlots[kConductivityY]);
  // Live: the soil rewrites layer 1's coefficient cell by cell.
  g.storage = Grid(layer.inputSlots[kStorageCoeff]);
  g.fixedHead = Grid(layer.inputSlots[kFixedHead]);
  g.fixedFlux = Grid(layer.inputSlots[kFixedFlux]);
  g.kolmation = Grid(layer.inputSlots[kKolmation]);
  g.missing = layer.missingInput.data();
  g.bits = layer.cellBits.data();
  g.ncols = ncols_;
  return g;
}

void gwflowclass::BeginStep(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                            std::int64_t year, std::int32_t) {
  if (moduleOn_ == 0) return;
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  ClearBudgetSums();
  // Each sub-step clears the tracer sums; the tables count one step here.
  for (ModuleTracer& tracer : tracerTable_)
    for (ModuleTracer& layer : tracer.layers)
      if (layer.statistics) layer.statistics->ResetZones();
}

void gwflowclass::SolveHeads(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int32_t) {
  if (moduleOn_ == 0) return;
  ClearTracerSums();
  const StepView v = MakeStepView();
  const int n = LayerCount();
  const bool oneRegion = processCount_ <= 1 && BuiltInPasses() && n >= 1;
  StartSubStep(v, oneRegion);
  for (int slot : {thawDepthSlot_, frozenDepthSlot_, pondGridInUse_ ? pondingSlot_ : 0, groundwaterDistanceSlot_})
    if (slot > 0) ExchangeHaloStrips(slot, nullptr);
  if (n < 1) return;
  if (!oneRegion) ComputeTransmissivities();
  for (int l = 1; l <= n; ++l) IterateLayer(l);
  // The flows and balances read the heads of the rows beside; they write
  // no head.
  for (int l = 1; l <= n; ++l) ExchangeHaloStrips(layers_[static_cast<std::size_t>(l)].heads.slot, nullptr);
  if (!CarriesTracers() && BuiltInPasses()) {
    ComputeFlowsAndBalances(v);
  } else {
    ComputeFlows();
    ComputeBalances(v);
  }
  RecordControlPointFluxes();
}

// The start of a sub-step in one pass over the rows: each cell's marks in
// every layer, the leakage between the layers from the heads the last
// sub-step left, then the heads this one starts from. Each cell reads and
// writes only itself, so the pass is the same whatever the threads; the
// rows are split once (static), as in every pass of the step, so that a
// thread finds its rows in its cache.
void gwflowclass::StartSubStep(const StepView& v, bool transmissivities) {
  const int n = LayerCount();
  const std::pair<int, int> rows = HaloRowRange(v.firstOwn, v.lastOwn, v.nrows);
  const std::size_t stride = static_cast<std::size_t>(v.ncols) + 2;
  std::vector<LayerView> views(static_cast<std::size_t>(n) + 1);
  std::vector<std::vector<std::pair<double**, double>>> decaying(static_cast<std::size_t>(n) + 1);
  for (int l = 1; l <= n; ++l) {
    layers_[static_cast<std::size_t>(l)].cellBits.resize((static_cast<std::size_t>(v.nrows) + 2) * stride, 0);
    decaying[static_cast<std::size_t>(l)] = DecayingTracers(l);
  }
  for (int l = 1; l <= n; ++l) views[static_cast<std::size_t>(l)] = MakeLayerView(l);
  double** const elevation = Grid(elevationSlot_);
  double** const distance = Grid(groundwaterDistanceSlot_);  // m, negative below the surface
  double** const ponding = pondGridInUse_ ? Grid(pondingSlot_) : nullptr;         // mm
  double** const surface = pondGridInUse_ ? nullptr : Grid(surfaceStorageSlot_);  // mm
  const bool dynamic = DynamicRelaxation();
  double** const frozenDepth = frozenDepthSlot_ > 0 ? Grid(frozenDepthSlot_) : nullptr;  // m
  const double scaling = frozenDepthScaling_;
  // The marks of row r of a layer into cells[1..ncols], from rows looked up
  // once: a mark stored may alias them for the compiler.
  auto rowMarks = [&](const LayerView& g, int r, unsigned char* cells) __attribute__((always_inline)) {
    const double* const zone = v.zone[r];
    const double* const regions = v.regions != nullptr ? v.regions[r] : nullptr;
    const double* const glacier = v.glacier != nullptr ? v.glacier[r] : nullptr;
    const double* const sizeX = v.cellSizeX != nullptr ? v.cellSizeX[r] : nullptr;
    const double* const sizeY = v.cellSizeY != nullptr ? v.cellSizeY[r] : nullptr;
    const double* const fixedHead = g.fixedHead[r];
    const unsigned char* const missing = g.missing + static_cast<std::size_t>(r) * (static_cast<std::size_t>(g.ncols) + 1);
    const double nodata = v.nodata, cellsize = v.cellsize;
    const int self = v.self;
    for (int c = 1; c <= v.ncols; ++c) {
      if (!(zone[c] > nodata)) {
        cells[c] = 0;
        continue;
      }
      const double share = LayerView::GlacierShare(missing[c], glacier, c);
      const bool own = regions == nullptr || static_cast<int>(regions[c]) == self;
      const double dx = sizeX != nullptr ? sizeX[c] : cellsize, dy = sizeY != nullptr ? sizeY[c] : cellsize;
      cells[c] = kInDomainCell | (own ? kOwnCell : 0) | (share < 1.0 ? kShareBelowOne : 0) |
                 (share >= 1.0 ? kShareAtLeastOne : 0) | (share > 0.0 ? kShareAboveZero : 0) |
                 (share == 0.0 ? kShareZero : 0) | (fixedHead[c] > nodata ? kFixedHeadCell : 0) |
                 (dx == cellsize && dy == cellsize ? kModelCellSize : 0);
    }
  };
  // Layer 1's head where it is active: the soil's table.
  auto headFromSoil = [&](int r, int c) __attribute__((always_inline)) {
    const double gwd = distance[r][c];
    double h = gwd + elevation[r][c];
    if (ponding != nullptr && std::fabs(gwd) < 0.001)
      h += ponding[r][c] / 1000.0;
    else if (surface != nullptr && surface[r][c] > 0.0 && std::fabs(gwd) < 0.001)
      h += surface[r][c] / 1000.0;
    return h;
  };
  // One row: its marks, its leakage and its starting heads.
  auto start = [&](int r) {
    for (int l = 1; l <= n; ++l) {
      const LayerView& g = views[static_cast<std::size_t>(l)];
      unsigned char* const cells = layers_[static_cast<std::size_t>(l)].cellBits.data();
      rowMarks(g, r, cells + static_cast<std::size_t>(r) * stride);
    }
    if (r < v.firstOwn || r > v.lastOwn) return;
    // Leakage from the heads before layer 1 takes the soil's.
    for (int l = 1; l < n; ++l) {
      const LayerView &upper = views[static_cast<std::size_t>(l)], &lower = views[static_cast<std::size_t>(l) + 1];
      for (int c = 1; c <= v.ncols; ++c) {
        if ((upper.Bits(r, c) & kOwnCell) == 0) continue;
        const double kolmation = upper.kolmation[r][c];  // 1/s
        // Cells left out of either layer exchange nothing.
        const bool exchanging = upper.Active(r, c) && lower.Active(r, c) && kolmation > v.nodata;
        upper.leak[r][c] =
            exchanging ? gwcell::LeakageRate(upper.h[r][c], lower.h[r][c], lower.top[r][c], kolmation) : 0.0;
      }
    }
    for (int l = 1; l <= n; ++l) {
      const LayerView& g = views[static_cast<std::size_t>(l)];
      const bool fromSoil = l == 1;
      for (int c = 1; c <= v.ncols; ++c) {
        if (!g.Active(r, c)) continue;
        g.headOldOld[r][c] = g.hOld[r][c];
        if (fromSoil) g.h[r][c] = headFromSoil(r, c);
        g.hOld[r][c] = g.h[r][c];
        if (dynamic) g.headPrevIter[r][c] = g.h[r][c];
        for (const auto& [concentration, factor] : decaying[static_cast<std::size_t>(l)]) concentration[r][c] *= factor;
      }
    }
  };
  // Each thread takes a block of rows of about equal work.
  const int threads = omp_get_max_threads();
  const std::vector<int> starts = WorkBlocks(v, rows.first, rows.second, threads);
  const int blocks = static_cast<int>(starts.size()) - 1;
#pragma omp parallel num_threads(threads)
  {
    // A row's transmissivities read the marks and starting heads of the
    // row below: each thread makes them a row behind its starts, and those
    // of its last row from its own copy of what the start of the next row
    // gives, which another thread writes, so that no thread waits.
    std::vector<unsigned char> belowBits;
    std::vector<double> belowHeads;
    auto rowTransmissivities = [&](int r, bool copyBelow) {
      for (int l = 1; l <= n; ++l) {
        const LayerView& g = views[static_cast<std::size_t>(l)];
        double** const frozen = l == 1 ? frozenDepth : nullptr;
        if (!copyBelow) {
          TransmissivityRow(v, g, frozen, scaling, r);
          continue;
        }
        const int below = r + 1;
        belowBits.assign(stride, 0);
        rowMarks(g, below, belowBits.data());
        // Only layer 1 takes new heads, on its active cells.
        const double* heads = g.h[below];
        if (l == 1 && below <= v.lastOwn) {
          belowHeads.assign(stride, 0.0);
          for (int c = 1; c <= v.ncols; ++c) {
            const unsigned char b = belowBits[static_cast<std::size_t>(c)];
            const bool active = (b & (kOwnCell | kShareBelowOne)) == (kOwnCell | kShareBelowOne);
            belowHeads[static_cast<std::size_t>(c)] = active ? headFromSoil(below, c) : g.h[below][c];
          }
          heads = belowHeads.data();
        }
        TransmissivityRow(v, g, frozen, scaling, r, belowBits.data(), heads);
      }
    };
    for (int b = omp_get_thread_num(); b < blocks; b += omp_get_num_threads()) {
      int previous = -1;
      for (int r = starts[static_cast<std::size_t>(b)]; r < starts[static_cast<std::size_t>(b) + 1]; ++r) {
        start(r);
        if (transmissivities && previous == r - 1 && r - 1 >= v.firstOwn && r - 1 <= v.lastOwn)
          rowTransmissivities(r - 1, false);
        previous = r;
      }
      if (transmissivities && previous >= v.firstOwn && previous <= v.lastOwn)
        rowTransmissivities(previous, previous < rows.second);
    }
  }
  for (int l = 1; l <= n; ++l) ExchangeLayerHeads(l);
}

const std::vector<std::int64_t>& gwflowclass::OwnRowWork(const StepView& v) {
  if (ownRowWorkFirst_ == v.firstOwn && ownRowWorkLast_ == v.lastOwn) return ownRowWork_;
  ownRowWork_.assign(static_cast<std::size_t>(std::max(v.lastOwn - v.firstOwn + 1, 0)), 0);
  for (int r = v.firstOwn; r <= v.lastOwn; ++r) {
    std::int64_t own = 0;
    for (int c = 1; c <= v.ncols; ++c) own += IsOwnBasinCell(v.zone, v.nodata, v.regions, v.self, r, c) ? 1 : 0;
    ownRowWork_[static_cast<std::size_t>(r - v.firstOwn)] = own;
  }
  ownRowWorkFirst_ = v.firstOwn;
  ownRowWorkLast_ = v.lastOwn;
  return ownRowWork_;
}

std::vector<int> gwflowclass::WorkBlocks(const StepView& v, int first, int last, int threads) {
  const std::vector<std::int64_t>& own = OwnRowWork(v);
  // A row without own cells (a halo row) still costs its pass over the columns.
  std::vector<std::int64_t> work(static_cast<std::size_t>(std::max(last - first + 1, 0)), 1);
  for (int r = std::max(first, v.firstOwn); r <= std::min(last, v.lastOwn); ++r)
    work[static_cast<std::size_t>(r - first)] += own[static_cast<std::size_t>(r - v.firstOwn)];
  return colourwave::RowBlocks(first, last, work, threads);
}

void gwflowclass::ExchangeLayerHeads(int l) {
  const Layer& layer = layers_[static_cast<std::size_t>(l)];
  ExchangeHaloStrips(layer.heads.slot, nullptr);
  ExchangeHaloStrips(layer.oldHeads.slot, nullptr);
  ExchangeHaloStrips(layer.grids[kHeadOldOld].slot, nullptr);
}

bool gwflowclass::ProgressLineDue() const {
  const std::int64_t interval = progressInterval_;  // hours
  if (interval == 1) return true;
  if (interval <= 0) return false;
  const ModelDate& d = currentDate_;
  const auto minutes = 60 * d.hour + static_cast<std::int64_t>(std::floor(static_cast<double>(d.minute) + 60.0 * minToIntEndHours_));
  return minutes % (60 * interval) == 0 && d.hour != 0;
}

void gwflowclass::IterateLayer(int l) {
  const Layer& layer = layers_[static_cast<std::size_t>(l)];
  for (int id : {kFlowX, kFlowY, kTransmissivityX, kTransmissivityY}) ExchangeHaloStrips(layer.grids[id].slot, nullptr);
  iterationCount_ = 0;
  sorFactorSum_ = 0.0;
  sorFactorCount_ = 0;
  const bool progressLine = method_ == 1 && ProgressLineDue();
  const bool oneRegion =
      method_ == 2 && processCount_ <= 1 && (keepsBuiltInLineSweep_ || typeid(*this) == typeid(gwflowclass));
  if (oneRegion) LineSweepsInOneRegion(l);
  for (bool again = !oneRegion; again;) {
    ++iterationCount_;
    ExchangeLayerHeads(l);
    if (method_ == 1)
      largestChange_ = SorSweep(l);
    else if (method_ == 2)
      largestChange_ = LineSweep(l);
    exchange::ReduceToAll(&largestChange_, 1, exchange::Reduction::kMax);
    again = !(iterationCount_ >= maxiter_ || largestChange_ <= maxErrorAllowed_ || (method_ != 1 && method_ != 2));
  }
  // Only the point relaxation's progress line reports the oscillations.
  if (method_ != 1) return;
  const LayerView g = MakeLayerView(l);
  oscillationCount_ = static_cast<std::int64_t>(CountOscillations(g.h, g.hOld, g.headOldOld));
  exchange::ReduceToAll(&oscillationCount_, 1, exchange::Reduction::kSum);
  exchange::ReduceToAll(&oscillationSum_, 1, exchange::Reduction::kSum);
  exchange::ReduceToAll(&oscillationMax_, 1, exchange::Reduction::kMax);
  if (!progressLine) return;
  const double factor = dynamicSor_ ? (sorFactorCount_ > 0 ? sorFactorSum_ / static_cast<double>(sorFactorCount_) : 0.0)
                                    : sorParameter_;
  const double average = oscillationCount_ >= 1 ? oscillationSum_ / static_cast<double>(oscillationCount_) : 0.0;
  log_ << "GWlevel " << l << ", MPI-rank " << processNumber_ << ", Steps " << iterationCount_ << " err "
       << largestChange_ << ", SOR " << factor << ", osc. at " << static_cast<long long>(oscillationCount_)
       << " points (av: " << average << ", max " << oscillationMax_ << ")" << "[end-entry]";
}

gwflowclass::BalanceLayer gwflowclass::MakeBalanceLayer(const StepView& v, int l, ExactSum* threadSums) {
  const int n = LayerCount();
  BalanceLayer b;
  b.g = MakeLayerView(l);
  b.leakAbove = l > 1 ? layers_[static_cast<std::size_t>(l - 1)].grids[kLeakage].rows : nullptr;
  b.leakBelow = l < n ? b.g.leak : nullptr;
  b.fromSoil = l == 1 ? Grid(baseflowSlot_) : nullptr;  // m/s, as handed to the soil
  if (l == 1 && soilExchange_ != nullptr) b.soil = *soilExchange_;
  b.storageOne = Grid(layers_[1].inputSlots[kStorageCoeff]);
  // The point relaxation stores with layer 1's coefficient where a layer
  // starts below its top: its heads show that storage.
  b.belowTopDrainsLikeLayerOne = method_ == 1;
  b.mix = PrepareTracerMixing(v, l);
  b.mixing = !b.mix.storage.empty();
  b.threadSums = threadSums;
  return b;
}

// The face flows and the balances in one region when no tracer mixes: a
// row's balance reads the flows of its own row and of the row above. Each
// thread books its rows right behind their flows; for the first row of its
// block it makes its own copy of the flows of the row above, which another
// thread writes, so that no thread waits for another. The budget sums are
// exact: the order of the rows does not matter.
void gwflowclass::ComputeFlowsAndBalances(const StepView& v) {
  const int n = LayerCount();
  if (n < 1) return;
  const int threads = omp_get_max_threads();
  const std::size_t perThread = static_cast<std::size_t>(kBalancePartCount) * static_cast<std::size_t>(zoneCount_ + 1);
  ExactSum* const threadSums = !budgetSums_.empty() ? BudgetThreadSums(threads * n) : nullptr;
  std::vector<BalanceLayer> balances;
  for (int l = 1; l <= n; ++l)
    balances.push_back(MakeBalanceLayer(
        v, l, threadSums != nullptr ? threadSums + static_cast<std::size_t>(l - 1) * threads * perThread : nullptr));
  const std::size_t width = static_cast<std::size_t>(v.ncols) + 2;
  // Each thread takes a block of rows of about equal work, the same in
  // every layer.
  const std::vector<int> starts = WorkBlocks(v, v.firstOwn, v.lastOwn, threads);
  const int blocks = static_cast<int>(starts.size()) - 1;
#pragma omp parallel num_threads(threads)
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    std::vector<double> northFx(width), northFy(width), southVolumes(width);
    for (int l = 1; l <= n; ++l) {
      const BalanceLayer& b = balances[static_cast<std::size_t>(l - 1)];
      const LayerView& g = b.g;
      ExactSum* const sums = b.threadSums != nullptr ? b.threadSums + t * perThread : nullptr;
      for (int block = omp_get_thread_num(); block < blocks; block += omp_get_num_threads()) {
        bool first = true;
        int previous = -1;  // the row whose south volumes southVolumes holds
        for (int r = starts[static_cast<std::size_t>(block)]; r < starts[static_cast<std::size_t>(block) + 1]; ++r) {
          FlowRow(v, g, r, g.fx[r], g.fy[r]);
          const double* north = nullptr;
          if (first && r > v.firstOwn) {
            // What FlowRow leaves in the row above: the cells it does not
            // write keep theirs, and no thread writes them.
            const int above = r - 1;
            for (int c = 1; c <= v.ncols; ++c)
              if ((g.Bits(above, c) & (kInDomainCell | kOwnCell)) == kInDomainCell) northFy[static_cast<std::size_t>(c)] = g.fy[above][c];
            FlowRow(v, g, above, northFx.data(), northFy.data());
            north = northFy.data();
          }
          first = false;
          BalanceRow(v, b, r, sums, north, southVolumes.data(), previous == r - 1);
          previous = r;
        }
      }
    }
  }
  if (threadSums != nullptr)
    for (int l = 1; l <= n; ++l)
      CollectBudgetSums(l, threads, balances[static_cast<std::size_t>(l - 1)].threadSums);
}

void gwflowclass::ComputeBalances(const StepView& v) {
  const int n = LayerCount();
  const bool budget = !budgetSums_.empty();
  const std::size_t perThread = static_cast<std::size_t>(kBalancePartCount) * static_cast<std::size_t>(zoneCount_ + 1);
  for (int l = 1; l <= n; ++l) {
    const int threads = budget ? omp_get_max_threads() : 0;
    const BalanceLayer b = MakeBalanceLayer(v, l, budget ? BudgetThreadSums(threads) : nullptr);
#pragma omp parallel
    {
      ExactSum* const sums =
          b.threadSums != nullptr ? b.threadSums + static_cast<std::size_t>(omp_get_thread_num()) * perThread : nullptr;
#pragma omp for schedule(static)
      for (int r = v.firstOwn; r <= v.lastOwn; ++r) BalanceRow(v, b, r, sums);
    }
    if (b.mixing) FinishTracerMixing(v, l, b.mix);
    if (budget) CollectBudgetSums(l, threads, b.threadSums);
  }
}

// The soil took the last hand-over in its sub-step before this one: what
// its column did not give was never there, so the fixed head took that much
// less, or, at a free cell, the flows moved it out of the aquifer's own
// storage. What the soil pumped for irrigation it gave the aquifer, and the
// well took it out. The cell's marks are cleared once booked.
void gwflowclass::BookSoilExchange(const StepView& v, const BalanceLayer& b, int r, int c, ExactSum* sums) const {
  const double notGiven = b.soil.notGiven[r][c], pumped = b.soil.pumped[r][c];  // mm
  if (notGiven == 0.0 && pumped == 0.0) return;
  b.soil.notGiven[r][c] = b.soil.pumped[r][c] = 0.0;
  if (sums == nullptr) return;
  const int zones = zoneCount_ + 1, zone = ZoneOf(v.zone[r][c]);
  auto add = [sums, zones, zone](int term, double volume) {
    if (volume != 0.0) sums[static_cast<std::size_t>(term) * zones + zone] += volume;
  };
  const double area = b.g.Dx(v, r, c) * b.g.Dy(v, r, c);  // m2
  const double missing = notGiven / 1000.0 * area, well = pumped / 1000.0 * area;  // m3
  add(kSoilInflow, -missing);
  if ((b.g.Bits(r, c) & kFixedHeadCell) != 0)
    add(kFixedHeadInflow, missing);
  else
    add(kStorageChange, -missing);
  add(kSoilInflow, well);
  add(kPumpInflow, -well);
}

// Layer 1 hands its storage change to the soil in the same pass.
void gwflowclass::BalanceRow(const StepView& v, const BalanceLayer& b, int r, ExactSum* sums,
                             const double* northFlows, double* southVolumes, bool northKnown) const {
  const LayerView& g = b.g;
  const TracerMixing& mix = b.mix;
  double** const leakAbove = b.leakAbove;
  double** const leakBelow = b.leakBelow;
  double** const fromSoil = b.fromSoil;
  const int zones = zoneCount_ + 1;
  const std::size_t stride = static_cast<std::size_t>(v.ncols) + 2;
  auto add = [sums, zones](int term, int zone, double volume) {
    if (volume != 0.0) sums[static_cast<std::size_t>(term) * zones + zone] += volume;
  };
  // What the last cell gained over its east face where it has the model's
  // cell size, else 0; the same per column over the south faces of the row
  // before in southVolumes. A face that cancels in the sums (below) does so
  // seen from either side: eastCancelled says so of the last cell's east
  // face.
  double eastOfWest = 0.0;
  bool eastCancelled = false;
  for (int c = 1; c <= v.ncols; ++c) {
    const unsigned char bits = g.Bits(r, c);
    double fromNorth = 0.0;
    if (southVolumes != nullptr) {
      if (northKnown) fromNorth = southVolumes[c];
      southVolumes[c] = 0.0;
    }
    const double fromWest = eastOfWest;
    const bool westCancels = eastCancelled;
    eastOfWest = 0.0;
    eastCancelled = false;
    if ((bits & kInDomainCell) == 0) {
      g.h[r][c] = v.nodata;
      mix.Outside(v.nodata, r, c);
      continue;
    }
    if ((bits & kOwnCell) == 0) continue;
    if (b.soil.notGiven != nullptr) BookSoilExchange(v, b, r, c, sums);
    if (fromSoil != nullptr)
      fromSoil[r][c] = g.Active(r, c) ? (g.hOld[r][c] - g.h[r][c]) * g.storage[r][c] / v.dt : 0.0;
    if ((bits & kShareAtLeastOne) != 0) {
      g.balance[r][c] = 0.0;
      mix.Keep(r, c);
      continue;
    }
    const double dx = g.Dx(v, r, c), dy = g.Dy(v, r, c), area = dx * dy;  // m, m2
    const bool modelSize = southVolumes != nullptr && (bits & kModelCellSize) != 0;
    const LayerView::Inflows in = modelSize ? g.CellInflows(v, leakAbove, leakBelow, r, c, northFlows, fromNorth, fromWest)
                                            : g.CellInflows(v, leakAbove, leakBelow, r, c, northFlows);
    if (modelSize) {
      southVolumes[c] = in.south;
      eastOfWest = in.east;
    }
    const bool fixedHead = (bits & kFixedHeadCell) != 0;
    // The solver adds the fixed flux of a free cell.
    const double q = !fixedHead && g.fixedFlux[r][c] > v.nodata ? g.fixedFlux[r][c] * area * v.dt : 0.0;  // m3
    const double s = b.belowTopDrainsLikeLayerOne && g.hOld[r][c] < g.top[r][c] ? b.storageOne[r][c] : g.storage[r][c];
    const double stored = (g.h[r][c] - g.hOld[r][c]) * s * area;  // m3
    // The balance is the storage change the heads show less what came in.
    const double left = stored - in.Sum() - q;
    g.balance[r][c] = 1000.0 * left / area;  // mm
    if (b.mixing) mix.Mix(v, g, in, r, c);
    if (sums == nullptr) continue;
    // Every volume goes in on its own, unrounded, so that the terms
    // add up to the storage change exactly and a face that two cells
    // of a zone share drops out of the zone's sums.
    const int zone = ZoneOf(v.zone[r][c]);
    const double here = v.zone[r][c];
    const int rest = fixedHead ? kFixedHeadInflow : kSolverInflow;
    // Two own cells of a zone that book their rest alike and have the
    // same size move the same volume out of one and into the other:
    // the pair cancels in the exact sums and is left out of both.
    const unsigned char booksAlike = kOwnCell | (bits & kFixedHeadCell);
    const unsigned char* const cell = g.bits + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
    // True where the volume cancels.
    auto face = [&](double volume, int rn, int cn, const unsigned char* neighbour) __attribute__((always_inline)) {
      if (volume == 0.0) return false;
      if (v.zone[rn][cn] != here) {
        add(kEdgeInflow, zone, volume);
      } else if ((*neighbour & (kOwnCell | kShareAtLeastOne | kFixedHeadCell)) == booksAlike &&
                 std::fabs(volume) < kCancellingVolume &&
                 ((*neighbour & bits & kModelCellSize) != 0 || (v.Dx(rn, cn) == dx && v.Dy(rn, cn) == dy))) {
        return true;
      }
      add(rest, zone, -volume);
      return false;
    };
    face(in.north, r - 1, c, cell - stride);
    const bool eastCancels = face(in.east, r, c + 1, cell + 1);
    face(in.south, r + 1, c, cell + stride);
    // The west volume is the exact negative of the east one of the cell
    // before where both have the model's size.
    if (!(modelSize && westCancels)) face(in.west, r, c - 1, cell - 1);
    eastCancelled = modelSize && eastCancels;
    if (leakAbove != nullptr || leakBelow != nullptr)
      for (const double leak : {in.up, in.down}) {
        add(kLeakageInflow, zone, leak);
        add(rest, zone, -leak);
      }
    add(kFixedFluxInflow, zone, q);
    add(rest, zone, -q);
    // The storage change counts in two terms; CollectBudgetSums adds
    // each part to both.
    add(fixedHead ? kStoredAtFixedHead : kStoredAtFree, zone, stored);
    // Layer 1 hands its storage change to the soil through "baseflow".
    if (fromSoil != nullptr) add(kHandedToSoil, zone, fromSoil[r][c] * area * v.dt);
  }
}
