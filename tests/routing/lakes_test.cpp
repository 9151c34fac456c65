// The routing's lakes on one process: "[lake_model]" decides the lake switch
// and the start-from-state flag, and before every step the lake cells of the
// precipitation-type grid reach "PrecOnLakes".
#include <vector>

#include "abfluss_fixture.h"
#include "framework/strips.h"

namespace {

constexpr int kRows = 4;
constexpr int kColumns = 3;
// Lies below the lake codes 1 and 2, so a test for "greater than kNodata" picks out exactly the
// lake cells.
constexpr double kNodata = -9999.0;

// A pool grid over rows and columns 1.., filled with one value.
struct TestGrid {
  // Row 0 stays a null pointer and column 0 is unused, which gives the 1-based indexing of the
  // pool. The row pointers lead into this object's own cells, so a grid has to outlive the pool
  // entry and the model that use it.
  explicit TestGrid(double value)
      : cells(static_cast<std::size_t>((kRows + 1) * (kColumns + 1)), value), rows(kRows + 1, nullptr) {
    // Each row takes kColumns + 1 = 4 values: row 4 starts at offset 16, and its columns 1 to 3
    // are offsets 17 to 19, the last of the 20 cells.
    for (int r = 1; r <= kRows; ++r) rows[static_cast<std::size_t>(r)] = cells.data() + r * (kColumns + 1);
  }
  double** data() { return rows.data(); }
  std::vector<double> cells;
  std::vector<double*> rows;
};

// The first value, 1, switches the lakes on; the last, 2, is the value expected in startFromState_
// once the section has been read.
const char* const kLakeSection = "\n[lake_model]\n1 flow control parameter\n2 a\n3 b\n4 c\n2 readgrids for lakes\n";

}  // namespace

class RoutingLakesTest : public RoutingModelTest {
 public:
  RoutingLakesTest() {
    settings_.nrows = kRows;
    settings_.ncols = kColumns;
    settings_.lastOwnRow = kRows;
    settings_.nodata = kNodata;
    // Entry 0 is a filler for the 1-based rows; the others span every column, so no cell is left
    // out of the model area.
    ranges_.assign(kRows + 1, ColumnRange{1, kColumns});
    // The settings keep a bare pointer into ranges_, so the vector must not be resized after this.
    settings_.rowColumnRange = ranges_.data();
    // Lakes at (1,1), (2,2) and (4,3).
    lakes_.data()[1][1] = 1;
    lakes_.data()[2][2] = 1;
    lakes_.data()[4][3] = 2;
  }

  // Fills the next pool slot; the grid holds rows first..kRows.
  void Register(const std::string& name, TestGrid& grid, int first = 1) {
    // The increment comes first, so slot 0 stays unused and the first grid lands in slot 1. A test
    // that allocates the pool again must also set slots_ back to 0.
    GridPoolEntry& entry = pool_.Entries()[++slots_];
    entry.data = grid.data();
    entry.fileName = name;
    entry.shortName = name;
    // Only the entry's row range changes with first; the grid's memory covers all rows either way.
    // A value of 2 therefore presents a grid that lacks row 1.
    entry.firstRow = first;
    entry.lastRow = kRows;
  }

  RoutingSection LakeRoutingSection(const std::string& lakeSection) {
    RoutingSection section;
    section.observed = "observed_none.txt";
    section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\n";
    // Appended, not assigned, so whatever text the section already carries there is kept.
    section.after += lakeSection;
    return section;
  }

  std::vector<ColumnRange> ranges_;
  TestGrid lakes_{kNodata};
  int slots_ = 0;
};

