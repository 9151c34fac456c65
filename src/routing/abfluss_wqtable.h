#pragma once
// Water level-discharge tables of a routing channel: Manning-Strickler flow
// in a main channel with flood plains, on plain numbers (no log, no files).

#include <cstdint>
#include <string>
#include <vector>

// Result of one `ManningVelocity` iteration.
struct ManningFlow {
  double velocity = 0.0;  // m/s, the last evaluation
  double depth = 0.0;     // m
  double radius = 0.0;    // m, hydraulic radius
};

// Fixed-point iteration of v = R^0.66667 * M * sqrt(I) for a rectangular
// section of the given width carrying Q, starting from velocity; at most limit
// evaluations, stopping once two velocities differ by at most tolerance. The
// depth is that of the velocity before the last evaluation.
ManningFlow ManningIteration(double discharge,      // m3/s
                             double width,          // m
                             double velocity,       // m/s, start value
                             double manning,        // Strickler value, m^(1/3)/s
                             double rootOfSlope,    // sqrt(I)
                             double tolerance,      // m/s
                             int limit);

// The ten channel values after the defaults for values <= 0; qmin, qmax and
// rowCount as read.
struct ChannelValues {
  double kh = 0.01;           // storage constant of the main channel, routing steps (later its factor)
  double kv = 0.01;           // storage constant of the flood plain, routing steps (later its factor)
  double mainWidth = 0.1;     // bm, m
  double floodWidth = 0.1;    // bf, m
  double mainDepth = 0.1;     // D, m
  double mainManning = 1.0;   // Mm, m^(1/3)/s
  double floodManning = 1.0;  // Mf, m^(1/3)/s
  double rootOfSlope = 0.0316;
  double length = 1.0;        // m
  double area = 1e-6;         // km2
  double qmin = 0.0;          // l/s/km2
  double qmax = 0.0;          // l/s/km2
  double rowCount = 0.0;      // n; the table has rows 1..n+1
  double logStep = 0.0;       // ln(qmax/qmin)/n
};

// Applies the defaults of the description values that are <= 0.
ChannelValues ChannelValuesWithDefaults(double kh, double kv, double mainWidth, double floodWidth,
                                        double mainDepth, double mainManning, double floodManning,
                                        double slope, double length, double area, double qmin,
                                        double qmax, double rowCount);

// Rows 1..n+1 of a channel's table (index 0 unused), row 1 the smallest
// discharge.
struct WQTable {
  std::vector<double> q;       // l/s/km2
  std::vector<double> q_mm;    // mm per routing step
  std::vector<double> Q;       // m3/s
  std::vector<double> v;       // m/s, discharge-weighted mean
  std::vector<double> vm, vf;  // m/s, main channel and flood plain
  std::vector<double> t;       // h, travel time through the whole channel
  std::vector<double> Rm, Rf;  // m, hydraulic radii
  std::vector<double> dm, df;  // m, depths
  std::vector<std::int32_t> delta;  // sub-steps of translation per sub-channel
  std::vector<double> floodShare;   // Qf/Q
  double subChannels = 1.0;    // X, a whole number
  std::int32_t storageElements = 0;  // E = (S + largest delta) * X
  // False when the travel times are not finite or give more sub-channels,
  // delays or storage elements than an int holds; X, delta and E are then
  // not set and the table must not be used.
  bool delaysHeld = false;

  int LastRow() const { return static_cast<int>(q.size()) - 1; }
};

// Number of table rows for a row count n: the integer part of n + 1.
int WQTableRowCount(double rowCount);

// Builds the rows from the largest discharge down, the velocity carried from
// row to row. shareDivisor divides Q (the routing subbasin's share factor for
// subbasin channels, 1 for inflows). dt in minutes. Throws std::bad_alloc.
WQTable BuildWQTable(const ChannelValues& values, double dt, double shareDivisor, int splitCount);

// X: 1 when the slowest travel time exceeds the fastest by at most one step,
// otherwise the smallest X >= 2 with t1/X <= tn/X + dt/60.
double SubChannelCount(double slowestHours, double fastestHours, double dt);

// Row 1..n+1 of a discharge in mm per routing step; 1 when the log step is
// not positive.
int WQTableRowOf(const ChannelValues& values, double dt, double q_mm);

// -1/ln(factor) of a storage factor exp(-1/k): 0 for 1, -9999 when not positive.
double StorageConstantOf(double factor);

// What a table file holds, title excluded.
std::string FormatWQTableBody(const ChannelValues& values, const WQTable& table, int splitCount);
