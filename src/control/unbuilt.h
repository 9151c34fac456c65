#pragma once
// Components whose code is not part of this build yet keep their final
// interface and behave as switched off. A control file that switches one of
// them on must not run with that module silently doing nothing.

#include <cstdint>
#include <string>

#include "framework/modelobj.h"

class DiagnosticsLog;

// 0 when the module is off; else logs "FATAL: [<section>] is switched on,
// but this module is not part of this build yet" and returns 1.
std::int32_t RefuseIfSwitchedOn(DiagnosticsLog& log, const std::string& section,
                                std::int32_t moduleOn);

// For a sub-model whose base has read the section head: a routing-only run
// switches it off (closing the control file the base left open for an
// active module), then RefuseIfSwitchedOn.
std::int32_t SwitchOffOrRefuse(DiagnosticsLog& log, const std::string& section, bool routingOnly,
                               std::int32_t& moduleOn, CFile& controlFile);
