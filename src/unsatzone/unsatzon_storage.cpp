// The soil's section of the storage state file: the subbasin parameters the
// state depends on, and per tracer and subbasin the flow-time zones and the
// two linear storages of the runoff concentration, first as six digits, then
// at full precision (files of older programs end before that block); with an
// irrigation table then the root-zone moisture and irrigation amount of every
// own cell, which the next step's irrigation reads. A state of another time
// step length is converted to this run's zones and step from the six digits.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "unsatzone/unsatzon.h"

namespace {

// The closing bracket keeps the two names apart: the older name is not a substring of this one, so
// a text search for it can't stop at a current section.
constexpr const char* kSection = "[unsatzon_model_v2]";
constexpr const char* kOldSection = "[unsatzon_model]";
// Thrown as a plain int, like the other error codes here, so a handler has to catch int to see it.
constexpr int kOpenError = 64;
constexpr int kContentError = storagefile::kContentError;
// Number of values on a zone line. Fields() hands out a pointer to weightSum and the callers index
// it from 0 to 4, so ZoneRecord must hold weightSum, valueSum, code, relativeArea and
// factorWeightedSum as five adjacent doubles in this order. Moving a member there changes what the
// files mean.
constexpr int kZoneFields = 5;
// The readers find the optional blocks by searching for these texts, so a changed wording makes
// the blocks of existing files look absent. The bracketed remarks on the other lines are skipped
// by the reader and carry no meaning for it.
constexpr const char* kFullPrecisionMarker = "(zones and stores at full precision)";
constexpr const char* kIrrigationMarker = "(irrigation: root-zone moisture and amount of the cells)";
constexpr const char* kRatioMarker = "(irrigation: ratio of real to potential evapotranspiration of the cells)";

// What the section may hold besides its zone records: outflows keep their
// sign (a river the soil draws from), moisture and irrigation do not.
constexpr InputRange<double> kStoreOutflow{"outflow of the linear storage (QDd, QIi)", -HUGE_VAL, HUGE_VAL};
constexpr InputRange<double> kRootZoneMoisture{"root-zone moisture (SB_1_grid)", 0.0, HUGE_VAL};
constexpr InputRange<double> kIrrigationAmount{"irrigation amount", 0.0, HUGE_VAL};

// The five fields of a zone record in the order of the file.
double* Fields(ZoneRecord& zone) { return &zone.weightSum; }

}  // namespace

// The callers carry on as if this does not return: after a mismatch they have no other way to
// reject the value.
void unsatzonmodellklasse::StorageValueMismatch(const std::string& label, double modelValue, double fileValue) {
  storagefile::ThrowMismatch(log_, label, modelValue, fileValue);
}

// Takes the next number from the open storageFile_ and holds it against the expected one, so the
// order of the calls has to follow the order of the numbers in the file.
void unsatzonmodellklasse::CheckStorageValue(double expected, const std::string& label) {
  storagefile::CheckStoredValue(log_, storageFile_.get(), expected, label);
}

