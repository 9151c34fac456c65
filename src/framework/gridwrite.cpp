// The model object's grid writers: netCDF, ASCII and binary with the
// statistics header.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asciigrid.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridfile.h"
#include "framework/modelobj.h"
#include "framework/netcdfio.h"
#include "framework/rowblocks.h"
#include "framework/textformat.h"
#include "framework/together.h"
#include "framework/wholefile.h"
#include "framework/writeblocks.h"

namespace {

// Values sit at indexes 1 to 12 of gridHeader_, not from 0. The first six are final before the
// cells are written; 7 to 12 are the statistics, known only afterwards.
constexpr int kHeaderValues = 12;
// Byte offsets of header value 7 in the two binary layouts.
constexpr long kSingleStatisticsOffset = 24;
// Six values come before value 7: 6 * 4 bytes as float gives 24, 6 * 8 bytes as double gives 48.
// Both offsets must follow if a value is added ahead of the statistics.
constexpr long kDoubleStatisticsOffset = 48;
// A minimum rather than a fixed size: WriteBinaryGridFile takes a larger buffer when a single row
// needs more than this.
constexpr std::size_t kWriteBlockBytes = std::size_t{1} << 20;

// Cells per side of the tiles of the exchange-array copy: a tile's rows
// read and columns written stay in the first-level cache.
constexpr int kExchangeTile = 32;

// Exchange-array copy of a grid: column after column, a null row as nodata.
// Threads take whole tiles of columns, so that each writes its own stretch
// of the array.
template <typename Value>
void FillExchangeArray(double** grid, int nrows, int ncols, double nodata, Value* values) {
  // Rounded up so that a partial tile is counted: 70 columns give (70 + 31) / 32 = 3 tiles,
  // holding columns 1-32, 33-64 and 65-70.
  const int columnTiles = (ncols + kExchangeTile - 1) / kExchangeTile;
#pragma omp parallel for schedule(runtime)
  for (int tile = 0; tile < columnTiles; ++tile) {
    const int firstColumn = 1 + tile * kExchangeTile;
    const int lastColumn = std::min(firstColumn + kExchangeTile - 1, ncols);
    for (int firstRow = 1; firstRow <= nrows; firstRow += kExchangeTile) {
      const int lastRow = std::min(firstRow + kExchangeTile - 1, nrows);
      for (int c = firstColumn; c <= lastColumn; ++c) {
        // Grid indexes start at 1 and array indexes at 0: with 3 rows, cell (2, 4) lands at 3 * 3
        // + 1 = 10. The cast comes before the product so that a large grid does not overflow int.
        Value* column = values + static_cast<std::size_t>(c - 1) * nrows;
        for (int r = firstRow; r <= lastRow; ++r) {
          const double* row = grid[r];
          column[r - 1] = static_cast<Value>(row != nullptr ? row[c] : nodata);
        }
      }
    }
  }
}

// The six header lines of an ASCII grid.
std::string AsciiGridHeader(int ncols, int nrows, double xll, double yll, double cellsize, double nodata) {
  return Format("ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n", ncols,
                nrows, xll, yll, cellsize, nodata);
}

}  // namespace

// Column ranges blank no cells here, though a binary file's statistics still follow them.
void modelobject::WriteGrid(const char* name, double** grid, bool ascii, bool doublePrecision, bool netcdf) {
  WriteGridFile(name, grid, ascii, doublePrecision, netcdf, false);
}

// Unless netCDF is asked for, cells outside the column ranges are overwritten with nodata in the
// caller's own grid, not just in the file.
void modelobject::WritePoolGrid(const char* name, double** grid, bool ascii, bool doublePrecision,
                                bool netcdf) {
  WriteGridFile(name, grid, ascii, doublePrecision, netcdf, true);
}

