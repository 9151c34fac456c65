#pragma once
// One soil type of the soil table: layering, per-layer van Genuchten-Mualem
// parameters, thermal and macropore values, and the precomputed retention,
// conductivity and freezing tables that the soil models query in their cell
// loops. Per-layer arrays have layers + 1 elements; element 0 mirrors layer 1.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kSoilLadderSize = 30;      // highest index of the suction ladder
inline constexpr int kSoilFreezeTableSize = 1000;  // highest index of the freezing tables

using SoilLadderRow = std::array<double, kSoilLadderSize + 1>;

class SoilRecord {
 public:
  SoilRecord() = default;
  explicit SoilRecord(std::int32_t entryCode) : code(entryCode) {}

  std::string name;
  std::int32_t code = 0;
  std::int32_t method = 0;  // legacy entries of the Richards build: always 1
  double isArcVegTypeValue = 0;
  bool isArcVegType = false;
  double FCap = 0;
  double mSB = 0;
  double storageRange = 0;  // (mSB - FCap) * 0.01
  double ksat_topmodel = 0;
  double suction = 0;
  std::int32_t ladderSizeA = 0;
  std::int32_t ladderSizeB = 0;
  std::int32_t layers = 0;
  std::int32_t horizons = 0;
  std::vector<std::int32_t> layersPerHorizon;  // [0] = total, [h] = layers of horizon h

  // Suction ladder tables, per layer 0..layers, entries 0..kSoilLadderSize.
  std::vector<SoilLadderRow> thetaTableA;
  std::vector<SoilLadderRow> krTable;
  std::vector<SoilLadderRow> thetaTableB;
  std::vector<SoilLadderRow> suctionLadder;  // m of water
  // Per layer: 1 where the rows above are monotone (contents falling,
  // suctions rising), so that a kept bracket can be walked from.
  std::vector<char> monotoneLadder;

  std::vector<double> ksat;  // m/s
  std::vector<double> thickness;  // m, already scaled
  std::vector<double> theta_sat;
  std::vector<double> theta_res;
  std::vector<double> psi_FC;
  std::vector<double> Par_n;
  std::vector<double> Par_m;
  std::vector<double> alpha;  // 1/m
  std::vector<double> Par_tau;
  std::vector<double> k_recession;
  double kReduction = 0;  // legacy: conductivity reduction per metre of depth
  double maxratio = 0;
  double EvapMaxDepth = 0.1;  // m
  double MaxInterflowDepth = 2;  // m
  double ThicknessScaling = 1;
  double totalDepth = 0;  // m
  double PMacroThresh = 1;
  double MacroCapacity = 0;
  double MacroDepth = 0;
  double CapacityRedu = 1;
  double sand = 0.3333;
  double silt = 0.3333;
  double clay = 0.3334;
  double stones1 = 0;
  double stones2 = 0;
  double stones3 = 0;
  double stones4 = 0;
  std::array<double, 11> SU_PAR{};
  std::vector<double> DryHeatCapacity;
  std::vector<double> DryDensity;
  std::vector<double> DryThermalConduct;
  double KMinFrozenSoil = -1;  // -1: not given
  double lnKMinFrozenSoil = -20;
  double freezeTmin = -10;  // degC, lowest temperature of the freezing tables
  double conductivityCacheA = -1;  // filled once by the soil heat model
  double conductivityCacheB = -1;
  std::int32_t freezeTableSize = kSoilFreezeTableSize;
  // Freezing tables, per layer 0..layers, entries 0..freezeTableSize; filled
  // by BuildRetentionTables.
  std::vector<std::vector<double>> liquidTable;
  std::vector<std::vector<double>> liquidSlopeTable;
  std::vector<std::vector<double>> freezeShiftTable;

  // Sizes the seven table row arrays for layers 0..layers, builds the ladder
  // tables and zero-fills the freezing rows.
  void AllocateTables();
  // Fills the four suction-ladder rows of layer L from its parameters.
  void BuildLadderTables(int layer);
  // Fills the freezing rows of layer L; x turns a temperature below 0 degC
  // into a suction (|T * x|).
  void BuildRetentionTables(int layer, double x);

  // Queries: read-only, called from parallel cell loops. With low > 0 and
  // high > 0 water contents are on the scale low..high, else on theta_res..theta_sat.
  // The forms with a bracket start their search of the ladder from the row
  // entry it holds (kNoBracket: none) and leave the entry found in it; a
  // caller that keeps one per layer between iterations finds it again in a
  // step or two. The values do not depend on the bracket.
  static constexpr int kNoBracket = 0;
  double SuctionAtWaterContent(int layer, double theta, double low, double high) const {
    int bracket = kNoBracket;
    return SuctionAtWaterContent(layer, theta, low, high, bracket);
  }
  double SuctionAtWaterContent(int layer, double theta, double low, double high, int& bracket) const;
  double WaterContentAtSuction(int layer, double psi, double low, double high) const {
    int bracket = kNoBracket;
    return WaterContentAtSuction(layer, psi, low, high, bracket);
  }
  double WaterContentAtSuction(int layer, double psi, double low, double high, int& bracket) const;
  double RelativeConductivityAtWaterContent(int layer, double theta, double factor, double low,
                                            double high) const {
    int bracket = kNoBracket;
    return RelativeConductivityAtWaterContent(layer, theta, factor, low, high, bracket);
  }
  double RelativeConductivityAtWaterContent(int layer, double theta, double factor, double low, double high,
                                            int& bracket) const;
  double FreezingPointShift(int layer, double relativeWaterContent) const;
  // Per layer i (1..layers) and j = i + offset of the caller's arrays: liquid
  // water factor and its slope over temperature. low/high are indexed by i.
  // x is kept for the caller's signature and not used.
  void FreezingState(int offset, double* liquidOut, double* slopeOut, const double* temperatures,
                     const double* waterContents, double x, const double* low,
                     const double* high) const;
  void LayerHeatCapacities(int offset, const double* temperatures, double* capacitiesOut,
                           const double* liquidFactors, const double* extraTerms, double factor,
                           double cWater, double cIce0, double cIce20,
                           const double* waterContents) const;
  const std::vector<double>& GetLayerKsat() const { return ksat; }

