#include "unsatzone/unsatzon.h"

#include "control/unbuilt.h"

unsatzonmodellklasse::unsatzonmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                           StatisticsRegistryEntry* /*registry*/,
                                           std::int32_t /*registryCapacity*/,
                                           const std::string& sectionName, std::int32_t subStepCount,
                                           const RiverLinkLists& riverLinks,
                                           const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false),
      riverLinks_(riverLinks),
      // Until "zonegrid_soilmodel" is ranked here, the domain's zones stand in,
      // so that the modules built with this table still read their sections.
      soilModelZones_{settings.zoneTable, settings.zoneIndexByCode, settings.zoneCount,
                      settings.maxZoneCode} {
  subStepCount_ = subStepCount;
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

void unsatzonmodellklasse::FillablePoreVolume() {}
void unsatzonmodellklasse::SelectWaterInput(std::int32_t) {}
void unsatzonmodellklasse::SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                                          std::int32_t repairAfterDump, std::int64_t maxDumpFiles) {
  dumpMode_ = dumpMode;
  closeAfterDump_ = closeAfterDump;
  repairAfterDump_ = repairAfterDump;
  maxDumpFiles_ = maxDumpFiles;
}
std::int32_t unsatzonmodellklasse::IsHeatTransferOn() const { return 0; }
std::int32_t unsatzonmodellklasse::IsLayeredSnowOn() const { return 0; }
SoilRecord* unsatzonmodellklasse::GetSnowTypeTable() { return nullptr; }
double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() const { return 0.0; }
double** unsatzonmodellklasse::GetQBbArrays() { return nullptr; }
double** unsatzonmodellklasse::GetQgArrays() { return nullptr; }
double* unsatzonmodellklasse::GetKelsqdArray() { return nullptr; }
double* unsatzonmodellklasse::GetKelsqiArray() { return nullptr; }
riverflow_table* unsatzonmodellklasse::GetRiverflowTable() { return nullptr; }
void unsatzonmodellklasse::SetCouplingFlag(std::int32_t flag) { couplingFlag_ = flag; }
const std::string& unsatzonmodellklasse::GetStorageFileName() const { return storageFileName_; }
void unsatzonmodellklasse::prepareMPIReinfiltration() {}
void unsatzonmodellklasse::BindGroundwaterStorageCoeff(double) {}
void unsatzonmodellklasse::UnsatStepBegin(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                          std::int64_t, std::int32_t) {}
void unsatzonmodellklasse::UnsatSubStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                        std::int64_t, std::int32_t) {}
void unsatzonmodellklasse::UnsatStepEnd(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                        std::int64_t, std::int32_t) {}
void unsatzonmodellklasse::WriteControlPointRows() {}
void unsatzonmodellklasse::AccumulatePreSpinUp(std::int64_t, std::int64_t, std::int64_t,
                                               std::int64_t, std::int64_t) {}
void unsatzonmodellklasse::FinishPreSpinUp() {}
void unsatzonmodellklasse::FinishUnsatModel(bool) {}
