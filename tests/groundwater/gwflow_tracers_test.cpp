// Solutes in the aquifer layers: start concentrations, radioactive decay
// against the decay law, upwind mixing of one cell, the exact solute closure
// of a closed domain, pool names and slots, failed set-ups, the zone tables
// and their independence of the thread count.

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/decomposition_builder.h"
#include "gw_fixture.h"
#include "support/tools.h"

namespace {

using gwtest::GroundwaterProbe;
using gwtest::GroundwaterRun;
using gwtest::kNodata;
using gwtest::Section;
using gwtest::Shape;

constexpr const char* kModule = "groundwater_flow";

TracerDescriptor Tracer(const std::string& name, bool evaporating, double gwini) {
  TracerDescriptor row;
  row.name = name;
  row.evaporating = evaporating ? 1 : 0;
  row.gwini = gwini;
  row.half_time = -9999.0;
  row.statext = "sta";
  row.gridext = "asc";
  row.statcode = 2001;  // one column per zone, a line per step
  return row;
}

// The tracer settings' rows 1..T; row 0 is not used.
struct Tracers {
  std::vector<TracerDescriptor> rows = std::vector<TracerDescriptor>(1);
  Tracers& Add(const TracerDescriptor& row) {
    rows.push_back(row);
    return *this;
  }
  std::int32_t Count() const { return static_cast<std::int32_t>(rows.size()) - 1; }
};

// The code the set-up throws, 0 when it returns; err as it was left.
int SetUpTracers(GroundwaterRun& run, Tracers& tracers, std::int32_t& err) {
  err = -1;
  try {
    run.model->InitModuleTracers(err, tracers.Count(), tracers.rows.data(), run.domain.Registry(),
                                 run.domain.RegistryCapacity());
  } catch (int code) {
    return code;
  }
  return 0;
}

std::string StorageName(int t, int l) {
  return "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(l) + "_" + kModule;
}

void Fill(GroundwaterRun& run, const std::string& name, double value) { gwtest::Fill(run.domain, name, value); }

// Sets the concentrations of the inside cells of every layer.
void SetConcentrations(GroundwaterRun& run, int tracer, double (*value)(int layer, int r, int c)) {
  const Shape& shape = run.domain.GetShape();
  for (int l = 1; l <= 2; ++l) {
    double** grid = run.domain.Data(StorageName(tracer, l));
    for (int r = 1; r <= shape.rows; ++r)
      for (int c = 1; c <= shape.columns; ++c)
        if (shape.Inside(r, c)) grid[r][c] = value(l, r, c);
  }
}

// Heads that stay level: no water moves and every cell keeps its water.
void StillWater(GroundwaterRun& run) {
  Fill(run, "[elevation_model]", 400.0);
  Fill(run, "gw_kolmation_1", 0.0);
}

using gwtest::Steps;

TEST(GroundwaterTracers, StartContentIsTheAmountInTheLayersWaterUnlessTheTracerEvaporates) {
  Section().Write();
  GroundwaterRun run;
  Fill(run, "gw_storage_coeff_2", 0.2);
  run.domain.Data("aquifer_thickness_2")[2][3] = kNodata;  // no second layer under this cell
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  Tracers tracers;
  tracers.Add(Tracer("amo", false, 1.0)).Add(Tracer("eva", true, 1.0));
  std::int32_t err = 0;
  ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
  EXPECT_EQ(err, 0);
  // gwini x thickness x storage coefficient x 1000: 1 x 10 m x 0.2 -> 2000 in
  // layer 2; layer 1 is the soil profile, 1 x 2.5 m x 0.1 -> 250.
  struct Expected {
    int tracer, layer;
    double value, noLayerTwo;
  };
  for (const Expected& e : {Expected{1, 1, 250.0, 250.0}, Expected{1, 2, 2000.0, 0.0}, Expected{2, 1, 1.0, 1.0},
                            Expected{2, 2, 1.0, 1.0}}) {
    SCOPED_TRACE(StorageName(e.tracer, e.layer));
    double** grid = run.domain.Data(StorageName(e.tracer, e.layer));
    ASSERT_NE(grid, nullptr);
    for (int r = 1; r <= gwtest::kRows; ++r)
      for (int c = 1; c <= gwtest::kColumns; ++c) {
        const double expected = c == 1 ? kNodata : r == 2 && c == 3 ? e.noLayerTwo : e.value;
        EXPECT_DOUBLE_EQ(grid[r][c], expected) << r << "," << c;
      }
  }
}

// Outside oracle: GDAL writes the concentrations of a former run and reads
// back what the model writes at the end of a step (write code 1).
TEST(GroundwaterTracers, GridReadParameterOneContinuesFromTheConcentrationsOfAFormerRun) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_translate", "gdalinfo");
  auto concentration = [](int r, int c) { return 10.0 * r + c; };
  gwtest::WriteAsciiGrid("plain.asc", concentration);
  ASSERT_EQ(testsupport::RunCommand("gdal_translate -q -of AAIGrid plain.asc chl1grou.asc"), 0);
  gwtest::WriteAsciiGrid("h.asc", [](int, int) { return 399.0; });
  gwtest::WriteAsciiGrid("h_old.asc", [](int, int) { return 399.0; });
  Section section;
  section.head.back() = "1     grid read parameter";
  section.layerCount = 1;
  section.layers = {{"h.asc", "0", "fx.asc", "0", "fy.asc", "0", "b.asc", "0"}};
  section.Write();
  GroundwaterRun run(1);
  Fill(run, "[elevation_model]", 400.0);
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  Tracers tracers;
  TracerDescriptor row = Tracer("chl", true, 0.0);
  row.gridcode = 1;
  tracers.Add(row);
  std::int32_t err = 0;
  ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
  double** c = run.domain.Data(StorageName(1, 1));
  for (int r = 1; r <= gwtest::kRows; ++r)
    for (int col = 2; col <= gwtest::kColumns; ++col) EXPECT_DOUBLE_EQ(c[r][col], concentration(r, col)) << r << "," << col;
  model->SetStatus(1);
  Steps(*model, 1);
  ASSERT_EQ(testsupport::RunCommand("gdalinfo -stats chl1grou.asc > info.txt"), 0);
  const std::string info = testsupport::ReadFile("info.txt");
  // 10 r + c over rows 1-4 and columns 2-5; the first column is outside.
  EXPECT_NE(info.find("STATISTICS_MEAN=28.5"), std::string::npos) << info;
  EXPECT_NE(info.find("STATISTICS_MINIMUM=12"), std::string::npos) << info;
}

