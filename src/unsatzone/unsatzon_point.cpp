// The control point's files: every sub-step's profile of one cell, buffered
// in about 2 MB per file and appended in blocks.

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <string>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/gridfile.h"
#include "framework/gridpool.h"
#include "tables/soilrecord.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/unsatzon.h"

namespace {

// Size at which a file's rows are written out; Allocate turns it into a number of rows.
constexpr int kPointBufferBytes = 2097152;
// The Otherdata columns before the land-use layers' six.
constexpr int kOtherCellColumns = 18;
// Column of the base flow in the other-data rows. It must match the place of DELTAGW/QB in the
// header and the null entry in pointOtherGrids_.
constexpr int kOtherBaseflowColumn = 3;
// A tracer concentration of a layer without water.
constexpr double kDryLayerConcentration = 1e9;
constexpr double kLeastWater = 0.00001;

// The returned pointer leads into the buffer's vector, so it should be filled before the next row
// is added to the same buffer.
double* AddRow(unsatzonmodellklasse::PointBuffer& buffer, const unsatzonmodellklasse::StepDate& date) {
  return buffer.Append({date.year, date.month, date.day, date.hour, date.minute});
}

}  // namespace

// Works out how many rows fit. A row counts 8 bytes for each value and for four date columns: 21
// values make 200 bytes and so 10485 rows. A row larger than the whole buffer still gets a
// capacity of 1. Row 0 is a placeholder, hence the one extra row reserved.
void unsatzonmodellklasse::PointBuffer::Allocate(int valueCount) {
  const int rowBytes = 8 * (valueCount + 4);
  capacity = rowBytes > kPointBufferBytes ? 1 : kPointBufferBytes / rowBytes;
  count = 0;
  this->valueCount = valueCount;
  const auto rows = static_cast<std::size_t>(capacity) + 1;
  dates.assign(1, {});
  dates.reserve(rows);
  values.assign(static_cast<std::size_t>(valueCount), 0.0);
  values.reserve(rows * static_cast<std::size_t>(valueCount));
}

// Rows count from 1. The vectors grow even beyond capacity, so keeping to the limit is up to the
// callers that flush. After a flush the old rows are used again without being cleared, so a caller
// must set every column that will be written.
double* unsatzonmodellklasse::PointBuffer::Append(const std::array<std::int64_t, 5>& date) {
  ++count;
  const auto row = static_cast<std::size_t>(count);
  if (dates.size() <= row) dates.resize(row + 1);
  if (values.size() < (row + 1) * static_cast<std::size_t>(valueCount))
    values.resize((row + 1) * static_cast<std::size_t>(valueCount), 0.0);
  dates[row] = date;
  return Row(count);
}

// The range checks come first because they guard the access to the region grid. A control row
// below 1 means there is no point. Without a region grid the row range alone decides which process
// holds it.
bool unsatzonmodellklasse::HoldsControlPoint() const {
  const int r = controlRow_, c = controlColumn_;
  if (r < 1 || r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_) return false;
  return processRegionGrid_ == nullptr || static_cast<int>(processRegionGrid_[r][c]) == processNumber_;
}

