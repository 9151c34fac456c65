/*
 * Reads the soil table of the control file into SoilRecord entries that are checked and have their
 * suction ladders built. ReadSoilTable goes through the announced number of entries and hands each
 * one to ParseSoilBlock (keys in braces) or ParseLegacySoilLine (values in fixed order). Both fill
 * the raw values, check them against the range tables, and only then call AllocateTables, which
 * derives its ladders from them. In a block the layer counts come first, because they size and
 * spread the other per-layer values. A failure is logged as FATAL and leaves by throwing an
 * integer code, so no partly filled table is returned.
 */
#include "tables/soiltable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "framework/ctrlread.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/modelobj.h"
#include "tables/codecheck.h"
#include "tables/tabletext.h"

namespace {

// Thrown as plain ints, so a handler has to catch int. The second code also covers a table with
// too few entries and unequal layer counts, even where the entries concerned are blocks.
constexpr int kBlockReadFailure = 29;
constexpr int kLegacyReadFailure = 30;
constexpr std::string_view kTableName = "soil table [soil_table]";

// Every key a block entry may hold, "SU_PAR00" to "SU_PAR10" apart.
constexpr std::array<std::string_view, 29> kBlockKeys{
    "CapacityRedu", "DryDensity",   "DryHeatCapacity", "DryThermalConduct", "EvapMaxDepth", "FCap",
    "GrainSizeDist", "KMinFrozenSoil", "MacroCapacity", "MacroDepth",    "MaxInterflowDepth", "PMacroThresh",
    "Par_m",        "Par_n",        "Par_tau",         "ThicknessScaling",  "alpha",        "isArcVegType",
    "k_recession",  "ksat",         "ksat_topmodel",   "layers",            "mSB",          "maxratio",
    "psi_FC",       "suction",      "theta_res",       "theta_sat",         "thickness"};

// The string comparison alone would let "SU_PAR0x" through, since "0x" sorts between "00" and
// "10"; the digit tests rule that out. Names are compared with their case.
bool IsBlockKey(std::string_view key) {
  if (key.size() == 8 && key.starts_with("SU_PAR") && key.substr(6) >= "00" && key.substr(6) <= "10" &&
      std::isdigit(static_cast<unsigned char>(key[6])) && std::isdigit(static_cast<unsigned char>(key[7])))
    return true;
  return std::find(kBlockKeys.begin(), kBlockKeys.end(), key) != kBlockKeys.end();
}
constexpr double kLegacyTopLayer = 0.05;  // m
constexpr double kMacroUnitsPerSecond = 3600000.0;  // mm/h -> m/s
// Every layer sizes a dozen arrays and seven tables: a typo such as
// "layers = 10000000" must end the run, not claim gigabytes.
constexpr int kMaxSoilLayers = 1000;

// What a soil type may hold. Negative values of the thermal keys and of
// "KMinFrozenSoil" mean "not given" (the soil model then takes its own), so
// only their finiteness is checked.
constexpr double kAny = HUGE_VAL;
// Couples a range with a pointer to the member it applies to, so that one loop can check the
// arrays of a record and a new key needs just one more row.
struct LayerRange {
  InputRange<double> range;
  std::vector<double> SoilRecord::*values;
};
// ReportSoilValueOutOfRange goes through these rows in order and stops at the first bad value, so
// the order decides which key is named when an entry has several faults.
constexpr LayerRange kLayerRanges[] = {
    {{"ksat", 0.0, kAny}, &SoilRecord::ksat},
    {{"theta_sat", 0.0, 1.0, true}, &SoilRecord::theta_sat},
    {{"theta_res", 0.0, 1.0}, &SoilRecord::theta_res},
    {{"alpha", 0.0, kAny, true}, &SoilRecord::alpha},
    {{"Par_n", 1.0, kAny, true}, &SoilRecord::Par_n},
    {{"Par_m", 0.0, 1.0, true}, &SoilRecord::Par_m},
    {{"thickness", 0.0, kAny, true}, &SoilRecord::thickness},
    {{"psi_FC", 0.0, kAny}, &SoilRecord::psi_FC},
    {{"Par_tau", -kAny, kAny}, &SoilRecord::Par_tau},
    {{"k_recession", 0.0, kAny}, &SoilRecord::k_recession},
    {{"DryHeatCapacity", -kAny, kAny}, &SoilRecord::DryHeatCapacity},
    {{"DryDensity", -kAny, kAny}, &SoilRecord::DryDensity},
    {{"DryThermalConduct", -kAny, kAny}, &SoilRecord::DryThermalConduct},
};
struct SingleRange {
  InputRange<double> range;
  double SoilRecord::*value;
};
// ThicknessScaling is kept out of this list because it has to be checked ahead of the layers.
// MacroCapacity and PMacroThresh are compared as written in the table, before their conversion to
// m/s.
constexpr SingleRange kSingleRanges[] = {
    {{"isArcVegType", -kAny, kAny}, &SoilRecord::isArcVegTypeValue},
    {{"EvapMaxDepth", 0.0, kAny}, &SoilRecord::EvapMaxDepth},
    {{"PMacroThresh", 0.0, kAny}, &SoilRecord::PMacroThresh},
    {{"MacroCapacity", 0.0, kAny}, &SoilRecord::MacroCapacity},
    {{"CapacityRedu", 0.0, kAny}, &SoilRecord::CapacityRedu},
    {{"MacroDepth", 0.0, kAny}, &SoilRecord::MacroDepth},
    {{"KMinFrozenSoil", -kAny, kAny}, &SoilRecord::KMinFrozenSoil},
    {{"maxratio", 0.0, kAny, true}, &SoilRecord::maxratio},
    {{"FCap", 0.0, kAny}, &SoilRecord::FCap},
    {{"mSB", 0.0, kAny}, &SoilRecord::mSB},
    {{"ksat_topmodel", 0.0, kAny}, &SoilRecord::ksat_topmodel},
    {{"suction", 0.0, kAny}, &SoilRecord::suction},
    {{"MaxInterflowDepth", 0.0, kAny}, &SoilRecord::MaxInterflowDepth},
};
// A horizon of a snow type may be empty, one of a soil never.
constexpr InputRange<double> kSnowThickness{"thickness", 0.0, kAny};
constexpr InputRange<double> kSiltingParameter{"SU_PAR", -kAny, kAny};
constexpr InputRange<double> kThicknessScaling{"ThicknessScaling", 0.0, kAny, true};
// Legacy entries: the TOPMODEL values, then those of the Richards builds.
constexpr SingleRange kLegacyTopmodelRanges[] = {
    {{"FCap", 0.0, kAny}, &SoilRecord::FCap},
    {{"mSB", 0.0, kAny}, &SoilRecord::mSB},
    {{"ksat_topmodel", 0.0, kAny}, &SoilRecord::ksat_topmodel},
    {{"suction", 0.0, kAny}, &SoilRecord::suction},
};
// Checked by ParseLegacySoilLine itself, which calls ReportSoilValueOutOfRange without the single
// values: a legacy line does not carry most of the keys in kSingleRanges.
constexpr SingleRange kLegacyRichardsRanges[] = {
    {{"maxratio", 0.0, kAny, true}, &SoilRecord::maxratio},
    {{"kReduction", 0.0, kAny}, &SoilRecord::kReduction},
};

std::string SoilTypeName(const SoilRecord& record) {
  return "soil type " + std::to_string(record.code) + " (" + record.name + ")";
}

// The first value of the record outside its range, or theta_res not below
// theta_sat: logs it and returns true.
bool ReportSoilValueOutOfRange(DiagnosticsLog& log, std::string_view source, const SoilRecord& record,
                               bool singles, bool emptyHorizons = false) {
  const std::string type = SoilTypeName(record);
  // The scaling first, so that a bad factor is named as such and not by the
  // thicknesses it scaled; the other single values last, since some default
  // to a layer's value ("EvapMaxDepth").
  if (singles && ReportOutOfRange(log, source, type, kThicknessScaling, record.ThicknessScaling)) return true;
  // Layers count from 1, as element 0 is a copy and would only repeat a message. An array that was
  // never sized has no elements to visit and passes, which the legacy entries rely on.
  for (const LayerRange& entry : kLayerRanges) {
    const std::vector<double>& values = record.*(entry.values);
    const InputRange<double>& range =
        emptyHorizons && entry.values == &SoilRecord::thickness ? kSnowThickness : entry.range;
    for (std::size_t layer = 1; layer < values.size(); ++layer) {
      if (ReportOutOfRange(log, source, type + ", layer " + std::to_string(layer), range, values[layer]))
        return true;
    }
  }
  for (std::size_t layer = 1; layer < record.theta_sat.size() && layer < record.theta_res.size(); ++layer) {
    // Equal contents are refused too, for example 0.4 and 0.4: the water content queries divide by
    // theta_sat - theta_res. The negated form also catches NaN.
    if (!(record.theta_res[layer] < record.theta_sat[layer])) {
      log << "FATAL: " << std::string(source) << ", " << type << ", layer " << layer << ", theta_res: "
          << record.theta_res[layer] << " is not below theta_sat " << record.theta_sat[layer] << "[end-entry]";
      return true;
    }
  }
  if (!singles) return false;
  for (const SingleRange& entry : kSingleRanges) {
    if (ReportOutOfRange(log, source, type, entry.range, record.*(entry.value))) return true;
  }
  for (const double value : record.SU_PAR) {
    if (ReportOutOfRange(log, source, type, kSiltingParameter, value)) return true;
  }
  return false;
}

bool IsNameCharacter(char c) {
  // The cast is needed because isalnum is undefined for negative char values, which bytes above
  // 127 can be.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Offset of an occurrence of the key as a whole name (not followed by a
// letter, digit or underscore; the character before is not tested).
std::size_t FindKey(const std::string& text, const std::string& key, bool last) {
  std::size_t found = std::string::npos;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) return found;
    const std::size_t end = at + key.size();
    // Without this test a search for "ksat" could stop at "ksat_topmodel" and read the wrong
    // value; there the next character is an underscore, so the search goes on.
    if (end >= text.size() || !IsNameCharacter(text[end])) {
      found = at;
      // ReadSoilKeyValues asks for the first occurrence and ReadSoilLayerValues for the last.
      // Where a text holds a key twice, a single value thus comes from the first and a per-layer
      // list from the last.
      if (!last) return found;
    }
    from = at + 1;
  }
}

