// The model object's stack reader and writer: ASCII "stack" files, binary
// stacks with the twelve-value grid header, and netCDF files with one record
// per level; in the MPI program binary stacks are read and written by every
// process for its own rows and cells, and ASCII stacks written so.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/apphooks.h"
#include "framework/asciigrid.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridfile.h"
#include "framework/modelobj.h"
#include "framework/netcdfio.h"
#include "framework/textformat.h"
#include "framework/together.h"
#include "framework/wholefile.h"
#include "framework/writeblocks.h"

namespace {

// The model object keeps them in gridHeader_[1] to [12]: columns, rows, lower left corner x and y,
// cell size, nodata, count, minimum, maximum, sum, average and levels. Value 12 is the highest
// level index, not the number of levels: 3 means the four levels 0 to 3.
constexpr int kHeaderValues = 12;
// Header value 6 of a binary file: how the reader tells it apart.
constexpr double kBinaryNodataMark = -9999.0;
// The shortest line of an ASCII stack value: one digit and the newline.
constexpr std::int64_t kMinAsciiValueBytes = 2;

// ShareStackProbe broadcasts these as 32-bit integers and casts them back, so the processes agree
// on the format by number.
enum class StackFormat : std::int32_t { kSingle = 0, kAscii = 1, kDouble = 2, kNetcdf = 10 };

// Rows a process holds after a read: its own, or all without a division.
// A process without rows gets the empty range 1..0.
std::pair<int, int> RowsAfterStackRead(bool hasRegions, int firstOwnRow, int lastOwnRow, int nrows) {
  if (!hasRegions) return {1, nrows};
  // The range 1..0 gives a row count of 0, so such a process asks for no bytes in
  // ReadStackCollectively but still takes part in its collective calls.
  if (firstOwnRow < 1 || lastOwnRow < firstOwnRow) return {1, 0};
  return {firstOwnRow, lastOwnRow};
}

bool IsBinary(StackFormat format) { return format == StackFormat::kSingle || format == StackFormat::kDouble; }

// SIGINT is ignored while a stack is read or written; afterwards the reader
// leaves the default action and the writer the application's handler.
class SigintDuringStack {
 public:
  explicit SigintDuringStack(bool installHandlerAfter) : install_(installHandlerAfter) {
    std::signal(SIGINT, SIG_IGN);
  }
  // Also runs when a code is thrown, so a failed read or write does not leave SIGINT ignored.
  ~SigintDuringStack() {
    if (install_) InstallCtrlCHandler();
    else RestoreCtrlCHandler();
  }
  SigintDuringStack(const SigintDuringStack&) = delete;
  SigintDuringStack& operator=(const SigintDuringStack&) = delete;

