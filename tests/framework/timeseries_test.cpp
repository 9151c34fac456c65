/*
 * Tests a reader that loads text tables of dated rows in blocks limited by a byte budget. Opening
 * a table counts its header lines and loads the first block, so the cursor stands on the first row
 * before any step. Next() walks through the block and refills it past the last row, while State()
 * tells whether more rows may follow, the last block is loaded, the data has ended or reading
 * failed. The tests write small tables into the working directory under names they reuse, and
 * check state, cursor and values after each kind of step.
 */
#include "framework/timeseries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "support/tools.h"

using testsupport::WriteFile;

namespace {

// Runs a shell command and returns its standard output.
std::string CommandOutput(const std::string& command) {
  // The output goes through one fixed file that the next call overwrites. A failing command is
  // recorded as a test failure, but the file is still read.
  EXPECT_EQ(testsupport::RunCommand(command + " > command_output.txt"), 0) << command;
  return testsupport::ReadFile("command_output.txt");
}

// The int a call throws, or -1 when it throws nothing.
template <typename F>
int ThrownCode(F call) {
  // Only an int is caught; another exception type passes through and fails the test in GoogleTest.
  // The codes expected here are positive, so -1 cannot be mistaken for one.
  try {
    call();
  } catch (int code) {
    return code;
  }
  return -1;
}

// A table text with what the reader must find in it. firstMinute and firstValue together show
// whether the fifth number of a row was taken as the minute or as a value.
struct HeaderCase {
  const char* what;
  const char* table;
  int headerLines;
  bool minuteColumn;
  std::int64_t columns;
  int firstMinute;
  double firstValue;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class TimeSeriesHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TimeSeriesHeader, RecognisesMinuteColumnAndCountsValues) {
  const HeaderCase& c = GetParam();
  WriteFile("table.txt", c.table);
  TimeSeriesReader reader;
  EXPECT_EQ(reader.ReadHeader("table.txt", 0, 100000), c.headerLines);
  // The table has at most two rows, so the first block already holds all of it and no step is
  // needed to reach this state.
  EXPECT_EQ(reader.State(), TimeSeriesReader::kLastBlock);
  EXPECT_EQ(reader.HasMinuteColumn(), c.minuteColumn);
  EXPECT_EQ(reader.Columns(), c.columns);
  int y, mo, d, h, mi;
  reader.RowDate(y, mo, d, h, mi);
  EXPECT_EQ(y, 2000);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(mi, c.firstMinute);
  EXPECT_DOUBLE_EQ(reader.Value(0), c.firstValue);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TimeSeriesHeader,
    ::testing::Values(
        HeaderCase{"blanks", "YY MM DD HH mm Q1 Q2\n2000 1 2 6 30 1.5 2.5\n", 1, true, 2, 30, 1.5},
        HeaderCase{"tabs", "YY\tMM\tDD\tHH\tmm\tQ1\tQ2\n2000\t1\t2\t6\t30\t1.5\t2.5\n", 1, true, 2, 30, 1.5},
        // Nothing named after "mm": the minute is read as the first value.
        HeaderCase{"minute name alone", "YY MM DD HH mm\n2000 1 2 6 30 1.5\n", 1, false, 2, 0, 30.0},
        HeaderCase{"no minute name", "gauge 7\nYY MM DD HH Q1\n2000 1 2 6 1.5\n", 2, false, 1, 0, 1.5},
        HeaderCase{"date names only", "YY MM DD HH  \n2000 1 2 6 1.5\n", 1, false, 1, 0, 1.5},
        HeaderCase{"no header", "2000 1 2 6 1.5 2.5 3.5\n2000 1 2 7 1 2 3\n", 0, false, 3, 0, 1.5}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique: "no header" becomes "no_header".
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// Oracle: awk over the fixture (row count and column sums).
TEST(TimeSeriesReader, ReadsFixtureTableLikeAwk) {
  TARVEL_NEED_PROGRAMS("mawk", "awk");
  const std::string path = testsupport::DataPath("framework/inflow_zl3.txt");
  // The fixture has two header lines and five date columns, so $6 and $7 are value columns 0 and
  // 1. The sums are printed with six decimals; data with finer digits could be rounded by up to
  // 5e-7, far beyond the 1e-9 tolerance below.
  std::istringstream expected(
      CommandOutput("awk 'NR>2{q+=$6; t+=$7} END{printf \"%d %.6f %.6f\", NR-2, q, t}' " + path));
  int expectedRows = 0;
  double expectedQ = 0, expectedT = 0;
  expected >> expectedRows >> expectedQ >> expectedT;

  TimeSeriesReader reader(path, 0, 1000000);
  ASSERT_EQ(reader.State(), TimeSeriesReader::kLastBlock);
  ASSERT_TRUE(reader.HasMinuteColumn());
  ASSERT_EQ(reader.Columns(), 2);
  int rows = 0;
  double q = 0, t = 0;
  // The value is read before stepping because the first row is already current. Calling Next()
  // first would lose it.
  for (; reader.State() != TimeSeriesReader::kEndOfData; reader.Next()) {
    q += reader.Value(0);
    t += reader.Value(1);
    ++rows;
  }
  EXPECT_EQ(rows, expectedRows);
  EXPECT_NEAR(q, expectedQ, 1e-9);
  EXPECT_NEAR(t, expectedT, 1e-9);
  int y, mo, d, h, mi;
  reader.RowDate(y, mo, d, h, mi);  // the cursor stays on the last row
  EXPECT_EQ(h, 17);
  EXPECT_EQ(mi, 30);
}

// Capacity: floor(1000000 / (8 * 10 + 16)) = 10416 rows per block.
TEST(TimeSeriesReader, BlockOfTenValueRowsHolds10416RowsAndRefillsAtTheNext) {
  TARVEL_NEED_PROGRAMS("mawk", "awk");
  // Value c of row i is i + c/10, so a number names its own row and column: 10417.9 is V9 of row
  // 10417. The 21000 rows fill two blocks of 10416 and leave 168 for a third.
  testsupport::RunCommand(
      "awk 'BEGIN{print \"YY MM DD HH mm V0 V1 V2 V3 V4 V5 V6 V7 V8 V9\";"
      " for(i=1;i<=21000;i++){printf \"%d %d %d %d %d\", 1990+int(i/8760), 1+int(i/720)%12,"
      " 1+int(i/24)%30, i%24, 0; for(c=0;c<10;c++) printf \" %.2f\", i+c/10; printf \"\\n\"}}'"
      " > long.txt");
  // The exit status of the generator is not looked at, so this count of one header line and 21000
  // rows is what stops the test when the table is incomplete.
  ASSERT_EQ(CommandOutput("wc -l < long.txt"), "21001\n");
  std::istringstream row10417(CommandOutput("awk 'NR==10418' long.txt"));
  int ey, emo, ed, eh, emi;
  double ev0;
  row10417 >> ey >> emo >> ed >> eh >> emi >> ev0;

  TimeSeriesReader reader("long.txt", 1000000);
  ASSERT_EQ(reader.State(), TimeSeriesReader::kMoreRows);
  EXPECT_EQ(reader.Capacity(), 10416);
  EXPECT_EQ(reader.RowsInBlock(), 10416);
  // 10415 steps from row 0 reach the last row of the block without triggering the refill.
  for (int i = 1; i < 10416; ++i) reader.Next();
  EXPECT_EQ(reader.Cursor(), 10415);
  EXPECT_DOUBLE_EQ(reader.Value(0), 10416.0);

  reader.Next();
  EXPECT_EQ(reader.Cursor(), 0);
  int y, mo, d, h, mi;
  reader.RowDate(y, mo, d, h, mi);
  EXPECT_EQ(y, ey);
  EXPECT_EQ(mo, emo);
  EXPECT_EQ(d, ed);
  EXPECT_EQ(h, eh);
  EXPECT_DOUBLE_EQ(reader.Value(0), ev0);
  EXPECT_DOUBLE_EQ(reader.Value(9), 10417.9);

  // Counting starts at 10417 because the reader already stands on that row.
  int rows = 10417;
  for (reader.Next(); reader.State() != TimeSeriesReader::kEndOfData; reader.Next()) ++rows;
  EXPECT_EQ(rows, 21000);
  EXPECT_DOUBLE_EQ(reader.Value(0), 21000.0);
}

TEST(TimeSeriesReader, MissingFileGivesStateThreeWithoutException) {
  TimeSeriesReader byConstructor("no_such_table.txt", 0, 1000000);
  EXPECT_EQ(byConstructor.State(), TimeSeriesReader::kCannotOpen);
  EXPECT_EQ(byConstructor.FileName(), "no_such_table.txt");

  TimeSeriesReader byHeader;
  // On success the result is the number of header lines, on failure a state number. A result of 3
  // can therefore also mean three header lines, and State() tells the two apart.
  EXPECT_EQ(byHeader.ReadHeader("no_such_table.txt", 0, 100000), 3);
  EXPECT_EQ(byHeader.State(), TimeSeriesReader::kCannotOpen);
  byHeader.Next();  // callers may still step; nothing is read
  EXPECT_DOUBLE_EQ(byHeader.Value(0), TimeSeriesReader::kMissingValue);
}

TEST(TimeSeriesReader, ColumnsOutsideTheTableReadMissingValue) {
  WriteFile("t.txt", "YY MM DD HH Q1 Q2\n2000 1 1 0 4.5 5.5\n");
  TimeSeriesReader reader("t.txt", 0, 1000000);
  // Columns count from 0 after the date, so -1 and 2 lie just outside Q1 and Q2. The literal pins
  // the value of the missing marker itself.
  EXPECT_DOUBLE_EQ(reader.Value(-1), -9999.0);
  EXPECT_DOUBLE_EQ(reader.Value(2), -9999.0);
  EXPECT_DOUBLE_EQ(reader.Value(1), 5.5);
}

// lastRows follows a header and one complete row, and rows includes that first row.
struct EndingCase {
  const char* what;
  const char* lastRows;
  std::int64_t rows;
};

// Reading stops when fewer than 10 bytes follow the previous row.
TEST(TimeSeriesReader, TableEndsInLastBlockThenEndOfData) {
  // The ten bytes include the newline left after the previous row: "1 1 1 1 5" is nine characters
  // plus one, while "1 1 1 5" gives only eight.
  const EndingCase cases[] = {
      {"newline", "2000 1 1 1 2.0\n", 2},
      {"trailing blank line", "2000 1 1 1 2.0\n\n", 2},
      {"no final newline", "2000 1 1 1 2.0", 2},
      {"carriage returns", "2000 1 1 1 2.0\r\n\r\n", 2},
      {"short last line of ten bytes is read", "2000 1 1 1 2.0\n1 1 1 1 5", 3},
      {"shorter last line is not read", "2000 1 1 1 2.0\n1 1 1 5", 2},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("t.txt", std::string("YY MM DD HH Q\n2000 1 1 0 1.0\n") + c.lastRows);
    TimeSeriesReader reader("t.txt", 0, 1000000);
    EXPECT_EQ(reader.State(), TimeSeriesReader::kLastBlock);
    EXPECT_EQ(reader.RowsInBlock(), c.rows);
    for (std::int64_t i = 1; i < c.rows; ++i) reader.Next();
    EXPECT_EQ(reader.State(), TimeSeriesReader::kLastBlock);
    // The step past the last row changes the state but leaves the cursor where it was.
    reader.Next();
    EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
    EXPECT_EQ(reader.Cursor(), c.rows - 1);
  }
}

// One value per row: 8 + 16 = 24 bytes a row, so 48 bytes hold two rows.
TEST(TimeSeriesReader, FullLastBlockIsFollowedByAnEmptyRefill) {
  WriteFile("t.txt", "YY MM DD HH Q\n2000 1 1 0 1\n2000 1 1 1 2\n2000 1 1 2 3\n2000 1 1 3 4\n");
  TimeSeriesReader reader("t.txt", 0, 48);
  ASSERT_EQ(reader.Capacity(), 2);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kMoreRows);
  reader.Next();
  reader.Next();
  EXPECT_EQ(reader.Cursor(), 0);
  EXPECT_DOUBLE_EQ(reader.Value(0), 3.0);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kMoreRows);
  reader.Next();
  reader.Next();
  // A block that is exactly full does not reveal that the file is finished; the next refill finds
  // that out. Four rows thus take five steps to reach the end, and callers must check
  // RowsInBlock() before using a value.
  EXPECT_EQ(reader.RowsInBlock(), 0);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kLastBlock);
  reader.Next();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
}