[[noreturn]] void BlockReadFailure(DiagnosticsLog& log, const SoilRecord& record,
                                   const std::string& blockText, const std::string& cause = std::string()) {
  // The log shows the entry from its brace on, since the message already names the code; a text
  // without a brace is shown whole. Callers rely on this function not returning and go on without
  // a check of their own.
  const std::size_t brace = blockText.find('{');
  log << "FATAL: Soil table code " << record.code << ": some values could not be read" << cause << "\n"
      << (brace == std::string::npos ? blockText : blockText.substr(brace)) << "[end-entry]";
  throw kBlockReadFailure;
}

// Only logs. The caller throws, because blocks and legacy lines end with different codes.
void LogTooManyLayers(DiagnosticsLog& log, const char* soilTable, std::int32_t code, std::int64_t layers) {
  log << "FATAL: " << soilTable << " code " << code << ": " << layers << " layers are more than the "
      << kMaxSoilLayers << " a soil type may have\n" << "[end-entry]";
}

// Often follows a more specific FATAL message from the caller, so one bad line can leave two log
// entries: the cause first, then the line itself.
[[noreturn]] void LegacyReadFailure(DiagnosticsLog& log, const SoilRecord& record,
                                    const std::string& line) {
  log << "FATAL: soil table code " << record.code << ": some values could not be read\n"
      << TrimLineEnd(line) << "[end-entry]";
  throw kLegacyReadFailure;
}

