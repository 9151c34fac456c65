#pragma once
// A soil column driven through inner steps of the Richards iteration, as
// the row worker does it: the contents start from the current ones, the
// rates are zeroed, the iteration runs. Soils are van Genuchten-Mualem
// (tau 0.5) with the Carsel & Parrish (1988) parameters; their closed forms
// are the tests' oracle, exact at the nodes of the retention tables.

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "tables/soilrecord.h"
#include "unsatzone/richards.h"

namespace unsattest {

struct VanGenuchten {
  double thetaR, thetaS, alpha, n, ksat;
};
inline constexpr VanGenuchten kLoamSoil{0.078, 0.43, 3.6, 1.56, 2.89e-6};
inline constexpr VanGenuchten kSandSoil{0.045, 0.43, 14.5, 2.68, 8.25e-5};
inline constexpr VanGenuchten kSiltLoamSoil{0.067, 0.45, 2.0, 1.41, 1.25e-6};

inline double ContentAt(const VanGenuchten& s, double psi) {
  return s.thetaR + (s.thetaS - s.thetaR) * std::pow(1 + std::pow(s.alpha * psi, s.n), -(1 - 1 / s.n));
}

// One parameter set and thickness (m) per layer, top down.
inline SoilRecord LayeredSoil(const std::vector<std::pair<VanGenuchten, double>>& layers) {
  SoilRecord record(1);
  record.layers = static_cast<int>(layers.size());
  record.maxratio = 1000;
  const std::size_t size = layers.size() + 1;
  for (auto* v : {&record.thickness, &record.theta_sat, &record.theta_res, &record.alpha, &record.Par_n,
                  &record.Par_m, &record.Par_tau, &record.psi_FC, &record.ksat})
    v->assign(size, 0.0);
  for (std::size_t k = 1; k < size; ++k) {
    const auto& [soil, d] = layers[k - 1];
    record.thickness[k] = d;
    record.theta_sat[k] = soil.thetaS;
    record.theta_res[k] = soil.thetaR;
    record.alpha[k] = soil.alpha;
    record.Par_n[k] = soil.n;
    record.Par_m[k] = 1 - 1 / soil.n;
    record.Par_tau[k] = 0.5;
    record.psi_FC[k] = 3.45;
    record.ksat[k] = soil.ksat;
  }
  for (auto* v : {&record.thickness, &record.theta_sat, &record.theta_res, &record.alpha, &record.Par_n,
                  &record.Par_m, &record.Par_tau, &record.psi_FC, &record.ksat})
    (*v)[0] = (*v)[1];
  record.AllocateTables();
  return record;
}

inline SoilRecord UniformSoil(const VanGenuchten& soil, int layers, double thickness) {
  return LayeredSoil(std::vector<std::pair<VanGenuchten, double>>(static_cast<std::size_t>(layers), {soil, thickness}));
}

// One column with its cell; the soil stays in the harness, so it is neither
// copied nor moved.
struct ColumnHarness {
  static constexpr double kSurface = 100.0;

  SoilRecord soil;
  richards::Settings settings;
  richards::Cell cell;
  std::unique_ptr<richards::Column> column;

  ColumnHarness(SoilRecord soilEntry, int groundwaterLayer, richards::Settings given = {}) : soil(std::move(soilEntry)) {
    settings = given;
    settings.soilLayers = soil.layers;
    column = std::make_unique<richards::Column>(settings);
    cell.soil = &soil;
    cell.groundwaterLayer = groundwaterLayer;
    richards::Column& col = *column;
    col.bottoms[0] = kSurface;
    col.heads[0] = kSurface;
    for (int j = 1; j <= soil.layers; ++j) {
      col.thickness[j] = soil.thickness[static_cast<std::size_t>(j)];
      col.bottoms[j] = col.bottoms[j - 1] - col.thickness[j];
      col.thetaResLocal[j] = -1.0;
      col.thetaSatLocal[j] = -1.0;
      col.thetaMax[j] = soil.theta_sat[static_cast<std::size_t>(j)];
      col.thetaMin[j] = soil.theta_res[static_cast<std::size_t>(j)];
    }
    // The table at the top of the groundwater layer.
    cell.tableHeight = col.bottoms[groundwaterLayer - 1];
  }
  ColumnHarness(const ColumnHarness&) = delete;
  ColumnHarness& operator=(const ColumnHarness&) = delete;

  // The table at a depth (m) inside the layer that becomes g.
  void SetTable(double depth) {
    cell.tableHeight = kSurface - depth;
    int g = 1;
    while (g < soil.layers && column->bottoms[g] > cell.tableHeight) ++g;
    cell.groundwaterLayer = g;
  }

  double Middle(int j) const { return (column->bottoms[j - 1] + column->bottoms[j]) / 2.0; }
  double Suction(int j, double content) const { return soil.SuctionAtWaterContent(j, content, -1.0, -1.0); }

  // Contents in equilibrium with the table above the groundwater layer,
  // saturated from it down.
  void AtRest() {
    for (int j = 1; j <= soil.layers; ++j)
      column->theta[j] = j < cell.groundwaterLayer
                             ? soil.WaterContentAtSuction(j, Middle(j) - cell.tableHeight, -1.0, -1.0)
                             : soil.theta_sat[static_cast<std::size_t>(j)];
    HeadsFromContents();
  }
  // Every layer at the content of the given suction, the groundwater layer
  // and the ones below saturated.
  void Uniform(double suction) {
    for (int j = 1; j <= soil.layers; ++j)
      column->theta[j] = j < cell.groundwaterLayer ? soil.WaterContentAtSuction(j, suction, -1.0, -1.0)
                                                   : soil.theta_sat[static_cast<std::size_t>(j)];
    HeadsFromContents();
  }
  // The heads the row worker hands over: the saturated zone at the table.
  void HeadsFromContents() {
    for (int j = 1; j <= soil.layers; ++j)
      column->heads[j] = j < cell.groundwaterLayer ? Middle(j) - Suction(j, column->theta[j]) : cell.tableHeight;
  }

  // One inner step with the given rates; fills the zeroed G and R after the start.
  richards::IterationResult Step(double topFlux, double dt, const std::vector<std::pair<int, double>>& gains = {},
                                 const std::vector<std::pair<int, double>>& losses = {}) {
    column->StartInnerStep(cell);
    for (const auto& [j, rate] : gains) column->gain[j] = rate;
    for (const auto& [j, rate] : losses) column->loss[j] = rate;
    exfiltration = 0.0;
    riverInfiltration = 0.0;
    return column->Iterate(cell, topFlux, dt, drainage, exfiltration, riverInfiltration);
  }
  double drainage = 0.0;
  double exfiltration = 0.0;
  double riverInfiltration = 0.0;
};

}  // namespace unsattest
