// Routing-only runs: the total runoff per subbasin that a former run wrote
// into its statistics table is routed row by row, and the table's dates pace
// the run.
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "routing/abfluss.h"

namespace {

constexpr std::uint64_t kFormerRunBufferBytes = 1000000;
// The table's name stands on this line after "[unsatzon_model]".
constexpr int kFormerRunNameLine = 21;
// Stays in all five date fields when a process has no reader and no broadcast replaces it.
constexpr std::int64_t kNoDate = -9999;

// Years below 1000 are read as years of the 1900s ("98" is 1998).
std::int64_t FullYear(std::int64_t year) { return year < 1000 ? year + 1900 : year; }

// Both dates need their year in full form, since 98 and 1998 count as different here. Table rows
// get theirs through FormerRunRowDate.
bool SameMinute(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

// Fields are compared from the year down to the minute, and the first that differs decides:
// 1998-12-31 23:00 against 1999-01-01 00:00 is settled by the year alone and gives false. Equal
// dates give true.
bool NotBefore(const ModelDate& a, const ModelDate& b) {
  const std::int64_t x[] = {a.year, a.month, a.day, a.hour, a.minute};
  const std::int64_t y[] = {b.year, b.month, b.day, b.hour, b.minute};
  for (int i = 0; i < 5; ++i)
    if (x[i] != y[i]) return x[i] > y[i];
  return true;
}

// Strictly later: for equal dates the swapped comparison is true, so this returns false.
bool After(const ModelDate& a, const ModelDate& b) { return !NotBefore(b, a); }

// yearDigits is a minimum width that pads with zeros and does not cut, so 1998 with two digits
// still prints as 1998.
std::string FormatDate(const ModelDate& d, int yearDigits) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*lld-%.2lld-%.2lld %.2lld:%.2lld", yearDigits, static_cast<long long>(d.year),
                static_cast<long long>(d.month), static_cast<long long>(d.day), static_cast<long long>(d.hour),
                static_cast<long long>(d.minute));
  return text;
}

}  // namespace

// The three steps build on each other: the name is needed to open the table, and the open table to
// search for the start date. Any of them ends the set-up by throwing.
void abflussmodellklasse::InitRoutingOnlyMode() {
  const std::size_t tracerSlots = static_cast<std::size_t>(tracerCount_) + 1;
  formerRunInput_.assign(tracerSlots, std::vector<double>(static_cast<std::size_t>(zoneCount_) + 1, 0.0));
  formerRunRows_.clear();
  // The row pointers are taken only after the assign above, because resizing formerRunInput_ later
  // would leave them dangling. New table rows are written into the same vectors, so the pointers
  // stay valid from step to step.
  for (std::vector<double>& row : formerRunInput_) formerRunRows_.push_back(row.data());
  ReadFormerRunName();
  OpenFormerRun();
  FindFormerRunStart();
  routingInput_ = formerRunRows_.data();
}

void abflussmodellklasse::ReadFormerRunName() {
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << " (in initialize routingmode)" << "[end-entry]";
    throw 28;
  }
  SeekSection("[unsatzon_model]", true);
  for (int line = 1; line < kFormerRunNameLine; ++line) SkipRestOfLine(controlFile_.get());
  // Stands beside the name on the control line and is read only to take the pair apart; its value
  // is not used.
  std::int32_t writeCode = 0;
  ReadControlValuePair(controlFile_.get(), "%s%d", formerRunName_, writeCode, "name of the Qgstatfiles in ",
                       controlLine_);
  // The former run wrote its table into its output directory.
  ApplyDefaultPath(outputDirectory_, formerRunName_);
  // release() gives up ownership before the close, so the handle is not closed a second time, even
  // if fclose reports an error.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: control file \"" << controlFileName_ << "\" cannot be closed (in initialize routingmode)"
         << "[end-entry]";
    throw 11;
  }
}

// Does not return: callers rely on the throw and have no handling of their own after the call.
void abflussmodellklasse::FormerRunReadError() {
  log_ << "ERROR: error opening " << formerRunName_
       << "\nseparate routing with -mode:routing can only be done with valid input data as result of a former "
          "model run (total runoff for each subbasin)!"
       << "[end-entry]";
  throw 1400;
}

// A header that cannot be read shows up either as a thrown int or as a reader state; both end in
// the same message and code 1400.
void abflussmodellklasse::OpenFormerRun() {
  formerRunReader_ = std::make_unique<TimeSeriesReader>();
  try {
    formerRunReader_->ReadHeader(formerRunName_, 0, kFormerRunBufferBytes);
  } catch (int) {
    FormerRunReadError();
  }
  const int state = formerRunReader_->State();
  if (state == TimeSeriesReader::kCannotOpen || state == TimeSeriesReader::kReadError) FormerRunReadError();
}

// Gives the date of the row under the reader's cursor. Once TakeFormerRunRow has run, that is the
// row after the one being routed, whose date is in formerRunDate_. ModelDate is filled from the
// minute up to the year, the reverse of RowDate's arguments.
ModelDate abflussmodellklasse::FormerRunRowDate() const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  formerRunReader_->RowDate(year, month, day, hour, minute);
  return {minute, hour, day, month, FullYear(year)};
}

