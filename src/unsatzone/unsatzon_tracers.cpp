// Solutes of the soil column, the river exchange outputs of the groundwater
// coupling and the per-subbasin runoff arrays that other modules share.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/exactsum.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/modtracer.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

namespace {

// The river exchange is written with 16 decimals, as the runoff handed to
// the routing and the routed flow it is held against (tracer tables as every
// module's, kTracerStatisticsPrecision).
constexpr std::int32_t kRiverExchangePrecision = 16;

// path + the first 3 characters of the tracer name + the first 5 of the
// second part + "." + extension.
std::string TracerFile(const std::string& path, const std::string& tracerName, const std::string& part,
                       const std::string& extension) {
  // A text shorter than its limit is used whole. Name "chloride", part "unsatzon" and extension
  // "grd" give path + "chlunsat.grd", while the part "point" stays complete.
  return path + tracerName.substr(0, 3) + part.substr(0, 5) + "." + extension;
}

}  // namespace

// All rows lie in one zeroed block with a spare column 0, so subbasin numbers index it directly.
// With 3 rows and 4 subbasins the block has 15 values and the rows start at 0, 5 and 10. The row
// pointers refer into the block, so it must not be resized without setting them again.
void unsatzonmodellklasse::SubbasinArrays::Allocate(int rowCount, int subbasins) {
  const auto columns = static_cast<std::size_t>(subbasins) + 1;
  values.assign(static_cast<std::size_t>(rowCount) * columns, 0.0);
  rows.resize(static_cast<std::size_t>(rowCount));
  for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = values.data() + row * columns;
}

// Turns the exceptions of the set-up into an error code for the caller: a thrown int becomes the
// code itself, anything else becomes 103. With the module switched off nothing is set up and the
// code is 0.
void unsatzonmodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                             StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  try {
    // The inner block is needed because a handler does not catch what its neighbour throws: a code
    // thrown by AllocationError reaches err only through the outer block.
    try {
      InitUnsatTracers(count, rows, registry, capacity);
    } catch (const std::bad_alloc&) {
      AllocationError(2);
    }
  } catch (int code) {
    err = code;
  } catch (...) {
    err = 103;
  }
}

// The order matters. The tracer records exist before the river exchange stores its groundwater
// pointers in them, the runoff arrays exist before the base flow fills Qg, and the concentrations
// at the groundwater level are set before the base flow weights them. A stored state is read last,
// after the computed start values.
void unsatzonmodellklasse::InitUnsatTracers(std::int32_t count, TracerDescriptor* rows,
                                            StatisticsRegistryEntry* registry, std::int32_t capacity) {
  tracerCount_ = std::max(count, 0);
  ComputeFlowTimeZones();
  if (tracerCount_ > 0) {
    if (rows == nullptr) {
      log_ << "FATAL: no tracer descriptors given to " << moduleName_ << " for " << tracerCount_ << " tracers"
           << "[end-entry]";
      throw 103;
    }
    tracerDescriptors_ = rows;
    // FillInitialTracerContents and SetInitialLevelConcentrations both look up the soil type
    // through this grid, so it is bound before the first tracer is set up.
    soilTypeCells_ = GridPoolArray()[RequireGrid("soil_types")].data;
    // Element 0 stays unused so that the tracer number is the index.
    tracers_.resize(static_cast<std::size_t>(tracerCount_) + 1);
    for (int t = 1; t <= tracerCount_; ++t) SetUpTracer(t, rows[t], registry, capacity);
  }
  if (groundwaterActive_) SetUpRiverExchange(registry, capacity);

  // Row 0 carries the water itself and rows 1 to tracerCount_ the tracers. Row 0 is therefore
  // needed in a run without tracers too.
  const int rowCount = tracerCount_ + 1;
  for (SubbasinArrays* array : {&qg_, &qbb_, &qd_, &qdd_, &qi_, &qii_}) array->Allocate(rowCount, soilZoneCount_);

  SetInitialLevelConcentrations();
  SetInitialBaseflow();
  if (startFromState_ == 1) ReadUnsatStorage();
}

