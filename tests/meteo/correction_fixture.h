#pragma once
// The precipitation correction built over the pool fixture the way the
// application builds it: the meteorological inputs of the given sections
// first, in order, then the correction with those inputs and their names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/exchange.h"
#include "meteo/meteoint.h"
#include "meteo/precicor.h"
#include "support/meteokit/pool_fixture.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"

namespace correctiontest {

constexpr double kXll = meteokit::PoolFixture::kXll;
constexpr double kYll = meteokit::PoolFixture::kYll;

// The correction's section: switch, threshold, rain and snow pairs.
inline std::string CorrectionSection(int doIt = 1, double threshold = 0.5, double rainConstant = 1.05,
                                     double rainSlope = 0.02, double snowConstant = 1.2, double snowSlope = 0.1) {
  return "[precipitation_correction]\n" + std::to_string(doIt) + "   do_it\n" + std::to_string(threshold) + "\n" +
         std::to_string(rainConstant) + "\n" + std::to_string(rainSlope) + "\n" + std::to_string(snowConstant) +
         "\n" + std::to_string(snowSlope) + "\n";
}

// An input's section after its header: method, station file, the method's
// line, then the common lines with the search radius and the bound N.
inline std::string InputSection(int method, const std::string& file, double maxDistance = 3000.0,
                                const std::string& methodLine = "none.rgr", const std::string& scenarios = "0",
                                double nodataValue = 9999.0, double scaling = 1.0, double lowerLimit = -99.0,
                                double lowerReplacement = -99.0) {
  return std::to_string(method) + "\n" + file + "\n" + methodLine + "\nresult.asc\n0\n" + std::to_string(scaling) +
         "\nstat.txt 0\n" + std::to_string(nodataValue) + "\n2\n0.5\n" + std::to_string(maxDistance) + "\n0\n1\n" +
         std::to_string(lowerLimit) + "\n" + std::to_string(lowerReplacement) + "\n99\n99\n" + scenarios + "\n";
}

// Stations at offsets from the grid origin, each with one value for the
// hours 1 to 3 of 1 June 2020 (process 0 writes, the others wait).
inline void WriteStations(const std::string& file, const std::vector<meteokit::Station>& offsets,
                          const std::vector<double>& values) {
  meteokit::StationFileLayout layout;
  layout.significantDigits = 17;
  for (const meteokit::Station& s : offsets) layout.stations.push_back({kXll + s.x, kYll + s.y, s.altitude});
  layout.records = meteokit::HourlyRecords(3, 2020, 6, 1, 1, static_cast<int>(values.size()),
                                         [&](int, int s) { return values[static_cast<std::size_t>(s)]; });
  testsupport::WriteShared(file, meteokit::StationFileText(layout));
}

// A grid list naming a.asc for the hours 1 to 3, 10 row + column in every
// cell, and the list's line of method parameters.
inline const char* kGridListLine = "8.9e-5 0.0767 127 6e-6 0.098";
inline void WriteGridList() {
  testsupport::OnProcessZeroAlone([] {
    std::string grid =
        "ncols 9\nnrows 7\nxllcorner 3500000.25\nyllcorner 5200000.5\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= 7; ++r) {
      for (int c = 1; c <= 9; ++c) grid += std::to_string(10 * r + c) + " ";
      grid += "\n";
    }
    testsupport::WriteFile("a.asc", grid);
    testsupport::WriteFile("list.txt",
                           "grids\nYY MM DD HH 100\nYY MM DD HH 3500000.25\nYY MM DD HH 5200000.5\nskip\n"
                           "2020 6 1 1 a.asc\n2020 6 1 2 a.asc\n2020 6 1 3 a.asc\n");
  });
}

struct InputSpec {
  std::string name;
  std::string section;  // after the header
};

struct CorrectionOverPool {
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"", 4};
  std::unique_ptr<meteokit::PoolFixture> pool;
  std::vector<std::unique_ptr<meteointerpol>> inputs;
  std::vector<meteointerpol*> pointers{nullptr};
  std::vector<std::string> names{""};
  std::unique_ptr<precicorrclass> correction;
  std::int32_t error = -1;

  // grids: pool grids registered before the inputs, with their basin value.
  CorrectionOverPool(const std::vector<InputSpec>& specs, const std::string& correctionSection,
                     const std::vector<std::pair<std::string, double>>& grids = {}, int processCount = 1,
                     double maximumElevation = 2500.0) {
    meteokit::PoolOptions options;
    for (const InputSpec& s : specs) options.extraSections += "[" + s.name + "]\n" + s.section;
    options.extraSections += correctionSection;
    pool = std::make_unique<meteokit::PoolFixture>(log, processCount, options);
    for (const auto& [name, value] : grids) pool->AddGrid(name, value);
    for (const InputSpec& s : specs) {
      std::int32_t e = -1;
      const int slot = FirstFreeGridSlot(pool->GridPoolArray());
      inputs.push_back(std::make_unique<meteointerpol>(e, log, nullptr, 0, s.name, slot, 0.0, pool->Settings()));
      EXPECT_EQ(e, 0) << console.Text();
      pointers.push_back(inputs.back().get());
      names.push_back(s.name);
    }
    correction = std::make_unique<precicorrclass>(error, log, nullptr, 0, "precipitation_correction",
                                                  pointers.data(), names.data(),
                                                  static_cast<std::int32_t>(specs.size()), pool->Settings());
    correction->SetMaximumElevation(maximumElevation);
  }
  ~CorrectionOverPool() {
    correction->Release();
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) (*it)->Release();
  }
  meteointerpol& Input(const std::string& name) {
    for (std::size_t k = 1; k < names.size(); ++k)
      if (names[k] == name) return *pointers[k];
    throw 1;
  }
  std::vector<double>& Values(const std::string& name) { return Input(name).FirstStationFile().values; }
  double** Grid(const std::string& name) { return pool->Slot(pool->FindGrid(name)).data; }
  void InterpolateAll(int hour = 1) {
    for (auto& input : inputs) input->Interpolate(0, hour, 1, 6, 2020);
  }
  void NextDate() {
    for (auto& input : inputs) input->ReadNextDate();
  }
};

}  // namespace correctiontest
