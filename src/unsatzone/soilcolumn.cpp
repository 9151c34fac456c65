/*
 * Builds the starting state of a soil column with free functions that keep nothing between calls
 * and write into the caller's arrays. Heights come first, because the contents, the heads and the
 * groundwater scan read them; the heads also need the contents. The wedge step changes heights and
 * contents in place, so both must be filled before it.
 */
#include "unsatzone/soilcolumn.h"

#include <cmath>
#include <cstddef>

#include "tables/soilrecord.h"

namespace soilcolumn {

namespace {

// A layer counts as saturated this close to theta_sat.
constexpr double kSaturatedShare = 0.9995;
// The base's value of pi, kept so that slopes match the other components.
constexpr double kPi = 3.141592653;
// kg of excess ice per m3 of a wedge layer's original thickness, / 1000.
constexpr double kExcessIceShare = 0.918;

std::size_t At(int k) { return static_cast<std::size_t>(k); }

}  // namespace

int InitialGroundwaterLayers(int layers, double initialLevel) {
  if (!(initialLevel > 1.0)) return layers;
  // With 20 layers and a level of 4, 19 / 4 = 4.75 gives n = 5; a larger level puts the table
  // higher.
  return static_cast<int>(std::floor((layers - 1) / initialLevel)) + 1;
}

int GroundwaterLayersAtDistance(const double* geodetic, int layers, double distance) {
  // With 0.1 m layers and a distance of -0.25, layer 3 ends at 0.3 m, so k = 2.
  for (int k = 0; k < layers; ++k)
    if (geodetic[0] - geodetic[k + 1] >= -distance) return k;
  return layers;
}

void GeodeticHeights(const SoilRecord& soil, double elevation, double* geodetic) {
  geodetic[0] = elevation;
  for (int k = 1; k <= soil.layers; ++k) geodetic[k] = geodetic[k - 1] - soil.thickness[At(k)];
}

void EquilibriumContents(const SoilRecord& soil, int n, const double* geodetic, double* theta) {
  const int layers = soil.layers;
  const double reference =
      n < layers ? geodetic[n + 1] + soil.thickness[At(n + 1)] / 2.0 : geodetic[layers];
  theta[0] = soil.theta_sat[1];
  for (int k = 1; k <= n; ++k) {
    const double suction = geodetic[k] + soil.thickness[At(k)] / 2.0 - reference;
    theta[k] = soil.WaterContentAtSuction(k, suction, -1.0, -1.0);
  }
  for (int k = n + 1; k <= layers; ++k) theta[k] = soil.theta_sat[At(k)];
}

void HydraulicHeads(const SoilRecord& soil, const double* geodetic, const double* theta, double* heads) {
  heads[0] = geodetic[0];
  for (int k = 1; k <= soil.layers; ++k)
    heads[k] = (geodetic[k - 1] + geodetic[k]) / 2.0 - soil.SuctionAtWaterContent(k, theta[k], -1.0, -1.0);
}

GroundwaterTable ScanGroundwater(const SoilRecord& soil, const double* geodetic, const double* theta,
                                 bool keepDistance, double distance) {
  const int layers = soil.layers;
  GroundwaterTable table;
  table.thetaAtLevel = theta[1];
  table.distance = keepDistance ? distance : geodetic[layers] - geodetic[0];
  // 0: below the run so far, 1: inside a saturated run, 2: above it.
  int state = 0;
  for (int k = layers - 1; k >= 1; --k) {
    // State 2 is final, so a wet layer perched above the ended run cannot move the level. With
    // heights 10, 9.5, 9 and 8.5 m and layers 2 and 3 saturated, the result is level 2, distance
    // -0.5 and the content of layer 1.
    if (theta[k] > kSaturatedShare * soil.theta_sat[At(k)] && state != 2) {
      if (!keepDistance) table.distance = geodetic[k - 1] - geodetic[0];
      table.level = k;
      table.thetaAtLevel = theta[k - 1];
      state = 1;
    } else if (state == 1 || soil.theta_sat[At(k)] != theta[layers]) {
      state = 2;
    }
  }
  return table;
}

int DrainageLevel(const double* geodetic, int layers, double drainageDepth) {
  // The 1 cm slack keeps rounding in the summed heights from pushing a drain at a layer's bottom
  // into the next layer.
  for (int j = 0; j <= layers; ++j)
    if (geodetic[0] - geodetic[j] >= drainageDepth - 0.01) return j;
  return -1;
}

double SlopeRadians(double degrees) { return kPi / 180.0 * degrees; }

std::optional<IceWedge> FindIceWedge(double** zone, double** upper, double** lower, double nodata, int nrows,
                                     int ncols, int r, int c) {
  const auto valid = [&](int i, int j) {
    return zone[i][j] != nodata && upper[i][j] != nodata && lower[i][j] != nodata;
  };
  // The cell's own wedge is taken without looking at its zone; only neighbours must have one.
  if (upper[r][c] != nodata && lower[r][c] != nodata) return IceWedge{upper[r][c], lower[r][c]};
  static constexpr int kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  for (const auto& step : kNeighbours) {
    const int i = r + step[0];
    const int j = c + step[1];
    if (i < 1 || i > nrows || j < 1 || j > ncols) continue;
    if (valid(i, j)) return IceWedge{upper[i][j], lower[i][j] / 2.0};
  }
  return std::nullopt;
}

void ApplyIceWedge(const SoilRecord& soil, const IceWedge& wedge, double nodata, double* excessIce,
                   double* geodetic, double* theta) {
  double depth = 0.0;
  for (int k = 1; k <= soil.layers; ++k) {
    const double d = soil.thickness[At(k)];
    depth += d;
    if (depth <= wedge.upper) {
      excessIce[k] = nodata;
    } else if (depth >= wedge.limit) {
      excessIce[k] = nodata;
      geodetic[k] = geodetic[k - 1] - d;
    } else {
      // The second d lets depth follow the swollen column, so deeper layers meet the limit at
      // their shifted position. With 0.5 m layers and a wedge from 0.5 to 2 m, layer 2 grows to 1
      // m and layer 3, now ending at 2 m, is only shifted.
      depth += d;
      excessIce[k] = kExcessIceShare * 1000.0 * d;
      geodetic[k] = geodetic[k - 1] - 2.0 * d;
      // This equals (0.918 + theta_sat) / 2, for example 0.659 for a theta_sat of 0.4.
      theta[k] = (excessIce[k] / 1000.0 + d * soil.theta_sat[At(k)]) / (2.0 * d);
    }
  }
}

}  // namespace soilcolumn
