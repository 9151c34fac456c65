#pragma once
// A sub-model whose base state the tests can reach, built from a control
// file written into the test's working directory.

#include <gtest/gtest.h>

#include <string>

#include "framework/teilmod.h"
#include "model_object_probe.h"
#include "support/test_support.h"

class ProbeSubmodel : public teilmodellklasse {
 public:
  using teilmodellklasse::teilmodellklasse;
  using teilmodellklasse::controlFile_;
  using teilmodellklasse::controlLine_;
  using teilmodellklasse::currentDate_;
  using teilmodellklasse::fpeFlag_;
  using teilmodellklasse::latitude_;
  using teilmodellklasse::longitude_;
  using teilmodellklasse::minToIntEndHours_;
  using teilmodellklasse::minToIntEndMinutes_;
  using teilmodellklasse::moduleOn_;
  using teilmodellklasse::pi_;
  using teilmodellklasse::referenceMeridian_;
  using teilmodellklasse::relCellArea_;
  using teilmodellklasse::timeStep_;

  // The next value of the section, as the sub-model constructors read it.
  double ReadNextValue() {
    double value = 0.0;
    ReadControlValue(controlFile_.get(), "%lf", value, "next value for ", controlLine_);
    return value;
  }
};

// Settings of a 4 x 3 domain with a zone index, so that the section is read.
inline SubmodelSettings TestSubmodelSettings() {
  static const std::int32_t zoneIndex[] = {0, 1};
  SubmodelSettings settings;
  settings.zoneIndexByCode = zoneIndex;
  settings.zoneCount = 1;
  settings.maxZoneCode = 1;
  settings.ncols = 3;
  settings.nrows = 4;
  settings.firstOwnRow = 1;
  settings.lastOwnRow = 4;
  settings.nodata = -9999.0;
  settings.endDate = {0, 0, 1, 1, 2001};
  return settings;
}

// A control file holding one section for snow_model: switch and step.
inline std::string WriteSnowControlFile(const std::string& switchLine, const std::string& stepLine,
                                        const std::string& more = "") {
  const std::string name = "run.ctl.intern";
  testsupport::WriteFile(name, "[output_interval]\n1\n\n[snow_model]\n" + switchLine +
                                   " flow control\n" + stepLine + " time step in minutes\n" + more);
  return name;
}
