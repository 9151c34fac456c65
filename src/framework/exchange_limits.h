#pragma once
// Limits of one MPI message, kept apart from the MPI calls so that tests see
// them without MPI.

#include <climits>
#include <cstdint>

namespace exchange {

// Message tags: MPI guarantees tags up to 32767 only. Larger ones (grid rows
// are tags) fold into 1..32767; the two sides post folded transfers in the
// same order on one communicator, and MPI's non-overtaking rule keeps them
// apart. Tag 0 never comes from a row.
constexpr int kLargestTag = 32767;
constexpr int FittingTag(int tag) { return tag <= kLargestTag ? tag : 1 + (tag - 1) % kLargestTag; }

// MPI counts are ints: a transfer of count elements goes in pieces of at most
// largest elements, visit(offset, size) for each in order; none for 0.
template <typename Visit>
void ForEachPiece(std::int64_t count, std::int64_t largest, Visit&& visit) {
  for (std::int64_t offset = 0; offset < count; offset += largest)
    visit(offset, static_cast<int>(count - offset < largest ? count - offset : largest));
}
// The largest piece of a transfer in pieces (elements); tests set it small.
inline std::int64_t& LargestPiece() {
  static std::int64_t elements = INT_MAX / 8;
  return elements;
}

}  // namespace exchange
