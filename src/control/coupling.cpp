// `defaultini`'s external coupling: [ExternalCoupling], the external grids
// read at a synchronisation, and the grids and statistics written for the
// coupled model at the end of a coupling interval.
#include "control/coupling.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include "control/defltuzr.h"
#include "framework/cellloop.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"

namespace {

// Exchanges grids and zonal statistics with another model through files. The control file's
// section fills a CouplingState, and binding then turns its grid and statistic names into pool
// slots and registry entries. At a synchronisation the external grids are read into the pool,
// their files archived or deleted, and the semaphore file removed last. In between, each step
// inside an interval is added to sums, and the interval's last step is added by the writing call
// itself, which then writes the files and restarts the step counter that means are divided by.
// Numbers are thrown as error codes after a log entry.
constexpr std::size_t kWriteCodeWordLength = 49;  // kept: the words had buffers of 50
constexpr std::size_t kStatisticsNameShown = 150;
// One retry of the semaphore delete, after the coupled model has had time to
// close the file.
constexpr auto kSemaphoreRetryWait = std::chrono::milliseconds(100);
constexpr const char* kErrorBanner = "FATAL: -----------------error------------\n";
constexpr const char* kBlockHint =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Zero-padded to at least width digits, as "%.4ld" does.
std::string Padded(std::int64_t value, int width) {
  // 32 characters hold the sign, the 19 digits of a 64-bit number and the end mark; the widths
  // asked for here are 2 and 4. A longer value is not cut: 12345 with width 4 stays 12345.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.*lld", width, static_cast<long long>(value));
  return digits;
}

// Missing and too long are kept apart so that the log can name the right reason.
enum class WordRead { kOk, kMissing, kTooLong };

// The next blank-separated word; the blank after it stays unread so that the
// rest of its line can still be skipped.
WordRead ReadWord(std::FILE* file, std::size_t maxLength, std::string& word) {
  word.clear();
  int ch = std::fgetc(file);
  while (ch != EOF && std::isspace(ch)) ch = std::fgetc(file);
  if (ch == EOF) return WordRead::kMissing;
  while (ch != EOF && !std::isspace(ch)) {
    // A word of exactly maxLength characters is accepted; one more makes it too long. Reading then
    // stops inside the word, so the file position is of no further use.
    if (word.size() == maxLength) return WordRead::kTooLong;
    word.push_back(static_cast<char>(ch));
    ch = std::fgetc(file);
  }
  if (ch != EOF) std::ungetc(ch, file);
  return WordRead::kOk;
}

// Takes the line end too, so the next read starts on a new line. If only the line end is left,
// just that is consumed.
void SkipRestOfLine(std::FILE* file) {
  int ch = std::fgetc(file);
  while (ch != EOF && ch != '\n') ch = std::fgetc(file);
}

// The slash stays with the directory, so both parts joined give the name again: "out/gw.grd"
// becomes "out/" and "gw.grd", and "gw.grd" an empty directory and itself.
std::pair<std::string, std::string> SplitDirectory(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return {std::string(), fileName};
  return {fileName.substr(0, slash + 1), fileName.substr(slash + 1)};
}

// kExists is separate from kFailed because the caller can go on with another name after the first,
// but not after the second.
enum class Moved { kDone, kExists, kFailed };

// Never replaces an existing file: an archived grid must not be lost.
Moved RenameWithoutReplacing(const std::string& from, const std::string& to) {
  // Test and rename are one system call, so no other process can create the target in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::kDone;
  if (errno == EEXIST) return Moved::kExists;
  // These three codes say that the flag is not supported here; any other one is a real failure,
  // which the fallback would not cure.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Moved::kFailed;
  // A file system without the no-replace rename: a hard link never replaces.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Moved::kExists : Moved::kFailed;
  // After the link the file has two names. If the old one cannot be removed, the new one is taken
  // back, so a failure leaves the file under its old name.
  if (::unlink(from.c_str()) == 0) return Moved::kDone;
  ::unlink(to.c_str());
  return Moved::kFailed;
}

// The rows of a pool grid; an entry registered without rows holds them all.
std::pair<int, int> RowsOf(const GridPoolEntry& entry, int nrows) {
  // With nrows 100, an entry with lastRow 0 gives 1 to 100, and one with rows 20 to 40 gives just
  // these.
  if (entry.lastRow < 1 || entry.lastRow < entry.firstRow) return {1, nrows};
  return {static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow)};
}

