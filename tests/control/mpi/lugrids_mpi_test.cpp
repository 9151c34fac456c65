// The land-use parameter grids on 1, 2 and 3 processes: after the set-up
// every basin cell holds the record queries at its elevation, whichever
// process computed it, and the fix-point lists written at release hold the
// lists of every process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/derived_probe.h"
#include "control/staged_fixture.h"
#include "tables/landuse.h"

using staged::InitDriver;
using staged::N;
using staged::RunOptions;

namespace {

constexpr int kRows = 4;
// A cell's list has one value more than this, the leading q[0], so each list is 4 + 1 = 5 values
// long.
constexpr int kTableFixPoints = 4;

// Each test starts from a finished set-up on every process. Gathering a grid involves all
// processes, so each of them has to make the same gather calls in the same order, even though
// process 0 alone compares the gathered values.
class LanduseGridProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    RunOptions options;
    options.extraStandardGrids = "none.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.5 writecode = 0\n";
    options.extraCount = 1;
    options.landuseTable = staged::DynamicPhenologyTable();
    staged::WriteRun(options);
    run.Construct();
    // The flag is set between Construct, after which defaults can be used, and the first Call, so
    // that every step run by the loop already sees it.
    run.defaults->realLanduseGrids = true;
    while (!run.Call()) {
    }
    run.defaults->CreateGridStatistics();
    run.defaults->CopyDefaultsToApplication(run.settings);
  }
  int Slot(const char* name) { return run.defaults->FindGrid(name, true); }
  // The whole grid on process 0 (null elsewhere); kept for the release.
  double** Gathered(const char* name) {
    const int slot = Slot(name);
    EXPECT_NE(slot, 0) << name;
    double** whole = run.defaults->GatherGridStrips(slot, nullptr);
    if (whole != nullptr) gathered.push_back(whole);
    // With one process the pool's own matrix is returned. It does not go into the gathered list,
    // because TearDown frees what that list holds while the pool still uses its matrix.
    return exchange::Size() == 1 ? run.Pool()[slot].data : whole;
  }
  void TearDown() override {
    for (double** grid : gathered) run.defaults->FreeMatrix(grid, 1, kRows, 1, staged::kColumns);
  }

  DiagnosticsLog log{"diag.xml", 4};
  InitDriver run{log};
  std::vector<double**> gathered;
};