// Prepares one tracer: decay, statistics, input flux, control point file, then the grids it
// registers in the pool. The slots taken are kept in the record, because ReleaseUnsatTracers gives
// back by slot number.
void unsatzonmodellklasse::SetUpTracer(int t, TracerDescriptor& row, StatisticsRegistryEntry* registry,
                                       std::int32_t capacity) {
  TracerRecord& tracer = tracers_[static_cast<std::size_t>(t)];
  if (row.radioactive == 1) {
    // The decay factor applies to one sub-step: a time step of 60 with 4 sub-steps gives 15. The
    // lower bound of 1 avoids a division by 0.
    const double subStepMinutes = timeStep_ / std::max(subStepCount_, 1);
    tracer.decayFactor = TracerDecayFactor(subStepMinutes, row.half_time);
    // The row belongs to the caller's table, so the factor becomes visible to whoever reads that
    // table later.
    row.decay_factor = tracer.decayFactor;
  }

  tracer.statisticsFileName = TracerFile(row.path, row.name, moduleName_, row.statext);
  const std::string headerText = "tracer concentration for tracer " + std::to_string(t) + " (" + row.name + ") ";
  CreateSubbasinStatistics(tracer.statistics, tracer.statisticsFileName, row.statcode, kTracerStatisticsPrecision,
                           headerText, registry, capacity);

  const std::string flux = "concflux_tracer_" + std::to_string(t) + "_";
  const std::string sources[] = {flux + "interception_model", flux + "snow_model", flux + "irrigation",
                                 flux + "input"};
  tracer.inputFlux = GridPoolArray()[RequireOneOfFourGrids(sources[0].c_str(), sources[1].c_str(),
                                                           sources[2].c_str(), sources[3].c_str())]
                         .data;

  CreateTracerPointFile(t, headerText, row);

  GridPoolEntry* pool = GridPoolArray();
  // Slot 0 is skipped, and a slot counts as free when its short name is absent or empty. The bound
  // is tested first, so the entry at kGridPoolFullSlot is not read, and reaching it means the pool
  // is full.
  int slot = 1;
  while (slot < kGridPoolFullSlot && pool[slot].shortName && !pool[slot].shortName->empty()) ++slot;
  if (slot >= kGridPoolFullSlot) {
    log_ << "FATAL: no free grid left. please contact the author to set the number of grids to a larger value "
         << kGridPoolFullSlot << "[end-entry]";
    throw 12;
  }
  // The name must be set before the contents are filled, since a start from a stored state reads
  // this very file.
  tracer.storageFileName = TracerFile(row.path, row.name, moduleName_, row.gridext);
  FillInitialTracerContents(tracer, row);
  const auto [first, last] = HeldRows();
  RegisterGrid(slot, tracer.storageFileName, tracer.levelConcentration, tracer.storage, soilLayerCount_,
               "concstor_tracer_" + std::to_string(t) + "_" + moduleName_, row.gridcode, first, last);
  pool[slot].integerMark = 1;
  tracer.storageSlot = slot;
  // This flux is optional: without such a grid the pointer is null, whereas the input flux above
  // must be found in one of its four grids.
  const int siltingUp = FindGrid("concflux_tracer_" + std::to_string(t) + "_SiltingUpModel");
  tracer.siltingUpFlux = siltingUp > 0 ? pool[siltingUp].data : nullptr;

  // Normally the two slots right after the storage entry; a used slot there
  // is never overwritten.
  const std::string qdName = "_CONC_QD_" + std::to_string(t) + "_";
  tracer.directRunoffConcentration = NewPreparedGrid();
  tracer.directRunoffSlot = FreeStateSlotFrom(slot + 1);
  RegisterGrid(tracer.directRunoffSlot, qdName, tracer.directRunoffConcentration, nullptr, 0, qdName, 0, first,
               last);
  const std::string qiName = "_CONC_QI_" + std::to_string(t) + "_";
  tracer.interflowConcentration = NewPreparedGrid();
  tracer.interflowSlot = FreeStateSlotFrom(tracer.directRunoffSlot + 1);
  RegisterGrid(tracer.interflowSlot, qiName, tracer.interflowConcentration, nullptr, 0, qiName, 0, first, last);
}

