#include "control/tracerini.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "framework/diaglog.h"

namespace {

constexpr const char* kSection = "[substance_transport]";
constexpr const char* kCountPrompt = " number of tracers in ";
constexpr std::size_t kNameLength = 3;
constexpr double kNotRadioactive = -9999.0;

constexpr int kMalformedLine = 56;
constexpr int kTooManyTracers = 58;
constexpr int kNamesNotUnique = 59;

// The white space of scanf: what separates a value from the next.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Tokens of a tracer line are separated by blanks, tabs and the line end.
bool IsTokenSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsToken(std::string_view line, std::size_t at) {
  return at == 0 || IsTokenSeparator(line[at - 1]);
}

// Offset just past the first occurrence of key that starts a token and whose
// next character passes follows; npos when there is none. Matching at token
// starts only keeps words inside paths ("data/non_evaporating/") from
// counting as keys.
template <typename Follows>
std::size_t FindKey(std::string_view line, std::string_view key, Follows follows) {
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if (StartsToken(line, at) && follows(end)) return end;
  }
  return std::string_view::npos;
}

bool HasWholeToken(std::string_view line, std::string_view word) {
  return FindKey(line, word, [&](std::size_t end) {
           return end == line.size() || IsTokenSeparator(line[end]);
         }) != std::string_view::npos;
}

// A key word followed by a blank, a tab, '=' or the line end.
std::size_t FindKeyWord(std::string_view line, std::string_view word) {
  return FindKey(line, word, [&](std::size_t end) {
    return end == line.size() || IsTokenSeparator(line[end]) || line[end] == '=';
  });
}

// One of the exact forms "statcode =": the value follows the '=' directly.
std::size_t FindExactForm(std::string_view line, std::string_view form) {
  return FindKey(line, form, [](std::size_t) { return true; });
}

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// The next white-space delimited word from at on ("%s"); empty when none.
std::string_view NextWord(std::string_view text, std::size_t& at) {
  at = SkipSpace(text, at);
  const std::size_t start = at;
  while (at < text.size() && !IsSpace(text[at])) ++at;
  return text.substr(start, at - start);
}

// A number as "%lf" reads it from at on; advances at past it.
bool ScanDouble(std::string_view text, std::size_t& at, double& value) {
  const std::string rest(text.substr(at));
  char* end = nullptr;
  const double read = std::strtod(rest.c_str(), &end);
  if (end == rest.c_str()) return false;
  value = read;
  at += static_cast<std::size_t>(end - rest.c_str());
  return true;
}

// An integer as "%d" reads it; values outside 32 bits are unreadable.
bool ScanInt(std::string_view text, std::size_t at, std::int32_t& value) {
  const std::string rest(text.substr(at));
  char* end = nullptr;
  errno = 0;
  const long read = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || errno == ERANGE || read < INT32_MIN || read > INT32_MAX) return false;
  value = static_cast<std::int32_t>(read);
  return true;
}

// The first word cut to three characters, lower-cased (A-Z only), padded
// with '_' when shorter.
std::string TracerName(std::string_view line) {
  std::size_t at = 0;
  std::string name(NextWord(line, at).substr(0, kNameLength));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  name.resize(kNameLength, '_');
  return name;
}

// The next line without its newline; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  return c != EOF || !line.empty();
}

// Path and file extensions as "%299s" reads them; a longer word would be
// cut silently, so it counts as unreadable.
bool ScanText(std::string_view text, std::size_t at, std::string& value) {
  const std::string_view word = NextWord(text, at);
  if (word.empty() || word.size() > kMaxTracerTextLength) return false;
  value = word;
  return true;
}

}  // namespace

tracer_ini_class::tracer_ini_class(std::int32_t& err, DiagnosticsLog& log,
                                   const std::string& controlFileName, std::int32_t& count,
                                   TracerDescriptor*& table, const ModelObjectSettings& settings)
    : modelobject(log, [&] {
        // The base refuses a name too long for a file name by throwing; this
        // constructor reports it as a file that cannot be opened instead.
        ModelObjectSettings base = settings;
        base.controlFileName = controlFileName.size() <= kMaxPathLength ? controlFileName : std::string();
        return base;
      }()) {
  err = 0;
  try {
    SetModuleName("tracer_ini");
    log_ << "file " << "tracerini.cpp" << ", compiled at " << __DATE__ << ", " << __TIME__
         << "[end-entry]";
    ReadSection(controlFileName);
    count = tracerCount_;
    table = Table();
  } catch (int code) {
    err = code;
  } catch (const std::exception& failure) {
    log_ << "FATAL: unexpected failure while reading the tracer definitions: " << failure.what()
         << "[end-entry]";
    err = 103;
  } catch (...) {
    log_ << "FATAL: unexpected failure while reading the tracer definitions" << "[end-entry]";
    err = 103;
  }
  if (err != 0) controlFile_.reset();
}

