// The soil model's grids at set-up: what it binds of other components, the
// flow-time zones, the state grids it reads or makes and registers, and the
// initial subbasin state.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/multilayer.h"
#include "topmodel/bodenmod.h"

namespace {

using B = bodenmodellklasse;

// Indexed by GridId, so the entries must stand in the enum's order; swapping two of them would
// register a grid in the pool under the other's name without any error.
constexpr const char* kGridNames[B::kGridCount] = {
    "saturation_deficite",     "unsaturated_zone_storage", "interflow_storage", "inaktive_soil_moisture",
    "inaktive_field_capacity", "saturated_soil_partition", "soil_storage_old",  "directflow",
    "interflow",               "peakflow"};

// The position of a name here is the index of its slot in slopeStabilitySlots_, so both must be
// changed together.
constexpr const char* kSlopeStabilityNames[7] = {"root_cohesion",           "soil_cohesion", "wet_soil_density",
                                                 "internal_friction_angle", "soil_depth",    "soil_stability_index",
                                                 "slope_angle"};

// Compared with the step count while that is still a double, because converting a larger value to
// int could overflow.
constexpr double kMaxFlowTimeZones = 1.0e8;
constexpr int kFlowTimeZoneAllocation = 2;  // the code of the allocation error

// 1000 mm per metre times 60 seconds per minute.
constexpr double kMetresPerSecondToMillimetresPerMinute = 60000.0;
// Q0 = 6e7 dt Tkorr exp(-mean index), mm per step with dt in minutes.
constexpr double kTransmissivityScale = 6.0e7;

}  // namespace

// Looks up the pool slots that the later set-up methods read through, so it has to run before
// them. Grids taken with RequireGrid are used without a further check, while those taken with
// FindGrid may leave slot 0, which users must test for.
void bodenmodellklasse::BindInputGrids() {
  conductivitySlot_ = RequireGrid("hydraulic_conductivity");
  topographicSlot_ = RequireGrid("topographic_faktor");
  rootZoneSlot_ = RequireGrid("soil_storage");
  fieldCapacitySlot_ = RequireGrid("available_soil_moisture");
  const MultilayerLanduseRecord* multilayer = multilayerLanduseTable_;
  // The layer count comes from record 1 of the multilayer table when record 0 has a code of at
  // least 1, and is raised to 1 if smaller. Without such a table the model works with one layer,
  // hence with "root_depth1" alone.
  landuseLayerCount_ = multilayer != nullptr && multilayer[0].code >= 1 ? std::max(multilayer[1].layerCount, 1) : 1;
  // One element more than there are layers, so that the index is the layer number; element 0 stays
  // 0 and is no slot.
  rootDepthSlots_.assign(static_cast<std::size_t>(landuseLayerCount_) + 1, 0);
  for (int layer = 1; layer <= landuseLayerCount_; ++layer)
    rootDepthSlots_[static_cast<std::size_t>(layer)] = RequireGrid("root_depth" + std::to_string(layer));
  soilTypeSlot_ = RequireGrid("soil_types");
  solidSnowSlot_ = FindGrid("snowstorage_solid");
  flowTimeSlot_ = FindGrid("flow_times");
  // A missing grid is not an error: SetUpFlowTimeZones then gives each subbasin a single zone.
  if (flowTimeSlot_ == 0)
    log_ << "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no "
            "flow travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the "
            "outlet of the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be "
            "created by VELTRAC, writing the\nflow travel times for each grid cell to the sub basins outlet in "
            "secounds\nwhich are reclassified into model time steps in Tarvel.\n\n"
            "------------------------------------------------------------------------\n"
         << "[end-entry]";
}

