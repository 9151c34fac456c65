/*
 * Formats printf-style into a std::string: both public functions open a va_list and pass it to one
 * helper, which measures the output and then prints into the string's own storage.
 */
#include "framework/textformat.h"

#include <cstdarg>
#include <cstdio>

namespace {

void AppendFormatList(std::string& text, const char* format, va_list args) {
  va_list again;
  // The measuring call uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  if (length > 0) {
    const std::size_t start = text.size();
    // vsnprintf writes its terminating zero, which the resize drops again.
    text.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data() + start, static_cast<std::size_t>(length) + 1, format, again);
    text.resize(start + static_cast<std::size_t>(length));
  }
  va_end(again);
}

}  // namespace

std::string Format(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AppendFormatList(text, format, args);
  va_end(args);
  return text;
}

void AppendFormat(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatList(text, format, args);
  va_end(args);
}
