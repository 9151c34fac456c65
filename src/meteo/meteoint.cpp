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
// No records at all: the data are at their end, so no loop waits on them.
std::int32_t meteointerpol::AtEndOfData() { return 1; }
void meteointerpol::StopAtCurrentDate() {}
void meteointerpol::FlushStatistics() {}
void meteointerpol::RewindInputs() {}
void meteointerpol::RegressFromStations(std::int32_t) {}
void meteointerpol::WriteResultGrid() {}
void meteointerpol::Release() { modelobject::Release(); }
