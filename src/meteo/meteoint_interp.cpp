// One interpolation step of a meteorological input: the date check, the
// scenarios, the grids of method 9, the cell loop with its post-processing,
// the response units and the zone statistics.
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/apphooks.h"
#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "meteo/meteoint.h"

// Turns the station values, splines or grid file of one time step into resultGrid_ and feeds the
// zone sums from it. Surfaces from splines or from a file are put into resultGrid_ before the cell
// loop, which then reads, replaces and post-processes the cells in place. Cells whose response
// unit has a representative elsewhere are set to nodata by the loop and filled afterwards, so the
// sums can be taken inside the loop just when no such unit exists. The list of representatives is
// built in the first step and kept for the later ones.
void meteointerpol::Interpolate(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                                std::int64_t year) {
  CheckStepDate(minute, hour, day, month, year);
  // Slot 0 counts as not found. The pointer then stays null and the search is repeated in the next
  // step, so a grid registered later is still picked up.
  if (processRegionGrid_ == nullptr)
    if (const int slot = FindGrid("MPIRegions")) processRegionGrid_ = GridPoolArray()[slot].data;
  WriteProgressLine(minute, hour, day, month, year);
  if (SzenUse_ == 1) UpdateScenarios(day, month);
  // The splines must be done before the cell loop: methods 7 and 8 take the cell's present value
  // as the spline result and fall back to IDW where it is nodata. Method 8 needs a second surface,
  // from the second file, for the elevation gradient.
  if (method_ == 7 || method_ == 8) SplineSurface(0, resultGrid_);
  if (method_ == 8) SplineSurface(1, gradientGrid_);
  if (method_ == 9) ReadListedGrid();
  if (statistics_) statistics_->ResetZones();
  // Has to come before the branch below, which tests whether any representative was found.
  if (!unitMastersFound_) FindUnitMasters();
  if (statistics_ && statistics_->IsOn() && unitMasterCell_.empty()) {
    // No unit copies its representative's value: the sums are taken in the
    // cell loop, without a second pass over the grid.
    statistics_->PrepareThreadSums();
    InterpolateCells(statistics_.get());
    statistics_->MergeThreadSums();
  } else {
    // The order is fixed: a unit's representative may lie in a later row than the cells that copy
    // it, so the loop must be finished before the copy, and the sums must see the copied values.
    InterpolateCells();
    CopyToResponseUnits();
    AddToStatistics();
  }
  if (statistics_) statistics_->StoreLine(year, month, day, hour, minute, 1);
}

void meteointerpol::CheckStepDate(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                                  std::int64_t year) {
  const ModelDate& d = currentDate_;
  // The date passed in and the date of this input's own record must agree in all five parts. A
  // mismatch would combine inputs of different times, so the step ends with the exception below
  // instead of going on.
  if (minute == d.minute && hour == d.hour && day == d.day && month == d.month && year == d.year) return;
  log_ << "FATAL: -----------------------------------------------------------------------------\nerror in date "
          "columns of "
       << name_ << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
       << day << "." << month << "." << year << " " << hour << ":" << minute << " h\n\nbut in " << name_ << ":\n"
       << d.day << "." << d.month << "." << d.year << " " << d.hour << ":" << d.minute
       << " h\n\n-----------------------------------------------------------------------------\n"
       << "[end-entry]";
  throw 52;
}

void meteointerpol::WriteProgressLine(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                                      std::int64_t year) {
  // An interval of 1 reports at each step, 0 or a negative one not at all; the test for > 0 also
  // keeps the modulo below from dividing by zero.
  bool due = progressInterval_ == 1;
  if (!due && progressInterval_ > 0 && hour != 0) {
    // Minutes of the day at the end of the interval. With an interval of 6, no offset and 12:00
    // this is 720, and 720 % 360 is 0, so a line is due; at 13:00 it is 780 with a remainder of
    // 60, so none is. Hour 0 gets no line here.
    const std::int64_t minutes =
        hour * 60 + static_cast<std::int64_t>(std::floor(minToIntEndHours_ * 60.0 + static_cast<double>(minute)));
    due = minutes % (static_cast<std::int64_t>(progressInterval_) * 60) == 0;
  }
  if (!due) return;
  // Right-aligns the name in 20 columns. Longer names stay whole; the size test also keeps the
  // unsigned subtraction from wrapping round.
  const std::string line = name_.size() < 20 ? std::string(20 - name_.size(), ' ') + name_ : name_;
  log_ << line << " " << day << "." << month << "." << year << " " << hour;
  if (timeStepMinutes_ >= 1 && timeStepMinutes_ <= 59)
    log_ << ":" << minute << " h ";
  else
    log_ << ". h ";
  if (SzenUse_ == 1) log_ << "using scenarios!";
  log_ << "[end-entry]";
}