// The range is inclusive: with 5 columns and range 2 to 4, columns 1 and 5 become nodata. A last
// column below 1 blanks the whole row. A null row or a missing range table changes nothing.
void modelobject::MaskRowOutsideRange(double* row, int r) const {
  if (row == nullptr || rowColumnRange_ == nullptr) return;
  const ColumnRange range = rowColumnRange_[r];
  if (range.last < 1) {
    for (int c = 1; c <= ncols_; ++c) row[c] = nodata_;
    return;
  }
  for (int c = 1; c < range.first; ++c) row[c] = nodata_;
  for (int c = range.last + 1; c <= ncols_; ++c) row[c] = nodata_;
}

// A null name counts as empty, and the length limit applies to the name before the default
// directory is added. The returned path has no netCDF suffix, so the netCDF writer has to append
// it.
std::string modelobject::GridOutputPath(const char* name, bool netcdf) {
  std::string path = name != nullptr ? name : "";
  if (path.size() > kMaxPathLength) {
    log_ << "FATAL: file name longer than 2400 characters: " << path << "[end-entry]";
    throw 1;
  }
  ApplyDefaultPath(outputDirectory_, path);
  // The comparison needs the name the file will really have, hence the suffix is added for this
  // check alone.
  RefuseWriteOverInputGrid(netcdf ? AppendNcSuffix(path) : path);
  SetGridHeaderToDomain();
  return path;
}

// The netCDF flag wins over the ASCII one; with neither set the grid goes out in binary.
void modelobject::WriteGridFile(const char* name, double** grid, bool ascii, bool doublePrecision,
                                bool netcdf, bool poolMasking) {
  SigintIgnored sigint;
  const std::string path = GridOutputPath(name, netcdf);
  // The caller's grid is masked by the column ranges as before; the basin
  // mask works on copies.
  if (poolMasking && !netcdf && grid != nullptr)
    for (int r = 1; r <= nrows_; ++r) MaskRowOutsideRange(grid[r], r);
  if (ascii && !netcdf) {
    ZoneMaskedRows masked;
    WriteAsciiGridFile(path, MaskOutsideBasin(grid, masked), poolMasking);
    return;
  }
  // Range masking stays off in the blocks because the loop above has already applied it to the
  // grid.
  WriteBlocks blocks(*this, grid, false, false);
  WriteGridBlocks(path, blocks, doublePrecision, netcdf);
}

// Precision and format come from the object's own settings, not from arguments. Range masking is
// left to the blocks, which apply it to their copies, so the caller's grid keeps its values.
void modelobject::WriteGatheredGrid(const std::string& name, double** grid, bool poolMasking) {
  SigintIgnored sigint;
  const std::string path = GridOutputPath(name.c_str(), writeNetcdfGrids_);
  WriteBlocks blocks(*this, grid, true, poolMasking && !writeNetcdfGrids_);
  blocks.Run([&] { WriteGridBlocks(path, blocks, writeDoubleGrids_, writeNetcdfGrids_); });
}

void modelobject::WriteGridBlocks(const std::string& path, WriteBlocks& blocks, bool doublePrecision,
                                  bool netcdf) {
  if (!netcdf) {
    WriteBinaryGridFile(path, blocks, doublePrecision);
    return;
  }
  // Origin and coordinate sources go to the writer before the slice begins, since they are needed
  // when a file is created.
  netcdfWriter_->SetOrigin(xllcorner_, yllcorner_, cellsize_);
  HandGeographicGridsToNetcdfWriter();
  WriteNetcdfSlice(AppendNcSuffix(path), FileBaseName(path), blocks, doublePrecision);
}

modelobject::WriteBlocks::WriteBlocks(modelobject& owner, double** grid, bool gathered, bool rangeMasking)
    : owner_(owner), division_(owner.Division()), grid_(grid), gathered_(gathered), rangeMasking_(rangeMasking) {
  blockRows_ = RowsPerBlock(owner.nrows_, owner.ncols_, owner.writeBlockCells_);
}

