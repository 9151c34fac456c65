// The surface routing of one soil sub-step: the direct runoff is put on the
// surface, moved from cell to cell in adaptive sub time steps until it
// reaches a channel cell, and what the channels collected is handed to the
// flow-time zones of the subbasins together with the interflow.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "surface/surfrout.h"

namespace sc = surfacecell;
namespace sh = surfacehead;

namespace {

// One row of a cell loop that sums into zone sums: its own cells, and the
// fields of a key, looked up again only when the key changes from one cell
// to the next.
class SummedRow {
 public:
  SummedRow(ZoneSums& sums, const double* zones, const double* regions, double nodata, int process)
      : cursor_(sums.ThreadCursor()), zones_(zones), regions_(regions), nodata_(nodata), process_(process) {}
  bool IsOwn(int c) const {
    return zones_[c] > nodata_ && (regions_ == nullptr || static_cast<int>(regions_[c]) == process_);
  }
  ExactSum* Fields(int key) {
    if (key != last_) {
      fields_ = cursor_.Fields(key);
      last_ = key;
    }
    return fields_;
  }

 private:
  ZoneSums::Cursor cursor_;
  const double* zones_;
  const double* regions_;
  double nodata_;
  int process_;
  int last_ = -1;
  ExactSum* fields_ = nullptr;
};

// The sums of a flow-time zone g of subbasin s are kept under the key
// flowTimeKeys_[s] + g: the direct runoff, the interflow, then per tracer
// its direct runoff, its interflow and its surface store.
constexpr int kWaterFields = 6, kTracerFields = 9;

}  // namespace

bool surfaceroutingclass::IsChannelCell(int r, int c) const {
  return riverDepth_[r][c] > 0.0 && riverWidth_[r][c] > 0.0;
}

void surfaceroutingclass::ExchangeSurfaceHalos() {
  ExchangeHaloStrips(grids_[kHead].slot, grids_[kHead].rows);
  ExchangeHaloStrips(grids_[kHeadOld].slot, grids_[kHeadOld].rows);
  ExchangeStackHaloStrips(grids_[kFluxes].slot, 0, grids_[kFluxes].stack);
}

double surfaceroutingclass::SurfaceWater(int r, int c) const {
  const double head = grids_[kHead].rows[r][c];
  return moduleMethod_ == 6 ? head - elevation_[r][c] : head;
}

void surfaceroutingclass::LoadSurfaceWater(std::vector<ZoneRecord>& records) {
  PrepareLoadSurfaceWater();
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) LoadSurfaceWaterRow(r);
  StoreSubbasinWater(records, false);
}

void surfaceroutingclass::PrepareLoadSurfaceWater() {
  headsAwaitGround_ = false;
  subbasinSums_.Prepare(zoneCount_ + 1, 1);
}

void surfaceroutingclass::LoadSurfaceWaterRow(int r) {
  const int ncols = ncols_;
  const bool levels = moduleMethod_ == 6;
  const bool carryOver = !leftWaterPassedOn_;
  double** head = grids_[kHead].rows;
  double** headOld = grids_[kHeadOld].rows;
  SummedRow row(subbasinSums_, domainZoneGrid_[r], processRegionGrid_ != nullptr ? processRegionGrid_[r] : nullptr,
                nodata_, processNumber_);
  for (int c = 1; c <= ncols; ++c) {
    if (!row.IsOwn(c)) continue;
    const double left = carryOver && surfaceStorage_[r][c] > 0.0 ? surfaceStorage_[r][c] : 0.0;
    const double water = left + directflow_[r][c];
    if (loadedWater_.rows != nullptr) loadedWater_.rows[r][c] = water;
    if (levels) {
      head[r][c] = elevation_[r][c] + water / 1000.0;
      headOld[r][c] = head[r][c];
    } else {
      head[r][c] = water / 1000.0;
    }
    // As AddSurfaceWater reads it back.
    const double loaded = levels ? head[r][c] - elevation_[r][c] : head[r][c];
    if (loaded != 0.0) row.Fields(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])])[0] += loaded;
    surfaceStorage_[r][c] = water;
    for (int k = 1; k <= tracerCount_; ++k) {
      const auto index = static_cast<std::size_t>(k);
      ModuleTracer& tracer = tracerTable_[index];
      double** incoming = directRunoffConcentration_[index];
      if (tracer.storage.rows == nullptr || incoming == nullptr) continue;
      const bool decays = tracerRows_[k].radioactive == 1 && !storageConcentrationFromPool_;
      double** const held = storageConcentration_[index].rows;
      // The water left on the surface keeps its tracer and mixes with the
      // new runoff by mass.
      const double concentration =
          left > 0.0 && held != nullptr && water > 0.0
              ? (held[r][c] * left + incoming[r][c] * directflow_[r][c]) / water
              : incoming[r][c];
      tracer.storage.rows[r][c] = concentration * (decays ? tracer.decayFactor : 1.0);
      if (held != nullptr) held[r][c] = 0.0;
      incoming[r][c] = 0.0;
    }
    directflow_[r][c] = 0.0;
  }
}

// Inflows of every cell are taken before any storage changes: the tracer
// inflows read the neighbours' concentrations, which the update rewrites.
void surfaceroutingclass::UpdateSurfaceStorages(double dt) {
  std::int64_t shared = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : shared)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) shared += InflowOutflowRow(r, dt);
  exchange::ReduceToAll(&shared, 1, exchange::Reduction::kSum);
  if (shared > 0) ShareOutflows(dt);
  if (!outflowConcentration_.empty()) MixOutflowConcentrations(dt, shared > 0 ? outflowShare_.rows : nullptr);
  std::int64_t clips = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : clips)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) clips += StoreSurfaceRow(r);
  storageClips_ += clips;
}

std::int64_t surfaceroutingclass::InflowOutflowRow(int r, double dt) {
  const double toMillimetres = 1000.0 / (cellsize_ * cellsize_);
  double* const qIn = grids_[kQIn].rows[r];
  double* const qOut = grids_[kQOut].rows[r];
  double* const share = outflowShare_.rows[r];
  std::int64_t shared = 0;
  for (int c = 1; c <= ncols_; ++c) {
    if (!IsOwnCell(r, c)) continue;
    CellInflowOutflow(r, c, dt);
    qIn[c] *= toMillimetres;
    qOut[c] *= toMillimetres;
    share[c] = sc::OutflowShare(surfaceStorage_[r][c], qIn[c], qOut[c]);
    if (share[c] < 1.0) ++shared;
  }
  return shared;
}

