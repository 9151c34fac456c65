// Abstraction rules: the rule section of an abstraction, its seasonal tables
// and their evaluation for a river flow or a reservoir quantity.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/ctrlread.h"
#include "framework/diaglog.h"
#include "routing/ablauf.h"

namespace {

// The month number is the index, so entry 0 is a placeholder. February has 28 days in every year,
// so 29 February and 1 March both become day 60 in AblaufDayOfYear.
constexpr std::int32_t kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kMmToM3sFactor = 16.6666667;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as the last months of the year before, which puts a leap day at the
  // very end of the shifted year.
  y -= m <= 2 ? 1 : 0;
  // Integer division truncates towards zero, so negative years are first lowered by 399: year -1
  // belongs to era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // Days since 1 March: for 1 April m - 3 is 1 and (153 + 2) / 5 gives 31, the length of March.
  const std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Rounds towards minus infinity, where plain division would round towards zero: -1 over 24 gives
// -1, so an hour before midnight falls on the day before.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The numbers of a text separated by blanks or tabs; false when a piece is
// not a number as a whole.
bool ParseNumbers(const std::string& text, std::vector<double>& numbers) {
  numbers.clear();
  std::size_t p = 0;
  while ((p = text.find_first_not_of(" \t\r", p)) != std::string::npos) {
    // The last piece has no blank behind it; the minimum turns the resulting npos into the end of
    // the text.
    const std::size_t end = std::min(text.find_first_of(" \t\r", p), text.size());
    const std::string piece = text.substr(p, end - p);
    char* rest = nullptr;
    const double value = std::strtod(piece.c_str(), &rest);
    // A piece such as "3x" stops strtod early and fails the whole text, as do infinities and NaN.
    // A blank text passes with no numbers, so callers must check the count.
    if (rest == piece.c_str() || *rest != '\0' || !std::isfinite(value)) return false;
    numbers.push_back(value);
    p = end;
  }
  return true;
}

}  // namespace

