/*
 * Splits the water input of each cell into water that enters the soil and an excess, ahead of the
 * soil model's step. The split rewrites the shared input grid in place and leaves the excess in a
 * grid of its own, and the soil step that follows reads both. A marker per cell carries surface
 * saturation from one step to the next and, through the storage state file, from one run to the
 * next. Construction sets up the soil model first, and release ends with it, because this stage
 * works on its grids, soil table and subbasins.
 */
#include "topmodel/infilt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <utility>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/inputrange.h"
#include "framework/storagefile.h"
#include "tables/soilrecord.h"

namespace {

// A longer name is cut before use, so the control file section is looked up by its first 49
// characters.
constexpr std::size_t kMaxInfiltrationNameLength = 49;
constexpr double kDefaultSuction = 300.0;  // mm, soil entries without a key

}  // namespace

// Returns parts that add up to p. With p 30, k 5, b 0.1, psi 300 and the marker set, the rest of
// the step is the whole step: f = 2.5 + sqrt(6.25 + 300) = 20, which leaves 10 to share between
// excess and macropores.
InfiltrationSplit SplitWaterInput(double p, double k, double b, double psi, double macroporeShare,
                                  double markerBefore) {
  InfiltrationSplit split;
  split.waterInput = p;
  // Everything enters the soil and the marker falls back to 0. The test also protects the
  // divisions below: past it, k is above 0 and p / k above 1.
  if (p <= k || k <= 0.0 || b <= 0.0) return split;
  const double bPsi = b * psi;
  double kRest = k, ponded = 0.0;
  if (markerBefore < 0.5) {
    // Mein-Larson: the share of the step until the surface saturates.
    const double ts = bPsi / p / (p / k - 1.0);
    // Ponding would start only after the end of the step, so there is no excess and the marker
    // stays 0.
    if (ts > 1.0) return split;
    // Example with p 20, k 5 and bPsi 30: ts is 30 / 20 / 3 = 0.5, so half the step's conductivity
    // is left (2.5) and 10 mm went in before ponding.
    kRest = k * (1.0 - ts);
    ponded = p * ts;
  }
  // The root can come out above p, and no more can infiltrate than arrives. In the example above
  // it is 1.25 + sqrt(276.56), or 17.88 of 20 mm.
  const double f =
      std::min(p, kRest / 2.0 + std::sqrt(ponded * ponded + kRest * kRest / 4.0 + (2.0 * bPsi + ponded) * kRest));
  // The macropores return their share of the surplus to the soil. At a share of 0.2, the 2.12 mm
  // left over become 1.70 mm excess and 0.42 mm extra input.
  split.excess = (1.0 - macroporeShare) * (p - f);
  split.waterInput = f + macroporeShare * (p - f);
  split.marker = 1.0;
  return split;
}

// The base is built from its own section whatever name is given here. If that fails, its error
// code stands and this stage is not set up.
infiltrationsmodellklasse::infiltrationsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                                                     StatisticsRegistryEntry* registry,
                                                     std::int32_t registryCapacity, const std::string& name,
                                                     const SubmodelSettings& settings)
    : bodenmodellklasse(error, log, registry, registryCapacity, "soil_model", settings) {
  if (error != 0) return;
  CaptureConstructionError(error, [&] { ConstructInfiltration(name, registry, registryCapacity); });
}

// Frees the memory but leaves the pool slots alone. After Release the grid records are empty, so
// the same memory isn't freed twice.
infiltrationsmodellklasse::~infiltrationsmodellklasse() { FreeInfiltrationGrids(false); }

void infiltrationsmodellklasse::ConstructInfiltration(const std::string& name, StatisticsRegistryEntry* registry,
                                                      std::int32_t registryCapacity) {
  status_ = 0;
  infiltrationName_ = name.substr(0, kMaxInfiltrationNameLength);
  log_ << "initialisieren " << infiltrationName_ << "[end-entry]";
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "ERROR: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  // The prompts and the section name this module, not the soil-model base.
  std::string baseName = infiltrationName_;
  std::swap(moduleName_, baseName);
  // After the swap baseName holds the soil model's name. Both ways out put it back, so a failed
  // read doesn't leave the base under the wrong name.
  try {
    ReadInfiltrationSection(registry, registryCapacity);
  } catch (...) {
    moduleName_ = baseName;
    throw;
  }
  moduleName_ = baseName;
  // release() hands the file over before closing it, so that the result can be checked and the
  // owner doesn't close it again.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "ERROR: error closing " << controlFileName_ << "[end-entry]";
    throw 11;
  }
  glacierSlot_ = FindGrid("ice_firn");
}

