// Solutes of the soil column, the river exchange outputs and the shared
// per-subbasin runoff arrays, set up once the other modules have built
// their tracer grids.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "unsat_fixture.h"

namespace {

using unsattest::InDomain;
using unsattest::kColumns;
using unsattest::kNodata;
using unsattest::kRows;
using unsattest::Tracer;

// A built module whose tracers enter with the water input.
struct TracerRun : unsattest::UnsatRun {
  // A test may change the rows between construction and InitTracers, but a setting of the section
  // has to be in it before it is passed in here, since the constructor writes it at once.
  explicit TracerRun(int tracers, const unsattest::UnsatSection& section = unsattest::DefaultSection(2, 1, 8))
      : rows(static_cast<std::size_t>(tracers) + 1) {
    section.Write();
    for (int t = 1; t <= tracers; ++t) {
      rows[static_cast<std::size_t>(t)] = Tracer("tr" + std::to_string(t));
      // The set-up looks this input grid up by the tracer's number. Without it InitTracers ends
      // with code 33, as the "no input flux" case below shows.
      domain.AddGrid("flux", "concflux_tracer_" + std::to_string(t) + "_input",
                     [](int r, int c) { return InDomain(r, c) ? 0.0 : kNodata; });
    }
  }
  // The index is the tracer number, so row 0 is a placeholder and a run with 0 tracers still hands
  // over one row.
  std::vector<TracerDescriptor> rows;
};

TEST(UnsatRunoffArrays, ExistWithRowZeroWithoutTracersAndNoTracerOutputs) {
  TracerRun run(0);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  // Counted after Build, so that the comparison at the end sees just what InitTracers adds to the
  // pool.
  const int slotsBefore = run.domain.UsedSlots();
  const auto files = [] {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(".")) names.push_back(file.path().string());
    return names;
  };
  const std::vector<std::string> filesBefore = files();
  ASSERT_EQ(run.InitTracers(run.rows), 0) << run.Console();
  EXPECT_EQ(files(), filesBefore);
  unsattest::UnsatProbe& m = *run.model;
  // The first index is the tracer, with row 0 for the water itself, and the second is the subbasin
  // code. Row 0 must therefore exist even when there are no tracers.
  for (double** array : {m.GetQDArrays(), m.GetQIArrays(), m.GetQBbArrays()}) {
    ASSERT_NE(array, nullptr);
    ASSERT_NE(array[0], nullptr);
    for (int s = 0; s <= 8; ++s) EXPECT_EQ(array[0][s], 0.0);
  }
  // Qg differs from the other three: its water row starts at the initial base flow, not at zero.
  double** const qg = m.GetQgArrays();
  ASSERT_NE(qg, nullptr);
  EXPECT_GT(qg[0][1], 0.0);
  EXPECT_EQ(m.GetRiverflowTable(), nullptr);
  EXPECT_EQ(run.domain.UsedSlots(), slotsBefore);
}

// InitTracers is left out on purpose. Until it has run, the getters throw the int 57 instead of
// returning a null pointer that a linked module might use.
TEST(UnsatRunoffArrays, GettersOfANeverBuiltArrayEndWith57) {
  TracerRun run(0);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  unsattest::UnsatProbe& m = *run.model;
  const struct {
    double** (unsatzonmodellklasse::*getter)();
    const char* name;
  } cases[] = {{&unsatzonmodellklasse::GetQgArrays, "Qg"},
               {&unsatzonmodellklasse::GetQDArrays, "QD"},
               {&unsatzonmodellklasse::GetQIArrays, "QI"},
               {&unsatzonmodellklasse::GetQBbArrays, "QBb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A getter that returns normally leaves 0 here, so a missing throw fails the comparison with
    // 57.
    int code = 0;
    try {
      (m.*c.getter)();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 57);
    EXPECT_TRUE(run.ConsoleHas(std::string(c.name) +
                               " not initialized (may be, tracer module not linked? -> programmers error!)"));
  }
}

// A module switched off is not an error: InitTracers returns 0 and the getters give null, where a
// module that is on but not set up throws 57. Callers have to tell the two apart.
TEST(UnsatRunoffArrays, SwitchedOffModuleHandsOutNothing) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.switchLine = "0";
  TracerRun run(0, section);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.InitTracers(run.rows), 0);
  EXPECT_EQ(run.model->GetQgArrays(), nullptr);
  EXPECT_EQ(run.model->GetQBbArrays(), nullptr);
  EXPECT_EQ(run.model->GetRiverflowTable(), nullptr);
}

