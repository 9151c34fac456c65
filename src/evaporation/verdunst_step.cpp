// The potential evapotranspiration of a step: the sun of the step, then per
// cell the radiation, sunshine and cloudiness and the rates of the method.

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "evaporation/verdunst.h"
#include "evaporation/verdunst_cell.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"

namespace {

// Computes the potential rates of one time step for each computed cell and passes them to the
// grids and zone tables. The sun's position and other values common to all cells are set once
// before the parallel loop, which then reads them from members. Within a cell the radiation part
// comes first, because its sunshine, ratio and net radiation feed the chosen method. With response
// units the master cells alone are computed, and their values are copied to the members before the
// statistics are summed. The sums of the threads are merged before the table lines are stored.
constexpr double kHalfDayMinutes = 720.0;
// A step whose day share is at most this counts as a night step for the
// daily mean of the relative sunshine.
constexpr double kLitStepShare = 0.05;
// The sun this low (cos z) in the middle of the lit part gives no clear-sky sum.
constexpr double kLowSunCosine = 0.017;
// Night or day parts shorter than this share of the step are left out.
constexpr double kShortestPart = 0.01;
// Ponding (mm) above which a lake cell counts as open water for Hamon.
constexpr double kOpenWaterPonding = 5.0;
// Canopy light extinction and leaf-area scale of ra (s/m) without a
// multilayer table.
constexpr double kExtinction = 0.3;
constexpr double kLeafAreaScale = 10.0;

}  // namespace

// Runs the step in a fixed order: common values, grid pointers, the sunshine state, the cells,
// then sums and output. The steps before the loop change members and therefore stay outside the
// threads.
void verdunstungsmodellklasse::CalcPotentialET(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                               std::int64_t month, std::int64_t year) {
  if (moduleOn_ == 0) return;
  // The sun follows local time; the outputs keep the date of the data.
  const auto shiftedHour = static_cast<std::int64_t>(static_cast<double>(hour) + timeShift_);
  LogModuleStep(minute, shiftedHour, day, month, year, "pot. evaptranspir.", "");
  PrepareStep(day, month);
  // Kept in a member because CalcLayerPenmanMonteith takes its grids from there. Filling it before
  // the loop keeps the threads from fetching it themselves.
  step_ = FetchStepGrids();
  const StepGrids& g = step_;
  // The daily sunshine mean and, without response units, the tables take
  // each cell in the same pass that computes it: its values are final there.
  const SunshineMeanUpdate sunshine = timeStep_ < kHalfDayMinutes ? DailySunshineUpdate() : SunshineMeanUpdate{};
  const StepTables tables = PrepareStepStatistics();
  // With response units a row is not final after its own pass, since its members still wait for
  // their masters' values.
  const bool addsInLoop = g.masters == nullptr;

  FirstCode failure;
  const int first = firstOwnRow_, last = lastOwnRow_, ncols = ncols_;
  const double nodata = nodata_;
  const int self = processNumber_, layers = layerCount_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    // With response units a cell is computed if it has an entry in the master grid; the other
    // cells of the basin are filled after the loop.
    auto computed = [&](int c) {
      return IsOwnBasinCell(g.zone, nodata, g.regions, self, r, c) && (g.masters == nullptr || g.masters[r][c] != nodata);
    };
    // Comes before the cells of the row: a new day's sum must be cleared before CellRadiationPart
    // adds to it, and the mean must be ready before a dark step reads it.
    if (sunshine.kind != SunshineMeanUpdate::kKeep)
      for (int c = 1; c <= ncols; ++c)
        if (computed(c)) sunshine.Apply(g.sunshineMean[r][c]);
    for (int c = 1; c <= ncols; ++c) {
      if (!computed(c)) {
        // Members of a response unit take their master's values after the loop.
        for (int l = 0; l <= layers; ++l) g.potTranspiration[l][r][c] = g.potInterception[l][r][c] = nodata;
        g.potEvaporation[r][c] = nodata;
        continue;
      }
      // An exception must not leave an OpenMP loop, so the code is noted here and the remaining
      // cells still run.
      try {
        const CellRadiation radiation = CellRadiationPart(g, r, c);
        CellMethodPart(g, radiation, r, c);
      } catch (int code) {
        failure.Record(code);
      }
    }
    // The row's values are final here, and still in the cache.
    if (addsInLoop) AddRowStatistics(g, tables, omp_get_thread_num(), r);
  }
  // Raised ahead of the merge and the output, so that a failed step stores no table lines.
  failure.Raise();

  if (!addsInLoop) {
    // The copy has to be complete before the sums, which take members as well as masters, and a
    // master may lie in a row of another thread.
    CopyResponseUnitMasters(g);
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r) AddRowStatistics(g, tables, omp_get_thread_num(), r);
  }
  // The zone sums are still split by thread up to here; StoreLine needs them joined.
  MergeThreadSums(tables.all);
  // Leaves the hour of the data, without the time shift, in the date; the cells have finished
  // reading it.
  currentDate_.hour = hour;
  StoreStepOutputs(minute, hour, day, month, year);
}

