// Reservoir rules: the operating table or hydraulic connection of a
// reservoir's rule section, their evaluation, and the registries through
// which reservoirs of different routing elements see each other.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "routing/speicher.h"

namespace {

// StrictNumbers rejects a piece holding any other character, so "nan", "inf" and "0x10", which
// strtod would accept, do not pass. Runs uses the same set to cut out the TargetCap values.
constexpr const char* kNumberCharacters = "0123456789.eE+-";
// A rule releases water; it never takes any in.
constexpr InputRange<double> kRuleOutflow{"outflow", 0.0, HUGE_VAL};

// The pieces of text between blanks, tabs and carriage returns.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t p = 0;
  while ((p = text.find_first_not_of(" \t\r", p)) != std::string::npos) {
    // find_first_of gives npos for the last piece; the minimum turns that into the text length, so
    // p ends at the end of the text and the loop stops.
    const std::size_t end = std::min(text.find_first_of(" \t\r", p), text.size());
    pieces.push_back(text.substr(p, end - p));
    p = end;
  }
  return pieces;
}

// Numbers of text made of the number characters only; false for any other
// piece.
bool StrictNumbers(const std::string& text, std::vector<double>& numbers) {
  // A blank text leaves numbers empty and still counts as success, so callers have to check the
  // size themselves.
  numbers.clear();
  for (const std::string& piece : Pieces(text)) {
    if (piece.find_first_not_of(kNumberCharacters) != std::string::npos) return false;
    char* rest = nullptr;
    const double value = std::strtod(piece.c_str(), &rest);
    // The piece must be used up to its end: "1.5-2" stops at the second sign and fails. "1e999"
    // overflows to infinity and fails the finite test.
    if (rest == piece.c_str() || *rest != '\0' || !std::isfinite(value)) return false;
    numbers.push_back(value);
  }
  return true;
}

// Runs of the characters allowed, anything else separating them; with
// minus, a '-' directly before a run makes it negative.
std::vector<double> Runs(const std::string& text, const char* allowed, bool minus) {
  std::vector<double> values;
  std::size_t p = 0;
  while ((p = text.find_first_of(allowed, p)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_not_of(allowed, p), text.size());
    const std::string run = text.substr(p, end - p);
    double value = std::strtod(run.c_str(), nullptr);
    // Needed where '-' is not among the allowed characters. With "1234567" allowed, "123 -67"
    // gives 123 and -67.
    if (minus && p > 0 && text[p - 1] == '-') value = -value;
    values.push_back(value);
    p = end;
  }
  return values;
}

// Without '=' the result is empty, so Runs finds no values and the defaults of the table stay.
std::string AfterEquals(const std::string& line) {
  const std::size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

}  // namespace

// Positive flow runs from the h side to the t side, negative flow back. With bottom 10, h 12, t
// 11, length 100, width 5 and roughness 30, the slope is 0.01, the depth 2 and the area 10, which
// gives about 32.2.
double ConnectionFlow(const HydraulicConnection& c, double h, double t) {
  const double z = c.bottom;
  double slope = 0.0, depth = 0.0;
  if (h > z && t > z) {
    slope = (h - t) / c.length;
    // The depth is taken on the higher side, where the water comes from. Equal levels leave a
    // slope of 0 and return no flow below.
    depth = slope > 0.0 ? h - z : t - z;
  } else if (h > z) {
    // With t at or below the bottom, the channel bottom replaces t as the lower end of the slope.
    slope = (h - z) / c.length;
    depth = h - z;
  } else if (t > z) {
    slope = (z - t) / c.length;
    depth = t - z;
  } else {
    return 0.0;
  }
  if (slope == 0.0 || !(depth > 0.0)) return 0.0;
  const double area = c.width * depth;
  const double radius = area / (c.width + 2.0 * depth);
  // This is the Manning-Strickler formula with roughness as a factor, so a larger value means more
  // flow. The root needs the absolute slope; the return statement restores the direction.
  const double q = c.roughness * area * std::pow(radius, 2.0 / 3.0) * std::sqrt(std::fabs(slope));
  return slope > 0.0 ? q : -q;
}

