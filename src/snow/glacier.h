#pragma once
// The glacier inventory of the dynamic glacier model: one record per glacier
// with its elevation bands, tied area and volume by volume-area scaling
// V = c A^gamma, and the operations that recount the glaciers on the grids
// and move their area once a year. Runs on one thread of process 0, on
// whole grids [row][column] from 1.
//
// Units: areas km2, volumes 10^6 m3, elevations m, cell size m.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class DiagnosticsLog;
struct ColumnRange;

// A cell of the glacier grids. Bands keep cells by position, never by
// address: the grids may be allocated anew between two evaluations.
struct GlacierCell {
  int row = 0;
  int column = 0;
};

// The two grids whose cells the bands change.
struct GlacierFractionGrids {
  double** fraction = nullptr;  // "GlacierizedCells", share of the cell 0..1
  double** code = nullptr;      // "GlacierCodes", -9999 without glacier
};

class elevationbandclass {
 public:
  double lower = 0.0;  // m, inclusive
  double upper = 0.0;  // m, exclusive
  double width = 0.0;  // m
  std::int64_t cellCount = 0;
  std::vector<GlacierCell> cells;
  std::vector<int> flags;  // 0 changeable, 1 excluded from the current change

  void ResetBand();
  void AppendCell(GlacierCell cell);
  // Cells that can change in the direction of F (growth: fraction below 1,
  // shrinking: above 0); the others are flagged 1. F = 0: none.
  double CountChangeableCells(double cellsToChange, const GlacierFractionGrids& grids);
  // Adds f to the fraction of every flag-0 cell, spreading what cells at 0
  // or 1 cannot take over the others in up to five passes; returns the
  // amount not placed (cell fractions, sign of f).
  double ChangeBandFractions(double f, const GlacierFractionGrids& grids);
  bool BandContains(double x) const { return lower <= x && x < upper; }
};

class glacierclass {
 public:
  glacierclass() = default;
  glacierclass(int code, int bandCount, int extraWeight, int subbasin, double c, double gamma, double volume,
               double area, double cellsize);

  int code = 0;
  double cellsize = 100.0;  // m
  std::int64_t cellCount = 0;
  double area = 0.0, volume = 0.0, oldArea = 0.0, oldVolume = 0.0;
  double c = 28.5, gamma = 1.36;  // V = c A^gamma
  double lowest = 10000.0, highest = -10000.0;  // m; the start values mean "no cell yet"
  int bandCount = 1;
  double cellsToChange = 0.0;      // cell fractions
  double unplacedRemainder = 0.0;  // cell fractions
  std::int64_t cellsInBands = 0;
  int extraWeightBand0 = 0;
  int subbasin = 0;
  double lostBalance = 0.0;  // mm times fraction
  double oldFractionSum = 0.0, fractionSum = 0.0;
  double lostBalancePerFraction = 0.0;  // mm
  std::vector<elevationbandclass> bands;  // lowest band first

  // cellArea in m2. Only the first cell, or every cell with updateRange,
  // sets the elevation range.
  void AddCellToGlacier(bool updateRange, double fraction, double elevation, double cellArea);
  void AddToVolume(double x) { volume += x; }
  void AddToOldVolume(double x) { oldVolume += x; }
  // The area change since the last evaluation in cells.
  void CellsToChange();
  // Area at least 0.01 km2, then V = c A^gamma.
  void GlacierVolumeFromArea();
  // A = (V / c)^(1 / gamma), never below 0.0543 km2; a volume of 0 is first
  // derived from the area.
  void GlacierAreaFromVolume();
  void OldGlacierAreaFromVolume();
  void ResetBands();
  void BuildElevationBands();
  void AssignCellToBand(GlacierCell cell, double elevation);
  double CountChangeableCells(double cellsToChange, const GlacierFractionGrids& grids);
  // f = F / D with D the weighted count of changeable cells: band b of n
  // counts n - b times, band 0 further n times the extra weight. f is 0
  // when no cell can change. Returns {f, D}.
  std::pair<double, double> FractionPerIteration(const GlacierFractionGrids& grids);
  std::pair<double, double> FractionPerIteration(double cellsToChange, const GlacierFractionGrids& grids);
  // Changes bands 0..k by f (band 0 extra-weight times more); returns the
  // amount not placed.
  double ChangeGlacierBands(int k, double f, const GlacierFractionGrids& grids);
};

