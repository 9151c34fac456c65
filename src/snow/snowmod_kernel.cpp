// The snow model's work at one cell: reads the cell's inputs, runs the
// physics of snowmod_cell.h, and tells the soil's snow layers what changed.

#include <algorithm>
#include <cmath>

#include "framework/gridpool.h"
#include "framework/intrange.h"
#include "snow/snowmod.h"
#include "snow/snowmod_cell.h"
#include "tables/soilrecord.h"

using snowcell::kMeltingPoint;

// Computes one cell's snow step: it splits precipitation into snow and rain, adds both to the
// storages, then refreezes or melts by a temperature index or an energy balance. FetchKernelGrids
// must run before SnowCellKernel and AddSnowToLayerStack, because both work through the grid
// pointers it caches. Storages and temperatures are passed by reference and change in place, while
// the melt is returned to the caller. AddSnowToLayerStack mirrors gains and losses of solid water
// as signed amounts in the soil's snow layers.
double schneemodellklasse::SeasonalSineTerm(const SeasonalSine& term, int day, int month) const {
  const int dayOfYear = snowcell::ApproximateDayOfYear(day, month, monthLengths_[static_cast<std::size_t>(month)]);
  return snowcell::SeasonalSineValue(term.mean, term.amplitude, term.frequency, term.phase, dayOfYear);
}

double schneemodellklasse::RadiationMeltFactorTerm(int day, int month) const {
  return SeasonalSineTerm(rmfSeason_, day, month);
}

double schneemodellklasse::IceRadiationFactorTerm(int day, int month) const {
  return SeasonalSineTerm(iceFactorSeason_, day, month);
}

double schneemodellklasse::SnowRadiationFactorTerm(int day, int month) const {
  return SeasonalSineTerm(snowFactorSeason_, day, month);
}

double schneemodellklasse::SatVapourPressureIce(double t) const { return snowcell::TetensVapourPressureIce(t); }

// Layer 1 is the top and layer n the lowest; snow fills from n towards 1 and is removed from the
// top down. An upper index of n + 1 means an empty stack. Entry 0 of the solid stack holds the sum
// of the layers. A repeated call returns before touching anything, so a step's snow is not added
// twice.
void schneemodellklasse::AddSnowToLayerStack(int row, int column, bool repeat, double share, double amount,
                                             double airTemperature) {
  if (repeat) return;
  // Marks thickness, density and temperature of a layer without snow; the water amounts use 0
  // instead, so they can be summed without a test.
  constexpr double kEmpty = -9999.0;
  const StepGrids& g = stepGrids_;
  double* const solid = g.solidStack[row][column];
  double* const liquid = g.liquidStack[row][column];
  double* const thickness = g.thicknessStack[row][column];  // m
  double* const density = g.densityStack[row][column];      // relative to 1000 kg/m3
  double* const temperature = g.temperatureStack != nullptr ? g.temperatureStack[row][column] : nullptr;
  const SoilRecord& type = snowTypeTable_[1];
  const int n = type.layers;
  // A stored index beyond the int range (a damaged state grid) stays beyond
  // every layer rather than being cast undefined.
  int upper = ClampedToInt32(g.upperIndex[row][column]);
  double rest = share * amount;  // mm

  if (amount >= 0.0) {
    // New snow fills the layers from the lowest free one upwards; the top
    // layer takes whatever is left.
    int k = std::min(upper, n);
    while (rest > 0.0 && k > 0) {
      const double filled = thickness[k] == kEmpty ? 0.0 : thickness[k];
      // Dry density times free thickness gives mm: at 100 kg/m3, a 0.1 m layer filled to 0.04 m
      // has room for 6 mm. Layer 1 has no limit, so no snow is left over.
      const double capacity =
          k == 1 ? rest : type.DryDensity[static_cast<std::size_t>(k)] * (type.thickness[static_cast<std::size_t>(k)] - filled);
      if (capacity > 0.0) {
        const double taken = std::min(rest, capacity);
        if (temperature != nullptr) {
          const double fresh = std::min(airTemperature + freshSnowTemperatureOffset_, 0.0);
          // Mean weighted by solid mass: 6 mm at -4 and 2 mm at -8 give -5. It must precede the
          // update of solid, whose old value is the weight; in an empty layer that weight is 0 and
          // the marker drops out.
          temperature[k] = (solid[k] * temperature[k] + taken * fresh) / (solid[k] + taken);
        }
        solid[k] += taken;
        thickness[k] = taken / type.DryDensity[static_cast<std::size_t>(k)] + filled;
        density[k] = thickness[k] > 0.0 ? (liquid[k] + solid[k]) / (1000.0 * thickness[k]) : 0.0;
        rest -= taken;
      }
      // Leaving before the decrement keeps k on the layer filled last, which becomes the new upper
      // index.
      if (rest <= 0.0 || k == 1) break;
      --k;
    }
    upper = k;
  } else if (upper <= n) {
    // Solid water leaves from the top; a layer that empties hands its
    // liquid water to the buffer at index 0.
    rest = -rest;
    for (int i = std::max(upper, 1); i <= n; ++i) {
      if (rest < solid[i]) {
        solid[i] -= rest;
        // Density is kept and the layer gets thinner: 24 mm at 0.3 leave 0.08 m. The test passes
        // over a marker or zero density.
        if (density[i] > 0.0) thickness[i] = (solid[i] + liquid[i]) / (density[i] * 1000.0);
        upper = i;
        break;
      }
      rest -= solid[i];
      solid[i] = 0.0;
      liquid[0] += liquid[i];
      liquid[i] = 0.0;
      density[i] = thickness[i] = kEmpty;
      if (temperature != nullptr) temperature[i] = kEmpty;
      // After the lowest layer empties this is n + 1, the state of an empty stack.
      upper = i + 1;
      if (rest <= 0.0) break;
    }
  }
  double sum = 0.0;
  for (int k = 1; k <= n; ++k) sum += solid[k];
  // HandRedistributedSnowToLayers compares this sum with the solid storage to find what the layers
  // still lack, so it is renewed after each change.
  solid[0] = sum;
  g.upperIndex[row][column] = static_cast<double>(upper);
}

