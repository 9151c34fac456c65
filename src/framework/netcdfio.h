#pragma once
// netCDF grid and stack access: the writer and reader that every model
// object owns, and the file-name helpers that derive netCDF names.
//
// Grids travel as "exchange arrays": nrows*ncols values, column after column,
// within a column the northern row first; cell (r, c), counted from 1, is
// element (c-1)*nrows + (r-1).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;

namespace netCDF {
class NcFile;
}

// File and variable names longer than this are refused (code 26).
inline constexpr std::size_t kMaxNetcdfNameLength = 2400;
// Input files a reader keeps open at once; one more fails with code 1100.
inline constexpr std::size_t kMaxOpenNetcdfFiles = 1000;

// Last path component (after the last '/' or '\'), cut before its first '.',
// with every '_' and '-' removed: "out/snow_depth.grd" gives "snowdepth".
std::string FileBaseName(std::string_view name);
// Last path component with every '.' removed: "in/precip.2020.nc" gives
// "precip2020nc".
std::string FileNameWithoutDots(std::string_view name);
// name + ".nc", also when name already ends in ".nc".
std::string AppendNcSuffix(std::string_view name);

// Fills rows firstRow..firstRow+rowCount-1 of a grid into values in
// exchange order within the block: column after column, rowCount values each.
using NetcdfRowSource = std::function<void(int firstRow, int rowCount, double* values)>;

// Writes grids as time slices of netCDF-4 files with dimensions x, y and an
// unlimited t. Remembers which files and variables it created in this run, so
// that later writes append slices; a file is replaced at its first write.
// A slice goes to the file a block of rows at a time: a new variable is
// stored in chunks of one block of rows across all columns, which each block
// fills whole, so no write needs the whole grid at once.
// Main thread only: the netCDF library is not thread-safe.
class NetcdfWriter {
 public:
  explicit NetcdfWriter(DiagnosticsLog& log);
  ~NetcdfWriter();
  NetcdfWriter(const NetcdfWriter&) = delete;
  NetcdfWriter& operator=(const NetcdfWriter&) = delete;

  // Lower left corner and cell size used for the x and y coordinates.
  void SetOrigin(double x, double y, double cellsize);
  // Exchange arrays written as "lat" / "lon" into every file created later;
  // the caller keeps them alive while writing.
  void SetLatitudeGrid(const double* values);
  void SetLongitudeGrid(const double* values);
  // The same from sources read a block at a time when a file is created.
  void SetLatitudeSource(NetcdfRowSource source);
  void SetLongitudeSource(NetcdfRowSource source);

  // Writes one exchange array (doubleValues when isDouble, else floatValues)
  // as the next time slice of varName in fileName. Throws int 26.
  void WriteGrid(bool isDouble, const double* doubleValues, const float* floatValues,
                 const std::string& fileName, const std::string& varName, double nodata,
                 double cellsize, int nrows, int ncols);

  // One time slice in blocks: BeginSlice opens the next slice of varName in
  // fileName (as WriteGrid would; blockRows sets the chunk rows of a new
  // variable), PutSliceRows writes rows firstRow..firstRow+rowCount-1 from
  // values in exchange order within the block, EndSlice closes the file. A
  // failure logs the FATAL entry, closes the file and throws int 26.
  void BeginSlice(bool isDouble, const std::string& fileName, const std::string& varName, double nodata,
                  double cellsize, int nrows, int ncols, int blockRows);
  void PutSliceRows(int firstRow, int rowCount, const double* values);
  void EndSlice();

  void AddFileVariable(const std::string& fileName, const std::string& varName);

 private:
  struct OpenSlice;
  bool FileWritten(const std::string& fileName) const;
  bool VariableWritten(const std::string& fileName, const std::string& varName) const;
  void OpenSliceOf(bool isDouble, const std::string& fileName, const std::string& varName, double nodata,
                   double cellsize, int nrows, int ncols, int blockRows);
  [[noreturn]] void FailSlice(const std::string& fileName, const char* text);

  double originX_ = 0.0;
  double originY_ = 0.0;
  double cellsize_ = 1.0;
  DiagnosticsLog& log_;
  // A "lat" or "lon" grid: a whole exchange array or a source of blocks.
  struct Geographic {
    const double* array = nullptr;
    NetcdfRowSource source;
    bool Present() const { return array != nullptr || static_cast<bool>(source); }
  };
  Geographic latitude_;
  Geographic longitude_;
  std::vector<std::string> filesWritten_;
  // Parallel lists: one (file, variable) pair per data variable defined.
  std::vector<std::string> pairFiles_;
  std::vector<std::string> pairVariables_;
  std::unique_ptr<OpenSlice> slice_;  // between BeginSlice and EndSlice
  // One block of values, kept from write to write so that a write touches
  // no fresh pages.
  std::vector<double> doubleBlock_;
  std::vector<float> floatBlock_;
};

// Keeps every input file open from its first read until the owner is
// released, because meteorological inputs read one slice per model step.
class NetcdfReader {
 public:
  explicit NetcdfReader(DiagnosticsLog& log);
  ~NetcdfReader();
  NetcdfReader(const NetcdfReader&) = delete;
  NetcdfReader& operator=(const NetcdfReader&) = delete;

 private:
  friend void ReadNetcdfGrid(NetcdfReader& reader, int flag, std::vector<double>& values,
                             std::string& name, int& nrows, int& ncols, double& xll, double& yll,
                             double& cellsize, double& missingValue, int& ntimes, int timeIndex);
  netCDF::NcFile& OpenFile(const std::string& fileName);

  netCDF::NcFile* currentFile_ = nullptr;
  std::map<std::string, std::unique_ptr<netCDF::NcFile>> openFiles_;
  DiagnosticsLog& log_;
};

// Reads one time slice into values (exchange-array order). name is either a
// plain file name or "file<variable>timestep"; the explicit form is cut to the
// file name in place and its time step replaces timeIndex. nrows, ncols are
// set from the file (0 before), ntimes too (1 when the file has no time
// dimension); xll, yll and missingValue stay unchanged when the file does not
// supply them; cellsize is -1 unless the file gives one. flag is not used.
// Throws int 26 (netCDF failure, missing variable) or 1100 (too many files).
void ReadNetcdfGrid(NetcdfReader& reader, int flag, std::vector<double>& values, std::string& name,
                    int& nrows, int& ncols, double& xll, double& yll, double& cellsize,
                    double& missingValue, int& ntimes, int timeIndex);
