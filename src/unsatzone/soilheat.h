#pragma once
// Heat conduction through one soil column with freezing and thawing: layer
// conductivities from the shares of solid, water, ice and air, the latent
// heat of the freezing water as apparent heat capacity, one implicit step
// (optionally with heat carried by the water) solved as a tridiagonal
// system, the explicit flux scheme with its bounded update, the number of
// heat sub-steps of a water step, and the thaw depth.
//
// Column index j as in the Richards column: snow layers 1 - N .. 0, soil
// layers 1 .. n; k is the index just above the top layer t = k + 1.
// Temperatures in deg C, lengths and heights in m, conductivities in
// W/(m K), heat capacities in J/(m3 K), heat fluxes in W/m2 positive upward
// (q[j] through the bottom of layer j, q[k] through the surface), time in s.

#include <vector>

class SoilRecord;

namespace soilheat {

inline constexpr double kNodata = -9999.0;
inline constexpr double kAirConductivity = 0.0262;  // W/(m K)
// Volumetric heat capacity of the water in the advection terms, J/(m3 K);
// a constant of the scheme, not the configurable one of the heat capacities.
inline constexpr double kAdvectedWaterHeatCapacity = 4187000.0;
// Below this share of solid and water a layer conducts as dry solid.
inline constexpr double kLeastSolidAndWater = 1e-5;
// From this air share down a layer counts as saturated.
inline constexpr double kSaturatedAirShare = 0.01;
// From this liquid fraction up the ice factor is left out.
inline constexpr double kUnfrozen = 0.99;
// Implicit methods are above this method number, advection above the next.
inline constexpr int kLastExplicitMethod = 10;
inline constexpr int kConductionOnlyMethod = 11;

// Conductivity of one layer: dry conductivity lambdaDry, saturated content
// thetaSat of the column, content theta, liquid fraction F of its water, the
// table's own saturated content tableThetaSat (used when saturated). The
// solid, water and ice shares combine geometrically, the air share adds.
double LayerConductivity(double lambdaDry, double thetaSat, double theta, double liquid, double lamWater,
                         double lamIce, double tableThetaSat);

// The conductivities a column's layers last had, with what they came from,
// indexed -N .. n + 1: a layer whose content, ice and soil values are
// unchanged keeps its conductivity, and each dry conductivity its logarithm.
// One per thread.
class ConductivityMemo {
 public:
  ConductivityMemo(int soilLayers, int snowLayers);
  // LayerConductivity of layer j.
  double Conductivity(int j, double lambdaDry, double thetaSat, double theta, double liquid, double lamWater,
                      double lamIce, double tableThetaSat);

