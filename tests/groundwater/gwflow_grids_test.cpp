// The grids the groundwater model looks up, makes, starts and registers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gw_fixture.h"
#include "support/tools.h"

namespace {

using gwtest::Elevation;
using gwtest::GroundwaterProbe;
using gwtest::GroundwaterRun;
using gwtest::InDomain;
using gwtest::kColumns;
using gwtest::kNodata;
using gwtest::kRows;
using gwtest::Section;

// Two layers need 22 slots: the heads and old heads of both layers come first, 4 in all, then nine
// more grids per layer, 18 in all. The order matters because slots are checked one by one and
// because a look-up by name returns the earlier of two grids that share a short name.
TEST(GroundwaterRegistration, TwoLayersTakeTwentyTwoSlotsInTableOrder) {
  Section section;
  section.layers = {{"h1.asc", "1", "fx1.asc", "2", "fy1.asc", "3", "b1.asc", "4"},
                    {"h2", "5", "fx2.asc", "6", "fy2.asc", "7", "b2.asc", "8"}};
  section.Write();
  GroundwaterRun run;
  run.domain.FillPoolTo(40);
  // A soil stack before the model's grids: plain look-ups pass over it.
  testdecomp::TestStack stack(kRows, kColumns, 3, 1, kRows, 0.0);
  // The stack is entered before `s` is read, so the model's first grid lands at `s` and the stack
  // is not counted among the 22 slots.
  run.domain.Entry(run.domain.AddExisting("theta.stack", "theta", nullptr)).stack = stack.data();
  const int s = run.domain.FirstFreeSlot();
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();

  struct Expected {
    const char* shortName;
    const char* fileName;
    int code;
  };
  // The old heads take the write code of the heads, 1 for layer 1 and 5 for layer 2, and their
  // file name is derived from that of the heads. Grids that get no file name from the section use
  // their short name as file name and have code 0.
  const Expected expected[] = {
      {"gw_head_1", "h1.asc", 1},
      {"gw_head_old_1", "h1_old.asc", 1},
      {"gw_head_2", "h2", 5},
      {"gw_head_old_2", "h2_old", 5},
      {"gw_head_old_old_1", "gw_head_old_old_1", 0},
      {"gw_head_old_old_1", "gw_head_old_old_1", 0},
      {"gw_transmissivity_x_1", "gw_transmissivity_x_1", 0},
      {"gw_transmissivity_y_1", "gw_transmissivity_y_1", 0},
      {"gw_flow_x_1", "fx1.asc", 2},
      {"gw_flow_y_1", "fy1.asc", 3},
      {"gw_balance1", "b1.asc", 4},
      {"gw_leakage_1", "gw_leakage_1", 0},
      {"aquifer_upper_limit1", "aquifer_upper_limit1", 0},
      {"gw_head_old_old_2", "gw_head_old_old_2", 0},
      {"gw_head_old_old_2", "gw_head_old_old_2", 0},
      {"gw_transmissivity_x_2", "gw_transmissivity_x_2", 0},
      {"gw_transmissivity_y_2", "gw_transmissivity_y_2", 0},
      {"gw_flow_x_2", "fx2.asc", 6},
      {"gw_flow_y_2", "fy2.asc", 7},
      {"gw_balance2", "b2.asc", 8},
      {"gw_leakage_2", "gw_leakage_2", 0},
      {"aquifer_upper_limit2", "aquifer_upper_limit2", 0},
  };
  // Row `i` of the table matches slot `s + i` only because no used slot lies at or after `s`; the
  // next test covers a pool with a gap.
  for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
    SCOPED_TRACE(i);
    const GridPoolEntry& entry = run.domain.Entry(s + i);
    EXPECT_EQ(*entry.shortName, expected[i].shortName);
    EXPECT_EQ(*entry.fileName, expected[i].fileName);
    EXPECT_EQ(entry.unitsDigit, expected[i].code);
  }
  EXPECT_EQ(run.domain.FirstFreeSlot(), s + 22);
  // The look-up by name finds `headOldOld`, not `headPrevIter`.
  const int found = model->FindGrid("gw_head_old_old_1");
  EXPECT_EQ(found, s + 4);
  // The row pointers tell the two equally named grids apart: each pool entry refers to the same
  // rows as the layer's own grid, not to a copy.
  EXPECT_EQ(run.domain.Entry(found).data, model->layers_[1].grids[gwflowclass::kHeadOldOld].rows);
  EXPECT_EQ(run.domain.Entry(s + 5).data, model->layers_[1].grids[gwflowclass::kHeadPrevIter].rows);

