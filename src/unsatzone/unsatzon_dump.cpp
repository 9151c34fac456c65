// Dump mode: each thread keeps a copy of its column at the start of an inner
// step; a column that leaves its physical range after the step gets a
// binary dump of that copy (".dmp") and, with layered snow or heat, a text
// file of the current and the copied values (".dmp_asc"); then the run stops
// or the column is repaired.
//
// Binary layout (native byte order; i = 4-byte integer, d = 8-byte double;
// W = N + n + 1 column values from -N to n, m land-use layers):
//   i rooted layers, d mean suction, d water input rate (m/s), d base flow;
//   (m + 1) d real transpiration of land-use layers 0..m;
//   14 x W d: gain, loss, psi0, theta0, relaxed theta, head, bottom height,
//     flux, interflow, saturated content, thickness, correction work,
//     residual content, theta;
//   heat transfer: 7 x W d (liquid share, start temperature, conductivity,
//     latent term, heat capacity, heat flux, temperature), d heat step;
//   layered snow: 4 x (N + 1) d (solid, liquid, density, thickness), 4 d;
//   i soil code; m d land-use values of layers 1..m;
//   i hour, day, month, year; d inner steps, d inner step (s); i top index;
//   heat transfer: d heat steps, i heat steps per water step, d air
//     temperature, d surface temperature.
// Values the column does not carry (the layered snow, heat values above
// the soil) are written as -9999.

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/dumpname.h"
#include "framework/gridpool.h"
#include "framework/wholefile.h"
#include "tables/soilrecord.h"
#include "unsatzone/richards.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/soilheat.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_dump.h"

namespace {

constexpr double kAbsent = -9999.0;
constexpr int kColumnArrays = 14;
constexpr int kHeatArrays = 7;
constexpr int kSnowArrays = 4;
constexpr int kSnowCellValues = 4;

// Where the parts of a thread's copy of a column start: m land-use layers,
// w values per column array.
struct CopyLayout {
  CopyLayout(std::size_t m, std::size_t w)
      : width(w), transpiration(1), air(transpiration + m + 1), surface(air + 1), arrays(surface + 1),
        heat(arrays + (kColumnArrays + 1) * w), heatStep(heat + kHeatArrays * w), size(heatStep + 1) {}
  std::size_t width, transpiration, air, surface, arrays, heat, heatStep, size;
};

template <typename T>
void Append(std::string& bytes, T value) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  bytes.append(raw, sizeof value);
}

// The column arrays in the order of the dump, the liquid share last.
std::vector<const richards::ColumnArray*> DumpArrays(const richards::Column& col) {
  return {&col.gain,  &col.loss,      &col.psi0,     &col.theta0,    &col.thetaMean, &col.heads,
          &col.bottoms, &col.flux,    &col.interflow, &col.thetaMax, &col.thickness, &col.work,
          &col.thetaMin, &col.theta,  &col.liquid};
}

}  // namespace