// Outside oracle: the decay law c(t) = c0 2^(-t / T), T = 10 days.
TEST(GroundwaterTracers, RadioactiveTracerHalvesInItsHalfLifeWithItsOwnSubStepFactor) {
  Section().Write();  // 60-minute steps, 4 sub-steps
  GroundwaterRun run;
  StillWater(run);
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  TracerDescriptor row = Tracer("rad", true, 1.0);
  row.radioactive = 1;
  row.half_time = 10.0;
  Tracers tracers;
  tracers.Add(row);
  std::int32_t err = 0;
  ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
  // exp(-(15 / 1440) / (1.442695041111 x 10)) for a 15-minute sub-step.
  const double subStep = 0.9992782322867463;
  EXPECT_NEAR(tracers.rows[1].decay_factor, subStep, 1e-16);
  // A module set up later writes its own factor into the shared row.
  tracers.rows[1].decay_factor = 0.5;
  model->SetStatus(1);
  double** c = run.domain.Data(StorageName(1, 2));
  model->BeginStep(0, 1, 1, 1, 2001, 0);
  model->SolveHeads(0, 1, 1, 1, 2001, 1);
  EXPECT_NEAR(c[3][4], subStep, 1e-14);
  for (int j = 2; j <= 4; ++j) model->SolveHeads(0, 1, 1, 1, 2001, j);
  model->EndStep(0, 1, 1, 1, 2001, 0);
  Steps(*model, 239);  // ten days in all
  for (int l = 1; l <= 2; ++l)
    for (int r = 1; r <= gwtest::kRows; ++r)
      for (int col = 2; col <= gwtest::kColumns; ++col)
        EXPECT_NEAR(run.domain.Data(StorageName(1, l))[r][col], 0.5, 1e-9) << l << ": " << r << "," << col;

  // Two sub-steps of 30 minutes from here on.
  model->SetSubStepCount(2);
  const double before = c[2][2];
  model->SolveHeads(0, 1, 11, 1, 2001, 1);
  EXPECT_NEAR(c[2][2] / before, std::exp(-(30.0 / 1440.0) / (1.442695041111 * 10.0)), 1e-14);
}

