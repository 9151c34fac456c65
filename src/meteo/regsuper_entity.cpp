// One entity of the regional superposition: its block text, its output grid
// and statistics table, and the weighted sum over the region layers.

#include <cstdlib>
#include <stdexcept>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/keyread.h"
#include "meteo/regsuper.h"

namespace {

// The keys are found by plain text search, so their order in the block matters: input grid,
// regions and weights for each component, then the output keys.
constexpr const char* kInputKey = "entityinputgrid";
constexpr const char* kRegionsKey = "regions";
constexpr const char* kWeightsKey = "weights";
constexpr const char* kOutputKey = "outputgrid";
// Decimals of the statistics table.
constexpr std::int32_t kTableDecimals = 3;
// Names of the region code and weight grids of layers 1 to 3.
constexpr const char* kRegionGrids[4] = {"", "regression_regions", "regression_regions2", "regression_regions3"};
constexpr const char* kWeightGrids[4] = {"", "regression_weights1", "regression_weights2", "regression_weights3"};

// The numbers of a list text, separated by blanks, tabs, line ends, ";" or
// ","; false when a word is not a number.
template <typename Number>
bool ParseNumbers(const std::string& text, std::vector<Number>& numbers) {
  std::vector<std::string> words;
  // "=" also separates, so the text right behind a key can be passed as it stands: " = 1, 2;"
  // gives 1 and 2.
  SplitTokens(text, " \t\r\n;,=", words, false);
  for (const std::string& word : words) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // The whole word must be used up, so "3x" is refused. For an integer list a fraction is cut
    // off by the cast below, 2.7 becoming 2.
    if (end == word.c_str() || *end != '\0') return false;
    numbers.push_back(static_cast<Number>(value));
  }
  return true;
}

}  // namespace

// Inputs are bound before the output grid is registered, so nothing has to be undone if a name or
// region list is refused. From the registration on, a failure must go through Release, because the
// destructor does not run for an object whose constructor throws.
cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& blockText,
                               StatisticsRegistryEntry* registry, std::int32_t registryCapacity)
    : owner_(owner) {
  ParseBlock(blockText);
  BindComponents();
  RegisterOutputGrid();
  try {
    CreateStatistics(registry, registryCapacity);
    BindRegionLayers();
  } catch (...) {
    Release();
    throw;
  }
}

// Frees only the matrix and leaves the pool slot alone; Release is the way that gives the slot
// back, and after it output_ is null and nothing happens here. The owner's base class part still
// exists when its entity list is destroyed, so owner_ can be used.
cSuperposition::~cSuperposition() { FreeOutputGrid(false); }

void cSuperposition::ParseBlock(const std::string& blockText) {
  const std::size_t brace = blockText.find('{');
  const std::size_t nameStart = blockText.find_first_not_of(" \t\r\n");
  // With nothing but blanks before the brace, nameStart equals brace and the name stays empty,
  // which is reported below.
  if (brace != std::string::npos && nameStart < brace) {
    name_ = blockText.substr(nameStart, brace - nameStart);
    name_.erase(name_.find_last_not_of(" \t\r\n") + 1);
  }
  // The next line relies on this call not returning: for a missing brace, brace + 1 would wrap to
  // 0.
  if (name_.empty() || brace == std::string::npos) owner_.ControlFileKeyMissing("entity name before {", owner_.moduleName_);
  const std::string body = blockText.substr(brace + 1, blockText.find('}', brace) - brace - 1);

  // Components up to the output keys, each from its input key to the next.
  const std::size_t outputAt = body.find(kOutputKey);
  // Without an output key this is the whole body, and the output part further down is empty.
  const std::string components = body.substr(0, outputAt);
  for (std::size_t at = components.find(kInputKey); at != std::string::npos;) {
    const std::size_t next = components.find(kInputKey, at + 1);
    const std::string text = components.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    SuperpositionComponent component;
    ReadKeyString(text, kInputKey, component.inputName);
    // The search starts behind the first ";", which ends the input name, so a grid name containing
    // "regions" is not taken for the key. The weights are then sought behind the regions, which
    // fixes the order of the two lists.
    const std::size_t regionsAt = text.find(kRegionsKey, text.find(';'));
    const std::size_t weightsAt = text.find(kWeightsKey, regionsAt == std::string::npos ? 0 : regionsAt);
    const std::string label = "regions and weights of " + component.inputName + " in entity " + name_ + " of ";
    if (component.inputName.empty() || regionsAt == std::string::npos || weightsAt == std::string::npos)
      owner_.ControlFileKeyMissing(label, owner_.moduleName_);
    const std::size_t regionsFrom = regionsAt + std::char_traits<char>::length(kRegionsKey);
    const std::size_t weightsFrom = weightsAt + std::char_traits<char>::length(kWeightsKey);
    // The weight list runs to the next input key or to the output keys, so any other word in
    // between counts as a bad number.
    if (!ParseNumbers(text.substr(regionsFrom, weightsAt - regionsFrom), component.regionCodes) ||
        !ParseNumbers(text.substr(weightsFrom), component.weights))
      owner_.ControlFileKeyMissing(label, owner_.moduleName_);
    components_.push_back(std::move(component));
  }

  const std::string outputs = outputAt == std::string::npos ? std::string() : body.substr(outputAt);
  // key is assigned inside each call, so that the handler can name the one that was being read
  // when the exception came.
  const char* key = "";
  try {
    ReadKeyString(outputs, key = kOutputKey, outputFileName_);
    ReadKeyInt(outputs, key = "writecode", writeCode_);
    ReadKeyString(outputs, key = "outputtable", tableFileName_);
    ReadKeyInt(outputs, key = "statcode", statisticsCode_);
  } catch (const std::out_of_range&) {
    owner_.ControlFileKeyMissing(std::string(key) + " of entity " + name_ + " in ", owner_.moduleName_);
  }
}

