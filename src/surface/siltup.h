#pragma once
// `siltingupclass`: the silting-up model. Section "[SiltingUpModel]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class siltingupclass : public teilmodellklasse {
 public:
  // Failures go to error.
  siltingupclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity, const std::string& sectionName,
                 const SubmodelSettings& settings);

  // interceptionFirst chooses the order of its input grids.
  virtual void SetSiltingUpInputOrder(std::int32_t interceptionFirst);
  virtual void SiltingUpTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                 std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();
  void Release() override;
};
