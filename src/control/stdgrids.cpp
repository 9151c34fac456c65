// The standard and variable grids of the control-file object: their control
// file sections, their loading, their periodic re-reading and their outputs.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "control/defltuzr.h"
#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/gridrange.h"
#include "framework/inputrange.h"
#include "framework/textformat.h"
#include "tables/multilayer.h"

namespace {

// Control-file grids that process 0 reads across the division (the code
// checks, the cell sizes and coordinates, the irrigation, the lakes, the
// glaciers, the snow redistribution and the ranking and weighing of the
// regression regions visit every cell there): they stay whole on process 0,
// the land-use and soil codes only until checked.
bool ReadAcrossDivision(const std::string& shortName) {
  static const char* const kNames[] = {
      "landuse",          "soil_types",       "regression_regions", "CellSizeX",
      "CellSizeY",        "RelCellArea",      "zonegrid_soilmodel", "irrigation_codes",
      "lake_codes",       "max_ponding_storage", "GlacierizedCells", "GlacierCodes",
      "ice_firn",         "slope_angle",      "slidefraction1",     "slidefraction2",
      "slidefraction3",   "slidefraction4"};
  return std::find(std::begin(kNames), std::end(kNames), shortName) != std::end(kNames);
}

// Grids of class codes: one of another geometry takes the nearest cell's
// code, since an average of two codes is a code of neither.
bool HoldsClassCodes(const std::string& shortName) {
  static const char* const kNames[] = {"landuse",          "soil_types",   "zonegrid_soilmodel",
                                       "regression_regions", "irrigation_codes", "lake_codes",
                                       "GlacierCodes"};
  return std::find(std::begin(kNames), std::end(kNames), shortName) != std::end(kNames);
}

// Positions 1 and 2 are the zone grid and the elevation model; 1000 is never
// filled, so at most 997 standard grids fit.
constexpr int kMaxStandardGrids = kGridPoolLastSlot - 2;

// One line without its end; false at the end of the file.
bool ReadPhysicalLine(std::FILE* file, std::string& line) {
  line.clear();
  int c = std::fgetc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::fgetc(file)) line.push_back(static_cast<char>(c));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// scanf's "%s" without a fixed buffer; a word longer than maxLength is
// unreadable.
bool ReadWord(std::FILE* file, std::size_t maxLength, std::string& word) {
  word.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  for (; c != EOF && !std::isspace(c); c = std::fgetc(file)) word.push_back(static_cast<char>(c));
  if (c != EOF) std::ungetc(c, file);
  return !word.empty() && word.size() <= maxLength;
}

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The next whitespace-delimited word from pos on; pos ends after it.
std::string NextWord(const std::string& text, std::size_t& pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  return text.substr(start, pos - start);
}

// Keys are found by plain substring search; the value is read from after the
// first '=' behind the key, or from the key itself when none follows.
bool FindOption(const std::string& options, const char* key, std::istringstream& value) {
  const std::size_t at = options.find(key);
  if (at == std::string::npos) return false;
  const std::size_t equals = options.find('=', at + std::strlen(key));
  value.str(equals == std::string::npos ? options.substr(at) : options.substr(equals + 1));
  value.clear();
  return true;
}

// Stream extraction leaves 0 when nothing numeric follows.
template <typename T>
T Extract(std::istringstream& in) {
  T value{};
  in >> value;
  return value;
}

// "%s_%04ld%02ld%02ld%02ld" of the full file name, extension included.
std::string DatedFileName(const std::string& fileName, const ModelDate& date) {
  // Four 64-bit numbers and the underscore never need more.
  std::string suffix(96, '\0');
  const int size = std::snprintf(suffix.data(), suffix.size(), "_%04lld%02lld%02lld%02lld",
                                 static_cast<long long>(date.year), static_cast<long long>(date.month),
                                 static_cast<long long>(date.day), static_cast<long long>(date.hour));
  suffix.resize(static_cast<std::size_t>(size));
  return fileName + suffix;
}

// A word with none of the letters changes no counter: -1.
std::int64_t ComparedComponent(const std::string& unit, const ModelDate& date) {
  if (unit.find_first_of("HD") != std::string::npos) return date.hour;
  if (unit.find('M') != std::string::npos) return date.day;
  if (unit.find('Y') != std::string::npos) return date.month;
  return -1;
}

// What the basin cells of a grid may hold, by identifier (a name ending in
// '_' stands for its numbered layers): checked in a grid read from its file
// and in the default value of one made without it. Every default value is
// finite, since it is also the fill value of a grid's holes.
struct GridValueRange {
  std::string_view identifier;
  InputRange<double> range;
};
constexpr InputRange<double> kAnyDefaultValue{"defaultValue", -HUGE_VAL, HUGE_VAL};
constexpr GridValueRange kGridValueRanges[] = {
    {"gw_k_x_", {"defaultValue", 0.0, HUGE_VAL}},
    {"gw_k_y_", {"defaultValue", 0.0, HUGE_VAL}},
    {"gw_kolmation_", {"defaultValue", 0.0, HUGE_VAL}},
    {"kolmation", {"defaultValue", 0.0, HUGE_VAL}},
    {"aquifer_thickness_", {"defaultValue", 0.0, HUGE_VAL}},
    {"gw_storage_coeff_", {"defaultValue", 0.0, 1.0, true}},
    {"river_width", {"defaultValue", 0.0, HUGE_VAL}},
    {"river_depth", {"defaultValue", 0.0, HUGE_VAL}},
    {"max_ponding_storage", {"defaultValue", 0.0, HUGE_VAL}},
    {"albedo", {"defaultValue", 0.0, 1.0}},
};

const InputRange<double>& GridValueRangeOf(const std::string& identifier) {
  for (const GridValueRange& entry : kGridValueRanges) {
    const bool layered = entry.identifier.back() == '_';
    if (layered ? identifier.starts_with(entry.identifier) : identifier == entry.identifier) return entry.range;
  }
  return kAnyDefaultValue;
}

}  // namespace

