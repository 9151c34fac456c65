#pragma once
// Helpers shared by the local and the MPI tests of the diagnostics log.
#include <gtest/gtest.h>

#include <algorithm>
#include <ios>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace diaglogtest {

// Collects what the log writes to standard output. The log's fill setting
// persists on std::cout, so the format state is restored with the buffer.
// Captures nest, and may end in any order (a vector of runs ends its first
// run first): a capture that ends under a later one hands its saved buffer
// to that one, so std::cout never keeps a buffer that is gone.
class ConsoleCapture {
 public:
  ConsoleCapture() : saved_(std::cout.rdbuf(text_.rdbuf())) {
    format_.copyfmt(std::cout);
    Active().push_back(this);
  }
  ~ConsoleCapture() {
    std::vector<ConsoleCapture*>& active = Active();
    auto self = std::find(active.begin(), active.end(), this);
    if (self + 1 == active.end()) {
      std::cout.copyfmt(format_);
      std::cout.rdbuf(saved_);
    } else {
      ConsoleCapture& later = **(self + 1);
      later.saved_ = saved_;
      later.format_.copyfmt(format_);
    }
    active.erase(self);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string Text() const { return text_.str(); }

 private:
  static std::vector<ConsoleCapture*>& Active() {
    static std::vector<ConsoleCapture*> active;
    return active;
  }
  std::ostringstream text_;
  std::streambuf* saved_;
  std::ios format_{nullptr};
};

// Well-formedness as judged by libxml2's xmllint.
inline void ExpectWellFormed(const std::string& path) {
  if (!testsupport::CheckWith({"xmllint"}, "libxml2-utils")) return;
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

// One entry of the diagnostics file: its level and its description with the
// file's character references resolved.
struct FileEntry {
  int level = -1;
  std::string description;
};

inline std::vector<FileEntry> FileEntries(const std::string& file) {
  std::vector<FileEntry> entries;
  const std::string start = "<line level=\"", middle = "\" description= \"";
  for (const std::string& line : Lines(file)) {
    const std::size_t at = line.find(start);
    const std::size_t text = line.find(middle);
    const std::size_t end = line.rfind("\"/>");
    if (at == std::string::npos || text == std::string::npos || end == std::string::npos || end < text) continue;
    FileEntry entry;
    entry.level = std::stoi(line.substr(at + start.size()));
    const std::string raw = line.substr(text + middle.size(), end - text - middle.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      static const std::pair<const char*, char> kReferences[] = {
          {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
      bool replaced = false;
      for (const auto& [name, character] : kReferences) {
        if (raw.compare(i, std::char_traits<char>::length(name), name) == 0) {
          entry.description += character;
          i += std::char_traits<char>::length(name) - 1;
          replaced = true;
          break;
        }
      }
      if (!replaced) entry.description += raw[i];
    }
    entries.push_back(entry);
  }
  return entries;
}

inline std::string Line(int level, const std::string& description) {
  return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>\n";
}

}  // namespace diaglogtest
