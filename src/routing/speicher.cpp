/*
 * Keeps the water volume and tracer concentrations of one reservoir and, where it is a lake on the
 * model grid, converts between that volume and the ponding of the lake's cells. The context has to
 * be set first, then the "SP" entry gives the start values, and the lake table is built from the
 * elevation and ponding grids. Shared by nearly all steps is content_, with the volume in element
 * 0 and the concentrations behind it: the lake is spread from it or summed back into it. Result
 * rows are buffered and go to the output file in blocks. Fatal errors are thrown as integer codes.
 */
#include "routing/speicher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "routing/abfluss_describe.h"

namespace {

constexpr std::int32_t kMaxTracers = 9;
constexpr std::int32_t kOutputBufferBytes = 2097152;
// Eight leading values (five for the date, then level, area and volume) plus the 27 accounts
// before the tracers; it is also the index of the first tracer in a row.
constexpr std::int32_t kFixedRowValues = 35;
// Accounts of the row before the tracers; the rest follow them.
constexpr std::size_t kAccountsBeforeTracers = 27;
constexpr double kTopTolerance = 0.01;  // m
constexpr double kMaxLakeLevels = 2147483647.0;

// What an "SP" entry may hold: volumes and areas no lake on earth exceeds
// tenfold, a sub-step of the balance from a tenth of a second (the steps of
// the balance are counted by it) to a year.
constexpr InputRange<double> kStartVolume{"V0", 0.0, 1e15};
constexpr InputRange<double> kSurfaceArea{"A0", 0.0, 1e13};
constexpr InputRange<double> kStartLevel{"W0", -HUGE_VAL, HUGE_VAL};
constexpr InputRange<double> kStartConcentration{"C0", -HUGE_VAL, HUGE_VAL};
constexpr InputRange<double> kShortestSubStep{"dTmin", 0.1, 31622400.0};

// Reads the value behind key and the next "=" in entry; false without key.
bool SeekValue(DescriptionStream& entry, const char* key) {
  // Starting from the top for each key lets the keys of an entry stand in any order.
  entry.Rewind();
  return entry.SkipPast(key) && entry.SkipPast("=");
}

}  // namespace

// Names starting with "/" or "~" are kept as they are. The parts are joined without a separator,
// so the directory has to end in one: "out/" and "sp1.dat" give "out/sp1.dat".
void SP_class::PrefixOutputPath(const std::string& directory, std::string& name) const {
  if (directory.empty() || name.empty() || name[0] == '/' || name[0] == '~') return;
  name = directory + name;
}

// Slot 0 stands for the water and slots 1..T for the tracers. The concentration grids are reset to
// null here, so they have to be bound after this call; a tracer whose grid is null is passed over
// in the lake sums and spreads.
void SP_class::InitSpeicher(const SpeicherContext& context) {
  context_ = context;
  minuteColumn_ = context.dtMinutes >= 1.0 && context.dtMinutes <= 59.0;
  const std::size_t slots = static_cast<std::size_t>(context.tracerCount) + 1;
  content_.assign(slots, 0.0);
  grids_.concentrations.assign(slots, nullptr);
}

// Never returns: the code is thrown even without a log, so the lines after a failed check can rely
// on the value having been read.
void SP_class::Fail(const std::string& message, int code) const {
  if (context_.log != nullptr) *context_.log << message.c_str() << "[end-entry]";
  throw code;
}