// Without the groundwater model the base flow follows the subbasin's
// exponential law of the groundwater distance: QB-Red.Faktor * exp(g / kelsqlat)
// mm per step, which "baseflow" holds as m/s and Qg as mm.
TEST(UnsatRunoffArrays, InitialBaseflowAndItsAreaWeightedMeanPerSubbasin) {
  TracerRun run(0);
  // Row 2 weighs 1, row 3 weighs 3.
  run.domain.AddGrid("rca.asc", "RelCellArea",
                     [](int r, int c) { return InDomain(r, c) ? (r == 2 ? 1.0 : 3.0) : kNodata; });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  unsattest::UnsatProbe& m = *run.model;
  // The expected values rest on this number. The table's kelsqlat is held as its reciprocal, so a
  // distance of -2 gives exp(-2 * 0.25) = exp(-0.5) = 0.606531, the same as -2 / 4 in the law.
  ASSERT_EQ(m.subbasins_.kelsqlat[1], 0.25);
  for (int c = 2; c <= 9; ++c) {
    // Set after Build, which creates the grids, and before InitTracers, which derives the base
    // flow from them. Row 3 at distance 0 gets the full factor, row 2 a reduced one.
    m.groundwaterDistance_[2][c] = -2.0;
    m.groundwaterDistance_[3][c] = 0.0;
  }
  ASSERT_EQ(run.InitTracers(run.rows), 0) << run.Console();
  // Codes 1..7 take the first column (0.8), code 8 the second (0.9).
  const double step = m.TimeStep() * 60.0 * 1000.0;  // m/s over the step in mm
  // The wider tolerance allows for the factor being written with six digits; row 3 has an exponent
  // of 0 and can be held to 1e-12.
  EXPECT_NEAR(m.baseflow_[2][2] * step, 0.606531 * 0.8, 1e-6);
  EXPECT_NEAR(m.baseflow_[3][2] * step, 0.8, 1e-12);
  EXPECT_NEAR(m.baseflow_[2][9] * step, 0.606531 * 0.9, 1e-6);
  EXPECT_EQ(m.baseflow_[1][2], kNodata);
  double** const qg = m.GetQgArrays();
  // With weights 1 and 3 this is (0.485225 + 2.4) / 4 = 0.721306 mm. An unweighted mean would give
  // 0.642612, so the test notices when the cell areas are ignored.
  EXPECT_NEAR(qg[0][1], (0.8 * std::exp(-0.5) * 1 + 0.8 * 3) / 4, 1e-12);
  EXPECT_NEAR(qg[0][8], (0.9 * std::exp(-0.5) * 1 + 0.9 * 3) / 4, 1e-12);
  // Compares pointers, not values: the pool must hand other modules the very grid this one works
  // on.
  EXPECT_EQ(run.domain.Grid("baseflow"), m.baseflow_);
}

// Radioactive decay per sub-step: 2^(-d / half_time), d the sub-step in days.
TEST(UnsatTracers, DecayFactorPerSubStepHalvesInTheHalfTime) {
  // Half-times are in days, steps in minutes. 1440 min in 4 sub-steps gives d = 0.25 and a factor
  // of 2^(-0.25) = 0.8409; 60 min in 2 sub-steps gives d = 1/48, which over 10 days is the
  // exponent -1/480.
  const struct {
    const char* step;
    int subSteps;
    double halfTime;
    double factor;
  } cases[] = {{"1440", 1, 1.0, 0.5}, {"1440", 4, 1.0, std::pow(2.0, -0.25)}, {"60", 1, 1.0 / 24, 0.5},
               {"60", 2, 10.0, std::pow(2.0, -1.0 / 480)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step << " min, " << c.subSteps << " sub-steps");
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.timeStepLine = c.step;
    TracerRun run(2, section);
    run.rows[1].radioactive = 1;
    run.rows[1].half_time = c.halfTime;
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    // Has to come before InitTracers, because the factor is worked out there from the length of a
    // sub-step.
    run.model->SetSubStepCount(c.subSteps);
    ASSERT_EQ(run.InitTracers(run.rows), 0) << run.Console();
    EXPECT_NEAR(run.model->tracers_[1].decayFactor, c.factor, 1e-9);
    EXPECT_NEAR(run.rows[1].decay_factor, c.factor, 1e-9);
    // A tracer that does not decay holds 0, not 1, so code using the factor cannot simply multiply
    // by it.
    EXPECT_EQ(run.model->tracers_[2].decayFactor, 0.0);
    // Another module's set-up overwrites the shared row, not this module's factor.
    run.rows[1].decay_factor = 0.9;
    EXPECT_NEAR(run.model->tracers_[1].decayFactor, c.factor, 1e-9);
  }
}

