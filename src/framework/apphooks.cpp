#include "framework/apphooks.h"

#include <atomic>

namespace {

std::atomic<CtrlCHandler> registeredHandler{nullptr};

struct sigaction SetInterruptAction(CtrlCHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Reads and writes under way go on after the handler has run.
  action.sa_flags = SA_RESTART;
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);
  return previous;
}

}  // namespace

void RegisterCtrlCHandler(CtrlCHandler handler) { registeredHandler.store(handler); }

struct sigaction InstallCtrlCHandler() {
  CtrlCHandler handler = registeredHandler.load();
  return SetInterruptAction(handler != nullptr ? handler : SIG_DFL);
}

struct sigaction RestoreCtrlCHandler() { return SetInterruptAction(SIG_DFL); }
