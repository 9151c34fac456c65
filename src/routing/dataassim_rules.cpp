/*
 * Reads the rule texts and their list files and applies each record when the model reaches its
 * time. A rule's constructor reads its keys, opens the list, reads the first record and skips
 * those before the start of the run. From then on nextKey_ holds the hour of the waiting record:
 * Apply does nothing until the step's key equals it, then uses the record and moves on to the
 * next. An empty nextKey_, after the end of a list or a bad line, leaves the rule idle. A grid
 * rule reads the file its record names into the pool grid, while a reservoir rule turns an
 * observed level into a lake volume.
 */
#include "routing/dataassim_rules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/keyread.h"
#include "framework/strips.h"
#include "routing/dataassim.h"
#include "routing/speicher.h"

namespace {

constexpr const char* kHead = "FATAL: \n---------------------- error in data assimilation model ------------------- \n";
constexpr const char* kFoot = "\n-----------------------------------------------------------------------\n";
constexpr const char* kNotAvailable =
    " not available as grid in the actual model configuration\n"
    "-----------------------------------------------------------------------\n";
constexpr const char* kGlacierNotAvailable =
    " not available as grid in the actual model configuration\n"
    "set \"weighing-by-glacierized-fraction\" to false when glacier model is inactive \n"
    "-----------------------------------------------------------------------\n";

// Fixed columns of a bafu record, counted from 0: first character and width.
constexpr std::pair<std::size_t, std::size_t> kBafuYear{22, 4}, kBafuMonth{27, 2}, kBafuDay{30, 2},
    kBafuHour{33, 2}, kBafuValue{39, 9};
// This is the end of the value column, 39 + 9, so a line that passes the length test holds all the
// columns in full.
constexpr std::size_t kBafuLineLength = 48;

// Dates beyond this many years, months, days or hours are not converted:
// their keys would overflow.
constexpr std::int64_t kLargestDateField = 100000000;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days from 1970-01-01 to the first of the month (proleptic Gregorian).
std::int64_t DaysToMonthStart(std::int64_t year, std::int64_t month) {
  // The year must be carried before the month is reduced, as both lines start from the original
  // month. Month 14 of 2020 becomes February 2021.
  year += FloorDiv(month - 1, 12);
  month -= 12 * FloorDiv(month - 1, 12);
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  // Days from 1 March to the first of the month: (153 + 2) / 5 = 31 for April and (1530 + 2) / 5 =
  // 306 for January. The caller adds the day.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool Convertible(const AssimilationRecord& r) {
  for (const std::int64_t field : {r.year, r.month, r.day, r.hour})
    if (field > kLargestDateField || field < -kLargestDateField) return false;
  return true;
}

// A key that has a default when it is absent.
void ReadOptionalKey(const std::string& text, const char* key, std::string& target) {
  if (text.find(key) != std::string::npos) ReadKeyString(text, key, target);
}
void ReadOptionalKey(const std::string& text, const char* key, int& target) {
  if (text.find(key) != std::string::npos) ReadKeyInt(text, key, target);
}

// The rule's body: between its first "{" and the first "}" after it.
std::string RuleBody(const std::string& text) {
  // The block is cut from a copy, so the rule's own text stays as it was.
  std::string rest = text;
  return ExtractBraceBlock(rest);
}

// The options block: after the first "{" behind "options" to the end of the
// body; false without "options".
bool OptionsBlock(const std::string& body, std::string& options) {
  // An "options" word without a "{" behind it still counts as found but yields an empty text, so
  // the optional keys keep their defaults.
  const std::size_t word = body.find("options");
  if (word == std::string::npos) return false;
  const std::size_t open = body.find('{', word);
  options = open == std::string::npos ? std::string() : body.substr(open + 1);
  return true;
}

// An integer in the columns: blanks, an optional sign and at least one digit.
bool ColumnInteger(const std::string& line, std::pair<std::size_t, std::size_t> column, std::int64_t& value) {
  // The line must reach at least to the column's start, or substr throws; ReadBafuDate checks the
  // length first. Base 10 is given so that "08" reads as 8 and not as an octal number.
  const std::string text = line.substr(column.first, column.second);
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // Without a digit strtoll leaves end at the start of the text. In both failures value stays
  // unchanged.
  if (end == text.c_str() || errno == ERANGE) return false;
  value = number;
  return true;
}

}  // namespace

