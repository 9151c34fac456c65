// The grids the control-file object derives for every component: cell sizes
// and relative areas, cell coordinates, the highest elevation, land-use layer
// codes, the TOPMODEL soil grids, slope and aspect, and the glacier grid.
//
// Grids whose value at a cell depends on cells of other processes (slope and
// aspect with their frame fill, the accumulated coordinates) are computed by
// process 0 over the whole grid, which it holds, and handed out by strips:
// the result must not depend on the number of processes.

#include "control/derived.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/multilayer.h"
#include "tables/soilrecord.h"

// The differences span two cell widths, hence the factor 2. dx is positive where the ground rises
// to the east, dy where it rises to the north. The result starts at 0 for both values, which is
// what a flat cell keeps.
SlopeAndAspect CellSlopeAndAspect(double west, double east, double north, double south, double cellsize) {
  const double dx = (east - west) / (2.0 * cellsize);
  const double dy = (north - south) / (2.0 * cellsize);
  SlopeAndAspect result;
  if (dx != 0.0 || dy != 0.0) result.slope = std::atan(std::sqrt(dx * dx + dy * dy)) * kSlopeDegreesPerRadian;
  // atan yields only half a circle, so the sign of dx picks the side: plus 90 for ground rising
  // east, minus 90 for ground rising west. With dx = 1 and dy = 1 this gives 180 - 45 + 90 = 225,
  // a slope facing south-west. The test on dx also keeps the quotient from dividing by 0.
  if (dx != 0.0)
    result.aspect = 180.0 - kSlopeDegreesPerRadian * std::atan(dy / dx) + 90.0 * dx / std::fabs(dx);
  else
    result.aspect = dy > 0.0 ? 180.0 : 0.0;
  return result;
}

// Only the last '.' counts, so "a.b.asc" with "sl" becomes "a.b.intern.sl".
std::string InternFileName(const std::string& source, const std::string& extension) {
  const std::size_t dot = source.rfind('.');
  return (dot == std::string::npos ? source : source.substr(0, dot)) + ".intern." + extension;
}

std::int32_t EntryIndexOf(double value, std::int32_t entryCount) {
  // The negated comparison also turns NaN away, since every comparison with NaN is false. Both
  // bounds must be checked before the cast below, because converting a double outside the integer
  // range is undefined. With entryCount 0 no value passes, so callers may then have a null table.
  if (!(value >= 1.0) || value > static_cast<double>(entryCount)) return 0;
  const auto index = static_cast<std::int32_t>(value);
  return static_cast<double>(index) == value ? index : 0;
}

double LanduseLayerCode(double landuseValue, const MultilayerLanduseRecord* table, std::int32_t entryCount,
                        int layer, double nodata) {
  const std::int32_t entry = EntryIndexOf(landuseValue, entryCount);
  if (entry == 0) return nodata;
  // Entries are numbered from 1, so the entry number is used as the index without a shift. The
  // layer number indexes layerCodes the same way, and the layerCount test must come first to keep
  // that index within the entry's layers.
  const MultilayerLanduseRecord& record = table[entry];
  if (record.layerCount < layer) return -9999.0;
  return record.layerCodes[static_cast<std::size_t>(layer)];
}

defaultini::DerivedRows defaultini::HeldDerivedRows() const {
  const auto [first, last] = WholeOnRootRows();
  return {first, last};
}

// Allocates the rows given, sets every cell to fill and registers the matrix at position, which
// the caller must have found free. The caller gets the raw pointer for its own member, so that
// member has to be renewed whenever the pool entry's data is replaced, as KeepHeldRowsOnRoot does.
double** defaultini::NewDerivedGrid(int position, const std::string& fileName, const std::string& shortName,
                                    const DerivedRows& rows, double fill) {
  double** grid = matrix(rows.first, rows.last, 1, ncols_, nrows_);
  const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c) grid[r][c] = fill;
  try {
    RegisterGrid(position, fileName, grid, nullptr, 0, shortName, 0, rows.first, rows.last);
  } catch (...) {
    // Until registration succeeds only this function knows the matrix, so it is released here
    // before the exception goes on. gridCount_ is raised after the try block and therefore counts
    // successful registrations only.
    FreeMatrix(grid, rows.first, rows.last, 1, ncols_);
    throw;
  }
  ++gridCount_;
  return grid;
}

