// The soil column state of the unsaturated zone: its stacks and grids in
// the pool and their values at a fresh start.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "control/derived.h"
#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/strips.h"
#include "tables/soilrecord.h"
#include "unsatzone/soilcolumn.h"
#include "unsatzone/unsatzon.h"

// The row test comes first because held rows can lie outside the own ones and rowColumnRange_ is
// indexed by row. The fill loops of this class run over all held rows and rely on a false here to
// put nodata in cells that another process computes.
bool unsatzonmodellklasse::IsOwnSoilCell(int r, int c) const {
  if (r < firstOwnRow_ || r > lastOwnRow_) return false;
  if (rowColumnRange_ != nullptr && (c < rowColumnRange_[r].first || c > rowColumnRange_[r].last)) return false;
  return IsOwnBasinCell(soilZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c);
}

// Searches onward from the slot after the last one taken, or from firstStateSlot_ when none is.
// Nothing is reserved here: the caller has to register the grid and append the slot to stateSlots_
// before the next call, or the search starts at the same place again.
int unsatzonmodellklasse::NextStateSlot() {
  return FreeStateSlotFrom(stateSlots_.empty() ? firstStateSlot_ : stateSlots_.back() + 1);
}

// The grid goes into stateGrids_, which owns the memory, and its slot into stateSlots_.
// ReleaseColumnState works from these two lists, so a state grid made any other way would not be
// freed there.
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

// Creates a stack with its companion grid and registers both under one slot. A negative level
// count stands for soilLayerCount_, so TakeSoilLayerCount has to run first. Levels 1 to `levels`
// start at 0 in own soil cells and at nodata elsewhere; level 0 is not filled here, and a caller
// that needs it sets it itself.
double*** unsatzonmodellklasse::NewStateStack(const std::string& name, const std::string& fileName,
                                              std::int32_t writeCode, int levels) {
  if (levels < 0) levels = soilLayerCount_;
  const auto [first, last] = HeldRows();
  const int slot = NextStateSlot();
  // The companion grids of these stacks are read only by the aggregates
  // their write code asks for; without one they hold no rows.
  static constexpr const char* kAggregatedOnly[] = {
      "theta",      "geodetic_heads", "hydraulic_heads",          "Soil_Temperature_Stack",    "Soil_SE_Stack",
      "theta_Snow", "q_down_Snow",    "hydraulic_heads_Snow",     "geodetic_height_Snow",      "SnowDensity",
      "SnowLayerThickness",           "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow"};
  // The companion gets rows if a tens, hundreds or thousands digit of the write code is set or the
  // name is not in the list. "theta" with all three digits zero gets the empty row range 1 to 0,
  // while "q_down" with the same code gets a full grid.
  const WriteCodeDigits digits = SplitWriteCode(writeCode);
  const bool companion = digits.tens != 0 || digits.hundreds != 0 || digits.thousands != 0 ||
                         std::find(std::begin(kAggregatedOnly), std::end(kAggregatedOnly), name) == std::end(kAggregatedOnly);
  double** grid = companion ? matrix(first, last, 1, ncols_, nrows_) : matrix(1, 0, 1, ncols_, nrows_);
  stateGrids_.push_back(grid);
  double*** stack = Alloc3DMatrix(first, last, 1, ncols_, levels, nrows_);
  stateStacks_.push_back(stack);
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      const double value = IsOwnSoilCell(r, c) ? 0.0 : nodata_;
      // A companion without rows has no element to write to, so the test has to stay inside the
      // loop that also fills the stack.
      if (companion) grid[r][c] = value;
      for (int k = 1; k <= levels; ++k) stack[r][c][k] = value;
    }
  }
  RegisterGrid(slot, fileName, grid, stack, levels, name, writeCode, first, last);
  stateSlots_.push_back(slot);
  return stack;
}