// Writes the section strictly in the order in which ReadUnsatSection takes it up again. Each step
// runs only while `written` is still true, so the first failed print stops the output, and the
// failure is handed to Close at the end instead of being thrown with the file open.
void unsatzonmodellklasse::WriteUnsatStorage(bool append) {
  if (moduleOn_ == 0 || storageFileName_.empty()) return;
  std::string path = storageFileName_;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, append, stateFiles_);
  if (out == nullptr) throw storagefile::kWriteError;

  const int S = soilZoneCount_;
  // A negative tracer count becomes 0, which still leaves one pass of the loops below: index 0 is
  // the runoff itself and the tracers follow from 1.
  const int T = std::max(tracerCount_, 0);
  bool written = std::fprintf(out, "%s\n%d (number of subasins)\n%.3lf (timestep in minutes)\n", kSection, S,
                              timeStep_) >= 0;
  // The codes are held as doubles but printed without decimals, because the reader takes them as
  // whole numbers and compares them with the rounded codes of the model.
  for (int s = 1; s <= S && written; ++s)
    written = std::fprintf(out, "%.0f\t", subbasins_.code[static_cast<std::size_t>(s)]) >= 0;
  written = written && std::fputs("(code)\n", out) >= 0;
  // The order of the rows is the format: the reader has a table of the same six vectors in the
  // same order and tells them apart by position alone.
  const struct {
    const std::vector<double>& values;
    const char* text;
  } rows[] = {{subbasins_.kelsqd, "(kelsqd in min)"},
              {subbasins_.kelsqi, "(kelsqi in min)"},
              {subbasins_.channelDensity, "(drainage density)"},
              {subbasins_.kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])"},
              {subbasins_.baseflowReduction, "(max. baseflow [needed when using no groundwater model])"},
              {subbasins_.snowRunoffFraction, "(surface runoff fraction of snowmelt)"}};
  for (const auto& row : rows) {
    for (int s = 1; s <= S && written; ++s)
      written = std::fprintf(out, "%g ", row.values[static_cast<std::size_t>(s)]) >= 0;
    written = written && std::fprintf(out, "%s\n", row.text) >= 0;
  }
  written = written && std::fprintf(out, "%d (number of tracers)\n", T) >= 0;
  // The five values must lead the line. The reader scans exactly five numbers and ignores the text
  // behind them.
  const auto zoneLine = [&](const ZoneRecord& z, const char* table) {
    return std::fprintf(out, "%lg %lg %lg %lg %lg (zoneFZT_%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n", z.weightSum,
                        z.valueSum, z.code, z.relativeArea, z.factorWeightedSum, table) >= 0;
  };
  // Without zone tables or stores only the heading line of each tracer is written, and the block
  // at full precision is left out as well.
  const bool stored = !zoneFztQd_.empty() && !qdd_.rows.empty() && !qii_.rows.empty();
  for (int t = 0; t <= T && written; ++t) {
    written = std::fprintf(out, "%d (0=runoff, 1...9 = tracers)\n", t) >= 0;
    for (int s = 1; s <= S && written && stored; ++s) {
      const std::vector<ZoneRecord>& qd = FlowTimeZones(zoneFztQd_, t, s);
      const std::vector<ZoneRecord>& qi = FlowTimeZones(zoneFztQi_, t, s);
      // Element 0 of a zone table is not used, so a table of 6 elements has the zones 1 to 5. The
      // QI table is indexed with the count of the QD table, so both must have the same size.
      const int zones = static_cast<int>(qd.size()) - 1;
      written = std::fprintf(out, "%d %d (zone %d and maxzeit)\n", s, zones, s) >= 0;
      for (int k = 1; k <= zones && written; ++k)
        written = zoneLine(qd[static_cast<std::size_t>(k)], "QD") && zoneLine(qi[static_cast<std::size_t>(k)], "QI");
      const auto T0 = static_cast<std::size_t>(t);
      written = written && std::fprintf(out, "%g (QDd[%d][%d])\n", qdd_.rows[T0][s], t, s) >= 0 &&
                std::fprintf(out, "%g (QIi[%d][%d])\n", qii_.rows[T0][s], t, s) >= 0;
    }
  }
  // These two blocks must stay in this order behind the stores, since the reader looks for them
  // one after the other. The blank line after them ends the section and also stops the search for
  // the irrigation block.
  written = written && (!stored || WriteFullPrecisionStores(out));
  written = written && WriteIrrigationCells(out);
  written = written && std::fputs("\n", out) >= 0;
  // Close is called even after a failed print, so the file doesn't stay open; it is told of the
  // failure through `written`, and a code other than 0 is thrown.
  if (const int code = storagefile::Close(log_, path, out, written, stateFiles_); code != 0) throw code;
}

void unsatzonmodellklasse::ReadUnsatStorage() {
  if (moduleOn_ == 0) return;
  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  // The handle is a member because CheckStorageValue and ReadStoredZones read from it too; they
  // can only be used while this method has the file open.
  storageFile_.reset(std::fopen(path.c_str(), "rt"));
  if (!storageFile_) {
    log_ << "FATAL: error opening storage content file " << path << "[end-entry]";
    throw kOpenError;
  }
  try {
    ReadUnsatSection(path);
  } catch (...) {
    // The member outlives this call, so unwinding alone would not release the file; it is reset
    // here before the error is passed on.
    storageFile_.reset();
    throw;
  }
  storageFile_.reset();
}