// The values are read one after another, so the order of the calls is the order of the entries in
// the section. Grids and the table are created only once all values are read.
void infiltrationsmodellklasse::ReadInfiltrationSection(StatisticsRegistryEntry* registry,
                                                        std::int32_t registryCapacity) {
  SeekSection("[" + infiltrationName_ + "]", true);
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", infiltrationSwitch_, "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom ",
                   rest);
  if (infiltrationSwitch_ == 1 && moduleOn_ == 0) {
    log_ << "ERROR: ------------ Fehler in der Steuerdatei! ----------------\n"
         << "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
         << "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
         << "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
         << "abgearbeitet werden. Ende..." << "[end-entry]";
    throw 47;
  }
  if (routingOnly_) infiltrationSwitch_ = 0;
  // Switched off, the rest of the section stays unread and neither grids nor table exist; other
  // methods must test the switch or the pointers.
  if (infiltrationSwitch_ == 0) return;

  log_ << "file " << "infilt" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  double interval = 0.0;
  ReadControlValue(file, "%lf", interval, "Intervall fuer ", rest);
  // As for the base's own step: a step must be a positive number of minutes.
  if (!std::isfinite(interval) || interval <= 0.0 || interval >= 2147483648.0)
    ControlFileKeyMissing("Intervall fuer ", moduleName_);
  // These are the base's own members: from here on the soil model's step uses this interval as
  // well. An interval of 60 gives 24 steps per day.
  timeStep_ = interval;
  timeStepMinutes_ = static_cast<std::int32_t>(interval);
  stepsPerDay_ = 1440.0 / interval;
  ReadControlValue(file, "%s", excessOutput_.fileName, "Name des Infiltrations-Ueberschuss-Grids fuer ", rest);
  ReadControlValue(file, "%d", excessOutput_.code, "Writegrid INFEX in ", rest);
  ReadControlValuePair(file, "%s%d", excessTable_.fileName, excessTable_.code, "Name des INFEXstatfiles fuer ", rest);
  ReadControlValue(file, "%s", markerOutput_.fileName, "Name des Saettigungs-Merker-Grids fuer ", rest);
  ReadControlValue(file, "%d", markerOutput_.code, "Writegrid Satt-Merker in ", rest);
  ReadControlValue(file, "%lf", macroporeShare_, "Durch Makroporen versickernder Anteil P fuer ", rest);
  // Outside 0..1 the excess or the water input turns negative: water out of
  // nothing.
  RequireInRange(log_, controlFileName_, "[infiltration_model]",
                 InputRange<double>{"Durch Makroporen versickernder Anteil P", 0.0, 1.0}, macroporeShare_, 10);
  fillablePorositySlot_ = RequireGrid("fillable_porosity");

  if (soilZoneGrid_ == nullptr)  // the soil model is off: its zones are still needed
    RankSoilModelZones(soilZoneGrid_, subbasins_, subbasinIndex_, subbasinCount_, maxSubbasinCode_);
  // Needs the zone grid from above, which decides the cells that start at 0 and those that get no
  // data.
  CreateMarkedGrid(excessOutput_, "infiltration_excess", excess_);
  CreateMarkedGrid(markerOutput_, "infiltration_saturation", marker_);
  // Must follow the creation of the marker grid, which sets all cells to unsaturated; the state
  // then only switches single cells on.
  if (startFromState_ != 0 && infiltrationSwitch_ == 1) ReadSaturationMarker();
  excessOutput_.fileName.clear();
  markerOutput_.fileName.clear();

  CreateSubbasinTable(excessStatistics_, excessTable_, "Infiltrationueberschuss in mm je Zone  ", moduleName_,
                      registry, registryCapacity);
}

void infiltrationsmodellklasse::CreateMarkedGrid(const NamedOutput& output, const char* shortName, OwnGrid& grid) {
  const int slot = FirstFreeGridSlot(GridPoolArray());
  if (slot > kGridPoolLastSlot) {
    // Before RegisterGrid, which would log its own pool-full text as well.
    log_ << "ERROR: no free grid in memeory at " << slot << "[end-entry]";
    throw 12;
  }
  // The rows are recorded in grid before RegisterGrid is called, so FreeInfiltrationGrids can
  // still free them if the registration throws.
  grid.rows = matrix(1, nrows_, 1, ncols_, nrows_);
  grid.firstRow = 1;
  grid.lastRow = nrows_;
  RegisterGrid(slot, output.fileName, grid.rows, nullptr, 0, shortName, output.code, 1, nrows_);
  grid.slot = slot;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      grid.rows[r][c] = soilZoneGrid_[r][c] != nodata_ ? 0.0 : nodata_;
}