// Sets what is the same for all cells of the step. CellRadiationPart and CellPenmanMonteith rely
// on these members and do not test whether they belong to this step.
void verdunstungsmodellklasse::PrepareStep(std::int64_t day, std::int64_t month) {
  dayOfYear_ = day;
  // Adds the lengths of the months before this one: 10 March with months of 31 and 28 days is day
  // 69.
  for (std::int64_t m = 1; m < month && m <= 12; ++m) dayOfYear_ += modelMonthLengths_[static_cast<std::size_t>(m)];
  // The sums of the previous step are cleared before the first cell is added.
  for (LayerOutputs& layer : layers_) {
    layer.potTranspirationTable.table->ResetZones();
    layer.potInterceptionTable.table->ResetZones();
  }
  for (Statistics* statistics : {&potEvaporationTable_, &radiationTable_, &cloudinessTable_})
    statistics->table->ResetZones();

  // Stands before the lines that use the night flag, the day share and the dark hours before
  // sunrise.
  DaylightShareOfStep();
  // Methods 2 and 4 use no radiation in CellMethodPart, so they skip the radiation work even in
  // daylight.
  dark_ = nightFlag_ != 0 || moduleMethod_ == 2 || moduleMethod_ == 4;
  subIntervalCount_ = 0;
  const double stepHours = timeStep_ / 60.0;
  // The sun's heights serve the clear-sky sum alone, which is not needed if both radiation and
  // sunshine are given.
  if (!dark_ && !(hasRadiation_ && hasSunshine_)) {
    // As many sub-intervals as the lit hours need, whatever the step length.
    const int n = static_cast<int>(std::ceil(stepHours * dayShare_ - 0.001));
    // A 24-hour step with a day share of 0.51 has 12.24 lit hours and gets 13 intervals of about
    // 0.94 hours. The 0.001 taken off keeps a rounding error from turning 12 intervals into 13.
    // With no interval the count stays 0 and the cells go without a clear-sky sum.
    if (n >= 1) {
      subIntervalCount_ = n;
      subIntervalLength_ = stepHours * dayShare_ / n;
      // Intervals are numbered from 1; element 0 is a filler.
      cosZenith_.assign(static_cast<std::size_t>(n) + 1, 0.0);
      // The beginning of the lit part: the end of the step, less its length, plus the dark hours
      // before sunrise. With hour 24, minToIntEndHours_ 0, a step of 24 hours and 6 dark hours it
      // is 6, and a first interval of one hour is sampled at its middle, 6.5.
      const double start = static_cast<double>(currentDate_.hour) + minToIntEndHours_ - stepHours + darkBeforeSunrise_;
      for (int k = 1; k <= n; ++k) {
        double azimuth = 0.0, elevation = 0.0;
        SunAzimuthElevation(currentDate_.day, static_cast<std::int32_t>(currentDate_.month), azimuth, elevation,
                            latitude_, longitude_, start + (k - 0.5) * subIntervalLength_);
        // The zenith angle is the complement of the elevation, so this is negative for a sun below
        // the horizon.
        cosZenith_[static_cast<std::size_t>(k)] = std::cos(pi_ / 2.0 - elevation);
      }
    }
  }
  // A yearly cosine around the base value. Months count as 30.5 days here, and the added 10 days
  // put the peak of the cosine at about 20 December, so a positive amplitude gives the highest
  // transmissivity in winter.
  transmissivity_ = transmissivityBase_ +
                    transmissivityAmplitude_ *
                        std::cos(2.0 * pi_ * (static_cast<double>(day) + 30.5 * static_cast<double>(month - 1) + 10.0) /
                                 365.0);

  // The same step length and method for which CellPenmanMonteith reads these two values; otherwise
  // they keep their former content.
  if (timeStep_ > kHalfDayMinutes && moduleMethod_ == 1) {
    const auto m = static_cast<std::size_t>(month);
    const double d = static_cast<double>(day);
    const double monthLength = modelMonthLengths_[m];
    // The monthly values stand for the middle of the month, so days 15 and 16 take the month's own
    // value. Day 1 lies 16.5 of 30.5 days, or 54 percent, on the way from the previous month's
    // value to this one.
    dailyAmplitude_ = day <= 15 ? InterpolateLinear(-15.5, monthlyAmplitude_[m - 1], 15.0, monthlyAmplitude_[m], d)
                                : InterpolateLinear(16.0, monthlyAmplitude_[m], monthLength + 15.0,
                                                    monthlyAmplitude_[m + 1], d);
    annualTerm_ = annualVariability_ * std::cos(2.0 * pi_ * static_cast<double>(dayOfYear_) / 365.0);
  }
}

