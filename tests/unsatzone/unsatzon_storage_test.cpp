// The soil's section of the storage state file (written at the end of a
// run, read at the start of the next, converted between step lengths) and
// the end of a run: the soil water report and the release.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "unsat_fixture.h"
#include "worker_fixture.h"

namespace {

using unsattest::InDomain;
using unsattest::kNodata;
using unsattest::Tracer;
using unsattest::UnsatProbe;

// Two subbasins, codes 4 (even basin columns) and 7; travel times of two
// steps of 60 minutes in row 2 of subbasin 4, of one step elsewhere, unless
// travelTime gives them (seconds).
struct StorageRun : unsattest::UnsatRun {
  explicit StorageRun(int tracers = 0, const std::string& stepMinutes = "60",
                      std::function<double(int, int)> travelTime = nullptr)
      : UnsatRun({4, 7}), rows(static_cast<std::size_t>(tracers) + 1) {
    unsattest::UnsatSection section = unsattest::DefaultSection(2, 4, 7);
    section.timeStepLine = stepMinutes;
    section.Write();
    for (int t = 1; t <= tracers; ++t) {
      rows[static_cast<std::size_t>(t)] = Tracer("tr" + std::to_string(t));
      domain.AddGrid("flux", "concflux_tracer_" + std::to_string(t) + "_input",
                     [](int r, int c) { return InDomain(r, c) ? 0.0 : kNodata; });
    }
    if (!travelTime) travelTime = [](int r, int c) { return r == 2 && c % 2 == 0 ? 7200.0 : 3600.0; };
    domain.AddGrid("flow_times", "flow_times",
                   [travelTime](int r, int c) { return InDomain(r, c) ? travelTime(r, c) : kNodata; });
  }
  UnsatProbe& SetUp() {
    Build();
    EXPECT_EQ(error, 0) << Console();
    EXPECT_EQ(InitTracers(rows), 0) << Console();
    return *model;
  }
  std::vector<TracerDescriptor> rows;
};

// The head of a section as DefaultSection(2, 4, 7) gives the parameters;
// stepLine empty for the older section.
std::string StateHead(const std::string& header, const std::string& stepLine, int tracers = 0,
                      const std::string& kelsqd = "60 120 ") {
  std::string text = header + "\n2 (number of subasins)\n";
  if (!stepLine.empty()) text += stepLine + " (timestep in minutes)\n";
  return text + "4\t7\t(code)\n" + kelsqd + "(kelsqd in min)\n180 240 (kelsqi in min)\n0.5 0.5 (drainage density)\n" +
         "0.25 0.25 (inverse)\n0.8 0.9 (max. baseflow)\n0.1 0.2 (snowmelt)\n" + std::to_string(tracers) +
         " (number of tracers)\n";
}

// Subbasin s of a tracer with stored zones j = 1..zones: QD n 1, sx j; QI
// n 1, sx 2j.
std::string StoredSubbasin(int s, int zones, double qdd, double qii) {
  std::string text = std::to_string(s) + " " + std::to_string(zones) + " (zone and maxzeit)\n";
  for (int j = 1; j <= zones; ++j) {
    text += "1 " + std::to_string(j) + " " + std::to_string(j) + " 0.5 1 (QD)\n";
    text += "1 " + std::to_string(2 * j) + " " + std::to_string(j) + " 0.5 1 (QI)\n";
  }
  char tail[128];
  std::snprintf(tail, sizeof tail, "%g (QDd)\n%g (QIi)\n", qdd, qii);
  return text + tail;
}

// The code that reading the state ends with, 0 when it ends normally.
int CodeOfRead(UnsatProbe& m) {
  try {
    m.ReadUnsatStorage();
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(UnsatStorage, SectionOfTwoSubbasinsAndOneTracer) {
  StorageRun run(1);
  UnsatProbe& m = run.SetUp();
  for (int t = 0; t <= 1; ++t)
    for (int s = 1; s <= 2; ++s) {
      std::vector<ZoneRecord>& qd = m.FlowTimeZones(m.zoneFztQd_, t, s);
      std::vector<ZoneRecord>& qi = m.FlowTimeZones(m.zoneFztQi_, t, s);
      for (std::size_t k = 1; k < qd.size(); ++k) {
        qd[k] = {static_cast<double>(k), 10.0 * s + t + 0.5, static_cast<double>(k), 0.25, 1.5e-7};
        qi[k] = {static_cast<double>(k), 0.125, static_cast<double>(k), 0.75, 2.0};
      }
      m.qdd_.rows[static_cast<std::size_t>(t)][s] = 0.123456789 * (s + t);
      m.qii_.rows[static_cast<std::size_t>(t)][s] = 1e-7 * (s + t);
    }
  m.WriteUnsatStorage(false);
  const std::string qd = " (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
  const std::string qi = " (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
  const std::string expected =
      "[unsatzon_model_v2]\n2 (number of subasins)\n60.000 (timestep in minutes)\n4\t7\t(code)\n"
      "60 120 (kelsqd in min)\n180 240 (kelsqi in min)\n0.5 0.5 (drainage density)\n"
      "0.25 0.25 (inverse recession constant for baseflow [needed when using no groundwater model])\n"
      "0.8 0.9 (max. baseflow [needed when using no groundwater model])\n"
      "0.1 0.2 (surface runoff fraction of snowmelt)\n1 (number of tracers)\n"
      "0 (0=runoff, 1...9 = tracers)\n"
      "1 2 (zone 1 and maxzeit)\n"
      "1 10.5 1 0.25 1.5e-07" + qd + "1 0.125 1 0.75 2" + qi +
      "2 10.5 2 0.25 1.5e-07" + qd + "2 0.125 2 0.75 2" + qi +
      "0.123457 (QDd[0][1])\n1e-07 (QIi[0][1])\n"
      "2 1 (zone 2 and maxzeit)\n"
      "1 20.5 1 0.25 1.5e-07" + qd + "1 0.125 1 0.75 2" + qi +
      "0.246914 (QDd[0][2])\n2e-07 (QIi[0][2])\n"
      "1 (0=runoff, 1...9 = tracers)\n"
      "1 2 (zone 1 and maxzeit)\n"
      "1 11.5 1 0.25 1.5e-07" + qd + "1 0.125 1 0.75 2" + qi +
      "2 11.5 2 0.25 1.5e-07" + qd + "2 0.125 2 0.75 2" + qi +
      "0.246914 (QDd[1][1])\n2e-07 (QIi[1][1])\n"
      "2 1 (zone 2 and maxzeit)\n"
      "1 21.5 1 0.25 1.5e-07" + qd + "1 0.125 1 0.75 2" + qi +
      "0.37037 (QDd[1][2])\n3e-07 (QIi[1][2])\n";
  // Then the same at full precision, before the section's empty line.
  const std::string text = testsupport::ReadFile("state.txt_0");
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_EQ(text.substr(expected.size()).rfind("(zones and stores at full precision)\n0.123456789 9.9999999999999995e-08 (QDd, QIi[0][1])\n"
                                                "1 10.5 1 0.25 1.4999999999999999e-07\n1 0.125 1 0.75 2\n", 0),
            0u)
      << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

  // Read back into cleared tables, the run's own section gives its values.
  for (auto* all : {&m.zoneFztQd_, &m.zoneFztQi_})
    for (std::vector<ZoneRecord>& zones : *all)
      for (ZoneRecord& zone : zones) zone = ZoneRecord{};
  m.qdd_.rows[1][2] = 0.0;
  m.ReadUnsatStorage();
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQd_, 1, 1)[2].valueSum, 11.5);
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQi_, 0, 2)[1].factorWeightedSum, 2.0);
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQd_, 0, 1)[1].factorWeightedSum, 1.5e-7);
  EXPECT_EQ(m.qdd_.rows[1][2], 0.123456789 * 3);
  EXPECT_EQ(m.qii_.rows[1][2], 1e-7 * 3);
  EXPECT_FALSE(run.ConsoleHas("at full precision")) << run.Console();
}

