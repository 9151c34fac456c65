#pragma once
// The two base classes of every model component: `memory_handling` (chunked
// grid allocation, allocation errors) and `modelobject` (what a component
// knows of the model as a whole, positional control-file reading, run log).

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/cellloop.h"
#include "framework/ctrlread.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/netcdfio.h"
#include "framework/rowblocks.h"
#include "framework/runstat.h"
#include "framework/strips.h"

class DiagnosticsLog;

// Entries of the parameter tables; the control-file object owns the tables.
class LanduseRecord;
class SoilRecord;
class MultilayerLanduseRecord;
struct IrrigationEntry;
// Types of the grid pool, the zone statistics and the process exchange.
struct GridPoolEntry;
struct ZoneRecord;

// Minute, hour, day, month and year of a model date.
struct ModelDate {
  std::int64_t minute = 0;
  std::int64_t hour = 0;
  std::int64_t day = 0;
  std::int64_t month = 0;
  std::int64_t year = 0;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<std::FILE, FileCloser>;

class memory_handling {
 public:
  explicit memory_handling(DiagnosticsLog& log) : log_(log) {}
  virtual ~memory_handling() = default;
  memory_handling(const memory_handling&) = delete;
  memory_handling& operator=(const memory_handling&) = delete;

  // Layers firstLayer..lastLayer of rows firstRow..lastRow, columns
  // 0..lastColumn, indexed [layer][row][column]. Element 0 of each layer's row
  // array holds the layer's single zero-filled block. The layer array has
  // layerSlots + 1 entries (at least lastLayer + 1). Throws 1.
  double*** Alloc3DMatrix(int firstLayer, int lastLayer, int firstRow, int lastRow, int lastColumn,
                          int layerSlots);
  // Frees what Alloc3DMatrix returned; null does nothing.
  void Free3DMatrix(double*** layers, int firstLayer, int lastLayer);
  // Zero-filled grid of rows firstRow..lastRow and columns 0..lastColumn
  // (firstColumn is not used), its rows in a few contiguous chunks. The row
  // array has rowSlots + 1 entries (at least lastRow + 1); entries outside the
  // rows are null. Throws 1.
  double** matrix(int firstRow, int lastRow, int firstColumn, int lastColumn, int rowSlots);
  // Frees a grid of matrix(); the bounds must be those of the allocation.
  // Null does nothing. Throws 1 for rows too long, like matrix().
  void FreeMatrix(double** rows, int firstRow, int lastRow, int firstColumn, int lastColumn);
  // Zero-filled block of size bytes, freed with std::free; failure (also a
  // negative size) is AllocationError(code).
  void* CheckedCalloc(int size, int code);
  // Logs the uniform allocation error of the component and throws 81.
  [[noreturn]] void AllocationError(int code);
  // AllocationError(code) for tables of `bytes` in all that exceed the
  // machine's memory. The system grants such blocks one by one and only
  // fails as they are filled, when it kills a process (this one or another)
  // instead of reporting.
  void RequireWithinMachineMemory(double bytes, int code);
  // How often x must be halved until it is at most 1 (ceil(log2 x) for x > 1).
  double HalvingCount(double x) const;

  std::int32_t Status() const { return status_; }
  const std::string& ModuleName() const { return moduleName_; }
  void SetModuleName(const std::string& name) { moduleName_ = name; }
  DiagnosticsLog& Log() const { return log_; }

 protected:
  std::int32_t status_ = 0;  // 1 while the application counts the component active
  DiagnosticsLog& log_;
  std::string moduleName_;  // the component's control-file section name

