// `defaultini::ReadModelTime`: the start and end of the run from [model_time],
// in the legacy form (hours) or the key = value form (minutes).
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "control/ctrllines.h"
#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"

namespace {

// After the century is completed and months and days are clamped. Hours and
// minutes may run past the day (hour 24 is the end of the day), but not so
// far that the dates' keys would overflow.
constexpr std::array<InputRange<std::int64_t>, 6> kDateRanges{{
    {"start year", 1, 9999},
    {"start hour", 0, 8784},
    {"start minute", 0, 527040},
    {"end year", 1, 9999},
    {"end hour", 0, 8784},
    {"end minute", 0, 527040},
}};

// The key = value block ends at a line of nothing but these.
bool IsBlankLine(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// Years below 1000 are given without their century.
void CompleteYear(std::int64_t& year) {
  if (year <= 999) year += 1900;
}

// Orders dates as the end key does: every month counted as 31 days.
std::int64_t DateKey(const ModelDate& d) {
  return d.year * 535680 + d.month * 44640 + d.day * 1440 + d.hour * 60 + d.minute;
}

// The most days a month has in any year (29 in February, which the end year
// then decides), for refusing days that no month has.
std::int64_t MostDaysOfMonth(std::int64_t month) {
  static constexpr std::int64_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 ? kDays[month - 1] : 31;
}

void ClampMonth(std::int64_t& month) {
  if (month < 1) month = 1;
  if (month > 12) month = 12;
}

void ClampDay(std::int64_t& day, std::int32_t monthLength) {
  if (day < 1) day = 1;
  if (day > monthLength) day = monthLength;
}

}  // namespace

void defaultini::ReadModelTime() {
  SeekSection("[model_time]", true);
  std::FILE* file = controlFile_.get();
  if (timeStepMinutes_ == 0) {
    const std::array<std::pair<std::int64_t*, const char*>, 8> values{{
        {&startDate_.hour, "starting hour in "},
        {&startDate_.day, "starting day in "},
        {&startDate_.month, "starting month in "},
        {&startDate_.year, "starting year in "},
        {&endDate_.hour, "end hour in "},
        {&endDate_.day, "and day in "},
        {&endDate_.month, "end month in "},
        {&endDate_.year, "end year in "},
    }};
    std::string restOfLine;
    for (const auto& [target, prompt] : values) ReadControlValue(file, "%ld", *target, prompt, restOfLine);
  } else {
    const std::array<std::pair<std::string_view, std::int64_t*>, 10> keys{{
        {"startminute", &startDate_.minute},
        {"starthour", &startDate_.hour},
        {"startday", &startDate_.day},
        {"startmonth", &startDate_.month},
        {"startyear", &startDate_.year},
        {"endminute", &endDate_.minute},
        {"endhour", &endDate_.hour},
        {"endday", &endDate_.day},
        {"endmonth", &endDate_.month},
        {"endyear", &endDate_.year},
    }};
    std::array<bool, 10> present{};
    std::string line;
    // A last line without a line end is not part of the block.
    while (ReadControlLine(file, line) && !std::feof(file)) {
      TrimLeadingBlanks(line);
      if (IsBlankLine(line)) break;
      // Each key found cuts the line after its first '=', so several keys on
      // one line are read only when they stand in the list's order.
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (line.find(keys[k].first) == std::string::npos) continue;
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) line.erase(0, equals + 1);
        *keys[k].second = std::strtoll(line.c_str(), nullptr, 10);
        present[k] = true;
      }
    }
    for (bool found : present) {
      if (found) continue;
      log_ << "ERROR: one or more values of start and end time couldn't be read in section [" << "[model_time]"
           << "]\n"
           << "when using the optional parameter timestep in section [output_interval], the start and end "
              "date/time must be provided in the new format of key = value pairs like this:\n"
           << "[model_time]" << "\n"
           << "startminute = $startminute\n" << "starthour = $starthour\n" << "startday = $startday\n"
           << "startmonth = $startmonth\n" << "startyear = $startyear\n" << "endminute = $endminute\n"
           << "endhour = $endhour\n" << "endday = $endday\n" << "endmonth = $endmonth\n"
           << "endyear = $endyear\n" << "\n(or, of course, by using the actual values without using variables)"
           << "[end-entry]";
      throw 1301;
    }
  }

  CompleteYear(startDate_.year);
  CompleteYear(endDate_.year);
  // A day that its month has in no year (30 February, 31 April) or a month
  // beyond 12 would be moved to another date and reported later as missing
  // from the inputs. 0 (a key without a value) still becomes 1.
  for (const auto& [date, which] : {std::pair<const ModelDate*, const char*>{&startDate_, "start"},
                                    std::pair<const ModelDate*, const char*>{&endDate_, "end"}}) {
    const std::string month = std::string(which) + " month";
    RequireInRange(log_, controlFileName_, "[model_time]",
                   InputRange<std::int64_t>{month.c_str(), 0, 12}, date->month, 17);
    const std::string day = std::string(which) + " day (of " + std::to_string(date->month) + "." +
                            std::to_string(date->year) + ")";
    RequireInRange(log_, controlFileName_, "[model_time]",
                   InputRange<std::int64_t>{day.c_str(), 0, MostDaysOfMonth(date->month)}, date->day, 17);
  }
  ClampMonth(startDate_.month);
  ClampMonth(endDate_.month);
  // Kept as it is: the end year alone decides February for both dates, and
  // years divisible by 400 count as common years.
  const bool leapYear = endDate_.year % 4 == 0 && endDate_.year % 100 != 0;
  monthLengths_[2] = leapYear ? 29 : 28;
  ClampDay(endDate_.day, monthLengths_[static_cast<std::size_t>(endDate_.month)]);
  ClampDay(startDate_.day, monthLengths_[static_cast<std::size_t>(startDate_.month)]);
  const std::array<std::int64_t, 6> checked{startDate_.year, startDate_.hour, startDate_.minute,
                                             endDate_.year,   endDate_.hour,   endDate_.minute};
  for (std::size_t k = 0; k < checked.size(); ++k)
    RequireInRange(log_, controlFileName_, "[model_time]", kDateRanges[k], checked[k], 17);
  // A run whose end lies before its start would end at once as a success.
  if (DateKey(endDate_) < DateKey(startDate_)) {
    log_ << "FATAL: " << controlFileName_ << ", [model_time]: the end " << endDate_.day << "." << endDate_.month
         << "." << endDate_.year << " " << endDate_.hour << ":" << endDate_.minute << " lies before the start "
         << startDate_.day << "." << startDate_.month << "." << startDate_.year << " " << startDate_.hour << ":"
         << startDate_.minute << ": the model period is empty" << "[end-entry]";
    throw 1301;
  }
}
