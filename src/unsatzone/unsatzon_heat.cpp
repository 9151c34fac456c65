// Soil heat of the unsaturated zone: the module's heat operations over the
// column kernels, the first temperature profile, and what the row worker
// does with heat transfer on (set-up, heat sub-steps and tail of a cell).

#include <algorithm>
#include <cmath>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/landuse.h"
#include "tables/soilrecord.h"
#include "unsatzone/richards.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/soilheat.h"
#include "unsatzone/unsatzon.h"

namespace {

// 0 deg C in K, as the snow model keeps its temperatures.
constexpr double kZeroCelsius = 273.16;

}  // namespace

// The snow layers lie above the soil in the same column arrays, at indexes 1 - N to 0 for N
// layers; the soil takes 1 to n. A topIndex below 0 therefore means that snow lies on the soil,
// and the active layers run from topIndex + 1 to n.
int unsatzonmodellklasse::SnowLayerCount() const { return RichardsSettings().snowLayers; }

// Passes the snow record only when snow layers are configured and a snow table exists; otherwise
// the kernel gets a null record. Snow uses entry 1 of its table, whatever the soil type.
void unsatzonmodellklasse::ThermalConductivities(int topIndex, double* conductivity, int soilType,
                                                 const double* liquidFraction, const double* theta,
                                                 double lamWater, double lamIce, const double* thetaSat,
                                                 soilheat::ConductivityMemo* memo) {
  const int snowLayers = SnowLayerCount();
  const SoilRecord* snow = snowLayers > 0 && snowTypeTable_ != nullptr ? &snowTypeTable_[1] : nullptr;
  soilheat::ThermalConductivities(topIndex, soilLayerCount_, snowLayers, conductivity, soilTable_[soilType], snow,
                                  liquidFraction, theta, lamWater, lamIce, thetaSat, memo);
}

void unsatzonmodellklasse::LatentHeatTerm(int topIndex, const double* theta, const double* thetaRes,
                                          double* latent) {
  soilheat::LatentHeatTerm(topIndex, soilLayerCount_, theta, thetaRes, heat_.latentHeat, heat_.rhoWater, latent);
}

void unsatzonmodellklasse::InterfaceHeatFluxes(int topIndex, double* flux, const double* conductivity,
                                               const double* thickness, const double* temperature,
                                               double bottomTemperature, double airTemperature, double nFactor,
                                               double surfaceTemperature) {
  soilheat::InterfaceHeatFluxes(topIndex, soilLayerCount_, flux, conductivity, thickness, temperature,
                                bottomTemperature, airTemperature, nFactor, surfaceTemperature);
}

void unsatzonmodellklasse::TemperatureChangeFromFluxes(int topIndex, double* change, const double* flux,
                                                       const double* thickness, const double* capacity,
                                                       int heatStep) {
  soilheat::TemperatureChangeFromFluxes(topIndex, soilLayerCount_, change, flux, thickness, capacity, heatStep);
}

// Only a limit of exactly 1 turns the kernel's flag on; other values pass false.
void unsatzonmodellklasse::LimitLayerTemperatures(int topIndex, double* newTemperature, const double* temperature,
                                                  const double* change, const double* flux,
                                                  double bottomTemperature, double airTemperature,
                                                  double surfaceTemperature, int limit) {
  soilheat::LimitLayerTemperatures(topIndex, soilLayerCount_, newTemperature, temperature, change, flux,
                                   bottomTemperature, airTemperature, surfaceTemperature, limit == 1);
}