  // Finish gives all 22 slots back. The first free slot is `s` again, so the soil stack and
  // everything else below it stay registered.
  run.Finish();
  EXPECT_EQ(run.domain.FirstFreeSlot(), s);
}

// Free slots are taken from the lowest upwards. With the pool used up to 40 and slot 20 released,
// the first grid goes to 20 and the other 21 go to 41 through 61, which leaves 62 as the first
// free slot.
TEST(GroundwaterRegistration, GridsTakeFreedSlotsAndNeverOverwriteUsedOnes) {
  Section section;
  section.Write();
  GroundwaterRun run;
  run.domain.FillPoolTo(40);
  // A component released slot 20 in the middle of the pool.
  GridPoolEntry& freed = run.domain.Entry(20);
  const std::string keep = *freed.shortName;
  // Resetting the two names is what makes slot 20 free for the model; nothing else in the entry is
  // touched.
  freed.fileName.reset();
  freed.shortName.reset();
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(*run.domain.Entry(20).shortName, "gw_head_1");
  EXPECT_EQ(*run.domain.Entry(21).shortName, "filler_21");
  EXPECT_EQ(*run.domain.Entry(41).shortName, "gw_head_old_1");
  EXPECT_EQ(*run.domain.Entry(61).shortName, "aquifer_upper_limit2");
  EXPECT_EQ(run.domain.FirstFreeSlot(), 62);
}

// Filled to 977, the pool has slots 978 through 999 left, exactly the 22 that two layers need;
// filled to 978 it is one short. The check has to come before the first registration, or a failed
// set-up would leave some grids in the pool; the unchanged count of used slots rules that out.
TEST(GroundwaterRegistration, TooFewFreeSlotsEndWithCode12BeforeAnyGridIsRegistered) {
  for (const auto& [fillTo, error] : {std::pair{977, 0}, std::pair{978, 12}, std::pair{999, 12}}) {
    SCOPED_TRACE(fillTo);
    Section section;
    section.Write();
    GroundwaterRun run;
    run.domain.FillPoolTo(fillTo);
    const int used = run.domain.UsedSlots();
    run.Build();
    EXPECT_EQ(run.error, error) << run.Console();
    if (error != 0) {
      EXPECT_TRUE(run.ConsoleHas("no free grid (gridmaxanzahl must be larger than 1000)!\n")) << run.Console();
      EXPECT_EQ(run.domain.UsedSlots(), used);
    }
  }
}