// Borrowed pointers to one row of the zone and region grids and the columns worth looking at. A
// null region means that no division into processes applies.
struct RowView {
  const double* zone;
  const double* region;
  int first, last;
};

RowView RowOf(const CouplingCells& cells, int r) {
  RowView row{cells.zone != nullptr ? cells.zone[r] : nullptr,
              cells.regions != nullptr ? cells.regions[r] : nullptr, 1, cells.ncols};
  if (cells.columnRanges != nullptr) {
    row.first = cells.columnRanges[r].first;
    row.last = cells.columnRanges[r].last;
    if (row.first < 1) row.last = 0;
  }
  // A missing zone or region row has no valid cell.
  if (row.zone == nullptr || (cells.regions != nullptr && row.region == nullptr)) row.last = 0;
  return row;
}

// The column test has to stay in front: a row without zone data has last 0, so for columns from 1
// on the test fails before the null zone pointer is read.
bool IsValid(const CouplingCells& cells, const RowView& row, int c) {
  return c >= row.first && c <= row.last && row.zone[c] != cells.nodata &&
         (row.region == nullptr || row.region[c] == cells.process);
}

}  // namespace

// "Sum" and "Mean" must match exactly, while "SumTotal" may carry an ending such as "_DM". Any
// other word is no error: it selects kOther, where the current values are written without summing.
CouplingWordKind ClassifyCouplingWord(const std::string& word) {
  if (word == "Sum") return CouplingWordKind::kSum;
  if (word == "Mean") return CouplingWordKind::kMean;
  if (StartsWith(word, "SumTotal")) return CouplingWordKind::kSumTotal;
  return CouplingWordKind::kOther;
}

// The prefix goes in front of the base name, so that the file stays in its directory: "out/gw.grd"
// on 2001-3-5 becomes "out/SumTotal_EndOf_Day_2001_03_05_gw.grd".
std::string SumTotalDayName(const std::string& fileName, std::int64_t year, std::int64_t month,
                            std::int64_t day) {
  const auto [directory, base] = SplitDirectory(fileName);
  return directory + "SumTotal_EndOf_Day_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" + Padded(day, 2) +
         "_" + base;
}

std::string SumTotalMonthName(const std::string& fileName, std::int64_t year, std::int64_t month) {
  const auto [directory, base] = SplitDirectory(fileName);
  return directory + "SumTotal_EndOf_Month_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" + base;
}

// For "out/gw.grd" and 2001 this gives "out/SumTotal_EndOf_Year_2001_gw.grd"; the shorter date
// keeps it apart from the names for days and months.
std::string SumTotalYearName(const std::string& fileName, std::int64_t year) {
  const auto [directory, base] = SplitDirectory(fileName);
  return directory + "SumTotal_EndOf_Year_" + Padded(year, 4) + "_" + base;
}

// "SumTotal_DM" sets day and month, "SumTotal_MY" month and year, "SumTotal_DMY" all three. A bare
// "SumTotal" sets none, so only the plain file is written.
SumTotalPeriods SumTotalPeriodsOf(const std::string& word) {
  SumTotalPeriods periods;
  periods.day = StartsWith(word, "SumTotal_D");
  periods.month = StartsWith(word, "SumTotal_M") || StartsWith(word, "SumTotal_DM");
  periods.year = word == "SumTotal_Y" || word == "SumTotal_MY" || StartsWith(word, "SumTotal_DMY");
  return periods;
}

// values is indexed like the entry's columns, so it needs at least columnCount elements; column 0
// is not printed.
std::string CouplingStatisticsText(std::int64_t year, std::int64_t month, std::int64_t day,
                                   std::int64_t hour, const std::string& tableName,
                                   std::int32_t zoneCount, const StatisticsRegistryEntry& entry,
                                   const std::vector<double>& values) {
  std::ostringstream text;
  text << "date: " << year << "-" << month << "-" << day << "\n";
  text << "hour: " << hour << "h\n";
  if (tableName.size() > kStatisticsNameShown)
    text << tableName.substr(0, kStatisticsNameShown) << "...";
  else
    text << tableName;
  text << "; " << zoneCount << " zones\n";
  double average = 0.0;
  for (std::int64_t i = 1; i < entry.columnCount; ++i) {
    text << static_cast<std::uint32_t>(entry.zoneCodes[i]) << "\t" << values[i] << "\n";
    // Weighted by area without a final division, so it is a mean only if the relative areas add up
    // to 1: areas 0.25 and 0.75 with values 2 and 4 give 0.5 + 3 = 3.5.
    average += entry.relativeAreas[i] * values[i];
  }
  text << "average" << "\t" << average << "\n";
  return text.str();
}

