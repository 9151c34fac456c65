/*
 * Turns daily mean temperature into the day on which each cell's vegetation starts and, in one
 * model, its leaves fall. Time steps add to the day's mean; at the end of the day the moving
 * average is advanced, then the phenology sums, and only then is the mean cleared, because both
 * earlier steps read it. The daily pass bundles one cell's grid values as references and hands
 * them to one of four models, which write straight back to the grids.
 */
#include "tables/phenology.h"

#include <algorithm>
#include <cmath>

namespace {

// The sigmoid forcing-unit curve of the temperate-tree phenology models.
constexpr double kForcingUnitMaximum = 28.4;  // units per day
constexpr double kForcingSlope = 0.185;       // 1/degC
constexpr double kForcingMidpoint = 18.4;     // degC above the base temperature
// Root-zone moisture at which the stress weight reaches 1.
constexpr double kFullStressMoisture = 150.0;
constexpr int kColdDaysToLeafFall = 5;
constexpr int kHistoryDays = 7;

// A cell's fix-point days q[0..last] ("MultipleStartTimes"). The walks and
// the leaf fall reach one level past an entry's calendar; a read past the
// list gives nodata and a write past it is dropped.
class CellFixPoints {
 public:
  CellFixPoints(double* q, int last, double nodata) : q_(q), last_(last), nodata_(nodata) {}
  double operator[](int i) const { return Holds(i) ? q_[i] : nodata_; }
  void Set(int i, double value) {
    if (Holds(i)) q_[i] = value;
  }
  bool Exists() const { return q_ != nullptr; }
  // First fix point m that t has not passed, stopping at the last valid day.
  int Walk(int t) const {
    // A point still waiting at -1 also stops the walk. With days 100 and 200 and nodata after
    // them, t = 150 gives 2, and t = 250 gives 2 as well because level 3 is nodata. Without a list
    // the result is 1.
    int m = 1;
    while (t > (*this)[m] && (*this)[m] > 0 && (*this)[m + 1] > nodata_ + 1) ++m;
    return m;
  }

 private:
  bool Holds(int i) const { return q_ != nullptr && i >= 0 && i <= last_; }
  double* q_;
  int last_;
  double nodata_;
};

// One cell and layer of one day.
struct PhenologyCell {
  const LanduseRecord& entry;
  const LanduseRecord::DynamicPhenologyParameters& p;
  int t;
  double temperature;   // the day's mean
  double forcingWeight; // 1 + the stress term
  double& forcing;      // SumOfForcingUnits
  double& start;        // Pheno_start
  double& chilling;     // SumOfChillingUnits
  double& threshold;    // FStar_ForcingThreshold
  double* leafFall;     // StartDayOfLeaveFall, null without it
  double* coldDays;     // history level 0, null without it
  double movingAverage; // TemperatureMOVAVG7
  CellFixPoints q;

