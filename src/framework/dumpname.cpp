/*
 * Builds the process and date parts of dump file names, zero-padding single digits: 2024, 3, 7, 15
 * gives 2024030715.
 */
#include "framework/dumpname.h"

namespace {

std::string TwoDigits(std::int64_t value) {
  return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::string DumpNamePrefix(int process) { return "MPI_" + std::to_string(process) + "_"; }

std::string DumpDateStamp(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
  return std::to_string(year) + TwoDigits(month) + TwoDigits(day) + TwoDigits(hour);
}
