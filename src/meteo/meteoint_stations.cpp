// Station data files and the grid list of method 9: the header, the search
// for the start record, the read-ahead buffer and the record taking. Record
// lines are parsed one by one, so a short or damaged line never shifts the
// records after it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <string>
#include <string_view>
#include <vector>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "meteo/meteoint.h"

namespace {

// Far more than any station network; the set-up compares all pairs.
constexpr std::int32_t kMaxStations = 20000;

// The header rows of lines 2 to 4: no station stands deeper than the
// deepest sea floor or higher than the highest summit, and coordinates far
// beyond any projection would make every distance infinite.
constexpr InputRange<double> kHeaderRanges[] = {
    {"altitude", -11000.0, 9000.0}, {"x coordinate", -1e9, 1e9}, {"y coordinate", -1e9, 1e9}};
// The grid list of method 9 gives the cell size of its grids in place of the
// altitude.
constexpr InputRange<double> kGridListCellSize{"cell size", -1e9, 1e9};

// One line of any length without its line feed; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return true;
    }
  }
  return !line.empty();
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tokens of a line separated by blanks, tabs and line ends.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && IsSeparator(text[p])) ++p;
    const std::size_t start = p;
    while (p < text.size() && !IsSeparator(text[p])) ++p;
    if (p > start) tokens.push_back(text.substr(start, p - start));
  }
  return tokens;
}

// A header number: a token that is not a number gives 0.
double HeaderNumber(std::string_view token) { return std::strtod(std::string(token).c_str(), nullptr); }

// A whole token as a finite number; false for anything else ("nan" too).
bool ParseValue(std::string_view token, double& value) {
  const std::string text(token);
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

std::int64_t ParseInteger(std::string_view token) {
  return std::strtoll(std::string(token).c_str(), nullptr, 10);
}

// Years below 100 are of the 1900s; the end marker (year, month and day 0)
// stays as it is.
std::int64_t ApplyYearRule(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year == 0 && month == 0 && day == 0) return 0;
  return year < 100 ? year + 1900 : year;
}

bool IsEndMarker(const StationRecord& r) { return r.year == 0 && r.month == 0 && r.day == 0; }

bool SameDate(const StationRecord& r, const ModelDate& d) {
  return r.minute == d.minute && r.hour == d.hour && r.day == d.day && r.month == d.month && r.year == d.year;
}

// Removes the leading characters of text that are in set.
void DropLeading(std::string_view& text, std::string_view set) {
  const std::size_t n = text.find_first_not_of(set);
  text.remove_prefix(n == std::string_view::npos ? text.size() : n);
}

}  // namespace

