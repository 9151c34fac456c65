#pragma once
// `surfaceroutingclass`: routing of surface runoff over the grid and per
// subbasin. Section "[SurfaceRoutingModel]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class surfaceroutingclass : public teilmodellklasse {
 public:
  // Failures go to error.
  surfaceroutingclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                      std::int32_t registryCapacity, const std::string& sectionName,
                      std::int32_t subStepCount, const SubmodelSettings& settings);

  virtual void SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                              std::int32_t repairAfterDump, std::int64_t maxDumpFiles);
  // The unsaturated zone's base flow QBb, [tracer 0..T][subbasin 1..S], and
  // its recession constants of direct runoff and interflow per subbasin.
  virtual void SetQBbArrays(double** qbb);
  virtual void SetKelsqdArray(double* kelsqd);
  virtual void SetKelsqiArray(double* kelsqi);
  virtual void ReadSurfaceRoutingStorage(const std::string& storageFileName,
                                         std::int32_t startFromState);
  // Its runoff per subbasin, [tracer 0..T][subbasin 1..S], for the channel routing.
  virtual double** GetQgArrays();
  virtual void SurfaceRoutingStepBegin(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                       std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void SurfaceRoutingSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void RouteSubbasinOutflow(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                    std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void FlushStatistics();
  // Final outputs; its section of the storage state file is appended when
  // append is true, else the file is created.
  virtual void FinishSurfaceRouting(bool append);

 protected:
  double** qbb_ = nullptr;     // not owned
  double* kelsqd_ = nullptr;   // not owned
  double* kelsqi_ = nullptr;   // not owned
  std::int32_t dumpMode_ = 0, closeAfterDump_ = 0, repairAfterDump_ = 0;
  std::int64_t maxDumpFiles_ = 0;
};