std::int64_t surfaceroutingclass::StoreSurfaceRow(int r) {
  const int ncols = ncols_;
  double** qIn = grids_[kQIn].rows;
  double** qOut = grids_[kQOut].rows;
  double** head = grids_[kHead].rows;
  double** share = outflowShare_.rows;
  std::int64_t clips = 0;
  ZoneSums::Cursor border = borderSums_.ThreadCursor();
  for (int c = 1; c <= ncols; ++c) {
    if (!IsOwnCell(r, c)) continue;
    const double inflow = qIn[r][c];
    double outflow = qOut[r][c] * share[r][c];
    qOut[r][c] = outflow;
    // Before a clip: the neighbours took the outflow.
    if (inflow != outflow)
      border.Fields(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])])[0] += inflow - outflow;
    const double before = surfaceStorage_[r][c];
    double storage = before + inflow - outflow;
    // A cell cut to a share ends empty: what is left of it is rounding.
    if (storage < 0.0 || (share[r][c] < 1.0 && storage < sc::kOutflowRounding * outflow)) {
      if (storage < 0.0) ++clips;
      outflow += storage;
      storage = 0.0;
    }
    const bool channel = IsChannelCell(r, c);
    for (int k = 1; k <= tracerCount_; ++k) {
      const auto index = static_cast<std::size_t>(k);
      ModuleTracer& tracer = tracerTable_[index];
      if (tracer.storage.rows == nullptr) continue;
      const double concentration = tracer.storage.rows[r][c];
      const double tracerInflow = tracer.flux.rows != nullptr ? tracer.flux.rows[r][c] : 0.0;
      // The outflow leaves at the concentration its receivers took it at.
      const double leaving = index < outflowConcentration_.size() && tracer.flux.rows != nullptr
                                 ? outflowConcentration_[index].rows[r][c]
                                 : concentration;
      const double mass = concentration * before - outflow * leaving + tracerInflow / (cellsize_ * cellsize_);
      tracer.storage.rows[r][c] = storage > 0.0 ? mass / storage : 0.0;
      double** collected = directRunoffConcentration_[index];
      if (collected == nullptr) continue;
      if (channel) {
        collected[r][c] += tracer.storage.rows[r][c] * storage;
        tracer.storage.rows[r][c] = 0.0;
      } else {
        collected[r][c] = 0.0;
      }
    }
    if (channel) {
      directflow_[r][c] += storage;
      surfaceStorage_[r][c] = 0.0;
      head[r][c] = 0.0;
    } else {
      directflow_[r][c] = 0.0;
      surfaceStorage_[r][c] = storage;
      head[r][c] = storage / 1000.0;
    }
  }
  return clips;
}

// A cell's inflow depends on its neighbours' shares: the shares are found in
// rounds, each from the neighbours' shares of the last (through the halo),
// and only fall, until none changes; a cell cut to a share then ends empty.
// Should the rounds not settle, every cell gives at most what it held.
void surfaceroutingclass::ShareOutflows(double dt) {
  const ProcessDivision division = Division();
  auto sharedInflows = [&] {
    exchange::ExchangeHaloStrips(division, outflowShare_.rows);
#pragma omp parallel for schedule(runtime)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) SharedInflowRow(r, dt);
  };
  std::int64_t changed = 1;
  for (int round = 0; round < outflowShareRounds_ && changed > 0; ++round) {
    sharedInflows();
    changed = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : changed)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) changed += LowerShareRow(r);
    exchange::ReduceToAll(&changed, 1, exchange::Reduction::kSum);
  }
  if (changed > 0) {
#pragma omp parallel for schedule(runtime)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) HoldShareRow(r);
    sharedInflows();
  }
  std::int64_t cut = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : cut)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) cut += CutShareRow(r, dt);
  sharedOutflows_ += cut;
}

void surfaceroutingclass::SharedInflowRow(int r, double dt) {
  const double toMillimetres = 1000.0 / (cellsize_ * cellsize_);
  const sc::SurfaceCellGrids g = CellGrids();
  double* const qIn = grids_[kQIn].rows[r];
  for (int c = 1; c <= ncols_; ++c)
    if (IsOwnCell(r, c)) qIn[c] = dt * sc::SharedInflow(g, outflowShare_.rows, r, c) * toMillimetres;
}

std::int64_t surfaceroutingclass::LowerShareRow(int r) {
  const double* const qIn = grids_[kQIn].rows[r];
  const double* const qOut = grids_[kQOut].rows[r];
  double* const share = outflowShare_.rows[r];
  std::int64_t changed = 0;
  for (int c = 1; c <= ncols_; ++c) {
    if (!IsOwnCell(r, c)) continue;
    const double next = std::min(share[c], sc::OutflowShare(surfaceStorage_[r][c], qIn[c], qOut[c]));
    if (next == share[c]) continue;
    share[c] = next;
    ++changed;
  }
  return changed;
}

void surfaceroutingclass::HoldShareRow(int r) {
  const double* const qOut = grids_[kQOut].rows[r];
  double* const share = outflowShare_.rows[r];
  for (int c = 1; c <= ncols_; ++c)
    if (IsOwnCell(r, c) && qOut[c] > 0.0) share[c] = std::min(share[c], std::max(surfaceStorage_[r][c], 0.0) / qOut[c]);
}

std::int64_t surfaceroutingclass::CutShareRow(int r, double dt) {
  std::int64_t cut = 0;
  for (int c = 1; c <= ncols_; ++c) {
    if (!IsOwnCell(r, c)) continue;
    CellTracerInflows(r, c, dt, outflowShare_.rows);
    if (outflowShare_.rows[r][c] < 1.0) ++cut;
  }
  return cut;
}

void surfaceroutingclass::MixOutflowConcentrations(double dt, double** share) {
  const int ncols = ncols_;
  const double perCell = dt * 1000.0;  // m3/s over dt -> mm times m2
  const double toMillimetres = perCell / (cellsize_ * cellsize_);
  double** const qIn = grids_[kQIn].rows;
  double*** const fluxes = grids_[kFluxes].stack;
  const ProcessDivision division = Division();
  // Rounds beyond a flow path through every row and column: a path that
  // turns back on itself (outflows kept from an earlier sub time step) may
  // never settle to the last bit; its cells still give what the others take.
  const int rounds = 2 * (nrows_ + ncols_);
  constexpr double kSettled = 1e-14;  // relative change of a settled estimate
  // The tracer its neighbours give the cell, m3/s times concentration.
  auto received = [&](double** leaving, int r, int c) {
    double inflow = 0.0;
    for (int d = 1; d <= 8; ++d) {
      const int nr = r + sc::kRowStep[d], nc = c + sc::kColumnStep[d];
      if (nr < 1 || nr > nrows_ || nc < 1 || nc > ncols || domainZoneGrid_[nr][nc] == nodata_) continue;
      const double given = fluxes[nr][nc][sc::Opposite(d)] * (share != nullptr ? share[nr][nc] : 1.0);
      inflow += given * leaving[nr][nc];
    }
    return inflow;
  };
  for (int k = 1; k <= tracerCount_; ++k) {
    const auto index = static_cast<std::size_t>(k);
    ModuleTracer& tracer = tracerTable_[index];
    if (tracer.flux.rows == nullptr || tracer.storage.rows == nullptr) continue;
    double** const stored = tracer.storage.rows;
    double** leaving = outflowConcentration_[index].rows;
    double** next = outflowConcentration_[0].rows;
#pragma omp parallel for schedule(runtime)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (IsOwnCell(r, c)) leaving[r][c] = stored[r][c];
    std::int64_t changed = 1;
    for (int round = 0; round < rounds && changed > 0; ++round) {
      exchange::ExchangeHaloStrips(division, leaving);
      changed = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : changed)
      for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
        for (int c = 1; c <= ncols; ++c) {
          if (!IsOwnCell(r, c)) continue;
          const double water = surfaceStorage_[r][c] + qIn[r][c];
          const double mixed =
              water > 0.0 ? (stored[r][c] * surfaceStorage_[r][c] + received(leaving, r, c) * toMillimetres) / water
                          : stored[r][c];
          if (std::fabs(mixed - leaving[r][c]) > kSettled * std::fabs(mixed)) ++changed;
          next[r][c] = mixed;
        }
      exchange::ReduceToAll(&changed, 1, exchange::Reduction::kSum);
      std::swap(leaving, next);
    }
    outflowConcentration_[index].rows = leaving;
    outflowConcentration_[0].rows = next;
    exchange::ExchangeHaloStrips(division, leaving);
#pragma omp parallel for schedule(runtime)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (IsOwnCell(r, c)) tracer.flux.rows[r][c] = received(leaving, r, c) * perCell;
  }
}

