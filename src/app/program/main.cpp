// Entry of tarvelmpi64 and tarvelvzo64: the same source, linked with the MPI
// or the local process exchange. One model run per control file, in
// command-line order, in this process.

#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "app/cmdline.h"
#include "app/modapuzr.h"
#include "framework/diaglog.h"
#include "framework/apphooks.h"
#include "framework/bufferedrows.h"
#include "framework/threadwait.h"
#include "framework/exchange.h"

namespace {

// Clears the current application before the application goes, on every
// path: a signal in between would otherwise reach a destroyed object.
class CurrentApplicationScope {
 public:
  explicit CurrentApplicationScope(richards::ModellApplication& application) {
    richards::SetCurrentApplication(&application);
  }
  ~CurrentApplicationScope() { richards::SetCurrentApplication(nullptr); }
  CurrentApplicationScope(const CurrentApplicationScope&) = delete;
  CurrentApplicationScope& operator=(const CurrentApplicationScope&) = delete;
};

int RunControlFiles(DiagnosticsLog& log, int argc, char** argv, const DiagnosticsOptions& options) {
  int lastResult = 0;
  for (int i = 1; i < argc; ++i) {
    if (IsOptionArgument(options, i, argv[i])) continue;
    // Destroyed before the handler of a failed run ends the process; its
    // destructor writes nothing.
    auto application = std::make_unique<richards::ModellApplication>();
    try {
      application->init(log, argc, argv, i);
      CurrentApplicationScope current(*application);
      lastResult = 0;
      InstallRunSignalHandlers(true);
      lastResult = application->run();
      application->ClearMemory();
    } catch (...) {
      // The rows of the steps done are results too.
      WriteAllBufferedRowsBeforeExit();
      throw;
    }
    application.reset();
  }
  return lastResult;
}

}  // namespace

int main(int argc, char** argv) {
  UseDefaultThreadWait(argv);
  exchange::Init(&argc, &argv);
  exchange::Barrier();

  std::unique_ptr<DiagnosticsLog> log;
  int code = 0;
  try {
    DiagnosticsOptions options = ScanDiagnosticsOptions(argc, argv, true);
    log = std::make_unique<DiagnosticsLog>(options.fileName, options.level);
    richards::SetCurrentApplication(nullptr);
    LogBanner(*log, BuildVersionText("Richards 10.08.00"));
    ReportProcessesAndThreads(*log);
    if (argc < 2) RefuseMissingArguments(*log);

    int lastResult = RunControlFiles(*log, argc, argv, options);

    *log << "exitcode " << lastResult << "[end-entry]";
    *log << "o.k.\n\nthe end." << "[end-entry]";
    exchange::Finalize();
    log->Close();
    log.reset();
    return lastResult;
  } catch (int thrown) {
    code = thrown;
  } catch (const std::bad_alloc&) {
    // Not an int code from the model: reported like a failed allocation.
    code = 81;
  } catch (const std::exception&) {
    code = 1;
  }
  richards::SetCurrentApplication(nullptr);
  EndAfterFatalError(log, code);
}
