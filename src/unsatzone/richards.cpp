/*
 * Solves the vertical water movement of one soil column, with optional snow layers on top, by
 * repeated correction of its contents. Column::Iterate drives each update: contents become heads,
 * heads become fluxes and interflow, the fluxes are corrected against the content limits, and the
 * flux balance gives new contents. The stages pass their results on through the column's shared
 * arrays, so their order is fixed. StartInnerStep has to run before Iterate, with the geometry,
 * content limits and current contents supplied by the caller. A derived class can add river
 * exchange through virtual hooks, and NoteLongIteration reports slow columns afterwards.
 */
#include "unsatzone/richards.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "tables/soilrecord.h"

namespace richards {

namespace {

// Heads closer than this (m) count as equal in the bisection.
constexpr double kHeadTolerance = 0.001;
// From this update on the tolerance is five times max_error.
constexpr int kRelaxedToleranceUpdate = 21;
constexpr int kRunLogProcess = 0;
constexpr int kRunLogOpenFailure = 5;

// The arrays of a column, in the order of their stretches in the buffer.
constexpr int kArrayCount = 18;

}  // namespace

// The negative distance sets the sign: k = 1e-6, heads of 2 and 1 and two layers of 0.1 m give
// -1e-5 m/s, which is downward. The two thicknesses must not both be 0.
double DarcyFlux(double k, double h1, double h2, double d1, double d2) { return k * (h1 - h2) / (-(d1 + d2) / 2.0); }

double HarmonicConductivity(double k1, double k2, double d1, double d2) {
  // Conductivities of 1 and 4 in layers of 0.1 m give 0.8 / 0.5 = 1.6, nearer to the poorer
  // conductor. If just one of them is 0 the numerator is 0, and the interface is closed.
  const double denominator = k1 * d2 + k2 * d1;
  return denominator > 0.0 ? k1 * k2 * (d1 + d2) / denominator : 0.0;
}

// Carves all column arrays out of one zeroed buffer. The views point into that buffer, so it must
// not be resized later, and a copied column would point into its source.
Column::Column(const Settings& settings) : settings_(settings) {
  const int first = -settings.snowLayers;
  const int span = settings.snowLayers + settings.soilLayers + 2;
  buffer_.assign(static_cast<std::size_t>(kArrayCount) * static_cast<std::size_t>(span), 0.0);
  // A new array needs an entry here and a higher kArrayCount; left out of the list, its view would
  // keep a null origin.
  ColumnArray* arrays[kArrayCount] = {&bottoms,       &thickness,     &theta0,   &thetaMean, &theta,    &psi0,
                                      &heads,         &flux,          &interflow, &gain,     &loss,     &thetaResLocal,
                                      &thetaSatLocal, &thetaMax,      &thetaMin, &liquid,    &ksat,     &work};
  // Shifts each origin so that the column index can be used directly. With 2 snow and 10 soil
  // layers the span is 14 and the origin sits at offset 2 of its stretch: index -2 reaches offset
  // 0 and index 11 offset 13.
  for (int a = 0; a < kArrayCount; ++a) arrays[a]->origin_ = buffer_.data() + static_cast<std::size_t>(a) * span - first;
  bracketStride_ = static_cast<std::size_t>(span);
  brackets_.assign(static_cast<std::size_t>(kLookups) * bracketStride_, SoilRecord::kNoBracket);
}

// Copies the contents of the occupied layers but clears the rates over the whole index range,
// since later passes also read the rates of the layer below the last one they compute. Gains and
// losses booked by the caller must come after this call, or they are wiped.
void Column::StartInnerStep(const Cell& cell) {
  for (int j = cell.topIndex + 1; j <= settings_.soilLayers; ++j) theta0[j] = thetaMean[j] = theta[j];
  for (ColumnArray* rates : {&flux, &interflow, &gain, &loss})
    std::fill(&(*rates)[-settings_.snowLayers], &(*rates)[settings_.soilLayers + 1] + 1, 0.0);
}

// Maps a column index to a table record and its layer. With 3 snow layers, indices -2 to 0 become
// snow table layers 1 to 3; the -1 limits carry no local content range, as values of 0 or less do
// for soil.
Column::Table Column::LayerTable(const Cell& cell, int j) const {
  if (j >= 1) return {cell.soil, j, thetaResLocal[j], thetaSatLocal[j]};
  return {cell.snow, settings_.snowLayers + j, -1.0, -1.0};
}

// Factor that takes ice out of the content before a suction look-up. A liquid share of 0.6 gives
// 0.6 at weight 1, 0.8 at weight 0.5 and 1 at weight 0, where ice has no effect.
double Column::LiquidFactor(int j) const {
  if (!useLiquid) return 1.0;
  const double weight = j <= 0 ? settings_.seEffectiveness : settings_.seEffectivenessSoil;
  return 1.0 - (1.0 - liquid[j]) * weight;
}

// The look-up gets a reference to the remembered table entry and may change it although this
// method is const, so two threads must not use one column at the same time.
double Column::Suction(const Cell& cell, int j, double content) const {
  const Table t = LayerTable(cell, j);
  return t.record->SuctionAtWaterContent(t.layer, content, t.low, t.high, Bracket(kSuctionLookup, j));
}

double Column::RelativeConductivity(const Cell& cell, int j, double content, double factor) const {
  const Table t = LayerTable(cell, j);
  return t.record->RelativeConductivityAtWaterContent(t.layer, content, factor, t.low, t.high,
                                                      Bracket(kConductivityLookup, j));
}

double Column::ContentAtSuction(const Cell& cell, int j, double suction) const {
  const Table t = LayerTable(cell, j);
  return t.record->WaterContentAtSuction(t.layer, suction, t.low, t.high, Bracket(kContentLookup, j));
}

double Column::SaturatedContent(const Cell& cell, int j) const {
  if (j <= 0) return cell.snow->theta_sat[static_cast<std::size_t>(settings_.snowLayers + j)];
  // A local saturated content above 0 takes precedence over the table's.
  return thetaSatLocal[j] > 0.0 ? thetaSatLocal[j] : cell.soil->theta_sat[static_cast<std::size_t>(j)];
}

// Walks down from start as long as the next layer has a gain or loss, or excess ice lies deeper.
// From 4 with gains in layers 5, 6 and 8 it stops at 6, because the gap at 7 ends the walk.
// kNoLayer is below every index and so never extends it.
int Column::ActiveEnd(int start, int excessLayer) const {
  const int n = settings_.soilLayers;
  int i = start;
  while (i < n && (gain[i + 1] > 0.0 || loss[i + 1] > 0.0 || excessLayer > i)) ++i;
  return i;
}

int Column::RangeLimit(int start) const {
  // With groundwater in layer 4, no deeper lower bound and no rates below, the range ends at layer
  // 6, whose head the flux through the bottom of layer 5 needs.
  return std::min(settings_.soilLayers, ActiveEnd(start, kNoLayer) + 2);
}

int Column::ExcessIceLayer(const Cell& cell) const {
  if (!settings_.excessIce || cell.excessIce == nullptr) return kNoLayer;
  // Layer n is not searched: ice there alone counts as none.
  for (int j = 1; j < settings_.soilLayers; ++j)
    if (cell.excessIce[j] > 0.0) return j;
  return kNoLayer;
}

// Turns contents into heads, as the height of the layer middle less the suction averaged between
// the step's start and the relaxed content. It runs downward because layers under the groundwater
// layer read the head set for that layer. meanSuction leaves with the value of the last layer
// handled.
void Column::HeadsFromContents(const Cell& cell, bool firstIteration, double& meanSuction) {
  const int g = cell.groundwaterLayer;
  // Layer n keeps the head it was given: it stands in the groundwater.
  const int last = std::min(RangeLimit(std::max(g, cell.lowerBound)), settings_.soilLayers - 1);
  for (int j = cell.topIndex + 1; j <= last; ++j) {
    const double u = LiquidFactor(j);
    // The start contents stay fixed during the step, so their suctions are looked up once and
    // reused by later updates.
    if (firstIteration) psi0[j] = Suction(cell, j, u * theta0[j]);
    meanSuction = (Suction(cell, j, u * thetaMean[j]) + psi0[j]) / 2.0;
    heads[j] = Middle(j) - meanSuction;
    // The groundwater layer takes the table height as its head if the table lies within it. Deeper
    // layers whose middle is below that head take the same head, so no flow arises between them
    // from their contents.
    if (j == g) {
      if (bottoms[j] <= cell.tableHeight && cell.tableHeight <= bottoms[j - 1]) heads[j] = cell.tableHeight;
    } else if (j > g && Middle(j) < heads[g]) {
      heads[j] = heads[g];
    }
  }
}

// Picks the conductivity between layers j and j + 1: the clay value at both faces of a clay layer,
// the saturated value below the groundwater layer, and otherwise a mean of the two unsaturated
// conductivities. It reads ksat, which LayerConductivities must have filled for both layers.
double Column::InterfaceConductivity(const Cell& cell, int j, int excessLayer) const {
  const int g = cell.groundwaterLayer;
  const double u1 = LiquidFactor(j);
  const double u2 = LiquidFactor(j + 1);
  const int clay = cell.clayLayer;
  if (clay != kNoLayer && (j == clay || j + 1 == clay))
    return settings_.clayKsat * RelativeConductivity(cell, j, (theta0[clay] + thetaMean[clay]) / 2.0, u1);
  if (j >= 1 && j > g && j > excessLayer) return ksat[j];

  double kr1 = RelativeConductivity(cell, j, (theta0[j] + thetaMean[j]) / 2.0, u1);
  double kr2 = RelativeConductivity(cell, j + 1, (theta0[j + 1] + thetaMean[j + 1]) / 2.0, u2);
  // A layer with zero relative conductivity borrows its neighbour's value, so a completely dry
  // layer does not shut the interface. If both are 0, both stay 0.
  if (kr1 == 0.0) {
    kr1 = kr2;
  } else if (kr2 == 0.0) {
    kr2 = kr1;
  } else {
    double ratio = j >= 1 ? cell.soil->maxratio : cell.snow->maxratio;
    if (j == 0) ratio = std::max(ratio, cell.soil->maxratio);
    // A ratio of 0 or less would make the other conductivity infinite.
    if (ratio > 0.0) {
      // Limits the contrast between the layers: with a ratio of 100, values of 1 and 0.0001 become
      // 1 and 0.01.
      if (kr1 > ratio * kr2) kr2 = kr1 / ratio;
      if (kr2 > ratio * kr1) kr1 = kr2 / ratio;
    }
  }
  const double k1 = kr1 * ksat[j];
  const double k2 = kr2 * ksat[j + 1];
  // Next to and below the groundwater surface the poorer conductor governs. Higher up the larger
  // value is taken, so water can enter a dry layer; a harmonic mean would stay near that layer's
  // small conductivity.
  if (j >= g - 1) return HarmonicConductivity(k1, k2, thickness[j], thickness[j + 1]);
  return std::max(k1, k2);
}

// Lateral outflow of a layer in m/s, with drain flow included, held to the water above field
// capacity. Layers at or below the groundwater layer give none, unless excess ice lies at their
// depth or deeper.
double Column::LayerInterflow(const Cell& cell, int j, int excessLayer, double dt, double& drainage) const {
  const int g = cell.groundwaterLayer;
  if ((j >= g && j > excessLayer) || bottoms[j] - heads[j] >= kFieldCapacitySuction) return 0.0;
  const double u = LiquidFactor(j);
  const double fieldCapacity = ContentAtSuction(cell, j, kFieldCapacitySuction);
  // Rate that would empty the water above field capacity within the step: 0.05 of excess in 0.1 m
  // over 3600 s gives about 1.4e-6 m/s.
  const double available = std::max(0.0, (thetaMean[j] - fieldCapacity) * thickness[j] / dt);
  double rate = 0.0;
  // Without excess ice excessLayer is -9999 and the second test holds for every layer. The
  // comparison of conductivities therefore decides only for layers above the ice.
  if (ksat[j + 1] < ksat[j] || j >= excessLayer) {
    rate = ksat[j] * RelativeConductivity(cell, j, thetaMean[j], u) * thickness[j];
    if (j <= 0) {
      rate *= settings_.snowInterflowFactor;
    } else if (!settings_.excessIce || cell.excessIce == nullptr || cell.excessIce[j] <= 0.0) {
      rate *= cell.channelDensity;
      // A cell without a slope (nodata, -9999 degrees) has no lateral
      // gradient: a negative factor would make interflow a source.
      if (cell.tanBeta <= 1.0) rate *= std::max(cell.tanBeta, 0.0);
    }
  }
  // Drains lie in soil layers only, and a spacing of 0 or less has none.
  if (cell.drainage && j >= 1 && j == cell.drainageLayer && cell.drainageDistance > 0.0) {
    const double spacing = cell.drainageDistance;
    const double drain =
        std::min(available, 2.0 * RelativeConductivity(cell, j, thetaMean[j], u) * ksat[j] * thickness[j] / spacing *
                                (cell.cellsize / spacing));
    // The drain flow is reported separately but is also part of the returned rate, so a balance
    // must not subtract both.
    drainage = drain;
    rate += drain;
  }
  return std::clamp(rate, 0.0, available);
}

// Fills ksat, then the fluxes and interflow of the active range, and last limits the fluxes. It
// needs current heads from HeadsFromContents. Everything here is worked out anew in each update,
// which is why drainage starts from 0.
void Column::LayerConductivities(const Cell& cell, double topFlux, double dt, double& drainage, double* exfiltration,
                                 double* riverInfiltration) {
  const int n = settings_.soilLayers;
  const int k = cell.topIndex;
  drainage = 0.0;
  for (int j = k + 1; j <= n; ++j)
    ksat[j] = j >= 1 ? cell.soil->ksat[static_cast<std::size_t>(j)]
                     : cell.snow->ksat[static_cast<std::size_t>(settings_.snowLayers + j)];
  if (cell.permafrost) {
    double depth = 0.0;
    for (int j = 1; j <= n; ++j) {
      depth += thickness[j];
      // The test uses the layer's lower boundary, so a partly thawed layer counts as frozen: with
      // layers of 0.1 m and a thaw depth of 0.35 m, layer 4 is the first reduced one.
      if (depth > cell.thawDepth) ksat[j] = settings_.reducedKsat;
    }
    // Frozen from the surface: no more can enter than the frozen soil conducts.
    if (thickness[1] > cell.thawDepth && settings_.reducedKsat < std::fabs(topFlux))
      topFlux = std::copysign(settings_.reducedKsat, topFlux);
  }
  // topFlux counts downward and q upward, hence the change of sign.
  flux[k] = -topFlux;
  // The exchange has to come before ActiveEnd, which reads the gains and losses that it may add.
  if (settings_.groundwaterActive) {
    double unusedOut = 0.0, unusedIn = 0.0;
    RiverSoilExchange(cell, dt, exfiltration != nullptr ? *exfiltration : unusedOut,
                      riverInfiltration != nullptr ? *riverInfiltration : unusedIn);
  }

  const int excessLayer = ExcessIceLayer(cell);
  const int end = ActiveEnd(std::max(cell.groundwaterLayer + 1, cell.lowerBound), excessLayer);
  // Each interface needs a layer beneath it, so the last one computed is n - 1.
  const int last = end >= n ? n - 1 : end;
  for (int j = k + 1; j <= last; ++j) {
    flux[j] = DarcyFlux(InterfaceConductivity(cell, j, excessLayer), heads[j], heads[j + 1], thickness[j],
                        thickness[j + 1]);
    // Soil water does not rise into the snow pack.
    if (j == 0 && flux[j] > 0.0) flux[j] = 0.0;
    interflow[j] = LayerInterflow(cell, j, excessLayer, dt, drainage);
  }
  // This is a second loop because the limiter reads the flux and interflow of the layer below,
  // which must exist already. The flux from above has been limited by then, except at the surface
  // and at the snow-soil interface, which is skipped.
  for (int j = k + 1; j <= last; ++j) {
    if (j == 0) continue;
    flux[j] = LimitInterlayerFlux(cell, j, thetaMean[j], thetaMean[j + 1], flux[j - 1], flux[j], flux[j + 1], dt);
  }
}

// Tries the flux on both layers over dt and returns it unchanged if the order of their heads
// survives. Otherwise it bisects toward the flux at which the heads meet. The interflow of layer j
// is scaled along in place, so calling it twice for one interface can lower that interflow twice.
double Column::LimitInterlayerFlux(const Cell& cell, int j, double thetaUpper, double thetaLower, double fluxAbove,
                                   double q, double fluxBelow, double dt, int* halvings) {
  if (halvings != nullptr) *halvings = 0;
  const double upperThickness = bottoms[j - 1] - bottoms[j];
  const double lowerThickness = bottoms[j] - bottoms[j + 1];
  double upper = 0.0, lower = 0.0;
  const auto trial = [&] {
    upper = thetaUpper + (q - interflow[j] - fluxAbove) * dt / upperThickness;
    lower = thetaLower + (fluxBelow - interflow[j + 1] - q) * dt / lowerThickness;
  };
  trial();
  const double most = SaturatedContent(cell, j);
  if (upper > most && q > 0.0) {
    // Cuts an upward flux to the rate that would just fill the upper layer's free pore space. If
    // the flux is already no larger than that (f of 1 or more), other terms cause the overfill and
    // it drops to 0.
    const double f = std::fabs((most - thetaUpper) * upperThickness / dt) / q;
    q = f < 1.0 ? f * q : 0.0;
    trial();
  }

  const double uUpper = LiquidFactor(j);
  const double uLower = LiquidFactor(j + 1);
  double headUpper = 0.0, headLower = 0.0;
  // True if the trial contents turn the present head order round by more than the tolerance. Equal
  // present heads can't reverse, so such a flux passes unchanged.
  const auto reversed = [&] {
    headUpper = Middle(j) - Suction(cell, j, uUpper * upper);
    headLower = Middle(j + 1) - Suction(cell, j + 1, uLower * lower);
    return (heads[j] > heads[j + 1] && headLower > headUpper + kHeadTolerance) ||
           (heads[j] < heads[j + 1] && headLower < headUpper - kHeadTolerance);
  };
  if (!reversed()) return q;

  // Scale the flux and the interflow of the upper layer together until the
  // heads meet.
  const double startFlux = q;
  const double startInterflow = interflow[j];
  // The tried share of the start flux goes from 1 to 0.5, then to 0.25 if the order is still
  // reversed or to 0.75 if the heads are still apart, with the step halved each time.
  double step = 0.5;
  double direction = -1.0;
  for (int halving = 1; halving <= kMaxHalvings; ++halving) {
    q += direction * step * startFlux;
    interflow[j] += direction * step * startInterflow;
    step *= 0.5;
    trial();
    if (halvings != nullptr) *halvings = halving;
    if (reversed()) {
      direction = -1.0;
    } else if (std::fabs(headLower - headUpper) <= kHeadTolerance) {
      return q;
    } else {
      direction = 1.0;
    }
  }
  // After the last halving the latest trial stands, even if the heads have not met.
  return q;
}

// Applies the water balance to each layer of the range and refreshes the relaxed content from
// which the next heads are taken. The returned change compares successive values of theta, not of
// thetaMean.
double Column::UpdateLayerContents(const Cell& cell, double dt, int iteration, int& count) {
  const int limit = RangeLimit(std::max(cell.groundwaterLayer, cell.lowerBound));
  double change = 0.0;
  for (int j = cell.topIndex + 1; j <= limit; ++j) {
    const double before = theta[j];
    if (iteration <= 3) thetaMean[j] = before;
    const double updated =
        theta0[j] + (flux[j] - flux[j - 1] - interflow[j] - loss[j] + gain[j]) * dt / thickness[j];
    theta[j] = std::clamp(updated, 0.0, 1.0);
    // The first three updates average the last two iterates. From the fourth on each new one
    // weighs less, 1/2 at count 1 and 1/3 at count 2, which damps oscillation.
    if (iteration <= 3) {
      thetaMean[j] = (theta[j] + thetaMean[j]) / 2.0;
    } else {
      // The running mean of the later iterates.
      count = iteration - 3;
      thetaMean[j] = (count * thetaMean[j] + theta[j]) / (count + 1);
    }
    change = std::max(change, std::fabs(before - theta[j]));
  }
  return change;
}

// Sweeps from the bottom layer to the top. A layer's top flux is the bottom flux of the layer
// above, so a change there is seen later in the same sweep, while a change at the bottom affects a
// layer already handled and needs another one. Rates that cannot be corrected within the given
// passes stay as they are.
void RedistributeExcess(const ExcessArrays& a, const ExcessSettings& s, int first, int last, double dt, int passes,
                        double& exfiltration, double& riverInfiltration) {
  double* const flux = a.flux;
  double* const interflow = a.interflow;
  double* const gain = a.gain;
  double* const loss = a.loss;
  double* const work = a.work;
  const double* const theta0 = a.theta0;
  const double* const thetaMax = a.thetaMax;
  for (int pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (int j = last; j >= first; --j) {
      const double d = a.thickness[j];
      double& top = flux[j - 1];
      double& bottom = flux[j];
      work[j] = theta0[j] + (bottom - top - interflow[j] - loss[j] + gain[j]) * dt / d;
      if (work[j] > thetaMax[j]) {
        double surplus = (work[j] - thetaMax[j]) * d / dt;
        bool taken = true;
        if (top <= 0.0 && bottom <= 0.0) {
          top += surplus;  // back up through the top
        } else if (top <= 0.0) {
          // Water enters through both ends: the inflow from above is cut first and the rest comes
          // off the inflow from below. A top of -2, a bottom of 3 and a surplus of 4 end as 0 and
          // 1, so the net inflow falls from 5 to 1.
          top += surplus;
          if (top > 0.0) {
            bottom -= top;
            top = 0.0;
          }
        } else if (bottom >= 0.0) {
          // Water passes upward: less enters from below, and the flux may turn downward.
          bottom -= surplus;
        } else {
          taken = false;  // outflow through both ends
        }
        if (taken) {
          surplus = 0.0;
          changed = true;
        }
        // What the fluxes cannot take goes back to the river.
        const double river = a.riverGain != nullptr ? a.riverGain[j] : gain[j];
        if (surplus > 0.0 && s.exchange && s.riverInfiltration && river > 0.0) {
          const double taken = std::min(surplus, river);
          // The layer's gain, the river's share and the column total fall by the same amount to
          // keep the river balance consistent.
          gain[j] -= taken;
          if (a.riverGain != nullptr) a.riverGain[j] -= taken;
          riverInfiltration -= taken;
          changed = true;
        }
        continue;
      }
      // Frozen water raises the lower limit toward the start content.
      const double share = a.liquid != nullptr ? a.liquid[j] : 1.0;
      const double weight = j <= 0 ? s.seEffectiveness : s.seEffectivenessSoil;
      // With a minimum of 0.05, a start content of 0.25, half the water frozen and weight 1, the
      // limit rises to 0.15. It is then capped at the start content, so a layer that began below
      // its minimum is not asked to gain water.
      double lowest = a.thetaMin[j] + (1.0 - share) * weight * (theta0[j] - a.thetaMin[j]);
      lowest = std::min(lowest, theta0[j]);
      if (!(work[j] < lowest)) continue;
      double missing = (lowest - work[j]) * d / dt;
      const auto reduce = [&](double& outflow, double sign) {
        // sign * outflow is the positive rate that leaves the layer.
        if (missing <= 0.0 || sign * outflow <= 0.0) return;
        const double taken = std::min(missing, sign * outflow);
        outflow -= sign * taken;
        missing -= taken;
        changed = true;
      };
      // Outflows are given up in a fixed order: through the top, through the bottom, then
      // interflow. An end through which water enters is left alone.
      if (bottom > 0.0) {
        reduce(top, 1.0);
        reduce(interflow[j], 1.0);
      } else if (top > 0.0) {
        reduce(top, 1.0);
        reduce(bottom, -1.0);
        reduce(interflow[j], 1.0);
      } else {
        reduce(bottom, -1.0);
        reduce(interflow[j], 1.0);
      }
      // Only the bed drainage gives way: withdrawals stay as booked.
      const double drained = a.riverLoss != nullptr ? a.riverLoss[j] : loss[j];
      if (missing > 0.0 && s.exchange && drained > 0.0) {
        const double taken = std::min(missing, drained);
        loss[j] -= taken;
        if (a.riverLoss != nullptr) a.riverLoss[j] -= taken;
        exfiltration -= taken;
        changed = true;
      }
    }
    // A sweep without changes would repeat itself exactly, so the remaining passes are skipped.
    if (!changed) break;
  }
}

void RedistributeExcessFixed(const ExcessArrays& a, const ExcessSettings& s, int first, int last, double dt,
                             int passes, double& exfiltration, double& riverInfiltration) {
  // Copies of at most kFixedColumnSize values on the stack; element j is
  // column index j.
  using Fixed = std::array<double, kFixedColumnSize>;
  // The twelve arrays take about 19 kB of stack and start uninitialized; just the copied range may
  // be read.
  Fixed flux, interflow, gain, loss, work, theta0, thetaMax, thetaMin, thickness, liquid, riverGain, riverLoss;
  const auto copy = [&](Fixed& local, const double* from, int low) {
    for (int j = low; j <= last; ++j) local[static_cast<std::size_t>(j)] = from[j];
  };
  // Fluxes start one index higher up, at the top of the first layer, which is why first must be at
  // least 1.
  copy(flux, a.flux, first - 1);
  for (auto [local, from] : {std::pair<Fixed*, const double*>{&interflow, a.interflow}, {&gain, a.gain},
                             {&loss, a.loss}, {&work, a.work}, {&theta0, a.theta0}, {&thetaMax, a.thetaMax},
                             {&thetaMin, a.thetaMin}, {&thickness, a.thickness}})
    copy(*local, from, first);
  if (a.liquid != nullptr) copy(liquid, a.liquid, first);
  if (a.riverGain != nullptr) copy(riverGain, a.riverGain, first);
  if (a.riverLoss != nullptr) copy(riverLoss, a.riverLoss, first);
  // Optional arrays that are null stay null here, so the correction takes the same branches as on
  // the originals.
  const ExcessArrays local{flux.data(),   interflow.data(), gain.data(),      loss.data(),      work.data(),
                           theta0.data(), thetaMax.data(),  thetaMin.data(),  thickness.data(),
                           a.liquid != nullptr ? liquid.data() : nullptr,
                           a.riverGain != nullptr ? riverGain.data() : nullptr,
                           a.riverLoss != nullptr ? riverLoss.data() : nullptr};
  RedistributeExcess(local, s, first, last, dt, passes, exfiltration, riverInfiltration);
  const auto back = [&](double* to, const Fixed& from, int low) {
    for (int j = low; j <= last; ++j) to[j] = from[static_cast<std::size_t>(j)];
  };
  // Copies back what the correction may have changed; contents, limits and thicknesses are inputs.
  back(a.flux, flux, first - 1);
  back(a.interflow, interflow, first);
  back(a.gain, gain, first);
  back(a.loss, loss, first);
  back(a.work, work, first);
  if (a.riverGain != nullptr) back(a.riverGain, riverGain, first);
  if (a.riverLoss != nullptr) back(a.riverLoss, riverLoss, first);
}

ExcessArrays Column::Excess() {
  return {flux.Indexed(),     interflow.Indexed(), gain.Indexed(),      loss.Indexed(),
          work.Indexed(),     theta0.Indexed(),    thetaMax.Indexed(),  thetaMin.Indexed(),
          thickness.Indexed(), useLiquid ? liquid.Indexed() : nullptr, RiverGain(), RiverLoss()};
}

ExcessSettings Column::ExcessRules() const {
  // A parameter of 1 allows bed drainage to be given back, and one above 1 river infiltration as
  // well; without active groundwater neither is touched.
  const bool exchange = settings_.groundwaterActive && settings_.interactionParameter > 0;
  return {settings_.seEffectiveness, settings_.seEffectivenessSoil, exchange, settings_.interactionParameter > 1};
}

void Column::RedistributeLayerExcess(const Cell& cell, double dt, int passes, double& exfiltration,
                                     double& riverInfiltration) {
  // Starts three layers deeper than the content update: with groundwater in layer 4 and no rates
  // below, it reaches layer 9 if the column is that deep, while the update ends at 6.
  const int limit = RangeLimit(std::max(cell.groundwaterLayer + 3, cell.lowerBound));
  RedistributeExcess(Excess(), ExcessRules(), cell.topIndex + 1, limit, dt, passes, exfiltration, riverInfiltration);
}

void Column::RedistributeLayerExcessFixed(const Cell& cell, double dt, int passes, double& exfiltration,
                                          double& riverInfiltration) {
  const int limit = RangeLimit(std::max(cell.groundwaterLayer + 3, cell.lowerBound));
  RedistributeExcessFixed(Excess(), ExcessRules(), cell.topIndex + 1, limit, dt, passes, exfiltration,
                          riverInfiltration);
}

// Runs at least one update, whatever the bounds. It expects theta0, thetaMean and theta from
// StartInnerStep and leaves the new contents in theta. The caller can recognize a column that did
// not converge by comparing result.change with the tolerance.
IterationResult Column::Iterate(const Cell& cell, double topFlux, double dt, double& drainage, double& exfiltration,
                                double& riverInfiltration) {
  double tolerance = settings_.maxError;
  IterationResult result;
  int count = 0;
  double meanSuction = 0.0;
  do {
    HeadsFromContents(cell, result.iterations == 0, meanSuction);
    LayerConductivities(cell, topFlux, dt, drainage, &exfiltration, &riverInfiltration);
    // These conditions keep the copied range within 1 to 199, as the fixed-size version requires.
    if (settings_.snowLayers == 0 && settings_.soilLayers < kFixedColumnSize && cell.topIndex >= 0)
      RedistributeLayerExcessFixed(cell, dt, kRedistributionPasses, exfiltration, riverInfiltration);
    else
      RedistributeLayerExcess(cell, dt, kRedistributionPasses, exfiltration, riverInfiltration);
    ++result.iterations;
    if (result.iterations >= kRelaxedToleranceUpdate) tolerance = 5.0 * settings_.maxError;
    // The counter has already been raised, so the first update is number 1, and count carries the
    // relaxation weight between calls.
    result.change = UpdateLayerContents(cell, dt, result.iterations, count);
  } while (result.change > tolerance && result.iterations < settings_.maxIterations);
  result.meanSuction = meanSuction;
  return result;
}

std::string IterationNote(int day, int month, int hour, int row, int column, int iterations, double change) {
  char line[256];
  std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", day, month, hour,
                row, column, iterations, change);
  return line;
}

void NoteLongIteration(DiagnosticsLog& log, FirstCode& errors, int processNumber, const IterationResult& result,
                       int day, int month, int hour, int row, int column) {
  if (result.iterations <= kIterationNoteThreshold || processNumber != kRunLogProcess) return;
  const std::string line = IterationNote(day, month, hour, row, column, result.iterations, result.change);
  const std::string name = "modell_" + std::to_string(kRunLogProcess) + ".log";
  // Carries the outcome out of the critical section, which must not be left by a return.
  bool opened = false;
#pragma omp critical(RichardsIterationNote)
  {
    if (std::FILE* file = std::fopen(name.c_str(), "a")) {
      opened = true;
      std::fputs(line.c_str(), file);
      std::fclose(file);
    }
  }
  if (opened) return;
#pragma omp critical(DiagnosticsLog)
  log << "FATAL: error opening log-file " << name << "[end-entry]";
  errors.Record(kRunLogOpenFailure);
}

}  // namespace richards
