// The regression regions of the meteorological interpolation: the region
// grid (given or one region over the whole zone grid), the ranking of its
// codes with each region's centre, and per zone cell the weights of its own
// region and of up to two nearest foreign regions.
//
// The weights need whole grids, so process 0 computes them and hands the
// rows out by strips: the grids do not depend on the number of processes.

#include "control/regions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"

namespace {

// Highest code a region may carry. RankRegions sizes its code table from it and refuses a zone
// cell outside 1 to 32767, so a larger value costs memory on process 0.
constexpr std::int32_t kMaxRegionCode = 32767;
// Limit on distinct codes, not on the highest code: codes 5, 900 and 32000 count as three regions.
constexpr std::int32_t kMaxRegions = 30;
constexpr InputRange<double> kTransitionDistance{"transition distance", 0.0, HUGE_VAL};
constexpr char kDistanceLabel[] = "transition distance (if or if not using a region grid) ";

// Truncation of a non-negative distance in cells, held below the cap: a
// reach beyond the grid visits no more cells and must not overflow an int.
int CellReach(double cells, int cap) { return cells >= cap ? cap : static_cast<int>(cells); }

// The offsets are turned into doubles before squaring, so large ones cannot overflow an int. An
// offset of 3 rows and 4 columns gives 5.
double CellDistance(int rows, int columns) {
  const double r = rows, c = columns;
  return std::sqrt(r * r + c * c);
}

}  // namespace

// Weight of a cell's own region when one foreign region counts: 0.5 at distance 0, rising linearly
// to 1 at the radius. With radius 10 and nearest 4 it is 4 / 20 + 0.5 = 0.7. Both arguments are in
// cells, and the radius must be above 0.
double OwnRegionWeight(double nearest, double radius) {
  const double x = nearest / (2.0 * radius) + 0.5;
  return x > 1.0 ? 1.0 : std::max(0.5, x);
}

// Weights of a cell's own region and two foreign ones, all lengths in cells. Each starts as the
// reciprocal of a length: radius minus the smaller distance for the own region, radius plus its
// distance for a foreign one. With radius 10 and distances 4 and 6 these are 1/6, 1/14 and 1/16,
// so the own region leads. A common shift is then taken off and the rest scaled to a sum of 1.
RegionCellWeights ThreeRegionWeights(double radius, double toSecond, double toThird) {
  double p = radius - std::min(toSecond, toThird);
  double a = 1.0;
  if (p > 0.0) a = 1.0 / p;
  else p = 1.0;
  const double b = radius + toSecond > 0.0 ? 1.0 / (radius + toSecond) : 1.0;
  const double c = radius + toThird > 0.0 ? 1.0 / (radius + toThird) : 1.0;
  const double m = std::min({p, radius + toSecond, radius + toThird});
  // Whatever the cosine, s lies between 0.4 and 1.4, so the shift is at most 0.7 / radius. For a
  // positive p, which cannot exceed the radius, the own term is at least 1 / radius, so wa stays
  // positive and the sum is no zero divisor.
  const double s = 0.9 - 0.5 * std::cos(kRegionQuarterTurn * m / radius);
  const double shift = s / (2.0 * radius);
  const double wa = std::max(0.0, a - shift);
  const double wb = std::max(0.0, b - shift);
  const double wc = std::max(0.0, c - shift);
  const double sum = wa + wb + wc;
  RegionCellWeights w;
  w.own = wa / sum;
  w.second = wb / sum;
  // Rounding may lift the sum of two weights just above 1, which would make the remainder for the
  // third negative.
  if (w.own + w.second > 1.0) w.second = 1.0 - w.own;
  w.third = 1.0 - (w.own + w.second);
  return w;
}

