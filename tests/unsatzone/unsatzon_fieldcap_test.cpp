// Root-zone diagnostics of the unsaturated zone: column integrals, the
// field-capacity grids, the moisture relative to saturation, and the choice
// of the water input grid.
//
// Oracle: the van Genuchten closed form for the Carsel & Parrish (1988) loam
// (theta_r 0.078, theta_s 0.43, alpha 3.6 1/m, n 1.56): theta(0.8 m) =
// 0.260767, theta(1.2 m) = 0.227806, theta(3.45 m) = 0.163271. These
// suctions are nodes of the retention tables, which are exact there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loam.h"
#include "unsat_fixture.h"

namespace {

using unsattest::DefaultSection;
using unsattest::InDomain;
using unsattest::kColumns;
using unsattest::kNodata;
using unsattest::kRows;
using unsattest::UnsatProbe;
using unsattest::UnsatRun;

// Three 0.4-m loam layers whose field capacities lie at 0.8, 1.2 and 3.45 m.
SoilRecord LoamRecord() {
  SoilRecord record = unsattest::Loam({0.4, 0.4, 0.4});
  // The suctions are in cm, so 345 stands for 3.45 m. Layers count from 1, and entry 0 is a
  // filler.
  record.psi_FC = {80, 80, 120, 345};
  return record;
}

// A "theta" stack over every cell, [row][column][layer 0..layers].
class ThetaStack {
 public:
  explicit ThetaStack(int layers)
      : layers_(layers), values_(static_cast<std::size_t>((kRows + 1) * (kColumns + 1) * (layers + 1)), kNodata),
        cells_(static_cast<std::size_t>((kRows + 1) * (kColumns + 1))), rows_(kRows + 1) {
    // Cell pointers lead into values_ and row pointers into cells_, so neither vector may be
    // resized after this loop. With 3 layers a cell takes 4 values, and cell 5 starts at value 20.
    for (int r = 0; r <= kRows; ++r) {
      for (int c = 0; c <= kColumns; ++c) cells_[Cell(r, c)] = &values_[Cell(r, c) * (layers + 1)];
      rows_[static_cast<std::size_t>(r)] = &cells_[Cell(r, 0)];
    }
  }
  // Layer 0 keeps the nodata value it got from the constructor, since contents are stored from
  // layer 1 on.
  void SetCell(int r, int c, double theta) {
    for (int k = 1; k <= layers_; ++k) rows_[static_cast<std::size_t>(r)][c][k] = theta;
  }
  // The pointer leads into this object's own vectors, so the object has to outlive whoever is
  // given it.
  double*** data() { return rows_.data(); }

 private:
  // Row 0 and column 0 take up space too, which lets the 1-based row and column numbers of the
  // model index the stack without a shift.
  std::size_t Cell(int r, int c) const { return static_cast<std::size_t>(r * (kColumns + 1) + c); }
  int layers_;
  std::vector<double> values_;
  std::vector<double*> cells_;
  std::vector<double**> rows_;
};

// Per basin column: the root depth and the content of every layer.
struct RootZoneCase {
  const char* name;
  int column;
  double rootDepth;
  double theta;
  // A mean water content, which the relative grid divides by the mean saturation over the root
  // depth. At 1 m that is 0.215 / 0.43 = 0.5. With roots to 2 m under a 1.2 m column the mean
  // saturation falls to 0.43 * 1.2 / 2 = 0.258, and 0.129 / 0.258 is again 0.5.
  double sb1;
  // The first three are in mm. The usable water is the content above residual, (0.2 - 0.078) *
  // 1000 = 122 for 1 m of roots, and stops at 0 for drier soil. It has no upper limit, so a
  // saturated column gives 352, while its percentage is capped at 100.
  double minimum, maximum, usable, percent, relative;  // expected
};

// Field capacity in the top 1 m: 0.4 * 0.260767 + 0.4 * 0.227806 + 0.2 *
// 0.163271 = 0.2280834 m; residual water 0.078 m.
constexpr double kFieldCapacity1m = 228.0834;
constexpr double kRange1m = kFieldCapacity1m - 78.0;

// Each case owns one basin column, so a single model run covers them together. A column must not
// appear twice, because the lookup by column stops at the first match.
const RootZoneCase kRootZoneCases[] = {
    {"water within the range", 2, 1.0, 0.2, 0.215, 78.0, kRange1m, 122.0, 122.0 / kRange1m * 100, 0.5},
    {"drier than residual", 3, 1.0, 0.05, 0.0, 78.0, kRange1m, 0.0, 0.0, 0.0},
    {"wetter than field capacity", 4, 1.0, 0.43, 0.43, 78.0, kRange1m, 352.0, 100.0, 1.0},
    {"no roots", 5, 0.0, 0.2, 0.3, kNodata, kNodata, kNodata, kNodata, 1.0},
    // The column ends at 1.2 m: the integrals stop there, the mean
    // saturation is taken over the whole root depth.
    {"roots below the column", 6, 2.0, 0.2, 0.129, 93.6,
     1000 * (0.4 * 0.260767 + 0.4 * 0.227806 + 0.4 * 0.163271) - 93.6, 146.4,
     146.4 / (1000 * (0.4 * 0.260767 + 0.4 * 0.227806 + 0.4 * 0.163271) - 93.6) * 100, 0.5},
};

// Null marks a column without a case. The fixture then sets a root depth of 0.5 m inside the basin
// and leaves the theta stack at nodata there.
const RootZoneCase* CaseOfColumn(int c) {
  for (const RootZoneCase& k : kRootZoneCases)
    if (k.column == c) return &k;
  return nullptr;
}

// A switched-on model over the loam, with the soil inputs and the optional
// grids named in `optional` (filled with 7) in the pool.
struct RootZoneRun {
  explicit RootZoneRun(const std::vector<std::string>& optional) : theta(3) {
    DefaultSection(2, 1, 8).Write();
    run.domain.soilTable.assign(2, SoilRecord{});
    run.domain.soilTable[0].code = 1;
    run.domain.soilTable[1] = LoamRecord();
    run.domain.AddGrid("root.asc", "root_depth1", [](int r, int c) {
      const RootZoneCase* k = CaseOfColumn(c);
      return InDomain(r, c) ? (k != nullptr ? k->rootDepth : 0.5) : kNodata;
    });
    for (const std::string& name : optional) {
      // The 7 is a marker: a cell that still holds it after the recompute was not written by the
      // model. The tests on missing grids and on nodata outside the basin both depend on it.
      slots.push_back(run.domain.AddGrid(name + ".asc", name, [](int, int) { return 7.0; }));
    }
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        if (const RootZoneCase* k = CaseOfColumn(c)) theta.SetCell(r, c, k->theta);
  }
  // Builds, then hands the model the soil column and recomputes.
  UnsatProbe* Build() {
    UnsatProbe* model = run.Build();
    // A build that ends with an error code counts as failed even if a model exists, so callers
    // need to test for null before going on.
    if (model == nullptr || run.error != 0) return nullptr;
    // The contents and sb1 replace what the build set up, and both must be in place before the two
    // updates below, whose results are compared with values worked out from them.
    model->theta_ = theta.data();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        if (const RootZoneCase* k = CaseOfColumn(c); k != nullptr && InDomain(r, c)) model->sb1Grid_[r][c] = k->sb1;
    model->UpdateFieldCapacityGrids();
    model->UpdateRelativeMoistureGrid();
    return model;
  }
  double** Grid(const std::string& name) const { return run.domain.Grid(name); }

