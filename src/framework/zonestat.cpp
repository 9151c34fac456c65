/*
 * Turns cell values into weighted zone means and appends them as lines to a tab-separated text
 * table. For each step the caller resets the zone records, adds cells one by one, in bulk or
 * through per-thread sums that are merged afterwards, and then stores the step. Storing folds in
 * the steps carried over and buffers a line once enough steps have passed. Exact sums run beside
 * the records' plain ones, so that a reduction to process 0 does not depend on how the cells were
 * divided. The header has to be written before any lines, because it creates the file anew while
 * lines are appended.
 */
#include "framework/zonestat.h"

#include <omp.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "framework/apphooks.h"
#include "framework/ctrlread.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/textformat.h"

namespace {

constexpr std::int64_t kLineHeaderBytes = 40;  // five 64-bit date fields of a buffered line

void AppendNumber(std::string& text, double value, std::int32_t precision) {
  if (precision > 98)
    AppendFormat(text, "\t%.6g", value);
  else
    AppendFormat(text, "\t%.*f", precision, value);
}

bool IsAbsoluteName(const std::string& name) {
  return !name.empty() && (name.front() == '/' || name.front() == '~');
}

}  // namespace

// The code packs two settings: thousands give the mode, the remainder the steps per line, so 2003
// means mode 2 with three steps per line. Modes 1, 2 and 5 average over the steps, the others sum
// step means; 2 and 4 print every zone, 5 and 6 the listed zones, 1 and 3 no zone columns.
zonalstatistic::zonalstatistic(std::int32_t& failure, DiagnosticsLog& log,
                               StatisticsRegistryEntry* /*registry*/,
                               std::int32_t /*registryCapacity*/, double** factorGrid,
                               std::int32_t nrows, std::int32_t ncols, ZoneRecord*& zoneTable,
                               std::int32_t zoneCount, std::int32_t code, std::int32_t precision,
                               const std::string& fileName, const std::string& outputDirectory,
                               std::int32_t listCount, const std::int32_t* listCodes,
                               bool minutesColumn)
    : minutesColumn_(minutesColumn), log_(log) {
  failure = 0;
  // Returning here leaves mode_ at -1 and valid_ false without reporting a failure, so the table
  // is merely off.
  if (code <= 1000) return;
  zoneTable_ = &zoneTable;
  factorGrid_ = factorGrid;
  nrows_ = nrows;
  ncols_ = ncols;
  zoneCount_ = std::max(zoneCount, 0);
  precision_ = precision;
  stepsPerLine_ = code % 1000;
  outputDirectory_ = outputDirectory;
  // The directory is put in front without a separator, so it must bring its own: "out/" and
  // "q.txt" give "out/q.txt". Names starting with / or ~ stay as they are.
  path_ = !outputDirectory.empty() && !IsAbsoluteName(fileName) ? outputDirectory + fileName : fileName;
  // A failed table writes nothing: every operation treats it as off.
  auto fail = [&] {
    failure = 1;
    mode_ = -1;
  };
  mode_ = code / 1000;
  if (path_.size() >= kMaxPathLength) {
    log_ << "FATAL: the name of the statistics file is longer than " << kMaxPathLength - 1
         << " characters:\n" << path_ << "[end-entry]";
    fail();
    return;
  }

  // Limiting the list to the zone count keeps the zone search and the column arrays within the
  // records.
  listedColumns_ = listCodes != nullptr ? std::clamp(listCount, 0, zoneCount_) : 0;
  listCodes_.assign(static_cast<std::size_t>(listedColumns_) + 1, 0);
  listZones_.assign(static_cast<std::size_t>(listedColumns_) + 1, 0);
  // Both lists ascend, so the zone of the i-th code is at index i or later.
  for (std::int32_t i = 1; i <= listedColumns_; ++i) {
    listCodes_[i] = listCodes[i];
    for (std::int32_t zone = i; zone <= zoneCount_; ++zone) {
      if (zoneTable[zone].code == listCodes[i]) {
        listZones_[i] = zone;
        break;
      }
    }
    if (listZones_[i] == 0) {
      log_ << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
           << listCodes[i] << ")" << "[end-entry]";
      fail();
      return;
    }
  }

  if (mode_ == 2 || mode_ == 4)
    zoneColumns_ = zoneCount_;
  else if (mode_ == 1 || mode_ == 3)
    zoneColumns_ = 1;
  else
    zoneColumns_ = listedColumns_;
  // The capacity counts only zone columns and dates, not the total: with 10 zone columns a line
  // takes 8 * 10 + 40 = 120 bytes, so 2097152 / 120 gives 17476 lines. Very wide tables still get
  // one line.
  const std::int64_t lineBytes = 8 * static_cast<std::int64_t>(zoneColumns_) + kLineHeaderBytes;
  lineCapacity_ = std::max<std::int64_t>(kZoneTableBufferBytes / lineBytes, 1);
  // Two more than the zone columns: index 0 stays unused and the last index is for the total.
  valuesStride_ = zoneColumns_ + 2;

  block_.columnCount = zoneColumns_ + 1;
  block_.values.assign(static_cast<std::size_t>(valuesStride_), 0.0);
  block_.second.assign(static_cast<std::size_t>(valuesStride_), 0.0);
  block_.areas.assign(static_cast<std::size_t>(valuesStride_), 0.0);
  block_.codes.assign(static_cast<std::size_t>(valuesStride_), 0);

  // Only the sums are cleared; code and relative area belong to the creator and are needed for the
  // header.
  for (std::int32_t i = 0; i <= zoneCount_; ++i) {
    ZoneRecord& record = zoneTable[i];
    record.weightSum = record.valueSum = record.factorWeightedSum = 0.0;
  }
  // Three slots per record, at 3 * zone + 0, 1 and 2 for weight, value and factor weight; zone 4
  // therefore uses slots 12 to 14.
  addedExact_.assign(3 * (static_cast<std::size_t>(zoneCount_) + 1), ExactSum{});
  addedOnes_.assign(addedExact_.size(), 0);
  addedPlain_.assign(addedExact_.size(), 0.0);
  if (stepsPerLine_ > 1) {
    carryValue_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
    carryWeight_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
    carryFactorWeight_.assign(static_cast<std::size_t>(zoneCount_) + 1, 0.0);
  }
  // Set last, so that a table that is off or failed on the way is never written through
  // WriteBufferedRows.
  valid_ = true;
}

