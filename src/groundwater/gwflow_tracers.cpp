// Solutes in the aquifer layers: per tracer and layer a concentration grid
// and a zone table, mixed upwind with the water the heads move at every
// sub-step, and decaying when the tracer is radioactive.

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "groundwater/gwflow.h"

namespace {

// Where an allocation of the tracer set-up fails.
constexpr int kTracerAllocation = 2;

// A text shorter than the length comes back whole, so short tracer or module names simply give
// shorter file names.
std::string Prefix(const std::string& text, std::size_t length) { return text.substr(0, length); }

// The range test comes first and short-circuits, so a slot number outside the pool, such as 0, is
// refused without being used as an index.
bool SlotIsFree(const GridPoolEntry* pool, int slot) {
  return slot >= 1 && slot <= kGridPoolLastSlot && !pool[slot].fileName;
}

}  // namespace

// The inner try turns a failed allocation into a call of AllocationError; the outer one also sees
// an int code thrown from that handler, stores it in err and passes it on. Exceptions of other
// types leave err at 0.
void gwflowclass::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                    StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  try {
    try {
      SetUpTracers(count, rows, registry, capacity);
    } catch (const std::bad_alloc&) {
      AllocationError(kTracerAllocation);
    }
  } catch (int code) {
    err = code;
    throw;
  }
}

// Sizes all tables first, then sets up each tracer: its decay factor, its layers from 1 to n, and
// last its work grid, which looks for a slot next to the last layer's. A negative count is treated
// as no tracers.
void gwflowclass::SetUpTracers(std::int32_t count, TracerDescriptor* rows, StatisticsRegistryEntry* registry,
                               std::int32_t capacity) {
  tracerCount_ = std::max(count, 0);
  if (tracerCount_ == 0) return;
  if (rows == nullptr) {
    log_ << "FATAL: no tracer descriptors given to " << moduleName_ << " for " << tracerCount_ << " tracers"
         << "[end-entry]";
    throw 103;
  }
  // The pointer is kept, not the rows, and later calls read them again, so the caller's array must
  // outlive the model's use of tracers. It is indexed from 1 and needs count + 1 entries.
  tracerRows_ = rows;
  const int n = LayerCount();
  // Every record is in place before the first table keeps its address.
  tracerTable_ = std::vector<ModuleTracer>(static_cast<std::size_t>(tracerCount_) + 1);
  for (ModuleTracer& tracer : tracerTable_) tracer.layers = std::vector<ModuleTracer>(static_cast<std::size_t>(n) + 1);
  // Columns count from 1, hence the extra one per row. Own rows 10 to 14 with 20 columns give 5 *
  // 21 = 105 cells; three tracers then need 315 masses, tracer 2 starting at offset 105.
  const std::size_t cells = static_cast<std::size_t>(std::max(lastOwnRow_ - firstOwnRow_ + 1, 0)) * (ncols_ + 1);
  mixedVolume_.assign(cells, 0.0);
  tracerMass_.assign(cells * static_cast<std::size_t>(tracerCount_), 0.0);

  for (int t = 1; t <= tracerCount_; ++t) {
    TracerDescriptor& row = rows[t];
    ModuleTracer& tracer = tracerTable_[static_cast<std::size_t>(t)];
    if (row.radioactive == 1) {
      // Kept by the model: other modules write the descriptor's factor with
      // their own step lengths.
      tracer.decayFactor = SubStepDecayFactor(row);
      row.decay_factor = tracer.decayFactor;
    }
    for (int l = 1; l <= n; ++l) SetUpLayerTracer(t, l, row, registry, capacity);
    SetUpTracerWorkGrid(t);
  }
}

// The factor belongs to one sub-step: a time step of 60 split into 4 sub-steps passes 15 to
// TracerDecayFactor. A sub-step count below 1 counts as 1, which avoids a division by zero.
double gwflowclass::SubStepDecayFactor(const TracerDescriptor& row) const {
  if (row.radioactive != 1) return 1.0;
  return TracerDecayFactor(timeStep_ / std::max(subStepCount_, 1), row.half_time);
}

