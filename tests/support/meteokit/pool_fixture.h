#pragma once
// A small domain registered directly in the grid pool, the way start-up
// leaves it before the components are built: the zone grid in slot 1
// ("[zone_grid]"), the elevation model in slot 2 ("[elevation_model]"), then "RelCellArea", "CoordX"/"CoordY" (lower-
// left cell corners), "slope_angle"/"slope_aspect", with a division
// "MPIRegions"/"MPIHelper" and, when asked, the response-unit grids. The
// division is that of testdecomp::SevenByNineFixture for this process;
// every grid holds the held rows of its process.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/domain_object.h"
#include "framework/teilmod.h"
#include "framework/zonerecord.h"

namespace meteokit {

struct PoolOptions {
  bool responseUnits = false;  // "HydrologicResponseUnits", "MasterHydrologicResponseUnits"
  // Sections appended to the fixture's control file (the components built
  // over the pool read theirs from it).
  std::string extraSections;
  // Above 0: a rectangle of rows x columns cells, all in the basin, on one
  // process (for benchmarks); else the 7 x 9 fixture.
  int rows = 0;
  int columns = 0;
};

class PoolFixture : public DomainObject {
 public:
  static constexpr const char* kControlFile = "pool.ctl";

  // processCount 1: no division; else the division of this process.
  PoolFixture(DiagnosticsLog& log, int processCount = 1, const PoolOptions& options = {});
  ~PoolFixture() override;

  // Registers a grid over the held rows in the first free slot: value in the
  // basin cells, nodata elsewhere. Freed with the fixture. Returns the slot.
  int AddGrid(const std::string& name, double value);
  // The settings the application hands a component built over this pool.
  const SubmodelSettings& Settings() const { return settings_; }
  testdecomp::Decomposition* Decomposition() { return division_.get(); }
  bool InBasin(int r, int c) const { return zoneMap_[r][c] != testdecomp::kNodata; }
  double Zone(int r, int c) const { return zoneMap_[r][c]; }
  double Elevation(int r, int c) const;
  // Lower-left corner of the cell.
  double CornerX(int c) const { return kXll + (c - 1) * kCellsize; }
  double CornerY(int r) const { return kYll + (nrows_ - r) * kCellsize; }
  int Rows() const { return nrows_; }
  int Columns() const { return ncols_; }

 private:
  double** NewGrid(double basinValue);
  int Register(const std::string& name, double** grid, const std::string& shortName = "");

  std::unique_ptr<testdecomp::Decomposition> division_;
  testdecomp::RegionMap zoneMap_;
  std::vector<double**> grids_;
  std::vector<std::int32_t> zoneIndex_;
  std::vector<ZoneRecord> zoneTable_;
  ZoneRecord* zoneTablePointer_ = nullptr;
  std::vector<std::int32_t> listCodes_{0};
  SubmodelSettings settings_;
};

}  // namespace meteokit
