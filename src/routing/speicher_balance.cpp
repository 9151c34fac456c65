// Reservoir water balance: one routing step of a reservoir, its outflow in
// sub-steps from the rule table or the hydraulic connection, and the step's
// accounts.
#include <algorithm>
#include <cmath>

#include "routing/abfluss_route_cell.h"
#include "routing/speicher.h"

namespace {

// Offsets of the accounts' m3 values; mm and m3/s follow each.
enum Account : std::size_t { kQin = 0, kQout = 3, kIrrig = 6, kQGW = 9, kETR = 12, kPREC = 15, kDV = 18,
                             kAbstr = 21, kErr = 24, kSpill = 27, kAssim = 30 };
constexpr double kExchangeThreshold = 1e-10;

bool DrawsFromReservoir(const AL_class& abstraction) {
  return abstraction.modus == AL_class::kInternWithRuleFromReservoir;
}

}  // namespace

// The soil model has acted on the lake cells since the last step: their
// water becomes the reservoir's content, once more as one flat surface.
// Returns the step's accounts of that water, m3.
SP_class::LakeWater SP_class::TakeOverLake(double seconds) {
  const double cellArea = context_.cellSize * context_.cellSize;
  LakeWater water;
  // Where the soil model books what left its ponds, the accounts are exactly
  // the change of the water on the cells: on every cell that held water at
  // the start of the step or holds some now. Else they are taken from its
  // transpiration and its exchange with the groundwater below the column.
  const bool pondWays =
      grids_.pondTranspiration != nullptr && grids_.pondSeepage != nullptr && grids_.pondOverflow != nullptr;
  if (UpdateLakeShares()) FillTableVolumes();
  for (std::size_t cell = 0; cell < lakeCells_.size(); ++cell) {
    const auto [i, j, share] = lakeCells_[cell];
    // The soil model's millimetres are over the lake's share of the cell.
    const double area = share * cellArea;
    const bool wet = grids_.ponding[i][j] > 0.0;
    if (pondWays) {
      if (!wet && !WasWet(cell)) continue;
      water.etr += area * grids_.pondTranspiration[i][j] / 1000.0;
      water.qgw -= area * grids_.pondSeepage[i][j] / 1000.0;
      water.spill += area * grids_.pondOverflow[i][j] / 1000.0;
    } else {
      if (!wet) continue;
      if (grids_.transpiration != nullptr) water.etr += area * grids_.transpiration[i][j] / 1000.0;
      if (grids_.downExt != nullptr && grids_.baseflow != nullptr) {
        const double exchange = grids_.downExt[i][j];
        if (std::fabs(exchange) > kExchangeThreshold)
          water.qgw += seconds * area * exchange;
        else
          water.qgw -= seconds * area * grids_.baseflow[i][j];
      }
    }
    if (grids_.precipitation != nullptr) water.prec += area * grids_.precipitation[i][j] / 1000.0;
  }
  lakeContent_.assign(content_.size(), 0.0);
  SumLakeStorage(lakeContent_.data());
  SetLakeFromVolume(lakeContent_[0]);
  // Summed as shares, so that whole cells give their count exactly.
  double covered = 0.0;
  for (std::size_t cell = 0; cell < lakeCells_.size(); ++cell)
    if (WasWet(cell)) covered += lakeCells_[cell].share;
  area_ = cellArea * covered;
  startContent_ = content_;
  content_ = lakeContent_;
  return water;
}