void defaultini::ReadStandardGrids() {
  GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr) {
    log_ << "FATAL: no grid pool for the standard grids in " << moduleName_ << "[end-entry]";
    throw 12;
  }
  std::string rest;
  for (const auto& [section, position] : {std::pair{"[zone_grid]", 1}, std::pair{"[elevation_model]", 2}}) {
    SeekSection(section, true);
    std::string name;
    ReadControlValue(controlFile_.get(), "%s", name, " Name for ", rest);
    pool[position].fileName = name;
    pool[position].shortName = section;
  }

  SeekSection("[standard_grids]", true);
  std::int32_t count = 0;
  ReadControlValue(controlFile_.get(), "%d", count, "counter/number of grids ", rest);
  if (count < 0) ControlFileKeyMissing("counter/number of grids ", moduleName_);
  if (count > kMaxStandardGrids) {
    log_ << "FATAL: no free grid in memory,(max. " << kGridPoolFullSlot << ")!" << "[end-entry]";
    throw 12;
  }
  gridCount_ = count;
  // Each line on its own: a line without options must not take the next
  // line's file name as its fill code.
  std::string line;
  for (int k = 1; k <= count; ++k) {
    bool found = false;
    while ((found = ReadPhysicalLine(controlFile_.get(), line)) && IsBlank(line)) {
    }
    if (!found)
      ControlFileKeyMissing(Format("\nerror reading a grid name or identifier %d in\n", k), controlFileName_);
    ReadStandardGridLine(k + 2, line);
  }
}

