/*
 * Reads the [landuse_table] section of the control file into a LanduseTable whose element 0
 * carries the entry count and two table-wide balance days, with the entries from element 1 on.
 * ReadLanduseTable looks at the first line of each entry and hands it either to the block parser
 * (methods 2 to 6) or to the legacy line parser (method 1). Both fill the record through its
 * setters and test the given values against kValueRanges. In a block, JulDays has to be read
 * before the per-fix-point lists and the phenology keys, because the number of days sets the
 * length of those lists. Bad input is logged and ends the read with the int kReadFailure.
 */
#include "tables/landusetab.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "framework/ctrlread.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/modelobj.h"
#include "tables/codecheck.h"
#include "tables/tabletext.h"

namespace {

// Thrown as a plain int, and the catch (int) clauses below depend on that type; an enum or
// exception class in its place would pass them by.
constexpr int kReadFailure = 29;
constexpr int kDaysInLeapYear = 366;
constexpr std::size_t kMaxLanduseNameLength = 199;
constexpr int kSoilModelWithRootDistribution = 2;  // legacy lines carry RootDist, HReduDry

constexpr double kDefaultRsInterception = 20;  // s/m
constexpr double kDefaultRsEvaporation = 200;  // s/m
constexpr double kDefaultCropDist = 0.3;       // m
constexpr double kDefaultKST = 10;
constexpr double kDefaultCWR = 1.5;
// Positions 1 to 3 hold the coefficients, the layout ReadKeyValues produces. Position 0 is 0 here
// but repeats the last coefficient when the list comes from the table.
constexpr std::array<double, 4> kDefaultRoughCoeff = {0, 0.0198, 0.712, 0.142};
constexpr double kDefaultStemDiameter = 0.01;  // m
constexpr double kDefaultResidCovrg = 0.01;
constexpr double kDefaultDP2Offset1 = -3.4;  // degC
constexpr double kDefaultDP2Offset2 = 12;    // degC

// Method words of block entries in the order of the header test; method = 2 + index.
constexpr std::array<std::string_view, 5> kMethodWords = {
    "VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2", "DynamicPhenology_3",
    "DynamicPhenology_4"};

constexpr std::string_view kTableName = "landuse table [landuse_table]";

// Every key a block entry may hold; a statement with another key is a typo
// or damage that would otherwise be passed over.
constexpr std::array<std::string_view, 58> kBlockKeys{
    "Albedo", "AltDep", "DP1_T_Bf", "DP1_t1_dorm", "DP2_Offset_1", "DP2_Offset_2", "DP2_Par_a", "DP2_Par_b",
    "DP2_T_Bc", "DP2_T_Bf", "DP2_t0_dorm", "DP2_t1_dorm", "DP4_Par_a", "DP4_Par_b", "DP4_SPSLF", "DP4_T0",
    "DP4_T1", "DP4_T_xylstop", "DP4_t0_dorm", "DP4_t1_dorm", "DP4_t_xs1", "ETPHamonFactor", "F*",
    "ForcingThreshold", "HReduDry", "IntercepCap", "JDReset_TStart", "JDVegetationResetForBalance",
    "JDVegetationWriteForBalance", "JulDays", "LAI", "LimitReduWet", "RootDepth", "RootDist", "SR_C_WR",
    "SR_CropDistX", "SR_CropDistY", "SR_K_ST", "SR_ResidCovrg", "SR_StemDiameter", "SR_cultivation",
    "SR_rough_coeff1", "SR_rough_coeff2", "SoilTillage", "StartVegetationPeriodForBalance",
    "StopVegetationPeriodForBalance", "StressFactorDynPhen", "TReduWet", "VCF", "Z0", "maxStartJDforDP1",
    "n-factor", "nf_freezing", "nf_thawing", "rs_evaporation", "rs_interception", "rsc", "useInternalParameters"};

bool IsBlockKey(std::string_view key) {
  return std::find(kBlockKeys.begin(), kBlockKeys.end(), key) != kBlockKeys.end();
}

// What an entry may hold. kFixPoints: one value per fix point; a number:
// that many values; 0: a single value. A value equal to notGiven is the
// entry's "not given" marker and keeps its meaning.
constexpr double kAny = HUGE_VAL;
// NaN compares unequal to every value, itself included, so a row with this marker has each of its
// values tested.
constexpr double kNoMarker = std::numeric_limits<double>::quiet_NaN();
// Negative so that it cannot be mistaken for a real list length or for the 0 that stands for a
// single value.
constexpr int kFixPoints = -1;
struct ValueRange {
  InputRange<double> range;
  int count;
  double notGiven;
};
// A key without a row here is accepted without a range test. The counts must agree with those
// ReadBlockKeys uses, because CheckBlockValues reads the text a second time with them: a larger
// count here would make a complete list fail as too short.
constexpr ValueRange kValueRanges[] = {
    {{"RootDist", 0.0, kAny}, 0, kNoMarker},
    {{"TReduWet", 0.0, 1.0}, 0, kNoMarker},
    {{"LimitReduWet", 0.0, 1.0}, 0, kNoMarker},
    {{"ETPHamonFactor", 0.0, kAny}, 0, kNoMarker},
    {{"HReduDry", 0.0, kAny}, 0, kNoMarker},
    {{"IntercepCap", 0.0, kAny}, 0, -1.0},
    {{"StressFactorDynPhen", 0.0, kAny}, 0, kNoMarker},
    {{"F*", -kAny, kAny}, 0, kNoMarker},
    {{"DP1_T_Bf", -kAny, kAny}, 0, kNoMarker},
    {{"DP2_T_Bf", -kAny, kAny}, 0, kNoMarker},
    {{"DP2_T_Bc", -kAny, kAny}, 0, kNoMarker},
    {{"DP2_Par_a", -kAny, kAny}, 0, kNoMarker},
    {{"DP2_Par_b", -kAny, kAny}, 0, kNoMarker},
    {{"DP2_Offset_1", -kAny, kAny}, 0, kNoMarker},
    {{"DP2_Offset_2", -kAny, kAny}, 0, kNoMarker},
    {{"DP4_T0", -kAny, kAny}, 0, kNoMarker},
    {{"DP4_T1", -kAny, kAny}, 0, kNoMarker},
    {{"DP4_Par_a", -kAny, kAny}, 0, kNoMarker},
    {{"DP4_Par_b", -kAny, kAny}, 0, kNoMarker},
    {{"DP4_T_xylstop", -kAny, kAny}, 0, kNoMarker},
    {{"ForcingThreshold", -kAny, kAny}, kFixPoints, kNoMarker},
    {{"Albedo", 0.0, 1.0}, kFixPoints, kNoMarker},
    {{"rsc", 0.0, kAny}, kFixPoints, kNoMarker},
    {{"LAI", 0.0, kAny}, kFixPoints, kNoMarker},
    // A roughness length of 0 makes the aerodynamic resistance infinite.
    {{"Z0", 0.0, kAny, true}, kFixPoints, kNoMarker},
    {{"VCF", 0.0, 1.0}, kFixPoints, kNoMarker},
    {{"RootDepth", 0.0, kAny}, kFixPoints, kNoMarker},
    {{"AltDep", -kAny, kAny}, kFixPoints, kNoMarker},
    {{"rs_interception", 0.0, kAny}, kFixPoints, kNoMarker},
    {{"rs_evaporation", 0.0, kAny}, kFixPoints, kNoMarker},
    {{"SR_CropDistX", 0.0, kAny}, 0, kNoMarker},
    {{"SR_CropDistY", 0.0, kAny}, 0, kNoMarker},
    {{"SR_K_ST", 0.0, kAny}, 0, kNoMarker},
    {{"SR_C_WR", 0.0, kAny}, 0, kNoMarker},
    {{"SR_rough_coeff1", -kAny, kAny}, 3, kNoMarker},
    {{"SR_rough_coeff2", -kAny, kAny}, 3, kNoMarker},
    {{"SR_StemDiameter", 0.0, kAny}, kFixPoints, kNoMarker},
    {{"SR_ResidCovrg", 0.0, 1.0}, kFixPoints, kNoMarker},
    {{"n-factor", 0.0, kAny}, kFixPoints, LanduseRecord::kMissingNFactor},
    {{"nf_freezing", 0.0, kAny}, 0, LanduseRecord::kMissingNFactor},
    {{"nf_thawing", 0.0, kAny}, 0, LanduseRecord::kMissingNFactor},
};
// Days of the year; a negative fix-point day marks where the phenology's
// start day enters the calendar.
constexpr InputRange<std::int64_t> kJulDay{"JulDays", -366, 366};
constexpr InputRange<std::int64_t> kBalanceDay{"", 0, 366};  // or -1; 0 and -1 are not given
// The calendar's days follow each other; the markers stand outside it.
constexpr InputOrder kJulDayOrder{"JulDays", "the next JulDays", false};

// Code and name must already be set on the record, which is why both parsers store them before any
// value is tested.
std::string LanduseEntryName(const LanduseRecord& record) {
  return "land use " + std::to_string(record.GetRecordCode()) + " (" + record.GetRecordName() + ")";
}

// Logs the first day outside its range, or the first that does not lie
// before the next day of the calendar; true then.
bool ReportJulDays(DiagnosticsLog& log, std::string_view source, const std::string& entryName,
                   std::span<const int> days) {
  // The range test runs over all days first, markers included, so -400 is reported even though the
  // order test below skips negative days.
  for (const int day : days)
    if (ReportOutOfRange(log, source, entryName, kJulDay, std::int64_t{day})) return true;
  // An index past the end means that no calendar day has been seen yet, so the first one is
  // compared with nothing.
  std::size_t previous = days.size();
  for (std::size_t i = 0; i < days.size(); ++i) {
    // A marker is neither compared nor remembered. With 1, 100, -1, 200 the pairs tested are 1
    // with 100 and 100 with 200; with 1, 100, -1, 90 the message names fix point 2, the one
    // holding 100.
    if (days[i] < 0) continue;
    if (previous < days.size() &&
        ReportOutOfOrder(log, source, entryName + ", fix point " + std::to_string(previous + 1), kJulDayOrder,
                         days[previous], days[i]))
      return true;
    previous = i;
  }
  return false;
}

// Logs the first of the values that lies outside the key's range; true then.
bool ReportLanduseValues(DiagnosticsLog& log, std::string_view source, const LanduseRecord& record,
                         std::string_view key, std::span<const double> values) {
  // A linear search is enough for a table this small, and the row order carries no meaning for it.
  const auto entry = std::find_if(std::begin(kValueRanges), std::end(kValueRanges),
                                  [&](const ValueRange& r) { return key == r.range.key; });
  if (entry == std::end(kValueRanges)) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The comparison is exact and comes before the range test: an IntercepCap of -1 passes
    // although it lies below the lower limit 0, while -0.5 is reported.
    if (values[i] == entry->notGiven) continue;
    std::string where = LanduseEntryName(record);
    // Positions are counted from 1 as in the table text; a single value gets no position.
    if (values.size() > 1) where += ", value " + std::to_string(i + 1);
    if (ReportOutOfRange(log, source, where, entry->range, values[i])) return true;
  }
  return false;
}