void zonalstatistic::Open(const char* mode) {
  file_.reset(std::fopen(path_.c_str(), mode));
  if (!file_) {
    log_ << "FATAL: error opening \n" << path_ << "[end-entry]";
    throw 15;
  }
}

void zonalstatistic::Close() {
  // Ownership is given up before fclose, since the stream may not be closed a second time even
  // when fclose reports an error.
  std::FILE* file = file_.release();
  if (file != nullptr && std::fclose(file) != 0) {
    log_ << "FATAL: cannot close " << path_ << "[end-entry]";
    throw 16;
  }
}

// Must run once at the start of each step: it also counts the steps, and CombineLine compares that
// count with the steps per line to decide when a line is complete. Carried sums of earlier steps
// are left alone.
void zonalstatistic::ResetZones() {
  if (mode_ < 0) return;
  ++resetCount_;
  ZoneRecord* table = *zoneTable_;
  for (std::int32_t i = 0; i <= zoneCount_; ++i)
    table[i].weightSum = table[i].valueSum = table[i].factorWeightedSum = 0.0;
  std::fill(addedExact_.begin(), addedExact_.end(), ExactSum{});
  std::fill(addedOnes_.begin(), addedOnes_.end(), 0);
  std::fill(addedPlain_.begin(), addedPlain_.end(), 0.0);
}