// Runs only in the process that holds the point. It sizes each buffer and creates each file anew
// with its header line; WritePointRows later appends to these files, so this has to come first.
void unsatzonmodellklasse::CreateControlPointFiles() {
  if (!HoldsControlPoint()) return;
  const int r = controlRow_, c = controlColumn_;
  const int layers = soilLayerCount_;
  std::string otherColumns =
      "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT"
      "\tAlbedo\tRSE";
  for (int k = 1; k <= landuseLayerCount_; ++k) {
    const std::string n = std::to_string(k);
    otherColumns += "\tLAI_" + n + "\tVCF_" + n + "\tRSC_" + n + "\tRSI_" + n + "\tROOT_" + n + "\tZ0_" + n;
  }
  const char* const cannot = " (single point) \n-> check disk space or user rights";
  const struct {
    PointBuffer& buffer;
    std::string fileName;
    const char* title;
    int firstIndex;  // -1: the other-data columns
    std::string failure;
  } files[] = {
      {pointBuffers_[kQbottomFile], pointFiles_[kQbottomFile], "q_bottom", 1,
       std::string("FATAL: error opening file for downward flux") + cannot},
      {pointBuffers_[kThetaFile], pointFiles_[kThetaFile], "theta", 1,
       std::string("FATAL: error opening file for soil theta") + cannot},
      {pointBuffers_[kHhydFile], pointFiles_[kHhydFile], "hhyd", 1,
       std::string("FATAL: error opening file for hydraulic head") + cannot},
      {pointBuffers_[kOtherDataFile], pointFiles_[kOtherDataFile], "otherdata", -1,
       std::string("FATAL: error opening file for other detail data") + cannot},
      {pointBuffers_[kEtrDetailFile], pointFiles_[kEtrDetailFile],
       "etr[%d][%d](etr[0] is evaporation from first layer)", 0,
       std::string("FATAL: error opening file for transpiration/evaporation per layer") + cannot},
      {pointBuffers_[kInterflowFile], pointFiles_[kInterflowFile], "interflow_per_layer", 1,
       std::string("FATAL: error opening file for interflow") + cannot},
      {temperaturePoint_, heat_.pointTemperatureFile, "temper", 1,
       "FATAL: error opening file for soil temperatures (single point details) \n-> check disk space or user rights"},
  };
  for (const auto& f : files) {
    if (&f.buffer == &temperaturePoint_ && heat_.on <= 0) continue;
    f.buffer.fileName = f.fileName;
    // Index 0 is counted too. With three land-use layers the other data need 37 places: the unused
    // 0, 18 cell columns and three times six layer columns.
    f.buffer.Allocate(f.firstIndex < 0 ? 6 * landuseLayerCount_ + 19 : layers + 1);
    char title[200];
    // A title that already contains a percent sign is itself the format; the others get the cell
    // indices appended. Row 12, column 7 turns theta into theta[12][7], after which the layer
    // numbers follow.
    const std::string format = std::string(f.title).find('%') == std::string::npos
                                   ? std::string(f.title) + "[%d][%d]"
                                   : std::string(f.title);
    std::snprintf(title, sizeof title, format.c_str(), r, c);
    std::string header = std::string("YY\tMM\tDD\tHH\t") + title;
    if (f.firstIndex < 0)
      header += otherColumns;
    else
      for (int k = f.firstIndex; k <= layers; ++k) header += "[" + std::to_string(k) + "]\t";
    header += "\n";
    std::FILE* file = std::fopen(f.fileName.c_str(), "wt");
    const bool written = file != nullptr && std::fputs(header.c_str(), file) >= 0;
    // The write result is tested after the close, so an opened file is closed even when writing
    // its header failed.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
      log_ << f.failure << "[end-entry]";
      throw 62;
    }
  }
}

// Appends the buffered rows, columns first to last, to the buffer's file and empties the buffer. A
// last of 0 stands for the number of soil layers.
void unsatzonmodellklasse::WritePointRows(PointBuffer& buffer, int first, int last) {
  if (last == 0) last = soilLayerCount_;
  SigintIgnored sigint;
  log_ << "write " << buffer.fileName << "[end-entry]";
  std::FILE* file = std::fopen(buffer.fileName.c_str(), "a+");
  if (file == nullptr) {
    log_ << "FATAL: \nerror opening file " << buffer.fileName << "[end-entry]";
    throw 65;
  }
  for (int row = 1; row <= buffer.count; ++row) {
    const auto& date = buffer.dates[static_cast<std::size_t>(row)];
    // Only four of the five date parts are written. The minute stays in the buffer, so sub-steps
    // within one hour appear under the same date.
    std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(date[0]), static_cast<long>(date[1]),
                 static_cast<long>(date[2]), static_cast<long>(date[3]));
    const double* values = buffer.Row(row);
    for (int k = first; k <= last; ++k) std::fprintf(file, "\t%g", values[k]);
    std::fputc('\n', file);
  }
  // Buffered output may fail only on closing, so the result is checked here as well.
  if (std::fclose(file) != 0) {
    log_ << "FATAL: \nerror writing file " << buffer.fileName << "[end-entry]";
    throw 65;
  }
  log_ << "(" << 8 * (soilLayerCount_ + 4) * buffer.count << " of " << kPointBufferBytes << " buffer-bytes)"
       << "[end-entry]";
  // Emptied only after the file was closed without error; if an exception is thrown before, the
  // rows are still counted. The memory is kept for the next block.
  buffer.count = 0;
}

