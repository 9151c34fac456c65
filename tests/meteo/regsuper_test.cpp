// The regional superposition: input x factor of the cell's region x weight
// of the region layer, summed over the components and the layers; the
// section and its checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "superposition_run.h"
#include "support/test_support.h"
#include "thread_counts.h"
#include "support/tools.h"

namespace {

using testing::HasSubstr;

// Factor 0.3 for region 1 and 0.7 for region 2. Where the input tin is 10, a cell fully in region
// 1 gets 3 and one fully in region 2 gets 7, the values many tests below expect.
const std::string kOneComponent = "  entityinputgrid = tin; regions = 1, 2; weights = 0.3, 0.7;\n";

// The codes are doubles because the region grids hold doubles, which lets a case use a code such
// as 2.9.
struct CellCase {
  int r, c;
  double region1, weight1, region2, weight2;
  double expected;  // 10 x factor(region) x weight, summed over the layers
};

// The two layers treat an unusable code differently. In layer 1 it leaves the cell at 0 even when
// layer 2 names a valid region: cell 5,5 would get 10 x 0.7 x 1.0 = 7 if layer 2 counted alone. In
// layer 2 it only drops that layer's term, so 5,7 keeps its 7.
TEST(RegionalSuperposition, SumsInputTimesRegionFactorTimesLayerWeight) {
  // Factors 0.3 for region 1 and 0.7 for region 2, input 10.
  const CellCase cells[] = {
      {5, 1, 2, 1.0, 0, 0.0, 7.0},     // region 2 alone
      {5, 2, 1, 0.5, 0, 0.5, 1.5},     // layer-2 code 0: layer 1 only
      {5, 3, 1, 0.5, 2, 0.5, 5.0},     // 1.5 + 10 x 0.7 x 0.5
      {5, 4, 2, 0.25, 1, 0.75, 4.0},   // 1.75 + 2.25
      {5, 5, 0, 1.0, 2, 1.0, 0.0},     // no region: keeps 0
      {5, 6, 7, 1.0, 2, 1.0, 0.0},     // a code without region index: keeps 0
      {5, 7, 2, 1.0, 9, 1.0, 7.0},     // layer-2 code without index adds nothing
      {4, 1, 2.9, 1.0, 0, 0.0, 7.0},   // codes are truncated
  };
  // The lambda changes the pool before the model is built from the section, so the model meets
  // these grids from the start.
  Superposed run(SuperpositionSection(1, EntityBlock("sup", kOneComponent)), [&](Superposed& s) {
    for (const CellCase& k : cells) {
      s.Set("regression_regions", k.r, k.c, k.region1);
      s.Set("regression_weights1", k.r, k.c, k.weight1);
      s.Set("regression_regions2", k.r, k.c, k.region2);
      s.Set("regression_weights2", k.r, k.c, k.weight2);
    }
  });
  // An ASSERT, because the entity and output grid used below exist only after the section was read
  // without error.
  ASSERT_EQ(run.code, 0) << run.console.Text();
  ASSERT_EQ(run.model->EntityCount(), 1);
  run.Step();
  double** out = run.Grid("sup");
  ASSERT_NE(out, nullptr);
  // A tolerance instead of equality: factors such as 0.3 and 0.7 have no exact binary form, and
  // the sum carries their rounding.
  for (const CellCase& k : cells) EXPECT_NEAR(out[k.r][k.c], k.expected, 1e-12) << k.r << "," << k.c;
  EXPECT_EQ(out[6][1], -9999.0);  // outside the basin
  EXPECT_EQ(*run.pool->Slot(run.model->Entity(0).OutputSlot()).fileName, "sup.asc");
}

// The components also spell their lists with commas, spaces, semicolons and a tab, so the test
// fails if the reader stops accepting one of these separators.
TEST(RegionalSuperposition, RegionalInputsMeetByTheirLayerWeights) {
  // Each input interpolated for its region: 10 in region 1, 20 in region 2;
  // a cell 60 % in region 1 and 40 % in region 2 gets 0.6 x 10 + 0.4 x 20.
  const std::string components =
      "  entityinputgrid = tin; regions = 1 2; weights = 1 0;\n"
      "  entityinputgrid = tin2;\n  regions = 1;2;\n  weights = 0\t1;\n";
  // In cell 5,1 tin adds 10 x 1 x 0.6 = 6 and tin2 adds 20 x 1 x 0.4 = 8. The zero factors remove
  // the other two products, which leaves 14.
  Superposed run(SuperpositionSection(1, EntityBlock("sup", components)), [](Superposed& s) {
    s.Set("regression_weights1", 5, 1, 0.6);
    s.Set("regression_regions2", 5, 1, 2);
    s.Set("regression_weights2", 5, 1, 0.4);
    // Only the layer-1 code changes here, so the cell lies wholly in region 2 and takes tin2's 20
    // alone.
    s.Set("regression_regions", 5, 2, 2);
  });
  ASSERT_EQ(run.code, 0) << run.console.Text();
  // Each repeated entityinputgrid keyword opens a further component of the same entity.
  ASSERT_EQ(run.model->Entity(0).Components().size(), 2u);
  run.Step();
  EXPECT_NEAR(run.Grid("sup")[5][1], 14.0, 1e-12);
  EXPECT_NEAR(run.Grid("sup")[5][2], 20.0, 1e-12);
  EXPECT_NEAR(run.Grid("sup")[3][5], 10.0, 1e-12);
}

// An ASCII grid of the fixture's 7 x 9 cells, nodata outside the basin.
void WriteAsciiGrid(const std::string& path, const Superposed& run, double** grid) {
  // 17 significant digits let a double survive the way through text unchanged, so the writing adds
  // no difference of its own.
  std::ostringstream text;
  text.precision(17);
  // The size is fixed here and must match the loops below. Row 1 is written first because this
  // format starts with the top row.
  text << "ncols 9\nnrows 7\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= 7; ++r) {
    for (int c = 1; c <= 9; ++c) text << (run.pool->InBasin(r, c) ? grid[r][c] : -9999.0) << " ";
    text << "\n";
  }
  testsupport::WriteFile(path, text.str());
}

