#include "meteo/regsuper.h"

#include "control/unbuilt.h"

RegionalSuperposition::RegionalSuperposition(std::int32_t& error, DiagnosticsLog& log,
                                             StatisticsRegistryEntry* /*registry*/,
                                             std::int32_t /*registryCapacity*/,
                                             const std::string& sectionName,
                                             const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
  if (error != 0) throw error;
} catch (int code) {
  error = code;
}

void RegionalSuperposition::WriteOutput() {}
void RegionalSuperposition::FlushStatistics() {}
void RegionalSuperposition::Run(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                 std::int64_t month, std::int64_t year) {
  currentDate_ = {minute, hour, day, month, year};
}
void RegionalSuperposition::Release() { teilmodellklasse::Release(); }