void surfaceroutingclass::ListBorderColumns() {
  const int rows = std::max(lastOwnRow_ - firstOwnRow_ + 1, 0);
  if (borderColumnZones_ == domainZoneGrid_ && borderColumnStarts_.size() == static_cast<std::size_t>(rows) + 1) return;
  borderColumns_.clear();
  borderColumnStarts_.assign(static_cast<std::size_t>(rows) + 1, 0);
  borderColumnZones_ = domainZoneGrid_;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const double* const zones = domainZoneGrid_[r];
    const double* const north = r > 1 ? domainZoneGrid_[r - 1] : nullptr;
    const double* const south = r < nrows_ ? domainZoneGrid_[r + 1] : nullptr;
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double zone = zones[c];
      auto within = [&](double other) { return other == zone || other == nodata_; };
      if ((c == 1 || within(zones[c - 1])) && (c == ncols_ || within(zones[c + 1])) &&
          (north == nullptr || within(north[c])) && (south == nullptr || within(south[c])))
        continue;
      borderColumns_.push_back(c);
    }
    borderColumnStarts_[static_cast<std::size_t>(r - firstOwnRow_) + 1] = borderColumns_.size();
  }
}

// The crossings are taken from the face fluxes of the converged levels; each
// is booked once, as what left the one subbasin and came into the other, so
// that they only move water between subbasins.
void surfaceroutingclass::HeldHeadToStorage(double dt, bool last) {
  const bool raise = PrepareHeldHeadToStorage(last);
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) HeldHeadToStorageRow(r, dt, last, raise);
  FinishHeldHeadToStorage();
}

bool surfaceroutingclass::PrepareHeldHeadToStorage(bool last) {
  crossingSums_.Prepare(zoneCount_ + 1, 1);
  ListBorderColumns();
  // Before the last sub time step the next solve's first pass can raise the
  // heads, a pass over the grid less.
  const bool raise = last || !SolvesInOnePass();
  headsAwaitGround_ = !raise;
  return raise;
}

void surfaceroutingclass::HeldHeadToStorageRow(int r, double dt, bool last, bool raise) {
  const int ncols = ncols_;
  double*** const fluxes = grids_[kFluxes].stack;
  // The rows the cells read, taken once: the stores below would otherwise
  // make every cell look its rows up again.
  double* const levels = grids_[kHead].rows[r];
  double* const oldLevels = grids_[kHeadOld].rows[r];
  double* const storages = surfaceStorage_[r];
  const double* const ground = elevation_[r];
  const double* const zones = domainZoneGrid_[r];
  const double* const widths = riverWidth_[r];
  const double* const depths = riverDepth_[r];
  const double* const regions = processRegionGrid_ != nullptr ? processRegionGrid_[r] : nullptr;
  const double nodata = nodata_;
  const int process = processNumber_;
  for (int c = 1; c <= ncols && raise; ++c) {
    if (!(zones[c] > nodata && (regions == nullptr || static_cast<int>(regions[c]) == process))) continue;
    const double level = std::max(levels[c], ground[c]);
    levels[c] = level;
    if (last) storages[c] = std::max((level - ground[c]) * 1000.0, 0.0);
    oldLevels[c] = level;
  }
  const std::size_t at = static_cast<std::size_t>(r - firstOwnRow_);
  const std::size_t from = borderColumnStarts_[at], to = borderColumnStarts_[at + 1];
  if (from == to) return;
  ZoneSums::Cursor row = crossingSums_.ThreadCursor();
  // The waiting faces of the row's cells, found in column order.
  sh::FaceValues::RowFinder waiting(faceValues_, fixedStencils_, r);
  const double* const sizeX = cellSizeX_ != nullptr ? cellSizeX_[r] : nullptr;
  const double* const sizeY = cellSizeY_ != nullptr ? cellSizeY_[r] : nullptr;
  for (std::size_t k = from; k < to; ++k) {
    const int c = borderColumns_[k];
    if (widths[c] != nodata && depths[c] != nodata) continue;  // held
    const double zone = zones[c];
    const sh::FaceValues::Cell* const kept = facesWaiting_ ? waiting.Find(c) : nullptr;
#pragma GCC unroll 4
    for (int f = 0; f < sh::kFaceCount; ++f) {
      const int rn = r + sh::kFaceRow[f], cn = c + sh::kFaceColumn[f];
      if (rn < 1 || rn > nrows_ || cn < 1 || cn > ncols) continue;
      const double other = domainZoneGrid_[rn][cn];
      if (other == nodata || other == zone) continue;
      // A face between two cells that move is booked by its west or north cell.
      if (!IsHeldCell(rn, cn) && (f == sh::kNorth || f == sh::kWest)) continue;
      const double dx = sizeX != nullptr ? sizeX[c] : cellsize_;
      const double dy = sizeY != nullptr ? sizeY[c] : cellsize_;
      const double toMillimetres = dt * 1000.0 / (dx * dy);
      // Positive southwards and eastwards.
      // As FaceFlux, once the waiting values are written.
      const double q = kept != nullptr ? kept->flux[f] : fluxes[r][c][sh::kFaceLayer[f]];
      const double out = (f == sh::kEast || f == sh::kSouth ? q : -q) * toMillimetres;
      row.Fields(zoneIndexByCode_[static_cast<int>(other)])[0] += out;
      row.Fields(zoneIndexByCode_[static_cast<int>(zone)])[0] -= out;
    }
  }
}

void surfaceroutingclass::FinishHeldHeadToStorage() {
  // Combined at once, so that the sums over the sub time steps are those of
  // an undivided run.
  std::vector<ExactSum> totals = crossingSums_.Totals();
  if (processCount_ > 1) exchange::ReduceExactSums(totals.data(), static_cast<int>(totals.size()), true);
  for (std::size_t s = 0; s < crossings_.size() && s < totals.size(); ++s) {
    crossings_[s] = totals[s].Value();
    landTotals_[s].imported += crossings_[s];
    if (s < borderInflow_.size()) borderInflow_[s] += crossings_[s];
  }
}

void surfaceroutingclass::KeyCounts::Prepare(int keyCount, int fieldCount) {
  keys = static_cast<std::size_t>(std::max(keyCount, 0));
  fields = static_cast<std::size_t>(std::max(fieldCount, 0));
  counts.assign(static_cast<std::size_t>(omp_get_max_threads()) * keys * fields, 0);
}

std::int64_t* surfaceroutingclass::KeyCounts::Thread() {
  return counts.data() + static_cast<std::size_t>(omp_get_thread_num()) * keys * fields;
}

std::int64_t surfaceroutingclass::KeyCounts::Total(std::size_t key, std::size_t f) const {
  const std::size_t stride = keys * fields;
  std::int64_t total = 0;
  for (std::size_t at = key * fields + f; at < counts.size(); at += stride) total += counts[at];
  return total;
}

void surfaceroutingclass::KeyCounts::AddTo(std::vector<ExactSum>& totals, std::size_t width, std::size_t f,
                                           std::size_t to) const {
  for (std::size_t key = 0; key < keys && key * width + to < totals.size(); ++key) {
    const std::int64_t total = Total(key, f);
    if (total != 0) totals[key * width + to] += static_cast<double>(total);
  }
}

// Per subbasin over all processes the surface water (field 0) and, after
// method 6 routed it, the channel cells, the cells that are not held and
// their water. Zeros are not added: they leave an exact sum as it is.
void surfaceroutingclass::AddSurfaceWater(std::vector<ZoneRecord>& records, bool afterRouting) {
  PrepareAddSurfaceWater(afterRouting);
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) AddSurfaceWaterRow(r, afterRouting);
  StoreSubbasinWater(records, afterRouting && moduleMethod_ == 6);
}

