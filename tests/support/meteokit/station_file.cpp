#include "support/meteokit/station_file.h"

#include <cstdio>

namespace meteokit {

namespace {
std::string Number(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}
}  // namespace

std::string StationFileText(const StationFileSpec& spec) {
  const std::string& end = spec.lineEnd;
  std::string head = "YY\tMM\tDD\tHH";
  if (spec.minuteColumn) head += "\tmm";
  for (const std::string& heading : spec.additionalHeadings) head += "\t" + heading;
  std::string altitudes = head, xs = head, ys = head;
  for (const Station& s : spec.stations) {
    altitudes += "\t" + Number(s.altitude, spec.significantDigits);
    xs += "\t" + Number(s.x, spec.significantDigits);
    ys += "\t" + Number(s.y, spec.significantDigits);
  }
  std::string text = spec.title + end + altitudes + end + xs + end + ys + end + "data follow" + end;
  for (const StationRecordText& r : spec.records) {
    text += std::to_string(r.year) + "\t" + std::to_string(r.month) + "\t" + std::to_string(r.day) + "\t" +
            std::to_string(r.hour);
    if (spec.minuteColumn) text += "\t" + std::to_string(r.minute);
    for (const std::string& token : r.additional) text += "\t" + token;
    for (double v : r.values) text += "\t" + Number(v, spec.significantDigits);
    text += end;
  }
  return text;
}

}  // namespace meteokit