// These are the words DynamicPhenology_1, _2 and _4. Method 5, DynamicPhenology_3, has no
// start-day marker but a ForcingThreshold list and a calendar that must run from day 1 to day 366.
bool IsStartDayMethod(int method) { return method == 3 || method == 4 || method == 6; }

// Single values: the leading number of the value text, 0 when it has none.
// An integer key takes the leading integer ("12.7" reads 12).
bool ReadSingleDouble(const std::string& text, std::string_view key, double& target) {
  const auto value = FindTableValueText(text, key);
  // False means the key is absent, and target then keeps its old value; callers have to set a
  // default themselves.
  if (!value) return false;
  TableValueScanner scanner(*value);
  if (!scanner.Double(target)) target = 0;
  return true;
}

bool ReadSingleInt(const std::string& text, std::string_view key, std::int32_t& target) {
  const auto value = FindTableValueText(text, key);
  if (!value) return false;
  TableValueScanner scanner(*value);
  std::int32_t read = 0;
  if (scanner.Int(read)) {
    target = read;
    return true;
  }
  // A number beyond the 32-bit range is refused rather than wrapped.
  double any = 0;
  // A fresh scanner starts again at the beginning of the value text. For 3000000000 the integer
  // read fails but this one succeeds, so the entry is refused; text without any number falls
  // through to 0.
  if (TableValueScanner(*value).Double(any)) throw kReadFailure;
  target = 0;
  return true;
}

