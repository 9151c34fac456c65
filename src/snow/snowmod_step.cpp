// The snow model's time step: the day values, then every own cell of the
// process in a parallel loop over rows.

#include <algorithm>
#include <cmath>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/strips.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"

namespace {

// Time steps longer than this (minutes) split into a night and a day call.
constexpr double kLongestSingleCall = 720.0;
// Snow water equivalents (mm): the start albedo, and snow days, age and end albedo.
constexpr double kAlbedoStartThreshold = 2.5;
// The comparisons with this limit are strict: a cell holding exactly 5.0 mm counts as free of
// snow, gets no snow day and takes the land-use albedo.
constexpr double kSnowCoverThreshold = 5.0;
constexpr double kFreshSnowPrecipitation = 1.0;  // mm per step
constexpr double kAgeingCold = 0.12;  // 1/day, T <= 0 deg C
constexpr double kAgeingWarm = 0.05;  // 1/day

using S = schneemodellklasse;
// The glacier and permafrost tables, in the order they are reset and written.
constexpr S::GlacierTableId kGlacierTableOrder[] = {
    S::kSnowWithoutGlacierTable, S::kFirnMeltTable, S::kIceMeltTable,         S::kGlacierMeltTable,
    S::kSnowMeltIceAreasTable,   S::kFirnTable,     S::kMassBalanceTable,     S::kMassBalancePartTable,
    S::kThawDepthTable};

}  // namespace

// Interpolates between values that hold in the middle of the months. January reads element 0 and
// December element 13, so the array must hold a month before and a month after the year, which is
// why it has 14 entries. The month has to lie in 1 to 12.
double schneemodellklasse::MonthlyValueOfDay(const std::array<double, 14>& months, int day, int month) const {
  const auto m = static_cast<std::size_t>(month);
  if (day <= 15) return InterpolateLinear(-15.0, months[m - 1], 15.0, months[m], day);
  // The right end is the 16th of the next month, counted in days of this month: in a month of 31
  // days it is day 47, so day 31 lies 15 of 31 days along the way.
  return InterpolateLinear(16.0, months[m], monthLengths_[m] + 16.0, months[m + 1], day);
}

// The albedo is the maximum at age 0 and falls exponentially towards the minimum. At 0.05 per day
// and an age of 10 days, exp(-0.5) leaves about 61 % of the span above the minimum. The rate
// chosen by the current temperature is applied to the whole age.
double schneemodellklasse::SnowAlbedo(double age, double airTemperature) const {
  const double k = airTemperature <= 0.0 ? kAgeingCold : kAgeingWarm;
  return albSnowMin_ + (albSnowMax_ - albSnowMin_) * std::exp(-k * age);
}

// Gives the albedo of the cell's land use at the current date. A cell without a valid table entry
// keeps the value that the albedo grid already holds, so the caller may assign the result in any
// case.
double schneemodellklasse::LanduseAlbedo(int row, int column) const {
  double** const albedo = kernelGrids_.albedo;
  // The land-use grid holds entry numbers of the table since the code check.
  const double entry = stepGrids_.landuse != nullptr ? stepGrids_.landuse[row][column] : nodata_;
  // Record 0 carries the number of entries. Without a table the number is 0, so the range test
  // below fails and the table is not touched.
  const int entries = landuseTable_ != nullptr ? landuseTable_[0].GetRecordCode() : 0;
  // Written as a negated range test so that a NaN entry also takes the fallback; the conversion to
  // int below is then defined.
  if (!(entry >= 1.0 && entry <= entries)) return albedo[row][column];
  const int record = static_cast<int>(entry);
  // The values worked out for the day in SnowTimestep are tried first. Where they hold nothing for
  // this record, the table is evaluated for the single cell.
  if (const double* const value = landuseAlbedo_.Find(record, elevation_[row][column])) return *value;
  return landuseTable_[record].AlbedoAtDate(log_, static_cast<int>(currentDate_.day),
                                            static_cast<int>(currentDate_.month),
                                            static_cast<int>(currentDate_.year), 1, elevation_[row][column], row,
                                            column);
}

