#pragma once
// The row worker of a sub-step of the unsaturated zone: the grids it binds
// once, the arrays each thread owns, and the column kernels between the
// surface budget and the Richards iteration (inner step count, the base flow
// and the filling and draining of the groundwater layers, the new
// groundwater table).
//
// Column arrays take the column index (layer j is element j, 1..n); rates in
// m/s, heights in m, dt in s.

#include <vector>

#include "framework/cellloop.h"
#include "unsatzone/richards.h"
#include "unsatzone/riverexchange.h"
#include "unsatzone/soilfeed.h"
#include "unsatzone/soilheat.h"
#include "unsatzone/soiltracers.h"
#include "unsatzone/unsatzon.h"

class SoilRecord;

namespace rowworker {

// A layer counts as saturated above this share of its saturated content.
inline constexpr double kSaturatedShare = 0.9995;
// A groundwater layer this close to saturation holds the table at its top.
inline constexpr double kTableAtTop = 1e-4;
// Least fillable pore share handed to the groundwater model.
inline constexpr double kLeastStorageCoefficient = 0.01;

// Method 3: inner steps of a sub-step of subStep seconds, from the time the
// water needs to cross each layer above the groundwater layer g: d / Ks with
// water input, else d / (kr(theta) Ks), the liquid factor at least 0.5
// (liquid may be null: all water liquid). At least 1.
int DynamicInnerSteps(const SoilRecord& soil, const richards::Column& column, int groundwaterLayer,
                      bool withInput, double subStep, double minimumStep);

// The lowest layer of 1..n whose content is at most kSaturatedShare of its
// highest content (column.thetaMax), 0 when every layer is saturated.
int LowestUnsaturatedLayer(const richards::Column& column, int n);

// Content of layer j at field capacity, in the layer's local range.
double FieldCapacity(const SoilRecord& soil, const richards::Column& column, int j);

// What the base flow of an inner step did to the column.
struct BaseflowExchange {
  double returnFlow = 0.0;  // m/s leaving at the surface (saturated column filled from below)
  double notGiven = 0.0;    // m/s of a draining base flow that no layer had
  int level = 0;            // groundwater level after the draining
  double thetaAtLevel = 0.0;
  bool moved = false;       // the draining moved the level
};

// A base flow b < 0 fills the column from the lowest unsaturated layer
// upward, each layer at most to saturation, the rest leaving as return flow
// (gain[0]); b >= 0 drains it from layer g (the level, 1 for 0) downward,
// each layer down to field capacity at most. The amounts go to gain and
// loss of the column's exchange rates.
BaseflowExchange ExchangeBaseflow(const SoilRecord& soil, richards::Column& column, int n, double b, double dt,
                                  int level);

// The table after an inner step: layer (0: saturated to the surface, the
// table in layer 1) and height.
struct GroundwaterTable {
  int level = 0;
  int layer = 1;
  double height = 0.0;
};
GroundwaterTable FindGroundwaterTable(const SoilRecord& soil, const richards::Column& column, int n);

// Per-row sums of a loop that any thread may fill, added in row order.
class RowSums {
 public:
  void Reset(int firstRow, int lastRow);
  void Add(int row, double value) { sums_[static_cast<std::size_t>(row - firstRow_)].value += value; }
  double Total() const;

 private:
  // Neighbouring rows run on different threads at once: each row's sum has
  // a cache line of its own, or every addition would pull the line away
  // from the other threads.
  struct alignas(64) Sum {
    double value = 0.0;
  };
  int firstRow_ = 0;
  std::vector<Sum> sums_;
};

}  // namespace rowworker