TEST(TimeSeriesReader, CursorMovesOnlyWithinTheBlock) {
  WriteFile("t.txt", "YY MM DD HH Q\n2000 1 1 0 1\n2000 1 1 1 2\n2000 1 1 2 3\n");
  TimeSeriesReader reader("t.txt", 0, 1000000);
  reader.Next();
  reader.SetCursor(reader.RowsInBlock() + 1);
  EXPECT_EQ(reader.Cursor(), 1);
  // From row 1 this would land on -2. A refused move leaves the cursor untouched instead of
  // clamping it to the nearest row.
  reader.MoveCursor(-3);
  EXPECT_EQ(reader.Cursor(), 1);
  // INT64_MIN has no positive counterpart, so a range check that negated the step would overflow.
  reader.MoveCursor(INT64_MIN);
  EXPECT_EQ(reader.Cursor(), 1);
  reader.MoveCursor(-1);
  EXPECT_DOUBLE_EQ(reader.Value(0), 1.0);

  // Position -1, just before the first row, is accepted. It holds no value, and the next step
  // leads to row 0.
  reader.SetCursor(-1);
  EXPECT_DOUBLE_EQ(reader.Value(0), TimeSeriesReader::kMissingValue);
  reader.Next();
  EXPECT_EQ(reader.Cursor(), 0);
  EXPECT_DOUBLE_EQ(reader.Value(0), 1.0);
}