// One cell of layer 2 of 3, 10 m x 10 m, 900 s, transmissivity 1e-3 m2/s on
// every face and 1 m head difference: 0.9 m3 across a face. Layer 1's storage
// coefficient 0.2 over the 10 m of saturated thickness: 200 m3 stored. The
// neighbours' concentrations tell where the water came from.
struct MixCase {
  const char* name;
  double north, east, south, west;  // heads, m; the cell's is 10
  double leakAbove, leakBelow;      // m/s, positive upwards
  double saturated;                 // old head - layer top, m
  double own;
  double expected;
};

TEST(GroundwaterTracers, MixingTakesEachInflowAtTheConcentrationOfItsSource) {
  const double face = 0.9, vertical = 1e-6 * 100.0 * 900.0, stored = 200.0;
  const MixCase cases[] = {
      {"every face flows out", 9, 9, 9, 9, 1e-6, -1e-6, 0.0, 0.5, 0.5},
      {"a dry cell loses water", 9, 9, 9, 9, 0, 0, -20.0, 0.5, 0.0},
      {"a dry cell, nothing moves", 10, 10, 10, 10, 0, 0, -20.0, 0.5, 0.0},
      {"from the north", 11, 10, 10, 10, 0, 0, 0.0, 0.0, 1.0 * face / (stored + face)},
      {"from the east", 10, 11, 10, 10, 0, 0, 0.0, 0.0, 2.0 * face / (stored + face)},
      {"from the south", 10, 10, 11, 10, 0, 0, 0.0, 0.0, 3.0 * face / (stored + face)},
      {"from the west", 10, 10, 10, 11, 0, 0, 0.0, 0.0, 4.0 * face / (stored + face)},
      {"from above", 10, 10, 10, 10, -1e-6, 0, 0.0, 0.0, 5.0 * vertical / (stored + vertical)},
      {"from below", 10, 10, 10, 10, 0, 1e-6, 0.0, 0.0, 6.0 * vertical / (stored + vertical)},
  };
  for (const MixCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto grid = [](double fill) { return std::make_unique<testdecomp::TestGrid>(3, 3, 1, 3, fill); };
    auto h = grid(10.0), hOld = grid(100.0), top = grid(100.0), thickness = grid(10.0), t = grid(1e-3);
    auto fx = grid(0.0), fy = grid(0.0), zone = grid(1.0), s1 = grid(0.2);
    auto conc = grid(0.0), above = grid(5.0), below = grid(6.0), work = grid(-1.0), leakAbove = grid(k.leakAbove),
         leakBelow = grid(k.leakBelow);
    (*h)[1][2] = k.north, (*h)[2][3] = k.east, (*h)[3][2] = k.south, (*h)[2][1] = k.west;
    (*conc)[1][2] = 1.0, (*conc)[2][3] = 2.0, (*conc)[3][2] = 3.0, (*conc)[2][1] = 4.0, (*conc)[2][2] = k.own;
    (*hOld)[2][2] = 100.0 + k.saturated;
    // Face flows as the flow step leaves them: positive east and south.
    (*fx)[2][1] = ((*h)[2][1] - 10.0) * 1e-3 / 10.0;
    (*fx)[2][2] = (10.0 - (*h)[2][3]) * 1e-3 / 10.0;
    (*fy)[1][2] = ((*h)[1][2] - 10.0) * 1e-3 / 10.0;
    (*fy)[2][2] = (10.0 - (*h)[3][2]) * 1e-3 / 10.0;

    GroundwaterProbe::StepView v;
    v.firstOwn = 1, v.lastOwn = 3, v.ncols = 3, v.nrows = 3, v.nodata = kNodata;
    v.zone = zone->data(), v.cellsize = 10.0, v.dt = 900.0;
    GroundwaterProbe::LayerView g;
    const std::vector<unsigned char> missing(16, 0);
    g.h = h->data(), g.hOld = hOld->data(), g.top = top->data(), g.thickness = thickness->data();
    g.tx = g.ty = t->data(), g.fx = fx->data(), g.fy = fy->data(), g.missing = missing.data(), g.ncols = 3;
    GroundwaterProbe::TracerMixing mix;
    mix.storage = {conc->data()}, mix.above = {above->data()}, mix.below = {below->data()}, mix.work = {work->data()};
    mix.storageOne = s1->data(), mix.leakAbove = leakAbove->data(), mix.leakBelow = leakBelow->data();
    std::vector<double> mass(16), volume(16);
    mix.mass = mass.data(), mix.volume = volume.data(), mix.cells = 16, mix.firstRow = 1, mix.ncols = 3;

    mix.Mix(v, g, g.CellInflows(v, mix.leakAbove, mix.leakBelow, 2, 2), 2, 2);
    EXPECT_NEAR((*work)[2][2], k.expected, 1e-15 * std::max(1.0, k.expected));
  }
}

