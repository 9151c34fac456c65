// The dynamic-phenology grids of the land-use grid set-up on one process:
// their place in the pool, the entries bound to them, their start values
// and the fix-point stack written at release.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "control/lugrids_fixture.h"
#include "tables/phenology.h"

namespace {

using namespace lugridstest;

constexpr int kTableFixPoints = 4;  // the largest N below, entry 3

// Entry 1 as in MakeTable (method 2, N 2); entry 2 method 5 with two forcing
// fix points; entry 3 method 3 with N 4; entry 4 method 4.
std::vector<LanduseRecord> MakePhenologyTable(int entry2Method = 5) {
  std::vector<LanduseRecord> table = MakeTable();
  table.resize(5);
  table[0].SetRecordCode(4);
  LanduseRecord& pointEntry = table[2];
  pointEntry = LanduseRecord(20);
  pointEntry.SetMethod(entry2Method);
  pointEntry.SetJulDays(std::vector<int>{60, 120, 200});
  pointEntry.SetForcingThreshold(std::vector<double>{50, 100, -1});
  pointEntry.SetAltDep(std::vector<double>{0.02, 0.0, 0.01});
  pointEntry.SetRootDepth(std::vector<double>{0.3, 0.5, 0.4});
  LanduseRecord::DynamicPhenologyParameters p;
  p.maxStartJDforDP1 = 200;  // after the start day: the initial start day stays
  LanduseRecord& forcing = table[3];
  forcing = LanduseRecord(30);
  forcing.SetMethod(3);
  forcing.SetJulDays(std::vector<int>{90, 180, 270, 330});
  p.FStar = 200;
  forcing.SetPhenology(p);
  forcing.SetInitialStartDay(45);
  LanduseRecord& chilling = table[4];
  chilling = LanduseRecord(40);
  chilling.SetMethod(4);
  chilling.SetJulDays(std::vector<int>{100, 250});
  p.FStar = 300;
  chilling.SetPhenology(p);
  chilling.SetInitialStartDay(50);
  return table;
}

// Row 1 entry 1, row 2 entry 2 ((2,2) none), row 3 entry 3, row 4 entry 4.
double PhenologyLanduse(int r, int c) {
  if (r == 2 && c == 2) return kNodata;
  return r;
}

class PhenogridsTest : public LugridsTest {
 protected:
  LugridsProbe& MakePhenology(std::vector<LanduseRecord> table = MakePhenologyTable()) {
    Make(true, std::move(table), PhenologyLanduse);
    UseOneLayer();
    // The daily phenology needs a temperature once the run steps.
    object->AddGrid("t.asc", "temperature", [](int, int) { return 10.0; });
    return *object;
  }
  GridPoolEntry& Slot(const std::string& name) {
    const int p = object->FindGrid(name, true);
    EXPECT_NE(p, 0) << name;
    return object->Slot(p);
  }
  // The code the one-layer set-up ends with; 0 when it returns.
  int GenerateCode() {
    try {
      object->generateMultiLayerParameterGrids(1);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  std::vector<double> List(int layer, int r, int c) {
    double*** q = object->phenologyGrids_->layers[static_cast<std::size_t>(layer)].multipleStartTimes;
    return {q[r][c], q[r][c] + kTableFixPoints + 1};
  }
  // A stack-only slot as an initial state leaves it, levels 0..levels-1.
  double*** AddStartTimesStack(int levels) {
    double*** stack = object->Alloc3DMatrix(1, kRows, 1, kCols, levels - 1, kRows);
    const int p = FirstFreeGridSlot(object->GridPoolArray());
    object->RegisterGrid(p, "MultipleStartTimes1_End", nullptr, stack, levels - 1, "MultipleStartTimes1", 0, 1,
                         kRows);
    ++object->gridCount_;
    return stack;
  }
};

struct OrderCase {
  const char* label;
  int entry2Method;
  bool stacks;  // methods 5 or 6 in the table
};

TEST_F(PhenogridsTest, RegistersPhenologyGridsInTheirPlacesAndBindsTheEntries) {
  const OrderCase cases[] = {{"fix-point lists", 5, true}, {"forcing only", 3, false}};
  for (const OrderCase& k : cases) {
    SCOPED_TRACE(k.label);
    if (object) object->Release();
    pool.Allocate();
    Make(true, MakePhenologyTable(k.entry2Method), PhenologyLanduse);
    object->landuseLayerGrids_ = {landuse, landuse, landuse};
    // A daily mean listed by the user: taken, and its units digit passes on.
    object->AddGrid("tavg.asc", "TemperatureAVG", [](int, int) { return 0.0; });
    Slot("TemperatureAVG").unitsDigit = 4;
    const int before = object->GridCount();
    const int first = FirstFreeGridSlot(object->GridPoolArray());
    object->generateMultiLayerParameterGrids(2);

    std::vector<std::string> expected = {"SurfaceEvaporationResistance", "StartDayOfLeaveFall", "TemperatureMOVAVG7"};
    for (const char* layer : {"1", "2"}) {
      if (k.stacks) expected.push_back(std::string("MultipleStartTimes") + layer);
      for (const char* stem : {"root_depth", "vegetation_coverage_degree", "leaf_area_index",
                               "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength",
                               "VegetationStart", "VegetationStop", "VegetationDuration", "SumOfForcingUnits",
                               "Pheno_start", "SumOfChillingUnits", "FStar_ForcingThreshold"})
        expected.push_back(std::string(stem) + layer);
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(object->FileAt(first + static_cast<int>(i)), expected[i]);
    EXPECT_EQ(object->FileAt(first + static_cast<int>(expected.size())), "");
    EXPECT_EQ(object->GridCount(), before + static_cast<int>(expected.size()));

    const GridPoolEntry& average = Slot("TemperatureMOVAVG7");
    EXPECT_NE(average.data, nullptr);
    EXPECT_NE(average.stack, nullptr);
    EXPECT_EQ(average.layerCount, 7);  // 8 levels
    EXPECT_EQ(average.unitsDigit, 4);

    const PhenologyGridSet& set = *object->phenologyGrids_;
    EXPECT_EQ(set.temperatureAvg, Grid("TemperatureAVG"));
    EXPECT_EQ(set.temperatureMovAvg7, average.data);
    EXPECT_EQ(set.history, average.stack);
    EXPECT_EQ(set.startDayOfLeaveFall, Grid("StartDayOfLeaveFall"));
    EXPECT_EQ(set.temperature, nullptr);
    EXPECT_EQ(set.tableFixPointCount, kTableFixPoints);
    ASSERT_EQ(set.layers.size(), 3u);
    for (int l = 1; l <= 2; ++l) {
      const PhenologyLayerGrids& layer = set.layers[static_cast<std::size_t>(l)];
      const std::string n = std::to_string(l);
      EXPECT_EQ(layer.sumOfForcingUnits, Grid("SumOfForcingUnits" + n));
      EXPECT_EQ(layer.phenoStart, Grid("Pheno_start" + n));
      EXPECT_EQ(layer.sumOfChillingUnits, Grid("SumOfChillingUnits" + n));
      EXPECT_EQ(layer.fstarForcingThreshold, Grid("FStar_ForcingThreshold" + n));
      if (!k.stacks) {
        EXPECT_EQ(layer.multipleStartTimes, nullptr);
        continue;
      }
      const GridPoolEntry& stack = Slot("MultipleStartTimes" + n);
      EXPECT_EQ(stack.data, nullptr);
      EXPECT_EQ(stack.stack, layer.multipleStartTimes);
      EXPECT_EQ(stack.layerCount, kTableFixPoints);
      EXPECT_EQ(stack.unitsDigit, 3);
      EXPECT_EQ(stack.firstRow, 1);
      EXPECT_EQ(stack.lastRow, kRows);
    }
    EXPECT_EQ(object->phenologyStackPosition_, k.stacks ? object->FindGrid("MultipleStartTimes1", true) : 0);
    if (k.stacks) {
      EXPECT_EQ(object->phenologyLayerCount_, kTableFixPoints);
    }

    // Entries of methods 3 to 6 read the layer grids; entry 1 stays unbound.
    EXPECT_EQ(Entry(1).GetPhenoStart(), nullptr);
    for (int e = 2; e <= 4; ++e) {
      SCOPED_TRACE(e);
      ASSERT_NE(Entry(e).GetPhenoStart(), nullptr);
      EXPECT_EQ(Entry(e).GetPhenoStart()[2], set.layers[2].phenoStart);
      EXPECT_EQ(Entry(e).GetSumOfForcingUnits()[1], set.layers[1].sumOfForcingUnits);
      EXPECT_EQ(Entry(e).GetFStarForcingThreshold()[2], set.layers[2].fstarForcingThreshold);
      EXPECT_EQ(Entry(e).GetTableFixPointCount(), kTableFixPoints);
      if (k.stacks) {
        EXPECT_EQ(Entry(e).GetMultipleStartTimes()[2], set.layers[2].multipleStartTimes);
      } else {
        EXPECT_EQ(Entry(e).GetMultipleStartTimes(), nullptr);
      }
    }
  }
}

struct ListCase {
  int day, month;
  std::vector<double> at400, at900;  // entry 2's list at (2,1) and (2,3)
};

// Entry 2: fix points 60 (threshold 50, +0.02 d/m), 120 (threshold 100),
// 200 (no threshold, +0.01 d/m); the cell at 900 m shifts by 10 and 5 days.
TEST_F(PhenogridsTest, StartsTheFixPointListsFromTheCalendarAtTheCellsElevation) {
  const double nd = kNodata;
  const ListCase cases[] = {
      // 1 March, day 60: the first forcing fix point has its day, the second is ahead.
      {1, 3, {50, 60, -1, 200, nd}, {50, 70, -1, 205, nd}},
      // 1 July: both passed, the forcing sum of the later one.
      {1, 7, {100, 60, 120, 200, nd}, {100, 70, 120, 205, nd}},
      // 1 January: both ahead.
      {1, 1, {0, -1, -1, 200, nd}, {0, -1, -1, 205, nd}},
  };
  for (const ListCase& k : cases) {
    SCOPED_TRACE(k.month);
    if (object) object->Release();
    pool.Allocate();
    MakePhenology();
    object->startDate_ = {0, 0, k.day, k.month, 2001};
    object->generateMultiLayerParameterGrids(1);
    EXPECT_EQ(List(1, 2, 1), k.at400);
    EXPECT_EQ(List(1, 2, 3), k.at900);
    // Other methods take their calendar as it stands; the rest is nodata.
    EXPECT_EQ(List(1, 1, 3), (std::vector<double>{0, 110, 260, nd, nd}));
    EXPECT_EQ(List(1, 3, 1), (std::vector<double>{0, 90, 180, 270, 330}));
    // No land use, outside the basin: nodata throughout.
    EXPECT_EQ(List(1, 2, 2), std::vector<double>(kTableFixPoints + 1, nd));
    EXPECT_EQ(List(1, 4, 3), std::vector<double>(kTableFixPoints + 1, nd));
  }
}

TEST_F(PhenogridsTest, ReplacesNegativeInitialStatesOfPhenologyCells) {
  MakePhenology();
  // An initial state: negative sums and days everywhere, with a chilling
  // sum already known in one cell of entry 4.
  object->AddGrid("f.asc", "SumOfForcingUnits1", [](int, int) { return -5.0; });
  object->AddGrid("p.asc", "Pheno_start1", [](int r, int c) { return r == 3 && c == 1 ? 120.0 : -1.0; });
  object->AddGrid("c.asc", "SumOfChillingUnits1", [](int r, int c) { return r == 4 && c == 1 ? 3.0 : -1.0; });
  object->AddGrid("s.asc", "FStar_ForcingThreshold1", [](int r, int c) { return r == 4 && c == 2 ? 77.0 : -1.0; });
  object->generateMultiLayerParameterGrids(1);
  double** forcing = Grid("SumOfForcingUnits1");
  double** start = Grid("Pheno_start1");
  double** chilling = Grid("SumOfChillingUnits1");
  double** threshold = Grid("FStar_ForcingThreshold1");
  // Entry 3 (method 3).
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(forcing[3][c], 0.0);
    EXPECT_EQ(chilling[3][c], 0.0);
    EXPECT_EQ(start[3][c], c == 1 ? 120.0 : 45.0);
    EXPECT_EQ(threshold[3][c], 200.0);
  }
  // Entry 4 (method 4); (4,3) is outside the basin.
  EXPECT_EQ(chilling[4][1], 3.0);
  EXPECT_EQ(chilling[4][2], 0.0);
  EXPECT_EQ(start[4][2], 50.0);
  EXPECT_EQ(threshold[4][1], 300.0);
  EXPECT_EQ(threshold[4][2], 77.0);
  // Entry 1 is not a phenology entry: its cells keep the state.
  EXPECT_EQ(forcing[1][1], -5.0);
  EXPECT_EQ(start[1][1], -1.0);
  // No land use, outside the basin: nodata.
  for (double** grid : {forcing, start, chilling, threshold}) {
    EXPECT_EQ(grid[2][2], kNodata);
    EXPECT_EQ(grid[4][3], kNodata);
  }
  // The known chilling sum lets entry 4 leave forcing-only; entry 3 keeps it.
  EXPECT_TRUE(Entry(3).GetForcingOnly());
  EXPECT_FALSE(Entry(4).GetForcingOnly());
}

TEST_F(PhenogridsTest, NewStatesStartAtZeroAndEveryEntryLeavesForcingOnly) {
  MakePhenology();
  object->generateMultiLayerParameterGrids(1);
  EXPECT_EQ(Grid("SumOfChillingUnits1")[3][1], 0.0);
  EXPECT_EQ(Grid("Pheno_start1")[3][1], 0.0);
  EXPECT_EQ(Grid("TemperatureMOVAVG7")[1][1], 0.0);
  EXPECT_EQ(Grid("TemperatureMOVAVG7")[4][3], kNodata);
  const PhenologyGridSet& set = *object->phenologyGrids_;
  for (int level = 0; level < 8; ++level) {
    EXPECT_EQ(set.history[1][1][level], 0.0);
    EXPECT_EQ(set.history[4][3][level], kNodata);
  }
  EXPECT_FALSE(Entry(3).GetForcingOnly());
  EXPECT_FALSE(Entry(4).GetForcingOnly());
}

struct StackCase {
  int levels;
  int code;  // 0: bound
};

TEST_F(PhenogridsTest, BindsAnInitialFixPointStackOfTheTablesLengthElseEndsWithCode24) {
  const StackCase cases[] = {{kTableFixPoints + 1, 0}, {3, 24}, {kTableFixPoints + 2, 24}};
  for (const StackCase& k : cases) {
    SCOPED_TRACE(k.levels);
    if (object) object->Release();
    pool.Allocate();
    MakePhenology();
    double*** stack = AddStartTimesStack(k.levels);
    const int slot = object->FindGrid("MultipleStartTimes1", true);
    stack[2][1][1] = 77;
    const std::string before = console.Text();
    const int code = GenerateCode();
    EXPECT_EQ(code, k.code);
    if (k.code != 0) {
      const std::string message = "MultipleStartTimes1 has " + std::to_string(k.levels) + " levels, expected " +
                                  std::to_string(kTableFixPoints + 1);
      EXPECT_NE(console.Text().find(message, before.size()), std::string::npos) << console.Text();
      continue;
    }
    // Taken as it is: no second stack, the lists kept, the entries reading it.
    EXPECT_EQ(object->phenologyGrids_->layers[1].multipleStartTimes, stack);
    EXPECT_EQ(stack[2][1][1], 77.0);
    EXPECT_EQ(Entry(2).GetMultipleStartTimes()[1], stack);
    EXPECT_EQ(object->phenologyStackPosition_, slot);
  }
}

TEST_F(PhenogridsTest, GivesAGivenMovingAverageItsHistoryAndRefusesAShorterOneWithCode24) {
  const int levelCases[] = {0, 8, 5};  // 0: a grid without history
  for (int levels : levelCases) {
    SCOPED_TRACE(levels);
    if (object) object->Release();
    pool.Allocate();
    MakePhenology();
    double** average = object->AddGrid("avg7.asc", "TemperatureMOVAVG7", [](int, int) { return 12.5; });
    double*** given = nullptr;
    if (levels > 0) {
      given = object->Alloc3DMatrix(1, kRows, 1, kCols, levels - 1, kRows);
      Slot("TemperatureMOVAVG7").stack = given;
      Slot("TemperatureMOVAVG7").layerCount = levels - 1;
      given[1][1][7 % levels] = 3;
    }
    const std::string before = console.Text();
    const int code = GenerateCode();
    if (levels == 5) {
      EXPECT_EQ(code, 24);
      EXPECT_NE(console.Text().find("TemperatureMOVAVG7 has 5 levels, expected 8", before.size()),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(code, 0);
    const PhenologyGridSet& set = *object->phenologyGrids_;
    EXPECT_EQ(set.temperatureMovAvg7, average);
    EXPECT_EQ(average[1][1], 12.5);  // an initial state is kept
    EXPECT_EQ(Slot("TemperatureMOVAVG7").layerCount, 7);
    if (given != nullptr) {
      EXPECT_EQ(set.history, given);
      EXPECT_EQ(given[1][1][7], 3.0);
    } else {
      EXPECT_EQ(set.history[1][1][7], 0.0);
      EXPECT_EQ(set.history[4][3][1], kNodata);
    }
  }
}

TEST_F(PhenogridsTest, ReleaseWritesTheFirstLayersFixPointStackAsEndState) {
  MakePhenology();
  object->writeAsciiGrids_ = true;
  object->generateMultiLayerParameterGrids(1);
  double*** q = object->phenologyGrids_->layers[1].multipleStartTimes;
  q[2][3][2] = 133;  // as the daily phenology would record a start
  object->Release();
  object.reset();
  ASSERT_TRUE(std::filesystem::exists("MultipleStartTimes1_End"));

  std::int32_t status = -1;
  DerivedProbe reader(status, log, pool.Handle());
  reader.SetDomain(kRows, kCols, 0, 0, 100);
  double*** read = nullptr;
  ASSERT_EQ(reader.ReadStack("MultipleStartTimes1_End", &read, 1), kTableFixPoints);
  EXPECT_EQ(read[2][3][0], 50.0);
  EXPECT_EQ(read[2][3][1], 70.0);
  EXPECT_EQ(read[2][3][2], 133.0);
  EXPECT_EQ(read[2][3][3], 205.0);
  EXPECT_EQ(read[1][3][1], 110.0);
  EXPECT_EQ(read[4][3][0], kNodata);
  reader.Free3DMatrix(read, 1, kRows);
}

// Entry 3 with a start marker: 90, -1, 20 (days from the start), 290, each
// moved by 0.01 d/m, 5 days at 900 m. The start marker has no day before the
// phenology finds one, and the days counted from it never move.
TEST_F(PhenogridsTest, FixPointListsKeepTheStartMarkerAndTheDaysFromItUnmoved) {
  const double nd = kNodata;
  for (int method : {3, 4, 6}) {
    SCOPED_TRACE(method);
    if (object) object->Release();
    object.reset();
    std::filesystem::remove("MultipleStartTimes1_End");
    pool.Allocate();
    std::vector<LanduseRecord> table = MakePhenologyTable();
    LanduseRecord& entry = table[3];
    entry.SetMethod(method);
    entry.SetJulDays(std::vector<int>{90, -1, 20, 290});
    entry.SetAltDep(std::vector<double>{0.01, 0.01, 0.01, 0.01});
    entry.SetStartFixPoint(2);
    MakePhenology(std::move(table));
    object->writeAsciiGrids_ = true;
    object->generateMultiLayerParameterGrids(1);
    object->Release();
    object.reset();

    std::int32_t status = -1;
    DerivedProbe reader(status, log, pool.Handle());
    reader.SetDomain(kRows, kCols, 0, 0, 100);
    double*** read = nullptr;
    ASSERT_EQ(reader.ReadStack("MultipleStartTimes1_End", &read, 1), kTableFixPoints);
    const auto list = [&](int r, int c) { return std::vector<double>(read[r][c], read[r][c] + kTableFixPoints + 1); };
    EXPECT_EQ(list(3, 3), (std::vector<double>{0, 95, -1, 20, 295}));  // 900 m
    EXPECT_EQ(list(3, 1), (std::vector<double>{0, 90, -1, 20, 290}));  // 400 m: nothing moves
    EXPECT_EQ(list(2, 2), std::vector<double>(kTableFixPoints + 1, nd));
    reader.Free3DMatrix(read, 1, kRows);
  }
}

// A run that fails after the grids were read destroys the object without
// its release: everything it holds is freed (the sanitizer build sees any
// leak) and no end state is written.
TEST_F(PhenogridsTest, DestroyedWithoutReleaseFreesItsGridsAndWritesNothing) {
  MakePhenology();
  object->writeAsciiGrids_ = true;
  object->generateMultiLayerParameterGrids(1);
  ASSERT_NE(object->FindGrid("MultipleStartTimes1", true), 0);
  object.reset();
  EXPECT_FALSE(std::filesystem::exists("MultipleStartTimes1_End"));
  const GridPoolEntry* slots = *pool.Handle();
  for (int p = 1; p <= kGridPoolLastSlot; ++p) {
    EXPECT_EQ(slots[p].data, nullptr) << p;
    EXPECT_EQ(slots[p].stack, nullptr) << p;
  }
}

TEST_F(PhenogridsTest, WithoutLanduseGridsMakesNoPhenologyGrids) {
  MakePhenology();
  object->landuseLayerGrids_.clear();
  object->generateMultiLayerParameterGrids(1);
  EXPECT_EQ(object->phenologyGrids_, nullptr);
  for (const char* name : {"TemperatureAVG", "TemperatureMOVAVG7", "MultipleStartTimes1", "Pheno_start1"})
    EXPECT_EQ(object->FindGrid(name, true), 0) << name;
  EXPECT_EQ(object->phenologyStackPosition_, 0);
}

// The meteorological inputs register their grids after the set-up, behind
// the stack-only fix-point slots.
TEST_F(PhenogridsTest, FindsATemperatureRegisteredAfterTheFixPointStacks) {
  Make(true, MakePhenologyTable(), PhenologyLanduse);
  UseOneLayer();
  object->generateMultiLayerParameterGrids(1);
  object->AddGrid("t.asc", "temperature", [](int, int) { return 12.0; });
  object->AddGrid("m.asc", "MeanThetaInRootZone", [](int, int) { return 100.0; });
  object->minToIntEndHours_ = 1.0;
  object->UpdateLanduseParameterGrids({0, 11, 15, 6, 2001}, 60);
  EXPECT_DOUBLE_EQ(Grid("TemperatureAVG")[1][1], 12.0 * 60 / 1440);
  EXPECT_EQ(object->phenologyGrids_->meanThetaInRootZone, Grid("MeanThetaInRootZone"));
}

struct MarkCase {
  const char* label;
  int resetDay, writeDay;  // of entry 0
  int reset, write;        // marks expected on 15 June (day 166)
};

TEST_F(PhenogridsTest, TableWideDaysMarkEveryUsedSlot) {
  const MarkCase cases[] = {{"reset", 166, 365, 1, 0}, {"write", 1, 166, 0, 1}, {"neither", 1, 365, 0, 0}};
  for (const MarkCase& k : cases) {
    SCOPED_TRACE(k.label);
    if (object) object->Release();
    pool.Allocate();
    Make();
    UseOneLayer();
    object->landuseTableStore_[0].SetJDVegetationResetForBalance(k.resetDay);
    object->landuseTableStore_[0].SetJDVegetationWriteForBalance(k.writeDay);
    object->generateMultiLayerParameterGrids(1);
    object->minToIntEndHours_ = 1.0;
    object->UpdateLanduseParameterGrids({0, 23, 15, 6, 2001}, 60);
    const int last = FirstFreeGridSlot(object->GridPoolArray()) - 1;
    for (int p = 1; p <= last; ++p) {
      EXPECT_EQ(object->Slot(p).vegetationResetFlag, k.reset) << object->FileAt(p);
      EXPECT_EQ(object->Slot(p).vegetationEndFlag, k.write) << object->FileAt(p);
    }
    EXPECT_EQ(object->Slot(last + 1).vegetationResetFlag, 0);
  }
}

}  // namespace