// A required key that is missing or holds no number where one is needed;
// the block's failure message names it.
struct KeyReadFailure {
  // Deliberately not an int, so the catch (int) clauses let it through to ParseLanduseBlock, which
  // puts both texts into the block's message.
  std::string key, reason;
};

void RequireDouble(const std::string& text, std::string_view key, double& target) {
  bool found = false;
  try {
    // An int failure from the read is turned into a KeyReadFailure below, so that the message can
    // name the key.
    found = ReadSingleDouble(text, key, target);
  } catch (int) {
  }
  if (!found) throw KeyReadFailure{std::string(key), "missing or no number"};
}

// T is deduced from target and fallback alike, so both must have the same type: a double key needs
// 0.0, and a plain 0 does not compile.
template <typename T>
void ReadOrDefault(const std::string& text, std::string_view key, T& target, T fallback) {
  bool found;
  if constexpr (std::is_same_v<T, double>) found = ReadSingleDouble(text, key, target);
  else found = ReadSingleInt(text, key, target);
  // The fallback also overwrites what the previous key left in target, which lets ReadBlockKeys
  // use one variable for many keys.
  if (!found) target = fallback;
}

// Values 1..n of a list read by ReadKeyValues.
std::vector<double> FixPointValues(const std::vector<double>& values) {
  // Position 0 is dropped because ReadKeyValues puts a copy of the last value there; the record's
  // setters take the list as written.
  return {values.begin() + 1, values.end()};
}

// Day lists: the tokens between blanks, tabs, line ends, ',' and ';' count
// the days and each token gives one day (its leading integer).
std::vector<int> ReadDayList(const std::string& value) {
  std::vector<std::string> tokens;
  SplitTokens(value, " \t\r\n,;", tokens, false);
  std::vector<int> days;
  days.reserve(tokens.size());
  for (const std::string& token : tokens) {
    std::int32_t day = 0;
    // One unreadable token fails the whole list. Skipping it would move all later days forward by
    // one and pair them with the wrong values of the other lists.
    if (!TableValueScanner(token).Int(day)) throw kReadFailure;
    days.push_back(day);
  }
  // Text without tokens gives an empty list, which ParseJulDays refuses and ParseSoilTillage
  // stores.
  return days;
}

// A dynamic phenology key whose absence ends the run: its own message first.
template <typename T>
void RequirePhenologyKey(const LanduseRecord& record, DiagnosticsLog& log, const std::string& text,
                         std::string_view key, T& target) {
  bool found;
  if constexpr (std::is_same_v<T, double>) found = ReadSingleDouble(text, key, target);
  else found = ReadSingleInt(text, key, target);
  if (found) return;
  log << "FATAL: parameter \"" << std::string(key) << "\" not found for land use "
      << record.GetRecordCode() << "[end-entry]";
  // The int reaches ParseLanduseBlock, which logs a second message with the block text.
  throw kReadFailure;
}

void ReadPhenologyOffset(const LanduseRecord& record, DiagnosticsLog& log, const std::string& text,
                         std::string_view key, double& target, double fallback) {
  // Unlike the required phenology keys, an absent offset does not end the run: the default is
  // taken and noted in the log.
  if (ReadSingleDouble(text, key, target)) return;
  target = fallback;
  log << "INFO: parameter \"" << std::string(key) << "\" not found for land use "
      << record.GetRecordCode() << "; Using default of " << fallback << "[end-entry]";
}

// Part of the block that keys are searched in: from the first "{" on.
std::string SearchedText(const std::string& blockText) {
  // Cutting off the header keeps its words out of the key search, so a land use named LAI is not
  // taken for the LAI key.
  const std::size_t brace = blockText.find('{');
  return brace == std::string::npos ? blockText : blockText.substr(brace);
}

// The cause is appended directly to the sentence, so it brings its own leading blank, as in ' (key
// "LAI": missing)'. The throw leaves through the caller, and no code after a call is reached.
[[noreturn]] void BlockReadFailure(DiagnosticsLog& log, const LanduseRecord& record,
                                   const std::string& blockText, const std::string& cause = std::string()) {
  log << "FATAL: landuse table code " << record.GetRecordCode() << ": some values could not be read" << cause
      << "\n"
      << SearchedText(blockText) << "[end-entry]";
  throw kReadFailure;
}

