/*
 * Works out what a land-use parameter is worth on a given day at a given cell by interpolating
 * between the fix points of a yearly calendar. Date forms reduce the date to a day of the year and
 * pass it to a day form, which uses the cell's own fix-point days where methods 5 and 6 have them
 * bound, and otherwise the record's days shifted into a per-thread buffer. Resistances of method 1
 * skip the calendar and blend monthly values. The setters fill the lists these queries index, so
 * the method and the calendar days must be set before the lists that depend on them.
 */
#include "tables/landuse.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include "framework/diaglog.h"

namespace {

// The calendar wraps by 366 days in common years too, so the fix points do not depend on the year.
constexpr int kDaysInLeapYear = 366;
constexpr int kLowestShiftedDay = -1;  // a cell without start day carries -1
constexpr int kMidMonthDay = 15;
// The three codes are thrown as plain int, which is the type RootDepthAtDay catches.
constexpr int kDayOutOfRange = 150;
constexpr int kShiftedDayOutOfRange = 152;
constexpr int kMonthOutOfRange = 154;

bool IsGregorianLeapYear(int year) {
  // The century rule makes 2000 a leap year but not 1900.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Length of month 0..13 in the given year (0 = December before, 13 = January after).
int MonthLength(int month, int year) {
  if (month == 2) return IsGregorianLeapYear(year) ? 29 : 28;
  // The table ends at element 12, so the January after has to be answered before the lookup.
  if (month == 0 || month == 13) return 31;
  return LanduseRecord::MonthLengths[month];
}

// The value at day t on the line between (a, lower) and (b, upper); equal
// days give the lower value without dividing.
double Interpolate(double lower, double upper, double a, double b, double t) {
  if (a == b) return lower;
  // The two weights add up to 1: between day 50 with value 1 and day 150 with value 3, day 75
  // gives 0.75 + 0.75 = 1.5.
  return lower * (b - t) / (b - a) + upper * (t - a) / (b - a);
}

// Per-evaluation fix-point days; only grows, so the day forms do not allocate
// once a thread has met the longest calendar.
std::span<int> ShiftScratch(int size) {
  thread_local std::vector<int> scratch;
  // The buffer is shared by all records a thread queries and is not cleared, so it may still hold
  // the days of an earlier query. The caller has to write every element 0..N before reading it.
  if (scratch.size() < static_cast<std::size_t>(size)) scratch.resize(size);
  return {scratch.data(), static_cast<std::size_t>(size)};
}

}  // namespace

LanduseRecord::LanduseRecord() = default;
LanduseRecord::LanduseRecord(int code) : Code(code) {}
LanduseRecord::~LanduseRecord() = default;

int LanduseRecord::DayOfYear(int day, int month, int year) {
  // Days before months 1..12 of a common year; asked per cell and step.
  static constexpr std::array<int, 13> kDaysBefore = [] {
    std::array<int, 13> before{};
    // Element m is the day count before month m, so March gets 31 + 28 = 59. The leap day is left
    // out here and added per date below.
    for (int m = 2; m <= 12; ++m) before[m] = before[m - 1] + (m - 1 == 2 ? 28 : MonthLengths[m - 1]);
    return before;
  }();
  // A month above 12 is counted as December, and a month below 2 adds no days. This keeps the
  // table index within 2..12.
  const int lastFullMonth = std::min(month, 12) - 1;
  int result = day;
  if (lastFullMonth >= 1) {
    result += kDaysBefore[lastFullMonth + 1];
    // The leap day counts only once February is over: 1 March is day 60 in 2023 and day 61 in
    // 2024, while 29 February is day 60.
    if (lastFullMonth >= 2 && IsGregorianLeapYear(year)) ++result;
  }
  // Only the sum is tested, not the day against the length of its month. Day 0 and, in a common
  // year, day 366 are accepted.
  if (result > kDaysInLeapYear || result < 0) throw kDayOutOfRange;
  return result;
}

std::span<const int> LanduseRecord::AltitudeShift(DiagnosticsLog& log, int startDay,
                                                  double altitude) const {
  const int n = FixPointCount;
  // Must come before any indexing, because a record that was never filled has an empty JulDays.
  if (n < 1) RefuseEmptyCalendar(log);
  std::span<int> shifted = ShiftScratch(n + 1);
  // Shifted in doubles: an extreme altitude or gradient (or nan) gives a day
  // that an int cannot hold; such a day is kept out of the year's range.
  const auto shiftedDay = [&](int i) {
    // The shift is cut towards zero, not rounded: with a gradient of 0.025 days per metre,
    // altitude 500 gives 2.5 and moves the day by 2, and altitude 300 moves it by -2.
    return JulDays[i] + std::trunc((altitude - kReferenceAltitude) * AltDep[i]);
  };
  for (int i = 1; i <= n; ++i) {
    const double day = shiftedDay(i);
    // The range test is done on the double because converting nan or an oversized value to int is
    // undefined. Both fail the comparison and become 367, which the check further down refuses.
    shifted[i] = day >= kLowestShiftedDay && day <= kDaysInLeapYear ? static_cast<int>(day) : kDaysInLeapYear + 1;
  }
  // A dynamic-phenology entry without a start fix point has nowhere to put the
  // start day; its calendar is then used as it stands.
  const int k = StartFixPoint;
  const bool startFixed = HasStartFixPoint();
  if (startFixed) {
    // These two days replace the altitude-shifted ones. With start day 100 and JulDays[k + 1] =
    // 20, the points lie at 100 and 120; a cell without a start gets -1 and 19, which still passes
    // the range check.
    shifted[k] = startDay;
    shifted[k + 1] = startDay + JulDays[k + 1];
  }
  for (int i = 1; i <= n; ++i) {
    if (shifted[i] < kLowestShiftedDay || shifted[i] > kDaysInLeapYear) {
      // The message needs the real day, not the 367 put in its place, so the shift is computed
      // again. The two start points never went through that replacement and are reported as
      // stored.
      const double day = startFixed && (i == k || i == k + 1) ? shifted[i] : shiftedDay(i);
#pragma omp critical(DiagnosticsLog)
      log << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of " << day
          << " for fix point " << i << " (JD should be between 1 and 366)" << "[end-entry]";
      // Thrown after the critical statement has ended, since an exception may not leave an OpenMP
      // critical region.
      throw kShiftedDayOutOfRange;
    }
  }
  // Set after the check because this day is usually far below -1: a last fix point on day 330
  // gives -36.
  shifted[0] = JulDays[n] - kDaysInLeapYear;
  return shifted;
}

bool LanduseRecord::SameOnEveryCell() const {
  // Methods 3 to 6 may take a start day or a whole calendar from the cell's grids.
  if (Method >= 3 && Method <= 6) return false;
  const int n = FixPointCount;
  // A record whose lists are not filled up to N answers false here, so the loop below stays within
  // both lists.
  if (n < 1 || JulDays.size() <= static_cast<std::size_t>(n) || AltDep.size() <= static_cast<std::size_t>(n))
    return false;
  // The days are held to the same range as in AltitudeShift, so a true result also means that no
  // cell would raise 152 there.
  for (int i = 1; i <= n; ++i)
    if (AltDep[i] != 0.0 || JulDays[i] < kLowestShiftedDay || JulDays[i] > kDaysInLeapYear) return false;
  return true;
}

int LanduseRecord::FixPointIndex(DiagnosticsLog& log, int dayOfYear, int startDay,
                                 double altitude) const {
  std::span<const int> shifted;
  return FixPointIndex(log, dayOfYear, startDay, altitude, shifted);
}

int LanduseRecord::FixPointIndex(DiagnosticsLog& log, int dayOfYear, int startDay,
                                 double altitude, std::span<const int>& shifted) const {
  // Handing the shifted days back spares BracketDay a second shift for the same query.
  shifted = AltitudeShift(log, startDay, altitude);
  for (int d = 1; d <= FixPointCount; ++d) {
    // A day that falls on a fix point gets that point as its upper end. With points on days 50,
    // 120 and 300, day 120 gives 2, day 121 gives 3 and day 310 gives 4, which is N + 1. A
    // negative day marks a point without a date yet and stops the search.
    if (shifted[d] < 0 || shifted[d] >= dayOfYear) return d;
  }
  return FixPointCount + 1;
}

void LanduseRecord::InitPhenologyStart(int day, int month, int year) {
  if (Method != 3 && Method != 4 && Method != 6) return;
  // The day first: a refused date leaves the record as it was.
  const int dayOfYear = DayOfYear(day, month, year);
  ForcingOnly = 1;
  if (Phenology.maxStartJDforDP1 < dayOfYear) {
    // Chosen so that fix point k + 1, which counts from the start day, lands on maxStartJDforDP1:
    // with a maximum of 150 and JulDays[k + 1] = 20, a run beginning on day 200 gets start day
    // 130. A run that begins on or before the maximum keeps its InitialStartDay.
    InitialStartDay = Phenology.maxStartJDforDP1 - GetJulDay(StartFixPoint + 1);
  }
}

int LanduseRecord::CellStartDay(int layer, int row, int column) const {
  if ((Method == 3 || Method == 4 || Method == 6) && Pheno_start != nullptr) {
    return static_cast<int>(std::trunc(Pheno_start[layer][row][column]));
  }
  // This is the lowest day AltitudeShift accepts, so a cell without a start day is evaluated
  // without an error.
  return -1;
}

const double* LanduseRecord::CellFixPointDays(int layer, int row, int column) const {
  if ((Method == 5 || Method == 6) && MultipleStartTimes != nullptr) {
    return MultipleStartTimes[layer][row][column];
  }
  // Null sends the caller to the record's own calendar shifted by altitude and start day.
  return nullptr;
}

// Upper fix point of the cell's own calendar q[1..N] (days <= 0: not reached).
int LanduseRecord::CellUpperIndex(const double* q, int dayOfYear) const {
  // Here a day equal to a fix point belongs to the interval after it, unlike in FixPointIndex, and
  // the result does not go past N. With four points on days 100, 150, 0 and 0, day 120 gives 2,
  // while days 150 and 170 give 3, the first point not yet reached.
  if (dayOfYear < q[1]) return 1;
  int i = 1;
  for (;;) {
    if (i >= FixPointCount) return i;
    if (q[i] <= 0) return i;
    ++i;
    if (dayOfYear < q[i]) return i;
  }
}

bool LanduseRecord::HasStartFixPoint() const {
  // The index must stay below N because AltitudeShift also writes element k + 1, and at least 1
  // because element 0 is the wrapped copy of the last point.
  return (Method == 3 || Method == 4 || Method == 6) && StartFixPoint >= 1 && StartFixPoint < FixPointCount;
}

bool LanduseRecord::HoldsBeforeStart(int upper) const {
  // The upper index is at least 1, so a record left at StartFixPoint 0 never matches.
  return (Method == 3 || Method == 4 || Method == 6) && upper == StartFixPoint;
}

LanduseRecord::Bracket LanduseRecord::BracketDay(DiagnosticsLog& log, int dayOfYear, int layer,
                                                 int row, int column, double altitude) const {
  Bracket bracket{};
  const int d = FixPointIndex(log, dayOfYear, CellStartDay(layer, row, column), altitude,
                              bracket.shifted);
  if (d > FixPointCount) {
    // Past the last fix point the day moves into the stretch between element 0 and fix point 1.
    // With a last point on 330 and a first on 50, day 340 becomes -26 between -36 and 50, so the
    // last point weighs 76/86 and the first 10/86.
    bracket.lower = 0;
    bracket.upper = 1;
    bracket.day = dayOfYear - kDaysInLeapYear;
  } else {
    bracket.lower = d - 1;
    bracket.upper = d;
    bracket.day = dayOfYear;
  }
  return bracket;
}

double LanduseRecord::ValueAtDay(DiagnosticsLog& log, const std::vector<double>& v, int t,
                                 int layer, int row, int column, double altitude) const {
  if (const double* q = CellFixPointDays(layer, row, column)) {
    const int u = CellUpperIndex(q, t);
    if (Method == 5 && u <= FixPointCount && SumOfForcingUnits != nullptr) {
      // The result is -1 or 0 where no threshold applies, and the value then follows the days as
      // usual.
      const double threshold = GetForcingThreshold(u);
      if (threshold > 0) {
        // Between these fix points the value follows the forcing sum.
        const double reached = q[0];
        const double sum = SumOfForcingUnits[layer][row][column];
        // Avoids a division by zero when both ends of the interval carry the same forcing.
        if (threshold == reached) return v[u - 1];
        // With 100 already reached, a threshold of 300 and a sum of 150, the lower value weighs
        // 0.75 and the upper 0.25.
        return v[u - 1] * (threshold - sum) / (threshold - reached) +
               v[u] * (sum - reached) / (threshold - reached);
      }
    }
    return Interpolate(v[u - 1], v[u], q[u - 1], q[u], t);
  }
  const Bracket b = BracketDay(log, t, layer, row, column, altitude);
  // The start day may still be -1, which gives no usable distance to interpolate over, so the
  // value of the fix point before it is held until the start is reached.
  if (HoldsBeforeStart(b.upper)) return v[b.lower];
  return Interpolate(v[b.lower], v[b.upper], b.shifted[b.lower], b.shifted[b.upper], b.day);
}

// Method 1: monthly values between the mid-month points.
double LanduseRecord::MonthlyValue(const std::vector<double>& v, int day, int month,
                                   int year) const {
  if (month < 1 || month > 12) throw kMonthOutOfRange;
  DayOfYear(day, month, year);  // refuses dates past the year like the day forms
  // Element 13 is read below, so a list filled for another method and too short for that is
  // refused.
  if (v.size() < kMonthlyListSize) throw kMonthOutOfRange;  // filled as fix points
  if (day >= kMidMonthDay) {
    const double length = MonthLength(month, year);
    const double x = day;
    // From the 15th on, the value runs towards the next month over the length of this one: 30
    // April weighs April and May (45 - 30) / 30 = 0.5 each.
    return v[month] * (length + kMidMonthDay - x) / length +
           v[month + 1] * (x - kMidMonthDay) / length;
  }
  const double length = MonthLength(month - 1, year);
  // Before the 15th the day is counted on from the previous month: 5 March 2023 becomes 28 + 5 =
  // 33, so February weighs 10/28 and March 18/28. In January the previous month is element 0, the
  // copy of December.
  const double x = day + length;
  return v[month - 1] * (length + kMidMonthDay - x) / length +
         v[month] * (x - kMidMonthDay) / length;
}

// Only an entry that was never filled has no calendar.
void LanduseRecord::RefuseEmptyCalendar(DiagnosticsLog& log) const {
#pragma omp critical(DiagnosticsLog)
  log << "FATAL: \n---ERROR--\nland use code " << Code << " has no fix points (JulDays)"
      << "[end-entry]";
  throw kShiftedDayOutOfRange;
}

void LanduseRecord::LogCoordinates(DiagnosticsLog& log, int dayOfYear, int layer, int row,
                                   int column, double altitude) const {
#pragma omp critical(DiagnosticsLog)
  // Uses the same critical name as the other messages here, so lines from parallel threads do not
  // mix. It prints the record's InitialStartDay, not the start day of the cell.
  log << "FATAL: Coordinates: i=" << row << ", j=" << column << "\nLayer=" << layer
      << "\nAltitude=" << altitude << "m\nJulday=" << dayOfYear << "\nLanduse Code=" << Code
      << "\nTStart=" << InitialStartDay << "[end-entry]";
}

double LanduseRecord::RscAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                               double altitude) const {
  return ValueAtDay(log, rsc, t, layer, row, column, altitude);
}
double LanduseRecord::RsInterceptionAtDay(DiagnosticsLog& log, int t, int layer, int row,
                                          int column, double altitude) const {
  return ValueAtDay(log, rs_interception, t, layer, row, column, altitude);
}
double LanduseRecord::RsEvaporationAtDay(DiagnosticsLog& log, int t, int layer, int row,
                                         int column, double altitude) const {
  return ValueAtDay(log, rs_evaporation, t, layer, row, column, altitude);
}
double LanduseRecord::Z0AtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                              double altitude) const {
  return ValueAtDay(log, Z0, t, layer, row, column, altitude);
}
double LanduseRecord::LAIAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                               double altitude) const {
  return ValueAtDay(log, LAI, t, layer, row, column, altitude);
}
double LanduseRecord::VCFAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                               double altitude) const {
  return ValueAtDay(log, VCF, t, layer, row, column, altitude);
}
double LanduseRecord::RootDepthAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                     double altitude) const {
  try {
    return ValueAtDay(log, RootDepth, t, layer, row, column, altitude);
  } catch (int) {
    // The critical region of the first message has been left by now; entering one of the same name
    // while still inside it would deadlock.
    LogCoordinates(log, t, layer, row, column, altitude);
    throw;
  }
}
double LanduseRecord::AlbedoAtDay(DiagnosticsLog& log, int t, int layer, int row, int column,
                                  double altitude) const {
  return ValueAtDay(log, Albedo, t, layer, row, column, altitude);
}
double LanduseRecord::SRStemDiameterAtDay(DiagnosticsLog& log, int t, int layer, int row,
                                          int column, double altitude) const {
  return ValueAtDay(log, SR_StemDiameter, t, layer, row, column, altitude);
}
double LanduseRecord::SRResidCovrgAtDay(DiagnosticsLog& log, int t, int layer, int row,
                                        int column, double altitude) const {
  return ValueAtDay(log, SR_ResidCovrg, t, layer, row, column, altitude);
}

