/*
 * Keeps the process-wide state behind the fuzz targets: one temporary working directory and one
 * log, both made once and reused for later inputs. QuietLog has to run before WriteInput, because
 * names are relative and resolve in the current directory. Each write replaces the file an earlier
 * input left under that name.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <unistd.h>

#include "framework/diaglog.h"

namespace fuzzsupport {

namespace {

// Created on the first call, removed at exit.
struct ScratchDirectory {
  ScratchDirectory() {
    std::string name = (std::filesystem::temp_directory_path() / "tarvel-fuzz-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so name holds the real directory only after
    // the call.
    if (mkdtemp(name.data()) == nullptr || chdir(name.c_str()) != 0) std::abort();
    path = name;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which would terminate the process
    // inside a destructor.
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

DiagnosticsLog& QuietLog() {
  static ScratchDirectory scratch;
  static std::unique_ptr<DiagnosticsLog> log = [] {
    // Millions of FATAL entries would otherwise dominate the run time.
    std::cout.rdbuf(nullptr);
    return std::make_unique<DiagnosticsLog>("/dev/null", 4);
  }();
  return *log;
}

void WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size,
                const std::string& prefix) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << prefix;
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

FuzzObject::FuzzObject(DiagnosticsLog& log) : modelobject(log, ModelObjectSettings{}) {
  SetModuleName("fuzz");
  nrows_ = kRows;
  ncols_ = kColumns;
  xllcorner_ = 0.0;
  yllcorner_ = 0.0;
  cellsize_ = 1.0;
  nodata_ = -9999.0;
  firstOwnRow_ = 1;
  lastOwnRow_ = kRows;
}

bool FuzzObject::OpenControlFile(const std::string& name) {
  controlFile_.reset(std::fopen(name.c_str(), "r"));
  return controlFile_ != nullptr;
}

}  // namespace fuzzsupport
