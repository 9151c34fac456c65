/*
 * Tabulates one calendar parameter of each land-use entry for a day, so that cells can look it up
 * by altitude. EvaluateOnDate turns a date and a counted table into a call of Evaluate, which
 * refills the cache through EvaluateEntry unless the request is unchanged. The values of all
 * entries lie in one shared vector, and each slot marks its entry's stretch there; a slot left
 * with count 0 sends its cells back to the entry.
 */
#include "tables/ludays.h"

#include <algorithm>
#include <cmath>

void LanduseDayValues::Clear() {
  slots_.clear();
  values_.clear();
  table_ = nullptr;
  tableSize_ = 0;
  form_ = nullptr;
  day_ = -1;
}

void LanduseDayValues::Evaluate(DiagnosticsLog& log, std::span<const LanduseRecord> table, DayForm form,
                                int dayOfYear) {
  // The table is compared by address and size, not content: after changing an entry in place, call
  // Clear first.
  if (table.data() == table_ && table.size() == tableSize_ && form == form_ && dayOfYear == day_) return;
  Clear();
  slots_.resize(table.size());
  for (std::size_t e = 1; e < table.size(); ++e) EvaluateEntry(log, table[e], form, dayOfYear, slots_[e]);
  // The request is noted last, so a fill that broke off is not taken for a finished one.
  table_ = table.data();
  tableSize_ = table.size();
  form_ = form;
  day_ = dayOfYear;
}

void LanduseDayValues::EvaluateOnDate(DiagnosticsLog& log, const LanduseRecord* table, DayForm form, int day,
                                      int month, int year) {
  const int entries = table != nullptr ? table[0].GetRecordCode() : 0;
  int dayOfYear = 0;
  try {
    dayOfYear = LanduseRecord::DayOfYear(day, month, year);
  } catch (int) {
    Clear();
    return;
  }
  if (entries < 1) {
    Clear();
    return;
  }
  Evaluate(log, {table, static_cast<std::size_t>(entries) + 1}, form, dayOfYear);
}

void LanduseDayValues::EvaluateEntry(DiagnosticsLog& log, const LanduseRecord& entry, DayForm form, int dayOfYear,
                                     Slot& slot) {
  slot = Slot{};
  slot.offset = values_.size();
  const int method = entry.GetMethod();
  const int n = entry.GetFixPointCount();
  const std::span<const int> days = entry.GetJulDays();
  const std::span<const double> gradients = entry.GetAltDep();
  if ((method >= 3 && method <= 6) || n < 1 || days.size() <= static_cast<std::size_t>(n) ||
      gradients.size() <= static_cast<std::size_t>(n))
    return;
  double a = 0;
  // Gradients 0.02, -0.02 and 0 share the size 0.02; 0.02 beside 0.03 has no common key and leaves
  // the slot empty.
  for (int i = 1; i <= n; ++i) {
    const double g = std::fabs(gradients[i]);
    if (!std::isfinite(g)) return;
    if (g == 0) continue;
    if (a == 0) a = g;
    if (g != a) return;
  }
  // Keys at which every shifted day lies in -1..366; at the others the
  // entry's query fails, and the cell is to report it.
  const auto largest = static_cast<long>(kLargestKey) - 1;
  // Each moving fix point narrows the range. Day 100 with a positive gradient allows keys
  // -101..266, day 300 with a negative one -66..301; together they leave -66..266. Without
  // movement only key 0 remains.
  long first = a == 0 ? 0 : -largest, last = a == 0 ? 0 : largest;
  for (int i = 1; i <= n; ++i) {
    const long day = days[i];
    if (gradients[i] > 0) {
      first = std::max(first, -1 - day);
      last = std::min(last, 366 - day);
    } else if (gradients[i] < 0) {
      first = std::max(first, day - 366);
      last = std::min(last, day + 1);
    } else if (day < -1 || day > 366) {
      return;
    }
  }
  if (first > last) return;
  for (long key = first; key <= last; ++key) {
    // An altitude in the middle of the key's band, checked as the entry
    // shifts each fix point.
    const double offset = static_cast<double>(key) + (key < 0 ? -0.5 : 0.5);
    // With a = 0.025, key 3 gives 400 + 3.5 / 0.025 = 540 m, which truncates back to 3.
    const double altitude = a == 0 ? LanduseRecord::kReferenceAltitude : LanduseRecord::kReferenceAltitude + offset / a;
    const double x = (altitude - LanduseRecord::kReferenceAltitude) * a;
    bool exact = std::isfinite(altitude) && x > -kLargestKey && x < kLargestKey && static_cast<int>(x) == key;
    for (int i = 1; exact && i <= n; ++i) {
      const double shift = std::trunc((altitude - LanduseRecord::kReferenceAltitude) * gradients[i]);
      exact = shift == static_cast<double>(gradients[i] > 0 ? key : gradients[i] < 0 ? -key : 0);
    }
    // One key spoilt by rounding drops the whole entry, as Find needs an unbroken run of keys.
    if (!exact) {
      values_.resize(slot.offset);
      return;
    }
    // Layer 1 and cell 0, 0 serve for all cells, because methods with cell calendars were turned
    // away above.
    values_.push_back((entry.*form)(log, dayOfYear, 1, 0, 0, altitude));
  }
  slot.gradient = a;
  slot.firstKey = static_cast<int>(first);
  slot.count = static_cast<unsigned>(last - first + 1);
}
