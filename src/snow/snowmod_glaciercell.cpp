// Glacier cells in the snow cell loop: snow on the whole cell and on its
// glacierized part, then the melt of ice and firn once the glacier is free
// of snow, with the firn levels of the dynamic glacier model.

#include <algorithm>

#include "framework/gridpool.h"
#include "snow/snowmod.h"
#include "snow/snowmod_cell.h"

// Advances the snow stores of one glacier cell and then melts its ice or firn. GlacierCellStep
// reads the radiation and debris pointers that FetchGlacierGrids sets, so the fetch has to come
// first. It updates the store of the whole cell and, where both grids exist, a second store for
// the glacierized part. The melt taken from that second store goes on to IceAndFirnMelt, which
// acts only once the solid part of it is empty and which keeps the firn levels in step with their
// total.
void schneemodellklasse::FetchGlacierGrids() {
  const GridPoolEntry* pool = GridPoolArray();
  // A slot of 0 leaves the pointer null; the melt code then takes a radiation of 0 and a debris
  // factor of 1.
  glacierRadiation_ = glacierRadiationSlot_ > 0 ? pool[glacierRadiationSlot_].data : nullptr;
  debris_ = debrisSlot_ > 0 ? pool[debrisSlot_].data : nullptr;
}

bool schneemodellklasse::GlacierCellStep(int r, int c, double, double& solid, double& liquid) {
  const StepGrids& s = stepGrids_;
  const KernelGrids& k = kernelGrids_;
  auto& g = glacierGrids_;
  // Both melts are cleared here because IceAndFirnMelt returns without writing them when it is
  // cold or snow remains, and because it adds to the firn melt.
  g[kMeltFromFirn].rows[r][c] = 0.0;
  g[kMeltFromIce].rows[r][c] = 0.0;
  if (g[kFractionOld].rows != nullptr) g[kFractionOld].rows[r][c] = glacierFraction_[r][c];

  const double t = k.temperature[r][c];
  const double nd = stepsPerDay_;
  const double radiation = glacierRadiation_ != nullptr ? glacierRadiation_[r][c] : 0.0;
  // The canopy's snow reaches the pack of a partly glacierized cell too.
  const double unload = s.canopyUnload != nullptr ? s.canopyUnload[r][c] : 0.0;
  double** const solidOnGlacier = g[kSolidOnGlacier].rows;
  double** const liquidOnGlacier = g[kLiquidOnGlacier].rows;
  const bool glacierCover = solidOnGlacier != nullptr && liquidOnGlacier != nullptr;
  const std::int32_t m = glacierMethod_;

  double glacierSnowMelt = 0.0;  // m', melt of the cover on the glacierized part
  if (m == 1 || m == 2 || m == 11 || m == 12) {
    // Rain is the complement of the snow share, so no precipitation is lost: 10 mm with a share of
    // 0.3 gives 3 mm of snow and 7 mm of rain.
    const double share = snowcell::SnowShare(t, t0r_, transzone_, false);
    const double precipitation = k.precipitation[r][c];
    const double snow = share * precipitation, rain = (1.0 - share) * precipitation;
    k.snowFraction[r][c] = snow + unload;
    k.rainFraction[r][c] = rain;
    solid += snow + unload;
    liquid += rain;
    if (glacierCover) {
      solidOnGlacier[r][c] += snow;
      liquidOnGlacier[r][c] += rain;
    }
    if (layeredSnow_ && snow + unload > 0.0) AddSnowToLayerStack(r, c, false, 1.0, snow + unload, t);
    // Melt only where snow lay at the end of the previous step.
    auto meltOf = [&](double previousTotal) {
      if (!(t > t0_ && previousTotal > 0.0)) return 0.0;
      // The factor is per day, hence the division by the steps per day: 3 degrees above t0_ with a
      // factor of 4 and 24 steps give 0.5 mm.
      if (m == 1 || m == 11) return (t - t0_) * ddfSnowGlacier_ / nd;
      return (mf_ / nd + snowFactorDay_ * radiation) * (t - t0_);
    };
    MeltIntoOutflow(r, c, meltOf(s.total[r][c]), solid, liquid);
    // The cap keeps the solid store from going negative: 2 mm of snow and 5 mm of potential melt
    // give 2 mm.
    if (glacierCover) glacierSnowMelt = std::min(solidOnGlacier[r][c], meltOf(g[kTotalOnGlacier].rows[r][c]));
  } else {
    const CoverGrids cellCover{s.packTemperature, s.surfaceTemperature, s.snowEvaporation, s.energyBalance};
    MeltIntoOutflow(r, c, RunSnowKernel(r, c, solid, liquid, unload, false, cellCover), solid, liquid);
    if (glacierCover) {
      const CoverGrids cover{g[kSnowTempOnGlacier].rows, g[kSurfTempOnGlacier].rows, g[kEvaporationOnGlacier].rows,
                             heatTransfer_ ? g[kEnergyOnGlacier].rows : nullptr};
      double& onGlacierSolid = solidOnGlacier[r][c];
      double& onGlacierLiquid = liquidOnGlacier[r][c];
      const double melt = RunSnowKernel(r, c, onGlacierSolid, onGlacierLiquid, unload, true, cover);
      glacierSnowMelt = std::min(onGlacierSolid, melt);
    }
  }
  if (glacierCover) {
    double& onGlacierSolid = solidOnGlacier[r][c];
    double& onGlacierLiquid = liquidOnGlacier[r][c];
    onGlacierSolid -= glacierSnowMelt;
    onGlacierLiquid += glacierSnowMelt;
    // The snow holds liquid water up to cwh_ times its solid part. With 20 mm solid, 3 mm liquid
    // and cwh_ at 0.1, 2 mm stay and 1 mm leaves; with no solid left, all of it leaves.
    if (onGlacierLiquid > cwh_ * onGlacierSolid) {
      g[kSnowMeltOnGlacier].rows[r][c] = onGlacierLiquid - cwh_ * onGlacierSolid;
      onGlacierLiquid = cwh_ * onGlacierSolid;
    }
  }
  IceAndFirnMelt(r, c, glacierSnowMelt);
  return true;
}

