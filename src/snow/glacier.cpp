/*
 * Turns the yearly mass balance of each glacier into a change of its ice volume, scales that to a
 * new area, and moves the fractions of the grid cells until they cover the area.
 * CheckGlacierSubbasin builds the records from the code grid; BalanceGlacierArea then recounts the
 * cells, sorts edge cells into elevation bands, adds the balance and spreads the change over the
 * bands. SpreadLostGlacierBalance compares the old and new grids afterwards and hands the balance
 * of lost fractions to the remaining cells. The grids are shared and changed in place, and the
 * records sit in a vector that may grow during a count, so pointers to them are short-lived.
 */
#include "snow/glacier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

#include "framework/diaglog.h"
#include "framework/strips.h"

namespace {

constexpr double kSmallestAreaForVolume = 0.01;   // km2
// Lower limit for areas derived from a volume; GlacierVolumeFromArea has its own limit above.
constexpr double kSmallestAreaFromVolume = 0.0543;  // km2
constexpr double kSquareMetresPerKm2 = 1e6;
// A mass balance in mm water equivalent over this gives the ice thickness.
constexpr double kIceDensityRatio = 0.85;
// Amounts of change below this count as placed, which ends both the passes in a band and the
// rounds in BalanceGlacierArea.
constexpr double kPlacementTolerance = 1e-5;  // cell fractions
constexpr int kMaxBandPasses = 5;
constexpr int kMaxBalanceIterations = 31;
constexpr double kNoFirn = 0.0001;  // mm
// Start values of an empty range. The first counted cell replaces both, so a lowest still at this
// value tells BalanceGlacierArea that no cell was counted.
constexpr double kNoCellLowest = 10000.0, kNoCellHighest = -10000.0;  // m

// A = (V / c)^(1 / gamma), but at least the area of the smallest volume.
void ScaleAreaFromVolume(double c, double gamma, double& area, double& volume) {
  // With c = 0.03 and gamma = 1.5, a volume of 0.24 gives (0.24 / 0.03)^(1 / 1.5) = 4 km2. At or
  // below the smallest volume both arguments are raised to the limits, so area and volume keep
  // matching and a negative volume does not survive.
  const double smallest = c * std::pow(kSmallestAreaFromVolume, gamma);
  if (smallest < volume) {
    area = std::pow(std::max(volume, 0.0) / c, 1.0 / gamma);
  } else {
    volume = smallest;
    area = kSmallestAreaFromVolume;
  }
}

int CodeOf(double value) { return static_cast<int>(value); }  // the integer part

}  // namespace

void elevationbandclass::ResetBand() {
  cellCount = 0;
  cells.clear();
  flags.clear();
}

// cells and flags run in parallel and must grow together. Flag 0 marks a cell that may still
// change.
void elevationbandclass::AppendCell(GlacierCell cell) {
  ++cellCount;
  cells.push_back(cell);
  flags.push_back(0);
}

double elevationbandclass::CountChangeableCells(double cellsToChange, const GlacierFractionGrids& grids) {
  double count = 0.0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double fraction = grids.fraction[cells[i].row][cells[i].column];
    // Growing needs room below 1, shrinking needs something above 0. With a change of exactly 0 no
    // cell qualifies and all get flagged.
    const bool changeable = cellsToChange > 0.0 ? fraction < 1.0 : cellsToChange < 0.0 && fraction > 0.0;
    if (changeable)
      count += 1.0;
    else
      flags[i] = 1;
  }
  return count;
}