// Collects the row pointers of the grids once per step, so that the cell code needs no slot
// look-ups. It has to run before SnowRowLoop, because SnowCellStep reads these pointers and takes
// a null pointer of an optional grid as "not in use".
void schneemodellklasse::FetchStepGrids() {
  const GridPoolEntry* pool = GridPoolArray();
  // A slot of 0 means that the grid was not found, so it becomes a null pointer and does not
  // address pool entry 0.
  auto rows = [pool](int slot) { return slot > 0 ? pool[slot].data : nullptr; };
  StepGrids& g = stepGrids_;
  g.solid = grids_[kSolidStorage].rows;
  g.liquid = grids_[kLiquidStorage].rows;
  g.total = grids_[kTotalStorage].rows;
  g.outflow = grids_[kSnowcoverOutflow].rows;
  g.meltFromCover = grids_[kMeltFromSnowcover].rows;
  g.snowDays = grids_[kSnowDays].rows;
  g.snowAge = grids_[kSnowAge].rows;
  g.packTemperature = grids_[kSnowTemperature].rows;
  g.surfaceTemperature = grids_[kSurfaceTemperature].rows;
  g.energyBalance = heatTransfer_ ? grids_[kEnergyBalance].rows : nullptr;
  g.snowEvaporation = rows(snowEvaporationSlot_);
  g.nightTemperature = rows(nightTemperatureSlot_);
  g.canopyUnload = rows(canopyUnloadSlot_);
  g.landuse = landuseSlots_.size() > 1 ? rows(landuseSlots_[1]) : nullptr;
  g.regions = Division().regions;
  // A null pointer here switches off the test in SnowCellStep that skips cells without a response
  // unit.
  g.masterResponseUnits = responseUnitSwitch_ != 0 ? masterResponseUnitGrid_ : nullptr;
}

// Runs one step in a fixed order: day values, reset of the statistics, grid pointers, land-use
// albedo, then the cells. The cells depend on everything before them, and what is computed ahead
// of the loop is shared by its threads. Failures leave as int codes.
void schneemodellklasse::SnowTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                      std::int64_t month, std::int64_t year) {
  LogModuleStep(minute, hour, day, month, year, nullptr, nullptr);
  if (moduleOn_ == 0) return;
  const int d = static_cast<int>(currentDate_.day), m = static_cast<int>(currentDate_.month);
  ddfDay_ = MonthlyValueOfDay(ddf_, d, m);
  ddfw0Day_ = MonthlyValueOfDay(ddfw0_, d, m);
  ddfw1Day_ = MonthlyValueOfDay(ddfw1_, d, m);
  rmfDay_ = RadiationMeltFactorTerm(d, m);
  snowFactorDay_ = SnowRadiationFactorTerm(d, m);
  iceFactorDay_ = IceRadiationFactorTerm(d, m);
  DaylightShareOfStep();

  static constexpr SnowTableId kResetOrder[] = {
      kTotalStorageTable, kOutflowTable,  kMeltOnlyTable,         kSnowDaysTable,           kSnowAgeTable,
      kSnowTable,         kRainTable,     kAlbedoTable,           kSnowTemperatureTable,    kSurfaceTemperatureTable,
      kInputMassTable,    kMobileMassTable, kDepositionTable};
  for (const SnowTableId id : kResetOrder)
    if (statistics_[id].table) statistics_[id].table->ResetZones();
  for (const GlacierTableId id : kGlacierTableOrder)
    if (glacierStatistics_[id].table) glacierStatistics_[id].table->ResetZones();
  // Tracers are numbered from 1; element 0 is left out here as in the other tracer loops.
  for (std::size_t i = 1; i < tracerTable_.size(); ++i)
    if (tracerTable_[i].statistics) tracerTable_[i].statistics->ResetZones();

  FetchKernelGrids();
  FetchStepGrids();
  // Evaluated once for the day and before the parallel loop, so that LanduseAlbedo mostly has to
  // look a value up and does not work out the table for each cell.
  landuseAlbedo_.EvaluateOnDate(log_, landuseTable_, &LanduseRecord::AlbedoAtDay, d, m,
                                static_cast<int>(currentDate_.year));
  FetchGlacierGrids();
  BeginCellDumps();
  exchange::Barrier();
  // The dump files of the finished cells are written also when a cell
  // failed; the cell's code then wins over the dump's.
  std::int32_t code = 0;
  // The code is held back here, because AfterCellLoop and the barrier below must still run when a
  // cell has failed.
  try {
    SnowRowLoop();
  } catch (int thrown) {
    code = thrown;
  }
  const std::int32_t dumpCode = AfterCellLoop();
  // A process ending the run aborts the others: none may go before every
  // process has written its dump files.
  if (dumpMode_ != 0) exchange::Barrier();
  if (code == 0) code = dumpCode;
  if (code != 0) throw code;
}

