#include "framework/ctrlread.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "framework/diaglog.h"
#include "framework/modelobj.h"

bool PrefixDefaultPath(std::string_view directory, std::string& name) {
  const bool prefix = !directory.empty() && (name.empty() || (name[0] != '/' && name[0] != '~'));
  const std::size_t resultLength = prefix ? directory.size() + name.size() : name.size();
  if (resultLength > kMaxPathLength) return false;
  if (prefix) name.insert(0, directory);
  return true;
}

namespace {

// A quote preceded by a backslash is escaped, unless that backslash is itself
// escaped.
bool IsEscapedQuote(std::string_view text, std::size_t quote) {
  if (text[quote - 1] != '\\') return false;
  return quote < 2 || text[quote - 2] != '\\';
}

}  // namespace

std::size_t SplitTokens(std::string_view text, std::string_view delimiters,
                        std::vector<std::string>& tokens, bool keepEmpty) {
  constexpr auto npos = std::string_view::npos;
  const bool quotesAreTokens = delimiters.find('"') == npos;
  std::size_t p = text.find_first_not_of(delimiters);
  if (p == npos) {
    if (!keepEmpty) return tokens.size();
    p = std::min(text.find_first_of(delimiters), text.size());
  }
  bool first = true;
  while (p < text.size() || first) {
    first = false;
    std::size_t end;  // just after the token
    if (p < text.size() && quotesAreTokens && text[p] == '"') {
      std::size_t close = p + 1;
      while (close < text.size() && !(text[close] == '"' && !IsEscapedQuote(text, close))) ++close;
      if (close >= text.size()) {
        tokens.emplace_back(text.substr(p));
        return tokens.size();
      }
      end = close + 1;
    } else {
      end = std::min(text.find_first_of(delimiters, p), text.size());
    }
    tokens.emplace_back(text.substr(p, end - p));
    // The character at end is skipped whatever it is: the delimiter that ended
    // an unquoted token, or the one after a closing quote.
    if (end + 1 >= text.size()) break;
    p = text.find_first_not_of(delimiters, end + 1);
    if (p == npos) break;
  }
  if (keepEmpty && !text.empty() && delimiters.find(text.back()) != npos) tokens.emplace_back();
  return tokens.size();
}

std::int32_t FindSubstringOffset(std::string_view text, std::string_view pattern) {
  const std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at);
}

std::string& CutSubstringInPlace(std::string& buffer, int start, int length) {
  if (start < 0 || length < 0 || static_cast<std::size_t>(start) > buffer.size()) return buffer;
  // length + 1 characters are kept: the end offset is inclusive.
  buffer = buffer.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length) + 1);
  return buffer;
}

// Positional control-file reading of modelobject.

namespace {

// The most characters the hint after a failed read shows of the next word.
constexpr int kHintWordLength = 999;

// A format split at its conversions: each piece holds the literal text
// before one conversion and the conversion itself; the tail follows the last.
struct FormatPiece {
  std::string literal;
  std::string conversion;  // e.g. "%lf"
  std::size_t width = 0;   // 0 when none is given
  char type = 0;
  std::string length;      // "", "l" or "ll"
};

std::vector<FormatPiece> SplitFormat(const char* format, std::string& tail) {
  std::vector<FormatPiece> pieces;
  std::string literal;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      literal += *p;
      continue;
    }
    if (p[1] == '%') {
      literal += "%%";
      ++p;
      continue;
    }
    FormatPiece piece;
    piece.literal = literal;
    literal.clear();
    const char* start = p++;
    while (std::isdigit(static_cast<unsigned char>(*p))) piece.width = piece.width * 10 + static_cast<std::size_t>(*p++ - '0');
    while (*p == 'l') piece.length += *p++;
    if (*p == '\0' || piece.length.size() > 2) throw std::invalid_argument(std::string("unsupported control format ") + format);
    piece.type = *p;
    piece.conversion.assign(start, p + 1);
    pieces.push_back(piece);
  }
  tail = literal;
  return pieces;
}

// No setting of any section may be nan or infinite; "%lf" takes them. The
// key is the label without the words that lead to the module name ("DDF
// for ", "idw-weight in "). True after logging the refusal.
bool ReportNonFiniteControlValue(DiagnosticsLog& log, const std::string& controlFileName,
                                 const std::string& section, bool isFloat, const void* target,
                                 const std::string& label) {
  const double value = isFloat ? *static_cast<const float*>(target) : *static_cast<const double*>(target);
  if (std::isfinite(value)) return false;
  std::string key = label;
  const auto trim = [&key] {
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
  };
  trim();
  if (key.ends_with(" for")) key.resize(key.size() - 4);
  else if (key.ends_with(" fuer")) key.resize(key.size() - 5);
  else if (key.ends_with(" in")) key.resize(key.size() - 3);
  trim();
  key.erase(0, std::min(key.size(), key.find_first_not_of(" \t")));
  log << "FATAL: " << controlFileName << ", " << section << ", " << key << ": " << value
      << " is not a finite number" << "[end-entry]";
  return true;
}

}  // namespace

void modelobject::ControlFileKeyMissing(const std::string& first, const std::string& second) {
  log_ << "FATAL: error in control file, " << first << "; " << second << "not found!" << "[end-entry]";
  throw 17;
}

void modelobject::WriteError(const std::string& fileName, int code) {
  log_ << "FATAL: write error " << fileName << " ! (" << code << ")" << "[end-entry]";
  throw 18;
}

