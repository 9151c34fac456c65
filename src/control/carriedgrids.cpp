// Shared grids whose end-of-step values the next step's models read: the
// snow model leaves the snow albedo in "albedo" for the next step's
// evapotranspiration. A run continued from a state starts with the values
// the run before left, so that a restart at any hour equals the run in one
// piece (at midnight the first step is dark, which hid the difference).

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "control/defltuzr.h"
#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/storagefile.h"

namespace {

constexpr const char* kCarriedSection = "[end_of_step_grids]";
// Written at the end of a step by one model, read by the next step's
// before anything writes them again: the snow albedo (evapotranspiration),
// the water the pump may take (irrigation), the energy balance the
// energy-balance snow methods hand on with the soil's heat transfer, and
// the snow model's permafrost: its day counters, the thaw depth and the
// root depth of layer 1 lowered to it (the land-use parameters a continued
// run evaluates at its start do not hold that lowering). The snow pack's
// and surface's temperatures are storage grids the snow model reads itself.
constexpr const char* kCarriedGridNames[] = {"albedo",
                                             "Max_Pumping",
                                             "EnergyBalance",
                                             "EnergyBalance_onGlacier",
                                             "SnowFreeDaysGrid",
                                             "SnowCoverDaysGrid",
                                             "PermafrostThawDepth",
                                             "root_depth1"};

}  // namespace

std::vector<std::pair<std::string, double**>> defaultini::CarriedGrids() {
  std::vector<std::pair<std::string, double**>> grids;
  for (const char* name : kCarriedGridNames)
    if (const int slot = FindGrid(name); slot != 0 && GridPoolArray()[slot].data != nullptr)
      grids.emplace_back(name, GridPoolArray()[slot].data);
  return grids;
}

long defaultini::OwnBasinCellCount() const {
  long cells = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      cells += IsOwnBasinCell(zoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c) ? 1 : 0;
  return cells;
}

void defaultini::KeepCarriedGrids() {
  keptCarriedGrids_.clear();
  if (zoneGrid_ == nullptr) return;
  for (const auto& [name, grid] : CarriedGrids()) {
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(OwnBasinCellCount()));
    for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (IsOwnBasinCell(zoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c))
          values.push_back(grid[r][c]);
    keptCarriedGrids_.emplace_back(name, std::move(values));
  }
}

void defaultini::WriteCarriedGrids(const std::string& storageFileName, storagefile::StateFiles* files) {
  if (storageFileName.empty() || keptCarriedGrids_.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, true, files);
  if (out == nullptr) throw storagefile::kWriteError;
  bool written = std::fprintf(out, "%s\n%d (grids, each: name and cells, then row column value)\n",
                              kCarriedSection, static_cast<int>(keptCarriedGrids_.size())) >= 0;
  for (const auto& [name, values] : keptCarriedGrids_) {
    written = written && std::fprintf(out, "%s %ld\n", name.c_str(), static_cast<long>(values.size())) >= 0;
    std::size_t i = 0;
    for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
      for (int c = 1; c <= ncols_ && written; ++c)
        if (IsOwnBasinCell(zoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c))
          written = std::fprintf(out, "%d %d %.17g\n", r, c, values[i++]) >= 0;
  }
  written = written && std::fputs("\n", out) >= 0;
  if (const int code = storagefile::Close(log_, path, out, written, files); code != 0) throw code;
}

void defaultini::ReadCarriedGrids(const std::string& storageFileName) {
  if (storageFileName.empty() || zoneGrid_ == nullptr) return;
  const auto grids = CarriedGrids();
  if (grids.empty()) return;
  std::string path = storageFileName;
  ApplyDefaultPath(inputDirectory_, path);
  std::string wanted;
  for (const auto& grid : grids) wanted += (wanted.empty() ? "" : ", ") + grid.first;
  CFile file(std::fopen(path.c_str(), "rt"));
  if (!file || !storagefile::FindLineWith(file.get(), kCarriedSection)) {
    log_ << "WARNING: storage content file " << path << " has no section " << kCarriedSection
         << ": the grids one step leaves to the next start as in a new run (" << wanted << ")" << "[end-entry]";
    return;
  }
  std::FILE* in = file.get();
  const std::string label = std::string(kCarriedSection) + " in " + path;
  int count = 0;
  if (std::fscanf(in, "%d", &count) != 1 || count < 0 || count > kGridPoolLastSlot)
    storagefile::ThrowUnreadable(log_, label + ": number of grids");
  storagefile::SkipLine(in);
  const long own = OwnBasinCellCount();
  std::vector<bool> found(grids.size(), false);
  for (int k = 0; k < count; ++k) {
    std::array<char, storagefile::kLineLength + 1> buffer{};
    long cells = 0;
    if (std::fscanf(in, "%2400s %ld", buffer.data(), &cells) != 2)
      storagefile::ThrowUnreadable(log_, label + ": name and cells of grid " + std::to_string(k + 1));
    const std::string name = buffer.data();
    if (cells != own) storagefile::ThrowMismatch(log_, label + ": number of cells of " + name, own, cells);
    double** grid = nullptr;
    for (std::size_t g = 0; g < grids.size(); ++g)
      if (grids[g].first == name) {
        grid = grids[g].second;
        found[g] = true;
      }
    for (long i = 0; i < cells; ++i) {
      int r = 0, c = 0;
      double value = 0.0;
      if (std::fscanf(in, "%d %d %lf", &r, &c, &value) != 3)
        storagefile::ThrowUnreadable(log_, label + ": " + name + ", cell " + std::to_string(i + 1));
      if (!std::isfinite(value)) {
        log_ << "FATAL: storage content file " << path << ", section " << kCarriedSection << ": " << name
             << " of the cell in row " << r << ", column " << c << " is " << value << ", not a number"
             << "[end-entry]";
        throw storagefile::kContentError;
      }
      if (r < firstOwnRow_ || r > lastOwnRow_ || c < 1 || c > ncols_ ||
          !IsOwnBasinCell(zoneGrid_, nodata_, processRegionGrid_, processNumber_, r, c))
        storagefile::ThrowMismatch(log_, label + ": row of a cell of " + name, firstOwnRow_, r);
      // A grid this run does not have (its model is off now) is passed over.
      if (grid != nullptr) grid[r][c] = value;
    }
  }
  for (std::size_t g = 0; g < grids.size(); ++g)
    if (!found[g])
      log_ << "WARNING: the section " << kCarriedSection << " of " << path << " holds no " << grids[g].first
           << ": it starts as in a new run" << "[end-entry]";
}
