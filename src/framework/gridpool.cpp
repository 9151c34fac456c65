/*
 * Manages the slots in which the model object keeps its grids: registering, finding and releasing
 * them, and completing a grid on process 0. Registration stores the caller's data and stack
 * pointers and allocates the aggregates that the write code asks for; those belong to the slot and
 * go with it. Lookups by name walk up from slot 1 and stop at the first slot without a short name,
 * so occupied slots must follow each other without gaps. For work on the whole grid, process 0 can
 * add the rows it lacks and then collect the cells of the other processes. Errors found here are
 * logged as FATAL and mostly thrown as integer codes.
 */
#include "framework/gridpool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/modelobj.h"

// 1352 splits into 1, 3, 5 and 2; digits above the thousands are dropped, so 11352 gives the same.
WriteCodeDigits SplitWriteCode(std::int32_t code) {
  return {(code % 10000) / 1000, (code % 1000) / 100, (code % 100) / 10, code % 10};
}

int FirstFreeGridSlot(const GridPoolEntry* pool) {
  // Slot 0 is left out, which lets the searches return 0 for "not found". When all slots are taken
  // the result is kGridPoolFullSlot, which RegisterGrid rejects.
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
    if (!pool[slot].fileName) return slot;
  return kGridPoolFullSlot;
}

void GridPool::Allocate() {
  Free();
  // The parentheses value-initialise the entries, so plain members do not start with random
  // contents.
  entries_ = new GridPoolEntry[kGridPoolEntries]();
}

void GridPool::Free() {
  delete[] entries_;
  // Clearing the pointer allows Free to be called again, as Allocate does before each new pool.
  entries_ = nullptr;
}

// Frees with the row range and last column stored at registration, so it must run before those
// fields are overwritten.
void modelobject::FreeSlotAggregates(GridPoolEntry& entry) {
  const auto first = static_cast<int>(entry.firstRow);
  const auto last = static_cast<int>(entry.lastRow);
  for (double*** grid : {&entry.periodAggregate, &entry.minimum, &entry.maximum, &entry.vegetationAggregate}) {
    FreeMatrix(*grid, first, last, 1, entry.aggregateLastColumn);
    *grid = nullptr;
  }
  // Swapping with an empty string also gives up the storage, which clear() would normally keep.
  for (std::string* name : {&entry.aggregateName, &entry.minimumName, &entry.maximumName, &entry.vegetationName})
    std::string().swap(*name);
}

// Works in a fixed order: check the arguments, allocate the new aggregates, free the old ones,
// then fill the entry. Any new check that can throw belongs before the freeing, or a failure would
// leave a half-changed slot.
void modelobject::RegisterGrid(int slot, const std::string& fileName, double** data, double*** stack,
                               int layerCount, const std::string& shortName, int writeCode,
                               int firstRow, int lastRow) {
  GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr) {
    log_ << "FATAL: no grid pool for " << shortName << " in " << moduleName_ << "[end-entry]";
    throw 12;
  }
  if (slot >= kGridPoolFullSlot) {
    log_ << "FATAL: no free grid in memory,(max. " << kGridPoolFullSlot << ")!" << "[end-entry]";
    throw 12;
  }
  if (slot < 1) {
    log_ << "FATAL: invalid grid pool slot " << slot << " for " << shortName << "[end-entry]";
    throw 12;
  }
  if (shortName.size() > kMaxNameLength) {
    log_ << "FATAL: grid name longer than 100 characters: " << shortName << "[end-entry]";
    throw 1;
  }
  if (fileName.size() > kMaxPathLength) {
    log_ << "FATAL: file name longer than 2400 characters: " << fileName << "[end-entry]";
    throw 1;
  }

  // Write codes come from the control file; a negative one would give
  // negative digits, which index past the period table.
  if (writeCode < 0) {
    log_ << "FATAL: error in control file, write code " << writeCode << " of grid " << shortName << " in "
         << moduleName_ << " is negative" << "[end-entry]";
    throw 17;
  }
  const WriteCodeDigits digits = SplitWriteCode(writeCode);
  // Hundreds digit 1 asks for the minimum, 2 for the maximum and 3 for both.
  const bool minimum = digits.hundreds == 1 || digits.hundreds == 3;
  const bool maximum = digits.hundreds == 2 || digits.hundreds == 3;
  // The order here is that of made[] and of the assignments at the end: period, minimum, maximum,
  // vegetation.
  const bool wanted[4] = {digits.tens != 0, minimum, maximum, digits.thousands != 0};
  const bool anyAggregate = wanted[0] || wanted[1] || wanted[2] || wanted[3];
  // The range is checked only when aggregates are to be allocated from it. Row 0 is allowed as the
  // first row.
  if (anyAggregate && (firstRow < 0 || lastRow < firstRow)) {
    log_ << "FATAL: invalid row range " << firstRow << " to " << lastRow << " for grid " << shortName
         << "[end-entry]";
    throw 1;
  }

  // Allocate before anything changes, so that a failure leaves the slot as
  // it was.
  double** made[4] = {};
  try {
    for (int i = 0; i < 4; ++i)
      if (wanted[i]) made[i] = matrix(firstRow, lastRow, 1, ncols_, 0);
  } catch (...) {
    for (double** grid : made) FreeMatrix(grid, firstRow, lastRow, 1, ncols_);
    throw;
  }

  GridPoolEntry& entry = pool[slot];
  // A used slot gives up the aggregates of its earlier registration.
  FreeSlotAggregates(entry);

  entry.fileName = fileName;
  // An output name that is already set stays, also when a used slot is registered again. One
  // copied here is marked as owned, which tells ReleaseGrid to remove it.
  if (!entry.outputName) {
    entry.outputName = fileName;
    entry.outputNameOwned = 1;
  }
  entry.shortName = shortName;
  entry.data = data;
  entry.stack = stack;
  entry.layerCount = layerCount;
  entry.thousandsDigit = digits.thousands;
  entry.tensDigit = digits.tens;
  entry.unitsDigit = digits.units;
  entry.minimumFlag = minimum ? 1 : 0;
  entry.maximumFlag = maximum ? 1 : 0;
  // Makes the next WriteGridOutputs call start the minimum and maximum afresh from the current
  // values.
  entry.extremesStarted = 0;
  entry.callCount = 0.0;
  entry.firstRow = firstRow;
  entry.lastRow = lastRow;
  entry.aggregateLastColumn = ncols_;

  entry.periodAggregate = made[0];
  entry.minimum = made[1];
  entry.maximum = made[2];
  entry.vegetationAggregate = made[3];
  if (wanted[0]) entry.aggregateName = fileName;
  if (wanted[1]) entry.minimumName = fileName;
  if (wanted[2]) entry.maximumName = fileName;
  if (wanted[3]) entry.vegetationName = fileName;
}

