/*
 * Sets up one meteorological input, moves its data files from record to record and frees what it
 * holds. The reading constructor hands over to Build, which takes settings and section, registers
 * the result grid, opens the files that method_ calls for and creates the statistics table. In the
 * run, ReadNextDate advances the files together and leaves their date in currentDate_, while
 * endOfData_ tells when the data have ended. RewindInputs resets the reading state so that the
 * same records come again. Failed construction, Release and the destructor share FreeOwnGrids.
 */
#include "meteo/meteoint.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "framework/diaglog.h"
#include "framework/exchange.h"

// Failures leave as an int that is also stored in error: codes thrown by Build pass through
// unchanged, anything else becomes 103. This class's destructor does not run when its constructor
// throws, so both handlers free the grids made so far.
meteointerpol::meteointerpol(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                             std::int32_t registryCapacity, const std::string& name, std::int32_t poolSlot,
                             double minToIntEnd, const SubmodelSettings& settings)
    : modelobject(log, settings.objectSettings), name_(name), resultSlot_(poolSlot) {
  error = 0;
  minToIntEndMinutes_ = minToIntEnd;
  minToIntEndHours_ = minToIntEnd / 60.0;
  try {
    Build(registry, registryCapacity, settings);
  } catch (int code) {
    error = code;
    FreeOwnGrids();
    throw;
  } catch (...) {
    error = 103;
    FreeOwnGrids();
    throw 103;
  }
}

// Leaves out Build, so there is no result grid and no statistics table; resultSlot_ stays 0, and
// WriteResultGrid and FlushStatistics do nothing.
meteointerpol::meteointerpol(DiagnosticsLog& log, const std::string& name, const SubmodelSettings& settings)
    : modelobject(log, settings.objectSettings), name_(name) {
  SetModuleName(name);
  TakeSettings(settings);
}