// Solves one implicit heat step for a column. The boundary values are derived here and the arrays
// belong to the caller. It can run in several row threads at once, so a failure is only noted in
// heatGrids_ and left to ReportHeatSolveFault to log.
void unsatzonmodellklasse::SolveHeatColumn(int topIndex, int row, int column, const double* conductivity,
                                           const double* capacity, double dt, double nFactor,
                                           double airTemperature, const double* thickness,
                                           const double* oldTemperature, double* lower, double* diagonal,
                                           double* upper, double* rhs, double* newTemperature, double* groundFlux,
                                           double* flux) {
  BindHeatGrids();
  HeatGrids& g = *heatGrids_;
  const int n = soilLayerCount_;
  soilheat::ImplicitStep step;
  step.method = heat_.method;
  step.dt = dt;
  step.surfaceTemperature = nFactor * airTemperature;
  // With a prescribed heat flux the boundary temperature is extrapolated by conduction over the
  // lower half of the last layer. For a thickness of 0.2, a flux of 0.06 and a conductivity of
  // 1.5, it lies 0.2 * 0.06 / 3 = 0.004 above the layer's temperature. Otherwise the boundary grid
  // gives it directly.
  step.bottomTemperature =
      g.lowerHeatFlux != nullptr
          ? oldTemperature[n] + thickness[n] * g.lowerHeatFlux[row][column] / (2.0 * conductivity[n])
          : g.lowerBoundary[row][column];
  // Water entering under snow is at 0 deg C.
  step.sourceTemperature =
      g.solidSnow != nullptr && g.solidSnow[row][column] > 0.0 ? 0.0 : g.airTemperature[row][column];
  if (soilheat::SolveHeatColumn(topIndex, n, step, conductivity, capacity, thickness, oldTemperature, lower,
                                diagonal, upper, rhs, newTemperature, groundFlux, flux))
    return;
  // Row and column packed into one number. Columns run up to ncols_, so the width must be ncols_ +
  // 1 to decode uniquely: with 100 columns, row 3 and column 7 give 3 * 101 + 7 = 310.
  // ReportHeatSolveFault unpacks with the same width.
  const long long cell = static_cast<long long>(row) * (ncols_ + 1) + column;
#pragma omp critical(HeatSolveFault)
  // Keeping the smallest cell number makes the reported cell independent of the order in which
  // threads fail. A negative failedCell means none so far.
  if (g.failedCell < 0 || cell < g.failedCell) g.failedCell = cell;
}

// Logs at most one failed cell for as long as heatGrids_ lives. It reads failedCell outside the
// critical section, so call it when no row thread is still solving.
void unsatzonmodellklasse::ReportHeatSolveFault() {
  if (!heatGrids_) return;
  HeatGrids& g = *heatGrids_;
  if (g.failedCell < 0 || g.failureReported) return;
  const long long width = ncols_ + 1;
  log_ << "WARNING: the soil heat step of the cell in row " << g.failedCell / width << ", column "
       << g.failedCell % width
       << " has no solution (the heat carried by the water outweighs the conduction); its temperatures stay as "
          "they were for that step. Further cells are not reported."
       << "[end-entry]";
  g.failureReported = true;
}

// Looks the grids up once and keeps the pointers; later calls return at once. The first call must
// come before the row threads start, because nothing here locks heatGrids_. The set is built in a
// local object and moved in last, so a lookup that throws leaves nothing half bound.
void unsatzonmodellklasse::BindHeatGrids() {
  if (heatGrids_) return;
  auto grids = std::make_unique<HeatGrids>();
  GridPoolEntry* pool = GridPoolArray();
  // Grids fetched this way may be null, and their users must test for that before indexing.
  const auto optional = [&](const char* name) -> double** {
    const int slot = FindGrid(name);
    return slot > 0 ? pool[slot].data : nullptr;
  };
  grids->airTemperature = pool[RequireGrid("temperature")].data;
  grids->lowerBoundary = lowerBoundaryTemperature_ != nullptr
                             ? lowerBoundaryTemperature_
                             : pool[RequireGrid("T_Lower_Boundary_Condition")].data;
  grids->lowerHeatFlux = optional("HeatFlux_Lower_Boundary_Condition");
  grids->solidSnow = optional("snowstorage_solid");
  grids->liquid = pool[RequireGrid("Soil_SE_Stack")].stack;
  grids->thawDepth = optional("ThawDepthTMod");
  if (groundwaterActive_) grids->frozenBelowTable = optional("frozenSoilInGroundwater");
  grids->landuse = optional("landuse1");
  const int entries = std::max(soilTable_[0].code, 0);
  const auto width = static_cast<std::size_t>(soilLayerCount_) + 1;
  // One row of n + 1 values per soil entry, addressed as entry * width + layer: with 30 layers,
  // entry 2 and layer 5 are at 2 * 31 + 5 = 67. Row 0 and layer 0 stay at 0. FinishColumnHeat
  // relies on this layout.
  grids->thresholds.assign((static_cast<std::size_t>(entries) + 1) * width, 0.0);
  for (int e = 1; e <= entries; ++e)
    for (int j = 1; j <= soilLayerCount_; ++j)
      grids->thresholds[static_cast<std::size_t>(e) * width + static_cast<std::size_t>(j)] =
          soilheat::ThresholdTemperature(soilTable_[e], j, heat_.seForStatistics);
  heatGrids_ = std::move(grids);
}

