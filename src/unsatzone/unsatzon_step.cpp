// The soil's time step: the step begin moves the flow-time zones on, every
// sub-step runs the row worker and adds the cells' runoff to the zone of
// their travel time, and the step end turns zone 1 into the subbasins'
// runoff through one linear storage for direct runoff and one for
// interflow.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/irrigtab.h"
#include "tables/soilrecord.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/unsatzon.h"

namespace {

// These codes are thrown as plain ints after a FATAL line has gone to the log.
// kAllNodataTravelTimes serves two cases: a subbasin without a usable travel time, and a travel
// time too long to be counted in an int.
constexpr int kAllNodataTravelTimes = 6;
constexpr int kEmptyFirstZone = 61;
constexpr int kRunoffArrayMissing = 57;
constexpr int kResponseUnitConfiguration = 1030;
// A "RelCellArea" value at or below it is no factor.
constexpr double kRelCellAreaNodata = -9999.0;

// The argument is a constant, so the name is the same on every process; the callers open it on
// process 0 alone and for appending, so the earlier lines of the log survive.
std::string RunLogName() { return "modell_" + std::to_string(0) + ".log"; }

// A record's valueSum already holds weight times factor times value, so the matching divisor is
// factorWeightedSum and not weightSum. A record that took nothing gives 0 rather than a division
// by zero.
double Mean(const ZoneRecord& zone) {
  return zone.factorWeightedSum > 0.0 ? zone.valueSum / zone.factorWeightedSum : 0.0;
}

// A subbasin's record of a table: the step's value with the record's area.
void SetRecord(ZoneRecord& zone, double value) {
  // With both weights set to the area, Mean() gives the step's value back: for an area of 0.25 and
  // a value of 8, valueSum becomes 2 and 2 / 0.25 is 8 again.
  zone.weightSum = zone.relativeArea;
  zone.factorWeightedSum = zone.relativeArea;
  zone.valueSum = zone.relativeArea * value;
}

}  // namespace

