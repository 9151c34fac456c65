// The components switched off: built in the application's order from a
// control file whose modules are all off, they accept every call and a run
// makes one step; in a routing-only run they switch themselves off.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/specout.h"
#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/submodel_probe.h"
#include "groundwater/gwflow.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicor.h"
#include "meteo/regsuper.h"
#include "routing/abfluss.h"
#include "routing/dataassim.h"
#include "routing/irrigat.h"
#include "snow/snowmod.h"
#include "support/test_support.h"
#include "surface/siltup.h"
#include "surface/surfrout.h"
#include "unsatzone/unsatzon.h"

namespace {

// Builds simulation components against a small control file written to the working directory and
// checks the error code, the active flag, the diagnostics text or the handed-over values.
// WriteControlFile must run before a constructor, because the settings from ShellSettings only
// name the file and the component reads it while it is being built. Builder turns a section name
// into the matching component and returns its code. Tests that inspect the diagnostics file have
// to close the log first. The last test skips Builder and wires the components to one another, as
// the getters of one feed the setters of the next.
constexpr const char* kControlFile = "run.ctl.intern";

// Each name serves twice, as the header in the control file and as the key of a branch in
// Builder::Build, so a name added here needs a branch there. The precipitation correction is not
// listed because its section has another layout and the tests construct it directly.
const char* const kSubmodelSections[] = {
    "RegionalSuperposition", "radiation_correction", "evapotranspiration", "snow_model",
    "interception_model",    "SiltingUpModel",       "unsatzon_model",     "SurfaceRoutingModel",
    "irrigation",            "groundwater_flow",     "routing_model",      "special_output",
    "data_assimilation"};

// A control file with every section a component reads, all modules off
// except those named in switchedOn (the precipitation correction's do_it
// included); a section named in missing is left out.
std::string WriteControlFile(const std::vector<std::string>& switchedOn,
                             const std::string& missing = "") {
  // Names are compared exactly, so a misspelt entry in switchedOn matches no section and leaves
  // that module off without any message.
  auto on = [&](const std::string& name) {
    for (const std::string& s : switchedOn)
      if (s == name) return true;
    return false;
  };
  // This section is written in every case, even if missing names it.
  std::string text = "[output_interval]\n1\n\n";
  for (const char* section : kSubmodelSections) {
    if (missing == section) continue;
    // With snow_model switched on the block reads "[snow_model]", "1 module switch", "60 time step
    // in minutes" and an empty line. With it off only the 1 becomes 0.
    text += std::string("[") + section + "]\n" + (on(section) ? "1" : "0") +
            " module switch\n60 time step in minutes\n\n";
  }
  // This section holds the do_it switch and five numbers instead of a switch and a time step, so
  // it is written apart from the loop.
  if (missing != "precipitation_correction")
    text += std::string("[precipitation_correction]\n") + (on("precipitation_correction") ? "1" : "0") +
            " do_it\n0.5\n1.05\n0.02\n1.2\n0.1\n";
  testsupport::WriteFile(kControlFile, text);
  return kControlFile;
}

// The settings come back by value. A test that hands them to Builder must keep them in a named
// variable, since Builder stores only a reference.
SubmodelSettings ShellSettings(bool routingOnly = false) {
  SubmodelSettings settings = TestSubmodelSettings();
  settings.startDate = {0, 0, 1, 1, 2000};
  settings.subStepCount = 1;
  settings.routingOnly = routingOnly;
  // This has to be the name WriteControlFile writes to, otherwise the components would read
  // another file than the one the test prepared.
  settings.objectSettings.controlFileName = kControlFile;
  return settings;
}

// Builds one component by its section name, as the application does; the
// constructor's error code is returned, also when the code is thrown.
struct Builder {
  // Both arguments are kept as references, so the log and the settings must outlive the builder
  // and the component it holds.
  Builder(DiagnosticsLog& l, const SubmodelSettings& s) : log(l), settings(s) {}

  DiagnosticsLog& log;
  const SubmodelSettings& settings;
  StatisticsRegistry registry;
  RiverLinkList links;
  RiverLinkCellLists sendLists, receiveLists;
  ReservoirList reservoirs;
  // Declared last so that it is destroyed first: the component was given the registry's entries
  // and pointers to the link lists above, which must still exist while it is torn down.
  std::unique_ptr<teilmodellklasse> built;