// The stored factors depend on the sub-step length, so a new count must come through here or decay
// would run with the old length. Only the model's own factors are renewed, not those in the
// descriptors.
void gwflowclass::SetSubStepCount(std::int32_t count) {
  subStepCount_ = count;
  for (int t = 1; CarriesTracers() && t <= tracerCount_; ++t)
    if (tracerRows_[t].radioactive == 1)
      tracerTable_[static_cast<std::size_t>(t)].decayFactor = SubStepDecayFactor(tracerRows_[t]);
}

void gwflowclass::SetUpLayerTracer(int t, int l, const TracerDescriptor& row, StatisticsRegistryEntry* registry,
                                   std::int32_t capacity) {
  ModuleTracer& layer = LayerTracer(t, l);
  // The zones must be in place before the statistics table below is built on them.
  layer.TakeZones(zoneTable_, zoneCount_);
  const std::string number = std::to_string(l);
  // With name "tritium", module "gwflow", layer 2 and extension "stat" the file is "trigwfl2.stat"
  // under the path. Tracers sharing path and extension are told apart by their first three letters
  // alone.
  layer.statisticsFileName = row.path + Prefix(row.name, 3) + Prefix(moduleName_, 4) + number + "." + row.statext;
  std::int32_t failure = 0;
  layer.statistics = std::make_unique<zonalstatistic>(
      failure, log_, registry, capacity, relCellArea_, nrows_, ncols_, layer.zones, zoneCount_, row.statcode,
      kTracerStatisticsPrecision, layer.statisticsFileName, outputDirectory_, zoneOutputCount_, zoneOutputCodes_,
      timeStep_ < 60.0);
  // The cast matters because InitModuleTracers catches int.
  if (failure != 0) throw static_cast<int>(failure);
  layer.statistics->WriteHeader("tracer concentration for tracer " + std::to_string(t) + " in layer " + number + " (" +
                                    row.name + ") ",
                                moduleName_, registry, capacity);

  // The slot is merely found here and taken by RegisterGrid further down, so no other grid may be
  // registered in between.
  const int slot = FirstFreeGridSlot(GridPoolArray());
  if (slot == kGridPoolFullSlot) {
    log_ << "FATAL: no free grid left " << kGridPoolFullSlot << "[end-entry]";
    throw 12;
  }
  layer.storageFileName = row.path + Prefix(row.name, 3) + number + Prefix(moduleName_, 4) + "." + row.gridext;
  const auto [first, last] = HeldRows();
  layer.storage = {nullptr, first, last};
  if (readStorageFlag_ == 1) {
    // A run continues from the concentrations of a former run.
    ReadGrid(layer.storageFileName.c_str(), &layer.storage.rows, 0, true, true, 0.0, false, false, false, true);
  } else {
    // The grid also spans the held rows outside the process's own; the loop below fills own rows
    // only, and the halo exchange at the end supplies the others.
    layer.storage.rows = matrix(first, last, 1, ncols_, nrows_);
    double** const storage = layer.storage.rows;
    double** const thickness = Grid(layers_[static_cast<std::size_t>(l)].inputSlots[kThickness]);  // m
    double** const coefficient = Grid(layers_[static_cast<std::size_t>(l)].inputSlots[kStorageCoeff]);
    // A solute that stays behind when water evaporates is carried as a
    // concentration, any other as the amount in the layer's water (mm).
    const bool amount = row.evaporating != 1;
    const double initial = row.gwini;
    const HeldCells cells = HeldCellView();
    const double nodata = cells.nodata;
#pragma omp parallel for schedule(runtime)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= cells.ncols; ++c) {
        if (!cells.Own(r, c)) {
          storage[r][c] = nodata;
          continue;
        }
        // Thickness times coefficient is the water depth in m, and 1000 turns it into mm: an
        // initial value of 2 with 10 m and 0.2 gives 2 * 10 * 0.2 * 1000 = 4000. A tracer carried
        // as a concentration keeps the initial value even without an aquifer.
        const double b = thickness[r][c], s = coefficient[r][c];
        // A cell without an aquifer holds no water to carry an amount.
        storage[r][c] = !amount ? initial : b > nodata && s > nodata ? initial * b * s * 1000.0 : 0.0;
      }
  }
  RegisterGrid(slot, layer.storageFileName, layer.storage.rows, nullptr, 0,
               "concstor_tracer_" + std::to_string(t) + "_layer_" + number + "_" + moduleName_, row.gridcode, first,
               last);
  layer.storageSlot = slot;
  // The exchange addresses the grid by its slot, so it has to follow the registration.
  ExchangeHaloStrips(slot, nullptr);
}

