/*
 * Turns a module's switch into an error code; a routing-only run clears the switch first, so the
 * check that follows returns 0 and logs nothing, whatever the control file asked for.
 */
#include "control/unbuilt.h"

#include "framework/diaglog.h"

std::int32_t RefuseIfSwitchedOn(DiagnosticsLog& log, const std::string& section,
                                std::int32_t moduleOn) {
  if (moduleOn == 0) return 0;
  log << "FATAL: [" << section << "] is switched on, but this module is not part of this build yet"
      << "[end-entry]";
  return 1;
}

std::int32_t SwitchOffOrRefuse(DiagnosticsLog& log, const std::string& section, bool routingOnly,
                               std::int32_t& moduleOn, CFile& controlFile) {
  if (routingOnly) {
    moduleOn = 0;
    controlFile.reset();
  }
  return RefuseIfSwitchedOn(log, section, moduleOn);
}
