// The silting-up step: rain energy on tilled soil, the infiltration capacity
// of the step and the direct runoff above it, cell by cell; then the
// response-unit copies, the statistics and the outputs.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "surface/exprpars.h"
#include "surface/siltup.h"
#include "surface/siltup_cell.h"
#include "tables/landuse.h"
#include "tables/soilrecord.h"

namespace {

using S = siltingupclass;

// What the cell loop needs of one tracer, taken before the loop.
struct TracerCells {
  // storage holds a concentration for an evaporating tracer and an amount per area for the others;
  // flux is what leaves with the direct runoff, as a concentration in both cases.
  double** storage = nullptr;
  double** flux = nullptr;
  double** incoming = nullptr;
  double decayFactor = 1.0;
  bool radioactive = false;
  bool evaporating = false;
  double maxConcentration = 0.0;
};

// Method-3 input variables: "A" to "J" take SU_PAR01 to SU_PAR10.
constexpr std::string_view kParameterNames[10] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};

// Evaluates statements [first, last) and returns the index of the first
// whose result holds "Error", or last.
std::size_t EvaluateStatements(ExpressionParser& parser, const std::vector<std::string>& statements,
                               std::size_t first, std::size_t last, std::string& result) {
  for (std::size_t i = first; i < last; ++i) {
    const std::string& text = parser.EvaluateExpression(statements[i]);
    if (text.find("Error") != std::string::npos) {
      result = text;
      return i;
    }
  }
  return last;
}

// Statements need not set the variable asked for. An unset "V" makes the capacity 0, so that on
// tilled soil all water becomes direct runoff.
double VariableOrZero(const ExpressionVariables& variables, std::string_view name) {
  double value = 0.0;
  return variables.GetVariable(name, value) ? value : 0.0;
}

}  // namespace

// Keeps the failure with the lowest row, then column, whichever thread comes first. As the loop
// goes on after a failure, the reported cell does not depend on how the rows were shared out; code
// 0 means none so far.
void siltingupclass::LoopOutcome::Record(int failureCode, int r, int c, const std::string& text,
                                         const std::string& message) {
#pragma omp critical(tarvel_siltup_failure)
  if (code == 0 || r < row || (r == row && c < column)) {
    code = failureCode;
    row = r;
    column = c;
    statement = text;
    parserMessage = message;
  }
}

