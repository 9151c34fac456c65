#include "tables/irrigtab.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <string>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/modelobj.h"
#include "tables/codecheck.h"
#include "tables/tabletext.h"

namespace {


constexpr int kIrrigationFailure = 29;
constexpr const char* kSwitchSection = "[irrigation]";
constexpr const char* kTableSection = "[irrigation_table]";
constexpr std::string_view kTableName = "irrigation table [irrigation_table]";
// What an entry may hold. The method and the origin are switches that the
// irrigation model interprets and keep any value.
constexpr InputRange<double> kPsiDry{"psi_dry", 0.0, HUGE_VAL};
constexpr InputRange<double> kPsiWet{"psi_wet", 0.0, HUGE_VAL};
constexpr InputRange<double> kMinEtrEtp{"min(ETR/ETP)", 0.0, 1.0};
constexpr InputRange<double> kAmount{"amount", 0.0, HUGE_VAL};  // mm/day
constexpr InputRange<std::int64_t> kMonth{"month", 1, 12};
constexpr InputRange<std::int64_t> kDay{"day", 1, 31};

// The first value of the entry outside its range, logged; true then.
bool ReportIrrigationValues(DiagnosticsLog& log, std::string_view source, const IrrigationEntry& entry,
                            int position) {
  const std::string where =
      "irrigation code " + std::to_string(position) + " (" + std::to_string(entry.code) + " " + entry.name + ")";
  if (entry.method == 4 ? ReportOutOfRange(log, source, where, kMinEtrEtp, entry.minEtrEtp)
                        : ReportOutOfRange(log, source, where, kPsiDry, entry.psi_dry) ||
                              ReportOutOfRange(log, source, where, kPsiWet, entry.psi_wet))
    return true;
  for (std::size_t k = 1; k < entry.amount.size(); ++k) {
    const std::string event = where + ", event " + std::to_string(k);
    // Dates of a schedule (method 2) are clamped and stepped as the rule
    // says; those of a dated table are taken as written.
    const bool dated = entry.method == 1;
    if ((dated && (ReportOutOfRange(log, source, event, kMonth, entry.month[k]) ||
                   ReportOutOfRange(log, source, event, kDay, entry.day[k]))) ||
        ReportOutOfRange(log, source, event, kAmount, entry.amount[k]))
      return true;
  }
  return false;
}

// Suction pair of the evapotranspiration-ratio method.
constexpr double kRatioMethodPsiDry = 20.0;
constexpr double kRatioMethodPsiWet = 3.45;
// Longest schedule text; control files of earlier runs stay within it.
constexpr std::size_t kMaxScheduleLength = 2399;

constexpr const char* kRuleFormsText =
    "there are 4 possible ways to define irrigation rules:\n"
    "two schedule variants:\n"
    "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
    "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
    " where MM and DD are Month and day, XX is the first irrigation amount \n"
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
    " and AA is a repeat counter (only in the secound format).\n"
    " The model recognises both formats by the different formats by analysing the\n"
    " key-words \"starting from\", \"to\" and \"times\"\n"
    " note: there may be defined multiple irrigation schemes in one row,\n"
    " but they have to be of the same type (1. or 2.) \n"
    " and they have to be seperated by a semicolon (;)\n"
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n";

[[noreturn]] void EntryFailure(DiagnosticsLog& log, int position, const char* what) {
  log << "FATAL: for irrigation code " << position << what << "[end-entry]";
  throw kIrrigationFailure;
}

// Reads one white-space-separated word of any length; false at the end of
// the file.
bool ReadWord(std::FILE* file, std::string& word) {
  word.clear();
  int c;
  while ((c = std::getc(file)) != EOF && std::isspace(c)) {
  }
  while (c != EOF && !std::isspace(c)) {
    word.push_back(static_cast<char>(c));
    c = std::getc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  return !word.empty();
}

// Offset just behind the word found at offset at; the end of the text when
// that lies beyond it.
std::size_t Behind(const std::string& text, std::size_t at, std::size_t wordLength) {
  return std::min(at + wordLength, text.size());
}

void ClampDate(std::int64_t& month, std::int64_t& day, const MonthLengthTable& monthLengths) {
  month = std::clamp<std::int64_t>(month, 1, 12);
  day = std::clamp<std::int64_t>(day, 1, monthLengths[static_cast<std::size_t>(month)]);
}

// One interval forward; the month moves at most once, so a day may stay
// beyond the new month's length.
void StepDate(std::int64_t& month, std::int64_t& day, std::int64_t interval,
              const MonthLengthTable& monthLengths) {
  day += interval;
  const std::int64_t length = monthLengths[static_cast<std::size_t>(month)];
  if (day > length) {
    day -= length;
    month = month % 12 + 1;
  }
}

void AddEvent(IrrigationEntry& entry, std::int64_t month, std::int64_t day, double amount) {
  entry.month.push_back(month);
  entry.day.push_back(day);
  entry.amount.push_back(amount);
}

// Reads "MM DD" at offset pos and clamps it to the model calendar.
void ReadRuleDate(const std::string& text, std::size_t pos, std::int64_t& month, std::int64_t& day,
                  DiagnosticsLog& log, int position, const MonthLengthTable& monthLengths) {
  if (!ScanTableInt(text, pos, month) || !ScanTableInt(text, pos, day)) IrrigationRuleError(log, position);
  ClampDate(month, day, monthLengths);
}

int YearLength(const MonthLengthTable& monthLengths) {
  int days = 0;
  for (int month = 1; month <= 12; ++month) days += monthLengths[static_cast<std::size_t>(month)];
  return days;
}

// The rule that starts at offset rule, up to the next rule, for messages.
std::string RuleText(const std::string& text, std::size_t rule) {
  std::string ruleText = text.substr(rule, text.find("starting from", rule + 1) - rule);
  while (!ruleText.empty() && (std::isspace(static_cast<unsigned char>(ruleText.back())) != 0 ||
                               ruleText.back() == ';'))
    ruleText.pop_back();
  return ruleText;
}

// A schedule that would not fit one year: the interval (whose day sums would
// otherwise overflow) or the event count (each event claims memory).
[[noreturn]] void RuleBeyondYear(DiagnosticsLog& log, const std::string& text, std::size_t rule,
                                 int position, const std::string& what) {
  log << "FATAL: irrigation rule \"" << RuleText(text, rule) << "\" of irrigation type " << position << ": "
      << what << "\n" << "[end-entry]";
  throw kIrrigationFailure;
}

// Interval in days after the next "every " from offset pos; moves pos behind
// it. Below one day the range form would never end; above one year a rule
// makes no sense and the day sums could overflow.
std::int64_t ReadInterval(const std::string& text, std::size_t& pos, DiagnosticsLog& log,
                          int position, std::size_t rule, int yearLength) {
  const std::size_t every = text.find("every ", pos);
  if (every == std::string::npos) IrrigationRuleError(log, position);
  pos = Behind(text, every, 6);
  std::int64_t interval = 0;
  if (!ScanTableInt(text, pos, interval) || interval < 1) IrrigationRuleError(log, position);
  if (interval > yearLength)
    RuleBeyondYear(log, text, rule, position,
                   "an interval of " + std::to_string(interval) + " days is longer than the year of " +
                       std::to_string(yearLength) + " days");
  return interval;
}

// Before entry entriesRead + 1: the end of the file or the next section
// header there means the count promised too many entries.
void RefuseIfTableEnds(std::FILE* controlFile, DiagnosticsLog& log, std::int32_t count, std::int32_t entriesRead) {
  int c = std::getc(controlFile);
  while (c != EOF && std::isspace(c)) c = std::getc(controlFile);
  if (c == EOF) RefuseShortTable(log, kTableName, count, entriesRead, "", kIrrigationFailure);
  if (c == '[') {
    std::string rest;
    ReadWholeTableLine(controlFile, rest);
    RefuseShortTable(log, kTableName, count, entriesRead, "[" + rest, kIrrigationFailure);
  }
  std::ungetc(c, controlFile);
}

}  // namespace

void IrrigationRuleError(DiagnosticsLog& log, int position) {
  log << "FATAL: irrigation description for irrigation type " << position << " is wrong "
      << kRuleFormsText << "[end-entry]";
  throw kIrrigationFailure;
}

void ExpandIrrigationSchedule(IrrigationEntry& entry, DiagnosticsLog& log,
                              const std::string& scheduleText, int position,
                              const MonthLengthTable& monthLengths) {
  const std::string& text = scheduleText;
  const std::string kStart = "starting from";
  std::size_t rule = text.find(kStart);
  if (rule == std::string::npos) IrrigationRuleError(log, position);
  if (entry.month.empty()) AddEvent(entry, 0, 0, 0.0);  // element 0 holds no event
  std::int64_t k = entry.dateCount;
  const int yearLength = YearLength(monthLengths);

  while (rule != std::string::npos) {
    // Both words are plain substrings of the rest of the line, wherever they
    // stand.
    if (text.find("to", rule) == std::string::npos && text.find("times", rule) == std::string::npos)
      IrrigationRuleError(log, position);
    std::int64_t startMonth = 0, startDay = 0;
    ReadRuleDate(text, Behind(text, rule, kStart.size() + 1), startMonth, startDay, log, position,
                 monthLengths);
    const std::size_t with = text.find("with", rule);
    if (with == std::string::npos) IrrigationRuleError(log, position);
    std::size_t pos = Behind(text, with, 5);
    double startAmount = 0;
    if (!ScanTableDouble(text, pos, startAmount)) IrrigationRuleError(log, position);

    const std::int64_t first = k + 1;
    AddEvent(entry, startMonth, startDay, startAmount);
    std::int64_t last = first;
    const std::size_t to = text.find("to", with);
    if (to != std::string::npos) {
      std::int64_t endMonth = 0, endDay = 0;
      ReadRuleDate(text, Behind(text, to, 3), endMonth, endDay, log, position, monthLengths);
      const std::size_t endWith = text.find("with ", to);
      if (endWith == std::string::npos) IrrigationRuleError(log, position);
      pos = Behind(text, endWith, 5);
      double endAmount = 0;
      if (!ScanTableDouble(text, pos, endAmount)) IrrigationRuleError(log, position);
      const std::int64_t interval = ReadInterval(text, pos, log, position, rule, yearLength);

      std::int64_t month = startMonth, day = startDay;
      while (!(month == endMonth && day > endDay)) {
        if (month == endMonth && day + interval > endDay) break;
        StepDate(month, day, interval, monthLengths);
        if (month == endMonth && day > endDay) break;
        AddEvent(entry, month, day, 0.0);
        ++last;
      }
      // Linear over the event number from the start to the end amount; a
      // single event gets the end amount.
      entry.amount[static_cast<std::size_t>(last)] = endAmount;
      for (std::int64_t j = first + 1; j < last; ++j) {
        entry.amount[static_cast<std::size_t>(j)] =
            (static_cast<double>(last - j) * startAmount + static_cast<double>(j - first) * endAmount) /
            static_cast<double>(last - first);
      }
    } else if (text.find("times", with) != std::string::npos) {
      const std::size_t mm = text.find("mm", with);
      if (mm == std::string::npos) IrrigationRuleError(log, position);
      pos = Behind(text, mm, 2);
      std::int32_t repeats = 0;
      if (!ScanTableInt(text, pos, repeats) || repeats < 1) IrrigationRuleError(log, position);
      const std::int64_t interval = ReadInterval(text, pos, log, position, rule, yearLength);
      // Even at one event a day a year holds no more.
      if (repeats > yearLength)
        RuleBeyondYear(log, text, rule, position,
                       std::to_string(repeats) + " events are more than the " + std::to_string(yearLength) +
                           " days of the year");
      std::int64_t month = startMonth, day = startDay;
      for (std::int32_t n = 1; n < repeats; ++n) {
        StepDate(month, day, interval, monthLengths);
        AddEvent(entry, month, day, startAmount);
        ++last;
      }
    } else {
      log << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << "[end-entry]";
      IrrigationRuleError(log, position);
    }
    k = last;
    entry.dateCount = static_cast<std::int32_t>(k);
    rule = text.find(kStart, pos);
  }
}

IrrigationTable ReadIrrigationEntries(std::FILE* controlFile, DiagnosticsLog& log,
                                      const MonthLengthTable& monthLengths, std::string_view source) {
  std::int32_t count = 0;
  if (std::fscanf(controlFile, "%d", &count) != 1) {
    log << "FATAL: the number of irrigation codes in " << kTableSection
        << " could not be read correctly\n" << "[end-entry]";
    throw kIrrigationFailure;
  }
  // Grown entry by entry: a count beyond the entries given ends in a read
  // failure, not in a huge allocation.
  IrrigationTable table(1);
  table[0].code = count > 0 ? count : 0;
  for (std::int32_t i = 1; i <= count; ++i) {
    table.emplace_back(i);
    IrrigationEntry& entry = table.back();
    RefuseIfTableEnds(controlFile, log, count, i - 1);
    if (std::fscanf(controlFile, "%d", &entry.code) != 1 || !ReadWord(controlFile, entry.name) ||
        std::fscanf(controlFile, "%d%d", &entry.method, &entry.origin) != 2)
      EntryFailure(log, i, ": code, name, method, or origin could not be read correctly\n");
    if (entry.method == 4) {
      if (std::fscanf(controlFile, "%lf", &entry.minEtrEtp) != 1)
        EntryFailure(log, i, ": min(ETR/ETP) could not be read correctly\n");
      entry.psi_dry = kRatioMethodPsiDry;
      entry.psi_wet = kRatioMethodPsiWet;
    } else if (std::fscanf(controlFile, "%lf%lf", &entry.psi_dry, &entry.psi_wet) != 2) {
      EntryFailure(log, i, ": psi_dry or psi_wet could not be read correctly\n");
    }

    if (entry.method == 1) {
      // A negative count would leave the arrays shorter than dateCount + 1.
      if (std::fscanf(controlFile, "%d", &entry.dateCount) != 1 || entry.dateCount < 0)
        EntryFailure(log, i, ": tabcnt could not be read correctly\n");
      AddEvent(entry, 0, 0, 0.0);
      for (std::int32_t k = 1; k <= entry.dateCount; ++k) {
        std::int64_t month = 0, day = 0;
        double amount = 0;
        if (std::fscanf(controlFile, "%" SCNd64 "%" SCNd64 "%lf", &month, &day, &amount) != 3) {
          log << "FATAL: for irrigation code " << i << " month[" << k << "] or day[" << k
              << "] or amount[" << k << "] could not be read\n" << "[end-entry]";
          throw kIrrigationFailure;
        }
        AddEvent(entry, month, day, amount);
      }
    } else if (entry.method == 2) {
      std::string schedule;
      ReadWholeTableLine(controlFile, schedule);
      schedule = TrimLineEnd(std::move(schedule));
      if (schedule.size() > kMaxScheduleLength) {
        log << "FATAL: irrigation description for irrigation type " << i << " is longer than "
            << static_cast<int>(kMaxScheduleLength) << " characters\n" << "[end-entry]";
        throw kIrrigationFailure;
      }
      ExpandIrrigationSchedule(entry, log, schedule, i, monthLengths);
    }
    if (ReportIrrigationValues(log, source, entry, i)) throw kIrrigationFailure;
  }
  RefuseLinesAfterTable(log, controlFile, kTableName, kIrrigationFailure);
  WarnOfRepeatedCodes(log, kTableName, IrrigationEntryCodes(table));
  return table;
}

std::optional<IrrigationTable> ReadIrrigationTable(modelobject& control, std::FILE* controlFile,
                                                   const MonthLengthTable& monthLengths,
                                                   int soilModelKind,
                                                   std::int32_t& irrigationSwitch) {
  if (soilModelKind < kIrrigationSoilModelKind) return std::nullopt;
  control.SeekSection(kSwitchSection, true);
  std::string rest;
  control.ReadControlValue(controlFile, "%d", irrigationSwitch, "irrigation switch in ", rest);
  if (irrigationSwitch == 0) return std::nullopt;
  control.SeekSection(kTableSection, true);
  return ReadIrrigationEntries(controlFile, control.Log(), monthLengths,
                               control.ControlFileName() + ", " + kTableSection);
}
