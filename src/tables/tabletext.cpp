#include "tables/tabletext.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

bool ReadTableLinePiece(std::FILE* file, std::string& piece) {
  piece.clear();
  int c;
  while (piece.size() < kTableLinePieceLength && (c = std::getc(file)) != EOF) {
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool CompleteTableBlock(std::FILE* file, std::string& block) {
  std::string piece;
  while (block.find('}') == std::string::npos) {
    if (!ReadTableLinePiece(file, piece)) return false;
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

bool TableValueScanner::AtEnd() {
  while (std::isspace(static_cast<unsigned char>(*at_))) ++at_;
  return *at_ == '\0';
}

bool TableValueScanner::Double(double& target) {
  char* end = nullptr;
  const double value = std::strtod(at_, &end);
  if (end == at_) return false;
  at_ = end;
  target = value;
  return true;
}

bool TableValueScanner::Int(std::int32_t& target) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(at_, &end, 10);
  if (end == at_ || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  at_ = end;
  target = static_cast<std::int32_t>(value);
  return true;
}

bool TableValueScanner::Word(std::string& target) {
  AtEnd();
  const char* start = at_;
  while (*at_ != '\0' && !std::isspace(static_cast<unsigned char>(*at_))) ++at_;
  if (at_ == start) return false;
  target.assign(start, at_);
  return true;
}
