#pragma once
// Zone statistics tables: per step, the cell values of a component become
// per-zone weighted means; lines of one or more steps are buffered and
// appended to a tab-separated text table. `routstatistic` serves routed
// discharge and closes its table with the efficiency criteria.

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/bufferedrows.h"
#include "framework/exactsum.h"
#include "framework/modelobj.h"
#include "framework/zonerecord.h"

class DiagnosticsLog;
struct StatisticsRegistryEntry;

// Bytes of buffered lines per table; a table writes when they are used up.
constexpr std::int64_t kZoneTableBufferBytes = 2097152;

class zonalstatistic : public BufferedRows {
 public:
  // failure: 0, or 1 when construction failed (the table then stays invalid
  // and writes nothing; the entry is logged). A code of 1000 or less switches
  // the table off. factorGrid ("RelCellArea") may be null. zoneTable is the
  // creator's pointer to records 0..zoneCount, read at every use.
  // listCodes holds the output list from element 1.
  zonalstatistic(std::int32_t& failure, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity, double** factorGrid, std::int32_t nrows,
                 std::int32_t ncols, ZoneRecord*& zoneTable, std::int32_t zoneCount,
                 std::int32_t code, std::int32_t precision, const std::string& fileName,
                 const std::string& outputDirectory, std::int32_t listCount,
                 const std::int32_t* listCodes, bool minutesColumn);
  virtual ~zonalstatistic() = default;
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  // Opens the table file with the fopen mode; 15 when it cannot be opened.
  virtual void Open(const char* mode);
  // 16 when closing fails.
  virtual void Close();
  // Appends the buffered lines.
  virtual void WriteLines();
  void WriteBufferedRows() override {
    if (valid_) WriteLines();
  }
  // One cell: row and column 1-based (the factor grid is used inside them).
  // Final, so that the calls in the cell loops are direct and inlined.
  virtual void AddValue(std::int32_t row, std::int32_t column, std::int32_t zone, double value,
                        double weight) final {
    if (mode_ < 0) return;
    ZoneRecord& record = (*zoneTable_)[zone];
    record.weightSum += weight;
    const double factor = CellFactor(row, column);
    const double factorWeight = factor * weight;
    const double weighted = weight * value * factor;
    record.factorWeightedSum += factorWeight;
    record.valueSum += weighted;
    const std::size_t at = 3 * static_cast<std::size_t>(zone);
    if (at + 2 >= addedPlain_.size()) return;
    AddExactly(at, weight);
    addedExact_[at + 1] += weighted;
    AddExactly(at + 2, factorWeight);
    addedPlain_[at] += weight;
    addedPlain_[at + 1] += weighted;
    addedPlain_[at + 2] += factorWeight;
  }
  // Adds from the threads of a parallel cell loop: PrepareThreadSums()
  // before the loop (for omp_get_max_threads() threads),
  // AddValueOnThread(omp_get_thread_num(), ...) in it and MergeThreadSums()
  // after it. Each thread sums into sums of its own, which
  // the merge adds up exactly, so the stored line (reduce > 0) is that of
  // the same AddValue calls in one loop, whatever the threads; the records'
  // plain sums between merge and line are then the threads' sums added up.
  // For tables whose lines are stored with reduce > 0 and whose records
  // nothing else reads in between. A zone outside 0..zone count is ignored.
  void PrepareThreadSums();
  void AddValueOnThread(int thread, std::int32_t row, std::int32_t column, std::int32_t zone, double value,
                        double weight) {
    if (mode_ < 0 || zone < 0 || zone >= threadZoneCount_) return;
    assert(thread >= 0 && static_cast<std::size_t>(thread) < threadSums_.size());
    ZoneSums& sums = threadSums_[static_cast<std::size_t>(thread)].zones[static_cast<std::size_t>(zone)];
    const double factor = CellFactor(row, column);
    const double factorWeight = factor * weight;
    const double weighted = weight * value * factor;
    sums.Add(0, weight);
    sums.exact[1] += weighted;
    sums.Add(2, factorWeight);
    sums.plain[0] += weight;
    sums.plain[1] += weighted;
    sums.plain[2] += factorWeight;
  }
  void MergeThreadSums();
  // The factor AddValue weighs the cell with: 1 without a factor grid or
  // value.
  double CellFactor(std::int32_t row, std::int32_t column) const {
    if (factorGrid_ != nullptr && row >= 1 && row <= nrows_ && column >= 1 && column <= ncols_) {
      const double f = factorGrid_[row][column];
      if (f > kFactorNodata) return f;
    }
    return 1.0;
  }
  // What AddValue adds for cells of weight 1 of one zone, summed beforehand
  // (on several threads, say): their number, the exact sum of their values
  // times their factors, and their factors, those of exactly 1 counted.
  struct UnitWeightCells {
    std::int64_t cells = 0;
    ExactSum weighted;
    ExactSum factors;
    std::int64_t unitFactors = 0;
  };
  // Adds them as AddValue would cell by cell: a line stored with reduce
  // takes the exact sums of what was added, so it is the same to the bit.
  void AddUnitWeightCells(std::int32_t zone, const UnitWeightCells& sums);
  // Starts a step: sums of records 0..zone count to 0.
  virtual void ResetZones();
  // Collective: the sums of records 0..zone count over all processes on
  // process 0 (the others keep theirs), the same whatever the division: what
  // AddValue added is summed exactly, unless something else wrote the record
  // since, whose value is then taken as it is.
  void ReduceZones();
  // Ends a step. reduce > 0 combines the sums of all processes on process 0
  // first (collective); the other processes keep no lines.
  virtual void StoreLine(std::int64_t year, std::int64_t month, std::int64_t day,
                         std::int64_t hour, std::int64_t minute, std::int32_t reduce);
  // Creates the file with its three header lines and enters the table in
  // the first free registry entry among the capacity. Returns that entry, or
  // -1 (full registry, table off, or a process other than 0).
  virtual std::int32_t WriteHeader(const std::string& name, const std::string& submodel,
                                   StatisticsRegistryEntry* registry, std::int32_t capacity);
  // Writes pending lines, frees the buffers and frees the registry entry.
  virtual void Release();

