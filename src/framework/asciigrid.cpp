#include "framework/asciigrid.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// White space of the C locale, as "%lf" skips it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
char Lower(char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

// True when [p, last) begins with word (lower case), in any case.
bool StartsWithWord(const char* p, const char* last, std::string_view word) {
  if (static_cast<std::size_t>(last - p) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Lower(p[i]) != word[i]) return false;
  return true;
}

// strtod of a copy, for the rare tokens from_chars does not take as "%lf" does.
double StrtodOf(const char* first, const char* last) {
  const std::string text(first, last);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

const char* ParseScanfDouble(const char* first, const char* last, double& value) {
  const char* p = first;
  bool negative = false;
  if (p < last && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == last) return nullptr;
  const char lead = Lower(*p);
  if (lead == 'n') {
    if (!StartsWithWord(p, last, "nan")) return nullptr;
    value = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    return p + 3;
  }
  if (lead == 'i') {
    if (!StartsWithWord(p, last, "inf")) return nullptr;
    p += 3;
    // "inf" followed by a partial "inity" is refused, as "%lf" refuses it.
    if (p < last && Lower(*p) == 'i') {
      if (!StartsWithWord(p, last, "inity")) return nullptr;
      p += 5;
    }
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return p;
  }
  if (lead == '0' && p + 1 < last && Lower(p[1]) == 'x') {
    const char* q = p + 2;
    bool digit = false;
    while (q < last && IsHexDigit(*q)) ++q, digit = true;
    if (q < last && *q == '.') {
      ++q;
      while (q < last && IsHexDigit(*q)) ++q, digit = true;
    }
    if (!digit) return nullptr;
    if (q < last && Lower(*q) == 'p') {
      ++q;
      if (q < last && (*q == '+' || *q == '-')) ++q;
      while (q < last && IsDigit(*q)) ++q;
    }
    value = StrtodOf(first, q);
    return q;
  }
  const char* q = p;
  bool digit = false;
  while (q < last && IsDigit(*q)) ++q, digit = true;
  if (q < last && *q == '.') {
    ++q;
    while (q < last && IsDigit(*q)) ++q, digit = true;
  }
  if (!digit) return nullptr;
  // An exponent mark is consumed with its sign even without digits after it.
  if (q < last && Lower(*q) == 'e') {
    ++q;
    if (q < last && (*q == '+' || *q == '-')) ++q;
    while (q < last && IsDigit(*q)) ++q;
  }
  double magnitude = 0.0;
  const std::from_chars_result parsed = std::from_chars(p, q, magnitude);
  if (parsed.ec == std::errc::result_out_of_range) {
    value = StrtodOf(first, q);
    return q;
  }
  value = negative ? -magnitude : magnitude;
  return q;
}

bool AsciiValueReader::ReadMore() {
  if (atEnd_) return false;
  if (begin_ > 0) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  // A token longer than a block makes the buffer grow.
  if (buffer_.size() < end_ + kBlockBytes) buffer_.resize(end_ + kBlockBytes);
  const std::size_t read = std::fread(buffer_.data() + end_, 1, kBlockBytes, file_);
  end_ += read;
  if (read < kBlockBytes) atEnd_ = true;
  return read > 0;
}

bool AsciiValueReader::Next(double& value) {
  for (;;) {
    while (begin_ < end_ && IsSpace(buffer_[begin_])) ++begin_;
    if (begin_ < end_) break;
    if (!ReadMore()) return false;
  }
  // The whole run of non-space characters must be in the buffer.
  std::size_t runEnd = begin_;
  for (;;) {
    while (runEnd < end_ && !IsSpace(buffer_[runEnd])) ++runEnd;
    if (runEnd < end_ || atEnd_) break;
    const std::size_t offset = runEnd - begin_;
    const bool more = ReadMore();
    runEnd = begin_ + offset;
    if (!more) break;
  }
  const char* first = buffer_.data() + begin_;
  const char* consumed = ParseScanfDouble(first, buffer_.data() + runEnd, value);
  if (consumed == nullptr) return false;
  begin_ += static_cast<std::size_t>(consumed - first);
  return true;
}

BlockTextWriter::BlockTextWriter(std::FILE* file) : file_(file), buffer_(kBlockBytes) {}

namespace {

// Powers of ten that are exact doubles.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "00", "01", ..., "99".
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Room of a digit buffer for LayOutG, which copies in runs of eight.
constexpr std::size_t kDigitRoom = 16;

// Lays out the first count significant digits of digits (no trailing zeros
// among them after the first; kDigitRoom readable bytes) with decimal
// exponent exponent as "%g" does; returns the length. It writes in runs of
// eight bytes, within the kMaxValueChars of room that out has.
std::size_t LayOutG(bool negative, const char* digits, int count, int exponent, char* out) {
  char* o = out;
  if (negative) *o++ = '-';
  if (exponent < -4 || exponent >= 6) {
    *o++ = digits[0];
    if (count > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, 8);
      o += count - 1;
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 100) {
      std::memcpy(o, &kDigitPairs[static_cast<std::size_t>(2 * magnitude)], 2);
      o += 2;
    } else {
      o = std::to_chars(o, out + BlockTextWriter::kMaxValueChars, magnitude).ptr;
    }
  } else if (exponent >= 0) {
    // The integer part: the digits, then zeros up to the point.
    std::memcpy(o, digits, 8);
    for (int i = count; i <= exponent; ++i) o[i] = '0';
    o += exponent + 1;
    if (count > exponent + 1) {
      *o++ = '.';
      std::memcpy(o, digits + exponent + 1, 8);
      o += count - exponent - 1;
    }
  } else {
    std::memcpy(o, "0.0000", 6);
    o += 1 - exponent;
    std::memcpy(o, digits, 8);
    o += count;
  }
  return static_cast<std::size_t>(o - out);
}

// The six significant digits of "%g" for magnitudes from 1e-15 to below
// 1e16: the magnitude scaled by an exact power of ten into [1e5, 1e6] with
// one rounding (an error below 1.2e-10) gives them, unless the scaled value
// lies within 1e-7 of a rounding boundary, where only the exact value can
// tell (false then).
bool SixDigitsFast(double value, char* digits, int& count, int& exponent) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-15 && magnitude < 1e16)) return false;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;
  // floor(binaryExponent * log10(2)): the decimal exponent or one below it.
  exponent = (binaryExponent * 78913) >> 18;
  auto scale = [magnitude](int decimalExponent) {
    const int shift = 5 - decimalExponent;
    return shift >= 0 ? magnitude * kExactPowersOfTen[shift] : magnitude / kExactPowersOfTen[-shift];
  };
  double scaled = scale(exponent);
  if (scaled >= 1e6) scaled = scale(++exponent);
  const auto whole = static_cast<std::uint32_t>(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < 1e-7) return false;
  std::uint32_t significand = whole + (fraction > 0.5 ? 1 : 0);
  if (significand == 1000000) {
    significand = 100000;
    ++exponent;
  }
  if (significand < 100000 || significand > 999999) return false;
  const std::uint32_t rest = significand % 10000;
  std::memcpy(digits, &kDigitPairs[2 * (significand / 10000)], 2);
  std::memcpy(digits + 2, &kDigitPairs[2 * (rest / 100)], 2);
  std::memcpy(digits + 4, &kDigitPairs[2 * (rest % 100)], 2);
  std::memcpy(digits + 6, "00000000", 8);
  count = 6;
  while (count > 1 && digits[count - 1] == '0') --count;
  return true;
}

