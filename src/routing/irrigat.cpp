#include "routing/irrigat.h"

#include "control/unbuilt.h"

irrigationclass::irrigationclass(std::int32_t& error, DiagnosticsLog& log,
                                 StatisticsRegistryEntry* /*registry*/,
                                 std::int32_t /*registryCapacity*/, const std::string& sectionName,
                                 const ZoneTableView& zones, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName,
                       settings.WithZones(zones), true) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

// An irrigation that is off keeps nothing.
void irrigationclass::CalcIrrigation(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                     std::int64_t) {}
void irrigationclass::SetQgArrays(double**) {}
ZoneRecord* irrigationclass::GetZoneTable() { return nullptr; }
void irrigationclass::SetRiverflowTable(riverflow_table*) {}
void irrigationclass::SetMaxIrrigationArrays(double**, double**) {}
void irrigationclass::SetRoutingTargetArray(std::int32_t**) {}
void irrigationclass::SetAbfrelArray(double**) {}
void irrigationclass::BindIrrigationTracers() {}
void irrigationclass::FlushStatistics() {}
void irrigationclass::Release() { teilmodellklasse::Release(); }
