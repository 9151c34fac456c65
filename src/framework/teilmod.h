#pragma once
// `teilmodellklasse`: the base of every sub-model of the water balance. It
// takes over the model-wide settings, reads the head of the sub-model's
// control-file section (module switch and time step), and offers the shared
// services: progress lines, the floating-point error report, the solar
// geometry (solar.cpp) and the per-tracer grids and mixing (modtracer.cpp).

#include <array>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobj.h"
#include "framework/modtracer.h"
#include "framework/regionrecord.h"
#include "framework/tracerdesc.h"

struct StatisticsRegistryEntry;
namespace storagefile {
class StateFiles;
}

// A ranked zone table: the records, the record index of each zone code and
// the two counts. The model domain's zone table and the soil model's
// subbasin table are handed around in this shape.
struct ZoneTableView {
  ZoneRecord* records = nullptr;
  const std::int32_t* indexByCode = nullptr;
  std::int32_t zoneCount = 0;
  std::int32_t maxZoneCode = 0;
};

// The model-wide settings the application hands every sub-model, in the
// order of the constructor's argument groups 4 to 17.
struct SubmodelSettings {
  std::int32_t progressInterval = 0;  // hours between progress lines ([output_interval], first value)
  double latitude = 0.0;              // degrees north
  double longitude = 0.0;             // degrees east
  double referenceMeridian = 0.0;     // degrees east, meridian of the local clock time
  double minToIntEnd = 0.0;           // minutes from the meteo time stamp to the step end
  double xllcorner = 0.0, yllcorner = 0.0, cellsize = 0.0, nodata = 0.0;
  // Listed subbasins; codes from element 1, element 0 receives the count.
  std::int32_t outputListCount = 0;
  std::int32_t* outputListCodes = nullptr;
  GridPoolEntry** gridPool = nullptr;
  // Zone grid of the model domain, owned by the control-file object. Without
  // a zone code index the sub-model stays cleared and off.
  const std::int32_t* zoneIndexByCode = nullptr;
  ZoneRecord* zoneTable = nullptr;
  const ColumnRange* rowColumnRange = nullptr;
  std::int32_t zoneCount = 0, maxZoneCode = 0;
  std::int32_t ncols = 0, nrows = 0, firstOwnRow = 0, lastOwnRow = 0;
  ModelDate endDate;
  double timeShift = 0.0;  // data time to local time ([coordinates], fourth value)
  LanduseRecord* landuseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  MultilayerLanduseRecord* multilayerLanduseTable = nullptr;
  ModelObjectSettings objectSettings;  // its control-file name is replaced by the constructor's
  bool routingOnly = false;
  std::int32_t subStepCount = 0;
  // Further model-wide settings for the components that use them.
  ModelDate startDate;
  IrrigationEntry* irrigationTable = nullptr;  // null unless the soil model reads one
  const std::int32_t* regionIndexByCode = nullptr;
  RegionRecord* regionTable = nullptr;
  std::int32_t regionCount = 0, maxRegionCode = 0;
  std::int32_t stationWarningSwitch = 0;
  std::int32_t spinUpMode = 0;
  // Model time step of "timestep" in [output_interval]; 0 when the model
  // time is given without it (whole hours).
  std::int32_t timeStepMinutes = 0;
  std::int32_t tracerCount = 0;
  TracerDescriptor* tracerTable = nullptr;  // rows 0..tracerCount, row 0 unused

  // The same settings with another zone table (the soil model's subbasins).
  SubmodelSettings WithZones(const ZoneTableView& zones) const {
    SubmodelSettings copy = *this;
    copy.zoneTable = zones.records;
    copy.zoneIndexByCode = zones.indexByCode;
    copy.zoneCount = zones.zoneCount;
    copy.maxZoneCode = zones.maxZoneCode;
    return copy;
  }
};

// Ends every error of a per-subbasin table in a sub-model section (the
// unsaturated zone's, the silting-up model's); users know it as it is.
inline constexpr const char* kSubbasinTableHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and "
    "the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

