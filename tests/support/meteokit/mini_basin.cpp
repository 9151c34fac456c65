/*
 * Generates a small, fully computed model set-up: grids, station records and a control file, all
 * derived from a few formulas so that tests can work out expected values by hand. The constructor
 * only fills the station layouts in memory; Write() then turns them, the grid functions and
 * ControlText() into files in the working directory. The files have to exist before Init() starts
 * the driver on the control file, and SettingsOf() is meant for the driver after that. File names,
 * grid size and section counts are repeated in several places here and must be changed together.
 */
#include "support/meteokit/mini_basin.h"

#include <cmath>
#include <cstdio>

#include "framework/exchange.h"
#include "support/test_support.h"

namespace meteokit {

namespace {

constexpr double kNodata = -9999.0;

// Writes row 1 first and two decimals per cell, so nodata appears as -9999.00. The corner and cell
// size in the header text are literals that have to match kXll, kYll and kCellsize.
std::string AsciiGrid(double (*value)(int, int)) {
  std::string text = "ncols " + std::to_string(MiniBasin::kColumns) + "\nnrows " + std::to_string(MiniBasin::kRows) +
                     "\nxllcorner 3480000\nyllcorner 5260000\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= MiniBasin::kRows; ++r) {
    for (int c = 1; c <= MiniBasin::kColumns; ++c) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%s%.2f", c > 1 ? " " : "", value(r, c));
      text += cell;
    }
    text += "\n";
  }
  return text;
}

std::string ModelTime(const MiniBasinOptions& o) {
  // Hourly: 1 June 01:00 to 2 June 24:00; daily: 1 to 10 June, hour 24. With
  // a time step in [output_interval] the dates are keys; a blank line ends them.
  const int startHour = o.daily ? 24 : 1;
  const int endDay = o.daily ? 10 : 2;
  return "[model_time]\nstartminute = 0\nstarthour = " + std::to_string(startHour) +
         "\nstartday = 1\nstartmonth = 6\nstartyear = " + std::to_string(o.startYear) +
         "\nendminute = 0\nendhour = 24\nendday = " + std::to_string(endDay) + "\nendmonth = 6\nendyear = " +
         std::to_string(o.endYear) + "\n\n";
}

}  // namespace

// Outside are (1,1), (1,2), (10,11) and (10,12); the other 116 cells split evenly, 58 to each
// zone.
double MiniBasin::Zone(int r, int c) {
  // Two cut corners lie outside the basin.
  if ((r == 1 && c <= 2) || (r == kRows && c >= kColumns - 1)) return kNodata;
  return c <= 6 ? 1.0 : 2.0;
}

// A valley that rises to the north and away from the middle columns: cell (10,6) lies at 400 + 0 +
// 1 = 401, cell (1,3) at 400 + 112.5 + 7 = 519.5.
double MiniBasin::Elevation(int r, int c) {
  if (Zone(r, c) == kNodata) return kNodata;
  return 400.0 + 12.5 * (kRows - r) + 2.0 * std::abs(c - 6.5);
}

MiniBasin::MiniBasin(const MiniBasinOptions& options) : options_(options) {
  // Easting, northing and altitude; all five lie within the 1200 m by 1000 m extent of the grid.
  // The altitudes are set by hand and do not come from Elevation().
  stations_ = {{3480150, 5260850, 520}, {3480950, 5260900, 545}, {3480600, 5260500, 470},
               {3480200, 5260150, 430}, {3481100, 5260100, 455}};
  const int n = static_cast<int>(stations_.size());
  const int count = options.daily ? 10 : 48;
  // k counts the records and s the stations, both from 0. Temperature rises by 0.5 per record and
  // falls by 0.0065 per metre above 400: station 0 at 520 m starts with 12 - 0.78 = 11.22.
  auto temperature = [&](int k, int s) { return 12.0 + 0.5 * k - 0.0065 * (stations_[s].altitude - 400.0); };
  // One or two of the five stations are wet in each record, so dry and wet values always occur
  // side by side. For k = 3 only station 1 is wet, with 0.2 * 2 + 0.1 * 3 = 0.7.
  auto precipitation = [](int k, int s) { return (k + s) % 4 == 0 ? 0.2 * (s + 1) + 0.1 * k : 0.0; };
  auto fill = [&](StationFileLayout& layout, const std::string& title, auto values) {
    layout.title = title;
    layout.stations = stations_;
    if (options.daily) {
      for (int k = 0; k < count; ++k) {
        // A daily record is stamped hour 24 of its day, which matches the start and end hour that
        // ModelTime() writes for daily runs.
        StationRecordText record{options.startYear, 6, 1 + k, 24, 0, {}, {}};
        for (int s = 0; s < n; ++s) record.values.push_back(values(k, s));
        layout.records.push_back(record);
      }
    } else {
      layout.records = HourlyRecords(count, options.startYear, 6, 1, 1, n, values);
    }
  };
  fill(temperature_, "air temperature in deg C", temperature);
  fill(precipitation_, "precipitation in mm", precipitation);
}

// The entries carry no keys, only trailing remarks, so their order and number matter. The result
// and statistics files go to the output directory that Write() creates.
std::string MiniBasin::InputSection(const std::string& name, const std::string& stationFile) {
  return "[" + name + "]\n"
         "1        method: inverse distance weighting\n" +
         stationFile + "   station file\n"
         "none.rgr   regression file (not used)\n"
         "output/" + name + ".asc   result grid\n"
         "0        write code\n"
         "1.0      scaling factor\n"
         "output/" + name + "_stat.txt 0   statistics file and code\n"
         "999      nodata value\n"
         "2        idw weight\n"
         "0.5      idw fraction\n"
         "3000     maximum distance\n"
         "0        anisotropy slope\n"
         "1        anisotropy ratio\n"
         "-999     lower limit\n"
         "-999     lower replacement\n"
         "999      upper limit\n"
         "999      upper replacement\n"
         "0        SzenUse\n";
}

