/*
 * Follows the snow held on the canopy of one cell through one time step and then, on request,
 * finds the temperature of the canopy itself. SnowCanopyStep ages the albedo, derives radiation,
 * wind, temperature and humidity below the canopy, and moves snow through interception,
 * sublimation and melt. It works on a single record whose above-canopy inputs it replaces by the
 * values below, so the energy balance must run after it and reads the copies set aside in the
 * Above fields. SettleCanopyTemperature then takes the sub-canopy temperature or lets
 * SolveCanopyTemperature bisect on CanopyEnergyResidual.
 */
#include "evaporation/intercep_canopy.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMelting = 273.16;  // K
constexpr double kSecondsPerDay = 86400.0;
constexpr double kStefanBoltzmann = 5.67e-8;  // W/(m2 K4)
constexpr double kFreshSnowRate = 0.0001389;  // mm/s: half a millimetre an hour

// Sublimation of an ice sphere of radius 500 um (Pomeroy et al. 1998); the
// particle constants take pi as 3.14159.
constexpr double kLatentHeatSublimation = 2835500.0;  // J/kg
constexpr double kMolarMassTimesLatentHeat = 51067.355;  // J/mol
constexpr double kGasConstant = 8.313;  // J/(mol K)
constexpr double kAirConductivity = 0.024;  // W/(m K)
constexpr double kAirViscosity = 1.3e-5;  // m2/s
constexpr double kDryAirGasConstant = 287.0;  // J/(kg K)
constexpr double kParticleCircumference = 0.00314159;  // m, 2 pi r
constexpr double kParticleCrossSection = 7.853975e-7;  // m2, pi r2
constexpr double kParticleMass = 4.801396716666667e-7;  // kg, (4/3) pi r3 x 917

// Interception capacity per unit of LAI* (mm) and its efficiency
// (Hedstrom and Pomeroy 1998).
constexpr double kSnowCapacityPerLAI = 4.4;
constexpr double kInterceptionEfficiency = 0.7;
// Melt leaving the canopy: one part drips, 2.3 parts unload as snow.
constexpr double kMeltScale = 3.3;
constexpr double kDripShare = 0.30303030303030304;
constexpr double kUnloadShare = 0.6969696969696969;

// Canopy energy balance.
constexpr double kTwoSigma = 1.134e-7;  // canopy radiating up and down
constexpr double kCanopyEmission = 5.5566e-8;  // 0.98 sigma
constexpr double kReferenceHeight = 15.0;  // m
constexpr double kKarmanSquared = 0.16;
constexpr double kCalmWind = 0.01;  // m/s
// Heat capacity of the biomass per unit of LAI* and of canopy height.
constexpr double kBiomassHeatPerLAI = 0.001 * 900.0 * 2800.0;  // J/(m2 K)
constexpr double kBiomassHeatPerHeight = 0.0015 * 900.0 * 2800.0;  // J/(m3 K)
constexpr double kLowestCanopyTemperature = 240.0, kHighestCanopyTemperature = 350.0;  // K
constexpr double kResidualGood = 1.0;  // W/m2
constexpr double kBracketGood = 1e-8;  // K
constexpr int kMostMidpoints = 300;
constexpr double kNoSignChange = 666.0;

double Clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

double Transmission(double LAI) { return std::exp(-0.41 * LAI); }

double FourthPower(double T) {
  const double square = T * T;
  return square * square;
}

}  // namespace

// With w = 0 the first two branches cover both sides of t0, so the division is not reached. With
// t0 = 0, w = 1 and t = 0.5 a quarter of P falls as snow.
void SplitRainSnow(double& snowfall, double& rainfall, double t, double t0, double w, double P) {
  if (t > t0 + w) {
    snowfall = 0.0;
    rainfall = P;
  } else if (t <= t0 - w) {
    snowfall = P;
    rainfall = 0.0;
  } else {
    const double share = (t0 + w - t) / (2.0 * w);
    snowfall = share * P;
    rainfall = (1.0 - share) * P;
  }
}

void AgeCanopyAlbedo(double& albedo, double& age, double minimum, double increment, double warmRate,
                     double coldRate, double snowfall, double temperature, double dt) {
  if (snowfall / dt > kFreshSnowRate) {
    albedo = minimum + increment;
    age = dt / kSecondsPerDay;
    return;
  }
  // Snow of age 0 keeps its albedo for this step and just ages; it starts to decay in the next.
  // From 0.8 with a minimum of 0.1 and a rate of 0.3 per day, an hour leaves 0.1 + 0.7
  // exp(-0.0125) = 0.791.
  if (albedo > minimum && age > 0.0) {
    const double rate = temperature >= kMelting ? warmRate : coldRate;
    albedo = minimum + (albedo - minimum) * std::exp(-rate * dt / kSecondsPerDay);
  }
  age += dt / kSecondsPerDay;
}

