// The glacier shares of the subbasins and the soil water at the start of a
// run, as the run log reports it.

#include <algorithm>
#include <cstdio>
#include <string>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/exactsum.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

// Gathers how much of each subbasin is glacierised and writes the soil water in the column to the
// run log at the start and end of a run. The set-up chooses one glacier grid and keeps it in
// glacierGrid_, which the water report reads later; without it the report treats cells as
// ice-free. Process 0 adds up the shares from the whole grid and broadcasts them, while the water
// sums are built by the processes over their own rows and reduced to process 0. Both exchanges are
// collective, so the processes must take the same path up to them.
void unsatzonmodellklasse::SetUpGlacierShares() {
  const bool iceFirn = FindGrid("ice_firn") != 0;
  const bool massBalance = FindGrid("GlacierMassBalance") != 0;
  if (!iceFirn && !massBalance) return;
  GridPoolEntry* pool = GridPoolArray();
  int slot = 0;
  if (massBalance && FindGrid("GlacierizedCells") != 0) {
    slot = RequireGrid("GlacierizedCells");
    glacierSnowCover_ = FindGrid("SolidSnowStorage_onGlacier") != 0;
    glacierOldGrid_ = pool[RequireGrid("GlacierizedCellsOld")].data;
    const NamedOutput& sb2 = statisticsLines_[kSb2Statistics];
    // The suffix goes before the last dot so that the extension survives: a name such as sb2.txt
    // becomes sb2_immo.txt.
    const std::size_t dot = sb2.fileName.rfind('.');
    if (dot == std::string::npos) {
      log_ << "FATAL: the file name " << sb2.fileName << " of the SB_2 statistics has no extension to put "
           << "\"_immo\" before" << "[end-entry]";
      throw 103;
    }
    NamedOutput immobilised = sb2;
    immobilised.fileName.insert(dot, "_immo");
    CreateTable(glacierResizingStatistics_, immobilised, 5,
                "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ");
  } else {
    slot = RequireGrid("ice_firn");
  }
  glacierGrid_ = pool[slot].data;

  // Process 0 sums over every row of the grid; the others receive the sums.
  glacierShares_.assign(static_cast<std::size_t>(soilZoneCount_ + 1) * 3, 0.0);
  if (processNumber_ == 0) {
    const GridPoolEntry& entry = pool[slot];
    if (entry.firstRow > 1 || entry.lastRow < nrows_) {
      log_ << "FATAL: " << *entry.shortName << " does not hold every row on process 0, which " << moduleName_
           << " needs" << "[end-entry]";
      throw 33;
    }
    for (int r = 1; r <= nrows_; ++r) {
      for (int c = 1; c <= ncols_; ++c) {
        if (soilZoneGrid_[r][c] == nodata_) continue;
        // Three values per subbasin: a flag that some cell has ice, the sum of the ice shares and
        // the sum of the ice-free shares. Two cells with shares 0.3 and 0 give 1, 0.3 and 1.7. A
        // value of 0 or below counts as a whole ice-free cell.
        double* share = &glacierShares_[static_cast<std::size_t>(SubbasinOf(r, c)) * 3];
        const double g = glacierGrid_[r][c];
        if (g > 0.0) {
          share[0] = 1.0;
          share[1] += g;
          share[2] += 1.0 - g;
        } else {
          share[2] += 1.0;
        }
      }
    }
  }
  exchange::Barrier();
  // The vector was sized on every process before the summation, so the lengths agree here.
  exchange::Broadcast(glacierShares_.data(), static_cast<int>(glacierShares_.size()));
}

void unsatzonmodellklasse::LogStartOfRunWater() { LogSoilWater(false); }

