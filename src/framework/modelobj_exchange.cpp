// The model object's row-strip operations: pool look-ups, allocation of the
// gathered grids and the log lines; the transfers are the process exchange's.
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/modelobj.h"

namespace {

GridPoolEntry* EntryOf(GridPoolEntry* pool, int poolIndex) {
  // A null pool or an index outside 0 to kGridPoolEntries - 1 gives null instead of a bad address.
  // The helpers below accept that null, so a caller may pass an unusable index together with its
  // own grid.
  if (pool == nullptr || poolIndex < 0 || poolIndex >= kGridPoolEntries) return nullptr;
  return &pool[poolIndex];
}

std::string ShortNameOf(const GridPoolEntry* entry) {
  return entry != nullptr && entry->shortName ? *entry->shortName : std::string();
}

}  // namespace

ProcessDivision modelobject::Division() {
  // Slot 0 counts as not found: the pointer then stays null and the look-up is repeated on the
  // next call. Once a grid has been found, its pointer is kept and the pool is not searched for it
  // again here.
  if (processRegionGrid_ == nullptr) {
    if (const int slot = FindGrid("MPIRegions")) processRegionGrid_ = GridPoolArray()[slot].data;
  }
  if (stripDescriptorGrid_ == nullptr) {
    if (const int slot = FindGrid("MPIHelper")) stripDescriptorGrid_ = GridPoolArray()[slot].data;
  }
  ProcessDivision d;
  d.processNumber = processNumber_;
  d.processCount = processCount_;
  d.ncols = ncols_;
  d.nrows = nrows_;
  d.nodata = nodata_;
  d.regions = processRegionGrid_;
  d.descriptors = stripDescriptorGrid_;
  d.rowColumnRange = rowColumnRange_;
  d.firstOwnRow = firstOwnRow_;
  d.lastOwnRow = lastOwnRow_;
  d.cellCounts = processCellCounts_;
  d.haloSend = haloSendList_;
  d.haloReceive = haloReceiveList_;
  return d;
}

namespace {
// A grid handed in by the caller wins over the pool entry's data; the result is null when neither
// exists.
double** GridOr(GridPoolEntry* entry, double** grid) {
  return grid != nullptr ? grid : entry != nullptr ? entry->data : nullptr;
}
double*** StackOr(GridPoolEntry* entry, double*** stack) {
  return stack != nullptr ? stack : entry != nullptr ? entry->stack : nullptr;
}
// Without a pool entry the count is 0. In the gather below, whose loop includes the upper bound,
// that still means one value per cell, at index 0.
int LevelCountOf(const GridPoolEntry* entry) { return entry != nullptr ? entry->layerCount : 0; }
}  // namespace

void modelobject::ScatterGridStrips(int poolIndex, double** grid) {
  const ProcessDivision d = Division();
  exchange::ScatterGridStrips(d, GridOr(EntryOf(GridPoolArray(), poolIndex), grid), log_);
}

void modelobject::GatherGridStripsInPlace(int poolIndex, double** grid) {
  const ProcessDivision d = Division();
  double** source = GridOr(EntryOf(GridPoolArray(), poolIndex), grid);
  // Source and target are the same grid, so the gathered rows land in the caller's or the pool's
  // own storage and nothing is allocated.
  exchange::GatherGridStrips(d, source, source, log_);
}

// Only process 0 gets a grid back, and the caller then owns it. The other processes get null, as
// does process 0 when no strips move, so null is not an error.
double** modelobject::GatherGridStrips(int poolIndex, double** grid) {
  const ProcessDivision d = Division();
  if (!d.MovesStrips()) return nullptr;
  double** source = GridOr(EntryOf(GridPoolArray(), poolIndex), grid);
  // The other processes still have to enter the gather to deliver their rows; they pass null as
  // target because only process 0 assembles the result.
  if (processNumber_ != 0) {
    exchange::GatherGridStrips(d, source, nullptr, log_);
    return nullptr;
  }
  double** whole = matrix(1, nrows_, 1, ncols_, nrows_);
  // Process 0 copies the cells of region 0 from its own grid and presets the rest to nodata, so a
  // cell that the gather does not fill reads as nodata and not as leftover memory.
  for (int row = 1; row <= nrows_; ++row)
    for (int column = 1; column <= ncols_; ++column)
      whole[row][column] = d.regions[row][column] == 0.0 ? source[row][column] : nodata_;
  try {
    exchange::GatherGridStrips(d, source, whole, log_);
  } catch (...) {
    // The caller has not received the pointer yet, so the grid must be freed here before the error
    // is passed on.
    FreeMatrix(whole, 1, nrows_, 1, ncols_);
    throw;
  }
  return whole;
}

// The stack counterpart of GatherGridStrips, with the same ownership: a new stack for process 0,
// null otherwise. The level count comes from the pool entry alone, even when the caller supplies
// the stack.
double*** modelobject::MPIGatherStack(int poolIndex, double*** stack) {
  const ProcessDivision d = Division();
  if (!d.MovesStrips()) return nullptr;
  GridPoolEntry* entry = EntryOf(GridPoolArray(), poolIndex);
  log_ << "synchronising stack " << ShortNameOf(entry) << " for mpi-rank " << processNumber_ << "[end-entry]";
  const int levels = LevelCountOf(entry);
  double*** source = StackOr(entry, stack);
  if (processNumber_ != 0) {
    exchange::GatherStackStrips(d, source, nullptr, levels, log_);
    return nullptr;
  }
  double*** whole = Alloc3DMatrix(1, nrows_, 1, ncols_, levels, nrows_);
  // Levels run from 0 up to and including the count: with a layerCount of 3, each cell copies the
  // four values 0, 1, 2 and 3.
  for (int row = 1; row <= nrows_; ++row)
    for (int column = 1; column <= ncols_; ++column)
      for (int k = 0; k <= levels; ++k)
        whole[row][column][k] = d.regions[row][column] == 0.0 ? source[row][column][k] : nodata_;
  try {
    exchange::GatherStackStrips(d, source, whole, levels, log_);
  } catch (...) {
    Free3DMatrix(whole, 1, nrows_);
    throw;
  }
  return whole;
}

