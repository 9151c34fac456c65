// Solar geometry of the sub-model base. The slots that need the equation of
// time or the declination call them through the object, so a sub-model that
// overrides those two changes every result.

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/teilmod.h"

namespace {

constexpr double kNoonAzimuth = 3.14159265359;     // radians, due south
constexpr double kFullCircle = 6.28318530718;      // radians
constexpr double kDeclinationDayScale = 58.09155423;  // days per radian of the year (365 / 2 pi)
constexpr double kMaxDeclination = 23.4;           // degrees

// Rounding can push a cosine just past +-1, where acos gives NaN.
double ClampedAcos(double s) { return std::acos(std::clamp(s, -1.0, 1.0)); }

}  // namespace

// Adds the lengths of the months before m to the day: 3 March with lengths 31 and 28 gives 62. The
// day itself is not checked; a month outside 1..12 gives -1, which SolarDeclination turns into
// NaN.
std::int64_t teilmodellklasse::DayOfYear(std::int64_t d, std::int32_t m) const {
  if (m < 1 || m > 12) return -1;
  std::int64_t n = d;
  for (int month = 1; month < m; ++month) n += monthLengths_[month];
  return n;
}

double teilmodellklasse::SolarDeclination(std::int64_t d, std::int32_t m) {
  const std::int64_t n = DayOfYear(d, m);
  if (n < 0) return std::numeric_limits<double>::quiet_NaN();
  // The cosine is 1 when n + 10 is a whole year, so day 355 gives the minimum of -23.4 degrees.
  // Callers convert the result to radians.
  return -kMaxDeclination * std::cos((static_cast<double>(n) + 10.0) / kDeclinationDayScale);
}

// Interpolates between the table entries of this month and the next, so December needs an entry
// 13. Day 16 of a 31-day month takes 16/31 of entry m and 15/31 of entry m + 1. Dividing by 60
// turns minutes into the hours that callers add to clock time.
double teilmodellklasse::EquationOfTime(std::int64_t d, std::int32_t m) {
  if (m < 1 || m > 12) return std::numeric_limits<double>::quiet_NaN();
  const double length = monthLengths_[m];
  const double day = static_cast<double>(d);
  return (length - day + 1.0) / length * equationOfTimeTable_[m] / 60.0 +
         (day - 1.0) / length * equationOfTimeTable_[m + 1] / 60.0;
}

double teilmodellklasse::SunElevation(std::int64_t d, std::int32_t m, double latitude,
                                      double longitude, double clockHour) {
  const double e = EquationOfTime(d, m);
  const double delta = SolarDeclination(d, m) * pi_ / 180.0;
  const double phi = latitude * pi_ / 180.0;
  // Clock time to solar time at 15 degrees per hour: a place 5 degrees below the reference
  // meridian is 20 minutes behind. No wrap to 0..24 is needed, because only the cosine of the hour
  // angle is used.
  const double tau = clockHour - (referenceMeridian_ - longitude) / 15.0 + e;
  const double omega = (12.0 - tau) * 15.0 / 180.0 * pi_;
  const double s = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(omega);
  const double zenith = ClampedAcos(s) * 180.0 / pi_;
  return s >= 0.0 ? 90.0 - zenith : zenith - 90.0;
}

// Takes latitude and longitude in degrees but returns both angles in radians, unlike SunElevation,
// which returns degrees.
void teilmodellklasse::SunAzimuthElevation(std::int64_t d, std::int32_t m, double& azimuth,
                                           double& elevation, double latitude, double longitude,
                                           double clockHour) {
  const double phi = std::fmod(latitude, 360.0) * pi_ / 180.0;
  const double lambda = std::fmod(longitude, 360.0);
  const double e = EquationOfTime(d, m);
  const double delta = SolarDeclination(d, m) * pi_ / 180.0;
  // The added 24 keeps the time positive before the wrap: -0.3 becomes 23.7. The test against 12
  // below relies on this range.
  const double tau = std::fmod(clockHour - (referenceMeridian_ - lambda) / 15.0 + e + 24.0, 24.0);
  const double omega = (12.0 - tau) / 12.0 * pi_;
  const double s = std::clamp(
      std::cos(phi) * std::cos(delta) * std::cos(omega) + std::sin(phi) * std::sin(delta), -1.0, 1.0);
  const double c = std::sqrt(1.0 - s * s);
  // s is the sine of the elevation and c its cosine; cosA is the cosine of the azimuth counted
  // from north.
  const double cosA = (std::sin(delta) * std::cos(phi) - std::sin(phi) * std::cos(delta) * std::cos(omega)) / c;
  elevation = pi_ / 2.0 - std::acos(s);
  // A zero c (sun in the zenith) gives no direction; NaN fails the test too.
  double a = cosA > -1.0 && cosA < 1.0 ? std::acos(cosA) : kNoonAzimuth;
  // acos covers 0 to pi, the eastern half, so afternoon angles are mirrored: 2.0 becomes about
  // 4.28.
  if (tau > 12.0) a = kFullCircle - a;
  azimuth = a;
}

