// Glaciers and permafrost in the snow model: "[ice_firn]" and "[permafrost]"
// with their refusals, the glacier grids and firn stack, the per-subbasin
// glacier shares, the glacier path of the cell loop, the permafrost counters,
// and the snow section of the storage state file.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "snow_fixture.h"

namespace {

using snowtest::InDomain;
using snowtest::kColumns;
using snowtest::kNodata;
using snowtest::kRows;
using G = schneemodellklasse::GlacierGridId;
using CellValue = std::function<double(int, int)>;
using snowtest::IceFirnRows;
using snowtest::Section;

// The glacier: two cells of subbasin 1; subbasin 2 has none.
constexpr int kRow = 3, kIceColumn = 2, kOtherColumn = 3;
// Rows and columns count from 1, as in the grid loops below, so the glacier lies at (3,2) and
// (3,3).
bool IsGlacierCell(int r, int c) { return r == kRow && (c == kIceColumn || c == kOtherColumn); }

// The lambda keeps its own copy of v, so the function can be stored in a setup and called later,
// when the grid is filled. Cells outside the domain get nodata instead of v.
CellValue Everywhere(double v) {
  return [v](int r, int c) { return InDomain(r, c) ? v : kNodata; };
}

// Writes the six header lines, then the cells row by row, with a blank between columns and a line
// break after the last one. The header names -9999 as nodata, so a cell counts as missing to a
// reader only if it carries exactly that number.
std::string AsciiGrid(const CellValue& value) {
  std::ostringstream text;
  text << "ncols " << kColumns << "\nnrows " << kRows
       << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) text << value(r, c) << (c < kColumns ? " " : "\n");
  return text.str();
}

// A snow model (method 1 unless said) with glaciers on the two glacier cells.
struct GlacierSetup {
  int snowMethod = 1;
  int glacierMethod = 11;
  // The vector index is the row number that the tests and their messages use: index 1 holds the
  // method, 22 the statistic file, 25 to 27 the free lines. Removing a row from the middle would
  // shift the later ones.
  std::vector<std::string> iceFirn;
  std::string extraSections;
  std::string step = "60";
  // The key is the grid's name in the domain, and the file name is the key plus ".asc". A test
  // replaces or erases an entry before GlacierRun is built, since the run copies the values into
  // the domain just once.
  std::map<std::string, CellValue> grids;
  bool withIceFirnSection = true;

  // Builds a setup that constructs without error; a test then changes what it wants to examine.
  // The [ice_firn] rows come from the method passed here, so another method needs another setup,
  // not a later change of a field.
  explicit GlacierSetup(int method) : glacierMethod(method), iceFirn(IceFirnRows(method)) {
    const CellValue fraction = [](int r, int c) { return InDomain(r, c) ? (IsGlacierCell(r, c) ? 1.0 : 0.0) : kNodata; };
    // Methods above 10 are the dynamic ones: they take a glacier fraction and a glacier code per
    // cell. The static ones take the single grid ice_firn, where 1 means ice and 2 means firn.
    if (method > 10) {
      grids["GlacierizedCells"] = fraction;
      // Both glacier cells carry code 7 and so form one glacier. Domain cells without glacier get
      // nodata here, not 0.
      grids["GlacierCodes"] = [](int r, int c) { return IsGlacierCell(r, c) ? 7.0 : kNodata; };
    } else {
      grids["ice_firn"] = fraction;
    }
    // The radiation grid must exist for these methods; without it construction ends with code 33,
    // as the refusal test shows for method 2.
    if (method == 2 || method == 12 || method == 13) grids["global_radiation"] = Everywhere(100.0);
    // The base weather is dry and below 0 deg C, so nothing falls and nothing melts until a test
    // overrides these grids.
    grids["precipitation"] = Everywhere(0.0);
    grids["temperature"] = Everywhere(-2.0);
    grids["temperature_night"] = Everywhere(-4.0);
    grids["wind_speed"] = Everywhere(2.0);
  }
};

struct GlacierRun {
  // The order matters: the control section and the input grids have to be in place before Build,
  // because the model reads its settings and looks up its grids while it is constructed. The extra
  // sections follow [ice_firn] in the text.
  explicit GlacierRun(const GlacierSetup& setup) {
    std::string tail = setup.withIceFirnSection ? Section("[ice_firn]", setup.iceFirn) : "";
    snowtest::WriteSection(snowtest::DefaultRows(setup.snowMethod), tail + setup.extraSections, "1", setup.step);
    for (const auto& [name, value] : setup.grids) run.domain.AddGrid(name + ".asc", name, value);
    run.domain.SetLanduseAlbedo(0.2);
    model = run.Build();
    // After a refusal the inputs are not bound and the model may be null, so a test has to check
    // run.error before it uses Glacier, Out or Step.
    if (model != nullptr && run.error == 0) model->BindSnowInputs(0);
  }
  // The row pointer is fetched anew at each call, so it is null for a grid the chosen method does
  // not allocate, and indexing it is valid only for an allocated one.
  double** Glacier(G id) { return model->glacierGrids_[id].rows; }
  double** Out(schneemodellklasse::SnowGridId id) { return model->grids_[id].rows; }
  double** In(const std::string& name) { return run.domain.Grid(name); }
  // Runs one model step whose length comes from the setup's step. The date is by default 10 June,
  // and repeated calls do not advance it; a test that needs a running calendar passes day and
  // month itself.
  void Step(int day = 10, int month = 6) { model->SnowTimestep(0, 12, day, month, 2001); }

  snowtest::SnowRun run;
  snowtest::SnowProbe* model = nullptr;
};