TEST_F(RoutingLakesTest, LakeSectionSetsTheSwitchAndTheStartFlag) {
  struct Case {
    const char* name;
    bool lakeGrid;
    std::string section;
    bool responseUnits, routingOnly;
    // The switch and the flag are compared only when error is 0, so their values in the failing
    // case have no effect.
    int error, lakeSwitch, startFlag;
  };
  const std::vector<Case> cases = {
      {"no lake grid keeps the flag handed over", false, kLakeSection, false, false, 0, 0, 3},
      {"lakes on read the flag", true, kLakeSection, false, false, 0, 1, 2},
      {"lakes off clear the flag", true, "\n[lake_model]\n0 flow control parameter\n", false, false, 0, 0, 0},
      {"response units switch the lakes off", true, kLakeSection, true, false, 0, 0, 0},
      {"routing-only runs switch the lakes off", true, kLakeSection, false, true, 0, 0, 0},
      {"a lake grid needs the section", true, "", false, false, 17, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.Allocate();
    slots_ = 0;
    if (c.lakeGrid) Register("lake_codes", lakes_);
    settings_.objectSettings.responseUnitSwitch = c.responseUnits ? 1 : 0;
    settings_.routingOnly = c.routingOnly;
    std::int32_t error = 0;
    // The 3 handed over differs from the 2 in the section and from the cleared 0, so the final
    // flag shows whether it was kept, read or reset.
    auto model = Build(LakeRoutingSection(c.section), error, 3);
    EXPECT_EQ(error, c.error) << console_;
    if (c.error == 0) {
      EXPECT_EQ(model->lakeSwitch_, c.lakeSwitch);
      EXPECT_EQ(model->startFromState_, c.startFlag);
    }
    // Checked in both directions: the message has to appear without a lake grid and must be absent
    // with one, also in the case that ends with error 17.
    EXPECT_EQ(ConsoleHas("no LAKE-grid was found in routing_model\nLake modelling is switched off for routing_model."),
              !c.lakeGrid)
        << console_;
    Release(model);
  }
}

TEST_F(RoutingLakesTest, PrecipitationOnLakesTakesTheFirstPresentWaterGrid) {
  struct Case {
    const char* name;
    std::vector<const char*> grids;  // of "precipitation" (1), "throughfall0" (2), "snowcover_outflow" (3)
    int interceptionFirst;
    double expected;
  };
  const std::vector<Case> cases = {
      {"interception first: the snow cover's outflow", {"precipitation", "throughfall0", "snowcover_outflow"}, 1, 3},
      {"snow first: the throughfall", {"precipitation", "throughfall0", "snowcover_outflow"}, 0, 2},
      {"interception first without snow: the throughfall", {"precipitation", "throughfall0"}, 1, 2},
      {"snow first without interception: the snow cover's outflow", {"precipitation", "snowcover_outflow"}, 0, 3},
      {"neither: the precipitation", {"precipitation"}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.Allocate();
    slots_ = 0;
    TestGrid pond(5), transpiration(6);
    std::vector<TestGrid> water;
    // Room for all grids up front keeps them in place while pool entries point at their row
    // tables.
    water.reserve(c.grids.size());
    Register("lake_codes", lakes_);
    Register("ponding_storage", pond);
    Register("real_transpiration0", transpiration);
    for (const char* name : c.grids) {
      const std::string n = name;
      // Each source has its own fill value, so the number found on a lake cell tells which grid it
      // was taken from.
      water.emplace_back(n == "precipitation" ? 1.0 : n == "throughfall0" ? 2.0 : 3.0);
      Register(n, water.back());
    }
    std::int32_t error = 0;
    auto model = Build(LakeRoutingSection(kLakeSection), error);
    ASSERT_EQ(error, 0) << console_;
    // The slot before the first free one is the last one filled: the grid the model entered itself
    // while it was built, after those registered above.
    double** onLakes = pool_.Entries()[FirstFreeGridSlot(pool_.Entries()) - 1].data;
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kColumns; ++col) onLakes[r][col] = -1.0;
    ::testing::internal::CaptureStdout();
    // The order matters: the set-up finds the lake cells and their sources, the gather fills the
    // precipitation on them, and the scatter sends the storage back.
    model->InitLakeCells(c.interceptionFirst);
    model->GatherLakeCells();
    model->ScatterLakeCells();
    console_ += ::testing::internal::GetCapturedStdout();
    // Cells are counted whatever their lake code: two of lake 1 and one of lake 2.
    EXPECT_TRUE(ConsoleHas("lakeCellsPerMPIRank[0] 3")) << console_;
    EXPECT_EQ(model->GetLakeCount(), 3);
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kColumns; ++col) {
        // Cells outside the lakes must still hold the -1 written before the set-up, which shows
        // that the gather touches lake cells only.
        const bool lake = lakes_.data()[r][col] > kNodata;
        EXPECT_EQ(onLakes[r][col], lake ? c.expected : -1.0) << r << "," << col;
        EXPECT_EQ(pond.data()[r][col], 5.0);
        EXPECT_EQ(transpiration.data()[r][col], 6.0);
      }
    // A -1 here would mean that the model's grid shares its memory with a source grid, as the
    // marker was written through onLakes.
    for (TestGrid& grid : water)
      for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kColumns; ++col) EXPECT_NE(grid.data()[r][col], -1.0);
    Release(model);
  }
}

