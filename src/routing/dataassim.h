#pragma once
// `data_assimilation`: replaces model grids or reservoir levels by
// observations at the dates they exist. Section "[data_assimilation]",
// which may be absent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "routing/abfluss.h"

class data_assimilation_entity;

// What the grid rules of one pool grid change in a step: per own cell the
// water they add (mm; negative: removed), and its per-subbasin table
// "assimilation_<grid-ID>.sta", so that a balance of the grid's store can
// book it.
struct AssimilationAccount {
  std::string gridName;
  std::int32_t firstRow = 0, stride = 0;  // own rows from firstRow, stride values a row
  std::vector<double> change;
  bool changed = false;  // a rule applied in this step
  OwnedZoneTable table;

  double& At(std::int32_t row, std::int32_t column) {
    return change[static_cast<std::size_t>((row - firstRow) * stride + column)];
  }
};

class data_assimilation : public teilmodellklasse {
 public:
  // reservoirs: the channel routing's reservoirs; lakeRecords: its lake-cell
  // table (null without lakes). Both stay the application's. Failures go to
  // error: the codes of the rules, 33 for a reservoir rule without the lake
  // grids, 1299 for a missing key of a rule, 103 for any other failure.
  data_assimilation(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                    std::int32_t registryCapacity, const std::string& sectionName,
                    std::int32_t subStepCount, const ModelDate& startDate,
                    const ReservoirList& reservoirs, std::int64_t* lakeRecords,
                    const SubmodelSettings& settings);
  ~data_assimilation() override;

  // Grid rules on every process, reservoir rules on process 0; then the lake
  // cells of "ponding_storage" go back to their processes.
  virtual void AssimilateTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                  std::int64_t month, std::int64_t year);
  // Writes the buffered lines of the assimilation tables.
  virtual void FlushStatistics();
  void Release() override;
  // A failure of the base set-up is thrown.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;

  std::int32_t RuleCount() const { return ruleCount_; }

 protected:
  void ReadRules();
  // The text of rule number from its first line to the "}" that closes it.
  std::string ReadRuleBlock(std::int32_t number);
  void AddRule(std::int32_t number, const std::string& block);
  // The account of a grid; made with its table on first use.
  AssimilationAccount& AccountOf(const std::string& gridName);
  // Ends the step's line of every table: the mean change per subbasin.
  void StoreAccounts(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                     std::int64_t year);

  const ReservoirList* reservoirs_ = nullptr;
  std::int64_t* lakeRecords_ = nullptr;  // per-process lake-cell counts
  std::vector<std::unique_ptr<data_assimilation_entity>> rules_;
  std::vector<std::unique_ptr<AssimilationAccount>> accounts_;
  StatisticsRegistryEntry* registry_ = nullptr;
  std::int32_t registryCapacity_ = 0;
  std::int32_t ruleCount_ = 0;
  int pondingSlot_ = 0, lakeCodesSlot_ = 0;  // set by the first reservoir rule
};
