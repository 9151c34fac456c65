/*
 * Builds a tab-separated station file in memory. The date headings are formed once, copied into
 * the altitude, x and y rows, and extended by one column per station. Record rows follow the same
 * column order: date, optional minute, additional tokens, station values, so their counts have to
 * match the layout's headings and stations.
 */
#include "support/meteokit/station_file.h"

#include <cstdio>

namespace meteokit {

namespace {
// "%g" counts significant digits and drops trailing zeros: 2.50 at 10 digits becomes "2.5".
std::string Number(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}
}  // namespace

std::string StationFileText(const StationFileLayout& layout) {
  const std::string& end = layout.lineEnd;
  std::string head = "YY\tMM\tDD\tHH";
  if (layout.minuteColumn) head += "\tmm";
  for (const std::string& heading : layout.additionalHeadings) head += "\t" + heading;
  std::string altitudes = head, xs = head, ys = head;
  for (const Station& s : layout.stations) {
    altitudes += "\t" + Number(s.altitude, layout.significantDigits);
    xs += "\t" + Number(s.x, layout.significantDigits);
    ys += "\t" + Number(s.y, layout.significantDigits);
  }
  std::string text = layout.title + end + altitudes + end + xs + end + ys + end + "data follow" + end;
  for (const StationRecordText& r : layout.records) {
    text += std::to_string(r.year) + "\t" + std::to_string(r.month) + "\t" + std::to_string(r.day) + "\t" +
            std::to_string(r.hour);
    if (layout.minuteColumn) text += "\t" + std::to_string(r.minute);
    for (const std::string& token : r.additional) text += "\t" + token;
    for (double v : r.values) text += "\t" + Number(v, layout.significantDigits);
    text += end;
  }
  return text;
}

}  // namespace meteokit
