// The zone grid of the control-file object: its header, which sets the model
// domain, and the ranking of its zone codes that every component uses.
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "control/defltuzr.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridfile.h"
#include "framework/gridpool.h"

namespace {

// Binary headers are told apart by their nodata value.
constexpr double kBinaryHeaderNodata = -9999.0;
constexpr int kHeaderValues = 12;

// SIGINT is ignored while the file is open; the default action follows.
struct SigintIgnoredWhileOpen {
  SigintIgnoredWhileOpen() { std::signal(SIGINT, SIG_IGN); }
  ~SigintIgnoredWhileOpen() { RestoreCtrlCHandler(); }
};

static_assert(sizeof(ColumnRange) == 2 * sizeof(std::int32_t), "row pairs travel as two ints");

}  // namespace

void defaultini::ReadZoneGridHeader(std::int32_t& ncols, std::int32_t& nrows, double& xllcorner,
                                    double& yllcorner, double& cellsize, double& nodata) {
  const std::string name = PoolFileName(1);
  SigintIgnoredWhileOpen sigint;
  CFile file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    log_ << "FATAL: error opening " << name << "[end-entry]";
    throw 21;
  }
  std::FILE* in = file.get();
  double values[kHeaderValues + 1] = {};
  double valueBytes = kMinAsciiGridValueBytes;
  char magic[4] = {};
  const bool ascii = std::fread(magic, 1, 4, in) == 4 && std::memcmp(magic, "ncol", 4) == 0;
  std::rewind(in);
  if (ascii) {
    for (int i = 1; i <= 6; ++i)
      if (std::fscanf(in, "%*s%lf", &values[i]) != 1) {
        log_ << "FATAL: error reading " << name << "[end-entry]";
        throw 22;
      }
  } else if (std::fread(&values[1], sizeof(double), kHeaderValues, in) == kHeaderValues &&
             values[6] == kBinaryHeaderNodata) {
    // Read once more from the start, as the binary reader does.
    std::rewind(in);
    valueBytes = sizeof(double);
    if (std::fread(&values[1], sizeof(double), kHeaderValues, in) != kHeaderValues) {
      log_ << "FATAL: error reading double value from the header of " << name << "[end-entry]";
      throw 22;
    }
  } else {
    std::rewind(in);
    float singles[6] = {};
    if (std::fread(singles, sizeof(float), 6, in) != 6 || singles[5] != static_cast<float>(kBinaryHeaderNodata)) {
      log_ << "FATAL: could not recognise file format (ascii, float or double) for " << name << "[end-entry]";
      throw 22;
    }
    std::rewind(in);
    for (int i = 1; i <= kHeaderValues; ++i) {
      float value = 0.0f;
      if (std::fread(&value, sizeof(float), 1, in) != 1) {
        log_ << "FATAL: error reading double value #" << i << " from the header of " << name << "[end-entry]";
        throw 22;
      }
      values[i] = value;
    }
    valueBytes = sizeof(float);
  }
  // The header sizes the domain and so every grid of the run: it must fit
  // the int sides and describe no more cells than the file holds.
  const double columns = std::floor(values[1]);
  const double rows = std::floor(values[2]);
  const auto fitsInt = [](double side) { return side >= INT32_MIN && side <= INT32_MAX; };
  // An empty or negative domain, or one without a positive finite cell size,
  // would size every grid of the run from garbage.
  if (!fitsInt(columns) || !fitsInt(rows) || columns < 1 || rows < 1 || !(values[5] > 0.0) ||
      !std::isfinite(values[5]) || !FileCanHoldValues(in, columns * rows, valueBytes)) {
    log_ << "FATAL: invalid grid header in " << name << ": ncols " << values[1] << ", nrows " << values[2]
         << ", cellsize " << values[5] << "[end-entry]";
    throw 22;
  }
  // A NaN nodata value makes every cell a zone cell and no cell a valid one.
  if (!std::isfinite(values[3]) || !std::isfinite(values[4]) || !std::isfinite(values[6])) {
    log_ << "FATAL: invalid grid header in " << name << ": xllcorner " << values[3] << ", yllcorner " << values[4]
         << ", nodata " << values[6] << "[end-entry]";
    throw 22;
  }
  ncols = static_cast<std::int32_t>(std::floor(values[1]));
  nrows = static_cast<std::int32_t>(std::floor(values[2]));
  xllcorner = values[3];
  yllcorner = values[4];
  cellsize = values[5];
  nodata = values[6];
  if (std::fclose(file.release()) != 0) {
    log_ << "FATAL: error closing grid " << name << "[end-entry]";
    throw 23;
  }
}

void defaultini::RankZones(GridPoolEntry* pool, double** weightGrid, std::int32_t ncols, std::int32_t nrows,
                           double nodata) {
  const bool root = exchange::Rank() == 0;
  rowColumnRangeStore_.assign(static_cast<std::size_t>(std::max(nrows, 0)) + 1, ColumnRange{});
  ZoneGridInput input;
  input.kind = ZoneRankingKind::kModelZones;
  input.nrows = nrows;
  input.ncols = ncols;
  input.nodata = nodata;
  input.relCellArea = weightGrid;
  input.cellsize = cellsize_;
  input.fileName = pool[1].fileName.value_or(std::string());
  input.moduleName = controlFileName_;
  if (root) {
    double** zone = pool[1].data;
    if (zone == nullptr) {
      log_ << "FATAL: the zone grid " << input.fileName << " is not loaded" << "[end-entry]";
      throw 1;
    }
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (zone[r][c] == nodata) continue;
        ColumnRange& range = rowColumnRangeStore_[static_cast<std::size_t>(r)];
        if (range.first == 0) range.first = c;
        range.last = c;
      }
    input.data = zone;
    input.columnRange = rowColumnRangeStore_.data();
  }
  ZoneRanking ranking = RankZoneGrid(log_, input);

  zoneCount_ = ranking.count;
  maxZoneCode_ = ranking.highestCode;
  zoneTableOwner_ = std::shared_ptr<ZoneRecord>(ranking.table.release(), std::default_delete<ZoneRecord[]>());
  zoneTable_ = zoneTableOwner_.get();
  zoneIndexStore_.assign(ranking.index.get(), ranking.index.get() + maxZoneCode_ + 1);
  zoneIndexByCode_ = zoneIndexStore_.data();

  if (exchange::Size() > 1) {
    exchange::Broadcast(&rowColumnRangeStore_[0].first, 2 * (nrows + 1));
    // Cell loops over the table then visit only the process's own rows.
    if (!root)
      for (int r = 0; r <= nrows; ++r)
        if (r < firstOwnRow_ || r > lastOwnRow_) rowColumnRangeStore_[static_cast<std::size_t>(r)] = ColumnRange{};
  }
  rowColumnRange_ = rowColumnRangeStore_.data();
}
