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

// Two values that bound each other: a minimum and its maximum, a part and its
// whole, a day and the next that must follow it. Checked as one rule where
// both are read, so that the message names both.
struct InputOrder {
  const char* lowerKey;
  const char* upperKey;
  bool equalAllowed = true;  // false: the upper value must lie above the lower

  template <typename Number>
  constexpr bool Holds(Number lower, Number upper) const {
    return equalAllowed ? lower <= upper : lower < upper;
  }
};

// Logs "FATAL: <file>, <where>, <lowerKey>: <lower> is above <upperKey>
// <upper>" ("is not below" where the two may not be equal), with " of
// <upperSource>" after it when the upper value comes from elsewhere, and
// returns true, unless the order holds.
template <typename Number>
bool ReportOutOfOrder(DiagnosticsLog& log, std::string_view file, std::string_view where, const InputOrder& order,
                      Number lower, Number upper, std::string_view upperSource = {}) {
  if (order.Holds(lower, upper)) return false;
  log << "FATAL: " << std::string(file) << ", " << std::string(where) << ", " << order.lowerKey << ": " << lower
      << (order.equalAllowed ? " is above " : " is not below ") << order.upperKey << " " << upper
      << (upperSource.empty() ? std::string() : " of " + std::string(upperSource)) << "[end-entry]";
  return true;
}

// The same, then throws code.
template <typename Number>
void RequireInOrder(DiagnosticsLog& log, std::string_view file, std::string_view where, const InputOrder& order,
                    Number lower, Number upper, int code) {
  if (ReportOutOfOrder(log, file, where, order, lower, upper)) throw code;
}
