// The snow time step over the harness domain: the day values, the cell loop
// (selection, balance, ageing, tracers, errors, threads), the hand-offs to
// the soil's snow layers, and the lake link.

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "snow_fixture.h"

namespace {

using snowtest::InDomain;
using snowtest::kColumns;
using snowtest::kNodata;
using snowtest::kRows;
using Grid = schneemodellklasse::SnowGridId;

constexpr int kRow = 3, kColumn = 2;  // a basin cell of zone 1
// This lies below 0.4, the lowest albedo snow can have under the default rows, so a cell's albedo
// tells whether the land use value or the snow value was applied.
constexpr double kLanduseAlbedo = 0.25;

// Records the kernel calls at the test cell; the dump slot can throw.
class StepSpy : public snowtest::SnowProbe {
 public:
  using snowtest::SnowProbe::SnowProbe;
  // These are the two arguments that differ between the night and the day call: the air
  // temperature and the share of the step.
  struct Call {
    double temperature, share;
  };
  std::vector<Call> calls;
  // Columns count from 1, so 0 matches none and the dump does not throw.
  int throwAtColumn = 0;
  double SnowCellKernel(int row, int column, double& snowShare, double& solid, double& liquid, double t,
                        double share, double unload, double& total, double& pack, double& surface,
                        double& evaporation, double& energy, bool repeat) override {
    // Recording is limited to one cell, which keeps the list short and its order clear. It also
    // keeps threads that work on different cells from appending to the same vector at once.
    if (row == kRow && column == kColumn) calls.push_back({t, share});
    // The qualified name calls the base version. An unqualified call would come back to this
    // override and recurse without end.
    return schneemodellklasse::SnowCellKernel(row, column, snowShare, solid, liquid, t, share, unload, total, pack,
                                              surface, evaporation, energy, repeat);
  }
  void DumpCellTest(int row, int column) override {
    // An int is thrown because the module reports its errors as integer codes.
    if (row == kRow && column == throwAtColumn) throw 199;
  }
};

using CellValue = std::function<double(int, int)>;
// Cells outside the domain get the nodata value, as in a real input grid. The value is captured by
// copy because the function outlives this call.
CellValue Everywhere(double v) {
  return [v](int r, int c) { return InDomain(r, c) ? v : kNodata; };
}

// A model of one method and step with its inputs on every cell.
struct StepRun {
  // The order matters: the section must be written and the grids added before Build, and
  // BindSnowInputs comes last because it needs both the model and the grids. By default the
  // weather is cold and dry, so a test names just the inputs it depends on. The night is 2 degrees
  // colder than the day so that the two temperatures can be told apart.
  explicit StepRun(int method, const std::string& step = "60", std::map<std::string, CellValue> inputs = {}) {
    snowtest::WriteSection(snowtest::DefaultRows(method), "", "1", step);
    std::map<std::string, CellValue> all = {{"precipitation", Everywhere(0.0)},
                                            {"temperature", Everywhere(-2.0)},
                                            {"temperature_night", Everywhere(-4.0)},
                                            {"wind_speed", Everywhere(3.0)}};
    // A given input replaces the default of the same name, and a new name, such as "air_humidity",
    // adds a further grid.
    for (auto& [name, value] : inputs) all[name] = value;
    for (const auto& [name, value] : all) run.domain.AddGrid(name + ".asc", name, value);
    run.domain.SetLanduseAlbedo(kLanduseAlbedo);
    model = run.Build<StepSpy>();
    // A constructor cannot use the fatal ASSERT macros, since they return from the function. A
    // failed Build is noted here, and each test then checks the model pointer before using it.
    EXPECT_EQ(run.error, 0) << run.log.Console();
    if (model != nullptr) model->BindSnowInputs(0);
  }
  // The result is indexed as [row][column], both counted from 1.
  double** Out(Grid id) { return model->grids_[id].rows; }
  double** In(const std::string& name) { return run.domain.Grid(name); }
  // This fills the whole grid, including cells outside the domain, so their nodata values are
  // overwritten.
  void Fill(Grid id, double v) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) Out(id)[r][c] = v;
  }
  void Step(int day = 10, int month = 3) { model->SnowTimestep(0, 12, day, month, 2001); }

  snowtest::SnowRun run;
  StepSpy* model = nullptr;
};

