// Soil temperatures from a pass over the air temperatures before the run
// (degree days, permafrost or geothermal start profile), and the arctic
// vegetation season: its daily statistics and the compaction of the organic
// top layers at its end.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/landuse.h"
#include "tables/soilrecord.h"
#include "unsatzone/permafrost.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/unsatzon.h"

namespace {

// These indices address the grids, slots and owned arrays of preSpinUp_ as well as the names
// below, so the order must stay the same in all of them.
constexpr int kFreezing = 0, kThawing = 1, kDaily = 2, kAnnual = 3;
constexpr const char* kPreSpinUpNames[] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                           "AnnualTemperature"};
constexpr std::int32_t kPreSpinUpNeedsHeat = 1040;
constexpr std::int32_t kArcVegInputMissing = 1100;

}  // namespace

// Adds one step's air temperature to the day's and the whole pass's sums. On the last step of a
// day the daily mean goes into the freezing or thawing degree days. FinishPreSpinUp turns the sums
// into soil temperatures.
void unsatzonmodellklasse::AccumulatePreSpinUp(std::int64_t minute, std::int64_t hour, std::int64_t, std::int64_t,
                                               std::int64_t) {
  // A switched-off soil model has no temperatures to set.
  if (moduleOn_ == 0) return;
  if (inputs_.airTemperature == nullptr || heat_.on <= 0) {
    log_ << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
         << "[end-entry]";
    throw kPreSpinUpNeedsHeat;
  }
  // Binding waits for the first step. It also happens again after a release, because
  // ReleasePreSpinUpGrids sets the grids it frees back to null.
  if (std::ranges::any_of(preSpinUp_.grids, [](double** grid) { return grid == nullptr; })) BindPreSpinUpGrids();
  ++preSpinUp_.steps;
  ++preSpinUp_.daySteps;
  const bool endsDay = permafrost::EndsDay(minute, hour, static_cast<std::int64_t>(std::trunc(minToIntEndHours_)),
                                           static_cast<std::int64_t>(timeStep_));
  double** const air = inputs_.airTemperature;
  double** const fdd = preSpinUp_.grids[kFreezing];
  double** const tdd = preSpinUp_.grids[kThawing];
  double** const daily = preSpinUp_.grids[kDaily];
  double** const annual = preSpinUp_.grids[kAnnual];
  // Taken after the counter was raised, so it includes the current step and cannot be zero when
  // the daily sum is divided by it.
  const double daySteps = static_cast<double>(preSpinUp_.daySteps);
  const int first = firstOwnRow_, last = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnSoilCell(r, c)) continue;
      daily[r][c] += air[r][c];
      annual[r][c] += air[r][c];
      if (!endsDay) continue;
      const double mean = daily[r][c] / daySteps;
      // Both degree-day sums grow upwards: four steps adding up to -20 give a mean of -5, which
      // adds 5 to the freezing sum. A mean of exactly 0 takes the thawing branch and changes
      // nothing.
      if (mean >= 0.0)
        tdd[r][c] += mean;
      else
        fdd[r][c] -= mean;
      daily[r][c] = 0.0;
    }
  // Reset after the loop, since all cells of the day share this divisor.
  if (endsDay) preSpinUp_.daySteps = 0;
}

// Fills the missing entries of preSpinUp_ and skips those already bound, so repeated calls do no
// harm. Only grids made here are marked as owned, and only those are freed later.
void unsatzonmodellklasse::BindPreSpinUpGrids() {
  GridPoolEntry* const pool = GridPoolArray();
  // A grid another component registered under one of the names is used as
  // it stands; the missing ones are made here, in the free slots from the
  // first one on.
  int slot = 0;
  for (int i = 0; i < 4; ++i) {
    if (preSpinUp_.grids[static_cast<std::size_t>(i)] != nullptr) continue;
    const char* name = kPreSpinUpNames[i];
    if (const int found = FindGrid(name); found > 0 && pool[found].data != nullptr) {
      preSpinUp_.grids[static_cast<std::size_t>(i)] = pool[found].data;
      preSpinUp_.slots[static_cast<std::size_t>(i)] = found;
      continue;
    }
    // Searching from behind the last slot taken keeps the slots increasing with the index, an
    // order ReleasePreSpinUpGrids depends on when it walks backwards.
    slot = FreeStateSlotFrom(slot + 1, "FATAL: no more free grids in memory, (max. ");
    double** const grid = NewPreparedGrid();
    // Until the pointer is stored in preSpinUp_ nothing else would free the matrix, so a failed
    // registration has to release it before passing the exception on.
    try {
      const auto [firstRow, lastRow] = HeldRows();
      RegisterGrid(slot, name, grid, nullptr, 0, name, 0, firstRow, lastRow);
    } catch (...) {
      const auto [firstRow, lastRow] = HeldRows();
      FreeMatrix(grid, firstRow, lastRow, 1, ncols_);
      throw;
    }
    preSpinUp_.grids[static_cast<std::size_t>(i)] = grid;
    preSpinUp_.slots[static_cast<std::size_t>(i)] = slot;
    preSpinUp_.owned[static_cast<std::size_t>(i)] = true;
  }
}