void zonalstatistic::AddUnitWeightCells(std::int32_t zone, const UnitWeightCells& sums) {
  if (mode_ < 0 || sums.cells == 0) return;
  ZoneRecord& record = (*zoneTable_)[zone];
  // The plain sums only tell whether anything else wrote the record: both
  // take the same values.
  const double cells = static_cast<double>(sums.cells);
  const double weighted = sums.weighted.Value();
  const double factors = sums.factors.Value() + static_cast<double>(sums.unitFactors);
  record.weightSum += cells;
  record.valueSum += weighted;
  record.factorWeightedSum += factors;
  const std::size_t at = 3 * static_cast<std::size_t>(zone);
  // The record has already taken the sums at this point; the guard only protects the exact and
  // plain arrays.
  if (at + 2 >= addedPlain_.size()) return;
  addedOnes_[at] += sums.cells;
  addedExact_[at + 1] += sums.weighted;
  addedExact_[at + 2] += sums.factors;
  addedOnes_[at + 2] += sums.unitFactors;
  addedPlain_[at] += cells;
  addedPlain_[at + 1] += weighted;
  addedPlain_[at + 2] += factors;
}

// Every process has to make this call with the same zone count, as each contributes three sums per
// record. Afterwards the records on process 0 hold totals that include the other processes, so a
// second reduction without a reset would count those again.
void zonalstatistic::ReduceZones() {
  if (mode_ < 0) return;
  ZoneRecord* table = *zoneTable_;
  const std::size_t zones = static_cast<std::size_t>(zoneCount_) + 1;
  std::vector<ExactSum> sums(3 * zones);
  for (std::size_t i = 0; i < zones; ++i) {
    double* fields[3] = {&table[i].weightSum, &table[i].valueSum, &table[i].factorWeightedSum};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t at = 3 * i + k;
      // A bitwise comparison, so one foreign write that changes the field in its last bit is
      // enough to make the record's own value count instead of the exact sum.
      const bool onlyAdded =
          at < addedPlain_.size() && std::memcmp(fields[k], &addedPlain_[at], sizeof(double)) == 0;
      if (onlyAdded) {
        sums[at] = addedExact_[at];
        // A count below 2^53 is an exact double.
        sums[at] += static_cast<double>(addedOnes_[at]);
      } else
        sums[at] += *fields[k];
    }
  }
  exchange::ReduceExactSums(sums.data(), static_cast<int>(sums.size()), false);
  if (exchange::Rank() != 0) return;
  for (std::size_t i = 0; i < zones; ++i) {
    table[i].weightSum = sums[3 * i].Value();
    table[i].valueSum = sums[3 * i + 1].Value();
    table[i].factorWeightedSum = sums[3 * i + 2].Value();
  }
}

// Call it outside the parallel loop, as it may reallocate the sums the threads write to. Arrays of
// the right size are kept without clearing, which relies on MergeThreadSums having emptied them.
void zonalstatistic::PrepareThreadSums() {
  if (mode_ < 0) return;
  const std::size_t zones = addedExact_.size() / 3;
  threadSums_.resize(static_cast<std::size_t>(std::max(omp_get_max_threads(), 1)));
  for (ThreadSums& sums : threadSums_)
    if (sums.zones.size() != zones) sums.zones.assign(zones, ZoneSums{});
  threadZoneCount_ = static_cast<std::int32_t>(zones);
}

void zonalstatistic::MergeThreadSums() {
  if (mode_ < 0) return;
  ZoneRecord* table = *zoneTable_;
  const std::size_t zones = addedExact_.size() / 3;
  for (ThreadSums& sums : threadSums_) {
    if (sums.zones.size() != zones) continue;
    for (std::size_t zone = 0; zone < zones; ++zone) {
      ZoneSums& added = sums.zones[zone];
      ZoneRecord& record = table[zone];
      double* const fields[3] = {&record.weightSum, &record.valueSum, &record.factorWeightedSum};
      for (int k = 0; k < 3; ++k) {
        const std::size_t at = 3 * zone + static_cast<std::size_t>(k);
        addedExact_[at] += added.exact[k];
        addedOnes_[at] += added.ones[k];
        // The records' plain sums take the same additions as addedPlain_, so
        // that the stored line takes the exact sums.
        addedPlain_[at] += added.plain[k];
        *fields[k] += added.plain[k];
      }
      // Emptied at once, so that the next loop starts from zero and a repeated merge adds nothing
      // twice.
      added = ZoneSums{};
    }
  }
}