// Sets the start of a sum: 0 in valid cells, nodata in the others. The combining functions touch
// valid cells only, so nodata lasts until the grid is written.
void ResetCouplingCells(const CouplingCells& cells, double** accumulation) {
#pragma omp parallel for schedule(runtime)
  for (int r = cells.firstRow; r <= cells.lastRow; ++r) {
    const RowView row = RowOf(cells, r);
    double* out = accumulation[r];
    for (int c = 1; c <= cells.ncols; ++c) out[c] = IsValid(cells, row, c) ? 0.0 : cells.nodata;
  }
}

namespace {

// out = combine(out, in) in the valid cells of every row that has data.
template <typename Combine>
void CombineCouplingCells(const CouplingCells& cells, double** accumulation, double** data, Combine combine) {
#pragma omp parallel for schedule(runtime)
  for (int r = cells.firstRow; r <= cells.lastRow; ++r) {
    const RowView row = RowOf(cells, r);
    const double* in = data[r];
    double* out = accumulation[r];
    // A row without data leaves the accumulated row as it is.
    if (in == nullptr) continue;
    for (int c = row.first; c <= row.last; ++c)
      if (IsValid(cells, row, c)) out[c] = combine(out[c], in[c]);
  }
}

}  // namespace

void AddCouplingCells(const CouplingCells& cells, double** accumulation, double** data) {
  CombineCouplingCells(cells, accumulation, data, [](double sum, double value) { return sum + value; });
}

// Adds the interval's last step and divides in one pass: a sum of 5 after two steps, a value of 4
// and steps 3 give 3. The result is no longer a sum, so the grid has to be reset before the next
// step is added.
void MeanCouplingCells(const CouplingCells& cells, double** accumulation, double** data, double steps) {
  CombineCouplingCells(cells, accumulation, data,
                       [steps](double sum, double value) { return (sum + value) / steps; });
}

// Creates the state on first use, so the reference is valid at any time. The getters below test
// coupling_ instead, so that a mere question creates nothing.
CouplingState& defaultini::Coupling() {
  if (!coupling_) coupling_ = std::make_shared<CouplingState>();
  return *coupling_;
}

void defaultini::ReleaseCoupling() {
  if (coupling_) {
    for (CouplingWriteGrid& grid : coupling_->writeGrids) {
      // The bounds must be those given to matrix() in ReadExternalCoupling. Only the accumulation
      // grids belong to the coupling; the pool grids are left alone.
      FreeMatrix(grid.accumulation, 1, nrows_, 1, ncols_);
      grid.accumulation = nullptr;
    }
  }
  coupling_.reset();
}

// Only mode 1 counts as on, although ReadExternalCoupling reads the block for any mode other than
// 0.
bool defaultini::IsExternalCouplingOn() { return couplingMode_ == 1; }
std::string defaultini::GetSemaphoreFileName() { return coupling_ ? coupling_->semaphoreFile : std::string(); }
std::string defaultini::GetInformSemaphoreFileName() { return coupling_ ? coupling_->informFile : std::string(); }
std::string defaultini::GetSemaphoreContent() { return coupling_ ? coupling_->informContent : std::string(); }
// Without a coupling state the getters return fixed defaults: a wait interval of 100, interval
// code 'I', time step 0 and empty names.
std::int64_t defaultini::GetCouplingWaitInterval() { return coupling_ ? coupling_->waitInterval : 100; }
char defaultini::GetCouplingIntervalCode() { return coupling_ ? coupling_->intervalCode : 'I'; }
std::int32_t defaultini::GetExternalTimeStep() { return coupling_ ? coupling_->externalTimeStep : 0; }

// Compares the configured names, not pool slots, so the answer is available before the grids are
// bound.
bool defaultini::HasExternalGroundwaterTable() {
  if (!coupling_) return false;
  return std::any_of(coupling_->readGrids.begin(), coupling_->readGrids.end(),
                     [](const CouplingReadGrid& grid) { return grid.internalName == "GWTableExtern"; });
}