void meteointerpol::AnalyzeStationFile(int f) {
  StationFileState& s = stationFiles_[static_cast<std::size_t>(f)];
  log_ << "analyzing station data for interpolator " << name_ << " from " << s.name << " ..." << "[end-entry]";
  CFile file(std::fopen(s.name.c_str(), "r"));
  if (!file) {
    log_ << "FATAL: \nerror opening " << s.name << "[end-entry]";
    throw 49;
  }
  std::string line;
  ReadLine(file.get(), line);  // line 1: free text
  if (!ReadLine(file.get(), line)) line.clear();

  // Date headings, the minute heading "mm", the additional headings, then
  // one altitude per station.
  std::string_view rest(line);
  for (int k = 0; k < 4; ++k) {
    DropLeading(rest, "YMDH");
    DropLeading(rest, " \t");
  }
  s.minuteColumn = rest.size() >= 3 && rest.substr(0, 2) == "mm" && (rest[2] == ' ' || rest[2] == '\t');
  if (s.minuteColumn) DropLeading(rest, "m \t");
  for (int k = 0; k < s.additionalColumns; ++k) {
    const std::size_t end = rest.find_first_of(" \t");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    DropLeading(rest, " \t");
  }
  std::string counted(rest);
  counted += '\t';
  std::string_view tail(counted);
  std::int32_t n = 0;
  while (!tail.empty() && !IsSeparator(tail.front())) {
    ++n;
    const std::size_t end = tail.find_first_of(" \t");
    tail.remove_prefix(end == std::string_view::npos ? tail.size() : end);
    DropLeading(tail, " \t");
  }
  s.stationCount = n;
  try {
    s.altitude.assign(static_cast<std::size_t>(n) + 1, 0.0);
    s.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
    s.y.assign(static_cast<std::size_t>(n) + 1, 0.0);
    s.values.assign(static_cast<std::size_t>(n) + 1, MissingValue());
  } catch (const std::bad_alloc&) {
    AllocationError(1);
  }
  log_ << " (" << static_cast<std::int64_t>(n) << ") Stationen " << "[end-entry]";

  std::rewind(file.get());
  ReadLine(file.get(), line);
  const std::size_t skipped = 4 + (s.minuteColumn ? 1 : 0) + static_cast<std::size_t>(s.additionalColumns);
  int headerLine = 2;
  for (std::vector<double>* row : {&s.altitude, &s.x, &s.y}) {
    if (!ReadLine(file.get(), line)) line.clear();
    const std::vector<std::string_view> tokens = Tokens(line);
    const InputRange<double>& range =
        headerLine == 2 && method_ == 9 ? kGridListCellSize : kHeaderRanges[headerLine - 2];
    for (std::int32_t i = 1; i <= n; ++i) {
      const std::size_t t = skipped + static_cast<std::size_t>(i) - 1;
      const double value = t < tokens.size() ? HeaderNumber(tokens[t]) : 0.0;
      RequireInRange(log_, "station data file " + s.name,
                     "line " + std::to_string(headerLine) + ", station " + std::to_string(i), range, value, 49);
      (*row)[static_cast<std::size_t>(i)] = value;
    }
    ++headerLine;
  }
  if (std::fclose(file.release()) != 0) {
    log_ << "FATAL: error closing " << s.name << "[end-entry]";
    throw 50;
  }
  // Records after the start record are read ahead into this many slots.
  s.capacity = std::max<std::int64_t>(1, kStationBufferBytes / (8 * static_cast<std::int64_t>(n) + 48));
  s.buffer.clear();
  s.index = s.capacity + 1;
}

void meteointerpol::ParseRecordDate(const StationFileState& file, const std::string& line, StationRecord& record,
                                    std::string& rest) const {
  const std::vector<std::string_view> tokens = Tokens(line);
  auto field = [&](std::size_t k) { return k < tokens.size() ? ParseInteger(tokens[k]) : 0; };
  record.year = field(0);
  record.month = field(1);
  record.day = field(2);
  record.hour = field(3);
  std::size_t next = 4;
  record.minute = file.minuteColumn ? field(next++) : 0;
  record.year = ApplyYearRule(record.year, record.month, record.day);
  next += static_cast<std::size_t>(file.additionalColumns);
  rest.clear();
  if (next < tokens.size()) rest.assign(tokens[next].data(), line.data() + line.size());
}

void meteointerpol::ParseRecordValues(StationFileState& file, const std::string& rest, const StationRecord& date,
                                      std::vector<double>& values) {
  const std::vector<std::string_view> tokens = Tokens(rest);
  bool damaged = false;
  values.assign(static_cast<std::size_t>(file.stationCount) + 1, MissingValue());
  for (std::int32_t i = 1; i <= file.stationCount; ++i) {
    double v = 0.0;
    const std::size_t t = static_cast<std::size_t>(i) - 1;
    if (t < tokens.size() && ParseValue(tokens[t], v)) values[static_cast<std::size_t>(i)] = ValidValue(v);
    else damaged = true;
  }
  if (damaged && !file.warnedUnreadable) {
    file.warnedUnreadable = true;
    log_ << "WARNING: station data file " << file.name << " of " << name_ << ": the record of " << date.day << "."
         << date.month << "." << date.year << " " << date.hour << ":" << date.minute
         << " has fewer or unreadable values; they count as missing" << "[end-entry]";
  }
}

