#pragma once
// The snow layers carried on top of the soil column: the water balance of a
// column's snow layers after a water step, the first snow temperature
// profile, and the heights of a fresh pack.
//
// Layer i = 1..N counts from the top; its column index is i - N (1 - N..0).
// solid, liquid and density take the layer number; theta, thetaSat,
// thickness, liquid fraction and temperature take the column index.

class SoilRecord;

namespace snowlayers {

inline constexpr double kEmpty = -9999.0;
// A layer with this much ice (mm) or less disappears.
inline constexpr double kLeastIce = 0.05;

struct Settings {
  int layers = 0;                      // N
  double holdingCapacity = 0.1;        // liquid water held per ice, "dWaterHoldingCapacity"
  double freezingFactor = 1.22;        // "dTModFactor"
  double cWater = 4187.0;              // J/(kg K)
  double cIce0 = 2090.0;               // J/(kg K)
  const SoilRecord* snow = nullptr;    // the first snow type
};

// The arrays of one column; see the indexing above.
struct Pack {
  double* solid;
  double* liquid;
  double* theta;
  double* thetaSat;
  double* thickness;
  double* liquidFraction;
  double* temperature;
  double* density;
};

struct Balance {
  double drained = 0.0;     // mm of liquid water leaving the pack
  double removedIce = 0.0;  // mm of ice of layers that disappeared
};

// Splits the water of every layer into ice and liquid, keeps at most the
// holding capacity as liquid, drains the rest, removes layers without ice
// (moving the pack above down), compacts and merges thin layers. An empty
// layer under a wet one counts as holding no water, so it is removed and the
// gap closes.
Balance LayerWater(const Settings& settings, const Pack& pack);

// Temperature on the freezing curve of layer i for the liquid fraction F,
// 0 < F < 1.
double FreezingCurveTemperature(const SoilRecord& snow, int layer, double fraction, double factor);

// The first snow temperatures of a cell, values indexed 0..N: the top u of
// the unbroken run of layers with ice counted from the bottom (N + 1 without
// ice in the bottom layer); layers u..N get temperatures between the air at
// the snow surface and the first soil layer, never above 0 deg C; indices
// 0..u - 1 get kEmpty. Returns u.
int FirstProfile(int layers, const double* solid, const double* thickness, const double* height,
                 double soilTemperature, double airTemperature, double* temperature);

// The column index just above the unbroken run of layers with water counted
// from the bottom layer (theta >= 0), 0 without one.
int TopIndex(int layers, const double* theta);

}  // namespace snowlayers
