// The time step of the TOPMODEL soil model: the cells of each subbasin, then
// the subbasin stores and the runoff matrix, the statistics and the grids.
// Serial: the model runs in the program without process division.

#include <algorithm>
#include <cmath>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/soilrecord.h"
#include "topmodel/bodenmod.h"
#include "topmodel/bodenmod_cell.h"

namespace {

// Snow above this solid storage sends the snow share of the input off as
// direct flow.
constexpr double kSnowCoverThreshold = 10.0;  // mm

// Adds one cell to a running weighted mean. weightSum only counts the entries; factorWeightedSum
// holds the weights MeanOf divides by. Values 4 and 8 with weights 1 and 0.5 give valueSum 8 over
// 1.5, a mean of 5.33.
void Accumulate(ZoneRecord& record, double value, double weight) {
  record.weightSum += 1.0;
  record.valueSum += value * weight;
  record.factorWeightedSum += weight;
}

// A mean over no weight is 0: a subbasin whose cells weigh nothing gives no
// runoff rather than 0/0.
double MeanOf(const ZoneRecord& record) {
  return record.factorWeightedSum != 0.0 ? record.valueSum / record.factorWeightedSum : 0.0;
}

void Clear(ZoneRecord& record) { record.weightSum = record.valueSum = record.factorWeightedSum = 0.0; }

}  // namespace

// The order of the calls matters: the sums are cleared and the queues shifted before the cells add
// to them, and the subbasins read both afterwards. The statistics come last, since they report
// what StepSubbasins has computed.
void bodenmodellklasse::TopmodelTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                         std::int64_t month, std::int64_t year) {
  if (moduleOn_ == 0) return;
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  if (!firstStepDone_) PrepareFirstStep();
  for (int t = 0; t <= subbasinCount_; ++t) {
    Clear(drainageSums_[t]);
    Clear(deficitSums_[t]);
    Clear(interflowSums_[t]);
    Clear(rechargeSums_[t]);
  }
  // StepCells adds cell values to some of these tables, so they must be empty before it runs.
  for (Statistics& statistics : statistics_)
    if (statistics.table) statistics.table->ResetZones();
  AdvanceFlowTimeQueues();
  StepCells();
  StepSubbasins();
  StoreStatistics();
  for (int id : {kDrainageStore, kInterflowStore, kSaturatedPartition, kDeficit, kDirectFlow, kInterflow,
                 kInactiveMoisture, kInactiveCapacity})
    WriteGridOutputs(grids_[id].slot, 1, 0);
}

// Runs once, from whichever stage steps first: the infiltration stage calls it too, because it
// needs the porosities before the soil step. Grids of other modules are looked up here; a slot of
// 0 means the grid is absent.
void bodenmodellklasse::PrepareFirstStep() {
  firstStepDone_ = true;
  infiltrationExcessSlot_ = FindGrid("infiltration_excess");
  glacierRunoffWritten_ = !glacierFlags_.empty() && FindGrid("melt_from_ice") != 0;
  // The lake's water is the pond on its cells, in the grid the routing's
  // lakes take it from.
  if (lakeSwitch_ != 0 && lakeCodeSlot_ != 0) {
    lakeWaterSlot_ = FindGrid("ponding_storage");
    if (lakeWaterSlot_ == 0) lakeWaterSlot_ = pondingTopSlot_;
  }
  const int entries = soilTable_ != nullptr ? soilTable_[0].code : 0;
  // Entry 0 of the soil table carries the number of entries. The vector has one element more, and
  // its element 0 stays at porosity 0.
  fillablePorosity_.assign(static_cast<std::size_t>(std::max(entries, 0)) + 1, 0.0);
  // Percent to fraction: an mSB of 45 and an FCap of 30 give 0.15.
  for (int e = 1; e <= entries; ++e) fillablePorosity_[e] = (soilTable_[e].mSB - soilTable_[e].FCap) / 100.0;
}

