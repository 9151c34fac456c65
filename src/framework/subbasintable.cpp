/*
 * Splits a table file into non-blank lines and takes numbers from a line one by one. The caller
 * carries at from call to call, and a failed read leaves it in place.
 */
#include "framework/subbasintable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool ReadTableLine(std::FILE* file, std::string& line) {
  for (;;) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    // Tested before the end of file, so a last line without a line end still counts.
    if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) return true;
    if (c == EOF) return false;
  }
}

bool NextTableInt(const std::string& line, std::size_t& at, int& value) {
  const char* start = line.c_str() + at;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  at += static_cast<std::size_t>(end - start);
  return true;
}

bool NextTableDouble(const std::string& line, std::size_t& at, double& value) {
  const char* start = line.c_str() + at;
  char* end = nullptr;
  value = std::strtod(start, &end);
  // Unlike NextTableInt, a failure here has already overwritten value with 0.
  if (end == start) return false;
  at += static_cast<std::size_t>(end - start);
  return true;
}
