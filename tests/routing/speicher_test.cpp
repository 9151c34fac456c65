// Reservoirs: the values of an "SP" entry, the level–volume table of a lake
// built from the elevation model, its look-ups and the exchange of water
// between the reservoir and the lake grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "speicher_fixture.h"

// Nine cells of 100 m x 100 m are 90000 m2, so 3 m of water hold 270000 m3 and half of that stands
// at 101.5 m. The levels run downwards from the top in steps of 1 cm, which makes 300 steps and
// 301 entries.
TEST_F(SpeicherTest, FlatLakeTableHoldsTheBoxVolumeAndHalfOfItAtHalfDepth) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  auto lake = Built(1);
  ASSERT_EQ(lake->Levels().size(), 301u);
  EXPECT_DOUBLE_EQ(lake->Levels().front(), 103.0);
  EXPECT_DOUBLE_EQ(lake->Levels().back(), 100.0);
  EXPECT_NEAR(lake->LevelToVolume(103.0), 270000.0, 1e-6);
  EXPECT_NEAR(lake->VolumeToLevel(135000.0), 101.5, 1e-9);
  EXPECT_EQ(lake->LakeBox().firstRow, 2);
  EXPECT_EQ(lake->LakeBox().lastColumn, 4);
}

// A centre cell 2 m deeper than its eight neighbours: the volume has a kink
// where the level reaches the neighbours' floor.
TEST_F(SpeicherTest, BowlTableFollowsTheAnalyticVolumeAtEveryEntry) {
  Lake(3, 2, 4, 2, 4, 100.0, 103.0);
  // Overwrites the centre cell laid by the call before. The top stays 103, since the cells of a
  // lake must agree in floor plus ponding height.
  Lake(3, 3, 3, 3, 3, 98.0, 103.0);
  auto lake = Built(3);
  // 5 m of depth: 400 steps of 1 cm, then 50 steps of 2 cm, plus the closing entry.
  ASSERT_EQ(lake->Levels().size(), 451u);
  for (std::size_t e = 0; e < lake->Levels().size(); ++e) {
    const double level = lake->Levels()[e];
    // The centre cell fills from 98 m, the eight neighbours from 100 m. At 99 m this gives 10000
    // m3, at 101 m it gives 1e4 * (3 + 8) = 110000 m3.
    const double expected = 1e4 * ((level - 98.0) + 8.0 * std::max(0.0, level - 100.0));
    ASSERT_NEAR(lake->Volumes()[e], expected, 1e-6) << "entry " << e << " level " << level;
  }
  // Between entries the look-ups follow the same relation.
  EXPECT_NEAR(lake->LevelToVolume(99.005), 1e4 * 1.005, 1e-6);
  // At 102.5 m the centre is 4.5 m deep and the neighbours 2.5 m, together 245000 m3.
  EXPECT_NEAR(lake->VolumeToLevel(1e4 * (4.5 + 8 * 2.5)), 102.5, 1e-9);
  // The file carries the same table, six significant digits.
  std::ifstream file("W_V_Table_03.dat");
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "waterlevel-volume-table lake 3");
  std::getline(file, line);
  EXPECT_EQ(line, "Level[m a.s.l.]\tVolume[m^3]");
  std::getline(file, line);
  // The first row is the top: 5 m in the centre and 3 m in eight cells, 29 * 1e4 m3.
  EXPECT_EQ(line, "103\t290000");
  int entries = 1;
  std::string last = line;
  while (std::getline(file, line)) ++entries, last = line;
  EXPECT_EQ(entries, 451);
  EXPECT_EQ(last, "98\t0");
}