TEST(RegionalSuperposition, AgreesWithGdalCalcOnTheSameGrids) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_translate"); TARVEL_NEED_PROGRAMS("python3-gdal", "gdal_calc.py");
  Superposed run(SuperpositionSection(1, EntityBlock("sup", "  entityinputgrid = tin; regions = 1, 2; weights = "
                                                            "0.3, 0.7;\n  entityinputgrid = tin2; regions = 1, 2; "
                                                            "weights = 1.5, 0.5;\n")),
                 [](Superposed& s) {
                   for (int r = 1; r <= 7; ++r)
                     for (int c = 1; c <= 9; ++c) {
                       // The codes alternate like a chessboard: 1 + (1 + 1) % 2 = 1 in cell 1,1
                       // and 2 in cell 1,2, so both factors occur in each row.
                       s.Set("regression_regions", r, c, 1 + (r + c) % 2);
                       // This weight and the layer-2 weight below add up to 1: column 3 has 0.3
                       // and 0.7, column 9 has 0.9 and 0.1.
                       s.Set("regression_weights1", r, c, 0.1 * c);
                       s.Set("regression_regions2", r, c, (r * c) % 3);  // 0: no second region
                       s.Set("regression_weights2", r, c, 1 - 0.1 * c);
                       s.Set("tin", r, c, r * 1.5 - c);
                     }
                 });
  ASSERT_EQ(run.code, 0) << run.console.Text();
  run.Step();
  // Letter k stands for grid k of names, and the formula below relies on that order: C and D are
  // code and weight of layer 1, E and F those of layer 2. Reordering one list alone would silently
  // change the formula.
  const char* letters[] = {"A", "B", "C", "D", "E", "F"};
  const char* names[] = {"tin", "tin2", "regression_regions", "regression_weights1", "regression_regions2",
                         "regression_weights2"};
  std::string command = "gdal_calc.py --quiet --type=Float64 --NoDataValue=-9999 --outfile=oracle.tif";
  for (int k = 0; k < 6; ++k) {
    WriteAsciiGrid(std::string(names[k]) + ".asc", run, run.Grid(names[k]));
    command += std::string(" -") + letters[k] + " " + names[k] + ".asc";
  }
  // The factor of region index k of layer l: the region code grid selects it.
  command +=
      " --calc='A*((C==1)*0.3+(C==2)*0.7)*D + A*((E==1)*0.3+(E==2)*0.7)*F"
      " + B*((C==1)*1.5+(C==2)*0.5)*D + B*((E==1)*1.5+(E==2)*0.5)*F' >/dev/null"
      " && gdal_translate -q -of AAIGrid oracle.tif oracle.asc";
  // The two programs are joined by &&, so a failure of either one gives a nonzero result here.
  ASSERT_EQ(testsupport::RunCommand(command), 0) << command;
  std::istringstream oracle(testsupport::ReadFile("oracle.asc"));
  // Skips the header up to its last keyword, whose value is read next. Without that keyword the
  // loop uses up the text, and the first read of a cell below fails.
  for (std::string word; oracle >> word && word != "NODATA_value";) {
  }
  double nodata = 0.0;
  oracle >> nodata;
  double** out = run.Grid("sup");
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 9; ++c) {
      double expected = 0.0;
      // Cells outside the basin are read too, though not compared, because skipping one would
      // shift all later values against their cells.
      ASSERT_TRUE(oracle >> expected);
      // GDAL reads decimal ASCII grids in single precision.
      if (run.pool->InBasin(r, c)) { EXPECT_NEAR(out[r][c], expected, 1e-5) << r << "," << c; }
    }
}

