// The soil column state of the unsaturated zone: its stacks and grids in
// the pool and their values at a fresh start.

#include <algorithm>
#include <utility>

#include "control/derived.h"
#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/strips.h"
#include "tables/soilrecord.h"
#include "unsatzone/soilcolumn.h"
#include "unsatzone/unsatzon.h"

bool unsatzonmodellklasse::IsOwnSoilCell(int r, int c) const {
  if (r < firstOwnRow_ || r > lastOwnRow_) return false;
  if (rowColumnRange_ != nullptr && (c < rowColumnRange_[r].first || c > rowColumnRange_[r].last)) return false;
  return IsOwnBasinCell(soilZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c);
}

int unsatzonmodellklasse::NextStateSlot() {
  return FreeStateSlotFrom(stateSlots_.empty() ? firstStateSlot_ : stateSlots_.back() + 1);
}

double** unsatzonmodellklasse::NewStateGrid(const std::string& name, const std::string& fileName,
                                            std::int32_t writeCode) {
  const auto [first, last] = HeldRows();
  const int slot = NextStateSlot();
  double** grid = NewPreparedGrid();
  stateGrids_.push_back(grid);
  RegisterGrid(slot, fileName, grid, nullptr, 0, name, writeCode, first, last);
  stateSlots_.push_back(slot);
  return grid;
}

double*** unsatzonmodellklasse::NewStateStack(const std::string& name, const std::string& fileName,
                                              std::int32_t writeCode) {
  const auto [first, last] = HeldRows();
  const int slot = NextStateSlot();
  double** grid = matrix(first, last, 1, ncols_, nrows_);
  stateGrids_.push_back(grid);
  double*** stack = Alloc3DMatrix(first, last, 1, ncols_, soilLayerCount_, nrows_);
  stateStacks_.push_back(stack);
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      const double value = IsOwnSoilCell(r, c) ? 0.0 : nodata_;
      grid[r][c] = value;
      for (int k = 1; k <= soilLayerCount_; ++k) stack[r][c][k] = value;
    }
  }
  RegisterGrid(slot, fileName, grid, stack, soilLayerCount_, name, writeCode, first, last);
  stateSlots_.push_back(slot);
  return stack;
}

void unsatzonmodellklasse::ReleaseColumnState() {
  for (int slot : stateSlots_) ReleaseGrid(slot);
  stateSlots_.clear();
  const auto [first, last] = HeldRows();
  for (double*** stack : stateStacks_) Free3DMatrix(stack, first, last);
  for (double** grid : stateGrids_) FreeMatrix(grid, first, last, 1, ncols_);
  stateStacks_.clear();
  stateGrids_.clear();
  theta_ = geodeticHeads_ = hydraulicHeads_ = nullptr;
  groundwaterDistance_ = groundwaterLevel_ = thetaAtGroundwater_ = baseflow_ = nullptr;
}

std::int32_t unsatzonmodellklasse::TakeSoilLayerCount() {
  SoilRecord* const table = soilTable_;
  const std::int32_t entries = table != nullptr ? std::max(table[0].code, 0) : 0;
  if (entries < 1) {
    log_ << "FATAL: " << moduleName_ << " needs a soil table" << "[end-entry]";
    throw 33;
  }
  // The soil table's reader gives every entry the same layer count.
  soilLayerCount_ = table[1].layers;
  table[0].layers = soilLayerCount_;
  return entries;
}

double** unsatzonmodellklasse::ReadStateGrid(const std::string& name, OutputLine line) {
  const NamedOutput& output = outputLines_[line];
  double** grid = NewStateGrid(name, output.fileName, output.code);
  // Process 0 keeps every row of the file; the others receive their cells.
  ReadGrid(output.fileName.c_str(), &grid, 0, false, true, 0.0, false, true, false, true);
  return grid;
}

double*** unsatzonmodellklasse::ReadStateStack(const std::string& name, OutputLine line) {
  const NamedOutput& output = outputLines_[line];
  double*** const stack = NewStateStack(name, output.fileName, output.code);
  ReadLayerStackInto(output.fileName, stack, " level, it must be ");
  return stack;
}

