// The surface routing of one soil sub-step: the direct runoff is put on the
// surface, moved from cell to cell in adaptive sub time steps until it
// reaches a channel cell, and what the channels collected is handed to the
// flow-time zones of the subbasins together with the interflow.

#include <algorithm>
#include <cstdint>

#include "framework/cellloop.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "surface/surfrout.h"

namespace sc = surfacecell;

namespace {
// The whole steps a soil sub-step of T seconds is cut into when the
// shortest passage time is s; the integer parts are taken of doubles.
double ClampedSubTimeStep(double T, double s, double minimum, double maximum) {
  double dt = T / (static_cast<double>(static_cast<std::int64_t>(T / s)) + 1.0);
  if (dt < minimum) dt = minimum;
  if (dt > maximum) dt = maximum;
  return dt;
}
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

void surfaceroutingclass::LoadSurfaceWater() {
  const int ncols = ncols_;
  const bool levels = moduleMethod_ == 6;
  const bool carryOver = !leftWaterPassedOn_;
  double** head = grids_[kHead].rows;
  double** headOld = grids_[kHeadOld].rows;
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double left = carryOver && surfaceStorage_[r][c] > 0.0 ? surfaceStorage_[r][c] : 0.0;
      const double water = left + directflow_[r][c];
      if (levels) {
        head[r][c] = elevation_[r][c] + water / 1000.0;
        headOld[r][c] = head[r][c];
      } else {
        head[r][c] = water / 1000.0;
      }
      surfaceStorage_[r][c] = water;
      for (int k = 1; k <= tracerCount_; ++k) {
        const auto index = static_cast<std::size_t>(k);
        ModuleTracer& tracer = tracerTable_[index];
        double** incoming = directRunoffConcentration_[index];
        if (tracer.storage.rows == nullptr || incoming == nullptr) continue;
        const bool decays = tracerRows_[k].radioactive == 1 && !storageConcentrationFromPool_;
        tracer.storage.rows[r][c] = incoming[r][c] * (decays ? tracer.decayFactor : 1.0);
        if (storageConcentration_[index].rows != nullptr) storageConcentration_[index].rows[r][c] = 0.0;
        incoming[r][c] = 0.0;
      }
      directflow_[r][c] = 0.0;
    }
}

// Inflows of every cell are taken before any storage changes: the tracer
// inflows read the neighbours' concentrations, which the update rewrites.
void surfaceroutingclass::UpdateSurfaceStorages(double dt) {
  const int ncols = ncols_;
  const double toMillimetres = 1000.0 / (cellsize_ * cellsize_);
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (IsOwnCell(r, c)) CellInflowOutflow(r, c, dt);
  double** qIn = grids_[kQIn].rows;
  double** qOut = grids_[kQOut].rows;
  double** head = grids_[kHead].rows;
  std::int64_t clips = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : clips)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double inflow = qIn[r][c] * toMillimetres;
      double outflow = qOut[r][c] * toMillimetres;
      qIn[r][c] = inflow;
      qOut[r][c] = outflow;
      const double before = surfaceStorage_[r][c];
      double storage = before + inflow - outflow;
      if (storage < 0.0) {
        outflow += storage;
        storage = 0.0;
        ++clips;
      }
      const bool channel = IsChannelCell(r, c);
      for (int k = 1; k <= tracerCount_; ++k) {
        const auto index = static_cast<std::size_t>(k);
        ModuleTracer& tracer = tracerTable_[index];
        if (tracer.storage.rows == nullptr) continue;
        const double concentration = tracer.storage.rows[r][c];
        const double tracerInflow = tracer.flux.rows != nullptr ? tracer.flux.rows[r][c] : 0.0;
        const double mass = concentration * before - outflow * concentration + tracerInflow / (cellsize_ * cellsize_);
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
  storageClips_ += clips;
}

void surfaceroutingclass::HeldHeadToStorage() {
  const int ncols = ncols_;
  double** head = grids_[kHead].rows;
  double** headOld = grids_[kHeadOld].rows;
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      head[r][c] = std::max(head[r][c], elevation_[r][c]);
      surfaceStorage_[r][c] = std::max((head[r][c] - elevation_[r][c]) * 1000.0, 0.0);
      headOld[r][c] = head[r][c];
    }
}

