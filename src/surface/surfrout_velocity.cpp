// Flow resistance and the Manning-Strickler velocities and outflows of a
// cell of the surface routing.

#include <algorithm>
#include <cmath>

#include "surface/surfrout_cell.h"

namespace surfacecell {

namespace {

// Drag coefficient of a stem at the stem Reynolds number.
double StemDragCoefficient(double reynolds, double dragAboveTenThousand) {
  if (reynolds < 800.0) return 3.07 * std::pow(reynolds, -0.168);
  if (reynolds < 8000.0) return 1.0;
  if (reynolds < 10000.0) return 1.2;
  return dragAboveTenThousand;
}

// The resistance term of the crop stems.
double StemResistance(const CellLanduse& landuse, const ResistanceLimits& limits, double v, double depth,
                      double rootOfSlope) {
  const double dp = landuse.stemDiameter;
  const double ax = landuse.cropDistanceX, ay = landuse.cropDistanceY;
  const double c = StemDragCoefficient(dp * v * 1000000.0, landuse.dragCoefficient);
  double slope = rootOfSlope;
  if (c * rootOfSlope / (v * v) > 0.04) slope = v * v / (25.0 * c);
  // Wake length behind a stem.
  double wake = 50.0 * dp;
  if (wake > limits.aNlMaxError)
    for (int step = 0; step < limits.aNlMaxSteps; ++step) {
      const double next = 128.9 * c * dp * std::pow(wake * kGravity * slope / (0.5 * v * v) + 1.0, -2.14);
      const double change = std::abs(next - wake);
      wake = next;
      if (change <= limits.aNlMaxError) break;
    }
  const double u = 1.15 * std::pow(wake / ax, -0.48) +
                   0.5 * std::pow(0.24 * std::pow(wake, 0.59) * std::pow(c * dp, 0.41) / ay, 1.1);
  const double rowSpacing = std::max(ay, 5.0 * dp);
  const double B = rowSpacing / (rowSpacing - dp);
  double froude = v / std::sqrt(kGravity * depth);
  if (B * B * B * froude > 0.666) froude = 2.0 / (3.0 * B * B * B);
  const double froudeUsed = std::max(froude, 0.05);
  // Depth ratio across a stem row.
  double ratio = 0.6;
  for (int step = 0; step < limits.aNlMaxSteps; ++step) {
    const double next = 2.0 * froudeUsed * (ratio - B) / (ratio * ratio - 1.0);
    const double change = std::abs(next - ratio);
    ratio = next;
    if (change <= 1e-4) break;
  }
  // Kept as the constant of earlier versions rather than 2/0.05^2.
  const double waveTerm = froude < 0.05 ? 799.9999999999999 : 2.0 / (froudeUsed * froudeUsed);
  return 4.0 * depth * dp / (rowSpacing * ax) * (1.31 * c * u + (1.0 - ratio) * waveTerm);
}

}  // namespace

double ClampedSubTimeStep(double T, double s, double minimum, double maximum) {
  // trunc, not a cast: a passage time far below a second (water of absurd
  // depth) gives a quotient beyond every integer type; nan takes the minimum.
  double dt = T / (std::trunc(T / s) + 1.0);
  if (!(dt >= minimum)) dt = minimum;
  if (dt > maximum) dt = maximum;
  return dt;
}

double FlowResistance(const CellLanduse& landuse, const ResistanceLimits& limits, double velocity, double depth,
                      double residueCoverage, double rootOfSlope) {
  const double kst = landuse.stricklerValue;
  if (landuse.cultivation == 1) {
    const double reynolds = 4000000.0 * velocity * depth;
    const std::array<double, 3>& k = reynolds < 20000.0 ? landuse.roughness1 : landuse.roughness2;
    return std::pow(reynolds, k[2]) / (k[0] * std::pow(100.0 * residueCoverage, k[1]));
  }
  if (landuse.cultivation != 2) return kst;
  double stems = 0.0;
  if (landuse.stemDiameter >= 0.001 && depth >= limits.minCropFlowDepth)
    stems = StemResistance(landuse, limits, velocity, depth, rootOfSlope);
  const double depthTerm = std::pow(depth, 0.3333);
  const double k2 = 78.5272 / ((78.5272 / (kst * kst * depthTerm) + stems) * depthTerm);
  return k2 > 0.0 ? std::sqrt(k2) : 0.001;
}

namespace {

// Manning-Strickler velocity of one direction, iterated with the depth that
// carries the flow q at the mean of the last two velocities.
struct DirectionFlow {
  const CellLanduse& landuse;
  const VelocitySettings& settings;
  double length;     // m
  double rootSlope;  // square root of the gradient
  double velocity;   // m/s
  double depth = 0.0;
  double strickler = 0.0;

