// Building and ending a run: the components in their construction order,
// the wiring decisions of the application, the end-of-run release order and
// two runs in one process. The control-file object's staged reading stops
// after the preprocessor and the output settings here and hands over a
// one-zone domain, so that every component reads its own section.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "arguments.h"
#include "framework/diaglog.h"
#include "support/test_support.h"

namespace {

constexpr const char* kControlFile = "run.ctl";

// The control-file object after its staged reading, minus the grids.
class StagedDefaults : public defaultini {
 public:
  StagedDefaults(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFileName,
                 StatisticsRegistryEntry* registry, std::int32_t capacity, GridPoolEntry** pool,
                 bool fillPool)
      : defaultini(status, log, controlFileName, registry, capacity, 2, pool), fillPool_(fillPool) {}

  std::int32_t RunDefaultsInitStep(bool& done) override {
    if (stepCounter_ == 0) return defaultini::RunDefaultsInitStep(done);
    zoneIndexStore_ = {0, 1};
    zoneIndexByCode_ = zoneIndexStore_.data();
    zoneCount_ = 1;
    maxZoneCode_ = 1;
    ncols_ = 3;
    nrows_ = 4;
    firstOwnRow_ = 1;
    lastOwnRow_ = 4;
    nodata_ = -9999.0;
    startDate_ = {0, 0, 1, 1, 2000};
    endDate_ = {0, 0, 2, 1, 2000};
    if (fillPool_)
      for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
        GridPoolArray()[slot].shortName = "grid" + std::to_string(slot);
    done = true;
    return ++stepCounter_;
  }
  void CreateGridStatistics() override {}
  void ReadSpinUp(std::int32_t& mode, std::int32_t& preSpinUp, std::int32_t& runs, HruList& units) override {
    log_ << "SpinUp read by the test" << "[end-entry]";
    mode = preSpinUp = runs = 0;
    units.assign(1, HydrologicResponseUnit{});
  }
  double GetMaximumElevation() override { return 0.0; }
  void BindCouplingGrids(StatisticsRegistryEntry* registry, std::int32_t capacity) override {
    log_ << "coupling grids bound by the test" << "[end-entry]";
    defaultini::BindCouplingGrids(registry, capacity);
  }

 private:
  bool fillPool_;
};

class StagedApplication : public richards::ModellApplication {
 public:
  explicit StagedApplication(bool fillPool = false) : fillPool_(fillPool) {}

 protected:
  std::unique_ptr<defaultini> CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                             const std::string& controlFileName,
                                             StatisticsRegistryEntry* registry, std::int32_t capacity,
                                             GridPoolEntry** pool) override {
    return std::make_unique<StagedDefaults>(error, log, controlFileName, registry, capacity, pool, fillPool_);
  }

 private:
  bool fillPool_;
};

// Every section a run needs and none of the optional sub-models'. inputs
// names the meteorological inputs.
void WriteControlFile(const std::vector<std::string>& inputs = {}, const std::string& leaveOut = "") {
  std::string text =
      "[output_interval]\n24\n1\n0\n0\n\n[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n"
      "[meteo_data_count]\n" +
      std::to_string(inputs.size()) + "\n[meteo_names]\n";
  for (const std::string& input : inputs) text += input + "\n";
  const char* required[] = {"radiation_correction", "snow_model", "irrigation"};
  for (const char* section : required)
    if (leaveOut != section) text += std::string("[") + section + "]\n0 switch\n60 step\n";
  text += "[substance_transport]\n0 number of tracers\n";
  text += "[precipitation_correction]\n0 do_it\n0.5\n1.05\n0.02\n1.2\n0.1\n";
  testsupport::WriteFile(kControlFile, text);
}

struct RunResult {
  int code = 0;
  std::string log;
};

// Builds the run of the arguments (the control file first) with a log at
// DEBUG level; ends it with ClearMemory when init succeeds.
RunResult BuildAndEnd(std::vector<std::string> arguments, bool fillPool = false) {
  RunResult result;
  {
    DiagnosticsLog log("diag.xml", 4);
    Arguments args(std::move(arguments));
    ::testing::internal::CaptureStdout();
    try {
      StagedApplication application(fillPool);
      application.init(log, args.argc(), args.argv(), 1);
      EXPECT_EQ(application.Status(), 1);
      application.ClearMemory();
    } catch (int code) {
      result.code = code;
    }
    ::testing::internal::GetCapturedStdout();
  }
  result.log = testsupport::ReadFile("diag.xml");
  return result;
}

// Positions of the texts in the log, in their order; a missing one fails.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  std::size_t from = 0;
  for (const std::string& text : texts) {
    const std::size_t at = log.find(text, from);
    ASSERT_NE(at, std::string::npos) << "missing after position " << from << ": " << text << "\n" << log;
    from = at + text.size();
  }
}

std::string Missing(const std::string& section) {
  return "error in control file, [" + section + "]; (EOF)not found!";
}

// The file keeps the text without its level prefix; a newline becomes ';'.
std::string Deleting(const std::string& module) { return "deleting module " + module + "\""; }

TEST(BuildingARun, BuildsTheOptionalSubModelsInTheirOrder) {
  WriteControlFile();
  RunResult run = BuildAndEnd({kControlFile});
  ASSERT_EQ(run.code, 0) << run.log;
  ExpectInOrder(run.log, {"file modapuzr, compiled at ", "SpinUp read by the test", Missing("RegionalSuperposition"),
                          Missing("evapotranspiration"), Missing("interception_model"),
                          Missing("SiltingUpModel"), Missing("unsatzon_model"), Missing("SurfaceRoutingModel"),
                          Missing("groundwater_flow"), Missing("routing_model"), Missing("special_output"),
                          Missing("data_assimilation"), "coupling grids bound by the test",
                          "end of initialization reached..."});
  // With the unsaturated zone off nothing prepares the re-infiltration.
  EXPECT_EQ(run.log.find("initializing re-infiltration"), std::string::npos);
}

