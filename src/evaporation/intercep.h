#pragma once
// `interzeptionsmodellklasse`: interception per vegetation layer, with the
// snow canopy model for methods above 20. Section "[interception_model]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // Failures go to error.
  interzeptionsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                            StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                            const std::string& sectionName, const SubmodelSettings& settings);

  // The method when the module is on, else 0.
  virtual std::int32_t GetMethod() const;
  // The snow model's rain/snow split for methods above 10: "transzone" (half
  // width of the transition range, K) and "T0R" (threshold temperature, deg C).
  void SetSnowSplit(double transzone, double t0r);
  virtual void CalcInterception(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();
  void Release() override;

 protected:
  double transzone_ = 0.0;  // K
  double t0r_ = 0.0;        // deg C
};