// Each case starts from a complete setup, spoils one thing and expects the matching error code
// together with a piece of the console message. A case that spoiled two things could stop at the
// wrong refusal.
TEST(GlacierSettings, RefusalsEndConstructionWithTheirCodeAndMessage) {
  struct Case {
    const char* what;
    int method;
    std::function<void(GlacierSetup&)> change;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"method 3", 11, [](GlacierSetup& s) { s.iceFirn[1] = "3"; }, 80, "Method for glacier melt must be 1"},
      {"row 25", 11, [](GlacierSetup& s) { s.iceFirn[25] = "3 2000"; }, 80,
       "Could not read the three parameters firn_levels"},
      {"row 26", 11, [](GlacierSetup& s) { s.iceFirn[26] = "15"; }, 80, "Could not read the two parameters GMBEvalDay"},
      {"row 27", 11, [](GlacierSetup& s) { s.iceFirn[27] = "28.5 1.36 3"; }, 80,
       "Could not read the four parameters VAscaling"},
      {"half cell without code", 11,
       [](GlacierSetup& s) {
         // Cell (4,5) is half glacier but has nodata in GlacierCodes, so the message has to name
         // exactly that row and column, while the two full glacier cells pass.
         s.grids["GlacierizedCells"] = [](int r, int c) {
           return InDomain(r, c) ? (IsGlacierCell(r, c) ? 1.0 : (r == 4 && c == 5 ? 0.5 : 0.0)) : kNodata;
         };
       },
       80, " (must be an integer ID for each separate glacier) at row 4 and col 5"},
      {"no glacierized cell", 11, [](GlacierSetup& s) { s.grids["GlacierizedCells"] = Everywhere(0.0); }, 80,
       "There are no glacierized cells in GlacierizedCells-grid"},
      {"no code in the basin", 11,
       [](GlacierSetup& s) {
         // Glacier and code both sit at (1,1), outside the domain. The glacier grid is therefore
         // not empty, yet no domain cell has a code, which leads to a different refusal from the
         // all-zero grid in the case above.
         s.grids["GlacierizedCells"] = [](int r, int c) { return r == 1 && c == 1 ? 1.0 : (InDomain(r, c) ? 0.0 : kNodata); };
         s.grids["GlacierCodes"] = [](int r, int c) { return r == 1 && c == 1 ? 7.0 : kNodata; };
       },
       80, "Dynamic glacier modelling will not be possible without"},
      {"permafrost method 2", 11,
       [](GlacierSetup& s) {
         // These three grids make the model look for [permafrost] at all. With the thaw
         // coefficient alone the section is never sought, and the bad method in its first row
         // would go unnoticed.
         s.grids["ThawCoeffPermaFrost"] = Everywhere(0.1);
         s.grids["PermafrostThawDepth"] = Everywhere(0.0);
         s.grids["root_depth1"] = Everywhere(1.0);
         s.extraSections = "\n[permafrost]\n2\n5\n10\nthaw.sta 0\n1e-9\n";
       },
       80, "method for permafrost melt must be 1 (alpha*sqrt(time))"},
      {"no [ice_firn]", 11, [](GlacierSetup& s) { s.withIceFirnSection = false; }, 17, "[ice_firn]"},
      {"no GlacierCodes", 11, [](GlacierSetup& s) { s.grids.erase("GlacierCodes"); }, 33, "GlacierCodes"},
      {"no radiation for method 2", 2, [](GlacierSetup& s) { s.grids.erase("global_radiation"); }, 33,
       "global_radiation"},
      {"row 22 without a dot", 1, [](GlacierSetup& s) { s.iceFirn[22] = "qglac 0"; }, 103,
       "the name of the qglac-statistic-file qglac has no extension"},
  };
  for (const Case& c : cases) {
    GlacierSetup setup(c.method);
    c.change(setup);
    GlacierRun t(setup);
    EXPECT_EQ(t.run.error, c.code) << c.what;
    EXPECT_TRUE(t.run.log.ConsoleHas(c.message)) << c.what << "\n" << t.run.log.Console();
  }
}

// The first block reads the optional last row with 1500 and 0.3, values that differ from the
// defaults, so a model that ignored the row would fail. The second part drops the row and expects
// the defaults 1000 and 0.25 with a notice, but no error.
TEST(GlacierSettings, OptionalRowAndEvaluationDate) {
  {
    GlacierSetup setup(11);
    GlacierRun t(setup);
    ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
    EXPECT_EQ(t.model->gmbEvalDay_, 15);
    EXPECT_EQ(t.model->gmbEvalMonth_, 9);
    EXPECT_EQ(t.model->maxSnowPackToCreateGlacier_, 1500.0);
    EXPECT_EQ(t.model->relSizeNewGlacier_, 0.3);
    EXPECT_FALSE(t.run.log.ConsoleHas("Could not read the two optional parameters"));
  }
  GlacierSetup setup(11);
  setup.iceFirn.pop_back();
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  EXPECT_TRUE(t.run.log.ConsoleHas("Could not read the two optional parameters maxSnowPackToCreateGlacier"));
  EXPECT_EQ(t.model->maxSnowPackToCreateGlacier_, 1000.0);
  EXPECT_EQ(t.model->relSizeNewGlacier_, 0.25);
}

TEST(GlacierSettings, StaticMethodsDeriveTheTableOfSnowMeltFromIceAreas) {
  GlacierSetup setup(2);
  // The derived table takes its name from this row by inserting "_qsgl_" before the extension:
  // q.dat becomes q_qsgl_.dat. The code 1001 is carried over. A name without a dot gives no place
  // to insert it and is refused with 103.
  setup.iceFirn[22] = "q.dat 1001";
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  const auto& derived = t.model->glacierTableOutputs_[schneemodellklasse::kSnowMeltIceAreasTable];
  EXPECT_EQ(derived.fileName, "q_qsgl_.dat");
  EXPECT_EQ(derived.code, 1001);
  EXPECT_TRUE(testsupport::FileExists("q_qsgl_.dat"));
  // Static glaciers have no dynamic grids, tables or inventory.
  EXPECT_EQ(t.Glacier(G::kFirnTotal), nullptr);
  EXPECT_EQ(t.model->glacierInventory_, nullptr);
  // The melt grids exist for static methods too, unlike the firn total checked above.
  EXPECT_NE(t.Glacier(G::kMeltFromIce), nullptr);
}