// Shrinks a grid that process 0 holds over more rows than it needs from now on. The old matrix is
// freed, so a caller must store the returned pointer in place of the one it had. Other processes,
// and a grid already within the held rows, get their present data back unchanged.
double** defaultini::KeepHeldRowsOnRoot(int position) {
  GridPoolEntry& entry = GridPoolArray()[position];
  const auto [first, last] = HeldRows();
  if (processNumber_ != 0 || (entry.firstRow >= first && entry.lastRow <= last)) return entry.data;
  // The first load of a grid that returns to it has the grid's rows too.
  double** held = matrix(first, last, 1, ncols_, nrows_);
  double** heldCopy = entry.initialCopy != nullptr ? matrix(first, last, 1, ncols_, nrows_) : nullptr;
  for (int r = first; r <= last; ++r) {
    // Columns count from 1 and the end pointer is exclusive: with 3 columns this copies from +1 up
    // to, but not including, +4. Row numbers stay the same in the smaller matrix, so r indexes
    // both sides.
    std::copy(entry.data[r] + 1, entry.data[r] + ncols_ + 1, held[r] + 1);
    if (heldCopy != nullptr) std::copy(entry.initialCopy[r] + 1, entry.initialCopy[r] + ncols_ + 1, heldCopy[r] + 1);
  }
  // The old matrices may go only after the copy above, and must be freed with the bounds they were
  // allocated with. That is why firstRow and lastRow of the entry are changed last.
  FreeMatrix(entry.data, static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow), 1, ncols_);
  FreeMatrix(entry.initialCopy, static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow), 1, ncols_);
  entry.data = held;
  entry.initialCopy = heldCopy;
  entry.firstRow = first;
  entry.lastRow = last;
  return held;
}

// Raises unitsDigit to 1 for the length of one WriteGridOutputs call. It is 0 afterwards on both
// ways out, whatever it held before, so the setting does not outlive the call even when writing
// throws.
void defaultini::WriteDerivedGridOnce(int position) {
  GridPoolEntry& entry = GridPoolArray()[position];
  entry.unitsDigit = 1;
  try {
    WriteGridOutputs(position, 1, 0);
  } catch (...) {
    entry.unitsDigit = 0;
    throw;
  }
  entry.unitsDigit = 0;
}

namespace {

// Position 0 stands for "no such grid" throughout, and it gives an empty name here, as does an
// entry without a file name.
std::string FileNameAt(const GridPoolEntry* pool, int position) {
  return position > 0 ? pool[position].fileName.value_or(std::string()) : std::string();
}

// The first of the positions found in a parallel loop: the lowest row, then
// the lowest column.
struct FirstCell {
  // The largest int as starting row lets the first offer win without a special case.
  int row = std::numeric_limits<int>::max();
  int column = 0;
  int kind = 0;
  void Offer(int r, int c, int k) {
#pragma omp critical(derived_first_cell)
    // Threads reach their errors in an order that changes from run to run. Comparing row and then
    // column under the lock makes the reported cell independent of that order. An offer of (7, 2)
    // followed by (3, 9) ends at (3, 9), and a later (3, 4) replaces it.
    if (r < row || (r == row && c < column)) {
      row = r;
      column = c;
      kind = k;
    }
  }
  // Kind 0 means that nothing was offered, so the kinds a caller defines have to start at 1.
  bool Found() const { return kind != 0; }
};

// The first free pool position; a full pool stops with 12 and the cell-size,
// coordinate and land-use text, which ends in closing.
int FirstFreeOrStop(DiagnosticsLog& log, const GridPoolEntry* pool, const char* closing) {
  // Finding a position does not reserve it. A grid must be registered there before the next
  // search, or both searches could name the same position.
  const int position = FirstFreeGridSlot(pool);
  if (position >= kGridPoolFullSlot) {
    log << "FATAL: no free grid found in memory (at position " << kGridPoolFullSlot << closing << "[end-entry]";
    throw 12;
  }
  return position;
}

}  // namespace

void defaultini::ReadRadiationCorrectionSwitch() {
  SeekSection("[radiation_correction]", true);
  // A value that cannot be read leaves the switch as it was.
  std::int32_t value = 0;
  if (std::fscanf(controlFile_.get(), "%d", &value) == 1) radiationCorrectionSwitch_ = value;
}

