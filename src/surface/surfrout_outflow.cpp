// The surface routing's runoff per subbasin: the flow-time zones move one
// step on at the begin of a step, and after the soil sub-steps the water
// of zone 1 passes the linear stores of direct runoff and interflow into
// `Qg`, the channel routing's inflow.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/diaglog.h"
#include "framework/exactsum.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/intrange.h"
#include "surface/surfrout.h"

// Clears the zone tables, border inflow and tracer statistics, then moves the sums of both
// flow-time arrays down one zone. Water that has reached zone 1 is what PassLinearStores reads, so
// this has to run before the step's own water is added and before that method. Running it twice in
// a step would drop a zone unread.
void surfaceroutingclass::ResetAndShiftZones() {
  for (OwnedZoneTable& table : tables_)
    if (table.table) table.table->ResetZones();
  std::fill(borderInflow_.begin(), borderInflow_.end(), 0.0);
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->ResetZones();
  for (FlowTimeZones* arrays : {&zoneFZT_QD_, &zoneFZT_QI_})
    for (std::vector<std::vector<ZoneRecord>>& perSubbasin : *arrays)
      for (std::vector<ZoneRecord>& zones : perSubbasin) {
        // Ascending order matters, because each zone is read before it is overwritten. With zones
        // 1 to 3 holding 5, 7 and 9, the result is 7, 9 and 0. Zone 0 is left alone, as are
        // relativeArea and code, which ComputeFlowTimeZones sets once and which belong to the
        // zone, not to the water in it.
        for (std::size_t k = 2; k < zones.size(); ++k) {
          zones[k - 1].weightSum = zones[k].weightSum;
          zones[k - 1].valueSum = zones[k].valueSum;
          zones[k - 1].factorWeightedSum = zones[k].factorWeightedSum;
        }
        if (zones.size() > 1) {
          // With a single zone the loop above does nothing and this clears zone 1 itself, so no
          // water is counted twice.
          ZoneRecord& last = zones.back();
          last.weightSum = last.valueSum = last.factorWeightedSum = 0.0;
        }
      }
}

namespace {
// Outflow of a linear store over a step of dt minutes with recession
// constant k (minutes): q is the share of the old outflow kept.
double StoreKeeps(double dt, const double* k, int s) { return k != nullptr ? std::exp(-dt / k[s]) : 0.0; }
}  // namespace