// Works in two passes over the own cells: the first turns travel times into whole steps and finds
// the longest per subbasin, which sizes the tables; the second sums the cell areas per zone. The
// grid is converted in place, so a second run would divide the step counts again; UnsatStepBegin
// therefore calls it only while maxzeit_ is empty.
void unsatzonmodellklasse::ComputeFlowTimeZones() {
  if (moduleOn_ == 0) return;
  const int S = soilZoneCount_;
  const int T = std::max(tracerCount_, 0);
  log_ << "looking for longest flow travel time" << "[end-entry]";
  // Indexed by subbasin from 1; entry 0 stays unused, which is why the reduction below starts at
  // data() + 1.
  maxzeit_.assign(static_cast<std::size_t>(S) + 1, 0.0);
  GridPoolEntry* pool = GridPoolArray();
  const int slot = FindGrid("flow_times");
  flowTimes_ = slot != 0 ? pool[slot].data : nullptr;
  const std::string fileName = slot != 0 && pool[slot].fileName ? *pool[slot].fileName : "flow_times";
  // Picks the basin cells with a valid subbasin that belong to this process. The region test keeps
  // a cell from being counted by two processes whose row ranges both contain it.
  const auto own = [&](int r, int c) {
    return soilZoneGrid_[r][c] > nodata_ && SubbasinOf(r, c) >= 1 &&
           (processRegionGrid_ == nullptr || static_cast<int>(processRegionGrid_[r][c]) == processNumber_);
  };

  // Without a travel time grid each subbasin gets a single zone, so runoff reaches the storages in
  // the step in which it arises.
  if (flowTimes_ == nullptr) {
    std::fill(maxzeit_.begin() + 1, maxzeit_.end(), 1.0);
  } else {
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        if (!own(r, c)) continue;
        // Rounds up to whole steps, so any part of a step counts as a full one: with a timeStep_
        // of 60 a grid value of 5400 gives 5400 / 60 / 60 = 1.5 and becomes zone 2.
        const double ft = std::ceil(flowTimes_[r][c] / 60.0 / timeStep_);
        flowTimes_[r][c] = ft;
        double& longest = maxzeit_[static_cast<std::size_t>(SubbasinOf(r, c))];
        // The order of the arguments matters for nan: std::max(longest, nan) compares false and
        // returns longest, so a nan cell does not spoil the maximum. Negative values lose against
        // the initial 0.
        longest = std::max(longest, ft);
      }
  }
  exchange::Barrier();
  // All processes need the same longest times, because they size the tables from them and later
  // reduce these tables element by element.
  exchange::ReduceToAll(maxzeit_.data() + 1, S, exchange::Reduction::kMax);
  exchange::Barrier();
  log_ << "done and reduced to rank 0" << "[end-entry]";
  // Zones are counted in ints; a longer travel time (or inf) is no usable one.
  for (int s = 1; s <= S; ++s)
    if (!(maxzeit_[static_cast<std::size_t>(s)] <= INT32_MAX)) {
      log_ << "FATAL: flow travel time in " << fileName << ", subbasin " << std::lround(soilZones_[s].code) << " of "
           << maxzeit_[static_cast<std::size_t>(s)] << " time steps; at most " << INT32_MAX << " can be held"
           << "[end-entry]";
      // Thrown on each process alike, since the maxima have been reduced to all of them.
      throw kAllNodataTravelTimes;
    }

  // Travel times of millennia ask for tables no machine holds.
  double records = 0.0;
  // One record per zone plus the unused index 0: a longest time of 3 steps needs 4 records, and a
  // longest time of 0 still needs 2. The count is kept in a double so that extreme travel times
  // cannot overflow it before the memory check.
  for (int s = 1; s <= S; ++s) records += std::max(maxzeit_[static_cast<std::size_t>(s)], 1.0) + 1.0;
  RequireWithinMachineMemory(2.0 * (T + 1) * records * sizeof(ZoneRecord), 2);
  const std::size_t tables = static_cast<std::size_t>(T + 1) * static_cast<std::size_t>(S + 1);
  zoneFztQd_.assign(tables, {});
  zoneFztQi_.assign(tables, {});
  for (int t = 0; t <= T; ++t)
    for (int s = 1; s <= S; ++s) {
      // Zone 1 exists also where no travel time reaches a step, for the
      // cells that are given to it.
      const auto records = static_cast<std::size_t>(std::max(maxzeit_[static_cast<std::size_t>(s)], 1.0)) + 1;
      // Direct runoff and interflow get tables of equal shape. PrepareStepSums relies on that, as
      // it computes one set of offsets from the direct runoff tables and uses it for both.
      FlowTimeZones(zoneFztQd_, t, s).assign(records, ZoneRecord{});
      FlowTimeZones(zoneFztQi_, t, s).assign(records, ZoneRecord{});
    }

  if (flowTimes_ == nullptr) {
    // The whole subbasin lies in zone 1, so its share is 1. The sums stay 0, and the early return
    // below skips the distribution and the cold start, which need the grid.
    for (auto* all : {&zoneFztQd_, &zoneFztQi_})
      for (int t = 0; t <= T; ++t)
        for (int s = 1; s <= S; ++s) FlowTimeZones(*all, t, s)[1].relativeArea = 1.0;
    if (processNumber_ == 0) {
      const std::string name = RunLogName();
      if (std::FILE* file = std::fopen(name.c_str(), "a")) {
        std::fputs("flow time distribution will not be calculated since no flow time grid was provided\n", file);
        std::fclose(file);
      } else {
        log_ << "WARNING: log file " << name << " could not be opened" << "[end-entry]";
      }
    }
    return;
  }

  // A travel time below one step (0, negative, nodata or nan) would put the
  // cell's water into a zone that never reaches the outlet: such a cell
  // belongs to zone 1. The longest travel time was taken before.
  std::int64_t shortCells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (own(r, c) && !(flowTimes_[r][c] >= 1.0)) {
        // The test is written as a negated comparison so that nan is caught too. After this loop
        // each own cell holds at least 1, so the conversions to an index further down are well
        // defined.
        flowTimes_[r][c] = 1.0;
        ++shortCells;
      }
  // A collective call: it has to stand outside the test for process 0, or that process would wait
  // for the others.
  exchange::ReduceToAll(&shortCells, 1, exchange::Reduction::kSum);
  if (shortCells > 0 && processNumber_ == 0)
    log_ << "WARNING: " << shortCells << " cells of " << fileName
         << " have a flow travel time below one time step; their runoff arrives in the first time zone"
         << "[end-entry]";

  // The cells' areas per zone over all processes.
  std::vector<std::size_t> firstZone(static_cast<std::size_t>(S) + 2, 0);
  // Running offsets that lay the zones of all subbasins into one flat array. With 4 and 3 records
  // for subbasins 1 and 2 the offsets are 0, 4 and 7, so zone 2 of subbasin 2 lies at index 6.
  for (int s = 1; s <= S; ++s)
    firstZone[static_cast<std::size_t>(s) + 1] = firstZone[static_cast<std::size_t>(s)] + FlowTimeZones(zoneFztQd_, 0, s).size();
  std::vector<ExactSum> areas(firstZone.back());
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    log_ << ".";
    for (int c = 1; c <= ncols_; ++c) {
      if (!own(r, c)) continue;
      const int s = SubbasinOf(r, c);
      const auto z = static_cast<std::size_t>(flowTimes_[r][c]);
      if (z >= FlowTimeZones(zoneFztQd_, 0, s).size()) continue;
      // Without a cell area grid each cell counts as 1, so the shares computed below are shares of
      // the number of cells.
      areas[firstZone[static_cast<std::size_t>(s)] + z] += relCellArea_ != nullptr ? relCellArea_[r][c] : 1.0;
    }
  }
  log_ << "[end-entry]";
  // Every process goes on with the totals: each computes the shares and stops with the same error
  // if a subbasin has no usable zone. Reducing the flat array takes one call for all subbasins.
  if (processCount_ > 1) exchange::ReduceExactSums(areas.data(), static_cast<int>(areas.size()), true);
  for (int s = 1; s <= S; ++s) {
    std::vector<ZoneRecord>& qd = FlowTimeZones(zoneFztQd_, 0, s);
    std::vector<ZoneRecord>& qi = FlowTimeZones(zoneFztQi_, 0, s);
    for (std::size_t k = 0; k < qd.size(); ++k)
      for (ZoneRecord* zone : {&qd[k], &qi[k]}) {
        // Direct runoff and interflow start from the same areas, because a cell's travel time is
        // the same for both.
        zone->weightSum = zone->factorWeightedSum = areas[firstZone[static_cast<std::size_t>(s)] + k].Value();
        zone->valueSum = 0.0;
      }
  }
  exchange::Barrier();

  std::FILE* runLog = nullptr;
  if (processNumber_ == 0) {
    const std::string name = RunLogName();
    runLog = std::fopen(name.c_str(), "a");
    if (runLog != nullptr)
      std::fputs("flow time distribution:\n", runLog);
    else
      log_ << "WARNING: error opening log-file " << name << "[end-entry]";
  }
  // Resetting the pointer makes a repeated call harmless. The error branches must call it before
  // they throw, as nothing else closes the plain FILE handle.
  const auto closeLog = [&runLog] {
    if (runLog != nullptr) std::fclose(runLog);
    runLog = nullptr;
  };
  for (int s = 1; s <= S; ++s) {
    const double zones = maxzeit_[static_cast<std::size_t>(s)];
    const long code = std::lround(soilZones_[s].code);
    if (runLog != nullptr) std::fprintf(runLog, "TG\t%4ld\t(%3d\tZonen):", code, static_cast<int>(zones));
    std::vector<ZoneRecord>& qd0 = FlowTimeZones(zoneFztQd_, 0, s);
    double cells = 0.0;
    // The subbasin's total area over its zones, the divisor of the shares. It is formed before the
    // loop below, which sets these weights to 0 as it goes.
    for (int k = 1; k <= static_cast<int>(zones); ++k) cells += qd0[static_cast<std::size_t>(k)].weightSum;
    // zones is still 0 when no cell of the subbasin had a positive travel time, because the
    // maximum was taken before short times were raised to 1. The subbasin then counts as nodata
    // although its cells now stand in zone 1.
    if (zones < 1.0 || cells == 0.0) {
      closeLog();
      log_ << "FATAL: all cells in " << fileName << ", subbasin " << code << " are NODATA!" << "[end-entry]";
      throw kAllNodataTravelTimes;
    }
    for (int t = 0; t <= T; ++t)
      for (int k = 1; k <= static_cast<int>(zones); ++k) {
        // For the water table this is the part of the subbasin whose runoff needs k steps to the
        // outlet: areas of 2, 5 and 3 give shares of 0.2, 0.5 and 0.3.
        const double rel = qd0[static_cast<std::size_t>(k)].weightSum / cells;
        for (auto* all : {&zoneFztQd_, &zoneFztQi_}) {
          ZoneRecord& zone = FlowTimeZones(*all, t, s)[static_cast<std::size_t>(k)];
          zone.relativeArea = rel;
          zone.code = k;
        }
        if (t != 0) continue;
        if (runLog != nullptr) std::fprintf(runLog, "\t%5.3f", rel);
        // Zone 1 feeds the linear storages, and a subbasin in which no area reaches it within one
        // step is rejected. The negated comparison also refuses a nan share.
        if (k == 1 && !(rel > 0.0)) {
          closeLog();
          log_ << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << code << " has no cells!"
               << "[end-entry]";
          throw kEmptyFirstZone;
        }
        qd0[static_cast<std::size_t>(k)].weightSum = 0.0;
      }
    if (runLog != nullptr) std::fputs("\n", runLog);
  }
  closeLog();

  // Cold start: the water of every cell is on its way through all zones
  // below its travel time, empty. Only process 0 keeps these cells: the step
  // adds zone 1 up over all processes, which would count a copy on every
  // process once per process.
  for (int s = 1; s <= S; ++s)
    for (auto* all : {&zoneFztQd_, &zoneFztQi_}) {
      std::vector<ZoneRecord>& zone = FlowTimeZones(*all, 0, s);
      // Runs from the farthest zone inwards so that each zone adds one that is already complete:
      // factor weights of 2, 5 and 3 become 10, 8 and 3. With one sub-step per step this is the
      // steady state: advancing leaves 8, 3 and 0, and the cells' own 2, 5 and 3 restore 10, 8 and
      // 3.
      for (std::size_t k = zone.size() - 1; k >= 2; --k) {
        zone[k - 1].weightSum += zone[k].weightSum;
        zone[k - 1].factorWeightedSum += zone[k].factorWeightedSum;
      }
      if (processNumber_ != 0)
        for (ZoneRecord& record : zone) record.weightSum = record.factorWeightedSum = 0.0;
    }
}