// Sets the first temperatures of the process's own rows. The grids are bound before the parallel
// loop, so the threads only read them.
void unsatzonmodellklasse::InitSoilTemperatureRows() {
  BindHeatGrids();
  const HeatGrids& g = *heatGrids_;
  const int n = soilLayerCount_;
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      double* temperature = soilTemperature_[r][c];
      // Own cells without a soil entry have no heights either.
      if (!IsOwnSoilCell(r, c) || !(geodeticHeads_[r][c][0] > nodata_)) {
        for (int k = 1; k <= n; ++k) temperature[k] = soilheat::kNodata;
        continue;
      }
      const double* h = geodeticHeads_[r][c];
      const double low = g.lowerBoundary[r][c], air = g.airTemperature[r][c];
      // Index 0 is no soil layer; it holds the lower boundary temperature, and the column steps
      // below leave it alone.
      temperature[0] = low;
      // Linear in depth between the air at the surface and the lower boundary.
      for (int k = 1; k <= n; ++k) {
        // Relative depth of the layer's middle, where h[0] is the surface and h[k] the bottom of
        // layer k. For a 2 m column whose first layer is 0.2 m thick, the share is 0.1 / 2 = 0.05;
        // with 8 at the bottom and -2 in the air, the layer starts at 0.4 - 1.9 = -1.5.
        const double share = (h[0] - (h[k - 1] + h[k]) / 2.0) / (h[0] - h[n]);
        temperature[k] = share * low + (1.0 - share) * air;
      }
    }
}

