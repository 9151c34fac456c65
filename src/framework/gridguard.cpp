// What every grid and stack write of the model object holds to, whatever the
// format: cells outside the basin are nodata, and no input grid of the run is
// written over.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/modelobj.h"

namespace {

bool IdentityOf(const std::string& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

}  // namespace

double** modelobject::ZoneMask() const {
  const GridPoolEntry* pool = GridPoolArray();
  return pool != nullptr ? pool[1].data : nullptr;
}

double** modelobject::MaskOutsideBasin(double** grid, ZoneMaskedRows& masked) const {
  double** zone = ZoneMask();
  if (zone == nullptr || grid == nullptr) return grid;
  // Only rows that hold a value outside the basin are copied.
  std::vector<int> rows;
  for (int r = 1; r <= nrows_; ++r) {
    const double* row = grid[r];
    if (row == nullptr) continue;
    for (int c = 1; c <= ncols_; ++c) {
      if (row[c] != nodata_ && OutsideBasin(zone, r, c)) {
        rows.push_back(r);
        break;
      }
    }
  }
  if (rows.empty()) return grid;
  const std::size_t width = static_cast<std::size_t>(ncols_) + 1;
  masked.rows.assign(grid, grid + nrows_ + 1);
  masked.cells.resize(rows.size() * width);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const int r = rows[k];
    double* copy = &masked.cells[k * width];
    for (int c = 1; c <= ncols_; ++c) copy[c] = OutsideBasin(zone, r, c) ? nodata_ : grid[r][c];
    masked.rows[static_cast<std::size_t>(r)] = copy;
  }
  return masked.rows.data();
}

void modelobject::RememberInputGrid(int slot, const std::string& name) {
  GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr || slot < 1 || slot > kGridPoolLastSlot) return;
  // Named as the reader names it: a netCDF selection follows the file name.
  std::string path = name.substr(0, name.find('<', 1));
  ApplyDefaultPath(inputDirectory_, path);
  FileIdentity identity;
  if (IdentityOf(path, identity)) pool[slot].inputFiles.emplace(identity, path);
}

void modelobject::RefuseWriteOverInputGrid(const std::string& path) {
  const GridPoolEntry* pool = GridPoolArray();
  FileIdentity target;
  if (pool == nullptr || !IdentityOf(path, target)) return;
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
    const auto input = pool[slot].inputFiles.find(target);
    if (input == pool[slot].inputFiles.end()) continue;
    log_ << "FATAL: refusing to write " << path << ": it is the input grid " << input->second
         << " of this run, which would be lost; give the output another name or directory" << "[end-entry]";
    throw 26;
  }
}
