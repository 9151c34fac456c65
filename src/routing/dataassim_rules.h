#pragma once
// The rules of the data assimilation: a grid rule replaces a pool grid by the
// grid files of a list, a reservoir rule sets a lake's level from an observed
// series. Each rule reads its list strictly forward and applies a record at
// the step whose time key equals the record's.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "routing/abfluss.h"

class data_assimilation;
class DiagnosticsLog;
struct AssimilationAccount;

// Hours since 1970-01-01 00:00 of the date, shifted back by the whole hours
// between the start of a step and its time stamp. Hour 24 equals hour 0 of
// the next day; months and days outside their range roll over as a calendar
// does. Calendar arithmetic, so that keys do not depend on the time zone.
std::int64_t AssimilationTimeKey(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                 std::int32_t timeStepMinutes, double minToIntEndMinutes);

// New liquid and solid storages for a new total: the old liquid fraction is
// kept where there was solid storage, else the default liquid percentage
// splits the total.
struct SnowSplit {
  double liquid = 0.0;
  double solid = 0.0;
};
SnowSplit SplitSnowTotal(double liquid, double solid, double total, double defaultLiquidPercent);

// One record of a list file: its date and a grid file name or a value.
struct AssimilationRecord {
  std::int64_t year = 0, month = 0, day = 0, hour = 0;
  std::string fileName;
  double value = 0.0;
};

// A list file read line by line. "tarvel": a skipped line and four header
// lines, then blank-separated records. "bafu": three header lines, then
// records in fixed columns.
class AssimilationList {
 public:
  enum class Format { kTarvel, kBafu };
  enum class Read { kRecord, kEnd, kUnreadable };

  AssimilationList(DiagnosticsLog& log, bool valueRecords) : log_(log), valueRecords_(valueRecords) {}
  void SetFormat(Format format) { format_ = format; }
  // Opens the name as given; false when it cannot be opened.
  bool Open(const std::string& name);
  void ReadHeader();
  // The next record. The end of the file and an unreadable record leave the
  // record as it was; an unreadable line is logged as a WARNING. In
  // the bafu format withValue false reads only the date (ReadValue later).
  Read ReadRecord(AssimilationRecord& record, bool withValue = true);
  // The value of the last bafu line read.
  Read ReadValue(AssimilationRecord& record);
  void SkipLines(std::int32_t count);
  bool Readable() const { return readable_; }
  const std::string& HeaderText() const { return headerText_; }

 private:
  bool NextLine(std::string& line);
  Read ReadTarvelRecord(const std::string& line, AssimilationRecord& record);
  Read ReadBafuDate(const std::string& line, AssimilationRecord& record);
  Read Unreadable(const std::string& what);

  DiagnosticsLog& log_;
  Format format_ = Format::kTarvel;
  bool valueRecords_;  // a number after the date, else a grid file name
  std::ifstream in_;
  std::string name_;
  std::string line_;        // the last record line
  std::string headerText_;  // first header line of a bafu list
  std::int64_t lineNumber_ = 0;
  bool readable_ = false;
};

// What a rule knows of its module and of the model.
struct AssimilationContext {
  data_assimilation* module = nullptr;
  DiagnosticsLog* log = nullptr;
  std::int32_t timeStepMinutes = 0;
  double minToIntEndMinutes = 0.0;
  ModelDate startDate;
  std::int32_t processNumber = 0;
  // This process's rows and per row its columns (1..nrows).
  std::int32_t nrows = 0, ncols = 0, firstOwnRow = 0, lastOwnRow = -1;
  const ColumnRange* rowColumnRange = nullptr;
  double nodata = -9999.0;
  std::int32_t ruleNumber = 0;  // in the order of the section, from 1
};

class data_assimilation_entity {
 public:
  enum class Kind { kGrid, kReservoir };
  data_assimilation_entity(const AssimilationContext& context, Kind kind, std::string text);
  virtual ~data_assimilation_entity() = default;
  data_assimilation_entity(const data_assimilation_entity&) = delete;
  data_assimilation_entity& operator=(const data_assimilation_entity&) = delete;

  virtual void Apply(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                     std::int64_t year) = 0;
  Kind GetKind() const { return kind_; }
  // False once a record was unreadable or the list ended.
  bool Active() const { return nextKey_.has_value(); }

 protected:
  std::int64_t KeyOf(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) const;
  // The step's key equals the next record's.
  bool Due(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) const;
  // Reads the next record and its key; a failed read ends the rule.
  void Advance();
  // Skips the records dated before the run's start. monthDots logs a "."
  // whenever the month of a skipped record changes; datesOnly reads only the
  // dates of bafu records and the value of the record where it stops.
  void PositionAtStart(bool monthDots, bool datesOnly);
  // Reads the first record; returns how the read went.
  AssimilationList::Read ReadFirst(bool withValue);

  AssimilationContext context_;
  DiagnosticsLog& log_;
  Kind kind_;
  std::string text_;  // the rule's block
  AssimilationList list_;
  std::string listFileName_;
  AssimilationRecord record_;  // the next record
  std::int64_t startKey_ = 0;
  std::optional<std::int64_t> nextKey_;
};

class data_assimilation_grid_entity : public data_assimilation_entity {
 public:
  // Throws the rule's codes (1200, 1210 to 1216) and std::out_of_range for a
  // missing key.
  data_assimilation_grid_entity(const AssimilationContext& context, std::string text);
  void Apply(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
             std::int64_t year) override;
  const std::string& GridName() const { return gridName_; }
  // The water an applied record adds to or removes from the own cells goes
  // to the account (which outlives the rule).
  void BookChangesIn(AssimilationAccount& account) { account_ = &account; }

 private:
  // Pool slot of a grid the options need; absent: the entry and the code.
  int RequireOptionGrid(const char* name, int code, bool glacier);
  void SplitOwnCells();
  // The water a record replaces, per own cell: the target grid, or, when
  // the rule splits, the liquid and solid storages it splits into. Nodata
  // where the cell holds none.
  void OwnWater(std::vector<double>& water) const;
  void BookChanges(const std::vector<double>& before);

  std::string gridName_;
  int targetSlot_ = 0;
  bool haloRows_ = false;  // the target grid holds the rows next to the own ones
  bool wholeOnRoot_ = false;  // process 0 holds every row of the target grid
  bool split_ = false, glacier_ = false;
  double defaultLiquidPercent_ = 0.0;
  int liquidSlot_ = 0, solidSlot_ = 0;
  int glacierTotalSlot_ = 0, glacierSolidSlot_ = 0, glacierLiquidSlot_ = 0, glacierizedSlot_ = 0;
  AssimilationAccount* account_ = nullptr;
};

class data_assimilation_reservoir_entity : public data_assimilation_entity {
 public:
  // Throws the rule's codes (1200, 1205; 1220 also for a reservoir without a
  // level-volume table) and std::out_of_range for a missing key.
  data_assimilation_reservoir_entity(const AssimilationContext& context, std::string text,
                                     const ReservoirList& reservoirs);
  void Apply(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
             std::int64_t year) override;

 private:
  std::int32_t lakeNumber_ = 0;
  SP_class* reservoir_ = nullptr;
  double averageWaterTable_ = 0.0;  // read, no effect
  std::string format_ = "tarvel";
  std::int32_t skipRows_ = 0;
};
