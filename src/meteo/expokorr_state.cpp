// The radiation correction's section of the storage state file. Computed
// every N steps, the correction of the last computation applies until the
// next: a run continued between two computations needs the count of steps
// since the last one, the correction and clear-sky maximum of every cell and
// the horizontal sum, or its first step computes anew at another hour's sun.

#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "meteo/expokorr.h"

namespace {

// Writing and reading mirror each other: this heading, the step count and interval, the horizontal
// sum, the cell count, then one line per computed cell. Both sides ask CarriesState first and
// choose cells through Computed(), so a change to the layout or to the cell choice must be made in
// both.
constexpr const char* kSection = "[radiation_correction_state]";

}  // namespace

// With an interval of 1 nothing is kept from step to step. The null tests cover the row pointers
// that both methods index without a further check.
bool expokorrklasse::CarriesState() const {
  return moduleOn_ != 0 && stepInterval_ > 1 && correction_.rows != nullptr && ieffMax_.rows != nullptr;
}

void expokorrklasse::WriteState(const std::string& storageFileName, storagefile::StateFiles* files) {
  if (!CarriesState() || storageFileName.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, true, files);
  if (out == nullptr) throw storagefile::kWriteError;
  const ComputedCells computed = Computed();
  long cells = 0;
  // The count needs its own pass because it stands ahead of the cells, where the reader compares
  // it before it changes any grid.
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) cells += computed(r, c) ? 1 : 0;
  // 17 significant digits bring a double back exactly. The words in parentheses are for people;
  // the reader passes over them with SkipLine.
  bool written = std::fprintf(out, "%s\n%d %d (steps since the last computation, computed every N steps)\n"
                                   "%.17g (clear-sky direct radiation on the horizontal, Wh/m2)\n"
                                   "%ld (cells: row column radiation_correction Ieff_max)\n",
                              kSection, static_cast<int>(stepCounter_), static_cast<int>(stepInterval_), flatSum_,
                              cells) >= 0;
  // The first failed print ends both loops through the flag, and Close still gets the file and the
  // flag.
  for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
    for (int c = 1; c <= ncols_ && written; ++c)
      if (computed(r, c))
        written = std::fprintf(out, "%d %d %.17g %.17g\n", r, c, correction_.rows[r][c], ieffMax_.rows[r][c]) >= 0;
  written = written && std::fputs("\n", out) >= 0;
  if (const int code = storagefile::Close(log_, path, out, written, files); code != 0) throw code;
}

void expokorrklasse::ReadState(const std::string& storageFileName) {
  if (!CarriesState() || storageFileName.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(inputDirectory_, path);
  CFile file(std::fopen(path.c_str(), "rt"));
  // Returning here leaves the step counter at the full interval set in construction, hence the
  // computation at the first step.
  if (!file || !storagefile::FindLineWith(file.get(), kSection)) {
    log_ << "WARNING: storage content file " << path << " has no section " << kSection
         << ": the radiation correction is computed anew at the first step" << "[end-entry]";
    return;
  }
  std::FILE* in = file.get();
  const std::string label = std::string(kSection) + " in " + path;
  int counter = 0, interval = 0;
  // The stored interval is checked for plausibility but not kept; this run's own setting stays in
  // force.
  if (std::fscanf(in, "%d %d", &counter, &interval) != 2 || counter < 1 || interval < 1)
    storagefile::ThrowUnreadable(log_, label + ": steps since the last computation");
  storagefile::SkipLine(in);
  double flat = 0.0;
  // "%lf" also accepts "nan" and "inf", and a NaN would pass the test for negative values.
  if (std::fscanf(in, "%lf", &flat) != 1 || !std::isfinite(flat) || flat < 0.0)
    storagefile::ThrowUnreadable(log_, label + ": clear-sky direct radiation on the horizontal");
  storagefile::SkipLine(in);
  const ComputedCells computed = Computed();
  long own = 0, cells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) own += computed(r, c) ? 1 : 0;
  if (std::fscanf(in, "%ld", &cells) != 1) storagefile::ThrowUnreadable(log_, label + ": number of cells");
  if (cells != own) storagefile::ThrowMismatch(log_, label + ": number of cells", own, cells);
  storagefile::SkipLine(in);
  for (long i = 0; i < cells; ++i) {
    int r = 0, c = 0;
    double correction = 0.0, ieff = 0.0;
    if (std::fscanf(in, "%d %d %lf %lf", &r, &c, &correction, &ieff) != 4 || !std::isfinite(correction) ||
        !std::isfinite(ieff) || correction < 0.0 || ieff < 0.0)
      storagefile::ThrowUnreadable(log_, label + ": cell " + std::to_string(i + 1));
    // The bounds come first because computed() indexes the grids with r and c.
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ || !computed(r, c))
      storagefile::ThrowMismatch(log_, label + ": row of a cell", firstOwnRow_, r);
    correction_.rows[r][c] = correction;
    ieffMax_.rows[r][c] = ieff;
  }
  // A state of another interval computes at once when its count reaches this run's.
  stepCounter_ = counter;
  // Needed where the ratio is 0.2 or less: CorrectedTemperature then lowers the temperature only
  // if this sum is above 0. With ratio 0.1, scaling 5 and sunshine 0.5 that is 5 * 1.6094 * 0.5,
  // about 4.02 degrees; with a sum of 0 it is none.
  flatSum_ = flat;
}
