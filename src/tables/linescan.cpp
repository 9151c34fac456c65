/*
 * Splits control-file input into whole lines and then numbers; each scan parses from an offset
 * that moves on only after a successful read, so calls can be chained along one line.
 */
#include "tables/linescan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tables_detail {

bool ReadWholeLine(std::FILE* file, std::string& line) {
  line.clear();
  int c;
  while ((c = std::getc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

bool ScanInt(const std::string& text, std::size_t& pos, std::int64_t& value) {
  if (pos >= text.size()) return false;
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a leftover ERANGE would reject a good
  // number.
  errno = 0;
  const long long read = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  value = read;
  pos += static_cast<std::size_t>(end - start);
  return true;
}

bool ScanInt(const std::string& text, std::size_t& pos, std::int32_t& value) {
  std::size_t at = pos;
  std::int64_t wide = 0;
  // 3000000000 passes the 64-bit scan but fails here; scanning with a copy leaves pos unmoved.
  if (!ScanInt(text, at, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  value = static_cast<std::int32_t>(wide);
  pos = at;
  return true;
}

bool ScanDouble(const std::string& text, std::size_t& pos, double& value) {
  if (pos >= text.size()) return false;
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  // No range check here: 1e999 reads as infinity and succeeds.
  const double read = std::strtod(start, &end);
  if (end == start) return false;
  value = read;
  pos += static_cast<std::size_t>(end - start);
  return true;
}

}  // namespace tables_detail
