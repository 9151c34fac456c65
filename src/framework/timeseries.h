#pragma once
// Forward reader of dated text tables (inflow series, observed discharge,
// former-run results): a date and time in the first columns, then any number
// of values. Only one block of rows is held; each refill reopens the file at
// the saved offset, so no handle stays open between model steps.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class TimeSeriesReader : public std::fstream {
 public:
  // Values of `State()`.
  static constexpr int kNotRead = 0;
  static constexpr int kMoreRows = 1;     // the file may hold further rows
  static constexpr int kLastBlock = 2;    // the end of the file was met
  static constexpr int kCannotOpen = 3;
  static constexpr int kEndOfData = 4;    // `Next` went past the last row
  static constexpr int kReadError = 5;

  // Thrown as int, without a message, when the file position cannot be taken
  // or the first data row cannot be read; the state then stays 0.
  static constexpr int kFirstRowUnreadable = 201;
  static constexpr int kPositionUnavailable = 202;

  static constexpr double kMissingValue = -9999.0;

  TimeSeriesReader() = default;
  // `spare` is not used; callers pass 0. The caller inspects `State()`.
  TimeSeriesReader(const std::string& fileName, int spare, std::uint64_t bytes);
  TimeSeriesReader(const std::string& fileName, std::uint64_t bytes);
  TimeSeriesReader(const TimeSeriesReader&) = delete;
  TimeSeriesReader& operator=(const TimeSeriesReader&) = delete;

  // Reads the header and the first block; only in state 0. Returns the number
  // of header lines (the file line number of the current row is this plus
  // the row count), or 3 or 5, which also become the state.
  int ReadHeader(const std::string& fileName, int spare, std::uint64_t bytes);
  void Refill();
  void Next();
  // Accept -1 (before the first row) up to the rows in the block; anything
  // else leaves the cursor where it is.
  void SetCursor(std::int64_t n);
  void MoveCursor(std::int64_t delta);
  void RowDate(int& year, int& month, int& day, int& hour, int& minute) const;
  // Column 0 is the first value after the date fields.
  double Value(int column) const;
  void FreeBuffers();

  int State() const { return state_; }
  std::int64_t Columns() const { return columns_; }
  const std::string& FileName() const { return fileName_; }
  bool HasMinuteColumn() const { return minuteColumn_; }
  std::int64_t Cursor() const { return cursor_; }
  std::int64_t RowsInBlock() const { return rowsInBlock_; }
  std::int64_t Capacity() const { return static_cast<std::int64_t>(dates_.size()); }

 private:
  struct RowDateFields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  };

  bool ReadDateFields(RowDateFields& date);
  std::int64_t ReadPosition();
  bool CursorOnRow() const { return cursor_ >= 0 && cursor_ < rowsInBlock_; }

  std::string fileName_;
  std::vector<RowDateFields> dates_;
  std::vector<double> values_;  // row after row, `columns_` per row
  std::uint64_t byteBudget_ = 0;
  std::int64_t cursor_ = 0;
  std::int64_t rowsInBlock_ = 0;
  std::int64_t columns_ = 0;
  bool minuteColumn_ = false;
  std::int64_t fileSize_ = 0;
  std::int64_t dataOffset_ = 0;
  int state_ = kNotRead;
  int headerResult_ = 0;
};
