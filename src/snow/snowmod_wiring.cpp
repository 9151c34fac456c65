// What the application hands the snow model after construction, and what the
// snow model hands its neighbours.

#include "snow/snowmod.h"

void schneemodellklasse::SetExposureCorrectionGrid(double** grid) { exposureCorrectionGrid_ = grid; }
double** schneemodellklasse::GetSolidSnowStorageGrid() { return nullptr; }
std::int32_t schneemodellklasse::GetSnowMethod() const { return moduleOn_ != 0 ? moduleMethod_ : 0; }
void schneemodellklasse::BindSnowInputs(std::int32_t) {}
void schneemodellklasse::BindSnowMeteoInputs(bool) {}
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
void schneemodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                           StatisticsRegistryEntry* registry, std::int32_t capacity) {
  teilmodellklasse::InitModuleTracers(err, count, rows, registry, capacity);
}
void schneemodellklasse::ReleaseTracerGrids() { teilmodellklasse::ReleaseTracerGrids(); }
