// The irrigation step: process 0 computes the amount of every cell on whole
// grids, limits the surface water per subbasin to what the rivers and
// reservoirs give, and adds the water to "precipitation"; the results then
// go back to every process. No OpenMP: the table sums are taken in cell
// order, so that they do not depend on the threads.

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "routing/irrigat.h"
#include "routing/irrigat_rules.h"

namespace {

using irrigation::Entry;

}  // namespace

// Every process has to enter this call, as its strip is part of the gather. On processes other
// than 0 the result is just their own strip, so only process 0 may read it as a whole grid.
double** irrigationclass::GatherWhole(int slot) {
  const GridPoolEntry& entry = GridPoolArray()[slot];
  if (processNumber_ != 0 || (entry.firstRow <= 1 && entry.lastRow >= nrows_)) {
    GatherGridStripsInPlace(slot, nullptr);
    return entry.data;
  }
  // Making room first keeps push_back from allocating, so it cannot throw once the copy exists and
  // lose it.
  gatheredCopies_.reserve(gatheredCopies_.size() + 1);
  double** whole = GatherGridStrips(slot, nullptr);
  if (whole == nullptr) return entry.data;  // a single process holds every row
  gatheredCopies_.push_back(whole);
  return whole;
}

void irrigationclass::ScatterWhole(int slot, double** whole) {
  ScatterGridStrips(slot, whole);
  const GridPoolEntry& entry = GridPoolArray()[slot];
  if (whole == entry.data) return;
  // Process 0's strip takes back the cells of its rows that some process
  // computes, as a gather in place would have left them.
  double** const regions = Division().regions;
  for (std::int64_t r = entry.firstRow; r <= entry.lastRow; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (regions[r][c] >= 0.0) entry.data[r][c] = whole[r][c];
}

// Pointers in whole_, inputTracerWhole_ and soilTracerWhole_ that came from these copies dangle
// after this call; CalcIrrigation sets them anew in the next step before they are read.
void irrigationclass::FreeGatheredCopies() {
  for (double** whole : gatheredCopies_) FreeMatrix(whole, 1, nrows_, 1, ncols_);
  gatheredCopies_.clear();
}

void irrigationclass::ClearRecords(int table) {
  ZoneRecord* records = tables_[table].zones;
  for (std::int32_t z = 0; records != nullptr && z <= zoneCount_; ++z)
    records[z].weightSum = records[z].valueSum = records[z].factorWeightedSum = 0.0;
}

// As a switched-on table would add it, weight 1.
void irrigationclass::AddToRecord(int table, int r, int c, std::int32_t zone, double value) {
  ZoneRecord& record = tables_[table].zones[zone];
  double factor = 1.0;
  // A relative area of -9999 or less counts as 1. Both sums carry the factor, so their quotient is
  // an area-weighted mean: 2 mm at factor 0.5 adds 1.0 to valueSum and 0.5 to factorWeightedSum,
  // which gives 2 mm again.
  if (relCellArea_ != nullptr && relCellArea_[r][c] > -9999.0) factor = relCellArea_[r][c];
  record.weightSum += 1.0;
  record.factorWeightedSum += factor;
  record.valueSum += value * factor;
}

std::int32_t irrigationclass::SubbasinOfCell(int r, int c) const {
  const double value = GridPoolArray()[subbasinSlot_].data[r][c];
  // The bounds come before the cast so that the index stays inside the table; the negated
  // comparison also turns NaN away. With maxZoneCode_ 12, a value of 12.9 is truncated to 12,
  // while 13.0 gives 0, which stands for no subbasin.
  if (!(value >= 1.0) || value >= static_cast<double>(maxZoneCode_) + 1.0) return 0;
  return zoneIndexByCode_[static_cast<std::int32_t>(value)];
}

void irrigationclass::CalcIrrigation(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                                     std::int64_t year) {
  if (moduleOn_ == 0) return;
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  for (std::size_t i = 1; i < tracerTable_.size(); ++i)
    if (tracerTable_[i].statistics) tracerTable_[i].statistics->ResetZones();
  for (int t = 0; t < kTableCount; ++t) {
    tables_[t].table->ResetZones();
    ClearRecords(t);
  }

  GridPoolEntry* pool = GridPoolArray();
  try {
    // Every process takes part in the gathers; the codes are static and
    // whole on process 0.
    for (int id = 0; id < kGridCount; ++id)
      whole_[id] = id == kCodes ? pool[slots_[id]].data : GatherWhole(slots_[id]);
    // The tracers' flux grids are gathered in place and have no entry in gatheredCopies_, so they
    // can still be scattered after the copies are freed.
    for (std::size_t i = 1; i < tracerTable_.size(); ++i) GatherGridStripsInPlace(tracerTable_[i].fluxSlot, nullptr);
    inputTracerWhole_.assign(inputTracerSlots_.size(), nullptr);
    for (std::size_t i = 1; i < inputTracerSlots_.size(); ++i) inputTracerWhole_[i] = GatherWhole(inputTracerSlots_[i]);
    soilTracerWhole_.assign(soilTracerSlots_.size(), nullptr);
    for (std::size_t i = 1; i < soilTracerSlots_.size(); ++i) soilTracerWhole_[i] = GatherWhole(soilTracerSlots_[i]);
    if (processNumber_ == 0) {
      // The order matters: the first call fills the surface-water records, the second takes the
      // demand from them and scales the amounts, and the third adds the scaled amounts to the
      // rain.
      ComputeCellAmounts(month, day);
      LimitSurfaceWater();
      MixTracersAndAddToPrecipitation();
    }
    // Of the grids in whole_ only these two are changed by the step, so the others are not sent
    // back.
    ScatterWhole(slots_[kPrecipitation], whole_[kPrecipitation]);
    ScatterWhole(slots_[kAmounts], whole_[kAmounts]);
  } catch (...) {
    FreeGatheredCopies();
    throw;
  }
  FreeGatheredCopies();

  for (std::size_t i = 1; i < tracerTable_.size(); ++i) ScatterGridStrips(tracerTable_[i].fluxSlot, nullptr);
  WriteGridOutputs(slots_[kAmounts], 1, 0);
  for (OwnedZoneTable& table : tables_) table.table->StoreLine(year, month, day, hour, minute, 1);
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    ModuleTracer& tracer = tracerTable_[i];
    if (tracer.statistics) tracer.statistics->StoreLine(year, month, day, hour, minute, 1);
    WriteGridOutputs(tracer.fluxSlot, 1, 0);
  }
}

