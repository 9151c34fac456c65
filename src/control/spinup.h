#pragma once
// Hydrologic response units of the SpinUp: cells with the same classes of a
// few chosen grids share one master cell.

#include <cstdint>
#include <string>
#include <vector>

struct HydrologicResponseUnit {
  std::int64_t id = 0;  // 1, 2, ... per process; 0 for the leading empty record
  std::string key;
  std::int32_t masterRow = 0;
  std::int32_t masterColumn = 0;
  std::int64_t reserved = 0;
};

// Element 0 is the empty record.
using HruList = std::vector<HydrologicResponseUnit>;