// The spacing widens with the distance from the top: 1 cm for the first 4 m, 2 cm for the next 10
// m, 5 cm below that. At 20 m of depth this gives 400, 500 and 120 steps, and one more entry for
// the bottom.
TEST_F(SpeicherTest, TableSpacingFollowsTheLakeDepth) {
  struct Case {
    double depth;
    std::size_t entries;
    double secondLast;  // level of the entry above the bottom, below a top of 100 + depth
  };
  const Case cases[] = {
      {2.5, 251, 100.01},
      {3.0, 301, 100.01},
      {5.0, 451, 100.02},
      {20.0, 400 + 500 + 120 + 1, 100.05},
  };
  for (const Case& c : cases) {
    // Clears the lake of the previous case. The move assignment takes over the new grid's buffer,
    // so its row pointers stay valid.
    lakeCodes_ = Grid(kRows, kColumns, 0.0);
    Lake(2, 1, 1, 1, 1, 100.0, 100.0 + c.depth);
    auto lake = Built(2);
    ASSERT_EQ(lake->Levels().size(), c.entries) << c.depth;
    EXPECT_NEAR(lake->Levels()[c.entries - 2], c.secondLast, 1e-9) << c.depth;
    if (c.depth >= 14.0) {
      // Entries 400 and 900 are the levels where the spacing changes, 4 m and 14 m below the top.
      EXPECT_NEAR(lake->Levels()[400], 100.0 + c.depth - 4.0, 1e-9);
      EXPECT_NEAR(lake->Levels()[900], 100.0 + c.depth - 14.0, 1e-9);
    }
  }
}

// The deepest cell in the grid's last row and column sets the bottom; cells
// outside the held columns are not part of the lake.
TEST_F(SpeicherTest, CornerCellSetsTheBottomAndUnheldColumnsAreLeftOut) {
  Lake(4, 4, 5, 4, 5, 101.0, 103.0);
  Lake(4, 5, 5, 5, 5, 100.0, 103.0);
  Lake(4, 1, 1, 1, 1, 90.0, 103.0);
  // Row 1 now starts at column 2, so the cell of 90 m at [1][1] falls outside. If it counted, the
  // box would begin in row 1 and the table would reach down to 90 m.
  rowColumnRange_[1] = ColumnRange{2, kColumns};
  auto lake = Built(4);
  EXPECT_EQ(lake->LakeBox().firstRow, 4);
  EXPECT_EQ(lake->LakeBox().lastColumn, 5);
  ASSERT_EQ(lake->Levels().size(), 301u);
  EXPECT_EQ(lake->Levels().back(), 100.0);
  // At 102 m the corner cell is 2 m deep and the three others 1 m each, 50000 m3 in all.
  EXPECT_NEAR(lake->LevelToVolume(102.0), 1e4 * (2.0 + 3.0 * 1.0), 1e-6);
}

TEST_F(SpeicherTest, LookUpsExtrapolateBeyondTheTable) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  auto lake = Built(1);
  // One flat cell area of 9 ha: 90000 m3 per metre on both sides.
  EXPECT_NEAR(lake->VolumeToLevel(270000.0 + 90000.0), 104.0, 1e-9);
  // 9000 m3 below empty is 9000 / 90000 = 0.1 m below the bottom; a negative volume is continued
  // and not cut off at the floor.
  EXPECT_NEAR(lake->VolumeToLevel(-9000.0), 99.9, 1e-9);
  EXPECT_NEAR(lake->LevelToVolume(103.5), 315000.0, 1e-6);
  EXPECT_NEAR(lake->LevelToVolume(99.0), -90000.0, 1e-6);
}

// Top and floor coincide, so the table has two entries with no height or volume between them and
// no slope to interpolate with. The look-ups then give the entry itself: level 100 for a volume,
// volume 0 for a level.
TEST_F(SpeicherTest, ZeroDepthLakeAnswersWithTheEntryInsteadOfDividingByZero) {
  Lake(1, 2, 2, 2, 3, 100.0, 100.0);
  auto lake = Built(1);
  ASSERT_EQ(lake->Levels().size(), 2u);
  EXPECT_EQ(lake->VolumeToLevel(500.0), 100.0);
  EXPECT_EQ(lake->LevelToVolume(101.0), 0.0);
}

