// The groundwater model's section, its tuning section, its lake settings and
// the cases in which it stays off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gw_fixture.h"

namespace {

using gwtest::GroundwaterProbe;
using gwtest::GroundwaterRun;
using gwtest::Section;

// Each of the three conditions alone switches the model off. It must then register no grid, and
// the calls of a normal run must pass without effect, so the caller need not ask first whether the
// model is active.
TEST(GroundwaterOff, RoutingOnlyResponseUnitsAndSwitchZeroLeaveThePoolAndTheStepsAlone) {
  struct Case {
    const char* name;
    bool routingOnly;
    bool responseUnits;
    const char* switchLine;
  };
  for (const Case& k : {Case{"routing only", true, false, "1"}, Case{"response units", false, true, "1"},
                        Case{"switch 0", false, false, "0"}}) {
    SCOPED_TRACE(k.name);
    Section section;
    section.switchLine = k.switchLine;
    section.controlPoint = "2 3";
    section.Write();
    GroundwaterRun run;
    // Set before Build, because the model decides during set-up whether it stays off.
    run.domain.responseUnits = k.responseUnits;
    const int used = run.domain.UsedSlots();
    gwflowclass* model = run.Build(k.routingOnly);
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(model->IsModuleActive(), 0);
    EXPECT_EQ(run.domain.UsedSlots(), used);
    // Status 1 is set on purpose: even then the step calls have to return without touching grids
    // that were never made.
    model->SetStatus(1);
    model->BeginStep(0, 0, 1, 1, 2001, 0);
    model->SolveHeads(0, 0, 1, 1, 2001, 1);
    model->EndStep(0, 0, 1, 1, 2001, 0);
    model->FlushOutputs();
    run.Finish();
    EXPECT_EQ(run.domain.UsedSlots(), used);
    // The section does name control point (2, 3), so a missing file shows that the model stopped
    // before it made any output. The line with "compiled at" is printed only for a model in use,
    // as the next test checks.
    EXPECT_FALSE(testsupport::FileExists("cp.txt"));
    EXPECT_FALSE(run.ConsoleHas("compiled at")) << run.Console();
  }
}

TEST(GroundwaterSettings, ReadsThePositionalValuesInOrder) {
  Section section;
  // The values are read by position and the words behind them are plain text, so the order of
  // these six lines is what counts. A sor-parameter of -1 is accepted.
  section.head = {"2 method", "7 maxiter", "0.25 maxerror_allowed", "0.75 alpha", "-1 sor-parameter",
                  "0 grid read parameter"};
  section.Write();
  GroundwaterRun run;
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("file gwflow, compiled at ")) << run.Console();
  EXPECT_EQ(model->Status(), 0);  // the application sets 1
  // Two layers give three elements, because index 0 is unused.
  EXPECT_EQ(model->layers_.size(), 3u);
  EXPECT_EQ(model->layers_[2].balanceFile, "bal2.asc");
}