[[noreturn]] void LegacyReadFailure(DiagnosticsLog& log, const LanduseRecord& record,
                                    const std::string& line) {
  log << "FATAL: landuse table code " << record.GetRecordCode()
      << ": some values could not be read\n" << TrimLineEnd(line) << "[end-entry]";
  throw kReadFailure;
}

void ReadBlockHeader(LanduseRecord& record, const std::string& blockText) {
  TableValueScanner header(blockText);
  std::int32_t code = 0;
  if (!header.Int(code)) throw kReadFailure;
  // Stored before the name is read, so that a failure on the name is still reported with the
  // entry's code.
  record.SetRecordCode(code);
  std::string name;
  // A name of 199 characters is accepted and one of 200 is refused, as in the legacy line.
  if (!header.Word(name) || name.size() > kMaxLanduseNameLength) throw kReadFailure;
  record.SetRecordName(std::move(name));
}

// Keys that only the dynamic phenology methods 3 to 6 read, in reading order.
void ReadPhenologyKeys(LanduseRecord& record, DiagnosticsLog& log, const std::string& text) {
  const int method = record.GetMethod();
  // Works on a local copy that goes back to the record only at the end; if a key fails on the way,
  // the record's own phenology parameters stay as they were.
  LanduseRecord::DynamicPhenologyParameters p = record.GetPhenology();
  if (IsStartDayMethod(method)) {
    // -1 stands for "no start fix point" until the search below finds one, and remains if it finds
    // none.
    record.SetStartFixPoint(-1);
    RequirePhenologyKey(record, log, text, "F*", p.FStar);
  }
  // The four keys from here on are required by each of the methods 3 to 6; method 5 needs nothing
  // more from this function.
  RequirePhenologyKey(record, log, text, "DP1_t1_dorm", p.DP1_t1_dorm);
  RequirePhenologyKey(record, log, text, "DP1_T_Bf", p.DP1_T_Bf);
  RequirePhenologyKey(record, log, text, "JDReset_TStart", p.JDReset_TStart);
  RequirePhenologyKey(record, log, text, "maxStartJDforDP1", p.maxStartJDforDP1);
  if (IsStartDayMethod(method)) {
    const int n = record.GetFixPointCount();
    // Takes the first negative day and leaves the last fix point out. With JulDays 1, 80, -1, 250
    // the start fix point becomes 3; with 1, 80, 250, -1 none is found.
    for (int i = 1; i < n; ++i) {
      if (record.GetJulDay(i) < 0) {
        record.SetStartFixPoint(i);
        break;
      }
    }
    // Only a warning: the entry stays valid and keeps -1 as its start fix point.
    if (record.GetStartFixPoint() < 1) {
      log << "WARNING: land use " << record.GetRecordCode() << " ("
          << std::string(kMethodWords[method - 2])
          << "): no JulDays entry before the last one is negative, so the phenology start day "
             "does not enter its calendar[end-entry]";
    }
  }
  if (method == 4) {
    RequirePhenologyKey(record, log, text, "DP2_t0_dorm", p.DP2_t0_dorm);
    RequirePhenologyKey(record, log, text, "DP2_t1_dorm", p.DP2_t1_dorm);
    RequirePhenologyKey(record, log, text, "DP2_T_Bf", p.DP2_T_Bf);
    RequirePhenologyKey(record, log, text, "DP2_T_Bc", p.DP2_T_Bc);
    RequirePhenologyKey(record, log, text, "DP2_Par_a", p.DP2_Par_a);
    RequirePhenologyKey(record, log, text, "DP2_Par_b", p.DP2_Par_b);
    ReadPhenologyOffset(record, log, text, "DP2_Offset_1", p.DP2_Offset_1, kDefaultDP2Offset1);
    ReadPhenologyOffset(record, log, text, "DP2_Offset_2", p.DP2_Offset_2, kDefaultDP2Offset2);
  }
  if (method == 6) {
    RequirePhenologyKey(record, log, text, "DP4_t0_dorm", p.DP4_t0_dorm);
    RequirePhenologyKey(record, log, text, "DP4_t1_dorm", p.DP4_t1_dorm);
    RequirePhenologyKey(record, log, text, "DP4_T0", p.DP4_T0);
    RequirePhenologyKey(record, log, text, "DP4_T1", p.DP4_T1);
    RequirePhenologyKey(record, log, text, "DP4_Par_a", p.DP4_Par_a);
    RequirePhenologyKey(record, log, text, "DP4_Par_b", p.DP4_Par_b);
    RequirePhenologyKey(record, log, text, "DP4_T_xylstop", p.DP4_T_xylstop);
    RequirePhenologyKey(record, log, text, "DP4_t_xs1", p.DP4_t_xs1);
    RequirePhenologyKey(record, log, text, "DP4_SPSLF", p.DP4_SPSLF);
    // Leaf fall moves fix point DP4_SPSLF of the cell's list; below 0 it
    // would write before the list.
    if (p.DP4_SPSLF < 0) throw kReadFailure;
  }
  record.SetPhenology(p);
}

// A per-fix-point list of n values; without a fallback the key is required.
using ListSetter = void (LanduseRecord::*)(std::span<const double>);

// Needs the fix point count, so ParseJulDays must have run on this record. The fallback covers an
// absent key only; a list that is present but too short fails even when a fallback exists.
void ReadFixPointList(LanduseRecord& record, const std::string& text, std::string_view key,
                      ListSetter set, std::optional<double> fallback = std::nullopt) {
  const int n = record.GetFixPointCount();
  std::vector<double> values;
  bool found = false;
  try {
    // Throws an int when the list holds fewer than n numbers; the catch below replaces it with a
    // failure that names the key and the expected count.
    found = ReadKeyValues(record, text, std::string(key), values, n);
  } catch (int) {
    throw KeyReadFailure{std::string(key), "not one number for each of the " + std::to_string(n) + " JulDays"};
  }
  if (found) {
    (record.*set)(FixPointValues(values));
  } else if (fallback) {
    (record.*set)(std::vector<double>(n, *fallback));
  } else {
    throw KeyReadFailure{std::string(key), "missing"};
  }
}