// Checks the set-up first and fills the stores after that: counts, codes and parameters have to be
// in place before any zone is read. The parts have no keys of their own, so each read must leave
// the file exactly at the start of the next part.
void unsatzonmodellklasse::ReadUnsatSection(const std::string& path) {
  std::FILE* in = storageFile_.get();
  const bool current = storagefile::FindLineWith(in, kSection);
  if (!current) {
    log_ << "INFORMATION: couldn't find section " << kSection << ", looking now for " << kOldSection << " in "
         << path << "[end-entry]";
    // The first search has used up the file, so the second one has to start again from the top.
    std::rewind(in);
    if (!storagefile::FindLineWith(in, kOldSection)) {
      log_ << "FATAL: error locking for the section " << kSection << " or " << kOldSection << " in " << path
           << "[end-entry]";
      throw kContentError;
    }
  }
  const storagefile::StateSource source{log_, path, current ? kSection : kOldSection};
  const int S = soilZoneCount_;
  const int T = std::max(tracerCount_, 0);
  const auto unreadable = [&](const char* label) { storagefile::ThrowUnreadable(log_, label); };
  // A whole number that must be the expected one.
  const auto expectNumber = [&](int expected, const char* label) {
    // Stays 0 until a number is read; text that is no whole number ends in the unreadable error,
    // not in a mismatch against 0.
    int stored = 0;
    if (std::fscanf(in, "%d", &stored) != 1) unreadable(label);
    if (stored != expected) StorageValueMismatch(label, expected, stored);
    return stored;
  };
  expectNumber(S, "number of subbasins");
  // Drops the remark behind the number together with the line end, so that the next read starts on
  // a fresh line.
  storagefile::SkipLine(in);

  // The stored step over this run's step; the older section has none.
  double factor = 1.0;
  if (current) {
    double storedStep = 0.0;
    // The negated comparison also catches NaN, which is not greater than 0; infinity needs the
    // test of its own.
    if (std::fscanf(in, "%lf", &storedStep) != 1 || !(storedStep > 0.0) || !std::isfinite(storedStep))
      unreadable("timestep in minutes");
    storagefile::SkipLine(in);
    // For steps that agree the factor stays exactly 1.0 instead of a quotient close to it. The
    // tests for factor == 1.0 further on depend on that.
    if (!storagefile::StoredValueAgrees(storedStep, timeStep_)) factor = storedStep / timeStep_;
  }

  for (int s = 1; s <= S; ++s)
    expectNumber(static_cast<int>(std::lround(subbasins_.code[static_cast<std::size_t>(s)])), "subbasin code");
  storagefile::SkipLine(in);
  // Same vectors and same order as in WriteUnsatStorage; the labels serve the messages only.
  const struct {
    const std::vector<double>& values;
    const char* label;
  } rows[] = {{subbasins_.kelsqd, "m"},          {subbasins_.kelsqi, "kelsqi"},
              {subbasins_.channelDensity, "flussdichte"}, {subbasins_.kelsqlat, "kelsqlat"},
              {subbasins_.baseflowReduction, "Q0"},      {subbasins_.snowRunoffFraction, "SR_Anteil"}};
  for (const auto& row : rows) {
    for (int s = 1; s <= S; ++s) CheckStorageValue(row.values[static_cast<std::size_t>(s)], row.label);
    storagefile::SkipLine(in);
  }
  expectNumber(T, "number of tracers");
  storagefile::SkipLine(in);

  for (int t = 0; t <= T; ++t) {
    expectNumber(t, "actual tracers(0=runoff)");
    storagefile::SkipLine(in);
    for (int s = 1; s <= S; ++s) {
      expectNumber(s, "actual zone");
      int storedZones = 0;
      const int zones = static_cast<int>(FlowTimeZones(zoneFztQd_, t, s).size()) - 1;
      // With equal steps the zones must match one to one. With another step their number naturally
      // differs, so any count from 1 up is accepted and ReadStoredZones converts it. A count that
      // can't be read leaves storedZones at 0 and is reported like a wrong one.
      if (factor == 1.0) {
        storedZones = expectNumber(zones, "maxzeit of actual subbasin");
      } else if (std::fscanf(in, "%d", &storedZones) != 1 || storedZones < 1) {
        StorageValueMismatch("maxzeit of actual subbasin", zones, storedZones);
      }
      storagefile::SkipLine(in);
      // Has to use up two lines for each stored zone, whatever the number of current zones,
      // because the two outflows follow directly behind them.
      ReadStoredZones(source, t, s, storedZones, factor);
      const auto T0 = static_cast<std::size_t>(t);
      double qdd = 0.0, qii = 0.0;
      if (std::fscanf(in, "%lf", &qdd) != 1) unreadable("QDd");
      storagefile::RequireStateValue(source, kStoreOutflow, qdd);
      storagefile::SkipLine(in);
      if (std::fscanf(in, "%lf", &qii) != 1) unreadable("QIi");
      storagefile::RequireStateValue(source, kStoreOutflow, qii);
      storagefile::SkipLine(in);
      // Outflows per step: a step F times as long gives F times as much.
      qdd_.rows[T0][s] = qdd / factor;
      qii_.rows[T0][s] = qii / factor;
    }
  }
  // This line may be the heading of the full-precision block, the heading of the irrigation block
  // if the former is absent, or the end of the section. It can't be read twice, so what it held is
  // passed on to ReadIrrigationCells below.
  std::array<char, storagefile::kLineLength + 1> line{};
  const bool more = std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr;
  if (more && std::strstr(line.data(), kFullPrecisionMarker) != nullptr) {
    // A converted state keeps the conversion of the six digits.
    if (factor == 1.0) ReadFullPrecisionStores(in, source);
  } else {
    log_ << "WARNING: the storage state file " << path << " holds no flow-time zones and stores of "
         << moduleName_ << " at full precision; they start from the six digits of its section" << "[end-entry]";
  }
  ReadIrrigationCells(in, path, more && std::strstr(line.data(), kIrrigationMarker) != nullptr, factor);
}