void schneemodellklasse::FetchKernelGrids() {
  const GridPoolEntry* pool = GridPoolArray();
  // A slot that is not positive yields a null pointer, which SnowCellKernel reads as "no such
  // input" for its optional grids.
  auto rows = [pool](int slot) { return slot > 0 ? pool[slot].data : nullptr; };
  KernelGrids& g = kernelGrids_;
  g.precipitation = rows(precipitationSlot_);
  g.temperature = rows(temperatureSlot_);
  g.wind = rows(windSlot_);
  g.humidity = rows(humiditySlot_);
  g.radiation = rows(radiationSlot_);
  g.cloudiness = rows(cloudinessSlot_);
  g.albedo = rows(albedoSlot_);
  g.surfaceTemperature = rows(surfaceTemperatureSlot_);
  g.canopyLongwave = rows(canopyIrRadiationSlot_);
  g.vapourPressure = rows(vaporPressureSlot_);
  g.depositionIndex = rows(depositionIndexSlot_);
  g.lakeCodes = lakeSwitch_ != 0 ? rows(lakeCodesSlot_) : nullptr;
  g.pond = lakeSwitch_ != 0 ? rows(pondSlot_) : nullptr;
  g.snowFraction = grids_[kSnowFraction].rows;
  g.rainFraction = grids_[kRainFraction].rows;
  // The soil's snow layers, which AddSnowToLayerStack changes.
  if (layeredSnow_) {
    auto stack = [pool](int slot) { return slot > 0 ? pool[slot].stack : nullptr; };
    StepGrids& s = stepGrids_;
    s.solidStack = stack(sweSolidSlot_);
    s.liquidStack = stack(sweLiquidSlot_);
    s.thicknessStack = stack(layerThicknessSlot_);
    s.densityStack = stack(densitySlot_);
    s.temperatureStack = heatTransfer_ ? stack(stackTemperatureSlot_) : nullptr;
    s.upperIndex = rows(upperIndexSlot_);
  }
}