void tracer_ini_class::ReadSection(const std::string& controlFileName) {
  if (controlFileName.size() <= kMaxPathLength) controlFile_.reset(std::fopen(controlFileName.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName << "[end-entry]";
    throw 28;
  }
  SeekSection(kSection, true);

  // "%i": a leading 0 makes the count octal ("010" is 8), as in every
  // earlier control file reader.
  std::int32_t count = 0;
  ReadControlValue(controlFile_.get(), "%i", count, kCountPrompt, controlLine_);
  // Sub-models size their per-tracer arrays 0..count.
  if (count < 0) ControlFileKeyMissing(kCountPrompt, moduleName_);
  if (count > kMaxTracerCount) {
    log_ << "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"
         << "[end-entry]";
    throw kTooManyTracers;
  }
  tracerCount_ = count;

  if (count > 0) {
    table_.assign(static_cast<std::size_t>(count) + 1, TracerDescriptor{});
    std::string line;
    for (std::int32_t i = 1; i <= count; ++i) {
      log_ << "reading parameters for tracer " << i << " ..." << "[end-entry]";
      if (!ReadLine(controlFile_.get(), line)) {
        log_ << "FATAL: error reading parameters for tracer " << i
             << ":\nthe control file ends before the line of this tracer (" << count
             << " tracers declared)" << "[end-entry]";
        throw kMalformedLine;
      }
      if (line.size() > kMaxPathLength) {
        log_ << "FATAL: error reading parameters for tracer " << i << ":\nline longer than "
             << kMaxPathLength << " characters" << "[end-entry]";
        throw kMalformedLine;
      }
      ReadTracerLine(line, i);
      log_ << "done." << "[end-entry]";
    }
  }

  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName << "[end-entry]";
    throw 11;
  }
}

void tracer_ini_class::ReadTracerLine(std::string_view line, std::int32_t i) {
  TracerDescriptor& row = table_[static_cast<std::size_t>(i)];
  row.name = TracerName(line);
  for (std::int32_t k = 1; k < i; ++k) {
    const std::string& earlier = table_[static_cast<std::size_t>(k)].name;
    if (earlier != row.name) continue;
    log_ << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
         << " and substance #" << k << " have the same\nfirst 3 chars (lowercase) in its name ("
         << row.name << " <-> " << earlier << ")\n\n--------------------------------------------------\n"
         << "[end-entry]";
    throw kNamesNotUnique;
  }

  // A switch needs one of its two words; the "non_" word wins when both stand.
  auto readSwitch = [&](std::string_view on, std::string_view off, const char* ending) {
    const bool hasOn = HasWholeToken(line, on);
    const bool hasOff = HasWholeToken(line, off);
    if (!hasOn && !hasOff) {
      log_ << "FATAL: error reading parameters for tracer " << i << ":\n need a key word \""
           << std::string(on) << "\" or \"" << std::string(off)
           << "\"\n(may be, the number of tracers (" << tracerCount_ << ending << "[end-entry]";
      throw kMalformedLine;
    }
    return hasOff ? 0 : 1;
  };
  row.radioactive = readSwitch("radioactive", "non_radioactive", ") is wrong?\n");
  row.half_time = kNotRadioactive;
  if (row.radioactive == 1) ReadHalfTime(line, i, row.half_time);
  row.evaporating = readSwitch("evaporating", "non_evaporating", ") is wrong?");

  row.min_conc = ReadConcentration(line, "min_conc", i, "");
  ReadMaxConcentration(line, i, row.max_conc);
  row.soilini = ReadConcentration(line, "soilini", i, "!");
  row.gwini = ReadConcentration(line, "gwini", i, "!");
  row.decay_factor = 0.0;
  row.statcode = ReadCode(line, "statcode", i);
  row.gridcode = ReadCode(line, "gridcode", i);
  row.path = ReadText(line, "path", i);
  row.statext = ReadText(line, "statext", i);
  row.gridext = ReadText(line, "gridext", i);
}

