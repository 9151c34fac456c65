#pragma once
// Root water uptake of one vegetation layer from a soil column: a root
// density weight per rooted layer, its reduction where the soil is too dry or
// too wet (the reduced share passed to the next deeper layer), the uptake
// per layer and the soil evaporation from the layers above the evaporation
// depth.
//
// Arrays take the column index: layer j is element j, 1..n. Amounts (demands,
// uptake, evaporation) share one unit; k turns that unit into m of water
// (1e-3 for mm).

class SoilRecord;

namespace rootuptake {

// Land-use parameters of the vegetation layer.
struct VegetationParameters {
  double rootDist = 0.0;      // shape of the root distribution
  double hReduDry = 0.0;      // suction (m) below which drought reduces uptake
  double tReduWet = 1.0;      // share of saturation above which wetness reduces it
  double limitReduWet = 0.0;  // weight factor at saturation
};

// The column as the uptake reads it. liquid may be null (no frozen soil).
struct ColumnView {
  int layers = 0;                     // n
  const double* thickness = nullptr;  // m
  const double* thetaSat = nullptr;
  const double* thetaRes = nullptr;
  const double* theta = nullptr;
  const double* liquid = nullptr;   // liquid share of the water
  const double* bottoms = nullptr;  // height of the lower boundary, [0] the surface
};

// The outputs of a call; evaporation must be cleared by the caller, the
// accumulator is added to (acc[j] += uptake[j], acc[0] += evaporation).
struct UptakeArrays {
  double* share = nullptr;   // rooted share of the root depth per layer
  double* uptake = nullptr;  // zero below the rooted layers
  double* evaporation = nullptr;
  double* accumulated = nullptr;
  double* weight = nullptr;
};

struct Demand {
  double transpiration = 0.0;  // Tp
  double evaporation = 0.0;    // Ep
  double cover = 0.0;          // vegetation coverage degree
  double depth = 0.0;          // evaporation depth, m
  double factor = 1e-3;        // k
  int deepestTaker = 0;        // u: deepest layer that may take over a reduced share
};

// Returns the number of rooted layers. A root depth shallower than the first
// layer is raised to its thickness, in place.
int RootWaterUptake(const SoilRecord& soil, const VegetationParameters& vegetation, const Demand& demand,
                    const ColumnView& column, double& rootDepth, const UptakeArrays& out);

}  // namespace rootuptake
