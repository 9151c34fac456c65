// Reading of "[soil_model]": the positional lines after the module switch and
// the time step, the per-subbasin parameter table and the storage lines.

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/subbasintable.h"
#include "topmodel/bodenmod.h"

namespace {

using B = bodenmodellklasse;

struct GridPrompt {
  const char* namePrompt;
  const char* codePrompt;
};

// SD, SUZ, SIF, SBia, nFKia, SSP, QD, QI in GridId order.
constexpr GridPrompt kGridPrompts[B::kNamedGridCount] = {
    {"Name des Saettigungsdefizit-Grids fuer ", "Writegrid Saettigungsdefizit in "},
    {"Name des SUZ-Grids fuer ", "Writegrid Drainage in "},
    {"Name des SIF-Grids fuer ", "Writegrid Drainage in "},
    {"Name des SBia-Grids fuer ", "Writegrid SBia-Grid in "},
    {"Name des nFKia-Grids fuer ", "Writegrid nFKia-Grid in "},
    {"Name des SSP-Grids fuer ", "Writegrid SSP-Grid in "},
    {"Name des QD-Grids fuer ", "Writegrid QD-Grid in "},
    {"Name des QI-Grids fuer ", "Writegrid QI-Grid in "},
};

// In TableId order; the delayed base-flow table has the base-flow prompt.
constexpr const char* kTablePrompts[B::kTableCount] = {
    "Name des QDstatfiles fuer ",  "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
    "Name des QBstatfiles fuer ",  "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
    "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer ",
};

constexpr const char* kTableErrorHead = "FATAL: \n-----------------error------------\n";

// Far beyond any catchment, and small enough that the conversions (and the
// storage section that writes them) stay finite.
constexpr double kLarge = 1e9;

// Bounds of the parameter lines as written (before their conversions), in
// line order. The recession times may be anything below that: under 0.001 h
// they stand for one hour. Stores, capacities, the threshold and the recharge
// cannot be negative (a negative interflow capacity or threshold would move
// water that is not there); the return and snow-runoff fractions are shares.
constexpr InputRange<double> kParameterRanges[] = {
    {"m", 0.0, kLarge, true},  // divides the deficit in exp(-SD/m)
    {"Tkorr", 0.0, kLarge},    // 0: no base flow (Q0 is exp of its logarithm)
    {"Kkorr", 0.0, kLarge},
    {"k_ELS_QD", -kLarge, kLarge},
    {"SHmax", 0.0, kLarge},
    {"k_ELS_QI", -kLarge, kLarge},
    {"k_ELS_QBB", -kLarge, kLarge},
    {"alpha", 0.0, kLarge},
    {"QBBini", 0.0, kLarge},
    {"SUZini", 0.0, kLarge},
    {"SDini", 0.0, kLarge},
    {"Pgrenz", 0.0, kLarge},
    {"Rrueck", 0.0, 1.0},
    {"QDsnow", 0.0, 1.0},
};

// Hours to minutes; below 0.001 h one hour.
double HoursToMinutes(double hours) { return hours >= 0.001 ? 60.0 * hours : 60.0; }

}  // namespace

void bodenmodellklasse::ReadOutputLines() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", method_, "Methode fuer ", rest);
  moduleMethod_ = method_;
  for (int g = 0; g < kNamedGridCount; ++g) {
    ReadControlValue(file, "%s", gridOutputs_[g].fileName, kGridPrompts[g].namePrompt, rest);
    ReadControlValue(file, "%d", gridOutputs_[g].code, kGridPrompts[g].codePrompt, rest);
  }
  ReadControlValue(file, "%s", peakFlowFileName_, "Name des Peakflow-Grids fuer ", rest);
  for (int t = 0; t < kTableCount; ++t)
    ReadControlValuePair(file, "%s%d", tableOutputs_[t].fileName, tableOutputs_[t].code, kTablePrompts[t], rest);
}

void bodenmodellklasse::TableError(const std::string& what) {
  log_ << kTableErrorHead << what << kSubbasinTableHint << "[end-entry]";
  throw 10;
}

