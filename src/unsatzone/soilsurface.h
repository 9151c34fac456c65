#pragma once
// The water at the soil surface in one inner step of a cell: the input of
// the step with the sealed-soil runoff, the snow runoff share and the pond,
// the part that bypasses the matrix through macropores, and afterwards what
// the soil did not take (infiltration excess).
//
// Amounts in mm per inner step, rates in m/s; f = dt * 1000 turns a rate into
// mm per inner step. Column arrays take the column index (layer j is element
// j, 1..n).

class SoilRecord;

namespace soilsurface {

// Solid snow storage (mm) at or below which no snow runoff share forms.
inline constexpr double kSnowRunoffThreshold = 10.0;

struct SurfaceOptions {
  int subSteps = 1;
  bool layeredSnow = false;
  bool heatTransfer = false;
};

// What the cell's grids give for the step.
struct SurfaceInput {
  double input = 0.0;         // water input of the step, mm
  double sealedRunoff = 0.0;  // sealed-soil runoff of the step, mm
  bool snowBound = false;     // a solid snow storage exists
  double solidSnow = 0.0;     // mm
  double snowRunoffFraction = 0.0;
  bool pondActive = false;  // a pond capacity above 0
  double pond = 0.0;        // mm in the pond
};

// Transpiration demand of the land-use layers 1..layers in the inner step
// (0 for a layer without land use); the water that covers it is added to
// supplied.
struct TranspirationDemand {
  int layers = 0;
  const double* demand = nullptr;
  double* supplied = nullptr;
};

struct SurfaceWater {
  double input = 0.0;           // P, mm, offered to the soil
  double sealed = 0.0;          // Ps, mm
  double snowRunoff = 0.0;      // Qs, mm
  double pond = 0.0;            // the pond during the step: all offered water
  double rate = 0.0;            // r = P / f
  double snowRate = 0.0;        // Qs / f
};

// The surface budget of one of innerSteps inner steps.
SurfaceWater SurfaceBudget(const SurfaceOptions& options, const SurfaceInput& cell, int innerSteps, double f,
                           const TranspirationDemand& transpiration);

// Water that enters the macropores in the inner step (mm). rate (m/s) is
// lowered by it; the layers it fills, from the deepest one the macropores
// reach upward, gain content up to thetaSat. capacity and filled (m/s)
// receive each layer's capacity and inflow, 0 beyond the reached layers.
double MacroporeInfiltration(double& rate, const SoilRecord& soil, int layers, const double* thickness,
                             double* capacity, const double* thetaSat, double f, double* theta, double* filled);

// A pond of the cell: the water offered in the step and what it can hold.
struct Pond {
  bool active = false;
  double capacity = 0.0;  // mm
};

struct Infiltration {
  double excess = 0.0;        // mm, never negative
  double infiltration = 0.0;  // mm through the top of the soil
  double pond = 0.0;          // mm held in the pond after the step
};

// After the iteration: rate is r after the macropores, topFlux the flux
// through the top of the column (negative downward; the top of the snow
// pack where there is one) and soilFlux the flux through the soil surface.
// What the top did not take is excess; the water a pond holds, up to its
// capacity, is not.
Infiltration BookInfiltration(const SurfaceWater& surface, double rate, double topFlux, double soilFlux, double f,
                              const Pond& pond);

}  // namespace soilsurface
