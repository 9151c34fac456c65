#pragma once
// A sum of doubles that does not depend on the order of its additions. Each
// addend is held as a fixed-point number (bits from 2^-192 up to 2^160) in
// 32-bit digits of 64-bit words, so that the partial sums of rows, threads
// and processes add up exactly however the cells were divided among them;
// the total is rounded to a double once, when read. Addends below 2^-192
// lose their bits below it (the same bits whatever the order); addends of
// 2^160 and more, infinities and NaN are summed as plain doubles beside it.

#include <cstdint>
#include <cstring>

class ExactSum {
 public:
  static constexpr int kDigits = 12;
  static constexpr int kLowestBit = -192;  // weight of digit 0's lowest bit

  void Add(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>(bits >> 52) & 0x7FF;
    if (biased > kLargestBiasedExponent) {
      outside_ += x;
      return;
    }
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= std::uint64_t{1} << 52;
    // Position of the mantissa's lowest bit above digit 0's lowest bit.
    int position = (biased != 0 ? biased : 1) - 1075 - kLowestBit;
    if (position < 0) {
      if (position <= -53) return;
      mantissa >>= -position;
      position = 0;
    }
    const int digit = position >> 5, shift = position & 31;
    const std::uint64_t shifted = mantissa << shift;
    const auto low = static_cast<std::int64_t>(shifted & 0xFFFFFFFFu);
    const auto middle = static_cast<std::int64_t>(shifted >> 32);
    const auto high = static_cast<std::int64_t>((mantissa >> 1) >> (63 - shift));
    if (bits >> 63) {
      digits_[digit] -= low;
      digits_[digit + 1] -= middle;
      digits_[digit + 2] -= high;
    } else {
      digits_[digit] += low;
      digits_[digit + 1] += middle;
      digits_[digit + 2] += high;
    }
    if (++pending_ >= kMaxPending) Carry();
  }
  void Add(const ExactSum& other) {
    for (int k = 0; k < kDigits; ++k) digits_[k] += other.digits_[k];
    outside_ += other.outside_;
    pending_ += other.pending_ + 1;
    if (pending_ >= kMaxPending) Carry();
  }
  ExactSum& operator+=(double x) {
    Add(x);
    return *this;
  }
  ExactSum& operator-=(double x) {
    Add(-x);
    return *this;
  }
  ExactSum& operator+=(const ExactSum& other) {
    Add(other);
    return *this;
  }

  // The sum rounded to the nearest double (ties to even).
  double Value() const;
  void Clear() { *this = ExactSum{}; }

 private:
  // Addends whose highest bit is 2^160 or above (and infinities, NaN).
  static constexpr int kLargestBiasedExponent = 1023 + 159;
  // Each addition moves a digit by less than 2^32: carried over before a
  // word could overflow.
  static constexpr std::int64_t kMaxPending = std::int64_t{1} << 30;
  void Carry();

  std::int64_t digits_[kDigits] = {};
  std::int64_t pending_ = 0;  // additions since the digits were last carried
  double outside_ = 0.0;
};

namespace exchange {
// Collective: sums element by element over all processes, exactly, so that
// the totals do not depend on how the cells were divided among processes
// (or threads), as long as each cell's addends reached one of the sums. On
// process 0 only (the others keep theirs), or with toAll on every process.
// Per-zone and per-subbasin sums of cell values are combined this way; the
// plain ReduceZoneRecords adds rounded partial sums, whose last bits change
// with the division. Implemented by each process exchange.
void ReduceExactSums(ExactSum* sums, int count, bool toAll);
}  // namespace exchange