 private:
  struct Layer {
    double lambdaDry, thetaSat, theta, liquid, tableThetaSat;
    double logDry, lambda;
  };
  std::vector<Layer> layers_;
  int origin_ = 0;
  double lamWater_, lamIce_, logWater_, logIce_;
};

// Fills lambda[1 - snowLayers .. n]: nodata above the top layer (k + 1),
// snow layers from snow (layer j + snowLayers; may be null without snow),
// soil layers from soil. liquid may be null (all water liquid). With a memo
// the layers that did not change are not recomputed.
void ThermalConductivities(int k, int n, int snowLayers, double* lambda, const SoilRecord& soil,
                           const SoilRecord* snow, const double* liquid, const double* theta, double lamWater,
                           double lamIce, const double* thetaSat, ConductivityMemo* memo = nullptr);

// latent[j] holds dF/dT on entry and the latent-heat term on return
// (k + 1 .. n); water at or below the residual content does not freeze.
void LatentHeatTerm(int k, int n, const double* theta, const double* thetaRes, double latentHeat, double rhoWater,
                    double* latent);

// Thomas algorithm over rows first..last; lower[first] and upper[last] are
// not read. diag and rhs are overwritten by the factorised system. Without
// pivoting, so false when a pivot is not positive or a result not finite
// (x is then left partly written).
bool SolveTridiagonal(int first, int last, const double* lower, double* diag, const double* upper, double* rhs,
                      double* x);

// What one implicit step of a column reads besides its arrays.
struct ImplicitStep {
  int method = kConductionOnlyMethod;  // above 11: with advection
  double dt = 0.0;                     // s
  double surfaceTemperature = 0.0;     // n-factor times the temperature
  double bottomTemperature = 0.0;      // lower boundary
  double sourceTemperature = 0.0;      // water entering the layers (not the bottom one)
};

// One implicit step of layers k + 1 .. n into Tnew. g is the water sink per
// layer (m/s, positive where the layer loses water) and q the water flux
// (m/s, positive upward, read at k .. n + 1); both are read only with
// advection. A single-layer column is coupled to both boundaries. Returns
// false when the system has no positive pivot or gives a temperature that
// is not finite; Tnew is then Told.
bool SolveHeatColumn(int k, int n, const ImplicitStep& step, const double* lambda, const double* capacity,
                     const double* dz, const double* Told, double* lower, double* diag, double* upper, double* rhs,
                     double* Tnew, const double* g, const double* q);

// Explicit scheme. The surface takes ts, or f * ta when ts is nodata.
void InterfaceHeatFluxes(int k, int n, double* q, const double* lambda, const double* d, const double* T, double tb,
                         double ta, double f, double ts);
// change[j] = heatStep / (d C) (q[j] - q[j - 1]) with the step in whole seconds.
void TemperatureChangeFromFluxes(int k, int n, double* change, const double* q, const double* d,
                                 const double* capacity, int heatStep);
// Tnew[j] += change[j]; with limit, no new value passes the neighbour
// temperature (of T, or the surface and the lower boundary) that the
// directions of the fluxes at its faces make its bound.
void LimitLayerTemperatures(int k, int n, double* Tnew, const double* T, const double* change, const double* q,
                            double tb, double ta, double ts, bool limit);

// Heat sub-steps of a model step of modelStep whole seconds, from the trial
// change of the top layer over the whole step: more while that change is
// above a quarter of the air-to-top difference per step and the step is
// above the shortest, and while it is above the longest. At most one step
// per second, so that bad step limits cannot hang the count.
int HeatStepCount(double trialChange, double airTemperature, double topTemperature, int modelStep,
                  double shortestStep, double longestStep);

// The heat steps nh and water steps nw of a sub-step made to fit: every
// water step runs perWaterStep heat steps.
struct StepCoupling {
  int heatSteps = 1;
  int waterSteps = 1;
  int perWaterStep = 1;
};
StepCoupling CoupleSteps(int heatSteps, int waterSteps);

// The heat sub-step of a sub-step of subStep seconds in whole seconds.
int HeatStepSeconds(double subStep, int heatSteps);

// Temperature at which the liquid fraction of the soil's layer falls to
// seForStatistics (the first entry of its freezing table not above it).
double ThresholdTemperature(const SoilRecord& soil, int layer, double seForStatistics);

// Thaw depth (m, 0 or negative: a height difference to the surface) from the
// layer temperatures T[1..n], thresholds threshold[1..n] and the heights of
// the layer boundaries h[0..n]: the deepest crossing from thawed above to
// frozen below between layer middles; the whole column when the bottom layer
// is thawed and the lower boundary tlb is not above its threshold.
double ThawDepth(int n, const double* T, const double* threshold, const double* h, double tlb);

// Length (m) of the column below the table height D (m) over which the
// temperature, linear between the layer middles, is at or below the
// threshold; below the middle of layer n towards tlb at the bottom, above the
// middle of layer 1 towards ts at the surface (T[1] stands at the middle of
// layer 1 there).
double FrozenDepthBelowTable(int n, const double* T, const double* threshold, const double* h, double tlb,
                             double tableHeight, double ts);

// One thread's heat arrays of a column, indexed -N .. n + 1, and what a cell
// keeps from its set-up to its tail.
class Work {
 public:
  Work(int soilLayers, int snowLayers);
  double* temperature() { return at(0); }
  double* next() { return at(1); }          // Tnew
  double* liquid() { return at(2); }        // F
  double* latent() { return at(3); }        // dF/dT, then the latent term
  double* conductivity() { return at(4); }  // lambda
  double* capacity() { return at(5); }      // C
  double* change() { return at(6); }        // explicit delta T
  double* heatFlux() { return at(7); }      // explicit q
  double* lower() { return at(8); }
  double* diagonal() { return at(9); }
  double* upper() { return at(10); }
  double* rhs() { return at(11); }
  double* sink() { return at(12); }       // g of the advection
  double* threshold() { return at(13); }  // thaw thresholds

  // Of the cell being worked.
  double airTemperature = 0.0;
  double surfaceTemperature = 0.0;
  double snowSurfaceTemperature = kNodata;  // of the snow model, deg C
  double nFactor = 1.0;
  double bottomTemperature = 0.0;
  double bottomHeatFlux = 0.0;
  bool heatFluxBoundary = false;
  double sourceTemperature = 0.0;
  int heatSteps = 1;
  int perWaterStep = 1;
  double heatStep = 0.0;    // s, of the implicit scheme
  int heatStepSeconds = 0;  // the same in whole seconds, of the explicit scheme
  ConductivityMemo conductivityMemo;

 private:
  static constexpr int kArrays = 14;
  double* at(int a) { return buffer_.data() + static_cast<std::size_t>(a) * stride_ + origin_; }
  std::size_t stride_ = 0;
  std::size_t origin_ = 0;
  std::vector<double> buffer_;
};

}  // namespace soilheat
