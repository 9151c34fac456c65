// Gravitational redistribution of snow: process 0 lets snow slide from the
// highest cell down to its neighbours of the same zone and deposits it up to
// each cell's limit; the moved snow then reaches the soil's snow layers.

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/gridpool.h"
#include "framework/intrange.h"
#include "snow/snowmod.h"
#include "tables/soilrecord.h"

namespace {

// Snow water equivalent (mm) below which a layer stack is left as it is.
constexpr double kLayerHandOffThreshold = 0.0005;

// A snow cover of total, liquid and solid storage (mm) over its own area.
struct Cover {
  double** total;
  double** liquid;
  double** solid;
};

// Scales the cover at a cell to a new total, keeping its liquid share.
void ScaleCover(const Cover& cover, int r, int c, double newTotal) {
  const double old = cover.total[r][c];
  cover.liquid[r][c] = cover.liquid[r][c] / old * newTotal;
  cover.solid[r][c] = newTotal - cover.liquid[r][c];
  cover.total[r][c] = newTotal;
}

// Adds deposited snow to the cover at a cell; an empty cover takes it as snow.
void DepositInto(const Cover& cover, int r, int c, double amount) {
  if (cover.total[r][c] > 0.0) {
    ScaleCover(cover, r, c, cover.total[r][c] + amount);
  } else {
    cover.liquid[r][c] = 0.0;
    cover.total[r][c] = cover.solid[r][c] = amount;
  }
}

}  // namespace

void schneemodellklasse::RedistributeSnow() {
  std::vector<SnowGrid*> covers = {&grids_[kTotalStorage], &grids_[kLiquidStorage], &grids_[kSolidStorage]};
  if (DynamicGlacier())
    for (GlacierGridId id : {kTotalOnGlacier, kLiquidOnGlacier, kSolidOnGlacier}) covers.push_back(&glacierGrids_[id]);
  for (SnowGrid* grid : covers) GatherGridStripsInPlace(grid->slot, grid->rows);
  if (processNumber_ == 0) SlideAndDeposit();
  for (SnowGridId id : {kInputMass, kMobileMass, kDeposition}) covers.push_back(&grids_[id]);
  for (SnowGrid* grid : covers) ScatterGridStrips(grid->slot, grid->rows);
  if (layeredSnow_) HandRedistributedSnowToLayers();
}

