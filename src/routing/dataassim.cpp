/*
 * Replaces model grids and reservoir levels by observations, rule by rule, and books what the grid
 * rules change. The constructor reads the control section and turns each rule block into a rule
 * object. In a step the grid rules run first on each process, then the reservoir rules on process
 * 0; after that the booked changes go into the statistics tables and the lake cells are sent back
 * to their processes. Grid rules that name the same grid share one account, which they fill and
 * StoreAccounts empties. The rules keep access to their accounts, so the accounts must outlive
 * them.
 */
#include "routing/dataassim.h"

#include <algorithm>
#include <exception>

#include "control/ctrllines.h"
#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "routing/dataassim_rules.h"

data_assimilation::data_assimilation(std::int32_t& error, DiagnosticsLog& log,
                                     StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                                     const std::string& sectionName, std::int32_t subStepCount,
                                     const ModelDate& startDate, const ReservoirList& reservoirs,
                                     std::int64_t* lakeRecords, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false),
      reservoirs_(&reservoirs),
      lakeRecords_(lakeRecords),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  // Both are set before ReadRules, because AddRule hands the start date to each rule, which uses
  // it to skip older records.
  subStepCount_ = subStepCount;
  startDate_ = startDate;
  CaptureConstructionError(error, [&] {
    if (routingOnly_) moduleOn_ = 0;
    if (moduleOn_ != 0) ReadRules();
  });
  // The rule blocks are read in full during construction, so the control file is not needed in the
  // steps.
  controlFile_.reset();
} catch (int code) {
  // The end of a constructor's function-level handler throws the exception on, so the caller gets
  // the code in error and the exception as well.
  error = code;
}

data_assimilation::~data_assimilation() = default;

void data_assimilation::ReadRules() {
  log_ << "file " << "dataassim" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  if (FindGrid("MPIRegions") != 0) Division();

  SeekSection("[" + moduleName_ + "]", true);
  std::FILE* const file = controlFile_.get();
  // The switch and the interval are read just to move past their lines to the rule count; the
  // reads must keep the order of the section.
  std::int32_t moduleSwitch = 0;
  double interval = 0.0;
  ReadControlValue(file, "%d", moduleSwitch, "flow control parameter for ", controlLine_);
  ReadControlValue(file, "%lf", interval, "time interval for ", controlLine_);
  ReadControlValue(file, "%d", ruleCount_, "number of data-assimilation rules ", controlLine_);
  for (std::int32_t number = 1; number <= ruleCount_; ++number) AddRule(number, ReadRuleBlock(number));
}

std::string data_assimilation::ReadRuleBlock(std::int32_t number) {
  std::string block;
  if (!ReadControlLine(controlFile_.get(), block) || !AppendBraceCountedLines(controlFile_.get(), block)) {
    log_ << "FATAL: end of the control file in [" << moduleName_ << "] before data-assimilation rule " << number
         << " of " << ruleCount_ << " was closed by \"}\"" << "[end-entry]";
    throw 103;
  }
  return block;
}

// The first word of the block decides the kind of rule; a block that starts with neither word adds
// none. The context must be complete before the rule is made, since the rule's constructor already
// works with it.
void data_assimilation::AddRule(std::int32_t number, const std::string& block) {
  AssimilationContext context;
  context.module = this;
  context.log = &log_;
  context.timeStepMinutes = static_cast<std::int32_t>(timeStep_);
  context.minToIntEndMinutes = minToIntEndMinutes_;
  context.startDate = startDate_;
  context.processNumber = processNumber_;
  context.nrows = nrows_;
  context.ncols = ncols_;
  context.firstOwnRow = firstOwnRow_;
  context.lastOwnRow = lastOwnRow_;
  context.rowColumnRange = rowColumnRange_;
  context.nodata = nodata_;
  context.ruleNumber = number;
  try {
    if (block.rfind("grid", 0) == 0) {
      auto rule = std::make_unique<data_assimilation_grid_entity>(context, block);
      rule->BookChangesIn(AccountOf(rule->GridName()));
      rules_.push_back(std::move(rule));
    } else if (block.rfind("reservoir", 0) == 0) {
      // The slots are looked up before the test for process 0, because each process needs them for
      // the scatter at the end of a step.
      if (pondingSlot_ == 0) {
        pondingSlot_ = RequireGrid("ponding_storage");
        lakeCodesSlot_ = RequireGrid("lake_codes");
      }
      if (processNumber_ == 0)
        rules_.push_back(std::make_unique<data_assimilation_reservoir_entity>(context, block, *reservoirs_));
    }
  } catch (const std::exception& failure) {
    // This handler turns standard exceptions into 1299. The integer codes thrown by the rules are
    // not caught here and reach the caller unchanged.
    log_ << "FATAL: \n---------------------- error in data assimilation model ------------------- \n"
         << "data-assimilation rule " << number << ": " << failure.what()
         << "\n-----------------------------------------------------------------------\n" << "[end-entry]";
    throw 1299;
  }
}