void PrepareThreadSums(const std::vector<zonalstatistic*>& tables) {
  for (zonalstatistic* table : tables)
    if (table != nullptr) table->PrepareThreadSums();
}

void MergeThreadSums(const std::vector<zonalstatistic*>& tables) {
  for (zonalstatistic* table : tables)
    if (table != nullptr) table->MergeThreadSums();
}

// Modes 1 and 3 print no zone columns and yield 0, although zoneColumns_ is 1 for them; loops over
// printed columns are then skipped.
std::int32_t zonalstatistic::PrintedColumns() const {
  if (mode_ == 2 || mode_ == 4) return zoneCount_;
  if (mode_ == 5 || mode_ == 6) return listedColumns_;
  return 0;
}

// Puts the value both into the line buffer and into block_.values, which the registry entry points
// to, so other code sees the latest line before it is written. With a stride of 5, the first value
// of the second line lands at 1 * 5 + 1 = 6.
void zonalstatistic::AppendValue(double value) {
  // Values beyond the stride are dropped, as they would run into the next line's slots.
  if (valuesInLine_ + 1 >= valuesStride_) return;
  ++valuesInLine_;
  lineValues_[static_cast<std::size_t>((lineCount_ - 1) * valuesStride_ + valuesInLine_)] = value;
  block_.values[static_cast<std::size_t>(valuesInLine_)] = value;
}

template <typename ZoneValue>
void zonalstatistic::CombineLine(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour, std::int64_t minute, bool withTotal,
                                 bool storeZones, ZoneValue zoneValue) {
  ZoneRecord* table = *zoneTable_;
  const bool carries = stepsPerLine_ > 1;
  if (carries) {
    // Sum modes take the weights of the last step only: the line becomes the
    // sum of the step means.
    const bool mean = IsMeanMode();
    // Example with two steps, value sums 6 and 10 and factor weight 2 in each: a mean mode divides
    // 16 by 4 and gives 4, a sum mode divides 16 by the last weight 2 and gives 8, which is 3 + 5.
    for (std::int32_t i = 0; i <= zoneCount_; ++i) {
      table[i].valueSum += carryValue_[i];
      if (mean) {
        table[i].weightSum += carryWeight_[i];
        table[i].factorWeightedSum += carryFactorWeight_[i];
      }
    }
  }
  // With three steps per line the first two calls only carry their sums forward and the third one
  // buffers a line, dated with that third step.
  const bool due = resetCount_ == stepsPerLine_;
  if (due) {
    ++lineCount_;
    lineDates_.insert(lineDates_.end(), {year, month, day, hour, minute});
    lineValues_.resize(static_cast<std::size_t>(lineCount_ * valuesStride_), 0.0);
    valuesInLine_ = 0;
  }
  double valueTotal = 0.0;
  double weightTotal = 0.0;
  // Next entry of the output list; since listed zones ascend, a single pass over the zones finds
  // them all in column order.
  std::int32_t listed = 1;
  for (std::int32_t i = 1; i <= zoneCount_; ++i) {
    const ZoneRecord& record = table[i];
    zoneValue_ = zoneValue(record);
    if (due && storeZones) {
      if (mode_ == 2 || mode_ == 4) {
        AppendValue(zoneValue_);
      } else if (listed <= listedColumns_ && listZones_[listed] == i) {
        AppendValue(zoneValue_);
        ++listed;
      }
    }
    // The total covers all zones from 1 on, also those not in the output list; record 0 stays out.
    valueTotal += record.valueSum;
    weightTotal += record.factorWeightedSum;
  }
  if (withTotal) {
    // A quotient of sums, not a mean of the zone means, so zones with more weight count for more.
    // Without any weight it is 0.
    const double total = weightTotal > 0.0 ? valueTotal / weightTotal : 0.0;
    if (due) AppendValue(total);
  }
  if (carries) {
    for (std::int32_t i = 0; i <= zoneCount_; ++i) {
      // The records already contain the earlier carry, so it is replaced here, not added to. A
      // finished line leaves zeros for the next one.
      carryValue_[i] = due ? 0.0 : table[i].valueSum;
      carryWeight_[i] = due ? 0.0 : table[i].weightSum;
      carryFactorWeight_[i] = due ? 0.0 : table[i].factorWeightedSum;
    }
  }
  if (due) {
    resetCount_ = 0;
    if (lineCount_ >= lineCapacity_) WriteLines();
  }
}

