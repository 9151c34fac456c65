#pragma once
// What the fuzz targets share: a log that writes nowhere, a private scratch
// directory for the files the readers open, and a model object over a small
// domain whose control-file stream a target can open.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/modelobj.h"

class DiagnosticsLog;

namespace fuzzsupport {

// The first call silences the console, moves into a fresh scratch directory
// and opens the log; every call returns that log.
DiagnosticsLog& QuietLog();

// Writes prefix and the input to the file of that name in the scratch
// directory.
void WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size,
                const std::string& prefix = {});

// A model object over a domain of 4 columns and 3 rows of 1 m from (0, 0),
// nodata -9999, as the grid readers see it.
class FuzzObject : public modelobject {
 public:
  static constexpr int kRows = 3;
  static constexpr int kColumns = 4;

  explicit FuzzObject(DiagnosticsLog& log);
  // Opens the file as the object's control-file stream; false when it cannot.
  bool OpenControlFile(const std::string& name);
  std::FILE* ControlFile() { return controlFile_.get(); }
};

}  // namespace fuzzsupport