double LanduseRecord::VegetationStartAtDay(DiagnosticsLog& log, int t, int layer, int row,
                                           int column, double altitude) const {
  const int start = StartVegetationPeriodForBalance;
  const int stop = StopVegetationPeriodForBalance;
  if (start == 0) return 0;
  // With start 2 and stop 5, fix points 2, 3 and 4 count. If stop lies before start, every index
  // from start onwards counts.
  auto inPeriod = [&](int j) { return j >= start && (j < stop || stop < start); };
  if (const double* q = CellFixPointDays(layer, row, column)) {
    // The point below the upper one is the last the cell has reached. Before the first fix point k
    // is 0, which a positive start rules out.
    const int k = CellUpperIndex(q, t) - 1;
    return inPeriod(k) && t >= q[k] ? t : -1;
  }
  const Bracket b = BracketDay(log, t, layer, row, column, altitude);
  const int reached = b.upper;  // 1 past the last fix point
  // The upper point is never before the day, so this holds only on the day of the fix point
  // itself. Requiring a day above 0 leaves out the -1 of a cell without a start day.
  return inPeriod(reached) && 0 < b.shifted[reached] && b.shifted[reached] <= b.day ? b.day : -1;
}

double LanduseRecord::VegetationStopAtDay(DiagnosticsLog& log, int t, int layer, int row,
                                          int column, double altitude) const {
  const int stop = StopVegetationPeriodForBalance;
  if (stop == 0) return 0;
  if (const double* q = CellFixPointDays(layer, row, column)) {
    if (t < q[1]) return -1;
    // CellUpperIndex places a day equal to a fix point in the interval after it, so the point to
    // compare is one below: with days 100, 150 and 220 and stop 2, day 150 gives upper 3 and k =
    // 2.
    const int k = CellUpperIndex(q, t) - 1;
    return k == stop && t == q[k] ? t : -1;
  }
  const Bracket b = BracketDay(log, t, layer, row, column, altitude);
  // On this calendar the fix point's own day has that point as its upper end, so no index is
  // subtracted. The default stop of 1000 matches no ordinary calendar and gives -1.
  return b.upper == stop && b.shifted[b.upper] == b.day ? b.day : -1;
}

