#include "unsatzone/rootuptake.h"

#include <algorithm>

#include "tables/soilrecord.h"

namespace rootuptake {

namespace {

// Keeps the bottom of the root zone off a layer boundary it ends on.
constexpr double kRootZoneOffset = 1e-5;  // m

// Weights of the rooted layers, normalised; returns their count.
int RootWeights(const ColumnView& col, double rootDist, double rootDepth, const UptakeArrays& out) {
  const double* d = col.thickness;
  const double* b = col.bottoms;
  const double bottom = b[0] - rootDepth - kRootZoneOffset;
  int last = 0;
  double sum = 0.0;
  for (int j = 1; j <= col.layers; ++j) {
    const bool whole = b[j] > bottom;
    const double h = whole ? d[j] : b[j - 1] - bottom - kRootZoneOffset;
    const double z = whole ? b[0] - b[j] - h / 2.0 : rootDepth - h / 2.0;
    out.share[j] = h / rootDepth;
    out.weight[j] = (z * rootDist / rootDepth + 1.0) * (1.0 - z / rootDepth) * (h / rootDepth);
    sum += out.weight[j];
    last = j;
    if (!whole) break;
  }
  for (int j = 1; j <= last; ++j) out.weight[j] /= sum;
  return last;
}

// Uptake factor of layer j: 1 without stress, down to limitReduWet at
// saturation and to 0 at the residual content.
double StressFactor(const SoilRecord& soil, const VegetationParameters& veg, const ColumnView& col, int j) {
  const auto layer = static_cast<std::size_t>(j);
  const double thetaS = col.thetaSat[j];
  const double thetaR = col.thetaRes[j];
  double dry = soil.WaterContentAtSuction(j, veg.hReduDry, thetaR, thetaS);
  if (dry <= soil.theta_res[layer]) dry = (2.0 * soil.theta_res[layer] + soil.theta_sat[layer]) / 3.0;
  double effective = col.theta[j];
  if (col.liquid != nullptr && col.liquid[j] < 1.0) effective = col.liquid[j] * col.theta[j] + thetaR;
  const double wet = thetaS * veg.tReduWet;
  if (effective > wet) {
    const double range = thetaS - wet;
    // A wet limit at saturation leaves only the saturated point, where the
    // factor is the limit itself.
    if (range <= 0.0) return veg.limitReduWet;
    return 1.0 + (veg.limitReduWet - 1.0) * (std::min(thetaS, effective) - wet) / range;
  }
  if (effective < dry) return effective > thetaR ? (effective - thetaR) / (dry - thetaR) : 0.0;
  return 1.0;
}

}  // namespace

int RootWaterUptake(const SoilRecord& soil, const VegetationParameters& vegetation, const Demand& demand,
                    const ColumnView& col, double& rootDepth, const UptakeArrays& out) {
  const int n = col.layers;
  if (rootDepth < col.thickness[1]) rootDepth = col.thickness[1];
  const int rooted = RootWeights(col, vegetation.rootDist, rootDepth, out);

  // Shares taken from stressed layers that no deeper layer takes over.
  double lost = 0.0;
  const int takers = std::min(demand.deepestTaker, rooted);
  for (int j = 1; j <= rooted; ++j) {
    const double factor = StressFactor(soil, vegetation, col, j);
    if (!(factor < 1.0)) continue;
    const double reduced = out.weight[j] * (1.0 - factor);
    if (j < takers) {
      const double below = out.weight[j + 1];
      // A layer takes over at most twice its own weight.
      if (reduced > 2.0 * below) {
        out.weight[j + 1] = 3.0 * below;
        lost += reduced - 2.0 * below;
      } else {
        out.weight[j + 1] += reduced;
      }
    } else {
      lost += reduced;
    }
    out.weight[j] -= reduced;
  }

  const double transpiration = demand.transpiration * demand.cover;
  for (int j = 1; j <= n; ++j) {
    out.uptake[j] = j <= rooted ? transpiration * out.weight[j] : 0.0;
    out.accumulated[j] += out.uptake[j];
  }

  // What the roots could not take is left to the soil surface.
  double open = demand.evaporation + lost * transpiration;
  const double k = demand.factor;
  double depthSum = 0.0;
  for (int j = 1; j <= n && (j == 1 || depthSum < demand.depth); ++j) {
    const double d = col.thickness[j];
    const double taken = demand.cover * out.uptake[j];
    double x;
    if (col.liquid != nullptr) {
      // A layer below its residual content has nothing to give.
      const double available = std::max(0.0, col.theta[j] - col.thetaRes[j]);
      double relative = available / (col.thetaSat[j] - col.thetaRes[j]);
      if (col.liquid[j] < 1.0) relative *= col.liquid[j];
      const double depthShare = depthSum > 0.0 ? std::max(demand.depth - depthSum, 0.0) / demand.depth : 1.0;
      x = relative * open * depthShare;
      if (col.theta[j] - (x + taken) * k / d <= col.thetaRes[j]) x = (1.0 - demand.cover) * available * d / k;
    } else {
      const double dryShare = (col.thetaSat[j] - col.theta[j]) / col.thetaSat[j];
      x = open * (1.0 - dryShare * dryShare);
      if (col.theta[j] <= (x + taken) * k / d) x = (1.0 - demand.cover) * col.theta[j] * d / k;
    }
    x = std::min(x, open);
    out.evaporation[j] = x;
    out.accumulated[0] += x;
    open -= x;
    depthSum += d;
  }
  return rooted;
}

}  // namespace rootuptake
