// The control-file object's land-use parameter grids: made once from the
// land-use table, brought to each day's date by the time loop.

#include <omp.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <span>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/storagefile.h"
#include "tables/lugrids.h"
#include "tables/phenology.h"

namespace {

// Entry 0 is the table's header: its record code holds the number of entries, so the span is one
// longer than that count and loops over land uses start at index 1. A count of 4 gives a span of
// 5; a negative count leaves the header alone, and a null table gives an empty span.
std::span<LanduseRecord> LanduseEntries(LanduseRecord* table) {
  if (table == nullptr) return {};
  return {table, static_cast<std::size_t>(std::max(0, table[0].GetRecordCode())) + 1};
}

// WriteLanduseState writes these two texts and ReadLanduseState searches for them literally, so a
// changed wording makes existing state files unrecognisable.
constexpr const char* kLanduseSection = "[landuse_parameters]";
constexpr const char* kAvailableCellsLabel = "(cells: row column available_soil_moisture)";

LanduseDate DateOf(const ModelDate& date) {
  return {static_cast<int>(date.day), static_cast<int>(date.month), static_cast<int>(date.year)};
}

}  // namespace

// Position 0 from FindGrid means the name is not in the pool. Only then is a matrix made for the
// given rows, and both the grid and its pool position go back to the caller, who needs the
// position for the halo exchange.
double** defaultini::TakeOrRegisterLanduseGrid(const std::string& name, int firstRow, int lastRow,
                                               int& position) {
  // A grid read as a standard grid or from an initial state is used as it is.
  position = FindGrid(name);
  if (position != 0) return GridPoolArray()[position].data;
  double** grid = matrix(firstRow, lastRow, 1, ncols_, nrows_);
  try {
    position = RegisterLanduseGrid(name, grid, nullptr, 0, 0, firstRow, lastRow);
  } catch (...) {
    // The pool has not taken the matrix over when registration fails, so it is freed here before
    // the error goes on.
    FreeMatrix(grid, firstRow, lastRow, 1, ncols_);
    throw;
  }
  return grid;
}

// Puts a grid or a stack under its own name in the first free pool slot and throws 12 when the
// pool is full. The count rises only after RegisterGrid has returned, because release frees
// positions up to that count.
int defaultini::RegisterLanduseGrid(const std::string& name, double** grid, double*** stack, int layerCount,
                                    int writeCode, int firstRow, int lastRow) {
  const int position = FirstFreeGridSlot(GridPoolArray());
  if (position == kGridPoolFullSlot) {
    log_ << "FATAL: no free grid found in memory (at position " << kGridPoolFullSlot << ")\n" << "[end-entry]";
    throw 12;
  }
  RegisterGrid(position, name, grid, stack, layerCount, name, writeCode, firstRow, lastRow);
  ++gridCount_;
  return position;
}

