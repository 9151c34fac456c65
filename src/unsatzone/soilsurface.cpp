#include "unsatzone/soilsurface.h"

#include <algorithm>
#include <cmath>

#include "tables/soilrecord.h"

namespace soilsurface {

namespace {

// Water of the surface covers the layers' transpiration in layer order;
// returns what is left.
double CoverTranspiration(double water, const TranspirationDemand& t) {
  for (int l = 1; l <= t.layers && water > 0.0; ++l) {
    const double taken = std::min(std::max(t.demand[l] - t.supplied[l], 0.0), water);
    t.supplied[l] += taken;
    water -= taken;
  }
  return water;
}

}  // namespace

SurfaceWater SurfaceBudget(const SurfaceOptions& options, const SurfaceInput& cell, int innerSteps, double f,
                           const TranspirationDemand& transpiration) {
  SurfaceWater s;
  const double share = static_cast<double>(options.subSteps) * static_cast<double>(innerSteps);
  s.input = cell.input / share;
  // The sealed-soil runoff is the step's, like the input: each inner step
  // takes its share.
  s.sealed = cell.sealedRunoff / share;
  if (cell.snowBound && !options.layeredSnow && cell.solidSnow > kSnowRunoffThreshold && s.input > 0.0) {
    s.snowRunoff = s.input * cell.snowRunoffFraction;
    s.input -= s.snowRunoff;
  }
  if (!cell.pondActive) {
    // The rest enters the top of the column: the snow layers where a pack
    // lies on the soil.
    s.input += CoverTranspiration(s.sealed, transpiration);
  } else {
    const double pond = CoverTranspiration(cell.pond + s.snowRunoff + s.sealed, transpiration);
    s.input += pond;
    s.pond = s.input;
    s.snowRunoff = 0.0;
  }
  s.rate = s.input / f;
  s.snowRate = s.snowRunoff / f;
  return s;
}

double MacroporeInfiltration(double& rate, const SoilRecord& soil, int layers, const double* thickness,
                             double* capacity, const double* thetaSat, double f, double* theta, double* filled) {
  for (int j = 1; j <= layers; ++j) capacity[j] = filled[j] = 0.0;
  const double threshold = soil.PMacroThresh;
  const double maxCapacity = soil.MacroCapacity;
  const double depth = soil.MacroDepth;
  if (rate <= threshold || depth - thickness[1] / 2.0 <= 0.0) return 0.0;

  int reached = 0;
  double top = 0.0;
  for (int j = 1; j <= layers; ++j) {
    const double middle = top + thickness[j] / 2.0;
    if (j > 1 && !(middle < depth)) break;
    capacity[j] = maxCapacity * std::pow(soil.CapacityRedu, middle);
    reached = j;
    top += thickness[j];
  }

  double available = std::min(maxCapacity, rate - threshold);
  double moved = 0.0;
  for (int j = reached; j >= 1 && available > 0.0; --j) {
    const double room = (thetaSat[j] - theta[j]) * thickness[j] * 1000.0;
    if (!(room > 0.0)) continue;
    if (available * f > room && room < capacity[j] * f) {
      theta[j] = thetaSat[j];
      filled[j] = room / f;
    } else if (available > capacity[j]) {
      theta[j] += capacity[j] * f / (thickness[j] * 1000.0);
      filled[j] = capacity[j];
    } else {
      theta[j] += available * f / (thickness[j] * 1000.0);
      filled[j] = available;
    }
    available -= filled[j];
    moved += filled[j] * f;
  }
  rate -= moved / f;
  return moved;
}

Infiltration BookInfiltration(const SurfaceWater& surface, double rate, double topFlux, double soilFlux, double f,
                              const Pond& pond) {
  Infiltration b;
  // What the top of the column (the snow pack where there is one) did not
  // take runs off; the soil's infiltration is what crossed its surface.
  b.excess = std::max((rate + std::min(topFlux, 0.0) + surface.snowRate) * f, 0.0);
  if (soilFlux < 0.0) b.infiltration = -soilFlux * f;
  if (pond.active) {
    b.pond = std::min(b.excess, std::max(pond.capacity, 0.0));
    b.excess -= b.pond;
  }
  return b;
}

}  // namespace soilsurface
