#include "groundwater/gwflow.h"

#include "control/unbuilt.h"

gwflowclass::gwflowclass(std::int32_t& error, DiagnosticsLog& log,
                         StatisticsRegistryEntry* /*registry*/, std::int32_t /*registryCapacity*/,
                         const std::string& sectionName, std::int32_t subStepCount,
                         const ZoneTableView& zones, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName,
                       settings.WithZones(zones), false) {
  subStepCount_ = subStepCount;
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

void gwflowclass::SetRiverflowTable(riverflow_table* table) { riverflowTable_ = table; }
void gwflowclass::SetQgArrays(double** qg) { qg_ = qg; }
void gwflowclass::BeginStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                            std::int32_t) {}
void gwflowclass::SolveHeads(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                             std::int32_t) {}
void gwflowclass::EndStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                          std::int32_t) {}
void gwflowclass::FlushOutputs() {}
void gwflowclass::Release() { teilmodellklasse::Release(); }
