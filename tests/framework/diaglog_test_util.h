#pragma once
// Helpers shared by the local and the MPI tests of the diagnostics log.
#include <gtest/gtest.h>

#include <ios>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace diaglogtest {

// Collects what the log writes to standard output. The log's fill setting
// persists on std::cout, so the format state is restored with the buffer.
class ConsoleCapture {
 public:
  ConsoleCapture() : saved_(std::cout.rdbuf(text_.rdbuf())) { format_.copyfmt(std::cout); }
  ~ConsoleCapture() {
    std::cout.copyfmt(format_);
    std::cout.rdbuf(saved_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
  std::ios format_{nullptr};
};

// Well-formedness as judged by libxml2's xmllint (skipped without it).
inline void ExpectWellFormed(const std::string& path) {
  if (!testsupport::HaveProgram("xmllint")) return;
  EXPECT_EQ(testsupport::RunCommand("xmllint --noout '" + path + "'"), 0) << testsupport::ReadFile(path);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line elements between the start line and the finish line.
inline std::string EntriesOf(const std::string& file) {
  auto lines = Lines(file);
  if (lines.size() < 7) return "<file too short>";
  std::string body;
  for (std::size_t i = 5; i + 2 < lines.size(); ++i) body += lines[i] + "\n";
  return body;
}

inline std::string Line(int level, const std::string& description) {
  return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>\n";
}

}  // namespace diaglogtest