// Needs the context of InitSpeicher for the tracer count and the output directory. "file", "V0"
// and "C0" are required and end with code 35 when missing; "A0" and "W0" default to 0, "dTmin" to
// 60 and "UseRunningAvg" to 0.
void SP_class::ReadSpeicherParams(std::int32_t number, const DescriptionStream& description) {
  number_ = number;
  // The entry's own text: a key of a later entry must not stand in for a
  // missing one.
  const std::string& text = description.Text();
  // The position is capped at the text length because substr throws for a start beyond the end.
  const std::size_t from = std::min(description.Position(), text.size());
  const std::size_t next = text.find("SP", from);
  DescriptionStream entry(text.substr(from, next == std::string::npos ? std::string::npos : next - from));
  const std::string missing = "FATAL: for reservoir " + std::to_string(number) + ": no \"";

  if (!SeekValue(entry, "file") || !entry.ReadWord(outputFile_)) Fail(missing + "file =\" found!", 35);
  PrefixOutputPath(context_.outputDirectory, outputFile_);
  double v0 = 0.0;
  if (!SeekValue(entry, "V0") || !entry.ReadReal(v0)) Fail(missing + "V0 =\" found!", 35);
  area_ = 0.0;
  if (SeekValue(entry, "A0")) entry.ReadReal(area_);
  level_ = 0.0;
  if (SeekValue(entry, "W0")) entry.ReadReal(level_);

  // Up to nine numbers; a shorter list ends at the first word that is none.
  std::vector<double> c0;
  const bool c0Given = SeekValue(entry, "C0");
  double c = 0.0;
  while (c0Given && static_cast<std::int32_t>(c0.size()) < kMaxTracers && entry.ReadReal(c)) c0.push_back(c);
  // "C0" is required even without tracers. A longer list is accepted: with two tracers and three
  // numbers, the third is range-checked but not stored. More than nine tracers can never be
  // satisfied, as reading stops at nine.
  if (!c0Given || static_cast<std::int32_t>(c0.size()) < context_.tracerCount) Fail(missing + "C0 =\" found!", 35);
  content_.assign(static_cast<std::size_t>(context_.tracerCount) + 1, 0.0);
  content_[0] = v0;
  for (std::int32_t k = 1; k <= context_.tracerCount; ++k) content_[static_cast<std::size_t>(k)] = c0[k - 1];

  dTmin_ = 60.0;
  if (SeekValue(entry, "dTmin")) entry.ReadReal(dTmin_);
  const std::string where = "routing description of subbasin " + std::to_string(context_.subbasinCode) +
                            ", reservoir " + std::to_string(number);
  const auto require = [&](const InputRange<double>& range, double value) {
    if (context_.log != nullptr) RequireInRange(*context_.log, context_.controlFileName, where, range, value, 35);
    else if (!range.Holds(value)) throw 35;
  };
  require(kStartVolume, v0);
  require(kSurfaceArea, area_);
  require(kStartLevel, level_);
  // Every concentration given, also those beyond the tracer count.
  for (const double concentration : c0) require(kStartConcentration, concentration);
  require(kShortestSubStep, dTmin_);
  runningAverageHours_ = 0;
  if (SeekValue(entry, "UseRunningAvg")) entry.ReadInt(runningAverageHours_);

  // The rows of the buffer are counted without the accounts after the
  // tracers, as before those were booked.
  const std::int32_t rowLength = context_.tracerCount + kFixedRowValues;
  // With two tracers a row counts 37 values or 296 bytes, so 2097152 / 296 gives 7084 rows.
  outputRows_ = std::max(1, kOutputBufferBytes / (8 * rowLength));
  const auto rowValues = static_cast<std::size_t>(rowLength) + kAccountValues - kAccountsBeforeTracers;
  // One row more than outputRows_, as the rows are used from index 1 and row 0 stays empty.
  rows_.assign(static_cast<std::size_t>(outputRows_) + 1, std::vector<double>(rowValues, 0.0));
  rowsUsed_ = 0;
  valuesPerRow_ = 0;
}

bool SP_class::IsLakeCell(std::int32_t row, std::int32_t column) const {
  return grids_.lakeCodes[row][column] == static_cast<double>(number_);
}