double LanduseRecord::NFactorAtDay(DiagnosticsLog& log, int t) const {
  const int n = FixPointCount;
  if (n < 1) RefuseEmptyCalendar(log);
  // These values are the wrapped case and stay in force when the loop finds no fix point on or
  // after the day. The search follows the rule of FixPointIndex on unshifted days.
  int lower = 0, upper = 1, day = t - kDaysInLeapYear;
  for (int e = 1; e <= n; ++e) {
    if (JulDays[e] < 0 || JulDays[e] >= t) {
      lower = e - 1, upper = e, day = t;
      break;
    }
  }
  return Interpolate(NFactor[lower], NFactor[upper], JulDays[lower], JulDays[upper], day);
}

double LanduseRecord::NFactorAtDate(DiagnosticsLog& log, int day, int month, int year) const {
  return NFactorAtDay(log, DayOfYear(day, month, year));
}

// Date forms: the day of the date's own year, then the day form.
#define TARVEL_LANDUSE_DATE_FORM(Name)                                                       \
  double LanduseRecord::Name##AtDate(DiagnosticsLog& log, int day, int month, int year,      \
                                     int layer, double altitude, int row, int column) const { \
    return Name##AtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);      \
  }
// Date forms take the altitude before row and column, day forms after them. The types convert into
// each other, so a call with the wrong order can still compile.
TARVEL_LANDUSE_DATE_FORM(Z0)
TARVEL_LANDUSE_DATE_FORM(LAI)
TARVEL_LANDUSE_DATE_FORM(VCF)
TARVEL_LANDUSE_DATE_FORM(RootDepth)
TARVEL_LANDUSE_DATE_FORM(Albedo)
TARVEL_LANDUSE_DATE_FORM(SRStemDiameter)
TARVEL_LANDUSE_DATE_FORM(SRResidCovrg)
TARVEL_LANDUSE_DATE_FORM(VegetationStart)
TARVEL_LANDUSE_DATE_FORM(VegetationStop)
#undef TARVEL_LANDUSE_DATE_FORM