void unsatzonmodellklasse::ReadLayerStackInto(const std::string& fileName, double*** target,
                                              const char* levelText) {
  double*** read = nullptr;
  const int levels = ReadStack(fileName.c_str(), &read, 0);
  // The rows the reader allocated: the own ones, all without a division.
  const bool divided = Division().regions != nullptr;
  const bool noRows = firstOwnRow_ < 1 || lastOwnRow_ < firstOwnRow_;
  const int readFirst = divided ? (noRows ? 1 : firstOwnRow_) : 1;
  const int readLast = divided ? (noRows ? 0 : lastOwnRow_) : nrows_;
  if (levels != soilLayerCount_) {
    Free3DMatrix(read, readFirst, readLast);
    log_ << "FATAL: wrong number of levels in stack " << fileName << " (there are " << levels << levelText
         << soilLayerCount_ << "[end-entry]";
    throw 13;
  }
  for (int r = readFirst; r <= readLast; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (IsOwnSoilCell(r, c))
        for (int k = 0; k <= soilLayerCount_; ++k) target[r][c][k] = read[r][c][k];
  Free3DMatrix(read, readFirst, readLast);
}

void unsatzonmodellklasse::ReadColumnState() {
  TakeSoilLayerCount();
  theta_ = ReadStateStack("theta", kThetaStack);
  geodeticHeads_ = ReadStateStack("geodetic_heads", kGeodeticHeadStack);
  hydraulicHeads_ = ReadStateStack("hydraulic_heads", kHydraulicHeadStack);
  groundwaterDistance_ = ReadStateGrid("groundwater_distance", kGroundwaterDistanceGrid);
  groundwaterLevel_ = ReadStateGrid("groundwater_level", kGroundwaterLevelGrid);
  thetaAtGroundwater_ = ReadStateGrid("Theta_in_GWLEVEL", kThetaAtGroundwaterGrid);
  baseflow_ = ReadStateGrid("baseflow", kBaseflowGrid);
  if (pondParameter_ == 1) ReadStateGrid("ponding_storage", kPondingGrid);
  RegisterResultGrids();
}

void unsatzonmodellklasse::SetUpFreshColumnState() {
  GridPoolEntry* pool = GridPoolArray();
  double** const soilTypes = pool[RequireGrid("soil_types")].data;
  double** const elevation = pool[2].data;
  const std::int32_t entries = TakeSoilLayerCount();
  SoilRecord* const table = soilTable_;
  const int layers = soilLayerCount_;
  const auto& outputs = outputLines_;

  // Switch 2 starts from the groundwater table (and the ponded water) of the
  // files and sets the soil column in equilibrium with it.
  const bool tableFromFile = startFromState_ == 2;
  if (tableFromFile) {
    groundwaterDistance_ = ReadStateGrid("groundwater_distance", kGroundwaterDistanceGrid);
    if (pondParameter_ == 1) ReadStateGrid("ponding_storage", kPondingGrid);
  } else {
    groundwaterDistance_ = NewStateGrid("groundwater_distance", outputs[kGroundwaterDistanceGrid].fileName,
                                        outputs[kGroundwaterDistanceGrid].code);
    if (pondParameter_ == 1)
      NewStateGrid("ponding_storage", outputs[kPondingGrid].fileName, outputs[kPondingGrid].code);
  }
  geodeticHeads_ =
      NewStateStack("geodetic_heads", outputs[kGeodeticHeadStack].fileName, outputs[kGeodeticHeadStack].code);
  theta_ = NewStateStack("theta", outputs[kThetaStack].fileName, outputs[kThetaStack].code);
  hydraulicHeads_ =
      NewStateStack("hydraulic_heads", outputs[kHydraulicHeadStack].fileName, outputs[kHydraulicHeadStack].code);
  baseflow_ = NewStateGrid("baseflow", outputs[kBaseflowGrid].fileName, outputs[kBaseflowGrid].code);
  groundwaterLevel_ = NewStateGrid("groundwater_level", outputs[kGroundwaterLevelGrid].fileName,
                                   outputs[kGroundwaterLevelGrid].code);
  thetaAtGroundwater_ = NewStateGrid("Theta_in_GWLEVEL", outputs[kThetaAtGroundwaterGrid].fileName,
                                     outputs[kThetaAtGroundwaterGrid].code);

  const int initialLayers = soilcolumn::InitialGroundwaterLayers(layers, initialGroundwaterLevel_);
  // Plain names: clang does not let an OpenMP loop capture structured bindings.
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      double* geodetic = geodeticHeads_[r][c];
      double* theta = theta_[r][c];
      double* heads = hydraulicHeads_[r][c];
      const std::int32_t entry = IsOwnSoilCell(r, c) ? EntryIndexOf(soilTypes[r][c], entries) : 0;
      if (entry == 0) {
        // Cells of other processes, and cells without a soil entry.
        groundwaterLevel_[r][c] = thetaAtGroundwater_[r][c] = groundwaterDistance_[r][c] = nodata_;
        for (int k = 1; k <= layers; ++k) geodetic[k] = theta[k] = heads[k] = nodata_;
        continue;
      }
      const SoilRecord& soil = table[entry];
      soilcolumn::GeodeticHeights(soil, elevation[r][c], geodetic);
      const double distance = groundwaterDistance_[r][c];
      const int n =
          tableFromFile ? soilcolumn::GroundwaterLayersAtDistance(geodetic, layers, distance) : initialLayers;
      soilcolumn::EquilibriumContents(soil, n, geodetic, theta);
      soilcolumn::HydraulicHeads(soil, geodetic, theta, heads);
      const soilcolumn::GroundwaterTable gw =
          soilcolumn::ScanGroundwater(soil, geodetic, theta, tableFromFile, distance);
      groundwaterDistance_[r][c] = gw.distance;
      groundwaterLevel_[r][c] = gw.level;
      thetaAtGroundwater_[r][c] = gw.thetaAtLevel;
    }
  }
  RegisterResultGrids();
}