// The order matters: the settings give the grid size, ReadParameters the method and file names,
// and the method branches need both. Faults are thrown as int codes, and the clean-up is left to
// the constructor.
void meteointerpol::Build(StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                          const SubmodelSettings& settings) {
  SetModuleName(name_);
  TakeSettings(settings);  // the end date's minute key with it
  log_ << "file " << "meteoint" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  log_ << "DEBUG: initializing interpolator for " << name_ << "[end-entry]";
  const GridPoolEntry* pool = GridPoolArray();
  if (const int slot = FindGrid("MPIRegions")) processRegionGrid_ = pool[slot].data;
  if (const int slot = FindGrid("MPIHelper")) stripDescriptorGrid_ = pool[slot].data;
  if (responseUnitSwitch_ != 0 && responseUnitGrid_ == nullptr) {
    responseUnitGrid_ = pool[RequireGrid("HydrologicResponseUnits")].data;
    masterResponseUnitGrid_ = pool[RequireGrid("MasterHydrologicResponseUnits")].data;
  }
  if (FindGrid("RelCellArea") == 0) {
    log_ << "FATAL: \n-----------------------------------------------------------\nTarvel-Lum no longer works "
            "without a RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso "
            "please contact the author.\n-----------------------------------------------------------\n\n"
         << "[end-entry]";
    throw 74;
  }
  relCellArea_ = pool[RequireGrid("RelCellArea")].data;
  coordX_ = pool[RequireGrid("CoordX")].data;
  coordY_ = pool[RequireGrid("CoordY")].data;

  ReadParameters();

  // The result grid spans the held rows, so that it can be gathered onto
  // process 0 and scattered from there; cells are computed only where own.
  heldRows_ = HeldRows();
  resultGrid_ = matrix(heldRows_.first, heldRows_.second, 1, ncols_, nrows_);
  for (int r = heldRows_.first; r <= heldRows_.second; ++r)
    for (int c = 0; c <= ncols_; ++c) resultGrid_[r][c] = -9999.0;
  // The slot refers to the same memory as resultGrid_, so the grid has to leave the pool before it
  // is freed; FreeOwnGrids keeps that order.
  RegisterGrid(resultSlot_, resultGridName_, resultGrid_, nullptr, 0, name_, resultWriteCode_, heldRows_.first,
               heldRows_.second);
  if (constructionFault_ != nullptr) constructionFault_();

  if (SzenUse_ == 1 && (SzenMeth_ == 5 || SzenMeth_ == 6)) {
    LoadScenarioGrid(startDate_.month);
    exchange::Barrier();
  }

  // A value no date part can have: -10000 with nodataValueInt_ 9999. It stands until a record is
  // read; currentDate_ keeps the minute of the start date.
  const std::int64_t unset = -static_cast<std::int64_t>(nodataValueInt_) - 1;
  for (StationFileState& file : stationFiles_) file.recordDate = {unset, unset, unset, unset, unset};
  currentDate_ = {currentDate_.minute, unset, unset, unset, unset};

  if (IsStationMethod()) {
    for (int f = 0; f < stationFileCount_; ++f) {
      AnalyzeStationFile(f);
      if (f == 1) CheckStationFilesAgree();
      ReadStationValues(f);
    }
    DeriveMeshAngle();
    // Converted exactly once, after DeriveMeshAngle has had its turn and before the rotation uses
    // the angle: 45 degrees become 0.785. The distances and mesh searches that follow work on
    // rotated coordinates.
    anisotropySlope_ *= 0.017453292519944444;  // degrees to radians
    CreateRotatedCoordinateGrids();
    SetUpAnisotropy();
    CalcStationDistances();
    if (method_ == 5 || method_ == 6) ChooseLookupStations(stationFileCount_);
    if (method_ == 6) ShareWholeElevation();
    if (method_ == 7 || method_ == 8) BuildStationMesh(0);
    currentDate_ = stationFiles_[0].recordDate;
  }
  // Method 3 passes through the station branch and this one, since it combines both kinds of file.
  // Regression records carry no minute, so steps within one hour could not be told apart.
  if (method_ == 2 || method_ == 3) {
    // Without a time step in the control file the model time has whole hours.
    if (settings.timeStepMinutes > 0 && settings.timeStepMinutes < 60) {
      log_ << "FATAL: interpolation method 2 or 3 with externally prepared regression files does not work for time "
              "steps less than one hour - please use interpolation methods 10 or 11 instead"
           << "[end-entry]";
      throw 1302;
    }
    // Regions count from 1, so one element more is made and element 0 stays unused.
    regressionFiles_.assign(static_cast<std::size_t>(regressionRegionCount_) + 1, RegressionFileState{});
    for (int k = 1; k <= regressionRegionCount_; ++k) {
      regressionFiles_[static_cast<std::size_t>(k)].name = regressionFileName_[static_cast<std::size_t>(k)];
      ReadRegressionParameters(k);
    }
  }
  if (method_ == 10 || method_ == 11) {
    // Fitted at every step before the cells need them.
    regressionFiles_.assign(2, RegressionFileState{});
    // The fit is kept as region 1. Its parameters start as missing, -10000 with a nodataValue_ of
    // 9999, and so count as invalid until the first fit.
    RegressionFileState& p = regressionFiles_[1];
    p.a.fill(MissingValue());
    p.b.fill(MissingValue());
    p.zLow = p.zHigh = p.c0 = p.cx = p.cy = MissingValue();
  }
  if (method_ == 9) {
    gridName_.clear();
    lastGridName_.clear();
    AnalyzeStationFile(0);
    SeekStartDate();
    const StationFileState& list = stationFiles_[0];
    if (list.stationCount >= 1) SetInputGridGeometry(pool[1].data, list.x[1], list.y[1], list.altitude[1]);
    currentDate_ = list.recordDate;
  }
  // Clears whatever the reading during set-up left here, so the run begins with the start record
  // still to be used.
  endOfData_ = 0;
  // A number outside this range matches none of the method branches above, so it arrives here
  // without any data file opened by them.
  if (method_ < 1 || method_ > 12) {
    log_ << "FATAL: error! interpolation method has to range from 1..12 (here: " << static_cast<std::int64_t>(method_)
         << ")\n" << "[end-entry]";
    throw 53;
  }

  descriptionText_ = MakeDescriptionText();
  // The input sums into its own copy of the zone table, entries 0 to zoneCount_.
  // zoneRecordsPointer_ points into this vector, so it must not be resized or assigned again while
  // the statistics table is in use.
  zoneRecords_.assign(zoneTable_, zoneTable_ + zoneCount_ + 1);
  zoneRecordsPointer_ = zoneRecords_.data();
  std::int32_t failure = 0;
  statistics_ = std::make_unique<zonalstatistic>(
      failure, log_, registry, registryCapacity, relCellArea_, nrows_, ncols_, zoneRecordsPointer_, zoneCount_,
      statisticWriteCode_, 3, statisticFileName_, outputDirectory_, settings.outputListCount, settings.outputListCodes,
      stationFiles_[0].minuteColumn);
  if (failure != 0) throw failure;
  statistics_->WriteHeader(descriptionText_, name_, registry, registryCapacity);

  if (const int slot = FindGrid("ScalingGrid_" + name_)) scalingGrid_ = pool[slot].data;
}