// Tracer 1 stays with the water and is capped, tracer 2 has no cap (max_conc
// 0) and tracer 3 evaporates. Row 2 has its table in layer 2, row 3 found
// none (level 0), column 5 of row 2 has a dry layer 2.
TEST(UnsatTracers, InitialContentsByLayerAndConcentrationAtTheGroundwaterLevel) {
  TracerRun run(3);
  run.rows[1].max_conc = 3.0;
  run.rows[2].max_conc = 0.0;
  run.rows[3].max_conc = 3.0;
  run.rows[3].evaporating = 1;
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  unsattest::UnsatProbe& m = *run.model;
  // The levels decide which layers count as groundwater when InitTracers fills the stacks, so they
  // are replaced between the two calls.
  for (int c = 2; c <= 9; ++c) {
    m.groundwaterLevel_[2][c] = 2;
    m.groundwaterLevel_[3][c] = 0;
  }
  m.theta_[2][5][2] = 0.0;
  ASSERT_EQ(run.InitTracers(run.rows), 0) << run.Console();

  // Layer thicknesses in m. Layers count from 1, so entry 0 is a filler.
  const double thickness[] = {0, 0.2, 0.3, 0.5};
  for (int t = 1; t <= 3; ++t) {
    const GridPoolEntry* entry = run.domain.Entry("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->layerCount, 3);
    EXPECT_EQ(entry->integerMark, 1);
    // The file name takes the first three characters of the tracer's name, here all of it;
    // "Chloride" becomes "Chlunsat.asc" further down.
    EXPECT_EQ(*entry->fileName, "tr" + std::to_string(t) + "unsat.asc");
    // One pool entry carries two results: the stack holds the contents by layer, and its companion
    // grid the concentration at the groundwater level.
    double*** const stack = entry->stack;
    double** const level = entry->data;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        SCOPED_TRACE(testing::Message() << "tracer " << t << " r " << r << " c " << c);
        if (!InDomain(r, c)) {
          for (int l = 1; l <= 3; ++l) EXPECT_EQ(stack[r][c][l], kNodata);
          EXPECT_EQ(level[r][c], kNodata);
          continue;
        }
        // First layer that gets the groundwater's concentration. Row 2 starts at its table in
        // layer 2; level 0 in row 3 means no table was found, and the whole column from layer 1 on
        // takes that concentration.
        const int k = r == 2 ? 2 : 1;
        for (int l = 1; l <= 3; ++l) {
          const double value = l < k ? 2.0 : 5.0;
          // The evaporating tracer stores the concentration itself. The others store a mass, the
          // water of the layer in mm times the concentration: a content of 0.4 in layer 2 would
          // give 1000 * 0.4 * 0.3 * 5 = 600. The cap of tracer 1 does not reduce this stored mass.
          const double expected = t == 3 ? value : 1000.0 * m.theta_[r][c][l] * thickness[l] * value;
          EXPECT_DOUBLE_EQ(stack[r][c][l], expected) << "layer " << l;
        }
        const bool dry = r == 2 && c == 5;
        // The cap works on the concentration at the level: tracer 1 drops from 5 to 3. Tracer 3
        // has the same max_conc but keeps 5, since the cap is not applied to an evaporating
        // tracer.
        const double atLevel = t == 1 ? 3.0 : 5.0;
        // Without water in the layer at the table a mass has no concentration, so it becomes 0
        // there. Tracer 3 stores a concentration already and is not affected.
        EXPECT_DOUBLE_EQ(level[r][c], dry && t != 3 ? 0.0 : atLevel);
      }
    }
  }
  // The runoff of the tracers starts at the base flow's concentration.
  double** const qg = m.GetQgArrays();
  EXPECT_DOUBLE_EQ(qg[2][1], 5.0);
  EXPECT_DOUBLE_EQ(qg[1][1], 3.0);
}