// A monthly value holds in the middle of its month, and the days between lie on a straight line to
// the neighbouring month. Day 1 is 16 steps of 30 on the way from the month before, so 1 March
// gives 2 + 16/30 = 2.533. On 31 January the line to February has gone 15/31, which gives 1.484.
// Days 15 and 16 both give the month's own value.
TEST(SnowStep, MonthlyValuesOfTheDayFollowTheHalfMonthLines) {
  StepRun t(1);
  ASSERT_NE(t.model, nullptr);
  // Each month holds its own number, so the expected value shows directly which two months were
  // mixed. Places 0 and 13 must follow the turn of the year, or 1 January would not start from
  // December: 12 - 11 * 16/30 = 6.133.
  for (int m = 1; m <= 12; ++m) t.model->ddf_[m] = m;
  t.model->ddf_[0] = 12;
  t.model->ddf_[13] = 1;
  struct Case {
    int day, month;
    double expected;
  } cases[] = {{1, 3, 2.0 + 16.0 / 30.0}, {31, 1, 1.0 + 15.0 / 31.0}, {1, 1, 12.0 - 11.0 * 16.0 / 30.0},
               {15, 6, 6.0},          {16, 6, 6.0},               {16, 12, 12.0},
               {15, 1, 1.0}};
  for (const Case& c : cases) {
    t.Step(c.day, c.month);
    EXPECT_NEAR(t.model->ddfDay_, c.expected, 1e-12) << c.day << "." << c.month;
  }
}

// A step of up to 720 minutes is computed in one call with the full share. From 721 minutes on,
// the step covers more than half a day and is split, with the night first and at its own
// temperature. The order counts, because the second call starts from the storages the first one
// left.
TEST(SnowStep, LongStepsSplitIntoANightAndADayCall) {
  for (const char* step : {"720", "721"}) {
    StepRun t(1, step);
    ASSERT_NE(t.model, nullptr);
    t.Step();
    if (std::string(step) == "720") {
      ASSERT_EQ(t.model->calls.size(), 1u);
      EXPECT_EQ(t.model->calls[0].temperature, -2.0);
      EXPECT_EQ(t.model->calls[0].share, 1.0);
    } else {
      ASSERT_EQ(t.model->calls.size(), 2u);
      EXPECT_EQ(t.model->calls[0].temperature, -4.0);
      EXPECT_EQ(t.model->calls[0].share, t.model->nightShare_);
      EXPECT_EQ(t.model->calls[1].temperature, -2.0);
      EXPECT_EQ(t.model->calls[1].share, t.model->dayShare_);
      // The shares must add up to the whole step, or precipitation and melt would be lost or
      // counted twice.
      EXPECT_NEAR(t.model->nightShare_ + t.model->dayShare_, 1.0, 1e-12);
    }
  }
}