// Returns the melt in mm per step, scaled by share like the amounts added to the storages; the
// snow and rain fraction grids keep the unscaled amounts. New precipitation enters the storages
// before any melt is computed, so fresh snow can melt in the same step.
double schneemodellklasse::SnowCellKernel(int row, int column, double& snowShare, double& solidStorage,
                                          double& liquidStorage, double airTemperature, double share,
                                          double canopyUnload, double& totalStorage, double& packTemperature,
                                          double& surfaceTemperature, double& snowEvaporation,
                                          double& energyBalance, bool repeat) {
  const KernelGrids& g = kernelGrids_;
  const int r = row, c = column;
  const std::int32_t method = Method();
  const double t = airTemperature;

  const bool lakeCell = g.lakeCodes != nullptr && g.pond != nullptr && g.lakeCodes[r][c] > 0.0 && g.pond[r][c] > 0.0;
  snowShare = snowcell::SnowShare(t, t0r_, transzone_, lakeCell);
  double& precipitation = g.precipitation[r][c];  // mm per step
  double snowfall = 0.0, rainfall = 0.0;          // mm per step
  // The first pass has already raised the precipitation grid and added the canopy snow, so a
  // repeat takes its stored results; computing them again would apply the deposition twice.
  if (repeat) {
    snowfall = g.snowFraction[r][c];
    rainfall = g.rainFraction[r][c];
  } else {
    snowfall = snowShare * precipitation;
    rainfall = (1.0 - snowShare) * precipitation;
    if (g.depositionIndex != nullptr) {
      const double deposition = g.depositionIndex[r][c];
      // Uses the snowfall before it is scaled on the next line. With 10 mm, a snow share of 0.6
      // and an index of 0.5, precipitation becomes 13, snowfall 9, and rain stays 4.
      precipitation += snowfall * deposition;
      snowfall *= 1.0 + deposition;
    }
    // Added after the scaling, so snow unloaded from the canopy is neither enlarged by the index
    // nor counted as precipitation.
    snowfall += canopyUnload;
    g.snowFraction[r][c] = snowfall;
    g.rainFraction[r][c] = rainfall;
  }
  solidStorage += share * snowfall;
  liquidStorage += share * rainfall;
  totalStorage = solidStorage + liquidStorage;
  const double gridTemperature = g.temperature[r][c];
  if (layeredSnow_ && snowfall > 0.0) AddSnowToLayerStack(r, c, repeat, share, snowfall, gridTemperature);

  const double stepsPerDay = stepsPerDay_;
  if (method < 5 && t <= t0_) {
    if (method == 3 || method == 4) {
      // t is at or below t0_, so the product is not positive for factors of 0 or more; fabs turns
      // it into an amount. Factors 0.05 and 4 with 5 degrees of frost and 24 steps give about
      // 0.042 mm.
      const double refreeze = share * std::fabs(crfr_ * rmfDay_ * (t - t0_) / stepsPerDay);
      snowcell::RefreezeLiquid(refreeze, solidStorage, liquidStorage);
      if (!heatTransfer_ && !repeat && layeredSnow_ && refreeze != 0.0)
        AddSnowToLayerStack(r, c, repeat, share, refreeze, gridTemperature);
    }
    return 0.0;
  }

  const bool energyMethod = HasTemperatureGrids();
  double givenSurfaceTemperature = kMeltingPoint;  // K
  if (method >= 5) {
    const double ta = t + kMeltingPoint;
    // 0 and nodata both mean that no temperature is held yet; the start value is the air's, but no
    // warmer than melting ice.
    if (packTemperature == 0.0 || packTemperature == nodata_) packTemperature = std::min(ta, kMeltingPoint);
    if (surfaceTemperature == 0.0 || surfaceTemperature == nodata_) surfaceTemperature = ta - 3.0;
    if (g.surfaceTemperature != nullptr) {
      double given = g.surfaceTemperature[r][c];
      // Values below 100 count as deg C and are shifted to kelvin: -5 is converted, 268 is kept as
      // it is.
      if (given < 100.0) given += kMeltingPoint;  // deg C
      givenSurfaceTemperature = std::min(given, kMeltingPoint);
    }
    if (t <= t0_ && !energyMethod) return 0.0;
  }

  // Without solid snow there is nothing to melt. Resetting the temperatures makes the next snow
  // cover begin with fresh start values above.
  if (t > t0_ && solidStorage <= 0.0) {
    if (grids_[kSnowTemperature].rows != nullptr) packTemperature = nodata_;
    if (grids_[kSurfaceTemperature].rows != nullptr) surfaceTemperature = nodata_;
    return 0.0;
  }

  // Methods from 5 up also come here when they have no temperature grids. The storages are left as
  // they are; only the melt is returned.
  if (!energyMethod) {
    snowcell::TemperatureIndexInput in;
    in.method = method;
    in.airTemperature = t;
    in.meltThreshold = t0_;
    in.stepsPerDay = stepsPerDay;
    in.ddf = ddfDay_;
    in.ddfw0 = ddfw0Day_;
    in.ddfw1 = ddfw1Day_;
    in.wind = g.wind != nullptr ? g.wind[r][c] : 0.0;
    in.rmf = rmfDay_;
    in.precipitation = precipitation;
    in.hasRadiationCorrection = exposureCorrectionGrid_ != nullptr;
    if (in.hasRadiationCorrection) in.radiationCorrection = exposureCorrectionGrid_[r][c];
    if (method == 3) in.vapourPressure = SatVapourPressureIce(t);
    if (method == 4) in.vapourPressure = g.vapourPressure[r][c];
    return share * snowcell::TemperatureIndexMelt(in);
  }

  snowcell::EnergyBalanceInput in;
  in.airTemperature = t;
  in.share = share;
  in.timeStep = timeStep_;
  in.precipitation = precipitation;
  in.snowfall = snowfall;
  in.rainfall = rainfall;
  // These grids are read without a null test, so a method with temperature grids needs all of them
  // present.
  in.humidity = g.humidity[r][c];
  in.wind = g.wind[r][c];
  in.radiation = g.radiation[r][c];
  in.cloudiness = g.cloudiness[r][c];
  in.albedo = g.albedo[r][c];
  in.elevation = elevation_[r][c];
  in.lwinCorr = lwinCorr_;
  in.lwoutCorr = lwoutCorr_;
  in.enBalScaling = enBalScaling_;
  in.hasCanopyLongwave = g.canopyLongwave != nullptr;
  if (in.hasCanopyLongwave) in.canopyLongwave = g.canopyLongwave[r][c];
  in.hasSurfaceTemperature = g.surfaceTemperature != nullptr;
  in.givenSurfaceTemperature = givenSurfaceTemperature;
  in.heatTransfer = heatTransfer_;
  in.layeredSnow = layeredSnow_;
  in.coupling = heatTransfer_ && layeredSnow_ && !repeat;

  snowcell::SnowPackState pack{solidStorage,    liquidStorage,   totalStorage, packTemperature,
                               surfaceTemperature, snowEvaporation, energyBalance};
  const snowcell::EnergyBalanceResult result =
      t <= t0_ ? snowcell::ColdSnowPack(in, pack, nodata_) : snowcell::WarmSnowPack(in, pack, nodata_);
  // The physics worked on a copy, so the caller sees its changes only through these assignments.
  solidStorage = pack.solid;
  liquidStorage = pack.liquid;
  totalStorage = pack.total;
  packTemperature = pack.packTemperature;
  surfaceTemperature = pack.surfaceTemperature;
  snowEvaporation = pack.snowEvaporation;
  energyBalance = pack.energyBalance;
  // A negative hand-off takes snow from the top layers. Zero has to be skipped: it would still
  // move the upper index of an empty stack from n + 1 to n.
  if (result.vapourHandOff != 0.0) AddSnowToLayerStack(r, c, repeat, share, result.vapourHandOff, gridTemperature);
  if (result.refrozenHandOff != 0.0)
    AddSnowToLayerStack(r, c, repeat, share, result.refrozenHandOff, gridTemperature);
  return share * result.melt;
}