  void AddForcing(double units) { forcing += units * forcingWeight; }
  int FixPointCount() const { return entry.GetFixPointCount(); }
  void RestoreCalendar() {
    for (int i = 1; i <= FixPointCount(); ++i) q.Set(i, entry.GetJulDay(i));
  }
  // The start day enters the cell's calendar; the next fix point keeps its
  // distance to it.
  void StartCalendar(int m) {
    // The table day of point m + 1 counts from the start day: t = 110 and a table day of 30 put it
    // on day 140.
    q.Set(m, t);
    q.Set(m + 1, t + entry.GetJulDay(m + 1));
  }
};

// Serves method 3, and methods 4 to 6 while their entry is forcing-only. Units are summed from
// DP1_t1_dorm until they exceed FStar; the start day set then ends the summing until the reset
// makes it negative again.
void ForcingModel(PhenologyCell& c) {
  const int method = c.entry.GetMethod();
  if (c.start < 0 && c.t >= c.p.DP1_t1_dorm) {
    c.AddForcing(ForcingUnits(c.temperature, c.p.DP1_T_Bf));
    if (c.forcing > c.p.FStar) {
      c.start = c.t;
      if (method == 5 || method == 6) c.StartCalendar(c.q.Walk(c.t));
    }
  }
  // Comes after the search, so a start found on the reset day itself is dropped again.
  if (c.t == c.p.JDReset_TStart) {
    c.forcing = 0;
    c.start = -1;
    if (c.leafFall != nullptr) *c.leafFall = 0;
    if (c.q.Exists()) c.RestoreCalendar();
  }
}

// The season may span the turn of the year: with DP2_t0_dorm = 300 and DP2_t1_dorm = 60, days 300
// to 59 add chilling, and from day 60 forcing is summed until it exceeds the threshold.
void ChillingAndForcing(PhenologyCell& c) {
  const int t0 = c.p.DP2_t0_dorm;
  const int t1 = c.p.DP2_t1_dorm;
  const double units = ChillingUnits(c.temperature, c.p.DP2_Offset_1, c.p.DP2_T_Bc, c.p.DP2_Offset_2);
  if (c.start < 0 && c.t < t1) {
    c.chilling += units;
  } else if (c.start < 0) {
    c.AddForcing(ForcingUnits(c.temperature, c.p.DP2_T_Bf));
    if (c.forcing > c.threshold) c.start = c.t;
    if (c.t >= t0) c.chilling += units;
  } else if (c.t >= t0 || c.t < t1) {
    c.chilling += units;
  }
  if (c.t == c.p.JDReset_TStart) {
    c.forcing = 0;
    c.start = -1;
  }
  if (c.t == t0 - 1) c.chilling = 0;
  // Set on the eve of t1 with that day's chilling included, ready for the first forcing day. With
  // a = 100, b = -0.01 and 50 chilling units it is 100 * exp(-0.5), about 60.7.
  if (c.t == t1 - 1) c.threshold = c.p.DP2_Par_a * std::exp(c.p.DP2_Par_b * c.chilling);
}

// A forcing fix point holds -1 until the degree days above DP1_T_Bf reach its threshold, then the
// day this happened, while level 0 takes that threshold. The cell's start day and chilling sum
// play no part.
void DegreeDaysWithCellCalendar(PhenologyCell& c) {
  const LanduseRecord& e = c.entry;
  const int n = c.FixPointCount();
  const int m = c.q.Walk(c.t);
  // A forcing fix point is reached on its own day at the latest.
  if (m <= n && c.t >= e.GetJulDay(m) && e.GetForcingThreshold(m) > 0) {
    c.q.Set(m, e.GetJulDay(m));
    c.q.Set(0, e.GetForcingThreshold(m));
  }
  c.AddForcing(c.temperature > c.p.DP1_T_Bf ? c.temperature - c.p.DP1_T_Bf : 0.0);
  if (c.q[m] < 0) {
    if (m > n) {
      if (c.forcing >= -1) {
        c.q.Set(m, c.t);
        c.q.Set(0, -1);
      }
    } else if (c.forcing >= e.GetForcingThreshold(m)) {
      c.q.Set(m, c.t);
      c.q.Set(0, e.GetForcingThreshold(m));
    }
  }
  // Runs last, so the degree days of day 1 are dropped. With a threshold of 250, a table day of
  // 120 becomes -1 and waits for the sum; with a negative threshold it stays 120.
  if (c.t == 1) {
    c.forcing = 0;
    c.q.Set(0, 0);
    for (int i = 1; i <= n; ++i)
      c.q.Set(i, e.GetForcingThreshold(i) < 0 || e.GetJulDay(i) <= 1 ? e.GetJulDay(i) : -1);
  }
}

// Nothing happens before DP4_t_xs1, without a start day above 0, or once a leaf-fall day is set;
// the reset day puts that back to 0. The cold-day counter returns to 0 on a day that is not cold,
// so only consecutive days count.
void LeafFall(PhenologyCell& c) {
  if (c.leafFall == nullptr || c.coldDays == nullptr) return;
  if (c.t < c.p.DP4_t_xs1 || *c.leafFall > 0 || c.start <= 0) return;
  const int k = c.p.DP4_SPSLF;
  const int n = c.FixPointCount();
  if (c.movingAverage < c.p.DP4_T_xylstop)
    *c.coldDays += 1;
  else
    *c.coldDays = 0;
  // The table day of point k is the latest possible fall. Testing k > n first keeps GetJulDay from
  // being asked for a point beyond the calendar.
  const bool falls = *c.coldDays >= kColdDaysToLeafFall || k > n || c.t >= c.entry.GetJulDay(k);
  if (!falls) return;
  if (k <= n) {
    // Has to precede the write to level k, whose old day gives the distance: days 290 and 310 with
    // a fall on day 280 make level k + 1 day 300.
    c.q.Set(k + 1, c.t + c.q[k + 1] - c.q[k]);
    c.q.Set(k, c.t);
    // Fix points before the leaf fall must not lie after it or out of order.
    for (int i = 1; i <= k - 1; ++i)
      if (c.q[i] > c.t || c.q[i] < 0 || c.q[i] < c.q[i - 1]) c.q.Set(i, c.t - 1);
  }
  *c.leafFall = c.t;
}

void ChillDaysAndLeafFall(PhenologyCell& c) {
  const int t0 = c.p.DP4_t0_dorm;
  const int t1 = c.p.DP4_t1_dorm;
  if (c.start < 0 && c.t >= t1) {
    const int m = c.q.Walk(c.t);
    c.AddForcing(c.temperature >= c.p.DP4_T1 ? c.temperature - c.p.DP4_T1 : 0.0);
    if (c.forcing > c.threshold) {
      c.start = c.t;
      c.StartCalendar(m);
    }
  }
  if ((c.start < 0 || c.t >= t0) && c.temperature <= c.p.DP4_T0) c.chilling += 1;
  if (c.t == c.p.JDReset_TStart) {
    c.forcing = 0;
    c.start = -1;
    if (c.leafFall != nullptr) *c.leafFall = 0;
    c.RestoreCalendar();
  }
  if (c.t == t0 - 1) c.chilling = 0;
  // Recomputed each day until the start is found, so later chill days still move it. The logarithm
  // of 0 is not finite, hence DP4_Par_a alone; one chill day gives the same, as log(1) is 0.
  if (c.t >= t1 - 1 && c.start < 0)
    c.threshold = c.chilling > 0 ? c.p.DP4_Par_a + c.p.DP4_Par_b * std::log(c.chilling) : c.p.DP4_Par_a;
  LeafFall(c);
}

// The weight rises linearly from 1 at the dry limit and is not capped at 150. A factor of 0.5, a
// dry limit of 50 and a moisture of 100 give 1 + 0.5 * 50 / 100 = 1.25.
double ForcingWeight(const LanduseRecord& e, const PhenologyGridSet& pheno, int r, int c) {
  const double factor = e.GetStressFactorDynPhen();
  if (!(factor > 0) || pheno.meanThetaInRootZone == nullptr) return 1.0;
  const double moisture = pheno.meanThetaInRootZone[r][c];
  const double dry = e.GetHReduDry();
  if (moisture < dry) return 1.0;
  return 1.0 + factor * (moisture - dry) / (kFullStressMoisture - dry);
}

}  // namespace

