#include "framework/ctrlread.h"

#include <algorithm>

bool PrefixDefaultPath(std::string_view directory, std::string& name) {
  const bool prefix = !directory.empty() && (name.empty() || (name[0] != '/' && name[0] != '~'));
  const std::size_t resultLength = prefix ? directory.size() + name.size() : name.size();
  if (resultLength > kMaxPathLength) return false;
  if (prefix) name.insert(0, directory);
  return true;
}

namespace {

// A quote preceded by a backslash is escaped, unless that backslash is itself
// escaped.
bool IsEscapedQuote(std::string_view text, std::size_t quote) {
  if (text[quote - 1] != '\\') return false;
  return quote < 2 || text[quote - 2] != '\\';
}

}  // namespace

std::size_t SplitTokens(std::string_view text, std::string_view delimiters,
                        std::vector<std::string>& tokens, bool keepEmpty) {
  constexpr auto npos = std::string_view::npos;
  const bool quotesAreTokens = delimiters.find('"') == npos;
  std::size_t p = text.find_first_not_of(delimiters);
  if (p == npos) {
    if (!keepEmpty) return tokens.size();
    p = std::min(text.find_first_of(delimiters), text.size());
  }
  bool first = true;
  while (p < text.size() || first) {
    first = false;
    std::size_t end;  // just after the token
    if (p < text.size() && quotesAreTokens && text[p] == '"') {
      std::size_t close = p + 1;
      while (close < text.size() && !(text[close] == '"' && !IsEscapedQuote(text, close))) ++close;
      if (close >= text.size()) {
        tokens.emplace_back(text.substr(p));
        return tokens.size();
      }
      end = close + 1;
    } else {
      end = std::min(text.find_first_of(delimiters, p), text.size());
    }
    tokens.emplace_back(text.substr(p, end - p));
    // The character at end is skipped whatever it is: the delimiter that ended
    // an unquoted token, or the one after a closing quote.
    if (end + 1 >= text.size()) break;
    p = text.find_first_not_of(delimiters, end + 1);
    if (p == npos) break;
  }
  if (keepEmpty && !text.empty() && delimiters.find(text.back()) != npos) tokens.emplace_back();
  return tokens.size();
}

std::int32_t FindSubstringOffset(std::string_view text, std::string_view pattern) {
  const std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at);
}

std::string& CutSubstringInPlace(std::string& buffer, int start, int length) {
  if (start < 0 || length < 0 || static_cast<std::size_t>(start) > buffer.size()) return buffer;
  // length + 1 characters are kept: the end offset is inclusive.
  buffer = buffer.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length) + 1);
  return buffer;
}