void unsatzonmodellklasse::LogSoilWater(bool atEnd) {
  const SoilRecord* const table = soilTable_;
  const std::int32_t entries = std::max(table[0].code, 0);
  double** const soilTypes = GridPoolArray()[RequireGrid("soil_types")].data;
  // Water column in metres: two layers 0.1 m thick with contents 0.3 and 0.2 give 0.05, which the
  // control-point line reports as 50 mm. With saturated set, theta_sat replaces the current
  // content.
  const auto layerSum = [&](int r, int c, bool saturated) {
    const SoilRecord& soil = table[EntryIndexOf(soilTypes[r][c], entries)];
    double sum = 0.0;
    for (int k = 1; k <= soilLayerCount_; ++k)
      sum += (saturated ? soil.theta_sat[static_cast<std::size_t>(k)] : theta_[r][c][k]) *
             soil.thickness[static_cast<std::size_t>(k)];
    return sum;
  };
  // Rows can be narrowed further by the region grid, so both tests are needed for the control
  // point to be reported by its owner.
  const auto ownedByThisProcess = [&](int r, int c) {
    return r >= firstOwnRow_ && r <= lastOwnRow_ && c >= 1 && c <= ncols_ &&
           (processRegionGrid_ == nullptr || static_cast<int>(processRegionGrid_[r][c]) == processNumber_);
  };
  // The end of a run reports a run log it cannot append to; the start has
  // the log of the run's set-up to tell.
  const auto openRunLog = [&](int process) {
    const std::string name = "modell_" + std::to_string(process) + ".log";
    std::FILE* file = std::fopen(name.c_str(), "a+");
    if (file == nullptr && atEnd)
      log_ << "WARNING: log file " << name << " could not be opened; the soil water report is left out"
           << "[end-entry]";
    return CFile(file);
  };

  const int r0 = controlRow_, c0 = controlColumn_;
  if (r0 > 0 && ownedByThisProcess(r0, c0) && IsOwnSoilCell(r0, c0) &&
      EntryIndexOf(soilTypes[r0][c0], entries) != 0) {
    if (CFile file = openRunLog(processNumber_)) {
      const double water = 1000.0 * layerSum(r0, c0, false);
      if (atEnd)
        std::fprintf(file.get(), "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                     processNumber_, r0, c0, water);
      else
        std::fprintf(file.get(), "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n", r0,
                     c0, water);
    }
  }

  // A: water of the unglacierised shares, B: of the glacierised ones (held
  // at saturation); WA and WB their weights.
  ExactSum sums[4];
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnSoilCell(r, c) || !(soilZoneGrid_[r][c] > 0.0) || EntryIndexOf(soilTypes[r][c], entries) == 0)
        continue;
      // Clamping keeps a nodata or out-of-range share from giving a negative weight to either
      // part.
      const double g = glacierGrid_ != nullptr ? std::clamp(glacierGrid_[r][c], 0.0, 1.0) : 0.0;
      const double a = relCellArea_ != nullptr ? relCellArea_[r][c] : 1.0;
      sums[0] += (1.0 - g) * layerSum(r, c, false);
      sums[1] += g * layerSum(r, c, true);
      // With a cell area of 1 both weights grow by 1 whatever the ice share, so the two means
      // refer to the same cells and can be added for the overall mean. With g = 0.25 and a = 0.5
      // the weights grow by 0.625 and 0.875.
      sums[2] += (1.0 - g) * a + g;
      sums[3] += g * a + (1.0 - g);
    }
  }
  if (processCount_ > 1) exchange::ReduceExactSums(sums, 4, false);
  // The return has to follow the reduction, since the other processes must contribute their sums
  // first.
  if (processNumber_ != 0) return;
  const double water = sums[0].Value(), glacierWater = sums[1].Value();
  const double weights = sums[2].Value(), glacierWeights = sums[3].Value();
  // A zero weight means that no cell was counted; the mean is then reported as 0 instead of
  // dividing by zero.
  const double unglacierised = weights > 0.0 ? water / weights : 0.0;
  const double glacierised = glacierWeights > 0.0 ? glacierWater / glacierWeights : 0.0;
  const char* const when = atEnd ? "end" : "start";
  if (CFile file = openRunLog(0)) {
    std::fprintf(file.get(), "mean soil water content for all cells at model-%s: %lf m^3/m^2\n", when,
                 unglacierised + glacierised);
    std::fprintf(file.get(),
                 "mean soil water content for unglacierized or only partly unglacierized cells at model-%s: %lf "
                 "m^3/m^2\n",
                 when, unglacierised);
    std::fprintf(file.get(),
                 "mean soil water content for partly or completely glacierized cells at model-%s: %lf m^3/m^2\n",
                 when, glacierised);
  }
}
