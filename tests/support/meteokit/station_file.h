#pragma once
// Station data files as the meteorological input reads them: a free first
// line, the date headings with the altitudes, the x and y rows, a skipped
// fifth line and one record per date.

#include <cstdint>
#include <string>
#include <vector>

namespace meteokit {

struct Station {
  double x = 0.0, y = 0.0;  // m
  double altitude = 0.0;    // m
};

struct StationRecordText {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  std::vector<std::string> additional;  // one token per additional column
  std::vector<double> values;           // one per station
};

struct StationFileLayout {
  std::string title = "station data";
  bool minuteColumn = false;
  std::vector<std::string> additionalHeadings;  // the additional columns
  std::vector<Station> stations;
  std::vector<StationRecordText> records;
  std::string lineEnd = "\n";
  int significantDigits = 10;  // of coordinates and values; 17 keeps every double
};

std::string StationFileText(const StationFileLayout& layout);

// Hourly records from firstHour of the day on (hour 24 ends a day);
// values(record index, station index). No month change: the fixtures stay
// inside one month.
template <typename Values>
std::vector<StationRecordText> HourlyRecords(int count, std::int64_t year, std::int64_t month, std::int64_t day,
                                             std::int64_t firstHour, int stationCount, Values values) {
  std::vector<StationRecordText> records;
  for (int k = 0; k < count; ++k) {
    // Hour 24 closes a day; the next record is hour 1 of the next day.
    const std::int64_t hours = firstHour + k - 1;
    StationRecordText record{year, month, day + hours / 24, hours % 24 + 1, 0, {}, {}};
    for (int s = 0; s < stationCount; ++s) record.values.push_back(values(k, s));
    records.push_back(record);
  }
  return records;
}

}  // namespace meteokit