void irrigationclass::ComputeCellAmounts(std::int64_t month, std::int64_t day) {
  double** const subbasins = GridPoolArray()[subbasinSlot_].data;
  double** const codes = whole_[kCodes];
  double** const amounts = whole_[kAmounts];
  const double dt = timeStep_;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!(subbasins[r][c] > nodata_)) {
        amounts[r][c] = nodata_;
        continue;
      }
      // The amounts grid still holds last step's value here, by which the threshold rules tell a
      // running irrigation from a new one, so it must be read before the result overwrites it. The
      // values stand in the order of the CellState fields.
      const irrigation::CellState cell{codes[r][c],        amounts[r][c],          whole_[kSb1][r][c],
                                       whole_[kSbLow][r][c], whole_[kSbHigh][r][c], whole_[kEtrEtp][r][c],
                                       whole_[kRootDepth][r][c], whole_[kMaxPumping][r][c]};
      const irrigation::CellAmount result = irrigation::AmountOfCell(rules_, cell, dt, month, day);
      amounts[r][c] = result.amount;
      const std::int32_t zone = SubbasinOfCell(r, c);
      if (zone <= 0 || result.entry == Entry::kNeither) continue;
      // A cell enters both tables, with 0 in the one it does not draw on, so that the mean covers
      // the unirrigated area too: one surface-water cell of 4 mm among four equal cells gives a
      // demand of 1 mm.
      AddToRecord(kGroundwaterTable, r, c, zone, result.entry == Entry::kGroundwater ? result.amount : 0.0);
      AddToRecord(kSurfaceWaterTable, r, c, zone, result.entry == Entry::kSurface ? result.amount : 0.0);
    }
}