void meteointerpol::UpdateScenarios(std::int64_t day, std::int64_t month) {
  // Methods 5 and 6 take the scenario from a grid per month, which is loaded again only when the
  // month changes. The other methods interpolate between the months by day, so their table is
  // worked out anew at each step.
  if (SzenMeth_ == 5 || SzenMeth_ == 6) {
    if (month != scenarioMonth_) LoadScenarioGrid(month);
    return;
  }
  UpdateScenarioRows(day, month);
}

void meteointerpol::UpdateScenarioRows(std::int64_t day, std::int64_t month) {
  // Brings a month number into 1..12 so that the neighbours of December and January are found: 13
  // gives 24 % 12 + 1 = 1, and 0 gives 11 % 12 + 1 = 12.
  const auto wrap = [](std::int64_t m) { return static_cast<std::size_t>((m + 11) % 12 + 1); };
  const std::size_t m = wrap(month);
  for (int row = 1; row <= SzenNum_; ++row) {
    // Row layout: s[1] and s[2] are the point's coordinates, the monthly values follow, and s[15]
    // receives the value for the day, which ScenarioFactor reads later in the cell loop.
    std::array<double, 16>& s = scenarioTable_[static_cast<std::size_t>(row)];
    // Columns 3..14 hold January..December.
    const auto value = [&](std::size_t mm) { return s[mm + 2]; };
    const double d = static_cast<double>(day);
    // The monthly value stands for the middle of the month. After the 15th the share moves towards
    // the next month: day 20 of a month of 31 days takes 26/31 of this month and 5/31 of the next.
    if (day > 15) {
      const double length = monthLengths_[m];
      s[15] = (length - d + 15.0) / length * value(m) + (d - 15.0) / length * value(wrap(month + 1));
    } else {
      // Up to the 15th the previous month still counts, and its length is the divisor. On day 10
      // after a month of 28 days the weights are 6/28 for the previous month and 22/28 for this
      // one; they add up to 1.
      const std::size_t previous = wrap(month - 1);
      const double length = monthLengths_[previous];
      s[15] = (16.0 - d) / length * value(previous) + (length - 16.0 + d) / length * value(m);
    }
  }
}

void meteointerpol::LoadScenarioGrid(std::int64_t month) {
  // Month numbers above 12 start again at January: 13 becomes 1 and 24 becomes 12. This keeps the
  // index into the file names within the twelve months.
  if (month > 12) month = (month - 1) % 12 + 1;
  scenarioMonth_ = month;
  const std::string& fileName = scenarioGridName_[static_cast<std::size_t>(month)];
  if (scenarioGrid_ != nullptr) {
    // The pool slot is given up before the matrix is freed, so that the pool entry does not
    // outlive its data. The bounds handed to FreeMatrix come from WholeOnRootRows, the same call
    // that supplies them for registering the grid.
    ReleaseGrid(scenarioSlot_);
    const auto [first, last] = WholeOnRootRows();
    FreeMatrix(scenarioGrid_, first, last, 1, ncols_);
    scenarioGrid_ = nullptr;
  }
  // Process 0 keeps it whole: it gives the values at points of every process.
  ReadGrid(fileName.c_str(), &scenarioGrid_, 0, true, false, 0.0, false, true, false, true);
  // The first time the slot is the first free one; a full pool is the pool-full error.
  if (scenarioSlot_ == 0) scenarioSlot_ = FirstFreeGridSlot(GridPoolArray());
  // The new matrix has a new address, so it must be registered again each time. The slot number,
  // once chosen, is reused for the following months.
  const auto [first, last] = WholeOnRootRows();
  RegisterGrid(scenarioSlot_, fileName, scenarioGrid_, nullptr, 0, "scenariogrid_" + name_, 0, first, last);
}

