// The interception's section of the storage state file: the snow canopy's
// long-term temperature is the mean of the air temperatures of the last
// day, a history a continued run would otherwise start empty. The storages
// themselves are grids the model reads at its start ("readgrid").

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "evaporation/intercep.h"
#include "framework/diaglog.h"
#include "framework/storagefile.h"

namespace {

// ReadState finds the section by this same text, so a change here makes files written earlier look
// as if they had no section.
constexpr const char* kSection = "[interception_model]";
constexpr InputRange<double> kAirTemperature{"air temperature of the last day", -273.15, HUGE_VAL};  // degrees C

}  // namespace

// Writes the heading, a line with the counts, then a line for each basin cell of the process and
// an empty line. A failed print ends the loops through `written`, and a nonzero code from Close is
// thrown.
void interzeptionsmodellklasse::WriteState(const std::string& storageFileName, storagefile::StateFiles* files) {
  if (moduleOn_ == 0 || !temperatureHistory_ || storageFileName.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, true, files);
  if (out == nullptr) throw storagefile::kWriteError;
  const GridStack& history = *temperatureHistory_;
  long cells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      cells += IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c) ? 1 : 0;
  bool written = std::fprintf(out, "%s\n%d %ld (temperatures held, cells: row column temperatures oldest first)\n",
                              kSection, history.Count(), cells) >= 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
    for (int c = 1; c <= ncols_ && written; ++c) {
      if (!IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c)) continue;
      written = std::fprintf(out, "%d %d", r, c) >= 0;
      // 17 significant digits bring back the identical double. The oldest comes first so that
      // ReadState can push the grids in the order read.
      for (int i = 0; i < history.Count() && written; ++i)
        written = std::fprintf(out, " %.17g", history.Grid(i)[r][c]) >= 0;
      written = written && std::fputs("\n", out) >= 0;
    }
  written = written && std::fputs("\n", out) >= 0;
  if (const int code = storagefile::Close(log_, path, out, written, files); code != 0) throw code;
}

// Fills a new history beside the current one and swaps it in at the very end, so a read that stops
// on an unreadable value leaves the current history as it was.
void interzeptionsmodellklasse::ReadState(const std::string& storageFileName) {
  if (moduleOn_ == 0 || !temperatureHistory_ || storageFileName.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(inputDirectory_, path);
  CFile file(std::fopen(path.c_str(), "rt"));
  if (!file || !storagefile::FindLineWith(file.get(), kSection)) {
    log_ << "WARNING: storage content file " << path << " has no section " << kSection
         << ": the snow canopy's temperature history of the last day starts empty" << "[end-entry]";
    return;
  }
  std::FILE* in = file.get();
  const std::string label = std::string(kSection) + " in " + path;
  int count = 0;
  long cells = 0, own = 0;
  if (std::fscanf(in, "%d %ld", &count, &cells) != 2)
    storagefile::ThrowUnreadable(log_, label + ": temperatures held");
  storagefile::SkipLine(in);
  // Fewer temperatures than the maximum are accepted, as after a run that had not yet filled its
  // history; more would not fit.
  if (count < 0 || count > temperatureHistory_->MaximumSize())
    storagefile::ThrowMismatch(log_, label + ": temperatures held", temperatureHistory_->MaximumSize(), count);
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      own += IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c) ? 1 : 0;
  // The counts must agree before any cell is read, since the file names its cells by row and
  // column of this process's basin.
  if (cells != own) storagefile::ThrowMismatch(log_, label + ": number of cells", own, cells);
  const auto [first, last] = HeldRows();
  auto history = std::make_unique<GridStack>(log_, temperatureHistory_->MaximumSize(), first, last, nrows_, ncols_);
  std::vector<double**> grids;
  for (int i = 0; i < count; ++i) {
    double** grid = history->NewGrid();
    // Cells that the file does not list keep nodata.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) grid[r][c] = nodata_;
    history->Push(grid);
    // The stack owns the grids and this list just points to them. As the count is within the
    // maximum, no push has freed a grid listed here.
    grids.push_back(grid);
  }
  for (long k = 0; k < cells; ++k) {
    int r = 0, c = 0;
    if (std::fscanf(in, "%d %d", &r, &c) != 2) storagefile::ThrowUnreadable(log_, label + ": cell");
    if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ ||
        !IsOwnBasinCell(domainZoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c))
      storagefile::ThrowMismatch(log_, label + ": row of a cell", firstOwnRow_, r);
    // The i-th number on a cell's line belongs to the i-th grid, oldest first.
    for (double** grid : grids)
      if (std::fscanf(in, "%lf", &grid[r][c]) != 1)
        storagefile::ThrowUnreadable(log_, label + ": temperature");
      else
        storagefile::RequireStateValue({log_, path, kSection}, kAirTemperature, grid[r][c]);
  }
  temperatureHistory_ = std::move(history);
}