// Looks the grids up by name once and keeps the pointers for the rest of the run, so the pool must
// not move the data afterwards. A grid that is not there stays null, which AccumulateCell reads as
// 0.
void unsatzonmodellklasse::BindStepGrids() {
  if (stepGrids_) return;
  auto grids = std::make_unique<StepGrids>();
  GridPoolEntry* pool = GridPoolArray();
  const auto optional = [&](const char* name) -> double** {
    const int slot = FindGrid(name, true);
    return slot != 0 ? pool[slot].data : nullptr;
  };
  grids->groundwaterHead = optional(("gw_head_" + std::to_string(1)).c_str());
  grids->sb1 = optional("SB_1_grid");
  grids->groundwaterDistance = optional("groundwater_distance");
  grids->baseflow = optional("baseflow");
  // Ponding and drainage are bound only if the grid that switches them on exists; a storage or
  // flow grid without it is left alone, and PrepareSumParts then drops the matching table.
  if (optional("max_ponding_storage") != nullptr) grids->pond = optional("ponding_storage");
  if (optional("drainage_depth") != nullptr) grids->drainage = optional("drainage_flow");
  if (heat_.on > 0) grids->thawDepthTMod = optional("ThawDepthTMod");
  // Collects what a response unit's other cells take over from their master cell after each
  // sub-step. A result grid missing from these lists would keep the cell's own values, and the
  // subbasin sums, which are built afterwards, would read those.
  if (responseUnitSwitch_ != 0) {
    for (const char* name :
         {"ponding_storage", "drainage_level", "irrigation_amounts", "PermafrostThawDepth", "Max_Pumping",
          "ThawDepthTMod", "frozenSoilInGroundwater", "real_evaporation", "DirectRunoffSiltingUp",
          "groundwater_distance", "groundwater_level", "baseflow", "drainage_flow", "directflow", "interflow",
          "macropore_infiltration", "groundwater_recharge", "Percolation", "Capillar_Uprise",
          "infiltration_excess", "total_infiltration", "Theta_in_GWLEVEL", "SB_1_grid", "SB_2_grid", "ROOTgrid",
          "number_of_substeps"})
      if (double** grid = optional(name)) grids->unitGrids.push_back(grid);
    for (int l = 1; l <= landuseLayerCount_; ++l)
      if (double** grid = optional(("real_transpiration" + std::to_string(l)).c_str()))
        grids->unitGrids.push_back(grid);
    if (groundwaterActive_)
      for (double** grid : {riverInfiltration_.grid, riverExfiltration_.grid})
        if (grid != nullptr) grids->unitGrids.push_back(grid);
    for (const char* name :
         {"theta", "hydraulic_heads", "geodetic_heads", "q_down", "Soil_Temperature_Stack", "Soil_SE_Stack"}) {
      const int slot = FindGrid(name, true);
      // The layer count is stored as the highest level to copy: CopyHruMasterState runs from 0 up
      // to and including it, so a stack needs one entry more than it has layers.
      if (slot != 0 && pool[slot].stack != nullptr)
        grids->unitStacks.emplace_back(pool[slot].stack, pool[slot].layerCount);
    }
    if (layeredSnow_.on > 0) {
      const SnowLayerState& snow = snow_;
      for (double*** stack : {snow.solid, snow.liquid, snow.temperature, snow.theta, snow.heads, snow.heights,
                              snow.flux, snow.thickness, snow.density})
        if (stack != nullptr) grids->unitStacks.emplace_back(stack, snow.layers);
      if (snow.upperIndex != nullptr) grids->unitGrids.push_back(snow.upperIndex);
    }
  }
  // Must come before the check, which fills the master table inside stepGrids_ and would otherwise
  // go through a null pointer.
  stepGrids_ = std::move(grids);
  if (responseUnitSwitch_ != 0) CheckResponseUnitMasters();
}

// Finds each response unit's master once and stops the run if a unit has none among the basin
// cells of this process. The copy reads the master directly from this process's memory, so a
// master on another process cannot serve.
void unsatzonmodellklasse::CheckResponseUnitMasters() {
  if (responseUnitGrid_ == nullptr || masterResponseUnitGrid_ == nullptr) return;
  StepGrids& g = *stepGrids_;
  g.masters.Find(soilZoneGrid_, nodata_, processRegionGrid_, processNumber_, responseUnitGrid_,
                 masterResponseUnitGrid_, firstOwnRow_, lastOwnRow_, ncols_);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      // Cells outside the basin need no master, and a cell with a value in the master grid is not
      // asked for one.
      if (!IsOwnBasinCell(soilZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c) ||
          masterResponseUnitGrid_[r][c] != nodata_)
        continue;
      if (g.masters.MasterOf(responseUnitGrid_, masterResponseUnitGrid_, nodata_, r, c) == nullptr) {
        log_ << "FATAL: the cell in row " << r << ", column " << c << " belongs to the hydrologic response unit "
             << responseUnitGrid_[r][c] << ", whose master cell is not a basin cell of this process" << "[end-entry]";
        throw kResponseUnitConfiguration;
      }
    }
}

// Copies the master's results over those of one row's cells. It may run only when all rows of the
// sub-step are computed, since the master can lie in any row of this process, and before the sums
// are taken, so that they see the copied values.
void unsatzonmodellklasse::CopyHruMasterState(int r) {
  const StepGrids& g = *stepGrids_;
  for (int c = 1; c <= ncols_; ++c) {
    if (!IsOwnBasinCell(soilZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c)) continue;
    const std::pair<int, int>* master = g.masters.MasterOf(responseUnitGrid_, masterResponseUnitGrid_, nodata_, r, c);
    // No master found means that there is nothing to copy here; CheckResponseUnitMasters has
    // already stopped the run for cells that need one.
    if (master == nullptr) continue;
    const auto [mr, mc] = *master;
    for (double** grid : g.unitGrids) grid[r][c] = grid[mr][mc];
    for (const auto& [stack, levels] : g.unitStacks)
      for (int k = 0; k <= levels; ++k) stack[r][c][k] = stack[mr][mc][k];
  }
}

// Moves all water one step nearer to the outlet. Only the three sums travel; relativeArea and code
// describe the position and stay. The water that was in zone 1 has been used at the last step end
// and is overwritten.
void unsatzonmodellklasse::AdvanceFlowTimeZones() {
  const int S = soilZoneCount_;
  for (auto* all : {&zoneFztQd_, &zoneFztQi_})
    for (int t = 0; t <= tracerCount_ && S > 0 && !all->empty(); ++t)
      for (int s = 1; s <= S; ++s) {
        std::vector<ZoneRecord>& zone = FlowTimeZones(*all, t, s);
        const std::size_t last = zone.size() - 1;
        // Must run upwards, so that each zone is read before it is overwritten: sums of 4, 7 and 9
        // become 7, 9 and, with the line after the loop, 0. A downward loop would copy the last
        // zone into all others.
        for (std::size_t z = 2; z <= last; ++z) {
          zone[z - 1].weightSum = zone[z].weightSum;
          zone[z - 1].valueSum = zone[z].valueSum;
          zone[z - 1].factorWeightedSum = zone[z].factorWeightedSum;
        }
        // Nothing enters from beyond the longest travel time. In a subbasin with a single zone the
        // loop does nothing, and this line alone empties the zone for the new step.
        zone[last].weightSum = zone[last].valueSum = zone[last].factorWeightedSum = 0.0;
      }
}

// Empties the tables for the new step. ConcentrateRunoff and MixTracers leave finished results in
// the records, and these must be gone before new sums are added.
void unsatzonmodellklasse::ResetStepStatistics() {
  const auto reset = [](SubbasinStatistics& statistics) {
    if (statistics.table) statistics.table->ResetZones();
  };
  for (StatisticsLine line : {kGwstandStatistics, kGwnStatistics, kMacroStatistics, kSubstepsStatistics,
                              kInfiltStatistics, kSb1Statistics, kSb2Statistics})
    reset(statisticsTables_[line]);
  reset(glacierResizingStatistics_);
  for (StatisticsLine line : {kRootStatistics, kInfexStatistics, kQdStatistics, kQiStatistics, kQbStatistics})
    reset(statisticsTables_[line]);
  // The QB records carry the step's base flow to Qg also when their table
  // is off, which resets nothing.
  ZoneRecord* const qb = statisticsTables_[kQbStatistics].zones;
  // ReduceStepRecords adds to these records rather than setting them, so last step's base flow
  // would otherwise be counted again.
  for (int s = 0; s <= soilZoneCount_; ++s) qb[s].weightSum = qb[s].valueSum = qb[s].factorWeightedSum = 0.0;
  if (groundwaterActive_) {
    reset(riverInfiltration_.statistics);
    reset(riverExfiltration_.statistics);
  }
  for (StatisticsLine line : {kQgStatistics, kQdrainStatistics, kPondStatistics}) reset(statisticsTables_[line]);
  // Starts at 1 because index 0 stands for the water itself, which has its own tables.
  for (std::size_t t = 1; t < tracers_.size(); ++t) reset(tracers_[t].statistics);
  if (heat_.on > 0) reset(thawDepthStatistics_);
}