void surfaceroutingclass::PrepareAddSurfaceWater(bool afterRouting) {
  const bool count = afterRouting && moduleMethod_ == 6;
  subbasinSums_.Prepare(zoneCount_ + 1, count ? 4 : 1);
  if (count) subbasinCounts_.Prepare(zoneCount_ + 1, 2);
}

void surfaceroutingclass::AddSurfaceWaterRow(int r, bool afterRouting) {
  const int ncols = ncols_;
  const bool levels = moduleMethod_ == 6;
  const bool count = afterRouting && levels;
  const double* const zones = domainZoneGrid_[r];
  SummedRow row(subbasinSums_, zones, processRegionGrid_ != nullptr ? processRegionGrid_[r] : nullptr, nodata_,
                processNumber_);
  std::int64_t* const counts = count ? subbasinCounts_.Thread() : nullptr;
  const double* const heads = grids_[kHead].rows[r];
  const double* const ground = elevation_[r];
  const double* const depths = riverDepth_[r];
  const double* const widths = riverWidth_[r];
  const double nodata = nodata_;
  for (int c = 1; c <= ncols; ++c) {
    if (!row.IsOwn(c)) continue;
    const double water = levels ? heads[c] - ground[c] : heads[c];
    const int s = zoneIndexByCode_[static_cast<int>(zones[c])];
    const double added = afterRouting ? std::max(water, 0.0) : water;
    if (added != 0.0) row.Fields(s)[0] += added;
    if (!count) continue;
    std::int64_t* const cells = counts + 2 * static_cast<std::size_t>(s);
    if (depths[c] > 0.0 && widths[c] > 0.0) ++cells[0];
    if (widths[c] != nodata && depths[c] != nodata) continue;  // held
    ++cells[1];
    const double wet = std::max(water, 0.0);
    if (wet != 0.0) row.Fields(s)[3] += wet;
  }
}

void surfaceroutingclass::StoreSubbasinWater(std::vector<ZoneRecord>& records, bool count) {
  const int fields = count ? 4 : 1;
  std::vector<ExactSum> totals = subbasinSums_.Totals();
  if (count) {
    subbasinCounts_.AddTo(totals, 4, 0, 1);
    subbasinCounts_.AddTo(totals, 4, 1, 2);
  }
  if (processCount_ > 1) exchange::ReduceExactSums(totals.data(), static_cast<int>(totals.size()), true);
  for (std::size_t index = 0; index < records.size() && index * fields < totals.size(); ++index) {
    const ExactSum* sums = totals.data() + index * static_cast<std::size_t>(fields);
    records[index].valueSum = sums[0].Value();
    if (!count || index >= landTotals_.size() || index >= channelCellCount_.size()) continue;
    channelCellCount_[index] = sums[1].Value();
    landTotals_[index].cells = sums[2].Value();
    landTotals_[index].water = sums[3].Value();
  }
}

void surfaceroutingclass::WarnSubbasinsWithoutChannels() {
  const std::size_t subbasins = static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1;
  std::vector<double> counts(2 * subbasins, 0.0);  // per subbasin: cells, channel cells
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const auto s = static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])]);
      counts[2 * s] += 1.0;
      if (IsChannelCell(r, c)) counts[2 * s + 1] += 1.0;
    }
  exchange::ReduceToAll(counts.data(), static_cast<int>(counts.size()), exchange::Reduction::kSum);
  for (std::size_t s = 1; s < subbasins && s < subbasinCells_.size(); ++s) subbasinCells_[s] = counts[2 * s];
  std::string codes;
  for (std::size_t s = 1; s < subbasins; ++s)
    if (counts[2 * s] > 0.0 && counts[2 * s + 1] == 0.0)
      codes += " " + std::to_string(zoneTable_ != nullptr ? static_cast<int>(zoneTable_[s].code) : static_cast<int>(s));
  if (!codes.empty())
    log_ << "WARNING: surface routing: subbasins without channel cells:" << codes
         << "; their surface water reaches the channels of other subbasins or stays on their cells" << "[end-entry]";
}

void surfaceroutingclass::RouteSubTimeSteps(double T, bool stacksRead) {
  const int method = moduleMethod_;
  double dt = minSubTimeStep_, elapsed = 0.0;
  int forced = 0, i = 0;
  // Method 6: every sub time step but the last keeps its face values apart
  // from the stacks, which stream ten levels a cell and of which only the
  // last sub time step's values are read; the last writes them itself. The
  // first knows it is not the last when even the longest sub time step
  // leaves time for another. When nothing reads the stacks, the last keeps
  // its faces apart too, and only those of the crossings.
  const double end = T - minSubTimeStep_ / 2.0;
  double N = 0.0;
  if (end <= 0.0) return;
  // Methods 1-5 sum the border flows of all sub time steps, combined once.
  if (method != 6) borderSums_.Prepare(zoneCount_ + 1, 1);
  do {
    if (method != 6) {
      ExchangeSurfaceHalos();
      FlowPathsAndVelocities(i, forced);
    } else {
      facesMayWait_ = !stacksRead || (i == 0 ? maxSubTimeStep_ < end : elapsed + dt < end);
      // Only the first sub time step's velocities give the sub time step.
      facesOfCrossingsOnly_ = i > 0;
      // Nothing moves the heads before their fluxes are taken, nor, once the
      // sub time step is known, before they are stored.
      facesFollowSolve_ = true;
      storeFollowsSolve_ = i > 0;
      storeLast_ = !(elapsed + dt < end);
      SolveHeads(dt);
      facesFollowSolve_ = storeFollowsSolve_ = false;
    }
    ExchangeSurfaceHalos();
    if (method == 6) {
      HeadFluxesAndVelocities(dt);
      facesMayWait_ = false;
    }
    if (i == 0) {
      double s = StableSubTimeStep();
      exchange::ReduceToAll(&s, 1, exchange::Reduction::kMin);
      dt = sc::ClampedSubTimeStep(T, s, minSubTimeStep_, maxSubTimeStep_);
      N = std::trunc(T / dt) + 1.0;
    }
    passageOfVelocities_ = false;
    if (i == forced) forced = static_cast<int>(forced + N / (T / maxSubTimeStep_));
    for (int k = 1; k <= tracerCount_; ++k) {
      const TracerGrid& storage = tracerTable_[static_cast<std::size_t>(k)].storage;
      if (storage.rows != nullptr) ExchangeHaloStrips(tracerTable_[static_cast<std::size_t>(k)].storageSlot, storage.rows);
    }
    if (method != 6)
      UpdateSurfaceStorages(dt);
    else if (!std::exchange(storeOfSolveTaken_, false))
      HeldHeadToStorage(dt, !(elapsed + dt < end));
    ExchangeSurfaceHalos();
    elapsed += dt;
    ++i;
  } while (elapsed < end);
  if (method == 6) {
    // The stacks get the last sub time step's values, should it have waited
    // and they be read.
    if (stacksRead)
      FacesToStacks();
    else
      facesWaiting_ = false;
    passageOfVelocities_ = false;
    return;
  }
  std::vector<ExactSum> totals = borderSums_.Totals();
  if (processCount_ > 1) exchange::ReduceExactSums(totals.data(), static_cast<int>(totals.size()), false);
  if (processNumber_ == 0)
    for (std::size_t s = 0; s < borderInflow_.size() && s < totals.size(); ++s) borderInflow_[s] += totals[s].Value();
}