// Only a process that holds the control point creates the file. Elsewhere tracerPoints_ stays
// empty, so the flush at the end has nothing to go through.
void unsatzonmodellklasse::CreateTracerPointFile(int t, const std::string& headerText, const TracerDescriptor& row) {
  if (!HoldsControlPoint()) return;
  const int r = controlRow_, c = controlColumn_;
  if (tracerPoints_.empty()) tracerPoints_.resize(static_cast<std::size_t>(tracerCount_) + 1);
  PointBuffer& point = tracerPoints_[static_cast<std::size_t>(t)];
  // One element more than there are layers, because values are indexed from layer 1 and
  // FlushPointRows is given the range 1 to soilLayerCount_.
  point.Allocate(soilLayerCount_ + 1);
  point.fileName = TracerFile(row.path, row.name, "point", row.statext);

  std::FILE* file = std::fopen(point.fileName.c_str(), "w");
  if (file == nullptr) {
    log_ << "FATAL: error opening tracer concentration file " << point.fileName << "[end-entry]";
    throw 65;
  }
  // The first layer's index directly follows the cell: for row 5, column 7 and two layers the line
  // ends in "[5][7][1]", a tab, "[2]" and a tab.
  std::string header = "YY\tMM\tDD\tHH\t" + headerText + "[" + std::to_string(r) + "][" + std::to_string(c) + "]";
  for (int l = 1; l <= soilLayerCount_; ++l) header += "[" + std::to_string(l) + "]\t";
  header += "\n";
  const bool written = std::fputs(header.c_str(), file) >= 0;
  // The close comes first in the condition so that it happens even after a failed write. Its
  // result counts too, as buffered text may reach the disk only here.
  if (std::fclose(file) != 0 || !written) {
    log_ << "FATAL: error writing tracer concentration file " << point.fileName << "[end-entry]";
    throw 65;
  }
}

int unsatzonmodellklasse::TracerLevelLayer(int r, int c) const {
  // Level 0 means no table was found in the column; layer 0 is no soil
  // layer, so the column then counts as groundwater from layer 1.
  const int level = static_cast<int>(groundwaterLevel_[r][c]);
  // The result is a valid layer index if there is at least one layer. With 10 layers a level of
  // 3.7 gives 3 and a level of 12 gives 10.
  return std::clamp(level, 1, soilLayerCount_);
}

// Allocates the layer stack and the level grid of a tracer and fills the stack, from the state
// file or from the descriptor's start values. Cells that are not own soil cells or have no soil
// table entry keep nodata in a computed start.
void unsatzonmodellklasse::FillInitialTracerContents(TracerRecord& tracer, const TracerDescriptor& row) {
  const auto held = HeldRows();
  const int first = held.first, last = held.second;
  const int layers = soilLayerCount_;
  tracer.storage = Alloc3DMatrix(first, last, 1, ncols_, layers, nrows_);
  tracer.levelConcentration = NewPreparedGrid();
  double*** const storage = tracer.storage;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c)
      for (int k = 1; k <= layers; ++k) storage[r][c][k] = nodata_;

  if (startFromState_ == 1) {
    // Contents as they stand in the file.
    ReadLayerStackInto(tracer.storageFileName, storage, layers, " levels, it must be ", "");
    return;
  }

  const SoilRecord* const table = soilTable_;
  // Element 0 of the soil table holds the number of entries in its code; the entries themselves
  // start at 1, so 0 can mean "no entry".
  const std::int32_t entries = std::max(table[0].code, 0);
  double** const soilTypes = soilTypeCells_;
  double*** const theta = theta_;
  const bool evaporating = row.evaporating == 1;
  const double soilValue = row.soilini, groundwaterValue = row.gwini;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      const std::int32_t entry = IsOwnSoilCell(r, c) ? EntryIndexOf(soilTypes[r][c], entries) : 0;
      if (entry == 0) continue;
      const SoilRecord& soil = table[entry];
      const int level = TracerLevelLayer(r, c);
      for (int l = 1; l <= layers; ++l) {
        // With the level in layer 4, layers 1 to 3 get the soil value and layer 4 and all below it
        // the groundwater value.
        const double value = l < level ? soilValue : groundwaterValue;
        // An evaporating tracer is stored as a concentration, any other as a load. Water content
        // 0.3, thickness 0.1 and value 2 give 1000 * 0.3 * 0.1 * 2 = 60.
        // SetInitialLevelConcentrations undoes this with the same product, so the two must change
        // together.
        storage[r][c][l] = evaporating ? value : 1000.0 * theta[r][c][l] * soil.thickness[l] * value;
      }
    }
  }
}

