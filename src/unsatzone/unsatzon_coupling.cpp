// The soil's exchange with water outside it: rivers (bed drainage and
// river infiltration per layer), the fillable pore volume handed to the
// irrigation, an external groundwater table taken over between steps, and
// what the columns made of the groundwater model's hand-over.

#include <algorithm>
#include <cmath>

#include "control/derived.h"
#include "framework/gridpool.h"
#include "tables/soilrecord.h"
#include "unsatzone/richards.h"
#include "unsatzone/riverexchange.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/unsatzon.h"

namespace {

// Lake cells with at least this much ponding water (mm) do not exchange.
constexpr double kLakePondLimit = 1.0;
// Tracer values a river record carries (flow_mm[1..9]).
constexpr int kRecordTracers = 9;

// The first layer whose summed thickness from the top reaches depth; n
// when none does.
int LayerAtDepth(const double* thickness, int n, double depth) {
  double sum = 0.0;
  for (int k = 1; k <= n; ++k) {
    sum += thickness[k];
    if (sum >= depth) return k;
  }
  return n;
}

}  // namespace

void unsatzonmodellklasse::SetGroundwaterActive(bool on) {
  groundwaterActive_ = on;
  if (!on || moduleOn_ == 0 || groundwaterExchange_.notGiven != nullptr) return;
  const auto [first, last] = HeldRows();
  groundwaterExchange_.notGiven = matrix(first, last, 1, ncols_, nrows_);
  groundwaterExchange_.pumped = matrix(first, last, 1, ncols_, nrows_);
}

SoilGroundwaterExchange* unsatzonmodellklasse::GetGroundwaterExchange() {
  return groundwaterExchange_.notGiven != nullptr ? &groundwaterExchange_ : nullptr;
}

void unsatzonmodellklasse::ReleaseGroundwaterExchange() {
  const auto [first, last] = HeldRows();
  FreeMatrix(groundwaterExchange_.notGiven, first, last, 1, ncols_);
  FreeMatrix(groundwaterExchange_.pumped, first, last, 1, ncols_);
  groundwaterExchange_ = SoilGroundwaterExchange{};
}