void schneemodellklasse::SlideAndDeposit() {
  const GridPoolEntry* pool = GridPoolArray();
  double** const zone = domainZoneGrid_;
  double** const input = grids_[kInputMass].rows;
  double** const mobile = grids_[kMobileMass].rows;
  double** const deposition = grids_[kDeposition].rows;
  double** const most = grids_[kMaxDeposition].rows;
  double** const orderRow = grids_[kElevationOrderRow].rows;
  double** const orderColumn = grids_[kElevationOrderColumn].rows;
  double** const slope = pool[slopeSlot_].data;
  double** slide[5] = {nullptr};
  for (int k = 1; k <= 4; ++k) slide[k] = pool[slideFractionSlots_[k]].data;
  const Cover cell{grids_[kTotalStorage].rows, grids_[kLiquidStorage].rows, grids_[kSolidStorage].rows};
  const Cover glacier{glacierGrids_[kTotalOnGlacier].rows, glacierGrids_[kLiquidOnGlacier].rows,
                      glacierGrids_[kSolidOnGlacier].rows};
  const bool onGlacier = glacier.total != nullptr && glacier.liquid != nullptr && glacier.solid != nullptr;
  double** const fraction = onGlacier ? glacierFraction_ : nullptr;
  const double f = slideMassFrac_;
  const int nrows = nrows_, ncols = ncols_;

  auto forEachDomainCell = [&](auto visit) {
    for (int r = 1; r <= nrows; ++r) {
      const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols);
      for (int c = columns.first; c <= std::min(columns.last, ncols); ++c)
        if (zone[r][c] != nodata_) visit(r, c);
    }
  };
  for (int r = 1; r <= nrows; ++r) {
    const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols);
    for (int c = columns.first; c <= std::min(columns.last, ncols); ++c)
      input[r][c] = mobile[r][c] = deposition[r][c] = zone[r][c] == nodata_ ? nodata_ : 0.0;
  }

  // Neighbours up, left, right and down, in the order they receive snow.
  static constexpr int kStep[5][2] = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  forEachDomainCell([&](int pr, int pc) {
    const int r = static_cast<int>(orderRow[pr][pc]);
    const int c = static_cast<int>(orderColumn[pr][pc]);
    const double g = fraction != nullptr ? std::clamp(fraction[r][c], 0.0, 1.0) : 0.0;
    double w[5] = {0.0};
    double sum = 0.0;
    for (int k = 1; k <= 4; ++k) {
      const int nr = r + kStep[k][0], nc = c + kStep[k][1];
      const bool inside = nr >= 1 && nr <= nrows && nc >= 1 && nc <= ncols;
      if (inside && zone[nr][nc] != nodata_ && zone[nr][nc] == zone[r][c]) w[k] = slide[k][r][c];
      sum += w[k];
    }
    if (sum > 0.0)
      for (int k = 1; k <= 4; ++k) w[k] /= sum;

    const double t = cell.total[r][c];
    const double gt = onGlacier ? glacier.total[r][c] : 0.0;
    input[r][c] = 0.0;
    if ((t > 0.0 || gt > 0.0) && !(slope[r][c] < minSlideSlope_)) {
      if (g < 1.0 && t > 0.0) {
        input[r][c] = t * f * (1.0 - g);
        ScaleCover(cell, r, c, t * (1.0 - f));
      }
      if (onGlacier && gt > 0.0 && g > 0.0) {
        input[r][c] += g * gt * f;
        ScaleCover(glacier, r, c, gt * (1.0 - f));
      }
    }
    const double moving = mobile[r][c] + input[r][c];
    if (sum <= 0.0) {
      mobile[r][c] = moving;
      return;
    }
    mobile[r][c] = 0.0;
    for (int k = 1; k <= 4; ++k) {
      const int nr = r + kStep[k][0], nc = c + kStep[k][1];
      if (!(w[k] * moving > 0.0) || nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
      if (zone[nr][nc] == nodata_ || zone[nr][nc] != zone[r][c]) continue;
      const double d = deposition[nr][nc] + w[k] * moving;
      if (d > most[nr][nc]) {
        mobile[nr][nc] += d - most[nr][nc];
        deposition[nr][nc] = most[nr][nc];
      } else {
        deposition[nr][nc] = d;
      }
    }
  });

  // What lies or still moves in a cell joins its pack: both parts of a
  // partly glacierized cell take it over their own areas.
  forEachDomainCell([&](int r, int c) {
    const double g = fraction != nullptr ? std::max(fraction[r][c], 0.0) : 0.0;
    const double a = deposition[r][c] + mobile[r][c];
    if (g < 1.0) DepositInto(cell, r, c, a);
    if (g > 0.0) DepositInto(glacier, r, c, a);
  });
}

double schneemodellklasse::SnowLayerTemperature(int r, int c, double fallback) const {
  const StepGrids& s = stepGrids_;
  if (!heatTransfer_ || s.temperatureStack == nullptr || snowTypeTable_ == nullptr) return fallback;
  // The middle of the occupied layers, while the stack holds snow.
  const int n = snowTypeTable_[1].layers;
  const int k = ClampedToInt32(s.upperIndex[r][c]);
  return k <= n && n + k >= 0 ? s.temperatureStack[r][c][(n + k) / 2] : fallback;
}

void schneemodellklasse::HandRedistributedSnowToLayers() {
  const StepGrids& s = stepGrids_;
  double** const solid = grids_[kSolidStorage].rows;
  double** const air = kernelGrids_.temperature;
  double** const regions = Division().regions;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange columns = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = columns.first; c <= std::min(columns.last, ncols_); ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, regions, processNumber_, r, c)) continue;
      const double d = solid[r][c] - s.solidStack[r][c][0];
      if (!(std::fabs(d) > kLayerHandOffThreshold)) continue;
      AddSnowToLayerStack(r, c, false, 1.0, d, SnowLayerTemperature(r, c, std::min(0.0, air[r][c])));
    }
  }
}