TEST(UnsatTracers, StatisticsAndPointFileNamesAndHeaders) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  // The control point, row 2 and column 3, turns the point file on; its indices return in the
  // header checked below.
  section.head[71] = "2 3   control point";
  TracerRun run(1, section);
  // The set-up does not create the directory: a path that does not exist ends with code 65, as the
  // "point file" case shows.
  std::filesystem::create_directory("out");
  run.rows[1] = Tracer("Chloride", 1001);
  run.rows[1].path = "out/";
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(run.rows), 0) << run.Console();
  const std::string statistics = testsupport::ReadFile("out/Chlunsat.txt");
  EXPECT_NE(statistics.find("tracer concentration for tracer 1 (Chloride) "), std::string::npos) << statistics;
  // The first column names row, column and layer 1; the others add just the layer number, giving
  // one column for each of the three layers.
  EXPECT_EQ(testsupport::ReadFile("out/Chlpoint.txt"),
            "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (Chloride) [2][3][1]\t[2]\t[3]\t\n");
  const GridPoolEntry* storage = run.domain.Entry("concstor_tracer_1_unsatzon_model");
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(*storage->fileName, "out/Chlunsat.asc");
  for (const char* name : {"_CONC_QD_1_", "_CONC_QI_1_"}) {
    const GridPoolEntry* entry = run.domain.Entry(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(*entry->fileName, name);
    EXPECT_EQ(entry->data[2][3], 0.0);
    EXPECT_EQ(entry->data[1][3], kNodata);
  }
}

// The groundwater model's grids as its set-up leaves them in the pool.
using unsattest::AddGroundwaterGrids;

