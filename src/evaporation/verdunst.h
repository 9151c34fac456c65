#pragma once
// `verdunstungsmodellklasse`: potential, snow and real evapotranspiration.
// Section "[evapotranspiration]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  // Failures go to error.
  verdunstungsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                           StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                           const std::string& sectionName, const SubmodelSettings& settings);

  // The radiation correction's grid (null when that module is off).
  virtual void SetRadiationCorrectionGrid(double** grid);
  // The snow model's "snowstorage_solid" grid, which the snow evaporation lowers.
  virtual void SetSolidSnowStorageGrid(double** grid);
  // The snow model's method, 0 when it is off.
  virtual void SetSnowMethod(std::int32_t method);
  // The lake part of the named section ("[lake_model]").
  virtual void InitLakes(const std::string& lakeSection);
  virtual void CalcPotentialET(std::int64_t minute, std::int64_t hour, std::int64_t day,
                               std::int64_t month, std::int64_t year);
  virtual void CalcSnowEvaporation(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                   std::int64_t month, std::int64_t year);
  // subStep: 0 from the application, not used.
  virtual void BeginRealETStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                               std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void RealETSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void EndRealETStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void FlushStatistics();
  void Release() override;

 protected:
  double** radiationCorrectionGrid_ = nullptr;  // not owned
  double** solidSnowStorageGrid_ = nullptr;     // not owned
  std::int32_t snowMethod_ = 0;
};
