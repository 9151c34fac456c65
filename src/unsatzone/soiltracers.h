#pragma once
// Solutes carried by the water of one inner step through a soil column:
// across the layer interfaces, out with interflow, base-flow drainage and
// bed drainage into the river, in with river infiltration; then the
// saturated part of the column is mixed (with the aquifer below it when the
// groundwater model is coupled) and radioactive tracers decay.
//
// A non-evaporating tracer is held per layer as an amount (concentration
// times mm of water), an evaporating one as the concentration of the layer
// water. Column arrays take the column index: element 0 is the soil surface,
// layers 1..n. Rates in m/s, positive upward for the interface fluxes q[j]
// (q[j] at the bottom of layer j); dt in s; c = dt * 1000 turns a rate into
// mm per step. Loads are concentration times mm.

#include <vector>

namespace soiltracers {

// A layer whose outflow fraction is at most this passes some water straight
// through from the element above within the step.
inline constexpr double kLimitedFraction = 0.99999;
// A source layer drier than this gives no non-evaporating tracer.
inline constexpr double kDrySource = 0.001;

// The water of the inner step, read only.
struct Water {
  int n = 0;  // soil layers
  const double* q = nullptr;
  const double* theta = nullptr;   // at the end of the step
  const double* theta0 = nullptr;  // at its start; element 0 the surface's
  const double* thetaSat = nullptr;
  const double* thickness = nullptr;  // d, m
  const double* bottoms = nullptr;    // B, m; B[0] the surface
  const double* interflow = nullptr;  // I
  const double* filling = nullptr;    // U: water rising from the groundwater
  const double* draining = nullptr;   // Dg: base-flow drainage
  const double* riverIn = nullptr;    // G: river infiltration
  const double* riverOut = nullptr;   // R: bed drainage into the river
};

// The outflow fractions of the active range and the outflows they scale.
struct Fractions {
  double* available = nullptr;  // A
  double* fraction = nullptr;   // f
  double* interflow = nullptr;  // Is
  double* draining = nullptr;   // Ds
  double* riverOut = nullptr;   // Rs
  double* flux = nullptr;       // qs
};

// The last layer K of the layer loop: the layers down to the groundwater
// layer g and one more, further down while water rises from below or the
// river exchanges with the layer.
int ActiveRange(const Water& w, int g);

// f = A / Z when 0 < A < Z (Z the layer's outflow I + Dg - q + R), else 1,
// for the layers 1..K.
void OutflowFractions(const Water& w, int K, double dt, const Fractions& out);

// What the cell gives besides its columns.
struct Cell {
  int g = 1;                    // groundwater layer after the step's table update
  double dt = 0.0;              // s
  double exfiltration = 0.0;    // E: total bed drainage, m/s
  double directFlow = 0.0;      // Hd, m/s
  double interflow = 0.0;       // It: total interflow, m/s
  double baseflow = 0.0;        // the cell's "baseflow" value
  bool coupled = false;         // groundwater model coupled
  double aquiferThickness = 0.0;  // of the aquifer's layer 1, m
};

struct Tracer {
  bool evaporating = false;
  double maxConc = 0.0;   // caps every transfer of a non-evaporating tracer
  double riverConc = 0.0;  // Cr of the infiltrating river water
};

// The loads of layer k (in at the top, out at the bottom, interflow,
// base flow, river drainage), as handed to a layer report.
struct LayerLoads {
  double in = 0.0, out = 0.0, interflow = 0.0, baseflow = 0.0, river = 0.0;
};

// One tracer's column M (elements 0..n) through the layer loop 1..K and the
// mixing of the saturated zone; M0 holds M at the start of the call. aquifer
// is the cell's aquifer concentration (read and written with coupling, else
// null). interflowOut, baseflowOut, riverOut receive conc_QI, Wb and Wx.
// report, when set, sees every layer's loads and once more layer n after the
// mixing.
struct Sums {
  double interflow = 0.0, baseflow = 0.0, river = 0.0;
};
using LayerReport = void (*)(void* context, int layer, const LayerLoads& loads);
Sums TransportTracer(const Water& w, const Fractions& fr, const Cell& cell, const Tracer& tracer, int K,
                     double* M, const double* M0, double* aquifer, LayerReport report = nullptr,
                     void* context = nullptr);

// The column arrays of one thread for T tracers and n layers.
class Work {
 public:
  Work(int layers, int tracers);
  int Layers() const { return n_; }
  double** Amounts() { return amounts_.data(); }       // [1..T][0..n]
  double** StartAmounts() { return start_.data(); }    // [1..T][0..n]
  double* Array(int which) { return &arrays_[static_cast<std::size_t>(which) * width_]; }
  double* Tracers(int which) {
    return &tracerArrays_[static_cast<std::size_t>(which) * (static_cast<std::size_t>(tracers_) + 1)];
  }
  // The column's withdrawals before the base flow (loss), then what the
  // base flow added to (gain) and took from (loss) each layer.
  void KeepSinks(const double* loss);
  void KeepBaseflowExchange(const double* gain, const double* loss);

  enum ArrayName { kFilling, kDraining, kRiverIn, kRiverOut, kTheta0, kSinks, kAvailable, kFraction, kInterflow,
                   kScaledDraining, kScaledRiverOut, kScaledFlux, kArrayCount };
  enum TracerArrayName { kBaseflow, kRiver, kInterflowBefore, kTracerArrayCount };

 private:
  int n_, tracers_;
  std::size_t width_;
  std::vector<double> columns_, startColumns_, arrays_, tracerArrays_;
  std::vector<double*> amounts_, start_;
};

}  // namespace soiltracers