// Collects the pointers once per step, so that the cell loops need no slot lookups. An input that
// is not available stays null, and the cell methods choose their substitute by that null.
verdunstungsmodellklasse::StepGrids verdunstungsmodellklasse::FetchStepGrids() {
  StepGrids g;
  g.zone = domainZoneGrid_;
  g.regions = processRegionGrid_;
  if (responseUnitSwitch_ != 0) {
    g.masters = masterResponseUnitGrid_;
    // The search over the grids is done once and its result reused, so it reflects the zones and
    // units of that first call.
    if (!unitMastersFound_) {
      unitMasters_.Find(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, responseUnitGrid_,
                        masterResponseUnitGrid_, firstOwnRow_, lastOwnRow_, ncols_);
      unitMastersFound_ = true;
    }
  }
  g.temperature = SlotData(temperatureSlot_);
  g.temperatureNight = SlotData(temperatureNightSlot_);
  g.elevation = SlotData(elevationSlot_);
  g.albedo = SlotData(albedoSlot_);
  g.radiation = hasRadiation_ ? SlotData(radiationSlot_) : nullptr;
  g.sunshine = hasSunshine_ ? SlotData(sunshineSlot_) : nullptr;
  g.airPressure = hasAirPressure_ ? SlotData(airPressureSlot_) : nullptr;
  g.vapourPressure = hasVapourPressure_ ? SlotData(vapourPressureSlot_) : nullptr;
  g.humidity = hasHumidity_ ? SlotData(humiditySlot_) : nullptr;
  if (lakeSwitch_ != 0) {
    g.lakeCodes = SlotData(lakeCodesSlot_);
    g.ponding = SlotData(pondingSlot_);
  }
  g.correction = radiationCorrectionGrid_;
  // One element more than there are layers: the index is the layer number, and element 0 stays
  // null for inputs.
  const auto layerSlots = static_cast<std::size_t>(layerCount_) + 1;
  for (std::vector<double**>* grids : {&g.landuse, &g.leafAreaIndex, &g.vegetationCover, &g.canopyResistance,
                                       &g.intercepResistance, &g.roughnessLength})
    grids->assign(layerSlots, nullptr);
  for (std::size_t l = 1; l < layerSlots; ++l) {
    const LayerInputs& inputs = layerInputs_[l];
    g.landuse[l] = SlotData(inputs.landuse);
    g.leafAreaIndex[l] = SlotData(inputs.leafAreaIndex);
    g.vegetationCover[l] = SlotData(inputs.vegetationCover);
    g.canopyResistance[l] = SlotData(inputs.canopyResistance);
    g.intercepResistance[l] = SlotData(inputs.intercepResistance);
    g.roughnessLength[l] = SlotData(inputs.roughnessLength);
  }
  g.wind = SlotData(windSlot_);
  g.soilResistance = SlotData(soilEvaporationResistanceSlot_);
  g.multilayerLanduse = SlotData(multilayerLanduseSlot_);
  g.landuse1 = g.landuse[1];
  g.vegetationCover1 = SlotData(layerInputs_[1].vegetationCover);
  // The outputs do use element 0, which holds the total of the cell. The vectors of the new object
  // start empty, so the order of layers_ gives the index.
  for (const LayerOutputs& layer : layers_) {
    g.potTranspiration.push_back(layer.potTranspiration.rows);
    g.potInterception.push_back(layer.potInterception.rows);
    g.realTranspiration.push_back(layer.realTranspiration.rows);
  }
  g.potEvaporation = potEvaporation_.rows;
  g.realEvaporation = realEvaporation_.rows;
  g.snowEvaporation = snowEvaporation_.rows;
  g.correctedRadiation = correctedRadiation_.rows;
  g.cloudiness = cloudiness_.rows;
  g.sunshineMean = sunshineMean_.rows;
  return g;
}

// Called once per step before the threads start, because it moves the day's state on; the cells
// then apply the returned update without changing any member.
verdunstungsmodellklasse::SunshineMeanUpdate verdunstungsmodellklasse::DailySunshineUpdate() {
  // "SSDTemp" sums the sunshine of the lit steps of a day; in the first dark
  // step it becomes their mean, which the night steps use.
  SunshineMeanUpdate update;
  // Three lit steps give clear with count 1, then keep with counts 2 and 3. The first dark step
  // averages by 3, and further dark steps change nothing. A day share of exactly 0.05 counts as
  // dark.
  if (dayShare_ > kLitStepShare) {
    if (sunshineAccumulating_) {
      ++daylightStepCount_;
    } else {
      update.kind = SunshineMeanUpdate::kClear;
      sunshineAccumulating_ = true;
      daylightStepCount_ = 1;
    }
  } else if (sunshineAccumulating_) {
    update.kind = SunshineMeanUpdate::kAverage;
    update.count = daylightStepCount_;
    sunshineAccumulating_ = false;
  }
  return update;
}

