#pragma once
// `RegionalSuperposition`: combines pool grids (typically the results of
// inputs interpolated per region) into new grids by region weights.
// Section "[RegionalSuperposition]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  // A failure is stored in error and thrown.
  RegionalSuperposition(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                        std::int32_t registryCapacity, const std::string& sectionName,
                        const SubmodelSettings& settings);

  virtual void WriteOutput();
  virtual void FlushStatistics();
  virtual void Run(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                   std::int64_t year);
  void Release() override;
};