// 1 - 1/n, with 0 where n is 0.
double VanGenuchtenM(double n) { return n == 0 ? 0 : 1 - 1 / n; }

void ReadLayerKeyOrDefault(SoilRecord& record, const std::string& text, const char* key,
                           std::vector<double>& target, double fallback) {
  // A result of 0 means target was not touched, so its size is still the one ParseSoilBlock gave
  // it and the fallback reaches element 0 as well. An array that was not sized before would stay
  // empty.
  if (ReadSoilLayerValues(record, text, key, target, record.horizons) == 0) {
    target.assign(target.size(), fallback);
  }
}

void ReadKeyOrDefault(SoilRecord& record, const std::string& text, const char* key,
                      double& target, double fallback) {
  // The fallback is for a key that is absent. A key that is present with an unreadable value
  // counts as found and yields 0.
  if (!ReadSoilKeyValues(record, text, key, target)) target = fallback;
}

// Conductivity falls with depth by k_recession per metre within each horizon,
// down to MaxInterflowDepth.
void ApplyKsatRecession(SoilRecord& record) {
  // Needs thicknesses that are already scaled. The exponent is the distance from the top of the
  // horizon to the centre of the layer, so the reduction starts anew in each horizon. With
  // k_recession 0.1 and layers of 0.2 m, the second layer of a horizon has its centre 0.3 m below
  // the horizon's top and keeps 0.1^0.3 = 0.501 of its ksat.
  double top = 0;  // depth of the top of the current layer
  int layer = 1;
  for (int h = 1; h <= record.horizons; ++h) {
    double horizonTop = top;
    for (int k = 0; k < record.layersPerHorizon[h]; ++k, ++layer) {
      const double centre = top + 0.5 * record.thickness[layer];
      // Depth only grows from here, so the whole function ends, and the deeper layers keep the
      // ksat given in the table.
      if (centre > record.MaxInterflowDepth) return;
      record.ksat[layer] *= std::pow(record.k_recession[layer], centre - horizonTop);
      top += record.thickness[layer];
    }
  }
}

