#include "routing/dataassim.h"

#include "control/unbuilt.h"

data_assimilation::data_assimilation(std::int32_t& error, DiagnosticsLog& log,
                                     StatisticsRegistryEntry* /*registry*/,
                                     std::int32_t /*registryCapacity*/,
                                     const std::string& sectionName, std::int32_t subStepCount,
                                     const ModelDate& startDate, const ReservoirList& reservoirs,
                                     std::int64_t* lakeRecords, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false),
      reservoirs_(&reservoirs),
      lakeRecords_(lakeRecords) {
  subStepCount_ = subStepCount;
  startDate_ = startDate;
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

void data_assimilation::AssimilateTimestep(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                           std::int64_t) {}
void data_assimilation::FlushStatistics() {}
void data_assimilation::Release() { teilmodellklasse::Release(); }
