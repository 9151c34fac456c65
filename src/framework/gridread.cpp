// The model object's grid reader: recognition, header and domain match,
// collective or process-0 reads, resampling, hole filling and distribution.
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/cellloop.h"
#include "framework/apphooks.h"
#include "framework/asciigrid.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gifread.h"
#include "framework/gridfile.h"
#include "framework/intrange.h"
#include "framework/modelobj.h"
#include "framework/netcdfio.h"

namespace {

// Six attempts with a wait after each failure but the last: a file that cannot be opened costs
// five waits, 5 x 200 ms = 1 second, before ProbeGridFile throws 21.
constexpr int kOpenAttempts = 6;
constexpr int kRetryWaitMilliseconds = 200;
// Reach of FindRingValue in rows above and below a hole. Raising it closes larger holes but
// lengthens the search of every hole that finds nothing near.
constexpr int kHoleRings = 10;
// Values before the first cell of a binary grid, in the file's own value size: 96 bytes for
// double, 48 for single. The probe, the header read and the offset in ReadGridCollectively must
// agree on it.
constexpr int kHeaderValues = 12;
// Differing grids are read whole before resampling: larger sides are taken
// for a broken header rather than allocated.
constexpr double kMaxFileGridSide = 1.0e7;
constexpr double kMaxFileGridCells = 2.0e9;
// GIF rasters without a geometry of their own are placed here.
constexpr double kGifDefaultOriginX = 255000.0;
constexpr double kGifDefaultOriginY = -160000.0;
constexpr double kGifDefaultCellsize = 1000.0;  // m
// A netCDF grid is copied cell by cell when origin x, origin y and cell size are all set to this
// value; one differing value selects resampling. For a GIF the mark for "not given" is 0 instead.
constexpr double kGeometryUnset = 9999.0;

// The integer part of a header value, or false when it has none in int range.
bool IntegerPart(double value, int& result) {
  // Converting a double outside the int range is undefined in C++, so the range is tested before
  // the cast; a damaged header can hold such a number.
  if (!TruncatesToInt32(value)) return false;
  result = static_cast<int>(value);
  return true;
}

}  // namespace

// ReadGrid keeps one of these on its stack, so Ctrl-C is ignored for the whole read and the
// handler is installed again on return and on a throw alike. The destructor does not bring back
// whatever handler was set before; it calls InstallCtrlCHandler.
SigintIgnored::SigintIgnored() { std::signal(SIGINT, SIG_IGN); }
SigintIgnored::~SigintIgnored() { InstallCtrlCHandler(); }

// count is the number of bytes really read. Three are enough for "CDF", the other marks need four,
// so a shorter file gives false. On false, format is left as the caller set it.
bool RecogniseByMagic(const unsigned char (&bytes)[4], int count, GridFormat& format) {
  if (count >= 3 && std::memcmp(bytes, "CDF", 3) == 0) {
    format = GridFormat::kNetcdf;
    return true;
  }
  if (count < 4) return false;
  // An HDF5 file, the container of netCDF-4, starts with a non-zero byte followed by "HDF"; both
  // netCDF kinds go to the same reader.
  if (bytes[0] != 0 && std::memcmp(bytes + 1, "HDF", 3) == 0) {
    format = GridFormat::kNetcdf;
    return true;
  }
  // Only the spellings in all small or all capital letters count as text; a file starting "Ncol"
  // goes on to the binary tests of ProbeGridFile.
  if (std::memcmp(bytes, "ncol", 4) == 0 || std::memcmp(bytes, "NCOL", 4) == 0) {
    format = GridFormat::kAscii;
    return true;
  }
  if (std::memcmp(bytes, "GIF8", 4) == 0) {
    format = GridFormat::kGif;
    return true;
  }
  return false;
}

// Compares the bytes from the present position to the end with what the values need, so the caller
// must already have read the header. 200 x 100 single values need 80000 bytes. When the size
// cannot be found the answer is true, and a short file shows up in the read itself. The count is a
// double so that a huge header cannot overflow the product.
bool FileCanHoldValues(std::FILE* file, double values, double valueBytes) {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return true;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end < 0 || values * valueBytes <= static_cast<double>(end - here);
}

// Step k searches a triangle, not a square: from the one cell k rows above the hole down to row r
// + k, one column wider on both sides per row. For k = 1 that is column c in row r - 1, c - 1..c +
// 1 in row r, c - 2..c + 2 in row r + 1. The first value met wins, so rows above come before rows
// below. value is untouched when nothing is found, which FillGridHoles relies on.
bool FindRingValue(double* const* grid, int r, int c, int nrows, int ncols, double nodata,
                   double& value) {
  for (int k = 1; k <= kHoleRings; ++k) {
    for (int m = 0; m <= 2 * k; ++m) {
      const int i = r - k + m;
      if (i < 1 || i > nrows) continue;
      const double* row = grid[i];
      for (int j = c - m; j <= c + m; ++j) {
        if (j < 1 || j > ncols) continue;
        if (row[j] != nodata) {
          value = row[j];
          return true;
        }
      }
    }
  }
  return false;
}

