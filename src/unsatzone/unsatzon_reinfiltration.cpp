// River-link cells in link order across processes: a cell takes river water
// limited by what the cells above it on the link took, so the process that
// holds a link computes all of its cells, one after the other. Their owners
// send the cells' complete state there before the row loop; the holder
// computes them in a ghost row (the row above its first own row, columns
// 0..C - 1 in link order) and sends the results back after it.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "unsatzone/unsatzon.h"

namespace {

// Both codes are thrown as plain ints, so a handler has to catch int; the text that explains the
// failure goes to log_ before the throw.
constexpr int kSetUpFault = 1;
constexpr int kTracersRefused = 1150;
// The two markers differ so that a leftover value in an owner's grid tells where it comes from:
// this one means that nothing arrived from the holder, the other that the holder sent a position
// it had not packed.
constexpr double kUnsentMarker = -987654321.0;
constexpr double kUnreceivedMarker = 123456789.0;

}  // namespace

// Builds the list of row tables that make up a cell's state. Its order is the message layout, so
// all processes have to build the same list. The result is kept: a grid that is bound only after
// the first call stays out.
void unsatzonmodellklasse::CollectCellStateMembers() {
  if (cellState_.collected) return;
  GridPoolEntry* pool = GridPoolArray();
  const auto slotOf = [&](const std::string& name) { return pool != nullptr ? FindGrid(name, true) : 0; };
  // A member that two names bind (the module's and the snow model's
  // "snowstorage_solid") is one array and travels once.
  const auto addGrid = [&](double** grid) {
    // A table listed twice would also be swapped twice: the second save would store the ghost row
    // as the former one, and restoring in ascending order would leave that ghost row in the grid.
    if (grid != nullptr && std::find(cellState_.grids.begin(), cellState_.grids.end(), grid) == cellState_.grids.end())
      cellState_.grids.push_back(grid);
  };
  const auto grid = [&](const std::string& name) {
    // Slot 0 stands for "not found", so a name the pool does not know adds nothing to the packed
    // state.
    if (const int slot = slotOf(name)) addGrid(pool[slot].data);
  };
  const auto stack = [&](const std::string& name, int levels) {
    const int slot = slotOf(name);
    double*** values = slot != 0 ? pool[slot].stack : nullptr;
    if (values == nullptr) return;
    for (const auto& known : cellState_.stacks)
      if (known.first == values) return;
    // Levels are indexed from 0 to the given count, hence one more value: 20 layers give 21 values
    // per cell.
    cellState_.stacks.emplace_back(values, levels + 1);
  };
  // The pointer is read further down, and addGrid() silently drops a null one, so the binding has
  // to come first.
  if (waterInputGrid_ == nullptr) BindWaterInputGrid(interceptionFirst_);

  if (pool != nullptr) addGrid(pool[2].data);
  for (const char* name : {"albedo", "clay_depth", "baseflow", "drainage_distance", "drainage_level", "EnergyBalance",
                           "ETR2ETP", "potential_evaporation", "real_evaporation", "FreezingDegreeDays",
                           "frozenSoilInGroundwater", "flow_times", "gw_kolmation_1", "gw_1_colmation_frozen",
                           "gw_1_colmation_unfrozen", "river_exfiltration", "river_infiltration", "groundwater_level",
                           "groundwater_recharge", "groundwater_distance", "Theta_in_GWLEVEL",
                           "HydrologicResponseUnits", "MasterHydrologicResponseUnits"})
    grid(name);
  addGrid(glacierGrid_);
  addGrid(groundwaterExchange_.notGiven);
  addGrid(groundwaterExchange_.pumped);
  for (const char* name : {"GlacierizedCellsOld", "infiltration_excess", "total_infiltration", "irrigation_amounts",
                           "irrigation_codes", "kolmation", "lake_codes", "macropore_infiltration",
                           "max_ponding_storage", "Max_Pumping", "MPIRegions", "pond_transpiration",
                           "pond_seepage", "pond_overflow"})
    grid(name);
  addGrid(waterInputGrid_);
  for (const char* name :
       {"Percolation", "ponding_storage", "rain_fraction", "drainage_flow", "DirectRunoffSiltingUp", "directflow",
        "interflow", "HeatFlux_Lower_Boundary_Condition", "melt_from_snowcover", "river_depth", "river_links",
        "river_width", "ROOTgrid", "SurfaceEvaporationResistance", "RelCellArea", "gw_storage_coeff_1",
        "infiltration_saturation", "SBHIGH_grid", "SB_1_grid", "SB_2_grid", "snowstorage_liquid", "slope_angle",
        "snowstorage_solid", "soil_types", "snow_storage_total", "number_of_substeps", "surftemp", "temperature",
        "tangens_beta", "thawingDegreeDays", "ThawDepthTMod", "MeanThetaInRootZone", "T_Lower_Boundary_Condition",
        "Capillar_Uprise", "aquifer_thickness_1", "q_down", "q_downext", "upperIndexSnow", "zonegrid_soilmodel",
        "pot_transpiration0", "real_transpiration0"})
    grid(name);
  // Land use layers are numbered from 1 in the grid names: with two layers the loop asks for
  // "landuse1" and "landuse2" and likewise for the other bases.
  for (int u = 1; u <= landuseLayerCount_; ++u)
    for (const char* base : {"landuse", "pot_transpiration", "real_transpiration", "vegetation_coverage_degree",
                             "root_depth", "leaf_area_index", "SurfaceCanopyResistance", "SurfaceIntercepResistance",
                             "RoughnessLength"})
      grid(base + std::to_string(u));

  // "q_down" was asked for as a grid above and is asked for as a stack below; a form that the pool
  // entry lacks is null and drops out.
  const int L = soilLayerCount_;
  const int N = SnowLayerCount();
  for (const char* name :
       {"theta", "hydraulic_heads", "geodetic_heads", "q_down", "Soil_Temperature_Stack", "Soil_SE_Stack"})
    stack(name, L);
  for (const char* name : {"theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                           "Temperature_Stack_Snow", "SnowWaterEquivalentSolid", "SnowDensity", "SnowLayerThickness",
                           "SnowWaterEquivalentLiquid"})
    stack(name, N);
  stack("ExcessIceFactor", L);
  // Set last, so that a throw on the way leaves the flag unset and the next call goes through the
  // names again.
  cellState_.collected = true;
}