// Looks up the three grids, creates the missing ones with a placeholder fill, and lets
// CheckCellSizes derive their real values from those given. Writing comes last, and only for grids
// made here, because before the check they hold nothing but the fill.
void defaultini::MakeCellSizeGrids() {
  GridPoolEntry* pool = GridPoolArray();
  auto firstFree = [&] { return FirstFreeOrStop(log_, pool, ")"); };
  // The returned position is dropped: this call only makes a full pool stop the run at the start,
  // even if all three grids turn out to be given.
  firstFree();
  const DerivedRows rows = HeldDerivedRows();
  // value_or returns a temporary, which this const reference keeps alive to the end of the
  // function. The name therefore does not depend on later changes to the pool entry.
  const std::string& zoneFile = pool[1].fileName.value_or(std::string());

  cellSizeXPosition_ = FindGrid("CellSizeX");
  cellSizeXGiven_ = cellSizeXPosition_ != 0;
  if (cellSizeXGiven_) cellSizeXGrid_ = pool[cellSizeXPosition_].data;
  else cellSizeXGrid_ = NewDerivedGrid(cellSizeXPosition_ = firstFree(), InternFileName(zoneFile, "csx"), "CellSizeX", rows, 0.0);

  cellSizeYPosition_ = FindGrid("CellSizeY");
  cellSizeYGiven_ = cellSizeYPosition_ != 0;
  if (cellSizeYGiven_) cellSizeYGrid_ = pool[cellSizeYPosition_].data;
  else cellSizeYGrid_ = NewDerivedGrid(cellSizeYPosition_ = firstFree(), InternFileName(zoneFile, "csy"), "CellSizeY", rows, 0.0);

  // The pointer may already be set on entry. The lookup by name then serves only to find the
  // position, which is needed for the file name in the error text.
  if (relCellAreaGrid_ == nullptr) {
    if (const int position = FindGrid("RelCellArea")) relCellAreaGrid_ = pool[position].data;
  }
  relCellAreaGiven_ = relCellAreaGrid_ != nullptr;
  if (relCellAreaGiven_) {
    relCellAreaPosition_ = FindGrid("RelCellArea");
  } else {
    // Also with one cell size given: the missing one is derived from the
    // relative area, which must not be 0.
    relCellAreaGrid_ = NewDerivedGrid(relCellAreaPosition_ = firstFree(), InternFileName(zoneFile, "rca"),
                                      "RelCellArea", rows, 1.0);
  }

  log_ << "Checking cell sizes for variable Cells..." << "[end-entry]";
  CheckCellSizes(rows);

  if (!relCellAreaGiven_) WriteDerivedGridOnce(relCellAreaPosition_);
  if (!cellSizeXGiven_) WriteDerivedGridOnce(cellSizeXPosition_);
  if (!cellSizeYGiven_) WriteDerivedGridOnce(cellSizeYPosition_);
}