// Looks at the first piece of an entry only. The two words are tested beside the brace so that a
// block is still recognised when its brace follows on a later line.
bool StartsBlock(const std::string& line) {
  return line.find("MultipleHorizons") != std::string::npos ||
         line.find("method") != std::string::npos || line.find('{') != std::string::npos;
}

}  // namespace

// Returns whether the key occurs, not whether its value could be read: an unreadable value becomes
// 0 with a result of true. When the key is absent target keeps its content, which lets a caller
// set a default beforehand.
bool ReadSoilKeyValues(SoilRecord& /*record*/, const std::string& blockText,
                       const std::string& key, double& target) {
  const std::size_t at = FindKey(blockText, key, false);
  if (at == std::string::npos) return false;
  TableValueScanner scan(TableValueText(blockText, at + key.size()));
  if (!scan.Double(target)) target = 0;
  return true;
}

// Works in two modes. With horizonCount below 1 it reads "layers", whatever key says, stores the
// layer geometry in the record and leaves target alone. Otherwise it spreads one value per horizon
// over that horizon's layers: with layers "2 3", the list "5 7" becomes 5, 5, 7, 7, 7 in elements
// 1 to 5, and element 0 is 5. The result is the number of layers, or 0 for failure or an absent
// key.
int ReadSoilLayerValues(SoilRecord& record, const std::string& blockText, const std::string& key,
                        std::vector<double>& target, int horizonCount) {
  if (horizonCount < 1) {
    const std::size_t at = FindKey(blockText, "layers", true);
    if (at == std::string::npos) return 0;
    const std::string values = TableValueText(blockText, at + 6);
    // Horizons are counted over tokens split at blanks, tabs, ";" and ","
    // (line ends too, so that a list may continue on the next line).
    std::vector<std::string> tokens;
    const int horizons = static_cast<int>(SplitTokens(values, " \t;,\r\n", tokens, false));
    if (horizons < 1) return 0;
    std::vector<std::int32_t> perHorizon(static_cast<std::size_t>(horizons) + 1, 0);
    // Summed in 64 bits so that large counts cannot wrap before the limit is tested. The limit
    // leaves room for layers + 1, the size of the per-layer arrays.
    std::int64_t total = 0;
    TableValueScanner scan(values);
    for (int h = 1; h <= horizons; ++h) {
      if (!scan.Int(perHorizon[h]) || perHorizon[h] < 1) return 0;
      total += perHorizon[h];
      if (total > INT32_MAX - 1) return 0;
    }
    // The record changes only after the whole list has proved valid; a bad count leaves its
    // previous geometry in place.
    perHorizon[0] = static_cast<std::int32_t>(total);
    record.horizons = horizons;
    record.layersPerHorizon = std::move(perHorizon);
    record.layers = static_cast<std::int32_t>(total);
    return record.layers;
  }
  const std::size_t at = FindKey(blockText, key, true);
  // Layers below 1 mean that the "layers" mode has not succeeded yet, so there is nothing to
  // spread values over.
  if (at == std::string::npos || record.layers < 1) return 0;
  TableValueScanner scan(TableValueText(blockText, at + key.size()));
  // An empty value text counts as the key not given: a mandatory key then
  // fails the entry, an optional one keeps its default. Read as zeros, a
  // thickness or alpha of 0 makes every soil result NaN.
  if (scan.AtEnd()) return 0;
  // Comes after the last return of 0, which is what lets callers treat 0 as "target unchanged".
  target.assign(static_cast<std::size_t>(record.layers) + 1, 0.0);
  double value = 0;
  bool readable = true;
  int layer = 1;
  // For three horizons the list "0.4 0.3" gives 0.4, 0.3, 0.3, and "0.4 x 0.2" gives 0.4, 0, 0.
  // Values beyond the last horizon are not read.
  for (int h = 1; h <= horizonCount && h < static_cast<int>(record.layersPerHorizon.size());
       ++h) {
    // A short list repeats its last value; a token that is no number gives 0
    // to its horizon and all below.
    if (readable && !scan.AtEnd() && !scan.Double(value)) {
      readable = false;
      value = 0;
    }
    // The counts of the horizons add up to record.layers, so with horizonCount equal to
    // record.horizons the index ends at the last element of target.
    for (int k = 0; k < record.layersPerHorizon[h]; ++k) target[layer++] = value;
  }
  target[0] = target[1];
  return layer - 1;
}

// Reads the fractions in fixed order and stops at the first one it cannot read; those behind it
// keep what the record held. The result only tells that the key is there, so ParseSoilBlock still
// has to run CheckGrainSizes on the values.
bool ParseGrainSizeDist(SoilRecord& record, const std::string& blockText) {
  const std::size_t at = FindKey(blockText, "GrainSizeDist", false);
  if (at == std::string::npos) return false;
  TableValueScanner scan(TableValueText(blockText, at + 13));
  for (double* fraction : {&record.sand, &record.silt, &record.clay, &record.stones1,
                           &record.stones2, &record.stones3, &record.stones4}) {
    if (!scan.Double(*fraction)) break;
  }
  return true;
}