double IncomingLongwave(double /*elevation*/, double T, double RH, double P, double N) {
  // Vapour pressure over water, or over ice below 0 deg C (Magnus, WMO), hPa.
  const double t = T - 273.15;
  const double e = t >= 0.0 ? 6.112 * std::exp(17.62 * t / (t + 243.12)) * RH / 100.0
                            : 6.112 * std::exp(22.46 * t / (t + 272.62)) * RH / 100.0;
  const double clearSky = kStefanBoltzmann * FourthPower(T) * (0.61 + 0.05 * std::sqrt(e));
  double k;
  if (P != 0.0)
    k = 0.24;
  else if (N >= 0.6)
    k = 0.2;
  else if (N > 0.2)
    k = 0.17;
  else
    k = 0.08;
  return clearSky * (1.0 + k * N * N);
}

int SnowCanopyStep(SnowCanopyCell& cell) {
  const double T = cell.temperature;
  const double RH = cell.relativeHumidity;
  const double LAI = cell.effectiveLAI;
  const double h = cell.canopyHeight;
  const double dt = cell.dt;
  const double shortwaveAbove = cell.shortwave;

  // The aging needs the snowfall above the canopy and runs first, because sublimation and melt
  // below use the aged albedo.
  AgeCanopyAlbedo(cell.albedo, cell.age, cell.minimumAlbedo, cell.albedoIncrement, cell.warmAlbedoDecay,
                  cell.coldAlbedoDecay, cell.snowfall, T, dt);
  const double alpha = cell.albedo;

  const double shortwaveBelow = Transmission(LAI) * shortwaveAbove;
  // Needs a positive LAI. The closure is 0 up to an LAI of about 0.15, 0.95 at 4 and 1 from about
  // 4.7.
  const double closure = Clamp01(0.55 + 0.29 * std::log(LAI));
  const double longwaveAbove = IncomingLongwave(cell.elevation, T, RH, cell.precipitation, cell.cloudiness);
  const double longwaveBelow = (1.0 - closure) * longwaveAbove + closure * kStefanBoltzmann * FourthPower(T);

  // Wind, air temperature and humidity above the canopy are kept apart, since their own fields are
  // overwritten at the end and CanopyEnergyResidual still needs them.
  cell.windAbove = cell.wind;
  const double windBelow = cell.wind * std::exp(-0.9 * LAI * (1.0 - 0.6 * h / h));
  const double reynolds = std::clamp(windBelow * 0.001 / kAirViscosity, 0.7, 10.0);
  const double sherwood = 1.79 + 0.606 * std::sqrt(reynolds);

  cell.airTemperatureAbove = T;
  cell.humidityAbove = RH;
  double humidityBelow = std::min(100.0, RH * (1.0 + 0.1 * closure));
  const double T24 = cell.longTermTemperature;
  // With full closure, T = 280, T24 = 275 and no offset this gives 275 + 0.8 x 5 = 279 K; with no
  // closure it stays T.
  const double Ts = T - closure * (T - (T24 + 0.8 * (T - T24) - cell.temperatureOffset));

  const double capacity = kSnowCapacityPerLAI * LAI;
  const double I0 = cell.initialLoad;
  // At LAI 4 the capacity is 17.6 mm, and 5 mm of snow on an empty canopy leave 0.7 x 17.6 x (1 -
  // exp(-0.284)) = 3.05 mm on it.
  double I = I0 + kInterceptionEfficiency * (capacity - I0) * (1.0 - std::exp(-cell.snowfall / capacity));
  const double intercepted = I - I0;

  cell.sublimation = 0.0;
  if (I > 0.0) {
    const double omega = (kMolarMassTimesLatentHeat / (kGasConstant * Ts) - 1.0) / (kAirConductivity * Ts * sherwood);
    const double vapourDensity =
        0.622 * 611.15 * std::exp(22.452 * (Ts - kMelting) / (Ts - 0.61)) / (kDryAirGasConstant * Ts);
    const double diffusivity = 2.06e-5 * std::pow(Ts / 273.0, 1.75);
    const double massLoss =
        (kParticleCircumference * (humidityBelow / 100.0 - 1.0) -
         omega * (1.0 - alpha) * kParticleCrossSection * shortwaveAbove) /
        (kLatentHeatSublimation * omega + 1.0 / (diffusivity * vapourDensity * sherwood));
    const double relativeLoss = massLoss / kParticleMass;
    // The exposed share grows as the load shrinks: 0.01 at full capacity, 0.04 at a 32nd of it. An
    // empty canopy would make the power infinite, hence the test for a positive load.
    const double exposure = 0.01 * std::pow(I / capacity, -0.4);
    cell.sublimation = std::min(-relativeLoss * exposure * I * dt, I);
    I -= cell.sublimation;
  }

  cell.drip = cell.unload = 0.0;
  if (Ts > kMelting) {
    // The melt rate is taken over whole seconds.
    const double wholeSeconds = static_cast<double>(static_cast<int>(dt));
    double melt = wholeSeconds * (cell.radiationMeltFactor / 3600.0 * (1.0 - alpha) * shortwaveBelow +
                                  cell.temperatureMeltFactor / 3600.0 * (Ts - kMelting));
    // The melt factors yield the drip alone, and the scale adds the snow that slides off with it:
    // 0.3 mm becomes 0.99 mm, split into 0.3 mm of drip and 0.69 mm of unloading, unless the load
    // is smaller.
    melt = std::min(kMeltScale * melt, I);
    if (melt > 0.0) humidityBelow = 100.0;
    cell.drip = melt * kDripShare;
    cell.unload = melt * kUnloadShare;
    I -= melt;
  }

  cell.snowfall = cell.snowfall - intercepted + cell.unload;
  cell.rainfall += cell.drip;
  cell.temperature = Ts;
  cell.relativeHumidity = humidityBelow;
  cell.shortwave = shortwaveBelow;
  cell.wind = windBelow;
  cell.longwave = longwaveBelow;
  cell.load = I;
  if (I == 0.0) {
    cell.age = 0.0;
    cell.albedo = cell.minimumAlbedo;
  }
  return 1;
}

