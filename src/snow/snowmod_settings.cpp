// Reading of "[snow_model]": positional rows after the module switch and the
// time step, each checked where it is read.

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "snow/snowmod.h"

namespace {

// Reads the snow model's control rows strictly by position and stores them in the module's
// members. Tables of rows drive most of the work: one kind lists names and write codes, the other
// lists values with their accepted ranges. ReadSnowSection runs through them in order, and methods
// up to 4 stop before the energy-balance rows. All readers share one open file, so each has to
// consume exactly its own row, or every later value shifts. Values are checked after reading, and
// the failures raised here are logged and thrown as integer codes.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Row 42 holds the name of the snow pack temperature grid; a line this short
// (its end included) holds none.
constexpr std::size_t kShortestRow42Line = 3;

// The kind decides which format readRows uses and whether the index points into gridOutputs_ or
// tableOutputs_.
enum class RowKind { kGridName, kWriteCode, kTable };

// One file-name row: the grid's name, its write code, or a statistics table
// (a name and a statistics code on one line).
struct NameRow {
  RowKind kind;
  const char* prompt;
  // A plain int, so the compiler does not notice an id of the wrong enum; it would silently fill
  // another output's entry.
  int index;  // SnowGridId for grids and write codes, SnowTableId for tables
};

using S = schneemodellklasse;

// Rows 15 to 40.
constexpr NameRow kOutputRows[] = {
    {RowKind::kGridName, "Name of the rain-grid for ", S::kRainFraction},
    {RowKind::kWriteCode, "Writegrid of rain-grid for ", S::kRainFraction},
    {RowKind::kTable, "Name of the rain statistics for ", S::kRainTable},
    {RowKind::kGridName, "Name of the snow grid for ", S::kSnowFraction},
    {RowKind::kWriteCode, "Writegrid of the snow grid for ", S::kSnowFraction},
    {RowKind::kTable, "Name of the snow statistics for ", S::kSnowTable},
    {RowKind::kGridName, "Name of the snowdays grid for ", S::kSnowDays},
    {RowKind::kWriteCode, "Writegrid of the snowdays grid for ", S::kSnowDays},
    {RowKind::kTable, "Name of the snowdays statistics for ", S::kSnowDaysTable},
    {RowKind::kGridName, "Name of the snow age grid for ", S::kSnowAge},
    {RowKind::kWriteCode, "Writegrid of the snow age grid for ", S::kSnowAge},
    {RowKind::kTable, "Name of the snow age statistics for ", S::kSnowAgeTable},
    {RowKind::kTable, "name of the albedo statistics for ", S::kAlbedoTable},
    {RowKind::kGridName, "Name of the snow outflow grid for ", S::kSnowcoverOutflow},
    {RowKind::kWriteCode, "Writegrid of the snow outflow grid for ", S::kSnowcoverOutflow},
    {RowKind::kTable, "Name of the snow outflow statistics for ", S::kOutflowTable},
    {RowKind::kGridName, "Name of the snow melt only outflow grid for ", S::kMeltFromSnowcover},
    {RowKind::kWriteCode, "Writegrid of the snow melt only outflow grid for ", S::kMeltFromSnowcover},
    {RowKind::kTable, "Name of the snow melt only outflow statistics for ", S::kMeltOnlyTable},
    {RowKind::kGridName, "Name of the snow storage grids for ", S::kSolidStorage},
    {RowKind::kWriteCode, "Writegrid of the snow storage grids for ", S::kSolidStorage},
    {RowKind::kGridName, "Name of the liquid storage grids for ", S::kLiquidStorage},
    {RowKind::kWriteCode, "Writegrid of the liquid storage grids for ", S::kLiquidStorage},
    {RowKind::kTable, "Name of the total snow storage statistics for ", S::kTotalStorageTable},
    {RowKind::kGridName, "name of the total snow storage grid for ", S::kTotalStorage},
    {RowKind::kWriteCode, "Writegrid of the total snow storage grid for ", S::kTotalStorage},
};

// Rows 43 to 56, after the name of row 42.
constexpr NameRow kEnergyBalanceRows[] = {
    {RowKind::kWriteCode, "Writegrid of the snow pack temperature grid for ", S::kSnowTemperature},
    {RowKind::kTable, "Name of the snow pack temperature statistics for ", S::kSnowTemperatureTable},
    {RowKind::kGridName, "Name of the snow surface temperature grid for ", S::kSurfaceTemperature},
    {RowKind::kWriteCode, "Writegrid of the snow surface temperature grid for ", S::kSurfaceTemperature},
    {RowKind::kTable, "Name of the snow surface temperature statistics for ", S::kSurfaceTemperatureTable},
    {RowKind::kGridName, "Name of the input mass grid for ", S::kInputMass},
    {RowKind::kWriteCode, "Writegrid of the input mass grid for ", S::kInputMass},
    {RowKind::kTable, "Name of the input mass statistics for ", S::kInputMassTable},
    {RowKind::kGridName, "Name of the mobile mass grid for ", S::kMobileMass},
    {RowKind::kWriteCode, "Writegrid of the mobile mass grid for ", S::kMobileMass},
    {RowKind::kTable, "Name of the mobile mass statistics for ", S::kMobileMassTable},
    {RowKind::kGridName, "Name of the deposition grid for ", S::kDeposition},
    {RowKind::kWriteCode, "Writegrid of the deposition grid for ", S::kDeposition},
    {RowKind::kTable, "Name of the deposition statistics for ", S::kDepositionTable},
};

// A value row of the block with its accepted range; a value outside (NaN
// included) ends construction with the code.
struct RangeRow {
  // Also names the row when its word holds no number.
  const char* prompt;
  double lower;
  bool lowerIncluded;
  double upper;  // always included
  // Thrown as an int. The last three rows share 408, so only the message tells them apart.
  int code;
  const char* message;
};

// Rows 57 to 62, in this order; the messages are kept as users know them,
// "[0...90]" of a check that refuses 0 included.
constexpr RangeRow kRangeRows[] = {
    {"maximum slope for deposition for ", 0.0, true, 90.0, 405,
     "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: "},
    {"maximum deposition factor for ", 0.0, false, kInfinity, 406,
     "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: "},
    {"minimum slope for slides for ", 0.0, false, 90.0, 407,
     "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: "},
    {"slide mass fraction for ", 0.0, false, 1.0, 408,
     "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: "},
    {"incoming long wave radiation correction factor for ", 0.0, false, 3.0, 408,
     "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. "
     "Here: "},
    {"outgoing long wave radiation correction factor for ", 0.0, false, 3.0, 408,
     "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. "
     "Here: "},
};

// Rows 2 to 14 and the energy-balance scaling: what they may hold.
constexpr InputRange<double> kTranszone{"transzone", 0.0, kInfinity};
// Temperature thresholds may lie on either side of zero, so neither has a finite limit.
constexpr InputRange<double> kThreshold[] = {{"T0R", -kInfinity, kInfinity}, {"T0", -kInfinity, kInfinity}};
constexpr InputRange<double> kWaterHolding{"CWH", 0.0, 1.0};
constexpr InputRange<double> kRefreezing{"CRFR", 0.0, kInfinity};
// Same order as the array of monthly rows in ReadSnowSection, which picks a range by the row's
// position.
constexpr InputRange<double> kDegreeDayFactors[] = {
    {"DDF", 0.0, kInfinity}, {"DDFW0", 0.0, kInfinity}, {"DDFW1", 0.0, kInfinity}};
constexpr InputRange<double> kRoughness{"z0", 0.0, kInfinity, true};
constexpr InputRange<double> kRadiationMeltFactors[] = {{"RMFMIN", 0.0, kInfinity}, {"RMFMAX", 0.0, kInfinity}};
constexpr InputRange<double> kSnowAlbedo[] = {{"ALBsnow_min", 0.0, 1.0}, {"ALBsnow_max", 0.0, 1.0}};
constexpr InputOrder kSnowAlbedoOrder{"ALBsnow_min", "ALBsnow_max"};
constexpr InputRange<double> kEnBalScaling{"EnBalScaling", 0.0, kInfinity};

// NaN fails both comparisons. The finite test is needed for rows without an upper limit, where
// infinity <= infinity would let an infinite value pass.
bool InRange(const RangeRow& row, double value) {
  const bool aboveLower = row.lowerIncluded ? value >= row.lower : value > row.lower;
  return aboveLower && value <= row.upper && std::isfinite(value);
}

// Up to twelve numbers from the start of the line, as scanf would take them.
std::size_t ParseMonthValues(const std::string& line, std::array<double, 12>& values) {
  const char* p = line.c_str();
  std::size_t count = 0;
  while (count < values.size()) {
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    // strtod leaves end at p when it finds no number; without this break the loop would store
    // zeros until the array is full. "1.5 2 x 3" therefore yields two values.
    if (end == p) break;
    values[count++] = value;
    p = end;
  }
  return count;
}

}  // namespace

