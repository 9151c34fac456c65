// The section of a meteorological input: positional values, the station
// lines with their keywords, the method's own line and the scenarios.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/intrange.h"
#include "meteo/meteoint.h"

namespace {

// Values of the section that every method reads. A station value beyond the
// nodata bound counts as missing, so the bound is positive; limits and
// replacements far beyond any weather would overflow what they reach.
constexpr InputRange<double> kScalingFactor{"scaling factor", -1e6, 1e6};
constexpr InputRange<double> kNodataValue{"nodata value", 0.0, 1e30};
constexpr InputRange<double> kLimits[] = {{"lower limit of results", -1e9, 1e9},
                                          {"replacement below the lower limit", -1e9, 1e9},
                                          {"upper limit of results", -1e9, 1e9},
                                          {"replacement above the upper limit", -1e9, 1e9}};
constexpr InputOrder kLimitOrder{"lower limit of results", "upper limit of results"};
// Heights and lapse rates of methods 10 to 12, -9999 for "not given" included,
// under the names of their methods' parameter lines.
constexpr double kRegressionBound = 1e9;
constexpr InputRange<double> kElevationRegression[] = {{"lower inversion", -kRegressionBound, kRegressionBound},
                                                       {"upper inversion", -kRegressionBound, kRegressionBound},
                                                       {"tolerance", -kRegressionBound, kRegressionBound},
                                                       {"clusterrange", -kRegressionBound, kRegressionBound},
                                                       {"lapse rate above upper inversion", -kRegressionBound,
                                                        kRegressionBound}};
constexpr InputRange<double> kLapseRateRegression[] = {{"lapse rate", -kRegressionBound, kRegressionBound},
                                                       {"inversion_hight", -kRegressionBound, kRegressionBound},
                                                       {"fix upper lapse rate", -kRegressionBound,
                                                        kRegressionBound}};

// Skips white space and line ends; false at the end of the file.
bool SkipToNextToken(std::FILE* file) {
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && std::isspace(c)) {
  }
  if (c == EOF) return false;
  std::ungetc(c, file);
  return true;
}

// The next line that holds a token, without its line end; false when there
// is none.
bool ReadValueLine(std::FILE* file, std::string& line) {
  if (!SkipToNextToken(file) || !ReadControlLine(file, line)) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

// What the weighting values of a section may hold. A weight beyond 20
// turns every distance but the nearest into 0 or an overflow; a maximum
// distance beyond 1e15 m is squared for weight 2 and must stay finite.
constexpr InputRange<double> kIdwWeight{"idw-weight", 0.0, 20.0};
constexpr InputRange<double> kIdwFraction{"fraction of idw on weighted interpolation", 0.0, 1.0};
constexpr InputRange<double> kMaxDistance{"maximum distance", 0.0, 1e15, true};
constexpr InputRange<double> kAnyValue{"", -HUGE_VAL, HUGE_VAL};
// Columns a station file holds between its date and its stations: a count
// that the record reader skips (below 0 it would wrap and shift the stations).
constexpr InputRange<double> kAdditionalColumns{"AdditionalColumns", 0.0, 10000.0};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The number after "key =" (blanks allowed around '=') in text. Only a key
// followed by '=' counts, so a file name that merely contains the key's
// letters does not move the window.
bool KeyValue(const std::string& text, const std::string& key, double& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t p = at + key.size();
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p < text.size() && text[p] == '=') {
      value = std::strtod(text.c_str() + p + 1, nullptr);  // no number gives 0
      return true;
    }
  }
  return false;
}

}  // namespace