void zonalstatistic::StoreLine(std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour, std::int64_t minute, std::int32_t reduce) {
  if (mode_ < 0) return;
  if (reduce > 0) {
    ReduceZones();
    // The other processes stop before CombineLine: they buffer nothing and their step count is not
    // evaluated.
    if (exchange::Rank() != 0) return;
  }
  const bool storeZones = mode_ == 2 || mode_ == 4 || mode_ == 5 || mode_ == 6;
  CombineLine(year, month, day, hour, minute, true, storeZones, [this](const ZoneRecord& record) {
    // The weight sum decides whether a value reached the zone, but the division uses the factor
    // weights, matching the factor contained in valueSum.
    return record.weightSum > 0.0 ? record.valueSum / record.factorWeightedSum : emptyZoneValue_;
  });
}

void zonalstatistic::StartEntry(std::string& text, std::int64_t year, std::int64_t month,
                                std::int64_t day, std::int64_t hour, std::int64_t minute) const {
  AppendFormat(text, "%2" PRId64 "\t%2" PRId64 "\t%2" PRId64 "\t%2" PRId64, year, month, day, hour);
  if (minutesColumn_) AppendFormat(text, "\t%2" PRId64, minute);
}

// Builds the whole text first and writes it in one go, with Ctrl-C ignored meanwhile so that an
// interrupt does not cut the table off mid-line. Does nothing without buffered lines, so it can be
// called at any time after the header.
void zonalstatistic::WriteLines() {
  if (mode_ < 0 || lineCount_ == 0) return;
  std::signal(SIGINT, SIG_IGN);
  // Opened before the log entry starts, so that a failure gets its own entry.
  Open("a+");
  log_ << "write " << path_;
  std::string text;
  for (std::int64_t line = 0; line < lineCount_; ++line) {
    const std::int64_t* date = &lineDates_[static_cast<std::size_t>(line * 5)];
    StartEntry(text, date[0], date[1], date[2], date[3], date[4]);
    const double* values = &lineValues_[static_cast<std::size_t>(line * valuesStride_)];
    // valuesInLine_ stems from the last line but holds for all buffered ones, because the mode,
    // and with it the number of columns, is fixed while the table is on.
    for (std::int64_t k = 1; k <= valuesInLine_; ++k) AppendNumber(text, values[k], precision_);
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), file_.get());
  Close();
  log_ << "(" << (valuesInLine_ + 4) * lineCount_ * 8 << " of " << kZoneTableBufferBytes
       << " buffer-bytes)" << "[end-entry]";
  InstallCtrlCHandler();
  lineCount_ = 0;
  valuesInLine_ = 0;
  lineDates_.clear();
  lineValues_.clear();
}

// An entry counts as free while its lastLineValues is null; the search starts at from, with
// negative starts raised to 0.
std::int32_t zonalstatistic::FreeRegistryEntry(StatisticsRegistryEntry* registry,
                                               std::int32_t capacity, std::int32_t from) {
  if (registry == nullptr) return -1;
  for (std::int32_t i = std::max(from, 0); i < capacity; ++i)
    if (registry[i].lastLineValues == nullptr) return i;
  return -1;
}

