// Wiring decisions between components: which of snow and interception takes
// the precipitation first, and an irrigation without channel routing.

#include <gtest/gtest.h>

#include <string>

#include "app/modapuzr.h"
#include "evaporation/intercep.h"
#include "framework/diaglog.h"
#include "framework/submodel_probe.h"
#include "routing/irrigat.h"
#include "snow/snowmod.h"
#include "support/test_support.h"

namespace {

// Checks two pieces of wiring on components built from a small control file whose snow,
// interception and irrigation sections are switched off. Probe subclasses then set the inherited
// switches directly, so one file serves all cases. The first test sends an interception and a snow
// probe through BindInterceptionFirst and compares the result, the reported method and what each
// side received. The other two hand null or valid arrays to the irrigation setters, which reject a
// null only once the irrigation is on.
constexpr const char* kControlFile = "run.ctl.intern";

// Writes the control file before returning, because the settings carry only its name and the
// probes are built from that file afterwards.
SubmodelSettings WiringSettings() {
  testsupport::WriteFile(kControlFile,
                         "[output_interval]\n1\n\n[snow_model]\n0\n60\n[interception_model]\n0\n60\n"
                         "[irrigation]\n0\n60\n");
  SubmodelSettings settings = TestSubmodelSettings();
  settings.objectSettings.controlFileName = kControlFile;
  return settings;
}

// Built switched off from the file; the test then sets switch and method as
// the section would.
class InterceptionProbe : public interzeptionsmodellklasse {
 public:
  InterceptionProbe(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& settings)
      : interzeptionsmodellklasse(error, log, nullptr, 200, "interception_model", settings) {}
  // Changes just these two fields after construction; nothing the constructor did from the file is
  // repeated.
  void Set(std::int32_t on, std::int32_t method) {
    moduleOn_ = on;
    moduleMethod_ = method;
  }
  double Transzone() const { return transzone_; }
  double T0R() const { return t0r_; }
};

class SnowProbe : public schneemodellklasse {
 public:
  SnowProbe(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& settings)
      : schneemodellklasse(error, log, nullptr, 200, "snow_model", settings) {
    // Two different non-zero values, so that a missing hand-over (0.0) or a swap of the two shows
    // up in the test.
    transzone_ = 1.5;
    t0r_ = 0.75;
  }
  // Records the argument instead of running the base class binding, so the test needs no snow
  // input grids.
  void BindSnowInputs(std::int32_t interceptionFirst) override { boundWith = interceptionFirst; }
  // Neither 0 nor 1, so a binding that was never called cannot pass for either answer.
  std::int32_t boundWith = -1;
};

TEST(InterceptionFirst, OnlyAnActiveInterceptionAboveMethod10ComesFirst) {
  const struct {
    std::int32_t on, method;
    bool first;
    // The method reported back, which is 0 for a switched-off interception: on 0 with method 11
    // gives 0, while on 1 with method 11 gives 11.
    std::int32_t expectedMethod;
  } cases[] = {
      {0, 11, false, 0},  // off: the method does not count
      {1, 10, false, 10},
      {1, 11, true, 11},
      {1, 21, true, 21},
  };
  const SubmodelSettings settings = WiringSettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Declared before the probes, which take it by reference, so it is destroyed after them.
    DiagnosticsLog log("diag.xml", 4);
    std::int32_t error = 0;
    InterceptionProbe interception(error, log, settings);
    SnowProbe snow(error, log, settings);
    ASSERT_EQ(error, 0);
    interception.Set(c.on, c.method);
    // Starts outside the expected values, so the 0 of the switched-off case proves that the call
    // wrote it.
    std::int32_t method = -1;
    EXPECT_EQ(richards::BindInterceptionFirst(interception, snow, method), c.first);
    EXPECT_EQ(method, c.expectedMethod);
    // Snow has to be told in both cases: method 10 binds it with 0, method 11 with 1.
    EXPECT_EQ(snow.boundWith, c.first ? 1 : 0);
    // The snow canopy gets the rain/snow split only when it splits itself.
    EXPECT_EQ(interception.Transzone(), c.first ? 1.5 : 0.0);
    EXPECT_EQ(interception.T0R(), c.first ? 0.75 : 0.0);
  }
}

