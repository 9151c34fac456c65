#pragma once
// Pieces shared by the grid reader and writers of the model object: the
// format marks, the SIGINT guard and the hole search.

#include <cmath>
#include <cstdint>
#include <cstdio>

// Format states of a grid file, as broadcast between processes.
enum class GridFormat : std::int64_t {
  kSingle = 0,
  kAscii = 1,
  kDouble = 2,
  kGif = 3,
  kNetcdf = 10,
};

// Ignores SIGINT while a grid operation works, so that an interrupted run
// never leaves a half-written grid; on every exit, also a failure, it
// installs the application's handler (not the disposition found).
class SigintIgnored {
 public:
  SigintIgnored();
  ~SigintIgnored();
  SigintIgnored(const SigintIgnored&) = delete;
  SigintIgnored& operator=(const SigintIgnored&) = delete;
};

// Recognises the format from the first bytes of a file: netCDF ("CDF", or a
// non-zero byte and "HDF"), ASCII ("ncol"/"NCOL") or GIF ("GIF8"); the binary
// formats are recognised from their headers by the reader. False for none.
bool RecogniseByMagic(const unsigned char (&bytes)[4], int count, GridFormat& format);

// An ASCII value takes at least one character and the separator before it.
inline constexpr double kMinAsciiGridValueBytes = 2.0;

// Whether the file from its current position on is long enough for the given
// number of values of valueBytes each; a header alone must never size an
// allocation. True when the length cannot be told (the read then fails).
bool FileCanHoldValues(std::FILE* file, double values, double valueBytes);

// Ring search for the value of the hole at (r, c): rings k = 1..10, in ring k
// the rows r-k..r+k, the m-th of them (from 0) over columns c-m..c+m, so the
// window widens downwards. The first cell, rows top to bottom and columns left
// to right, whose value is not nodata gives the value. Cells outside rows
// 1..nrows and columns 1..ncols are skipped.
bool FindRingValue(double* const* grid, int r, int c, int nrows, int ncols, double nodata,
                   double& value);

// Whether a cell value is the file's nodata (or missing) value. Tools such as
// GDAL write NaN as the nodata value of float grids; no value compares equal
// to it, so its cells are told by being NaN.
inline bool IsFileNodata(double value, double fileNodata) {
  return value == fileNodata || (std::isnan(fileNodata) && std::isnan(value));
}