// Scans the table for the methods in use, binds or creates one set of grids per layer, evaluates
// them for the start date and then exchanges the boundary rows. The land-use layer grids and the
// albedo grid must exist beforehand. The member pointers are set only after all grids are bound,
// so an earlier error leaves them as they were.
void defaultini::generateMultiLayerParameterGrids(int landuseLayerCount) {
  log_ << "1" << "[end-entry]";
  // Decided by the layer grids: without a multilayer table "landuse" is
  // already renamed for layer 1.
  if (landuseLayerGrids_.size() < 2 || landuseLayerCount < 1) return;
  // Layers are numbered from 1 and slot 0 is not a layer, so 3 layers need a vector of at least 4.
  // With a size of 3 the test 3 <= 3 stops the run, and the message reports 2 grids made.
  if (static_cast<int>(landuseLayerGrids_.size()) <= landuseLayerCount) {
    log_ << "FATAL: generateMultiLayerParameterGrids: " << landuseLayerCount << " land-use layers asked for, "
         << static_cast<std::int64_t>(landuseLayerGrids_.size()) - 1 << " land-use layer grids made"
         << "[end-entry]";
    throw 12;
  }
  const auto table = LanduseEntries(landuseTable_);
  tableFixPointCount_ = 0;
  phenologyActive_ = cellFixPoints_ = false;
  // Methods 3 to 6 switch phenology on; 5 and 6 also ask for fix points per cell. One entry with
  // such a method is enough to switch it on for the whole run, and the largest fix-point count
  // among the entries is kept for all of them.
  for (std::size_t i = 1; i < table.size(); ++i) {
    const int method = table[i].GetMethod();
    tableFixPointCount_ = std::max(tableFixPointCount_, table[i].GetFixPointCount());
    if (method >= 3 && method <= 6) phenologyActive_ = true;
    if (method == 5 || method == 6) cellFixPoints_ = true;
  }
  if (phenologyActive_) StartPhenologyEntries();

  // Unlike the parameter grids below, albedo is not created here when it is missing: the run stops
  // with 12.
  const int albedoPosition = FindGrid("albedo");
  if (albedoPosition == 0) {
    log_ << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard "
            "or variable grid (there, it can be created automatically)"
         << "[end-entry]";
    throw 12;
  }
  // Computed cell by cell where own: held in strips like a process model's.
  // Plain names, not a structured binding: the lambdas below capture them.
  const std::pair<int, int> heldRows = HeldRows();
  const int firstRow = heldRows.first;
  const int lastRow = heldRows.second;
  // The set borrows the row pointers of the pool's grids and owns no cells, so those grids must
  // outlive it.
  auto grids = std::make_shared<LanduseGridSet>();
  grids->zone = GridPoolArray()[1].data;
  grids->elevation = GridPoolArray()[2].data;
  grids->processRegion = processRegionGrid_;
  grids->processNumber = processNumber_;
  grids->nodata = nodata_;
  grids->ncols = ncols_;
  grids->albedo = GridPoolArray()[albedoPosition].data;
  // The grids whose boundary rows neighbours need at the start.
  std::vector<int> exchanged;
  int position = 0;
  grids->evaporationResistance =
      TakeOrRegisterLanduseGrid("SurfaceEvaporationResistance", firstRow, lastRow, position);
  exchanged.push_back(position);
  // One slot more than there are layers, so that a layer number is used directly as the index; the
  // loop below starts at 1.
  const auto layerSlots = static_cast<std::size_t>(landuseLayerCount) + 1;
  std::shared_ptr<PhenologyGridSet> phenology;
  bool newMovingAverage = false, newHistory = false;
  std::vector<bool> newStartTimes(layerSlots, false);
  if (phenologyActive_) {
    phenology = std::make_shared<PhenologyGridSet>();
    phenology->tableFixPointCount = tableFixPointCount_;
    phenology->layers.resize(layerSlots);
    phenologyStartTimesByLayer_.assign(layerSlots, nullptr);
    phenoStartByLayer_.assign(layerSlots, nullptr);
    fstarThresholdByLayer_.assign(layerSlots, nullptr);
    forcingUnitsByLayer_.assign(layerSlots, nullptr);
    // The lists above start again as null for each layer, whereas this stack list is only ever
    // lengthened and keeps the pointers it already holds.
    if (cellFixPoints_) phenologyStack_.resize(std::max(phenologyStack_.size(), layerSlots), nullptr);
    TakePhenologyDailyGrids(*phenology, firstRow, lastRow, newMovingAverage, newHistory);
  }
  grids->layers.resize(layerSlots);
  for (int l = 1; l <= landuseLayerCount; ++l) {
    if (cellFixPoints_) newStartTimes[static_cast<std::size_t>(l)] = TakeStartTimesStack(*phenology, l);
    LanduseLayerGrids& layer = grids->layers[static_cast<std::size_t>(l)];
    // Appends the layer number to the stem, so "root_depth" becomes "root_depth2" for layer 2. The
    // flag decides whether the grid joins the halo exchange at the end; the three vegetation
    // period grids stay out of it.
    const auto take = [&](const char* stem, bool exchange) {
      double** grid = TakeOrRegisterLanduseGrid(stem + std::to_string(l), firstRow, lastRow, position);
      if (exchange) exchanged.push_back(position);
      return grid;
    };
    layer.landuse = landuseLayerGrids_[static_cast<std::size_t>(l)];
    layer.rootDepth = take("root_depth", true);
    layer.vegetationCover = take("vegetation_coverage_degree", true);
    layer.leafAreaIndex = take("leaf_area_index", true);
    layer.canopyResistance = take("SurfaceCanopyResistance", true);
    layer.interceptionResistance = take("SurfaceIntercepResistance", true);
    layer.roughnessLength = take("RoughnessLength", true);
    layer.vegetationStart = take("VegetationStart", false);
    layer.vegetationStop = take("VegetationStop", false);
    layer.vegetationDuration = take("VegetationDuration", false);
    if (phenologyActive_) TakePhenologyLayerGrids(*phenology, l, firstRow, lastRow);
  }
  landuseGrids_ = grids;
  landuseLayerCount_ = landuseLayerCount;
  // Stays null when no entry uses a phenology method; the daily methods test this pointer to skip
  // their phenology work.
  phenologyGrids_ = phenology;

  // The entries read the start days and lists while their parameters are
  // evaluated below.
  if (phenology)
    InitialisePhenology(*phenology, table, newStartTimes, newMovingAverage, newHistory, firstRow, lastRow);
  // The first evaluation covers all held rows, while the later daily updates run over the
  // process's own rows.
  InitialiseLanduseParameterCells(log_, *grids, table, DateOf(startDate_), firstRow, lastRow);
  landuseDate_ = startDate_;
  for (int p : exchanged) ExchangeHaloStrips(p, nullptr);
}

