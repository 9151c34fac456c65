// Entry of tarvelvco64, the TOPMODEL program: one model run per control
// file, in command-line order, in this process.

#include <exception>
#include <memory>

#include "app/cmdline.h"
#include "framework/apphooks.h"
#include "framework/bufferedrows.h"
#include "framework/threadwait.h"
#include "framework/diaglog.h"
#include "topmodel/modappli.h"

namespace {

// Clears the signal target before the application goes, on every path: a
// Ctrl-C in between would otherwise reach a destroyed object.
class CurrentApplicationScope {
 public:
  explicit CurrentApplicationScope(topmodel::ModellApplication& application) { SetSignalTarget(&application); }
  ~CurrentApplicationScope() { SetSignalTarget(nullptr); }
  CurrentApplicationScope(const CurrentApplicationScope&) = delete;
  CurrentApplicationScope& operator=(const CurrentApplicationScope&) = delete;
};

[[noreturn]] void RefuseMissingControlFile(DiagnosticsLog& log) {
  log << "FATAL: \nusage: tarvelvc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
         "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n"
      << "[end-entry]";
  throw 2;
}

int RunControlFiles(DiagnosticsLog& log, int argc, char** argv, const DiagnosticsOptions& options) {
  int lastResult = 0;
  for (int i = 1; i < argc; ++i) {
    // Only the last position of each option is one; every other argument
    // is a control file.
    if (i == options.levelPosition || i == options.filePosition) continue;
    auto application = std::make_unique<topmodel::ModellApplication>(log, argc, argv, i);
    lastResult = 0;
    try {
      CurrentApplicationScope current(*application);
      InstallRunSignalHandlers(false);
      lastResult = application->run();
      application->ClearMemory();
    } catch (...) {
      // The rows of the steps done are results too.
      WriteAllBufferedRowsBeforeExit();
      throw;
    }
  }
  return lastResult;
}

}  // namespace

int main(int argc, char** argv) {
  UseDefaultThreadWait(argv);
  std::unique_ptr<DiagnosticsLog> log;
  int code = 0;
  try {
    const DiagnosticsOptions options = ScanDiagnosticsOptions(argc, argv, false);
    log = std::make_unique<DiagnosticsLog>(options.fileName, options.level);
    SetSignalTarget(nullptr);
    LogBanner(*log, BuildVersionText("Topmodel 10.08.00"));
    if (argc < 2) RefuseMissingControlFile(*log);

    const int lastResult = RunControlFiles(*log, argc, argv, options);

    *log << "exitcode " << lastResult << "[end-entry]";
    *log << "o.k.\n\nthe end." << "[end-entry]";
    log->Close();
    log.reset();
    return lastResult;
  } catch (int thrown) {
    code = thrown;
  } catch (const std::exception&) {
    // Not a code of the model (an allocation that failed, above all): the
    // code of memory and general failures.
    code = 1;
  }
  SetSignalTarget(nullptr);
  EndAfterFatalError(log, code, "Execption");
}
