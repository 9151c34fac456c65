/*
 * Holds one SIGINT handler for the whole process in an atomic, switches the SIGINT action between
 * it and the default, and looks up registry entries by part of their name.
 */
#include "framework/apphooks.h"

#include <algorithm>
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

// Only stores the pointer: the SIGINT action in force stays until the next InstallCtrlCHandler.
void RegisterCtrlCHandler(CtrlCHandler handler) { registeredHandler.store(handler); }

struct sigaction InstallCtrlCHandler() {
  CtrlCHandler handler = registeredHandler.load();
  return SetInterruptAction(handler != nullptr ? handler : SIG_DFL);
}

struct sigaction RestoreCtrlCHandler() { return SetInterruptAction(SIG_DFL); }

std::int32_t FindStatisticsRegistryEntry(const StatisticsRegistryEntry* registry,
                                         std::int32_t capacity, const std::string& wantedName) {
  if (registry == nullptr) return -1;
  // The first free entry ends the scan, so a filled one behind a gap is not found.
  for (std::int32_t i = 0; i < capacity && registry[i].lastLineValues != nullptr; ++i) {
    std::string name = registry[i].internalName != nullptr ? *registry[i].internalName : std::string();
    // Works on a copy: "zone mean" becomes "zone_mean", so a wantedName containing a blank matches
    // nothing.
    std::replace(name.begin(), name.end(), ' ', '_');
    if (name.find(wantedName) != std::string::npos) return i;
  }
  return -1;
}
