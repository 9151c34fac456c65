// The surface routing's section of the storage state file: per tracer index
// and subbasin the flow-time zones of direct runoff and interflow and the
// outflows of the two stores, then the same again at full precision with the
// water still on the cells and the flow velocities each cell's next
// iteration starts from. The file's name and the start-from-state parameter
// are the soil model's; the section follows the soil's. Files of older
// programs end before the full-precision block; a run from them starts the
// cells' water from the control file's grid.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "surface/surfrout.h"

namespace {

constexpr const char* kSectionName = "SurfaceRoutingModel";
constexpr int kContentError = storagefile::kContentError;
// Both the count ReadZoneLine must return and the number of doubles per zone in the full-precision
// block.
constexpr int kZoneFields = 5;
// The reader recognises the block by this text, so a changed marker makes existing files look as
// if they had no block.
constexpr const char* kFullPrecisionMarker = "(surface water at full precision)";
// One layer per flow direction; layers 0 and 9 of the velocity stack are not stored.
constexpr int kVelocityLayers = 8;
// What the section may hold besides its zone records.
constexpr InputRange<double> kStoreOutflow{"outflow of the linear storage (QDd, QIi)", -HUGE_VAL, HUGE_VAL};
constexpr InputRange<double> kAnyField{"flow-time zone at full precision", -HUGE_VAL, HUGE_VAL};
constexpr InputRange<double> kSurfaceStorage{"surface storage", 0.0, HUGE_VAL};
constexpr InputRange<double> kFlowVelocity{"flow velocity", -HUGE_VAL, HUGE_VAL};
constexpr const char* kNotInitialised =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

}  // namespace

// Callers go on to use the checked value, for instance as a grid index, so they rely on this call
// not returning.
void surfaceroutingclass::StorageValueMismatch(double expected, double found, const std::string& what) {
  storagefile::ThrowMismatch(log_, what, expected, found);
}

// The file is held open only while ReadSurfaceRoutingStorage runs; outside it the pointer passed
// on is null.
void surfaceroutingclass::CheckStorageValue(double expected, const std::string& what) {
  storagefile::CheckStoredValue(log_, storageFile_.get(), expected, what);
}

// The name comes from ReadSurfaceRoutingStorage, which must have been called with one, or nothing
// is written. Failures leave as thrown integer codes.
void surfaceroutingclass::WriteSurfaceRoutingStorage(bool append) {
  if (storageFileName_.empty()) return;
  // A copy is completed with the output directory; the member stays as given, since reading
  // completes it with the input directory.
  std::string path = storageFileName_;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, append, stateFiles_);
  if (out == nullptr) throw storagefile::kWriteError;

  const int n = std::max(zoneCount_, 0);
  const int m = std::max(tracerCount_, 0);
  // The first failed write clears this flag and ends the loops, but control still reaches Close,
  // which gets the flag and the open file.
  bool written = std::fprintf(out, "[%s]\n%d (number of subasins)\n%d (number of tracers)\n", kSectionName, n, m) >= 0;
  // Index 0 is the runoff, so the loop runs m + 1 times, even without tracers.
  for (int t = 0; t <= m && written; ++t) {
    const auto T = static_cast<std::size_t>(t);
    written = std::fprintf(out, "%d (0=runoff, 1...9 = tracers)\n", t) >= 0;
    for (int s = 1; s <= n && written; ++s) {
      const auto S = static_cast<std::size_t>(s);
      const std::vector<ZoneRecord>& qd = zoneFZT_QD_[T][S];
      const std::vector<ZoneRecord>& qi = zoneFZT_QI_[T][S];
      const int zones = static_cast<int>(maxzeit_[S]);
      written = std::fprintf(out, "%d %d (zone %d and maxzeit)\n", s, zones, s) >= 0;
      for (std::size_t k = 1; k <= static_cast<std::size_t>(std::max(zones, 0)) && written; ++k)
        written = storagefile::WriteZoneLine(out, qd[k], "QD") && storagefile::WriteZoneLine(out, qi[k], "QI");
      // %g keeps six significant digits: 1234.5678 is stored as 1234.57. The block written below
      // restores the lost digits.
      written = written && std::fprintf(out, "%g (QDd[%d][%d])\n", qdd_.rows[T][s], t, s) >= 0 &&
                std::fprintf(out, "%g (QIi[%d][%d])\n", qii_.rows[T][s], t, s) >= 0;
    }
  }
  // The marker must come directly after the last store line, because the reader examines just that
  // one line for it.
  written = written && WriteFullPrecisionState(out);
  written = written && std::fputs("\n", out) >= 0;
  if (const int code = storagefile::Close(log_, path, out, written, stateFiles_); code != 0) throw code;
}