// What process 0 learns of the file before the read, and what every process
// needs to take the same branch.
struct modelobject::GridFileProbe {
  std::string path;         // for messages and the collective read
  std::string netcdfName;   // the file inside the input directory, selection kept
  CFile file;               // process 0, open until the read ends
  GridFormat format = GridFormat::kSingle;
  // True when shape, corner, cell size or nodata value of the file keep it from being read
  // straight into the domain grid. It rules out the collective read and sends the file through a
  // temporary grid and resampling.
  bool differs = false;
  bool verbose = false;
};

// Stands in for the file header with formats whose size is checked later, in ReadGridOnRoot. Index
// 0 stays unused, as the positions count from 1 like the lines of a text header.
void modelobject::SetGridHeaderToDomain() {
  gridHeader_ = {};
  gridHeader_[1] = ncols_;
  gridHeader_[2] = nrows_;
  gridHeader_[3] = xllcorner_;
  gridHeader_[4] = yllcorner_;
  gridHeader_[5] = cellsize_;
  gridHeader_[6] = nodata_;
}

// These settings stay in force for the reads that follow until they are set again; ReadGrid does
// not clear them. In a GIF read a zero origin or cell size is replaced by the default in the
// members themselves, so the default stays as well.
void modelobject::SetInputGridGeometry(double** mask, double x, double y, double cellsize) {
  resampleTarget_ = mask;
  foreignOriginX_ = x;
  foreignOriginY_ = y;
  foreignCellSize_ = cellsize;
}