// Can be called again: the old state is released first. A missing section or mode 0 returns before
// a new state is created, so the getters give their defaults.
void defaultini::ReadExternalCoupling() {
  ReleaseCoupling();
  couplingMode_ = 0;
  const std::string name = controlFileName_;
  controlFile_.reset(std::fopen(name.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << name << "[end-entry]";
    throw 14;
  }
  if (!SeekSection("[ExternalCoupling]", false)) return;
  std::FILE* file = controlFile_.get();
  std::int32_t mode = 0;
  ReadControlValue(file, "%d", mode, "Coupling mode ", controlLine_);
  if (mode == 0) return;
  couplingMode_ = mode;

  CouplingState& state = Coupling();
  // The block has no keys: values are known by position alone, so the order of the reads from here
  // to the end of the method is the file format.
  ReadControlValue(file, "%s", state.semaphoreFile, "name of the semaphore file ", controlLine_);
  long wait = 0;
  ReadControlValue(file, "%ld", wait, "wait interval for scanning for external grids ", controlLine_);
  state.waitInterval = wait;

  // The first character of its line: a blank there is read as the code.
  const int code = std::fgetc(file);
  if (code == EOF) ControlFileKeyMissing("Coupling mode for external grids (I, H, D, M or Y) ", moduleName_);
  // Anything behind the code on its line is dropped. If the code itself was the line end, skipping
  // would swallow the next line.
  if (code != '\n') SkipRestOfLine(file);
  if (code == '\0' || std::string_view("IHDMY").find(static_cast<char>(code)) == std::string_view::npos) {
    log_ << kErrorBanner << "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid "
         << moduleName_
         << "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block\n"
         << "[end-entry]";
    throw 10;
  }
  state.intervalCode = static_cast<char>(code);

  ReadControlValue(file, "%d", state.externalTimeStep, "the external model's timestep in minutes ", controlLine_);
  ReadCouplingLists(state);
  ReadControlValue(file, "%s", state.informFile, "semaphore file name for informing the external model ",
                   controlLine_);
  ReadControlValue(file, "%s", state.informContent, "semaphore Content for informing the external model ",
                   controlLine_);

  // Grids of kind kOther write current values and need no sum; their accumulation stays null,
  // which later code takes as the sign to skip them.
  for (CouplingWriteGrid& grid : state.writeGrids) {
    if (grid.kind == CouplingWordKind::kOther) continue;
    grid.accumulation = matrix(1, nrows_, 1, ncols_, nrows_);
    // The names are not resolved yet, so slot 0 is passed and the data grid's own rows are not
    // considered. BindCouplingGrids resets the grid again with the real slot.
    ResetCouplingCells(CouplingCellsOf(0), grid.accumulation);
  }
}

// Does not return: it throws 10 after logging. The word reader in ReadCouplingLists relies on
// that, as its cases would otherwise run into each other.
void defaultini::CouplingEntryError(const char* what, const std::string& reason) {
  log_ << kErrorBanner << what << moduleName_ << reason << "[end-entry]";
  throw 10;
}

// Reads three lists in file order: grids to read, grids to write, statistics. Each has a count
// followed by its entries, whose words may be spread freely over lines.
void defaultini::ReadCouplingLists(CouplingState& state) {
  std::FILE* file = controlFile_.get();
  auto word = [&](std::size_t maxLength, std::string& target, const char* what) {
    switch (ReadWord(file, maxLength, target)) {
      case WordRead::kOk: return;
      case WordRead::kMissing: CouplingEntryError(what, kBlockHint);
      case WordRead::kTooLong:
        CouplingEntryError(what, "\npossible reason: a word longer than " + std::to_string(maxLength) + " characters");
    }
  };
  auto integer = [&](std::int32_t& target, const char* what) {
    if (std::fscanf(file, "%d", &target) != 1) CouplingEntryError(what, kBlockHint);
  };

  std::int32_t count = 0;
  ReadControlValue(file, "%d", count, "number external grids (to read)", controlLine_);
  static constexpr const char* kReadEntry = "error reading external (read) grid name/entity/fill code/rename code ";
  for (std::int32_t i = 0; i < count; ++i) {
    CouplingReadGrid& grid = state.readGrids.emplace_back();
    word(kMaxPathLength, grid.fileName, kReadEntry);
    word(kMaxPathLength, grid.internalName, kReadEntry);
    integer(grid.fillCode, kReadEntry);
    integer(grid.renameCode, kReadEntry);
  }
  // The last entry leaves the rest of its line unread. With a count of 0 no entry was read, and
  // skipping would lose the line of the next value.
  if (count > 0) SkipRestOfLine(file);

  // Write grids and statistics: file name, internal name, write-code word.
  auto readTriples = [&](auto& list, const char* label, const char* what) {
    ReadControlValue(file, "%d", count, label, controlLine_);
    for (std::int32_t i = 0; i < count; ++i) {
      auto& item = list.emplace_back();
      word(kMaxPathLength, item.fileName, what);
      word(kMaxPathLength, item.internalName, what);
      word(kWriteCodeWordLength, item.word, what);
      item.kind = ClassifyCouplingWord(item.word);
    }
    if (count > 0) SkipRestOfLine(file);
  };
  readTriples(state.writeGrids, "number external grids (to write)",
              "error reading external (write) grid name/entity/Writecode");
  readTriples(state.statistics, "number external Stats (to write)",
              "error reading external (write) Statfile name/entity/writecode");
}

// Describes which cells take part. The row range is the overlap of the grids involved: with 100
// rows, a zone grid holding 1 to 60 and a data grid holding 11 to 80 give rows 11 to 60, so no
// loop reaches a row that one of them lacks.
CouplingCells defaultini::CouplingCellsOf(int dataSlot) {
  CouplingCells cells;
  cells.columnRanges = rowColumnRange_;
  cells.ncols = ncols_;
  cells.nodata = nodata_;
  cells.process = processNumber_;
  cells.firstRow = 1;
  cells.lastRow = nrows_;
  const GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr) return cells;
  auto narrow = [&](const GridPoolEntry& entry) {
    const auto [first, last] = RowsOf(entry, nrows_);
    cells.firstRow = std::max(cells.firstRow, first);
    cells.lastRow = std::min(cells.lastRow, last);
  };
  cells.zone = pool[1].data;
  narrow(pool[1]);
  // FindGrid returns 0 for an unknown name; then no region grid is set and the zone grid alone
  // decides.
  if (const int regions = FindGrid("MPIRegions")) {
    cells.regions = pool[regions].data;
    narrow(pool[regions]);
  }
  if (dataSlot > 0) narrow(pool[dataSlot]);
  return cells;
}