// A sub-model's constructor reports through its error argument instead of
// throwing: a thrown code becomes the error, anything else 103.
template <typename Body>
void CaptureConstructionError(std::int32_t& error, Body&& body) {
  error = 0;
  try {
    body();
  } catch (int code) {
    error = code;
  } catch (...) {
    error = 103;
  }
}

class teilmodellklasse : public modelobject {
 public:
  // Reads "[moduleName]" from the control file: the module switch and the
  // time step. Throws 28 (file not openable), 17 (section missing while
  // required, switch or step unreadable), 63 (step shorter than
  // min_to_int_end), 11 (closing fails after a switch of 0). A missing
  // section that is not required leaves the module off. With the module on,
  // the control file stays open after the time-step line.
  teilmodellklasse(DiagnosticsLog& log, const std::string& moduleName,
                   const std::string& controlFileName, const SubmodelSettings& settings,
                   bool required);

  virtual std::int32_t IsModuleActive() const { return moduleOn_; }
  virtual std::int32_t GetTimeStepMinutes() const { return static_cast<std::int32_t>(timeStep_); }
  virtual std::int32_t GetSubStepCount() const { return subStepCount_; }
  virtual void SetSubStepCount(std::int32_t count) { subStepCount_ = count; }
  // Flag 1 (signalled): logs the nine values, sets 2 and returns 2; else
  // sets 0 and returns 0.
  virtual std::int32_t ReportFloatingPointError(std::int32_t i1, std::int32_t i2, std::int32_t i3,
                                                std::int32_t i4, double a1, double a2, double a3,
                                                double a4, double a5);
  // What the process's SIGFPE handler calls; async-signal-safe.
  void SignalFloatingPointError() noexcept { fpeFlag_ = 1; }
  std::int32_t FloatingPointErrorFlag() const noexcept { return fpeFlag_; }

  // Solar geometry (solar.cpp). Degrees, clock hours; d day of month, m month.
  virtual double SolarDeclination(std::int64_t d, std::int32_t m);  // degrees
  virtual double EquationOfTime(std::int64_t d, std::int32_t m);    // hours
  // Elevation above, or depression below, the horizon (degrees, >= 0).
  virtual double SunElevation(std::int64_t d, std::int32_t m, double latitude, double longitude,
                              double clockHour);
  // Azimuth in radians from north clockwise (0..2 pi), elevation in radians.
  virtual void SunAzimuthElevation(std::int64_t d, std::int32_t m, double& azimuth,
                                   double& elevation, double latitude, double longitude,
                                   double clockHour);
  // Cosine of the angle between the sun and the normal of a slope (radians);
  // negative when the sun is behind the slope.
  virtual double CosIncidenceOnSlope(double aspect, double slope, double sunAzimuth,
                                     double sunZenith) const;
  // Clock hours of sunrise and sunset; 24 and 0 where the sun neither rises
  // nor sets.
  virtual void SunriseSunset(std::int64_t d, std::int32_t m, double& sunrise, double& sunset,
                             double latitude, double longitude);
  // Day and night shares of the current step (current date, time step,
  // min_to_int_end), left in the base; returns the night flag.
  virtual std::int32_t DaylightShareOfStep();

