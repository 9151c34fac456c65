#include "routing/irrigat.h"

#include "control/unbuilt.h"
#include "framework/diaglog.h"

irrigationclass::irrigationclass(std::int32_t& error, DiagnosticsLog& log,
                                 StatisticsRegistryEntry* /*registry*/,
                                 std::int32_t /*registryCapacity*/, const std::string& sectionName,
                                 const ZoneTableView& zones, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName,
                       settings.WithZones(zones), true) {
  error = SwitchOffOrRefuse(log_, sectionName, routingOnly_, moduleOn_, controlFile_);
} catch (int code) {
  error = code;
}

// An irrigation that is off keeps nothing.
void irrigationclass::CalcIrrigation(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                     std::int64_t) {}
void irrigationclass::SetQgArrays(double**) {}
ZoneRecord* irrigationclass::GetZoneTable() { return nullptr; }
void irrigationclass::SetRiverflowTable(riverflow_table*) {}
namespace {
constexpr const char* kRoutingNeeded = "FATAL: if irrigation is modelled, also routing has to be modelled!";
// The routing-target message has a blank after the '!'; kept as users know it.
constexpr const char* kRoutingNeededBlank = "FATAL: if irrigation is modelled, also routing has to be modelled! ";
}  // namespace

void irrigationclass::RefuseWithoutRouting(const char* head, const char* detail) {
  log_ << head << detail << "[end-entry]";
  throw 60;
}

// A routing that is off hands null structures: an active irrigation then has
// no water to take from the rivers.
void irrigationclass::SetMaxIrrigationArrays(double** maxirrig, double** maxirrigFromReservoirs) {
  if (moduleOn_ == 0) return;
  if (maxirrig == nullptr) RefuseWithoutRouting(kRoutingNeeded, "\n(Adress of array maxirrig[] is NULL\n");
  if (maxirrigFromReservoirs == nullptr)
    RefuseWithoutRouting(kRoutingNeeded, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  maxIrrigation_ = maxirrig;
  maxIrrigationFromReservoirs_ = maxirrigFromReservoirs;
}

void irrigationclass::SetRoutingTargetArray(std::int32_t** target) {
  if (moduleOn_ == 0) return;
  if (target == nullptr) RefuseWithoutRouting(kRoutingNeededBlank, "\n(Adress of array routing-target is NULL)\n");
  routingTarget_ = target;
}

void irrigationclass::SetAbfrelArray(double** abfrel) {
  if (moduleOn_ == 0) return;
  if (abfrel == nullptr) RefuseWithoutRouting(kRoutingNeeded, " \n(Adress of array abfrel is NULL)\n");
  abfrel_ = abfrel;
}
void irrigationclass::BindIrrigationTracers() {}
void irrigationclass::FlushStatistics() {}
void irrigationclass::Release() { teilmodellklasse::Release(); }
