#pragma once
// Hydrologic response units of the SpinUp: cells with the same classes of a
// few chosen grids form one unit, computed at its master cell only.

#include <cstdint>
#include <string>
#include <vector>

struct HydrologicResponseUnit {
  std::int64_t id = 0;  // 1, 2, ... per process; 0 for the leading empty record
  std::string key;      // one "%04.0lf'" part per classification grid
  std::int32_t masterRow = 0;
  std::int32_t masterColumn = 0;
  std::int64_t reserved = 0;  // set to 0 here; its use lies with the sub-models
};

// Indexed by unit id: element 0 is the empty record, element i the unit i.
using HruList = std::vector<HydrologicResponseUnit>;
