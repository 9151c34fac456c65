/*
 * Reads the formula block of the silting-up section and cuts it into single statements.
 * ReadStatementBlock looks for the key word, gathers lines until both brackets are in one text,
 * and passes what lies between them to SplitStatements, whose result decides whether the search
 * goes on.
 */
#include "surface/siltup_block.h"

#include <algorithm>

#include "control/ctrllines.h"

namespace {

constexpr std::string_view kKeyWord = "SiltingUpExpressions";

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool OnlyLineSpace(std::string_view text) { return std::all_of(text.begin(), text.end(), IsLineSpace); }

}  // namespace

bool SplitStatements(std::string_view block, std::vector<std::string>& statements) {
  if (block.find(';') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t end = block.find(';'); end != std::string_view::npos; end = block.find(';', start)) {
    std::string statement;
    // Blanks go inside a statement too: " X = 1 ;Y=2; Z" gives "X=1" and "Y=2", and the unended Z
    // is lost.
    for (char c : block.substr(start, end - start))
      if (!IsLineSpace(c)) statement += c;
    statements.push_back(std::move(statement));
    start = end + 1;
  }
  return true;
}

StatementBlockStatus ReadStatementBlock(std::FILE* file, std::vector<std::string>& statements) {
  statements.clear();
  std::string line;
  while (ReadControlLine(file, line)) {
    if (line.compare(0, kKeyWord.size(), kKeyWord) != 0) {
      // Any other line is passed over, but a blank line or the last line
      // ends the search.
      if (line.empty() || line[0] == '\n' || line.back() != '\n') break;
      continue;
    }
    std::string text = line.substr(kKeyWord.size());
    std::string piece = text;
    while (piece.find('{') == std::string::npos) {
      if (!OnlyLineSpace(piece) || !ReadControlLine(file, piece)) return StatementBlockStatus::kNoOpeningBracket;
      text += piece;
    }
    const std::size_t open = text.find('{');
    // Searching from the opening bracket ignores a "}" standing before it.
    while (text.find('}', open) == std::string::npos) {
      if (!ReadControlLine(file, piece)) return StatementBlockStatus::kNoClosingBracket;
      text += piece;
    }
    const std::size_t close = text.find('}', open);
    // For "{A;}" the brackets are at 0 and 3, so the two characters "A;" are split. A block
    // without ";" is passed over and the search continues on the next line.
    if (SplitStatements(std::string_view(text).substr(open + 1, close - open - 1), statements))
      return StatementBlockStatus::kFound;
  }
  return StatementBlockStatus::kNotFound;
}
