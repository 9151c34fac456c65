#pragma once
// `unsatzonmodellklasse`: the unsaturated zone (Richards equation per cell,
// soil heat, layered snow, runoff concentration per subbasin). Section
// "[unsatzon_model]".

#include <cstdint>
#include <string>

#include "control/riverlink.h"
#include "framework/teilmod.h"

class SoilRecord;
// Per-subbasin river water record, rows 1..S; owned by this module and
// handed to the groundwater, irrigation and channel routing.
struct riverflow_table;

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // Failures go to error. The river-link lists stay the control-file
  // object's. The soil-model zone table is built here from
  // "zonegrid_soilmodel" (GetSoilModelZones).
  unsatzonmodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                       std::int32_t registryCapacity, const std::string& sectionName,
                       std::int32_t subStepCount, const RiverLinkLists& riverLinks,
                       const SubmodelSettings& settings);

  // Subbasin table of the soil model, handed in place of the domain's zone
  // table to the irrigation, groundwater and channel routing.
  const ZoneTableView& GetSoilModelZones() const { return soilModelZones_; }
  // Whether the run starts from the storage state file.
  std::int32_t GetStartFromState() const { return startFromState_; }
  // Set by the application: whether the groundwater module is on.
  void SetGroundwaterActive(bool on) { groundwaterActive_ = on; }

  virtual void FillablePoreVolume();
  // interceptionFirst chooses the order of "snowcover_outflow",
  // throughfall0 and "precipitation" as input water.
  virtual void SelectWaterInput(std::int32_t interceptionFirst);
  virtual void SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                              std::int32_t repairAfterDump, std::int64_t maxDumpFiles);
  // Positive when [heat_transfer] / [LayeredSnowModel] are on.
  virtual std::int32_t IsHeatTransferOn() const;
  virtual std::int32_t IsLayeredSnowOn() const;
  // The [LayeredSnowProperties] table and "dTOffsetFreshSnow".
  virtual SoilRecord* GetSnowTypeTable();
  virtual double GetFreshSnowTemperatureOffset() const;
  // Arrays [tracer 0..T][subbasin 1..S]: base flow QBb and runoff Qg.
  virtual double** GetQBbArrays();
  virtual double** GetQgArrays();
  // Recession constants of direct runoff and interflow per subbasin.
  virtual double* GetKelsqdArray();
  virtual double* GetKelsqiArray();
  virtual riverflow_table* GetRiverflowTable();
  // 1 when the surface routing is active.
  virtual void SetCouplingFlag(std::int32_t flag);
  virtual const std::string& GetStorageFileName() const;
  virtual void prepareMPIReinfiltration();
  // The coupled model's time step (minutes) for an external groundwater table.
  virtual void BindGroundwaterStorageCoeff(double externalTimeStep);
  virtual void UnsatStepBegin(std::int64_t minute, std::int64_t hour, std::int64_t day,
                              std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void UnsatSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void UnsatStepEnd(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year, std::int32_t subStep);
  // Writes the buffered control-point rows.
  virtual void WriteControlPointRows();
  virtual void AccumulatePreSpinUp(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                   std::int64_t month, std::int64_t year);
  virtual void FinishPreSpinUp();
  // Final outputs; its section of the storage state file is appended when
  // append is true, else the file is created.
  virtual void FinishUnsatModel(bool append);

 protected:
  RiverLinkLists riverLinks_;
  ZoneTableView soilModelZones_;
  std::int32_t startFromState_ = 0;
  bool groundwaterActive_ = false;
  std::int32_t couplingFlag_ = 0;
  std::string storageFileName_;
  std::int32_t dumpMode_ = 0, closeAfterDump_ = 0, repairAfterDump_ = 0;
  std::int64_t maxDumpFiles_ = 0;
};