// The same for any normal number, from its shortest round-trip form S
// (digits needs kMaxValueChars + kDigitRoom bytes). S rounds to the same
// six digits as the exact value: a six-digit decimal, or a rounding boundary
// of seven digits, inside the round-trip interval of the double would make S
// that short. Only an S of seven digits ending in 5, a boundary itself,
// needs the exact value (false then).
bool SixDigitsFromShortest(double value, char* digits, int& count, int& exponent) {
  char shortest[BlockTextWriter::kMaxValueChars];
  const std::to_chars_result r =
      std::to_chars(shortest, shortest + BlockTextWriter::kMaxValueChars, value, std::chars_format::scientific);
  std::memset(digits, '0', BlockTextWriter::kMaxValueChars + kDigitRoom);
  const char* p = shortest;
  if (*p == '-') ++p;
  count = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  exponent = 0;
  std::from_chars(p[1] == '+' ? p + 2 : p + 1, r.ptr, exponent);
  if (count == 7 && digits[6] == '5') return false;
  if (count > 6) {
    // S has no trailing zeros: more than seven digits means a nonzero digit
    // after the seventh.
    const bool up = digits[6] > '5' || (digits[6] == '5' && count > 7);
    count = 6;
    if (up) {
      int i = 5;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        digits[0] = '1';
        ++exponent;
      }
    }
    while (count > 1 && digits[count - 1] == '0') --count;
  }
  return true;
}

}  // namespace

std::size_t BlockTextWriter::FormatG(double value, char* out) {
  if (value == 0.0) {
    const bool negative = std::signbit(value);
    std::memcpy(out, "-0", 2);
    if (!negative) out[0] = '0';
    return negative ? 2 : 1;
  }
  char digits[kMaxValueChars + kDigitRoom];
  int count = 0, exponent = 0;
  // Zeros, subnormals, infinities and NaNs, and six digits that only the
  // exact value can tell, take the general form.
  if (SixDigitsFast(value, digits, count, exponent) ||
      (std::isfinite(value) && std::fabs(value) >= DBL_MIN && SixDigitsFromShortest(value, digits, count, exponent)))
    return LayOutG(value < 0, digits, count, exponent, out);
  // to_chars with a precision prints what printf's "%.6g" prints, nan and
  // inf included.
  const std::to_chars_result r = std::to_chars(out, out + kMaxValueChars, value, std::chars_format::general, 6);
  return static_cast<std::size_t>(r.ptr - out);
}

void BlockTextWriter::Put(std::string_view text) {
  for (char c : text) Put(c);
}

void BlockTextWriter::Drain() {
  if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) failed_ = true;
  used_ = 0;
}

bool BlockTextWriter::Flush() {
  Drain();
  return !failed_;
}