// The cases use a holding capacity of 0.1 of the solid storage. With 100 mm of snow the pack can
// hold 10 mm, so the little melt at 0.5 degrees stays inside. With 20 mm of snow it can hold 2 mm,
// so the 5 mm of water already there must partly leave. Bare ground has no solid part and so no
// capacity, and rain runs through.
TEST(SnowStep, CellBalanceHoldsAndWaterLeavesAboveTheHoldingCapacity) {
  struct Case {
    const char* name;
    int method;
    double temperature, precipitation, solid, liquid;
    bool outflow;
  } cases[] = {{"dry snow", 1, -3.0, 4.0, 20.0, 0.0, false},
               {"melt held in the pack", 1, 0.5, 0.0, 100.0, 0.0, false},
               {"wet snow above CWH", 1, 2.0, 0.0, 20.0, 5.0, true},
               {"rain on bare ground", 1, 5.0, 3.0, 0.0, 0.0, true},
               {"dry snow, method 3", 3, -3.0, 4.0, 20.0, 0.0, false},
               {"wet snow above CWH, method 3", 3, 2.0, 1.0, 20.0, 5.0, true},
               {"rain on bare ground, method 3", 3, 5.0, 3.0, 0.0, 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRun t(c.method, "60",
              {{"temperature", Everywhere(c.temperature)}, {"precipitation", Everywhere(c.precipitation)}});
    ASSERT_NE(t.model, nullptr);
    t.Fill(Grid::kSolidStorage, c.solid);
    t.Fill(Grid::kLiquidStorage, c.liquid);
    t.Step();
    const double after = t.Out(Grid::kSolidStorage)[kRow][kColumn] + t.Out(Grid::kLiquidStorage)[kRow][kColumn];
    const double outflow = t.Out(Grid::kSnowcoverOutflow)[kRow][kColumn];
    // The change in storage equals what came in less what went out. Despite their names, the two
    // fraction grids hold amounts in mm here, and they enter the balance as such. There is no
    // evaporation term, since no evaporation grid is added.
    EXPECT_NEAR(after - (c.solid + c.liquid),
                t.Out(Grid::kSnowFraction)[kRow][kColumn] + t.Out(Grid::kRainFraction)[kRow][kColumn] - outflow,
                1e-12);
    // The total must be exactly the sum of the two parts, so no tolerance is given.
    EXPECT_EQ(t.Out(Grid::kTotalStorage)[kRow][kColumn], after);
    EXPECT_EQ(outflow > 0.0, c.outflow);
    // The tolerance covers the rounding of the product alone.
    EXPECT_LE(t.Out(Grid::kLiquidStorage)[kRow][kColumn], 0.1 * t.Out(Grid::kSolidStorage)[kRow][kColumn] + 1e-15);
    // Melt that stays in the pack as liquid water does not count as melt from the snow cover, so
    // this grid is zero as long as nothing flows out.
    if (!c.outflow) { EXPECT_EQ(t.Out(Grid::kMeltFromSnowcover)[kRow][kColumn], 0.0); }
  }
}

// A pack of 5 mm does not yet count as a snow day and keeps the land use albedo, while 6 mm counts
// and gets the snow albedo. The age grows in both cases. In the second case it reaches 2 + 1/24 =
// 2.042 days, and the albedo is 0.4 + 0.5 exp(-0.245) = 0.791.
TEST(SnowStep, SnowDaysAgeAndAlbedoAtTheThresholds) {
  constexpr double kSteps = 24.0;  // 60-minute steps a day
  struct Case {
    double solid, age;
    double days, newAge, albedo;
  } cases[] = {
      {5.0, 3.0, 0.0, 3.0 + 1.0 / kSteps, kLanduseAlbedo},
      {6.0, 2.0, 1.0 / kSteps, 2.0 + 1.0 / kSteps, 0.4 + 0.5 * std::exp(-0.12 * (2.0 + 1.0 / kSteps))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.solid);
    StepRun t(1, "60", {{"temperature", Everywhere(-1.0)}, {"precipitation", Everywhere(1.0)}});
    ASSERT_NE(t.model, nullptr);
    // The 1 mm that falls in this step is too little to reset the age, which is why the expected
    // ages go on growing.
    t.Fill(Grid::kSolidStorage, c.solid - 1.0);  // the step's 1 mm of snow makes up the rest
    t.Fill(Grid::kSnowAge, c.age);
    t.Step();
    EXPECT_NEAR(t.Out(Grid::kSolidStorage)[kRow][kColumn], c.solid, 1e-12);
    EXPECT_EQ(t.Out(Grid::kSnowDays)[kRow][kColumn], c.days);
    EXPECT_NEAR(t.Out(Grid::kSnowAge)[kRow][kColumn], c.newAge, 1e-12);
    EXPECT_NEAR(t.In("albedo")[kRow][kColumn], c.albedo, 1e-12);
  }
}

// With 2 mm of new snow in the step the age goes back to 0 instead of growing by 1/24. The
// exponential is then 1, and the albedo reaches its maximum of 0.4 + 0.5 = 0.9.
TEST(SnowStep, FreshSnowResetsTheAge) {
  StepRun t(1, "60", {{"temperature", Everywhere(-1.0)}, {"precipitation", Everywhere(2.0)}});
  ASSERT_NE(t.model, nullptr);
  t.Fill(Grid::kSolidStorage, 10.0);
  t.Fill(Grid::kSnowAge, 4.0);
  t.Step();
  EXPECT_EQ(t.Out(Grid::kSnowAge)[kRow][kColumn], 0.0);
  EXPECT_NEAR(t.In("albedo")[kRow][kColumn], 0.9, 1e-12);
}

// Three rules decide whether a cell is computed: it lies in the basin, its row belongs to this
// process, and it is the master cell when response units are on. Rain at 3 degrees is chosen
// because it changes every output listed here in a computed cell. An output that happened to keep
// its value would look like a skipped cell.
TEST(SnowStep, CellsOutsideTheBasinOfOtherProcessesAndHruMembersKeepTheirValues) {
  StepRun t(1, "60", {{"temperature", Everywhere(3.0)}, {"precipitation", Everywhere(5.0)}});
  ASSERT_NE(t.model, nullptr);
  // Column 3 has no master value, so its cells are members of a response unit and are left out of
  // the loop.
  t.run.domain.AddGrid("master.asc", "MasterHydrologicResponseUnits",
                       [](int r, int c) { return InDomain(r, c) && c != 3 ? 1.0 : kNodata; });
  t.model->responseUnitSwitch_ = 1;
  t.model->masterResponseUnitGrid_ = t.In("MasterHydrologicResponseUnits");
  t.model->firstOwnRow_ = 2;  // row 4 is another process's
  t.model->lastOwnRow_ = 3;
  // Every grid starts with this mark, so a cell that still holds it after the step was not
  // written.
  constexpr double kMark = 77.0;
  const Grid outputs[] = {Grid::kSolidStorage,     Grid::kLiquidStorage,      Grid::kTotalStorage, Grid::kSnowDays,
                          Grid::kSnowAge,          Grid::kSnowFraction,       Grid::kRainFraction,
                          Grid::kSnowcoverOutflow, Grid::kMeltFromSnowcover};
  for (Grid id : outputs) t.Fill(id, kMark);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) t.In("albedo")[r][c] = kMark;
  t.Step();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      // Rows above 3 belong to another process, and column 3 has no master cell. What remains of
      // the domain must have changed in each grid, and the rest in none.
      const bool computed = InDomain(r, c) && r <= 3 && c != 3;
      for (Grid id : outputs) EXPECT_EQ(t.Out(id)[r][c] != kMark, computed) << r << "/" << c << " grid " << id;
      EXPECT_EQ(t.In("albedo")[r][c] != kMark, computed) << r << "/" << c;
    }
}