// A routing section before it is kept; without it the file is made anew.
TEST(UnsatStorage, SectionIsAppendedOrStartsTheFile) {
  StorageRun run;
  UnsatProbe& m = run.SetUp();
  testsupport::WriteFile("state.txt_0", "[routing_model_v2]\n1 (routing)\n");
  m.WriteUnsatStorage(true);
  const std::string appended = testsupport::ReadFile("state.txt_0");
  EXPECT_EQ(appended.rfind("[routing_model_v2]\n1 (routing)\n[unsatzon_model_v2]\n", 0), 0u) << appended;
  m.WriteUnsatStorage(false);
  const std::string created = testsupport::ReadFile("state.txt_0");
  EXPECT_EQ(created.rfind("[unsatzon_model_v2]\n", 0), 0u) << created;
  EXPECT_EQ(appended.substr(appended.size() - created.size()), created);
}

TEST(UnsatStorage, OlderSectionIsReadWithTheRunsStep) {
  StorageRun run;
  UnsatProbe& m = run.SetUp();
  testsupport::WriteFile("state.txt_0", "[snow_model_v2]\n\n" + StateHead("[unsatzon_model]", "") + "0\n" +
                                            StoredSubbasin(1, 2, 3.5, 1.25) + StoredSubbasin(2, 1, 0.5, 0.0));
  m.ReadUnsatStorage();
  EXPECT_TRUE(run.ConsoleHas("couldn't find section [unsatzon_model_v2], looking now for "
                             "[unsatzon_model] in state.txt_0"))
      << run.Console();
  // Files of older programs hold no full-precision block.
  EXPECT_TRUE(run.ConsoleHas("the storage state file state.txt_0 holds no flow-time zones and stores of "))
      << run.Console();
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQd_, 0, 1)[2].valueSum, 2.0);
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQi_, 0, 1)[2].valueSum, 4.0);
  EXPECT_EQ(m.qdd_.rows[0][1], 3.5);
  EXPECT_EQ(m.qii_.rows[0][1], 1.25);
  EXPECT_EQ(m.qdd_.rows[0][2], 0.5);
}

