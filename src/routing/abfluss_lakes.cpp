// Lakes: the routing's view of "[lake_model]" and the lake cells that lie on
// other processes, brought to process 0 (where the reservoirs act on them)
// before every routing step and returned after it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/modtracer.h"
#include "routing/abfluss.h"

namespace {

constexpr const char* kThroughfall = "throughfall0";
constexpr const char* kSnowcoverOutflow = "snowcover_outflow";
constexpr const char* kPrecipitation = "precipitation";
constexpr std::array<const char*, 3> kPondWays = {"pond_transpiration", "pond_seepage", "pond_overflow"};

}  // namespace

void HoldLakeGridsWholeOnRoot(modelobject& pool) {
  const int lakes = pool.FindGrid("lake_codes", true);
  if (lakes == 0) return;
  std::vector<std::string> names = {"ponding_storage", "ponding_storage_top", "real_transpiration0", "q_downext",
                                    "baseflow"};
  names.insert(names.end(), kPondWays.begin(), kPondWays.end());
  for (std::int32_t t = 1; pool.FindGrid(TracerStorageGridName(t, "unsatzon_model"), true) != 0; ++t)
    names.push_back(TracerStorageGridName(t, "unsatzon_model"));
  for (const std::string& name : names)
    if (const int slot = pool.FindGrid(name, true)) pool.HoldCellsOnRoot(slot, lakes);
}

void abflussmodellklasse::ReadLakeModel(const std::string& section) {
  lakeSwitch_ = 0;
  if (FindGrid("lake_codes", true) == 0) {
    log_ << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
         << "Lake modelling is switched off for " << moduleName_ << ".\n" << "[end-entry]";
    return;
  }
  SeekSection(section, true);
  std::FILE* const file = controlFile_.get();
  ReadControlValue(file, "%d", lakeSwitch_, "flow control parameter for ", controlLine_);
  if (responseUnitSwitch_ != 0 || routingOnly_) lakeSwitch_ = 0;
  if (lakeSwitch_ == 0) {
    startFromState_ = 0;
    return;
  }
  for (int line = 0; line < 3; ++line) SkipRestOfLine(file);
  ReadControlValue(file, "%d", startFromState_, "readgrids for ", controlLine_);
}

void abflussmodellklasse::InitLakeCells(std::int32_t interceptionFirst) {
  if (routingModelled_ < 1) return;
  if (processNumber_ != 0) {
    controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
    if (!controlFile_) {
      log_ << "FATAL: error opening " << controlFileName_ << " (in initialize lake cells)" << "[end-entry]";
      throw 28;
    }
    ReadLakeModel("[lake_model]");
    controlFile_.reset();
  }
  if (lakeSwitch_ == 0) return;
  lakeCells_.assign(static_cast<std::size_t>(processCount_) + 1, 0);
  if (FindGrid("lake_codes", true) == 0) return;
  LookUpLakeGrids(interceptionFirst);
  CountLakeCells();
  if (processCount_ > 1) {
    // Process 0 holds the ponded water of the other processes' cells only
    // when the lakes start from the grids it read; else it first takes the
    // owners' values, or the scatter would hand them cells it never filled.
    // The other grids the reservoirs read come to process 0 too: the
    // set-up's steps read them before the first gather of a step (the
    // precipitation on the lakes first comes with a step, as on one process).
    GatherLakeGrids(startFromState_ == 0);
    // The reservoirs spread their start content over their lakes' cells when
    // they were set up, on whichever process the cells lie: spread again over
    // what the gather brought, and hand every owner its cells.
    RespreadLakes();
    ScatterLakeCells();
  }
}

void abflussmodellklasse::RespreadLakes() {
  if (processNumber_ != 0 || moduleOn_ == 0) return;
  ReservoirList reservoirs;
  CollectReservoirs(reservoirs);
  for (SP_class* reservoir : reservoirs) reservoir->SetLakeFromVolume(reservoir->Content()[0]);
}