// Prefers the grid set as a member, then the one in the pool. Null means there is none, and the
// state routines then leave out the soil moisture part.
double** defaultini::AvailableSoilMoistureGrid() {
  if (availableSoilMoistureGrid_ != nullptr) return availableSoilMoistureGrid_;
  const int slot = FindGrid("available_soil_moisture");
  return slot != 0 ? GridPoolArray()[slot].data : nullptr;
}

// Writes the section name, the date of the last parameter update, then, if the grid exists, a cell
// count with its label and one line of row, column and value per own basin cell, closed by an
// empty line. ReadLanduseState relies on this order. Nothing is written without land-use grids or
// a file name.
void defaultini::WriteLanduseState(const std::string& storageFileName, storagefile::StateFiles* files) {
  if (!landuseGrids_ || storageFileName.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, true, files);
  if (out == nullptr) throw storagefile::kWriteError;
  // The result is carried through all later writes: after the first failure the rest are skipped,
  // yet the file still reaches Close, which is told of the failure.
  bool written = std::fprintf(out, "%s\n%lld %lld %lld (day, month and year of the land-use parameters)\n",
                              kLanduseSection, static_cast<long long>(landuseDate_.day),
                              static_cast<long long>(landuseDate_.month),
                              static_cast<long long>(landuseDate_.year)) >= 0;
  // The field capacity follows the root depth from day to day (the TOPMODEL
  // soil rescales it and its stores as each day closes): a continued run
  // starts from the values the run before left, not from its set-up's.
  if (double** const available = AvailableSoilMoistureGrid(); available != nullptr) {
    const LanduseGridSet& g = *landuseGrids_;
    // The count stands ahead of the cells in the file, so the cells are passed over twice with the
    // same test, first to count and then to write.
    long cells = 0;
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols_; ++c) cells += IsOwnBasinCell(g, r, c) ? 1 : 0;
    written = written && std::fprintf(out, "%ld %s\n", cells, kAvailableCellsLabel) >= 0;
    // Seventeen significant digits bring a double back unchanged when it is read, so a continued
    // run starts from exactly the same values.
    for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
      for (int c = 1; c <= ncols_ && written; ++c)
        if (IsOwnBasinCell(g, r, c)) written = std::fprintf(out, "%d %d %.17g\n", r, c, available[r][c]) >= 0;
  }
  written = written && std::fputs("\n", out) >= 0;
  if (const int code = storagefile::Close(log_, path, out, written, files); code != 0) throw code;
}