// Cell (2, 3) gets its groundwater distance per case; every other domain
// cell lies 1 m below the surface.
TEST(GroundwaterHeads, StartHeadsAreTheTableHeightPlusStandingWater) {
  struct Case {
    const char* name;
    const char* pondLine;
    bool ponding;          // "ponding_storage", 30 mm
    double surface;        // "SurfStorSiltingUp" in mm; negative: no grid
    bool directRunoff;     // "DirectRunoffSiltingUp"
    double distance;       // m
    double added;          // m
  };
  // Storage is given in mm and heads in m, so 30 mm of ponding adds 0.030. When the flag is 1 but
  // there is no pond grid, the surface storage is used instead. A table 0.0009 m below the surface
  // still gets the standing water, one 0.5 m below does not. With the direct runoff grid present,
  // the surface storage adds nothing.
  const Case cases[] = {
      {"pond grid in use", "1", true, 40.0, false, 0.0, 0.030},
      {"pond grid, table below the surface", "1", true, -1, false, -0.5, 0.0},
      {"pond flag without pond grid", "1", false, 40.0, false, 0.0005, 0.040},
      {"surface storage", "0", true, 40.0, false, -0.0009, 0.040},
      {"surface storage with silting-up runoff", "0", false, 40.0, true, 0.0, 0.0},
      {"empty surface storage", "0", false, 0.0, false, 0.0, 0.0},
      {"nothing standing", "0", false, -1, false, 0.0, 0.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section section;
    section.pondLine = k.pondLine;
    section.Write();
    GroundwaterRun run;
    // These grids and the changed distance must be in place before Build, because the start heads
    // are worked out during set-up. A negative `surface` leaves the grid out, while 0.0 adds an
    // empty one, so the two cases differ.
    if (k.ponding) run.domain.AddZoneCellGrid("ponding_storage", 30.0);
    if (k.surface >= 0.0) run.domain.AddZoneCellGrid("SurfStorSiltingUp", k.surface);
    if (k.directRunoff) run.domain.AddZoneCellGrid("DirectRunoffSiltingUp", 0.0);
    run.domain.Data("groundwater_distance")[2][3] = k.distance;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    for (int l = 1; l <= 2; ++l) {
      // Index 0 of `layers_` is no layer: layers count from 1, as rows and columns do. Both layers
      // start from the same heads, since the distance and the elevation do not depend on the
      // layer.
      const auto& layer = model->layers_[static_cast<std::size_t>(l)];
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) {
          // In the first case cell (2, 3) expects 0.0 + elevation + 0.030, and every other domain
          // cell its elevation less 1 m. Cells outside the domain must keep the nodata value and
          // not a sum made from it.
          const double expected = !InDomain(r, c) ? kNodata
                                  : r == 2 && c == 3 ? k.distance + Elevation(r, c) + k.added
                                                     : -1.0 + Elevation(r, c);
          EXPECT_DOUBLE_EQ(layer.heads.rows[r][c], expected) << l << ": " << r << "," << c;
          EXPECT_DOUBLE_EQ(layer.oldHeads.rows[r][c], expected) << l << ": " << r << "," << c;
        }
    }
  }
}

// The split looks at the last dot of the whole path, not of the file name alone: `run.d/h` becomes
// `run_old.d/h`, so the suffix lands in the directory part. A name without a dot gets the suffix
// at its end.
TEST(GroundwaterHeads, OldHeadsNameSplitsAtTheLastDot) {
  struct Case {
    const char* heads;
    const char* old;
  };
  for (const Case& k : {Case{"heads", "heads_old"}, Case{"h.asc", "h_old.asc"}, Case{"run.d/h", "run_old.d/h"},
                        Case{"a.b.c", "a.b_old.c"}}) {
    SCOPED_TRACE(k.heads);
    Section section;
    // The layer count, the single layer line and the argument of `GroundwaterRun` below have to
    // agree.
    section.layerCount = 1;
    section.layers = {{k.heads, "0", "fx.asc", "0", "fy.asc", "0", "b.asc", "0"}};
    section.Write();
    GroundwaterRun run(1);
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(*run.domain.Entry(run.domain.Slot("gw_head_old_1")).fileName, k.old);
  }
}