// The relative rule: |(stored - control) / stored| <= 1e-5, a stored 0 only
// against 0.
TEST(UnsatStorage, StoredValuesAgreeWithinTheRelativeRule) {
  StorageRun run;
  UnsatProbe& m = run.SetUp();
  const struct {
    const char* stored;
    double control;
    bool agrees;
  } cases[] = {{"60", 60.0005, true}, {"60", 59.9995, true}, {"60", 60.001, false}, {"0", 0.0, true},
               {"0", 1e-300, false},  {"1e-300", 0.0, false}, {"-2", -2.00001, true}};
  for (const auto& c : cases) {
    testsupport::WriteFile("value.txt", std::string(c.stored) + "\n");
    m.storageFile_.reset(std::fopen("value.txt", "rt"));
    int code = 0;
    try {
      m.CheckStorageValue(c.control, "m");
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.agrees ? 0 : 71) << c.stored << " against " << c.control;
  }
  m.storageFile_.reset();
}

// A parameter of the control file that differs from the stored one ends the
// run with 71 and names the item.
TEST(UnsatStorage, DifferentParametersEndTheReadWith71) {
  const struct {
    std::string kelsqd;
    double control;
    bool agrees;
  } cases[] = {{"60 120 ", 60.0005, true}, {"60 120 ", 60.001, false}, {"0 120 ", 0.0, true},
               {"0 120 ", 1e-9, false}};
  for (const auto& c : cases) {
    StorageRun run;
    UnsatProbe& m = run.SetUp();
    m.subbasins_.kelsqd[1] = c.control;
    testsupport::WriteFile("state.txt_0", StateHead("[unsatzon_model_v2]", "60.000", 0, c.kelsqd) + "0\n" +
                                              StoredSubbasin(1, 2, 0, 0) + StoredSubbasin(2, 1, 0, 0) + "\n");
    EXPECT_EQ(CodeOfRead(m), c.agrees ? 0 : 71) << c.kelsqd << " against " << c.control;
    if (!c.agrees) {
      EXPECT_TRUE(run.ConsoleHas("error in storage file content reading m:\nvalue in actual control is:   "))
          << run.Console();
    }
  }
}

TEST(UnsatStorage, MissingFileEndsWith64AndMissingSectionWith71) {
  StorageRun run;
  UnsatProbe& m = run.SetUp();
  EXPECT_EQ(CodeOfRead(m), 64);
  EXPECT_TRUE(run.ConsoleHas("error opening storage content file state.txt_0")) << run.Console();
  testsupport::WriteFile("state.txt_0", "[routing_model_v2]\n1 (routing)\n\n[snow_model_v2]\n");
  EXPECT_EQ(CodeOfRead(m), 71);
  EXPECT_TRUE(run.ConsoleHas("error locking for the section [unsatzon_model_v2] or [unsatzon_model] in "
                             "state.txt_0"))
      << run.Console();
  // A zone line cut short names its table, also when values follow on the
  // next line.
  testsupport::WriteFile("state.txt_0", StateHead("[unsatzon_model_v2]", "60.000") +
                                            "0\n1 2 (zone)\n1 1 1\n1 2 1 0.5 1 (QI)\n");
  EXPECT_EQ(CodeOfRead(m), 71);
  EXPECT_TRUE(run.ConsoleHas("reading number of fields for zonal statistics QD")) << run.Console();
}

