#pragma once
// Text reading shared by the parameter-table readers: control-file lines in
// the pieces the readers take them, key values and sequential numbers.

#include <cstdint>
#include <cstdio>
#include <string>

// Lines are read in pieces of this many characters at most (newline
// included); the rest of a longer line is the next piece.
inline constexpr std::size_t kTableLinePieceLength = 2399;

// Reads the next line piece, newline included when it fits; false at the end
// of the file with nothing read.
bool ReadTableLinePiece(std::FILE* file, std::string& piece);

// Appends line pieces until the text holds a "}"; false at the end of the
// file before that.
bool CompleteTableBlock(std::FILE* file, std::string& block);

std::string TrimLineEnd(std::string text);

// The value of a key found at the offset just behind it: the text between
// the first "=" from there and the first ";" after that "=" (or the end of
// the text); empty when no "=" follows.
std::string TableValueText(const std::string& text, std::size_t from);

// Sequential reader of numbers and words, like a chain of "%lf"/"%d"/"%s"
// conversions: white space before each item is skipped. A failed read leaves
// the target and the position unchanged.
class TableValueScanner {
 public:
  // Keeps its own copy: callers pass value texts cut out on the fly.
  explicit TableValueScanner(std::string text) : text_(std::move(text)), at_(text_.c_str()) {}
  TableValueScanner(const TableValueScanner&) = delete;
  TableValueScanner& operator=(const TableValueScanner&) = delete;

  bool AtEnd();
  bool Double(double& target);
  // A number beyond the 32-bit range is unreadable.
  bool Int(std::int32_t& target);
  bool Word(std::string& target);

 private:
  std::string text_;
  const char* at_;
};