// Distributes the rows over the threads. An exception may not leave an OpenMP loop, so a cell's
// int code is caught inside, recorded, and raised again only after the threads have joined. Code
// called from a cell must therefore report failure by throwing an int.
void schneemodellklasse::SnowRowLoop() {
  FirstCode failure;
  const int first = firstOwnRow_, last = lastOwnRow_, ncols = ncols_;
  const ColumnRange* ranges = rowColumnRange_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    // The range of the row is cut to the columns 1 to ncols. A range that ends before it begins
    // simply gives no cells.
    const int firstColumn = ranges != nullptr ? std::max(ranges[r].first, 1) : 1;
    const int lastColumn = ranges != nullptr ? std::min(ranges[r].last, ncols) : ncols;
    for (int c = firstColumn; c <= lastColumn; ++c) {
      // The break leaves only the current row, since an OpenMP loop itself cannot be left early.
      // The remaining rows meet the same test at their first cell and end at once.
      if (failure.Failed()) break;
      try {
        SnowCellStep(r, c);
      } catch (int code) {
#pragma omp critical(tarvel_snow_log)
        // The log is shared by the threads; the named critical section keeps two messages from
        // mixing.
        log_ << "ERROR: snow model failed at row " << r << ", column " << c << " with code " << code
             << "[end-entry]";
        failure.Record(code);
      }
    }
  }
  failure.Raise();
}

// Runs the melt kernel for one cell and one snow cover and returns the melt in mm. The melt is not
// yet taken from the solid storage: MeltIntoOutflow does that afterwards. The cover's
// temperatures, evaporation and energy balance are loaded into local variables and written back
// once at the end.
double schneemodellklasse::RunSnowKernel(int r, int c, double& solid, double& liquid, double unload, bool repeat,
                                         const CoverGrids& cover) {
  const StepGrids& s = stepGrids_;
  const double airTemperature = kernelGrids_.temperature[r][c];
  const bool energyMethod = HasTemperatureGrids();
  double packTemperature = energyMethod ? cover.packTemperature[r][c] : 0.0;
  double surfaceTemperature = energyMethod ? cover.surfaceTemperature[r][c] : 0.0;
  double snowEvaporation = energyMethod && cover.snowEvaporation != nullptr ? cover.snowEvaporation[r][c] : 0.0;
  double energyBalance = energyMethod && cover.energyBalance != nullptr ? cover.energyBalance[r][c] : 0.0;
  double snowShare = 0.0, total = 0.0, melt = 0.0;
  // Each call splits the precipitation by its own temperature: the deposition
  // index applies at both calls, and the snow and rain grids keep the day's split.
  if (timeStep_ <= kLongestSingleCall) {
    melt = SnowCellKernel(r, c, snowShare, solid, liquid, airTemperature, 1.0, unload, total, packTemperature,
                          surfaceTemperature, snowEvaporation, energyBalance, repeat);
  } else {
    // The night call comes first and the day call goes on with the same variables, so the day
    // starts from the night's storages and temperatures. A daily step of 1440 minutes takes this
    // way, while one of exactly 720 still needs a single call.
    melt = SnowCellKernel(r, c, snowShare, solid, liquid, s.nightTemperature[r][c], nightShare_, unload, total,
                          packTemperature, surfaceTemperature, snowEvaporation, energyBalance, repeat);
    melt += SnowCellKernel(r, c, snowShare, solid, liquid, airTemperature, dayShare_, unload, total,
                           packTemperature, surfaceTemperature, snowEvaporation, energyBalance, repeat);
  }
  if (energyMethod) {
    cover.packTemperature[r][c] = packTemperature;
    cover.surfaceTemperature[r][c] = surfaceTemperature;
    // Without the evaporation grid (evapotranspiration off) there is none.
    if (cover.snowEvaporation != nullptr) cover.snowEvaporation[r][c] = snowEvaporation;
    if (cover.energyBalance != nullptr) cover.energyBalance[r][c] = energyBalance;
  }
  return melt;
}