 private:
  // Walks the chunks of a grid as matrix() lays them out: visit(v, count) for
  // each block of count rows starting at row v.
  template <typename Visit>
  void ForEachChunk(int firstRow, int lastRow, int lastColumn, Visit visit) const;
  void CheckRowLength(int lastColumn);
};

// What the application hands every model object at construction.
struct ModelObjectSettings {
  std::string controlFileName;  // the preprocessed control file
  bool writeAsciiGrids = false;
  bool writeDoubleGrids = false;
  bool writeNetcdfGrids = false;
  std::string inputDirectory;   // "InitialStateDirectory"
  std::string outputDirectory;  // "DefaultOutputDirectory"
  // Process division; owned by the control-file object.
  const std::vector<std::int64_t>* processCellCounts = nullptr;
  const std::vector<StripRecord>* haloSendList = nullptr;
  const std::vector<StripRecord>* haloReceiveList = nullptr;
  std::int32_t responseUnitSwitch = 0;
  std::int64_t responseUnitValue = 0;  // passed on unchanged
};

class modelobject : public memory_handling {
 public:
  // Throws 81 when memory runs out, 1 for a control-file name longer than
  // kMaxPathLength characters.
  modelobject(DiagnosticsLog& log, const ModelObjectSettings& settings);
  ~modelobject() override { DestroyBase(); }

  // Appends the ctime stamp and ": " + note to "modell_<process>.log"; only
  // process 0 writes. A log that cannot be opened loses the note.
  void AppendLog(const std::string& note);
  void SetEndDate(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                  std::int64_t minute);
  void SetMarker(std::int32_t interval) { progressInterval_ = interval; }
  std::int32_t GetMarker() const { return progressInterval_; }
  double MinToIntEndHours() const { return minToIntEndHours_; }
  // Value at x of the line through (x1, y1) and (x2, y2); y1 when x1 == x2.
  double InterpolateLinear(double x1, double y1, double x2, double y2, double x) const;
  void SetStatus(std::int32_t status) { status_ = status; }
  // Frees the base's names, buffers and netCDF reader and writer; every
  // component's override ends by calling it.
  virtual void Release();
  // Destruction frees nothing itself; it marks the object inactive.
  void DestroyBase() { status_ = 0; }

  // Control-file reading. Every failure logs its FATAL entry and throws.
  // Logs "FATAL: error in control file, " first "; " second "not found!", 17.
  [[noreturn]] void ControlFileKeyMissing(const std::string& first, const std::string& second);
  [[noreturn]] void WriteError(const std::string& fileName, int code);  // throws 18
  [[noreturn]] void ReadError(const std::string& fileName, int code);   // throws 19
  // Positional read of one value with the C scanf format (its conversion must
  // match the target type), then of the rest of the line (at most
  // kMaxPathLength - 1 characters) into restOfLine. Returns 1; a value that
  // cannot be read logs two hints and ends with ControlFileKeyMissing(label,
  // module name). A "%s" word longer than maxLength characters is unreadable.
  // Targets: std::int32_t, long, long long, float, double, std::string.
  template <typename Target>
  int ReadControlValue(std::FILE* file, const char* format, Target& target, const std::string& label,
                       std::string& restOfLine, std::size_t maxLength = kMaxPathLength) {
    ControlTarget targets[1] = {MakeTarget(target, maxLength)};
    return ReadControlValues(file, format, targets, label, restOfLine, true);
  }
  // The same with two values of one format (a name and its write code:
  // "%s%d"); returns 2; failure ends without hints.
  template <typename First, typename Second>
  int ReadControlValuePair(std::FILE* file, const char* format, First& first, Second& second,
                           const std::string& label, std::string& restOfLine,
                           std::size_t maxTextLength = kMaxPathLength) {
    ControlTarget targets[2] = {MakeTarget(first, maxTextLength), MakeTarget(second, maxTextLength)};
    return ReadControlValues(file, format, targets, label, restOfLine, false);
  }
  // Positions the component's control file after the line whose first word
  // is the header. Not found: false, or ControlFileKeyMissing(header,
  // "(EOF)") when required.
  bool SeekSection(const std::string& header, bool required);
  // PrefixDefaultPath for the component's own files; a result too long for a
  // file name is logged as FATAL naming the path and thrown as 1.
  void ApplyDefaultPath(const std::string& directory, std::string& name);

