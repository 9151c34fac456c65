#pragma once
// Bounds of the values that a reader takes from its input. Each reader keeps
// its bounds in one table, so that they can be reviewed in one place, and
// refuses a value outside them with one FATAL entry that names the file, the
// section or table entry, the key and the value.

#include <string>
#include <string_view>

#include "framework/diaglog.h"

template <typename Number>
struct InputRange {
  const char* key;  // as the message names it
  Number lowest;
  Number highest;   // a real range may give HUGE_VAL: no bound but finite
  bool lowestExcluded = false;  // "> 0" rather than ">= 0"

  // False for nan and for infinities as well (x - x is 0 only when finite).
  constexpr bool Holds(Number value) const {
    if (value - value != 0) return false;
    return (lowestExcluded ? value > lowest : value >= lowest) && value <= highest;
  }
};

// Logs "FATAL: <file>, <where>, <key>: <value> is outside <lowest> to
// <highest>" (with "(excluded)" after an excluded lowest) and returns true,
// unless the range holds the value. For readers that add their own failure
// message after it.
template <typename Number>
bool ReportOutOfRange(DiagnosticsLog& log, std::string_view file, std::string_view where,
                      const InputRange<Number>& range, Number value) {
  if (range.Holds(value)) return false;
  log << "FATAL: " << std::string(file) << ", " << std::string(where) << ", " << range.key << ": " << value
      << " is outside " << range.lowest << (range.lowestExcluded ? " (excluded)" : "") << " to " << range.highest
      << "[end-entry]";
  return true;
}

// The same, then throws code.
template <typename Number>
void RequireInRange(DiagnosticsLog& log, std::string_view file, std::string_view where,
                    const InputRange<Number>& range, Number value, int code) {
  if (ReportOutOfRange(log, file, where, range, value)) throw code;
}
