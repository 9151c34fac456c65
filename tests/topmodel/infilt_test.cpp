// The infiltration stage in front of the TOPMODEL soil step: the split of
// the water input by time to ponding, the grids and the table it keeps, the
// start-up failures and the step interval it sets for the soil model.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "framework/gridpool.h"
#include "topmodel/infilt.h"
#include "topmodel_fixture.h"

namespace {

using topmodeltest::InDomain;
using topmodeltest::kColumns;
using topmodeltest::kNodata;
using topmodeltest::kRows;
using topmodeltest::OnDomain;
using topmodeltest::TopmodelRun;

// Drives the infiltration stage through a small control section and grid pool, then compares pool
// grids, state, console text and error codes with values worked out by hand. InfiltrationRun holds
// the settings: a test changes them first, Build turns them into the control section and
// constructs the model, Fill sets the step's grids and Step runs one hour. The split formula is
// also tested alone, against exact cases and a Green-Ampt solution. InfiltrationProbe republishes
// inherited members with using-declarations, so that tests can read the table, the parameters and
// the soil state. Settings changed after Build no longer reach the section text.
class InfiltrationProbe : public infiltrationsmodellklasse {
 public:
  using infiltrationsmodellklasse::infiltrationsmodellklasse;
  using infiltrationsmodellklasse::excessStatistics_;
  using infiltrationsmodellklasse::parameters_;
  using infiltrationsmodellklasse::state_;
};

// The soil-model fixture with an "[infiltration_model]" section, the water
// input and the pool grid "fillable_porosity". Without a soil table n_a is 0
// and psi 300 mm, so B is the root-zone term (1 - SB) nFK 0.001 / z = 0.1.
struct InfiltrationRun {
  TopmodelRun run;
  std::string infiltrationSwitch = "1";
  std::string interval = "60";
  std::string macroporeShare = "0";
  std::string table = "infex.sta 2001";
  // Declared after run, so it is destroyed before the log, registry and settings it was
  // constructed with.
  std::unique_ptr<InfiltrationProbe> model;
  // Starts at a value that no test expects, so a 0 seen after Build must have come from the
  // constructor.
  std::int32_t error = -1;

  InfiltrationRun() {
    topmodeltest::UseOneSubbasin(run);
    run.extras.push_back({"precipitation", OnDomain(0.0)});
    // Must stay the last entry pushed here, because the start-up test drops this grid with
    // pop_back. The value 0.4 differs from the 0.1 that the stage is expected to write over it.
    run.extras.push_back({"fillable_porosity", OnDomain(0.4)});
  }
  // Releases a model that is still held, even after an early ASSERT return. A test that calls
  // Release itself must reset the pointer, or Release would run twice.
  ~InfiltrationRun() {
    if (model) model->Release();
  }
  // Writes the section, prepares the pool and constructs the model, in that order. The returned
  // pointer stays owned by the fixture, and error has to be checked before the model is stepped.
  InfiltrationProbe* Build() {
    // The lines go by position: switch, interval, excess grid with its 0, table, marker grid with
    // its 0, macropore share.
    run.section.tail = "[infiltration_model]\n" + infiltrationSwitch + "   switch\n" + interval + "   interval\n" +
                       "infex.asc\n0\n" + table + "\nsat.asc\n0\n" + macroporeShare + "   macropores\n\n";
    run.PreparePool();
    model = std::make_unique<InfiltrationProbe>(error, *run.log, run.Registry(), run.RegistryCapacity(),
                                                "infiltration_model", run.Settings());
    // The water input is selected only on a model that started without an error; the failure tests
    // stop short of this.
    if (error == 0) model->SelectWaterInput(0);
    return model.get();
  }
  // Only the hour varies; the other arguments are the 1.6.2000 that the progress line shows.
  void Step(int hour = 1) { model->InfiltrationTimestep(0, hour, 1, 6, 2000); }
  double** Grid(const std::string& name) { return run.Grid(name); }
  // Sets a pool grid on every domain cell.
  void Fill(const std::string& name, double value) {
    double** grid = Grid(name);
    // Starts at column 2 since column 1 lies outside the domain and has to keep its nodata value.
    // The grid must already exist, so Fill belongs after Build.
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) grid[r][c] = value;
  }
};