// Derives sunshine and the ratio to clear-sky radiation from whichever input exists, then the
// corrected and net radiation. It also writes the radiation and cloudiness grids of the cell, and
// adds the sunshine to the day's sum that DailySunshineUpdate manages.
verdunstungsmodellklasse::CellRadiation verdunstungsmodellklasse::CellRadiationPart(const StepGrids& g, int r,
                                                                                      int c) {
  CellRadiation out;
  // A dark cell has no sunshine of its own and takes the day's mean for the longwave loss;
  // cloudiness gets the fixed middle value 0.5.
  if (dark_) {
    out.sunshine = g.sunshineMean[r][c];
    g.correctedRadiation[r][c] = 0.0;
    g.cloudiness[r][c] = 0.5;
    return out;
  }
  const int n = subIntervalCount_;
  // Tests the sun in the middle interval: number 3 of 5, or 7 of 12. The test for n < 1 stands
  // before it, since the vector may have no such element then.
  const bool noClearSky = (hasRadiation_ && hasSunshine_) || n < 1 ||
                          cosZenith_[static_cast<std::size_t>(n / 2 + 1)] <= kLowSunCosine;
  double clearSky = 0.0;
  if (!noClearSky) {
    const double t = g.temperature[r][c];
    const double pressure = g.airPressure != nullptr ? g.airPressure[r][c] : etcell::BarometricPressure(g.elevation[r][c], t);
    clearSky = etcell::ClearSkyRadiation(cosZenith_.data(), n, subIntervalLength_, transmissivity_, pressure);
  }
  // Measured sunshine leads to the ratio; without it the way is reversed, from measured radiation
  // over clear-sky radiation to sunshine. This second way needs the radiation grid. If there is no
  // clear-sky sum, ratio and sunshine keep their initial values.
  if (g.sunshine != nullptr) {
    out.sunshine = g.sunshine[r][c];
    out.ratio = etcell::RadiationRatio(radiationCoeff_, out.sunshine);
  } else if (!noClearSky && clearSky > 0.0) {
    out.ratio = std::clamp(g.radiation[r][c] / clearSky, 0.0, 1.0);
    out.sunshine = etcell::SunshineFromRatio(CS_, sunshineThreshold_, out.ratio);
  }

  const std::array<double, 4>& a = radiationCoeff_;
  const double s = out.sunshine;
  double corrected = 0.0;
  if (g.radiation == nullptr) {
    // The exposure factor scales the part that depends on sunshine and leaves the diffuse share
    // a[0] alone. With a[0] = 0.23, coefficients adding up to 1, full sunshine and a factor of 1.2
    // the result is 0.23 + 0.77 * 1.2 = 1.154 of the clear-sky value.
    corrected = g.correction != nullptr
                    ? (a[0] + (a[1] * s + a[2] * s * s + a[3] * s * s * s) * g.correction[r][c]) * clearSky
                    : out.ratio * clearSky;
  } else if (g.correction != nullptr) {
    // The exposure-corrected value replaces the radiation input; the snow
    // model reads it later in this step.
    corrected = g.radiation[r][c] * (1.0 + (1.0 - a[0]) * s * (g.correction[r][c] - 1.0));
    // Overwrites the input, so the ratio above has to be taken from it beforehand and a cell may
    // pass here once per step.
    g.radiation[r][c] = corrected;
  } else {
    corrected = g.radiation[r][c];
  }
  // Adds to the day's sum, from which the first dark step forms the mean.
  g.sunshineMean[r][c] += s;
  // The limit grows with the lit hours: a step of 1440 minutes with a day share of 0.5 allows
  // twelve times the hourly maximum.
  corrected = std::min(corrected, etcell::kMaxRadiationPerHour * timeStep_ / 60.0 * dayShare_);
  g.correctedRadiation[r][c] = corrected;
  out.corrected = corrected;
  const double albedo = LakeWithWater(g, r, c) ? Albedo_OpenWater_ : (g.albedo != nullptr ? g.albedo[r][c] : 0.0);
  out.netShortwave = (1.0 - albedo) * corrected;
  g.cloudiness[r][c] = etcell::Cloudiness(out.ratio);
  return out;
}