// A state of 60-minute steps read into a run of 1440-minute steps: every
// 24 stored zones become one, and the outflows per step are 24 times
// larger. Stored zones past the last current one arrive with it.
TEST(UnsatStorage, ShortStepsMergeIntoALongStep) {
  StorageRun run(0, "1440", [](int, int) { return 3600.0; });
  UnsatProbe& m = run.SetUp();
  ASSERT_EQ(m.FlowTimeZones(m.zoneFztQd_, 0, 1).size(), 2u);
  testsupport::WriteFile("state.txt_0", StateHead("[unsatzon_model_v2]", "60.000") + "0\n" +
                                            StoredSubbasin(1, 24, 0.5, 0.25) + StoredSubbasin(2, 30, 1.0, 2.0) +
                                            "\n");
  m.ReadUnsatStorage();
  const ZoneRecord& qd1 = m.FlowTimeZones(m.zoneFztQd_, 0, 1)[1];
  EXPECT_EQ(qd1.valueSum, 300.0);  // 1 + 2 + ... + 24
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQi_, 0, 1)[1].valueSum, 600.0);
  EXPECT_EQ(qd1.weightSum, 1.0);
  EXPECT_EQ(qd1.factorWeightedSum, 1.0);
  EXPECT_DOUBLE_EQ(m.qdd_.rows[0][1], 12.0);
  EXPECT_DOUBLE_EQ(m.qii_.rows[0][1], 6.0);
  // 30 stored hours: the last six belong to a second day, which this run
  // has no zone for; their water is not lost, and the lines after them
  // are still read in their place.
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQd_, 0, 2)[1].valueSum, 465.0);  // 1 + ... + 30
  EXPECT_EQ(m.FlowTimeZones(m.zoneFztQi_, 0, 2)[1].valueSum, 930.0);
  EXPECT_DOUBLE_EQ(m.qdd_.rows[0][2], 24.0);
  EXPECT_DOUBLE_EQ(m.qii_.rows[0][2], 48.0);
}

// A state of 1440-minute steps read into a run of 60-minute steps: the
// stored zone is spread over the 24 hours it covers in proportion to their
// cells. Subbasin 4 has cells of one and of three hours' travel: zones 1, 2
// and 3 hold 8, 4 and 4 cells on their way.
TEST(UnsatStorage, LongStepSpreadsOverShortSteps) {
  StorageRun run(0, "60", [](int r, int) { return r == 2 ? 3.0 * 3600.0 : 3600.0; });
  UnsatProbe& m = run.SetUp();
  const std::vector<ZoneRecord>& qd = m.FlowTimeZones(m.zoneFztQd_, 0, 1);
  ASSERT_EQ(qd.size(), 4u);
  testsupport::WriteFile("state.txt_0", StateHead("[unsatzon_model_v2]", "1440.000") + "0\n" +
                                            StoredSubbasin(1, 1, 24.0, 48.0) + StoredSubbasin(2, 1, 0.0, 0.0) +
                                            "\n");
  m.ReadUnsatStorage();
  const double expectedQd[] = {0.0, 0.5, 0.25, 0.25};  // stored sx 1
  const std::vector<ZoneRecord>& qi = m.FlowTimeZones(m.zoneFztQi_, 0, 1);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_DOUBLE_EQ(qd[static_cast<std::size_t>(k)].valueSum, expectedQd[k]) << k;
    EXPECT_DOUBLE_EQ(qi[static_cast<std::size_t>(k)].valueSum, 2.0 * expectedQd[k]) << k;
    EXPECT_EQ(qd[static_cast<std::size_t>(k)].weightSum, qi[static_cast<std::size_t>(k)].weightSum);
  }
  EXPECT_DOUBLE_EQ(m.qdd_.rows[0][1], 1.0);
  EXPECT_DOUBLE_EQ(m.qii_.rows[0][1], 2.0);
}