// Makes x size times y size agree with relative area times mean cell area, working out whichever
// of the three is missing. Must run after all three grids exist, since it writes to the derived
// ones in place and clears cells outside the zones in all of them, given or not.
void defaultini::CheckCellSizes(const DerivedRows& rows) {
  enum { kNone, kZeroX, kZeroY, kInconsistent };
  constexpr double kAreaTolerance = 0.00001;  // relative area, as a share of the mean cell area
  double** const zone = GridPoolArray()[1].data;
  double** const x = cellSizeXGrid_;
  double** const y = cellSizeYGrid_;
  double** const area = relCellAreaGrid_;
  const bool xGiven = cellSizeXGiven_, yGiven = cellSizeYGiven_, areaGiven = relCellAreaGiven_;
  const double nodata = nodata_;
  const double meanArea = cellsize_ * cellsize_;
  const int ncols = ncols_;
  FirstCell error;

#pragma omp parallel for schedule(runtime)
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (zone[r][c] == nodata) {
        x[r][c] = y[r][c] = area[r][c] = nodata;
        continue;
      }
      int kind = kNone;
      // With both sizes given the relative area follows from them: for a cellsize of 100, x = 50
      // and y = 80 give 4000 / 10000 = 0.4. That value is stored only if no area grid was given.
      if (xGiven && yGiven) {
        if (x[r][c] == 0.0) kind = kZeroX;
        else if (y[r][c] == 0.0) kind = kZeroY;
        else {
          const double product = x[r][c] * y[r][c] / meanArea;
          if (!areaGiven) area[r][c] = product;
          else if (area[r][c] - product > kAreaTolerance) kind = kInconsistent;
        }
      } else if (xGiven) {
        // The zero test guards the division that follows. With a cellsize of 100, x = 80 and the
        // default area of 1.0, y becomes 10000 / 80 = 125.
        if (x[r][c] == 0.0) kind = kZeroX;
        else y[r][c] = meanArea * area[r][c] / x[r][c];
      } else if (yGiven) {
        if (y[r][c] == 0.0) kind = kZeroY;
        else x[r][c] = meanArea * area[r][c] / y[r][c];
      } else {
        // With neither size given the cell is taken as a square: for a cellsize of 100, an area of
        // 0.25 gives sides of 50, and the default area of 1.0 gives back 100.
        x[r][c] = y[r][c] = std::sqrt(meanArea * area[r][c]);
      }
      if (kind != kNone) {
        error.Offer(r, c, kind);
        // Ends this row only, as a parallel loop cannot be left early. Since columns run upwards,
        // the cell offered is the first faulty one of its row.
        break;
      }
    }
  }
  if (!error.Found()) return;

  const GridPoolEntry* pool = GridPoolArray();
  const std::string xFile = FileNameAt(pool, cellSizeXPosition_);
  const std::string yFile = FileNameAt(pool, cellSizeYPosition_);
  const int r = error.row, c = error.column;
  switch (error.kind) {
    case kZeroX:
      log_ << "FATAL: cell size in x direction is zero at row " << r << ", column " << c << ",\nread from file "
           << xFile << "\n" << "[end-entry]";
      break;
    case kZeroY:
      log_ << "FATAL: cell size in y direction is zero at row " << r << ", column " << c << ",\nread from file "
           << yFile << "[end-entry]";
      break;
    default:
      log_ << "FATAL: Cell size Y (" << y[r][c] << ", from " << yFile << ") times\ncell size X (" << x[r][c]
           << ", from " << xFile << ") \ndivided by the mean cell area is " << x[r][c] * y[r][c] / meanArea
           << " and differs from \nthe relative grid cell size " << area[r][c] << " (from "
           << FileNameAt(pool, relCellAreaPosition_) << ") by more than 0.001%%\n" << "[end-entry]";
      break;
  }
  throw 66;
}

// Must run after MakeCellSizeGrids, whose sizes and positions it uses. Process 0 computes all
// coordinates, the strips are handed out, and only then does each process clear its cells outside
// the zones and write. At the end process 0 gives up the spare rows of the cell-size grids that
// were derived.
void defaultini::MakeCoordinateGrids() {
  GridPoolEntry* pool = GridPoolArray();
  auto firstFree = [&] { return FirstFreeOrStop(log_, pool, ")"); };
  // Own rows only; process 0 holds every row, as it computes them all.
  const DerivedRows rows = processNumber_ == 0 || processCount_ <= 1 ? DerivedRows{1, nrows_}
                                                                     : DerivedRows{firstOwnRow_, lastOwnRow_};
  const std::string& zoneFile = pool[1].fileName.value_or(std::string());
  coordXGrid_ = NewDerivedGrid(coordXPosition_ = firstFree(), InternFileName(zoneFile, "cx"), "CoordX", rows, nodata_);
  coordYGrid_ = NewDerivedGrid(coordYPosition_ = firstFree(), InternFileName(zoneFile, "cy"), "CoordY", rows, nodata_);

  if (processNumber_ == 0) {
    double** const coordX = coordXGrid_;
    double** const coordY = coordYGrid_;
    const double xll = xllcorner_, yll = yllcorner_, cs = cellsize_;
    const int nrows = nrows_, ncols = ncols_;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        coordX[r][c] = xll + (c - 1) * cs;  // lower left corner
        // Row 1 is the northernmost, so y falls as r grows: with 5 rows and a cellsize of 100, row
        // 1 lies at yll + 400 and row 5 at yll.
        coordY[r][c] = yll + (nrows - r) * cs;
      }
    if (relCellAreaGrid_ != nullptr) AccumulateCoordinates(coordX, coordY);
  }
  // The other processes have only the nodata fill up to this point. Their loop below and their
  // output rely on the strips having arrived.
  ScatterGridStrips(coordXPosition_, nullptr);
  ScatterGridStrips(coordYPosition_, nullptr);

  double** const zone = pool[1].data;
  double** const coordX = coordXGrid_;
  double** const coordY = coordYGrid_;
  const double nodata = nodata_;
  const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  // Clearing has to wait until the accumulation is done, because the sums run through cells
  // outside the zones. A nodata coordinate in the middle of a row would spoil every cell east of
  // it.
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (zone[r][c] == nodata) coordX[r][c] = coordY[r][c] = nodata;
  WriteDerivedGridOnce(coordXPosition_);
  WriteDerivedGridOnce(coordYPosition_);
  // The cell sizes were needed whole for the coordinates only.
  if (!cellSizeXGiven_) cellSizeXGrid_ = KeepHeldRowsOnRoot(cellSizeXPosition_);
  if (!cellSizeYGiven_) cellSizeYGrid_ = KeepHeldRowsOnRoot(cellSizeYPosition_);
}