// Finds the smallest box around the lake and checks that all its cells share one top height and
// lie in the reservoir's own subbasin. Failures throw 213 for the height, and 224 for a foreign
// subbasin or a lake without cells.
void SP_class::ScanLakeBox() {
  const SpeicherContext& c = context_;
  // The box starts inside out, so the first lake cell sets all four edges through min and max.
  box_ = Box{c.rows + 1, 0, c.columns + 1, 0};
  // An unknown own subbasin gives -1 and a cell code out of range -2, so two invalid codes are not
  // taken for the same subbasin.
  const std::int32_t ownIndex =
      c.subbasinCode >= 0 && c.subbasinCode <= c.maxZoneCode ? c.zoneIndexByCode[c.subbasinCode] : -1;
  bool first = true;
  double referenceTop = 0.0;
  for (std::int32_t i = 1; i <= c.rows; ++i) {
    const ColumnRange held = ColumnsOf(c.rowColumnRange, i, c.columns);
    for (std::int32_t j = held.first; j <= held.last; ++j) {
      const double zone = grids_.zones[i][j];
      if (zone == c.nodata || !IsLakeCell(i, j)) continue;
      // The ponding limit is in mm, the elevation in m: 2000 mm on 450.5 m gives a top of 452.5 m.
      // A NaN top passes the comparison below, as it compares false; BuildLakeTable refuses it
      // later.
      const double top = grids_.maxPonding[i][j] / 1000.0 + grids_.elevation[i][j];
      if (first) {
        referenceTop = top;
        first = false;
      } else if (std::fabs(top - referenceTop) > kTopTolerance) {
        *c.log << "FATAL: \n============== ERROR ====================\n" << "Error in initialization for lake "
               << number_ << "." << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
               << "Value at row " << i << ", col " << j << " is " << grids_.elevation[i][j] << "\n"
               << "but first value of dhm for this lake was " << referenceTop << "\n"
               << "\n\n=======================================\n" << "[end-entry]";
        throw 213;
      }
      const double code = std::trunc(zone);
      const std::int32_t index = code >= 0.0 && code <= static_cast<double>(c.maxZoneCode)
                                     ? c.zoneIndexByCode[static_cast<std::int32_t>(code)]
                                     : -2;
      if (index != ownIndex) {
        *c.log << "FATAL:  error in routing description or LAKE grid:\n" << " Lake " << number_
               << " must be located completely within subbasin " << c.subbasinCode << "." << "[end-entry]";
        throw 224;
      }
      box_.firstRow = std::min(box_.firstRow, i);
      box_.lastRow = std::max(box_.lastRow, i);
      box_.firstColumn = std::min(box_.firstColumn, j);
      box_.lastColumn = std::max(box_.lastColumn, j);
    }
  }
  if (first) {
    // An empty box would give a table of negative size.
    *c.log << "FATAL:  error in routing description or LAKE grid:\n" << " Lake " << number_
           << " has no cell in the LAKE grid (no cell carries the number " << number_ << ")." << "[end-entry]";
    throw 224;
  }
  if (box_.lastColumn == 0) box_.lastColumn = box_.firstColumn;
  if (box_.lastRow == 0) box_.lastRow = box_.firstRow;
}

// The cells are listed row by row, and wet_ uses the same indices, so the two have to keep equal
// length and order.
void SP_class::ListLakeCells() {
  lakeCells_.clear();
  const std::int32_t lastRow = std::min(box_.lastRow, context_.rows);
  for (std::int32_t i = box_.firstRow; i <= lastRow; ++i)
    for (std::int32_t j = box_.firstColumn; j <= box_.lastColumn; ++j)
      if (IsLakeCell(i, j)) lakeCells_.push_back({i, j, LakeShare(i, j)});
  // Covered cells are known again after the next spread.
  if (wet_.size() != lakeCells_.size()) wet_.clear();
}

// The part of a cell that belongs to the lake: 0.3 glaciated leaves 0.7. A value of 0 or less, 1
// or more, or NaN gives 1, so the share is never 0 and FlatLevel can divide by the area of any
// covered cell.
double SP_class::LakeShare(std::int32_t row, std::int32_t column) const {
  if (grids_.glacierShares == nullptr) return 1.0;
  const double glaciated = grids_.glacierShares[row][column];
  return glaciated > 0.0 && glaciated < 1.0 ? 1.0 - glaciated : 1.0;
}

// Returns true when a share differs from before. The volumes in the table were summed with the old
// shares and are not refilled here, so they no longer fit the cells until FillTableVolumes runs.
bool SP_class::UpdateLakeShares() {
  if (grids_.glacierShares == nullptr) return false;
  bool changed = false;
  for (LakeCell& cell : lakeCells_) {
    const double share = LakeShare(cell.row, cell.column);
    changed = changed || share != cell.share;
    cell.share = share;
  }
  return changed;
}

void SP_class::FillTableVolumes() {
  const double cellArea = context_.cellSize * context_.cellSize;
  // Each level's volume sums over the lake's cells alone, not over a box
  // that can span the whole grid.
  for (std::size_t e = 0; e + 1 < levels_.size(); ++e) {
    double sum = 0.0;
    for (const LakeCell& cell : lakeCells_) {
      const double elevation = grids_.elevation[cell.row][cell.column];
      if (elevation < levels_[e]) sum += cell.share * cellArea * (levels_[e] - elevation);
    }
    volumes_[e] = sum;
  }
}