// Outside oracle: GDAL writes the heads of a former run; our written heads
// are read back by gdalinfo.
TEST(GroundwaterHeads, GridReadParameterOneReadsHeadsAndOldHeadsWrittenByGdal) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_translate", "gdalinfo");
  // Both formulas give whole or half numbers, which survive the way through text files exactly, so
  // the values read can be compared closely. They also differ in every cell, so a mix-up of the
  // two files would show.
  auto heads = [](int r, int c) { return 300.0 + 10.0 * r + c; };
  auto oldHeads = [](int r, int c) { return 200.0 + r + 0.5 * c; };
  gwtest::WriteAsciiGrid("plain.asc", heads);
  gwtest::WriteAsciiGrid("plain_old.asc", oldHeads);
  ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -of AAIGrid plain.asc former.asc"), 0);
  ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -of AAIGrid plain_old.asc former_old.asc"), 0);

  Section section;
  // The last of the six head lines is the grid read parameter; with 1 the heads come from files
  // instead of being computed from the groundwater distance.
  section.head.back() = "1     grid read parameter";
  section.layerCount = 1;
  // Only `former.asc` is named here. The model derives `former_old.asc` from it, which is why the
  // second file was written under that name.
  section.layers = {{"former.asc", "0", "fx.asc", "0", "fy.asc", "0", "b.asc", "0"}};
  section.Write();
  GroundwaterRun run(1);
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& layer = model->layers_[1];
  // The columns start at 2 because column 1 lies outside the test domain.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      EXPECT_DOUBLE_EQ(layer.heads.rows[r][c], heads(r, c)) << r << "," << c;
      EXPECT_DOUBLE_EQ(layer.oldHeads.rows[r][c], oldHeads(r, c)) << r << "," << c;
    }

  // Written back under a new name at the end of a step (write code 1).
  GridPoolEntry& entry = run.domain.Entry(run.domain.Slot("gw_head_1"));
  entry.outputName = "written.asc";
  entry.unitsDigit = 1;
  // Set-up leaves the status at 0 and the application normally sets it to 1, so the test does this
  // itself before it ends a step.
  model->SetStatus(1);
  model->EndStep(0, 0, 1, 1, 2001, 0);
  ASSERT_EQ(testsupport::RunCommand("gdalinfo -stats written.asc > info.txt"), 0);
  const std::string info = testsupport::ReadFile("info.txt");
  // Mean of 300 + 10 r + c over rows 1-4 and columns 2-5: 300 + 25 + 3.5.
  EXPECT_NE(info.find("STATISTICS_MEAN=328.5"), std::string::npos) << info;
  // The smallest value is at row 1, column 2: 300 + 10 + 2 = 312; the largest is at row 4, column
  // 5: 300 + 40 + 5 = 345. Nodata cells of column 1 taken for data would shift these figures.
  EXPECT_NE(info.find("STATISTICS_MINIMUM=312"), std::string::npos) << info;
  EXPECT_NE(info.find("STATISTICS_MAXIMUM=345"), std::string::npos) << info;
}

TEST(GroundwaterGrids, LayerOneThicknessIsTheSoilProfile) {
  Section section;
  section.Write();
  GroundwaterRun run;
  // No soil code at (3, 4), though the thickness grid has a value there.
  run.domain.Data("soil_types")[3][4] = kNodata;
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  double** const one = run.domain.Data("aquifer_thickness_1");
  double** const two = run.domain.Data("aquifer_thickness_2");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 2; c <= kColumns; ++c) {
      // Set-up replaces the thickness of layer 1 in the pool by that of the soil profile and
      // writes nodata where there is no soil code. Layer 2 keeps its own 10 m, also at (3, 4).
      EXPECT_EQ(one[r][c], r == 3 && c == 4 ? kNodata : gwtest::kProfileThickness) << r << "," << c;
      EXPECT_EQ(two[r][c], 10.0);
    }
  // The cell cannot be solved, in layer 1 nor below it (no upper limit).
  EXPECT_TRUE(run.ConsoleHas("in modul groundwater_flow: 1 cells of the model domain have no value in "
                             "aquifer_thickness_1; they are left out of the groundwater flow"))
      << run.Console();
  for (int l = 1; l <= 2; ++l) {
    const auto& missing = model->layers_[static_cast<std::size_t>(l)].missingInput;
    // `missingInput` is a flat array by rows with an unused column 0, so cell (3, 4) is at 3 * 6 +
    // 4 = 22 and its neighbour (3, 3), which must stay unmarked, at 21.
    EXPECT_EQ(missing[3 * (kColumns + 1) + 4], 1) << l;
    EXPECT_EQ(missing[3 * (kColumns + 1) + 3], 0) << l;
  }
  // The upper limit of layer 2 is the surface less the thickness of layer 1, so it cannot be
  // formed where that thickness is missing.
  EXPECT_EQ(run.domain.Data("aquifer_upper_limit2")[3][4], kNodata);
  EXPECT_EQ(run.domain.Data("gw_transmissivity_x_1")[3][4], 0.0);
}