// Leaves the file just behind the header line, where ReadSpeicherRules goes on reading. The first
// piece must equal the header in full, so reservoir 1 does not stop at the section of reservoir
// 12.
void SP_class::SeekRuleSection(std::FILE* file, const std::string& header) {
  std::rewind(file);
  std::string line;
  while (ReadRuleLine(file, line)) {
    const std::vector<std::string> pieces = Pieces(line);
    if (!pieces.empty() && pieces.front() == header) return;
  }
  *context_.log << "FATAL: section " << header << " not found in control file" << "[end-entry]";
  throw 34;
}

void SP_class::ReadSpeicherRules(std::FILE* file) {
  const std::string header = "[abstraction_rule_reservoir_" + std::to_string(number_) + "]";
  SeekRuleSection(file, header);
  // Both are cleared first, so a second read cannot leave an old table beside a new connection.
  rules_ = AblaufRuleTable{};
  connection_ = HydraulicConnection{};
  std::string line;
  ReadRuleLine(file, line);
  std::int32_t rows = 0;
  // Only the leading integer matters here: "3 1 120" gives 3 rows. Text that does not start with a
  // number counts as 0 and leads on to the test for a connection.
  if (std::sscanf(line.c_str(), "%d", &rows) != 1) rows = 0;
  if (rows >= 1) {
    rules_.points = rows;
    ReadRuleTable(file, line);
    return;
  }
  std::string next;
  ReadRuleLine(file, next);
  if (next.find("HydraulicConnection") != std::string::npos) {
    ReadConnection(file, next);
    return;
  }
  *context_.log << "WARNING: reservoir " << number_ << " of subbasin " << context_.subbasinCode << ": " << header
                << " holds neither an operating table nor a hydraulic connection; the reservoir releases nothing"
                << "[end-entry]";
}

void SP_class::ReadRuleTable(std::FILE* file, const std::string& headerLine) {
  const std::string section = "[abstraction_rule_reservoir_" + std::to_string(number_) + "]";
  auto fail = [&](const std::string& problem, const std::string& line) {
    *context_.log << "FATAL: " << section << ": " << problem << ": \"" << line << "\"" << "[end-entry]";
    throw 17;
  };
  AblaufRuleTable& t = rules_;
  std::vector<double> numbers;
  if (!StrictNumbers(headerLine, numbers)) fail("the header line must hold numbers only", headerLine);
  const std::int32_t tokens = static_cast<std::int32_t>(numbers.size());
  // The header is the row count followed by the start days. "4 1 120 300" means 4 rows and three
  // tables starting on days 1, 120 and 300; "4" alone means one table from day 1.
  t.tables = tokens > 1 ? tokens - 1 : 1;
  const std::size_t columns = static_cast<std::size_t>(t.tables) + 1;
  // Tables and rows count from 1, as in TableOutflow. Index 0 is a filler that keeps the column
  // numbers of a row equal to the table numbers.
  t.startDay.assign(columns, 1);
  if (t.tables > 1)
    for (std::size_t c = 1; c < columns; ++c) t.startDay[c] = static_cast<std::int32_t>(numbers[c]);

  const std::size_t N = static_cast<std::size_t>(t.points);
  // Grown row by row: a row count beyond the rows given ends at the first
  // missing one instead of claiming its memory first.
  t.x.assign(1, 0.0);
  t.y.assign(columns, std::vector<double>(1, 0.0));
  std::string line;
  for (std::size_t r = 1; r <= N; ++r) {
    if (!ReadRuleLine(file, line)) fail("the table ends before its " + std::to_string(N) + " rows", line);
    // Numbers beyond the expected columns are ignored; too few are fatal, which also covers a
    // blank row.
    if (!StrictNumbers(line, numbers) || numbers.size() < columns)
      fail("a table row must hold its key and " + std::to_string(t.tables) + " value(s), numbers only", line);
    t.x.push_back(numbers[0]);
    t.y[0].push_back(0.0);
    for (std::size_t c = 1; c < columns; ++c) {
      RequireInRange(*context_.log, context_.controlFileName,
                     section + ", row " + std::to_string(r) + ", table " + std::to_string(c), kRuleOutflow,
                     numbers[c], 17);
      t.y[c].push_back(numbers[c]);
    }
  }

  // The lines behind the rows are optional. -1 stands for "not given", and TableOutflow applies a
  // cap only when it is above 0.
  t.targetCap.assign(columns, -1.0);
  t.weekDays.assign(columns, -1);
  t.startHour.assign(columns, -1);
  t.stopHour.assign(columns, -1);
  // The first value goes to table 1. With three tables, "5 8" sets tables 1 and 2 and leaves table
  // 3 at its default; surplus values are dropped.
  auto store = [&](const std::vector<double>& values, auto set) {
    for (std::size_t c = 1; c < columns && c - 1 < values.size(); ++c) set(c, values[c - 1]);
  };
  while (ReadRuleLine(file, line)) {
    // A blank line or any line with '[' ends the section, so settings of the next section are not
    // picked up here.
    if (line.empty() || line == "\r" || line.find('[') != std::string::npos) break;
    const std::string value = AfterEquals(line);
    if (line.find("TargetCap") != std::string::npos) {
      store(Runs(value, kNumberCharacters, false), [&](std::size_t c, double v) { t.targetCap[c] = v; });
    } else if (line.find("WeekDays") != std::string::npos) {
      // The digits stay together as one integer: "12345" is stored as 12345, and "-67" keeps its
      // sign.
      store(Runs(value, "1234567", true), [&](std::size_t c, double v) { t.weekDays[c] = static_cast<std::int64_t>(v); });
    } else if (line.find("start_hour") != std::string::npos) {
      store(Runs(value, "1234567890", false), [&](std::size_t c, double v) { t.startHour[c] = static_cast<std::int32_t>(v); });
    } else if (line.find("stop_hour") != std::string::npos) {
      store(Runs(value, "1234567890", false), [&](std::size_t c, double v) { t.stopHour[c] = static_cast<std::int32_t>(v); });
    } else if (line.find("TableIndex") != std::string::npos) {
      t.flowIndexed = value.find("Flow") != std::string::npos;
    }
  }

  // Has to come after the settings, since flowIndexed decides how TableOutflow uses the slopes:
  // outflow per volume, or t.x per unit of the table values.
  ComputeRuleSlopes(t);
}

