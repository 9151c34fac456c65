#pragma once
// Divisions of the harness domain among 1, 2 or 3 processes: by blocks of
// rows, and interleaved so that neighbouring cells of a row differ.

#include <string>
#include <vector>

namespace snowtest {

inline std::vector<std::string> Regions(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 2 2 1 1 .", ". 1 1 0 0 .", ". 0 0 0 2 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 1 1 1 1 .", ". 0 0 1 1 .", ". 0 0 0 0 .", ". . . . . ."};
  return {". . . . . .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". 0 0 0 0 .", ". . . . . ."};
}
inline std::vector<std::string> Interleaved(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 0 1 2 0 .", ". 1 2 0 1 .", ". 2 0 1 2 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 0 1 0 1 .", ". 1 0 1 0 .", ". 0 1 0 1 .", ". . . . . ."};
  return Regions(1);
}

}  // namespace snowtest