// The entry stores pointers into the block's vectors and to the name, so neither may be
// reallocated or destroyed until ClearRegistryEntries has run.
void zonalstatistic::EnterBlock(StatisticsRegistryEntry& entry, RegistryBlock& block,
                                const std::string& name) {
  entry = StatisticsRegistryEntry{};
  entry.columnCount = block.columnCount;
  entry.lastLineValues = block.values.data();
  entry.secondValues = block.second.data();
  entry.relativeAreas = block.areas.data();
  entry.internalName = &name;
  entry.zoneCodes = block.codes.data();
  enteredEntries_.push_back(&entry);
}

void zonalstatistic::ClearRegistryEntries() {
  // The entry refers to this table's arrays; a cleared entry is free again.
  for (StatisticsRegistryEntry* entry : enteredEntries_) *entry = StatisticsRegistryEntry{};
  enteredEntries_.clear();
}

void zonalstatistic::WriteHeaderLines(const std::vector<double>& printedAreas, bool withTotal) {
  const ZoneRecord* table = *zoneTable_;
  const std::int32_t printed = PrintedColumns();
  std::string text = "YY\tMM\tDD\tHH";
  if (minutesColumn_) text += "\tmm";
  for (std::int32_t k = 1; k <= printed; ++k)
    AppendFormat(text, "\t\"%.0lf\"", table[ColumnZone(k)].code);
  text += withTotal ? "\ttot_average\n" : "\n";
  text += internalName_;
  text += '\n';
  text += "--\t--\t--\t--";
  if (minutesColumn_) text += "\t--";
  for (std::int32_t k = 1; k <= printed; ++k) AppendFormat(text, "\t%.7lf", printedAreas[k]);
  text += withTotal ? "\t1.0000\n" : "\n";
  std::fwrite(text.data(), 1, text.size(), file_.get());
}

// Creates the file on process 0 even when the registry is full; -1 then only says that no entry
// was taken.
std::int32_t zonalstatistic::WriteHeader(const std::string& name, const std::string& submodel,
                                         StatisticsRegistryEntry* registry, std::int32_t capacity) {
  if (mode_ < 0 || exchange::Rank() != 0) return -1;
  std::signal(SIGINT, SIG_IGN);
  Open("wt");
  internalName_ = name + "_submodel:" + submodel;
  const std::int32_t entry = FreeRegistryEntry(registry, capacity, 0);
  if (entry >= 0) EnterBlock(registry[entry], block_, internalName_);

  const ZoneRecord* table = *zoneTable_;
  const std::int32_t printed = PrintedColumns();
  std::fill(block_.values.begin(), block_.values.end(), 0.0);
  std::fill(block_.second.begin(), block_.second.end(), 0.0);
  for (std::int32_t k = 1; k <= printed; ++k) {
    const ZoneRecord& zone = table[ColumnZone(k)];
    block_.codes[k] = static_cast<std::int64_t>(zone.code);
    block_.areas[k] = zone.relativeArea;
  }
  // Without zone columns this is index 1, directly where AppendValue puts the total of such a
  // line.
  block_.areas[printed + 1] = 1.0;  // the total column
  WriteHeaderLines(block_.areas, true);
  Close();
  RestoreCtrlCHandler();
  return entry;
}

void zonalstatistic::Release() {
  if (mode_ < 0) return;
  // Has to come before mode_ becomes -1, since WriteLines ignores a table that is off; the
  // registry entries in turn are cleared before the arrays they point to are freed.
  if (valid_ && lineCount_ > 0) WriteLines();
  ClearRegistryEntries();
  mode_ = -1;
  std::vector<std::int64_t>().swap(lineDates_);
  std::vector<double>().swap(lineValues_);
  block_ = RegistryBlock{};
  std::vector<double>().swap(carryValue_);
  std::vector<double>().swap(carryWeight_);
  std::vector<double>().swap(carryFactorWeight_);
}

