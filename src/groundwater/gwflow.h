#pragma once
// `gwflowclass`: the groundwater flow model. Section "[groundwater_flow]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

// The unsaturated zone's per-subbasin river water record.
struct riverflow_table;

class gwflowclass : public teilmodellklasse {
 public:
  // zones: the soil model's subbasin table, in place of the domain's.
  // Failures go to error.
  gwflowclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
              std::int32_t registryCapacity, const std::string& sectionName,
              std::int32_t subStepCount, const ZoneTableView& zones,
              const SubmodelSettings& settings);

  virtual void SetRiverflowTable(riverflow_table* table);
  // The unsaturated zone's Qg, [tracer 0..T][subbasin 1..S].
  virtual void SetQgArrays(double** qg);
  virtual void BeginStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                         std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void SolveHeads(std::int64_t minute, std::int64_t hour, std::int64_t day,
                          std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void EndStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                       std::int64_t month, std::int64_t year, std::int32_t subStep);
  // Writes the buffered statistics and control-point flux rows.
  virtual void FlushOutputs();
  void Release() override;

 protected:
  riverflow_table* riverflowTable_ = nullptr;  // not owned
  double** qg_ = nullptr;                       // not owned
};