// The calls follow the order of the rows in the file, so a row can only be added or moved here
// together with the control file's layout. Rows 2 to 14 are read first and checked as a group
// afterwards; a bad value there is reported only once all of them have been read.
void schneemodellklasse::ReadSnowSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", moduleMethod_, "method for ", rest);
  // Methods 1 to 14; another number selects none and ends later as a
  // missing parameter or input.
  static constexpr InputRange<std::int32_t> kMethod{"method", 1, 14};
  // Checked at once, since the method decides further down how many rows follow.
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kMethod, moduleMethod_, 17);
  ReadControlValue(file, "%lf", transzone_, "transzone for ", rest);
  ReadControlValue(file, "%lf", t0r_, "T0R for ", rest);
  ReadControlValue(file, "%lf", t0_, "T0 for ", rest);
  ReadControlValue(file, "%lf", cwh_, "CWH for ", rest);
  ReadControlValue(file, "%lf", crfr_, "CRFR for ", rest);
  ReadMonthlyRow(ddf_, "DDF for ");
  ReadMonthlyRow(ddfw0_, "DDFW0 for ");
  ReadMonthlyRow(ddfw1_, "DDFW1 for ");
  ReadControlValue(file, "%lf", z0_, "z0 for ", rest);
  ReadControlValue(file, "%lf", rmfMin_, "RMFMIN for ", rest);
  ReadControlValue(file, "%lf", rmfMax_, "RMFMAX for ", rest);
  ReadControlValue(file, "%lf", albSnowMin_, "ALBsnow_min for ", rest);
  ReadControlValue(file, "%lf", albSnowMax_, "ALBsnow_max for ", rest);
  // Rows 2 to 14 against what they can be.
  {
    const std::string section = "[" + moduleName_ + "]";
    auto require = [&](const InputRange<double>& range, double value, const std::string& where) {
      RequireInRange(log_, controlFileName_, where, range, value, 17);
    };
    require(kTranszone, transzone_, section);
    require(kThreshold[0], t0r_, section);
    require(kThreshold[1], t0_, section);
    require(kWaterHolding, cwh_, section);
    require(kRefreezing, crfr_, section);
    const std::array<double, 14>* monthly[] = {&ddf_, &ddfw0_, &ddfw1_};
    for (std::size_t row = 0; row < std::size(monthly); ++row) {
      // Entries 0 and 13 repeat December and January, so checking 1 to 12 covers the whole array.
      for (int month = 1; month <= 12; ++month)
        require(kDegreeDayFactors[row], (*monthly[row])[static_cast<std::size_t>(month)],
                section + ", month " + std::to_string(month));
    }
    require(kRoughness, z0_, section);
    require(kRadiationMeltFactors[0], rmfMin_, section);
    require(kRadiationMeltFactors[1], rmfMax_, section);
    require(kSnowAlbedo[0], albSnowMin_, section);
    require(kSnowAlbedo[1], albSnowMax_, section);
    // Each albedo has passed its own range by now; this compares the two with each other.
    RequireInOrder(log_, controlFileName_, section, kSnowAlbedoOrder, albSnowMin_, albSnowMax_, 17);
  }
  // Takes the table as auto because the two tables are arrays of different lengths, 26 and 14
  // rows.
  auto readRows = [&](const auto& rows) {
    for (const NameRow& row : rows) {
      switch (row.kind) {
        case RowKind::kGridName:
          ReadControlValue(file, "%s", gridOutputs_[row.index].fileName, row.prompt, rest);
          break;
        case RowKind::kWriteCode:
          ReadControlValue(file, "%d", gridOutputs_[row.index].code, row.prompt, rest);
          break;
        case RowKind::kTable: {
          NamedOutput& table = tableOutputs_[row.index];
          // Name and statistics code stand on one line, so both must be taken by one read.
          ReadControlValuePair(file, "%s%d", table.fileName, table.code, row.prompt, rest);
          break;
        }
      }
    }
  };
  readRows(kOutputRows);
  ReadControlValue(file, "%d", readgrid_, "readgrid forr storage grids for ", rest);

  // Process 0 redistributes snow over the whole domain.
  if (Redistributes() && processNumber_ == 0) {
    // Rows count from 1 and the last one is included. SlideAndDeposit walks over all of them on
    // process 0, so its grids must span the domain and not just a strip.
    moduleFirstRow_ = 1;
    moduleLastRow_ = nrows_;
    wholeDomain_ = true;
  }
  // For these methods the section ends with row 41. Reading on would swallow lines that belong to
  // whatever follows.
  if (Method() <= 4) return;
  ReadRowFortyTwo();
  readRows(kEnergyBalanceRows);
  // Paired with kRangeRows by position: entry i receives the value of row i, so both lists must
  // keep the same order and length.
  double* const ranged[] = {&maxDepositionSlope_, &maxDepositionFactor_, &minSlideSlope_,
                            &slideMassFrac_,      &lwinCorr_,            &lwoutCorr_};
  for (std::size_t i = 0; i < std::size(kRangeRows); ++i) {
    const RangeRow& row = kRangeRows[i];
    // Read as a word: these rows refuse nan and inf with their own codes.
    std::string word;
    ReadControlValue(file, "%s", word, row.prompt, rest);
    char* end = nullptr;
    *ranged[i] = std::strtod(word.c_str(), &end);
    // end still at the start of the word means that no number was found, which differs from a
    // valid 0.
    if (end == word.c_str()) ControlFileKeyMissing(row.prompt, moduleName_);
    // The value is already stored in its member when the check fails; the exception then ends the
    // reading.
    if (!InRange(row, *ranged[i])) {
      log_ << row.message << *ranged[i] << "[end-entry]";
      throw row.code;
    }
  }
  ReadEnBalScaling();
}

