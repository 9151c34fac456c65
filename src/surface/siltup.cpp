#include "surface/siltup.h"

#include "control/unbuilt.h"

siltingupclass::siltingupclass(std::int32_t& error, DiagnosticsLog& log,
                               StatisticsRegistryEntry* /*registry*/,
                               std::int32_t /*registryCapacity*/, const std::string& sectionName,
                               const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

void siltingupclass::SetSiltingUpInputOrder(std::int32_t) {}
void siltingupclass::SiltingUpTimestep(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                       std::int64_t) {}
void siltingupclass::FlushStatistics() {}
void siltingupclass::Release() { teilmodellklasse::Release(); }