// Counts doubles, not bytes: one per grid plus the levels of each stack. Three grids and two
// stacks of 21 levels give 3 + 42 = 45.
std::int64_t unsatzonmodellklasse::PackedCellLength() {
  CollectCellStateMembers();
  std::int64_t length = static_cast<std::int64_t>(cellState_.grids.size());
  for (const auto& member : cellState_.stacks) length += member.second;
  return length;
}

namespace {

// Copies the cell's values to or from the buffer in packing order.
template <bool kPack, typename Buffer>
std::int64_t CopyCellState(const std::vector<double**>& grids, const std::vector<std::pair<double***, int>>& stacks,
                           int row, int column, Buffer* buffer, std::int64_t p) {
  // Packing and unpacking share this one walk, so the two directions cannot drift apart in order:
  // all grids first, then all stacks.
  for (double** grid : grids) {
    if constexpr (kPack) {
      std::memcpy(buffer + p, &grid[row][column], sizeof(double));
    } else {
      std::memcpy(&grid[row][column], buffer + p, sizeof(double));
    }
    ++p;
  }
  for (const auto& [stack, levels] : stacks) {
    // A stack is copied as one block, which requires the levels of a cell to lie next to each
    // other in memory.
    const auto bytes = static_cast<std::size_t>(levels) * sizeof(double);
    if constexpr (kPack) {
      std::memcpy(buffer + p, stack[row][column], bytes);
    } else {
      std::memcpy(stack[row][column], buffer + p, bytes);
    }
    p += levels;
  }
  return p;
}

}  // namespace

// Writes one cell from the given position on and returns the position after it, so that calls can
// be chained. Row and column may also name a ghost cell while the ghost row is swapped in.
std::int64_t unsatzonmodellklasse::PackCellState(int row, int column, double* buffer, std::int64_t size,
                                                 std::int64_t position) {
  const std::int64_t length = PackedCellLength();
  // With 90 values and a packed length of 45, position 45 still fits (90 - 45 = 45), while
  // position 46 leaves 44 and throws before anything is written.
  if (position < 0 || buffer == nullptr || size - position < length) {
    log_ << "FATAL: PackCellState(): the state of the cell in row " << row << ", column " << column << " ("
         << length << " values) does not fit into the buffer of " << size << " values at position " << position
         << "[end-entry]";
    throw kSetUpFault;
  }
  return CopyCellState<true>(cellState_.grids, cellState_.stacks, row, column, buffer, position);
}