// Fills 14 entries: 1 to 12 are the months, 0 repeats December and 13 repeats January, so a lookup
// of the month before or after needs no wrap at the turn of the year.
void schneemodellklasse::ReadMonthlyRow(std::array<double, 14>& months, const char* label) {
  std::string line;
  std::array<double, 12> values{};
  // A failed read counts as no values, so the end of the file is treated like a line without
  // numbers.
  const std::size_t count = ReadControlLine(controlFile_.get(), line) ? ParseMonthValues(line, values) : 0;
  // A line without a number is unreadable like any other positional value.
  if (count == 0) ControlFileKeyMissing(label, moduleName_);
  // Fewer than twelve numbers means one value for the whole year: "3.0" and "3.0 4.0" both give
  // 3.0 in all 14 entries, and the second number is not used.
  if (count < values.size()) {
    months.fill(values[0]);
    return;
  }
  // The values count from 0 and the months from 1, hence the shift by one.
  for (std::size_t m = 0; m < values.size(); ++m) months[m + 1] = values[m];
  months[0] = values[11];
  months[13] = values[0];
}

// Keeps the first word of the line as the grid name and ignores what follows it. The matching
// write code is not read here but by the first entry of kEnergyBalanceRows.
void schneemodellklasse::ReadRowFortyTwo() {
  // The whole line, however long, so that its rest is never read as row 43.
  std::string line, piece;
  // A piece without a newline is only part of a long line, so pieces are joined until one ends the
  // line. A last line without a newline ends the loop through the failed read.
  while (ReadControlLine(controlFile_.get(), piece)) {
    line += piece;
    if (!line.empty() && line.back() == '\n') break;
  }
  const std::size_t start = line.find_first_not_of(" \t\r\n\v\f");
  // On a blank line start is npos and the search is skipped; the length then becomes 0 and the row
  // is refused below.
  const std::size_t end = start == std::string::npos ? start : line.find_first_of(" \t\r\n\v\f", start);
  // With two leading blanks before "snow.grd" and a blank after it, start is 2, end is 10 and the
  // length 8. If nothing follows the name, the end of the line takes the place of end.
  const std::size_t length = start == std::string::npos ? 0 : (end == std::string::npos ? line.size() : end) - start;
  // The size counts the newline, so "a" alone on its line has 2 characters and is refused, while
  // "ab" has 3 and passes. A name that is too long is refused and not cut.
  if (line.size() < kShortestRow42Line || length == 0 || length > kMaxPathLength) {
    log_ << "FATAL: cannot read additional parameters for snow model methods 5 to 11 from "
         << controlFileName_ << "[end-entry]";
    throw 404;
  }
  gridOutputs_[kSnowTemperature].fileName = line.substr(start, length);
}