// Gives a grid over the held rows, 0 in own soil cells and nodata elsewhere. The caller owns it
// and has to free it with the same row bounds.
double** unsatzonmodellklasse::NewPreparedGrid() {
  const auto [first, last] = HeldRows();
  double** grid = matrix(first, last, 1, ncols_, nrows_);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) grid[r][c] = IsOwnSoilCell(r, c) ? 0.0 : nodata_;
  return grid;
}

// Binds the grids of the coupling and creates the two exchange outputs. It needs the tracer
// records, and it must run before the level concentrations are set, because those are also written
// to the groundwater grids bound here.
void unsatzonmodellklasse::SetUpRiverExchange(StatisticsRegistryEntry* registry, std::int32_t capacity) {
  GridPoolEntry* pool = GridPoolArray();
  if (interactionParameter_ != 0) {
    riverDepth_ = pool[RequireGrid("river_depth")].data;
    riverWidth_ = pool[RequireGrid("river_width")].data;
    riverLinkCodes_ = pool[RequireGrid("river_links")].data;
    colmation_ = pool[RequireGrid("kolmation")].data;
  }
  // The reference member lets the loops below fill the module's own output records although the
  // table is constant.
  struct Table {
    RiverExchangeOutputs& outputs;
    StatisticsLine line;
    const char* header;
    const char* grid;
    OutputLine gridLine;
  };
  const Table tables[] = {
      {riverInfiltration_, kGwinStatistics, "re-infiltration from rivers [mm per Zone]", "river_infiltration",
       kRiverInfiltrationGrid},
      {riverExfiltration_, kGwexStatistics,
       "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", "river_exfiltration",
       kRiverExfiltrationGrid}};
  for (const Table& table : tables) {
    const NamedOutput& statistics = statisticsLines_[table.line];
    CreateSubbasinStatistics(table.outputs.statistics, statistics.fileName, statistics.code, kRiverExchangePrecision,
                             table.header, registry, capacity);
  }
  const auto [first, last] = HeldRows();
  int slot = FreeStateSlotFrom(1);
  for (const Table& table : tables) {
    const NamedOutput& output = outputLines_[table.gridLine];
    table.outputs.grid = NewPreparedGrid();
    RegisterGrid(slot, output.fileName, table.outputs.grid, nullptr, 0, table.grid, output.code, first, last);
    table.outputs.slot = slot;
    // The search goes on behind the slot just registered, so the second output cannot take the
    // first one's place.
    slot = FreeStateSlotFrom(slot + 1);
  }

  for (int t = 1; t <= tracerCount_; ++t)
    tracers_[static_cast<std::size_t>(t)].groundwaterLayer1 =
        pool[RequireGrid("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow")].data;
  aquiferThickness_ = pool[RequireGrid("aquifer_thickness_1")].data;
  // One record per subbasin plus element 0, all value-initialized. BroadcastSubbasinRecords sends
  // the same number of records.
  riverflowTable_ = std::make_unique<riverflow_table[]>(static_cast<std::size_t>(soilZoneCount_) + 1);
  groundwaterStorageCoeff_ = pool[RequireGrid("gw_storage_coeff_1")].data;
}

