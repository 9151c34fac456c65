#pragma once
// Runs a table reader over the input as the body of its control-file section.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace fuzzsupport {

// Writes the section header and the input as the control file, opens it as
// the object's stream and calls read(object, stream, log); the codes the
// readers throw after logging are the expected ends.
template <typename Read>
void ReadTableSection(const std::string& header, const std::uint8_t* data, std::size_t size, Read read) {
  DiagnosticsLog& log = QuietLog();
  WriteInput("run.intern", data, size, header + "\n");
  FuzzObject object(log);
  if (!object.OpenControlFile("run.intern")) return;
  try {
    read(object, object.ControlFile(), log);
  } catch (int) {
  }
}

}  // namespace fuzzsupport