  double Resistance(double v, double y) const {
    return FlowResistance(landuse, settings.resistance, v, y, landuse.residueCoverage, rootSlope);
  }
  // At least one iteration runs.
  void IterateWithFlow(double q) {
    double next = velocity, last = velocity, change = 0.0;
    int step = 0;
    do {
      const double mean = (next + last) / 2.0;
      if (mean <= 0.0) break;  // no flow capacity: the velocity stays 0
      depth = q / (mean * length);
      strickler = Resistance(mean, depth);
      last = next;
      next = std::pow(depth, 0.66667) * strickler * rootSlope;
      change = std::abs(next - last);
    } while (++step < settings.velocityMaxSteps && change > settings.velocityMaxError);
    velocity = next;
  }
  void IterateWithDepth(double y) {
    depth = y;
    double change = 0.0;
    int step = 0;
    do {
      strickler = Resistance(velocity, depth);
      const double next = std::pow(depth, 0.66667) * strickler * rootSlope;
      change = std::abs(next - velocity);
      velocity = next;
    } while (++step < settings.velocityMaxSteps && change > settings.velocityMaxError);
  }
};

}  // namespace

void CellVelocitiesAndFluxes(const SurfaceCellGrids& g, const VelocitySettings& settings, const CellLanduse& landuse,
                             int r, int c, int subTimeStep, int forcedEvaluation, int status) {
  const double* share = g.weights[r][c];
  double* velocity = g.velocity[r][c];
  double* flux = g.fluxes[r][c];
  const bool kept = share[0] == 8.0 && subTimeStep != 0 && subTimeStep != forcedEvaluation && g.method != 5;
  if (!kept) {
    const double L = g.cellsize;
    const double h = g.head[r][c];
    const double maxStep = settings.maxSubTimeStep;
    g.fluxGrid[r][c] = 0.0;
    flux[0] = 0.0;
    const double own = g.OwnLevel(r, c);
    double lastCapacity = 0.0;  // of the last direction that carried flow
    for (int d = 1; d <= 8; ++d) {
      // Without a land-use record the Strickler value is 0: no flow.
      if (share[d] <= 0.0 || h <= 0.0 || !landuse.present) {
        velocity[d] = 0.0;
        flux[d] = 0.0;
        continue;
      }
      if (velocity[d] <= 0.0) velocity[d] = 0.1;
      flux[d] = 0.1;
      const int nr = r + kRowStep[d], nc = c + kColumnStep[d];
      const double neighbour = g.NeighbourLevel(nr, nc);
      const double drop = own - neighbour;
      const double length = IsDiagonal(d) ? L * kSqrt2 : L;
      double gradient = drop / length;
      if (status == kInteriorCell && g.elevation[r][c] <= neighbour) {
        const int opposite = Opposite(d);
        gradient = (g.NeighbourLevel(r + kRowStep[opposite], c + kColumnStep[opposite]) - neighbour) / (2.0 * length);
      }
      const double rootSlope = gradient > 0.0 ? std::sqrt(gradient) : 0.0;
      const double capacity = 2.0 * L * L * share[d] * drop / maxStep;
      const double qMax = std::min(2.0 * L * L * share[d] * drop, L * L * share[d] * h) / maxStep;
      if (g.method == 5) {
        const double v = std::min(length / (20.0 * settings.minSubTimeStep), 10.0 * std::pow(h, 0.66667) * rootSlope);
        velocity[d] = v;
        flux[d] = v * length * h;
        flux[0] += flux[d];
        if (flux[d] > 0.0) lastCapacity = capacity;
        continue;
      }
      if (qMax <= 0.0) {  // no drop: the depth would not be positive
        velocity[d] = 0.0;
        flux[d] = 0.0;
        continue;
      }
      DirectionFlow flow{landuse, settings, length, rootSlope, velocity[d]};
      flow.IterateWithFlow(qMax);
      // Sheet flow that erodes the surface runs concentrated in rills.
      const double shear =
          9815.0 * flow.depth * rootSlope * rootSlope * std::pow(flow.strickler / landuse.stricklerValue, 1.5);
      double concentration = 1.0;
      if (shear >= g.criticalShearStress[r][c] && settings.concentrationFactor > 1.0) {
        concentration = settings.concentrationFactor;
        flow.IterateWithFlow(concentration * qMax);
      }
      if (flow.depth / concentration > h) flow.IterateWithDepth(concentration * h);
      const double sheetDepth = flow.depth / concentration;
      if (sheetDepth < 1e-4) {
        velocity[d] = 0.0;
        flux[d] = 0.0;
        continue;
      }
      velocity[d] = flow.velocity;
      flux[d] = flow.velocity * length * sheetDepth;
      flux[0] += flux[d];
      if (flux[d] > 0.0) lastCapacity = capacity;
    }
    if (g.method != 5 && flux[0] > 0.0) {
      const double f = std::min(lastCapacity, L * L * h / maxStep) / flux[0];
      if (f < 1.0)
        for (int d = 1; d <= 8; ++d)
          if (flux[d] > 0.0) flux[d] *= f;
    }
  }
  const int main = static_cast<int>(velocity[0]);
  const double mainFlux = main >= 1 && main <= 8 ? flux[main] : 0.0;
  flux[0] = mainFlux;
  g.fluxGrid[r][c] = mainFlux;
}

}  // namespace surfacecell