// With 45 mm solid and 5 mm liquid, 20 units make a concentration of 20 / 50 = 0.4. The 5 mm that
// leave take 5 * 0.4 = 2 with them, leaving 18; capped at 0.1 they take 0.5, leaving 19.5. An
// evaporating tracer stores a concentration instead of an amount: 10 mm at 3 and 10 mm at 1 mix to
// 40 / 20 = 2, and the flux grid shows the same value.
TEST(SnowStep, TracersEnterWithThePrecipitationAndLeaveCappedByTheMaximumConcentration) {
  struct Case {
    const char* name;
    int radioactive, evaporating;
    double decay, maxConc;
    double precipitation, incoming, solid, liquid, amount;
    double amountAfter, outflowConcentration;
  } cases[] = {
      {"input of a stable tracer", 0, 0, 0.0, 1.0, 10.0, 2.0, 0.0, 0.0, 0.0, 20.0, 0.0},
      {"release capped by max_conc", 0, 0, 0.0, 0.1, 0.0, 0.0, 45.0, 5.0, 20.0, 19.5, 0.1},
      {"release by the share of the outflow", 0, 0, 0.0, 1.0, 0.0, 0.0, 45.0, 5.0, 20.0, 18.0, 0.4},
      {"radioactive decay first", 1, 0, 0.5, 1.0, 0.0, 0.0, 10.0, 0.0, 20.0, 10.0, 0.0},
      {"evaporating tracer mixes", 0, 1, 0.0, 1.0, 10.0, 1.0, 10.0, 0.0, 3.0, 2.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRun t(1, "60", {{"temperature", Everywhere(-5.0)}, {"precipitation", Everywhere(c.precipitation)}});
    ASSERT_NE(t.model, nullptr);
    // Without holding capacity, all 5 mm of liquid water leave the pack in this step, which makes
    // the outflow a known number.
    t.model->cwh_ = 0.0;
    t.Fill(Grid::kSolidStorage, c.solid);
    t.Fill(Grid::kLiquidStorage, c.liquid);
    // The flux starts at -1, so an expected 0 must have been written by the step and cannot be
    // left over from the start.
    testdecomp::TestGrid storage(kRows, kColumns, 1, kRows, c.amount), flux(kRows, kColumns, 1, kRows, -1.0),
        incoming(kRows, kColumns, 1, kRows, c.incoming);
    TracerDescriptor rows[2]{};
    // Tracers count from 1, so entry 0 of both the rows and the table stays unused.
    rows[1].radioactive = c.radioactive;
    rows[1].evaporating = c.evaporating;
    rows[1].max_conc = c.maxConc;
    t.model->tracerRows_ = rows;
    t.model->tracerTable_.resize(2);
    ModuleTracer& tracer = t.model->tracerTable_[1];
    tracer.storage.rows = storage.data();
    tracer.flux.rows = flux.data();
    tracer.incomingConcentration = incoming.data();
    tracer.decayFactor = c.decay;
    t.Step();
    EXPECT_NEAR(storage[kRow][kColumn], c.amountAfter, 1e-12);
    EXPECT_NEAR(flux[kRow][kColumn], c.outflowConcentration, 1e-12);
    // The grids and rows are declared after the model's run and so are destroyed before it. The
    // pointers are taken out here so that the model does not end its life holding addresses of
    // memory that is gone.
    t.model->tracerTable_.clear();  // the grids are the test's
    t.model->tracerRows_ = nullptr;
  }
}

TEST(SnowStep, EnergyBalanceMethodsRunWithoutTheSnowEvaporationGrid) {
  // Without evapotranspiration there is no "snow_evaporation": it counts as 0.
  StepRun t(5, "60",
            {{"temperature", Everywhere(-3.0)},
             {"precipitation", Everywhere(2.0)},
             {"air_humidity", Everywhere(0.7)},
             {"AspectCorrectedGlobalRadiation", Everywhere(50.0)}});
  ASSERT_NE(t.model, nullptr);
  // Slot 0 means that no grid of this name exists, which is the condition this test depends on.
  ASSERT_EQ(t.run.domain.Slot("snow_evaporation"), 0);
  t.Fill(Grid::kSolidStorage, 30.0);
  t.Step();
  EXPECT_GT(t.Out(Grid::kSolidStorage)[kRow][kColumn], 30.0);
  // The bound tells a temperature in kelvin from one in degrees Celsius and from a grid left at 0.
  EXPECT_GT(t.Out(Grid::kSnowTemperature)[kRow][kColumn], 200.0);  // K
  EXPECT_NEAR(t.Out(Grid::kTotalStorage)[kRow][kColumn],
              t.Out(Grid::kSolidStorage)[kRow][kColumn] + t.Out(Grid::kLiquidStorage)[kRow][kColumn], 1e-12);
}

// An exception must not leave an OpenMP parallel region, or the program is terminated. The loop
// therefore has to catch the code in the thread that threw it, and the step throws it again once
// the threads have finished.
TEST(SnowStep, ACodeThrownInTheLoopReachesTheCallerAfterTheLoop) {
  StepRun t(1, "60", {{"precipitation", Everywhere(2.0)}});
  ASSERT_NE(t.model, nullptr);
  t.model->throwAtColumn = 4;
  int thrown = 0;
  try {
    t.Step();
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, 199);
  EXPECT_TRUE(t.run.log.ConsoleHas("code 199")) << t.run.log.Console();
}

// The same three steps run with one thread, with four threads in fixed blocks and with four
// threads that fetch rows as they become free. Any value shared between cells by mistake, or any
// sum that depends on the order of work, would change the bytes of a result.
TEST(SnowStep, ResultsDoNotDependOnThreadsOrSchedule) {
  struct Setting {
    int threads;
    omp_sched_t kind;
    int chunk;
  } settings[] = {{1, omp_sched_static, 0}, {4, omp_sched_static, 0}, {4, omp_sched_dynamic, 1}};
  std::vector<std::vector<double>> results;
  for (const Setting& s : settings) {
    omp_set_num_threads(s.threads);
    omp_set_schedule(s.kind, s.chunk);
    // The inputs differ from cell to cell, so a mix-up between cells cannot go unnoticed. In row 3
    // the temperature is -2 + 2.6 - 2.1 = -1.5 in column 2 and 1.1 in column 4, which gives both
    // frost and thaw.
    StepRun t(3, "60",
              {{"temperature", [](int r, int c) { return InDomain(r, c) ? -2.0 + 1.3 * c - 0.7 * r : kNodata; }},
               {"precipitation", [](int r, int c) { return InDomain(r, c) ? 0.5 * r + 0.25 * c : kNodata; }},
               {"wind_speed", [](int r, int c) { return InDomain(r, c) ? 1.0 + r : kNodata; }}});
    ASSERT_NE(t.model, nullptr);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        t.Out(Grid::kSolidStorage)[r][c] = InDomain(r, c) ? 3.0 * c + r : kNodata;
        t.Out(Grid::kLiquidStorage)[r][c] = InDomain(r, c) ? 0.2 * r : kNodata;
      }
    // Several steps are run so that a difference in the storages of one step would carry on into
    // the next.
    for (int step = 0; step < 3; ++step) t.Step(10 + step, 3);
    std::vector<double> values;
    // The rows are copied from column 1 to kColumns, since the first column has index 1.
    for (Grid id : {Grid::kSolidStorage, Grid::kLiquidStorage, Grid::kTotalStorage, Grid::kSnowDays, Grid::kSnowAge,
                    Grid::kSnowFraction, Grid::kRainFraction, Grid::kSnowcoverOutflow, Grid::kMeltFromSnowcover})
      for (int r = 1; r <= kRows; ++r) values.insert(values.end(), t.Out(id)[r] + 1, t.Out(id)[r] + kColumns + 1);
    for (int r = 1; r <= kRows; ++r)
      values.insert(values.end(), t.In("albedo")[r] + 1, t.In("albedo")[r] + kColumns + 1);
    results.push_back(values);
  }
  // The thread count holds for the whole process, so it is set back to one for the tests that
  // follow.
  omp_set_num_threads(1);
  for (std::size_t i = 1; i < results.size(); ++i) {
    ASSERT_EQ(results[i].size(), results[0].size());
    // The bytes are compared, which is stricter than comparing numbers: 0.0 and -0.0 count as
    // different, and equal nan patterns count as the same.
    EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * sizeof(double)), 0) << i;
  }
}

