#pragma once
// Bounds of the values that a reader takes from its input. Each reader keeps
// its bounds in one table, so that they can be reviewed in one place, and
// refuses a value outside them with one FATAL entry that names the file, the
// section or table entry, the key and the value.

#include <string_view>

#include "framework/diaglog.h"

template <typename Number>
struct InputRange {
  const char* key;  // as the message names it
  Number lowest;
  Number highest;

  // False for nan as well.
  constexpr bool Holds(Number value) const { return value >= lowest && value <= highest; }
};

// Logs "FATAL: <file>, <where>, <key>: <value> is outside <lowest> to
// <highest>" and throws code, unless the range holds the value.
template <typename Number>
void RequireInRange(DiagnosticsLog& log, std::string_view file, std::string_view where,
                    const InputRange<Number>& range, Number value, int code) {
  if (range.Holds(value)) return;
  log << "FATAL: " << std::string(file) << ", " << std::string(where) << ", " << range.key << ": " << value
      << " is outside " << range.lowest << " to " << range.highest << "[end-entry]";
  throw code;
}
