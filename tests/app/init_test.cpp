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
#include "staged_run.h"
#include "framework/diaglog.h"
#include "meteo/meteoint.h"
#include "support/test_support.h"

namespace {

// The code stays 0 unless init or ClearMemory throws an int; the log is the whole text of
// diag.xml.
struct RunResult {
  int code = 0;
  std::string log;
};

// Builds the run of the arguments (the control file first) with a log at
// DEBUG level; ends it with ClearMemory when init succeeds.
RunResult BuildAndEnd(std::vector<std::string> arguments, bool fillPool = false) {
  RunResult result;
  {
    // The block ends the log's life before the file is read below. The application is declared
    // after the log and so goes before it.
    DiagnosticsLog log("diag.xml", 4);
    Arguments args(std::move(arguments));
    ::testing::internal::CaptureStdout();
    // A failing init skips ClearMemory, so such a run is discarded without a release. The catch
    // also makes sure that the capture of the standard output is ended.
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
  // The search goes on behind each hit, so the order counts and a text listed twice has to occur
  // twice.
  std::size_t from = 0;
  for (const std::string& text : texts) {
    const std::size_t at = log.find(text, from);
    // The assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(at, std::string::npos) << "missing after position " << from << ": " << text << "\n" << log;
    from = at + text.size();
  }
}

// The message a component logs when its section is not in the control file. The tests use it as
// the trace of the component's construction: Missing("snow_model") gives "error in control file,
// [snow_model]; (EOF)not found!".
std::string Missing(const std::string& section) {
  return "error in control file, [" + section + "]; (EOF)not found!";
}

// The file keeps the text without its level prefix; a newline becomes ';'.
std::string Deleting(const std::string& module) { return "deleting module " + module + "\""; }

// The control file leaves out the optional sections, so each sub-model reports its own one while
// the run still ends with code 0. The order of these reports is the order of construction.
TEST(BuildingARun, BuildsTheOptionalSubModelsInTheirOrder) {
  WriteControlFile();
  RunResult run = BuildAndEnd({kControlFile});
  ASSERT_EQ(run.code, 0) << run.log;
  ExpectInOrder(run.log, {"file modapuzr, compiled at ", "SpinUp read by the test", Missing("RegionalSuperposition"),
                          Missing("evapotranspiration"), Missing("interception_model"),
                          Missing("SiltingUpModel"), Missing("unsatzon_model"), Missing("SurfaceRoutingModel"),
                          Missing("groundwater_flow"), Missing("special_output"),
                          Missing("data_assimilation"), "coupling grids bound by the test",
                          "end of initialization reached..."});
  // With the unsaturated zone off nothing prepares the re-infiltration.
  EXPECT_EQ(run.log.find("initializing re-infiltration"), std::string::npos);
}

// The release order is its own list and not the construction order reversed: groundwater_flow,
// special_output and data_assimilation keep the same sequence in both, while evapotranspiration is
// built before and released after the interception model.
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

// Inputs whose release fails as a storage state that cannot be written does.
class FailingRelease : public meteointerpol {
 public:
  FailingRelease(DiagnosticsLog& log, const std::string& name, const SubmodelSettings& settings, int code)
      : meteointerpol(log, name, settings), code_(code) {}
  // The base class releases first, so the input is really gone when the code is thrown.
  void Release() override {
    meteointerpol::Release();
    throw code_;
  }

 private:
  int code_;
};

class FailingReleaseApplication : public StagedApplication {
 protected:
  std::unique_ptr<meteointerpol> CreateMeteoInput(std::int32_t& error, DiagnosticsLog& log,
                                                  StatisticsRegistryEntry*, std::int32_t, const std::string& name,
                                                  std::int32_t, double, const SubmodelSettings& settings) override {
    // The creation itself must count as successful; only the later release is meant to fail.
    error = 0;
    // Released last to first: the precipitation's code comes first.
    return std::make_unique<FailingRelease>(log, name, settings, name == "precipitation" ? 18 : 21);
  }
};

// Both inputs fail on release, precipitation with 18 and temperature with 21. Temperature is
// listed first and so released last; the expected 18 shows that a later code does not replace the
// first.
TEST(EndingARun, AFailedReleaseLetsTheOthersReleaseAndEndsWithTheFirstCode) {
  WriteControlFile({"temperature", "precipitation"});
  int code = 0;
  {
    DiagnosticsLog log("diag.xml", 4);
    Arguments args({kControlFile});
    ::testing::internal::CaptureStdout();
    FailingReleaseApplication application;
    application.init(log, args.argc(), args.argv(), 1);
    try {
      application.ClearMemory();
    } catch (int thrown) {
      code = thrown;
    }
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(code, 18);
  // The components named here are released although an input failed, and the exception is reported
  // only after the last of them.
  ExpectInOrder(testsupport::ReadFile("diag.xml"),
                {"reached end of simulation sucessfully", Deleting("routing_model"), Deleting("snow_model"),
                 Deleting("special_output"), Deleting("defaults"),
                 "Exception in Modellapplication::ClearMemory() caught!"});
}

// Both runs log to the same file name. The first log is already held in its result when the second
// run starts, so the two do not mix.
TEST(EndingARun, TwoRunsInOneProcessEachBuildAndEndCompletely) {
  WriteControlFile();
  RunResult first = BuildAndEnd({kControlFile});
  RunResult second = BuildAndEnd({kControlFile});
  EXPECT_EQ(first.code, 0) << first.log;
  EXPECT_EQ(second.code, 0) << second.log;
  ExpectInOrder(second.log, {"end of initialization reached...", Deleting("defaults"), "deleting modules..."});
}

// Unlike the optional sub-models, each of these four ends init with code 17 when its section is
// left out.
TEST(BuildingARun, MissingRequiredSectionDiscardsTheRunWithoutReleasing) {
  for (const char* section : {"radiation_correction", "snow_model", "irrigation", "routing_model"}) {
    SCOPED_TRACE(section);
    // The second argument names the section that is left out of the file; the first lists the
    // inputs, here none.
    WriteControlFile({}, section);
    RunResult run = BuildAndEnd({kControlFile});
    EXPECT_EQ(run.code, 17);
    ExpectInOrder(run.log, {Missing(section), "exceptions in ModellApplication::init() caught!"});
    // Nothing is released, so nothing writes a state or final output.
    EXPECT_EQ(run.log.find("deleting module "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("end of initialization reached"), std::string::npos);
  }
}

// The value "foo" is enough: the presence of the mode option decides, not its word.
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
  // One input is enough here, as init ends at the first one that fails.
  WriteControlFile({"temperature"});
  RunResult run = BuildAndEnd({kControlFile});
  // The staged run registers no "RelCellArea".
  EXPECT_EQ(run.code, 74);
  ExpectInOrder(run.log, {"SpinUp read by the test", "initializing interpolator for temperature",
                          "no longer works without a RelCellArea-Grid",
                          "exceptions in ModellApplication::init() caught!"});
}

// The second argument of BuildAndEnd has the pool filled beforehand. The input then ends with 12
// and not with the 74 of the test above, so the slot is looked for before the area grid.
TEST(BuildingARun, InputWithoutFreePoolSlotIsCode12) {
  WriteControlFile({"temperature"});
  RunResult run = BuildAndEnd({kControlFile}, true);
  EXPECT_EQ(run.code, 12);
  ExpectInOrder(run.log, {"no more free grids in memeory, (max. 1000)!",
                          "exceptions in ModellApplication::init() caught!"});
  // The input must fail before it reports itself as switched on.
  EXPECT_EQ(run.log.find("[temperature] is switched on"), std::string::npos);
}

// The accepted number lets the run go on to the routing model, while a refused one ends it with
// 1061. In both cases the message follows that of the unsaturated zone, which fixes the place
// where the option is read. The long number does not fit into 64 bits and has to be refused, not
// cut to some other value.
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
  // Reads the control file back and writes it again with the sub-step section at its end.
  testsupport::WriteFile(kControlFile, testsupport::ReadFile(kControlFile) +
                                           "[soil_surface_groundwater_substeps]\n4\n");
  DiagnosticsLog log("diag.xml", 4);
  Arguments args({kControlFile, "-dumpmode:7", "-repairAfterDump"});
  ::testing::internal::CaptureStdout();
  // Built here and not through BuildAndEnd, because the getters need the application while it is
  // still alive.
  StagedApplication application;
  application.init(log, args.argc(), args.argv(), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(application.SubStepCount(), 4);
  // The number in "-dumpmode:7" is the maximum of dump files; the mode itself is just switched to
  // 1.
  EXPECT_EQ(application.Dump().dumpMode, 1);
  EXPECT_EQ(application.Dump().repairAfterDump, 1);
  EXPECT_EQ(application.Dump().maxDumpFiles, 7);
  EXPECT_FALSE(application.IsInterceptionFirst());
  EXPECT_EQ(application.InterceptionMethod(), 0);
  // The values are read before this call, as it ends the run and releases the components.
  application.ClearMemory();
}

}  // namespace