// Counterpart of PackCellState() with the same position rule; it overwrites the complete listed
// state of the cell.
std::int64_t unsatzonmodellklasse::UnpackCellState(int row, int column, const double* buffer, std::int64_t size,
                                                   std::int64_t position) {
  const std::int64_t length = PackedCellLength();
  if (position < 0 || buffer == nullptr || size - position < length) {
    log_ << "FATAL: UnpackCellState(): the buffer of " << size << " values holds no cell state (" << length
         << " values) at position " << position << " for the cell in row " << row << ", column " << column
         << "[end-entry]";
    throw kSetUpFault;
  }
  return CopyCellState<false>(cellState_.grids, cellState_.stacks, row, column, buffer, position);
}

// Packs the cells back to back in list order, which the receiver relies on when it unpacks. An
// empty list returns the position unchanged.
std::int64_t unsatzonmodellklasse::PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer,
                                                std::int64_t size, std::int64_t position) {
  for (const RiverLinkCell& cell : cells) position = PackCellState(cell.row, cell.column, buffer, size, position);
  return position;
}

// Allocates a zeroed ghost row but does not hook it into the grid; SwapInRowZeroCells() does that
// by index. Row i must belong to grid i, so a null grid, which adds no row, would shift the
// pairing; the collected list holds no nulls.
int unsatzonmodellklasse::AllocRowZeroElement(double** grid, int cellCount) {
  if (grid == nullptr) return 0;
  try {
    reinfiltration_.gridRows.emplace_back(new double[static_cast<std::size_t>(cellCount)]());
  } catch (const std::bad_alloc&) {
    log_ << "FATAL: memory allocation error (1) in AllocRowZeroElement()" << "[end-entry]";
    throw kSetUpFault;
  }
  ++reinfiltration_.gridCount;
  return 1;
}

// Builds the ghost row of a stack from two allocations: a row of cell pointers and one block with
// the levels of all cells, which keeps each cell's levels contiguous for CopyCellState().
int unsatzonmodellklasse::allocateStackElementsInRow0(double*** stack, int cellCount, int levels) {
  if (stack == nullptr) return 0;
  const auto cells = static_cast<std::size_t>(cellCount);
  const auto width = static_cast<std::size_t>(levels);
  try {
    reinfiltration_.stackRows.emplace_back(new double*[cells]());
  } catch (const std::bad_alloc&) {
    log_ << "FATAL: memory allocation error (2) in allocateStackElementsInRow0()" << "[end-entry]";
    throw kSetUpFault;
  }
  try {
    reinfiltration_.stackBlocks.emplace_back(new double[cells * width]());
  } catch (const std::bad_alloc&) {
    log_ << "FATAL: memory allocation error (3) in allocateStackElementsInRow0()" << "[end-entry]";
    throw kSetUpFault;
  }
  double** row = reinfiltration_.stackRows.back().get();
  double* block = reinfiltration_.stackBlocks.back().get();
  // With 21 levels, cell 2 starts at value 42 of the block.
  for (std::size_t c = 0; c < cells; ++c) row[c] = block + c * width;
  ++reinfiltration_.stackCount;
  return levels;
}