// The pool slots are given up before the memory behind them is freed, so that no pool entry
// outlives its grid. HeldRows has to return the same range as at allocation, because the free
// calls take their bounds from it. With stateSlots_ empty, the next set-up starts again at
// firstStateSlot_.
void unsatzonmodellklasse::ReleaseColumnState() {
  ReleasePreSpinUpGrids(true);
  for (int slot : stateSlots_) ReleaseGrid(slot);
  stateSlots_.clear();
  const auto [first, last] = HeldRows();
  for (double*** stack : stateStacks_) Free3DMatrix(stack, first, last);
  // A companion grid without rows has no blocks to free.
  for (double** grid : stateGrids_) FreeMatrix(grid, first, last, 1, ncols_);
  stateStacks_.clear();
  stateGrids_.clear();
  theta_ = geodeticHeads_ = hydraulicHeads_ = nullptr;
  groundwaterDistance_ = groundwaterLevel_ = thetaAtGroundwater_ = baseflow_ = nullptr;
}

// Entry 0 of the soil table is a header whose code holds the number of entries; the soils are
// entries 1 to that number. A missing table or a count below 1 ends with code 33. The call also
// sets soilLayerCount_, which sizes the stacks, so it comes before any of them is created.
std::int32_t unsatzonmodellklasse::TakeSoilLayerCount() {
  SoilRecord* const table = soilTable_;
  const std::int32_t entries = table != nullptr ? std::max(table[0].code, 0) : 0;
  if (entries < 1) {
    log_ << "FATAL: " << moduleName_ << " needs a soil table" << "[end-entry]";
    throw 33;
  }
  // The soil table's reader gives every entry the same layer count.
  soilLayerCount_ = table[1].layers;
  // The header entry gets the layer count too, so it can be read there without picking a soil.
  table[0].layers = soilLayerCount_;
  return entries;
}

// The file read is the one named in the output line, so a run takes up its state from the same
// name under which the grid is registered. The grid exists and is registered before the read fills
// it.
double** unsatzonmodellklasse::ReadStateGrid(const std::string& name, const NamedOutput& output) {
  double** grid = NewStateGrid(name, output.fileName, output.code);
  // Every process gets its cells of the file into its strip.
  ReadGrid(output.fileName.c_str(), &grid, 0, false, true, 0.0, false, false, false, true);
  return grid;
}

// The stack is created first and keeps nodata in cells that are not own soil cells, since
// ReadLayerStackInto copies own cells only. The file must have exactly soilLayerCount_ levels.
double*** unsatzonmodellklasse::ReadStateStack(const std::string& name, const NamedOutput& output) {
  double*** const stack = NewStateStack(name, output.fileName, output.code);
  ReadLayerStackInto(output.fileName, stack, soilLayerCount_, " level, it must be ", "");
  return stack;
}

