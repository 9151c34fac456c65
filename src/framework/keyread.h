#pragma once
// Readers of free-text object descriptions: blocks in braces, cut off the
// text one after another, and "key = value;" entries inside a block. Keys are
// plain, case-sensitive substrings: key "ID" also matches inside "XID".
// Failures are std::out_of_range; callers map them to their own code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Returns the text after the first "{" up to and including the "}" that
// closes it, and removes everything up to that "}" from the text. A block
// without a closing "}" runs to the end and leaves the text empty, so a loop
// over the blocks of a text always ends. Throws when the text has no "{".
std::string ExtractBraceBlock(std::string& text);

// Read the value of the first occurrence of the key; throw when the key does
// not occur. An empty value keeps the target; a value that does not start
// with a number sets a number to 0; a string gets the first word.
void ReadKeyInt(std::string_view text, std::string_view key, int& target);
void ReadKeyDouble(std::string_view text, std::string_view key, double& target);
void ReadKeyString(std::string_view text, std::string_view key, std::string& target);

// Append the numbers of the last occurrence of the key (separated by blanks,
// tabs, commas or semicolons) to the list and return the list's length; a
// missing key leaves the list as it is.
std::uint32_t ReadKeyDoubleList(std::string_view text, std::string_view key, std::vector<double>& list);
std::uint32_t ReadKeyIntList(std::string_view text, std::string_view key, std::vector<std::int32_t>& list);