// Builds the ghost row and the buffers and tests them with one round trip. In an MPI build it
// contains barriers and reductions, so all processes have to call it together. Returns the packed
// length where the process holds link cells, otherwise 0.
std::int32_t unsatzonmodellklasse::prepareMPIReinfiltration() {
  if (moduleOn_ == 0 || interactionParameter_ < 2) return 0;
  // A repeated call starts from nothing; otherwise the cells would be appended to those of the
  // previous call.
  ReleaseReinfiltrationCells();
  ReinfiltrationCells& x = reinfiltration_;
  const bool mpi = exchange::IsMpiBuild();
  const auto processes = static_cast<std::size_t>(std::max(processCount_, 1));
  // The ghost row: the cells of the links this process holds, links in run
  // order and cells in link order.
  if (riverLinks_.links != nullptr)
    for (const auto& link : *riverLinks_.links)
      if (link && link->linkProcess == processNumber_)
        for (const RiverLinkCell& cell : *link->GetCells()) x.cells.push_back(cell);
  const int C = static_cast<int>(x.cells.size());
  // Searches the links of all processes, not just its own, because both the holder and the owner
  // of the control point need to know the cell.
  if (riverLinks_.links != nullptr)
    for (const auto& link : *riverLinks_.links) {
      if (!link) continue;
      for (const RiverLinkCell& cell : *link->GetCells())
        if (cell.row == controlRow_ && cell.column == controlColumn_) x.point = cell;
    }
  // The holder of the control point's link sums its inner steps for the
  // point's owner.
  if (x.point.linkProcess == processNumber_ && x.point.regionProcess != processNumber_) {
    pointEtr_.assign(static_cast<std::size_t>(soilLayerCount_) + 1, 0.0);
    pointInterflow_.assign(static_cast<std::size_t>(soilLayerCount_) + 1, 0.0);
  }
  if (mpi) exchange::Barrier();

  // Every process sizes its buffers from its own packed length; the
  // lengths must agree, or messages would be cut or overrun.
  const std::int64_t P = PackedCellLength();
  if (mpi) {
    std::int64_t smallest = P, largest = P;
    exchange::ReduceToAll(&smallest, 1, exchange::Reduction::kMin);
    exchange::ReduceToAll(&largest, 1, exchange::Reduction::kMax);
    // Both reductions reach every process, so all of them stop here together and none is left
    // waiting in the exchange.
    if (smallest != largest) {
      log_ << "FATAL: prepareMPIReinfiltration(): the packed cell state has " << smallest << " values on one process and "
           << largest << " on another" << "[end-entry]";
      throw kSetUpFault;
    }
  }
  x.packedLength = P;

  if (C > 0) {
    for (double** grid : cellState_.grids) AllocRowZeroElement(grid, C);
    for (const auto& [stack, levels] : cellState_.stacks) allocateStackElementsInRow0(stack, C, levels);
    // The check stands inside the branch for holders, so only a process with link cells throws.
    if (tracerCount_ > 0) {
      log_ << "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet" << "[end-entry]";
      throw kTracersRefused;
    }
    // Receive buffers are indexed by the owner's process number. Each holds the whole list from
    // that owner: 3 cells of 45 values make 135.
    x.receive.resize(processes);
    if (riverLinks_.receiveLists != nullptr)
      for (std::size_t o = 0; o < processes && o < riverLinks_.receiveLists->size(); ++o)
        x.receive[o].assign((*riverLinks_.receiveLists)[o].size() * static_cast<std::size_t>(P), 0.0);
  }
  // Sized outside the branch above, since a process without links of its own may still own cells
  // that others compute.
  x.send.resize(riverLinks_.sendLists != nullptr ? riverLinks_.sendLists->size() : 0);
  for (std::size_t d = 0; d < x.send.size(); ++d)
    x.send[d].assign((*riverLinks_.sendLists)[d].size() * static_cast<std::size_t>(P), 0.0);

  // The ghost row starts with the owners' states; a return right after it
  // gives the owners their values back unchanged and marks every buffer
  // position the exchange did not write.
  if (mpi) exchange::Barrier();
  ExchangeReinfiltrationCells();
  // The buffers still hold the correct values from the exchange. Without overwriting them, a
  // position that the return misses would look right and go unnoticed.
  for (auto& buffer : x.send) std::fill(buffer.begin(), buffer.end(), kUnsentMarker);
  for (auto& buffer : x.receive) std::fill(buffer.begin(), buffer.end(), kUnreceivedMarker);
  ReturnReinfiltrationCells();
  // CarryControlPointRows() does nothing until this is set, which happens only after the round
  // trip has succeeded.
  x.active = true;
  return C > 0 ? static_cast<std::int32_t>(P) : 0;
}