// Turns the water and tracer sums of zone 1 into subbasin outflow on process 0, then stores the
// lines of the statistics tables. The rows of qdd_ and qii_ carry the stores' state from step to
// step: row 0 is the outflow and row k the concentration of tracer k, so each call advances them
// by one time step.
void surfaceroutingclass::PassLinearStores(const ModelDate& date) {
  const int m = tracerCount_;
  const int subbasins = zoneCount_;
  // The flow-time zones hold the totals of all processes on process 0.
  if (processNumber_ == 0) {
    const double dt = timeStep_;
    for (int s = 1; s <= subbasins; ++s) {
      const auto index = static_cast<std::size_t>(s);
      // Binds one store's zones, outflow, optional inflow record and recession constants, so that
      // direct runoff and interflow run through the same body. The references write straight into
      // the members.
      struct Store {
        FlowTimeZones& zones;
        SubbasinArrays& outflow;
        double** inflow;
        const double* recession;
      };
      for (const Store& store : {Store{zoneFZT_QD_, qdd_, directRunoffInput_, kelsqd_},
                                 Store{zoneFZT_QI_, qii_, interflowInput_, kelsqi_}}) {
        const ZoneRecord& water = store.zones[0][index][1];
        // The sum divided by its weights is the mean inflow. An empty zone gives 0, so the store
        // only recedes in that step.
        const double in = water.factorWeightedSum != 0.0 ? water.valueSum / water.factorWeightedSum : 0.0;
        const double q = StoreKeeps(dt, store.recession, s);
        const double old = store.outflow.rows[0][s];
        // The new outflow lies between inflow and old outflow. With dt = 60 and a constant of 60,
        // q is about 0.368, so an inflow of 2 and an old outflow of 1 give 0.632 * 2 + 0.368 * 1 =
        // 1.632. Without recession constants q is 0 and the inflow passes through unchanged.
        const double now = (1.0 - q) * in + q * old;
        for (int k = 1; k <= m; ++k) {
          const ZoneRecord& zone = store.zones[static_cast<std::size_t>(k)][index][1];
          const double concentration = zone.factorWeightedSum > 0.0 ? zone.valueSum / zone.factorWeightedSum : 0.0;
          if (store.inflow != nullptr) store.inflow[k][s] = concentration;
          double& outflowConcentration = store.outflow.rows[static_cast<std::size_t>(k)][s];
          // Mixes loads, not concentrations, with the same two shares as the water, which is why
          // it needs the outflow from before this step. Continuing the example, an old
          // concentration of 10 and a clean inflow give 3.68 / 1.632, about 2.25. Without outflow
          // the concentration is set to 0 instead of dividing by zero.
          outflowConcentration = now > 0.0 ? (q * old * outflowConcentration + (1.0 - q) * in * concentration) / now : 0.0;
        }
        if (store.inflow != nullptr) store.inflow[0][s] = in;
        store.outflow.rows[0][s] = now;
      }
      const double baseflow = qbb_ != nullptr ? qbb_[0][s] : 0.0;
      const double glacier =
          glacierOutflow_ != nullptr && index < glacierOutflow_->size() ? (*glacierOutflow_)[index] : 0.0;
      qg_.rows[0][s] = qdd_.rows[0][s] + qii_.rows[0][s] + baseflow + glacier;
      const double share = zoneTable_ != nullptr ? zoneTable_[s].relativeArea : 1.0;
      // Indexed by the table id itself in the loop below, so the order here must match the ids
      // from kDirectRunoffTable to kTotalRunoffTable.
      const double values[] = {qdd_.rows[0][s], qii_.rows[0][s], baseflow, qg_.rows[0][s]};
      for (int t = kDirectRunoffTable; t <= kTotalRunoffTable; ++t) {
        if (tables_[static_cast<std::size_t>(t)].zones == nullptr) continue;
        ZoneRecord& record = tables_[static_cast<std::size_t>(t)].zones[s];
        record.weightSum = share;
        // Value and weights carry the same share, so their quotient is the runoff again, while
        // sums over subbasins are weighted by area: a runoff of 4 with share 0.25 is stored as 1.
        record.valueSum = values[t] * share;
        record.factorWeightedSum = share;
      }
      if (tables_[kBorderTable].zones != nullptr && index < borderInflow_.size() && subbasinCells_[index] > 0.0) {
        ZoneRecord& record = tables_[kBorderTable].zones[s];
        record.weightSum = record.factorWeightedSum = subbasinCells_[index];
        record.valueSum = borderInflow_[index];
      }
      const double total = qdd_.rows[0][s] + (qbb_ != nullptr ? qbb_[0][s] : 0.0) + qii_.rows[0][s];
      for (int k = 1; k <= m; ++k) {
        // Row 0 of qbb_ is the amount and row k the concentration, so the product is the tracer
        // load of the baseflow.
        const double base = qbb_ != nullptr ? qbb_[0][s] * qbb_[k][s] : 0.0;
        qg_.rows[static_cast<std::size_t>(k)][s] =
            total > 0.0 ? (qdd_.rows[0][s] * qdd_.rows[static_cast<std::size_t>(k)][s] + base +
                           qii_.rows[0][s] * qii_.rows[static_cast<std::size_t>(k)][s]) /
                              total
                        : 0.0;
        ModuleTracer& tracer = tracerTable_[static_cast<std::size_t>(k)];
        // Weights of 1 make the stored value the concentration itself. The zone's code and
        // relativeArea are read back and kept.
        if (tracer.zones != nullptr) tracer.zones[s] = {1.0, qg_.rows[static_cast<std::size_t>(k)][s], tracer.zones[s].code,
                                                        tracer.zones[s].relativeArea, 1.0};
      }
    }
  }
  // Tables stored as they are hold process 0's records, the only valid ones;
  // the other processes keep no lines.
  const bool master = processNumber_ == 0;
  for (const int t : {kDirectRunoffTable, kInterflowTable, kTotalRunoffTable, kBaseflowTable, kBorderTable})
    if (tables_[static_cast<std::size_t>(t)].table && master)
      tables_[static_cast<std::size_t>(t)].table->StoreLine(date.year, date.month, date.day, date.hour, date.minute, 0);
  // The surface storage was added on every process.
  if (tables_[kStorageTable].table)
    tables_[kStorageTable].table->StoreLine(date.year, date.month, date.day, date.hour, date.minute, 1);
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics && master)
      tracer.statistics->StoreLine(date.year, date.month, date.day, date.hour, date.minute, 0);
}

