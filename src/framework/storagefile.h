#pragma once
// The storage state file that chains runs: every module reads its own text
// section at the start of a run and writes it at the end. One rule for all
// writers: a section that cannot be written is lost state, so it is logged
// as FATAL naming the path and ends the run with 18, after the module has
// done the rest of its end-of-run work.

#include <cstdio>
#include <string>

class DiagnosticsLog;
struct ZoneRecord;

namespace storagefile {

// Code of a storage section that could not be written.
inline constexpr int kWriteError = 18;
// Code of a section whose content does not fit the run.
inline constexpr int kContentError = 71;
// Lines are read in pieces of at most this many characters.
inline constexpr int kLineLength = 2400;

// Reads lines until one holds the text; false at the end of the file.
bool FindLineWith(std::FILE* file, const char* text);
// Skips what is left of the current line.
void SkipLine(std::FILE* file);

// One zone record on a line of its own: the five fields with "%lg" and the
// comment naming the table ("QD" or "QI"); false when the write failed.
bool WriteZoneLine(std::FILE* file, const ZoneRecord& zone, const char* table);
// Reads one line into the five fields of zone and gives the count of
// numbers read (0 at the end of the file); a line cut short never takes
// values from the next.
int ReadZoneLine(std::FILE* file, ZoneRecord& zone);

// A stored value b agrees with the control value c when b != 0 and
// |(b - c) / b| <= 1e-5, or when both are 0.
bool StoredValueAgrees(double stored, double control);

// Logs that the stored value of label differs from the control value and
// throws code.
[[noreturn]] void ThrowMismatch(DiagnosticsLog& log, const std::string& label, double control, double stored,
                                int code = kContentError);
// Logs that the value of label could not be read and throws kContentError:
// a value that is not there must never pass as a match.
[[noreturn]] void ThrowUnreadable(DiagnosticsLog& log, const std::string& label);
// Reads the next number from file and checks it against the control value
// by the relative rule; throws as above when it is missing or differs.
void CheckStoredValue(DiagnosticsLog& log, std::FILE* file, double control, const std::string& label);

// Opens path for writing ("a" when append, else "w"); null after the FATAL
// entry "error opening storage content file <path> for writing".
std::FILE* OpenForWriting(DiagnosticsLog& log, const std::string& path, bool append);
// Closes file; 0 when every write and the close succeeded, else
// kWriteError after the FATAL entry "error writing storage content file".
int Close(DiagnosticsLog& log, const std::string& path, std::FILE* file, bool written);

}  // namespace storagefile