// A budget below one row still holds one row, so a caller stepping until
// the end of the data finishes.
TEST(TimeSeriesReader, BudgetBelowOneRowStillReadsEveryRow) {
  WriteFile("t.txt", "YY MM DD HH Q1 Q2\n2000 1 1 0 1 0\n2000 1 1 1 2 0\n2000 1 1 2 3 0\n");
  TimeSeriesReader reader("t.txt", 0, 31);  // one row needs 32 bytes
  ASSERT_EQ(reader.Capacity(), 1);
  double sum = 0;
  int steps = 0;
  // The step limit turns a reader that never advances into a failure instead of a hang. The row
  // check skips the empty refill that follows a full last block.
  for (; reader.State() != TimeSeriesReader::kEndOfData && steps < 100; reader.Next(), ++steps)
    if (reader.RowsInBlock() > 0) sum += reader.Value(0);
  EXPECT_LT(steps, 100);
  EXPECT_DOUBLE_EQ(sum, 6.0);
}

TEST(TimeSeriesReader, UnreadableRowGivesStateFiveWithCursorOnIt) {
  WriteFile("t.txt", "YY MM DD HH Q\n2000 1 1 0 1\n2000 1 1 1 2\n2000 1 1 2 x\n2000 1 1 3 4\n");
  TimeSeriesReader inFirstBlock("t.txt", 0, 1000000);
  EXPECT_EQ(inFirstBlock.State(), TimeSeriesReader::kReadError);
  EXPECT_EQ(inFirstBlock.Cursor(), 2);
  // After a read error RowsInBlock() gives the capacity, not the number of rows read. The cursor
  // marks the unreadable row, so here only rows 0 and 1 hold data.
  EXPECT_EQ(inFirstBlock.RowsInBlock(), inFirstBlock.Capacity());

  TimeSeriesReader inLaterBlock("t.txt", 0, 48);  // two rows a block
  EXPECT_EQ(inLaterBlock.State(), TimeSeriesReader::kMoreRows);
  inLaterBlock.Next();
  inLaterBlock.Next();
  EXPECT_EQ(inLaterBlock.State(), TimeSeriesReader::kReadError);
  EXPECT_EQ(inLaterBlock.Cursor(), 0);
}

