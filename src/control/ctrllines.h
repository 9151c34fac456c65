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
// Appends lines to a block whose first line is already in it, until the
// braces opened since that line are closed and a "}" has been read: a line
// with "{" opens one, a line with "}" closes one, a line with both neither.
// Returns false when the file ends first.
bool AppendBraceCountedLines(std::FILE* file, std::string& block);
// Removes the leading blanks and tabs.
void TrimLeadingBlanks(std::string& line);
