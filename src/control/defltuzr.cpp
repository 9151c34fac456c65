#include "control/defltuzr.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/inputrange.h"
#include "framework/zonestat.h"

namespace {

// Sub-steps of the soil, surface and groundwater models: at most one per
// second of the longest step, a day.
constexpr InputRange<std::int32_t> kGroundwaterSubsteps{"sub step counter", 1, 86400};

// The base refuses names above the path limit; this object takes the name of
// the command line whole and sets it after the base is built, so an overlong
// name ends the run where its file is opened, like any other name.
ModelObjectSettings BaseSettings(const std::string& controlFileName) {
  ModelObjectSettings settings;
  if (controlFileName.size() <= kMaxPathLength) settings.controlFileName = controlFileName;
  return settings;
}

template <typename T>
void ReleaseStorage(T& container) {
  T().swap(container);
}

}  // namespace

defaultini::defaultini(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFileName,
                       StatisticsRegistryEntry* statisticsRegistry, std::int32_t registryCapacity,
                       std::int32_t soilModelKind, GridPoolEntry** gridPool)
    : modelobject(log, BaseSettings(controlFileName)) {
  status = 0;
  try {
    log_ << "file defltuzr, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    controlFileName_ = controlFileName;
    SetModuleName("defaults");
    statisticsRegistry_ = statisticsRegistry;
    registryCapacity_ = registryCapacity;
    soilModelKind_ = soilModelKind;
    SetGridPool(gridPool);
    expandedName_.emplace();
    landuseLayerGrids_.assign(1, nullptr);
  } catch (int code) {
    status = code;
  } catch (const std::bad_alloc&) {
    status = 81;
  } catch (...) {
    status = 103;
  }
}

defaultini::~defaultini() { FreeHeldStorage(); }

void defaultini::FreePreprocessorBuffers(std::string& lineBuffer, std::string& readBuffer,
                                         std::string& setWord, std::string& equalsWord,
                                         std::string& spare, std::string& numberEnd) {
  for (std::string* buffer : {&lineBuffer, &readBuffer, &setWord, &equalsWord, &spare, &numberEnd})
    if (!buffer->empty()) ReleaseStorage(*buffer);
}

void defaultini::CompileControlFileSymbols(const std::string& source, std::string& destination) {
  controlFile_.reset();
  ::CompileControlFileSymbols(log_, source, destination);
}

std::string& defaultini::SubstituteSymbols(std::string& line, int lineNumber,
                                           const ControlSymbolTable& symbols, int count) {
  return ::SubstituteSymbols(log_, line, lineNumber, symbols, count);
}


void defaultini::ReadSoilTable(int soilModelKind) {
  soilTableStore_ = ::ReadSoilTable(*this, controlFile_.get(), soilModelKind);
  soilTable_ = soilTableStore_.data();
}

