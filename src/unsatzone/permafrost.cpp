/*
 * Works out layer conductivities and start temperatures of soil columns, and does the day, season,
 * inundation and compaction bookkeeping. The functions keep no state between calls: they return a
 * value or write into the caller's arrays. StartProfile works outward from the layer whose
 * temperature is known and asks LayerConductivity about each layer it warms. Its permafrost
 * temperature and count of top layers are inputs of the kind that TopOfPermafrost and
 * TopMetreLayers return.
 */
#include "unsatzone/permafrost.h"

#include <algorithm>
#include <cmath>

#include "tables/soilrecord.h"
#include "unsatzone/soilheat.h"

namespace permafrost {

namespace {

constexpr double kTopMetre = 1.0;
// Layer thicknesses summed in floating point reach the metre within this.
constexpr double kDepthTolerance = 1e-9;
constexpr double kDaysPerYear = 365.0;
constexpr int kCompactedLayers = 3;
constexpr double kLeastKeptShare = 0.7;
constexpr int kWeekDays = 7;
constexpr std::int64_t kMinutesPerDay = 1440;

}  // namespace

bool EndsDay(std::int64_t minute, std::int64_t hour, std::int64_t hourShift, std::int64_t stepMinutes) {
  // Hours count from 1: with a 60-minute step, no shift and minute 0, hour 24 gives 23 * 60 + 60 =
  // 1440. A sum beyond 1440 is no match.
  return (hour + hourShift - 1) * 60 + minute + stepMinutes == kMinutesPerDay;
}

double LayerConductivity(double thetaSat, double theta, double lambdaDry, double lambdaWater) {
  // Volume share of solid and water, which makes the two exponents add up to 1: thetaSat 0.4 and
  // theta 0.2 give s = 0.8 and exponents 0.75 and 0.25.
  const double s = theta + 1.0 - thetaSat;
  return s * std::pow(lambdaDry, (1.0 - thetaSat) / s) * std::pow(lambdaWater, theta / s) +
         soilheat::kAirConductivity * (thetaSat - theta);
}

int TopMetreLayers(const SoilRecord& soil, int n) {
  double depth = 0.0;
  for (int k = 1; k <= n; ++k) {
    depth += soil.thickness[static_cast<std::size_t>(k)];
    // Ten layers of 0.1 m sum to just under 1; without the tolerance an eleventh would count.
    if (depth >= kTopMetre - kDepthTolerance) return k;
  }
  return std::max(n, 1);
}

double TopOfPermafrost(double nThawing, double lambdaThawed, double thawingDegreeDays, double nFreezing,
                       double lambdaFrozen, double freezingDegreeDays, double years) {
  return (nThawing * lambdaThawed * thawingDegreeDays - nFreezing * lambdaFrozen * freezingDegreeDays) /
         (lambdaFrozen * years * kDaysPerYear);
}

void StartProfile(const ProfileInput& in, double* T) {
  const SoilRecord& soil = *in.soil;
  const auto conductivity = [&](int j, bool frozen) {
    const auto k = static_cast<std::size_t>(j);
    return LayerConductivity(soil.theta_sat[k], in.theta[j], soil.DryThermalConduct[k],
                             frozen ? in.lambdaIce : in.lambdaWater);
  };
  const auto warmBelow = [&](int from, bool thawedOnly) {
    for (int j = from; j <= in.layers; ++j) {
      // The layer above decides between ice and water, so its temperature must be set first.
      const bool frozen = !thawedOnly && T[j - 1] <= 0.0;
      T[j] = T[j - 1] + soil.thickness[static_cast<std::size_t>(j)] * in.flux / conductivity(j, frozen);
    }
  };
  if (in.ttop < 0.0) {
    const int top = in.topLayers;
    const double* h = in.heights;
    T[top] = in.ttop;
    warmBelow(top + 1, false);
    for (int j = top - 1; j >= 0; --j)
      T[j] = in.meanAir + (in.ttop - in.meanAir) * (h[0] - h[j]) / (h[0] - h[top]);
    return;
  }
  T[1] = in.meanAir;
  warmBelow(2, true);
}

bool InSeason(int dayOfYear, int start, int end) {
  if (start < end) return dayOfYear >= start && dayOfYear < end;
  // A window from 300 to 100 holds days 350 and 50 but not 200; equal bounds hold every day.
  return dayOfYear >= start || dayOfYear < end;
}

int SeasonDay(int dayOfYear, int start, int end, int lastYearDays) {
  return start >= end && dayOfYear >= 1 && dayOfYear < start ? dayOfYear + lastYearDays : dayOfYear;
}

void AdvanceInundationWeek(double* week, double dailyMean) {
  // The oldest day must leave the mean before the shift overwrites it.
  week[0] = week[0] - week[kWeekDays] / kWeekDays + dailyMean / kWeekDays;
  for (int k = kWeekDays; k >= 2; --k) week[k] = week[k - 1];
  week[1] = dailyMean;
}

void CompactTopLayers(const SoilRecord& soil, int n, double* heights) {
  // Each layer's present thickness is taken before its bottom moves.
  double oldBottom = heights[std::min(kCompactedLayers, n)];
  for (int k = std::min(kCompactedLayers, n); k >= 1; --k) {
    const double oldTop = heights[k - 1];
    // With a table thickness of 0.1 m, a layer now 0.16 m thick keeps 0.08 m and one of 0.1 m
    // keeps 0.07 m.
    const double kept = std::max(kLeastKeptShare * soil.thickness[static_cast<std::size_t>(k)], (oldTop - oldBottom) / 2.0);
    heights[k - 1] = heights[k] + kept;
    oldBottom = oldTop;
  }
}

}  // namespace permafrost