// Returns true when there is nothing to write, so a run without irrigation doesn't count as a
// failed print. The number of cells goes ahead of them, which is why the grid is walked once just
// to count.
bool unsatzonmodellklasse::WriteIrrigationCells(std::FILE* out) {
  if (irrigationAmounts_ == nullptr || sb1Grid_ == nullptr) return true;
  long cells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) cells += IsOwnSoilCell(r, c) ? 1 : 0;
  bool written = std::fprintf(out, "%s\n%ld (cells: row column SB_1_grid irrigation_amounts)\n", kIrrigationMarker,
                              cells) >= 0;
  // Seventeen significant digits bring a double back to the same value, so a restart doesn't shift
  // the moisture by rounding. Row and column go with each cell and the reader places the values by
  // them.
  for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
    for (int c = 1; c <= ncols_ && written; ++c)
      if (IsOwnSoilCell(r, c))
        written = std::fprintf(out, "%d %d %.17g %.17g\n", r, c, sb1Grid_[r][c], irrigationAmounts_[r][c]) >= 0;
  // The ratio has its own heading and count, so a file can end after the irrigation cells and
  // still be readable.
  if (etrEtp_ == nullptr) return written;
  written = written && std::fprintf(out, "%s\n%ld (cells: row column ETR2ETP)\n", kRatioMarker, cells) >= 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
    for (int c = 1; c <= ncols_ && written; ++c)
      if (IsOwnSoilCell(r, c)) written = std::fprintf(out, "%d %d %.17g\n", r, c, etrEtp_[r][c]) >= 0;
  return written;
}

// The block follows the stores of the section; a state of an older build
// ends the section without it.
void unsatzonmodellklasse::ReadIrrigationCells(std::FILE* in, const std::string& path, bool found, double factor) {
  if (irrigationAmounts_ == nullptr || sb1Grid_ == nullptr) return;
  std::array<char, storagefile::kLineLength + 1> line{};
  // When the caller has already consumed the heading, `found` is true and no line is read.
  // Otherwise the search ends at a blank line or at the next '[', so it doesn't pick up anything
  // from a following section.
  while (!found && std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr) {
    if (line[0] == '\n' || line[0] == '\r' || line[0] == '[') break;
    found = std::strstr(line.data(), kIrrigationMarker) != nullptr;
  }
  // A missing block is no error: the arrays keep what they held before the call, and the ratio
  // block is not looked for either.
  if (!found) {
    log_ << "WARNING: the storage state file " << path << " holds no root-zone moisture and irrigation amounts of "
         << moduleName_ << "; the first step irrigates from the moisture of the stored soil columns, with no "
         << "irrigation running" << "[end-entry]";
    return;
  }
  const std::string label = std::string(kSection) + " in " + path;
  // The block must hold as many cells as this run owns, so a state of a different grid or a
  // different division of the rows is turned away before any value is stored.
  long own = 0, cells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) own += IsOwnSoilCell(r, c) ? 1 : 0;
  if (std::fscanf(in, "%ld", &cells) != 1) storagefile::ThrowUnreadable(log_, label + ": number of irrigation cells");
  if (cells != own) storagefile::ThrowMismatch(log_, label + ": number of irrigation cells", own, cells);
  storagefile::SkipLine(in);
  for (long i = 0; i < cells; ++i) {
    int r = 0, c = 0;
    double moisture = 0.0, amount = 0.0;
    if (std::fscanf(in, "%d %d %lf %lf", &r, &c, &moisture, &amount) != 4)
      storagefile::ThrowUnreadable(log_, label + ": irrigation cell " + std::to_string(i + 1));
    // Built anew for each cell so that a value out of range is reported with its row and column.
    const storagefile::StateSource source{log_, path, std::string(kSection) + " (irrigation cell " +
                                                          std::to_string(r) + " " + std::to_string(c) + ")"};
    storagefile::RequireStateValue(source, kRootZoneMoisture, moisture);
    storagefile::RequireStateValue(source, kIrrigationAmount, amount);
    // The bounds come first: IsOwnSoilCell is then asked only about cells inside the own rows and
    // the columns 1 to ncols_, and the arrays below are not indexed outside them.
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ || !IsOwnSoilCell(r, c))
      storagefile::ThrowMismatch(log_, label + ": row of an irrigation cell", firstOwnRow_, r);
    // The moisture is a state at one moment and is taken as it is, whereas the amount belongs to a
    // step: 4 mm in a stored step twice as long becomes 2 mm.
    sb1Grid_[r][c] = moisture;
    irrigationAmounts_[r][c] = amount / factor;  // mm per step
  }
  ReadEtRatioCells(in, path, own);
}

