/*
 * Moves one tracer through a soil column with the water of one inner step, then mixes the
 * saturated zone. ActiveRange gives the last layer K, OutflowFractions fills the scaled outflows
 * for layers 1..K, and TransportTracer walks those layers downward, handing each bottom load to
 * the next layer as its top load. M0 keeps the start values while M is overwritten layer by layer,
 * so M[k - 1] is already new when layer k is worked on.
 */
#include "unsatzone/soiltracers.h"

#include <algorithm>

namespace soiltracers {

// Fewer than two layers below g give n at once, which keeps the read at g + 2 inside the column.
// With n = 10, g = 4 and filling positive in layers 6 and 7 only, i reaches 7; river exchange in
// layer 8 moves it to 8.
int ActiveRange(const Water& w, int g) {
  const int n = w.n;
  if (!(g < n && g + 1 < n)) return n;
  int i = g + 1;
  if (w.filling[g + 2] > 0.0) {
    i = g + 2;
    while (i < n && w.filling[i + 1] > 0.0) ++i;
    if (i >= n) return n;
  }
  while (i < n && (w.riverIn[i + 1] > 0.0 || w.riverOut[i + 1] > 0.0)) ++i;
  return std::min(n, i);
}

void OutflowFractions(const Water& w, int K, double dt, const Fractions& out) {
  for (int j = 1; j <= K; ++j) {
    double f = 1.0;
    out.available[j] = 0.0;
    if (w.theta0[j] > 0.0) {
      // The water held at the start, as the rate that would empty the layer in dt: a content of
      // 0.3 in 0.1 m over 60 s gives 0.0005 m/s. Against a Z of 0.001 m/s, f becomes 0.5 and
      // halves the outflows.
      const double A = w.theta0[j] * w.thickness[j] / dt;
      // Since q is positive upward, -q adds downward loss. A Z of zero or less fails A < Z and
      // leaves f at 1.
      const double Z = w.interflow[j] + w.draining[j] - w.q[j] + w.riverOut[j];
      out.available[j] = A;
      if (A > 0.0 && A < Z) f = A / Z;
    }
    out.fraction[j] = f;
    out.interflow[j] = f * w.interflow[j];
    out.draining[j] = f * w.draining[j];
    out.riverOut[j] = f * w.riverOut[j];
    out.flux[j] = f * w.q[j];
  }
}

namespace {

struct Loop {
  const Water& w;
  const Fractions& fr;
  const Cell& cell;
  const Tracer& tracer;
  double* M;
  const double* M0;
  double c;
  // Water at the surface, rate: the direct flow and what infiltrates.
  double surface() const { return cell.directFlow - w.q[0]; }
  bool limited(int k) const { return fr.fraction[k] <= kLimitedFraction; }
};

// Non-evaporating: the share of source layer s's amount that leaves with a
// rate r over the step.
double Share(const Loop& l, double r, int s) {
  // Water moved over water held, times the start amount: 0.001 m leaving a 0.1 m layer at content
  // 0.2 carries 0.05 of M0[s].
  const double theta0 = l.w.theta0[s];
  return theta0 > kDrySource ? (r * l.cell.dt / l.w.thickness[s]) * l.M0[s] / theta0 : 0.0;
}

// Non-evaporating: the amount of the element above k that water passing
// through layer k with the rate r carries (the 1000 of the deeper layers is
// kept as the model has always had it).
double PassThrough(const Loop& l, int k, double r) {
  if (k > 1) {
    const double theta = l.w.theta[k - 1];
    return theta > 0.0 ? r * l.cell.dt * l.M[k - 1] / (theta * 1000.0 * l.w.thickness[k - 1]) : 0.0;
  }
  const double s = l.surface();
  return s > 0.0 ? r * l.cell.dt * l.M[0] / (s * l.cell.dt) : 0.0;
}

// Loads are positive downward, so an upward flux gives a negative in or out. A transfer taken from
// a source is the smaller of what its amount yields and maxConc times the water moved.
LayerLoads AmountLayer(const Loop& l, int k, double inAtTop) {
  const Water& w = l.w;
  const double m = l.tracer.maxConc, c = l.c, dt = l.cell.dt;
  const int n = w.n;
  LayerLoads loads;
  if (k == 1) {
    const double q0 = w.q[0];
    if (q0 < 0.0) {
      // Infiltration and direct flow share the surface amount by rate: at 3 parts to 1, three
      // quarters of M0[0] enter, unless the cap is lower.
      const double s = l.surface();
      const double share = s > 0.0 ? -q0 / s * l.M0[0] : 0.0;
      loads.in = std::min(share, -m * q0 * c);
    } else {
      loads.in = -std::min(m * q0 * c, Share(l, q0, 1));
    }
  } else {
    loads.in = inAtTop;
  }
  const double qk = w.q[k];
  if (qk > 0.0) {
    loads.out = k == n ? 0.0 : -std::min(m * qk * c, Share(l, qk, k + 1));
  } else if (k == n) {
    // The lowest layer passes on what entered it (a one-layer column too).
    loads.out = loads.in;
  } else if (!l.limited(k)) {
    loads.out = std::min(-m * qk * c, Share(l, -qk, k));
  } else {
    // Both qs and qk are zero or negative here. At f = 0.5 and qk = -4, the layer itself supplies
    // 2 and the element above supplies the remaining qs - qk = 2.
    const double qs = l.fr.flux[k];
    loads.out = std::min(-m * qk * c, Share(l, -qs, k) + PassThrough(l, k, qs - qk));
  }
  // Sideways outflow is split the same way: Qs comes from layer k, the rest from the element above
  // if that held more than kDrySource at the start.
  const auto lateral = [&](const double* Q, const double* Qs, bool river) {
    double S = 0.0;
    if (!l.limited(k)) {
      S = Share(l, Q[k], k);
    } else {
      S = Share(l, Qs[k], k);
      if (w.theta0[k - 1] > kDrySource) {
        if (k > 1) {
          S += PassThrough(l, k, Q[k] - Qs[k]);
        } else {
          // Bed drainage also takes from a surface of negative water.
          const double s = l.surface();
          if (river ? s != 0.0 : s > 0.0) S += (Q[k] - Qs[k]) * dt * l.M[0] / (s * dt);
        }
      }
    }
    return std::min(m * Q[k] * c, S);
  };
  loads.interflow = lateral(w.interflow, l.fr.interflow, false);
  loads.baseflow = lateral(w.draining, l.fr.draining, false);
  loads.river = lateral(w.riverOut, l.fr.riverOut, true);
  return loads;
}

LayerLoads ConcentrationLayer(const Loop& l, int k, double inAtTop) {
  const Water& w = l.w;
  const double c = l.c;
  const int n = w.n;
  LayerLoads loads;
  if (k == 1)
    loads.in = w.q[0] < 0.0 ? -w.q[0] * l.M0[0] * c : -w.q[0] * l.M0[1] * c;
  else
    loads.in = inAtTop;
  const double qk = w.q[k];
  if (qk > 0.0)
    loads.out = k == n ? 0.0 : -qk * l.M0[k + 1] * c;
  else if (k == n)
    loads.out = loads.in;
  else if (!l.limited(k))
    loads.out = -qk * l.M0[k] * c;
  else
    loads.out = -l.fr.flux[k] * l.M0[k] * c - (qk - l.fr.flux[k]) * l.M[k - 1] * c;
  const auto lateral = [&](const double* Q, const double* Qs) {
    // M[k] still has its value from before the step, because TransportTracer overwrites it only
    // after this function returns.
    if (!l.limited(k)) return Q[k] * l.M[k] * c;
    return Qs[k] * l.M[k] * c + (Q[k] - Qs[k]) * l.M[k - 1] * c;
  };
  loads.interflow = lateral(w.interflow, l.fr.interflow);
  loads.baseflow = lateral(w.draining, l.fr.draining);
  loads.river = lateral(w.riverOut, l.fr.riverOut);
  return loads;
}

}  // namespace

Sums TransportTracer(const Water& w, const Fractions& fr, const Cell& cell, const Tracer& tracer, int K, double* M,
                     const double* M0, double* aquifer, LayerReport report, void* context) {
  const double c = cell.dt * 1000.0;
  const int n = w.n;
  const Loop loop{w, fr, cell, tracer, M, M0, c};
  Sums sums;
  double inAtTop = 0.0;
  for (int k = 1; k <= K; ++k) {
    LayerLoads loads = tracer.evaporating ? ConcentrationLayer(loop, k, inAtTop) : AmountLayer(loop, k, inAtTop);
    // Water rising from the aquifer brings the aquifer's concentration.
    if (cell.coupled && aquifer != nullptr) loads.baseflow -= c * *aquifer * w.filling[k];
    const double river = w.riverIn[k] > 0.0 ? w.riverIn[k] * tracer.riverConc * c : 0.0;
    const double net = loads.in - loads.out - loads.interflow - loads.baseflow - loads.river + river;
    if (tracer.evaporating) {
      // Dividing by c leaves concentration times rate, which the cell's total rate turns into a
      // flow-weighted mean after the loop: 1e-8 m/s at 10 and 3e-8 at 20 give 17.5.
      sums.interflow += loads.interflow / c;
      sums.baseflow += loads.baseflow / c;
      sums.river += loads.river / c;
      const double water = 1000.0 * w.thickness[k] * w.theta[k];
      M[k] = w.theta[k] > 0.0 ? (M0[k] * w.theta0[k] * 1000.0 * w.thickness[k] + net) / water : 0.0;
    } else {
      sums.interflow += loads.interflow;
      sums.baseflow += loads.baseflow;
      sums.river += loads.river;
      M[k] = M0[k] + net;
      // Infiltrating load leaves the surface element; rising water has a negative in and adds to
      // it.
      if (k == 1) M[0] -= loads.in;
    }
    inAtTop = loads.out;
    if (report != nullptr) report(context, k, loads);
  }

  // Keeps the surface element out of the mixing when g is 0.
  const int g = std::max(cell.g, 1);
  // Thickness of the aquifer below the column.
  const double Ta = cell.aquiferThickness - (w.bottoms[0] - w.bottoms[n]);
  const bool withAquifer = cell.coupled && aquifer != nullptr;
  if (tracer.evaporating) {
    sums.interflow = cell.interflow > 0.0 ? sums.interflow / cell.interflow : 0.0;
    sums.baseflow = cell.baseflow > 0.0 ? sums.baseflow / cell.baseflow : 0.0;
    sums.river = cell.coupled && cell.exfiltration > 0.0 ? sums.river / cell.exfiltration : 0.0;
    // A groundwater layer below the column mixes nothing and leaves the
    // aquifer as it is.
    if (g <= n) {
      double Sw = 0.0, Sc = 0.0;
      for (int k = g; k <= n; ++k) {
        Sw += w.theta[k] * w.thickness[k];
        Sc += M[k] * w.theta[k] * w.thickness[k];
      }
      if (withAquifer) {
        Sw += w.thetaSat[n] * Ta;
        Sc += w.thetaSat[n] * *aquifer * Ta;
      }
      const double mean = Sw > 0.0 ? Sc / Sw : 0.0;
      for (int k = g; k <= n; ++k) M[k] = mean;
      if (withAquifer) *aquifer = M[n];
    }
  } else if (g <= n) {
    double Sa = 0.0, Sw = 0.0;
    for (int k = g; k <= n; ++k) {
      Sa += M[k];
      Sw += w.thickness[k] * w.theta[k];
    }
    if (withAquifer) {
      Sw += w.thetaSat[g] * Ta;
      Sa += w.thetaSat[g] * *aquifer * 1000.0 * Ta;
    }
    // Shares the pooled amount by water held: of 8 in layers with 0.1 m and 0.3 m of water, they
    // get 2 and 6.
    for (int k = g; k <= n; ++k) M[k] = Sw > 0.0 ? w.thickness[k] * w.theta[k] * Sa / Sw : 0.0;
    if (withAquifer) *aquifer = Sw > 0.0 ? Sa / Sw / 1000.0 : 0.0;
  }
  if (report != nullptr) report(context, n, LayerLoads{});
  return sums;
}

Work::Work(int layers, int tracers)
    : n_(std::max(layers, 0)),
      tracers_(std::max(tracers, 0)),
      width_(static_cast<std::size_t>(n_) + 2),
      columns_((static_cast<std::size_t>(tracers_) + 1) * width_, 0.0),
      startColumns_(columns_.size(), 0.0),
      arrays_(kArrayCount * width_, 0.0),
      tracerArrays_(kTracerArrayCount * (static_cast<std::size_t>(tracers_) + 1), 0.0),
      amounts_(static_cast<std::size_t>(tracers_) + 1, nullptr),
      start_(amounts_.size(), nullptr) {
  for (std::size_t t = 0; t < amounts_.size(); ++t) {
    // Row pointers into the flat arrays: with 3 layers, tracer 2 starts at element 10. The vectors
    // must therefore keep their size.
    amounts_[t] = &columns_[t * width_];
    start_[t] = &startColumns_[t * width_];
  }
}

void Work::KeepSinks(const double* loss) {
  double* sinks = Array(kSinks);
  for (int j = 1; j <= n_; ++j) sinks[j] = loss[j];
}

// KeepSinks must have run for the same column before the base flow was added, because loss holds
// both parts: a layer at 5 then and 8 now drained 3.
void Work::KeepBaseflowExchange(const double* gain, const double* loss) {
  const double* sinks = Array(kSinks);
  double* filling = Array(kFilling);
  double* draining = Array(kDraining);
  for (int j = 1; j <= n_; ++j) {
    filling[j] = gain[j];
    draining[j] = loss[j] - sinks[j];
  }
}

}  // namespace soiltracers
