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

// Forcing units of one day at mean temperature T over the base Tb: the
// sigmoid 28.4 / (1 + exp(-0.185 (T - Tb - 18.4))) above the base, 0 at or
// below it (it jumps to about 0.91 just above Tb).
double ForcingUnits(double temperature, double baseTemperature);

// Chilling units of one day: 1 at the optimum, falling linearly to 0 at the
// lower and upper limits, 0 outside them.
double ChillingUnits(double temperature, double lower, double optimum, double upper);

// The loops below touch only the basin cells of this process in
// firstRow..lastRow and run on one thread.

// Every step: adds the step's share timeStepMinutes / 1440 of the
// temperature to the day's mean.
void AccumulateDailyTemperature(const LanduseGridSet& grids, const PhenologyGridSet& pheno,
                                double timeStepMinutes, int firstRow, int lastRow);

// Last step of a day: today's mean enters the history and
// TemperatureMOVAVG7 becomes the mean of the last up to 7 days.
void AdvanceTemperatureMovingAverage(const LanduseGridSet& grids, PhenologyGridSet& pheno,
                                     int firstRow, int lastRow);

// Once a day, after the moving average: forcing and chilling sums, start
// days, resets and leaf fall of every layer 1..layerCount; t is the day of
// the year. Entries whose chilling season begins today leave the
// forcing-only model. table holds entry 0 and the entries 1..N.
void SumPhenologyForcing(const LanduseGridSet& grids, const PhenologyGridSet& pheno,
                         std::span<LanduseRecord> table, int t, int layerCount, int firstRow,
                         int lastRow);

// After the day's update: TemperatureAVG starts again at 0.
void ClearDailyTemperature(const LanduseGridSet& grids, const PhenologyGridSet& pheno,
                           int firstRow, int lastRow);
