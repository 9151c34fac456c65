// Dump mode of the snow model: which cells are dumped, the file names and
// bytes (decoded by Python's struct module), the counter against the
// maximum, the messages, -closeAfterDump, files that cannot be written, and
// independence of threads and schedule.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snow/snowmod_dump.h"
#include "snow_dump_fixture.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using snowtest::DumpFiles;
using snowtest::DumpSettings;
using snowtest::DumpRun;

// Each search resumes one character after the last hit, so overlapping matches count too. The
// tests need the number of times a message was printed, because ConsoleHas only tells whether it
// was.
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The record decoded by Python's struct module: the doubles and the five
// 4-byte integers of the date.
struct Decoded {
  // Kept in file order, so an index here is the position of the double in the record.
  std::vector<double> values;
  std::vector<long> date;
};
// Reads the record with a parser independent of the C++ writer. The format "<" means little-endian
// without padding, with the doubles first and 20 bytes of date last. Python's repr prints enough
// digits for strtod to give back the same double, which is why the tests can compare with
// EXPECT_EQ instead of a tolerance.
Decoded Decode(const std::string& file) {
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "n=(len(d)-20)//8\n"
      "assert len(d)==8*n+20\n"
      "v=struct.unpack('<%dd5i'%n,d)\n"
      "print(n)\n"
      "print(' '.join(repr(x) for x in v[:n]))\n"
      "print(' '.join(str(x) for x in v[n:]))\n";
  testsupport::WriteFile("decode.py", script);
  Decoded decoded;
  // The script's length assertion makes Python exit with an error if the doubles and the date do
  // not fill the file exactly. The result then stays empty and the caller's comparison fails.
  if (testsupport::RunCommand("python3 decode.py '" + file + "' > decoded.txt") != 0) return decoded;
  std::istringstream in(testsupport::ReadFile("decoded.txt"));
  std::size_t n = 0;
  in >> n;
  for (std::size_t i = 0; i < n; ++i) {
    std::string word;
    in >> word;
    // strtod also accepts "nan" and "inf" as Python prints them, where reading a double straight
    // from the stream would fail.
    decoded.values.push_back(std::strtod(word.c_str(), nullptr));
  }
  for (long field = 0; in >> field;) decoded.date.push_back(field);
  return decoded;
}

// The arguments are rank, solid fault layer, liquid fault layer, row and column. A layer of 0
// leaves its part out of the name. The date is written from year down to hour, so the first date
// field never shows: the 30 of the second case is missing from 987123123. The year is not padded,
// while month, day and hour take two digits.
TEST(SnowDump, FileNameOfTheFaultsCellAndDate) {
  const ModelDate date{0, 6, 3, 1, 2024};
  EXPECT_EQ(snowdump::DumpFileName(0, 0, 3, 12, 40, date), "MPI_0_swel(3)_dump_row_12_col_40_2024010306.dmp");
  EXPECT_EQ(snowdump::DumpFileName(2, 1, 2, 3, 4, {30, 23, 31, 12, 987}),
            "MPI_2_swes(1)_swel(2)_dump_row_3_col_4_987123123.dmp");
  EXPECT_EQ(snowdump::DumpFileName(1, 2, 0, 5, 6, {0, 0, 10, 10, 2001}), "MPI_1_swes(2)_dump_row_5_col_6_2001101000.dmp");
}

TEST(SnowDump, EachFaultKindNamesItsFirstLayer) {
  DumpRun t({});
  ASSERT_NE(t.model, nullptr);
  // The arguments are row, column, solid fault layer and liquid fault layer, with 0 for no fault
  // of that kind. Here it is layer 1 of the solid water, hence swes(1) in the file name.
  t.MakeFault(2, 3, 1, 0);
  t.MakeFault(3, 4, 0, 2);
  t.MakeFault(4, 2, 2, 1);
  t.MakeFault(4, 5, 0, 0);  // consistent
  // Water in the bottom layer and an empty bottom layer are no faults.
  t.layers->Cell("SnowWaterEquivalentLiquid", 2, 4)[3] = 1.0;
  // The solid water of all three layers goes to 0, so this cell is empty throughout and not only
  // at the bottom.
  t.layers->Cell("SnowWaterEquivalentSolid", 2, 5)[3] = 0.0;
  t.layers->Cell("SnowWaterEquivalentSolid", 2, 5)[2] = 0.0;
  t.layers->Cell("SnowWaterEquivalentSolid", 2, 5)[1] = 0.0;
  EXPECT_EQ(t.Thrown(), 0);
  // The list is in name order, not cell order: "swel" sorts before "swes", so row 3 comes ahead of
  // row 2.
  EXPECT_EQ(DumpFiles(), (std::vector<std::string>{"MPI_0_swel(2)_dump_row_3_col_4_2024010306.dmp",
                                                   "MPI_0_swes(1)_dump_row_2_col_3_2024010306.dmp",
                                                   "MPI_0_swes(2)_swel(1)_dump_row_4_col_2_2024010306.dmp"}));
  EXPECT_EQ(t.model->dumpCount_, 3);
}

