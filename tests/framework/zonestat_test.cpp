/*
 * Checks the text tables that zonalstatistic and its routing counterpart routstatistic write, from
 * the sums of single cells to the bytes in the file. A table is made over the fixture's zone
 * records, writes its header, and then for each step the records are reset, cells are added, and a
 * line is stored in a buffer that reaches the file when it is full, on WriteLines or on Release.
 * Further tests cover the registry entries through which others can read the latest line, equal
 * results for threaded and serial sums, refused settings, file errors and the Ctrl-C handler. The
 * last ones cover the quality criteria of routed discharge.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <bit>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <memory>
#include <sstream>

#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "model_object_probe.h"
#include "support/test_support.h"
#include "zone_table_fixture.h"
#include "support/tools.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;

// Fits a table of all three zones without a minute column, headed with "rain" and "snow_model".
// The third line holds the zones' shares with seven decimals and their total with four.
const char kHeader[] =
    "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"12\"\ttot_average\n"
    "rain_submodel:snow_model\n"
    "--\t--\t--\t--\t0.5000000\t0.2500000\t0.2500000\t1.0000\n";

// getline drops the newline and yields nothing after a final one, so the size equals the number of
// lines in a file that ends with a newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ZoneTable, WritesHeaderAndLinesByteForByte) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  std::int32_t failure = -1;
  auto table = MakeTable(failure, log, zones, {});
  ASSERT_EQ(failure, 0);
  // Without a registry there is no entry to return, hence -1, but the header is written all the
  // same.
  EXPECT_EQ(table->WriteHeader("rain", "snow_model", nullptr, 0), -1);  // no registry
  EXPECT_EQ(ReadFile("table.txt"), kHeader);
  AddStep(*table, {1.5, 2.0, 4.0});
  table->StoreLine(2001, 1, 2, 3, 0, 0);
  AddStep(*table, {-1.0, 0.0, 10.0 / 3});
  table->StoreLine(2001, 12, 31, 23, 0, 0);
  // StoreLine only buffers here; Release brings both lines to the file. The first total is (1.5 +
  // 2 + 4) / 3 = 2.5. Weighting with the header's shares would give 2.25 instead, so the total
  // follows the step's own sums.
  table->Release();
  // Total: value sums over factor-weighted sums of all zones.
  EXPECT_EQ(ReadFile("table.txt"), std::string(kHeader) +
                                       "2001\t 1\t 2\t 3\t1.500\t2.000\t4.000\t2.500\n"
                                       "2001\t12\t31\t23\t-1.000\t0.000\t3.333\t0.778\n");
}

TEST(ZoneTable, MinuteColumnAndGeneralFormatForPrecision99) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  std::int32_t failure = -1;
  TableOptions options;
  options.minutes = true;
  // 99 stands for the general format with six significant digits rather than for 99 decimals. The
  // total (0.333333 + 1234567 + 0.5) / 3 = 411522.6 is therefore printed as 411523.
  options.precision = 99;
  auto table = MakeTable(failure, log, zones, options);
  table->WriteHeader("rain", "snow_model", nullptr, 0);
  AddStep(*table, {1.0 / 3, 1234567.0, 0.5});
  table->StoreLine(2001, 1, 2, 3, 30, 0);
  table->WriteLines();
  EXPECT_EQ(ReadFile("table.txt"),
            "YY\tMM\tDD\tHH\tmm\t\"3\"\t\"7\"\t\"12\"\ttot_average\n"
            "rain_submodel:snow_model\n"
            "--\t--\t--\t--\t--\t0.5000000\t0.2500000\t0.2500000\t1.0000\n"
            "2001\t 1\t 2\t 3\t30\t0.333333\t1.23457e+06\t0.5\t411523\n");
}

// The thousands digit of the code picks the columns and the way of combining, the rest is the
// number of steps in a line. As the cases show, 2 and 4 print all zones, 5 and 6 the listed ones,
// 1, 3 and 7 the total alone; 1, 2 and 5 take means, the others sums. A zone without weight prints
// 0.00 instead of dividing by zero.
TEST(ZoneTable, CombinesStepsAsMeanOrSum) {
  // Hourly steps, every cell 1 except zone 7, which gets no cell (weight 0).
  const struct {
    std::int32_t code;
    std::string line;  // the zone and total columns of a line
  } cases[] = {
      {2024, "\t1.00\t0.00\t1.00\t1.00"},
      {4024, "\t24.00\t0.00\t24.00\t24.00"},
      {1024, "\t1.00"},
      {3024, "\t24.00"},
      {5024, "\t0.00\t1.00\t1.00"},  // listed 7 and 12
      {6024, "\t0.00\t24.00\t24.00"},
      {7024, "\t24.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    DiagnosticsLog log("", 4);
    ThreeZones zones;
    std::int32_t failure = -1;
    TableOptions options;
    options.code = c.code;
    options.precision = 2;
    options.list = {7, 12};
    auto table = MakeTable(failure, log, zones, options);
    ASSERT_EQ(failure, 0);
    table->WriteHeader("q", "m", nullptr, 0);
    for (int step = 0; step < 48; ++step) {
      // The records hold one step at a time, so they are cleared before its cells are added; what
      // has been combined over the 24 steps is kept elsewhere and survives the reset.
      table->ResetZones();
      table->AddValue(1, 1, 1, 1.0, 1.0);
      table->AddValue(1, 3, 3, 1.0, 1.0);
      // The time is the end of the step: step 23 gives day 2, hour 0, the stamp that the first
      // line carries.
      table->StoreLine(2001, 1, 1 + (step + 1) / 24, (step + 1) % 24, 0, 0);
      // A line is complete only with its 24th step: nothing is buffered up to step 22, one line
      // from step 23 and two at step 47.
      EXPECT_EQ(table->BufferedLines(), (step + 1) / 24);
    }
    table->Release();
    const auto lines = Lines(ReadFile("table.txt"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "2001\t 1\t 2\t 0" + c.line);
    EXPECT_EQ(lines[4], "2001\t 1\t 3\t 0" + c.line);
  }
}

// A table over the one-row domain with the factor grid 0.5, nodata, 2.
struct FactorGridTable {
  DiagnosticsLog log{"", 4};
  ThreeZones zones;
  // Element 0 is a filler, as columns count from 1; row 0 is a null pointer for the same reason.
  double row[4] = {0, 0.5, -9999, 2};
  double* rows[2] = {nullptr, row};
  std::int32_t failure = -1;
  std::unique_ptr<zonalstatistic> table;
  FactorGridTable() {
    TableOptions options;
    options.factorGrid = rows;
    table = MakeTable(failure, log, zones, options);
  }
};

// A cell adds its weight to weightSum, weight times factor to factorWeightedSum, and value times
// both to valueSum. Zone 1 gets 2 + 1 = 3, 2 * 0.5 + 1 = 2 and 4 * 2 * 0.5 + 1 = 5, so its mean is
// 5 / 2 = 2.5. A factor that is nodata or outside the grid counts as 1. The total is (5 + 3) / (2
// + 1).
TEST(ZoneTable, FactorGridWeighsCellsInsideTheDomain) {
  FactorGridTable fixture;
  ThreeZones& zones = fixture.zones;
  zonalstatistic* table = fixture.table.get();
  table->ResetZones();
  table->AddValue(1, 1, 1, 4.0, 2.0);   // factor 0.5
  table->AddValue(1, 2, 1, 1.0, 1.0);   // factor nodata: plain weight
  table->AddValue(5, 3, 2, 3.0, 1.0);   // outside the rows: plain weight
  EXPECT_EQ(zones.records[1].weightSum, 3.0);
  EXPECT_EQ(zones.records[1].factorWeightedSum, 2.0);
  EXPECT_EQ(zones.records[1].valueSum, 5.0);
  EXPECT_EQ(zones.records[2].factorWeightedSum, 1.0);
  table->StoreLine(2001, 1, 1, 1, 0, 0);
  EXPECT_EQ(table->LastLineValues()[1], 2.5);
  EXPECT_EQ(table->LastLineValues()[2], 3.0);
  EXPECT_EQ(table->LastLineValues()[4], 8.0 / 3.0);
}

TEST(ZoneTable, ReducedLinesWeighOnesAndOtherWeightsAlike) {
  // Dyadic values and weights, so that every sum is exact and the means are
  // known; a second step shows that a reset clears what the first added.
  FactorGridTable fixture;
  ASSERT_EQ(fixture.failure, 0);
  ThreeZones& zones = fixture.zones;
  zonalstatistic* table = fixture.table.get();
  // In step 1, zone 1 has the value sum 3 + 6 + 0.5 = 9.5 over 1 + 1 + 0.5 = 2.5. Step 2 adds the
  // first cell twice and gets 12.5 over 3.5. Zone 2 does not change with the step: (4 * 0.25 * 2 +
  // 1 * 2) / (0.5 + 2) = 4 / 2.5.
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    table->ResetZones();
    for (int i = 0; i < step; ++i) table->AddValue(1, 2, 1, 3.0, 1.0);  // factor nodata
    table->AddValue(1, 1, 1, 6.0, 2.0);                                  // factor 0.5: weight 1
    table->AddValue(1, 2, 1, 1.0, 0.5);
    table->AddValue(1, 3, 2, 4.0, 0.25);  // factor 2
    table->AddValue(1, 3, 2, 1.0, 1.0);
    table->StoreLine(2001, 1, 1, step, 0, 1);
    EXPECT_EQ(zones.records[1].weightSum, step + 2.5);
    EXPECT_EQ(zones.records[1].factorWeightedSum, step + 1.5);
    EXPECT_EQ(zones.records[1].valueSum, 3.0 * step + 6.5);
    EXPECT_EQ(table->LastLineValues()[1], (3.0 * step + 6.5) / (step + 1.5));
    EXPECT_EQ(table->LastLineValues()[2], 4.0 / 2.5);
  }
}

TEST(ZoneTable, ThreadSumsStoreTheLineOfOneLoop) {
  // Values over sixteen orders of magnitude and weights of 1 and others, so
  // that plain sums depend on their order; a few serial adds come first.
  // The lines of two steps must equal those of the same adds in one loop,
  // bit for bit, whatever the threads.
  const int cells = 2000;
  // Every seventh value is about 1e16 times larger than its neighbours. Columns run from 1 to 3,
  // inside the factor grid, and zones from 0 to 3, the records the table has.
  const auto value = [](int i) { return (i % 7 == 0 ? 1e8 : 1e-8) * (1.0 + 0.1 * i) + 1.0 / (i + 3); };
  const auto weight = [](int i) { return i % 3 == 0 ? 1.0 : 0.3 + 0.01 * (i % 11); };
  const auto column = [](int i) { return 1 + i % 3; };
  const auto zone = [](int i) { return i % 4; };
  // The thread count is a setting of the whole process, so it is put back at the end for the tests
  // that follow.
  const int threadsBefore = omp_get_max_threads();
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    FactorGridTable serial, parallel;
    ASSERT_EQ(serial.failure, 0);
    ASSERT_EQ(parallel.failure, 0);
    omp_set_num_threads(threads);
    for (int step = 1; step <= 2; ++step) {
      SCOPED_TRACE(step);
      // These adds go straight into the records before any thread sums exist. The later merge has
      // to add to them, not replace them.
      for (FactorGridTable* fixture : {&serial, &parallel}) {
        fixture->table->ResetZones();
        fixture->table->AddValue(1, 2, 1, 0.1 * step, 0.7);
      }
      for (int i = 0; i < cells * step; ++i)
        serial.table->AddValue(1, column(i), zone(i), value(i), weight(i));
      zonalstatistic& table = *parallel.table;
      // Prepare comes before the parallel loop and merge after it, both outside the loop. In
      // between each thread adds under its own number, and chunks of seven cells spread every zone
      // over the threads.
      table.PrepareThreadSums();
#pragma omp parallel for schedule(static, 7)
      for (int i = 0; i < cells * step; ++i)
        table.AddValueOnThread(omp_get_thread_num(), 1, column(i), zone(i), value(i), weight(i));
      table.MergeThreadSums();
      // A zone outside the table adds nothing.
      table.PrepareThreadSums();
      // Zones end at 3, so zone 4 is dropped. This second round also shows that a merge does not
      // add the cells of the round before again, which would shift the means away from the serial
      // ones.
      table.AddValueOnThread(0, 1, 1, 4, 5.0, 1.0);
      table.MergeThreadSums();
      serial.table->StoreLine(2001, 1, 1, step, 0, 1);
      table.StoreLine(2001, 1, 1, step, 0, 1);
      const std::vector<double>& expected = serial.table->LastLineValues();
      const std::vector<double>& line = table.LastLineValues();
      ASSERT_EQ(line.size(), expected.size());
      // Values start at 1, as zones do: three zones, then the total at 4. Comparing bits also
      // tells 0.0 from -0.0, which == would not.
      for (std::size_t k = 1; k < line.size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(line[k]), std::bit_cast<std::uint64_t>(expected[k])) << k;
      // Two lines that are both zero or both NaN could pass the comparison above; this rules that
      // out for zone 1.
      EXPECT_GT(line[1], 0.0);
    }
  }
  omp_set_num_threads(threadsBefore);
}

TEST(ZoneTable, CellSumsAddedAtOnceStoreTheLineOfCellByCell) {
  // Values whose plain sum depends on the order; the cells' sums are made in
  // another order, in two parts, as threads would.
  struct Cell {
    int column, zone;
    double value;
  };
  const std::vector<Cell> cells = {{1, 1, 1e17}, {2, 1, 0.3}, {3, 1, -2.5e16}, {1, 1, 0.7},  {2, 1, 0.1},
                                   {3, 2, 0.1},  {3, 2, 0.2}, {3, 2, 0.3},   {2, 2, 1e-9}, {1, 3, 0.0}};
  FactorGridTable byCell, bySums;
  ASSERT_EQ(byCell.failure, 0);
  ASSERT_EQ(bySums.failure, 0);
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    byCell.table->ResetZones();
    bySums.table->ResetZones();
    for (const Cell& cell : cells) byCell.table->AddValue(1, cell.column, cell.zone, cell.value * step, 1.0);
    // One pair of partial sums for each zone from 0 to 3, as if two threads had shared the cells:
    // even positions go to one part, odd ones to the other.
    std::vector<std::array<zonalstatistic::UnitWeightCells, 2>> parts(4);
    // Runs backwards from the last cell. The test comes before the decrement, so the unsigned
    // index ends cleanly at 0.
    for (std::size_t i = cells.size(); i-- > 0;) {
      const Cell& cell = cells[i];
      zonalstatistic::UnitWeightCells& part = parts[static_cast<std::size_t>(cell.zone)][i % 2];
      const double factor = bySums.table->CellFactor(1, cell.column);
      ++part.cells;
      part.weighted += cell.value * step * factor;
      // Factors of exactly 1 are only counted, the others are summed. Column 2 takes this branch,
      // since its nodata factor is reported as 1.
      if (factor == 1.0)
        ++part.unitFactors;
      else
        part.factors += factor;
    }
    // Parts without cells are added too, such as both of zone 0, and must leave the line
    // unchanged.
    for (std::int32_t zone = 0; zone <= 3; ++zone)
      for (const zonalstatistic::UnitWeightCells& part : parts[static_cast<std::size_t>(zone)])
        bySums.table->AddUnitWeightCells(zone, part);
    byCell.table->StoreLine(2001, 1, 1, step, 0, 1);
    bySums.table->StoreLine(2001, 1, 1, step, 0, 1);
    const std::vector<double>& expected = byCell.table->LastLineValues();
    const std::vector<double>& got = bySums.table->LastLineValues();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 1; k < got.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(std::memcmp(&got[k], &expected[k], sizeof(double)), 0) << got[k] << " vs " << expected[k];
    }
    // Zone 1's mean is the exact one: the large values cancel, 0.3 + 0.35 +
    // 0.1 remain, over the factors 0.5 + 1 + 2 + 0.5 + 1.
    EXPECT_DOUBLE_EQ(got[1], 0.75 * step / 5.0);
  }
}

// Code 1000 switches the table off. Construction still succeeds and each later call is accepted
// without effect: no file appears and the registry entry stays free.
TEST(ZoneTable, Code1000WritesNothingAndTakesNoEntry) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  StatisticsRegistry registry;
  registry.Allocate();
  std::int32_t failure = -1;
  TableOptions options;
  options.code = 1000;
  options.list = {8};  // not even the list is looked at
  auto table = MakeTable(failure, log, zones, options);
  EXPECT_EQ(failure, 0);
  EXPECT_FALSE(table->IsOn());
  EXPECT_EQ(table->WriteHeader("q", "m", registry.Entries(), registry.Capacity()), -1);
  AddStep(*table, {1, 2, 3});
  table->StoreLine(2001, 1, 1, 1, 0, 0);
  table->WriteLines();
  table->Release();
  EXPECT_FALSE(FileExists("table.txt"));
  EXPECT_EQ(registry.Entries()[0].lastLineValues, nullptr);
}

// The list is checked even for codes that do not print listed zones, such as 2001 and 1024. Code 3
// exists, so the single unknown code 8 is enough to fail. The failed table can still be called,
// but its header returns -1 and creates no file.
TEST(ZoneTable, ListedCodeWithoutZoneFailsConstructionInEveryMode) {
  for (std::int32_t code : {2001, 5001, 1024}) {
    SCOPED_TRACE(code);
    DiagnosticsLog log("", 4);
    ThreeZones zones;
    std::int32_t failure = -1;
    TableOptions options;
    options.code = code;
    options.list = {3, 8};
    ::testing::internal::CaptureStdout();
    auto table = MakeTable(failure, log, zones, options);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, 1);
    EXPECT_FALSE(table->IsValid());
    EXPECT_NE(console.find("------ error ------"), std::string::npos) << console;
    EXPECT_NE(console.find("there is a code in the output list which no zone exists for (8)"),
              std::string::npos)
        << console;
    EXPECT_EQ(table->WriteHeader("q", "m", nullptr, 0), -1);
    EXPECT_FALSE(FileExists("table.txt"));
  }
}

// The number of columns is capped at the number of zones, here 3, before the codes are looked up.
// Were 20 checked as well, construction would fail as it does for an unknown code within the cap.
TEST(ZoneTable, ListedColumnsStopAtTheZoneCount) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  std::int32_t failure = -1;
  TableOptions options;
  options.code = 5001;
  options.list = {3, 7, 12, 20};  // four codes, three zones: 20 is never looked for
  auto table = MakeTable(failure, log, zones, options);
  EXPECT_EQ(failure, 0);
  table->WriteHeader("q", "m", nullptr, 0);
  EXPECT_EQ(Lines(ReadFile("table.txt"))[0], "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"12\"\ttot_average");
}

// Names that begin with / or ~ are taken as they are, others get the directory in front. The limit
// applies to the joined path: 4 + 2395 = 2399 characters pass and one more is refused. No header
// is written in the accepted cases, so the directory need not exist.
TEST(ZoneTable, PrefixesRelativeNamesAndBoundsTheirLength) {
  const struct {
    std::string directory, file, path;
    std::int32_t failure;
  } cases[] = {
      {"out/", "t.txt", "out/t.txt", 0},
      {"out/", "/tmp/t.txt", "/tmp/t.txt", 0},
      {"out/", "~t.txt", "~t.txt", 0},
      {"", "t.txt", "t.txt", 0},
      {"out/", std::string(2395, 'n'), "out/" + std::string(2395, 'n'), 0},  // 2399 characters
      {"out/", std::string(2396, 'n'), "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 20));
    DiagnosticsLog log("", 4);
    ThreeZones zones;
    std::int32_t failure = -1;
    TableOptions options;
    options.directory = c.directory;
    options.file = c.file;
    ::testing::internal::CaptureStdout();
    auto table = MakeTable(failure, log, zones, options);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, c.failure);
    if (c.failure == 0) {
      EXPECT_EQ(table->Path(), c.path);
    } else {
      EXPECT_NE(console.find("longer than 2399 characters"), std::string::npos) << console;
      EXPECT_EQ(table->WriteHeader("q", "m", nullptr, 0), -1);
    }
  }
}

TEST(ZoneTable, OpenAndCloseFailuresRaise15And16) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  std::int32_t failure = -1;
  TableOptions options;
  // Construction does not open the file, so the missing directory shows up only when the header is
  // written.
  options.file = "missing/table.txt";
  auto table = MakeTable(failure, log, zones, options);
  auto [console, code] = ConsoleAndCode([&] { table->WriteHeader("q", "m", nullptr, 0); });
  EXPECT_EQ(code, 15);
  EXPECT_NE(console.find("error opening \nmissing/table.txt"), std::string::npos) << console;

  // Writing to /dev/full is buffered until the close, which then fails.
  options.file = "/dev/full";
  table = MakeTable(failure, log, zones, options);
  std::tie(console, code) = ConsoleAndCode([&] { table->WriteHeader("q", "m", nullptr, 0); });
  EXPECT_EQ(code, 16);
  EXPECT_NE(console.find("cannot close /dev/full"), std::string::npos) << console;
}

TEST(ZoneTable, WriteLinesLogsThePathAndTheBufferUse) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  std::int32_t failure = -1;
  auto table = MakeTable(failure, log, zones, {});
  table->WriteHeader("q", "m", nullptr, 0);
  for (int i = 0; i < 2; ++i) {
    AddStep(*table, {1, 2, 3});
    table->StoreLine(2001, 1, 1, i, 0, 0);
  }
  ::testing::internal::CaptureStdout();
  table->WriteLines();
  const std::string console = ::testing::internal::GetCapturedStdout();
  // Four values a line (three zones and the total): (4 + 4) * 2 lines * 8.
  EXPECT_NE(console.find("write table.txt(128 of 2097152 buffer-bytes)"), std::string::npos)
      << console;
  // Writing empties the buffer, so a later write does not repeat these two lines.
  EXPECT_EQ(table->BufferedLines(), 0);
}

TEST(ZoneTable, TotalOnlyModesWriteWhen43690LinesAreBuffered) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  std::int32_t failure = -1;
  TableOptions options;
  options.code = 1001;
  auto table = MakeTable(failure, log, zones, options);
  EXPECT_EQ(table->LineCapacity(), 43690);  // 2097152 / (8 + 40)
  table->WriteHeader("q", "m", nullptr, 0);
  ::testing::internal::CaptureStdout();
  // Stops one line short of the capacity, so the file still has its three header lines. The next
  // StoreLine fills the buffer and writes all of it without a call to WriteLines.
  for (int i = 1; i < 43690; ++i) {
    AddStep(*table, {1, 2, 3});
    table->StoreLine(2001, 1, 1, 0, 0, 0);
  }
  EXPECT_EQ(Lines(ReadFile("table.txt")).size(), 3u);
  AddStep(*table, {1, 2, 3});
  table->StoreLine(2001, 1, 1, 0, 0, 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(table->BufferedLines(), 0);
  EXPECT_EQ(Lines(ReadFile("table.txt")).size(), 3u + 43690u);
  // Runs only where CheckWith accepts the tool. awk skips the three header lines and exits with 1
  // if a data line has other than five fields.
  if (testsupport::CheckWith({"awk"}, "mawk")) {
    // Every data line: four date columns and the total.
    EXPECT_EQ(testsupport::RunCommand(
                  "awk -F'\\t' 'NR > 3 && NF != 5 { bad = 1 } END { exit bad }' table.txt"),
              0);
  }
}

// The type that a signal handler may write to. The sum is spelled out because C++20 deprecates ++
// on volatile variables. The test sends no signal and compares just the handler's address.
volatile std::sig_atomic_t interrupts = 0;
void OnTestCtrlC(int) { interrupts = interrupts + 1; }

// With a null second argument sigaction reports the current action and changes nothing.
CtrlCHandler InterruptHandler() {
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  return now.sa_handler;
}

TEST(ZoneTable, HeaderRestoresTheDefaultAndLinesTheApplicationsCtrlC) {
  struct sigaction saved {};
  // Signal handlers belong to the whole process, so the one found here is put back at the end.
  sigaction(SIGINT, nullptr, &saved);
  RegisterCtrlCHandler(OnTestCtrlC);
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  std::int32_t failure = -1;
  auto table = MakeTable(failure, log, zones, {});
  // Installs the registered handler first; otherwise SIG_DFL after the header could simply be the
  // state from before and would show nothing.
  InstallCtrlCHandler();
  table->WriteHeader("q", "m", nullptr, 0);
  EXPECT_EQ(InterruptHandler(), SIG_DFL);
  AddStep(*table, {1, 2, 3});
  table->StoreLine(2001, 1, 1, 0, 0, 0);
  table->WriteLines();
  EXPECT_EQ(InterruptHandler(), OnTestCtrlC);
  // Takes back the registration as well as the signal action, so that tables written by later
  // tests do not bring this handler back.
  RegisterCtrlCHandler(nullptr);
  sigaction(SIGINT, &saved, nullptr);
}

TEST(ZoneTable, HeaderTakesTheFirstFreeRegistryEntryAndReleaseFreesIt) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  StatisticsRegistry registry;
  registry.Allocate();
  StatisticsRegistryEntry* entries = registry.Entries();
  double taken[2] = {};
  // A non-null lastLineValues marks an entry as taken; the pointed-to numbers do not matter. With
  // 0 and 2 occupied, 1 is the first free one.
  entries[0].lastLineValues = &taken[0];
  entries[2].lastLineValues = &taken[1];
  std::int32_t failure = -1;
  auto table = MakeTable(failure, log, zones, {});
  EXPECT_EQ(table->WriteHeader("rain", "snow_model", entries, registry.Capacity()), 1);
  const StatisticsRegistryEntry& entry = entries[1];
  // Three zones and the total, which takes position 4 with a relative area of 1.
  EXPECT_EQ(entry.columnCount, 4);
  ASSERT_NE(entry.internalName, nullptr);
  EXPECT_EQ(*entry.internalName, "rain_submodel:snow_model");
  EXPECT_EQ(entry.zoneCodes[1], 3);
  EXPECT_EQ(entry.zoneCodes[3], 12);
  EXPECT_EQ(entry.relativeAreas[1], 0.5);
  EXPECT_EQ(entry.relativeAreas[4], 1.0);
  EXPECT_EQ(entry.secondValues[4], 0.0);
  AddStep(*table, {1, 2, 4});
  table->StoreLine(2001, 1, 1, 0, 0, 0);
  // The entry was filled by the header, before this line existed, yet shows its values: it points
  // at the table's own line instead of holding a copy. That is why Release has to clear it.
  EXPECT_EQ(entry.lastLineValues[3], 4.0);
  EXPECT_DOUBLE_EQ(entry.lastLineValues[4], 7.0 / 3.0);

  table->Release();
  EXPECT_EQ(entry.lastLineValues, nullptr);  // free again, nothing left dangling
  EXPECT_EQ(entry.internalName, nullptr);
  EXPECT_EQ(Lines(ReadFile("table.txt")).size(), 4u);  // pending line written
}

TEST(ZoneTable, FullRegistryStillWritesTheTable) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  StatisticsRegistry registry;
  registry.Allocate();
  double taken = 0;
  // Occupies all regular entries. One spare record follows them at index Capacity(), and a search
  // for a free entry must not spill into it.
  for (int i = 0; i < registry.Capacity(); ++i) registry.Entries()[i].lastLineValues = &taken;
  std::int32_t failure = -1;
  auto table = MakeTable(failure, log, zones, {});
  EXPECT_EQ(table->WriteHeader("rain", "snow_model", registry.Entries(), registry.Capacity()), -1);
  EXPECT_EQ(registry.Entries()[registry.Capacity()].lastLineValues, nullptr);  // spare record untouched
  EXPECT_EQ(ReadFile("table.txt"), kHeader);
}

// Routed discharge.

TEST(RoutingTable, HeaderHasNoTotalAndTwoRegistryEntries) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  StatisticsRegistry registry;
  registry.Allocate();
  // Element 0 is a filler. The third header line prints these areas where a zonal table prints
  // shares, and there is no total column.
  const double areas[] = {0, 12.5, 3.0, 0.25};
  std::int32_t failure = -1;
  auto table = MakeTable<routstatistic>(failure, log, zones, {}, areas);
  ASSERT_EQ(failure, 0);
  EXPECT_EQ(table->WriteHeader("Q", "routing_model", registry.Entries(), registry.Capacity()), 0);
  EXPECT_EQ(ReadFile("table.txt"),
            "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"12\"\n"
            "Q_submodel:routing_model\n"
            "--\t--\t--\t--\t12.5000000\t3.0000000\t0.2500000\n");
  const StatisticsRegistryEntry* entries = registry.Entries();
  EXPECT_EQ(entries[0].columnCount, 3);
  EXPECT_EQ(*entries[0].internalName, "Q_submodel:routing_model");
  EXPECT_EQ(entries[1].columnCount, 3);
  EXPECT_EQ(*entries[1].internalName, "observed Runoff");
  // The second entry points straight into the table's vector of observed values, so that vector
  // must not be reallocated while the entry is registered.
  EXPECT_EQ(entries[1].lastLineValues, table->ObservedValues().data());
  EXPECT_EQ(entries[1].relativeAreas[1], 12.5);
  EXPECT_EQ(entries[1].zoneCodes[2], 7);

  // Zone value: (value sum / weight sum) * (weight sum / factor-weighted sum).
  AddStep(*table, {2, 4, 8});
  table->Accumulate(2001, 1, 1, 1, 0);
  table->Release();
  EXPECT_EQ(Lines(ReadFile("table.txt"))[3], "2001\t 1\t 1\t 1\t2.000\t4.000\t8.000");
  // Release frees both entries, the one for the observed values as well.
  EXPECT_EQ(entries[0].lastLineValues, nullptr);
  EXPECT_EQ(entries[1].lastLineValues, nullptr);
}

TEST(RoutingTable, ObservedBlockNeedsTheNextEntryFree) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  StatisticsRegistry registry;
  registry.Allocate();
  double taken = 0;
  // The observed values go only into the entry right after the table's own. With 1 taken they are
  // left out, although 2 is free, and the header still returns 0.
  registry.Entries()[1].lastLineValues = &taken;
  const double areas[] = {0, 1, 1, 1};
  std::int32_t failure = -1;
  auto table = MakeTable<routstatistic>(failure, log, zones, {}, areas);
  EXPECT_EQ(table->WriteHeader("Q", "r", registry.Entries(), registry.Capacity()), 0);
  EXPECT_EQ(registry.Entries()[1].lastLineValues, &taken);
  EXPECT_EQ(registry.Entries()[2].lastLineValues, nullptr);
}

// The sums a routing model keeps for one zone and shift.
std::vector<double> CriteriaRecord(const std::vector<double>& observed,
                                   const std::vector<double>& simulated) {
  // Holds the count, the sums of the errors and of their squares, the count again, and the sums of
  // the observed values and of their squares. Observed 1, 2, 3, 4 against 1, 2, 3, 5 gives 4, 1,
  // 1, 4, 10, 30. The spread around the mean follows without a second pass: 30 - 10 * 10 / 4 = 5.
  std::vector<double> r(6, 0.0);
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double error = simulated[i] - observed[i];
    r[0] += 1;
    r[1] += error;
    r[2] += error * error;
    r[3] += 1;
    r[4] += observed[i];
    r[5] += observed[i] * observed[i];
  }
  return r;
}

TEST(RoutingTable, CriteriaMatchNashSutcliffeEfficiency) {
  const std::vector<double> observed{1, 2, 3, 4}, simulated{1, 2, 3, 5};
  // Nash & Sutcliffe (1970): 1 - sum (o - s)^2 / sum (o - mean o)^2 = 1 - 1/5.
  double mean = 2.5, squares = 0, errors = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    squares += (observed[i] - mean) * (observed[i] - mean);
    errors += (observed[i] - simulated[i]) * (observed[i] - simulated[i]);
  }
  const std::vector<double> r = CriteriaRecord(observed, simulated);
  EXPECT_DOUBLE_EQ(routstatistic::RSquare(r.data()), 1.0 - errors / squares);
  // Compares with a plain number too, so that a mistake in the loop above cannot hide one in the
  // formula.
  EXPECT_DOUBLE_EQ(routstatistic::RSquare(r.data()), 0.8);
  // 1 - var(error) / var(observed) = 1 - 0.25 / (5 / 3).
  EXPECT_DOUBLE_EQ(routstatistic::VarianceCoefficient(r.data()), 0.85);
  // Too few values, or a perfect fit: 1.
  EXPECT_EQ(routstatistic::RSquare(CriteriaRecord({1, 2}, {2, 2}).data()), 1.0);
  EXPECT_EQ(routstatistic::RSquare(CriteriaRecord({1, 2, 3}, {1, 2, 3}).data()), 1.0);
  // Constant observed values have no variance to divide by; this case gives 1 as well, although
  // the fit is not perfect.
  EXPECT_EQ(routstatistic::VarianceCoefficient(CriteriaRecord({2, 2, 2}, {1, 2, 3}).data()), 1.0);
}

TEST(RoutingTable, CriteriaBlockFollowsTheLines) {
  DiagnosticsLog log("", 4);
  ThreeZones zones;
  const double areas[] = {0, 1, 1, 1};
  std::int32_t failure = -1;
  auto table = MakeTable<routstatistic>(failure, log, zones, {}, areas);
  table->WriteHeader("Q", "r", nullptr, 0);
  AddStep(*table, {1, 1, 1});
  table->Accumulate(2001, 1, 1, 1, 0);

  // Zone j's six sums at 6 j; every zone and shift gets the example's sums,
  // the logarithmic table a perfect fit.
  std::vector<double> linear(6 * 4, 0.0), logarithmic(6 * 4, 0.0);
  for (int j = 0; j <= 3; ++j) {
    const auto r = CriteriaRecord({1, 2, 3, 4}, {1, 2, 3, 5});
    const auto perfect = CriteriaRecord({1, 2, 3, 4}, {1, 2, 3, 4});
    std::copy(r.begin(), r.end(), linear.begin() + 6 * j);
    std::copy(perfect.begin(), perfect.end(), logarithmic.begin() + 6 * j);
  }
  routstatistic::CriteriaSums lin[routstatistic::kShifts], logs[routstatistic::kShifts];
  // All shifts share the same two arrays, so every row of a criteria table shows the same numbers
  // and only the label and the shift differ.
  for (int s = 0; s < routstatistic::kShifts; ++s) {
    lin[s] = linear.data();
    logs[s] = logarithmic.data();
  }
  table->WriteCriteria(lin, logs);
  const auto lines = Lines(ReadFile("table.txt"));
  ASSERT_EQ(lines.size(), 4u + 4 * 22 + 1);
  EXPECT_EQ(lines[3], "2001\t 1\t 1\t 1\t1.000\t1.000\t1.000");  // pending line first
  const std::string dashes = "----------------------";
  for (int t = 0; t <= 4; ++t) EXPECT_EQ(lines[4 + 22 * t], dashes);
  EXPECT_EQ(lines[5], "lin. R-square\t-10\t0.80\t0.80\t0.80");  // precision - 1 decimals
  EXPECT_EQ(lines[15], "LIN. R-SQUARE\t0\t0.80\t0.80\t0.80");
  EXPECT_EQ(lines[25], "lin. R-square\t10\t0.80\t0.80\t0.80");
  EXPECT_EQ(lines[37], "LOG. R-SQUARE\t0\t1.00\t1.00\t1.00");
  EXPECT_EQ(lines[59], "COEFF.VAR.LIN\t0\t0.85\t0.85\t0.85");
  EXPECT_EQ(lines[60], "coeff.var.lin\t1\t0.85\t0.85\t0.85");
  EXPECT_EQ(lines[81], "COEFF.VAR.LOG\t0\t1.00\t1.00\t1.00");
  // The linear coefficient without shift stays in the zone records.
  EXPECT_EQ(zones.records[2].weightSum, 1.0);
  // This is the 0.85 of the third table, not the 0.8 of the first. The logarithmic table written
  // last gives 1.00, so the record does not simply hold the last coefficient computed.
  EXPECT_DOUBLE_EQ(zones.records[2].valueSum, 0.85);
}

}  // namespace
