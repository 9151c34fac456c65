// The routing network at work: the runoff it is handed, the binding of
// intern inflows to abstractions, the warm-up, the water it carries to the
// outlets, the routed-discharge table in both units, the efficiency criteria
// against observed discharge and the routing's own tracer decay factors.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "abfluss_fixture.h"
#include "framework/diaglog_test_util.h"
#include "routing/abfluss_element.h"

namespace {

constexpr double kMmToM3s = 16.6666667;
constexpr double kDt = 60.0;  // the fixture's time interval, minutes
// The decay uses 1.442695041111 for 1 / ln 2, off by 2e-12.
constexpr double kHalfLifeConstantError = 1e-11;

std::string Channel(const std::string& head) { return head + " (" + kChannelValues + ")\n"; }

// Per-subbasin runoff handed to the routing: [tracer 0..T][zone 1..8].
class RunoffArrays {
 public:
  explicit RunoffArrays(int tracers = 0)
      : data_(static_cast<std::size_t>(tracers) + 1, std::vector<double>(RoutingModelTest::kZones + 1, 0.0)) {
    for (auto& row : data_) rows_.push_back(row.data());
  }
  double** Rows() { return rows_.data(); }
  void SetAll(double value) {
    for (int z = 1; z <= RoutingModelTest::kZones; ++z) data_[0][static_cast<std::size_t>(z)] = value;
  }
  double& At(int zone) { return data_[0][static_cast<std::size_t>(zone)]; }

 private:
  std::vector<std::vector<double>> data_;
  std::vector<double*> rows_;
};

// The step of hour h after the start (h = 0: 1999-01-01 01:00).
void RouteHour(RoutingModelProbe& model, int h) {
  const int hour = 1 + h;
  model.RouteTimestep(0, hour % 24, 1 + hour / 24, 1, 1999);
}

// Routes hours 0..hours-1 of constant runoff q on every subbasin; the
// routed-discharge table's last line, or nothing when the model was not
// built.
std::vector<double> RouteConstantRunoff(RoutingModelProbe& model, double q, int hours) {
  RunoffArrays runoff;
  runoff.SetAll(q);
  model.SetRoutingInput(runoff.Rows());
  model.InitRoutingNetwork();
  for (int h = 0; h < hours; ++h) RouteHour(model, h);
  return model.dischargeTable_->LastLineValues();
}

// Nash-Sutcliffe efficiency of sim against obs.
double NashSutcliffe(const std::vector<double>& sim, const std::vector<double>& obs) {
  double mean = 0.0;
  for (double o : obs) mean += o / static_cast<double>(obs.size());
  double errors = 0.0, spread = 0.0;
  for (std::size_t k = 0; k < obs.size(); ++k) {
    errors += (sim[k] - obs[k]) * (sim[k] - obs[k]);
    spread += (obs[k] - mean) * (obs[k] - mean);
  }
  return 1.0 - errors / spread;
}

// The value of zone column `column` (1-based) on the criteria line that
// starts with label and shift 0 of the table file.
double CriterionAtShiftZero(const std::string& file, const std::string& label, int column) {
  std::istringstream lines(testsupport::ReadFile(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(label + "\t0\t", 0) != 0) continue;
    std::istringstream fields(line.substr(label.size() + 3));
    double value = 0.0;
    for (int k = 1; k <= column; ++k) fields >> value;
    return value;
  }
  ADD_FAILURE() << "no line " << label << " in " << file;
  return 0.0;
}

std::string Formatted(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

TEST_F(RoutingModelTest, NoRunoffToRouteEndsWith43) {
  RoutingSection section;
  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  int thrown = 0;
  ::testing::internal::CaptureStdout();
  try {
    model->SetRoutingInput(nullptr);
  } catch (int code) {
    thrown = code;
  }
  console_ = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(thrown, 43);
  EXPECT_TRUE(ConsoleHas("No valid discharges for discharge routing!\nYou have to run the model including at least "
                         "precipitation interpolation and soil model\nif discharges are wished."))
      << console_;
  Release(model);
}

TEST_F(RoutingModelTest, WarmUpRunsOnlyWhenNotStartingFromAState) {
  struct Case {
    std::string descriptions;
    std::int32_t startFromState;
  };
  const Case cases[] = {
      {"TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0") + "TG 2 (AE=37.5, AT=1.0)\n" + Channel("OL 1"), 0},
      {"TG 1 (AE=12.5, AT=1.0)\n", 0},  // no channel: no flow time, one routing
      {"TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0"), 1},
      {"TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0"), 2},
      {"TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptions + " from state " + std::to_string(c.startFromState));
    RoutingSection section;
    section.descriptions = c.descriptions;
    std::int32_t error = 0;
    auto model = Build(section, error, c.startFromState);
    ASSERT_EQ(error, 0) << console_;
    // The largest travel time of each element, from its tables.
    double hours = 0.0;
    for (std::size_t k = 1; k < model->elements_.size(); ++k) hours += model->elements_[k]->LargestFlowTime();
    RunoffArrays runoff;
    runoff.SetAll(1.0);
    model->SetRoutingInput(runoff.Rows());
    model->InitRoutingNetwork();
    Release(model);
    std::string warmUp;
    for (const auto& entry : diaglogtest::FileEntries(testsupport::ReadFile("diag.xml")))
      if (entry.description.rfind("routing the initialization discharges (", 0) == 0) warmUp = entry.description;
    if (c.startFromState != 0) {
      EXPECT_EQ(warmUp, "");
      continue;
    }
    const long routings = std::max(1L, static_cast<long>(std::ceil(hours * 60.0 / kDt)));
    if (c.descriptions.find("OL") == std::string::npos) {
      EXPECT_EQ(routings, 1);
    } else {
      EXPECT_GT(routings, 1);
    }
    EXPECT_EQ(warmUp, "routing the initialization discharges (" + std::to_string(routings) + " times)" +
                          std::string(static_cast<std::size_t>(routings), '.'));
  }
}

