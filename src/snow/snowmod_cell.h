#pragma once
// Per-cell physics of the snow model on plain numbers: the rain/snow split,
// the temperature-index melt, the vapour-pressure fits, and the two branches
// of the snow pack energy balance. No grids, no pool, no log.
//
// Units: storages mm (kg/m2) per cell, air temperatures deg C, snow pack and
// surface temperatures K, radiation Wh/m2 per step, time steps minutes.

namespace snowcell {

inline constexpr double kMeltingPoint = 273.16;               // K, 0 deg C
inline constexpr double kStefanBoltzmann = 5.67e-08;          // W/(m2 K4)
inline constexpr double kHeatCapacityWater = 4180.0;          // J/(kg K)
inline constexpr double kHeatCapacityIce = 2100.0;            // J/(kg K)
inline constexpr double kLatentHeatFusion = 337500.0;         // J/kg
inline constexpr double kLatentHeatSublimation = 2835500.0;   // J/kg

// Saturation vapour pressure over water (Magnus), hPa; t in deg C.
double SaturationVapourPressureWater(double t);
// Saturation vapour pressure over ice (Magnus fit), hPa; t in deg C.
double SaturationVapourPressureIce(double t);
// Saturation vapour pressure over ice (Tetens/Murray), hPa; t in deg C. Kept
// apart from the Magnus fit above: the melt formulas were fitted with each.
double TetensVapourPressureIce(double t);

// Share of the precipitation that falls as snow: 1 up to threshold -
// halfRange, 0 above threshold + halfRange, linear between; 0 on a lake.
// halfRange 0 never reaches the division.
double SnowShare(double airTemperature,  // deg C
                 double threshold,       // "T0R", deg C
                 double halfRange,       // "transzone", K
                 bool lakeCell);

// d of mean + amplitude sin(frequency (d + phase)): the day in January,
// day + (month - 1) * length of the month after it.
int ApproximateDayOfYear(int day, int month, int lengthOfMonth);
double SeasonalSineValue(double mean, double amplitude, double frequency, double phase, int dayOfYear);

// Melt of the whole step of the temperature-index methods (1-4, 8-10, 12-14;
// 0 for any other method), for T above the melt threshold. Not limited by
// the storage: the caller takes it from there.
struct TemperatureIndexInput {
  int method = 0;
  double airTemperature = 0.0;    // T, deg C
  double meltThreshold = 0.0;     // "T0", deg C
  double stepsPerDay = 1.0;       // n_d
  double ddf = 0.0;               // mm/(K day), of the day
  double ddfw0 = 0.0;             // mm/(K day), of the day
  double ddfw1 = 0.0;             // mm/(K day m/s), of the day
  double wind = 0.0;              // m/s
  double rmf = 0.0;               // radiation melt factor of the day
  double precipitation = 0.0;     // P after the deposition, mm per step
  bool hasRadiationCorrection = false;
  double radiationCorrection = 0.0;
  double vapourPressure = 0.0;    // e_a, hPa
};
double TemperatureIndexMelt(const TemperatureIndexInput& in);

// Refreezes up to `amount` mm of liquid water into the solid storage;
// returns the amount asked for (what the snow layers are told).
double RefreezeLiquid(double amount, double& solid, double& liquid);

// ICAO standard atmosphere, hPa at elevation z (m).
double AirPressure(double elevation);

// Wet-bulb temperature (deg C) by halving steps on the psychrometer equation
// over ice-fitted saturation, from a start between dew point and T.
struct WetBulb {
  double temperature = 0.0;  // deg C
  int passes = 0;
};
WetBulb WetBulbTemperature(double airTemperature,  // deg C
                           double vapourPressure,  // hPa
                           double pressure);       // hPa

// What the energy balance of a cell needs besides the pack state.
struct EnergyBalanceInput {
  double airTemperature = 0.0;   // T, deg C
  double share = 1.0;            // w, share of the step of this call
  double timeStep = 1440.0;      // minutes
  double precipitation = 0.0;    // P, mm per step
  double snowfall = 0.0;         // S_n, mm per step
  double rainfall = 0.0;         // R_n, mm per step
  double humidity = 0.0;         // fraction
  double wind = 0.0;             // m/s
  double radiation = 0.0;        // Wh/m2 per step
  double cloudiness = 0.0;       // fraction
  double albedo = 0.0;
  double elevation = 0.0;        // m
  double lwinCorr = 1.0;
  double lwoutCorr = 1.0;
  double enBalScaling = 1.0;
  bool hasCanopyLongwave = false;
  double canopyLongwave = 0.0;   // W/m2
  bool hasSurfaceTemperature = false;
  double givenSurfaceTemperature = kMeltingPoint;  // K, capped
  bool heatTransfer = false;
  bool layeredSnow = false;
  bool coupling = false;  // the soil's snow layers own the pack temperature
};

// The cell's pack as handed in and out.
struct SnowPackState {
  double solid = 0.0;               // W_s, mm
  double liquid = 0.0;              // W_l, mm
  double total = 0.0;               // W, mm
  double packTemperature = 0.0;     // K
  double surfaceTemperature = 0.0;  // K
  double snowEvaporation = 0.0;     // mm, positive is a loss
  double energyBalance = 0.0;       // W/m2
};

// Terms of the surface energy balance at surface temperature Ts, W/m2.
struct EnergyTerms {
  double netRadiation = 0.0;
  double sensible = 0.0;
  double latent = 0.0;
  double precipitationHeat = 0.0;
  double residual = 0.0;  // Q
};
// e of the air: h times saturation over water above 0 deg C, over ice else.
double AirVapourPressure(double airTemperature, double humidity);
EnergyTerms SurfaceEnergyBalance(const EnergyBalanceInput& in, double airVapourPressure,
                                 double surfaceTemperature,        // K
                                 double surfaceVapourPressure);    // hPa

struct EnergyBalanceResult {
  double melt = 0.0;          // M of the whole step, mm
  double vapourHandOff = 0.0;  // mm for the snow layers, 0: none
  double refrozenHandOff = 0.0;
  int surfaceEvaluations = 0;
  WetBulb wetBulb;
};
// T at or below the melt threshold: surface temperature by iteration, pack
// conduction, condensation or sublimation, refreezing by the deficit.
EnergyBalanceResult ColdSnowPack(const EnergyBalanceInput& in, SnowPackState& pack, double nodata);
// T above the melt threshold with snow: melt energy, wet-bulb test,
// sublimation (condensation is not kept).
EnergyBalanceResult WarmSnowPack(const EnergyBalanceInput& in, SnowPackState& pack, double nodata);

}  // namespace snowcell
