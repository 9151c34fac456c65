/*
 * Handles the start and the fatal end of the program: it finds the option arguments, writes the
 * banner and the process and thread report, and ends all processes after an error. The scan notes
 * the positions of the options in argv, and IsOptionArgument later uses them to tell options from
 * control files. Missing arguments are reported to the log and end in a thrown int.
 * EndAfterFatalError writes such a code to the log, closes it and only then passes on to the
 * abort, in which process 0 goes first.
 */
#include "app/cmdline.h"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "framework/diaglog.h"
#include "framework/exchange.h"

namespace {

// A text shorter than the prefix is no error: substr gives what there is, and the comparison
// fails.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Case does not matter for ASCII letters, so "Warning" gives 2. Any word not listed, an empty one
// included, gives 4, the same as DEBUG.
int DiagnosticsLevelFromWord(std::string_view word) {
  std::string upper(word);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "FATAL") return 0;
  if (upper == "ERROR") return 1;
  if (upper == "WARNING") return 2;
  if (upper == "INFO") return 3;
  return 4;
}

// Begins at 1 to pass over the program name. If an option is repeated, the last one sets both
// value and position. For "-diaglevel:info" as the second argument, levelPosition becomes 2 and
// level 3. Of -mode: only the position is kept, and only if withMode is set.
DiagnosticsOptions ScanDiagnosticsOptions(int argc, char** argv, bool withMode) {
  constexpr std::string_view kLevel = "-diaglevel:", kFile = "-diagfile:", kMode = "-mode:";
  DiagnosticsOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (StartsWith(argument, kLevel)) {
      options.levelPosition = i;
      options.level = DiagnosticsLevelFromWord(argument.substr(kLevel.size()));
    } else if (StartsWith(argument, kFile)) {
      options.filePosition = i;
      options.fileName = std::string(argument.substr(kFile.size()));
    } else if (withMode && StartsWith(argument, kMode)) {
      options.modePosition = i;
    }
  }
  return options;
}

// The words are matched anywhere in the argument, not just at its start, and with exact case.
bool IsDumpOptionArgument(std::string_view argument) {
  return argument.find("-dumpmode") != std::string_view::npos ||
         argument.find("-closeAfterDump") != std::string_view::npos ||
         argument.find("-repairAfterDump") != std::string_view::npos;
}

bool IsOptionArgument(const DiagnosticsOptions& options, int i, std::string_view argument) {
  return i == options.levelPosition || i == options.filePosition || i == options.modePosition ||
         IsDumpOptionArgument(argument);
}

// The date and time are those of compiling this source file, so they stand still when only other
// sources are rebuilt. Dollar signs are removed last, from the whole text, soilVariant included.
std::string BuildVersionText(std::string_view soilVariant) {
  std::string text(soilVariant);
  text += ", last change: 10 March, 20:48";
  text += " compiled at ";
  text += __DATE__;
  text += ", ";
  text += __TIME__;
  std::erase(text, '$');
  return text;
}

void LogBanner(DiagnosticsLog& log, const std::string& versionText) {
  log << std::string(76, '-') << "[end-entry]";
  log << (exchange::IsMpiBuild() ? "Tarvel-Lum (MPI) " : "Tarvel-Lum (OpenMP) ") << "[end-entry]";
  log << "64-bit Version on Linux " << "[end-entry]";
  log << "Version: " << versionText << "[end-entry]";
  log << "distributed grid-based water balance model" << "[end-entry]";
  log << "questions and reports: the Tarvel-Lum developers" << "[end-entry]";
  log << std::string(75, '-') << "[end-entry]";
}

// Does nothing in a build without MPI. Process 0 reports through the log, the others straight to
// the console.
void ReportProcessesAndThreads(DiagnosticsLog& log) {
  if (!exchange::IsMpiBuild()) return;
  const int rank = exchange::Rank();
  const int count = exchange::Size();
  std::cout.flush();
  if (rank == 0) {
    log << "\n this is the MPI-Version of Tarvel, here is instance " << rank + 1 << " of " << count
        << "[end-entry]";
  } else {
    std::printf("\n this is the MPI-Version of Tarvel, here is instance %d of %d\n", rank + 1, count);
  }
#pragma omp parallel
  {
    // The barrier holds thread 0 until every thread has printed its own line, so the total follows
    // all of them within a process.
    std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
    if (omp_get_thread_num() == 0)
      std::printf("*** There are %d OpenMP threads total for MPI process %d\n", omp_get_num_threads(),
                  rank);
  }
  std::fflush(nullptr);
  std::cout.flush();
}

// Does not return: after the usage and the dump options are logged, the int 2 is thrown for the
// caller to catch.
void RefuseMissingArguments(DiagnosticsLog& log) {
  log << "FATAL: \nusage: tarvelvz[o]<32|64>|tarvelmpi64 <1-st cntrl-file> [<2-nd cntrl-file> ... "
         "[n-th cntrl-file]] [-diagfile:<diagnostics_file> "
         "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
         "[-closeAfterDump|-repairAfterDump]]\n"
      << "[end-entry]";
  log << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in "
         "Richards approach only) leave the expected range, a dumpfile is written containing the "
         "actual internal registers (can be used for debugging) "
      << "\n-closeAfterDump: Tarvel stops the program execution immediately (usefull to prevent "
         "the hard disk from being filled up with dumpfiles)"
      << "\n-repairAfterDump: let Tarvel try to repair the unexpected results, e.g. a soil "
         "temperature that is higher or lower than that of both neighboring soil layers will be "
         "set to the maxumum/minimum of the neighboring layers etc. Although the error is repaired "
         "it may well happen that the hard disk is flooded with other dump files."
         "[end-entry]";
  throw 2;
}

// The log may be null, as when the error came before it was made. Otherwise it is closed and the
// caller's pointer reset here, because the abort that follows does not unwind the stack and would
// leave its destructor unrun.
void EndAfterFatalError(std::unique_ptr<DiagnosticsLog>& log, int code, std::string_view exceptionWord) {
  if (log) {
    *log << "FATAL: " << std::string(exceptionWord) << " " << code << " caught at top level!" << "[end-entry]";
    *log << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    log->Close();
    log.reset();
  }
  EndAllProcessesAfterProcessZero(code);
}

// Both the C++ and the C streams are flushed before the wait, so that output buffered in this
// process is not lost in the abort.
void EndAllProcessesAfterProcessZero(int code) {
  std::cout.flush();
  std::fflush(nullptr);
  // Only process 0 writes the console and the diagnostics file. The others
  // wait so that their abort, which makes the launcher stop forwarding
  // output, does not cut its last lines; process 0's own abort ends them as
  // soon as it is done. The wait is long because a loaded machine can take
  // more than a second for those lines.
  if (exchange::Rank() != 0) std::this_thread::sleep_for(std::chrono::seconds(10));
  exchange::Abort(code);
}