// Layer 3 is the lowest and layer 1 the top. Layers 3 and 2 take 10 mm each and layer 1 takes
// whatever is left, so 25 mm become 10, 10 and 5, while 120 mm leave 100 in layer 1. Removing 7
// from the 25 takes 5 from layer 1 and 2 from layer 2. The upper index names the highest filled
// layer, and 4 stands for an empty stack. At a density of 0.1, 10 mm of water make a layer 0.1 m
// thick.
TEST(SnowLayers, SnowIsAddedFromTheLowestFreeLayerAndRemovedFromTheTop) {
  using snowtest::FakeUnsatSnowLayers;
  constexpr double kEmpty = -9999.0;
  // The amount counts with its share: 8 mm at a share of 0.5 add 4 mm. A negative amount removes
  // snow, and with the repeat flag set the call changes nothing.
  struct Op {
    bool repeat;
    double share, amount, temperature;
  };
  struct Case {
    const char* name;
    bool heat;
    double startUpper;  // 0: as the unsaturated zone creates it
    std::vector<Op> ops;
    std::vector<double> liquidBeforeLast;  // layers 1..3, empty: untouched
    std::array<double, 4> solid;           // levels 1..3 (0 unused)
    double upper, liquid0, thickness3, temperature3;
  } cases[] = {
      {"new snow on a fresh stack (u = n)", false, 0, {{false, 1.0, 4.0, -1.0}}, {}, {0, 0, 0, 4}, 3, 0, 0.04, 0},
      {"new snow on an empty stack (u = n + 1)", false, 4, {{false, 0.5, 8.0, -1.0}}, {}, {0, 0, 0, 4}, 3, 0, 0.04, 0},
      {"a damaged stored index beyond the int range counts as beyond every layer",
       false, 1e308, {{false, 0.5, 8.0, -1.0}}, {}, {0, 0, 0, 4}, 3, 0, 0.04, 0},
      {"more than a layer holds", false, 4, {{false, 1.0, 25.0, -1.0}}, {}, {0, 5, 10, 10}, 1, 0, 0.1, 0},
      {"layers 3 and 2 full: the rest goes to layer 1",
       false, 0, {{false, 1.0, 20.0, -1.0}, {false, 1.0, 100.0, -1.0}}, {}, {0, 100, 10, 10}, 1, 0, 0.1, 0},
      {"removal from the top", false, 0, {{false, 1.0, 25.0, -1.0}, {false, 1.0, -7.0, -1.0}}, {}, {0, 0, 8, 10}, 2,
       0, 0.1, 0},
      {"removing more than the stack holds",
       false, 0, {{false, 1.0, 25.0, -1.0}, {false, 1.0, -40.0, -1.0}}, {1.0, 2.0, 3.0}, {0, 0, 0, 0}, 4, 6.0, kEmpty,
       0},
      {"repeat flag", false, 0, {{true, 1.0, 25.0, -1.0}, {true, 1.0, -5.0, -1.0}}, {}, {0, 0, 0, 0}, 3, 0, kEmpty, 0},
      {"heat transfer mixes the fresh snow temperature",
       true, 0, {{false, 1.0, 4.0, -10.0}, {false, 1.0, 6.0, 5.0}}, {}, {0, 0, 0, 10}, 3, 0, 0.1, -3.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRun t(1);
    ASSERT_NE(t.model, nullptr);
    FakeUnsatSnowLayers layers(t.run.domain, c.heat);
    t.model->SetHeatTransferFlag(c.heat);
    // The layer grids must exist before they are bound, and the kernel's pointers are fetched
    // after binding, so that AddSnowToLayerStack finds them.
    t.model->BindSoilSnowStacks(true, layers.Table(), 1.0);
    t.model->FetchKernelGrids();
    // The index is stored as a double. Converting 1e308 to int is undefined in C++, so the code
    // has to limit the value before it converts it.
    if (c.startUpper > 0) t.In("upperIndexSnow")[kRow][kColumn] = c.startUpper;
    // The liquid water is put in right before the last operation. When that operation empties the
    // stack, the 1 + 2 + 3 = 6 mm held in the layers must turn up in level 0 and not be lost.
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      if (i + 1 == c.ops.size() && !c.liquidBeforeLast.empty())
        for (int k = 1; k <= 3; ++k) layers.Cell("SnowWaterEquivalentLiquid", kRow, kColumn)[k] = c.liquidBeforeLast[k - 1];
      const Op& op = c.ops[i];
      t.model->AddSnowToLayerStack(kRow, kColumn, op.repeat, op.share, op.amount, op.temperature);
    }
    const double* solid = layers.Cell("SnowWaterEquivalentSolid", kRow, kColumn);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(solid[k], c.solid[k], 1e-12) << "layer " << k;
    // For solid water, level 0 is the sum of the layers and must be kept up to date by each call.
    EXPECT_NEAR(solid[0], solid[1] + solid[2] + solid[3], 1e-12);
    EXPECT_EQ(t.In("upperIndexSnow")[kRow][kColumn], c.upper);
    EXPECT_NEAR(layers.Cell("SnowWaterEquivalentLiquid", kRow, kColumn)[0], c.liquid0, 1e-12);
    EXPECT_NEAR(layers.Cell("SnowLayerThickness", kRow, kColumn)[3], c.thickness3, 1e-12);
    if (c.heat) { EXPECT_NEAR(layers.Cell("Temperature_Stack_Snow", kRow, kColumn)[3], c.temperature3, 1e-12); }
    if (c.thickness3 > 0) { EXPECT_NEAR(layers.Cell("SnowDensity", kRow, kColumn)[3], 0.1, 1e-12); }
    // Other cells are never touched.
    EXPECT_EQ(layers.Cell("SnowWaterEquivalentSolid", kRow, kColumn + 1)[3], 0.0);
  }
}