// The ratio's block follows the irrigation cells; a state of an older build
// has none.
void unsatzonmodellklasse::ReadEtRatioCells(std::FILE* in, const std::string& path, long own) {
  if (etrEtp_ == nullptr) return;
  // Past the end of the last cell's line and blank lines to the next text.
  std::array<char, storagefile::kLineLength + 1> line{};
  bool found = false;
  // A blank line can't end this search as it does for the irrigation block, because the first read
  // usually returns just the line end left behind the last cell. The first line with any text
  // decides: it is the heading, or the block is absent.
  while (std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr) {
    found = std::strstr(line.data(), kRatioMarker) != nullptr;
    if (found || std::strspn(line.data(), " \t\r\n") != std::strlen(line.data())) break;
  }
  if (!found) {
    log_ << "WARNING: the storage state file " << path << " holds no ratio of real to potential "
         << "evapotranspiration (ETR2ETP) of " << moduleName_ << "; the first step irrigates as if it were 1"
         << "[end-entry]";
    return;
  }
  const std::string label = std::string(kSection) + " in " + path;
  long cells = 0;
  if (std::fscanf(in, "%ld", &cells) != 1) storagefile::ThrowUnreadable(log_, label + ": number of ETR2ETP cells");
  if (cells != own) storagefile::ThrowMismatch(log_, label + ": number of ETR2ETP cells", own, cells);
  storagefile::SkipLine(in);
  // The ratio has no time in it, so it needs no conversion to the step and the factor isn't passed
  // in. Values above 1 are accepted; only negative, infinite and NaN values are refused.
  for (long i = 0; i < cells; ++i) {
    int r = 0, c = 0;
    double ratio = 0.0;
    if (std::fscanf(in, "%d %d %lf", &r, &c, &ratio) != 3 || !std::isfinite(ratio) || ratio < 0.0)
      storagefile::ThrowUnreadable(log_, label + ": ETR2ETP cell " + std::to_string(i + 1));
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ || !IsOwnSoilCell(r, c))
      storagefile::ThrowMismatch(log_, label + ": row of an ETR2ETP cell", firstOwnRow_, r);
    etrEtp_[r][c] = ratio;
  }
}

