// `defaultini::RunDefaultsInitStep`: the staged initialisation, one step per
// call, in the order every later component relies on. Every process runs
// every step; the collective calls inside keep them in step.

#include <cmath>
#include <cstdio>
#include <string>

#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"

namespace {

constexpr std::int32_t kLastStep = 22;
constexpr std::int32_t kDoneCounter = kLastStep + 1;

// The lowest and highest ground on Earth, rounded outwards.
constexpr double kLowestElevation = -11000.0;  // m
constexpr double kHighestElevation = 9000.0;   // m

}  // namespace

void defaultini::OpenControlFile() {
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
}

void defaultini::CloseControlFile() {
  std::FILE* file = controlFile_.release();
  if (file != nullptr && std::fclose(file) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

template <typename Operation>
void defaultini::RunLabelled(const char* label, Operation operation) {
  log_ << label << "[end-entry]";
  operation();
  log_ << "...ok" << "[end-entry]";
}

void defaultini::CountRegisteredGrids() {
  // Grids that an operation registered behind the counted ones must be
  // counted too: release frees positions up to the count only.
  const GridPoolEntry* pool = GridPoolArray();
  while (gridCount_ + 3 <= kGridPoolLastSlot && pool[gridCount_ + 3].fileName.has_value()) ++gridCount_;
}

std::int32_t defaultini::RunDefaultsInitStep(bool& done) {
  done = false;
  if (stepCounter_ > kLastStep) {
    CloseControlFile();
    SetMarker(1);
    done = true;
    stepCounter_ = kDoneCounter;
    return stepCounter_;
  }
  switch (stepCounter_) {
    case 0: ExpandControlFile(); break;
    case 1:
      OpenControlFile();
      ReadStandardGrids();
      break;
    case 2:
      ReadModelTime();
      endKey_ = MinuteKeyOf(endDate_);
      break;
    case 3:
      ReadMultilayerLanduse(soilModelKind_);
      ReadLanduseTable(soilModelKind_);
      break;
    case 4: ReadSoilTable(soilModelKind_); break;
    case 5:
      irrigationSwitch_ = 0;
      ReadIrrigationTable(soilModelKind_);
      ReadRadiationCorrectionSwitch();
      CloseControlFile();
      break;
    case 6: LoadZoneAndElevationOnRoot(); break;
    case 7: DistributeZoneAndElevation(); break;
    case 8: LoadStandardAndVariableGrids(); break;
    case 9: {
      const int position = FindGrid("RelCellArea");
      relCellArea_ = position > 0 ? GridPoolArray()[position].data : nullptr;
      break;
    }
    case 10: MakeCellSizeGrids(); break;
    case 11: MakeCoordinateGrids(); break;
    case 12:
      elevationGrid_ = GridPoolArray()[2].data;
      maxElevation_ = GridMaximum(2);
      break;
    case 13: SetUpLanduseLayers(); break;
    case 14:
      // Single-layer runs renamed "landuse" to "landuse1" in step 13; the
      // layer grids tell whether a land-use grid was found.
      if (!landuseLayerGrids_.empty())
        RunLabelled("generateMultiLayerParameterGrids...",
                    [&] { generateMultiLayerParameterGrids(landuseLayerCount_); });
      break;
    case 15:
      if (irrigationSwitch_ != 0) {
        RunLabelled("check_irrig_Codes", [&] { CheckIrrigationCodes(FindGrid("irrigation_codes")); });
      } else {
        irrigationTable_ = nullptr;
        irrigationTableOwner_.reset();
      }
      break;
    case 16: RunLabelled("check_SOIL_Codes...", [&] { CheckSoilCodes(FindGrid("soil_types")); }); break;
    case 17:
      if (soilModelKind_ == 1) RunLabelled("make_nFK_kWert_and_Na...", [&] { MakeTopmodelSoilGrids(); });
      // Checked and read for the soil grids, the codes are read only where own.
      if (const int soil = FindGrid("soil_types"); soil != 0) {
        double** held = KeepHeldRowsOnRoot(soil);
        if (processNumber_ == 0) soilCodeGrid_ = held;
      }
      break;
    case 18: RunLabelled("make_Slope_and_Aspect...", [&] { MakeSlopeAndAspect(); }); break;
    case 19: RunLabelled("check_ice_firn_grid...", [&] { FindIceFirnGrid(); }); break;
    case 20: RunLabelled("MakeRegionWeightGrids...", [&] { SetUpRegressionRegions(); }); break;
    case 21: break;
    case 22:
      // Leaves the control file open; the final call closes it.
      RunLabelled("GetCouplingParameters...", [&] { ReadExternalCoupling(); });
      break;
  }
  CountRegisteredGrids();
  return ++stepCounter_;
}

void defaultini::ExpandControlFile() {
  // Process 0 writes the expanded copy; every process then reads it.
  expandedName_ = controlFileName_;
  if (exchange::Rank() == 0) {
    CompileControlFileSymbols(*expandedName_, controlFileName_);
    *expandedName_ = controlFileName_;
  } else {
    *expandedName_ += ".intern";
    controlFileName_ = *expandedName_;
  }
  exchange::Barrier();
  ReadOutputSettings();
  minToIntEndHours_ = minToIntEndMinutes_ / 60.0;
}

void defaultini::ReadWholeGridOnRoot(int position) {
  GridPoolEntry& entry = GridPoolArray()[position];
  const std::string fileName = entry.fileName.value_or(std::string());
  double** grid = nullptr;
  ReadGrid(fileName.c_str(), &grid, 0, true, true, 0.0, false, true, true, false);
  RegisterGrid(position, fileName, grid, nullptr, 0, entry.shortName.value_or(std::string()), entry.writecode, 1,
               nrows_);
}

void defaultini::LoadZoneAndElevationOnRoot() {
  zoneGrid_ = nullptr;
  elevationGrid_ = nullptr;
  relCellArea_ = nullptr;
  const bool root = processNumber_ == 0;
  if (root) ReadZoneGridHeader(ncols_, nrows_, xllcorner_, yllcorner_, cellsize_, nodata_);
  exchange::Broadcast(&ncols_, 1);
  exchange::Broadcast(&nrows_, 1);
  exchange::Broadcast(&xllcorner_, 1);
  exchange::Broadcast(&yllcorner_, 1);
  exchange::Broadcast(&cellsize_, 1);
  exchange::Broadcast(&nodata_, 1);
  if (root) {
    ReadWholeGridOnRoot(1);
    zoneGrid_ = GridPoolArray()[1].data;
    ReadWholeGridOnRoot(2);
    elevationGrid_ = GridPoolArray()[2].data;
    CheckElevationModel();
    const int riverLinks = FindGrid("river_links", true);
    if (riverLinks > 0) ReadWholeGridOnRoot(riverLinks);
  }
  // Every process notes them: each may write files (its own cells of a
  // binary stack, its copies of the response units).
  for (int position : {1, 2, FindGrid("river_links", true)})
    if (position > 0) RememberInputGrid(position, GridPoolArray()[position].fileName.value_or(std::string()));
  MakeMpiRegions(ownProcessCellCounts_, haloSendStore_, haloReceiveStore_, firstOwnRow_, lastOwnRow_);
  processCellCounts_ = &ownProcessCellCounts_;
  haloSendList_ = &haloSendStore_;
  haloReceiveList_ = &haloReceiveStore_;
  const GridPoolEntry* pool = GridPoolArray();
  processRegionGrid_ = pool[RequireGrid("MPIRegions")].data;
  stripDescriptorGrid_ = pool[RequireGrid("MPIHelper")].data;
}

void defaultini::CheckElevationModel() {
  // The header of the file just read: ncols, nrows, corner and cell size.
  const struct {
    double ncols, nrows, xllcorner, yllcorner, cellsize;
  } file{GridHeaderValue(1), GridHeaderValue(2), GridHeaderValue(3), GridHeaderValue(4), GridHeaderValue(5)};
  const GridPoolEntry* pool = GridPoolArray();
  const std::string elevationFile = pool[2].fileName.value_or(std::string());
  // A file that does not reach over the whole zone grid would be resampled
  // from its edge cells or from nodata; a quarter cell is left for rounding.
  const double slack = 0.25 * cellsize_;
  const bool covers = file.xllcorner <= std::floor(xllcorner_) + slack &&
                      file.yllcorner <= std::floor(yllcorner_) + slack &&
                      file.xllcorner + std::floor(file.ncols) * file.cellsize >= xllcorner_ + ncols_ * cellsize_ - slack &&
                      file.yllcorner + std::floor(file.nrows) * file.cellsize >= yllcorner_ + nrows_ * cellsize_ - slack;
  if (!covers) {
    // Corners in whole metres, as the grid reader compares them.
    auto metres = [](double x) {
      char text[64];
      std::snprintf(text, sizeof text, "%.0f", std::floor(x));
      return std::string(text);
    };
    log_ << "FATAL: the elevation model " << elevationFile << " (" << file.ncols << " x " << file.nrows
         << " cells of cellsize " << file.cellsize << " from " << metres(file.xllcorner) << ", "
         << metres(file.yllcorner) << ") does not cover the zone grid " << pool[1].fileName.value_or(std::string())
         << " (" << ncols_ << " x " << nrows_ << " cells of cellsize " << cellsize_ << " from " << metres(xllcorner_)
         << ", " << metres(yllcorner_) << ")" << "[end-entry]";
    throw 22;
  }
  for (int r = 1; r <= nrows_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      const double z = elevationGrid_[r][c];
      if (zoneGrid_[r][c] == nodata_) continue;
      // Every model that corrects by altitude reads the cell's elevation.
      if (z == nodata_) {
        log_ << "FATAL: elevation model " << elevationFile << ", row " << r << ", column " << c
             << ": nodata in a cell of subbasin " << zoneGrid_[r][c] << " of the zone grid "
             << pool[1].fileName.value_or(std::string()) << "; every cell of the zone grid needs an elevation"
             << "[end-entry]";
        throw 22;
      }
      if (z >= kLowestElevation && z <= kHighestElevation) continue;
      log_ << "FATAL: elevation model " << elevationFile << ", row " << r << ", column " << c << ": " << z
           << " is not an elevation between " << kLowestElevation << " and " << kHighestElevation << " m"
           << "[end-entry]";
      throw 22;
    }
  }
}

int defaultini::RiverLinkPosition() {
  return FindGrid("river_links", true) > 0 ? RequireGrid("river_links") : 0;
}

void defaultini::DistributeZoneAndElevation() {
  RankZones(GridPoolArray(), relCellArea_, ncols_, nrows_, nodata_);
  // The local programs hold the whole division on their one process.
  if (exchange::IsMpiBuild()) WriteProcessRegionGrid();
  const int riverLinks = RiverLinkPosition();
  std::vector<int> positions{1, 2};
  if (riverLinks > 0) positions.push_back(riverLinks);
  if (processNumber_ != 0) {
    const auto [firstRow, lastRow] = WholeOnRootRows();
    for (int position : positions) {
      GridPoolEntry& entry = GridPoolArray()[position];
      double** grid = matrix(firstRow, lastRow, 1, ncols_, nrows_);
      for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols_; ++c) grid[r][c] = nodata_;
      const std::string name = entry.shortName.value_or(std::string());
      RegisterGrid(position, name, grid, nullptr, 0, name, entry.writecode, firstRow, lastRow);
    }
    zoneGrid_ = GridPoolArray()[1].data;
    elevationGrid_ = GridPoolArray()[2].data;
  }
  for (int position : positions) {
    ScatterGridStrips(position, nullptr);
    ExchangeHaloStrips(position, nullptr);
  }
}