TEST(GroundwaterGrids, MissingConductivityOrStorageLeavesTheCellOutOfItsLayer) {
  Section section;
  section.Write();
  GroundwaterRun run;
  // Only the y conductivity is taken away, which is enough to leave a cell out. The two cells lie
  // in different rows, and the message must count both.
  run.domain.Data("gw_k_y_2")[1][2] = kNodata;
  run.domain.Data("gw_k_y_2")[4][5] = kNodata;
  run.domain.Data("gw_storage_coeff_1")[2][2] = kNodata;
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("2 cells of the model domain have no value in gw_k_y_2")) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("1 cells of the model domain have no value in gw_storage_coeff_1")) << run.Console();
  // Gives the flat index of a cell, with `kColumns + 1` entries per row because column 0 is kept.
  const auto at = [](int r, int c) { return static_cast<std::size_t>(r * (kColumns + 1) + c); };
  // A missing conductivity affects only its own layer: cell (1, 2) stays in layer 1 and drops out
  // of layer 2.
  EXPECT_EQ(model->layers_[1].missingInput[at(1, 2)], 0);
  EXPECT_EQ(model->layers_[2].missingInput[at(1, 2)], 1);
  // Every layer uses layer 1's storage coefficient.
  EXPECT_EQ(model->layers_[1].missingInput[at(2, 2)], 1);
  EXPECT_EQ(model->layers_[2].missingInput[at(2, 2)], 1);
}

TEST(GroundwaterGrids, SecondPassStartsLimitsTransmissivitiesAndFlows) {
  using G = gwflowclass;
  // The heads of the iteration before are held only where a method reads
  // them: the point relaxation with its factor found per iteration.
  const struct {
    const char* method;
    const char* sor;
    bool previousHeld;
  } cases[] = {{"1     method", "0     sor-parameter", true},
               {"1     method", "1.5   sor-parameter", false},
               {"2     method", "0     sor-parameter", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + ", " + k.sor);
    Section section;
    // The head lines are replaced by position: 0 is the method and 4 the sor-parameter. Only
    // method 1 with parameter 0 needs the previous iteration; a fixed 1.5 or method 2 does not.
    section.head[0] = k.method;
    section.head[4] = k.sor;
    section.Write();
    GroundwaterRun run;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    for (int l = 1; l <= 2; ++l) {
      // A grid that is not held keeps its place in the layer's array but has an empty row range
      // and null row pointers. Code that walks the grids must test for this before it reads a
      // cell.
      const auto& previous = model->layers_[static_cast<std::size_t>(l)].grids[G::kHeadPrevIter];
      EXPECT_EQ(previous.firstRow <= previous.lastRow, k.previousHeld) << l;
      for (int r = 1; r <= kRows; ++r) EXPECT_EQ(previous.rows[r] != nullptr, k.previousHeld) << l << " " << r;
    }
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        for (int l = 1; l <= 2; ++l) {
          const auto& layer = model->layers_[static_cast<std::size_t>(l)];
          // `value` follows the row pointer without a check, so it may be called for
          // `kHeadPrevIter` only where `held` says so.
          auto value = [&](int id) { return layer.grids[id].rows[r][c]; };
          auto held = [&](int id) { return id != G::kHeadPrevIter || k.previousHeld; };
          if (!InDomain(r, c)) {
            for (int id = 0; id < G::kLayerGridCount; ++id)
              if (held(id)) {
                EXPECT_EQ(value(id), kNodata) << l << " " << id;
              }
            continue;
          }
          // (thickness + distance) x conductivity; layer 1 is the soil's 2.5 m.
          const double wet = (l == 1 ? gwtest::kProfileThickness : 10.0) - 1.0;
          EXPECT_DOUBLE_EQ(value(G::kTransmissivityX), wet * 1e-4);
          EXPECT_DOUBLE_EQ(value(G::kTransmissivityY), wet * 2e-4);
          // The older heads start as a copy of the start heads, so no reader meets an unset value
          // before the first step.
          EXPECT_EQ(value(G::kHeadOldOld), layer.heads.rows[r][c]);
          if (k.previousHeld) {
            EXPECT_EQ(value(G::kHeadPrevIter), layer.heads.rows[r][c]);
          }
          for (int id : {G::kFlowX, G::kFlowY, G::kBalance, G::kLeakage}) EXPECT_EQ(value(id), 0.0) << id;
          // The limit of layer 1 is the surface itself; that of layer 2 lies 2.5 m lower, at the
          // bottom of the soil profile.
          EXPECT_DOUBLE_EQ(value(G::kUpperLimit), Elevation(r, c) - (l == 2 ? gwtest::kProfileThickness : 0.0));
        }
      }
    run.Finish();
  }
}

