#pragma once
// `SP_class`: one reservoir of a routing element. Only what the element needs
// before the reservoirs are modelled.

#include <cstdint>
#include <vector>

// Flag per routing subbasin code: a set flag means the subbasin's channel is
// hydraulically connected to a reservoir and is not routed.
using HydraulicConnectionTable = std::vector<std::int32_t>;

class SP_class {
 public:
  virtual ~SP_class() = default;
  // Writes the buffered output rows.
  virtual void FlushSpeicher();
};