// From the last row upwards, adding the real cell sizes: each cell depends
// on its western and southern neighbour, so this runs row after row.
void defaultini::AccumulateCoordinates(double** coordX, double** coordY) {
  double** const sizeX = cellSizeXGrid_;
  double** const sizeY = cellSizeYGrid_;
  const double nodata = nodata_, cs = cellsize_;
  // A missing grid or a cell without a size counts with the regular cellsize, so the sums carry on
  // across gaps. The comparison relies on nodata lying below every real size.
  auto width = [&](double** sizes, int r, int c) {
    return sizes != nullptr && sizes[r][c] > nodata ? sizes[r][c] : cs;
  };
  const int last = nrows_;
  // A last row without zone cells accumulates from its first column.
  const int first = rowColumnRange_ != nullptr ? std::max(rowColumnRange_[last].first, 1) : 1;
  // A coordinate marks the lower left corner, so a cell begins where its western neighbour ends
  // and the neighbour's width is added, not its own. Starting at 1000 with widths 50 and 80, the
  // next two columns lie at 1050 and 1130. Columns up to first keep their regular positions.
  for (int c = first + 1; c <= ncols_; ++c) coordX[last][c] = coordX[last][c - 1] + width(sizeX, last, c - 1);
  for (int r = last - 1; r >= 1; --r) {
    coordX[r][1] = xllcorner_;
    for (int c = 2; c <= ncols_; ++c) {
      coordX[r][c] = coordX[r][c - 1] + width(sizeX, r, c - 1);
      // Uses the height of the row below, for the same reason as the widths: the lower edge of
      // this cell is the upper edge of its southern neighbour. Row r + 1 must therefore be
      // finished first.
      coordY[r][c] = coordY[r + 1][c] + width(sizeY, r + 1, c);
    }
  }
}

// Takes the maximum over this process's own rows, within each row's zone columns, and then over
// all processes. A bad position or a missing grid is no error: the process contributes nodata, and
// nodata is the result when no process finds anything larger.
double defaultini::GridMaximum(int position) {
  const GridPoolEntry* pool = GridPoolArray();
  double** const grid = pool != nullptr && position >= 1 && position <= kGridPoolLastSlot ? pool[position].data : nullptr;
  double maximum = nodata_;
  if (grid != nullptr && rowColumnRange_ != nullptr) {
    const ColumnRange* const ranges = rowColumnRange_;
    const int first = std::max(firstOwnRow_, 1), last = std::min(lastOwnRow_, nrows_);
#pragma omp parallel for schedule(runtime) reduction(max : maximum)
    for (int r = first; r <= last; ++r)
      for (int c = std::max(ranges[r].first, 1); c <= ranges[r].last; ++c) maximum = std::max(maximum, grid[r][c]);
  }
  // Both calls stand outside the test above so that a process without a usable grid still takes
  // part. If it stayed away, the others would wait for it.
  exchange::ReduceToRoot(&maximum, 1, exchange::Reduction::kMax);
  exchange::Broadcast(&maximum, 1);
  return maximum;
}

