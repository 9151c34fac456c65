// Sampling of the special output points and writing of the buffered rows.

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>

#include "app/specout.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridfile.h"

// Picks grid values at chosen cells in each step, collects them as rows in memory and appends the
// rows to text files. Sampling goes from file to entity to single cell; summing entities collect
// over the sub-steps, and the call with subStepCall 0 ends the step, combines the processes'
// values on process 0 and flushes a full buffer. Between calls, rowsUsed and newRow hold a file's
// state: rows count from 1, and newRow says that the next sample opens another row. The processes
// must sample and flush in step with each other, because both can exchange data.
void SpecialOutputClass::SampleSpecialOutputs(std::int64_t minute, std::int64_t hour,
                                              std::int64_t day, std::int64_t month,
                                              std::int64_t year, std::int32_t subStepCall,
                                              std::int32_t subStep) {
  if (moduleOn_ == 0) return;
  for (SpecialOutputFile& file : files_)
    SampleSpecialFile(file, minute, hour, day, month, year, subStepCall, subStep);
}

// Expects a step's sub-step calls first and the call with subStepCall 0 last. They share one row,
// because newRow stays false until that closing call.
void SpecialOutputClass::SampleSpecialFile(SpecialOutputFile& file, std::int64_t minute,
                                           std::int64_t hour, std::int64_t day, std::int64_t month,
                                           std::int64_t year, std::int32_t subStepCall,
                                           std::int32_t subStep) {
  if (file.newRow) {
    // rowsUsed is raised before it serves as index, so row 0 stays unused and the open row is
    // rows[rowsUsed].
    SpecialRow& row = file.rows[static_cast<std::size_t>(++file.rowsUsed)];
    row.year = year;
    row.month = month;
    row.day = day;
    row.hour = hour;
    row.minute = minute;
    // A reused row must not show the values of a row already written.
    std::fill(row.values.begin(), row.values.end(), kSpecialMissingValue);
    file.newRow = false;
  }
  SpecialRow& row = file.rows[static_cast<std::size_t>(file.rowsUsed)];
  std::int32_t slot = 1;
  for (const SpecialEntity& entity : file.entities)
    slot = SampleEntityValues(entity, row, slot, subStepCall, subStep);
  if (subStepCall == 0) {
    // The owner's value beats the -9999 of the others.
    if (file.pointCount > 0)
      exchange::ReduceToRoot(row.values.data() + 1, file.pointCount, exchange::Reduction::kMax);
    // With a capacity of 10, the end of the tenth step writes rows 1 to 10 and the next step
    // starts at row 1 again. Without the flush the next increment would go past the capacity.
    if (file.rowsUsed >= file.capacity) FlushSpecialOutputFile(file);
    file.newRow = true;
  }
}

std::int32_t SpecialOutputClass::SampleEntityValues(const SpecialEntity& entity, SpecialRow& row,
                                                    std::int32_t firstSlot,
                                                    std::int32_t subStepCall,
                                                    std::int32_t subStep) {
  // Summing entities take their values at the sub-steps only; the others
  // once, at the end of the step.
  const bool visit = entity.sumOverSubSteps ? subStepCall != 0 : subStepCall == 0;
  // A skipped entity still takes up its slots: with entities of 3 and 2 points the second starts
  // at slot 4, whether or not the first was sampled.
  if (!visit) return firstSlot + entity.pointCount;
  for (std::int32_t p = 0; p < entity.pointCount; ++p) {
    double& slot = row.values[static_cast<std::size_t>(firstSlot + p)];
    const double value = PointValue(entity, p);
    // Sub-step 1 overwrites the slot and so starts the sum: 0.5, 0.25 and 0.25 at sub-steps 1 to 3
    // end as 1.0.
    if (!entity.sumOverSubSteps || subStep <= 1) {
      slot = value;
    } else if (value == kSpecialMissingValue || slot == kSpecialMissingValue) {
      // A sum with a missing term is missing; adding -9999 would give a
      // number that passes for data.
      slot = kSpecialMissingValue;
    } else {
      slot += value;
    }
  }
  return firstSlot + entity.pointCount;
}

// Slot 0 stands for no grid, so it is refused before an entity without a grid could match it.
bool SpecialOutputClass::SamplesEverySubStep(int slot) const {
  if (moduleOn_ == 0 || slot == 0) return false;
  for (const SpecialOutputFile& file : files_)
    for (const SpecialEntity& entity : file.entities)
      if (entity.sumOverSubSteps && entity.poolIndex == slot) return true;
  return false;
}

// The row is tested first, so that the division grid is indexed with own rows only.
bool SpecialOutputClass::OwnsCell(std::int32_t row, std::int32_t column) const {
  if (row < firstOwnRow_ || row > lastOwnRow_) return false;
  // Without the division grid every cell of the own rows is this process's.
  if (processRegionGrid_ == nullptr) return true;
  const double* regionRow = processRegionGrid_[row];
  return regionRow != nullptr && regionRow[column] == static_cast<double>(processNumber_);
}

