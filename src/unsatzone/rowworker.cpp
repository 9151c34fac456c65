/*
 * These kernels choose the number of inner steps, book the base flow of an inner step on the
 * column and locate the groundwater table. The exchange changes only the column's gain and loss
 * rates, not its water contents, so the level it reports already anticipates a draining that theta
 * does not show yet. Exchange and table search share the same saturation threshold and field
 * capacity.
 */
#include "unsatzone/rowworker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tables/soilrecord.h"

namespace rowworker {

namespace {

// Liquid factor of the crossing times: ice never slows them below half.
constexpr double kLeastLiquidFactor = 0.5;

}  // namespace

int DynamicInnerSteps(const SoilRecord& soil, const richards::Column& column, int groundwaterLayer,
                      bool withInput, double subStep, double minimumStep) {
  double shortest = std::numeric_limits<double>::infinity();
  for (int j = 1; j < groundwaterLayer; ++j) {
    const double ks = soil.ksat[static_cast<std::size_t>(j)];
    double kr = 1.0;
    if (!withInput) {
      const double liquid = column.useLiquid ? std::max(column.liquid[j], kLeastLiquidFactor) : 1.0;
      kr = soil.RelativeConductivityAtWaterContent(j, column.theta[j], liquid, column.thetaResLocal[j],
                                                   column.thetaSatLocal[j]);
    }
    // The negated test also skips a conductivity that is not a number; if every layer is skipped,
    // shortest stays infinite and one step results.
    if (!(kr * ks > 0.0)) continue;
    shortest = std::min(shortest, column.thickness[j] / (kr * ks));
  }
  // With a sub-step of 3600 s, a minimum of 60 s and a shortest crossing of 500 s, 7.2 rounds up
  // to 8 steps.
  const double steps = std::ceil(subStep / std::max(minimumStep, shortest));
  return steps >= 1.0 ? static_cast<int>(steps) : 1;
}

// Searching upward from n ignores saturated layers perched above an unsaturated one.
int LowestUnsaturatedLayer(const richards::Column& column, int n) {
  for (int j = n; j >= 1; --j)
    if (column.theta[j] <= kSaturatedShare * column.thetaMax[j]) return j;
  return 0;
}

double FieldCapacity(const SoilRecord& soil, const richards::Column& column, int j) {
  return soil.WaterContentAtSuction(j, richards::kFieldCapacitySuction, column.thetaResLocal[j],
                                    column.thetaSatLocal[j]);
}

BaseflowExchange ExchangeBaseflow(const SoilRecord& soil, richards::Column& column, int n, double b, double dt,
                                  int level) {
  BaseflowExchange result;
  result.level = level;
  int g = level > 0 ? level : 1;
  result.thetaAtLevel = column.theta[g];
  if (b < 0.0) {
    // Water from below fills the column upward.
    double rest = -b;
    // If every layer is saturated the loop does not run, and the whole inflow becomes return flow.
    for (int j = LowestUnsaturatedLayer(column, n); j >= 1 && rest > 0.0; --j) {
      const double room = std::max(0.0, (column.thetaMax[j] - column.theta[j]) * column.thickness[j] / dt);
      const double taken = std::min(room, rest);
      column.gain[j] += taken;
      rest -= taken;
    }
    column.gain[0] += rest;
    result.returnFlow = rest;
    return result;
  }
  double rest = b;
  for (; g <= n && rest > 0.0; ++g) {
    const double fieldCapacity = FieldCapacity(soil, column, g);
    const double above = column.theta[g] - fieldCapacity;
    // At 2e-5 m/s over 100 s, a 0.2 m layer loses 0.01 of content; with only 0.004 above field
    // capacity it gives 8e-6 m/s and 1.2e-5 passes downward.
    if (above > 0.0 && rest * dt / column.thickness[g] <= above) {
      column.loss[g] += rest;
      rest = 0.0;
      break;
    }
    if (above > 0.0) {
      const double given = above * column.thickness[g] / dt;
      column.loss[g] += given;
      rest -= given;
    }
    // The layer is at field capacity now: the level moves below it.
    if (g < n) {
      result.level = g + 1;
      result.thetaAtLevel = column.theta[g + 1];
      result.moved = true;
    }
  }
  result.notGiven = rest;
  return result;
}

GroundwaterTable FindGroundwaterTable(const SoilRecord& soil, const richards::Column& column, int n) {
  GroundwaterTable table;
  table.level = LowestUnsaturatedLayer(column, n);
  const int g = table.layer = table.level > 0 ? table.level : 1;
  const double top = column.bottoms[g - 1];
  const double saturated = column.thetaMax[g];
  if (std::fabs(saturated - column.theta[g]) <= kTableAtTop) {
    table.height = top;
    return table;
  }
  const double fieldCapacity = FieldCapacity(soil, column, g);
  // For contents of 0.35 now, 0.25 at field capacity and 0.45 at saturation, half of the layer's
  // thickness lies below the table.
  const double filled = (column.theta[g] - fieldCapacity) * column.thickness[g] / (saturated - fieldCapacity);
  table.height = std::min(column.bottoms[g] + filled, top);
  return table;
}

void RowSums::Reset(int firstRow, int lastRow) {
  firstRow_ = firstRow;
  sums_.assign(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)), Sum{});
}

// Floating-point sums depend on their order, so adding by row keeps the total independent of
// thread scheduling.
double RowSums::Total() const {
  double total = 0.0;
  for (const Sum& sum : sums_) total += sum.value;
  return total;
}

}  // namespace rowworker
