#include "unsatzone/snowlayers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tables/soilrecord.h"

namespace snowlayers {

namespace {

// One column's pack with the layer numbers turned into column indices.
class Layers {
 public:
  Layers(const Settings& settings, const Pack& pack) : s_(settings), p_(pack), n_(settings.layers) {}

  int Col(int i) const { return i - n_; }
  double TypeValue(const std::vector<double>& values, int i) const {
    return values[static_cast<std::size_t>(i)];
  }

  void MarkEmpty(int i) {
    const int k = Col(i);
    p_.density[i] = kEmpty;
    p_.thickness[k] = kEmpty;
    p_.solid[i] = 0.0;
    p_.liquid[i] = 0.0;
    p_.temperature[k] = kEmpty;
    p_.theta[k] = kEmpty;
  }

  void CopyLayer(int to, int from) {
    const int k = Col(to), source = Col(from);
    p_.density[to] = p_.density[from];
    p_.thickness[k] = p_.thickness[source];
    p_.temperature[k] = p_.temperature[source];
    p_.solid[to] = p_.solid[from];
    p_.liquid[to] = p_.liquid[from];
    p_.theta[k] = p_.theta[source];
  }

  // Layers 2..j take the values of the layer above; layer 1 keeps its own.
  void MoveDown(int j) {
    for (int m = j; m >= 2; --m) CopyLayer(m, m - 1);
  }

  // After a move the top layer takes a share of the layer below it, or
  // becomes empty when that layer is not thicker than a fresh top layer.
  void RefillTop() {
    const int k1 = Col(1), k2 = Col(2);
    const double s1 = TypeValue(s_.snow->thickness, 1);
    if (s1 >= p_.thickness[k2]) {
      MarkEmpty(1);
      return;
    }
    p_.thickness[k1] -= s1;
    const double f = p_.thickness[k1] / (p_.thickness[k1] + p_.thickness[k2]);
    p_.solid[1] = f * p_.solid[2];
    p_.solid[2] -= p_.solid[1];
    p_.liquid[1] = f * p_.liquid[2];
    p_.liquid[2] -= p_.liquid[1];
    p_.theta[k1] = (p_.solid[1] + p_.liquid[1]) / (1000.0 * p_.thickness[k1]);
    p_.theta[k2] = (p_.solid[2] + p_.liquid[2]) / (1000.0 * p_.thickness[k2]);
  }

  void CloseGapAbove(int i) {
    if (i < 2) return;
    MoveDown(i);
    RefillTop();
  }

  void Balance(int i, snowlayers::Balance& out) {
    const int k = Col(i);
    const bool present = i == 1 ? p_.theta[k] >= 0.0 : p_.theta[k] >= 0.0 || p_.theta[k - 1] >= 0.0;
    if (!present) {
      MarkEmpty(i);
      return;
    }
    // An empty layer under a wet one holds no water (its -9999 content and
    // thickness would multiply into water out of nothing).
    const double water = p_.theta[k] >= 0.0 && p_.thickness[k] > 0.0 ? p_.theta[k] * 1000.0 * p_.thickness[k] : 0.0;
    const double old = p_.solid[i];
    const double F = p_.liquidFraction[k];
    p_.liquid[i] = water * F;
    p_.solid[i] = water * (1.0 - F);
    double& solid = p_.solid[i];
    double& liquid = p_.liquid[i];
    if (!(solid > kLeastIce)) {
      out.drained += liquid;
      out.removedIce += solid;
      MarkEmpty(i);
      CloseGapAbove(i);
      return;
    }
    double& dz = p_.thickness[k];
    const double thetaSat = p_.thetaSat[k];
    if (old > solid && p_.theta[k] >= thetaSat) dz *= solid / old;
    const double cap = s_.holdingCapacity * solid;
    if (liquid > cap) {
      const double before = liquid;
      liquid = cap;
      out.drained += before - cap;
      double& fraction = p_.liquidFraction[k];
      fraction = cap + solid > 0.0 ? cap / (cap + solid) : 1.0;
      if (fraction > 0.0 && fraction < 1.0)
        p_.temperature[k] = FreezingCurveTemperature(*s_.snow, i, fraction, s_.freezingFactor);
      else
        p_.temperature[k] -= 2.0;
      dz *= (liquid + solid) / (before + solid);
    }
    const double room = std::max(0.0, dz * thetaSat * 1000.0 - solid);
    if (liquid > room) {
      out.drained += liquid - room;
      liquid = room;
    }
    p_.theta[k] = std::min(1.0, (liquid + solid) / (1000.0 * dz));
    p_.density[i] = std::min(1.0, (solid + liquid) / dz / 1000.0);
  }