void modelobject::ReadError(const std::string& fileName, int code) {
  log_ << "FATAL: read error " << fileName << " ! (" << code << ")" << "[end-entry]";
  throw 19;
}

int modelobject::ReadControlValues(std::FILE* file, const char* format, ControlTarget* targets,
                                   std::size_t count, const std::string& label,
                                   std::string& restOfLine, bool hints) {
  std::string tail;
  const std::vector<FormatPiece> pieces = SplitFormat(format, tail);
  if (pieces.size() != count) throw std::invalid_argument(std::string("control format does not match its targets: ") + format);
  using Kind = ControlTarget::Kind;
  auto fits = [](const FormatPiece& piece, Kind kind) {
    const bool integer = piece.type == 'd' || piece.type == 'i';
    const bool real = piece.type == 'f' || piece.type == 'e' || piece.type == 'g';
    switch (kind) {
      case Kind::kInt: return integer && piece.length.empty();
      case Kind::kLong: return integer && piece.length == "l";
      case Kind::kLongLong: return integer && piece.length == "ll";
      case Kind::kFloat: return real && piece.length.empty();
      case Kind::kDouble: return real && piece.length == "l";
      case Kind::kText: return piece.type == 's' && piece.length.empty();
    }
    return false;
  };
  for (std::size_t i = 0; i < count; ++i)
    if (!fits(pieces[i], targets[i].kind))
      throw std::invalid_argument(std::string("control format does not match its targets: ") + format);

  // One fscanf per conversion keeps scanf's semantics ("%d" on "1.5" reads 1
  // and leaves ".5") while a word can be checked for its length in between.
  int converted = 0;
  if (file != nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      const FormatPiece& piece = pieces[i];
      const ControlTarget& target = targets[i];
      int got = 0;
      if (target.kind == ControlTarget::Kind::kText) {
        // A width the format gives itself splits a word as scanf does; the
        // capacity limit refuses a longer word instead.
        const bool capacityLimited = piece.width == 0 || piece.width > target.maxLength;
        const std::size_t width = capacityLimited ? target.maxLength : piece.width;
        std::string word(width + 1, '\0');
        const std::string bounded = piece.literal + "%" + std::to_string(width) + "s";
        got = std::fscanf(file, bounded.c_str(), word.data());
        if (got == 1) {
          const int next = std::fgetc(file);
          if (next != EOF) std::ungetc(next, file);
          if (capacityLimited && next != EOF && !std::isspace(next)) got = 0;
          else *static_cast<std::string*>(target.value) = word.c_str();
        }
      } else {
        const std::string single = piece.literal + piece.conversion;
        got = std::fscanf(file, single.c_str(), target.value);
        const bool real = target.kind == ControlTarget::Kind::kFloat || target.kind == ControlTarget::Kind::kDouble;
        if (got == 1 && real &&
            ReportNonFiniteControlValue(log_, controlFileName_,
                                        sectionHeader_.empty() ? "[" + moduleName_ + "]" : sectionHeader_,
                                        target.kind == ControlTarget::Kind::kFloat, target.value, label))
          ControlFileKeyMissing(label, moduleName_);
      }
      if (got != 1) break;
      ++converted;
    }
    if (converted == static_cast<int>(count) && !tail.empty()) std::fscanf(file, tail.c_str());
  }

  if (converted != static_cast<int>(count)) {
    if (hints) {
      log_ << "--> In ." << "\n" << "  Next line in Tarvel control file: " << "[end-entry]";
      std::string word(kHintWordLength + 1, '\0');
      if (file == nullptr || std::fscanf(file, "%999s", word.data()) != 1) word[0] = '\0';
      log_ << std::string(word.c_str()) << "[end-entry]";
    }
    ControlFileKeyMissing(label, moduleName_);
  }

  // The rest of the line; a longer rest stays where the next read begins.
  std::string line(kMaxPathLength, '\0');
  restOfLine = std::fgets(line.data(), static_cast<int>(kMaxPathLength), file) != nullptr ? line.c_str() : "";
  return converted;
}

bool modelobject::SeekSection(const std::string& header, bool required) {
  std::FILE* file = controlFile_.get();
  bool found = false;
  if (file != nullptr) {
    std::rewind(file);
    // Only the first word of each line is compared; a longer line's rest
    // (beyond 2399 characters) is read as a line of its own.
    std::string word(kMaxPathLength, '\0');
    std::string line(kMaxPathLength, '\0');
    bool readOk = true;
    while (std::string_view(word.c_str()) != header && !std::feof(file) && readOk) {
      readOk = std::fscanf(file, "%2399s", word.data()) == 1;
      if (readOk && std::fgets(line.data(), static_cast<int>(kMaxPathLength), file) == nullptr) line[0] = '\0';
    }
    // The end-of-file state decides: a header on a last line without a
    // newline counts as missing.
    found = !std::feof(file) && std::string_view(word.c_str()) == header;
  }
  if (found) sectionHeader_ = header;
  if (!found && required) ControlFileKeyMissing(header, "(EOF)");
  return found;
}

void modelobject::ApplyDefaultPath(const std::string& directory, std::string& name) {
  if (PrefixDefaultPath(directory, name)) return;
  log_ << "FATAL: file name longer than 2400 characters: " << directory << name << "[end-entry]";
  throw 1;
}