// A fully glaciated cell and a cell without the second layer take no part in
// the flow: their concentrations stay as they are, and the second layer's
// never takes what was mixed for the first.
TEST(GroundwaterTracers, CellsTheWaterDoesNotReachKeepTheirConcentrations) {
  Section().Write();
  GroundwaterRun run;
  run.domain.AddGrid("glacier.asc", "GlacierizedCells",
                     [](int r, int c) { return c == 1 ? kNodata : r == 2 && c == 3 ? 1.0 : 0.0; });
  run.domain.Data("gw_k_x_2")[3][4] = kNodata;
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  Tracers tracers;
  tracers.Add(Tracer("ice", true, 0.0));
  std::int32_t err = 0;
  ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
  SetConcentrations(run, 1, [](int l, int r, int) { return l == 1 ? 1.0 + 0.1 * r : 7.0; });
  model->SetStatus(1);
  Steps(*model, 2);
  double** one = run.domain.Data(StorageName(1, 1));
  double** two = run.domain.Data(StorageName(1, 2));
  EXPECT_EQ(one[2][3], 1.2);
  EXPECT_EQ(two[2][3], 7.0);
  EXPECT_EQ(two[3][4], 7.0);
  EXPECT_NE(one[3][4], 1.3);  // layer 1 there still mixes
}