void gwflowclass::SetUpTracerWorkGrid(int t) {
  ModuleTracer& tracer = tracerTable_[static_cast<std::size_t>(t)];
  const GridPoolEntry* pool = GridPoolArray();
  // Next to the tracer's storage grids, unless another grid holds that slot.
  const int n = LayerCount();
  // Without layers the candidate is 0, which SlotIsFree refuses, so the search through the pool
  // decides.
  const int after = n >= 1 ? tracer.layers[static_cast<std::size_t>(n)].storageSlot + 1 : 0;
  const int slot = SlotIsFree(pool, after) ? after : FirstFreeGridSlot(pool);
  if (slot == kGridPoolFullSlot) {
    log_ << "FATAL: no free grid left " << kGridPoolFullSlot << "[end-entry]";
    throw 12;
  }
  const auto [first, last] = HeldRows();
  // One work grid serves all layers of a tracer, so FinishTracerMixing must have copied one
  // layer's result before the next layer's is written.
  tracer.flux = {matrix(first, last, 1, ncols_, nrows_), first, last};
  const std::string name = TracerFluxGridName(t, moduleName_);
  RegisterGrid(slot, name, tracer.flux.rows, nullptr, 0, name, 0, first, last);
  tracer.fluxSlot = slot;
}

void gwflowclass::ReleaseTracerGrids() {
  if (moduleOn_ == 0 || !CarriesTracers()) return;
  for (ModuleTracer& tracer : tracerTable_) {
    for (ModuleTracer& layer : tracer.layers) ReleaseTracerRecord(layer);
    ReleaseTracerRecord(tracer);
    // Swapping with an empty vector gives the memory back, which clear() would not do. Grid
    // pointers handed out earlier must not be used after this method.
    std::vector<ModuleTracer>().swap(tracer.layers);
  }
  std::vector<double>().swap(tracerMass_);
  std::vector<double>().swap(mixedVolume_);
}

// FinishTracerMixing only adds to zone sums, so without this reset they would run on from one
// balance to the next.
void gwflowclass::ClearTracerSums() {
  for (ModuleTracer& tracer : tracerTable_)
    for (ModuleTracer& layer : tracer.layers)
      for (ZoneRecord& zone : layer.zoneRecords) zone.weightSum = zone.valueSum = zone.factorWeightedSum = 0.0;
}

// Pairs each radioactive tracer's storage grid in this layer with its sub-step factor. The grids
// are not copied, so a caller works on the live values; the list is empty when nothing decays.
std::vector<std::pair<double**, double>> gwflowclass::DecayingTracers(int l) {
  std::vector<std::pair<double**, double>> decaying;
  for (int t = 1; CarriesTracers() && t <= tracerCount_; ++t)
    if (tracerRows_[t].radioactive == 1)
      decaying.emplace_back(LayerTracer(t, l).storage.rows, tracerTable_[static_cast<std::size_t>(t)].decayFactor);
  return decaying;
}