void irrigationclass::LimitSurfaceWater() {
  if (maxIrrigation_ == nullptr || maxIrrigationFromReservoirs_ == nullptr || routingTarget_ == nullptr) return;
  const std::size_t n = static_cast<std::size_t>(std::max(zoneCount_, 0));
  const ZoneRecord* records = tables_[kSurfaceWaterTable].zones;
  for (std::size_t l = 1; l <= n; ++l) {
    valueSums_[l] = records[l].valueSum;
    demand_[l] = records[l].factorWeightedSum > 0.0 ? records[l].valueSum / records[l].factorWeightedSum : 0.0;
  }
  irrigation::Subbasins s;
  s.n = zoneCount_;
  s.dt = timeStep_;
  s.demand = demand_;
  s.valueSum = valueSums_;
  s.areaKm2 = areas_;
  s.relativeArea = relativeAreas_;
  // Row 0 of both arrays holds water in mm per subbasin. ApplyLimits works in place: afterwards
  // the first row holds supply ratios and the second the reservoir shares, so neither still tells
  // what was on offer.
  s.maxirrig = std::span<double>(maxIrrigation_[0], n + 1);
  s.maxirrigFromReservoirs = std::span<double>(maxIrrigationFromReservoirs_[0], n + 1);
  s.tributaries = routingTarget_[0];
  s.tributaryEntries = static_cast<std::int32_t>(2 * n + 1);
  s.downstream = routingTarget_[1];
  s.element = routingTarget_[2];
  s.riverflow = riverflow_;
  limitActive_ = irrigation::ApplyLimits(s, reservoirShare_, factors_).active;
  // The river records may already have been lowered by the withdrawals at this point; only the
  // rescaling of the cells is skipped.
  if (!limitActive_) return;

  // Groundwater cells of a limited subbasin are scaled as well, but only the
  // surface water goes back into the table from which the routing takes it.
  ClearRecords(kSurfaceWaterTable);
  double** const codes = whole_[kCodes];
  double** const amounts = whole_[kAmounts];
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const std::int32_t zone = SubbasinOfCell(r, c);
      if (zone <= 0) continue;
      amounts[r][c] *= factors_[static_cast<std::size_t>(zone)];
      const Entry entry = irrigation::EntryOfRule(irrigation::RuleOfCode(rules_, codes[r][c]));
      if (entry != Entry::kNeither)
        AddToRecord(kSurfaceWaterTable, r, c, zone, entry == Entry::kSurface ? amounts[r][c] : 0.0);
    }
}

void irrigationclass::MixTracersAndAddToPrecipitation() {
  double** const codes = whole_[kCodes];
  double** const amounts = whole_[kAmounts];
  double** const precipitation = whole_[kPrecipitation];
  const double entries = rules_.empty() ? 0.0 : static_cast<double>(rules_[0].code);
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const std::int32_t zone = SubbasinOfCell(r, c);
      // Code 0 passes, as cells without irrigation still need their tracer concentration set;
      // codes below 0 or beyond N leave rain and tracers as they are. With N = 5, a code of 5.9 is
      // accepted, as RuleOfCode truncates it to 5.
      if (zone <= 0 || !(codes[r][c] >= 0.0 && codes[r][c] < entries + 1.0)) continue;
      const double amount = amounts[r][c];
      const double rain = precipitation[r][c];
      const Entry entry = irrigation::EntryOfRule(irrigation::RuleOfCode(rules_, codes[r][c]));
      for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
        ModuleTracer& tracer = tracerTable_[i];
        double& concentration = tracer.flux.rows[r][c];
        const double input = i < inputTracerWhole_.size() ? inputTracerWhole_[i][r][c] : 0.0;
        if (amount > 0.0) {
          if (entry == Entry::kGroundwater || entry == Entry::kSurface) {
            // Groundwater brings the concentration of the cell's soil storage, surface water that
            // of the whole subbasin from row i of maxIrrigation_. For an origin other than 1 or 2
            // the concentration stays unchanged, although the water is still added to the rain.
            const double source =
                entry == Entry::kGroundwater
                    ? (i < soilTracerWhole_.size() ? soilTracerWhole_[i][r][c] : 0.0)
                    : (maxIrrigation_ != nullptr ? maxIrrigation_[i][zone] : 0.0);
            concentration = MixConcentration(source, input, amount, rain);
          }
        } else {
          concentration = rain > 0.0 ? input : 0.0;
        }
        if (tracer.statistics) tracer.statistics->AddValue(r, c, zone, concentration, rain + amount);
      }
      precipitation[r][c] = rain + amount;
    }
}