  // Grid pool. The object keeps the address of the application's array
  // pointer. Slots are 1..999; every failure logs its FATAL entry and throws.
  void SetGridPool(GridPoolEntry** pool) { gridPool_ = pool; }
  GridPoolEntry* GridPoolArray() const { return gridPool_ != nullptr ? *gridPool_ : nullptr; }
  // Fills the slot the caller chose (the first free one). Slot 1000 is the
  // pool-full error, 12. Aggregates that the write code asks for are
  // allocated zero-filled over rows firstRow..lastRow and columns 1..ncols; a
  // used slot's old aggregates are freed first. Names longer than 100 (short
  // name) or 2400 (file name) characters are refused with 1.
  void RegisterGrid(int slot, const std::string& fileName, double** data, double*** stack,
                    int layerCount, const std::string& shortName, int writeCode, int firstRow,
                    int lastRow);
  // Slot of the short name, or 0; stops at a later slot without a file name
  // and at any slot without a short name. Unless passEmptyData, a later slot
  // without data is never returned: a stack-only slot is passed over, one
  // with neither data nor stack stops the search. A null name is not found.
  int FindGrid(const char* name, bool passEmptyData = false) const;
  int FindGrid(const std::string& name, bool passEmptyData = false) const {
    return FindGrid(name.c_str(), passEmptyData);
  }
  // Slot of the short name, scanning until a slot without a short name;
  // absent: the "not found in memory" entry and 33.
  int RequireGrid(const char* name);
  int RequireGrid(const std::string& name) { return RequireGrid(name.c_str()); }
  // For a component that reads other processes' rows on process 0: the
  // grid of the slot must hold rows 1..nrows, else an entry naming the grid
  // and what needs it, and 33.
  void RequireGridWholeOnRoot(int slot, const std::string& purpose);
  // For a grid held in strips that process 0 reads or changes at cells of
  // other processes: process 0 adds the rows it lacks (the slot owns them;
  // the grid's row array must span rows 1..nrows and live as long as the
  // slot) and takes every process's cells into them; cells outside the
  // division are nodata there. Collective; a grid that is already whole on
  // process 0 is only gathered.
  void HoldWholeOnRoot(int slot);
  // The same for a grid that process 0 reads or changes only at the cells
  // the mask selects (above nodata; the mask must be whole on process 0):
  // only those cells of the other processes are taken, and the added rows
  // take memory only where written; their other cells are 0. Collective.
  void HoldCellsOnRoot(int slot, int maskSlot);
  // The first of the names (a priority order, not a slot order) that is
  // present; none: the "Wether ..." entry and 33.
  int RequireOneOfThreeGrids(const char* a, const char* b, const char* c);
  int RequireOneOfFourGrids(const char* a, const char* b, const char* c, const char* d);
  // Empties the slot and frees its aggregates; the data grid and the stack
  // stay with their owner. Slots outside 0..1000 are ignored.
  void ReleaseGrid(int slot);

  // Stack files (ASCII "stack", binary single or double, netCDF with one
  // record per level); stacks are [row][column][level] with levels
  // 0..levelCount. Every failure logs its FATAL entry and throws the int code.
  //
  // Reads the stack into a new *stack (the old pointer is not freed) and
  // returns its level count. Distribution flag, as a byte: 0 binary stacks
  // are read collectively, each process its own rows; 1 process 0 reads and
  // keeps every row; other values as 1, process 0 keeping its own rows.
  // Collective in the MPI program. SIGINT has its default action afterwards.
  virtual int ReadStack(const char* name, double**** stack, int distributionFlag);
  // netCDF, else ASCII, else binary. On a divided run every process calls
  // it: each writes its own cells together with the others (ASCII, binary),
  // or hands them to process 0 a block of rows at a time (netCDF); a null
  // row is nodata. Installs the application's SIGINT handler.
  virtual void WriteStack(const char* name, double*** stack, int levelCount, bool ascii,
                          bool doublePrecision, bool netcdf);