  // The constructor writes its code into the local error by reference. If it throws, the
  // assignment to built never happens, so built stays null on a fresh builder while the code is
  // still returned. A section name without a branch records a test failure and returns -1.
  std::int32_t Build(const std::string& section) {
    // A start value that none of the tests expects, so a constructor that never stores a code
    // cannot pass as 0 or 17.
    std::int32_t error = -1;
    StatisticsRegistryEntry* r = registry.Entries();
    const std::int32_t c = registry.Capacity();
    // A full run takes the zones from the unsaturated zone model. Here each component is built
    // alone, so the view is assembled from the settings instead.
    const ZoneTableView zones{settings.zoneTable, settings.zoneIndexByCode, settings.zoneCount,
                              settings.maxZoneCode};
    // Only int codes are caught. An exception of another type leaves Build and fails the running
    // test.
    try {
      if (section == "RegionalSuperposition")
        built = std::make_unique<RegionalSuperposition>(error, log, r, c, section, settings);
      else if (section == "radiation_correction")
        built = std::make_unique<expokorrklasse>(error, log, r, c, section, settings);
      else if (section == "evapotranspiration")
        built = std::make_unique<verdunstungsmodellklasse>(error, log, r, c, section, settings);
      else if (section == "snow_model")
        built = std::make_unique<schneemodellklasse>(error, log, r, c, section, settings);
      else if (section == "interception_model")
        built = std::make_unique<interzeptionsmodellklasse>(error, log, r, c, section, settings);
      else if (section == "SiltingUpModel")
        built = std::make_unique<siltingupclass>(error, log, r, c, section, settings);
      else if (section == "unsatzon_model")
        built = std::make_unique<unsatzonmodellklasse>(
            error, log, r, c, section, 3, RiverLinkLists{&links, &sendLists, &receiveLists}, settings);
      else if (section == "SurfaceRoutingModel")
        built = std::make_unique<surfaceroutingclass>(error, log, r, c, section, 3, settings);
      else if (section == "irrigation")
        built = std::make_unique<irrigationclass>(error, log, r, c, section, zones, settings);
      else if (section == "groundwater_flow")
        built = std::make_unique<gwflowclass>(error, log, r, c, section, 3, zones, settings);
      else if (section == "routing_model")
        built = std::make_unique<abflussmodellklasse>(error, log, r, c, section, zones, 0, settings);
      else if (section == "special_output")
        built = std::make_unique<SpecialOutputClass>(error, log, r, c, section, 3, settings);
      else if (section == "data_assimilation")
        built = std::make_unique<data_assimilation>(error, log, r, c, section, 3, settings.startDate,
                                                    reservoirs, nullptr, settings);
      else
        ADD_FAILURE() << "no component for " << section;
    } catch (int code) {
      // error is declared outside the try block, so the value stored before the throw can still be
      // compared with the thrown one.
      EXPECT_EQ(code, error) << section << ": the thrown code differs from the stored one";
    }
    return error;
  }
};

// No FATAL, ERROR or WARNING entry in the diagnostics file, which the log
// writes when it is closed.
bool NoProblemInDiagnosticsFile() {
  // Call this only after the log object is destroyed, otherwise the entries of the current case
  // may not be in the file yet.
  const std::string diagnostics = testsupport::ReadFile("Tarvel_Diag.xml");
  // The closing quote belongs to the search text, so level="1" does not match a longer number such
  // as level="10".
  for (const char* level : {"level=\"0\"", "level=\"1\"", "level=\"2\""})
    if (diagnostics.find(level) != std::string::npos) return false;
  // Empty text counts as a problem too. Otherwise a log that wrote nothing would look like a run
  // without messages.
  return !diagnostics.empty();
}

// One file with all modules off serves every section, while log, settings and builder are new in
// each pass. The captured console text is shown only if the diagnostics check fails.
TEST(ComponentShells, SwitchedOffModuleIsBuiltWithoutMessage) {
  WriteControlFile({});
  for (const char* section : kSubmodelSections) {
    SCOPED_TRACE(section);
    // Held by pointer so that the log can be closed in the middle of the pass, before its file is
    // read.
    auto log = std::make_unique<DiagnosticsLog>("", 4);
    const SubmodelSettings settings = ShellSettings();
    Builder builder{*log, settings};
    ::testing::internal::CaptureStdout();
    const std::int32_t error = builder.Build(section);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, 0);
    ASSERT_NE(builder.built, nullptr);
    EXPECT_EQ(builder.built->IsModuleActive(), 0);
    // The component goes before the log because it was built with a reference to it. After the log
    // is reset the builder's own log reference must not be used.
    builder.built.reset();
    log.reset();
    EXPECT_TRUE(NoProblemInDiagnosticsFile()) << console << testsupport::ReadFile("Tarvel_Diag.xml");
  }
}