// An empty buffer does not open its file, which lets processes without the control point make the
// same calls.
void unsatzonmodellklasse::FlushPointRows(PointBuffer& buffer, int first, int last) {
  if (buffer.count > 0) WritePointRows(buffer, first, last);
}

// Writes whatever rows are left, however few, along with the lines of the statistics tables. The
// column ranges must agree with those used for the flushes during the run, or the columns of a
// file would shift.
void unsatzonmodellklasse::WriteControlPointRows() {
  if (moduleOn_ == 0) return;
  // Only the process that holds the control point fills these buffers. No
  // grid is read here: this also runs on the way out of a run whose grids
  // have been released.
  const int layers = soilLayerCount_;
  FlushPointRows(pointBuffers_[kQbottomFile], 1, layers);
  FlushPointRows(pointBuffers_[kThetaFile], 1, layers);
  FlushPointRows(pointBuffers_[kHhydFile], 1, layers);
  FlushPointRows(pointBuffers_[kOtherDataFile], 1, 6 * landuseLayerCount_ + 18);
  FlushPointRows(pointBuffers_[kEtrDetailFile], 0, layers);
  FlushPointRows(pointBuffers_[kInterflowFile], 1, layers);
  if (heat_.on > 0) FlushPointRows(temperaturePoint_, 1, layers);
  // Tracer entries count from 1. Index 0 is passed over here, as in the other tracer loops.
  for (std::size_t t = 1; t < tracerPoints_.size(); ++t) FlushPointRows(tracerPoints_[t], 1, layers);
  const auto lines = [](SubbasinStatistics& statistics) {
    if (statistics.table) statistics.table->WriteLines();
  };
  for (StatisticsLine line : {kQdStatistics, kQiStatistics, kQbStatistics}) lines(statisticsTables_[line]);
  lines(riverInfiltration_.statistics);
  lines(riverExfiltration_.statistics);
  lines(statisticsTables_[kQgStatistics]);
  lines(statisticsTables_[kSb1Statistics]);
  lines(statisticsTables_[kSb2Statistics]);
  lines(glacierResizingStatistics_);
  for (StatisticsLine line : {kRootStatistics, kGwstandStatistics, kGwnStatistics, kInfiltStatistics,
                              kMacroStatistics, kSubstepsStatistics, kInfexStatistics, kPondStatistics,
                              kQdrainStatistics})
    lines(statisticsTables_[line]);
  if (heat_.method > 0) lines(thawDepthStatistics_);
  for (std::size_t t = 1; t < tracers_.size(); ++t) lines(tracers_[t].statistics);
}