// Green-Ampt cumulative infiltration after time t at ponding from the
// start: F - S ln(1 + F / S) = K t with S = psi * dtheta, by Newton.
double GreenAmpt(double s, double kt) {
  // This start is never below the root, because exp(u) >= 1 + u + u^2 / 2 with u = sqrt(2 K t /
  // S). The left-hand side is convex and rising, so Newton comes down to the root without
  // overshooting. Both s and kt must be above 0, or the iteration divides 0 by 0.
  double f = kt + std::sqrt(2.0 * s * kt);
  // The divisor f / (s + f) is the derivative of f - s ln(1 + f / s); log1p keeps precision where
  // f is small against s.
  for (int i = 0; i < 100; ++i) f -= (f - s * std::log1p(f / s) - kt) / (f / (s + f));
  return f;
}

// Covers the branches at their limits. With B' = psi * b, ponding starts at t_s = B' / P / (P / K
// - 1), as a fraction of the step.
TEST(InfiltrationSplit, EdgeCasesOfPondingAndMacropores) {
  struct Case {
    const char* what;
    double p, k, b, share, markerBefore;
    // The marker records ponding, not excess: it is 1 with no excess when ponding falls on the
    // step end or when macropores take everything. With no fillable pores a marker of 1 goes back
    // to 0.
    double input, excess, marker;
  };
  // psi 300 mm throughout.
  const Case cases[] = {
      {"no conductivity", 30, 0, 0.1, 0, 0, 30, 0, 0},
      {"no fillable pores", 30, 5, 0, 0, 1, 30, 0, 0},
      // B' = 100, P = 30, K = 7.5: t_s = 100 / 30 / 3 = 10/9 > 1
      {"ponding after the step", 30, 7.5, 1.0 / 3.0, 0, 0, 30, 0, 0},
      // B' = 90: t_s = 1, K' = 0, f = P
      {"ponding at the step end", 30, 7.5, 0.3, 0, 0, 30, 0, 1},
      {"all excess through macropores", 30, 5, 0.1, 1, 1, 30, 0, 1},
      {"saturated before: K / 2 + sqrt(K^2 / 4 + 2 B' K)", 100, 5, 0.1, 0, 0.5, 20, 80, 1},
  };
  // In the last case a marker of 0.5 already counts as saturated: B' = 30 and K = 5 give 2.5 +
  // sqrt(6.25 + 300) = 20, so 80 of the 100 mm are excess.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InfiltrationSplit s = SplitWaterInput(c.p, c.k, c.b, 300.0, c.share, c.markerBefore);
    EXPECT_NEAR(s.waterInput, c.input, 1e-12);
    EXPECT_NEAR(s.excess, c.excess, 1e-12);
    EXPECT_EQ(s.marker, c.marker);
  }
}

// The explicit form of a step that starts ponded lies a few per cent below
// the exact Green-Ampt infiltration (Mein & Larson 1973).
TEST(InfiltrationSplit, PondedStepStaysJustBelowGreenAmpt) {
  for (double s : {1.0, 3.0, 10.0, 30.0, 100.0})
    for (double kt : {0.1, 0.5, 2.0, 5.0, 20.0}) {
      SCOPED_TRACE(std::to_string(s) + " " + std::to_string(kt));
      // The input of 1e6 mm is far above what can infiltrate, so supply never limits the result.
      // Passing s / 300 as b makes psi * b equal s, and the marker of 1 starts the step ponded.
      // The step counts as one time unit, so kt serves as K.
      const InfiltrationSplit split = SplitWaterInput(1e6, kt, s / 300.0, 300.0, 0.0, 1.0);
      const double exact = GreenAmpt(s, kt);
      EXPECT_LE(split.waterInput, exact);
      EXPECT_GE(split.waterInput, 0.9 * exact);
    }
}