// Returns the first slot with this short name, or 0. Slot 1 is exempt from the tests for a file
// name and for data. With passEmptyData a slot without data no longer ends the search and can
// itself be the result.
int modelobject::FindGrid(const char* name, bool passEmptyData) const {
  const GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr || name == nullptr) return 0;
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
    const GridPoolEntry& entry = pool[slot];
    if (!entry.shortName || (slot > 1 && !entry.fileName)) return 0;
    if (slot > 1 && entry.data == nullptr && !passEmptyData) {
      // A stack-only slot is occupied: grids registered after it must stay
      // visible. A slot with neither data nor stack (not held here, or not
      // loaded yet) still ends the search.
      if (entry.stack != nullptr) continue;
      return 0;
    }
    if (*entry.shortName == name) return slot;
  }
  return 0;
}

// Looks at short names only, so unlike FindGrid it also finds slots without file name or data.
int modelobject::ScanGridPool(const char* name) const {
  const GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr || name == nullptr) return 0;
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
    if (!pool[slot].shortName) return 0;
    if (*pool[slot].shortName == name) return slot;
  }
  return 0;
}

// The slot returned may have no data, because ScanGridPool does not test for it; a caller that
// reads cells must allow for that.
int modelobject::RequireGrid(const char* name) {
  if (const int slot = ScanGridPool(name)) return slot;
  const std::string shown = name != nullptr ? name : "";
  log_ << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" << shown
       << " not found in memory,\nThese data are needed within " << moduleName_
       << " \nif they are interpolated data, please specify an interpolator for\n" << shown
       << " in the control file or read it in as a standardfile,\n"
          "-----------------------------------------------------------\n"
       << "[end-entry]";
  throw 33;
}

void modelobject::RequireGridWholeOnRoot(int slot, const std::string& purpose) {
  const GridPoolEntry& entry = GridPoolArray()[slot];
  // A grid counts as whole if its own rows cover 1..nrows_ or if AddRootRows has supplied the
  // others.
  if (entry.data != nullptr && ((entry.firstRow <= 1 && entry.lastRow >= nrows_) || !entry.rootRows.empty())) return;
  log_ << "FATAL: the grid " << entry.shortName.value_or(std::string()) << " does not hold every row on process 0, "
       << "which " << moduleName_ << " needs for " << purpose << "[end-entry]";
  throw 33;
}

void* MapZeroPages(std::size_t bytes) {
  // mmap refuses a length of zero, so an empty request gives null, which UnmapPages accepts.
  // Anonymous pages arrive filled with zeros.
  if (bytes == 0) return nullptr;
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure by MAP_FAILED, which is not a null pointer.
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return pages;
}

// Needs the same byte count as the MapZeroPages call that made the pages.
void UnmapPages(void* pages, std::size_t bytes) {
  if (pages != nullptr) munmap(pages, bytes);
}