// The first call binds the grids behind the other-data columns and sizes the per-layer sums; later
// calls just make room in the three buffers filled by the worker.
void unsatzonmodellklasse::PrepareControlPointRows() {
  if (pointGridsBound_) {
    // The worker adds its rows inside the parallel loop, where no file is
    // written: room for them is made here.
    if (pointEtr_.empty() || !HoldsControlPoint()) return;
    for (PointFile file : {kOtherDataFile, kEtrDetailFile, kInterflowFile}) {
      PointBuffer& buffer = pointBuffers_[file];
      if (buffer.count >= buffer.capacity)
        FlushPointRows(buffer, file == kEtrDetailFile ? 0 : 1,
                       file == kOtherDataFile ? 6 * landuseLayerCount_ + kOtherCellColumns : soilLayerCount_);
    }
    return;
  }
  // Set before the checks, so binding is tried once. If a check fails, pointEtr_ stays empty, and
  // the methods adding point values take that as the sign to do nothing.
  pointGridsBound_ = true;
  if (moduleOn_ == 0 || !HoldsControlPoint() || !rowGrids_) return;
  const int layers = soilLayerCount_;
  pointEtr_.assign(static_cast<std::size_t>(layers) + 1, 0.0);
  pointInterflow_.assign(static_cast<std::size_t>(layers) + 1, 0.0);
  GridPoolEntry* pool = GridPoolArray();
  const auto find = [&](const std::string& name) -> double** {
    const int slot = FindGrid(name, true);
    return slot > 0 ? pool[slot].data : nullptr;
  };
  const RowGrids& g = *rowGrids_;
  // The position in this list is the column number in the file, so the order must match the header
  // in CreateControlPointFiles. Entry 0 is unused because columns count from 1.
  pointOtherGrids_ = {nullptr,
                      g.directflow,
                      g.interflow,
                      nullptr,  // the base flow, from its rate
                      g.feed.infiltration,
                      g.riverInfiltration,
                      g.riverExfiltration,
                      g.recharge,
                      g.capillaryRise,
                      g.percolation,
                      g.feed.macropore,
                      g.drainage,
                      g.feed.pond,
                      g.feed.excess,
                      groundwaterDistance_,
                      groundwaterLevel_,
                      g.root,
                      find("albedo"),
                      find("SurfaceEvaporationResistance")};
  // Six grids per layer in the header's order LAI, VCF, RSC, RSI, ROOT, Z0. Layer 1 takes columns
  // 19 to 24, layer 2 starts at 25. A grid not found is stored as null and written as nodata.
  for (int k = 1; k <= landuseLayerCount_; ++k)
    for (const char* stem : {"leaf_area_index", "vegetation_coverage_degree", "SurfaceCanopyResistance",
                             "SurfaceIntercepResistance", "root_depth", "RoughnessLength"})
      pointOtherGrids_.push_back(find(stem + std::to_string(k)));
}

// Sums evaporation, uptake and interflow over the inner steps of a sub-step. BufferControlPointRow
// then stores the sums as one row.
void unsatzonmodellklasse::AddControlPointStep(const CellStep& step, const soilfeed::ColumnFeed& feed) {
  if (pointEtr_.empty()) return;
  const int layers = soilLayerCount_;
  // The first inner step clears the sums of the previous sub-step, so the row must have been
  // buffered before this happens.
  if (step.innerStep == 1) {
    std::fill(pointEtr_.begin(), pointEtr_.end(), 0.0);
    std::fill(pointInterflow_.begin(), pointInterflow_.end(), 0.0);
  }
  // Soil evaporation in column 0, the land-use layers' uptake per layer.
  const double* evaporation = feed.Evaporation();
  for (int j = 1; j <= layers; ++j) pointEtr_[0] += evaporation[j];
  for (int l = 1; l <= landuseLayerCount_; ++l) {
    const double* uptake = feed.LayerUptake(l);
    for (int j = 1; j <= layers; ++j) pointEtr_[static_cast<std::size_t>(j)] += uptake[j];
  }
  // Turns the interflow rate into mm over the inner step: a rate of 1e-8 over 3600 seconds gives
  // 0.036. Evaporation and uptake above are added as they are, without this factor.
  const double f = step.dt * 1000.0;
  for (int j = 1; j <= layers; ++j) pointInterflow_[static_cast<std::size_t>(j)] += step.soil->interflow[j] * f;
}

void unsatzonmodellklasse::BufferControlPointRow(const CellStep& step) {
  if (pointEtr_.empty()) return;
  // The rate of the inner steps as mm of the sub-step.
  const double baseflowMm = baseflow_[step.row][step.column] * step.dt * step.innerSteps * 1000.0;
  if (!HoldsControlPoint()) {
    // Computed here for the point's owner, which writes the rows.
    carriedPointBaseflow_ = baseflowMm;
    carriedPointComputed_ = true;
    return;
  }
  BufferControlPointRows(step.row, step.column, *step.date, baseflowMm);
}