std::string meteointerpol::MakeDescriptionText() const {
  const char* name = name_.c_str();
  const std::string& file1 = stationFiles_[0].name;
  const std::string& file2 = stationFiles_[1].name;
  const int add1 = stationFiles_[0].additionalColumns, add2 = stationFiles_[1].additionalColumns;
  const std::string zones = GridPoolArray()[1].fileName.value_or(std::string());
  const char* control = controlFileName_.c_str();
  // maxDistance_ is held squared for weight 2, while the text shows the distance as configured: a
  // stored 1e10 is printed as 100000.
  const double configuredDistance = idwWeight_ == 2.0 ? std::sqrt(maxDistance_) : maxDistance_;
  std::vector<char> text(3 * 2400 + 512 + name_.size() + file1.size() + file2.size() + zones.size() +
                         controlFileName_.size());
  const std::size_t n = text.size();
  switch (method_) {
    case 1:
      std::snprintf(text.data(), n,
                    "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, control "
                    "file %s, additional columns: %d",
                    name, file1.c_str(), zones.c_str(), idwWeight_, configuredDistance, control, add1);
      break;
    case 2: {
      // The number of regression files is open, so this text is joined as a string instead of
      // being formatted into the sized buffer.
      std::string s = name_ + " interpolated with regression from ";
      for (int k = 1; k <= regressionRegionCount_; ++k) s += " " + regressionFileName_[static_cast<std::size_t>(k)] + ",";
      return s + " zones from " + zones + ", control file: " + controlFileName_;
    }
    case 3:
      std::snprintf(text.data(), n,
                    "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction distance: "
                    "= %4.1f max distance = %8.0f, control file %s, additional columns: %d",
                    name, file1.c_str(), zones.c_str(), idwWeight_, idwFraction_, configuredDistance, control, add1);
      break;
    case 4:
    case 5:
      std::snprintf(text.data(), n, "%s interpolated with %s from %s, zones from %s, control file %s, additional columns: %d",
                    name, method_ == 4 ? "Thiessen" : "bilinear interpolation", file1.c_str(), zones.c_str(), control,
                    add1);
      break;
    case 6:
    case 8:
      std::snprintf(text.data(), n,
                    "%s interpolated with %s interpolation of gradients (%s, add. col.: %d) and residuals (%s, add. "
                    "col.: %d), linearly combined, zones from %s, control file %s",
                    name, method_ == 6 ? "bilinear" : "bicubic spline", file1.c_str(), add1, file2.c_str(), add2,
                    zones.c_str(), control);
      break;
    case 7:
      std::snprintf(text.data(), n,
                    "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, control file %s",
                    name, file1.c_str(), add1, zones.c_str(), control);
      break;
    case 9:
      std::snprintf(text.data(), n,
                    "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones from %s, "
                    "control file %s",
                    name, file1.c_str(), add1, zones.c_str(), control);
      break;
    // Methods 10, 11 and 12 end up here, as Build refuses numbers outside 1..12 before it asks for
    // the text.
    default: {
      const char* how = method_ == 10   ? "elevation dependent regression for values taken from"
                        : method_ == 11 ? "elevation dependent regression + idw, all values taken from"
                                        : "Thiessen plus elevation lapserate, all values taken from";
      std::snprintf(text.data(), n, "%s interpolated with %s %s, control file %s", name, how, file1.c_str(), control);
    }
  }
  return text.data();
}

void meteointerpol::TakeSettings(const SubmodelSettings& s) {
  ncols_ = s.ncols;
  nrows_ = s.nrows;
  firstOwnRow_ = s.firstOwnRow;
  lastOwnRow_ = s.lastOwnRow;
  xllcorner_ = s.xllcorner;
  yllcorner_ = s.yllcorner;
  cellsize_ = s.cellsize;
  nodata_ = s.nodata;
  rowColumnRange_ = s.rowColumnRange;
  zoneTable_ = s.zoneTable;
  zoneIndexByCode_ = s.zoneIndexByCode;
  zoneCount_ = s.zoneCount;
  maxZoneCode_ = s.maxZoneCode;
  zoneOutputCount_ = s.outputListCount;
  zoneOutputCodes_ = s.outputListCodes;
  gridPool_ = s.gridPool;
  progressInterval_ = s.progressInterval;
  timeStepMinutes_ = s.timeStepMinutes;
  startDate_ = s.startDate;
  // Gives currentDate_ a valid value before the first record is read.
  currentDate_ = s.startDate;
  SetEndDate(s.endDate.year, s.endDate.month, s.endDate.day, s.endDate.hour, s.endDate.minute);
}

