#pragma once
// The Carsel & Parrish (1988) loam (theta_r 0.078, theta_s 0.43, alpha
// 3.6 1/m, n 1.56) with the given layer thicknesses, its retention tables
// built; and its van Genuchten closed form, the tests' oracle.

#include <cmath>
#include <vector>

#include "tables/soilrecord.h"

namespace unsattest {

inline double LoamContent(double psi) {
  const double n = 1.56;
  return 0.078 + (0.43 - 0.078) * std::pow(1 + std::pow(3.6 * psi, n), -(1 - 1 / n));
}

inline SoilRecord Loam(const std::vector<double>& thickness) {
  SoilRecord record(1);
  record.layers = static_cast<int>(thickness.size());
  const std::size_t size = thickness.size() + 1;
  record.thickness.assign(size, 0.0);
  for (std::size_t k = 1; k < size; ++k) record.thickness[k] = thickness[k - 1];
  record.thickness[0] = record.thickness[1];
  record.theta_sat.assign(size, 0.43);
  record.theta_res.assign(size, 0.078);
  record.alpha.assign(size, 3.6);
  record.Par_n.assign(size, 1.56);
  record.Par_m.assign(size, 1 - 1 / 1.56);
  record.Par_tau.assign(size, 0.5);
  record.psi_FC.assign(size, 200.0);
  record.AllocateTables();
  return record;
}

}  // namespace unsattest
