#pragma once
#include <functional>
#include <string>

namespace testsupport {

// Absolute path of a fixture below tests/data.
std::string DataPath(const std::string& relative);
// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// Files that every process of an MPI test reads: process 0 writes them once
// no process reads their earlier content any more, and every process waits
// until they are written. All processes call these together; in the local
// test binaries they write at once.
void WriteShared(const std::string& path, const std::string& content);
void OnProcessZeroAlone(const std::function<void()>& write);

// Runs a shell command in the current directory and returns its exit status.
int RunCommand(const std::string& command);
// True when the named program is on the PATH.
bool HaveProgram(const std::string& name);
// The machine's physical memory in bytes (0 when unknown).
double MachineMemoryBytes();

// While it lives, writes beyond the given file size fail with EFBIG (SIGXFSZ
// ignored): a disk that fills up part way through a file.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long savedCurrent_ = 0;
  void (*savedHandler_)(int) = nullptr;
};

}  // namespace testsupport