 private:
  bool install_;
};

// Keeps the tail of a path, where the file name is: with count 3, "a/b.stk" gives "stk". A shorter
// text comes back whole.
std::string LastCharacters(const std::string& text, std::size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

// Classic netCDF files start with "CDF"; netCDF-4 files are HDF5 files, whose signature has "HDF"
// after one leading byte. The count tests keep bytes that were not read from being compared.
bool IsNetcdfMagic(const unsigned char* bytes, std::size_t count) {
  if (count >= 3 && std::memcmp(bytes, "CDF", 3) == 0) return true;
  return count >= 4 && bytes[0] != 0 && std::memcmp(bytes + 1, "HDF", 3) == 0;
}

// Closes the file now; false when fclose reports a failure.
bool CloseFile(CFile& file) {
  // release() takes the handle from its owner first, so that fclose runs just once. A probe that
  // is already closed counts as success.
  std::FILE* raw = file.release();
  return raw == nullptr || std::fclose(raw) == 0;
}

}  // namespace

// Carried through one read: ProbeStackFile fills it, CheckStackMeasures tests it and positions the
// file, ShareStackProbe spreads format and level count, and one of the three readers uses it.
struct modelobject::StackProbe {
  std::string path;
  CFile file;  // process 0, open until the read ends
  StackFormat format = StackFormat::kSingle;
  int levelCount = -1;
};

void modelobject::SetStackHeaderToDomain(int levelCount) {
  SetGridHeaderToDomain();
  gridHeader_[12] = levelCount;
}

// Process 0: opens the file, recognises the format and reads the header.
void modelobject::ProbeStackFile(StackProbe& probe) {
  probe.file.reset(std::fopen(probe.path.c_str(), "rb"));
  if (!probe.file) {
    log_ << "FATAL: error opening " << probe.path << "[end-entry]";
    throw 21;
  }
  std::FILE* file = probe.file.get();
  log_ << "reading " << probe.path << " for " << moduleName_ << "..." << "[end-entry]";
  unsigned char magic[5] = {0, 0, 0, 0, 0};
  // Five bytes are enough for the longest mark, "stack". A shorter file leaves zeros in the rest,
  // and magicCount tells how many bytes were read.
  const std::size_t magicCount = std::fread(magic, 1, sizeof magic, file);

  if (IsNetcdfMagic(magic, magicCount)) {
    // ReadNetcdfGrid gets the file by its name, so this handle is not needed. The header is taken
    // from the domain for now; ReadNetcdfStack compares the file's own measures later.
    CloseFile(probe.file);
    probe.format = StackFormat::kNetcdf;
    SetStackHeaderToDomain(-1);
    probe.levelCount = -1;  // known after the first record
    return;
  }
  std::rewind(file);

  if (magicCount == 5 && std::memcmp(magic, "stack", 5) == 0) {
    // Replacing the handle closes the binary one, so the local pointer file is no longer valid in
    // this branch; reads go through probe.file.
    probe.file.reset(std::fopen(probe.path.c_str(), "r"));
    if (!probe.file) {
      log_ << "FATAL: error opening " << probe.path << "[end-entry]";
      throw 21;
    }
    probe.format = StackFormat::kAscii;
    // Each entry is one word and one number. A label of two words would put its second word where
    // the number is expected and end with code 22.
    for (int k = 1; k <= kHeaderValues; ++k) {
      // The key words are not checked: only the numbers count.
      if (std::fscanf(probe.file.get(), "%*s%lf", &gridHeader_[k]) != 1) {
        log_ << "FATAL: error reading from " << probe.path << "[end-entry]";
        throw 22;
      }
    }
  } else {
    std::array<double, kHeaderValues> doubles{};
    std::array<float, kHeaderValues> floats{};
    // Twelve doubles take 96 bytes and twelve floats 48. The same bytes are read both ways from
    // the start of the file, and the nodata value then decides which reading is right.
    const bool fullDoubles = std::fread(doubles.data(), sizeof(double), kHeaderValues, file) == kHeaderValues;
    std::rewind(file);
    // A small single-precision stack may be shorter than twelve doubles.
    const bool fullFloats = std::fread(floats.data(), sizeof(float), kHeaderValues, file) == kHeaderValues;
    // Value 6 must be exactly -9999, which both precisions hold without rounding: bytes 40 to 47
    // as a double, else bytes 20 to 23 as a float. A binary stack with another nodata value is not
    // recognised, whatever nodata_ is.
    if (fullDoubles && doubles[5] == kBinaryNodataMark) {
      probe.format = StackFormat::kDouble;
      for (int k = 1; k <= kHeaderValues; ++k) gridHeader_[k] = doubles[k - 1];
    } else if (fullFloats && floats[5] == static_cast<float>(kBinaryNodataMark)) {
      probe.format = StackFormat::kSingle;
      for (int k = 1; k <= kHeaderValues; ++k) gridHeader_[k] = floats[k - 1];
    } else if (!fullDoubles && !fullFloats) {
      log_ << "FATAL: error reading from " << probe.path << "[end-entry]";
      throw 22;
    } else {
      log_ << "FATAL: Error: could not recognize file format (ascii, single float or double float) for stack "
           << probe.path << "[end-entry]";
      throw 22;
    }
  }
  const double levels = std::floor(gridHeader_[12]);
  // Written as a negated range so that NaN fails too. Staying below INT_MAX keeps levelCount + 1
  // from overflowing. A value of 3.7 counts as 3.
  if (!(levels >= 0.0 && levels < static_cast<double>(INT_MAX))) {
    log_ << "FATAL: stack " << probe.path << " gives the invalid level count " << gridHeader_[12]
         << "[end-entry]";
    throw 22;
  }
  probe.levelCount = static_cast<int>(levels);
}

// Process 0: the header must describe the model domain (24), and a file must
// be long enough for the values it announces before anything is allocated.
void modelobject::CheckStackMeasures(StackProbe& probe) {
  // A netCDF stack is measured in ReadNetcdfStack, once its first record has been read.
  if (probe.format == StackFormat::kNetcdf) return;
  const auto& h = gridHeader_;
  // Corners are compared in whole units, so 3500.2 matches 3500.9 but not 3501.0, while cell size
  // and nodata must be exactly equal.
  const bool match = std::floor(h[1]) == ncols_ && std::floor(h[2]) == nrows_ &&
                     std::floor(xllcorner_) == std::floor(h[3]) && std::floor(yllcorner_) == std::floor(h[4]) &&
                     h[5] == cellsize_ && h[6] == nodata_;
  if (!match) {
    const GridPoolEntry* pool = GridPoolArray();
    const std::string domainName = pool != nullptr && pool[1].fileName ? *pool[1].fileName : std::string();
    log_ << "FATAL: " << probe.path << " has not the specified grid measures (in " << moduleName_ << ")\n"
         << LastCharacters(domainName, 35) << " " << LastCharacters(probe.path, 35) << "\n"
         << ncols_ << " " << h[1] << "\n" << nrows_ << " " << h[2] << "\n" << xllcorner_ << " " << h[3] << "\n"
         << yllcorner_ << " " << h[4] << "\n" << cellsize_ << " " << h[5] << "\n" << nodata_ << " " << h[6]
         << "[end-entry]";
    if (!CloseFile(probe.file)) {
      log_ << "FATAL: error closing stack (1) " << probe.path << "[end-entry]";
      throw 23;
    }
    throw 24;
  }
  std::FILE* file = probe.file.get();
  std::fseek(file, 0, SEEK_END);
  const double fileBytes = static_cast<double>(std::ftell(file));
  std::rewind(file);
  if (probe.format == StackFormat::kAscii) {
    // Skips the header again so that the values follow.
    for (int k = 1; k <= kHeaderValues; ++k) std::fscanf(file, "%*s%*f");
  } else {
    std::fseek(file, kHeaderValues * (probe.format == StackFormat::kDouble ? 8L : 4L), SEEK_SET);
  }
  // Counted in doubles so that a large level count cannot overflow. For 100 rows, 200 columns and
  // level count 3 there are 80000 values: a double stack then needs 96 + 640000 = 640096 bytes, an
  // ASCII one at least 160000. A longer file passes.
  const double values = static_cast<double>(nrows_) * ncols_ * (probe.levelCount + 1.0);
  const double valueBytes = probe.format == StackFormat::kDouble ? 8.0
                            : probe.format == StackFormat::kSingle ? 4.0
                                                                   : static_cast<double>(kMinAsciiValueBytes);
  const double headerBytes = IsBinary(probe.format) ? kHeaderValues * valueBytes : 0.0;
  if (fileBytes < headerBytes + values * valueBytes) {
    log_ << "FATAL: stack " << probe.path << " is too short for the " << values << " values of its header"
         << "[end-entry]";
    throw 22;
  }
}

// Every process learns process 0's outcome, the format, the header and the
// level count; a failure on process 0 ends the call everywhere with its code.
void modelobject::ShareStackProbe(StackProbe& probe, int status) {
  std::int32_t shared[3] = {status, static_cast<std::int32_t>(probe.format), probe.levelCount};
  exchange::Broadcast(shared, 3);
  exchange::Broadcast(&gridHeader_[1], 6);
  // Thrown after both broadcasts, so that every process makes the same calls whether the probe
  // worked or failed.
  if (shared[0] != 0) throw static_cast<int>(shared[0]);
  probe.format = static_cast<StackFormat>(shared[1]);
  probe.levelCount = shared[2];
}

// Reads the whole grid into stack, which the caller allocated and frees if a code is thrown. The
// file must already stand behind its header, where CheckStackMeasures leaves it. Values come row
// by row, within a row cell by cell, and within a cell level by level.
void modelobject::ReadStackOnRoot(StackProbe& probe, double*** stack) {
  std::FILE* file = probe.file.get();
  const int levels = probe.levelCount + 1;
  // With 200 columns and four levels a row has 800 values. Level k of column c is value (c - 1) *
  // 4 + k, so level 1 of column 2 is value 5, counted from 0.
  const std::size_t rowValues = static_cast<std::size_t>(levels) * ncols_;
  if (probe.format == StackFormat::kAscii) {
    // Goes on where the header's fscanf stopped.
    AsciiValueReader values(file);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        for (int k = 0; k < levels; ++k) {
          if (!values.Next(stack[r][c][k])) {
            log_ << "FATAL: error reading ascii stack " << probe.path << "at row " << r << ", column " << c
                 << ", level " << k << "[end-entry]";
            throw 22;
          }
        }
  } else if (probe.format == StackFormat::kDouble) {
    for (int r = 1; r <= nrows_; ++r) {
      // The cells of a row lie one after the other from column 1 on.
      if (std::fread(&stack[r][1][0], sizeof(double), rowValues, file) != rowValues) {
        log_ << "FATAL: error reading double stack " << probe.path << "at row " << r << "[end-entry]";
        throw 22;
      }
    }
  } else {
    // Holds one row at a time, so widening to double needs no second copy of the grid.
    std::vector<float> row(rowValues);
    for (int r = 1; r <= nrows_; ++r) {
      if (std::fread(row.data(), sizeof(float), rowValues, file) != rowValues) {
        log_ << "FATAL: error reading float stack " << probe.path << "at row " << r << "[end-entry]";
        throw 22;
      }
      double* target = &stack[r][1][0];
      for (std::size_t i = 0; i < rowValues; ++i) target[i] = row[i];
    }
  }
  // A failed close counts as a failed read: the values already taken are given up with code 23.
  if (!CloseFile(probe.file)) {
    log_ << "FATAL: error closing stack " << (exchange::IsMpiBuild() ? "(2) " : "(3) ") << probe.path
         << "[end-entry]";
    throw 23;
  }
}

// The first record serves twice: it yields the measures and the number of records, which sets the
// size of the stack, and its values become level 0. The caller owns the returned stack.
double*** modelobject::ReadNetcdfStack(StackProbe& probe) {
  std::vector<double> values;
  int rows = 0, columns = 0, records = 0;
  // The reader leaves corner and missing value unchanged when the file gives none, so these
  // presets then pass the check or serve as nodata. The cell size has no such fallback: it stays
  // -1 and fails against a positive one.
  double x = xllcorner_, y = yllcorner_, cellsize = -1.0, missing = nodata_;
  std::string name = probe.path;
  ReadNetcdfGrid(*netcdfReader_, 0, values, name, rows, columns, x, y, cellsize, missing, records, 0);
  // Four records give level count 3. A file without records would give -1 and is refused by the
  // last test of the condition below.
  const int levelCount = records - 1;
  if (columns != ncols_ || rows != nrows_ || std::floor(x) != std::floor(xllcorner_) ||
      std::floor(y) != std::floor(yllcorner_) || cellsize != cellsize_ || records < 1) {
    const GridPoolEntry* pool = GridPoolArray();
    const std::string domainName = pool != nullptr && pool[1].fileName ? *pool[1].fileName : std::string();
    log_ << "FATAL: \nError: " << probe.path << " has not the specified stack measures (in " << moduleName_
         << ")\n" << LastCharacters(domainName, 125) << " <--vs.--> " << LastCharacters(probe.path, 125)
         << "\n expected ncols: " << ncols_ << " <-> read from stack: " << columns
         << "\n expected nrows: " << nrows_ << " <-> read from stack: " << rows
         << "\n expected xll:   " << xllcorner_ << " <-> read from stack: " << x
         << "\n expected yll:   " << yllcorner_ << " <-> read from stack: " << y
         << "\n expected cs:" << cellsize_ << " <-> read from stack: " << cellsize
         << "\n expected levels:" << levelCount << " <-> read from stack: " << records
         << "\n\n netCDF stacks that are not meteorologic input data must still match the model domain "
            "structure as given by the first grid and the soil table"
         << "[end-entry]";
    throw 24;
  }
  probe.levelCount = levelCount;
  gridHeader_[12] = levelCount;
  double*** stack = Alloc3DMatrix(1, nrows_, 1, ncols_, levelCount, nrows_);
  // The caller has no pointer to the stack until this method returns, so a throw from a later
  // record must free it here.
  try {
    for (int k = 0; k <= levelCount; ++k) {
      if (k > 0) {
        // The reader may cut name in place, so each further record starts again from the full
        // path.
        name = probe.path;
        ReadNetcdfGrid(*netcdfReader_, 0, values, name, rows, columns, x, y, cellsize, missing, records, k);
      }
      for (int c = 1; c <= ncols_; ++c)
        for (int r = 1; r <= nrows_; ++r) {
          // From exchange order to stack order: with 100 rows, cell (3, 2) is element 1 * 100 + 2
          // = 102. The file's missing value is replaced by nodata_, so later code has one value to
          // test for.
          const double v = values[static_cast<std::size_t>(c - 1) * nrows_ + (r - 1)];
          stack[r][c][k] = IsFileNodata(v, missing) ? nodata_ : v;
        }
    }
  } catch (...) {
    Free3DMatrix(stack, 1, nrows_);
    throw;
  }
  return stack;
}

// Each process reads the bytes of its own rows straight from the binary file. All must enter
// together, and a local failure is kept in status rather than thrown at once, since a process that
// left early would be absent from ReduceToAll.
double*** modelobject::ReadStackCollectively(StackProbe& probe) {
  std::int64_t status = 0;
  if (processNumber_ == 0 && !CloseFile(probe.file)) {
    log_ << "FATAL: error closing grid " << probe.path << "[end-entry]";
    status = 23;
  }
  const auto [firstRow, lastRow] =
      RowsAfterStackRead(Division().regions != nullptr, firstOwnRow_, lastOwnRow_, nrows_);
  const int levels = probe.levelCount + 1;
  const bool isDouble = probe.format == StackFormat::kDouble;
  const std::int64_t valueBytes = isDouble ? 8 : 4;
  const std::int64_t rowValues = static_cast<std::int64_t>(ncols_) * levels;
  const std::int64_t rowCount = lastRow - firstRow + 1;
  // Skips the header and the rows before firstRow. For doubles, 200 columns, four levels and first
  // row 11 this is (12 + 10 * 800) * 8 = 64096 bytes.
  const std::int64_t offset = (kHeaderValues + (firstRow - 1) * rowValues) * valueBytes;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(rowCount * rowValues * valueBytes));
  const std::int64_t got =
      exchange::ReadFileRange(probe.path, offset, buffer.data(), static_cast<std::int64_t>(buffer.size()));
  // A negative count is reported as a file that did not open, a short one as data that ended
  // early. The tests on status keep an earlier 23 on process 0 from being replaced.
  if (got < 0 && status == 0) {
    log_ << "FATAL: error opening " << probe.path << "[end-entry]";
    status = 21;
  } else if (got < static_cast<std::int64_t>(buffer.size()) && status == 0) {
    // The whole rows received lead to the row that failed: with 6400 bytes per row, 13000 bytes
    // from row 11 on point to row 13.
    log_ << "FATAL: error reading " << (isDouble ? "double" : "float") << " stack " << probe.path << "at row "
         << firstRow + got / (rowValues * valueBytes) << "[end-entry]";
    status = 22;
  }
  // The largest code wins, so every process throws the same one even when their failures differ.
  exchange::ReduceToAll(&status, 1, exchange::Reduction::kMax);
  if (status != 0) throw static_cast<int>(status);

