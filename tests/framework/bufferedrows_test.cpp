// The register of tables with rows in memory: the writes on the way out of
// a run and once per model day.

#include "framework/bufferedrows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A table that notes its writes in a shared record; a failing one throws
// its code instead.
class NotingTable : public BufferedRows {
 public:
  NotingTable(std::vector<std::string>& record, std::string name, int failure = 0)
      : record_(record), name_(std::move(name)), failure_(failure) {}
  void WriteBufferedRows() override {
    if (failure_ != 0) throw failure_;
    record_.push_back(name_);
  }

 private:
  std::vector<std::string>& record_;
  std::string name_;
  int failure_;
};

TEST(BufferedRows, AFailingTableStopsNeitherTheOthersNorTheFirstCode) {
  std::vector<std::string> written;
  NotingTable first(written, "first");
  NotingTable failing(written, "failing", 65);
  NotingTable alsoFailing(written, "also failing", 15);
  NotingTable last(written, "last");
  try {
    WriteAllBufferedRows();
    FAIL() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 65);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"first", "last"}));

  written.clear();
  WriteAllBufferedRowsBeforeExit();
  EXPECT_EQ(written, (std::vector<std::string>{"first", "last"}));
}

TEST(BufferedRows, TablesLeaveWhenDestroyedAndCopiesAreTablesOfTheirOwn) {
  std::vector<std::string> written;
  NotingTable kept(written, "kept");
  {
    NotingTable gone(written, "gone");
    NotingTable copy(kept);
    WriteAllBufferedRows();
    EXPECT_EQ(written, (std::vector<std::string>{"kept", "gone", "kept"}));
  }
  written.clear();
  WriteAllBufferedRows();
  EXPECT_EQ(written, (std::vector<std::string>{"kept"}));
}

// Hourly steps dated at their end: 1 June 01:00 .. 24:00, then 2 June.
TEST(BufferedRows, EveryTableWritesAfterTheFirstStepOfEachNewDay) {
  std::vector<std::string> written;
  NotingTable table(written, "table");
  DailyRowWrites daily;
  struct Step {
    int year, month, day;
    std::size_t writesAfter;
  };
  const Step steps[] = {{2020, 6, 1, 0}, {2020, 6, 1, 0}, {2020, 6, 2, 1}, {2020, 6, 2, 1},
                        {2020, 7, 2, 2}, {2021, 7, 2, 3}, {2021, 7, 2, 3},
                        // A SpinUp repetition starts the period again.
                        {2020, 6, 1, 4}};
  for (const Step& step : steps) {
    daily.AfterStep(step.year, step.month, step.day);
    EXPECT_EQ(written.size(), step.writesAfter) << step.year << "-" << step.month << "-" << step.day;
  }
}

}  // namespace