namespace {

// The three grain-size checks; each failure ends as a block read failure.
void CheckGrainSizes(DiagnosticsLog& log, const SoilRecord& record, const std::string& text,
                     const std::string& fullText) {
  // Written so that a NaN fraction fails as well.
  if (!(record.sand > 0)) {
    log << "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: "
        << record.code << "\n" << text << "[end-entry]";
    BlockReadFailure(log, record, fullText);
  }
  for (double fraction : {record.silt, record.clay, record.stones1, record.stones2,
                          record.stones3, record.stones4}) {
    if (!(fraction >= 0)) {
      log << "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must "
             "be >0)\nsoil type: "
          << record.code << "\n" << text << "[end-entry]";
      BlockReadFailure(log, record, fullText);
    }
  }
  const double sum = record.sand + record.silt + record.clay + record.stones1 + record.stones2 +
                     record.stones3 + record.stones4;
  // Leaves room for rounded input: three fractions of 0.33333 add up to 0.99999 and pass, while
  // three of 0.333 give 0.999 and fail. An infinite fraction passes the sign checks above and is
  // stopped here.
  if (!(std::fabs(sum - 1) <= 0.0001)) {
    log << "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) "
           "must be 1.0\n soil type: "
        << record.code << "\n" << text << "[end-entry]";
    BlockReadFailure(log, record, fullText);
  }
}

}  // namespace

