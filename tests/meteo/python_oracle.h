#pragma once
// The Python that runs an outside oracle: the first python3 on the path may
// lack the module; the system one may have it.

#include <string>

#include "support/test_support.h"
#include "support/tools.h"

// Empty when no Python here imports module.
inline std::string PythonWith(const std::string& module) {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (testsupport::RunCommand(std::string(python) + " -c 'import " + module + "' 2>/dev/null") == 0) return python;
  return "";
}

// The missing-tool message of a module: its Debian package is python3-<module>.
inline std::string PythonModuleMissing(const std::string& module) {
  return "Python module " + module + " not installed (Debian package python3-" + module + ")";
}

// Runs script and returns what it printed; empty when it failed.
inline std::string RunOracle(const std::string& python, const std::string& script) {
  testsupport::WriteFile("oracle.py", script);
  if (testsupport::RunCommand(python + " oracle.py > oracle.txt") != 0) return "";
  return testsupport::ReadFile("oracle.txt");
}