void defaultini::ReadStandardGridLine(int position, const std::string& line) {
  const int k = position - 2;
  std::size_t pos = 0;
  const std::string fileName = NextWord(line, pos);
  const std::string identifier = NextWord(line, pos);
  const std::string options = line.substr(pos);
  if (identifier.empty() || fileName.size() > kMaxPathLength || identifier.size() > kMaxNameLength ||
      options.size() > kMaxPathLength)
    ControlFileKeyMissing(Format("\nerror reading a grid name or identifier %d in\n", k), controlFileName_);

  GridPoolEntry& entry = GridPoolArray()[position];
  entry.fileName = fileName;
  entry.shortName = identifier;
  // The old form gives the fill code as the third item.
  int fillcode = 0, used = 0;
  const bool oldForm = std::sscanf(options.c_str(), "%d%n", &fillcode, &used) == 1;
  entry.fillcode = fillcode;
  ApplyStandardGridOptions(entry, k, oldForm ? options.substr(static_cast<std::size_t>(used)) : options, !oldForm);

  if (identifier == "latitude") {
    log_ << "found latitude grid on position: " << k << "[end-entry]";
    SetGeographicGridSlots(position, longitudeGridSlot_);
  } else if (identifier == "longitude") {
    log_ << "found longitude grid on position: " << k << "[end-entry]";
    SetGeographicGridSlots(latitudeGridSlot_, position);
  }
}

void defaultini::ApplyStandardGridOptions(GridPoolEntry& entry, int lineNumber, const std::string& options,
                                          bool newForm) {
  std::istringstream value;
  if (FindOption(options, "fillcode", value)) {
    entry.fillcode = Extract<std::int32_t>(value);
  } else if (newForm) {
    ControlFileKeyMissing(Format("\nerror reading the fillcode for standard grid %d (found neither in old "
                                 "nor in new style standard grid definition) in\n",
                                 lineNumber),
                          controlFileName_);
  }
  entry.readcode = FindOption(options, "readcode", value) ? Extract<std::int32_t>(value) : 1;
  entry.defaultValue = 0.0;
  // Without a '=' behind it, or a value after that, it reads 0 as every
  // number of the options does; a word that is no number, nan or inf is
  // refused rather than read as 0.
  constexpr std::string_view kDefaultKey = "defaultValue";
  const std::size_t defaultAt = options.find(kDefaultKey);
  std::string text;
  if (defaultAt != std::string::npos && options.find('=', defaultAt + kDefaultKey.size()) != std::string::npos &&
      FindOption(options, kDefaultKey.data(), value) && !(text = Extract<std::string>(value)).empty()) {
    const std::string where =
        Format("[standard_grids], grid %d (", lineNumber) + entry.shortName.value_or(std::string()) + ")";
    char* end = nullptr;
    entry.defaultValue = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) {
      log_ << "FATAL: " << controlFileName_ << ", " << where << ", defaultValue: \"" << text << "\" is no number"
           << "[end-entry]";
      throw 17;
    }
    RequireInRange(log_, controlFileName_, where, kAnyDefaultValue, entry.defaultValue, 17);
    // Read from its file, the grid takes the value only where it has holes.
    if (entry.readcode < 1)
      RequireInRange(log_, controlFileName_, where, GridValueRangeOf(entry.shortName.value_or(std::string())),
                     entry.defaultValue, 17);
  }
  entry.writecode = FindOption(options, "writecode", value) ? Extract<std::int32_t>(value) : 0;
  std::string word;
  if (FindOption(options, "outname", value) && !(word = Extract<std::string>(value)).empty())
    entry.outputName = word;
  else
    entry.outputName = entry.fileName;
  entry.outputNameOwned = 0;
  entry.statisticsFile = FindOption(options, "statfile", value) ? Extract<std::string>(value) : std::string();
  entry.statisticsCode = FindOption(options, "statcode", value) ? Extract<std::int32_t>(value) : 0;
  entry.periodCount = -1;
  entry.periodUnit.clear();
  entry.periodStep = -1;
  if (FindOption(options, "periodicity", value)) {
    entry.periodCount = Extract<std::int32_t>(value);
    entry.periodUnit = Extract<std::string>(value);
    entry.periodStep = Extract<std::int32_t>(value);
  }
  entry.persistent = true;
  entry.persistSteps = 0;
  if (FindOption(options, "persistent", value)) {
    entry.persistent = Extract<std::int32_t>(value) != 0;
    entry.persistSteps = Extract<std::int32_t>(value);
  }
  entry.periodCounter = 0;
  entry.subCounter = 0;
  entry.lastSeen = 9999;
  entry.temporaryActive = false;
  entry.stepsSinceRead = 0;
  entry.datedName.clear();
}

