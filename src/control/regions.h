#pragma once
// Cell rules of the regression-region weights: how much a cell's own region
// and its nearest foreign regions count when the meteorological regressions
// of neighbouring regions are blended. Distances are in cells.

// Kept at this precision: the weight grids of earlier runs depend on it.
inline constexpr double kRegionQuarterTurn = 1.5707963;  // radians

struct RegionCellWeights {
  double own = 1.0;
  double second = 0.0;
  double third = 0.0;
};

// Weight of the own region when the nearest foreign cell lies `nearest`
// cells away (radius when there is none): rises linearly from 0.5 at the
// border to 1 at the transition radius.
double OwnRegionWeight(double nearest, double radius);

// Weights of a cell that sees two foreign regions, at exact distances
// toSecond and toThird; they add up to 1.
RegionCellWeights ThreeRegionWeights(double radius, double toSecond, double toThird);
