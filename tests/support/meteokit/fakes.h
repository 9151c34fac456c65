#pragma once
// Stand-ins for the neighbours of the meteorological input and the
// evapotranspiration: the snow model and the unsaturated zone, each derived
// from the component the application holds, offering only what those two
// subsystems use of it. Grids are registered over the held rows in the first
// free pool slot, nodata outside the basin and the start value inside.

#include <cstdint>
#include <string>
#include <vector>

#include "snow/snowmod.h"
#include "unsatzone/unsatzon.h"

namespace meteokit {

// Grids that the snow model hands over by name.
inline const std::vector<std::string>& FakeSnowGridNames() {
  static const std::vector<std::string> names = {
      "snowstorage_solid",         "snowcover_outflow",          "snow_storage_total",
      "surftemp",                  "SnowEvaporation_onGlacier",  "TotalSnowStorage_onGlacier",
      "SolidSnowStorage_onGlacier", "GlacierizedCells"};
  return names;
}

struct FakeSnowOptions {
  std::int32_t method = 1;  // 0: the snow model is off
  double transzone = 1.0;   // K
  double t0r = 0.5;         // deg C
  double startValue = 0.0;  // of every grid in the basin cells
};

// Reads "[snow_model]" switched off, then acts as a snow model of the given
// method. The section must be in the settings' control file.
class FakeSnowModel : public schneemodellklasse {
 public:
  FakeSnowModel(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& settings,
                const FakeSnowOptions& options = {});
  ~FakeSnowModel() override;

  // Registers one of FakeSnowGridNames() unless it is there; returns its slot.
  int RegisterSnowGrid(const std::string& name);
  void RegisterAllSnowGrids();
  double** GetSolidSnowStorageGrid() override;
  std::int32_t GetSnowMethod() const override { return options_.method; }
  void Release() override;

 private:
  void FreeGrids();

  FakeSnowOptions options_;
  std::vector<double**> grids_;
};

struct FakeUnsatOptions {
  std::int32_t layerCount = 1;
  // Share of the potential rate that the soil delivers.
  double realShare = 0.5;
  double pondingStart = 0.0;  // mm
};

// Reads "[unsatzon_model]" (switched off or absent), registers
// "ponding_storage" and in each sub-step writes "real_transpiration<l>" and
// "real_evaporation" as the share of "pot_transpiration<l>" and
// "potential_evaporation" in this process's basin cells. The four grids are
// the evapotranspiration's; they are looked up at the first sub-step.
class FakeUnsatZone : public unsatzonmodellklasse {
 public:
  FakeUnsatZone(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& settings,
                const FakeUnsatOptions& options = {});
  ~FakeUnsatZone() override;

  void UnsatSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                    std::int64_t year, std::int32_t subStep) override;
  void Release() override;
  int PondingSlot() const { return pondingSlot_; }

 private:
  void BindRates();
  void FreeGrids();
  static const RiverLinkLists& NoRiverLinks();

  FakeUnsatOptions options_;
  double** ponding_ = nullptr;
  int pondingSlot_ = 0;
  // Pairs of (potential, real) pool slots, layers first, soil evaporation last.
  std::vector<std::pair<int, int>> rateSlots_;
};

}  // namespace meteokit