void abflussmodellklasse::FindFormerRunStart() {
  TimeSeriesReader& reader = *formerRunReader_;
  log_ << "INFO: looking for starting date in " << formerRunName_;
  // The table must have one column more than there are subbasins: 13 for 12 subbasins, of which
  // TakeFormerRunRow reads the first 12.
  if (reader.Columns() != zoneCount_ + 1) {
    log_ << "[end-entry]";
    log_ << "ERROR: error: number of expected columns in " << formerRunName_
         << " doesn't match the number of subbasins defined in the control file!" << "[end-entry]";
    throw 1410;
  }
  const ModelDate& start = settings_.startDate;
  std::int64_t lastDay = -1;
  bool found = false;
  for (;;) {
    const ModelDate row = FormerRunRowDate();
    // Adds a progress dot when the day number falls, as from 31 to 1 at a new month. The initial
    // -1 keeps the first row from adding one.
    if (row.day < lastDay) log_ << ".";
    lastDay = row.day;
    // The start date must be met to the minute; a start lying between two rows is not found, and
    // the search runs on to the end of the table.
    if (SameMinute(row, start)) {
      found = true;
      break;
    }
    reader.Next();
    if (reader.State() == TimeSeriesReader::kReadError) {
      // Ends the log entry that the search left open for its dots, so that the error gets an entry
      // of its own.
      log_ << "[end-entry]";
      FormerRunReadError();
    }
    if (reader.State() == TimeSeriesReader::kEndOfData || reader.Cursor() >= reader.RowsInBlock()) {
      ++formerRunEndCounter_;
      break;
    }
  }
  log_ << "[end-entry]";
  if (!found) {
    // After the end of the table the reader still shows its last row.
    log_ << "ERROR: error looking for start date " << FormatDate(start, 4)
         << " (run into error at actual position: " << FormatDate(FormerRunRowDate(), 2) << ") in "
         << formerRunName_ << "[end-entry]";
    throw 1420;
  }
  // Loads the start row as the first input and leaves the reader on the row after it.
  TakeFormerRunRow();
}

// Afterwards formerRunDate_ and the water values belong to the row just taken, while the reader
// already stands one row ahead. The date and values must therefore be copied before Next().
void abflussmodellklasse::TakeFormerRunRow() {
  TimeSeriesReader& reader = *formerRunReader_;
  formerRunDate_ = FormerRunRowDate();
  std::vector<double>& water = formerRunInput_[0];
  // Subbasins count from 1 and table columns from 0, so subbasin 3 takes column 2; element 0 is
  // not written.
  for (std::int32_t i = 1; i <= zoneCount_; ++i) water[static_cast<std::size_t>(i)] = reader.Value(i - 1);
  reader.Next();
  // A row that cannot be read is not the end of the table: the run would
  // stop early and look complete.
  if (reader.State() == TimeSeriesReader::kReadError) FormerRunReadError();
  formerRunHasNext_ = reader.State() != TimeSeriesReader::kEndOfData && reader.Cursor() < reader.RowsInBlock();
}

// Does nothing on a process without a reader. After the last row it only raises the end counter,
// so the last values and date remain in place.
void abflussmodellklasse::ReadFormerRunRow() {
  if (!formerRunReader_) return;
  if (!formerRunHasNext_) {
    ++formerRunEndCounter_;
    return;
  }
  TakeFormerRunRow();
}

// True when the run has to stop: no row follows, the current row has reached the end date, or the
// next row would pass it. With daily rows at 00:00 and an end date of 31 December 12:00, the row
// of 31 December is the last, as the next one lies after the end.
bool abflussmodellklasse::IsReaderAtModelDate() {
  std::int64_t atEnd = 1;
  // A table whose rows miss the end date must not carry the run past it.
  if (formerRunReader_)
    atEnd = !formerRunHasNext_ || NotBefore(formerRunDate_, EndDate()) || After(FormerRunRowDate(), EndDate()) ? 1 : 0;
  // Every process has to get the same answer, or some would leave the time loop while others wait
  // for them. All must therefore make this call in each step.
  if (routingOnly_ && processCount_ > 1) exchange::Broadcast(&atEnd, 1);
  return atEnd != 0;
}

// Hands out the date of the row being routed, not that of the row under the cursor. In a
// routing-only run on several processes it is a collective call, like IsReaderAtModelDate.
void abflussmodellklasse::GetReaderDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                                        std::int64_t& month, std::int64_t& year) {
  std::int64_t date[5] = {kNoDate, kNoDate, kNoDate, kNoDate, kNoDate};
  if (formerRunReader_) {
    const ModelDate& d = formerRunDate_;
    date[0] = d.minute, date[1] = d.hour, date[2] = d.day, date[3] = d.month, date[4] = d.year;
  }
  if (routingOnly_ && processCount_ > 1) exchange::Broadcast(date, 5);
  minute = date[0], hour = date[1], day = date[2], month = date[3], year = date[4];
}

void abflussmodellklasse::FreeFormerRunName() { std::string().swap(formerRunName_); }