// Cells of the zone grid with data get the value, the others nodata. Created
// standard grids count every cell that is not nodata, variable grids only
// those above it.
double** defaultini::NewZoneFilledGrid(double value, bool aboveNodata, int firstRow, int lastRow) {
  double** zone = GridPoolArray()[1].data;
  if (zone == nullptr) {
    log_ << "FATAL: the zone grid " << PoolFileName(1) << " is not loaded" << "[end-entry]";
    throw 1;
  }
  double** grid = matrix(firstRow, lastRow, 1, ncols_, nrows_);
  const double nodata = nodata_;
  const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const double z = zone[r][c];
      grid[r][c] = (aboveNodata ? z > nodata : z != nodata) ? value : nodata;
    }
  return grid;
}

void defaultini::RefuseImpossibleCells(const std::string& fileName, const std::string& identifier, double** grid) {
  const InputRange<double>& range = GridValueRangeOf(identifier);
  if (&range == &kAnyDefaultValue) return;
  const OwnBasinCells cells{GridPoolArray()[1].data, nodata_, Division().regions, processNumber_, firstOwnRow_,
                            lastOwnRow_, ncols_};
  // A hole left as nodata keeps its meaning (no channel, no value).
  const double nodata = nodata_;
  const CellPosition cell =
      FirstRefusedBasinCell(cells, [&](int r, int c) { return grid[r][c] != nodata && !range.Holds(grid[r][c]); });
  if (!cell) return;
  const InputRange<double> named{identifier.c_str(), range.lowest, range.highest, range.lowestExcluded};
  ReportOutOfRange(log_, "grid " + fileName, cell.Where(), named, BasinCellValue(cells, grid, cell));
  throw 22;
}

void defaultini::LoadStandardGrids() {
  GridPoolEntry* pool = GridPoolArray();
  const int riverLinks = FindGrid("river_links", true);
  for (int position = 3; position <= gridCount_ + 2; ++position) {
    GridPoolEntry& entry = pool[position];
    if (entry.data != nullptr || position == riverLinks) continue;
    const std::string fileName = entry.fileName.value_or(std::string());
    const std::string identifier = entry.shortName.value_or(std::string());
    // Held in strips like the model grids, unless process 0 reads it whole.
    const bool whole = ReadAcrossDivision(identifier);
    const auto [firstRow, lastRow] = whole ? WholeOnRootRows() : HeldRows();
    double** grid = nullptr;
    if (entry.readcode >= 1) {
      SetClassGridReading(HoldsClassCodes(identifier));
      ReadGrid(fileName.c_str(), &grid, entry.fillcode, true, true, entry.defaultValue, true, whole, false, true);
      SetClassGridReading(false);
      RegisterGrid(position, fileName, grid, nullptr, 0, identifier, entry.writecode, firstRow, lastRow);
      RememberInputGrid(position, fileName);
      // Refused only once the pool holds it, so that its release frees it.
      RefuseImpossibleCells(fileName, identifier, grid);
    } else {
      grid = NewZoneFilledGrid(entry.defaultValue, false, firstRow, lastRow);
      RegisterGrid(position, identifier, grid, nullptr, 0, identifier, entry.writecode, firstRow, lastRow);
      ExchangeHaloStrips(position, nullptr);
    }
    if (!entry.persistent) {
      entry.initialCopy = matrix(firstRow, lastRow, 1, ncols_, nrows_);
      for (int r = firstRow; r <= lastRow; ++r)
        std::copy(grid[r] + 1, grid[r] + ncols_ + 1, entry.initialCopy[r] + 1);
    }
  }
}