bool meteointerpol::FindStartRecord(StationFileState& s, std::string& rest) {
  CFile file(std::fopen(s.name.c_str(), "r"));
  if (!file) {
    log_ << "FATAL: \nerror opening file " << s.name << "[end-entry]";
    throw 49;
  }
  std::string line;
  // Lines 1 to 4 hold the header, line 5 is skipped.
  for (int k = 0; k < 5; ++k) ReadLine(file.get(), line);
  std::int64_t lineNumber = 5;
  std::fill(s.values.begin(), s.values.end(), MissingValue());
  bool found = false;
  bool dots = false;
  StationRecord record;
  while (!found) {
    const long position = std::ftell(file.get());
    if (!ReadLine(file.get(), line)) break;
    ++lineNumber;
    ParseRecordDate(s, line, record, rest);
    s.recordDate = {record.minute, record.hour, record.day, record.month, record.year};
    found = SameDate(record, startDate_);
    if (found) s.startPosition = position;
    // One dot per month passed on the way.
    if (record.day == 1 && (record.hour > 23 || (record.hour == 0 && record.minute == 0))) {
      log_ << ".";
      dots = true;
    }
  }
  if (dots) log_ << "[end-entry]";
  if (!found) return false;
  s.startLine = lineNumber;
  s.recordLine = lineNumber - 1;
  s.lastRecordMinute = INT64_MIN;
  s.recordStepMinutes = 0;
  NoteRecordOrder(s, s.recordDate);
  s.readPosition = std::ftell(file.get());
  if (std::fclose(file.release()) != 0) {
    log_ << "FATAL: error closing " << s.name << "[end-entry]";
    throw 50;
  }
  return true;
}

void meteointerpol::ReadStationValues(int f) {
  StationFileState& s = stationFiles_[static_cast<std::size_t>(f)];
  const ModelDate& d = startDate_;
  log_ << "looking for starting date " << std::setw(2) << d.day << "." << std::setw(2) << d.month << "." << d.year
       << " " << std::setw(2) << d.hour << ":" << std::setw(2) << d.minute << " for " << name_ << " in " << s.name
       << "[end-entry]";
  std::string rest;
  if (!FindStartRecord(s, rest)) {
    // The run ends here: a FATAL entry, as for the grid list.
    log_ << "FATAL: \nfile " << s.name << " dosnt contain date " << d.day << "." << d.month << "." << d.year << ", "
         << d.hour << ":" << d.minute << "(feof)!" << "[end-entry]";
    throw 51;
  }
  // A header that declares other stations than the records hold would take
  // every station beyond them as missing, or drop the values beyond it.
  const std::size_t values = Tokens(rest).size();
  if (values != static_cast<std::size_t>(s.stationCount)) {
    log_ << "FATAL: station data file " << s.name << " of " << name_ << ": the header declares "
         << static_cast<std::int64_t>(s.stationCount) << " stations, but the record of " << d.day << "." << d.month
         << "." << d.year << " " << d.hour << ":" << d.minute << " holds " << static_cast<std::int64_t>(values)
         << " values" << "[end-entry]";
    throw 49;
  }
  // The nearest-station distances compare every pair of stations.
  if (s.stationCount > kMaxStations) {
    log_ << "FATAL: station data file " << s.name << " of " << name_ << ": the header declares "
         << static_cast<std::int64_t>(s.stationCount) << " stations, more than the "
         << static_cast<std::int64_t>(kMaxStations) << " a file may hold" << "[end-entry]";
    throw 49;
  }
  const StationRecord date{d.year, d.month, d.day, d.hour, d.minute, {}};
  ParseRecordValues(s, rest, date, s.values);
  // Marked as every later record is: a run that starts here interpolates
  // this record as the run through it does, so a continued run equals the
  // run in one piece.
  MarkUniformValues(s);
}

