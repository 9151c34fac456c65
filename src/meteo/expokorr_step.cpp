// The step of the radiation correction: the sun through the sub-steps, the
// terrain shadow, the per-cell accumulation and the corrected temperature.

#include <algorithm>
#include <cmath>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "meteo/expokorr.h"
#include "meteo/expokorr_cell.h"

namespace {

// A sub-step whose middle lies this close after the end of the step still
// belongs to it (hours).
constexpr double kSubStepSlack = 0.01;

}  // namespace

// Bundles what decides which cells this process computes. The response-unit grid goes in only with
// the switch on; otherwise a null pointer stands in its place.
expokorrklasse::ComputedCells expokorrklasse::Computed() const {
  return {domainZoneGrid_, nodata_, processRegionGrid_, processNumber_,
          responseUnitSwitch_ != 0 ? masterResponseUnitGrid_ : nullptr};
}

// Takes one of three paths. With the module off, only the night copy is refreshed. While
// stepCounter_ is below stepInterval_, the correction of the last computation is reused. Otherwise
// the sub-steps are run anew. With an interval of 4 and the counter at 1 after a computation, the
// next three calls raise it to 2, 3 and 4 and the fourth computes again; an interval of 1 computes
// at each call.
void expokorrklasse::CalcRadiationCorrection(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                             std::int64_t month, std::int64_t year) {
  if (moduleOn_ == 0) {
    CopyNightTemperature();
    return;
  }
  if (stepCounter_ < stepInterval_) {
    ++stepCounter_;
    // Between computations the kept correction applies to the temperature of
    // this step; a temperature raised in place downstream since the last
    // call must not carry over.
    if (CorrectsTemperature()) {
      CorrectTemperature(true);
      WriteGridOutputs(corrTemperature_.slot, 1, 0);
    } else {
      CopyNightTemperature();
    }
    return;
  }
  stepCounter_ = 1;

  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  StartComputation();
  double sunrise = 0.0, sunset = 0.0;
  SunriseSunset(day, static_cast<std::int32_t>(month), sunrise, sunset, latitude_, longitude_);
  // Adding 24 before the remainder also brings negative times, down to -24, into the range from 0
  // to below 24: -1.5 becomes 22.5 and 25 becomes 1.
  sunrise = std::fmod(24.0 + sunrise, 24.0);
  sunset = std::fmod(24.0 + sunset, 24.0);

  // Mid-times from the sub-step number, not summed up, so that rounding
  // cannot add or drop a sub-step.
  const double stepEnd = static_cast<double>(hour) + static_cast<double>(minute) / 60.0 + minToIntEndHours_ + timeShift_;
  const double stepHours = timeStep_ / 60.0;
  const double subStepHours = stepHours / splitCount_;
  auto middle = [&](int k) { return stepEnd - stepHours + (k - 0.5) * subStepHours; };
  // With hour 12, minute 0, no offsets, a 60-minute step and splitCount_ 4, the middles are
  // 11.125, 11.375, 11.625 and 11.875; the fifth, 12.125, lies beyond 12.01 and ends the loop.
  for (int k = 1; middle(k) < stepEnd + kSubStepSlack; ++k) {
    const double g = middle(k);
    const SubStepSun sun = SunOfSubStep(day, month, sunrise, sunset, g, subStepHours);
    // The sum for flat ground grows once per sub-step, whatever the shadow on single cells;
    // FinishComputation divides the cell sums by it.
    flatSum_ += sun.beam * sun.cosZenith;
    const bool casts = !sun.dark && castsShadow_ && responseUnitSwitch_ == 0;
    // The root's cast clears the cells no ray reaches in its own pass.
    if (!casts || processNumber_ != 0) ClearShadow();
    // Process 0 alone casts the shadow, but each process enters the scatter that hands out the
    // rows. AccumulateSubStep reads the shadow of this very sub-step, so both must come first.
    if (casts) {
      if (processNumber_ == 0) CastShadowOnRoot(sun);
      ScatterGridStrips(shadow_.slot, nullptr);
    }
    exchange::Barrier();
    AccumulateSubStep(sun);
    // The last argument repeats the loop condition for the next sub-step: 1 while another follows,
    // 0 at the last one.
    WriteGridOutputs(shadow_.slot, 1, middle(k + 1) < stepEnd + kSubStepSlack ? 1 : 0);
  }
  FinishComputation();
  WriteGridOutputs(correction_.slot, 1, 0);
  if (corrTemperature_.rows != nullptr) WriteGridOutputs(corrTemperature_.slot, 1, 0);
}