void SP_class::ReadConnection(std::FILE* file, std::string block) {
  connection_.on = true;
  std::string line;
  bool closed = block.find('}') != std::string::npos;
  // The block may close on its first line. If the file ends before '}', closed stays false and the
  // read ends in the fatal message below.
  while (!closed && ReadRuleLine(file, line)) {
    block += "\n" + line;
    closed = block.find('}') != std::string::npos;
  }
  const char* keys[] = {"TargetReservoir", "ChannelWidth", "ChannelBottom", "ChannelLength", "RoughnessCoeff"};
  double values[5] = {0, 0, 0, 0, 0};
  bool complete = closed;
  for (int k = 0; k < 5 && complete; ++k) {
    const std::size_t at = block.find(keys[k]);
    const std::size_t equals = at == std::string::npos ? at : block.find('=', at);
    if (equals == std::string::npos) {
      complete = false;
      break;
    }
    // Cutting at ';' or the line end keeps strtod, which skips leading white space including line
    // breaks, from taking a number off the next line.
    const std::size_t end = block.find_first_of(";\n", equals + 1);
    const std::string text = block.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
    char* rest = nullptr;
    values[k] = std::strtod(text.c_str(), &rest);
    // nan and infinities are left to the ranges, which name the key.
    complete = rest != text.c_str();
  }
  // The length divides the water-surface difference; width and roughness
  // scale the flow.
  const InputRange<double> ranges[] = {{"TargetReservoir", -HUGE_VAL, HUGE_VAL},
                                       {"ChannelWidth", 0.0, HUGE_VAL},
                                       {"ChannelBottom", -HUGE_VAL, HUGE_VAL},
                                       {"ChannelLength", 0.0, HUGE_VAL, true},
                                       {"RoughnessCoeff", 0.0, HUGE_VAL}};
  for (int k = 0; k < 5 && complete; ++k) {
    if (ReportOutOfRange(*context_.log, "[abstraction_rule_reservoir_" + std::to_string(number_) + "]",
                         "HydraulicConnection of SP " + std::to_string(number_), ranges[k], values[k]))
      complete = false;
  }
  if (!complete) {
    *context_.log << "FATAL: reading HydraulicConnection parameters for SP " << number_
                  << ": some values could not be read\n" << block << "[end-entry]";
    throw 29;
  }
  // The values are stored only after all five were read and passed their ranges.
  connection_.targetReservoir = static_cast<std::int32_t>(values[0]);
  connection_.width = values[1];
  connection_.bottom = values[2];
  connection_.length = values[3];
  connection_.roughness = values[4];
}

