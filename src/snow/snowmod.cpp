/*
 * Sets up the snow model, answers which grids its method needs, and takes it down again. Construct
 * reads the snow section before it makes the snow tables and grids, since those settings steer
 * what is bound. Each grid sits in a SnowGrid record whose owned flag decides whether it is freed
 * here or only forgotten. Release and the destructor share FreeOwnedGrids; Release first saves the
 * glacier storages, while they still exist.
 */
#include "snow/snowmod.h"

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/multilayer.h"

schneemodellklasse::schneemodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                       StatisticsRegistryEntry* registry,
                                       std::int32_t registryCapacity,
                                       const std::string& sectionName,
                                       const SubmodelSettings& settings) try
    // The section is required: without it the run ends with 17.
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, true) {
  CaptureConstructionError(error, [&] { Construct(registry, registryCapacity); });
} catch (int code) {
  // The handler of a constructor's function try block rethrows at its end, so a failing base part
  // sets error and still throws. Failures inside Construct stop in the capture, and the destructor
  // can free what was made.
  error = code;
}

schneemodellklasse::~schneemodellklasse() { FreeOwnedGrids(false); }

void schneemodellklasse::Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  if (moduleOn_ == 0) return;

  log_ << "file " << "snowmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  if (const GridPoolEntry* pool = GridPoolArray()) elevation_ = pool[2].data;
  RankSoilModelZones(soilZoneGrid_, soilZones_, soilZoneIndex_, soilZoneCount_, soilZoneMaxCode_);
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist

  const MultilayerLanduseRecord* multilayer = multilayerLanduseTable_;
  // Record 1 is read only when record 0 has a code of at least 1. Slots count from 1, so 3 layers
  // need 4 entries.
  landuseLayerCount_ = multilayer != nullptr && multilayer[0].code >= 1 ? multilayer[1].layerCount : 1;
  if (landuseLayerCount_ < 1) landuseLayerCount_ = 1;
  landuseSlots_.assign(static_cast<std::size_t>(landuseLayerCount_) + 1, 0);

  moduleFirstRow_ = firstOwnRow_;
  moduleLastRow_ = lastOwnRow_;
  ReadSnowSection();
  CloseControlFile();
  if (constructionFault_ != nullptr) constructionFault_();

  CreateStatisticsTables(registry, registryCapacity);
  // Mean and half range: limits 1 and 2 give 1.5 and 0.5, so the factor is 1.5 on day 80 and peaks
  // at 2 near day 171.
  rmfSeason_ = {(rmfMin_ + rmfMax_) / 2.0, (rmfMax_ - rmfMin_) / 2.0, kSeasonFrequency, kSeasonPhase};
  // Must precede ReadGlacierSection: the glacier settings supply mean and amplitude, which this
  // line would reset to 0.
  iceFactorSeason_ = snowFactorSeason_ = {0.0, 0.0, kSeasonFrequency, kSeasonPhase};
  ReadGlacierSection(registry, registryCapacity);
  BindLanduseGrids();
  BindMethodGrids();
  RegisterSnowGrids();
  RegisterGlacierGrids();
  ReadPermafrostSection(registry, registryCapacity);

  if (t0r_ < t0_) {
    log_ << "ERROR: \n-----------------------------------------------------------------------\n"
         << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
         << "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
         << "-----------------------------------------------------------------------"
         << "[end-entry]";
    // With T0R 0 and T0 0.5, T0R becomes 0.5 and the run goes on.
    t0r_ = t0_;
  }
  // Release writes the storages only at a nonzero status, so a model released before SetQgArrays
  // writes none.
  status_ = 0;
  if (responseUnitSwitch_ != 0) {
    if (responseUnitGrid_ == nullptr) responseUnitGrid_ = GridPoolArray()[RequireGrid("HydrologicResponseUnits")].data;
    if (masterResponseUnitGrid_ == nullptr)
      masterResponseUnitGrid_ = GridPoolArray()[RequireGrid("MasterHydrologicResponseUnits")].data;
  }
}