// Serves one level of a stack; isStack_ makes Next use the stack form of the gather. Range masking
// is not offered for stacks.
modelobject::WriteBlocks::WriteBlocks(modelobject& owner, double*** stack, int level, bool gathered)
    : owner_(owner), division_(owner.Division()), stack_(stack), level_(level), isStack_(true),
      gathered_(gathered) {
  blockRows_ = RowsPerBlock(owner.nrows_, owner.ncols_, owner.writeBlockCells_);
}

// Hands out rows in ascending blocks: 10 rows with 4 per block give 1-4, 5-8, 9-10, then false.
// The block's row table points into buffers that the next call reuses, so its contents must be
// used before then.
bool modelobject::WriteBlocks::Next(WriteBlock& block) {
  const int nrows = owner_.nrows_;
  // A block size below 1 has to end the loop here, as nextRow_ would otherwise never advance.
  if (nextRow_ > nrows || blockRows_ < 1) return false;
  const int first = nextRow_;
  const int last = std::min(first + blockRows_ - 1, nrows);
  nextRow_ = last + 1;
  // Without a gather every process acts as root for its own grid.
  const bool root = division_.processNumber == 0 || !gathered_;
  // Other processes only take part in the gather, with no target buffer. The block is left
  // unfilled although true is returned, so its contents are meaningful on the root alone.
  if (!root) {
    if (isStack_) exchange::GatherStackLevelRowBlock(division_, stack_, level_, first, last, nullptr, owner_.log_);
    else exchange::GatherRowBlock(division_, grid_, first, last, nullptr, owner_.log_);
    return true;
  }
  // One extra cell per row leaves column 0 unused, so that copies are indexed from 1 like the
  // grids.
  const std::size_t width = static_cast<std::size_t>(owner_.ncols_) + 1;
  cells_.resize(static_cast<std::size_t>(last - first + 1) * width);
  // Indexed by the row's number in the whole grid, not in the block; entries outside the block
  // stay null.
  rows_.assign(static_cast<std::size_t>(nrows) + 1, nullptr);
  // Must come before the gather: it fills whole rows, putting nodata in other processes' cells,
  // and would wipe out values already received.
  FillOwnCells(first, last);
  if (gathered_) {
    if (isStack_) exchange::GatherStackLevelRowBlock(division_, stack_, level_, first, last, cells_.data(), owner_.log_);
    else exchange::GatherRowBlock(division_, grid_, first, last, cells_.data(), owner_.log_);
  }
  // Done after the gather so that received cells are masked as well.
  MaskOutsideFile(first, last);
  block.firstRow = first;
  block.lastRow = last;
  block.rows = rows_.data();
  return true;
}

void modelobject::WriteBlocks::FillOwnCells(int firstRow, int lastRow) {
  const int ncols = owner_.ncols_;
  const double nodata = owner_.nodata_;
  const std::size_t width = static_cast<std::size_t>(ncols) + 1;
  double** regions = division_.regions;
  for (int r = firstRow; r <= lastRow; ++r) {
    double* row = cells_.data() + static_cast<std::size_t>(r - firstRow) * width;
    if (gathered_) {
      // Process 0's own cells; the others come with the gather. Only own
      // cells are read: process 0 need not hold the other rows.
      for (int c = 1; c <= ncols; ++c) row[c] = regions[r][c] == 0.0 ? At(r, c) : nodata;
      rows_[static_cast<std::size_t>(r)] = row;
      continue;
    }
    // A row that is not held keeps its null entry; the writers output it as nodata and the binary
    // writer leaves it out of the statistics.
    if (!Held(r)) continue;
    for (int c = 1; c <= ncols; ++c) row[c] = At(r, c);
    rows_[static_cast<std::size_t>(r)] = row;
  }
}