TEST(SnowDump, NoCellIsTestedWithoutDumpModeLayeredSnowOrTwoLayers) {
  struct Case {
    const char* name;
    int dumpMode;
    bool layered;
    int layers;
    std::size_t files;
  } cases[] = {{"dump mode on", 1, true, 3, 1},
               {"dump mode off", 0, true, 3, 0},
               {"layered snow off", 1, false, 3, 0},
               {"one snow layer", 1, true, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DumpRun t({});
    ASSERT_NE(t.model, nullptr);
    t.model->SetDumpOptions(c.dumpMode, 0, 0, 0);
    t.layers->Table()[1].layers = c.layers;
    t.MakeFault(3, 3, 1, 0);
    // The faulty values stay in the stacks and only the model's binding is undone, so a missing
    // file comes from the switch and not from consistent data.
    if (!c.layered) t.model->BindSoilSnowStacks(false, nullptr, 0.0);
    EXPECT_EQ(t.Thrown(), 0);
    EXPECT_EQ(DumpFiles().size(), c.files);
    // A cell that is not tested must not raise the counter either, so 0 files goes with a counter
    // of 0.
    EXPECT_EQ(t.model->dumpCount_, static_cast<std::int64_t>(c.files));
    // Every case uses the same cell and date and thus the same file name. A file left by the first
    // case would be counted in the three that expect none.
    for (const std::string& name : DumpFiles()) fs::remove(name);
  }
}

// What every record of the harness starts with: the four stacks (levels
// 0..3), the upper index, the absent "snow_evaporation", W_s, W_l, W, the
// air temperature, albedo, land use, elevation and precipitation.
std::vector<double> RecordStart(DumpRun& t, int r, int c) {
  // The order of the pushes is the order of the record. Level k of stack s lands at index 4 s + k,
  // the upper index at 16, the evaporation at 17, W_s, W_l and W at 18 to 20, and the five domain
  // grids at 21 to 25. Callers read the grids after the step, so the values are those the step
  // left behind.
  std::vector<double> values;
  for (const char* stack : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "SnowLayerThickness", "SnowDensity"})
    for (int k = 0; k <= 3; ++k) values.push_back(t.layers->Cell(stack, r, c)[k]);
  values.push_back(t.run.domain.Grid("upperIndexSnow")[r][c]);
  values.push_back(-9999.0);
  using S = schneemodellklasse;
  for (S::SnowGridId id : {S::kSolidStorage, S::kLiquidStorage, S::kTotalStorage})
    values.push_back(t.model->grids_[id].rows[r][c]);
  for (const char* name : {"temperature", "albedo", "landuse1", "elevation_model", "precipitation"})
    values.push_back(t.run.domain.Grid(name)[r][c]);
  return values;
}

