// The routed-discharge table and the observed discharge it is compared with.
#include "framework/diaglog.h"
#include "routing/abfluss.h"

namespace {

constexpr std::uint64_t kObservedBufferBytes = 1000000;
// The window row that receives the start date's observation; the rows before it are filled with
// copies of it.
constexpr int kWindowShiftZeroRow = 10;
// Sixteen decimals: the routed flow less the soil's runoff shows what the
// rivers lost to the soil, a small difference of two flows; with three it
// was lost below the last digit.
constexpr std::int32_t kDischargeTablePrecision = 16;

// Years below 1000 are read as years of the 1900s ("98" is 1998).
std::int64_t FullYear(std::int64_t year) { return year < 1000 ? year + 1900 : year; }

}  // namespace

void abflussmodellklasse::CreateDischargeTable() {
  // Copies entries 0 to zoneCount_ inclusive. The pointer taken next refers into this vector, so
  // resizing the vector later would invalidate it.
  statisticsZones_.assign(zoneTable_, zoneTable_ + zoneCount_ + 1);
  statisticsZonesPointer_ = statisticsZones_.data();
  std::int32_t failure = 0;
  dischargeTable_ = std::make_unique<routstatistic>(
      failure, log_, registry_, registryCapacity_, nullptr, nrows_, ncols_, statisticsZonesPointer_,
      relativeAreas_.data(), zoneCount_, statisticsWriteCode_, kDischargeTablePrecision, statisticsFileName_,
      outputDirectory_, zoneOutputCount_, zoneOutputCodes_, timeStep_ < 60.0);
  // The title depends on the unit, so the unit has to be read before WriteHeader. It is found by
  // position, after two line ends have been skipped.
  SeekSection("[output_interval]", true);
  SkipRestOfLine(controlFile_.get());
  SkipRestOfLine(controlFile_.get());
  std::int32_t unit = 0;
  ReadControlValue(controlFile_.get(), "%d", unit, "unit of routed discharge for ", controlLine_);
  SetDischargeUnit(unit);
  // The table's constructor reports failure through this variable, which is checked before the
  // table is first used.
  if (failure != 0) throw failure;
  const char* title = dischargeUnit_ == 0   ? "routed discharge [mm per subbasin] "
                      : dischargeUnit_ == 1 ? "routed discharge [ m3 per sec ] "
                                            : "routed discharge (unknown measure)";
  dischargeTableEntry_ = dischargeTable_->WriteHeader(title, moduleName_, registry_, registryCapacity_);
}

// Copies the reader's current row and its date without moving on; AdvanceObserved does that.
// Columns count from 1 in the window and from 0 in the reader, so entry 0 stays unused and a
// column number of 0 can mean "no observation".
void abflussmodellklasse::ReadObservedRow(std::size_t windowRow) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  observedReader_.RowDate(year, month, day, hour, minute);
  observedDate_ = {minute, hour, day, month, FullYear(year)};
  std::vector<double>& row = observedWindow_[windowRow];
  for (std::int64_t c = 1; c <= observedColumnCount_; ++c)
    row[static_cast<std::size_t>(c)] = observedReader_.Value(static_cast<int>(c - 1));
}

void abflussmodellklasse::ObservedFileError(std::int64_t row) {
  log_ << "FATAL: error analysing or reading " << observedFileName_ << " at row " << row
       << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)"
       << "[end-entry]";
  throw 203;
}

// Moves the observed reader to its next row; the end of the file counts.
bool abflussmodellklasse::AdvanceObserved(std::int64_t& rowsRead, bool entryOpen) {
  observedReader_.Next();
  if (observedReader_.State() == TimeSeriesReader::kReadError) {
    // The caller's progress entry is closed first, so that the FATAL message starts an entry of
    // its own.
    if (entryOpen) log_ << "[end-entry]";
    ObservedFileError(rowsRead + 1);
  }
  if (observedReader_.State() == TimeSeriesReader::kEndOfData) {
    ++observedEndCounter_;
    return false;
  }
  ++rowsRead;
  return true;
}

// Opens the file, searches for the start date and fills the window from there. A file that cannot
// be opened only switches the comparison off, while one that cannot be read properly ends the run
// with 203.
void abflussmodellklasse::OpenObservedDischarge() {
  try {
    observedReader_.ReadHeader(observedFileName_, 0, kObservedBufferBytes);
  } catch (int) {
    ObservedFileError(1);
  }
  if (observedReader_.State() == TimeSeriesReader::kCannotOpen) {
    log_ << "INFO: error opening " << observedFileName_
         << "\nRouting will be done without comparison to observed discharge data!" << "[end-entry]";
    observedEndCounter_ = 10;
    comparisonFlag_ = 0;
    return;
  }
  if (observedReader_.State() == TimeSeriesReader::kReadError) ObservedFileError(1);
  observedOpen_ = true;
  observedEndCounter_ = 0;
  log_ << "INFO: looking for starting date in " << observedFileName_;
  observedColumnCount_ = observedReader_.Columns();
  // A column the file does not have becomes 0, and ObservedWater then reports no observation for
  // that subbasin instead of reading past the row.
  for (std::int32_t& column : observedColumns_)
    if (column > observedColumnCount_) column = 0;
  observedWindow_.assign(kObservedWindowRows,
                         std::vector<double>(static_cast<std::size_t>(observedColumnCount_) + 1, 0.0));

  // The search compares year, month, day and hour: observations carry no
  // minutes of their own.
  const ModelDate& start = settings_.startDate;
  std::int64_t& rowsRead = observedRowsRead_;
  // The header read already leaves the first data row current, so counting starts at 1.
  rowsRead = 1;
  std::int64_t lastDay = -1;
  for (;;) {
    ReadObservedRow(kWindowShiftZeroRow);
    // Writes a progress dot whenever the day of the month falls, as from 31 to 1. Starting lastDay
    // at -1 keeps the first row from printing one.
    if (observedDate_.day < lastDay) log_ << ".";
    lastDay = observedDate_.day;
    if (observedDate_.year == start.year && observedDate_.month == start.month && observedDate_.day == start.day &&
        observedDate_.hour == start.hour)
      break;
    if (!AdvanceObserved(rowsRead, true)) break;
  }
  log_ << "[end-entry]";
  // Row 10 was filled by the search, so its pass only moves the reader on; row 11 then takes the
  // row after the start date. Each pass leaves the reader one row ahead for the next.
  for (int r = kWindowShiftZeroRow; r < kObservedWindowRows; ++r) {
    if (r > kWindowShiftZeroRow) ReadObservedRow(static_cast<std::size_t>(r));
    AdvanceObserved(rowsRead, false);
  }
  // No earlier observations are kept, so the rows before the start repeat the start row and hold
  // usable values from the first step.
  for (int r = 0; r < kWindowShiftZeroRow; ++r) observedWindow_[static_cast<std::size_t>(r)] = observedWindow_[kWindowShiftZeroRow];
}
