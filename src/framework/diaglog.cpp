// Placeholder: the full diagnostics log replaces this file.
#include "framework/diaglog.h"

#include <iostream>

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int threshold)
    : console_(std::cout), fileName_(fileName), threshold_(threshold) {}
DiagnosticsLog::~DiagnosticsLog() { Close(); }
void DiagnosticsLog::Close() { closed_ = true; }
void DiagnosticsLog::FeedXml(const char*) {}
template <typename T>
DiagnosticsLog& DiagnosticsLog::WriteNumber(T number) {
  console_ << number;
  return *this;
}
DiagnosticsLog& DiagnosticsLog::operator<<(const char* piece) {
  std::string text(piece);
  auto marker = text.find("[end-entry]");
  console_ << text.substr(0, marker);
  if (marker != std::string::npos) console_ << std::endl;
  return *this;
}
DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& piece) { return WriteNumber(piece); }
DiagnosticsLog& DiagnosticsLog::operator<<(char piece) { return WriteNumber(piece); }
DiagnosticsLog& DiagnosticsLog::operator<<(int number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(long long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned int number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(double number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::SetWidth(decltype(std::setw(0)) width) {
  console_ << width;
  return *this;
}
DiagnosticsLog& DiagnosticsLog::SetFill(decltype(std::setfill('0')) fill) {
  console_ << fill;
  return *this;
}
