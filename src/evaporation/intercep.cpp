#include "evaporation/intercep.h"

#include "control/unbuilt.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                                     StatisticsRegistryEntry* /*registry*/,
                                                     std::int32_t /*registryCapacity*/,
                                                     const std::string& sectionName,
                                                     const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

std::int32_t interzeptionsmodellklasse::GetMethod() const {
  return moduleOn_ != 0 ? moduleMethod_ : 0;
}
void interzeptionsmodellklasse::SetSnowSplit(double transzone, double t0r) {
  transzone_ = transzone;
  t0r_ = t0r;
}
void interzeptionsmodellklasse::CalcInterception(std::int64_t, std::int64_t, std::int64_t,
                                                 std::int64_t, std::int64_t) {}
void interzeptionsmodellklasse::FlushStatistics() {}
void interzeptionsmodellklasse::Release() { teilmodellklasse::Release(); }
