#pragma once
// Pieces both applications build a run from, apart from the Richards
// application so that the TOPMODEL program does not link that one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/gridpool.h"
#include "framework/releasesequence.h"
#include "framework/teilmod.h"

class DiagnosticsLog;
class expokorrklasse;
class interzeptionsmodellklasse;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class schneemodellklasse;
class verdunstungsmodellklasse;

// What every component constructor takes: the settings the control-file
// object handed over, the grid pool and the preprocessed control file. Each
// application adds its own run switches (routing-only, sub-steps, SpinUp,
// response units). settings' output list gets its element 0 when it has none: the
// components receive the count there. The result points into settings and
// pool, which must outlive it.
SubmodelSettings MakeSubmodelSettings(ApplicationDefaults& settings, GridPool& pool,
                                      const std::string& expandedControlFileName);

// The first pool slot from 1 whose short name is empty; slots 1..999 all
// taken is logged and thrown as 12.
int FindFreeSlotForInput(DiagnosticsLog& log, const GridPoolEntry* pool);

// Which of snow and interception meets the precipitation first. With the
// interception on and its method above 10 the interception comes first: it
// receives the snow model's rain/snow split and the snow model takes the
// throughfall. method receives the interception's method, 0 when it is off.
bool BindInterceptionFirst(interzeptionsmodellklasse& interception, schneemodellklasse& snow,
                           std::int32_t& method);

// The components between the meteorological inputs and the soil model, as
// both applications hold them.
struct ForcingAndCanopy {
  std::unique_ptr<RegionalSuperposition>& superposition;
  std::unique_ptr<precicorrclass>& precipitationCorrection;
  std::unique_ptr<expokorrklasse>& radiationCorrection;
  std::unique_ptr<verdunstungsmodellklasse>& evapotranspiration;
  std::unique_ptr<schneemodellklasse>& snow;
  std::unique_ptr<interzeptionsmodellklasse>& interception;
};

// Builds them in this order, each from its section: regional superposition,
// precipitation correction (of inputs 1..n, with the domain's highest
// elevation), radiation correction, evapotranspiration (then
// afterEvapotranspiration, when given), snow model and interception; the
// radiation correction's grid goes to the evapotranspiration and the snow
// model, the snow storage and method to the evapotranspiration. Returns the
// interception-first flag (BindInterceptionFirst). A failing constructor's
// code is thrown.
bool BuildForcingAndCanopy(ForcingAndCanopy built, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                           std::int32_t capacity, const SubmodelSettings& settings,
                           std::vector<meteointerpol*>& inputs, std::vector<std::string>& names,
                           std::int32_t inputCount, double maximumElevation, std::int32_t& interceptionMethod,
                           const std::function<void(verdunstungsmodellklasse&)>& afterEvapotranspiration = {});

// The meteorological part of a step, for inputs 1..count: the regression of
// the inputs whose interpolation needs one, the station correction (unless
// the regional superposition is on), the interpolation, the superposition
// and, with the superposition on or the correction working on the grid, the
// grid correction.
void InterpolateInputs(std::vector<std::unique_ptr<meteointerpol>>& inputs, std::int32_t count,
                       RegionalSuperposition& superposition, precicorrclass& precipitationCorrection,
                       const ModelDate& date);