// The infiltration stage has to come first, because the soil step consumes the reduced input and
// the excess. With any switch value but 1 only the soil step runs.
void infiltrationsmodellklasse::InfiltrationTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                                     std::int64_t month, std::int64_t year) {
  currentDate_ = {minute, hour, day, month, year};
  if (infiltrationSwitch_ == 1) {
    LogInfiltrationProgress(hour, day, month, year);
    excessStatistics_.table->ResetZones();
    StepInfiltration();
    excessStatistics_.table->StoreLine(year, month, day, hour, minute, 1);
    WriteGridOutputs(excess_.slot, 1, 0);
    WriteGridOutputs(marker_.slot, 1, 0);
  }
  bodenmodellklasse::TopmodelTimestep(minute, hour, day, month, year);
}

void infiltrationsmodellklasse::LogInfiltrationProgress(std::int64_t hour, std::int64_t day, std::int64_t month,
                                                        std::int64_t year) {
  const std::int64_t interval = progressInterval_;
  // An interval of 0 or below asks for no progress lines.
  if (interval <= 0) return;
  // Logs when the shifted hour is a multiple of the interval: with interval 6 and a shift of 1,
  // hour 11 gives 12 and is logged. An interval of 1 logs each step.
  if (interval != 1 && (hour + static_cast<std::int64_t>(std::trunc(minToIntEndHours_))) % interval != 0) return;
  log_ << std::setw(20) << infiltrationName_ << " " << day << "." << month << "." << year << " " << hour << ". h "
       << "(time of meteo data)" << "[end-entry]";
}

// Works on the deficit, drainage store and root zone left by the previous soil step, as this
// step's soil update has not run yet.
void infiltrationsmodellklasse::StepInfiltration() {
  // The soil step would do this itself, but only later; without it the porosity vector would still
  // be empty here.
  if (!firstStepDone_) PrepareFirstStep();
  const int soilEntries = static_cast<int>(fillablePorosity_.size()) - 1;
  // Filled once, as the sizes agree afterwards. Entry 0 keeps the default suction and the others
  // take the table's value.
  if (suction_.size() != fillablePorosity_.size()) {
    suction_.assign(fillablePorosity_.size(), kDefaultSuction);
    for (int e = 1; e <= soilEntries; ++e) suction_[e] = soilTable_[e].suction;
  }
  const GridPoolEntry* pool = GridPoolArray();
  double** const zone = soilZoneGrid_;
  double** const sd = grids_[kDeficit].rows;
  double** const suz = grids_[kDrainageStore].rows;
  double** const rootZone = pool[rootZoneSlot_].data;
  double** const capacity = pool[fieldCapacitySlot_].data;
  double** const conductivity = pool[conductivitySlot_].data;
  double** const soilType = pool[soilTypeSlot_].data;
  double** const porosity = pool[fillablePorositySlot_].data;
  double** const input = waterInputSlot_ != 0 ? pool[waterInputSlot_].data : nullptr;
  double** const ice = glacierSlot_ != 0 ? pool[glacierSlot_].data : nullptr;
  double** const excess = excess_.rows;
  double** const marker = marker_.rows;
  const std::vector<double**> rootDepths = RootDepthGrids();
  const double nodata = nodata_;
  zonalstatistic& table = *excessStatistics_.table;

  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (zone[r][c] == nodata) continue;
      // Ice takes up nothing: the input is left whole, and the soil step lets it run off.
      if (ice != nullptr && std::trunc(ice[r][c]) != nodata) {
        excess[r][c] = marker[r][c] = 0.0;
      } else {
        const int entry = EntryIndexOf(soilType[r][c], soilEntries);
        // The part of the deficit not filled by the drainage store: a deficit of 50, a store of 10
        // and a porosity of 0.2 give 0.16. Without a deficit there is no free pore space, and the
        // division is avoided.
        double b = sd[r][c] > 0.0 ? (1.0 - suz[r][c] / sd[r][c]) * fillablePorosity_[entry] : 0.0;
        const double depth = DeepestRoot(rootDepths, r, c);
        // Adds the free room of the root zone, mm turned into m and spread over the root depth:
        // 0.6 full, 120 mm capacity and 0.8 m depth add 0.06.
        if (depth > 0.0) b += (1.0 - rootZone[r][c]) * capacity[r][c] * 0.001 / depth;
        porosity[r][c] = b;
        const double p = input != nullptr ? input[r][c] : 0.0;
        // The marker passed in is the previous step's; it is overwritten only after the split has
        // used it.
        const InfiltrationSplit split =
            SplitWaterInput(p, conductivity[r][c], b, suction_[entry], macroporeShare_, marker[r][c]);
        // Written back in place, so the soil step sees only the water that enters the soil.
        if (input != nullptr) input[r][c] = split.waterInput;
        excess[r][c] = split.excess;
        marker[r][c] = split.marker;
      }
      const int t = SubbasinOf(zone[r][c]);
      if (t != 0) table.AddValue(r, c, t, excess[r][c], 1.0);
    }
}

