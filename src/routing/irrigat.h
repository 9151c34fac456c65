#pragma once
// `irrigationclass`: irrigation amounts from groundwater or surface water by
// the rules of the irrigation table. Section "[irrigation]". Process 0 does
// the cell work on whole grids, between a gather of the inputs and a scatter
// of the results; the water reaches the later models through "precipitation".

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "tables/irrigtab.h"
#include "unsatzone/riverflow.h"


class irrigationclass : public teilmodellklasse {
 public:
  // zones: the soil model's subbasin table, in place of the domain's. The
  // irrigation table comes with the settings. Failures go to error.
  irrigationclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                  std::int32_t registryCapacity, const std::string& sectionName,
                  const ZoneTableView& zones, const SubmodelSettings& settings);
  ~irrigationclass() override;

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
  // The base set-up, then each tracer's input concentration grid.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;
  void Release() override;

  enum TableId : int { kGroundwaterTable, kSurfaceWaterTable, kTableCount };

 protected:
  struct NamedOutput {
    std::string fileName;
    std::int32_t code = 0;
  };
  // The grids the step reads, by pool slot.
  enum GridId : int {
    kPrecipitation,
    kCodes,
    kMaxPumping,
    kAmounts,
    kSb1,
    kSbLow,
    kSbHigh,
    kEtrEtp,
    kRootDepth,
    kGridCount
  };

  void Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void ReadSection();
  void BindGrids();
  void CreateTables(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);

  // The step (irrigat_step.cpp).
  // The grid with the current values of every row on process 0: gathered in
  // place where it holds every row there, else into a whole copy that the
  // step frees.
  double** GatherWhole(int slot);
  // Sends every process its cells of the grid of the slot from the whole
  // grid that GatherWhole gave for it; process 0's strip gets its own.
  void ScatterWhole(int slot, double** whole);
  void FreeGatheredCopies();
  void ComputeCellAmounts(std::int64_t month, std::int64_t day);
  void LimitSurfaceWater();
  void MixTracersAndAddToPrecipitation();
  // The per-subbasin sums of the two tables; kept whether or not a table
  // writes a file, as the routing reads the surface-water records.
  void ClearRecords(int table);
  void AddToRecord(int table, int r, int c, std::int32_t zone, double value);
  std::int32_t SubbasinOfCell(int r, int c) const;

  std::span<const IrrigationEntry> rules_;  // entries 0..N, not owned
  std::array<NamedOutput, kTableCount> tableOutputs_{};
  std::array<OwnedZoneTable, kTableCount> tables_{};
  std::array<int, kGridCount> slots_{};
  std::array<double**, kGridCount> whole_{};  // this step's whole grids on process 0
  int subbasinSlot_ = 0;                      // "zonegrid_soilmodel"
  std::vector<double**> gatheredCopies_;

  // Per subbasin 0..n, sized at construction.
  std::vector<double> demand_, valueSums_, areas_, relativeAreas_, reservoirShare_, factors_;
  bool limitActive_ = false;

  // The routing's structures and the soil's tables, not owned; kept only
  // while the module is on.
  double** qg_ = nullptr;
  riverflow_table* riverflow_ = nullptr;
  double** maxIrrigation_ = nullptr;
  double** maxIrrigationFromReservoirs_ = nullptr;
  std::int32_t** routingTarget_ = nullptr;
  double** abfrel_ = nullptr;
  // Per tracer 1..T: the slots of the soil storage's and the water input's
  // concentration grids, and this step's whole grids of them on process 0.
  std::vector<int> soilTracerSlots_, inputTracerSlots_;
  std::vector<double**> soilTracerWhole_, inputTracerWhole_;

 private:
  // Logs the missing routing structure and throws 60.
  [[noreturn]] void RefuseWithoutRouting(const char* head, const char* detail);
};