// A stored step far beyond the run's (1e12 minutes, a step count beyond the
// int range) spreads the first stored zone over every current zone and
// brings the rest with the last; a step of inf or nan cannot be read.
TEST(UnsatStorage, HugeStoredStepSpreadsAndNonFiniteEndsWith71) {
  StorageRun run(0, "60", [](int r, int) { return r == 2 ? 3.0 * 3600.0 : 3600.0; });
  UnsatProbe& m = run.SetUp();
  testsupport::WriteFile("state.txt_0", StateHead("[unsatzon_model_v2]", "1e12") + "0\n" +
                                            StoredSubbasin(1, 2, 24.0, 48.0) + StoredSubbasin(2, 1, 0.0, 0.0) +
                                            "\n");
  m.ReadUnsatStorage();
  const std::vector<ZoneRecord>& qd = m.FlowTimeZones(m.zoneFztQd_, 0, 1);
  ASSERT_EQ(qd.size(), 4u);
  const double expectedQd[] = {0.0, 0.5, 0.25, 0.25 + 2.0};  // stored sx 1 spread, sx 2 with the last
  for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(qd[static_cast<std::size_t>(k)].valueSum, expectedQd[k]) << k;
  EXPECT_DOUBLE_EQ(m.qdd_.rows[0][1], 24.0 / (1e12 / 60.0));

  for (const char* step : {"inf", "nan", "-inf"}) {
    testsupport::WriteFile("state.txt_0", StateHead("[unsatzon_model_v2]", step) + "0\n" +
                                              StoredSubbasin(1, 2, 0, 0) + StoredSubbasin(2, 1, 0, 0) + "\n");
    EXPECT_EQ(CodeOfRead(m), 71) << step;
  }
}

// The run log of the end of a run: the control point's column and the
// mean soil water, with a glacier share of 0.25 on every cell and every
// layer saturated.
struct FinishRun : StorageRun {
  FinishRun() {
    domain.AddGrid("ice_firn", "ice_firn", [](int r, int c) { return InDomain(r, c) ? 0.25 : kNodata; });
  }
  UnsatProbe& SetUpWithPoint() {
    unsattest::UnsatSection section = unsattest::DefaultSection(2, 4, 7);
    for (std::string& line : section.head)
      if (line == "0 0   control point") line = "2 3   control point";
    section.Write();
    UnsatProbe& m = SetUp();
    for (int r = 2; r <= 3; ++r)
      for (int c = 2; c <= 9; ++c)
        for (int k = 1; k <= 3; ++k) m.theta_[r][c][k] = 0.43;
    return m;
  }
  int Finish(bool initialised) {
    model->SetStatus(initialised ? 1 : 0);
    try {
      model->FinishUnsatModel(false);
    } catch (int code) {
      return code;
    }
    return 0;
  }
};

std::string RunLog() { return testsupport::FileExists("modell_0.log") ? testsupport::ReadFile("modell_0.log") : ""; }