// Process 0 decides which of the optional grids take part; every process
// then exchanges the same grids, or the transfers would not pair up.
void abflussmodellklasse::LookUpLakeGrids(std::int32_t interceptionFirst) {
  lakeCodesSlot_ = RequireGrid("lake_codes");
  pondingSlot_ = RequireGrid("ponding_storage");
  transpirationSlot_ = RequireGrid("real_transpiration" + std::to_string(0));
  using WaterGrids = std::array<const char*, 3>;
  const WaterGrids order = interceptionFirst != 0 ? WaterGrids{kSnowcoverOutflow, kThroughfall, kPrecipitation}
                                                  : WaterGrids{kThroughfall, kSnowcoverOutflow, kPrecipitation};
  // q_downext, baseflow, the precipitation-type grid's place, the ponds' ways out
  std::int32_t present[4] = {0, 0, 0, 0};
  if (processNumber_ == 0) {
    present[0] = FindGrid("q_downext", true) != 0;
    present[1] = FindGrid("baseflow", true) != 0;
    present[3] = std::all_of(kPondWays.begin(), kPondWays.end(), [&](const char* name) {
      return FindGrid(name, true) != 0;
    });
    const int slot = RequireOneOfThreeGrids(order[0], order[1], order[2]);
    const std::string& name = GridPoolArray()[slot].shortName.value();
    present[2] = static_cast<std::int32_t>(std::find(order.begin(), order.end(), name) - order.begin());
  }
  if (processCount_ > 1) exchange::Broadcast(present, 4);
  downExtSlot_ = present[0] != 0 ? RequireGrid("q_downext") : 0;
  pondWaySlots_.clear();
  if (present[3] != 0)
    for (const char* name : kPondWays) pondWaySlots_.push_back(RequireGrid(name));
  baseflowSlot_ = present[1] != 0 ? RequireGrid("baseflow") : 0;
  precipitationTypeSlot_ = RequireGrid(order[static_cast<std::size_t>(present[2])]);
  tracerStorageSlots_.clear();
  for (std::int32_t t = 1; t <= settings_.tracerCount; ++t)
    tracerStorageSlots_.push_back(RequireGrid(TracerStorageGridName(t, "unsatzon_model")));
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist

  // Process 0 receives the other processes' lake cells into its own grids,
  // wherever they lie.
  if (processNumber_ != 0) return;
  std::vector<int> whole = {lakeCodesSlot_, pondingSlot_, transpirationSlot_, downExtSlot_, baseflowSlot_,
                            precipitationOnLakesSlot_};
  whole.insert(whole.end(), tracerStorageSlots_.begin(), tracerStorageSlots_.end());
  whole.insert(whole.end(), pondWaySlots_.begin(), pondWaySlots_.end());
  for (const int slot : whole)
    if (slot > 0) RequireGridWholeOnRoot(slot, "the lake cells of every process");
}

void abflussmodellklasse::CountLakeCells() {
  const ProcessDivision division = Division();
  double** const lakes = GridPoolArray()[lakeCodesSlot_].data;
  double** const regions = division.regions;
  std::int64_t own = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : own)
  for (int row = firstOwnRow_; row <= lastOwnRow_; ++row) {
    const ColumnRange range = rowColumnRange_[row];
    for (int column = std::max(range.first, 1); column <= range.last; ++column) {
      if (lakes[row][column] <= nodata_) continue;
      if (regions != nullptr &&
          (regions[row][column] < 0.0 || static_cast<int>(regions[row][column]) != processNumber_))
        continue;
      ++own;
    }
  }
  lakeCells_[static_cast<std::size_t>(processNumber_)] = own;
  if (processCount_ > 1) exchange::ReduceToAll(lakeCells_.data(), processCount_ + 1, exchange::Reduction::kSum);
  std::int64_t total = 0;
  for (int p = 0; p < processCount_; ++p) {
    log_ << "DEBUG: lakeCellsPerMPIRank[" << p << "] " << lakeCells_[static_cast<std::size_t>(p)] << "[end-entry]";
    total += lakeCells_[static_cast<std::size_t>(p)];
  }
  lakeCount_ = static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

void abflussmodellklasse::GatherLakeGrids(bool ponding) {
  const std::int64_t* counts = lakeCells_.data();
  for (const int slot : {ponding ? pondingSlot_ : 0, transpirationSlot_, downExtSlot_, baseflowSlot_})
    if (slot > 0) GatherRegionCells(slot, lakeCodesSlot_, counts, nullptr);
  for (const int slot : tracerStorageSlots_) GatherRegionCells(slot, lakeCodesSlot_, counts, nullptr);
  for (const int slot : pondWaySlots_) GatherRegionCells(slot, lakeCodesSlot_, counts, nullptr);
}

void abflussmodellklasse::GatherLakeCells() {
  if (lakeCodesSlot_ == 0) return;
  if (processCount_ > 1) {
    GatherLakeGrids(true);
    GatherRegionCells(precipitationTypeSlot_, lakeCodesSlot_, lakeCells_.data(),
                      processNumber_ == 0 ? precipitationOnLakes_ : nullptr);
    return;
  }
  // One process: only the precipitation reaches the lake grid.
  if (precipitationOnLakes_ == nullptr) return;
  double** const lakes = GridPoolArray()[lakeCodesSlot_].data;
  double** const water = GridPoolArray()[precipitationTypeSlot_].data;
  double** const target = precipitationOnLakes_;
#pragma omp parallel for schedule(runtime)
  for (int row = firstOwnRow_; row <= lastOwnRow_; ++row) {
    const ColumnRange range = rowColumnRange_[row];
    for (int column = std::max(range.first, 1); column <= range.last; ++column)
      if (lakes[row][column] > nodata_) target[row][column] = water[row][column];
  }
}

// The reservoirs also set the lake cells' tracer concentrations: they go
// back with the water, or cells of other processes would keep old ones.
void abflussmodellklasse::ScatterLakeCells() {
  if (lakeCodesSlot_ == 0 || processCount_ <= 1) return;
  ScatterRegionCells(pondingSlot_, lakeCodesSlot_, lakeCells_.data());
  for (const int slot : tracerStorageSlots_) ScatterRegionCells(slot, lakeCodesSlot_, lakeCells_.data());
}
