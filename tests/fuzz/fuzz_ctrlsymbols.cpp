// Control files with "$set" symbols, expanded into their ".intern" copies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/ctrlsymbols.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DiagnosticsLog& log = fuzzsupport::QuietLog();
  fuzzsupport::WriteInput("run.ctl", data, size);
  std::string destination;
  try {
    CompileControlFileSymbols(log, "run.ctl", destination);
  } catch (int) {
    // Logged by the expansion; the codes are checked by the unit tests.
  }
  return 0;
}