  UnsatRun run;
  ThetaStack theta;
  std::vector<int> slots;
};

const std::vector<std::string> kFieldCapacityNames = {"minFieldCapacity_mm", "maxFieldCapacity_mm",
                                                      "usableFieldCapacity_mm", "usableFieldCapacity_perc"};

TEST(UnsatRootZone, FieldCapacityGridsFollowTheRetentionCurve) {
  std::vector<std::string> names = kFieldCapacityNames;
  names.push_back("SB_1_REL_grid");
  RootZoneRun fixture(names);
  ASSERT_NE(fixture.Build(), nullptr) << fixture.run.Console();
  double** minimum = fixture.Grid("minFieldCapacity_mm");
  double** maximum = fixture.Grid("maxFieldCapacity_mm");
  double** usable = fixture.Grid("usableFieldCapacity_mm");
  double** percent = fixture.Grid("usableFieldCapacity_perc");
  double** relative = fixture.Grid("SB_1_REL_grid");
  for (const RootZoneCase& k : kRootZoneCases) {
    SCOPED_TRACE(k.name);
    // Rows 2 and 3 are both in the basin. The inputs vary by column alone, so both rows must give
    // the same numbers.
    for (int r = 2; r <= 3; ++r) {
      EXPECT_NEAR(minimum[r][k.column], k.minimum, 1e-3);
      EXPECT_NEAR(maximum[r][k.column], k.maximum, 1e-3);
      EXPECT_NEAR(usable[r][k.column], k.usable, 1e-3);
      EXPECT_NEAR(percent[r][k.column], k.percent, 1e-3);
      EXPECT_NEAR(relative[r][k.column], k.relative, 1e-6);
    }
  }
  // Cells outside the basin hold nodata in every output.
  for (double** grid : {minimum, maximum, usable, percent, relative}) {
    // These cells started at 7, so finding nodata shows that the update writes outside the basin
    // as well and does not merely skip those cells.
    EXPECT_EQ(grid[1][1], kNodata);
    EXPECT_EQ(grid[4][5], kNodata);
  }
}

// The four field-capacity grids are computed together or not at all: if one is absent, the others
// keep their 7, even outside the basin. The relative grid is absent in both cases too, and its
// update must cope with that.
TEST(UnsatRootZone, MissingGridLeavesTheOthersUntouched) {
  const struct {
    const char* name;
    std::vector<std::string> grids;
  } cases[] = {
      {"three of four field-capacity grids", {"minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_mm"}},
      {"no relative grid, no last field-capacity grid",
       {"minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_perc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootZoneRun fixture(c.grids);
    ASSERT_NE(fixture.Build(), nullptr) << fixture.run.Console();
    for (const std::string& name : c.grids) {
      double** grid = fixture.Grid(name);
      EXPECT_EQ(grid[2][2], 7.0) << name;
      EXPECT_EQ(grid[1][1], 7.0) << name;
    }
  }
}

// Mode 1 sums water in m, and mode 0 gives the mean relative saturation of the range. From 0.05 to
// 0.2 m the sum takes 0.05 m of layer 1 and 0.1 m of layer 2, which is 0.005 + 0.02 = 0.025. A
// bottom below 0.6 m is cut to the column. An empty or inverted range yields 1 in either mode,
// which is no amount of water.
TEST(UnsatRootZone, ColumnIntegralsOverLayersAndRanges) {
  // Layers of 0.1, 0.2 and 0.3 m holding 0.1, 0.2 and 0.3.
  SoilRecord soil(1);
  soil.layers = 3;
  soil.thickness = {0.1, 0.1, 0.2, 0.3};
  soil.theta_sat = {0.4, 0.4, 0.4, 0.4};
  const double values[] = {0.0, 0.1, 0.2, 0.3};
  const struct {
    const char* name;
    double top, bottom;
    int mode;
    double expected;
  } cases[] = {
      {"whole column, sum", 0.0, 9999.0, 1, 0.14},
      {"inside two layers, sum", 0.05, 0.2, 1, 0.05 * 0.1 + 0.1 * 0.2},
      {"below the column bottom, sum", 0.0, 5.0, 1, 0.14},
      {"relative saturation", 0.0, 0.3, 0, (0.1 / 0.4 * 0.1 + 0.2 / 0.4 * 0.2) / 0.3},
      {"empty range", 0.3, 0.3, 1, 1.0},
      {"inverted range", 0.4, 0.2, 0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(UnsatProbe::IntegrateColumnRange(soil, values, c.top, c.bottom, c.mode), c.expected, 1e-7);
  }
}

TEST(UnsatRootZone, ColumnRangeMeanRefusesRangesOutsideTheColumn) {
  RootZoneRun fixture({});
  UnsatProbe* model = fixture.Build();
  ASSERT_NE(model, nullptr) << fixture.run.Console();
  const double values[] = {0.0, 0.43, 0.215, 0.0};
  const struct {
    const char* name;
    double top, bottom;
    double expected;
  } cases[] = {
      {"bottom at the surface", 0.0, 0.0, kNodata},
      {"top above the surface", -0.001, 0.4, kNodata},
      {"top within the tolerance", -5e-5, 0.4, 0.4 / 0.40005},
      {"two layers", 0.0, 0.8, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(model->ColumnRangeMean(1, values, c.top, c.bottom, 0), c.expected, 1e-9);
  }
}

// The process that runs second delivers the water that reaches the soil, so its grid is preferred,
// then that of the other process, then precipitation. In the first two cases the expected grid is
// added second, so the order in the pool cannot be what decides.
TEST(UnsatWaterInput, ChoiceFollowsTheOrderOfInterceptionAndSnow) {
  const struct {
    const char* name;
    std::vector<std::string> grids;
    int interceptionFirst;
    const char* expected;
  } cases[] = {
      {"interception first takes the snow outflow", {"throughfall0", "snowcover_outflow", "precipitation"}, 1,
       "snowcover_outflow"},
      {"snow first takes the throughfall", {"snowcover_outflow", "throughfall0", "precipitation"}, 0,
       "throughfall0"},
      {"without snow, interception first", {"throughfall0", "precipitation"}, 1, "throughfall0"},
      {"without interception, snow first", {"snowcover_outflow", "precipitation"}, 0, "snowcover_outflow"},
      {"precipitation alone", {"precipitation"}, 1, "precipitation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootZoneRun fixture(c.grids);
    UnsatProbe* model = fixture.Build();
    ASSERT_NE(model, nullptr) << fixture.run.Console();
    model->SelectWaterInput(c.interceptionFirst);
    // The pointers are compared because the candidate grids hold the same 7 and their values could
    // not tell them apart.
    EXPECT_EQ(model->waterInputGrid_, fixture.Grid(c.expected));
    // A second choice keeps the grid and records the new order.
    model->SelectWaterInput(1 - c.interceptionFirst);
    EXPECT_EQ(model->waterInputGrid_, fixture.Grid(c.expected));
    EXPECT_EQ(model->interceptionFirst_, 1 - c.interceptionFirst);
  }
}

TEST(UnsatWaterInput, NoInputGridEndsWithTheMissingGridCode) {
  RootZoneRun fixture({"throughfall1"});
  UnsatProbe* model = fixture.Build();
  ASSERT_NE(model, nullptr) << fixture.run.Console();
  // The code stays 0 if nothing is thrown, so a silent return fails the check below. A
  // throughfall1 grid does not count as input.
  int code = 0;
  try {
    model->SelectWaterInput(1);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 33);
  EXPECT_TRUE(fixture.run.ConsoleHas("snowcover_outflow, throughfall0 or precipitation")) << fixture.run.Console();
}

}  // namespace
