#include "routing/abfluss.h"

#include "control/unbuilt.h"

abflussmodellklasse::abflussmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                         StatisticsRegistryEntry* /*registry*/,
                                         std::int32_t /*registryCapacity*/,
                                         const std::string& sectionName, const ZoneTableView& zones,
                                         std::int32_t startFromState,
                                         const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName,
                       settings.WithZones(zones), false),
      startFromState_(startFromState) {
  error = RefuseIfSwitchedOn(log_, sectionName, moduleOn_);
} catch (int code) {
  error = code;
}

void abflussmodellklasse::ReadRoutingStorage(const std::string&, std::int32_t) {}
void abflussmodellklasse::InitRoutingNetwork() {}
void abflussmodellklasse::SetRoutingInput(double** qg) { routingInput_ = qg; }
void abflussmodellklasse::SetRiverflowTable(riverflow_table* table) { riverflowTable_ = table; }
std::int32_t** abflussmodellklasse::GetRoutingTargetArray() { return nullptr; }
double** abflussmodellklasse::GetAbfrelArray() { return nullptr; }
void abflussmodellklasse::SetZoneTable(ZoneRecord* table) { irrigationZones_ = table; }
double** abflussmodellklasse::GetMaxIrrigationArray() { return nullptr; }
double** abflussmodellklasse::GetMaxIrrigationFromReservoirsArray() { return nullptr; }
void abflussmodellklasse::FlushStatistics() {}
void abflussmodellklasse::RouteTimestep(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                        std::int64_t) {}
void abflussmodellklasse::InitLakeCells(std::int32_t) {}
void abflussmodellklasse::CollectReservoirs(ReservoirList&) {}
void abflussmodellklasse::ReadFormerRunRow() {}
// Without a former run's table the reader is at its end: a routing-only run
// makes one step instead of looping.
bool abflussmodellklasse::IsReaderAtModelDate() { return true; }
void abflussmodellklasse::GetReaderDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                                        std::int64_t& month, std::int64_t& year) {
  minute = hour = day = month = year = -9999;
}
void abflussmodellklasse::Release() { teilmodellklasse::Release(); }