  // Allocated once all have agreed, so the throw above has no stack to free.
  double*** stack = Alloc3DMatrix(firstRow, lastRow, 1, ncols_, probe.levelCount, nrows_);
  for (std::int64_t i = 0; i < rowCount; ++i) {
    double* target = &stack[firstRow + i][1][0];
    const unsigned char* source = buffer.data() + i * rowValues * valueBytes;
    if (isDouble) {
      std::memcpy(target, source, static_cast<std::size_t>(rowValues * valueBytes));
    } else {
      for (std::int64_t v = 0; v < rowValues; ++v) {
        float value;
        // Copied rather than read through a float pointer, because the buffer is an array of
        // bytes; the assignment below widens the value to double.
        std::memcpy(&value, source + v * valueBytes, sizeof value);
        target[v] = value;
      }
    }
  }
  return stack;
}

// Returns the highest level index and hands a newly allocated stack to the caller; when a code is
// thrown, *stack is unchanged. In the MPI program a process ends up with the rows of
// RowsAfterStackRead, except that flag 1 leaves process 0 with all rows. Processes must pass the
// same flag, since it chooses between different collective calls.
int modelobject::ReadStack(const char* name, double**** stack, int distributionFlag) {
  SigintDuringStack sigint(false);
  StackProbe probe;
  probe.path = name != nullptr ? name : "";
  ApplyDefaultPath(inputDirectory_, probe.path);
  const bool mpi = exchange::IsMpiBuild();
  // Only the low byte counts, so 256 acts like 0.
  const auto flag = static_cast<unsigned char>(distributionFlag);

  int status = 0;
  if (processNumber_ == 0) {
    try {
      ProbeStackFile(probe);
      CheckStackMeasures(probe);
    } catch (int code) {
      // Kept instead of thrown, because the other processes go straight to ShareStackProbe and
      // wait there for this outcome.
      status = code;
    }
  }
  ShareStackProbe(probe, status);

  double*** result = nullptr;
  const auto [ownFirst, ownLast] =
      RowsAfterStackRead(Division().regions != nullptr, firstOwnRow_, lastOwnRow_, nrows_);
  // Binary values have a fixed size, so each process can work out where its rows start. ASCII and
  // netCDF stacks, and calls with another flag, are read by process 0 and scattered.
  const bool collective = mpi && flag == 0 && IsBinary(probe.format);
  if (collective) {
    result = ReadStackCollectively(probe);
  } else {
    status = 0;
    if (processNumber_ == 0) {
      try {
        if (probe.format == StackFormat::kNetcdf) {
          result = ReadNetcdfStack(probe);
        } else {
          result = Alloc3DMatrix(1, nrows_, 1, ncols_, probe.levelCount, nrows_);
          ReadStackOnRoot(probe, result);
        }
      } catch (int code) {
        Free3DMatrix(result, 1, nrows_);
        result = nullptr;
        status = code;
      }
    }
    // A second agreement, because reading the values can fail after a good probe and because the
    // level count of a netCDF stack is known only now. The other processes need that count for
    // their allocation below.
    std::int32_t shared[2] = {status, probe.levelCount};
    exchange::Broadcast(shared, 2);
    if (shared[0] != 0) throw static_cast<int>(shared[0]);
    probe.levelCount = shared[1];
    gridHeader_[12] = probe.levelCount;
    if (processNumber_ != 0) result = Alloc3DMatrix(ownFirst, ownLast, 1, ncols_, probe.levelCount, nrows_);
  }
  const int levelCount = probe.levelCount;

  if (mpi && !collective) {
    try {
      MPIScatterStack(0, result, levelCount);
    } catch (...) {
      // Freed with the row range it was allocated with: all rows on process 0, own rows elsewhere.
      Free3DMatrix(result, processNumber_ == 0 ? 1 : ownFirst, processNumber_ == 0 ? nrows_ : ownLast);
      throw;
    }
    double** regions = Division().regions;
    if (processNumber_ != 0 && regions != nullptr) {
      for (int r = ownFirst; r <= ownLast; ++r)
        for (int c = 1; c <= ncols_; ++c) {
          // A row can hold cells of several processes. Those of others are set to nodata_ on all
          // levels, so that this process keeps values for its own cells alone.
          if (regions[r][c] == processNumber_) continue;
          for (int k = 0; k <= levelCount; ++k) result[r][c][k] = nodata_;
        }
    }
    // Process 0 needed all rows for the scatter and now cuts its stack down to its own. The
    // smaller copy is filled before the large one is freed, so both exist for a moment.
    if (processNumber_ == 0 && flag != 1) {
      double*** own = Alloc3DMatrix(ownFirst, ownLast, 1, ncols_, levelCount, nrows_);
      // The copy begins at column 0, hence ncols + 1 cells per row: 200 columns and level count 3
      // make 201 * 4 = 804 doubles.
      const std::size_t rowValues = static_cast<std::size_t>(ncols_ + 1) * (levelCount + 1);
      for (int r = ownFirst; r <= ownLast; ++r) std::memcpy(own[r][0], result[r][0], rowValues * sizeof(double));
      Free3DMatrix(result, 1, nrows_);
      result = own;
    }
  }
  *stack = result;
  return levelCount;
}