// Moves the direct flow under way one zone closer to the outlet. Water put into zone 3 is in zone
// 2 one step later and in zone 1 after two, where StepSubbasins reads it. The weights travel with
// the values, so the mean is over the cells whose water arrives.
void bodenmodellklasse::AdvanceFlowTimeQueues() {
  for (int t = 1; t <= subbasinCount_; ++t) {
    std::vector<ZoneRecord>& zones = flowTimeZones_[t];
    const int zmax = flowTimeZoneCount_[t];
    // Ascending order reads each zone before it is overwritten; descending would copy the last
    // zone into all the others.
    for (int z = 1; z < zmax; ++z) {
      zones[z].weightSum = zones[z + 1].weightSum;
      zones[z].valueSum = zones[z + 1].valueSum;
      zones[z].factorWeightedSum = zones[z + 1].factorWeightedSum;
    }
    // The last zone has no successor. Left uncleared, its water would be counted again in the next
    // step.
    Clear(zones[zmax]);
  }
}

// Loads each cell's state from the grids, lets TopmodelCellStep advance it, writes it back and
// adds the flows to the subbasin sums. Optional grids are null pointers when their slot is 0, so
// each use of one needs its check.
void bodenmodellklasse::StepCells() {
  const GridPoolEntry* pool = GridPoolArray();
  double** const zone = soilZoneGrid_;
  double** const lambda = pool[topographicSlot_].data;
  double** const rootZone = pool[rootZoneSlot_].data;
  double** const capacity = pool[fieldCapacitySlot_].data;
  double** const conductivity = pool[conductivitySlot_].data;
  double** const soilType = pool[soilTypeSlot_].data;
  double** const input = waterInputSlot_ != 0 ? pool[waterInputSlot_].data : nullptr;
  double** const solidSnow = solidSnowSlot_ != 0 ? pool[solidSnowSlot_].data : nullptr;
  double** const flowTimes = flowTimeSlot_ != 0 ? pool[flowTimeSlot_].data : nullptr;
  double** const ice = iceFirnSlot_ != 0 ? pool[iceFirnSlot_].data : nullptr;
  double** const lakes = lakeSwitch_ != 0 && lakeCodeSlot_ != 0 ? pool[lakeCodeSlot_].data : nullptr;
  double** const excess = infiltrationExcessSlot_ != 0 ? pool[infiltrationExcessSlot_].data : nullptr;
  double** const lakeWater = lakes != nullptr && lakeWaterSlot_ != 0 ? pool[lakeWaterSlot_].data : nullptr;
  double** const sd = grids_[kDeficit].rows;
  double** const suz = grids_[kDrainageStore].rows;
  double** const sif = grids_[kInterflowStore].rows;
  double** const sbia = grids_[kInactiveMoisture].rows;
  double** const nfkia = grids_[kInactiveCapacity].rows;
  double** const ssp = grids_[kSaturatedPartition].rows;
  double** const sbOld = grids_[kRootZoneOld].rows;
  double** const direct = grids_[kDirectFlow].rows;
  double** const interflow = grids_[kInterflow].rows;
  double** const peak = grids_[kPeakFlow].rows;
  double** stability[7] = {};
  if (slopeStability_)
    for (int i = 0; i < 7; ++i) stability[i] = pool[slopeStabilitySlots_[i]].data;
  double** const factorOfSafety = stability[5];
  const std::vector<double**> rootDepths = RootDepthGrids();
  const int soilEntries = static_cast<int>(fillablePorosity_.size()) - 1;
  const double nodata = nodata_;
  long noRootZoneCells = 0;

  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const int t = SubbasinOf(zone[r][c]);
      if (t == 0) continue;
      const double w = CellWeight(r, c);
      const int zmax = flowTimeZoneCount_[t];
      // The flow time is cut to a whole zone and held within the queue: 0.4 goes to zone 1, and a
      // time beyond zmax to the last zone. Without the grid all direct flow arrives in the same
      // step.
      const int z = flowTimes != nullptr ? std::clamp(static_cast<int>(flowTimes[r][c]), 1, zmax) : 1;
      ZoneRecord& queue = flowTimeZones_[t][z];

      if (WithoutSoil(ice, lakes, r, c)) {
        // Lake goes before glacier: a cell flagged as both gives its water to the lake and no
        // direct flow.
        const bool lake = lakes != nullptr && std::trunc(lakes[r][c]) != nodata;
        // No soil: the cell holds no water of the soil and has no deficit,
        // so it stays out of the subbasin's deficit, drainage and recharge.
        // Its rain goes to the lake; on a glacier rain and melt run off.
        // It weighs in the runoff, which is over the whole subbasin.
        // What the infiltration model split off as excess is its water too.
        const double water = (input != nullptr ? input[r][c] : 0.0) + (excess != nullptr ? excess[r][c] : 0.0);
        // The excess has just been counted in water, so it is taken out of the grid.
        if (excess != nullptr) excess[r][c] = 0.0;
        interflow[r][c] = 0.0;
        direct[r][c] = lake ? 0.0 : water;
        peak[r][c] = lake ? 0.0 : std::max(peak[r][c], water);
        if (lake && lakeWater != nullptr) lakeWater[r][c] += water;
        rootZone[r][c] = sbia[r][c] = sbOld[r][c] = ssp[r][c] = nfkia[r][c] = 1.0;
        suz[r][c] = sd[r][c] = sif[r][c] = 0.0;
        if (factorOfSafety != nullptr) factorOfSafety[r][c] = 0.0;
        // Only the interflow sum gets the weight of a cell without soil; the deficit sum does not.
        // SoilShare relies on this difference, so a change here must keep it.
        Accumulate(interflowSums_[t], 0.0, w);
        Accumulate(queue, direct[r][c], w);
      } else {
        TopmodelCellState cell{sd[r][c],   rootZone[r][c], suz[r][c], sif[r][c],
                               sbia[r][c], nfkia[r][c],    ssp[r][c], sbOld[r][c]};
        TopmodelCellInput in;
        // This is still the mean from the end of the previous step, as StepSubbasins renews it
        // only after all cells are done. The result therefore doesn't depend on the order of the
        // cells.
        in.deficitMean = state_.deficitMean[t];
        in.topographic = lambda[r][c];
        in.rootDepth = DeepestRoot(rootDepths, r, c);
        in.fillablePorosity = fillablePorosity_[static_cast<std::size_t>(EntryIndexOf(soilType[r][c], soilEntries))];
        in.fieldCapacity = capacity[r][c];
        in.conductivity = conductivity[r][c];
        in.waterInput = input != nullptr ? input[r][c] : 0.0;
        // The comparison is strict: exactly 10 mm of solid storage does not count as snow cover.
        in.snowCover = solidSnow != nullptr && solidSnow[r][c] > kSnowCoverThreshold;
        in.infiltrationExcess = excess != nullptr ? excess[r][c] : 0.0;
        const TopmodelCellParameters p{parameters_.m[t],      parameters_.kkorr[t],  parameters_.shMax[t],
                                       parameters_.kElsQI[t], parameters_.pGrenz[t], parameters_.rRueck[t],
                                       parameters_.qdSnow[t], parameters_.alpha[t],  method_ == 2};
        const TopmodelCellFlows flows = TopmodelCellStep(cell, in, p);
        if (flows.noRootZone) ++noRootZoneCells;
        sd[r][c] = cell.deficit;
        rootZone[r][c] = cell.rootZone;
        suz[r][c] = cell.drainageStore;
        sif[r][c] = cell.interflowStore;
        sbia[r][c] = cell.inactiveMoisture;
        nfkia[r][c] = cell.inactiveCapacity;
        ssp[r][c] = cell.saturatedPartition;
        sbOld[r][c] = cell.rootZoneOld;
        // The snow share leaves as direct flow, so it is taken out of the shared input grid, where
        // later readers would otherwise find it a second time.
        if (input != nullptr) input[r][c] -= flows.snowShare;
        interflow[r][c] = flows.interflow;
        direct[r][c] = flows.directFlow;
        // The peak is a running maximum over the steps and isn't reset here.
        peak[r][c] = std::max(peak[r][c], flows.directFlow);
        Accumulate(deficitSums_[t], cell.deficit, w);
        Accumulate(interflowSums_[t], flows.interflow, w);
        Accumulate(drainageSums_[t], flows.drainage, w);
        // Recharge is summed for method 2 only, the one case in which StepSubbasins reads it.
        if (method_ == 2) Accumulate(rechargeSums_[t], flows.recharge, w);
        Accumulate(queue, flows.directFlow, w);
        // The pointer is null unless slope stability is switched on, so the other stability grids
        // are touched only when they were fetched above.
        if (factorOfSafety != nullptr) {
          const double angle = stability[3][r][c];  // radians
          factorOfSafety[r][c] = FactorOfSafety(cell.deficit, in.fillablePorosity, stability[4][r][c],
                                                stability[2][r][c], stability[0][r][c] + stability[1][r][c], angle,
                                                stability[6][r][c]);
        }
      }
      // Cells without soil are included, with the fill values set above: 0 for both stores and 1
      // for the root zone.
      for (const auto& [table, grid] : {std::pair{kDrainageTable, suz}, std::pair{kInterflowStoreTable, sif},
                                        std::pair{kRootZoneTable, rootZone}})
        if (statistics_[table].table) statistics_[table].table->AddValue(r, c, t, grid[r][c], 1.0);
    }

  // The count covers one step, and the flag keeps the warning from coming back in each later step.
  if (noRootZoneCells > 0 && !noRootZoneReported_) {
    noRootZoneReported_ = true;
    log_ << "WARNING: " << noRootZoneCells << " cells in " << moduleName_
         << " have no usable field capacity (available_soil_moisture <= 0); their water input passes the root "
            "zone"
         << "[end-entry]";
  }
}