namespace {
// SIGINT ends the program while a grid of the list is read; the
// application's handler comes back afterwards, also when the read fails.
struct DefaultCtrlCWhileReading {
  DefaultCtrlCWhileReading() { RestoreCtrlCHandler(); }
  ~DefaultCtrlCWhileReading() { InstallCtrlCHandler(); }
  // Copying is forbidden because the destructor of a copy would put the application's handler back
  // while the grid is still being read.
  DefaultCtrlCWhileReading(const DefaultCtrlCWhileReading&) = delete;
  DefaultCtrlCWhileReading& operator=(const DefaultCtrlCWhileReading&) = delete;
};
}  // namespace

void meteointerpol::ReadListedGrid() {
  DefaultCtrlCWhileReading sigint;
  // The name -9999 means that the last valid grid goes on being used. It is an error only if there
  // has been no valid name yet.
  if (gridName_ != "-9999") {
    lastGridName_ = gridName_;
  } else if (lastGridName_.empty()) {
    log_ << "FATAL: interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and no "
            "last valid grid name present (i.e., simulation starts, when input list file contains -9999 only)"
         << "[end-entry]";
    throw 1050;
  }
  // The file is read at each step, even when its name has not changed: the cell loop scales and
  // limits resultGrid_ in place, so a grid left over from the step before would be scaled twice.
  ReadGrid(lastGridName_.c_str(), &resultGrid_, 0, false, false, 0.0, false, false, false, true);
}

double meteointerpol::ScenarioFactor(int row, int column, double x, double y) const {
  if (SzenMeth_ == 5 || SzenMeth_ == 6) return scenarioGrid_[row][column];
  // Picks the value of the nearest scenario point. Squared distances are enough for the comparison
  // and save the root. Without any rows the result is 0.
  double factor = 0.0, best = 0.0;
  for (int k = 1; k <= SzenNum_; ++k) {
    const std::array<double, 16>& s = scenarioTable_[static_cast<std::size_t>(k)];
    const double dx = s[1] - x, dy = s[2] - y;
    const double d = dx * dx + dy * dy;
    if (k == 1 || d <= best) {  // of equally near rows the later one wins
      best = d;
      factor = s[15];
    }
  }
  return factor;
}

double meteointerpol::ScaleLimitAndApplyScenario(double value, double scenario) const {
  // The order decides the units: the limits apply to the scaled value, the scenario to the limited
  // one. With a factor of 0.1, an upper limit and replacement of 20 and an added scenario of 2, a
  // value of 250 becomes 25, then 20, then 22. The limits are not tested again, so a scenario can
  // carry a value beyond them.
  value *= scalingFactor_;
  if (value < lowerLimit_)
    value = lowerReplacement_;
  else if (value > upperLimit_)
    value = upperReplacement_;
  // Scenario methods 1 and 5 add their value, the others multiply by it.
  if (SzenUse_ == 1) value = SzenMeth_ == 1 || SzenMeth_ == 5 ? value + scenario : value * scenario;
  return value;
}

double meteointerpol::PostProcess(int r, int c, double value) const {
  // Scenario points are map coordinates, so the unrotated cell corner.
  value = ScaleLimitAndApplyScenario(value, SzenUse_ == 1 ? ScenarioFactor(r, c, coordX_[r][c], coordY_[r][c]) : 0.0);
  // Comes last, so the cell's factor also applies to what the scenario added and to a replacement
  // value.
  if (scalingGrid_ != nullptr) value *= scalingGrid_[r][c];
  return value;
}

