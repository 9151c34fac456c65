#pragma once
// Cell rules and names of the grids the control-file object derives for all
// components (cell sizes, coordinates, land-use layers, TOPMODEL soil, slope
// and aspect). The loops over rows live in derived.cpp.

#include <cstdint>
#include <string>

class MultilayerLanduseRecord;

// Degrees per radian as the slope and aspect grids have always been computed.
// Kept although it is not 180/pi (45 degrees come out as 44.99999999999704):
// earlier runs and their calibrations depend on these grids.
inline constexpr double kSlopeDegreesPerRadian = 57.29577951307855;

struct SlopeAndAspect {
  double slope = 0.0;   // degrees
  double aspect = 0.0;  // degrees clockwise from north, the direction the slope faces
};

// Central differences of the four edge neighbours of a cell (north = the row
// above). A flat cell has slope 0 and aspect 0; so has a plane rising south.
SlopeAndAspect CellSlopeAndAspect(double west, double east, double north, double south, double cellsize);

// "<source up to its last '.'>.intern.<extension>", or "<source>.intern.<extension>"
// when the name has no '.'. The '.' may lie in a directory name ("d.v1/dem"
// gives "d.intern.sl") and "./dem" gives ".intern.sl": every derived file
// name follows this one rule.
std::string InternFileName(const std::string& source, const std::string& extension);

// Entry number of a code grid value: its value when that is a whole number in
// 1..entryCount, else 0 (a fraction such as 3.5 is no entry of any table).
std::int32_t EntryIndexOf(double value, std::int32_t entryCount);

// The land-use code of layer `layer` of a cell whose "landuse" grid holds
// `landuseValue`, from the multilayer table (entries 1..entryCount): the
// entry's layer code, -9999 when the entry has fewer layers, nodata when the
// value is no entry number.
double LanduseLayerCode(double landuseValue, const MultilayerLanduseRecord* table, std::int32_t entryCount,
                        int layer, double nodata);