// Adds f to each unflagged cell and returns the signed amount that found no place.
// CountChangeableCells has to run before, since it sets the flags that decide which cells take
// part.
double elevationbandclass::ChangeBandFractions(double f, const GlacierFractionGrids& grids) {
  int counted = 0;
  for (int flag : flags) counted += flag == 0 ? 1 : 0;
  double amount = f * counted;
  double remaining = amount;
  for (int pass = 1;; ++pass) {
    // Later passes share the rest among the cells that took a whole step. Fractions 0.9, 0.5 and
    // 0.2 with f = 0.2 become 1, 0.7 and 0.4 and leave 0.1; pass 2 then adds 0.05 to each of the
    // last two.
    const double step = counted < 1 ? 0.0 : amount / counted;
    remaining = amount;
    counted = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (flags[i] != 0) continue;
      double& fraction = grids.fraction[cells[i].row][cells[i].column];
      double& code = grids.code[cells[i].row][cells[i].column];
      // Cells that left the glacier in an earlier pass or call keep their place in the band but
      // take no further part.
      if (code < 0.0) continue;
      const double changed = fraction + step;
      if (changed < 0.0) {
        // The cell leaves the glacier: only its whole fraction is removed.
        remaining += fraction;
        fraction = 0.0;
        // The negative code takes the cell out of the glacier; CountGlacierCells skips codes below
        // -1, and GrowGlacier may claim the cell again.
        code = -9999.0;
      } else if (changed > 1.0) {
        // Only the room left in the cell is used up. A cell that is already full takes nothing, so
        // its share stays in remaining.
        remaining -= 1.0 - fraction;
        fraction = 1.0;
      } else {
        fraction = changed;
        ++counted;
        remaining -= step;
      }
    }
    // Goes on only if something is left and this pass placed a part of it; otherwise further
    // passes would repeat the same result.
    const bool goOn = std::fabs(remaining) > kPlacementTolerance && std::fabs(amount - remaining) > kPlacementTolerance;
    if (!goOn) return remaining;
    if (pass == kMaxBandPasses) {
      std::fprintf(stderr, "error: could not remove or add the required number of cells for the glacier\n");
      return remaining;
    }
    amount = remaining;
  }
}

glacierclass::glacierclass(int glacierCode, int bands, int extraWeight, int subbasinCode, double scaling,
                           double exponent, double startVolume, double startArea, double cellSize)
    : code(glacierCode),
      cellsize(cellSize),
      area(startArea),
      volume(startVolume),
      oldArea(startArea),
      oldVolume(startVolume),
      c(scaling),
      gamma(exponent),
      bandCount(bands),
      extraWeightBand0(extraWeight),
      subbasin(subbasinCode) {}

void glacierclass::AddCellToGlacier(bool updateRange, double fraction, double elevation, double cellArea) {
  ++cellCount;
  area += fraction * cellArea / kSquareMetresPerKm2;
  // The first cell sets both ends of the range, whatever updateRange says; later cells widen it
  // only with updateRange.
  if (cellCount == 1) {
    lowest = highest = elevation;
  } else if (updateRange) {
    if (elevation > highest) highest = elevation;
    if (elevation < lowest) lowest = elevation;
  }
}

void glacierclass::CellsToChange() {
  // The change is in whole cells and signed: growing from 2 to 2.5 km2 with 500 m cells gives 2.
  // Needs the area already scaled by GlacierAreaFromVolume.
  cellsToChange = (area - oldArea) * kSquareMetresPerKm2 / (cellsize * cellsize);
  unplacedRemainder = 0.0;
}

void glacierclass::GlacierVolumeFromArea() {
  if (area <= kSmallestAreaForVolume) area = kSmallestAreaForVolume;
  volume = c * std::pow(area, gamma);
}

void glacierclass::GlacierAreaFromVolume() {
  // A glacier without a volume yet takes one from its counted area. Setting the old pair along
  // with it keeps the starting volume from counting as growth.
  if (volume == 0.0) {
    volume = c * std::pow(area > 0.0 ? area : kSmallestAreaFromVolume, gamma);
    oldVolume = volume;
    oldArea = area;
  }
  ScaleAreaFromVolume(c, gamma, area, volume);
}

void glacierclass::OldGlacierAreaFromVolume() {
  if (volume == 0.0) oldVolume = c * std::pow(std::max(oldArea, 0.0), gamma);
  ScaleAreaFromVolume(c, gamma, oldArea, oldVolume);
}

void glacierclass::ResetBands() {
  for (elevationbandclass& band : bands) band.ResetBand();
  cellsInBands = 0;
}

void glacierclass::BuildElevationBands() {
  // The new bands are empty, so the cells have to be assigned again after each build. A range of
  // 2000 to 3000 m in 4 bands gives steps of 250 m.
  FreeGlacierBands(bands);
  if (bandCount <= 0) return;
  const double width = (highest - lowest) / bandCount;
  bands.resize(static_cast<std::size_t>(bandCount));
  for (int i = 0; i < bandCount; ++i) {
    bands[i].lower = lowest + i * width;
    bands[i].upper = lowest + (i + 1) * width;
    bands[i].width = width;
  }
}