std::array<double, 4> ReadRoughCoefficients(const LanduseRecord& record, const std::string& text,
                                            const char* key) {
  std::vector<double> values;
  // Only an absent key gives the defaults; a list of fewer than three numbers throws out of
  // ReadKeyValues.
  if (!ReadKeyValues(record, text, key, values, 3)) return kDefaultRoughCoeff;
  // All four positions are passed on, including the copy in front: the list 0.02 0.7 0.14 becomes
  // 0.14, 0.02, 0.7, 0.14.
  return {values[0], values[1], values[2], values[3]};
}

void ReadSRCultivation(LanduseRecord& record, DiagnosticsLog& log, const std::string& text) {
  const auto value = FindTableValueText(text, "SR_cultivation");
  if (!value) {
    // An absent key counts the same as "other", and legacy lines get this value too.
    record.SetSRCultivation(3);
    return;
  }
  // "nonconserving" contains "conserving": it is looked for first.
  if (value->find("other") != std::string::npos) {
    record.SetSRCultivation(3);
  } else if (value->find("nonconserving") != std::string::npos) {
    record.SetSRCultivation(2);
  } else if (value->find("conserving") != std::string::npos) {
    record.SetSRCultivation(1);
  } else {
    log << "FATAL: no valid value for parameter \"SR_cultivation\" for land use "
        << record.GetRecordCode() << "[end-entry]";
    throw kReadFailure;
  }
}

void ReadBlockKeys(LanduseRecord& record, DiagnosticsLog& log, const std::string& text) {
  // Scratch variable shared by the single-value keys. Each read has to be followed by its setter
  // before the next one overwrites it.
  double value = 0;
  RequireDouble(text, "RootDist", value);
  record.SetRootDist(value);
  RequireDouble(text, "TReduWet", value);
  record.SetTReduWet(value);
  if (const auto flags = FindTableValueText(text, "useInternalParameters")) {
    // Skips whatever stands before the first 0 or 1 and keeps the rest of the value text from
    // there; text with neither digit is refused.
    const std::size_t first = flags->find_first_of("01");
    if (first == std::string::npos) throw kReadFailure;
    record.SetUseInternalParameters(flags->substr(first));
  } else {
    record.SetUseInternalParameters("11111111");
  }
  ReadOrDefault(text, "LimitReduWet", value, 0.0);
  record.SetLimitReduWet(value);
  ReadOrDefault(text, "ETPHamonFactor", value, 1.0);
  record.SetETPHamonFactor(value);
  RequireDouble(text, "HReduDry", value);
  record.SetHReduDry(value);
  std::int32_t number = 0;
  ReadOrDefault(text, "StartVegetationPeriodForBalance", number, 0);
  record.SetStartVegetationPeriodForBalance(number);
  ReadOrDefault(text, "StopVegetationPeriodForBalance", number, 0);
  record.SetStopVegetationPeriodForBalance(number);
  // -1 means "not given" for both balance days: CheckBlockValues lets it pass and FirstPositive
  // skips it when the table-wide day is chosen.
  ReadOrDefault(text, "JDVegetationResetForBalance", number, -1);
  record.SetJDVegetationResetForBalance(number);
  ReadOrDefault(text, "JDVegetationWriteForBalance", number, -1);
  record.SetJDVegetationWriteForBalance(number);
  // The fallback equals the marker in the IntercepCap row of kValueRanges, so an explicit -1 in
  // the table and an absent key mean the same.
  ReadOrDefault(text, "IntercepCap", value, -1.0);
  record.SetIntercepCap(value);
  ReadOrDefault(text, "StressFactorDynPhen", value, 0.0);
  record.SetStressFactorDynPhen(value);

  // Has to stay ahead of the phenology keys, which search the days for the start marker, and of
  // every per-fix-point list, whose length is the number of days.
  ParseJulDays(record, log, text);
  if (record.GetMethod() >= 3) ReadPhenologyKeys(record, log, text);

  if (record.GetMethod() == 5) {
    ReadFixPointList(record, text, "ForcingThreshold", &LanduseRecord::SetForcingThreshold);
  }
  // The seven lists from Albedo to AltDep have no fallback, so a block that lacks one of them is
  // refused; the resistances after them have defaults.
  ReadFixPointList(record, text, "Albedo", &LanduseRecord::SetAlbedo);
  ReadFixPointList(record, text, "rsc", &LanduseRecord::SetRsc);
  ReadFixPointList(record, text, "LAI", &LanduseRecord::SetLAI);
  ReadFixPointList(record, text, "Z0", &LanduseRecord::SetZ0);
  ReadFixPointList(record, text, "VCF", &LanduseRecord::SetVCF);
  ReadFixPointList(record, text, "RootDepth", &LanduseRecord::SetRootDepth);
  ReadFixPointList(record, text, "AltDep", &LanduseRecord::SetAltDep);
  ReadFixPointList(record, text, "rs_interception", &LanduseRecord::SetRsInterception,
                    kDefaultRsInterception);
  ReadFixPointList(record, text, "rs_evaporation", &LanduseRecord::SetRsEvaporation,
                    kDefaultRsEvaporation);

  ParseSoilTillage(record, log, text);
  ReadSRCultivation(record, log, text);
  ReadOrDefault(text, "SR_CropDistX", value, kDefaultCropDist);
  record.SetSRCropDistX(value);
  ReadOrDefault(text, "SR_CropDistY", value, kDefaultCropDist);
  record.SetSRCropDistY(value);
  ReadOrDefault(text, "SR_K_ST", value, kDefaultKST);
  record.SetSRKST(value);
  ReadOrDefault(text, "SR_C_WR", value, kDefaultCWR);
  record.SetSRCWR(value);
  record.SetSRRoughCoeff1(ReadRoughCoefficients(record, text, "SR_rough_coeff1"));
  record.SetSRRoughCoeff2(ReadRoughCoefficients(record, text, "SR_rough_coeff2"));
  ReadFixPointList(record, text, "SR_StemDiameter", &LanduseRecord::SetSRStemDiameter,
                    kDefaultStemDiameter);
  ReadFixPointList(record, text, "SR_ResidCovrg", &LanduseRecord::SetSRResidCovrg,
                    kDefaultResidCovrg);
  // Absent factors are stored as the marker value, the same one that exempts an explicitly written
  // marker from the range test.
  ReadFixPointList(record, text, "n-factor", &LanduseRecord::SetNFactor,
                    LanduseRecord::kMissingNFactor);
  ReadOrDefault(text, "nf_freezing", value, LanduseRecord::kMissingNFactor);
  record.SetNfFreezing(value);
  ReadOrDefault(text, "nf_thawing", value, LanduseRecord::kMissingNFactor);
  record.SetNfThawing(value);
}

