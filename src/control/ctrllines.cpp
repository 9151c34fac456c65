/*
 * Reads control-file lines through one length-limited reader, which line skipping and brace-block
 * collection both call.
 */
#include "control/ctrllines.h"

#include "framework/ctrlread.h"

bool ReadControlLine(std::FILE* file, std::string& line) {
  std::string buffer(kMaxPathLength, '\0');
  if (file == nullptr || std::fgets(buffer.data(), static_cast<int>(kMaxPathLength), file) == nullptr) {
    line.clear();
    return false;
  }
  line = buffer.c_str();
  return true;
}

void SkipRestOfLine(std::FILE* file) {
  std::string ignored;
  ReadControlLine(file, ignored);
}

bool AppendBraceCountedLines(std::FILE* file, std::string& block) {
  std::string line;
  // Counts the block's first line as one open brace; later lines "{", "}", "}" then give depths 2,
  // 1, 0.
  int depth = 1;
  while (depth > 0 || block.find('}') == std::string::npos) {
    if (!ReadControlLine(file, line)) return false;
    block += line;
    const bool opens = line.find('{') != std::string::npos;
    const bool closes = line.find('}') != std::string::npos;
    if (opens && !closes) ++depth;
    if (closes && !opens) --depth;
  }
  return true;
}

// With only blanks and tabs the search gives npos, so erase empties the line; a line end stops it.
void TrimLeadingBlanks(std::string& line) { line.erase(0, line.find_first_not_of(" \t")); }