// Builds a weight histogram over flow time for each subbasin, then turns it into shares and
// cumulative weights. It overwrites "flow_times" in the pool with step numbers, so it may run only
// once: a second run would divide steps by the step length again. The subbasin ranking and
// BindInputGrids must come first.
void bodenmodellklasse::SetUpFlowTimeZones() {
  const int n = subbasinCount_;
  flowTimeZoneCount_.assign(static_cast<std::size_t>(n) + 1, 0);
  flowTimeZones_.assign(static_cast<std::size_t>(n) + 1, {});
  log_ << "looking for longest flow travel time";
  // Opens in append mode, so earlier entries of the run log survive; a failure ends the set-up
  // with code 5. Callers ask for it only on process 0.
  auto openRunLog = [&] {
    CFile file(std::fopen("modell.log", "a"));
    if (!file) {
      log_ << "FATAL: logdatei laesst sich nicht oeffnen" << "[end-entry]";
      throw 5;
    }
    return file;
  };

  // Without flow times the whole subbasin is zone 1 with share 1. Two records are needed because
  // the zones count from 1 and record 0 is unused.
  if (flowTimeSlot_ == 0) {
    log_ << "[end-entry]";
    for (int t = 1; t <= n; ++t) {
      flowTimeZoneCount_[t] = 1;
      flowTimeZones_[t].assign(2, ZoneRecord{});
      flowTimeZones_[t][1].code = 1.0;
      flowTimeZones_[t][1].relativeArea = 1.0;
    }
    if (processNumber_ == 0)
      std::fputs("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n", openRunLog().get());
    return;
  }

  // Seconds become whole steps in the pool grid. The longest time and the
  // weight of the cells of at least one step are taken before cells below
  // one step are put into zone 1, so that a subbasin without any flow time
  // still fails.
  const GridPoolEntry& flowEntry = GridPoolArray()[flowTimeSlot_];
  double** const flowTimes = flowEntry.data;
  double** const zone = soilZoneGrid_;
  const double dt = timeStep_;
  // Minus infinity makes a subbasin that has no cell in the own rows fail the check for a longest
  // time of at least one step.
  std::vector<double> longest(static_cast<std::size_t>(n) + 1, -std::numeric_limits<double>::infinity());
  std::vector<double> timedWeight(static_cast<std::size_t>(n) + 1, 0.0);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      const int t = SubbasinOf(zone[r][c]);
      if (t == 0) continue;
      // Seconds to minutes to steps, rounded up: with a 60-minute step, 5400 s are 90 minutes or
      // 1.5 steps and become 2. Exactly 3600 s stay 1, and 0 or a small negative value gives no
      // step at all.
      const double steps = std::ceil(flowTimes[r][c] / 60.0 / dt);
      flowTimes[r][c] = steps;
      longest[t] = std::max(longest[t], steps);
      if (steps >= 1.0) timedWeight[t] += CellWeight(r, c);
    }
    log_ << ".";
  }
  log_ << "[end-entry]";

  // value_or returns a temporary; binding it to a const reference keeps it alive for the messages
  // further down.
  const std::string& gridFile = flowEntry.fileName.value_or("");
  for (int t = 1; t <= n; ++t) {
    // The weight is tested besides the longest time because cells with a valid time may all have
    // weight 0, which would leave nothing to form shares from.
    if (longest[t] < 1.0 || timedWeight[t] == 0.0) {
      log_ << "FATAL: all cells in flow time grid " << gridFile << ", sub basin "
           << static_cast<long>(std::floor(subbasins_[t].code + 0.5)) << " are NODATA!" << "[end-entry]";
      throw 6;
    }
    // Far more zones than memory holds: the allocation error, not an overflow.
    if (!(longest[t] <= kMaxFlowTimeZones)) AllocationError(kFlowTimeZoneAllocation);
    // The conversion is in range only because of the limit tested just before.
    flowTimeZoneCount_[t] = static_cast<int>(longest[t]);
    flowTimeZones_[t].assign(static_cast<std::size_t>(flowTimeZoneCount_[t]) + 1, ZoneRecord{});
  }

  long belowOneStep = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const int t = SubbasinOf(zone[r][c]);
      if (t == 0) continue;
      // Written as a negated comparison so that a NaN also ends up in zone 1; used as an index
      // below, it would be undefined.
      if (!(flowTimes[r][c] >= 1.0)) {
        // Zone 1 reaches the outlet within the step; a zone below 1 never would.
        flowTimes[r][c] = 1.0;
        ++belowOneStep;
      }
      // The index stays within the records: values below 1 have just been raised to 1, and the
      // upper end is the longest time found over these same cells.
      ZoneRecord& record = flowTimeZones_[t][static_cast<std::size_t>(flowTimes[r][c])];
      const double w = CellWeight(r, c);
      record.weightSum += w;
      record.factorWeightedSum += w;
    }
  if (belowOneStep > 0)
    log_ << "WARNING: " << belowOneStep << " cells of the flow time grid " << gridFile
         << " hold less than one time step (0, negative or nodata); their direct flow reaches the outlet "
            "in the first flow time zone"
         << "[end-entry]";

  // The other processes hold an empty handle, which is why each write below tests it first.
  CFile runLog = processNumber_ == 0 ? openRunLog() : CFile();
  if (runLog) std::fputs("Fliesszeitverteilung:\n", runLog.get());
  for (int t = 1; t <= n; ++t) {
    std::vector<ZoneRecord>& records = flowTimeZones_[t];
    const int zmax = flowTimeZoneCount_[t];
    double total = 0.0;
    for (int z = 1; z <= zmax; ++z) total += records[z].weightSum;
    if (runLog)
      std::fprintf(runLog.get(), "TG\t%4d\t(%3d\tZonen):", static_cast<int>(std::floor(subbasins_[t].code + 0.5)),
                   zmax);
    for (int z = 1; z <= zmax; ++z) {
      records[z].code = z;
      // The share needs the zone's own weight, so it must be taken before the loop below makes the
      // weights cumulative.
      records[z].relativeArea = records[z].weightSum / total;
      if (runLog) std::fprintf(runLog.get(), "\t%5.3f", records[z].relativeArea);
    }
    if (runLog) std::fputs("\n", runLog.get());
    // An empty first zone ends the set-up with code 61, even when later zones have cells. Cells
    // raised to zone 1 above count here.
    if (!(records[1].relativeArea > 0.0)) {
      log_ << "FATAL: Error in flow-travel-time grid: the first time zone of subbasin " << static_cast<long>(t)
           << " has no cells!" << "[end-entry]";
      throw 61;
    }
    // Sums from the last zone backwards, so record z ends with the weight of the cells that need z
    // steps or more. Zone weights 2, 3 and 5 become 10, 8 and 5, while the shares stay 0.2, 0.3
    // and 0.5.
    for (int z = zmax - 1; z >= 1; --z) {
      records[z].weightSum += records[z + 1].weightSum;
      records[z].factorWeightedSum += records[z + 1].factorWeightedSum;
    }
  }
}