void SP_class::BuildLakeTable() {
  if (context_.lakeSwitch == 0) return;
  ScanLakeBox();
  ListLakeCells();
  double bottom = 9999.0, top = 0.0;
  std::int32_t badRow = 0, badColumn = 0;  // first cell whose top is not a number
  for (const auto [i, j, share] : lakeCells_) {
    const double cellTop = grids_.maxPonding[i][j] / 1000.0 + grids_.elevation[i][j];
    if (!std::isfinite(cellTop) && badRow == 0) {
      badRow = i;
      badColumn = j;
    }
    bottom = std::min(bottom, grids_.elevation[i][j]);
    top = std::max(top, cellTop);
  }

  // Depth the table has to cover, in m, from the highest cell top to the lowest cell bottom.
  const double f = top - bottom;
  // An absurd DEM or MAXPOND (inf, nan, thousands of km) gives level counts
  // beyond any table; the deep part is the one that grows.
  if (badRow != 0 || !(f > -kMaxLakeLevels * 0.01 && f - 14.0 < kMaxLakeLevels * 0.05)) {
    DiagnosticsLog& log = *context_.log;
    log << "FATAL: \n============== ERROR ====================\n" << "Error in initialization for lake " << number_
        << ".";
    if (badRow != 0)
      log << "DEM + MAXPOND at row " << badRow << ", col " << badColumn << " is " << grids_.elevation[badRow][badColumn]
          << " + " << grids_.maxPonding[badRow][badColumn] << " mm, not a finite number\n";
    else
      log << "Its top (DEM + MAXPOND) lies " << f << " m above its lowest DEM value; no waterlevel-volume table "
          << "can hold so many levels\n";
    log << "\n\n=======================================\n" << "[end-entry]";
    throw 213;
  }
  // The levels fall from the top in steps of 1 cm over the first 4 m, 2 cm over the next 10 m and
  // 5 cm below that. A depth of 15 m gives 400 + 500 + 20 levels, plus the bottom: 921 entries.
  std::int64_t g1 = 0, g2 = 0, g3 = 0;
  double d1 = 4.0, d2 = 10.0;
  if (f >= 14.0) {
    g1 = 400;
    g2 = 500;
    g3 = static_cast<std::int64_t>(std::ceil((f - 14.0) / 0.05));
  } else if (f >= 4.0) {
    // For a depth of 5 m the second part shrinks to 50 levels, which makes 451 entries with the
    // bottom.
    g1 = 400;
    g2 = static_cast<std::int64_t>(std::trunc((f - 4.0) / 0.02));
    d2 = f - 4.0;
  } else {
    // At least one level besides the bottom, even for a depth of 0, because Interpolate needs two
    // entries.
    g1 = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(f / 0.01)));
    d1 = f;
  }
  const std::int64_t m = g1 + g2 + g3 + 1;
  levels_.assign(static_cast<std::size_t>(m), 0.0);
  volumes_.assign(static_cast<std::size_t>(m), 0.0);
  for (std::int64_t i = 0; i < g1; ++i) levels_[i] = top - 0.01 * static_cast<double>(i);
  for (std::int64_t i = 0; i < g2; ++i) levels_[g1 + i] = top - d1 - 0.02 * static_cast<double>(i);
  for (std::int64_t i = 0; i < g3; ++i) levels_[g1 + g2 + i] = top - d1 - d2 - 0.05 * static_cast<double>(i);
  // The lowest level is set to the exact bottom rather than counted down, so the last interval can
  // differ in width from the others.
  levels_[m - 1] = bottom;
  FillTableVolumes();
  WriteLakeTable();
}

void SP_class::WriteLakeTable() const {
  char name[32];
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", number_);
  std::ofstream file(name, std::ios::trunc);
  if (file) {
    file << "waterlevel-volume-table lake " << number_ << "\n" << "Level[m a.s.l.]\tVolume[m^3]\n";
    for (std::size_t e = 0; e < levels_.size(); ++e) file << levels_[e] << "\t" << volumes_[e] << "\n";
    // Flushing before the check brings a failed write into the stream state, so the error below
    // covers a full disk as well as a failed open.
    file.flush();
  }
  if (!file) {
    *context_.log << "FATAL: error opening " << name << " for writing the waterlevel-volume-relation to disk."
                  << "[end-entry]";
    throw 225;
  }
}

namespace {

// x looked up in the falling table xs, answered from ys.
double Interpolate(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  const std::size_t m = xs.size();
  // Starting at 1 guarantees a left neighbour. Values outside the table are extended along its
  // first or last interval. For xs 12, 11, 10 with ys 300, 100, 0, x = 11.5 lies in the first
  // interval and gives 0.5 * 100 + 0.5 * 300 = 200.
  std::size_t k = 1;
  while (k < m && xs[k] > x) ++k;
  if (k == m) k = m - 1;
  const double width = xs[k - 1] - xs[k];
  if (width == 0.0) return ys[k];  // a zero-depth lake
  return ((xs[k - 1] - x) * ys[k] + (x - xs[k]) * ys[k - 1]) / width;
}

}  // namespace