void infiltrationsmodellklasse::FlushStatistics() {
  if (infiltrationSwitch_ > 0 && excessStatistics_.table) excessStatistics_.table->WriteLines();
  bodenmodellklasse::FlushStatistics();
}

void infiltrationsmodellklasse::FreeInfiltrationGrids(bool releaseSlots) {
  for (OwnGrid* grid : {&marker_, &excess_}) {
    FreeMatrix(grid->rows, grid->firstRow, grid->lastRow, 1, ncols_);
    if (releaseSlots && grid->slot > 0) ReleaseGrid(grid->slot);
    *grid = OwnGrid{};
  }
}

// The order is fixed: copy the saturated cells, free the grids, then release the base, whose state
// output asks for those cells through WriteStageState.
void infiltrationsmodellklasse::Release() {
  if (infiltrationSwitch_ > 0) {
    if (excessStatistics_.table) excessStatistics_.table->Release();
    excessStatistics_ = Statistics{};
    // The soil model's release below writes the state, the marker with it.
    saturatedCells_ = SaturatedCells();
    FreeInfiltrationGrids(true);
    excessTable_.fileName.clear();
    infiltrationName_.clear();
  }
  bodenmodellklasse::Release();
}

namespace {
constexpr const char* kMarkerLine = "(infiltration saturation marker)";
}  // namespace

// Reads the grid while it exists and the kept copy afterwards. The limit of 0.5 matches the one
// SplitWaterInput uses for the previous marker.
std::vector<std::pair<int, int>> infiltrationsmodellklasse::SaturatedCells() const {
  if (marker_.rows == nullptr) return saturatedCells_;
  std::vector<std::pair<int, int>> cells;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (soilZoneGrid_[r][c] != nodata_ && marker_.rows[r][c] >= 0.5) cells.emplace_back(r, c);
  return cells;
}

// Writes the title line, the count and one line per cell, for example a count of 2, then "3 7" and
// "4 1". ReadSaturationMarker expects this layout, so both must change together. Having nothing to
// write counts as success.
bool infiltrationsmodellklasse::WriteStageState(std::FILE* out) {
  if (infiltrationSwitch_ != 1) return true;
  const std::vector<std::pair<int, int>> cells = SaturatedCells();
  bool written = std::fprintf(out, "%s\n%zu (saturated cells: row column)\n", kMarkerLine, cells.size()) >= 0;
  for (std::size_t i = 0; i < cells.size() && written; ++i)
    written = std::fprintf(out, "%d %d\n", cells[i].first, cells[i].second) >= 0;
  return written;
}

// In the first soil section, after the stores; a file without it (older
// programs) starts every cell unsaturated.
void infiltrationsmodellklasse::ReadSaturationMarker() {
  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  // The handle closes the file on each way out, also when an unreadable value throws.
  const CFile file(std::fopen(path.c_str(), "rt"));
  bool found = false;
  if (file && storagefile::FindLineWith(file.get(), "[soil_model]")) {
    std::array<char, storagefile::kLineLength + 1> line{};
    // The search ends at the next line that opens with a bracket, so a marker in a later section
    // is not picked up.
    while (!found && std::fgets(line.data(), static_cast<int>(line.size()), file.get()) != nullptr && line[0] != '[')
      found = std::strstr(line.data(), kMarkerLine) != nullptr;
  }
  // A file that can't be opened ends here too: a warning, and the markers stay at 0.
  if (!found) {
    log_ << "WARNING: the storage state file " << path << " holds no infiltration saturation marker of "
         << infiltrationName_ << "; every cell starts unsaturated" << "[end-entry]";
    return;
  }
  std::FILE* in = file.get();
  long cells = 0;
  if (std::fscanf(in, "%ld", &cells) != 1 || cells < 0) storagefile::ThrowUnreadable(log_, "saturated cells");
  // The count is followed by explanatory text on the same line, which would make the first pair
  // unreadable.
  storagefile::SkipLine(in);
  for (long i = 0; i < cells; ++i) {
    int r = 0, c = 0;
    if (std::fscanf(in, "%d %d", &r, &c) != 2) storagefile::ThrowUnreadable(log_, "saturated cell");
    // The range tests stand before the zone lookup because row and column come from the file and
    // would otherwise index outside the grid.
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ || soilZoneGrid_[r][c] == nodata_)
      StorageValueMismatch("row of a saturated cell", 0.0, r);
    marker_.rows[r][c] = 1.0;
  }
}