void surfaceroutingclass::RouteSubbasinOutflow(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                               std::int64_t month, std::int64_t year, std::int32_t) {
  // A module that is switched off neither advances its stores nor writes output. Otherwise every
  // process must get through here, since the output calls are collective.
  if (moduleOn_ == 0) return;
  PassLinearStores({minute, hour, day, month, year});
  WriteStepOutputs();
}

// Collective: every process writes its cells together.
void surfaceroutingclass::WriteStepOutputs() {
  for (std::size_t k = 1; k < tracerTable_.size(); ++k) WriteGridOutputs(tracerTable_[k].storageSlot, 1, 0);
  for (const GridId id : {kVelocity, kFluxes}) {
    WriteGridOutputs(grids_[id].slot, 1, 0);
    WriteRegisteredGrid(grids_[id].slot);
  }
}

namespace {
constexpr const char* kRunLog = "modell_0.log";
}  // namespace

// Builds the flow-time zones in passes that depend on each other: the longest travel time per
// subbasin sizes the tables, the cell areas are counted into them, the areas become relative
// shares, and finally they are accumulated from the last zone to the first. Unusable input ends in
// a thrown integer code.
void surfaceroutingclass::ComputeFlowTimeZones() {
  const std::size_t subbasins = static_cast<std::size_t>(std::max(zoneCount_, 0)) + 1;
  const std::size_t tracers = static_cast<std::size_t>(std::max(tracerCount_, 0)) + 1;
  const bool master = processNumber_ == 0;
  log_ << "looking for longest flow travel time" << "[end-entry]";
  try {
    // Without a flow time grid each subbasin gets a longest time of 1, hence exactly one usable
    // zone. Entry 0 belongs to no subbasin.
    maxzeit_.assign(subbasins, flowTimes_ != nullptr ? 0.0 : 1.0);
    maxzeit_[0] = 0.0;
  } catch (const std::bad_alloc&) {
    AllocationError(7);
  }
  if (flowTimes_ != nullptr)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (IsOwnCell(r, c)) {
          double& longest = maxzeit_[static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])])];
          // A NaN cell leaves the maximum as it is, because std::max returns its first argument
          // when the comparison fails.
          longest = std::max(longest, flowTimes_[r][c]);
        }
  // Every process needs the same maxima: they size the tables and the area array that is reduced
  // element by element further down.
  exchange::ReduceToAll(maxzeit_.data(), static_cast<int>(subbasins), exchange::Reduction::kMax);
  log_ << (exchange::IsMpiBuild() ? "done and reduced to rank 0" : "done") << "[end-entry]";
  // Zones are counted in ints; a longer travel time (or inf) is no usable one.
  for (std::size_t s = 1; s < subbasins; ++s) {
    if (maxzeit_[s] <= INT32_MAX) continue;
    const int code = zoneTable_ != nullptr ? static_cast<int>(zoneTable_[s].code) : static_cast<int>(s);
    log_ << "FATAL: flow travel time in " << GridPoolArray()[flowTimesSlot_].fileName.value_or("flow_times")
         << ", subbasin " << code << " of " << maxzeit_[s] << " time steps; at most " << INT32_MAX
         << " can be held" << "[end-entry]";
    throw 6;
  }
  // Travel times of millennia ask for tables no machine holds.
  double records = 0.0;
  // Counted in double, so a huge travel time cannot wrap the product below. Longest times of 3 and
  // 5 need 4 + 6 = 10 records; with one tracer there are two arrays per store, and two stores make
  // 40 records.
  for (std::size_t s = 1; s < subbasins; ++s) records += std::max(maxzeit_[s], 0.0) + 1.0;
  RequireWithinMachineMemory(2.0 * static_cast<double>(tracers) * records * sizeof(ZoneRecord), 7);
  try {
    for (FlowTimeZones* zones : {&zoneFZT_QD_, &zoneFZT_QI_}) {
      zones->assign(tracers, std::vector<std::vector<ZoneRecord>>(subbasins));
      // The fraction is cut off and one record added for zone 0: a longest time of 3.7 gives zones
      // 0 to 3. A subbasin without any flow time gets zone 0 alone.
      for (std::vector<std::vector<ZoneRecord>>& perSubbasin : *zones)
        for (std::size_t s = 1; s < subbasins; ++s)
          perSubbasin[s].assign(static_cast<std::size_t>(std::max(maxzeit_[s], 0.0)) + 1, ZoneRecord{});
    }
  } catch (const std::bad_alloc&) {
    AllocationError(7);
  }
  if (flowTimes_ == nullptr) {
    for (FlowTimeZones* zones : {&zoneFZT_QD_, &zoneFZT_QI_})
      for (std::vector<std::vector<ZoneRecord>>& perSubbasin : *zones)
        for (std::size_t s = 1; s < subbasins; ++s) perSubbasin[s][1].relativeArea = 1.0;
    if (master) {
      if (std::FILE* file = std::fopen(kRunLog, "a")) {
        std::fputs("flow time distribution will not be calculated (no flow time grid provided)\n", file);
        std::fclose(file);
      } else {
        log_ << "WARNING: log-file " << kRunLog << " could not be opened" << "[end-entry]";
      }
    }
    return;
  }

  // Cell counts and areas per zone, summed over the processes.
  std::int64_t belowOneStep = 0;
  std::vector<std::vector<ZoneRecord>>& water = zoneFZT_QD_[0];
  std::vector<std::size_t> firstZone(subbasins, 0);  // of subbasin s in areas
  std::size_t zoneEntries = 0;
  for (std::size_t s = 1; s < subbasins; ++s) {
    // All zones lie in one flat array, so a single reduction covers every subbasin. With 4 and 6
    // records, subbasin 1 starts at 0 and subbasin 2 at 4, and zone 2 of subbasin 2 is entry 6.
    firstZone[s] = zoneEntries;
    zoneEntries += water[s].size();
  }
  std::vector<ExactSum> areas(zoneEntries);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnCell(r, c) || flowTimes_[r][c] == nodata_ || std::isnan(flowTimes_[r][c])) continue;
      if (flowTimes_[r][c] < 1.0) ++belowOneStep;
      const auto s = static_cast<std::size_t>(zoneIndexByCode_[static_cast<int>(domainZoneGrid_[r][c])]);
      const auto g = static_cast<std::size_t>(FlowTimeZoneOf(r, c));
      if (g >= water[s].size()) continue;  // a subbasin without any flow time ends below
      areas[firstZone[s] + g] += relCellArea_ != nullptr ? relCellArea_[r][c] : 1.0;
    }
    log_ << ".";
  }
  log_ << "[end-entry]";
  if (processCount_ > 1) exchange::ReduceExactSums(areas.data(), static_cast<int>(areas.size()), true);
  exchange::ReduceToAll(&belowOneStep, 1, exchange::Reduction::kSum);
  for (std::size_t s = 1; s < subbasins; ++s)
    for (std::size_t k = 0; k < water[s].size(); ++k) {
      const double area = areas[firstZone[s] + k].Value();
      for (FlowTimeZones* zones : {&zoneFZT_QD_, &zoneFZT_QI_}) {
        (*zones)[0][s][k].weightSum = area;
        (*zones)[0][s][k].factorWeightedSum = area;
      }
    }
  if (belowOneStep > 0)
    log_ << "WARNING: " << static_cast<long long>(belowOneStep)
         << " cells of the flow time grid are below one step; their water leaves in the first flow-time zone"
         << "[end-entry]";

  std::FILE* file = nullptr;
  if (master) {
    file = std::fopen(kRunLog, "a");
    if (file == nullptr) log_ << "WARNING:warning: error opening log-file " << kRunLog << "[end-entry]";
  }
  if (file != nullptr) std::fputs("Flow time distribution:\n", file);
  // The run log is a plain FILE pointer that nothing closes during unwinding, so errors in the
  // loop below leave through here.
  const auto fail = [&](int code) {
    if (file != nullptr) std::fclose(file);
    throw code;
  };
  for (std::size_t s = 1; s < subbasins; ++s) {
    const int code = zoneTable_ != nullptr ? static_cast<int>(zoneTable_[s].code) : static_cast<int>(s);
    const int zones = static_cast<int>(maxzeit_[s]);
    if (file != nullptr) std::fprintf(file, "TG\t%4d\t(%3d\tZonen):", code, zones);
    double E = 0.0;
    // Zone 0 is left out of the total, so the shares of zones 1 and up add to 1.
    for (int k = 1; k <= zones; ++k) E += water[s][static_cast<std::size_t>(k)].weightSum;
    if (maxzeit_[s] < 1.0 || E == 0.0) {
      const GridPoolEntry& entry = GridPoolArray()[flowTimesSlot_];
      log_ << "FATAL: all cells in " << entry.fileName.value_or("flow_times") << ", subbasin " << code
           << " are NODATA!" << "[end-entry]";
      fail(6);
    }
    for (int k = 1; k <= zones; ++k) {
      const auto zone = static_cast<std::size_t>(k);
      // Has to be taken while weightSum still holds the plain area of each zone, before it is
      // cleared and accumulated. Areas of 10, 20 and 5 give shares of 0.286, 0.571 and 0.143.
      const double rel = water[s][zone].weightSum / E;
      for (FlowTimeZones* arrays : {&zoneFZT_QD_, &zoneFZT_QI_})
        for (std::vector<std::vector<ZoneRecord>>& perSubbasin : *arrays) {
          perSubbasin[s][zone].relativeArea = rel;
          perSubbasin[s][zone].code = k;
        }
      if (file != nullptr) std::fprintf(file, "\t%5.3f", rel);
      // Written as a negation so that a share that is NaN is rejected too.
      if (k == 1 && !(rel > 0.0)) {
        log_ << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << code << " has no cells!"
             << "[end-entry]";
        fail(61);
      }
    }
    for (int k = 1; k <= zones; ++k) water[s][static_cast<std::size_t>(k)].weightSum = 0.0;
    if (file != nullptr) std::fputs("\n", file);
  }
  if (file != nullptr) std::fclose(file);
  // Zone k - 1 also holds the cells of the zones after it. Only process 0
  // keeps these counts: the step adds zone 1 up over all processes, which
  // would count a copy on every process once per process.
  for (std::size_t s = 1; s < subbasins; ++s)
    for (FlowTimeZones* arrays : {&zoneFZT_QD_, &zoneFZT_QI_}) {
      std::vector<ZoneRecord>& zones = (*arrays)[0][s];
      // Runs downwards so that each zone passes on what it has already collected: factor weights
      // of 10, 20 and 5 become 35, 25 and 5. ResetAndShiftZones turns these into 25, 5 and 0, and
      // adding 10, 20 and 5 again restores them. The start index cannot wrap, since a subbasin
      // with fewer than two records has already ended in the error above.
      for (std::size_t k = zones.size() - 1; k >= 2; --k) {
        zones[k - 1].weightSum += zones[k].weightSum;
        zones[k - 1].factorWeightedSum += zones[k].factorWeightedSum;
      }
      if (!master)
        for (ZoneRecord& zone : zones) zone.weightSum = zone.factorWeightedSum = 0.0;
    }
}