// Prepares what the threads share, runs the cell loop, then copies, totals and writes. The order
// is fixed: tables are reset before cells are added, failures are raised before a line is stored,
// and members get their masters' values before the separate statistics pass reads them.
void siltingupclass::SiltingUpTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                                       std::int64_t year) {
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  if (moduleOn_ == 0) return;
  if (!surfaceRoutingTested_) {
    // The surface routing's entry may be a stack only.
    surfaceRouting_ = FindGrid("SurfaceRoutingWeights", true) != 0;
    surfaceRoutingTested_ = true;
  }
  if (inputSlot_ == 0) BindSiltingUpInputFlux(interceptionFirst_ ? 1 : 0);
  if (!unitMastersFound_) FindResponseUnitMasters();
  // Splits the method 3 statements at the first that holds "V=". Those before it run with the old
  // energy sum, the rest with the new one. For X=, W=, Z=, V= the index is 3; without a match it
  // is the count, and nothing is left for the second run.
  if (moduleMethod_ == 3) {
    firstCapacityStatement_ = statements_.size();
    for (std::size_t i = 0; i < statements_.size(); ++i)
      if (statements_[i].find("V=") != std::string::npos) {
        firstCapacityStatement_ = i;
        break;
      }
  }
  for (Statistics& statistics : statistics_)
    if (statistics.table) statistics.table->ResetZones();
  for (std::size_t i = 1; i < tracerTable_.size(); ++i)
    if (tracerTable_[i].statistics) tracerTable_[i].statistics->ResetZones();

  const int soilEntries = soilTable_ != nullptr ? soilTable_[0].code : 0;
  soilTerms_.resize(static_cast<std::size_t>(std::max(soilEntries, 0)) + 1);
  const CapacityCoefficients& k = coefficients_;
  for (int i = 1; i <= soilEntries; ++i) {
    const SoilRecord& soil = soilTable_[i];
    const siltup::GrainFractions fractions{soil.sand,    soil.silt,    soil.clay,   soil.stones1,
                                           soil.stones2, soil.stones3, soil.stones4};
    // The powers depend on the soil alone, so they are taken once per type and step instead of
    // once per cell. Method 3 uses just the grain diameter of them.
    soilTerms_[static_cast<std::size_t>(i)] =
        siltup::BuiltInSoilTerms(k.b, k.c, k.d, k.e, k.f, k.g, siltup::GeometricMeanGrainDiameter(fractions), soil.sand);
  }

  const StepDate date{static_cast<int>(day), static_cast<int>(month), static_cast<int>(year)};
  residueCover_.EvaluateOnDate(log_, landuseTable_, &LanduseRecord::SRResidCovrgAtDay, date.day, date.month, date.year);
  LoopOutcome outcome;
  // Without response units each cell's values are final in the cell loop,
  // which adds them to the tables on its threads; members take their
  // masters' values only after it.
  const bool addsToTables = responseUnitSwitch_ == 0;
  const std::vector<zonalstatistic*> tables = StatisticsTables();
  if (addsToTables) PrepareThreadSums(tables);
#pragma omp parallel
  // Runs once on each thread; the work-sharing loop inside it divides the rows. An exception must
  // not leave a parallel region, so failures come back through outcome.
  SiltingUpCellLoop(date, outcome, addsToTables);

  if (outcome.code == 403)
    log_ << "FATAL: \n-----------------error------------\nin instance " << moduleName_ << "\nexpression "
         << outcome.statement << " could not be parsed correctly. " << "Parser message: " << outcome.parserMessage
         << "[end-entry]";
  // A failed step ends here without storing a line or writing a grid, though cells already
  // computed have changed the grids in memory.
  if (outcome.code != 0) throw outcome.code;
  if (outcome.nonFiniteCapacities > 0 && !nonFiniteCapacityReported_) {
    // A soil without sand makes the built-in law infinite; such cells keep
    // all their water.
    log_ << "WARNING: " << moduleName_ << ": the infiltration capacity is not a finite number in "
         << outcome.nonFiniteCapacities << " cells (a soil without sand?); no direct runoff is taken off them"
         << "[end-entry]";
    nonFiniteCapacityReported_ = true;
  }

  CopyToResponseUnitMembers();
  if (addsToTables)
    MergeThreadSums(tables);
  else
    AddStepStatistics();
  for (Statistics& statistics : statistics_)
    if (statistics.table) statistics.table->StoreLine(year, month, day, hour, minute, 1);
  for (const OwnGrid& grid : grids_) WriteGridOutputs(grid.slot, 1, 0);
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    ModuleTracer& tracer = tracerTable_[i];
    if (tracer.statistics) tracer.statistics->StoreLine(year, month, day, hour, minute, 1);
    WriteGridOutputs(tracer.fluxSlot, 1, 0);
  }
}

// Later stages of a cell use earlier results: tracer input, time since tillage, rain pause,
// energy, capacity, split of the water, tracer output. Rain pause, energy and tracer storage are
// also carried in their grids to the next step.
void siltingupclass::SiltingUpCellLoop(const StepDate& date, LoopOutcome& outcome, bool addsToTables) {
  const GridPoolEntry* pool = GridPoolArray();
  double** const zone = domainZoneGrid_;
  double** const regions = processRegionGrid_;
  double** const elevation = pool[elevationSlot_].data;
  double** const soilTypes = pool[soilTypeSlot_].data;
  double** const surfaceStorage = pool[surfaceStorageSlot_].data;
  double** const input = pool[inputSlot_].data;
  double** const disposition = grids_[kDisposition].rows;
  double** const rainPause = grids_[kRainPause].rows;
  double** const kineticEnergy = grids_[kKineticEnergy].rows;
  double** const tillageTime = grids_[kTillageTime].rows;
  double** const directRunoff = grids_[kDirectRunoff].rows;
  double** const unitMaster = responseUnitSwitch_ != 0 ? masterResponseUnitGrid_ : nullptr;
  const int layers = landuseLayerCount_;
  // Land-use layer 1..layers and vegetation cover of the same layers.
  std::vector<double**> landuse(static_cast<std::size_t>(layers) + 1, nullptr);
  std::vector<double**> vegetation(static_cast<std::size_t>(layers) + 1, nullptr);
  for (int w = 1; w <= layers; ++w) {
    landuse[static_cast<std::size_t>(w)] = pool[landuseSlots_[static_cast<std::size_t>(w)]].data;
    vegetation[static_cast<std::size_t>(w)] = pool[vegetationSlots_[static_cast<std::size_t>(w)]].data;
  }
  std::vector<TracerCells> tracers;
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    const ModuleTracer& tracer = tracerTable_[i];
    const TracerDescriptor& row = tracerRows_[i];
    tracers.push_back({tracer.storage.rows, tracer.flux.rows, tracer.incomingConcentration, tracer.decayFactor,
                       row.radioactive == 1, row.evaporating == 1, row.max_conc});
  }
  const int landuseEntries = landuseTable_ != nullptr ? landuseTable_[0].GetRecordCode() : 0;
  const int soilEntries = soilTable_ != nullptr ? soilTable_[0].code : 0;
  const double nodata = nodata_, dt = timeStep_;
  const int nodataCode = static_cast<int>(nodata_);
  const int ncols = ncols_, self = processNumber_;
  const bool method3 = moduleMethod_ == 3, routing = surfaceRouting_;
  const CapacityCoefficients k = coefficients_;
  const std::size_t split = firstCapacityStatement_, statementCount = statements_.size();
  // Stays the same for every cell of the step.
  int dayOfYear = 0;
  // All threads pass the same date and have to fail alike: a work-sharing loop must be reached by
  // every thread of the team or by none. Row 0, column 0 sorts this failure before that of a cell.
  try {
    dayOfYear = LanduseRecord::DayOfYear(date.day, date.month, date.year);
  } catch (int code) {
    outcome.Record(code, 0, 0, {}, {});
    return;
  }

  ExpressionVariables variables;
  ExpressionParser parser(&variables);
  std::string parserResult;
  long nonFinite = 0;
  const int thread = omp_get_thread_num();