// The record of a method-1 cell: stacks (4 x 4), upper index, evaporation
// (absent), W_s, W_l, W, T, albedo, land use, elevation, precipitation:
// 26 doubles, 228 bytes.
TEST(SnowDump, RecordOfATemperatureIndexCellDecodesAsWritten) {
  TARVEL_NEED_PROGRAMS("python3", "python3");
  DumpRun t({});
  ASSERT_NE(t.model, nullptr);
  constexpr int r = 4, c = 3;
  t.MakeFault(r, c, 0, 1);
  // Values unlike their neighbours show up if two stacks or two levels were swapped in the record.
  // They land at indices 2 * 4 + 2 = 10 and 3 * 4 + 3 = 15.
  t.layers->Cell("SnowLayerThickness", r, c)[2] = 0.07;
  t.layers->Cell("SnowDensity", r, c)[3] = 0.31;
  ASSERT_EQ(t.Thrown(), 0);
  const std::string file = "MPI_0_swel(1)_dump_row_4_col_3_2024010306.dmp";
  ASSERT_TRUE(testsupport::FileExists(file));
  // 26 doubles of 8 bytes and five 4-byte integers: 208 + 20 = 228.
  EXPECT_EQ(fs::file_size(file), 228u);

  const std::vector<double> expected = RecordStart(t, r, c);
  // The values the test set reach the file.
  EXPECT_EQ(expected[2 * 4 + 2], 0.07);
  EXPECT_EQ(expected[3 * 4 + 3], 0.31);
  // For row 4 and column 3 this is 10 + 4 + 0.75 = 14.75. It ties the expected record to a known
  // number, so the later comparison is more than the model's grids against themselves.
  EXPECT_EQ(expected[18], 10.0 + r + 0.25 * c);  // W_s, untouched by a cold dry step

  const Decoded decoded = Decode(file);
  EXPECT_EQ(decoded.values, expected);
  EXPECT_EQ(decoded.date, (std::vector<long>{0, 6, 3, 1, 2024}));
}

// Method 5 with the dynamic glacier: 26 as above, the glacier fraction, six
// on-glacier values, six energy-balance values, four firn levels and the
// wind: 44 doubles, 372 bytes.
TEST(SnowDump, RecordOfAnEnergyBalanceGlacierCellDecodesAsWritten) {
  TARVEL_NEED_PROGRAMS("python3", "python3");
  DumpRun t({}, 5, 11);
  ASSERT_NE(t.model, nullptr);
  // The loop over the firn stack below reads levels 0 to 3, so another level count must stop the
  // test here.
  ASSERT_EQ(t.model->firnLevels_, 3);
  constexpr int r = 3, c = 2;  // a glacier cell
  t.MakeFault(r, c, 1, 0);
  ASSERT_EQ(t.Thrown(), 0);
  const std::string file = "MPI_0_swes(1)_dump_row_3_col_2_2024010306.dmp";
  ASSERT_TRUE(testsupport::FileExists(file));
  // 26 + 1 + 6 + 6 + 4 + 1 = 44 doubles, and 44 * 8 + 20 = 372.
  EXPECT_EQ(fs::file_size(file), 372u);

  std::vector<double> expected = RecordStart(t, r, c);
  auto grid = [&](const std::string& name) { return t.run.domain.Grid(name)[r][c]; };
  auto own = [&](schneemodellklasse::SnowGridId id) { return t.model->grids_[id].rows[r][c]; };
  auto glacier = [&](schneemodellklasse::GlacierGridId id) { return t.model->glacierGrids_[id].rows[r][c]; };
  using S = schneemodellklasse;
  expected.push_back(grid("GlacierizedCells"));
  for (S::GlacierGridId id : {S::kSolidOnGlacier, S::kLiquidOnGlacier, S::kEvaporationOnGlacier,
                              S::kSnowTempOnGlacier, S::kSurfTempOnGlacier, S::kEnergyOnGlacier})
    expected.push_back(glacier(id));
  // The six energy-balance values come from two places: three grids the model owns, then three
  // looked up by name in the domain.
  for (S::SnowGridId id : {S::kSnowTemperature, S::kSurfaceTemperature, S::kEnergyBalance}) expected.push_back(own(id));
  for (const char* name : {"air_humidity", "cloudiness", "AspectCorrectedGlobalRadiation"}) expected.push_back(grid(name));
  for (int k = 0; k <= 3; ++k) expected.push_back(t.model->firnStack_[r][c][k]);
  expected.push_back(grid("wind_speed"));
  // Index 26 is the first value after the 26 shared with a temperature-index record, so a shift in
  // the common part would show here.
  EXPECT_EQ(expected[26], 0.75);  // the glacier fraction the test set

  const Decoded decoded = Decode(file);
  EXPECT_EQ(decoded.values, expected);
  EXPECT_EQ(decoded.date, (std::vector<long>{0, 6, 3, 1, 2024}));
}