// Prepares one cell's heat work before its water steps: temperatures, boundary values, n-factor,
// column properties and the number of heat steps wanted. BindHeatGrids must have run. A false
// return means that an error code was recorded and the column is not ready for heat steps.
bool unsatzonmodellklasse::BeginColumnHeat(RowLoop& shared, int r, int c, int soilType, int topIndex,
                                           richards::Column& col, soilheat::Work& heat) {
  const HeatGrids& g = *heatGrids_;
  const int n = soilLayerCount_;
  const int k = topIndex;
  double* T = heat.temperature();
  const double* stack = soilTemperature_[r][c];
  // Only the soil layers are loaded. With snow on top, indexes topIndex + 1 to 0 must already hold
  // their temperatures, since the trial evaluation below reads them.
  for (int j = 1; j <= n; ++j) T[j] = stack[j];

  heat.airTemperature = g.airTemperature[r][c];
  // The snow model keeps the snow surface in K; nodata where it has none.
  double** const snowSurface = snow_.surfaceTemperature;
  heat.snowSurfaceTemperature = snowSurface != nullptr && snowSurface[r][c] > nodata_
                                    ? snowSurface[r][c] - kZeroCelsius
                                    : soilheat::kNodata;
  // Needs the air and snow surface temperatures set just above.
  SetSurfaceTemperature(k, heat);
  heat.bottomTemperature = g.lowerBoundary[r][c];
  heat.sourceTemperature = g.solidSnow != nullptr && g.solidSnow[r][c] > 0.0 ? 0.0 : heat.airTemperature;

  // n-factor: the land use's seasonal one, else its freezing or thawing one,
  // else the settings'.
  const bool freezing = heat.airTemperature < 0.0;
  double f = LanduseRecord::kMissingNFactor;
  const LanduseRecord* landuse = nullptr;
  if (g.landuse != nullptr && landuseTable_ != nullptr && g.landuse[r][c] > nodata_) {
    const auto entry = static_cast<long>(g.landuse[r][c]);
    // Entry 0 carries the table's count in its code, so valid entries are 1 to that count. Any
    // other value leaves landuse null and the settings' factors apply.
    if (entry >= 1 && entry <= landuseTable_[0].GetRecordCode()) landuse = &landuseTable_[entry];
  }
  if (landuse != nullptr) {
    const StepDate& date = shared.date;
    try {
      f = landuse->NFactorAtDate(log_, static_cast<int>(date.day), static_cast<int>(date.month),
                                 static_cast<int>(date.year));
    } catch (int code) {
      // The code is recorded and not rethrown, because an exception must not leave an OpenMP
      // parallel region.
      shared.errors.Record(code);
      return false;
    }
    if (f < -9999.0) f = freezing ? landuse->GetNfFreezing() : landuse->GetNfThawing();
  }
  // Tested again because the land use's own freezing or thawing factor can be missing too.
  if (f < -9999.0) f = freezing ? heat_.nFactorFreezing : heat_.nFactorThawing;
  heat.nFactor = f;

  // Liquid fractions (the water steps see them), conductivities and
  // capacities of the column as it starts.
  ColumnHeatProperties(k, soilType, col, heat);
  for (int j = k + 1; j <= n; ++j) col.liquid[j] = heat.liquid()[j];
  // From here on the water steps use these liquid fractions, so they must be filled before the
  // flag is set.
  col.useLiquid = true;

  // Trial explicit evaluation over the whole model step.
  const int modelStep = static_cast<int>(timeStep_ * 60.0);
  soilheat::InterfaceHeatFluxes(k, n, heat.heatFlux(), heat.conductivity(), col.thickness.Indexed(), T,
                                heat.bottomTemperature, heat.airTemperature, f, heat.surfaceTemperature);
  soilheat::TemperatureChangeFromFluxes(k, n, heat.change(), heat.heatFlux(), col.thickness.Indexed(),
                                        heat.capacity(), modelStep);
  // The trial change of the uppermost active layer, snow or soil, decides how finely the step is
  // divided, within the configured shortest and longest step. The trial result itself is not
  // applied to the temperatures.
  heat.heatSteps = soilheat::HeatStepCount(heat.change()[k + 1], heat.airTemperature, T[k + 1], modelStep,
                                           heat_.shortestStep, heat_.longestStep);
  return true;
}

void unsatzonmodellklasse::SetSurfaceTemperature(int topIndex, soilheat::Work& heat) const {
  // Bare soil is at the air temperature; a snow surface the snow model does
  // not give leaves the surface to the n-factor times the air temperature.
  heat.surfaceTemperature = topIndex < 0 ? heat.snowSurfaceTemperature : heat.airTemperature;
}

