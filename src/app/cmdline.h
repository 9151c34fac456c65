#pragma once
// Start-up pieces of the programs' entry: the diagnostics options, the
// banner, the process and thread report, the usage text and the end after a
// fatal error. The TOPMODEL program's entry uses them as well.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class DiagnosticsLog;

// What one scan of the arguments finds. Positions are argument indices of
// the last option of each kind (0: not given).
struct DiagnosticsOptions {
  int level = 4;  // 0 FATAL .. 4 DEBUG
  std::string fileName;
  int levelPosition = 0;
  int filePosition = 0;
  int modePosition = 0;
};

// "-diaglevel:" (case-sensitive prefix), then "-diagfile:", then, when
// withMode, "-mode:"; an argument that passes one test is not tried against
// the others.
DiagnosticsOptions ScanDiagnosticsOptions(int argc, char** argv, bool withMode);

// The level word after "-diaglevel:": FATAL 0, ERROR 1, WARNING 2, INFO 3 in
// any ASCII case; anything else, the empty word included, 4.
int DiagnosticsLevelFromWord(std::string_view word);

// True for an argument that carries a dump option, anywhere in its text.
bool IsDumpOptionArgument(std::string_view argument);

// True when argument i is no control file: a remembered option position or
// a dump option.
bool IsOptionArgument(const DiagnosticsOptions& options, int i, std::string_view argument);

// "<variant>, last change: 10 March, 20:48 compiled at <date>, <time>"
// without any '$'.
std::string BuildVersionText(std::string_view soilVariant);

// The banner lines; the program line follows the linked process exchange.
void LogBanner(DiagnosticsLog& log, const std::string& versionText);

// MPI program only: the instance line and one line per OpenMP thread.
void ReportProcessesAndThreads(DiagnosticsLog& log);

// The usage text, then throws 2.
[[noreturn]] void RefuseMissingArguments(DiagnosticsLog& log);

// Ends every process with code once process 0's console and diagnostics
// lines are out: process 0 ends them all, the others wait for that.
[[noreturn]] void EndAllProcessesAfterProcessZero(int code);

// The top-level end after code: the two FATAL lines when the log exists,
// closing the log, then the end of every process with the code. The first
// line names the exception with exceptionWord ("Execption" in the TOPMODEL
// program, whose users search their logs for it).
[[noreturn]] void EndAfterFatalError(std::unique_ptr<DiagnosticsLog>& log, int code,
                                     std::string_view exceptionWord = "Exception");