namespace unsatdump {

bool Findings::Any() const { return baseflow || content || snow || heat; }

std::string DumpFileStem(int process, const Findings& f, int row, int column, int subStep, std::int64_t year,
                         std::int64_t month, std::int64_t day, std::int64_t hour) {
  std::string name = DumpNamePrefix(process);
  if (f.heat) name += "heat(" + std::to_string(*f.heat) + ")_";
  if (f.content) name += "theta(" + std::to_string(*f.content) + ")_";
  if (f.baseflow) name += "dgw_";
  if (f.snow) name += "thetasnow(" + std::to_string(*f.snow) + ")_";
  return name + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(column) + "_substep_" +
         std::to_string(subStep) + "_" + DumpDateStamp(year, month, day, hour);
}

std::optional<int> ContentOutOfRange(const double* theta, const double* thetaSat, int top, int n) {
  for (int j = top; j <= n; ++j) {
    const double v = theta[j];
    if ((v < 0.0 && v > kNodataLimit) || v > thetaSat[j] + kSaturationTolerance) return j;
  }
  return std::nullopt;
}

std::optional<int> EmptySnowLayerBelowWater(const double* theta, int snowLayers) {
  for (int j = 2 - snowLayers; j <= 0; ++j)
    if (theta[j] <= kNodataLimit && theta[j - 1] > 0.0) return j;
  return std::nullopt;
}

void RepairContents(double* theta, const double* thetaSat, int n) {
  for (int j = 1; j <= n; ++j) {
    if (theta[j] < 0.0) theta[j] = 0.0;
    if (theta[j] > thetaSat[j] + kSaturationTolerance) theta[j] = thetaSat[j];
  }
}

namespace {

// What a layer's temperature is compared with; false for nodata.
struct Compared {
  double low = 0.0, high = 0.0;
};
bool CompareTemperature(const double* start, const double* now, int top, int n, double surface, int j,
                        Compared& range) {
  if (now[j] <= kNodataLimit) return false;
  range = {start[j], start[j]};
  const auto add = [&range](double v) {
    if (v <= kNodataLimit) return;
    range.low = std::min(range.low, v);
    range.high = std::max(range.high, v);
  };
  if (j > top) {
    add(start[j - 1]);
    add(now[j - 1]);
  } else {
    add(surface);
  }
  if (j < n) add(now[j + 1]);
  return true;
}

}  // namespace

std::optional<int> TemperatureOutOfRange(const double* start, const double* now, int top, int n, double surface) {
  for (int j = top; j <= n; ++j) {
    Compared range;
    if (!CompareTemperature(start, now, top, n, surface, j, range)) continue;
    const double t = now[j];
    if (t < -kTemperatureLimit || t > kTemperatureLimit || t > range.high + kSpikeTolerance ||
        t < range.low - kSpikeTolerance)
      return j;
  }
  return std::nullopt;
}

void RepairTemperatures(const double* start, double* now, int top, int n, double surface) {
  std::vector<double> before(now + top, now + n + 1);
  const double* old = before.data() - top;
  for (int j = std::max(top, 1); j <= n; ++j) {
    Compared range;
    if (!CompareTemperature(start, old, top, n, surface, j, range)) continue;
    const double t = old[j];
    if (t < -kTemperatureLimit)
      now[j] = -kTemperatureLimit;
    else if (t > kTemperatureLimit)
      now[j] = kTemperatureLimit;
    else if (t > range.high + kSpikeTolerance)
      now[j] = range.high;
    else if (t < range.low - kSpikeTolerance)
      now[j] = range.low;
  }
}

double RepairedBaseflow(double baseflow) { return baseflow < -kBaseflowLimit ? -kBaseflowLimit : kBaseflowLimit; }

}  // namespace unsatdump

void unsatzonmodellklasse::PrepareColumnDumps() {
  if (dumpTranspiration_.empty()) {
    GridPoolEntry* pool = GridPoolArray();
    const auto find = [&](const std::string& name) -> double** {
      const int slot = FindGrid(name, true);
      return slot > 0 ? pool[slot].data : nullptr;
    };
    for (int k = 0; k <= landuseLayerCount_; ++k) dumpTranspiration_.push_back(find("real_transpiration" + std::to_string(k)));
    dumpLanduse_.push_back(nullptr);
    for (int k = 1; k <= landuseLayerCount_; ++k) dumpLanduse_.push_back(find("landuse" + std::to_string(k)));
  }
  const auto threads = static_cast<std::size_t>(omp_get_max_threads());
  if (dumpSnapshots_.size() < threads) dumpSnapshots_.resize(threads);
  // Row 0 is the row above the first own row of process 0's neighbour.
  if (columnDumps_.size() != static_cast<std::size_t>(nrows_) + 1)
    columnDumps_.resize(static_cast<std::size_t>(nrows_) + 1);
}