// Fills the own cells of resultGrid_ with several threads. With a table, the computed cells are
// also added to its thread sums, so the caller must prepare these before and merge them after the
// call. Null leaves the statistics to AddToStatistics.
void meteointerpol::InterpolateCells(zonalstatistic* table) {
  const GridPoolEntry* pool = GridPoolArray();
  double** const zone = pool[1].data;
  double** const regions = processRegionGrid_;
  const int process = processNumber_;
  const double nodata = nodata_;
  StationFileState& first = stationFiles_[0];

  // Decided once, before the threads start: whether the record is uniform
  // and its common value, stored as station 1's value as the methods expect.
  const bool uniformShortcut =
      first.uniformValues != 0 && method_ != 2 && method_ != 9 && method_ != 10;
  // Methods 6 and 8 add the elevation gradients of the second file to it.
  const bool withGradient = method_ == 6 || method_ == 8;
  double common = MissingValue();
  if (uniformShortcut) {
    // Looks for the first station with a valid value, as some may be missing even in a uniform
    // record. If all are missing, common stays the missing value.
    for (int i = 1; i <= first.stationCount; ++i)
      if (!(first.values[static_cast<std::size_t>(i)] < -nodataValue_)) {
        common = first.values[static_cast<std::size_t>(i)];
        first.values[1] = common;
        break;
      }
  }
  const bool postProcess = true;
  double** const elevation = pool[2].data;
  // Methods 2 and 10 without a regression leave every computed cell as it was.
  const bool regression = method_ == 2 || method_ == 3 || method_ == 10 || method_ == 11;
  // The first coefficient of the regression serves as its marker: if it is missing, no regression
  // is available for this step.
  const bool regressionValid = regression && !(regressionFiles_[1].a[1] < -nodataValue_);
  // Method 12: the inversion only with an upper lapse rate.
  const bool inversion = upperLapseRate_ > -9998.0;
  const double inversionHeight = inversion ? upperInversion_ : -9999.0;
  const double upperRate = inversion ? upperLapseRate_ : -9999.0;
  // Stations are numbered from 1, hence one element more. Each thread gets its own buffer of this
  // size, because the station methods use it as working space.
  const std::size_t bufferSize = static_cast<std::size_t>(first.stationCount) + 1;

  const bool neverNegative = NeverNegative();
  bool negative = false;

#pragma omp parallel
  {
    std::vector<double> buffer(bufferSize);
    const int thread = omp_get_thread_num();
    // Only computed cells, all of them own basin cells, can count.
    const auto addToZone = [&](int r, int c) {
      // Cells outside the station window hold nodata; they would drag the mean towards it.
      if (resultGrid_[r][c] != nodata)
        table->AddValueOnThread(thread, r, c, zoneIndexByCode_[static_cast<int>(zone[r][c])], resultGrid_[r][c],
                                1.0);
    };
#pragma omp for schedule(runtime) reduction(|| : negative)
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
      const ColumnRange range = ColumnsOf(rowColumnRange_, r, ncols_);
      for (int c = range.first; c <= range.last; ++c) {
        // The station window, the regression and the Thiessen method use these map coordinates,
        // whereas the bilinear methods use the rotated interpolationX_ and interpolationY_. The
        // two must not be mixed.
        const double x = coordX_[r][c], y = coordY_[r][c];
        // A unit's other cells take its representative's value after the loop.
        const bool computed = x >= xmin_ && x <= xmax_ && y >= ymin_ && y <= ymax_ &&
                              IsOwnBasinCell(zone, nodata, regions, process, r, c) && RepresentativeOf(r, c) == nullptr;
        if (!computed) {
          // Clears what a spline, a grid file or an earlier step left here. Cells of a response
          // unit keep nodata only until CopyToResponseUnits.
          resultGrid_[r][c] = nodata;
          continue;
        }
        double value = resultGrid_[r][c];
        if (method_ == 2 || method_ == 10) {
          // The cell keeps its earlier value, which has already been post-processed. Falling
          // through to PostProcess would scale it again, so the loop goes on directly, after
          // adding the value to the sums.
          if (!regressionValid) {
            if (table != nullptr) addToZone(r, c);
            continue;
          }
          value = RegressionValue(r, c, x, y, elevation[r][c]);
        } else if (uniformShortcut && !withGradient) {
          // With equal station values the horizontal interpolation can be left out. Method 12 is
          // still called, since its result also depends on the elevation of the cell.
          value = method_ == 12 ? ThiessenWithGradient(x, y, elevation[r][c], lapseRate_, inversionHeight, upperRate)
                                : common;
        } else {
          switch (method_) {
            case 1:
              value = CellIdw(buffer.data(), r, c);
              if (stationWarnings_ != 0 && value < -nodataValue_) {
                WarnNoStation("WARNING:  at x=", r, c);
              }
              break;
            case 3:
            case 11: {
              const double idw = CellIdw(buffer.data(), r, c);
              if (stationWarnings_ != 0 && idw < -nodataValue_) {
                WarnNoStation("WARNING: at x=", r, c);
              }
              if (!regressionValid) {
                value = idw;
              } else {
                const double fitted = RegressionValue(r, c, x, y, elevation[r][c]);
                // Blend of both methods: with a fraction of 0.75, an IDW value of 10 and a
                // regression value of 14 the cell gets 7.5 + 3.5 = 11. Where IDW finds no station,
                // the regression counts alone.
                value = idw < -nodataValue_ ? fitted : idwFraction_ * idw + (1.0 - idwFraction_) * fitted;
              }
              break;
            }
            case 4:
              value = NearestStationValue(0, buffer.data(), x, y);
              break;
            case 5:
              value = BilinearValue(0, r, c, buffer.data(), interpolationX_[r][c], interpolationY_[r][c]);
              break;
            case 6: {
              // A uniform record gives the base value directly; the gradients of the second file
              // are still interpolated, as they need not be uniform.
              const double base = uniformShortcut ? common
                                                  : BilinearValue(0, r, c, buffer.data(), interpolationX_[r][c],
                                                                  interpolationY_[r][c]);
              const double gradient =
                  BilinearValue(1, r, c, buffer.data(), interpolationX_[r][c], interpolationY_[r][c]);
              value = SumWithGradient(base, gradient, elevation[r][c]);
              break;
            }
            case 7:
              // Cells not reached by the spline are still nodata and get the IDW value.
              if (value == nodata) value = CellIdw(buffer.data(), r, c);
              break;
            case 8: {
              // Both surfaces must be present. A base value of 5 with a gradient of -0.006 at an
              // elevation of 1000 gives 5 - 6 = -1.
              if (value != nodata && gradientGrid_[r][c] != nodata) {
                value = (uniformShortcut ? common : value) + gradientGrid_[r][c] * elevation[r][c];
                break;
              }
              // Beyond the splines the gradient still applies, as in method 6:
              // without it the field would jump by the whole elevation term
              // at the spline's edge.
              const double base = uniformShortcut ? common : CellIdw(buffer.data(), r, c);
              value = SumWithGradient(base, CellIdw(buffer.data(), r, c, 1), elevation[r][c]);
              break;
            }
            case 12:
              value = ThiessenWithGradient(x, y, elevation[r][c], lapseRate_, inversionHeight, upperRate);
              break;
            default:  // 9 keeps the grid just read
              break;
          }
        }
        resultGrid_[r][c] = postProcess ? PostProcess(r, c, value) : value;
        // The test for nodata keeps a negative nodata value from being turned into a valid 0. It
        // runs after PostProcess, since a scenario or the scaling grid may bring a value below 0.
        if (neverNegative && resultGrid_[r][c] < 0.0 && resultGrid_[r][c] != nodata) {
          resultGrid_[r][c] = 0.0;
          negative = true;
        }
        if (table != nullptr) addToZone(r, c);
      }
    }
  }
  ReportNegativeValuesSetToZero(negative);
}