void surfaceroutingclass::SurfaceRoutingSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                std::int64_t month, std::int64_t year, std::int32_t) {
  const bool stacksRead = !std::exchange(stacksLeftToLaterSubStep_, false);
  if (moduleOn_ == 0) return;
  subStepDate_ = {minute, hour, day, month, year};
  const double T = timeStep_ / static_cast<double>(std::max(subStepCount_, 1)) * 60.0;
  std::vector<ZoneRecord>& before = balanceRecords_[0];
  std::vector<ZoneRecord>& after = balanceRecords_[1];
  for (std::vector<ZoneRecord>* records : {&before, &after})
    for (ZoneRecord& record : *records) record.valueSum = record.weightSum = 0.0;

  if (RoutesSubStepInOneRegion()) {
    RouteSubStepInOneRegion(T, stacksRead, before, after);
    return;
  }
  if (RoutesExplicitSubStepInOneRegion()) {
    RouteExplicitSubStepInOneRegion(T, before, after);
    return;
  }
  LoadSurfaceWater(before);
  if (moduleMethod_ == 6) {
    // The first conductances read the levels of the neighbours' new water.
    ExchangeHaloStrips(grids_[kHead].slot, grids_[kHead].rows);
    ExchangeHaloStrips(grids_[kHeadOld].slot, grids_[kHeadOld].rows);
  }
  StartSubStepTotals();
  RouteSubTimeSteps(T, stacksRead);
  AddSurfaceWater(after, true);
  std::vector<double> kept;
  const bool keeping = KeepOrHandOverLoss(before, after, kept);
  if (moduleMethod_ == 6 && tracerCount_ > 0 && loadedWater_.rows != nullptr) MoveLevelTracers(keeping ? &kept : nullptr);
  exchange::Barrier();
  HandOverToFlowTimeZones(keeping ? &kept : nullptr);
}

// Once the water is loaded, the water left since the last call is on the
// cells, and the sub-step's totals start from nothing.
void surfaceroutingclass::StartSubStepTotals() {
  leftWaterPassedOn_ = false;
  std::fill(channelCellCount_.begin(), channelCellCount_.end(), 0.0);
  std::fill(landTotals_.begin(), landTotals_.end(), LandTotals{});
}

// Method 6: what a subbasin's cells lost, with what came in from other
// subbasins' cells and less what went out to theirs, is what its held cells
// took; its channel cells hand it on. Without channel cells, or when
// negative, it stays on the subbasin's cells.
bool surfaceroutingclass::KeepOrHandOverLoss(const std::vector<ZoneRecord>& before,
                                             const std::vector<ZoneRecord>& after, std::vector<double>& kept) {
  const bool levels = moduleMethod_ == 6;
  kept.assign(levels ? surfaceWaterLoss_.size() : 0, 0.0);
  bool keeping = false;
  for (int s = 1; s <= zoneCount_; ++s) {
    const auto index = static_cast<std::size_t>(s);
    const double loss = (before[index].valueSum - after[index].valueSum) * 1000.0;
    if (!levels) {
      surfaceWaterLoss_[index] = std::max(0.0, loss);
      continue;
    }
    const double taken = loss + landTotals_[index].imported;
    const bool handed = channelCellCount_[index] > 0.0 && taken > 0.0;
    surfaceWaterLoss_[index] = handed ? taken : 0.0;
    kept[index] = handed ? 0.0 : taken;
    keeping = keeping || kept[index] != 0.0;
  }
  return keeping;
}

// Without other processes nothing is exchanged, and without tracers no pass
// of their own follows the routing.
bool surfaceroutingclass::RoutesSubStepInOneRegion() const {
  return moduleMethod_ == 6 && tracerCount_ == 0 && SolvesInOnePass();
}

// The sub-step of SurfaceRoutingSubStep and RouteSubTimeSteps for method 6,
// in one parallel region: the work between two passes over the rows is done
// by the last thread to finish the first (colourwave::Meeting), which
// decides the next for all. Each sub time step's solve is a solve of
// SolveHeadsInOneRegion, on the team of the first.
void surfaceroutingclass::RouteSubStepInOneRegion(double T, bool stacksRead, std::vector<ZoneRecord>& before,
                                                  std::vector<ZoneRecord>& after) {
  const int first = firstOwnRow_, lastRow = lastOwnRow_;
  const sh::HeadGrids g = HeadSolverGrids();
  const int team = HeadSolveTeam();
  PrepareLoadSurfaceWater();
  colourwave::Meeting meeting;
  // Written only at the meetings.
  double dt = minSubTimeStep_, elapsed = 0.0, N = 0.0;
  int forced = 0, i = 0;
  const double end = T - minSubTimeStep_ / 2.0;
  bool going = end > 0.0, storing = false, storeLast = false, storeRaise = false, toStacks = false, keeping = false;
  bool summed = false;
  std::vector<double> kept;
  auto startSubTimeStep = [&] {
    facesMayWait_ = !stacksRead || (i == 0 ? maxSubTimeStep_ < end : elapsed + dt < end);
    facesOfCrossingsOnly_ = i > 0;
    facesFollowSolve_ = true;
    storeFollowsSolve_ = i > 0;
    storeLast_ = !(elapsed + dt < end);
    // After the first, a sub time step stores its levels in the solve's
    // region; the last sums the water after routing there too.
    waterSumFollowsSolve_ = storeFollowsSolve_ && storeLast_;
    if (waterSumFollowsSolve_) PrepareAddSurfaceWater(true);
    PrepareHeadSolve(dt, std::exchange(headsAwaitGround_, false), team);
    waterSumFollowsSolve_ = false;
  };
  auto afterSubTimeSteps = [&] {
    if (going) return;
    if (i > 0) {
      toStacks = stacksRead && facesWaiting_;
      facesWaiting_ = false;
      passageOfVelocities_ = false;
    }
    summed = i > 0 && headSolve_.addWater;
    if (!summed) {
      PrepareAddSurfaceWater(true);
      return;
    }
    StoreSubbasinWater(after, true);
    keeping = KeepOrHandOverLoss(before, after, kept);
    PrepareHandOver();
  };
  auto nextSubTimeStep = [&] {
    elapsed += dt;
    ++i;
    going = elapsed < end;
    if (going) startSubTimeStep();
    afterSubTimeSteps();
  };
  auto solved = [&] {
    FinishHeadSolve();
    facesFollowSolve_ = storeFollowsSolve_ = false;
    HeadFluxesAndVelocities(dt);
    facesMayWait_ = false;
    if (i == 0) {
      dt = sc::ClampedSubTimeStep(T, StableSubTimeStep(), minSubTimeStep_, maxSubTimeStep_);
      N = std::trunc(T / dt) + 1.0;
    }
    passageOfVelocities_ = false;
    if (i == forced) forced = static_cast<int>(forced + N / (T / maxSubTimeStep_));
    storing = !std::exchange(storeOfSolveTaken_, false);
    if (!storing) {
      nextSubTimeStep();
      return;
    }
    storeLast = !(elapsed + dt < end);
    storeRaise = PrepareHeldHeadToStorage(storeLast);
  };
#pragma omp parallel num_threads(team)
  {
#pragma omp for schedule(runtime) nowait
    for (int r = first; r <= lastRow; ++r) LoadSurfaceWaterRow(r);
    meeting.Hold([&] {
      StoreSubbasinWater(before, false);
      StartSubStepTotals();
      if (going) startSubTimeStep();
      afterSubTimeSteps();
    });
    while (going && !meeting.Failed()) {
      HeadSolveOfThread();
      meeting.Hold(solved);
      if (!storing || meeting.Failed()) continue;
#pragma omp for schedule(runtime) nowait
      for (int r = first; r <= lastRow; ++r) HeldHeadToStorageRow(r, dt, storeLast, storeRaise);
      meeting.Hold([&] {
        FinishHeldHeadToStorage();
        nextSubTimeStep();
      });
    }
    if (!meeting.Failed()) {
      // The stacks get the last sub time step's faces, which waited; the
      // held cells read their neighbours' there.
      if (toStacks) {
#pragma omp for schedule(runtime) nowait
        for (int r = first; r <= lastRow; ++r) sh::FaceValuesToStacksRow(g, fixedStencils_, faceValues_, r);
#pragma omp barrier
        double unasked = 1e36;
#pragma omp for schedule(runtime) nowait
        for (int r = first; r <= lastRow; ++r) sh::HeldCellFaceFluxRowOfSolve(g, fixedStencils_, r, unasked);
        // The hand-over may change the levels of the cells beside them.
        if (summed) {
#pragma omp barrier
        }
      }
    }
    HandOverOfThread(meeting, before, after, kept, keeping, summed);
  }
  meeting.Rethrow();
  FinishHandOver();
}