// Derives each cell's concentration in the layer of the groundwater level from the layer contents,
// whether these were computed or read from a state file. Skipped cells keep what NewPreparedGrid
// gave them.
void unsatzonmodellklasse::SetInitialLevelConcentrations() {
  if (tracerCount_ == 0) return;
  const auto held = HeldRows();
  const int first = held.first, last = held.second;
  const SoilRecord* const table = soilTable_;
  const std::int32_t entries = std::max(table[0].code, 0);
  double** const soilTypes = soilTypeCells_;
  double*** const theta = theta_;
  for (int t = 1; t <= tracerCount_; ++t) {
    TracerRecord& tracer = tracers_[static_cast<std::size_t>(t)];
    const TracerDescriptor& row = tracerDescriptors_[t];
    const bool evaporating = row.evaporating == 1;
    const double maxConcentration = row.max_conc;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r) {
      for (int c = 1; c <= ncols_; ++c) {
        const std::int32_t entry = IsOwnSoilCell(r, c) ? EntryIndexOf(soilTypes[r][c], entries) : 0;
        if (entry == 0) continue;
        const int k = TracerLevelLayer(r, c);
        double concentration = tracer.storage[r][c][k];
        if (!evaporating) {
          // A dry layer holds no solution: its concentration counts as 0.
          const double water = 1000.0 * theta[r][c][k] * table[entry].thickness[k];
          // The load is divided by the layer's water: 60 in 30 gives 2 again.
          concentration = water > 0.0 ? concentration / water : 0.0;
          // A limit of 0 or less means no limit. Only the concentration is cut; the load in
          // storage keeps its amount.
          if (maxConcentration > 0.0 && concentration > maxConcentration) concentration = maxConcentration;
        }
        tracer.levelConcentration[r][c] = concentration;
        if (tracer.groundwaterLayer1 != nullptr) tracer.groundwaterLayer1[r][c] = concentration;
      }
    }
  }
}

// Rounds the zone code and maps it to the subbasin's index. The range is tested before the lookup,
// so a negative nodata value or a code above the maximum gives 0, which stands for no subbasin.
int unsatzonmodellklasse::SubbasinOf(int r, int c) const {
  const long code = std::lround(soilZoneGrid_[r][c]);
  if (code < 0 || code > soilZoneMaxCode_) return 0;
  return soilZoneIndex_[code];
}