struct unsatzonmodellklasse::RowGrids {
  double** soilTypes = nullptr;
  double** slopeRadians = nullptr;  // "tangens_beta"
  double*** downwardFlux = nullptr;  // "q_down"
  double** sb2 = nullptr;
  double** root = nullptr;
  double** meanSuction = nullptr;  // "MeanThetaInRootZone"
  double** thawDepth = nullptr;    // "PermafrostThawDepth", null without
  double** clayDepth = nullptr;
  double** drainageDistance = nullptr;
  double** drainageLevel = nullptr;
  // Results of the sub-step, mm, cleared per cell; optional ones null.
  double** directflow = nullptr;
  double** interflow = nullptr;
  double** recharge = nullptr;
  double** percolation = nullptr;
  double** capillaryRise = nullptr;
  double** drainage = nullptr;
  double** innerSteps = nullptr;  // "number_of_substeps", method 3
  double** riverInfiltration = nullptr;
  double** riverExfiltration = nullptr;
  // With an irrigation table: "irrigation_amounts" (mm per step) and
  // "irrigation_codes", for the water drawn from the groundwater.
  double** irrigation = nullptr;
  double** irrigationCodes = nullptr;
  // With the groundwater model: what the column made of its hand-over.
  SoilGroundwaterExchange groundwater;
  soilfeed::Grids feed;
  soilfeed::Options options;
};

struct unsatzonmodellklasse::RowWork {
  RowWork(const richards::Settings& settings, int landuseLayers, unsatzonmodellklasse& model)
      : settings(settings), landuseLayers(landuseLayers), tracerCount(model.tracerCount_), column(settings, model),
        feed(settings.soilLayers, landuseLayers), heat(settings.soilLayers, settings.snowLayers),
        snow(3 * (static_cast<std::size_t>(settings.snowLayers) + 1), 0.0),
        tracers(settings.soilLayers, model.tracerCount_) {}
  // The arrays fit a sub-step of these settings.
  bool MadeFor(const richards::Settings& s, int landuse, int tracers) const {
    return settings == s && landuseLayers == landuse && tracerCount == tracers;
  }
  const richards::Settings settings;
  const int landuseLayers;
  const int tracerCount;
  RiverExchangeColumn column;
  soilfeed::ColumnFeed feed;
  soilheat::Work heat;
  // The cell's snow layers 0..N: ice, liquid water, density, one after the other.
  std::vector<double> snow;
  soiltracers::Work tracers;
};

// What the soil heat reads and writes besides the column, bound once; null
// when absent.
struct unsatzonmodellklasse::HeatGrids {
  double** airTemperature = nullptr;     // "temperature"
  double** lowerBoundary = nullptr;      // "T_Lower_Boundary_Condition"
  double** lowerHeatFlux = nullptr;      // "HeatFlux_Lower_Boundary_Condition"
  double** solidSnow = nullptr;          // "snowstorage_solid"
  double*** liquid = nullptr;            // "Soil_SE_Stack": liquid fraction of the water
  double** thawDepth = nullptr;          // "ThawDepthTMod"
  double** frozenBelowTable = nullptr;   // "frozenSoilInGroundwater", groundwater model active
  double** landuse = nullptr;            // "landuse1": the cell's n-factor
  // Thaw thresholds (deg C) of soil entry e, layer j at e * (L + 1) + j.
  std::vector<double> thresholds;
  // The first cell (row * (ncols + 1) + column) whose implicit step failed
  // since the last report, -1 for none; reported once per run.
  long long failedCell = -1;
  bool failureReported = false;
};

struct unsatzonmodellklasse::RowLoop {
  StepDate date;
  std::int32_t subStep = 0;
  FirstCode errors;
  rowworker::RowSums melt;
  // Cells that take river water share what the river carries in the
  // sub-step: they run after the others, one by one in row order, so each
  // sees what the cells before it took.
  enum Pass { kEveryCell, kOffTheRivers, kRiverCells } pass = kEveryCell;
};

// What the step begin, the sub-step sums and the step end read besides the
// row worker's grids, bound at the first step begin; null when absent.
struct unsatzonmodellklasse::StepGrids {
  double** groundwaterHead = nullptr;  // "gw_head_1"
  double** sb1 = nullptr;
  double** groundwaterDistance = nullptr;
  double** baseflow = nullptr;
  double** pond = nullptr;              // with "max_ponding_storage"
  double** drainage = nullptr;          // with "drainage_depth"
  double** thawDepthTMod = nullptr;     // "ThawDepthTMod", heat transfer
  // What a member cell of a response unit takes over from its master.
  std::vector<double**> unitGrids;
  std::vector<std::pair<double***, int>> unitStacks;  // stack, its level count
  ResponseUnitMasters masters;
};