  // What a zone column shows when no value reached the zone (0 unless set):
  // tables that skip nodata cells show a zone of nodata cells as nodata.
  void SetEmptyZoneValue(double value) { emptyZoneValue_ = value; }

  bool IsOn() const { return mode_ >= 0; }
  bool IsValid() const { return valid_; }
  std::int32_t Mode() const { return mode_; }
  std::int32_t StepsPerLine() const { return stepsPerLine_; }
  const std::string& Path() const { return path_; }
  const std::string& InternalName() const { return internalName_; }
  std::int64_t LineCapacity() const { return lineCapacity_; }
  std::int64_t BufferedLines() const { return lineCount_; }
  // Values of the last stored line, from index 1, the total last.
  const std::vector<double>& LastLineValues() const { return block_.values; }

 protected:
  static constexpr double kFactorNodata = -9999.0;

  // The block a registry entry is copied from.
  struct RegistryBlock {
    std::int64_t columnCount = 0;
    std::vector<double> values;
    std::vector<double> second;
    std::vector<double> areas;
    std::vector<std::int64_t> codes;
  };
  void EnterBlock(StatisticsRegistryEntry& entry, RegistryBlock& block, const std::string& name);
  // First entry among the capacity whose value reference is empty, or -1.
  static std::int32_t FreeRegistryEntry(StatisticsRegistryEntry* registry, std::int32_t capacity,
                                        std::int32_t from);
  void ClearRegistryEntries();

  // Zone of printed column k (1-based), for modes 2, 4, 5 and 6.
  std::int32_t ColumnZone(std::int32_t k) const {
    return mode_ == 2 || mode_ == 4 ? k : listZones_[k];
  }
  // Zone columns printed in the header and the lines.
  std::int32_t PrintedColumns() const;
  bool IsMeanMode() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
  // The header lines; withTotal adds the total column.
  void WriteHeaderLines(const std::vector<double>& printedAreas, bool withTotal);
  // Steps 2 to 7 of a stored line; zoneValue gives the value of a zone.
  template <typename ZoneValue>
  void CombineLine(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                   std::int64_t minute, bool withTotal, bool storeZones, ZoneValue zoneValue);
  void AppendValue(double value);
  // Weights are mostly exactly 1: those are counted, which adds up to the
  // same exact sum at a fraction of the cost.
  void AddExactly(std::size_t at, double addend) {
    if (addend == 1.0)
      ++addedOnes_[at];
    else
      addedExact_[at] += addend;
  }
  void StartEntry(std::string& entry, std::int64_t year, std::int64_t month, std::int64_t day,
                  std::int64_t hour, std::int64_t minute) const;