// Constant runoff q on every subbasin: every outlet carries the runoff of
// the area above it, in mm or, with unit selector 1, in m3/s.
TEST_F(RoutingModelTest, ConstantRunoffReachesTheOutletsUndiminished) {
  const double q = 0.4;  // mm per step
  for (const char* share : {"1.0", "2.0"}) {
    for (const char* unit : {"0", "1"}) {
      SCOPED_TRACE(std::string("AT=") + share + ", unit " + unit);
      RoutingSection section;
      section.unit = unit;
      section.descriptions = std::string("TG 1 (AE=25, AT=") + share + ")\n" + Channel("OL 0") +
                             "TG 2 (AE=37.5, AT=" + share + ")\n" + Channel("OL 1");
      std::int32_t error = 0;
      auto model = Build(section, error);
      ASSERT_EQ(error, 0) << console_;
      const std::vector<double> line = RouteConstantRunoff(*model, q, 300);
      // Zone index = code + 1; code 2 drains codes 1 and 0, code 1 drains 0.
      const double F = std::stod(share);
      const std::pair<int, double> columns[] = {{1, 12.5}, {2, 25.0}, {3, 37.5}, {4, 12.5}, {8, 12.5}};
      for (const auto& [zone, areaAbove] : columns) {
        SCOPED_TRACE(zone);
        const bool routing = zone == 2 || zone == 3;
        const double mm = routing ? F * q : q;
        const double expected = std::string(unit) == "1" ? q * areaAbove * kMmToM3s / kDt : mm;
        EXPECT_NEAR(line[static_cast<std::size_t>(zone)], expected, 1e-9 * expected);
        if (std::string(unit) == "1") continue;
        // In mm a routing subbasin's value is the depth over the area above
        // its outlet times the share factor.
        EXPECT_NEAR(model->tracerBuffers_[0][static_cast<std::size_t>(zone)], mm, 1e-9 * mm);
      }
      Release(model);
    }
  }
}

TEST_F(RoutingModelTest, InternAbstractionHandsItsWaterToTheInflowDownstream) {
  const double q = 0.4;
  RoutingSection section;
  section.unit = "1";
  // Half of subbasin 1's water leaves for the inflow of subbasin 3.
  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\nAL 1 (modus = intern 0 0.5 1000 mm) \nTG 3 (AE=12.5, AT=1.0)\n" +
                         Channel("ZL 1 (modus = intern");
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  const std::vector<double> line = RouteConstantRunoff(*model, q, 200);
  const double own = q * 12.5 * kMmToM3s / kDt;  // each subbasin's runoff, m3/s
  EXPECT_NEAR(line[2], 0.5 * own, 1e-9 * own);
  // The hand-over turns mm into m3/s with 16.6666667 and back with 0.06,
  // whose product is 1 + 2e-9.
  EXPECT_NEAR(line[2] + line[4], 2.0 * own, 3e-9 * own);
  Release(model);
}

