// Construction of the surface routing from "[SurfaceRoutingModel]": when it
// stays off, the section's values and errors, the sub time step limits, the
// grids and stacks it registers, the statistics tables, and the hand-overs of
// its tracer set-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "surfrout_fixture.h"
#include "tables/landuse.h"
#include "support/tools.h"

namespace {

using surftest::kColumns;
using surftest::kNodata;
using surftest::kRows;
using surftest::kSubbasins;
using surftest::RoutingSection;
using surftest::SurfaceRoutingRun;
using S = surfaceroutingclass;

// Three independent reasons to stay off are tried: the switch itself, a run limited to routing,
// and response units whose grid nobody registered. In each case construction must end with error
// 0, take no grid slot, and leave every later call on the component harmless, because callers go
// on calling an inactive component.
TEST(SurfaceRoutingSetup, StaysOffWithoutRegisteringAnything) {
  const struct {
    const char* what;
    const char* switchLine;
    bool routingOnly;
    bool responseUnits;
  } cases[] = {{"switch 0", "0", false, false},
               {"routing only", "1", true, false},
               {"response units without their grid", "1", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RoutingSection section;
    // The method line is made unreadable on purpose. An active component would end with an error
    // on it, so error 0 below shows that none of the section's values are read once the component
    // is off.
    section.lines[RoutingSection::kMethod] = "not a method";
    section.Write(c.switchLine);
    SurfaceRoutingRun run;
    run.domain.responseUnits = c.responseUnits;
    const int freeBefore = run.domain.FirstFreeSlot();
    run.Build(c.routingOnly);
    EXPECT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(run.model->IsModuleActive(), 0);
    EXPECT_EQ(run.domain.FirstFreeSlot(), freeBefore);
    EXPECT_EQ(run.InitTracers(0), 0);
    // An inactive component answers with a null pointer. An active one throws 57 instead when its
    // tracer set-up has not run, so callers can tell the two states apart.
    EXPECT_EQ(run.model->GetQgArrays(), nullptr);
    // Hand-overs are kept only by an active component.
    double qbb = 0.0;
    double* rows[] = {&qbb};
    run.model->SetQBbArrays(rows);
    run.model->SetKelsqdArray(&qbb);
    EXPECT_EQ(run.model->qbb_, nullptr);
    EXPECT_EQ(run.model->kelsqd_, nullptr);
    // The step gets no try block here: an exception from an inactive component would fail the
    // test.
    run.model->SurfaceRoutingStepBegin(0, 1, 1, 1, 2000, 0);
    run.Finish();
    EXPECT_FALSE(run.ConsoleHas("FATAL")) << run.Console();
  }
}

// Lines not replaced here keep the fixture's values, so the numbers expected below for method,
// error limits, iteration steps, sub time steps, crop flow depth and concentration factor are
// those defaults. Changing the fixture's section means changing them here too.
TEST(SurfaceRoutingSetup, ReadsEveryValueOfTheSection) {
  RoutingSection section;
  // A table line holds a file name and a code. Text after the code is ignored, as is text after
  // the switch value "1   read grids" below.
  section.lines[RoutingSection::kDirectRunoffTable] = "qd_table.sta 1001  trailing words";
  section.lines[RoutingSection::kVelocityCode] = "2";
  section.lines[RoutingSection::kFluxesCode] = "5";
  section.lines[RoutingSection::kReadSwitch] = "1   read grids";
  section.lines[RoutingSection::kStorageTable] = "stor_table.sta 1002";
  section.Write();
  SurfaceRoutingRun run;
  // With response units the component runs where their grid exists.
  run.domain.responseUnits = true;
  // The grid has to be in the pool before Build. With response units on and no such grid,
  // construction leaves the component off, as the first test shows.
  run.domain.AddZoneCellGrid("HydrologicResponseUnits", 1.0);
  auto* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(model->IsModuleActive(), 1);
  EXPECT_TRUE(run.ConsoleHas("file surfrout, compiled at ")) << run.Console();
  EXPECT_EQ(model->moduleMethod_, 3);
  EXPECT_EQ(model->tableOutputs_[S::kDirectRunoffTable].fileName, "qd_table.sta");
  EXPECT_EQ(model->tableOutputs_[S::kDirectRunoffTable].code, 1001);
  EXPECT_EQ(model->tableOutputs_[S::kStorageTable].fileName, "stor_table.sta");
  EXPECT_EQ(model->tableOutputs_[S::kStorageTable].code, 1002);
  // The border flows go beside the storage table, with its code.
  EXPECT_EQ(model->tableOutputs_[S::kBorderTable].fileName, "sr_border.sta");
  EXPECT_EQ(model->tableOutputs_[S::kBorderTable].code, 1002);
  EXPECT_EQ(model->aNlMaxError_, 0.001);
  EXPECT_EQ(model->aNlMaxSteps_, 20);
  EXPECT_EQ(model->velocityMaxError_, 0.002);
  EXPECT_EQ(model->velocityMaxSteps_, 30);
  EXPECT_EQ(model->minSubTimeStep_, 10.0);
  EXPECT_EQ(model->maxSubTimeStep_, 100.0);
  EXPECT_EQ(model->minCropFlowDepth_, 0.05);
  EXPECT_EQ(model->concentrationFactor_, 1.5);
  EXPECT_EQ(model->readStorageFlag_, 1);
  // The stacks keep their names and codes in the pool.
  const GridPoolEntry& velocity = run.domain.Entry(model->grids_[S::kVelocity].slot);
  // Names and codes of the stacks are checked at their pool entries and not in the model. The code
  // from the section, 2 for velocity and 5 for fluxes, ends up as the entry's units digit.
  EXPECT_EQ(velocity.fileName, "velocity.stk");
  EXPECT_EQ(velocity.unitsDigit, 2);
  const GridPoolEntry& fluxes = run.domain.Entry(model->grids_[S::kFluxes].slot);
  EXPECT_EQ(fluxes.fileName, "fluxes.stk");
  EXPECT_EQ(fluxes.unitsDigit, 5);
  // The five tables, the first and the last on, with their titles.
  ASSERT_TRUE(model->tables_[S::kDirectRunoffTable].table);
  EXPECT_TRUE(model->tables_[S::kDirectRunoffTable].table->IsOn());
  EXPECT_FALSE(model->tables_[S::kInterflowTable].table->IsOn());
  EXPECT_TRUE(model->tables_[S::kStorageTable].table->IsOn());
  EXPECT_TRUE(model->tables_[S::kBorderTable].table->IsOn());
  // The component holds its tables until Finish, so the files are read only after it.
  run.Finish();
  const std::string qd = testsupport::ReadFile("qd_table.sta");
  EXPECT_NE(qd.find("Direct_Discharge_Surface_Routing_submodel:SurfaceRoutingModel"), std::string::npos) << qd;
  const std::string storage = testsupport::ReadFile("stor_table.sta");
  EXPECT_NE(storage.find("Surface_Storage_in_SurfaceRouting_Module_submodel:SurfaceRoutingModel"),
            std::string::npos)
      << storage;
  const std::string border = testsupport::ReadFile("sr_border.sta");
  EXPECT_NE(border.find("Surface_Water_Across_Borders_in_SurfaceRouting_Module_submodel:SurfaceRoutingModel"),
            std::string::npos)
      << border;
}

TEST(SurfaceRoutingSetup, TheBorderTableIsInTheStorageTablesFolder) {
  RoutingSection section;
  section.lines[RoutingSection::kStorageTable] = "tables/run_1/stor.sta 2001";
  section.Write();
  // The folder is made before Build, so the test does not depend on the component creating it.
  std::filesystem::create_directories("tables/run_1");
  SurfaceRoutingRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // Only the file name of the storage table is replaced: "tables/run_1/stor.sta" gives
  // "tables/run_1/sr_border.sta". The code 2001 is taken over as it is.
  EXPECT_EQ(run.model->tableOutputs_[S::kBorderTable].fileName, "tables/run_1/sr_border.sta");
  EXPECT_EQ(run.model->tableOutputs_[S::kBorderTable].code, 2001);
  run.Finish();
  EXPECT_TRUE(std::filesystem::exists("tables/run_1/sr_border.sta"));
}

TEST(SurfaceRoutingSetup, TheStorageTableLineIsOptional) {
  // The empty entry stands for a section that ends before the line. The other two have a line that
  // cannot be read as a pair: a name without a code, and a code that is not a number.
  for (const char* last : {"", "only_a_name.sta", "stor.sta notanumber"}) {
    SCOPED_TRACE(last);
    RoutingSection section;
    if (*last == '\0')
      section.CutAt(RoutingSection::kStorageTable);
    else
      section.lines[RoutingSection::kStorageTable] = last;
    section.Write();
    SurfaceRoutingRun run;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    // The pair is taken whole or not at all. Even where a name was readable, as in
    // "only_a_name.sta", it is dropped, and both the storage table and the border table that
    // depends on it stay off without an error.
    EXPECT_EQ(run.model->tableOutputs_[S::kStorageTable].fileName, "");
    EXPECT_EQ(run.model->tableOutputs_[S::kStorageTable].code, 0);
    EXPECT_FALSE(run.model->tables_[S::kStorageTable].table->IsOn());
    EXPECT_FALSE(run.model->tables_[S::kBorderTable].table->IsOn());
  }
}

TEST(SurfaceRoutingSetup, MethodOutsideOneToSixEndsWithCode10) {
  // 0 and 7 lie directly beside the valid range of 1 to 6. These values are readable but not
  // allowed, which gives code 10; a method that is missing or is no number gives code 17 in the
  // next test.
  for (const char* method : {"0", "7", "-1"}) {
    SCOPED_TRACE(method);
    RoutingSection section;
    section.lines[RoutingSection::kMethod] = method;
    section.Write();
    SurfaceRoutingRun run;
    run.Build();
    EXPECT_EQ(run.error, 10);
    EXPECT_TRUE(run.ConsoleHas(std::string("\n-----------------error------------\ninvalid method (") + method +
                               ") read for SurfaceRoutingModel\n"))
        << run.Console();
  }
  // Every valid method is accepted.
  for (int method = 1; method <= 6; ++method) {
    RoutingSection section;
    section.lines[RoutingSection::kMethod] = std::to_string(method);
    section.Write();
    SurfaceRoutingRun run;
    run.Build();
    EXPECT_EQ(run.error, 0) << method << run.Console();
  }
}

// Each case breaks the section at a different line, either by ending it there or by putting in a
// value of the wrong kind. The message has to name the value that failed, since code 17 is shared
// by all of them. Unlike the storage table, the baseflow table's line is required: a name without
// its code is an error.
TEST(SurfaceRoutingSetup, MissingOrUnreadableValueEndsWithCode17NamingIt) {
  const struct {
    int line;
    const char* replacement;  // null: the section ends before the line
    const char* prompt;
  } cases[] = {
      {RoutingSection::kMethod, nullptr, "method for flowpath-calculation "},
      {RoutingSection::kBaseflowTable, "qbsr.sta", "name of the statistics for baseflow from surface routing (QBSR) "},
      {RoutingSection::kVelocityName, nullptr, "name of the surface-routing-velocity-stack, "},
      {RoutingSection::kFluxesCode, "x", "Writegrid for surface-routing-fluxes-stack, "},
      {RoutingSection::kVelocitySteps, "many", "maximum iteration steps for velocity in "},
      {RoutingSection::kMinimumStep, nullptr, "minimum sub time step [s] in "},
      {RoutingSection::kConcentrationFactor, "high", "Concentration factor [1/1] in "},
      {RoutingSection::kReadSwitch, nullptr, "read control parameter for storage grids for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    RoutingSection section;
    if (c.replacement == nullptr)
      section.CutAt(c.line);
    else
      section.lines[static_cast<std::size_t>(c.line)] = c.replacement;
    section.Write();
    SurfaceRoutingRun run;
    const int freeBefore = run.domain.FirstFreeSlot();
    run.Build();
    EXPECT_EQ(run.error, 17);
    // The text is matched literally, so a change to the wording of the message has to be made here
    // as well.
    EXPECT_TRUE(run.ConsoleHas(std::string("error in control file, ") + c.prompt + "; SurfaceRoutingModelnot found!"))
        << run.Console();
    // A bad value must be noticed before any grid is registered: the first free slot is the same
    // as before Build.
    EXPECT_EQ(run.domain.FirstFreeSlot(), freeBefore);
  }
}

// Iteration limits and the shortest sub time step decide how long a step
// may take: beyond their bounds it would not end in any useful time.
TEST(SurfaceRoutingSetup, RefusesIterationLimitsAndSubTimeStepsOutOfBoundsWithCode17) {
  const struct {
    int line;
    const char* value;
    const char* message;
  } cases[] = {
      {RoutingSection::kANlSteps, "1000000000",
       ", [SurfaceRoutingModel], maximum iteration steps for A_NL: 1000000000 is outside 0 to 10000"},
      {RoutingSection::kVelocitySteps, "10001",
       ", [SurfaceRoutingModel], maximum iteration steps for velocity: 10001 is outside 0 to 10000"},
      {RoutingSection::kVelocitySteps, "-1",
       ", [SurfaceRoutingModel], maximum iteration steps for velocity: -1 is outside 0 to 10000"},
      {RoutingSection::kMinimumStep, "1e-9", ", [SurfaceRoutingModel], minimum sub time step [s]: 1e-09 is outside 1 to inf"},
      {RoutingSection::kMinimumStep, "nan",
       ", [SurfaceRoutingModel], minimum sub time step [s]: nan is not a finite number"},
      // The pair as one rule: the maximum is 100.
      {RoutingSection::kMinimumStep, "100.5",
       ", [SurfaceRoutingModel], minimum sub time step [s]: 100.5 is above maximum sub time step [s] 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RoutingSection section;
    section.lines[static_cast<std::size_t>(c.line)] = c.value;
    section.Write();
    SurfaceRoutingRun run;
    run.Build();
    EXPECT_EQ(run.error, 17);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

// The names were read into buffers of 2400 characters: a longer one is an
// unreadable value, never a longer read.
TEST(SurfaceRoutingSetup, OverlongNameIsUnreadable) {
  const struct {
    int line;
    const char* prompt;
  } cases[] = {
      {RoutingSection::kDirectRunoffTable, "name of the statistics for direct runoff from surface routing (QDSR) "},
      {RoutingSection::kVelocityName, "name of the surface-routing-velocity-stack, "},
      {RoutingSection::kFluxesName, "name of the surface-routing-fluxes-stack, "},
  };
  for (const auto& c : cases) {
    // 2399 characters plus the terminating zero fill a buffer of 2400 exactly, so 2399 is the
    // longest name accepted and 2400 the first one refused.
    for (std::size_t length : {std::size_t{2399}, std::size_t{2400}}) {
      SCOPED_TRACE(std::string(c.prompt) + std::to_string(length));
      RoutingSection section;
      std::string& line = section.lines[static_cast<std::size_t>(c.line)];
      // The direct runoff line needs a code after the name, so " 0" is added. The stack names
      // stand alone on their line, with the code on a line of its own.
      line = std::string(length, 'n') + (c.line == RoutingSection::kDirectRunoffTable ? " 0" : "");
      section.Write();
      SurfaceRoutingRun run;
      run.Build();
      if (length == 2399) {
        // The console may repeat a name of thousands of characters, so only its first 400 are
        // shown on failure.
        EXPECT_EQ(run.error, 0) << run.Console().substr(0, 400);
      } else {
        EXPECT_EQ(run.error, 17);
        EXPECT_TRUE(run.ConsoleHas(std::string("error in control file, ") + c.prompt)) << run.Console().substr(0, 400);
      }
    }
  }
  // The optional last pair: an over-long name leaves the table without one.
  RoutingSection section;
  section.lines[RoutingSection::kStorageTable] = std::string(2400, 's') + " 1001";
  section.Write();
  SurfaceRoutingRun run;
  run.Build();
  ASSERT_EQ(run.error, 0);
  // The line did carry the code 1001, but it is dropped together with the unreadable name, and
  // construction still succeeds.
  EXPECT_EQ(run.model->tableOutputs_[S::kStorageTable].code, 0);
}

// The sub time steps must be whole fractions of the soil sub-step T (here
// 60 minutes in 6 sub-steps: 600 s).
TEST(SurfaceRoutingSetup, SubTimeStepLimitsBecomeFractionsOfTheSoilSubStep) {
  const struct {
    const char* minimum;
    const char* maximum;
    int subSteps;
    double newMinimum, newMaximum;
    // An empty text means the limit already was a whole fraction, as 10 and 100 are of 600, and
    // must be kept without a message.
    const char* info;     // expected message, empty: none
    const char* warning;
  } cases[] = {
      {"7", "900", 6, 600.0 / 85.0, 600.0,
       // The console shows the entries without their level.
       "longest allowed subtimestep changed from 900 to 600. Must be integer fraction of time step in seconds.",
       "shortest allowed subtimestep changed from 7 to 7.05882. Must be integer fraction of time step in "
       "seconds."},
      {"10", "100", 6, 10.0, 100.0, "", ""},
      {"10", "250", 6, 10.0, 300.0, "longest allowed subtimestep changed from 250 to 300.", ""},
      // One sub-step: T = 3600 s.
      {"7000", "7200", 1, 3600.0, 3600.0, "longest allowed subtimestep changed from 7200 to 3600.",
       "shortest allowed subtimestep changed from 7000 to 3600."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.minimum) + " " + c.maximum);
    RoutingSection section;
    section.lines[RoutingSection::kMinimumStep] = c.minimum;
    section.lines[RoutingSection::kMaximumStep] = c.maximum;
    section.Write();
    SurfaceRoutingRun run;
    // The second argument is the number of soil sub-steps in the 60 minutes: 6 gives T = 600 s, 1
    // gives T = 3600 s.
    run.Build(false, c.subSteps);
    ASSERT_EQ(run.error, 0) << run.Console();
    // 600 / 85 has no exact binary form, so the comparison allows for rounding in the last digits.
    EXPECT_DOUBLE_EQ(run.model->minSubTimeStep_, c.newMinimum);
    EXPECT_DOUBLE_EQ(run.model->maxSubTimeStep_, c.newMaximum);
    // Comparing two truth values checks both directions: the message must appear where one is
    // expected and must be absent where the entry is empty. The search for the text on the next
    // line covers its wording.
    EXPECT_EQ(run.ConsoleHas("longest allowed subtimestep"), *c.info != '\0') << run.Console();
    EXPECT_TRUE(run.ConsoleHas(c.info)) << run.Console();
    EXPECT_EQ(run.ConsoleHas("shortest allowed subtimestep"), *c.warning != '\0') << run.Console();
    EXPECT_TRUE(run.ConsoleHas(c.warning)) << run.Console();
  }
}

// Two kinds of refusal are covered. A glacier grid in the pool ends construction with code 2, as
// the two models exclude each other; a required grid that cannot be found ends it with code 33 and
// its name in the message. The last case adds a grid to cause the second kind: relative cell areas
// make the cell sizes required.
TEST(SurfaceRoutingSetup, GlacierGridsOrMissingGridsEndConstruction) {
  const struct {
    const char* what;
    const char* add;     // grid registered before construction
    const char* remove;  // grid whose short name is taken away
    int code;
    const char* message;
  } cases[] = {
      {"glacier codes", "GlacierCodes", nullptr, 2,
       "error: Surface routing module cannot be used when glacier model is active. Remove grids for glacier codes "
       "and glaciated cell fractions from the grid list"},
      {"glacier shares", "GlacierizedCells", nullptr, 2, "Surface routing module cannot be used when glacier"},
      {"no surface storage", nullptr, "SurfStorSiltingUp", 33, "SurfStorSiltingUp"},
      {"no direct runoff", nullptr, "directflow", 33, "directflow"},
      {"no river links", nullptr, "river_links", 33, "river_links"},
      // Relative cell areas come with the cell sizes of every cell.
      {"relative cell areas without cell sizes", "RelCellArea", nullptr, 33, "CellSizeX not found in memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RoutingSection section;
    section.Write();
    SurfaceRoutingRun run;
    if (c.add != nullptr) run.domain.AddZoneCellGrid(c.add, 1.0);
    // Grids are looked up by short name, so renaming one hides it from the component while its
    // slot stays occupied and the other slots keep their numbers.
    if (c.remove != nullptr) run.domain.Entry(run.domain.Slot(c.remove)).shortName = "renamed";
    run.Build();
    EXPECT_EQ(run.error, c.code);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
    if (c.code == 33) {
      EXPECT_TRUE(run.ConsoleHas("not found in memory")) << run.Console();
    }
  }
}

TEST(SurfaceRoutingSetup, FullPoolEndsWithCode12) {
  RoutingSection section;
  section.Write();
  SurfaceRoutingRun run;
  // Every slot up to the last is taken, so even the first grid of the component finds no place.
  run.domain.FillPoolTo(kGridPoolLastSlot);
  run.Build();
  EXPECT_EQ(run.error, 12);
  EXPECT_TRUE(run.ConsoleHas("no free grid anymore, allowed number of grids is 1000!")) << run.Console();
}

// A pool with room for only some of the grids: the set-up fails, and what it
// made is released with the component.
TEST(SurfaceRoutingSetup, PoolFillingUpDuringRegistrationEndsWithCode12) {
  RoutingSection section;
  section.Write();
  SurfaceRoutingRun run;
  // Three slots stay free while the component needs twelve, so registration fails partway with
  // some grids already made.
  run.domain.FillPoolTo(kGridPoolLastSlot - 3);
  run.Build();
  EXPECT_EQ(run.error, 12);
  EXPECT_TRUE(run.ConsoleHas("no free grid anymore")) << run.Console();
  run.Finish();
  // The filling ended at the last slot minus 3, so the next one, the last minus 2, is free again
  // only if the grids made before the failure were given back.
  EXPECT_EQ(run.domain.FirstFreeSlot(), kGridPoolLastSlot - 2);
}

// Land-use entries 1..3 with Strickler values 11, 22, 33; a cell takes the
// entry of its highest layer that has one.
TEST(SurfaceRoutingSetup, RegistersItsGridsInConsecutiveSlotsWithTheirStartValues) {
  RoutingSection section;
  section.Write();
  SurfaceRoutingRun run;
  run.domain.SetLanduseLayers(2);
  // Layer 2 covers only row 1 within the basin, with entry 3. Those cells must take 33 from it
  // although layer 1 has a land use there as well; all other cells fall back to layer 1.
  run.domain.AddGrid("landuse2.asc", "landuse2", [](int r, int c) { return r == 1 && c != 1 ? 3.0 : kNodata; });
  run.domain.AddZoneCellGrid("vegetation_coverage_degree2", 0.1);
  // Cell (2, 2) has no land use in either layer.
  double** layer1 = run.Grid("landuse1");
  layer1[2][2] = kNodata;
  layer1[3][4] = 2.0;
  // Land-use codes in the grids index this list directly, counting from 1, so the record at index
  // 0 only fills the place.
  run.domain.landuse = {LanduseRecord(3), LanduseRecord(1), LanduseRecord(2), LanduseRecord(3)};
  for (int e = 1; e <= 3; ++e) run.domain.landuse[static_cast<std::size_t>(e)].SetSRKST(11.0 * e);
  // Taken after the test has added its own grids, so that slot numbers below can be counted from
  // the first one the component gets.
  const int first = run.domain.FirstFreeSlot();
  auto* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();

  // The order has to match the grid identifiers of the class, because a name is looked up by
  // identifier. A new identifier needs its name at the same position.
  const char* names[] = {"SurfaceRoutingVelocity",   "SurfaceRoutingFluxes",       "SurfaceRoutingWeights",
                         "SurfaceRoutingHead",       "SurfaceRoutingHeadOld",      "SurfaceRoutingRoughnessX",
                         "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff", "Plancurvature",
                         "SurfaceRoutingQIn",        "SurfaceRoutingQOut",         "CriticalShearStress"};
  for (int id = 0; id < S::kGridCount; ++id) {
    EXPECT_EQ(model->grids_[id].slot, first + id) << names[id];
    EXPECT_EQ(run.domain.Entry(first + id).shortName, names[id]);
  }
  // Nothing beyond the listed grids may take a slot.
  EXPECT_EQ(run.domain.FirstFreeSlot(), first + S::kGridCount);
  // Stacks of ten levels; only the weights stack has no grid of its own.
  for (int id : {S::kVelocity, S::kFluxes, S::kWeights}) {
    const GridPoolEntry& entry = run.domain.Entry(first + id);
    // The entry stores the highest level index, not the number of levels: 9 stands for levels 0 to
    // 9.
    EXPECT_EQ(entry.layerCount, 9);
    EXPECT_NE(entry.stack, nullptr);
    EXPECT_EQ(entry.data == nullptr, id == S::kWeights) << names[id];
  }

  // Reads through the entry's data array, which is null for the weights stack. That identifier
  // must not be passed here; its levels are checked through the stack pointer below.
  auto value = [&](int id, int r, int c) { return run.domain.Entry(first + id).data[r][c]; };
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // The fixture's first column lies outside the basin. Most grids hold nodata there, but the
      // roughness and Strickler grids hold 0.
      const bool basin = c != 1;
      for (int id : {S::kHead, S::kHeadOld, S::kQIn, S::kQOut}) EXPECT_EQ(value(id, r, c), basin ? 0.0 : kNodata);
      EXPECT_EQ(value(S::kRoughnessX, r, c), basin ? 10.0 : 0.0);
      EXPECT_EQ(value(S::kRoughnessY, r, c), basin ? 10.0 : 0.0);
      EXPECT_EQ(value(S::kCriticalShearStress, r, c), basin ? 0.9 : kNodata);
      // The elevation model is a plane: no curvature, borders filled with it.
      EXPECT_EQ(value(S::kPlanCurvature, r, c), basin ? 0.0 : kNodata);
      // The conditions are tried in order: outside the basin, or at (2, 2) without land use, the
      // value is 0; row 1 takes 33 from layer 2; (3, 4) takes 22 from entry 2 in layer 1; the
      // remaining cells take 11 from entry 1.
      const double strickler = !basin || (r == 2 && c == 2) ? 0.0 : r == 1 ? 33.0 : r == 3 && c == 4 ? 22.0 : 11.0;
      EXPECT_EQ(value(S::kManning, r, c), strickler);
      for (int id : {S::kVelocity, S::kFluxes, S::kWeights})
        for (int k = 0; k <= 9; ++k) EXPECT_EQ(run.domain.Entry(first + id).stack[r][c][k], basin ? 0.0 : kNodata);
    }
  // Only (2, 2) is counted. The cells of the first column have no land use to take either, but
  // they are not part of the basin.
  EXPECT_TRUE(run.ConsoleHas("\n1 cells of the basin have no land use in any layer")) << run.Console();
}

// Grids another component made are used as they are and outlive the
// component; its own grids leave the pool with it.
TEST(SurfaceRoutingSetup, GridsFoundInThePoolAreUsedUnchangedAndKept) {
  RoutingSection section;
  section.Write();
  SurfaceRoutingRun run;
  const char* shared[] = {"Plancurvature", "CriticalShearStress", "SurfaceRoutingQIn"};
  // Runs parallel to the names above: the same position means the same grid.
  const S::GridId ids[] = {S::kPlanCurvature, S::kCriticalShearStress, S::kQIn};
  std::vector<int> slots;
  // The values 0.125, 0.25 and 0.375 differ from the start values the component gives these grids
  // (0, 0.9 and 0), so an overwritten grid would be noticed. They are exact in binary, which
  // allows comparing with EXPECT_EQ.
  for (int i = 0; i < 3; ++i) slots.push_back(run.domain.AddZoneCellGrid(shared[i], 0.125 * (i + 1)));
  const int first = run.domain.FirstFreeSlot();
  auto* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(model->grids_[ids[i]].slot, slots[static_cast<std::size_t>(i)]);
  // Nine made: the three found take no slot.
  EXPECT_EQ(run.domain.FirstFreeSlot(), first + 9);
  // Slots are handed out without gaps for the grids that were found: QOut is the ninth grid made
  // and so lies at the first slot plus 8.
  EXPECT_EQ(run.domain.Slot("SurfaceRoutingQOut"), first + 8);
  run.Finish();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(shared[i]);
    // Finish must release only what the component made. The shared grids have to be at the same
    // slots with the same values afterwards.
    ASSERT_EQ(run.domain.Slot(shared[i]), slots[static_cast<std::size_t>(i)]);
    EXPECT_EQ(run.Grid(shared[i])[2][3], 0.125 * (i + 1));
    EXPECT_EQ(run.Grid(shared[i])[2][1], kNodata);
  }
  // Slot 0 is the answer for a name that is not in the pool.
  EXPECT_EQ(run.domain.Slot("SurfaceRoutingHead"), 0);
  EXPECT_EQ(run.domain.FirstFreeSlot(), first);
}

// Qg is sized by the number of tracers, so it cannot exist before the tracer set-up. Asking too
// early throws the integer 57 and leaves a message, and the component can still be set up
// afterwards.
TEST(SurfaceRoutingSetup, QgExistsOnceTheTracerSetUpRan) {
  for (int tracers : {0, 2}) {
    SCOPED_TRACE(tracers);
    RoutingSection section;
    section.Write();
    SurfaceRoutingRun run;
    auto* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    int thrown = 0;
    try {
      model->GetQgArrays();
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 57);
    EXPECT_TRUE(run.ConsoleHas(
        "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)"))
        << run.Console();

    ASSERT_EQ(run.InitTracers(tracers), 0) << run.Console();
    double** qg = model->GetQgArrays();
    ASSERT_NE(qg, nullptr);
    // Both bounds are inclusive. Without tracers there is still row 0, and column 0 exists beside
    // the subbasins, which count from 1.
    for (int t = 0; t <= tracers; ++t)
      for (int s = 0; s <= kSubbasins; ++s) EXPECT_EQ(qg[t][s], 0.0);
    // One flow-time zone per subbasin holds all of its water.
    for (int s = 1; s <= kSubbasins; ++s) {
      // The number of zones is 1, so the single zone at index 1 must have the relative area 1.0
      // for each tracer index, 0 included. A smaller share would lose part of the subbasin's
      // water.
      EXPECT_EQ(model->maxzeit_[static_cast<std::size_t>(s)], 1.0);
      for (int t = 0; t <= tracers; ++t)
        EXPECT_EQ(model->zoneFZT_QD_[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][1].relativeArea, 1.0);
    }
  }
}

// Each tracer's surface water concentration is the silting-up model's when
// it has one; otherwise the component makes it.
TEST(SurfaceRoutingSetup, TracerGridsAreTakenOrMade) {
  RoutingSection section;
  section.Write();
  SurfaceRoutingRun run;
  // Only tracer 2 gets a grid in advance, so one run covers both ways: tracer 2's grid is taken
  // and tracer 1's is made.
  const int siltingUp = run.domain.AddZoneCellGrid("concstor_tracer_2_SiltingUpModel", 3.0);
  auto* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  ASSERT_EQ(run.InitTracers(2), 0) << run.Console();
  // These compare pointers, not values: the component works on the very arrays in the pool. The
  // lists are indexed by tracer number, which starts at 1.
  EXPECT_EQ(model->directRunoffConcentration_[1], run.Grid("_CONC_QD_1_"));
  EXPECT_EQ(model->interflowConcentration_[2], run.Grid("_CONC_QI_2_"));
  EXPECT_EQ(model->storageConcentration_[2].slot, siltingUp);
  // With one grid found and one made, the flag for the whole component is false.
  EXPECT_FALSE(model->storageConcentrationFromPool_);
  const int made = run.domain.Slot("concstor_tracer_1_SiltingUpModel");
  ASSERT_NE(made, 0);
  const GridPoolEntry& entry = run.domain.Entry(made);
  EXPECT_EQ(entry.fileName, "trc_cl_Silti.asc");
  EXPECT_EQ(entry.unitsDigit, 7);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) EXPECT_EQ(entry.data[r][c], c == 1 ? kNodata : 0.0);
  // The base set-up's own storage grids are there too.
  EXPECT_NE(run.domain.Slot("concstor_tracer_1_SurfaceRoutingModel"), 0);
  run.Finish();
  // Ownership follows who made the grid: tracer 1's leaves the pool with the component, tracer 2's
  // stays at its slot.
  EXPECT_EQ(run.domain.Slot("concstor_tracer_1_SiltingUpModel"), 0);
  EXPECT_EQ(run.domain.Slot("concstor_tracer_2_SiltingUpModel"), siltingUp);
}

TEST(SurfaceRoutingSetup, MissingTracerConcentrationOfTheSoilEndsWithCode33) {
  RoutingSection section;
  section.Write();
  SurfaceRoutingRun run;
  run.Build();
  ASSERT_EQ(run.error, 0);
  // The second argument leaves out the concentration grids of the soil. Construction succeeded
  // without them, since they are needed only by the tracer set-up, and the message names the
  // missing grid.
  EXPECT_EQ(run.InitTracers(1, false), 33);
  EXPECT_TRUE(run.ConsoleHas("_CONC_QI_1_")) << run.Console();
}

// Outside oracle: ncdump reads a stack written by its write code and finds
// the domain's geometry, ten levels, and nodata outside the basin.
TEST(SurfaceRoutingSetup, WrittenStackIsReadByNcdumpWithTheDomainGeometry) {
  TARVEL_NEED_PROGRAMS("netcdf-bin", "ncdump");
  RoutingSection section;
  section.lines[RoutingSection::kFluxesName] = "fluxes";  // the writer adds ".nc"
  section.lines[RoutingSection::kFluxesCode] = "1";
  section.Write();
  SurfaceRoutingRun run;
  // Set before Build, so the component is already constructed for this output format.
  run.netcdf = true;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->WriteRegisteredGrid(run.model->grids_[S::kFluxes].slot);
  // Error output goes into the same file, so a failing ncdump explains itself in the test's
  // message.
  ASSERT_EQ(testsupport::RunCommand("ncdump fluxes.nc > dump.txt 2>&1"), 0) << testsupport::ReadFile("dump.txt");
  const std::string dump = testsupport::ReadFile("dump.txt");
  EXPECT_NE(dump.find("UNLIMITED ; // (10 currently)"), std::string::npos) << dump;
  // x runs over the 6 columns and y over the 4 rows. In the data each printed line is therefore
  // one column: four nodata values for the first column, then four zeros for the second.
  EXPECT_NE(dump.find("x = 6 ;"), std::string::npos) << dump;
  EXPECT_NE(dump.find("y = 4 ;"), std::string::npos) << dump;
  EXPECT_NE(dump.find("missing_value = -9999."), std::string::npos) << dump;
  EXPECT_NE(dump.find("default_cellsize = 100."), std::string::npos) << dump;
  // Level by level, x by x: the first column is outside the basin.
  EXPECT_NE(dump.find(" fluxes =\n  -9999, -9999, -9999, -9999,\n  0, 0, 0, 0,\n"), std::string::npos) << dump;
}

// Every method steps, the head solver's method 6 as well.
TEST(SurfaceRoutingSetup, EveryMethodSteps) {
  for (const int method : {3, 6}) {
    SCOPED_TRACE(method);
    RoutingSection section;
    // The words after the number also check that the method is read from the start of its line.
    section.lines[RoutingSection::kMethod] = std::to_string(method) + "   method";
    section.Write();
    SurfaceRoutingRun run;
    run.Build();
    ASSERT_EQ(run.error, 0);
    int thrown = 0;
    try {
      // The tracer set-up has not run at this point, so a step has to work without it. Only the
      // absence of an integer error code is checked, not the results of the step.
      run.model->SurfaceRoutingStepBegin(0, 1, 1, 1, 2000, 0);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 0) << run.Console();
  }
}

}  // namespace