// A blank line is returned as true with an empty text; false means that the file ended with
// nothing left to return. A last line without a line end still counts.
bool ReadRuleLine(std::FILE* file, std::string& line) {
  line.clear();
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

// Slot i holds the slope from point i to point i + 1, so the last point and the unused table 0
// keep 0. With x going from 10 to 20 and y from 2 to 4 the slope is 0.2, or 5 when the table is
// flow-indexed and x is the result.
void ComputeRuleSlopes(AblaufRuleTable& t) {
  const std::size_t N = static_cast<std::size_t>(t.points);
  const std::size_t tables = static_cast<std::size_t>(t.tables) + 1;
  t.s.assign(tables, std::vector<double>(N + 1, 0.0));
  for (std::size_t k = 1; k < tables; ++k)
    for (std::size_t i = 1; i < N; ++i) {
      const double dx = t.x[i + 1] - t.x[i], dy = t.y[k][i + 1] - t.y[k][i];
      const double denominator = t.flowIndexed ? dy : dx;
      // Two points at the same place on the lookup axis get slope 0 instead of a division by zero.
      t.s[k][i] = denominator != 0.0 ? (t.flowIndexed ? dx : dy) / denominator : 0.0;
    }
}

std::int32_t AblaufDayOfYear(std::int64_t day, std::int64_t month) {
  const std::int64_t m = std::clamp<std::int64_t>(month, 1, 13);
  std::int64_t d = day;
  for (std::int64_t k = 1; k < m && k <= 12; ++k) d += kMonthLengths[k];
  return static_cast<std::int32_t>(d);
}

// Chooses table k and its share against table k - 1. With start days 1, 100 and 200, day 150 gives
// table 3 with weight (150 - 100) / (200 - 100) = 0.5. Days up to the first start day use table 1
// unblended.
SeasonalWeight SeasonalTableWeight(const AblaufRuleTable& rules, std::int32_t dayOfYear) {
  const auto& D = rules.startDay;
  const std::int32_t T = rules.tables;
  if (T < 1 || dayOfYear <= D[1]) return {1, 1.0, false};
  auto share = [&](std::int32_t k) {
    const double span = D[k] - D[k - 1];
    return span != 0.0 ? (dayOfYear - D[k - 1]) / span : 1.0;
  };
  // The first start day not before the date wins, so the start days are expected in ascending
  // order.
  for (std::int32_t k = 2; k <= T; ++k)
    if (D[k] >= dayOfYear) return {k, share(k), true};
  if (T == 1) return {1, 1.0, false};
  // The weight exceeds 1 here: with last start days 100 and 200, day 250 gives 1.5, and table k -
  // 1 then enters with -0.5.
  return {T, share(T), true};  // beyond the last start day: extrapolated
}

double LookUpAblaufRule(const AblaufRuleTable& rules, const SeasonalWeight& weight, double x) {
  const std::int32_t N = rules.points;
  const std::size_t k = static_cast<std::size_t>(weight.table);
  const std::vector<double>& X = rules.x;
  const std::vector<double>& Y = rules.y[k];
  const std::vector<double>& S = rules.s[k];
  if (!rules.flowIndexed) {
    if (N >= 1 && x > X[static_cast<std::size_t>(N)]) return Y[static_cast<std::size_t>(N)];
    // Searching from the top segment down makes the first hit the segment that contains x. At or
    // below the first point nothing matches and the result is 0; the negated comparison sends a
    // NaN the same way.
    for (std::int32_t i = N - 1; i >= 1; --i) {
      const std::size_t j = static_cast<std::size_t>(i);
      if (!(x > X[j])) continue;
      const double r = Y[j] + S[j] * (x - X[j]);
      if (!weight.blended) return r;
      // The tables share one x column, so segment j and the distance from its start serve both of
      // them.
      const double previous = rules.y[k - 1][j] + rules.s[k - 1][j] * (x - X[j]);
      return weight.weight * r + (1.0 - weight.weight) * previous;
    }
    return 0.0;
  }
  // The roles are swapped: x is compared with the y values, and the table's x is the result. Bases
  // and slopes are blended before the comparison, because the segment limits themselves move with
  // the season. Points (10, 2) and (20, 4) turn an input of 3 into 10 + 5 * (3 - 2) = 15.
  for (std::int32_t i = N - 1; i >= 1; --i) {
    const std::size_t j = static_cast<std::size_t>(i);
    double B = Y[j], G = S[j];
    if (weight.blended) {
      B = weight.weight * Y[j] + (1.0 - weight.weight) * rules.y[k - 1][j];
      G = weight.weight * S[j] + (1.0 - weight.weight) * rules.s[k - 1][j];
    }
    if (x > B) return X[j] + G * (x - B);
  }
  return 0.0;
}

// Numbers the days from Monday = 1 to Sunday = 7, the digits AblaufRuleActive looks for.
std::int32_t WeekdayOf(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                       std::int64_t shiftHours) {
  const std::int64_t monthIndex = month - 1;
  // Months outside 1 to 12 carry into the year: month 13 is next January, month 0 last December.
  const std::int64_t y = year + FloorDiv(monthIndex, 12);
  const std::int64_t m = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1;
  // The day is added as an offset and may run past the month's end. Hour 0 with a shift of 1
  // counts for the day before.
  const std::int64_t days = DaysFromCivil(y, m, 1) + day - 1 + FloorDiv(hour - shiftHours, 24);
  // 1970-01-01 was a Thursday (4).
  return static_cast<std::int32_t>((days + 3) - FloorDiv(days + 3, 7) * 7 + 1);
}

bool AblaufRuleActive(const AblaufRuleTable& rules, std::int32_t table, std::int32_t weekday, std::int64_t hour) {
  const std::size_t k = static_cast<std::size_t>(table);
  // The weekdays are the digits of one number: 135 means Monday, Wednesday and Friday. The default
  // -1 contains the digit 1 and so matches Mondays.
  if (std::to_string(rules.weekDays[k]).find(static_cast<char>('0' + weekday)) == std::string::npos) return false;
  // Both hours belong to the window, so 8 to 17 includes hour 17. When both are left at -1, no
  // hour of a day fits.
  const std::int32_t start = rules.startHour[k], stop = rules.stopHour[k];
  if (start <= stop) return start <= hour && hour <= stop;
  // A start of 22 and a stop of 4 cover the hours 22, 23 and 0 to 4.
  return hour >= start || hour <= stop;  // across midnight
}

std::string AL_class::SectionHeader() const {
  return "[abstraction_rule_abstraction_" + std::to_string(number_) + "]";
}

void AL_class::RuleError(const std::string& line, const std::string& problem) {
  *log_ << "FATAL: " << SectionHeader() << ": " << problem << ": \"" << line << "\"" << "[end-entry]";
  throw 17;
}

// Leaves the file just behind the header line, where ReadAblaufRules goes on reading. The width in
// the scan format must stay below kMaxPathLength, because fscanf adds a terminating zero.
void AL_class::SeekAblaufSection(std::FILE* file, const std::string& header) {
  std::rewind(file);
  std::string word(kMaxPathLength, '\0');
  std::string rest(kMaxPathLength, '\0');
  bool found = false;
  while (!found) {
    if (std::fscanf(file, "%2399s", word.data()) != 1) break;
    // Consuming the rest of the line means that only the first word of a line can match the
    // header.
    if (std::fgets(rest.data(), static_cast<int>(kMaxPathLength), file) == nullptr) rest[0] = '\0';
    // A header on a last line without its line end counts as missing.
    found = header == word.c_str() && !std::feof(file);
    if (std::feof(file)) break;
  }
  if (!found) {
    *log_ << "FATAL: section " << header << " not found in control file" << "[end-entry]";
    throw 34;
  }
}

void AL_class::ReadAblaufRules(std::FILE* file) {
  if (modus != kInternWithRule && modus != kExternWithRule && modus != kInternWithRuleFromReservoir) return;
  SeekAblaufSection(file, SectionHeader());
  AblaufRuleTable& t = rules_;
  t = AblaufRuleTable{};
  std::string line;
  std::vector<double> numbers;
  if (!ReadRuleLine(file, line)) RuleError(line, "the section ends before its first line");
  if (!ParseNumbers(line, numbers) || numbers.empty()) RuleError(line, "the first line must hold numbers only");
  // The range is checked before the cast, since converting a double that does not fit the integer
  // is undefined.
  if (numbers[0] < 1.0 || numbers[0] > 1e6) RuleError(line, "the number of points must lie between 1 and 1000000");
  t.points = static_cast<std::int32_t>(numbers[0]);
  const std::int32_t count = static_cast<std::int32_t>(numbers.size());
  // The line holds the number of points and then one start day per table: "5 1 182" means 5 points
  // and two tables starting on days 1 and 182. A lone count means one table.
  t.tables = count > 1 ? count - 1 : count;
  const std::size_t tables = static_cast<std::size_t>(t.tables) + 1;
  t.startDay.assign(tables, 1);
  if (t.tables > 1)
    for (std::int32_t k = 1; k <= t.tables; ++k) t.startDay[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(numbers[static_cast<std::size_t>(k)]);
  t.x.assign(1, 0.0);
  t.y.assign(tables, std::vector<double>(1, 0.0));
  for (std::int32_t i = 1; i <= t.points; ++i) {
    if (!ReadRuleLine(file, line))
      RuleError(line, "the table ends before its " + std::to_string(t.points) + " lines");
    if (!ParseNumbers(line, numbers) || numbers.size() < tables)
      RuleError(line, "a table line must hold x and " + std::to_string(t.tables) + " value(s), numbers only");
    t.x.push_back(numbers[0]);
    for (std::size_t k = 1; k < tables; ++k) t.y[k].push_back(numbers[k]);
  }
  t.targetCap.assign(tables, -1.0);
  t.weekDays.assign(tables, -1);
  t.startHour.assign(tables, -1);
  t.stopHour.assign(tables, -1);

  auto valuesAfterEquals = [&](const std::string& key) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || !ParseNumbers(line.substr(equals + 1), numbers) || numbers.size() < tables - 1)
      RuleError(line, "\"" + key + "\" needs " + std::to_string(t.tables) + " number(s) after \"=\"");
    return numbers;
  };
  // The values after the key's "=", one per table, each handed to store.
  auto perTable = [&](const char* key, bool& given, auto store) {
    valuesAfterEquals(key);
    // The numbers on the line count from 0, the tables from 1.
    for (std::size_t k = 1; k < tables; ++k) store(k, numbers[k - 1]);
    given = true;
  };
  auto holds = [&](const char* key) { return line.find(key) != std::string::npos; };
  // The optional lines may come in any order and end at an empty line, a line with "[" or the end
  // of the file. Lines without a known key are passed over.
  while (ReadRuleLine(file, line) && !line.empty() && line.find('[') == std::string::npos) {
    if (holds("TargetCap")) {
      perTable("TargetCap", t.targetCapGiven, [&](std::size_t k, double v) { t.targetCap[k] = v; });
    } else if (holds("WeekDays")) {
      perTable("WeekDays", t.weekDaysGiven, [&](std::size_t k, double v) { t.weekDays[k] = static_cast<std::int64_t>(v); });
    } else if (holds("start_hour")) {
      perTable("start_hour", t.startHourGiven, [&](std::size_t k, double v) { t.startHour[k] = static_cast<std::int32_t>(v); });
    } else if (holds("stop_hour")) {
      perTable("stop_hour", t.stopHourGiven, [&](std::size_t k, double v) { t.stopHour[k] = static_cast<std::int32_t>(v); });
    } else if (holds("TableIndex")) {
      const std::size_t equals = line.find('=');
      t.flowIndexed = equals != std::string::npos && line.find("Flow", equals + 1) != std::string::npos;
    }
  }

  // The slopes must wait until here, because a "TableIndex" line behind the points decides which
  // way round they are formed.
  ComputeRuleSlopes(t);

  if (modus == kInternWithRuleFromReservoir && !t.weekDaysGiven) {
    const bool noHours = !t.startHourGiven && !t.stopHourGiven;
    *log_ << "WARNING: " << SectionHeader() << " has no \"WeekDays\" line: "
          << (noHours ? "without \"start_hour\" and \"stop_hour\" lines as well the rule never applies"
                      : "the rule applies on Mondays only")
          << "[end-entry]";
  }
}