TEST_F(LanduseGridProcesses, StageFourteenRegistersThePhenologyGridsInTheirOrderOnEveryProcess) {
  const std::vector<std::string> names = run.ShortNames();
  const auto first = std::find(names.begin(), names.end(), "SurfaceEvaporationResistance");
  ASSERT_NE(first, names.end());
  const std::vector<std::string> expected = {
      "SurfaceEvaporationResistance", "TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7",
      "MultipleStartTimes1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
      "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1", "VegetationStart1",
      "VegetationStop1", "VegetationDuration1", "SumOfForcingUnits1", "Pheno_start1", "SumOfChillingUnits1",
      "FStar_ForcingThreshold1"};
  // Without this check, fewer than 18 names from here on would make the range below run past the
  // end of names.
  ASSERT_GE(names.end() - first, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(run.HighestUsedSlot(), run.defaults->GridCount() + 2);
}

TEST_F(LanduseGridProcesses, EveryCellHoldsTheRecordQueriesWhateverTheProcessCount) {
  const int listSlot = Slot("MultipleStartTimes1");
  ASSERT_NE(listSlot, 0);
  // Every process takes part in this gather. wholeLists is kept apart from lists, which with one
  // process is the pool's own stack and must not be freed at the end.
  double*** wholeLists = run.defaults->MPIGatherStack(listSlot, nullptr);
  double*** lists = exchange::Size() == 1 ? run.Pool()[listSlot].stack : wholeLists;
  double** landuse = Gathered("landuse1");
  // The checks below address the grids by position, 0 for root_depth1 to 5 for albedo. Albedo has
  // to stay last, because the nodata check leaves out the last grid.
  const std::vector<const char*> names = {"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                                          "RoughnessLength1", "SurfaceCanopyResistance1", "albedo"};
  std::vector<double**> grids;
  for (const char* name : names) grids.push_back(Gathered(name));
  // The states the method reads besides its list.
  std::vector<double**> forcing = {nullptr, Gathered("SumOfForcingUnits1")};
  std::vector<double**> start = {nullptr, Gathered("Pheno_start1")};
  std::vector<double**> threshold = {nullptr, Gathered("FStar_ForcingThreshold1")};

  if (exchange::Rank() == 0) {
    using List = std::vector<double>;
    const auto listAt = [&](int r, int c) { return List(lists[r][c], lists[r][c] + kTableFixPoints + 1); };
    // Forest at 530 m and 520 m: the fix points shift by trunc(130 x 0.04)
    // = 5 and trunc(120 x 0.04) = 4 days; q[0] the forcing of fix point 2.
    EXPECT_EQ(listAt(1, 1), (List{100, 6, 125, -1, 371}));
    // Shifted by 4 days, the table's 1, 120 and 366 become 5, 124 and 370. The third fix point
    // stays at -1, unshifted, until a start is recorded.
    EXPECT_EQ(listAt(1, 2), (List{100, 5, 124, -1, 370}));
    EXPECT_EQ(listAt(2, 1), (List{100, 5, 124, -1, 370}));
    // Grassland at 510 m: +trunc(2.75), -trunc(2.75).
    EXPECT_EQ(listAt(1, 3), (List{0, 92, 152, 238, 298}));
    EXPECT_EQ(listAt(3, 2), List(kTableFixPoints + 1, N));

    // The queries of a copy of the table that reads the gathered lists.
    std::vector<LanduseRecord> table(run.settings.landuseTable, run.settings.landuseTable + 3);
    std::vector<double***> layers = {nullptr, lists};
    // Record 2 is bound to the gathered matrices in place of this process's strips, since the loop
    // visits the cells of all rows. Entry 0 of each vector is null; the data sits at index 1.
    table[2].BindCellReferences(layers.data(), start.data(), threshold.data(), forcing.data(), kTableFixPoints);
    const int t = LanduseRecord::DayOfYear(1, 6, 2020);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= staged::kColumns; ++c) {
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        const double zone = c <= 4 ? staged::kZones[r - 1][c - 1] : N;
        if (zone == N) {
          for (std::size_t g = 0; g + 1 < grids.size(); ++g) EXPECT_EQ(grids[g][r][c], N) << names[g];
          continue;
        }
        const LanduseRecord& e = table[static_cast<std::size_t>(landuse[r][c])];
        const double h = staged::kElevation[r - 1][c - 1];
        // The expected values carry limits of their own: root depth and roughness at least 0.01,
        // coverage within 0 to 1, leaf area and resistance not negative. Albedo is compared
        // without a limit.
        EXPECT_DOUBLE_EQ(grids[0][r][c], std::max(0.01, e.RootDepthAtDay(log, t, 1, r, c, h)));
        EXPECT_DOUBLE_EQ(grids[1][r][c], std::clamp(e.VCFAtDay(log, t, 1, r, c, h), 0.0, 1.0));
        EXPECT_DOUBLE_EQ(grids[2][r][c], std::max(0.0, e.LAIAtDay(log, t, 1, r, c, h)));
        EXPECT_DOUBLE_EQ(grids[3][r][c], std::max(0.01, e.Z0AtDay(log, t, 1, r, c, h)));
        EXPECT_DOUBLE_EQ(grids[4][r][c], std::max(0.0, e.RscAtDate(log, 1, 6, 2020, 1, h, r, c)));
        EXPECT_DOUBLE_EQ(grids[5][r][c], e.AlbedoAtDay(log, t, 1, r, c, h));
      }
  }
  run.defaults->Free3DMatrix(wholeLists, 1, kRows);
}

TEST_F(LanduseGridProcesses, EndStateHoldsTheFixPointListsOfEveryProcess) {
  double*** lists = run.Pool()[Slot("MultipleStartTimes1")].stack;
  double** regions = run.Pool()[Slot("MPIRegions")].data;
  // Each process records a start in its own forest cells, as the daily
  // phenology does.
  for (int r = run.defaults->FirstOwnRow(); r <= run.defaults->LastOwnRow(); ++r)
    for (int c = 1; c <= 4; ++c)
      if (regions[r][c] == exchange::Rank() && lists[r][c][3] == -1) lists[r][c][3] = 160 + r * 10 + c;
  run.Finish();
  // The lists must not be read back before every process has finished its release.
  exchange::Barrier();

  std::int32_t status = -1;
  DerivedProbe reader(status, log, nullptr);
  reader.SetDomain(kRows, staged::kColumns, 1000, 2000, 100);
  double*** read = nullptr;
  ASSERT_EQ(reader.ReadStack("MultipleStartTimes1_End", &read, 1), kTableFixPoints);
  if (exchange::Rank() == 0) {
    // The recorded starts are 160 + 10r + c, so 171 for (1, 1), 172 for (1, 2) and 181 for (2, 1).
    // They show that values set after the initialisation reach the file, whichever process owns
    // the cell.
    EXPECT_EQ(read[1][1][3], 171.0);
    EXPECT_EQ(read[1][2][3], 172.0);
    EXPECT_EQ(read[2][1][3], 181.0);
    EXPECT_EQ(read[1][1][2], 125.0);
    EXPECT_EQ(read[1][3][1], 92.0);
    EXPECT_EQ(read[4][4][1], 90 + 2.0);  // 490 m: trunc(90 x 0.025)
    EXPECT_EQ(read[3][2][0], N);
  }
  reader.Free3DMatrix(read, 1, kRows);
}

}  // namespace
