/*
 * Advances the temperatures of a layered soil and snow column and derives thaw and frost depths
 * from them. Conductivities are computed first, since both schemes read them. The implicit scheme
 * builds one matrix row per layer and hands the rows to the tridiagonal solver. The explicit
 * scheme runs as a chain in which interface fluxes give temperature changes, and these are then
 * added and bounded. Arrays belong to the caller and several are overwritten in place, while the
 * conductivity memo carries results from one call to the next.
 */
#include "unsatzone/soilheat.h"

#include <algorithm>
#include <cmath>

#include "tables/soilrecord.h"

namespace soilheat {

namespace {

// Lowest temperature of the freezing tables as the thaw thresholds read
// them, deg C.
constexpr double kFreezeTableRange = -10.0;

// Length of [low, high] (heights, low < high) over which a temperature and a
// threshold, each linear between the two ends, have the temperature at or
// below the threshold, counting only heights at or below top.
double FrozenLength(double low, double tLow, double thLow, double high, double tHigh, double thHigh, double top) {
  if (low > top) return 0.0;
  // The gap between two linear functions is itself linear, so it changes sign at most once and the
  // signs at the two ends decide the case.
  const double gLow = tLow - thLow, gHigh = tHigh - thHigh;
  const bool frozenLow = gLow <= 0.0, frozenHigh = gHigh <= 0.0;
  double from = low, to = high;
  if (frozenLow && frozenHigh) {
    // whole segment
  } else if (frozenLow || frozenHigh) {
    // Height where the gap is zero. The ends have different signs here, so the divisor cannot be
    // zero. With low 0, high 1, gLow -1 and gHigh 3, z is 0.25 and the part from 0 to 0.25 is
    // frozen.
    const double z = low + (high - low) * gLow / (gLow - gHigh);
    if (frozenLow)
      to = z;
    else
      from = z;
  } else {
    return 0.0;
  }
  to = std::min(to, top);
  // Cutting at top can put to below from when the frozen part starts above top; that counts as
  // zero length, not a negative one.
  return std::max(to - from, 0.0);
}

}  // namespace

namespace {

// LayerConductivity from the logarithms of the dry, water and ice
// conductivities: the geometric mean as one exp. Conductivities that are
// not positive have no logarithm and take the powers.
double CombinedConductivity(double lambdaDry, double logDry, double thetaSat, double theta, double liquid,
                            double lamWater, double logWater, double lamIce, double logIce, double tableThetaSat) {
  // Share of solid plus water, for example 0.9 with thetaSat 0.4 and theta 0.3. The cap holds it
  // at 1 when theta exceeds thetaSat.
  const double s = std::min(1.0 - thetaSat + theta, 1.0);
  // Must come before the divisions by s below.
  if (s < kLeastSolidAndWater) return lambdaDry;
  const bool unfrozen = liquid >= kUnfrozen;
  const bool logs = lambdaDry > 0.0 && lamWater > 0.0 && lamIce > 0.0;
  if (thetaSat - theta >= kSaturatedAirShare) {
    double lambda;
    if (logs) {
      // Dividing by s makes the exponents of solid, water and ice sum to one: 0.6 / 0.9 + 0.3 /
      // 0.9 in the example above. The mean is then weighted by s, and the air share is added
      // linearly.
      double exponent = (1.0 - thetaSat) / s * logDry + liquid * theta / s * logWater;
      if (!unfrozen) exponent += (1.0 - liquid) * theta / s * logIce;
      lambda = s * std::exp(exponent);
    } else {
      lambda = s * std::pow(lambdaDry, (1.0 - thetaSat) / s) * std::pow(lamWater, liquid * theta / s);
      if (!unfrozen) lambda *= std::pow(lamIce, (1.0 - liquid) * theta / s);
    }
    return lambda + kAirConductivity * (thetaSat - theta);
  }
  if (logs) {
    // In the saturated branch the solid exponent comes from tableThetaSat. Without ice the water
    // takes all the rest; with ice the actual theta is split by the liquid fraction.
    if (unfrozen) return std::exp((1.0 - tableThetaSat) * logDry + tableThetaSat * logWater);
    return std::exp((1.0 - tableThetaSat) * logDry + liquid * theta * logWater + (1.0 - liquid) * theta * logIce);
  }
  const double solid = std::pow(lambdaDry, 1.0 - tableThetaSat);
  if (unfrozen) return solid * std::pow(lamWater, tableThetaSat);
  return solid * std::pow(lamWater, liquid * theta) * std::pow(lamIce, (1.0 - liquid) * theta);
}

// The 0 for a value that is not positive is only a filler: CombinedConductivity tests the
// conductivities themselves and then does not use the logarithms.
double Logarithm(double value) { return value > 0.0 ? std::log(value) : 0.0; }

}  // namespace

double LayerConductivity(double lambdaDry, double thetaSat, double theta, double liquid, double lamWater,
                         double lamIce, double tableThetaSat) {
  return CombinedConductivity(lambdaDry, Logarithm(lambdaDry), thetaSat, theta, liquid, lamWater,
                              Logarithm(lamWater), lamIce, Logarithm(lamIce), tableThetaSat);
}

ConductivityMemo::ConductivityMemo(int soilLayers, int snowLayers)
    : origin_(snowLayers), lamWater_(std::nan("")), lamIce_(std::nan("")), logWater_(0.0), logIce_(0.0) {
  // NaN keys match nothing: every layer is computed the first time.
  const double none = std::nan("");
  // Two more entries than layers, so that j + origin_ is valid from -N to n + 1. Three snow and
  // ten soil layers give 15 entries, with j = -3 at 0 and j = 11 at 14.
  layers_.assign(static_cast<std::size_t>(soilLayers + snowLayers) + 2, Layer{none, none, none, none, none, 0.0, 0.0});
}

double ConductivityMemo::Conductivity(int j, double lambdaDry, double thetaSat, double theta, double liquid,
                                      double lamWater, double lamIce, double tableThetaSat) {
  // Also true on the first call, because NaN differs from everything. A new water or ice
  // conductivity makes each stored lambda stale; setting theta to NaN is enough to force
  // recomputation, and the dry logarithms stay usable.
  if (lamWater != lamWater_ || lamIce != lamIce_) {
    lamWater_ = lamWater;
    lamIce_ = lamIce;
    logWater_ = Logarithm(lamWater);
    logIce_ = Logarithm(lamIce);
    for (Layer& layer : layers_) layer.theta = std::nan("");
  }
  Layer& layer = layers_[static_cast<std::size_t>(j + origin_)];
  // The match is exact, without tolerance, so a hit returns what a recomputation would give.
  if (layer.theta == theta && layer.liquid == liquid && layer.thetaSat == thetaSat &&
      layer.lambdaDry == lambdaDry && layer.tableThetaSat == tableThetaSat)
    return layer.lambda;
  if (layer.lambdaDry != lambdaDry) {
    layer.lambdaDry = lambdaDry;
    layer.logDry = Logarithm(lambdaDry);
  }
  layer.thetaSat = thetaSat;
  layer.theta = theta;
  layer.liquid = liquid;
  layer.tableThetaSat = tableThetaSat;
  layer.lambda = CombinedConductivity(lambdaDry, layer.logDry, thetaSat, theta, liquid, lamWater, logWater_, lamIce,
                                      logIce_, tableThetaSat);
  return layer.lambda;
}

void ThermalConductivities(int k, int n, int snowLayers, double* lambda, const SoilRecord& soil,
                           const SoilRecord* snow, const double* liquid, const double* theta, double lamWater,
                           double lamIce, const double* thetaSat, ConductivityMemo* memo) {
  for (int j = 1 - snowLayers; j <= k; ++j) lambda[j] = kNodata;
  for (int j = k + 1; j <= n; ++j) {
    const bool snowLayer = j <= 0;
    // snow is dereferenced only for j <= 0, which is why it may be null when k is 0 or more.
    const SoilRecord& entry = snowLayer ? *snow : soil;
    // Table layers count from 1 in both records: with three snow layers, j = -2 reads entry 1 and
    // j = 0 entry 3.
    const auto layer = static_cast<std::size_t>(snowLayer ? j + snowLayers : j);
    const double f = liquid != nullptr ? liquid[j] : 1.0;
    lambda[j] = memo != nullptr ? memo->Conductivity(j, entry.DryThermalConduct[layer], thetaSat[j], theta[j], f,
                                                     lamWater, lamIce, entry.theta_sat[layer])
                                : LayerConductivity(entry.DryThermalConduct[layer], thetaSat[j], theta[j], f,
                                                    lamWater, lamIce, entry.theta_sat[layer]);
  }
}

void LatentHeatTerm(int k, int n, const double* theta, const double* thetaRes, double latentHeat, double rhoWater,
                    double* latent) {
  for (int j = k + 1; j <= n; ++j) {
    const double freezable = theta[j] - thetaRes[j];
    // The product replaces dF/dT in place, so latent has to be refilled before another call.
    latent[j] = freezable > 0.0 ? latentHeat * rhoWater * freezable * latent[j] : 0.0;
  }
}

bool SolveTridiagonal(int first, int last, const double* lower, double* diag, const double* upper, double* rhs,
                      double* x) {
  // Written as a negated comparison so that a NaN pivot is refused too.
  if (!(diag[first] > 0.0)) return false;
  for (int j = first + 1; j <= last; ++j) {
    // Eliminates the lower entry with the row above, already reduced. For diagonals 2,
    // off-diagonals -1 and right sides 1, w is -0.5, the second row becomes 1.5 and 1.5, and both
    // results are 1.
    const double w = lower[j] / diag[j - 1];
    diag[j] -= w * upper[j - 1];
    rhs[j] -= w * rhs[j - 1];
    if (!(diag[j] > 0.0)) return false;
  }
  x[last] = rhs[last] / diag[last];
  if (!std::isfinite(x[last])) return false;
  for (int j = last - 1; j >= first; --j) {
    x[j] = (rhs[j] - upper[j] * x[j + 1]) / diag[j];
    if (!std::isfinite(x[j])) return false;
  }
  return true;
}

bool SolveHeatColumn(int k, int n, const ImplicitStep& step, const double* lambda, const double* capacity,
                     const double* dz, const double* Told, double* lower, double* diag, double* upper, double* rhs,
                     double* Tnew, const double* g, const double* q) {
  const int t = k + 1;
  const double dt = step.dt;
  const auto above = [&](int j) {
    // Conductance between two layer middles, scaled by the heat capacity of layer j. The interface
    // between j and j + 1 uses lambda[j] in both rows, so conduction takes from one layer what it
    // gives to the other.
    return 2.0 * dt * lambda[j - 1] / ((dz[j] + dz[j - 1]) * dz[j] * capacity[j]);
  };
  const auto below = [&](int j) {
    return 2.0 * dt * lambda[j] / ((dz[j] + dz[j + 1]) * dz[j] * capacity[j]);
  };
  const auto advection = [&](int j) { return kAdvectedWaterHeatCapacity * dt / (dz[j] * capacity[j]); };
  // The distance to the boundary is half a layer, which leaves dz squared in the divisor and the
  // factor 2 above it.
  const double beta = 2.0 * dt * lambda[t] / (dz[t] * dz[t] * capacity[t]);
  const double gamma = 2.0 * dt * lambda[n] / (dz[n] * dz[n] * capacity[n]);
  const double ts = step.surfaceTemperature, tb = step.bottomTemperature, e = step.sourceTemperature;
  const bool advective = step.method > kConductionOnlyMethod;
  for (int j = t; j <= n; ++j) Tnew[j] = 0.0;

  // Handled apart because above and below would read neighbours that this column does not have.
  if (t == n) {
    // One layer between the surface and the lower boundary.
    lower[t] = upper[t] = 0.0;
    diag[t] = 1.0 + beta + gamma;
    rhs[t] = Told[t] + beta * ts + gamma * tb;
  } else if (!advective) {
    lower[t] = 0.0;
    upper[t] = -below(t);
    diag[t] = 1.0 + below(t) + beta;
    rhs[t] = Told[t] + beta * ts;
    for (int j = t + 1; j <= n - 1; ++j) {
      lower[j] = -above(j);
      upper[j] = -below(j);
      // Each inner row sums to 1, so a column of uniform temperature stays unchanged.
      diag[j] = 1.0 - lower[j] - upper[j];
      rhs[j] = Told[j];
    }
    lower[n] = -above(n);
    upper[n] = 0.0;
    diag[n] = 1.0 - lower[n] + gamma;
    rhs[n] = Told[n] + gamma * tb;
  } else {
    const auto downward = [&](int j) { return q[j] < 0.0 ? q[j] : 0.0; };
    const auto upward = [&](int j) { return q[j] > 0.0 ? q[j] : 0.0; };
    const double wt = advection(t);
    const double betaA = beta + downward(t - 1) * wt;
    lower[t] = 0.0;
    upper[t] = -below(t) + upward(t + 1) * wt;
    diag[t] = 1.0 - upper[t] + betaA - g[t] * wt;
    rhs[t] = Told[t] - e * g[t] * wt + betaA * ts;
    for (int j = t + 1; j <= n - 1; ++j) {
      const double w = advection(j);
      lower[j] = -above(j) - downward(j - 1) * w;
      upper[j] = -below(j) + upward(j + 1) * w;
      // Built from lower and upper, so it must follow them. The row sums to 1 - g w, matching the
      // right side: a uniform column whose source has the same temperature does not change.
      diag[j] = 1.0 - lower[j] - upper[j] - g[j] * w;
      rhs[j] = Told[j] - e * g[j] * w;
    }
    const double wn = advection(n);
    const double gammaA = gamma - upward(n + 1) * wn;
    lower[n] = -above(n) - downward(n - 1) * wn;
    upper[n] = 0.0;
    diag[n] = 1.0 - lower[n] + gammaA - g[n] * wn;
    rhs[n] = Told[n] + tb * (gammaA - g[n] * wn);
  }
  if (SolveTridiagonal(t, n, lower, diag, upper, rhs, Tnew)) return true;
  for (int j = t; j <= n; ++j) Tnew[j] = Told[j];
  return false;
}

void InterfaceHeatFluxes(int k, int n, double* q, const double* lambda, const double* d, const double* T, double tb,
                         double ta, double f, double ts) {
  const int t = k + 1;
  const double surface = ts > kNodata ? ts : f * ta;
  // Positive is upward, so a warmer surface gives a negative flux: surface 10, T 4, lambda 1.5 and
  // d 0.1 give -180.
  q[k] = (surface - T[t]) * (-2.0 * lambda[t] / d[t]);
  for (int j = t; j <= n - 1; ++j) q[j] = lambda[j] / (-(d[j] + d[j + 1]) / 2.0) * (T[j] - T[j + 1]);
  q[n] = -2.0 * lambda[n] / d[n] * (T[n] - tb);
}

void TemperatureChangeFromFluxes(int k, int n, double* change, const double* q, const double* d,
                                 const double* capacity, int heatStep) {
  // Heat enters through the bottom with positive q[j] and leaves through the top with positive q[j
  // - 1]. With q[j] 0, q[j - 1] -180, 3600 s, d 0.1 and capacity 2e6, the layer warms by 3.24.
  for (int j = k + 1; j <= n; ++j) change[j] = heatStep / (d[j] * capacity[j]) * (q[j] - q[j - 1]);
}

void LimitLayerTemperatures(int k, int n, double* Tnew, const double* T, const double* change, const double* q,
                            double tb, double ta, double ts, bool limit) {
  const int t = k + 1;
  const double surface = ts > kNodata ? ts : ta;
  // Bounds come from the old temperatures T, so T must be a different array from Tnew; otherwise
  // the layer below would already be updated.
  for (int j = n; j >= t; --j) {
    double value = Tnew[j] + change[j];
    if (limit) {
      // The top layer's upper neighbour is the surface, the bottom layer's
      // lower one the boundary.
      const double m = j == t ? surface : T[j - 1];
      const double l = j == n ? tb : T[j + 1];
      const double u = q[j - 1], w = q[j];
      // Heat passing upward caps the layer at its lower neighbour, and heat passing downward at
      // its upper one. A layer losing through both faces may not fall below the colder neighbour,
      // and one gaining through both may not rise above the warmer.
      if (u >= 0.0 && w >= 0.0)
        value = std::min(value, l);
      else if (u >= 0.0)
        value = std::max(value, std::min(l, m));
      else if (w < 0.0)
        value = std::min(value, m);
      else
        value = std::min(value, std::max(l, m));
    }
    Tnew[j] = value;
  }
}

int HeatStepCount(double trialChange, double airTemperature, double topTemperature, int modelStep,
                  double shortestStep, double longestStep) {
  const double step = modelStep;
  const int most = std::max(modelStep, 1);
  int r = 1;
  // A trial change of 4 and a difference of 8 stop at r = 2, where 4 is no longer above 2 r,
  // provided the longest step allows it. With no difference, a nonzero change drives r on until
  // the step is down to the shortest or r reaches most.
  while (r < most && ((std::fabs(trialChange) > std::fabs(0.25 * (airTemperature - topTemperature) * r) &&
                       step / r > shortestStep) ||
                      step / r > longestStep))
    ++r;
  return r;
}

StepCoupling CoupleSteps(int heatSteps, int waterSteps) {
  StepCoupling c;
  // waterSteps is a divisor and must be at least 1. Seven heat and three water steps become nine
  // and three, three per water step; an exact multiple also moves up, nine and three giving
  // twelve.
  if (heatSteps > 2 * waterSteps) {
    c.heatSteps = waterSteps * (heatSteps / waterSteps + 1);
    c.waterSteps = waterSteps;
    c.perWaterStep = c.heatSteps / waterSteps;
  } else if (heatSteps > waterSteps) {
    // Up to twice as many heat steps, the water steps are raised to match: five and three become
    // five and five, with perWaterStep left at 1.
    c.heatSteps = c.waterSteps = heatSteps;
  } else {
    c.heatSteps = c.waterSteps = waterSteps;
  }
  return c;
}

// The cast drops the fraction: 3600 s in 7 steps gives 514.
int HeatStepSeconds(double subStep, int heatSteps) { return static_cast<int>(subStep / heatSteps); }

double ThresholdTemperature(const SoilRecord& soil, int layer, double seForStatistics) {
  const std::vector<double>& table = soil.liquidTable[static_cast<std::size_t>(layer)];
  const int size = static_cast<int>(table.size()) - 1;
  // Stays at the last index when no entry is low enough, which gives the lowest table temperature.
  int first = size;
  for (int i = 1; i <= size; ++i)
    if (!(table[static_cast<std::size_t>(i)] > seForStatistics)) {
      first = i;
      break;
    }
  // Index to temperature, linear over the table: entry 250 of 1000 gives -2.5. The table needs an
  // entry beyond index 0, because size is the divisor.
  return kFreezeTableRange * first / size;
}

double ThawDepth(int n, const double* T, const double* threshold, const double* h, double tlb) {
  double depth = 0.0;
  for (int k = 1; k <= n - 1; ++k) {
    // Both layers are held against the threshold of the upper one. Later crossings overwrite
    // earlier ones, so the deepest remains.
    if (!(T[k] > threshold[k] && T[k + 1] <= threshold[k])) continue;
    const double zk = (h[k - 1] + h[k]) / 2.0, zn = (h[k] + h[k + 1]) / 2.0;
    // The condition above keeps the divisor from being zero. With middles at -0.1 and -0.3,
    // temperatures 3 and -1 and threshold 0, z is -0.25.
    const double z = zk + (threshold[k] - T[k]) * (zn - zk) / (T[k + 1] - T[k]);
    depth = z - h[0];
  }
  if (T[n] > threshold[n] && threshold[n] >= tlb) depth = h[n] - h[0];
  return depth;
}

double FrozenDepthBelowTable(int n, const double* T, const double* threshold, const double* h, double tlb,
                             double tableHeight, double ts) {
  const auto middle = [h](int k) { return (h[k - 1] + h[k]) / 2.0; };
  double length = 0.0;
  // Segments between layer middles; the two calls after the loop add the half layers at the bottom
  // and the surface. Together they cover the column once, and with n = 1 the half layers alone do.
  for (int k = n - 1; k >= 1; --k)
    length += FrozenLength(middle(k + 1), T[k + 1], threshold[k + 1], middle(k), T[k], threshold[k], tableHeight);
  length += FrozenLength(h[n], tlb, threshold[n], middle(n), T[n], threshold[n], tableHeight);
  length += FrozenLength(middle(1), T[1], threshold[1], h[0], ts, threshold[1], tableHeight);
  return length;
}

// One buffer holds the arrays end to end, each stride_ long and shifted by origin_ so that index
// -N is its first element; an index past n + 1 lands in the next array. buffer_ is sized from
// stride_, so stride_ must stay declared before it.
Work::Work(int soilLayers, int snowLayers)
    : conductivityMemo(soilLayers, snowLayers),
      stride_(static_cast<std::size_t>(soilLayers + snowLayers) + 2),
      origin_(static_cast<std::size_t>(snowLayers)),
      buffer_(static_cast<std::size_t>(kArrays) * stride_, 0.0) {}

}  // namespace soilheat