// Runs on the reading process only. It opens the file, finds the format, fills gridHeader_ and
// decides whether the file differs from the domain. For text and binary grids the file is left at
// the first cell value, where ReadFileGrid goes on. Failures are thrown as int codes (1, 21, 22)
// that ReadGrid can pass to the other processes.
void modelobject::ProbeGridFile(const std::string& name, GridFileProbe& probe) {
  // A netCDF selection follows the file name: "file<variable>record".
  if (name.size() > kMaxPathLength) {
    log_ << "FATAL: file name longer than 2400 characters: " << name << "[end-entry]";
    throw 1;
  }
  std::string fileName = name;
  std::string selection;
  // The search starts at position 1, so a leading "<" belongs to the file name. "rain.nc<prec>3"
  // is split into the file "rain.nc" and the selection "<prec>3".
  const std::size_t open = name.find('<', 1);
  if (open != std::string::npos) {
    fileName = name.substr(0, open);
    selection = name.substr(open);
  }
  ApplyDefaultPath(inputDirectory_, fileName);
  probe.path = fileName;

  for (int attempt = 1;; ++attempt) {
    probe.file.reset(std::fopen(probe.path.c_str(), "rb"));
    if (probe.file) break;
    // Failure number six ends the loop without another wait; the first failure still reports five
    // retries left.
    if (attempt == kOpenAttempts) {
      log_ << "FATAL: still error opening " << probe.path << " - no retry." << "[end-entry]";
      throw 21;
    }
    log_ << "FATAL: error opening " << probe.path << ". Will try again in " << kRetryWaitMilliseconds
         << " ms... (retriesleft = " << kOpenAttempts - attempt << ")" << "[end-entry]";
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMilliseconds));
  }

  std::FILE* file = probe.file.get();
  unsigned char magic[4] = {0, 0, 0, 0};
  const int magicCount = static_cast<int>(std::fread(magic, 1, 4, file));
  GridFormat format = GridFormat::kSingle;
  // A GIF mark is not accepted yet: the bytes "GIF8" could also begin a binary grid, so the binary
  // headers are tried first and the mark is taken up again after them.
  bool known = RecogniseByMagic(magic, magicCount, format) && format != GridFormat::kGif;
  if (!known) {
    std::rewind(file);
    std::array<double, kHeaderValues> doubles{};
    std::array<float, 6> floats{};
    // Binary grids carry no mark; they are known by the sixth header value, the nodata value,
    // being exactly -9999. A file with another nodata value is not recognised as binary. A file
    // shorter than 96 bytes fails the double test by its count and still gets the single test.
    if (std::fread(doubles.data(), sizeof(double), kHeaderValues, file) == kHeaderValues &&
        doubles[5] == -9999.0) {
      format = GridFormat::kDouble;
      known = true;
    } else if ((std::rewind(file), std::fread(floats.data(), sizeof(float), 6, file)) == 6 &&
               floats[5] == -9999.0f) {
      format = GridFormat::kSingle;
      known = true;
    } else if (magicCount == 4 && std::memcmp(magic, "GIF8", 4) == 0) {
      format = GridFormat::kGif;
      known = true;
    }
  }
  if (!known) {
    log_ << "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for "
         << probe.path << "[end-entry]";
    throw 22;
  }
  probe.format = format;
  // Recognition has moved the file position, and the header is read again from the first byte.
  std::rewind(file);
  if (probe.verbose) log_ << "reading " << probe.path << " for " << moduleName_ << "..." << "[end-entry]";

  switch (format) {
    case GridFormat::kAscii:
      for (int k = 1; k <= 6; ++k) {
        // The word is skipped unstored: only the six numbers count.
        if (std::fscanf(file, "%*s%lf", &gridHeader_[k]) != 1) {
          log_ << "FATAL: error reading ascii value #" << k << " from " << probe.path << "[end-entry]";
          throw 22;
        }
      }
      break;
    case GridFormat::kDouble:
      // Twelve values go to positions 1 to 12, so gridHeader_ needs at least 13 elements. The
      // bytes are taken as they are, in the byte order of the machine.
      if (std::fread(&gridHeader_[1], sizeof(double), kHeaderValues, file) != kHeaderValues) {
        log_ << "FATAL: error reading double value from the header of " << probe.path << "[end-entry]";
        throw 22;
      }
      break;
    case GridFormat::kSingle:
      for (int k = 1; k <= kHeaderValues; ++k) {
        float value = 0.0f;
        if (std::fread(&value, sizeof(float), 1, file) != 1) {
          log_ << "FATAL: error reading double value #" << k << " from the header of " << probe.path
               << "[end-entry]";
          throw 22;
        }
        gridHeader_[k] = value;
      }
      break;
    case GridFormat::kGif:
    case GridFormat::kNetcdf:
      // With the domain's own header the comparison below is skipped and differs stays false,
      // which says nothing about the real size of these files.
      SetGridHeaderToDomain();
      break;
  }
  // Kept: the resampling uses the floored corner.
  gridHeader_[3] = std::floor(gridHeader_[3]);
  gridHeader_[4] = std::floor(gridHeader_[4]);

  if (format == GridFormat::kAscii || format == GridFormat::kDouble || format == GridFormat::kSingle) {
    int columns = 0, rows = 0;
    // Both counts are compared by their integer part, so a header value of 120.0 or 120.4 matches
    // 120 columns.
    const bool sameShape = IntegerPart(gridHeader_[1], columns) && columns == ncols_ &&
                           IntegerPart(gridHeader_[2], rows) && rows == nrows_;
    // Corners are compared after flooring on both sides: 255000.2 and 255000.7 count as equal,
    // while the cell size must match exactly. A file nodata above the model's makes the grid
    // differing too: with a file nodata of 0 and a model nodata of -9999 a grid of the same shape
    // still goes through the resampling.
    probe.differs = !(sameShape && std::floor(xllcorner_) == gridHeader_[3] &&
                      std::floor(yllcorner_) == gridHeader_[4] && gridHeader_[5] == cellsize_) ||
                    gridHeader_[6] > nodata_;
    if (probe.differs) {
      // A nan fails these comparisons and is refused with the rest. The limits also keep the sides
      // within int range, which the casts in ReadGridOnRoot depend on.
      const bool sane = gridHeader_[1] >= 1.0 && gridHeader_[1] <= kMaxFileGridSide &&
                        gridHeader_[2] >= 1.0 && gridHeader_[2] <= kMaxFileGridSide &&
                        std::floor(gridHeader_[1]) * std::floor(gridHeader_[2]) <= kMaxFileGridCells &&
                        gridHeader_[5] > 0.0 && std::isfinite(gridHeader_[5]) &&
                        std::isfinite(gridHeader_[3]) && std::isfinite(gridHeader_[4]);
      const bool binary = format != GridFormat::kAscii;
      // Asked before memory is allocated from the header's counts. For text the smallest possible
      // size of a value is used, so the test refuses only files that cannot hold the grid. Grids
      // of the domain's shape skip it, as their size does not come from the file.
      const bool held = FileCanHoldValues(file, std::floor(gridHeader_[1]) * std::floor(gridHeader_[2]),
                                          !binary ? kMinAsciiGridValueBytes
                                          : format == GridFormat::kDouble ? 8.0
                                                                          : 4.0);
      if (!sane || (!held && !binary)) {
        log_ << "FATAL: invalid grid header in " << probe.path << ": ncols " << gridHeader_[1]
             << ", nrows " << gridHeader_[2] << ", cellsize " << gridHeader_[5] << "[end-entry]";
        throw 22;
      }
      // A binary file has a fixed size for its header: a short one is cut
      // off, not wrongly described.
      if (!held) {
        log_ << "FATAL: error reading (irregular) float  grid " << probe.path << ": the file ends before the "
             << gridHeader_[1] << " x " << gridHeader_[2] << " values of its header" << "[end-entry]";
        throw 22;
      }
    }
  }
  // The netCDF reader gets the file inside the input directory, with the
  // selection; messages from here on name it.
  probe.netcdfName = probe.path + selection;
  if (!selection.empty()) probe.path = probe.netcdfName;
}

namespace {

// A cell that is no number and not the file's nodata value would carry nan or
// inf into every result that reads it.
void RefuseNonFiniteCells(DiagnosticsLog& log, const std::string& path, const double* row, int r, int columns) {
  for (int c = 1; c <= columns; ++c) {
    if (std::isfinite(row[c])) continue;
    log << "FATAL: grid " << path << ", row " << r << ", column " << c << ": " << row[c] << " is no number"
        << "[end-entry]";
    throw 22;
  }
}

// ", line N holds K values" for the first line after the header whose
// number of values is not columns; empty when every line holds columns.
std::string LineOfOtherLength(const std::string& path, int columns) {
  CFile file(std::fopen(path.c_str(), "r"));
  if (!file) return std::string();
  std::string line;
  int headerWords = 0;
  long number = 0;
  // The second condition keeps the loop going for a last line without a newline: at the end of the
  // file its characters are still waiting in line and must be counted.
  for (int c = std::fgetc(file.get()); c != EOF || !line.empty(); c = std::fgetc(file.get())) {
    if (c != '\n' && c != EOF) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    ++number;
    long count = 0;
    bool word = false;
    bool letters = false;
    for (char ch : line) {
      // Tab to carriage return count as space too, so lines ending in "\r\n" give the same number
      // of values as lines ending in "\n".
      const bool space = ch == ' ' || (ch >= '\t' && ch <= '\r');
      if (!space && !word) {
        ++count;
        letters = letters || (count == 1 && std::isalpha(static_cast<unsigned char>(ch)) != 0);
      }
      word = !space;
    }
    line.clear();
    // The six header lines: a key word and its value.
    if (headerWords < 6 && letters) {
      ++headerWords;
    } else if (count != 0 && count != columns) {
      return ", line " + std::to_string(number) + " holds " + std::to_string(count) + " values";
    }
    if (c == EOF) break;
  }
  return std::string();
}

}  // namespace