// Sets the cells' base flow if no groundwater model supplies it, then gives each subbasin a start
// value in Qg: the area-weighted mean base flow in row 0, and in the tracer rows the mean
// concentration weighted by area and base flow.
void unsatzonmodellklasse::SetInitialBaseflow() {
  const int first = firstOwnRow_, last = lastOwnRow_;
  if (!groundwaterActive_) {
    const std::vector<double>& reduction = subbasins_.baseflowReduction;
    // This value multiplies the distance in the exponent. A factor of 0 gives exp(0) = 1, so the
    // base flow of the step is then the reduction value itself.
    const std::vector<double>& inverseKelsqlat = subbasins_.kelsqlat;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        if (!IsOwnSoilCell(r, c)) continue;
        const auto s = static_cast<std::size_t>(SubbasinOf(r, c));
        // The law gives mm per step; the grid holds the rate.
        baseflow_[r][c] = reduction[s] * std::exp(groundwaterDistance_[r][c] * inverseKelsqlat[s]) /
                          BaseflowOfStep(1.0);
      }
  }

  // The ranking left its weights in the module's records; the tracers'
  // records start cleared.
  ZoneRecord* const zones = soilZones_.get();
  for (int s = 0; s <= soilZoneCount_; ++s) zones[s].weightSum = zones[s].valueSum = zones[s].factorWeightedSum = 0;
  // A subbasin's cells can lie on several processes: its start value is the
  // mean over all of them, so the routing starts alike for any division.
  // Per subbasin the base flow's sums, then each tracer's: exact.
  const auto tracers = static_cast<std::size_t>(std::max(tracerCount_, 0)) + 1;
  // Three sums for each pair of subbasin and tracer, with index 0 for no subbasin and for the
  // water. The offset is 3 * (tracers * s + t): with 2 tracers, tracers is 3, and subbasin 4,
  // tracer 1 starts at 3 * 13 = 39.
  std::vector<ExactSum> sums(3 * tracers * (static_cast<std::size_t>(std::max(soilZoneCount_, 0)) + 1));
  // This loop stays serial because cells of different rows add to the same subbasin's sums.
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnSoilCell(r, c)) continue;
      const int s = SubbasinOf(r, c);
      const double b = BaseflowOfStep(baseflow_[r][c]);
      const double w = relCellArea_ != nullptr ? relCellArea_[r][c] : 1.0;
      // Cells without a subbasin add to block 0, which the loops over subbasins from 1 on leave
      // out.
      ExactSum* zone = &sums[3 * tracers * static_cast<std::size_t>(s)];
      zone[0] += 1.0;
      zone[1] += b * w;
      zone[2] += w;
      for (int t = 1; t <= tracerCount_; ++t) {
        ExactSum* load = zone + 3 * static_cast<std::size_t>(t);
        load[0] += b;
        // Weighting by base flow gives the concentration of the mixed water: flows of 1 and 3 with
        // concentrations 10 and 2 and equal areas give 16 / 4 = 4, not the plain mean 6.
        load[1] += tracers_[static_cast<std::size_t>(t)].levelConcentration[r][c] * b * w;
        load[2] += w * b;
      }
    }
  }
  // The vector's size depends on the tracer and subbasin counts, not on the rows a process owns,
  // so the positions mean the same on every process.
  if (processCount_ > 1) exchange::ReduceExactSums(sums.data(), static_cast<int>(sums.size()), true);
  for (int s = 1; s <= soilZoneCount_; ++s)
    for (int t = 0; t <= tracerCount_; ++t) {
      ZoneRecord& record = t == 0 ? zones[s] : tracers_[static_cast<std::size_t>(t)].statistics.zones[s];
      const ExactSum* total = &sums[3 * (tracers * static_cast<std::size_t>(s) + static_cast<std::size_t>(t))];
      record.weightSum = total[0].Value();
      record.valueSum = total[1].Value();
      record.factorWeightedSum = total[2].Value();
    }
  // A sum of weights of 0, such as a subbasin without cells or without base flow, gives 0 instead
  // of a division by 0. The sums are cleared because the statistics use the same records
  // afterwards.
  const auto mean = [](ZoneRecord& zone) {
    const double value = zone.factorWeightedSum > 0.0 ? zone.valueSum / zone.factorWeightedSum : 0.0;
    zone.weightSum = zone.valueSum = zone.factorWeightedSum = 0.0;
    return value;
  };
  for (int s = 1; s <= soilZoneCount_; ++s) {
    qg_.rows[0][s] = mean(zones[s]);
    for (int t = 1; t <= tracerCount_; ++t)
      qg_.rows[static_cast<std::size_t>(t)][s] = mean(tracers_[static_cast<std::size_t>(t)].statistics.zones[s]);
  }
}

void unsatzonmodellklasse::ReleaseTracerGrids() {
  if (moduleOn_ != 0) ReleaseUnsatTracers();
}