void meteointerpol::SeekStartDate() {
  StationFileState& s = stationFiles_[0];
  const ModelDate& d = startDate_;
  log_ << "looking for starting date " << d.day << "." << d.month << "." << d.year << " for " << name_ << " in "
       << s.name << "[end-entry]";
  std::string rest;
  if (!FindStartRecord(s, rest)) {
    log_ << "FATAL: \nfile " << s.name << " dosnt contain date " << d.day << "." << d.month << "." << d.year
         << ", hour " << d.hour << "(feof)!" << "[end-entry]";
    throw 51;
  }
  const std::vector<std::string_view> tokens = Tokens(rest);
  gridName_ = tokens.empty() ? std::string() : std::string(tokens.front());
  s.uniformValues = 0;
}

void meteointerpol::FillStationBuffer(int f) {
  StationFileState& s = stationFiles_[static_cast<std::size_t>(f)];
  CFile file(std::fopen(s.name.c_str(), "r"));
  if (!file) {
    log_ << "FATAL: \nerror opening file " << s.name << "[end-entry]";
    throw 49;
  }
  std::fseek(file.get(), static_cast<long>(s.readPosition), SEEK_SET);
  s.buffer.resize(static_cast<std::size_t>(s.capacity) + 1);
  std::int64_t index = 0;
  std::string line, rest;
  bool ended = false;
  while (index < s.capacity) {
    if (!ReadLine(file.get(), line)) {
      ended = true;
      break;
    }
    StationRecord& slot = s.buffer[static_cast<std::size_t>(++index)];
    ParseRecordDate(s, line, slot, rest);
    ParseRecordValues(s, rest, slot, slot.values);
  }
  if (ended) {
    // The end marker follows the records read; the slots beyond go.
    StationRecord& marker = s.buffer[static_cast<std::size_t>(++index)];
    marker = StationRecord{};
    s.capacity = index;
    s.buffer.resize(static_cast<std::size_t>(s.capacity) + 1);
  }
  s.index = 1;
  s.readPosition = std::ftell(file.get());
  if (std::fclose(file.release()) != 0) {
    log_ << "FATAL: error closing " << s.name << "[end-entry]";
    throw 50;
  }
}

void meteointerpol::NextStationRecord(int f) {
  StationFileState& s = stationFiles_[static_cast<std::size_t>(f)];
  if (MinuteKeyOf(s.recordDate) >= endKey_) {
    endOfData_ = 1;
    return;
  }
  if (s.index > s.capacity) {
    FillStationBuffer(f);
    if (endOfData_ != 0) return;
  }
  const StationRecord& slot = s.buffer[static_cast<std::size_t>(s.index)];
  if (IsEndMarker(slot)) {
    endOfData_ = 1;
    return;
  }
  const ModelDate date{slot.minute, slot.hour, slot.day, slot.month, ApplyYearRule(slot.year, slot.month, slot.day)};
  s.recordBefore = s.recordDate;
  NoteRecordOrder(s, date);
  s.recordDate = date;
  std::copy(slot.values.begin(), slot.values.end(), s.values.begin());
  MarkUniformValues(s);
  ++s.index;
}

namespace {

// Minutes since 1.1.1970 of a record's date in the calendar; hour 24 and
// minutes past the hour count on, so that "24" ends the day as "0" of the
// next begins it.
std::int64_t CalendarMinutes(const ModelDate& d) {
  const std::int64_t y = d.month <= 2 ? d.year - 1 : d.year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t m = d.month;
  const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d.day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra - 719468;
  return days * 1440 + d.hour * 60 + d.minute;
}

std::string DateText(const ModelDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + ":" + std::to_string(d.minute);
}

}  // namespace

void meteointerpol::NoteRecordOrder(StationFileState& s, const ModelDate& date) {
  ++s.recordLine;
  s.outOfOrder = false;
  // Dates of no calendar are left to the date comparison of the step.
  if (date.month < 1 || date.month > 12 || date.year < 1 || date.year > 9999 || date.day < 1 || date.day > 31) {
    s.lastRecordMinute = INT64_MIN;
    return;
  }
  const std::int64_t minute = CalendarMinutes(date);
  const std::int64_t before = s.lastRecordMinute;
  s.lastRecordMinute = minute;
  if (before == INT64_MIN) return;
  const std::int64_t step = minute - before;
  s.outOfOrder = step <= 0 || (s.recordStepMinutes != 0 && step != s.recordStepMinutes);
  if (!s.outOfOrder) s.recordStepMinutes = step;
}

