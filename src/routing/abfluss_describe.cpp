/*
 * Searches and parses one routing description held as text. CountOccurrences keeps no state, while
 * the stream's methods share one reading position: SkipPast moves it behind a key word, and the
 * Read methods take the value that follows there. A failed call leaves the position, so another
 * reading can be tried at the same place.
 */
#include "routing/abfluss_describe.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

std::int32_t CountOccurrences(std::string_view text, std::string_view key) {
  // find matches an empty key at every position, which would count text.size() + 1 occurrences.
  if (key.empty()) return 0;
  std::int32_t count = 0;
  for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) ++count;
  return count;
}

bool DescriptionStream::SkipPast(std::string_view key) {
  const std::size_t p = text_.find(key, position_);
  if (p == std::string::npos) return false;
  position_ = p + key.size();
  return true;
}

bool DescriptionStream::ReadInt(std::int32_t& value) {
  const char* const start = text_.c_str() + position_;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it. Where long has 64 bits, 3000000000 raises
  // no ERANGE and only the range test rejects it.
  errno = 0;
  const long read = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || read < std::numeric_limits<std::int32_t>::min() ||
      read > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(read);
  position_ += static_cast<std::size_t>(end - start);
  return true;
}

bool DescriptionStream::ReadReal(double& value) {
  const char* const start = text_.c_str() + position_;
  char* end = nullptr;
  const double read = std::strtod(start, &end);
  if (end == start) return false;
  value = read;
  position_ += static_cast<std::size_t>(end - start);
  return true;
}

bool DescriptionStream::ReadWord(std::string& word) {
  std::size_t p = position_;
  while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p]))) ++p;
  std::size_t end = p;
  while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
  if (end == p) return false;
  word = text_.substr(p, end - p);
  position_ = end;
  return true;
}

std::string_view DescriptionStream::TextUntil(std::string_view stops) const {
  const std::string_view rest = std::string_view(text_).substr(position_);
  // Without a stop character find_first_of gives npos and the whole rest is returned. The view
  // points into text_.
  return rest.substr(0, rest.find_first_of(stops));
}