// Has to run once before the sub-steps. It sets up on first use what they read, then advances the
// zones before new runoff is added: runoff added first would be moved along at once and arrive a
// step early.
void unsatzonmodellklasse::UnsatStepBegin(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                          std::int64_t month, std::int64_t year, std::int32_t) {
  if (moduleOn_ == 0) return;
  // The zones come with the tracer set-up; a run without it still needs them.
  if (maxzeit_.empty()) ComputeFlowTimeZones();
  BindStepGrids();
  // Filled once from the first of the three values kept per subbasin in glacierShares_. Afterwards
  // a flag can be raised by AccumulateCell but is not taken back, even if the glacier melts away.
  if (glacierFlags_.empty()) {
    glacierFlags_.assign(static_cast<std::size_t>(soilZoneCount_) + 1, 0);
    for (int s = 1; s <= soilZoneCount_ && !glacierShares_.empty(); ++s)
      glacierFlags_[static_cast<std::size_t>(s)] = glacierShares_[static_cast<std::size_t>(s) * 3] > 0.0;
  }
  // Kept for the step end, which ignores its own date arguments and labels all lines with the date
  // of the step's begin.
  stepDate_ = {minute, hour, day, month, year};
  LogModuleStep(minute, hour, day, month, year, nullptr, optionTags_.c_str());
  // The initial temperatures are set at the first step rather than at set-up, and the pending flag
  // keeps later steps from overwriting the computed state.
  if (heat_.on > 0 && temperaturesPending_) {
    InitSoilTemperatureRows();
    temperaturesPending_ = false;
  }
  if (heat_.on > 0 && snow_.temperaturesPending) {
    InitSnowLayerRows();
    snow_.temperaturesPending = false;
  }
  AdvanceFlowTimeZones();
  ResetStepStatistics();
  if (glacierResizingStatistics_.table != nullptr && glacierOldGrid_ != nullptr) BookGlacierResizing();
  PrepareReinfiltrationSums();
  BroadcastSubbasinRecords();
}

// Books the water that changes sides when the glacier grid changes between two steps. The result
// per cell is used by AccumulateCell in each sub-step that follows.
void unsatzonmodellklasse::BookGlacierResizing() {
  const int first = firstOwnRow_, last = lastOwnRow_, ncols = ncols_;
  const std::size_t size = static_cast<std::size_t>(std::max(last - first + 1, 0)) * static_cast<std::size_t>(ncols);
  // Limited to 0 to 1 so that nodata or rounding in the glacier grid cannot book more than a
  // cell's whole content.
  const auto shareOf = [this](int r, int c) { return std::clamp(glacierGrid_[r][c], 0.0, 1.0); };
  // The first call has no earlier share to compare with: it stores the present ones and books
  // nothing.
  if (glacierShareBefore_.size() != size) {
    glacierShareBefore_.assign(size, 0.0);
    glacierResizing_.assign(size, 0.0);
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (IsOwnSoilCell(r, c))
          glacierShareBefore_[static_cast<std::size_t>(r - first) * static_cast<std::size_t>(ncols) +
                              static_cast<std::size_t>(c - 1)] = shareOf(r, c);
    return;
  }
  // The column and the pond hold their water per area of the free share:
  // the share that changes side takes its water along. A wholly glaciated
  // column is not computed, its "SB_2_grid" not written: the water is
  // that of its contents, as the row worker sums it.
  GridPoolEntry* pool = GridPoolArray();
  const int pondSlot = FindGrid("ponding_storage", true);
  // Ponded water counts only if ponding is in use, which the capacity grid tells.
  double** const pond = pondSlot != 0 && FindGrid("max_ponding_storage", true) != 0 ? pool[pondSlot].data : nullptr;
  double** const soilTypes = pool[RequireGrid("soil_types")].data;
  const SoilRecord* const table = soilTable_;
  const std::int32_t entries = std::max(table[0].code, 0);
  constexpr double kWholeColumn = 9999.0;  // m, below every profile
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      const std::size_t i =
          static_cast<std::size_t>(r - first) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(c - 1);
      // Cleared before the tests below, or a cell whose share stays the same would book last
      // step's change again.
      glacierResizing_[i] = 0.0;
      if (!IsOwnSoilCell(r, c)) continue;
      const double before = glacierShareBefore_[i], now = shareOf(r, c);
      if (before == now) continue;
      const std::int32_t soil = EntryIndexOf(soilTypes[r][c], entries);
      // The factor of 1000 turns metres of water into millimetres. A cell whose soil type is not
      // in the table counts with an empty column but still with its pond.
      const double column = soil != 0 ? 1000.0 * IntegrateColumnRange(table[soil], theta_[r][c], 0.0, kWholeColumn, 1)
                                      : 0.0;
      const double water = column + (pond != nullptr ? pond[r][c] : 0.0);
      // Positive when the glacier shrinks and the free share grows: from 0.6 to 0.5 with 300 mm in
      // column and pond it books 30 mm, and the opposite change books -30 mm.
      glacierResizing_[i] = (before - now) * water;
      glacierShareBefore_[i] = now;
    }
  }
}

// The order is fixed: cells are exchanged, rows computed, results returned, master states copied,
// and only then are the sums and point rows taken, so that they see the final values of the
// sub-step.
void unsatzonmodellklasse::UnsatSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                        std::int64_t month, std::int64_t year, std::int32_t subStep) {
  if (moduleOn_ == 0) return;
  const bool exchangeCells = interactionParameter_ > 1;
  int firstRow = firstOwnRow_;
  if (exchangeCells) {
    ExchangeReinfiltrationCells();
    if (exchange::IsMpiBuild()) exchange::Barrier();
    // Cells received from other processes are placed in the row above the own ones, so the row
    // worker has to start one row earlier to compute them.
    if (reinfiltration_.gridCount != 0) firstRow = firstOwnRow_ - 1;
    if (exchange::IsMpiBuild()) exchange::Barrier();
  }
  try {
    // Own link cells sent away are computed by the link's holder only, else
    // their river water would be booked twice.
    RunRowWorkers({minute, hour, day, month, year}, subStep, firstRow, lastOwnRow_,
                  exchangeCells && reinfiltration_.active);
  } catch (...) {
    // The received cells must leave the row above again also when a row worker fails, before the
    // error is passed on.
    SwapOutRowZeroCells();
    throw;
  }
  if (exchangeCells) {
    ReturnReinfiltrationCells();
    CarryControlPointRows({minute, hour, day, month, year});
  }
  if (responseUnitSwitch_ != 0 && responseUnitGrid_ != nullptr && masterResponseUnitGrid_ != nullptr) {
#pragma omp parallel for schedule(runtime)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) CopyHruMasterState(r);
  }
  AccumulateSubStep();
  BufferSubStepPointRows({minute, hour, day, month, year});
  // Must follow AccumulateSubStep. That step weights the flows by the free share itself, while
  // this call multiplies the grids by it; in the reverse order the share would be applied twice.
  if (couplingFlag_ != 0) HandOverPartlyGlaciatedRunoff();
}