// Turns the cell sums into subbasin flows, renews the mean deficit for the next step's cells and
// fills the runoff matrix. It needs the sums of this step's StepCells and the shifted queues.
void bodenmodellklasse::StepSubbasins() {
  const double dt = timeStep_;
  for (int t = 1; t <= subbasinCount_; ++t) {
    const double directInput = MeanOf(flowTimeZones_[t][1]);
    state_.directInput[t] = directInput;
    const double f = std::exp(-dt / parameters_.kElsQD[t]);
    // Linear reservoir: the longer the constant against the step, the slower the store follows its
    // input. With f = 0.5, an input of 4 and an old store of 2 give 3.
    state_.directStore[t] = directInput * (1.0 - f) + f * state_.directStore[t];
    state_.interflowMean[t] = MeanOf(interflowSums_[t]);
    state_.drainageMean[t] = MeanOf(drainageSums_[t]);
    // The saturated zone lies under the soil's cells only: its flows are
    // over their share of the subbasin.
    const double soilShare = SoilShare(t);
    const bool glacierRunoff = glacierRunoffWritten_ && glacierFlags_[t] != 0;
    // The glacier's part already stands in the runoff entry and must be read before the assignment
    // below overwrites it. In other subbasins the entry holds an old value and is ignored.
    const double glacier = glacierRunoff ? runoff_[0][t] : 0.0;  // mm over the subbasin
    // No cell here has soil. The formulas below would still yield q0 as base flow from a deficit
    // of 0, so the saturated zone is set to 0 instead.
    if (soilShare == 0.0) {
      state_.baseFlow[t] = state_.delayedStore[t] = state_.delayedRecharge[t] = state_.deficitMean[t] = 0.0;
    } else {
      // Base flow falls exponentially with the deficit of the previous step: a deficit of twice m
      // leaves about 0.135 of q0. It must come before the deficit is renewed below, which needs
      // it.
      state_.baseFlow[t] = state_.q0[t] * std::exp(-state_.deficitMean[t] / parameters_.m[t]);
      if (method_ == 2) {
        state_.delayedRecharge[t] = MeanOf(rechargeSums_[t]);
        const double g = std::exp(-dt / parameters_.kElsQBB[t]);
        state_.delayedStore[t] = state_.delayedRecharge[t] * (1.0 - g) + g * state_.delayedStore[t];
      } else {
        state_.delayedStore[t] = state_.delayedRecharge[t] = 0.0;
      }
      // Water balance of the saturated zone: outflow raises the deficit, drainage lowers it. A
      // cell mean of 30, base flow 2, drainage 1.5 and no recharge give 30.5.
      state_.deficitMean[t] =
          MeanOf(deficitSums_[t]) + state_.baseFlow[t] - state_.drainageMean[t] + state_.delayedRecharge[t];
    }
    // Direct flow and interflow are already means over the whole subbasin, while the base flows
    // are per soil area and need scaling: a base flow of 2 at a soil share of 0.8 adds 1.6.
    const double soil = state_.directStore[t] + state_.interflowMean[t] + soilShare * state_.baseFlow[t] +
                        soilShare * state_.delayedStore[t];
    runoff_[0][t] = glacierRunoff ? glacier + soil : soil;
  }
}