void glacierclass::AssignCellToBand(GlacierCell cell, double elevation) {
  const int n = static_cast<int>(bands.size());
  // The first band that fits takes the cell, so it lands in one band only. If lowest equals
  // highest, a cell at that elevation goes to band 0.
  for (int b = 0; b < n; ++b) {
    // Cells at or beyond the range go to the outermost bands.
    if (bands[b].BandContains(elevation) || (elevation >= highest && b == n - 1) || (elevation <= lowest && b == 0)) {
      bands[b].AppendCell(cell);
      ++cellsInBands;
      return;
    }
  }
}

double glacierclass::CountChangeableCells(double cells, const GlacierFractionGrids& grids) {
  double count = 0.0;
  for (elevationbandclass& band : bands) count += band.CountChangeableCells(cells, grids);
  return count;
}

std::pair<double, double> glacierclass::FractionPerIteration(const GlacierFractionGrids& grids) {
  return FractionPerIteration(cellsToChange, grids);
}

// Returns the share per cell and turn, and the number of turns it was divided by. Counting the
// cells also flags the ones that cannot change, which ChangeGlacierBands relies on.
std::pair<double, double> glacierclass::FractionPerIteration(double cells, const GlacierFractionGrids& grids) {
  const int n = static_cast<int>(bands.size());
  double weighted = 0.0, lowestBand = 0.0;
  for (int b = 0; b < n; ++b) {
    const double changeable = bands[b].CountChangeableCells(cells, grids);
    if (b == 0) lowestBand = changeable;
    // ChangeGlacierBands is called for k = 0 to n - 1 and works on bands 0 to k each time, so band
    // b gets n - b turns and the lowest band changes most.
    weighted += (n - b) * changeable;
  }
  // The extra turns of band 0 come with each of the n calls. Three bands with 4, 2 and 1
  // changeable cells and one extra turn give 12 + 4 + 1 + 12 = 29; a change of 2.9 cells is then
  // 0.1 per turn.
  weighted += extraWeightBand0 * lowestBand * n;
  // Without a changeable cell nothing can be placed: no share per cell.
  return {weighted > 0.0 ? cells / weighted : 0.0, weighted};
}

double glacierclass::ChangeGlacierBands(int k, double f, const GlacierFractionGrids& grids) {
  // Starts anew with each call, so the caller has to add up the returned rests over k.
  unplacedRemainder = 0.0;
  for (int i = 0; i <= k && i < static_cast<int>(bands.size()); ++i) {
    unplacedRemainder += bands[i].ChangeBandFractions(f, grids);
    if (i == 0)
      for (int extra = 0; extra < extraWeightBand0; ++extra) unplacedRemainder += bands[0].ChangeBandFractions(f, grids);
  }
  return unplacedRemainder;
}

// Swapping with an empty vector also gives the memory back, which clear() does not guarantee.
void FreeGlacierBands(std::vector<elevationbandclass>& bands) { std::vector<elevationbandclass>().swap(bands); }

GlacierInventory::GlacierInventory(DiagnosticsLog& log, const GlacierSettings& settings, const GlacierGridSet& grids)
    : log_(log), settings_(settings), grids_(grids) {}

// The pointer leads into glaciers_ and is no longer valid once AddGlacier appends a record.
glacierclass* GlacierInventory::Find(int code) {
  const auto it = index_.find(code);
  return it == index_.end() ? nullptr : &glaciers_[static_cast<std::size_t>(it->second)];
}

template <typename Visit>
void GlacierInventory::ForEachModelCell(Visit visit) const {
  // Rows and columns count from 1. The visits go row by row, which matters where a visit changes
  // grids that later cells read.
  for (int r = 1; r <= grids_.nrows; ++r) {
    int first = 1, last = grids_.ncols;
    if (grids_.columns != nullptr) {
      first = std::max(grids_.columns[r].first, 1);
      last = std::min(grids_.columns[r].last, grids_.ncols);
    }
    for (int c = first; c <= last; ++c)
      if (grids_.subbasin[r][c] != grids_.nodata) visit(r, c);
  }
}

glacierclass& GlacierInventory::AddGlacier(int code, double subbasinValue) {
  // The position is taken before the record is appended, so it equals the current size.
  index_[code] = static_cast<int>(glaciers_.size());
  glaciers_.emplace_back(code, settings_.numElevBands, settings_.extraWeightFactorBand0, CodeOf(subbasinValue),
                         settings_.vaScaling, settings_.vaExponent, 0.0, 0.0, settings_.cellsize);
  return glaciers_.back();
}