// Turns the flows of partly glaciated cells from values per free area into values per whole cell,
// in place, for the coupled model. It may run only once per sub-step, as each run scales the grids
// again.
void unsatzonmodellklasse::HandOverPartlyGlaciatedRunoff() {
  if (glacierGrid_ == nullptr) return;
  const RowGrids& w = *rowGrids_;
  // The water input grid holds the whole step's amount, so a sub-step takes the n-th part; the
  // lower bound avoids a division by 0.
  const double n = std::max(subStepCount_, 1);
  // A glacier with a snow cover of its own hands its share's outflow on
  // through the snow model.
  const bool runsOff = !glacierSnowCover_;
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const double share = glacierGrid_[r][c];
      // Cells without a glacier need no scaling, and wholly glaciated ones are left as they are. A
      // nan share fails both comparisons and is skipped too.
      if (!(share > 0.0 && share < 1.0) ||
          !IsOwnBasinCell(soilZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c))
        continue;
      const double u = 1.0 - share;
      // With a glacier share of 0.25, a direct flow of 4, an input of 8 and 4 sub-steps this gives
      // 0.75 * 4 + 0.25 * 8 / 4 = 3.5.
      w.directflow[r][c] = u * w.directflow[r][c] + (runsOff ? share * w.feed.waterInput[r][c] / n : 0.0);
      w.interflow[r][c] *= u;
    }
}

// Adds the sub-step's results to the step's sums. The cell list is built once and reused; the
// parts are listed anew at each call because they hold pointers and the current number of
// sub-steps.
void unsatzonmodellklasse::AccumulateSubStep() {
  if (!summedCellsFound_) FindSummedCells();
  if (summedCells_.empty()) return;
  PrepareSumParts();
  PrepareStepSums();
  if (omp_get_max_threads() == 1) {
    // One thread: each cell's grids are read once for all parts.
    for (const SummedCell& cell : summedCells_)
      for (const int part : sumParts_) AccumulateCell(cell, part);
    return;
  }
  // Each record belongs to one subbasin: a part of a subbasin is a task of
  // its own, the longest handed out first.
  std::vector<std::pair<int, int>> sumTasks;  // part, subbasin
  // Subbasins form the outer loop, so the tasks keep the order of decreasing size. Dynamic
  // scheduling then starts with the longest, and short ones fill the gaps at the end. No two tasks
  // write the same record, so the sums need no locks.
  for (const int s : subbasinsByCells_)
    for (const int part : sumParts_) sumTasks.emplace_back(part, s);
  const auto tasks = static_cast<int>(sumTasks.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < tasks; ++k) {
    const auto [part, s] = sumTasks[static_cast<std::size_t>(k)];
    const auto first = static_cast<std::ptrdiff_t>(subbasinCells_[static_cast<std::size_t>(s)]);
    const auto last = static_cast<std::ptrdiff_t>(subbasinCells_[static_cast<std::size_t>(s) + 1]);
    for (auto cell = summedCells_.begin() + first; cell != summedCells_.begin() + last; ++cell)
      AccumulateCell(*cell, part);
  }
}

void unsatzonmodellklasse::FindSummedCells() {
  summedCells_.clear();
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const bool ranged = rowColumnRange_ != nullptr && r >= 1 && r <= nrows_;
    // The column range of a row narrows the search where one is given; it is cut to the grid
    // because its ends may lie outside.
    const int firstColumn = ranged ? std::max(rowColumnRange_[r].first, 1) : 1;
    const int lastColumn = ranged ? std::min(rowColumnRange_[r].last, ncols_) : ncols_;
    for (int c = firstColumn; c <= lastColumn; ++c) {
      if (!IsOwnBasinCell(soilZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c)) continue;
      const int s = SubbasinOf(r, c);
      if (s >= 1) summedCells_.push_back({r, c, s});
    }
  }
  // Every record is one subbasin's: grouped by subbasin, each record still
  // takes its cells in row order.
  std::stable_sort(summedCells_.begin(), summedCells_.end(),
                   [](const SummedCell& a, const SummedCell& b) { return a.s < b.s; });
  int subbasins = 0;
  for (const SummedCell& cell : summedCells_) subbasins = std::max(subbasins, cell.s);
  // Counting goes one entry too high on purpose: after the running sum, entry s is the start and
  // entry s + 1 the end of subbasin s. Three cells in subbasin 1 and two in subbasin 2 give counts
  // 0, 0, 3, 2 and then 0, 0, 3, 5.
  subbasinCells_.assign(static_cast<std::size_t>(subbasins) + 2, 0);
  for (const SummedCell& cell : summedCells_) ++subbasinCells_[static_cast<std::size_t>(cell.s) + 1];
  for (std::size_t s = 1; s < subbasinCells_.size(); ++s) subbasinCells_[s] += subbasinCells_[s - 1];
  const auto cellsOf = [&](int s) {
    return subbasinCells_[static_cast<std::size_t>(s) + 1] - subbasinCells_[static_cast<std::size_t>(s)];
  };
  subbasinsByCells_.clear();
  for (int s = 0; s <= subbasins; ++s)
    if (cellsOf(s) > 0) subbasinsByCells_.push_back(s);
  std::stable_sort(subbasinsByCells_.begin(), subbasinsByCells_.end(),
                   [&](int a, int b) { return cellsOf(a) > cellsOf(b); });
  // The list is not built again, so the subbasin and region grids must not change during the run.
  summedCellsFound_ = true;
}

void unsatzonmodellklasse::PrepareSumParts() {
  const RowGrids& w = *rowGrids_;
  const StepGrids& g = *stepGrids_;
  const double N = subStepCount_;
  // The last value is the factor on a cell's result. States take 1, so the step shows their mean
  // over the sub-steps. Flows take the number of sub-steps N, because the mean of N times the flow
  // is the step's total. The order of the rows gives the part numbers below kSummedEntries.
  summedEntries_ = {{
      {&statisticsTables_[kSb1Statistics], g.sb1, 1.0},
      {&statisticsTables_[kSb2Statistics], w.sb2, 1.0},
      {&statisticsTables_[kRootStatistics], w.root, 1.0},
      {&statisticsTables_[kInfexStatistics], w.feed.excess, N},
      {&statisticsTables_[kGwnStatistics], w.recharge, N},
      {&statisticsTables_[kMacroStatistics], w.feed.macropore, N},
      {moduleMethod_ > 2 ? &statisticsTables_[kSubstepsStatistics] : nullptr, w.innerSteps, 1.0},
      {&statisticsTables_[kInfiltStatistics], w.feed.infiltration, N},
      {&statisticsTables_[kGwstandStatistics], g.groundwaterDistance, 1.0},
      {groundwaterActive_ ? &riverInfiltration_.statistics : nullptr, w.riverInfiltration, N},
      {groundwaterActive_ ? &riverExfiltration_.statistics : nullptr, w.riverExfiltration, N},
      {g.pond != nullptr ? &statisticsTables_[kPondStatistics] : nullptr, g.pond, 1.0},
      {g.drainage != nullptr ? &statisticsTables_[kQdrainStatistics] : nullptr, g.drainage, N},
  }};
  sumParts_.clear();
  for (int i = 0; i < kSummedEntries; ++i) {
    const SubbasinStatistics* statistics = summedEntries_[static_cast<std::size_t>(i)].statistics;
    if (statistics != nullptr && statistics->table) sumParts_.push_back(i);
  }
  sumParts_.push_back(kBaseflowSums);
  if (glacierResizingStatistics_.table != nullptr && glacierOldGrid_ != nullptr)
    sumParts_.push_back(kGlacierResizingSums);
  sumParts_.push_back(kDirectRunoffZones);
  sumParts_.push_back(kInterflowZones);
  if (tracerCount_ > 0) sumParts_.push_back(kTracerBaseflowSums);
  if (heat_.on > 0 && thawDepthStatistics_.table) sumParts_.push_back(kThawDepthSums);
}