// Reads the file into a temporary stack, checks its level count and copies the own soil cells into
// `target`, which must have room for levels 0 to expectedLevels. The text arguments only shape the
// log message. The temporary stack is freed on both ways out, before the throw as well as after
// the copy.
void unsatzonmodellklasse::ReadLayerStackInto(const std::string& fileName, double*** target, int expectedLevels,
                                              const char* levelText, const char* levelTail, const char* heading) {
  double*** read = nullptr;
  const int levels = ReadStack(fileName.c_str(), &read, 0);
  // The rows the reader allocated: the own ones, all without a division.
  const bool divided = Division().regions != nullptr;
  // A process without own rows gets the range 1 to 0, so the copy loop does not run and the free
  // call receives the same empty range.
  const bool noRows = firstOwnRow_ < 1 || lastOwnRow_ < firstOwnRow_;
  const int readFirst = divided ? (noRows ? 1 : firstOwnRow_) : 1;
  const int readLast = divided ? (noRows ? 0 : lastOwnRow_) : nrows_;
  // The check precedes the copy because the loop below runs to the file's level count: a file with
  // 25 levels would write past a target of 20.
  if (levels != expectedLevels) {
    Free3DMatrix(read, readFirst, readLast);
    log_ << heading << fileName << " (there are " << levels << levelText
         << expectedLevels << levelTail << "[end-entry]";
    throw 13;
  }
  // Level 0 is copied as well, unlike in the fill of NewStateStack. It matters for the geodetic
  // heights, whose level 0 is used later for the boundary temperature and the column depth.
  for (int r = readFirst; r <= readLast; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (IsOwnSoilCell(r, c))
        for (int k = 0; k <= levels; ++k) target[r][c][k] = read[r][c][k];
  Free3DMatrix(read, readFirst, readLast);
}

// Creates the temperature grids but does not compute the lower boundary. That needs the geodetic
// heights, which a fresh start fills only later, so FillLowerBoundaryTemperature is a separate
// call.
void unsatzonmodellklasse::SetUpHeatState(bool fromFiles) {
  if (heat_.on <= 0) return;
  // An input grid of that name is the lower boundary as it stands.
  if (FindGrid("T_Lower_Boundary_Condition") == 0)
    lowerBoundaryTemperature_ = NewStateGrid("T_Lower_Boundary_Condition", "T_Lower_Boundary_Condition", 0);
  const NamedOutput& stack = heat_.outputs[kTemperatureStack];
  if (fromFiles) {
    soilTemperature_ = ReadStateStack("Soil_Temperature_Stack", stack);
  } else {
    soilTemperature_ = NewStateStack("Soil_Temperature_Stack", stack.fileName, stack.code);
    temperaturesPending_ = true;  // set from the air temperature at the first step begin
  }
}

// Must run after level 0 of the geodetic heights is set. The temperature is linear in that height:
// a base of 8, a lapse rate of -0.006 and a height of 500 give 8 - 3 = 5. Without a grid from
// SetUpHeatState it returns at once and leaves an input grid untouched.
void unsatzonmodellklasse::FillLowerBoundaryTemperature() {
  double** const grid = lowerBoundaryTemperature_;
  if (grid == nullptr) return;
  const auto [first, last] = HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols_; ++c)
      grid[r][c] = IsOwnSoilCell(r, c) ? heat_.lowBoundBase + heat_.lapseRate * geodeticHeads_[r][c][0] : nodata_;
  // The process number is padded to three digits, so process 3 writes
  // "T_Lower_Boundary_Condition_003" and the processes do not overwrite each other's file.
  char name[64];
  std::snprintf(name, sizeof name, "%s_%.03d", "T_Lower_Boundary_Condition", static_cast<int>(processNumber_));
  WriteGrid(name, grid, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
}

// The helper stack has eight levels whatever the soil column has. From files it therefore goes
// through ReadLayerStackInto with its own count, as ReadStateStack would demand soilLayerCount_
// levels.
void unsatzonmodellklasse::SetUpArcVegState(bool fromFiles) {
  if (arcVeg_.on <= 0) return;
  const auto& outputs = arcVeg_.outputs;
  constexpr int kHelperLevels = 8;
  const NamedOutput& excessIce = outputs[kExcessIceOutput];
  const NamedOutput& helper = outputs[kInundationHelperOutput];
  if (fromFiles) {
    excessIce_ = ReadStateStack("ExcessIceFactor", excessIce);
    double*** const stack = NewStateStack("AVINHLP", helper.fileName, helper.code, kHelperLevels);
    ReadLayerStackInto(helper.fileName, stack, kHelperLevels, " levels, but expected are ", " levels");
  } else {
    // NewStateStack leaves 0 in own soil cells, but here nodata marks a layer without a value. The
    // loop below therefore overwrites every held cell; ApplyIceWedges later passes the layers of
    // cells with a wedge on to be changed.
    excessIce_ = NewStateStack("ExcessIceFactor", excessIce.fileName, excessIce.code);
    const auto [first, last] = HeldRows();
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c)
        for (int k = 1; k <= soilLayerCount_; ++k) excessIce_[r][c][k] = nodata_;
    // The wedge depth grids are looked up only on this path, and RequireGrid is asked for them by
    // name. ApplyIceWedges uses the two pointers, so this branch has to run before it.
    GridPoolEntry* pool = GridPoolArray();
    iceWedgeUpper_ = pool[RequireGrid("IceWedgeUpperDepth")].data;
    iceWedgeLower_ = pool[RequireGrid("IceWedgeLowerDepth")].data;
    double*** const stack = NewStateStack("AVINHLP", helper.fileName, helper.code, kHelperLevels);
    // Level 0 needs its own loop because NewStateStack starts filling at level 1.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) stack[r][c][0] = IsOwnSoilCell(r, c) ? 0.0 : nodata_;
  }
  // Each number is the position of the grid's line in arcVeg_.outputs. The positions have gaps, so
  // a name and its number have to be moved together.
  const struct {
    const char* name;
    int output;
  } grids[] = {{"AVGDD", 1}, {"AVINMAX7DAVG", 2}, {"AVTDAVG", 4}, {"AVINDAVG", 5}, {"AVSNOWFREE", 6}};
  for (const auto& grid : grids) {
    const NamedOutput& output = outputs[static_cast<std::size_t>(grid.output)];
    if (fromFiles)
      ReadStateGrid(grid.name, output);
    else
      NewStateGrid(grid.name, output.fileName, output.code);
  }
}

