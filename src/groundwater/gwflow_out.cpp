// What the groundwater model writes: the step's grids, and the time series
// of heads around the control cell, buffered and appended in blocks.

#include <cstdio>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridfile.h"
#include "groundwater/gwflow.h"

namespace {

// Marks a neighbour beyond the grid's edge in the control-point series.
constexpr double kBeyondEdge = -8888.0;
constexpr int kValuesPerLayer = 6;
constexpr int kDateFields = 5;  // year, month, day, hour, minute

}  // namespace

void gwflowclass::CreateControlPointFile() {
  if (controlRow_ < 1 || controlColumn_ < 1) return;
  const int r = controlRow_, c = controlColumn_;
  // No process owns a cell outside the domain: writing it in one-process
  // runs only would make the files depend on the division.
  const int outside = r >= firstOwnRow_ && r <= lastOwnRow_ && !(domainZoneGrid_[r][c] > nodata_) ? 1 : 0;
  std::int64_t anyOutside = outside;
  exchange::ReduceToAll(&anyOutside, 1, exchange::Reduction::kMax);
  if (anyOutside != 0) {
    log_ << "WARNING: in modul " << moduleName_ << ": the control point (" << r << ", " << c
         << ") lies outside the model domain; no control point file is written" << "[end-entry]";
    controlRow_ = controlColumn_ = 0;
    return;
  }
  double** const regions = processRegionGrid_;
  controlPointOwner_ = r >= firstOwnRow_ && r <= lastOwnRow_ &&
                       (regions == nullptr || static_cast<int>(regions[r][c]) == processNumber_);
  const int n = LayerCount();
  std::int64_t code = 0;
  if (controlPointOwner_) {
    const std::int64_t recordBytes = (kValuesPerLayer * static_cast<std::int64_t>(n) + 1) * 8 + 40;
    controlPointCapacity_ = recordBytes > kControlPointBufferBytes ? 1 : kControlPointBufferBytes / recordBytes;
    controlPointDates_.assign(static_cast<std::size_t>(controlPointCapacity_) * kDateFields, 0);
    controlPointValues_.assign(static_cast<std::size_t>(controlPointCapacity_) * kValuesPerLayer * n, 0.0);
    controlPointCount_ = 0;
    CFile file(std::fopen(controlPointFile_.c_str(), "w"));
    bool written = file != nullptr && std::fprintf(file.get(), "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", r, c) > 0;
    for (int l = 1; written && l <= n; ++l)
      written = std::fprintf(file.get(), "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t",
                             l, l, l, l, l, l) > 0;
    written = written && std::fputs("\n", file.get()) >= 0;
    if (file && std::fclose(file.release()) != 0) written = false;
    if (!written) code = 62;
  }
  // Every process ends the set-up together when the file cannot be made.
  exchange::ReduceToAll(&code, 1, exchange::Reduction::kMax);
  if (code != 0) {
    log_ << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
         << "[end-entry]";
    throw static_cast<int>(code);
  }
}

void gwflowclass::RecordControlPointFluxes() {
  if (!controlPointOwner_ || controlPointCapacity_ < 1) return;
  const int r = controlRow_, c = controlColumn_, n = LayerCount();
  const std::size_t k = static_cast<std::size_t>(controlPointCount_);
  std::int64_t* date = &controlPointDates_[k * kDateFields];
  date[0] = currentDate_.year;
  date[1] = currentDate_.month;
  date[2] = currentDate_.day;
  date[3] = currentDate_.hour;
  date[4] = currentDate_.minute;
  double** const baseflow = Grid(baseflowSlot_);
  const double down = c == 1 ? 0.0 : baseflow[r][c - 1];
  double* values = &controlPointValues_[k * kValuesPerLayer * static_cast<std::size_t>(n)];
  for (int l = 1; l <= n; ++l, values += kValuesPerLayer) {
    double** const h = layers_[l].heads.rows;
    values[0] = h[r][c];
    values[1] = r == 1 ? kBeyondEdge : h[r - 1][c];
    values[2] = c == ncols_ ? kBeyondEdge : h[r][c + 1];
    values[3] = r == nrows_ ? kBeyondEdge : h[r + 1][c];
    values[4] = c == 1 ? kBeyondEdge : h[r][c - 1];
    values[5] = down;
  }
  if (++controlPointCount_ >= controlPointCapacity_)
    FlushControlPointFluxes(nullptr, controlPointFile_, controlPointCount_, controlPointDates_,
                            controlPointValues_);
}

