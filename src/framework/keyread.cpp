#include "framework/keyread.h"

#include <sstream>
#include <stdexcept>

#include "framework/ctrlread.h"

namespace {

// The value of the entry whose key starts at k: after the first "=" up to the
// first ";" behind it. Without "=" it starts at the key itself; without a
// ";" behind the "=" it runs to the end of the text.
std::string_view EntryValue(std::string_view text, std::size_t k) {
  const std::string_view rest = text.substr(k);
  const std::size_t equals = rest.find('=');
  const std::size_t semicolon = rest.find(';');
  if (equals == std::string_view::npos) return rest.substr(0, semicolon);
  if (semicolon == std::string_view::npos || semicolon < equals) return rest.substr(equals + 1);
  return rest.substr(equals + 1, semicolon - equals - 1);
}

// Formatted stream input: an all-blank value leaves the target untouched, a
// value that is not a number gives 0.
template <typename T>
void ConvertValue(std::string_view value, T& target) {
  std::istringstream in{std::string(value)};
  in >> target;
}

template <typename T>
void ReadKeyScalar(std::string_view text, std::string_view key, T& target) {
  const std::size_t k = text.find(key);
  if (k == std::string_view::npos)
    throw std::out_of_range("key \"" + std::string(key) + "\" not found");
  ConvertValue(EntryValue(text, k), target);
}

template <typename T>
std::uint32_t ReadKeyList(std::string_view text, std::string_view key, std::vector<T>& list) {
  const std::size_t k = text.rfind(key);
  if (k != std::string_view::npos) {
    std::vector<std::string> tokens;
    SplitTokens(EntryValue(text, k), "\t ;,", tokens, false);
    for (const std::string& token : tokens) {
      // A token of line breaks alone (a value broken before its ";") holds
      // no number and adds nothing.
      if (token.find_first_not_of(" \t\n\r\f\v") == std::string::npos) continue;
      T number = 0;
      ConvertValue(token, number);
      list.push_back(number);
    }
  }
  return static_cast<std::uint32_t>(list.size());
}

}  // namespace

std::string ExtractBraceBlock(std::string& text) {
  const std::size_t open = text.find('{');
  if (open == std::string::npos) throw std::out_of_range("no \"{\" in the text");
  const std::size_t close = text.find('}', open);
  if (close == std::string::npos) {
    std::string block = text.substr(open + 1);
    text.clear();
    return block;
  }
  std::string block = text.substr(open + 1, close - open);
  // Cut behind the brace that closed this block, not behind a stray "}"
  // before it, so that no block is handed out twice.
  text.erase(0, close + 1);
  return block;
}

void ReadKeyInt(std::string_view text, std::string_view key, int& target) {
  ReadKeyScalar(text, key, target);
}

void ReadKeyDouble(std::string_view text, std::string_view key, double& target) {
  ReadKeyScalar(text, key, target);
}

void ReadKeyString(std::string_view text, std::string_view key, std::string& target) {
  ReadKeyScalar(text, key, target);
}

std::uint32_t ReadKeyDoubleList(std::string_view text, std::string_view key, std::vector<double>& list) {
  return ReadKeyList(text, key, list);
}

std::uint32_t ReadKeyIntList(std::string_view text, std::string_view key, std::vector<std::int32_t>& list) {
  return ReadKeyList(text, key, list);
}
