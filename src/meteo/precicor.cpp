#include "meteo/precicor.h"

#include <cstdio>

#include "control/unbuilt.h"
#include "framework/diaglog.h"

precicorrclass::precicorrclass(std::int32_t& error, DiagnosticsLog& log,
                               StatisticsRegistryEntry* /*registry*/,
                               std::int32_t /*registryCapacity*/, const std::string& sectionName,
                               meteointerpol* const* inputs, const std::string* names,
                               std::int32_t inputCount, const SubmodelSettings& settings)
    : modelobject(log, settings.objectSettings),
      inputs_(inputs),
      inputNames_(names),
      inputCount_(inputCount) {
  error = 0;
  try {
    SetModuleName(sectionName);
    ReadSwitch(sectionName);
    // The section must exist even in routing-only runs, which switch it off.
    if (settings.routingOnly) doIt_ = 0;
    error = RefuseIfSwitchedOn(log_, sectionName, doIt_);
  } catch (int code) {
    error = code;
  } catch (...) {
    error = 103;
  }
}

void precicorrclass::ReadSwitch(const std::string& sectionName) {
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  SeekSection("[" + sectionName + "]", true);
  ReadControlValue(controlFile_.get(), "%d", doIt_, "do_it fuer ", controlLine_);
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing" << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

void precicorrclass::CorrectStations() {}
void precicorrclass::CorrectGrid() {}
void precicorrclass::SetMaximumElevation(double elevation) { maximumElevation_ = elevation; }
void precicorrclass::Release() { modelobject::Release(); }
