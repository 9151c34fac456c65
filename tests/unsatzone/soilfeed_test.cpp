// What a cell's soil column takes and gives in its inner steps besides the
// water movement. Oracles: the water balance of the column and its outflows
// over a step, and the uptake and evaporation each call reports.

#include "unsatzone/soilfeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "column_harness.h"
#include "tables/landuse.h"
#include "unsat_fixture.h"

namespace {

using unsattest::ColumnHarness;
using unsattest::kLoamSoil;
using unsattest::UniformSoil;

constexpr double kNodata = -9999.0;
constexpr int kSoilLayers = 10;

// One cell's value, at [1][1].
class CellGrid {
 public:
  explicit CellGrid(double value = 0.0) : values_(4, value), rows_{values_.data(), values_.data() + 2} {}
  double** data() { return rows_.data(); }
  double& operator()() { return values_[3]; }

 private:
  std::vector<double> values_;
  std::vector<double*> rows_;
};

// A cell with m land-use layers (entry l on layer l) over ten 0.1-m loam
// layers at rest above a table in layer 10.
struct FeedCell {
  static constexpr int kLayers = 3;
  ColumnHarness h{UniformSoil(kLoamSoil, kSoilLayers, 0.1), kSoilLayers};
  std::vector<LanduseRecord> table;
  CellGrid input, sealed, potentialEvaporation, realEvaporation, macropore, excess, infiltration;
  CellGrid landuse[kLayers + 1], rootDepth[kLayers + 1], cover[kLayers + 1], potential[kLayers + 1], real[kLayers + 1];
  soilfeed::Grids grids;
  soilfeed::Options options;
  soilfeed::CellStep cell;
  soilfeed::ColumnFeed feed{kSoilLayers, kLayers};