TEST_F(SpeicherTest, WithoutLakesTheLookUpsAndGridOperationsDoNothing) {
  // Lake switch 0: building the table leaves it empty and writes no file, and the level stays at
  // the W0 of the entry.
  auto bucket = Reservoir(0, 0);
  DescriptionStream description(" file = sp.txt V0 = 5 A0 = 2 W0 = 7 C0 = 0");
  bucket->ReadSpeicherParams(1, description);
  bucket->BuildLakeTable();
  EXPECT_TRUE(bucket->Levels().empty());
  EXPECT_EQ(bucket->VolumeToLevel(10.0), 0.0);
  EXPECT_EQ(bucket->LevelToVolume(10.0), 0.0);
  EXPECT_EQ(bucket->SetLakeFromVolume(10.0), 0);
  EXPECT_EQ(bucket->Level(), 7.0);
  EXPECT_FALSE(std::filesystem::exists("W_V_Table_01.dat"));
}

TEST_F(SpeicherTest, SetLakeFromVolumeFloodsTheCellsBelowTheLevel) {
  Lake(3, 2, 4, 2, 4, 100.0, 103.0);
  Lake(3, 3, 3, 3, 3, 98.0, 103.0);
  concentration1_[2][2] = 9.0;  // a dry cell loses its old concentration
  auto lake = Built(3, 2);
  // Level 99.5: only the centre is wet, 1.5 m deep.
  EXPECT_EQ(lake->SetLakeFromVolume(1.5e4), 1);
  EXPECT_NEAR(lake->Level(), 99.5, 1e-9);
  EXPECT_NEAR(ponding_[3][3], 1500.0, 1e-6);
  EXPECT_EQ(ponding_[2][2], 0.0);
  EXPECT_EQ(concentration1_[3][3], 1.0);
  EXPECT_EQ(concentration2_[3][3], 2.0);
  // Drying clears the 9.0 set above, while the wet centre has taken the reservoir's own
  // concentrations 1 and 2.
  EXPECT_EQ(concentration1_[2][2], 0.0);
  EXPECT_EQ(ponding_[1][1], 0.0);  // outside the lake
  // Level 101: all nine cells wet.
  EXPECT_EQ(lake->SetLakeFromVolume(1e4 * (3.0 + 8.0)), 9);
  EXPECT_NEAR(ponding_[2][2], 1000.0, 1e-6);
  EXPECT_NEAR(ponding_[3][3], 3000.0, 1e-6);

  // Back from the grid: the same volume, concentrations weighted by it.
  concentration1_[3][3] = 4.0;  // 3 m of 4, eight cells of 1 m of 1: (12 + 8) / 11
  // Slot 0 takes the volume in m3, slots 1 and 2 the mean concentrations, so the array needs one
  // element more than there are tracers.
  double sums[3] = {0, 0, 0};
  EXPECT_EQ(lake->SumLakeStorage(sums), 9.0);
  EXPECT_NEAR(sums[0], 1.1e5, 1e-6);
  EXPECT_NEAR(sums[1], 20.0 / 11.0, 1e-12);
  // Stores the same sums as the reservoir's content, replacing what the entry had set. Tracer 2 is
  // 2.0 in each wet cell and so keeps that value.
  lake->VolumeFromLakeGrid();
  EXPECT_NEAR(lake->Content()[0], 1.1e5, 1e-6);
  EXPECT_NEAR(lake->Content()[1], 20.0 / 11.0, 1e-12);
  EXPECT_NEAR(lake->Content()[2], 2.0, 1e-12);
}

TEST_F(SpeicherTest, DryLakeGridGivesZeroVolumeAndConcentrations) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  auto lake = Built(1, 2);
  // With no water in the grid there is no weight to average by; the concentration becomes 0
  // instead of keeping the 1 from the entry.
  lake->VolumeFromLakeGrid();
  EXPECT_EQ(lake->Content()[0], 0.0);
  EXPECT_EQ(lake->Content()[1], 0.0);
}

TEST_F(SpeicherTest, LakeCellWithAnotherTopEndsTheRunWith213) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  // This cell's top is 103.02 m, 2 cm above the others. Together with the 5 mm accepted further
  // down, this pins the tolerance between the two.
  maxPonding_[4][4] = 3020.0;
  EXPECT_EQ(ThrownCode([&] { Built(1); }), 213);
  EXPECT_TRUE(Logged("All Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row 4, col 4"));
}