// Fills rows 1..rows and columns 1..columns of target from the present file position, so
// ProbeGridFile must have read the header just before. The file's nodata value becomes the model's
// on the way. differing changes nothing but the wording of the error for a short binary file.
void modelobject::ReadFileGrid(GridFileProbe& probe, double** target, int rows, int columns,
                               bool differing) {
  std::FILE* file = probe.file.get();
  const double fileNodata = gridHeader_[6];
  const bool mapNodata = fileNodata != nodata_;
  if (probe.format == GridFormat::kAscii) {
    // Goes on where the header's fscanf stopped.
    AsciiValueReader values(file);
    for (int r = 1; r <= rows; ++r) {
      double* row = target[r];
      for (int c = 1; c <= columns; ++c) {
        if (!values.Next(row[c])) {
          log_ << "FATAL: error reading ascii grid " << probe.path << " in ASCII-Format in row " << r
               << ", col " << c << "[end-entry]";
          throw 22;
        }
        // The replacement comes before RefuseNonFiniteCells, so that nodata cells are judged by
        // the model's value and not by the file's.
        if (mapNodata && IsFileNodata(row[c], fileNodata)) row[c] = nodata_;
      }
      RefuseNonFiniteCells(log_, probe.path, row, r, columns);
    }
    // A value beyond the header's cells means a row holds one too many, and
    // every cell after it was read one place off.
    double beyond = 0.0;
    if (values.Next(beyond)) {
      log_ << "FATAL: error reading ascii grid " << probe.path << ": it holds more values than the " << columns
           << " x " << rows << " of its header" << LineOfOtherLength(probe.path, columns) << "[end-entry]";
      throw 22;
    }
    return;
  }
  const bool isDouble = probe.format == GridFormat::kDouble;
  // Doubles are read straight into the grid row; single values need this buffer for one row, since
  // they are widened on the way.
  std::vector<float> buffer(isDouble ? 0 : static_cast<std::size_t>(columns) + 1);
  for (int r = 1; r <= rows; ++r) {
    double* row = target[r];
    // Columns count from 1, hence row + 1. A count below columns means the file ended inside the
    // row.
    const std::size_t read = isDouble ? std::fread(row + 1, sizeof(double), columns, file)
                                      : std::fread(buffer.data(), sizeof(float), columns, file);
    if (read != static_cast<std::size_t>(columns)) {
      if (differing)
        log_ << "FATAL: error reading (irregular) float  grid " << probe.path << "[end-entry]";
      else
        log_ << "FATAL: error reading double grid " << probe.path << "[end-entry]";
      throw 22;
    }
    if (!isDouble)
      for (int c = 1; c <= columns; ++c) row[c] = buffer[c - 1];
    if (mapNodata)
      for (int c = 1; c <= columns; ++c)
        if (IsFileNodata(row[c], fileNodata)) row[c] = nodata_;
    RefuseNonFiniteCells(log_, probe.path, row, r, columns);
  }
}