// The order of steps matters: the ranking needs the region grid, the number of ranked regions
// decides which further grids are made, and the weights need all of them plus the transition
// distance. Only then can rows be handed out and the grids written.
void defaultini::SetUpRegressionRegions() {
  // Null pointers and zero positions mark grids that were not made; the later steps test for them,
  // so nothing from an earlier call may remain.
  regionGrid_ = weightGrid1_ = regionGrid2_ = weightGrid2_ = regionGrid3_ = weightGrid3_ = nullptr;
  regionPosition_ = weight1Position_ = region2Position_ = weight2Position_ = region3Position_ =
      weight3Position_ = 0;
  regionCount_ = maxRegionCode_ = 0;
  regionIndexByCode_.clear();
  regionTableStore_.clear();
  regionTable_ = nullptr;

  GridPoolEntry* pool = GridPoolArray();
  regionPosition_ = FindGrid("regression_regions");
  const bool regionsGiven = regionPosition_ != 0;
  if (regionsGiven) {
    regionGrid_ = pool[regionPosition_].data;
  } else {
    const std::string zoneFile = pool[1].fileName.value_or(std::string());
    regionGrid_ = NewRegionPoolGrid(InternFileName(zoneFile, "r1"), "regression_regions", regionPosition_);
    // Without a given region grid, each zone cell with data gets code 1. The ranking then finds a
    // single region and no second or third grids are made.
    double** const zone = pool[1].data;
    const int first = static_cast<int>(pool[regionPosition_].firstRow);
    const int last = static_cast<int>(pool[regionPosition_].lastRow);
    double** const regions = regionGrid_;
    const int ncols = ncols_;
    const double nodata = nodata_;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c) regions[r][c] = zone[r][c] != nodata ? 1.0 : nodata;
  }

  ReadTransitionDistance();
  RankRegions(regionPosition_);

  const std::string regionFile = pool[regionPosition_].fileName.value_or(std::string());
  weightGrid1_ = NewRegionPoolGrid(InternFileName(regionFile, regionFile.find('.') == std::string::npos ? "rw1" : "w1"), "regression_weights1", weight1Position_);
  // The number of regions is known only after RankRegions. With one region these pointers stay
  // null and the positions 0.
  if (regionCount_ >= 2) {
    regionGrid2_ = NewRegionPoolGrid(InternFileName(regionFile, "r2"), "regression_regions2", region2Position_);
    weightGrid2_ = NewRegionPoolGrid(InternFileName(regionFile, "w2"), "regression_weights2", weight2Position_);
  }
  if (regionCount_ >= 3) {
    regionGrid3_ = NewRegionPoolGrid(InternFileName(regionFile, "r3"), "regression_regions3", region3Position_);
    weightGrid3_ = NewRegionPoolGrid(InternFileName(regionFile, "w3"), "regression_weights3", weight3Position_);
  }

  GenerateRegionWeightGrids();

  ScatterGridStrips(weight1Position_, nullptr);
  ExchangeHaloStrips(weight1Position_, nullptr);
  WriteDerivedGridOnce(weight1Position_);
  for (const auto& [regions, weights] :
       {std::pair{region2Position_, weight2Position_}, std::pair{region3Position_, weight3Position_}}) {
    // Position 0 means that this pair was not made because there are too few regions.
    if (regions == 0) continue;
    for (int position : {regions, weights}) {
      ScatterGridStrips(position, nullptr);
      ExchangeHaloStrips(position, nullptr);
    }
    WriteDerivedGridOnce(regions);
    WriteDerivedGridOnce(weights);
  }
  // Made and written, the regions and weights are read only where own.
  const std::pair<double***, std::int32_t> made[] = {
      {&regionGrid_, regionsGiven ? 0 : regionPosition_},
      {&weightGrid1_, weight1Position_},
      {&regionGrid2_, region2Position_},
      {&weightGrid2_, weight2Position_}, {&regionGrid3_, region3Position_}, {&weightGrid3_, weight3Position_}};
  // A region grid that was given is listed with position 0, so its pointer is left as it is, and
  // pointers to grids never made stay null.
  for (const auto& [grid, position] : made)
    if (position != 0) *grid = KeepHeldRowsOnRoot(position);
}

// A grid over the rows this process holds (all on process 0, the halo row
// range elsewhere), nodata until it is filled, at the first free position.
double** defaultini::NewRegionPoolGrid(const std::string& fileName, const std::string& shortName,
                                       std::int32_t& position) {
  const int slot = FirstFreeGridSlot(GridPoolArray());
  if (slot >= kGridPoolFullSlot) {
    // The region grid's entry ends in a line break, the weight grids' not.
    log_ << "FATAL: no free grid found in memory (at position " << slot << ")"
         << (shortName == "regression_regions" ? "\n" : "") << "[end-entry]";
    throw 12;
  }
  // The position is handed back only once the grid exists; if making it throws, the caller's
  // position keeps its old value.
  double** grid = NewDerivedGrid(slot, fileName, shortName, HeldDerivedRows(), nodata_);
  position = slot;
  return grid;
}