// Every section switches its module on, yet a routing-only run builds each
// module but the channel routing switched off: none reads the rest of its
// section or a grid. The channel routing's own tests run it on a former
// run's runoff; the special output is no part of the water balance and
// follows its section.
TEST(ComponentShells, RoutingOnlyRunSwitchesEveryModuleOffButTheChannelRouting) {
  // The precipitation correction is not in this list, so its do_it stays 0 in the file.
  std::vector<std::string> all(std::begin(kSubmodelSections), std::end(kSubmodelSections));
  WriteControlFile(all);
  for (const char* section : kSubmodelSections) {
    const std::string name = section;
    if (name == "routing_model" || name == "special_output") continue;
    SCOPED_TRACE(section);
    DiagnosticsLog log("", 4);
    const SubmodelSettings settings = ShellSettings(true);
    Builder builder{log, settings};
    ::testing::internal::CaptureStdout();
    const std::int32_t error = builder.Build(section);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, 0) << console;
    ASSERT_NE(builder.built, nullptr);
    // The file says 1 for this module, so a result of 0 shows that the routing-only setting wins
    // over the section's switch.
    EXPECT_EQ(builder.built->IsModuleActive(), 0);
  }
}

// It makes no difference here whether a constructor throws 17 or only stores it, as Build returns
// the code in both cases.
TEST(ComponentShells, MissingSectionIsCode17UnlessTheSectionIsOptional) {
  for (const char* section : kSubmodelSections) {
    SCOPED_TRACE(section);
    // The file is written anew in each pass, with one section left out and all the others present
    // and off. It must be in place before Build.
    WriteControlFile({}, section);
    DiagnosticsLog log("", 4);
    const SubmodelSettings settings = ShellSettings();
    Builder builder{log, settings};
    ::testing::internal::CaptureStdout();
    const std::int32_t error = builder.Build(section);
    ::testing::internal::GetCapturedStdout();
    // Only the snow model, the irrigation, the radiation correction and the
    // channel routing need their sections; every other module is simply off
    // without one.
    const std::string name = section;
    // Optional is decided by elimination: a name added to kSubmodelSections is expected to give 0
    // until it is listed here. At present four sections expect 17 and the other nine expect 0.
    const bool optional = name != "snow_model" && name != "irrigation" && name != "radiation_correction" &&
                          name != "routing_model";
    EXPECT_EQ(error, optional ? 0 : 17);
  }
}

// Without the grids start-up registers, the input refuses with 74.
TEST(ComponentShells, MeteoInputFailureIsStoredAndThrown) {
  WriteControlFile({});
  auto log = std::make_unique<DiagnosticsLog>("", 4);
  StatisticsRegistry registry;
  // error and thrown start with different values, neither of them 74, so each of the two
  // expectations proves that its own path delivered the code.
  std::int32_t error = -1;
  int thrown = 0;
  ::testing::internal::CaptureStdout();
  try {
    // The temporary settings live until the constructor call ends. That is enough here, since the
    // constructor is expected to throw and then no object remains.
    meteointerpol input(error, *log, registry.Entries(), registry.Capacity(), "temperature", 3, 0.0,
                        ShellSettings());
  } catch (int code) {
    thrown = code;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, 74);
  EXPECT_EQ(thrown, 74);
  // Closing the log writes the diagnostics file, so this must come before ReadFile.
  log.reset();
  const std::string diagnostics = testsupport::ReadFile("Tarvel_Diag.xml");
  const std::size_t message = diagnostics.find("no longer works without a RelCellArea-Grid");
  ASSERT_NE(message, std::string::npos);
  // rfind searches backwards from the message, because the level is expected to stand in front of
  // the text.
  EXPECT_NE(diagnostics.rfind("level=\"0\"", message), std::string::npos);  // FATAL
}