bool schneemodellklasse::HasTemperatureGrids() const {
  const std::int32_t m = Method();
  return m == 5 || m == 6 || m == 7 || m == 11;
}

// Also decides through WholeOnRoot whether process 0 holds whole grids, so a method added here
// changes the allocation too.
bool schneemodellklasse::Redistributes() const {
  const std::int32_t m = Method();
  return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14;
}

// Independent of Redistributes: methods 10, 11 and 13 use the index without slides, 6, 8 and 12
// slide without it.
bool schneemodellklasse::UsesDepositionIndex() const {
  const std::int32_t m = Method();
  return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14;
}

// Lists the exceptions, so a new method number binds wind unless it is added here.
bool schneemodellklasse::BindsWind() const {
  const std::int32_t m = Method();
  return m != 1 && m != 8 && m != 9 && m != 10;
}

void schneemodellklasse::CheckGlacierSubbasin() {
  if (glacierInventory_) glacierInventory_->CheckGlacierSubbasin();
}
void schneemodellklasse::CountGlacierCells(int code, bool updateRange) {
  if (glacierInventory_) glacierInventory_->CountGlacierCells(code, updateRange);
}
void schneemodellklasse::AssignCellsToBands(int code) {
  if (glacierInventory_) glacierInventory_->AssignCellsToBands(code);
}
void schneemodellklasse::GrowGlacier(int code) {
  if (glacierInventory_) glacierInventory_->GrowGlacier(code);
}
void schneemodellklasse::BalanceGlacierArea() {
  if (glacierInventory_) glacierInventory_->BalanceGlacierArea();
}
void schneemodellklasse::SpreadLostGlacierBalance(int code) {
  if (glacierInventory_) glacierInventory_->SpreadLostGlacierBalance(code);
}

void schneemodellklasse::FreeOwnedGrids(bool releaseSlots) {
  auto free = [&](SnowGrid& grid) {
    if (grid.owned) FreeMatrix(grid.rows, grid.firstRow, grid.lastRow, 1, ncols_);
    if (grid.owned && releaseSlots && grid.slot > 0) ReleaseGrid(grid.slot);
    // Emptying the record makes a second call harmless, as when the destructor follows Release.
    grid = SnowGrid{};
  };
  for (SnowGrid& grid : grids_) free(grid);
  for (SnowGrid& grid : glacierGrids_) free(grid);
  if (firnStack_ != nullptr) Free3DMatrix(firnStack_, firnStackFirstRow_, firnStackLastRow_);
  firnStack_ = nullptr;
  // Only cleared, not freed; HasGlacierFractionGrid and HasPermafrost answer false from here on.
  glacierFraction_ = nullptr;
  snowFreeDays_ = snowCoverDays_ = thawCoefficient_ = thawDepth_ = rootDepth_ = nullptr;
}

void schneemodellklasse::Release() {
  // A section that cannot be written is raised once the rest is released.
  int failure = 0;
  if (moduleOn_ != 0 && status_ != 0) {
    try {
      WriteSnowStorage(true);
    } catch (int code) {
      failure = code;
    }
  }
  if (moduleOn_ != 0) {
    // The table goes first, because it reads the zone records, which stay in place until later.
    auto release = [](SnowStatistics& statistics) {
      if (statistics.table) statistics.table->Release();
      statistics.table.reset();
    };
    for (SnowStatistics& statistics : statistics_) release(statistics);
    for (SnowStatistics& statistics : glacierStatistics_) release(statistics);
    glacierInventory_.reset();
    // Swapping with an empty vector gives the memory back, which clear need not do.
    std::vector<double>().swap(qIceSlr_);
    std::vector<double>().swap(qFirnSlr_);
    std::vector<double>().swap(qSnowSlr_);
    std::vector<SubbasinGlacierShare>().swap(subbasinGlacierShare_);
    FreeOwnedGrids(true);
    // Without a name a repeated Release writes no second section.
    storageFileName_.clear();
  }
  teilmodellklasse::Release();
  if (failure != 0) throw failure;
}