// Leaves the whole domain, rows 1 to nrows_, in grid, whatever the format; ReadGrid then fills
// holes and hands out the rows. The temporary grids are plain pointers, so the paths that catch an
// exception free them before passing it on.
void modelobject::ReadGridOnRoot(GridFileProbe& probe, double** grid) {
  switch (probe.format) {
    case GridFormat::kAscii:
    case GridFormat::kDouble:
    case GridFormat::kSingle: {
      if (!probe.differs) {
        ReadFileGrid(probe, grid, nrows_, ncols_, false);
        return;
      }
      // The header values were limited by the probe when the file was found to differ, so both
      // casts stay in int range.
      const int columns = static_cast<int>(gridHeader_[1]);
      const int rows = static_cast<int>(gridHeader_[2]);
      double** source = matrix(1, rows, 1, columns, rows);
      try {
        // The file is read in its own shape first, with its nodata cells already at the model's
        // value, since the resampling works from the complete source grid.
        ReadFileGrid(probe, source, rows, columns, true);
        (readsClassCodes_ ? GifReader::NearestCellToGrid : GifReader::ResampleToGrid)(
            source, 1, columns, 1, rows, gridHeader_[3], gridHeader_[4], gridHeader_[5], xllcorner_, yllcorner_,
            cellsize_, grid, 1, ncols_, 1, nrows_, resampleTarget_);
      } catch (...) {
        FreeMatrix(source, 1, rows, 1, columns);
        throw;
      }
      FreeMatrix(source, 1, rows, 1, columns);
      return;
    }
    case GridFormat::kGif: {
      GifReader gif(probe.path);
      int width = 0, height = 0;
      double** raster = nullptr;
      try {
        gif.ReadSize(width, height);
        raster = matrix(1, height, 1, width, height);
        gif.Decode(raster);
        // A picture that ends early is treated like a decoding error: the exception is caught just
        // below and leaves as code 22. The product is formed in long long, because 50000 x 50000
        // pixels exceed an int.
        if (gif.DecodedPixels() < static_cast<long long>(width) * height) {
          throw GifDecodeError("the image data end after " + std::to_string(gif.DecodedPixels()) + " of the " +
                               std::to_string(width) + " x " + std::to_string(height) + " pixels");
        }
      } catch (const GifDecodeError& error) {
        FreeMatrix(raster, 1, height, 1, width);
        log_ << "FATAL: error reading GIF " << probe.path << " (" << error.what() << ")" << "[end-entry]";
        throw 22;
      } catch (...) {
        FreeMatrix(raster, 1, height, 1, width);
        throw;
      }
      // Zero means "not given", one value at a time: a given origin keeps its value while a zero
      // cell size gets the default.
      if (foreignOriginX_ == 0.0) foreignOriginX_ = kGifDefaultOriginX;
      if (foreignOriginY_ == 0.0) foreignOriginY_ = kGifDefaultOriginY;
      if (foreignCellSize_ == 0.0) foreignCellSize_ = kGifDefaultCellsize;
      try {
        GifReader::ResampleToGrid(raster, 1, width, 1, height, foreignOriginX_, foreignOriginY_,
                                  foreignCellSize_, xllcorner_, yllcorner_, cellsize_, grid, 1, ncols_,
                                  1, nrows_, resampleTarget_);
      } catch (const GifDecodeError& error) {
        FreeMatrix(raster, 1, height, 1, width);
        log_ << "FATAL: error reading GIF " << probe.path << " (" << error.what() << ")" << "[end-entry]";
        throw 22;
      }
      FreeMatrix(raster, 1, height, 1, width);
      // Pixels are turned into values after the resampling, on the domain grid, so the resampling
      // itself sees raw pixel numbers.
      GifReader::PixelsToValues(grid, 1, ncols_, 1, nrows_, gifF1_, gifX1_, gifF2_, gifX2_, gifThreshold_);
      return;
    }
    case GridFormat::kNetcdf: {
      std::vector<double> values;
      std::string name = probe.netcdfName;
      int rows = 0, columns = 0, records = 0;
      // The cell size starts at -1, so that a size left unset runs into the "not positive" error
      // below instead of being used for resampling.
      double x = 0.0, y = 0.0, cellsize = -1.0, missing = nodata_;
      ReadNetcdfGrid(*netcdfReader_, 1, values, name, rows, columns, x, y, cellsize, missing, records, 0);
      const bool geometryUnset = foreignOriginX_ == kGeometryUnset && foreignOriginY_ == kGeometryUnset &&
                                 foreignCellSize_ == kGeometryUnset;
      if (geometryUnset) {
        // Without a geometry there is nothing to place the values by, so row and column counts
        // have to match the domain exactly.
        if (rows != nrows_ || columns != ncols_) {
          log_ << "FATAL: error assigning cell values from a netCDF file to Tarvel grids from file "
               << probe.path << ". number of columns (" << columns << ") and/or rows (" << rows
               << ") in nc-file not matching those in Tarvel (" << ncols_ << " and " << nrows_
               << " resp.).\n"
               << " If the error occurs in interpolation method 9, please define xllcorner, yllcorner and "
                  "cellsize in the x-, y- and z header rows of the input file for interpolation"
               << "[end-entry]";
          throw 22;
        }
        double** domain = nullptr;
        // Pool slot 1 serves as the domain mask when no resampling mask was set. If neither
        // exists, no cell counts as outside and the file's values are taken everywhere.
        if (resampleTarget_ == nullptr && GridPoolArray() != nullptr) domain = GridPoolArray()[1].data;
        double** mask = resampleTarget_ != nullptr ? resampleTarget_ : domain;
        const double nodata = nodata_;
        const double* array = values.data();
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= rows; ++r) {
          double* row = grid[r];
          const double* maskRow = mask != nullptr ? mask[r] : nullptr;
          for (int c = 1; c <= columns; ++c) {
            // The values lie column after column: with 3 rows, row 2 of column 2 is at (2 - 1) * 3
            // + (2 - 1) = 4. The index is formed in size_t, since it can exceed an int for large
            // grids.
            const double v = array[static_cast<std::size_t>(c - 1) * rows + (r - 1)];
            const bool outside = maskRow != nullptr && maskRow[c] == nodata;
            row[c] = (outside || IsFileNodata(v, missing)) ? nodata : v;
          }
        }
        return;
      }
      // Written as a negation so that a nan cell size is refused too.
      if (!(cellsize > 0.0) || rows < 1 || columns < 1) {
        log_ << "FATAL: cannot resample " << probe.path << ": cell size " << cellsize << " of " << columns
             << " x " << rows << " cells is not positive" << "[end-entry]";
        throw 22;
      }
      double** source = matrix(1, rows, 1, columns, rows);
      const double nodata = nodata_;
      const double* array = values.data();
#pragma omp parallel for schedule(runtime)
      for (int r = 1; r <= rows; ++r) {
        double* row = source[r];
        for (int c = 1; c <= columns; ++c) {
          const double v = array[static_cast<std::size_t>(c - 1) * rows + (r - 1)];
          row[c] = IsFileNodata(v, missing) ? nodata : v;
        }
      }
      // The swap gives the memory back before the resampling, which clear() need not do. array
      // points into that memory and must not be used from here on.
      std::vector<double>().swap(values);
      // The reader's x and y are the centre of the lower-left cell here.
      (readsClassCodes_ ? GifReader::NearestCellToGrid : GifReader::ResampleToGrid)(
          source, 1, columns, 1, rows, x - cellsize / 2.0, y - cellsize / 2.0, cellsize, xllcorner_, yllcorner_,
          cellsize_, grid, 1, ncols_, 1, nrows_, resampleTarget_);
      FreeMatrix(source, 1, rows, 1, columns);
      return;
    }
  }
}