void modelobject::AddRootRows(GridPoolEntry& entry, bool fillNodata) {
  // Does nothing on other processes, in a run with one process, for a grid that is already whole,
  // or on a second call for the same slot.
  if (processNumber_ != 0 || processCount_ <= 1 || entry.data == nullptr || !entry.rootRows.empty() ||
      (entry.firstRow <= 1 && entry.lastRow >= nrows_))
    return;
  // Columns count from 1, so each row has an unused element 0.
  const std::size_t columns = static_cast<std::size_t>(ncols_) + 1;
  // With rows 1 to 40 held out of 100, this is 0 + 60 = 60 rows.
  const std::size_t missing = static_cast<std::size_t>(std::max<std::int64_t>(entry.firstRow - 1, 0) +
                                                       std::max<std::int64_t>(nrows_ - entry.lastRow, 0));
  try {
    if (fillNodata) entry.rootRows.assign(missing * columns, nodata_);
    else entry.rootRows.resize(missing * columns);
  } catch (const std::bad_alloc&) {
    AllocationError(1);
  }
  double* next = entry.rootRows.data();
  for (int r = 1; r <= nrows_; ++r) {
    if (r >= entry.firstRow && r <= entry.lastRow) continue;
    // The row pointers lead into rootRows, so that buffer must not be resized while they are in
    // use, and data must have room for pointers to rows 1..nrows_.
    entry.data[r] = next;
    next += columns;
  }
}

// Every process can call this: AddRootRows returns at once except on process 0. The added rows
// hold nodata until the strips of the others arrive.
void modelobject::HoldWholeOnRoot(int slot) {
  AddRootRows(GridPoolArray()[slot], true);
  GatherGridStripsInPlace(slot, nullptr);
}

// Collects on process 0 only the cells that the mask grid selects, which moves less than whole
// strips. The mask must be whole there, since process 0 needs it to place the cells of the others.
void modelobject::HoldCellsOnRoot(int slot, int maskSlot) {
  if (processNumber_ == 0) RequireGridWholeOnRoot(maskSlot, "the cells of every process that it selects");
  AddRootRows(GridPoolArray()[slot], false);
  const ProcessDivision d = Division();
  if (!d.MovesStrips()) return;
  double** const mask = GridPoolArray()[maskSlot].data;
  std::vector<std::int64_t> counts(static_cast<std::size_t>(processCount_), 0);
  std::int64_t& own = counts[static_cast<std::size_t>(processNumber_)];
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange range = rowColumnRange_[r];
    for (int c = std::max(range.first, 1); c <= range.last; ++c)
      if (mask[r][c] > nodata_ && d.regions[r][c] == processNumber_) ++own;
  }
  // Each process has filled only its own element, so the sum gives everyone the full table: {5, 0}
  // and {0, 7} become {5, 7}.
  exchange::ReduceToAll(counts.data(), processCount_, exchange::Reduction::kSum);
  GatherRegionCells(slot, maskSlot, counts.data(), nullptr);
}

// Always throws, so the callers need no return value after it. Three names are listed as "a, b or
// c".
void modelobject::NoneOfGridsError(const char* const* names, int count) {
  auto list = [&] {
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += i + 1 == count ? " or " : ", ";
      text += names[i] != nullptr ? names[i] : "";
    }
    return text;
  };
  log_ << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
       << "Wether " << list() << " \nwhere found in memory,\n"
       << "One of these data sets has to be present within " << moduleName_ << " \n"
       << "If the data are to be interpolated, please specify an interpolatior for\n" << list()
       << " in the control file,\n"
       << "or read it as a standard grid \n" << std::string(71, '-') << "\n" << "[end-entry]";
  throw 33;
}

// The order of the arguments is the order of preference: the first name found wins, even if others
// are registered too.
int modelobject::RequireOneOfThreeGrids(const char* a, const char* b, const char* c) {
  const char* names[] = {a, b, c};
  for (const char* name : names)
    if (const int slot = ScanGridPool(name)) return slot;
  NoneOfGridsError(names, 3);
}

int modelobject::RequireOneOfFourGrids(const char* a, const char* b, const char* c, const char* d) {
  const char* names[] = {a, b, c, d};
  for (const char* name : names)
    if (const int slot = ScanGridPool(name)) return slot;
  NoneOfGridsError(names, 4);
}

// Empties the slot without freeing data or stack, which remain the caller's. Without a short name
// the slot ends the lookups, so grids in higher slots are not found until it is registered again.
void modelobject::ReleaseGrid(int slot) {
  GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr || slot < 0 || slot > kGridPoolFullSlot) return;
  GridPoolEntry& entry = pool[slot];
  entry.fileName.reset();
  entry.shortName.reset();
  entry.unitsDigit = 0;
  entry.layerCount = 0;
  entry.callCount = 0.0;
  entry.integerMark = 0;
  entry.data = nullptr;
  entry.stack = nullptr;
  // Row pointers that AddRootRows put into the data array are invalid from here on.
  entry.rootRows = {};
  FreeSlotAggregates(entry);
  if (entry.outputNameOwned == 1) {
    entry.outputName.reset();
    // The name it marked is gone; a name set later by the standard-grid
    // reader belongs to that reader.
    entry.outputNameOwned = 0;
  }
}