// Each term that contains the canopy temperature lowers the sum as that temperature rises, which
// is what lets SolveCanopyTemperature find a single crossing.
double CanopyEnergyResidual(SnowCanopyCell& cell) {
  const double LAI = cell.effectiveLAI;
  const double h = cell.canopyHeight;
  const double Tc = cell.canopyTemperature;
  const double Ta = cell.airTemperatureAbove;
  cell.longwave = IncomingLongwave(cell.elevation, Ta, cell.humidityAbove, cell.precipitation, cell.cloudiness);

  const double tau = Transmission(LAI);
  const double as = cell.snowSurfaceAlbedo, ac = cell.balanceCanopyAlbedo;
  // Shortwave caught on the way down and again after reflection from the snow.
  const double shortwave =
      (1.0 + tau * as / (1.0 - as * ac * (1.0 - tau))) * (1.0 - ac) * cell.balanceShortwave * (1.0 - tau);

  double surface = cell.snowSurfaceTemperature > -9999.0 ? cell.snowSurfaceTemperature : cell.temperature - 0.5;
  if (surface == -9999.0) surface = kMelting;
  const double longwave =
      (1.0 - tau) * (cell.longwave + kStefanBoltzmann * FourthPower(surface) - kTwoSigma * FourthPower(Tc));

  const double u = cell.windAbove == 0.0 ? kCalmWind : cell.windAbove;
  const double logProfile = std::log((kReferenceHeight - 0.67 * h) / (0.123 * h));
  const double sensible =
      cell.airDensity * cell.heatCapacityAir * kKarmanSquared * u / (logProfile * logProfile) * (Tc - Ta);
  // At LAI 4 and a height of 10 m the biomass holds 47880 J/(m2 K), so warming by 1 K in an hour
  // takes 13.3 W/m2.
  const double stored =
      (Tc - cell.oldCanopyTemperature) * (kBiomassHeatPerLAI * LAI + kBiomassHeatPerHeight * h) / cell.dt;
  return shortwave + longwave - sensible - stored;
}

int SolveCanopyTemperature(SnowCanopyCell& cell) {
  cell.canopyTemperature = kLowestCanopyTemperature;
  const double lowResidual = CanopyEnergyResidual(cell);
  cell.canopyTemperature = kHighestCanopyTemperature;
  const double highResidual = CanopyEnergyResidual(cell);

  if (lowResidual * highResidual >= 0.0) {
    cell.canopyTemperature = cell.temperature;
    CanopyEnergyResidual(cell);
    cell.residual = kNoSignChange;
  } else {
    double lo = kLowestCanopyTemperature, hi = kHighestCanopyTemperature;
    double f = 0.0;
    for (int i = 0;;) {
      cell.canopyTemperature = (lo + hi) / 2.0;
      f = CanopyEnergyResidual(cell);
      if (std::fabs(f) < kResidualGood) break;
      ++i;
      // A sign opposite to the low end puts the crossing below the midpoint. The bracket halves
      // from 110 K, so it is narrow enough after about 34 midpoints.
      if (f * lowResidual < 0.0) {
        if (cell.canopyTemperature - lo <= kBracketGood || i == kMostMidpoints) break;
        hi = cell.canopyTemperature;
      } else {
        if (hi - cell.canopyTemperature <= kBracketGood || i == kMostMidpoints) break;
        lo = cell.canopyTemperature;
      }
    }
    cell.residual = f;
  }
  cell.canopyMinusAir = cell.canopyTemperature - cell.airTemperatureAbove;

  const double closure = Clamp01(0.35 + 0.29 * std::log(cell.effectiveLAI));
  // Reads the incoming longwave above the canopy that CanopyEnergyResidual left in the record and
  // then replaces it, so this has to follow the last residual call.
  cell.longwave = (1.0 - closure) * cell.longwave + closure * kCanopyEmission * FourthPower(cell.canopyTemperature);
  return 1;
}

void SettleCanopyTemperature(SnowCanopyCell& cell, bool snowOnGround) {
  if (snowOnGround) {
    SolveCanopyTemperature(cell);
    // Set only after the solution, whose heat storage term needs the temperature of the step
    // before.
    cell.oldCanopyTemperature = cell.canopyTemperature;
    return;
  }
  cell.residual = 0.0;
  cell.canopyTemperature = cell.oldCanopyTemperature = cell.temperature;
}
