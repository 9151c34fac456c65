#include "framework/wholefile.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

int WriteFileWhole(const std::string& path, std::string_view bytes) {
  errno = 0;
  ReplacingFile file(path, "wb");
  if (!file) return errno != 0 ? errno : EIO;
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) error = errno != 0 ? errno : EIO;
  // Buffered write errors show at the flush and the close.
  if (std::fflush(file.get()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (!file.Close() && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

std::string SideFileFor(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A directory that takes no new files may still let the target be written.
  if (access(directory.c_str(), W_OK | X_OK) != 0) return "";
  struct stat target {};
  const bool absent = lstat(path.c_str(), &target) != 0 && errno == ENOENT;
  if (absent || (S_ISREG(target.st_mode) && access(path.c_str(), W_OK) == 0)) return path + ".tmp";
  return "";
}

ReplacingFile::ReplacingFile(const std::string& path, const char* mode) : path_(path), side_(SideFileFor(path)) {
  file_ = std::fopen(side_.empty() ? path.c_str() : side_.c_str(), mode);
}

ReplacingFile::~ReplacingFile() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  if (!side_.empty()) std::remove(side_.c_str());
}

bool ReplacingFile::Close() {
  std::FILE* file = file_;
  file_ = nullptr;
  if (file == nullptr) return false;
  // A write that failed earlier must not put the file in place.
  bool ok = std::ferror(file) == 0;
  ok = std::fclose(file) == 0 && ok;
  if (side_.empty()) return ok;
  if (ok) ok = std::rename(side_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    const int cause = errno;  // the caller's to report, not the removal's
    std::remove(side_.c_str());
    errno = cause;
  }
  return ok;
}