void SP_class::SpeicherTimestep(double*** delayLines, double**, const double* inflow,
                                std::vector<std::unique_ptr<AL_class>>& abstractions, double dt,
                                double irrigationVolume, double abstractionVolume, const ModelDate& date) {
  const double T = dt * 60.0;
  const bool lake = LakeOn();
  const bool dated = date.year > 0;
  double& volume = content_[0];
  accounts_.fill(0.0);
  if (lake) area_ = 0.0;
  accounts_[kIrrig] = irrigationVolume;
  accounts_[kAbstr] = abstractionVolume;
  accounts_[kQin] = T * inflow[0];
  // Observations have replaced the content since the last step: the change
  // is part of this step's storage change.
  accounts_[kAssim] = assimilated_;
  assimilated_ = 0.0;
  if (lake) {
    const LakeWater water = TakeOverLake(T);
    accounts_[kETR] = water.etr;
    accounts_[kQGW] = water.qgw;
    accounts_[kPREC] = water.prec;
    accounts_[kSpill] = water.spill;
  }
  volume = std::max(0.0, volume - accounts_[kIrrig] - accounts_[kAbstr]);
  date_ = date;

  double vin = 0.0;
  if (dated) {
    for (std::int32_t k = 1; k <= context_.tracerCount; ++k) {
      const TracerDescriptor& tracer = context_.tracers[k];
      if (tracer.radioactive == 1) content_[k] *= TracerDecayFactor(1.0, dt, 1.0, tracer.half_time);
    }
    vin = T * inflow[0];
    for (std::int32_t k = 1; k <= context_.tracerCount; ++k)
      content_[k] = MixByWeights(content_[k], inflow[k], volume, vin);
  }

  outflow = SpeicherBalance(delayLines, abstractions, date, inflow[0], dt, context_.minToIntEndHours);

  if (dated) {
    // The abstractions take no more than the water of the step, what a
    // connection brings from its target lake included (more would turn the
    // outflow negative and draw water back from the river below), and give
    // none back; their rates become what they took.
    double available = volume + vin - T * std::min(0.0, outflow);
    for (auto& abstraction : abstractions) {
      if (!abstraction || !DrawsFromReservoir(*abstraction)) continue;
      const double wanted = T * abstraction->value;
      const double take = std::clamp(wanted, 0.0, std::max(0.0, available));
      if (take != wanted) abstraction->value = take / T;
      available -= take;
      volume -= take;
      accounts_[kAbstr] += take;
    }
    volume += vin;
    if (outflow * T > volume) {
      outflow = std::max(0.0, volume) / T;
      volume = std::min(volume, 0.0);
    } else {
      volume -= T * outflow;
    }
    SetLakeFromVolume(volume);
  } else if (outflow * T > volume) {
    outflow = volume / T;
  }

  accounts_[kQout] = T * outflow;
  double& dV = accounts_[kDV];
  const double assimilated = accounts_[kAssim];
  // The flows alone move the level and make the rate other lakes see; the
  // assimilated water has set the level already.
  double flows = 0.0;
  if (lake) {
    flows = accounts_[kQin] + accounts_[kQGW] + accounts_[kPREC] - accounts_[kETR] - accounts_[kIrrig] -
            accounts_[kAbstr] - accounts_[kQout] - accounts_[kSpill];
    dV = flows + assimilated;
    // The content the step started from is the one of the last row.
    accounts_[kErr] = volume - (startContent_[0] - assimilated) - dV;
  } else {
    flows = accounts_[kQin] - accounts_[kIrrig] - accounts_[kAbstr] - accounts_[kQout];
    dV = flows + assimilated;
    accounts_[kErr] = 0.0;
    if (area_ > 0.0 && dated) level_ += flows / area_;
  }
  volumeRate_ = flows / T;
  for (std::size_t a = 0; a < kAccountValues; a += 3) {
    accounts_[a + 1] = area_ > 0.0 ? accounts_[a] / area_ * 1000.0 : 0.0;
    accounts_[a + 2] = accounts_[a] / T;
  }
}

double SP_class::SpeicherBalance(double*** delayLines, std::vector<std::unique_ptr<AL_class>>& abstractions,
                                 const ModelDate& date, double inflow, double dt, double minToIntEndHours) {
  const double seconds = dt * 60.0;
  const std::int64_t subSteps = dTmin_ > 0.0 ? static_cast<std::int64_t>(std::trunc(seconds / dTmin_)) : 0;
  abstractionSums_.assign(abstractions.size(), 0.0);
  const double q = connection_.on ? ConnectionBranch(delayLines, abstractions, date, inflow, subSteps)
                                  : RuleBranch(delayLines, abstractions, date, inflow, subSteps, minToIntEndHours);
  for (std::size_t k = 0; k < abstractions.size(); ++k)
    if (abstractions[k] && DrawsFromReservoir(*abstractions[k])) abstractions[k]->value = abstractionSums_[k] / seconds;
  return q;
}