TEST(Infiltration, SplitsTheWaterInputOfEveryZoneCell) {
  struct Case {
    double p, markerBefore, share;
    double input, excess, marker;
  };
  // For 30 mm, B' = 30 and K = 5 give t_s = 30 / 30 / 5 = 0.2, so F_s = 6 mm enter before ponding
  // and K' = 4 remains. Then 2 + sqrt(4 + 4 (60 + 6) + 36) = 19.4356. For 6 mm, t_s = 25 lies
  // beyond the step, and 5 mm does not exceed K, so neither ponds. A share of 0.5 moves half of
  // the 10 mm excess back into the input.
  const Case cases[] = {
      {30, 0, 0, 19.4356, 10.5644, 1}, {20, 0, 0, 17.8802, 2.11983, 1}, {30, 1, 0, 20, 10, 1},
      {30, 1, 0.5, 25, 5, 1},          {6, 0, 0, 6, 0, 0},              {5, 0, 0, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.markerBefore) + " " + std::to_string(c.share));
    InfiltrationRun infiltration;
    infiltration.macroporeShare = std::to_string(c.share);
    infiltration.Build();
    ASSERT_EQ(infiltration.error, 0) << infiltration.run.Console();
    infiltration.Fill("hydraulic_conductivity", 5.0);  // mm per step
    infiltration.Fill("precipitation", c.p);
    // Set after Build, which creates this grid, and before Step, which reads it as the previous
    // marker and then overwrites it.
    infiltration.Fill("infiltration_saturation", c.markerBefore);
    infiltration.Step();
    double** input = infiltration.Grid("precipitation");
    double** excess = infiltration.Grid("infiltration_excess");
    double** marker = infiltration.Grid("infiltration_saturation");
    double** porosity = infiltration.Grid("fillable_porosity");
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kColumns; ++col) {
        if (!InDomain(r, col)) {
          EXPECT_EQ(excess[r][col], kNodata);
          EXPECT_EQ(marker[r][col], kNodata);
          continue;
        }
        // The stage has replaced the 0.4 of the fixture by its own B.
        EXPECT_NEAR(porosity[r][col], 0.1, 1e-15);
        EXPECT_NEAR(input[r][col], c.input, 1e-4);
        EXPECT_NEAR(excess[r][col], c.excess, 1e-4);
        // The expected numbers above are rounded, hence 1e-4 there; the water balance does not
        // depend on them and is held to rounding error.
        EXPECT_NEAR(input[r][col] + excess[r][col], c.p, 1e-12 * c.p);
        EXPECT_EQ(marker[r][col], c.marker);
      }
    const std::vector<double>& line = infiltration.model->excessStatistics_.table->LastLineValues();
    ASSERT_GE(line.size(), 2u);
    // Every cell has the same excess, so the subbasin mean in the table equals the cell value.
    EXPECT_NEAR(line[1], c.excess, 1e-4);
  }
}

TEST(Infiltration, GlaciatedCellsKeepTheirInputAndCountWithNoExcess) {
  InfiltrationRun infiltration;
  // Row 1 under ice; the other rows bare.
  infiltration.run.extras.push_back({"ice_firn", [](int r, int c) { return InDomain(r, c) && r == 1 ? 1.0 : kNodata; }});
  infiltration.Build();
  ASSERT_EQ(infiltration.error, 0) << infiltration.run.Console();
  infiltration.Fill("hydraulic_conductivity", 5.0);
  infiltration.Fill("precipitation", 30.0);
  // Starting ponded gives the bare rows the round 20 / 10 split, and lets the ice row show that
  // its marker is cleared.
  infiltration.Fill("infiltration_saturation", 1.0);
  infiltration.Step();
  double** excess = infiltration.Grid("infiltration_excess");
  double** marker = infiltration.Grid("infiltration_saturation");
  for (int c = 2; c <= kColumns; ++c) {
    EXPECT_EQ(excess[1][c], 0.0);
    EXPECT_EQ(marker[1][c], 0.0);
    EXPECT_NEAR(excess[2][c], 10.0, 1e-12);
  }
  // A quarter of the subbasin's cells bring 0 into its mean.
  EXPECT_NEAR(infiltration.model->excessStatistics_.table->LastLineValues()[1], 7.5, 1e-9);
}