void modelobject::WriteNetcdfStack(const std::string& path, double*** stack, int levelCount, bool doublePrecision,
                                   bool gathered) {
  const std::string fileName = AppendNcSuffix(path);
  // The path "out/soil_moist.stk" gives the file "out/soil_moist.stk.nc" and the variable
  // "soilmoist".
  const std::string variable = FileBaseName(path);
  // Must come before the first slice, because a file receives its coordinates and geographic grids
  // when it is created.
  if (processNumber_ == 0) {
    netcdfWriter_->SetOrigin(xllcorner_, yllcorner_, cellsize_);
    HandGeographicGridsToNetcdfWriter();
  }
  // Slices are appended, so the levels go out in ascending order; the time index then equals the
  // level index that ReadNetcdfStack asks for. With gathered set, all processes run this loop in
  // step.
  for (int k = 0; k <= levelCount; ++k) {
    WriteBlocks blocks(*this, stack, k, gathered);
    blocks.Run([&] { WriteNetcdfSlice(fileName, variable, blocks, doublePrecision); });
  }
}

namespace {

// The twelve header lines of an ASCII stack, as "%lf" prints them.
std::string AsciiStackHeader(const std::array<double, 13>& h) {
  // Element 0 of the array is unused. Each line is one word, a tab and a number, the form that
  // ProbeStackFile scans, and the first five characters are the mark by which it recognises an
  // ASCII stack.
  return Format(
      "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\ncnt\t%lf\nmin\t%lf\n"
      "max\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
      h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12]);
}

}  // namespace