void bodenmodellklasse::ReadSubbasinTable() {
  std::FILE* file = controlFile_.get();
  const int n = subbasinCount_;
  std::vector<int> codeOfIndex(static_cast<std::size_t>(n) + 1, 0);
  for (int k = 1; k <= n; ++k) codeOfIndex[k] = static_cast<int>(std::floor(subbasins_[k].code + 0.5));

  // Codes, possibly over several lines, up to the largest.
  SubbasinColumns columns(n);
  std::string line;
  std::size_t at = 0;
  bool haveLine = false;
  for (int read = 0;; ++read) {
    int code = 0;
    for (;;) {
      if (haveLine && NextTableInt(line, at, code)) break;
      // A line that ends in blanks is done; anything else is not a code.
      if (haveLine && line.find_first_not_of(" \t\r\v\f", at) != std::string::npos) haveLine = false;
      else if ((haveLine = ReadTableLine(file, line))) {
        at = 0;
        continue;
      }
      TableError("error reading code[" + std::to_string(read) + "] for " + moduleName_);
    }
    if (code < 1 || code > maxSubbasinCode_ || subbasinIndex_[code] == 0)
      TableError("error! there is no code " + std::to_string(code) + " (from " + controlFileName_ +
                 ") for a subbasin in " + moduleName_);
    columns.MarkListed(subbasinIndex_[code]);
    if (code >= maxSubbasinCode_) break;
  }

  enum class Conversion { kNone, kRecession, kTransmissivity, kHoursToMinutes, kStepFactor, kPerStep, kThreshold };
  struct ParameterLine {
    const char* name;
    std::vector<double>& target;
    Conversion conversion;
  };
  SubbasinParameters& p = parameters_;
  const ParameterLine lines[] = {
      {"m", p.m, Conversion::kRecession},
      {"Tkorr", p.tkorr, Conversion::kTransmissivity},
      {"Kkorr", p.kkorr, Conversion::kNone},
      {"k_ELS_QD", p.kElsQD, Conversion::kHoursToMinutes},
      {"SHmax", p.shMax, Conversion::kNone},
      {"k_ELS_QI", p.kElsQI, Conversion::kStepFactor},
      {"k_ELS_QBB", p.kElsQBB, Conversion::kHoursToMinutes},
      {"alpha", p.alpha, Conversion::kPerStep},
      {"QBBini", p.qbbInitial, Conversion::kNone},
      {"SUZini", p.suzInitial, Conversion::kNone},
      {"SDini", p.sdInitial, Conversion::kNone},
      {"Pgrenz", p.pGrenz, Conversion::kThreshold},
      {"Rrueck", p.rRueck, Conversion::kNone},
      {"QDsnow", p.qdSnow, Conversion::kNone},
  };
  static_assert(std::size(lines) == std::size(kParameterRanges));
  const double dt = timeStep_;
  for (std::size_t row = 0; row < std::size(lines); ++row) {
    const ParameterLine& parameter = lines[row];
    const int missing = ReadSubbasinRow(file, columns, n, parameter.target, [&](int k, double v) {
      const long code = static_cast<long>(codeOfIndex[k]);
      // m and Tkorr keep their own messages for values below their bounds
      // (nan among them); the range refuses the rest.
      if (parameter.conversion == Conversion::kRecession && !(v > 0.0)) {
        log_ << "FATAL: recession parameter m for subbasin " << code << " is negative! (" << v << ")"
             << "[end-entry]";
        throw 1;
      }
      // Below 0 the logarithm of Q0 has no value.
      if (parameter.conversion == Conversion::kTransmissivity && !(v >= 0.0)) {
        log_ << "FATAL: transmissivity parameter Tkorr for subbasin " << code << " is negative! (" << v << ")"
             << "[end-entry]";
        throw 1;
      }
      InputRange<double> range = kParameterRanges[row];
      const std::string key = std::string(range.key) + "[" + std::to_string(code) + "]";
      range.key = key.c_str();
      RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", range, v, 10);
      switch (parameter.conversion) {
        case Conversion::kRecession: return v * 1000.0;  // m to mm
        case Conversion::kTransmissivity: return v;
        case Conversion::kHoursToMinutes: return HoursToMinutes(v);
        case Conversion::kStepFactor: return std::exp(-dt / HoursToMinutes(v));
        case Conversion::kPerStep: return v * dt / 60.0;
        case Conversion::kThreshold: return v * std::pow(dt / 60.0, 0.6);
        case Conversion::kNone: break;
      }
      return v;
    });
    if (missing != 0)
      TableError("error reading " + std::string(parameter.name) + "[" + std::to_string(codeOfIndex[missing]) +
                 "] for " + moduleName_);
  }
  state_.delayedStore = p.qbbInitial;
}

void bodenmodellklasse::ReadStorageLines() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", startFromState_, "read control parameter for storage grids for ", rest);
  readStorageFlag_ = startFromState_;
  ReadControlValue(file, "%s", storageFileName_, "name of the storage content file ", rest);
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}