void schneemodellklasse::IceAndFirnMelt(int r, int c, double glacierSnowMelt) {
  auto& g = glacierGrids_;
  const double t = kernelGrids_.temperature[r][c];
  const double snowOnGlacier = g[kSolidOnGlacier].rows != nullptr ? g[kSolidOnGlacier].rows[r][c] : 0.0;
  const bool melts = t > t0_ && snowOnGlacier <= 0.0;
  if (!melts) return;
  const bool dynamic = DynamicGlacier();

  double& iceMelt = g[kMeltFromIce].rows[r][c];
  double& firnMelt = g[kMeltFromFirn].rows[r][c];
  double fromFirnLevels = 0.0;  // mm taken from the firn levels
  {
    const double nd = stepsPerDay_;
    const double excess = t - t0_;
    const double radiation = glacierRadiation_ != nullptr ? glacierRadiation_[r][c] : 0.0;
    // Values up to one above nodata count as missing and leave the ice melt unscaled.
    const double debris = debris_ != nullptr && debris_[r][c] > nodata_ + 1.0 ? debris_[r][c] : 1.0;
    const bool radiationMethod = RadiationGlacier();
    const double iceFactor = radiationMethod ? (mf_ / nd + iceFactorDay_ * radiation) * excess : ddfIce_ * excess / nd;
    const double firnFactor = radiationMethod ? (mf_ / nd + snowFactorDay_ * radiation) * excess : excess * ddfFirn_ / nd;
    // Snow melt of this step is deducted from the potential: 8 mm with debris 0.5, scaling 1 and 1
    // mm of snow melt leave 3 mm. Debris acts on ice alone, not on firn.
    const double ice = debris * debrisScaling_ * iceFactor - glacierSnowMelt;
    const double firn = firnFactor - glacierSnowMelt;
    bool isIce = false, isFirn = false;
    if (dynamic) {
      // Any firn left makes the whole cell firn for this step; ice then melts only through the
      // remainder passed on below.
      isFirn = g[kFirnTotal].rows[r][c] > 0.0;
      isIce = !isFirn;
    } else {
      // Static glaciers: 1 marks ice, 2 firn; any other value neither.
      isIce = glacierFraction_[r][c] == 1.0;
      isFirn = glacierFraction_[r][c] == 2.0;
    }
    if (isIce && ice > 0.0) iceMelt = ice;
    if (isFirn && firn > 0.0) {
      firnMelt += firn;
      fromFirnLevels = firn;
    }
  }
  if (!dynamic) return;

  double* level = firnStack_ != nullptr ? firnStack_[r][c] : nullptr;
  double& total = g[kFirnTotal].rows[r][c];
  if (firnLevels_ <= 0 || level == nullptr) {
    // With no levels to draw on, the total is zeroed too, so the cell counts as ice while it stays
    // zero.
    total = 0.0;
    if (level != nullptr) level[0] = 0.0;
    return;
  }
  double x = fromFirnLevels;
  // Levels are emptied from 1 upwards. With 5 and 10 mm and a melt of 8 mm, level 1 drops to 0,
  // the missing 3 mm come from level 2, which keeps 7 mm, and the loop stops.
  for (int i = 1; i <= firnLevels_; ++i) {
    if (level[i] == nodata_) level[i] = 0.0;
    const double left = level[i] - x;
    if (left >= 0.0) {
      level[i] = left;
      x = 0.0;
      break;
    }
    level[i] = 0.0;
    x = -left;
  }
  // Firn melt beyond the firn melts ice.
  if (x > 0.0) iceMelt += x;
  double sum = 0.0;
  // Levels behind the break may still hold nodata, which must not enter the sum.
  for (int k = 1; k <= firnLevels_; ++k) sum += level[k] == nodata_ ? 0.0 : level[k];
  level[0] = total = sum;
}