// Resolves the names from the control file and must run before grids are read or written: reading
// refuses an unbound grid, and writing skips it. An unknown name ends with 1003 for a grid to
// read, 1004 for one to write and 1005 for a statistic.
void defaultini::BindCouplingGrids(StatisticsRegistryEntry* registry, std::int32_t capacity) {
  CouplingState& state = Coupling();
  for (CouplingReadGrid& grid : state.readGrids) {
    grid.poolSlot = FindGrid(grid.internalName);
    if (grid.poolSlot != 0) continue;
    log_ << kErrorBanner << "error looking for internal grid to read from " << grid.fileName
         << ", with internal name " << '"' << grid.internalName << '"'
         << "\npossible reason: internal name of the grid is wrong (case sensitive!)" << "[end-entry]";
    throw 1003;
  }
  for (CouplingWriteGrid& grid : state.writeGrids) {
    grid.poolSlot = FindGrid(grid.internalName);
    if (grid.poolSlot == 0) {
      log_ << kErrorBanner << "error looking for internal grid to write to " << grid.fileName
           << " with internal name " << '"' << grid.internalName << '"'
           << "\npossible reason: internal name of the grid is wrong (case sensitive!)" << "[end-entry]";
      throw 1004;
    }
    // Now the data grid's rows are known as well. Anything summed so far is lost, so binding
    // belongs before the first step.
    if (grid.accumulation != nullptr) ResetCouplingCells(CouplingCellsOf(grid.poolSlot), grid.accumulation);
  }
  // Only process 0 writes the statistics, so only there are they looked up and bound.
  if (processNumber_ != 0) return;
  for (CouplingStatistic& statistic : state.statistics) {
    const std::int32_t match = FindStatisticsRegistryEntry(registry, capacity, statistic.internalName);
    if (match < 0) {
      log_ << kErrorBanner << "error looking for zonal statistic with internal name " << '"'
           << statistic.internalName << '"'
           << "\npossible reason: name of the statistic entity is wrong (case sensitive!)" << "[end-entry]";
      throw 1005;
    }
    statistic.entry = registry[match];
    statistic.bound = true;
    // One sum per column under the same index, with element 0 unused. The lower limit of 1 keeps
    // the vector from being empty when the entry has no columns.
    statistic.sums.assign(static_cast<std::size_t>(std::max<std::int64_t>(statistic.entry.columnCount, 1)), 0.0);
  }
}