// Upwind mixing moves solute between cells without making or losing any:
// over a closed domain the mixed masses add up to the stored ones. Water
// rising from layer 2 into layer 1 mixes with layer 2's start concentration
// on both sides; falling water would meet layer 1's mixed one.
TEST(GroundwaterTracers, ClosedDomainKeepsItsSoluteWhileWaterRisesBetweenLayers) {
  Section().Write();
  const Shape shape{6, 7, true, 100.0};
  GroundwaterRun run(2, {}, shape);
  Fill(run, "gw_storage_coeff_2", 0.05);
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  Tracers tracers;
  tracers.Add(Tracer("sal", true, 0.0));
  std::int32_t err = 0;
  ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
  std::vector<std::vector<double>> before(3);
  SetConcentrations(run, 1, [](int l, int r, int c) { return 1.0 + 0.3 * r + 0.17 * c + l; });
  for (int r = 1; r <= shape.rows; ++r)
    for (int col = 2; col <= shape.columns; ++col) {
      model->layers_[2].heads.rows[r][col] += 0.5;
      model->layers_[2].oldHeads.rows[r][col] += 0.5;
    }
  for (int l = 1; l <= 2; ++l) {
    double** c = run.domain.Data(StorageName(1, l));
    for (int r = 1; r <= shape.rows; ++r) before[l].insert(before[l].end(), c[r] + 2, c[r] + shape.columns + 1);
  }
  model->SetStatus(1);
  model->BeginStep(0, 1, 1, 1, 2001, 0);
  model->SolveHeads(0, 1, 1, 1, 2001, 1);

  // The volumes from the grids the model publishes: stored U from the old
  // heads, moved W - U from the balance.
  const double area = 100.0 * 100.0, coefficientOne = 0.1;
  double stored = 0.0, mixed = 0.0, zoneSums = 0.0;
  for (int l = 1; l <= 2; ++l) {
    const std::string n = std::to_string(l);
    double** c = run.domain.Data(StorageName(1, l));
    double** h = run.domain.Data("gw_head_" + n);
    double** hOld = run.domain.Data("gw_head_old_" + n);
    double** top = run.domain.Data("aquifer_upper_limit" + n);
    double** b = run.domain.Data("aquifer_thickness_" + n);
    double** s = run.domain.Data("gw_storage_coeff_" + n);
    double** balance = run.domain.Data("gw_balance" + n);
    std::size_t k = 0;
    for (int r = 1; r <= shape.rows; ++r)
      for (int col = 2; col <= shape.columns; ++col, ++k) {
        const double u = coefficientOne * area * std::max(0.0, b[r][col] + std::min(0.0, hOld[r][col] - top[r][col]));
        const double w = u + area * ((h[r][col] - hOld[r][col]) * s[r][col] - balance[r][col] / 1000.0);
        ASSERT_GT(w, 0.0) << l << ": " << r << "," << col;
        stored += before[static_cast<std::size_t>(l)][k] * u;
        mixed += c[r][col] * w;
        if (l == 1) {
          ASSERT_GT(run.domain.Data("gw_leakage_1")[r][col], 0.0) << r << "," << col;  // upwards
          ASSERT_NE(c[r][col], before[1][k]);
        }
      }
    zoneSums += model->tracerTable_[1].layers[static_cast<std::size_t>(l)].zones[1].valueSum;
  }
  EXPECT_NEAR(mixed, stored, 1e-12 * stored);
  EXPECT_NEAR(zoneSums, stored, 1e-12 * stored);
}

TEST(GroundwaterTracers, GridsAndTablesTakeTheirNamesAndFollowEachOtherInThePool) {
  Section().Write();
  GroundwaterRun run;
  GroundwaterProbe* model = run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const int s = run.domain.FirstFreeSlot();
  Tracers tracers;
  TracerDescriptor chloride = Tracer("chloride", false, 1.0);
  chloride.gridcode = 1;
  TracerDescriptor bromide = Tracer("bro", true, 1.0);
  bromide.path = "t_";
  bromide.statext = "stat";
  tracers.Add(chloride).Add(bromide);
  std::int32_t err = 0;
  ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
  struct Slot {
    int slot;
    std::string name, file;
    int units;
  };
  const Slot expected[] = {
      {s, StorageName(1, 1), "chl1grou.asc", 1},
      {s + 1, StorageName(1, 2), "chl2grou.asc", 1},
      {s + 2, "concflux_tracer_1_groundwater_flow", "concflux_tracer_1_groundwater_flow", 0},
      {s + 3, StorageName(2, 1), "t_bro1grou.asc", 0},
      {s + 4, StorageName(2, 2), "t_bro2grou.asc", 0},
      {s + 5, "concflux_tracer_2_groundwater_flow", "concflux_tracer_2_groundwater_flow", 0},
  };
  for (const Slot& e : expected) {
    const GridPoolEntry& entry = run.domain.Entry(e.slot);
    EXPECT_EQ(entry.shortName, e.name) << e.slot;
    EXPECT_EQ(entry.fileName, e.file) << e.slot;
    EXPECT_EQ(entry.unitsDigit, e.units) << e.slot;
  }
  const struct {
    int tracer, layer;
    const char* file;
    const char* title;
  } tables[] = {{1, 1, "chlgrou1.sta", "tracer concentration for tracer 1 in layer 1 (chloride) "},
                {1, 2, "chlgrou2.sta", "tracer concentration for tracer 1 in layer 2 (chloride) "},
                {2, 2, "t_brogrou2.stat", "tracer concentration for tracer 2 in layer 2 (bro) "}};
  for (const auto& e : tables) {
    EXPECT_EQ(model->tracerTable_[static_cast<std::size_t>(e.tracer)].layers[static_cast<std::size_t>(e.layer)].statistics->Path(),
              e.file);
    EXPECT_NE(testsupport::ReadFile(e.file).find(e.title), std::string::npos) << e.file;
  }
  // The unsaturated zone finds layer 1 of each tracer by this name.
  EXPECT_EQ(run.domain.Slot("concstor_tracer_2_layer_1_groundwater_flow"), s + 3);
}

