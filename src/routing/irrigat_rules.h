#pragma once
// The irrigation rules on plain numbers: the amount of one cell from its
// irrigation rule, and the per-subbasin limits of surface water from the
// rivers and reservoirs.

#include <cstdint>
#include <span>

#include "tables/irrigtab.h"

struct riverflow_table;

namespace irrigation {

// What a cell holds at the start of the step; moisture as water content
// (m3/m3), root depth in m, amounts in mm per step.
struct CellState {
  double codeValue = 0.0;      // "irrigation_codes": table entry number
  double previousAmount = 0.0;  // last step's "irrigation_amounts"
  double sb1 = 0.0, sbLow = 0.0, sbHigh = 0.0;
  double etrEtp = 0.0;
  double rootDepth = 0.0;
  double maxPumping = 0.0;
};

// Which table a cell's amount enters: kBothZero (no rule: 0 into both),
// kGroundwater (amount there, 0 into the surface water), kSurface (the
// reverse), kNeither (an origin other than 1 or 2).
enum class Entry { kBothZero, kGroundwater, kSurface, kNeither };

struct CellAmount {
  double amount = 0.0;  // mm per step
  Entry entry = Entry::kBothZero;
};

// The rule of a cell's code (truncated), or null for a code outside 1..N
// or a method below 1. table: entries 0..N, entry 0's code holds N.
const IrrigationEntry* RuleOfCode(std::span<const IrrigationEntry> table, double codeValue);
// The table a cell of the rule enters.
Entry EntryOfRule(const IrrigationEntry* rule);

// dt in minutes.
CellAmount AmountOfCell(std::span<const IrrigationEntry> table, const CellState& cell, double dt,
                        std::int64_t month, std::int64_t day);

// Per subbasin 1..n (element 0 unused) what the limits need and change.
struct Subbasins {
  std::int32_t n = 0;
  double dt = 0.0;                         // minutes
  std::span<const double> demand;          // D: mean surface-water amount, mm
  std::span<const double> valueSum;        // the surface-water table's value sums
  std::span<const double> areaKm2;         // A
  std::span<const double> relativeArea;
  std::span<double> maxirrig;              // mm the rivers give; becomes the supply ratio
  std::span<double> maxirrigFromReservoirs;  // mm the reservoirs give; becomes R
  const std::int32_t* tributaries = nullptr;  // zone indices, ended by an entry <= 0
  std::int32_t tributaryEntries = 0;          // length of the tributary list
  const std::int32_t* downstream = nullptr;   // tributary -> subbasin it flows into
  const std::int32_t* element = nullptr;      // routing element of a subbasin, 0: none; may be null
  riverflow_table* riverflow = nullptr;       // may be null
};

// Rescaling of the surface-water amounts: amount * factor[l] when active.
struct Limits {
  bool active = false;
  std::span<double> factor;  // per subbasin, filled by ApplyLimits
};

// Reservoir share, river withdrawals (tributaries without an element first,
// then each receiving subbasin once), supply ratio, the rescaling factors,
// then maxirrigFromReservoirs := R.
// factor and reservoirShare have n + 1 elements.
Limits ApplyLimits(Subbasins& s, std::span<double> reservoirShare, std::span<double> factor);

// m3/s of u mm per step over a km2 in a step of dt minutes.
inline double WithdrawalRate(double u, double areaKm2, double dt) { return u * areaKm2 / (dt * 0.06); }

}  // namespace irrigation