// Each process reads its rows as one block of the file. It works only for binary files that match
// the domain, where a row's place follows from its number, and all processes must call it together
// because of the reductions. gridHeader_[6] must have been broadcast before.
void modelobject::ReadGridCollectively(const GridFileProbe& probe, double** grid, int firstRow,
                                       int lastRow) {
  const bool isDouble = probe.format == GridFormat::kDouble;
  const std::int64_t valueBytes = isDouble ? 8 : 4;
  const std::int64_t rows = lastRow - firstRow + 1;
  // A process without rows asks for 0 bytes but still takes part in the calls below; leaving early
  // would hold up the others.
  const std::int64_t bytes = rows > 0 ? rows * ncols_ * valueBytes : 0;
  // Header first, then the full rows above firstRow: single values, 100 columns and firstRow 11
  // give (12 + 10 * 100) * 4 = 4048 bytes. The arithmetic is in 64 bits so that large files do not
  // overflow it.
  const std::int64_t offset = (kHeaderValues + static_cast<std::int64_t>(firstRow - 1) * ncols_) * valueBytes;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes));
  const std::int64_t read = exchange::ReadFileRange(probe.path, offset, buffer.data(), bytes);
  // Every process must learn of any short read, or the others would go on.
  std::int64_t failed = read != bytes ? 1 : 0;
  exchange::ReduceToAll(&failed, 1, exchange::Reduction::kMax);
  if (failed != 0) {
    log_ << "FATAL: error reading double grid " << probe.path << "[end-entry]";
    throw 22;
  }
  const double fileNodata = gridHeader_[6];
  const double nodata = nodata_;
  const int ncols = ncols_;
  const unsigned char* data = buffer.data();
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r) {
    double* row = grid[r];
    const std::size_t start = static_cast<std::size_t>(r - firstRow) * ncols * valueBytes;
    for (int c = 1; c <= ncols; ++c) {
      double v;
      if (isDouble) {
        // Copied bytewise, since the buffer is an array of bytes and reading a double through a
        // cast pointer is not allowed by the language.
        std::memcpy(&v, data + start + static_cast<std::size_t>(c - 1) * 8, 8);
      } else {
        float f;
        std::memcpy(&f, data + start + static_cast<std::size_t>(c - 1) * 4, 4);
        v = f;
      }
      row[c] = IsFileNodata(v, fileNodata) ? nodata : v;
    }
  }
  // The first cell that is no number, over all processes, so that all stop.
  std::int64_t first = INT64_MAX;
  for (int r = firstRow; r <= lastRow && first == INT64_MAX; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (!std::isfinite(grid[r][c])) {
        // Row and column packed into one number whose minimum is the first cell in row order. With
        // 100 columns, row 5, column 7 gives 5 * 101 + 7 = 512, and 512 / 101 = 5, 512 % 101 = 7
        // give them back. The factor is ncols + 1 because the column itself can be ncols.
        first = static_cast<std::int64_t>(r) * (ncols + 1) + c;
        break;
      }
  // A process without a bad cell contributes INT64_MAX, which cannot win the minimum.
  exchange::ReduceToAll(&first, 1, exchange::Reduction::kMin);
  if (first != INT64_MAX) {
    log_ << "FATAL: grid " << probe.path << ", row " << first / (ncols + 1) << ", column " << first % (ncols + 1)
         << ": the value is no number" << "[end-entry]";
    throw 22;
  }
}

