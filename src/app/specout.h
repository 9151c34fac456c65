#pragma once
// `SpecialOutputClass`: time series of pool grid values at given map points,
// written to tab-separated files. Section "[special_output]", which may be
// absent.

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class SpecialOutputClass : public teilmodellklasse {
 public:
  // Failures go to error.
  SpecialOutputClass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                     std::int32_t registryCapacity, const std::string& sectionName,
                     std::int32_t subStepCount, const SubmodelSettings& settings);

  // subStepCall 1 with sub-step j, or 0 and 0 at the end of the step.
  virtual void SampleSpecialOutputs(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                    std::int64_t month, std::int64_t year, std::int32_t subStepCall,
                                    std::int32_t subStep);
  // Writes the buffered rows of every file.
  virtual void FlushSpecialOutputs();
  void Release() override;
};
