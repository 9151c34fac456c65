// `defaultini::ReadOutputSettings`: [output_interval] with its options,
// [output_list], [coordinates], [meteo_data_count] and [meteo_names].
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "control/ctrllines.h"
#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"

namespace {

// Meteorological names are used as names of files and sections further on.
constexpr std::size_t kMaxMeteoNameLength = 200;

// Hours between two progress lines: at least every step.
constexpr InputRange<std::int32_t> kProgressInterval{"output control", 1, INT32_MAX};

// An option's value: the text after the first '=' of the line, or the whole
// line without one.
std::istringstream OptionValue(const std::string& line) {
  const std::size_t equals = line.find('=');
  return std::istringstream(equals == std::string::npos ? line : line.substr(equals + 1));
}

// The options end at an empty line (blanks and tabs allowed before its line
// end) and at a line without a line end: the last of the file, or one longer
// than the line limit.
bool EndsOptions(const std::string& trimmedLine) {
  const std::size_t lineEnd = trimmedLine.find('\n');
  return lineEnd == std::string::npos || lineEnd == 0;
}

// Where the options of [output_interval] go.
struct OutputOptions {
  bool& writeAsciiGrids;
  bool& writeDoubleGrids;
  bool& writeNetcdfGrids;
  std::string& inputDirectory;
  std::string& outputDirectory;
  std::int32_t& timestep;
};

// Reads the option lines that follow the four values. Keys are matched
// anywhere in a line; the first of the list found in a line is the one read.
void ReadOutputOptions(std::FILE* file, const OutputOptions& options) {
  static constexpr std::array<std::string_view, 6> kKeys{
      "WriteAsciiGrids",       "WriteDoubleGrids",       "WriteNetcdfGrids",
      "InitialStateDirectory", "DefaultOutputDirectory", "timestep"};
  std::string line;
  while (ReadControlLine(file, line) && !std::feof(file)) {
    TrimLeadingBlanks(line);
    if (EndsOptions(line)) break;
    std::size_t key = 0;
    while (key < kKeys.size() && line.find(kKeys[key]) == std::string::npos) ++key;
    if (key == kKeys.size()) continue;
    std::istringstream value = OptionValue(line);
    switch (key) {
      case 0: value >> options.writeAsciiGrids; break;
      case 1: value >> options.writeDoubleGrids; break;
      case 2: value >> options.writeNetcdfGrids; break;
      case 3:
      case 4: {
        // A key without a value leaves the directory empty.
        std::string directory;
        value >> directory;
        (key == 3 ? options.inputDirectory : options.outputDirectory) = directory;
        break;
      }
      default: value >> options.timestep; break;
    }
  }
}

}  // namespace

void defaultini::ReadOutputSettings() {
  ReadFromControlFile("FATAL: Error opening ", [&](std::FILE* file) {
    // A value with a prompt must be there; the message names the prompt only.
    auto readRequired = [&](const char* format, auto* target, const char* prompt) {
      if (std::fscanf(file, format, target) != 1) ControlFileKeyMissing(prompt, "");
    };

    stationWarningSwitch_ = 0;
    SeekSection("[output_interval]", true);
    readRequired("%d", &progressInterval_, "output control");
    RequireInRange(log_, controlFileName_, "[output_interval]", kProgressInterval, progressInterval_, 17);
    SkipRestOfLine(file);
    // Values 2 to 4 are optional in practice: an unreadable one keeps what it
    // held and is then brought into range.
    std::fscanf(file, "%d", &stationWarningSwitch_);
    if (stationWarningSwitch_ != 0 && stationWarningSwitch_ != 1) stationWarningSwitch_ = 1;
    SkipRestOfLine(file);
    std::fscanf(file, "%d", &thirdOutputValue_);
    if (thirdOutputValue_ != 0 && thirdOutputValue_ != 1) thirdOutputValue_ = 0;
    SkipRestOfLine(file);
    std::fscanf(file, "%lf", &minToIntEndMinutes_);
    if (minToIntEndMinutes_ < 0.0) minToIntEndMinutes_ = 0.0;
    SkipRestOfLine(file);

    OutputOptions options{writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_,
                          inputDirectory_,  outputDirectory_,  timestepOption_};
    ReadOutputOptions(file, options);
    timeStepMinutes_ = timestepOption_;

    SeekSection("[output_list]", true);
    std::int32_t outputListCount = 0;
    readRequired("%d", &outputListCount, "number of subbasins in output list");
    outputListCodes_.clear();
    if (outputListCount > 0) {
      // Grown code by code, as the meteorological names: a count of
      // 2147483647 would claim 8 GB before the first missing code.
      outputListCodes_.assign(1, 0);
      // The first code may follow the count on its line.
      for (std::int32_t i = 1; i <= outputListCount; ++i) {
        std::int32_t code = 0;
        readRequired("%d", &code, "codes in output-list");
        outputListCodes_.push_back(code);
        SkipRestOfLine(file);
      }
      for (std::int32_t i = 2; i <= outputListCount; ++i) {
        if (outputListCodes_[static_cast<std::size_t>(i)] > outputListCodes_[static_cast<std::size_t>(i) - 1])
          continue;
        log_ << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
                "if output should be written for a specified set of subbasins,\n"
                "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
                "than the codes has to be arranged in ascendend order\n"
                ".look in [output_list]\n"
             << "[end-entry]";
        throw 97;
      }
    }

    SeekSection("[coordinates]", true);
    const std::array<std::pair<double*, const char*>, 4> coordinates{{
        {&latitude_, "geographic latitude"},
        {&longitude_, "geographic longitude"},
        {&referenceMeridian_, "reference meridian"},
        {&timeShift_, "time shift of data time to lokal time"},
    }};
    for (const auto& [target, prompt] : coordinates) {
      readRequired("%lf", target, prompt);
      SkipRestOfLine(file);
    }
    // The shifted hour becomes a whole number: nan, inf or a shift beyond
    // what 64 bits hold cannot be one.
    if (!(std::fabs(timeShift_) < 0x1p62)) ControlFileKeyMissing(coordinates[3].second, "");

    SeekSection("[meteo_data_count]", true);
    readRequired("%d", &meteoInputCount_, "number of meteorological variables");
    // A negative count would size the name array below zero.
    if (meteoInputCount_ < 0) ControlFileKeyMissing("number of meteorological variables", "");

    SeekSection("[meteo_names]", true);
    // Grown name by name: a count such as 2147483647 ends at the first
    // missing name instead of claiming 64 GB for empty names first.
    meteoNames_.assign(1, std::string());
    std::string restOfLine;
    for (std::int32_t i = 1; i <= meteoInputCount_; ++i) {
      std::string name;
      ReadControlValue(file, "%s", name, "meteorological name (at most 200 characters) in [meteo_names]",
                       restOfLine, kMaxMeteoNameLength);
      meteoNames_.push_back(std::move(name));
    }
  });
}