// Writes for each tracer and subbasin one line with both outflows, then for each zone a QD line
// and a QI line. No zone count is written: the reader relies on the count checked in the six-digit
// part.
bool unsatzonmodellklasse::WriteFullPrecisionStores(std::FILE* out) {
  bool written = std::fprintf(out, "%s\n", kFullPrecisionMarker) >= 0;
  const int S = soilZoneCount_;
  const int T = std::max(tracerCount_, 0);
  for (int t = 0; t <= T && written; ++t)
    for (int s = 1; s <= S && written; ++s) {
      const auto T0 = static_cast<std::size_t>(t);
      written = std::fprintf(out, "%.17g %.17g (QDd, QIi[%d][%d])\n", qdd_.rows[T0][s], qii_.rows[T0][s], t, s) >= 0;
      const std::vector<ZoneRecord>& qd = FlowTimeZones(zoneFztQd_, t, s);
      const std::vector<ZoneRecord>& qi = FlowTimeZones(zoneFztQi_, t, s);
      for (std::size_t k = 1; k < qd.size() && written; ++k)
        for (const ZoneRecord* zone : {&qd[k], &qi[k]}) {
          // Fields() wants a record it may change, while the tables are only read here, hence the
          // copy.
          ZoneRecord copy = *zone;
          const double* fields = Fields(copy);
          for (int f = 0; f < kZoneFields && written; ++f)
            written = std::fprintf(out, f == 0 ? "%.17g" : " %.17g", fields[f]) >= 0;
          written = written && std::fputs("\n", out) >= 0;
        }
    }
  return written;
}

// Overwrites the six-digit values just read with the exact ones. It may only be called for equal
// steps, when the number of stored zones has been found equal to the current one; with other sizes
// the numbers would land in the wrong zones.
void unsatzonmodellklasse::ReadFullPrecisionStores(std::FILE* in, const storagefile::StateSource& section) {
  const storagefile::StateSource source{log_, section.path, section.section + " " + kFullPrecisionMarker};
  const auto readNumber = [&](double& value, const InputRange<double>& range) {
    value = storagefile::ReadStateValue(source, in, range);
  };
  static constexpr InputRange<double> kAnyField{"flow-time zone at full precision", -HUGE_VAL, HUGE_VAL};
  const int S = soilZoneCount_;
  const int T = std::max(tracerCount_, 0);
  for (int t = 0; t <= T; ++t)
    for (int s = 1; s <= S; ++s) {
      const auto T0 = static_cast<std::size_t>(t);
      readNumber(qdd_.rows[T0][s], kStoreOutflow);
      readNumber(qii_.rows[T0][s], kStoreOutflow);
      storagefile::SkipLine(in);
      std::vector<ZoneRecord>& qd = FlowTimeZones(zoneFztQd_, t, s);
      std::vector<ZoneRecord>& qi = FlowTimeZones(zoneFztQi_, t, s);
      for (std::size_t k = 1; k < qd.size(); ++k)
        for (ZoneRecord* zone : {&qd[k], &qi[k]}) {
          double* fields = Fields(*zone);
          for (int f = 0; f < kZoneFields; ++f) readNumber(fields[f], kAnyField);
          // The single fields are read with an open range, so the check of the record as a whole
          // is made here, once all five are in.
          storagefile::RequireStateZone(source, *zone);
          storagefile::SkipLine(in);
        }
    }
}

