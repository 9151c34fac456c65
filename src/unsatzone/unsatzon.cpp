/*
 * Builds, connects and releases the unsaturated-zone module. The constructor runs Construct, which
 * stops early when the module is off; otherwise it ranks the subbasins, reads the settings
 * sections and ends with ConstructionHooks, whose steps look up input grids, set up the soil
 * column and bind further grids in a fixed order. Failures found here travel as thrown integer
 * codes. Release and the destructor both free the tracers, the exchange data and the column state.
 */
#include "unsatzone/unsatzon.h"

#include <algorithm>
#include <new>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/multilayer.h"
#include "tables/soilrecord.h"
#include "unsatzone/richards.h"
#include "unsatzone/rowworker.h"

namespace {

// Where an allocation of the constructor fails.
constexpr int kConstructionAllocation = 1;

}  // namespace

unsatzonmodellklasse::unsatzonmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                           StatisticsRegistryEntry* registry,
                                           std::int32_t registryCapacity,
                                           const std::string& sectionName, std::int32_t subStepCount,
                                           const RiverLinkLists& riverLinks,
                                           const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false),
      soilModelZones_{settings.zoneTable, settings.zoneIndexByCode, settings.zoneCount, settings.maxZoneCode},
      riverLinks_(riverLinks),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  subStepCount_ = subStepCount;
  CaptureConstructionError(error, [&] {
    try {
      Construct();
    } catch (const std::bad_alloc&) {
      AllocationError(kConstructionAllocation);
    }
  });
} catch (int code) {
  // Only the parameter may be used here, since bases and members are already destroyed. A
  // constructor's function try block rethrows at its end, so the code also leaves as an exception
  // once error is set.
  error = code;
}

unsatzonmodellklasse::~unsatzonmodellklasse() {
  // Passing false drops the buffered point rows, whereas Release writes them.
  ReleaseUnsatTracers(false);
  ReleaseReinfiltrationCells();
  ReleaseRiverExchange();
  ReleaseGroundwaterExchange();
  ReleaseColumnState();
}

void unsatzonmodellklasse::Construct() {
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  // Leaving here keeps the domain's zone table in soilModelZones_ and the settings at their
  // defaults, which is why several getters test moduleOn_ first.
  if (moduleOn_ == 0) return;

  log_ << "file " << "unsatzon" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  haloRows_ = HaloRowRange(firstOwnRow_, lastOwnRow_, nrows_);
  const MultilayerLanduseRecord* multilayer = multilayerLanduseTable_;
  // Entry 0 must have a code of at least 1 before entry 1 is read. A null table, an empty one or a
  // count below 1 ends as one layer.
  landuseLayerCount_ = multilayer != nullptr && multilayer[0].code >= 1 ? multilayer[1].layerCount : 1;
  if (landuseLayerCount_ < 1) landuseLayerCount_ = 1;
  RankSubbasins();

  ReadModelSection();
  CheckControlPointAndMethod();
  ReadSubbasinTable();
  ReadStorageLines();
  if (constructionFault_ != nullptr) constructionFault_();
  ReadOtherSections();
  ConstructionHooks();
}

void unsatzonmodellklasse::RankSubbasins() {
  RankSoilModelZones(soilZoneGrid_, soilZones_, soilZoneIndex_, soilZoneCount_, soilZoneMaxCode_);
  // The view takes raw pointers to arrays this object owns, so it must be renewed whenever they
  // are replaced.
  soilModelZones_ = {soilZones_.get(), soilZoneIndex_.get(), soilZoneCount_, soilZoneMaxCode_};
}

void unsatzonmodellklasse::ConstructionHooks() {
  LookUpInputGrids();
  CreateStatisticsTables();
  if (pondParameter_ == 1) ScalePondingCapacity();
  // Has to come before the column set-up, which registers its entries from this slot on.
  FindFirstStateSlot();
  // Switch 2 takes the fresh path as 0 does; that path then reads the groundwater table from the
  // file.
  if (startFromState_ == 1 || startFromState_ == 3)
    ReadColumnState();
  else
    SetUpFreshColumnState();
  LookUpSiltingUpAndColmationGrids();
  CreateDrainageAndPondTables();
  InitUnsatLakes("[lake_model]");
  ApplyIceWedges();
  CreateControlPointFiles();
  BuildOptionTags();
  if (heat_.on > 0) AdaptSoilTableForHeat();
  SetUpGlacierShares();
  LogStartOfRunWater();
  if (responseUnitSwitch_ != 0) {
    // A grid that is already bound is kept; only a null one is looked up.
    if (responseUnitGrid_ == nullptr) responseUnitGrid_ = GridPoolArray()[RequireGrid("HydrologicResponseUnits")].data;
    if (masterResponseUnitGrid_ == nullptr)
      masterResponseUnitGrid_ = GridPoolArray()[RequireGrid("MasterHydrologicResponseUnits")].data;
  }
  ReadLayeredSnowModel();
  if (layeredSnow_.on > 0) {
    ReadLayeredSnowProperties();
    BindLayeredSnowGrids();
  }
  BindFieldCapacityGrids();
  BindRelativeMoistureGrid();
  if (arcVeg_.on > 0) BindArcVegInputs();
}