#pragma omp for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnBasinCell(zone, nodata, regions, self, r, c)) continue;
      if (unitMaster != nullptr && unitMaster[r][c] == nodata) continue;  // a member takes its master's values
      const int landuseIndex = static_cast<int>(landuse[1][r][c]);
      const int soilIndex = static_cast<int>(soilTypes[r][c]);
      const int zoneCode = static_cast<int>(zone[r][c]);
      if (zoneCode < 1 || zoneCode > maxZoneCode_) continue;
      if (landuseIndex < 1 || landuseIndex > landuseEntries || soilIndex < 1 || soilIndex > soilEntries) {
        // The code checks of the set-up leave no such cell.
        if (addsToTables) AddCellToTables(thread, r, c, zoneIndexByCode_[zoneCode]);
        continue;
      }
      try {
        // A step leaves the cell's whole water in this grid. Without routing to draw it down, the
        // same water would be counted again in the next step.
        if (!routing) surfaceStorage[r][c] = 0.0;
        const double storage = surfaceStorage[r][c];
        const double water = input[r][c];
        for (const TracerCells& t : tracers) {
          double& concentration = t.storage[r][c];
          // Decay applies to what was stored; this step's water comes in afterwards. With 2 stored
          // and 5 mm at concentration 0.4, a tracer that does not evaporate ends at 2 + 5 * 0.4 =
          // 4.
          if (t.radioactive) concentration *= t.decayFactor;
          if (water > 0.0)
            concentration = t.evaporating ? MixConcentration(concentration, t.incoming[r][c], storage, water)
                                          : concentration + water * t.incoming[r][c];
        }

        const LanduseRecord& record = landuseTable_[landuseIndex];
        int tillageCount = 0;
        std::span<const int> tillageDays;
        record.GetSoilTillageDays(tillageCount, tillageDays);
        const bool tilled = !tillageDays.empty() && tillageDays[0] >= -9997;
        int w = 1;
        // Takes the highest layer that has land use here, layer 1 if no other does. With three
        // layers and nodata in the third, w is 2. The vegetation cover comes from that layer, the
        // tillage and residue record from layer 1.
        for (int layer = layers; layer >= 2; --layer)
          if (static_cast<int>(landuse[static_cast<std::size_t>(layer)][r][c]) != nodataCode) {
            w = layer;
            break;
          }
        const double altitude = elevation[r][c];
        const double* const dayResidue = residueCover_.Find(landuseIndex, altitude);
        const double residue = dayResidue != nullptr
                                   ? *dayResidue
                                   : record.SRResidCovrgAtDate(log_, date.day, date.month, date.year, 1, altitude, r, c);
        // Residue and plants may add up to more than 1, as 0.5 + 0.7 does; unlimited, 1 - cover
        // would turn the energy negative.
        const double cover = std::min(1.0, residue + vegetation[static_cast<std::size_t>(w)][r][c]);

        const SoilRecord& soil = soilTable_[soilIndex];
        const siltup::SoilLawTerms& soilTerms = soilTerms_[static_cast<std::size_t>(soilIndex)];
        const double grain = soilTerms.grainDiameter;
        const double tillage = siltup::TimeSinceTillage(dayOfYear, tillageCount, tillageDays);
        tillageTime[r][c] = tillage;
        const double intensity = water / (dt / 60.0);
        // Dry time in days: a dry step of 60 minutes adds 60 / 1440, about 0.042. It must be set
        // before the energy, which depends on it. Once the pause reaches the subbasin's minimum,
        // the sum falls to the dry step's own energy, 0 in the built-in law, so the next rain
        // starts afresh.
        rainPause[r][c] = intensity > siltup::kDryIntensity ? 0.0 : rainPause[r][c] + dt / 1440.0;
        const double previousEnergy = kineticEnergy[r][c];
        const double minimumPause = minimumRainPause_[static_cast<std::size_t>(zoneIndexByCode_[zoneCode])];

        double capacity = 0.0;
        if (!method3) {
          const siltup::CapacityLaw law = siltup::BuiltInCapacityLaw(k.a, k.h, soilTerms, tillage);
          disposition[r][c] = law.disposition;
          const double energy = siltup::KineticEnergy(tillage, intensity, siltup::RainEnergyPerMm(intensity), cover,
                                                      dt, previousEnergy, minimumPause, rainPause[r][c]);
          kineticEnergy[r][c] = energy;
          capacity = siltup::StepCapacity(law, energy, dt);
        } else {
          // SU_PAR counts from 1, hence p + 1. The inputs are set anew for each cell because
          // ClearVariables empties the set after it.
          for (int p = 0; p < 10; ++p) variables.SetVariable(kParameterNames[p], soil.SU_PAR[static_cast<std::size_t>(p) + 1]);
          variables.SetVariable("K", grain);
          variables.SetVariable("L", soil.sand);
          variables.SetVariable("M", soil.clay);
          variables.SetVariable("N", soil.silt);
          variables.SetVariable("O", tillage);
          variables.SetVariable("P", intensity);
          variables.SetVariable("Q", previousEnergy);
          variables.SetVariable("R", dt);
          std::size_t failed = EvaluateStatements(parser, statements_, 0, split, parserResult);
          // Reaching split means all statements of the first run succeeded. "Q" then changes from
          // the previous energy sum to the new one before the capacity statements run. After a
          // failure in either run, failed stays below statementCount and the cell is recorded
          // below.
          if (failed == split) {
            disposition[r][c] = VariableOrZero(variables, "Z");
            const double energy = siltup::KineticEnergy(tillage, intensity, VariableOrZero(variables, "W"), cover, dt,
                                                        previousEnergy, minimumPause, rainPause[r][c]);
            kineticEnergy[r][c] = energy;
            variables.SetVariable("Q", energy);
            failed = EvaluateStatements(parser, statements_, split, statementCount, parserResult);
            capacity = VariableOrZero(variables, "V");
          }
          // Comes after the last read of a variable, so that a value this cell set cannot stand in
          // for one the next cell leaves unset.
          variables.ClearVariables();
          if (failed != statementCount) {
            outcome.Record(403, r, c, statements_[failed], parserResult);
            continue;
          }
        }
        if (!std::isfinite(capacity)) ++nonFinite;

        // 8 mm of input on 2 mm stored with a capacity of 6 mm gives 10 mm of water, of which 4
        // run off and 6 reach the soil if the land is tilled; untilled, all 10 reach it. The
        // stored and input depths were read before, since both grids are overwritten next.
        const siltup::WaterSplit result = siltup::SplitWater(water, storage, capacity, tilled);
        surfaceStorage[r][c] = result.water;
        directRunoff[r][c] = result.directRunoff;
        input[r][c] = result.input;
        if (result.directRunoff > 0.0)
          for (const TracerCells& t : tracers) {
            double& concentration = t.storage[r][c];
            if (t.evaporating) {
              t.flux[r][c] = concentration;
            } else {
              // Two limits on the amount washed off: what the water can hold at the highest
              // concentration, and a share that stays below the whole store. With water 10, runoff
              // 4, store 7 and a maximum of 0.3 these are 3 and 10 * 7 / 14 = 5; 3 moves, 4
              // remains and the flux is 3 / 4 = 0.75.
              const double moved = std::min(result.water * t.maxConcentration,
                                            result.water * concentration / (result.directRunoff + result.water));
              concentration -= moved;
              t.flux[r][c] = moved / result.directRunoff;
            }
          }
        if (addsToTables) AddCellToTables(thread, r, c, zoneIndexByCode_[zoneCode]);
      } catch (int code) {
        // The throw may have skipped the clearing above. Catching inside the iteration lets the
        // thread go on with its other cells.
        variables.ClearVariables();
        outcome.Record(code, r, c, {}, {});
      }
    }