// Three faulty cells, in row-major order (2,3), (2,5), (4,2); the loop meets
// them in another order when rows are shared among threads.
void MakeThreeFaults(DumpRun& t) {
  // The faults are set in reverse row-major order, so the order of creation cannot pass for the
  // order of the dumps.
  t.MakeFault(4, 2, 1, 0);
  t.MakeFault(2, 5, 0, 2);
  t.MakeFault(2, 3, 2, 0);
}

// With maximum 0 there is no limit and no message. With 2, the first two cells in row-major order
// get files, and (4,2) is counted without one. With 4, the first step writes three files and the
// second only that of (2,3), since 3 + 1 = 4. The counter still goes from 3 to 6 in each case.
TEST(SnowDump, TheMaximumLimitsTheFilesButNotTheCounter) {
  const std::string reached = "has now be written. Continuing from now on without writing dump files";
  struct Case {
    std::int64_t maximum;
    std::vector<std::string> firstStep, secondStep;
    std::int64_t counterAfterFirst;
    std::size_t reachedMessages;
  } cases[] = {
      {0,
       {"MPI_0_swel(2)_dump_row_2_col_5_2024010306.dmp", "MPI_0_swes(1)_dump_row_4_col_2_2024010306.dmp",
        "MPI_0_swes(2)_dump_row_2_col_3_2024010306.dmp"},
       {"MPI_0_swel(2)_dump_row_2_col_5_2024010307.dmp", "MPI_0_swes(1)_dump_row_4_col_2_2024010307.dmp",
        "MPI_0_swes(2)_dump_row_2_col_3_2024010307.dmp"},
       3, 0},
      {2,
       {"MPI_0_swel(2)_dump_row_2_col_5_2024010306.dmp", "MPI_0_swes(2)_dump_row_2_col_3_2024010306.dmp"},
       {},
       3, 1},
      {4,
       {"MPI_0_swel(2)_dump_row_2_col_5_2024010306.dmp", "MPI_0_swes(1)_dump_row_4_col_2_2024010306.dmp",
        "MPI_0_swes(2)_dump_row_2_col_3_2024010306.dmp"},
       {"MPI_0_swes(2)_dump_row_2_col_3_2024010307.dmp"},
       3, 1},
  };
  omp_set_num_threads(3);
  // One row at a time goes to whichever thread is free. The setting reaches only loops that use
  // schedule(runtime).
  omp_set_schedule(omp_sched_dynamic, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    DumpRun t({0, 0, c.maximum});
    ASSERT_NE(t.model, nullptr);
    MakeThreeFaults(t);
    ASSERT_EQ(t.Thrown(6), 0);
    EXPECT_EQ(DumpFiles(), c.firstStep);
    EXPECT_EQ(t.model->dumpCount_, c.counterAfterFirst);
    ASSERT_EQ(t.Thrown(7), 0);
    std::vector<std::string> all = c.firstStep;
    all.insert(all.end(), c.secondStep.begin(), c.secondStep.end());
    // DumpFiles lists by name, and the names of hours 06 and 07 interleave, so the joined lists
    // must be sorted before the comparison.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(DumpFiles(), all);
    EXPECT_EQ(t.model->dumpCount_, 2 * c.counterAfterFirst);
    const std::string console = t.run.log.Console();
    // The message comes when the counter meets the maximum and not again, even though faults keep
    // being counted.
    EXPECT_EQ(Occurrences(console, reached), c.reachedMessages) << console;
    if (c.reachedMessages > 0) {
      EXPECT_TRUE(t.run.log.ConsoleHas("-dumpmode:<maxDumpFiles> with maxDumpFiles=" + std::to_string(c.maximum) +
                                       " active! --------\n\n " + std::to_string(c.maximum) + " " + reached))
          << console;
    }
    for (const std::string& name : DumpFiles()) fs::remove(name);
  }
  // The thread count outlives this test within the process, so it is put back for the tests that
  // follow.
  omp_set_num_threads(1);
}