  // Scheduled output of a pool slot, once per step after the grid changed.
  // Collective in the MPI program. Writes the slot's stack by its units
  // digit; slots outside 1..1000 are ignored.
  virtual void WriteRegisteredGrid(int slot);
  // Keeps the aggregates the write code asks for and writes the grid and
  // every aggregate whose period ends. ownCellsOnly 1 treats only this
  // process's cells and gathers grids on process 0 before writing; a
  // non-zero suppressPeriodOutputs skips the ".min", ".max" and period
  // outputs (sub-steps) while the aggregates still accumulate.
  virtual void WriteGridOutputs(int slot, int ownCellsOnly, unsigned char suppressPeriodOutputs);

  // Row-strip exchange between processes; collective: every process calls
  // these together, from the main thread outside OpenMP regions. A null grid
  // or stack means the pool entry's own. Overflowing descriptor rows throw
  // 120. Grids and stacks returned by the two gathers belong to the caller.
  void ScatterGridStrips(int poolIndex, double** grid);
  void GatherGridStripsInPlace(int poolIndex, double** grid);
  double** GatherGridStrips(int poolIndex, double** grid);
  double*** MPIGatherStack(int poolIndex, double*** stack);
  void MPISyncStack(int poolIndex, double*** stack);
  // With pool index 0 or less the level count must be given (1010 if not);
  // an explicit 0 moves a one-level stack.
  void MPIScatterStack(int poolIndex, double*** stack, std::optional<int> levelCount = std::nullopt);
  void PostStripReceives(int poolIndex, double** grid);
  void PostStripSends(int poolIndex, double** grid);
  void WaitStripRequests(int flag);
  void ExchangeHaloStrips(int poolIndex, double** grid);
  void ExchangeStackHaloStrips(int poolIndex, int unused, double*** stack);
  void ReduceZoneRecords(double* records, int n, bool sumFifthField);
  void BroadcastZoneRecords(double* records, int n);
  void GatherRegionCells(int valuePoolIndex, int maskPoolIndex, const std::int64_t* counts, double** out);
  void ScatterRegionCells(int gridPoolIndex, int maskPoolIndex, const std::int64_t* counts);
  // This object's view of the division tables; looks up "MPIRegions" and
  // "MPIHelper" in the pool until they are found.
  ProcessDivision Division();

  // Running statistics of the values above threshold + 1, weighted. Minimum
  // and maximum come from every such value of positive weight, whatever the
  // weights add up to.
  virtual void ResetStatistics(double threshold);
  virtual void AddToStatistics(double value, double weight);
  // Mean -9999 without weight; standard deviation (n - 1 in the variance)
  // -9999 while the weight total is at most 2.
  virtual void GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                             double& mean, double& standardDeviation) const;

  // Grid files (ASCII, binary single or double, GIF, netCDF). Every failure
  // logs its FATAL entry and throws the int code; SIGINT is ignored while a
  // call works and the application's handler is installed when it ends.
  //
  // Reads the grid named (optionally "file<variable>record" for netCDF) into
  // *grid, resampling it onto the model domain when its header differs and
  // filling holes (fillMode 1: nearest valid cell, 2: fillValue). Collective
  // in the MPI program unless rootAlone. Unless keepWholeOnRoot, process 0
  // of a divided run ends with its own rows (haloRows: and the halo) only: a
  // grid the call allocates shrinks to them, a lent grid needs hold no more.
  virtual void ReadGrid(const char* name, double*** grid, int fillMode, bool allocate, bool verbose,
                        double fillValue, bool reportHoles, bool keepWholeOnRoot, bool rootAlone,
                        bool haloRows);
  // Lower-left corner and cell size of foreign input grids (9999: not set)
  // and the mask every resampling honours.
  void SetInputGridGeometry(double** mask, double x, double y, double cellsize);
  // Whether the grids read next hold class codes (land use, soil, zones):
  // one of another geometry then takes the nearest cell's code instead of
  // the bilinear average of its neighbours.
  void SetClassGridReading(bool classCodes) { readsClassCodes_ = classCodes; }
  // Writes rows 1..nrows (a null row is nodata) as netCDF when netcdf is set,
  // else ASCII when ascii is set, else binary with the statistics header.
  virtual void WriteGrid(const char* name, double** grid, bool ascii, bool doublePrecision,
                         bool netcdf);
  // As WriteGrid, but first sets the cells outside each row's column range to
  // nodata in the caller's grid (ASCII and binary).
  virtual void WritePoolGrid(const char* name, double** grid, bool ascii, bool doublePrecision,
                             bool netcdf);
  // Pool slots of the standard grids "latitude" and "longitude" (0: none),
  // written beside every netCDF grid.
  void SetGeographicGridSlots(int latitudeSlot, int longitudeSlot) {
    latitudeGridSlot_ = latitudeSlot;
    longitudeGridSlot_ = longitudeSlot;
  }
  double GridHeaderValue(int index) const { return gridHeader_.at(static_cast<std::size_t>(index)); }