std::string MiniBasin::ControlText() const {
  const std::string& leave = options_.leaveOutSection;
  // Only sections built through this helper can be left out; the model time, the land use and soil
  // tables, the switches and the two input sections are written in any case. An empty
  // leaveOutSection matches no name and keeps everything.
  auto section = [&](const std::string& name, const std::string& body) {
    return leave == name ? std::string() : "[" + name + "]\n" + body;
  };
  // The count in [meteo_data_count], the names in [meteo_names] and the InputSection() calls at
  // the end describe the same two inputs; adding one means changing all three.
  std::string text =
      section("output_interval", std::string("24\n0\n0\n0\nWriteAsciiGrids = 1\ntimestep = ") +
                                     (options_.daily ? "1440" : "60") + "\n") +
      section("output_list", "2\n1\n2\n") + section("coordinates", "47.45\n8.62\n15.0\n0\n") +
      section("meteo_data_count", "2\n") + section("meteo_names", "temperature\nprecipitation\n") +
      ModelTime(options_) + section("zone_grid", "zone.asc\n") + section("elevation_model", "dem.asc\n") +
      section("standard_grids",
              "3\nlanduse.asc landuse 1\nsoil.asc soil_types 1\n"
              "none.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 writecode = 0\n") +
      section("variable_grids", "0\n") +
      (options_.dynamicPhenology ? staged::DynamicPhenologyTable() : staged::LanduseTable()) + staged::SoilTable() +
      "[irrigation]\n0\n[radiation_correction]\n0\n60\n[snow_model]\n0\n60\n" + InputSection("temperature", TemperatureFile()) +
      InputSection("precipitation", PrecipitationFile()) + options_.extraSections;
  return text;
}

// Copies what the driver's settings hold at the time of the call, so values set by Init() are
// missing if this runs earlier.
SubmodelSettings MiniBasin::SettingsOf(staged::InitDriver& driver) {
  const ApplicationDefaults& a = driver.settings;
  SubmodelSettings s;
  s.progressInterval = a.progressInterval;
  s.latitude = a.latitude;
  s.longitude = a.longitude;
  s.referenceMeridian = a.referenceMeridian;
  s.minToIntEnd = a.minToIntEnd;
  s.xllcorner = a.xllcorner;
  s.yllcorner = a.yllcorner;
  s.cellsize = a.cellsize;
  s.nodata = a.nodata;
  // Static because the settings keep only a pointer to the array, which has to outlive this call.
  static std::int32_t noListCodes[] = {0};
  s.outputListCodes = noListCodes;
  // The handle refers to the driver's own pool, so grids that a component registers land beside
  // those of the staged start.
  s.gridPool = driver.PoolHandle();
  s.zoneIndexByCode = a.zoneIndexByCode;
  s.zoneTable = a.zoneTable;
  s.rowColumnRange = a.rowColumnRange;
  s.zoneCount = a.zoneCount;
  s.maxZoneCode = a.maxZoneCode;
  s.ncols = a.ncols;
  s.nrows = a.nrows;
  s.firstOwnRow = a.firstOwnRow;
  s.lastOwnRow = a.lastOwnRow;
  s.startDate = a.startDate;
  s.endDate = a.endDate;
  s.timeShift = a.timeShift;
  s.landuseTable = a.landuseTable;
  s.soilTable = a.soilTable;
  s.multilayerLanduseTable = a.multilayerLanduseTable;
  s.regionIndexByCode = a.regionIndexByCode;
  s.regionTable = a.regionTable;
  s.regionCount = a.regionCount;
  s.maxRegionCode = a.maxRegionCode;
  s.stationWarningSwitch = a.stationWarningSwitch;
  ModelObjectSettings& o = s.objectSettings;
  o.controlFileName = a.expandedControlFileName;
  o.writeAsciiGrids = a.writeAsciiGrids;
  o.inputDirectory = a.inputDirectory;
  o.outputDirectory = a.outputDirectory;
  o.processCellCounts = a.processCellCounts;
  o.haloSendList = a.haloSendList;
  o.haloReceiveList = a.haloReceiveList;
  return s;
}

void MiniBasin::Write() const {
  testsupport::OnProcessZeroAlone([&] {
    testsupport::WriteFile("zone.asc", AsciiGrid(Zone));
    testsupport::WriteFile("dem.asc", AsciiGrid(Elevation));
    // The lambda captures nothing, as AsciiGrid() takes a plain function pointer. Land use 10
    // falls on every third diagonal, for example cell (2,1) with 2 + 1 = 3; the rest is 4.
    testsupport::WriteFile("landuse.asc", AsciiGrid([](int r, int c) {
                             return Zone(r, c) == kNodata ? kNodata : (c + r) % 3 == 0 ? 10.0 : 4.0;
                           }));
    // Soil 7 fills the northern rows 1 to 5 and soil 3 the southern rows 6 to 10, so both soils
    // occur in both zones.
    testsupport::WriteFile("soil.asc", AsciiGrid([](int r, int c) {
                             return Zone(r, c) == kNodata ? kNodata : r <= 5 ? 7.0 : 3.0;
                           }));
    testsupport::WriteFile("MpiSpeedFactor.dat", "1.0\n");
    testsupport::WriteFile(TemperatureFile(), StationFileText(temperature_));
    testsupport::WriteFile(PrecipitationFile(), StationFileText(precipitation_));
    // With -p the command also succeeds if an earlier test left the directory behind.
    testsupport::RunCommand("mkdir -p output");
    testsupport::WriteFile(kControlFile, ControlText());
  });
}

}  // namespace meteokit