// A grid of another component behind the hole the last storage grid fills
// keeps its slot; the work grid goes to the first free one.
TEST(GroundwaterTracers, WorkGridLeavesAnotherComponentsGridAfterTheStorageGridsInPlace) {
  Section().Write();
  GroundwaterRun run;
  run.Build();
  ASSERT_EQ(run.error, 0) << run.Console();
  const int s = run.domain.FirstFreeSlot();
  run.domain.FillPoolTo(s + 5);
  run.domain.FreeSlot(s + 1);
  run.domain.FreeSlot(s + 3);
  const std::string neighbour = *run.domain.Entry(s + 4).shortName;
  double** const neighbourData = run.domain.Entry(s + 4).data;
  Tracers tracers;
  tracers.Add(Tracer("one", true, 1.0));
  std::int32_t err = 0;
  ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
  EXPECT_EQ(run.domain.Slot(StorageName(1, 1)), s + 1);
  EXPECT_EQ(run.domain.Slot(StorageName(1, 2)), s + 3);
  EXPECT_EQ(run.domain.Entry(s + 4).shortName, neighbour);
  EXPECT_EQ(run.domain.Entry(s + 4).data, neighbourData);
  EXPECT_EQ(run.domain.Slot("concflux_tracer_1_groundwater_flow"), s + 6);
}

TEST(GroundwaterTracers, FailedSetUpThrowsItsCodeAndItsReleaseEmptiesTheSlotsItTook) {
  struct Case {
    const char* name;
    int fillTo;               // pool slots taken before the set-up; 0: none
    std::size_t pathLength;   // of the second tracer
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"no slot for a storage grid", 999, 0, 12, "no free grid left 1000"},
      {"no slot for the work grid", 997, 0, 12, "no free grid left 1000"},
      {"the second tracer's table", 0, 3000, 1, "the name of the statistics file is longer than"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Section().Write();
    GroundwaterRun run;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    if (k.fillTo > 0) run.domain.FillPoolTo(k.fillTo);
    const int used = run.domain.UsedSlots();
    Tracers tracers;
    TracerDescriptor second = Tracer("two", false, 1.0);
    second.path = std::string(k.pathLength, 'p');
    tracers.Add(Tracer("one", false, 1.0)).Add(second);
    std::int32_t err = 0;
    EXPECT_EQ(SetUpTracers(run, tracers, err), k.code);
    EXPECT_EQ(err, k.code);
    EXPECT_TRUE(run.ConsoleHas(k.message)) << run.Console();
    model->ReleaseTracerGrids();
    EXPECT_EQ(run.domain.UsedSlots(), used);
    EXPECT_EQ(run.domain.Slot(StorageName(1, 1)), 0);
  }
}

