#pragma once
// The checks of the soil's dump mode, the repair of a column, and the names
// and sizes of its dump files.

#include <cstdint>
#include <optional>
#include <string>

namespace unsatdump {

// A base flow rate beyond +-10 is out of range.
inline constexpr double kBaseflowLimit = 10.0;
// Soil temperatures beyond +-70 deg C are out of range.
inline constexpr double kTemperatureLimit = 70.0;
// A temperature this far beyond all its comparison values is a spike.
inline constexpr double kSpikeTolerance = 0.001;
// A content this far above saturation is out of range.
inline constexpr double kSaturationTolerance = 0.001;
// Values at or below it are nodata.
inline constexpr double kNodataLimit = -9998.9;

// What failed after an inner step, with the layer (column index) found.
struct Findings {
  bool baseflow = false;
  std::optional<int> content;
  std::optional<int> snow;
  std::optional<int> heat;
  bool Any() const;
};

// The name without ".dmp" or ".dmp_asc".
std::string DumpFileStem(int process, const Findings& f, int row, int column, int subStep, std::int64_t year,
                         std::int64_t month, std::int64_t day, std::int64_t hour);

// The first layer of top..n whose content is negative (not nodata) or above
// its saturated content by more than the tolerance.
std::optional<int> ContentOutOfRange(const double* theta, const double* thetaSat, int top, int n);
// The first snow layer (column index 1 - N .. 0) without a content while the
// layer above it holds water.
std::optional<int> EmptySnowLayerBelowWater(const double* theta, int snowLayers);

// Temperatures of column indices top..n after a heat step: the first layer
// outside -70..70 deg C (nodata aside), or one lying more than the spike
// tolerance above (or below) all of its own and its upper neighbour's start
// temperatures and its neighbours' new ones. The top layer takes the surface
// temperature times the n-factor (surface) in place of an upper neighbour's
// new temperature and has no upper start temperature.
std::optional<int> TemperatureOutOfRange(const double* start, const double* now, int top, int n, double surface);
// Soil layers 1..n: a temperature outside the range goes to the bound it
// passed, a spike to the largest (warm) or smallest (cold) value it was
// compared with; the comparisons use the temperatures before the repair.
void RepairTemperatures(const double* start, double* now, int top, int n, double surface);

// Soil layers 1..n: negative contents become 0, oversaturated ones their
// saturated content.
void RepairContents(double* theta, const double* thetaSat, int n);
// The bound a base flow beyond the limits is set back to.
double RepairedBaseflow(double baseflow);

}  // namespace unsatdump