void meteointerpol::ReadParameters() {
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  std::FILE* const file = controlFile_.get();
  SeekSection("[" + name_ + "]", true);
  std::string& rest = controlLine_;

  ReadControlValue(file, "%d", method_,
                   "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] "
                   "8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 "
                   "[Thiessen combines with elevation gradient] for ",
                   rest);
  stationFileCount_ = method_ == 6 || method_ == 8 ? 2 : 1;

  // The window defaults to the domain plus one cell.
  xmin_ = xllcorner_;
  xmax_ = xllcorner_ + (ncols_ + 1) * cellsize_;
  ymin_ = yllcorner_;
  ymax_ = yllcorner_ + (nrows_ + 1) * cellsize_;
  for (int f = 0; f < stationFileCount_; ++f) {
    StationFileState& station = stationFiles_[static_cast<std::size_t>(f)];
    std::string line;
    const bool read = ReadValueLine(file, line);
    const std::size_t start = line.find_first_not_of(" \t");
    if (!read || start == std::string::npos) {
      log_ << "FATAL: error reading station data file name nr. " << f << " for interpolation of " << name_
           << "[end-entry]";
      throw 49;
    }
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    station.name = line.substr(start, end - start);
    station.line = line;
    // Keywords count only after the file name.
    const std::string options = line.substr(end);
    double value = 0.0;
    station.additionalColumns = 0;
    if (KeyValue(options, "AdditionalColumns", value)) {
      RequireInRange(log_, controlFileName_, "[" + name_ + "]", kAdditionalColumns, value, 17);
      station.additionalColumns = static_cast<std::int32_t>(value);
    }
    if (KeyValue(options, "xmin", value)) xmin_ = value;
    if (KeyValue(options, "xmax", value)) xmax_ = value;
    if (KeyValue(options, "ymin", value)) ymin_ = value;
    if (KeyValue(options, "ymax", value)) ymax_ = value;
  }

  if (method_ >= 1 && method_ <= 8) {
    regressionFileName_.assign(static_cast<std::size_t>(regressionRegionCount_) + 1, std::string());
    for (int k = 1; k <= regressionRegionCount_; ++k)
      ReadControlValue(file, "%s", regressionFileName_[static_cast<std::size_t>(k)],
                       "name of the regression file in ", rest);
  } else if (method_ == 9) {
    std::string line;
    double f1 = 0, x1 = 0, f2 = 0, x2 = 0;
    int threshold = 0;
    if (!ReadValueLine(file, line) ||
        std::sscanf(line.c_str(), "%lf%lf%d%lf%lf", &f1, &x1, &threshold, &f2, &x2) != 5) {
      log_ << "FATAL: error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
              "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of "
           << name_ << "[end-entry]";
      throw 49;
    }
    gifF1_ = f1;
    gifX1_ = x1;
    gifThreshold_ = threshold;
    gifF2_ = f2;
    gifX2_ = x2;
  } else if (method_ == 10 || method_ == 11) {
    std::string line;
    const int count = ReadValueLine(file, line)
                          ? std::sscanf(line.c_str(), "%lf%lf%lf%d%lf%lf", &lowerInversion_, &upperInversion_,
                                        &tolerance_, &overlap_, &clusterRange_, &lapseRate_)
                          : 0;
    if (count < 5) {
      log_ << "FATAL: error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
              "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of "
           << name_ << "[end-entry]";
      throw 49;
    }
    if (count == 5) lapseRate_ = -9999.0;
    const double values[] = {lowerInversion_, upperInversion_, tolerance_, clusterRange_, lapseRate_};
    static_assert(std::size(values) == std::size(kElevationRegression));
    for (std::size_t i = 0; i < std::size(values); ++i)
      RequireInRange(log_, controlFileName_, "[" + name_ + "]", kElevationRegression[i], values[i], 17);
  } else if (method_ == 12) {
    std::string line, option;
    int count = 0;
    if (ReadValueLine(file, line)) {
      option.assign(line.size() + 1, '\0');  // room for any word of the line
      count = std::sscanf(line.c_str(), "%lf%lf%lf%s", &lapseRate_, &upperInversion_, &upperLapseRate_,
                          option.data());
    }
    if (count < 1 || count == 2) {
      log_ << "FATAL: error reading the required parameter \"lapse rate\" and/or optional parameters "
              "inversion_hight and fix upper lapse rate for interpolation of "
           << name_ << "[end-entry]";
      throw 49;
    }
    if (count == 1) upperInversion_ = upperLapseRate_ = -9999.0;
    const double values[] = {lapseRate_, upperInversion_, upperLapseRate_};
    static_assert(std::size(values) == std::size(kLapseRateRegression));
    for (std::size_t i = 0; i < std::size(values); ++i)
      RequireInRange(log_, controlFileName_, "[" + name_ + "]", kLapseRateRegression[i], values[i], 17);
    pType_ = count == 4 && std::string(option.c_str()).find("P-type") != std::string::npos ? 1 : 0;
  }

  ReadControlValue(file, "%s", resultGridName_, "name of the result grid in ", rest);
  ReadControlValue(file, "%d", resultWriteCode_, "grid write code for result grid in ", rest);
  ReadControlValue(file, "%lf", scalingFactor_, "scaling factor for ", rest);
  ReadControlValuePair(file, "%s%d", statisticFileName_, statisticWriteCode_, "name of the statistic result file in ",
                       rest);
  ReadControlValue(file, "%lf", nodataValue_, "nodata value in ", rest);
  nodataValueInt_ = ClampedToInt32(nodataValue_);
  ReadControlValue(file, "%lf", idwWeight_, "idw-weight in ", rest);
  ReadControlValue(file, "%lf", idwFraction_, "fraction of idw on weighted interpolation (method 3)", rest);
  ReadControlValue(file, "%lf", maxDistance_, "maximum distance in ", rest);
  // Degrees here; the construction turns them into radians for the station methods.
  ReadControlValue(file, "%lf", anisotropySlope_, "slope of the main axis of the anisotropy ellipse in ", rest);
  ReadControlValue(file, "%lf", anisotropyRatio_, "anisotropy b/a in ", rest);
  ReadControlValue(file, "%lf", lowerLimit_, "lower limit of results in ", rest);
  // The prompts of the next two are swapped; scripts match them as they are.
  ReadControlValue(file, "%lf", lowerReplacement_, "upper limit of results in ", rest);
  ReadControlValue(file, "%lf", upperLimit_, "lower replacement for limit-exceeding results in ", rest);
  ReadControlValue(file, "%lf", upperReplacement_, "upper replacement for limit-exceeding results in ", rest);
  const std::string section = "[" + name_ + "]";
  RequireInRange(log_, controlFileName_, section, kScalingFactor, scalingFactor_, 17);
  RequireInRange(log_, controlFileName_, section, kNodataValue, nodataValue_, 17);
  RequireInRange(log_, controlFileName_, section, kIdwWeight, idwWeight_, 17);
  RequireInRange(log_, controlFileName_, section, kIdwFraction, idwFraction_, 17);
  RequireInRange(log_, controlFileName_, section, kMaxDistance, maxDistance_, 17);
  const double limits[] = {lowerLimit_, lowerReplacement_, upperLimit_, upperReplacement_};
  for (std::size_t k = 0; k < std::size(limits); ++k)
    RequireInRange(log_, controlFileName_, section, kLimits[k], limits[k], 17);
  RequireInOrder(log_, controlFileName_, section, kLimitOrder, lowerLimit_, upperLimit_, 17);
  ReadControlValue(file, "%d", SzenUse_, "SzenUse in ", rest);
  if (SzenUse_ == 1) ReadScenarios(file);

  // The method lines and the station-line window are read with sscanf and
  // strtod, which take "nan" and "inf" as well.
  const std::pair<const char*, double> methodValues[] = {
      {"xmin", xmin_}, {"xmax", xmax_}, {"ymin", ymin_}, {"ymax", ymax_},
      {"f1", gifF1_}, {"x1", gifX1_}, {"f2", gifF2_}, {"x2", gifX2_},
      {"lower inversion", lowerInversion_}, {"upper inversion", upperInversion_}, {"tolerance", tolerance_},
      {"clusterrange", clusterRange_}, {"lapse rate", lapseRate_}, {"upper lapse rate", upperLapseRate_}};
  for (const auto& [key, value] : methodValues) {
    InputRange<double> range = kAnyValue;
    range.key = key;
    RequireInRange(log_, controlFileName_, section, range, value, 17);
  }
  if (idwWeight_ == 2.0) maxDistance_ *= maxDistance_;

  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

void meteointerpol::ReadScenarios(std::FILE* file) {
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", SzenMeth_, "SzenMeth in ", rest);
  if (SzenMeth_ == 5 || SzenMeth_ == 6) {
    for (int month = 1; month <= 12; ++month) {
      std::string line;
      const bool read = ReadValueLine(file, line);
      const std::size_t start = line.find_first_not_of(" \t");
      if (!read || start == std::string::npos) {
        log_ << "FATAL: error in control file: scenario grid for month " << month << " in " << name_
             << " not found!\nThere have to be exactly 12 filenames after the sceario application mode\n"
                "referring to each of the 12 months if using scenario method 5 or 6.\nHowever, if methods 0..4 "
                "are used, NO FILENAMES are allowed there\n (for backwards compatibility reasons)"
             << "[end-entry]";
        throw 17;
      }
      const std::size_t end = line.find_first_of(" \t", start);
      scenarioGridName_[static_cast<std::size_t>(month)] =
          line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return;
  }
  ReadControlValue(file, "%d", SzenNum_, "SzenNum in ", rest);
  // Grown row by row: a count beyond the rows given ends at the first
  // missing number instead of claiming its memory first.
  scenarioTable_.assign(1, std::array<double, 16>{});
  for (int row = 1; row <= SzenNum_; ++row) {
    std::array<double, 16>& values = scenarioTable_.emplace_back();
    // The 14 numbers of a row may continue across lines.
    for (int column = 1; column <= 14; ++column) {
      if (std::fscanf(file, "%lf", &values[static_cast<std::size_t>(column)]) != 1) {
        log_ << "FATAL: error! scenario-data row " << row << ", column " << column << " in " << name_
             << ": read error!" << "[end-entry]";
        throw 48;
      }
    }
    SkipRestOfLine(file);
    for (int column = 1; column <= 14; ++column) {
      const double value = values[static_cast<std::size_t>(column)];
      if (value - value != 0) {
        log_ << "FATAL: " << controlFileName_ << ", [" << name_ << "], scenario-data row " << row << ", column "
             << column << ": " << value << " is not a finite number" << "[end-entry]";
        throw 48;
      }
    }
    if (SzenMeth_ == 3)  // percentages
      for (int column = 3; column <= 14; ++column)
        values[static_cast<std::size_t>(column)] = values[static_cast<std::size_t>(column)] / 100.0 + 1.0;
  }
}