// A table line per step, whatever the sub-step count, holding the last
// sub-step's value sum over the fifth sum: Z / W, a concentration, or with
// "RelCellArea" the area-weighted mixed mass Z = c U. U takes layer 1's
// storage coefficient (0.1) in every layer: 1 x 100 m x 100 m x 1.5 m
// saturated in layer 1 -> 1500 m3, x 10 m in layer 2 -> 10000 m3.
TEST(GroundwaterTracers, TablesStoreALinePerStepOfTheLastSubStepsMixing) {
  for (const bool cellAreas : {false, true}) {
    SCOPED_TRACE(cellAreas);
    Section().Write();
    GroundwaterRun run;
    StillWater(run);
    Fill(run, "gw_storage_coeff_2", 0.2);
    if (cellAreas) {
      run.domain.AddZoneCellGrid("RelCellArea", 0.5);
      run.domain.AddZoneCellGrid("CellSizeX", 100.0);
      run.domain.AddZoneCellGrid("CellSizeY", 100.0);
    }
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    Tracers tracers;
    tracers.Add(Tracer("eva", true, 2.0));
    std::int32_t err = 0;
    ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
    model->SetStatus(1);
    Steps(*model, 2);
    for (int l = 1; l <= 2; ++l) {
      const zonalstatistic& table = *model->tracerTable_[1].layers[static_cast<std::size_t>(l)].statistics;
      EXPECT_EQ(table.BufferedLines(), 2);
      const double expected = cellAreas ? 2.0 * (l == 1 ? 1500.0 : 10000.0) : 2.0;
      EXPECT_NEAR(table.LastLineValues()[1], expected, 1e-12 * expected) << l;
    }
    model->FlushOutputs();
    const std::string text = testsupport::ReadFile("evagrou2.sta");
    EXPECT_NE(text.find(cellAreas ? "\t20000\t" : "\t2\t"), std::string::npos) << text;
  }
}

// The zone sums come from every cell in row order, whichever thread mixed it.
TEST(GroundwaterTracers, OneAndFourThreadsGiveTheSameConcentrationsAndTables) {
  std::vector<std::vector<double>> cells;
  std::vector<std::string> tables;
  const int saved = omp_get_max_threads();
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    Section section;
    section.head = {"1 method", "200 maxiter", "1e-7 maxerror_allowed", "0.8 alpha", "-1 sor-parameter",
                    "0 grid read parameter"};
    section.Write();
    const Shape shape{29, 23, true, 50.0};
    GroundwaterRun run(2, {}, shape);
    Fill(run, "gw_storage_coeff_2", 1e-2);
    run.domain.Data("gw_boundary_fix_q_2")[15][12] = -1e-5;
    run.domain.Data("gw_boundary_fix_h_2")[3][3] = 390.0;
    GroundwaterProbe* model = run.Build();
    ASSERT_EQ(run.error, 0) << run.Console();
    Tracers tracers;
    TracerDescriptor row = Tracer("mix", true, 0.0);
    row.path = "threads" + std::to_string(threads) + "_";
    row.radioactive = 1;
    row.half_time = 3.0;
    tracers.Add(row);
    std::int32_t err = 0;
    ASSERT_EQ(SetUpTracers(run, tracers, err), 0) << run.Console();
    SetConcentrations(run, 1, [](int l, int r, int c) { return std::fmod(0.37 * r * c + 0.11 * l, 1.0); });
    model->SetStatus(1);
    Steps(*model, 3);
    model->FlushOutputs();
    std::vector<double> values;
    for (int l = 1; l <= 2; ++l) {
      double** c = run.domain.Data(StorageName(1, l));
      for (int r = 1; r <= shape.rows; ++r) values.insert(values.end(), c[r] + 1, c[r] + shape.columns + 1);
      for (const ZoneRecord& zone : model->tracerTable_[1].layers[static_cast<std::size_t>(l)].zoneRecords)
        values.insert(values.end(), {zone.valueSum, zone.weightSum, zone.factorWeightedSum});
    }
    cells.push_back(values);
    tables.push_back(testsupport::ReadFile(row.path + "mixgrou1.sta") + testsupport::ReadFile(row.path + "mixgrou2.sta"));
  }
  omp_set_num_threads(saved);
  ASSERT_EQ(cells[0].size(), cells[1].size());
  for (std::size_t i = 0; i < cells[0].size(); ++i) EXPECT_EQ(cells[0][i], cells[1][i]) << i;
  EXPECT_EQ(tables[0], tables[1]);
}

}  // namespace
