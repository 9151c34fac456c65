#pragma once
// The irrigation table of the control file's "[irrigation_table]": per
// irrigation code, how irrigation is triggered (dated events, a schedule text
// expanded into dated events, soil suction, or the ratio of real to potential
// evapotranspiration) and where the water comes from.
// Every failure is logged once as FATAL and thrown as int 29; a missing
// section is the control-file error 17.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;
class modelobject;

// Month lengths of the model calendar, indexed 1..12; February as the model
// time settings fix it.
using MonthLengthTable = std::array<std::int32_t, 13>;

// Soil-model kind from which on the irrigation table exists (Richards builds).
inline constexpr int kIrrigationSoilModelKind = 2;

struct IrrigationEntry {
  IrrigationEntry() = default;
  explicit IrrigationEntry(std::int32_t entryCode) : code(entryCode) {}

  std::int32_t code = 0;
  std::string name;
  // 1 dated table, 2 schedule text, 3 suction controlled, 4 controlled by the
  // ratio of real to potential evapotranspiration; others are kept as read.
  std::int32_t method = 0;
  std::int32_t origin = 0;  // water source, 1 or 2
  double psi_dry = 0;       // suction at which irrigation starts
  double psi_wet = 0;       // suction up to which the soil is irrigated
  double minEtrEtp = 0;
  // Methods 1 and 2: events 1..dateCount; the arrays hold dateCount + 1
  // elements. Other methods: no arrays.
  std::int32_t dateCount = 0;
  std::vector<std::int64_t> month;
  std::vector<std::int64_t> day;
  std::vector<double> amount;  // mm per day
};

// Slots 1..N hold the entries in section order; slot 0 holds no rule and its
// code holds N.
using IrrigationTable = std::vector<IrrigationEntry>;

// Reads the entries from the control-file stream positioned at the line after
// the "[irrigation_table]" header.
// A suction, ratio, date or amount outside its range ends with 29 naming
// source (file and section), the entry, the key and the value; so does text
// after the last entry that is neither blank nor a comment.
IrrigationTable ReadIrrigationEntries(std::FILE* controlFile, DiagnosticsLog& log,
                                      const MonthLengthTable& monthLengths,
                                      std::string_view source = "[irrigation_table]");

// For soil-model kinds from kIrrigationSoilModelKind on: reads the switch,
// the first value of "[irrigation]", from the control object's file (open
// stream controlFile) and, unless it is 0, the table. No table otherwise.
std::optional<IrrigationTable> ReadIrrigationTable(modelobject& control, std::FILE* controlFile,
                                                   const MonthLengthTable& monthLengths,
                                                   int soilModelKind,
                                                   std::int32_t& irrigationSwitch);

// Appends the events of a schedule text (the rest of a method-2 line) to the
// entry and sets its dateCount; position is the entry's slot, for messages.
void ExpandIrrigationSchedule(IrrigationEntry& entry, DiagnosticsLog& log,
                              const std::string& scheduleText, int position,
                              const MonthLengthTable& monthLengths);

// Logs the description of the accepted rule forms for the entry at the
// position and throws 29.
[[noreturn]] void IrrigationRuleError(DiagnosticsLog& log, int position);