  void Compact() {
    for (int i = n_ - 1; i >= 1; --i) {
      const int k = Col(i + 1);
      if (p_.theta[k] < 0.0) break;
      // A layer above without water is neither a load nor merged.
      if (!(p_.theta[k - 1] > 0.0)) continue;
      const double rho = TypeValue(s_.snow->DryDensity, i + 1) / 1000.0;
      if (p_.density[i + 1] < 0.8 * rho) {
        p_.density[i + 1] = rho;
        p_.thickness[k] = (p_.solid[i + 1] + p_.liquid[i + 1]) / rho / 1000.0;
      }
      if (p_.thickness[k] < 0.25 * TypeValue(s_.snow->thickness, i + 1)) Merge(i);
    }
  }

  // Layer i goes into layer i + 1 below it.
  void Merge(int i) {
    const int k = Col(i + 1), above = Col(i);
    const double ci = s_.cIce0, cw = s_.cWater;
    const double lower = ci * p_.solid[i + 1] + cw * p_.liquid[i + 1];
    const double upper = ci * p_.solid[i] + cw * p_.liquid[i];
    if (lower + upper > 0.0)
      p_.temperature[k] = (lower * p_.temperature[k] + upper * p_.temperature[above]) / (lower + upper);
    p_.thickness[k] += p_.thickness[above];
    p_.solid[i + 1] += p_.solid[i];
    p_.liquid[i + 1] += p_.liquid[i];
    const double water = p_.solid[i + 1] + p_.liquid[i + 1];
    // Ice squeezed below its share of the pore space (step 3 caps the
    // density, not the thickness) would merge into a density above 1.
    p_.density[i + 1] = std::min(1.0, water / p_.thickness[k] / 1000.0);
    p_.theta[k] = water / (1000.0 * p_.thickness[k]);
    // Layer i is taken by the pack above; the top layer (merged itself, or
    // a copy of the layer it moved into) is refilled from the layer below,
    // so no water is counted twice and the split never gets a thickness
    // at or below 0.
    MoveDown(i);
    if (i == 1) CopyLayer(1, 2);
    RefillTop();
  }

 private:
  const Settings& s_;
  const Pack& p_;
  int n_;
};

}  // namespace

double FreezingCurveTemperature(const SoilRecord& snow, int layer, double fraction, double factor) {
  const auto l = static_cast<std::size_t>(layer);
  const double n = snow.Par_n[l], m = snow.Par_m[l], alpha = snow.alpha[l];
  return -std::pow(std::pow(1.0 - fraction, 1.0 / m), 1.0 / n) /
         (factor * alpha * std::pow(fraction, 1.0 / (m * n)));
}

Balance LayerWater(const Settings& settings, const Pack& pack) {
  Balance out;
  if (settings.layers < 1) return out;
  Layers layers(settings, pack);
  for (int i = 1; i <= settings.layers; ++i) layers.Balance(i, out);
  if (settings.layers > 1) layers.Compact();
  return out;
}

int FirstProfile(int layers, const double* solid, const double* thickness, const double* height,
                 double soilTemperature, double airTemperature, double* temperature) {
  const int n = layers;
  int u = n + 1;
  while (u - 1 >= 1 && solid[u - 1] > 0.0) --u;
  const double depth = u > n ? 0.0 : thickness[u] + height[u] - height[n];
  for (int k = 0; k < u && k <= n; ++k) temperature[k] = kEmpty;
  for (int k = u; k <= n; ++k) {
    const double d = k == u ? thickness[u] / 2.0 : thickness[u] + height[u] - (height[k - 1] + height[k]) / 2.0;
    const double r = d / depth;
    temperature[k] = std::min(0.0, r * soilTemperature + (1.0 - r) * airTemperature);
  }
  return u;
}

int TopIndex(int layers, const double* theta) {
  int k = 0;
  while (k > -layers && theta[k] >= 0.0) --k;
  return k;
}

}  // namespace snowlayers