// Works in one of three ways: equal steps copy the zones, a longer current step merges stored
// zones, and a shorter one spreads each of them. All three take the lines as pairs, QD before QI,
// as they were written.
void unsatzonmodellklasse::ReadStoredZones(const storagefile::StateSource& source, int t, int s, int storedZones,
                                           double factor) {
  std::FILE* in = storageFile_.get();
  std::vector<ZoneRecord>& qd = FlowTimeZones(zoneFztQd_, t, s);
  std::vector<ZoneRecord>& qi = FlowTimeZones(zoneFztQi_, t, s);
  const int v = static_cast<int>(qd.size()) - 1;
  // One line each: a line cut short must not take its values from the next.
  std::array<char, storagefile::kLineLength + 1> line{};
  const auto readLine = [&](ZoneRecord& zone, const char* label) {
    double* fields = Fields(zone);
    int count = 0;
    if (std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr) {
      count = std::sscanf(line.data(), "%lf %lf %lf %lf %lf", fields, fields + 1, fields + 2, fields + 3, fields + 4);
      // No line end in the buffer means the line was longer than it; the rest is dropped so that
      // the next record starts on its own line.
      if (std::strchr(line.data(), '\n') == nullptr) storagefile::SkipLine(in);
    }
    // At the end of the file sscanf or the missing line leaves a count of 0 or less, which is
    // reported as 0 fields.
    if (count != kZoneFields) StorageValueMismatch(label, kZoneFields, std::max(count, 0));
    storagefile::RequireStateZone(source, zone);
  };
  const char* const qdLabel = "number of fields for zonal statistics QD";
  const char* const qiLabel = "number of fields for zonal statistics QI";

  if (factor == 1.0) {
    for (int k = 1; k <= v; ++k) {
      readLine(qd[static_cast<std::size_t>(k)], qdLabel);
      readLine(qi[static_cast<std::size_t>(k)], qiLabel);
    }
    return;
  }

  const int u = storedZones;
  // Fewer current zones than stored ones also lead here, even if the stored step is the longer
  // one, so the spreading further down can count on u <= v.
  if (v < u || factor < 1.0) {
    // The current step is longer: several stored zones fall into one. A
    // stored zone beyond the last current one still holds water on its way,
    // which arrives with the last zone.
    for (int k = 1; k <= v; ++k)
      for (ZoneRecord* zone : {&qd[static_cast<std::size_t>(k)], &qi[static_cast<std::size_t>(k)]})
        zone->weightSum = zone->valueSum = zone->factorWeightedSum = 0.0;
    for (int j = 1; j <= u; ++j) {
      // With factor 0.5 the stored zones 1 and 2 go to zone 1, and 3 and 4 to zone 2. The small
      // deduction keeps a product that rounding has put just above a whole number from moving up a
      // zone. Clamping before the cast keeps the index within 1 to v.
      const int p = static_cast<int>(std::clamp(std::ceil(j * factor - 0.0001), 1.0, static_cast<double>(v)));
      for (auto [table, label] : {std::pair{&qd, qdLabel}, std::pair{&qi, qiLabel}}) {
        ZoneRecord stored;
        readLine(stored, label);
        ZoneRecord& zone = (*table)[static_cast<std::size_t>(p)];
        // The contents of merged zones add up, but the weight is taken from the first stored zone
        // that has one, and so is factorWeightedSum. Zero stands for "not set yet", which is why
        // these sums were cleared above; code and relativeArea stay those of the current set-up.
        if (zone.weightSum == 0.0) zone.weightSum = stored.weightSum;
        zone.valueSum += stored.valueSum;
        if (zone.factorWeightedSum == 0.0) zone.factorWeightedSum = stored.factorWeightedSum;
      }
    }
    return;
  }

  // The current step is shorter: a stored zone is spread over the current
  // zones it covers in proportion to their cells, which the current set-up
  // gives. The water's cells reaching a zone are held on process 0 alone, so
  // every process takes them as shares of the basin's cells.
  std::vector<double> cellsReaching(static_cast<std::size_t>(v) + 2, 0.0);
  for (int k = v; k >= 1; --k)
    cellsReaching[static_cast<std::size_t>(k)] =
        t == 0 ? cellsReaching[static_cast<std::size_t>(k) + 1] + qi[static_cast<std::size_t>(k)].relativeArea
               : qi[static_cast<std::size_t>(k)].weightSum;
  for (int k = 1; k <= v; ++k) {
    ZoneRecord& d = qd[static_cast<std::size_t>(k)];
    ZoneRecord& i = qi[static_cast<std::size_t>(k)];
    // Only the contents are cleared, because the stored ones are added up below. The weights come
    // from the current set-up, with QD taking those of QI; the stored weights are read but not
    // used.
    d.valueSum = 0.0;
    d.weightSum = i.weightSum;
    i.valueSum = 0.0;
  }
  // Zones per stored zone; beyond v it changes nothing, and a stored step
  // beyond the int range would not fit.
  const std::int64_t m = factor >= v ? v : static_cast<std::int64_t>(factor);
  for (int j = 1; j <= u; ++j) {
    // A stored zone past the current ones arrives with the last zone.
    const int first = static_cast<int>(std::min<std::int64_t>((j - 1) * m + 1, v));
    const int last = static_cast<int>(std::clamp<std::int64_t>(j * m, first, v));
    for (auto [table, label] : {std::pair{&qd, qdLabel}, std::pair{&qi, qiLabel}}) {
      ZoneRecord stored;
      readLine(stored, label);
      double cells = 0.0;
      for (int k = first; k <= last; ++k) cells += cellsReaching[static_cast<std::size_t>(k)];
      // With no cells in the range there are no shares to form, and dividing would give NaN. The
      // line has been read by then, so the file position stays right.
      if (cells == 0.0) continue;
      // The shares add up to 1, so the stored content is kept: 9 units over two zones reached by
      // 1.0 and 0.8 give 5 and 4.
      for (int k = first; k <= last; ++k)
        (*table)[static_cast<std::size_t>(k)].valueSum += cellsReaching[static_cast<std::size_t>(k)] / cells * stored.valueSum;
    }
  }
}