class IrrigationProbe : public irrigationclass {
 public:
  IrrigationProbe(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& settings)
      : irrigationclass(error, log, nullptr, 200, "irrigation",
                        ZoneTableView{settings.zoneTable, settings.zoneIndexByCode, settings.zoneCount,
                                      settings.maxZoneCode},
                        settings) {}
  void SwitchOn() { moduleOn_ = 1; }
};

TEST(IrrigationWithoutRouting, EachRoutingStructureMissingIsCode60) {
  double value = 0.0;
  double* row = &value;
  // A non-null array of one element. The reservoir case passes it as first argument, so that the
  // null second argument is the one reported.
  double** array = &row;
  std::int32_t target = 0;
  std::int32_t* targetRow = &target;
  const struct {
    const char* what;
    // A plain function pointer, which only lambdas without captures convert to; the arrays
    // therefore come in as parameters.
    void (*call)(irrigationclass&, double**, std::int32_t**);
    const char* message;
  } cases[] = {
      {"maxirrig", [](irrigationclass& i, double**, std::int32_t**) { i.SetMaxIrrigationArrays(nullptr, nullptr); },
       "also routing has to be modelled!;(Adress of array maxirrig[] is NULL;"},
      {"from reservoirs",
       [](irrigationclass& i, double** a, std::int32_t**) { i.SetMaxIrrigationArrays(a, nullptr); },
       "also routing has to be modelled!;(Adress of array maxirrigFromReservoirs[] is NULL;"},
      {"routing target", [](irrigationclass& i, double**, std::int32_t**) { i.SetRoutingTargetArray(nullptr); },
       "also routing has to be modelled! ;(Adress of array routing-target is NULL);"},
      {"abfrel", [](irrigationclass& i, double**, std::int32_t**) { i.SetAbfrelArray(nullptr); },
       "also routing has to be modelled! ;(Adress of array abfrel is NULL);"},
  };
  const SubmodelSettings settings = WiringSettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives outside the block below so it outlasts the log; it stays 0 if nothing is thrown, which
    // fails the check for 60.
    int code = 0;
    {
      // The inner block ends the log's lifetime before diag.xml is read back.
      DiagnosticsLog log("diag.xml", 4);
      std::int32_t error = 0;
      IrrigationProbe irrigation(error, log, settings);
      ASSERT_EQ(error, 0);
      // Off, the same calls are accepted.
      c.call(irrigation, array, &targetRow);
      // The same object is used before and after, so the switch alone makes the difference between
      // acceptance and code 60.
      irrigation.SwitchOn();
      ::testing::internal::CaptureStdout();
      try {
        c.call(irrigation, array, &targetRow);
      } catch (int thrown) {
        code = thrown;
      }
      ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(code, 60);
    // In the file each newline of the message stands as ';'.
    EXPECT_NE(testsupport::ReadFile("diag.xml").find(c.message), std::string::npos)
        << testsupport::ReadFile("diag.xml");
  }
}

TEST(IrrigationWithoutRouting, ActiveIrrigationTakesTheRoutingStructures) {
  const SubmodelSettings settings = WiringSettings();
  DiagnosticsLog log("diag.xml", 4);
  std::int32_t error = 0;
  IrrigationProbe irrigation(error, log, settings);
  irrigation.SwitchOn();
  double value = 0.0;
  double* row = &value;
  std::int32_t target = 0;
  std::int32_t* targetRow = &target;
  // The counterpart of the null cases: with the switch on, non-null pointers must pass. One
  // element is enough, as no irrigation step is run.
  EXPECT_NO_THROW(irrigation.SetMaxIrrigationArrays(&row, &row));
  EXPECT_NO_THROW(irrigation.SetRoutingTargetArray(&targetRow));
  EXPECT_NO_THROW(irrigation.SetAbfrelArray(&row));
}

}  // namespace