// The order of calls matters: the layer count sizes the stacks, the geodetic heights feed the
// boundary temperature, and the result grids come last because they derive values from those
// heights. Pool slots are handed out in call order as well, so moving a line shifts the slots of
// the grids after it.
void unsatzonmodellklasse::ReadColumnState() {
  TakeSoilLayerCount();
  const auto& outputs = outputLines_;
  theta_ = ReadStateStack("theta", outputs[kThetaStack]);
  geodeticHeads_ = ReadStateStack("geodetic_heads", outputs[kGeodeticHeadStack]);
  hydraulicHeads_ = ReadStateStack("hydraulic_heads", outputs[kHydraulicHeadStack]);
  SetUpHeatState(true);
  FillLowerBoundaryTemperature();
  SetUpArcVegState(true);
  groundwaterDistance_ = ReadStateGrid("groundwater_distance", outputs[kGroundwaterDistanceGrid]);
  groundwaterLevel_ = ReadStateGrid("groundwater_level", outputs[kGroundwaterLevelGrid]);
  // Done directly after the read, before the level is used as a layer index.
  CheckStoredGroundwaterLevels(outputs[kGroundwaterLevelGrid].fileName);
  thetaAtGroundwater_ = ReadStateGrid("Theta_in_GWLEVEL", outputs[kThetaAtGroundwaterGrid]);
  baseflow_ = ReadStateGrid("baseflow", outputs[kBaseflowGrid]);
  if (pondParameter_ == 1) ReadStateGrid("ponding_storage", outputs[kPondingGrid]);
  RegisterResultGrids();
}

// The stored level indexes the column's layers in every step: a damaged
// file (a shifted header, nodata, a value beyond the layers) would make the
// soil step read outside its arrays. All processes end together, naming
// the first such cell with the value its owner holds.
void unsatzonmodellklasse::CheckStoredGroundwaterLevels(const std::string& fileName) {
  // Held as double so that the comparison below is made on the stored value, before any cut to an
  // integer.
  const double layers = soilLayerCount_;
  std::int64_t firstBad = INT64_MAX;  // row-major position of the first bad own cell
  for (int r = std::max(firstOwnRow_, 1); r <= std::min(lastOwnRow_, nrows_) && firstBad == INT64_MAX; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const double level = groundwaterLevel_[r][c];
      // The condition is written as a negated range so that NaN, for which every comparison is
      // false, counts as bad. Fractions are allowed: with 20 layers, 20.7 passes and is cut to
      // layer 20 when used as an index, while 21 and -0.5 are refused.
      if (IsOwnSoilCell(r, c) && !(level >= 0.0 && level < layers + 1.0)) {
        // Columns run from 1 to ncols_, so a factor of ncols_ + 1 keeps the position reversible.
        // With 100 columns, row 3 and column 7 give 3 * 101 + 7 = 310, and 310 / 101 and 310 % 101
        // return 3 and 7.
        firstBad = static_cast<std::int64_t>(r) * (ncols_ + 1) + c;
        break;
      }
    }
  // Every process has to reach this call, also one that found nothing and brings INT64_MAX. The
  // minimum is the first bad cell in row order, so all take the same branch afterwards.
  exchange::ReduceToAll(&firstBad, 1, exchange::Reduction::kMin);
  if (firstBad == INT64_MAX) return;
  const int r = static_cast<int>(firstBad / (ncols_ + 1)), c = static_cast<int>(firstBad % (ncols_ + 1));
  // Only the owner of the cell brings its value and the others bring 0, so the sum is the owner's
  // value on every process.
  double level = r >= firstOwnRow_ && r <= lastOwnRow_ && IsOwnSoilCell(r, c) ? groundwaterLevel_[r][c] : 0.0;
  if (processCount_ > 1) exchange::ReduceToAll(&level, 1, exchange::Reduction::kSum);
  log_ << "FATAL: the stored groundwater level " << level << " at row " << r << ", col " << c
       << " of " << fileName << " is no layer of the soil column (0 to " << soilLayerCount_ << ")" << "[end-entry]";
  throw 71;
}