TEST(TimeSeriesReader, UnreadableHeaderGivesStateFive) {
  const struct {
    const char* what;
    std::string table;
  } cases[] = {
      {"empty file", ""},
      {"header without rows", "YY MM DD HH Q\n"},
      {"header line over 4095 characters", std::string(4096, 'x') + "\n2000 1 1 0 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("t.txt", c.table);
    TimeSeriesReader reader;
    EXPECT_EQ(reader.ReadHeader("t.txt", 0, 100000), 5);
    EXPECT_EQ(reader.State(), TimeSeriesReader::kReadError);
  }
  // The longest header line accepted has 4095 characters, one fewer than in the failing case
  // above.
  WriteFile("t.txt", std::string(4095, 'x') + "\n2000 1 1 0 1\n");
  TimeSeriesReader longestHeader("t.txt", 0, 100000);
  EXPECT_EQ(longestHeader.State(), TimeSeriesReader::kLastBlock);
}

// A bad date in the very first row throws, whereas an unreadable row further down only sets the
// read error state. The same reader can be used again afterwards.
TEST(TimeSeriesReader, UnreadableFirstRowThrows201AndStaysUnread) {
  WriteFile("t.txt", "YY MM DD HH Q\n2000 1 x 0 1\n");
  TimeSeriesReader reader;
  EXPECT_EQ(ThrownCode([&] { reader.ReadHeader("t.txt", 0, 100000); }), 201);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kNotRead);

  WriteFile("t.txt", "YY MM DD HH Q\n2000 1 1 0 1\n");
  EXPECT_EQ(reader.ReadHeader("t.txt", 0, 100000), 1);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kLastBlock);
}

