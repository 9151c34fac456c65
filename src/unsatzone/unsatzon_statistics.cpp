// The zone statistics tables of the unsaturated zone: one column per
// subbasin, created in a fixed order so that the statistics registry (and
// the coupling that reads it) finds them where earlier runs had them.

#include <memory>

#include "unsatzone/unsatzon.h"

namespace {

// The zonalstatistic mode of states and of amounts per step.
constexpr std::int32_t kStateMode = 5;
constexpr std::int32_t kAmountMode = 6;
// The runoff handed to the routing: 16 decimals, so that the routed flow
// less this shows what the rivers lost to the soil.
constexpr std::int32_t kRoutedRunoffMode = 16;

}  // namespace

// Gives the table its own copy of the zone records, builds it in the registry and writes the
// header. A failure code from the constructor is thrown as an int before any header is written.
void unsatzonmodellklasse::CreateSubbasinStatistics(SubbasinStatistics& statistics, const std::string& fileName,
                                                    std::int32_t code, std::int32_t mode, const std::string& title,
                                                    StatisticsRegistryEntry* registry, std::int32_t capacity) {
  // Entries run from 0 to soilZoneCount_, so three zones need four records. Only the code and the
  // relative area are taken over; the other fields start from their defaults.
  statistics.records = std::make_unique<ZoneRecord[]>(static_cast<std::size_t>(soilZoneCount_) + 1);
  for (int s = 0; s <= soilZoneCount_; ++s) {
    statistics.records[s].code = soilZones_[s].code;
    statistics.records[s].relativeArea = soilZones_[s].relativeArea;
  }
  // The table is handed this plain pointer while `records` keeps the ownership, so the records
  // must live as long as the table.
  statistics.zones = statistics.records.get();
  std::int32_t failure = 0;
  // The last argument is true for time steps below 60, so 30 sets it and 60 does not.
  statistics.table = std::make_unique<zonalstatistic>(
      failure, log_, registry, capacity, relCellArea_, nrows_, ncols_, statistics.zones, soilZoneCount_, code, mode,
      fileName, outputDirectory_, zoneOutputCount_, zoneOutputCodes_, timeStep_ < 60.0);
  if (failure != 0) throw static_cast<int>(failure);
  statistics.table->WriteHeader(title, moduleName_, registry, capacity);
}

void unsatzonmodellklasse::CreateTable(SubbasinStatistics& statistics, const NamedOutput& line, std::int32_t mode,
                                       const char* title) {
  CreateSubbasinStatistics(statistics, line.fileName, line.code, mode, title, registry_, registryCapacity_);
}

// The twelve unconditional tables come first and the optional ones after them, so switching an
// option on or off does not move the twelve. A new table belongs behind those whose place must not
// change.
void unsatzonmodellklasse::CreateStatisticsTables() {
  const struct {
    StatisticsLine line;
    std::int32_t mode;
    const char* title;
  } tables[] = {
      {kGwstandStatistics, kStateMode, "groundwater level [m below surface] (GWSTAND)"},
      {kGwnStatistics, kStateMode, "groundwater recharge per zone [mm] (GWN)"},
      {kSb1Statistics, kStateMode, "rel. soil moisture 0..root depth per zone "},
      {kSb2Statistics, kStateMode, "abs. soil moisture 0..profile depth per zone "},
      {kRootStatistics, kStateMode, "root depth [mm per zone] "},
      {kInfexStatistics, kStateMode, "Infiltration excess [mm per zone]  "},
      {kQdStatistics, kAmountMode, "direct discharge [mm per Zone] (QD)"},
      {kQiStatistics, kAmountMode, "Interflow [mm per zone]"},
      {kQbStatistics, kAmountMode, "base flow [mm per Zone]"},
      {kQgStatistics, kRoutedRunoffMode, "total runoff [mm per zone] (sum of QB, QI und QD)"},
      {kMacroStatistics, kAmountMode, "macropore_infiltration_per_zone_[mm] "},
      {kInfiltStatistics, kAmountMode, "total_infiltration_per_zone_[mm] "},
  };
  for (const auto& t : tables)
    CreateTable(statisticsTables_[t.line], statisticsLines_[t.line], t.mode, t.title);
  // Tied to the same method switch as the "number_of_substeps" grid.
  if (moduleMethod_ == 3)
    CreateTable(statisticsTables_[kSubstepsStatistics], statisticsLines_[kSubstepsStatistics],
                             kAmountMode, "Number_of_Substeps_per_Time_Step[-] ");
  if (heat_.on > 0)
    CreateTable(thawDepthStatistics_, heat_.outputs[kTemperatureStatistics], kStateMode,
                             "soil thaw depth [m] ");
}

// Follows the same two switches as the drainage and pond grids of the column state, so that a
// table exists only where its grid does.
void unsatzonmodellklasse::CreateDrainageAndPondTables() {
  if (drainageParameter_ == 1)
    CreateTable(statisticsTables_[kQdrainStatistics], statisticsLines_[kQdrainStatistics], kStateMode,
                             "drainage discharge [mm per zone] (QDRAIN)");
  if (pondParameter_ == 1)
    CreateTable(statisticsTables_[kPondStatistics], statisticsLines_[kPondStatistics], kStateMode,
                             "ponding water storage content [mm per zone]  ");
}

// Release is called while the zone records that the table was built on still exist; assigning an
// empty SubbasinStatistics then drops both. Entries whose option was off have no table and are
// only reset, so a second call does no harm.
void unsatzonmodellklasse::ReleaseStatisticsTables() {
  for (SubbasinStatistics& statistics : statisticsTables_) {
    if (statistics.table) statistics.table->Release();
    statistics = SubbasinStatistics{};
  }
  // These two are members outside the array. The list holds pointers because the entries own their
  // table and records and have to be reset in place.
  for (SubbasinStatistics* statistics : {&thawDepthStatistics_, &glacierResizingStatistics_}) {
    if (statistics->table) statistics->table->Release();
    *statistics = SubbasinStatistics{};
  }
}