// The end of a sub-step in one region, on every thread: the surface water
// per subbasin after routing, what each hands over or keeps, and the
// hand-over's rows.
void surfaceroutingclass::HandOverOfThread(colourwave::Meeting& meeting, const std::vector<ZoneRecord>& before,
                                           std::vector<ZoneRecord>& after, std::vector<double>& kept, bool& keeping,
                                           bool summed) {
  const int first = firstOwnRow_, lastRow = lastOwnRow_;
  if (meeting.Failed()) return;
  if (!summed) {
#pragma omp for schedule(runtime) nowait
    for (int r = first; r <= lastRow; ++r) AddSurfaceWaterRow(r, true);
    meeting.Hold([&] {
      StoreSubbasinWater(after, moduleMethod_ == 6);
      keeping = KeepOrHandOverLoss(before, after, kept);
      PrepareHandOver();
    });
    if (meeting.Failed()) return;
  }
#pragma omp for schedule(runtime) nowait
  for (int r = first; r <= lastRow; ++r) HandOverRow(r, keeping ? &kept : nullptr);
}

// Methods 1-5 without tracers on one process need no exchange between the
// passes, and no pass of the tracers' own.
bool surfaceroutingclass::RoutesExplicitSubStepInOneRegion() const {
  return moduleMethod_ != 6 && tracerCount_ == 0 && outflowConcentration_.empty() && processCount_ <= 1;
}

