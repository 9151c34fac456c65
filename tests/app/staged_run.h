/*
 * Lets tests run the whole application on a tiny domain without reading grids. StagedApplication
 * overrides the factory for the control-file object and supplies StagedDefaults, which runs the
 * first reading step of its base class and then sets the domain by hand. WriteControlFile produces
 * the matching run.ctl and has to be called before the run.
 */
#pragma once
// A run whose control-file object stops its staged reading after the
// preprocessor and the output settings and hands over a one-zone domain, so
// that every component reads its own section.

#include <memory>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "control/defltuzr.h"
#include "framework/diaglog.h"
#include "support/test_support.h"

namespace {

constexpr const char* kControlFile = "run.ctl";

// The control-file object after its staged reading, minus the grids.
class StagedDefaults : public defaultini {
 public:
  StagedDefaults(std::int32_t& status, DiagnosticsLog& log, const std::string& controlFileName,
                 StatisticsRegistryEntry* registry, std::int32_t capacity, GridPoolEntry** pool,
                 bool fillPool)
      : defaultini(status, log, controlFileName, registry, capacity, 2, pool), fillPool_(fillPool) {}

  // The first call, with stepCounter_ at 0, does the base class's own reading. A later call fills
  // in a domain of 3 columns and 4 rows, all owned by this process, and a run of one day, then
  // sets done to end the sequence.
  std::int32_t RunDefaultsInitStep(bool& done) override {
    if (stepCounter_ == 0) return defaultini::RunDefaultsInitStep(done);
    zoneIndexStore_ = {0, 1};
    // The pointer refers into zoneIndexStore_, so it is taken after the assignment, and the store
    // must not be resized afterwards. Code 1 maps to index 1; entry 0 fills the place of the
    // unused code 0.
    zoneIndexByCode_ = zoneIndexStore_.data();
    zoneCount_ = 1;
    maxZoneCode_ = 1;
    ncols_ = 3;
    nrows_ = 4;
    firstOwnRow_ = 1;
    lastOwnRow_ = 4;
    nodata_ = -9999.0;
    startDate_ = {0, 0, 1, 1, 2000};
    endDate_ = {0, 0, 2, 1, 2000};
    // Names the slots from 1 to the last one, for tests that need a pool with no unnamed slot.
    if (fillPool_)
      for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
        GridPoolArray()[slot].shortName = "grid" + std::to_string(slot);
    done = true;
    return ++stepCounter_;
  }
  void CreateGridStatistics() override {}
  // Leaves one default unit, in line with the single zone, and switches spin-up off. The log entry
  // shows a test that this step was reached.
  void ReadSpinUp(std::int32_t& mode, std::int32_t& preSpinUp, std::int32_t& runs, HruList& units) override {
    log_ << "SpinUp read by the test" << "[end-entry]";
    mode = preSpinUp = runs = 0;
    units.assign(1, HydrologicResponseUnit{});
  }
  double GetMaximumElevation() override { return 0.0; }
  // Logs first and then does the real binding, so the entry is there even if the base class fails.
  void BindCouplingGrids(StatisticsRegistryEntry* registry, std::int32_t capacity) override {
    log_ << "coupling grids bound by the test" << "[end-entry]";
    defaultini::BindCouplingGrids(registry, capacity);
  }

 private:
  bool fillPool_;
};

class StagedApplication : public richards::ModellApplication {
 public:
  explicit StagedApplication(bool fillPool = false) : fillPool_(fillPool) {}

 protected:
  std::unique_ptr<defaultini> CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                             const std::string& controlFileName,
                                             StatisticsRegistryEntry* registry, std::int32_t capacity,
                                             GridPoolEntry** pool) override {
    return std::make_unique<StagedDefaults>(error, log, controlFileName, registry, capacity, pool, fillPool_);
  }

 private:
  bool fillPool_;
};

// Every section a run needs and none of the optional sub-models'. inputs
// names the meteorological inputs.
inline void WriteControlFile(const std::vector<std::string>& inputs = {}, const std::string& leaveOut = "") {
  // The count written under meteo_data_count comes from the same list as the names, so the two
  // agree.
  std::string text =
      "[output_interval]\n24\n1\n0\n0\n\n[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n"
      "[meteo_data_count]\n" +
      std::to_string(inputs.size()) + "\n[meteo_names]\n";
  for (const std::string& input : inputs) text += input + "\n";
  // leaveOut drops one of these four sections to test how its absence is handled; another name has
  // no effect.
  const char* required[] = {"radiation_correction", "snow_model", "irrigation", "routing_model"};
  for (const char* section : required)
    if (leaveOut != section) text += std::string("[") + section + "]\n0 switch\n60 step\n";
  text += "[substance_transport]\n0 number of tracers\n";
  text += "[precipitation_correction]\n0 do_it\n0.5\n1.05\n0.02\n1.2\n0.1\n";
  testsupport::WriteFile(kControlFile, text);
}

}  // namespace