TEST(SnowDump, RepairMessageWhileBelowTheMaximum) {
  // The settings are close, repair and maximum, in that order.
  DumpRun t({0, 1, 3});
  ASSERT_NE(t.model, nullptr);
  MakeThreeFaults(t);
  ASSERT_EQ(t.Thrown(), 0);
  // Counters 1 and 2 are below 3; the third cell reaches the maximum.
  const std::string console = t.run.log.Console();
  EXPECT_EQ(Occurrences(console, "---- Snow model: command line option -repairAfterDump active! --------\nnothing to here"),
            2u)
      << console;
  EXPECT_EQ(Occurrences(console, "has now be written"), 1u);
}

TEST(SnowDump, CloseAfterDumpRaises199AfterTheWholeLoop) {
  DumpRun t({1, 0, 2});
  ASSERT_NE(t.model, nullptr);
  MakeThreeFaults(t);
  double** total = t.model->grids_[schneemodellklasse::kTotalStorage].rows;
  // The step has to overwrite this marker. Finding 10 + 4 + 1.25 = 15.25 afterwards proves the
  // loop reached its last cell, although faulty cells had come before it.
  total[4][5] = -1.0;  // the last cell of the loop
  EXPECT_EQ(t.Thrown(), 199);
  EXPECT_EQ(total[4][5], 10.0 + 4 + 0.25 * 5);
  EXPECT_EQ(DumpFiles(), (std::vector<std::string>{"MPI_0_swel(2)_dump_row_2_col_5_2024010306.dmp",
                                                   "MPI_0_swes(2)_dump_row_2_col_3_2024010306.dmp"}));
  EXPECT_EQ(t.model->dumpCount_, 3);
  const std::string console = t.run.log.Console();
  // One message per faulty cell, so three, although the maximum of 2 allows only two files.
  EXPECT_EQ(Occurrences(console,
                        "\n\n -------- Snowm odel: command line option -closeAfterDump active! "
                        "---------------------------------------------\n\n a dumpfile has been written and Tarvel "
                        "aborts now.\n-------------------------------------------------------------\n\n"),
            3u)
      << console;
  // The counter does reach the maximum of 2, but the close message is printed in place of the one
  // about the limit.
  EXPECT_EQ(Occurrences(console, "has now be written"), 0u);
  const auto entries = t.run.log.Entries();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.level == 0 && e.description.find("closeAfterDump") != std::string::npos; }),
            3);
}

TEST(SnowDump, ACellsOwnCodeWinsOverTheCloseButTheFinishedCellsAreDumped) {
  // With several threads, row 4 might run before the failing cell in row 3, and the expected files
  // would no longer be certain.
  omp_set_num_threads(1);
  DumpRun t({1, 0, 0});
  ASSERT_NE(t.model, nullptr);
  MakeThreeFaults(t);
  t.model->failRow = 3;
  t.model->failColumn = 4;
  // The cell's own code 42 is raised, not the 199 that the pending close would give.
  EXPECT_EQ(t.Thrown(), 42);
  // Row 2 finished before the failing cell, row 4 never ran.
  EXPECT_EQ(DumpFiles(), (std::vector<std::string>{"MPI_0_swel(2)_dump_row_2_col_5_2024010306.dmp",
                                                   "MPI_0_swes(2)_dump_row_2_col_3_2024010306.dmp"}));
  EXPECT_EQ(t.model->dumpCount_, 2);
  EXPECT_TRUE(t.run.log.ConsoleHas("with code 42"));
}

TEST(SnowDump, AFileThatCannotBeWrittenIsWarnedAndCountedAsWritten) {
  DumpRun t({0, 0, 0});
  ASSERT_NE(t.model, nullptr);
  MakeThreeFaults(t);
  const std::string blocked = "MPI_0_swel(2)_dump_row_2_col_5_2024010306.dmp";
  // A directory holding the target name blocks the dump file for this cell alone.
  fs::create_directory(blocked);
  testsupport::WriteFile("MPI_0_swes(1)_dump_row_4_col_2_2024010306.dmp", "an older run's file");
  EXPECT_EQ(t.Thrown(), 0);
  EXPECT_EQ(t.model->dumpCount_, 3);
  EXPECT_TRUE(fs::is_directory(blocked));
  // The failed attempt must leave no temporary file behind.
  EXPECT_FALSE(testsupport::FileExists(blocked + ".tmp"));
  // An existing file is replaced as a whole: the size is that of a full record, with nothing left
  // of the old text.
  EXPECT_EQ(fs::file_size("MPI_0_swes(1)_dump_row_4_col_2_2024010306.dmp"), 228u);
  EXPECT_EQ(fs::file_size("MPI_0_swes(2)_dump_row_2_col_3_2024010306.dmp"), 228u);
  const auto entries = t.run.log.Entries();
  const auto warning = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.level == 2; });
  ASSERT_NE(warning, entries.end());
  EXPECT_NE(warning->description.find(blocked), std::string::npos) << warning->description;
}