// Every process must call this, since all of them meet at the barriers. It must run only once:
// 0.05 m becomes 50 mm, and a second run would make that 50000.
void unsatzonmodellklasse::ScalePondingCapacity() {
  const int slot = RequireGrid("max_ponding_storage");
  double** const capacity = GridPoolArray()[slot].data;
  // Process 0 holds every row of a control-file grid: it turns metres into
  // millimetres once and hands each process its strips.
  if (processNumber_ == 0) {
    for (int r = 1; r <= nrows_; ++r) {
      // Without a column range the whole row is scaled; the clamp to 1 keeps column 0 out.
      const int first = rowColumnRange_ != nullptr ? std::max(rowColumnRange_[r].first, 1) : 1;
      const int last = rowColumnRange_ != nullptr ? rowColumnRange_[r].last : ncols_;
      for (int c = first; c <= last; ++c)
        if (soilZoneGrid_[r][c] != nodata_) capacity[r][c] *= 1000.0;
    }
  }
  exchange::Barrier();
  ScatterGridStrips(slot, nullptr);
  exchange::Barrier();
}

void unsatzonmodellklasse::FindFirstStateSlot() { firstStateSlot_ = FreeStateSlotFrom(1); }

// Only searches and claims nothing, so two calls without a registration in between return the same
// slot. A start below 1 is raised to 1, so slot 0 is never returned.
int unsatzonmodellklasse::FreeStateSlotFrom(int first, const char* failureText) {
  // Slots without a short name are free for this module even when an
  // earlier component left a file name in them.
  const GridPoolEntry* pool = GridPoolArray();
  for (int slot = std::max(first, 1); slot <= kGridPoolLastSlot; ++slot)
    if (!pool[slot].shortName || pool[slot].shortName->empty()) return slot;
  log_ << failureText << kGridPoolFullSlot << ")!" << "[end-entry]";
  throw 12;
}

void unsatzonmodellklasse::Release() {
  // The end of a run releases the tracers first; a run that ended before
  // has them still.
  ReleaseUnsatTracers();
  ReleaseReinfiltrationCells();
  ReleaseRiverExchange();
  ReleaseGroundwaterExchange();
  ReleaseStatisticsTables();
  ReleaseColumnState();
  teilmodellklasse::Release();
}

const std::string& unsatzonmodellklasse::GetStorageFileName() const { return storageFileName_; }
double unsatzonmodellklasse::DarcyFlux(double k, double h1, double h2, double d1, double d2) const {
  return richards::DarcyFlux(k, h1, h2, d1, d2);
}
// The pointer leads into the vector's own storage and holds only while that vector keeps its size.
double* unsatzonmodellklasse::GetKelsqiArray() { return moduleOn_ != 0 ? subbasins_.kelsqi.data() : nullptr; }
double* unsatzonmodellklasse::GetKelsqdArray() { return moduleOn_ != 0 ? subbasins_.kelsqd.data() : nullptr; }
void unsatzonmodellklasse::SetCouplingFlag(std::int32_t flag) { couplingFlag_ = flag; }
void unsatzonmodellklasse::SetDumpOptions(std::int32_t dumpMode, std::int32_t closeAfterDump,
                                          std::int32_t repairAfterDump, std::int64_t maxDumpFiles) {
  dumpMode_ = dumpMode;
  closeAfterDump_ = closeAfterDump;
  repairAfterDump_ = repairAfterDump;
  maxDumpFiles_ = maxDumpFiles;
}
std::int32_t unsatzonmodellklasse::IsHeatTransferOn() const { return moduleOn_ != 0 ? heat_.on : 0; }
std::int32_t unsatzonmodellklasse::IsLayeredSnowOn() const { return moduleOn_ != 0 ? layeredSnow_.on : 0; }
SoilRecord* unsatzonmodellklasse::GetSnowTypeTable() {
  return moduleOn_ != 0 && layeredSnow_.on > 0 ? snowTypeTable_ : nullptr;
}
// Unlike the getters above, this tests no switch and returns the stored offset, 0.0 by default.
double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() const {
  return layeredSnow_.freshSnowTemperatureOffset;
}
