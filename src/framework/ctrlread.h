#pragma once
// Text helpers shared by the control-file readers, the table readers and the
// file handlers of every component.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// File names and control-file text lines hold at most this many characters;
// control files written for earlier runs rely on the limit.
constexpr std::size_t kMaxPathLength = 2400;
// Names (grids, sections) hold at most this many characters.
constexpr std::size_t kMaxNameLength = 100;

// Puts the directory in front of a relative name ("%s%s", no separator is
// inserted). Names starting with '/' or '~' and an empty directory leave the
// name unchanged. Returns false, leaving the name unchanged, when the result
// would have more than kMaxPathLength characters; the caller reports it.
bool PrefixDefaultPath(std::string_view directory, std::string& name);

// Appends the tokens of the text to the vector and returns the vector's size.
// Consecutive delimiters give no empty tokens; a double-quoted token (when '"'
// is not a delimiter) keeps its quotes and runs to the next unescaped quote,
// or to the end of the text when the closing quote is missing. With keepEmpty
// a text without any non-delimiter and a final delimiter each give one empty
// token.
std::size_t SplitTokens(std::string_view text, std::string_view delimiters,
                        std::vector<std::string>& tokens, bool keepEmpty);

// Offset of the first occurrence of the pattern; 0 when there is none (also
// the result for a pattern at offset 0).
std::int32_t FindSubstringOffset(std::string_view text, std::string_view pattern);

// Keeps the characters from offset start up to offset start + length
// inclusive (or to the end). A negative start or length, or a start beyond
// the end of the text, leaves the text unchanged.
std::string& CutSubstringInPlace(std::string& buffer, int start, int length);
