// The soil's dump mode: the checks of a column after an inner step, the
// dump files (read back by Python's struct as an outside reader), the
// maximum number of files, the repair and -closeAfterDump.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../meteo/python_oracle.h"
#include "support/test_support.h"
#include "unsatzone/unsatzon_dump.h"
#include "worker_fixture.h"

namespace {

using unsattest::UnsatProbe;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

TEST(UnsatDumpName, FlagsLayersAndDate) {
  const struct {
    unsatdump::Findings found;
    int process, row, column, subStep;
    std::int64_t year, month, day, hour;
    const char* name;
  } cases[] = {
      {{true, {}, {}, {}}, 0, 5, 7, 1, 2020, 1, 1, 0, "MPI_0_dgw_dump_row_5_col_7_substep_1_2020010100"},
      {{true, 3, -1, 12}, 2, 15, 107, 10, 1999, 12, 31, 23,
       "MPI_2_heat(12)_theta(3)_dgw_thetasnow(-1)_dump_row_15_col_107_substep_10_1999123123"},
      {{false, 0, {}, {}}, 11, 1, 1, 3, 2001, 6, 9, 7, "MPI_11_theta(0)_dump_row_1_col_1_substep_3_2001060907"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unsatdump::DumpFileStem(c.process, c.found, c.row, c.column, c.subStep, c.year, c.month, c.day,
                                      c.hour),
              c.name);
}

TEST(UnsatDumpChecks, ContentsOutOfRange) {
  // Column index 0..3 (index 0 a snow layer here), saturated content 0.4.
  const double saturated[] = {0.4, 0.4, 0.4, 0.4};
  const struct {
    double theta[4];
    std::optional<int> layer;
  } cases[] = {
      {{0.1, 0.2, 0.3, 0.4}, {}},
      {{0.1, 0.2, 0.401, 0.4}, {}},        // within the tolerance
      {{0.1, 0.2, 0.4011, 0.5}, 2},        // the first one above it
      {{0.1, -0.001, 0.3, 0.3}, 1},        // negative
      {{-9999.0, 0.2, 0.3, 0.3}, {}},      // nodata is no content
      {{-9998.0, 0.2, 0.3, 0.3}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unsatdump::ContentOutOfRange(c.theta, saturated, 0, 3), c.layer);

  // Snow layers -1 and 0 above the soil (column index -1..1).
  const struct {
    double theta[3];
    std::optional<int> layer;
  } snow[] = {{{0.2, -9999.0, 0.3}, 0}, {{0.0, -9999.0, 0.3}, {}}, {{-9999.0, -9999.0, 0.3}, {}}};
  for (const auto& c : snow) EXPECT_EQ(unsatdump::EmptySnowLayerBelowWater(c.theta + 1, 2), c.layer);

  double theta[] = {0.0, -0.2, 0.4009, 0.45};
  unsatdump::RepairContents(theta, saturated, 3);
  EXPECT_EQ(theta[1], 0.0);
  EXPECT_EQ(theta[2], 0.4009);
  EXPECT_EQ(theta[3], 0.4);
  EXPECT_EQ(unsatdump::RepairedBaseflow(12.0), 10.0);
  EXPECT_EQ(unsatdump::RepairedBaseflow(-15.0), -10.0);
}

TEST(UnsatDumpChecks, TemperaturesOutOfRangeAndSpikes) {
  // Column index 1..3, surface temperature (times n-factor) 5.
  const struct {
    double start[4], now[4];
    std::optional<int> layer;
    double repaired[4];
  } cases[] = {
      {{0, 4, 3, 2}, {0, 4.5, 3.5, 2.5}, {}, {0, 4.5, 3.5, 2.5}},         // smooth
      {{0, 4, 3, 2}, {0, 4.5, 80, 2.5}, 2, {0, 4.5, 70, 2.5}},            // beyond 70
      {{0, 4, 3, 2}, {0, 4.5, -71, 2.5}, 2, {0, 4.5, -70, 2.5}},          // below -70
      {{0, 4, 3, 2}, {0, 4.5, 9, 2.5}, 2, {0, 4.5, 4.5, 2.5}},            // warm spike: the largest
      {{0, 4, 3, 2}, {0, 4.5, 1, 2.5}, 2, {0, 4.5, 2.5, 2.5}},            // cold spike: the smallest
      {{0, 4, 3, 2}, {0, 4.5, 4.5009, 2.5}, {}, {0, 4.5, 4.5009, 2.5}},   // within the tolerance
      {{0, 4, 3, 2}, {0, 5.5, 3.5, 2.5}, 1, {0, 5, 3.5, 2.5}},            // top layer: the surface counts
      {{0, 4, 3, 2}, {0, 4.5, -9999, 2.5}, {}, {0, 4.5, -9999, 2.5}},     // nodata
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unsatdump::TemperatureOutOfRange(c.start, c.now, 1, 3, 5.0), c.layer);
    double now[4];
    std::copy(std::begin(c.now), std::end(c.now), now);
    unsatdump::RepairTemperatures(c.start, now, 1, 3, 5.0);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(now[j], c.repaired[j]) << j;
  }
}

// A model of one subbasin in dump mode; bad(r, c, model) puts a cell out of
// range right before its checks.
struct DumpRun : unsattest::WorkerRun {
  DumpRun(int close, int repair, std::int64_t maximum)
      : WorkerRun(unsattest::Section(2), unsattest::UniformSoil(unsattest::kLoam, 3, 0.2)) {
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().filename().string().rfind("MPI_", 0) == 0) std::filesystem::remove_all(entry.path());
    Model().SetDumpOptions(1, close, repair, maximum);
    model->externalGroundwaterTable_ = true;  // the base flow stays as the cell holds it
    ForEachCell([&](int r, int c) {
      SetDryColumn(r, c, 2.0 + c);
      model->baseflow_[r][c] = 0.0;
      input[r][c] = 1.0;
    });
  }
  void ForEachCell(const std::function<void(int, int)>& body) const {
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 9; ++c) body(r, c);
  }
  void Bad(std::function<void(int, int, UnsatProbe&)> bad) {
    model->beforeDumpCheck = [bad](UnsatProbe& m, const UnsatProbe::CellStep& step) {
      bad(step.row, step.column, m);
    };
  }
  // One sub-step on 2020-01-01 00:00; the code it ends with.
  int SubStep(int threads = 1) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    int code = 0;
    try {
      model->RunRowWorkers({0, 0, 1, 1, 2020}, 1, model->firstOwnRow_, model->lastOwnRow_);
    } catch (int thrown) {
      code = thrown;
    }
    omp_set_num_threads(before);
    return code;
  }
  static std::vector<std::string> DumpFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().filename().string().rfind("MPI_", 0) == 0) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  int Count(const std::string& text) const {
    const std::string console = Console();
    int n = 0;
    for (auto at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) ++n;
    return n;
  }
};