double SpecialOutputClass::PointValue(const SpecialEntity& entity, std::int32_t point) const {
  const GridPoolEntry* pool = GridPoolArray();
  if (entity.poolIndex == 0 || pool == nullptr) return kSpecialMissingValue;
  const std::int32_t row = entity.rows[static_cast<std::size_t>(point)];
  const std::int32_t column = entity.columns[static_cast<std::size_t>(point)];
  // Cells of other processes give the missing value here; the maximum taken at the end of the step
  // then lets the owner's value through.
  if (column < 1 || column > ncols_ || !OwnsCell(row, column)) return kSpecialMissingValue;
  const GridPoolEntry& entry = pool[entity.poolIndex];
  // The layers are used only if the entity names levels; otherwise the value comes from the flat
  // grid of the same pool entry.
  if (entry.stack != nullptr && !entity.levels.empty()) {
    const std::int32_t level = entity.levels[static_cast<std::size_t>(point)];
    if (level < 1 || level > entry.layerCount || entry.stack[row] == nullptr) return kSpecialMissingValue;
    return entry.stack[row][column][level];
  }
  if (entry.data == nullptr || entry.data[row] == nullptr) return kSpecialMissingValue;
  return entry.data[row][column];
}

// Leaves rowsUsed to the callers. Processes other than 0 write nothing and report success, since
// only process 0 holds the combined values.
bool SpecialOutputClass::AppendRows(const SpecialOutputFile& file, std::int32_t rowCount) {
  if (processNumber_ != 0) return true;
  const std::int32_t n = file.pointCount;
  log_ << "write " << file.fileName << "[end-entry]";
  CFile out(std::fopen(file.fileName.c_str(), "a+"));
  if (!out) {
    log_ << "FATAL: \nerror opening file " << file.fileName << "[end-entry]";
    return false;
  }
  std::FILE* f = out.get();
  for (std::int32_t r = 1; r <= rowCount; ++r) {
    const SpecialRow& row = file.rows[static_cast<std::size_t>(r)];
    std::fprintf(f, "%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year), static_cast<long>(row.month),
                 static_cast<long>(row.day), static_cast<long>(row.hour));
    for (std::int32_t k = 1; k <= n; ++k) std::fprintf(f, "\t%g", row.values[static_cast<std::size_t>(k)]);
    std::fprintf(f, "\n");
  }
  out.reset();
  // Four date columns and n values at 8 bytes each: 3 points and 10 rows give (3 + 4) * 10 * 8 =
  // 560.
  log_ << "(" << (static_cast<std::int64_t>(n) + 4) * rowCount * 8 << " of " << kSpecialRowBufferBytes
       << " buffer-bytes)" << "[end-entry]";
  return true;
}

// SIGINT is ignored from before the append until rowsUsed is back at 0, so an interrupt cannot
// fall between writing the rows and forgetting them.
void SpecialOutputClass::FlushSpecialOutputFile(SpecialOutputFile& file) {
  std::signal(SIGINT, SIG_IGN);
  std::int32_t openFailed = AppendRows(file, file.rowsUsed) ? 0 : 1;
  // Every process ends the same way, so none waits in a later collective.
  exchange::Broadcast(&openFailed, 1);
  if (openFailed != 0) throw 65;
  file.rowsUsed = 0;
  file.newRow = true;
  InstallCtrlCHandler();
}

// Unlike FlushSpecialOutputFile this makes no exchange call, and it keeps a row that is still
// being filled.
void SpecialOutputClass::WriteBufferedRows() {
  for (SpecialOutputFile& file : files_) {
    // A row whose step has not ended is neither whole nor combined yet.
    const std::int32_t complete = file.newRow ? file.rowsUsed : file.rowsUsed - 1;
    if (complete < 1) continue;
    const SigintIgnored quiet;
    if (!AppendRows(file, complete)) throw 65;
    // With rowsUsed 5 in the middle of a step, rows 1 to 4 are written, the open row moves to
    // place 1 and rowsUsed becomes 1. newRow stays false, so later sub-steps go on filling that
    // row.
    if (!file.newRow) std::swap(file.rows[1], file.rows[static_cast<std::size_t>(file.rowsUsed)]);
    file.rowsUsed -= complete;
  }
}

// The flush broadcasts, so rowsUsed has to be zero or non-zero on all processes alike.
void SpecialOutputClass::FlushIfPending(SpecialOutputFile& file) {
  if (file.rowsUsed > 0) FlushSpecialOutputFile(file);
}

void SpecialOutputClass::FlushSpecialOutputs() {
  for (SpecialOutputFile& file : files_) FlushIfPending(file);
}

void SpecialOutputClass::DestroySpecialEntity(SpecialEntity& entity) { entity = SpecialEntity{}; }

void SpecialOutputClass::DestroySpecialFile(SpecialOutputFile& file) {
  // Must come before the reset below, which drops the rows and the file name.
  FlushIfPending(file);
  for (SpecialEntity& entity : file.entities) DestroySpecialEntity(entity);
  file = SpecialOutputFile{};
}

void SpecialOutputClass::Release() {
  for (SpecialOutputFile& file : files_) DestroySpecialFile(file);
  files_.clear();
  fileCount_ = 0;
  teilmodellklasse::Release();
}