#pragma omp atomic
  outcome.nonFiniteCapacities += nonFinite;
}

// Builds the table from unit number to master cell, once. A master is a cell where the master grid
// has a value. The search covers this process's own cells; if two masters share a unit number, the
// last one visited stands.
void siltingupclass::FindResponseUnitMasters() {
  unitMastersFound_ = true;
  if (responseUnitSwitch_ == 0) return;
  const GridPoolEntry* pool = GridPoolArray();
  if (responseUnitGrid_ == nullptr) responseUnitGrid_ = pool[RequireGrid("HydrologicResponseUnits")].data;
  if (masterResponseUnitGrid_ == nullptr)
    masterResponseUnitGrid_ = pool[RequireGrid("MasterHydrologicResponseUnits")].data;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c) ||
          masterResponseUnitGrid_[r][c] == nodata_)
        continue;
      const double unit = responseUnitGrid_[r][c];
      if (!(unit >= 1.0 && unit < 2147483647.0)) continue;
      const auto u = static_cast<std::size_t>(unit);
      // Unit 7 needs 8 entries. Units without a master here stay {0, 0}, which no real cell has,
      // as columns start at 1.
      if (u >= unitMasterCell_.size()) unitMasterCell_.resize(u + 1, {0, 0});
      unitMasterCell_[u] = {r, c};
    }
}

