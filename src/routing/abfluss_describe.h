#pragma once
// A routing description of "[routing_model]" (its lines joined) with a
// reading position. Key words are plain substrings: a file name such as
// "TOTAL.txt" holds the key word "AL". Numbers and words are read as scanf
// reads them, leading blanks skipped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Occurrences of key in text, overlapping ones included ("OLOL" holds "OL"
// twice, "SPSP" "SP" twice, "&&" "&" twice).
std::int32_t CountOccurrences(std::string_view text, std::string_view key);

class DescriptionStream {
 public:
  explicit DescriptionStream(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  std::size_t Position() const { return position_; }
  void Rewind() { position_ = 0; }
  // Moves the position after the next occurrence of key; false, leaving the
  // position, when there is none.
  bool SkipPast(std::string_view key);
  // Reads one value at the position and moves past it; false, leaving the
  // position, when there is none (an integer out of range is none).
  bool ReadInt(std::int32_t& value);
  bool ReadReal(double& value);
  // The next run of characters other than blanks.
  bool ReadWord(std::string& word);
  // The text from the position up to (not including) the first of stops.
  std::string_view TextUntil(std::string_view stops) const;

 private:
  std::string text_;
  std::size_t position_ = 0;
};