// With nothing to add, basin cells hold 0 and not the nodata value, whether their region code is
// usable (3,5) or 0 (5,1).
TEST(RegionalSuperposition, EntityWithoutComponentsIsZero) {
  Superposed run(SuperpositionSection(1, EntityBlock("empty", "")), [](Superposed& s) {
    s.Set("regression_regions", 5, 1, 0);
  });
  ASSERT_EQ(run.code, 0) << run.console.Text();
  run.Step();
  EXPECT_EQ(run.Grid("empty")[5][1], 0.0);
  EXPECT_EQ(run.Grid("empty")[3][5], 0.0);
}

TEST(RegionalSuperposition, TwoEntitiesHaveTheirOwnGridsAndTables) {
  Superposed run(SuperpositionSection(2, EntityBlock("first", kOneComponent, "1001") +
                                             EntityBlock("second", "  entityinputgrid = tin2; regions = 1, 2; "
                                                                   "weights = 2, 4;\n", "1001")));
  ASSERT_EQ(run.code, 0) << run.console.Text();
  ASSERT_EQ(run.model->EntityCount(), 2);
  // With a shared slot the second entity would overwrite the result of the first.
  EXPECT_NE(run.model->Entity(0).OutputSlot(), run.model->Entity(1).OutputSlot());
  for (int hour = 1; hour <= 2; ++hour) {
    run.Step(hour);
    run.model->WriteOutput();
  }
  // The statistics are flushed before the table files are read below.
  run.model->FlushStatistics();
  // Exact equality holds because 10 x 0.3 rounds to exactly 3.0 in double precision.
  EXPECT_EQ(run.Grid("first")[3][5], 3.0);   // region 1 everywhere: 10 x 0.3
  EXPECT_EQ(run.Grid("second")[3][5], 40.0);  // 20 x 2
  // One line per step with the mean, 3 and 40 everywhere, under a header
  // naming the entity.
  const struct {
    const char* file;
    const char* header;
    const char* line;
  } tables[] = {{"first_stat.txt", "\nfirst_submodel:RegionalSuperposition\n", "2020\t 6\t 1\t 2\t3.000\n"},
                {"second_stat.txt", "\nsecond_submodel:RegionalSuperposition\n", "2020\t 6\t 1\t 2\t40.000\n"}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.file);
    const std::string text = testsupport::ReadFile(t.file);
    EXPECT_THAT(text, HasSubstr(t.header));
    EXPECT_THAT(text, HasSubstr(t.line));
  }
}

