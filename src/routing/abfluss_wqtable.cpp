/*
 * Turns channel geometry and roughness into a table of velocities, depths and travel times over
 * logarithmically spaced discharges, and looks up and prints such tables.
 * ChannelValuesWithDefaults must come first, because its logStep fixes the spacing that both
 * BuildWQTable and WQTableRowOf rely on. BuildWQTable then solves each row by Manning iteration,
 * splitting the flow between main channel and flood plain where the channel overflows, and derives
 * sub-channels, delays and storage elements from the travel times. Its result counts only when
 * delaysHeld is true.
 */
#include "routing/abfluss_wqtable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/intrange.h"

namespace {
// The exponent of the hydraulic radius as the tables have always used it
// (not exactly 2/3); changing it would shift every published table.
constexpr double kRadiusExponent = 0.66667;
constexpr double kVelocityTolerance = 0.005;  // m/s
// Bounds both the Manning iteration and the exchange loop in FillRow, so a row ends even when
// neither settles.
constexpr int kIterationLimit = 50;
constexpr double kSplitTolerance = 0.01;  // m, main-channel depth against flood-plain depth + D
constexpr double kLitresPerMmStep = 16666.668;  // l/s/km2 of 1 mm per minute (divide by dt)
// 1 l/s over an hour is 3600 l, which on 1 km2 (1e6 m2) stands 0.0036 mm deep.
constexpr double kMmPerLitreHour = 0.0036;       // mm per hour of 1 l/s/km2

}  // namespace

ManningFlow ManningIteration(double discharge, double width, double velocity, double manning,
                             double rootOfSlope, double tolerance, int limit) {
  ManningFlow flow{velocity, 0.0, 0.0};
  for (int k = 0; k < limit; ++k) {
    // A velocity of 0 gives area, radius and next velocity 0, so an iteration started at 0 stays
    // at 0 whatever the discharge; callers need a positive start value.
    const double area = flow.velocity > 0.0 ? discharge / flow.velocity : 0.0;  // m2
    flow.depth = area / width;
    const double perimeter = 2.0 * flow.depth + width;
    double next = 0.0;
    if (perimeter > 0.0) {
      flow.radius = area / perimeter;
      if (flow.radius > 0.0) next = std::pow(flow.radius, kRadiusExponent) * manning * rootOfSlope;
    } else {
      flow.radius = 0.0;
    }
    // Compared before the new velocity is stored, since afterwards the old one is gone.
    const bool settled = std::fabs(flow.velocity - next) <= tolerance;
    flow.velocity = next;
    if (settled) break;
  }
  return flow;
}

ChannelValues ChannelValuesWithDefaults(double kh, double kv, double mainWidth, double floodWidth,
                                        double mainDepth, double mainManning, double floodManning,
                                        double slope, double length, double area, double qmin,
                                        double qmax, double rowCount) {
  // Starts from the struct's default members, and the tests below overwrite only with positive
  // input; a zero, negative or nan value leaves the default in place.
  ChannelValues c;
  if (kh > 0.0) c.kh = kh;
  if (kv > 0.0) c.kv = kv;
  if (mainWidth > 0.0) c.mainWidth = mainWidth;
  if (floodWidth > 0.0) c.floodWidth = floodWidth;
  if (mainDepth > 0.0) c.mainDepth = mainDepth;
  if (mainManning > 0.0) c.mainManning = mainManning;
  if (floodManning > 0.0) c.floodManning = floodManning;
  if (slope > 0.0) c.rootOfSlope = std::sqrt(slope);
  if (length > 0.0) c.length = length;
  if (area > 0.0) c.area = area;
  c.qmin = qmin;
  c.qmax = qmax;
  c.rowCount = rowCount;
  // Rows are evenly spaced in the logarithm: qmin 1, qmax 100 and n = 2 give ln(100)/2 = 2.303, a
  // factor of 10 from row to row.
  c.logStep = std::log(qmax / qmin) / rowCount;
  return c;
}

// A fractional n is cut: 9.7 gives 10 rows.
int WQTableRowCount(double rowCount) { return static_cast<int>(rowCount + 1.0); }

