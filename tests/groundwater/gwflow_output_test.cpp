// The control-point series of the groundwater model: the file head, the
// records of the heads around the control cell, and the buffered appends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "gw_fixture.h"

namespace {

using gwtest::GroundwaterProbe;
using gwtest::GroundwaterRun;
using gwtest::kColumns;
using gwtest::kRows;
using gwtest::Section;

std::size_t CountOf(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Heads 100 l + 10 r + c in every held cell, baseflow r c / 1000.
void SetKnownHeads(GroundwaterRun& run) {
  for (int l = 1; l <= 2; ++l)
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) run.model->layers_[static_cast<std::size_t>(l)].heads.rows[r][c] = 100.0 * l + 10.0 * r + c;
  double** const baseflow = run.domain.Data("baseflow");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) baseflow[r][c] = r * c / 1000.0;
}

TEST(GroundwaterControlPoint, FileHeadNamesTheCellAndSixColumnsPerLayer) {
  Section section;
  section.controlPoint = "2 3";
  section.Write();
  GroundwaterRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_EQ(testsupport::ReadFile("cp.txt"),
            "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][3][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t"
            "[lr: 1, up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t"
            "[lr: 2, down]\t\n");
  // Nothing buffered: the end of the run adds nothing.
  run.model->SetStatus(1);
  run.model->FlushOutputs();
  run.Finish();
  EXPECT_EQ(CountOf(testsupport::ReadFile("cp.txt"), "\n"), 1u);
}

TEST(GroundwaterControlPoint, EdgeNeighboursAreMinus8888AndTheFirstColumnHasNoDownValue) {
  struct Case {
    const char* cell;
    const char* line;
    bool firstColumnInside = false;
  };
  const Case cases[] = {
      // Column 1 of the test domain lies outside it, except here.
      {"2 1", "2001\t1\t2\t3\t121\t111\t122\t131\t-8888\t0\t221\t211\t222\t231\t-8888\t0\n", true},
      {"1 2", "2001\t1\t2\t3\t112\t-8888\t113\t122\t111\t0.001\t212\t-8888\t213\t222\t211\t0.001\n"},
      {"4 5", "2001\t1\t2\t3\t145\t135\t-8888\t-8888\t144\t0.016\t245\t235\t-8888\t-8888\t244\t0.016\n"},
      {"3 3", "2001\t1\t2\t3\t133\t123\t134\t143\t132\t0.006\t233\t223\t234\t243\t232\t0.006\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cell);
    Section section;
    section.controlPoint = k.cell;
    section.Write();
    GroundwaterRun run(2, {}, gwtest::Shape{4, 5, !k.firstColumnInside, 100.0});
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    SetKnownHeads(run);
    run.model->currentDate_ = {45, 3, 2, 1, 2001};
    run.model->RecordControlPointFluxes();
    run.model->SetStatus(1);
    run.model->FlushOutputs();
    const std::string text = testsupport::ReadFile("cp.txt");
    EXPECT_EQ(text.substr(text.find('\n') + 1), k.line);
  }
}

TEST(GroundwaterControlPoint, FullBufferIsAppendedOnceAndAFlushEmptiesIt) {
  Section section;
  section.controlPoint = "2 3";
  section.Write();
  GroundwaterRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  GroundwaterProbe& model = *run.model;
  // 2097152 / ((6 n + 1) 8 + 40) records for n = 2.
  ASSERT_EQ(model.controlPointCapacity_, 14563);
  model.currentDate_ = {0, 1, 1, 1, 2001};
  for (int k = 0; k < 14562; ++k) model.RecordControlPointFluxes();
  EXPECT_EQ(CountOf(testsupport::ReadFile("cp.txt"), "\n"), 1u);
  model.RecordControlPointFluxes();
  EXPECT_EQ(model.controlPointCount_, 0);
  EXPECT_EQ(CountOf(testsupport::ReadFile("cp.txt"), "\n"), 14564u);
  // (6 n + 5) count 8 bytes.
  EXPECT_TRUE(run.ConsoleHas("write cp.txt(1980568 of 2097152 buffer-bytes)")) << run.Console().substr(0, 2000);

  model.RecordControlPointFluxes();
  model.SetStatus(1);
  model.FlushOutputs();
  EXPECT_EQ(CountOf(testsupport::ReadFile("cp.txt"), "\n"), 14565u);
  EXPECT_TRUE(run.ConsoleHas("write cp.txt(136 of 2097152 buffer-bytes)"));
  const std::size_t writes = CountOf(run.Console(), "write cp.txt");
  model.FlushOutputs();
  run.Finish();
  EXPECT_EQ(CountOf(run.Console(), "write cp.txt"), writes);
  EXPECT_EQ(CountOf(testsupport::ReadFile("cp.txt"), "\n"), 14565u);
}

TEST(GroundwaterControlPoint, CellOutsideTheDomainGetsNoFile) {
  Section section;
  section.controlPoint = "3 1";
  section.Write();
  GroundwaterRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("the control point (3, 1) lies outside the model domain; no control point file is written"))
      << run.Console();
  run.model->RecordControlPointFluxes();
  run.model->SetStatus(1);
  run.model->FlushOutputs();
  run.Finish();
  EXPECT_FALSE(testsupport::FileExists("cp.txt"));
}

