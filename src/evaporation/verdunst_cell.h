#pragma once
// Per-cell kernels of the potential evapotranspiration: radiation, relative
// sunshine, cloudiness, the rates of Hamon, Wendling and Haude and the terms
// of the Penman-Monteith combination equation. Plain numbers in and out.

#include <algorithm>
#include <array>
#include <cmath>

namespace etcell {

constexpr double kSolarConstant = 1367.0;       // W/m2
constexpr double kSeaLevelPressure = 1013.0;    // hPa
constexpr double kMaxRadiationPerHour = 1260.0;  // Wh/m2 per daylight hour
constexpr double kHaudeDailyLimit = 7.0;        // mm per day

// Ratio of global to clear-sky radiation a0 + a1 s + a2 s^2 + a3 s^3 for the
// relative sunshine duration s.
inline double RadiationRatio(const std::array<double, 4>& a, double s) {
  return a[0] + a[1] * s + a[2] * s * s + a[3] * s * s * s;
}

// Relative sunshine duration for the radiation ratio r: 0 at or below the
// threshold r0, else the cubic CS limited to 0..1.
inline double SunshineFromRatio(const std::array<double, 4>& cs, double r0, double r) {
  if (r <= r0) return 0.0;
  const double s = cs[0] + cs[1] * r + cs[2] * r * r + cs[3] * r * r * r;
  return std::clamp(s, 0.0, 1.0);
}

// Clear-sky radiation of the lit part of the step, Wh/m2: the sub-intervals
// k = 1..n of length hours, cosZenith[k] the cosine of the sun's zenith in
// their middles, transmissivity tau at sea level, pressure in hPa.
inline double ClearSkyRadiation(const double* cosZenith, int n, double hours, double tau, double pressure) {
  const double relativePressure = pressure / kSeaLevelPressure;
  double sum = 0.0;
  for (int k = 1; k <= n; ++k)
    sum += cosZenith[k] * std::pow(tau, relativePressure / cosZenith[k]) * hours * kSolarConstant;
  return sum;
}

// Air pressure (hPa) at elevation z (m) and temperature t (deg C).
inline double BarometricPressure(double z, double t) { return kSeaLevelPressure * std::exp(-z / (7991.0 + 29.33 * t)); }

// Cloudiness index from the radiation ratio r.
inline double Cloudiness(double r) {
  if (r > 1.0) return 0.0;
  return std::min(1.0, 0.997 + 0.4473 * r - 1.4059 * r * r);
}

// Hamon: saturation vapour pressure es (hPa) at t (deg C), monthly
// coefficient pec, day share of the step, step in minutes; mm per step.
inline double HamonRate(double es, double pec, double dayShare, double t, double stepMinutes) {
  return es * (2.0 * 0.1651 * pec) * dayShare * 216.7 / (t + 273.3) * stepMinutes / 1440.0;
}

// Wendling: radiation g (Wh/m2 per step), albedo, coast factor fk, t (deg
// C); mm per step. 0.36 converts Wh/m2 into J/cm2.
inline double WendlingRate(double g, double albedo, double coastFactor, double t, double stepMinutes) {
  return (0.36 * g * (1.1 - albedo) + 93.0 * coastFactor) * (t + 22.0) / (150.0 * (t + 123.0)) * stepMinutes /
         1440.0;
}

// Haude: saturation vapour pressure (hPa) at the 14 h temperature t (deg C),
// over ice below 0.
inline double HaudeSaturationPressure(double t) {
  return t < 0.0 ? 6.11 * std::exp(22.46 * t / (t + 272.46)) : 6.11 * std::exp(17.62 * t / (t + 243.12));
}

// Saturation deficit share from the vapour pressure e (hPa) and es.
inline double HaudeDeficitFromVapourPressure(double e, double es) {
  const double q = e / es;
  if (q < 0.0) return 1.0;
  return q <= 1.0 ? 1.0 - q : 0.0;
}

// Haude: es at 14 h, factor fh of the month, deficit share; mm per step.
inline double HaudeRate(double es, double factor, double deficit, double stepMinutes) {
  return std::min(kHaudeDailyLimit, es * factor * deficit) * stepMinutes / 1440.0;
}

// Penman-Monteith. Energy is carried in mm of evaporation, resistances in s/m,
// vapour pressures in hPa.

constexpr double kDayNetRadiationShare = 0.9;  // of the net radiation, by day
constexpr double kNightStomatalConductance = 4e-4;  // m/s per unit of LAI VCF
constexpr double kBareCanopyResistance = 2500.0;    // s/m without leaves
constexpr double kLowestRoughness = 0.01;            // m

// Latent heat of vaporisation at t (deg C), Wh/m2 per mm.
inline double LatentHeat(double t) { return 694.67 - 0.6589 * t; }

// Net longwave loss (Wh/m2) over the share of the step: vapour pressure e,
// diffuse share a0, relative sunshine s; sigmaStep is the Stefan-Boltzmann
// constant times the step in hours.
inline double NetLongwave(double e, double a0, double s, double share, double sigmaStep, double t) {
  const double kelvin = t + 273.15;
  return (0.48 - 0.065 * std::sqrt(e)) * (a0 + (1.0 - a0) * s) * share * sigmaStep * kelvin * kelvin * kelvin * kelvin;
}

// Slope of the saturation curve over the psychrometric constant at t (deg
// C) and air pressure p (hPa).
inline double SlopeOverPsychrometric(double t, double p) {
  const double slope = 25029.0 * std::exp(17.26 * t / (t + 237.3)) / ((t + 237.3) * (t + 237.3));
  const double psychrometric = 1.6158 * p / (2500.8 - 2.372 * t);
  return slope / psychrometric;
}

// Aerodynamic resistance over roughness length z0 (m) at wind speed u (m/s);
// above 2 m the logarithmic profile gives way to a fixed form.
inline double AerodynamicResistance(double z0, double u) {
  if (z0 > 2.0) return 25.0 / (1.0 + 0.54 * u);
  const double logarithm = std::log(20.0 / z0);
  return 4.72 * logarithm * logarithm / (1.0 + 0.54 * u);
}

// The drying power of the air over the share of a step of stepMinutes, mm:
// saturation deficit (hPa) at t (deg C) through ra.
inline double AerodynamicTerm(double share, double stepMinutes, double deficit, double t, double ra) {
  return share * stepMinutes * 60.0 * 0.216876 * std::max(0.0, deficit) / (t + 273.15) / ra;
}

// Surface resistance of the transpiration: the canopy resistance rsc spread
// over the leaves by day, the stomata nearly closed by night.
inline double SurfaceResistance(bool dayRule, double lai, double cover, double rsc) {
  if (lai > 0.0 && cover > 0.0) {
    if (rsc <= 0.0) return 0.0;
    return dayRule ? rsc / (1.0 - std::pow(0.6, lai * cover)) : 1.0 / (kNightStomatalConductance * lai * cover);
  }
  return rsc > 0.0 ? kBareCanopyResistance : 0.0;
}

// The combination equation: n = slope over psychrometric constant, energy
// and the aerodynamic term in mm, resistances rs and ra in s/m.
inline double CombinationRate(double n, double energy, double aerodynamic, double rs, double ra) {
  return (n * energy + aerodynamic) / (n + 1.0 + rs / ra);
}

// The soil store of the TOPMODEL-type soil model: its filling is a share of
// its capacity (mm).

// Filling below which the plants' demand falls off in proportion to it.
constexpr double kUnlimitedTranspirationFilling = 0.6;  // share of the capacity
// Ponded water on a lake cell above this serves the demand before the soil.
constexpr double kPondServesDemand = 1.0;  // mm

// The transpiration asked of the store at the filling of the cell.
inline double TranspirationDemand(double potential, double filling) {
  return filling < kUnlimitedTranspirationFilling ? potential * filling / kUnlimitedTranspirationFilling : potential;
}

// Draws amount (mm) from the store and returns what it yields: all of it, or
// the water that was left when that is less. A store without capacity (0,
// negative or nodata) holds no water to give and is left as it is.
inline double DrawFromStore(double& filling, double capacity, double amount) {
  if (!(capacity > 0.0)) return 0.0;
  const double after = filling - amount / capacity;
  if (after < 0.0) {
    const double left = filling * capacity;
    filling = 0.0;
    return left;
  }
  filling = after;
  return amount;
}

// The soil's real over its potential evapotranspiration (mm each, the
// plants' transpiration and the soil's evaporation alike); 1 where nothing
// could evaporate, so that no stress is read there.
inline double RealToPotentialRatio(double real, double potential) {
  return potential > 0.0 ? real / potential : 1.0;
}

}  // namespace etcell
