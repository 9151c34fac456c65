/*
 * Replaces two model components with simple, predictable grids: one registers named grids filled
 * with a start value, the other turns potential rates into real ones by a fixed share. Both build
 * on RegisterStartGrid, which tells basin cells apart by the zone grid in pool slot 1, so that
 * grid has to be registered before either object creates its own. The rate grids are looked up
 * once, in the first sub-step, and reached through their slots afterwards. Release() and the
 * destructors all go through FreeGrids(), which therefore has to tolerate a second call.
 */
#include "support/meteokit/fakes.h"

#include <algorithm>

#include "framework/cellloop.h"

namespace meteokit {

namespace {

// A held-rows grid in the first free slot: start value in the basin cells.
double** RegisterStartGrid(modelobject& owner, double** zone, double nodata, int ncols, int nrows,
                           const std::string& name, double startValue, int& slot) {
  const auto [first, last] = owner.HeldRows();
  double** grid = owner.matrix(first, last, 1, ncols, nrows);
  // A cell belongs to the basin if its zone is above nodata: with nodata -9999, zone 1 gets
  // startValue and zone -9999 stays nodata.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) grid[r][c] = zone[r][c] > nodata ? startValue : nodata;
  slot = FirstFreeGridSlot(owner.GridPoolArray());
  owner.RegisterGrid(slot, name, grid, nullptr, 0, name, 0, first, last);
  return grid;
}

}  // namespace

FakeSnowModel::FakeSnowModel(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& settings,
                             const FakeSnowOptions& options)
    : schneemodellklasse(error, log, nullptr, 200, "snow_model", settings), options_(options) {
  transzone_ = options.transzone;
  t0r_ = options.t0r;
}

FakeSnowModel::~FakeSnowModel() { FreeGrids(); }

int FakeSnowModel::RegisterSnowGrid(const std::string& name) {
  // Slot 0 means "not found", so a repeated name returns its existing slot and allocates nothing.
  if (const int slot = FindGrid(name)) return slot;
  int slot = 0;
  grids_.push_back(RegisterStartGrid(*this, GridPoolArray()[1].data, nodata_, ncols_, nrows_, name,
                                     options_.startValue, slot));
  return slot;
}

void FakeSnowModel::RegisterAllSnowGrids() {
  for (const std::string& name : FakeSnowGridNames()) RegisterSnowGrid(name);
}

double** FakeSnowModel::GetSolidSnowStorageGrid() {
  // With method 0 the caller gets null and no grid is registered; otherwise the first call
  // registers the grid on demand.
  if (options_.method == 0) return nullptr;
  return GridPoolArray()[RegisterSnowGrid("snowstorage_solid")].data;
}

void FakeSnowModel::Release() {
  FreeGrids();
  schneemodellklasse::Release();
}

void FakeSnowModel::FreeGrids() {
  // The slots stay registered: later slots of the run would otherwise be cut
  // off from the look-up. The fixture's pool releases them with the others.
  const auto [first, last] = HeldRows();
  for (double** grid : grids_) {
    // The pool entry is cleared before the memory is freed, so whoever still holds the slot number
    // reads null and not a dangling pointer.
    for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
      if (GridPoolArray()[slot].data == grid) GridPoolArray()[slot].data = nullptr;
    FreeMatrix(grid, first, last, 1, ncols_);
  }
  grids_.clear();
}

const RiverLinkLists& FakeUnsatZone::NoRiverLinks() {
  static const RiverLinkLists none;
  return none;
}

FakeUnsatZone::FakeUnsatZone(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& settings,
                             const FakeUnsatOptions& options)
    : unsatzonmodellklasse(error, log, nullptr, 200, "unsatzon_model", 1, NoRiverLinks(), settings),
      options_(options) {
  // After a failed base constructor ponding_ stays null and pondingSlot_ 0, which FreeGrids()
  // takes as nothing to free.
  if (error != 0) return;
  ponding_ = RegisterStartGrid(*this, GridPoolArray()[1].data, nodata_, ncols_, nrows_, "ponding_storage",
                               options.pondingStart, pondingSlot_);
}

FakeUnsatZone::~FakeUnsatZone() { FreeGrids(); }

void FakeUnsatZone::BindRates() {
  auto bind = [this](const std::string& potential, const std::string& real) {
    const int potentialSlot = RequireGrid(potential);
    rateSlots_.emplace_back(potentialSlot, RequireGrid(real));
  };
  for (int l = 1; l <= options_.layerCount; ++l)
    bind("pot_transpiration" + std::to_string(l), "real_transpiration" + std::to_string(l));
  // Bound even with layerCount 0, so rateSlots_ is not empty once binding is complete and the
  // look-up is not repeated.
  bind("potential_evaporation", "real_evaporation");
}

void FakeUnsatZone::UnsatSubStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                 std::int32_t) {
  if (rateSlots_.empty()) BindRates();
  double** const zone = GridPoolArray()[1].data;
  double** const regions = Division().regions;
  const double nodata = nodata_, share = options_.realShare;
  const int self = processNumber_, ncols = ncols_;
  for (const auto& [potentialSlot, realSlot] : rateSlots_) {
    // Only slot numbers are kept between sub-steps; the data pointers are read afresh each time.
    double** const potential = GridPoolArray()[potentialSlot].data;
    double** const real = GridPoolArray()[realSlot].data;
#pragma omp parallel for schedule(runtime)
    // Every iteration writes its own row, so the threads do not collide. With realShare 0.5 a
    // potential rate of 0.8 becomes 0.4; cells that fail the test keep their old value.
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (IsOwnBasinCell(zone, nodata, regions, self, r, c)) real[r][c] = share * potential[r][c];
  }
}

void FakeUnsatZone::Release() {
  FreeGrids();
  unsatzonmodellklasse::Release();
}

void FakeUnsatZone::FreeGrids() {
  if (ponding_ == nullptr) return;
  const auto [first, last] = HeldRows();
  GridPoolArray()[pondingSlot_].data = nullptr;
  FreeMatrix(ponding_, first, last, 1, ncols_);
  ponding_ = nullptr;
}

}  // namespace meteokit
