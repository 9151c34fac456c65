#include "topmodel/bodenmod_cell.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kGravity = 9.81;         // m/s2
constexpr double kWaterDensity = 999.7;   // kg/m3
constexpr double kPi = 3.14159265359;     // kept: factors of safety must match earlier runs
constexpr double kRightAngle = 1.570796326795;

// Moves E, the water above the root zone's capacity, into the inactive store
// and what that cannot hold into the drainage store.
void SpillRootZoneOverflow(TopmodelCellState& s, double overflow) {
  if (s.inactiveCapacity >= 1.0) {
    s.inactiveMoisture += overflow / s.inactiveCapacity;
    if (s.inactiveMoisture > 1.0) {
      s.drainageStore += (s.inactiveMoisture - 1.0) * s.inactiveCapacity;
      s.inactiveMoisture = 1.0;
      s.inactiveCapacity = 0.0;
    }
  } else {
    s.drainageStore += overflow;
  }
}

}  // namespace

TopmodelCellFlows TopmodelCellStep(TopmodelCellState& s, const TopmodelCellInput& in,
                                   const TopmodelCellParameters& p) {
  TopmodelCellFlows out;
  const double nfk = in.fieldCapacity;
  // A cell without usable field capacity has no root-zone store: it stays
  // full, no transfer moves water through it, and its input overflows.
  out.noRootZone = !(nfk > 0.0);
  if (out.noRootZone) s.rootZone = 1.0;

  s.deficit = in.deficitMean - in.topographic;
  const double capacity = 1000.0 * in.fillablePorosity * in.rootDepth * p.rRueck;  // w_c

  // Interflow returning into the root zone.
  if (p.shMax > 0.001 && !out.noRootZone) {
    const double room = (1.0 - s.rootZone) * nfk;
    double t = 0.0;
    if (s.interflowStore <= room)
      t = s.interflowStore * s.interflowStore / p.shMax * p.rRueck;
    else if (s.interflowStore > 0.0)
      t = s.interflowStore / p.shMax * room * p.rRueck;
    s.interflowStore -= t;
    s.rootZone += t / nfk;
  }

  // Contact with the saturated zone.
  if (capacity > s.deficit) {
    double t = 0.0;
    if (s.deficit <= 0.1) {
      t = (1.0 - s.rootZone) * nfk;
      s.saturatedPartition = 1.0;
    } else {
      const double newPartition = 1.0 - s.deficit / capacity;
      if (s.saturatedPartition >= newPartition) {
        t = (s.rootZoneOld - s.rootZone) * newPartition * nfk;
      } else {
        const double k0 = (s.rootZoneOld - s.rootZone) * s.saturatedPartition * nfk;
        t = (newPartition - s.saturatedPartition) * ((1.0 - s.rootZone) * nfk - k0) / (1.0 - s.saturatedPartition) + k0;
      }
      s.saturatedPartition = newPartition;
    }
    if (!out.noRootZone) {
      s.deficit += t;
      s.rootZone += t / nfk;
    }
    s.deficit += (1.0 - s.inactiveMoisture) * s.inactiveCapacity;
    s.inactiveCapacity = 0.0;
    s.inactiveMoisture = 1.0;
  } else {
    const double newPartition = capacity > 0.0 ? 1.0 - s.deficit / capacity : 1.0;
    const double limit = nfk > 0.0 ? 1.0 - s.inactiveCapacity / nfk : 1.0;
    if (newPartition > limit) {
      if (!out.noRootZone) s.deficit += (1.0 - s.inactiveMoisture) * (s.inactiveCapacity + newPartition * nfk);
      // Kept as it stands: with w_c = 0 the capacity becomes -nFK.
      s.inactiveCapacity = -newPartition * nfk;
    }
    s.saturatedPartition = newPartition;
  }

  // The snow share leaves as direct flow; the rest of the input enters the
  // soil, the part above the macropore threshold the drainage store.
  double input = in.waterInput;
  if (in.snowCover && input > 0.0) {
    out.snowShare = input * p.qdSnow;
    input -= out.snowShare;
  }
  double toRootZone = input;
  if (input > p.pGrenz) {
    toRootZone = p.pGrenz;
    s.drainageStore += input - p.pGrenz;
  }
  if (out.noRootZone) {
    if (toRootZone > 0.0) SpillRootZoneOverflow(s, toRootZone);
  } else {
    s.rootZone += toRootZone / nfk;
    if (s.rootZone > 1.0) {
      const double overflow = (s.rootZone - 1.0) * nfk;
      s.rootZone = 1.0;
      SpillRootZoneOverflow(s, overflow);
    }
  }
  s.rootZoneOld = s.rootZone;

  // The interflow store fills from the drainage store above the deficit
  // less its capacity; what it cannot hold runs off.
  double overland = 0.0;
  if (s.drainageStore > s.deficit - p.shMax) {
    if (s.deficit >= p.shMax) {
      s.interflowStore += s.drainageStore + p.shMax - s.deficit;
      s.drainageStore = s.deficit - p.shMax;
    } else {
      s.interflowStore += s.drainageStore;
      s.drainageStore = 0.0;
    }
  }
  if (s.interflowStore > p.shMax) {
    overland = s.interflowStore - p.shMax;
    s.interflowStore = p.shMax;
  }
  out.interflow = (1.0 - p.interflowFactor) * s.interflowStore;
  s.interflowStore -= out.interflow;
  out.directFlow = overland + out.snowShare + in.infiltrationExcess;

  // Drainage and recharge fall off exponentially with the deficit; an
  // over-saturated cell drains at the full rate.
  const double decay = s.deficit >= 0.0 ? std::exp(-s.deficit / p.m) : 1.0;
  out.drainage = std::min(s.drainageStore, in.conductivity * p.kkorr * decay);
  s.drainageStore -= out.drainage;
  if (p.delayedBaseFlow) out.recharge = p.alpha * decay;
  return out;
}

double FactorOfSafety(double deficit, double fillablePorosity, double soilDepth, double density, double cohesion,
                      double frictionAngle, double slopeDegrees) {
  const double theta = slopeDegrees * kPi / 180.0;
  if (!(soilDepth > 0.0 && density > 0.0 && theta > 0.0 && theta < kRightAngle)) return -1.0;
  double saturated = 0.0;  // h, m
  if (deficit >= 0.0 && fillablePorosity > 0.0)
    saturated = std::min(soilDepth, std::max(0.0, soilDepth - deficit / 1000.0 / fillablePorosity));
  return (cohesion / (soilDepth * kGravity * density) +
          std::cos(theta) * (1.0 - saturated / soilDepth * kWaterDensity / density) * std::tan(frictionAngle)) /
         std::sin(theta);
}
