#pragma once
// Writes a file whole or not at all: the bytes go to a side file that
// replaces the target only once they are all on disk, so a failed write
// never leaves a truncated target behind.

#include <cstdio>
#include <string>
#include <string_view>

// 0 when the target holds the bytes, else the errno of the failing call (the
// target then keeps what it held before, and the side file is removed).
int WriteFileWhole(const std::string& path, std::string_view bytes);

// The side file that a whole write of path goes to: path + ".tmp" when the
// target is absent or a plain file that may be written and its directory
// takes new files, else "" (the target is written in place).
std::string SideFileFor(const std::string& path);

// A file that replaces its target only when it is closed whole: it is
// written beside the target and renamed onto it by Close, so a write that
// fails (a full disk) leaves the earlier file as it was. Where no side
// file can be used (see SideFileFor) the target is opened in place, as
// fopen would.
class ReplacingFile {
 public:
  ReplacingFile(const std::string& path, const char* mode);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // An unclosed side file is removed: the target keeps its old bytes.
  ~ReplacingFile();

  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // Closes and puts the file in place; false when a write, the close or the
  // rename failed (errno tells which; the target keeps what it held before).
  bool Close();

 private:
  std::string path_;
  std::string side_;  // empty when written in place
  std::FILE* file_ = nullptr;
};
