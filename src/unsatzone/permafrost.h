#pragma once
// Soil temperatures from a pass over the air temperatures (freezing and
// thawing degree days, the temperature at the top of permafrost, the
// geothermal profile below it) and the season bookkeeping of the arctic
// vegetation coupling (season window, 7-day inundation mean, compaction of
// the organic top layers). Temperatures in deg C, lengths and heights in m,
// conductivities in W/(m K), heat fluxes in W/m2 positive upward.

#include <cstdint>

class SoilRecord;

namespace permafrost {

// Geothermal heat flux where no lower-boundary flux is given, W/m2.
inline constexpr double kGeothermalFlux = 0.06;
// Minutes of a year of 365.25 days.
inline constexpr double kMinutesPerYear = 525960.0;
// Snow cover (mm) below which a cell counts as snow-free.
inline constexpr double kSnowFree = 0.01;
// The inundation week: [0] the running 7-day mean, [1..7] the daily means,
// newest first, [8] unused.
inline constexpr int kWeekLevels = 8;

// Whether the step ending at hour:minute ends the day: hourShift is the whole
// hours of the time shift of the step's stamp, stepMinutes the step.
bool EndsDay(std::int64_t minute, std::int64_t hour, std::int64_t hourShift, std::int64_t stepMinutes);

// Conductivity of a layer of saturated content thetaSat, content theta and
// dry conductivity lambdaDry whose water conducts with lambdaWater (the ice
// conductivity for frozen ground): solid and water combine geometrically,
// the air in the pores adds.
double LayerConductivity(double thetaSat, double theta, double lambdaDry, double lambdaWater);

// Layers from the top until their thicknesses reach 1 m, at most n.
int TopMetreLayers(const SoilRecord& soil, int n);

// Mean annual temperature at the top of permafrost from the degree days of
// `years` years: thawing and freezing n-factors and conductivities.
double TopOfPermafrost(double nThawing, double lambdaThawed, double thawingDegreeDays, double nFreezing,
                       double lambdaFrozen, double freezingDegreeDays, double years);

// What the start profile of one column reads.
struct ProfileInput {
  const SoilRecord* soil = nullptr;
  const double* theta = nullptr;    // contents of layers 1..n
  const double* heights = nullptr;  // [0] surface, [k] lower boundary of layer k
  int layers = 0;                   // n
  int topLayers = 1;                // L1, the layers of the top metre
  double ttop = 0.0;                // temperature at the top of permafrost
  double meanAir = 0.0;             // mean annual air temperature
  double flux = kGeothermalFlux;    // heat flux from below
  double lambdaWater = 0.0;
  double lambdaIce = 0.0;
};

// The start temperatures T[1..n] of a column. Below 0 at the top of
// permafrost, layer L1 takes that temperature, the layers above it lie on
// the line (in height) from the mean air temperature at the surface to it at
// the bottom of L1 (T[0] the surface), and the layers below warm by the flux
// through frozen or thawed ground. Otherwise the column starts at the mean
// air temperature and warms downward through thawed ground; T[0] is kept.
void StartProfile(const ProfileInput& in, double* T);

// Day of the year in the season window start..end; a start at or after the
// end wraps the year end.
bool InSeason(int dayOfYear, int start, int end);

// Days of a season counted on from its start: in a season that wraps the
// year end, the days of the next year follow the lastYearDays of the year
// it began in. Day 0 (not known) stays 0.
int SeasonDay(int dayOfYear, int start, int end, int lastYearDays);

// The week moves on by one day of mean inundation.
void AdvanceInundationWeek(double* week, double dailyMean);

// Compaction of the three top layers (fewer in a shallower column): each
// keeps the larger of 70 % of its table thickness and half its present
// thickness, the heights h[0..] above the third layer's bottom moving down.
void CompactTopLayers(const SoilRecord& soil, int n, double* heights);

}  // namespace permafrost