// Ends the pass: derives a start temperature profile for each own soil cell from the degree days
// and the mean air temperature, writes the results and gives the grids back. Without any
// accumulated step it warns and returns, which also keeps the divisions by the step count away
// from zero.
void unsatzonmodellklasse::FinishPreSpinUp() {
  if (moduleOn_ == 0) return;
  if (preSpinUp_.steps == 0) {
    log_ << "WARNING: the temperature pre-SpinUp accumulated no step; the soil temperatures keep the profile of "
            "the first step"
         << "[end-entry]";
    return;
  }
  // Must come before heatGrids_ is dereferenced in the next line.
  BindHeatGrids();
  const HeatGrids& g = *heatGrids_;
  double** const soilTypes = GridPoolArray()[RequireGrid("soil_types")].data;
  const SoilRecord* const soils = soilTable_;
  const std::int32_t soilEntries = std::max(soils[0].code, 0);
  const LanduseRecord* const landuses = landuseTable_;
  const std::int32_t landuseEntries = landuses != nullptr ? std::max(landuses[0].GetRecordCode(), 0) : 0;
  const double steps = static_cast<double>(preSpinUp_.steps);
  // timeStep_ is in minutes: 8760 hourly steps make 525600 minutes, which are then divided by the
  // minutes of a year. The result may be a fraction.
  const double years = steps * timeStep_ / permafrost::kMinutesPerYear;
  double** const fdd = preSpinUp_.grids[kFreezing];
  double** const tdd = preSpinUp_.grids[kThawing];
  double** const annual = preSpinUp_.grids[kAnnual];
  const int n = soilLayerCount_;
  const int first = firstOwnRow_, last = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnSoilCell(r, c)) continue;
      const double meanAir = annual[r][c] / steps;
      // The sum is replaced by its mean, which is what WritePreSpinUpResults writes. Running this
      // twice on the same grid would divide twice; the step counter set to 0 at the end prevents
      // that.
      annual[r][c] = meanAir;
      double* const T = soilTemperature_[r][c];
      const std::int32_t entry = EntryIndexOf(soilTypes[r][c], soilEntries);
      // Written as a negated comparison so that a head that is not a number is treated like
      // nodata. Such cells get nodata in layers 1 to n.
      if (entry == 0 || !(geodeticHeads_[r][c][0] > nodata_)) {
        for (int k = 1; k <= n; ++k) T[k] = nodata_;
        continue;
      }
      const SoilRecord& soil = soils[entry];
      const double* const theta = theta_[r][c];
      const int topLayers = permafrost::TopMetreLayers(soil, n);
      // The layer a third of the way down the top metre stands for its conductivity, but at least
      // layer 1: ten layers give 3, two layers give 0 and so 1.
      const auto m = static_cast<std::size_t>(std::max(topLayers / 3, 1));
      const double thawed =
          permafrost::LayerConductivity(soil.theta_sat[m], theta[m], soil.DryThermalConduct[m], heat_.lamWater);
      const double frozen =
          permafrost::LayerConductivity(soil.theta_sat[m], theta[m], soil.DryThermalConduct[m], heat_.lamIce);
      double nFreezing = LanduseRecord::kMissingNFactor, nThawing = LanduseRecord::kMissingNFactor;
      const std::int32_t use = g.landuse != nullptr ? EntryIndexOf(g.landuse[r][c], landuseEntries) : 0;
      if (use != 0) {
        nFreezing = landuses[use].GetNfFreezing();
        nThawing = landuses[use].GetNfThawing();
      }
      // Factors below -9999 count as missing, whether the cell has no known land use or its record
      // has no value, and are replaced by the model-wide ones.
      if (nFreezing < -9999.0) nFreezing = heat_.nFactorFreezing;
      if (nThawing < -9999.0) nThawing = heat_.nFactorThawing;
      permafrost::ProfileInput in;
      in.soil = &soil;
      in.theta = theta;
      in.heights = geodeticHeads_[r][c];
      in.layers = n;
      in.topLayers = topLayers;
      in.ttop = permafrost::TopOfPermafrost(nThawing, thawed, tdd[r][c], nFreezing, frozen, fdd[r][c], years);
      in.meanAir = meanAir;
      in.flux = g.lowerHeatFlux != nullptr ? g.lowerHeatFlux[r][c] : permafrost::kGeothermalFlux;
      in.lambdaWater = heat_.lamWater;
      in.lambdaIce = heat_.lamIce;
      permafrost::StartProfile(in, T);
    }
  WritePreSpinUpResults();
  // Has to follow the writing, which still needs the slots. With false, grids that have used slots
  // behind them stay until a call with true.
  ReleasePreSpinUpGrids(false);
  // The pass is consumed: another finish finds nothing to do.
  preSpinUp_.steps = preSpinUp_.daySteps = 0;
  temperaturesPending_ = false;
}