// Python's struct reads the file by the documented layout: what is left over
// (0 when the size is right), then the values the test knows.
std::string ReadDump(const std::string& name, int layers, int snowLayers, int landuseLayers, bool heat, bool snow) {
  const std::string python = PythonWith("struct");
  if (python.empty()) return "no python";
  std::ostringstream script;
  script << "import struct\n"
         << "b = open('" << name << "', 'rb').read()\n"
         << "n, N, m, heat, snow = " << layers << ", " << snowLayers << ", " << landuseLayers << ", "
         << (heat ? "True" : "False") << ", " << (snow ? "True" : "False") << "\n"
         << R"(o = 0
def take(f):
    global o
    v = struct.unpack_from('=' + f, b, o)
    o += struct.calcsize('=' + f)
    return v
W = N + n + 1
root, = take('i'); suction, rate, baseflow = take('3d'); take('%dd' % (m + 1))
arrays = [take('%dd' % W) for _ in range(14)]
if heat:
    [take('%dd' % W) for _ in range(7)]; take('d')
if snow:
    [take('%dd' % (N + 1)) for _ in range(4)]; take('4d')
soil, = take('i'); take('%dd' % m)
hour, day, month, year = take('4i'); nw, dt = take('2d'); top, = take('i')
if heat:
    take('d'); take('i'); take('2d')
print(len(b) - o, soil, hour, day, month, year, nw, dt, top, baseflow,
      ' '.join('%.17g' % v for v in arrays[13][N + 1:]))
)";
  return RunOracle(python, script.str());
}