// The order matters: first every process reads all grids, then process 0 clears the files away,
// and the semaphore goes last, so that its absence means that the grid files are done with.
void defaultini::ReadExternalGrids(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
  CouplingState& state = Coupling();
  for (const CouplingReadGrid& grid : state.readGrids) ReadExternalGridInto(grid);
  // Nobody may still be reading when process 0 moves the files away.
  if (exchange::IsMpiBuild()) exchange::Barrier();
  if (processNumber_ != 0) return;
  for (const CouplingReadGrid& grid : state.readGrids) {
    // Rename code 1 archives the file and 0 deletes it; with any other value it stays where it is.
    if (grid.renameCode == 1) {
      ArchiveExternalGrid(grid.fileName, year, month, day, hour);
    } else if (grid.renameCode == 0 && std::remove(grid.fileName.c_str()) != 0) {
      log_ << "FATAL: error deleting external grid " << grid.fileName << "[end-entry]";
      throw 1002;
    }
  }
  DeleteSemaphoreFile(state.semaphoreFile);
}

void defaultini::ReadExternalGridInto(const CouplingReadGrid& grid) {
  GridPoolEntry* pool = GridPoolArray();
  if (grid.poolSlot <= 0 || pool == nullptr || pool[grid.poolSlot].data == nullptr) {
    log_ << kErrorBanner << "error looking for internal grid to read from " << grid.fileName
         << ", with internal name " << '"' << grid.internalName << '"'
         << "\npossible reason: the coupling grids were not bound" << "[end-entry]";
    throw 1003;
  }
  const GridPoolEntry& entry = pool[grid.poolSlot];
  const auto [entryFirst, entryLast] = RowsOf(entry, nrows_);
  // The reader must hold the rows the pool grid holds: process 0 all rows or
  // its own, the others their own or their halo rows. Every process must
  // pass the same flags.
  const bool mpi = exchange::IsMpiBuild();
  // Process 0 reports only in the first flag and the others only in the second; the maximum turns
  // one process's yes into a yes for all. With 100 rows, process 0 holding 1 to 100 sets the
  // first, and a process owning 51 to 100 but holding 50 to 100 sets the second.
  std::int64_t flags[2] = {0, 0};
  if (processNumber_ == 0)
    flags[0] = entryFirst <= 1 && entryLast >= nrows_ ? 1 : 0;
  else
    flags[1] = entryFirst < firstOwnRow_ || entryLast > lastOwnRow_ ? 1 : 0;
  if (mpi) exchange::ReduceToAll(flags, 2, exchange::Reduction::kMax);
  const bool keepWhole = flags[0] != 0, haloRows = flags[1] != 0;

  double** read = nullptr;
  try {
    ReadGrid(grid.fileName.c_str(), &read, grid.fillCode, true, true, 0.0, true, keepWhole, false, haloRows);
  } catch (const std::exception&) {
    log_ << "FATAL: error reading external grid " << grid.fileName << "[end-entry]";
    throw 1001;
  }
  InstallCtrlCHandler();

  // Must describe the rows that ReadGrid returned under these flags, because both the copy and the
  // release rely on them: the whole grid without MPI or on process 0 with keepWhole, otherwise own
  // or halo rows.
  int readFirst = 1, readLast = nrows_;
  if (mpi && !(processNumber_ == 0 && keepWhole)) {
    std::tie(readFirst, readLast) = haloRows ? HaloRowRange(firstOwnRow_, lastOwnRow_, nrows_)
                                             : std::pair<int, int>{firstOwnRow_, lastOwnRow_};
  }
  double** target = entry.data;
  // Copies only rows present on both sides: read rows 50 to 100 and pool rows 51 to 100 give 51 to
  // 100. The pool keeps its own array, so pointers to it stay valid and see the new values.
  for (int r = std::max(readFirst, entryFirst); r <= std::min(readLast, entryLast); ++r)
    if (target[r] != nullptr && read[r] != nullptr)
      std::memcpy(target[r] + 1, read[r] + 1, sizeof(double) * static_cast<std::size_t>(ncols_));
  FreeMatrix(read, readFirst, readLast, 1, ncols_);
}