void unsatzonmodellklasse::SnapshotColumnForDump(const CellStep& step) {
  const auto thread = static_cast<std::size_t>(omp_get_thread_num());
  if (thread >= dumpSnapshots_.size()) return;
  const richards::Column& col = *step.soil;
  const int snowLayers = col.settings().snowLayers;
  const CopyLayout at(static_cast<std::size_t>(landuseLayerCount_),
                      static_cast<std::size_t>(snowLayers + soilLayerCount_ + 1));
  std::vector<double>& copy = dumpSnapshots_[thread];
  copy.assign(at.size, kAbsent);
  const int r = step.row, c = step.column;
  copy[0] = baseflow_[r][c];
  for (std::size_t k = 0; k < dumpTranspiration_.size(); ++k)
    if (dumpTranspiration_[k] != nullptr) copy[at.transpiration + k] = dumpTranspiration_[k][r][c];
  if (inputs_.airTemperature != nullptr) copy[at.air] = inputs_.airTemperature[r][c];
  // On the cell's first inner step the step's work arrays still hold another
  // cell's values: they are copied as the step starts them.
  const bool first = step.innerStep == 1;
  std::size_t v = at.arrays;
  for (const richards::ColumnArray* array : DumpArrays(col))
    for (int j = -snowLayers; j <= soilLayerCount_; ++j) {
      double value = (*array)[j];
      if (first && (array == &col.theta0 || array == &col.thetaMean)) value = col.theta[j];
      if (first && (array == &col.gain || array == &col.loss || array == &col.flux || array == &col.interflow))
        value = 0.0;
      if (first && (array == &col.psi0 || array == &col.work)) value = kAbsent;
      copy[v++] = value;
    }
  if (step.heat == nullptr) return;
  soilheat::Work& heat = *step.heat;
  copy[at.air] = heat.airTemperature;
  copy[at.surface] = heat.surfaceTemperature;
  copy[at.heatStep] = heat.heatStep;
  // Only the layers hold a cell's own heat values.
  double* const arrays[kHeatArrays] = {heat.liquid(),  heat.temperature(), heat.conductivity(), heat.latent(),
                                       heat.capacity(), heat.heatFlux(),   heat.next()};
  v = at.heat;
  for (int a = 0; a < kHeatArrays; ++a)
    for (int j = -snowLayers; j <= soilLayerCount_; ++j, ++v) {
      if (j < 1 - snowLayers) continue;
      if (first && a == 5) continue;  // the flux of another cell
      copy[v] = first && a == 6 ? heat.temperature()[j] : arrays[a][j];
    }
}

bool unsatzonmodellklasse::CheckColumnForDump(const CellStep& step) {
  const auto thread = static_cast<std::size_t>(omp_get_thread_num());
  if (thread >= dumpSnapshots_.size() || dumpSnapshots_[thread].empty()) return false;
  richards::Column& col = *step.soil;
  const int r = step.row, c = step.column;
  const int n = soilLayerCount_;
  const int snowLayers = col.settings().snowLayers;
  unsatdump::Findings found;
  const double b = baseflow_[r][c];
  found.baseflow = b < -unsatdump::kBaseflowLimit || b > unsatdump::kBaseflowLimit;
  found.content = unsatdump::ContentOutOfRange(col.theta.Indexed(), col.thetaMax.Indexed(), 1 - snowLayers, n);
  if (layeredSnow_.on > 0) found.snow = unsatdump::EmptySnowLayerBelowWater(col.theta.Indexed(), snowLayers);
  const double* startTemperature = nullptr;
  double surface = 0.0;
  if (step.heat != nullptr) {
    const CopyLayout at(static_cast<std::size_t>(landuseLayerCount_),
                        static_cast<std::size_t>(snowLayers + n + 1));
    startTemperature = dumpSnapshots_[thread].data() + at.heat + at.width + static_cast<std::size_t>(snowLayers);
    // A snow surface the snow model does not give leaves the air.
    const soilheat::Work& heat = *step.heat;
    surface = (heat.surfaceTemperature > soilheat::kNodata ? heat.surfaceTemperature : heat.airTemperature) *
              heat.nFactor;
    found.heat = unsatdump::TemperatureOutOfRange(startTemperature, step.heat->temperature(), 1 - snowLayers, n,
                                                  surface);
  }
  if (!found.Any()) return false;

  // The files and messages wait for the end of the loop; the row is this
  // thread's alone. With no file left to write, only the count is kept.
  ColumnDump dump;
  const std::int64_t maximum = maxDumpFiles_;
  if (maximum == 0 || dumpCount_.load() < maximum) BuildColumnDump(step, found, dump);
  columnDumps_[static_cast<std::size_t>(r)].push_back(std::move(dump));
  if (closeAfterDump_ != 0) return true;
  if (repairAfterDump_ == 0) return false;
  if (found.baseflow) baseflow_[r][c] = unsatdump::RepairedBaseflow(b);
  if (found.content) unsatdump::RepairContents(col.theta.Indexed(), col.thetaMax.Indexed(), n);
  if (found.heat) unsatdump::RepairTemperatures(startTemperature, step.heat->temperature(), 1 - snowLayers, n, surface);
  return false;
}

