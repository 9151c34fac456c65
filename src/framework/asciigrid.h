#pragma once
// Buffered text access for ASCII grids: numbers are read from large blocks
// exactly as successive fscanf("%lf") calls read them, and "%g" values are
// formatted into large blocks, so that no call into stdio is made per cell.

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

// Reads the numbers of an open stream one after the other from its current
// position. Values, refused tokens and the place of a refusal are those of
// glibc's "%lf": a leading sign, decimal or hexadecimal numbers, "inf",
// "infinity" and "nan" in any case; a number ends where "%lf" stops (so
// "1.5.5" is 1.5 and 0.5, "1e" is 1); out-of-range values become infinities
// or zero as strtod gives them.
class AsciiValueReader {
 public:
  explicit AsciiValueReader(std::FILE* file) : file_(file) {}
  // False at the end of the file or at a token that "%lf" refuses.
  bool Next(double& value);

 private:
  // Moves the unread rest to the front and appends the next block; false
  // when the file has nothing more.
  bool ReadMore();

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
};

// Parses one "%lf" number at the start of [first, last), which holds a whole
// run of non-space characters. Returns the end of what "%lf" consumes, or
// nullptr when it refuses the token.
const char* ParseScanfDouble(const char* first, const char* last, double& value);

// Collects text for a stream and writes it in blocks of about a megabyte.
// A failed write is kept and reported by Flush.
class BlockTextWriter {
 public:
  explicit BlockTextWriter(std::FILE* file);
  // Appends value as "%g" formats it.
  void PutG(double value) {
    if (used_ + kMaxValueChars > buffer_.size()) Drain();
    used_ += FormatG(value, buffer_.data() + used_);
  }
  void Put(char c) {
    if (used_ == buffer_.size()) Drain();
    buffer_[used_++] = c;
  }
  void Put(std::string_view text);
  // Writes what is left; false when any write failed.
  bool Flush();

  // "%g" of value into out (room for kMaxValueChars); returns the length.
  static std::size_t FormatG(double value, char* out);
  static constexpr std::size_t kMaxValueChars = 32;

 private:
  void Drain();

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// "%g" text of values one after the other: a value with the bits of the
// one before takes that one's text again, which is cheaper to copy than to
// make; grid and stack text has long runs of nodata and zeros.
class RepeatingFormatG {
 public:
  // As BlockTextWriter::FormatG (room for kMaxValueChars at out).
  std::size_t Put(double value, char* out) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if (length_ == 0 || bits != bits_) {
      length_ = BlockTextWriter::FormatG(value, text_);
      bits_ = bits;
    }
    // "%g" text is at most 13 characters: one copy of fixed size.
    if (length_ <= kCopied)
      std::memcpy(out, text_, kCopied);
    else
      std::memcpy(out, text_, length_);
    return length_;
  }

 private:
  static constexpr std::size_t kCopied = 16;
  static_assert(kCopied <= BlockTextWriter::kMaxValueChars);
  char text_[BlockTextWriter::kMaxValueChars] = {};
  std::size_t length_ = 0;
  std::uint64_t bits_ = 0;
};

// Text of rows 1..rows formatted on the threads (the run-time schedule), a
// block of rows at a time, each row into its own stretch of at most rowBytes;
// the rows of a block are then closed up and handed to write(text, bytes) in
// order, so the file gets what one thread would have written. One thread
// writes a block while the others format the next into the other half of
// the buffer: the threads stay in one parallel region for the whole file
// instead of waking again for each block. A throw from write is raised after
// the region, and nothing more is written.
// format(row, out) returns the row's length.
template <typename FormatRow, typename Write>
void FormatRowsInOrder(int rows, std::size_t rowBytes, FormatRow format, Write write) {
  if (rows < 1) return;
  // Room for the text of the rows of a block (half of the buffer): enough
  // for every thread.
  constexpr std::size_t kTextBlockBytes = std::size_t{1} << 20;
  const std::size_t fitting = std::max<std::size_t>(kTextBlockBytes / std::max<std::size_t>(rowBytes, 1), 1);
  const int blockRows = static_cast<int>(std::min<std::size_t>(
      std::max<std::size_t>(fitting, static_cast<std::size_t>(omp_get_max_threads())),
      static_cast<std::size_t>(rows)));
  const int blocks = (rows + blockRows - 1) / blockRows;
  const std::size_t halves = blocks > 1 ? 2 : 1;
  // Kept from call to call, so that a run's many files touch fresh memory
  // once; the caller's own copies, since inside the loop thread_local names
  // another thread's.
  thread_local std::vector<char> buffer;
  thread_local std::vector<std::size_t> lengths;
  const std::size_t halfBytes = rowBytes * static_cast<std::size_t>(blockRows);
  if (buffer.size() < halfBytes * halves) buffer.resize(halfBytes * halves);
  if (lengths.size() < static_cast<std::size_t>(blockRows) * halves)
    lengths.resize(static_cast<std::size_t>(blockRows) * halves);
  char* const text = buffer.data();
  std::size_t* const rowLengths = lengths.data();
  std::exception_ptr failure;
#pragma omp parallel
  for (int b = 0; b < blocks; ++b) {
    const int first = 1 + b * blockRows;
    const int last = std::min(first + blockRows - 1, rows);
    char* const half = text + static_cast<std::size_t>(b % 2) * halfBytes;
    std::size_t* const halfLengths = rowLengths + static_cast<std::size_t>(b % 2) * static_cast<std::size_t>(blockRows);
    // The end of this loop also waits for the write of the block before,
    // whose half the next block takes.
#pragma omp for schedule(runtime)
    for (int r = first; r <= last; ++r)
      halfLengths[r - first] = format(r, half + static_cast<std::size_t>(r - first) * rowBytes);
#pragma omp single nowait
    if (!failure) {
      try {
        std::size_t used = halfLengths[0];
        for (int r = first + 1; r <= last; ++r) {
          const std::size_t length = halfLengths[r - first];
          std::memmove(half + used, half + static_cast<std::size_t>(r - first) * rowBytes, length);
          used += length;
        }
        write(static_cast<const char*>(half), used);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}
