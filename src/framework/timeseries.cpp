#include "framework/timeseries.h"

#include <algorithm>
#include <sstream>

namespace {

// Longest header line accepted; longer lines make the table unreadable.
constexpr std::size_t kMaxHeaderLineLength = 4095;
// A rest of the file shorter than this holds no further row (a final newline,
// a trailing blank line).
constexpr std::int64_t kMinRowBytes = 10;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// A header line names the date columns when it holds YY, MM, DD and HH. The
// names are stripped off the front four times (a run of Y/M/D/H letters, then
// blanks and tabs); a minute column follows when what is left starts with
// "mm" directly followed by a blank or tab, i.e. when more names follow.
bool DeclaresMinuteColumn(const std::string& line) {
  for (const char* name : {"YY", "MM", "DD", "HH"})
    if (line.find(name) == std::string::npos) return false;
  std::size_t p = 0;
  for (int i = 0; i < 4; ++i) {
    p = line.find_first_not_of("YMDH", p);
    if (p == std::string::npos) return false;
    p = line.find_first_not_of(" \t", p);
    if (p == std::string::npos) return false;
  }
  return line.compare(p, 2, "mm") == 0 && line.find_first_of(" \t", p) == p + 2;
}

}  // namespace

TimeSeriesReader::TimeSeriesReader(const std::string& fileName, int spare, std::uint64_t bytes) {
  ReadHeader(fileName, spare, bytes);
}

TimeSeriesReader::TimeSeriesReader(const std::string& fileName, std::uint64_t bytes)
    : TimeSeriesReader(fileName, 0, bytes) {}

int TimeSeriesReader::ReadHeader(const std::string& fileName, int /*spare*/, std::uint64_t bytes) {
  if (state_ != kNotRead) return headerResult_;
  fileName_ = fileName;
  byteBudget_ = bytes;
  minuteColumn_ = false;

  if (is_open()) close();
  open(fileName_, std::ios::in | std::ios::binary);
  if (!is_open()) {
    state_ = headerResult_ = kCannotOpen;
    return state_;
  }
  auto giveUp = [this](int code) {
    close();
    state_ = headerResult_ = code;
    return code;
  };

  int headerLines = 0;
  std::string line;
  while (!IsDigit(peek())) {
    if (!good()) return giveUp(kReadError);
    std::getline(*this, line);
    if (fail() || line.size() > kMaxHeaderLineLength) return giveUp(kReadError);
    ++headerLines;
    if (DeclaresMinuteColumn(line)) minuteColumn_ = true;
  }
  if (!good()) return giveUp(kReadError);

  const std::int64_t dataOffset = tellg();
  if (dataOffset < 0) {
    close();
    throw kPositionUnavailable;
  }

  // The first data row fixes the number of values per row.
  RowDateFields first;
  std::string rest;
  if (!ReadDateFields(first) || !std::getline(*this, rest)) {
    close();
    throw kFirstRowUnreadable;
  }
  std::istringstream restStream(rest);
  std::int64_t columns = 0;
  for (double v; restStream >> v;) ++columns;

  clear();
  seekg(0, std::ios::end);
  const std::int64_t fileSize = tellg();
  close();
  if (fileSize < 0) throw kPositionUnavailable;

  dataOffset_ = dataOffset;
  fileSize_ = fileSize;
  columns_ = columns;
  // At least one row per block: a smaller budget would never advance.
  const std::uint64_t rowBytes = 8 * static_cast<std::uint64_t>(columns) + 16;
  const std::uint64_t capacity = std::max<std::uint64_t>(1, byteBudget_ / rowBytes);
  dates_.assign(capacity, RowDateFields{});
  values_.assign(capacity * static_cast<std::uint64_t>(columns), 0.0);
  rowsInBlock_ = static_cast<std::int64_t>(capacity);

  state_ = kMoreRows;
  headerResult_ = headerLines;
  Refill();
  return headerLines;
}

bool TimeSeriesReader::ReadDateFields(RowDateFields& date) {
  *this >> date.year >> date.month >> date.day >> date.hour;
  if (minuteColumn_)
    *this >> date.minute;
  else
    date.minute = 0;
  return !fail();
}

std::int64_t TimeSeriesReader::ReadPosition() {
  // A number that ends the file leaves only the end-of-file flag, which
  // would make tellg() report failure.
  if (rdstate() == std::ios::eofbit) clear();
  return tellg();
}

void TimeSeriesReader::Refill() {
  cursor_ = 0;
  if (dates_.empty()) {
    // Buffers freed (or never made): nothing can be loaded any more.
    rowsInBlock_ = 0;
    state_ = kLastBlock;
    return;
  }
  if (is_open()) close();
  open(fileName_, std::ios::in | std::ios::binary);
  if (is_open()) seekg(dataOffset_);
  if (!is_open() || fail()) {
    // The table was readable when the header was read: losing it midway is
    // a failure of the table, not its end.
    if (is_open()) close();
    state_ = kReadError;
    rowsInBlock_ = 0;
    return;
  }

  const auto capacity = static_cast<std::int64_t>(dates_.size());
  std::int64_t row = 0;
  while (row < capacity) {
    cursor_ = row;
    if (fileSize_ - ReadPosition() < kMinRowBytes) {
      state_ = kLastBlock;
      break;
    }
    bool ok = ReadDateFields(dates_[row]);
    for (std::int64_t c = 0; ok && c < columns_; ++c)
      ok = static_cast<bool>(*this >> values_[row * columns_ + c]);
    if (!ok) {
      // Rows in block stay as they were; the cursor marks the failed row.
      state_ = kReadError;
      close();
      return;
    }
    ++row;
    if (row == capacity) state_ = kMoreRows;
  }
  rowsInBlock_ = row;
  cursor_ = 0;
  dataOffset_ = ReadPosition();
  close();
}

void TimeSeriesReader::Next() {
  if (cursor_ < rowsInBlock_ - 1)
    ++cursor_;
  else if (state_ == kMoreRows)
    Refill();
  else
    state_ = kEndOfData;
}

void TimeSeriesReader::SetCursor(std::int64_t n) {
  if (n >= -1 && n <= rowsInBlock_) cursor_ = n;
}

void TimeSeriesReader::MoveCursor(std::int64_t delta) {
  std::int64_t target = 0;
  if (!__builtin_add_overflow(cursor_, delta, &target)) SetCursor(target);
}

void TimeSeriesReader::RowDate(int& year, int& month, int& day, int& hour, int& minute) const {
  if (!CursorOnRow()) {
    year = month = day = hour = minute = 0;
    return;
  }
  const RowDateFields& d = dates_[cursor_];
  year = static_cast<int>(d.year);
  month = static_cast<int>(d.month);
  day = static_cast<int>(d.day);
  hour = static_cast<int>(d.hour);
  minute = static_cast<int>(d.minute);
}

double TimeSeriesReader::Value(int column) const {
  if (column < 0 || column >= columns_ || !CursorOnRow()) return kMissingValue;
  return values_[cursor_ * columns_ + column];
}

void TimeSeriesReader::FreeBuffers() {
  std::vector<RowDateFields>().swap(dates_);
  std::vector<double>().swap(values_);
  rowsInBlock_ = 0;
  cursor_ = 0;
}