// Base flows of 12 and -15 and an oversaturated layer are repaired; each of
// the three cells leaves its binary dump, and nothing else (no heat, no
// layered snow).
TEST(UnsatDump, RepairSetsTheColumnBackAndEveryFailureIsDumped) {
  DumpRun run(0, 1, 0);
  std::ostringstream snapshot;
  for (int k = 1; k <= 3; ++k) snapshot << (k > 1 ? " " : "") << Format("%.17g", run.model->theta_[3][6][k]);
  run.Bad([](int r, int c, UnsatProbe& m) {
    if (r == 2 && c == 4) m.baseflow_[r][c] = 12.0;
    if (r == 3 && c == 7) m.baseflow_[r][c] = -15.0;
  });
  // The column's own content, through the step's arrays.
  run.model->beforeDumpCheck = [inner = run.model->beforeDumpCheck](UnsatProbe& m, const UnsatProbe::CellStep& step) {
    inner(m, step);
    if (step.row == 3 && step.column == 6) step.soil->theta[2] = 0.45;
  };
  ASSERT_EQ(run.SubStep(), 0) << run.Console();
  EXPECT_EQ(run.model->baseflow_[2][4], 10.0);
  EXPECT_EQ(run.model->baseflow_[3][7], -10.0);
  EXPECT_EQ(run.model->theta_[3][6][2], run.Soil().theta_sat[2]);
  EXPECT_EQ(DumpRun::DumpFiles(),
            (std::vector<std::string>{"MPI_0_dgw_dump_row_2_col_4_substep_1_2020010100.dmp",
                                      "MPI_0_dgw_dump_row_3_col_7_substep_1_2020010100.dmp",
                                      "MPI_0_theta(2)_dump_row_3_col_6_substep_1_2020010100.dmp"}));
  EXPECT_EQ(run.model->dumpCount_.load(), 3);
  // Without a maximum no repair message is written.
  EXPECT_EQ(run.Count("-repairAfterDump active!"), 0);

  const std::string read = ReadDump("MPI_0_theta(2)_dump_row_3_col_6_substep_1_2020010100.dmp", 3, 0, 1, false, false);
  if (read == "no python") TARVEL_TOOL_MISSING("python3 not installed (Debian package python3)");
  // Nothing left over, soil code, hour, day, month, year, one inner step of
  // an hour, top index 0, the base flow and the contents of the copy.
  EXPECT_EQ(read, "0 " + std::to_string(run.Soil().code) + " 0 1 1 2020 1.0 3600.0 0 0.0 " + snapshot.str() + "\n");
}

// The file size follows the layout with the heat and the layered snow blocks;
// the text file exists only with them.
TEST(UnsatDump, SizeAndTextFileFollowHeatAndSnow) {
  const struct {
    bool heat, snow;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.heat) + " " + std::to_string(c.snow));
    DumpRun run(0, 0, 0);
    run.model->heat_.on = c.heat ? 1 : 0;
    run.model->layeredSnow_.on = c.snow ? 1 : 0;
    run.Bad([](int r, int c, UnsatProbe& m) {
      if (r == 2 && c == 2) m.baseflow_[r][c] = 11.0;
    });
    ASSERT_EQ(run.SubStep(), 0) << run.Console();
    const std::string stem = "MPI_0_dgw_dump_row_2_col_2_substep_1_2020010100";
    EXPECT_EQ(std::filesystem::exists(stem + ".dmp_asc"), c.heat || c.snow);
    const std::string read = ReadDump(stem + ".dmp", 3, 0, 1, c.heat, c.snow);
    if (read == "no python") TARVEL_TOOL_MISSING("python3 not installed (Debian package python3)");
    EXPECT_EQ(read.substr(0, 2), "0 ") << read;
    if (c.heat) {
      EXPECT_NE(testsupport::ReadFile(stem + ".dmp_asc").find("\ndump.theta_sl "), std::string::npos);
    }
  }
}

