/*
 * Sets up what sub-models share and writes their progress lines. The constructor copies the
 * model-wide settings, then opens the control file, finds the module's section and reads the
 * switch and the time step in that order; an active module keeps the file open for the lines that
 * follow. During the run, LogModuleStep passes active modules on to LogStepProgress, which stores
 * the date and then decides from the step, the interval and the shift to the step end whether a
 * line is due. Failures are logged and thrown as int codes.
 */
#include "framework/teilmod.h"

#include <omp.h>

#include <cmath>
#include <iomanip>

#include "framework/diaglog.h"
#include "framework/inputrange.h"

namespace {

// Kept at these values rather than M_PI: results must match earlier runs.
constexpr double kSolarPi = 3.141592653;
// Equals 180 / kSolarPi, not 180 / M_PI, so conversions there and back agree; change the two
// constants only together.
constexpr double kDegreesPerRadian = 57.29577952383886;
// Equation of time in minutes on the first of each month, December first
// and January last so that every month interpolates towards the next.
constexpr std::array<double, 14> kEquationOfTime = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                                    -3.5, -6.3, -0.3, 10.0, 16.4, 11.3, -3.2};
// Progress labels and extra texts keep at most this many characters.
constexpr std::size_t kMaxProgressText = 199;
// Tolerance of the step against min_to_int_end, in hours.
constexpr double kStepTolerance = 1e-5;

// Takes the settings by value, so the caller's copy keeps its own control-file name. It runs in
// the initialiser list because the base needs the name before the constructor body starts.
ModelObjectSettings WithControlFile(ModelObjectSettings settings, const std::string& controlFileName) {
  settings.controlFileName = controlFileName;
  return settings;
}

// A null text gives the fallback, and the fallback is cut as well: 250 characters become 199.
std::string Bounded(const char* text, const std::string& fallback) {
  std::string result = text != nullptr ? std::string(text) : fallback;
  if (result.size() > kMaxProgressText) result.resize(kMaxProgressText);
  return result;
}

}  // namespace

teilmodellklasse::teilmodellklasse(DiagnosticsLog& log, const std::string& moduleName,
                                   const std::string& controlFileName,
                                   const SubmodelSettings& settings, bool required)
    : modelobject(log, WithControlFile(settings.objectSettings, controlFileName)) {
  routingOnly_ = settings.routingOnly;
  subStepCount_ = settings.subStepCount;
  // Leaving here keeps the module switch at 0 and the solar constants at 0, and the control file
  // is not opened.
  if (settings.zoneIndexByCode == nullptr) return;

  minToIntEndMinutes_ = settings.minToIntEnd;
  zoneOutputCount_ = settings.outputListCount;
  if (settings.outputListCodes != nullptr) settings.outputListCodes[0] = settings.outputListCount;
  zoneOutputCodes_ = settings.outputListCodes;
  progressInterval_ = settings.progressInterval;
  gridPool_ = settings.gridPool;
  if (const GridPoolEntry* pool = GridPoolArray()) domainZoneGrid_ = pool[1].data;
  zoneIndexByCode_ = settings.zoneIndexByCode;
  zoneTable_ = settings.zoneTable;
  rowColumnRange_ = settings.rowColumnRange;
  zoneCount_ = settings.zoneCount;
  maxZoneCode_ = settings.maxZoneCode;
  xllcorner_ = settings.xllcorner;
  yllcorner_ = settings.yllcorner;
  cellsize_ = settings.cellsize;
  nodata_ = settings.nodata;
  ncols_ = settings.ncols;
  nrows_ = settings.nrows;
  firstOwnRow_ = settings.firstOwnRow;
  lastOwnRow_ = settings.lastOwnRow;
  const ModelDate& end = settings.endDate;
  SetEndDate(end.year, end.month, end.day, end.hour, end.minute);
  landuseTable_ = settings.landuseTable;
  soilTable_ = settings.soilTable;
  irrigationTable_ = settings.irrigationTable;
  multilayerLanduseTable_ = settings.multilayerLanduseTable;
  latitude_ = settings.latitude;
  longitude_ = settings.longitude;
  referenceMeridian_ = settings.referenceMeridian;
  timeShift_ = settings.timeShift;

  // The grid is optional: it is asked for first, and RequireGrid runs only once it is known to
  // exist.
  if (FindGrid("RelCellArea", false) != 0) relCellArea_ = GridPoolArray()[RequireGrid("RelCellArea")].data;

  pi_ = kSolarPi;
  degreesPerRadian_ = kDegreesPerRadian;
  equationOfTimeTable_ = kEquationOfTime;

  if (moduleName.size() > kMaxNameLength) {
    log_ << "FATAL: module name longer than 100 characters: " << moduleName << "[end-entry]";
    throw 1;
  }
  SetModuleName(moduleName);
  log_ << "DEBUG: initializing module " << moduleName_ << "[end-entry]";

  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  try {
    SeekSection("[" + moduleName_ + "]", true);
  } catch (int code) {
    // Only code 17 of an optional module is absorbed; a required module, or another code, passes
    // the same exception on.
    if (required || code != 17) throw;
    // An optional module without its section is simply off.
    controlFile_.reset();
    // The step and the steps per day stay 0 as well, and the check against min_to_int_end is
    // skipped.
    moduleOn_ = 0;
    return;
  }
  ReadControlValue(controlFile_.get(), "%d", moduleOn_, "flow control parameter for ", controlLine_);
  // Read even when the switch is 0, because the comparison with min_to_int_end further down
  // applies to inactive modules too.
  ReadControlValue(controlFile_.get(), "%lf", timeStep_, "time interval for ", controlLine_);
  // The step is truncated to whole minutes; values that cannot be are
  // unreadable, and an active module needs a step that divides the day.
  if (!std::isfinite(timeStep_) || std::fabs(timeStep_) >= 2147483648.0)
    ControlFileKeyMissing("time interval for ", moduleName_);
  // Read, but no step: named as a value out of range, not as a missing one.
  if (moduleOn_ != 0) {
    static constexpr InputRange<double> kTimeStep{"time interval (minutes)", 0.0, 2147483647.0, true};
    RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kTimeStep, timeStep_, 17);
  }
  // The cast drops the fraction, so 90.5 gives 90, while timeStep_ keeps 90.5 for the comparison
  // below and for stepsPerDay_. The magnitude test above keeps the value within the range of the
  // cast.
  timeStepMinutes_ = static_cast<std::int32_t>(timeStep_);
  minToIntEndHours_ = minToIntEndMinutes_ / 60.0;

  // Written as "not within" so that a min_to_int_end of nan is refused too.
  if (!(minToIntEndMinutes_ / 60.0 <= timeStep_ / 60.0 + kStepTolerance)) {
    // Kept verbatim, "[program_output]" included: users search for this text.
    log_ << "FATAL: \n-------- error --------\n\nthe time step " << timeStep_
         << " minutes as given in the section for the module " << moduleName_
         << " \nis shorter than the parameter min_to_int_end with " << minToIntEndMinutes_
         << " minutes\nfrom the [program_output]-section which gives the shift from \n"
            "the hour entry of meteo-data to the time step end\n"
            "this parameter (the 4-th in the section [program_output])\n"
            "should be set to 0 if the hour markes the end of the time step\n"
            "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
            "and it should set to the variable $time, if the hour marks the time step start\n"
            "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n"
            "\n-------- error --------"
         << "[end-entry]";
    // A step of 60 with a min_to_int_end of 1440 compares 24 hours with 1 hour and ends here;
    // equal values pass.
    throw 63;
  }
  stepsPerDay_ = 1440.0 / timeStep_;

  if (moduleOn_ != 0) return;
  // The handle is released first so that it is closed only once and the result of fclose can be
  // checked.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