void unsatzonmodellklasse::RegisterResultGrids() {
  GridPoolEntry* pool = GridPoolArray();
  const auto& outputs = outputLines_;
  const auto fromLine = [&](const char* name, OutputLine line) {
    return NewStateGrid(name, outputs[line].fileName, outputs[line].code);
  };
  // Grids that are never written carry their own name as file name.
  const auto unwritten = [&](const std::string& name) { return NewStateGrid(name, name, 0); };
  NewStateStack("q_down", outputs[kDownwardFluxStack].fileName, outputs[kDownwardFluxStack].code);
  unwritten(std::string("q_down") + "ext");
  sb1Grid_ = fromLine("SB_1_grid", kSb1Grid);
  unwritten("MeanThetaInRootZone");
  double** const tableExtern = unwritten("GWTableExtern");
  double** const balance = unwritten("Balance");
  double** const slopeRadians = unwritten("tangens_beta");
  fromLine("SB_2_grid", kSb2Grid);
  fromLine("macropore_infiltration", kMacroporeGrid);
  if (moduleMethod_ == 3) fromLine("number_of_substeps", kSubstepsGrid);
  fromLine("ROOTgrid", kRootGrid);
  fromLine("groundwater_recharge", kRechargeGrid);
  fromLine("Capillar_Uprise", kCapillaryUpriseGrid);
  fromLine("Percolation", kPercolationGrid);
  fromLine("directflow", kDirectflowGrid);
  fromLine("interflow", kInterflowGrid);
  fromLine("infiltration_excess", kInfiltrationExcessGrid);
  unwritten("total_infiltration");
  fromLine("infiltration_saturation", kSaturationGrid);
  double** drainageLevel = nullptr;
  double** drainageDepth = nullptr;
  if (drainageParameter_ == 1) {
    drainageDepth = pool[RequireGrid("drainage_depth")].data;
    fromLine("drainage_flow", kDrainageGrid);
    drainageLevel = unwritten("drainage_level");
  }

  double** const slope = pool[RequireGrid("slope_angle")].data;
  // Plain names: clang does not let an OpenMP loop capture structured bindings.
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      tableExtern[r][c] = balance[r][c] = 0.0;
      if (!IsOwnSoilCell(r, c)) continue;
      slopeRadians[r][c] = soilcolumn::SlopeRadians(slope[r][c]);
      // A drainage depth below the column drains nothing (-1).
      if (drainageLevel != nullptr)
        drainageLevel[r][c] = soilcolumn::DrainageLevel(geodeticHeads_[r][c], soilLayerCount_, drainageDepth[r][c]);
    }
  }
}
