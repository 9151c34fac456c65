/*
 * Reads parameter tables out of a control file as plain text and stops the run on lines that do
 * not belong there. Lines or line pieces come from the open file, pieces are joined until a block
 * entry has its closing brace, and the text between "=" and ";" is then scanned item by item, with
 * an offset that a failed number read leaves alone. A look past the current line puts the file
 * position back when reading has to go on from there. The Refuse functions write one FATAL line
 * and throw the caller's code as int.
 */
#include "tables/tabletext.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "framework/diaglog.h"

bool ReadTableLinePiece(std::FILE* file, std::string& piece, std::size_t maxLength) {
  piece.clear();
  int c;
  // The length is tested before getc, so at the limit no character is taken from the file and
  // lost; it starts the next piece. c is an int because EOF must differ from every byte value.
  while (piece.size() < maxLength && (c = std::getc(file)) != EOF) {
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool ReadWholeTableLine(std::FILE* file, std::string& line) {
  return ReadTableLinePiece(file, line, std::string::npos);
}

bool CompleteTableBlock(std::FILE* file, std::string& block, std::size_t pieceLength) {
  std::string piece;
  // The text at hand is tested first, so an entry that already holds its "}" reads nothing more
  // from the file.
  while (block.find('}') == std::string::npos) {
    if (!ReadTableLinePiece(file, piece, pieceLength)) return false;
    block += piece;
  }
  return true;
}

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// With the text "depth = 0.3 0.5; k = 2" and from just behind "depth", the result is " 0.3 0.5".
// The blanks stay, since the number and word scanners skip them.
std::string TableValueText(const std::string& text, std::size_t from) {
  const std::size_t equals = text.find('=', from);
  if (equals == std::string::npos) return {};
  const std::size_t semicolon = text.find(';', equals + 1);
  return text.substr(equals + 1, semicolon == std::string::npos ? std::string::npos
                                                                 : semicolon - equals - 1);
}

std::optional<std::string> FindTableValueText(const std::string& text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return TableValueText(text, at + key.size());
}

bool ScanTableInt(const std::string& text, std::size_t& pos, std::int64_t& value) {
  if (pos >= text.size()) return false;
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it, so an ERANGE left by an earlier
  // call would refuse a good number.
  errno = 0;
  const long long read = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  value = read;
  pos += static_cast<std::size_t>(end - start);
  return true;
}

bool ScanTableInt(const std::string& text, std::size_t& pos, std::int32_t& value) {
  // The scan works on a copy of pos because the 64-bit read can succeed where the range check
  // fails: 3000000000 is read, then refused, and pos still stands before it.
  std::size_t at = pos;
  std::int64_t wide = 0;
  if (!ScanTableInt(text, at, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  value = static_cast<std::int32_t>(wide);
  pos = at;
  return true;
}

bool ScanTableDouble(const std::string& text, std::size_t& pos, double& value) {
  if (pos >= text.size()) return false;
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  const double read = std::strtod(start, &end);
  // strtod leaves end at start when no number begins there. Text behind a number is left for the
  // next read: "0.5 mm" stops before " mm".
  if (end == start) return false;
  value = read;
  pos += static_cast<std::size_t>(end - start);
  return true;
}

// A NUL byte ends the text, as it ends a C string.
bool TableValueScanner::AtEnd() {
  while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  return at_ >= text_.size() || text_[at_] == '\0';
}

bool TableValueScanner::Word(std::string& target) {
  // Called only to skip the white space. Its result is not needed, as at the end of the text no
  // character is taken and the test below returns false.
  AtEnd();
  const std::size_t start = at_;
  while (at_ < text_.size() && text_[at_] != '\0' &&
         !std::isspace(static_cast<unsigned char>(text_[at_])))
    ++at_;
  if (at_ == start) return false;
  target.assign(text_, start, at_ - start);
  return true;
}

bool IsSectionHeaderLine(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
  return at < line.size() && line[at] == '[';
}

std::optional<std::string> TableEndAt(std::FILE* file, const std::string& line) {
  if (IsSectionHeaderLine(line)) return line;
  const auto isBlank = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  };
  if (!isBlank(line)) return std::nullopt;
  std::fpos_t entry;
  // The position is taken before the look ahead, so that a blank line between two entries costs
  // nothing: the next entry is read again from here. If it cannot be taken, nothing is read ahead
  // and the table counts as going on.
  if (std::fgetpos(file, &entry) != 0) return std::nullopt;
  std::string next;
  while (ReadWholeTableLine(file, next)) {
    if (IsSectionHeaderLine(next)) return next;
    if (!isBlank(next)) {
      std::fsetpos(file, &entry);
      return std::nullopt;
    }
  }
  // The empty string means the end of the file and differs from nullopt, so callers must test the
  // optional before its text.
  return std::string();
}

// A header that is not empty must contain "[", because the message cuts it from there. The tail is
// trimmed first, which leaves the offset of "[" valid: "  [soil_table]\r\n" is shown as
// "[soil_table]".
void RefuseShortTable(DiagnosticsLog& log, std::string_view table, std::int64_t count, std::int64_t entriesRead,
                      std::string_view header, int code) {
  log << "FATAL: " << std::string(table) << ": the count asks for " << count << " entries, but only "
      << entriesRead << " come before "
      << (header.empty() ? std::string("the end of the file")
                         : "the next section header " +
                               std::string(header.substr(0, header.find_last_not_of(" \t\r\n") + 1)
                                               .substr(header.find('['))))
      << "[end-entry]";
  throw code;
}

namespace {

bool IsBlankText(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// The key of a "key = value" statement, blanks around it dropped; empty
// without "=".
std::string_view StatementKey(std::string_view statement) {
  const std::size_t equals = statement.find('=');
  if (equals == std::string_view::npos) return {};
  std::string_view key = statement.substr(0, equals);
  const std::size_t first = key.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // The result is a view into the caller's text and must not outlive it. " layers = 3" gives
  // "layers"; "= 3" gives an empty key, just like a statement without "=".
  key.remove_prefix(first);
  return key.substr(0, key.find_last_not_of(" \t\r\n") + 1);
}

// Line number in the file of the position at (1 for its first line).
std::int64_t LineNumberAt(std::FILE* file, long at) {
  std::int64_t line = 1;
  // Counts from the start of the file and leaves the position at the offset it was given, so a
  // caller that reads on must restore its own.
  std::rewind(file);
  for (long k = 0; k < at; ++k) {
    const int c = std::getc(file);
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  return line;
}

[[noreturn]] void RefuseStrayLine(DiagnosticsLog& log, std::FILE* file, long textStart, std::string_view table,
                                  std::string_view text, std::size_t at, int code) {
  // The test for 0 keeps at - 1 from wrapping round. When no line feed comes before, rfind gives
  // npos, and adding 1 makes that 0, the start of the text.
  const std::size_t lineStart = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
  const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
  const std::int64_t linesBefore = std::count(text.begin(), text.begin() + static_cast<long>(lineStart), '\n');
  const std::int64_t line = textStart < 0 ? linesBefore + 1 : LineNumberAt(file, textStart) + linesBefore;
  log << "FATAL: " << std::string(table) << ", line " << line
      << ": neither an entry, a known key, a comment nor blank: "
      << TrimLineEnd(std::string(text.substr(lineStart, lineEnd - lineStart))) << "[end-entry]";
  throw code;
}

}  // namespace

void RefuseUnknownBlockStatements(DiagnosticsLog& log, std::FILE* file, long blockStart, std::string_view table,
                                  const std::string& block, const std::function<bool(std::string_view)>& isKey,
                                  int code) {
  const std::size_t open = block.find('{');
  if (open == std::string::npos) return;
  // What follows the closing brace on its line is searched for keys like the
  // block, so it is held to the same rules; the brace ends a statement.
  std::string text = block;
  // The swap keeps the length, so an offset found in text is valid in block too, and the message
  // can show the line with its real brace.
  if (const std::size_t close = text.find('}', open); close != std::string::npos) text[close] = ';';
  std::size_t start = open + 1;
  while (start < text.size()) {
    // A last statement without ";" runs to the end of the text and is checked as well.
    const std::size_t end = std::min(text.find(';', start), text.size());
    std::size_t at = start;
    // Comment lines before a statement belong to no key.
    for (;;) {
      at = text.find_first_not_of(" \t\r\n\v\f", at);
      if (at >= end || text[at] != '#') break;
      at = text.find('\n', at);
      if (at == std::string::npos || at >= end) break;
    }
    if (at < end && !IsBlankText(std::string_view(text).substr(at, end - at))) {
      const std::string_view key = StatementKey(std::string_view(text).substr(at, end - at));
      // The offset at, not start, is passed on: start may still lie on the line of the previous
      // ";", while at is where the statement itself begins.
      if (key.empty() || !isKey(key)) RefuseStrayLine(log, file, blockStart, table, block, at, code);
    }
    start = end + 1;
  }
}

void RefuseLinesAfterTable(DiagnosticsLog& log, std::FILE* file, std::string_view table, int code) {
  const long start = std::ftell(file);
  std::string line;
  // Follows the start of each line, since the message derives the line number from the file offset
  // of the text it is given.
  long lineStart = start;
  while (ReadWholeTableLine(file, line)) {
    if (IsSectionHeaderLine(line)) break;
    const std::size_t first = line.find_first_not_of(" \t\r\n\v\f");
    if (first != std::string::npos && line[first] != '#') RefuseStrayLine(log, file, lineStart, table, line, first, code);
    lineStart = std::ftell(file);
  }
  // Reached only when no line was refused. The seek also clears the end-of-file state that reading
  // up to the end has set.
  std::fseek(file, start, SEEK_SET);
}