// The volumes fall along the table together with the levels, so the same lookup serves both
// directions with the two columns exchanged.
double SP_class::VolumeToLevel(double volume) const {
  return LakeOn() ? Interpolate(volumes_, levels_, volume) : 0.0;
}

double SP_class::LevelToVolume(double level) const {
  return LakeOn() ? Interpolate(levels_, volumes_, level) : 0.0;
}

// Returns the number of cells with water; out needs T + 1 elements and receives the volume in m3,
// then the mean concentrations. With the lake off, out is left untouched.
double SP_class::SumLakeStorage(double* out) const {
  if (!LakeOn()) return 0.0;
  const std::int32_t n = context_.tracerCount;
  std::fill(out, out + n + 1, 0.0);
  const double cellArea = context_.cellSize * context_.cellSize;
  double wet = 0.0;
  for (const auto [i, j, share] : lakeCells_) {
    const double p = grids_.ponding[i][j];
    if (p <= 0.0) continue;
    // Depth in m times the lake's part of the cell: 500 mm on a 100 m cell with share 0.7 is 0.5 *
    // 7000 = 3500 m3.
    const double v = p / 1000.0 * (share * cellArea);
    out[0] += v;
    for (std::int32_t k = 1; k <= n; ++k)
      if (grids_.concentrations[k] != nullptr) out[k] += v * grids_.concentrations[k][i][j];
    wet += 1.0;
  }
  // Until here out[k] is a sum of volume times concentration; dividing by the volume makes it a
  // mean, and an empty lake gets 0.
  for (std::int32_t k = 1; k <= n; ++k) out[k] = out[0] > 0.0 ? out[k] / out[0] : 0.0;
  return wet;
}

// The table's level for a volume is exact only while no cell's bottom lies
// between its two entries; the water spread over the cells would then not be
// the volume. Newton steps on the cells' own volume, which is convex and
// piecewise linear in the level, end where it is.
double SP_class::FlatLevel(double volume) const {
  double level = VolumeToLevel(volume);
  if (!(volume > 0.0)) return level;
  const double cellArea = context_.cellSize * context_.cellSize;
  constexpr int kMaxSteps = 100;
  // For cells of 10000 m2 at 10 m and 11 m and a volume of 5000 m3, a start at 11.5 holds 20000 m3
  // and steps to 10.75, which holds 7500 and steps to 10.5, where the volume fits. The cap ends
  // the search should rounding keep the level moving.
  for (int step = 0; step < kMaxSteps; ++step) {
    double held = 0.0, area = 0.0;
    for (const auto [i, j, share] : lakeCells_) {
      if (!(level > grids_.elevation[i][j])) continue;
      held += (level - grids_.elevation[i][j]) * (share * cellArea);
      area += share * cellArea;
    }
    if (area == 0.0) {
      // Below every cell: start again on the lowest one.
      double bottom = std::numeric_limits<double>::max(), lowest = 1.0;
      for (const auto [i, j, share] : lakeCells_)
        if (grids_.elevation[i][j] < bottom) {
          bottom = grids_.elevation[i][j];
          lowest = share;
        }
      if (bottom == std::numeric_limits<double>::max()) return level;
      // Putting the whole volume on one cell gives a level at or above the flat one, so the next
      // pass finds at least one covered cell.
      level = bottom + volume / (lowest * cellArea);
      continue;
    }
    const double next = level + (volume - held) / area;
    if (next == level) break;
    level = next;
  }
  return level;
}

// Spreads the volume as a flat water surface and returns the number of covered cells. The
// concentrations come from content_, which has to be current before the call; content_[0] itself
// is neither read nor changed. Cells left dry get ponding and concentrations of 0, so no water of
// an earlier spread remains.
std::int32_t SP_class::SetLakeFromVolume(double volume) {
  if (!LakeOn()) return 0;
  level_ = FlatLevel(volume);
  const std::int32_t n = context_.tracerCount;
  std::int32_t wet = 0;
  wet_.resize(lakeCells_.size());
  for (std::size_t cell = 0; cell < lakeCells_.size(); ++cell) {
    const auto [i, j, share] = lakeCells_[cell];
    const bool covered = level_ > grids_.elevation[i][j];
    wet_[cell] = covered ? 1 : 0;
    grids_.ponding[i][j] = covered ? (level_ - grids_.elevation[i][j]) * 1000.0 : 0.0;
    for (std::int32_t k = 1; k <= n; ++k)
      if (grids_.concentrations[k] != nullptr) grids_.concentrations[k][i][j] = covered ? content_[k] : 0.0;
    if (covered) ++wet;
  }
  return wet;
}