void defaultini::CopyDefaultsToApplication(ApplicationDefaults& out) {
  // 1: the buffer is gone after the first call; later calls hand over "".
  out.expandedControlFileName = expandedName_.value_or(std::string());
  // 3
  out.progressInterval = progressInterval_;
  out.stationWarningSwitch = stationWarningSwitch_;
  out.thirdOutputValue = thirdOutputValue_;
  out.minToIntEnd = minToIntEndMinutes_;
  out.timestepOption = timestepOption_;
  out.meteoInputCount = meteoInputCount_;
  out.latitude = latitude_;
  out.longitude = longitude_;
  out.referenceMeridian = referenceMeridian_;
  out.timeShift = timeShift_;
  out.meteoNames = meteoNames_;
  // Entry 0 of the codes is not a code.
  out.outputListCount = outputListCodes_.empty() ? 0 : static_cast<std::int32_t>(outputListCodes_.size()) - 1;
  out.outputListCodes = outputListCodes_;
  // 4
  out.gridCount = gridCount_;
  // 5
  out.zoneIndexByCode = zoneIndexByCode_;
  out.zoneTable = zoneTable_;
  out.rowColumnRange = rowColumnRange_;
  out.zoneCount = zoneCount_;
  out.maxZoneCode = maxZoneCode_;
  // 6
  out.regionIndexByCode = regionIndexByCode_.empty() ? nullptr : regionIndexByCode_.data();
  out.regionCount = regionCount_;
  out.maxRegionCode = maxRegionCode_;
  out.regionTable = regionTable_;
  // 7
  out.ncols = ncols_;
  out.nrows = nrows_;
  out.firstOwnRow = firstOwnRow_;
  out.lastOwnRow = lastOwnRow_;
  out.xllcorner = xllcorner_;
  out.yllcorner = yllcorner_;
  out.cellsize = cellsize_;
  out.nodata = nodata_;
  // 8
  out.startDate = startDate_;
  out.endDate = endDate_;
  // 9
  out.landuseTable = landuseTable_;
  out.soilTable = soilTable_;
  out.irrigationTable = soilModelKind_ == 2 ? irrigationTable_ : nullptr;
  out.multilayerLanduseTable = multilayerLanduseTable_;
  // 10
  out.writeAsciiGrids = writeAsciiGrids_;
  out.writeDoubleGrids = writeDoubleGrids_;
  out.writeNetcdfGrids = writeNetcdfGrids_;
  out.inputDirectory = inputDirectory_;
  out.outputDirectory = outputDirectory_;
  // 11
  out.processCellCounts = processCellCounts_;
  out.haloSendList = haloSendList_;
  out.haloReceiveList = haloReceiveList_;

  expandedName_.reset();
}

std::int32_t defaultini::ReadGroundwaterSubsteps() {
  const std::string name = controlFileName_;
  controlFile_.reset(std::fopen(name.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: Error opening " << name << "[end-entry]";
    throw 28;
  }
  if (!SeekSection("[soil_surface_groundwater_substeps]", false)) {
    groundwaterSubsteps_ = 1;
  } else if (std::fscanf(controlFile_.get(), "%d", &groundwaterSubsteps_) != 1) {
    controlFile_.reset();
    ControlFileKeyMissing("sub step counter from [soil_surface_groundwater_substeps] not found", moduleName_);
  } else {
    RequireInRange(log_, name, "[soil_surface_groundwater_substeps]", kGroundwaterSubsteps, groundwaterSubsteps_, 17);
  }
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << name << "[end-entry]";
    throw 11;
  }
  return groundwaterSubsteps_;
}

void defaultini::ReadFromControlFile(const char* openingText, const std::function<void(std::FILE*)>& read) {
  const std::string name = controlFileName_;
  controlFile_.reset(std::fopen(name.c_str(), "r"));
  if (!controlFile_) {
    log_ << openingText << name << "[end-entry]";
    throw 28;
  }
  try {
    read(controlFile_.get());
  } catch (...) {
    controlFile_.reset();
    throw;
  }
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << name << "[end-entry]";
    throw 11;
  }
}

void defaultini::Release() {
  if (phenologyStackPosition_ > 0) WritePhenologyEndStack(PoolFileName(phenologyStackPosition_) + "_End");
  FreeHeldStorage();
  modelobject::Release();
}

void defaultini::FreeHeldStorage() {
  ReleaseCoupling();
  ReleaseRiverLinks();
  ReleaseTables();
  ReleaseStorage(landuseLayerGrids_);
  ReleaseStorage(derivedWorkArrays_);
  ReleasePhenologyStack();
  if (!variableReadCodes_.empty()) ReleaseStorage(variableReadCodes_);
  ReleaseGridStatisticsObjects();
  ReleasePoolGrids();
  ReleaseRankings();
  ReleaseStorage(inputDirectory_);
  ReleaseStorage(outputDirectory_);
}

// Deleted without writing: the flush at the end of a run has written their
// lines, and a run that ended before its initialisation writes none.
void defaultini::ReleaseGridStatisticsObjects() {
  if (GridPoolEntry* pool = GridPoolArray(); pool != nullptr)
    for (int position = 1; position <= kGridPoolLastSlot; ++position) pool[position].zoneStatistics = nullptr;
  gridStatistics_.clear();
}