// Text form for a single writer: one value per line, row by row, with the levels of a cell
// together, which is the order ReadStackOnRoot expects.
void modelobject::WriteAsciiStack(const std::string& path, double*** stack, int levelCount) {
  ReplacingFile file(path, "w");
  if (!file) {
    log_ << "FATAL: error opening " << path << "[end-entry]";
    throw 26;
  }
  const std::string header = AsciiStackHeader(gridHeader_);
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) WriteError(path, 18);
  double** zone = ZoneMask();
  // "%lg" prints what "%g" prints.
  const std::size_t rowBytes =
      static_cast<std::size_t>(ncols_) * (levelCount + 1) * (BlockTextWriter::kMaxValueChars + 1);
  // The first callback turns one row into text and returns its length, which must stay within
  // rowBytes; the second writes finished text. The formatter is local to the row, so rows share no
  // formatting state.
  FormatRowsInOrder(
      nrows_, rowBytes,
      [&](int r, char* start) {
        char* p = start;
        RepeatingFormatG format;
        for (int c = 1; c <= ncols_; ++c) {
          // A row pointer may be null, so it is tested before the cell is touched. Cells without a
          // value still get one nodata line per level, because the reader finds cells by counting
          // values.
          const bool inside = stack[r] != nullptr && !OutsideBasin(zone, r, c);
          for (int k = 0; k <= levelCount; ++k) {
            p += format.Put(inside ? stack[r][c][k] : nodata_, p);
            *p++ = '\n';
          }
        }
        return static_cast<std::size_t>(p - start);
      },
      [&](const char* text, std::size_t bytes) {
        if (std::fwrite(text, 1, bytes, file.get()) != bytes) WriteError(path, 18);
      });
  // Buffered text can fail to reach the disk as late as the close, so the stack counts as written
  // only after this succeeds.
  if (!file.Close()) {
    log_ << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}

