// `defaultini::ReadSpinUp`: the [SpinUp] settings and the hydrologic response
// units (HRUs) the unsaturated-zone model computes during the SpinUp.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/textformat.h"

namespace {

const char* const kUnitsId = "HydrologicResponseUnits";
const char* const kUnitsFile = "All_HydrologicResponseUnits";
const char* const kMasterId = "MasterHydrologicResponseUnits";
const char* const kMasterFile = "Master_HydrologicResponseUnits";
const char* const kGridLineLabel = " error reading HRU defintions ";
// Keys have four digits per grid: classes 0..9999.
constexpr double kMaxClass = 9999.0;

struct ClassificationGrid {
  std::string id;
  double width = 0.0;
  bool squareRoot = false;  // spacing word containing "sqrt"; any other is linear
  double** values = nullptr;
};

// The first word of a rest of line, "" when there is none.
std::string FirstWord(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_first_of(blanks, begin) - begin);
}

// Numbers the keys in order of first appearance; the first cell of a key is
// its unit's master cell.
class UnitNumbering {
 public:
  explicit UnitNumbering(HruList& units) : units_(units) {}
  // The unit id of the key; a new unit marks the cell in the master grid.
  double Assign(const std::string& key, int row, int column, double** master) {
    const auto [it, added] = idOfKey_.try_emplace(key, static_cast<std::int64_t>(units_.size()));
    if (added) {
      units_.push_back({it->second, key, row, column, 0});
      master[row][column] = static_cast<double>(it->second);
    }
    return static_cast<double>(it->second);
  }

 private:
  HruList& units_;
  std::unordered_map<std::string, std::int64_t> idOfKey_;
};

}  // namespace

