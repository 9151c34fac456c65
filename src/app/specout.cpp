#include "app/specout.h"

#include "control/unbuilt.h"

SpecialOutputClass::SpecialOutputClass(std::int32_t& error, DiagnosticsLog& log,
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

void SpecialOutputClass::SampleSpecialOutputs(std::int64_t, std::int64_t, std::int64_t,
                                              std::int64_t, std::int64_t, std::int32_t,
                                              std::int32_t) {}
void SpecialOutputClass::FlushSpecialOutputs() {}
void SpecialOutputClass::Release() { teilmodellklasse::Release(); }
