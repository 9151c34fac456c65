// The evapotranspiration's section of the storage state file. The night
// steps take the relative sunshine as the mean of the lit steps of the day
// before ("SSDTemp"), and a day's sum may still be growing when a run ends:
// a continued run needs the mean or sum of every cell and how far the sum
// has come, or its first night runs with the start value 0.5.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "framework/storagefile.h"

namespace {

constexpr const char* kSection = "[evapotranspiration]";

}  // namespace

verdunstungsmodellklasse::StepGrids verdunstungsmodellklasse::CellSelection() const {
  // Only what ComputedCell reads: at the end of a run the inputs may be gone.
  StepGrids g;
  g.zone = domainZoneGrid_;
  g.regions = processRegionGrid_;
  if (responseUnitSwitch_ != 0) g.masters = masterResponseUnitGrid_;
  return g;
}

void verdunstungsmodellklasse::WriteState(const std::string& storageFileName, storagefile::StateFiles* files) {
  if (moduleOn_ == 0 || storageFileName.empty() || sunshineMean_.rows == nullptr) return;
  std::string path = storageFileName;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, true, files);
  if (out == nullptr) throw storagefile::kWriteError;
  const StepGrids g = CellSelection();
  long cells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) cells += ComputedCell(g, r, c) ? 1 : 0;
  bool written = std::fprintf(out, "%s\n%d %d (sunshine of the day: summing, lit steps)\n%ld (cells: row column SSDTemp)\n",
                              kSection, sunshineAccumulating_ ? 1 : 0, static_cast<int>(daylightStepCount_),
                              cells) >= 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
    for (int c = 1; c <= ncols_ && written; ++c)
      if (ComputedCell(g, r, c)) written = std::fprintf(out, "%d %d %.17g\n", r, c, sunshineMean_.rows[r][c]) >= 0;
  written = written && std::fputs("\n", out) >= 0;
  if (const int code = storagefile::Close(log_, path, out, written, files); code != 0) throw code;
}

void verdunstungsmodellklasse::ReadState(const std::string& storageFileName) {
  if (moduleOn_ == 0 || storageFileName.empty() || sunshineMean_.rows == nullptr) return;
  std::string path = storageFileName;
  ApplyDefaultPath(inputDirectory_, path);
  CFile file(std::fopen(path.c_str(), "rt"));
  if (!file || !storagefile::FindLineWith(file.get(), kSection)) {
    log_ << "WARNING: storage content file " << path << " has no section " << kSection
         << ": the relative sunshine of the night steps (SSDTemp) starts from 0.5 until the first day closes"
         << "[end-entry]";
    return;
  }
  std::FILE* in = file.get();
  const std::string label = std::string(kSection) + " in " + path;
  int summing = 0, steps = 0;
  long cells = 0;
  if (std::fscanf(in, "%d %d", &summing, &steps) != 2 || (summing != 0 && summing != 1) || steps < 0)
    storagefile::ThrowUnreadable(log_, label + ": sunshine of the day");
  storagefile::SkipLine(in);
  const StepGrids g = CellSelection();
  long own = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) own += ComputedCell(g, r, c) ? 1 : 0;
  if (std::fscanf(in, "%ld", &cells) != 1) storagefile::ThrowUnreadable(log_, label + ": number of cells");
  if (cells != own) storagefile::ThrowMismatch(log_, label + ": number of cells", own, cells);
  storagefile::SkipLine(in);
  for (long i = 0; i < cells; ++i) {
    int r = 0, c = 0;
    double value = 0.0;
    if (std::fscanf(in, "%d %d %lf", &r, &c, &value) != 3)
      storagefile::ThrowUnreadable(log_, label + ": cell " + std::to_string(i + 1));
    // A mean of relative sunshine, or the sum of as many as the lit steps.
    storagefile::RequireStateValue({log_, path, kSection}, {"SSDTemp", 0.0, std::max(1.0, 1.0 * steps)}, value);
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ || !ComputedCell(g, r, c))
      storagefile::ThrowMismatch(log_, label + ": row of a cell", firstOwnRow_, r);
    sunshineMean_.rows[r][c] = value;
  }
  sunshineAccumulating_ = summing == 1;
  daylightStepCount_ = steps;
}