// The sub-step of SurfaceRoutingSubStep, RouteSubTimeSteps,
// UpdateSurfaceStorages and ShareOutflows for methods 1-5, in one parallel
// region as RouteSubStepInOneRegion. The counts and the first sub time
// step's shortest passage time are kept per thread and added at the
// meetings.
void surfaceroutingclass::RouteExplicitSubStepInOneRegion(double T, std::vector<ZoneRecord>& before,
                                                          std::vector<ZoneRecord>& after) {
  const int first = firstOwnRow_, lastRow = lastOwnRow_;
  // An override of StableSubTimeStep is asked at the meeting instead.
  const bool ownStableStep = typeid(*this) == typeid(surfaceroutingclass);
  struct alignas(64) Tally {
    double shortest = 1e36;
    std::int64_t shared = 0, changed = 0, cut = 0, clips = 0;
  };
  std::vector<Tally> tallies(static_cast<std::size_t>(std::max(omp_get_max_threads(), 1)));
  auto total = [&tallies](std::int64_t Tally::*field) {
    std::int64_t sum = 0;
    for (Tally& tally : tallies) sum += std::exchange(tally.*field, 0);
    return sum;
  };
  PrepareLoadSurfaceWater();
  colourwave::Meeting meeting;
  FirstCode errors;
  // Written only at the meetings.
  double dt = minSubTimeStep_, elapsed = 0.0, N = 0.0;
  int forced = 0, i = 0, round = 0;
  std::int64_t changed = 0;
  const double end = T - minSubTimeStep_ / 2.0;
  bool going = end > 0.0, sharing = false, rounding = false, holding = false, keeping = false;
  std::vector<double> kept;
  // The border flows of all sub time steps, combined once.
  if (going) borderSums_.Prepare(zoneCount_ + 1, 1);
  auto afterSubTimeSteps = [&] {
    if (i > 0) {
      const std::vector<ExactSum> totals = borderSums_.Totals();
      if (processNumber_ == 0)
        for (std::size_t s = 0; s < borderInflow_.size() && s < totals.size(); ++s) borderInflow_[s] += totals[s].Value();
    }
    PrepareAddSurfaceWater(true);
  };
#pragma omp parallel
  {
    Tally& tally = tallies[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(runtime) nowait
    for (int r = first; r <= lastRow; ++r) LoadSurfaceWaterRow(r);
    meeting.Hold([&] {
      StoreSubbasinWater(before, false);
      StartSubStepTotals();
      if (!going) afterSubTimeSteps();
    });
    while (going && !meeting.Failed()) {
      const bool stable = i == 0 && ownStableStep;
#pragma omp for schedule(runtime) nowait
      for (int r = first; r <= lastRow; ++r) {
        FlowPathsRow(r, i, forced, errors);
        if (stable) StableSubTimeStepRow(r, tally.shortest);
      }
      meeting.Hold([&] {
        errors.Raise();
        if (i == 0) {
          double s = 1e36;
          for (Tally& each : tallies) s = std::min(s, std::exchange(each.shortest, 1e36));
          if (!ownStableStep) s = StableSubTimeStep();
          dt = sc::ClampedSubTimeStep(T, s, minSubTimeStep_, maxSubTimeStep_);
          N = std::trunc(T / dt) + 1.0;
        }
        passageOfVelocities_ = false;
        if (i == forced) forced = static_cast<int>(forced + N / (T / maxSubTimeStep_));
      });
      if (meeting.Failed()) break;
#pragma omp for schedule(runtime) nowait
      for (int r = first; r <= lastRow; ++r) tally.shared += InflowOutflowRow(r, dt);
      meeting.Hold([&] {
        sharing = total(&Tally::shared) > 0;
        round = 0;
        changed = 1;
        rounding = sharing && round < outflowShareRounds_;
        holding = sharing && !rounding;
      });
      // The shares of ShareOutflows, found in rounds.
      while (rounding) {
#pragma omp for schedule(runtime) nowait
        for (int r = first; r <= lastRow; ++r) SharedInflowRow(r, dt);
#pragma omp barrier
#pragma omp for schedule(runtime) nowait
        for (int r = first; r <= lastRow; ++r) tally.changed += LowerShareRow(r);
        meeting.Hold([&] {
          changed = total(&Tally::changed);
          ++round;
          rounding = round < outflowShareRounds_ && changed > 0;
          holding = !rounding && changed > 0;
        });
      }
      if (holding) {
#pragma omp for schedule(runtime) nowait
        for (int r = first; r <= lastRow; ++r) HoldShareRow(r);
#pragma omp barrier
      }
      // A row's last inflows read the shares beside it, which are final; its
      // storages are its own.
#pragma omp for schedule(runtime) nowait
      for (int r = first; r <= lastRow; ++r) {
        if (holding) SharedInflowRow(r, dt);
        if (sharing) tally.cut += CutShareRow(r, dt);
        tally.clips += StoreSurfaceRow(r);
      }
      meeting.Hold([&] {
        sharedOutflows_ += total(&Tally::cut);
        storageClips_ += total(&Tally::clips);
        elapsed += dt;
        ++i;
        going = elapsed < end;
        if (!going) afterSubTimeSteps();
      });
    }
    HandOverOfThread(meeting, before, after, kept, keeping);
  }
  meeting.Rethrow();
  FinishHandOver();
}

bool surfaceroutingclass::KeptStorage(std::size_t s, int r, int c, const std::vector<double>* kept,
                                      double& storage) const {
  if (kept == nullptr || (*kept)[s] == 0.0 || landTotals_[s].cells <= 0.0 || IsHeldCell(r, c)) return false;
  const LandTotals& land = landTotals_[s];
  const double water = std::max(grids_[kHead].rows[r][c] - elevation_[r][c], 0.0);
  const double share = land.water > 0.0 ? water / land.water : 1.0 / land.cells;
  storage = std::max(water * 1000.0 + (*kept)[s] * share, 0.0);
  return true;
}

void surfaceroutingclass::MoveLevelTracers(const std::vector<double>* kept) {
  const int ncols = ncols_;
  const int m = tracerCount_;
  const std::size_t subbasins = static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1;
  double** const loaded = loadedWater_.rows;
  // The water a cell is left with, as the hand-over leaves it.
  auto left = [&](std::size_t s, int r, int c) {
    double storage = 0.0;
    return KeptStorage(s, r, c, kept, storage) ? storage : surfaceStorage_[r][c];
  };
  // Per subbasin: the water its cells lost, the water they gained, and per
  // tracer what the cells that lost water gave of it.
  const int fields = 2 + m;
  levelTracerSums_.Prepare(static_cast<int>(subbasins), fields);
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    SummedRow row(levelTracerSums_, domainZoneGrid_[r], processRegionGrid_ != nullptr ? processRegionGrid_[r] : nullptr,
                  nodata_, processNumber_);
    for (int c = 1; c <= ncols; ++c) {
      if (!row.IsOwn(c)) continue;
      const auto s = static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])]);
      const double gained = left(s, r, c) - loaded[r][c];
      if (gained == 0.0) continue;
      ExactSum* sums = row.Fields(static_cast<int>(s));
      if (gained > 0.0) {
        sums[1] += gained;
        continue;
      }
      sums[0] -= gained;
      for (int k = 1; k <= m; ++k) {
        double** const stored = tracerTable_[static_cast<std::size_t>(k)].storage.rows;
        if (stored != nullptr) sums[1 + k] -= gained * stored[r][c];
      }
    }
  }
  std::vector<ExactSum> totals = levelTracerSums_.Totals();
  if (processCount_ > 1) exchange::ReduceExactSums(totals.data(), static_cast<int>(totals.size()), true);
  // Per subbasin and tracer: the tracer each millimetre taken from its pool
  // carries. The water a subbasin's cells took and handed on, and (net) what
  // went over its borders, take its pool; the water that went over the
  // borders is pooled too and shared among the subbasins it came into.
  const auto width = static_cast<std::size_t>(fields);
  std::vector<double> carried(subbasins * static_cast<std::size_t>(m + 1), 0.0);
  std::vector<double> crossingTracer(static_cast<std::size_t>(m + 1), 0.0);
  double crossingWater = 0.0;
  auto taken = [&](std::size_t s) {
    const double crossed = s < landTotals_.size() ? landTotals_[s].imported : 0.0;
    return totals[s * width + 1].Value() + std::max(-crossed, 0.0) + surfaceWaterLoss_[s];
  };
  for (const bool importing : {false, true})
    for (std::size_t s = 1; s < subbasins; ++s) {
      const double crossed = s < landTotals_.size() ? landTotals_[s].imported : 0.0;
      if ((crossed > 0.0) != importing) continue;
      const double sinks = taken(s);
      for (int k = 1; k <= m; ++k) {
        const auto t = static_cast<std::size_t>(k);
        double pool = totals[s * width + 1 + t].Value();
        if (importing && crossingWater > 0.0) pool += crossingTracer[t] * crossed / crossingWater;
        carried[s * static_cast<std::size_t>(m + 1) + t] = sinks > 0.0 ? pool / sinks : 0.0;
        if (!importing && crossed < 0.0) crossingTracer[t] -= crossed * carried[s * static_cast<std::size_t>(m + 1) + t];
      }
      if (!importing && crossed < 0.0) crossingWater -= crossed;
    }
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const auto s = static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])]);
      const double water = left(s, r, c), before = loaded[r][c];
      const bool channel = IsChannelCell(r, c) && channelCellCount_[s] > 0.0;
      for (int k = 1; k <= m; ++k) {
        const auto t = static_cast<std::size_t>(k);
        double** const stored = tracerTable_[t].storage.rows;
        if (stored == nullptr) continue;
        const double concentration = carried[s * static_cast<std::size_t>(m + 1) + t];
        if (water > before) stored[r][c] = (stored[r][c] * before + concentration * (water - before)) / water;
        // What the channel cell hands on, as methods 1-5 collect it.
        if (channel && directRunoffConcentration_[t] != nullptr)
          directRunoffConcentration_[t][r][c] = concentration * surfaceWaterLoss_[s] / channelCellCount_[s];
      }
    }
}

// Tracer k of the cell for its flow-time zone's sums (the nine fields from
// tracer): its direct runoff, its interflow and its surface store.
void surfaceroutingclass::TracerToFlowTimeZone(int k, int r, int c, bool channel, double v, double a,
                                               ExactSum* tracer) {
  const double inter = interflow_[r][c];
  const double stored = surfaceStorage_[r][c];
  const auto index = static_cast<std::size_t>(k);
  TracerGrid& storage = tracerTable_[index].storage;
  const double moved = storage.rows != nullptr ? storage.rows[r][c] : 0.0;
  if (storageConcentration_[index].rows != nullptr && storage.rows != nullptr) {
    storageConcentration_[index].rows[r][c] = storage.rows[r][c];
    storage.rows[r][c] = 0.0;
  }
  double** collected = directRunoffConcentration_[index];
  if (channel && collected != nullptr)
    collected[r][c] = v > 0.0 ? collected[r][c] / v : 0.0;
  const double cD = collected != nullptr ? collected[r][c] : 0.0;
  const double cI = interflowConcentration_[index] != nullptr ? interflowConcentration_[index][r][c] : 0.0;
  const bool evaporating = tracerRows_[k].evaporating == 1;
  // A concentration, weighted by the water it comes with: not summed over
  // the sub-steps as the water is.
  if (channel) tracer[0] += evaporating ? a * cD * v : a * cD;
  tracer[1] += v;
  tracer[2] += a * v;
  tracer[3] += evaporating ? a * cI * inter : a * cI;
  tracer[4] += inter;
  tracer[5] += a * inter;
  tracer[6] += moved * stored * a;
  tracer[7] += stored;
  tracer[8] += stored * a;
}

// Water of the channel cells goes to the zone of the cell's flow time;
// methods 1-5 hand over what each channel cell collected, method 6 shares
// the subbasin's loss among its channel cells.
void surfaceroutingclass::HandOverToFlowTimeZones(const std::vector<double>* kept) {
  PrepareHandOver();
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) HandOverRow(r, kept);
  FinishHandOver();
}

zonalstatistic* surfaceroutingclass::StorageTableOn() const {
  const OwnedZoneTable& table = tables_[kStorageTable];
  return table.table && table.table->IsOn() ? table.table.get() : nullptr;
}