routstatistic::routstatistic(std::int32_t& failure, DiagnosticsLog& log,
                             StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                             double** factorGrid, std::int32_t nrows, std::int32_t ncols,
                             ZoneRecord*& zoneTable, const double* zoneAreas,
                             std::int32_t zoneCount, std::int32_t code, std::int32_t precision,
                             const std::string& fileName, const std::string& outputDirectory,
                             std::int32_t listCount, const std::int32_t* listCodes,
                             bool minutesColumn)
    : zonalstatistic(failure, log, registry, registryCapacity, factorGrid, nrows, ncols, zoneTable,
                     zoneCount, code, precision, fileName, outputDirectory, listCount, listCodes,
                     minutesColumn) {
  if (mode_ < 0) return;
  zoneAreas_ = zoneAreas;
  // Replaces the base value, which counts a total column that routed tables do not have.
  block_.columnCount = zoneColumns_;
  observed_.columnCount = zoneColumns_;
  observed_.values.assign(static_cast<std::size_t>(valuesStride_), 0.0);
  observed_.second.assign(static_cast<std::size_t>(valuesStride_), 0.0);
  observed_.areas.assign(static_cast<std::size_t>(valuesStride_), 0.0);
  observed_.codes.assign(static_cast<std::size_t>(valuesStride_), 0);
  observedName_ = "observed Runoff";
}

std::int32_t routstatistic::WriteHeader(const std::string& name, const std::string& submodel,
                                        StatisticsRegistryEntry* registry, std::int32_t capacity) {
  if (mode_ < 0 || exchange::Rank() != 0) return -1;
  std::signal(SIGINT, SIG_IGN);
  Open("wt");
  internalName_ = name + "_submodel:" + submodel;
  const std::int32_t first = FreeRegistryEntry(registry, capacity, 0);
  if (first >= 0) {
    EnterBlock(registry[first], block_, internalName_);
    // Searching from first + 1 and accepting only that very index tests the neighbouring entry
    // alone: the observed block either follows the simulated one directly or is not entered.
    if (FreeRegistryEntry(registry, capacity, first + 1) == first + 1)
      EnterBlock(registry[first + 1], observed_, observedName_);
  }

  const ZoneRecord* table = *zoneTable_;
  const std::int32_t printed = PrintedColumns();
  for (RegistryBlock* block : {&block_, &observed_}) {
    std::fill(block->values.begin(), block->values.end(), 0.0);
    std::fill(block->second.begin(), block->second.end(), 0.0);
    for (std::int32_t k = 1; k <= printed; ++k) {
      const std::int32_t zone = ColumnZone(k);
      block->codes[k] = static_cast<std::int64_t>(table[zone].code);
      block->areas[k] = zoneAreas_ != nullptr ? zoneAreas_[zone] : 0.0;
    }
  }
  WriteHeaderLines(block_.areas, false);
  Close();
  RestoreCtrlCHandler();
  return first;
}

void routstatistic::Release() {
  if (mode_ < 0) return;
  // The base frees both registry entries before the observed arrays go.
  zonalstatistic::Release();
  observed_ = RegistryBlock{};
}

// Works on the records of the calling process without a reduction and adds no total, so in modes 1
// and 3 a line consists of its date only. Steps are carried as in StoreLine.
void routstatistic::Accumulate(std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour, std::int64_t minute) {
  if (mode_ < 0) return;
  const bool storeZones = mode_ == 2 || mode_ == 4 || mode_ == 5 || mode_ == 6;
  CombineLine(year, month, day, hour, minute, false, storeZones, [](const ZoneRecord& record) {
    // The weight sum cancels out: value sum 6, weight 4 and factor weight 2 give 1.5 * 2 = 3, the
    // same as 6 / 2. Zones without weight show 0 here, whatever SetEmptyZoneValue has set.
    return record.weightSum > 0.0
               ? (record.valueSum / record.weightSum) * (record.weightSum / record.factorWeightedSum)
               : 0.0;
  });
}