// Counts whole hours since 1970. With a step of 60 minutes and 0 minutes to the interval end the
// shift is 1, so hour 5 of 2 January 1970 gives 24 + 5 - 1 = 28. Steps shorter than an hour can
// share a key. The start, the records and the model times of a rule must all use the same shift,
// or they would no longer compare.
std::int64_t AssimilationTimeKey(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                 std::int32_t timeStepMinutes, double minToIntEndMinutes) {
  const auto shift = static_cast<std::int64_t>(std::trunc((timeStepMinutes - minToIntEndMinutes) / 60.0));
  return (DaysToMonthStart(year, month) + day - 1) * 24 + hour - shift;
}

// Where there is solid snow the new total keeps the present ratio: liquid 2, solid 8 and a total
// of 20 give 4 and 16. Otherwise the default percentage divides it, which also avoids dividing by
// zero in a cell without snow. The two parts add up to the total.
SnowSplit SplitSnowTotal(double liquid, double solid, double total, double defaultLiquidPercent) {
  if (solid > 0.0) {
    const double fraction = liquid / (solid + liquid);
    return {fraction * total, (1.0 - fraction) * total};
  }
  return {total * defaultLiquidPercent / 100.0, total * (100.0 - defaultLiquidPercent) / 100.0};
}

// ---------------------------------------------------------------------------
// List files

bool AssimilationList::Open(const std::string& name) {
  name_ = name;
  in_.open(name);
  readable_ = in_.is_open();
  return readable_;
}

bool AssimilationList::NextLine(std::string& line) {
  if (!readable_ || !std::getline(in_, line)) {
    // The state is kept: after a failed read each later call returns false as well, so loops over
    // the list come to an end.
    readable_ = false;
    return false;
  }
  // Header lines, blank lines and skipped lines count too, so a warning names the true line of the
  // file.
  ++lineNumber_;
  // A carriage return would otherwise count as a character in the length test of the fixed
  // columns.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void AssimilationList::ReadHeader() {
  std::string line;
  // A list that ends inside its header is no error here; the next ReadRecord then reports kEnd.
  const int lines = format_ == Format::kBafu ? 3 : 5;
  for (int i = 0; i < lines && NextLine(line); ++i)
    if (i == 0 && format_ == Format::kBafu) headerText_ = line;
}

void AssimilationList::SkipLines(std::int32_t count) {
  std::string line;
  for (std::int32_t i = 0; i < count && NextLine(line); ++i) {
  }
}

AssimilationList::Read AssimilationList::Unreadable(const std::string& what) {
  log_ << "WARNING: line " << static_cast<long long>(lineNumber_) << " of " << name_ << " " << what
       << "; no later record of this list is used" << "[end-entry]";
  // Ends the list for good. Returning kUnreadable from here lets the readers report a bad line and
  // leave in one statement.
  readable_ = false;
  return Read::kUnreadable;
}

// Passes over blank lines and keeps the line found in line_, so that ReadValue can fetch the value
// later when only the date was asked for. The tarvel format reads date and content together and
// does not look at withValue.
AssimilationList::Read AssimilationList::ReadRecord(AssimilationRecord& record, bool withValue) {
  std::string line;
  do {
    if (!NextLine(line)) return Read::kEnd;
  } while (line.find_first_not_of(" \t") == std::string::npos);
  line_ = line;
  if (format_ == Format::kTarvel) return ReadTarvelRecord(line, record);
  const Read date = ReadBafuDate(line, record);
  if (date != Read::kRecord || !withValue) return date;
  return ReadValue(record);
}

AssimilationList::Read AssimilationList::ReadTarvelRecord(const std::string& line, AssimilationRecord& record) {
  std::istringstream in(line);
  // Reading into a copy leaves the caller's record untouched when the line turns out to be bad.
  AssimilationRecord read = record;
  in >> read.year >> read.month >> read.day >> read.hour;
  // Lists of reservoir rules carry a number, those of grid rules a file name, which ends at the
  // first blank.
  if (valueRecords_) in >> read.value;
  else in >> read.fileName;
  if (in.fail() || !Convertible(read))
    return Unreadable(valueRecords_ ? "holds no date and value" : "holds no date and grid file name");
  record = std::move(read);
  return Read::kRecord;
}

