/*
 * Sets up channel routing from its control-file section and hands the resulting arrays and
 * reservoirs to other models. The constructor does the whole set-up on process 0, from the
 * section's settings to the observed discharges; on other processes it stops after the section
 * head. From then on the module switch decides what the accessors give: with it at 0 they return
 * null or leave their argument alone.
 */
#include "routing/abfluss.h"

#include "framework/diaglog.h"
#include "routing/abfluss_describe.h"
#include "routing/abfluss_element.h"

abflussmodellklasse::abflussmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                         StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                                         const std::string& sectionName, const ZoneTableView& zones,
                                         std::int32_t startFromState,
                                         const SubmodelSettings& settings, double** lakeGlacierShares) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName,
                       settings.WithZones(zones), true),
      settings_(settings.WithZones(zones)),
      registry_(registry),
      registryCapacity_(registryCapacity),
      startFromState_(startFromState),
      lakeGlacierShares_(lakeGlacierShares) {
  CaptureConstructionError(error, [&] {
    // The switch is saved before it is cleared, so RoutingModelledFlag still reports it here while
    // the methods that test moduleOn_ do nothing.
    if (processNumber_ != 0) {
      routingModelled_ = moduleOn_;
      moduleOn_ = 0;
      controlFile_.reset();
      return;
    }
    routingModelled_ = 1;
    if (moduleOn_ == 0) return;
    log_ << "file " << "abfluss" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    comparisonFlag_ = moduleOn_ - 1;
    progressText_.reserve(255);
    ReadSectionSettings();
    CountDescriptions();
    std::int32_t tracerError = 0;
    InitModuleTracers(tracerError, settings_.tracerCount, settings_.tracerTable, registry_, registryCapacity_);
    // The tracer set-up reports failure by code; without this throw the steps below would run on
    // tracers that were not set up.
    if (tracerError != 0) throw tracerError;
    AllocateNetworkArrays();
    ReadLakeModel("[lake_model]");
    RegisterPrecipitationOnLakes();
    ReadDescriptions();
    SetUpElements();
    CreateDischargeTable();
    OpenObservedDischarge();
    // release() gives up ownership first, so the file is not closed a second time and the result
    // of fclose can be tested.
    if (std::fclose(controlFile_.release()) != 0) {
      log_ << "FATAL: error closing " << controlFileName_ << "[end-entry]";
      throw 11;
    }
  });
} catch (int code) {
  // Reached when the base class or a member fails too. A constructor's handler rethrows at its
  // end, so the caller gets both the code and the exception.
  error = code;
} catch (...) {
  error = 103;
}

// A run that ends before the release (a failed set-up) still frees the grid
// it lent the pool; the pool goes with the run.
abflussmodellklasse::~abflussmodellklasse() {
  if (precipitationOnLakes_ != nullptr)
    FreeMatrix(precipitationOnLakes_, precipitationOnLakesRows_.first, precipitationOnLakesRows_.second, 1, ncols_);
}

std::int32_t abflussmodellklasse::CountSubstring(const std::string& text, const std::string& key) const {
  return CountOccurrences(text, key);
}

std::int32_t abflussmodellklasse::ZoneIndexOf(std::int32_t code) const {
  // The range test comes before the lookup: with maxZoneCode_ 40, code 41 gives 0 instead of
  // reading past the table.
  if (zoneIndexByCode_ == nullptr || code < 0 || code > maxZoneCode_) return 0;
  return zoneIndexByCode_[code];
}

void abflussmodellklasse::SetDischargeUnit(std::int32_t unit) {
  if (moduleOn_ != 0) dischargeUnit_ = unit;
}

std::int32_t** abflussmodellklasse::GetRoutingTargetArray() {
  return moduleOn_ != 0 ? routingTarget_.data() : nullptr;
}
double** abflussmodellklasse::GetAbfrelArray() { return moduleOn_ != 0 ? abfrel_.data() : nullptr; }
double** abflussmodellklasse::GetMaxIrrigationArray() {
  return moduleOn_ != 0 ? maxirrigRows_.data() : nullptr;
}
double** abflussmodellklasse::GetMaxIrrigationFromReservoirsArray() {
  return moduleOn_ != 0 ? maxirrigFromReservoirsRows_.data() : nullptr;
}

void abflussmodellklasse::CollectReservoirs(ReservoirList& reservoirs) {
  if (moduleOn_ == 0) return;
  // Entry 0 holds no element, so the walk starts at 1.
  for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->AppendReservoirs(reservoirs);
}