// Brings the owners' cell states into the ghost row. On a process with link cells the ghost row
// stays swapped in afterwards, until ReturnReinfiltrationCells() has packed the results.
void unsatzonmodellklasse::ExchangeReinfiltrationCells() {
  ReinfiltrationCells& x = reinfiltration_;
  if (riverLinks_.sendLists == nullptr) return;
  const RiverLinkCellLists& sendLists = *riverLinks_.sendLists;
  for (std::size_t d = 0; d < x.send.size(); ++d)
    PackCellList(sendLists[d], x.send[d].data(), static_cast<std::int64_t>(x.send[d].size()), 0);
  {
    // The partner is read from the first cell of a list, so all cells of one list must share it.
    // Empty lists are skipped on both sides: they have no first cell and need no message.
    exchange::DoubleTransfers transfers;
    for (std::size_t d = 0; d < x.send.size(); ++d)
      if (!x.send[d].empty())
        transfers.PostSend(x.send[d].data(), static_cast<int>(x.send[d].size()), sendLists[d].front().linkProcess, 0);
    for (std::size_t o = 0; o < x.receive.size(); ++o)
      if (!x.receive[o].empty())
        transfers.PostReceive(x.receive[o].data(), static_cast<int>(x.receive[o].size()),
                              (*riverLinks_.receiveLists)[o].front().regionProcess, 0);
    // The receive buffers may be read only after this, and the send buffers must stay untouched
    // until then.
    transfers.WaitAll();
  }
  if (x.cells.empty()) return;
  // Has to precede the unpacking, which writes through the grids' row r and would otherwise hit
  // the row that normally stands there.
  SwapInRowZeroCells();
  const int r = firstOwnRow_ - 1;
  // One read position per owner, because owners may alternate along a link. For owners 1, 2, 1 and
  // 45 values per cell, the third cell is read from buffer 1 at position 45. Each owner's list
  // must therefore follow the order of the ghost row.
  std::vector<std::int64_t> positions(x.receive.size(), 0);
  for (std::size_t c = 0; c < x.cells.size(); ++c) {
    const auto o = static_cast<std::size_t>(x.cells[c].regionProcess);
    std::vector<double>& buffer = x.receive.at(o);
    positions[o] = UnpackCellState(r, static_cast<int>(c), buffer.data(), static_cast<std::int64_t>(buffer.size()),
                                   positions[o]);
  }
}

// Runs the exchange backwards with the same buffers: the holder sends from its receive buffers,
// and the owners take the results in their send buffers.
void unsatzonmodellklasse::ReturnReinfiltrationCells() {
  ReinfiltrationCells& x = reinfiltration_;
  if (riverLinks_.sendLists != nullptr) {
    const RiverLinkCellLists& sendLists = *riverLinks_.sendLists;
    if (!x.cells.empty()) {
      const int r = firstOwnRow_ - 1;
      std::vector<std::int64_t> positions(x.receive.size(), 0);
      for (std::size_t c = 0; c < x.cells.size(); ++c) {
        const auto o = static_cast<std::size_t>(x.cells[c].regionProcess);
        std::vector<double>& buffer = x.receive.at(o);
        positions[o] = PackCellState(r, static_cast<int>(c), buffer.data(), static_cast<std::int64_t>(buffer.size()),
                                     positions[o]);
      }
      // Only after the packing loop, which reads the ghost cells through row r.
      SwapOutRowZeroCells();
    }
    {
      exchange::DoubleTransfers transfers;
      for (std::size_t o = 0; o < x.receive.size(); ++o)
        if (!x.receive[o].empty())
          transfers.PostSend(x.receive[o].data(), static_cast<int>(x.receive[o].size()),
                             (*riverLinks_.receiveLists)[o].front().regionProcess, 0);
      for (std::size_t d = 0; d < x.send.size(); ++d)
        if (!x.send[d].empty())
          transfers.PostReceive(x.send[d].data(), static_cast<int>(x.send[d].size()), sendLists[d].front().linkProcess,
                                0);
      transfers.WaitAll();
    }
    for (std::size_t d = 0; d < x.send.size(); ++d) {
      std::int64_t position = 0;
      // The owner's complete cell state is replaced, so whatever it changed in these cells since
      // the exchange is lost.
      for (const RiverLinkCell& cell : sendLists[d])
        position = UnpackCellState(cell.row, cell.column, x.send[d].data(), static_cast<std::int64_t>(x.send[d].size()),
                                   position);
    }
  }
  // Also runs on processes without lists, and thus during the round trip at set-up as well.
  AverageSubbasinRecords();
}

