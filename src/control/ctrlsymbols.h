#pragma once
// Expansion of a control file into its ".intern" copy: "$set" symbols are
// substituted, comments cut off, "//" joins closed up and the column-1
// definitions left out. Every component reads only the copy.

#include <string>
#include <vector>

class DiagnosticsLog;

// Kept: control files are checked against these limits by earlier runs.
constexpr std::size_t kMaxControlSymbols = 1999;
constexpr std::size_t kMaxSymbolTextLength = 299;  // names and expanded values
// An expanded line as handed to SubstituteSymbols, leading blank and line end
// included; lines that need no expansion may be longer.
constexpr std::size_t kMaxExpandedLineLength = 2400;

struct ControlSymbol {
  std::string name;  // with its leading '$'
  std::string value;  // already expanded
};

// Symbol i of the control file is entry i - 1.
using ControlSymbolTable = std::vector<ControlSymbol>;

// Treats one line in place: cuts a comment ('#' past the first character,
// dropping the character before it too), returns a line holding "$set" as it
// then stands, otherwise replaces every reference by its value and closes up
// every "//". Uses symbols 1..count. An undefined symbol, a reference that
// leads back to a symbol it came from, an inserted value that grows past
// kMaxSymbolTextLength or a line that grows past kMaxExpandedLineLength is
// logged as FATAL naming lineNumber and thrown as 17, as soon as it is seen.
std::string& SubstituteSymbols(DiagnosticsLog& log, std::string& line, int lineNumber,
                               const ControlSymbolTable& symbols, int count);

// Reads the control file source, writes "<source>.intern" and sets
// destination to that name. Throws 28 when a file cannot be opened or the
// source rewound, 11 when one cannot be closed, 17 for undefined or
// self-referring symbols and for symbol tables past their limits.
void CompileControlFileSymbols(DiagnosticsLog& log, const std::string& source,
                               std::string& destination);
