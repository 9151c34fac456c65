#include "framework/wholefile.h"

#include <cerrno>
#include <cstdio>

int WriteFileWhole(const std::string& path, std::string_view bytes) {
  // Beside the target, so that the rename stays on one file system.
  const std::string side = path + ".tmp";
  std::FILE* file = std::fopen(side.c_str(), "wb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno != 0 ? errno : EIO;
  // Buffered write errors show at the flush and the close.
  if (std::fflush(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && std::rename(side.c_str(), path.c_str()) != 0) error = errno != 0 ? errno : EIO;
  if (error != 0) std::remove(side.c_str());
  return error;
}
