// The control-file object's table operations: each hands its open control
// file to the reader of the tables library and keeps the table it returns.

#include <algorithm>
#include <memory>
#include <span>

#include "control/defltuzr.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/codecheck.h"
#include "tables/irrigtab.h"
#include "tables/landusetab.h"
#include "tables/multilayer.h"

void defaultini::ReadLanduseTable(int soilModelKind) {
  landuseTableStore_ = ::ReadLanduseTable(*this, controlFile_.get(), soilModelKind);
  landuseTable_ = landuseTableStore_.data();
}

void defaultini::IrrigationRuleError(int irrigationType) { ::IrrigationRuleError(log_, irrigationType); }

void defaultini::ReadMultilayerLanduse(int) {
  auto table = ::ReadMultilayerLanduse(*this, controlFile_.get());
  if (!table) {
    multilayerTableOwner_.reset();
    multilayerLanduseTable_ = nullptr;
    return;
  }
  auto owner = std::make_shared<MultilayerLanduseTable>(std::move(*table));
  multilayerLanduseTable_ = owner->data();
  multilayerTableOwner_ = owner;
}

void defaultini::ReadIrrigationTable(int soilModelKind) {
  auto table = ::ReadIrrigationTable(*this, controlFile_.get(), monthLengths_, soilModelKind, irrigationSwitch_);
  if (!table) return;
  auto owner = std::make_shared<IrrigationTable>(std::move(*table));
  irrigationTable_ = owner->data();
  irrigationTableOwner_ = owner;
}

// The code checks run on process 0, which holds the whole grids; every
// process then takes part in the distribution, in the same order.

CodeGrid defaultini::CodeGridAt(int position) const {
  const GridPoolEntry& entry = GridPoolArray()[position];
  return {entry.data, entry.fileName.value_or(std::string()), entry.shortName.value_or(std::string())};
}

CodeGridDomain defaultini::ModelDomain() const {
  return {GridPoolArray()[1].data, nrows_, ncols_, nodata_};
}

void defaultini::DistributeCodeGrid(int position) {
  ScatterGridStrips(position, nullptr);
  ExchangeHaloStrips(position, nullptr);
}

namespace {

// A table held by its entry-0 pointer spans entries 0..N, N being entry 0's
// code; a table not read is empty.
template <typename Record, typename CountOf>
std::span<Record> TableSpan(Record* table, CountOf countOf) {
  if (table == nullptr) return {};
  return {table, static_cast<std::size_t>(std::max(0, static_cast<int>(countOf(table[0])))) + 1};
}

std::span<const LanduseRecord> LanduseSpan(const LanduseRecord* table) {
  return TableSpan(table, [](const LanduseRecord& r) { return r.GetRecordCode(); });
}

}  // namespace

void defaultini::CheckLanduseCodes(int landusePosition) {
  if (landusePosition == 0) return;
  auto multilayer = TableSpan(multilayerLanduseTable_, [](const MultilayerLanduseRecord& r) { return r.code; });
  if (processNumber_ == 0) {
    const CodeGrid grid = CodeGridAt(landusePosition);
    if (multilayerLanduseTable_ != nullptr)
      ::CheckMultilayerLanduseCodes(grid, multilayer, LanduseSpan(landuseTable_), ModelDomain(), log_);
    else
      ::CheckLanduseCodes(grid, LanduseSpan(landuseTable_), ModelDomain(), log_);
    if (landuseLayerGrids_.empty()) landuseLayerGrids_.push_back(nullptr);
    landuseLayerGrids_[0] = grid.cells;
  }
  // Each process read the same table, so every entry has the same length.
  for (std::size_t entry = 1; entry < multilayer.size(); ++entry)
    exchange::Broadcast(multilayer[entry].layerCodes.data(), multilayer[entry].layerCount + 1);
  DistributeCodeGrid(landusePosition);
}

void defaultini::CheckSoilCodes(int soilPosition) {
  if (soilPosition == 0) return;
  if (processNumber_ == 0) {
    const CodeGrid grid = CodeGridAt(soilPosition);
    ::CheckSoilCodes(grid, TableSpan(static_cast<const SoilRecord*>(soilTable_), [](const SoilRecord& r) { return r.code; }),
                     ModelDomain(), log_);
    soilCodeGrid_ = grid.cells;
  }
  DistributeCodeGrid(soilPosition);
}

void defaultini::CheckIrrigationCodes(int irrigationPosition) {
  if (irrigationPosition == 0) return;
  if (processNumber_ == 0) {
    const CodeGrid grid = CodeGridAt(irrigationPosition);
    ::CheckIrrigationCodes(grid,
                           TableSpan(static_cast<const IrrigationEntry*>(irrigationTable_),
                                     [](const IrrigationEntry& e) { return e.code; }),
                           ModelDomain(), log_);
    irrigationCodeGrid_ = grid.cells;
  }
  DistributeCodeGrid(irrigationPosition);
}