AssimilationList::Read AssimilationList::ReadBafuDate(const std::string& line, AssimilationRecord& record) {
  if (line.size() < kBafuLineLength)
    return Unreadable("is shorter than " + std::to_string(kBafuLineLength) + " characters");
  AssimilationRecord read = record;
  if (!ColumnInteger(line, kBafuYear, read.year) || !ColumnInteger(line, kBafuMonth, read.month) ||
      !ColumnInteger(line, kBafuDay, read.day) || !ColumnInteger(line, kBafuHour, read.hour) || !Convertible(read))
    return Unreadable("holds no date in its columns");
  record = std::move(read);
  return Read::kRecord;
}

AssimilationList::Read AssimilationList::ReadValue(AssimilationRecord& record) {
  // The minimum keeps substr from throwing on a line that is too short; the empty text then counts
  // as holding no value.
  const std::string text = line_.substr(std::min(kBafuValue.first, line_.size()), kBafuValue.second);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return Unreadable("holds no value in its columns");
  record.value = value;
  return Read::kRecord;
}

// ---------------------------------------------------------------------------
// Rules

data_assimilation_entity::data_assimilation_entity(const AssimilationContext& context, Kind kind,
                                                   std::string text)
    : context_(context),
      log_(*context.log),
      kind_(kind),
      text_(std::move(text)),
      list_(*context.log, kind == Kind::kReservoir) {
  const ModelDate& s = context_.startDate;
  // The start goes through the same conversion as the records, so PositionAtStart can compare the
  // two directly.
  startKey_ = KeyOf(s.year, s.month, s.day, s.hour);
}

std::int64_t data_assimilation_entity::KeyOf(std::int64_t year, std::int64_t month, std::int64_t day,
                                             std::int64_t hour) const {
  return AssimilationTimeKey(year, month, day, hour, context_.timeStepMinutes, context_.minToIntEndMinutes);
}

// The test is for equality, not for a time already passed. Advancing right after use keeps a
// record from being applied again by further steps with the same hour key.
bool data_assimilation_entity::Due(std::int64_t hour, std::int64_t day, std::int64_t month,
                                   std::int64_t year) const {
  return nextKey_.has_value() && KeyOf(year, month, day, hour) == *nextKey_;
}

void data_assimilation_entity::Advance() {
  if (list_.ReadRecord(record_) == AssimilationList::Read::kRecord)
    nextKey_ = KeyOf(record_.year, record_.month, record_.day, record_.hour);
  else
    nextKey_.reset();
}

// Returns the outcome, so that the caller can tell a bad first line from a list without records;
// in both cases nextKey_ stays empty.
AssimilationList::Read data_assimilation_entity::ReadFirst(bool withValue) {
  list_.ReadHeader();
  const AssimilationList::Read read = list_.ReadRecord(record_, withValue);
  if (read == AssimilationList::Read::kRecord) nextKey_ = KeyOf(record_.year, record_.month, record_.day, record_.hour);
  return read;
}

// Skips records before the start of the run: with records at hours 10, 11 and 12 and a start at
// 12, the third one is left waiting. With datesOnly the values of skipped records are not parsed,
// so an unreadable value before the start does not end the list.
void data_assimilation_entity::PositionAtStart(bool monthDots, bool datesOnly) {
  bool dotted = false;
  while (nextKey_ && *nextKey_ < startKey_ && list_.Readable()) {
    // The month must be saved here, because the read below overwrites record_. A dot is logged
    // each time the month changes.
    const std::int64_t month = record_.month;
    if (list_.ReadRecord(record_, !datesOnly) != AssimilationList::Read::kRecord) {
      nextKey_.reset();
      break;
    }
    nextKey_ = KeyOf(record_.year, record_.month, record_.day, record_.hour);
    if (monthDots && record_.month != month) {
      log_ << ".";
      dotted = true;
    }
  }
  if (dotted) log_ << "[end-entry]";
  // line_ still holds the line of the record chosen above, so its value can be read now.
  if (nextKey_ && datesOnly && list_.ReadValue(record_) != AssimilationList::Read::kRecord) nextKey_.reset();
}

