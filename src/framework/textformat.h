#pragma once
// printf into a string: file names, headers and messages whose formats are
// file contracts kept in their printf form.
#include <string>

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends what printf would print to the end of text.
void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