TEST(EndingARun, ReleasesTheComponentsInTheStorageStateOrder) {
  WriteControlFile();
  RunResult run = BuildAndEnd({kControlFile});
  ASSERT_EQ(run.code, 0) << run.log;
  ExpectInOrder(run.log, {"end of initialization reached...", "reached end of simulation sucessfully",
                          Deleting("routing_model"), Deleting("SiltingUpModel"), Deleting("interception_model"),
                          Deleting("irrigation"), Deleting("snow_model"), Deleting("evapotranspiration"),
                          Deleting("radiation_correction"), Deleting("RegionalSuperposition"),
                          Deleting("precipitation_correction"), Deleting("groundwater_flow"),
                          Deleting("tracer_ini"), Deleting("special_output"), Deleting("data_assimilation"),
                          Deleting("defaults"), "o.k.;", "deleting modules..."});
}

TEST(EndingARun, TwoRunsInOneProcessEachBuildAndEndCompletely) {
  WriteControlFile();
  RunResult first = BuildAndEnd({kControlFile});
  RunResult second = BuildAndEnd({kControlFile});
  EXPECT_EQ(first.code, 0) << first.log;
  EXPECT_EQ(second.code, 0) << second.log;
  ExpectInOrder(second.log, {"end of initialization reached...", Deleting("defaults"), "deleting modules..."});
}

TEST(BuildingARun, MissingRequiredSectionDiscardsTheRunWithoutReleasing) {
  for (const char* section : {"radiation_correction", "snow_model", "irrigation"}) {
    SCOPED_TRACE(section);
    WriteControlFile({}, section);
    RunResult run = BuildAndEnd({kControlFile});
    EXPECT_EQ(run.code, 17);
    ExpectInOrder(run.log, {Missing(section), "exceptions in ModellApplication::init() caught!"});
    // Nothing is released, so nothing writes a state or final output.
    EXPECT_EQ(run.log.find("deleting module "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("end of initialization reached"), std::string::npos);
  }
}

TEST(BuildingARun, RoutingOnlyRunReadsNeitherSpinUpNorInputs) {
  // The inputs' stand-in fails when built: a routing-only run never builds one.
  WriteControlFile({"temperature", "precipitation"});
  RunResult run = BuildAndEnd({kControlFile, "-mode:foo"});
  ASSERT_EQ(run.code, 0) << run.log;
  EXPECT_EQ(run.log.find("SpinUp read by the test"), std::string::npos);
  EXPECT_EQ(run.log.find("[temperature]"), std::string::npos) << run.log;
  ExpectInOrder(run.log, {"end of initialization reached...", Deleting("defaults")});
}

TEST(BuildingARun, InputsAreBuiltAfterTheSpinUpAndFailWithTheirCode) {
  WriteControlFile({"temperature"});
  RunResult run = BuildAndEnd({kControlFile});
  EXPECT_EQ(run.code, 1);
  ExpectInOrder(run.log, {"SpinUp read by the test", "[temperature] is switched on",
                          "exceptions in ModellApplication::init() caught!"});
}

TEST(BuildingARun, InputWithoutFreePoolSlotIsCode12) {
  WriteControlFile({"temperature"});
  RunResult run = BuildAndEnd({kControlFile}, true);
  EXPECT_EQ(run.code, 12);
  ExpectInOrder(run.log, {"no more free grids in memeory, (max. 1000)!",
                          "exceptions in ModellApplication::init() caught!"});
  EXPECT_EQ(run.log.find("[temperature] is switched on"), std::string::npos);
}

TEST(BuildingARun, DumpOptionsAreReadAfterTheUnsaturatedZone) {
  const struct {
    const char* argument;
    int code;
    const char* logged;
  } cases[] = {
      {"-dumpmode:5", 0, "max dumpfiles given in argument -dumpmode:5 read as 5("},
      {"-dumpmode:x", 1061, "invalid number of max dumpfiles given in argument -dumpmode:x"},
      {"-dumpmode:99999999999999999999", 1061,
       "invalid number of max dumpfiles given in argument -dumpmode:99999999999999999999"},
  };
  WriteControlFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    RunResult run = BuildAndEnd({kControlFile, c.argument});
    EXPECT_EQ(run.code, c.code);
    ExpectInOrder(run.log, {Missing("unsatzon_model"), c.logged,
                            c.code == 0 ? Missing("SurfaceRoutingModel")
                                        : "exceptions in ModellApplication::init() caught!"});
  }
}

TEST(BuildingARun, DumpOptionsAndSubStepsReachTheApplication) {
  WriteControlFile();
  testsupport::WriteFile(kControlFile, testsupport::ReadFile(kControlFile) +
                                           "[soil_surface_groundwater_substeps]\n4\n");
  DiagnosticsLog log("diag.xml", 4);
  Arguments args({kControlFile, "-dumpmode:7", "-repairAfterDump"});
  ::testing::internal::CaptureStdout();
  StagedApplication application;
  application.init(log, args.argc(), args.argv(), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(application.SubStepCount(), 4);
  EXPECT_EQ(application.Dump().dumpMode, 1);
  EXPECT_EQ(application.Dump().repairAfterDump, 1);
  EXPECT_EQ(application.Dump().maxDumpFiles, 7);
  EXPECT_FALSE(application.IsInterceptionFirst());
  EXPECT_EQ(application.InterceptionMethod(), 0);
  application.ClearMemory();
}

}  // namespace