// The first loop cuts the section after 0 to 5 of its six head lines, so each value in turn is the
// first one missing. The second part gives complete sections with one value outside its range.
// Both end with 17.
TEST(GroundwaterSettings, MissingOrNegativeValuesEndWithCode17) {
  for (int keep = 0; keep < 6; ++keep) {
    SCOPED_TRACE(keep);
    Section section;
    section.head.resize(static_cast<std::size_t>(keep));
    section.layerCount = 0;
    section.pondLine.clear();
    section.controlPoint.clear();
    section.controlFile.clear();
    // Everything after the kept lines is missing.
    std::string text = section.Text();
    // The text is cut just before the line with the number of layers, so that the kept head lines
    // are the last thing in the section. It is then written directly, since `Write` would put the
    // full section back.
    text = text.substr(0, text.find(std::to_string(section.layerCount) + "     number of layers"));
    testsupport::WriteFile(gwtest::kControlFile, text);
    GroundwaterRun run;
    run.Build();
    EXPECT_EQ(run.error, 17) << run.Console();
  }
  // No layer, or no sweep of the solver, computes nothing; the sweeps per
  // step are bounded.
  struct Case {
    int layers;
    const char* maxiter;
    const char* message;
  };
  // Both ends of the sweep range are tried, 0 and a value far above 1000000, but only the lower
  // end for the layers. The message must repeat the refused value and the range.
  const Case cases[] = {{-1, "50", "], number of layers: -1 is outside 1 to 10000"},
                        {0, "50", "], number of layers: 0 is outside 1 to 10000"},
                        {1, "0", "], maxiter: 0 is outside 1 to 1000000"},
                        {1, "1000000000", "], maxiter: 1000000000 is outside 1 to 1000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Section section;
    section.layerCount = c.layers;
    section.head[1] = std::string(c.maxiter) + " maxiter";
    section.Write();
    GroundwaterRun run;
    run.Build();
    EXPECT_EQ(run.error, 17);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

TEST(GroundwaterSettings, PondFlagLineHasThreeForms) {
  struct Case {
    const char* pondLine;
    bool pondingGrid;
    int flag;
    bool inUse;
    const char* info;
  };
  // The flag and the use of the grid are kept apart: in the second case the flag stays 1 while no
  // pond is used, because there is no grid. An empty `pondLine` stands for a section without that
  // line, which counts as 0.
  const Case cases[] = {
      {"1  Use-Pond-Flag", true, 1, true,
       "in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
      {"1  Use-Pond-Flag", false, 1, false,
       "in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
      {"0  Use-Pond-Flag", true, 0, false, "in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
      {"", true, 0, false, "in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is not present"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pondLine);
    Section section;
    section.pondLine = k.pondLine;
    section.Write();
    GroundwaterRun run;
    if (k.pondingGrid) run.domain.AddZoneCellGrid("ponding_storage", 5.0);
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(model->usePondFlag_, k.flag);
    EXPECT_EQ(model->pondGridInUse_, k.inUse);
    EXPECT_TRUE(run.ConsoleHas(k.info)) << run.Console();
    // Without the line the first layer's name is the next line.
    EXPECT_EQ(*run.domain.Entry(run.domain.Slot("gw_head_1")).fileName, "heads1.asc");
  }
}

TEST(GroundwaterSettings, ControlPointOutsideTheGridEndsWithCode8Or9) {
  struct Case {
    const char* rowColumn;
    int error;
    const char* message;
  };
  // A zero in either place means no control point, so "0 5" and "4 0" pass. The row is checked
  // before the column: "5 99" is wrong in both, yet ends with 8. A column error alone, as in "2
  // 6", gives 9.
  const Case cases[] = {
      {"0 0", 0, nullptr},
      {"0 5", 0, nullptr},
      {"4 0", 0, nullptr},
      {"5 99", 8, "row index (5) for output-cell must be between 1 and 4 (Input as row col) or 0 0 "},
      {"-1 2", 8, "row index (-1) for output-cell must be between 1 and 4 (Input as row col) or 0 0 "},
      {"2 6", 9, "column index (6) for output-cell must be between 1 and 5 (Input as row col) "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rowColumn);
    Section section;
    section.controlPoint = k.rowColumn;
    section.Write();
    GroundwaterRun run;
    run.Build();
    EXPECT_EQ(run.error, k.error) << run.Console();
    if (k.message != nullptr) {
      EXPECT_TRUE(run.ConsoleHas(std::string("in modul groundwater_flow:\n") + k.message)) << run.Console();
    }
    run.Finish();
    // No case here may leave a file: either there is no control point or set-up ended with an
    // error.
    EXPECT_FALSE(testsupport::FileExists("cp.txt"));
  }
}

TEST(GroundwaterTuning, FrozenDepthScalingFromLfOrCrLfLinesUpToTheSectionEnd) {
  struct Case {
    const char* name;
    const char* section;
    double expected;
  };
  // The search for the key ends at the first empty line, at a line of blanks only and at the next
  // header, so a key behind one of these is not seen and the default 1.0 stays. Other keys before
  // it are passed over, and blanks or a tab in front of the key do no harm.
  const Case cases[] = {
      {"none", "", 1.0},
      {"LF", "[groundwater_tuning]\nfrozenDepthScaling = 0.5\n", 0.5},
      {"CRLF", "[groundwater_tuning]\r\nfrozenDepthScaling = 0.5\r\n", 0.5},
      {"after another key", "[groundwater_tuning]\r\n  other = 3\r\n\tfrozenDepthScaling=0.5\r\n", 0.5},
      {"last line without line end", "[groundwater_tuning]\nfrozenDepthScaling = 0.5", 0.5},
      {"after an empty line", "[groundwater_tuning]\n\nfrozenDepthScaling = 0.5\n", 1.0},
      {"after a blank CRLF line", "[groundwater_tuning]\r\n \t\r\nfrozenDepthScaling = 0.5\r\n", 1.0},
      {"after the next header", "[groundwater_tuning]\nother = 1\n[next]\nfrozenDepthScaling = 0.5\n", 1.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section section;
    section.more = k.section;
    section.Write();
    GroundwaterRun run;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    // Exact comparison is fine here, as 0.5 and 1.0 have exact binary forms.
    EXPECT_EQ(model->frozenDepthScaling_, k.expected);
  }
  // A key with a word in place of its number must end the set-up instead of falling back silently
  // to the default.
  Section bad;
  bad.more = "[groundwater_tuning]\nfrozenDepthScaling = half\n";
  bad.Write();
  GroundwaterRun run;
  run.Build();
  EXPECT_EQ(run.error, 17);
  EXPECT_TRUE(run.ConsoleHas("no number after \"=\" in the line \"frozenDepthScaling = half\"")) << run.Console();
}

TEST(GroundwaterLakes, LakeSettingsAreCheckedOnlyWithALakeGrid) {
  struct Case {
    const char* name;
    bool lakeGrid;
    bool pondingGrid;
    const char* pondLine;
    const char* lakeSection;  // null: none
    int error;
    const char* message;
  };
  // The cases follow the order of the checks. Without a lake grid nothing is asked for; with one
  // the section must exist, and a switch of 0 ends the checks. After that come the pond flag
  // (214), the pond grid (28) and the method (214), where 3 is refused and 2 accepted.
  const Case cases[] = {
      {"no lake grid, no section", false, false, "0", nullptr, 0,
       "no LAKE-grid was found in groundwater_flow\nLake modelling is switched off for groundwater_flow.\n"},
      {"lake grid, no section", true, true, "1", nullptr, 17, "[lake_model]"},
      {"switch 0", true, false, "0", "0\n", 0, nullptr},
      // The method line is missing: the pond flag is checked before it is read.
      {"pond flag 0", true, true, "0", "1\n", 214,
       "\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
       "[lake_model].\npond_use must be set in groundwater_flow\nfor using the [lake_model]\n\n"},
      {"no pond grid", true, false, "1", "1\n1\n", 28,
       "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."},
      {"method 3", true, true, "1", "1\n3\n", 214, "Lake initialization method (3) not valid.\n"},
      {"method 2", true, true, "1", "1\n2\n", 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section section;
    section.pondLine = k.pondLine;
    // A null pointer leaves the whole section out, header included, which differs from a section
    // whose switch is 0.
    if (k.lakeSection != nullptr) section.more = std::string("[lake_model]\n") + k.lakeSection;
    section.Write();
    GroundwaterRun run;
    if (k.lakeGrid) run.domain.AddZoneCellGrid("lake_codes", 1.0);
    if (k.pondingGrid) run.domain.AddZoneCellGrid("ponding_storage", 0.0);
    GroundwaterProbe* model = run.Build();
    EXPECT_EQ(run.error, k.error) << run.Console();
    if (k.message != nullptr) {
      EXPECT_TRUE(run.ConsoleHas(k.message)) << run.Console();
    }
    // The name is turned into a string because comparing two `const char*` would compare
    // addresses, not text.
    if (std::string(k.name) == "method 2") {
      EXPECT_EQ(model->lakeSwitch_, 1);
      EXPECT_EQ(model->lakeMethod_, 2);
    }
  }
}

}  // namespace

namespace {

// Solver settings that cannot converge or are no numbers end with 17,
// naming the section, the key and the value.
TEST(GroundwaterSettings, RefusesImpossibleSolverSettingsWithCode17) {
  struct Case {
    std::size_t row;
    const char* line;
    const char* more;
    const char* message;
  };
  // `row` is the head line that gets replaced. The two tuning cases put the same valid line back
  // at row 0, so the fault lies in `more` alone. The limits are 0 for the allowed error and the
  // scaling, and 2 as the upper end of the sor-parameter, so 2.5 is refused. In the head nan and
  // inf are reported as not finite, while nan in the tuning section is reported as outside the
  // range.
  const Case cases[] = {
      {2, "-0.25 maxerror_allowed", "", "], maxerror_allowed: -0.25 is outside 0 to inf"},
      {2, "nan maxerror_allowed", "", "], maxerror_allowed: nan is not a finite number"},
      {3, "inf alpha", "", "], alpha: inf is not a finite number"},
      {4, "2.5 sor-parameter", "", "], sor-parameter: 2.5 is outside -inf to 2"},
      {0, "2 method", "[groundwater_tuning]\nfrozenDepthScaling = -1e300\n",
       "[groundwater_tuning], frozenDepthScaling: -1e+300 is outside 0 to inf"},
      {0, "2 method", "[groundwater_tuning]\nfrozenDepthScaling = nan\n", "frozenDepthScaling: nan is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Section section;
    section.head = {"2 method", "7 maxiter", "0.25 maxerror_allowed", "0.75 alpha", "-1 sor-parameter",
                    "0 grid read parameter"};
    // Replaces one line of a head that is valid otherwise, so the code and the message can only
    // come from that value.
    section.head[c.row] = c.line;
    section.more = c.more;
    section.Write();
    GroundwaterRun run;
    run.Build();
    EXPECT_EQ(run.error, 17);
    EXPECT_TRUE(run.ConsoleHas(c.message)) << run.Console();
  }
}

}  // namespace
