#include "snow/snowmod.h"

#include "control/unbuilt.h"

schneemodellklasse::schneemodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                       StatisticsRegistryEntry* /*registry*/,
                                       std::int32_t /*registryCapacity*/,
                                       const std::string& sectionName,
                                       const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, true) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

void schneemodellklasse::SetExposureCorrectionGrid(double** grid) { exposureCorrectionGrid_ = grid; }
double** schneemodellklasse::GetSolidSnowStorageGrid() { return nullptr; }
std::int32_t schneemodellklasse::GetSnowMethod() const { return moduleOn_ != 0 ? moduleMethod_ : 0; }
void schneemodellklasse::BindSnowInputs(std::int32_t) {}
void schneemodellklasse::LinkSnowLakes(const std::string&) {}
void schneemodellklasse::SetHeatTransferFlag(bool) {}
void schneemodellklasse::BindSoilSnowStacks(bool, SoilRecord*, double) {}
void schneemodellklasse::SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                                        std::int32_t repairAfterDump, std::int64_t maxDumpFiles) {
  dumpMode_ = dumpMode;
  closeAfterDump_ = closeAfterDump;
  repairAfterDump_ = repairAfterDump;
  maxDumpFiles_ = maxDumpFiles;
}
void schneemodellklasse::SetQgArrays(double** qg) {
  qg_ = qg;
  status_ = 1;
}
void schneemodellklasse::ReadSnowStorage(const std::string&, std::int32_t) {}
void schneemodellklasse::SnowTimestep(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                      std::int64_t) {}
void schneemodellklasse::SnowEndOfStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                       std::int64_t) {}
void schneemodellklasse::FlushStatistics() {}
void schneemodellklasse::Release() { teilmodellklasse::Release(); }