void defaultini::ReadVariableGrids() {
  const std::string name = controlFileName_;
  controlFile_.reset(std::fopen(name.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << name << "[end-entry]";
    throw 28;
  }
  SeekSection("[variable_grids]", true);
  std::int32_t count = 0;
  std::string rest;
  ReadControlValue(controlFile_.get(), "%d", count, " number of variable grids ", rest);
  try {
    if (count > 0) ReadVariableGridEntries(count);
  } catch (...) {
    controlFile_.reset();
    throw;
  }
  controlFile_.reset();
}

void defaultini::ReadVariableGridEntries(int count) {
  GridPoolEntry* pool = GridPoolArray();
  const int first = FirstFreeGridSlot(pool);
  if (first >= kGridPoolFullSlot) {
    log_ << "FATAL: no free grid found in memory (an Position " << kGridPoolFullSlot << ")\n" << "[end-entry]";
    throw 12;
  }
  // The variable grids go where the grid count says; a free position
  // elsewhere means something registered without counting.
  if (first != gridCount_ + 3) {
    log_ << "FATAL: first free grid position " << first << " is not behind the " << gridCount_
         << " grids in use" << "[end-entry]";
    throw 12;
  }
  if (gridCount_ + 2 + count > kGridPoolLastSlot) {
    log_ << "FATAL: no free grid in memory,(max. " << kGridPoolFullSlot << ")!" << "[end-entry]";
    throw 12;
  }
  firstVariablePosition_ = first;
  variableGridCount_ = count;
  variableReadCodes_.assign(static_cast<std::size_t>(count) + 1, 0);
  std::FILE* file = controlFile_.get();
  std::string rest;
  for (int e = 1; e <= count; ++e) {
    std::string fileName, identifier;
    std::int32_t fillcode = 0;
    double defaultValue = 0.0;
    const bool read = ReadWord(file, kMaxPathLength, fileName) && ReadWord(file, kMaxNameLength, identifier) &&
                      std::fscanf(file, "%d", &fillcode) == 1 && std::fscanf(file, "%lf", &defaultValue) == 1;
    if (!read)
      ControlFileKeyMissing(Format("\nfile for vargrid %d or the identifier or the fillcode or the "
                                   "defaultvalue (which is new in version 7.7) in ",
                                   e),
                            controlFileName_);
    ReadPhysicalLine(file, rest);
    std::int32_t writeCode = 0, readCode = 0;
    ReadControlValue(file, "%d", writeCode, "Writegrid for a variable grid ", rest);
    ReadControlValue(file, "%d", readCode, "Readgrid for a variable grid ", rest);
    variableReadCodes_[static_cast<std::size_t>(e)] = readCode;

    const int position = first + e - 1;
    const bool whole = ReadAcrossDivision(identifier);
    const auto [firstRow, lastRow] = whole ? WholeOnRootRows() : HeldRows();
    double** grid = nullptr;
    if (readCode == 1) {
      SetClassGridReading(HoldsClassCodes(identifier));
      ReadGrid(fileName.c_str(), &grid, fillcode, true, true, 0.0, true, whole, false, true);
      SetClassGridReading(false);
    } else
      grid = NewZoneFilledGrid(defaultValue, true, firstRow, lastRow);
    RegisterGrid(position, fileName, grid, nullptr, 0, identifier, writeCode, firstRow, lastRow);
    // Counted at once, so that a later failure still frees it.
    ++gridCount_;
    if (readCode == 1) RememberInputGrid(position, fileName);
  }
}

void defaultini::UpdatePeriodicGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year, std::int64_t /*timeStepMinutes*/) {
  GridPoolEntry* pool = GridPoolArray();
  const ModelDate date{minute, hour, day, month, year};
  for (int position = 3; position <= gridCount_ + 2; ++position)
    if (pool[position].periodCount > 0) AdvancePeriodicGrid(position, date);
}