TEST(RegionalSuperposition, OnlyCellsOfThisProcessAreComputed) {
  // One process: the cells whose "MPIRegions" value is 0.
  Superposed run(SuperpositionSection(1, EntityBlock("sup", kOneComponent)), [](Superposed& s) {
    // The grid is added during preparation, before the model is built, and marks the basin as
    // belonging to process 0 except for the one cell set next.
    s.pool->AddGrid("MPIRegions", 0.0);
    s.Set("MPIRegions", 5, 2, 1.0);
  });
  ASSERT_EQ(run.code, 0);
  run.Step();
  EXPECT_EQ(run.Grid("sup")[5][1], 3.0);
  // A cell of another process stays at 0, neither computed (3) nor set to nodata.
  EXPECT_EQ(run.Grid("sup")[5][2], 0.0);
}

TEST(RegionalSuperposition, SameGridWithOneAndFourThreads) {
  // Each thread count builds its own fixture and model, so the second run cannot pass by finding
  // the results of the first.
  auto grids = WithOneAndFourThreads([] {
    Superposed run(SuperpositionSection(1, EntityBlock("sup", kOneComponent)), [](Superposed& s) {
      for (int r = 1; r <= 7; ++r)
        for (int c = 1; c <= 9; ++c) {
          s.Set("regression_regions", r, c, 1 + (r + c) % 2);
          s.Set("regression_weights1", r, c, 0.1 * c);
          // The region that layer 1 does not name: cell 1,1 has code 1 there and 2 here, so both
          // layers contribute in the basin.
          s.Set("regression_regions2", r, c, 2 - (r + c) % 2);
          s.Set("regression_weights2", r, c, 1 - 0.1 * c);
          s.Set("tin", r, c, r * 1.5 - c);
        }
    });
    run.Step();
    // The values are copied out because the grids belong to run, which ends with the lambda.
    std::vector<double> values;
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 9; ++c) values.push_back(run.Grid("sup")[r][c]);
    return values;
  });
  // Compared without tolerance: a cell's sum depends on its own inputs only, so sharing the cells
  // among threads must not change a single bit.
  EXPECT_EQ(grids[0], grids[1]);
}

