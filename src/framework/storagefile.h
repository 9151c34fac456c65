#pragma once
// The storage state file that chains runs: every module reads its own text
// section at the start of a run and writes it at the end. One rule for all
// writers: a section that cannot be written is lost state, so it is logged
// as FATAL naming the path and ends the run with 18, after the module has
// done the rest of its end-of-run work.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/inputrange.h"

class DiagnosticsLog;
class ReplacingFile;
struct ZoneRecord;

namespace storagefile {

// The storage state files written at the end of one run. Each file is
// written beside its target, section after section, and replaces the target
// only at Commit, once every section in it is whole: a section that cannot
// be written (a full disk) leaves the state the run started from in place,
// never a file cut short or one that lacks a module's section. The file
// holds this run's sections only; one left from an earlier run is replaced,
// not appended to.
class StateFiles {
 public:
  StateFiles();
  StateFiles(const StateFiles&) = delete;
  StateFiles& operator=(const StateFiles&) = delete;
  // What was not committed is removed; the targets keep what they held.
  ~StateFiles();

  // The file of path, open after the sections written so far; the first
  // section creates it. Null when it cannot be opened or a section of it
  // was lost.
  std::FILE* Open(const std::string& path);
  // Ends a section of path's file: true when it and the sections before it
  // are written. A lost section loses the file (it is removed at once).
  bool EndSection(const std::string& path, bool written);
  // Collective in the MPI program. Puts every file in place of its target
  // when the files of all processes have all their sections written, for a
  // run continues from the files of all processes together; else every
  // file keeps what it held. kWriteError after the FATAL entry "error
  // writing storage content file <path>" for a section never ended (its
  // writer failed part way) or a failed rename, or "storage content file
  // <path> is not replaced: ..." for a whole file held back by another
  // file's loss, on any process; else 0 (a lost section was reported when
  // it ended).
  int Commit(DiagnosticsLog& log);

 private:
  struct Staged {
    std::string path;
    std::unique_ptr<ReplacingFile> file;  // null once lost
    bool inSection = false;
  };
  Staged* Find(const std::string& path);

  std::vector<Staged> files_;
};

// The first lines of every file a StateFiles writes: the process count of
// the run, for a run continues only from the files of as many processes.
inline constexpr const char* kProcessCountSection = "[storage_state]";
// Collective. Process 0 reads the process count recorded at the head of
// its own file path (that of a state written by any count); when it is
// there and differs from this run's, every process ends with kContentError
// after the FATAL entry naming both counts. A file without the head (from
// older programs) or without a file passes: its sections' readers judge it.
void RequireStateOfThisProcessCount(DiagnosticsLog& log, const std::string& path);

// Where a section reader takes its values from, for its messages.
struct StateSource {
  DiagnosticsLog& log;
  std::string path;
  std::string section;
};
// A value read from a state is checked as an input value is: outside its
// range (nan and infinities always) it ends the run with kContentError
// after the FATAL entry "<path>, <section>, <key>: <value> is outside ...".
void RequireStateValue(const StateSource& source, const InputRange<double>& range, double value);
// Reads the next number of file and checks it so; a number that cannot be
// read ends the run alike ("<path>, <section>, <key>: no number to read").
double ReadStateValue(const StateSource& source, std::FILE* file, const InputRange<double>& range);

// The same for the five fields of a stored flow-time zone record.
void RequireStateZone(const StateSource& source, const ZoneRecord& zone);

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

// Opens path for a section: in staged when given (append is then the
// staged file's business), else the file itself ("a" when append, else
// "w"). Null when it cannot be opened.
std::FILE* Open(const std::string& path, bool append, StateFiles* staged);
// Ends the section that Open gave: true when every write, the flush and
// (without staged) the close succeeded.
bool Finish(const std::string& path, std::FILE* file, bool written, StateFiles* staged);

// Open, with the FATAL entry "error opening storage content file <path> for
// writing" when it gives null.
std::FILE* OpenForWriting(DiagnosticsLog& log, const std::string& path, bool append, StateFiles* staged = nullptr);
// Finish; 0 when it succeeded, else kWriteError after the FATAL entry
// "error writing storage content file <path>".
int Close(DiagnosticsLog& log, const std::string& path, std::FILE* file, bool written,
          StateFiles* staged = nullptr);

}  // namespace storagefile