// Only the slot number is kept, not the data pointer; Superpose looks the pointer up in the pool
// at each step.
void cSuperposition::BindComponents() {
  for (SuperpositionComponent& component : components_) {
    component.slot = owner_.RequireGrid(component.inputName);
    CheckRegionList(component);
  }
}

// Makes sure that position k of the list holds the code with region index k, which lets Superpose
// use the weights by index without looking at the codes again. If codes 3 and 7 have the indices 1
// and 2, the list "3 7" passes, while "7 3" fails at position 1 because code 7 has index 2.
// Without a region table the region count is 0 and only an empty list passes.
void cSuperposition::CheckRegionList(const SuperpositionComponent& component) const {
  DiagnosticsLog& log = owner_.log_;
  const std::int32_t regions = owner_.regionCount_;
  const auto count = static_cast<std::int32_t>(component.regionCodes.size());
  auto head = [&](const char* what) {
    log << "\nerror reading " << what << " in " << owner_.moduleName_ << " entity: " << name_ << ", inputgrid "
        << component.inputName;
  };
  if (count != regions) {
    head("regions");
    log << "\nThe number of regions here (" << count << ") does not equal the number of"
        << "\nregions in the regiongrid (" << regions << ")\n" << "[end-entry]";
    throw 134;
  }
  for (std::int32_t k = 1; k <= count; ++k) {
    const std::int32_t code = component.regionCodes[static_cast<std::size_t>(k - 1)];
    if (RegionIndex(code) == k) continue;
    head("regions");
    if (const int index = RegionIndex(k)) {
      log << "\nregion on position " << k << " in the region list should have value " << index
          << "\nbut was read as " << code << "\nAll regions must be listet in ascending order here\n";
    } else {
      log << "\nregion on position " << k << " was read as " << code
          << "\nThere is now region with this code in the region grid\n"
          << "\nOnly the region codes from the region grid must be listet in ascending order here\n";
    }
    log << "regardless of their actual weight for this superposition instance\n" << "[end-entry]";
    throw 134;
  }
  // With equal lengths there is exactly one weight per region index.
  const auto weights = static_cast<std::int32_t>(component.weights.size());
  if (weights != count) {
    head("weights for regions");
    log << "\nThe number of regions (" << count << ") does not equal the number of weights (" << weights << ")\n"
        << "[end-entry]";
    throw 135;
  }
}

// Takes the lowest pool slot whose short name is missing or empty. Slot 0 is not searched and
// stands for "none found".
void cSuperposition::RegisterOutputGrid() {
  const GridPoolEntry* pool = owner_.GridPoolArray();
  int slot = 0;
  for (int k = 1; k <= kGridPoolLastSlot && slot == 0; ++k)
    if (!pool[k].shortName || pool[k].shortName->empty()) slot = k;
  if (slot == 0) {
    owner_.log_ << "no free grid anymore, allowed number of grids is " << kGridPoolFullSlot << "!" << "[end-entry]";
    throw 12;
  }
  const std::pair<int, int> held = owner_.HeldRows();
  double** grid = owner_.matrix(held.first, held.second, 1, owner_.ncols_, owner_.nrows_);
  // The starting values matter beyond the first step, since Superpose leaves cells without a
  // region untouched.
  FillInsideBasin(grid, owner_.domainZoneGrid_, owner_.nodata_, held.first, held.second, owner_.ncols_, 0.0,
                  owner_.nodata_);
  // Until registration succeeds the matrix is known only to this function: output_ is still null
  // and the constructor's handler does not cover this call. It therefore has to be freed here.
  try {
    owner_.RegisterGrid(slot, outputFileName_, grid, nullptr, 0, name_, writeCode_, held.first, held.second);
  } catch (...) {
    owner_.FreeMatrix(grid, held.first, held.second, 1, owner_.ncols_);
    throw;
  }
  output_ = grid;
  outputSlot_ = slot;
}