// Subbasin sums in row-major order, so that they do not depend on threads.
void surfaceroutingclass::AddSurfaceWater(std::vector<ZoneRecord>& records, bool clipNegative) {
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double water = SurfaceWater(r, c);
      const int s = zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])];
      records[static_cast<std::size_t>(s)].valueSum += clipNegative ? std::max(water, 0.0) : water;
    }
}

void surfaceroutingclass::RouteSubTimeSteps(double T) {
  const int method = moduleMethod_;
  double dt = minSubTimeStep_, elapsed = 0.0;
  int forced = 0, i = 0;
  double N = 0.0;
  if (T - minSubTimeStep_ / 2.0 <= 0.0) return;
  do {
    if (method != 6) {
      ExchangeSurfaceHalos();
      FlowPathsAndVelocities(i, forced);
    } else {
      SolveHeads(dt);
    }
    ExchangeSurfaceHalos();
    if (method == 6) HeadFluxesAndVelocities(dt);
    if (i == 0) {
      double s = StableSubTimeStep();
      exchange::ReduceToAll(&s, 1, exchange::Reduction::kMin);
      dt = ClampedSubTimeStep(T, s, minSubTimeStep_, maxSubTimeStep_);
      N = static_cast<double>(static_cast<std::int64_t>(T / dt)) + 1.0;
    }
    if (i == forced) forced = static_cast<int>(forced + N / (T / maxSubTimeStep_));
    for (int k = 1; k <= tracerCount_; ++k) {
      const TracerGrid& storage = tracerTable_[static_cast<std::size_t>(k)].storage;
      if (storage.rows != nullptr) ExchangeHaloStrips(tracerTable_[static_cast<std::size_t>(k)].storageSlot, storage.rows);
    }
    if (method != 6)
      UpdateSurfaceStorages(dt);
    else
      HeldHeadToStorage();
    ExchangeSurfaceHalos();
    elapsed += dt;
    ++i;
  } while (elapsed < T - minSubTimeStep_ / 2.0);
}

void surfaceroutingclass::SurfaceRoutingSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                std::int64_t month, std::int64_t year, std::int32_t) {
  if (moduleOn_ == 0) return;
  subStepDate_ = {minute, hour, day, month, year};
  const double T = timeStep_ / static_cast<double>(std::max(subStepCount_, 1)) * 60.0;
  std::vector<ZoneRecord>& before = balanceRecords_[0];
  std::vector<ZoneRecord>& after = balanceRecords_[1];
  for (std::vector<ZoneRecord>* records : {&before, &after})
    for (ZoneRecord& record : *records) record.valueSum = record.weightSum = 0.0;

  LoadSurfaceWater();
  if (moduleMethod_ == 6) {
    // The first conductances read the levels of the neighbours' new water.
    ExchangeHaloStrips(grids_[kHead].slot, grids_[kHead].rows);
    ExchangeHaloStrips(grids_[kHeadOld].slot, grids_[kHeadOld].rows);
  }
  leftWaterPassedOn_ = false;
  AddSurfaceWater(before, false);
  RouteSubTimeSteps(T);
  AddSurfaceWater(after, true);
  const int n = zoneCount_;
  ReduceZoneRecords(reinterpret_cast<double*>(before.data()), n, false);
  BroadcastZoneRecords(reinterpret_cast<double*>(before.data()), n);
  ReduceZoneRecords(reinterpret_cast<double*>(after.data()), n, false);
  BroadcastZoneRecords(reinterpret_cast<double*>(after.data()), n);

  std::fill(channelCellCount_.begin(), channelCellCount_.end(), 0.0);
  if (moduleMethod_ == 6) {
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (IsOwnCell(r, c) && IsChannelCell(r, c))
          channelCellCount_[static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])])] += 1.0;
    exchange::ReduceToAll(channelCellCount_.data(), static_cast<int>(channelCellCount_.size()),
                          exchange::Reduction::kSum);
  }
  for (int s = 1; s <= n; ++s) {
    const auto index = static_cast<std::size_t>(s);
    surfaceWaterLoss_[index] = std::max(0.0, (before[index].valueSum - after[index].valueSum) * 1000.0);
  }
  exchange::Barrier();
  HandOverToFlowTimeZones();
}