// Fills the record from one complete block. The steps depend on each other: the layer counts size
// the arrays, the mandatory lists fill them, scaling and defaults follow, and the range check has
// to pass before units are converted and tables built. With emptyHorizons a thickness of 0 is
// accepted. The source text is used for messages only.
void ParseSoilBlock(SoilRecord& record, DiagnosticsLog& log, const std::string& blockText,
                    std::string_view source, bool emptyHorizons) {
  if (blockText.find("MultipleHorizons") == std::string::npos) {
    log << "FATAL: soil table definition method unknown " << blockText << "[end-entry]";
    throw kBlockReadFailure;
  }
  {
    TableValueScanner head(blockText);
    std::int32_t code = 0;
    // A block without a leading number keeps the code the record came with, which ReadSoilTable
    // sets to the entry's position.
    if (head.Int(code)) {
      record.code = code;
      head.Word(record.name);
    }
  }
  const std::size_t brace = blockText.find('{');
  if (brace == std::string::npos) BlockReadFailure(log, record, blockText);
  // Keys are searched from the brace on, so a soil name in the head cannot be mistaken for a key.
  const std::string text = blockText.substr(brace);

  // The ksat argument is only a placeholder: in this mode the function does not write to its
  // target.
  if (ReadSoilLayerValues(record, text, "layers", record.ksat, 0) < 1) {
    BlockReadFailure(log, record, blockText, " (key \"layers\": missing, or not a count of at least 1 per horizon)");
  }
  // Must precede the sizing below, which allocates by this count.
  if (record.layers > kMaxSoilLayers) {
    LogTooManyLayers(log, "Soil table", record.code, record.layers);
    throw kBlockReadFailure;
  }
  const int layers = record.layers;
  const int horizons = record.horizons;
  // Gives every array its final size now, since ReadLayerKeyOrDefault takes the size from the
  // array it fills.
  for (std::vector<double>* array :
       {&record.ksat, &record.thickness, &record.theta_sat, &record.theta_res, &record.psi_FC,
        &record.Par_n, &record.Par_m, &record.alpha, &record.Par_tau, &record.k_recession,
        &record.DryHeatCapacity, &record.DryDensity, &record.DryThermalConduct}) {
    array->assign(static_cast<std::size_t>(layers) + 1, 0.0);
  }

  const std::pair<const char*, std::vector<double>*> mandatory[] = {
      {"ksat", &record.ksat},         {"theta_sat", &record.theta_sat},
      {"theta_res", &record.theta_res}, {"alpha", &record.alpha},
      {"Par_n", &record.Par_n},       {"thickness", &record.thickness}};
  for (const auto& [key, array] : mandatory) {
    if (ReadSoilLayerValues(record, text, key, *array, horizons) == 0) {
      BlockReadFailure(log, record, blockText,
                       " (key \"" + std::string(key) + "\": missing or without a value)");
    }
  }
  // Set before the key is looked up, because a missing key leaves the value as it is.
  // ThicknessScaling has not been applied yet, so this default is the first layer's thickness as
  // written.
  record.EvapMaxDepth = record.thickness[1];

  record.isArcVegType = ReadSoilKeyValues(record, text, "isArcVegType", record.isArcVegTypeValue) &&
                        record.isArcVegTypeValue != 0;
  ReadSoilKeyValues(record, text, "EvapMaxDepth", record.EvapMaxDepth);
  ReadKeyOrDefault(record, text, "ThicknessScaling", record.ThicknessScaling, 1);
  if (record.ThicknessScaling != 1) {
    log << "INFO: Soil layers for soil type " << record.code << " will be scaled by a factor of "
        << record.ThicknessScaling << "[end-entry]";
  }
  record.totalDepth = 0;
  // Element 0 is scaled along with the rest but kept out of the sum. Three layers of 0.1 m with a
  // factor of 2 become 0.2 m each and a total depth of 0.6 m.
  for (int layer = 0; layer <= layers; ++layer) {
    record.thickness[layer] *= record.ThicknessScaling;
    if (layer > 0) record.totalDepth += record.thickness[layer];
  }

  // Without the key the record keeps its default fractions and nothing is checked.
  if (ParseGrainSizeDist(record, text)) CheckGrainSizes(log, record, text, blockText);

  for (int i = 0; i <= 10; ++i) {
    // Builds the two-digit names: 7 gives "SU_PAR07" and 10 gives "SU_PAR10", the same range
    // IsBlockKey accepts.
    const std::string key = std::string("SU_PAR") + static_cast<char>('0' + i / 10) +
                            static_cast<char>('0' + i % 10);
    ReadKeyOrDefault(record, text, key.c_str(), record.SU_PAR[i], 0);
  }
  ReadLayerKeyOrDefault(record, text, "psi_FC", record.psi_FC, 200);
  ReadLayerKeyOrDefault(record, text, "Par_tau", record.Par_tau, 0.5);
  if (ReadSoilLayerValues(record, text, "k_recession", record.k_recession, horizons) == 0) {
    // Element 0 is left out here, unlike the other defaults.
    for (int layer = 1; layer <= layers; ++layer) record.k_recession[layer] = 1;
  }
  ReadKeyOrDefault(record, text, "PMacroThresh", record.PMacroThresh, 1000);
  ReadKeyOrDefault(record, text, "MacroCapacity", record.MacroCapacity, 0);
  ReadKeyOrDefault(record, text, "CapacityRedu", record.CapacityRedu, 1);
  ReadKeyOrDefault(record, text, "MacroDepth", record.MacroDepth, 1);
  ReadLayerKeyOrDefault(record, text, "DryHeatCapacity", record.DryHeatCapacity, -1);
  ReadLayerKeyOrDefault(record, text, "DryDensity", record.DryDensity, -1);
  ReadLayerKeyOrDefault(record, text, "DryThermalConduct", record.DryThermalConduct, -1);
  // Zero and negative values have no usable logarithm and get a fixed one instead. Without the key
  // both members keep the defaults of the record.
  if (ReadSoilKeyValues(record, text, "KMinFrozenSoil", record.KMinFrozenSoil)) {
    record.lnKMinFrozenSoil =
        record.KMinFrozenSoil > 0 ? std::log(record.KMinFrozenSoil) : -27.631;
  }

  ReadKeyOrDefault(record, text, "maxratio", record.maxratio, 1000);
  ReadKeyOrDefault(record, text, "FCap", record.FCap, 25);
  ReadKeyOrDefault(record, text, "mSB", record.mSB, 35);
  ReadKeyOrDefault(record, text, "ksat_topmodel", record.ksat_topmodel, 0.00001);
  ReadKeyOrDefault(record, text, "suction", record.suction, 300);
  // With the defaults for both keys this is (35 - 25) * 0.01 = 0.1.
  record.storageRange = (record.mSB - record.FCap) * 0.01;
  // Par_m follows from Par_n when it is not given: n = 1.5 yields 1 - 1 / 1.5 = 0.333. Par_n is
  // mandatory and already read, its element 0 included.
  if (ReadSoilLayerValues(record, text, "Par_m", record.Par_m, horizons) == 0) {
    for (int layer = 0; layer <= layers; ++layer) {
      record.Par_m[layer] = VanGenuchtenM(record.Par_n[layer]);
    }
  }
  ReadKeyOrDefault(record, text, "MaxInterflowDepth", record.MaxInterflowDepth, 2);

  if (ReportSoilValueOutOfRange(log, source, record, true, emptyHorizons)) BlockReadFailure(log, record, blockText);
  // Checked as written, in mm/h.
  record.PMacroThresh /= kMacroUnitsPerSecond;
  // The default PMacroThresh of 1000 mm/h, for instance, ends up as about 2.78e-4 m/s.
  record.MacroCapacity /= kMacroUnitsPerSecond;
  // The ladder tables depend on contents, alpha, n, m and tau but not on ksat, so the recession
  // may follow them.
  record.AllocateTables();
  ApplyKsatRecession(record);
  // A large k_recession over a deep interflow zone can still overflow.
  for (std::size_t layer = 1; layer < record.ksat.size(); ++layer) {
    if (ReportOutOfRange(log, source, SoilTypeName(record) + ", layer " + std::to_string(layer),
                         InputRange<double>{"ksat after its recession with depth", 0.0, kAny}, record.ksat[layer]))
      BlockReadFailure(log, record, blockText);
  }
}