// Null means that no copy is kept, for want of either the grid or a temperature slot (0), so
// callers test the pointer alone.
double** expokorrklasse::NightTemperatureCopy() const {
  return nightTemperature_.rows != nullptr && temperatureSlot_ != 0 ? nightTemperature_.rows : nullptr;
}

void expokorrklasse::CopyNightTemperature() {
  double** const night = NightTemperatureCopy();
  if (night == nullptr) return;
  double** const temperature = GridPoolArray()[temperatureSlot_].data;
  ForOwnRowCells([=](int r, int c, bool computed) {
    if (computed) night[r][c] = temperature[r][c];
  });
}

void expokorrklasse::StartComputation() {
  flatSum_ = 0.0;
  double** const temperature = temperatureSlot_ != 0 ? GridPoolArray()[temperatureSlot_].data : nullptr;
  double** const corrected = temperature != nullptr ? corrTemperature_.rows : nullptr;
  double** const night = NightTemperatureCopy();
  double** const correction = correction_.rows;
  double** const ieff = ieffMax_.rows;
  const double nodata = nodata_;
  ForOwnRowCells([=](int r, int c, bool computed) {
    if (corrected != nullptr) corrected[r][c] = computed ? temperature[r][c] : nodata;
    if (!computed) return;
    if (night != nullptr) night[r][c] = temperature[r][c];
    // Until FinishComputation this grid holds the cell's running radiation sum, not yet a factor,
    // so it has to start at zero.
    correction[r][c] = 0.0;
    ieff[r][c] = 0.0;
  });
}

// Returns a default SubStepSun when too much of the sub-step is night or the sun's position is not
// finite. The position is taken in the middle of the lit part: for a sub-step from 5 to 6 with
// beforeSunrise 0.5 and afterSunset 0, the time is 5.5 + 0.25 = 5.75, halfway between 5.5 and 6.
expokorrklasse::SubStepSun expokorrklasse::SunOfSubStep(std::int64_t day, std::int64_t month, double sunrise,
                                                        double sunset, double middle, double hours) {
  const SubStepDarkness darkness =
      DarknessOfSubStep(sunrise, sunset, middle - hours / 2.0, middle + hours / 2.0, hours);
  SubStepSun sun;
  if (darkness.nightShare > kDarkNightShare) return sun;
  sun.dark = false;
  double elevation = 0.0;
  // The sun in the middle of the lit part of the sub-step.
  SunAzimuthElevation(day, static_cast<std::int32_t>(month), sun.azimuth, elevation, latitude_, longitude_,
                      middle + (darkness.beforeSunrise - darkness.afterSunset) / 2.0);
  // A step without a valid date (no meteorological input) has no sun.
  if (!std::isfinite(elevation) || !std::isfinite(sun.azimuth)) return SubStepSun{};
  sun.elevation = elevation;
  sun.zenith = pi_ / 2.0 - elevation;
  sun.cosZenith = std::cos(sun.zenith);
  // A low sun leaves beam at its default although dark is already false, so a shadow can still be
  // cast and written for such a sub-step.
  if (elevation > kLowSunElevation) sun.beam = ClearSkyBeam(hours, darkness.nightShare, sun.cosZenith);
  return sun;
}

// On process 0 with shadow casting the whole grid is cleared, not just the own rows, because the
// cast works on all rows there.
void expokorrklasse::ClearShadow() {
  double** const shadow = shadow_.rows;
  double** const zone = domainZoneGrid_;
  const double nodata = nodata_;
  const int ncols = ncols_;
  if (processNumber_ == 0 && castsShadow_) {
    const int nrows = nrows_;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zone[r][c] > nodata) shadow[r][c] = 0.0;
    return;
  }
  ForOwnRowCells([=](int r, int c, bool computed) {
    if (computed) shadow[r][c] = 0.0;
  });
}