void GlacierInventory::GrowOldPair(glacierclass& glacier, double fraction) const {
  if (!(glacier.volume > 0.0)) return;
  const double cellArea = settings_.cellsize * settings_.cellsize;
  const double area = glacier.oldArea + cellArea / kSquareMetresPerKm2 * fraction;
  const double added = glacier.c * std::pow(std::max(area, 0.0), glacier.gamma) - glacier.oldVolume;
  glacier.oldVolume += added;
  glacier.volume += added;
  glacier.oldArea = area;
}

void GlacierInventory::ResetCounters(glacierclass& glacier) const {
  glacier.cellCount = 0;
  glacier.area = 0.0;
  glacier.lowest = kNoCellLowest;
  glacier.highest = kNoCellHighest;
}

void GlacierInventory::CheckGlacierSubbasin() {
  glaciers_.clear();
  index_.clear();
  if (!settings_.dynamic) return;
  const double cellArea = settings_.cellsize * settings_.cellsize;
  ForEachModelCell([&](int r, int c) {
    const double value = grids_.code[r][c];
    if (!(value > 0.0)) return;
    const int code = CodeOf(value);
    const double subbasin = grids_.subbasin[r][c];
    glacierclass* glacier = Find(code);
    if (glacier == nullptr) glacier = &AddGlacier(code, subbasin);
    // The record keeps the subbasin of its first cell; a later cell of the same code in another
    // subbasin stops the run.
    if (glacier->subbasin != CodeOf(subbasin)) {
      log_ << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n" << "glacier " << code
           << " is located in more than one subbasin:\n" << "First cell was found in subbasin " << glacier->subbasin
           << ",\n" << "whereas the cell in row " << r << " and col " << c << " belongs to subbasin " << subbasin
           << ".\nPlease make sure that each single glacier belongs to one specific subbasin only." << "[end-entry]";
      throw 84;
    }
    glacier->AddCellToGlacier(FirnTotal(r, c) == 0.0, grids_.fraction[r][c], grids_.elevation[r][c], cellArea);
  });
}