TEST(Infiltration, SwitchTwoKeepsGridsAndTableEmptyAndSwitchZeroMakesNone) {
  {
    InfiltrationRun infiltration;
    infiltration.infiltrationSwitch = "2";
    infiltration.Build();
    ASSERT_EQ(infiltration.error, 0) << infiltration.run.Console();
    infiltration.Fill("hydraulic_conductivity", 5.0);
    infiltration.Fill("precipitation", 30.0);
    // With switch 1 the same input would pond and leave 10.5644 mm of excess, so the zeros below
    // show that no split took place.
    infiltration.Step();
    double** excess = infiltration.Grid("infiltration_excess");
    double** marker = infiltration.Grid("infiltration_saturation");
    ASSERT_NE(excess, nullptr);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(excess[2][3], 0.0);
    EXPECT_EQ(marker[2][3], 0.0);
    EXPECT_EQ(infiltration.Grid("precipitation")[2][3], 30.0);
    EXPECT_EQ(infiltration.model->excessStatistics_.table->BufferedLines(), 0);
  }
  {
    // Allowed with the soil model off: the grids still follow its zones.
    InfiltrationRun infiltration;
    infiltration.infiltrationSwitch = "2";
    // Switch 1 with the soil model off ends with code 47 in the start-up test; switch 2 has to
    // start.
    infiltration.run.section.switchLine = "0";
    infiltration.Build();
    ASSERT_EQ(infiltration.error, 0) << infiltration.run.Console();
    double** excess = infiltration.Grid("infiltration_excess");
    ASSERT_NE(excess, nullptr);
    EXPECT_EQ(excess[2][1], kNodata);
    EXPECT_EQ(excess[2][3], 0.0);
    infiltration.Step();
    EXPECT_EQ(infiltration.Grid("precipitation")[2][3], 0.0);
  }
  InfiltrationRun infiltration;
  infiltration.infiltrationSwitch = "0";
  // An interval of 1 makes hour 3 due for a progress line, so the console shows which of the two
  // stages reported the step.
  infiltration.run.progressInterval = 1;
  infiltration.Build();
  ASSERT_EQ(infiltration.error, 0) << infiltration.run.Console();
  EXPECT_EQ(infiltration.Grid("infiltration_excess"), nullptr);
  EXPECT_EQ(infiltration.Grid("infiltration_saturation"), nullptr);
  EXPECT_EQ(infiltration.model->excessStatistics_.table, nullptr);
  infiltration.Fill("hydraulic_conductivity", 5.0);
  infiltration.Fill("precipitation", 30.0);
  infiltration.Step(3);
  EXPECT_EQ(infiltration.Grid("precipitation")[2][3], 30.0);
  EXPECT_TRUE(infiltration.run.ConsoleHas("soil_model")) << infiltration.run.Console();
  EXPECT_FALSE(infiltration.run.ConsoleHas("infiltration_model 1.6.2000"));
  EXPECT_GT(infiltration.model->GetSubbasinRunoff()[0][1], 0.0);  // the soil step ran
}

TEST(Infiltration, ProgressLineFollowsTheIntervalAndNeverDividesByZero) {
  // A line is due when the hour is a multiple of the interval. With 2, hour 3 is skipped and hour
  // 4 printed; 0 and -1 must print nothing and must not reach the modulo.
  for (int interval : {0, -1, 1, 2}) {
    SCOPED_TRACE(interval);
    InfiltrationRun infiltration;
    infiltration.run.progressInterval = interval;
    infiltration.Build();
    ASSERT_EQ(infiltration.error, 0) << infiltration.run.Console();
    infiltration.Step(3);
    infiltration.Step(4);
    const std::string console = infiltration.run.Console();
    const bool at3 = console.find("  infiltration_model 1.6.2000 3. h (time of meteo data)") != std::string::npos;
    const bool at4 = console.find("  infiltration_model 1.6.2000 4. h (time of meteo data)") != std::string::npos;
    EXPECT_EQ(at3, interval == 1);
    EXPECT_EQ(at4, interval >= 1);
  }
}