// Works on the block's copies only, so neither mask reaches the caller's grid.
void modelobject::WriteBlocks::MaskOutsideFile(int firstRow, int lastRow) {
  double** zone = owner_.ZoneMask();
  const int ncols = owner_.ncols_;
  const double nodata = owner_.nodata_;
  for (int r = firstRow; r <= lastRow; ++r) {
    double* row = rows_[static_cast<std::size_t>(r)];
    if (row == nullptr) continue;
    for (int c = 1; c <= ncols; ++c)
      if (owner_.OutsideBasin(zone, r, c)) row[c] = nodata;
    if (rangeMasking_) owner_.MaskRowOutsideRange(row, r);
  }
}

// A slot number of 0 or less means there is no such grid, and its source is then not set.
void modelobject::HandGeographicGridsToNetcdfWriter() {
  // Read a block at a time from the pool's grids when a file is created.
  GridPoolEntry* pool = GridPoolArray();
  // The lambda keeps the slot number and looks the pool up again when called, rather than holding
  // on to the pointer tested below. It also captures this, so the object must still exist when the
  // writer calls it.
  auto sourceOf = [this](int slot) {
    return [this, slot](int firstRow, int rowCount, double* values) {
      double** grid = GridPoolArray()[slot].data;
      FillExchangeArray(grid + (firstRow - 1), rowCount, ncols_, nodata_, values);
    };
  };
  if (latitudeGridSlot_ > 0 && pool != nullptr && pool[latitudeGridSlot_].data != nullptr)
    netcdfWriter_->SetLatitudeSource(sourceOf(latitudeGridSlot_));
  if (longitudeGridSlot_ > 0 && pool != nullptr && pool[longitudeGridSlot_].data != nullptr)
    netcdfWriter_->SetLongitudeSource(sourceOf(longitudeGridSlot_));
}

void modelobject::WriteNetcdfSlice(const std::string& fileName, const std::string& variable, WriteBlocks& blocks,
                                   bool doublePrecision) {
  netcdfWriter_->BeginSlice(doublePrecision, fileName, variable, nodata_, cellsize_, nrows_, ncols_,
                            blocks.BlockRows());
  WriteBlock block;
  while (blocks.Next(block)) {
    const int count = block.lastRow - block.firstRow + 1;
    // Sized to this block, as columns are packed with a stride of count rather than nrows_. In a
    // last block of 2 rows, column 3 starts at element 4.
    exchangeBlock_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(ncols_));
    // Rows 1..count of the shifted table are the block's rows.
    double** rows = const_cast<double**>(block.rows) + (block.firstRow - 1);
    FillExchangeArray(rows, count, ncols_, nodata_, exchangeBlock_.data());
    netcdfWriter_->PutSliceRows(block.firstRow, count, exchangeBlock_.data());
  }
  netcdfWriter_->EndSlice();
}

// Rows are formatted into buffers by the first callback and written in row order by the second. A
// failed open throws 26 and a failed close 27.
void modelobject::WriteAsciiGridFile(const std::string& path, double** grid, bool poolMasking) {
  ReplacingFile file(path, "wt");
  if (!file) {
    log_ << "FATAL: error creating " << path << " for writing in text mode." << "[end-entry]";
    throw 26;
  }
  std::FILE* out = file.get();
  const std::string header = AsciiGridHeader(ncols_, nrows_, xllcorner_, yllcorner_, cellsize_, nodata_);
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) WriteError(path, 18);
  // "%g" and "%lg" print the same text; the null-row cells differ only when
  // the nodata value is not -9999.
  char nodataText[BlockTextWriter::kMaxValueChars];
  const std::string_view absent =
      poolMasking ? std::string_view(nodataText, BlockTextWriter::FormatG(nodata_, nodataText)) : "-9999";
  // An upper bound that the formatting callback relies on, since it does no checks of its own:
  // each cell takes at most kMaxValueChars plus a tab, and the row one newline.
  const std::size_t rowBytes = static_cast<std::size_t>(ncols_) * (BlockTextWriter::kMaxValueChars + 1) + 1;
  FormatRowsInOrder(
      nrows_, rowBytes,
      [&](int r, char* start) {
        char* p = start;
        double* row = grid[r];
        // Applied to the row table actually written; blanking cells that are already nodata
        // changes nothing.
        if (poolMasking) MaskRowOutsideRange(row, r);
        // Created per row so that no formatter state is shared between rows.
        RepeatingFormatG format;
        for (int c = 1; c <= ncols_; ++c) {
          if (c > 1) *p++ = '\t';
          if (row != nullptr) {
            p += format.Put(row[c], p);
          } else {
            std::memcpy(p, absent.data(), absent.size());
            p += absent.size();
          }
        }
        *p++ = '\n';
        return static_cast<std::size_t>(p - start);
      },
      [&](const char* text, std::size_t bytes) {
        if (std::fwrite(text, 1, bytes, out) != bytes) WriteError(path, 18);
      });
  // The result matters because buffered output may reach the disk only on closing, so a full disk
  // can show up as late as this.
  if (!file.Close()) {
    log_ << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}