int GlacierInventory::NewCellCode(int r, int c) const {
  static constexpr int kNeighbours[8][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  // The four direct neighbours are tried before the diagonal ones, and only within the same
  // subbasin. Without a coded neighbour the cell starts a glacier with the highest code plus one,
  // or 1 if there is none.
  for (const auto& [dr, dc] : kNeighbours) {
    const int nr = r + dr, nc = c + dc;
    if (!Inside(nr, nc)) continue;
    if (grids_.code[nr][nc] > 0.0 && grids_.subbasin[nr][nc] == grids_.subbasin[r][c]) return CodeOf(grids_.code[nr][nc]);
  }
  return index_.empty() ? 1 : index_.rbegin()->first + 1;
}

// A negative code counts all glaciers. Besides counting, this gives cells newly marked as glacier
// their code, their first fraction and, where needed, a record.
void GlacierInventory::CountGlacierCells(int code, bool updateRange) {
  const double cellArea = settings_.cellsize * settings_.cellsize;
  const double newFraction = settings_.relSizeNewGlacier;
  ForEachModelCell([&](int r, int c) {
    const double value = grids_.code[r][c];
    if (!(value >= -1.0)) return;
    double& fraction = grids_.fraction[r][c];
    // Records are found anew for every cell: new glaciers grow the list.
    if (glacierclass* glacier = Find(CodeOf(value))) {
      if (code >= 0 && code != glacier->code) return;
      // The cell has a code but no fraction yet, so it enters with the size for new glaciers. Its
      // old code is set as well, so that SpreadLostGlacierBalance does not see a change of
      // glacier.
      if (fraction == grids_.nodata) {
        grids_.codeOld[r][c] = value;
        fraction = newFraction;
        glacier->AddCellToGlacier(updateRange, fraction, grids_.elevation[r][c], cellArea);
        GrowOldPair(*glacier, fraction);
      } else {
        glacier->AddCellToGlacier(updateRange, fraction, grids_.elevation[r][c], cellArea);
      }
      return;
    }
    int cellCode = CodeOf(value);
    if (value == -1.0) {
      cellCode = NewCellCode(r, c);
      // Written at once, so that neighbours visited later find this code and join the same
      // glacier.
      grids_.code[r][c] = cellCode;
    }
    grids_.codeOld[r][c] = cellCode;
    fraction = newFraction;
    glacierclass* glacier = Find(cellCode);
    if (glacier == nullptr) glacier = &AddGlacier(cellCode, grids_.subbasin[r][c]);
    // Has an effect when the cell joined a neighbour with a volume; a fresh record has volume 0
    // and is left alone.
    GrowOldPair(*glacier, fraction);
    glacier->AddCellToGlacier(FirnTotal(r, c) == 0.0, fraction, grids_.elevation[r][c], cellArea);
  });
}

bool GlacierInventory::IsEdgeCell(int r, int c, bool zeroFractionToo) const {
  const double fraction = grids_.fraction[r][c];
  // With zeroFractionToo only fractions from 0 up to 1 count here; negative ones go on to the
  // comparison with the neighbours. A full cell is an edge cell if a direct neighbour has another
  // code, while the border of the grid does not count.
  if (fraction < 1.0 && (!zeroFractionToo || fraction >= 0.0)) return true;
  const double code = grids_.code[r][c];
  return (r > 1 && grids_.code[r - 1][c] != code) || (c > 1 && grids_.code[r][c - 1] != code) ||
         (r < grids_.nrows && grids_.code[r + 1][c] != code) || (c < grids_.ncols && grids_.code[r][c + 1] != code);
}

void GlacierInventory::AssignCellsToBands(int code) {
  auto selected = [code](const glacierclass& glacier) { return code < 0 || glacier.code == code; };
  for (glacierclass& glacier : glaciers_)
    if (selected(glacier)) glacier.ResetBands();
  ForEachModelCell([&](int r, int c) {
    const double fraction = grids_.fraction[r][c];
    // The first round takes only firn-free edge cells that already hold ice.
    if (!(fraction > 0.0) || !(grids_.code[r][c] > 0.0) || !(FirnTotal(r, c) <= 0.0) || !IsEdgeCell(r, c, false)) return;
    glacierclass* glacier = Find(CodeOf(grids_.code[r][c]));
    if (glacier != nullptr && selected(*glacier)) glacier->AssignCellToBand({r, c}, grids_.elevation[r][c]);
  });
  // Candidate cells (fraction 0, set by GrowGlacier) join the bands of a
  // glacier that has band cells, so that it can grow into them; a glacier
  // without band cells takes every edge cell, fraction 0 included.
  std::set<int> withCells, without;
  // Sorted before the second round starts, since that round changes cellsInBands. No cell enters
  // twice: candidates have fraction 0, which the first round leaves out, and the fallback serves
  // glaciers with empty bands.
  for (const glacierclass& glacier : glaciers_)
    if (selected(glacier)) (glacier.cellsInBands > 0 ? withCells : without).insert(glacier.code);
  ForEachModelCell([&](int r, int c) {
    if (!(grids_.code[r][c] > 0.0)) return;
    const int cellCode = CodeOf(grids_.code[r][c]);
    glacierclass* glacier = Find(cellCode);
    if (glacier == nullptr) return;
    const bool candidate = withCells.count(cellCode) != 0 && grids_.fraction[r][c] == 0.0;
    const bool fallback = without.count(cellCode) != 0 && IsEdgeCell(r, c, true);
    if (candidate || fallback) glacier->AssignCellToBand({r, c}, grids_.elevation[r][c]);
  });
}

void GlacierInventory::GrowGlacier(int code) {
  glacierclass* glacier = Find(code);
  if (glacier == nullptr) return;
  glacier->ResetBands();
  static constexpr int kNeighbours[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
  // Passes 1 and 3 take cells without glacier next to firn-free glacier
  // cells, passes 2 and 4 any cell next to the glacier, with the firn.
  for (int pass = 1; pass <= 4; ++pass) {
    const bool withoutCode = pass == 1 || pass == 3;
    const bool zeroOnly = pass <= 2;
    bool added = false;
    ForEachModelCell([&](int r, int c) {
      const double fraction = grids_.fraction[r][c];
      // Passes 1 and 2 accept only fractions of exactly 0; passes 3 and 4 also take negative
      // values.
      if (zeroOnly ? fraction != 0.0 : !(fraction <= 0.0)) return;
      if (withoutCode && !(grids_.code[r][c] < 0.0)) return;
      for (const auto& [dr, dc] : kNeighbours) {
        const int nr = r + dr, nc = c + dc;
        if (!Inside(nr, nc) || grids_.subbasin[nr][nc] != grids_.subbasin[r][c]) continue;
        // Only full cells spread. Cells added in this pass have fraction 0, so one call grows the
        // glacier by a single ring.
        if (grids_.fraction[nr][nc] != 1.0 || grids_.code[nr][nc] != code) continue;
        if (withoutCode && !(FirnTotal(nr, nc) < kNoFirn)) continue;
        const double firn = withoutCode ? 0.0 : FirnTotal(nr, nc);
        grids_.fraction[r][c] = 0.0;
        grids_.code[r][c] = code;
        if (grids_.firnTotal != nullptr) grids_.firnTotal[r][c] = firn;
        if (grids_.firnLevels != nullptr && grids_.firnLevelCount > 0)
          for (int level = 0; level <= grids_.firnLevelCount; ++level)
            grids_.firnLevels[r][c][level] = firn / grids_.firnLevelCount;
        glacier->AssignCellToBand({r, c}, grids_.elevation[r][c]);
        added = true;
        break;
      }
    });
    // A later pass with looser conditions runs only if the earlier ones found no cell.
    if (added) return;
  }
}

void GlacierInventory::BalanceGlacierArea() {
  const double cellArea = settings_.cellsize * settings_.cellsize;
  const GlacierFractionGrids fractions = FractionGrids();
  for (glacierclass& glacier : glaciers_) {
    ResetCounters(glacier);
    // The volume starts from the old one before the count, since GrowOldPair raises both for new
    // cells; the balance is added afterwards.
    glacier.volume = glacier.oldVolume;
  }
  CountGlacierCells(-1, false);
  for (std::size_t i = 0; i < glaciers_.size(); ++i) {
    if (glaciers_[i].lowest != kNoCellLowest) continue;
    ResetCounters(glaciers_[i]);
    if (settings_.dynamic) CountGlacierCells(glaciers_[i].code, true);
  }
  for (glacierclass& glacier : glaciers_) glacier.BuildElevationBands();
  AssignCellsToBands(-1);

  ForEachModelCell([&](int r, int c) {
    const double fraction = grids_.fraction[r][c];
    if (!(fraction >= 0.0) || !(grids_.code[r][c] >= 0.0)) return;
    glacierclass* glacier = Find(CodeOf(grids_.code[r][c]));
    if (glacier == nullptr) return;
    // A balance gain of 850 mm on a half-covered cell gives 850 / 0.85 * 0.5 / 1000 = 0.5 m of ice
    // averaged over the cell.
    const double iceMetres = (grids_.balance[r][c] - grids_.balanceOld[r][c]) / kIceDensityRatio * fraction / 1000.0;
    glacier->AddToVolume(iceMetres * cellArea / kSquareMetresPerKm2);
  });
  log_ << "DEBUG: Glacierbalance\n" << "[end-entry]";

  for (std::size_t i = 0; i < glaciers_.size(); ++i) {
    // By position: recounting may append new glaciers to the list.
    glaciers_[i].GlacierAreaFromVolume();
    glaciers_[i].CellsToChange();
    // Kept aside because ResetCounters and the recounts below overwrite the area.
    const double scaledArea = glaciers_[i].area;
    double cells = glaciers_[i].cellsToChange;
    auto [share, weighted] = glaciers_[i].FractionPerIteration(fractions);
    log_ << "DEBUG: " << "Glacier:\t" << static_cast<long long>(i) << "\n" << "Old Volume:\t" << glaciers_[i].oldVolume
         << "\n" << "New Volume:\t" << glaciers_[i].volume << "\n" << "Old Area:\t" << glaciers_[i].oldArea << "\n"
         << "New Area:\t" << glaciers_[i].area << "\n" << "[end-entry]";
    for (int j = 0; std::fabs(cells) > kPlacementTolerance; ++j) {
      const double changeable = glaciers_[i].CountChangeableCells(cells, fractions);
      if (changeable > 0.0) {
        // The first round uses the share computed above. Later rounds need a new one, since both
        // the rest and the bands have changed.
        if (j > 0) std::tie(share, weighted) = glaciers_[i].FractionPerIteration(cells, fractions);
        log_ << "DEBUG: " << "number of cells to add: \t" << cells << "\n" << "number of changeable cells: \t"
             << changeable << "\n" << "fraction of cells to add per iteration: \t" << share << "[end-entry]";
        const int n = static_cast<int>(glaciers_[i].bands.size());
        if (n == 0) break;
        double left = 0.0;
        // The rising k gives lower bands more turns, matching the weights in FractionPerIteration.
        // The sum of the rests is what the next round has to place.
        for (int k = 0; k < n; ++k) left += glaciers_[i].ChangeGlacierBands(k, share, fractions);
        cells = left;
        if (std::fabs(cells) <= kPlacementTolerance) break;
      }
      ResetCounters(glaciers_[i]);
      // A positive rest needs new cells. A negative one needs none: the recount and the new bands
      // bring up edge cells further inside.
      if (cells > 0.0) {
        log_ << "DEBUG: " << "growing the glacier..." << "[end-entry]";
        GrowGlacier(glaciers_[i].code);
      } else {
        log_ << "DEBUG: " << "shrinking the glacier..." << "[end-entry]";
      }
      CountGlacierCells(glaciers_[i].code, false);
      if (glaciers_[i].lowest == kNoCellLowest) {
        ResetCounters(glaciers_[i]);
        CountGlacierCells(glaciers_[i].code, true);
      }
      glaciers_[i].BuildElevationBands();
      AssignCellsToBands(glaciers_[i].code);
      // The recount is for the range and the bands; the glacier's area stays
      // the scaled one that the cells are being moved to, or next year's
      // change would count this year's again.
      glaciers_[i].area = scaledArea;
      // The loop gives up after this many rounds; the rest stays unplaced, while the scaled area
      // is still carried over as the old one.
      if (j + 1 == kMaxBalanceIterations) {
        log_ << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove or "
                "add glacier areas for glacier"
             << static_cast<long long>(i) << "\n-----------------------------\n" << "[end-entry]";
        break;
      }
    }
    log_ << "DEBUG: " << "---------------------------------\n\n" << "[end-entry]";
    // The state reached now is the starting point for the next call, so each balance counts once.
    glaciers_[i].oldArea = glaciers_[i].area;
    glaciers_[i].oldVolume = glaciers_[i].volume;
  }
}

void GlacierInventory::SpreadLostGlacierBalance(int code) {
  if (!settings_.dynamic) return;
  auto glacierOf = [&](double value) -> glacierclass* {
    // Negative codes, and glaciers other than the one asked for, take no part.
    if (!(value >= 0.0)) return nullptr;
    glacierclass* glacier = Find(CodeOf(value));
    return glacier != nullptr && (code < 0 || glacier->code == code) ? glacier : nullptr;
  };
  for (glacierclass& glacier : glaciers_) {
    if (code >= 0 && glacier.code != code) continue;
    glacier.lostBalance = glacier.oldFractionSum = glacier.fractionSum = 0.0;
  }
  ForEachModelCell([&](int r, int c) {
    if (glacierclass* glacier = glacierOf(grids_.codeOld[r][c])) {
      const double oldFraction = grids_.fractionOld[r][c];
      const double balance = grids_.balance[r][c];
      // If the cell kept its glacier, only the lost fraction counts: from 0.8 to 0.5 with a
      // balance of 200 mm gives 60. If it changed or left the glacier, the whole old fraction
      // does. A cell that grew contributes a negative amount.
      glacier->lostBalance += grids_.code[r][c] == grids_.codeOld[r][c] ? (oldFraction - grids_.fraction[r][c]) * balance
                                                                         : oldFraction * balance;
      glacier->oldFractionSum += oldFraction;
    }
    if (glacierclass* glacier = glacierOf(grids_.code[r][c])) glacier->fractionSum += grids_.fraction[r][c];
  });
  // A loss of 60 over a fraction sum of 4 adds 15 mm to each cell; weighted with the fractions
  // this gives 60 again. Without any fraction left the share is 0.
  for (glacierclass& glacier : glaciers_)
    glacier.lostBalancePerFraction = glacier.fractionSum > 0.0 ? glacier.lostBalance / glacier.fractionSum : 0.0;
  ForEachModelCell([&](int r, int c) {
    if (glacierclass* glacier = glacierOf(grids_.code[r][c])) grids_.balance[r][c] += glacier->lostBalancePerFraction;
  });
}