void meteointerpol::SetStationWarnings(std::int32_t on) { stationWarnings_ = on; }
void meteointerpol::SetMinToIntEndHours(double hours) { minToIntEndHours_ = hours; }

void meteointerpol::CurrentRecordDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                                      std::int64_t& month, std::int64_t& year) {
  minute = currentDate_.minute;
  hour = currentDate_.hour;
  day = currentDate_.day;
  month = currentDate_.month;
  year = currentDate_.year;
}

// Advances the files that method_ uses and checks that they show the same time. Station files come
// first and set currentDate_; for method 3 the regression files follow and are compared with it;
// method 9 reads its grid list instead. A mismatch throws 73 among station files and 52 between
// station and regression file, after the dates have been logged.
void meteointerpol::ReadNextDate() {
  if (IsStationMethod()) {
    for (int f = 0; f < stationFileCount_; ++f) {
      NextStationRecord(f);
      if (f == 0) currentDate_ = stationFiles_[0].recordDate;
    }
    bool agree = true;
    for (int f = 0; f < stationFileCount_; ++f) {
      const ModelDate& d = stationFiles_[static_cast<std::size_t>(f)].recordDate;
      agree = agree && MinuteKeyOf(d) == MinuteKeyOf(currentDate_) && d.minute == currentDate_.minute;
    }
    if (!agree) {
      log_ << "FATAL: error reading date from stationfiles:" << "[end-entry]";
      for (int f = 0; f < stationFileCount_; ++f) {
        const StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
        const ModelDate& d = file.recordDate;
        log_ << "file " << file.name << ": YYYY=" << d.year << ", MM=" << d.month << ", DD=" << d.day
             << ", HH=" << d.hour << " mm=" << d.minute << "[end-entry]";
      }
      throw 73;
    }
    // Done after the agreement check, so files that differ among themselves are reported as such
    // and not as a broken step.
    for (int f = 0; f < stationFileCount_; ++f) RefuseRecordOutOfOrder(stationFiles_[static_cast<std::size_t>(f)]);
  }
  if (method_ == 2 || method_ == 3) {
    // NextRegressionRecord puts its own date into currentDate_, so the station date is saved for
    // the comparison.
    const ModelDate station = currentDate_;
    for (int k = 1; k <= regressionRegionCount_; ++k) {
      NextRegressionRecord(k);
      // Method 2 has no station date to compare with, and once the data have ended the dates are
      // not compared. The loop still goes on, so the remaining files advance too.
      if (method_ != 3 || endOfData_ != 0) continue;
      const ModelDate& r = currentDate_;
      if (r.year == station.year && r.month == station.month && r.day == station.day && r.hour == station.hour)
        continue;
      log_ << "FATAL: -----------------------------------------------------------------------------\nerror in date "
              "column of "
           << name_ << " for IDW*Regress \n\nDate from station/regress file " << stationFiles_[0].name << ":\n"
           << station.day << "." << station.month << "." << station.year << " " << station.hour
           << " h\n\nbut date from regres file " << regressionFiles_[static_cast<std::size_t>(k)].name << ":\n"
           << r.day << "." << r.month << "." << r.year << " " << r.hour
           << " h\n\n-----------------------------------------------------------------------------\n"
           << "[end-entry]";
      throw 52;
    }
  }
  if (method_ == 9) {
    NextGridRecord();
    currentDate_ = stationFiles_[0].recordDate;
  }
}

std::int32_t meteointerpol::AtEndOfData() { return endOfData_; }

void meteointerpol::StopAtCurrentDate() {
  SetEndDate(currentDate_.year, currentDate_.month, currentDate_.day, currentDate_.hour, currentDate_.minute);
}

void meteointerpol::FlushStatistics() {
  // There is no table after Release or in an object made by the constructor that skips Build.
  if (statistics_) statistics_->WriteLines();
}

