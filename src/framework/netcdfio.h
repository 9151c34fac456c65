#pragma once
// netCDF grid and stack access: the writer and reader that every model
// object owns. Placeholder shells; the netCDF layer fills them.

class DiagnosticsLog;

class NetcdfWriter {
 public:
  explicit NetcdfWriter(DiagnosticsLog& log) : log_(log) {}

 private:
  [[maybe_unused]] DiagnosticsLog& log_;
};

class NetcdfReader {
 public:
  explicit NetcdfReader(DiagnosticsLog& log) : log_(log) {}

 private:
  [[maybe_unused]] DiagnosticsLog& log_;
};