// Water of the channel cells goes to the zone of the cell's flow time;
// methods 1-5 hand over what each channel cell collected, method 6 shares
// the subbasin's loss among its channel cells.
void surfaceroutingclass::HandOverToFlowTimeZones() {
  movedConcentration_.assign(static_cast<std::size_t>(std::max(tracerCount_, 0)) + 1, 0.0);
  const double n = static_cast<double>(std::max(subStepCount_, 1));
  const bool shareLoss = moduleMethod_ == 6;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const auto s = static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])]);
      const double a = relCellArea_ != nullptr ? relCellArea_[r][c] : 1.0;
      const std::size_t zones = zoneFZT_QD_[0][s].size();
      int g = FlowTimeZoneOf(r, c);
      if (static_cast<std::size_t>(g) >= zones) g = static_cast<int>(zones) - 1;
      const auto zone = static_cast<std::size_t>(g);
      const bool channel = IsChannelCell(r, c);
      for (int k = 1; k <= tracerCount_; ++k) {
        const auto index = static_cast<std::size_t>(k);
        TracerGrid& storage = tracerTable_[index].storage;
        movedConcentration_[index] = storage.rows != nullptr ? storage.rows[r][c] : 0.0;
        if (storageConcentration_[index].rows != nullptr && storage.rows != nullptr) {
          storageConcentration_[index].rows[r][c] = storage.rows[r][c];
          storage.rows[r][c] = 0.0;
        }
        double** collected = directRunoffConcentration_[index];
        if (channel && collected != nullptr)
          collected[r][c] = directflow_[r][c] > 0.0 ? collected[r][c] / directflow_[r][c] : 0.0;
      }
      if (tables_[kStorageTable].table)
        tables_[kStorageTable].table->AddValue(r, c, static_cast<int>(s), surfaceStorage_[r][c], 1.0);
      double v = 0.0;
      if (channel && !shareLoss) v = directflow_[r][c];
      if (channel && shareLoss && channelCellCount_[s] != 0.0) v = surfaceWaterLoss_[s] / channelCellCount_[s];
      directflow_[r][c] = v;
      ZoneRecord& direct = zoneFZT_QD_[0][s][zone];
      direct.valueSum += v * a * n;
      direct.weightSum += 1.0;
      direct.factorWeightedSum += a;
      // Both waters are summed over the n sub-steps of the step: the area sum
      // grows by a in each of them.
      ZoneRecord& inter = zoneFZT_QI_[0][s][zone];
      inter.weightSum += 1.0;
      inter.valueSum += a * interflow_[r][c] * n;
      inter.factorWeightedSum += a;
      const double water = interflow_[r][c];
      const double stored = surfaceStorage_[r][c];
      for (int k = 1; k <= tracerCount_; ++k) {
        const auto index = static_cast<std::size_t>(k);
        const double cD = directRunoffConcentration_[index] != nullptr ? directRunoffConcentration_[index][r][c] : 0.0;
        const double cI = interflowConcentration_[index] != nullptr ? interflowConcentration_[index][r][c] : 0.0;
        const bool evaporating = tracerRows_[k].evaporating == 1;
        // A concentration, weighted by the water it comes with: not summed
        // over the sub-steps as the water is.
        ZoneRecord& tracerDirect = zoneFZT_QD_[index][s][zone];
        if (channel) tracerDirect.valueSum += evaporating ? a * cD * v : a * cD;
        tracerDirect.weightSum += v;
        tracerDirect.factorWeightedSum += a * v;
        ZoneRecord& tracerInter = zoneFZT_QI_[index][s][zone];
        tracerInter.valueSum += evaporating ? a * cI * water : a * cI;
        tracerInter.weightSum += water;
        tracerInter.factorWeightedSum += a * water;
        ModuleTracer& tracer = tracerTable_[index];
        if (tracer.zones != nullptr) {
          tracer.zones[s].valueSum += movedConcentration_[index] * stored * a;
          tracer.zones[s].weightSum += stored;
          tracer.zones[s].factorWeightedSum += stored * a;
        }
      }
    }
}