// Applies the selected method and sets the potential rates. Penman-Monteith handles its layers
// itself; the others yield one rate, of which the soil gets the part not covered by vegetation.
void verdunstungsmodellklasse::CellMethodPart(const StepGrids& g, const CellRadiation& radiation, int r, int c) {
  g.potEvaporation[r][c] = 0.0;
  // Real evaporation and transpiration start from zero here because SoilStoreCell adds to them
  // later in the step.
  g.realEvaporation[r][c] = 0.0;
  g.snowEvaporation[r][c] = 0.0;
  if (moduleMethod_ == 1) {
    CellPenmanMonteith(g, radiation, r, c);
    return;
  }
  const double t = g.temperature[r][c];
  const double vegetationCover = g.vegetationCover1[r][c];
  double etp = g.potTranspiration[0][r][c];
  switch (moduleMethod_) {
    case 2: {
      const auto m = static_cast<std::size_t>(currentDate_.month);
      const double d = static_cast<double>(currentDate_.day);
      // Interpolates between mid-month values as PrepareStep does, with slightly other support
      // points: day 1 lies 16 of 30 days on the way from the previous month's factor.
      const double pec = currentDate_.day <= 15
                             ? InterpolateLinear(-15.0, hamonPEC_[m - 1], 15.0, hamonPEC_[m], d)
                             : InterpolateLinear(16.0, hamonPEC_[m], modelMonthLengths_[m] + 16.0, hamonPEC_[m + 1], d);
      etp = etcell::HamonRate(SaturationVapourPressure(t), pec, dayShare_, t, timeStep_);
      const double factor = HamonFactor(g.landuse1[r][c]);
      // A land-use factor other than 1 takes precedence; the open-water correction is for lake
      // cells whose land use has none.
      if (factor == 1.0) {
        if (g.lakeCodes != nullptr && g.ponding[r][c] > kOpenWaterPonding && g.lakeCodes[r][c] != nodata_)
          etp *= HamonCorrectionOpenWater_;
      } else {
        etp *= factor;
      }
      // With a rate of 3 mm and a cover of 0.8 the soil gets 0.6 mm.
      g.potEvaporation[r][c] = (1.0 - vegetationCover) * etp;
      break;
    }
    case 3: {
      const double albedo = LakeWithWater(g, r, c) ? Albedo_OpenWater_ : g.albedo[r][c];
      etp = etcell::WendlingRate(radiation.corrected, albedo, coastFactor_, t, timeStep_);
      g.potEvaporation[r][c] = (1.0 - vegetationCover) * etp;
      break;
    }
    case 4: {
      const double es = etcell::HaudeSaturationPressure(t);
      // Relative humidity is used as a fraction, so 0.6 means a deficit of 0.4. Without that grid
      // the deficit comes from the vapour pressure.
      const double deficit = g.humidity != nullptr ? 1.0 - g.humidity[r][c]
                                                   : etcell::HaudeDeficitFromVapourPressure(g.vapourPressure[r][c], es);
      etp = etcell::HaudeRate(es, haudeFactor_[static_cast<std::size_t>(currentDate_.month)], deficit, timeStep_);
      g.potEvaporation[r][c] = (1.0 - vegetationCover) * etp;
      break;
    }
    default:
      break;
  }
  // The soil's share above keeps a negative rate; the plants' rate does not.
  const double rate = std::max(0.0, etp);
  // The total and layer 1 are equal, as these methods work with a single layer.
  g.potTranspiration[0][r][c] = g.potInterception[0][r][c] = rate;
  g.potTranspiration[1][r][c] = g.potInterception[1][r][c] = rate;
  g.realTranspiration[0][r][c] = g.realTranspiration[1][r][c] = 0.0;
}

// Element 0 of the table holds the highest valid entry, and valid entries start at 1. The negated
// range test also sends a NaN to the plain factor 1.
double verdunstungsmodellklasse::HamonFactor(double landuseEntry) const {
  // A cell without a land-use entry keeps the plain rate.
  if (landuseTable_ == nullptr || !(landuseEntry >= 1.0 && landuseEntry <= landuseTable_[0].GetRecordCode())) return 1.0;
  return landuseTable_[static_cast<int>(landuseEntry)].GetETPHamonFactor();
}

