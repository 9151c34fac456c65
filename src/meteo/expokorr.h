#pragma once
// `expokorrklasse`: the radiation correction for slope, aspect and terrain
// shadow. Section "[radiation_correction]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class expokorrklasse : public teilmodellklasse {
 public:
  // Failures go to error.
  expokorrklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity, const std::string& sectionName,
                 const SubmodelSettings& settings);

  virtual void CalcRadiationCorrection(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                       std::int64_t month, std::int64_t year);
  // The "radiation_correction" grid; null unless the module is on.
  virtual double** GetRadiationCorrectionGrid();
  void Release() override;
};