void meteointerpol::ReportNegativeValuesSetToZero(bool here) {
  // The flag is set from the reduced result, so it turns true on all processes in the same step.
  // Were it set locally, some processes would leave here while others still took part in the
  // reduction.
  if (negativeValuesReported_ || !NeverNegative()) return;
  // Every process learns whether any set a cell, so that the one warning
  // does not depend on the division.
  std::int64_t any = here ? 1 : 0;
  exchange::ReduceToAll(&any, 1, exchange::Reduction::kMax);
  if (any == 0) return;
  negativeValuesReported_ = true;
  const ModelDate& d = currentDate_;
  log_ << "WARNING: [" << name_ << "]: interpolated values below 0 set to 0, first on " << d.day << "." << d.month
       << "." << d.year << " " << d.hour << ":" << d.minute << " (lower limit of results " << lowerLimit_
       << ", replacement " << lowerReplacement_ << "); later ones are set to 0 without a warning" << "[end-entry]";
}

// Called from the threads of the cell loop. The named critical section lets one thread at a time
// write, so that the parts of different warnings do not mix.
void meteointerpol::WarnNoStation(const char* prefix, int r, int c) const {
#pragma omp critical(meteo_station_warning)
  log_ << prefix << interpolationX_[r][c] << ", y=" << interpolationY_[r][c] << " "
       << "no station within the specified search radius!" << "[end-entry]";
}

