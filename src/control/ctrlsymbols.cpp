#include "control/ctrlsymbols.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "framework/diaglog.h"

namespace {

constexpr auto npos = std::string::npos;
constexpr const char* kRule = "-----------------------------------------------------------";

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One control-file entry in the shape users know from the undefined-symbol
// report: what went wrong, the line number and the text as it stood.
[[noreturn]] void SymbolError(DiagnosticsLog& log, const std::string& what, int lineNumber,
                              const std::string& line) {
  log << "FATAL: \n" << kRule << "\npossible error in control file!\n" << what << "at line "
      << lineNumber << ":\n" << line << "\n\n" << kRule << "\n" << "[end-entry]";
  throw 17;
}

[[noreturn]] void FileError(DiagnosticsLog& log, const char* what, const std::string& name, int code) {
  log << what << name << "[end-entry]";
  throw code;
}

// Replaces references from the first '$' on until none is left. Values
// inserted for a reference are expanded in turn; `open` holds the inserted
// values that enclose the current '$' (start, end offset, symbol), so a
// reference that leads back to one of them, or to the symbol being defined, is
// a cycle and would never end. Values holding "$set" are stored unexpanded and
// may double at every level, so the limits are checked before each
// replacement: the whole text (a definition's value, or a line) and every
// inserted value expanded so far.
void ExpandReferences(DiagnosticsLog& log, std::string& line, int lineNumber,
                      const ControlSymbolTable& symbols, int count, int defining,
                      const std::string& definition) {
  struct Inserted {
    std::size_t start;
    std::size_t end;
    int symbol;
  };
  std::vector<Inserted> open;
  for (std::size_t dollar = line.find('$'); dollar != npos; dollar = line.find('$', dollar)) {
    // Text before the first '$' never changes, so dollar never decreases.
    while (!open.empty() && dollar >= open.back().end) open.pop_back();
    std::size_t wordEnd = dollar;
    while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
    std::string_view word(line.data() + dollar, wordEnd - dollar);
    word = word.substr(0, word.find("//"));
    word = word.substr(0, word.find(';'));

    int found = 0;
    for (int i = 1; i <= count && found == 0; ++i)
      if (symbols[i - 1].name == word) found = i;
    if (found == 0) SymbolError(log, "undefined symbol ", lineNumber, line);
    const bool cycle = found == defining || std::any_of(open.begin(), open.end(), [&](const Inserted& o) {
                         return o.symbol == found;
                       });
    if (cycle)
      SymbolError(log, "symbol " + symbols[found - 1].name + " refers to itself ", lineNumber, line);

    const std::string& value = symbols[found - 1].value;
    const std::size_t nameLength = word.size();
    const std::size_t grown = value.size() - std::min(value.size(), nameLength);
    if (defining != 0 && line.size() - nameLength + value.size() > kMaxSymbolTextLength)
      SymbolError(log, "value of symbol " + symbols[defining - 1].name + " longer than 299 characters ",
                  lineNumber, definition);
    if (defining == 0 && line.size() - nameLength + value.size() > kMaxExpandedLineLength)
      SymbolError(log, "expanded line longer than 2400 characters ", lineNumber, line);
    // The outermost open value encloses all others.
    if (!open.empty() && open.front().end + grown - open.front().start > kMaxSymbolTextLength)
      SymbolError(log, "value of symbol " + symbols[open.front().symbol - 1].name +
                           " longer than 299 characters ",
                  lineNumber, line);
    line.replace(dollar, nameLength, value);
    for (Inserted& o : open) o.end = std::max(o.end, dollar + nameLength) - nameLength + value.size();
    open.push_back({dollar, dollar + value.size(), found});
  }
}

// definition is the whole definition line while a value is expanded
// (defining > 0), for its messages.
std::string& Substitute(DiagnosticsLog& log, std::string& line, int lineNumber,
                        const ControlSymbolTable& symbols, int count, int defining,
                        const std::string& definition = {}) {
  // A '#' also takes the character before it (normally a blank); control
  // files are written around that.
  const std::size_t hash = line.find('#');
  if (hash != npos && hash > 0) {
    line.resize(hash);
    line[hash - 1] = '\n';
  }
  if (line.find("$set") != npos) return line;
  ExpandReferences(log, line, lineNumber, symbols, count, defining, definition);
  for (std::size_t join = line.find("//"); join != npos; join = line.find("//")) line.erase(join, 2);
  return line;
}

// Numbers and the texts of infinities and NaNs repeat legitimately.
bool MayRepeatSilently(const std::string& value) {
  for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    if (value.find(special) != npos) return true;
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return end == value.c_str() + value.size();
}

void WarnEqualValues(DiagnosticsLog& log, const ControlSymbol& earlier, const ControlSymbol& defined) {
  log << "INFO: \n------------------------ WARNING --------------------------"
      << "\npossible error in control file!\n"
      << "content of symbol " << earlier.name << " is the same as symbol " << defined.name
      << ", \n (which is: " << earlier.value << ").\n"
      << "this may lead to collusions!"
      << "\n-----------------------------------------------------------\n"
      << "[end-entry]";
}

// line is the definition with its leading blank: "$set", name, "=", value.
void DefineSymbol(DiagnosticsLog& log, const std::string& line, int lineNumber,
                  ControlSymbolTable& symbols) {
  if (symbols.size() >= kMaxControlSymbols)
    SymbolError(log, "more than 1999 symbols defined, ", lineNumber, line);
  std::istringstream words(line);
  std::string setWord, name, equalsWord, value;
  words >> setWord >> name >> equalsWord >> value;
  if (name.size() > kMaxSymbolTextLength)
    SymbolError(log, "symbol name longer than 299 characters ", lineNumber, line);

  symbols.push_back({name, {}});
  const int k = static_cast<int>(symbols.size());
  Substitute(log, value, lineNumber, symbols, k, k, line);
  if (value.size() > kMaxSymbolTextLength)
    SymbolError(log, "value of symbol " + name + " longer than 299 characters ", lineNumber, line);
  symbols.back().value = value;

  if (MayRepeatSilently(value)) return;
  for (int j = 1; j < k; ++j)
    if (symbols[j - 1].value == value) WarnEqualValues(log, symbols[j - 1], symbols.back());
}

// One whole line with its line end when it has one; false at the end.
bool ReadLine(std::istream& in, std::string& text) {
  if (!std::getline(in, text)) return false;
  if (!in.eof()) text.push_back('\n');
  return true;
}

}  // namespace