// Snow lives in two places, the storage grid and the soil's layers, and a step has to change both.
// The layers lose the 2 mm of evaporation on top of the melt, and the melt becomes the liquid
// water handed to the soil.
TEST(SnowLayers, TheStepMovesEvaporationAndMeltOutOfTheLayers) {
  using snowtest::FakeUnsatSnowLayers;
  StepRun t(1, "60", {{"temperature", Everywhere(6.0)}, {"snow_evaporation", Everywhere(2.0)}});
  ASSERT_NE(t.model, nullptr);
  FakeUnsatSnowLayers layers(t.run.domain, false);
  t.model->BindSoilSnowStacks(true, layers.Table(), 0.0);
  t.model->FetchKernelGrids();
  t.model->AddSnowToLayerStack(kRow, kColumn, false, 1.0, 15.0, -1.0);  // layers 3 and 2
  // The storage grid gets the same 15 mm as the layers, so both start the step from one state.
  t.Fill(Grid::kSolidStorage, 15.0);
  // The 9 mm are left from an earlier step. The check at the end expects the melt alone, so the
  // buffer must be emptied before the new melt is added.
  layers.Cell("SnowWaterEquivalentLiquid", kRow, kColumn)[0] = 9.0;  // last step's buffer
  t.Step();
  const double melt = 15.0 - t.Out(Grid::kSolidStorage)[kRow][kColumn];
  ASSERT_GT(melt, 0.0);
  const double* solid = layers.Cell("SnowWaterEquivalentSolid", kRow, kColumn);
  EXPECT_NEAR(solid[0], 15.0 - 2.0 - melt, 1e-12);
  EXPECT_NEAR(layers.Cell("SnowWaterEquivalentLiquid", kRow, kColumn)[0], melt, 1e-12);
}