void meteointerpol::FindUnitMasters() {
  // Set before the early return, so that the search is done once even if response units are
  // switched off. The list then stays empty, which the other methods take as having no units.
  unitMastersFound_ = true;
  if (responseUnitSwitch_ == 0 || masterResponseUnitGrid_ == nullptr || responseUnitGrid_ == nullptr) return;
  double** const zone = GridPoolArray()[1].data;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange range = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnBasinCell(zone, nodata_, processRegionGrid_, processNumber_, r, c) ||
          masterResponseUnitGrid_[r][c] == nodata_)
        continue;
      const double unit = responseUnitGrid_[r][c];
      // Written as a negated range so that nan is skipped too, and so that the conversion to an
      // index below stays within range.
      if (!(unit >= 1.0 && unit < 2147483647.0)) continue;
      const std::size_t u = static_cast<std::size_t>(unit);
      // The unit code is the index. If unit 7 comes first, the list grows to 8 entries and the
      // others hold {0, 0}, meaning no representative. If a unit has several representatives, the
      // last one in row order remains.
      if (u >= unitMasterCell_.size()) unitMasterCell_.resize(u + 1, {0, 0});
      unitMasterCell_[u] = {r, c};
    }
  }
}

const std::pair<int, int>* meteointerpol::RepresentativeOf(int r, int c) const {
  // The empty list is tested first, because the grid of representatives may be null in that case.
  // A representative itself gets null here and is therefore computed by the cell loop.
  if (unitMasterCell_.empty() || masterResponseUnitGrid_[r][c] != nodata_) return nullptr;
  const double unit = responseUnitGrid_[r][c];
  // Codes beyond the list belong to units without a representative on this process. Their cells
  // get null and are computed one by one.
  if (!(unit >= 1.0 && unit < static_cast<double>(unitMasterCell_.size()))) return nullptr;
  const std::pair<int, int>& cell = unitMasterCell_[static_cast<std::size_t>(unit)];
  return cell.first != 0 ? &cell : nullptr;
}

void meteointerpol::CopyToResponseUnits() {
  if (unitMasterCell_.empty()) return;
  double** const zone = GridPoolArray()[1].data;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    const ColumnRange range = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnBasinCell(zone, nodata_, processRegionGrid_, processNumber_, r, c)) continue;
      // A representative has no representative of its own, so no source cell is overwritten and
      // the order of the cells does not matter. If it lies outside the station window, its whole
      // unit takes over the nodata.
      if (const std::pair<int, int>* master = RepresentativeOf(r, c))
        resultGrid_[r][c] = resultGrid_[master->first][master->second];
    }
  }
}

void meteointerpol::AddToStatistics() {
  // A table switched off takes nothing: no pass over the cells for it.
  if (!statistics_ || !statistics_->IsOn()) return;
  const GridPoolEntry* pool = GridPoolArray();
  double** const zone = pool[1].data;
  zonalstatistic& table = *statistics_;
  // The thread sums are set up before the threads start and merged after they have ended. In
  // between each thread adds under its own number, so no lock is needed.
  table.PrepareThreadSums();
  const int first = firstOwnRow_, last = lastOwnRow_;
#pragma omp parallel for schedule(runtime)
  for (int r = first; r <= last; ++r) {
    const ColumnRange range = ColumnsOf(rowColumnRange_, r, ncols_);
    for (int c = range.first; c <= range.last; ++c) {
      if (!IsOwnBasinCell(zone, nodata_, processRegionGrid_, processNumber_, r, c)) continue;
      // Cells outside the station window hold nodata; they would drag the mean towards it.
      if (resultGrid_[r][c] == nodata_) continue;
      table.AddValueOnThread(omp_get_thread_num(), r, c, zoneIndexByCode_[static_cast<int>(zone[r][c])],
                             resultGrid_[r][c], 1.0);
    }
  }
  table.MergeThreadSums();
}
