#pragma once
// `SpecialOutputClass`: time series of pool grid values at given map points,
// written to tab-separated files. Section "[special_output]", which may be
// absent. Every process samples the points of its own cells; each row is
// combined by a maximum over the processes when its step ends, so that
// process 0 holds whole rows, and only process 0 writes.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/bufferedrows.h"
#include "framework/teilmod.h"

struct StatisticsRegistryEntry;

// Value of a point that this process does not own or cannot read.
constexpr double kSpecialMissingValue = -9999.0;
// Values and dates of one file's buffered rows stay within this many bytes.
constexpr std::int64_t kSpecialRowBufferBytes = 2097152;

// One grid (or stack) of the pool sampled at a list of points.
struct SpecialEntity {
  std::string id;      // short name in the grid pool
  std::string symbol;  // column label in the header
  std::vector<double> x, y;
  std::vector<std::int32_t> levels;  // empty, or one per point
  // Per point, from 1; rows counted from the top of the grid.
  std::vector<std::int32_t> columns, rows;
  std::int32_t pointCount = 0;
  int poolIndex = 0;  // 0: not in the pool, every value is missing
  double xll = 0.0, yll = 0.0, cellsize = 0.0;
  std::int32_t ncols = 0, nrows = 0;
  bool sumOverSubSteps = false;
  std::int32_t subStepCount = 1;
};

struct SpecialRow {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  std::vector<double> values;  // slots 1..n, slot 0 unused
};

// One output file: its entities and the rows not yet written.
struct SpecialOutputFile {
  std::int32_t pointCount = 0;  // n, the sum over the entities
  std::vector<SpecialRow> rows;  // rows 1..capacity, row 0 unused
  std::int32_t capacity = 0;
  std::int32_t rowsUsed = 0;
  std::string header;
  std::string fileName;  // output directory in front
  std::vector<SpecialEntity> entities;
  bool newRow = true;  // the next sampling call starts a row

  // Rows per buffer for n points: 2097152 / (8 n + 40), at least 1.
  static std::int32_t CapacityFor(std::int32_t pointCount);
  // Allocates rows 1..capacity of n + 1 slots and empties the buffer.
  void AllocateRows(std::int32_t rowCapacity);
};

class SpecialOutputClass : public teilmodellklasse, public BufferedRows {
 public:
  // Failures go to error: the codes of Part-specific checks, 104 for any
  // other failure while the files are built. A failing base construction
  // also rethrows its code.
  SpecialOutputClass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                     std::int32_t registryCapacity, const std::string& sectionName,
                     std::int32_t subStepCount, const SubmodelSettings& settings);

  // subStepCall 1 with sub-step j, or 0 and 0 at the end of the step.
  virtual void SampleSpecialOutputs(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                    std::int64_t month, std::int64_t year, std::int32_t subStepCall,
                                    std::int32_t subStep);
  void SampleSpecialFile(SpecialOutputFile& file, std::int64_t minute, std::int64_t hour,
                         std::int64_t day, std::int64_t month, std::int64_t year,
                         std::int32_t subStepCall, std::int32_t subStep);
  // Writes the entity's point values from slot firstSlot of the row and
  // returns the next free slot.
  std::int32_t SampleEntityValues(const SpecialEntity& entity, SpecialRow& row,
                                  std::int32_t firstSlot, std::int32_t subStepCall,
                                  std::int32_t subStep);
  // Collective in the MPI program: every process calls it for the same file
  // at the same time. Code 65 (on every process) when process 0 cannot open
  // the file; the rows then stay in the buffer.
  void FlushSpecialOutputFile(SpecialOutputFile& file);
  void FlushIfPending(SpecialOutputFile& file);
  // Writes the buffered rows of every file.
  virtual void FlushSpecialOutputs();
  // Process 0 appends the rows of every file whose step has ended; every
  // process empties its buffers alike. No collective.
  void WriteBufferedRows() override;
  void DestroySpecialFile(SpecialOutputFile& file);
  void DestroySpecialEntity(SpecialEntity& entity);
  void Release() override;

  // Pool slot of the short name, searching 1..999 up to the first free slot;
  // 0 when absent.
  int FindGridIndexByName(const std::string& name) const;
  // The directory in front of a name not starting with '/' or '~'; a result
  // above 2400 characters is logged and thrown as 1, never cut.
  std::string PrefixOutputPath(const std::string& directory, const std::string& name);

  // Whether a point series takes the grid of the pool slot after every
  // sub-step, and not only at the end of the step.
  bool SamplesEverySubStep(int slot) const;

  std::int32_t FileCount() const { return fileCount_; }
  std::vector<SpecialOutputFile>& Files() { return files_; }

 private:
  void ReadSection();
  // One block of the section, its first line included.
  std::string ReadFileBlock();
  SpecialOutputFile BuildSpecialFile(std::string block);
  SpecialEntity BuildSpecialEntity(const std::string& text);
  void CheckEntityPoints(const SpecialEntity& entity);
  void WriteSpecialHeader(const SpecialOutputFile& file);
  // The point's current value, or kSpecialMissingValue.
  double PointValue(const SpecialEntity& entity, std::int32_t point) const;
  bool OwnsCell(std::int32_t row, std::int32_t column) const;
  // Process 0 appends rows 1..rowCount; false when the file cannot be opened
  // (logged). The other processes do nothing.
  bool AppendRows(const SpecialOutputFile& file, std::int32_t rowCount);

  std::int32_t fileCount_ = 0;
  std::vector<SpecialOutputFile> files_;
};
