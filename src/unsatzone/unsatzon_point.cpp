// The control point's files: every sub-step's profile of one cell, buffered
// in about 2 MB per file and appended in blocks.

#include <csignal>
#include <cstdio>
#include <string>

#include "framework/diaglog.h"
#include "framework/gridfile.h"
#include "unsatzone/unsatzon.h"

namespace {

constexpr int kPointBufferBytes = 2097152;

}  // namespace

void unsatzonmodellklasse::PointBuffer::Allocate(int valueCount) {
  const int rowBytes = 8 * (valueCount + 4);
  capacity = rowBytes > kPointBufferBytes ? 1 : kPointBufferBytes / rowBytes;
  count = 0;
  dates.assign(static_cast<std::size_t>(capacity) + 1, {});
  values.assign(static_cast<std::size_t>(capacity) + 1, std::vector<double>(static_cast<std::size_t>(valueCount)));
}

bool unsatzonmodellklasse::HoldsControlPoint() const {
  const int r = controlRow_, c = controlColumn_;
  if (r < 1 || r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_) return false;
  return processRegionGrid_ == nullptr || static_cast<int>(processRegionGrid_[r][c]) == processNumber_;
}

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
    f.buffer.Allocate(f.firstIndex < 0 ? 6 * landuseLayerCount_ + 19 : layers + 1);
    char title[200];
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
    if (file == nullptr || std::fclose(file) != 0 || !written) {
      log_ << f.failure << "[end-entry]";
      throw 62;
    }
  }
}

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
    std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(date[0]), static_cast<long>(date[1]),
                 static_cast<long>(date[2]), static_cast<long>(date[3]));
    const std::vector<double>& values = buffer.values[static_cast<std::size_t>(row)];
    for (int k = first; k <= last; ++k) std::fprintf(file, "\t%g", values[static_cast<std::size_t>(k)]);
    std::fputc('\n', file);
  }
  if (std::fclose(file) != 0) {
    log_ << "FATAL: \nerror writing file " << buffer.fileName << "[end-entry]";
    throw 65;
  }
  log_ << "(" << 8 * (soilLayerCount_ + 4) * buffer.count << " of " << kPointBufferBytes << " buffer-bytes)"
       << "[end-entry]";
  buffer.count = 0;
}

void unsatzonmodellklasse::FlushPointRows(PointBuffer& buffer, int first, int last) {
  if (buffer.count > 0) WritePointRows(buffer, first, last);
}

void unsatzonmodellklasse::WriteControlPointRows() {
  if (moduleOn_ == 0) return;
  if (HoldsControlPoint()) {
    const int layers = soilLayerCount_;
    FlushPointRows(pointBuffers_[kQbottomFile], 1, layers);
    FlushPointRows(pointBuffers_[kThetaFile], 1, layers);
    FlushPointRows(pointBuffers_[kHhydFile], 1, layers);
    FlushPointRows(pointBuffers_[kOtherDataFile], 1, 6 * landuseLayerCount_ + 18);
    FlushPointRows(pointBuffers_[kEtrDetailFile], 0, layers);
    FlushPointRows(pointBuffers_[kInterflowFile], 1, layers);
    if (heat_.on > 0) FlushPointRows(temperaturePoint_, 1, layers);
    for (std::size_t t = 1; t < tracerPoints_.size(); ++t) FlushPointRows(tracerPoints_[t], 1, layers);
  }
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