// The point rows are flushed before their buffers go, and each pool entry is released before the
// memory it was registered with. A slot of 0 marks a grid that was not registered.
void unsatzonmodellklasse::ReleaseUnsatTracers(bool writeRows) {
  // These must be the bounds the grids were allocated with.
  const auto [first, last] = HeldRows();
  // A run ended before it was complete writes no further rows.
  if (writeRows && Status() != 0)
    for (std::size_t t = 1; t < tracerPoints_.size(); ++t) FlushPointRows(tracerPoints_[t], 1, soilLayerCount_);
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    TracerRecord& tracer = tracers_[t];
    if (tracer.storageSlot > 0) ReleaseGrid(tracer.storageSlot);
    Free3DMatrix(tracer.storage, first, last);
    FreeMatrix(tracer.levelConcentration, first, last, 1, ncols_);
    if (tracer.statistics.table) tracer.statistics.table->Release();
    for (auto [grid, slot] : {std::pair{tracer.directRunoffConcentration, tracer.directRunoffSlot},
                              std::pair{tracer.interflowConcentration, tracer.interflowSlot}}) {
      if (slot > 0) ReleaseGrid(slot);
      FreeMatrix(grid, first, last, 1, ncols_);
    }
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do. The vectors
  // are then empty, so a second call finds no tracer to release.
  std::vector<TracerRecord>().swap(tracers_);
  std::vector<PointBuffer>().swap(tracerPoints_);
  for (SubbasinArrays* array : {&qg_, &qd_, &qdd_, &qbb_, &qi_, &qii_}) *array = SubbasinArrays{};
  riverflowTable_.reset();
}

// Releases both exchange outputs and resets their records, so that no freed grid or old slot
// number stays behind.
void unsatzonmodellklasse::ReleaseRiverExchange() {
  const auto [first, last] = HeldRows();
  for (RiverExchangeOutputs* outputs : {&riverInfiltration_, &riverExfiltration_}) {
    if (outputs->statistics.table) outputs->statistics.table->Release();
    if (outputs->slot > 0) ReleaseGrid(outputs->slot);
    FreeMatrix(outputs->grid, first, last, 1, ncols_);
    *outputs = RiverExchangeOutputs{};
  }
}

// Gives null when the module is off, which callers must expect, and ends with code 57 when
// Allocate has not run yet or the arrays are already released.
double** unsatzonmodellklasse::RunoffArrayOrThrow(DiagnosticsLog& log, bool moduleOn, SubbasinArrays& array,
                                                  const char* name) {
  if (!moduleOn) return nullptr;
  if (array.rows.empty()) {
    log << "FATAL: " << name << " not initialized (may be, tracer module not linked? -> programmers error!)"
        << "[end-entry]";
    throw 57;
  }
  if (array.rows[0] == nullptr) {
    log << "FATAL: " << name << "[0] not initialized (may be, tracer module not linked? -> programmers error!)"
        << "[end-entry]";
    throw 57;
  }
  return array.Rows();
}

// The four getters hand out the module's own rows, indexed by tracer (0 for the water) and then by
// subbasin. The pointers end with ReleaseUnsatTracers.
double** unsatzonmodellklasse::GetQgArrays() { return RunoffArrayOrThrow(log_, moduleOn_ != 0, qg_, "Qg"); }
double** unsatzonmodellklasse::GetQDArrays() { return RunoffArrayOrThrow(log_, moduleOn_ != 0, qd_, "QD"); }
double** unsatzonmodellklasse::GetQIArrays() { return RunoffArrayOrThrow(log_, moduleOn_ != 0, qi_, "QI"); }
double** unsatzonmodellklasse::GetQBbArrays() { return RunoffArrayOrThrow(log_, moduleOn_ != 0, qbb_, "QBb"); }

// Also null without active groundwater, because only SetUpRiverExchange creates the table.
riverflow_table* unsatzonmodellklasse::GetRiverflowTable() {
  return moduleOn_ != 0 ? riverflowTable_.get() : nullptr;
}

void unsatzonmodellklasse::BroadcastSubbasinRecords() {
  if (moduleOn_ == 0 || !riverflowTable_) return;
  // The records are sent as raw bytes, element 0 included, so riverflow_table has to stay a plain
  // type without pointers or owning members.
  exchange::BroadcastBytes(riverflowTable_.get(),
                           static_cast<std::int64_t>(sizeof(riverflow_table)) * (soilZoneCount_ + 1));
}
