// Dump mode of the snow model: the cell loop records every finished cell
// whose snow layer stack is inconsistent, and after the loop one thread
// writes the dump files and messages in row, then column order, so that the
// files and the log do not depend on the threads.

#include "snow/snowmod_dump.h"

#include <bit>
#include <cstring>
#include <new>

#include "framework/diaglog.h"
#include "framework/dumpname.h"
#include "framework/gridpool.h"
#include "framework/wholefile.h"
#include "snow/snowmod.h"
#include "tables/soilrecord.h"

namespace {

constexpr std::int32_t kCloseAfterDumpCode = 199;
constexpr std::int32_t kAllocationCode = 81;
// Written for a grid the configuration has but the run lacks, so that the
// record length follows from the configuration alone.
constexpr double kAbsentValue = -9999.0;

void AppendLittleEndian(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

}  // namespace

namespace snowdump {

std::string DumpFileName(int process, int solidLayer, int liquidLayer, int row, int column, const ModelDate& date) {
  std::string name = DumpNamePrefix(process);
  if (solidLayer > 0) name += "swes(" + std::to_string(solidLayer) + ")_";
  if (liquidLayer > 0) name += "swel(" + std::to_string(liquidLayer) + ")_";
  name += "dump_row_" + std::to_string(row) + "_col_" + std::to_string(column) + "_" +
          DumpDateStamp(date.year, date.month, date.day, date.hour) + ".dmp";
  return name;
}

std::string EncodeDumpRecord(const double* values, std::size_t count, const ModelDate& date) {
  std::string bytes;
  bytes.reserve(8 * count + 20);
  for (std::size_t i = 0; i < count; ++i) AppendLittleEndian(bytes, std::bit_cast<std::uint64_t>(values[i]), 8);
  for (std::int64_t field : {date.minute, date.hour, date.day, date.month, date.year})
    AppendLittleEndian(bytes, static_cast<std::uint64_t>(field) & 0xFFFFFFFFu, 4);
  return bytes;
}

}  // namespace snowdump

void schneemodellklasse::BeginCellDumps() {
  if (dumpMode_ == 0) return;
  // By row number, so that each row's thread has its own list.
  if (cellDumps_.size() != static_cast<std::size_t>(nrows_) + 1) cellDumps_.resize(static_cast<std::size_t>(nrows_) + 1);
}

void schneemodellklasse::DumpCellTest(int row, int column) {
  if (dumpMode_ == 0 || !layeredSnow_ || snowTypeTable_ == nullptr) return;
  const int n = snowTypeTable_[1].layers;
  if (n < 2) return;
  const double* solid = stepGrids_.solidStack[row][column];
  const double* liquid = stepGrids_.liquidStack[row][column];
  int solidLayer = 0, liquidLayer = 0;
  for (int i = 1; i < n; ++i) {
    if (solidLayer == 0 && solid[i] > 0.0 && solid[i + 1] <= 0.0) solidLayer = i;
    if (liquidLayer == 0 && liquid[i] > 0.0 && solid[i] <= 0.0) liquidLayer = i;
  }
  if (solidLayer == 0 && liquidLayer == 0) return;
  RowDumps& dumps = cellDumps_[static_cast<std::size_t>(row)];
  // The counter changes only after the loop: once it has reached the
  // maximum, the cells are still counted but their records are not kept.
  const bool filesLeft = maxDumpFiles_ == 0 || dumpCount_ < maxDumpFiles_;
  try {
    const std::size_t first = dumps.values.size();
    if (filesLeft) AppendDumpRecord(row, column, dumps.values);
    dumps.cells.push_back({column, solidLayer, liquidLayer, first, dumps.values.size() - first});
  } catch (const std::bad_alloc&) {
    throw kAllocationCode;
  }
}

void schneemodellklasse::AppendDumpRecord(int r, int c, std::vector<double>& values) const {
  const StepGrids& s = stepGrids_;
  const KernelGrids& k = kernelGrids_;
  auto add = [&values, r, c](double** grid) { values.push_back(grid != nullptr ? grid[r][c] : kAbsentValue); };
  const auto levels = static_cast<std::ptrdiff_t>(snowTypeTable_[1].layers) + 1;
  for (double*** stack : {s.solidStack, s.liquidStack, s.thicknessStack, s.densityStack})
    values.insert(values.end(), stack[r][c], stack[r][c] + levels);
  add(s.upperIndex);

  for (double** grid : {s.snowEvaporation, s.solid, s.liquid, s.total, k.temperature, k.albedo}) add(grid);
  const GridPoolEntry* pool = GridPoolArray();
  for (int layer = 1; layer <= landuseLayerCount_; ++layer) add(pool[landuseSlots_[static_cast<std::size_t>(layer)]].data);
  add(elevation_);
  add(k.precipitation);
  if (glacierFraction_ != nullptr) add(glacierFraction_);
  const auto& g = glacierGrids_;
  if (g[kSolidOnGlacier].rows != nullptr) {
    for (GlacierGridId id : {kSolidOnGlacier, kLiquidOnGlacier, kEvaporationOnGlacier}) add(g[id].rows);
    if (HasTemperatureGrids())
      for (GlacierGridId id : {kSnowTempOnGlacier, kSurfTempOnGlacier, kEnergyOnGlacier}) add(g[id].rows);
  }
  if (HasTemperatureGrids()) {
    for (SnowGridId id : {kSnowTemperature, kSurfaceTemperature, kEnergyBalance}) add(grids_[id].rows);
    for (double** grid : {k.humidity, k.cloudiness, k.radiation}) add(grid);
  }
  if (glacierFraction_ != nullptr && DynamicGlacier()) {
    const auto firnValues = static_cast<std::ptrdiff_t>(firnLevels_) + 1;
    if (firnStack_ != nullptr)
      values.insert(values.end(), firnStack_[r][c], firnStack_[r][c] + firnValues);
    else
      values.insert(values.end(), static_cast<std::size_t>(firnValues), kAbsentValue);
  }
  if (lakeSwitch_ != 0) {
    add(k.lakeCodes);
    add(k.pond);
  }
  if (BindsWind()) add(k.wind);
  if (exposureCorrectionGrid_ != nullptr) add(exposureCorrectionGrid_);
}

std::int32_t schneemodellklasse::AfterCellLoop() {
  bool close = false;
  for (std::size_t row = 0; row < cellDumps_.size(); ++row) {
    RowDumps& dumps = cellDumps_[row];
    for (const CellDump& cell : dumps.cells) {
      RunDumpProcedure(static_cast<int>(row), cell, dumps.values.data() + cell.first);
      close = close || closeAfterDump_ != 0;
    }
    // Cleared, not freed: the next step reuses the room.
    dumps.cells.clear();
    dumps.values.clear();
  }
  return close ? kCloseAfterDumpCode : 0;
}

void schneemodellklasse::RunDumpProcedure(int row, const CellDump& cell, const double* values) {
  if (dumpCount_ < maxDumpFiles_ || maxDumpFiles_ == 0) {
    const std::string name =
        snowdump::DumpFileName(processNumber_, cell.solidLayer, cell.liquidLayer, row, cell.column, currentDate_);
    // Counted and reported as if written, as a file that was: the warning
    // tells that it is missing.
    if (const int error = WriteFileWhole(name, snowdump::EncodeDumpRecord(values, cell.count, currentDate_)))
      log_ << "WARNING: Snow model: the dump file " << name << " could not be written: " << std::strerror(error)
           << "[end-entry]";
  }
  ++dumpCount_;
  if (closeAfterDump_ != 0) {
    log_ << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
            "---------------------------------------------\n\n"
         << " a dumpfile has been written and Tarvel aborts now.\n"
         << "-------------------------------------------------------------\n\n"
         << "[end-entry]";
  } else if (dumpCount_ < maxDumpFiles_) {
    if (repairAfterDump_ != 0)
      log_ << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
           << "nothing to here" << "[end-entry]";
  } else if (dumpCount_ == maxDumpFiles_) {
    log_ << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles="
         << maxDumpFiles_ << " active! --------\n"
         << "\n " << maxDumpFiles_
         << " has now be written. Continuing from now on without writing dump files for this instance and MPI-rank..."
         << "[end-entry]";
  }
}