TEST(UnsatTracers, BadInputEndsWithItsCode) {
  const struct {
    const char* what;
    int code;
    const char* message;
  } cases[] = {
      {"point file", 65, "error opening tracer concentration file missing/Chlpoint.txt"},
      {"no input flux", 33, "concflux_tracer_1_input"},
      {"stack levels", 13, "wrong number of levels in stack Chlunsat.asc (there are 2 levels, it must be 3"},
      {"full pool", 12,
       "no free grid left. please contact the author to set the number of grids to a larger value 1000"},
      {"full pool, river outputs", 12, "no more free grids in memeory, (max. 1000)!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    auto section = unsattest::DefaultSection(2, 1, 8);
    // A control point of 0 0 keeps the point file closed, so the other cases get past it to their
    // own error.
    section.head[71] = what == "point file" ? "2 3   control point" : "0 0   control point";
    section.Write();
    // The plain run is used because TracerRun would add the flux grid that one case has to leave
    // out.
    unsattest::UnsatRun run;
    if (what != "no input flux")
      run.domain.AddGrid("flux", "concflux_tracer_1_input",
                         [](int r, int c) { return InDomain(r, c) ? 0.0 : kNodata; });
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    // With row 0 alone no tracer grid asks for a slot, so the pool first runs out at the river
    // outputs, which report it with a different message.
    std::vector<TracerDescriptor> rows(what == "full pool, river outputs" ? 1 : 2);
    if (rows.size() > 1) rows[1] = Tracer("Chloride");
    if (what == "full pool, river outputs") {
      AddGroundwaterGrids(run.domain, false);
      run.model->SetGroundwaterActive(true);
    }
    if (what == "point file") rows[1].path = "missing/";
    if (what == "stack levels") {
      testsupport::WriteFile("Chlunsat.asc", unsattest::AsciiStackText(2, [](int, int, int k) { return k; }));
      // Starting from a saved state makes the set-up read the stack file, whose 2 levels do not
      // fit the 3 layers of the soil.
      run.model->startFromState_ = 1;
    }
    // Filling comes last, since Build and the grids added above need free slots themselves. Used
    // slots are left alone.
    if (what.starts_with("full pool"))
      for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
        if (!run.domain.Pool()[slot].shortName) run.domain.AddGrid("filler", "filler" + std::to_string(slot),
                                                                   [](int, int) { return 0.0; });
    EXPECT_EQ(run.InitTracers(rows), c.code);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

TEST(UnsatRiverExchange, GroundwaterCouplingBuildsTheRiverOutputsAndTheRecords) {
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.head[1] = "1   interaction";
  section.head[7 + 12] = "gwin.sta 1001";
  section.head[7 + 13] = "gwex.sta 1001";
  TracerRun run(1, section);
  run.rows[1].max_conc = 3.0;
  AddGroundwaterGrids(run.domain, true);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  // The coupling is switched on after Build but before InitTracers, which decides there whether to
  // build the river outputs and records.
  run.model->SetGroundwaterActive(true);
  ASSERT_EQ(run.InitTracers(run.rows), 0) << run.Console();
  unsattest::UnsatProbe& m = *run.model;

  riverflow_table* const records = m.GetRiverflowTable();
  ASSERT_NE(records, nullptr);
  for (int s = 0; s <= 8; ++s) {
    EXPECT_EQ(records[s].flowm3s, 0.0);
    EXPECT_EQ(records[s].routing_description, 0);
  }
  for (const char* name : {"river_infiltration", "river_exfiltration"}) {
    double** grid = run.domain.Grid(name);
    ASSERT_NE(grid, nullptr) << name;
    EXPECT_EQ(grid[2][2], 0.0);
    EXPECT_EQ(grid[1][2], kNodata);
  }
  EXPECT_NE(testsupport::ReadFile("gwin.sta").find("re-infiltration from rivers [mm per Zone]"), std::string::npos);
  EXPECT_NE(testsupport::ReadFile("gwex.sta").find("base flow (exfiltration into rivers, only with gw-module active)"),
            std::string::npos);
  // The groundwater model's layer 1 starts at the soil's concentration.
  double** const layer1 = run.domain.Grid("concstor_tracer_1_layer_1_groundwater_flow");
  // Both sides hold a concentration, so the soil's grid at the groundwater level is compared
  // directly, not the stack of masses.
  EXPECT_EQ(layer1[2][4], run.domain.Grid("concstor_tracer_1_unsatzon_model")[2][4]);
  EXPECT_EQ(layer1[1][4], -1.0);
  // The base flow is the soil's own grid, 0 at a fresh start.
  EXPECT_EQ(m.GetQgArrays()[0][3], 0.0);
}

TEST(UnsatRiverExchange, MissingGroundwaterGridsEndWith33) {
  // Either sign of the interaction switch needs the river grids. With 0 they are not asked for,
  // and the first grid found missing is the aquifer thickness.
  const struct {
    int interaction;
    bool riverGrids;
    const char* missing;
  } cases[] = {{1, false, "river_depth"}, {-1, false, "river_depth"}, {0, true, "aquifer_thickness_1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.head[1] = std::to_string(c.interaction) + "   interaction";
    TracerRun run(1, section);
    if (c.interaction == 0) {
      // The tracer's own layer 1 grid is supplied so that the search gets as far as the thickness.
      run.domain.AddGrid("gw1", "concstor_tracer_1_layer_1_groundwater_flow", [](int, int) { return 0.0; });
    } else {
      AddGroundwaterGrids(run.domain, c.riverGrids);
    }
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->SetGroundwaterActive(true);
    EXPECT_EQ(run.InitTracers(run.rows), 33);
    EXPECT_TRUE(run.ConsoleHas(std::string(c.missing) + " not found in memory")) << run.Console();
  }
}

TEST(UnsatTracers, ReleaseEmptiesTheSlotsAndFreesTheArrays) {
  TracerRun run(2);
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const int slotsBefore = run.domain.UsedSlots();
  ASSERT_EQ(run.InitTracers(run.rows), 0) << run.Console();
  // Three grids per tracer, the storage and the concentrations of QD and QI, make 6 for two
  // tracers.
  EXPECT_EQ(run.domain.UsedSlots(), slotsBefore + 6);
  run.model->ReleaseTracerGrids();
  EXPECT_EQ(run.domain.UsedSlots(), slotsBefore);
  EXPECT_EQ(run.domain.Entry("concstor_tracer_1_unsatzon_model"), nullptr);
  // Release puts the getters back to the state before InitTracers, so they throw again rather than
  // return a pointer to freed memory.
  EXPECT_THROW(run.model->GetQgArrays(), int);
}

}  // namespace