// Creates the state stacks and grids, then builds each own column from its soil entry and a
// groundwater table. That table is the same number of layers for every cell, or with switch 2 the
// distance read for the cell.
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
    groundwaterDistance_ = ReadStateGrid("groundwater_distance", outputs[kGroundwaterDistanceGrid]);
    if (pondParameter_ == 1) ReadStateGrid("ponding_storage", outputs[kPondingGrid]);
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
  SetUpHeatState(false);
  SetUpArcVegState(false);
  baseflow_ = NewStateGrid("baseflow", outputs[kBaseflowGrid].fileName, outputs[kBaseflowGrid].code);
  groundwaterLevel_ = NewStateGrid("groundwater_level", outputs[kGroundwaterLevelGrid].fileName,
                                   outputs[kGroundwaterLevelGrid].code);
  thetaAtGroundwater_ = NewStateGrid("Theta_in_GWLEVEL", outputs[kThetaAtGroundwaterGrid].fileName,
                                     outputs[kThetaAtGroundwaterGrid].code);

  // One value for the whole area, worked out once outside the loop; it is not used when the table
  // comes from the file.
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
      // Index 0 means that there is no soil, which works because entry 0 of the table is the
      // header and not a soil.
      const std::int32_t entry = IsOwnSoilCell(r, c) ? EntryIndexOf(soilTypes[r][c], entries) : 0;
      if (entry == 0) {
        // Cells of other processes, and cells without a soil entry.
        groundwaterLevel_[r][c] = thetaAtGroundwater_[r][c] = groundwaterDistance_[r][c] = nodata_;
        for (int k = 1; k <= layers; ++k) geodetic[k] = theta[k] = heads[k] = nodata_;
        continue;
      }
      const SoilRecord& soil = table[entry];
      // Each step uses the one before: heights, then water contents in equilibrium with the table,
      // then heads from both, and last the scan that finds the table in the finished column. The
      // iterations touch only their own cell, so rows can run in parallel.
      soilcolumn::GeodeticHeights(soil, elevation[r][c], geodetic);
      // Taken before the scan result overwrites the same grid element. With a fresh table it is
      // just the initial value of the new grid, and tableFromFile tells the functions whether to
      // heed it.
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
  // Only now do the columns have the heights that the boundary temperature is derived from.
  FillLowerBoundaryTemperature();
  RegisterResultGrids();
}