// Reads the fixed column order of an old entry. The first six values serve every soil model; the
// Richards model needs the rest, from which uniform layers are made. With another model the record
// keeps 0 layers and gets no tables.
void ParseLegacySoilLine(SoilRecord& record, DiagnosticsLog& log, const std::string& line,
                         int soilModelKind, std::string_view source) {
  TableValueScanner scan(line);
  // A value that is no number reads as 0 and ends the reading of the line.
  const auto readAll = [&scan](std::initializer_list<double*> targets) {
    for (double* target : targets) {
      if (!scan.Double(*target)) {
        *target = 0;
        return false;
      }
    }
    return true;
  };
  bool readable = scan.Int(record.code) && scan.Word(record.name) &&
                  readAll({&record.FCap, &record.mSB, &record.ksat_topmodel, &record.suction});
  record.storageRange = (record.mSB - record.FCap) * 0.01;
  for (const SingleRange& entry : kLegacyTopmodelRanges) {
    if (ReportOutOfRange(log, source, SoilTypeName(record), entry.range, record.*(entry.value)))
      LegacyReadFailure(log, record, line);
  }
  if (soilModelKind != kSoilModelRichards) return;

  // The zeros matter when the line breaks off: once a value fails, the later ones are not read,
  // and layers left at 0 is refused below. An unreadable t is set to 0 and fails the thickness
  // check.
  std::int32_t method = 0;
  double thetaS = 0, thetaR = 0, alphaValue = 0, n = 0, t = 0;
  std::int32_t layers = 0;
  if (readable) readable = scan.Int(method);
  if (readable) readable = readAll({&thetaS, &thetaR, &alphaValue, &n});
  if (readable) readable = scan.Int(layers);
  if (readable) readAll({&t, &record.maxratio, &record.kReduction});

  if (method != 1) {
    log << "FATAL: error reading soil parameters for soil type " << record.code
        << ": only old method 1 (van-Genuchten Parameter) is supported in Tarvel newer than 6.4.\n"
        << "Use the new soil type table format instead." << "[end-entry]";
    LegacyReadFailure(log, record, line);
  }
  // The layer geometry below writes layer 2.
  if (layers < 2) LegacyReadFailure(log, record, line);
  if (layers > kMaxSoilLayers) {
    LogTooManyLayers(log, "soil table", record.code, layers);
    LegacyReadFailure(log, record, line);
  }
  // Guarantees that layer 2, which is t less the 0.05 m of the top layer, is at least 0.05 m
  // thick. NaN fails as well.
  if (!(t >= 0.1)) {
    log << "FATAL: \nerror soil type " << record.code << ":\nthickness of single layers (here "
        << t << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here "
        << kLegacyTopLayer << " m)" << "[end-entry]";
    LegacyReadFailure(log, record, line);
  }
  record.method = method;
  record.layers = layers;
  // psi_FC, k_recession and the three Dry arrays are not sized for legacy entries and stay empty,
  // as do the horizon counts.
  const std::size_t size = static_cast<std::size_t>(layers) + 1;
  record.theta_sat.assign(size, thetaS);
  record.theta_res.assign(size, thetaR);
  record.Par_m.assign(size, VanGenuchtenM(n));
  record.Par_n.assign(size, n);
  record.alpha.assign(size, alphaValue);
  record.Par_tau.assign(size, 0.5);
  // A uniform thickness and a ksat of 0 stand in during the range check; the real values for the
  // layers are set once it has passed.
  record.thickness.assign(size, t);
  record.ksat.assign(size, 0.0);
  bool outOfRange = ReportSoilValueOutOfRange(log, source, record, false);
  for (const SingleRange& entry : kLegacyRichardsRanges) {
    if (!outOfRange) outOfRange = ReportOutOfRange(log, source, SoilTypeName(record), entry.range, record.*(entry.value));
  }
  if (outOfRange) LegacyReadFailure(log, record, line);
  record.AllocateTables();

  // The first two layers share one thickness t. Five layers with t = 0.2 become 0.05, 0.15, 0.2,
  // 0.2 and 0.2 m, together 0.8 m or (layers - 1) * t.
  record.thickness[1] = kLegacyTopLayer;
  record.thickness[2] = t - kLegacyTopLayer;
  record.totalDepth = 0;
  for (int layer = 1; layer <= layers; ++layer) record.totalDepth += record.thickness[layer];

  const double k0 = record.ksat_topmodel;
  const double r = record.kReduction;
  // The reduction is a power of depth in metres, and 0.025 is the middle of the 0.05 m top layer.
  // A kReduction of 1 leaves the conductivity constant.
  record.ksat[1] = k0 * std::pow(r, 0.025);
  record.ksat[2] = k0 * std::pow(r, (record.thickness[2] - 0.05) * 0.5 + 0.05);
  for (int layer = 3; layer <= layers; ++layer) {
    // Depth of the layer's centre: with t = 0.2, layer 3 spans 0.2 to 0.4 m and gives 0.3. Below 2
    // m the value of the layer above is carried on, so layer 11 at 1.9 m is the last one reduced
    // and layer 12 at 2.1 m repeats it.
    const double e = (layer - 1.5) * t;
    record.ksat[layer] = e <= 2 ? k0 * std::pow(r, e) : record.ksat[layer - 1];
  }
  record.ksat[0] = record.ksat[1];
  // kReduction has no upper limit, so its powers can overflow although the inputs passed their own
  // checks.
  for (int layer = 1; layer <= layers; ++layer) {
    if (ReportOutOfRange(log, source, SoilTypeName(record) + ", layer " + std::to_string(layer),
                         InputRange<double>{"ksat from ksat_topmodel and kReduction", 0.0, kAny}, record.ksat[layer]))
      LegacyReadFailure(log, record, line);
  }
}