// Restores what WriteLanduseState wrote. A missing file, section or soil moisture part gives a
// warning and keeps the set-up's values; content that is present but unreadable or does not fit
// this process's cells is an error.
void defaultini::ReadLanduseState(const std::string& storageFileName) {
  if (!landuseGrids_ || storageFileName.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(inputDirectory_, path);
  CFile file(std::fopen(path.c_str(), "rt"));
  long long day = 0, month = 0, year = 0;
  if (!file || !storagefile::FindLineWith(file.get(), kLanduseSection)) {
    log_ << "WARNING: storage content file " << path << " has no section " << kLanduseSection
         << ": the land-use parameters start from the start day, not from the day the state was written"
         << "[end-entry]";
    return;
  }
  if (std::fscanf(file.get(), "%lld%lld%lld", &day, &month, &year) != 3)
    storagefile::ThrowUnreadable(log_, std::string(kLanduseSection) + " in " + path);
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    log_ << "FATAL: the land-use parameter date " << day << "." << month << "." << year << " in " << path
         << " is no date" << "[end-entry]";
    throw storagefile::kContentError;
  }
  // The file holds no time of day, so the date is taken as the end of that day, hour 24.
  landuseDate_ = ModelDate{0, 24, day, month, year};
  // The parameters are not stored but evaluated again from the table for the stored date. The soil
  // moisture read below is put in afterwards, cell by cell.
  UpdateLanduseParameterCells(log_, *landuseGrids_, LanduseEntries(landuseTable_), DateOf(landuseDate_),
                              firstOwnRow_, lastOwnRow_);
  double** const available = AvailableSoilMoistureGrid();
  if (available == nullptr) return;
  // The scan of the three numbers stopped before the remark in brackets; the rest of that line
  // must go before the count line can be read.
  storagefile::SkipLine(file.get());
  std::array<char, storagefile::kLineLength + 1> line{};
  long cells = 0;
  if (std::fgets(line.data(), static_cast<int>(line.size()), file.get()) == nullptr ||
      std::strstr(line.data(), kAvailableCellsLabel) == nullptr || std::sscanf(line.data(), "%ld", &cells) != 1) {
    log_ << "WARNING: the section " << kLanduseSection << " of " << path
         << " holds no available_soil_moisture: it starts from the set-up's values" << "[end-entry]";
    return;
  }
  const LanduseGridSet& g = *landuseGrids_;
  long own = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) own += IsOwnBasinCell(g, r, c) ? 1 : 0;
  const std::string label = std::string(kLanduseSection) + " in " + path;
  // The count must equal this process's own basin cells, so a state written under another division
  // of the grid is refused: 120 cells in the file against 100 own ones is a mismatch.
  if (cells != own) storagefile::ThrowMismatch(log_, label + ": number of cells", own, cells);
  for (long i = 0; i < cells; ++i) {
    int r = 0, c = 0;
    double value = 0.0;
    if (std::fscanf(file.get(), "%d %d %lf", &r, &c, &value) != 3)
      storagefile::ThrowUnreadable(log_, label + ": available_soil_moisture");
    storagefile::RequireStateValue({log_, path, kLanduseSection}, {"available_soil_moisture", 0.0, HUGE_VAL}, value);
    // The row and column limits are tested first, so that IsOwnBasinCell and the assignment below
    // do not index outside the grid.
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ || !IsOwnBasinCell(g, r, c))
      storagefile::ThrowMismatch(log_, label + ": row of a cell", firstOwnRow_, r);
    available[r][c] = value;
  }
}

// True for the step whose interval ends at midnight. A stamp of 23:50 with an offset of 10 minutes
// gives 1430 + 10 = 1440. Rounding is needed because the offset is kept in hours, and 10 / 60 has
// no exact binary value.
bool defaultini::LanduseDayCloses(const ModelDate& date) const {
  // The step's time stamp plus the offset to the end of its interval.
  const double minutes = static_cast<double>(date.hour * 60 + date.minute) + 60.0 * minToIntEndHours_;
  return std::llround(minutes) == 1440;
}

// Compares the day of the year with the two balance days in table entry 0 and flags every named
// slot of the whole pool, not just the counted ones. Both flags are set if the two days coincide;
// neither is cleared here.
void defaultini::MarkTableVegetationPeriod(const ModelDate& date) {
  if (landuseTable_ == nullptr) return;
  const int t = LanduseRecord::DayOfYear(static_cast<int>(date.day), static_cast<int>(date.month),
                                         static_cast<int>(date.year));
  const bool reset = t == landuseTable_[0].GetJDVegetationResetForBalance();
  const bool write = t == landuseTable_[0].GetJDVegetationWriteForBalance();
  if (!reset && !write) return;
  GridPoolEntry* pool = GridPoolArray();
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
    if (!pool[slot].fileName) continue;
    if (reset) pool[slot].vegetationResetFlag = 1;
    if (write) pool[slot].vegetationEndFlag = 1;
  }
}