std::string& SubstituteSymbols(DiagnosticsLog& log, std::string& line, int lineNumber,
                               const ControlSymbolTable& symbols, int count) {
  return Substitute(log, line, lineNumber, symbols, count, 0);
}

void CompileControlFileSymbols(DiagnosticsLog& log, const std::string& source,
                               std::string& destination) {
  log << "compiling symbols in control file " << source << "[end-entry]";
  destination = source + ".intern";
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) FileError(log, "FATAL: error opening ", source, 28);

  // The blank in front puts every '$' and '#' of the text at position 1 or
  // later, so column-1 references and comments are treated like any other.
  ControlSymbolTable symbols;
  std::string text, line;
  int lineNumber = 0;
  while (ReadLine(in, text)) {
    ++lineNumber;
    if (text.front() == '#') continue;
    line = " " + text;
    if (line.find("$set") != npos) DefineSymbol(log, line, lineNumber, symbols);
  }
  // A read error would leave a copy that is silently short.
  if (in.bad()) FileError(log, "FATAL: error reading ", source, 28);
  in.clear();
  in.seekg(0);
  if (!in) FileError(log, "FATAL: error rewinding ", source, 28);

  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) FileError(log, "FATAL: error opening ", destination, 28);
  const int count = static_cast<int>(symbols.size());
  lineNumber = 0;
  while (ReadLine(in, text)) {
    ++lineNumber;
    line = " " + text;
    Substitute(log, line, lineNumber, symbols, count, 0);
    // Column-1 definitions stay out of the copy.
    if (line.size() > 1 && line[1] == '$') continue;
    if (line.size() > 1) out.write(line.data() + 1, static_cast<std::streamsize>(line.size() - 1));
  }
  if (in.bad()) FileError(log, "FATAL: error reading ", source, 28);
  in.close();
  // A failed write shows here too: the copy must never be silently short.
  out.close();
  if (out.fail()) FileError(log, "FATAL: error closing ", destination, 11);
}