// All angles are in radians. A slope of 0 leaves the cosine of the zenith angle; a negative result
// means that the sun is behind the slope.
double teilmodellklasse::CosIncidenceOnSlope(double aspect, double slope, double sunAzimuth,
                                             double sunZenith) const {
  return std::cos(slope) * std::cos(sunZenith) +
         std::sin(slope) * std::sin(sunZenith) * std::cos(sunAzimuth - aspect);
}

// Tangent of latitude times tangent of declination. At -23.4 degrees declination, latitude 60
// gives about -0.75 and latitude 70 about -1.19, where the sun does not rise.
double teilmodellklasse::SunsetProduct(std::int64_t d, std::int32_t m, double latitude) {
  const double phi = std::fmod(latitude, 360.0) * pi_ / 180.0;
  const double delta = SolarDeclination(d, m) * pi_ / 180.0;
  return (std::sin(phi) / std::cos(phi)) * (std::sin(delta) / std::cos(delta));
}

void teilmodellklasse::SunriseSunset(std::int64_t d, std::int32_t m, double& sunrise,
                                     double& sunset, double latitude, double longitude) {
  const double e = EquationOfTime(d, m);
  const double lambda = std::fmod(longitude, 360.0);
  const double x = SunsetProduct(d, m, latitude);
  // Negated so that a NaN product, as from an invalid month, also ends here.
  if (!(std::fabs(x) <= 1.0)) {
    // Polar day and polar night alike; DaylightShareOfStep tells them apart.
    sunrise = 24.0;
    sunset = 0.0;
    return;
  }
  double rise = 6.0;
  double set = 18.0;
  if (x != 0.0) {
    // A product of 0.5 gives an angle of 60 degrees, so sunrise at 4 and sunset at 20 solar time.
    rise = 12.0 / pi_ * std::acos(x);
    set = 24.0 - rise;
  }
  // Undoes the shift of SunElevation, from solar back to clock time. The results can fall outside
  // 0..24; DaylightShareOfStep wraps them.
  const double k = (referenceMeridian_ - lambda) / 15.0;
  sunrise = rise + k - e;
  sunset = set + k - e;
}

// Leaves sunrise, sunset, the dark hours and the day and night shares in members for the current
// step, and returns the night flag.
std::int32_t teilmodellklasse::DaylightShareOfStep() {
  const std::int64_t d = currentDate_.day;
  const auto m = static_cast<std::int32_t>(currentDate_.month);
  const double h = timeStep_;
  const double stepHours = h / 60.0;
  const double end = static_cast<double>(currentDate_.hour) + minToIntEndMinutes_ / 60.0;

  SunriseSunset(d, m, sunrise_, sunset_, latitude_, longitude_);
  // A step longer than a day is judged by its last 24 hours.
  const double begin = h <= 1440.0 ? end - stepHours : end - 24.0;
  const double rise = std::fmod(24.0 + sunrise_, 24.0);
  const double set = std::fmod(24.0 + sunset_, 24.0);
  sunrise_ = rise;
  sunset_ = set;

  // Where the sun neither rises nor sets, the sign of the product tells
  // polar night from polar day (the wrapped hours are both 0).
  const double x = SunsetProduct(d, m, latitude_);
  if (x < -1.0) {
    dayShare_ = 0.0;
    nightShare_ = 1.0;
    darkBeforeSunrise_ = 0.0;
    darkAfterSunset_ = stepHours;
    nightFlag_ = 1;
    return nightFlag_;
  }
  if (!(x <= 1.0)) {
    dayShare_ = 1.0;
    nightShare_ = 0.0;
    darkBeforeSunrise_ = 0.0;
    darkAfterSunset_ = 0.0;
    nightFlag_ = 0;
    return nightFlag_;
  }

  // Counts darkness before sunrise if the sun rises within the step: from 5 to 6 with sunrise at
  // 5.5 gives 0.5.
  darkBeforeSunrise_ = begin <= rise && rise < end ? rise - begin : 0.0;
  if (set > rise) {
    if (rise < end && end < set)
      darkAfterSunset_ = 0.0;
    else if (begin < set && set < end)
      darkAfterSunset_ = end - set;
    else
      darkAfterSunset_ = stepHours;
  } else {
    if (set > end)
      darkAfterSunset_ = 0.0;
    else if (set > begin)
      darkAfterSunset_ = end - set;
    else if (rise > end)
      darkAfterSunset_ = stepHours;
    else
      darkAfterSunset_ = 0.0;
  }

  // A daily step from 0 to 24 with sunrise at 6 and sunset at 18 has 6 + 6 dark hours, a night
  // share of 0.5.
  double night = (darkBeforeSunrise_ + darkAfterSunset_) / (h > 1440.0 ? 24.0 : stepHours);
  if (night > 1.0) night -= 1.0;
  // A night share above 0.95 is rounded up to a full night.
  if (night > 0.95) {
    dayShare_ = 0.0;
    nightShare_ = 1.0;
    nightFlag_ = 1;
  } else {
    dayShare_ = 1.0 - night;
    nightShare_ = night;
    nightFlag_ = dayShare_ < 0.05 ? 1 : 0;
  }
  return nightFlag_;
}
