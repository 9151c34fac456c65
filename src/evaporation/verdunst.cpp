#include "evaporation/verdunst.h"

#include "control/unbuilt.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                                   StatisticsRegistryEntry* /*registry*/,
                                                   std::int32_t /*registryCapacity*/,
                                                   const std::string& sectionName,
                                                   const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

// Grids are kept only by an active module.
void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (moduleOn_ != 0) radiationCorrectionGrid_ = grid;
}
void verdunstungsmodellklasse::SetSolidSnowStorageGrid(double** grid) {
  if (moduleOn_ != 0) solidSnowStorageGrid_ = grid;
}
void verdunstungsmodellklasse::SetSnowMethod(std::int32_t method) { snowMethod_ = method; }
void verdunstungsmodellklasse::InitLakes(const std::string&) {}
void verdunstungsmodellklasse::CalcPotentialET(std::int64_t, std::int64_t, std::int64_t,
                                               std::int64_t, std::int64_t) {}
void verdunstungsmodellklasse::CalcSnowEvaporation(std::int64_t, std::int64_t, std::int64_t,
                                                   std::int64_t, std::int64_t) {}
void verdunstungsmodellklasse::BeginRealETStep(std::int64_t, std::int64_t, std::int64_t,
                                               std::int64_t, std::int64_t, std::int32_t) {}
void verdunstungsmodellklasse::RealETSubStep(std::int64_t, std::int64_t, std::int64_t,
                                             std::int64_t, std::int64_t, std::int32_t) {}
void verdunstungsmodellklasse::EndRealETStep(std::int64_t, std::int64_t, std::int64_t,
                                             std::int64_t, std::int64_t, std::int32_t) {}
void verdunstungsmodellklasse::FlushStatistics() {}
void verdunstungsmodellklasse::Release() { teilmodellklasse::Release(); }
