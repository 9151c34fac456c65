#pragma once
// The head solver of flow-path method 6 over plain grids: the conductances
// of the faces between neighbouring cells, one in-place head iteration of
// the cells of one colour, and the face fluxes and velocities of the
// converged heads. Grids are double** indexed from 1, stacks
// [row][column][level] with levels 0..9; nothing here allocates per cell.
//
// Cells are coloured by the parity of row + column. A cell reads only its
// four neighbours, which all have the other colour, so updating one colour
// in place gives the same heads whatever the threads and the division of the
// grid between processes.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "framework/cellloop.h"

namespace surfacehead {

// Faces in the order north, east, south, west; their layers in the flux and
// velocity stacks are the directions 1, 3, 5 and 7.
enum Face : int { kNorth, kEast, kSouth, kWest, kFaceCount };
constexpr std::array<int, kFaceCount> kFaceRow = {-1, 0, 1, 0};
constexpr std::array<int, kFaceCount> kFaceColumn = {0, 1, 0, -1};
constexpr std::array<int, kFaceCount> kFaceLayer = {1, 3, 5, 7};

// The conductance of a cell off the channels never falls below that of this
// water depth (m).
constexpr double kMinimumConductanceDepth = 0.02;
// Doubles in a dump record of a non-finite head.
constexpr int kDumpValues = 50;

struct HeadGrids {
  int nrows = 0, ncols = 0;
  double nodata = -9999.0;
  double cellsize = 0.0;       // m, when there are no cell sizes
  bool sameZoneOnly = false;   // module switch 3: no exchange across zones
  double** elevation = nullptr;
  double** zone = nullptr;
  double** regions = nullptr;  // process division; null: every basin cell is own
  int processNumber = 0;
  double** head = nullptr;     // water level (m)
  double** headOld = nullptr;  // level at the end of the last sub time step
  double** roughnessX = nullptr;  // face towards the east neighbour
  double** roughnessY = nullptr;  // face towards the south neighbour
  double** manning = nullptr;     // Strickler value K
  double** riverDepth = nullptr;
  double** riverWidth = nullptr;
  double** cellSizeX = nullptr;  // m; both or neither
  double** cellSizeY = nullptr;
  double*** velocity = nullptr;
  double*** fluxes = nullptr;
  double** velocityGrid = nullptr;
  double** fluxGrid = nullptr;