// Refreshes liquid fractions, conductivities and heat capacities from the current temperatures and
// water contents. The order matters: conductivities need the liquid fractions, and capacities need
// both those and the finished latent term. It must be called again whenever the temperatures
// change.
void unsatzonmodellklasse::ColumnHeatProperties(int topIndex, int soilType, richards::Column& col,
                                                soilheat::Work& heat) {
  const SoilRecord& soil = soilTable_[soilType];
  const double* T = heat.temperature();
  const double* theta = col.theta.Indexed();
  const double* low = col.thetaMin.Indexed();
  const double* high = col.thetaMax.Indexed();
  soil.FreezingState(0, heat.liquid(), heat.latent(), T, theta, heat_.factor, low, high);
  const int snowLayers = SnowLayerCount();
  // Null without snow, which skips both snow calls below. The shifted pointers let the record
  // count its layers from 1: with three snow layers, layer 1 of low - 3 reads column index -2.
  const SoilRecord* snow = topIndex < 0 ? &snow_.types[1] : nullptr;
  // The snow type's layer i is the column index i - N; its table values take
  // the layer number.
  if (snow != nullptr)
    snow->FreezingState(-snowLayers, heat.liquid(), heat.latent(), T, theta, heat_.factor, low - snowLayers,
                        high - snowLayers);
  ThermalConductivities(topIndex, heat.conductivity(), soilType, heat.liquid(), theta, heat_.lamWater,
                        heat_.lamIce, high, &heat.conductivityMemo);
  LatentHeatTerm(topIndex, theta, low, heat.latent());
  soil.LayerHeatCapacities(0, T, heat.capacity(), heat.liquid(), heat.latent(), heat_.rhoWater, heat_.cWater,
                           heat_.cIce0, heat_.cIce20, theta);
  if (snow != nullptr)
    snow->LayerHeatCapacities(-snowLayers, T, heat.capacity(), heat.liquid(), heat.latent(), heat_.rhoWater,
                              heat_.cWater, heat_.cIce0, heat_.cIce20, theta);
}

// Fits the heat steps to the water steps. Coupling may change both counts, so the caller must go
// on with the returned number of water steps. The time is split evenly: a subStep of 3600 with 4
// heat steps gives 900. The implicit solver uses heatStep, the explicit scheme heatStepSeconds.
int unsatzonmodellklasse::CoupleHeatSteps(soilheat::Work& heat, int waterSteps, double subStep) {
  const soilheat::StepCoupling coupled = soilheat::CoupleSteps(heat.heatSteps, waterSteps);
  heat.heatSteps = coupled.heatSteps;
  heat.perWaterStep = coupled.perWaterStep;
  heat.heatStep = subStep / coupled.heatSteps;
  heat.heatStepSeconds = soilheat::HeatStepSeconds(subStep, coupled.heatSteps);
  return coupled.waterSteps;
}

// Advances the temperatures by the heat steps that belong to one water step, then hands the new
// liquid fractions back to the water column. Does nothing for a cell without heat work.
void unsatzonmodellklasse::RunHeatSubSteps(const CellStep& step) {
  if (step.heat == nullptr) return;
  soilheat::Work& heat = *step.heat;
  richards::Column& col = *step.soil;
  const int n = soilLayerCount_;
  // Without a cell record the column is taken as free of snow.
  const int k = step.cell != nullptr ? step.cell->topIndex : 0;
  double* T = heat.temperature();
  double* next = heat.next();
  const double* thickness = col.thickness.Indexed();
  SetSurfaceTemperature(k, heat);
  // A snow surface the snow model gives is the surface temperature itself.
  const bool snowSurface = k < 0 && heat.surfaceTemperature > soilheat::kNodata;
  // SolveHeatColumn multiplies the two values, so a known snow surface gets factor 1 to pass
  // unchanged: -4 stays -4. Otherwise an air temperature of -10 with a factor of 0.6 gives a
  // surface of -6.
  const double nFactor = snowSurface ? 1.0 : heat.nFactor;
  const double surface = snowSurface ? heat.surfaceTemperature : heat.airTemperature;
  // Methods beyond pure conduction also get the net water loss of each layer. Water does not move
  // during the heat sub-steps, so one evaluation serves them all.
  if (heat_.method > soilheat::kConductionOnlyMethod)
    for (int j = k + 1; j <= n; ++j) heat.sink()[j] = col.loss[j] - col.gain[j];
  for (int s = 1; s <= heat.perWaterStep; ++s) {
    // Ice content, and with it conductivity and capacity, follows the temperature, so the
    // properties are renewed before each sub-step.
    ColumnHeatProperties(k, step.soilType, col, heat);
    // Methods above the last explicit one solve an implicit system; the rest apply flux
    // differences directly and then limit the result.
    if (heat_.method > soilheat::kLastExplicitMethod) {
      SolveHeatColumn(k, step.row, step.column, heat.conductivity(), heat.capacity(), heat.heatStep, nFactor,
                      surface, thickness, T, heat.lower(), heat.diagonal(), heat.upper(), heat.rhs(), next,
                      heat.sink(), col.flux.Indexed());
    } else {
      soilheat::InterfaceHeatFluxes(k, n, heat.heatFlux(), heat.conductivity(), thickness, T,
                                    heat.bottomTemperature, heat.airTemperature, heat.nFactor,
                                    heat.surfaceTemperature);
      soilheat::TemperatureChangeFromFluxes(k, n, heat.change(), heat.heatFlux(), thickness, heat.capacity(),
                                            heat.heatStepSeconds);
      // Starts from the old temperatures, so that a layer the limiter does not write keeps its
      // value when next is copied back.
      for (int j = k + 1; j <= n; ++j) next[j] = T[j];
      soilheat::LimitLayerTemperatures(k, n, next, T, heat.change(), heat.heatFlux(), heat.bottomTemperature,
                                       heat.airTemperature, heat.surfaceTemperature, true);
    }
    for (int j = k + 1; j <= n; ++j) T[j] = next[j];
  }
  // The next water step sees the ice of the new temperatures.
  ColumnHeatProperties(k, step.soilType, col, heat);
  for (int j = k + 1; j <= n; ++j) col.liquid[j] = heat.liquid()[j];
}

