#pragma once
// Water movement in one soil column for one inner time step: a Picard-type
// fixed-point iteration of the Richards equation in finite differences.
// Heads and fluxes come from a relaxed content, over- and undersaturated
// layers are corrected by redistributing the fluxes, and the contents are
// updated from the flux divergence until the largest change falls below
// the tolerance.
//
// Column index j: snow layers 1 - N .. 0 (N = 0 without layered snow), soil
// layers 1 .. n. Lengths and heads in m, conductivities and fluxes in m/s,
// time steps in s. q[j] is the flux through the bottom of layer j, positive
// upward; q[k] is the flux through the top of the column (k the index just
// above the uppermost occupied layer).

#include <string>
#include <vector>

class DiagnosticsLog;
class FirstCode;
class SoilRecord;

namespace richards {

// Above this many updates a column gets a note in the run log.
inline constexpr int kIterationNoteThreshold = 100;
// Passes of the saturation correction per update.
inline constexpr int kRedistributionPasses = 10;
// Suction (m) of field capacity: drier layers give no interflow.
inline constexpr double kFieldCapacitySuction = 3.45;
// The bisection of LimitInterlayerFlux halves its step at most this often.
inline constexpr int kMaxHalvings = 51;
inline constexpr int kNoLayer = -9999;
// Columns below this many layers (and without snow layers) correct their
// saturation on fixed-size copies.
inline constexpr int kFixedColumnSize = 200;

// K (m/s) times the head difference of an upper layer (h1, thickness d1) and
// the layer below it over their mean distance; negative moves water down.
double DarcyFlux(double k, double h1, double h2, double d1, double d2);
// Thickness-weighted harmonic mean of two layer conductivities; 0 when both
// are 0.
double HarmonicConductivity(double k1, double k2, double d1, double d2);

// What the saturation correction works on, indexed by the column index;
// liquid null when all water is liquid.
struct ExcessArrays {
  double* flux = nullptr;       // q
  double* interflow = nullptr;  // I
  double* gain = nullptr;       // G, added to the layer
  double* loss = nullptr;       // R, withdrawn from it
  double* work = nullptr;       // trial contents
  const double* theta0 = nullptr;
  const double* thetaMax = nullptr;
  const double* thetaMin = nullptr;
  const double* thickness = nullptr;
  const double* liquid = nullptr;
  // The river's shares of G and R (river infiltration, bed drainage), given
  // up with them; null when G and R are the river's alone.
  double* riverGain = nullptr;
  double* riverLoss = nullptr;
};
struct ExcessSettings {
  double seEffectiveness = 0.0;      // weight of ice in snow layers
  double seEffectivenessSoil = 1.0;  // and in soil layers
  bool exchange = false;             // river exchange on
  bool riverInfiltration = false;    // and river water may infiltrate
};
// Corrects q, I, G and R of the layers first..last (q from first - 1) so
// that no layer leaves [thetaMin, thetaMax]: at most passes sweeps, lowering
// the exfiltration and river-infiltration totals by what the river's shares
// of G and R give up.
void RedistributeExcess(const ExcessArrays& a, const ExcessSettings& s, int first, int last, double dt, int passes,
                        double& exfiltration, double& riverInfiltration);
// The same on fixed-size copies of the range (last < kFixedColumnSize,
// first >= 1); the corrected values are copied back.
void RedistributeExcessFixed(const ExcessArrays& a, const ExcessSettings& s, int first, int last, double dt,
                             int passes, double& exfiltration, double& riverInfiltration);

// A view of one stretch of a contiguous buffer, indexed first .. last.
class ColumnArray {
 public:
  double& operator[](int j) { return origin_[j]; }
  double operator[](int j) const { return origin_[j]; }
  // Pointer that takes the column index, for kernels of the row worker.
  double* Indexed() { return origin_; }
  const double* Indexed() const { return origin_; }