// With a maximum of 2 the third failure writes nothing, and the repair
// messages end with the second; 4 threads write the same two.
TEST(UnsatDump, TheMaximumLimitsFilesAndMessages) {
  {
    DumpRun run(0, 1, 2);
    run.Bad([](int r, int c, UnsatProbe& m) {
      if ((r == 2 && (c == 4 || c == 5)) || (r == 3 && c == 6)) m.baseflow_[r][c] = 12.0;
    });
    ASSERT_EQ(run.SubStep(), 0);
    EXPECT_EQ(DumpRun::DumpFiles(),
              (std::vector<std::string>{"MPI_0_dgw_dump_row_2_col_4_substep_1_2020010100.dmp",
                                        "MPI_0_dgw_dump_row_2_col_5_substep_1_2020010100.dmp"}));
    EXPECT_EQ(run.Count("setting the misbehaving parameter back to what is expected of it :-)"), 2);
    EXPECT_EQ(run.Count("\n continuing from now on without that message..."), 1);
    EXPECT_EQ(run.model->dumpCount_.load(), 3);
    EXPECT_EQ(run.model->baseflow_[3][6], 10.0);  // repaired all the same
  }
  DumpRun run(0, 1, 2);
  run.Bad([](int r, int c, UnsatProbe& m) { m.baseflow_[r][c] = 12.0; });
  ASSERT_EQ(run.SubStep(4), 0);
  // The first two in row and column order, whatever thread computed them.
  EXPECT_EQ(DumpRun::DumpFiles(),
            (std::vector<std::string>{"MPI_0_dgw_dump_row_2_col_2_substep_1_2020010100.dmp",
                                      "MPI_0_dgw_dump_row_2_col_3_substep_1_2020010100.dmp"}));
  EXPECT_EQ(run.model->dumpCount_.load(), 16);
  EXPECT_EQ(run.Count("setting the misbehaving parameter back"), 2);
}

// -closeAfterDump: one FATAL per failing column, every cell still computed,
// then 199 after the loop.
TEST(UnsatDump, CloseAfterDumpEndsWith199AfterTheLoop) {
  for (int failing : {1, 3}) {
    SCOPED_TRACE(failing);
    DumpRun run(1, 1, 0);
    run.Bad([failing](int r, int c, UnsatProbe& m) {
      if (r == 2 && c < 2 + failing) m.baseflow_[r][c] = 12.0;
    });
    run.ForEachCell([&](int r, int c) { run.domain.Grid("directflow")[r][c] = -1.0; });
    EXPECT_EQ(run.SubStep(4), 199);
    EXPECT_EQ(run.Count("command line option -closeAfterDump active!"), failing);
    EXPECT_EQ(run.Count(" a dumpfile has been written and Tarvel aborts now."), failing);
    EXPECT_EQ(DumpRun::DumpFiles().size(), static_cast<std::size_t>(failing));
    EXPECT_EQ(run.model->baseflow_[2][2], 12.0);  // not repaired
    run.ForEachCell([&](int r, int c) { EXPECT_GE(run.Result("directflow", r, c), 0.0) << r << " " << c; });
  }
}

// A dump file that cannot be written leaves a WARNING naming it; the run
// goes on.
TEST(UnsatDump, AFileThatCannotBeWrittenIsNamedInAWarning) {
  DumpRun run(0, 0, 0);
  const std::string name = "MPI_0_dgw_dump_row_2_col_2_substep_1_2020010100.dmp";
  std::filesystem::create_directory(name);
  std::filesystem::create_directory(name + "/keep");
  run.Bad([](int r, int c, UnsatProbe& m) {
    if (r == 2 && c == 2) m.baseflow_[r][c] = 11.0;
  });
  EXPECT_EQ(run.SubStep(), 0);
  EXPECT_TRUE(run.ConsoleHas("the dump file " + name + " could not be written")) << run.Console();
  std::filesystem::remove_all(name);
}

}  // namespace