TEST(GroundwaterGrids, RequiredGridsAndTheFrozenSoilChoice) {
  struct Case {
    const char* name;
    std::vector<const char*> added;
    const char* removed;  // renamed out of the way
    int error;
    const char* thaw;     // expected thaw-depth grid, or null
    const char* frozen;   // expected frozen-depth grid, or null
  };
  // A missing required grid gives code 33. `ThawDepthTMod` needs `frozenSoilInGroundwater` beside
  // it, hence the error in the third case. Once the three permafrost grids are there,
  // `PermafrostThawDepth` is taken although `ThawDepthTMod` exists too, and no frozen depth is
  // asked for.
  const Case cases[] = {
      {"plain", {}, nullptr, 0, nullptr, nullptr},
      {"heat model", {"ThawDepthTMod", "frozenSoilInGroundwater"}, nullptr, 0, "ThawDepthTMod", "frozenSoilInGroundwater"},
      {"heat model without frozen depth", {"ThawDepthTMod"}, nullptr, 33, nullptr, nullptr},
      {"permafrost", {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost", "ThawDepthTMod"}, nullptr, 0,
       "PermafrostThawDepth", nullptr},
      {"leakage of layer 1 missing", {}, "gw_kolmation_1", 33, nullptr, nullptr},
      {"recharge missing", {}, "groundwater_recharge", 33, nullptr, nullptr},
      {"fixed flux of layer 2 missing", {}, "gw_boundary_fix_q_2", 33, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section section;
    section.Write();
    GroundwaterRun run;
    for (const char* name : k.added) run.domain.AddZoneCellGrid(name, 0.0);
    // Changing the short name hides the grid from look-ups while its slot stays in use, so the
    // failure comes from the name alone.
    if (k.removed != nullptr) run.domain.Entry(run.domain.Slot(k.removed)).shortName = "renamed";
    GroundwaterProbe* model = run.Build();
    EXPECT_EQ(run.error, k.error) << run.Console();
    if (k.removed != nullptr) {
      EXPECT_TRUE(run.ConsoleHas(k.removed)) << run.Console();
    }
    // After a failed set-up the slots below have no defined expectation, so only successful cases
    // are compared.
    if (k.error != 0) continue;
    EXPECT_EQ(model->thawDepthSlot_, k.thaw != nullptr ? run.domain.Slot(k.thaw) : -1);
    EXPECT_EQ(model->frozenDepthSlot_, k.frozen != nullptr ? run.domain.Slot(k.frozen) : -1);
  }
}

TEST(GroundwaterGrids, GlacierGridIsGlacierizedCellsElseIceFirn) {
  for (const auto& [names, expected] : {std::pair<std::vector<const char*>, const char*>{{}, nullptr},
                                        {{"ice_firn"}, "ice_firn"},
                                        {{"ice_firn", "GlacierizedCells"}, "GlacierizedCells"}}) {
    SCOPED_TRACE(names.size());
    Section section;
    section.Write();
    GroundwaterRun run;
    for (const char* name : names) run.domain.AddZoneCellGrid(name, 0.0);
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    // No glacier grid is marked by slot 0, unlike the thaw and frozen depth slots above, where -1
    // means none. `GlacierizedCells` wins even though `ice_firn` was registered first.
    EXPECT_EQ(model->glacierSlot_, expected != nullptr ? run.domain.Slot(expected) : 0);
  }
}

}  // namespace