void defaultini::ReadTransitionDistance() {
  ReadFromControlFile("FATAL: error opening ", [&](std::FILE* file) {
    SeekSection("[region_transition_distance]", true);
    std::string rest;
    ReadControlValue(file, "%lf", transitionDistance_, kDistanceLabel, rest);
    // 0 asks for no transition (it becomes 0.01); a negative distance is a
    // mistake, and nan or inf give no disc of cells.
    RequireInRange(log_, controlFileName_, "[region_transition_distance]", kTransitionDistance, transitionDistance_,
                   17);
  });
}

// Process 0 scans the whole grids; the others receive the result through ShareRegionRanking. Ranks
// run from 1 in ascending order of code, and entry 0 of the region table belongs to no region.
// Codes met in the order 7, 3, 12 end as 3 with rank 1, 7 with rank 2 and 12 with rank 3.
void defaultini::RankRegions(int regionPosition) {
  const GridPoolEntry* pool = GridPoolArray();
  if (processNumber_ == 0) {
    const std::string regionFile = pool[regionPosition].fileName.value_or(std::string());
    log_ << "ranking regions from " << regionFile << " for " << controlFileName_ << "[end-entry]";
    double** const zone = pool[1].data;
    double** const regions = pool[regionPosition].data;
    const double nodata = nodata_;

    // Sized for every valid code and one record beyond the limit.
    std::vector<std::int32_t> rankOfCode(static_cast<std::size_t>(kMaxRegionCode) + 1, 0);
    std::vector<std::int32_t> codeOfRank(static_cast<std::size_t>(kMaxRegions) + 1, 0);
    std::int32_t count = 0, highest = 0;
    for (int r = 1; r <= nrows_; ++r) {
      for (int c = 1; c <= ncols_; ++c) {
        // Cells outside the zone grid are passed over before their region value is looked at, so
        // they may hold anything.
        if (zone[r][c] == nodata) continue;
        const double value = regions[r][c];
        // Compared before truncating: NaN and huge values are no int.
        if (!(value >= 1.0 && value < kMaxRegionCode + 1.0)) {
          log_ << "FATAL: invalid region code in " << regionFile << "!\n (codes has to be between 1 and "
               << kMaxRegionCode << ")!\n" << "[end-entry]";
          throw 3;
        }
        const auto code = static_cast<std::int32_t>(value);
        if (rankOfCode[code] != 0) continue;
        // Tested before the count is raised, so the rank never runs past the end of codeOfRank;
        // the 31st distinct code stops the run.
        if (count == kMaxRegions) {
          log_ << "FATAL: too much zones in " << regionFile << ", (max. " << kMaxRegions << ")!\n"
               << "[end-entry]";
          throw 4;
        }
        rankOfCode[code] = ++count;
        codeOfRank[count] = code;
        highest = std::max(highest, code);
      }
    }
    if (count == 0) {
      log_ << "FATAL: all cells in the zone grid " << pool[1].fileName.value_or(std::string())
           << " are NODATA!" << "[end-entry]";
      throw 7;
    }
    // The zone ranking's bubble sort; the codes are distinct.
    for (bool exchanged = true; exchanged;) {
      exchanged = false;
      for (std::int32_t k = 1; k < count; ++k) {
        if (codeOfRank[k] <= codeOfRank[k + 1]) continue;
        std::swap(codeOfRank[k], codeOfRank[k + 1]);
        // Both tables change together, so that rankOfCode remains the inverse of codeOfRank after
        // each exchange.
        rankOfCode[codeOfRank[k]] = k;
        rankOfCode[codeOfRank[k + 1]] = k + 1;
        exchanged = true;
      }
    }
    regionCount_ = count;
    maxRegionCode_ = highest;
    // Cut after the highest code in use: codes 3, 7 and 12 leave 13 entries, with 0 for each code
    // that no region has.
    regionIndexByCode_.assign(rankOfCode.begin(), rankOfCode.begin() + highest + 1);

    // 64-bit sums: a large grid's row sums overflow 32 bits.
    std::vector<std::int64_t> rowSums(static_cast<std::size_t>(count) + 1, 0);
    std::vector<std::int64_t> columnSums(rowSums.size(), 0), cells(rowSums.size(), 0);
    for (int r = 1; r <= nrows_; ++r) {
      for (int c = 1; c <= ncols_; ++c) {
        if (zone[r][c] == nodata || regions[r][c] == nodata) continue;
        // The index is within the table because the first pass has checked the code of each zone
        // cell and raised the highest code to cover it.
        const std::int32_t rank = regionIndexByCode_[static_cast<std::size_t>(regions[r][c])];
        rowSums[rank] += r;
        columnSums[rank] += c;
        ++cells[rank];
      }
    }
    regionTableStore_.assign(static_cast<std::size_t>(count) + 1, RegionRecord{});
    for (std::int32_t k = 1; k <= count; ++k) {
      // A region can be without counted cells only if nodata itself equals its code; its record
      // then keeps its initial values instead of dividing by zero.
      if (cells[k] == 0) continue;
      RegionRecord& record = regionTableStore_[k];
      // The integer division drops the fraction, which meanRow keeps: rows 4, 5 and 5 give centre
      // row 4 and mean row 4.667.
      record.centreRow = static_cast<std::int32_t>(rowSums[k] / cells[k]);
      record.centreColumn = static_cast<std::int32_t>(columnSums[k] / cells[k]);
      record.meanRow = static_cast<double>(rowSums[k]) / static_cast<double>(cells[k]);
      record.meanColumn = static_cast<double>(columnSums[k]) / static_cast<double>(cells[k]);
      record.cellCount = static_cast<double>(cells[k]);
    }
  }
  if (processCount_ > 1) ShareRegionRanking();
  // Set last, because filling the store, here or in ShareRegionRanking, can move its memory.
  regionTable_ = regionTableStore_.data();
}