namespace {
// One row: the main channel first; when it overflows its depth, discharge
// moves between main channel and flood plain until both water surfaces agree.
void FillRow(const ChannelValues& c, WQTable& w, int i, double discharge, double& velocity) {
  double qm = discharge, qf = 0.0;
  ManningFlow main = ManningIteration(qm, c.mainWidth, velocity, c.mainManning, c.rootOfSlope,
                                      kVelocityTolerance, kIterationLimit);
  ManningFlow flood{0.0, 0.0, 0.0};
  if (main.depth > c.mainDepth) {
    // The flood plain needs a start velocity above 0; with 0 both the exchanged discharge and its
    // Manning iteration would stay 0.
    flood.velocity = main.velocity;
    for (int k = 0; k < kIterationLimit; ++k) {
      // The mean of the two water surfaces, both measured from the main channel's bed: depth 1.5
      // m, a dry flood plain and D = 1 m give (1.5 + 0 + 1) / 2 = 1.25 m.
      const double newDepth = (main.depth + flood.depth + c.mainDepth) * 0.5;
      const double h = std::fabs(main.depth - newDepth);
      // The discharge in a strip of height h, taken from whichever section carries less there,
      // which damps the exchange. What one section loses the other gains, so qm + qf stays the
      // row's discharge.
      const double moved = std::min(h * c.mainWidth * main.velocity, h * c.floodWidth * flood.velocity);
      if (newDepth < main.depth) {
        qm -= moved;
        qf += moved;
      } else {
        // A rising depth gives water back, never more than the flood plain holds.
        const double back = std::min(moved, qf);
        qm += back;
        qf -= back;
      }
      main.depth = newDepth;
      flood.depth = newDepth - c.mainDepth;
      main = ManningIteration(qm, c.mainWidth, main.velocity, c.mainManning, c.rootOfSlope,
                              kVelocityTolerance, kIterationLimit);
      flood = ManningIteration(qf, c.floodWidth, flood.velocity, c.floodManning, c.rootOfSlope,
                               kVelocityTolerance, kIterationLimit);
      if (std::fabs(main.depth - flood.depth - c.mainDepth) <= kSplitTolerance) break;
    }
  }
  // Hands the main-channel velocity to the next row as its start value; neighbouring discharges
  // have similar velocities, so few iterations are needed.
  velocity = main.velocity;
  w.vm[i] = main.velocity;
  w.vf[i] = flood.velocity;
  // Weighted by discharge. Without flow this is 0/0, and the nan passes into the travel time,
  // where BuildWQTable refuses it.
  w.v[i] = (qm * main.velocity + qf * flood.velocity) / (qm + qf);
  w.Rm[i] = main.radius;
  w.Rf[i] = flood.radius;
  w.dm[i] = main.depth;
  w.df[i] = flood.depth;
  w.floodShare[i] = qf / (qf + qm);
  w.t[i] = c.length / w.v[i] / 3600.0;
}
}  // namespace

WQTable BuildWQTable(const ChannelValues& c, double dt, double shareDivisor, int splitCount) {
  WQTable w;
  const int rows = WQTableRowCount(c.rowCount);
  // One element more than there are rows, because index 0 stays unused.
  const std::size_t size = static_cast<std::size_t>(rows) + 1;
  for (auto* column : {&w.q, &w.q_mm, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.Rm, &w.Rf, &w.dm, &w.df,
                       &w.floodShare})
    column->assign(size, 0.0);
  w.delta.assign(size, 0);
  double velocity = 1.0;  // m/s, carried from row to row
  for (int i = rows; i >= 1; --i) {
    // Counts log steps down from qmax. With qmin 1, qmax 100 and n = 2, rows 3, 2 and 1 get 100,
    // 10 and 1; row 1 falls on qmin for a fractional n too.
    w.q[i] = std::exp(std::log(c.qmax) - (c.rowCount + 1.0 - i) * c.logStep);
    w.q_mm[i] = w.q[i] * kMmPerLitreHour * dt / 60.0;
    // From l/s/km2 to m3/s: 10 l/s/km2 on 50 km2 with divisor 1 is 0.5 m3/s.
    w.Q[i] = w.q[i] / 1000.0 * c.area / shareDivisor;
    FillRow(c, w, i, w.Q[i], velocity);
  }
  // A channel without flow (infinite or nan travel time) or of absurd length
  // gives counts that no int holds; beyond such a spread of travel times the
  // sub-channel count would not even end. The spread test and the per-row
  // delay test below refuse every non-finite travel time as well.
  if (!TruncatesToInt32((w.t[1] - w.t[rows]) / (dt / 60.0))) return w;
  w.subChannels = SubChannelCount(w.t[1], w.t[rows], dt);
  std::int32_t largest = 0;
  for (int i = 1; i <= rows; ++i) {
    // Travel time of one sub-channel in sub-steps: 10 h over 8 sub-channels is 1.25 h, at dt = 60
    // min 1.25 steps, and with splitCount 4 it is 5 sub-steps.
    const double delay = w.t[i] / w.subChannels / dt * 60.0 * splitCount;
    // Leaving here keeps subChannels and the deltas of earlier rows filled in, so callers must go
    // by delaysHeld and not by those fields.
    if (!TruncatesToInt32(delay)) return w;
    w.delta[i] = static_cast<std::int32_t>(delay);
    largest = std::max(largest, w.delta[i]);
  }
  // Multiplied as double so that the range can be tested before the cast: (4 + 5) * 8 = 72
  // elements.
  const double elements = (splitCount + static_cast<double>(largest)) * w.subChannels;
  if (!TruncatesToInt32(elements)) return w;
  w.storageElements = static_cast<std::int32_t>(elements);
  w.delaysHeld = true;
  return w;
}