// Last step of both set-ups. It needs the finished geodetic heights, and each condition that adds
// a grid moves the slots of the grids registered after it.
void unsatzonmodellklasse::RegisterResultGrids() {
  GridPoolEntry* pool = GridPoolArray();
  const auto& outputs = outputLines_;
  const auto fromLine = [&](const char* name, OutputLine line) {
    return NewStateGrid(name, outputs[line].fileName, outputs[line].code);
  };
  // Grids that are never written carry their own name as file name.
  const auto unwritten = [&](const std::string& name) { return NewStateGrid(name, name, 0); };
  NewStateStack("q_down", outputs[kDownwardFluxStack].fileName, outputs[kDownwardFluxStack].code);
  if (heat_.on > 0) {
    const NamedOutput& se = heat_.outputs[kSoilSeStack];
    NewStateStack("Soil_SE_Stack", se.fileName, se.code);
  }
  unwritten(std::string("q_down") + "ext");
  sb1Grid_ = fromLine("SB_1_grid", kSb1Grid);
  double** const meanTheta = unwritten("MeanThetaInRootZone");
  if (irrigationTable_ != nullptr) RegisterIrrigationGrids(meanTheta);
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
  // Stays null unless the heat model is on and both groundwater conductivity inputs are present;
  // the loop below takes the null pointer as the sign to skip it.
  double** columnDepth = nullptr;
  if (heat_.on > 0 && inputs_.groundwaterKx != nullptr && inputs_.groundwaterKy != nullptr)
    columnDepth = unwritten("frozenSoilInGroundwater");
  if (heat_.on > 0) {
    const NamedOutput& thaw = heat_.outputs[kThawDepthGrid];
    NewStateGrid("ThawDepthTMod", thaw.fileName, thaw.code);
  }
  double** drainageLevel = nullptr;
  double** drainageDepth = nullptr;
  // With drainage on, the pool must already hold "drainage_depth". The level grid is derived from
  // it below, cell by cell.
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
      // These two start at 0 in every held cell, also in those of other processes, which is why
      // the line stands before the own-cell test.
      tableExtern[r][c] = balance[r][c] = 0.0;
      if (columnDepth != nullptr) columnDepth[r][c] = nodata_;
      if (!IsOwnSoilCell(r, c)) continue;
      slopeRadians[r][c] = soilcolumn::SlopeRadians(slope[r][c]);
      const double* geodetic = geodeticHeads_[r][c];
      // An own cell without a soil entry has nodata in its layers, and a difference with nodata
      // would look like a real depth. Otherwise the depth is the height of level 0 less that of
      // the last level, such as 512 - 502 = 10.
      if (columnDepth != nullptr && geodetic[soilLayerCount_] != nodata_)
        columnDepth[r][c] = geodetic[0] - geodetic[soilLayerCount_];
      // A drainage depth below the column drains nothing (-1).
      if (drainageLevel != nullptr)
        drainageLevel[r][c] = soilcolumn::DrainageLevel(geodeticHeads_[r][c], soilLayerCount_, drainageDepth[r][c]);
    }
  }
}

// Does nothing for start switches 1 and 3. Otherwise SetUpArcVegState must have set the wedge
// pointers and the column state must be in place, since heights and water contents of the cells
// with a wedge are passed on to be changed.
void unsatzonmodellklasse::ApplyIceWedges() {
  if (arcVeg_.on <= 0 || startFromState_ == 1 || startFromState_ == 3) return;
  double** const soilTypes = GridPoolArray()[RequireGrid("soil_types")].data;
  const SoilRecord* const table = soilTable_;
  const std::int32_t entries = std::max(table[0].code, 0);
  if (lakeSwitch_ > 0 && lakeCodes_ != nullptr) {
    // Lakes carry no wedges. Cleared in every held row before the search, so
    // that no cell takes a lake's wedge as its neighbour's, whatever the row
    // order and the division.
    const std::pair<int, int> held = HeldRows();
    for (int r = held.first; r <= held.second; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (lakeCodes_[r][c] != nodata_) iceWedgeUpper_[r][c] = iceWedgeLower_[r][c] = nodata_;
  }
  // Only own rows are worked on, but the search gets the whole wedge grids and so can look at held
  // neighbour rows. Changes go to the cell's own column, which keeps the rows independent of each
  // other.
  const int first = firstOwnRow_, last = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      const std::int32_t entry = IsOwnSoilCell(r, c) ? EntryIndexOf(soilTypes[r][c], entries) : 0;
      if (entry == 0) continue;
      const std::optional<soilcolumn::IceWedge> wedge =
          soilcolumn::FindIceWedge(soilZoneGrid_, iceWedgeUpper_, iceWedgeLower_, nodata_, nrows_, ncols_, r, c);
      // An empty result means that no wedge was found for the cell, and its column stays as it was
      // set up.
      if (wedge)
        soilcolumn::ApplyIceWedge(table[entry], *wedge, nodata_, excessIce_[r][c], geodeticHeads_[r][c],
                                  theta_[r][c]);
    }
  }
}