data_assimilation_grid_entity::data_assimilation_grid_entity(const AssimilationContext& context,
                                                             std::string text)
    : data_assimilation_entity(context, Kind::kGrid, std::move(text)) {
  data_assimilation& module = *context_.module;
  const std::string body = RuleBody(text_);
  ReadKeyString(body, "grid-ID", gridName_);
  targetSlot_ = module.FindGrid(gridName_);
  if (targetSlot_ == 0) {
    log_ << kHead << "entity " << gridName_ << kNotAvailable << "[end-entry]";
    throw 1210;
  }
  // A grid that holds the rows around a process's own gets them refreshed
  // after each read, and one that process 0 holds whole is read whole there;
  // the reads are collective, so every process must agree.
  const GridPoolEntry& target = module.GridPoolArray()[targetSlot_];
  const auto [firstHalo, lastHalo] = HaloRowRange(context_.firstOwnRow, context_.lastOwnRow, context_.nrows);
  // Processes other than 0 report 1 for the second entry, which leaves that decision to process 0.
  std::int64_t holds[2] = {target.firstRow <= firstHalo && target.lastRow >= lastHalo ? 1 : 0,
                           module.ProcessNumber() != 0 || (target.firstRow <= 1 && target.lastRow >= context_.nrows)};
  // The minimum works as a logical "and": a single process reporting 0 switches the option off
  // everywhere.
  if (module.ProcessCount() > 1) exchange::ReduceToAll(holds, 2, exchange::Reduction::kMin);
  haloRows_ = holds[0] != 0;
  wholeOnRoot_ = holds[1] != 0;
  ReadKeyString(body, "listfilename", listFileName_);

  std::string options;
  if (OptionsBlock(body, options)) {
    std::string word = "false";
    ReadOptionalKey(options, "split-into-liquid-and-solid", word);
    split_ = word == "true";
    // The word must be reset, because an absent key leaves it as it is and the answer of the
    // previous key would carry over.
    word = "false";
    ReadOptionalKey(options, "weighing-by-glacierized-fraction", word);
    glacier_ = word == "true";
    if (split_) {
      // Unlike the two switches this key has no default: once splitting is on, the percentage must
      // be given.
      ReadKeyDouble(options, "default-liquid-percentage", defaultLiquidPercent_);
      liquidSlot_ = RequireOptionGrid("snowstorage_liquid", 1211, false);
      solidSlot_ = RequireOptionGrid("snowstorage_solid", 1212, false);
    }
    if (glacier_) {
      glacierTotalSlot_ = RequireOptionGrid("TotalSnowStorage_onGlacier", 1214, true);
      glacierSolidSlot_ = RequireOptionGrid("SolidSnowStorage_onGlacier", 1215, true);
      glacierLiquidSlot_ = RequireOptionGrid("LiquidSnowStorage_onGlacier", 1216, true);
      glacierizedSlot_ = RequireOptionGrid("GlacierizedCells", 1214, true);
    }
  }

  if (!list_.Open(listFileName_)) {
    log_ << kHead << "error opening input list file " << listFileName_
         << " for grid-type data assimilation in entity " << gridName_ << kFoot << "[end-entry]";
    throw 1200;
  }
  // The outcome is not looked at: a list without a usable first record leaves the rule idle
  // instead of stopping the run.
  ReadFirst(true);
  PositionAtStart(false, false);
}

// Slot 0 means that the pool has no such grid. The caller passes the error code, and glacier
// selects the message that names the option to switch off.
int data_assimilation_grid_entity::RequireOptionGrid(const char* name, int code, bool glacier) {
  const int slot = context_.module->FindGrid(name);
  if (slot != 0) return slot;
  log_ << kHead << "entity " << name << (glacier ? kGlacierNotAvailable : kNotAvailable) << "[end-entry]";
  throw code;
}

void data_assimilation_grid_entity::Apply(std::int64_t, std::int64_t hour, std::int64_t day, std::int64_t month,
                                          std::int64_t year) {
  if (!Due(hour, day, month, year)) return;
  data_assimilation& module = *context_.module;
  std::vector<double> before;
  // The water must be taken before the read, which overwrites the pool grid in place.
  if (account_ != nullptr) OwnWater(before);
  double** grid = module.GridPoolArray()[targetSlot_].data;
  module.ReadGrid(record_.fileName.c_str(), &grid, 0, false, false, context_.nodata, false, wholeOnRoot_, false,
                  haloRows_);
  // Splitting comes before booking, because with this option the booked water is that of the
  // liquid and solid storages, which change just here.
  if (split_) SplitOwnCells();
  if (account_ != nullptr) BookChanges(before);
  // The record is given up last, since the read above still needs its file name.
  Advance();
}