// Example with 10 h, 2.5 h and a step of 1 h: the count starts at floor(7.5) - 1 = 6; 6 and 7
// still leave more than a step between slowest and fastest, while 8 gives 1.25 <= 0.3125 + 1 and
// is returned.
double SubChannelCount(double slowestHours, double fastestHours, double dt) {
  const double step = dt / 60.0;
  // Written as a negation so that nan also ends here with 1.
  if (!(slowestHours > step + fastestHours)) return 1.0;
  // The smallest X with (t1 - tn)/X <= one step, found by counting up as the
  // tables have always been split; the estimate only skips the early misses.
  double x = std::max(2.0, std::floor((slowestHours - fastestHours) / step) - 1.0);
  while (slowestHours / x > fastestHours / x + step) x += 1.0;
  return x;
}

// Inverts the row spacing of BuildWQTable and picks the row below a discharge lying between two
// rows: with qmin 1 and a factor of 10 per row, 50 l/s/km2 gives ln(50)/2.303 = 1.70, hence row 2,
// which stands for 10.
int WQTableRowOf(const ChannelValues& c, double dt, double q_mm) {
  if (!(c.logStep > 0.0)) return 1;
  // The lower bound keeps the logarithm finite for a dry or negative q_mm.
  const double q = std::max(1e-7, kLitresPerMmStep / dt * q_mm);
  const double r = std::ceil(std::log(q / c.qmin) / c.logStep);
  const int last = WQTableRowCount(c.rowCount);
  // The range is checked on the double, before the cast; the negation also sends nan to row 1.
  if (!(r >= 1.0)) return 1;
  if (r > last) return last;
  return static_cast<int>(r);
}

double StorageConstantOf(double factor) {
  if (!(factor > 0.0)) return -9999.0;
  // ln(1) is 0 and would be divided by below.
  if (factor == 1.0) return 0.0;
  // Undoes exp(-1/k): a factor of 0.6065 gives k = 2.
  return -1.0 / std::log(factor);
}

namespace {
// The format must hold exactly one floating-point conversion; integers go through AppendInt, since
// a mismatch is undefined in snprintf. Text beyond 159 characters is cut.
void Append(std::string& text, const char* format, double value) {
  char line[160];
  std::snprintf(line, sizeof line, format, value);
  text += line;
}
void AppendInt(std::string& text, const char* format, int value) {
  char line[160];
  std::snprintf(line, sizeof line, format, value);
  text += line;
}
}  // namespace

std::string FormatWQTableBody(const ChannelValues& c, const WQTable& w, int splitCount) {
  std::string text = "input parameters from the control file:\n";
  text += "------------------------------------------\n";
  Append(text, "storage constant mean channel [h] : %7.2f\n", StorageConstantOf(c.kh));
  Append(text, "storage constant flood plain [h]  : %7.2f\n", StorageConstantOf(c.kv));
  Append(text, "width of the mean channel [m]     : %7.2f\n", c.mainWidth);
  Append(text, "width of flood plains  [m]        : %7.2f\n", c.floodWidth);
  Append(text, "depth of mean channel  [m]        : %7.2f\n", c.mainDepth);
  Append(text, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.mainManning);
  Append(text, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.floodManning);
  // Only the root is kept in ChannelValues, so the slope is recovered by squaring it.
  Append(text, "slope angle            [1/1]      : %7.4f\n", c.rootOfSlope * c.rootOfSlope);
  Append(text, "channel length         [m]        : %7.1f\n", c.length);
  Append(text, "catchment area         [km^2]     : %7.2f\n", c.area);
  Append(text, "min. spec. discharge   [l/s/km^2] : %7.1f\n", c.qmin);
  Append(text, "max. spec. discharge   [l/s/km^2] : %7.1f\n", c.qmax);
  Append(text, "intervals for w-q-table[-]        : %7.0f\n", c.rowCount + 1.0);
  AppendInt(text, "sub-intervals (time)   [-]        : %7d  \n", splitCount);
  Append(text, "number of sub-channels            : %7.0f\n", w.subChannels);
  AppendInt(text, "total number of storage elements  : %7d  \n", splitCount + w.storageElements);
  text +=
      "-------------------------------------------------------------------------------\n"
      "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
      "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n"
      "-------------------------------------------------------------------------------\n";
  for (int i = 1; i <= w.LastRow(); ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", i,
                  w.q_mm[i], w.q[i], w.Q[i], w.dm[i], w.df[i], w.v[i], w.vm[i], w.vf[i], w.t[i],
                  static_cast<int>(w.delta[i]), w.floodShare[i]);
    text += line;
  }
  return text;
}