// Moves melt from the solid to the liquid storage and drains what the pack cannot hold, which is
// the share cwh_ of the remaining solid. With solid 10, liquid 0.5, melt 2 and cwh_ 0.1, solid
// becomes 8, liquid 2.5 and the limit 0.8, so 1.7 flows out and 0.8 stays.
double schneemodellklasse::MeltIntoOutflow(int r, int c, double melt, double& solid, double& liquid) {
  const StepGrids& s = stepGrids_;
  // Melt can exceed the snow present; the limit keeps the solid storage from going below 0.
  const double moved = std::min(solid, melt);
  liquid += moved;
  solid -= moved;
  // Once the solid storage is 0 the limit is 0 as well, so the remaining liquid water leaves
  // completely.
  if (liquid > cwh_ * solid) {
    s.outflow[r][c] = liquid - cwh_ * solid;
    // Recorded only in a step with outflow; melt that the pack still holds back does not appear in
    // this grid.
    if (moved > 0.0) s.meltFromCover[r][c] = moved;
    liquid = cwh_ * solid;
  }
  // The layer stack has to lose the same mass as the solid storage, so the melt is passed as a
  // negative amount and added to the stack's liquid at index 0, which SnowCellStep set to 0
  // beforehand.
  if (layeredSnow_ && moved > 0.0) {
    AddSnowToLayerStack(r, c, false, 1.0, -moved, kernelGrids_.temperature[r][c]);
    s.liquidStack[r][c][0] += moved;
  }
  return moved;
}