void surfaceroutingclass::PrepareHandOver() {
  const int m = std::max(tracerCount_, 0);
  const std::vector<std::vector<ZoneRecord>>& water = zoneFZT_QD_[0];
  flowTimeKeys_.assign(water.size(), 0);
  flowTimeKeySubbasins_.clear();
  for (std::size_t s = 0; s < water.size(); ++s) {
    flowTimeKeys_[s] = static_cast<int>(flowTimeKeySubbasins_.size());
    flowTimeKeySubbasins_.insert(flowTimeKeySubbasins_.end(), water[s].size(), s);
  }
  const int fields = kWaterFields + kTracerFields * m;
  const int keys = static_cast<int>(flowTimeKeySubbasins_.size());
  flowTimeSums_.Prepare(keys, fields);
  // The cells of a key (fields 1 and 3) are counted, and so are those of
  // area 1 among them, for its area sums (2 and 5); zeros are not added.
  flowTimeCounts_.Prepare(keys, 2);
  storageSums_.Prepare(zoneCount_ + 1, 2);
  storageCounts_.Prepare(StorageTableOn() != nullptr ? zoneCount_ + 1 : 0, 2);
}

void surfaceroutingclass::HandOverRow(int r, const std::vector<double>* kept) {
  const int m = std::max(tracerCount_, 0);
  const double n = static_cast<double>(std::max(subStepCount_, 1));
  const bool shareLoss = moduleMethod_ == 6;
  const int ncols = ncols_;
  const std::vector<std::vector<ZoneRecord>>& water = zoneFZT_QD_[0];
  zonalstatistic* const storageTable = StorageTableOn();
  const double* const zoneCodes = domainZoneGrid_[r];
  SummedRow row(flowTimeSums_, zoneCodes, processRegionGrid_ != nullptr ? processRegionGrid_[r] : nullptr, nodata_,
                processNumber_);
  std::int64_t* const cells = flowTimeCounts_.Thread();
  ZoneSums::Cursor storages = storageSums_.ThreadCursor();
  std::int64_t* const storageCells = storageCounts_.Thread();
  const double* const areas = relCellArea_ != nullptr ? relCellArea_[r] : nullptr;
  const double* const depths = riverDepth_[r];
  const double* const widths = riverWidth_[r];
  const double* const interflows = interflow_[r];
  double* const directflows = directflow_[r];
  double* const stored = surfaceStorage_[r];
  double* const heads = grids_[kHead].rows[r];
  double* const oldHeads = grids_[kHeadOld].rows[r];
  const double* const ground = elevation_[r];
  for (int c = 1; c <= ncols; ++c) {
    if (!row.IsOwn(c)) continue;
    const auto s = static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(zoneCodes[c])]);
    double storage = 0.0;
    if (KeptStorage(s, r, c, kept, storage)) {
      stored[c] = storage;
      heads[c] = ground[c] + storage / 1000.0;
      oldHeads[c] = heads[c];
    }
    const double a = areas != nullptr ? areas[c] : 1.0;
    const int zones = static_cast<int>(water[s].size());
    const int g = std::min(FlowTimeZoneOf(r, c), zones - 1);
    const bool channel = depths[c] > 0.0 && widths[c] > 0.0;
    double v = 0.0;
    if (channel && !shareLoss) v = directflows[c];
    if (channel && shareLoss && channelCellCount_[s] != 0.0) v = surfaceWaterLoss_[s] / channelCellCount_[s];
    const int key = flowTimeKeys_[s] + g;
    std::int64_t* const counted = cells + 2 * static_cast<std::size_t>(key);
    ++counted[0];
    // Both waters are summed over the n sub-steps of the step: the area sum
    // grows by a in each of them.
    const double direct = v * a * n;
    if (direct != 0.0) row.Fields(key)[0] += direct;
    if (a == 1.0)
      ++counted[1];
    else if (a != 0.0)
      row.Fields(key)[2] += a;
    const double inter = interflows[c];
    const double interflowSum = a * inter * n;
    if (interflowSum != 0.0) row.Fields(key)[4] += interflowSum;
    // The tracers read the cell's collected water before it becomes v.
    for (int k = 1; k <= m; ++k)
      TracerToFlowTimeZone(k, r, c, channel, v, a, row.Fields(key) + kWaterFields + kTracerFields * (k - 1));
    directflows[c] = v;
    if (storageTable == nullptr) continue;
    // As the table adds a cell of weight 1.
    const double factor = storageTable->CellFactor(r, c);
    const double weighted = stored[c] * factor;
    std::int64_t* const storageCounted = storageCells + 2 * s;
    ++storageCounted[0];
    if (weighted != 0.0) storages.Fields(static_cast<int>(s))[0] += weighted;
    if (factor == 1.0)
      ++storageCounted[1];
    else if (factor != 0.0)
      storages.Fields(static_cast<int>(s))[1] += factor;
  }
}

void surfaceroutingclass::FinishHandOver() {
  const int m = std::max(tracerCount_, 0);
  const int fields = kWaterFields + kTracerFields * m;
  zonalstatistic* const storageTable = StorageTableOn();
  // The step's sums over all processes join the zones on process 0 only,
  // which passes zone 1 on; the other processes keep none.
  std::vector<ExactSum> totals = flowTimeSums_.Totals();
  const auto width = static_cast<std::size_t>(fields);
  flowTimeCounts_.AddTo(totals, width, 0, 1);
  flowTimeCounts_.AddTo(totals, width, 0, 3);
  flowTimeCounts_.AddTo(totals, width, 1, 2);
  for (std::size_t key = 0; key * width + 5 < totals.size(); ++key) totals[key * width + 5] += totals[key * width + 2];
  if (processCount_ > 1) exchange::ReduceExactSums(totals.data(), static_cast<int>(totals.size()), false);
  if (processNumber_ == 0)
    for (std::size_t key = 0; key < flowTimeKeySubbasins_.size(); ++key) {
      const std::size_t s = flowTimeKeySubbasins_[key];
      const std::size_t g = key - static_cast<std::size_t>(flowTimeKeys_[s]);
      const ExactSum* sums = totals.data() + key * static_cast<std::size_t>(fields);
      auto add = [](ZoneRecord& record, const ExactSum& value, const ExactSum& weight, const ExactSum& factorWeighted) {
        record.valueSum += value.Value();
        record.weightSum += weight.Value();
        record.factorWeightedSum += factorWeighted.Value();
      };
      add(zoneFZT_QD_[0][s][g], sums[0], sums[1], sums[2]);
      add(zoneFZT_QI_[0][s][g], sums[4], sums[3], sums[5]);
      for (int k = 1; k <= m; ++k) {
        const auto index = static_cast<std::size_t>(k);
        const ExactSum* tracer = sums + kWaterFields + kTracerFields * (k - 1);
        add(zoneFZT_QD_[index][s][g], tracer[0], tracer[1], tracer[2]);
        add(zoneFZT_QI_[index][s][g], tracer[3], tracer[4], tracer[5]);
        if (ZoneRecord* zones = tracerTable_[index].zones) add(zones[s], tracer[6], tracer[7], tracer[8]);
      }
    }
  if (storageTable == nullptr) return;
  const std::vector<ExactSum> storages = storageSums_.Totals();
  for (std::size_t s = 0; s <= static_cast<std::size_t>(std::max(zoneCount_, 0)); ++s) {
    zonalstatistic::UnitWeightCells cells;
    cells.cells = storageCounts_.Total(s, 0);
    cells.unitFactors = storageCounts_.Total(s, 1);
    cells.weighted = storages[2 * s];
    cells.factors = storages[2 * s + 1];
    storageTable->AddUnitWeightCells(static_cast<std::int32_t>(s), cells);
  }
}