// The name is kept before the start parameter is examined, so that a run not starting from a state
// can still write one. A missing file or section gives a warning and the run goes on; wrong
// content throws.
void surfaceroutingclass::ReadSurfaceRoutingStorage(const std::string& storageFileName, std::int32_t startFromState) {
  if (storageFileName.empty()) return;
  storageFileName_ = storageFileName;
  if (startFromState == 0 || startFromState == 2 || startFromState == 4) return;
  // The zones and stores exist once the tracers are set up.
  if (zoneFZT_QD_.empty() || qdd_.rows.empty()) return;

  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  // Held in the member so that CheckStorageValue can reach the open file during the read.
  storageFile_.reset(std::fopen(path.c_str(), "rt"));
  if (!storageFile_) {
    log_ << "WARNING: error opening storage content file " << path << kNotInitialised << "[end-entry]";
    return;
  }
  std::FILE* in = storageFile_.get();
  if (!storagefile::FindLineWith(in, kSectionName)) {
    log_ << "WARNING: error locking for the section [" << kSectionName << "] in " << path << kNotInitialised
         << "[end-entry]";
    storageFile_.reset();
    return;
  }
  // Values go directly into the model's arrays, so those read before an error stay changed when
  // the exception leaves.
  try {
    // A whole number that must be the expected one; the rest of its line is
    // a comment.
    const auto expectNumber = [&](int expected, const char* what) {
      int stored = 0;
      if (std::fscanf(in, "%d", &stored) != 1) {
        log_ << "FATAL: error in storage file content reading " << what << ":\nthe value could not be read"
             << "[end-entry]";
        throw kContentError;
      }
      // The number is compared but the line is not skipped, which lets two calls read two numbers
      // from one line, such as subbasin and zone count in "3 12 (zone 3 and maxzeit)".
      if (stored != expected) StorageValueMismatch(expected, stored, what);
    };
    const storagefile::StateSource source{log_, path, std::string("[") + kSectionName + "]"};
    const auto readValue = [&](const char* what) {
      double value = 0.0;
      if (std::fscanf(in, "%lf", &value) != 1) {
        log_ << "FATAL: error in storage file content reading " << what << ":\nthe value could not be read"
             << "[end-entry]";
        throw kContentError;
      }
      storagefile::RequireStateValue(source, kStoreOutflow, value);
      storagefile::SkipLine(in);
      return value;
    };
    const int n = std::max(zoneCount_, 0);
    const int m = std::max(tracerCount_, 0);
    // The counts must equal this run's, because the loops and arrays below are sized by the run
    // and not by the file.
    expectNumber(n, "number of subbasins");
    storagefile::SkipLine(in);
    expectNumber(m, "number of tracers");
    storagefile::SkipLine(in);
    for (int t = 0; t <= m; ++t) {
      const auto T = static_cast<std::size_t>(t);
      expectNumber(t, "actual tracers(0=runoff)");
      storagefile::SkipLine(in);
      for (int s = 1; s <= n; ++s) {
        const auto S = static_cast<std::size_t>(s);
        expectNumber(s, "actual zone");
        // The number of flow-time zones is the run's own; the file's number only has to agree with
        // it.
        const int zones = static_cast<int>(maxzeit_[S]);
        expectNumber(zones, "maxzeit of actual subbasin");
        storagefile::SkipLine(in);
        for (std::size_t k = 1; k <= static_cast<std::size_t>(std::max(zones, 0)); ++k) {
          // Each zone has a QD line followed by its QI line, in the order
          // WriteSurfaceRoutingStorage puts them.
          for (auto [arrays, what] : {std::pair{&zoneFZT_QD_, "number of fields for zonal statistics QD"},
                                      std::pair{&zoneFZT_QI_, "number of fields for zonal statistics QI"}}) {
            const int count = storagefile::ReadZoneLine(in, (*arrays)[T][S][k]);
            // An incomplete line is refused before the record's values are checked.
            if (count != kZoneFields) StorageValueMismatch(kZoneFields, count, what);
            storagefile::RequireStateZone(source, (*arrays)[T][S][k]);
          }
        }
        qdd_.rows[T][s] = readValue("QDd");
        qii_.rows[T][s] = readValue("QIi");
      }
    }
    // Only the next line is examined. At the end of the file, or with other text there, the
    // rounded zones and stores already read stay in use.
    std::array<char, storagefile::kLineLength + 1> line{};
    if (std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr &&
        std::strstr(line.data(), kFullPrecisionMarker) != nullptr)
      ReadFullPrecisionState(in, source);
    else
      log_ << "WARNING: the storage state file " << path << " holds no surface water of " << kSectionName
           << " (the water on the cells, their flow velocities, the flow-time zones and stores at full precision);"
              " the water on the cells starts from the grid SurfStorSiltingUp" << "[end-entry]";
  } catch (...) {
    // The file is closed before the error passes on, so no later call finds a half-read file in
    // the member.
    storageFile_.reset();
    throw;
  }
  storageFile_.reset();
}