// Adds one cell to one part's sums. Each ExactSum triple holds the weight, the value times weight
// and factor, and the factor times weight, in the field order that ReduceStepRecords unpacks.
void unsatzonmodellklasse::AccumulateCell(const SummedCell& cell, int part) {
  const int r = cell.r, c = cell.c, s = cell.s;
  const RowGrids& w = *rowGrids_;
  const StepGrids& g = *stepGrids_;
  const double N = subStepCount_;
  // The share the row worker leaves out ("GlacierizedCells" with the dynamic
  // glaciers): the cells it does not compute take none of its results.
  const double share = glacierGrid_ != nullptr ? std::clamp(glacierGrid_[r][c], 0.0, 1.0) : 0.0;
  const double f = relCellArea_ != nullptr ? relCellArea_[r][c] : 1.0;
  const auto at = [r, c](double** grid) { return grid != nullptr ? grid[r][c] : 0.0; };
  const double u = 1.0 - share;

  // The parts that sum by the unglaciated share u and the glaciated share,
  // the latter with a value of 0.
  if (part < kSummedEntries) {
    const SummedEntry& entry = summedEntries_[static_cast<std::size_t>(part)];
    const double value = entry.factor * at(entry.grid);
    // The two calls together give the cell a weight of 1, so the value is spread over the whole
    // cell: 8 on a free share of 0.75 counts as 6.
    if (share < 1.0) entry.statistics->table->AddValue(r, c, s, value, u);
    if (share > 0.0) entry.statistics->table->AddValue(r, c, s, 0.0, share);
    return;
  }
  if (part == kBaseflowSums) {
    // The base flow reaches Qg through the QB record, so it is summed there
    // also when its table writes no file: mm per step, each sub-step's rate
    // taken as the step's. Irrigation from the groundwater has left the
    // column besides it (AdvanceCell).
    const double baseflow = groundwaterActive_ ? N * at(w.riverExfiltration) : BaseflowOfStep(at(g.baseflow));
    ExactSum* qb = BaseflowSums(0, s);
    // A nodata cell area counts as 1, so the cell keeps its place in the mean.
    const double factor = f > kRelCellAreaNodata ? f : 1.0;
    const auto add = [&](double weight, bool glaciated) {
      qb[0] += weight;
      qb[2] += factor * weight;
      qb[1] += weight * (glaciated ? 0.0 : baseflow) * factor;
    };
    if (share < 1.0) add(u, false);
    if (share > 0.0) add(share, true);
    return;
  }
  if (part == kGlacierResizingSums) {
    // The same value at every sub-step: the step's mean books it once.
    const double resizing =
        glacierResizing_[static_cast<std::size_t>(r - firstOwnRow_) * static_cast<std::size_t>(ncols_) +
                         static_cast<std::size_t>(c - 1)];
    // Both shares take the same value, unlike the parts above, because BookGlacierResizing has
    // already multiplied the water by the change of share: it refers to the whole cell.
    if (share < 1.0) glacierResizingStatistics_.table->AddValue(r, c, s, resizing, u);
    if (share > 0.0) glacierResizingStatistics_.table->AddValue(r, c, s, resizing, share);
    return;
  }

  // ComputeFlowTimeZones leaves at least 1 here for each subbasin or stops the run. std::clamp
  // needs that, as its upper bound must not lie below the lower one.
  const auto zones = static_cast<int>(maxzeit_[static_cast<std::size_t>(s)]);
  const auto zoneOf = [&](bool coupled) {
    const int z = flowTimes_ != nullptr && !coupled ? static_cast<int>(flowTimes_[r][c]) : 1;
    return static_cast<std::size_t>(std::clamp(z, 1, zones));
  };
  if (part == kDirectRunoffZones || part == kInterflowZones) {
    const int kind = part == kDirectRunoffZones ? 0 : 1;
    if (share < 1.0) {
      // With coupling the runoff of the free share goes straight to zone 1 and is not delayed by
      // its travel time. The glaciated share below keeps its travel time either way.
      const std::size_t z = zoneOf(couplingFlag_ != 0);
      const double Q = kind == 0 ? at(w.directflow) : at(w.interflow);
      ExactSum* zone = FlowTimeSums(kind, 0, s, z);
      zone[0] += u;
      // The factor N makes the zone's mean a total over the step: flows of 1, 0, 2 and 1 in four
      // sub-steps sum to 16 against a weight of 4, which gives 4. The sum thus matches the water
      // that left the cell.
      zone[1] += N * u * f * Q;
      zone[2] += u * f;
      for (int k = 1; k <= tracerCount_; ++k) {
        const TracerRecord& tracer = tracers_[static_cast<std::size_t>(k)];
        double** concentration = kind == 0 ? tracer.directRunoffConcentration : tracer.interflowConcentration;
        const double q = at(concentration);
        ExactSum* load = FlowTimeSums(kind, k, s, z);
        load[0] += u * Q;
        // The tracer records are weighted by water, so their mean is a concentration: for an
        // evaporating tracer, 2 with a flow of 3 and 5 with a flow of 1 give (6 + 5) / 4 = 2.75.
        // For the others q is summed as an amount and divided by the same water.
        load[2] += u * f * Q;
        // A concentration, weighted by the water it comes with: not summed
        // over the sub-steps as the water is.
        load[1] += tracerDescriptors_[k].evaporating == 1 ? u * f * q * Q : u * f * q;
      }
    }
    if (share > 0.0) {
      // A glacier that forms during the run keeps the snow model's glacier
      // runoff in the subbasin's total.
      if (kind == 0) glacierFlags_[static_cast<std::size_t>(s)] = 1;
      ExactSum* zone = FlowTimeSums(kind, 0, s, zoneOf(false));
      zone[0] += share;
      zone[2] += share * f;
      // The column does not take the rain and melt of the glaciated share:
      // they run off directly, the sub-step's part of the step's input.
      if (kind == 0 && !glacierSnowCover_) zone[1] += share * f * at(waterInputGrid_);
    }
    return;
  }
  if (part == kTracerBaseflowSums) {
    if (!(share < 1.0)) return;
    for (int k = 1; k <= tracerCount_; ++k) {
      const TracerRecord& tracer = tracers_[static_cast<std::size_t>(k)];
      const double b = groundwaterActive_ ? at(w.riverExfiltration) : at(g.baseflow);
      // Cells from which no groundwater leaves to the river add nothing to the load and would only
      // dilute the mean.
      if (groundwaterActive_ && !(b > 0.0)) continue;
      const double q = tracer.storage != nullptr ? tracer.storage[r][c][TracerLevelLayer(r, c)] : 0.0;
      ExactSum* zone = BaseflowSums(k, s);
      // An evaporating tracer is weighted by the base flow it comes with, the others by area
      // alone.
      if (tracerDescriptors_[k].evaporating == 1) {
        zone[0] += u * b;
        zone[1] += u * f * q * b;
        zone[2] += u * f * b;
      } else {
        zone[0] += u;
        zone[1] += u * f * q;
        zone[2] += u * f;
      }
    }
    return;
  }
  // Weighted with 1 and not with the free share: a partly glaciated cell counts fully, a wholly
  // glaciated one not at all.
  if (part == kThawDepthSums && share < 1.0) thawDepthStatistics_.table->AddValue(r, c, s, at(g.thawDepthTMod), 1.0);
}

// The next sub-step's river cells start from the whole river again; what
// this one took is in the step's exact sums.
void unsatzonmodellklasse::AverageSubbasinRecords() {
  if (moduleOn_ == 0 || !riverflowTable_) return;
  for (int s = 0; s <= soilZoneCount_; ++s) riverflowTable_[static_cast<std::size_t>(s)].reinfiltration = 0.0;
}

// The step's mean reinfiltration per subbasin: the sum of every sub-step's
// cells over all processes (on process 0; the others keep their own), over
// the sub-steps.
void unsatzonmodellklasse::ReduceSubbasinRecords() {
  if (moduleOn_ == 0 || !riverflowTable_) return;
  const double N = std::max(subStepCount_, 1);
  // Called again here so that each process enters the reduction with an array of the same length,
  // whether or not it gathered anything.
  PrepareReinfiltrationSums();
  if (processCount_ > 1) exchange::ReduceExactSums(reinfiltrationSums_.data(), static_cast<int>(reinfiltrationSums_.size()), false);
  for (int s = 0; s <= soilZoneCount_; ++s) {
    riverflow_table& record = riverflowTable_[static_cast<std::size_t>(s)];
    record.reinfiltration = reinfiltrationSums_[static_cast<std::size_t>(s)].Value() / N;
  }
  // Cleared after use, since the sub-steps of the next step add to the same array.
  std::fill(reinfiltrationSums_.begin(), reinfiltrationSums_.end(), ExactSum{});
}