// Needs the whole domain grid, since the search crosses strip borders. Mode 1 takes a nearby
// value, otherwise fillValue is used. New values go into a copy while the search reads grid as it
// was, so a filled cell does not feed its neighbours and the result does not depend on the order
// of the cells.
void modelobject::FillGridHoles(const std::string& path, double** grid, int fillMode, double fillValue,
                                bool reportHoles, bool verbose, double fileNodata) {
  if (verbose) log_ << "... " << path << " checking nodata values and replace" << "[end-entry]";
  const std::string logName = "modell_" + std::to_string(processNumber_) + ".log";
  CFile runLog(std::fopen(logName.c_str(), "a"));
  if (!runLog) {
    log_ << "FATAL: error opening log file " << logName << "[end-entry]";
    throw 5;
  }
  const int nrows = nrows_, ncols = ncols_;
  const double nodata = nodata_;
  double** kept = matrix(1, nrows, 1, ncols, nrows);
  // Frees the copy on return and also when a hole that is too big throws 25.
  struct KeptGrid {
    modelobject& owner;
    double** rows;
    int nrows, ncols;
    ~KeptGrid() { owner.FreeMatrix(rows, 1, nrows, 1, ncols); }
  } keptGuard{*this, kept, nrows, ncols};

#pragma omp parallel for schedule(runtime)
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (IsFileNodata(grid[r][c], fileNodata)) grid[r][c] = nodata;
      kept[r][c] = grid[r][c];
    }

  double** domain = GridPoolArray() != nullptr ? GridPoolArray()[1].data : nullptr;
  // Holes are cells at the model nodata (the file's nodata is gone after the
  // first pass) inside the domain; without a domain grid every cell is inside.
  auto inside = [domain, nodata](int r, int c) {
    return domain == nullptr || domain[r] == nullptr || domain[r][c] != nodata;
  };
  // Outside cells are cleared in the copy on the way.
  auto IsHole = [&inside, kept, grid, nodata](int r, int c) {
    if (inside(r, c)) return grid[r][c] == nodata;
    // This reaches the grid only through the copying back at the end, which happens when at least
    // one hole was found.
    kept[r][c] = nodata;
    return false;
  };
  std::int64_t holes = 0;
  if (fillMode == 1 && reportHoles) {
    // Sequential: the run log lists the replacements in grid order.
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!IsHole(r, c)) continue;
        ++holes;
        double value = 0.0;
        // With reporting on, a hole without a value in reach ends the read; the parallel branch
        // below uses fillValue for it instead.
        if (!FindRingValue(grid, r, c, nrows, ncols, nodata, value)) {
          log_ << "FATAL: In " << path << " is a too big hole at x/y = " << c << "/" << r << "!" << "[end-entry]";
          std::fprintf(runLog.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), c, r);
          throw 25;
        }
        kept[r][c] = value;
        log_ << "DEBUG: " << "y: " << r << " x: " << c << "in " << path << ": " << grid[r][c] << " replaced by "
             << value << "[end-entry]";
        std::fprintf(runLog.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path.c_str(), grid[r][c],
                     value);
      }
  } else {
#pragma omp parallel for schedule(runtime) reduction(+ : holes)
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!IsHole(r, c)) continue;
        ++holes;
        double value = fillValue;
        // The result is not tested: when nothing is found, value still holds fillValue.
        if (fillMode == 1) FindRingValue(grid, r, c, nrows, ncols, nodata, value);
        kept[r][c] = value;
      }
  }
  if (holes > 0) {
    log_ << "DEBUG: In " << path << ": " << static_cast<long long>(holes) << " nodata values replaced!"
         << "[end-entry]";
    std::fprintf(runLog.get(), "in %s: %ld nodata values replaced!\n\n", path.c_str(), static_cast<long>(holes));
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) grid[r][c] = kept[r][c];
  }
}

