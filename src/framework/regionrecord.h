#pragma once
// One regression region of the region ranking: the centre of its cells and
// their count. Broadcast field by field, never as raw bytes.

#include <cstdint>

struct RegionRecord {
  std::int32_t centreRow = 0;     // mean row, truncated
  std::int32_t centreColumn = 0;  // mean column, truncated
  double meanRow = 0.0;
  double meanColumn = 0.0;
  double cellCount = 0.0;
};