// Goes through the layers from top to bottom, since each needs the energy and the leaf area left
// by those above it. Night and day are computed apart and then added.
void verdunstungsmodellklasse::CellPenmanMonteith(const StepGrids& g, const CellRadiation& radiation, int r, int c) {
  if (timeStep_ > kHalfDayMinutes) {
    // Daily steps: the day is warmer and the night cooler than the mean, by
    // the amplitude that the sunshine lets develop.
    const double amplitude = dailyAmplitude_ * radiation.ratio * std::exp(-g.elevation[r][c] / amplitudeScaleHeight_);
    // Changes the temperature grids in place, so each cell must come here once per step. With an
    // amplitude of 5, a day share of 0.6 and no annual term the day gains 3 and the night loses 2
    // degrees. An annual term of 0.1 makes this +3.5 and -1.5: it shifts both and keeps their
    // distance.
    g.temperature[r][c] += amplitude * (amplitudeFractionDay_ + annualTerm_);
    g.temperatureNight[r][c] -= amplitude * (amplitudeFractionNight_ - annualTerm_);
  }
  g.potTranspiration[0][r][c] = g.potInterception[0][r][c] = g.realTranspiration[0][r][c] = 0.0;
  // Accumulators of the cell, passed down through its layers. A missing
  // layer adds no leaves to the layers below it.
  double raTop = 0.0, energyDay = 0.0, energyNight = 0.0, leafAreaAbove = 0.0;
  for (int l = 1; l <= layerCount_; ++l) {
    if (!LayerPresent(g, l, r, c)) {
      g.potTranspiration[l][r][c] = g.potInterception[l][r][c] = 0.0;
      continue;
    }
    double tNight = 0.0, iNight = 0.0, eNight = 0.0, tDay = 0.0, iDay = 0.0, eDay = 0.0;
    // The shares are the same for all layers, so a part left out for the top layer is left out
    // below it as well. For a step of 1440 minutes the limit is 14.4 minutes.
    if (nightShare_ >= kShortestPart)
      tNight = CalcLayerPenmanMonteith(l, r, c, 0, eNight, g.temperatureNight[r][c], nightShare_, iNight, raTop,
                                       energyNight, energyDay, radiation.sunshine, radiation.netShortwave,
                                       leafAreaAbove);
    if (dayShare_ >= kShortestPart)
      tDay = CalcLayerPenmanMonteith(l, r, c, 1, eDay, g.temperature[r][c], dayShare_, iDay, raTop, energyNight,
                                     energyDay, radiation.sunshine, radiation.netShortwave, leafAreaAbove);
    // The limit at zero applies to the sum, so a negative night rate first reduces the day's: 3.0
    // and -0.2 give 2.8.
    g.potTranspiration[l][r][c] = std::max(0.0, tDay + tNight);
    g.potInterception[l][r][c] = std::max(0.0, iDay + iNight);
    g.potEvaporation[r][c] += eDay + eNight;
    g.realTranspiration[l][r][c] = 0.0;
    // The soil rate differs from zero in the lowest present layer alone, so adding the running
    // soil value in each layer counts it once in the total.
    g.potTranspiration[0][r][c] += g.potTranspiration[l][r][c] + g.potEvaporation[r][c];
    g.potInterception[0][r][c] += g.potInterception[l][r][c];
    leafAreaAbove += g.leafAreaIndex[static_cast<std::size_t>(l)][r][c];
  }
}

// Returns the extinction coefficient and the leaf-area scale of the resistance. The code in table
// element 0 is the highest valid entry; a cell outside 1 to that code, or a model with one layer,
// gets the constants.
std::pair<double, double> verdunstungsmodellklasse::CanopyShape(const StepGrids& g, int r, int c) const {
  const MultilayerLanduseRecord* table = multilayerLanduseTable_;
  if (layerCount_ > 1 && table != nullptr && g.multilayerLanduse != nullptr) {
    const double entry = g.multilayerLanduse[r][c];
    if (entry >= 1.0 && entry <= table[0].code) {
      const MultilayerLanduseRecord& record = table[static_cast<int>(entry)];
      return {record.k_extinct, record.LAI_scale};
    }
  }
  return {kExtinction, kLeafAreaScale};
}

