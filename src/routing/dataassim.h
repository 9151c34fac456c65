#pragma once
// `data_assimilation`: replaces model grids or reservoir levels by
// observations at the dates they exist. Section "[data_assimilation]",
// which may be absent.

#include <cstdint>
#include <string>

#include "framework/teilmod.h"
#include "routing/abfluss.h"

class data_assimilation : public teilmodellklasse {
 public:
  // reservoirs: the channel routing's reservoirs; lakeRecords: its lake-cell
  // table (null without lakes). Both stay the application's. Failures go to
  // error.
  data_assimilation(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                    std::int32_t registryCapacity, const std::string& sectionName,
                    std::int32_t subStepCount, const ModelDate& startDate,
                    const ReservoirList& reservoirs, std::int64_t* lakeRecords,
                    const SubmodelSettings& settings);

  virtual void AssimilateTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                  std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();
  void Release() override;

 protected:
  const ReservoirList* reservoirs_ = nullptr;
  std::int64_t* lakeRecords_ = nullptr;
};
