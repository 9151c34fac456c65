#pragma once
// `precicorrclass`: the catch correction of measured precipitation by wind
// speed, on the station values before the interpolation or on the grid
// after it. Section "[precipitation_correction]".

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/teilmod.h"

class meteointerpol;
struct StationFileState;
struct StatisticsRegistryEntry;

class precicorrclass : public modelobject {
 public:
  // inputs and names: indices 1..inputCount (0 unused). Failures go to error;
  // nothing is thrown (other exceptions become 103).
  precicorrclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity, const std::string& sectionName,
                 meteointerpol* const* inputs, const std::string* names, std::int32_t inputCount,
                 const SubmodelSettings& settings);

  // Station mode: the precipitation input's current station values (and
  // its elevation regression) before the inputs interpolate. Collective in
  // a divided run.
  virtual void CorrectStations();
  // Grid mode: the interpolated "precipitation" grid, cell by cell.
  virtual void CorrectGrid();
  virtual void SetMaximumElevation(double elevation);
  // True when the correction works on the interpolated grid.
  bool IsGridMode() const { return gridMode_; }
  void Release() override;

  // Catch factor at air temperature t (deg C) and wind speed u (m/s).
  double CatchFactor(double t, double u) const {
    return t > thresholdTemperature_ ? rainConstant_ + rainSlope_ * u : snowConstant_ + snowSlope_ * u;
  }

 protected:
  // One regression region: precipitation = a[k] + b[k] * z on segment k
  // (1 below z_low, 2 between, 3 above z_high); index 0 unused.
  struct RegressionCopy {
    double zLow = 0.0, zHigh = 0.0;
    std::array<double, 4> a{}, b{};
  };

  void ReadSection(const std::string& sectionName);
  // Tests set it to raise a fault while the inputs are bound.
  static inline void (*bindingFault_)() = nullptr;
  void BindInputs(meteointerpol* const* inputs, const std::string* names, std::int32_t inputCount);
  // The first input of that name (1-based), 0 when none.
  static int InputNamed(const std::string* names, std::int32_t inputCount, const char* name);
  // The elevation regression of the precipitation input, region 1.
  void CorrectRegression(std::vector<double>& buffer);
  // Least-squares line through the corrected values of segment k sampled
  // from z0 in steps of dz while keepGoing(z).
  template <typename KeepGoing>
  void RefitSegment(std::vector<double>& buffer, RegressionCopy& p, int k, double z0, double dz, KeepGoing keepGoing);
  // Temperature and wind at the points, with the replacements of missing values.
  void TemperatureAndWindAt(std::vector<double>& buffer, const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& z, std::vector<double>& t, std::vector<double>& u);

  std::int32_t doIt_ = 1;
  double thresholdTemperature_ = 0.0;  // deg C
  double rainConstant_ = 1.0, rainSlope_ = 0.0;  // -, per m/s
  double snowConstant_ = 1.0, snowSlope_ = 0.0;
  double maximumElevation_ = 0.0;  // m
  bool gridMode_ = false;
  meteointerpol* const* inputs_ = nullptr;
  const std::string* inputNames_ = nullptr;
  std::int32_t inputCount_ = 0;
  // Inputs (1-based; temperature and wind -1 when neither an input nor a grid exists).
  int precipitationInput_ = 0, temperatureInput_ = -1, windInput_ = -1;
  bool temperatureMissing_ = false, windMissing_ = false;
  double precipitationBound_ = 9999.0;  // nodataValue of the precipitation input
  double** precipitationGrid_ = nullptr;
  double** temperatureGrid_ = nullptr;
  double** windGrid_ = nullptr;
  double** processRegions_ = nullptr;
  bool processRegionsSought_ = false;
  std::int32_t precipitationMethod_ = 0;
  std::int32_t stationCount_ = 0;
  StationFileState* stations_ = nullptr;  // the precipitation input's first file; values edited in place
  std::vector<double> stationTemperature_, stationWind_;  // index 1..stationCount
  std::vector<RegressionCopy> regressions_;  // index 1..regionCount
  std::int32_t regionCount_ = 1;
};
