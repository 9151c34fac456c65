#pragma once
// The grid pool: the one table through which the components of a run share
// grids by short name. Slot numbers are kept by the components (scheduled
// outputs refer to them), so slots are filled in order and never moved.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ZoneRecord;
class zonalstatistic;

// A file as the file system knows it: two names of one file (links, "./",
// the input and the output directory being one) give the same device and
// inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// Memory straight from the system in whole pages, zero-filled; a page takes
// memory only once written. Elements made without a value are left as the
// pages give them, so a large array that is written in few places stays
// small.
void* MapZeroPages(std::size_t bytes);
void UnmapPages(void* pages, std::size_t bytes);
template <typename T>
struct ZeroPageAllocator {
  using value_type = T;
  ZeroPageAllocator() = default;
  template <typename U>
  ZeroPageAllocator(const ZeroPageAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(MapZeroPages(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { UnmapPages(p, n * sizeof(T)); }
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const ZeroPageAllocator<U>&) const { return true; }
};

// Slot 0 is never used, 1..999 hold grids, 1000 exists but is never filled.
constexpr int kGridPoolEntries = 1001;
constexpr int kGridPoolLastSlot = 999;
constexpr int kGridPoolFullSlot = 1000;

// One pool slot. Grids are double** indexed [row][column] from 1. The data
// grid and the stack belong to the registering component; the aggregate
// grids (period, minimum, maximum, vegetation period) belong to the slot and
// are freed by modelobject::ReleaseGrid.
struct GridPoolEntry {
  double** data = nullptr;             // null for an entry that carries only a stack
  double** periodAggregate = nullptr;  // sum or mean of the tens digit
  double** minimum = nullptr;
  double** maximum = nullptr;
  double*** stack = nullptr;
  std::int32_t layerCount = 0;
  std::optional<std::string> fileName;  // unset: the slot is free
  std::string aggregateName;            // bases of the aggregate output names
  std::string minimumName;
  std::string maximumName;
  std::optional<std::string> shortName;  // the look-up key, exact match
  std::int32_t unitsDigit = 0;
  std::int32_t tensDigit = 0;
  std::int32_t minimumFlag = 0;
  std::int32_t maximumFlag = 0;
  std::int32_t extremesStarted = 0;  // set by the first aggregation call
  double callCount = 0.0;            // aggregation calls since the last period output
  std::int32_t thousandsDigit = 0;
  double** vegetationAggregate = nullptr;
  std::string vegetationName;
  std::int32_t vegetationEndFlag = 0;
  std::int32_t vegetationResetFlag = 0;
  // Data grids of "VegetationStart", "VegetationStop", "VegetationDuration",
  // looked up on first use.
  double** vegetationStart = nullptr;
  double** vegetationStop = nullptr;
  double** vegetationDuration = nullptr;
  // Name under which the grid itself is written; the standard-grid reader may
  // set it before registration ("outname"), else registration copies the
  // file name into it.
  std::optional<std::string> outputName;
  std::int32_t statisticsCode = 0;
  std::string statisticsFile;  // empty: no zone statistics
  ZoneRecord* zoneRecords = nullptr;
  zonalstatistic* zoneStatistics = nullptr;
  // Copied from the owning component when the statistics object is made.
  ZoneRecord* zoneTable = nullptr;
  const std::int32_t* zoneIndexByCode = nullptr;
  std::int32_t outputNameOwned = 0;  // 1: registration made the output name
  std::int32_t integerMark = 0;      // 1: a tracer storage entry of the unsaturated zone
  std::int64_t datedOutputCount = 0;  // earlier dated outputs at the same minute
  std::array<std::int64_t, 5> lastDatedOutput{};  // year, month, day, hour, minute
  // Rows of the aggregate grids; their columns run 1..ncols of the domain.
  std::int64_t firstRow = 0;
  std::int64_t lastRow = 0;
  // Last column at allocation: freeing a grid needs its allocation bounds.
  std::int32_t aggregateLastColumn = 0;
  // The rows outside firstRow..lastRow that process 0 added to a grid held
  // in strips, so that it holds every row there (HoldWholeOnRoot,
  // HoldCellsOnRoot); the slot owns them, the grid's row array points into
  // them.
  std::vector<double, ZeroPageAllocator<double>> rootRows;

  // Standard-grid fields, set by the control-file object from the control
  // file's standard-grid lines (positions 3..); outname, statfile and
  // statcode are outputName, statisticsFile and statisticsCode above.
  std::int32_t fillcode = 0;   // hole filling handed to the grid reader
  std::int32_t readcode = 1;   // 1 and above: read the file; else create from defaultValue
  double defaultValue = 0.0;   // value of every zone cell of a created grid
  std::int32_t writecode = 0;
  // Periodic re-reading: every periodCount-th boundary of the unit whose
  // letter periodUnit holds (H or D, M, Y), at its periodStep-th step.
  std::int32_t periodCount = -1;  // -1: not periodic
  std::string periodUnit;
  std::int32_t periodStep = -1;
  std::int32_t periodCounter = 0;
  std::int32_t subCounter = 0;
  std::int32_t lastSeen = 9999;  // so that the first step is a boundary
  std::string datedName;         // the file last re-read
  bool persistent = true;        // false: back to initialCopy persistSteps steps after a re-read
  std::int32_t persistSteps = 0;
  bool temporaryActive = false;
  std::int32_t stepsSinceRead = 0;
  // The grid as first loaded, rows firstRow..lastRow; owned by the
  // control-file object, kept only when persistent is false.
  double** initialCopy = nullptr;
  // The files read into the slot as zone grid, elevation model, standard or
  // variable grid (each re-read of a periodic grid adds one), with the path
  // they were read under: no grid or stack of the run may be written over
  // them.
  std::map<FileIdentity, std::string> inputFiles;
};

// The write code's four low decimal digits; higher digits are ignored.
struct WriteCodeDigits {
  std::int32_t thousands = 0;
  std::int32_t hundreds = 0;
  std::int32_t tens = 0;
  std::int32_t units = 0;
};
WriteCodeDigits SplitWriteCode(std::int32_t code);

// First slot 1..999 without a file name; kGridPoolFullSlot when all are taken
// (registering there is the pool-full error).
int FirstFreeGridSlot(const GridPoolEntry* pool);

// The application's pool array. Components keep the address of the array
// pointer (Handle()), so the array can be made after they learn of it.
class GridPool {
 public:
  GridPool() = default;
  ~GridPool() { Free(); }
  GridPool(const GridPool&) = delete;
  GridPool& operator=(const GridPool&) = delete;

  // kGridPoolEntries cleared entries; an earlier array is freed first.
  void Allocate();
  // Frees the array. The grids in it belong to the components that
  // registered them and must have been released by them.
  void Free();
  GridPoolEntry** Handle() { return &entries_; }
  GridPoolEntry* Entries() const { return entries_; }

 private:
  GridPoolEntry* entries_ = nullptr;
};