  // Tracers (modtracer.cpp). Sets up, once per run, the grids, statistics and
  // decay factors of count tracers described by rows 1..count (kept, not
  // owned; the decay factor is written into them). Never throws: err is 0,
  // or the failure code with its entry logged (12 pool full, 1 statistics
  // table, the codes of ReadGrid when the read-storage flag is 1, 103
  // anything else); what was made before a failure stays for the release.
  // Collective in the MPI program when the storage grids are read.
  virtual void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                 StatisticsRegistryEntry* registry, std::int32_t capacity);
  // Solute amount in the water amount q of concentration c.
  virtual double TracerMass(double c, double q) const;
  // Concentration of q1 at c1 mixed with q2 at c2; 0 without water.
  virtual double MixConcentration(double c1, double c2, double q1, double q2) const;
  // Concentration left when e of the water amount q evaporates and the
  // solute stays; 0 when all of it evaporates, negative (unclamped) beyond.
  virtual double EnrichByEvaporation(double c, double q, double e) const;
  // Frees the tracer grids, empties their pool slots and releases the
  // statistics tables (writing their pending lines); the records stay.
  virtual void ReleaseTracerGrids();

  // Progress line of an active module.
  virtual void LogModuleStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year, const char* label,
                             const char* extra);
  // Stores the date as the current date and writes the progress line when
  // the progress interval makes it due; never from inside a parallel region.
  void LogStepProgress(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                       std::int64_t year, const char* label, const char* extra);
  // Ranks the zones of the pool grid "zonegrid_soilmodel" (33 when absent;
  // zonerank.h for the rest). Collective in the MPI program. grid receives
  // the pool grid's data; table, index and the counts are the ranking.
  void RankSoilModelZones(double**& grid, std::unique_ptr<ZoneRecord[]>& table,
                          std::unique_ptr<std::int32_t[]>& index, std::int32_t& count,
                          std::int32_t& highestCode);

  // Where the module writes its storage state section at the end of the run
  // (the run's files, put in place once all sections are written); null
  // writes the file itself.
  void WriteStateInto(storagefile::StateFiles* files) { stateFiles_ = files; }

  double TimeStep() const { return timeStep_; }
  double StepsPerDay() const { return stepsPerDay_; }
  double DayShare() const { return dayShare_; }
  double NightShare() const { return nightShare_; }
  double DarkTimeBeforeSunrise() const { return darkBeforeSunrise_; }
  double DarkTimeAfterSunset() const { return darkAfterSunset_; }
  std::int32_t NightFlag() const { return nightFlag_; }
  double Sunrise() const { return sunrise_; }
  double Sunset() const { return sunset_; }

 protected:
  storagefile::StateFiles* stateFiles_ = nullptr;
  std::int32_t tracerCount_ = 0;
  bool routingOnly_ = false;
  TracerDescriptor* tracerRows_ = nullptr;  // shared rows 1..tracerCount_, not owned
  std::vector<ModuleTracer> tracerTable_;   // records 1..tracerCount_; sized once
  // Frees one record's grids and slots, its table (writing its pending
  // lines) and its zone records.
  void ReleaseTracerRecord(ModuleTracer& tracer);
  std::int32_t moduleOn_ = 0;
  std::int32_t readStorageFlag_ = 0;
  std::int32_t moduleMethod_ = 0;
  // 1: signalled and not yet reported, 2: reported. Set from a signal handler.
  volatile std::sig_atomic_t fpeFlag_ = 0;
  double timeStep_ = 0.0;  // minutes
  double stepsPerDay_ = 0.0;
  std::int32_t subStepCount_ = 0;
  double sunAzimuth_ = 0.0;    // radians from north, clockwise
  double sunElevation_ = 0.0;  // radians
  double sunZenith_ = 0.0;     // radians
  double latitude_ = 0.0, longitude_ = 0.0, referenceMeridian_ = 0.0;
  double dayShare_ = 0.0, nightShare_ = 0.0;
  double darkBeforeSunrise_ = 0.0, darkAfterSunset_ = 0.0;  // hours
  std::int32_t nightFlag_ = 0;
  double sunrise_ = 0.0, sunset_ = 0.0;  // clock hours
  // Kept at these values, not M_PI: results must match earlier runs.
  double pi_ = 0.0;
  double degreesPerRadian_ = 0.0;
  // Equation of time (minutes) on the first of month m = 1..12; 13 is
  // January again for the December interpolation.
  std::array<double, 14> equationOfTimeTable_{};
  double** domainZoneGrid_ = nullptr;  // data of pool slot 1, not owned
  double timeShift_ = 0.0;

 private:
  // Day of the year with the object's month lengths; -1 for a month outside
  // 1..12.
  std::int64_t DayOfYear(std::int64_t d, std::int32_t m) const;
  // tan(latitude) * tan(declination), as SunriseSunset computes it.
  double SunsetProduct(std::int64_t d, std::int32_t m, double latitude);
};