double defaultini::GridMaximum() { return GridMaximum(2); }

double defaultini::GetMaximumElevation() { return maxElevation_; }

void defaultini::MakeLanduseLayerGrids() {
  if (multilayerLanduseTable_ == nullptr) return;
  const MultilayerLanduseRecord* const table = multilayerLanduseTable_;
  // Record 0 is no land use: its code holds the number of entries. The number of layer grids comes
  // from entry 1 alone, and entries with fewer layers are marked by LanduseLayerCode.
  const std::int32_t entries = std::max(table[0].code, 0);
  const int layers = entries >= 1 ? table[1].layerCount : 0;
  // One element more than there are layers, so that a layer's number is its index; element 0 is
  // for the landuse grid itself. The elements stay null if that grid is missing.
  landuseLayerGrids_.assign(static_cast<std::size_t>(std::max(layers, 0)) + 1, nullptr);
  GridPoolEntry* pool = GridPoolArray();
  const int landusePosition = FindGrid("landuse");
  if (landusePosition == 0) return;
  double** const landuse = pool[landusePosition].data;
  landuseLayerGrids_[0] = landuse;

  const DerivedRows rows = HeldDerivedRows();
  double** const zone = pool[1].data;
  double** const regions = Division().regions;
  const double nodata = nodata_;
  // A process fills only the cells that regions assigns to its number, or all zone cells when
  // there is no such grid. Cells of neighbouring processes stay nodata until the halo exchange
  // after the loop.
  const int own = processNumber_, ncols = ncols_;
  for (int layer = 1; layer <= layers; ++layer) {
    const int position = FirstFreeOrStop(log_, pool, ")\n");
    const std::string name = "landuse" + std::to_string(layer);
    double** const grid = NewDerivedGrid(position, name, name, rows, nodata);
    landuseLayerGrids_[static_cast<std::size_t>(layer)] = grid;
#pragma omp parallel for schedule(runtime)
    for (int r = rows.first; r <= rows.last; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zone[r][c] > nodata && (regions == nullptr || regions[r][c] == own))
          grid[r][c] = LanduseLayerCode(landuse[r][c], table, entries, layer, nodata);
    ExchangeHaloStrips(position, nullptr);
  }
}

void defaultini::MakeTopmodelSoilGrids() {
  // Zero means not available, so the early return below leaves all three in a definite state.
  availableSoilMoisturePosition_ = hydraulicConductivityPosition_ = fillablePorosityPosition_ = 0;
  soilTypesPosition_ = FindGrid("soil_types");
  if (soilTypesPosition_ == 0) return;
  GridPoolEntry* pool = GridPoolArray();
  double** const soil = pool[soilTypesPosition_].data;
  double** const zone = pool[1].data;
  const std::string soilFile = FileNameAt(pool, soilTypesPosition_);
  const SoilRecord* const table = soilTable_;
  // A missing table counts as one with no entries. EntryIndexOf then returns 0 for every cell and
  // the table pointer is never followed.
  const std::int32_t entries = table != nullptr ? std::max(table[0].code, 0) : 0;
  const ColumnRange* const ranges = rowColumnRange_;
  const double nodata = nodata_;
  const int nrows = nrows_;

  // The last two members are references to members of the object, so assigning through an element
  // of the array sets the object's own grid and position. The order of the array matters too, as
  // the index k selects the formula further down.
  struct Derived {
    const char* name;
    const char* extension;
    const char* memoryText;
    double**& grid;
    std::int32_t& position;
  };
  Derived derived[] = {
      {"available_soil_moisture", "fk", "memory", availableSoilMoistureGrid_, availableSoilMoisturePosition_},
      {"hydraulic_conductivity", "k", "memeory", hydraulicConductivityGrid_, hydraulicConductivityPosition_},
      {"fillable_porosity", "na", "memeory", fillablePorosityGrid_, fillablePorosityPosition_},
  };
  for (int k = 0; k < 3; ++k) {
    Derived& d = derived[k];
    d.position = FindGrid(d.name);
    // A grid supplied under this name takes precedence: it is used as it is, neither recomputed
    // nor written.
    if (d.position != 0) {
      d.grid = pool[d.position].data;
      continue;
    }
    const int position = FirstFreeGridSlot(pool);
    if (position >= kGridPoolFullSlot) {
      log_ << "FATAL: no free grid found in " << d.memoryText << " (at position " << position;
      if (k > 0) log_ << ")";
      log_ << "[end-entry]";
      throw 12;
    }
    // The first layer's root depth, from the land-use parameter grids.
    double** const rootDepth = k == 0 ? pool[RequireGrid("root_depth1")].data : nullptr;
    d.position = position;
    double** const grid = d.grid = NewDerivedGrid(position, InternFileName(soilFile, d.extension), d.name,
                                                   DerivedRows{1, nrows}, nodata);
    // Soil records only for zone cells whose code is an entry number: between
    // zone cells a row's range may cross cells without a soil code.
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
      // Row pointers can be null where this process holds no data, although the new grid spans all
      // rows. Such rows keep nodata.
      if (ranges == nullptr || soil[r] == nullptr || zone[r] == nullptr) continue;
      for (int c = std::max(ranges[r].first, 1); c <= ranges[r].last; ++c) {
        const double z = zone[r][c];
        const std::int32_t entry = z != nodata ? EntryIndexOf(soil[r][c], entries) : 0;
        if (entry == 0) continue;
        const SoilRecord& s = table[entry];
        switch (k) {
          // The depth comes from the cell, the other factor from its soil record: FCap = 30 and a
          // root depth of 0.5 give 30 * 0.5 * 10 = 150.
          case 0: if (z > nodata) grid[r][c] = s.FCap * rootDepth[r][c] * 10.0; break;
          case 1: grid[r][c] = s.ksat_topmodel; break;
          default: grid[r][c] = 0.01 * s.mSB; break;
        }
      }
    }
    WriteDerivedGridOnce(position);
  }
}

