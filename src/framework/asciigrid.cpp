#include "framework/asciigrid.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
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

std::size_t BlockTextWriter::FormatG(double value, char* out) {
  // "%g" rounds the exact value to six significant digits. For a normal
  // number the shortest round-trip form S (cheap to find) rounds to the same
  // six digits: a six-digit decimal, or a rounding boundary of seven digits,
  // inside the round-trip interval of the double would make S that short.
  // Only an S of seven digits ending in 5, a boundary itself, needs the
  // exact value, as do zeros, subnormals, infinities and NaNs.
  if (std::isfinite(value) && std::fabs(value) >= DBL_MIN) {
    char shortest[kMaxValueChars];
    const std::to_chars_result r =
        std::to_chars(shortest, shortest + kMaxValueChars, value, std::chars_format::scientific);
    const char* p = shortest;
    char* o = out;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[kMaxValueChars];
    int count = 0;
    for (; *p != 'e'; ++p)
      if (*p != '.') digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p[1] == '+' ? p + 2 : p + 1, r.ptr, exponent);
    if (!(count == 7 && digits[6] == '5')) {
      if (count > 6) {
        // S has no trailing zeros: more than seven digits means a nonzero
        // digit after the seventh.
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
      if (negative) *o++ = '-';
      if (exponent < -4 || exponent >= 6) {
        *o++ = digits[0];
        if (count > 1) {
          *o++ = '.';
          for (int i = 1; i < count; ++i) *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) *o++ = '0';
        o = std::to_chars(o, out + kMaxValueChars, magnitude).ptr;
      } else if (exponent >= 0) {
        for (int i = 0; i <= exponent; ++i) *o++ = i < count ? digits[i] : '0';
        if (count > exponent + 1) {
          *o++ = '.';
          for (int i = exponent + 1; i < count; ++i) *o++ = digits[i];
        }
      } else {
        *o++ = '0';
        *o++ = '.';
        for (int i = 1; i < -exponent; ++i) *o++ = '0';
        for (int i = 0; i < count; ++i) *o++ = digits[i];
      }
      return static_cast<std::size_t>(o - out);
    }
  }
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