bool unsatzonmodellklasse::FinishColumnDumps() {
  bool close = false;
  const std::int64_t maximum = maxDumpFiles_;
  // A cell failing again in a later inner step of the sub-step has the same
  // names: its first dump, where it left the range, is kept.
  std::set<std::string> written;
  for (std::vector<ColumnDump>& row : columnDumps_) {
    for (const ColumnDump& dump : row) {
      const std::int64_t before = dumpCount_.fetch_add(1);
      const std::int64_t count = before + 1;
      if ((maximum == 0 || before < maximum) && !dump.files.empty() && written.insert(dump.files[0].first).second)
        for (const auto& [name, content] : dump.files)
          if (const int error = WriteFileWhole(name, content))
            log_ << "WARNING: the dump file " << name << " could not be written: " << std::strerror(error)
                 << "[end-entry]";
      if (closeAfterDump_ != 0) {
        log_ << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                "---------------------------------------------\n\n"
             << " a dumpfile has been written and Tarvel aborts now.\n"
             << "-------------------------------------------------------------\n\n"
             << "[end-entry]";
        close = true;
      } else if (repairAfterDump_ != 0 && count <= maximum) {
        log_ << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
             << "setting the misbehaving parameter back to what is expected of it :-)"
             << (count == maximum ? "\n continuing from now on without that message..." : "") << "[end-entry]";
      }
    }
    // Cleared, not freed: the next sub-step reuses the room.
    row.clear();
  }
  return close;
}