// Stores the cell's results after its last step: thaw depth, frozen soil below the groundwater
// table, the colmation to use, and the soil's temperatures and liquid fractions. The diagnostic
// grids are written only where they are bound.
void unsatzonmodellklasse::FinishColumnHeat(int r, int c, int soilType, const richards::Column& col,
                                            soilheat::Work& heat) {
  const HeatGrids& g = *heatGrids_;
  const int n = soilLayerCount_;
  const double* T = heat.temperature();
  double* threshold = heat.threshold();
  const double* entry = g.thresholds.data() + static_cast<std::size_t>(soilType) * (static_cast<std::size_t>(n) + 1);
  for (int j = 1; j <= n; ++j) threshold[j] = entry[j];
  // Index 0 has no threshold of its own in the table, so it takes that of the first soil layer.
  threshold[0] = threshold[1];
  const double* h = col.bottoms.Indexed();
  const double tlb = g.lowerBoundary[r][c];
  if (g.thawDepth != nullptr) g.thawDepth[r][c] = soilheat::ThawDepth(n, T, threshold, h, tlb);
  if (groundwaterActive_) {
    if (g.frozenBelowTable != nullptr)
      g.frozenBelowTable[r][c] =
          soilheat::FrozenDepthBelowTable(n, T, threshold, h, tlb, groundwaterDistance_[r][c] + h[0],
                                          heat.nFactor * heat.airTemperature);
    if (inputs_.groundwaterColmation != nullptr) {
      // The lowest layer decides for the groundwater: at or below its threshold it counts as
      // frozen. With a threshold of -0.2, a temperature of exactly -0.2 selects the frozen grid.
      // If the chosen grid is null, the present colmation stays.
      double** const source = T[n] <= threshold[n] ? inputs_.colmationFrozen : inputs_.colmationUnfrozen;
      if (source != nullptr) inputs_.groundwaterColmation[r][c] = source[r][c];
    }
  }
  double* temperature = soilTemperature_[r][c];
  double* liquid = g.liquid[r][c];
  // Only soil layers go back to the stacks, so the boundary value at index 0 of the temperatures
  // survives and snow layers are not stored here.
  for (int j = 1; j <= n; ++j) {
    temperature[j] = T[j];
    liquid[j] = col.liquid[j];
  }
}