// The comparison with zero is exact, so the slightest water or velocity gets a cell written. A
// cell without water still counts while one of its eight velocities is not zero, since the next
// iteration starts from them.
bool surfaceroutingclass::HoldsSurfaceState(int r, int c) const {
  if (surfaceStorage_[r][c] != 0.0) return true;
  const double* velocity = grids_[kVelocity].stack[r][c];
  for (int d = 1; d <= kVelocityLayers; ++d)
    if (velocity[d] != 0.0) return true;
  return false;
}

// Seventeen significant digits bring a double back exactly: 0.1 is written as 0.10000000000000001
// and reads as the same value. ReadFullPrecisionState must follow the order used here, as the
// numbers carry no names it checks.
bool surfaceroutingclass::WriteFullPrecisionState(std::FILE* out) {
  bool written = std::fprintf(out, "%s\n", kFullPrecisionMarker) >= 0;
  const int n = std::max(zoneCount_, 0);
  const int m = std::max(tracerCount_, 0);
  for (int t = 0; t <= m && written; ++t) {
    const auto T = static_cast<std::size_t>(t);
    for (int s = 1; s <= n && written; ++s) {
      const auto S = static_cast<std::size_t>(s);
      written = std::fprintf(out, "%.17g %.17g (QDd, QIi[%d][%d])\n", qdd_.rows[T][s], qii_.rows[T][s], t, s) >= 0;
      const int zones = std::max(static_cast<int>(maxzeit_[S]), 0);
      for (std::size_t k = 1; k <= static_cast<std::size_t>(zones) && written; ++k)
        for (const ZoneRecord* zone : {&zoneFZT_QD_[T][S][k], &zoneFZT_QI_[T][S][k]}) {
          // The record is walked as five doubles in a row from weightSum on. Reordering, adding or
          // retyping its fields therefore changes the meaning of stored files.
          const double* fields = &zone->weightSum;
          for (int f = 0; f < kZoneFields && written; ++f)
            written = std::fprintf(out, f == 0 ? "%.17g" : " %.17g", fields[f]) >= 0;
          written = written && std::fputs("\n", out) >= 0;
        }
    }
  }
  // Cells without water and at rest are left out.
  long cells = 0;
  // The count precedes the cells in the file, so the grid is passed over twice. Both passes must
  // use the same conditions, or the reader would expect a different number of lines.
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) cells += IsOwnCell(r, c) && HoldsSurfaceState(r, c) ? 1 : 0;
  written = written && std::fprintf(out, "%ld (cells: row column storage velocity 1-8)\n", cells) >= 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
    for (int c = 1; c <= ncols_ && written; ++c) {
      if (!IsOwnCell(r, c) || !HoldsSurfaceState(r, c)) continue;
      // One line per cell: row, column, storage, then the eight velocities. The row-by-row order
      // matters, as the reader refuses another.
      written = std::fprintf(out, "%d %d %.17g", r, c, surfaceStorage_[r][c]) >= 0;
      const double* velocity = grids_[kVelocity].stack[r][c];
      for (int d = 1; d <= kVelocityLayers && written; ++d) written = std::fprintf(out, " %.17g", velocity[d]) >= 0;
      written = written && std::fputs("\n", out) >= 0;
    }
  return written;
}