void tracer_ini_class::ReadHalfTime(std::string_view line, std::int32_t i, double& halfTime) {
  const std::size_t key = FindKeyWord(line, "half_time");
  if (key == std::string_view::npos) {
    log_ << "FATAL: error in tracer_info_table tracer " << i << ": need a \"" << "half_time"
         << " = xxxx d\" sequence!" << "[end-entry]";
    throw kMalformedLine;
  }
  std::size_t at = ValueAfterEquals(line, key, "half_time", i);
  double value = 0.0;
  const bool haveValue = ScanDouble(line, at, value);
  const std::string_view measure = haveValue ? NextWord(line, at) : std::string_view();
  if (!haveValue || measure.empty()) {
    log_ << "FATAL: error reading " << "half_time" << " for tracer " << i << "[end-entry]";
    throw kMalformedLine;
  }
  if (measure != "d") {
    log_ << "FATAL: error reading " << "half_time" << " for tracer " << i
         << ": no \"d\" for measure found!" << "[end-entry]";
    throw kMalformedLine;
  }
  if (!(value > 0.0)) {
    log_ << "FATAL: error in " << "half_time" << " for tracer " << i << ": must be greater than 0!"
         << "[end-entry]";
    throw kMalformedLine;
  }
  halfTime = value;
}

void tracer_ini_class::FailKeyMissing(std::string_view key, std::int32_t i) {
  log_ << "FATAL: error reading parameters for tracer " << i << ":\nneed a key word \"" << std::string(key)
       << " = xxxx\"" << "[end-entry]";
  throw kMalformedLine;
}

std::size_t tracer_ini_class::ValueAfterEquals(std::string_view line, std::size_t key,
                                                std::string_view word, std::int32_t i) {
  const std::size_t at = line.find('=', key);
  if (at != std::string_view::npos) return at + 1;
  log_ << "FATAL: error reading " << std::string(word) << " for tracer " << i << ": no \""
       << std::string(word) << " =\" found!" << "[end-entry]";
  throw kMalformedLine;
}

double tracer_ini_class::ReadConcentration(std::string_view line, std::string_view key, std::int32_t i,
                                           std::string_view unreadableEnd) {
  const std::size_t found = FindKeyWord(line, key);
  if (found == std::string_view::npos) FailKeyMissing(key, i);
  std::size_t at = ValueAfterEquals(line, found, key, i);
  double value = 0.0;
  if (!ScanDouble(line, at, value)) {
    log_ << "FATAL: error reading " << std::string(key) << " for tracer " << i << std::string(unreadableEnd)
         << "[end-entry]";
    throw kMalformedLine;
  }
  return value;
}

void tracer_ini_class::ReadMaxConcentration(std::string_view line, std::int32_t i, double& maxConc) {
  const std::size_t found = FindKeyWord(line, "max_conc");
  if (found == std::string_view::npos) FailKeyMissing("max_conc", i);
  std::size_t at = ValueAfterEquals(line, found, "max_conc", i);
  // Kept: an unreadable number leaves max_conc at 0 without a message, and
  // the unit is only checked, not kept.
  if (!ScanDouble(line, at, maxConc)) return;
  const std::string_view unit = NextWord(line, at);
  if (unit.empty() || unit == "mg/l" || unit == "g/l" || unit == "kg/kg" || unit == "Kg/Kg") return;
  log_ << "FATAL: error reading max_conc for tracer " << i
       << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: "
       << std::string(unit) << "[end-entry]";
  throw kMalformedLine;
}

std::size_t tracer_ini_class::FindExactFormOrFail(std::string_view line, std::string_view key,
                                                   std::int32_t i) {
  const std::string form = std::string(key) + " =";
  const std::size_t at = FindExactForm(line, form);
  if (at != std::string_view::npos) return at;
  log_ << "FATAL: error reading " << std::string(key) << " for tracer " << i << ":\nneed a key word \""
       << form << " xxxx\"" << "[end-entry]";
  throw kMalformedLine;
}

void tracer_ini_class::FailUnreadable(std::string_view key, std::int32_t i) {
  log_ << "FATAL: error reading " << std::string(key) << " for tracer " << i << "!" << "[end-entry]";
  throw kMalformedLine;
}

std::int32_t tracer_ini_class::ReadCode(std::string_view line, std::string_view key, std::int32_t i) {
  std::int32_t value = 0;
  if (!ScanInt(line, FindExactFormOrFail(line, key, i), value)) FailUnreadable(key, i);
  return value;
}

std::string tracer_ini_class::ReadText(std::string_view line, std::string_view key, std::int32_t i) {
  std::string value;
  if (!ScanText(line, FindExactFormOrFail(line, key, i), value)) FailUnreadable(key, i);
  return value;
}

void tracer_ini_class::Release() {
  // Sub-models that still hold the rows must not run after this.
  std::vector<TracerDescriptor>().swap(table_);
  tracerCount_ = 0;
  modelobject::Release();
}