// The values the block gives, each against its range; the defaults of
// absent keys lie inside by construction.
void CheckBlockValues(const LanduseRecord& record, DiagnosticsLog& log, const std::string& text,
                      std::string_view source) {
  const std::string entryName = LanduseEntryName(record);
  // Position 0 is not one of the days as written and is left out, so that the fix point numbers in
  // the messages count from the first day of the list.
  if (ReportJulDays(log, source, entryName, record.GetJulDays().subspan(1))) throw kReadFailure;
  for (const auto& [key, day] : {std::pair{"JDVegetationResetForBalance", record.GetJDVegetationResetForBalance()},
                                 std::pair{"JDVegetationWriteForBalance", record.GetJDVegetationWriteForBalance()}}) {
    // Both balance days share one range; the copy receives the name of the day being tested for
    // the message.
    InputRange<std::int64_t> range = kBalanceDay;
    range.key = key;
    // -1 lies below the range's lower limit of 0 and must be let through before the test.
    if (day != -1 && ReportOutOfRange(log, source, entryName, range, std::int64_t{day})) throw kReadFailure;
  }
  for (const ValueRange& entry : kValueRanges) {
    std::vector<double> values;
    if (entry.count == 0) {
      double value = 0;
      // The values are read from the text again instead of from the record, so that an absent key
      // is skipped and no default is tested.
      if (!ReadSingleDouble(text, entry.range.key, value)) continue;
      values.assign(1, value);
    } else {
      const int count = entry.count == kFixPoints ? record.GetFixPointCount() : entry.count;
      if (!ReadKeyValues(record, text, entry.range.key, values, count)) continue;
      // Removes the copy of the last value at position 0. An LAI list of 1 2 3 arrives as 3 1 2 3,
      // and leaving the copy in would number each value one too high.
      values.erase(values.begin());
    }
    if (ReportLanduseValues(log, source, record, entry.range.key, values)) throw kReadFailure;
  }
}

// The block method of an entry's first line: it holds the method word,
// "method" and "{"; 0 for a legacy line.
int BlockMethodOfLine(const std::string& line) {
  // The opening brace must stand on the entry's first line; otherwise the entry is taken for a
  // legacy line.
  if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return 0;
  for (std::size_t i = 0; i < kMethodWords.size(); ++i) {
    // The word may stand anywhere in the line. None of the present words contains another, but a
    // new DynamicPhenology_10 would have to be tested before DynamicPhenology_1, which is part of
    // it.
    if (line.find(kMethodWords[i]) != std::string::npos) return static_cast<int>(i) + 2;
  }
  return 0;
}

// First entry value above 0 in table order, else the fallback.
template <typename Get>
int FirstPositive(const LanduseTable& table, Get get, int fallback) {
  // Starts at 1 because element 0 receives the result. Entry values of -1, 0, 120 and 90 give 120:
  // the first positive one counts, not the smallest.
  for (std::size_t k = 1; k < table.size(); ++k) {
    const int day = (table[k].*get)();
    if (day > 0) return day;
  }
  return fallback;
}

}  // namespace

// Returns false and leaves values untouched when the key is absent, and throws when fewer than
// count numbers can be read. Numbers beyond count are not looked at. On success values has count +
// 1 elements, with the list at positions 1 to count.
bool ReadKeyValues(const LanduseRecord& /*record*/, const std::string& text, const std::string& key,
                   std::vector<double>& values, int count) {
  const auto value = FindTableValueText(text, key);
  if (!value) return false;
  values.assign(static_cast<std::size_t>(count) + 1, 0.0);
  TableValueScanner scanner(*value);
  for (int i = 1; i <= count; ++i) {
    if (!scanner.Double(values[i])) throw kReadFailure;
  }
  // With count 3 the text 2 4 6 gives 6, 2, 4, 6. Callers that want the plain list must drop this
  // first element.
  values[0] = values[count];
  return true;
}