// Only between the exchange and the return does the row above the first own
// row show the ghost cells; no grid keeps a pointer to them otherwise.
void unsatzonmodellklasse::SwapInRowZeroCells() {
  ReinfiltrationCells& x = reinfiltration_;
  // A second swap would save the ghost rows as the former ones, and the real row pointers would be
  // lost.
  if (x.swapped || x.cells.empty()) return;
  const int r = firstOwnRow_ - 1;
  x.savedGridRows.resize(x.gridRows.size());
  x.savedStackRows.resize(x.stackRows.size());
  for (std::size_t i = 0; i < x.gridRows.size(); ++i) {
    // Only the row pointer changes hands; no cell values are copied. The former row remains intact
    // behind the saved pointer.
    x.savedGridRows[i] = cellState_.grids[i][r];
    cellState_.grids[i][r] = x.gridRows[i].get();
  }
  for (std::size_t i = 0; i < x.stackRows.size(); ++i) {
    x.savedStackRows[i] = cellState_.stacks[i].first[r];
    cellState_.stacks[i].first[r] = x.stackRows[i].get();
  }
  x.swapped = true;
}

void unsatzonmodellklasse::SwapOutRowZeroCells() {
  ReinfiltrationCells& x = reinfiltration_;
  // Makes the call harmless when nothing is swapped in, as when ReleaseReinfiltrationCells() runs
  // before the first set-up.
  if (!x.swapped) return;
  const int r = firstOwnRow_ - 1;
  for (std::size_t i = 0; i < x.savedGridRows.size(); ++i) cellState_.grids[i][r] = x.savedGridRows[i];
  for (std::size_t i = 0; i < x.savedStackRows.size(); ++i) cellState_.stacks[i].first[r] = x.savedStackRows[i];
  x.swapped = false;
}

void unsatzonmodellklasse::ReleaseReinfiltrationCells() {
  // The assignment below frees the ghost rows, so the grids must have their former row pointers
  // back first or row r would dangle.
  SwapOutRowZeroCells();
  reinfiltration_ = ReinfiltrationCells{};
}

// Passes the control point's layer sums from the link's holder to the cell's owner. Both have to
// call it equally often, since each waits for the other's half of the transfer; the remaining
// processes return at once.
void unsatzonmodellklasse::CarryControlPointRows(const StepDate& date) {
  const RiverLinkCell& point = reinfiltration_.point;
  if (!reinfiltration_.active || point.linkProcess < 0 || point.linkProcess == point.regionProcess) return;
  if (processNumber_ != point.linkProcess && processNumber_ != point.regionProcess) return;
  // With 20 soil layers this is 21, and the message has 44 values: 0 to 20 evaporation, 21 to 41
  // interflow, 42 base flow, 43 the flag.
  const auto layers = static_cast<std::size_t>(soilLayerCount_) + 1;
  // Evaporation and uptake per layer, interflow per layer, the base flow and
  // whether the holder computed the cell in this sub-step.
  std::vector<double> rows(2 * layers + 2, 0.0);
  exchange::DoubleTransfers transfers;
  if (processNumber_ == point.linkProcess) {
    if (pointEtr_.size() == layers && pointInterflow_.size() == layers) {
      std::copy(pointEtr_.begin(), pointEtr_.end(), rows.begin());
      std::copy(pointInterflow_.begin(), pointInterflow_.end(), rows.begin() + static_cast<std::ptrdiff_t>(layers));
    }
    rows[2 * layers] = carriedPointBaseflow_;
    rows[2 * layers + 1] = carriedPointComputed_ ? 1.0 : 0.0;
    // Cleared once reported, so a later sub-step in which the holder skips the cell sends 0.
    carriedPointComputed_ = false;
    transfers.PostSend(rows.data(), static_cast<int>(rows.size()), point.regionProcess, 0);
  } else {
    transfers.PostReceive(rows.data(), static_cast<int>(rows.size()), point.linkProcess, 0);
  }
  transfers.WaitAll();
  // The message travels even when the cell was not computed, which keeps send and receive paired;
  // the owner then drops it and keeps its own sums.
  if (processNumber_ != point.regionProcess || rows[2 * layers + 1] == 0.0 || pointEtr_.size() != layers ||
      !HoldsControlPoint())
    return;
  std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(layers), pointEtr_.begin());
  std::copy(rows.begin() + static_cast<std::ptrdiff_t>(layers), rows.begin() + static_cast<std::ptrdiff_t>(2 * layers),
            pointInterflow_.begin());
  // The carried sums are in the members by now; the base flow has no such copy here and goes along
  // as an argument.
  BufferControlPointRows(controlRow_, controlColumn_, date, rows[2 * layers]);
}