void modelobject::MPISyncStack(int poolIndex, double*** stack) {
  const ProcessDivision d = Division();
  if (!d.MovesStrips()) return;
  GridPoolEntry* entry = EntryOf(GridPoolArray(), poolIndex);
  log_ << "synchronising stack " << ShortNameOf(entry) << " for mpi-rank " << processNumber_ << "[end-entry]";
  double*** source = StackOr(entry, stack);
  // Passing the stack as both source and target gathers in place, so unlike MPIGatherStack there
  // is no result to free.
  exchange::GatherStackStrips(d, source, source, LevelCountOf(entry), log_);
}

void modelobject::MPIScatterStack(int poolIndex, double*** stack, std::optional<int> levelCount) {
  // The one-process programs have nothing to distribute.
  if (!exchange::IsMpiBuild()) return;
  // Index 0 means "no pool entry" here, although EntryOf itself would accept it. Such a call must
  // bring its own level count.
  GridPoolEntry* entry = poolIndex > 0 ? EntryOf(GridPoolArray(), poolIndex) : nullptr;
  if (entry == nullptr && !levelCount) {
    log_ << "FATAL: no level-count given as (optional) parameter to MPIScatterStack. Please report to the "
            "author."
         << "[end-entry]";
    // Thrown as a plain int. The test precedes the MovesStrips check, so in an MPI build a missing
    // count fails even when there is nothing to move.
    throw 1010;
  }
  const ProcessDivision d = Division();
  if (!d.MovesStrips()) return;
  // The pool entry's count takes precedence: with a layerCount of 5 and a levelCount of 3, five is
  // used.
  const int levels = entry != nullptr ? entry->layerCount : *levelCount;
  if (entry != nullptr) {
    log_ << "re-distributing stack " << ShortNameOf(entry) << " for mpi-rank " << processNumber_ << "[end-entry]";
  }
  exchange::ScatterStackStrips(d, StackOr(entry, stack), levels, log_);
}

void modelobject::PostStripReceives(int poolIndex, double** grid) {
  // A negative index turns the call into a no-op even when a grid is given.
  if (poolIndex < 0) return;
  exchange::PostStripReceives(Division(), GridOr(EntryOf(GridPoolArray(), poolIndex), grid), pendingStrips_);
}

void modelobject::PostStripSends(int poolIndex, double** grid) {
  if (poolIndex < 0) return;
  // Uses the same pendingStrips_ as PostStripReceives, so one WaitStripRequests call covers what
  // both have posted.
  exchange::PostStripSends(Division(), GridOr(EntryOf(GridPoolArray(), poolIndex), grid), pendingStrips_);
}

void modelobject::WaitStripRequests(int flag) {
  // Only the sign of the flag matters; a negative one leaves the pending requests untouched.
  if (flag < 0) return;
  exchange::WaitStripRequests(pendingStrips_);
}

void modelobject::ExchangeHaloStrips(int poolIndex, double** grid) {
  if (poolIndex < 0) return;
  exchange::ExchangeHaloStrips(Division(), GridOr(EntryOf(GridPoolArray(), poolIndex), grid));
}

void modelobject::ExchangeStackHaloStrips(int poolIndex, int /*unused*/, double*** stack) {
  // No early return for a negative index, unlike the grid version: the entry is then null, the
  // caller's stack is used and the level count is 0.
  GridPoolEntry* entry = EntryOf(GridPoolArray(), poolIndex);
  exchange::ExchangeStackHaloStrips(Division(), StackOr(entry, stack), LevelCountOf(entry));
}

void modelobject::ReduceZoneRecords(double* records, int n, bool sumFifthField) {
  exchange::ReduceZoneRecords(records, n, sumFifthField);
}

void modelobject::BroadcastZoneRecords(double* records, int n) { exchange::BroadcastZoneRecords(records, n); }

void modelobject::GatherRegionCells(int valuePoolIndex, int maskPoolIndex, const std::int64_t* counts,
                                    double** out) {
  GridPoolEntry* pool = GridPoolArray();
  // These two grids can only come from the pool, since null is passed as the caller's grid; an
  // index out of range therefore reaches the exchange as a null grid.
  exchange::GatherRegionCells(Division(), GridOr(EntryOf(pool, valuePoolIndex), nullptr),
                              GridOr(EntryOf(pool, maskPoolIndex), nullptr), counts, out, log_);
}

void modelobject::ScatterRegionCells(int gridPoolIndex, int maskPoolIndex, const std::int64_t* counts) {
  GridPoolEntry* pool = GridPoolArray();
  exchange::ScatterRegionCells(Division(), GridOr(EntryOf(pool, gridPoolIndex), nullptr),
                               GridOr(EntryOf(pool, maskPoolIndex), nullptr), counts, log_);
}