// The record's method must be set beforehand, as method 5 has extra rules. A missing or empty list
// is left to the block's message to explain, whereas the method 5 checks log their own. Range and
// order of the days are tested later in CheckBlockValues.
void ParseJulDays(LanduseRecord& record, DiagnosticsLog& log, const std::string& text) {
  const auto value = FindTableValueText(text, "JulDays");
  if (!value) throw KeyReadFailure{"JulDays", "missing"};
  const std::vector<int> days = ReadDayList(*value);
  if (days.empty()) throw KeyReadFailure{"JulDays", "no day"};
  record.SetJulDays(days);
  if (record.GetMethod() != 5) return;
  // The per-cell calendar of this method covers the whole year.
  if (days.front() != 1) {
    log << "FATAL: Error in Landuse Table (Code: " << record.GetRecordCode()
        << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not "
        << days.front() << "[end-entry]";
    throw kReadFailure;
  }
  if (days.back() != kDaysInLeapYear) {
    log << "FATAL: Error in Landuse Table (Code: " << record.GetRecordCode()
        << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not "
        << days.back() << "[end-entry]";
    throw kReadFailure;
  }
}

void ParseSoilTillage(LanduseRecord& record, DiagnosticsLog& /*log*/, const std::string& text) {
  const auto value = FindTableValueText(text, "SoilTillage");
  record.SetSoilTillage(value ? ReadDayList(*value) : std::vector<int>());
}

// Sets the method first, because the key reading branches on it, then reads the header, the keys
// and finally checks the ranges. The record may be partly filled when this throws, so it must not
// be used after a failure.
void ParseLanduseBlock(LanduseRecord& record, DiagnosticsLog& log, const std::string& blockText,
                       const std::string& methodWord, std::string_view source) {
  int method = 0;
  for (std::size_t i = 0; i < kMethodWords.size(); ++i) {
    // The whole word has to match here, unlike the search in BlockMethodOfLine; index 0 gives
    // method 2 and index 4 gives method 6.
    if (methodWord == kMethodWords[i]) method = static_cast<int>(i) + 2;
  }
  if (method == 0) {
    log << "FATAL: landuse table method unknown " << blockText << "[end-entry]";
    // Thrown outside the try block below, so no second message about unreadable values follows.
    throw kReadFailure;
  }
  record.SetMethod(method);
  record.SetForcingOnly(false);
  record.SetInitialStartDay(-1);
  try {
    // Comes first so that later failure messages carry the entry's code and name.
    ReadBlockHeader(record, blockText);
    if (blockText.find('{') == std::string::npos) throw kReadFailure;
    const std::string text = SearchedText(blockText);
    ReadBlockKeys(record, log, text);
    CheckBlockValues(record, log, text, source);
  } catch (const KeyReadFailure& failure) {
    // The int thrown from inside this handler is not caught by the catch (int) next to it, since
    // handlers of one try block do not cover each other; it goes straight to the caller.
    BlockReadFailure(log, record, blockText, " (key \"" + failure.key + "\": " + failure.reason + ")");
  } catch (int) {
    BlockReadFailure(log, record, blockText);
  }
}

// Reads the values strictly by position: code, name, albedo, 12 monthly resistances, 4 days, then
// 4 values each of LAI, Z0, VCF and root depth. That makes 33 numbers after the name, or 35 with
// soil model 2. Apart from method, code and name, nothing is stored until all of them have been
// read and tested.
void ParseLegacyLanduseLine(LanduseRecord& record, DiagnosticsLog& log, const std::string& line,
                            int soilModelKind, std::string_view source) {
  record.SetMethod(1);
  TableValueScanner scanner(line);
  // Does not return, so the code after each call can rely on the value having been read.
  auto fail = [&] { LegacyReadFailure(log, record, line); };
  std::int32_t code = 0;
  if (!scanner.Int(code)) fail();
  record.SetRecordCode(code);
  std::string name;
  if (!scanner.Word(name) || name.size() > kMaxLanduseNameLength) fail();
  record.SetRecordName(name);
  double albedo = 0;
  if (!scanner.Double(albedo)) fail();

  auto readReals = [&](std::size_t count) {
    std::vector<double> values(count);
    for (double& v : values) {
      if (!scanner.Double(v)) fail();
    }
    return values;
  };
  const std::vector<double> monthly = readReals(12);
  std::vector<int> days(4);
  for (int& day : days) {
    if (!scanner.Int(day)) fail();
  }
  const std::vector<double> lai = readReals(4);
  const std::vector<double> z0 = readReals(4);
  const std::vector<double> vcf = readReals(4);
  const std::vector<double> rootDepth = readReals(4);
  std::vector<double> uptake;
  // For other soil models the two columns are not read, and RootDist and HReduDry on the record
  // are left alone.
  if (soilModelKind == kSoilModelWithRootDistribution) uptake = readReals(2);
  // The spans only refer to albedo and the vectors above, which must stay alive and unchanged
  // until the loop is done.
  const std::pair<std::string_view, std::span<const double>> given[] = {
      {"Albedo", {&albedo, 1}}, {"rsc", monthly}, {"LAI", lai}, {"Z0", z0}, {"VCF", vcf}, {"RootDepth", rootDepth}};
  for (const auto& [key, values] : given) {
    if (ReportLanduseValues(log, source, record, key, values)) fail();
  }
  for (std::size_t i = 0; i < uptake.size(); ++i) {
    // Position 0 is RootDist and position 1 HReduDry, the same order in which they are stored
    // below. Each is passed alone, so the message gives no value number.
    if (ReportLanduseValues(log, source, record, i == 0 ? "RootDist" : "HReduDry", {&uptake[i], 1})) fail();
  }
  if (ReportJulDays(log, source, LanduseEntryName(record), days)) fail();

  record.SetJulDays(days);
  record.SetAlbedo(std::vector<double>(4, albedo));
  // Both canopy and evaporation resistance hold 12 monthly values in this method, whereas the
  // other lists have one value for each of the 4 days.
  record.SetRsc(monthly);
  // The entry gives no separate resistances: evaporation follows the canopy
  // resistance month by month, interception takes the block default.
  record.SetRsEvaporation(monthly);
  record.SetRsInterception(std::vector<double>(12, kDefaultRsInterception));
  record.SetLAI(lai);
  record.SetZ0(z0);
  record.SetVCF(vcf);
  record.SetRootDepth(rootDepth);
  // The vector is empty unless the soil model has these columns, so the indexing depends on this
  // test.
  if (!uptake.empty()) {
    record.SetRootDist(uptake[0]);
    record.SetHReduDry(uptake[1]);
  }
  // The line has no column for this value, which a block is required to give, so a fixed one is
  // used.
  record.SetTReduWet(0.95);
  record.SetLimitReduWet(0);
  // Days per metre above 400 m: spring fix points later, autumn ones earlier.
  record.SetAltDep(std::vector<double>{0.025, 0.025, -0.025, -0.025});
  // What the line cannot give takes the values a block without the keys gets.
  record.SetETPHamonFactor(1);
  record.SetNFactor(std::vector<double>(4, LanduseRecord::kMissingNFactor));
  record.SetNfFreezing(LanduseRecord::kMissingNFactor);
  record.SetNfThawing(LanduseRecord::kMissingNFactor);
  record.SetSoilTillage({});
  record.SetSRCultivation(3);
  record.SetSRCropDistX(kDefaultCropDist);
  record.SetSRCropDistY(kDefaultCropDist);
  record.SetSRKST(kDefaultKST);
  record.SetSRCWR(kDefaultCWR);
  record.SetSRRoughCoeff1(kDefaultRoughCoeff);
  record.SetSRRoughCoeff2(kDefaultRoughCoeff);
  record.SetSRStemDiameter(std::vector<double>(4, kDefaultStemDiameter));
  record.SetSRResidCovrg(std::vector<double>(4, kDefaultResidCovrg));
}