// Only finds a slot and ends with code 12 when the pool is full; the slot is taken when
// RegisterOwnGrid passes it to RegisterGrid. Look it up again for each grid.
int bodenmodellklasse::NextFreeSlot() {
  const int slot = FirstFreeGridSlot(GridPoolArray());
  if (slot >= kGridPoolFullSlot) {
    log_ << "FATAL: no free grid left in memory at position " << static_cast<long>(kGridPoolFullSlot)
         << "[end-entry]";
    throw 12;
  }
  return slot;
}

void bodenmodellklasse::RegisterOwnGrid(GridId id, double** rows, const std::string& fileName,
                                        std::int32_t writeCode) {
  const std::pair<int, int> held = HeldRows();
  // Entered with slot 0 before a slot is sought, so that the object already holds the pointer if
  // NextFreeSlot throws. The real slot follows only once the grid is registered.
  grids_[id] = {rows, held.first, held.second, 0};
  const int slot = NextFreeSlot();
  RegisterGrid(slot, fileName, rows, nullptr, 0, kGridNames[id], writeCode, held.first, held.second);
  grids_[id].slot = slot;
}

// Makes the owned grids in the order of GridId and registers each at once. It reads the bound
// slots and the converted subbasin parameters, and InitialSubbasinState in turn needs its deficit
// and interflow grids.
void bodenmodellklasse::CreateStateGrids() {
  NextFreeSlot();  // a full pool ends the set-up before any grid is read
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
  const GridPoolEntry* pool = GridPoolArray();
  // The domain grid can cover more than the subbasins; without one, the subbasin grid also marks
  // the domain.
  double** const domain = domainZoneGrid_ != nullptr ? domainZoneGrid_ : soilZoneGrid_;
  double** const zone = soilZoneGrid_;
  double** const capacity = pool[fieldCapacitySlot_].data;
  const double nodata = nodata_;

  if (startFromState_ != 0) {
    hasFullStores_ = StateHasFullStores();
    if (!hasFullStores_)
      log_ << "WARNING: the storage state file " << storageFileName_ << " holds no cell stores of " << moduleName_
           << " (soil_storage, saturation deficit, drainage, interflow and inactive stores, the delayed base-flow "
              "store, the mean deficit at full precision); "
           << (startFromState_ == 1 ? "the state grids come from their files, soil_storage and the delayed "
                                      "base flow from the control file"
                                    : "they start from the control file's values")
           << "[end-entry]";
  }
  // Relies on the six state grids standing first and without gaps in GridId, in the same order as
  // gridOutputs_.
  for (int id = kDeficit; id <= kSaturatedPartition; ++id) {
    const NamedOutput& output = gridOutputs_[id];
    double** rows = nullptr;
    // Files are read only for start mode 1 without full stores in the state file; all other cases
    // fill the grids from the control file's parameters.
    if (startFromState_ == 1 && !hasFullStores_) {
      ReadGrid(output.fileName.c_str(), &rows, 0, true, true, 0.0, false, false, false, true);
    } else {
      rows = matrix(first, last, 1, ncols_, nrows_);
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols_; ++c) {
          if (!(domain[r][c] != nodata)) {
            rows[r][c] = nodata;
            continue;
          }
          // A cell of the domain outside every subbasin takes the zeros of index 0.
          const int t = SubbasinOf(zone[r][c]);
          // The inactive store starts full but with capacity 0, and the drainage store starts
          // empty, both through the default of 0 for the rest. The parameter suzInitial fills the
          // interflow store, not the drainage store.
          switch (id) {
            // A share of 0.3 with 100 mm field capacity gives 30 mm. InitialSubbasinState later
            // keeps only the subbasin mean of these values and spreads it anew by topographic
            // index.
            case kDeficit: rows[r][c] = parameters_.sdInitial[t] * capacity[r][c]; break;
            case kInterflowStore: rows[r][c] = parameters_.suzInitial[t]; break;
            case kInactiveMoisture: rows[r][c] = 1.0; break;
            default: rows[r][c] = 0.0; break;
          }
        }
    }
    RegisterOwnGrid(static_cast<GridId>(id), rows, output.fileName, output.code);
  }

  double** const rootZone = pool[rootZoneSlot_].data;
  // Starting as a copy of the soil storage, it makes the difference of old and current filling in
  // TopmodelCellStep begin at zero rather than at the whole filling. Columns count from 1, hence
  // the offsets in the copy.
  double** old = matrix(first, last, 1, ncols_, nrows_);
  for (int r = first; r <= last; ++r)
    if (rootZone[r] != nullptr) std::copy(rootZone[r] + 1, rootZone[r] + ncols_ + 1, old[r] + 1);
  RegisterOwnGrid(kRootZoneOld, old, "$$sbold_grid$$", 0);

  // The peak flow has no write code in the section, so its code is fixed here.
  const struct {
    GridId id;
    const std::string& fileName;
    std::int32_t code;
  } flows[] = {{kDirectFlow, gridOutputs_[kDirectFlowOutput].fileName, gridOutputs_[kDirectFlowOutput].code},
               {kInterflow, gridOutputs_[kInterflowOutput].fileName, gridOutputs_[kInterflowOutput].code},
               {kPeakFlow, peakFlowFileName_, 3}};
  for (const auto& flow : flows) {
    double** rows = matrix(first, last, 1, ncols_, nrows_);
    // Flow grids are masked by the subbasin grid, unlike the state grids: a domain cell outside
    // the subbasin grid holds nodata here but a number there.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) rows[r][c] = zone[r][c] != nodata ? 0.0 : nodata;
    RegisterOwnGrid(flow.id, rows, flow.fileName, flow.code);
  }
}

