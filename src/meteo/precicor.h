#pragma once
// `precicorrclass`: the catch correction of measured precipitation by wind
// speed, on the station values before the interpolation or on the grid
// after it. Section "[precipitation_correction]".

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class meteointerpol;
struct StatisticsRegistryEntry;

class precicorrclass : public modelobject {
 public:
  // inputs and names: indices 1..inputCount (0 unused). Failures go to error;
  // nothing is thrown (other exceptions become 103).
  precicorrclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity, const std::string& sectionName,
                 meteointerpol* const* inputs, const std::string* names, std::int32_t inputCount,
                 const SubmodelSettings& settings);

  virtual void CorrectStations();
  virtual void CorrectGrid();
  virtual void SetMaximumElevation(double elevation);
  // True when the correction works on the interpolated grid.
  bool IsGridMode() const { return gridMode_; }
  void Release() override;

 protected:
  void ReadSwitch(const std::string& sectionName);

  std::int32_t doIt_ = 1;
  bool gridMode_ = false;
  double maximumElevation_ = 0.0;
  meteointerpol* const* inputs_ = nullptr;
  const std::string* inputNames_ = nullptr;
  std::int32_t inputCount_ = 0;
};
