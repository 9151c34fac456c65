// Links the meteorological input and the evapotranspiration with nothing
// but the framework, the tables and the control-file object: the build of
// this program fails when either needs a later subsystem.
#include <cstdint>
#include <cstdio>

#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicor.h"
#include "meteo/regsuper.h"

int main(int argc, char**) {
  // Never taken: the constructors are referenced, so every library part
  // they need is linked.
  if (argc > 1000) {
    DiagnosticsLog log("", 0);
    SubmodelSettings settings;
    std::int32_t error = 0;
    meteointerpol input(error, log, nullptr, 200, "temperature", 1, 0.0, settings);
    verdunstungsmodellklasse et(error, log, nullptr, 200, "evapotranspiration", settings);
    interzeptionsmodellklasse interception(error, log, nullptr, 200, "interception_model", settings);
    expokorrklasse radiation(error, log, nullptr, 200, "radiation_correction", settings);
    RegionalSuperposition superposition(error, log, nullptr, 200, "RegionalSuperposition", settings);
    meteointerpol* inputs[] = {&input};
    const std::string names[] = {"temperature"};
    precicorrclass correction(error, log, nullptr, 200, "precipitation_correction", inputs, names, 1, settings);
  }
  std::puts("meteo and evaporation link alone");
  return 0;
}