// Builds the run by hand instead of through GlacierRun, because the elevations must be changed
// after the domain exists but before Build, which creates the firn from them.
TEST(GlacierSettings, CreatedFirnStackGrowsWithElevationAboveTheFirnBase) {
  GlacierSetup high(11);
  snowtest::WriteSection(snowtest::DefaultRows(1), Section("[ice_firn]", high.iceFirn));
  snowtest::SnowRun run;
  for (const auto& [name, value] : high.grids) run.domain.AddGrid(name + ".asc", name, value);
  double** elevation = run.domain.Grid("elevation_model");
  elevation[kRow][kIceColumn] = 2400.0;
  elevation[kRow][kOtherColumn] = 1900.0;
  snowtest::SnowProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.log.Console();
  ASSERT_EQ(model->firnLevels_, 3);
  // Index 0 of a cell's stack holds the sum and 1 to 3 hold the levels: 200 mm in each of three
  // levels makes 600, the same number as in the firn total grid.
  const double* high2400 = model->firnStack_[kRow][kIceColumn];
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(high2400[k], 200.0);
  EXPECT_EQ(high2400[0], 600.0);
  EXPECT_EQ(model->glacierGrids_[G::kFirnTotal].rows[kRow][kIceColumn], 600.0);
  // At 1900 the cell lies below the firn base. It is still a glacier cell, so its stack holds 0
  // and not nodata.
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(model->firnStack_[kRow][kOtherColumn][k], 0.0);
  // Cells without glacier hold nodata.
  EXPECT_EQ(model->firnStack_[4][4][1], kNodata);
  EXPECT_EQ(model->glacierGrids_[G::kFirnTotal].rows[4][4], kNodata);
  // The firn stack is in the pool beside its grid.
  const int slot = run.domain.Slot("firn_WE_stack");
  // Slot returns 0 for a name that is not in the pool, so a registered grid has a number above 0.
  ASSERT_GT(slot, 0);
  EXPECT_EQ(run.domain.Entry(slot).stack, model->firnStack_);
  ASSERT_NE(model->glacierInventory_, nullptr);
  // Two glacier cells with the same code 7 make one inventory entry.
  EXPECT_EQ(model->glacierInventory_->Glaciers().size(), 1u);
}

TEST(GlacierSettings, ReadGlacierGridsFillAMissingBalanceFromTheOther) {
  GlacierSetup setup(11);
  // Row 24 set to 1 makes the model read the glacier grids from files instead of creating them.
  // The files must therefore be written before GlacierRun is constructed further down.
  setup.iceFirn[24] = "1";
  // Three firn levels of 10 mm on the glacier cells.
  std::ostringstream stack;
  // The stack header has twelve lines and ends with the number of levels. Each cell then has one
  // line with the sum first and the three levels after it, here 30 = 10 + 10 + 10, matching index
  // 0 to 3 in memory.
  stack << "stack_ncols " << kColumns << "\nnrows " << kRows
        << "\nxll 0\nyll 0\ncellsize 100\nnodata -9999\nn 0\nmin 0\nmax 0\nsum 0\nmean 0\nlevels 3\n";
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) stack << (IsGlacierCell(r, c) ? "30 10 10 10\n" : "-9999 -9999 -9999 -9999\n");
  testsupport::WriteFile("firn.stk", stack.str());
  testsupport::WriteFile("gmb.asc", AsciiGrid([](int r, int c) { return InDomain(r, c) ? 120.0 : kNodata; }));
  // The old balance is missing at (3,2) alone. There the model has to take 120 from the current
  // balance, while (3,3) has its own value and must keep 80.
  testsupport::WriteFile("gmbold.asc", AsciiGrid([](int r, int c) {
                           return !InDomain(r, c) ? kNodata : (r == kRow && c == kIceColumn ? kNodata : 80.0);
                         }));
  for (const char* file : {"solidg.asc", "liquidg.asc", "totalg.asc"})
    testsupport::WriteFile(file, AsciiGrid(Everywhere(0.0)));
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  EXPECT_EQ(t.Glacier(G::kMassBalance)[kRow][kIceColumn], 120.0);
  EXPECT_EQ(t.Glacier(G::kOldMassBalance)[kRow][kIceColumn], 120.0);
  EXPECT_EQ(t.Glacier(G::kOldMassBalance)[kRow][kOtherColumn], 80.0);
  EXPECT_EQ(t.model->firnLevels_, 3);
  EXPECT_EQ(t.Glacier(G::kFirnTotal)[kRow][kIceColumn], 30.0);
}

TEST(GlacierSettings, SubbasinShareCountsTheGlacierFractionsOfEachSubbasin) {
  GlacierSetup setup(11);
  // Fractions above 1 count as 1, below 0 as 0.
  setup.grids["GlacierizedCells"] = [](int r, int c) {
    // The nodata test comes first, so cells outside the domain do not reach the fractions below
    // and do not enter the sums.
    if (!InDomain(r, c)) return kNodata;
    if (r == kRow && c == kIceColumn) return 1.7;
    if (r == kRow && c == kOtherColumn) return 0.25;
    if (r == 4 && c == 2) return -0.5;
    return 0.0;
  };
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  const auto& share = t.model->subbasinGlacierShare_;
  // Subbasins are indexed from 1, so two of them need three entries and index 0 stays unused.
  ASSERT_EQ(share.size(), 3u);
  EXPECT_TRUE(share[1].hasGlacier);
  // 1.7 counts as 1 and 0.25 as itself, which gives 1.25. Subbasin 1 has six cells, so 4.75 remain
  // free of glacier. The -0.5 at (4,2) adds nothing to either glacier sum.
  EXPECT_DOUBLE_EQ(share[1].glacierSum, 1.25);
  EXPECT_DOUBLE_EQ(share[1].freeSum, 6.0 - 1.25);
  EXPECT_FALSE(share[2].hasGlacier);
  EXPECT_EQ(share[2].glacierSum, 0.0);
  EXPECT_EQ(share[2].freeSum, 6.0);
}