void defaultini::AdvancePeriodicGrid(int position, const ModelDate& date) {
  GridPoolEntry& entry = GridPoolArray()[position];
  const std::int64_t seen = ComparedComponent(entry.periodUnit, date);
  if (seen >= 0) {
    if (seen > entry.lastSeen) {
      ++entry.subCounter;
    } else if (seen < entry.lastSeen) {
      // A new day, month or year, or the first step.
      entry.subCounter = 1;
      ++entry.periodCounter;
    }
    entry.lastSeen = static_cast<std::int32_t>(seen);
  }

  if (entry.periodCounter == entry.periodCount && entry.subCounter == entry.periodStep) {
    entry.datedName = DatedFileName(entry.fileName.value_or(std::string()), date);
    // A grid held whole on process 0 is read whole there, one in strips
    // through a whole grid of the reader's.
    const bool wholeOnRoot = !entry.rootRows.empty() || (entry.firstRow <= 1 && entry.lastRow >= nrows_);
    SetClassGridReading(HoldsClassCodes(entry.shortName.value_or(std::string())));
    ReadGrid(entry.datedName.c_str(), &entry.data, entry.fillcode, false, true, entry.defaultValue, true,
             wholeOnRoot, false, true);
    SetClassGridReading(false);
    RememberInputGrid(position, entry.datedName);
    if (entry.shortName == "landuse") FillLanduseLayerRows();
    ExchangeHaloStrips(position, nullptr);
    entry.subCounter = entry.periodCounter = 0;
    if (!entry.persistent) {
      entry.stepsSinceRead = 0;
      entry.temporaryActive = true;
    }
  } else if (entry.temporaryActive && ++entry.stepsSinceRead == entry.persistSteps) {
    const int firstRow = processCount_ > 1 ? std::max(firstOwnRow_, 1) : 1;
    const int lastRow = processCount_ > 1 ? std::min(lastOwnRow_, nrows_) : nrows_;
    double** grid = entry.data;
    double** initial = entry.initialCopy;
    for (int r = firstRow; r <= lastRow; ++r) {
      const int first = rowColumnRange_ != nullptr ? rowColumnRange_[r].first : 1;
      const int last = rowColumnRange_ != nullptr ? rowColumnRange_[r].last : ncols_;
      for (int c = std::max(first, 1); c <= last; ++c) grid[r][c] = initial[r][c];
    }
    ExchangeHaloStrips(position, nullptr);
    entry.temporaryActive = false;
  }
}

void defaultini::FillLanduseLayerRows() {
  if (landuseLayerGrids_.size() < 2 || multilayerLanduseTable_ == nullptr) return;
  double** landuse = landuseLayerGrids_[0];
  double** zone = GridPoolArray()[1].data;
  const MultilayerLanduseRecord* table = multilayerLanduseTable_;
  const int entries = table[0].code;  // entry 0 holds the entry count
  const int firstRow = processCount_ > 1 ? std::max(firstOwnRow_, 1) : 1;
  const int lastRow = processCount_ > 1 ? std::min(lastOwnRow_, nrows_) : nrows_;
  const double nodata = nodata_;
  const int ncols = ncols_;
  const int process = processNumber_;
  double** regions = processRegionGrid_;
  for (std::size_t layer = 1; layer < landuseLayerGrids_.size(); ++layer) {
    double** grid = landuseLayerGrids_[layer];
    if (grid == nullptr || grid == landuse) continue;
    const auto j = static_cast<std::int32_t>(layer);
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const bool own = zone[r][c] > nodata && (regions == nullptr || regions[r][c] == process);
        grid[r][c] = own ? LanduseLayerCode(landuse[r][c], table, entries, j, nodata) : nodata;
      }
    ExchangeHaloStrips(0, grid);
  }
}

void defaultini::WriteStandardGrids(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                                    std::int64_t year) {
  currentDate_ = ModelDate{minute, hour, day, month, year};
  const int last = firstVariablePosition_ > 0 ? firstVariablePosition_ - 1 : gridCount_;
  for (int position = 2; position <= last; ++position) WriteGridOutputs(position, 1, 0);
}

void defaultini::WriteVariableGrids(std::int64_t /*minute*/, std::int64_t hour, std::int64_t day,
                                    std::int64_t month, std::int64_t year) {
  currentDate_.hour = hour;
  currentDate_.day = day;
  currentDate_.month = month;
  currentDate_.year = year;
  for (int e = 0; e < variableGridCount_; ++e) WriteGridOutputs(firstVariablePosition_ + e, 1, 0);
}
