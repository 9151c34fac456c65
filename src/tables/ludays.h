#pragma once
// One calendar parameter of every land-use entry on one day, evaluated once
// per altitude key instead of once per cell.
//
// Where an entry's fix points move with the altitude by gradients of one
// size (AltDep a, -a or 0), the whole days of (altitude - 400 m) * a fix
// every shifted day and with them the value: cells with the same key get the
// value of the entry's own query bit for bit. Cells of a key outside the
// table, of a non-finite altitude or of an entry with cell calendars
// (methods 3 to 6) or other gradients ask the entry themselves, and so do
// cells whose query fails: their messages and codes stay as they were.

#include <cstddef>
#include <span>
#include <vector>

#include "tables/landuse.h"

class DiagnosticsLog;

class LanduseDayValues {
 public:
  // A day form of the entry: (log, day of year, layer, row, column, altitude).
  using DayForm = double (LanduseRecord::*)(DiagnosticsLog&, int, int, int, int, double) const;

  // Values of entries 1..table.size()-1 on the day. Kept when the day, the
  // table and the form are those of the previous call: the entries that have
  // values here are not changed by the run. Serial; never logs or throws.
  void Evaluate(DiagnosticsLog& log, std::span<const LanduseRecord> table, DayForm form, int dayOfYear);
  // The same for a table whose entry 0 holds the number of entries (null:
  // none) on a date; a date past the year leaves no values, and each cell's
  // query reports it.
  void EvaluateOnDate(DiagnosticsLog& log, const LanduseRecord* table, DayForm form, int day, int month, int year);
  // No values: every cell asks its entry.
  void Clear();

  // The value of entry 1..table.size()-1 for a cell at the altitude, or null
  // when the cell must ask the entry.
  const double* Find(int entry, double altitude) const {
    if (static_cast<std::size_t>(entry) >= slots_.size()) return nullptr;
    const Slot& s = slots_[static_cast<std::size_t>(entry)];
    const double x = (altitude - LanduseRecord::kReferenceAltitude) * s.gradient;
    if (!(x > -kLargestKey && x < kLargestKey)) return nullptr;
    // The conversion truncates towards zero, as the shift of the fix points.
    const auto i = static_cast<unsigned>(static_cast<int>(x) - s.firstKey);
    return i < s.count ? &values_[s.offset + i] : nullptr;
  }

 private:
  static constexpr double kLargestKey = 1e6;
  struct Slot {
    double gradient = 0;  // a; 0 for an entry whose days do not move
    int firstKey = 0;
    unsigned count = 0;   // 0: every cell asks the entry
    std::size_t offset = 0;
  };
  void EvaluateEntry(DiagnosticsLog& log, const LanduseRecord& entry, DayForm form, int dayOfYear, Slot& slot);

  std::vector<Slot> slots_;
  std::vector<double> values_;
  const LanduseRecord* table_ = nullptr;
  std::size_t tableSize_ = 0;
  DayForm form_ = nullptr;
  int day_ = -1;
};