// Each case prepares cell (3,2) after construction, runs one step and compares ice and firn melt.
// The order of cover is what the cases pin down: snow shields firn and ice, firn shields ice, and
// ice melts once both are gone.
TEST(GlacierCells, IceAndFirnMelt) {
  struct Case {
    const char* what;
    int method;
    std::function<void(GlacierRun&)> prepare;
    double ice, firn;
  };
  // Glacier melt of one hour at 10 deg C above T0 = 0: n_d 24.
  const double nd = 24.0;
  // Worked numbers: firn melt is 12 * 10 / 24 = 5 mm. With 3 mm of firn present, the 2 mm that
  // find no firn appear as ice melt, while the firn figure stays at 5. Bare ice gives 1.5 * 3 * 10
  // / 24 = 1.875 mm for method 11, and 2 * 3 * 10 / 24 = 2.5 mm for method 1 with debris 2.
  const std::vector<Case> cases = {
      {"snow on the glacier", 11,
       [](GlacierRun& t) { t.Glacier(G::kSolidOnGlacier)[kRow][kIceColumn] = 50.0; }, 0.0, 0.0},
      {"firn melt beyond the firn", 11,
       [](GlacierRun& t) {
         // Levels, their sum in index 0 and the firn total grid describe the same firn and must be
         // changed together; setting one of them alone would give the step contradictory storage.
         double* level = t.model->firnStack_[kRow][kIceColumn];
         level[1] = level[2] = level[3] = 1.0;
         level[0] = t.Glacier(G::kFirnTotal)[kRow][kIceColumn] = 3.0;
       },
       2.0, 5.0},
      {"ice without firn", 11, [](GlacierRun& t) { t.Glacier(G::kFirnTotal)[kRow][kIceColumn] = 0.0; },
       1.5 * 3.0 * 10.0 / nd, 0.0},
      {"method 1 ice with debris", 1,
       [](GlacierRun& t) { t.In("debris_on_glaciers")[kRow][kIceColumn] = 2.0; }, 2.0 * 1.0 * 3.0 * 10.0 / nd, 0.0},
      {"method 1 firn with debris", 1,
       [](GlacierRun& t) {
         // 2 turns the cell into firn. Debris is set as well, yet the expected melt is the plain 5
         // mm, so the debris factor must not reach firn.
         t.In("ice_firn")[kRow][kIceColumn] = 2.0;
         t.In("debris_on_glaciers")[kRow][kIceColumn] = 2.0;
       },
       0.0, 12.0 * 10.0 / nd},
      {"method 1 neither ice nor firn", 1, [](GlacierRun& t) { t.In("ice_firn")[kRow][kIceColumn] = 1.5; }, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    GlacierSetup setup(c.method);
    setup.grids["temperature"] = Everywhere(10.0);
    // The debris grid has to exist so that a case can write a value into it. Nodata stands for no
    // debris value in the cases that leave it alone.
    setup.grids["debris_on_glaciers"] = Everywhere(kNodata);
    GlacierRun t(setup);
    ASSERT_EQ(t.run.error, 0) << c.what << t.run.log.Console();
    c.prepare(t);
    t.Step();
    EXPECT_NEAR(t.Glacier(G::kMeltFromIce)[kRow][kIceColumn], c.ice, 1e-12) << c.what;
    EXPECT_NEAR(t.Glacier(G::kMeltFromFirn)[kRow][kIceColumn], c.firn, 1e-12) << c.what;
    // Melting the last firn must clear the levels, the sum in index 0 and the grid alike; a
    // remainder in one of them would shield the ice in the next step.
    if (c.method > 10 && c.firn > 0.0) {
      for (int k = 0; k <= 3; ++k) EXPECT_EQ(t.model->firnStack_[kRow][kIceColumn][k], 0.0) << c.what;
      EXPECT_EQ(t.Glacier(G::kFirnTotal)[kRow][kIceColumn], 0.0);
    }
  }
}

TEST(GlacierCells, RadiationMethodAppliesTheDebrisToIceOnly) {
  GlacierSetup setup(2);
  setup.grids["temperature"] = Everywhere(10.0);
  setup.grids["debris_on_glaciers"] = Everywhere(2.0);
  // Puts ice at (3,2) and firn at (3,3), so one step yields both melts under the same weather and
  // the same debris of 2.
  setup.grids["ice_firn"] = [](int r, int c) {
    return InDomain(r, c) ? (r == kRow && c == kIceColumn ? 1.0 : (r == kRow && c == kOtherColumn ? 2.0 : 0.0)) : kNodata;
  };
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  t.Step();
  const double nd = 24.0, radiation = 100.0;
  // Static methods keep the debris scaling factor at 1.
  const double ice = 2.0 * (1.0 / nd + t.model->iceFactorDay_ * radiation) * 10.0;
  // The melt factors are read from the model, so the test follows the configured values. The
  // formula matches the ice line except for the leading debris factor 2.
  const double firn = (1.0 / nd + t.model->snowFactorDay_ * radiation) * 10.0;
  EXPECT_NEAR(t.Glacier(G::kMeltFromIce)[kRow][kIceColumn], ice, 1e-12);
  EXPECT_NEAR(t.Glacier(G::kMeltFromFirn)[kRow][kOtherColumn], firn, 1e-12);
  EXPECT_EQ(t.Glacier(G::kMeltFromFirn)[kRow][kIceColumn], 0.0);
}

TEST(GlacierCells, FirstSnowOfTheStepDoesNotMelt) {
  GlacierSetup setup(11);
  // 0.2 deg C: 65 % of 10 mm falls as snow above the melt threshold 0.
  setup.grids["temperature"] = Everywhere(0.2);
  setup.grids["precipitation"] = Everywhere(10.0);
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  // 0.2 deg C is above the melt threshold, but the 6.5 mm of snow that falls on bare ground in
  // this step stays whole. It also covers the glacier at once, so no ice melts.
  t.Step();
  EXPECT_NEAR(t.Out(schneemodellklasse::kSolidStorage)[kRow][kIceColumn], 6.5, 1e-12);
  EXPECT_NEAR(t.Glacier(G::kSolidOnGlacier)[kRow][kIceColumn], 6.5, 1e-12);
  EXPECT_EQ(t.Glacier(G::kMeltFromIce)[kRow][kIceColumn], 0.0);
  // The next step melts 2.4 * 0.2 / 24 mm from both covers.
  t.In("precipitation")[kRow][kIceColumn] = 0.0;
  t.Step();
  // 2.4 * 0.2 / 24 = 0.02 mm, which leaves 6.48 mm on the cell and on the glacier.
  const double melt = 2.4 * 0.2 / 24.0;
  EXPECT_NEAR(t.Out(schneemodellklasse::kSolidStorage)[kRow][kIceColumn], 6.5 - melt, 1e-12);
  EXPECT_NEAR(t.Glacier(G::kSolidOnGlacier)[kRow][kIceColumn], 6.5 - melt, 1e-12);
}

TEST(GlacierCells, MethodThirteenRunsTheSnowMethodOnBothCovers) {
  GlacierSetup setup(13);
  // At -2 deg C the 10 mm fall entirely as snow, so solid and total storage on the glacier are
  // both 10.
  setup.grids["precipitation"] = Everywhere(10.0);
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  t.Step();
  // The glacier cover takes the step's snow from the cell's call.
  EXPECT_EQ(t.Out(schneemodellklasse::kSolidStorage)[kRow][kIceColumn], 10.0);
  EXPECT_EQ(t.Glacier(G::kSolidOnGlacier)[kRow][kIceColumn], 10.0);
  EXPECT_EQ(t.Glacier(G::kTotalOnGlacier)[kRow][kIceColumn], 10.0);
  // Cells without glacier keep no glacier cover.
  EXPECT_EQ(t.Glacier(G::kSolidOnGlacier)[4][4], 0.0);
  // Dry and warm weather for row 3, columns 2 to 5, so the second step brings melt without new
  // snow there.
  for (int c = 2; c <= 5; ++c) {
    t.In("precipitation")[kRow][c] = 0.0;
    t.In("temperature")[kRow][c] = 5.0;
  }
  t.Step();
  const double melt = 5.0 * 2.5 / 24.0;  // DDF of the snow method
  EXPECT_NEAR(t.Out(schneemodellklasse::kSolidStorage)[kRow][kIceColumn], 10.0 - melt, 1e-12);
  EXPECT_NEAR(t.Glacier(G::kSolidOnGlacier)[kRow][kIceColumn], 10.0 - melt, 1e-12);
  // Snow still lies on the glacier: no ice or firn melts.
  EXPECT_EQ(t.Glacier(G::kMeltFromIce)[kRow][kIceColumn], 0.0);
  EXPECT_EQ(t.Glacier(G::kMeltFromFirn)[kRow][kIceColumn], 0.0);
}

// Checks the water balance of a half glacierized cell over 960 hourly steps: the change in snow
// storage must equal precipitation plus canopy unloading minus outflow. Precipitation falls in 138
// steps of 4 mm and unloading adds 0.3 mm per step, so 552 + 288 = 840 mm enter.
TEST(GlacierCells, PartlyGlacierizedCellKeepsTheCanopySnowOverAMeltSeason) {
  GlacierSetup setup(11);
  setup.grids["GlacierizedCells"] = [](int r, int c) {
    return InDomain(r, c) ? (IsGlacierCell(r, c) ? 0.5 : 0.0) : kNodata;
  };
  setup.grids["Snow_canopy_unload_solid"] = Everywhere(0.3);
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  double** solid = t.Out(schneemodellklasse::kSolidStorage);
  double** liquid = t.Out(schneemodellklasse::kLiquidStorage);
  // The storage before the first step is kept as well, so the balance holds for whatever the model
  // starts with.
  const double before = solid[kRow][kIceColumn] + liquid[kRow][kIceColumn];
  double input = 0.0, output = 0.0;
  // The first 15 days run from -5 to -0.4 deg C and build up snow; the other 25 run from 2 to 8.9
  // deg C and melt it. Without the thaw there would be no outflow to balance.
  for (int step = 0; step < 24 * 40; ++step) {
    // Cold snowy days first, then a thaw.
    const double temperature = step < 24 * 15 ? -5.0 + (step % 24) * 0.2 : 2.0 + (step % 24) * 0.3;
    t.In("temperature")[kRow][kIceColumn] = temperature;
    t.In("precipitation")[kRow][kIceColumn] = step % 7 == 0 ? 4.0 : 0.0;
    // 28 days of May are followed by 12 of June; the remainder by 28 keeps the day of month valid
    // when the month changes.
    t.Step(1 + (step / 24) % 28, step < 24 * 28 ? 5 : 6);
    // The unloaded canopy snow of 0.3 mm counts as input in each step, also in those without
    // precipitation. Leaving it out would put the balance off by 288 mm.
    input += t.In("precipitation")[kRow][kIceColumn] + 0.3;
    output += t.Out(schneemodellklasse::kSnowcoverOutflow)[kRow][kIceColumn];
  }
  const double after = solid[kRow][kIceColumn] + liquid[kRow][kIceColumn];
  EXPECT_GT(output, 0.0);
  EXPECT_NEAR(after - before, input - output, 1e-9);
}

// A model without glaciers.
GlacierSetup NoGlacier() {
  // Section and glacier grids go together: a setup that keeps the grids but lacks [ice_firn] is
  // refused with code 17.
  GlacierSetup setup(11);
  setup.withIceFirnSection = false;
  setup.grids.erase("GlacierizedCells");
  setup.grids.erase("GlacierCodes");
  return setup;
}

TEST(Permafrost, ThawDepthFollowsTheRootOfTheSnowFreeDays) {
  GlacierSetup setup = NoGlacier();
  setup.grids["ThawCoeffPermaFrost"] = Everywhere(0.1);
  setup.grids["PermafrostThawDepth"] = Everywhere(0.0);
  setup.grids["root_depth1"] = Everywhere(1.0);
  setup.grids["temperature"] = Everywhere(-5.0);
  // Method 1, five days of snow cover until refreezing, 10 mm of snow water as the limit for
  // snow-free, then the file line and the nodata limit rows.
  setup.extraSections = "\n[permafrost]\n1\n5   Min_Snow_Age_Refreeze\n10  Max_SWE_SnowFree\nthaw.sta 0\n1e-9\n";
  GlacierRun t(setup);
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  double** freeDays = t.run.domain.Grid("SnowFreeDaysGrid");
  double** coverDays = t.run.domain.Grid("SnowCoverDaysGrid");
  ASSERT_NE(freeDays, nullptr);
  // A shallow root stays as it is.
  t.In("root_depth1")[kRow][kOtherColumn] = 0.2;
  // A cell without a thaw coefficient keeps its root depth.
  t.In("ThawCoeffPermaFrost")[4][4] = kNodata;
  // One hourly step adds 1/24 day, so the counter reaches exactly 9 days and the root is 3: the
  // thaw depth becomes 0.1 * 3 = 0.3 m.
  for (int c : {kIceColumn, kOtherColumn}) freeDays[kRow][c] = 9.0 - 1.0 / 24.0;
  t.Step();
  EXPECT_NEAR(freeDays[kRow][kIceColumn], 9.0, 1e-12);
  // The Stefan-type law: 0.1 m per root of a day.
  EXPECT_NEAR(t.In("PermafrostThawDepth")[kRow][kIceColumn], 0.1 * std::sqrt(9.0), 1e-12);
  // The root depth is cut to the thaw depth, from 1.0 to 0.3. It is never raised to it, so the
  // root of 0.2 in the next cell stays.
  EXPECT_NEAR(t.In("root_depth1")[kRow][kIceColumn], 0.3, 1e-12);
  EXPECT_EQ(t.In("root_depth1")[kRow][kOtherColumn], 0.2);
  EXPECT_EQ(t.In("root_depth1")[4][4], 1.0);
  EXPECT_EQ(t.In("PermafrostThawDepth")[4][4], 0.0);

  // Snow above 10 mm: the thaw depth holds until the snow has lain five days.
  t.Out(schneemodellklasse::kSolidStorage)[kRow][kIceColumn] = 20.0;
  // 20 mm lie above the limit of 10, so the cover counter starts. The snow-free days are not reset
  // yet, which is why the thaw depth is still 0.3.
  t.Step();
  EXPECT_NEAR(coverDays[kRow][kIceColumn], 1.0 / 24.0, 1e-12);
  EXPECT_NEAR(t.In("PermafrostThawDepth")[kRow][kIceColumn], 0.3, 1e-12);
  EXPECT_GT(freeDays[kRow][kIceColumn], 0.0);
  // One more hour completes five days of cover. The snow-free days then fall to 0, and with them
  // the thaw depth and the root depth.
  coverDays[kRow][kIceColumn] = 5.0 - 1.0 / 24.0;
  t.Step();
  EXPECT_EQ(freeDays[kRow][kIceColumn], 0.0);
  EXPECT_EQ(t.In("PermafrostThawDepth")[kRow][kIceColumn], 0.0);
  EXPECT_EQ(t.In("root_depth1")[kRow][kIceColumn], 0.0);
}

TEST(Permafrost, OneGridAloneSeeksNoSection) {
  GlacierSetup setup = NoGlacier();
  setup.grids["ThawCoeffPermaFrost"] = Everywhere(0.1);
  GlacierRun t(setup);
  // There is no [permafrost] section in this setup, so a model that looked for one would fail
  // here. The day counter grid is not created either.
  EXPECT_EQ(t.run.error, 0) << t.run.log.Console();
  EXPECT_EQ(t.run.domain.Slot("SnowFreeDaysGrid"), 0);
}

// The storage section of a two-subbasin glacier model.
struct StorageRun : GlacierRun {
  // The base class is constructed before anything of this object exists, so its setup comes from a
  // static function.
  explicit StorageRun(const std::string& step = "60") : GlacierRun(Setup(step)) {}
  static GlacierSetup Setup(const std::string& step) {
    GlacierSetup setup(11);
    setup.step = step;
    return setup;
  }
  void Read(const std::string& file, int mode) { model->ReadSnowStorage(file, mode); }
};

// Builds the expected text of a section for two subbasins. The six values are ordered by subbasin,
// then ice, firn and snow: index 4 is the firn value of subbasin 2. An empty step leaves out the
// step line, which is the form of the old section.
std::string Section2(const std::string& header, const std::string& step, const std::vector<std::string>& values) {
  std::string text = header + "\n2 (number of subasins)\n";
  if (!step.empty()) text += step + " (timestep in minutes)\n";
  const char* labels[] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
  // No blank separates the value from the opening bracket of its label, so a reader has to end the
  // number at the bracket.
  for (int i = 0; i < 6; ++i)
    text += std::to_string(i / 3 + 1) + "\t" + values[i] + "(TG code and " + labels[i % 3] + " value)\n";
  return text + "\n";
}

TEST(SnowStorage, WrittenSectionMatchesTheFormatAndReadsBack) {
  StorageRun t;
  ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
  // Index 0 belongs to no subbasin and is not written. The numbers have short binary fractions, so
  // six decimals hold them exactly and the comparison after reading back can ask for equality.
  t.model->qIceSlr_ = {0.0, 1.5, 4.0};
  t.model->qFirnSlr_ = {0.0, 0.0, 5.0};
  t.model->qSnowSlr_ = {0.0, 2.25, 6.125};
  testsupport::WriteFile("store_0", "[routing_model_v2]\n");
  // Mode 0 reads nothing but stores the file name, which the write below needs. The routing
  // section already in the file must survive, with the snow section appended after it.
  t.Read("store_0", 0);
  t.model->WriteSnowStorage(true);
  testsupport::WriteFile("expected_0", "[routing_model_v2]\n" +
                                           Section2("[snow_model_v2]", "60.000",
                                                    {"1.500000", "0.000000", "2.250000", "4.000000", "5.000000",
                                                     "6.125000"}));
  // Compares the files byte for byte, so spacing, tabs and the closing blank line are part of the
  // format.
  EXPECT_EQ(testsupport::RunCommand("cmp -s store_0 expected_0"), 0) << testsupport::ReadFile("store_0");

  StorageRun again;
  ASSERT_EQ(again.run.error, 0);
  // Mode 1 reads the file into a second model, whose start values differ from the stored ones.
  again.Read("store_0", 1);
  EXPECT_EQ(again.model->qIceSlr_, (std::vector<double>{0.0, 1.5, 4.0}));
  EXPECT_EQ(again.model->qFirnSlr_, (std::vector<double>{0.0, 0.0, 5.0}));
  EXPECT_EQ(again.model->qSnowSlr_, (std::vector<double>{0.0, 2.25, 6.125}));
}

TEST(SnowStorage, SectionsAreFoundAndConverted) {
  struct Case {
    const char* what;
    std::string step;  // of the run
    std::string text;
    double firstIce;
  };
  // Stored values are scaled by the run's step over the file's step: 1 from an hourly file becomes
  // 1440 / 60 = 24 in a daily run. The old section has no step and stays at 1. In the last case
  // the header stands inside a text line, and 7(x) must read as 7.
  const std::vector<Case> cases = {
      {"hourly file in a daily run", "1440", Section2("[snow_model_v2]", "60.000", {"1", "2", "3", "4", "5", "6"}), 24.0},
      {"old section", "1440", Section2("[snow_model]", "", {"1", "2", "3", "4", "5", "6"}), 1.0},
      {"header inside text", "60", "x\n# [snow_model_v2] here\n2\n60\n1\t7(x)\n1 0\n1 0\n2 0\n2 0\n2 0\n", 7.0},
  };
  for (const Case& c : cases) {
    StorageRun t(c.step);
    ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
    testsupport::WriteFile("old_0", c.text);
    t.Read("old_0", 3);
    EXPECT_DOUBLE_EQ(t.model->qIceSlr_[1], c.firstIce) << c.what;
    // The comparison goes through std::string because what is a char pointer, and == on two
    // pointers would compare addresses.
    if (std::string(c.what) == "old section") {
      EXPECT_TRUE(t.run.log.ConsoleHas("INFORMATION: couldn't find section [snow_model_v2], looking now for "
                                       "[snow_model] in old_0"));
    }
  }
}

TEST(SnowStorage, StartModesAndReadingErrors) {
  struct Case {
    const char* what;
    int mode;
    std::string text;  // empty: no file
    int code;
    const char* message;
  };
  // The nines differ from the start value 1, so a read that mode 0 must not do would show in the
  // result.
  const std::string good = Section2("[snow_model_v2]", "60", {"9", "9", "9", "9", "9", "9"});
  // The model has two subbasins, so a count of 3 or a code of 3 is refused. The file's step
  // divides in the conversion, so 0 and infinity cannot give a usable factor and count as
  // unreadable. The messages name the section and the value concerned.
  const std::vector<Case> cases = {
      {"mode 0", 0, good, 0, ""},
      {"missing file", 1, "", 0, "glacier model will be run with cold start initialization values"},
      {"no section", 1, "[routing_model_v2]\n1\n", 71, "[snow_model_v2]"},
      {"three subbasins", 1, "[snow_model_v2]\n3\n60\n", 71,
       "(snow model) error in storage file content reading number of subbasins:\nvalue in actual control is:"},
      {"wrong subbasin", 1, "[snow_model_v2]\n2\n60\n1\t1\n1\t1\n1\t1\n3\t1\n", 71, "subbasin code"},
      {"unreadable value", 1, "[snow_model_v2]\n2\n60\n1\tabc\n", 71,
       "(snow model) error in storage file content reading Qice_slr:\nthe value could not be read"},
      {"step 0", 1, "[snow_model_v2]\n2\n0\n", 71, "timestep in minutes:\nthe value could not be read"},
      {"infinite step", 1, "[snow_model_v2]\n2\ninf\n", 71, "timestep in minutes:\nthe value could not be read"},
      // A glacier storage holds no less than nothing.
      {"negative storage", 1, "[snow_model_v2]\n2\n60\n1\t-1\n", 71,
       "case_0, [snow_model_v2], Qice_slr: -1 is outside 0 to inf"},
      {"nan storage", 1, "[snow_model]\n2\n1\tnan\n", 71, "case_0, [snow_model], Qice_slr: nan is outside"},
  };
  for (const Case& c : cases) {
    StorageRun t;
    ASSERT_EQ(t.run.error, 0) << t.run.log.Console();
    // Removes what the previous case left behind; otherwise the case of the missing file would
    // find one.
    std::remove("case_0");
    if (!c.text.empty()) testsupport::WriteFile("case_0", c.text);
    int code = 0;
    // Reading errors arrive as a thrown int, while a missing file is just a notice and a cold
    // start, so code stays 0 there.
    try {
      t.Read("case_0", c.mode);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_TRUE(t.run.log.ConsoleHas(c.message)) << c.what << t.run.log.Console();
    if (c.code == 0) {
      // Nothing read: the start values stay.
      EXPECT_EQ(t.model->qIceSlr_[1], 1.0) << c.what;
      EXPECT_EQ(t.model->storageFileName_, "case_0");
    }
  }
}

// The section is written during the release if the start was complete and the mode asks for it.
// Modes 2 and 4 leave the disk untouched, and so does mode 0 with status 0, so that an aborted
// start does not leave a storage file.
TEST(SnowStorage, ReleaseWritesOnlyANamedSectionOfACompleteStart) {
  struct Case {
    const char* what;
    int mode;
    int status;
    bool written;
  };
  const Case cases[] = {{"mode 0", 0, 1, true}, {"mode 2", 2, 1, false}, {"mode 4", 4, 1, false},
                        {"aborted start", 0, 0, false}};
  for (const Case& c : cases) {
    // The file name is shared by the cases, and the first one writes it, so a leftover would make
    // the later ones fail.
    std::remove("release_0");
    StorageRun t;
    ASSERT_EQ(t.run.error, 0);
    t.Read("release_0", c.mode);
    t.model->SetStatus(c.status);
    t.run.Finish();
    EXPECT_EQ(testsupport::FileExists("release_0"), c.written) << c.what;
  }
}

TEST(SnowStorage, AFileThatCannotBeWrittenEndsWithEighteenAfterTheRelease) {
  struct Case {
    const char* name;
    const char* message;
  };
  // The first path fails on opening because its directory does not exist. /dev/full opens normally
  // but rejects written data as if the disk were full, so that error shows only when the output is
  // written out.
  const Case cases[] = {{"no_such_dir/store_0", "error opening storage content file no_such_dir/store_0 for writing"},
                        {"/dev/full", "error writing storage content file /dev/full"}};
  for (const Case& c : cases) {
    StorageRun t;
    ASSERT_EQ(t.run.error, 0);
    t.Read(c.name, 0);
    t.model->SetStatus(1);
    int code = 0;
    try {
      // Release is called directly so that its exception can be caught here. The failed write may
      // not cut the release short: the code 18 comes after the grids have been freed and taken out
      // of the pool.
      t.model->Release();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 18) << c.name;
    EXPECT_TRUE(t.run.log.ConsoleHas(c.message)) << t.run.log.Console();
    // The rest of the release ran: the grids are freed and out of the pool.
    EXPECT_EQ(t.model->grids_[schneemodellklasse::kSolidStorage].rows, nullptr);
    EXPECT_EQ(t.run.domain.Slot("snowstorage_solid"), 0);
    // Destroys the model while the domain of the run still exists. t.model points to the same
    // object and must not be used after this.
    t.run.model.reset();
  }
}

}  // namespace

namespace {

// Glacier values outside what they can be: 17 for the value rows, 80 for
// the free lines, each naming the section, the key and the value.
TEST(GlacierSettings, RefusesImpossibleValuesNamingTheKey) {
  struct Case {
    int method;
    std::size_t row;
    const char* value;
    int code;
    const char* message;
  };
  // The nan cases matter because nan compares false with both limits, so a check for too small or
  // too large alone would let it through. The limits on firn levels and elevation bands also bound
  // how much the model sets up from one number in the control file.
  const Case cases[] = {
      {1, 2, "nan", 17, "DDFice: nan is not a finite number"},
      {1, 3, "-12", 17, "[ice_firn], DDFfirn: -12 is outside 0 to inf"},
      {1, 7, "1.3", 17, "[ice_firn], Aice_max: 1.3 is outside 0 to 1"},
      {11, 25, "100000000 2000 0.5", 80, "[ice_firn], firn_levels: 100000000 is outside 0 to 100"},
      {11, 25, "3 nan 0.5", 80, "[ice_firn], firn_base: nan is outside"},
      {11, 26, "15 13", 80, "[ice_firn], GMBEvalMonth: 13 is outside 1 to 12"},
      {11, 27, "28.5 1.36 1000000 2", 80, "[ice_firn], numElevBands: 1000000 is outside 0 to 1000"},
      {11, 53, "1500 1.3", 80, "[ice_firn], relSizeNewGlacier: 1.3 is outside 0 to 1"},
  };
  for (const Case& c : cases) {
    // Adds the message to a failure report, which tells the cases apart since they share the same
    // two checks.
    SCOPED_TRACE(c.message);
    GlacierSetup setup(c.method);
    // Replaces the whole row, so a free line has to be given with its other parameters intact: "15
    // 13" keeps a valid day to make the month the value that is refused.
    setup.iceFirn[c.row] = c.value;
    GlacierRun t(setup);
    EXPECT_EQ(t.run.error, c.code);
    EXPECT_TRUE(t.run.log.ConsoleHas(c.message)) << t.run.log.Console();
  }
}

}  // namespace