// A raised flag takes two calls to clear: the first logs and leaves 2, the next sets 0, unless the
// signal handler has set 1 again in between. The nine values are only printed, so a caller can
// pass whatever helps to locate the error.
std::int32_t teilmodellklasse::ReportFloatingPointError(std::int32_t i1, std::int32_t i2,
                                                       std::int32_t i3, std::int32_t i4, double a1,
                                                       double a2, double a3, double a4, double a5) {
  if (fpeFlag_ == 1) {
    log_ << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
         << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5
         << " " << "[end-entry]";
    fpeFlag_ = 2;
    return 2;
  }
  fpeFlag_ = 0;
  return 0;
}

void teilmodellklasse::LogModuleStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year, const char* label,
                                     const char* extra) {
  // An inactive module does not store the date either, so currentDate_ keeps its earlier value.
  if (moduleOn_ == 0) return;
  LogStepProgress(minute, hour, day, month, year, label, extra);
}

void teilmodellklasse::LogStepProgress(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                       std::int64_t month, std::int64_t year, const char* label,
                                       const char* extra) {
  // Threads of a parallel loop may all store the (same) date.
#pragma omp critical(tarvel_step_date)
  currentDate_ = {minute, hour, day, month, year};
  // Inside a parallel region the call ends with the date stored. The critical section covers only
  // that assignment, so the log lines below rely on this return to be written by one thread.
  if (omp_in_parallel()) return;

  const std::int64_t interval = progressInterval_;
  if (interval <= 0) return;  // no progress lines at all
  const bool minuteForm = timeStep_ > 0.0 && timeStep_ < 60.0;
  // An interval of 1 makes every step due, in both forms and also in hour 0.
  bool due = interval == 1;
  if (!due && minuteForm) {
    // Minutes of the day at the step end. For 5:30 with a min_to_int_end of 30 this is 300 + 60 =
    // 360, which an interval of 2 hours (120 minutes) divides, so the line is due.
    const auto minutes = hour * 60 + static_cast<std::int64_t>(std::trunc(minToIntEndHours_ * 60.0 + static_cast<double>(minute)));
    // Without the second condition, 0:00 with no shift would be due for every interval, as 0
    // leaves no remainder.
    due = minutes % (interval * 60) == 0 && hour != 0;
  } else if (!due) {
    // Whole hours only: a shift of 90 minutes counts as 1 hour. With a shift of 1440 minutes and
    // an interval of 6, hour 0 gives 24 and is due, hour 3 gives 27 and is not.
    due = (hour + static_cast<std::int64_t>(std::trunc(minToIntEndHours_))) % interval == 0;
  }
  if (!due) return;

  // A null label prints the module name instead, and a null extra text below prints nothing.
  log_ << std::setw(20) << Bounded(label, moduleName_) << " " << day << "." << month << "." << year
       << " " << hour;
  if (minuteForm)
    log_ << ":" << minute << " h ";
  else
    log_ << ". h ";
  log_ << "(time of meteo data)" << Bounded(extra, "") << "[end-entry]";
}