// Takes one cell through the step: albedo from the old state, then the glacier step or the
// ordinary snow cover with its tracers, then snow days, age and albedo from the new state.
// Storages are worked on in local variables and stored near the end, so code in between that reads
// the storage grids still sees the old values.
void schneemodellklasse::SnowCellStep(int r, int c) {
  const StepGrids& s = stepGrids_;
  const KernelGrids& k = kernelGrids_;
  if (!IsOwnBasinCell(domainZoneGrid_, nodata_, s.regions, processNumber_, r, c)) return;
  if (s.masterResponseUnits != nullptr && s.masterResponseUnits[r][c] == nodata_) return;

  const double airTemperature = k.temperature[r][c];
  // Read before the kernel writes this grid again, so it is the loss that the grid held at the
  // start of the step.
  double evaporation = s.snowEvaporation != nullptr ? s.snowEvaporation[r][c] : 0.0;  // mm, loss
  if (layeredSnow_) {
    s.liquidStack[r][c][0] = 0.0;
    if (evaporation > 0.0) AddSnowToLayerStack(r, c, false, 1.0, -evaporation, airTemperature);
  }
  s.outflow[r][c] = 0.0;
  s.meltFromCover[r][c] = 0.0;
  double** const glacierMelt = glacierGrids_[kSnowMeltOnGlacier].rows;
  if (glacierMelt != nullptr) glacierMelt[r][c] = 0.0;
  double solid = s.solid[r][c], liquid = s.liquid[r][c];
  k.albedo[r][c] = solid + liquid <= kAlbedoStartThreshold ? LanduseAlbedo(r, c)
                                                           : SnowAlbedo(s.snowAge[r][c], airTemperature);

  // Values outside 0 to 1 are cut: a negative missing-value mark gives 0 and sends the cell down
  // the path without a glacier.
  const double glacierShare =
      glacierFraction_ != nullptr ? std::clamp(glacierFraction_[r][c], 0.0, 1.0) : 0.0;
  // GlacierCellStep is called only for a positive share. If it returns false, the cell is treated
  // like one without a glacier.
  if (glacierShare <= 0.0 || !GlacierCellStep(r, c, glacierShare, solid, liquid)) {
    const double precipitation = k.precipitation[r][c];
    // Tracers come before the kernel, because the mixing needs the water held before this step's
    // precipitation is added.
    for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
      const TracerDescriptor& tracer = tracerRows_[i];
      double& amount = tracerTable_[i].storage.rows[r][c];
      // Decay stands ahead of the precipitation test, so it also acts in dry steps.
      if (tracer.radioactive != 0) amount *= tracerTable_[i].decayFactor;
      if (precipitation <= 0.0) continue;
      const double incoming = tracerTable_[i].incomingConcentration[r][c];
      // For an evaporating tracer the storage holds a concentration, for the others a mass: 20 in
      // store plus 5 mm at a concentration of 2 gives 30.
      amount = tracer.evaporating != 0 ? MixConcentration(amount, incoming, solid + liquid, precipitation)
                                       : amount + precipitation * incoming;
    }

    const double unload = s.canopyUnload != nullptr ? s.canopyUnload[r][c] : 0.0;
    const CoverGrids cover{s.packTemperature, s.surfaceTemperature, s.snowEvaporation, s.energyBalance};
    const double melt = RunSnowKernel(r, c, solid, liquid, unload, false, cover);
    MeltIntoOutflow(r, c, melt, solid, liquid);
    // Without a glacier part these grids must be 0, or the glacier total formed further down would
    // keep old water.
    for (GlacierGridId id : {kSolidOnGlacier, kLiquidOnGlacier})
      if (glacierGrids_[id].rows != nullptr) glacierGrids_[id].rows[r][c] = 0.0;

    const double outflow = s.outflow[r][c];
    const double held = outflow + liquid + solid;
    for (std::size_t i = 1; i < tracerTable_.size(); ++i) {
      double& amount = tracerTable_[i].storage.rows[r][c];
      double& outgoing = tracerTable_[i].flux.rows[r][c];
      if (tracerRows_[i].evaporating != 0) {
        outgoing = amount;
      } else if (held > 0.0) {
        // The outflow takes its share of the mass, limited by the highest concentration. With
        // outflow 2, held 10 and amount 50 the share is 10; a max_conc of 3 cuts it to 6, leaving
        // 44 in store and an outgoing concentration of 3.
        const double released = std::min(outflow * tracerRows_[i].max_conc, outflow * amount / held);
        amount -= released;
        outgoing = outflow > 0.0 ? released / outflow : 0.0;
      } else {
        // Without any water the mass stays in the storage and only the outgoing concentration is
        // 0.
        outgoing = 0.0;
      }
    }
  }

  const double water = solid + liquid;
  const double stepsPerDay = stepsPerDay_;
  // Each step with snow counts as its part of a day: with 24 steps per day, 24 such steps add up
  // to 1.
  s.snowDays[r][c] = water > kSnowCoverThreshold ? 1.0 / stepsPerDay : 0.0;
  const bool freshSnow = airTemperature <= t0r_ + transzone_ && k.precipitation[r][c] > kFreshSnowPrecipitation &&
                         water > kSnowCoverThreshold;
  // The age is in days and also grows while the cell has no snow; the next snowfall that passes
  // the test sets it back to 0.
  s.snowAge[r][c] = freshSnow ? 0.0 : s.snowAge[r][c] + 1.0 / stepsPerDay;
  // Must follow the update of the age, so that fresh snow gets the full maximum albedo in the same
  // step.
  k.albedo[r][c] = water <= kSnowCoverThreshold ? LanduseAlbedo(r, c) : SnowAlbedo(s.snowAge[r][c], airTemperature);
  s.solid[r][c] = solid;
  s.liquid[r][c] = liquid;
  s.total[r][c] = water;
  if (double** const total = glacierGrids_[kTotalOnGlacier].rows; total != nullptr)
    total[r][c] = glacierGrids_[kSolidOnGlacier].rows[r][c] + glacierGrids_[kLiquidOnGlacier].rows[r][c];
  if (HasPermafrost()) PermafrostCellStep(r, c, water);
  DumpCellTest(r, c);
}

// Writes what the tables gathered since their reset at the start of SnowTimestep, so it belongs
// after a step and before the next one. The order of the list is the order of writing and differs
// from that of the reset. Tables that were not created are skipped.
void schneemodellklasse::FlushStatistics() {
  if (moduleOn_ == 0) return;
  static constexpr SnowTableId kWriteOrder[] = {
      kOutflowTable, kMeltOnlyTable, kTotalStorageTable,    kSnowDaysTable,           kSnowAgeTable,
      kSnowTable,    kRainTable,     kAlbedoTable,          kSnowTemperatureTable,    kSurfaceTemperatureTable,
      kInputMassTable, kMobileMassTable, kDepositionTable};
  for (const SnowTableId id : kWriteOrder)
    if (statistics_[id].table) statistics_[id].table->WriteLines();
  for (const GlacierTableId id : kGlacierTableOrder)
    if (glacierStatistics_[id].table) glacierStatistics_[id].table->WriteLines();
  for (std::size_t i = 1; i < tracerTable_.size(); ++i)
    if (tracerTable_[i].statistics) tracerTable_[i].statistics->WriteLines();
}