// Example: observations 1, 2, 3 have count 3, sum 6 and squared sum 14, so their variance is (14 -
// 36 / 3) / 2 = 1. Three errors of 0.5 have the squared sum 0.75, hence 1 - 0.375 / 1 = 0.625.
// Both counts must exceed 2; a zero quotient or variance also returns 1.
double routstatistic::RSquare(const double* r) {
  if (r[3] > 2.0 && r[0] > 2.0) {
    const double observedVariance = (r[5] - r[4] * r[4] / r[3]) / (r[3] - 1.0);
    const double errorQuotient = r[2] / (r[0] - 1.0);
    if (errorQuotient != 0.0 && observedVariance != 0.0) return 1.0 - errorQuotient / observedVariance;
  }
  return 1.0;
}

// Subtracts the mean error, so a constant offset costs nothing: three errors of 0.5 give (0.75 -
// 2.25 / 3) / 2 = 0 and thus 1, where RSquare gives 0.625 for observations 1, 2, 3.
double routstatistic::VarianceCoefficient(const double* r) {
  if (r[3] > 2.0 && r[0] > 2.0) {
    const double observedVariance = (r[5] - r[4] * r[4] / r[3]) / (r[3] - 1.0);
    const double errorQuotient = r[2] / (r[0] - 1.0);
    if (errorQuotient != 0.0 && observedVariance != 0.0)
      return 1.0 - ((r[2] - r[1] * r[1] / r[0]) / (r[0] - 1.0)) / observedVariance;
  }
  return 1.0;
}

void routstatistic::WriteCriteria(const CriteriaSums (&linear)[kShifts],
                                  const CriteriaSums (&logarithmic)[kShifts]) {
  if (mode_ < 0) return;
  // Pending lines go first, so that the criteria stand below the last line of the table.
  WriteLines();
  // Only process 0 has written the header; other processes must not append.
  if (exchange::Rank() != 0) return;
  std::signal(SIGINT, SIG_IGN);
  Open("a+");
  const std::int32_t printed = PrintedColumns();
  const char* const kSeparator = "----------------------\n";
  struct Table {
    const CriteriaSums* sums;
    double (*criterion)(const double*);
    const char* label;
    const char* zeroLabel;
  };
  const Table tables[] = {
      {linear, &RSquare, "lin. R-square", "LIN. R-SQUARE"},
      {logarithmic, &RSquare, "log. R-square", "LOG. R-SQUARE"},
      {linear, &VarianceCoefficient, "coeff.var.lin", "COEFF.VAR.LIN"},
      {logarithmic, &VarianceCoefficient, "coeff.var.log", "COEFF.VAR.LOG"},
  };
  std::string text;
  for (const Table& t : tables) {
    text += kSeparator;
    for (int s = 0; s < kShifts; ++s) {
      // Index 0 is shift -10, index 10 shift 0 and index 20 shift +10; the row without shift gets
      // the upper-case label.
      const int shift = s - kShifts / 2;
      AppendFormat(text, "%s\t%d", shift == 0 ? t.zeroLabel : t.label, shift);
      for (std::int32_t k = 1; k <= printed; ++k) {
        const std::int32_t zone = ColumnZone(k);
        // The sums are laid out by zone, not by printed column, so a listed column has to be
        // translated first: zone 7 starts at element 42.
        AppendFormat(text, "\t%.*lf", precision_ - 1, t.criterion(t.sums[s] + 6 * zone));
      }
      text += '\n';
    }
  }
  text += kSeparator;
  // The linear coefficient without shift stays in the zone records for the
  // caller.
  ZoneRecord* table = *zoneTable_;
  for (std::int32_t k = 1; k <= printed; ++k) {
    const std::int32_t zone = ColumnZone(k);
    // A weight of 1 makes valueSum / weightSum the coefficient itself. This overwrites the step's
    // sums, so the records need a reset before they take cell values again.
    table[zone].weightSum = 1.0;
    table[zone].valueSum = VarianceCoefficient(linear[kShifts / 2] + 6 * zone);
  }
  std::fwrite(text.data(), 1, text.size(), file_.get());
  Close();
  RestoreCtrlCHandler();
}
