// The surface routing's runoff per subbasin: the flow-time zones move one
// step on at the begin of a step, and after the soil sub-steps the water
// of zone 1 passes the linear stores of direct runoff and interflow into
// `Qg`, the channel routing's inflow.

#include <cmath>
#include <cstdint>

#include "framework/exchange.h"
#include "surface/surfrout.h"

void surfaceroutingclass::ResetAndShiftZones() {
  for (OwnedZoneTable& table : tables_)
    if (table.table) table.table->ResetZones();
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->ResetZones();
  for (FlowTimeZones* arrays : {&zoneFZT_QD_, &zoneFZT_QI_})
    for (std::vector<std::vector<ZoneRecord>>& perSubbasin : *arrays)
      for (std::vector<ZoneRecord>& zones : perSubbasin) {
        for (std::size_t k = 2; k < zones.size(); ++k) {
          zones[k - 1].weightSum = zones[k].weightSum;
          zones[k - 1].valueSum = zones[k].valueSum;
          zones[k - 1].factorWeightedSum = zones[k].factorWeightedSum;
        }
        if (zones.size() > 1) {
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

void surfaceroutingclass::PassLinearStores(const ModelDate& date) {
  const int m = tracerCount_;
  const int subbasins = zoneCount_;
  for (FlowTimeZones* arrays : {&zoneFZT_QD_, &zoneFZT_QI_})
    for (std::vector<std::vector<ZoneRecord>>& perSubbasin : *arrays)
      for (std::size_t s = 1; s < perSubbasin.size(); ++s) {
        std::vector<ZoneRecord>& zones = perSubbasin[s];
        if (zones.size() > 1) ReduceZoneRecords(reinterpret_cast<double*>(zones.data()), 1, true);
      }
  if (processNumber_ == 0) {
    const double dt = timeStep_;
    for (int s = 1; s <= subbasins; ++s) {
      const auto index = static_cast<std::size_t>(s);
      struct Store {
        FlowTimeZones& zones;
        SubbasinArrays& outflow;
        double** inflow;
        const double* recession;
      };
      for (const Store& store : {Store{zoneFZT_QD_, qdd_, directRunoffInput_, kelsqd_},
                                 Store{zoneFZT_QI_, qii_, interflowInput_, kelsqi_}}) {
        const ZoneRecord& water = store.zones[0][index][1];
        const double in = water.factorWeightedSum != 0.0 ? water.valueSum / water.factorWeightedSum : 0.0;
        const double q = StoreKeeps(dt, store.recession, s);
        const double old = store.outflow.rows[0][s];
        const double now = (1.0 - q) * in + q * old;
        for (int k = 1; k <= m; ++k) {
          const ZoneRecord& zone = store.zones[static_cast<std::size_t>(k)][index][1];
          const double concentration = zone.factorWeightedSum > 0.0 ? zone.valueSum / zone.factorWeightedSum : 0.0;
          if (store.inflow != nullptr) store.inflow[k][s] = concentration;
          double& outflowConcentration = store.outflow.rows[static_cast<std::size_t>(k)][s];
          outflowConcentration = now > 0.0 ? (q * old * outflowConcentration + (1.0 - q) * in * concentration) / now : 0.0;
        }
        if (store.inflow != nullptr) store.inflow[0][s] = in;
        store.outflow.rows[0][s] = now;
      }
      const double baseflow = qbb_ != nullptr ? qbb_[0][s] : 0.0;
      qg_.rows[0][s] = qdd_.rows[0][s] + qii_.rows[0][s] + baseflow;
      const double share = zoneTable_ != nullptr ? zoneTable_[s].relativeArea : 1.0;
      const double values[] = {qdd_.rows[0][s], qii_.rows[0][s], baseflow, qg_.rows[0][s]};
      for (int t = kDirectRunoffTable; t <= kTotalRunoffTable; ++t) {
        if (tables_[static_cast<std::size_t>(t)].zones == nullptr) continue;
        ZoneRecord& record = tables_[static_cast<std::size_t>(t)].zones[s];
        record.weightSum = share;
        record.valueSum = values[t] * share;
        record.factorWeightedSum = share;
      }
      const double total = qdd_.rows[0][s] + (qbb_ != nullptr ? qbb_[0][s] : 0.0) + qii_.rows[0][s];
      for (int k = 1; k <= m; ++k) {
        const double base = qbb_ != nullptr ? qbb_[0][s] * qbb_[k][s] : 0.0;
        qg_.rows[static_cast<std::size_t>(k)][s] =
            total > 0.0 ? (qdd_.rows[0][s] * qdd_.rows[static_cast<std::size_t>(k)][s] + base +
                           qii_.rows[0][s] * qii_.rows[static_cast<std::size_t>(k)][s]) /
                              total
                        : 0.0;
        ModuleTracer& tracer = tracerTable_[static_cast<std::size_t>(k)];
        if (tracer.zones != nullptr) tracer.zones[s] = {1.0, qg_.rows[static_cast<std::size_t>(k)][s], tracer.zones[s].code,
                                                        tracer.zones[s].relativeArea, 1.0};
      }
    }
  }
  for (const int t : {kDirectRunoffTable, kInterflowTable, kTotalRunoffTable, kBaseflowTable})
    if (tables_[static_cast<std::size_t>(t)].table)
      tables_[static_cast<std::size_t>(t)].table->StoreLine(date.year, date.month, date.day, date.hour, date.minute, 0);
  // The surface storage was added on every process.
  if (tables_[kStorageTable].table)
    tables_[kStorageTable].table->StoreLine(date.year, date.month, date.day, date.hour, date.minute, 1);
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->StoreLine(date.year, date.month, date.day, date.hour, date.minute, 0);
}

void surfaceroutingclass::RouteSubbasinOutflow(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                               std::int64_t month, std::int64_t year, std::int32_t) {
  if (moduleOn_ == 0) return;
  PassLinearStores({minute, hour, day, month, year});
}