void unsatzonmodellklasse::WritePreSpinUpResults() {
  // The daily grid is left out, as it holds just the running sum of a day and is cleared at each
  // day's end.
  for (int i : {kFreezing, kThawing, kAnnual})
    WriteWholeGrid(preSpinUp_.slots[static_cast<std::size_t>(i)], kPreSpinUpNames[i]);
  RequireGrid("Soil_Temperature_Stack");
  // Every process writes or hands over its own cells.
  WriteStack("Soil_Temperature_Stack", soilTemperature_, soilLayerCount_, writeAsciiGrids_, writeDoubleGrids_,
             writeNetcdfGrids_);
}

// Frees the grids made by BindPreSpinUpGrids, last slot first; grids of other components are not
// touched. With atEnd true the check for later slots is skipped and all owned grids go.
void unsatzonmodellklasse::ReleasePreSpinUpGrids(bool atEnd) {
  GridPoolEntry* const pool = GridPoolArray();
  const auto [firstRow, lastRow] = HeldRows();
  // A released slot ends the look-ups of every grid registered after it:
  // mid-run a slot is given back only when no used slot follows it. The
  // slots were taken in increasing order, so the last ones go first.
  const auto usedAfter = [pool](int slot) {
    for (int s = slot + 1; s <= kGridPoolLastSlot; ++s)
      if (pool[s].fileName || (pool[s].shortName && !pool[s].shortName->empty())) return true;
    return false;
  };
  for (int i = 3; i >= 0; --i) {
    const auto k = static_cast<std::size_t>(i);
    if (!preSpinUp_.owned[k]) continue;
    const int slot = preSpinUp_.slots[k];
    // Returning instead of continuing is right because the remaining grids have lower slots, so
    // the same used slot lies behind them too.
    if (!atEnd && usedAfter(slot)) return;
    if (pool != nullptr) ReleaseGrid(slot);
    FreeMatrix(preSpinUp_.grids[k], firstRow, lastRow, 1, ncols_);
    preSpinUp_.grids[k] = nullptr;
    preSpinUp_.owned[k] = false;
    preSpinUp_.slots[k] = 0;
  }
}

// Needs siltingUp from LookUpSiltingUpAndColmationGrids. The week pointer is assigned last, and
// ArcVegDailyUpdate takes a non-null week as the sign that all the grids are bound.
void unsatzonmodellklasse::BindArcVegInputs() {
  GridPoolEntry* const pool = GridPoolArray();
  // The accumulation reads both on every step: without them ArcVeg cannot run.
  const int snow = FindGrid("snow_storage_total");
  if (snow == 0 || pool[snow].data == nullptr) {
    log_ << "FATAL: ArcVeg integration needs the snow cover grid snow_storage_total, which is not in memory"
         << "[end-entry]";
    throw kArcVegInputMissing;
  }
  if (inputs_.siltingUp == nullptr) {
    log_ << "FATAL: ArcVeg integration needs the inundation grid DirectRunoffSiltingUp or SurfStorSiltingUp, "
            "neither is in memory"
         << "[end-entry]";
    throw kArcVegInputMissing;
  }
  ArcVegGrids& a = arcVegGrids_;
  a.snow = pool[snow].data;
  const auto grid = [&](const char* name) { return pool[RequireGrid(name)].data; };
  a.snowFree = grid("AVSNOWFREE");
  a.temperatureMean = grid("AVTDAVG");
  a.inundationMean = grid("AVINDAVG");
  a.inundationMax = grid("AVINMAX7DAVG");
  a.degreeDays = grid("AVGDD");
  const int week = RequireGrid("AVINHLP");
  a.weekGrid = pool[week].data;
  a.week = pool[week].stack;
}