// Adds one row each to the other-data, evapotranspiration and interflow buffers. They are not
// flushed here; PrepareControlPointRows and BufferSubStepPointRows keep them within capacity.
void unsatzonmodellklasse::BufferControlPointRows(int r, int c, const StepDate& date, double baseflowMm) {
  PointBuffer& other = pointBuffers_[kOtherDataFile];
  double* values = AddRow(other, date);
  for (std::size_t k = 1; k < pointOtherGrids_.size(); ++k)
    values[k] = pointOtherGrids_[k] != nullptr ? pointOtherGrids_[k][r][c] : nodata_;
  // Has to follow the loop, which puts nodata in this column because its grid pointer is null.
  values[kOtherBaseflowColumn] = baseflowMm;
  PointBuffer& etr = pointBuffers_[kEtrDetailFile];
  std::copy(pointEtr_.begin(), pointEtr_.end(), AddRow(etr, date));
  PointBuffer& interflow = pointBuffers_[kInterflowFile];
  // Both sides start at 1 so that layer j lands in column j. Column 0 is left unset, and the
  // interflow file is written from column 1 on.
  std::copy(pointInterflow_.begin() + 1, pointInterflow_.end(), AddRow(interflow, date) + 1);
}

// Adds the sub-step's flux, water content, head and, with heat transfer, temperature profiles,
// then writes out each full buffer. The three buffers filled by the worker are checked here too.
void unsatzonmodellklasse::BufferSubStepPointRows(const StepDate& date) {
  if (controlRow_ < 1 || !HoldsControlPoint() || !rowGrids_) return;
  const int r = controlRow_, c = controlColumn_;
  const int layers = soilLayerCount_;
  const auto addLayers = [&](PointBuffer& buffer, const double* column) {
    double* values = AddRow(buffer, date);
    for (int j = 1; j <= layers; ++j) values[j] = column[j];
  };
  addLayers(pointBuffers_[kQbottomFile], rowGrids_->downwardFlux[r][c]);
  addLayers(pointBuffers_[kThetaFile], theta_[r][c]);
  addLayers(pointBuffers_[kHhydFile], hydraulicHeads_[r][c]);
  const bool temperatures = heat_.on > 0 && heat_.method > 0 && soilTemperature_ != nullptr;
  if (temperatures) addLayers(temperaturePoint_, soilTemperature_[r][c]);

  const auto flushFull = [&](PointBuffer& buffer, int first, int last) {
    // A capacity of 0 marks a buffer that was not allocated, which is passed over.
    if (buffer.capacity > 0 && buffer.count >= buffer.capacity) FlushPointRows(buffer, first, last);
  };
  flushFull(pointBuffers_[kQbottomFile], 1, layers);
  flushFull(pointBuffers_[kThetaFile], 1, layers);
  flushFull(pointBuffers_[kHhydFile], 1, layers);
  if (temperatures) flushFull(temperaturePoint_, 1, layers);
  flushFull(pointBuffers_[kOtherDataFile], 1, 6 * landuseLayerCount_ + kOtherCellColumns);
  flushFull(pointBuffers_[kEtrDetailFile], 0, layers);
  flushFull(pointBuffers_[kInterflowFile], 1, layers);

  if (tracerPoints_.empty()) return;
  const std::int32_t entry = EntryIndexOf(rowGrids_->soilTypes[r][c], std::max(soilTable_[0].code, 0));
  for (std::size_t t = 1; t < tracerPoints_.size() && t < tracers_.size(); ++t) {
    PointBuffer& buffer = tracerPoints_[t];
    const double* amounts = tracers_[t].storage != nullptr ? tracers_[t].storage[r][c] : nullptr;
    // Tracers without a storage grid or without an allocated buffer get no row.
    if (amounts == nullptr || buffer.capacity == 0) continue;
    double* values = AddRow(buffer, date);
    const bool concentrations = tracerDescriptors_[t].evaporating == 1;
    for (int j = 1; j <= layers; ++j) {
      const auto k = static_cast<std::size_t>(j);
      const double theta = theta_[r][c][j];
      // Evaporating tracers are written as stored. For the others the amount is divided by the
      // layer's water in mm: 0.1 m thickness at a content of 0.3 holds 30 mm, so an amount of 60
      // gives 2. A nearly dry layer or an unknown soil gets the fixed large value, which avoids
      // dividing by almost nothing.
      if (concentrations)
        values[k] = amounts[j];
      else if (entry != 0 && theta > kLeastWater)
        values[k] = amounts[j] / (1000.0 * soilTable_[entry].thickness[k] * theta);
      else
        values[k] = kDryLayerConcentration;
    }
    flushFull(buffer, 1, layers);
  }
}