void unsatzonmodellklasse::RiverSoilExchange(int row, int column, int groundwaterLayer, double* riverInflow,
                                             double* riverOutflow, double tau, double* tracerConcentrations,
                                             double* thetaRes, double* thetaSat, double* thetaA, double* thetaB,
                                             int soilType, double* depth, double* heads, double* thickness,
                                             double& totalInflow, double& totalOutflow) {
  if (interactionParameter_ < 1) return;
  const int n = soilLayerCount_;
  std::fill(riverInflow + 1, riverInflow + n + 1, 0.0);
  std::fill(riverOutflow + 1, riverOutflow + n + 1, 0.0);
  if (riverDepth_ == nullptr || riverWidth_ == nullptr || colmation_ == nullptr) return;
  if (lakeSwitch_ == 1) {
    const double pond = rowGrids_ != nullptr && rowGrids_->feed.pond != nullptr ? rowGrids_->feed.pond[row][column]
                                                                                : 0.0;
    if (lakeCodes_ != nullptr && lakeCodes_[row][column] != nodata_ && pond >= kLakePondLimit) return;
  } else if (lakeSwitch_ != 0) {
    return;
  }
  const double zr = riverDepth_[row][column];
  const double w = riverWidth_[row][column];
  const double conductance = colmation_[row][column];
  if (!(zr > 0.0 && w > 0.0)) return;

  const SoilRecord& soil = soilTable_[soilType];
  const auto saturated = [&](int k) {
    return thetaSat[k] > 0.0 ? thetaSat[k] : soil.theta_sat[static_cast<std::size_t>(k)];
  };
  // The table lies in a soil layer: level 0 (saturated to the surface)
  // stands in layer 1.
  const int g = std::clamp(groundwaterLayer, 1, n);
  const int b = LayerAtDepth(thickness, n, zr);
  const double hb = depth[0] - zr;
  const double hw = depth[0] + groundwaterDistance_[row][column];

  if (hw > hb) {
    // Groundwater above the river bottom drains through the bed.
    totalInflow = 0.0;
    const double dh = hw - hb;
    totalOutflow = conductance > 0.0 ? conductance * dh * w / cellsize_ : 0.0;
    const double fieldCapacity =
        soil.WaterContentAtSuction(g, richards::kFieldCapacitySuction, thetaRes[g], thetaSat[g]);
    const double e = (thetaA[g] + thetaB[g]) / 2.0 - fieldCapacity;
    double rest = std::max(totalOutflow, 0.0);
    const auto give = [&](int k, double height) {
      const double share = std::min(rest, std::max(0.0, height * e / tau));
      riverOutflow[k] = share;
      rest -= share;
    };
    if (g < b) {
      give(g, hw - depth[g]);
      for (int k = g + 1; k <= b - 1; ++k) give(k, thickness[k]);
      give(b, depth[b - 1] - hb);
    } else {
      give(b, dh);
    }
    totalOutflow -= rest;
    return;
  }

  // The river stands above the groundwater: its water may enter the soil.
  totalOutflow = 0.0;
  if (riverLinkCodes_ == nullptr || !(riverLinkCodes_[row][column] > 0.0) || interactionParameter_ == 1 ||
      !riverflowTable_)
    return;
  const long link = std::lround(riverLinkCodes_[row][column]);
  const int s = link >= 1 && link <= soilZoneMaxCode_ ? soilZoneIndex_[link] : 0;
  // An invalid link ends the run once the row worker books the cell.
  if (s < 1 || s > soilZoneCount_) return;
  riverflow_table& record = riverflowTable_[static_cast<std::size_t>(s)];
  const double dr = record.speed > 0.0 ? record.flowm3s / record.speed / w : 0.0;
  const double hu = g < b ? hw : heads[b];
  double inflow = conductance > 0.0 ? std::max(0.0, (depth[0] - zr + dr - hu) * conductance * w * cellsize_) : 0.0;
  // The last step's flow limits the take, and so does the water the river's
  // channel holds: the routing takes what this step's flow lacks from there.
  const double river = std::min(record.flowm3s, record.soil_offer);
#pragma omp critical(RiverflowTable)
  inflow = std::min(inflow, river / std::max(subStepCount_, 1) - record.reinfiltration);
  // A river already emptied by other cells gives nothing (never takes water).
  totalInflow = std::max(inflow, 0.0) / (cellsize_ * cellsize_);
  if (totalInflow <= 0.0) return;

  double rest = totalInflow;
  const auto fill = [&](int k) {
    const double share = std::min(rest, (saturated(k) - (thetaA[k] + thetaB[k]) / 2.0) * thickness[k] / tau);
    riverInflow[k] = share;
    rest -= share;
    if (tracerConcentrations != nullptr)
      for (int t = 1; t <= std::min(tracerCount_, kRecordTracers); ++t) tracerConcentrations[t] = record.flow_mm[t];
  };
  if (g >= b) {
    for (int k = b; k <= g && rest > 0.0; ++k) fill(k);
  }
  if (rest > 0.0) {
    const double surface = zr - dr;
    const int top = surface > 0.0 ? LayerAtDepth(thickness, n, surface) : 0;
    for (int k = b - 1; k >= top + 2; --k) fill(k);
  }
  if (rest > 0.0) totalInflow -= rest;
}

void unsatzonmodellklasse::RedistributeLayerExcessFixed(int topIndex, int, int, int passes, int activeLimit,
                                                        double tau, double* riverInflow, double* riverOutflow,
                                                        double* theta0, double* theta, double* thetaMax,
                                                        double* thetaMin, double* flux, double* interflow,
                                                        double* thickness, double& totalInflow,
                                                        double& totalOutflow, double* liquidFraction) {
  const richards::ExcessArrays arrays{flux, interflow, riverInflow, riverOutflow, theta,    theta0,
                                      thetaMax, thetaMin, thickness, liquidFraction};
  const richards::ExcessSettings rules{layeredSnow_.seEffectiveness, layeredSnow_.seEffectivenessSoil,
                                       groundwaterActive_ && interactionParameter_ > 0, interactionParameter_ > 1};
  richards::RedistributeExcessFixed(arrays, rules, topIndex + 1, activeLimit, tau, passes, totalOutflow,
                                    totalInflow);
}

int unsatzonmodellklasse::GroundwaterTableLayer(int r, int c, const SoilRecord& soil) const {
  const int n = soil.layers;
  const double* h = geodeticHeads_[r][c];
  const int level = static_cast<int>(groundwaterLevel_[r][c]);
  if (level >= 1) return level;
  // Level 0: the layer that holds the table height, the lowest for a table
  // at (or below) the column bottom.
  const double table = groundwaterDistance_[r][c] + h[0];
  for (int k = 1; k <= n; ++k)
    if (h[k] <= table) return k;
  return n;
}