// DEM + MAXPOND values that no table of levels can hold end the run with the
// lake error instead of casting the level count beyond the integer range.
TEST_F(SpeicherTest, LakeTopsThatNoTableHoldsEndTheRunWith213) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double maxPonding;  // mm, in every lake cell
    const char* logged;
  };
  // The first two values are finite but far too high: 2^63 mm are about 9.2e15 m, and steps of a
  // few centimetres would need more levels than an integer can count. Infinity and NaN are
  // reported as such, with the first lake cell in row order.
  const Case cases[] = {
      {9.223372036854775808e18, "lies 9.22337e+15 m above its lowest DEM value"},
      {1e30, "no waterlevel-volume table can hold so many levels"},
      {inf, "DEM + MAXPOND at row 2, col 2 is 100 + inf mm, not a finite number"},
      {nan, "DEM + MAXPOND at row 2, col 2 is 100 + nan mm, not a finite number"},
  };
  for (const Case& c : cases) {
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);  // each case reads its own entries
    Lake(1, 2, 3, 2, 3, 100.0, 103.0);
    for (int i = 2; i <= 3; ++i)
      for (int j = 2; j <= 3; ++j) maxPonding_[i][j] = c.maxPonding;
    EXPECT_EQ(ThrownCode([&] { Built(1); }), 213) << c.maxPonding;
    EXPECT_TRUE(Logged(c.logged)) << c.maxPonding;
  }
}

TEST_F(SpeicherTest, WithinTheToleranceTheTopsCountAsTheSame) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  // A top of 103.005 m, 5 mm off its neighbours, is accepted.
  maxPonding_[4][4] = 3005.0;
  EXPECT_NO_THROW(Built(1));
}

TEST_F(SpeicherTest, LakeReachingIntoAnotherSubbasinEndsTheRunWith224) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  // Code 5 is a known subbasin with its own zone index, so the error comes from the lake lying in
  // two subbasins and not from an unknown code.
  zones_[3][4] = 5.0;
  EXPECT_EQ(ThrownCode([&] { Built(1); }), 224);
  EXPECT_TRUE(Logged(" error in routing description or LAKE grid:\n Lake 1 must be located completely within "
                     "subbasin 4."));
}

TEST_F(SpeicherTest, LakeNumberWithoutCellsEndsTheRunWith224) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  // The grid does hold a lake, but numbered 1; the cells are matched by the reservoir's number.
  EXPECT_EQ(ThrownCode([&] { Built(7); }), 224);
  EXPECT_TRUE(Logged(" Lake 7 has no cell in the LAKE grid"));
}

TEST_F(SpeicherTest, UnwritableLakeTableEndsTheRunWith225) {
  Lake(1, 2, 4, 2, 4, 100.0, 103.0);
  // A directory under the table's name makes opening it for writing fail, whatever the rights of
  // the user.
  std::filesystem::create_directory("W_V_Table_01.dat");
  EXPECT_EQ(ThrownCode([&] { Built(1); }), 225);
  EXPECT_TRUE(Logged("error opening W_V_Table_01.dat for writing the waterlevel-volume-relation to disk."));
}