double ForcingUnits(double temperature, double baseTemperature) {
  if (!(temperature > baseTemperature)) return 0.0;
  return kForcingUnitMaximum /
         (1.0 + std::exp(-kForcingSlope * (temperature - baseTemperature - kForcingMidpoint)));
}

// The order of the tests keeps both divisors from being 0. With limits -5 and 15 and the optimum
// at 5, a temperature of 0 gives 5 / 10 and one of 10 gives -5 / -10, both 0.5.
double ChillingUnits(double temperature, double lower, double optimum, double upper) {
  if (temperature <= lower) return 0.0;
  if (temperature <= optimum) return temperature >= upper ? 0.0 : (temperature - lower) / (optimum - lower);
  if (temperature < upper) return (temperature - upper) / (optimum - upper);
  return 0.0;
}

void AccumulateDailyTemperature(const LanduseGridSet& g, const PhenologyGridSet& pheno,
                                double timeStepMinutes, int firstRow, int lastRow) {
  if (pheno.temperature == nullptr || pheno.temperatureAvg == nullptr) return;
  // The shares of a full day add up to 1, so no division follows later; a 60-minute step weighs
  // 1/24.
  const double share = timeStepMinutes / 1440.0;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= g.ncols; ++c)
      if (IsOwnBasinCell(g, r, c)) pheno.temperatureAvg[r][c] += pheno.temperature[r][c] * share;
}