void defaultini::LoadStandardAndVariableGrids() {
  exchange::Barrier();
  LoadStandardGrids();
  log_ << "before reading variable grids" << processNumber_ << "[end-entry]";
  exchange::Barrier();
  ReadVariableGrids();
  const GridPoolEntry* pool = GridPoolArray();
  for (int position = 1; position <= gridCount_ + 2 && position <= kGridPoolLastSlot; ++position)
    if (pool[position].unitsDigit == 8) WriteGridOutputs(position, 1, 0);
}

void defaultini::SetUpLanduseLayers() {
  const int landuse = FindGrid("landuse");
  CheckLanduseCodes(landuse);
  if (landuse == 0) {
    std::vector<double**>().swap(landuseLayerGrids_);
    return;
  }
  // Checked, the codes are read only where own.
  double** held = KeepHeldRowsOnRoot(landuse);
  if (processNumber_ == 0) landuseLayerGrids_[0] = held;
  if (multilayerLanduseTable_ != nullptr) {
    MakeLanduseLayerGrids();
    landuseLayerCount_ = multilayerLanduseTable_[1].layerCount;
    return;
  }
  GridPoolEntry& entry = GridPoolArray()[landuse];
  landuseLayerGrids_.assign(2, entry.data);
  entry.shortName = "landuse1";
  landuseLayerCount_ = 1;
}