// Both grids mark absence with the no-data value. The fraction is cut off first, so a value a
// little beyond a whole no-data number still counts as absent.
bool bodenmodellklasse::WithoutSoil(double** ice, double** lakes, int r, int c) const {
  return (ice != nullptr && std::trunc(ice[r][c]) != nodata_) || (lakes != nullptr && std::trunc(lakes[r][c]) != nodata_);
}

// The interflow weights cover all cells of the subbasin, the deficit weights only those with soil:
// if 2 of 10 equal cells are glacier, the share is 0.8. Valid only after StepCells has filled the
// sums.
double bodenmodellklasse::SoilShare(int t) const {
  const double all = interflowSums_[t].factorWeightedSum;
  return all != 0.0 ? deficitSums_[t].factorWeightedSum / all : 0.0;
}

void bodenmodellklasse::StoreStatistics() {
  auto add = [&](TableId id, auto value) {
    zonalstatistic* table = statistics_[id].table.get();
    if (table == nullptr) return;
    // One value per subbasin: row and column 0 keep the cell weights out.
    for (int t = 1; t <= subbasinCount_; ++t) table->AddValue(0, 0, t, value(t), 1.0);
  };
  const SubbasinState& s = state_;
  add(kDirectFlowTable, [&](int t) { return s.directStore[t]; });
  // Base flows over the subbasin: the soil's share of what its cells give.
  add(kInterflowTable,
      [&](int t) { return s.interflowMean[t] + SoilShare(t) * s.baseFlow[t] + SoilShare(t) * s.delayedStore[t]; });
  add(kBaseFlowTable, [&](int t) { return SoilShare(t) * s.baseFlow[t] + SoilShare(t) * s.delayedStore[t]; });
  add(kDelayedBaseFlowTable, [&](int t) { return SoilShare(t) * s.delayedStore[t]; });
  add(kTotalRunoffTable, [&](int t) { return runoff_[0][t]; });
  add(kDeficitTable, [&](int t) { return s.deficitMean[t]; });
  const ModelDate& d = currentDate_;
  // The lines are stored once all values are in, those StepCells added cell by cell as well as the
  // subbasin values above.
  for (Statistics& statistics : statistics_)
    if (statistics.table) statistics.table->StoreLine(d.year, d.month, d.day, d.hour, d.minute, 0);
}