void unsatzonmodellklasse::BuildColumnDump(const CellStep& step, const unsatdump::Findings& found,
                                           ColumnDump& dump) const {
  const std::vector<double>& copy = dumpSnapshots_[static_cast<std::size_t>(omp_get_thread_num())];
  const richards::Column& col = *step.soil;
  const int r = step.row, c = step.column;
  const int snowLayers = col.settings().snowLayers;
  const auto w = static_cast<std::size_t>(snowLayers + soilLayerCount_ + 1);
  const auto m = static_cast<std::size_t>(landuseLayerCount_);
  const bool heat = heat_.on > 0, snow = layeredSnow_.on > 0;
  const CopyLayout at(m, w);
  const auto array = [&](int k) { return copy.data() + at.arrays + static_cast<std::size_t>(k) * w; };
  const auto heatArray = [&](int k) { return copy.data() + at.heat + static_cast<std::size_t>(k) * w; };
  soilheat::Work* const work = step.heat;

  std::string bytes;
  Append(bytes, static_cast<std::int32_t>(step.rootedLayers));
  Append(bytes, step.meanSuction);
  Append(bytes, step.inputRate);
  Append(bytes, copy[0]);
  for (std::size_t k = 0; k <= m; ++k) Append(bytes, copy[at.transpiration + k]);
  for (int k = 0; k < kColumnArrays; ++k)
    for (std::size_t j = 0; j < w; ++j) Append(bytes, array(k)[j]);
  if (heat) {
    for (int k = 0; k < kHeatArrays; ++k)
      for (std::size_t j = 0; j < w; ++j) Append(bytes, heatArray(k)[j]);
    Append(bytes, copy[at.heatStep]);
  }
  if (snow)
    for (std::size_t j = 0; j < kSnowArrays * static_cast<std::size_t>(snowLayers + 1) + kSnowCellValues; ++j)
      Append(bytes, kAbsent);
  Append(bytes, static_cast<std::int32_t>(soilTable_[step.soilType].code));
  for (std::size_t k = 1; k <= m; ++k) Append(bytes, dumpLanduse_[k] != nullptr ? dumpLanduse_[k][r][c] : kAbsent);
  const StepDate& date = *step.date;
  for (std::int64_t value : {date.hour, date.day, date.month, date.year}) Append(bytes, static_cast<std::int32_t>(value));
  Append(bytes, static_cast<double>(step.innerSteps));
  Append(bytes, step.dt);
  Append(bytes, static_cast<std::int32_t>(step.cell->topIndex));
  if (heat) {
    Append(bytes, work != nullptr ? static_cast<double>(work->heatSteps) : kAbsent);
    Append(bytes, static_cast<std::int32_t>(work != nullptr ? work->perWaterStep : 0));
    Append(bytes, copy[at.air]);
    Append(bytes, work != nullptr ? work->surfaceTemperature : kAbsent);
  }

  const std::string stem = unsatdump::DumpFileStem(processNumber_, found, r, c, step.subStep, date.year, date.month,
                                                   date.day, date.hour);
  dump.files.emplace_back(stem + ".dmp", std::move(bytes));
  if (!heat && !snow) return;
  std::string text =
      "this file contains some values in human readabel format for layered snow model and heat transfer model\n";
  const auto line = [&text](const char* label, const double* values, std::size_t count) {
    text += label;
    char value[32];
    for (std::size_t k = 0; k < count; ++k) {
      std::snprintf(value, sizeof value, "%g\t", values[k]);
      text += value;
    }
    text += "\n";
  };
  const auto pair = [&](const char* name, const double* now, const double* copied, std::size_t count) {
    line((std::string("     ") + name).c_str(), now, count);
    line((std::string("dump.") + name).c_str(), copied, count);
  };
  // Values this build does not carry, and the cell's own part of a heat array.
  const std::vector<double> absent(w, kAbsent);
  std::vector<double> current(w, kAbsent);
  const auto layers = [&](const double* values) {
    for (std::size_t j = 0; j < w; ++j)
      current[j] = static_cast<int>(j) - snowLayers < 1 - snowLayers ? kAbsent : values[static_cast<int>(j) - snowLayers];
    return current.data();
  };
  if (snow)
    for (const char* name : {"swes ", "swel ", "thickSnow ", "densSnow "})
      pair(name, absent.data(), absent.data(), static_cast<std::size_t>(snowLayers));
  if (heat) {
    pair("theta_sl ", col.theta.Indexed() - snowLayers, array(13), w);
    if (work != nullptr) {
      pair("SE_sl ", layers(work->liquid()), heatArray(0), w);
      pair("temper_sl ", layers(work->temperature()), heatArray(1), w);
      pair("lambda_sl ", layers(work->conductivity()), heatArray(2), w);
      pair("dEOverdT_sl ", layers(work->latent()), heatArray(3), w);
      pair("heatcap_sl ", layers(work->capacity()), heatArray(4), w);
      text += "    Tsurf ";
      line("", &work->surfaceTemperature, 1);
      line("dump.Tsurf ", &copy[at.surface], 1);
    } else {
      for (const char* name : {"SE_sl ", "temper_sl ", "lambda_sl ", "dEOverdT_sl ", "heatcap_sl "})
        pair(name, absent.data(), absent.data(), w);
      line("    Tsurf ", absent.data(), 1);
      line("dump.Tsurf ", absent.data(), 1);
    }
  }
  dump.files.emplace_back(stem + ".dmp_asc", std::move(text));
}