TEST(Infiltration, StartUpFailures) {
  struct Case {
    const char* what;
    std::function<void(InfiltrationRun&)> change;
    std::int32_t code;
    const char* text;
  };
  // Code 17 occurs twice, so the text is needed to tell the missing section from the unreadable
  // interval.
  const Case cases[] = {
      {"soil model off", [](InfiltrationRun& i) { i.run.section.switchLine = "0"; }, 47,
       "------------ Fehler in der Steuerdatei! ----------------\nDas Infiltrationsmodell kann nur "
       "ausgefuehrt werden, wenn\n"},
      {"section missing", [](InfiltrationRun& i) { i.run.section.tail = "x"; }, 17, "[infiltration_model]"},
      {"no fillable porosity", [](InfiltrationRun& i) { i.run.extras.pop_back(); }, 33, "fillable_porosity"},
      {"table not writable", [](InfiltrationRun& i) { i.table = "missing/infex.sta 2001"; }, 15, "missing/infex.sta"},
      {"interval unreadable", [](InfiltrationRun& i) { i.interval = "x"; }, 17, "Intervall fuer ; infiltration_model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InfiltrationRun infiltration;
    c.change(infiltration);
    // Build always writes a section, so this case clears the tail and constructs the model by
    // itself.
    if (std::string(c.what) == "section missing") {
      infiltration.run.section.tail.clear();
      infiltration.run.PreparePool();
      infiltration.model = std::make_unique<InfiltrationProbe>(infiltration.error, *infiltration.run.log,
                                                               infiltration.run.Registry(),
                                                               infiltration.run.RegistryCapacity(),
                                                               "infiltration_model", infiltration.run.Settings());
    } else {
      infiltration.Build();
    }
    EXPECT_EQ(infiltration.error, c.code);
    EXPECT_TRUE(infiltration.run.ConsoleHas(c.text)) << infiltration.run.Console();
  }
}

// The soil model's own grids take some slots; fill the pool so that one
// (or none) is left for the two grids of the infiltration stage.
TEST(Infiltration, FullPoolEndsWithItsOwnErrorBeforeRegistering) {
  int baseSlots = 0;
  {
    // Measures how many slots are taken between the prepared pool and the first infiltration grid.
    // The scope ends before the loop, so this model is released first.
    InfiltrationRun probe;
    probe.run.PreparePool();
    const int first = probe.run.FirstFreeSlot();
    probe.run.section.tail = "[infiltration_model]\n1\n60\ninfex.asc\n0\ninfex.sta 0\nsat.asc\n0\n0\n\n";
    // The tail is set after PreparePool here, unlike in Build, so the section has to be written
    // explicitly.
    probe.run.section.Write();
    probe.model = std::make_unique<InfiltrationProbe>(probe.error, *probe.run.log, probe.run.Registry(),
                                                      probe.run.RegistryCapacity(), "infiltration_model",
                                                      probe.run.Settings());
    ASSERT_EQ(probe.error, 0) << probe.run.Console();
    baseSlots = probe.run.Slot("infiltration_excess") - first;
  }
  for (int left : {0, 1}) {
    SCOPED_TRACE(left);
    InfiltrationRun infiltration;
    // Runs during Build. Fillers stop baseSlots + left short of the full mark, so the soil model's
    // grids still fit and only left slots remain for two grids.
    infiltration.run.beforeBuild = [&](TopmodelRun& run) {
      while (run.FirstFreeSlot() < kGridPoolFullSlot - baseSlots - left) run.AddGrid("x.asc", "filler", OnDomain(0.0));
    };
    infiltration.Build();
    EXPECT_EQ(infiltration.error, 12);
    EXPECT_TRUE(infiltration.run.ConsoleHas("no free grid in memeory at 1000")) << infiltration.run.Console();
    // The two messages differ in the spelling of one word; the absence of this one shows which
    // check ended the start.
    EXPECT_FALSE(infiltration.run.ConsoleHas("no free grid in memory"));
  }
}

// The interval of the infiltration section drives the step's recessions;
// the set-up conversions keep the soil model's.
TEST(Infiltration, OwnIntervalDrivesTheRecessionButNotTheSetUpConversions) {
  double q0AtSoilInterval = 0.0;
  for (const char* interval : {"60", "15"}) {
    SCOPED_TRACE(interval);
    InfiltrationRun infiltration;
    infiltration.interval = interval;
    // In m/s: 1e-6 * 1000 mm * 3600 s = 3.6 mm per step, expected for both intervals.
    infiltration.run.inputs[0] = {"hydraulic_conductivity", OnDomain(1e-6)};
    infiltration.Build();
    ASSERT_EQ(infiltration.error, 0) << infiltration.run.Console();
    // 1e-6 m/s over the soil model's 60 minutes.
    EXPECT_NEAR(infiltration.Grid("hydraulic_conductivity")[2][3], 3.6, 1e-12);
    const auto& s = infiltration.model->state_;
    // The first pass stores the value and the second must match it exactly, as the set-up ignores
    // the infiltration interval.
    if (q0AtSoilInterval == 0.0) q0AtSoilInterval = s.q0[1];
    EXPECT_EQ(s.q0[1], q0AtSoilInterval);
    // Well above the conductivity of 3.6 mm: t_s = 30 / 20 / 4.56 = 0.33, so the step ponds and
    // yields the direct input that the ratio below divides by.
    infiltration.Fill("precipitation", 20.0);
    infiltration.Step();
    ASSERT_GT(s.directInput[1], 0.0);
    const double k = infiltration.model->parameters_.kElsQD[1];
    EXPECT_NEAR(s.directStore[1] / s.directInput[1], 1.0 - std::exp(-std::stod(interval) / k), 1e-12);
  }
}

// Outside 0..1 the share would make the excess or the water input negative;
// a value that is no number is refused by the control-file reader itself.
TEST(Infiltration, MacroporeShareOutsideTheUnitRangeIsRefusedWithCode10) {
  const struct {
    const char* share;
    int error;
  } cases[] = {{"-0.5", 10}, {"1.5", 10}, {"nan", 17}, {"0", 0}, {"0.5", 0}, {"1", 0}};
  // Both limits, 0 and 1, are valid. The range message must appear exactly with code 10, so it
  // must be absent for nan, which fails earlier with 17.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    InfiltrationRun infiltration;
    infiltration.macroporeShare = c.share;
    infiltration.Build();
    EXPECT_EQ(infiltration.error, c.error) << infiltration.run.Console();
    EXPECT_EQ(infiltration.run.ConsoleHas(std::string("[infiltration_model], Durch Makroporen versickernder Anteil P: ") +
                                          c.share + " is outside 0 to 1"),
              c.error == 10);
  }
}

