/*
 * Gathers the module's current members into one settings object for the Richards solver, built
 * anew at each call. The snow layer count and interflow factor are set only while the snow column
 * is on; otherwise they keep the defaults.
 */
#include "unsatzone/richards.h"
#include "unsatzone/unsatzon.h"

richards::Settings unsatzonmodellklasse::RichardsSettings() const {
  richards::Settings settings;
  settings.soilLayers = soilLayerCount_;
  settings.maxError = maxError_;
  settings.maxIterations = maxIterations_;
  settings.seEffectiveness = layeredSnow_.seEffectiveness;
  settings.seEffectivenessSoil = layeredSnow_.seEffectivenessSoil;
  settings.reducedKsat = reducedKsat_;
  settings.clayKsat = clayKsat_;
  // The row worker hands each cell the excess-ice values where the stack exists.
  settings.excessIce = arcVeg_.on > 0;
  settings.groundwaterActive = groundwaterActive_;
  settings.interactionParameter = interactionParameter_;
  if (SnowColumnOn()) {
    settings.snowLayers = snow_.layers;
    settings.snowInterflowFactor = layeredSnow_.drainageDensity;
  }
  return settings;
}