// Writes head once, followed by the bodies of all processes. Every process must call it, and all
// get the same outcome back, so callers can throw on it without leaving another process waiting.
modelobject::TogetherWrite modelobject::WriteRangesTogether(const std::string& path, const char* mode,
                                                            std::string_view head,
                                                            const exchange::PieceMaker& body,
                                                            std::int64_t firstCell) {
  // The file is shared by every process of the run, so the first of the run
  // writes it, whatever this object's own number; its name holds.
  const bool owner = exchange::Rank() == 0;
  std::optional<ReplacingFile> file;
  TogetherWrite outcome = TogetherWrite::kDone;
  // Each piece is flushed at once, so that a full disk shows as a failed
  // write, not only when the file is closed.
  const auto put = [&](const char* bytes, std::size_t count) {
    // After a failure, later pieces are received but dropped, so the outcome keeps the first thing
    // that went wrong. The test also covers the head: nothing is written to a file that did not
    // open.
    if (outcome != TogetherWrite::kDone) return;
    if (std::fwrite(bytes, 1, count, file->get()) != count || std::fflush(file->get()) != 0)
      outcome = TogetherWrite::kNotWritten;
  };
  if (owner) {
    file.emplace(path, mode);
    if (!*file) outcome = TogetherWrite::kNotOpened;
    put(head.data(), head.size());
  }
  // The bodies are taken in whatever happens, so that no process waits for
  // ever on one that failed.
  exchange::GatherMadePiecesInOrder(firstCell, body, put);
  // Close is tried only when all pieces were written, so an earlier failure is not replaced by a
  // later one.
  if (owner && outcome == TogetherWrite::kDone && !file->Close()) outcome = TogetherWrite::kNotReplaced;
  // Up to here the other processes still hold kDone; the broadcast gives them the owner's outcome.
  std::int32_t shared = static_cast<std::int32_t>(outcome);
  exchange::Broadcast(&shared, 1);
  return static_cast<TogetherWrite>(shared);
}