// Each case breaks one thing. Code 134 stands for the region list, 135 for the weights, 133 for
// the missing entity count, 17 for an unclosed entity or one without output grid, and 33 for a
// grid not in the pool.
TEST(RegionalSuperposition, SectionErrors) {
  const std::string swapped = "  entityinputgrid = tin; regions = 2, 1; weights = 0.3, 0.7;\n";
  const struct {
    const char* what;
    std::string section;
    // Maps a region code, used as position, to its region index, followed by the number of
    // regions. In {{0, 0, 0, 1, 0, 2}, 2} code 3 has index 1 and code 5 index 2, while code 4 has
    // index 0 and is refused.
    RegionTable table;
    int code;
    // Matched character by character within the console text, spelling and line breaks included,
    // so it changes only together with the code that prints it.
    const char* message;
  } cases[] = {
      {"codes out of order", SuperpositionSection(1, EntityBlock("sup", swapped)), {}, 134,
       "\nerror reading regions in RegionalSuperposition entity: sup, inputgrid tin\nregion on position 1 in the "
       "region list should have value 1\nbut was read as 2\nAll regions must be listet in ascending order here\n"
       "regardless of their actual weight for this superposition instance\n"},
      {"code of no region",
       SuperpositionSection(1, EntityBlock("sup", "  entityinputgrid = tin; regions = 3, 4; weights = 1, 1;\n")),
       {{0, 0, 0, 1, 0, 2}, 2}, 134,
       "\nregion on position 2 was read as 4\nThere is now region with this code in the region grid\n\nOnly the "
       "region codes from the region grid must be listet in ascending order here\n"},
      {"three codes",
       SuperpositionSection(1, EntityBlock("sup", "  entityinputgrid = tin; regions = 1, 2, 3; weights = 1;\n")),
       {}, 134, "\nThe number of regions here (3) does not equal the number of\nregions in the regiongrid (2)\n"},
      {"three weights",
       SuperpositionSection(1, EntityBlock("sup", "  entityinputgrid = tin; regions = 1, 2; weights = 1 2 3;\n")),
       {}, 135,
       "\nerror reading weights for regions in RegionalSuperposition entity: sup, inputgrid tin\nThe number of "
       "regions (2) does not equal the number of weights (3)\n"},
      {"no keyword", "[RegionalSuperposition]\n1\n60\nEntities = 1;\n", {}, 133,
       "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
      {"unclosed entity", SuperpositionSection(1, "sup {\n" + kOneComponent), {}, 17,
       "error in control file, [RegionalSuperposition]; (EOF)not found!"},
      {"missing input grid",
       SuperpositionSection(1, EntityBlock("sup", "  entityinputgrid = rain; regions = 1, 2; weights = 1, 1;\n")),
       {}, 33, "rain not found in memory"},
      {"no output grid", SuperpositionSection(1, "sup {\n" + kOneComponent + "}\n"), {}, 17,
       "error in control file, outputgrid of entity sup in ; RegionalSuperpositionnot found!"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Superposed run(k.section, {}, k.table);
    EXPECT_EQ(run.code, k.code);
    EXPECT_THAT(run.console.Text(), HasSubstr(k.message));
  }
}

TEST(RegionalSuperposition, LayerGridsOfEveryRegionAreRequired) {
  // Two regions need the second layer's grids.
  Superposed run(SuperpositionSection(1, EntityBlock("sup", kOneComponent)),
                 [](Superposed& s) { s.pool->ReleaseGrid(s.pool->FindGrid("regression_weights2")); });
  // The gap is reported while the model is built, before any step runs, with the same code as a
  // missing input grid.
  EXPECT_EQ(run.code, 33);
  EXPECT_THAT(run.console.Text(), HasSubstr("regression_weights2 not found in memory"));
}

TEST(RegionalSuperposition, FullPoolIs12) {
  // The filler grids take every slot that is left, so the model finds none for the entity's output
  // grid. The loop ends once the first free slot lies beyond the last valid one.
  Superposed run(SuperpositionSection(1, EntityBlock("sup", kOneComponent)), [](Superposed& s) {
    while (FirstFreeGridSlot(s.pool->GridPoolArray()) <= kGridPoolLastSlot) s.pool->AddGrid("filler", 0.0);
  });
  EXPECT_EQ(run.code, 12);
  EXPECT_THAT(run.console.Text(), HasSubstr("no free grid anymore, allowed number of grids is 1000!"));
}

TEST(RegionalSuperposition, OffOrWithoutSectionDoesNothing) {
  // A switch of 0 and an absent section both count as success with no entities, not as an error.
  for (const std::string& section : {std::string("[RegionalSuperposition]\n0\n60\n"), std::string()}) {
    Superposed run(section);
    ASSERT_EQ(run.code, 0);
    EXPECT_EQ(run.model->IsModuleActive(), 0);
    EXPECT_EQ(run.model->EntityCount(), 0);
    // Nothing is checked after these calls: they only have to return normally with no entity
    // present, since a caller may make them without asking whether the module is active.
    run.Step();
    run.model->WriteOutput();
  }
}

}  // namespace