// Accounts are held by pointer, so the reference returned stays valid when later grids make the
// list grow.
AssimilationAccount& data_assimilation::AccountOf(const std::string& gridName) {
  for (const auto& account : accounts_)
    if (account->gridName == gridName) return *account;
  auto account = std::make_unique<AssimilationAccount>();
  account->gridName = gridName;
  account->firstRow = firstOwnRow_;
  account->stride = ncols_ + 1;
  // Columns count from 1, hence ncols_ + 1 values a row with the first unused. A process without
  // own rows gets an empty array instead of a negative size.
  account->change.assign(static_cast<std::size_t>(std::max(0, lastOwnRow_ - firstOwnRow_ + 1) * account->stride), 0.0);
  OwnedZoneTable& table = account->table;
  table.TakeZones(zoneTable_, zoneCount_);
  for (std::int32_t z = 0; zoneTable_ != nullptr && z <= zoneCount_; ++z)
    table.records[static_cast<std::size_t>(z)].factorWeightedSum = zoneTable_[z].factorWeightedSum;
  // Per subbasin and basin, one line a step, like the tables of the stores.
  constexpr std::int32_t kPerSubbasinEveryStep = 2001;
  constexpr std::int32_t kDecimals = 6;
  std::int32_t failure = 0;
  table.table = std::make_unique<zonalstatistic>(failure, log_, registry_, registryCapacity_, relCellArea_, nrows_,
                                                 ncols_, table.zones, zoneCount_, kPerSubbasinEveryStep, kDecimals,
                                                 "assimilation_" + gridName + ".sta", outputDirectory_,
                                                 zoneOutputCount_, zoneOutputCodes_, timeStep_ < 60.0);
  if (failure != 0) throw static_cast<int>(failure);
  table.table->WriteHeader("assimilated_change_of_" + gridName + "_in_mm", moduleName_, registry_,
                           registryCapacity_);
  // The account joins the list once its table is set up; a failure before this leaves no half-made
  // account behind.
  accounts_.push_back(std::move(account));
  return *accounts_.back();
}

void data_assimilation::StoreAccounts(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                      std::int64_t month, std::int64_t year) {
  double** const regions = Division().regions;
  for (const auto& account : accounts_) {
    zonalstatistic& table = *account->table.table;
    table.ResetZones();
    // Cells the rules left alone add 0; a step without a rule's record
    // stores a line of 0 (no cell reached the table).
    if (account->changed) {
      for (std::int32_t r = firstOwnRow_; r <= lastOwnRow_; ++r) {
        const ColumnRange range = ColumnsOf(rowColumnRange_, r, ncols_);
        // The upper limit keeps the column inside the account's row, which ends at ncols_.
        for (std::int32_t c = range.first; c <= std::min(range.last, ncols_); ++c) {
          if (!IsOwnBasinCell(domainZoneGrid_, nodata_, regions, processNumber_, r, c)) continue;
          const int code = static_cast<int>(domainZoneGrid_[r][c]);
          // Codes outside the range have no entry in zoneIndexByCode_ and must not be used as an
          // index.
          if (code < 1 || code > maxZoneCode_) continue;
          table.AddValue(r, c, zoneIndexByCode_[code], account->At(r, c), 1.0);
        }
      }
      // Cleared after booking so that the next step starts from 0; without a change the values are
      // 0 already.
      std::fill(account->change.begin(), account->change.end(), 0.0);
      account->changed = false;
    }
    table.StoreLine(year, month, day, hour, minute, 1);
  }
}

void data_assimilation::AssimilateTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                           std::int64_t month, std::int64_t year) {
  if (moduleOn_ == 0) return;
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  // Rules run in the order of the control file, so of two due rules for one grid the later has the
  // last word.
  for (const auto& rule : rules_)
    if (rule->GetKind() == data_assimilation_entity::Kind::kGrid) rule->Apply(minute, hour, day, month, year);
  if (processNumber_ == 0)
    for (const auto& rule : rules_)
      if (rule->GetKind() == data_assimilation_entity::Kind::kReservoir)
        rule->Apply(minute, hour, day, month, year);
  StoreAccounts(minute, hour, day, month, year);
  // Without lake cells the routing hands no counts, and there is nothing to
  // send.
  if (pondingSlot_ != 0 && lakeCodesSlot_ != 0 && lakeRecords_ != nullptr)
    ScatterRegionCells(pondingSlot_, lakeCodesSlot_, lakeRecords_);
}

void data_assimilation::FlushStatistics() {
  for (const auto& account : accounts_)
    if (account->table.table) account->table.table->WriteLines();
}

void data_assimilation::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                          StatisticsRegistryEntry* registry, std::int32_t capacity) {
  if (moduleOn_ == 0) return;
  teilmodellklasse::InitModuleTracers(err, count, rows, registry, capacity);
  // The code is thrown in addition to being left in err.
  if (err != 0) throw err;
}

void data_assimilation::ReleaseTracerGrids() {
  if (moduleOn_ != 0) teilmodellklasse::ReleaseTracerGrids();
}

void data_assimilation::Release() {
  // The rules go first, because the grid rules still refer to the accounts released below.
  rules_.clear();
  for (const auto& account : accounts_) account->table.Release();
  accounts_.clear();
  teilmodellklasse::Release();
}