// Turns the shared outcome into a log entry and a code, alike on every process. notCreated is the
// message for a file that could not be opened.
void modelobject::WriteTextTogether(const std::string& path, const std::string& header,
                                    const exchange::PieceMaker& text, std::int64_t firstCell,
                                    const std::string& notCreated) {
  const TogetherWrite written = WriteRangesTogether(path, "w", header, text, firstCell);
  if (written == TogetherWrite::kNotOpened) {
    log_ << "FATAL: " << notCreated << "[end-entry]";
    throw 26;
  }
  if (written == TogetherWrite::kNotWritten) WriteError(path, 18);
  if (written == TogetherWrite::kNotReplaced) {
    log_ << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}

void modelobject::WriteAsciiStackTogether(const std::string& path, double*** stack, int levelCount) {
  // Each process formats the cells it writes, so that the text of a large
  // stack is not made by process 0 alone.
  double** zone = ZoneMask();
  const CellsWrittenTogether cells = PlanCellsWrittenTogether(stack);
  // Runs while the pieces are gathered, so stack, zone and cells must stay valid until
  // WriteTextTogether returns.
  const auto text = [&](const exchange::PieceSink& put) {
    TogetherPieces pieces(togetherBody_, put);
    std::string& bytes = pieces.Bytes();
    char value[BlockTextWriter::kMaxValueChars];
    RepeatingFormatG format;
    VisitCellsWrittenTogether(stack, cells, [&](int r, int c, bool own) {
      // A visited cell that is not this process's own or lies outside the basin still yields its
      // nodata lines; skipping it would shift all later cells in the file.
      const bool inside = own && !OutsideBasin(zone, r, c);
      for (int k = 0; k <= levelCount; ++k) {
        bytes.append(value, format.Put(inside ? stack[r][c][k] : nodata_, value));
        bytes.push_back('\n');
      }
      // Called after all levels of a cell, so the text is offered for cutting between cells.
      pieces.Cut();
    });
    pieces.Finish();
  };
  WriteTextTogether(path, exchange::Rank() == 0 ? AsciiStackHeader(gridHeader_) : "", text, cells.firstCell,
                    "error opening " + path);
}

// Header and cells are written in one precision, because the reader takes the type of the whole
// file from the header.
void modelobject::WriteBinaryStackTogether(const std::string& path, double*** stack, int levelCount,
                                           bool doublePrecision) {
  const std::int64_t valueBytes = doublePrecision ? 8 : 4;
  const int levels = levelCount + 1;
  std::string head;
  auto append = [&](std::string& bytes, double v) {
    char piece[8];
    if (doublePrecision) {
      std::memcpy(piece, &v, 8);
    } else {
      const auto f = static_cast<float>(v);
      std::memcpy(piece, &f, 4);
    }
    bytes.append(piece, static_cast<std::size_t>(valueBytes));
  };

  // Twelve values make 96 bytes of doubles or 48 of floats, the amount that both binary readers
  // skip.
  for (int k = 1; k <= kHeaderValues; ++k) append(head, gridHeader_[k]);
  const CellsWrittenTogether cells = PlanCellsWrittenTogether(stack);
  const auto body = [&](const exchange::PieceSink& put) {
    TogetherPieces pieces(togetherBody_, put);
    VisitCellsWrittenTogether(stack, cells, [&](int r, int c, bool inside) {
      // A cell takes levels * valueBytes bytes even when it holds nodata; ReadStackCollectively
      // relies on this when it computes the offset of a row.
      for (int k = 0; k < levels; ++k) append(pieces.Bytes(), inside ? stack[r][c][k] : nodata_);
      pieces.Cut();
    });
    pieces.Finish();
  };
  const TogetherWrite written = WriteRangesTogether(path, "wb", head, body, cells.firstCell);
  if (written == TogetherWrite::kNotOpened || written == TogetherWrite::kNotWritten) {
    log_ << "FATAL: error opening " << path << "[end-entry]";
    throw 26;
  }
  if (written == TogetherWrite::kNotReplaced) {
    log_ << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}

void modelobject::WriteBinaryStackAlone(const std::string& path, double*** stack, int levelCount,
                                        bool doublePrecision) {
  ReplacingFile file(path, "wb");
  if (!file) {
    log_ << "FATAL: error opening " << path << "[end-entry]";
    throw 26;
  }
  const std::size_t levels = static_cast<std::size_t>(levelCount) + 1;
  std::vector<double> doubles(std::max<std::size_t>(levels, kHeaderValues));
  // Room for the larger of one cell and the header, since both go through write below: with four
  // levels the twelve header values decide.
  std::vector<float> floats(doubles.size());
  // Doubles are written straight from the caller's memory. Single precision goes through floats,
  // so count must not exceed its size.
  auto write = [&](const double* values, std::size_t count) {
    std::size_t written;
    if (doublePrecision) {
      written = std::fwrite(values, sizeof(double), count, file.get());
    } else {
      for (std::size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(values[i]);
      written = std::fwrite(floats.data(), sizeof(float), count, file.get());
    }
    if (written != count) WriteError(path, 18);
  };
  write(&gridHeader_[1], kHeaderValues);
  // One cell of nodata on all levels, written in place of cells without a value so that the file
  // keeps its regular layout.
  const std::vector<double> nodataCell(levels, nodata_);
  double** zone = ZoneMask();
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      write(stack[r] != nullptr && !OutsideBasin(zone, r, c) ? stack[r][c] : nodataCell.data(), levels);
  if (!file.Close()) {
    log_ << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}

// levelCount is the highest index, so stack[r][c] must hold levelCount + 1 values. netcdf takes
// precedence over ascii, and doublePrecision has no effect on ASCII output.
void modelobject::WriteStack(const char* name, double*** stack, int levelCount, bool ascii, bool doublePrecision,
                             bool netcdf) {
  SigintDuringStack sigint(true);
  std::string path = name != nullptr ? name : "";
  ApplyDefaultPath(outputDirectory_, path);
  // Tested with the name that is really written: "out/a.stk" becomes "out/a.stk.nc" for netCDF.
  RefuseWriteOverInputGrid(netcdf ? AppendNcSuffix(path) : path);
  // Must precede the ASCII and binary writers, which take their header from gridHeader_.
  SetStackHeaderToDomain(levelCount);
  if (netcdf) {
    const bool gathered = processCount_ > 1 && Division().MovesStrips();
    // When strips move between processes, all of them take part in every slice; otherwise process
    // 0 writes alone and the others return at once.
    if (gathered || processNumber_ == 0) WriteNetcdfStack(path, stack, levelCount, doublePrecision, gathered);
    return;
  }
  if (ascii) {
    // One process streams the text; several hold their parts until written.
    if (exchange::IsMpiBuild() && exchange::Size() > 1) WriteAsciiStackTogether(path, stack, levelCount);
    else WriteAsciiStack(path, stack, levelCount);
    return;
  }
  // In the MPI program even a single process takes the shared route; both routes write the same
  // order of header, rows, cells and levels.
  if (exchange::IsMpiBuild()) WriteBinaryStackTogether(path, stack, levelCount, doublePrecision);
  else WriteBinaryStackAlone(path, stack, levelCount, doublePrecision);
}
