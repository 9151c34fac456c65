// Construction of the silting-up model from "[SiltingUpModel]": the optional
// method line, the subbasin list with its minimum rain pauses, the method
// settings, and the errors of the section with their codes and messages.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "siltup_fixture.h"

namespace {

using silttest::Section;
using silttest::SiltingUpRun;

// Feeds the constructor sections that differ from an acceptable one in a few lines, then checks
// the settings it stored or the error code and console text it left. Section supplies the
// unchanged lines, so a result can be traced to the line a case altered; it must be written before
// Build, which reads it. A failed construction sets run.error and does not throw, so the console
// can still be searched. Lines are read by position, so a line too many or too few shows in the
// values after it. The help text is compared character by character.
constexpr const char* kSubbasinHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

// The method and table lines are made unreadable on purpose: reading beyond the head would end
// construction with an error, so error 0 shows that they were skipped.
TEST(SiltingUpSection, SwitchedOffOrRoutingOnlyReadsOnlyTheHead) {
  const struct {
    const char* what;
    const char* switchLine;
    bool routingOnly;
  } cases[] = {{"switch 0", "0", false}, {"routing only", "1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    section.method = "not a method";
    section.dispositionTable = "";
    section.Write(c.switchLine);
    SiltingUpRun run;
    // Noted before Build so that an unchanged value afterwards proves that the inactive model
    // registered no grid.
    const int freeBefore = run.domain.FirstFreeSlot();
    run.Build(c.routingOnly);
    EXPECT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(run.model->IsModuleActive(), 0);
    EXPECT_EQ(run.domain.FirstFreeSlot(), freeBefore);
    // An active model logs this entry during construction, as the next test checks; an inactive
    // one must stay silent.
    EXPECT_FALSE(run.ConsoleHas("compiled at"));
    // Every later call does nothing; without input grids binding would fail.
    run.model->SetSiltingUpInputOrder(1);
    run.model->SiltingUpTimestep(0, 1, 1, 1, 2000);
    run.model->FlushStatistics();
    EXPECT_FALSE(run.ConsoleHas("FATAL")) << run.Console();
  }
}

TEST(SiltingUpSection, MethodLineIsOptionalAndOnlyMethodTwoReadsTheCoefficients) {
  // The expectations for every method but 2 come from a default-constructed set, and the literal
  // values are checked once at the end.
  const siltingupclass::CapacityCoefficients defaults;
  const struct {
    const char* what;
    std::string methodLine;  // empty: no method line
    std::string tail;
    int method;
    double a, h;  // coefficients A and H afterwards
  } cases[] = {
      {"method 1", "1   method", "", 1, defaults.a, defaults.h},
      {"no method line: the first line is the table", "", "", 1, defaults.a, defaults.h},
      {"method 2 reads A to H", "2", "1\n2\n3\n4\n5\n6\n7\n8\n", 2, 1.0, 8.0},
      {"method 3 reads its block", "3", "SiltingUpExpressions {X=1;Y=2;Z=3;}\n", 3, defaults.a, defaults.h},
      // Not range-checked: runs the built-in law like 1.
      {"method 7", "7", "1\n", 7, defaults.a, defaults.h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    // An empty string makes Section leave the line out altogether, so the table line directly
    // follows the time step and must not be taken for a method.
    section.method = c.methodLine;
    section.dispositionTable = "sdisp_table.sta 1001   trailing words";
    section.tail = c.tail;
    section.Write();
    SiltingUpRun run;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(run.model->moduleMethod_, c.method);
    // The name and code must be the same with and without a method line; had the table line been
    // used up as the method, the runoff table's name would stand here.
    EXPECT_EQ(run.model->tableOutputs_[siltingupclass::kDispositionTable].fileName, "sdisp_table.sta");
    EXPECT_EQ(run.model->tableOutputs_[siltingupclass::kDispositionTable].code, 1001);
    // The first and last coefficients are enough to show the order: method 2 reads 1 to 8, so A is
    // 1 and H is 8, and a skipped line would shift H. Method 7 has a 1 waiting in the tail but
    // must keep A at 65.
    EXPECT_EQ(run.model->coefficients_.a, c.a);
    EXPECT_EQ(run.model->coefficients_.h, c.h);
    // The block holds one statement each for X, Y and Z; the other methods must leave the list
    // empty.
    EXPECT_EQ(run.model->statements_.size(), c.method == 3 ? 3u : 0u);
    EXPECT_TRUE(run.ConsoleHas("file siltingup, compiled at "));
  }
  // Literals, because the table above compares the model with this same struct and would still
  // pass if a default were changed.
  EXPECT_EQ(defaults.a, 65.0);
  EXPECT_EQ(defaults.b, 12.2);
  EXPECT_EQ(defaults.c, 0.52);
  EXPECT_EQ(defaults.d, -0.64);
  EXPECT_EQ(defaults.e, 0.013);
  EXPECT_EQ(defaults.f, -1.03);
  EXPECT_EQ(defaults.g, 0.7);
  EXPECT_EQ(defaults.h, -0.19);
}

TEST(SiltingUpSection, PositionalValuesReachTheirSettings) {
  Section section;
  section.runoffTable = "qdsu_table.sta 2001";
  // Every name and code occurs once, so a pair read out of step lands on the wrong grid and is
  // noticed.
  section.grids = {"d.asc", "1", "r.asc", "2", "e.asc", "3", "t.asc", "4", "q.asc", "5"};
  section.readSwitch = "0   trailing words";
  section.Write();
  SiltingUpRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(run.model->tableOutputs_[siltingupclass::kDirectRunoffTable].fileName, "qdsu_table.sta");
  EXPECT_EQ(run.model->tableOutputs_[siltingupclass::kDirectRunoffTable].code, 2001);
  const char* names[] = {"d.asc", "r.asc", "e.asc", "t.asc", "q.asc"};
  for (int id = 0; id < siltingupclass::kGridCount; ++id) {
    EXPECT_EQ(run.model->gridOutputs_[id].fileName, names[id]);
    EXPECT_EQ(run.model->gridOutputs_[id].code, id + 1);
  }
  // The switch comes after the subbasin list, so its value also shows that the list ended at the
  // right line; the words behind the number are ignored.
  EXPECT_EQ(run.model->readStorageFlag_, 0);
}

// The smallest listed code is stored as subbasin 1, whatever its number. With codes 3 and 8 and
// pauses 0.5 and 2.0, entry 1 holds code 1, entry 3 holds -1, subbasins 1 to 7 get 0.5 and
// subbasin 8 gets 2.0. If only 8 is listed, its value goes to all of them.
TEST(SiltingUpSection, SubbasinListFillsGapsFromTheListedCodeBefore) {
  const struct {
    const char* what;
    std::string codes, pauses;
    std::vector<std::int32_t> listed;  // subbasins 1..8: the code, or -1
    std::vector<double> expected;      // subbasins 1..8
  } cases[] = {
      {"3 and 8", "3 8", "0.5 2.0", {1, -1, -1, -1, -1, -1, -1, 8}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2.0}},
      {"1, 3 and 8", "1 3 8", "1.0 3.0 8.0", {1, -1, 3, -1, -1, -1, -1, 8}, {1, 1, 3, 3, 3, 3, 3, 8}},
      {"over several lines", "1\n3\t8  rest of the line", "1.0\n3.0 8.0", {1, -1, 3, -1, -1, -1, -1, 8},
       {1, 1, 3, 3, 3, 3, 3, 8}},
      {"only the largest", "8", "4.5", {1, -1, -1, -1, -1, -1, -1, -1}, {4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5}},
      {"every code", "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    // The list of codes ends with the largest code of the domain, 8, not with the line: it may run
    // over several lines, and text behind the 8 is skipped. After it come as many pauses as there
    // were codes.
    section.codes = c.codes;
    section.pauses = c.pauses;
    section.readSwitch = "0";
    section.Write();
    SiltingUpRun run;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    // Entry 0 belongs to no subbasin and is left out of the comparison.
    EXPECT_EQ(std::vector<std::int32_t>(run.model->subbasinCodes_.begin() + 1, run.model->subbasinCodes_.end()),
              c.listed);
    EXPECT_EQ(std::vector<double>(run.model->minimumRainPause_.begin() + 1, run.model->minimumRainPause_.end()),
              c.expected);
    // Reading goes on at the line after the values.
    EXPECT_EQ(run.model->readStorageFlag_, 0);
  }
}

// Code 10; the list errors end with the help text.
TEST(SiltingUpSection, SubbasinListErrorsAreCode10WithTheHelpText) {
  const std::string path = silttest::kControlFile;
  const struct {
    const char* what;
    std::string codes, pauses;
    std::string message;
  } cases[] = {
      {"code above the largest", "1 9", "1 2",
       "error! there is no code 9 (from " + path + ") for a subbasin in SiltingUpModel"},
      {"code 0", "0 8", "1 2", "error! there is no code 0 (from " + path + ") for a subbasin in SiltingUpModel"},
      {"negative code", "-3 8", "1 2", "error! there is no code -3 (from " + path + ") for a subbasin in SiltingUpModel"},
      {"unreadable code", "1 3 x", "1 2", "error reading code[3] for SiltingUpModel"},
      {"unreadable first code", "x", "1 2", "error reading code[1] for SiltingUpModel"},
      {"unreadable value", "1 3 8", "1.0 x 8.0", "error reading RainPause[3] for SiltingUpModel (minimum rainpause)"},
      {"too few values", "1 3 8", "1.0 3.0", "error reading RainPause[8] for SiltingUpModel (minimum rainpause)"},
      // A pause is a length of time: below 0 it has no meaning (0 already
      // lets no energy carry over), and nan or inf would decide every
      // comparison alike. These name the value without the help text.
      {"negative pause", "1 3 8", "1.0 -2 8.0", path + ", [SiltingUpModel], RainPause[3]: -2 is outside 0 to inf"},
      {"nan pause", "1 3 8", "nan 3.0 8.0", path + ", [SiltingUpModel], RainPause[1]: nan is outside 0 to inf"},
      {"infinite pause", "1 3 8", "1.0 3.0 inf", path + ", [SiltingUpModel], RainPause[8]: inf is outside 0 to inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    section.codes = c.codes;
    section.pauses = c.pauses;
    // Values may run on into the next line, so with the usual switch line the case with too few
    // values would take its 0 as the pause of subbasin 8. The blank line makes that value really
    // missing.
    section.readSwitch = "";
    section.Write();
    SiltingUpRun run;
    run.Build();
    EXPECT_EQ(run.error, 10);
    // Values out of range are reported in one line, without the heading and the help text that the
    // other list errors carry. The number in RainPause[...] is the subbasin code and not the
    // position: the second value of the list 1 3 8 is RainPause[3].
    const bool range = c.message.find(" is outside ") != std::string::npos;
    EXPECT_TRUE(run.ConsoleHas(range ? c.message : "-----------------error------------\n" + c.message + kSubbasinHelp))
        << run.Console();
  }
}

TEST(SiltingUpSection, StatementBlockErrorsNameTheControlFile) {
  const std::string path = silttest::kControlFile;
  const struct {
    const char* what;
    std::string tail;
    int code;
    // Written with its level; the seven characters of "FATAL: " are cut off before the search.
    std::string message;
  } cases[] = {
      {"leading blank", " SiltingUpExpressions {X=1;Y=2;Z=3;}\n", 402,
       "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \"" + path +
           "\""},
      {"no block", "", 402,
       "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \"" + path +
           "\""},
      {"no opening bracket", "SiltingUpExpressions X=1;\n", 400,
       "FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file \"" + path +
           "\""},
      {"no closing bracket", "SiltingUpExpressions {X=1;\nY=2;\n", 401,
       "FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file \"" + path +
           "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    // Method 3 makes the constructor look for the statement block, which Section puts at the end
    // of the text as its tail. A block that does not start in the first column counts as not
    // found.
    section.method = "3";
    section.tail = c.tail;
    section.Write();
    SiltingUpRun run;
    run.Build();
    EXPECT_EQ(run.error, c.code);
    // The console shows the text without its level.
    EXPECT_TRUE(run.ConsoleHas(c.message.substr(7))) << run.Console();
  }
}

// Each positional line that cannot be read ends construction with 17 and the
// framework's entry naming its prompt and the module. A name longer than
// 2400 characters is unreadable like a missing one.
TEST(SiltingUpSection, UnreadableLineIsCode17NamingItsPrompt) {
  // Each case starts from an acceptable section and spoils one place in it, so reading gets as far
  // as that place and the prompt in the message tells which line it was.
  struct Case {
    std::string what;
    std::function<void(Section&)> spoil;
    std::string prompt;
  };
  const std::string tooLong(2401, 'n');
  const std::string dispositionPrompt = "name of the statistics for silting disposition SDISP ";
  std::vector<Case> cases = {
      {"disposition table without a method", [](Section& s) { s.method = "sdisp.sta"; s.dispositionTable = ""; },
       dispositionPrompt},
      {"disposition table after a method", [](Section& s) { s.dispositionTable = "sdisp.sta x"; }, dispositionPrompt},
      {"over-long disposition table name", [&](Section& s) { s.dispositionTable = tooLong + " 0"; },
       dispositionPrompt},
      {"runoff table", [](Section& s) { s.runoffTable = "qdsu.sta"; },
       "name of the statistics for direct runoff from silting up model (QDSU) "},
      {"read switch", [](Section& s) { s.readSwitch = "x"; }, "read control parameter for storage grids for "},
  };
  const char* gridPrompts[][2] = {
      {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
      {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
      {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
      {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
      {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "},
  };
  // A section keeps each grid's name and write code as neighbours: grid 2 has its name in entry 4
  // and its code in entry 5.
  for (std::size_t g = 0; g < std::size(gridPrompts); ++g) {
    // The index is captured by value because the function runs only after this loop has ended; the
    // long name may be captured by reference, as it lives until the end of the test.
    cases.push_back({"over-long grid name " + std::to_string(g), [&, g](Section& s) { s.grids[2 * g] = tooLong; },
                     gridPrompts[g][0]});
    cases.push_back({"write code " + std::to_string(g), [g](Section& s) { s.grids[2 * g + 1] = "x"; },
                     gridPrompts[g][1]});
  }
  const char* coefficients[] = {"A for method 2 (I_0) ",   "B for method 2 (I_inf) ", "C for method 2 (I_inf) ",
                                "D for method 2 (I_inf) ", "E for method 2 (C_v) ",   "F for method 2 (C_v) ",
                                "G for method 2 (C_v) ",   "H for method 2 (C_v) "};
  for (std::size_t k = 0; k < std::size(coefficients); ++k) {
    cases.push_back({std::string("coefficient ") + coefficients[k],
                     [k](Section& s) {
                       s.method = "2";
                       // The coefficients before the spoilt one must be readable, or the error
                       // would name an earlier letter. For k = 2 the tail is 1, 2, x and the
                       // prompt must name C.
                       for (std::size_t i = 0; i < k; ++i) s.tail += std::to_string(i + 1) + "\n";
                       s.tail += "x\n";
                     },
                     std::string("parameter ") + coefficients[k]});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Section section;
    c.spoil(section);
    section.Write();
    SiltingUpRun run;
    run.Build();
    // All these lines share one code, so only the prompt checked below tells them apart.
    EXPECT_EQ(run.error, 17);
    EXPECT_TRUE(run.ConsoleHas("error in control file, " + c.prompt + "; SiltingUpModelnot found!")) << run.Console();
  }
}

TEST(SiltingUpSection, GlacierGridsOrMissingInputGridsEndConstruction) {
  const struct {
    const char* what;
    const char* extraGrid;  // registered before construction
    int landuseLayers;      // 0: no multilayer table
    const char* removed;    // short name renamed away
    int code;
    std::string message;
  } cases[] = {
      {"glacier cell fractions", "GlacierizedCells", 0, "", 2,
       "error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier codes and "
       "glaciated cell fractions from the grid list"},
      {"glacier codes", "GlacierCodes", 0, "", 2, "error: Silting-Up module cannot be used when glacier model"},
      {"no surface storage", "", 0, "SurfStorSiltingUp", 33, "SurfStorSiltingUp not found in memory"},
      {"no soil types", "", 0, "soil_types", 33, "soil_types not found in memory"},
      {"no vegetation cover", "", 0, "vegetation_coverage_degree1", 33,
       "vegetation_coverage_degree1 not found in memory"},
      {"second land-use layer of a multilayer table", "", 2, "", 33, "landuse2 not found in memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section().Write();
    SiltingUpRun run;
    // Extra grids have to be in the pool before Build, because the constructor itself looks for
    // them.
    if (*c.extraGrid != '\0') run.domain.AddZoneCellGrid(c.extraGrid);
    // The entry is renamed and not cleared: the search by name stops at the first slot without a
    // file name, so an emptied slot would hide the grids behind it as well.
    if (*c.removed != '\0') run.domain.Entry(run.domain.Slot(c.removed)).shortName = "renamed";
    // The domain only has the grids of layer 1, so a table with two layers makes the constructor
    // ask for landuse2 in vain.
    if (c.landuseLayers > 0) run.domain.SetLanduseLayers(c.landuseLayers);
    run.Build();
    EXPECT_EQ(run.error, c.code);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

TEST(SiltingUpSection, EveryLanduseLayerOfAMultilayerTableIsBound) {
  Section().Write();
  SiltingUpRun run;
  run.domain.SetLanduseLayers(2);
  // Layer 1 is part of the domain, so only the grids of layer 2 are added. The test before shows
  // that construction fails without landuse2, so error 0 here means that it was found.
  run.domain.AddZoneCellGrid("landuse2", 3.0);
  run.domain.AddZoneCellGrid("vegetation_coverage_degree2", 0.5);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  // The count comes from the land-use table's entry and not from the number of grids in the pool.
  EXPECT_EQ(run.model->landuseLayerCount_, 2);
}

}  // namespace