  bool valid_ = false;
  bool minutesColumn_ = false;
  DiagnosticsLog& log_;
  ZoneRecord** zoneTable_ = nullptr;
  // Line buffer: five date fields per line, then the values of the line.
  std::vector<std::int64_t> lineDates_;
  std::vector<double> lineValues_;  // valuesStride_ per line, from index 1
  std::int64_t valuesStride_ = 0;
  RegistryBlock block_;
  std::string internalName_;
  std::int64_t lineCapacity_ = 0;
  std::int64_t lineCount_ = 0;
  std::int64_t valuesInLine_ = 0;
  double** factorGrid_ = nullptr;
  std::int32_t nrows_ = 0, ncols_ = 0;
  std::int32_t zoneCount_ = 0, precision_ = 0, mode_ = -1, stepsPerLine_ = 0;
  std::int32_t zoneColumns_ = 0;  // columns of a line besides the total
  std::int32_t listedColumns_ = 0;
  std::vector<std::int32_t> listCodes_;  // from index 1
  std::string path_;
  std::string outputDirectory_;
  double zoneValue_ = 0.0;
  double emptyZoneValue_ = 0.0;
  std::int32_t resetCount_ = 0;  // ResetZones calls since the last stored line
  std::vector<double> carryValue_, carryWeight_, carryFactorWeight_;
  std::vector<std::int32_t> listZones_;  // from index 1
  // What AddValue added since the last reset, per zone weight, value and
  // factor-weighted sums: exactly, and as the records' own sums add them
  // (they tell whether anything else wrote a record).
  std::vector<ExactSum> addedExact_;
  std::vector<std::int64_t> addedOnes_;  // addends of exactly 1 not in addedExact_
  std::vector<double> addedPlain_;
  // One thread's sums of AddValueOnThread for one zone: weight, weighted
  // value and factor weight, as the added ones hold them at 3 zone + k; the
  // zone's sums together, so that an addition touches one place.
  struct ZoneSums {
    double plain[3] = {};
    std::int64_t ones[3] = {};
    ExactSum exact[3];
    // As AddExactly: weights of exactly 1 are counted.
    void Add(int k, double addend) {
      if (addend == 1.0)
        ++ones[k];
      else
        exact[k] += addend;
    }
  };
  // Each thread's zones in their own allocation, apart from the other
  // threads'.
  struct ThreadSums {
    std::vector<ZoneSums> zones;
  };
  std::vector<ThreadSums> threadSums_;
  std::int32_t threadZoneCount_ = 0;  // zones the thread sums hold
  CFile file_;
  std::vector<StatisticsRegistryEntry*> enteredEntries_;
};

class routstatistic : public zonalstatistic {
 public:
  // Criteria sums of one time shift: six doubles per zone, zone j at 6 j:
  // error count, error sum, squared-error sum, observation count,
  // observation sum, squared-observation sum.
  using CriteriaSums = const double*;
  static constexpr int kShifts = 21;  // -10 .. +10 steps

  // zoneAreas (index = zone) is printed in the area line.
  routstatistic(std::int32_t& failure, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                std::int32_t registryCapacity, double** factorGrid, std::int32_t nrows,
                std::int32_t ncols, ZoneRecord*& zoneTable, const double* zoneAreas,
                std::int32_t zoneCount, std::int32_t code, std::int32_t precision,
                const std::string& fileName, const std::string& outputDirectory,
                std::int32_t listCount, const std::int32_t* listCodes, bool minutesColumn);

  // Enters the simulated block in the first free entry and the observed
  // block in the next one when that is free; returns the first, or -1.
  std::int32_t WriteHeader(const std::string& name, const std::string& submodel,
                           StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void Release() override;
  // Writes the pending lines and appends the criteria block.
  virtual void WriteCriteria(const CriteriaSums (&linear)[kShifts],
                             const CriteriaSums (&logarithmic)[kShifts]);
  virtual void Accumulate(std::int64_t year, std::int64_t month, std::int64_t day,
                          std::int64_t hour, std::int64_t minute);

  // Observed discharge per column, filled by the routing model.
  std::vector<double>& ObservedValues() { return observed_.values; }

  // 1 - (squared-error sum / (n - 1)) / observed variance: the Nash-Sutcliffe
  // efficiency for equal counts; 1 when the sums are too few.
  static double RSquare(const double* r);
  // 1 - error variance / observed variance; 1 when the sums are too few.
  static double VarianceCoefficient(const double* r);

 private:
  const double* zoneAreas_ = nullptr;
  RegistryBlock observed_;
  std::string observedName_;
};

// PrepareThreadSums and MergeThreadSums of several tables; null ones are
// left out.
void PrepareThreadSums(const std::vector<zonalstatistic*>& tables);
void MergeThreadSums(const std::vector<zonalstatistic*>& tables);

// A component's zone statistics table with its own zone records, which the
// table reads through `zones`: neither may move while the table lives.
struct OwnedZoneTable {
  std::vector<ZoneRecord> records;
  ZoneRecord* zones = nullptr;
  std::unique_ptr<zonalstatistic> table;

  // Records 0..zoneCount with the codes and relative areas of the zone
  // table (none when it is null) and empty sums.
  void TakeZones(const ZoneRecord* zoneTable, std::int32_t zoneCount) {
    records.assign(static_cast<std::size_t>(zoneCount > 0 ? zoneCount : 0) + 1, ZoneRecord{});
    for (std::int32_t z = 0; zoneTable != nullptr && z <= zoneCount; ++z) {
      records[static_cast<std::size_t>(z)].code = zoneTable[z].code;
      records[static_cast<std::size_t>(z)].relativeArea = zoneTable[z].relativeArea;
    }
    zones = records.data();
  }
  // Writes the pending lines and frees the table.
  void Release() {
    if (table) table->Release();
    table.reset();
  }
};