// Yields the layout of WriteAsciiGridFile without gathering the grid: each process supplies the
// text of its cells, and process 0 adds the header.
void modelobject::WriteAsciiGridTogether(const std::string& name, double** grid, bool poolMasking) {
  SigintIgnored sigint;
  const std::string path = GridOutputPath(name.c_str(), false);
  // Each process formats the cells it writes, as process 0 would format
  // them in the gathered grid.
  double** zone = ZoneMask();
  const ColumnRange* ranges = poolMasking ? rowColumnRange_ : nullptr;
  const CellsWrittenTogether cells = PlanCellsWrittenTogether(grid);
  const auto text = [&](const exchange::PieceSink& put) {
    TogetherPieces pieces(togetherBody_, put);
    std::string& bytes = pieces.Bytes();
    char value[BlockTextWriter::kMaxValueChars];
    RepeatingFormatG format;
    VisitCellsWrittenTogether(grid, cells, [&](int r, int c, bool own) {
      bool inside = own && !OutsideBasin(zone, r, c);
      // Same rule as MaskRowOutsideRange, but decided per cell, so the grid is not modified.
      if (inside && ranges != nullptr) inside = ranges[r].last >= 1 && c >= ranges[r].first && c <= ranges[r].last;
      // Separators belong to cells, a tab before each but the first and a newline after the last,
      // so pieces joined in cell order form complete rows.
      if (c > 1) bytes.push_back('\t');
      // The grid is read only for cells that are inside; a cell of another process becomes nodata
      // without touching its row.
      bytes.append(value, format.Put(inside ? grid[r][c] : nodata_, value));
      if (c == ncols_) bytes.push_back('\n');
      // Called only once a cell's text is complete, separators included.
      pieces.Cut();
    });
    pieces.Finish();
  };
  const std::string header =
      exchange::Rank() == 0 ? AsciiGridHeader(ncols_, nrows_, xllcorner_, yllcorner_, cellsize_, nodata_) : "";
  WriteTextTogether(path, header, text, cells.firstCell, "error creating " + path + " for writing in text mode.");
}