TEST(GroundwaterControlPoint, ReleaseWritesWhatIsBufferedOnlyForAnActiveModel) {
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    Section section;
    section.controlPoint = "2 3";
    section.Write();
    GroundwaterRun run;
    run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    run.model->RecordControlPointFluxes();
    run.model->SetStatus(status);
    run.Finish();
    EXPECT_EQ(CountOf(testsupport::ReadFile("cp.txt"), "\n"), status == 1 ? 2u : 1u);
  }
}

TEST(GroundwaterControlPoint, FileThatCannotBeMadeOrOpenedEndsWithCode62Or65) {
  {
    Section section;
    section.controlPoint = "2 3";
    section.controlFile = "no_such_dir/cp.txt";
    section.Write();
    GroundwaterRun run;
    run.Build();
    EXPECT_EQ(run.error, 62);
    EXPECT_TRUE(run.ConsoleHas("error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"))
        << run.Console();
  }
  Section section;
  section.controlPoint = "2 3";
  section.Write();
  GroundwaterRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.model->controlPointFile_ = "no_such_dir/cp.txt";
  run.model->RecordControlPointFluxes();
  try {
    run.model->FlushOutputs();
    ADD_FAILURE() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 65);
  }
  EXPECT_TRUE(run.ConsoleHas("error opening file no_such_dir/cp.txt")) << run.Console();
}

// "baseflow" is the soil's grid: the soil writes it once per step, the
// groundwater model's step end does not write it again (a second file, or a
// second addition to a sum or mean). The model's own grids it writes.
TEST(GroundwaterOutputs, StepEndWritesTheLayerGridsButNotTheSoilsBaseflow) {
  Section section;
  section.layers = {{"heads1.asc", "1", "fx1.asc", "0", "fy1.asc", "0", "bal1.asc", "1"}};
  section.Write();
  GroundwaterRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  run.domain.Entry(run.domain.Slot("baseflow")).unitsDigit = 1;
  for (const char* name : {"baseflow.asc", "heads1.asc", "bal1.asc"}) std::remove(name);
  run.model->SetStatus(1);
  gwtest::Steps(*run.model, 1, 1);
  EXPECT_TRUE(testsupport::FileExists("heads1.asc"));
  EXPECT_TRUE(testsupport::FileExists("bal1.asc"));
  EXPECT_FALSE(testsupport::FileExists("baseflow.asc"));
}

// The budget file is made at set-up with its three header lines: a name per
// layer, subbasin (the basin last) and term, the pumping appended, the
// legend, the areas; a line per step follows when the buffer is written.
TEST(GroundwaterOutputs, BudgetFileNamesEveryTermOfEveryLayerAndSubbasin) {
  Section section;
  section.Write();
  gwtest::Shape shape;
  shape.zones = 2;
  GroundwaterRun run(2, {}, shape);
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const std::string head = testsupport::ReadFile("groundwater_budget.txt");
  const std::string first = head.substr(0, head.find('\n'));
  EXPECT_EQ(first.substr(0, 65), "YY\tMM\tDD\tHH\tL1_1_dS[m3]\tL1_1_edge[m3]\tL1_1_fixh[m3]\tL1_1_fixq[m3]");
  EXPECT_NE(first.find("\tL1_2_solver[m3]\tL1_basin_dS[m3]\t"), std::string::npos) << first;
  // The groups of every layer as they stood, then the pumping of every
  // layer and subbasin.
  EXPECT_NE(first.find("\tL2_basin_solver[m3]\tL1_1_pump[m3]\tL1_2_pump[m3]\tL1_basin_pump[m3]\tL2_1_pump[m3]\t"),
            std::string::npos) << first;
  const std::string last = "\tL2_basin_pump[m3]";
  EXPECT_EQ(first.substr(first.size() - last.size()), last);
  EXPECT_EQ(CountOf(first, "\t"), 3u + 2u * 3u * 9u);
  EXPECT_EQ(CountOf(head, "\n"), 3u);
  // Columns 2..3 and 4..5 of the 4 x 5 domain: 8 cells of 1 ha each.
  EXPECT_NE(head.find("--\t--\t--\t--\t80000\t"), std::string::npos) << head;
  EXPECT_NE(head.find("\t160000\n"), std::string::npos) << head;
  run.model->SetStatus(1);
  gwtest::Steps(*run.model, 2);
  EXPECT_EQ(CountOf(testsupport::ReadFile("groundwater_budget.txt"), "\n"), 3u);
  run.model->FlushOutputs();
  EXPECT_EQ(CountOf(testsupport::ReadFile("groundwater_budget.txt"), "\n"), 5u);
  EXPECT_EQ(gwtest::ReadBudget("groundwater_budget.txt").rows.size(), 2u);
}

}  // namespace