// The entry holds the addresses of this object's members, so the object must stay in place for as
// long as other reservoirs use the registry.
void SP_class::RegisterLake(LakeRegistry& registry) {
  lakeRegistry_ = &registry;
  registry.emplace(number_, LakeRegistryEntry{&level_, &volumeRate_, &area_});
}

// Records connection_.on as it is now, so ReadSpeicherRules has to run first. Slots added by the
// resize start at 0, meaning no connection.
void SP_class::RegisterConnection(HydraulicConnectionTable& table) {
  connectionTable_ = &table;
  const std::int32_t code = context_.subbasinCode;
  if (code < 0) return;
  if (static_cast<std::size_t>(code) >= table.size()) table.resize(static_cast<std::size_t>(code) + 1, 0);
  table[static_cast<std::size_t>(code)] = connection_.on ? 1 : 0;
}

// Call this after all reservoirs have registered; a target that registers later would be reported
// as missing.
void SP_class::CheckConnectionTarget() const {
  if (!connection_.on) return;
  if (lakeRegistry_ != nullptr && lakeRegistry_->count(connection_.targetReservoir) != 0) return;
  *context_.log << "FATAL: reading HydraulicConnection parameters for SP " << number_ << ": the TargetReservoir "
                << connection_.targetReservoir << " is no reservoir of the routing descriptions" << "[end-entry]";
  throw 29;
}

double SP_class::TableOutflow(double vr, double v, double inflow, const SeasonalWeight& w, bool active) const {
  const AblaufRuleTable& t = rules_;
  const std::size_t N = static_cast<std::size_t>(t.points);
  if (N < 1) return 0.0;
  const std::size_t j = static_cast<std::size_t>(w.table);
  auto weighted = [&](const std::vector<std::vector<double>>& table, std::size_t r) {
    // With blending, table j gets the weight and table j - 1 the rest: weight 0.25 on 8 and 0.75
    // on 4 gives 5.
    return w.blended ? w.weight * table[j][r] + (1.0 - w.weight) * table[j - 1][r] : table[j][r];
  };
  double q = 0.0;
  if (!t.flowIndexed && v > t.x[N]) {
    // Above the top key the reservoir spills, whatever the rules say. A
    // one-row table has no slope: its value holds above the key.
    q = weighted(t.y, N) + (N > 1 ? (v - t.x[N]) * weighted(t.s, N - 1) : 0.0);
    if (!LakeOn()) {
      q = inflow;
    } else {
      const std::size_t entry = std::min(N, levels_.size() - 1);
      // More than 0.5 above the level of the top entry, at least the inflow is passed on, even if
      // the table gives less.
      if (VolumeToLevel(v) > levels_[entry] + 0.5) q = std::max(inflow, q);
    }
  } else if (active && N > 1) {
    // Searches from the top for the first row whose key lies below vr. With keys 100 and 200 and
    // values 5 and 15, vr = 150 gives 5 + 50 * 0.1 = 10. At or below the first key q stays 0.
    for (std::size_t r = N - 1; r >= 1; --r) {
      if (!t.flowIndexed) {
        if (vr > t.x[r]) {
          q = weighted(t.y, r) + (vr - t.x[r]) * weighted(t.s, r);
          break;
        }
      } else {
        // Here the roles are swapped: the blended table value is the key that vr is compared with,
        // and the result is read from t.x.
        const double x = weighted(t.y, r);
        if (x < vr) {
          q = t.x[r] + (vr - x) * weighted(t.s, r);
          break;
        }
      }
    }
  }
  const double cap = t.targetCap[j];
  return cap > 0.0 ? std::min(q, cap) : q;
}