// To be called by all processes together with matching arguments, unless rootAlone is set. Process
// 0 probes the file and shares the outcome; then either each process reads its own rows or process
// 0 reads, fills and hands them out. With allocate a new grid goes to *grid and belongs to the
// caller; otherwise *grid must already have memory.
void modelobject::ReadGrid(const char* name, double*** grid, int fillMode, bool allocate, bool verbose,
                           double fillValue, bool reportHoles, bool keepWholeOnRoot, bool rootAlone,
                           bool haloRows) {
  SigintIgnored sigint;
  // rootAlone turns off all exchange here: the calling process counts as root, reads the file
  // itself and holds every row.
  const bool mpi = exchange::IsMpiBuild() && !rootAlone;
  const bool root = processNumber_ == 0 || !mpi;

  // Process 0 names, opens and recognises the file; every process then learns
  // the outcome, a failure included, so that all take the same branch.
  GridFileProbe probe;
  probe.verbose = verbose;
  std::int64_t state[3] = {0, 0, 0};  // failure code, format, differs
  if (root) {
    try {
      ProbeGridFile(name != nullptr ? std::string(name) : std::string(), probe);
      state[1] = static_cast<std::int64_t>(probe.format);
      state[2] = probe.differs ? 1 : 0;
    } catch (int code) {
      // In a parallel run the code is kept and sent instead of thrown at once, as the other
      // processes are about to wait in the broadcast.
      if (!mpi) throw;
      state[0] = code;
    }
  }
  if (mpi) {
    exchange::Broadcast(state, 3);
    if (state[0] != 0) throw static_cast<int>(state[0]);
    // The length goes first so that the receivers can size the string. The path serves their
    // collective read and messages; netcdfName and the open file stay on process 0, which alone
    // uses them.
    std::int64_t length = static_cast<std::int64_t>(probe.path.size());
    exchange::Broadcast(&length, 1);
    probe.path.resize(static_cast<std::size_t>(length));
    exchange::BroadcastBytes(probe.path.data(), length);
    exchange::Broadcast(&gridHeader_[1], 6);
    exchange::Barrier();
    probe.format = static_cast<GridFormat>(state[1]);
    probe.differs = state[2] != 0;
  }

  const bool binary = probe.format == GridFormat::kDouble || probe.format == GridFormat::kSingle;
  // Hole filling and resampling need the whole grid in one place, and a text file has no fixed
  // offsets for its rows; in those cases process 0 reads alone.
  const bool collective = mpi && binary && fillMode == 0 && !keepWholeOnRoot && !probe.differs;
  // A run of one process holds every row, as its components expect.
  const auto [firstHeld, lastHeld] =
      processCount_ <= 1 ? std::pair<int, int>{1, nrows_}
      : haloRows         ? HaloRowRange(firstOwnRow_, lastOwnRow_, nrows_)
                         : std::pair<int, int>{firstOwnRow_, lastOwnRow_};
  // Process 0 covers rows 1..nrows_ unless the read is collective; the others cover the rows they
  // hold, for instance 26..50 of 100.
  const bool ownRows = collective || !root;
  const int firstRow = ownRows ? firstHeld : 1;
  const int lastRow = ownRows ? lastHeld : nrows_;
  if (mpi) exchange::Barrier();

  // A grid this call allocated is freed again when the read fails.
  double** target = nullptr;
  // first and last must be the bounds rows was allocated with, as FreeMatrix needs them; whoever
  // replaces rows has to change them too.
  struct NewGrid {
    modelobject& owner;
    double** rows = nullptr;
    int first, last, ncols;
    ~NewGrid() { owner.FreeMatrix(rows, first, last, 1, ncols); }
  } newGrid{*this, nullptr, firstRow, lastRow, ncols_};
  if (allocate) {
    target = newGrid.rows = matrix(firstRow, lastRow, 1, ncols_, nrows_);
    // Reads on process 0 and collective reads set every cell; the strips
    // handed out later set only a process's own cells.
    if (!root && !collective)
      for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols_; ++c) target[r][c] = nodata_;
  } else {
    target = *grid;
    if (target == nullptr) {
      log_ << "FATAL: error reading grid " << probe.path
           << " no memory allocated (pointer given to function is NULL)" << "[end-entry]";
      throw 22;
    }
  }
  // A lent grid that process 0 holds over its held rows only is read
  // through a whole grid of the reader's, freed once the strips are out.
  double** const lent = target;
  const bool throughWhole = !allocate && mpi && root && !collective && !keepWholeOnRoot &&
                            (firstHeld > 1 || lastHeld < nrows_);
  // The bounds in newGrid fit this grid as well: outside a collective read firstRow is 1 and
  // lastRow is nrows_ on process 0.
  if (throughWhole) target = newGrid.rows = matrix(1, nrows_, 1, ncols_, nrows_);

  if (collective) {
    if (root) {
      // Released before closing, so that the CFile does not close the same file a second time.
      std::FILE* file = probe.file.release();
      if (std::fclose(file) != 0) state[0] = 23;
    }
    exchange::Broadcast(state, 1);
    if (state[0] != 0) {
      log_ << "FATAL: error closing grid " << probe.path << "[end-entry]";
      throw 23;
    }
    ReadGridCollectively(probe, target, firstRow, lastRow);
  } else {
    std::int64_t code = 0;
    if (root) {
      try {
        ReadGridOnRoot(probe, target);
        std::FILE* file = probe.file.release();
        if (std::fclose(file) != 0) {
          log_ << "FATAL: error closing grid " << probe.path << "[end-entry]";
          throw 23;
        }
        // Before the strips go out, while process 0 still has all neighbours of a hole at hand.
        // Other modes leave the nodata cells alone.
        if (fillMode == 1 || fillMode == 2)
          FillGridHoles(probe.path, target, fillMode, fillValue, reportHoles, verbose, gridHeader_[6]);
      } catch (int thrown) {
        if (!mpi) throw;
        code = thrown;
      }
    }
    if (mpi) {
      // The outcome is shared before the strips: after a failure here the others would otherwise
      // wait for rows that do not come.
      exchange::Broadcast(&code, 1);
      if (code != 0) throw static_cast<int>(code);
      ScatterGridStrips(0, target);
      if (throughWhole) {
        for (int r = firstHeld; r <= lastHeld; ++r)
          std::memcpy(lent[r] + 1, target[r] + 1, sizeof(double) * static_cast<std::size_t>(ncols_));
        FreeMatrix(target, 1, nrows_, 1, ncols_);
        // The whole grid has just been freed; without this the destructor of newGrid would free it
        // again.
        newGrid.rows = nullptr;
        target = lent;
      } else if (root && !keepWholeOnRoot && (firstHeld > 1 || lastHeld < nrows_)) {
        // Reached with allocate only, as a lent grid took the branch above. Process 0 keeps just
        // its held rows, and the whole grid exists beside them only until the copy is done.
        double** shrunk = matrix(firstHeld, lastHeld, 1, ncols_, nrows_);
        for (int r = firstHeld; r <= lastHeld; ++r)
          std::memcpy(shrunk[r] + 1, target[r] + 1, sizeof(double) * static_cast<std::size_t>(ncols_));
        FreeMatrix(target, firstRow, lastRow, 1, ncols_);
        newGrid.rows = shrunk;
        newGrid.first = firstHeld;
        newGrid.last = lastHeld;
        target = shrunk;
      }
    }
  }
  if (mpi && haloRows) ExchangeHaloStrips(0, target);
  *grid = target;
  // Hands the grid over to the caller; from here on the destructor must not free it.
  newGrid.rows = nullptr;
}