// Frees a band list.
void FreeGlacierBands(std::vector<elevationbandclass>& bands);

struct GlacierSettings {
  double vaScaling = 28.5;   // c of V = c A^gamma (V 10^6 m3, A km2)
  double vaExponent = 1.36;  // gamma
  int numElevBands = 1;
  int extraWeightFactorBand0 = 0;
  double relSizeNewGlacier = 0.0;  // fraction of a new glacier cell
  double cellsize = 100.0;         // m
  bool dynamic = true;             // the dynamic glacier model
};

// The whole grids the inventory reads and changes on process 0.
struct GlacierGridSet {
  int nrows = 0, ncols = 0;
  double nodata = -9999.0;
  const ColumnRange* columns = nullptr;  // per row; null: every column
  double** subbasin = nullptr;           // "zonegrid_soilmodel": the model's cells
  double** elevation = nullptr;          // m
  double** fraction = nullptr;           // "GlacierizedCells"
  double** code = nullptr;               // "GlacierCodes"
  double** fractionOld = nullptr;        // "GlacierizedCellsOld"
  double** codeOld = nullptr;            // "GlacierCodesOld"
  double** balance = nullptr;            // "GlacierMassBalance", mm since the last evaluation
  double** balanceOld = nullptr;         // "OldGlacierMassBalance", mm
  double** firnTotal = nullptr;          // mm; null: no firn
  double*** firnLevels = nullptr;        // [row][column][level 0..firnLevelCount]
  int firnLevelCount = 0;
};

class GlacierInventory {
 public:
  GlacierInventory(DiagnosticsLog& log, const GlacierSettings& settings, const GlacierGridSet& grids);

  // Rebuilds the list from "GlacierCodes"; 84 when a glacier lies in more
  // than one subbasin.
  void CheckGlacierSubbasin();
  // Recounts glacier `code` (all for a negative code) from the grids, gives
  // new glacier cells (code -1) a code and registers new glaciers.
  void CountGlacierCells(int code, bool updateRange);
  // Puts the edge cells of glacier `code` (all for a negative code) into
  // their bands.
  void AssignCellsToBands(int code);
  // Adds candidate cells (fraction 0) next to glacier `code`.
  void GrowGlacier(int code);
  // Turns the balance since the last evaluation into each glacier's new
  // volume and area and moves the cell fractions to match.
  void BalanceGlacierArea();
  // Spreads the balance of lost glacier area over the remaining cells.
  void SpreadLostGlacierBalance(int code);

  std::vector<glacierclass>& Glaciers() { return glaciers_; }
  const std::map<int, int>& CodeIndex() const { return index_; }
  // The record of a code, null when unknown.
  glacierclass* Find(int code);

 private:
  template <typename Visit>
  void ForEachModelCell(Visit visit) const;
  bool Inside(int r, int c) const { return r >= 1 && r <= grids_.nrows && c >= 1 && c <= grids_.ncols; }
  double FirnTotal(int r, int c) const { return grids_.firnTotal != nullptr ? grids_.firnTotal[r][c] : 0.0; }
  // Appends a record for the code with the cell's subbasin.
  glacierclass& AddGlacier(int code, double subbasinValue);
  // The cell and its glacier when volume > 0: the old pair grows with it.
  void GrowOldPair(glacierclass& glacier, double fraction) const;
  void ResetCounters(glacierclass& glacier) const;
  bool IsEdgeCell(int r, int c, bool zeroFractionToo) const;
  int NewCellCode(int r, int c) const;
  GlacierFractionGrids FractionGrids() const { return {grids_.fraction, grids_.code}; }

  DiagnosticsLog& log_;
  GlacierSettings settings_;
  GlacierGridSet grids_;
  std::vector<glacierclass> glaciers_;
  std::map<int, int> index_;  // code -> position in glaciers_
};
