#pragma once
// Small text helpers of the table readers: whole control-file lines of any
// length and number reads that report whether a number was there.

#include <cstdint>
#include <cstdio>
#include <string>

namespace tables_detail {

// Reads the next line, its newline included when there is one; false at the
// end of the file with nothing read.
bool ReadWholeLine(std::FILE* file, std::string& line);

// Reads an integer (leading white space skipped) at offset pos of the text
// and moves pos behind it; false, pos unchanged, when no integer starts
// there or it does not fit.
bool ScanInt(const std::string& text, std::size_t& pos, std::int64_t& value);
bool ScanInt(const std::string& text, std::size_t& pos, std::int32_t& value);
// The same for a real.
bool ScanDouble(const std::string& text, std::size_t& pos, double& value);

}  // namespace tables_detail