TEST_F(SpeicherTest, EntryValuesAndDefaults) {
  // Steps of 30 minutes bring the minute column; with steps of 60 minutes, as below, it is left
  // out.
  auto reservoir = Reservoir(2, 0, 30.0);
  DescriptionStream description(" file = res.txt V0 = 1e6 A0 = 2e5 W0 = 312.5 C0 = 0.5 0.25 0 0 0 0 0 0 0");
  reservoir->ReadSpeicherParams(4, description);
  EXPECT_EQ(reservoir->Number(), 4);
  // A relative name is put behind the output directory. Names starting with "/" or "~", as below,
  // stay as they are.
  EXPECT_EQ(reservoir->OutputFileName(), "out/res.txt");
  EXPECT_EQ(reservoir->Content(), (std::vector<double>{1e6, 0.5, 0.25}));
  EXPECT_EQ(reservoir->Area(), 2e5);
  EXPECT_EQ(reservoir->Level(), 312.5);
  // Without "dTmin" the sub-step is 60 seconds, and without "UseRunningAvg" the average covers 0
  // hours.
  EXPECT_EQ(reservoir->SubStepSeconds(), 60.0);
  EXPECT_EQ(reservoir->RunningAverageHours(), 0);
  EXPECT_TRUE(reservoir->MinuteColumn());
  // The buffer of 2097152 bytes is divided by the row size and rounded down. A row counts 35
  // values of 8 bytes plus one per tracer: 37 values here, 44 with nine tracers (5957 rows), 35
  // without tracers (7489 rows). The minute column does not change the count.
  EXPECT_EQ(reservoir->OutputRows(), 2097152 / (8 * 37));

  auto full = Reservoir(9);
  DescriptionStream all(" file = /abs/r.txt V0 = 1 C0 = 1 2 3 4 5 6 7 8 9 dTmin = 30 UseRunningAvg = 24");
  full->ReadSpeicherParams(1, all);
  EXPECT_EQ(full->OutputFileName(), "/abs/r.txt");
  EXPECT_EQ(full->Content()[9], 9.0);
  EXPECT_EQ(full->SubStepSeconds(), 30.0);
  EXPECT_EQ(full->RunningAverageHours(), 24);
  EXPECT_EQ(full->OutputRows(), 5957);
  EXPECT_FALSE(full->MinuteColumn());
  // Before an entry is read there is no room for rows yet.
  EXPECT_EQ(Reservoir(0)->OutputRows(), 0);
  auto plain = Reservoir(0);
  DescriptionStream plainEntry(" file = ~/r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0");
  plain->ReadSpeicherParams(1, plainEntry);
  EXPECT_EQ(plain->OutputFileName(), "~/r.txt");
  EXPECT_EQ(plain->OutputRows(), 7489);
}

TEST_F(SpeicherTest, KeysOfTheNextEntryDoNotStandInForMissingOnes) {
  auto reservoir = Reservoir(0, 0);
  DescriptionStream description(
      "SP 1 file = a.txt V0 = 10 C0 = 0 0 0 0 0 0 0 0 0 SP 2 file = b.txt V0 = 5 A0 = 9 C0 = 0 dTmin = 10");
  // Moves behind "SP" and the number, the place from which ReadSpeicherParams takes an entry.
  ASSERT_TRUE(description.SkipPast("SP"));
  std::int32_t number = 0;
  ASSERT_TRUE(description.ReadInt(number));
  reservoir->ReadSpeicherParams(number, description);
  EXPECT_EQ(reservoir->OutputFileName(), "out/a.txt");
  EXPECT_EQ(reservoir->Content()[0], 10.0);
  // A0 and dTmin appear only in the second entry, so the first keeps its defaults of 0 and 60
  // seconds.
  EXPECT_EQ(reservoir->Area(), 0.0);
  EXPECT_EQ(reservoir->SubStepSeconds(), 60.0);
}

// A short "C0" list stops at the first word that is not a number and the
// following keys are still read.
TEST_F(SpeicherTest, ShortConcentrationListKeepsTheFollowingKeys) {
  auto reservoir = Reservoir(2, 0);
  DescriptionStream description(" file = a.txt V0 = 1 C0 = 3 4 dTmin = 20 UseRunningAvg = 6");
  reservoir->ReadSpeicherParams(1, description);
  EXPECT_EQ(reservoir->Content(), (std::vector<double>{1.0, 3.0, 4.0}));
  EXPECT_EQ(reservoir->SubStepSeconds(), 20.0);
  EXPECT_EQ(reservoir->RunningAverageHours(), 6);
}