// Lakes need a grid of lake codes, a switch above 0 and a pond grid, where "ponding_storage" goes
// before "ponding_storage_top". Without lake codes the link is switched off with a message and no
// error, and the section is not needed. With lake codes, a missing section or switch value is code
// 17, and a missing pond grid is code 28.
TEST(SnowLakes, TheLakeSwitchAndItsGrids) {
  struct Case {
    const char* name;
    std::vector<std::string> grids;
    std::string tail;
    bool responseUnits;
    int code, lakeSwitch;
    const char* pond;
    const char* message;
  } cases[] = {
      {"no lake grid", {}, "", false, 0, 0, nullptr,
       "no LAKE-grid was found in snow_model\nLake modelling is switched off for snow_model."},
      {"lakes on with the top pond", {"lake_codes", "ponding_storage_top"}, "[lake_model]\n1  lakes\n", false, 0, 1,
       "ponding_storage_top", nullptr},
      {"the pond grid before the top one", {"lake_codes", "ponding_storage_top", "ponding_storage"},
       "[lake_model]\n2  lakes\n", false, 0, 2, "ponding_storage", nullptr},
      {"lakes off", {"lake_codes"}, "[lake_model]\n0  lakes\n", false, 0, 0, nullptr, nullptr},
      {"response units switch lakes off", {"lake_codes", "ponding_storage"}, "[lake_model]\n1\n", true, 0, 0, nullptr,
       nullptr},
      {"no pond grid", {"lake_codes"}, "[lake_model]\n1\n", false, 28, 1, nullptr,
       "LAKE-grid was found, but no POND-Grid. For using lakes,"},
      {"no lake section", {"lake_codes", "ponding_storage"}, "", false, 17, 0, nullptr, "[lake_model]"},
      {"no switch value", {"lake_codes", "ponding_storage"}, "[lake_model]\n", false, 17, 0, nullptr,
       "flow control parameter for [lake_model]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snowtest::WriteSection(snowtest::DefaultRows(1), c.tail);
    snowtest::SnowRun run;
    for (const std::string& name : c.grids) run.domain.AddGrid(name + ".asc", name, Everywhere(1.0));
    snowtest::SnowProbe* model = run.Build();
    ASSERT_NE(model, nullptr);
    // Construction succeeds even where the lake section is missing, because that section is read
    // by LinkSnowLakes and not by the constructor.
    ASSERT_EQ(run.error, 0);
    // Response units override the control file: the switch there is 1, yet the lakes end up off.
    if (c.responseUnits) model->responseUnitSwitch_ = 1;
    int code = 0;
    try {
      model->LinkSnowLakes("[lake_model]");
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    // After a thrown code the members are not checked, so the lake switch given for those cases
    // has no effect.
    if (code == 0) {
      EXPECT_EQ(model->lakeSwitch_, c.lakeSwitch);
      EXPECT_EQ(model->pondSlot_, c.pond != nullptr ? run.domain.Slot(c.pond) : 0);
      // With lakes off, the slot stays 0 even if the grid of lake codes exists, so later code can
      // tell from the slot that there is nothing to read.
      EXPECT_EQ(model->lakeCodesSlot_, c.pond != nullptr ? run.domain.Slot("lake_codes") : 0);
    }
    if (c.message != nullptr) { EXPECT_TRUE(run.log.ConsoleHas(c.message)) << run.log.Console(); }
  }
}

}  // namespace
