/*
 * Allocates and frees the zero-filled grids of the model components and sets up what a component
 * knows of its run. The block layout of a grid is stored nowhere: matrix() and FreeMatrix() each
 * recompute it from the bounds through ForEachChunk, so both must see the same numbers. Layered
 * grids use one block per layer instead and need no such walk. Failures are logged first and then
 * thrown as an int, 1 for grids and 81 for other tables. The constructor copies the settings, and
 * Release() later drops the names, buffers and netCDF objects.
 */
#include "framework/modelobj.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "framework/diaglog.h"
#include "framework/exchange.h"

namespace {

// No single block of a grid is larger than this; blocks are powers of two
// less the allocator's 24 bytes of bookkeeping.
constexpr std::int64_t kMaxBlockBytes = 2147480000;
constexpr std::int64_t kBlockOverhead = 24;
// Blocks from this size on ask for transparent huge pages: one fault per
// 2 MiB instead of 512 when the grid is first filled.
constexpr std::size_t kHugePageBlockBytes = std::size_t{4} << 20;
constexpr std::uintptr_t kPageBytes = 4096;

// madvise accepts only a page-aligned start, and calloc's pointer lies a little behind one, so the
// start is rounded down. The end may stay unaligned because the kernel rounds the length up.
void AskForHugePages(void* block, std::size_t bytes) {
  if (bytes < kHugePageBlockBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block) & ~(kPageBytes - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(block) + bytes;
  // Only a hint: a kernel without transparent huge pages refuses it.
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

// Gives 3 for 5 (2.5, 1.25, 0.625) and 0 for anything up to 1.
double memory_handling::HalvingCount(double x) const {
  double n = 0.0;
  while (x > 1.0) {
    x /= 2.0;  // exact in binary, so powers of two give whole counts
    n += 1.0;
  }
  return n;
}

// Keeps a row within one block: at most 268434997 columns pass. ForEachChunk relies on this, since
// a longer row would give chunks of zero rows and its loop would not advance.
void memory_handling::CheckRowLength(int lastColumn) {
  const std::int64_t rowBytes = 8 * (static_cast<std::int64_t>(lastColumn) + 1);
  if (rowBytes + kBlockOverhead > kMaxBlockBytes) {
    log_ << "FATAL: too long matrix rows" << "[end-entry]";
    throw 1;
  }
}

// Each chunk takes the largest power of two below the bytes still needed, so the chunks roughly
// halve. Rows 1..1000 with lastColumn 1000 have 8008 bytes each: the first chunk gets 4194280
// bytes, thus 523 rows, then follow 261 and 130, and the last 86 rows form the final chunk. An
// empty row range visits nothing.
template <typename Visit>
void memory_handling::ForEachChunk(int firstRow, int lastRow, int lastColumn, Visit visit) const {
  // Counts one row more than the grid has; the chunk sizes depend on it.
  const std::int64_t rows = static_cast<std::int64_t>(lastRow) - firstRow + 2;
  const std::int64_t columns = static_cast<std::int64_t>(lastColumn) + 1;
  const std::int64_t rowBytes = 8 * columns;
  const std::int64_t total = rows * columns * 8;
  const auto small = static_cast<std::int64_t>(static_cast<double>(total) * 0.1);
  std::int64_t v = firstRow;
  std::int64_t remaining = total;
  while (true) {
    const int n = static_cast<int>(std::ceil(HalvingCount(static_cast<double>(remaining + kBlockOverhead))));
    const double power = std::ldexp(1.0, n);
    const double halfPower = std::ldexp(1.0, n - 1);
    // Halving ends once a tenth of the total or less is left and fits one block, or when the next
    // block could not hold even one row.
    if ((remaining <= small && power < static_cast<double>(kMaxBlockBytes)) ||
        halfPower < static_cast<double>(rowBytes + kBlockOverhead))
      break;
    const auto chunkBytes = std::min(static_cast<std::int64_t>(halfPower - kBlockOverhead), kMaxBlockBytes);
    const std::int64_t chunkRows = chunkBytes / rowBytes;
    visit(static_cast<int>(v), static_cast<int>(chunkRows));
    // The extra row drops out here: from the first chunk on, this counts just the rows still to be
    // placed.
    remaining = (firstRow + rows - chunkRows - v - 1) * 8 * columns;
    v += chunkRows;
    if (remaining <= 0) return;
  }
  // The rest goes into one block of its exact size.
  if (v <= lastRow) visit(static_cast<int>(v), static_cast<int>(lastRow - v + 1));
}

double** memory_handling::matrix(int firstRow, int lastRow, int /*firstColumn*/, int lastColumn,
                                 int rowSlots) {
  CheckRowLength(lastColumn);
  // Fewer slots than rows would leave rows outside the array.
  const std::size_t slots = static_cast<std::size_t>(std::max(rowSlots, lastRow)) + 1;
  // calloc leaves the entries null, which the failure path below relies on for chunks that were
  // never made.
  auto** rows = static_cast<double**>(std::calloc(slots, sizeof(double*)));
  if (rows == nullptr) {
    log_ << "FATAL: memory allocation error 1 in matrix()" << "[end-entry]";
    throw 1;
  }
  const std::size_t columns = static_cast<std::size_t>(lastColumn) + 1;
  bool failed = false;
  ForEachChunk(firstRow, lastRow, lastColumn, [&](int v, int count) {
    // The walk cannot be stopped from inside, so later visits do nothing after a failure.
    if (failed) return;
    const std::size_t cells = static_cast<std::size_t>(count) * columns;
    auto* block = static_cast<double*>(std::calloc(cells, sizeof(double)));
    if (block == nullptr) {
      failed = true;
      return;
    }
    // Asked before the cells are first written, because the hint is meant for the faults of that
    // first filling.
    AskForHugePages(block, cells * sizeof(double));
    for (int r = 0; r < count; ++r) rows[v + r] = block + static_cast<std::size_t>(r) * columns;
  });
  if (failed) {
    // Frees the chunks made so far: their first rows are the blocks.
    ForEachChunk(firstRow, lastRow, lastColumn, [&](int v, int) {
      std::free(rows[v]);
      rows[v] = nullptr;
    });
    std::free(rows);
    log_ << "FATAL: memory allocation error 2 in matrix()" << "[end-entry]";
    throw 1;
  }
  return rows;
}

// Only the first row of a chunk holds a pointer that calloc returned. Other bounds would shift the
// chunk starts and pass free() a pointer into the middle of a block.
void memory_handling::FreeMatrix(double** rows, int firstRow, int lastRow, int /*firstColumn*/,
                                 int lastColumn) {
  if (rows == nullptr) return;
  CheckRowLength(lastColumn);
  ForEachChunk(firstRow, lastRow, lastColumn, [&](int v, int) {
    std::free(rows[v]);
    rows[v] = nullptr;
  });
  std::free(rows);
}

double*** memory_handling::Alloc3DMatrix(int firstLayer, int lastLayer, int firstRow, int lastRow,
                                         int lastColumn, int layerSlots) {
  const std::size_t slots = static_cast<std::size_t>(layerSlots >= 1 ? std::max(layerSlots, lastLayer) : lastLayer) + 1;
  auto*** layers = static_cast<double***>(std::calloc(slots, sizeof(double**)));
  if (layers == nullptr) {
    log_ << "FATAL: memory allocation error (1) in 3_d_matrix()" << "[end-entry]";
    throw 1;
  }
  const std::size_t columns = static_cast<std::size_t>(lastColumn) + 1;
  const std::size_t rowEntries = static_cast<std::size_t>(lastRow) + 1;
  for (int layer = firstLayer; layer <= lastLayer; ++layer) {
    auto** rows = static_cast<double**>(std::calloc(rowEntries, sizeof(double*)));
    double* block = rows == nullptr ? nullptr : static_cast<double*>(std::calloc(rowEntries * columns, sizeof(double)));
    if (block == nullptr) {
      std::free(rows);
      // Layers before this one are complete; the current one is not yet entered in the array.
      Free3DMatrix(layers, firstLayer, layer - 1);
      log_ << (rows == nullptr ? "FATAL: memory allocation error (2) in 3_d_matrix()"
                               : "FATAL: memory allocation error (3) in 3_d_matrix()")
           << "[end-entry]";
      throw 1;
    }
    // Row 0 is set even when firstRow is higher, because Free3DMatrix finds the block there. Rows
    // between 0 and firstRow stay null.
    rows[0] = block;
    for (int r = std::max(firstRow, 1); r <= lastRow; ++r) rows[r] = block + static_cast<std::size_t>(r) * columns;
    layers[layer] = rows;
  }
  return layers;
}

void memory_handling::Free3DMatrix(double*** layers, int firstLayer, int lastLayer) {
  if (layers == nullptr) return;
  for (int layer = firstLayer; layer <= lastLayer; ++layer) {
    if (layers[layer] == nullptr) continue;
    std::free(layers[layer][0]);
    std::free(layers[layer]);
  }
  std::free(layers);
}

void* memory_handling::CheckedCalloc(int size, int code) {
  // A size of 0 asks for one byte, since calloc may return null for nothing and that would pass
  // for a failure.
  void* block = size < 0 ? nullptr : std::calloc(static_cast<std::size_t>(std::max(size, 1)), 1);
  if (block == nullptr) AllocationError(code);
  return block;
}

// The code only tells the places apart in the message; callers catch 81 whatever it is.
void memory_handling::AllocationError(int code) {
  log_ << "FATAL: memory allocation error in " << moduleName_ << " (" << code << ")" << "[end-entry]";
  throw 81;
}

void memory_handling::RequireWithinMachineMemory(double bytes, int code) {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return;  // unknown: the allocation decides
  // Written as a negated comparison so that nan is refused too. The product is taken in double,
  // where it cannot overflow a long.
  if (!(bytes <= static_cast<double>(pages) * static_cast<double>(pageSize))) AllocationError(code);
}

// The three division tables are kept as pointers, so they must outlive the object. Running out of
// memory while copying the strings or making the netCDF objects is turned into the component's own
// error 81.
modelobject::modelobject(DiagnosticsLog& log, const ModelObjectSettings& settings)
    : memory_handling(log) {
  writeAsciiGrids_ = settings.writeAsciiGrids;
  writeDoubleGrids_ = settings.writeDoubleGrids;
  writeNetcdfGrids_ = settings.writeNetcdfGrids;
  processCellCounts_ = settings.processCellCounts;
  haloSendList_ = settings.haloSendList;
  haloReceiveList_ = settings.haloReceiveList;
  responseUnitSwitch_ = settings.responseUnitSwitch;
  responseUnitValue_ = settings.responseUnitValue;
  processNumber_ = exchange::Rank();
  processCount_ = exchange::Size();
  if (settings.controlFileName.size() > kMaxPathLength) {
    log_ << "FATAL: control file name longer than 2400 characters: " << settings.controlFileName
         << "[end-entry]";
    throw 1;
  }
  try {
    inputDirectory_ = settings.inputDirectory;
    outputDirectory_ = settings.outputDirectory;
    controlFileName_ = settings.controlFileName;
    netcdfWriter_ = std::make_unique<NetcdfWriter>(log_);
    netcdfReader_ = std::make_unique<NetcdfReader>(log_);
  } catch (const std::bad_alloc&) {
    AllocationError(1);
  }
}

// The file is opened for appending and closed again on each call, so earlier notes stay. The stamp
// ends with its own newline, which puts ": " and the note on the line below it; the fallback keeps
// that layout.
void modelobject::AppendLog(const std::string& note) {
  if (processNumber_ != 0) return;
  std::ofstream file("modell_" + std::to_string(processNumber_) + ".log", std::ios::app);
  if (!file) return;
  const std::time_t now = std::time(nullptr);
  char stamp[26];  // ctime's fixed 24 characters, newline and terminator
  file << (ctime_r(&now, stamp) != nullptr ? stamp : "\n") << ": " << note << '\n';
  file.flush();
}

// ModelDate runs from minute to year, the reverse of the parameters. The key is renewed with the
// date so that the two agree.
void modelobject::SetEndDate(std::int64_t year, std::int64_t month, std::int64_t day,
                             std::int64_t hour, std::int64_t minute) {
  endDate_ = {minute, hour, day, month, year};
  endKey_ = MinuteKeyOf(endDate_);
}

// 2000-01-02 03:04 gives 1071360000 + 44640 + 2880 + 180 + 4 = 1071407704. From 28 February to 1
// March the key grows by 5760, four days' worth, so it serves for comparing only.
std::int64_t modelobject::MinuteKeyOf(const ModelDate& d) const {
  // Five products of an int64 and a weight below 2^20 fit 128 bits.
  const auto& w = minuteKeyWeights_;
  const __int128 key = static_cast<__int128>(d.year) * w[0] + static_cast<__int128>(d.month) * w[1] +
                       static_cast<__int128>(d.day) * w[2] + static_cast<__int128>(d.hour) * w[3] +
                       static_cast<__int128>(d.minute) * w[4];
  if (key > INT64_MAX) return INT64_MAX;
  if (key < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(key);
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) const {
  const double d = x2 - x1;
  if (d == 0.0) return y1;
  // The one fused multiply-add is part of the result: outputs of earlier runs
  // are compared bit for bit.
  return std::fma((x - x1) / d, y2, (x2 - x) / d * y1);
}

// The entry is logged first because it needs the module name. Swapping with an empty string gives
// up the buffer, whereas clear() would normally keep its capacity.
void modelobject::Release() {
  log_ << "DEBUG: deleting module " << moduleName_ << "[end-entry]";
  std::string().swap(moduleName_);
  std::string().swap(controlFileName_);
  std::string().swap(scratchText_);
  std::string().swap(controlLine_);
  netcdfWriter_.reset();
  netcdfReader_.reset();
}
