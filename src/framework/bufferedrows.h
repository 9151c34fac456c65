#pragma once
// Every output table that keeps rows in memory before appending them enters
// itself here, so that the rows reach the file on every way a run ends and
// at least once per model day, not only when the buffer is full.

#include <cstdint>

class DiagnosticsLog;

class BufferedRows {
 public:
  // Appends the complete rows that this process holds and empties the
  // buffer; throws the writer's code. Never a collective operation: it also
  // runs on a process that fails alone.
  virtual void WriteBufferedRows() = 0;

 protected:
  BufferedRows();
  // A copy is a table of its own; the source stays entered.
  BufferedRows(const BufferedRows&);
  BufferedRows& operator=(const BufferedRows&) { return *this; }
  ~BufferedRows();
};

// Every entered table, in the order they were made; the first code raised
// is thrown after the others have written.
void WriteAllBufferedRows();
// The same on the way out of a failed or stopped run: a table that cannot
// write is passed over (its writer has logged why), the others still write.
void WriteAllBufferedRowsBeforeExit() noexcept;

// Writes every table after the first step of each new model day, so that a
// process that is killed loses at most a day of rows.
class DailyRowWrites {
 public:
  void AfterStep(std::int64_t year, std::int64_t month, std::int64_t day);

 private:
  bool started_ = false;
  std::int64_t lastDay_ = 0;
};
