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
  errno = 0;
  const long long read = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  value = read;
  pos += static_cast<std::size_t>(end - start);
  return true;
}

bool ScanTableInt(const std::string& text, std::size_t& pos, std::int32_t& value) {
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
  if (std::fgetpos(file, &entry) != 0) return std::nullopt;
  std::string next;
  while (ReadWholeTableLine(file, next)) {
    if (IsSectionHeaderLine(next)) return next;
    if (!isBlank(next)) {
      std::fsetpos(file, &entry);
      return std::nullopt;
    }
  }
  return std::string();
}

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