// The way back from SetLakeFromVolume: volume and concentrations in content_ are replaced by what
// the cells now hold. With the lake off, content_ stays as it is.
void SP_class::VolumeFromLakeGrid() {
  if (!LakeOn()) return;
  std::vector<double> sums(static_cast<std::size_t>(context_.tracerCount) + 1, 0.0);
  SumLakeStorage(sums.data());
  content_ = sums;
}

// The weights count by size alone, so the sign of a flow direction does not matter: concentrations
// 2 and 6 with weights -3 and 1 give (6 + 6) / 4 = 3. Two zero weights give 0.
double SP_class::MixByWeights(double c1, double c2, double w1, double w2) const {
  const double sum = std::fabs(w1) + std::fabs(w2);
  return sum == 0.0 ? 0.0 : (std::fabs(w1) * c1 + std::fabs(w2) * c2) / sum;
}

// Opening with "w" empties a file of an earlier run. The column order has to match the rows that
// WriteSpeicherRow fills, with the spill and assimilation accounts behind the tracers.
void SP_class::OpenSpeicherOutput() {
  std::string columns = "YY\tMM\tDD\tHH";
  if (minuteColumn_) columns += "\tmm";
  columns +=
      "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]"
      "\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]"
      "\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
  for (std::int32_t k = 1; k <= context_.tracerCount; ++k) columns += "\t" + context_.tracers[k].name;
  columns += "\tSpill[m3]\tSpill[mm]\tSpill[m3s]\tAssim[m3]\tAssim[mm]\tAssim[m3s]";
  CFile file(std::fopen(outputFile_.c_str(), "w"));
  if (!file) {
    *context_.log << "FATAL: error opening " << outputFile_ << " for reservoir " << number_ << "[end-entry]";
    throw 37;
  }
  std::fprintf(file.get(), "%s\nreservoir_%d\n%s\n", columns.c_str(), number_, columns.c_str());
}

void SP_class::WriteSpeicherRow(const ModelDate& date) {
  if (rows_.empty()) return;
  // A full buffer is written out first, which sets rowsUsed_ back to 0, so the increment below
  // starts again at row 1.
  if (rowsUsed_ >= outputRows_) FlushSpeicher(1);
  std::vector<double>& row = rows_[static_cast<std::size_t>(++rowsUsed_)];
  row[0] = static_cast<double>(date.year);
  row[1] = static_cast<double>(date.month);
  row[2] = static_cast<double>(date.day);
  row[3] = static_cast<double>(date.hour);
  row[4] = static_cast<double>(date.minute);
  row[5] = context_.lakeSwitch != 0 ? VolumeToLevel(content_[0]) : 0.0;
  row[6] = area_;
  row[7] = content_[0];
  const auto tracersEnd = accounts_.begin() + kAccountsBeforeTracers;
  // The first 27 accounts fill indices 8 to 34, the tracers follow from 35 on, and the remaining
  // accounts close the row, in the order of the header.
  std::copy(accounts_.begin(), tracersEnd, row.begin() + 8);
  for (std::int32_t k = 1; k <= context_.tracerCount; ++k)
    row[static_cast<std::size_t>(kFixedRowValues + k - 1)] = content_[static_cast<std::size_t>(k)];
  std::copy(tracersEnd, accounts_.end(), row.begin() + kFixedRowValues + context_.tracerCount);
  // The five date values are not counted.
  valuesPerRow_ = static_cast<std::int32_t>(row.size()) - 5;
}

// With force 0 or less nothing is written and the rows stay in the buffer.
void SP_class::FlushSpeicher(std::int32_t force) {
  if (force > 0 && rowsUsed_ > 0) FlushSpeicherOutput();
}

void SP_class::FlushSpeicherOutput() {
  AppendOutputRows(*context_.log, outputFile_, rows_, rowsUsed_, valuesPerRow_, minuteColumn_);
  rowsUsed_ = 0;
  valuesPerRow_ = 0;
}