// Runs once per step with arcVegSeason_ as its state. The first step inside the season clears the
// statistics, further steps accumulate them, and the first step after the season compacts the
// organic layers and returns.
void unsatzonmodellklasse::ArcVegDailyUpdate(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                             std::int64_t month) {
  if (moduleOn_ == 0 || arcVeg_.on <= 0 || arcVegGrids_.week == nullptr) return;
  const ArcVegGrids& a = arcVegGrids_;
  const int doy = LanduseRecord::DayOfYear(static_cast<int>(day), static_cast<int>(month),
                                           static_cast<int>(stepDate_.year));
  const bool inSeason = permafrost::InSeason(doy, arcVeg_.startDay, arcVeg_.endDay);
  const int first = firstOwnRow_, last = lastOwnRow_;
  if (arcVegSeason_ == 0) {
    if (!inSeason) return;
    arcVegSeason_ = 1;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        if (!IsOwnSoilCell(r, c)) continue;
        a.weekGrid[r][c] = 0.0;
        for (int k = 0; k <= permafrost::kWeekLevels; ++k) a.week[r][c][k] = 0.0;
        a.degreeDays[r][c] = a.inundationMax[r][c] = a.temperatureMean[r][c] = a.inundationMean[r][c] =
            a.snowFree[r][c] = 0.0;
      }
  }
  // Reached only with the season flag still set, since the check above returns otherwise. Clearing
  // the flag makes the compaction run once per season and not on each later step.
  if (!inSeason) {
    arcVegSeason_ = 0;
    log_ << "INFO: ArcVeg Core runs now" << "[end-entry]";
    double** const soilTypes = GridPoolArray()[RequireGrid("soil_types")].data;
    double** const elevation = GridPoolArray()[2].data;
    const SoilRecord* const soils = soilTable_;
    const std::int32_t entries = std::max(soils[0].code, 0);
    const int n = soilLayerCount_;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        const std::int32_t entry = IsOwnSoilCell(r, c) ? EntryIndexOf(soilTypes[r][c], entries) : 0;
        if (entry == 0 || !soils[entry].isArcVegType) continue;
        double* const h = geodeticHeads_[r][c];
        permafrost::CompactTopLayers(soils[entry], n, h);
        // The elevation model must follow the lowered top height, or surface and soil column would
        // no longer agree.
        elevation[r][c] = h[0];
      }
    // Process 0 holds the whole elevation model and the others the rows next
    // to theirs: every copy takes the lowered surface, whatever the division.
    if (processCount_ > 1) {
      GatherGridStripsInPlace(2, nullptr);
      ExchangeHaloStrips(2, nullptr);
    }
    return;
  }
  const auto step = static_cast<std::int64_t>(timeStep_);
  // Minutes of the day passed before this step. Hour 23, minute 0 and an hour offset of 1 give
  // 1380; a step of 60 then ends at 1440, which marks the end of the day.
  const std::int64_t before = (hour + static_cast<std::int64_t>(std::trunc(minToIntEndHours_)) - 1) * 60 + minute;
  const std::int64_t end = before + step;
  const bool endsDay = end == 1440;
  const double m = static_cast<double>(before), e = static_cast<double>(end), dt = static_cast<double>(step);
  const int wait = arcVeg_.waitingDays;
  // The waiting period counts on over the year end of a wrapped season.
  const int lastYearDays = LanduseRecord::DayOfYear(31, 12, static_cast<int>(stepDate_.year) - 1);
  const int start = arcVeg_.startDay, seasonEnd = arcVeg_.endDay;
  const int today = permafrost::SeasonDay(doy, start, seasonEnd, lastYearDays);
  double** const air = inputs_.airTemperature;
  double** const inundation = inputs_.siltingUp;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnSoilCell(r, c)) continue;
      double& snowFree = a.snowFree[r][c];
      // Keeps the first day of the year on which the snow fell below the limit. Zero means not yet
      // snow-free, so a later snowfall does not move the date within the season.
      if (a.snow[r][c] < permafrost::kSnowFree && snowFree == 0.0) snowFree = doy;
      const int snowFreeDay = permafrost::SeasonDay(static_cast<int>(snowFree), start, seasonEnd, lastYearDays);
      // Averaging starts seven days before the waiting period ends, so the week's window has days
      // in it when it is first used. Snow-free on day 150 with a wait of 10 means averaging from
      // day 153 and statistics from day 160.
      if (snowFree > 0.0 && today >= wait + snowFreeDay - 7) {
        if (endsDay) permafrost::AdvanceInundationWeek(a.week[r][c], a.inundationMean[r][c]);
        // A running mean weighted by minutes: a mean of 2 over 60 minutes and 4 over the next 60
        // give (120 + 240) / 120 = 3. At the first step of a day m is 0, which drops the previous
        // day's mean without a reset.
        a.temperatureMean[r][c] = (m * a.temperatureMean[r][c] + air[r][c] * dt) / e;
        a.inundationMean[r][c] = (m * a.inundationMean[r][c] + inundation[r][c] * dt) / e;
      }
      if (endsDay && today >= wait + snowFreeDay) {
        // A cell still under snow has kept the zeros from the season's start in its week and
        // means, so it adds nothing here.
        a.inundationMax[r][c] = std::max(a.inundationMax[r][c], a.week[r][c][0]);
        if (a.temperatureMean[r][c] > 0.0) a.degreeDays[r][c] += a.temperatureMean[r][c];
      }
    }
}