// A pipe has no file position to return to.
TEST(TimeSeriesReader, StreamWithoutPositionThrows202) {
  ASSERT_EQ(mkfifo("pipe.txt", 0600), 0);
  // Opening a pipe for reading blocks until a writer opens it, so the writer needs its own thread.
  // ThrownCode() catches the int, which lets join() run; destroying an unjoined thread would end
  // the program.
  std::thread writer([] {
    std::ofstream out("pipe.txt");
    out << "YY MM DD HH Q\n2000 1 1 0 1\n";
  });
  TimeSeriesReader reader;
  EXPECT_EQ(ThrownCode([&] { reader.ReadHeader("pipe.txt", 0, 100000); }), 202);
  writer.join();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kNotRead);
}

TEST(TimeSeriesReader, VanishedFileAtRefillGivesStateFive) {
  WriteFile("t.txt", "YY MM DD HH Q\n2000 1 1 0 1\n2000 1 1 1 2\n2000 1 1 2 3\n");
  TimeSeriesReader reader("t.txt", 0, 24);  // one row a block
  ASSERT_EQ(reader.State(), TimeSeriesReader::kMoreRows);
  // On POSIX a removed file stays readable through an open handle, so the error below shows that a
  // refill opens the file again by name. The file must stay in place while blocks remain to be
  // loaded.
  ASSERT_EQ(std::remove("t.txt"), 0);
  reader.Next();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kReadError);
  EXPECT_EQ(reader.RowsInBlock(), 0);
}

TEST(TimeSeriesReader, FreedReaderLoadsNothingMore) {
  WriteFile("t.txt", "YY MM DD HH Q\n2000 1 1 0 1\n2000 1 1 1 2\n");
  TimeSeriesReader reader("t.txt", 0, 24);
  reader.FreeBuffers();
  EXPECT_DOUBLE_EQ(reader.Value(0), TimeSeriesReader::kMissingValue);
  // The second row was never loaded and is still in the file, yet stepping does not fetch it. The
  // state still reaches the end, so a loop waiting for it finishes.
  reader.Next();
  reader.Next();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
}

}  // namespace