// Converts the pool grid in place from m/s to mm per step, so it must run exactly once. With a
// 60-minute step, 1e-6 m/s becomes 3.6 mm per step.
void bodenmodellklasse::ConvertConductivity() {
  double** const k = GridPoolArray()[conductivitySlot_].data;
  const double factor = kMetresPerSecondToMillimetresPerMinute * timeStep_;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) k[r][c] = soilZoneGrid_[r][c] != nodata_ ? factor * k[r][c] : nodata_;
}

// Derives mean index, base flow at zero deficit, mean deficit, local deficits and first runoff,
// each step using the one before. The topographic grid is overwritten on the way, so this cannot
// be repeated on the same grid. The glacier and lake slots must be set beforehand, or their cells
// would enter the means.
void bodenmodellklasse::InitialSubbasinState() {
  const int n = subbasinCount_;
  double** const zone = soilZoneGrid_;
  double** const lambda = GridPoolArray()[topographicSlot_].data;
  double** const deficit = grids_[kDeficit].rows;
  double** const interflowStore = grids_[kInterflowStore].rows;
  std::vector<double> weight(static_cast<std::size_t>(n) + 1, 0.0), sum(static_cast<std::size_t>(n) + 1, 0.0);
  // Visits the cells of the own rows that belong to a subbasin; index 0 ends the visit, so callers
  // can index the subbasin arrays directly.
  auto forZoneCells = [&](auto visit) {
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (const int t = SubbasinOf(zone[r][c])) visit(r, c, t);
  };
  // Weighted means: with unequal cell weights the unweighted sum of the
  // index over the weight sum is no mean, and the mean deficit would drift
  // by m times the difference in every step.
  // Lake and glacier cells have no soil: the means are over the others.
  const GridPoolEntry* pool = GridPoolArray();
  double** const ice = iceFirnSlot_ != 0 ? pool[iceFirnSlot_].data : nullptr;
  double** const lakes = lakeSwitch_ != 0 && lakeCodeSlot_ != 0 ? pool[lakeCodeSlot_].data : nullptr;
  // Leaves the subbasin weights behind in weight, and the code after each call relies on them to
  // recognise subbasins without any soil weight. Such a subbasin gets mean 0 instead of a division
  // by zero.
  auto weightedMean = [&](double** grid, std::vector<double>& mean) {
    std::fill(weight.begin(), weight.end(), 0.0);
    std::fill(sum.begin(), sum.end(), 0.0);
    forZoneCells([&](int r, int c, int t) {
      if (WithoutSoil(ice, lakes, r, c)) return;
      const double w = CellWeight(r, c);
      weight[t] += w;
      sum[t] += w * grid[r][c];
    });
    for (int t = 1; t <= n; ++t) mean[t] = weight[t] != 0.0 ? sum[t] / weight[t] : 0.0;
  };

  weightedMean(lambda, state_.lambdaMean);
  const double dt = timeStep_;
  for (int t = 1; t <= n; ++t) {
    if (weight[t] == 0.0) {
      log_ << "ERROR: the cells of subbasin " << static_cast<long>(std::floor(subbasins_[t].code + 0.5)) << " in "
           << moduleName_ << " weigh nothing (RelCellArea); the subbasin gives no runoff" << "[end-entry]";
      state_.lambdaMean[t] = -9999.0;
      state_.q0[t] = 0.0;
      continue;
    }
    const double tkorr = parameters_.tkorr[t];
    // Equals 6e7 dt Tkorr exp(-mean index), with the product taken into the exponent. A 60-minute
    // step, Tkorr 1 and a mean index of 20 give about 7.4 mm per step. The test for a positive
    // Tkorr keeps the logarithm defined.
    state_.q0[t] = tkorr > 0.0 ? std::exp(std::log(kTransmissivityScale * dt * tkorr) - state_.lambdaMean[t]) : 0.0;
  }
  // From here on the grid holds m times the index's distance from the mean, the form
  // TopmodelCellStep subtracts from the mean deficit. It must follow the mean and Q0, which need
  // the raw index.
  forZoneCells([&](int r, int c, int t) {
    lambda[r][c] = parameters_.m[t] * (lambda[r][c] - state_.lambdaMean[t]);
  });

  // Has to be taken before the loop below replaces the cell deficits it averages.
  weightedMean(deficit, state_.deficitMean);
  for (int t = 1; t <= n; ++t)
    state_.baseFlow[t] = weight[t] != 0.0 ? state_.q0[t] * std::exp(-state_.deficitMean[t] / parameters_.m[t]) : 0.0;

  std::vector<double> release(static_cast<std::size_t>(n) + 1, 0.0);
  forZoneCells([&](int r, int c, int t) {
    // The relation the cell step also applies: a mean of 30 mm and a topographic term of 45 mm
    // give -15 mm, an over-saturated cell. Over the soil cells the topographic terms average to
    // zero, so the mean deficit is preserved.
    deficit[r][c] = state_.deficitMean[t] - lambda[r][c];
    release[t] += (1.0 - parameters_.kElsQI[t]) * interflowStore[r][c];
  });
  for (int t = 1; t <= n; ++t) runoff_[0][t] = weight[t] != 0.0 ? state_.baseFlow[t] + release[t] / weight[t] : 0.0;
}

// Also sets iceFirnSlot_, which InitialSubbasinState reads, so it must run before that. Without
// the grid the flags stay an empty vector and must not be indexed; with it, one cell with a
// positive ice value is enough to flag its subbasin.
void bodenmodellklasse::SetGlacierFlags() {
  iceFirnSlot_ = FindGrid("ice_firn");
  if (iceFirnSlot_ == 0) return;
  glacierFlags_.assign(static_cast<std::size_t>(subbasinCount_) + 1, 0);
  double** const ice = GridPoolArray()[iceFirnSlot_].data;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      // The subbasins whose runoff the snow model's glacier part writes:
      // those with a glacier share.
      if (soilZoneGrid_[r][c] > nodata_ && ice[r][c] > 0.0)
        if (const int t = SubbasinOf(soilZoneGrid_[r][c])) glacierFlags_[t] = 1;
}

void bodenmodellklasse::BindSlopeStabilityGrids() {
  // Collected locally first: if one grid is missing, the method returns with the members untouched
  // and slope stability still off, never with a partly filled slot list.
  std::array<int, 7> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i)
    if ((slots[i] = FindGrid(kSlopeStabilityNames[i])) == 0) return;
  slopeStabilitySlots_ = slots;
  slopeStability_ = true;
}