// Must run before the day's parameter update, as both callers do, so that the forcing sums already
// include the closing day. The minute of the current date is left untouched.
void defaultini::LanduseDailyCells(const ModelDate& date) {
  currentDate_.hour = date.hour;
  currentDate_.day = date.day;
  currentDate_.month = date.month;
  currentDate_.year = date.year;
  if (phenologyGrids_)
    SumPhenologyForcing(*landuseGrids_, *phenologyGrids_, LanduseEntries(landuseTable_), ModelDayOfYear(date),
                        landuseLayerCount_, firstOwnRow_, lastOwnRow_);
}

// Adds the lengths of the months before the date's own: with 31 and 28 days in entries 1 and 2, 1
// March gives 1 + 31 + 28 = 60. The bound of 12 keeps the index inside the table, and a month
// below 1 returns the day alone.
int defaultini::ModelDayOfYear(const ModelDate& date) const {
  auto t = static_cast<int>(date.day);
  for (std::int64_t m = 1; m < date.month && m <= 12; ++m) t += monthLengths_[static_cast<std::size_t>(m)];
  return t;
}

void defaultini::BindPhenologyInputs(bool withMoisture) {
  PhenologyGridSet& phenology = *phenologyGrids_;
  // The temperature pointer doubles as the mark that binding is done, so the first call alone
  // decides whether soil moisture is bound. The pointers are kept from then on, and the grids must
  // stay where they are.
  if (phenology.temperature != nullptr) return;
  // The inputs come after the set-up's stack-only fix-point slots, which a
  // plain look-up does not pass.
  const int temperature = FindGrid("temperature", true);
  if (temperature == 0 || GridPoolArray()[temperature].data == nullptr) {
    log_ << "FATAL: could not find grid with label " << '"' << "temperature" << '"'
         << ". \nThis grid must be present (either by interpolating "
         << "or by reading or as standard grid) for using dynamic phenology" << "[end-entry]";
    throw 33;
  }
  phenology.temperature = GridPoolArray()[temperature].data;
  if (withMoisture) {
    // Soil moisture is optional, unlike temperature: if it is not found, its pointer is left as it
    // was.
    const int moisture = FindGrid("MeanThetaInRootZone", true);
    if (moisture != 0) phenology.meanThetaInRootZone = GridPoolArray()[moisture].data;
  }
  movingAveragePosition_ = FindGrid("TemperatureMOVAVG7", true);
}

// Runs on every time step, not just at the day's end, and weights the step by its length in
// minutes. The sums grow until ClearDailyTemperature empties them after the daily update.
void defaultini::AccumulatePhenologyTemperature(std::int64_t timeStepMinutes, bool withMoisture) {
  if (!phenologyGrids_) return;
  BindPhenologyInputs(withMoisture);
  AccumulateDailyTemperature(*landuseGrids_, *phenologyGrids_, static_cast<double>(timeStepMinutes), firstOwnRow_,
                             lastOwnRow_);
}

// Has to come before ClearDailyTemperature, since it takes the day's accumulated temperature into
// the moving average. The average is written out only if its grid was found.
void defaultini::AveragePhenologyTemperature() {
  if (!phenologyGrids_) return;
  AdvanceTemperatureMovingAverage(*landuseGrids_, *phenologyGrids_, firstOwnRow_, lastOwnRow_);
  if (movingAveragePosition_ != 0) WriteGridOutputs(movingAveragePosition_, 1, 0);
}

