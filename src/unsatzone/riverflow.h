#pragma once
// `riverflow_table`: the per-subbasin record of river water. The unsaturated
// zone owns the array (index = subbasin index, record 0 unused); the channel
// routing fills it, the soil, the irrigation and the groundwater model read
// or change it. Processes exchange it as raw bytes, so the layout is fixed.

#include <cstddef>
#include <cstdint>

struct riverflow_table {
  double flow_mm[10] = {};          // [0] routed runoff, mm per step over the subbasin; [1..9] tracers
  double flowm3s = 0.0;             // m3/s
  double speed = 0.0;               // m/s, from the channel's water level-discharge table
  double area_km2 = 0.0;            // km2
  double reinfiltration = 0.0;      // m3/s taken by re-infiltration (the step's mean after reduction)
  double reinfiltration_sum = 0.0;  // sum over the sub-steps of reinfiltration / sub-step count
  std::int32_t routing_description = 0;  // routing element (1..) of the subbasin; 0: not routed
  std::int32_t routing_element = 0;      // channel of the subbasin within that element
};
static_assert(sizeof(riverflow_table) == 128, "records travel between processes as 128 bytes");
static_assert(offsetof(riverflow_table, flowm3s) == 80 && offsetof(riverflow_table, routing_description) == 120,
              "the exchange type addresses the fields by byte offset");