// The next ReadNextDate delivers every file's start record again: the
// record date goes back one step before the start record.
void meteointerpol::RewindInputs() {
  endOfData_ = 0;
  if (IsStationMethod() || method_ == 9) {
    for (int f = 0; f < (method_ == 9 ? 1 : stationFileCount_); ++f) {
      StationFileState& file = stationFiles_[static_cast<std::size_t>(f)];
      file.readPosition = file.startPosition;
      // One past the last slot means an empty buffer, so the next read refills it from
      // readPosition; with a capacity of 100 the index becomes 101.
      file.index = file.capacity + 1;
      file.recordDate = startDate_;
      file.recordLine = file.startLine - 1;
      // Forgets the time and step of the last record; otherwise the jump back to the start would
      // count as a break in the order.
      file.lastRecordMinute = INT64_MIN;
      file.recordStepMinutes = 0;
      file.outOfOrder = false;
    }
    gridList_.reset();
  }
  // The cast comes before the subtraction: without regression files the size is 0 and the bound
  // -1, so the loop does not run. An unsigned 0 - 1 would wrap to a huge number.
  for (int k = 1; k <= static_cast<int>(regressionFiles_.size()) - 1; ++k) {
    RegressionFileState& file = regressionFiles_[static_cast<std::size_t>(k)];
    file.readPosition = file.startPosition;
    file.index = file.capacity + 1;
  }
  // The other methods take their date from a station file or the grid list at the next read;
  // method 2 has neither, so its date goes back here.
  if (method_ == 2) currentDate_ = startDate_;
}

void meteointerpol::WriteResultGrid() {
  if (resultSlot_ > 0 && resultGrid_ != nullptr) WriteGridOutputs(resultSlot_, 1, 0);
}

// Without releaseSlots the pool is left alone: an object destroyed after a
// failed run may outlive it.
void meteointerpol::FreeOwnGrids(bool releaseSlots) {
  const GridPoolEntry* pool = releaseSlots ? GridPoolArray() : nullptr;
  splines_.reset();  // it reads the coordinate grids freed below
  if (gradientGrid_ != nullptr) {
    FreeMatrix(gradientGrid_, heldRows_.first, heldRows_.second, 1, ncols_);
    gradientGrid_ = nullptr;
  }
  double** rotated[2] = {rotatedGridX_, rotatedGridY_};
  const std::int32_t slots[2] = {rotatedSlotX_, rotatedSlotY_};
  for (int k = 0; k < 2; ++k) {
    if (rotated[k] == nullptr) continue;
    if (slots[k] > 0 && pool != nullptr && pool[slots[k]].data == rotated[k]) ReleaseGrid(slots[k]);
    FreeMatrix(rotated[k], heldRows_.first, heldRows_.second, 1, ncols_);
  }
  rotatedGridX_ = rotatedGridY_ = nullptr;
  // These may point to the rotated grids just freed, so they go back to the unrotated coordinates.
  interpolationX_ = coordX_;
  interpolationY_ = coordY_;
  if (scenarioGrid_ != nullptr) {
    if (scenarioSlot_ > 0 && pool != nullptr && pool[scenarioSlot_].data == scenarioGrid_) ReleaseGrid(scenarioSlot_);
    // The scenario grid has a row range of its own, and FreeMatrix needs the bounds of the
    // allocation, so heldRows_ would not do here.
    const auto [first, last] = WholeOnRootRows();
    FreeMatrix(scenarioGrid_, first, last, 1, ncols_);
    scenarioGrid_ = nullptr;
  }
  if (resultGrid_ != nullptr) {
    if (pool != nullptr && pool[resultSlot_].data == resultGrid_) ReleaseGrid(resultSlot_);
    FreeMatrix(resultGrid_, heldRows_.first, heldRows_.second, 1, ncols_);
    resultGrid_ = nullptr;
  }
}

// After Release the pointers are null and nothing is left to free; otherwise the memory goes
// without touching the pool.
meteointerpol::~meteointerpol() { FreeOwnGrids(false); }

// The regular end, while the pool still exists: the grids leave their slots, then the grid list
// and the statistics table go. The base class comes last, when nothing of this class needs it any
// more.
void meteointerpol::Release() {
  log_ << "DEBUG: deleting interpolator for " << name_ << "[end-entry]";
  FreeOwnGrids();
  gridList_.reset();
  if (statistics_) {
    statistics_->Release();
    statistics_.reset();
  }
  modelobject::Release();
}