  const std::string& ControlFileName() const { return controlFileName_; }
  const ModelDate& EndDate() const { return endDate_; }
  std::int64_t EndKey() const { return endKey_; }
  std::int32_t ProcessNumber() const { return processNumber_; }
  std::int32_t ProcessCount() const { return processCount_; }
  // Rows of the grids a component registers in the pool (HeldRowRange).
  std::pair<int, int> HeldRows() const { return HeldRowRange(processCount_, firstOwnRow_, lastOwnRow_, nrows_); }
  // Rows of a grid that process 0 needs whole (WholeOnRootRowRange): the
  // control-file object's grids, and the few a component reads on process 0
  // across the division (RequireGridWholeOnRoot checks them).
  std::pair<int, int> WholeOnRootRows() const {
    return WholeOnRootRowRange(processNumber_, processCount_, firstOwnRow_, lastOwnRow_, nrows_);
  }

 protected:
  // Zone statistics outputs (element 0 repeats the count); not owned.
  std::int32_t zoneOutputCount_ = 0;
  const std::int32_t* zoneOutputCodes_ = nullptr;
  // Minutes between the time stamp of the meteorological data and the end of
  // the step, and the same in hours.
  double minToIntEndMinutes_ = 0.0;
  double minToIntEndHours_ = 0.0;
  // Indexed by month 1..12; only the control-file object changes February.
  std::array<std::int32_t, 13> monthLengths_{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string scratchText_;
  // Section header, then the rest of each control-file line read positionally.
  std::string controlLine_;
  std::string controlFileName_;
  CFile controlFile_;  // open while the component reads its section
  // The header SeekSection found last: the section a refused value came
  // from, which is not always the one named after the component.
  std::string sectionHeader_;

  // Running statistics of the last grid.
  RunningStatistics statistics_;
  // Binary grid rows on their way to the file, kept from write to write.
  std::vector<unsigned char> gridWriteBlock_;
  // One block of a netCDF slice, column after column, kept likewise.
  std::vector<double> exchangeBlock_;
  // Cells per block of a grid or stack write on process 0 (rowblocks.h).
  std::int64_t writeBlockCells_ = kWriteBlockCells;
  // A block of this process's part of a file all processes write together,
  // kept from write to write: the fresh pages of a new one cost more than
  // filling it.
  std::string togetherBody_;

  // A grid output by the object's format switches. With gather set it is
  // collective on a divided run, and each process's own cells reach the
  // file (nodata where nobody's): text grids are written together, binary
  // and netCDF grids by process 0 from blocks of rows handed to it; else
  // process 0 writes its grid. poolGrid masks by the column ranges.
  void WriteOutputGrid(const std::string& name, double** grid, bool gather, bool poolGrid);

  // Model grid geometry and this process's rows.
  std::int32_t ncols_ = 0, nrows_ = 0, firstOwnRow_ = 0, lastOwnRow_ = 0;
  double xllcorner_ = 0.0, yllcorner_ = 0.0, cellsize_ = 0.0, nodata_ = 0.0;
  double** relCellArea_ = nullptr;  // "RelCellArea", not owned

  // Geometry of foreign input grids; 9999 means not set.
  double foreignOriginX_ = 9999.0, foreignOriginY_ = 9999.0, foreignCellSize_ = 9999.0;
  double** resampleTarget_ = nullptr;
  bool readsClassCodes_ = false;
  // GIF value mapping: two linear mappings split at the threshold byte.
  double gifX1_ = 0.0767528404, gifF1_ = 8.916787e-5, gifX2_ = 0.0767528404, gifF2_ = 8.916787e-5;
  std::int32_t gifThreshold_ = 127;
  // Header of the last grid or stack read or written, indices 1..12: ncols,
  // nrows, xll, yll, cellsize, nodata, count, min, max, sum, mean, std dev
  // (level count for stacks).
  std::array<double, 13> gridHeader_{};

  // Zones; owned by the control-file object.
  ZoneRecord* zoneTable_ = nullptr;
  const std::int32_t* zoneIndexByCode_ = nullptr;
  const ColumnRange* rowColumnRange_ = nullptr;  // per row 1..nrows
  std::int32_t zoneCount_ = 0, maxZoneCode_ = 0;

  ModelDate currentDate_, startDate_, endDate_;
  // Minute key = year*535680 + month*44640 + day*1440 + hour*60 + minute (as
  // if every month had 31 days); keys order dates and are never subtracted.
  std::array<std::int64_t, 5> minuteKeyWeights_{535680, 44640, 1440, 60, 1};
  std::int64_t endKey_ = 0;
  // The minute key of a date, held to the int64 range: an absurd year or
  // hour still orders after (or before) every real date.
  std::int64_t MinuteKeyOf(const ModelDate& date) const;

  // Parameter tables, entry 0 not from the file; null when not read.
  MultilayerLanduseRecord* multilayerLanduseTable_ = nullptr;
  LanduseRecord* landuseTable_ = nullptr;
  SoilRecord* soilTable_ = nullptr;
  IrrigationEntry* irrigationTable_ = nullptr;

  bool writeAsciiGrids_ = false, writeDoubleGrids_ = false, writeNetcdfGrids_ = false;
  std::string outputDirectory_;  // prefixed to files written
  std::string inputDirectory_;   // prefixed to files read
  std::int32_t timeStepMinutes_ = 0;

  GridPoolEntry** gridPool_ = nullptr;  // the application's pool array
  double** processRegionGrid_ = nullptr;    // "MPIRegions"
  double** stripDescriptorGrid_ = nullptr;  // "MPIHelper"
  std::int32_t processNumber_ = 0, processCount_ = 1;
  const std::vector<std::int64_t>* processCellCounts_ = nullptr;
  const std::vector<StripRecord>* haloSendList_ = nullptr;
  const std::vector<StripRecord>* haloReceiveList_ = nullptr;
  exchange::StripRequests pendingStrips_;  // the split-phase halo exchange in flight

  std::int32_t responseUnitSwitch_ = 0;
  std::int64_t responseUnitValue_ = 0;
  double** responseUnitGrid_ = nullptr;        // "HydrologicResponseUnits"
  double** masterResponseUnitGrid_ = nullptr;  // "MasterHydrologicResponseUnits"

  std::int32_t progressInterval_ = 0;  // hours between two progress lines
  std::int32_t latitudeGridSlot_ = 0, longitudeGridSlot_ = 0;

  std::unique_ptr<NetcdfWriter> netcdfWriter_;
  std::unique_ptr<NetcdfReader> netcdfReader_;

  // Notes the file that the grid of the pool slot was read from (resolved
  // as the reader resolves the name) as an input of the run: writing a grid
  // or stack over it ends the run with code 26. For the zone grid, the
  // elevation model, standard and variable grids; storage states are read
  // and written anew under one name and are not noted.
  void RememberInputGrid(int slot, const std::string& name);

 private:
  // Process 0's rows outside the held ones for HoldWholeOnRoot (nodata) and
  // HoldCellsOnRoot (untouched zero pages).
  void AddRootRows(GridPoolEntry& entry, bool fillNodata);
  // Pieces of the grid reader and writers (gridread.cpp, gridwrite.cpp).
  struct GridFileProbe;
  void ProbeGridFile(const std::string& name, GridFileProbe& probe);
  void ReadGridOnRoot(GridFileProbe& probe, double** grid);
  void ReadFileGrid(GridFileProbe& probe, double** target, int rows, int columns, bool differing);
  void ReadGridCollectively(const GridFileProbe& probe, double** grid, int firstRow, int lastRow);
  void FillGridHoles(const std::string& path, double** grid, int fillMode, double fillValue,
                     bool reportHoles, bool verbose, double fileNodata);
  void WriteGridFile(const char* name, double** grid, bool ascii, bool doublePrecision, bool netcdf,
                     bool poolMasking);
  // Process 0's values of a write, a block of rows at a time (writeblocks.h).
  class WriteBlocks;
  // A binary or netCDF grid from its blocks (process 0).
  void WriteGridBlocks(const std::string& path, WriteBlocks& blocks, bool doublePrecision, bool netcdf);
  // The next time slice of the variable from the blocks (process 0).
  void WriteNetcdfSlice(const std::string& fileName, const std::string& variable, WriteBlocks& blocks,
                        bool doublePrecision);
  // Collective: a grid held in strips, written by process 0 from blocks of
  // rows gathered one after the other (binary and netCDF).
  void WriteGatheredGrid(const std::string& name, double** grid, bool poolMasking);
  // Hands the pool's "latitude" and "longitude" grids, when set, to the
  // netCDF writer, which reads them when it creates a file.
  void HandGeographicGridsToNetcdfWriter();
  // The output path of a grid write, checked and defaulted; sets the header
  // to the domain.
  std::string GridOutputPath(const char* name, bool netcdf);
  void WriteAsciiGridFile(const std::string& path, double** grid, bool poolMasking);
  void WriteBinaryGridFile(const std::string& path, WriteBlocks& blocks, bool doublePrecision);
  void MaskRowOutsideRange(double* row, int r) const;
  // Pieces shared by the grid and stack writers (gridguard.cpp). The zone
  // grid of the pool (slot 1) marks the basin: a cell whose zone value is not
  // above nodata is written as nodata, so that the files do not depend on how
  // the run was divided. A zone row this process does not hold masks nothing.
  struct ZoneMaskedRows {
    std::vector<double*> rows;
    std::vector<double> cells;
  };
  double** ZoneMask() const;
  // Asked per cell by the grid and stack writers: inline.
  bool OutsideBasin(double** zone, int r, int c) const {
    return zone != nullptr && zone[r] != nullptr && !(zone[r][c] > nodata_);
  }
  // The grid itself, or its rows with copies of those that hold a value
  // outside the basin, masked; the copies live in masked.
  double** MaskOutsideBasin(double** grid, ZoneMaskedRows& masked) const;
  // Logs the FATAL entry naming both paths and throws 26 when the file at
  // path is one the run read as an input grid.
  void RefuseWriteOverInputGrid(const std::string& path);
  // Header values 1..6 from the model domain, 7..12 zero.
  void SetGridHeaderToDomain();
  // Slot of the name among 1..999, the scan ending at the first slot without
  // a short name; 0 when absent or null.
  int ScanGridPool(const char* name) const;
  // Frees the slot's aggregate grids and their names.
  void FreeSlotAggregates(GridPoolEntry& entry);
  // The "one of these data sets" entry for the names, then 33.
  [[noreturn]] void NoneOfGridsError(const char* const* names, int count);

  // One conversion of a positional read and where it goes.
  struct ControlTarget {
    enum class Kind { kInt, kLong, kLongLong, kFloat, kDouble, kText } kind;
    void* value;
    std::size_t maxLength;  // text only
  };
  static ControlTarget MakeTarget(std::int32_t& v, std::size_t) { return {ControlTarget::Kind::kInt, &v, 0}; }
  static ControlTarget MakeTarget(long& v, std::size_t) { return {ControlTarget::Kind::kLong, &v, 0}; }
  static ControlTarget MakeTarget(long long& v, std::size_t) { return {ControlTarget::Kind::kLongLong, &v, 0}; }
  static ControlTarget MakeTarget(float& v, std::size_t) { return {ControlTarget::Kind::kFloat, &v, 0}; }
  static ControlTarget MakeTarget(double& v, std::size_t) { return {ControlTarget::Kind::kDouble, &v, 0}; }
  static ControlTarget MakeTarget(std::string& v, std::size_t maxLength) {
    return {ControlTarget::Kind::kText, &v, maxLength};
  }
  template <std::size_t N>
  int ReadControlValues(std::FILE* file, const char* format, ControlTarget (&targets)[N],
                        const std::string& label, std::string& restOfLine, bool hints) {
    return ReadControlValues(file, format, targets, N, label, restOfLine, hints);
  }
  int ReadControlValues(std::FILE* file, const char* format, ControlTarget* targets,
                        std::size_t count, const std::string& label, std::string& restOfLine,
                        bool hints);

  // Pieces of the stack reader and writer (stackfile.cpp).
  struct StackProbe;
  void ProbeStackFile(StackProbe& probe);
  void CheckStackMeasures(StackProbe& probe);
  void ReadStackOnRoot(StackProbe& probe, double*** stack);
  double*** ReadNetcdfStack(StackProbe& probe);
  double*** ReadStackCollectively(StackProbe& probe);
  void ShareStackProbe(StackProbe& probe, int status);
  // Level k as time slice k; gathered: collective, from the processes'
  // strips a block of rows at a time.
  void WriteNetcdfStack(const std::string& path, double*** stack, int levelCount, bool doublePrecision,
                        bool gathered);
  void WriteAsciiStack(const std::string& path, double*** stack, int levelCount);
  void WriteAsciiStackTogether(const std::string& path, double*** stack, int levelCount);
  void WriteBinaryStackTogether(const std::string& path, double*** stack, int levelCount,
                                bool doublePrecision);
  // The cells this process writes of a grid or stack that all processes write
  // together (framework/together.h): its run of the file from firstCell
  // (row-major index, -1: none) to endCell, then outside cells up to next.
  struct CellsWrittenTogether {
    std::int64_t firstCell = -1, endCell = -1, next = 0;
  };
  // Collective: where this process's cells lie.
  template <typename Rows>
  CellsWrittenTogether PlanCellsWrittenTogether(Rows rows);
  // Those cells in file order: visit(r, c, own) for each, own false where
  // the file holds nodata.
  template <typename Rows, typename Visit>
  void VisitCellsWrittenTogether(Rows rows, const CellsWrittenTogether& cells, Visit visit);
  template <typename Rows, typename Visit>
  CellsWrittenTogether WalkCellsWrittenTogether(Rows rows, Visit visit);
  enum class TogetherWrite { kDone, kNotOpened, kNotWritten, kNotReplaced };
  // Process 0 writes its head, then each process's body in the order of
  // their first cells (-1: none) as the bodies reach it, through a side file
  // where the target can be replaced whole; on failure the side file is
  // gone. Every process gets process 0's outcome. A body is made as it goes
  // (exchange::GatherMadePiecesInOrder).
  TogetherWrite WriteRangesTogether(const std::string& path, const char* mode, std::string_view head,
                                    const exchange::PieceMaker& body, std::int64_t firstCell);
  // Process 0's header, then each process's text in the order of their first
  // cells. A failure ends the run: notCreated (code 26) where the file cannot
  // be created, else a write (18) or replacement (27) error.
  void WriteTextTogether(const std::string& path, const std::string& header, const exchange::PieceMaker& text,
                         std::int64_t firstCell, const std::string& notCreated);
  void WriteAsciiGridTogether(const std::string& name, double** grid, bool poolMasking);
  void WriteBinaryStackAlone(const std::string& path, double*** stack, int levelCount, bool doublePrecision);
  void SetStackHeaderToDomain(int levelCount);
  // Pieces of the scheduled output (gridoutput.cpp), on the current date.
  bool EndDateReached() const;
  bool EndOfDay() const;
  bool EndOfMonth() const;
  bool EndOfYear() const;
  // The slot's date-stamped name; counts outputs at the same minute.
  std::string DatedOutputName(GridPoolEntry& entry, const std::string& name, bool stack);
};