// The resistances of method 1 are monthly values, asked for by date only.
double LanduseRecord::RscAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                double altitude, int row, int column) const {
  // Monthly blending needs the day and month themselves, so the choice is made here, before the
  // date is reduced to a day of the year.
  if (Method == 1) return MonthlyValue(rsc, day, month, year);
  return RscAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}
double LanduseRecord::RsInterceptionAtDate(DiagnosticsLog& log, int day, int month, int year,
                                           int layer, double altitude, int row,
                                           int column) const {
  if (Method == 1) return MonthlyValue(rs_interception, day, month, year);
  return RsInterceptionAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}
double LanduseRecord::RsEvaporationAtDate(DiagnosticsLog& log, int day, int month, int year,
                                          int layer, double altitude, int row,
                                          int column) const {
  if (Method == 1) return MonthlyValue(rs_evaporation, day, month, year);
  return RsEvaporationAtDay(log, DayOfYear(day, month, year), layer, row, column, altitude);
}

std::span<const double> LanduseRecord::GetForcingThreshold() const {
  if (Method != 5) return {};
  return ForcingThreshold;
}

int LanduseRecord::GetJulDay(int i) const {
  if (i < 0 || i > FixPointCount) return -1;
  return JulDays[i];
}

double LanduseRecord::GetAltDep(int i) const {
  if (i < 0 || i > FixPointCount) return 0;
  return AltDep[i];
}

