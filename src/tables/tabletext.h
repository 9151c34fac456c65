#pragma once
// Text reading shared by the parameter-table readers: control-file lines,
// key values and sequential numbers.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class DiagnosticsLog;

// Block-entry lines are read in pieces of this many characters at most
// (newline included); the rest of a longer line is the next piece.
inline constexpr std::size_t kTableLinePieceLength = 2399;

// Reads the next line piece of at most maxLength characters, newline
// included when it fits; false at the end of the file with nothing read.
bool ReadTableLinePiece(std::FILE* file, std::string& piece,
                        std::size_t maxLength = kTableLinePieceLength);

// The next line of any length, newline included when there is one.
bool ReadWholeTableLine(std::FILE* file, std::string& line);

// Appends line pieces until the text holds a "}"; false at the end of the
// file before that, with what was read appended.
bool CompleteTableBlock(std::FILE* file, std::string& block,
                        std::size_t pieceLength = kTableLinePieceLength);

std::string TrimLineEnd(std::string text);

// True for a line whose first character after white space is "[": the next
// section of the control file, not a table entry.
bool IsSectionHeaderLine(std::string_view line);

// Whether the entries of a table end at the line just read: it is a section
// header, or it is blank and so is every line up to a section header or the
// end of the file. Returns that header ("" for the end of the file), else
// nullopt with the file where it was.
std::optional<std::string> TableEndAt(std::FILE* file, const std::string& line);

// A table whose count promises more entries than the file gives: the FATAL
// line names the table, the count and the entries read before the section
// header (empty: the end of the file); then code is thrown.
[[noreturn]] void RefuseShortTable(DiagnosticsLog& log, std::string_view table, std::int64_t count,
                                   std::int64_t entriesRead, std::string_view header, int code);

// A block entry holds, between "{" and "}", statements "key = value" ended
// by ";", blank text and comment lines; the text after "}" (on its line) is
// held to the same rules, since keys there count. The first statement that is neither,
// or whose key isKey does not know, ends the run: the FATAL line names the
// table, the line of the file (the block begins at blockStart; -1: lines are
// counted in the block) and the line's text; then code is thrown.
void RefuseUnknownBlockStatements(DiagnosticsLog& log, std::FILE* file, long blockStart, std::string_view table,
                                  const std::string& block, const std::function<bool(std::string_view)>& isKey,
                                  int code);

// The lines after a table's last entry, up to the next section header or the
// end of the file, must be blank or comments; else as above. The file keeps
// its position.
void RefuseLinesAfterTable(DiagnosticsLog& log, std::FILE* file, std::string_view table, int code);

// The value of a key found at the offset just behind it: the text between
// the first "=" from there and the first ";" after that "=" (or the end of
// the text); empty when no "=" follows.
std::string TableValueText(const std::string& text, std::size_t from);

// Value text of the key's first occurrence as a plain substring (no word
// boundaries); nullopt when the key is absent.
std::optional<std::string> FindTableValueText(const std::string& text, std::string_view key);

// Reads an integer (leading white space skipped) at offset pos of the text
// and moves pos behind it; false, pos unchanged, when no integer starts
// there or it does not fit the target.
bool ScanTableInt(const std::string& text, std::size_t& pos, std::int64_t& value);
bool ScanTableInt(const std::string& text, std::size_t& pos, std::int32_t& value);
// The same for a real.
bool ScanTableDouble(const std::string& text, std::size_t& pos, double& value);

// Sequential reader of numbers and words, like a chain of "%lf"/"%d"/"%s"
// conversions: white space before each item is skipped. A failed read leaves
// the target and the position unchanged.
class TableValueScanner {
 public:
  // Keeps its own copy: callers pass value texts cut out on the fly.
  explicit TableValueScanner(std::string text) : text_(std::move(text)) {}
  TableValueScanner(const TableValueScanner&) = delete;
  TableValueScanner& operator=(const TableValueScanner&) = delete;

  bool AtEnd();
  bool Double(double& target) { return ScanTableDouble(text_, at_, target); }
  // A number beyond the 32-bit range is unreadable.
  bool Int(std::int32_t& target) { return ScanTableInt(text_, at_, target); }
  bool Word(std::string& target);

 private:
  std::string text_;
  std::size_t at_ = 0;
};