// Returns the transpiration of one layer for the day or night part, and hands back soil
// evaporation and interception through references. The top resistance and the two energies carry
// over between calls, so the layers of a cell must be called from the top down.
double verdunstungsmodellklasse::CalcLayerPenmanMonteith(int layer, int row, int column, int dayFlag,
                                                         double& soilEvaporation, double temperature, double share,
                                                         double& interception, double& raTop, double& energyNight,
                                                         double& energyDay, double sunshine, double netShortwave,
                                                         double leafAreaAbove) {
  // Serves a call made before any step has fetched its grids; after a fetch the vector is never
  // empty, as it has an element for index 0.
  if (step_.landuse.empty()) step_ = FetchStepGrids();
  const StepGrids& g = step_;
  const int r = row, c = column;
  const auto l = static_cast<std::size_t>(layer);
  const double t = temperature;
  const bool day = dayFlag != 0;

  // Missing layers neither take nor shade: the first present layer is the
  // top, the last one the lowest.
  bool top = true, lowest = true;
  for (int above = 1; above < layer && top; ++above) top = !LayerPresent(g, above, r, c);
  for (int below = layer + 1; below <= layerCount_ && lowest; ++below) lowest = !LayerPresent(g, below, r, c);
  // Water lies below all plants, so the lowest present layer alone can stand for it.
  const bool openWater = lowest && LakeWithWater(g, r, c);
  double leafArea = g.leafAreaIndex[l][r][c], cover = g.vegetationCover[l][r][c];
  double canopyResistance = g.canopyResistance[l][r][c], roughness = g.roughnessLength[l][r][c];
  // With cover 0 nothing is absorbed as by leaves, and the whole positive energy stays in the
  // passing part for the water surface.
  if (openWater) {
    leafArea = cover = canopyResistance = 0.0;
    roughness = z0_OpenWater_;
  }

  const double pressure = g.airPressure != nullptr ? g.airPressure[r][c] : etcell::BarometricPressure(g.elevation[r][c], t);
  const double saturation = SaturationVapourPressure(t);
  const double vapour = g.vapourPressure != nullptr ? g.vapourPressure[r][c] : saturation * g.humidity[r][c];

  // Energy in mm of evaporation: the top layer takes the radiation, the
  // others what passed the layers above.
  double& passing = day ? energyDay : energyNight;
  // A reference into the caller's variable: the same name reads what the layer above left and
  // later stores what this one leaves, separately for day and night.
  double energy = passing;
  if (top) {
    const double lambda = etcell::LatentHeat(t);
    // Given net radiation already includes the longwave loss, so it is just converted to mm with
    // the latent heat.
    if (netRadiation_) {
      energy = g.radiation[r][c] / lambda;
    } else {
      const double longwave = etcell::NetLongwave(vapour, radiationCoeff_[0], sunshine, share, sigmaStep_, t);
      // At night there is no shortwave gain and the longwave loss remains as a negative energy.
      energy = day ? (netShortwave - longwave) * etcell::kDayNetRadiationShare / lambda : -longwave / lambda;
    }
  }
  const auto [extinction, leafAreaScale] = CanopyShape(g, r, c);
  // The absorbed part grows with the leaf area towards the covered share. With an extinction of
  // 0.3, a leaf area of 4 and a cover of 0.9 it is 0.9 * (1 - exp(-1.2)), about 63 percent.
  double absorbed = energy * cover * (1.0 - std::exp(-extinction * leafArea));
  // A negative balance is not handed down: the layers below and the soil then get zero.
  passing = std::max(0.0, energy - absorbed);

  const double n = etcell::SlopeOverPsychrometric(t, pressure);
  double ra = 0.0;
  if (top) {
    // Roughness lengths of 0 or below (an unchecked open-water value or a
    // user grid) would give no or an undefined resistance.
    ra = etcell::AerodynamicResistance(roughness > 0.0 ? roughness : etcell::kLowestRoughness, g.wind[r][c]);
    // Kept for the layers below, which have no resistance from roughness and wind of their own.
    raTop = ra;
  } else {
    // Leaves above slow the exchange: a top resistance of 50, a scale of 10 and a leaf area of 3
    // above give 80 s/m.
    ra = raTop + leafAreaScale * leafAreaAbove;
  }
  const double aerodynamic = etcell::AerodynamicTerm(share, timeStep_, saturation - vapour, t, ra);

  // The water's evaporation is returned in place of the transpiration, with no surface resistance;
  // soil and interception are zero so that it is not counted twice.
  if (openWater) {
    // The water surface takes all energy that reaches it.
    absorbed += passing;
    soilEvaporation = 0.0;
    interception = 0.0;
    return etcell::CombinationRate(n, absorbed, aerodynamic, 0.0, ra);
  }
  // Soil, interception and transpiration share slope, aerodynamic term and ra. The soil works with
  // the energy that passed the leaves, the other two with the absorbed energy and different
  // surface resistances.
  soilEvaporation =
      lowest ? etcell::CombinationRate(n, passing, aerodynamic, g.soilResistance[r][c], ra) : 0.0;
  interception = etcell::CombinationRate(n, absorbed, aerodynamic, g.intercepResistance[l][r][c], ra);
  const double rs = etcell::SurfaceResistance(day, leafArea, cover, canopyResistance);
  return etcell::CombinationRate(n, absorbed, aerodynamic, rs, ra);
}

// Gathers pointers to the potential rates, radiation and cloudiness; copying the vector does not
// copy grid contents. A grid added to the statistics of this step must be listed here too, or
// members keep stale values.
void verdunstungsmodellklasse::CopyResponseUnitMasters(const StepGrids& g) {
  std::vector<double**> copied = g.potTranspiration;
  copied.insert(copied.end(), g.potInterception.begin(), g.potInterception.end());
  for (double** grid : {g.potEvaporation, g.correctedRadiation, g.cloudiness}) copied.push_back(grid);
  CopyFromMasters(g, copied);
}

void verdunstungsmodellklasse::CopyFromMasters(const StepGrids& g, const std::vector<double**>& grids) {
  if (g.masters == nullptr) return;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnBasinCell(g.zone, nodata_, g.regions, processNumber_, r, c)) continue;
      const std::pair<int, int>* master = unitMasters_.MasterOf(responseUnitGrid_, g.masters, nodata_, r, c);
      // A cell for which no master is found keeps what it holds.
      if (master == nullptr) continue;
      for (double** grid : grids) grid[r][c] = grid[master->first][master->second];
    }
}

