#include "routing/irrigat_rules.h"

#include <algorithm>
#include <vector>

#include "unsatzone/riverflow.h"

namespace irrigation {

namespace {

constexpr std::int32_t kGroundwater = 1;
constexpr std::int32_t kSurfaceWater = 2;
constexpr double kMinutesPerDay = 1440.0;

// mm per step that bring the root zone from sb1 up to sbHigh.
double Deficit(const CellState& cell, double dt) {
  return (cell.sbHigh - cell.sb1) * cell.rootDepth * 1000.0 * dt / kMinutesPerDay;
}

// Below the trigger, a new irrigation starts with the deficit, a running one
// keeps its amount. Above it, daily steps stop; at sub-daily steps a running
// irrigation goes on until the root zone reaches sbHigh.
double ThresholdRule(bool triggered, const CellState& cell, double dt) {
  // A root zone already at sbHigh needs no water; the deficit would take some.
  if (triggered) return cell.previousAmount == 0.0 ? std::max(0.0, Deficit(cell, dt)) : cell.previousAmount;
  return dt >= kMinutesPerDay || cell.sb1 >= cell.sbHigh ? 0.0 : cell.previousAmount;
}

// Lowers the routed record by rate m3/s and recomputes its mm per step.
void LowerDischarge(riverflow_table* table, std::int32_t l, double rate, double dt) {
  if (table == nullptr) return;
  riverflow_table& record = table[l];
  if (record.routing_description == 0) return;
  record.flowm3s -= rate;
  record.flow_mm[0] = record.area_km2 > 0.0 ? record.flowm3s / record.area_km2 * dt * 0.06 : 0.0;
  if (record.flowm3s < 0.0 || record.flow_mm[0] < 0.0) record.flowm3s = record.flow_mm[0] = 0.0;
}

}  // namespace

const IrrigationEntry* RuleOfCode(std::span<const IrrigationEntry> table, double codeValue) {
  const std::int64_t entries = table.empty() ? 0 : std::min<std::int64_t>(table[0].code, table.size() - 1);
  // Truncated as a C cast would; nodata and fractions below 1 are no rule.
  if (!(codeValue >= 1.0) || codeValue >= static_cast<double>(entries) + 1.0) return nullptr;
  const IrrigationEntry& rule = table[static_cast<std::size_t>(codeValue)];
  return rule.method < 1 ? nullptr : &rule;
}

Entry EntryOfRule(const IrrigationEntry* rule) {
  if (rule == nullptr) return Entry::kBothZero;
  if (rule->origin == kGroundwater) return Entry::kGroundwater;
  if (rule->origin == kSurfaceWater) return Entry::kSurface;
  return Entry::kNeither;
}

CellAmount AmountOfCell(std::span<const IrrigationEntry> table, const CellState& cell, double dt,
                        std::int64_t month, std::int64_t day) {
  const IrrigationEntry* found = RuleOfCode(table, cell.codeValue);
  if (found == nullptr) return {0.0, Entry::kBothZero};
  const IrrigationEntry& rule = *found;

  double amount = cell.previousAmount;
  switch (rule.method) {
    case 1:
    case 2: {
      amount = 0.0;
      for (std::int32_t k = 1; k <= rule.dateCount && static_cast<std::size_t>(k) < rule.amount.size(); ++k)
        if (rule.month[static_cast<std::size_t>(k)] == month && rule.day[static_cast<std::size_t>(k)] == day) {
          amount = rule.amount[static_cast<std::size_t>(k)] * dt / kMinutesPerDay;
          break;
        }
      break;
    }
    case 3:
      amount = ThresholdRule(cell.sb1 < cell.sbLow, cell, dt);
      break;
    case 4:
      amount = ThresholdRule(rule.minEtrEtp > cell.etrEtp, cell, dt);
      break;
    default:
      break;  // an unknown method keeps last step's amount
  }
  const Entry entry = EntryOfRule(&rule);
  if (entry == Entry::kGroundwater) amount = std::min(amount, cell.maxPumping);
  return {amount, entry};
}

Limits ApplyLimits(Subbasins& s, std::span<double> reservoirShare, std::span<double> factor) {
  const std::size_t n = static_cast<std::size_t>(std::max(s.n, 0));
  for (std::size_t l = 1; l <= n; ++l) {
    const double f = s.maxirrigFromReservoirs[l];
    reservoirShare[l] = f > 0.0 ? std::min(s.demand[l], f) : 0.0;
  }
  const std::span<const double> R = reservoirShare;

  // A tributary without an element of its own takes its water from the
  // channel that carries it to the outlet of the subbasin it flows into,
  // which then holds that much less for its own irrigation.
  for (std::int32_t e = 0; s.element != nullptr && e < s.tributaryEntries; ++e) {
    const std::int32_t l = s.tributaries[e];
    if (l <= 0) break;
    if (static_cast<std::size_t>(l) > n || s.element[l] > 0) continue;
    const std::int32_t t = s.downstream[l];
    if (t <= 0 || static_cast<std::size_t>(t) > n || !(s.relativeArea[static_cast<std::size_t>(t)] > 0.0)) continue;
    const std::size_t li = static_cast<std::size_t>(l), ti = static_cast<std::size_t>(t);
    const double u = std::max(0.0, std::min(s.maxirrig[li], s.demand[li] - R[li]));
    s.maxirrig[ti] = std::max(0.0, s.maxirrig[ti] - u * s.relativeArea[li] / s.relativeArea[ti]);
  }
  // A subbasin into which several tributaries flow gives its river water
  // once: handling it per tributary would take the same water again.
  std::vector<bool> handled(n + 1, false);
  for (std::int32_t e = 0; e < s.tributaryEntries; ++e) {
    const std::int32_t l = s.tributaries[e];
    if (l <= 0) break;
    if (static_cast<std::size_t>(l) > n) continue;
    const std::int32_t t = s.downstream[l];
    if (t <= 0 || static_cast<std::size_t>(t) > n || handled[static_cast<std::size_t>(t)]) continue;
    handled[static_cast<std::size_t>(t)] = true;
    const std::size_t ti = static_cast<std::size_t>(t);
    const double u = std::max(0.0, std::min(s.maxirrig[ti], s.demand[ti] - R[ti]));
    const double rate = WithdrawalRate(u, s.areaKm2[ti], s.dt);
    LowerDischarge(s.riverflow, t, rate, s.dt);
    // A chain is at most n long; a network whose descriptions loop ends here.
    std::int32_t h = s.downstream[ti];
    for (std::size_t hops = 0; h > 0 && static_cast<std::size_t>(h) <= n && hops < n;
         ++hops, h = s.downstream[static_cast<std::size_t>(h)]) {
      const std::size_t hi = static_cast<std::size_t>(h);
      const double share = s.relativeArea[hi] > 0.0 ? u * s.relativeArea[ti] / s.relativeArea[hi] : 0.0;
      s.maxirrig[hi] = std::max(0.0, s.maxirrig[hi] - share);
      LowerDischarge(s.riverflow, h, rate, s.dt);
    }
  }

  Limits limits{false, factor};
  for (std::size_t l = 1; l <= n; ++l) {
    const double need = s.demand[l] - R[l];
    double ratio = s.valueSum[l] > 0.0 && need > 1e-8 ? s.maxirrig[l] / need : 1.0;
    if (ratio >= 1.0) ratio = 1.0;
    else limits.active = true;
    s.maxirrig[l] = ratio;
    if (s.demand[l] > s.maxirrigFromReservoirs[l]) limits.active = true;
  }
  for (std::size_t l = 1; l <= n; ++l) {
    const double F = s.maxirrigFromReservoirs[l], G = s.maxirrig[l];
    const double K = F > 0.0 ? std::min(1.0, R[l] / F) : 0.0;
    const double a = F + G > 0.0 ? F / (F + G) : 0.0;
    const double b = F + G > 0.0 ? 1.0 - a : 1.0;
    factor[l] = G * b + a * K;
  }
  for (std::size_t l = 1; l <= n; ++l) s.maxirrigFromReservoirs[l] = R[l];
  return limits;
}

}  // namespace irrigation
