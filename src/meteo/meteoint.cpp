#include "meteo/meteoint.h"

#include "control/unbuilt.h"

meteointerpol::meteointerpol(std::int32_t& error, DiagnosticsLog& log,
                             StatisticsRegistryEntry* /*registry*/, std::int32_t /*registryCapacity*/,
                             const std::string& name, std::int32_t poolSlot, double minToIntEnd,
                             const SubmodelSettings& settings)
    : modelobject(log, settings.objectSettings), name_(name), resultSlot_(poolSlot) {
  error = 0;
  minToIntEndMinutes_ = minToIntEnd;
  minToIntEndHours_ = minToIntEnd / 60.0;
  SetModuleName(name);
  // An input section has no switch: naming the input switches it on.
  error = RefuseIfSwitchedOn(log_, name, 1);
  throw error;
}

meteointerpol::meteointerpol(DiagnosticsLog& log, const std::string& name, const SubmodelSettings& settings)
    : modelobject(log, settings.objectSettings), name_(name) {
  SetModuleName(name);
  TakeSettings(settings);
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
  gridPool_ = s.gridPool;
  progressInterval_ = s.progressInterval;
  startDate_ = s.startDate;
  currentDate_ = s.startDate;
  SetEndDate(s.endDate.year, s.endDate.month, s.endDate.day, s.endDate.hour, s.endDate.minute);
}

std::int64_t meteointerpol::MinuteKey(const ModelDate& d) const {
  const auto& w = minuteKeyWeights_;
  return d.year * w[0] + d.month * w[1] + d.day * w[2] + d.hour * w[3] + d.minute * w[4];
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

void meteointerpol::Interpolate(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
void meteointerpol::ReadNextDate() {}
std::int32_t meteointerpol::AtEndOfData() { return endOfData_; }

void meteointerpol::StopAtCurrentDate() {
  SetEndDate(currentDate_.year, currentDate_.month, currentDate_.day, currentDate_.hour, currentDate_.minute);
}

void meteointerpol::FlushStatistics() {
  if (statistics_) statistics_->WriteLines();
}

void meteointerpol::RewindInputs() {}
void meteointerpol::RegressFromStations(std::int32_t) {}
void meteointerpol::WriteResultGrid() {}

void meteointerpol::Release() {
  gridList_.reset();
  if (statistics_) {
    statistics_->Release();
    statistics_.reset();
  }
  modelobject::Release();
}
