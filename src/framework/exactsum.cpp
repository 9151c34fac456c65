/*
 * Carries the digits into range and rounds their total to a double. Value works on a copy, so
 * reading leaves the sum unchanged. Rounding is done in integers, before the outside addends join.
 */
#include "framework/exactsum.h"

#include <cmath>

// Digits 0..kDigits-2 end in [0, 2^32); the last one keeps the sign.
void ExactSum::Carry() {
  for (int k = 0; k + 1 < kDigits; ++k) {
    // The shift rounds down, so a digit of -1 carries -1 and becomes 2^32 - 1.
    const std::int64_t carry = digits_[k] >> 32;
    digits_[k] -= carry * (std::int64_t{1} << 32);
    digits_[k + 1] += carry;
  }
  pending_ = 0;
}

double ExactSum::Value() const {
  ExactSum n = *this;
  n.Carry();
  const bool negative = n.digits_[kDigits - 1] < 0;
  if (negative) {
    // Negation leaves the lower digits at or below zero, hence the second carry.
    for (std::int64_t& d : n.digits_) d = -d;
    n.Carry();
  }
  int top = kDigits - 1;
  while (top >= 0 && n.digits_[top] == 0) --top;
  if (top < 0) return outside_;
  // The highest three digits, then whether anything below them is set.
  const auto digit = [&](int k) { return k >= 0 ? static_cast<unsigned __int128>(n.digits_[k]) : 0; };
  const unsigned __int128 head = (digit(top) << 64) + (digit(top - 1) << 32) + digit(top - 2);
  bool sticky = false;
  for (int k = top - 3; k >= 0; --k) sticky = sticky || n.digits_[k] != 0;
  int length = 0;
  for (unsigned __int128 v = head; v != 0; v >>= 1) ++length;
  unsigned __int128 mantissa = head;
  int exponent = 32 * (top - 2) + kLowestBit;
  if (length > 53) {
    const int cut = length - 53;
    mantissa = head >> cut;
    const unsigned __int128 rest = head & ((static_cast<unsigned __int128>(1) << cut) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (cut - 1);
    // An exact half rounds to even unless lower digits are set; a mantissa reaching 2^53 still
    // converts exactly.
    if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0))) ++mantissa;
    exponent += cut;
  }
  const double magnitude = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(mantissa)), exponent);
  const double value = negative ? -magnitude : magnitude;
  return value + outside_;
}