void defaultini::ArchiveExternalGrid(const std::string& fileName, std::int64_t year, std::int64_t month,
                                     std::int64_t day, std::int64_t hour) {
  // For "gw.grd" on 2001-3-5, hour 6, and a clock value of 1000 the name is
  // "gw.grd_2001_03_05_06_1000".
  const std::string target = fileName + "_" + Padded(year, 4) + "_" + Padded(month, 2) + "_" + Padded(day, 2) +
                             "_" + Padded(hour, 2) + "_" + std::to_string(Coupling().clock());
  std::string name = target;
  // Ends with a successful rename or a real failure. Each suffix is added to target, not to the
  // last name tried, so the names run "_1", "_2" and not "_1_2".
  for (int suffix = 1;; ++suffix) {
    const Moved moved = RenameWithoutReplacing(fileName, name);
    if (moved == Moved::kDone) break;
    if (moved == Moved::kFailed) {
      log_ << "FATAL: error renaming external grid " << fileName << " nach " << name << "[end-entry]";
      throw 1002;
    }
    name = target + "_" + std::to_string(suffix);
  }
  if (name != target)
    log_ << "INFO: archive name " << target << " exists, external grid " << fileName << " renamed to " << name
         << "[end-entry]";
}

// A file that does not exist counts as a failure too, since remove reports an error for it; after
// the second attempt this throws 1001.
void defaultini::DeleteSemaphoreFile(const std::string& name) {
  if (std::remove(name.c_str()) == 0) return;
  std::this_thread::sleep_for(kSemaphoreRetryWait);
  if (std::remove(name.c_str()) == 0) return;
  log_ << "FATAL: error deleting semaphore file " << name << "[end-entry]";
  throw 1001;
}

// For steps that do not end an interval. WriteExternalOutputs adds the closing step itself, so
// calling both for one step would count it twice.
void defaultini::AccumulateExternalOutputGrids() {
  CouplingState& state = Coupling();
  GridPoolEntry* pool = GridPoolArray();
  // "SumTotal" grids add every step as their statistics do; adding only at
  // interval ends would count one step per interval.
  for (CouplingWriteGrid& grid : state.writeGrids) {
    if (grid.accumulation == nullptr || grid.poolSlot <= 0) continue;
    AddCouplingCells(CouplingCellsOf(grid.poolSlot), grid.accumulation, pool[grid.poolSlot].data);
  }
  for (CouplingStatistic& statistic : state.statistics) {
    // Processes other than 0 have no bound statistics, and below two columns there is no zone to
    // add.
    if (!statistic.bound || statistic.kind == CouplingWordKind::kOther || statistic.entry.columnCount < 2) continue;
    for (std::int64_t i = 1; i < statistic.entry.columnCount; ++i)
      statistic.sums[i] += statistic.entry.lastLineValues[i];
  }
  ++state.stepCounter;
}