 private:
  bool Monotone(int layer) const {
    const auto row = static_cast<std::size_t>(layer);
    return row < monotoneLadder.size() && monotoneLadder[row] != 0;
  }
  // The bracket of value on a row of layer: walked from the kept bracket on
  // a monotone row, searched otherwise; kept for the next query.
  template <typename Before>
  int Locate(int layer, const SoilLadderRow& row, double value, int& bracket, Before before) const;
};

// The queries sit in the soil models' innermost loops: defined here so that
// they inline there.
namespace soilladder {

// Largest h in [1, 30) with before(row[h], value), for a row on which
// before holds up to some entry and not after it, given that it holds at
// row[1] and not at row[30]; 1 for a NaN value. Falling rows take ">",
// rising rows "<".
template <typename Before>
int Bracket(const SoilLadderRow& row, double value, Before before) {
  int lower = 1;
  int upper = kSoilLadderSize;
  while (upper - lower > 1) {
    const int middle = lower + (upper - lower) / 2;
    if (before(row[middle], value)) {
      lower = middle;
    } else {
      upper = middle;
    }
  }
  return lower;
}

// The same, walking from h (1..29) on a monotone row: the same h as the
// search, NaN included.
template <typename Before>
int BracketFrom(const SoilLadderRow& row, double value, int h, Before before) {
  if (before(row[h], value)) {
    while (h < kSoilLadderSize - 1 && before(row[h + 1], value)) ++h;
  } else {
    while (h > 1 && !before(row[h], value)) --h;
  }
  return h;
}

inline constexpr auto kFalling = [](double entry, double value) { return entry > value; };
inline constexpr auto kRising = [](double entry, double value) { return entry < value; };

}  // namespace soilladder

template <typename Before>
int SoilRecord::Locate(int layer, const SoilLadderRow& row, double value, int& bracket, Before before) const {
  bracket = bracket != kNoBracket && Monotone(layer) ? soilladder::BracketFrom(row, value, bracket, before)
                                                     : soilladder::Bracket(row, value, before);
  return bracket;
}

inline double SoilRecord::SuctionAtWaterContent(int layer, double theta, double low, double high,
                                                int& bracket) const {
  const SoilLadderRow& thetaB = thetaTableB[layer];
  const SoilLadderRow& psi = suctionLadder[layer];
  if (low > 0 && high > 0) {
    theta = theta_res[layer] + (theta_sat[layer] - theta_res[layer]) * (theta - low) / (high - low);
  }
  if (theta <= thetaB[kSoilLadderSize]) return psi[kSoilLadderSize];
  if (theta >= thetaB[1]) return 0;
  const int h = Locate(layer, thetaB, theta, bracket, soilladder::kFalling);
  const double f = (theta - thetaB[h + 1]) / (thetaB[h] - thetaB[h + 1]);
  return f * psi[h] + (1 - f) * psi[h + 1];
}

inline double SoilRecord::WaterContentAtSuction(int layer, double psiValue, double low, double high,
                                                int& bracket) const {
  const SoilLadderRow& thetaB = thetaTableB[layer];
  const SoilLadderRow& psi = suctionLadder[layer];
  double result;
  if (psiValue >= psi[kSoilLadderSize]) {
    result = theta_res[layer];
  } else {
    int h = 0;
    if (psiValue > 0 || std::isnan(psiValue)) {
      // psi[1] = 0 < psiValue <= psi[30].
      h = Locate(layer, psi, psiValue, bracket, soilladder::kRising);
    }
    // The steps below 0.001 m are too fine to interpolate on.
    if (psi[h + 1] - psi[h] < 0.001) {
      result = thetaB[h];
    } else {
      const double f = (psiValue - psi[h]) / (psi[h + 1] - psi[h]);
      result = (1 - f) * thetaB[h] + f * thetaB[h + 1];
    }
  }
  if (low > 0 && high > 0) {
    result = low + (result - theta_res[layer]) / (theta_sat[layer] - theta_res[layer]) * (high - low);
  }
  return result;
}

inline double SoilRecord::RelativeConductivityAtWaterContent(int layer, double theta, double factor, double low,
                                                             double high, int& bracket) const {
  const double thetaR = theta_res[layer];
  double thetaE;
  if (low > 0 && high > 0) {
    thetaE = thetaR + factor * (theta_sat[layer] - thetaR) * (theta - low) / (high - low);
  } else {
    thetaE = thetaR + factor * (theta - thetaR);
  }
  if (thetaE < thetaR) thetaE = thetaR;
  const SoilLadderRow& thetaA = thetaTableA[layer];
  const SoilLadderRow& kr = krTable[layer];
  if (thetaE >= thetaA[1]) return 1;
  const int h = Locate(layer, thetaA, thetaE, bracket, soilladder::kFalling);
  const double f = (thetaE - thetaA[h + 1]) / (thetaA[h] - thetaA[h + 1]);
  return f * kr[h] + (1 - f) * kr[h + 1];
}
