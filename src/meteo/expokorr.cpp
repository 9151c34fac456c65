#include "meteo/expokorr.h"

#include "control/unbuilt.h"

expokorrklasse::expokorrklasse(std::int32_t& error, DiagnosticsLog& log,
                               StatisticsRegistryEntry* /*registry*/,
                               std::int32_t /*registryCapacity*/, const std::string& sectionName,
                               const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, true) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

void expokorrklasse::CalcRadiationCorrection(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                             std::int64_t) {}
double** expokorrklasse::GetRadiationCorrectionGrid() { return nullptr; }
void expokorrklasse::Release() { teilmodellklasse::Release(); }
