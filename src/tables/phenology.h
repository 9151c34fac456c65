#pragma once
// The dynamic phenology of the land-use methods 3 to 6: per cell and layer
// the day on which the vegetation starts (and, for method 6, leaf fall),
// found from the daily mean temperature through forcing and chilling sums.
// The grids are made and owned by the land-use grid set-up; the loops here
// only read and write them.

#include <span>
#include <vector>

#include "tables/landuse.h"
#include "tables/lugrids.h"

class DiagnosticsLog;

// One land-use layer's phenology state, [row][column] from 1.
struct PhenologyLayerGrids {
  double** sumOfForcingUnits = nullptr;      // "SumOfForcingUnits<l>"
  double** phenoStart = nullptr;             // "Pheno_start<l>", -1 while the search runs
  double** sumOfChillingUnits = nullptr;     // "SumOfChillingUnits<l>"
  double** fstarForcingThreshold = nullptr;  // "FStar_ForcingThreshold<l>"
  // "MultipleStartTimes<l>": [row][column][level], levels
  // 0..tableFixPointCount, over all rows; null without per-cell fix points.
  double*** multipleStartTimes = nullptr;
};

// The state shared by all layers plus the layers (index 1..L; entry 0
// unused).
struct PhenologyGridSet {
  double** temperature = nullptr;          // "temperature", bound on first use
  double** meanThetaInRootZone = nullptr;  // "MeanThetaInRootZone", optional
  double** temperatureAvg = nullptr;       // "TemperatureAVG"
  double** temperatureMovAvg7 = nullptr;   // "TemperatureMOVAVG7"
  // The 8-value history carried by the "TemperatureMOVAVG7" pool entry,
  // [row][column][level]: level 0 counts the cold days of the leaf-fall
  // test, levels 1..7 the daily means, 1 the newest.
  double*** history = nullptr;
  double** startDayOfLeaveFall = nullptr;  // "StartDayOfLeaveFall"
  int daysAveraged = 0;                    // 0..7, grows with each closed day
  int tableFixPointCount = 0;
  std::vector<PhenologyLayerGrids> layers;
};