TEST_F(RoutingLakesTest, LakeExchangeNeedsItsGridsWholeOnProcessZero) {
  struct Case {
    const char* name;
    bool pond;
    int pondFirstRow;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no ponding storage", false, 1, "ponding_storage not found in memory"},
      {"ponding storage of some rows", true, 2, "the grid ponding_storage does not hold every row on process 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.Allocate();
    slots_ = 0;
    TestGrid pond(5), transpiration(6), rain(1);
    Register("lake_codes", lakes_);
    if (c.pond) Register("ponding_storage", pond, c.pondFirstRow);
    Register("real_transpiration0", transpiration);
    Register("precipitation", rain);
    std::int32_t error = 0;
    auto model = Build(LakeRoutingSection(kLakeSection), error);
    // Without a reservoir the build accepts a missing or partial ponding grid; the refusal comes
    // from InitLakeCells, as a thrown int.
    ASSERT_EQ(error, 0) << console_;
    ::testing::internal::CaptureStdout();
    // Stays 0 if nothing is thrown, so a set-up that passes fails the comparison with 33.
    int code = 0;
    try {
      model->InitLakeCells(0);
    } catch (int thrown) {
      code = thrown;
    }
    console_ += ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 33);
    EXPECT_TRUE(ConsoleHas(c.message)) << console_;
    Release(model);
  }
}

// A reservoir of lake 1 (cells (1,1) and (2,2), 100 m cells, bottom 100 m,
// top 102 m): its table is written, and as the lake section asks to start
// from the grids, the ponding water (1.5 m and 0.5 m) is taken up and laid
// back as one flat surface 1 m deep. With a glacier on half of (2,2) the
// lake lies on the other half there: a table of 1.5 cells, 7/6 m deep.
TEST_F(RoutingLakesTest, ReservoirOfALakeBuildsItsTableFromThePoolGrids) {
  struct Case {
    const char* name;
    int maxPondingFirstRow;
    double glacier;  // share of (2,2)
    std::int32_t error;
    // The line breaks on both sides make the search match a whole table line. Two full cells of
    // 10,000 m2 under 2 m of water give 40,000 m3, one and a half cells 30,000.
    const char* top;
    const char* middle;
    // Volume over area: (1.5 + 0.5) / 2 = 1 m for two full cells; with half of (2,2) under ice,
    // (1.5 + 0.5 * 0.5) / 1.5 = 7/6 m.
    double depth;  // mm
  };
  const std::vector<Case> cases = {
      {"every row held", 1, 0.0, 0, "\n102\t40000\n", "\n101\t20000\n", 1000.0},
      {"half a cell under a glacier", 1, 0.5, 0, "\n102\t30000\n", "\n101\t15000\n", 3500.0 / 3.0},
      {"maximum ponding storage of some rows", 2, 0.0, 33, "", "", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.Allocate();
    slots_ = 0;
    settings_.cellsize = 100.0;
    // The maximum ponding of 2000 mm above the bottom at 100 m sets the lake's top at 102 m.
    TestGrid pond(0), maxPond(2000), zones(1), elevation(100), transpiration(0), rain(0), glacier(0);
    glacier.data()[2][2] = c.glacier;
    pond.data()[1][1] = 1500.0;
    pond.data()[2][2] = 500.0;
    Register("lake_codes", lakes_);
    Register("max_ponding_storage", maxPond, c.maxPondingFirstRow);
    Register("ponding_storage", pond);
    Register("zonegrid_soilmodel", zones);
    Register("[elevation_model]", elevation);
    Register("real_transpiration0", transpiration);
    Register("precipitation", rain);
    RoutingSection section = LakeRoutingSection(kLakeSection);
    // Replaces the channel with a reservoir whose V0 is 0, so the depth found later can only come
    // from the ponding grid.
    section.descriptions = "TG 1 (AE=25, AT=1)\nSP 1 (file = sp1.txt V0 = 0 C0 = 0 )\n";
    section.after += "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 1\n\n";
    std::int32_t error = 0;
    // The build alone writes the table and levels the water; InitLakeCells is not called in this
    // test.
    auto model = Build(section, error, 0, glacier.data());
    EXPECT_EQ(error, c.error) << console_;
    if (c.error == 0) {
      const std::string table = testsupport::ReadFile("W_V_Table_01.dat");
      // The inner find stops at the first line break and the outer one at the second, so the two
      // heading lines are compared together.
      EXPECT_EQ(table.substr(0, table.find('\n', table.find('\n') + 1) + 1),
                "waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n");
      EXPECT_NE(table.find(c.top), std::string::npos) << table.substr(0, 200);
      EXPECT_NE(table.find(c.middle), std::string::npos);
      // 1000 mm has to come out exactly, whereas 3500/3 has no exact binary value and gets a small
      // tolerance.
      const double rounding = c.glacier > 0.0 ? 1e-9 : 0.0;
      EXPECT_NEAR(pond.data()[1][1], c.depth, rounding);
      EXPECT_NEAR(pond.data()[2][2], c.depth, rounding);
      // A cell beside the lake takes no share of the levelled water.
      EXPECT_EQ(pond.data()[1][2], 0.0);
    } else {
      EXPECT_TRUE(ConsoleHas("max_ponding_storage")) << console_;
    }
    Release(model);
  }
}
