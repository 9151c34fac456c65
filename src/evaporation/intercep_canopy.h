#pragma once
// Snow on the forest canopy and the canopy energy balance, one cell and one
// step at a time: interception of snowfall, albedo aging, sublimation, melt
// split into drip and unloading, the sub-canopy climate, and the canopy
// temperature found by bisection. Plain numbers in, plain numbers out; the
// interception step fills a record per cell and copies the results back.

struct SnowCanopyCell {
  double temperature = 273.16;  // K: above the canopy, then below it
  double airDensity = 1.257;    // kg/m3
  double airPressure = 1.013e5;  // Pa
  double heatCapacityAir = 1005.0;  // J/(kg K)
  double longTermTemperature = 273.16;  // K, T24: mean of the temperature history
  double temperatureOffset = 0.0;  // K, dT
  double relativeHumidity = 90.0;  // %: above the canopy, then below it
  double precipitation = 0.0;  // mm
  double snowfall = 0.0;  // mm: snow part of P, then the snow reaching the ground
  double rainfall = 0.0;  // mm: rain part of P, then the liquid water leaving the canopy
  double shortwave = 0.0;  // W/m2: above the canopy, then below it
  double wind = 0.0;  // m/s: above the canopy, then below it
  double longwave = 316.0;  // W/m2: incoming longwave below the canopy
  double cloudiness = 0.0;  // fraction
  double dt = 3600.0;  // s
  double elevation = 0.0;  // m
  double minimumAlbedo = 0.1;
  double albedoIncrement = 0.7;  // fresh snow: minimum + increment
  double warmAlbedoDecay = 0.3;  // 1/d, air at or above 273.16 K
  double coldAlbedoDecay = 0.1;  // 1/d
  double effectiveLAI = 4.0;  // LAI*: leaf area of all layers times the scaling factor
  double canopyHeight = 10.0;  // m
  double temperatureMeltFactor = 0.025;  // mm/(K h)
  double radiationMeltFactor = 0.005;  // mm/(h W/m2), on absorbed sub-canopy shortwave
  double albedo = 0.2;  // of the intercepted snow
  double load = 0.0;  // mm, I after the step
  double initialLoad = 0.0;  // mm, I0
  double drip = 0.0;  // mm: melt leaving as water
  double unload = 0.0;  // mm: melt leaving as snow
  double sublimation = 0.0;  // mm
  double age = 0.0;  // d

  // Energy balance.
  double balanceCanopyAlbedo = 0.1;  // the canopy snow's albedo before aging
  double snowSurfaceAlbedo = 0.75;
  double snowSurfaceTemperature = 273.16;  // K
  double canopyTemperature = 273.16;  // K, Tc
  double oldCanopyTemperature = 273.15;  // K, Tc of the last step
  double balanceShortwave = 0.0;  // W/m2 above the canopy
  double airTemperatureAbove = 272.16;  // K, Ta
  double humidityAbove = 0.0;  // %
  double windAbove = 0.0;  // m/s
  double smallestCanopyResistance = 0.0;  // s/m
  double smallestIntercepResistance = 0.0;  // s/m
  double largestRoughness = 2.0;  // m
  double largestInterceptionStorage = 0.0;  // mm
  double residual = -2000.0;  // W/m2 at the canopy temperature found
  double canopyMinusAir = 0.0;  // K
};

// Splits P at air temperature t (deg C) by the threshold t0 and the half
// width w of the transition range: snow below t0 - w, rain above t0 + w,
// linear in between.
void SplitRainSnow(double& snowfall, double& rainfall, double t, double t0, double w, double P);

// Fresh snow (more than 0.0001389 mm/s) sets the albedo to minimum +
// increment and the age to one step; otherwise the albedo decays towards the
// minimum (warm rate at or above 273.16 K) and the snow ages by one step.
void AgeCanopyAlbedo(double& albedo, double& age, double minimum, double increment, double warmRate,
                     double coldRate, double snowfall, double temperature, double dt);

// Incoming longwave radiation, W/m2, at air temperature T (K) and relative
// humidity RH (%); clouds raise it more when it precipitates. The elevation
// is not used.
double IncomingLongwave(double elevation, double T, double RH, double P, double N);

// One step of the canopy snow on the record. Returns 1.
int SnowCanopyStep(SnowCanopyCell& cell);

// Energy balance residual of the canopy, W/m2, at cell.canopyTemperature;
// stores the incoming longwave above the canopy in cell.longwave.
double CanopyEnergyResidual(SnowCanopyCell& cell);

// Canopy temperature by bisection on [240, 350] K (the sub-canopy temperature
// and residual 666 when the residual keeps its sign there), and the longwave
// below the canopy it emits. Returns 1.
int SolveCanopyTemperature(SnowCanopyCell& cell);

// After SnowCanopyStep: the canopy temperature where snow lies on the
// ground; without snow the sub-canopy temperature and residual 0.
void SettleCanopyTemperature(SnowCanopyCell& cell, bool snowOnGround);