// The range test protects the lookup by code. Callers take a negative result as "belongs to no
// zone" and add nothing.
int verdunstungsmodellklasse::ZoneIndexOf(const StepGrids& g, int r, int c) const {
  const int code = static_cast<int>(g.zone[r][c]);
  if (code < 1 || code > maxZoneCode_) return -1;
  return zoneIndexByCode_[code];
}

// Lists the tables in pairs by layer, transpiration at 2 l and interception at 2 l + 1, with the
// totals as layer 0. AddRowStatistics computes its indices from this order, so further tables
// belong at the end.
verdunstungsmodellklasse::StepTables verdunstungsmodellklasse::PrepareStepStatistics() {
  StepTables t;
  for (LayerOutputs& layer : layers_)
    for (Statistics* statistics : {&layer.potTranspirationTable, &layer.potInterceptionTable})
      t.all.push_back(statistics->table.get());
  for (Statistics* statistics : {&potEvaporationTable_, &radiationTable_, &cloudinessTable_})
    t.all.push_back(statistics->table.get());
  PrepareThreadSums(t.all);
  // With methods 2 to 4 no separate layer sums are added, just the totals.
  t.layers = moduleMethod_ == 1 ? layerCount_ : 0;
  t.potEvaporation = potEvaporationTable_.table.get();
  t.radiation = radiationTable_.table.get();
  t.cloudiness = cloudinessTable_.table.get();
  return t;
}

// Flattened: the additions inlined, as in a loop of their own.
[[gnu::flatten]] void verdunstungsmodellklasse::AddRowStatistics(const StepGrids& g, const StepTables& t, int thread,
                                                                 int r) const {
  // Tables, grids and settings taken once: in the loop the additions would
  // read them again from the model for every cell.
  zonalstatistic* const* const layerTables = t.all.data();  // transpiration, interception of layer l at 2 l
  zonalstatistic* const potEvaporation = t.potEvaporation;
  zonalstatistic* const radiation = t.radiation;
  zonalstatistic* const cloudiness = t.cloudiness;
  const int layers = t.layers;
  const double nodata = nodata_;
  const int process = processNumber_, ncols = ncols_;
  for (int c = 1; c <= ncols; ++c) {
    if (!IsOwnBasinCell(g.zone, nodata, g.regions, process, r, c)) continue;
    const int zone = ZoneIndexOf(g, r, c);
    if (zone < 0) continue;
    for (int l = 1; l <= layers; ++l) {
      const auto i = static_cast<std::size_t>(l);
      // A cell without land use in this layer enters with 0 and full weight instead of being left
      // out, so the layer's value refers to the whole zone.
      const bool planted = g.landuse[i][r][c] != nodata;
      layerTables[2 * i]->AddValueOnThread(thread, r, c, zone, planted ? g.potTranspiration[i][r][c] : 0.0, 1.0);
      layerTables[2 * i + 1]->AddValueOnThread(thread, r, c, zone, planted ? g.potInterception[i][r][c] : 0.0, 1.0);
    }
    layerTables[0]->AddValueOnThread(thread, r, c, zone, g.potTranspiration[0][r][c], 1.0);
    layerTables[1]->AddValueOnThread(thread, r, c, zone, g.potInterception[0][r][c], 1.0);
    potEvaporation->AddValueOnThread(thread, r, c, zone, g.potEvaporation[r][c], 1.0);
    radiation->AddValueOnThread(thread, r, c, zone, g.correctedRadiation[r][c], 1.0);
    cloudiness->AddValueOnThread(thread, r, c, zone, g.cloudiness[r][c], 1.0);
  }
}

// Stores one line per table and offers the rate grids for output. It needs the merged sums, and
// after response units the copied member cells.
void verdunstungsmodellklasse::StoreStepOutputs(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                std::int64_t month, std::int64_t year) {
  for (LayerOutputs& layer : layers_) {
    layer.potTranspirationTable.table->StoreLine(year, month, day, hour, minute, 1);
    layer.potInterceptionTable.table->StoreLine(year, month, day, hour, minute, 1);
    WriteGridOutputs(layer.potTranspiration.slot, 1, 0);
    WriteGridOutputs(layer.potInterception.slot, 1, 0);
  }
  potEvaporationTable_.table->StoreLine(year, month, day, hour, minute, 1);
  WriteGridOutputs(potEvaporation_.slot, 1, 0);
  // Radiation and cloudiness get a table line here but no grid output.
  radiationTable_.table->StoreLine(year, month, day, hour, minute, 1);
  cloudinessTable_.table->StoreLine(year, month, day, hour, minute, 1);
}