// Each entry is read as far as its own end before the next begins, so the file position carries
// the loop forward. The first entry that fails ends the whole read; no partial table is returned.
LanduseTable ReadLanduseTable(modelobject& reader, std::FILE* controlFile, int soilModelKind) {
  DiagnosticsLog& log = reader.Log();
  const std::string source = reader.ControlFileName() + ", [landuse_table]";
  reader.SeekSection("[landuse_table]", true);
  std::int32_t count = 0;
  std::string restOfLine;
  reader.ReadControlValue(controlFile, "%d", count, "number of land use types in [landuse_table]",
                          restOfLine);
  // A count of 0 is accepted and gives a table with element 0 only, whose balance days are then
  // the fallbacks 1 and 365.
  if (count < 0) {
    log << "FATAL: landuse table: the number of land use types must not be negative, not "
        << count << "[end-entry]";
    throw kReadFailure;
  }

  // Grown entry by entry, so that a count beyond the entries given ends in a
  // read failure rather than a huge allocation.
  LanduseTable table(1);
  table[0].SetRecordCode(count);
  std::string piece;
  for (int entry = 1; entry <= count; ++entry) {
    // The reference holds only until the next emplace_back, which may move the elements; it must
    // not be kept beyond this pass of the loop.
    LanduseRecord& record = table.emplace_back();
    // Has to be taken before the line is read, since reading moves the position past the start of
    // the entry.
    const long entryStart = std::ftell(controlFile);
    // entry - 1 is the number of entries completed so far: with a count of 5 and text for only 3,
    // the fourth pass reports 3.
    if (!ReadTableLinePiece(controlFile, piece))
      RefuseShortTable(log, kTableName, count, entry - 1, "", kReadFailure);
    // Tested before the line is parsed, so that a line ending the table is reported as a short
    // table and not as a damaged entry.
    if (const auto end = TableEndAt(controlFile, piece))
      RefuseShortTable(log, kTableName, count, entry - 1, *end, kReadFailure);
    const int method = BlockMethodOfLine(piece);
    if (method == 0) {
      ParseLegacyLanduseLine(record, log, piece, soilModelKind, source);
      continue;
    }
    std::string block = piece;
    if (!CompleteTableBlock(controlFile, block)) {
      std::int32_t code = 0;
      // The block was never parsed, so its code is fetched here just for the failure message; if
      // it cannot be read, the record keeps the code it had.
      if (TableValueScanner(block).Int(code)) record.SetRecordCode(code);
      BlockReadFailure(log, record, block);
    }
    // Runs on the complete block before its values are parsed, so a misspelt key is reported as
    // such and not as a missing one.
    RefuseUnknownBlockStatements(log, controlFile, entryStart, kTableName, block, IsBlockKey, kReadFailure);
    ParseLanduseBlock(record, log, block, std::string(kMethodWords[method - 2]), source);
  }
  // The file position is now just behind the last counted entry, so lines left over because the
  // count is too small are met here.
  RefuseLinesAfterTable(log, controlFile, kTableName, kReadFailure);

  // Repeated codes are only warned about, and both entries stay in the table.
  WarnOfRepeatedCodes(log, kTableName, LanduseEntryCodes(table));
  // Must follow the loop, as it looks through all entries. If none gives a positive day, the reset
  // falls on day 1 and the write on day 365.
  table[0].SetJDVegetationResetForBalance(
      FirstPositive(table, &LanduseRecord::GetJDVegetationResetForBalance, 1));
  table[0].SetJDVegetationWriteForBalance(
      FirstPositive(table, &LanduseRecord::GetJDVegetationWriteForBalance, 365));
  return table;
}