  bool Exists(int r, int c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }
  bool InBasin(int r, int c) const { return Exists(r, c) && zone[r][c] != nodata; }
  bool IsOwn(int r, int c) const { return IsOwnBasinCell(zone, nodata, regions, processNumber, r, c); }
  bool IsChannel(int r, int c) const { return riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0; }
  // Held at its level by the iteration: on a river (width and depth known,
  // whatever their values).
  bool IsHeldFixed(int r, int c) const { return riverWidth[r][c] != nodata && riverDepth[r][c] != nodata; }
  // A neighbour the cell may exchange water with.
  bool Joins(int r, int c, int rn, int cn) const {
    return InBasin(rn, cn) && (!sameZoneOnly || zone[rn][cn] == zone[r][c]);
  }
};

// What the head update of one cell sees.
struct Stencil {
  double dx = 0.0, dy = 0.0;
  std::array<double, kFaceCount> conductance{};  // 0 at the grid edge
  std::array<double, kFaceCount> level{};        // neighbour levels
  std::array<double, kFaceCount> weight{};
  double weightSum = 0.0;
};
Stencil CellStencil(const HeadGrids& g, int r, int c);

// Conductances of the faces towards east and south of the rows first..last;
// 0 for cells that are not own.
void FaceConductances(const HeadGrids& g, int first, int last);

// What stays fixed in a cell's head update while one solve iterates: the
// face weights, the storage term, the old head and the kind of each
// neighbour. Made once per solve, so that an iteration reads the heads and
// the ground only. Only the iterated cells have one: own, not held fixed,
// some face conducts.
enum class Neighbour : std::uint8_t { kOutside, kChannel, kLand };
struct FixedStencil {
  std::array<double, kFaceCount> weight;
  double onePlusA;  // a: the storage term dx dy / (weight sum dt)
  double aHeadOld;  // a times the old head
  std::array<Neighbour, kFaceCount> neighbour;
  std::int32_t entry;  // in its row and colour: column start + 2 entry
};
// The stencils of the iterated cells of the rows first..last, each colour's
// row by row in column order, so that a pass over one colour reads only its
// own cells and none of the cells it leaves as they are.
struct FixedStencils {
  int first = 1, width = 0, rows = 0;
  CellBuffer<FixedStencil> cells;  // room for width cells per row and colour
  std::vector<std::int32_t> counts;  // iterated cells per row and colour
  std::vector<std::int64_t> iteratedCells;  // per row from first, both colours
  // The other own cells of each row (held fixed, or no face conducts), by
  // column: room for ncols per row, and their number per row from first.
  CellBuffer<std::int32_t> restColumns;
  std::vector<std::int32_t> restCounts;
  int ncols = 0;
  std::size_t RowIndex(int r, int colour) const {
    return static_cast<std::size_t>(colour) * static_cast<std::size_t>(rows) + static_cast<std::size_t>(r - first);
  }
  // The iterated cells of the colour in row r, and the room for them.
  const FixedStencil* Row(int r, int colour) const {
    return cells.data() + RowIndex(r, colour) * static_cast<std::size_t>(width);
  }
  FixedStencil* Row(int r, int colour) { return const_cast<FixedStencil*>(std::as_const(*this).Row(r, colour)); }
  int Count(int r, int colour) const { return counts[RowIndex(r, colour)]; }
  const std::int32_t* Rest(int r) const {
    return restColumns.data() + static_cast<std::size_t>(r - first) * static_cast<std::size_t>(ncols);
  }
  int RestCount(int r) const { return restCounts[static_cast<std::size_t>(r - first)]; }
  // Made for the rows first..last of a grid of ncols columns.
  bool Fits(int firstRow, int lastRow, int columns) const {
    return first == firstRow && rows == lastRow - firstRow + 1 && ncols == columns;
  }
};

// The heads and the ground of the rows first-1..last+1 while one solve
// iterates, each colour packed row by row like the stencils: a colour pass
// then reads the other colour's cache lines and writes its own, and no two
// threads share the lines of a row. A packed row has a spare entry at each
// end for the neighbours beyond the grid edge, which are never read.
struct PackedHeads {
  int first = 0, ncols = 0, width = 0, rows = 0;  // first: the first packed row
  std::array<CellBuffer<double>, 2> head, elevation;
  bool Holds(int r) const { return r >= first && r < first + rows; }
  std::size_t Index(int r, int c) const {
    return static_cast<std::size_t>(r - first) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(1 + (c - 1) / 2);
  }
  double& Head(int r, int c) { return head[static_cast<std::size_t>((r + c) % 2)][Index(r, c)]; }
};
// Fills stencils for the rows first..last and, with packed given, packs the
// heads and ground of the rows first-1..last+1 that the grid has, in the
// same pass; allocates only when the rows or columns grow.
void FixStencils(const HeadGrids& g, int first, int last, double dt, FixedStencils& stencils,
                 PackedHeads* packed = nullptr);
// FaceConductances and FixStencils in one pass over the rows, with the same
// results: for a grid of one process, whose faces need no halo exchange in
// between. With raiseToGround and packed heads, the own cells' heads below
// their ground are raised to it and taken as their old heads, as if that had
// been done in a pass before: the conductances do not change with it (a
// depth below the smallest conductance depth counts as that), and the grid
// gets the raised heads when the packed ones are unpacked.
void FixStencilsWithConductances(const HeadGrids& g, int first, int last, double dt, FixedStencils& stencils,
                                 PackedHeads* packed = nullptr, bool raiseToGround = false);
// FixStencilsWithConductances in two parts, for a parallel region the
// caller opens: the sizing on one thread before it, then the fixing by every
// thread of the region. The stencils and packed heads of all rows are made
// once every thread has returned: a barrier before they are read.
void SizeStencilsWithConductances(const HeadGrids& g, int first, int last, FixedStencils& stencils,
                                  PackedHeads* packed = nullptr);
void FixSizedStencilsWithConductances(const HeadGrids& g, int first, int last, double dt, FixedStencils& stencils,
                                      PackedHeads* packed = nullptr, bool raiseToGround = false);
// FixSizedStencilsWithConductances for one block of rows from..to of rows
// first..last, in two parts: the conductances of every row and the stencils
// of all rows but from, then, once the conductances of row from - 1 are made
// (another block's), the stencils of row from.
void FixBlockStencilsWithConductances(const HeadGrids& g, int first, int from, int to, double dt,
                                      FixedStencils& stencils, PackedHeads* packed, bool raiseToGround);
void FixBlockFirstStencils(const HeadGrids& g, int first, int from, double dt, FixedStencils& stencils,
                           PackedHeads* packed, bool raiseToGround);
// Copies count heads of row r from column firstColumn on to the grid, or,
// with toGrid false, from the grid; cells outside the packed rows are left.
void CopyHeadRun(const HeadGrids& g, PackedHeads& packed, int r, int firstColumn, int count, bool toGrid);
// Writes the heads of the rows first..last back to the grid.
void UnpackHeads(const HeadGrids& g, int first, int last, PackedHeads& packed);
// The same for row r alone.
void UnpackHeadRow(const HeadGrids& g, int r, const PackedHeads& packed);
// The grids of g with the heads of the rows r - 1..r + 1 taken from the
// packed ones into rows of its own, for the faces of row r while other
// threads still unpack the rows beside it. Valid until the next call.
class HeadsAround {
 public:
  HeadGrids Of(const HeadGrids& g, int r, const PackedHeads& packed);