void cSuperposition::CreateStatistics(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  // The entity sums into its own copy of the zone records, with zoneCount_ + 1 entries because
  // index 0 is included. Without a zone table a single empty record keeps the pointer valid.
  if (owner_.zoneTable_ != nullptr)
    zoneRecords_.assign(owner_.zoneTable_, owner_.zoneTable_ + owner_.zoneCount_ + 1);
  else
    zoneRecords_.assign(1, ZoneRecord{});
  // The statistics object is given this address, so zoneRecords_ must not be resized while that
  // object is in use.
  zoneRecordsPointer_ = zoneRecords_.data();
  std::int32_t failure = 0;
  statistics_ = std::make_unique<zonalstatistic>(
      failure, owner_.log_, registry, registryCapacity, owner_.relCellArea_, owner_.nrows_, owner_.ncols_,
      zoneRecordsPointer_, owner_.zoneCount_, statisticsCode_, kTableDecimals, tableFileName_,
      owner_.outputDirectory_, owner_.zoneOutputCount_, owner_.zoneOutputCodes_, owner_.timeStep_ < 60.0);
  // The cast matters because a handler for int matches that exact type only. The constructor then
  // releases the grid and the statistics object.
  if (failure != 0) throw static_cast<int>(failure);
  statistics_->WriteHeader(name_, owner_.moduleName_, registry, registryCapacity);
}

// Binds as many layers as there are regions, but at most three. With two regions, layers 1 and 2
// are bound and slot 3 stays 0, which ends the layer loop in Superpose. Without a region table all
// slots stay 0.
void cSuperposition::BindRegionLayers() {
  if (owner_.regionIndexByCode_ == nullptr) return;
  // A layer the region count asks for must exist: the sum reads its grids.
  for (int layer = 1; layer <= 3 && layer <= owner_.regionCount_; ++layer) {
    regionSlots_[layer] = owner_.RequireGrid(kRegionGrids[layer]);
    weightSlots_[layer] = owner_.RequireGrid(kWeightGrids[layer]);
  }
}

int cSuperposition::RegionIndex(double code) const {
  const std::int32_t* index = owner_.regionIndexByCode_;
  // Codes are truncated to whole numbers; outside the table there is no region.
  if (index == nullptr || !(code >= 0.0 && code < owner_.maxRegionCode_ + 1.0)) return 0;
  const int k = index[static_cast<int>(code)];
  // Limiting the result to regionCount_ keeps it inside the factor rows that Superpose lays out.
  return k >= 1 && k <= owner_.regionCount_ ? k : 0;
}