void expokorrklasse::CastShadowOnRoot(const SubStepSun& sun) {
  CastTerrainShadow(GridPoolArray()[elevationSlot_].data, domainZoneGrid_, nrows_, ncols_, cellsize_, sun.azimuth,
                    sun.elevation, shadow_.rows, nodata_, shadowMarks_, true);
}

void expokorrklasse::AccumulateSubStep(const SubStepSun& sun) {
  if (sun.dark || sun.beam == 0.0) return;  // nothing to add
  const GridPoolEntry* pool = GridPoolArray();
  double** const sum = correction_.rows;
  double** const shadow = shadow_.rows;
  double** const aspect = pool[aspectSlot_].data;
  double** const slope = pool[slopeSlot_].data;
  double** const sunshine = sunshineSlot_ != 0 ? pool[sunshineSlot_].data : nullptr;
  // Captured by reference below: a plain copy capture of this reference would copy the whole
  // object into the lambda.
  const teilmodellklasse& geometry = *this;
  const double toRadians = pi_ / 180.0;
  ForOwnRowCells([=, &geometry](int r, int c, bool computed) {
    if (!computed) return;
    const double cosIncidence =
        geometry.CosIncidenceOnSlope(aspect[r][c] * toRadians, slope[r][c] * toRadians, sun.azimuth, sun.zenith);
    // Without a sunshine grid no cell counts as overcast.
    const bool overcast = sunshine != nullptr && sunshine[r][c] < kOvercastSunshine;
    sum[r][c] += SlopeRadiation(cosIncidence, sun.cosZenith, sun.beam, shadow[r][c] >= 0.5, overcast);
  });
}

void expokorrklasse::FinishComputation() {
  double** const correction = correction_.rows;
  double** const ieff = ieffMax_.rows;
  const double flatSum = flatSum_;
  // The corrected temperature in the same pass: it reads only its cell's
  // correction.
  const bool corrects = CorrectsTemperature();
  const GridPoolEntry* pool = GridPoolArray();
  double** const temperature = corrects ? pool[temperatureSlot_].data : nullptr;
  double** const sunshine = corrects && sunshineSlot_ != 0 ? pool[sunshineSlot_].data : nullptr;
  double** const corrected = corrTemperature_.rows;
  const double scaling = tkorrScaling_;
  ForOwnRowCells([=](int r, int c, bool computed) {
    if (!computed) return;
    // Keep this ahead of the division, which overwrites the sum. A cell sum of 600 with a flat sum
    // of 500 leaves 600 in ieff and 1.2 in correction; a flat sum of 0 gives 0 instead of a
    // division by zero.
    ieff[r][c] = correction[r][c];
    correction[r][c] = flatSum > 0.0 ? correction[r][c] / flatSum : 0.0;
    if (!corrects) return;
    const double f = sunshine != nullptr ? sunshine[r][c] : kSunshineWithoutGrid;
    corrected[r][c] = CorrectedTemperature(temperature[r][c], f, scaling, correction[r][c], flatSum);
  });
}

// Applies the factors and the flat sum kept from the last computation to the present temperature
// and sunshine. The temperature grid is only read, so a repeated call does not correct twice.
void expokorrklasse::CorrectTemperature(bool copyNight) {
  const GridPoolEntry* pool = GridPoolArray();
  double** const temperature = pool[temperatureSlot_].data;
  double** const sunshine = sunshineSlot_ != 0 ? pool[sunshineSlot_].data : nullptr;
  double** const correction = correction_.rows;
  double** const corrected = corrTemperature_.rows;
  double** const night = copyNight ? NightTemperatureCopy() : nullptr;
  const double scaling = tkorrScaling_, flatSum = flatSum_;
  ForOwnRowCells([=](int r, int c, bool computed) {
    if (!computed) return;
    if (night != nullptr) night[r][c] = temperature[r][c];
    const double f = sunshine != nullptr ? sunshine[r][c] : kSunshineWithoutGrid;
    corrected[r][c] = CorrectedTemperature(temperature[r][c], f, scaling, correction[r][c], flatSum);
  });
}
