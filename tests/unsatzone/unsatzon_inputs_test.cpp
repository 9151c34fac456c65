// The grids the unsaturated zone takes from other components, its option
// tags, the irrigation grids and the grids it derives from the groundwater
// model's and the lake model's grids.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loam.h"
#include "unsat_fixture.h"

namespace {

using unsattest::InDomain;
using unsattest::kNodata;
using unsattest::UnsatProbe;
using unsattest::UnsatRun;

// The returned function copies value, so it stays usable after this call has returned. Cells
// outside the domain get nodata whatever the value.
auto Inside(double value) {
  return [value](int r, int c) { return InDomain(r, c) ? value : kNodata; };
}

// Takes the grid out of the pool's look-ups without ending the scan there.
void Hide(unsattest::UnsatDomain& domain, const std::string& name) {
  // The entry keeps its slot and its data; a new short name is enough to make a later look-up by
  // the old name miss it.
  GridPoolEntry* entry = domain.Entry(name);
  // A fatal assertion in a helper returns from the helper alone, so the calling test would carry
  // on. The caller below therefore tests for the entry before it calls.
  ASSERT_NE(entry, nullptr) << name;
  entry->shortName = "hidden " + name;
}

// Each case takes away a single grid and leaves the others it needs in place, so the code and the
// message can be tied to that one name.
TEST(UnsatInputGrids, MissingRequiredGridEndsWith33NamingItAndTheModule) {
  const struct {
    const char* missing;
    // Index into the section's head lines: 2 turns ponding on, 3 drainage and 4 clay. These grids
    // are asked for once their switch is on.
    int headLine;  // a switch of the section turned on, -1 none
    // The partner grids to add. Drainage needs both depth and distance, so without the partner the
    // message could name the wrong one of the two.
    std::vector<std::string> present;
    bool heat;
  } cases[] = {
      {"RoughnessLength1", -1, {}, false},
      {"pot_transpiration0", -1, {}, false},
      {"real_transpiration1", -1, {}, false},
      {"SurfaceEvaporationResistance", -1, {}, false},
      {"albedo", -1, {}, false},
      {"max_ponding_storage", 2, {}, false},
      {"drainage_distance", 3, {"drainage_depth"}, false},
      {"drainage_depth", 3, {"drainage_distance"}, false},
      {"clay_depth", 4, {}, false},
      {"temperature", -1, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    auto section = unsattest::DefaultSection(2, 1, 8);
    // Overwrites just the leading switch digit and keeps the rest of the line.
    if (c.headLine >= 0) section.head[static_cast<std::size_t>(c.headLine)].replace(0, 1, "1");
    // The air temperature is required through the heat section, so its case has no head line to
    // switch.
    if (c.heat) section.tail = unsattest::HeatSection();
    section.Write();
    UnsatRun run;
    for (const std::string& name : c.present) run.domain.AddGrid(name, name, Inside(1.0));
    // A grid the fixture supplies has to be hidden. One it does not supply is missing already, and
    // Hide would report a failure for it.
    if (run.domain.Entry(c.missing) != nullptr) Hide(run.domain, c.missing);
    run.Build();
    EXPECT_EQ(run.error, 33) << run.Console();
    EXPECT_TRUE(run.ConsoleHas(std::string(c.missing) + " not found in memory,\nThese data are needed within "
                               "unsatzon_model"))
        << run.Console();
  }
}

// Compares the whole tag string, so the order of the tags counts as well as their presence. The
// ponding tag comes last although its switch is the first of the three, and interactions 2 and 3
// share one tag.
TEST(UnsatInputGrids, OptionTagsFollowTheBoundGridsAndTheInteraction) {
  const struct {
    const char* name;
    const char* interaction;
    bool flowTimes, pond, drainage, clay;
    const char* tags;
  } cases[] = {
      {"nothing", "0", false, false, false, false, ""},
      {"all, interaction 1", "1", true, true, true, true, "+ft,+srf1+dr,+cl,+po,"},
      {"interaction 2 and drainage", "2", false, false, true, false, "+srf2,+dr,"},
      {"interaction 3 and flow times", "3", true, false, false, false, "+ft,+srf2,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto section = unsattest::DefaultSection(2, 1, 8);
    section.head[1] = std::string(c.interaction) + "   interaction";
    const bool switches[] = {c.pond, c.drainage, c.clay};
    for (int k = 0; k < 3; ++k)
      if (switches[k]) section.head[2 + static_cast<std::size_t>(k)].replace(0, 1, "1");
    section.Write();
    UnsatRun run;
    // Flow times have no switch in the section; the presence of the grid alone decides about the
    // tag and the warning.
    if (c.flowTimes) run.domain.AddGrid("ft.asc", "flow_times", Inside(3.0));
    if (c.pond) run.domain.AddGrid("pond.asc", "max_ponding_storage", Inside(0.01));
    if (c.drainage)
      for (const char* name : {"drainage_depth", "drainage_distance"}) run.domain.AddGrid(name, name, Inside(0.5));
    if (c.clay) run.domain.AddGrid("clay.asc", "clay_depth", Inside(0.4));
    UnsatProbe* model = run.Build();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    EXPECT_EQ(model->optionTags_, c.tags);
    // Compares two truth values, so the case fails both when the warning is missing and when it
    // appears although the grid is there. The text must match the console output letter for
    // letter, its spelling included.
    EXPECT_EQ(run.ConsoleHas("Warning! There was no flow travel time grid for surface runoff read in\n"
                             "All surface runoof will be routed immediately to the outlet of the sub-basin\n"),
              !c.flowTimes)
        << run.Console();
    // Without the grid both sides are null, so this one line covers the bound and the unbound
    // case.
    EXPECT_EQ(model->inputs_.flowTimes, run.domain.Grid("flow_times"));
  }
}

// Optional grids are bound when present and stay unbound otherwise; the
// silting-up model's runoff is preferred to the surface storage.
TEST(UnsatInputGrids, OptionalGridsAreBoundWhenPresent) {
  using Inputs = UnsatProbe::InputGrids;
  const struct {
    std::vector<std::string> grids;
    // A pointer to member lets one loop check a different input field in each case. The last case
    // uses this to show that a conductivity in y does not fill the field for x.
    double** Inputs::*field;
    const char* bound;
    // True just where the surface storage stands in for the runoff; with both grids present the
    // runoff is bound and the flag stays false.
    bool storageTaken;
  } cases[] = {
      {{"SurfStorSiltingUp", "DirectRunoffSiltingUp"}, &Inputs::siltingUp, "DirectRunoffSiltingUp", false},
      {{"SurfStorSiltingUp"}, &Inputs::siltingUp, "SurfStorSiltingUp", true},
      {{}, &Inputs::siltingUp, nullptr, false},
      {{"snowstorage_solid"}, &Inputs::solidSnow, "snowstorage_solid", false},
      {{}, &Inputs::solidSnow, nullptr, false},
      {{"gw_storage_coeff_1"}, &Inputs::groundwaterStorageCoeff, "gw_storage_coeff_1", false},
      {{"gw_k_y_1"}, &Inputs::groundwaterKy, "gw_k_y_1", false},
      {{"gw_k_y_1"}, &Inputs::groundwaterKx, nullptr, false},
  };
  for (const auto& c : cases) {
    // The null name has to be replaced before it is streamed as a C string.
    SCOPED_TRACE(testing::Message() << (c.bound != nullptr ? c.bound : "none") << " of " << c.grids.size());
    unsattest::DefaultSection(2, 1, 8).Write();
    UnsatRun run;
    for (const std::string& name : c.grids) run.domain.AddGrid(name, name, Inside(2.0));
    UnsatProbe* model = run.Build();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();
    // Compares the grid pointers, not cell values: the model must use the pool's own grid and not
    // a copy. The member access c.field binds before the .* operator, so no parentheses are
    // needed.
    EXPECT_EQ(model->inputs_.*c.field, c.bound != nullptr ? run.domain.Grid(c.bound) : nullptr);
    EXPECT_EQ(model->inputs_.surfaceStorageTaken, c.storageTaken);
  }
}

// Heat transfer over the groundwater model's conductivities: the column
// depth for frozen ground below the table and the colmation grids.
TEST(UnsatInputGrids, FrozenSoilDepthAndColmationNeedHeatAndBothConductivities) {
  // The colmation grid becomes a requirement once heat transfer meets both conductivities: the
  // case with kx alone lacks it and still ends with 0, while the last case ends with 33.
  const struct {
    const char* name;
    bool heat, kx, ky, colmation, twoColmations;
    int code;
  } cases[] = {
      {"heat with both", true, true, true, true, true, 0},
      {"heat with both, one colmation pair grid", true, true, true, true, false, 0},
      {"heat, only kx", true, true, false, false, false, 0},
      {"no heat", false, true, true, false, false, 0},
      {"heat with both, no colmation", true, true, true, false, false, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto section = unsattest::DefaultSection(2, 1, 8);
    if (c.heat) section.tail = unsattest::HeatSection();
    section.Write();
    UnsatRun run;
    if (c.kx) run.domain.AddGrid("kx.asc", "gw_k_x_1", Inside(1e-4));
    if (c.ky) run.domain.AddGrid("ky.asc", "gw_k_y_1", Inside(1e-4));
    if (c.colmation) run.domain.AddGrid("kol.asc", "gw_kolmation_1", Inside(1e-6));
    // Present in all cases, so the case without the unfrozen grid shows that the frozen one is not
    // bound on its own.
    run.domain.AddGrid("frozen.asc", "gw_1_colmation_frozen", Inside(1e-8));
    if (c.twoColmations) run.domain.AddGrid("unfrozen.asc", "gw_1_colmation_unfrozen", Inside(1e-7));
    UnsatProbe* model = run.Build();
    EXPECT_EQ(run.error, c.code) << run.Console();
    // The failing case stops here, before the assertion that a model exists.
    if (c.code != 0) {
      EXPECT_TRUE(run.ConsoleHas("gw_kolmation_1 not found in memory")) << run.Console();
      continue;
    }
    ASSERT_NE(model, nullptr);
    const bool made = c.heat && c.kx && c.ky;
    double** const depth = run.domain.Grid("frozenSoilInGroundwater");
    // Fatal, because the depth grid is indexed further down; it also checks that the grid is
    // absent when a condition is not met.
    ASSERT_EQ(depth != nullptr, made);
    EXPECT_EQ(model->inputs_.groundwaterColmation, made ? run.domain.Grid("gw_kolmation_1") : nullptr);
    EXPECT_EQ(model->inputs_.colmationFrozen,
              made && c.twoColmations ? run.domain.Grid("gw_1_colmation_frozen") : nullptr);
    if (!made) continue;
    const GridPoolEntry* entry = run.domain.Entry("frozenSoilInGroundwater");
    EXPECT_EQ(*entry->fileName, "frozenSoilInGroundwater");
    EXPECT_EQ(entry->unitsDigit, 0);
    // The fixture's loam column: 0.2 + 0.3 + 0.5 m.
    EXPECT_NEAR(depth[2][5], 1.0, 1e-12);
    // Row 1 and column 1 lie outside the domain, so the derived grid must hold nodata there and
    // not a depth of 0.
    EXPECT_EQ(depth[1][5], kNodata);
    EXPECT_EQ(depth[2][1], kNodata);
  }
}

// Loam of 0.2, 0.3 and 0.5 m in equilibrium above the column bottom
// (ini_gw_level 0.5): the layer centres lie 0.9, 0.65 and 0.25 m above it.
// Column 2 irrigates by suction (3.45 m dry, 1.2 m wet) and roots 0.5 m deep;
// column 3 by the evapotranspiration ratio (20 m dry, the land use's 0.8 m
// wet) without roots; column 4 has no irrigation code.
TEST(UnsatIrrigationGrids, ThresholdsAndRootZoneMoistureFromTheRetentionCurve) {
  // The second pass supplies the ratio grid, which must then be used as it stands and not be made
  // again.
  for (const bool ratioGiven : {false, true}) {
    SCOPED_TRACE(ratioGiven ? "ETR2ETP given" : "ETR2ETP made");
    unsattest::DefaultSection(2, 1, 8).Write();
    UnsatRun run;
    auto& irrigation = run.domain.irrigationTable;
    irrigation.assign(3, IrrigationEntry{});
    // Entry 0 gets the highest code in the table, here 2, while the entries themselves stand at
    // the index of their own code. The land use table below is filled the same way with 1.
    irrigation[0].code = 2;
    irrigation[1] = IrrigationEntry(1);
    irrigation[1].method = 3;
    irrigation[1].psi_dry = 3.45;
    irrigation[1].psi_wet = 1.2;
    irrigation[2] = IrrigationEntry(2);
    irrigation[2].method = 4;
    irrigation[2].psi_dry = 20.0;
    // Must have no effect with method 4. If it were used, the wet threshold of column 3 would be
    // the content at 3.45 m, 0.163271, instead of the 0.260767 expected below.
    irrigation[2].psi_wet = 3.45;
    auto& landuse = run.domain.landuseTable;
    landuse.assign(2, LanduseRecord{});
    landuse[0].SetRecordCode(1);
    landuse[1].SetRecordCode(1);
    landuse[1].SetHReduDry(0.8);
    // Column 2 gets code 1 and column 3 code 2; from column 4 on there is nodata, which means no
    // irrigation.
    run.domain.AddGrid("irr.asc", "irrigation_codes", [](int r, int c) {
      return InDomain(r, c) && c <= 3 ? static_cast<double>(c - 1) : kNodata;
    });
    run.domain.AddGrid("lu.asc", "landuse1", Inside(1.0));
    run.domain.AddGrid("root.asc", "root_depth1", [](int r, int c) { return InDomain(r, c) && c == 2 ? 0.5 : 0.0; });
    if (ratioGiven) run.domain.AddGrid("ratio.asc", "ETR2ETP", Inside(0.7));
    UnsatProbe* model = run.Build();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(run.error, 0) << run.Console();

    // Registered in their order after the root-zone suction.
    GridPoolEntry* pool = run.domain.Pool();
    const GridPoolEntry* mean = run.domain.Entry("MeanThetaInRootZone");
    ASSERT_NE(mean, nullptr);
    // The entry points into the pool's array, so the difference is its slot number, and the slot
    // after it is where the irrigation grids must begin.
    const int first = static_cast<int>(mean - pool) + 1;
    const char* const order[] = {"irrigation_amounts", "Max_Pumping", "SBLOW_grid", "SBHIGH_grid"};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pool[first + k].shortName, order[k]);
    // With the ratio supplied none is made, so the next grid of the module moves up into this
    // slot.
    EXPECT_EQ(pool[first + 4].shortName, ratioGiven ? "GWTableExtern" : "ETR2ETP");
    EXPECT_EQ(*pool[first].fileName, "grid24.asc");
    EXPECT_EQ(*pool[first + 1].fileName, "Max_Pumping");
    double** const ratio = run.domain.Grid("ETR2ETP");
    if (!ratioGiven) {
      EXPECT_EQ(*pool[first + 4].fileName, "");
    }
    // Column 4 is not irrigated and still holds a ratio: a grid that is made starts with 1 in the
    // domain, whereas a supplied one keeps its 0.7.
    EXPECT_EQ(ratio[2][4], ratioGiven ? 0.7 : 1.0);
    EXPECT_EQ(ratio[1][4], kNodata);
    EXPECT_EQ(model->optionTags_, "+ir,");

    using unsattest::LoamContent;
    double** const low = run.domain.Grid("SBLOW_grid");
    double** const high = run.domain.Grid("SBHIGH_grid");
    // The dry threshold comes from the larger suction and is therefore the smaller content. The
    // thresholds follow the retention curve itself, unlike the root-zone contents below, which are
    // interpolated.
    EXPECT_NEAR(low[2][2], 0.163271, 1e-6);
    EXPECT_NEAR(high[2][2], 0.227806, 1e-6);
    EXPECT_NEAR(low[3][3], LoamContent(20.0), 1e-12);
    EXPECT_NEAR(high[3][3], 0.260767, 1e-6);
    EXPECT_EQ(low[2][4], kNodata);
    EXPECT_EQ(high[2][4], kNodata);
    EXPECT_EQ(low[1][2], kNodata);

    // The tables are linear between the ladder's 0.6, 0.8 and 1.2 m.
    const auto linear = [&](double psi, double a, double b) {
      // For 0.9 m, a quarter of the way from 0.8 to 1.2, this gives 0.260767 - 0.25 * 0.032961 =
      // 0.252527.
      return LoamContent(a) + (LoamContent(b) - LoamContent(a)) * (psi - a) / (b - a);
    };
    const double theta1 = linear(0.9, 0.8, 1.2), theta2 = linear(0.65, 0.6, 0.8);
    double** const sb1 = run.domain.Grid("SB_1_grid");
    double** const suction = run.domain.Grid("MeanThetaInRootZone");
    // Roots of 0.5 m cover exactly the two upper layers, 0.2 + 0.3 m, so the mean is weighted by
    // the full thickness of both and the third layer adds nothing.
    EXPECT_NEAR(sb1[2][2], (0.2 * theta1 + 0.3 * theta2) / 0.5, 1e-9);
    // The mean content lies between those of the two layers, so its suction must lie between their
    // suctions of 0.65 and 0.9 m.
    EXPECT_GT(suction[2][2], 0.65);
    EXPECT_LT(suction[2][2], 0.9);
    // Without roots the top layer stands for the root zone.
    EXPECT_NEAR(sb1[2][4], theta1, 1e-9);
    EXPECT_NEAR(suction[2][4], 0.9, 1e-9);
    EXPECT_EQ(sb1[1][4], kNodata);
    EXPECT_EQ(suction[1][4], kNodata);
  }
}

// The two root-zone grids exist even without irrigation, but hold 0 inside the domain instead of a
// computed mean.
TEST(UnsatIrrigationGrids, WithoutATableNoneIsMadeAndTheRootZoneStaysZero) {
  unsattest::DefaultSection(2, 1, 8).Write();
  UnsatRun run;
  UnsatProbe* model = run.Build();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  for (const char* name : {"irrigation_amounts", "Max_Pumping", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP"})
    EXPECT_EQ(run.domain.Entry(name), nullptr) << name;
  EXPECT_EQ(run.domain.Grid("SB_1_grid")[2][4], 0.0);
  EXPECT_EQ(run.domain.Grid("MeanThetaInRootZone")[2][4], 0.0);
  EXPECT_EQ(model->optionTags_, "");
}

// A lake cell carries no wedge, and its neighbours do not take its wedge:
// cell (3, 4) lies below the lake cell (2, 4) and would otherwise take its
// wedge, as (3, 6) takes the one of (2, 6).
TEST(UnsatIceWedges, LakeCellsCarryNoWedgeForThemselvesOrTheirNeighbours) {
  std::string heat = unsattest::HeatSection();
  // The 18 is the length of the text searched for, two lines of eight characters with their line
  // ends. If the fixture's text changed, find would return npos and replace would throw, so the
  // test cannot go on with the old values.
  heat.replace(heat.find("1.500000\n2.500000\n"), 18, "12\n-0.007\n");
  auto section = unsattest::DefaultSection(2, 1, 8);
  section.tail = heat + unsattest::ArcVegSection("1") + "[lake_model]\n0   lakes off in the soil\n";
  section.Write();
  UnsatRun run;
  // Five layers of 0.1 m put the layer bottoms at 0.1 to 0.5 m, which the layer checks at the end
  // rely on.
  run.domain.soilTable[1] = unsattest::Loam({0.1, 0.1, 0.1, 0.1, 0.1});
  run.domain.AddGrid("upper.asc", "IceWedgeUpperDepth", Inside(kNodata));
  run.domain.AddGrid("lower.asc", "IceWedgeLowerDepth", Inside(kNodata));
  unsattest::AddArcVegInputs(run.domain);
  // Code 0 already marks a lake; cells without one hold nodata.
  run.domain.AddGrid("lakes.asc", "lake_codes", [](int r, int c) { return r == 2 && c == 4 ? 0.0 : kNodata; });
  UnsatProbe* model = run.Build();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(run.error, 0) << run.Console();
  // The construction found no wedge; the lake set-up's switch, then wedges.
  double** const upper = run.domain.Grid("IceWedgeUpperDepth");
  double** const lower = run.domain.Grid("IceWedgeLowerDepth");
  // Both columns get the same wedge from 0.1 to 0.6 m. Column 6 has no lake and serves as the
  // control: without it, a model that applied no wedge at all would pass the nodata checks.
  for (int c : {4, 6}) {
    upper[2][c] = 0.1;
    lower[2][c] = 0.6;
  }
  // Sets by hand what the model needs to know about lakes, since the section left them off during
  // the construction. Both must be set before the wedges are applied again.
  model->lakeSwitch_ = 1;
  model->lakeCodes_ = run.domain.Grid("lake_codes");
  model->ApplyIceWedges();

  // The depths are wiped in the input grids themselves, so a later reader of these grids finds no
  // wedge at the lake cell either.
  EXPECT_EQ(upper[2][4], kNodata);
  EXPECT_EQ(lower[2][4], kNodata);
  EXPECT_EQ(upper[2][6], 0.1);
  double*** const excessIce = run.domain.Entry("ExcessIceFactor")->stack;
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(excessIce[2][4][k], kNodata) << k;
    // The cell below is no lake itself; nodata here shows that the lake cell's wedge was gone
    // before the neighbours were served.
    EXPECT_EQ(excessIce[3][4][k], kNodata) << k;
  }
  // The neighbour's wedge ends at 0.3 m: layer 2 (0.2 m) lies inside it.
  EXPECT_NEAR(excessIce[3][6][2], 91.8, 1e-12);
  EXPECT_NEAR(excessIce[2][6][2], 91.8, 1e-12);
}

}  // namespace