TEST(UnsatFinish, EndOfRunReportsTheSoilWater) {
  FinishRun run;
  UnsatProbe& m = run.SetUpWithPoint();
  const int slots = run.domain.UsedSlots();
  ASSERT_EQ(run.Finish(true), 0) << run.Console();
  // 0.43 over 0.2 + 0.3 + 0.5 m: 0.43 m; three quarters unglacierised.
  const std::string log = RunLog();
  for (const char* line : {"(mpi_rank 0) soil water content (control point r=2 c=3) at model-end: 430.000000 mm\n",
                           "mean soil water content for all cells at model-end: 0.430000 m^3/m^2\n",
                           "mean soil water content for unglacierized or only partly unglacierized cells at "
                           "model-end: 0.322500 m^3/m^2\n",
                           "mean soil water content for partly or completely glacierized cells at model-end: "
                           "0.107500 m^3/m^2\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_TRUE(testsupport::FileExists("state.txt_0"));
  EXPECT_EQ(m.theta_, nullptr);
  EXPECT_TRUE(m.glacierShares_.empty());
  EXPECT_LT(run.domain.UsedSlots(), slots);
}

TEST(UnsatFinish, RunThatWasNotInitialisedLeavesNoStateAndNoReport) {
  FinishRun run;
  UnsatProbe& m = run.SetUpWithPoint();
  const std::string before = RunLog();
  ASSERT_EQ(run.Finish(false), 0) << run.Console();
  EXPECT_FALSE(testsupport::FileExists("state.txt_0"));
  EXPECT_EQ(RunLog(), before);
  EXPECT_EQ(m.theta_, nullptr);
  EXPECT_TRUE(m.glacierShares_.empty());
}

// A state that cannot be written is lost: FATAL naming the path and 18,
// raised once the module has reported and released everything.
TEST(UnsatFinish, UnwritableStateEndsWith18AfterTheRestOfTheEnd) {
  FinishRun run;
  UnsatProbe& m = run.SetUpWithPoint();
  m.storageFileName_ = "no_such_dir/state.txt_0";
  EXPECT_EQ(run.Finish(true), 18);
  EXPECT_TRUE(run.ConsoleHas("error opening storage content file no_such_dir/state.txt_0 for writing"))
      << run.Console();
  EXPECT_NE(RunLog().find("at model-end"), std::string::npos);
  EXPECT_EQ(m.theta_, nullptr);
  EXPECT_FALSE(std::filesystem::exists("no_such_dir"));
}

// A run log that cannot be opened leaves the report out with a warning.
TEST(UnsatFinish, UnopenableRunLogLeavesTheReportOut) {
  FinishRun run;
  run.SetUpWithPoint();
  std::filesystem::remove("modell_0.log");
  std::filesystem::create_directory("modell_0.log");
  ASSERT_EQ(run.Finish(true), 0) << run.Console();
  EXPECT_TRUE(run.ConsoleHas("log file modell_0.log could not be opened")) << run.Console();
}

// Ten steps, their state written at the end (grids and stacks by their
// write codes, binary) and ten more steps from it give the runoff of twenty
// steps in one run, within the six digits the section keeps.
struct RestartRun : unsattest::WorkerRun {
  static unsattest::UnsatSection Section(bool fromState) {
    using P = UnsatProbe;
    unsattest::UnsatSection section = unsattest::Section(2);
    for (P::OutputLine line : {P::kThetaStack, P::kHydraulicHeadStack, P::kGeodeticHeadStack,
                               P::kGroundwaterDistanceGrid, P::kGroundwaterLevelGrid, P::kThetaAtGroundwaterGrid,
                               P::kBaseflowGrid})
      for (std::size_t i = 0; i + 1 < section.head.size(); ++i)
        if (section.head[i] == unsattest::FileOf(line)) section.head[i + 1] = "3";
    if (fromState) section.storage[0] = "1   read storage";
    return section;
  }
  explicit RestartRun(bool fromState)
      : WorkerRun(Section(fromState), unsattest::UniformSoil(unsattest::kLoam, 10, 0.1)) {
    // Binary floats would keep 7 digits of the soil column, which the
    // iteration's tolerance turns into differences of 1e-5.
    domain.writeDoubleGrids = true;
    Add("flow_times", [this](int r, int c) { return domain.Inside(r, c) ? 3600.0 * (1 + c % 3) : kNodata; });
    Model();
    std::vector<TracerDescriptor> none(1);
    EXPECT_EQ(InitTracers(none), 0) << Console();
  }
  // Steps first..last (hours of 1 June); Qg of each.
  std::vector<double> Steps(int first, int last) {
    std::vector<double> qg;
    UnsatProbe& m = *model;
    for (int hour = first; hour <= last; ++hour) {
      const double rain = hour <= 3 ? 25.0 : hour <= 6 ? 4.0 : hour % 4 == 0 ? 1.5 : 0.0;
      for (int r = 2; r <= 3; ++r)
        for (int c = 2; c <= 9; ++c) input[r][c] = rain * (1.0 + 0.1 * c);
      m.UnsatStepBegin(0, hour, 1, 6, 2001, 0);
      m.UnsatSubStep(0, hour, 1, 6, 2001, 1);
      m.UnsatStepEnd(0, hour, 1, 6, 2001, 0);
      qg.push_back(m.GetQgArrays()[0][1]);
    }
    return qg;
  }
};

TEST(UnsatStorage, RestartContinuesTheRunoffOfOneRun) {
  std::vector<double> whole;
  {
    RestartRun run(false);
    whole = run.Steps(1, 20);
  }
  {
    RestartRun run(false);
    run.Steps(1, 10);
    run.model->SetStatus(1);
    run.model->FinishUnsatModel(false);
  }
  RestartRun run(true);
  const std::vector<double> continued = run.Steps(11, 20);
  ASSERT_GT(whole[10], 0.0);
  for (std::size_t i = 0; i < continued.size(); ++i) EXPECT_EQ(continued[i], whole[10 + i]) << "step " << 11 + i;
}

}  // namespace