void data_assimilation_grid_entity::OwnWater(std::vector<double>& water) const {
  data_assimilation& module = *context_.module;
  GridPoolEntry* const pool = module.GridPoolArray();
  double** const zone = pool[1].data;
  double** const regions = module.Division().regions;
  double** const target = pool[targetSlot_].data;
  double** const liquid = split_ ? pool[liquidSlot_].data : nullptr;
  double** const solid = split_ ? pool[solidSlot_].data : nullptr;
  const double nodata = context_.nodata;
  const int stride = context_.ncols + 1;
  // Cells start as nodata and keep it when they are not this process's own or lack a value, so
  // BookChanges can leave them out.
  water.assign(static_cast<std::size_t>(std::max(0, context_.lastOwnRow - context_.firstOwnRow + 1) * stride), nodata);
  for (int r = context_.firstOwnRow; r <= context_.lastOwnRow; ++r) {
    const ColumnRange range = ColumnsOf(context_.rowColumnRange, r, context_.ncols);
    for (int c = range.first; c <= std::min(range.last, context_.ncols); ++c) {
      if (!IsOwnBasinCell(zone, nodata, regions, context_.processNumber, r, c)) continue;
      double& w = water[static_cast<std::size_t>((r - context_.firstOwnRow) * stride + c)];
      // Without splitting the target grid is the store itself. With it the observed total is mere
      // input, and the water is the sum of the two storages.
      if (!split_) {
        w = target[r][c];
      } else if (liquid[r][c] != nodata && solid[r][c] != nodata) {
        w = liquid[r][c] + solid[r][c];
      }
    }
  }
}

void data_assimilation_grid_entity::BookChanges(const std::vector<double>& before) {
  std::vector<double> after;
  OwnWater(after);
  const double nodata = context_.nodata;
  for (int r = context_.firstOwnRow; r <= context_.lastOwnRow; ++r) {
    const ColumnRange range = ColumnsOf(context_.rowColumnRange, r, context_.ncols);
    for (int c = range.first; c <= std::min(range.last, context_.ncols); ++c) {
      const auto k = static_cast<std::size_t>((r - context_.firstOwnRow) * (context_.ncols + 1) + c);
      // Changes are added up, so several rules for one grid in the same step are all booked: 12 mm
      // before and 15 mm after add 3. A cell without a value on either side has no meaningful
      // difference.
      if (before[k] != nodata && after[k] != nodata) account_->At(r, c) += after[k] - before[k];
    }
  }
  account_->changed = true;
}

void data_assimilation_grid_entity::SplitOwnCells() {
  data_assimilation& module = *context_.module;
  GridPoolEntry* const pool = module.GridPoolArray();
  double** const zone = pool[1].data;
  // Without a division every cell of the domain is this process's.
  double** const regions = module.Division().regions;
  double** const total = pool[targetSlot_].data;
  double** const liquid = pool[liquidSlot_].data;
  double** const solid = pool[solidSlot_].data;
  const bool glacier = glacier_;
  double** const glacierTotal = glacier ? pool[glacierTotalSlot_].data : nullptr;
  double** const glacierSolid = glacier ? pool[glacierSolidSlot_].data : nullptr;
  double** const glacierLiquid = glacier ? pool[glacierLiquidSlot_].data : nullptr;
  double** const glacierized = glacier ? pool[glacierizedSlot_].data : nullptr;
  const double percent = defaultLiquidPercent_;
  const double nodata = context_.nodata;
  const int processNumber = context_.processNumber;
  const ColumnRange* const ranges = context_.rowColumnRange;
  const int ncols = context_.ncols;
#pragma omp parallel for schedule(runtime)
  // The rows can run in parallel because each pass reads and writes just the values of its own
  // cells.
  for (int r = context_.firstOwnRow; r <= context_.lastOwnRow; ++r) {
    const ColumnRange range = ColumnsOf(ranges, r, ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnBasinCell(zone, nodata, regions, processNumber, r, c)) continue;
      const double n = total[r][c];
      // Where the observation has no value there is nothing to split; the
      // storages keep the model's water instead of a multiple of nodata.
      if (n == nodata) continue;
      // Both parts are computed before either storage is written, as the ratio depends on the old
      // liquid and solid values.
      const SnowSplit off = SplitSnowTotal(liquid[r][c], solid[r][c], n, percent);
      liquid[r][c] = off.liquid;
      solid[r][c] = off.solid;
      if (!glacier) continue;
      // The snow on the glacier is split by its own ratio, but from the same observed total.
      const SnowSplit on = SplitSnowTotal(glacierLiquid[r][c], glacierSolid[r][c], n, percent);
      glacierLiquid[r][c] = on.liquid;
      glacierSolid[r][c] = on.solid;
      glacierTotal[r][c] = n;
      const double g = glacierized[r][c];
      // A fully glacierized cell keeps no snow in the ordinary storages, and a cell without ice,
      // below, none in the glacier ones. For fractions in between both sets hold the full total.
      if (g >= 1.0) liquid[r][c] = solid[r][c] = 0.0;
      if (g <= 0.0) glacierTotal[r][c] = glacierSolid[r][c] = glacierLiquid[r][c] = 0.0;
    }
  }
}