// Lowers r until it and the target's flow together stay within the cap, but not below 0. With a
// cap of 5 and a flow t of 3, an r of 4 becomes 2; with t at 6 it becomes 0.
double AL_class::CapByTarget(double r, std::int32_t table, double targetFlow) const {
  const double t = targetArea_ * targetFlow * kMmToM3sFactor / dt_;
  const double cap = rules_.targetCap[static_cast<std::size_t>(table)];
  return r + t > cap ? std::max(0.0, cap - t) : r;
}

double AL_class::EvaluateAblaufRule(double** routed, const ModelDate& date, double x) {
  stepDate_ = date;
  if (rules_.points < 1) return 0.0;
  const SeasonalWeight weight = SeasonalTableWeight(rules_, AblaufDayOfYear(date.day, date.month));
  double r = LookUpAblaufRule(rules_, weight, x);
  if (targetElement_ > 0 && targetPosition_ > 0 && routed != nullptr)
    r = CapByTarget(r, weight.table, routed[0][targetPosition_]);
  // The conversion comes last, because the cap is applied in the unit of the table values.
  return ConvertM3sToMM(r, EffectiveArea(), dt_);
}

double AL_class::EvaluateReservoirAblaufRule(double*** delayLines, const ModelDate& date, double x) {
  stepDate_ = date;
  if (rules_.points < 1) return 0.0;
  const SeasonalWeight weight = SeasonalTableWeight(rules_, AblaufDayOfYear(date.day, date.month));
  if (date.month <= 0) return 0.0;
  // The shift moves the weekday alone; the hour window below is tested against the unshifted hour.
  const std::int32_t weekday =
      WeekdayOf(date.year, date.month, date.day, date.hour, static_cast<std::int64_t>(minToIntEndHours_));
  if (!AblaufRuleActive(rules_, weight.table, weekday, date.hour)) return 0.0;
  double r = LookUpAblaufRule(rules_, weight, x);
  if (targetElement_ > 0 && targetPosition_ > 0 && delayLines != nullptr && delayLines[0][targetPosition_] != nullptr)
    r = CapByTarget(r, weight.table, delayLines[0][targetPosition_][1]);
  return r;
}
