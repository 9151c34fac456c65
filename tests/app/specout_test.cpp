/*
 * Exercises the special output of model values at points, from the control-file section through
 * sampling to the tab-separated text on disk. A test fills a pool, writes run.ctl.intern, and
 * builds the object through Build, which turns a thrown integer into a code that can be checked.
 * Sampling calls then collect rows in a buffer per output file, so the tests flush, release or
 * fill that buffer before they expect data rows on disk. The order matters: grids and control file
 * must exist before Build, and a step's sub-step calls come before its end-of-step call. Control
 * and output files are found by relative name in the working directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/specout.h"
#include "framework/bufferedrows.h"
#include "framework/diaglog.h"
#include "specout_fixture.h"
#include "support/test_support.h"
#include "support/tools.h"

using namespace specout_test;

namespace {

// Result of one construction attempt. If the constructor throws, output stays null and code holds
// the thrown integer, so a test has to assert code 0 before it dereferences output. The start
// value -1 makes a constructor that returns without setting its status stand out from success,
// which is 0.
struct Built {
  std::unique_ptr<SpecialOutputClass> output;
  std::int32_t code = -1;
  std::string console;
};

// Constructs the output object with its console text captured. The constructor gets built.code as
// its status argument, and a thrown integer overwrites that value, so both ways of reporting an
// error end in the same field.
Built Build(DiagnosticsLog& log, TestPool& pool, std::int32_t subStepCount = 1,
            SubmodelSettings settings = {}) {
  // Settings without a pool mean that the caller passed none, and the pool's own settings replace
  // them whole. A test that wants to alter one field therefore starts from pool.Settings(), as the
  // output directory test does.
  if (settings.gridPool == nullptr) settings = pool.Settings();
  Built built;
  ::testing::internal::CaptureStdout();
  // The throw is caught here so that the capture started above is ended on the error path too; the
  // messages printed before the throw are what the error tests search.
  try {
    built.output = std::make_unique<SpecialOutputClass>(built.code, log, nullptr, 200,
                                                        "special_output", subStepCount, settings);
  } catch (int thrown) {
    built.code = thrown;
  }
  built.console = ::testing::internal::GetCapturedStdout();
  return built;
}

// One time step: sub-steps 1..n, then the end-of-step call.
void Step(SpecialOutputClass& output, std::int64_t day, std::int64_t hour, int subSteps) {
  // The sixth argument is 1 for a call within the step and 0 for the call that ends it. Without
  // the closing call the row stays under way, which one of the tests below uses on purpose.
  for (int j = 1; j <= subSteps; ++j) output.SampleSpecialOutputs(0, hour, day, 1, 2001, 1, j);
  output.SampleSpecialOutputs(0, hour, day, 1, 2001, 0, 0);
}

// Returns what the call prints. An exception that left the call would skip the end of the capture,
// so tests that expect a throw catch it inside the function they pass in.
std::string Quiet(const std::function<void()>& call) {
  ::testing::internal::CaptureStdout();
  call();
  return ::testing::internal::GetCapturedStdout();
}

// One step whose sub-step j is preceded by change(j).
void StepChanging(SpecialOutputClass& output, std::int64_t day, std::int64_t hour, int subSteps,
                  const std::function<void(int)>& change) {
  // Unlike Step, this makes no end-of-step call. The caller adds it, and can change grids or the
  // time between the last sub-step and the end of the step.
  for (int j = 1; j <= subSteps; ++j) {
    change(j);
    output.SampleSpecialOutputs(0, hour, day, 1, 2001, 1, j);
  }
}

// Writes the pending rows and returns the lines of the file.
std::vector<std::string> FlushedLines(SpecialOutputClass& output, const std::string& name = "points.txt") {
  // Rows wait in memory until they are written, so the flush has to come before the read. It
  // covers the object's other files as well, which lets a test read a second file directly
  // afterwards.
  Quiet([&] { output.FlushSpecialOutputs(); });
  return Lines(testsupport::ReadFile(name));
}

}  // namespace

TEST(SpecialOutput, WritesTheThreeHeaderLinesByteForByte) {
  TestPool pool;
  pool.AddGrid("dem", 0.0);
  pool.AddStack("soil_moisture", 3, 0.0);
  // The coordinate lists are written once with a comma and once with a blank between the numbers,
  // so both separators are covered.
  WriteSpecialSection(FileBlock("points.txt",
                                {"ID = dem; Symbol = Z;\nXcoords = 1050.5, 1400;\nYcoords = 2050 2299.25;",
                                 "ID = soil_moisture; Symbol = SM;\nXcoords = 1150;\nYcoords = 2150;\nLevel = 3;"},
                                "header = Two words;"));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  EXPECT_NE(b.console.find("file teilmod, compiled at "), std::string::npos) << b.console;
  // Only the first word of the header value reaches the file.
  EXPECT_EQ(testsupport::ReadFile("points.txt"),
            "YY\tMM\tDD\tHH\tZ/1/3\tZ/4/1\tSM/2/2/3\n"
            "Two\n"
            "YY\tMM\tDD\tHH\tZ/1050.5/2050\tZ/1400/2299.25\tSM/1150/2150/3\n");
  ASSERT_EQ(b.output->FileCount(), 1);
  const SpecialOutputFile& file = b.output->Files()[0];
  EXPECT_EQ(file.pointCount, 3);
  // Three values take 8 * 3 + 40 = 64 bytes per row, which gives room for 2097152 / 64 = 32768
  // rows.
  EXPECT_EQ(file.capacity, 2097152 / (8 * 3 + 40));
}

// Each case builds from a single entity and compares the error code and part of the message.
// Points are counted from 0 in the messages. In "columns before rows" the y of point 0 is outside
// too, yet the x of point 1 is reported: (1450 - 1000) / 100 = 4.5 falls in a fifth column that
// the grid lacks. The values nan and 1e300 fit no integer column, and converting them to one is
// undefined in C++, so they are expected to fail like any point outside.
TEST(SpecialOutput, ChecksThePointsOfAnEntity) {
  const struct {
    const char* what;
    std::string entity;
    int code;
    std::string message;  // empty: success
  } cases[] = {
      {"x on the western edge", "ID = dem; Symbol = Z; Xcoords = 1000; Ycoords = 2050;", 1008,
       "Error in section [special_output]: x-coordinate 1000, defined as point 0 for entity dem, "
       "is located outside the actual grid."},
      {"x one cell east of the edge", "ID = dem; Symbol = Z; Xcoords = 1100; Ycoords = 2050;", 0, ""},
      {"three X with two Y", "ID = dem; Symbol = Z; Xcoords = 1050 1150 1250; Ycoords = 2050 2150;", 1006,
       "Error in section [special_output]: count of X coordinates dos not match the number of Y "
       "coordinates for entity dem"},
      {"levels for two of three points",
       "ID = dem; Symbol = Z; Xcoords = 1050 1150 1250; Ycoords = 2050 2150 2250; Level = 1 2;", 1007,
       "Error in section [special_output]: number of levels dos not match the number of X and Y "
       "coordinates for entity dem. EIther each point has a level or none has."},
      // Every column is tested before any row.
      {"columns before rows", "ID = dem; Symbol = Z; Xcoords = 1050 1450; Ycoords = 2350 2050;", 1008,
       "x-coordinate 1450, defined as point 1 for entity dem"},
      {"y above the grid", "ID = dem; Symbol = Z; Xcoords = 1050 1150; Ycoords = 2050 2300;", 1008,
       "y-coordinate 2300, defined as point 1 for entity dem, is located outside the actual grid."},
      {"x not a number", "ID = dem; Symbol = Z; Xcoords = nan; Ycoords = 2050;", 1008, "x-coordinate"},
      {"x far outside", "ID = dem; Symbol = Z; Xcoords = 1e300; Ycoords = 2050;", 1008, "x-coordinate"},
      {"missing ID", "Symbol = Z; Xcoords = 1050; Ycoords = 2050;", 104, "Error in section [special_output]"},
  };
  // Pool, control file and log are made anew for each case, so a failed construction leaves
  // nothing in them for the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestPool pool;
    pool.AddGrid("dem", 0.0);
    WriteSpecialSection(FileBlock("points.txt", {c.entity}));
    DiagnosticsLog log("", 4);
    Built b = Build(log, pool);
    EXPECT_EQ(b.code, c.code) << b.console;
    if (!c.message.empty()) {
      EXPECT_NE(b.console.find(c.message), std::string::npos) << b.console;
    }
  }
}

// The two axes treat their lower edge differently. A point on x = xll is refused, and a cell
// includes its eastern edge, so 1100 is still column 1; a point on y = yll is accepted and a cell
// includes its southern edge.
TEST(SpecialOutput, PointOneCellEastOfTheEdgeLiesInColumnOne) {
  TestPool pool;
  pool.AddGrid("dem", 0.0);
  WriteSpecialSection(FileBlock("points.txt", {"ID = dem; Symbol = Z; Xcoords = 1100; Ycoords = 2000;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  // y = yll lies in the bottom row, row 3.
  EXPECT_EQ(Lines(testsupport::ReadFile("points.txt"))[0], "YY\tMM\tDD\tHH\tZ/1/3");
}

// Each case leaves out or spoils one part of an otherwise complete section. Code 104 stands for a
// section that cannot be read to its end as announced; 1007 is shared by an output file that
// cannot be created and the level count mismatch tested above, so the message has to tell them
// apart.
TEST(SpecialOutput, RefusesBrokenSectionsWithTheirCodes) {
  const std::string entity = "entity {\nID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;\n}\n";
  const struct {
    const char* what;
    std::string section;  // after the time-step line
    int code;
    std::string message;
  } cases[] = {
      {"missing header", "numfiles = 1;\n{\nfilename = p.txt;\n" + entity + "}\n", 104,
       "Error in section [special_output]"},
      {"missing filename", "numfiles = 1;\n{\nheader = h;\n" + entity + "}\n", 104, "Error in section"},
      {"missing numfiles", "{\nheader = h; filename = p.txt;\n" + entity + "}\n", 104, "Error in section"},
      {"end of file inside a block", "numfiles = 1;\n{\nheader = h; filename = p.txt;\nentity {\nID = dem;", 104,
       "end of the control file inside the block of file 1"},
      {"fewer blocks than numfiles", "numfiles = 2;\n{\nheader = h; filename = p.txt;\n" + entity + "}\n", 104,
       "Error in section"},
      {"uncreatable file", "numfiles = 1;\n{\nheader = h; filename = no_such_dir/p.txt;\n" + entity + "}\n", 1007,
       "error opening file for special output of file\nno_such_dir/p.txt\n-> check file name, disk "
       "space or user rights"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestPool pool;
    pool.AddGrid("dem", 0.0);
    // Written directly, because WriteSpecialSection adds a numfiles line and a following section,
    // and these cases need to drop the one or end the file inside a block.
    testsupport::WriteFile("run.ctl.intern", "[special_output]\n1 switch\n60 step\n" + c.section);
    DiagnosticsLog log("", 4);
    Built b = Build(log, pool);
    EXPECT_EQ(b.code, c.code) << b.console;
    EXPECT_NE(b.console.find(c.message), std::string::npos) << b.console;
  }
}

// Both a control file without the section and a section with switch 0 count as success. The object
// exists but has no files, and the calls a run makes on it must pass without a throw.
TEST(SpecialOutput, MissingOrSwitchedOffSectionWritesNothing) {
  for (const std::string& control : {std::string("[other]\n1\n"), std::string("[special_output]\n0\n60\n")}) {
    TestPool pool;
    testsupport::WriteFile("run.ctl.intern", control);
    DiagnosticsLog log("", 4);
    Built b = Build(log, pool);
    ASSERT_EQ(b.code, 0) << b.console;
    EXPECT_EQ(b.output->IsModuleActive(), 0);
    EXPECT_EQ(b.output->FileCount(), 0);
    Step(*b.output, 1, 1, 2);
    b.output->FlushSpecialOutputs();
    b.output->Release();
  }
}

// Entities become columns in the order of the section, and the points of one entity stand side by
// side: dem gives one column, temperature two in a.txt and one in b.txt.
TEST(SpecialOutput, ReadsSeveralFilesWithSeveralEntitiesEach) {
  TestPool pool;
  pool.AddGrid("dem", 5.0);
  pool.AddGrid("temperature", -3.5);
  WriteSpecialSection(FileBlock("a.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;",
                                          "ID = temperature; Symbol = T; Xcoords = 1150 1250; Ycoords = 2050 2050;"}) +
                          FileBlock("b.txt", {"ID = temperature; Symbol = T; Xcoords = 1350; Ycoords = 2250;"}),
                      2);
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  ASSERT_EQ(b.output->FileCount(), 2);
  Step(*b.output, 1, 6, 1);
  // Index 3 is the first data row, as three header lines come before it. This flush also writes
  // b.txt, which is why the next lines read that file without another one.
  EXPECT_EQ(FlushedLines(*b.output, "a.txt").at(3), "2001\t1\t1\t6\t5\t-3.5\t-3.5");
  EXPECT_EQ(Lines(testsupport::ReadFile("b.txt")).at(0), "YY\tMM\tDD\tHH\tT/4/1");
  EXPECT_EQ(Lines(testsupport::ReadFile("b.txt")).at(3), "2001\t1\t1\t6\t-3.5");
}

// The elevation model written as an ESRI ASCII grid; GDAL's
// gdallocationinfo reads the value at a map coordinate independently.
TEST(SpecialOutput, CellCentreValuesMatchGdalLocationInfo) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdallocationinfo");
  TestPool pool;
  TestGrid& dem = pool.AddGrid("dem", 0.0);
  std::ostringstream asc;
  asc << "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      // The formula gives each of the twelve cells a different value, so a point looked up in a
      // wrong row or column cannot match by chance.
      dem.At(r, c) = 400.0 + 17.25 * r - 3.5 * c * c;
      // The values are multiples of 0.25 below 1000, for example 400 + 17.25 - 3.5 = 413.75 in the
      // first cell, so the stream's default six digits write them without loss.
      asc << dem.At(r, c) << (c == kCols ? "\n" : " ");
    }
  }
  testsupport::WriteFile("dem.asc", asc.str());
  // The last point is off the cell centre: x = 1123 is in column 2 and y = 2277 in row 1.
  const std::vector<std::pair<double, double>> points = {{1050, 2050}, {1350, 2250}, {1250, 2150}, {1123, 2277}};
  std::string xs, ys;
  for (const auto& [x, y] : points) {
    xs += std::to_string(x) + " ";
    ys += std::to_string(y) + " ";
  }
  WriteSpecialSection(FileBlock("points.txt", {"ID = dem; Symbol = CoordX; Xcoords = " + xs + "; Ycoords = " + ys + ";"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  Step(*b.output, 1, 1, 1);
  // Read from the buffer, not from the file, so the comparison does not depend on how numbers are
  // formatted in the output. Rows and the values in a row both count from 1.
  const SpecialRow& row = b.output->Files()[0].rows[1];
  for (std::size_t p = 0; p < points.size(); ++p) {
    std::ostringstream command;
    command << "gdallocationinfo -valonly -geoloc dem.asc " << points[p].first << " " << points[p].second
            << " > gdal.txt";
    ASSERT_EQ(testsupport::RunCommand(command.str()), 0);
    EXPECT_DOUBLE_EQ(row.values[p + 1], std::stod(testsupport::ReadFile("gdal.txt"))) << "point " << p;
  }
}

// A flux is recognised by the entity's name alone: total_infiltration is marked for summing
// although the pool has no such grid. Baseflow of 2.5 over three sub-steps must give 7.5, while
// dem and gw_flow_xy show the value found at the end of the step.
TEST(SpecialOutput, SumsFluxesOverSubStepsAndSamplesStatesOnce) {
  TestPool pool;
  TestGrid& baseflow = pool.AddGrid("baseflow_total", 2.5);
  TestGrid& dem = pool.AddGrid("dem", 512.0);
  pool.AddGrid("gw_flow_xy", 4.0);  // no flux: the underscore after x is part of the name
  WriteSpecialSection(FileBlock("points.txt", {"ID = baseflow_total; Symbol = B; Xcoords = 1050; Ycoords = 2050;",
                                               "ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;",
                                               "ID = gw_flow_xy; Symbol = G; Xcoords = 1050; Ycoords = 2050;",
                                               "ID = total_infiltration; Symbol = I; Xcoords = 1050; Ycoords = 2050;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool, 3);
  ASSERT_EQ(b.code, 0) << b.console;
  const std::vector<SpecialEntity>& entities = b.output->Files()[0].entities;
  EXPECT_TRUE(entities[0].sumOverSubSteps);
  EXPECT_FALSE(entities[1].sumOverSubSteps);
  EXPECT_FALSE(entities[2].sumOverSubSteps);
  EXPECT_TRUE(entities[3].sumOverSubSteps);
  // The grids a sub-step has to leave for it; a name not in the pool has none.
  EXPECT_TRUE(b.output->SamplesEverySubStep(b.output->FindGridIndexByName("baseflow_total")));
  EXPECT_FALSE(b.output->SamplesEverySubStep(b.output->FindGridIndexByName("dem")));
  EXPECT_FALSE(b.output->SamplesEverySubStep(b.output->FindGridIndexByName("gw_flow_xy")));
  // Index 0 is what FindGridIndexByName returns for an unknown name, so asking with that result
  // must be harmless.
  EXPECT_FALSE(b.output->SamplesEverySubStep(0));

  // The state changes between the sub-steps; only its end-of-step value counts.
  StepChanging(*b.output, 2, 7, 3, [&](int j) { dem.At(3, 1) = 500.0 + j; });
  // The sub-steps left 503 in this cell. Setting 600 before the closing call separates the
  // end-of-step value from the last sub-step's.
  dem.At(3, 1) = 600.0;
  // The closing call carries hour 8, while the sub-steps of this step were sampled with hour 7,
  // which is the hour expected in the row.
  b.output->SampleSpecialOutputs(30, 8, 2, 1, 2001, 0, 0);
  // With the flux lowered to 1.0 the second row must read 3; a sum carried over from the first
  // step would give 10.5.
  baseflow.At(3, 1) = 1.0;
  Step(*b.output, 2, 9, 3);
  const std::vector<std::string> lines = FlushedLines(*b.output);
  ASSERT_EQ(lines.size(), 5u);
  // The row carries the date of the first call of its step.
  EXPECT_EQ(lines[3], "2001\t1\t2\t7\t7.5\t600\t4\t-9999");
  EXPECT_EQ(lines[4], "2001\t1\t2\t9\t3\t600\t4\t-9999");
}

// With one sub-step there is nothing to add up, so even a flux is taken at the end of the step.
// Step still makes its sub-step call, and a value counted in both calls would show as 5 instead of
// 2.5.
TEST(SpecialOutput, SingleSubStepSamplesFluxesOnceAtTheStepEnd) {
  TestPool pool;
  pool.AddGrid("baseflow", 2.5);
  WriteSpecialSection(FileBlock("points.txt", {"ID = baseflow; Symbol = B; Xcoords = 1050; Ycoords = 2050;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool, 1);
  ASSERT_EQ(b.code, 0) << b.console;
  EXPECT_FALSE(b.output->Files()[0].entities[0].sumOverSubSteps);
  EXPECT_FALSE(b.output->SamplesEverySubStep(b.output->FindGridIndexByName("baseflow")));
  Step(*b.output, 3, 1, 1);
  EXPECT_EQ(FlushedLines(*b.output).at(3), "2001\t1\t3\t1\t2.5");
}

// Covers the ways a point can have no value: unknown name, level out of range, layered entry
// without a level, cell of another process, and a missing value in the grid itself. Each yields
// -9999 in its own column and leaves the neighbouring columns intact.
TEST(SpecialOutput, MissingValuesStayMissing) {
  TestPool pool;
  TestGrid& flux = pool.AddGrid("Percolation", 1.0);
  TestStack& stack = pool.AddStack("soil_moisture", 2, 0.25);
  // The rest of the stack holds 0.25, so 0.5 in the output proves that row, column and level were
  // all picked correctly.
  stack.At(2, 2, 2) = 0.5;
  pool.AddGrid("dem", 100.0);
  // This is the cell of the point 1350/2250. The dem grid does hold 100 there, so the missing
  // value comes from the ownership alone.
  pool.Regions().At(1, 4) = 1.0;  // a cell of another process
  WriteSpecialSection(FileBlock(
      "points.txt",
      {"ID = not_in_pool; Symbol = N; Xcoords = 1050; Ycoords = 2050;",
       "ID = baseflow_unknown; Symbol = U; Xcoords = 1050; Ycoords = 2050;",
       "ID = soil_moisture; Symbol = S; Xcoords = 1150 1150 1150 1150; Ycoords = 2150 2150 2150 2150; Level = 2 3 0 -4;",
       "ID = soil_moisture; Symbol = W; Xcoords = 1150; Ycoords = 2150;",
       "ID = dem; Symbol = D; Xcoords = 1050 1350; Ycoords = 2050 2250; Level = 7 1;",
       "ID = Percolation; Symbol = P; Xcoords = 1050 1150; Ycoords = 2050 2050;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool, 3);
  ASSERT_EQ(b.code, 0) << b.console;
  // Percolation at (3, 2) is missing in the second sub-step only.
  StepChanging(*b.output, 4, 1, 3, [&](int j) { flux.At(3, 2) = j == 2 ? -9999.0 : 1.0; });
  // One missing sub-step makes the sum of the whole step missing, not 2. The neighbour at (3, 1)
  // was valid three times and gives 3.
  b.output->SampleSpecialOutputs(0, 1, 4, 1, 2001, 0, 0);
  // The last change set (3, 2) back to 1.0, so this step sums to 3 there and shows that a missing
  // value does not stick to later rows.
  Step(*b.output, 5, 1, 3);
  const std::vector<std::string> lines = FlushedLines(*b.output);
  ASSERT_EQ(lines.size(), 5u);
  // N and U: not in the pool; S: level 2 read, 3 above the layer count, 0
  // and -4 below 1; W: no levels on an entry without a grid; D: a grid
  // (levels ignored) where the second point's cell belongs to process 1.
  EXPECT_EQ(lines[3], "2001\t1\t4\t1\t-9999\t-9999\t0.5\t-9999\t-9999\t-9999\t-9999\t100\t-9999\t3\t-9999");
  EXPECT_EQ(lines[4], "2001\t1\t5\t1\t-9999\t-9999\t0.5\t-9999\t-9999\t-9999\t-9999\t100\t-9999\t3\t3");
}

TEST(SpecialOutput, FullBufferIsAppendedAndCommandThreeWritesThePendingRow) {
  TestPool pool;
  TestGrid& dem = pool.AddGrid("dem", 0.0);
  WriteSpecialSection(FileBlock("points.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  SpecialOutputFile& file = b.output->Files()[0];
  // Cuts the buffer to two rows; the capacity computed for one value, 2097152 / 48 = 43690 rows,
  // would not fill up in a short test.
  file.AllocateRows(2);
  // Looks at the file without a flush, to see what the sampling itself has written.
  auto lineCount = [] { return Lines(testsupport::ReadFile("points.txt")).size(); };

  std::string console;
  for (int day = 1; day <= 3; ++day) {
    dem.At(3, 1) = day * 1.5;
    console += Quiet([&] { Step(*b.output, day, 0, 1); });
    // Day 1 is still in memory, so only the three header lines exist. The end of day 2 fills the
    // buffer and appends both rows, and day 3 waits again, leaving the count at 5.
    EXPECT_EQ(lineCount(), day < 2 ? 3u : 5u) << "day " << day;
  }
  EXPECT_EQ(file.rowsUsed, 1);
  console += Quiet([&] { b.output->FlushSpecialOutputs(); });
  EXPECT_EQ(file.rowsUsed, 0);
  // The comparison starts at the first "2001", which skips the header. It also checks that rows of
  // two separate writes follow each other in date order with none repeated.
  EXPECT_EQ(testsupport::ReadFile("points.txt").substr(testsupport::ReadFile("points.txt").find("2001")),
            "2001\t1\t1\t0\t1.5\n2001\t1\t2\t0\t3\n2001\t1\t3\t0\t4.5\n");
  // Nothing pending: no second write.
  const std::string nothing = Quiet([&] { b.output->FlushSpecialOutputs(); });
  EXPECT_EQ(nothing, "");
  EXPECT_NE(console.find("write points.txt"), std::string::npos) << console;
  // (n + 4) * rows * 8 bytes: 2 rows of 1 value, then 1 row.
  EXPECT_NE(console.find("(80 of 2097152 buffer-bytes)"), std::string::npos) << console;
  EXPECT_NE(console.find("(40 of 2097152 buffer-bytes)"), std::string::npos) << console;
}

// A run that fails in the middle of a step writes the rows of the steps
// done; the row of the step under way is neither written nor lost.
TEST(SpecialOutput, WritingBeforeExitPassesOverTheRowOfTheStepUnderWay) {
  TestPool pool;
  TestGrid& dem = pool.AddGrid("dem", 0.0);
  WriteSpecialSection(FileBlock("points.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  const std::string header = testsupport::ReadFile("points.txt");
  SpecialOutputFile& file = b.output->Files()[0];
  dem.At(3, 1) = 1.5;
  Step(*b.output, 1, 0, 1);
  dem.At(3, 1) = 3.0;
  Step(*b.output, 2, 0, 1);
  // Opens the row of day 3 with a sub-step call and no closing call, as if the run stopped there.
  b.output->SampleSpecialOutputs(0, 0, 3, 1, 2001, 1, 1);
  ASSERT_EQ(file.rowsUsed, 3);
  // The function takes no argument, so it has to find the buffers of this object by itself.
  Quiet([&] { WriteAllBufferedRowsBeforeExit(); });
  EXPECT_EQ(testsupport::ReadFile("points.txt"), header + "2001\t1\t1\t0\t1.5\n2001\t1\t2\t0\t3\n");
  // The two finished rows have left the buffer and the open one is kept as its sole row, ready to
  // be completed.
  EXPECT_EQ(file.rowsUsed, 1);
  dem.At(3, 1) = 4.5;
  // Closes the step that was interrupted. The row gets 4.5, the state at this call, and appears
  // once in the file after the two already written.
  b.output->SampleSpecialOutputs(0, 0, 3, 1, 2001, 0, 0);
  Quiet([&] { b.output->FlushSpecialOutputs(); });
  EXPECT_EQ(testsupport::ReadFile("points.txt"),
            header + "2001\t1\t1\t0\t1.5\n2001\t1\t2\t0\t3\n2001\t1\t3\t0\t4.5\n");
}

TEST(SpecialOutput, UnopenableFileKeepsTheRowsForTheNextFlush) {
  TestPool pool;
  pool.AddGrid("dem", 8.0);
  WriteSpecialSection(FileBlock("points.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  const std::string header = testsupport::ReadFile("points.txt");
  Step(*b.output, 1, 0, 1);
  std::remove("points.txt");
  // A directory under the file's name makes opening for writing fail even for a privileged user,
  // whom file permissions would not stop.
  ASSERT_EQ(mkdir("points.txt", 0755), 0);
  int code = 0;
  // The throw is caught within the captured call, so Quiet can still return the message.
  const std::string console = Quiet([&] {
    try {
      b.output->FlushSpecialOutputs();
    } catch (int thrown) {
      code = thrown;
    }
  });
  EXPECT_EQ(code, 65);
  EXPECT_NE(console.find("\nerror opening file points.txt"), std::string::npos) << console;
  // The row count is unchanged after the failure, so the data can be written once the file can be
  // opened again.
  EXPECT_EQ(b.output->Files()[0].rowsUsed, 1);
  ASSERT_EQ(rmdir("points.txt"), 0);
  // Removing the file took its header along, and later writes just append rows, so the header is
  // put back before the second attempt.
  testsupport::WriteFile("points.txt", header);
  Quiet([&] { b.output->Release(); });
  EXPECT_EQ(testsupport::ReadFile("points.txt"), header + "2001\t1\t1\t0\t8\n");
}

TEST(SpecialOutput, ReleaseWritesThePendingRows) {
  TestPool pool;
  pool.AddGrid("dem", 2.0);
  WriteSpecialSection(FileBlock("points.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;"}));
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool);
  ASSERT_EQ(b.code, 0) << b.console;
  for (int day = 1; day <= 4; ++day) Step(*b.output, day, 0, 1);
  // Four steps are far below the buffer's capacity, so the file holds its header alone until
  // Release adds the four rows.
  EXPECT_EQ(Lines(testsupport::ReadFile("points.txt")).size(), 3u);
  Quiet([&] { b.output->Release(); });
  EXPECT_EQ(Lines(testsupport::ReadFile("points.txt")).size(), 7u);
  EXPECT_EQ(b.output->FileCount(), 0);
}

// The prefix is put before relative names only; names starting with "/" or "~" stay as they are.
// The first object has no file blocks and serves to call PrefixOutputPath directly, the second
// shows the prefix at work during construction.
TEST(SpecialOutput, FileNameGetsTheOutputDirectoryUnlessAbsolute) {
  TestPool pool;
  WriteSpecialSection("", 0);
  SubmodelSettings settings = pool.Settings();
  settings.objectSettings.outputDirectory = "out/";
  DiagnosticsLog log("", 4);
  Built b = Build(log, pool, 1, settings);
  ASSERT_EQ(b.code, 0) << b.console;
  EXPECT_EQ(b.output->PrefixOutputPath("out/", "p.txt"), "out/p.txt");
  EXPECT_EQ(b.output->PrefixOutputPath("out/", "/abs/p.txt"), "/abs/p.txt");
  EXPECT_EQ(b.output->PrefixOutputPath("out/", "~/p.txt"), "~/p.txt");
  // Too long for a file name: refused, never cut.
  const std::string longName(2400, 'n');
  int code = 0;
  const std::string console = Quiet([&] {
    try {
      b.output->PrefixOutputPath("out/", longName);
    } catch (int thrown) {
      code = thrown;
    }
  });
  EXPECT_EQ(code, 1);
  EXPECT_NE(console.find("file name longer than 2400 characters"), std::string::npos);

  pool.AddGrid("dem", 1.0);
  // The output file is created during construction, so its directory has to exist before Build.
  ASSERT_EQ(mkdir("out", 0755), 0);
  WriteSpecialSection(FileBlock("p.txt", {"ID = dem; Symbol = Z; Xcoords = 1050; Ycoords = 2050;"}));
  Built prefixed = Build(log, pool, 1, settings);
  ASSERT_EQ(prefixed.code, 0) << prefixed.console;
  EXPECT_TRUE(testsupport::FileExists("out/p.txt"));
  // Slots 1 and 2 hold the zones and the regions, so dem lands in slot 3. It is found although it
  // was added after the settings were made, because they carry a handle to the pool and not its
  // contents.
  EXPECT_EQ(prefixed.output->FindGridIndexByName("dem"), 3);
  EXPECT_EQ(prefixed.output->FindGridIndexByName("nothing"), 0);
}