// All processes must come through here with the same sequence of exchange calls. The two sizes
// travel first, since the receivers size their tables from them.
void defaultini::ShareRegionRanking() {
  exchange::Barrier();
  std::int32_t sizes[2] = {regionCount_, maxRegionCode_};
  exchange::Broadcast(sizes, 2);
  exchange::Barrier();
  regionCount_ = sizes[0];
  maxRegionCode_ = sizes[1];
  const std::size_t records = static_cast<std::size_t>(regionCount_) + 1;
  if (processNumber_ != 0) {
    regionIndexByCode_.assign(static_cast<std::size_t>(maxRegionCode_) + 1, 0);
    regionTableStore_.assign(records, RegionRecord{});
  }
  exchange::Broadcast(regionIndexByCode_.data(), maxRegionCode_ + 1);
  // Field by field: the record's padding is no part of what travels.
  std::vector<std::int32_t> ints(2 * records);
  // Two integers and three doubles per record, with record 0 included: three regions make 8
  // integers and 12 doubles.
  std::vector<double> doubles(3 * records);
  for (std::size_t k = 0; k < records; ++k) {
    const RegionRecord& record = regionTableStore_[k];
    ints[2 * k] = record.centreRow;
    ints[2 * k + 1] = record.centreColumn;
    doubles[3 * k] = record.meanRow;
    doubles[3 * k + 1] = record.meanColumn;
    doubles[3 * k + 2] = record.cellCount;
  }
  exchange::Broadcast(ints.data(), static_cast<int>(ints.size()));
  exchange::Broadcast(doubles.data(), static_cast<int>(doubles.size()));
  for (std::size_t k = 0; k < records; ++k) {
    regionTableStore_[k] = RegionRecord{ints[2 * k], ints[2 * k + 1], doubles[3 * k], doubles[3 * k + 1],
                                        doubles[3 * k + 2]};
  }
}