  FeedCell() {
    h.AtRest();
    table.emplace_back(kLayers);
    for (int l = 1; l <= kLayers; ++l) {
      table.emplace_back(l);
      table.back().SetRootDist(0.0);
      table.back().SetHReduDry(100.0);  // no drought stress
      table.back().SetTReduWet(1.0);
      table.back().SetLimitReduWet(1.0);
    }
    options.landuse = table;
    grids.nodata = kNodata;
    grids.waterInput = input.data();
    grids.sealedRunoff = sealed.data();
    grids.potentialEvaporation = potentialEvaporation.data();
    grids.realEvaporation = realEvaporation.data();
    grids.macropore = macropore.data();
    grids.excess = excess.data();
    grids.infiltration = infiltration.data();
    grids.layers.resize(kLayers + 1);
    for (int l = 1; l <= kLayers; ++l) {
      landuse[l]() = l;
      rootDepth[l]() = 0.4;
      cover[l]() = 1.0;
      grids.layers[static_cast<std::size_t>(l)] = {landuse[l].data(), rootDepth[l].data(), cover[l].data(),
                                                   potential[l].data(), real[l].data()};
    }
    cell.row = cell.column = 1;
    cell.soil = &h.soil;
    cell.deepestTaker = kSoilLayers;
  }
  double Storage() const {
    double mm = 0.0;
    for (int j = 1; j <= kSoilLayers; ++j) mm += 1000.0 * h.column->theta[j] * h.column->thickness[j];
    return mm;
  }
  // The sub-steps of one step, each in nw inner steps of the row worker's order.
  void RunStep(int subSteps, int innerSteps, double subStepSeconds) {
    options.surface.subSteps = subSteps;
    cell.innerSteps = innerSteps;
    cell.dt = subStepSeconds / innerSteps;
    for (int s = 0; s < subSteps * innerSteps; ++s) {
      const soilfeed::Prepared p = feed.Prepare(grids, options, cell, *h.column);
      h.column->StartInnerStep(h.cell);
      feed.ApplySinks(cell, *h.column);
      double drainage = 0.0, exfiltration = 0.0, river = 0.0;
      h.column->Iterate(h.cell, p.rate, cell.dt, drainage, exfiltration, river);
      feed.Book(grids, cell, p, h.column->flux[0], h.column->flux[0]);
    }
  }
};

TEST(ColumnFeed, SealedSoilRunoffOfAStepEntersOnceOverItsSubSteps) {
  FeedCell f;
  f.sealed() = 6.0;
  const double before = f.Storage();
  f.RunStep(3, 2, 1200.0);
  // Water enters the column or leaves as excess: 6 mm, not 3 x 6.
  EXPECT_NEAR(f.infiltration() + f.excess(), 6.0, 1e-9);
  EXPECT_NEAR(f.Storage() - before + f.excess(), 6.0, 1e-6);
  EXPECT_EQ(f.realEvaporation(), 0.0);
  for (int l = 1; l <= FeedCell::kLayers; ++l) EXPECT_EQ(f.real[l](), 0.0);
}

TEST(ColumnFeed, RealGridsGainExactlyTheUptakeAndEvaporationOfEachInnerStep) {
  FeedCell f;
  f.options.surface.subSteps = 2;
  f.cell.innerSteps = 3;
  f.cell.dt = 600.0;
  const double tp[] = {0.0, 1.2, 0.6, 0.9};  // mm per step
  for (int l = 1; l <= FeedCell::kLayers; ++l) f.potential[l]() = tp[l];
  f.cover[2]() = 0.5;
  f.landuse[3]() = kNodata;  // no land use: no demand, no uptake
  f.potentialEvaporation() = 0.6;
  for (int s = 0; s < 2; ++s) {
    const double realBefore[] = {0.0, f.real[1](), f.real[2](), f.real[3]()};
    const double evaporationBefore = f.realEvaporation();
    const soilfeed::Prepared p = f.feed.Prepare(f.grids, f.options, f.cell, *f.h.column);
    double evaporation = 0.0;
    for (int j = 1; j <= kSoilLayers; ++j) evaporation += f.feed.Evaporation()[j];
    EXPECT_EQ(f.realEvaporation() - evaporationBefore, evaporation);
    // Taken once, by the lowest land-use layer.
    EXPECT_LE(evaporation, 0.6 / 6 + 1e-15);
    EXPECT_GT(evaporation, 0.0);
    for (int l = 1; l <= FeedCell::kLayers; ++l) {
      double uptake = 0.0;
      for (int j = 1; j <= kSoilLayers; ++j) uptake += f.feed.LayerUptake(l)[j];
      EXPECT_EQ(f.real[l]() - realBefore[l], uptake) << l;
    }
    // Wet and unstressed: each land use takes its demand of the cover.
    EXPECT_NEAR(f.real[1]() - realBefore[1], 1.2 / 6, 1.2 / 6 * 1e-12);
    EXPECT_NEAR(f.real[2]() - realBefore[2], 0.6 / 6 * 0.5, 0.05 * 1e-12);
    EXPECT_EQ(f.real[3](), 0.0);
    EXPECT_NEAR(p.uptake + p.evaporation, (f.real[1]() - realBefore[1]) + (f.real[2]() - realBefore[2]) + evaporation,
                1e-15);
    EXPECT_DOUBLE_EQ(p.rootDepth, 0.4);

    // The column withdraws the same water as rates.
    f.h.column->StartInnerStep(f.h.cell);
    f.feed.ApplySinks(f.cell, *f.h.column);
    double withdrawn = 0.0;
    for (int j = 1; j <= kSoilLayers; ++j) withdrawn += f.h.column->loss[j] * f.cell.dt * 1000.0;
    EXPECT_NEAR(withdrawn, p.uptake + p.evaporation, 1e-12);
  }
}

TEST(ColumnFeed, SealedSoilRunoffCoversTheTranspirationAndIsBookedAsIt) {
  FeedCell f;
  f.sealed() = 0.6;
  f.potential[1]() = 0.9;
  f.landuse[2]() = f.landuse[3]() = kNodata;
  f.RunStep(1, 1, 3600.0);
  // 0.6 of the 0.9 mm came from the sealed surface, 0.3 from the roots.
  EXPECT_NEAR(f.real[1](), 0.9, 1e-12);
  EXPECT_NEAR(f.infiltration() + f.excess(), 0.0, 1e-12);
}

// The ways out of a pond, which the lakes book, account for every change of
// the water it holds: what covered the transpiration, what the soil took (by
// its own infiltration and macropore grids) and what ran over the capacity
// less the sealed-soil runoff it took in.
TEST(ColumnFeed, PondWaysOutCloseThePondsBalance) {
  const struct {
    const char* name;
    double capacity;  // mm
    bool overflows;
  } cases[] = {{"deep pond", 500.0, false}, {"pond above its capacity", 10.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedCell f;
    CellGrid pond(50.0), capacity(c.capacity), transpired, seepage, overflow;
    f.grids.pond = pond.data();
    f.grids.pondCapacity = capacity.data();
    f.grids.pondTranspiration = transpired.data();
    f.grids.pondSeepage = seepage.data();
    f.grids.pondOverflow = overflow.data();
    f.input() = 20.0;
    f.sealed() = 5.0;
    f.potential[1]() = 0.9;
    f.landuse[2]() = f.landuse[3]() = kNodata;
    f.RunStep(3, 2, 1200.0);
    EXPECT_NEAR(transpired(), 0.9, 1e-12);
    EXPECT_NEAR(f.real[1](), 0.9, 1e-12);
    EXPECT_GT(seepage(), 0.0);
    EXPECT_NEAR(seepage(), f.infiltration() + f.macropore(), 1e-9);
    EXPECT_EQ(overflow() + 5.0 > 1e-9, c.overflows);
    // The overflow is net of the sealed-soil runoff the pond took in.
    EXPECT_NEAR(pond() - 50.0, 20.0 - transpired() - seepage() - overflow(), 1e-9);
  }
}

TEST(ColumnFeed, MacroporesAreSkippedOnPondedLakesAndUnderSnowLayers) {
  const struct {
    const char* name;
    int lakeSwitch;
    double lakeCode;
    double pond;
    bool layeredSnow, snowLayersOnCell;
    bool works;
  } cases[] = {
      {"no lakes", 0, 1.0, 5.0, false, false, true},
      {"ponded lake", 1, 1.0, 1.0, false, false, false},
      {"lake below 1 mm", 1, 1.0, 0.9, false, false, true},
      {"no lake code", 1, kNodata, 5.0, false, false, true},
      {"other lake switch", 2, kNodata, 0.0, false, false, false},
      {"snow layers on the cell", 0, kNodata, 0.0, true, true, false},
      {"layered snow, none here", 0, kNodata, 0.0, true, false, true},
  };
  for (const auto& c : cases) {
    FeedCell f;
    f.h.soil.PMacroThresh = 0.0;
    f.h.soil.MacroCapacity = 1e-5;
    f.h.soil.MacroDepth = 0.3;
    f.input() = 10.0;
    CellGrid lake(c.lakeCode), pond(c.pond);
    f.grids.lakeCodes = lake.data();
    f.grids.pond = pond.data();  // without a capacity the pond is not active
    f.options.lakeSwitch = c.lakeSwitch;
    f.options.surface.layeredSnow = c.layeredSnow;
    f.cell.snowLayersOnCell = c.snowLayersOnCell;
    f.cell.innerSteps = 1;
    f.cell.dt = 3600.0;
    const soilfeed::Prepared p = f.feed.Prepare(f.grids, f.options, f.cell, *f.h.column);
    EXPECT_EQ(p.macropore > 0.0, c.works) << c.name;
    EXPECT_NEAR(p.rate, 10.0 / 3.6e6 - p.macropore / 3.6e6, 1e-20) << c.name;
  }
}

// The module binds the silting-up model's runoff, never the surface storage
// that stands in for it elsewhere.
TEST(ColumnFeed, OnlyTheSiltingUpRunoffFeedsTheSoil) {
  const struct {
    const char* name;
    std::vector<std::string> grids;
    const char* bound;  // null: none
  } cases[] = {
      {"direct runoff", {"DirectRunoffSiltingUp"}, "DirectRunoffSiltingUp"},
      {"both", {"SurfStorSiltingUp", "DirectRunoffSiltingUp"}, "DirectRunoffSiltingUp"},
      {"surface storage only", {"SurfStorSiltingUp"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsattest::DefaultSection(2, 1, 8).Write();
    unsattest::UnsatRun run;
    const auto value = [](double v) {
      return [v](int r, int col) { return unsattest::InDomain(r, col) ? v : kNodata; };
    };
    for (const char* name : {"precipitation", "potential_evaporation", "real_evaporation", "pot_transpiration1",
                             "real_transpiration1", "root_depth1", "vegetation_coverage_degree1"})
      run.domain.AddGrid(std::string(name) + ".asc", name, value(0.0));
    run.domain.AddGrid("landuse1.asc", "landuse1", value(1.0));
    for (const std::string& name : c.grids) run.domain.AddGrid(name + ".asc", name, value(6.0));
    unsattest::UnsatProbe* model = run.Build();
    ASSERT_NE(model, nullptr) << run.Console();
    ASSERT_EQ(run.error, 0) << run.Console();
    model->SelectWaterInput(0);
    soilfeed::Grids grids;
    soilfeed::Options options;
    model->BindSoilFeedGrids(grids, options);
    EXPECT_EQ(grids.sealedRunoff, c.bound != nullptr ? run.domain.Grid(c.bound) : nullptr);
    EXPECT_EQ(grids.waterInput, run.domain.Grid("precipitation"));
    EXPECT_EQ(grids.layers.size(), 2u);
    EXPECT_EQ(grids.layers[1].realTranspiration, run.domain.Grid("real_transpiration1"));
    EXPECT_EQ(grids.excess, run.domain.Grid("infiltration_excess"));
    EXPECT_EQ(options.surface.subSteps, 1);
  }
}

}  // namespace

namespace {

TEST(ColumnFeed, TheModulesUptakeRaisesAShallowRootDepthForItsCaller) {
  unsattest::DefaultSection(2, 1, 8).Write();
  unsattest::UnsatRun run;
  unsattest::UnsatProbe* model = run.Build();
  ASSERT_NE(model, nullptr) << run.Console();
  ASSERT_EQ(run.error, 0) << run.Console();
  // The fixture's loam: layers of 0.2, 0.3 and 0.5 m.
  std::vector<double> thickness = {0.0, 0.2, 0.3, 0.5}, bottoms = {100.0, 99.8, 99.5, 99.0};
  std::vector<double> thetaSat(4, kLoamSoil.thetaS), thetaRes(4, kLoamSoil.thetaR), theta(4, 0.3);
  std::vector<double> share(4, 0.0), uptake = share, evaporation = share, accumulated = share, weight = share;
  double rootDepth = 0.05;
  const int rooted = model->RootWaterUptake(1, share.data(), uptake.data(), 0.0, 100.0, 1.0, 1.0, 0.0, 1e-3, 0.1,
                                            evaporation.data(), rootDepth, 1.0, 2.0, thickness.data(),
                                            thetaSat.data(), thetaRes.data(), theta.data(), nullptr, bottoms.data(),
                                            accumulated.data(), weight.data(), 3.0);
  EXPECT_EQ(rootDepth, 0.2);
  // The zone ends on the first boundary: the next layer is rooted by a sliver.
  EXPECT_EQ(rooted, 2);
  EXPECT_NEAR(uptake[1] + uptake[2], 2.0, 2e-12);
}

}  // namespace