void defaultini::ReadSpinUp(std::int32_t& spinUpMode, std::int32_t& preSpinUp, std::int32_t& spinUpRunCount,
                            HruList& units) {
  log_ << "DEBUG: Creating HRUs" << "[end-entry]";
  spinUpMode = preSpinUp = spinUpRunCount = 0;
  units.assign(1, HydrologicResponseUnit{});
  processNumber_ = exchange::Rank();
  processCount_ = exchange::Size();
  // Plain names, not a structured binding: the lambda below captures them.
  const std::pair<int, int> heldRows = WholeOnRootRows();
  const int firstRow = heldRows.first;
  const int lastRow = heldRows.second;

  std::int32_t mode = 0, pre = 0, repeat = 0, gridLines = 0;
  std::vector<ClassificationGrid> grids;
  // The file is closed on every path, also when the section is absent or off.
  ReadFromControlFile("FATAL: Error opening ", [&](std::FILE* file) {
    if (!SeekSection("[SpinUp]", false)) return;
    std::string rest;
    ReadControlValue(file, "%d", mode, "SpinUp-switch not found", rest);
    if (mode == 0) return;
    // The repetition count may follow on the pre-SpinUp switch's line.
    if (std::fscanf(file, "%d", &pre) != 1) ControlFileKeyMissing("doTemperaturePreSpinUp not found", moduleName_);
    ReadControlValue(file, "%d", repeat, "repeatCnt not found", rest);
    ReadControlValue(file, "%d", gridLines, "numGrids not found", rest);
    // A negative count would build no grid and leave the output step without them.
    if (gridLines < 0) ControlFileKeyMissing("numGrids not found", moduleName_);
    for (int k = 0; k < gridLines; ++k) {
      ClassificationGrid grid;
      ReadControlValuePair(file, "%s%lf", grid.id, grid.width, kGridLineLabel, rest);
      const std::string spacing = FirstWord(rest);
      // Without a spacing word, or with a width that gives no classes.
      if (spacing.empty() || !(grid.width > 0.0) || !std::isfinite(grid.width))
        ControlFileKeyMissing(kGridLineLabel, moduleName_);
      grid.squareRoot = spacing.find("sqrt") != std::string::npos;
      const std::string bracketed = "[" + grid.id + "]";
      grid.values = GridPoolArray()[RequireOneOfThreeGrids(grid.id.c_str(), bracketed.c_str(), grid.id.c_str())].data;
      grids.push_back(std::move(grid));
    }
  });
  spinUpMode = mode;
  if (mode == 0) return;
  preSpinUp = pre;
  spinUpRunCount = repeat;

  GridPoolEntry* pool = GridPoolArray();
  processRegionGrid_ = pool[RequireGrid("MPIRegions")].data;
  stripDescriptorGrid_ = pool[RequireGrid("MPIHelper")].data;

  // A grid over the held rows, nodata everywhere, in the first free pool
  // entry: the numbering fills only the cells of the column ranges.
  auto registerNew = [&](const char* fileName, const char* id, const char* what) {
    const int slot = FirstFreeGridSlot(pool);
    if (slot >= kGridPoolFullSlot) {
      log_ << "FATAL: when trying to create " << what << " grid: no free grid found in memory (max position " << slot
           << ")" << "[end-entry]";
      throw 12;
    }
    double** grid = matrix(firstRow, lastRow, 1, ncols_, nrows_);
    for (int r = firstRow; r <= lastRow; ++r) std::fill(grid[r] + 1, grid[r] + ncols_ + 1, nodata_);
    try {
      RegisterGrid(slot, fileName, grid, nullptr, 0, id, 0, firstRow, lastRow);
    } catch (...) {
      FreeMatrix(grid, firstRow, lastRow, 1, ncols_);
      throw;
    }
    ++gridCount_;
    return slot;
  };

  int unitsSlot = 0;
  if (gridLines == 0) {
    unitsSlot = FindGrid(kUnitsId);
    if (unitsSlot == 0) {
      log_ << "FATAL: standard grid with identifier " << kUnitsId
           << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)" << "[end-entry]";
      throw 1030;
    }
  } else {
    unitsSlot = registerNew(kUnitsFile, kUnitsId, "HRU");
  }
  // The standard-grid form names the master grid's file by its identifier.
  const int masterSlot =
      gridLines == 0 ? registerNew(kMasterId, kMasterId, "HRUMaster") : registerNew(kMasterFile, kMasterId, "HRU");
  double** all = pool[unitsSlot].data;
  double** master = pool[masterSlot].data;
  double** zone = pool[1].data;
  double** regions = processRegionGrid_;
  const double nodata = nodata_;
  const double own = processNumber_;

  // Ids follow the scan order, so the loops stay on one thread. A failure is
  // shared before the gather, which no process may be left waiting in.
  UnitNumbering numbering(units);
  std::string key;
  std::int32_t failure = 0;
  try {
    if (gridLines == 0) {
      // The user's codes become ids. A unit's master is its first own basin
      // cell, so that each process finds the masters of its cells; the
      // other cells are no unit's.
      for (int r = std::max(firstOwnRow_, 1); r <= lastOwnRow_; ++r) {
        for (int c = std::max(rowColumnRange_[r].first, 1); c <= rowColumnRange_[r].last; ++c) {
          master[r][c] = nodata;
          if (zone[r][c] == nodata || (regions != nullptr && regions[r][c] != own)) {
            all[r][c] = nodata;
            continue;
          }
          all[r][c] = numbering.Assign(Format("%0.lf", all[r][c]), r, c, master);
        }
      }
    } else {
      for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = std::max(rowColumnRange_[r].first, 1); c <= rowColumnRange_[r].last; ++c) {
          all[r][c] = master[r][c] = nodata;
          key.clear();
          for (const ClassificationGrid& grid : grids) {
            // Only own basin cells: a classification grid holds no other
            // rows on process 0 either.
            if (zone[r][c] == nodata || regions[r][c] != own) break;
            const double v = grid.values[r][c];
            if (v == nodata) break;
            all[r][c] = 0.0;
            const double t = grid.squareRoot ? std::sqrt(std::fabs(v)) : v;
            const double unitClass = std::floor(t / grid.width);
            if (unitClass > kMaxClass) {
              log_ << "FATAL: Creating HRUs resulted in a re-classify result of " << unitClass << " for grid "
                   << grid.id << " at row=" << r << " and col=" << c
                   << ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 "
                      "spacing to reduce the amount of HRUs."
                   << "[end-entry]";
              throw 1031;
            }
            key += Format("%04.0lf", unitClass);
            key += '\'';
          }
          if (!key.empty()) all[r][c] = numbering.Assign(key, r, c, master);
        }
      }
    }
  } catch (int code) {
    failure = code;
  }
  if (exchange::IsMpiBuild()) {
    std::int64_t agreed = failure;
    exchange::ReduceToAll(&agreed, 1, exchange::Reduction::kMax);
    if (failure == 0) failure = static_cast<std::int32_t>(agreed);
  }
  if (failure != 0) throw failure;

  // The renumbered units go to the output directory in both forms: the
  // standard grid's own file holds the user's codes and is only read.
  const int slots[2] = {unitsSlot, masterSlot};
  const std::string names[2] = {kUnitsFile, *pool[masterSlot].fileName};
  if (!exchange::IsMpiBuild()) {
    for (int k = 0; k < 2; ++k)
      WriteGrid(names[k].c_str(), pool[slots[k]].data, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
    return;
  }
  for (int k = 0; k < 2; ++k) {
    const std::string name = names[k] + Format("_%03d", static_cast<int>(processNumber_));
    WriteGrid(name.c_str(), pool[slots[k]].data, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  }
  // A units grid read from the control file is held in strips: process 0
  // takes on the rows it lacks.
  for (int slot : slots) HoldWholeOnRoot(slot);
  if (processNumber_ == 0)
    for (int k = 0; k < 2; ++k)
      WriteGrid(names[k].c_str(), pool[slots[k]].data, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
}