void AdvanceTemperatureMovingAverage(const LanduseGridSet& g, PhenologyGridSet& pheno, int firstRow,
                                     int lastRow) {
  // Each call counts as one day whatever rows it covers, so a day's rows have to go in one call.
  pheno.daysAveraged = std::min(pheno.daysAveraged + 1, kHistoryDays);
  if (pheno.history == nullptr || pheno.temperatureAvg == nullptr || pheno.temperatureMovAvg7 == nullptr) return;
  const double days = pheno.daysAveraged;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsOwnBasinCell(g, r, c)) continue;
      double* h = pheno.history[r][c];
      // Moves the oldest level first; the other direction would copy level 1 into all the later
      // ones. Level 0, the cold-day counter, is left alone.
      for (int k = kHistoryDays; k >= 2; --k) h[k] = h[k - 1];
      h[1] = pheno.temperatureAvg[r][c];
      double sum = 0;
      for (int k = 1; k <= kHistoryDays; ++k) sum += h[k];
      // Levels not yet filled still hold their initial 0, so the divisor is the days counted:
      // means of 6, 9 and 12 on the first three days give 27 / 3 = 9.
      pheno.temperatureMovAvg7[r][c] = sum / days;
    }
}

void SumPhenologyForcing(const LanduseGridSet& g, const PhenologyGridSet& pheno,
                         std::span<LanduseRecord> table, int t, int layerCount, int firstRow, int lastRow) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    LanduseRecord& e = table[i];
    const auto& p = e.GetPhenology();
    // Done before the cells are visited, so the entry already uses its chilling model on day t0
    // itself.
    if ((e.GetMethod() == 4 && p.DP2_t0_dorm == t) || (e.GetMethod() == 6 && p.DP4_t0_dorm == t))
      e.SetForcingOnly(false);
  }
  if (pheno.temperatureAvg == nullptr) return;
  const std::span<const LanduseRecord> entries = table;
  const int layers = std::min({layerCount, static_cast<int>(g.layers.size()) - 1,
                               static_cast<int>(pheno.layers.size()) - 1});
  for (int r = firstRow; r <= lastRow; ++r)
    for (int col = 1; col <= g.ncols; ++col) {
      if (!IsOwnBasinCell(g, r, col)) continue;
      for (int l = 1; l <= layers; ++l) {
        const LanduseRecord* e = CellLanduseEntry(g, g.layers[static_cast<std::size_t>(l)], entries, r, col);
        if (e == nullptr) continue;
        const int method = e->GetMethod();
        if (method < 3 || method > 6) continue;
        const PhenologyLayerGrids& state = pheno.layers[static_cast<std::size_t>(l)];
        PhenologyCell cell{
            *e,
            e->GetPhenology(),
            t,
            pheno.temperatureAvg[r][col],
            ForcingWeight(*e, pheno, r, col),
            state.sumOfForcingUnits[r][col],
            state.phenoStart[r][col],
            state.sumOfChillingUnits[r][col],
            state.fstarForcingThreshold[r][col],
            pheno.startDayOfLeaveFall != nullptr ? &pheno.startDayOfLeaveFall[r][col] : nullptr,
            pheno.history != nullptr ? &pheno.history[r][col][0] : nullptr,
            pheno.temperatureMovAvg7 != nullptr ? pheno.temperatureMovAvg7[r][col] : g.nodata,
            CellFixPoints(state.multipleStartTimes != nullptr ? state.multipleStartTimes[r][col] : nullptr,
                          pheno.tableFixPointCount, g.nodata)};
        if (method == 3 || e->GetForcingOnly())
          ForcingModel(cell);
        else if (method == 4)
          ChillingAndForcing(cell);
        else if (method == 5)
          DegreeDaysWithCellCalendar(cell);
        else
          ChillDaysAndLeafFall(cell);
      }
    }
}

void ClearDailyTemperature(const LanduseGridSet& g, const PhenologyGridSet& pheno, int firstRow, int lastRow) {
  if (pheno.temperatureAvg == nullptr) return;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= g.ncols; ++c)
      if (IsOwnBasinCell(g, r, c)) pheno.temperatureAvg[r][c] = 0;
}
