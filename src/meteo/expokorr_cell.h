#pragma once
// Kernels of the radiation correction on plain numbers.

#include <algorithm>
#include <cmath>

constexpr double kSolarConstant = 1367.0;        // W/m2
constexpr double kClearSkyTransmissivity = 0.86;  // per air mass
constexpr double kAirMassExponent = 0.9;          // air mass per 1/cos z
constexpr double kMaxCorrection = 5.0;            // slope gets at most 5 times the horizontal
constexpr double kLowSunElevation = 0.017;        // radians; below it the beam counts as none
constexpr double kDarkNightShare = 0.95;
constexpr double kOvercastSunshine = 0.1;         // relative sunshine below which exposure has no effect
constexpr double kLowestCorrection = 0.2;         // ratios at or below it lower the temperature by ln 5
constexpr double kLnFive = 1.6094;
constexpr double kSunshineWithoutGrid = 0.5;

// Dark hours of the sub-step [begin, end] of length hours, given sunrise and
// sunset in [0, 24) clock hours, and the share of the sub-step in the dark.
struct SubStepDarkness {
  double beforeSunrise = 0.0;  // hours
  double afterSunset = 0.0;    // hours
  double nightShare = 0.0;     // 0..1
};

inline SubStepDarkness DarknessOfSubStep(double sunrise, double sunset, double begin, double end, double hours) {
  SubStepDarkness d;
  d.beforeSunrise = begin <= sunrise && sunrise < end ? sunrise - begin : 0.0;
  if (sunset > sunrise) {
    if (sunset > end && end > sunrise)
      d.afterSunset = 0.0;
    else if (begin < sunset && sunset < end)
      d.afterSunset = end - sunset;
    else
      d.afterSunset = hours;
  } else if (sunset > end) {
    d.afterSunset = 0.0;
  } else if (sunset > begin) {
    d.afterSunset = end - sunset;
  } else {
    d.afterSunset = end < sunrise ? hours : 0.0;
  }
  d.nightShare = (d.beforeSunrise + d.afterSunset) / hours;
  if (d.nightShare > 1.0) d.nightShare -= 1.0;
  return d;
}

// Clear-sky direct radiation normal to the beam over the lit part of a
// sub-step (Wh/m2): hours (1 - night share) S0 0.86^(0.9 / cos z).
inline double ClearSkyBeam(double hours, double nightShare, double cosZenith) {
  return hours * (1.0 - nightShare) * kSolarConstant *
         std::pow(kClearSkyTransmissivity, kAirMassExponent / cosZenith);
}

// The direct radiation a cell receives in a sub-step: the beam times the
// cosine of incidence, 0 in shadow or with the sun behind the slope, the
// horizontal value under an overcast sky, and never more than 5 times the
// horizontal value.
inline double SlopeRadiation(double cosIncidence, double cosZenith, double beam, bool shaded, bool overcast) {
  double c = 0.0;
  if (!shaded && cosIncidence > 0.0) c = overcast ? cosZenith : cosIncidence;
  return std::min(c, kMaxCorrection * cosZenith) * beam;
}

// The exposure-corrected temperature: T + f k ln r, or T - f k ln 5 for a
// ratio of 0.2 or less, unchanged when the sun gave nothing on the
// horizontal.
inline double CorrectedTemperature(double temperature, double sunshine, double scaling, double correction,
                                   double flatSum) {
  if (correction > kLowestCorrection) return temperature + sunshine * scaling * std::log(correction);
  if (flatSum > 0.0) return temperature - scaling * kLnFive * sunshine;
  return temperature;
}