// Fills the weight grids, and the grids of second and third regions, by searching a disc of cells
// around each zone cell for foreign codes. Runs on process 0, which holds all rows; the caller
// hands them out afterwards.
void defaultini::GenerateRegionWeightGrids() {
  if (processNumber_ != 0) return;
  // A radius of 0 would be a divisor in the weight functions.
  if (transitionDistance_ <= 0.0) transitionDistance_ = 0.01;
  // A distance of 2500 with a cell size of 1000 gives a radius of 2.5 cells and a reach of 2 rows.
  const double radius = transitionDistance_ / cellsize_;  // cells
  const int nrows = nrows_, ncols = ncols_;
  const int reach = CellReach(radius, nrows + ncols);
  const double nodata = nodata_;
  double** const zone = GridPoolArray()[1].data;
  double** const regions = regionGrid_;
  double** const weights1 = weightGrid1_;
  double** const regions2 = regionGrid2_;
  double** const weights2 = weightGrid2_;
  double** const regions3 = regionGrid3_;
  double** const weights3 = weightGrid3_;
  const int regionCount = regionCount_;
  const bool threeOrMore = regionCount >= 3;
  const ColumnRange* const ranges = rowColumnRange_;

  log_ << "generating region weight grids";
  // Also a region grid the user gave: its cells outside the zone grid are
  // no region.
#pragma omp parallel for schedule(runtime)
  for (int j = 1; j <= nrows; ++j)
    for (int k = 1; k <= ncols; ++k)
      if (zone[j][k] <= nodata) regions[j][k] = nodata;

#pragma omp parallel for schedule(runtime)
  // Each pass writes only its own row j and reads the region grid, which the loop before has
  // finished, so the rows may be computed in any order.
  for (int j = 1; j <= nrows; ++j) {
    const int firstColumn = ranges != nullptr ? std::max(ranges[j].first, 1) : 1;
    const int lastColumn = ranges != nullptr ? std::min(ranges[j].last, ncols) : ncols;
    for (int k = firstColumn; k <= lastColumn; ++k) {
      if (zone[j][k] <= nodata) {
        weights1[j][k] = nodata;
        if (regions2 != nullptr) regions2[j][k] = weights2[j][k] = nodata;
        if (regions3 != nullptr) regions3[j][k] = weights3[j][k] = nodata;
        continue;
      }
      // This must come before the search: with one region the second and third grids are null and
      // must not be written.
      if (regionCount == 1) {
        weights1[j][k] = 1.0;
        continue;
      }
      const double own = regions[j][k];
      // Starting at the radius means that a cell with no foreign region in reach gets an own
      // weight of exactly 1.
      double nearest1 = radius, nearest2 = radius, nearest3 = radius;
      // Codes start at 1, so 0 can stand for a region not found yet; it is also what the region
      // grids receive in that case.
      double region2 = 0.0, region3 = 0.0;
      int row2 = j, column2 = k, row3 = j, column3 = k;
      for (int i = std::max(1, j - reach); i <= std::min(nrows, j + reach); ++i) {
        const double di = j - i;
        // Half the width of the disc in row i: with radius 2.5 and two rows away, the root of 6.25
        // - 4 is 1.5, so one column to each side. The reach never exceeds the radius, which keeps
        // the root's argument from going negative.
        const int chord = CellReach(std::sqrt(radius * radius - di * di), ncols);
        for (int l = std::max(1, k - chord); l <= std::min(ncols, k + chord); ++l) {
          const double v = regions[i][l];
          if (v == own || v <= nodata) continue;
          // Whole cells only: a diagonal neighbour at 1.41 counts as 1, level with a direct one,
          // so the order of the scan settles such ties.
          const double d = std::trunc(CellDistance(j - i, k - l));
          if (region2 == 0.0) region2 = v;
          if (v == region2) {
            // Not greater: of equally near cells the later one counts.
            if (d <= nearest1) {
              nearest1 = nearest2 = d;
              row2 = i;
              column2 = l;
            }
          } else if (threeOrMore) {
            if (region3 == 0.0) region3 = v;
            if (v == region3) {
              if (d <= nearest3) {
                nearest3 = d;
                row3 = i;
                column3 = l;
              }
            } else if (nearest3 > nearest2) {
              // A further region displaces the third one only when strictly nearer: with the
              // second at 2 and the third at 5, one at 4 becomes the new third.
              if (d < nearest3) {
                region3 = v;
                nearest3 = d;
                row3 = i;
                column3 = l;
              }
            } else if (d < nearest2) {
              region2 = v;
              nearest2 = d;
              row2 = i;
              column2 = l;
            }
          }
        }
      }
      double weight1 = OwnRegionWeight(nearest1, radius);
      // With two regions the weights are complements: radius 2.5 and a nearest foreign cell at 1
      // give 0.7 and 0.3, and no foreign cell in reach gives 1 and 0.
      if (regionCount == 2) {
        weights2[j][k] = 1.0 - weight1;
      } else if (region3 == 0.0) {
        weights3[j][k] = 0.0;
        weights2[j][k] = region2 > 0.0 ? 1.0 - weight1 : 0.0;
      } else {
        // Recomputed from the remembered cells, because the distances compared in the search were
        // truncated; the weights here use the exact ones. They replace the own weight computed
        // above.
        const double toSecond = CellDistance(j - row2, k - column2);
        const double toThird = CellDistance(j - row3, k - column3);
        const RegionCellWeights w = ThreeRegionWeights(radius, toSecond, toThird);
        weight1 = w.own;
        weights2[j][k] = w.second;
        weights3[j][k] = w.third;
      }
      weights1[j][k] = weight1;
      regions2[j][k] = region2;
      if (threeOrMore) regions3[j][k] = region3;
    }
  }
  // One dot per row, written after the parallel loop so that its threads do not write to the log.
  for (int j = 1; j <= nrows; ++j) log_ << ".";
  log_ << "[end-entry]";
}