// Writes the header, then the cells row by row, then goes back to overwrite the statistics in the
// header, so the cells are passed over only once.
void modelobject::WriteBinaryGridFile(const std::string& path, WriteBlocks& blocks, bool doublePrecision) {
  ReplacingFile file(path, "wb");
  if (!file) {
    log_ << "FATAL: error creating " << path << " for writing in binary mode." << "[end-entry]";
    throw 26;
  }
  std::FILE* out = file.get();
  auto writeValues = [&](int first, int count) {
    if (doublePrecision) {
      if (std::fwrite(&gridHeader_[first], sizeof(double), count, out) != static_cast<std::size_t>(count))
        WriteError(path, 18);
      return;
    }
    for (int k = first; k < first + count; ++k) {
      const float value = static_cast<float>(gridHeader_[k]);
      if (std::fwrite(&value, sizeof(float), 1, out) != 1) WriteError(path, 18);
    }
  };
  // Values 7 to 12 are not yet those of this grid; writing them now reserves their place ahead of
  // the cells.
  writeValues(1, kHeaderValues);

  // Must precede the local copy, which would otherwise start from the previous grid's figures.
  ResetStatistics(nodata_);
  // Accumulated in a local copy, cell by cell in the order AddToStatistics
  // would see them, so that the header keeps its bits.
  RunningStatistics statistics = statistics_;
  const std::size_t columns = static_cast<std::size_t>(ncols_);
  const std::vector<double> nodataRow(columns + 1, nodata_);
  // Rows go to the file in blocks, so that neither a call per row nor fresh
  // pages are paid.
  const std::size_t rowBytes = columns * (doublePrecision ? sizeof(double) : sizeof(float));
  // At least one full row always fits, so a flush makes enough room for the next. With 1000 double
  // columns a row is 8000 bytes, 131 rows fill 1048000 of 1048576 bytes, and row 132 triggers the
  // write.
  const std::size_t blockBytes = std::max(kWriteBlockBytes, rowBytes);
  // The buffer only grows and is kept for later calls.
  if (gridWriteBlock_.size() < blockBytes) gridWriteBlock_.resize(blockBytes);
  unsigned char* const bytes = gridWriteBlock_.data();
  std::size_t used = 0;
  auto writeBytes = [&] {
    if (used > 0 && std::fwrite(bytes, 1, used, out) != used) {
      // Stores the figures gathered so far before the error is reported, as the normal store
      // further down may not be reached.
      statistics_ = statistics;
      WriteError(path, 18);
    }
    used = 0;
  };
  WriteBlock block;
  while (blocks.Next(block)) {
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
      const double* row = block.rows[r];
      if (row != nullptr) {
        // Rows without a column range count every cell with weight 1.
        const ColumnRange range = rowColumnRange_ != nullptr ? rowColumnRange_[r] : ColumnRange{};
        // A last column below 1 here means the whole row with weight 1, whereas
        // MaskRowOutsideRange blanks such a row.
        if (range.last >= 1)
          statistics.AddRange(row, relCellArea_ != nullptr ? relCellArea_[r] : nullptr, range.first, range.last);
        else
          statistics.AddRange(row, nullptr, 1, ncols_);
      }
      // Skips the unused column 0. A null row is written as nodata but has added nothing to the
      // statistics.
      const double* source = (row != nullptr ? row : nodataRow.data()) + 1;
      if (used + rowBytes > blockBytes) writeBytes();
      unsigned char* target = bytes + used;
      if (doublePrecision) {
        std::memcpy(target, source, rowBytes);
      } else {
        for (std::size_t c = 0; c < columns; ++c) {
          const float value = static_cast<float>(source[c]);
          // Copied as bytes because the buffer is an unsigned char array, not an array of float.
          std::memcpy(target + c * sizeof(float), &value, sizeof(float));
        }
      }
      used += rowBytes;
    }
  }
  // The remaining rows must go out before the seek, or they would land on top of the header.
  writeBytes();
  // GetStatistics works from the member, so the local copy has to be stored first.
  statistics_ = statistics;
  GetStatistics(gridHeader_[7], gridHeader_[8], gridHeader_[9], gridHeader_[10], gridHeader_[11],
                gridHeader_[12]);
  if (std::fseek(out, doublePrecision ? kDoubleStatisticsOffset : kSingleStatisticsOffset, SEEK_SET) != 0)
    WriteError(path, 18);
  // Rewrites the six values 7 to 12 in place, in the same precision as the first pass, so the
  // cells behind them stay untouched.
  writeValues(7, kHeaderValues - 6);
  if (!file.Close()) {
    log_ << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}