void unsatzonmodellklasse::FillablePoreVolume() {
  if (moduleOn_ == 0 || irrigationTable_ == nullptr) return;
  const int slot = FindGrid("Max_Pumping");
  if (slot == 0) return;
  double** const pumping = GridPoolArray()[slot].data;
  double** const soilTypes = GridPoolArray()[RequireGrid("soil_types")].data;
  const std::int32_t entries = std::max(soilTable_[0].code, 0);
  const double subStepSeconds = timeStep_ * 60.0 / std::max(subStepCount_, 1);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const int first = rowColumnRange_ != nullptr ? std::max(rowColumnRange_[r].first, 1) : 1;
    const int last = rowColumnRange_ != nullptr ? std::min(rowColumnRange_[r].last, ncols_) : ncols_;
    for (int c = first; c <= last; ++c) {
      if (!IsOwnSoilCell(r, c)) {
        pumping[r][c] = nodata_;
        continue;
      }
      const std::int32_t entry = EntryIndexOf(soilTypes[r][c], entries);
      if (entry == 0) {
        pumping[r][c] = nodata_;
        continue;
      }
      // The water the groundwater layers hold above field capacity, down to
      // the column's bottom: what the base flow can give the pump at the
      // next step's start (AdvanceCell), so that no more is applied.
      const SoilRecord& soil = soilTable_[entry];
      const double* theta = theta_[r][c];
      double sum = 0.0;
      for (int k = GroundwaterTableLayer(r, c, soil); k <= soil.layers; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double fieldCapacity = soil.WaterContentAtSuction(k, richards::kFieldCapacitySuction, -1.0, -1.0);
        sum += std::max(0.0, std::min(theta[k], soil.theta_sat[i]) - fieldCapacity) * 1000.0 * soil.thickness[i];
      }
      // The groundwater model has already moved on what it hands the column
      // to drain in the next sub-step, so the column owes it: a pump that
      // took that water too would leave it ungiven and create it.
      if (groundwaterActive_ && baseflow_[r][c] > 0.0)
        sum = std::max(0.0, sum - baseflow_[r][c] * subStepSeconds * 1000.0);
      pumping[r][c] = sum;
    }
  }
}

void unsatzonmodellklasse::BindGroundwaterStorageCoeff(double /*externalTimeStep*/) {
  if (moduleOn_ == 0) return;
  if (!storageCoeffLookedUp_) {
    const int slot = FindGrid("gw_storage_coeff_" + std::to_string(1));
    if (slot != 0 && groundwaterStorageCoeff_ == nullptr) groundwaterStorageCoeff_ = GridPoolArray()[slot].data;
    storageCoeffLookedUp_ = true;
  }
  GridPoolEntry* pool = GridPoolArray();
  double** const external = pool[RequireGrid("GWTableExtern")].data;
  double** const balance = pool[RequireGrid("Balance")].data;
  double** const soilTypes = pool[RequireGrid("soil_types")].data;
  const std::int32_t entries = std::max(soilTable_[0].code, 0);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    // Own cells only: other processes' cells of the row hold no state here.
    const int first = rowColumnRange_ != nullptr ? std::max(rowColumnRange_[r].first, 1) : 1;
    const int last = rowColumnRange_ != nullptr ? std::min(rowColumnRange_[r].last, ncols_) : ncols_;
    for (int c = first; c <= last; ++c) {
      if (processRegionGrid_ != nullptr && static_cast<int>(processRegionGrid_[r][c]) != processNumber_) continue;
      if (soilZoneGrid_[r][c] == nodata_) {
        balance[r][c] = baseflow_[r][c] = groundwaterDistance_[r][c] = nodata_;
        continue;
      }
      const std::int32_t entry = EntryIndexOf(soilTypes[r][c], entries);
      if (external[r][c] == nodata_ || entry == 0) {
        balance[r][c] = 0.0;
        continue;
      }
      const SoilRecord& soil = soilTable_[entry];
      balance[r][c] = TakeExternalTable(r, c, soil, external[r][c]);
      baseflow_[r][c] = 0.0;
      groundwaterDistance_[r][c] = external[r][c] - geodeticHeads_[r][c][0];
    }
  }
}

