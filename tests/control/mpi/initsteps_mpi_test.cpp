// The staged initialisation on 1, 2 and 3 processes: every process runs
// every step, ends with the same pool layout, and the files written at
// start-up and by the zone statistics do not depend on the process count.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/staged_fixture.h"
#include "framework/model_object_probe.h"

using staged::InitDriver;
using staged::N;
using staged::RunOptions;

namespace {

// The numbers of an ASCII grid after its six header lines.
std::vector<double> GridValues(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  double value = 0;
  for (int i = 0; i < 6; ++i) in >> word >> value;
  std::vector<double> values;
  while (in >> value) values.push_back(value);
  return values;
}

class StagedInitProcesses : public ::testing::Test {
 protected:
  DiagnosticsLog log{"diag.xml", 4};
};

TEST_F(StagedInitProcesses, EveryProcessEndsWithTheSamePoolAndTheExpandedName) {
  RunOptions options;
  options.extraStandardGrids = "none.asc five fillcode = 0 readcode = 0 defaultValue = 5 writecode = 8\n";
  options.extraCount = 1;
  staged::WriteRun(options);
  InitDriver run(log);
  run.Init();
  EXPECT_EQ(run.counters.size(), 24u);
  EXPECT_EQ(run.defaults->ControlFileName(), "run.ctl.intern");
  EXPECT_EQ(run.ShortNames(),
            (std::vector<std::string>{"[zone_grid]", "[elevation_model]", "landuse1", "soil_types", "soil_moisture",
                                      "five", "MPIRegions", "MPIHelper", "MPIHalo", "CellSizeX", "CellSizeY",
                                      "RelCellArea", "CoordX", "CoordY", "root_depth1", "slope_angle",
                                      "slope_aspect"}));
  EXPECT_EQ(run.HighestUsedSlot(), run.defaults->GridCount() + 2);
  // Every process holds its own rows of the zone grid and the created grid.
  for (int r = run.defaults->FirstOwnRow(); r <= run.defaults->LastOwnRow(); ++r)
    for (int c = 1; c <= 4; ++c) {
      const double zone = staged::kZones[r - 1][c - 1];
      EXPECT_EQ(run.Pool()[1].data[r][c], zone) << r << "," << c;
      EXPECT_EQ(run.Pool()[6].data[r][c], zone == N ? N : 5.0) << r << "," << c;
      EXPECT_EQ(run.Pool()[2].data[r][c], staged::kElevation[r - 1][c - 1]) << r << "," << c;
    }
  run.Step(1);
  run.Finish();
  exchange::Barrier();
  if (exchange::Rank() != 0) return;
  EXPECT_TRUE(testsupport::FileExists("MPIRegions_0"));
  std::vector<double> filled;
  for (const auto& row : staged::kZones) {
    for (double zone : row) filled.push_back(zone == N ? N : 5.0);
    filled.insert(filled.end(), staged::kColumns - 4, N);
  }
  EXPECT_EQ(GridValues("none.asc.filled"), filled);
  // Hand-computed as in the one-process test: 15 / 5, 280 / 7, 295 / 12.
  EXPECT_EQ(testsupport::ReadFile("moisture_stat.txt"),
            "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n"
            "soil_moisture_submodel:(default)\n"
            "--\t--\t--\t--\t0.3846154\t0.6153846\t1.0000\n"
            "2020\t 6\t 1\t 1\t3.00000\t40.00000\t24.58333\n");
}

// A standard grid that no component reads across the division is held over
// the process's own rows and halo on process 0 as elsewhere, with the file's
// values; the zone grid stays whole there.
TEST_F(StagedInitProcesses, StandardGridsAreHeldInStripsOnEveryProcess) {
  staged::WriteRun();
  InitDriver run(log);
  run.Init();
  const int moisture = run.defaults->FindGrid("soil_moisture");
  ASSERT_GT(moisture, 0);
  double** grid = run.Pool()[moisture].data;
  double** regions = run.Pool()[run.defaults->FindGrid("MPIRegions")].data;
  const auto [first, last] = run.defaults->HeldRows();
  EXPECT_EQ(run.Pool()[moisture].firstRow, first);
  EXPECT_EQ(run.Pool()[moisture].lastRow, last);
  for (int r = 1; r <= static_cast<int>(staged::kZones.size()); ++r) {
    if (r < first || r > last) {
      EXPECT_EQ(grid[r], nullptr) << r;
      continue;
    }
    // Process 0 read the file: every cell it holds has the file's value;
    // elsewhere the cells of the process's own part of the division.
    for (int c = 1; c <= 4; ++c) {
      if (exchange::Rank() == 0 || regions[r][c] == exchange::Rank()) {
        EXPECT_EQ(grid[r][c], staged::kMoisture[r - 1][c - 1]) << r << "," << c;
      }
    }
  }
  if (exchange::Rank() == 0) {
    for (int r = 1; r <= static_cast<int>(staged::kZones.size()); ++r)
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(run.Pool()[1].data[r][c], staged::kZones[r - 1][c - 1]);
  }
  run.Finish();
}

// The grid reader of step 8 fails on every process together: each ends with
// the reader's code, none waits for the others.
TEST_F(StagedInitProcesses, MissingStandardGridFileEndsEveryProcessWithItsCode) {
  staged::WriteRun();
  if (exchange::Rank() == 0) std::remove("moisture.asc");
  exchange::Barrier();
  InitDriver run(log);
  EXPECT_EQ(ThrownCode([&] { run.Init(); }), 21);
  EXPECT_EQ(run.counters.size(), 8u);
}

}  // namespace