data_assimilation_reservoir_entity::data_assimilation_reservoir_entity(const AssimilationContext& context,
                                                                       std::string text,
                                                                       const ReservoirList& reservoirs)
    : data_assimilation_entity(context, Kind::kReservoir, std::move(text)) {
  const std::string body = RuleBody(text_);
  ReadKeyInt(body, "lake-ID", lakeNumber_);
  // Null entries in the list are passed over, and the lake is matched by its number, not by its
  // position.
  const auto found = std::find_if(reservoirs.begin(), reservoirs.end(),
                                  [&](const SP_class* r) { return r != nullptr && r->Number() == lakeNumber_; });
  if (found == reservoirs.end()) {
    log_ << kHead << "reservoir " << lakeNumber_
         << " as defined for data assimilation not found in the actual model configuration" << kFoot
         << "[end-entry]";
    throw 1220;
  }
  reservoir_ = *found;
  ReadKeyDouble(body, "AverageWaterTable", averageWaterTable_);
  ReadKeyString(body, "listfilename", listFileName_);
  // Without a level-volume table every observed level would read as an
  // empty lake, and each record would throw the reservoir's water away.
  if (!reservoir_->HasLakeTable()) {
    log_ << kHead << "data-assimilation rule " << context_.ruleNumber << " (listfilename " << listFileName_
         << ") sets the level of reservoir " << lakeNumber_
         << ", which has no lake and so no waterlevel-volume table: levels cannot be turned into volumes" << kFoot
         << "[end-entry]";
    throw 1220;
  }

  std::string options;
  if (OptionsBlock(body, options)) {
    ReadOptionalKey(options, "format", format_);
    // The format is searched for as part of the text. If both names occur, tarvel wins, because
    // the choice below tests for that name alone.
    if (format_.find("tarvel") == std::string::npos && format_.find("bafu") == std::string::npos) {
      log_ << kHead << "for reservoir " << lakeNumber_ << ": format " << format_ << "not defined " << kFoot
           << "[end-entry]";
      throw 1220;
    }
    ReadOptionalKey(options, "skiprows", skipRows_);
  }
  const bool bafu = format_.find("tarvel") == std::string::npos;
  list_.SetFormat(bafu ? AssimilationList::Format::kBafu : AssimilationList::Format::kTarvel);

  if (!list_.Open(listFileName_)) {
    log_ << kHead << "error opening input list file " << listFileName_
         << " for reservoir-type data assimilation for reservoir " << lakeNumber_ << kFoot << "[end-entry]";
    throw 1200;
  }
  // For bafu lists the first read takes the date alone, so a missing value in the first line is no
  // error at this point. A list that simply ends is accepted and leaves the rule idle.
  if (ReadFirst(!bafu) == AssimilationList::Read::kUnreadable) {
    log_ << kHead << "error reading datetime format in " << listFileName_
         << " for reservoir-type data assimilation for reservoir " << lakeNumber_ << kFoot << "[end-entry]";
    throw 1205;
  }
  PositionAtStart(true, bafu);
}

void data_assimilation_reservoir_entity::Apply(std::int64_t, std::int64_t hour, std::int64_t day,
                                               std::int64_t month, std::int64_t year) {
  if (!Due(hour, day, month, year)) return;
  // A value at or below nodata marks a gap: the reservoir keeps the model's level, but the record
  // is still used up below.
  if (record_.value > context_.nodata) {
    const double volume = reservoir_->LevelToVolume(record_.value);
    reservoir_->SetLakeFromVolume(volume);
    reservoir_->SetAssimilatedLevel(record_.value, volume);
  }
  // Thins out the list: with hourly records and 23 rows to skip, the next record read is the one
  // for the same hour a day later. Rows are skipped after a due record, not while the start is
  // being searched for.
  list_.SkipLines(skipRows_);
  Advance();
}