 private:
  std::vector<double*> rowTable_;  // by row; only r - 1..r + 1 are read
  std::array<std::vector<double>, 3> rows_;
  std::array<int, 3> rowOf_ = {-1, -1, -1};  // the row each holds
};

// A cell whose new head is NaN or infinite.
struct NonFiniteHead {
  int column = 0;
  std::array<double, kDumpValues> record{};  // only when asked for
};
// Per row, the non-finite heads of an iteration; rows are filled by their
// own thread.
using NonFiniteRows = std::vector<std::vector<NonFiniteHead>>;

// Updates in place the own cells of the rows first..last whose colour
// (row + column) % 2 is the given one and that are not held fixed. Returns
// the largest change of a finite new head; the non-finite heads are counted
// and, with records set, listed with their dump records by row.
double IterateHeadColour(const HeadGrids& g, int first, int last, int colour, double dt, NonFiniteRows* records,
                         std::int64_t& nonFinite);
// The same with the stencils fixed for this solve (same dt).
double IterateHeadColour(const HeadGrids& g, const FixedStencils& stencils, int first, int last, int colour,
                         double dt, NonFiniteRows* records, std::int64_t& nonFinite);

// The same on packed heads, for an iteration that does not list the
// non-finite heads.
double IterateHeadColour(const FixedStencils& stencils, PackedHeads& heads, int first, int last, int colour,
                         std::int64_t& nonFinite);
// The cells of one colour in row r: the largest change of a finite new head
// goes into largest, the non-finite heads are counted.
void IterateHeadRow(const FixedStencils& stencils, PackedHeads& heads, int r, int colour, double& largest,
                    std::int64_t& nonFinite);

// Each of these returns the shortest passage time of the velocities it
// wrote: the cell size over the largest face velocity beyond 1e-6 m/s, 1e36
// without any.
//
// Face fluxes and velocities of the own cells that are not held fixed.
double CellFaceFluxes(const HeadGrids& g, int first, int last);
// The same for the heads of the solve the stencils were fixed for (with the
// conductances they were fixed from), whose weights and neighbours it takes.
double CellFaceFluxes(const HeadGrids& g, const FixedStencils& stencils, int first, int last);
// The face fluxes and velocities of the iterated cells of one solve, laid
// out as its stencils: the sub time steps keep them here rather than in the
// stacks, which stream ten levels a cell and of which only the last sub
// time step's values are read.
struct FaceValues {
  struct Cell {
    std::array<double, kFaceCount> flux, velocity;
  };
  CellBuffer<Cell> cells;  // at the stencil's place: row and colour, then entry
  // Those of the iterated cell of column c in row r; null for another cell.
  const Cell* Find(const FixedStencils& stencils, int r, int c) const;
  // Find for the cells of one row in column order: each search goes on
  // from where the last one ended.
  class RowFinder {
   public:
    RowFinder(const FaceValues& values, const FixedStencils& stencils, int r);
    const Cell* Find(int c);

   private:
    const FixedStencils& stencils_;
    int r_;
    std::array<const FixedStencil*, 2> next_{}, end_{};
    std::array<const Cell*, 2> cells_{};  // of the row's first stencil
  };
};
// As CellFaceFluxes with stencils, the iterated cells' values into values;
// the stencils must fit the rows first..last.
double CellFaceFluxes(const HeadGrids& g, const FixedStencils& stencils, int first, int last, FaceValues& values);
// Room in values for the cells of the stencils.
void SizeFaceValues(const FixedStencils& stencils, FaceValues& values);
// One row of CellFaceFluxes and of HeldCellFaceFluxes with the stencils of
// the solve (they fit the rows), for a row loop in a parallel region the
// caller opens. The shortest passage time of the row's velocities goes into
// shortest.
void CellFaceFluxRowOfSolve(const HeadGrids& g, const FixedStencils& stencils, int r, double& shortest);
void HeldCellFaceFluxRowOfSolve(const HeadGrids& g, const FixedStencils& stencils, int r, double& shortest);
// CellFaceFluxRowOfSolve with values (sized by SizeFaceValues) for the
// crossings between subbasins, which read those of some cells only: of the
// iterated cells only those of the given columns (count of them, in column
// order) get their values. With shortest given, every cell's velocities
// still go into it; without, the other iterated cells are left out.
void CrossingFaceFluxRowOfSolve(const HeadGrids& g, const FixedStencils& stencils, int r,
                                const std::int32_t* columns, std::size_t count, FaceValues& values,
                                double* shortest = nullptr);
// Writes the values to the stacks and magnitude grids as CellFaceFluxes
// writes them.
void FaceValuesToStacks(const HeadGrids& g, const FixedStencils& stencils, const FaceValues& values, int first,
                        int last);
// Its row r, for a row loop in another region.
void FaceValuesToStacksRow(const HeadGrids& g, const FixedStencils& stencils, const FaceValues& values, int r);
// Fluxes and velocities of the own held-fixed cells from their neighbours'
// faces; call after the neighbours' values have been exchanged.
double HeldCellFaceFluxes(const HeadGrids& g, int first, int last);
// The same for the cells the stencils list as not iterated (the stencils of
// the same rows and river grids).
double HeldCellFaceFluxes(const HeadGrids& g, const FixedStencils& stencils, int first, int last);

}  // namespace surfacehead
