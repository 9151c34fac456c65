#pragma once
// `riverflow_table`: the per-subbasin record of river water. The unsaturated
// zone owns the array (index = subbasin index, record 0 unused); the channel
// routing fills it, the soil, the irrigation and the groundwater model read
// or change it. Processes exchange the records as they lie in memory, so the
// layout is fixed.

#include <cstddef>
#include <cstdint>

struct riverflow_table {
  double flow_mm[10] = {};          // [0] routed runoff, mm per step over the subbasin; [1..9] tracers
  double flowm3s = 0.0;             // m3/s
  double speed = 0.0;               // m/s, from the channel's water level-discharge table
  double area_km2 = 0.0;            // km2
  double reinfiltration = 0.0;      // m3/s taken by re-infiltration (the step's mean after reduction)
  double reinfiltration_sum = 0.0;  // sum over the sub-steps of reinfiltration / sub-step count
  std::int32_t routing_description = 0;  // routing description (1..) that routes the subbasin; 0: not routed
  std::int32_t routing_element = 0;      // element of the subbasin within that description
  // m3/s the soil may take from the river in the coming step whatever runs
  // off in it: the water its channel holds when the step begins, less the
  // water offered to irrigation from there. The routing takes from it what
  // this step's flow does not give.
  double soil_offer = 0.0;
};

// The exchange type of the records: nine blocks at these byte offsets.
static_assert(sizeof(riverflow_table) == 136, "records travel between processes as 136 bytes");
static_assert(offsetof(riverflow_table, flow_mm) == 0);
static_assert(offsetof(riverflow_table, flowm3s) == 80);
static_assert(offsetof(riverflow_table, speed) == 88);
static_assert(offsetof(riverflow_table, area_km2) == 96);
static_assert(offsetof(riverflow_table, reinfiltration) == 104);
static_assert(offsetof(riverflow_table, reinfiltration_sum) == 112);
static_assert(offsetof(riverflow_table, routing_description) == 120);
static_assert(offsetof(riverflow_table, routing_element) == 124);
static_assert(offsetof(riverflow_table, soil_offer) == 128);
static_assert(sizeof(riverflow_table::flow_mm) == 10 * sizeof(double) && sizeof(std::int32_t) == 4);
