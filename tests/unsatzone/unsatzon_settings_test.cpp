// Construction of the unsaturated zone from "[unsatzon_model]": the section
// head, the positional lines, the per-subbasin table, the storage and
// method-3 lines, with their checks and messages.

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "unsat_fixture.h"

namespace {

using unsattest::DefaultSection;
using unsattest::UnsatRun;
using unsattest::UnsatProbe;
using unsattest::UnsatSection;

// Builds the model from control files that differ from a working default section in a few lines,
// then checks the settings it holds, its ranking of the subbasins and its place in the grid pool,
// or else the error code and message. A test edits the lists head, table and storage by line
// index, calls Write and then Build, which reads the written file, so the order of the two
// matters. Line indexes count from 0, ranks from 1, and element 0 of the per-rank arrays holds 0.
// After a failed build the tests look at the code and the console, not at the model.
TEST(UnsatSection, SwitchedOffOrRoutingOnlyReadsTwoValuesAndLeavesPoolAndOutputsAlone) {
  const struct {
    const char* name;
    const char* switchLine;
    bool routingOnly;
  } cases[] = {{"switch 0", "0", false}, {"routing only", "1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Garbage where the method belongs: it must never be read.
    UnsatSection section;
    section.switchLine = c.switchLine;
    section.head = {"not a method"};
    section.Write();
    // The directory exists and is empty beforehand, so that a file created by the switched-off
    // module would be noticed.
    std::filesystem::create_directory("out");
    UnsatRun run;
    run.domain.outputDirectory = "out/";
    // The domain has filled slots of its own, so the count is compared with this one and not with
    // 0.
    const int usedBefore = run.domain.UsedSlots();
    run.Build(c.routingOnly);
    EXPECT_EQ(run.error, 0) << run.Console();
    // A module that is off still gives an object that answers its getters; only its settings are
    // missing.
    ASSERT_NE(run.model, nullptr);
    EXPECT_EQ(run.model->IsModuleActive(), 0);
    EXPECT_EQ(run.model->GetTimeStepMinutes(), 60);
    EXPECT_EQ(run.domain.UsedSlots(), usedBefore);
    EXPECT_TRUE(std::filesystem::is_empty("out"));
    EXPECT_FALSE(run.ConsoleHas("compiled at"));
    // The domain's zones stand in for the subbasins.
    EXPECT_EQ(run.model->GetSoilModelZones().zoneCount, 1);
    // The subbasin table was not read, so there is no array to hand out.
    EXPECT_EQ(run.model->GetKelsqdArray(), nullptr);
    EXPECT_EQ(run.model->IsHeatTransferOn(), 0);
  }
}

TEST(UnsatSection, ValuesOfTheLinesReachTheirSettings) {
  // Method 3 is needed here, because the last four storage lines set below are read with that
  // method only.
  UnsatSection s = DefaultSection(3, 1, 8);
  s.head[1] = "2   interaction";
  s.head[5] = "2.5e-9";
  s.head[6] = "-1.5";
  s.head[7] = "/abs/qdrain.sta 1001";      // first statistics line
  s.head[22] = "infilt.sta 2002";           // last statistics line
  // From index 23 on each output takes two lines, name and code, so pair k has its name at 23 + 2
  // * (k - 1). The 24th and last pair is therefore at 69 and 70, right before the control cell at
  // 71.
  s.head[23] = "sb05.asc";                  // first output pair
  s.head[24] = "1101";
  s.head[69] = "irrig.asc";                 // last output pair
  s.head[70] = "3";
  s.head[71] = "3 7   row col";
  // Only the first word counts as the name, and the output directory goes in front of it:
  // results/qbottom.txt.
  s.head[72] = "qbottom.txt trailing words";
  // An absolute name stays as it is; the point files are created there.
  const std::string absolute = (std::filesystem::current_path() / "interflow.txt").string();
  s.head[77] = absolute;
  // In order: the read switch, the state's file name, then for method 3 the minimum step, a
  // statistics line, and the name and code of the substeps grid.
  s.storage = {"2   read storage", "state.txt", "45.5", "substeps.sta 1003", "substeps.asc", "7"};
  s.Write();
  // Switch 2 takes the groundwater table of the eighth output pair.
  testsupport::WriteFile("grid8.asc", unsattest::AsciiGridText([](int, int) { return -1.0; }));
  UnsatRun run;
  run.domain.outputDirectory = "results/";
  std::filesystem::create_directory("results");  // the statistics tables are written there
  UnsatProbe* m = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(m->moduleMethod_, 3);
  EXPECT_EQ(m->interactionParameter_, 2);
  EXPECT_EQ(m->clayKsat_, 2.5e-9);
  EXPECT_EQ(m->initialGroundwaterLevel_, -1.5);
  using U = unsatzonmodellklasse;
  EXPECT_EQ(m->statisticsLines_[U::kQdrainStatistics].fileName, "/abs/qdrain.sta");
  EXPECT_EQ(m->statisticsLines_[U::kQdrainStatistics].code, 1001);
  EXPECT_EQ(m->statisticsLines_[U::kInfiltStatistics].code, 2002);
  EXPECT_EQ(m->outputLines_[U::kSb1Grid].fileName, "sb05.asc");
  EXPECT_EQ(m->outputLines_[U::kSb1Grid].code, 1101);
  EXPECT_EQ(m->outputLines_[U::kIrrigationGrid].fileName, "irrig.asc");
  EXPECT_EQ(m->outputLines_[U::kIrrigationGrid].code, 3);
  EXPECT_EQ(m->controlRow_, 3);
  EXPECT_EQ(m->controlColumn_, 7);
  EXPECT_EQ(m->pointFiles_[U::kQbottomFile], "results/qbottom.txt");
  EXPECT_EQ(m->pointFiles_[U::kInterflowFile], absolute);
  EXPECT_EQ(m->GetStartFromState(), 2);
  // The state file's name gets the suffix _0 but, unlike the point files, no output directory.
  EXPECT_EQ(m->GetStorageFileName(), "state.txt_0");
  EXPECT_EQ(m->minimumDynamicStep_, 45.5);
  EXPECT_EQ(m->statisticsLines_[U::kSubstepsStatistics].code, 1003);
  EXPECT_EQ(m->outputLines_[U::kSubstepsGrid].fileName, "substeps.asc");
  EXPECT_EQ(m->outputLines_[U::kSubstepsGrid].code, 7);
  EXPECT_TRUE(run.ConsoleHas("file unsatzon, compiled at "));
}

// The distinct codes are sorted upwards and numbered from 1: of 9, 2, 5, 5, 7, 9, 2, 2 remain 2,
// 5, 7 and 9 with ranks 1 to 4. indexByCode leads back from code to rank, and gives 0 for a code
// no cell has, such as 3.
TEST(UnsatSection, SubbasinsAreRankedFromTheSoilModelZoneGrid) {
  UnsatSection s = DefaultSection(2, 2, 9);
  s.Write();
  UnsatRun run({9, 2, 5, 5, 7, 9, 2, 2});
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const ZoneTableView& zones = run.model->GetSoilModelZones();
  ASSERT_EQ(zones.zoneCount, 4);
  EXPECT_EQ(zones.maxZoneCode, 9);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(zones.records[k].code, (std::vector<double>{0, 2, 5, 7, 9})[k]);
  EXPECT_EQ(zones.indexByCode[7], 3);
  EXPECT_EQ(zones.indexByCode[3], 0);
  EXPECT_EQ(run.model->subbasins_.code, (std::vector<double>{0, 2, 5, 7, 9}));
  EXPECT_TRUE(run.ConsoleHas("ranking zones from soilzones.asc for unsatzon_model"));
}

// The kelsqd line "1 2 3 ..." in hours gives 60, 120, 180 ... minutes to the
// listed ranks; the others copy the rank below.
TEST(UnsatSubbasinTable, ListedCodesReadAColumnAndTheOthersCopyTheRankBelow) {
  // With codes 1 to 8 and "1 4 8", ranks 1, 4 and 8 read 60, 120 and 180; ranks 2 and 3 copy 60,
  // ranks 5 to 7 copy 120. Ranks below the first listed code take its column. With gaps, codes 2,
  // 5, 7, 9 have ranks 1 to 4, and code 5, not listed, copies 60 from code 2. Reading the code
  // line ends at the largest code, so words behind it do no harm, and the parameter lines are read
  // for as many values as codes were listed.
  const struct {
    const char* name;
    std::vector<int> codes;  // of the basin columns
    const char* codeLine;
    const char* kelsqdLine;
    int columns;                 // values on each parameter line
    std::vector<double> kelsqd;  // ranks 1..n, minutes
  } cases[] = {
      {"first and last of eight", {1, 2, 3, 4, 5, 6, 7, 8}, "1 8", "1 2", 2, {60, 60, 60, 60, 60, 60, 60, 120}},
      {"only the largest of eight", {1, 2, 3, 4, 5, 6, 7, 8}, "8", "2", 1, {120, 120, 120, 120, 120, 120, 120, 120}},
      {"only the largest of three", {1, 1, 2, 2, 3, 3, 3, 3}, "3", "2", 1, {120, 120, 120}},
      // Rank 2 first: the smallest subbasin takes the first column too.
      {"only the largest of two", {1, 1, 1, 1, 2, 2, 2, 2}, "2", "2", 1, {120, 120}},
      {"first code of rank 2", {1, 2, 3, 4, 5, 6, 7, 8}, "2 8", "1 2", 2, {60, 60, 60, 60, 60, 60, 60, 120}},
      {"first code of rank 3", {1, 2, 3, 4, 5, 6, 7, 8}, "3 8", "1 2", 2, {60, 60, 60, 60, 60, 60, 60, 120}},
      {"every code", {1, 2, 3, 4, 5, 6, 7, 8}, "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8", 8,
       {60, 120, 180, 240, 300, 360, 420, 480}},
      {"codes with gaps", {9, 2, 5, 5, 7, 9, 2, 2}, "2\t7 9 trailing", "1\t2 3 x", 3, {60, 60, 120, 180}},
      {"three of eight", {1, 2, 3, 4, 5, 6, 7, 8}, "1 4 8", "1 2 3", 3, {60, 60, 60, 120, 120, 120, 120, 180}},
      {"blank lines before the table lines", {1, 2, 3, 4, 5, 6, 7, 8}, " \t\n1 8", "\n1 2", 2,
       {60, 60, 60, 60, 60, 60, 60, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnsatSection s = DefaultSection(2, 1, 8);
    s.table[0] = c.codeLine;
    s.table[1] = c.kelsqdLine;
    // The other parameter lines need a value for each listed code as well, or construction would
    // end with code 10.
    for (std::size_t line = 2; line < s.table.size(); ++line) {
      s.table[line].clear();
      for (int k = 0; k < c.columns; ++k) s.table[line] += "0.5 ";
    }
    s.Write();
    UnsatRun run(c.codes);
    ASSERT_NE(run.Build(), nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    std::vector<double> expected = c.kelsqd;
    // The expected values start at rank 1, the model's array at the unused element 0.
    expected.insert(expected.begin(), 0.0);
    EXPECT_EQ(run.model->subbasins_.kelsqd, expected);
    // The getter hands out the vector's own storage, not a copy, so the pointer holds only as long
    // as the vector is not resized.
    EXPECT_EQ(run.model->GetKelsqdArray(), run.model->subbasins_.kelsqd.data());
  }
}

// Eight codes with eight values per line leave nothing to copy, so each expected list is its input
// line after conversion, moved by one for element 0. Densities, reduction factors and snow
// fractions are kept as read.
TEST(UnsatSubbasinTable, ValuesAreConvertedOnReading) {
  UnsatSection s = DefaultSection(2, 1, 8);
  // Every code listed; rank k takes the k-th value.
  s.table = {"1 2 3 4 5 6 7 8",
             "0 2 0.0005 0.001 -1 1.5 0 0",        // kelsqd, hours
             "0 2 0.0005 0.001 -1 1.5 0 0",        // kelsqi, hours
             "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",    // channel network density
             "-1 0 4 0.5 1 1 1 1",                 // kelsqlat
             "0 0.5 1 1 1 1 1 1",                  // QB-Red.Faktor
             "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8"};   // SnowRunoff_fraction
  s.Write();
  UnsatRun run;
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  const auto& p = run.model->subbasins_;
  // Hours to minutes; below 0.001 h the shortest constant, 0.06 min.
  const std::vector<double> minutes = {0, 0.06, 120, 0.06, 0.06, 0.06, 90, 0.06, 0.06};
  // Worked through: 2 h give 120 min and 1.5 h give 90; 0.0005 h would be 0.03 min and is raised
  // to 0.06, as are 0 and -1.
  EXPECT_EQ(p.kelsqd, minutes);
  EXPECT_EQ(p.kelsqi, minutes);
  ASSERT_EQ(run.model->GetKelsqiArray(), p.kelsqi.data());
  // 1/v; 0 for every v <= 0, so that no factor is infinite.
  EXPECT_EQ(p.kelsqlat, (std::vector<double>{0, 0, 0, 0.25, 2, 1, 1, 1, 1}));
  EXPECT_EQ(p.channelDensity, (std::vector<double>{0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(p.baseflowReduction, (std::vector<double>{0, 0, 0.5, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(p.snowRunoffFraction, (std::vector<double>{0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}));
}

TEST(UnsatSection, ErrorsEndConstructionWithTheirMessageAndCode) {
  const char* const hint = "\npossible error by using the same parameters\nfor groups of subbasins:";
  // The domain has codes 1 to 8, so code and rank are the same number here. A parameter message
  // names the rank whose value failed: SnowRunoff_fraction[8] is the second value of a line that
  // holds one. A code message names the last code read before the failure: "1 x" gives code[1],
  // and "1 4" gives code[4], because the line ends before the largest code, 8, was found.
  const struct {
    const char* name;
    int line;  // index into head (0..77), or 100 + index into table
    const char* text;
    int code;
    std::string message;
  } cases[] = {
      {"method 4", 0, "4", 91,
       "in modul unsatzon_model:\ninvalid method (4)\npossible values are:\n 2 for Finite Differences with fixed "
       "timestep\n 3 for Finite Differences with dynamically calculated timestep\n"},
      {"control row -1", 71, "-1 0", 8,
       "in modul unsatzon_model:\nrow index (-1) for output-cell must be between 1 and 4 (Input as row col) or 0 0 "},
      {"control row 5", 71, "5 1", 8, "row index (5) for output-cell must be between 1 and 4"},
      {"control column 11", 71, "1 11", 9,
       "in modul unsatzon_model:\ncolumn index (11) for output-cell must be between 1 and 10 (Input as row col) "},
      {"code 99", 100, "1 99", 10,
       "-----------------error------------\nerror! there is no code 99 (from unsat.ctl.intern) for a subbasin in "
       "unsatzon_model" + std::string(hint)},
      {"code 0", 100, "0 8", 10, "error! there is no code 0 (from unsat.ctl.intern)"},
      {"code that is no number", 100, "1 x", 10, "error reading code[1] for unsatzon_model" + std::string(hint)},
      {"kelsqi that is no number", 102, "x 4", 10, "error reading kelsqi[1] for unsatzon_model" + std::string(hint)},
      {"missing SnowRunoff_fraction", 106, "0.1", 10, "error reading SnowRunoff_fraction[8] for unsatzon_model"},
      {"kelsqd value beyond the file", 101, "", 10, "error reading kelsqd[1] for unsatzon_model"},
      // A short line never takes values from the storage lines below it.
      {"code line without the largest code", 100, "1 4", 10, "error reading code[4] for unsatzon_model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnsatSection s = DefaultSection(2, 1, 8);
    if (c.line >= 100) {
      s.table[c.line - 100] = c.text;
      // A line left empty would be skipped as blank and the next one read in its place. The table
      // is therefore cut after the code line and the storage lines go too, so that the file ends
      // where the kelsqd values belong.
      if (std::string(c.text).empty()) s.table.resize(1), s.storage.clear();
    } else {
      s.head[c.line] = c.text;
    }
    s.Write();
    UnsatRun run;
    run.Build();
    EXPECT_EQ(run.error, c.code);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

TEST(UnsatSection, TruncatedSectionIsCode17NamingThePrompt) {
  // The number of lines kept is also the index of the first one missing: 6 is the initial
  // groundwater level, 77 the last point file. With 26 the section stops between the name and the
  // code of the second output pair.
  const struct {
    std::size_t keptLines;
    const char* prompt;
  } cases[] = {{6, " ini_gw_level  "}, {0, " methode of "}, {26, "Writegrid SB1_-Grid in   "},
               {77, "Name of the interflow file in "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    UnsatSection s = DefaultSection(2, 1, 8);
    s.head.resize(c.keptLines);
    // Table and storage lines must go as well, since they would otherwise be read in place of the
    // missing head lines.
    s.table.clear();
    s.storage.clear();
    s.Write();
    UnsatRun run;
    run.Build();
    EXPECT_EQ(run.error, 17);
    EXPECT_TRUE(run.ConsoleHas(std::string("error in control file, ") + c.prompt + "; unsatzon_model")) << run.Console();
  }
}

TEST(UnsatSection, OnlyMethodThreeReadsTheFourLinesAfterTheStorageLines) {
  for (int method : {2, 3}) {
    SCOPED_TRACE(method);
    UnsatSection s = DefaultSection(method, 1, 8);
    s.storage.resize(2);  // the section ends after the storage lines
    // With method 3 the reader meets this section heading where the minimum step belongs and must
    // report the missing value instead of reading on into the next section.
    s.tail = "[heat_transfer]\n0   switch\n";
    s.Write();
    UnsatRun run;
    run.Build();
    if (method == 2) {
      EXPECT_EQ(run.error, 0) << run.Console();
      EXPECT_EQ(run.model->GetStorageFileName(), "state.txt_0");
    } else {
      EXPECT_EQ(run.error, 17);
      EXPECT_TRUE(run.ConsoleHas("error in control file, minimum dynamic time step in secounds ; unsatzon_model"))
          << run.Console();
    }
  }
}

TEST(UnsatSection, StorageNameOfAnyLengthKeepsItsWholeTextAndTheSuffix) {
  UnsatSection s = DefaultSection(2, 1, 8);
  // The name has 2396 characters, 2398 with the suffix, so a fixed buffer of some shorter length
  // would show as a cut name.
  const std::string longName = std::string(2390, 'n') + "/state";
  s.storage[1] = longName;
  s.Write();
  UnsatRun run;
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.model->GetStorageFileName(), longName + "_0");
}

TEST(UnsatSection, FaultsInTheMiddleOfConstructionBecomeCodes) {
  const struct {
    const char* name;
    // A plain function pointer, which a lambda converts to only as long as it captures nothing.
    void (*fault)();
    int code;
    const char* message;
  } cases[] = {
      {"not an int", [] { throw std::runtime_error("boom"); }, 103, ""},
      {"memory", [] { throw std::bad_alloc(); }, 81, "memory allocation error in unsatzon_model"},
      // The other sections are read from the control file opened again.
      {"control file gone", [] { std::remove(unsattest::kControlFile); }, 28, "error opening unsat.ctl.intern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because a fault may remove the control file.
    DefaultSection(2, 1, 8).Write();
    UnsatRun run;
    // The hook is static and runs in the middle of construction. It is set just before the build
    // and cleared right after, as it would otherwise strike in later builds of the same process
    // too.
    unsattest::UnsatProbe::constructionFault_ = c.fault;
    run.Build();
    unsattest::UnsatProbe::constructionFault_ = nullptr;
    EXPECT_EQ(run.error, c.code);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

TEST(UnsatSection, StateTakesTheFirstSlotWithoutAShortName) {
  // The pool's last usable slot is 999. With 950 taken the state starts at 951. If slot 500 has
  // been released, its first entry goes there and the second follows at 951, so the state need not
  // lie in one piece. With 998 taken one slot is left, which is too few, and construction ends
  // with code 12 as it does for a full pool.
  const struct {
    const char* name;
    int taken;  // slots filled after the domain's, up to this one
    int releasedSlot;  // a slot whose short name is gone, 0: none
    std::int32_t code;
    int firstSlot;
  } cases[] = {
      {"room for the state", 950, 0, 0, 951},
      {"a released slot in the middle", 950, 500, 0, 500},
      {"room for a part of the state", 998, 0, 12, 0},
      {"full pool", 999, 0, 12, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultSection(2, 1, 8).Write();
    UnsatRun run;
    // The pool receives bare pointers to these arrays, so the vector keeps them alive until the
    // build is over. Their row pointers are null: the entries only occupy slots and have no cells
    // to read.
    std::vector<std::unique_ptr<double*[]>> rows;
    while (run.domain.UsedSlots() < c.taken) {
      rows.push_back(std::make_unique<double*[]>(unsattest::kRows + 1));
      const int slot = run.domain.AddExisting("f.asc", "grid" + std::to_string(run.domain.UsedSlots()),
                                              rows.back().get());
      // A slot counts as free once its short name is gone, even though the grid behind it is still
      // entered.
      if (slot == c.releasedSlot) (*run.domain.Settings().gridPool)[slot].shortName.reset();
    }
    run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    if (c.code != 0) {
      EXPECT_TRUE(run.ConsoleHas("no more free grids in memeory, (max. 1000)!")) << run.Console();
    } else {
      ASSERT_NE(run.model, nullptr);
      EXPECT_EQ(run.model->firstStateSlot_, c.firstSlot);
      // The state's entries take that slot and the free ones after it.
      GridPoolEntry* pool = *run.domain.Settings().gridPool;
      EXPECT_EQ(pool[c.firstSlot].shortName, "groundwater_distance");
      EXPECT_EQ(pool[951].shortName, c.releasedSlot != 0 ? "geodetic_heads" : "groundwater_distance");
    }
  }
}

TEST(UnsatSection, DrainageLayerOfEveryOwnCell) {
  // Loam layers of 0.2, 0.3 and 0.5 m.
  const double depths[] = {0.0, 0.45, 0.99, 1.2, 5.0};
  // The layers end at 0.2, 0.5 and 1.0 m. A drain at 0.45 m lies in layer 2 and one at 0.99 m in
  // layer 3; 1.2 and 5.0 m are below the column and give -1, while depth 0 gives level 0.
  const double levels[] = {0.0, 2.0, 3.0, -1.0, -1.0};
  UnsatSection section = DefaultSection(2, 1, 8);
  section.head[3] = "1   drainage";
  section.Write();
  UnsatRun run;
  run.domain.AddGrid("distance.asc", "drainage_distance", [](int, int) { return 10.0; });
  // Columns 2 to 6 take the five depths in order; the limit c <= 6 keeps the index inside the
  // array, and cells beyond it get nodata.
  run.domain.AddGrid("drain.asc", "drainage_depth", [&](int r, int c) {
    return unsattest::InDomain(r, c) && c <= 6 ? depths[c - 2] : -9999.0;
  });
  ASSERT_NE(run.Build(), nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  double** const level = run.domain.Grid("drainage_level");
  ASSERT_NE(level, nullptr);
  ASSERT_NE(run.domain.Grid("drainage_flow"), nullptr);
  for (int c = 2; c <= 6; ++c) {
    SCOPED_TRACE(depths[c - 2]);
    EXPECT_EQ(level[2][c], levels[c - 2]);
  }
  // A cell outside the basin keeps nodata, which differs from the -1 of a drain below the column.
  EXPECT_EQ(level[1][1], -9999.0);
}

}  // namespace