// There is no try block around the constructor: it must return normally even with 33 or 17, and an
// exception would fail the test.
TEST(ComponentShells, PrecipitationCorrectionReportsThroughItsErrorArgument) {
  const struct {
    const char* what;
    bool switchedOn;
    bool routingOnly;
    const char* missing;
    std::int32_t error;
  } cases[] = {
      {"do_it 0", false, false, "", 0},
      {"do_it 1 without a precipitation grid", true, false, "", 33},
      {"do_it 1 in a routing-only run", true, true, "", 0},
      {"missing section", false, false, "precipitation_correction", 17},
      {"missing section in a routing-only run", false, true, "precipitation_correction", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name given here is not among the submodel sections, so it changes only the do_it line
    // and leaves all the modules off.
    WriteControlFile(c.switchedOn ? std::vector<std::string>{"precipitation_correction"}
                                  : std::vector<std::string>{},
                     c.missing);
    DiagnosticsLog log("", 4);
    StatisticsRegistry registry;
    std::int32_t error = -1;
    ::testing::internal::CaptureStdout();
    precicorrclass correction(error, log, registry.Entries(), registry.Capacity(),
                              "precipitation_correction", nullptr, nullptr, 0,
                              ShellSettings(c.routingOnly));
    const std::string console = ::testing::internal::GetCapturedStdout();
    // An error does not rule out grid mode. The second case expects 33 together with grid mode on,
    // whereas the routing-only case with do_it 1 expects 0 and grid mode off.
    EXPECT_EQ(error, c.error) << console;
    // Switched on without a precipitation input: the grid is corrected.
    EXPECT_EQ(correction.IsGridMode(), c.switchedOn && !c.routingOnly);
  }
}

// The wiring of a run and one step of the time loop, in the application's
// order, with every module off: nothing fails, the getters hand over nothing,
// and the routing's reader ends the run after this step.
TEST(ComponentShells, RunWithEveryModuleOffIsBuiltWiredAndStepped) {
  WriteControlFile({});
  DiagnosticsLog log("", 4);
  StatisticsRegistry registry;
  StatisticsRegistryEntry* r = registry.Entries();
  const std::int32_t c = registry.Capacity();
  const SubmodelSettings settings = ShellSettings();
  RiverLinkList links;
  RiverLinkCellLists sendLists, receiveLists;
  ReservoirList reservoirs;
  // All constructors share this variable, so it is checked straight after each one, before the
  // next call can overwrite it. The log, registry and lists are declared ahead of the components
  // and therefore outlive them.
  std::int32_t e = -1;
  ::testing::internal::CaptureStdout();

  RegionalSuperposition superposition(e, log, r, c, "RegionalSuperposition", settings);
  ASSERT_EQ(e, 0);
  precicorrclass correction(e, log, r, c, "precipitation_correction", nullptr, nullptr, 0, settings);
  ASSERT_EQ(e, 0);
  correction.SetMaximumElevation(2500.0);
  expokorrklasse radiation(e, log, r, c, "radiation_correction", settings);
  ASSERT_EQ(e, 0);
  verdunstungsmodellklasse evaporation(e, log, r, c, "evapotranspiration", settings);
  ASSERT_EQ(e, 0);
  evaporation.SetRadiationCorrectionGrid(radiation.GetRadiationCorrectionGrid());
  schneemodellklasse snow(e, log, r, c, "snow_model", settings);
  ASSERT_EQ(e, 0);
  snow.SetExposureCorrectionGrid(radiation.GetRadiationCorrectionGrid());
  EXPECT_EQ(snow.GetSolidSnowStorageGrid(), nullptr);
  evaporation.SetSolidSnowStorageGrid(snow.GetSolidSnowStorageGrid());
  EXPECT_EQ(snow.GetSnowMethod(), 0);
  // With the module off this passes 0, the same value the getter was just seen to return.
  evaporation.SetSnowMethod(snow.IsModuleActive() ? snow.GetSnowMethod() : 0);
  interzeptionsmodellklasse interception(e, log, r, c, "interception_model", settings);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(interception.GetMethod(), 0);
  interception.SetSnowSplit(snow.GetTranszone(), snow.GetT0R());
  snow.BindSnowInputs(0);
  siltingupclass silting(e, log, r, c, "SiltingUpModel", settings);
  ASSERT_EQ(e, 0);
  silting.SetSiltingUpInputOrder(0);
  // Chosen unlike the subStepCount of 1 in the settings, so the check on GetSubStepCount shows
  // that the constructor argument is the one that counts.
  const std::int32_t subSteps = 4;
  unsatzonmodellklasse unsat(e, log, r, c, "unsatzon_model", subSteps,
                             RiverLinkLists{&links, &sendLists, &receiveLists}, settings);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(unsat.GetSubStepCount(), subSteps);
  // Called once before the first step and again after the sub-steps, ahead of UnsatStepEnd.
  unsat.FillablePoreVolume();
  unsat.SelectWaterInput(0);
  unsat.SetDumpOptions(1, 0, 0, 5);
  // The control file holds no such section, so this call and the one on the snow model must cope
  // with its absence.
  evaporation.InitLakes("[lake_model]");
  snow.LinkSnowLakes("[lake_model]");
  // The snow model was built before the soil model, so what it needs from there is passed on by
  // setters afterwards.
  snow.SetHeatTransferFlag(unsat.IsHeatTransferOn() > 0);
  EXPECT_EQ(unsat.GetSnowTypeTable(), nullptr);
  snow.BindSoilSnowStacks(unsat.IsLayeredSnowOn() > 0, unsat.GetSnowTypeTable(),
                          unsat.GetFreshSnowTemperatureOffset());
  snow.SetDumpOptions(1, 0, 0, 5);
  surfaceroutingclass surface(e, log, r, c, "SurfaceRoutingModel", subSteps, settings);
  ASSERT_EQ(e, 0);
  surface.SetDumpOptions(1, 0, 0, 5);
  // The zones come from the soil model, which must therefore exist before irrigation, groundwater
  // and routing are built.
  irrigationclass irrigation(e, log, r, c, "irrigation", unsat.GetSoilModelZones(), settings);
  ASSERT_EQ(e, 0);
  gwflowclass groundwater(e, log, r, c, "groundwater_flow", subSteps, unsat.GetSoilModelZones(),
                          settings);
  ASSERT_EQ(e, 0);
  evaporation.SetSubStepCount(subSteps);
  // Groundwater needs the soil model's zones in its constructor, so the soil model can learn only
  // now whether groundwater is active.
  unsat.SetGroundwaterActive(groundwater.IsModuleActive() != 0);
  for (teilmodellklasse* m : std::vector<teilmodellklasse*>{&irrigation, &snow, &interception, &silting,
                                                            &groundwater, &unsat, &surface}) {
    m->InitModuleTracers(e, 0, nullptr, r, c);
    ASSERT_EQ(e, 0);
  }
  abflussmodellklasse routing(e, log, r, c, "routing_model", unsat.GetSoilModelZones(),
                              unsat.GetStartFromState(), settings);
  ASSERT_EQ(e, 0);
  // Routing, irrigation and groundwater are all given the arrays of the one soil model object.
  routing.SetRoutingInput(unsat.GetQgArrays());
  routing.InitLakeCells(0);
  irrigation.SetRiverflowTable(unsat.GetRiverflowTable());
  irrigation.SetQgArrays(unsat.GetQgArrays());
  irrigation.BindIrrigationTracers();
  // Irrigation is built before routing, so the arrays routing supplies can reach it only through
  // setters at this point.
  irrigation.SetMaxIrrigationArrays(routing.GetMaxIrrigationArray(),
                                    routing.GetMaxIrrigationFromReservoirsArray());
  irrigation.SetRoutingTargetArray(routing.GetRoutingTargetArray());
  irrigation.SetAbfrelArray(routing.GetAbfrelArray());
  groundwater.SetQgArrays(unsat.GetQgArrays());
  SpecialOutputClass special(e, log, r, c, "special_output", subSteps, settings);
  ASSERT_EQ(e, 0);
  // The list must be filled before the data assimilation is constructed, as its constructor
  // receives it.
  routing.CollectReservoirs(reservoirs);
  EXPECT_TRUE(reservoirs.empty());
  EXPECT_EQ(routing.GetLakeCount(), 0);
  data_assimilation assimilation(e, log, r, c, "data_assimilation", subSteps, settings.startDate,
                                 reservoirs, routing.GetLakeRecords(), settings);
  ASSERT_EQ(e, 0);

  // One step: the date of a run without meteorological input.
  std::int64_t mi = 0, h = 0, d = 0, mo = 0, y = 0;
  // The fields start at 0, so finding -9999 in all five proves that the reader wrote them. The
  // same values are then passed as the date to each step call, which the modules have to accept.
  routing.GetReaderDate(mi, h, d, mo, y);
  for (std::int64_t field : {mi, h, d, mo, y}) EXPECT_EQ(field, -9999);
  correction.CorrectStations();
  superposition.Run(mi, h, d, mo, y);
  correction.CorrectGrid();
  assimilation.AssimilateTimestep(mi, h, d, mo, y);
  superposition.WriteOutput();
  radiation.CalcRadiationCorrection(mi, h, d, mo, y);
  evaporation.CalcPotentialET(mi, h, d, mo, y);
  irrigation.CalcIrrigation(mi, h, d, mo, y);
  evaporation.CalcSnowEvaporation(mi, h, d, mo, y);
  snow.SnowTimestep(mi, h, d, mo, y);
  interception.CalcInterception(mi, h, d, mo, y);
  silting.SiltingUpTimestep(mi, h, d, mo, y);
  // Index 0 marks the calls that open and close a step, while the loop below numbers the sub-steps
  // from 1.
  unsat.UnsatStepBegin(mi, h, d, mo, y, 0);
  surface.SurfaceRoutingStepBegin(mi, h, d, mo, y, 0);
  evaporation.BeginRealETStep(mi, h, d, mo, y, 0);
  groundwater.BeginStep(mi, h, d, mo, y, 0);
  // With four sub-steps j takes the values 1, 2, 3 and 4. Within each one the order is soil,
  // surface, evaporation, groundwater, and the special output samples last, after the others have
  // run.
  for (std::int32_t j = 1; j <= unsat.GetSubStepCount(); ++j) {
    unsat.UnsatSubStep(mi, h, d, mo, y, j);
    surface.SurfaceRoutingSubStep(mi, h, d, mo, y, j);
    evaporation.RealETSubStep(mi, h, d, mo, y, j);
    groundwater.SolveHeads(mi, h, d, mo, y, j);
    special.SampleSpecialOutputs(mi, h, d, mo, y, 1, j);
  }
  snow.SnowEndOfStep(mi, h, d, mo, y);
  unsat.FillablePoreVolume();
  unsat.UnsatStepEnd(mi, h, d, mo, y, 0);
  surface.RouteSubbasinOutflow(mi, h, d, mo, y, 0);
  evaporation.EndRealETStep(mi, h, d, mo, y, 0);
  groundwater.EndStep(mi, h, d, mo, y, 0);
  // Routing follows the closing calls of soil, surface and groundwater, and the special output
  // then samples once more with 0, 0. That makes five samplings in this step, four of them inside
  // the loop.
  routing.RouteTimestep(mi, h, d, mo, y);
  special.SampleSpecialOutputs(mi, h, d, mo, y, 0, 0);
  EXPECT_TRUE(routing.IsReaderAtModelDate());
  routing.ReadFormerRunRow();

  // End of the run.
  superposition.FlushStatistics();
  evaporation.FlushStatistics();
  snow.FlushStatistics();
  interception.FlushStatistics();
  irrigation.FlushStatistics();
  silting.FlushStatistics();
  unsat.WriteControlPointRows();
  surface.FlushStatistics();
  groundwater.FlushOutputs();
  routing.FlushStatistics();
  special.FlushSpecialOutputs();
  assimilation.FlushStatistics();
  // Superposition and assimilation appear here although InitModuleTracers was not called for them
  // above, so the release must also accept a module without that set-up.
  for (teilmodellklasse* m : std::vector<teilmodellklasse*>{&snow, &interception, &silting, &irrigation,
                                                            &groundwater, &superposition, &assimilation})
    m->ReleaseTracerGrids();
  // Routing, soil, silting and surface are finished by their own calls and are left out of the
  // Release loop below, so each of the fourteen components is closed exactly once.
  routing.Release();
  unsat.FinishUnsatModel(false);
  silting.Release();
  surface.FinishSurfaceRouting(false);
  for (modelobject* m : std::vector<modelobject*>{&interception, &irrigation, &snow, &evaporation,
                                                  &radiation, &superposition, &correction,
                                                  &groundwater, &special, &assimilation})
    m->Release();
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
