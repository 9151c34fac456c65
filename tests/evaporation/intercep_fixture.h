#pragma once
// The interception model's test harness over the evapotranspiration's
// harness: its section written row by row, the grids the evapotranspiration
// hands over added as inputs, and a probe of the model's protected state.

#include <memory>
#include <string>
#include <vector>

#include "et_fixture.h"
#include "evaporation/intercep.h"

namespace ictest {

// Rows of "[interception_model]" after its head (element 0 unused).
inline std::vector<std::string> DefaultRows(int method) {
  std::vector<std::string> rows = {"",         std::to_string(method) + "   method",
                                   "tf.asc",   "0",
                                   "tf.sta 0", "ei.asc",
                                   "0",        "ei.sta 0",
                                   "si.asc",   "0",
                                   "si.sta 0", "0.2   maximum water layer thickness",
                                   "0   readgrid"};
  if (method > 20) {
    for (int k = 1; k <= 10; ++k) {
      const std::string stem = "scn" + std::to_string(k);
      rows.insert(rows.end(), {stem + ".asc", "0", stem + ".sta 0"});
    }
    rows.insert(rows.end(), {"1.0   minimum LAI", "0.05   minimum z0", "1.0   LAI scaling"});
  }
  if (method > 30)
    for (int k = 1; k <= 4; ++k) {
      const std::string stem = "ceb" + std::to_string(k);
      rows.insert(rows.end(), {stem + ".asc", "0", stem + ".sta 0"});
    }
  return rows;
}

inline std::string Section(const std::vector<std::string>& rows, const std::string& step = "60",
                           const std::string& switchLine = "1") {
  std::string text = "[interception_model]\n" + switchLine + "   module switch\n" + step + "   time step\n";
  for (std::size_t r = 1; r < rows.size(); ++r) text += rows[r] + "\n";
  return text;
}

class IcProbe : public interzeptionsmodellklasse {
 public:
  using interzeptionsmodellklasse::interzeptionsmodellklasse;
  using interzeptionsmodellklasse::canopyGrids_;
  using interzeptionsmodellklasse::canopyTables_;
  using interzeptionsmodellklasse::inputWaterSlot_;
  using interzeptionsmodellklasse::layers_;
  using interzeptionsmodellklasse::temperatureHistory_;
  using interzeptionsmodellklasse::tracerTable_;
};

// The grids the interception looks up beyond the evapotranspiration's
// inputs, for a method and a layer count.
inline ettest::Inputs InterceptionInputs(int method, int layers, std::set<std::string> without = {}) {
  ettest::Inputs inputs;
  inputs.layers = layers;
  for (int j = 0; j <= layers; ++j)
    for (const char* stem : {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"})
      inputs.extra.push_back(stem + std::to_string(j));
  inputs.extra.push_back("precipitation");
  if (method > 20) inputs.extra.insert(inputs.extra.end(), {"AspectCorrectedGlobalRadiation", "cloudiness"});
  if (method > 30) inputs.extra.insert(inputs.extra.end(), {"snow_storage_total", "surftemp"});
  std::erase_if(inputs.extra, [&](const std::string& name) { return without.count(name) != 0; });
  inputs.without = std::move(without);
  return inputs;
}

// One process's run: the pool with the inputs, Build() makes the model.
class IcRun {
 public:
  IcRun(const std::string& section, const ettest::Inputs& inputs, const meteokit::PoolOptions& poolOptions = {})
      : run_(section, inputs, poolOptions), log_("", 4) {
    registry_.Allocate();
  }
  ~IcRun() {
    if (model) model->Release();
    model.reset();
  }
  void Build() {
    error = -1;
    model = std::make_unique<IcProbe>(error, log_, registry_.Entries(), registry_.Capacity(), "interception_model",
                                      run_.Settings());
  }
  ettest::EtRun& Et() { return run_; }
  meteokit::PoolFixture& Pool() { return run_.Pool(); }

  std::int32_t error = -1;
  std::unique_ptr<IcProbe> model;

 private:
  ettest::EtRun run_;
  DiagnosticsLog log_;
  StatisticsRegistry registry_;
};

}  // namespace ictest