// Gives each member cell the values of its unit's master. Masters are not written and members are
// not read as a source, so the order of the cells does not matter. A unit without a master here
// leaves its members unchanged.
void siltingupclass::CopyToResponseUnitMembers() {
  if (unitMasterCell_.empty()) return;
  double** const copied[] = {GridPoolArray()[surfaceStorageSlot_].data,
                             grids_[kTillageTime].rows,
                             grids_[kRainPause].rows,
                             grids_[kKineticEnergy].rows,
                             grids_[kDisposition].rows,
                             GridPoolArray()[inputSlot_].data,
                             grids_[kDirectRunoff].rows};
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c) ||
          masterResponseUnitGrid_[r][c] != nodata_)
        continue;
      const double unit = responseUnitGrid_[r][c];
      if (!(unit >= 1.0 && unit < static_cast<double>(unitMasterCell_.size()))) continue;
      const auto [mr, mc] = unitMasterCell_[static_cast<std::size_t>(unit)];
      if (mr == 0) continue;
      for (double** grid : copied) grid[r][c] = grid[mr][mc];
    }
}

std::vector<zonalstatistic*> siltingupclass::StatisticsTables() {
  std::vector<zonalstatistic*> tables{statistics_[kDispositionTable].table.get(),
                                      statistics_[kDirectRunoffTable].table.get()};
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) tables.push_back(tracerTable_[i].statistics.get());
  return tables;
}

// The tracer flux is a concentration in the direct runoff, so it goes in with that runoff as its
// last argument where the others pass 1.0.
void siltingupclass::AddCellToTables(int thread, int r, int c, int zone) {
  const double qdsu = grids_[kDirectRunoff].rows[r][c];
  if (zonalstatistic* table = statistics_[kDispositionTable].table.get())
    table->AddValueOnThread(thread, r, c, zone, grids_[kDisposition].rows[r][c], 1.0);
  if (zonalstatistic* table = statistics_[kDirectRunoffTable].table.get())
    table->AddValueOnThread(thread, r, c, zone, qdsu, 1.0);
  for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
    ModuleTracer& tracer = tracerTable_[i];
    if (tracer.statistics) tracer.statistics->AddValueOnThread(thread, r, c, zone, tracer.flux.rows[r][c], qdsu);
  }
}

// The same prepare, add and merge as around the cell loop, but on thread 0 alone and after the
// copy, so member cells count with their masters' values.
void siltingupclass::AddStepStatistics() {
  const std::vector<zonalstatistic*> tables = StatisticsTables();
  PrepareThreadSums(tables);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c)) continue;
      const int code = static_cast<int>(domainZoneGrid_[r][c]);
      if (code < 1 || code > maxZoneCode_) continue;
      AddCellToTables(0, r, c, zoneIndexByCode_[code]);
    }
  MergeThreadSums(tables);
}