void gwflowclass::FlushControlPointFluxes(std::FILE* /*file*/, const std::string& name, std::int64_t& count,
                                          std::vector<std::int64_t>& dates, std::vector<double>& values) {
  if (count > 0) AppendControlPointFluxes(name, count, dates, values);
}

void gwflowclass::AppendControlPointFluxes(const std::string& name, std::int64_t& count,
                                           std::vector<std::int64_t>& dates, std::vector<double>& values) {
  const SigintIgnored quiet;  // a Ctrl-C must not cut a record in half
  const int n = LayerCount();
  log_ << "write " << name;
  CFile file(std::fopen(name.c_str(), "a+"));
  if (!file) {
    log_ << "[end-entry]";
    log_ << "FATAL: error opening file " << name << "[end-entry]";
    throw 65;
  }
  bool written = true;
  for (std::int64_t k = 0; written && k < count; ++k) {
    const std::int64_t* date = &dates[static_cast<std::size_t>(k) * kDateFields];
    written = std::fprintf(file.get(), "%lld\t%lld\t%lld\t%lld", static_cast<long long>(date[0]),
                           static_cast<long long>(date[1]), static_cast<long long>(date[2]),
                           static_cast<long long>(date[3])) > 0;
    const double* v = &values[static_cast<std::size_t>(k) * kValuesPerLayer * static_cast<std::size_t>(n)];
    for (int l = 0; written && l < n; ++l, v += kValuesPerLayer)
      written = std::fprintf(file.get(), "\t%g\t%g\t%g\t%g\t%g\t%g", v[0], v[1], v[2], v[3], v[4], v[5]) > 0;
    written = written && std::fputs("\n", file.get()) >= 0;
  }
  if (std::fclose(file.release()) != 0) written = false;
  if (!written) {
    log_ << "[end-entry]";
    WriteError(name, 65);
  }
  log_ << "(" << static_cast<long long>((kValuesPerLayer * static_cast<std::int64_t>(n) + 5) * count * 8) << " of "
       << static_cast<long long>(kControlPointBufferBytes) << " buffer-bytes)" << "[end-entry]";
  count = 0;
}

void gwflowclass::EndStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int32_t) {
  if (moduleOn_ == 0) return;
  // Every process writes in the same order: the outputs are collective.
  WriteGridOutputs(baseflowSlot_, 1, 0);
  for (int l = 1; l <= LayerCount(); ++l) {
    const Layer& layer = layers_[l];
    for (int slot : {layer.heads.slot, layer.oldHeads.slot, layer.grids[kFlowX].slot, layer.grids[kFlowY].slot,
                     layer.grids[kBalance].slot})
      WriteGridOutputs(slot, 1, 0);
  }
  const ModelDate& d = currentDate_;
  for (int l = 1; l <= LayerCount(); ++l)
    for (int t = 1; CarriesTracers() && t <= tracerCount_; ++t) {
      ModuleTracer& layer = LayerTracer(t, l);
      WriteGridOutputs(layer.storageSlot, 1, 0);
      if (layer.statistics) layer.statistics->StoreLine(d.year, d.month, d.day, d.hour, d.minute, 1);
    }
}

void gwflowclass::FlushOutputs() {
  if (moduleOn_ == 0) return;
  for (ModuleTracer& tracer : tracerTable_)
    for (ModuleTracer& layer : tracer.layers)
      if (layer.statistics) layer.statistics->WriteLines();
  if (controlRow_ >= 1)
    FlushControlPointFluxes(nullptr, controlPointFile_, controlPointCount_, controlPointDates_, controlPointValues_);
}