double LanduseRecord::GetForcingThreshold(int i) const {
  // The -1 fails the test for a positive threshold in ValueAtDay, which then interpolates by days.
  if (Method != 5 || i < 0 || i > FixPointCount) return -1;
  return ForcingThreshold[i];
}

void LanduseRecord::SetJulDays(std::span<const int> days) {
  if (days.empty()) throw std::invalid_argument("a land-use calendar needs a fix point");
  const int n = static_cast<int>(days.size());
  FixPointCount = n;
  JulDays.assign(n + 1, 0);
  for (int i = 1; i <= n; ++i) JulDays[i] = days[i - 1];
  JulDays[0] = JulDays[n] - kDaysInLeapYear;
  // Every list can be evaluated at every fix point; lists the entry does not
  // give read 0, the n-factor reads as missing.
  for (auto* list : {&rsc, &rs_interception, &rs_evaporation, &Albedo, &LAI, &Z0, &VCF,
                     &RootDepth, &AltDep, &ForcingThreshold, &SR_StemDiameter, &SR_ResidCovrg}) {
    // Lists only grow, so values set earlier stay and the 14 monthly values of method 1 are not
    // cut off by a short calendar.
    if (list->size() < static_cast<std::size_t>(n + 1)) list->resize(n + 1, 0.0);
  }
  if (NFactor.size() < static_cast<std::size_t>(n + 1)) NFactor.resize(n + 1, kMissingNFactor);
}