double SP_class::RuleBranch(double*** delayLines, std::vector<std::unique_ptr<AL_class>>& abstractions,
                            const ModelDate& date, double inflow, std::int64_t subSteps, double minToIntEndHours) {
  date_ = date;
  const SeasonalWeight weight = SeasonalTableWeight(rules_, AblaufDayOfYear(date.day, date.month));

  const double volume = content_[0];
  const std::size_t windowLength = static_cast<std::size_t>(
      std::max(1.0, std::trunc(runningAverageHours_ * 60.0 / context_.dtMinutes)));
  window_.push_back(volume);
  while (window_.size() > windowLength) window_.pop_front();
  double mean = volume;
  if (window_.size() > 1) {
    mean = 0.0;
    for (const double v : window_) mean += v;
    mean /= static_cast<double>(window_.size());
  }
  const bool averaged = runningAverageHours_ > 1;

  bool active = false;
  if (rules_.points >= 1 && date.month > 0) {
    const std::size_t j = static_cast<std::size_t>(weight.table);
    const std::int32_t weekday =
        WeekdayOf(date.year, date.month, date.day, date.hour, static_cast<std::int64_t>(minToIntEndHours));
    active = rules_.weekDays[j] == -1 || AblaufRuleActive(rules_, weight.table, weekday, date.hour);
  }
  if (subSteps == 0) return 0.0;

  const bool dated = date.year > 0;
  const double dTmin = dTmin_;
  double v = volume, sum = 0.0;
  for (std::int64_t s = 1; s <= subSteps; ++s) {
    if (dated) v += inflow * dTmin;
    double q = TableOutflow(averaged ? mean : v, v, inflow, weight, active);
    if (dated) v -= q * dTmin;
    if (v < 0.0) q += v / dTmin;
    q = std::max(0.0, q);
    sum += q / static_cast<double>(subSteps);
    for (std::size_t k = 0; k < abstractions.size(); ++k) {
      if (!abstractions[k] || !DrawsFromReservoir(*abstractions[k])) continue;
      const double vx = averaged ? mean : v;
      double a = abstractions[k]->EvaluateReservoirAblaufRule(delayLines, date, vx) * dTmin;
      v -= a;
      // In one sub-step the abstraction takes at most the water above 0.9
      // of the reference volume.
      if (v < 0.9 * vx) a -= 0.9 * vx - v;
      abstractionSums_[k] = std::max(0.0, abstractionSums_[k]) + a;
    }
  }
  return sum;
}

double SP_class::ConnectionBranch(double*** delayLines, std::vector<std::unique_ptr<AL_class>>& abstractions,
                                  const ModelDate& date, double inflow, std::int64_t subSteps) {
  const double z = connection_.bottom;
  double target = z;  // a missing target lake was refused at set-up
  if (lakeRegistry_ != nullptr) {
    const auto found = lakeRegistry_->find(connection_.targetReservoir);
    if (found != lakeRegistry_->end()) target = *found->second.level;
  }
  if (subSteps == 0) return 0.0;
  const double dTmin = dTmin_;
  const double start = level_;
  double v = content_[0], h = level_, sum = 0.0;
  for (std::int64_t s = 1; s <= subSteps; ++s) {
    v += dTmin * inflow;
    if (area_ > 0.0) h += dTmin * inflow / area_;
    double q = ConnectionFlow(connection_, h, target);
    if (area_ > 0.0) h -= dTmin * q / area_;
    if (h < z && start > z) {
      // The lake drains down to the channel bottom and no further.
      q -= (z - h) * area_ / dTmin;
      h = z;
    }
    v -= dTmin * q;
    if (v < 0.0) q += v / dTmin;
    sum += q / static_cast<double>(subSteps);
    for (std::size_t k = 0; k < abstractions.size(); ++k) {
      if (!abstractions[k] || !DrawsFromReservoir(*abstractions[k])) continue;
      double a = abstractions[k]->EvaluateReservoirAblaufRule(delayLines, date, v) * dTmin;
      v -= a;
      if (v < 0.0) a += v;
      abstractionSums_[k] = std::max(0.0, abstractionSums_[k]) + a;
    }
  }
  return sum;
}