void unsatzonmodellklasse::PrepareReinfiltrationSums() {
  const std::size_t size = static_cast<std::size_t>(std::max(soilZoneCount_, 0)) + 1;
  // Assigned only when the size changes, so a repeated call within a step keeps the sums gathered
  // so far.
  if (reinfiltrationSums_.size() != size) reinfiltrationSums_.assign(size, ExactSum{});
}

void unsatzonmodellklasse::PrepareStepSums() {
  const std::size_t tables = zoneFztQd_.size();
  stepSumOffsets_.assign(tables + 1, 0);
  // Offsets of the tables in the flat array of sums. For two subbasins with 4 and 3 zone records
  // and no tracers the offsets are 0, 0, 4 and 7, as index 0 has no zones.
  for (std::size_t i = 0; i < tables; ++i) stepSumOffsets_[i + 1] = stepSumOffsets_[i] + zoneFztQd_[i].size();
  flowTimeRecords_ = stepSumOffsets_[tables];
  const std::size_t baseflowRecords = static_cast<std::size_t>(tracerCount_ + 1) * static_cast<std::size_t>(soilZoneCount_ + 1);
  // Three sums per record, two kinds of runoff plus the base flow. In the same example these are 3
  // * (2 * 7 + 3) = 51 sums.
  const std::size_t size = 3 * (2 * flowTimeRecords_ + baseflowRecords);
  // This runs in each sub-step, so an array of the right size must keep its contents, or the
  // earlier sub-steps would be lost.
  if (stepSums_.size() != size) stepSums_.assign(size, ExactSum{});
}

// The step's sums of all processes join process 0's records (the flow-time
// zones there carry them on; the other processes keep none).
void unsatzonmodellklasse::ReduceStepRecords() {
  // A process without cells of its own leaves AccumulateSubStep before the array exists. It still
  // takes part in the reduction and needs the full length.
  PrepareStepSums();
  if (processCount_ > 1) exchange::ReduceExactSums(stepSums_.data(), static_cast<int>(stepSums_.size()), false);
  const auto add = [](ZoneRecord& record, const ExactSum* sums) {
    // Added and not assigned: a zone already holds the water that moved down from the zone above
    // it at the step begin.
    record.weightSum += sums[0].Value();
    record.valueSum += sums[1].Value();
    record.factorWeightedSum += sums[2].Value();
  };
  if (processNumber_ == 0) {
    for (int kind = 0; kind < 2; ++kind)
      for (int t = 0; t <= tracerCount_ && !zoneFztQd_.empty(); ++t)
        for (int s = 1; s <= soilZoneCount_; ++s) {
          std::vector<ZoneRecord>& zones = FlowTimeZones(kind == 0 ? zoneFztQd_ : zoneFztQi_, t, s);
          for (std::size_t z = 0; z < zones.size(); ++z) add(zones[z], FlowTimeSums(kind, t, s, z));
        }
    for (int s = 0; s <= soilZoneCount_; ++s) add(statisticsTables_[kQbStatistics].zones[s], BaseflowSums(0, s));
    // The tracers' base-flow loads are mixed on process 0 from the totals.
    for (int t = 1; t <= tracerCount_ && static_cast<std::size_t>(t) < tracers_.size(); ++t)
      if (ZoneRecord* zones = tracers_[static_cast<std::size_t>(t)].statistics.zones)
        for (int s = 0; s <= soilZoneCount_; ++s) add(zones[s], BaseflowSums(t, s));
  }
  std::fill(stepSums_.begin(), stepSums_.end(), ExactSum{});
  // The subbasins where a glacier appeared on any process.
  std::vector<double> flags(glacierFlags_.begin(), glacierFlags_.end());
  // The maximum acts as a logical or over the processes, so process 0 knows of a glacier that
  // another one found.
  exchange::ReduceToAll(flags.data(), static_cast<int>(flags.size()), exchange::Reduction::kMax);
  for (std::size_t s = 0; s < flags.size(); ++s) glacierFlags_[s] = flags[s] > 0.0;
}

// Runs on process 0, which alone holds the totals, and after ReduceStepRecords has added them. It
// replaces the summed records by the step's final values, which the tables then store.
void unsatzonmodellklasse::ConcentrateRunoff() {
  const double coupled = couplingFlag_ != 0;
  ZoneRecord* qd = statisticsTables_[kQdStatistics].zones;
  ZoneRecord* qi = statisticsTables_[kQiStatistics].zones;
  ZoneRecord* qb = statisticsTables_[kQbStatistics].zones;
  ZoneRecord* qgRecords = statisticsTables_[kQgStatistics].zones;
  for (int s = 1; s <= soilZoneCount_; ++s) {
    if (qg_.rows.empty() || qg_.rows[0] == nullptr || qdd_.rows.empty()) {
      log_ << "FATAL: Qg[" << s << "] not initialized (may be, tracer module not linked? -> programmers error!)"
           << "[end-entry]";
      throw kRunoffArrayMissing;
    }
    // One linear storage: inputs (the zone-1 means) into qIn, outflows into
    // qOut, both per tracer.
    const auto storage = [&](std::vector<std::vector<ZoneRecord>>& all, double k, SubbasinArrays& qIn,
                             SubbasinArrays& qOut, ZoneRecord& record) {
      const double d0 = Mean(FlowTimeZones(all, 0, s)[1]);
      // The part of the old outflow that remains after one step. With coupling it is 0, so the
      // storage passes its input straight through and the delay is switched off.
      const double e = coupled ? 0.0 : std::exp(-timeStep_ / k);
      double* out0 = &qOut.rows[0][s];
      // With e = 0.5, an input of 4 and an earlier outflow of 2 the new outflow is 0.5 * 4 + 0.5 *
      // 2 = 3. The earlier outflow is the storage's only memory, so qOut must keep its values
      // between steps.
      const double Q = d0 * (1.0 - e) + e * *out0;
      qIn.rows[0][s] = d0;
      for (int t = 1; t <= tracerCount_; ++t) {
        const double d = Mean(FlowTimeZones(all, t, s)[1]);
        qIn.rows[static_cast<std::size_t>(t)][s] = d;
        double& out = qOut.rows[static_cast<std::size_t>(t)][s];
        // Mixes the old and the new water by amount. In the example above, old water at 10 and new
        // water at 4 give (0.5 * 2 * 10 + 0.5 * 4 * 4) / 3 = 6. The old outflow is needed for each
        // tracer, so it is overwritten only after this loop.
        out = Q > 0.0 ? (e * *out0 * out + (1.0 - e) * d0 * d) / Q : 0.0;
      }
      *out0 = Q;
      SetRecord(record, Q);
    };
    storage(zoneFztQd_, subbasins_.kelsqd[static_cast<std::size_t>(s)], qd_, qdd_, qd[s]);
    // Base flow passes through no storage here; a negative mean is cut to 0 before it enters the
    // total.
    qbb_.rows[0][s] = std::max(0.0, Mean(qb[s]));
    SetRecord(qb[s], qbb_.rows[0][s]);
    storage(zoneFztQi_, subbasins_.kelsqi[static_cast<std::size_t>(s)], qi_, qii_, qi[s]);
    double& qg = qg_.rows[0][s];
    const double soil = qdd_.rows[0][s] + qii_.rows[0][s] + qbb_.rows[0][s];
    // Where the flag is set, qg already holds the glacier's runoff of this step and the soil's
    // part is added. Elsewhere it must be replaced, or the totals of earlier steps would pile up.
    qg = glacierFlags_[static_cast<std::size_t>(s)] != 0 ? qg + soil : soil;
    SetRecord(qgRecords[s], qg);
  }
}