// In the last case "C0" is there but has one value for two tracers; that is reported like a
// missing key.
TEST_F(SpeicherTest, MissingRequiredKeysEndTheRunWith35) {
  struct Case {
    const char* entry;
    int tracers;
    const char* message;
  };
  const Case cases[] = {
      {" V0 = 1 C0 = 0", 0, "for reservoir 3: no \"file =\" found!"},
      {" file = a.txt C0 = 0", 0, "for reservoir 3: no \"V0 =\" found!"},
      {" file = a.txt V0 = 1 A0 = 5", 0, "for reservoir 3: no \"C0 =\" found!"},
      {" file = a.txt V0 = 1 C0 = 1 dTmin = 5", 2, "for reservoir 3: no \"C0 =\" found!"},
  };
  for (const Case& c : cases) {
    // Three cases expect similar texts, so each gets a new log. The reservoir is made afterwards
    // because it takes the log's pointer at set-up.
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    auto reservoir = Reservoir(c.tracers, 0);
    DescriptionStream description(c.entry);
    EXPECT_EQ(ThrownCode([&] { reservoir->ReadSpeicherParams(3, description); }), 35) << c.entry;
    EXPECT_TRUE(Logged(c.message)) << c.entry;
  }
  // A0 is read before the missing C0 is reported.
  auto reservoir = Reservoir(0, 0);
  DescriptionStream description(" file = a.txt V0 = 1 A0 = 5 W0 = 2");
  // The error code is thrown as a plain int. Values read before the throw stay in the reservoir.
  EXPECT_THROW(reservoir->ReadSpeicherParams(3, description), int);
  EXPECT_EQ(reservoir->Area(), 5.0);
  EXPECT_EQ(reservoir->Level(), 2.0);
}

TEST_F(SpeicherTest, MixByWeightsUsesTheVolumesAsWeights) {
  SP_class reservoir;
  // The weights count by their size without sign: (3 * 1 + 1 * 4) / 4 = 7 / 4. With the sign of -1
  // kept, the result would be (3 - 4) / 2 = -0.5.
  EXPECT_DOUBLE_EQ(reservoir.MixByWeights(1.0, 4.0, 3.0, -1.0), 7.0 / 4.0);
  // Two zero weights give 0 instead of a division by zero.
  EXPECT_EQ(reservoir.MixByWeights(1.0, 4.0, 0.0, 0.0), 0.0);
}

namespace {

// Three state columns, then nine accounts, each as m3, mm and m3/s. The order must match that of
// the row values.
const char* const kAccountColumns =
    "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]"
    "\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]"
    "\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
// Booked later than the rest, after the tracers: the spill, then the
// assimilation.
const char* const kSpillColumns = "\tSpill[m3]\tSpill[mm]\tSpill[m3s]\tAssim[m3]\tAssim[mm]\tAssim[m3s]";

}  // namespace

class SpeicherOutputTest : public SpeicherTest {
 public:
  SpeicherOutputTest() {
    // Tracers count from 1, so element 0 stays unnamed; ten elements leave room for nine tracers.
    tracers_[1].name = "na_";
    tracers_[2].name = "cl_";
    // Must exist before a table is opened there, as opening a file does not create its directory.
    std::filesystem::create_directory("out");
  }
  // Takes a reservoir to the point where rows can be written: the entry gives the file name and
  // lake number, then the table is built, then the output opened. The number is fixed at 2, so a
  // test with a lake must lay lake 2.
  std::unique_ptr<SP_class> Opened(const std::string& entry, int tracerCount, int lakeSwitch, double dt) {
    auto reservoir = Reservoir(tracerCount, lakeSwitch, dt, tracers_);
    DescriptionStream description(entry);
    reservoir->ReadSpeicherParams(2, description);
    reservoir->BuildLakeTable();
    reservoir->OpenSpeicherOutput();
    return reservoir;
  }
  TracerDescriptor tracers_[10];
};