gwflowclass::TracerMixing gwflowclass::PrepareTracerMixing(const StepView& v, int l) {
  TracerMixing mix;
  if (!CarriesTracers()) return mix;
  const int n = LayerCount();
  const Layer& layer = layers_[static_cast<std::size_t>(l)];
  // The upwind side of a face shared with another process is that
  // process's flow, and its concentration that process's.
  ExchangeHaloStrips(layer.grids[kFlowX].slot, nullptr);
  ExchangeHaloStrips(layer.grids[kFlowY].slot, nullptr);
  for (int t = 1; t <= tracerCount_; ++t) {
    // FinishTracerMixing writes own rows only, so the neighbours' strips are out of date after
    // each mixing and must be fetched again.
    ExchangeHaloStrips(LayerTracer(t, l).storageSlot, nullptr);
    mix.storage.push_back(LayerTracer(t, l).storage.rows);
    // The lists count from 0, so tracer t sits at t - 1. A null grid marks the missing neighbour
    // of the top or bottom layer.
    mix.above.push_back(l > 1 ? LayerTracer(t, l - 1).storage.rows : nullptr);
    mix.below.push_back(l < n ? LayerTracer(t, l + 1).storage.rows : nullptr);
    mix.work.push_back(tracerTable_[static_cast<std::size_t>(t)].flux.rows);
  }
  mix.storageOne = Grid(layers_[1].inputSlots[kStorageCoeff]);
  // A layer's leakage grid belongs to its lower face, so the flow through the upper face is found
  // in the layer above.
  mix.leakAbove = l > 1 ? layers_[static_cast<std::size_t>(l - 1)].grids[kLeakage].rows : nullptr;
  mix.leakBelow = l < n ? layer.grids[kLeakage].rows : nullptr;
  mix.mass = tracerMass_.data();
  mix.volume = mixedVolume_.data();
  mix.cells = mixedVolume_.size();
  mix.firstRow = v.firstOwn;
  mix.ncols = v.ncols;
  return mix;
}

// Runs after the mixing has filled mass, volume and work grids: it first adds the active cells to
// the zone sums, then makes the work grids the new storage.
void gwflowclass::FinishTracerMixing(const StepView& v, int l, const TracerMixing& mix) {
  const LayerView g = MakeLayerView(l);
  double** const area = relCellArea_;
  // One pass in row order: the zone sums do not depend on the threads.
  for (int t = 1; t <= tracerCount_; ++t) {
    ZoneRecord* const zones = LayerTracer(t, l).zones;
    const double* const mass = mix.mass + static_cast<std::size_t>(t - 1) * mix.cells;
    for (int r = v.firstOwn; r <= v.lastOwn; ++r)
      for (int c = 1; c <= v.ncols; ++c) {
        if (!g.Active(v, r, c)) continue;
        const int code = static_cast<int>(v.zone[r][c]);
        // A code outside the table, or a missing table, sends the cell to record 0 instead of
        // reading past the end.
        const int zone = code >= 0 && code <= maxZoneCode_ && zoneIndexByCode_ != nullptr ? zoneIndexByCode_[code] : 0;
        ZoneRecord& record = zones[zone];
        const std::size_t cell = mix.Cell(r, c);
        const double z = mass[cell], w = mix.volume[cell];
        if (area != nullptr) {
          // Weighted by the cell's share of the area, as the tables weight.
          const double share = area[r][c] > v.nodata ? area[r][c] : 1.0;
          // A mass of 40 in a volume of 20 with share 0.5 adds 20, 10 and 0.5 to the three sums.
          record.valueSum += z * share;
          record.weightSum += w * share;
          record.factorWeightedSum += share;
        } else {
          record.valueSum += z;
          record.weightSum += w;
          record.factorWeightedSum += w;
        }
      }
  }
  // Storage is replaced only now, as cells mixed later still need their neighbours' old values.
  // The test here is Own, not Active, so the work grid must hold a value for inactive own cells
  // too.
  for (int t = 0; t < static_cast<int>(mix.storage.size()); ++t) {
    double** const storage = mix.storage[static_cast<std::size_t>(t)];
    double** const work = mix.work[static_cast<std::size_t>(t)];
#pragma omp parallel for schedule(runtime)
    for (int r = v.firstOwn; r <= v.lastOwn; ++r)
      for (int c = 1; c <= v.ncols; ++c)
        if (v.Own(r, c)) storage[r][c] = work[r][c];
  }
}
