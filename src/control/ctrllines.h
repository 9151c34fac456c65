#pragma once
// Line reading of the control-file object's own sections, with the control
// file's line limit.

#include <cstdio>
#include <string>

// Reads the next line, at most kMaxPathLength - 1 characters and its line end
// when that fits; a longer line's rest is read as the next line. Returns false
// when nothing could be read.
bool ReadControlLine(std::FILE* file, std::string& line);
// Reads and drops the rest of the current line (at most kMaxPathLength - 1
// characters).
void SkipRestOfLine(std::FILE* file);
// Removes the leading blanks and tabs.
void TrimLeadingBlanks(std::string& line);