// Replaces the rounded zones and stores read just before with their exact values, then sets the
// water and velocities of this process's cells. It expects the file to stand right after the
// marker line.
void surfaceroutingclass::ReadFullPrecisionState(std::FILE* in, const storagefile::StateSource& section) {
  const storagefile::StateSource source{log_, section.path, section.section + " " + kFullPrecisionMarker};
  const auto unreadable = [&](const char* label) { storagefile::ThrowUnreadable(log_, label); };
  const auto readNumber = [&](double& value, const InputRange<double>& range) {
    value = storagefile::ReadStateValue(source, in, range);
  };
  const int n = std::max(zoneCount_, 0);
  const int m = std::max(tracerCount_, 0);
  for (int t = 0; t <= m; ++t) {
    const auto T = static_cast<std::size_t>(t);
    for (int s = 1; s <= n; ++s) {
      const auto S = static_cast<std::size_t>(s);
      readNumber(qdd_.rows[T][s], kStoreOutflow);
      readNumber(qii_.rows[T][s], kStoreOutflow);
      storagefile::SkipLine(in);
      const int zones = std::max(static_cast<int>(maxzeit_[S]), 0);
      for (std::size_t k = 1; k <= static_cast<std::size_t>(zones); ++k)
        for (ZoneRecord* zone : {&zoneFZT_QD_[T][S][k], &zoneFZT_QI_[T][S][k]}) {
          double* fields = &zone->weightSum;
          // The five fields are read in memory order, as they were written; the whole record is
          // checked once it is filled.
          for (int f = 0; f < kZoneFields; ++f) readNumber(fields[f], kAnyField);
          storagefile::RequireStateZone(source, *zone);
          storagefile::SkipLine(in);
        }
    }
  }
  // The number of own cells is the upper limit for the file's count, since a cell may appear at
  // most once.
  long own = 0, cells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) own += IsOwnCell(r, c) ? 1 : 0;
  if (std::fscanf(in, "%ld", &cells) != 1) unreadable("number of cells");
  if (cells < 0 || cells > own) StorageValueMismatch(static_cast<double>(own), static_cast<double>(cells), "number of cells");
  storagefile::SkipLine(in);
  // The cells the file leaves out hold no water and are at rest.
  double*** velocity = grids_[kVelocity].stack;
  // The velocities are rewritten below, so the flag must not vouch for the previous ones.
  passageOfVelocities_ = false;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsOwnCell(r, c)) continue;
      // Without this reset, a cell missing from the file would keep the water it had before the
      // read.
      surfaceStorage_[r][c] = 0.0;
      for (int d = 1; d <= kVelocityLayers; ++d) velocity[r][c][d] = 0.0;
    }
  // Rows and columns start at 1, so zeros let any first cell pass the order check.
  int lastRow = 0, lastColumn = 0;
  for (long i = 0; i < cells; ++i) {
    int r = 0, c = 0;
    if (std::fscanf(in, "%d %d", &r, &c) != 2) unreadable("cell of the surface water");
    // In row order, and a cell of this run and process.
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ || !IsOwnCell(r, c))
      StorageValueMismatch(lastRow, r, "row of a cell with surface water");
    // Strict order also rules out duplicates: after row 3, column 5, the cells (3, 5) and (3, 4)
    // are refused, while (3, 6) and (4, 1) are accepted.
    if (r < lastRow || (r == lastRow && c <= lastColumn)) StorageValueMismatch(lastColumn, c, "cell order");
    lastRow = r;
    lastColumn = c;
    // Safe to index only after the range, ownership and order checks above. A negative storage
    // lies outside the permitted range, whereas velocities may have either sign.
    readNumber(surfaceStorage_[r][c], kSurfaceStorage);
    for (int d = 1; d <= kVelocityLayers; ++d) readNumber(velocity[r][c][d], kFlowVelocity);
    storagefile::SkipLine(in);
  }
}
