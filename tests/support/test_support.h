#pragma once
#include <string>

namespace testsupport {

// Absolute path of a fixture below tests/data.
std::string DataPath(const std::string& relative);
// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Runs a shell command in the current directory and returns its exit status.
int RunCommand(const std::string& command);
// True when the named program is on the PATH.
bool HaveProgram(const std::string& name);

}  // namespace testsupport
