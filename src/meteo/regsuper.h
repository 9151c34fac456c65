#pragma once
// `RegionalSuperposition`: combines pool grids (typically the results of
// inputs interpolated per region) into new grids by region weights.
// Section "[RegionalSuperposition]". Every cell belongs with a weight to up
// to three regions (the region layers of the control file), every input grid
// carries one factor per region; each entity sums input x factor x layer
// weight into its own output grid and zone statistics table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"

class RegionalSuperposition;

// One input grid of an entity with its factor per region.
struct SuperpositionComponent {
  std::string inputName;               // short name of the input grid
  int slot = 0;                        // its pool slot
  std::vector<std::int32_t> regionCodes;  // position k holds the code of region index k, from 0
  std::vector<double> weights;         // one per region, in region index order, from 0
};

// The date of a step.
struct SuperpositionDate {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

class cSuperposition {
 public:
  // Builds the entity of the block text over the owner's domain and pool;
  // throws the int codes 134, 135, 12, 33, 17 and those of the statistics
  // table.
  cSuperposition(RegionalSuperposition& owner, const std::string& blockText, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity);
  virtual ~cSuperposition();
  cSuperposition(const cSuperposition&) = delete;
  cSuperposition& operator=(const cSuperposition&) = delete;

  virtual void WriteOutput();
  virtual void FlushStatistics();
  virtual void Superpose(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                         std::int64_t year);
  virtual void Release();

  const std::string& Name() const { return name_; }
  int OutputSlot() const { return outputSlot_; }
  const std::vector<SuperpositionComponent>& Components() const { return components_; }
  const zonalstatistic* Statistics() const { return statistics_.get(); }

 private:
  void ParseBlock(const std::string& blockText);
  void BindComponents();
  void CheckRegionList(const SuperpositionComponent& component) const;
  void RegisterOutputGrid();
  void CreateStatistics(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void BindRegionLayers();
  void FreeOutputGrid(bool releaseSlot);
  // Region index of a code of a region grid; 0 when the code has none.
  int RegionIndex(double code) const;

  RegionalSuperposition& owner_;
  SuperpositionDate date_;
  std::string name_;  // short name of the output grid
  std::vector<SuperpositionComponent> components_;
  // The output grid over the held rows; the owner's nrows bound its row array.
  double** output_ = nullptr;
  int outputSlot_ = 0;
  std::string outputFileName_;
  std::int32_t writeCode_ = 0;
  std::string tableFileName_;
  std::int32_t statisticsCode_ = 0;
  std::vector<ZoneRecord> zoneRecords_;  // the statistics table's sums
  ZoneRecord* zoneRecordsPointer_ = nullptr;
  std::unique_ptr<zonalstatistic> statistics_;
  // Region layers 1..3: pool slots of the code and weight grids; 0: none.
  int regionSlots_[4] = {0, 0, 0, 0};
  int weightSlots_[4] = {0, 0, 0, 0};
};

class RegionalSuperposition : public teilmodellklasse {
 public:
  // A failure is stored in error and thrown.
  RegionalSuperposition(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                        std::int32_t registryCapacity, const std::string& sectionName,
                        const SubmodelSettings& settings);

  virtual void WriteOutput();
  virtual void FlushStatistics();
  virtual void Run(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                   std::int64_t year);
  void Release() override;

  std::int32_t EntityCount() const { return static_cast<std::int32_t>(entities_.size()); }
  cSuperposition& Entity(int k) { return *entities_[static_cast<std::size_t>(k)]; }

 private:
  friend class cSuperposition;

  void ReadSection(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  // The next line of the control file without its line end; false at the end
  // of the file.
  bool ReadLine(std::string& line);
  void CloseControlFile();

  std::vector<std::unique_ptr<cSuperposition>> entities_;
  // The region table of the control file: index 1..regionCount of each code
  // 0..maxRegionCode (0: not a region); null without region grids.
  const std::int32_t* regionIndexByCode_ = nullptr;
  std::int32_t regionCount_ = 0;
  std::int32_t maxRegionCode_ = 0;
};