void LanduseRecord::SetFixPointList(std::vector<double>& list, std::span<const double> values) {
  const int n = FixPointCount;
  // N is 0 until SetJulDays has run, so a list given before the calendar is refused.
  if (n < 1 || values.size() != static_cast<std::size_t>(n)) {
    throw std::invalid_argument("a fix-point list needs one value per fix point");
  }
  list.assign(n + 1, 0.0);
  for (int i = 1; i <= n; ++i) list[i] = values[i - 1];
  // The copy gives interpolation across the year end its lower value.
  list[0] = list[n];
}

void LanduseRecord::SetResistanceList(std::vector<double>& list, std::span<const double> values) {
  if (Method != 1) {
    SetFixPointList(list, values);
    return;
  }
  if (values.size() != 12) throw std::invalid_argument("monthly values need twelve months");
  list.assign(kMonthlyListSize, 0.0);
  for (int m = 1; m <= 12; ++m) list[m] = values[m - 1];
  list[0] = list[12];
  // Days from 15 December on blend towards element 13, and days before 15 January start from
  // element 0.
  list[13] = list[1];
}

void LanduseRecord::SetSoilTillage(std::span<const int> days) {
  const int m = static_cast<int>(days.size());
  SoilTillageCount = m;
  if (m == 0) {
    // One element is kept so that element 0 can be read even without tillage days.
    SoilTillage.assign(1, -9999);
    return;
  }
  SoilTillage.assign(m + 1, 0);
  for (int i = 1; i <= m; ++i) SoilTillage[i] = days[i - 1];
  SoilTillage[0] = SoilTillage[m] - kDaysInLeapYear;
}