// Files, bytes and dump messages of two steps with every basin cell faulty,
// one file name taken by a directory (a WARNING), repair messages on.
struct DumpOutcome {
  std::map<std::string, std::string> files;
  // Each entry is the log level followed by the text. The log's order is kept, so comparing two
  // outcomes compares the order of messages as well.
  std::vector<std::string> messages;
  std::int64_t counter = 0;
  bool operator==(const DumpOutcome&) const = default;
};
// With -closeAfterDump the first step ends the run.
DumpOutcome RunAllFaulty(std::int64_t maximum, int close) {
  // An early return leaves the counter at 0 and the messages empty, which the caller's checks on
  // the first outcome reject.
  DumpOutcome outcome;
  DumpRun t({close, 1, maximum});
  if (t.model == nullptr) return outcome;
  t.MakeFaultsEverywhere();
  fs::create_directory("MPI_0_swes(2)_dump_row_2_col_3_2024010306.dmp");
  if (close != 0) {
    if (t.Thrown(6) != 199) return outcome;
  } else if (t.Thrown(6) != 0 || t.Thrown(7) != 0) {
    return outcome;
  }
  for (const std::string& name : DumpFiles()) outcome.files[name] = testsupport::ReadFile(name);
  outcome.counter = t.model->dumpCount_;
  // Leaving out the first letter matches both "dump" and the "Dump" in option names such as
  // closeAfterDump.
  for (const auto& entry : t.run.log.Entries())
    if (entry.description.find("ump") != std::string::npos)
      outcome.messages.push_back(std::to_string(entry.level) + " " + entry.description);
  return outcome;
}

TEST(SnowDump, FilesAndMessagesDoNotDependOnThreadsOrSchedule) {
  struct Setting {
    int threads;
    omp_sched_t kind;
    int chunk;
  } settings[] = {{1, omp_sched_static, 0}, {4, omp_sched_static, 0}, {4, omp_sched_dynamic, 1}};
  // 11 faulty cells a step; the second of them cannot be written.
  struct Case {
    std::int64_t maximum;
    int close;
    std::int64_t counter;
    // Only the 06 name is blocked, so 22 faults without a limit give 21 files. With maximum 2 the
    // blocked cell uses up one of the two places, leaving one file.
    std::size_t files;
  } cases[] = {{0, 0, 22, 21}, {2, 0, 22, 1}, {2, 1, 11, 1}};
  const fs::path home = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximum) + (c.close != 0 ? " close" : ""));
    std::vector<DumpOutcome> outcomes;
    for (const Setting& s : settings) {
      const fs::path dir =
          home / ("run_" + std::to_string(c.maximum) + "_" + std::to_string(c.close) + "_" + std::to_string(outcomes.size()));
      // Each run gets its own directory because the runs produce the same file names, and the
      // blocking directory can be made afresh.
      fs::create_directory(dir);
      fs::current_path(dir);
      omp_set_num_threads(s.threads);
      omp_set_schedule(s.kind, s.chunk);
      outcomes.push_back(RunAllFaulty(c.maximum, c.close));
      fs::current_path(home);
    }
    omp_set_num_threads(1);
    const DumpOutcome& first = outcomes.front();
    EXPECT_EQ(first.counter, c.counter);
    EXPECT_EQ(first.files.size(), c.files);
    // Without this, outcomes that are all empty would count as equal.
    EXPECT_FALSE(first.messages.empty());
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(outcomes[i] == first);
      // The comparison above already covers the messages. This one prints them when they differ.
      EXPECT_EQ(outcomes[i].messages, first.messages);
    }
  }
}

}  // namespace