 private:
  friend class Column;
  double* origin_ = nullptr;
};

// Settings of the run that the iteration reads.
struct Settings {
  int soilLayers = 0;  // n
  int snowLayers = 0;  // N
  double maxError = 1e-5;
  double maxIterations = 100;  // as read; any value works as a bound
  // Weight of ice as dry matter: snow layers and soil layers.
  double seEffectiveness = 0.0;
  double seEffectivenessSoil = 1.0;
  double reducedKsat = 1e-9;  // m/s below the permafrost thaw depth
  double clayKsat = 0.0;      // m/s
  // ArcVeg on with the excess-ice stack bound.
  bool excessIce = false;
  // Interflow factor of snow layers.
  double snowInterflowFactor = 0.0;
  bool groundwaterActive = false;
  int interactionParameter = 0;
  bool operator==(const Settings&) const = default;
};

// What the iteration needs of one cell.
struct Cell {
  const SoilRecord* soil = nullptr;
  // Snow property entry, layer N + j for the snow layer j; null without snow.
  const SoilRecord* snow = nullptr;
  int row = 0, column = 0;
  int topIndex = 0;          // k
  int groundwaterLayer = 0;  // g
  double tableHeight = 0.0;  // D, m (surface height plus groundwater distance)
  int lowerBound = 0;        // b
  bool permafrost = false;   // a thaw depth above nodata
  double thawDepth = 0.0;    // m
  int clayLayer = kNoLayer;
  double channelDensity = 0.0;  // 1/m, of the cell's subbasin
  double tanBeta = 0.0;
  bool drainage = false;       // the drainage grids are bound
  int drainageLayer = -1;
  double drainageDistance = 0.0;  // m
  double cellsize = 0.0;          // m
  const double* excessIce = nullptr;  // mm per layer 1..n
};

struct IterationResult {
  int iterations = 0;
  double change = 0.0;  // largest content change of the last update
  double meanSuction = 0.0;  // of the last head computation
};

// The column arrays of one thread, allocated once and reused cell by cell.
// Every array covers the column indices -N .. n + 1.
class Column {
 public:
  explicit Column(const Settings& settings);
  virtual ~Column() = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

  const Settings& settings() const { return settings_; }

  ColumnArray bottoms;    // B: height of the lower boundary, B[0] the soil surface
  ColumnArray thickness;  // d
  ColumnArray theta0;     // content at the start of the inner step
  ColumnArray thetaMean;  // relaxed content of the iteration
  ColumnArray theta;      // content of the current iterate
  ColumnArray psi0;       // suction at theta0
  ColumnArray heads;      // h
  ColumnArray flux;       // q
  ColumnArray interflow;  // I
  ColumnArray gain;       // G, added to the layer
  ColumnArray loss;       // R, withdrawn from it
  ColumnArray thetaResLocal;  // <= 0: the table's range
  ColumnArray thetaSatLocal;
  ColumnArray thetaMax;
  ColumnArray thetaMin;
  ColumnArray liquid;  // F, liquid share of the water; read only with useLiquid
  ColumnArray ksat;    // conductivities of the current call
  ColumnArray work;    // trial contents of the saturation correction
  bool useLiquid = false;

  // theta0 = thetaMean = theta over the column; q, I, G and R zeroed.
  virtual void StartInnerStep(const Cell& cell);