void LanduseRecord::SetUseInternalParameters(std::string flags) {
  useInternalParameters = std::move(flags);
  ParameterMask = 0;
  for (std::size_t i = 0; i < 8 && i < useInternalParameters.size(); ++i) {
    // The first character is the highest bit: "10100000" gives 128 + 32 = 160, which selects Z0
    // and VCF. Characters missing from a short text leave their bits cleared, and those after the
    // eighth have no effect.
    if (useInternalParameters[i] == '1') ParameterMask += 128 >> i;
  }
}

void LanduseRecord::BindCellReferences(double*** const* multipleStartTimes,
                                       double** const* phenoStart,
                                       double** const* fstarForcingThreshold,
                                       double** const* sumOfForcingUnits,
                                       int tableFixPointCount) {
  // The cell calendars are read up to this entry's last fix point.
  if (multipleStartTimes != nullptr && tableFixPointCount < FixPointCount) {
    // Refused before anything is assigned, so earlier bindings stay intact. The test compares with
    // the current N, so the calendar has to be set before binding.
    throw std::invalid_argument("cell calendars shorter than the entry's calendar");
  }
  // Only the pointers are kept, and copies of the record share them, so the grids must outlive
  // every record bound to them.
  MultipleStartTimes = multipleStartTimes;
  Pheno_start = phenoStart;
  FStar_ForcingThreshold = fstarForcingThreshold;
  SumOfForcingUnits = sumOfForcingUnits;
  TableFixPointCount = tableFixPointCount;
}