TEST_F(SpeicherOutputTest, BucketTableCarriesMinutesTracersAndAZeroLevel) {
  auto bucket = Opened(" file = sp2.txt V0 = 1000 A0 = 50 W0 = 3 C0 = 0.5 2", 2, 0, 30.0);
  // Each account gets its own index plus a half, so a swapped column shows up in the text; halves
  // are exact in binary and print without rounding.
  for (std::size_t a = 0; a < SP_class::kAccountValues; ++a) bucket->StepAccounts()[a] = static_cast<double>(a) + 0.5;
  bucket->WriteSpeicherRow(ModelDate{30, 7, 9, 3, 2024});
  // With 0 a buffer that is not full stays in memory; with 1 the row is written and the buffer
  // emptied.
  bucket->FlushSpeicher(0);
  EXPECT_EQ(bucket->RowsInUse(), 1);
  bucket->FlushSpeicher(1);
  EXPECT_EQ(bucket->RowsInUse(), 0);
  bucket->FlushSpeicher(1);  // nothing buffered: no second copy

  // The spill and the assimilation, booked later than the rest, follow the
  // tracers.
  const std::string columns =
      std::string("YY\tMM\tDD\tHH\tmm") + kAccountColumns + "\tna_\tcl_" + kSpillColumns;
  // The date is given as minute, hour, day, month, year and written the other way round, padded to
  // two places. The level column shows 0 although the entry has W0 = 3.
  std::string row = "2024\t 3\t 9\t 7\t30\t0\t50\t1000";
  for (int a = 0; a < 27; ++a) row += "\t" + std::to_string(a) + ".5";
  // The tracer concentrations 0.5 and 2 stand between accounts 0 to 26 and the last six, 27 to 32.
  row += "\t0.5\t2\t27.5\t28.5\t29.5\t30.5\t31.5\t32.5";
  EXPECT_EQ(testsupport::ReadFile("out/sp2.txt"), columns + "\nreservoir_2\n" + columns + "\n" + row + "\n");
  EXPECT_TRUE(Logged("flushing to disk: out/sp2.txt (2097152 buffersize)"));
}

TEST_F(SpeicherOutputTest, LakeTableWritesTheLevelOfItsVolumeWithoutMinutes) {
  Lake(2, 2, 4, 2, 4, 100.0, 103.0);
  auto lake = Opened(" file = lake.txt V0 = 135000 C0 = 0", 0, 1, 60.0);
  lake->WriteSpeicherRow(ModelDate{0, 23, 31, 12, 1999});
  lake->FlushSpeicher(1);
  const std::string text = testsupport::ReadFile("out/lake.txt");
  const std::string columns = std::string("YY\tMM\tDD\tHH") + kAccountColumns + kSpillColumns;
  const std::string head = columns + "\nreservoir_2\n" + columns + "\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The level 101.5 is looked up from the volume of 135000 m3. The 34 characters compared end
  // after the first three account values.
  EXPECT_EQ(text.substr(head.size(), 34), "1999\t12\t31\t23\t101.5\t0\t135000\t0\t0\t0");
}

TEST_F(SpeicherOutputTest, FullBufferIsWrittenBeforeTheNextRow) {
  auto bucket = Opened(" file = full.txt V0 = 1 C0 = 0", 0, 0, 60.0);
  ASSERT_EQ(bucket->OutputRows(), 7489);
  // Writes 7490 rows, one more than fit. The last call finds the buffer full, writes out 7489 rows
  // and keeps its own, which leaves one row in use.
  for (int r = 0; r <= 7489; ++r) bucket->WriteSpeicherRow(ModelDate{0, 0, 1, 1, 2000});
  EXPECT_EQ(bucket->RowsInUse(), 1);
  const std::string text = testsupport::ReadFile("out/full.txt");
  // Three header lines come before the rows: columns, reservoir name, columns again.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 7489);
}

TEST_F(SpeicherOutputTest, TableThatCannotBeCreatedOrAppendedEndsTheRun) {
  auto reservoir = Reservoir(0, 0, 60.0, tracers_);
  DescriptionStream description(" file = nodir/sp.txt V0 = 1 C0 = 0");
  reservoir->ReadSpeicherParams(5, description);
  EXPECT_EQ(ThrownCode([&] { reservoir->OpenSpeicherOutput(); }), 37);
  EXPECT_TRUE(Logged("error opening out/nodir/sp.txt for reservoir 5"));

  log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
  auto bucket = Opened(" file = gone.txt V0 = 1 C0 = 0", 0, 0, 60.0);
  // A row has to be waiting, since a flush with nothing buffered writes nothing. The directory
  // then put in the file's place makes appending fail with 65, while failing to create the table
  // gave 37.
  bucket->WriteSpeicherRow(ModelDate{0, 0, 1, 1, 2000});
  std::filesystem::remove("out/gone.txt");
  std::filesystem::create_directory("out/gone.txt");
  EXPECT_EQ(ThrownCode([&] { bucket->FlushSpeicher(1); }), 65);
  EXPECT_TRUE(Logged("error opening reservoir file out/gone.txt"));
}