void meteointerpol::RefuseRecordOutOfOrder(const StationFileState& s) {
  if (!s.outOfOrder) return;
  log_ << "FATAL: station data file " << s.name << " of " << name_ << ", line " << s.recordLine << ": the record of "
       << DateText(s.recordDate) << " follows the record of " << DateText(s.recordBefore);
  if (s.recordStepMinutes > 0)
    log_ << ", but the records before it are " << s.recordStepMinutes << " minutes apart";
  else
    log_ << " without coming after it";
  log_ << " (a record missing, doubled or out of order)" << "[end-entry]";
  throw 52;
}

void meteointerpol::MarkUniformValues(StationFileState& s) const {
  double low = 0.0, high = 0.0;
  bool any = false;
  for (std::int32_t i = 1; i <= s.stationCount; ++i) {
    const double v = s.values[static_cast<std::size_t>(i)];
    if (v < -nodataValue_) continue;
    low = any ? std::min(low, v) : v;
    high = any ? std::max(high, v) : v;
    any = true;
  }
  s.uniformValues = !any || low == high ? 1 : 0;
}

void meteointerpol::NextGridRecord() {
  StationFileState& s = stationFiles_[0];
  if (MinuteKeyOf(s.recordDate) >= endKey_) {
    endOfData_ = 1;
    gridList_.reset();
    return;
  }
  if (endOfData_ != 0) return;
  if (!gridList_) {
    gridList_.reset(std::fopen(s.name.c_str(), "r"));
    if (!gridList_) {
      log_ << "FATAL: \nerror opening file " << s.name << "[end-entry]";
      throw 49;
    }
    std::fseek(gridList_.get(), static_cast<long>(s.readPosition), SEEK_SET);
  }
  std::string line, rest;
  if (!ReadLine(gridList_.get(), line)) {
    endOfData_ = 1;
    return;
  }
  StationRecord record;
  ParseRecordDate(s, line, record, rest);
  s.recordDate = {record.minute, record.hour, record.day, record.month, record.year};
  const std::vector<std::string_view> tokens = Tokens(rest);
  gridName_ = tokens.empty() ? std::string() : std::string(tokens.front());
}

void meteointerpol::CheckStationFilesAgree() {
  const StationFileState& first = stationFiles_[0];
  const StationFileState& second = stationFiles_[1];
  if (first.stationCount != second.stationCount) {
    log_ << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
         << "meteorological station files " << second.name << " \nand " << first.name
         << " contain a different number of stations \n(" << second.stationCount << " and " << first.stationCount
         << ", resp.)\n"
         << "these data has to be identical in both files for interpolation method 6\n"
         << "------- Program terminated due to input data error ---------\n\n"
         << "[end-entry]";
    throw 73;
  }
  for (std::int32_t i = 1; i <= first.stationCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (first.altitude[k] == second.altitude[k] && first.x[k] == second.x[k] && first.y[k] == second.y[k]) continue;
    log_ << "FATAL: \n------- Error 73 in Interpolation input data ---------\n"
         << "Altitude and/or coordinates of station " << i << " are different in\nmeteorological station files "
         << second.name << "\nH: " << second.altitude[k] << ",\tX: " << second.x[k] << "\tY: " << second.y[k]
         << "\nand\n"
         << first.name << "\nH: " << first.altitude[k] << ",\tX: " << first.x[k] << "\tY: " << first.y[k] << "\n"
         << "These data has to be identical in both files for interpolation method 6\n"
         << "------- Program terminated due to input data error ---------\n\n"
         << "[end-entry]";
    throw 73;
  }
}