// The only optional value of the section: if no number is found, a warning is logged,
// enBalScaling_ keeps what it held, and reading goes on.
void schneemodellklasse::ReadEnBalScaling() {
  // Free format: the next number wherever it stands, else the default.
  double value = 0.0;
  // Only 1 means success; text that is no number gives 0 and the end of the file gives EOF. The
  // format skips white space, line ends included, so the number may stand on a later line.
  if (std::fscanf(controlFile_.get(), "%lf", &value) == 1) {
    RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kEnBalScaling, value, 17);
    // Stored only after the range check, so a refused value never reaches the member.
    enBalScaling_ = value;
  } else {
    // The message keeps its single Latin-1 byte 0xF6, split from the next
    // letter so that the escape ends there.
    log_ << "WARNING: \n------------- warning: -------------\n"
         << "Could not read the optional parameter EnBalScaling (double),\n"
         << "for snow melt methods with energy ba\xF6"
            "ance that will be used for scaling the energy balance (i.e. affect melt rates)\n"
         << "Setting default values of 1.0" << "[end-entry]";
  }
  // fscanf stops right behind the number, or in front of text it could not convert. Dropping the
  // rest of that line lets the next reader start on a new one.
  SkipRestOfLine(controlFile_.get());
}

// release() gives up ownership before closing, so the file is not closed a second time when
// controlFile_ is destroyed, even if this throws. Afterwards the pointer is null and none of the
// readers above may be called.
void schneemodellklasse::CloseControlFile() {
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: cannot close " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}
