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

struct ControlSymbol {
  std::string name;  // with its leading '$'
  std::string value;  // already expanded
};

// Symbol i of the control file is entry i - 1.
using ControlSymbolTable = std::vector<ControlSymbol>;

// Treats one line in place: cuts a comment ('#' past the first character,
// dropping the character before it too), returns a line holding "$set" as it
// then stands, otherwise replaces every reference by its value and closes up
// every "//". Uses symbols 1..count. An undefined symbol or a reference that
// leads back to a symbol it came from is logged as FATAL naming lineNumber and
// thrown as 17.
std::string& SubstituteSymbols(DiagnosticsLog& log, std::string& line, int lineNumber,
                               const ControlSymbolTable& symbols, int count);

// Reads the control file source, writes "<source>.intern" and sets
// destination to that name. Throws 28 when a file cannot be opened or the
// source rewound, 11 when one cannot be closed, 17 for undefined or
// self-referring symbols and for symbol tables past their limits.
void CompileControlFileSymbols(DiagnosticsLog& log, const std::string& source,
                               std::string& destination);