double unsatzonmodellklasse::TakeExternalTable(int r, int c, const SoilRecord& soil, double& G) {
  const int n = soil.layers;
  double* theta = theta_[r][c];
  const double* h = geodeticHeads_[r][c];
  const auto d = [&](int k) { return soil.thickness[static_cast<std::size_t>(k)]; };
  const auto sat = [&](int k) { return soil.theta_sat[static_cast<std::size_t>(k)]; };
  const auto drainable = [&](int k) {
    return sat(k) - soil.WaterContentAtSuction(k, richards::kFieldCapacitySuction, -1.0, -1.0);
  };
  const int layer = std::min(GroundwaterTableLayer(r, c, soil), n);
  const double T = groundwaterDistance_[r][c] + h[0];
  if (G < T) {
    // Drained to field capacity between the two tables.
    int e = layer;
    while (e <= n && h[e] > G) ++e;
    if (e > n) {
      G = h[n];
      e = n;
    }
    double u = 0.0;
    if (e == layer) {
      u = (T - G) * drainable(e);
      theta[e] -= u / d(e);
    } else {
      u = (T - h[layer]) * drainable(layer);
      theta[layer] -= u / d(layer);
      for (int l = layer + 1; l < e; ++l) {
        const double w = drainable(l) * d(l);
        theta[l] -= w / d(l);
        u += w;
      }
      const double w = drainable(e) * (h[e - 1] - G);
      theta[e] -= w / d(e);
      u += w;
    }
    groundwaterLevel_[r][c] = e;
    return -1000.0 * u;
  }
  // Filled to saturation up to the external table; the water moved is what
  // each touched layer took.
  const double R = G - T;
  double v = 0.0;
  int top = layer;
  if (layer > 1 && G > h[layer - 1]) {
    top = layer - 1;
    while (top > 1 && h[top - 1] < G) --top;
    v = (sat(layer) - theta[layer]) * d(layer);
    theta[layer] = sat(layer);
    for (int m = top + 1; m < layer; ++m) {
      v += (sat(m) - theta[m]) * d(m);
      theta[m] = sat(m);
    }
    const double filled = std::min(theta[top] + (G - h[top]) * (sat(top) - theta[top]) / d(top), sat(top));
    v += (filled - theta[top]) * d(top);
    theta[top] = filled;
  } else {
    v = (sat(layer) - theta[layer]) * R;
    theta[layer] += v / d(layer);
  }
  groundwaterLevel_[r][c] = top;
  return 1000.0 * v;
}

RiverExchangeColumn::RiverExchangeColumn(const richards::Settings& settings, unsatzonmodellklasse& model)
    : richards::Column(settings),
      model_(model),
      tracerConcentrations_(kRecordTracers + 1, 0.0),
      first_(static_cast<std::size_t>(settings.snowLayers)),
      riverGain_(first_ + static_cast<std::size_t>(settings.soilLayers) + 2, 0.0),
      riverLoss_(riverGain_.size(), 0.0),
      stepGain_(riverGain_.size(), 0.0),
      stepLoss_(riverGain_.size(), 0.0) {}

void RiverExchangeColumn::StartInnerStep(const richards::Cell& cell) {
  richards::Column::StartInnerStep(cell);
  stepRatesKept_ = false;
}

void RiverExchangeColumn::RiverSoilExchange(const richards::Cell& cell, double dt, double& exfiltration,
                                            double& riverInfiltration) {
  const int n = settings().soilLayers;
  // The row worker has set its rates once the iteration starts; the passes
  // after the first find them mixed with the river's.
  if (!stepRatesKept_) {
    for (int j = 1; j <= n; ++j) {
      stepGain_[first_ + static_cast<std::size_t>(j)] = gain[j];
      stepLoss_[first_ + static_cast<std::size_t>(j)] = loss[j];
    }
    std::fill(riverGain_.begin(), riverGain_.end(), 0.0);
    std::fill(riverLoss_.begin(), riverLoss_.end(), 0.0);
    stepRatesKept_ = true;
  }
  model_.RiverSoilExchange(cell.row, cell.column, cell.groundwaterLayer, RiverGain(), RiverLoss(), dt,
                           tracerConcentrations_.data(), thetaResLocal.Indexed(), thetaSatLocal.Indexed(),
                           theta0.Indexed(), thetaMean.Indexed(), soilType, bottoms.Indexed(), heads.Indexed(),
                           thickness.Indexed(), riverInfiltration, exfiltration);
  for (int j = 1; j <= n; ++j) {
    const std::size_t i = first_ + static_cast<std::size_t>(j);
    gain[j] = stepGain_[i] + riverGain_[i];
    loss[j] = stepLoss_[i] + riverLoss_[i];
  }
}
