#pragma once
// A mini-basin run by the control-file object's staged initialisation: 12 x
// 10 cells of 100 m in two zones, five stations, 48 hourly or 10 daily
// records of "temperature" and "precipitation", and the sections of these
// two inputs (inverse distance weighting). Written into the working
// directory by process 0; the staged start is that of staged::InitDriver.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/staged_fixture.h"
#include "framework/teilmod.h"
#include "support/meteokit/station_file.h"

namespace meteokit {

struct MiniBasinOptions {
  bool daily = false;              // 10 daily records instead of 48 hourly ones
  std::int64_t startYear = 2020;   // of the records and the model time
  std::int64_t endYear = 2020;     // a leap end year sets February to 29
  bool dynamicPhenology = false;   // phenology method 5: stack-only pool slots
  std::string leaveOutSection;     // e.g. "coordinates", "zone_grid"
  std::string extraSections;       // appended whole
};

class MiniBasin {
 public:
  static constexpr int kRows = 10;
  static constexpr int kColumns = 12;
  static constexpr double kXll = 3480000.0;
  static constexpr double kYll = 5260000.0;
  static constexpr double kCellsize = 100.0;
  static constexpr const char* kControlFile = "mini.ctl";

  explicit MiniBasin(const MiniBasinOptions& options = {});

  // Writes the files (process 0) and waits for every process.
  void Write() const;
  // Runs the staged initialisation, the zone statistics and the hand-over.
  void Init(staged::InitDriver& driver) const { driver.Init(kControlFile); }

  const std::vector<Station>& Stations() const { return stations_; }
  const StationFileLayout& Temperature() const { return temperature_; }
  const StationFileLayout& Precipitation() const { return precipitation_; }
  static std::string TemperatureFile() { return "temperature.txt"; }
  static std::string PrecipitationFile() { return "precipitation.txt"; }
  // The control file's text as Write() leaves it.
  std::string ControlText() const;
  // The section of one input, method 1 (inverse distance weighting).
  static std::string InputSection(const std::string& name, const std::string& stationFile);

  // What the application hands a component after the staged start.
  static SubmodelSettings SettingsOf(staged::InitDriver& driver);

  static double Zone(int r, int c);
  static double Elevation(int r, int c);

 private:
  MiniBasinOptions options_;
  std::vector<Station> stations_;
  StationFileLayout temperature_, precipitation_;
};

}  // namespace meteokit