  // Heads of the layers k + 1 down to the active limit, never of layer n.
  void HeadsFromContents(const Cell& cell, bool firstIteration, double& meanSuction);
  // Fluxes at the interfaces of the active range, interflow and drainage
  // (m/s, of the drainage layer) and the limiting pass. topFlux enters the
  // surface, positive downward. The river exchange adds its rates to G and R
  // and, where a river exchanges, sets the totals (null: not wanted).
  void LayerConductivities(const Cell& cell, double topFlux, double dt, double& drainage,
                           double* exfiltration = nullptr, double* riverInfiltration = nullptr);
  // The flux of interface j limited so that the upper layer is not
  // overfilled and the head order of the two layers does not reverse; may
  // lower I[j]. halvings receives the bisection steps taken.
  double LimitInterlayerFlux(const Cell& cell, int j, double thetaUpper, double thetaLower, double fluxAbove,
                             double flux, double fluxBelow, double dt, int* halvings = nullptr);
  // New contents of the updated range from the fluxes; returns the largest
  // change. count is the relaxation counter of the caller.
  double UpdateLayerContents(const Cell& cell, double dt, int iteration, int& count);
  // Corrects q, I (and, with river exchange, G and R with the column's
  // exfiltration and river-infiltration rates) so that no layer of the
  // range leaves [thetaMin, thetaMax]; at most passes sweeps.
  void RedistributeLayerExcess(const Cell& cell, double dt, int passes, double& exfiltration,
                               double& riverInfiltration);
  // The same on copies of the range in fixed-size arrays; for columns of
  // fewer than kFixedColumnSize layers without snow layers.
  void RedistributeLayerExcessFixed(const Cell& cell, double dt, int passes, double& exfiltration,
                                    double& riverInfiltration);
  // One inner step: iterates until the largest change is at most the
  // tolerance (five times max_error from the 21st update) or max_iterations
  // updates are done. A column that does not converge keeps its last update.
  IterationResult Iterate(const Cell& cell, double topFlux, double dt, double& drainage, double& exfiltration,
                          double& riverInfiltration);

  // Last layer of the range that HeadsFromContents, UpdateLayerContents
  // (start g) and RedistributeLayerExcess (start g + 3) work on.
  int RangeLimit(int start) const;
  // The first layer with excess ice, kNoLayer without.
  int ExcessIceLayer(const Cell& cell) const;

 protected:
  // River and groundwater exchange of the column: G and R per layer and the
  // totals; nothing here.
  virtual void RiverSoilExchange(const Cell&, double /*dt*/, double& /*exfiltration*/,
                                 double& /*riverInfiltration*/) {}
  // The river's shares of G and R, indexed by the column index; null where
  // G and R hold river rates only.
  virtual double* RiverGain() { return nullptr; }
  virtual double* RiverLoss() { return nullptr; }

 private:
  struct Table {
    const SoilRecord* record;
    int layer;
    double low, high;
  };
  Table LayerTable(const Cell& cell, int j) const;
  ExcessArrays Excess();
  ExcessSettings ExcessRules() const;
  double LiquidFactor(int j) const;
  double Suction(const Cell& cell, int j, double content) const;
  double RelativeConductivity(const Cell& cell, int j, double content, double factor) const;
  double ContentAtSuction(const Cell& cell, int j, double suction) const;
  double SaturatedContent(const Cell& cell, int j) const;
  double Middle(int j) const { return (bottoms[j - 1] + bottoms[j]) / 2.0; }
  int ActiveEnd(int start, int excessLayer) const;
  double InterfaceConductivity(const Cell& cell, int j, int excessLayer) const;
  double LayerInterflow(const Cell& cell, int j, int excessLayer, double dt, double& drainage) const;

  // The ladder entry each layer's last look-up of a kind ended on: the next
  // one, a few iterations on, starts there.
  enum Lookup { kSuctionLookup, kConductivityLookup, kContentLookup, kLookups };
  int& Bracket(Lookup kind, int j) const {
    return brackets_[static_cast<std::size_t>(kind) * bracketStride_ + static_cast<std::size_t>(j + settings_.snowLayers)];
  }
  Settings settings_;
  std::vector<double> buffer_;
  std::size_t bracketStride_ = 0;
  mutable std::vector<int> brackets_;
};

// "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n"
std::string IterationNote(int day, int month, int hour, int row, int column, int iterations, double change);
// Process 0 appends the note to "modell_0.log" for a column that needed
// more than kIterationNoteThreshold updates, within a critical section, and
// closes the file again. A file that cannot be opened is logged and code 5
// recorded for the caller to raise after its cell loop.
void NoteLongIteration(DiagnosticsLog& log, FirstCode& errors, int processNumber, const IterationResult& result,
                       int day, int month, int hour, int row, int column);

}  // namespace richards