// The marker of the last step carries on: it is written at the end of the
// soil section and read back by a run from the state (switch 2: no state
// grid files); a state without it (older programs) starts every cell
// unsaturated and says so.
TEST(Infiltration, SaturationMarkerTravelsWithTheState) {
  const auto markers = [](InfiltrationRun& infiltration) {
    std::vector<double> values;
    double** marker = infiltration.Grid("infiltration_saturation");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 2; c <= kColumns; ++c) values.push_back(marker[r][c]);
    return values;
  };
  std::vector<double> written;
  {
    InfiltrationRun first;
    first.Build();
    ASSERT_EQ(first.error, 0) << first.run.Console();
    double** marker = first.Grid("infiltration_saturation");
    // Set by hand without a step, so the two row and column pairs expected in the file are known.
    marker[1][2] = marker[2][3] = 1.0;
    written = markers(first);
    // The status is set before Release, and the file is read only after it. The reset then keeps
    // the destructor from releasing the model again.
    first.model->SetStatus(1);
    first.model->Release();
    first.model.reset();
  }
  const std::string text = testsupport::ReadFile("state.txt");
  EXPECT_NE(text.find("\n(infiltration saturation marker)\n2 (saturated cells: row column)\n1 2\n2 3\n\n"),
            std::string::npos)
      << text;
  // The intact file is read first. The second pass cuts it just before the marker heading, working
  // from the text in memory.
  for (bool withMarker : {true, false}) {
    SCOPED_TRACE(withMarker);
    if (!withMarker)
      testsupport::WriteFile("state.txt", text.substr(0, text.find("(infiltration saturation marker)")) + "\n");
    InfiltrationRun second;
    second.run.section.storageFlag = "2";
    second.Build();
    ASSERT_EQ(second.error, 0) << second.run.Console();
    // Without the heading the run still starts with error 0, but all markers are 0 and the console
    // reports it.
    EXPECT_EQ(markers(second), withMarker ? written : std::vector<double>(written.size(), 0.0));
    EXPECT_EQ(second.run.ConsoleHas("holds no infiltration saturation marker of infiltration_model"), !withMarker)
        << second.run.Console();
  }
}

}  // namespace
