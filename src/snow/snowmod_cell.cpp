/*
 * Computes what happens to the snow of one cell in one time step, with no state kept between
 * calls. The small fits for vapour pressure, wind and cloud feed SurfaceEnergyBalance, which both
 * pack branches use. ColdSnowPack repeats it until the surface temperature balances; WarmSnowPack
 * evaluates it once and lets the wet bulb decide between melt and sublimation. Both turn W/m2 into
 * mm with the latent heats and edit the caller's SnowPackState in place, but melt is only
 * returned, not taken from the storages.
 */
#include "snow/snowmod_cell.h"

#include <algorithm>
#include <cmath>

namespace snowcell {

namespace {

// Magnus fit over ice (6.1071 hPa at 0 deg C). The denominator is the fit's
// 272.44 K: 172.44 would give 1.53 hPa at -10 deg C instead of 2.60.
constexpr double kIceFitDenominator = 272.44;  // K
constexpr double kIceSaturationAtMelting = 6.1071;  // hPa
// Below a trace of vapour the dew point's logarithm breaks down (h = 0 or a
// negative interpolated h); such air gets a very low, finite wet bulb.
constexpr double kMinVapourPressure = 1e-6;  // hPa
// The loop stops at this count even without balance, so surfaceEvaluations equal to 151 can mean
// the tolerance was not met.
constexpr int kMaxSurfaceEvaluations = 151;
constexpr int kMaxWetBulbPasses = 15;
constexpr double kWetBulbTolerance = 0.025;  // K
constexpr double kEnergyTolerance = 0.25;    // W/m2
constexpr double kLargestSurfaceDeficit = 13.0;  // K below the air

double WindFunction(double wind) { return 0.18 + 0.098 * wind; }

// Positive when the air holds more vapour than the surface, which means condensation; the vapour
// bookkeeping in both pack branches relies on this sign.
double LatentHeatFlux(double wind, double airVapourPressure, double surfaceVapourPressure) {
  return 32.82 * WindFunction(wind) * (airVapourPressure - surfaceVapourPressure);
}

// Any precipitation overrides the cloudiness. The bounds are uneven: exactly 0.2 still gives 0.08,
// while exactly 0.6 already gives 0.2.
double CloudCoefficient(double precipitation, double cloudiness) {
  if (precipitation != 0.0) return 0.24;
  if (cloudiness <= 0.2) return 0.08;
  if (cloudiness < 0.6) return 0.17;
  return 0.2;
}

}  // namespace

double SaturationVapourPressureWater(double t) { return 6.1078 * std::exp(17.08085 * t / (t + 234.175)); }

double SaturationVapourPressureIce(double t) {
  return kIceSaturationAtMelting * std::exp(22.4429 * t / (t + kIceFitDenominator));
}

double TetensVapourPressureIce(double t) { return 6.1078 * std::exp(21.874 * t / (t + 265.5)); }

double SnowShare(double airTemperature, double threshold, double halfRange, bool lakeCell) {
  if (lakeCell) return 0.0;
  if (airTemperature <= threshold - halfRange) return 1.0;
  // With threshold 0.5, halfRange 1 and 1.0 deg C this is (1.5 - 1.0) / 2 = 0.25, a quarter as
  // snow.
  if (airTemperature <= threshold + halfRange) return (threshold + halfRange - airTemperature) / (2.0 * halfRange);
  return 0.0;
}

// 3 March with a 31-day month gives 3 + 2 * 31 = 65, against calendar day 62.
int ApproximateDayOfYear(int day, int month, int lengthOfMonth) {
  return month == 1 ? day : day + (month - 1) * lengthOfMonth;
}

double SeasonalSineValue(double mean, double amplitude, double frequency, double phase, int dayOfYear) {
  return mean + amplitude * std::sin((dayOfYear + phase) * frequency);
}

// The excess is not clamped, so a temperature below the threshold gives negative melt in the
// degree-day methods; the caller must test it first.
double TemperatureIndexMelt(const TemperatureIndexInput& in) {
  const double excess = in.airTemperature - in.meltThreshold;  // K
  const double nd = in.stepsPerDay;
  const double windFactor = in.ddfw0 + in.ddfw1 * in.wind;  // mm/(K day)
  switch (in.method) {
    case 1:
    case 8:
    case 9:
    case 10:
      return excess * in.ddf / nd;
    case 2:
    case 12:
    case 13:
    case 14:
      return excess * windFactor / nd;
    case 3:
    case 4: {
      // The 2.4 mm limit is per day and is shared among the steps: with 24 steps a day, more than
      // 0.1 mm in a step counts as rain.
      if (in.precipitation <= 2.4 / nd) {
        // Maps a correction of -1 to 1 onto 0 to 1. A correction of 0 therefore halves the melt,
        // while having no correction leaves it whole.
        const double exposure = in.hasRadiationCorrection ? (in.radiationCorrection + 1.0) / 2.0 : 1.0;
        return exposure * in.rmf * excess / nd;
      }
      // Melt under rain: the air temperature itself, not its excess.
      const double t = in.airTemperature;
      // With T = 5, one step a day, windFactor 2, e = 8.72 and P = 10 the terms are 3 + 10 + 7.9 +
      // 0.3 = 21.2 mm. The last term is not divided by nd because P is already per step.
      return 0.6 * t / nd + windFactor * t / nd + (in.vapourPressure - 6.11) * windFactor / (0.662 * nd) +
             0.006 * in.precipitation * t;
    }
    default:
      return 0.0;
  }
}

// Moves water without changing the sum of both storages. Asked for 5 mm with 3 mm liquid, it moves
// 3 and still returns 5.
double RefreezeLiquid(double amount, double& solid, double& liquid) {
  if (amount <= liquid) {
    liquid -= amount;
    solid += amount;
  } else {
    solid += liquid;
    liquid = 0.0;
  }
  return amount;
}

double AirPressure(double elevation) { return 1013.25 * std::pow(1.0 - 0.0065 * elevation / 288.15, 5.255); }

WetBulb WetBulbTemperature(double airTemperature, double vapourPressure, double pressure) {
  const double t = airTemperature;
  const double e = std::max(vapourPressure, kMinVapourPressure);
  const double mixingRatio = 0.622 * e / (pressure - e);
  // The pressure cancels out, leaving log(e / 6.112): at e = 6.112 hPa the dew point is 0 deg C,
  // and with T = 3 the start below is 2 deg C.
  const double x = std::log(mixingRatio * pressure / ((mixingRatio + 0.622) * 6.112));
  const double dewPoint = 272.62 * x / (22.46 - x);  // deg C
  WetBulb result;
  double& tw = result.temperature;
  tw = (dewPoint + 2.0 * t) / 3.0;
  double step = (t + tw) / 2.0;
  for (int pass = 1; pass <= kMaxWetBulbPasses; ++pass) {
    const double ew = 6.1115 * std::exp(22.46 * tw / (tw + 272.62)) - 0.00066 * pressure * (t - tw) * (1.0 + 0.00115 * tw);
    step = ew > e ? -step : std::fabs(step) / 2.0;
    tw += step;
    result.passes = pass;
    // Tested after the step is applied, so the last correction is already in the result.
    if (std::fabs(step) <= kWetBulbTolerance) break;
  }
  return result;
}

double AirVapourPressure(double airTemperature, double humidity) {
  return airTemperature + kMeltingPoint > kMeltingPoint ? humidity * SaturationVapourPressureWater(airTemperature)
                                                        : humidity * SaturationVapourPressureIce(airTemperature);
}

// Each term is positive towards the pack. The surface vapour pressure is a separate argument so
// that the warm branch can hold it at the melting value whatever the surface temperature.
EnergyTerms SurfaceEnergyBalance(const EnergyBalanceInput& in, double airVapourPressure, double surfaceTemperature,
                                 double surfaceVapourPressure) {
  const double ta = in.airTemperature + kMeltingPoint;
  const double e = airVapourPressure;
  const double ta2 = ta * ta, ts2 = surfaceTemperature * surfaceTemperature;
  const double k = CloudCoefficient(in.precipitation, in.cloudiness);
  // A negative interpolated humidity would take the root of a negative e.
  const double emissivity = 0.61 + 0.05 * std::sqrt(std::max(e, 0.0));
  double longwaveIn = in.lwinCorr * kStefanBoltzmann * emissivity * ta2 * ta2 * (1.0 + k * in.cloudiness * in.cloudiness);
  // A positive canopy value replaces the sky's longwave entirely; it is not added to it.
  if (in.hasCanopyLongwave && in.lwinCorr * in.canopyLongwave > 0.0) longwaveIn = in.lwinCorr * in.canopyLongwave;
  EnergyTerms terms;
  // R is Wh/m2 per step: 60/dt gives W/m2.
  terms.netRadiation = (1.0 - in.albedo) * in.radiation * 60.0 / in.timeStep + longwaveIn -
                       in.lwoutCorr * kStefanBoltzmann * ts2 * ts2;
  terms.sensible = 18.85 * WindFunction(in.wind) * (ta - surfaceTemperature);
  terms.latent = LatentHeatFlux(in.wind, e, surfaceVapourPressure);
  // Heat is counted from 0 deg C, so precipitation below that cools the pack. 5 mm of rain at 4
  // deg C over 1440 minutes gives 83600 J/m2 / 86400 s = 0.97 W/m2.
  terms.precipitationHeat = (kHeatCapacityWater * in.airTemperature * in.rainfall +
                             kHeatCapacityIce * in.airTemperature * in.snowfall) /
                            (60.0 * in.timeStep);
  // The constant 1 W/m2 belongs to no single term, so the four terms alone do not add up to the
  // residual.
  terms.residual = terms.netRadiation + terms.sensible + terms.latent + terms.precipitationHeat + 1.0;
  return terms;
}

EnergyBalanceResult ColdSnowPack(const EnergyBalanceInput& in, SnowPackState& pack, double nodata) {
  EnergyBalanceResult result;
  if (pack.solid <= 0.0) {
    pack.packTemperature = pack.surfaceTemperature = nodata;
    return result;
  }
  const double ta = in.airTemperature + kMeltingPoint;
  const double e = AirVapourPressure(in.airTemperature, in.humidity);
  double ts = kMeltingPoint;
  // A given surface temperature counts only for a dry pack under air at most 2 K above melting;
  // otherwise the start is the melting point. Dry snow at -10 deg C without one starts at 261.16
  // K.
  if (!(pack.liquid > 0.0 || ta > kMeltingPoint + 2.0)) ts = in.hasSurfaceTemperature ? in.givenSurfaceTemperature : ta - 2.0;

  // Surface temperature where the energy balance closes: steps of 10 K, turned
  // and shrunk by the residual's change once the root is bracketed. Liquid
  // water holds the surface at the start value unless the soil's snow layers
  // carry the heat.
  const bool liquidHoldsSurface = pack.liquid > 0.0 && !(in.heatTransfer && in.layeredSnow);
  double step = -10.0, previous = 0.0;
  bool bracketed = false;
  EnergyTerms terms;
  for (int n = 1;; ++n) {
    terms = SurfaceEnergyBalance(in, e, ts, SaturationVapourPressureIce(ts - kMeltingPoint));
    result.surfaceEvaluations = n;
    const double q = terms.residual;
    // Leaving before the step is applied keeps ts and terms from the same evaluation. A given or
    // liquid-held surface needs just one.
    if (std::fabs(q) <= kEnergyTolerance || n >= kMaxSurfaceEvaluations || in.hasSurfaceTemperature ||
        liquidHoldsSurface)
      break;
    // An unchanged residual counts as a ratio of infinity.
    const double change = q - previous;
    const double ratio = change != 0.0 ? std::fabs(q / change) : 1.0;
    // On a sign change this is linear interpolation back to the root: a residual going from 60 to
    // -20 after a step of 10 K has ratio 20 / 80, so the next step is -2.5 K.
    const double turn = ratio < 1.0 ? -ratio : -0.5;
    if (q < 0.0) {
      if (previous > 0.0) {
        step *= turn;
        bracketed = true;
      } else if (bracketed) {
        step /= 2.0;
      }
    } else if (previous <= 0.0) {
      // On the first pass previous is only its initial 0, not a bracket, so just the direction
      // turns: a surplus searches upwards by 10 K.
      if (n == 1) {
        step = -step;
      } else {
        step *= turn;
        bracketed = true;
      }
    } else if (bracketed) {
      step /= 2.0;
    }
    ts += step;
    previous = q;
  }
  double latent = terms.latent;
  if (!in.hasSurfaceTemperature) {
    // With air at -5 deg C the surface stays at or above 255.16 K. The latent flux is recomputed
    // at each limit, since the vapour exchange must match the final ts; the residual remains that
    // of the last evaluation.
    if (ta - ts > kLargestSurfaceDeficit) {
      ts = ta - kLargestSurfaceDeficit;
      latent = LatentHeatFlux(in.wind, e, SaturationVapourPressureIce(ts - kMeltingPoint));
    }
    if (ts > kMeltingPoint) {
      ts = kMeltingPoint;
      latent = LatentHeatFlux(in.wind, e, kIceSaturationAtMelting);
    }
  }
  const double residual = terms.residual;
  const double seconds = in.share * 60.0 * in.timeStep;

  // Conduction into the pack over the step, never past the surface.
  const double tp = pack.packTemperature;
  double packTemperature =
      tp + 0.3 * (ts - tp) * (2.0 * 0.3 * 1000.0 * seconds) / (kHeatCapacityIce * pack.total * pack.total);
  // The explicit step overshoots in thin packs: over a day, 100 mm closes 74 % of the gap to the
  // surface, but 10 mm would cross it 74 times over.
  packTemperature = tp < ts ? std::min(packTemperature, ts) : std::max(packTemperature, ts);
  packTemperature = std::min(packTemperature, kMeltingPoint);

  // Vapour exchange, mm; positive is condensation.
  double vapour = seconds * latent / kLatentHeatSublimation;
  const double formerSolid = pack.solid;
  pack.solid += vapour;
  // Sublimation cannot exceed the ice present: with 2 mm solid and -3 mm vapour, the loss recorded
  // and handed on is 2 mm.
  if (pack.solid < 0.0) {
    vapour = -formerSolid;
    pack.solid = 0.0;
    pack.total = pack.liquid;
  }
  if (in.layeredSnow && vapour != 0.0) result.vapourHandOff = vapour;

  if (!in.coupling) {
    // A residual of -50 W/m2 over a full day can freeze 50 * 86400 / 337500 = 12.8 mm.
    const double deficit = -seconds * residual / kLatentHeatFusion;  // mm that the cold can freeze
    double refrozen = 0.0;
    if (deficit > 0.0 && pack.liquid > 0.0) {
      if (pack.liquid < deficit) {
        refrozen = pack.liquid;
        pack.solid += refrozen;
        // The cold outlasts the water, so all of it freezes and its heat warms the pack: 2 mm in a
        // pack then holding 100 mm solid adds 3.2 K. Solid must be updated first, as it is the
        // mass being warmed.
        packTemperature = std::max(ts - 3.0, std::min(kMeltingPoint, packTemperature + refrozen * kLatentHeatFusion /
                                                                                         (kHeatCapacityIce * pack.solid)));
        pack.liquid = 0.0;
      } else {
        refrozen = RefreezeLiquid(deficit, pack.solid, pack.liquid);
      }
    }
    if (in.layeredSnow && refrozen != 0.0) result.refrozenHandOff = refrozen;
  }

  pack.total = pack.solid + pack.liquid;
  pack.snowEvaporation = -vapour;
  pack.surfaceTemperature = ts;
  // Under coupling the conduction result is dropped and the incoming pack temperature stays.
  if (!in.coupling) pack.packTemperature = packTemperature;
  pack.energyBalance = 0.0;
  if (pack.total <= 0.0) pack.packTemperature = pack.surfaceTemperature = nodata;
  return result;
}

EnergyBalanceResult WarmSnowPack(const EnergyBalanceInput& in, SnowPackState& pack, double nodata) {
  EnergyBalanceResult result;
  const double e = AirVapourPressure(in.airTemperature, in.humidity);
  const double ts = in.hasSurfaceTemperature ? in.givenSurfaceTemperature : kMeltingPoint;
  // A melting surface: saturation at 0 deg C whatever the surface temperature.
  const EnergyTerms terms = SurfaceEnergyBalance(in, e, ts, kIceSaturationAtMelting);
  result.surfaceEvaluations = 1;
  const double seconds = in.share * 60.0 * in.timeStep;
  double energy = terms.residual * in.enBalScaling;  // W/m2
  double vapour = seconds * terms.latent / kLatentHeatSublimation;
  // The pack is warmed past melting for the moment; the surplus becomes melt below. It must hold
  // some solid or liquid, or this divides by zero.
  if (!in.coupling && energy > 0.0)
    pack.packTemperature += seconds * energy / (kHeatCapacityIce * pack.solid + kHeatCapacityWater * pack.liquid);

  result.wetBulb = WetBulbTemperature(in.airTemperature, e, AirPressure(in.elevation));
  if (result.wetBulb.temperature <= 0.0) {
    // The melt energy goes into sublimation. Kept: the share enters twice.
    vapour = in.share * (vapour - seconds * energy / kLatentHeatSublimation);
    energy = 0.0;
  } else if (!in.coupling) {
    // For 100 mm of dry snow at the melting point, 50 W/m2 over a day warms it by 20.6 K, which
    // converts to 12.8 mm of melt. Liquid water takes up part of the heat and lowers that figure.
    result.melt = std::max(0.0, (pack.packTemperature - kMeltingPoint) * kHeatCapacityIce * pack.solid / kLatentHeatFusion);
  }
  // Has to follow the melt calculation, which reads the surplus temperature that this line
  // removes.
  if (!in.coupling) pack.packTemperature = kMeltingPoint;

  // Only sublimation changes the pack here; condensation is not added.
  if (vapour < 0.0) {
    const double formerSolid = pack.solid;
    pack.solid += vapour;
    if (pack.solid < 0.0) {
      vapour = -formerSolid;
      pack.solid = 0.0;
    }
    pack.total = pack.solid + pack.liquid;
    // Set only when snow sublimates; otherwise the pack keeps the value the caller handed in.
    pack.snowEvaporation = -vapour;
    if (in.layeredSnow) result.vapourHandOff = vapour;
  }
  pack.surfaceTemperature = ts;
  if (pack.total <= 0.0) pack.packTemperature = pack.surfaceTemperature = nodata;
  pack.energyBalance = energy;
  return result;
}

}  // namespace snowcell
