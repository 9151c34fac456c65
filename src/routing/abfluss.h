#pragma once
// `abflussmodellklasse`: channel routing with reservoirs and lakes; in
// routing-only runs it reads a former run's runoff table, which paces the
// run. Section "[routing_model]".

#include <cstdint>
#include <string>
#include <vector>

#include "framework/teilmod.h"

// A reservoir of a routing element; the data assimilation receives them.
class SP_class;
using ReservoirList = std::vector<SP_class*>;
// The unsaturated zone's per-subbasin river water record.
struct riverflow_table;

class abflussmodellklasse : public teilmodellklasse {
 public:
  // zones: the soil model's subbasin table (the domain's in routing-only
  // runs); startFromState: the unsaturated zone's flag (0 in routing-only
  // runs). Failures go to error. Routing-only runs keep this module.
  abflussmodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                      std::int32_t registryCapacity, const std::string& sectionName,
                      const ZoneTableView& zones, std::int32_t startFromState,
                      const SubmodelSettings& settings);

  virtual void ReadRoutingStorage(const std::string& storageFileName, std::int32_t startFromState);
  virtual void InitRoutingNetwork();
  // Runoff to route, [tracer 0..T][subbasin 1..S].
  virtual void SetRoutingInput(double** qg);
  virtual void SetRiverflowTable(riverflow_table* table);
  // Tributary list, downstream table, element table.
  virtual std::int32_t** GetRoutingTargetArray();
  // Relative subbasin areas and a second array of ones.
  virtual double** GetAbfrelArray();
  // The irrigation's surface-water zone records.
  virtual void SetZoneTable(ZoneRecord* table);
  // Per tracer 0..T, one value per subbasin 0..S.
  virtual double** GetMaxIrrigationArray();
  virtual double** GetMaxIrrigationFromReservoirsArray();
  virtual void FlushStatistics();
  virtual void RouteTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year);
  virtual void InitLakeCells(std::int32_t interceptionFirst);
  // Appends every reservoir, in routing order.
  virtual void CollectReservoirs(ReservoirList& reservoirs);
  // Reads the next row of the former run's table into the routing input.
  virtual void ReadFormerRunRow();
  // True when the former run's table is exhausted or at the end date.
  virtual bool IsReaderAtModelDate();
  virtual void GetReaderDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                             std::int64_t& month, std::int64_t& year);
  // Lakes, handed to the data assimilation when the count is not 0: the
  // lake-cell table holds one count per process.
  std::int32_t GetLakeCount() const { return lakeCount_; }
  std::int64_t* GetLakeRecords() { return nullptr; }
  void Release() override;

 protected:
  std::int32_t startFromState_ = 0;
  std::int32_t lakeCount_ = 0;
  double** routingInput_ = nullptr;             // not owned
  riverflow_table* riverflowTable_ = nullptr;  // not owned
  ZoneRecord* irrigationZones_ = nullptr;       // not owned
};