SoilTable ReadSoilTable(modelobject& reader, std::FILE* controlFile, int soilModelKind) {
  DiagnosticsLog& log = reader.Log();
  const std::string source = reader.ControlFileName() + ", [soil_table]";
  reader.SeekSection("[soil_table]", true);
  std::int32_t count = 0;
  std::string restOfLine;
  reader.ReadControlValue(controlFile, "%d", count, "number of soil types in [soil_table]",
                          restOfLine);
  std::string piece;

  // Grown entry by entry, so that a count beyond the entries given ends in a
  // read failure rather than a huge allocation.
  SoilTable table(1);
  // Element 0 is no soil type: its code holds the number of entries, and the types follow from
  // index 1. A negative count is stored as 0 and the loop does not run.
  table[0].code = count > 0 ? count : 0;
  for (int entry = 1; entry <= count; ++entry) {
    table.emplace_back(entry);
    // The reference holds until the next emplace_back, which may move the records, so it must not
    // outlive this pass of the loop.
    SoilRecord& record = table.back();
    // Taken before the first line is read, so that the check for unknown statements gets the
    // position where the entry starts.
    const long entryStart = std::ftell(controlFile);
    if (!ReadTableLinePiece(controlFile, piece))
      RefuseShortTable(log, kTableName, count, entry - 1, "", kLegacyReadFailure);
    if (const auto end = TableEndAt(controlFile, piece))
      RefuseShortTable(log, kTableName, count, entry - 1, *end, kLegacyReadFailure);
    if (StartsBlock(piece)) {
      std::string block = piece;
      if (!CompleteTableBlock(controlFile, block)) {
        // ParseSoilBlock has not run yet, so the code is picked out of the head here to let the
        // message name the right entry.
        TableValueScanner head(block);
        head.Int(record.code);
        BlockReadFailure(log, record, block);
      }
      // Has to come before parsing, which looks only for the keys it knows: a misspelt optional
      // key would otherwise go unnoticed and its default would be used.
      RefuseUnknownBlockStatements(log, controlFile, entryStart, kTableName, block, IsBlockKey,
                                   kBlockReadFailure);
      ParseSoilBlock(record, log, block, source);
    } else {
      ParseLegacySoilLine(record, log, piece, soilModelKind, source);
    }
    // Comparing with the previous entry is enough to make all counts equal, since each earlier
    // pair has passed the same test. Legacy entries of the other soil models compare 0 with 0.
    if (entry > 1 && record.layers != table[entry - 1].layers) {
      const SoilRecord& previous = table[entry - 1];
      log << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil "
             "type "
          << record.code << ": " << record.layers << " layers, but soil type " << previous.code
          << ": " << previous.layers << " layers)\n\n" << "[end-entry]";
      throw kLegacyReadFailure;
    }
  }
  // The count has been used up at this point, so a further entry means that the announced number
  // is too low.
  RefuseLinesAfterTable(log, controlFile, kTableName, kBlockReadFailure);
  WarnOfRepeatedCodes(log, kTableName, SoilEntryCodes(table));
  return table;
}