// Sets the cell to the mean of those of its eight neighbours that lie inside the grid and hold a
// value. A corner cell has at most three. The result goes into the grid itself, so later calls see
// it as a neighbour.
double defaultini::FillNodataFromNeighbours(int row, int column, double** grid) {
  // North-east, east, south-east, south, south-west, west, north-west, north.
  static constexpr int kRowStep[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static constexpr int kColumnStep[8] = {1, 1, 1, 0, -1, -1, -1, 0};
  double sum = 0.0;
  int count = 0;
  for (int k = 0; k < 8; ++k) {
    const int r = row + kRowStep[k], c = column + kColumnStep[k];
    if (r < 1 || r > nrows_ || c < 1 || c > ncols_ || grid[r] == nullptr || grid[r][c] == nodata_) continue;
    sum += grid[r][c];
    ++count;
  }
  // Without a valid neighbour the cell keeps nodata and 0 is returned, so the return value alone
  // does not tell whether the cell was filled.
  if (count == 0) return 0.0;
  grid[row][column] = sum / count;
  return grid[row][column];
}

// Makes whichever of slope and aspect was not supplied. Without an elevation model nothing is
// done, and with both supplied their grids are just taken over.
void defaultini::MakeSlopeAndAspect() {
  elevationPosition_ = FindGrid("[elevation_model]");
  if (elevationPosition_ == 0) return;
  GridPoolEntry* pool = GridPoolArray();
  slopeAnglePosition_ = FindGrid("slope_angle");
  slopeAspectPosition_ = FindGrid("slope_aspect");
  if (slopeAnglePosition_ != 0) slopeAngleGrid_ = pool[slopeAnglePosition_].data;
  if (slopeAspectPosition_ != 0) slopeAspectGrid_ = pool[slopeAspectPosition_].data;
  if (slopeAnglePosition_ != 0 && slopeAspectPosition_ != 0) return;

  const DerivedRows rows = HeldDerivedRows();
  const std::string elevationFile = FileNameAt(pool, elevationPosition_);
  const bool makeSlope = slopeAnglePosition_ == 0, makeAspect = slopeAspectPosition_ == 0;
  if (makeSlope) {
    const int position = FirstFreeGridSlot(pool);
    if (position >= kGridPoolFullSlot) {
      log_ << "FATAL: no free grid found in memeory (at position " << position << ")" << "[end-entry]";
      throw 12;
    }
    // The slope grid is registered before the search for the aspect grid begins, so the two get
    // different positions.
    slopeAnglePosition_ = position;
    slopeAngleGrid_ = NewDerivedGrid(position, InternFileName(elevationFile, "sl"), "slope_angle", rows, nodata_);
  }
  if (makeAspect) {
    const int position = FirstFreeGridSlot(pool);
    if (position >= kGridPoolFullSlot) {
      log_ << "FATAL: no free grid left (at position " << position << ")\n" << "[end-entry]";
      throw 12;
    }
    slopeAspectPosition_ = position;
    slopeAspectGrid_ = NewDerivedGrid(position, InternFileName(elevationFile, "ex"), "slope_aspect", rows, nodata_);
  }
  log_ << "calculating the lokal topography (aspect, slope ...).. " << "[end-entry]";

  // The other processes keep nodata until their cells arrive.
  if (processNumber_ == 0)
    ComputeSlopeAndAspect(pool[elevationPosition_].data, makeSlope ? slopeAngleGrid_ : nullptr,
                          makeAspect ? slopeAspectGrid_ : nullptr);
  // Every process goes through the grids in the same order, so that what process 0 sends is
  // matched by what the others receive. For each grid the strips come first, then the halo rows
  // taken from them, then the output.
  for (const int position : {slopeAspectPosition_, slopeAnglePosition_}) {
    if ((position == slopeAspectPosition_ && !makeAspect) || (position == slopeAnglePosition_ && !makeSlope))
      continue;
    ScatterGridStrips(position, nullptr);
    ExchangeHaloStrips(position, nullptr);
    WriteDerivedGridOnce(position);
  }
  // The aspect is read at own cells only; the slope stays whole for the
  // snow redistribution.
  if (makeAspect) slopeAspectGrid_ = KeepHeldRowsOnRoot(slopeAspectPosition_);
}

// The whole grid, on the process that holds it. A null grid is not computed.
void defaultini::ComputeSlopeAndAspect(double** elevation, double** slope, double** aspect) {
  const double nodata = nodata_, cs = cellsize_;
  const int nrows = nrows_, ncols = ncols_;
  // The frame and every inner cell next to nodata start as nodata (the grids
  // were made so); the others get their central differences.
#pragma omp parallel for schedule(runtime)
  for (int r = 2; r <= nrows - 1; ++r) {
    const double* above = elevation[r - 1];
    const double* here = elevation[r];
    const double* below = elevation[r + 1];
    for (int c = 2; c <= ncols - 1; ++c) {
      // All four edge neighbours are needed. One nodata value among them would enter the
      // difference as if it were an elevation and give a huge slope.
      if (above[c] == nodata || here[c - 1] == nodata || here[c + 1] == nodata || below[c] == nodata) continue;
      const SlopeAndAspect s = CellSlopeAndAspect(here[c - 1], here[c + 1], above[c], below[c], cs);
      if (slope != nullptr) slope[r][c] = s.slope;
      if (aspect != nullptr) aspect[r][c] = s.aspect;
    }
  }
  // A filled cell counts as valid for the cells after it, so the fill runs
  // in row order on one thread.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      // Cells without elevation stay unfilled. In a grid with elevations everywhere, cell (1, 1)
      // finds only (2, 2) valid and takes its value; (1, 2) then averages (1, 1), (2, 2) and (2,
      // 3). Another order would give other frame values.
      if (elevation[r][c] == nodata) continue;
      if (aspect != nullptr && aspect[r][c] == nodata) FillNodataFromNeighbours(r, c, aspect);
      if (slope != nullptr && slope[r][c] == nodata) FillNodataFromNeighbours(r, c, slope);
    }
}

void defaultini::FindIceFirnGrid() {
  const GridPoolEntry* pool = GridPoolArray();
  int position = 1;
  // The search ends at the first entry without a file name, so it relies on the pool being filled
  // without gaps. If nothing is found, iceFirnGrid_ keeps its value and the run goes on after the
  // message.
  for (; position < kGridPoolFullSlot && pool[position].fileName; ++position) {
    // shortName is optional and is tested before it is read.
    if (pool[position].shortName && *pool[position].shortName == "ice_firn") {
      iceFirnGrid_ = pool[position].data;
      return;
    }
  }
  log_ << "INFO: ice-grid not found in memory (at position " << position << ")" << "[end-entry]";
}
