#pragma once
// `irrigationclass`: irrigation amounts from groundwater or surface water by
// the rules of the irrigation table. Section "[irrigation]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"
#include "unsatzone/riverflow.h"


class irrigationclass : public teilmodellklasse {
 public:
  // zones: the soil model's subbasin table, in place of the domain's. The
  // irrigation table comes with the settings. Failures go to error.
  irrigationclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                  std::int32_t registryCapacity, const std::string& sectionName,
                  const ZoneTableView& zones, const SubmodelSettings& settings);

  virtual void CalcIrrigation(std::int64_t minute, std::int64_t hour, std::int64_t day,
                              std::int64_t month, std::int64_t year);
  // The unsaturated zone's Qg, [tracer 0..T][subbasin 1..S].
  virtual void SetQgArrays(double** qg);
  // The surface-water zone records, handed to the channel routing; null when off.
  virtual ZoneRecord* GetZoneTable();
  virtual void SetRiverflowTable(riverflow_table* table);
  // The routing's structures. With irrigation on and routing off these end
  // the run with code 60.
  virtual void SetMaxIrrigationArrays(double** maxirrig, double** maxirrigFromReservoirs);
  virtual void SetRoutingTargetArray(std::int32_t** target);
  virtual void SetAbfrelArray(double** abfrel);
  virtual void BindIrrigationTracers();
  virtual void FlushStatistics();
  void Release() override;

 protected:
  // The routing's structures, not owned; kept only while the module is on.
  double** maxIrrigation_ = nullptr;
  double** maxIrrigationFromReservoirs_ = nullptr;
  std::int32_t** routingTarget_ = nullptr;
  double** abfrel_ = nullptr;

 private:
  // Logs the missing routing structure and throws 60.
  [[noreturn]] void RefuseWithoutRouting(const char* head, const char* detail);
};