TEST_F(RoutingModelTest, InternInflowsAndAbstractionsMustPairUp) {
  const std::string al = "AL 1 (modus = intern 0 0.5 1000 mm) \n";
  const std::string head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
  struct Case {
    std::string descriptions;
    std::int32_t code;
    std::string text;
  };
  const Case cases[] = {
      {"TG 1 (AE=12.5, AT=1.0)\n" + al + "TG 2 (AE=12.5, AT=1.0)\n" + al + "TG 3 (AE=12.5, AT=1.0)\n" +
           Channel("ZL 1 (modus = intern"),
       300,
       "in routing description 2 for TG 2:\nInflow 1 is already connected to an internal abstraction.\n"
       "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"},
      {"TG 1 (AE=12.5, AT=1.0)\n" + Channel("ZL 1 (modus = intern") + al, 301,
       "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
       "routing-subbasin TG 1.\nthis is not allowed\n"},
      {"TG 3 (AE=12.5, AT=1.0)\n" + Channel("ZL 1 (modus = intern"), 302,
       "in routing description 1 for TG 3:\nInternal Inflow ZL 1 has no conenction to an internal abstraction.\n"
       "this is not allowed\n"},
      {"TG 1 (AE=12.5, AT=1.0)\n" + al, 303,
       "in routing description 1 for TG 1:\nInternal abstraction AL 1 is not connected to any internal inflow.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RoutingSection section;
    section.descriptions = c.descriptions;
    std::int32_t error = 0;
    auto model = Build(section, error);
    ASSERT_EQ(error, 0) << console_;
    RunoffArrays runoff;
    model->SetRoutingInput(runoff.Rows());
    int thrown = 0;
    ::testing::internal::CaptureStdout();
    try {
      model->InitRoutingNetwork();
    } catch (int code) {
      thrown = code;
    }
    console_ = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(thrown, c.code);
    EXPECT_TRUE(ConsoleHas(head.substr(7) + c.text)) << console_;
    Release(model);
  }
}

// Subbasin code 5 (zone 6) is routed by no element: its routed value is its
// runoff, compared with column 1 of the observed file.
class CriteriaTest : public RoutingModelTest {
 public:
  // Routes the simulated series against the observed one (one value per
  // hour from the start) and releases the model, which writes the criteria.
  void RouteAgainstObserved(const std::vector<double>& observed, const std::vector<double>& simulated, int offset,
                            const std::function<void(std::size_t)>& afterStep = {}) {
    std::string file = "YY MM DD HH Q\n";
    // The file runs on past the steps: the window reads ten rows ahead.
    for (std::size_t h = 0; h < observed.size() + 12; ++h)
      file += "1999 1 " + std::to_string(1 + (h + 1) / 24) + " " + std::to_string((h + 1) % 24) + " " +
              std::to_string(h < observed.size() ? observed[h] : -9999.0) + "\n";
    testsupport::WriteFile("observed.txt", file);
    RoutingSection section;
    section.switchValue = "2";
    section.columns = "1\n5 1";
    section.offset = std::to_string(offset);
    section.descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
    std::int32_t error = 0;
    auto model = Build(section, error);
    ASSERT_EQ(error, 0) << console_;
    RunoffArrays runoff;
    model->SetRoutingInput(runoff.Rows());
    model->InitRoutingNetwork();
    model->SetStatus(1);
    for (std::size_t h = 0; h < simulated.size(); ++h) {
      runoff.At(6) = simulated[h];
      RouteHour(*model, static_cast<int>(h));
      if (afterStep) afterStep(h);
    }
    Release(model);
  }
};

TEST_F(CriteriaTest, EfficiencyCriteriaSkipGapsAndTheOffsetSteps) {
  const std::vector<double> observed = {1, 2, -1, 3, 4, 2, 0, 5, 1, 3, 2, 4, 5, 1};
  const std::vector<double> simulated = {1, 2, 9, 3, 5, 0, 7, 4, 2, 3, 1, 4, 6, 2};
  for (int offset : {0, 1, 10}) {
    SCOPED_TRACE(offset);
    RouteAgainstObserved(observed, simulated, offset);
    // Pairs whose observation is positive, after the offset; the logarithmic
    // ones need a positive simulation as well.
    std::vector<double> sim, obs, logSim, logObs;
    for (std::size_t h = static_cast<std::size_t>(offset); h < observed.size(); ++h) {
      if (!(observed[h] > 0.0)) continue;
      sim.push_back(simulated[h]);
      obs.push_back(observed[h]);
      if (simulated[h] > 0.0) {
        logSim.push_back(std::log(simulated[h]));
        logObs.push_back(std::log(observed[h]));
      }
    }
    EXPECT_EQ(Formatted(CriterionAtShiftZero("qstat.txt", "LIN. R-SQUARE", 6)), Formatted(NashSutcliffe(sim, obs)));
    EXPECT_EQ(Formatted(CriterionAtShiftZero("qstat.txt", "LOG. R-SQUARE", 6)),
              Formatted(NashSutcliffe(logSim, logObs)));
  }
}

TEST_F(CriteriaTest, ObservedAndSimulatedOfFourStepsGiveEfficiencyPointEight) {
  // The registry entry after the simulated one shows the observation one
  // step ahead of the one compared.
  const double nextObserved[] = {2, 3, 4, -9999};
  RouteAgainstObserved({1, 2, 3, 4}, {1, 2, 3, 5}, 0, [&](std::size_t h) {
    EXPECT_EQ(registry_.Entries()[1].lastLineValues[6], nextObserved[h]) << h;
  });
  EXPECT_DOUBLE_EQ(CriterionAtShiftZero("qstat.txt", "LIN. R-SQUARE", 6), 0.8);
}

// Each step the irrigation's records turn into the surface-water demand per
// step left after what the reservoirs give.
TEST_F(RoutingModelTest, IrrigationRecordsBecomeTheDemandOnTheRivers) {
  RoutingSection section;
  section.descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  std::vector<ZoneRecord> irrigation(kZones + 1);
  for (ZoneRecord& record : irrigation) record.relativeArea = 1.0 / kZones;
  irrigation[1].valueSum = 6.0;  // over a fifth field of 2: 3 mm
  irrigation[1].factorWeightedSum = 2.0;
  irrigation[3].valueSum = 5.0;  // no positive fifth field: none
  irrigation[4].valueSum = 1.0;  // less than the reservoirs give: none
  irrigation[4].factorWeightedSum = 1.0;
  model->SetZoneTable(irrigation.data());
  model->GetMaxIrrigationFromReservoirsArray()[0][4] = 1.5;
  RunoffArrays runoff;
  runoff.SetAll(1.0);
  model->SetRoutingInput(runoff.Rows());
  model->InitRoutingNetwork();
  RouteHour(*model, 0);
  EXPECT_EQ(irrigation[1].valueSum, 3.0);
  EXPECT_EQ(irrigation[3].valueSum, 0.0);
  EXPECT_EQ(irrigation[4].valueSum, 0.0);
  // The routing subbasin (zone 2) has no channel: no water is held in it
  // when the next step begins, so it offers none, whatever it routed.
  EXPECT_GT(model->tracerBuffers_[0][2], 0.0);
  EXPECT_EQ(model->GetMaxIrrigationArray()[0][2], 0.0);
  Release(model);
}

// Descriptions that route two subbasins into each other would make the
// downstream table a loop, which the walk of the demand down the network
// could not leave: they are refused when read, before any step.
TEST_F(RoutingModelTest, LoopedDescriptionsAreRefusedBeforeAnyStep) {
  RoutingSection section;
  section.descriptions = "TG 1 (AE=25, AT=1.0)\n" + Channel("OL 2") + "TG 2 (AE=25, AT=1.0)\n" + Channel("OL 1");
  std::int32_t error = 0;
  auto model = Build(section, error);
  EXPECT_EQ(error, 41);
  EXPECT_NE(console_.find("the river network has a loop over the subbasins 1 -> 2 -> 1"), std::string::npos)
      << console_;
  Release(model);
}

TEST_F(RoutingModelTest, DecayFactorsStayTheRoutingsOwn) {
  std::vector<TracerDescriptor> tracers(2);
  tracers[1].name = "chl";
  tracers[1].radioactive = 1;
  tracers[1].half_time = 1.0;  // day
  tracers[1].statext = "txtx";
  tracers[1].statcode = 2001;
  settings_.tracerCount = 1;
  settings_.tracerTable = tracers.data();
  RoutingSection section;  // split count 4
  section.descriptions = "TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0");
  std::int32_t error = 0;
  auto model = Build(section, error);
  ASSERT_EQ(error, 0) << console_;
  EXPECT_NEAR(model->StepDecayFactor(1), 0.9715319411579243, 1e-15);
  EXPECT_NEAR(model->SplitDecayFactor(1), std::pow(0.5, 1.0 / 24.0 / 4.0), kHalfLifeConstantError);
  EXPECT_EQ(tracers[1].decay_factor, model->SplitDecayFactor(1));
  // Another module set up later writes its own factor into the shared row.
  tracers[1].decay_factor = 0.25;
  EXPECT_NEAR(model->StepDecayFactor(1), 0.9715319411579243, 1e-15);
  EXPECT_NEAR(model->SplitDecayFactor(1), std::pow(0.5, 1.0 / 24.0 / 4.0), kHalfLifeConstantError);

  // The tracer table: path, three characters of the name, five of the
  // module name, three of the extension.
  ASSERT_TRUE(std::filesystem::exists("chlrouti.txt"));
  const auto lines = diaglogtest::Lines(testsupport::ReadFile("chlrouti.txt"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "tracer concentration for tracer 1 (chl) _submodel:routing_model");
  RunoffArrays runoff(1);
  runoff.SetAll(1.0);
  model->SetRoutingInput(runoff.Rows());
  model->InitRoutingNetwork();
  RouteHour(*model, 0);
  model->FlushStatistics();
  EXPECT_EQ(diaglogtest::Lines(testsupport::ReadFile("chlrouti.txt")).size(), 4u);
  Release(model);
}