void unsatzonmodellklasse::FillLayerOneConcentrations(int t) {
  TracerRecord& tracer = tracers_[static_cast<std::size_t>(t)];
  if (tracer.storage == nullptr || tracer.levelConcentration == nullptr) return;
  const bool evaporating = tracerDescriptors_[t].evaporating == 1;
  const SoilRecord* const table = soilTable_;
  const std::int32_t entries = std::max(table[0].code, 0);
  const int first = firstOwnRow_, last = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnSoilCell(r, c)) continue;
      const double content = tracer.storage[r][c][1];
      if (evaporating) {
        tracer.levelConcentration[r][c] = content;
        continue;
      }
      const std::int32_t entry = EntryIndexOf(soilTypeCells_[r][c], entries);
      // A cell whose soil type is not in the table has no layer thickness and keeps its old value.
      if (entry == 0) continue;
      const double theta = theta_[r][c][1];
      // A nearly dry top layer gets the marker value rather than a
      // concentration from a vanishing amount of water.
      tracer.levelConcentration[r][c] =
          theta > 0.0001 ? content / (theta * 1000.0 * table[entry].thickness[1]) : 99999.0;
    }
}

// Needs the runoff and concentrations that ConcentrateRunoff has left in qdd_ and qii_, so it
// comes after it in the step end. All processes fill and write their grids, while the mixing is
// done on process 0.
void unsatzonmodellklasse::MixTracers() {
  for (int t = 1; t <= tracerCount_; ++t) {
    FillLayerOneConcentrations(t);
    WriteRegisteredGrid(tracers_[static_cast<std::size_t>(t)].storageSlot);
    ZoneRecord* records = tracers_[static_cast<std::size_t>(t)].statistics.zones;
    if (processNumber_ == 0)
      for (int s = 1; s <= soilZoneCount_; ++s) {
        const auto T = static_cast<std::size_t>(t);
        const double b = Mean(records[s]);
        qbb_.rows[T][s] = b;
        const double d = qdd_.rows[0][s], i = qii_.rows[0][s], q = qbb_.rows[0][s];
        const double W = d + i + q;
        double& mixed = qg_.rows[T][s];
        // Weighted by the amounts of water: flows of 2, 1 and 1 with concentrations of 10, 4 and 8
        // give 32 / 4 = 8. Without any runoff the result is 0.
        mixed = W > 0.0 ? (d * qdd_.rows[T][s] + q * b + i * qii_.rows[T][s]) / W : 0.0;
        // Weights of 1 make the record's mean equal to the mixed concentration, whatever area the
        // record carries.
        records[s].weightSum = 1.0;
        records[s].factorWeightedSum = 1.0;
        records[s].valueSum = mixed;
      }
    if (tracers_[static_cast<std::size_t>(t)].statistics.table && processNumber_ == 0)
      tracers_[static_cast<std::size_t>(t)].statistics.table->StoreLine(
          stepDate_.year, stepDate_.month, stepDate_.day, stepDate_.hour, stepDate_.minute, 0);
  }
}

void unsatzonmodellklasse::StoreStatisticsLines() {
  // A table stored as is holds process 0's records, the totals.
  const auto store = [&](SubbasinStatistics& statistics, std::int32_t reduce) {
    if (statistics.table && (reduce > 0 || processNumber_ == 0))
      statistics.table->StoreLine(stepDate_.year, stepDate_.month, stepDate_.day, stepDate_.hour, stepDate_.minute,
                                  reduce);
  };
  for (StatisticsLine line : {kGwstandStatistics, kGwnStatistics, kInfiltStatistics, kMacroStatistics})
    store(statisticsTables_[line], 1);
  if (moduleMethod_ > 2) store(statisticsTables_[kSubstepsStatistics], 1);
  store(statisticsTables_[kSb1Statistics], 1);
  store(statisticsTables_[kSb2Statistics], 1);
  store(glacierResizingStatistics_, 1);
  store(statisticsTables_[kRootStatistics], 1);
  store(statisticsTables_[kInfexStatistics], 1);
  for (StatisticsLine line : {kQdStatistics, kQiStatistics, kQbStatistics}) store(statisticsTables_[line], 0);
  if (groundwaterActive_) {
    store(riverInfiltration_.statistics, 1);
    store(riverExfiltration_.statistics, 1);
  }
  store(statisticsTables_[kQgStatistics], 0);
  store(statisticsTables_[kQdrainStatistics], 1);
  store(statisticsTables_[kPondStatistics], 1);
  if (heat_.on > 0 && heat_.method > 0) store(thawDepthStatistics_, 1);
}

void unsatzonmodellklasse::WriteStepOutputs() {
  if (!stepOutputsBound_) {
    // The names are resolved at the first step end and the slots reused, so switches changed later
    // in the run have no effect on what is written. The order of the list is the order of writing.
    stepOutputsBound_ = true;
    GridPoolEntry* pool = GridPoolArray();
    // Only the module's own slots: an input grid of the same name is not ours
    // to write. A name the set-up did not register is left out.
    const auto add = [&](const char* name, bool stack) {
      for (int slot : stateSlots_)
        if (pool[slot].shortName && *pool[slot].shortName == name) {
          stepOutputs_.push_back({slot, stack});
          return;
        }
    };
    for (const char* name : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) add(name, false);
    for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) add(name, true);
    for (const char* name : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge",
                             "macropore_infiltration"})
      add(name, false);
    if (moduleMethod_ > 2) add("number_of_substeps", false);
    for (const char* name : {"Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
                             "infiltration_saturation", "directflow", "interflow", "baseflow"})
      add(name, false);
    if (groundwaterActive_)
      for (const RiverExchangeOutputs* river : {&riverInfiltration_, &riverExfiltration_})
        if (river->slot > 0) stepOutputs_.push_back({river->slot, false});
    // The storage grid is written only if its capacity is among the inputs, as without it ponding
    // is not computed.
    if (inputs_.pondCapacity != nullptr) add("ponding_storage", false);
    if (inputs_.drainageDepth != nullptr) add("drainage_flow", false);
    if (heat_.on > 0 && heat_.method > 0) {
      add("Soil_Temperature_Stack", true);
      add("Soil_SE_Stack", true);
      add("ThawDepthTMod", false);
    }
    if (layeredSnow_.on > 0) {
      for (const char* name : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
                               "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                               "SnowLayerThickness", "SnowDensity"})
        add(name, true);
      add("upperIndexSnow", false);
    }
    if (arcVeg_.on > 0) {
      const struct {
        const char* name;
        bool stack;
      } arcVegOutputs[] = {{"ExcessIceFactor", true}, {"AVGDD", false},   {"AVINMAX7DAVG", false},
                           {"AVINHLP", true},         {"AVTDAVG", false}, {"AVINDAVG", false},
                           {"AVSNOWFREE", false}};
      for (const auto& output : arcVegOutputs) add(output.name, output.stack);
    }
  }
  for (const StepOutput& output : stepOutputs_) {
    if (output.stack) WriteRegisteredGrid(output.slot);
    else WriteGridOutputs(output.slot, 1, 0);
  }
}

// The reductions come first, since the runoff on process 0 is built from the totals. The tables
// are stored after it because they take its results, and MixTracers is last because it needs the
// final runoff.
void unsatzonmodellklasse::UnsatStepEnd(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                        std::int32_t) {
  if (moduleOn_ == 0) return;
  if (arcVeg_.on > 0) ArcVegDailyUpdate(stepDate_.minute, stepDate_.hour, stepDate_.day, stepDate_.month);
  ReduceSubbasinRecords();
  ReduceStepRecords();
  if (processNumber_ == 0) ConcentrateRunoff();
  StoreStatisticsLines();
  WriteStepOutputs();
  UpdateFieldCapacityGrids();
  UpdateRelativeMoistureGrid();
  MixTracers();
}