// Each step adds its temperature first and advances the vegetation duration last. On the step that
// closes the day the order between them is fixed: moving average, forcing sums, parameters, then
// clearing the day's temperature. Clearing earlier would lose the day.
void defaultini::UpdateLanduseParameterGrids(const ModelDate& date, std::int64_t timeStepMinutes) {
  AccumulatePhenologyTemperature(timeStepMinutes, true);
  // With the run's -9999 dates (no inputs) the day never closes.
  if (LanduseDayCloses(date)) {
    // Reports only if the interval in hours divides the day evenly: 6 gives 1440 % 360 = 0 and is
    // logged, 5 gives 1440 % 300 = 240 and is not. A step stamped hour 0 is not reported either.
    if (progressInterval_ > 0 && 1440 % (60 * progressInterval_) == 0 && date.hour != 0) {
      log_ << "INFO: " << std::setw(20) << "actual parameters" << " " << date.day << "." << date.month << "."
           << date.year << " " << date.hour;
      if (timeStepMinutes >= 1 && timeStepMinutes <= 59)
        log_ << ":" << date.minute << " h ";
      else
        log_ << ". h ";
      log_ << "(time of meteo data)" << "[end-entry]";
    }
    AveragePhenologyTemperature();
    if (landuseGrids_) {
      LanduseDailyCells(date);
      UpdateLanduseParameterCells(log_, *landuseGrids_, LanduseEntries(landuseTable_), DateOf(date), firstOwnRow_,
                                  lastOwnRow_);
      // WriteLanduseState stores this date, so it must move together with the parameters.
      landuseDate_ = date;
      if (phenologyGrids_) ClearDailyTemperature(*landuseGrids_, *phenologyGrids_, firstOwnRow_, lastOwnRow_);
    }
    MarkTableVegetationPeriod(date);
  }
  if (landuseGrids_) AdvanceVegetationDuration(*landuseGrids_, firstOwnRow_, lastOwnRow_);
}

// The daily update without root zone moisture as a phenology input. Given all four storage grids,
// it also hands the TOPMODEL soil grids to the update, so that the stores are rescaled along with
// the root depth.
void defaultini::UpdateLanduseParameterGridsNoTheta(const ModelDate& date, std::int64_t timeStepMinutes,
                                                    double** storageR, double** deficitP, double** extraVolumeV,
                                                    double** extraStorageW) {
  AccumulatePhenologyTemperature(timeStepMinutes, false);
  const auto wholeHoursToEnd = static_cast<std::int64_t>(std::trunc(minToIntEndHours_));
  // Works in whole hours: a stamp of hour 23 with an offset of 1 hour gives 24 and closes the day;
  // the minute of the stamp plays no part.
  if (date.hour + wholeHoursToEnd == 24) {
    // Silent inside a parallel region, where several threads could write to the log at once.
    if (!omp_in_parallel() && progressInterval_ > 0) {
      if (progressInterval_ == 1) {
        log_ << "INFO: " << std::setw(20) << "actual parameters" << " " << date.day << "." << date.month << "."
             << date.year << " " << date.hour << ". h" << "[end-entry]";
      } else if ((wholeHoursToEnd + currentDate_.hour) % progressInterval_ == 0) {
        log_ << "INFO: " << std::setw(20) << "actual parameters" << " " << currentDate_.day << "."
             << currentDate_.month << "." << currentDate_.year << " " << currentDate_.hour << ". h "
             << "(time of meteo data)" << "[end-entry]";
      }
    }
    AveragePhenologyTemperature();
    if (landuseGrids_) {
      LanduseDailyCells(date);
      TopmodelSoilGrids soil;
      // One missing storage grid is enough to drop the rescaling; the parameters are then updated
      // as in UpdateLanduseParameterGrids.
      const bool rescale = storageR != nullptr && deficitP != nullptr && extraVolumeV != nullptr &&
                           extraStorageW != nullptr;
      if (rescale) {
        soil.available = availableSoilMoistureGrid_ != nullptr
                             ? availableSoilMoistureGrid_
                             : GridPoolArray()[RequireGrid("available_soil_moisture")].data;
        soil.soilStorage = GridPoolArray()[RequireGrid("soil_storage")].data;
        soil.storage = storageR;
        soil.deficit = deficitP;
        soil.extraVolume = extraVolumeV;
        soil.extraStorage = extraStorageW;
      }
      // The soil description lives on this call's stack and is lent for the update only.
      UpdateLanduseParameterCells(log_, *landuseGrids_, LanduseEntries(landuseTable_), DateOf(date), firstOwnRow_,
                                  lastOwnRow_, rescale ? &soil : nullptr);
      landuseDate_ = date;
      if (phenologyGrids_) ClearDailyTemperature(*landuseGrids_, *phenologyGrids_, firstOwnRow_, lastOwnRow_);
    }
    // Needs the table but not the parameter grids, hence its place outside the block above.
    MarkTableVegetationPeriod(date);
  }
  if (landuseGrids_) AdvanceVegetationDuration(*landuseGrids_, firstOwnRow_, lastOwnRow_);
}
