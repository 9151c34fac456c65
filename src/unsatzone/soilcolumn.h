#pragma once
// Fresh state of one soil column: its layer heights, the hydrostatic
// profile above the initial groundwater table, the hydraulic heads, the
// groundwater scan, the drainage layer and the ice wedges. Arrays are
// indexed by layer 0..L (L the soil entry's layer count); index 0 is the
// surface.

#include <optional>

class SoilRecord;

namespace soilcolumn {

// Layers 1..n of a fresh column take the equilibrium profile, the others
// are saturated. Levels at or below 1 (0 and negative ones included) put
// the table at the column bottom: n = L.
int InitialGroundwaterLayers(int layers, double initialLevel);
// n from a groundwater distance (m, negative below the surface): the
// smallest k whose next layer's bottom lies at or below the table; L when
// no layer above the bottom qualifies.
int GroundwaterLayersAtDistance(const double* geodetic, int layers, double distance);
// geodetic[0] = elevation, geodetic[k] the bottom of layer k.
void GeodeticHeights(const SoilRecord& soil, double elevation, double* geodetic);
// Layers 1..n hold the content at the height of their centre above the
// centre of layer n + 1 (the column bottom when n = L), the rest theta_sat;
// theta[0] = theta_sat of layer 1.
void EquilibriumContents(const SoilRecord& soil, int n, const double* geodetic, double* theta);
// heads[0] = the surface, heads[k] = the centre of layer k minus its suction.
void HydraulicHeads(const SoilRecord& soil, const double* geodetic, const double* theta, double* heads);

struct GroundwaterTable {
  int level = 0;              // the uppermost layer of the saturated run at the bottom, 0: none
  double distance = 0.0;      // m below the surface, negative
  double thetaAtLevel = 0.0;  // content of the layer above it
};
// Scans the layers from L - 1 upward for the saturated run that reaches the
// column bottom. With keepDistance the given distance stays.
GroundwaterTable ScanGroundwater(const SoilRecord& soil, const double* geodetic, const double* theta,
                                 bool keepDistance, double distance);
// The first layer j >= 0 whose bottom lies at least drainageDepth - 0.01 m
// deep; -1 (no drainage) when the depth lies below the column.
int DrainageLevel(const double* geodetic, int layers, double drainageDepth);
// Slope angle in radians from degrees.
double SlopeRadians(double degrees);

// Upper depth of the wedge and the depth where it ends (m).
struct IceWedge {
  double upper = 0.0;
  double limit = 0.0;
};
// The cell's own wedge when both depths are valid, else the first neighbour
// (upper-left, up, upper-right, left, right, lower-left, down, lower-right)
// inside the grid with a valid zone and two valid depths, ending at half its
// lower depth. Rows r - 1 .. r + 1 must be held.
std::optional<IceWedge> FindIceWedge(double** zone, double** upper, double** lower, double nodata, int nrows,
                                     int ncols, int r, int c);
// Layers that end inside the wedge are doubled in thickness and take 918 kg
// of excess ice per m3 of their original thickness; the layers below move
// down. Hydraulic heads stay.
void ApplyIceWedge(const SoilRecord& soil, const IceWedge& wedge, double nodata, double* excessIce,
                   double* geodetic, double* theta);

}  // namespace soilcolumn