// Computes the output grid for one step and keeps the date for WriteOutput, which also fills the
// zone sums cleared here. WriteOutput for a step therefore has to follow this call.
void cSuperposition::Superpose(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                               std::int64_t year) {
  date_ = {year, month, day, hour, minute};
  if (statistics_) statistics_->ResetZones();
  const GridPoolEntry* pool = owner_.GridPoolArray();
  // Inputs and factors as plain arrays: factor of component j for region
  // index k at j * stride + k.
  const int count = static_cast<int>(components_.size());
  // Index 0 of each component's row stays 0 and is no region. With two regions the stride is 3, so
  // component 1 (counted from 0) has its factor for region 2 at 1 * 3 + 2 = 5.
  const int stride = owner_.regionCount_ + 1;
  std::vector<double**> inputs(static_cast<std::size_t>(count));
  std::vector<double> factors(static_cast<std::size_t>(count * stride), 0.0);
  for (int j = 0; j < count; ++j) {
    const SuperpositionComponent& component = components_[static_cast<std::size_t>(j)];
    inputs[static_cast<std::size_t>(j)] = pool[component.slot].data;
    for (int k = 1; k < stride && k <= static_cast<int>(component.weights.size()); ++k)
      factors[static_cast<std::size_t>(j * stride + k)] = component.weights[static_cast<std::size_t>(k - 1)];
  }
  double** layerCodes[4] = {nullptr, nullptr, nullptr, nullptr};
  double** layerWeights[4] = {nullptr, nullptr, nullptr, nullptr};
  int layers = 0;
  // Stops at the first layer without a slot, so layers ends up as the number of usable layers,
  // counted from 1.
  for (int l = 1; l <= 3 && regionSlots_[l] != 0; ++l) {
    layerCodes[l] = pool[regionSlots_[l]].data;
    layerWeights[l] = pool[weightSlots_[l]].data;
    layers = l;
  }

  double** const output = output_;
  double** const zone = owner_.domainZoneGrid_;
  double** const regions = owner_.processRegionGrid_;
  const double nodata = owner_.nodata_;
  const int process = owner_.processNumber_;
  const ColumnRange* const ranges = owner_.rowColumnRange_;
  const int first = owner_.firstOwnRow_, last = owner_.lastOwnRow_, ncols = owner_.ncols_;
  double** const* const inputRows = inputs.data();
  const double* const factor = factors.data();
  // One layer's share of a cell. Take inputs 10 and 20 with factors 1 and 0 in region 1, and 0 and
  // 1 in region 2. A cell with layer weights 0.7 for region 1 and 0.3 for region 2 gets 10 * 0.7 =
  // 7 from the first layer and 20 * 0.3 = 6 from the second, together 13. The weights are not
  // normalised. The function only reads shared data and each loop pass writes its own row, so the
  // rows can be computed in parallel.
  auto layerSum = [&](int k, double layerWeight, int r, int c) {
    double sum = 0.0;
    for (int j = 0; j < count; ++j) sum += inputRows[j][r][c] * factor[j * stride + k] * layerWeight;
    return sum;
  };
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    const ColumnRange range = ColumnsOf(ranges, r, ncols);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnBasinCell(zone, nodata, regions, process, r, c)) continue;
      // An entity without inputs gives 0 in its cells, whatever the region layers say.
      if (count == 0) {
        output[r][c] = 0.0;
        continue;
      }
      // Without region layers every factor has region index 0, which adds nothing.
      const int k1 = layers >= 1 ? RegionIndex(layerCodes[1][r][c]) : 0;
      if (k1 == 0) continue;  // no region: the cell keeps its value
      double sum = layerSum(k1, layerWeights[1][r][c], r, c);
      for (int l = 2; l <= layers; ++l) {
        // Layers 2 and 3 are optional for a cell: a code that is not positive skips that layer
        // only, and the next one is still looked at.
        if (!(layerCodes[l][r][c] > 0.0)) continue;
        if (const int k = RegionIndex(layerCodes[l][r][c])) sum += layerSum(k, layerWeights[l][r][c], r, c);
      }
      output[r][c] = sum;
    }
  }
}

// Writes the grid, then adds the own cells with equal weight to the zone sums and stores them as
// one table line under the date of the last Superpose.
void cSuperposition::WriteOutput() {
  owner_.WriteGridOutputs(outputSlot_, 1, 0);
  if (!statistics_) return;
  double** const zone = owner_.domainZoneGrid_;
  const double nodata = owner_.nodata_;
  for (int r = owner_.firstOwnRow_; r <= owner_.lastOwnRow_; ++r) {
    const ColumnRange range = ColumnsOf(owner_.rowColumnRange_, r, owner_.ncols_);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnBasinCell(zone, nodata, owner_.processRegionGrid_, owner_.processNumber_, r, c)) continue;
      // The zone code is used as a table index, so the cell test above has to come first.
      const int zoneIndex = owner_.zoneIndexByCode_[static_cast<int>(zone[r][c])];
      statistics_->AddValue(r, c, zoneIndex, output_[r][c], 1.0);
    }
  }
  statistics_->StoreLine(date_.year, date_.month, date_.day, date_.hour, date_.minute, 1);
}

void cSuperposition::FlushStatistics() {
  if (statistics_) statistics_->WriteLines();
}

// Does nothing once output_ is null, so repeated calls do no harm. The slot is given back before
// the matrix is freed, so that the pool entry is given up before its memory goes.
void cSuperposition::FreeOutputGrid(bool releaseSlot) {
  if (output_ == nullptr) return;
  if (releaseSlot && outputSlot_ > 0) owner_.ReleaseGrid(outputSlot_);
  const std::pair<int, int> held = owner_.HeldRows();
  // The bounds must be the ones used for the allocation in RegisterOutputGrid, so the held rows
  // must not change in between.
  owner_.FreeMatrix(output_, held.first, held.second, 1, owner_.ncols_);
  output_ = nullptr;
  outputSlot_ = 0;
}

// Also called from the constructor's handler, when the statistics object may not exist yet, and it
// can be called again later.
void cSuperposition::Release() {
  FreeOutputGrid(true);
  if (statistics_) {
    statistics_->Release();
    statistics_.reset();
  }
}
