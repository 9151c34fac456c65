// The control-file object's table operations: each hands its open control
// file to the reader of the tables library and keeps the table it returns.

#include <memory>

#include "control/defltuzr.h"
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
