#include "surface/surfrout.h"

#include "control/unbuilt.h"

surfaceroutingclass::surfaceroutingclass(std::int32_t& error, DiagnosticsLog& log,
                                         StatisticsRegistryEntry* /*registry*/,
                                         std::int32_t /*registryCapacity*/,
                                         const std::string& sectionName, std::int32_t subStepCount,
                                         const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  subStepCount_ = subStepCount;
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

void surfaceroutingclass::SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                                         std::int32_t repairAfterDump, std::int64_t maxDumpFiles) {
  dumpMode_ = dumpMode;
  closeAfterDump_ = closeAfterDump;
  repairAfterDump_ = repairAfterDump;
  maxDumpFiles_ = maxDumpFiles;
}
void surfaceroutingclass::SetQBbArrays(double** qbb) { qbb_ = qbb; }
void surfaceroutingclass::SetKelsqdArray(double* kelsqd) { kelsqd_ = kelsqd; }
void surfaceroutingclass::SetKelsqiArray(double* kelsqi) { kelsqi_ = kelsqi; }
void surfaceroutingclass::ReadSurfaceRoutingStorage(const std::string&, std::int32_t) {}
double** surfaceroutingclass::GetQgArrays() { return nullptr; }
void surfaceroutingclass::SurfaceRoutingStepBegin(std::int64_t, std::int64_t, std::int64_t,
                                                  std::int64_t, std::int64_t, std::int32_t) {}
void surfaceroutingclass::SurfaceRoutingSubStep(std::int64_t, std::int64_t, std::int64_t,
                                                std::int64_t, std::int64_t, std::int32_t) {}
void surfaceroutingclass::RouteSubbasinOutflow(std::int64_t, std::int64_t, std::int64_t,
                                               std::int64_t, std::int64_t, std::int32_t) {}
void surfaceroutingclass::FlushStatistics() {}
void surfaceroutingclass::FinishSurfaceRouting(bool) {}
