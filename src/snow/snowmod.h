#pragma once
// `schneemodellklasse`: snow accumulation, melt, redistribution and
// glaciers. Section "[snow_model]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class SoilRecord;

class schneemodellklasse : public teilmodellklasse {
 public:
  // Failures go to error.
  schneemodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                     std::int32_t registryCapacity, const std::string& sectionName,
                     const SubmodelSettings& settings);

  // The radiation correction's grid (null when that module is off).
  virtual void SetExposureCorrectionGrid(double** grid);
  // "snowstorage_solid" (mm water equivalent) when the module is on, else null.
  virtual double** GetSolidSnowStorageGrid();
  // The snow method, 0 when the module is off.
  virtual std::int32_t GetSnowMethod() const;
  // Rain/snow split of the section: "transzone" (K) and "T0R" (deg C).
  double GetTranszone() const { return transzone_; }
  double GetT0R() const { return t0r_; }
  // interceptionFirst 1: the interception's throughfall is the input water,
  // 0: "precipitation".
  virtual void BindSnowInputs(std::int32_t interceptionFirst);
  virtual void LinkSnowLakes(const std::string& lakeSection);
  // The unsaturated zone's heat-transfer switch.
  virtual void SetHeatTransferFlag(bool on);
  // The unsaturated zone's layered snow: switch, snow type table (records of
  // [LayeredSnowProperties]) and fresh-snow temperature offset.
  virtual void BindSoilSnowStacks(bool layeredSnowOn, SoilRecord* snowTypeTable,
                                  double freshSnowTemperatureOffset);
  virtual void SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                              std::int32_t repairAfterDump, std::int64_t maxDumpFiles);
  // The unsaturated zone's Qg, [tracer 0..T][subbasin 1..S]; sets status 1.
  virtual void SetQgArrays(double** qg);
  virtual void ReadSnowStorage(const std::string& storageFileName, std::int32_t startFromState);
  virtual void SnowTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                            std::int64_t month, std::int64_t year);
  virtual void SnowEndOfStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();
  void Release() override;

 protected:
  double transzone_ = 0.0;  // K
  double t0r_ = 0.0;        // deg C
  double** exposureCorrectionGrid_ = nullptr;  // not owned
  double** qg_ = nullptr;                       // not owned
  std::int32_t dumpMode_ = 0, closeAfterDump_ = 0, repairAfterDump_ = 0;
  std::int64_t maxDumpFiles_ = 0;
};