void defaultini::ReleaseRiverLinks() {
  ReleaseStorage(riverLinks_);
  ReleaseStorage(linkSendTable_);
  ReleaseStorage(linkReceiveTable_);
  ReleaseStorage(haloSendStore_);
  ReleaseStorage(haloReceiveStore_);
  ReleaseStorage(ownProcessCellCounts_);
  processHaloGrid_ = nullptr;
}

void defaultini::ReleaseTables() {
  multilayerLanduseTable_ = nullptr;
  multilayerTableOwner_.reset();
  // Entries go last to first, as the table readers built them.
  while (!landuseTableStore_.empty()) landuseTableStore_.pop_back();
  ReleaseStorage(landuseTableStore_);
  landuseTable_ = nullptr;
  while (!soilTableStore_.empty()) soilTableStore_.pop_back();
  ReleaseStorage(soilTableStore_);
  soilTable_ = nullptr;
  irrigationTable_ = nullptr;
  irrigationTableOwner_.reset();
}

void defaultini::ReleasePhenologyStack() {
  // The pool slots that show these stacks, or were bound to them, give them
  // up here: they are freed once, below.
  if (GridPoolEntry* pool = GridPoolArray(); pool != nullptr && !phenologyStack_.empty())
    for (int position = 1; position <= kGridPoolLastSlot; ++position)
      if (pool[position].stack != nullptr &&
          std::find(phenologyStack_.begin(), phenologyStack_.end(), pool[position].stack) != phenologyStack_.end())
        pool[position].stack = nullptr;
  // Each entry is a [row][column][level] stack over all rows.
  for (double*** stack : phenologyStack_) Free3DMatrix(stack, 1, nrows_);
  ReleaseStorage(phenologyStack_);
  phenologyStackPosition_ = 0;
}

void defaultini::WritePhenologyEndStack(const std::string& fileName) {
  // Every process keeps the lists of its own cells only, which it writes or
  // hands to process 0. Levels 0..phenologyLayerCount_: one more than there
  // are layers.
  WriteStack(fileName.c_str(), phenologyStack_.at(1), phenologyLayerCount_, writeAsciiGrids_, writeDoubleGrids_,
             writeNetcdfGrids_);
}

std::string defaultini::PoolFileName(int position) const {
  const GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr || position < 1 || position > kGridPoolLastSlot) return {};
  return pool[position].fileName.value_or(std::string());
}

void defaultini::ReleasePoolGrids() {
  GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr) return;
  // The zone statistics objects of positions 3.. come with the statistics
  // tables; until then no position has one.
  const int last = std::min(gridCount_ + 2, kGridPoolLastSlot);
  for (int position = 1; position <= last; ++position) {
    GridPoolEntry& entry = pool[position];
    if (entry.data != nullptr)
      FreeMatrix(entry.data, static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow), 1, ncols_);
    // Stacks are [row][column][level]; rows a process does not hold are null.
    if (entry.stack != nullptr) Free3DMatrix(entry.stack, 1, nrows_);
    FreeMatrix(entry.initialCopy, static_cast<int>(entry.firstRow), static_cast<int>(entry.lastRow), 1, ncols_);
    entry.initialCopy = nullptr;
    ReleaseGrid(position);
    entry.outputName.reset();
    entry.outputNameOwned = 0;
    ReleaseStorage(entry.statisticsFile);
  }
}

void defaultini::ReleaseRankings() {
  ReleaseStorage(rowColumnRangeStore_);
  rowColumnRange_ = nullptr;
  ReleaseStorage(zoneIndexStore_);
  zoneIndexByCode_ = nullptr;
  zoneTableOwner_.reset();
  zoneTable_ = nullptr;
  if (regionTable_ != nullptr) {
    ReleaseStorage(regionTableStore_);
    regionTable_ = nullptr;
    ReleaseStorage(regionIndexByCode_);
  }
}