void defaultini::WriteExternalOutputs(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                                      bool /*hourChanged*/, bool dayChanged, bool monthChanged,
                                      bool yearChanged) {
  CouplingState& state = Coupling();
  GridPoolEntry* pool = GridPoolArray();
  // Counts the closing step before the mean is formed: 23 accumulated steps and this one give a
  // divisor of 24.
  ++state.stepCounter;
  const double steps = state.stepCounter;
  for (CouplingWriteGrid& grid : state.writeGrids) {
    if (grid.poolSlot <= 0) continue;
    double** data = pool[grid.poolSlot].data;
    const CouplingCells cells = CouplingCellsOf(grid.poolSlot);
    // The plain file is written at every interval end; the period files get the same values under
    // further names.
    std::vector<std::string> names{grid.fileName};
    switch (grid.kind) {
      case CouplingWordKind::kMean:
        MeanCouplingCells(cells, grid.accumulation, data, steps);
        break;
      case CouplingWordKind::kSum:
        AddCouplingCells(cells, grid.accumulation, data);
        break;
      case CouplingWordKind::kSumTotal: {
        // The sum is not reset afterwards, neither here nor when a period ends, so the day, month
        // and year files show the running total.
        AddCouplingCells(cells, grid.accumulation, data);
        const SumTotalPeriods periods = SumTotalPeriodsOf(grid.word);
        if (dayChanged && periods.day) names.push_back(SumTotalDayName(grid.fileName, year, month, day));
        if (monthChanged && periods.month) names.push_back(SumTotalMonthName(grid.fileName, year, month));
        if (yearChanged && periods.year) names.push_back(SumTotalYearName(grid.fileName, year));
        break;
      }
      case CouplingWordKind::kOther:
        break;
    }
    if (grid.kind == CouplingWordKind::kOther) {
      // Only the valid cells, as a gather over several processes gives them:
      // the file is the same for any process count.
      double** copy = matrix(1, nrows_, 1, ncols_, nrows_);
      for (int r = 1; r <= nrows_; ++r) std::fill(copy[r] + 1, copy[r] + ncols_ + 1, nodata_);
      // Ignores the old cell value, which turns combining into a plain copy of the valid cells;
      // the others keep the nodata filled in above.
      CombineCouplingCells(cells, copy, data, [](double, double value) { return value; });
      try {
        WriteCouplingGrid(grid.poolSlot, copy, names);
      } catch (...) {
        // The matrix is a raw allocation, so it has to be released before the error is passed on.
        FreeMatrix(copy, 1, nrows_, 1, ncols_);
        throw;
      }
      FreeMatrix(copy, 1, nrows_, 1, ncols_);
      continue;
    }
    WriteCouplingGrid(grid.poolSlot, grid.accumulation, names);
    if (grid.kind == CouplingWordKind::kSum || grid.kind == CouplingWordKind::kMean)
      ResetCouplingCells(cells, grid.accumulation);
  }
  // Has to come before the counter is cleared, because the statistics divide their means by it.
  if (processNumber_ == 0) WriteCouplingStatistics(hour, day, month, year);
  state.stepCounter = 0;
}

void defaultini::WriteCouplingGrid(int poolSlot, double** grid, const std::vector<std::string>& names) {
  double** source = grid != nullptr ? grid : GridPoolArray()[poolSlot].data;
  for (const std::string& name : names) WriteOutputGrid(name, source, true, false);
}

// Adds the closing step's values to the sums before printing, as the grids do, and starts Sum and
// Mean again from 0 while SumTotal carries on.
void defaultini::WriteCouplingStatistics(std::int64_t hour, std::int64_t day, std::int64_t month,
                                         std::int64_t year) {
  const double steps = Coupling().stepCounter;
  for (CouplingStatistic& statistic : Coupling().statistics) {
    if (!statistic.bound) continue;
    const StatisticsRegistryEntry& entry = statistic.entry;
    // A separate copy for the text, because the loop may set the sum back to 0 before the file is
    // written.
    std::vector<double> printed(statistic.sums.size(), 0.0);
    for (std::int64_t i = 1; i < entry.columnCount; ++i) {
      const double last = entry.lastLineValues[i];
      double& sum = statistic.sums[i];
      switch (statistic.kind) {
        case CouplingWordKind::kSumTotal:
          sum += last;
          printed[i] = sum;
          break;
        case CouplingWordKind::kMean:
          sum += last;
          // A sum of 9 from three steps and a last value of 3 give 12 / 4 = 3.
          printed[i] = sum / steps;
          sum = 0.0;
          break;
        case CouplingWordKind::kSum:
          sum += last;
          printed[i] = sum;
          sum = 0.0;
          break;
        case CouplingWordKind::kOther:
          printed[i] = last;
          break;
      }
    }
    const std::string name = entry.internalName != nullptr ? *entry.internalName : std::string();
    const std::string text = CouplingStatisticsText(year, month, day, hour, name, zoneCount_, entry, printed);
    // Each interval replaces the file of the one before.
    CFile file(std::fopen(statistic.fileName.c_str(), "w"));
    if (!file) WriteError(statistic.fileName, errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Buffered output may fail only when the file is closed, so that result counts too. The close
    // stands first in the condition so that it also happens after a failed write, and release()
    // keeps CFile from closing the file a second time.
    if (std::fclose(file.release()) != 0 || !written) WriteError(statistic.fileName, errno);
  }
}
